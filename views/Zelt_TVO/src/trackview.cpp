/*
 * Implements the control's COM object: it creates the automation sub-objects, owns the window and
 * turns window messages into calls on the user-interface controller and events for the host.
 * create runs FinalConstruct, and CreateWidget later passes the measures and both views to the
 * controller through initDialog. From then on OnWindowMessage is the hub, and committed data
 * arrives through OnDataCommitted. On WM_DESTROY the properties are saved before the windows go.
 * The sub-objects share one controller, so the destructor detaches them from it.
 */
#include "trackview.h"

#include <QResizeEvent>
#include <QWidget>

#include <new>

#include "qx/ui/window.h"

namespace tvo {

namespace {

// The control's window: its window messages go to the control.
class TV_ControlWidget final : public QWidget, public qx::ui::MessageTarget {
 public:
  // The view is a plain pointer and not owned; the view's destructor therefore destroys this
  // window before anything else.
  TV_ControlWidget(QWidget* parent, CZelt_TrackViewObject* view) : QWidget(parent), MessageTarget(this), view_(view) {}

  LRESULT onWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override {
    return view_->OnWindowMessage(msg, wParam, lParam, handled);
  }

 protected:
  // A new size lays the windows out again (WM_SIZE with the client extent).
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    bool handled = true;
    // Height goes in the high word and width in the low one: 300 by 200 gives 0x00C8012C. The mask
    // keeps a width above 16 bits from spilling into the height.
    const auto extent = static_cast<LPARAM>((static_cast<uint32_t>(height()) << 16) | (static_cast<uint32_t>(width()) & 0xFFFF));
    view_->OnWindowMessage(WM_SIZE, 0, extent, handled);
  }

 private:
  CZelt_TrackViewObject* view_;
};

}  // namespace

// The allocation does not throw: data_ may stay null, which initDialog, Data, OnWindowMessage and
// OnDataCommitted each test for.
CZelt_TrackViewObject::CZelt_TrackViewObject(IUnknown* outer)
    : TControlFrame(CLSID_Zelt_TrackViewObject, DIID__IZelt_TrackViewObjectEvents, kTrackViewExtent,
                    kTrackViewMiscStatus),
      Aggregatable(outer),
      data_(new (std::nothrow) CTV_DOController<CZelt_TrackViewObject>(this)) {}

CZelt_TrackViewObject::~CZelt_TrackViewObject() {
  DestroyControlWidget();
  // A host may keep a sub-object: it answers as one without a controller from now on.
  if (init_) static_cast<CZadudAR_Init*>(init_.get())->SetController(nullptr);
  // The null tests matter because FinalConstruct may have stopped before making every sub-object.
  if (config_) static_cast<CZadudAR_Config*>(config_.get())->SetController(nullptr);
  if (userProp_) static_cast<CZadudAR_UserProp*>(userProp_.get())->SetController(nullptr);
  if (viewProp_) static_cast<CZadudAR_ViewProp*>(viewProp_.get())->SetController(nullptr);
  if (action_) static_cast<CZadudAR_Action*>(action_.get())->SetController(nullptr);
  if (storage_) static_cast<CZadudAR_Storage*>(storage_.get())->SetController(nullptr);
  // The controller was given the address of the measures inside data_, so data_ may go only after
  // the window has.
  data_.reset();
  Events().unadviseAll();
}

// Stops at the first failure and returns it; sub-objects made so far are left to the destructor.
HRESULT CZelt_TrackViewObject::FinalConstruct() {
  HRESULT hr = CZadudAR_Init::CreateInstance(&ui_, init_.put());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = CZadudAR_Config::CreateInstance(&ui_, config_.put()))) return hr;
  if (FAILED(hr = CZadudAR_UserProp::CreateInstance(&ui_, userProp_.put()))) return hr;
  if (FAILED(hr = static_cast<CZadudAR_UserProp*>(userProp_.get())->InitLeaves(&ui_))) {
    // Dropped so that a user-property object lacking some of its leaves is never handed out.
    userProp_.reset();
    return hr;
  }
  if (FAILED(hr = CZadudAR_ViewProp::CreateInstance(&ui_, viewProp_.put()))) return hr;
  if (FAILED(hr = CZadudAR_Action::CreateInstance(&ui_, action_.put()))) return hr;
  return CZadudAR_Storage::CreateInstance(&ui_, storage_.put());
}

HRESULT CZelt_TrackViewObject::create(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // COM aggregation rule: an outer object may ask only for IUnknown at creation, as it needs the
  // inner one to control the lifetime.
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  auto* object = new (std::nothrow) CZelt_TrackViewObject(outer);
  if (!object) return E_OUTOFMEMORY;
  HRESULT hr = object->FinalConstruct();
  if (SUCCEEDED(hr)) hr = object->innerUnknown()->QueryInterface(riid, ppv);
  // Gives up the creation reference. After a successful query the caller's reference keeps the
  // object alive; after a failure this release destroys it.
  object->innerUnknown()->Release();
  return hr;
}

// IDispatch is answered with the control's own interface, and identifiers not matched here go to
// the frame.
void* CZelt_TrackViewObject::findInterface(REFIID riid) {
  if (riid == IID_IDispatch || riid == IID_IZelt_TrackViewObject) return static_cast<IZelt_TrackViewObject*>(this);
  return QueryFrame(riid);
}

// ---- The window ----

HRESULT CZelt_TrackViewObject::CreateWidget(QWidget* parent, QWidget** widget) {
  auto* w = new TV_ControlWidget(parent, this);
  // The default extent is in HIMETRIC units, converted with the window's own resolution for each
  // axis.
  w->resize(static_cast<int>(himetricToPixels(kTrackViewExtent.cx, w->logicalDpiX())),
            static_cast<int>(himetricToPixels(kTrackViewExtent.cy, w->logicalDpiY())));
  // The window is passed in directly, and *widget is set only once this has succeeded.
  const HRESULT hr = initDialog(w);
  if (FAILED(hr)) {
    ui_.DestroyWindows();  // the views are the control's, not the window's
    delete w;
    return hr;
  }
  *widget = w;
  return S_OK;
}

HRESULT CZelt_TrackViewObject::DoVerb(LONG iVerb, LPMSG lpmsg, IOleClientSite* pActiveSite, LONG lindex,
                                      HWND hwndParent, LPCRECT lprcPosRect) {
  // Must be read before the base call, which may create the window.
  const bool first = ControlWidget() == nullptr;
  const HRESULT hr = TControlFrame::DoVerb(iVerb, lpmsg, pActiveSite, lindex, hwndParent, lprcPosRect);
  // A window created by in-place activation stays hidden until Show is called; later activations
  // leave its visibility alone.
  if (SUCCEEDED(hr) && first && iVerb == OLEIVERB_INPLACEACTIVATE)
    if (QWidget* w = ControlWidget()) w->hide();
  return hr;
}

// Reached from CreateWidget and from WM_INITDIALOG. The window ends up hidden whether or not
// initialization succeeded.
HRESULT CZelt_TrackViewObject::initDialog(QWidget* window) {
  if (!data_) return E_OUTOFMEMORY;
  const HRESULT hr = ui_.Initialize(window, &data_->Measures(), &bode_, &nyquist_, kFirstChildId, 0);
  if (window) window->hide();
  return hr;
}

// Takes the same path as a real WM_DESTROY, so properties are saved and windows released in one
// place.
void CZelt_TrackViewObject::WidgetDestroying() {
  bool handled = true;
  OnWindowMessage(WM_DESTROY, 0, 0, handled);
}

// Sends one positional argument to every connected sink. A by-reference argument points into the
// caller's frame, so it is valid only during this call.
void CZelt_TrackViewObject::fire(DISPID id, VARIANT arg) {
  Events().fire<IDispatch>([&](IDispatch* sink) {
    DISPPARAMS params{&arg, nullptr, 1, 0};
    return sink->Invoke(id, IID_NULL, kEventLocale, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
  });
}

// The order of the tests matters: messages above the dataReady check work without ready data,
// those below need it. handled is only ever set to false here, so the caller must pass it in as
// true.
LRESULT CZelt_TrackViewObject::OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
  const TvoMessages& m = tvoMessages();
  if (msg == WM_GETDLGCODE) return 1;  // the arrow keys
  if (msg == WM_INITDIALOG) return initDialog(ControlWidget());
  if (msg == WM_DESTROY) {
    // Saving comes first, while the controller still has its windows.
    ShutDown();
    ui_.DestroyWindows();
    return 0;
  }
  // "TRACK_TYPE_CHANGED" is always answered: a switch made while the data update runs still
  // reaches the host.
  if (msg == m.trackTypeChanged) {
    VARIANT arg{};
    arg.vt = VT_UI4;
    arg.ulVal = ui_.DiagramType();
    fire(DISPID_TVO_ChangedDiagramType, arg);
    return 0;
  }
  // "SET_ACTIVE_MEASURE" needs the data object only; lParam names one of the control's measures
  // or is not acted on.
  if (msg == m.setActiveMeasure) {
    auto* measure = reinterpret_cast<CTV_Measure*>(lParam);
    // The pointer is only compared with the known measures here; it is not dereferenced until it
    // has been found among them.
    if (!data_ || !data_->DataObject() || !data_->Measures().Contains(measure)) return 1;
    ui_.SetActiveMeasure(reinterpret_cast<QWidget*>(wParam), measure);
    ULONG position = measure->Position();
    VARIANT arg{};
    arg.vt = VT_BYREF | VT_UI4;
    // Points to the local position, which outlives the event call; a value written back by a sink
    // is not read.
    arg.pulVal = &position;
    fire(DISPID_TVO_ChangedActiveChart, arg);
    return 0;
  }
  if (!dataReady()) {
    // Messages the control knows are answered with 1 and count as handled, so they go no further;
    // any other is passed on as unhandled.
    if (msg == WM_SIZE || msg == WM_DRAWITEM || msg == WM_MEASUREITEM || msg == WM_COMMAND || msg == WM_NOTIFY ||
        msg == WM_TVO_REBUILD || msg == m.deleteMeasure || msg == m.refreshView || msg == m.trackSortChanged ||
        msg == m.unitTypeChanged)
      return 1;
    handled = false;
    return 0;
  }
  if (msg == WM_SIZE) {
    ui_.Layout();
    return 0;
  }
  if (msg == WM_DRAWITEM) return ui_.DrawItem(static_cast<UINT>(wParam)), 0;
  if (msg == WM_MEASUREITEM) return ui_.MeasureItem(static_cast<UINT>(wParam)), 0;
  if (msg == WM_COMMAND) {
    // The low word is the command and the high word the notification code. 0x8005 to 0x8011 is
    // 32773 to 32785, the tool bar's buttons; 0x801A is 32794, the first scaling command. Any
    // other identifier opens a drop-down if its code is 0.
    const UINT id = static_cast<UINT>(wParam & 0xFFFF);
    const UINT code = static_cast<UINT>((wParam >> 16) & 0xFFFF);
    if (id >= 0x8005 && id <= 0x8011) return ui_.ViewCommand(id);
    if (id >= 0x801A && id <= 0x8045) return ui_.MenuCommand(id);
    if (code == 0) {
      ui_.ShowDropDown(id, false);
      return 0;
    }
    handled = false;
    return 0;
  }
  if (msg == WM_NOTIFY) {
    // lParam: the header of the tool bar's notification (window, identifier, code).
    const auto* header = reinterpret_cast<const TV_NotifyHeader*>(lParam);
    if (header && header->code == TBN_DROPDOWN) {
      ui_.ShowDropDown(static_cast<UINT>(header->id), true);
      return 0;
    }
    handled = false;
    return 0;
  }
  if (msg == WM_TVO_REBUILD) {
    ui_.RebuildActiveChart();
    return 0;
  }
  // lParam carries the measure's identifier; -1 tells the sender that nothing was deleted.
  if (msg == m.deleteMeasure) return data_->DeleteMeasureById(static_cast<LONG>(lParam)) ? 0 : -1;
  if (msg == m.refreshView) {
    ui_.Refresh(wParam);
    return 0;
  }
  if (msg == m.trackSortChanged) {
    VARIANT arg{};
    arg.vt = VT_I2;
    arg.iVal = static_cast<SHORT>(ui_.SortFlag() ? 1 : 0);
    fire(DISPID_TVO_ChangedMeasureSort, arg);
    return 0;
  }
  if (msg == m.unitTypeChanged) {
    // The buttons are switched before the host hears of the change, and the event carries the same
    // unit value unchanged.
    ui_.SetFreqUnitButtons(static_cast<UINT>(lParam));
    VARIANT arg{};
    arg.vt = VT_UI4;
    arg.ulVal = static_cast<ULONG>(lParam);
    fire(DISPID_TVO_ChangedFreqUnitType, arg);
    return 0;
  }
  handled = false;
  return 0;
}

// ---- IZelt_TrackViewObject ----

namespace {
// A missing sub-object gives S_FALSE, which passes SUCCEEDED, so callers must also test the
// pointer, set to null beforehand.
template <class I>
HRESULT handOutSubObject(const qx::ComPtr<I>& object, I** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!object) return S_FALSE;
  return object.CopyTo(out);
}
}  // namespace

HRESULT CZelt_TrackViewObject::Init(IZadudAR_Init** pp) { return handOutSubObject(init_, pp); }
HRESULT CZelt_TrackViewObject::Configuration(IZadudAR_Config** pp) { return handOutSubObject(config_, pp); }
HRESULT CZelt_TrackViewObject::Storage(IZadudAR_Storage** pp) { return handOutSubObject(storage_, pp); }
HRESULT CZelt_TrackViewObject::ViewProp(IZadudAR_ViewProp** pp) { return handOutSubObject(viewProp_, pp); }
HRESULT CZelt_TrackViewObject::UserProp(IZadudAR_UserProp** pp) { return handOutSubObject(userProp_, pp); }
HRESULT CZelt_TrackViewObject::Action(IZadudAR_Action** pp) { return handOutSubObject(action_, pp); }

// Unlike the sub-objects above, this one comes from the data controller, and a missing controller
// is a real failure code.
HRESULT CZelt_TrackViewObject::Data(IZadudAR_Data** ppData) {
  if (!ppData) return E_POINTER;
  *ppData = nullptr;
  if (!data_) return E_OUTOFMEMORY;
  return data_->GetData(ppData);
}

// Without a window this does nothing and still reports success; Hide does the same.
HRESULT CZelt_TrackViewObject::Show() {
  if (QWidget* w = ControlWidget()) w->show();
  return S_OK;
}

HRESULT CZelt_TrackViewObject::Hide() {
  if (QWidget* w = ControlWidget()) w->hide();
  return S_OK;
}

// Only saves, and leaves the window open. A storage that was not set is skipped and save results
// are ignored. It also runs on WM_DESTROY, so a host that calls it itself causes two saves.
HRESULT CZelt_TrackViewObject::ShutDown() {
  if (IStorage* user = ui_.UserStorage()) ui_.SaveUserProp(user);
  if (IStorage* view = ui_.ViewStorage()) ui_.SaveViewProp(view);
  return S_OK;
}

HRESULT CZelt_TrackViewObject::OnDataCommitted() {
  CZadudAR_Data* data = data_ ? data_->DataObject() : nullptr;
  if (!data) return E_POINTER;
  std::u16string title;
  data->GetParameterName(&title);
  ui_.SetChartTitle(title);
  ui_.SetParameterBlock(data->ParameterBlock());
  ui_.SetParamProp(data->ParamProp());
  // Comes last so that the views are rebuilt with the title, parameter block and properties just
  // set.
  return ui_.RebuildViews();
}

using D = qx::DispBuilder<CZelt_TrackViewObject>;
// Late-bound hosts call by these names and numbers, so an existing identifier must keep its
// meaning.
constexpr auto kTrackViewDispTable = qx::makeDispTable<CZelt_TrackViewObject>(
    D::method<&CZelt_TrackViewObject::dInit>(u"Init", 1),
    D::method<&CZelt_TrackViewObject::dConfiguration>(u"Configuration", 2),
    D::method<&CZelt_TrackViewObject::dData>(u"Data", 3), D::method<&CZelt_TrackViewObject::dStorage>(u"Storage", 4),
    D::method<&CZelt_TrackViewObject::dViewProp>(u"ViewProp", 5),
    D::method<&CZelt_TrackViewObject::dUserProp>(u"UserProp", 6),
    D::method<&CZelt_TrackViewObject::dAction>(u"Action", 7), D::method<&CZelt_TrackViewObject::Show>(u"Show", 8),
    D::method<&CZelt_TrackViewObject::Hide>(u"Hide", 9),
    D::method<&CZelt_TrackViewObject::ShutDown>(u"ShutDown", 10));
qx::DispTable<CZelt_TrackViewObject> CZelt_TrackViewObject::dispTable() { return kTrackViewDispTable; }

}  // namespace tvo
