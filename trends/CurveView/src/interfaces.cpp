// The family interfaces and the settings and command interfaces of the control object, the IDispatch of every dual
// interface over its own table, and the time-format conversion.
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <string>
#include <vector>

#include "control.h"
#include "export.h"
#include "output.h"
#include "init_var.h"
#include "qx/com.h"
#include "qx/ui/oledrop.h"
#include "qx/textfit.h"

namespace curveview {

namespace {

// Carries out the calls that reach the trend control through COM: they change the held trend
// family, the picture or the form and then bring the display up to date. Adding or deleting trends
// touches the family first or together with the picture, and then the list is rebuilt, the change
// event fired and the commands updated. Setters and commands go through small shared frames
// (SetAttr, ArgZone, Command), which test the form and run the change inside Guarded with an
// operation number for error reports. The constexpr tables near the end map names and dispatch ids
// to these same methods, and TDual answers IDispatch from the table that DualTable picks for its
// interface. Merging, deleting and showing sets of trends need a family that loadFamily has stored
// before.
bool On(VARIANT_BOOL v) { return v != 0; }

// Creates an empty id array through COM. A success code that comes without an object is turned
// into E_NOINTERFACE, so callers need to test only *hr before they use the pointer.
qx::ComPtr<ITagID_Array> NewTagIdArray(HRESULT* hr) {
  qx::ComPtr<ITagID_Array> ids;
  *hr = CoCreateInstance(CLSID_TagID_Array, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                         IID_ITagID_Array, ids.put_void());
  if (SUCCEEDED(*hr) && !ids) *hr = E_NOINTERFACE;
  return ids;
}

// Collects the tag ids the family holds now. A null family or a failed count gives an empty list,
// and an index without a header is skipped, so a position in the result need not be the index in
// the family.
std::vector<ULONG> TagIds(ITrendSets* family) {
  std::vector<ULONG> ids;
  ULONG n = 0;
  if (!family || FAILED(family->getTagCount(&n))) return ids;
  for (ULONG i = 0; i < n; ++i)
    if (const tTagHeader* h = family->getTagHeader_atIndex(static_cast<USHORT>(i))) ids.push_back(ULONG{h->fTagID});
  return ids;
}

// A null BSTR counts as an empty string by COM convention, so the setters may pass their arguments
// on without a test of their own. The text is read up to its terminator.
QString Text(BSTR s) { return s ? QString::fromUtf16(s) : QString(); }

}  // namespace

// Turns a Windows time picture into the pattern language of FormatDateTime, where minutes are n
// and the hour letter is h in either case. For example "HH:mm:ss" becomes "hh:nn:ss" and "h:mm tt"
// becomes "h:nn AM/PM". As H and h end up the same, the AM/PM marker alone decides between the
// 12-hour and the 24-hour clock.
std::string ConvertTimeFormat(const std::u16string& picture) {
  // Works on the pieces around the marker and not on the finished text: run over the whole, it
  // would also turn the m of an inserted "am/pm" into n and give "an/pn".
  auto convert = [](std::u16string part) {
    for (char16_t& c : part) {
      if (c == u'm')
        c = u'n';
      else if (c == u'H')
        c = u'h';
    }
    return part;
  };
  std::u16string out;
  // The double t has to be looked for before the single one. A search for "t" would also hit the
  // first letter of "tt" and leave the second behind, so that "h:mm tt" would end as "h:nn
  // am/pmt".
  size_t at = picture.find(u"tt");
  if (at != std::u16string::npos) {
    out = convert(picture.substr(0, at)) + u"AM/PM" + convert(picture.substr(at + 2));
  } else if ((at = picture.find(u't')) != std::u16string::npos) {
    out = convert(picture.substr(0, at)) + u"am/pm" + convert(picture.substr(at + 1));
  } else {
    out = convert(picture);
  }
  // The cut comes after the conversion because the marker makes the text longer than the picture:
  // "tt" grows by three characters and "t" by four, so a picture of 253 units with "tt" reaches
  // 256.
  out.resize(qx::fittingLength(out, 255));
  return QString::fromStdU16String(out).toStdString();
}

// ---- Drag and drop ----

HRESULT TCurveViewXImpl::RegisterFamilyDrop(bool on) {
  // Trends can be dropped on two windows, the viewport of the list and the graph box, and both get
  // the same target. A window that is missing is an error when registering (E_UNEXPECTED) but is
  // simply passed over when revoking.
  QWidget* list = form_ ? form_->lbTrends->viewport() : nullptr;
  QWidget* box = form_ ? form_->GraphBox() : nullptr;
  if (on) {
    if (!family_) return S_OK;
    // An earlier registration is taken back first, since OLE refuses a second target on a window
    // that already has one.
    if (familyDropTarget_) RegisterFamilyDrop(false);
    qx::ComPtr<IDropTarget> target;
    HRESULT hr = family_->QueryInterface(IID_IDropTarget, target.put_void());
    if (FAILED(hr) || !target) return FAILED(hr) ? hr : E_NOINTERFACE;
    // The target is stored before the windows are registered. If the second registration fails,
    // familyDropTarget_ is still set, and the next call can see that there is something to revoke.
    familyDropTarget_ = target;
    hr = list ? RegisterDragDrop(list, target.get()) : E_UNEXPECTED;
    if (SUCCEEDED(hr)) hr = box ? RegisterDragDrop(box, target.get()) : E_UNEXPECTED;
    return hr;
  }
  // Both windows are revoked and the target is released even when the first revoke fails; the
  // error of the list is returned in preference to that of the box.
  HRESULT a = S_OK, b = S_OK;
  if (list) a = RevokeDragDrop(list);
  if (box) b = RevokeDragDrop(box);
  familyDropTarget_ = nullptr;
  return FAILED(a) ? a : FAILED(b) ? b : S_OK;
}

// ---- ITrendsFamily ----

HRESULT TCurveViewXImpl::loadFamily(IUnknown* pITrendSets) {
  // Replaces the shown family. The new one is kept in family_ only after the picture has taken it,
  // so on failure the old family is still at hand to be drawn again.
  if (!form_ || !form_->GraphBox()) return S_FALSE;
  if (!pITrendSets)
    return ReportError(TRENDVIEW_ERROR_USUAL, 1035, IID_ITrendsFamily, false, 1051, CURVEVIEW_E_NOFAMILY);
  return Guarded(1035, IID_ITrendsFamily, [&]() -> HRESULT {
    form_->pnPict->show();
    // With no family held, the two windows are cleared of whatever drop target they may carry. The
    // results are ignored, because revoking a window without a target just returns an error code.
    if (!family_) {
      RevokeDragDrop(form_->lbTrends->viewport());
      RevokeDragDrop(form_->GraphBox());
    }
    qx::ComPtr<ITrendSets> family;
    HRESULT hr = pITrendSets->QueryInterface(IID_ITrendSets, family.put_void());
    if (FAILED(hr) || !family)
      return ReportError(TRENDVIEW_ERROR_USUAL, 1035, IID_ITrendsFamily, false, 1052, CURVEVIEW_E_NOTFAMILY);
    form_->sbHorz->hide();
    form_->sbVert->hide();
    const HRESULT r = pict_->LoadFamily(family.get(), form_->unitProps.get());
    // The test is for exactly S_OK and not for SUCCEEDED: an S_FALSE from the picture also takes
    // the path below that goes back to the old family.
    if (r == S_OK) {
      // The stored user settings are laid over the freshly loaded picture. Their result is not
      // looked at, so a storage without usable settings does not undo the load.
      if (form_->userStorage) pict_->LoadCurrentSettings(form_->userStorage.get());
      // This runs before the assignment below, so it meets the state of the old family. With the
      // two lines swapped it would act on the family that has just been loaded.
      finalize();
      family_ = family;
      // A failed drop registration is reported, but the load still counts as done and returns
      // S_OK: the trends are shown, and only dropping is affected.
      if (dragDropAdd_) {
        hr = RegisterFamilyDrop(true);
        if (FAILED(hr)) ReportError(TRENDVIEW_ERROR_USUAL, 1035, IID_ITrendsFamily, false, 1055, hr);
      }
      form_->RebuildList();
      form_->SizeArgZone();
      // The event is fired after the list and the picture have changed, so a handler that calls
      // back into the control meets the new family in both.
      FireTrendSetsChange();
      form_->UpdateCommands();
      form_->PictResize();
      return S_OK;
    }
    // The failed load may have disturbed the picture, so the old family is loaded into it once
    // more. If that fails as well, finalize is called, and the test below then decides whether the
    // picture has to be emptied.
    if (family_ && FAILED(pict_->LoadFamily(family_.get(), form_->unitProps.get()))) finalize();
    if (!family_) {
      // Nothing to show: the picture is emptied and the box shows its background.
      pict_->Invalidate(0);
      pict_->Clear();
      form_->GraphBox()->update();
    }
    form_->RebuildList();
    if (family_) FireTrendSetsChange();
    form_->UpdateCommands();
    // The caller gets the result of loading the new family, not that of going back to the old one.
    return r;
  });
}

// Adds one trend to the family first and to the picture second. If the picture refuses it, the
// trend is deleted from the family again, so that both keep holding the same trends.
HRESULT TCurveViewXImpl::addTrend(IUnknown* pITrend) {
  if (!form_ || !form_->GraphBox()) return S_FALSE;
  if (!pITrend) return ReportError(TRENDVIEW_ERROR_USUAL, 1038, IID_ITrendsFamily, false, 1065, CURVEVIEW_E_NULLTREND);
  if (!family_) return ReportError(TRENDVIEW_ERROR_USUAL, 1038, IID_ITrendsFamily, false, 1056, CURVEVIEW_E_NOFAMILY);
  return Guarded(1038, IID_ITrendsFamily, [&]() -> HRESULT {
    HRESULT hr = family_->AddTrend(IID_ITrend, pITrend);
    if (FAILED(hr)) return ReportError(TRENDVIEW_ERROR_USUAL, 1038, IID_ITrendsFamily, false, 1039, hr);
    qx::ComPtr<ITrend> trend;
    hr = pITrend->QueryInterface(IID_ITrend, trend.put_void());
    if (FAILED(hr) || !trend)
      return ReportError(TRENDVIEW_ERROR_USUAL, 1038, IID_ITrendsFamily, false, 1039, CURVEVIEW_E_NOTTREND);
    // A picture that already has graphs takes just the new trend. An empty one has nothing to add
    // to, so the whole family, which by now contains the trend, is loaded instead.
    const HRESULT r = pict_->GraphCount() > 0 ? pict_->AddTrend(trend.get())
                                              : pict_->LoadFamily(family_.get(), form_->unitProps.get());
    if (FAILED(r)) {
      // Undoing the addition works by tag id, and the id comes from the header of the trend;
      // without a header the call ends here with an error report.
      const tTagHeader* tag = trend->getTagHeaderPtr();
      if (!tag) return ReportError(TRENDVIEW_ERROR_USUAL, 1038, GUID_NULL, true, 1067, r);
      family_->delTag(tag->fTagID);
    }
    form_->RebuildList();
    FireTrendSetsChange();
    form_->UpdateCommands();
    return r;
  });
}

// Merges another family into the held one and loads the result. If the picture cannot load the
// merged family, the tags that the merge brought in are deleted and the held family is loaded
// again.
HRESULT TCurveViewXImpl::addFamily(IUnknown* pFamily) {
  if (!pFamily) return ReportError(TRENDVIEW_ERROR_USUAL, 1038, IID_ITrendsFamily, false, 1051, CURVEVIEW_E_NOFAMILY);
  if (!family_) return ReportError(TRENDVIEW_ERROR_USUAL, 1038, IID_ITrendsFamily, false, 1056, CURVEVIEW_E_NOFAMILY);
  if (!form_ || !form_->GraphBox()) return S_FALSE;
  return Guarded(1038, IID_ITrendsFamily, [&]() -> HRESULT {
    // The ids held before the merge: a failed merge takes back only what it added.
    const std::vector<ULONG> before = TagIds(family_.get());
    // A failed merge is reported but does not end the call: whatever the family holds now is still
    // loaded, and the code in a is returned at the end unless the picture fails too.
    const HRESULT a = family_->AddTrendFamily(IID_ITrendSets, pFamily);
    if (FAILED(a)) ReportError(TRENDVIEW_ERROR_USUAL, 1038, IID_ITrendsFamily, false, 1039, a);
    qx::ComPtr<ITrendSets> other;
    HRESULT hr = pFamily->QueryInterface(IID_ITrendSets, other.put_void());
    if (FAILED(hr) || !other)
      return ReportError(TRENDVIEW_ERROR_USUAL, 1038, IID_ITrendsFamily, false, 1039, CURVEVIEW_E_NOTFAMILY);
    const HRESULT r = pict_->LoadFamily(family_.get(), form_->unitProps.get());
    if (FAILED(r)) {
      ULONG n = 0;
      if (SUCCEEDED(other->getTagCount(&n))) {
        qx::ComPtr<ITagID_Array> ids = NewTagIdArray(&hr);
        if (FAILED(hr)) return ReportError(TRENDVIEW_ERROR_USUAL, 1038, GUID_NULL, true, 1027, hr);
        for (ULONG i = 0; i < n; ++i) {
          const tTagHeader* h = other->getTagHeader_atIndex(static_cast<USHORT>(i));
          if (!h) return ReportError(TRENDVIEW_ERROR_USUAL, 1038, GUID_NULL, true, 1067, CURVEVIEW_E_NOHEADER);
          ULONG id = h->fTagID;
          // Tags that were held before the merge must survive the undo. With 1 and 2 held and a
          // family of 2 and 3 added, just 3 is collected for deletion, although 2 is also in the
          // added family.
          if (std::find(before.begin(), before.end(), id) == before.end()) ids->add(&id);
        }
        // The deletion is skipped for an empty list, which occurs when all ids of the added family
        // were already held.
        if (ids->GetCount() > 0) {
          hr = family_->delTagSet(IID_ITagID_Array, ids.get());
          if (FAILED(hr)) ReportError(TRENDVIEW_ERROR_USUAL, 1038, GUID_NULL, true, 1041, hr);
        }
        // The family as it was is shown again.
        pict_->LoadFamily(family_.get(), form_->unitProps.get());
      }
    }
    // The list first: the resize handling activates its selected line.
    form_->RebuildList();
    form_->PictResize();
    FireTrendSetsChange();
    form_->UpdateCommands();
    // A picture failure outranks a merge failure. A caller that gets the code of a knows that the
    // picture did load, even if the merge was not complete.
    return FAILED(r) ? r : a;
  });
}

// Deletes the listed tags from the family and then reloads the whole picture from what is left,
// where deleteTag takes out a single graph. A failure of delTagSet goes to ReportError; the
// returned code is that of the reload.
HRESULT TCurveViewXImpl::deleteTrends(IUnknown* pITagIDs) {
  if (!pITagIDs) return E_INVALIDARG;
  if (!family_) return ReportError(TRENDVIEW_ERROR_USUAL, 1040, IID_ITrendsFamily, false, 1056, CURVEVIEW_E_NOFAMILY);
  if (!form_ || !form_->GraphBox()) return S_FALSE;
  return Guarded(1040, IID_ITrendsFamily, [&]() -> HRESULT {
    const HRESULT hr = family_->delTagSet(IID_ITagID_Array, pITagIDs);
    if (FAILED(hr)) ReportError(TRENDVIEW_ERROR_USUAL, 1040, IID_ITrendsFamily, false, 1041, hr);
    const HRESULT r = pict_->LoadFamily(family_.get(), form_->unitProps.get());
    form_->RebuildList();
    FireTrendSetsChange();
    form_->UpdateCommands();
    return r;
  });
}

// Deletes one trend by its id. The trend object has to be fetched while the family still holds it,
// because the picture is given the object and not the id.
HRESULT TCurveViewXImpl::deleteTag(ULONG tagID) {
  if (!family_) return ReportError(TRENDVIEW_ERROR_USUAL, 1040, IID_ITrendsFamily, false, 1056, CURVEVIEW_E_NOFAMILY);
  if (!form_ || !form_->GraphBox()) return S_FALSE;
  return Guarded(1040, IID_ITrendsFamily, [&]() -> HRESULT {
    qx::ComPtr<ITrend> trend;
    const HRESULT hr = family_->getTag_atID(IID_ITrend, tagID, trend.put_void());
    if (FAILED(hr) || !trend)
      return ReportError(TRENDVIEW_ERROR_USUAL, 1040, IID_ITrendsFamily, false, 1041, FAILED(hr) ? hr : E_FAIL);
    // The picture lets go of the trend before the family does. Both deletions run whatever the
    // first one returns, and the error of the picture is returned in preference to that of the
    // family.
    const HRESULT d = pict_->DeleteTrend(trend.get());
    const HRESULT a = family_->delTag(tagID);
    form_->RebuildList();
    FireTrendSetsChange();
    form_->UpdateCommands();
    return FAILED(d) ? d : a;
  });
}

// With no family held the call succeeds and leaves null in *ppTrendSets, so callers must test the
// pointer as well as the result. A pointer that is handed out carries a reference which the caller
// has to release.
HRESULT TCurveViewXImpl::getFamily(IUnknown** ppTrendSets) {
  if (!ppTrendSets) return E_INVALIDARG;
  *ppTrendSets = nullptr;
  return Guarded(1042, IID_ITrendsFamily, [&]() -> HRESULT {
    if (!family_) return S_OK;
    const HRESULT hr = family_->QueryInterface(IID_ITrendSets, reinterpret_cast<void**>(ppTrendSets));
    if (FAILED(hr)) return ReportError(TRENDVIEW_ERROR_USUAL, 1042, IID_ITrendsFamily, false, 1052, hr);
    return S_OK;
  });
}

// Shows or hides one graph. It works only on a drawn picture and returns S_FALSE otherwise; an
// unknown tag or a graph already in the wanted state gives S_OK without a redraw.
HRESULT TCurveViewXImpl::showTrend(ULONG tagID, VARIANT_BOOL show_) {
  if (!form_) return S_FALSE;
  return Guarded(1208, IID_ITrendsFamily, [&]() -> HRESULT {
    if (!pict_ || pict_->GraphCount() == 0 || pict_->State() != kStateDrawn) return S_FALSE;
    TgrGraph* g = pict_->GraphByTag(tagID);
    const bool show = On(show_);
    if (!g || g->Visible() == show) return S_OK;
    // Noted before the visibility changes, so the tests below refer to the graph that was active
    // when the call came in.
    const bool wasActive = g == pict_->ActiveGraph();
    g->SetVisible(show);
    if (!wasActive || show) form_->lbTrends->viewport()->update();
    // Hiding the active graph would leave the activation on something invisible, so its index is
    // handed to ActivateFromIndex, with scanForward set beforehand. In the other cases a repaint
    // of the list is enough.
    if (wasActive && !show) {
      form_->scanForward = true;
      int i = pict_->IndexOf(g);
      form_->ActivateFromIndex(i);
    }
    form_->Redraw(false);
    return S_OK;
  });
}

// Gives the listed trends one common state and leaves all others as they are, whereas
// setShowingTrends also hides what is not listed. Ids without a graph are passed over.
HRESULT TCurveViewXImpl::showTrends(IUnknown* pITagIDs, VARIANT_BOOL show_) {
  if (!pITagIDs) return ReportError(TRENDVIEW_ERROR_USUAL, 1275, GUID_NULL, true, 1277, S_FALSE);
  if (!family_) return ReportError(TRENDVIEW_ERROR_USUAL, 1275, IID_ITrendsFamily, false, 1056, CURVEVIEW_E_NOFAMILY);
  if (!form_ || !pict_ || pict_->GraphCount() == 0 || pict_->State() != kStateDrawn) return S_FALSE;
  return Guarded(1275, IID_ITrendsFamily, [&]() -> HRESULT {
    qx::ComPtr<ITagID_Array> ids;
    const HRESULT hr = pITagIDs->QueryInterface(IID_ITagID_Array, ids.put_void());
    if (FAILED(hr) || !ids)
      return ReportError(TRENDVIEW_ERROR_USUAL, 1275, GUID_NULL, true, 1276, FAILED(hr) ? hr : E_NOINTERFACE);
    // The pointer leads into the id array itself, so ids must stay alive until the loop is done.
    // Null here means there are no ids to read, and the call ends with S_FALSE.
    const ULONG* first = ids->first();
    if (!first) return S_FALSE;
    for (ULONG i = 0, n = ids->GetCount(); i < n; ++i)
      if (TgrGraph* g = pict_->GraphByTag(first[i])) g->SetVisible(On(show_));
    form_->lbTrends->viewport()->update();
    form_->Redraw(false);
    return S_OK;
  });
}

// Makes the given ids the whole set of visible trends. With graphs 1, 2 and 3 shown and a list of
// 2 and 4, graph 2 stays visible, 1 and 3 are hidden, and 4 is ignored if no graph has that tag.
HRESULT TCurveViewXImpl::setShowingTrends(IUnknown* pITagIDs) {
  if (!pITagIDs) return ReportError(TRENDVIEW_ERROR_USUAL, 1280, GUID_NULL, true, 1277, S_FALSE);
  if (!form_) return S_FALSE;
  if (!family_) return ReportError(TRENDVIEW_ERROR_USUAL, 1280, IID_ITrendsFamily, false, 1056, CURVEVIEW_E_NOFAMILY);
  return Guarded(1280, IID_ITrendsFamily, [&]() -> HRESULT {
    qx::ComPtr<ITagID_Array> ids;
    const HRESULT hr = pITagIDs->QueryInterface(IID_ITagID_Array, ids.put_void());
    if (FAILED(hr) || !ids)
      return ReportError(TRENDVIEW_ERROR_USUAL, 1280, GUID_NULL, true, 1276, FAILED(hr) ? hr : E_NOINTERFACE);
    const ULONG* first = ids->first();
    if (!first || !pict_) return S_FALSE;
    const ULONG n = ids->GetCount();
    // The number of list lines serves as the range of family indexes, so the list has to match the
    // family. That is why the calls that change the family rebuild the list afterwards.
    for (int i = 0; i < static_cast<int>(form_->items.size()); ++i) {
      const tTagHeader* h = family_->getTagHeader_atIndex(static_cast<USHORT>(i));
      if (!h) continue;
      const ULONG id = h->fTagID;
      if (TgrGraph* g = pict_->GraphByTag(id)) g->SetVisible(std::find(first, first + n, id) != first + n);
    }
    form_->lbTrends->viewport()->update();
    form_->Redraw(false);
    return S_OK;
  });
}

// Returns the ids of the visible graphs in family order. A tag without a graph is left out, while
// a missing header ends the call with an error and *ppITagIDs stays null; on success the reference
// passes to the caller through detach.
HRESULT TCurveViewXImpl::getShowingTrends(IUnknown** ppITagIDs) {
  if (!ppITagIDs) return E_INVALIDARG;
  if (!form_) return S_FALSE;
  if (!family_) return ReportError(TRENDVIEW_ERROR_USUAL, 1274, IID_ITrendsFamily, false, 1056, CURVEVIEW_E_NOFAMILY);
  return Guarded(1274, IID_ITrendsFamily, [&]() -> HRESULT {
    *ppITagIDs = nullptr;
    HRESULT hr = S_OK;
    qx::ComPtr<ITagID_Array> ids = NewTagIdArray(&hr);
    if (FAILED(hr)) return ReportError(TRENDVIEW_ERROR_USUAL, 1274, GUID_NULL, true, 1027, hr);
    ids->Alloc(static_cast<ULONG>(form_->items.size()));
    for (int i = 0; i < static_cast<int>(form_->items.size()); ++i) {
      const tTagHeader* h = family_->getTagHeader_atIndex(static_cast<USHORT>(i));
      if (!h) return ReportError(TRENDVIEW_ERROR_USUAL, 1274, GUID_NULL, true, 1067, CURVEVIEW_E_NOHEADER);
      ULONG id = h->fTagID;
      const TgrGraph* g = pict_ ? pict_->GraphByTag(id) : nullptr;
      if (g && g->Visible()) ids->add(&id);
    }
    *ppITagIDs = ids.detach();
    return S_OK;
  });
}

// Empties the display. With no family held there is nothing to clear, so the call succeeds and
// touches nothing; finalize comes last, after the picture, the scroll bars and the list.
HRESULT TCurveViewXImpl::clearData() {
  if (!form_ || !form_->GraphBox()) return S_FALSE;
  return Guarded(1273, IID_ITrendsFamily, [&]() -> HRESULT {
    if (!family_) return S_OK;
    pict_->Invalidate(0);
    pict_->Clear();
    // The box paints again from the emptied picture, not the screen image of the last drawing.
    pict_->InvalidateOwner();
    form_->sbHorz->hide();
    form_->sbVert->hide();
    form_->RebuildList();
    finalize();
    return S_OK;
  });
}

// ---- ITrendsFamilyProp ----

HRESULT TCurveViewXImpl::getProperties(IUnknown** ppProps) {
  // A form without a property array gives S_OK with null in *ppProps, so the pointer must be
  // tested as well as the result.
  if (!ppProps) return E_INVALIDARG;
  *ppProps = nullptr;
  if (!form_) return S_FALSE;
  return Guarded(1043, IID_ITrendsFamilyProp, [&]() -> HRESULT {
    if (!form_->unitProps) return S_OK;
    const HRESULT hr = form_->unitProps->QueryInterface(IID_IUnitPropArray, reinterpret_cast<void**>(ppProps));
    if (FAILED(hr)) return ReportError(TRENDVIEW_ERROR_USUAL, 1043, IID_ITrendsFamilyProp, false, 1080, hr);
    return S_OK;
  });
}

HRESULT TCurveViewXImpl::allowSetLimits(VARIANT_BOOL allow_) {
  if (!form_) return S_FALSE;
  // Just a flag that is read later, so neither a redraw nor an error frame is needed here.
  form_->limitsEditable = On(allow_);
  return S_OK;
}

// ---- IViewProp, IUserProp ----

HRESULT TCurveViewXImpl::ViewStreams(IUnknown* storage, bool save) {
  // Does the work of both saveProp and loadProp. The storage of the caller is used if there is
  // one, else the display storage of the form; with neither, error 1048 is reported. The operation
  // number differs by direction, so a report tells a failed save from a failed load.
  if (!form_ || !pict_) return S_FALSE;
  const UINT op = save ? 1046 : 1047;
  return Guarded(op, IID_IViewProp, [&]() -> HRESULT {
    qx::ComPtr<IStorage> stg;
    if (storage) {
      const HRESULT hr = storage->QueryInterface(IID_IStorage, stg.put_void());
      if (FAILED(hr) || !stg)
        return ReportError(TRENDVIEW_ERROR_USUAL, op, IID_IViewProp, false, 1048, FAILED(hr) ? hr : E_NOINTERFACE);
    } else if (form_->displayStorage) {
      stg = form_->displayStorage;
    } else {
      return ReportError(TRENDVIEW_ERROR_USUAL, op, IID_IViewProp, false, 1048, S_FALSE);
    }
    // The four sets are handled in this order and the first failure ends the call, so the sets
    // before it are already written or replaced by then.
    TgraphAttr* const sets[] = {&pict_->screenAttr, &pict_->printerAttr, &pict_->params, &pict_->printParams};
    for (size_t i = 0; i < std::size(sets); ++i) {
      const HRESULT hr = save ? SaveGraphAttr(sets[i], stg.get()) : LoadGraphAttr(sets[i], stg.get());
      if (FAILED(hr)) {
        // The last set, printParams, has report numbers of its own. Indexes 0 to 2 are reported
        // under op with 1050 or 1049, and index 3 under 54 with 56 for a save or 55 with 57 for a
        // load.
        if (i + 1 < std::size(sets))
          return ReportError(TRENDVIEW_ERROR_USUAL, op, IID_IViewProp, false, save ? 1050 : 1049, hr);
        return ReportError(TRENDVIEW_ERROR_USUAL, save ? 54 : 55, IID_IViewProp, false, save ? 56 : 57, hr);
      }
    }
    // Saving changes nothing on the screen. After a load the layout is refreshed before the
    // drawing, so the picture is drawn into the layout that belongs to the new attributes.
    if (!save) {
      pict_->Invalidate(0);
      form_->RefreshLayout();
      form_->Redraw(false);
    }
    return S_OK;
  });
}

HRESULT TCurveViewXImpl::saveProp(IUnknown* pStorage) { return ViewStreams(pStorage, true); }
HRESULT TCurveViewXImpl::loadProp(IUnknown* pStorage) { return ViewStreams(pStorage, false); }

// Picks the storage in the same way as ViewStreams, with the user storage of the form as the
// fallback. Here the picture itself reads and writes the settings, and a load needs a redraw but
// no new layout.
HRESULT TCurveViewXImpl::UserStreams(IUnknown* storage, bool save) {
  if (!form_ || !pict_) return S_FALSE;
  const UINT op = save ? 1268 : 1269;
  return Guarded(op, IID_IUserProp, [&]() -> HRESULT {
    qx::ComPtr<IStorage> stg;
    if (storage) {
      const HRESULT hr = storage->QueryInterface(IID_IStorage, stg.put_void());
      if (FAILED(hr) || !stg)
        return ReportError(TRENDVIEW_ERROR_USUAL, op, IID_IUserProp, false, 1270, FAILED(hr) ? hr : E_NOINTERFACE);
    } else if (form_->userStorage) {
      stg = form_->userStorage;
    } else {
      return ReportError(TRENDVIEW_ERROR_USUAL, op, IID_IUserProp, false, 1270, S_FALSE);
    }
    const HRESULT hr = save ? pict_->SaveCurrentSettings(stg.get()) : pict_->LoadCurrentSettings(stg.get());
    if (FAILED(hr)) return ReportError(TRENDVIEW_ERROR_USUAL, op, IID_IUserProp, false, save ? 1272 : 1271, hr);
    if (!save) {
      pict_->Invalidate(0);
      form_->Redraw(false);
    }
    return S_OK;
  });
}

HRESULT TCurveViewXImpl::saveUserProp(IUnknown* pStorage) { return UserStreams(pStorage, true); }
HRESULT TCurveViewXImpl::loadUserProp(IUnknown* pStorage) { return UserStreams(pStorage, false); }

// ---- IDataScreenProp, IDataPrintProp ----

HRESULT TCurveViewXImpl::SetAttr(bool screen, const std::function<HRESULT(TpictAttr&)>& change) {
  // The common way of the screen and print setters. The change works directly on the live
  // attributes, so a part of it may stay in force when it fails; this is why the redraw follows
  // whatever code comes back.
  if (!form_ || !pict_) return S_FALSE;
  return Guarded(1031, GUID_NULL, [&]() -> HRESULT {
    const HRESULT hr = change(screen ? pict_->screenAttr : pict_->printerAttr);
    pict_->Invalidate(0);
    form_->Redraw(false);
    return hr;
  });
}

// Sets one of the pens, chosen by a member pointer, and checks style and width separately. A bad
// part keeps its old value while the others still take effect: a valid style with width 0 stores
// the style, keeps the old width and returns the width error. A null colour leaves the colour
// alone.
HRESULT TCurveViewXImpl::SetPen(bool screen, TPen TpictAttr::* pen, const LONG* colour, LONG width, LONG style) {
  return SetAttr(screen, [&](TpictAttr& a) -> HRESULT {
    HRESULT first = S_OK;
    TPen& p = a.*pen;
    if (style < epsSolid || style > epsDashDotDot)
      first = form_->ReportPropertyFailure(CURVEVIEW_E_PENSTYLE);
    else
      p.Style = static_cast<int>(style);
    if (width <= 0) {
      const HRESULT hr = form_->ReportPropertyFailure(CURVEVIEW_E_WIDTH);
      // With both parts bad, both are reported, but the earlier style error stays the one that is
      // returned.
      if (SUCCEEDED(first)) first = hr;
    } else {
      p.Width = static_cast<int>(width);
    }
    if (colour) p.Color = static_cast<TColor>(*colour);
    return first;
  });
}

// Gives colours and line styles to the graph attributes by position. The colours are finished
// before the first style is looked at, so a bad style leaves all colours and the styles before it
// in force.
HRESULT TCurveViewXImpl::SetTrendsProp(bool screen, SAFEARRAY* colors, SAFEARRAY* styles) {
  return SetAttr(screen, [&](TpictAttr& a) -> HRESULT {
    if (!colors || !styles || SafeArrayGetDim(colors) != 1 || SafeArrayGetDim(styles) != 1)
      return form_->ReportPropertyFailure(E_INVALIDARG);
    // Walks through one array and hands position and value to apply, stopping at the first
    // failure. Sharing the walk keeps the rules for element types and bounds the same for colours
    // and styles.
    auto each = [&](SAFEARRAY* array, const std::function<HRESULT(size_t, LONG)>& apply) -> HRESULT {
      LONG lo = 0, hi = -1;
      // An array whose bounds cannot be read is treated as one without elements: nothing is
      // applied and no error comes back.
      if (FAILED(SafeArrayGetLBound(array, 1, &lo)) || FAILED(SafeArrayGetUBound(array, 1, &hi))) return S_OK;
      VARTYPE vt = VT_EMPTY;
      SafeArrayGetVartype(array, &vt);
      // Elements are read as 32-bit integers: 4-byte integers as they are, variants converted; any other element
      // (wider, or strings and objects) is no integer and is never copied into one.
      const bool integers = (vt == VT_I4 || vt == VT_UI4 || vt == VT_INT || vt == VT_UINT) &&
                            SafeArrayGetElemsize(array) == sizeof(LONG);
      if (!integers && vt != VT_VARIANT) return form_->ReportPropertyFailure(DISP_E_TYPEMISMATCH);
      // The attribute index counts from 0 wherever the array starts: bounds 1 to 3 read elements
      // 1, 2 and 3 into attributes 0, 1 and 2. Elements past kGraphAttrCount are ignored, and a
      // shorter array leaves the remaining attributes unchanged.
      for (LONG k = 0; k < kGraphAttrCount && lo + k <= hi; ++k) {
        LONG index = lo + k, v = 0;
        HRESULT hr = S_OK;
        if (integers) {
          hr = SafeArrayGetElement(array, &index, &v);
        } else {
          VARIANT element;
          VariantInit(&element);
          hr = SafeArrayGetElement(array, &index, &element);
          if (SUCCEEDED(hr)) hr = VariantChangeType(&element, &element, 0, VT_I4);
          if (SUCCEEDED(hr)) v = element.lVal;
          // Cleared before the result is tested, because the element may own a string or an object
          // even when its conversion to an integer has failed.
          VariantClear(&element);
        }
        if (FAILED(hr)) return form_->ReportPropertyFailure(hr);
        const HRESULT applied = apply(static_cast<size_t>(k), v);
        if (FAILED(applied)) return applied;
      }
      return S_OK;
    };
    HRESULT hr = each(colors, [&](size_t k, LONG v) {
      a.graphs[k].pen.Color = static_cast<TColor>(v);
      return S_OK;
    });
    if (FAILED(hr)) return hr;
    return each(styles, [&](size_t k, LONG v) -> HRESULT {
      if (v < epsSolid || v > epsDashDotDot) return form_->ReportPropertyFailure(CURVEVIEW_E_PENSTYLE);
      a.graphs[k].pen.Style = static_cast<int>(v);
      return S_OK;
    });
  });
}

// Writes the eleven setters that screen and print have in common; S is the name suffix and SCREEN
// picks the attribute set. Widths must be above 0, else the old one stays. The screen background
// also refreshes the layout, and it tests form_ again because SetAttr returns normally when there
// is no form.
#define QX_CURVEVIEW_DATAPROP_IMPL(S, SCREEN)                                                                      \
  HRESULT TCurveViewXImpl::setGrid##S(VARIANT_BOOL on_) {                                                          \
    return SetAttr(SCREEN, [&](TpictAttr& a) {                                                                     \
      a.showGrid = On(on_);                                                                                        \
      return S_OK;                                                                                                 \
    });                                                                                                            \
  }                                                                                                                \
  HRESULT TCurveViewXImpl::setFrameColor##S(ULONG color_) {                                                        \
    return SetAttr(SCREEN, [&](TpictAttr& a) {                                                                     \
      a.framePen.Color = static_cast<TColor>(color_);                                                              \
      return S_OK;                                                                                                 \
    });                                                                                                            \
  }                                                                                                                \
  HRESULT TCurveViewXImpl::setBackColor##S(ULONG color_) {                                                         \
    const HRESULT hr = SetAttr(SCREEN, [&](TpictAttr& a) {                                                         \
      a.backColor = static_cast<TColor>(color_);                                                                   \
      return S_OK;                                                                                                 \
    });                                                                                                            \
    if (SCREEN && form_) form_->RefreshLayout();                                                                   \
    return hr;                                                                                                     \
  }                                                                                                                \
  HRESULT TCurveViewXImpl::setAxeColor##S(ULONG color_) {                                                          \
    return SetAttr(SCREEN, [&](TpictAttr& a) {                                                                     \
      a.axis.pen.Color = static_cast<TColor>(color_);                                                              \
      return S_OK;                                                                                                 \
    });                                                                                                            \
  }                                                                                                                \
  HRESULT TCurveViewXImpl::setAxeTextProp##S(ULONG color_, LONG size_) {                                           \
    return SetAttr(SCREEN, [&](TpictAttr& a) {                                                                     \
      a.axis.font.Color = static_cast<TColor>(color_);                                                             \
      a.axis.font.Height = static_cast<int>(size_);                                                                \
      return S_OK;                                                                                                 \
    });                                                                                                            \
  }                                                                                                                \
  HRESULT TCurveViewXImpl::setApprLineProp##S(LONG width_, LONG style_) {                                          \
    return SetPen(SCREEN, &TpictAttr::approxPen, nullptr, width_, style_);                                         \
  }                                                                                                                \
  HRESULT TCurveViewXImpl::setPrognosLineProp##S(LONG width_, LONG style_) {                                       \
    return SetPen(SCREEN, &TpictAttr::prognosisPen, nullptr, width_, style_);                                      \
  }                                                                                                                \
  HRESULT TCurveViewXImpl::setLevelLineProp##S(ULONG color_, LONG width_, LONG style_) {                           \
    const LONG colour = static_cast<LONG>(color_);                                                                 \
    return SetPen(SCREEN, &TpictAttr::levelPen, &colour, width_, style_);                                          \
  }                                                                                                                \
  HRESULT TCurveViewXImpl::setActiveTrendWidth##S(LONG width_) {                                                   \
    return SetAttr(SCREEN, [&](TpictAttr& a) {                                                                     \
      if (width_ <= 0) return form_->ReportPropertyFailure(CURVEVIEW_E_WIDTH);                                     \
      a.activeTrendWidth = width_;                                                                                 \
      return S_OK;                                                                                                 \
    });                                                                                                            \
  }                                                                                                                \
  HRESULT TCurveViewXImpl::setNonActiveTrendWidth##S(LONG width_) {                                                \
    return SetAttr(SCREEN, [&](TpictAttr& a) {                                                                     \
      if (width_ <= 0) return form_->ReportPropertyFailure(CURVEVIEW_E_WIDTH);                                     \
      a.trendWidth = width_;                                                                                       \
      return S_OK;                                                                                                 \
    });                                                                                                            \
  }                                                                                                                \
  HRESULT TCurveViewXImpl::setTrendsProp##S(SAFEARRAY* colors_, SAFEARRAY* styles_) {                              \
    return SetTrendsProp(SCREEN, colors_, styles_);                                                                \
  }
// One expansion for each attribute set. A setter added to the macro also needs an entry in
// QX_CURVEVIEW_DATAPROP_TABLE, or callers through IDispatch cannot reach it.
QX_CURVEVIEW_DATAPROP_IMPL(_scr, true)
QX_CURVEVIEW_DATAPROP_IMPL(_prn, false)
#undef QX_CURVEVIEW_DATAPROP_IMPL

HRESULT TCurveViewXImpl::setFamilyHeader_prn(VARIANT_BOOL on_) {
  // Exists for printing only, so it stands outside the macro. The flag lives in the form and not
  // in the print attributes, and it changes nothing on the screen, so SetAttr with its redraw is
  // not used.
  if (!form_) return S_FALSE;
  return Guarded(1031, GUID_NULL, [&]() -> HRESULT {
    form_->printFamilyHeader = On(on_);
    return S_OK;
  });
}

// ---- IToolBarProp ----

HRESULT TCurveViewXImpl::Command(UINT operation, const GUID& iid,
                                 const std::function<HRESULT(TCurveViewX&)>& body) {
  // The frame of the plain commands. A missing form ends the call with S_FALSE, so the bodies get
  // a reference and need no test of the form; they must still test the picture or the graph box
  // where they use them.
  if (!form_) return S_FALSE;
  return Guarded(operation, iid, [&]() -> HRESULT { return body(*form_); });
}

HRESULT TCurveViewXImpl::showToolBar(VARIANT_BOOL show_) {
  return Command(1031, GUID_NULL, [&](TCurveViewX& f) {
    f.pgScroller->setVisible(On(show_));
    f.UpdateToolPanel();
    return S_OK;
  });
}

HRESULT TCurveViewXImpl::setBtnTextStyle(LONG style_) {
  return Command(1031, GUID_NULL, [&](TCurveViewX& f) -> HRESULT {
    Qt::ToolButtonStyle style;
    switch (style_) {
      case etsNone:
        style = Qt::ToolButtonIconOnly;
        break;
      case etsRight:
        style = Qt::ToolButtonTextBesideIcon;
        break;
      case etsBottom:
        style = Qt::ToolButtonTextUnderIcon;
        break;
      // An unknown style is turned down before anything has been changed.
      default:
        return S_FALSE;
    }
    f.tbUser->setToolButtonStyle(style);
    // A Qt tool bar passes its style on to the buttons it makes for its own actions, but not to
    // buttons that were inserted as widgets, so the style is set on each button as well.
    for (QToolButton* b : f.tbUser->findChildren<QToolButton*>()) b->setToolButtonStyle(style);
    f.RefreshLayout();
    return S_OK;
  });
}

HRESULT TCurveViewXImpl::setLargeImages(VARIANT_BOOL large_) {
  return Command(1031, GUID_NULL, [&](TCurveViewX& f) {
    f.ApplyImages(On(large_) ? 32 : 20);
    f.RefreshLayout();
    return S_OK;
  });
}

// Takes a bit set in which a missing bit hides the function in the tool bar and in the graph-zone
// menu alike. With eCursor and ePrint alone, those two buttons and menu items stay, the others
// listed here disappear and both axis menus are taken away.
HRESULT TCurveViewXImpl::showBtns(ULONG btnSet_) {
  return Command(1031, GUID_NULL, [&](TCurveViewX& f) {
    const std::pair<QToolButton*, ULONG> buttons[] = {
        {f.btScaleAuto, eScaleAuto}, {f.btScaleX, eScaleX}, {f.btScaleY, eScaleY}, {f.btCursor, eCursor},
        {f.btLabels, eLabels},       {f.btView, eView},     {f.btPrint, ePrint},   {f.btSave, eSave}};
    // A widget placed in a tool bar has to be shown or hidden through its action, because the
    // layout of the bar follows the action and not the widget. Hence the search for the action
    // that belongs to the button.
    for (const auto& [button, bit] : buttons)
      for (QAction* a : f.tbUser->actions())
        if (f.tbUser->widgetForAction(a) == button) a->setVisible((btnSet_ & bit) != 0);
    const std::pair<const char*, ULONG> zone[] = {{"itAuto", eScaleAuto}, {"itCursor", eCursor}, {"itLabels", eLabels},
                                                  {"itView", eView},      {"itPrint", ePrint},   {"itSave", eSave}};
    for (const auto& [name, bit] : zone)
      if (QAction* a = f.Item(name)) a->setVisible((btnSet_ & bit) != 0);
    // The two scale functions have no item in the table above. In the graph box they are reached
    // through the menus of the axes, and a null pointer takes such a menu away.
    if (TgrBox* box = f.GraphBox()) {
      box->argumentMenu = (btnSet_ & eScaleX) ? f.pmScaleX : nullptr;
      box->valueMenu = (btnSet_ & eScaleY) ? f.pmScaleY : nullptr;
    }
    return S_OK;
  });
}

// ---- IArgZoneProp ----

HRESULT TCurveViewXImpl::ArgZone(const std::function<void(TCurveViewX&)>& change) {
  // The frame of the argument zone setters: the change is made and the panel is then marked for
  // repainting. As the change returns nothing, a call that gets this far ends with S_OK.
  return Command(1031, GUID_NULL, [&](TCurveViewX& f) {
    change(f);
    f.pnArgZone->update();
    return S_OK;
  });
}

HRESULT TCurveViewXImpl::showArgZone(VARIANT_BOOL show_) {
  return ArgZone([&](TCurveViewX& f) {
    f.argZoneAttr.visible = On(show_);
    f.Panel1->setVisible(On(show_));
    f.UpdateToolPanel();
  });
}

HRESULT TCurveViewXImpl::setArgFont(BSTR name_, LONG size_, LONG style_, ULONG color_) {
  return ArgZone([&](TCurveViewX& f) {
    const std::string face = Text(name_).toStdString();
    f.argZoneAttr.font.Set(face.c_str(), static_cast<int>(size_), static_cast<TColor>(color_), (style_ & efsBold) != 0,
                           (style_ & efsItalic) != 0, (style_ & efsUnderline) != 0, (style_ & efsStrikeOut) != 0, 0);
    // The size of the zone depends on the text it has to hold, so changes of font, formats and
    // milliseconds measure it again, while background colour and transparency need just the
    // repaint.
    f.SizeArgZone();
  });
}

HRESULT TCurveViewXImpl::setDateFormat(BSTR fmtStr_) {
  return ArgZone([&](TCurveViewX& f) {
    // Stored unconverted, unlike the time format: a date picture such as "dd.MM.yyyy" already
    // means the same to FormatDateTime, which does not tell upper from lower case.
    f.argZoneAttr.dateFormat = Text(fmtStr_).toStdString();
    f.SizeArgZone();
  });
}

HRESULT TCurveViewXImpl::setTimeFormat(BSTR fmtStr_) {
  return ArgZone([&](TCurveViewX& f) {
    // The null test is needed here because a std::u16string must not be built from a null pointer;
    // null gives an empty format.
    f.argZoneAttr.timeFormat = ConvertTimeFormat(fmtStr_ ? std::u16string(fmtStr_) : std::u16string());
    f.SizeArgZone();
  });
}

HRESULT TCurveViewXImpl::setArgBkColor(ULONG color_) {
  return ArgZone([&](TCurveViewX& f) { f.argZoneAttr.backColor = static_cast<TColor>(color_); });
}

HRESULT TCurveViewXImpl::setArgBkTransparent(VARIANT_BOOL transparent_) {
  return ArgZone([&](TCurveViewX& f) { f.argZoneAttr.transparent = On(transparent_); });
}

HRESULT TCurveViewXImpl::showMSec(VARIANT_BOOL show_) {
  return ArgZone([&](TCurveViewX& f) {
    f.argZoneAttr.showMs = On(show_);
    f.SizeArgZone();
  });
}

// ---- ITrendsListProp ----

HRESULT TCurveViewXImpl::ListFont(BSTR name, LONG size, LONG style, int which) {
  // Shared by the three font setters below. The number is an index into the table of fonts (0
  // data, 1 trend, 2 unit) and is not checked, so it must stay within 0 to 2.
  return Command(1097, IID_ITrendsListProp, [&](TCurveViewX& f) {
    TFont* const fonts[] = {&f.dataFont, &f.trendFont, &f.unitFont};
    f.SetListFont(*fonts[which], Text(name), static_cast<int>(size), static_cast<int>(style));
    return S_OK;
  });
}

HRESULT TCurveViewXImpl::setDataFont(BSTR name_, LONG size_, LONG style_) { return ListFont(name_, size_, style_, 0); }
HRESULT TCurveViewXImpl::setTrendFont(BSTR name_, LONG size_, LONG style_) { return ListFont(name_, size_, style_, 1); }
HRESULT TCurveViewXImpl::setUnitFont(BSTR name_, LONG size_, LONG style_) { return ListFont(name_, size_, style_, 2); }

HRESULT TCurveViewXImpl::setMinListHeight(LONG height_) {
  return Command(1097, IID_ITrendsListProp, [&](TCurveViewX& f) {
    f.SetMinListHeight(static_cast<int>(height_));
    return S_OK;
  });
}

HRESULT TCurveViewXImpl::setMinListWidth(LONG width_) {
  return Command(1097, IID_ITrendsListProp, [&](TCurveViewX& f) {
    f.SetMinListWidth(static_cast<int>(width_));
    return S_OK;
  });
}

// Passes the result of the form on, where the neighbouring list setters return S_OK once the form
// has been called.
HRESULT TCurveViewXImpl::setListBottom(VARIANT_BOOL bottom_) {
  return Command(1097, IID_ITrendsListProp, [&](TCurveViewX& f) { return f.SetListBottom(On(bottom_)); });
}

HRESULT TCurveViewXImpl::showCheckBoxes(VARIANT_BOOL show_) {
  return Command(1097, IID_ITrendsListProp, [&](TCurveViewX& f) {
    f.SetCheckBoxes(On(show_));
    return S_OK;
  });
}

HRESULT TCurveViewXImpl::setDataLength(LONG length_) {
  return Command(1097, IID_ITrendsListProp, [&](TCurveViewX& f) {
    f.SetDataLength(static_cast<int>(length_));
    return S_OK;
  });
}

// ---- IDragDropProp (no busy state) ----

HRESULT TCurveViewXImpl::enableDragDropAdd(VARIANT_BOOL enable_) {
  // The wish is stored even when there is no family yet; loadFamily looks at it and registers the
  // windows once a family has been loaded.
  dragDropAdd_ = On(enable_);
  if (!family_ || !form_) return S_OK;
  // Nothing is registered, so there is nothing to take back. Going on would revoke windows without
  // a target and return that error for a call that already has what it asks for.
  if (!dragDropAdd_ && !familyDropTarget_) return S_OK;
  return RegisterFamilyDrop(dragDropAdd_);
}

// ---- The command interfaces ----

HRESULT TCurveViewXImpl::addHandLabel() {
  return Command(1106, IID_ITndLabels, [](TCurveViewX& f) {
    f.AddLabel();
    return S_OK;
  });
}
HRESULT TCurveViewXImpl::delHandLabel() {
  return Command(1107, IID_ITndLabels, [](TCurveViewX& f) {
    f.DeleteLabel();
    return S_OK;
  });
}
HRESULT TCurveViewXImpl::delAllLabels() {
  return Command(1107, IID_ITndLabels, [](TCurveViewX& f) {
    f.DeleteAllLabels();
    return S_OK;
  });
}
HRESULT TCurveViewXImpl::showExtremums() {
  return Command(1108, IID_ITndLabels, [](TCurveViewX& f) {
    f.Extremums();
    return S_OK;
  });
}
HRESULT TCurveViewXImpl::setLabelDirection(VARIANT_BOOL vertical_) {
  return Command(1104, IID_ITndLabels, [&](TCurveViewX& f) {
    // The form takes the direction as a number: 0 for vertical and 1 otherwise, the reverse of
    // what a plain conversion of the flag would give.
    f.LabelDirection(On(vertical_) ? 0 : 1);
    return S_OK;
  });
}
HRESULT TCurveViewXImpl::showLabelValue(VARIANT_BOOL show_) {
  return Command(1104, IID_ITndLabels, [&](TCurveViewX& f) {
    // Checking an action from code does not emit its triggered signal, so the menu mark and the
    // labels are set one after the other. The first argument of LabelCaptions tells the value (0)
    // from the argument (1) of showLabelArg.
    f.Item("itShowValue")->setChecked(On(show_));
    f.LabelCaptions(0, On(show_));
    return S_OK;
  });
}
HRESULT TCurveViewXImpl::showLabelArg(VARIANT_BOOL show_) {
  return Command(1104, IID_ITndLabels, [&](TCurveViewX& f) {
    f.Item("itShowArgument")->setChecked(On(show_));
    f.LabelCaptions(1, On(show_));
    return S_OK;
  });
}
HRESULT TCurveViewXImpl::setFixedCursor(VARIANT_BOOL fixed_) {
  return Command(1201, IID_ITndGraph, [&](TCurveViewX& f) {
    f.CursorType(On(fixed_) ? 1 : 0);
    return S_OK;
  });
}
HRESULT TCurveViewXImpl::setActiveTrend(ULONG trendID) {
  return Command(1103, IID_ITndGraph, [&](TCurveViewX&) -> HRESULT {
    // Command vouches for the form alone, so the picture is tested here.
    if (!pict_) return S_FALSE;
    return static_cast<HRESULT>(pict_->ActivateTrend(trendID));
  });
}
// Makes one method for each cursor step. The methods differ just in the code they pass to
// CursorCommand, whose result is returned to the caller; without a graph box the answer is
// S_FALSE.
#define QX_CURVEVIEW_CURSOR_COMMAND(Name, How)                                       \
  HRESULT TCurveViewXImpl::Name() {                                                  \
    return Command(1105, IID_ITndGraph, [](TCurveViewX& f) -> HRESULT {              \
      return f.GraphBox() ? static_cast<HRESULT>(f.GraphBox()->CursorCommand(How)) : S_FALSE; \
    });                                                                              \
  }
QX_CURVEVIEW_CURSOR_COMMAND(nextPoint, 5)
QX_CURVEVIEW_CURSOR_COMMAND(priorPoint, 3)
QX_CURVEVIEW_CURSOR_COMMAND(toHome, 2)
QX_CURVEVIEW_CURSOR_COMMAND(toEnd, 6)
#undef QX_CURVEVIEW_CURSOR_COMMAND

HRESULT TCurveViewXImpl::setAutoScale() {
  return Command(1092, IID_ITndScale, [](TCurveViewX& f) {
    f.AutoScale();
    return S_OK;
  });
}
HRESULT TCurveViewXImpl::setScaleX(LONG scaleType) {
  return Command(1092, IID_ITndScale, [&](TCurveViewX& f) -> HRESULT {
    // A type outside the range is answered with S_FALSE and no error report. The upper end differs
    // between the axes, estMacro here and estInsert in setScaleY, so the two tests must not be
    // merged.
    if (scaleType < estAuto || scaleType > estMacro) return S_FALSE;
    f.ScaleXStep(static_cast<int>(scaleType));
    return S_OK;
  });
}
HRESULT TCurveViewXImpl::setScaleY(LONG scaleType) {
  return Command(1092, IID_ITndScale, [&](TCurveViewX& f) -> HRESULT {
    if (scaleType < estAuto || scaleType > estInsert) return S_FALSE;
    f.ScaleYStep(static_cast<int>(scaleType));
    return S_OK;
  });
}
HRESULT TCurveViewXImpl::print(VARIANT_BOOL showPrintDlg) {
  return Command(1205, IID_ITndPrint, [&](TCurveViewX& f) {
    // The result of printing is returned to the caller, whereas preview, page setup and the save
    // commands return S_OK as soon as their helper has returned.
    return PrintPage(f, On(showPrintDlg));
  });
}
HRESULT TCurveViewXImpl::preview() {
  return Command(1206, IID_ITndPrint, [](TCurveViewX& f) {
    PrintPreview(f);
    return S_OK;
  });
}
HRESULT TCurveViewXImpl::pageSetup() {
  return Command(1207, IID_ITndPrint, [](TCurveViewX& f) {
    PageSetup(f);
    return S_OK;
  });
}
HRESULT TCurveViewXImpl::saveToBMP() {
  return Command(1152, IID_ITndSave, [](TCurveViewX& f) {
    SaveToBmp(f);
    return S_OK;
  });
}
HRESULT TCurveViewXImpl::saveToExcel() {
  return Command(1153, IID_ITndSave, [](TCurveViewX& f) {
    SaveToExcel(f);
    return S_OK;
  });
}
namespace {
// The view menu's item checked as asked, then its click.
HRESULT LineItem(TCurveViewX& f, const char* name, VARIANT_BOOL show) {
  // The item must exist under this name, since it is used without a test. Setting the check mark
  // does not emit triggered, so LineOptions is called directly; the "Tag" of the item tells it
  // which line is meant, and isChecked gives the state the item really took.
  QAction* item = f.Item(name);
  item->setChecked(show != VARIANT_FALSE);
  LineOptions(f, item->property("Tag").toInt(), item->isChecked());
  return S_OK;
}
}  // namespace
HRESULT TCurveViewXImpl::showLevelLines(VARIANT_BOOL show_) {
  return Command(1204, IID_ITndLines, [&](TCurveViewX& f) { return LineItem(f, "itLevelLines", show_); });
}
HRESULT TCurveViewXImpl::showApproximationLine(VARIANT_BOOL show_) {
  return Command(1203, IID_ITndLines, [&](TCurveViewX& f) { return LineItem(f, "itApproximationLine", show_); });
}
HRESULT TCurveViewXImpl::showPrognosisLine(VARIANT_BOOL show_) {
  return Command(1202, IID_ITndLines, [&](TCurveViewX& f) { return LineItem(f, "itPrognosisLine", show_); });
}
// Opens the view properties, with the storage of the caller put in place of the display storage
// for as long as they run. Without a storage the one of the form stays in use.
HRESULT TCurveViewXImpl::editProp(IUnknown* pStorage) {
  return Guarded(1045, IID_IViewProp, [&]() -> HRESULT {
    if (!form_) return S_FALSE;
    qx::ComPtr<IStorage> storage;
    if (pStorage) {
      const HRESULT hr = pStorage->QueryInterface(IID_IStorage, storage.put_void());
      if (FAILED(hr) || !storage)
        return ReportError(TRENDVIEW_ERROR_USUAL, 1045, IID_IViewProp, false, 1048, FAILED(hr) ? hr : E_NOINTERFACE);
    }
    // The extra reference keeps the old storage alive while the form points to another one.
    qx::ComPtr<IStorage> previous = form_->displayStorage;
    if (storage) form_->displayStorage = storage;
    ViewProperties(*form_, -1);
    // The form is tested again because it may have gone away while the properties were open; if it
    // is still there, it gets its own storage back.
    if (form_) form_->displayStorage = previous;
    return S_OK;
  });
}

HRESULT TCurveViewXImpl::setRanges() {
  return Command(1092, IID_ITndScale, [](TCurveViewX& f) {
    f.Ranges();
    return S_OK;
  });
}

// ---- The dispatch tables of the dual interfaces ----

namespace {
using D = qx::DispBuilder<TCurveViewXImpl>;
using X = TCurveViewXImpl;
// Boolean parameters are declared by hand in the tables: VARIANT_BOOL is a plain 16-bit integer
// type in C++, so the signature of a method alone cannot tell it from a short.
constexpr auto kBool = VT_BOOL;

// Names and numbers are what clients bind to, so a dispatch id must not change once it is in use;
// the numbers need not follow the order of the definitions above. Where argument types are given,
// all parameters of the method are listed, as for showTrend with its id and its flag.
constexpr auto kFamilyTable = qx::makeDispTable<X>(
    D::method<&X::addTrend>(u"addTrend", 1), D::method<&X::deleteTrends>(u"deleteTrends", 2),
    D::method<&X::loadFamily>(u"loadFamily", 3), D::method<&X::getFamily>(u"getFamily", 4),
    D::method<&X::deleteTag>(u"deleteTag", 5), D::method<&X::addFamily>(u"addFamily", 6),
    D::method<&X::showTrend>(u"showTrend", 7).args(qx::arg(VT_UI4), qx::arg(kBool)),
    D::method<&X::clearData>(u"clearData", 8), D::method<&X::getShowingTrends>(u"getShowingTrends", 9),
    D::method<&X::setShowingTrends>(u"setShowingTrends", 10),
    D::method<&X::showTrends>(u"showTrends", 11).args(qx::arg(VT_UNKNOWN), qx::arg(kBool)));
constexpr auto kFamilyPropTable = qx::makeDispTable<X>(
    D::method<&X::setProperties>(u"setProperties", 1), D::method<&X::getProperties>(u"getProperties", 2),
    D::method<&X::allowSetLimits>(u"allowSetLimits", 3).args(qx::arg(kBool)));
constexpr auto kViewPropTable =
    qx::makeDispTable<X>(D::method<&X::editProp>(u"editProp", 1), D::method<&X::saveProp>(u"saveProp", 2),
                         D::method<&X::loadProp>(u"loadProp", 3));
constexpr auto kUserPropTable = qx::makeDispTable<X>(D::method<&X::saveUserProp>(u"saveUserProp", 1),
                                                     D::method<&X::loadUserProp>(u"loadUserProp", 2));
// Builds the table for one suffix; #S is joined to the name, so setGrid becomes "setGrid_scr" or
// "setGrid_prn". __VA_OPT__ puts the comma in only when further entries follow, which lets one
// macro serve a table with extra methods and one without.
#define QX_CURVEVIEW_DATAPROP_TABLE(S, ...)                                                                    \
  qx::makeDispTable<X>(                                                                                          \
      D::method<&X::setGrid##S>(u"setGrid" #S, 1).args(qx::arg(kBool)),                                          \
      D::method<&X::setFrameColor##S>(u"setFrameColor" #S, 2), D::method<&X::setBackColor##S>(u"setBackColor" #S, 3), \
      D::method<&X::setAxeColor##S>(u"setAxeColor" #S, 4), D::method<&X::setAxeTextProp##S>(u"setAxeTextProp" #S, 5), \
      D::method<&X::setApprLineProp##S>(u"setApprLineProp" #S, 6),                                               \
      D::method<&X::setPrognosLineProp##S>(u"setPrognosLineProp" #S, 7),                                         \
      D::method<&X::setLevelLineProp##S>(u"setLevelLineProp" #S, 8),                                             \
      D::method<&X::setActiveTrendWidth##S>(u"setActiveTrendWidth" #S, 9),                                       \
      D::method<&X::setNonActiveTrendWidth##S>(u"setNonActiveTrendWidth" #S, 10),                                \
      D::method<&X::setTrendsProp##S>(u"setTrendsProp" #S, 11)                                                   \
          .args(qx::arg(VT_ARRAY | VT_I4), qx::arg(VT_ARRAY | VT_I4)) __VA_OPT__(, ) __VA_ARGS__)
constexpr auto kScreenTable = QX_CURVEVIEW_DATAPROP_TABLE(_scr);
// The print table continues with id 12 for the family header, while the screen table stops at 11;
// the ids 1 to 11 mean the same setter in both.
constexpr auto kPrintTable = QX_CURVEVIEW_DATAPROP_TABLE(
    _prn, D::method<&X::setFamilyHeader_prn>(u"setFamilyHeader_prn", 12).args(qx::arg(kBool)));
#undef QX_CURVEVIEW_DATAPROP_TABLE
constexpr auto kToolBarTable = qx::makeDispTable<X>(
    D::method<&X::showToolBar>(u"showToolBar", 1).args(qx::arg(kBool)),
    D::method<&X::setBtnTextStyle>(u"setBtnTextStyle", 2),
    D::method<&X::setLargeImages>(u"setLargeImages", 3).args(qx::arg(kBool)), D::method<&X::showBtns>(u"showBtns", 4));
constexpr auto kArgZoneTable = qx::makeDispTable<X>(
    D::method<&X::showArgZone>(u"showArgZone", 1).args(qx::arg(kBool)), D::method<&X::setArgFont>(u"setArgFont", 2),
    D::method<&X::setDateFormat>(u"setDateFormat", 3), D::method<&X::setTimeFormat>(u"setTimeFormat", 4),
    D::method<&X::setArgBkColor>(u"setArgBkColor", 5),
    D::method<&X::setArgBkTransparent>(u"setArgBkTransparent", 6).args(qx::arg(kBool)),
    D::method<&X::showMSec>(u"showMSec", 7).args(qx::arg(kBool)));
constexpr auto kListTable = qx::makeDispTable<X>(
    D::method<&X::setDataFont>(u"setDataFont", 1), D::method<&X::setTrendFont>(u"setTrendFont", 2),
    D::method<&X::setUnitFont>(u"setUnitFont", 3), D::method<&X::setMinListHeight>(u"setMinListHeight", 4),
    D::method<&X::setMinListWidth>(u"setMinListWidth", 5),
    D::method<&X::setListBottom>(u"setListBottom", 6).args(qx::arg(kBool)),
    D::method<&X::showCheckBoxes>(u"showCheckBoxes", 7).args(qx::arg(kBool)),
    D::method<&X::setDataLength>(u"setDataLength", 8));
constexpr auto kDragDropTable = qx::makeDispTable<X>(
    D::method<&X::enableDragDropAdd>(u"enableDragDropAdd", 1).args(qx::arg(kBool)),
    D::method<&X::enableDragDropDelete>(u"enableDragDropDelete", 2).args(qx::arg(kBool)));
constexpr auto kPrintCmdTable =
    qx::makeDispTable<X>(D::method<&X::print>(u"print", 1).args(qx::arg(kBool)), D::method<&X::preview>(u"preview", 2),
                         D::method<&X::pageSetup>(u"pageSetup", 3));
constexpr auto kSaveTable =
    qx::makeDispTable<X>(D::method<&X::saveToBMP>(u"saveToBMP", 1), D::method<&X::saveToExcel>(u"saveToExcel", 2));
constexpr auto kLinesTable = qx::makeDispTable<X>(
    D::method<&X::showLevelLines>(u"showLevelLines", 1).args(qx::arg(kBool)),
    D::method<&X::showApproximationLine>(u"showApproximationLine", 2).args(qx::arg(kBool)),
    D::method<&X::showPrognosisLine>(u"showPrognosisLine", 3).args(qx::arg(kBool)));
constexpr auto kLabelsTable = qx::makeDispTable<X>(
    D::method<&X::addHandLabel>(u"addHandLabel", 1), D::method<&X::delHandLabel>(u"delHandLabel", 2),
    D::method<&X::delAllLabels>(u"delAllLabels", 3), D::method<&X::showExtremums>(u"showExtremums", 4),
    D::method<&X::setLabelDirection>(u"setLabelDirection", 5).args(qx::arg(kBool)),
    D::method<&X::showLabelValue>(u"showLabelValue", 6).args(qx::arg(kBool)),
    D::method<&X::showLabelArg>(u"showLabelArg", 7).args(qx::arg(kBool)));
constexpr auto kGraphTable = qx::makeDispTable<X>(
    D::method<&X::setFixedCursor>(u"setFixedCursor", 1).args(qx::arg(kBool)),
    D::method<&X::setActiveTrend>(u"setActiveTrend", 2), D::method<&X::nextPoint>(u"nextPoint", 3),
    D::method<&X::priorPoint>(u"priorPoint", 4), D::method<&X::toHome>(u"toHome", 5),
    D::method<&X::toEnd>(u"toEnd", 6));
constexpr auto kScaleTable = qx::makeDispTable<X>(
    D::method<&X::setAutoScale>(u"setAutoScale", 1), D::method<&X::setScaleX>(u"setScaleX", 2),
    D::method<&X::setScaleY>(u"setScaleY", 3), D::method<&X::setRanges>(u"setRanges", 4));
}  // namespace

// Finds the dispatch table of an interface. Of the interfaces instantiated at the end, ICurveViewX
// alone matches no test and gets the main table of the class. A new dual interface needs a line
// here, otherwise its callers would be answered from the main table.
qx::DispTableView TCurveViewXImpl::DualTable(const IID& iid) {
  if (iid == IID_ITrendsFamily) return kFamilyTable;
  if (iid == IID_ITrendsFamilyProp) return kFamilyPropTable;
  if (iid == IID_IViewProp) return kViewPropTable;
  if (iid == IID_IUserProp) return kUserPropTable;
  if (iid == IID_IDataScreenProp) return kScreenTable;
  if (iid == IID_IDataPrintProp) return kPrintTable;
  if (iid == IID_IToolBarProp) return kToolBarTable;
  if (iid == IID_IArgZoneProp) return kArgZoneTable;
  if (iid == IID_ITrendsListProp) return kListTable;
  if (iid == IID_IDragDropProp) return kDragDropTable;
  if (iid == IID_ITndPrint) return kPrintCmdTable;
  if (iid == IID_ITndSave) return kSaveTable;
  if (iid == IID_ITndLines) return kLinesTable;
  if (iid == IID_ITndLabels) return kLabelsTable;
  if (iid == IID_ITndGraph) return kGraphTable;
  if (iid == IID_ITndScale) return kScaleTable;
  const qx::DispTable<TCurveViewXImpl> t = dispTable();
  return t;
}

// The interface is fixed at compile time by the template argument, so one object can answer
// differently for each interface pointer. Id 1, for instance, is addTrend through ITrendsFamily
// and print through ITndPrint.
template <class I>
HRESULT TDual<I>::GetTypeInfoCount(UINT* pctinfo) {
  if (!pctinfo) return E_POINTER;
  *pctinfo = qx::dispTypeInfoCount(TCurveViewXImpl::DualTable(QX_UUIDOF(I)));
  return S_OK;
}

template <class I>
HRESULT TDual<I>::GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) {
  return qx::dispGetTypeInfo(TCurveViewXImpl::DualTable(QX_UUIDOF(I)), iTInfo, ppTInfo);
}

template <class I>
HRESULT TDual<I>::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) {
  // IDispatch reserves this parameter and requires IID_NULL. The language is not used, so names
  // are the same for all locales.
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  return qx::dispGetIDsOfNames(TCurveViewXImpl::DualTable(QX_UUIDOF(I)), rgszNames, cNames, rgDispId);
}

template <class I>
HRESULT TDual<I>::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                         VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  // The tables hold members of TCurveViewXImpl, so the call needs the complete object. The cast is
  // valid because the class derives from TDual of each interface instantiated below; a TDual used
  // in any other class would break it.
  auto* self = static_cast<TCurveViewXImpl*>(this);
  return qx::dispInvoke(TCurveViewXImpl::DualTable(QX_UUIDOF(I)), self, dispIdMember, wFlags, pDispParams,
                        pVarResult, pExcepInfo, puArgErr);
}

// The bodies of the templates are in this source and not in a header, so other units can link only
// to the interfaces named here. A new dual interface needs its own line as well as its table.
template class TDual<ICurveViewX>;
template class TDual<ITrendsFamily>;
template class TDual<ITrendsFamilyProp>;
template class TDual<IViewProp>;
template class TDual<IUserProp>;
template class TDual<IDataScreenProp>;
template class TDual<IDataPrintProp>;
template class TDual<IToolBarProp>;
template class TDual<IArgZoneProp>;
template class TDual<ITrendsListProp>;
template class TDual<IDragDropProp>;
template class TDual<ITndPrint>;
template class TDual<ITndSave>;
template class TDual<ITndLines>;
template class TDual<ITndLabels>;
template class TDual<ITndGraph>;
template class TDual<ITndScale>;

}  // namespace curveview
