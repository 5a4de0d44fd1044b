/*
 * Implements the COM control that hosts the orbit view: its lifetime, its window and the
 * automation interface a host talks to. Creating the window builds the two panes and lets the
 * user-interface controller take over. Commands then come in as window messages and pass through
 * the command sinks to that controller, while new data arrives as a notification from the data
 * controller. Calls made before the window exists end in the shared options or the data
 * controller, and window creation picks them up from there. Teardown runs the other way round:
 * window, links to the sub-objects, user-interface controller, data controller.
 */
#include "orbitview.h"

#include <QWidget>

#include <new>

#include "dragdrop.h"
#include "optdlgs.h"
#include "orbitpane.h"
#include "panes.h"
#include "qx/ui/messagebox.h"
#include "qx/ui/window.h"

namespace ovo {

namespace {

// The control's window: its window messages go to the control; a pane's new active graph comes
// as "SET_ACTIVE_SIGNAL" (wParam the pane, lParam the graph's wave); the view's layout follows its
// size.
class OV_ControlWidget final : public QWidget, public qx::ui::MessageTarget, public qx::chart::IGraphBoxOwner {
 public:
  OV_ControlWidget(QWidget* parent, COrbitView* view) : QWidget(parent), MessageTarget(this), view_(view) {}

  LRESULT onWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override {
    return view_->OnWindowMessage(msg, wParam, lParam, handled);
  }
  void SetActiveSignal(QWidget* box, void* dataObject) override {
    // SendMessageW is synchronous: the notice has passed through OnWindowMessage, which counts it
    // and keeps the wave pointer, before this call returns.
    SendMessageW(this, ovoMessages().setActiveSignal, reinterpret_cast<WPARAM>(box),
                 reinterpret_cast<LPARAM>(dataObject));
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    // A resize can arrive before CreateWidget has built the panes, as its own resize call may
    // cause, so the layout waits for them.
    if (view_->UI().IsCreated()) view_->UI().Layout();
  }

 private:
  COrbitView* view_;
};

// The unit message of a data code (caption, text), or none.
bool unitMessage(HRESULT hr, UINT* caption) {
  if (hr == OVO_E_UNITS_CHANGED) *caption = 1282;
  else if (hr == OVO_E_UNIT) *caption = 1283;
  else return false;
  return true;
}

}  // namespace

COrbitView::COrbitView()
    : TControlFrame(CLSID_Zelt_OrbitViewObject, DIID__IZelt_OrbitViewObjectEvents, kOrbitViewExtent,
                    kOrbitViewMiscStatus),
      data_(new (std::nothrow) COV_DOController<COrbitView>(this)),
      ui_(std::make_unique<COV_UIController>(&options_)),
      config_(std::make_unique<COVO_ConfigDo>(ui_.get())),
      viewProp_(std::make_unique<COVO_ViewPropDo>(ui_.get())) {
  // The options learn the data controller here; the pointer is null when the nothrow allocation
  // failed, which CreateWidget and Data report as E_OUTOFMEMORY.
  options_.SetDataController(data_.get());
}

COrbitView::~COrbitView() {
  // The window goes first, because WidgetDestroying still uses ui_, sinks_ and options_.
  DestroyControlWidget();
  // No object a host still holds reaches the controller after this.
  config_->Detach();
  viewProp_->Detach();
  if (init_) {
    init_->SetLink(nullptr);
    init_->Release();
  }
  if (storage_) {
    storage_->SetLink(nullptr);
    storage_->Release();
  }
  if (userProp_) {
    userProp_->SetAllLinks(nullptr);
    userProp_->Release();
  }
  // ui_ was given the wave pair inside data_ when the window was created, so it must go before its
  // data does.
  ui_.reset();
  data_.reset();
}

HRESULT COrbitView::create(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* object = new (std::nothrow) COrbitView;
  if (!object) return E_OUTOFMEMORY;
  // The object starts with one reference. A successful QueryInterface adds the caller's, and the
  // Release below drops the first one, so a refused interface deletes the object at once.
  const HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

HRESULT COrbitView::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  void* p = nullptr;
  // The three interfaces share one pointer, as COM identity demands that a query for IUnknown give
  // the same address each time.
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IZelt_OrbitViewObject)
    p = static_cast<IZelt_OrbitViewObject*>(this);
  else
    p = QueryFrame(riid);
  *ppv = p;
  if (!p) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG COrbitView::Release() {
  // The acquire-release order lets the thread that drops the last reference see the other threads'
  // writes before it deletes the object.
  const ULONG r = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (r == 0) delete this;
  return r;
}

// ---- The window ----

HRESULT COrbitView::CreateWidget(QWidget* parent, QWidget** widget) {
  auto* w = new OV_ControlWidget(parent, this);
  *widget = w;
  // The natural extent at the screen's resolution: at 96 dpi 20029 x 96 / 2540 gives 757 and 12118
  // x 96 / 2540 gives 458 pixels.
  w->resize(static_cast<int>(himetricToPixels(kOrbitViewExtent.cx, w->logicalDpiX())),
            static_cast<int>(himetricToPixels(kOrbitViewExtent.cy, w->logicalDpiY())));
  if (!data_) return E_OUTOFMEMORY;
  // A language the host set before the window existed is kept; else Russian.
  const LANGID language = options_.GetLanguage() ? options_.GetLanguage() : LANGID{1049};
  auto* orbit = new COrbitPane;
  orbit->setParent(w);
  auto* wave = new CWavePane(w);
  const HRESULT hr = ui_->Create(&data_->Pair(), w, wave, orbit, language, options_.LargeImages());
  if (FAILED(hr)) {
    ui_->DestroyWindows();
    options_.SetOwnerWindow(nullptr);
    return hr;  // the frame destroys the window with its children
  }
  // Both sinks capture this and call ui_, so they are set only after Create has succeeded, and
  // WidgetDestroying empties them.
  sinks_.toolButton = [this](UINT id) { ui_->OnToolButton(static_cast<int>(id)); };
  sinks_.command = [this](UINT id) { ui_->OnCommand(static_cast<int>(id)); };
  wave->SetOptionsDialog(RunWaveOptionsDialog);
  // Settings the host handed over before the window existed.
  if (options_.UserStorage()) ui_->ApplyUserProps();
  // Waves that were loaded before the window existed are shown now, as though they had just
  // arrived.
  if (data_->Pair().WavesWithData() > 0) ui_->OnDataLoaded(S_OK);
  return S_OK;
}

void COrbitView::WidgetDestroying() {
  ui_->DestroyWindows();
  sinks_ = {};
  options_.SetOwnerWindow(nullptr);
}

HRESULT COrbitView::SetDropTarget(bool on) {
  if (!ui_->IsCreated()) return on ? OVO_E_NO_WINDOW : S_OK;
  const HRESULT hr = ui_->EnableDropTarget(on);
  return FAILED(hr) ? hr : S_OK;
}

bool COrbitView::HasDropTarget() const { return ui_->HasDropTarget(); }

LRESULT COrbitView::OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
  const OvoMessages& m = ovoMessages();
  if (msg == WM_GETDLGCODE) return 1;  // the arrow keys
  if (msg == WM_COMMAND) {
    const UINT id = static_cast<UINT>(wParam & 0xFFFF);
    const UINT code = static_cast<UINT>((wParam >> 16) & 0xFFFF);
    if (id >= 0x800A && id <= 0x8011) {
      if (sinks_.toolButton) sinks_.toolButton(id);
      return 0;
    }
    if (id >= 0x801D && id <= 0x8045) {
      if (sinks_.command) sinks_.command(id);
      return 0;
    }
    // Code 1 in the high word marks an accelerator. The two id ranges are tested before it, so
    // accelerators for the control's own commands still reach the sinks.
    if (code == 1) return 0;  // an accelerator without a command of the control: taken, nothing done
    handled = false;
    return 0;
  }
  if (msg == m.deleteSignal) {
    qx::ComPtr<IOrbitVO_Data> data;
    if (FAILED(Data(data.put())) || FAILED(data->Remove())) return -1;
    return 0;
  }
  if (msg == m.refreshView) {
    if (ui_->IsCreated()) ui_->RedrawWaves(0);
    if (QWidget* w = ControlWidget()) w->update();
    return 0;
  }
  if (msg == m.changeYUnit) {
    // A unit kind outside displacement to acceleration is dropped. Without panes the kind is kept
    // in the options, where CWavePane::Create reads it to choose the value range.
    if (lParam >= kUnitDisplacement && lParam <= kUnitAcceleration) {
      if (ui_->IsCreated())
        ui_->SetUnitKind(static_cast<int>(lParam), false);
      else
        options_.SetOrbitUnit(static_cast<int>(lParam));
    }
    return 0;
  }
  if (msg == m.unitTypeChanged) {
    ++unitNotices_;
    return 0;
  }
  if (msg == m.setActiveSignal) {
    ++activeNotices_;
    lastActive_ = reinterpret_cast<void*>(lParam);
    return 0;
  }
  handled = false;
  return 0;
}

// ---- IZelt_OrbitViewObject ----

namespace {

// Creates the sub-object at the first request and answers later requests with the same one. The
// control keeps the creation reference in its member and the caller gets one of its own, so a host
// may hold the object longer than the control, which unlinks it in its destructor.
template <class T, class I>
HRESULT handOut(T*& object, COV_UIController* link, I** pp) {
  if (!pp) return E_INVALIDARG;
  *pp = nullptr;
  if (!object) {
    object = new (std::nothrow) T(link);
    if (!object) return E_OUTOFMEMORY;
  }
  object->AddRef();
  *pp = object;
  return S_OK;
}

}  // namespace

HRESULT COrbitView::Init(IOrbitVO_Init** ppInit) { return handOut(init_, ui_.get(), ppInit); }

HRESULT COrbitView::Configuration(IOrbitVO_Config** ppConfig) { return config_->Open(ppConfig); }

HRESULT COrbitView::Storage(IOrbitVO_Storage** ppStorage) { return handOut(storage_, ui_.get(), ppStorage); }

HRESULT COrbitView::ViewProp(IOrbitVO_ViewProp** ppViewProp) { return viewProp_->Open(ppViewProp); }

HRESULT COrbitView::UserProp(IOrbitVO_UserProp** ppUserProp) { return handOut(userProp_, ui_.get(), ppUserProp); }

HRESULT COrbitView::Action(IOrbitVO_Action** ppAction) {
  if (ppAction) *ppAction = nullptr;
  return E_NOTIMPL;
}

HRESULT COrbitView::Data(IOrbitVO_Data** ppData) {
  if (!ppData) return E_INVALIDARG;
  *ppData = nullptr;
  // The controller could not be allocated with the control.
  if (!data_) return E_OUTOFMEMORY;
  return data_->GetDataInterface(ppData);
}

HRESULT COrbitView::dData(IDispatch** pp) {
  IOrbitVO_Data* data = nullptr;
  // A null pp is passed on as null, so Data answers E_INVALIDARG. The typed local lets the
  // compiler convert to IDispatch, and it stays null on failure.
  const HRESULT hr = Data(pp ? &data : nullptr);
  if (pp) *pp = data;
  return hr;
}

HRESULT COrbitView::Show() {
  if (QWidget* w = ControlWidget()) w->show();
  return S_OK;
}

HRESULT COrbitView::Hide() {
  if (QWidget* w = ControlWidget()) w->hide();
  return S_OK;
}

HRESULT COrbitView::ShutDown() {
  // Without a storage from the host there is nowhere to save to and the call does nothing. With
  // panes the controller saves; otherwise the options write themselves.
  if (IStorage* storage = options_.UserStorage()) {
    if (ui_->IsCreated())
      ui_->SaveUserProp(storage);
    else
      options_.SaveUserProps(storage);
  }
  return S_OK;
}

HRESULT COrbitView::OnDataChanged(HRESULT hr) {
  if (ui_->IsCreated()) {
    const HRESULT r = ui_->OnDataLoaded(hr);
    // The controller's own result counts only when the load gave exactly S_OK; another code,
    // success or failure, goes back unchanged.
    return hr == S_OK ? r : hr;
  }
  if (QWidget* w = ControlWidget()) {
    UINT caption = 0;
    // The two unit errors differ in the caption and share the text 1280. Texts are looked up in
    // the host's language, or in 1049 when none is set.
    if (unitMessage(hr, &caption)) {
      const LANGID language = options_.GetLanguage() ? options_.GetLanguage() : LANGID{1049};
      const std::u16string title = ovoText(language, caption).toStdU16String();
      const std::u16string text = ovoText(language, 1280).toStdU16String();
      MessageBoxW(w, text.c_str(), title.c_str(), 0x30);  // MB_ICONWARNING
    }
    w->update();
  }
  if (FAILED(hr)) return hr;
  if (!data_) return S_OK;
  COV_DOWavePair& pair = data_->Pair();
  // A tachometer already selected survives new data; the first one is taken only when nothing is
  // selected and the list is not empty.
  if (!pair.SelectedRunSpeed() && !pair.runSpeeds.empty()) pair.SelectTacho(pair.runSpeeds.front().tacho);
  return S_OK;
}

using D = qx::DispBuilder<COrbitView>;
// Late-bound callers may keep these numbers, so an existing entry must not be renumbered.
constexpr auto kOrbitViewDispTable = qx::makeDispTable<COrbitView>(
    D::method<&COrbitView::dInit>(u"Init", 1), D::method<&COrbitView::dConfiguration>(u"Configuration", 2),
    D::method<&COrbitView::dData>(u"Data", 3), D::method<&COrbitView::dStorage>(u"Storage", 4),
    D::method<&COrbitView::dViewProp>(u"ViewProp", 5), D::method<&COrbitView::dUserProp>(u"UserProp", 6),
    D::method<&COrbitView::dAction>(u"Action", 7), D::method<&COrbitView::Show>(u"Show", 8),
    D::method<&COrbitView::Hide>(u"Hide", 9), D::method<&COrbitView::ShutDown>(u"ShutDown", 10));
qx::DispTable<COrbitView> COrbitView::dispTable() { return kOrbitViewDispTable; }

}  // namespace ovo
