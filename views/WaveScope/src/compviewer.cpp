// The signal comparison page (see compviewer.h).
#include "compviewer.h"

#include <QTreeWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

#include "WaveScopeDO/WaveScopeDO.h"
#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/oleauto.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxfw/registry.h"
#include "qxfwui/viewerreport.h"
#include "qxfwui/waitcursor.h"
#include "signalviewer.h"
#include "svbase.h"

namespace wavescope {
namespace {

constexpr const char* kCompUnit = "SignalCompViewer_class";
// A macro, so that __LINE__ is the line of the caller. It can be returned directly because it
// yields an HRESULT.
#define COMP_FAIL(hr) ReportHResultError((hr), kCompUnit, __LINE__)

constexpr UINT IDS_DATE_TIME_COLUMN = 10022;
constexpr UINT IDS_SELECT_POINT = 12553;
constexpr int kCutRole = Qt::UserRole + 2;

// A missing item counts as not cut, so callers can pass the result of a lookup unchecked.
bool IsCut(const QTreeWidgetItem* item) { return item && item->data(0, kCutRole).toBool(); }

void SetCut(QTreeWidgetItem* item, bool cut) {
  item->setData(0, kCutRole, cut);
  // Grey marks a measurement that is already in the comparison. The default brush removes the
  // override and brings back the normal text colour.
  item->setForeground(0, cut ? QBrush(QColor(128, 128, 128)) : QBrush());
}

}  // namespace

// ---- the form ----

TSignalCompViewerForm::TSignalCompViewerForm(QWidget* owner, bool scale) : TBaseCompViewerForm(owner, scale) {
  setObjectName(QStringLiteral("SignalCompViewerForm"));
  lvPreviewList()->setHeaderLabels({ResString(IDS_DATE_TIME_COLUMN)});
  // Makes a control container that fills its panel without margins. The panel is its Qt parent and
  // deletes it.
  auto host = [](QWidget* panel, const char* name) {
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* c = new qx::fwui::TOleContainer(panel);
    c->setObjectName(QString::fromLatin1(name));
    layout->addWidget(c);
    return c;
  };
  olcPreview = host(pnlPreviewX(), "olcPreview");
  olcCompare = host(pnlCompareX(), "olcCompare");
}

// The callback comes first, while the control containers and the list still exist, because the
// viewer shuts its controls down through them. The list is cleared explicitly since its items
// carry interface pointers that Qt knows nothing about.
TSignalCompViewerForm::~TSignalCompViewerForm() {
  if (OnDestroy) OnDestroy();
  TSignalList::Clear(lvPreviewList());
}

// ---- the sink ----

TSVOCompareEventHandler::TSVOCompareEventHandler(TSignalCompViewer* owner)
    : TEventDispatcher(DIID__IZelt_SignalViewObjectEvents), owner_(owner) {}

HRESULT TSVOCompareEventHandler::HandleEvent(DISPID id, VARIANT* args, UINT count) {
  return owner_ ? owner_->OnCompareEvent(id, args, count) : S_FALSE;
}

// ---- the viewer ----

TSignalCompViewer::TSignalCompViewer(IUnknown* outer) : TBaseCompViewer(outer) {
  // Failing here by exception means that the add and remove handlers can use compared_ without
  // testing it.
  if (FAILED(CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltCommon_ObjectRefArray,
                              compared_.put_void())) ||
      !compared_)
    throw std::runtime_error("TSignalCompViewer: the compared list cannot be made");
  compared_->setObjectTypeIID(IID_IZeltDict_DataAttributes);
}

// Lowers the shared flag before anything is released. The form may outlive the viewer, and its
// destroy callback then sees the flag and leaves the viewer alone.
TSignalCompViewer::~TSignalCompViewer() {
  *alive_ = false;
  compared_.reset();
}

TBaseCompViewerForm* TSignalCompViewer::CreateViewerForm(QWidget* owner, IObjectContainer*) {
  form_ = new TSignalCompViewerForm(owner, true);
  // The callback holds its own copy of alive_, so the flag can be read even after the viewer is
  // gone. It is tested twice because shutting the controls down in OnFormDestroy may release the
  // last reference to the viewer.
  form_->OnDestroy = [this, alive = alive_] {
    if (*alive) OnFormDestroy();
    if (*alive) form_ = nullptr;
  };
  return form_;
}

bool TSignalCompViewer::InitViewerForm() {
  TWaitCursor wait;
  // Both controls must exist before the list is connected, since selecting an item shows its
  // signal in the preview.
  if (!InitPreviewControl() || !InitCompareControl()) return false;
  QTreeWidget* list = form_->lvPreviewList();
  // The current item and the selection can change separately, so both signals lead to the same
  // handler. With form_ as the context object, the connections end with the form.
  QObject::connect(list, &QTreeWidget::currentItemChanged, form_,
                   [this](QTreeWidgetItem* item, QTreeWidgetItem*) { OnPreviewSelectItem(item, item != nullptr); });
  QObject::connect(list, &QTreeWidget::itemSelectionChanged, form_, [this] {
    if (!form_) return;
    const auto items = form_->lvPreviewList()->selectedItems();
    if (!items.isEmpty()) OnPreviewSelectItem(items.first(), true);
  });
  QObject::connect(form_->sbtnAdd(), &QToolButton::clicked, form_, [this] { OnAddClick(); });
  QObject::connect(form_->sbtnRemove(), &QToolButton::clicked, form_, [this] { OnRemoveClick(); });
  return true;
}

bool TSignalCompViewer::InitControl(qx::fwui::TOleContainer* host, qx::ComPtr<IZelt_SignalViewObject>& control) {
  if (FAILED(host->CreateObject(CLSID_Zelt_SignalViewObject)) ||
      FAILED(host->QueryControl(IID_IZelt_SignalViewObject, control.put_void())) || !control)
    return false;
  return SUCCEEDED(host->DoVerb(OLEIVERB_INPLACEACTIVATE));
}

bool TSignalCompViewer::InitPreviewControl() {
  if (preview_) return true;
  if (!InitControl(form_->olcPreview, preview_)) return false;
  // All four calls are made while the list is built, before the first result is examined. The loop
  // then stops at the first result other than S_OK: an error is reported, while another success
  // code such as S_FALSE fails silently.
  for (HRESULT hr : {preview_->setLanguage(TResLoader().Language()), preview_->showViewPanels(4),
                     preview_->showPopupMenu(VARIANT_FALSE), preview_->allowActions(0)}) {
    if (hr == S_OK) continue;
    if (FAILED(hr)) COMP_FAIL(hr);
    return false;
  }
  return SetUnitsAndReferences(preview_.get(), m_pBoundContainer) == S_OK;
}

bool TSignalCompViewer::InitCompareControl() {
  if (compare_) return true;
  if (!InitControl(form_->olcCompare, compare_)) return false;
  for (HRESULT hr : {compare_->setLanguage(TResLoader().Language()), compare_->showViewPanels(7),
                     compare_->setSignalSortType(1, VARIANT_FALSE, VARIANT_FALSE)}) {
    if (hr == S_OK) continue;
    if (FAILED(hr)) COMP_FAIL(hr);
    return false;
  }
  // Stored settings are loaded after the fixed ones above, so what was saved comes last.
  LoadViewSettings(compare_.get());
  // The outcome is kept until the end, so that a failed load still lets the control get its units
  // and its event sink. Without a property storage, S_FALSE counts as success.
  const HRESULT user = m_pPropStorage ? LoadUserSettings(compare_.get(), m_pPropStorage.get()) : S_FALSE;
  if (SetUnitsAndReferences(compare_.get(), m_pBoundContainer) != S_OK) return false;
  // The sink is connected last, so events raised while the control is being set up do not reach
  // the viewer.
  sink_ = TSVOCompareEventHandler::make(this);
  if (!sink_) return false;
  const HRESULT hr = sink_->Connect(compare_.get());
  if (FAILED(hr)) {
    COMP_FAIL(hr);
    return false;
  }
  return SUCCEEDED(user);
}

bool TSignalCompViewer::OnFormShow() {
  if (!form_) return true;
  TWaitCursor wait;
  for (qx::fwui::TOleContainer* c : {form_->olcPreview, form_->olcCompare})
    if (c->IsRunning()) c->DoVerb(OLEIVERB_UIACTIVATE);
  return true;
}

// Takes the page down from the inside out: hide the controls, drop the data that refers to them,
// shut them down, and only then destroy their hosts. It leaves form_ set, and the form's destroy
// callback clears it afterwards.
bool TSignalCompViewer::OnFormDestroy() {
  if (!form_) return true;
  for (qx::fwui::TOleContainer* c : {form_->olcPreview, form_->olcCompare})
    if (c->HasObject()) c->DoVerb(OLEIVERB_HIDE);
  if (compared_) compared_->removeAll();
  // The index points into compared_, which has just been emptied.
  activeIndex_ = -1;
  previewPoint_.reset();
  source_.reset();
  if (preview_) preview_->shutDown();
  preview_.reset();
  if (sink_) {
    // The sink is disconnected while the control is still alive, and detached from the viewer so
    // that a late event finds no owner.
    if (compare_) sink_->Disconnect(compare_.get());
    sink_->Detach();
  }
  // The point belongs to the control's data, so it is released before the control shuts down. The
  // preview's point was treated the same way above.
  comparePoint_.reset();
  if (compare_) compare_->shutDown();
  compare_.reset();
  sink_.reset();
  form_->olcPreview->DestroyObject();
  form_->olcCompare->DestroyObject();
  return true;
}

// Saves the view settings and, where there is a property storage, the user's settings. The
// compared signals and the controls stay as they are.
void TSignalCompViewer::ReleaseComparedObject() {
  if (!compare_) return;
  SaveViewSettings(compare_.get());
  if (m_pPropStorage) SaveUserSettings(compare_.get(), m_pPropStorage.get());
}

// Switches the page to another measuring point. The preview and the list are rebuilt, but
// compared_ and the signals in the compare control stay, which is what lets signals of different
// points be compared.
HRESULT TSignalCompViewer::LoadComparedObject(IObjectContainer* container, const OBJID* objid, DWORD) {
  if (!container || !objid) return COMP_FAIL(E_INVALIDARG);
  TWaitCursor wait;
  previewPoint_.reset();
  // The compare control keeps its contents, but the next signal added belongs to the new point.
  // Clearing this makes ShowSignal look up or add the right point again.
  comparePoint_.reset();
  source_.reset();
  if (preview_) {
    qx::ComPtr<ISvo_Update> update;
    qx::ComPtr<ISvo_MachineArray> machines;
    ULONG n = 0;
    if (SUCCEEDED(preview_->beginUpdate(update.put())) && update &&
        SUCCEEDED(preview_->getData(machines.put())) && machines && SUCCEEDED(machines->get_Count(&n)) && n > 0)
      machines->DeleteAt(0);
    // Committed even when there was nothing to delete, so that the update that was begun is
    // closed.
    if (update) update->Commit();
  }
  qx::ComPtr<IObjectInterface> object;
  HRESULT hr = Present(container->OpenObject(objid, nullptr, IID_IObjectInterface, object.put_void(), 0), object);
  if (FAILED(hr)) return COMP_FAIL(hr);
  // An object that offers no signals is a normal selection, not an error. The page asks for a
  // point and answers S_FALSE.
  if (FAILED(object->GetObjectInterface(CLSID_QXPL_SgnView_PointInspSignalDAO, IID_IQXPL_SgnView_PointInspSignalDAO,
                                        source_.put_void())) ||
      !source_) {
    source_.reset();
    form_->ShowMessageText(ResString(IDS_SELECT_POINT));
    return S_FALSE;
  }
  QTreeWidget* list = form_->lvPreviewList();
  TSignalList::Clear(list);
  qx::Bstr icon;
  if (FAILED(hr = source_->GetSignalIcon(icon.put()))) return COMP_FAIL(hr);
  form_->ilDataIcon().clear();
  const std::u16string iconName = icon.get() ? std::u16string(icon.get()) : std::u16string();
  form_->ilDataIcon().push_back(ResIcon(iconName.c_str()));
  qx::ComPtr<IZeltCommon_ObjectRefArray> measurements;
  hr = Present(source_->GetMeasurements(IID_IZeltCommon_ObjectRefArray, measurements.put_void()), measurements);
  if (FAILED(hr)) return COMP_FAIL(hr);
  list->setUpdatesEnabled(false);
  for (ULONG i = 0; i < measurements->GetCount(); ++i) {
    qx::ComPtr<IZeltDict_DataAttributes> a;
    DATE when = 0;
    // A measurement that cannot be read is left out of the list, and the rest still load.
    if (FAILED(measurements->getAt(i, IID_IZeltDict_DataAttributes, a.put_void())) || !a ||
        FAILED(a->get_DataTime(&when)))
      continue;
    auto* item = new QTreeWidgetItem(QStringList{InspectionTimeText(when)});
    item->setIcon(0, form_->ilDataIcon().value(0));
    // Worked out before detach() below empties the pointer. It restores the grey mark when the
    // user returns to a point with signals already in the comparison.
    const bool cut = FindComparedSignal(a.get()) != -1;
    // The reference passes from the smart pointer to the list item.
    TSignalList::SetObject(item, a.detach());
    list->addTopLevelItem(item);
    SetCut(item, cut);
  }
  list->setUpdatesEnabled(true);
  if (list->topLevelItemCount() == 0) {
    form_->ShowMessageText(NoDataIntervalText(container));
    return S_FALSE;
  }
  form_->HideMessageText();
  // Making the first item current fires the handlers connected in InitViewerForm, so its signal
  // appears in the preview without a click.
  list->setCurrentItem(list->topLevelItem(0));
  list->topLevelItem(0)->setSelected(true);
  return S_OK;
}

void TSignalCompViewer::OnPreviewSelectItem(QTreeWidgetItem* item, bool selected) {
  // Also leaves when the form is suppressing selection, so changes made by the program do not load
  // signals.
  if (!selected || !item || !form_ || form_->SuppressSelection()) return;
  form_->sbtnAdd()->setEnabled(!IsCut(item));
  TWaitCursor wait;
  ShowSignal(TSignalList::ObjectOf(item), true);
}

void TSignalCompViewer::OnAddClick() {
  if (!form_) return;
  form_->update();
  TWaitCursor wait;
  const auto items = form_->lvPreviewList()->selectedItems();
  if (items.isEmpty()) return;
  QTreeWidgetItem* item = items.first();
  IZeltDict_DataAttributes* a = TSignalList::ObjectOf(item);
  // Entered in compared_ before the signal is shown, because an active signal event raised
  // meanwhile is resolved through this list.
  if (!a || FAILED(compared_->Add(a))) return;
  if (FAILED(ShowSignal(a, false))) {
    // Takes back the entry just appended: with three entries, that is index 2.
    compared_->removeAt(compared_->GetCount() - 1);
    return;
  }
  SetCut(item, true);
  form_->sbtnAdd()->setEnabled(false);
}

void TSignalCompViewer::OnRemoveClick() {
  if (!form_) return;
  form_->update();
  TWaitCursor wait;
  if (activeIndex_ < 0 || !compare_) return;
  qx::ComPtr<IZeltDict_DataAttributes> a;
  if (FAILED(compared_->getAt(static_cast<ULONG>(activeIndex_), IID_IZeltDict_DataAttributes, a.put_void())) || !a)
    return;
  qx::ComPtr<ISvo_SignalArray> sigs;
  ULONG index = 0;
  // The signal is located in the view before anything is removed, so when it cannot be found, the
  // list and the view both stay unchanged.
  if (FindSignalInView(compare_.get(), a.get(), sigs.put(), &index) != S_OK) return;
  if (FAILED(compared_->removeAt(static_cast<ULONG>(activeIndex_)))) return;
  // The index is stale now: after removing entry 1 of three, the former entry 2 is at 1. It stays
  // at -1 until the control reports an active signal again.
  activeIndex_ = -1;
  qx::ComPtr<ISvo_Update> update;
  if (FAILED(compare_->beginUpdate(update.put())) || !update) return;
  const HRESULT removed = sigs->DeleteAt(index);
  // The commit runs even if the deletion failed, which closes the update. Either failure leaves
  // the item's mark alone.
  if (FAILED(update->Commit()) || FAILED(removed)) return;
  QTreeWidget* list = form_->lvPreviewList();
  for (int i = list->topLevelItemCount(); i-- > 0;) {
    IZeltDict_DataAttributes* other = TSignalList::ObjectOf(list->topLevelItem(i));
    // Compared by attributes, since the list may have been reloaded and hold different objects for
    // the same measurement. If another point is on display, nothing matches and no mark changes.
    if (other && SameSignalAttributes(other, a.get()) == S_OK) {
      SetCut(list->topLevelItem(i), false);
      break;
    }
  }
  const auto items = list->selectedItems();
  form_->sbtnAdd()->setEnabled(!items.isEmpty() && !IsCut(items.first()));
}

// Returns the position in compared_ of the first entry with the same attributes, or -1 if there is
// none, including for a null argument. Entries that cannot be read are passed over.
LONG TSignalCompViewer::FindComparedSignal(IZeltDict_DataAttributes* attributes) const {
  if (!attributes || !compared_) return -1;
  for (ULONG i = 0; i < compared_->GetCount(); ++i) {
    qx::ComPtr<IZeltDict_DataAttributes> a;
    if (SUCCEEDED(compared_->getAt(i, IID_IZeltDict_DataAttributes, a.put_void())) && a &&
        SameSignalAttributes(a.get(), attributes) == S_OK)
      return static_cast<LONG>(i);
  }
  return -1;
}

// Fetches the signal for the event id from the loaded point and puts it into one of the two
// controls. The preview replaces whatever it showed, while the compare control adds to what is
// there. The first signal after a load also builds the machine, element and point it hangs from.
HRESULT TSignalCompViewer::ShowSignal(IUnknown* attributesUnknown, bool preview) {
  qx::ComPtr<IZeltDict_DataAttributes> attributes;
  if (!attributesUnknown ||
      FAILED(attributesUnknown->QueryInterface(IID_IZeltDict_DataAttributes, attributes.put_void())) || !attributes)
    return COMP_FAIL(E_INVALIDARG);
  if (!source_ || !preview_ || !compare_) return COMP_FAIL(E_PENDING);
  LONG eventId = 0;
  HRESULT hr = attributes->get_EventId(&eventId);
  if (FAILED(hr)) return COMP_FAIL(hr);
  qx::ComPtr<ISvo_Machine> machine;
  qx::ComPtr<IZeltDict_MachineElementProp> element;
  qx::ComPtr<IUnknown> signal;
  hr = source_->GetSignal(eventId, IID_ISvo_Machine, machine.put_void(), IID_IZeltDict_MachineElementProp,
                          element.put_void(), signal.put());
  if (FAILED(hr)) return COMP_FAIL(hr);
  if (!signal) return COMP_FAIL(E_UNEXPECTED);
  IZelt_SignalViewObject* control = preview ? preview_.get() : compare_.get();
  // A reference to the member, so the point found below is remembered for the next signal on the
  // same control.
  qx::ComPtr<ISvo_Point>& point = preview ? previewPoint_ : comparePoint_;
  qx::ComPtr<IZeltDict_Spectrum2> spectrum;
  qx::ComPtr<IZeltDict_Wave2> wave;
  signal->QueryInterface(IID_IZeltDict_Spectrum2, spectrum.put_void());
  // A signal is tried as a spectrum first and as a wave only if that fails. Past the next check
  // exactly one of the two pointers is set, which the later either-or choices rely on.
  if (!spectrum) signal->QueryInterface(IID_IZeltDict_Wave2, wave.put_void());
  if (!spectrum && !wave) return COMP_FAIL(E_NOINTERFACE);
  // Runs only until the point is known. LoadComparedObject clears it, so further signals of the
  // same point skip this part.
  if (!point) {
    qx::ComPtr<ISvo_Update> update;
    if (FAILED(hr = Present(control->beginUpdate(update.put()), update))) return COMP_FAIL(hr);
    qx::ComPtr<ISvo_Machine> m;
    qx::ComPtr<ISvo_Element> e;
    const HRESULT added = FindOrAddMachine(control, machine.get(), m.put());
    if (FAILED(added)) return added;
    if (FAILED(hr = FindOrAddElement(m.get(), element.get(), e.put()))) return hr;
    // Run speeds are filled in for the compare control only, and only when the machine call
    // answered exactly S_OK. Any other success code skips them.
    if (!preview && added == S_OK) {
      qx::ComPtr<IDispatch> speeds;
      qx::ComPtr<IZeltCommon_ObjectRefArray> list;
      if (spectrum)
        spectrum->get_RunSpeedsData(speeds.put());
      else
        wave->get_RunSpeedsData(speeds.put());
      if (speeds && SUCCEEDED(speeds->QueryInterface(IID_IZeltCommon_ObjectRefArray, list.put_void())) && list &&
          FAILED(hr = FillElementRunSpeeds(e.get(), list.get())))
        return hr;
    }
    qx::ComPtr<IDispatch> pointDispatch;
    qx::ComPtr<IZeltDict_PointProp> pointProps;
    hr = spectrum ? spectrum->get_Point(pointDispatch.put()) : wave->get_Point(pointDispatch.put());
    if (SUCCEEDED(hr))
      hr = Present(pointDispatch ? pointDispatch->QueryInterface(IID_IZeltDict_PointProp, pointProps.put_void())
                                 : E_POINTER,
                   pointProps);
    if (FAILED(hr)) return COMP_FAIL(hr);
    if (FAILED(hr = FindOrAddPoint(e.get(), pointProps.get(), point.put()))) return hr;
    if (FAILED(hr = update->Commit())) return COMP_FAIL(hr);
    if (preview) {
      // The preview follows the kind of its signal, 1 for a spectrum and 0 for a wave. The unit is
      // optional: if any call in the chain below fails, the view keeps its current unit.
      control->setViewSignalType(spectrum ? 1 : 0);
      qx::ComPtr<IDispatch> settings;
      qx::ComPtr<IZeltDict_SignalProp> sp;
      qx::ComPtr<IEN_UNIT_TYPES> unit;
      ULONG code = 0;
      if (SUCCEEDED(spectrum ? spectrum->get_SpectrumProperties(settings.put())
                             : wave->get_WaveProperties(settings.put())) &&
          settings && SUCCEEDED(settings->QueryInterface(IID_IZeltDict_SignalProp, sp.put_void())) && sp &&
          SUCCEEDED(sp->get_UnitType(unit.put())) && unit && SUCCEEDED(unit->OLE_GetValue(&code)))
        control->setViewUnitType(static_cast<LONG>(code));
    }
  }
  // A separate update from the one above. For the preview, removing the old signals and adding the
  // new one fall into the same update.
  qx::ComPtr<ISvo_Update> update;
  if (FAILED(hr = Present(control->beginUpdate(update.put()), update))) return COMP_FAIL(hr);
  if (preview) {
    qx::ComPtr<ISvo_SignalArray> sigs;
    ULONG n = 0;
    if (SUCCEEDED(point->get_Signals(0, sigs.put())) && sigs && SUCCEEDED(sigs->get_Count(&n)))
      for (ULONG i = n; i-- > 0;) sigs->DeleteAt(i);
  }
  hr = AddDictionarySignal(point.get(), signal.get(), !preview);
  // Committed even when adding failed, so the update does not stay open. The error from adding is
  // returned ahead of one from the commit.
  const HRESULT committed = update->Commit();
  if (FAILED(hr)) return hr;
  if (FAILED(committed)) return COMP_FAIL(committed);
  return S_OK;
}

HRESULT TSignalCompViewer::OnCompareEvent(DISPID id, VARIANT* args, UINT count) {
  // The page edits nothing: the control's events leave it unmodified (marked, the frame would
  // ask to save a page that has nothing to save).
  if (id != kActiveSignalChanged) return E_INVALIDARG;
  if (count < 1 || !args) return E_INVALIDARG;
  // The signal may arrive under either variant type. The pointer is only borrowed from the
  // argument, and QueryInterface takes a reference of its own.
  IUnknown* unk = args[0].vt == VT_DISPATCH ? args[0].pdispVal : (args[0].vt == VT_UNKNOWN ? args[0].punkVal : nullptr);
  qx::ComPtr<ISvo_Signal> signal;
  qx::ComPtr<IZeltDict_DataAttributes> a;
  if (!unk || FAILED(unk->QueryInterface(IID_ISvo_Signal, signal.put_void())) || !signal) return E_INVALIDARG;
  signal->get_Attributes(a.put());
  // Without attributes, or for a signal that is not in the list, this becomes -1, and the remove
  // button then does nothing.
  activeIndex_ = FindComparedSignal(a.get());
  return S_OK;
}

}  // namespace wavescope
