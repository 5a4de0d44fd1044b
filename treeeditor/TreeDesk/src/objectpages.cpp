/*
 * Keeps a tab page per object class for the object in m_objidShown and drives the viewers behind
 * the tabs. SetList fixes the class order; ShowObjectProp then rebuilds the page records, carrying
 * over viewers whose class is still wanted, and ActivatePage picks a tab. A viewer is created and
 * bound only in ActivateRecord, so a page nobody opens costs no more than its tab. Current-object
 * changes that arrive during a rebuild are parked under m_lock, newest only, and handed on by a
 * later call with null data. Commands go to the active viewer, frame events to the active one or
 * to all bound ones.
 */
#include "objectpages.h"

#include <QEvent>
#include <QFont>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include <cstring>
#include <utility>

#include "objectpages_form.h"
#include "qx/com.h"
#include "qx/comcat.h"
#include "qx/comptr.h"
#include "qx/ui/text.h"
#include "qxbasecf/qxbasecf.h"
#include "qxdatcls/qxdatcls.h"
#include "qxfw/registry.h"

namespace treedesk {

namespace {

// The all-ones GUID stands for "no class"; m_clsidRequested holds it whenever no page has been
// asked for.
GUID noClass() {
  GUID g;
  std::memset(&g, 0xFF, sizeof g);
  return g;
}

// The caller owns the copy and frees it with CoTaskMemFree. Null means either a zero count or no
// memory.
DWORD* copyValues(const DWORD* values, DWORD count) {
  if (!count) return nullptr;
  auto* p = static_cast<DWORD*>(CoTaskMemAlloc(sizeof(DWORD) * count));
  if (p) std::memcpy(p, values, sizeof(DWORD) * count);
  return p;
}

// The first OBJID of an IDragOBJID payload; INVALID_OBJID when it holds no item.
OBJID firstObjid(IDragOBJID* ids) {
  const OBJID* p = ids && ids->GetCount() > 0 ? ids->GetObjid(0) : nullptr;
  return p ? *p : INVALID_OBJID;
}

// Whether the class is in the category; false without a categories manager.
bool inCategory(ICatInformation* cats, const GUID& clsid, const CATID& catid) {
  if (!cats) return false;
  CATID one = catid;
  // Minus one as the required count makes the manager ignore required categories. "Not in the
  // category" comes back as S_FALSE, a success code, so the test must be against S_OK.
  return cats->IsClassOfCategories(clsid, 1, &one, static_cast<ULONG>(-1), nullptr) == S_OK;
}

}  // namespace

// ---- TBaseObjectPages ----

TBaseObjectPages::~TBaseObjectPages() {
  CoTaskMemFree(m_Classes.aGuids);
  CoTaskMemFree(m_Groups.aValues);
  CoTaskMemFree(m_Priorities.aValues);
}

// Works out a permutation first and applies it to classes, groups and priorities alike, so that
// one index means the same class in all three arrays. Priorities 0, 5, 2, 5 give the order 2, 1,
// 3, 0: the 2 first, the two 5s as they came, the zero last.
HRESULT TBaseObjectPages::SetList(const GUID_BUFFER_tag* pClasses, const DWORD_BUFFER_tag* pGroups,
                                  const DWORD_BUFFER_tag* pPriorities) {
  const DWORD n = pClasses ? pClasses->nCount : 0;
  std::vector<DWORD> order;
  order.reserve(n);
  // Sorting needs a priority for each class; a shorter list counts as none and the given order
  // stays.
  const bool sorted = pPriorities && pPriorities->aValues && pPriorities->nCount >= n;
  if (sorted) {
    // Selection: the smallest non-zero priority first (the earliest on ties); zero last.
    std::vector<bool> taken(n, false);
    for (DWORD k = 0; k < n; ++k) {
      DWORD best = n;
      for (DWORD i = 0; i < n; ++i) {
        if (taken[i]) continue;
        const DWORD p = pPriorities->aValues[i];
        // The first free index becomes the candidate whatever its priority, which is how zero
        // entries get taken once nothing else is left. The value n means no candidate yet.
        if (best == n) {
          best = i;
          continue;
        }
        const DWORD b = pPriorities->aValues[best];
        // A non-zero priority displaces a zero one, and the strict comparison keeps the earlier
        // class on ties.
        if (p != 0 && (b == 0 || p < b)) best = i;
      }
      taken[best] = true;
      order.push_back(best);
    }
  } else {
    for (DWORD i = 0; i < n; ++i) order.push_back(i);
  }
  GUID* classes = n ? static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * n)) : nullptr;
  // The old array is still in place here, so running out of memory leaves the previous list
  // usable.
  if (n && !classes) return E_OUTOFMEMORY;
  for (DWORD k = 0; k < n; ++k) classes[k] = pClasses->aGuids[order[k]];
  CoTaskMemFree(m_Classes.aGuids);
  m_Classes = {n, classes};
  if (sorted) {
    std::vector<DWORD> g(n, 0), p(n, 0);
    for (DWORD k = 0; k < n; ++k) {
      const DWORD i = order[k];
      // Groups are optional: a missing or short group list gives the class group 0.
      g[k] = pGroups && pGroups->aValues && i < pGroups->nCount ? pGroups->aValues[i] : 0;
      p[k] = pPriorities->aValues[i];
    }
    CoTaskMemFree(m_Groups.aValues);
    CoTaskMemFree(m_Priorities.aValues);
    m_Groups = {n, copyValues(g.data(), n)};
    m_Priorities = {n, copyValues(p.data(), n)};
  }
  return n ? S_OK : S_FALSE;
}

// The result is a flag, not an HRESULT: 0 for a created viewer, 1 for a failure or a null ppv.
// SUCCEEDED would accept both values.
LONG TBaseObjectPages::CreateViewer(const GUID& clsid, const GUID& iid, void** ppv) {
  if (!ppv) return 1;
  return SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                    iid, ppv))
             ? 0
             : 1;
}

// Gives -1 for an unlisted class. ActivateRecord passes the result straight on to groupAt and
// priorityAt, so both have to accept -1.
int TBaseObjectPages::indexOf(const GUID& clsid) const {
  for (DWORD i = 0; i < m_Classes.nCount; ++i)
    if (m_Classes.aGuids[i] == clsid) return static_cast<int>(i);
  return -1;
}

// ---- TObjectViewPagesForm ----

TObjectViewPagesForm::TObjectViewPagesForm(TZELTObjectViewPages* pages, QWidget* parent)
    : TObjectPagesForm(parent), pPages(pages) {
  setObjectName(QStringLiteral("ObjectViewPagesForm"));
  btnApply->setGeometry(15, 422, 96, 24);
  btnApply->hide();
  btnCancel->setGeometry(117, 422, 96, 24);
  btnCancel->hide();
  // Keyboard focus lands on the tab bar, not on the form, so its focus events have to be watched
  // there.
  PageControl->tabBar()->installEventFilter(this);
  // The result is not checked: on failure the holder stays null, which is why its users test it
  // first.
  CoCreateInstance(CLSID_DragOBJID, nullptr, CLSCTX_INPROC_SERVER, IID_IDragOBJIDInit,
                   reinterpret_cast<void**>(&pActiveHolder));
}

TObjectViewPagesForm::~TObjectViewPagesForm() {
  if (pActiveHolder) pActiveHolder->Release();
}

bool TObjectViewPagesForm::PageControlChanging(QWidget* leaving) { return pPages->PageControlChanging(leaving); }

void TObjectViewPagesForm::PageControlChange() { pPages->PageControlChange(); }

// Focus changes are only observed here; the event still goes on to the base class filter, so the
// tab bar's own handling is not cut off.
bool TObjectViewPagesForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == PageControl->tabBar()) {
    if (event->type() == QEvent::FocusIn)
      pPages->PageControlEnter();
    else if (event->type() == QEvent::FocusOut)
      pPages->PageControlExit();
  }
  return TObjectPagesForm::eventFilter(watched, event);
}

// ---- TZELTObjectViewPages ----

TZELTObjectViewPages::TZELTObjectViewPages(IUnknown* pUnkOuter) : TUnknownT(pUnkOuter), m_clsidRequested(noClass()) {
  m_Pages.reserve(2);
}

TZELTObjectViewPages::~TZELTObjectViewPages() {
  // Clear detaches the tabs from the form, so it has to come before the form is deleted.
  Clear();
  delete pForm.data();
  if (pPendingData) pPendingData->Release();
  if (pShownObject) pShownObject->Release();
}

HRESULT TZELTObjectViewPages::CreateInstance(IUnknown* pUnkOuter, TUnknown** ppObj) {
  // Cleared before the aggregation test, so a refused call leaves no stale pointer with the
  // caller.
  if (ppObj) *ppObj = nullptr;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  return CreateFrameworkObject<TZELTObjectViewPages>(pUnkOuter, ppObj);
}

HRESULT TZELTObjectViewPages::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Each interface is a separate base with its own address, so the cast to the requested one is
  // needed before the pointer is returned as void.
  if (riid == IID_IEditObjectFrame) return ReturnInterface(static_cast<IEditObjectFrame*>(this), ppv);
  if (riid == IID_IObjectPages) return ReturnInterface(static_cast<IObjectPages*>(this), ppv);
  if (riid == IID_IUserEventHandler) return ReturnInterface(static_cast<IUserEventHandler*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

// The pointers are nulled after their release because the destructor tests and releases the same
// members again.
void TZELTObjectViewPages::FinalRelease() {
  Clear();
  if (pShownObject) pShownObject->Release();
  pShownObject = nullptr;
  if (pPendingData) pPendingData->Release();
  pPendingData = nullptr;
  TUnknownT::FinalRelease();
}

void TZELTObjectViewPages::DestroyControl() {
  if (pForm) pForm->ImageList = nullptr;
  delete pForm.data();
  pForm = nullptr;
}

TObjectViewPagesForm* TZELTObjectViewPages::form() const { return pForm.data(); }

// The record hangs on the tab widget itself, so the answer does not depend on tab order matching
// m_Pages. Callers must expect null, for instance before the form exists.
tagEditPageData* TZELTObjectViewPages::ActiveRecord() const {
  if (!pForm) return nullptr;
  return TObjectViewPagesForm::tagOf(pForm->PageControl->currentWidget());
}

HRESULT TZELTObjectViewPages::Command(DWORD dwCode) {
  TUnknownT::Command(dwCode);
  switch (dwCode) {
    case F_EO_CANCEL:
    case F_EO_APPLY:
    case F_EO_ACTIVEOBJECTUPDATE: {
      tagEditPageData* r = ActiveRecord();
      // A page without a viewer has nothing to apply or cancel, so that counts as success.
      return r && r->pEditObject ? r->pEditObject->Command(dwCode) : S_OK;
    }
    case F_EO_UPDATE: {
      // Pending edits are applied before the target is read again and the pages are rebuilt; a
      // failed apply stops the rebuild. The caller gets the result of the apply, not of the
      // rebuild.
      HRESULT hr = Command(F_EO_APPLY);
      if (hr >= 0 && GetTargetObjid(&m_objidShown) >= 0) ShowObjectProp();
      return hr;
    }
    default:
      return S_OK;
  }
}

// The form is built on the first call and the same one is returned afterwards, until
// DestroyControl deletes it.
HRESULT TZELTObjectViewPages::GetControl(QWidget** ppControl, DWORD) {
  if (!ppControl) return E_POINTER;
  if (!pForm) {
    auto* form = new TObjectViewPagesForm(this);
    pForm = form;
    if (m_bLayoutMode) {
      form->PageControl->hide();
      form->setBorderStyle(qx::fwui::bsSingle);
    } else {
      form->setBorderStyle(qx::fwui::bsNone);
    }
    // The tabs show the class information's 16-pixel images.
    form->ImageList = m_pClassesInfo ? m_pClassesInfo->GetImageList(16) : nullptr;
    ApplyScale();
  }
  *ppControl = pForm.data();
  return S_OK;
}

void TZELTObjectViewPages::ApplyScale() {
  if (!pForm) return;
  tagUIScale scale{0, 8, 8};
  int size = 8;
  // Eight points is the size at 100 percent: 150 percent gives 150 * 8 / 100 = 12. A tiny value
  // such as 10 percent rounds down to 0, and the check below then falls back to 8.
  if (ReadUIScale(scale) == S_OK && scale.nPercent > 0) size = scale.nPercent * 8 / 100;
  QFont f = pForm->PageControl->font();
  f.setPointSize(size > 0 ? size : 8);
  pForm->PageControl->setFont(f);
}

HRESULT TZELTObjectViewPages::SetFrame(IEditObjectFrame* pFrame, BOOL bLayoutMode) {
  if (!pFrame) {
    // Losing the frame closes the viewers first, before the base class handles the change, so that
    // their last QueryObject calls can still be forwarded to m_pFrame.
    Clear();
    if (pShownObject) pShownObject->Release();
    pShownObject = nullptr;
  }
  return TUnknownT::SetFrame(pFrame, bLayoutMode);
}

void TZELTObjectViewPages::NotifyFrameEvent(DWORD dwType, IUnknown* pData) {
  if (m_pFrameEventHandler) m_pFrameEventHandler->EvDataChanged(nullptr, dwType, pData);
}

// A payload must offer IDragOBJID or the call fails; one without items sets m_objidShown to
// INVALID_OBJID. An update event is handled here directly, other codes are posted under the
// panel's control name.
HRESULT TZELTObjectViewPages::OnFrameEvent(IUnknown* pData, DWORD dwCode) {
  m_pFrameData = pData;
  if (pData) {
    qx::ComPtr<IDragOBJID> ids;
    HRESULT hr = pData->QueryInterface(IID_IDragOBJID, ids.put_void());
    if (FAILED(hr)) return hr;
    m_objidShown = firstObjid(ids.get());
  }
  if (!m_pPanelData) return pData ? S_OK : E_FAIL;
  if (dwCode == qx::kEoEventUpdate) return EvDataChanged(static_cast<IEventHandler*>(this), dwCode, pData);
  return PostEvent(m_pPanelData->GetName(F_PCD_S_CONTROLNAME), pData, dwCode);
}

HRESULT TZELTObjectViewPages::EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) {
  if (dwType == qx::kEoEventCurrentObject) {
    // Null data asks for the parked change, as ShowObjectProp does when it finishes. With nothing
    // parked the call does nothing.
    if (!pData) {
      IUnknown* pending = nullptr;
      {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_bPending) {
          m_bPending = false;
          m_bAccepted = true;
          // The reference moves into the local variable under the lock, and the base class is
          // called after unlocking: a call back into this method would otherwise lock m_lock twice
          // on one thread.
          pending = std::exchange(pPendingData, nullptr);
        }
      }
      if (pending) {
        TUnknownT::EvDataChanged(pSender, dwType, pending);
        pending->Release();
      }
      return S_OK;
    }
    {
      std::lock_guard<std::mutex> g(m_lock);
      if (m_bBusy) {
        // A rebuild is running, so the change is kept for later and reported as S_OK. Only the
        // newest is kept; AddRef comes before the release of the old one because both may be the
        // same object.
        m_bPending = true;
        pData->AddRef();
        if (pPendingData) pPendingData->Release();
        pPendingData = pData;
        return S_OK;
      }
      m_bAccepted = true;
    }
  }
  TUnknownT::EvDataChanged(pSender, dwType, pData);
  // The flag bits say where the event goes and the rest says what it is, so they are split before
  // comparing.
  const DWORD type = dwType & ~F_FRAME_FLAGS;
  if (type == 2) {
    if (pForm) pForm->SetButtons(false);
  } else if (type == 3) {
    // Pages that are not showing get marked too; ActivateRecord sends their F_EO_UPDATE when they
    // are next opened.
    for (tagEditPageData* r : m_Pages) r->bNeedUpdate = TRUE;
    if (pForm) pForm->SetButtons(true);
  }
  if (!(dwType & F_FRAME_TO_PANE)) return S_OK;
  const bool all = dwType & F_FRAME_ALL_PAGES;
  tagEditPageData* active = ActiveRecord();
  if (type == 1) {
    // Type 1 rebinds viewers to the payload's first object without rebuilding the tabs. A payload
    // without IDragOBJID or a missing container leaves them as they are, still with S_OK.
    qx::ComPtr<IDragOBJID> ids;
    if (!pData || FAILED(pData->QueryInterface(IID_IDragOBJID, ids.put_void())) || !ids) return S_OK;
    const OBJID id = firstObjid(ids.get());
    if (!m_pContainer) return S_OK;
    for (tagEditPageData* r : m_Pages) {
      if (!r->pEditObject || !r->bBound) continue;
      if (all || r == active) r->pEditObject->BindToObject(m_pContainer, &id, 0);
    }
  } else if (type == 16) {
    // Type 16 only notes the wanted class; the page is switched by a later ShowObjectProp, which
    // uses the note once and clears it.
    qx::ComPtr<IDragOBJID> ids;
    if (pData && SUCCEEDED(pData->QueryInterface(IID_IDragOBJID, ids.put_void())) && ids && ids->GetCount() > 0 &&
        ids->GetClass(0))
      m_clsidRequested = *ids->GetClass(0);
  } else {
    // An event meant for the active page fails if there are tabs but no viewer to take it. With no
    // tabs at all it passes as S_OK.
    if (!all && pForm && pForm->PageControl->count() > 0 && (!active || !active->pEditObject)) return E_FAIL;
    for (tagEditPageData* r : m_Pages) {
      if (!r->pEditObject || !r->bBound || (!all && r != active)) continue;
      qx::ComPtr<IEventHandler> h;
      if (SUCCEEDED(r->pEditObject->QueryInterface(IID_IEventHandler, h.put_void())) && h)
        h->EvDataChanged(pSender, dwType, pData);
    }
  }
  return S_OK;
}

// Ends the binding but keeps the viewer, so a rebuild can bind it to another object. F_EO_OK goes
// only to a viewer that is showing. Clearing bBound makes a second call harmless.
void TZELTObjectViewPages::CloseViewer(tagEditPageData* r) {
  if (!r->pEditObject || !r->bBound) return;
  if (r->bShown) r->pEditObject->Command(F_EO_OK);
  r->pEditObject->Command(F_EO_CLOSE);
  r->pEditObject->UnbindFromObject();
  r->bBound = FALSE;
  r->bShown = FALSE;
}

// Must run while the record still holds its viewer, because the form is given that pointer to part
// the viewer from the tab.
void TZELTObjectViewPages::DetachTab(const GUID& clsid) {
  if (!pForm) return;
  QTabWidget* tabs = pForm->PageControl;
  for (int i = 0; i < tabs->count(); ++i) {
    QWidget* tab = tabs->widget(i);
    tagEditPageData* r = TObjectViewPagesForm::tagOf(tab);
    if (!r || r->clsid != clsid) continue;
    pForm->DetachTab(tab, r->pEditObject);
    r->pTab = nullptr;
    return;
  }
}

void TZELTObjectViewPages::Clear() {
  for (tagEditPageData* r : m_Pages) {
    CloseViewer(r);
    if (pForm) DetachTab(r->clsid);
    if (r->pEditObject) {
      // The viewer may outlive this release if others hold it, so it must first forget its pointer
      // to this frame.
      r->pEditObject->SetFrame(nullptr, FALSE);
      r->pEditObject->Release();
      r->pEditObject = nullptr;
    }
  }
  if (pForm) pForm->DeleteFreeTabs();
  // The records go last, since tabs refer to them through their tags.
  for (tagEditPageData* r : m_Pages) delete r;
  m_Pages.clear();
}

// Rebuilds the pages for m_objidShown and then activates one. From here until m_bBusy is cleared,
// EvDataChanged parks new objects instead of passing them on.
HRESULT TZELTObjectViewPages::ShowObjectProp() {
  if (!pForm) return E_FAIL;
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_bBusy = true;
  }
  HRESULT result = S_OK;
  GUID previous = noClass();
  bool hadActive = false;
  if (tagEditPageData* a = ActiveRecord()) {
    previous = a->clsid;
    hadActive = true;
  }
  bool lost = false;

  // As a lambda, the rebuild can return early or throw and still reach the code below that clears
  // m_bBusy; otherwise all later object changes would stay parked.
  auto rebuild = [&]() -> HRESULT {
    if (pShownObject) pShownObject->Release();
    pShownObject = nullptr;
    HRESULT hr = m_pContainer ? m_pContainer->OpenObject(&m_objidShown, nullptr, IID_IUnknownContainerObject,
                                                         reinterpret_cast<void**>(&pShownObject), 0)
                              : E_FAIL;
    if (FAILED(hr)) pShownObject = nullptr;
    OBJID root = INVALID_OBJID;
    if (m_pContainer) m_pContainer->GetRootObject(&root);
    // The root object gets its pages even when it cannot be opened; for other objects a failed
    // open clears the pages and ends the rebuild.
    if (FAILED(hr) && !(m_objidShown == root)) {
      Clear();
      return hr;
    }
    // Tab changes made during the rebuild must not look like the user's: PageControlChange ignores
    // them while this is set.
    pForm->m_bUpdating = true;
    // Without the categories manager every class is a page, neither "no page" nor per object.
    qx::ComPtr<ICatInformation> cats;
    if (FAILED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatInformation,
                                cats.put_void())))
      cats = nullptr;
    std::vector<tagEditPageData*> fresh;
    fresh.reserve(m_Classes.nCount);
    for (DWORD i = 0; i < m_Classes.nCount; ++i) {
      const GUID& c = m_Classes.aGuids[i];
      if (inCategory(cats.get(), c, CATID_NoPage)) continue;
      // The record points at m_objidShown rather than holding a copy, so a viewer is bound to
      // whatever object is current at activation.
      fresh.push_back(new tagEditPageData{{c, nullptr, FALSE}, FALSE, &m_objidShown, 0, TRUE, FALSE,
                                          inCategory(cats.get(), c, CATID_PagePerObject) ? TRUE : FALSE, nullptr});
    }
    // Sorts out the old records. Going from classes A, B to B, C, the viewer and tab of B move to
    // the new record, A loses both, and C gets a tab in the next loop; if A was active, lost is
    // set.
    for (tagEditPageData* o : m_Pages) {
      CloseViewer(o);
      tagEditPageData* match = nullptr;
      for (tagEditPageData* n : fresh)
        if (n->clsid == o->clsid) {
          match = n;
          break;
        }
      bool activePerObject = false;
      // A per-object class never reuses its viewer. Its new page still takes the old one's place,
      // so an active page of this kind does not count as lost.
      if (match && match->bPerObject) {
        match = nullptr;
        activePerObject = o->clsid == previous;
      }
      if (match && o->pEditObject && o->hrCreate >= 0) {
        // The reference moves to the new record; the old one is left null so that it is not
        // released twice.
        match->pEditObject = std::exchange(o->pEditObject, nullptr);
        match->hrCreate = o->hrCreate;
        for (int t = 0; t < pForm->PageControl->count(); ++t) {
          QWidget* tab = pForm->PageControl->widget(t);
          tagEditPageData* tr = TObjectViewPagesForm::tagOf(tab);
          if (tr && tr->clsid == o->clsid) {
            // The tab has to point at the new record, because the old one is deleted further down.
            TObjectViewPagesForm::setTag(tab, match);
            match->pTab = tab;
            o->pTab = nullptr;
            break;
          }
        }
        continue;
      }
      if (o->clsid == previous && !activePerObject) lost = true;
      DetachTab(o->clsid);
      if (o->pEditObject && o->hrCreate >= 0) {
        o->pEditObject->SetFrame(nullptr, FALSE);
        o->pEditObject->Release();
        o->pEditObject = nullptr;
      } else if (match) {
        // A failed creation is carried over: the next loop gives such a class no tab, so it is not
        // tried again for each object.
        match->hrCreate = o->hrCreate;
      }
    }
    for (tagEditPageData* n : fresh) {
      // Records that took over a viewer also took over its tab, so only the rest need one.
      if (n->pEditObject || n->hrCreate < 0) continue;
      const QString caption =
          m_pClassesInfo ? qx::toQString(m_pClassesInfo->GetClassDisplayName(n->clsid)) : QString();
      if (!pForm->ImageList && m_pClassesInfo) pForm->ImageList = m_pClassesInfo->GetImageList(16);
      n->pTab = pForm->TakeTab(n, caption, m_pClassesInfo ? m_pClassesInfo->GetClassImageIndex(n->clsid, 16) : -1);
    }
    pForm->update();
    pForm->DeleteFreeTabs();
    for (tagEditPageData* o : m_Pages) delete o;
    m_Pages = std::move(fresh);
    std::vector<QWidget*> order;
    for (tagEditPageData* n : m_Pages)
      if (n->pTab) order.push_back(n->pTab);
    // Tabs carried over keep their old places, so the class list's order has to be restored.
    pForm->OrderTabs(order);
    cats = nullptr;
    pForm->m_bUpdating = false;
    bool pending = false;
    {
      std::lock_guard<std::mutex> g(m_lock);
      pending = m_bPending;
    }
    // When a newer object is already waiting, activating a page for this one would be wasted work.
    if (!pending) {
      if (!(m_clsidRequested == noClass())) {
        previous = m_clsidRequested;
        m_clsidRequested = noClass();
        // No class is expected to carry this group, so the restoring branch of ActivatePage finds
        // no candidate by priority and keeps the requested class.
        pForm->m_nGroup = static_cast<DWORD>(-1);
      }
      ActivatePage(lost, hadActive ? &previous : nullptr);
    }
    return S_OK;
  };
  try {
    result = rebuild();
  } catch (...) {
    if (pForm) pForm->m_bUpdating = false;
    result = E_UNEXPECTED;
  }
  bool accepted = false;
  {
    std::lock_guard<std::mutex> g(m_lock);
    accepted = std::exchange(m_bAccepted, false);
    m_bBusy = false;
  }
  // The handler locks m_lock itself and may start another rebuild, so it is called only after the
  // lock is released and m_bBusy cleared.
  if (accepted) EvDataChanged(static_cast<IEditObject*>(this), qx::kEoEventCurrentObject, nullptr);
  NotifyFrameEvent(17, nullptr);
  return result;
}

// Without restore, it goes to the tab of pClass, or with null to the first class of the remembered
// group. With restore, the old page is gone and the nearest one by group and priority is sought.
void TZELTObjectViewPages::ActivatePage(bool restore, const GUID* pClass) {
  if (!pForm) return;
  QTabWidget* tabs = pForm->PageControl;
  auto tabOf = [&](const GUID& c) -> int {
    for (int t = 0; t < tabs->count(); ++t) {
      tagEditPageData* r = TObjectViewPagesForm::tagOf(tabs->widget(t));
      if (r && r->clsid == c) return t;
    }
    return -1;
  };
  if (!restore) {
    if (pClass) {
      const int t = tabOf(*pClass);
      if (t < 0) return;
      pForm->setActiveTab(t);
    } else {
      if (tabs->count() == 0) return;
      pForm->setActiveTab(0);
      for (DWORD i = 0; i < m_Classes.nCount; ++i) {
        if (groupAt(static_cast<int>(i)) != pForm->m_nGroup) continue;
        const int t = tabOf(m_Classes.aGuids[i]);
        if (t >= 0) pForm->setActiveTab(t);
        break;
      }
    }
  } else {
    GUID target = pClass ? *pClass : noClass();
    if (tabs->count() > 0) {
      pForm->setActiveTab(0);
      int best = -1;
      for (DWORD i = 0; i < m_Classes.nCount; ++i) {
        if (groupAt(static_cast<int>(i)) != pForm->m_nGroup) continue;
        if (priorityAt(static_cast<int>(i)) == pForm->m_nPriority) {
          best = static_cast<int>(i);
          break;
        }
        // Without an exact match the lowest priority in the group wins: with 3 and 5 listed and 4
        // remembered, the class with 3 is taken.
        if (best < 0 || priorityAt(static_cast<int>(i)) < priorityAt(best)) best = static_cast<int>(i);
      }
      if (best >= 0 && best < tabs->count()) {
        target = m_Classes.aGuids[best];
        const int t = tabOf(target);
        if (t >= 0) pForm->setActiveTab(t);
      }
    }
    // There is no page to restore, so the remembered place is reset and 0x200E goes out without
    // the holder that ActivateRecord would send.
    if (!pClass || tabs->count() == 0) {
      pForm->m_nGroup = 0;
      pForm->m_nPriority = 0;
      NotifyFrameEvent(0x200E, nullptr);
      return;
    }
    const int t = tabOf(target);
    pForm->setActiveTab(t >= 0 ? t : 0);
  }
  ActivateRecord(ActiveRecord());
}

// Brings a page up in a fixed order: create, set frame, bind, update, show. Each record remembers
// what is done, so a repeated call skips creating and binding.
void TZELTObjectViewPages::ActivateRecord(tagEditPageData* r) {
  if (!r || !pForm) return;
  const int at = indexOf(r->clsid);
  // Remembered so that ActivatePage can find a comparable page when another object lacks this
  // class.
  pForm->m_nGroup = groupAt(at);
  pForm->m_nPriority = priorityAt(at);
  NotifyFrameEvent(18, nullptr);
  const QString caption = m_pClassesInfo ? qx::toQString(m_pClassesInfo->GetClassDisplayName(r->clsid)) : QString();
  if (!r->pEditObject && r->hrCreate >= 0) {
    // The result stays in the record; a failure keeps later activations from trying again.
    r->hrCreate = CoCreateInstance(r->clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                   IID_IEditObject, reinterpret_cast<void**>(&r->pEditObject));
    if (FAILED(r->hrCreate)) {
      r->pEditObject = nullptr;
    } else if (r->pEditObject) {
      r->pEditObject->SetFrame(static_cast<IEditObjectFrame*>(this), FALSE);
      qx::ComPtr<IPanelControlData> data;
      if (SUCCEEDED(r->pEditObject->GetPanelControlData(data.put())) && data)
        qx::fwui::PlacePageViewer(data.get(), caption);
    }
  }
  if (!r->bBound && r->pEditObject) {
    if (SUCCEEDED(r->pEditObject->BindToObject(m_pContainer, r->pObjid, 0))) {
      r->bBound = TRUE;
      r->bBoundOnce = TRUE;
      r->pEditObject->Command(F_EO_UPDATECONTROL);
    } else if (r->pTab) {
      // A viewer that refuses the object leaves an empty tab. As bBound stays false, the next
      // activation tries to bind again.
      for (QWidget* w : r->pTab->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) w->hide();
    }
  }
  if (!r->bBound) return;
  if (r->bNeedUpdate) {
    r->bNeedUpdate = FALSE;
    r->pEditObject->Command(F_EO_UPDATE);
  }
  r->pEditObject->Command(F_EO_SHOW);
  // The tab bar may already have the focus, in which case no new focus event will tell this
  // viewer.
  if (pForm && pForm->m_bFocused) r->pEditObject->Command(F_EO_ENTERCONTROL);
  r->bShown = TRUE;
  pForm->ShowModified(r->pEditObject);
  if (pForm && pForm->pActiveHolder) {
    pForm->pActiveHolder->Clear();
    // The holder carries the page's class with an invalid object id, so listeners learn which page
    // is active, not which object.
    pForm->pActiveHolder->SetInitInfo(&INVALID_OBJID, &r->clsid);
    NotifyFrameEvent(0x200E, pForm->pActiveHolder);
  }
}

// Returns false when the viewer refuses to apply, exit or hide, and then skips the remaining
// steps. The order matters: edits are applied before anything is hidden. A page without a bound
// viewer can always be left.
bool TZELTObjectViewPages::PageControlChanging(QWidget* leaving) {
  tagEditPageData* r = TObjectViewPagesForm::tagOf(leaving);
  if (!r || !r->bBound || !r->pEditObject) return true;
  if (r->pEditObject->Command(F_EO_APPLY) < 0) return false;
  if (r->pEditObject->Command(F_EO_EXITCONTROL) < 0) return false;
  if (r->pEditObject->Command(F_EO_HIDE) < 0) return false;
  r->bShown = FALSE;
  return true;
}

void TZELTObjectViewPages::PageControlChange() {
  if (!pForm) return;
  if (!pForm->m_bUpdating) {
    tagEditPageData* r = ActiveRecord();
    ActivatePage(false, r ? &r->clsid : nullptr);
    // Read again, because activation may have created and bound the viewer or ended on another
    // tab.
    r = ActiveRecord();
    if (r && r->pEditObject && r->bBound) r->pEditObject->Command(F_EO_SETFOCUS);
  }
}

void TZELTObjectViewPages::PageControlEnter() {
  if (!pForm) return;
  // Set even when no viewer is bound yet; ActivateRecord uses it to send the missed
  // F_EO_ENTERCONTROL.
  pForm->m_bFocused = true;
  tagEditPageData* r = ActiveRecord();
  if (r && r->pEditObject && r->bBound) r->pEditObject->Command(F_EO_ENTERCONTROL);
}

void TZELTObjectViewPages::PageControlExit() {
  if (!pForm) return;
  pForm->m_bFocused = false;
  tagEditPageData* r = ActiveRecord();
  if (r && r->pEditObject && r->bBound) r->pEditObject->Command(F_EO_EXITCONTROL);
}

// ---- IEditObjectFrame ----

HRESULT TZELTObjectViewPages::QueryObject(REFGUID service, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  for (tagEditPageData* r : m_Pages)
    if (r->pEditObject && r->clsid == service) return r->pEditObject->QueryInterface(riid, ppv);
  if (!m_pFrame) {
    *ppv = nullptr;
    return E_FAIL;
  }
  return m_pFrame->QueryObject(service, riid, ppv);
}

// Compares exact display names and finds only viewers already created; unlike QueryObject, it does
// not ask the outer frame.
HRESULT TZELTObjectViewPages::FindPanelObject(LPCWSTR pszName, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!m_pClassesInfo || !pszName) return E_FAIL;
  const std::u16string name(pszName);
  for (tagEditPageData* r : m_Pages) {
    LPCWSTR display = m_pClassesInfo->GetClassDisplayName(r->clsid);
    if (r->pEditObject && display && name == display) return r->pEditObject->QueryInterface(riid, ppv);
  }
  return E_FAIL;
}

HRESULT TZELTObjectViewPages::FindPanelControl(LPCWSTR pszName, QWidget** ppControl, DWORD) {
  if (!ppControl) return E_POINTER;
  *ppControl = nullptr;
  if (!pForm || !pszName) return E_FAIL;
  *ppControl = pForm->FindTab(qx::toQString(pszName));
  return *ppControl ? S_OK : E_FAIL;
}

// ---- IUserEventHandler ----

HRESULT TZELTObjectViewPages::OnEvent(IUnknown*, LONG type, LONG data) {
  // Only event 8, which applies the scale again, is handled. Non-zero data passes it on to the
  // bound viewers with data 0, the value that stops this handler from passing it further.
  if (type != 8) return S_FALSE;
  ApplyScale();
  if (data) {
    for (tagEditPageData* r : m_Pages) {
      if (!r->pEditObject || !r->bBound) continue;
      qx::ComPtr<IUserEventHandler> h;
      if (SUCCEEDED(r->pEditObject->QueryInterface(IID_IUserEventHandler, h.put_void())) && h)
        h->OnEvent(nullptr, 8, 0);
    }
  }
  return S_OK;
}

}  // namespace treedesk
