// The run-up/coast-down page (see rampviewer.h).
#include "rampviewer.h"

#include <QCoreApplication>
#include <QThread>
#include <QVBoxLayout>

#include <cstdlib>
#include <filesystem>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qxbasecf/userprop.h"
#include "qxclass/classids.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/textcode.h"
#include "qxfw/registry.h"
#include "qxfwui/viewerreport.h"
#include "qxfwui/waitcursor.h"

namespace rampview {
namespace {

constexpr const char* kViewerUnit = "RampViewer_class";

// Resource numbers of the page's texts: the first goes into the class table, the other two are
// shown in lblNoData when there is no usable path or the control could not be made.
constexpr UINT IDS_STOPWAYS = 17751;
constexpr UINT IDS_NO_DATA_SOURCE = 17807;
constexpr UINT IDS_ERROR = 14022;

// A macro, not a function, so that __LINE__ is the line of the failing call.
#define RV_REPORT(hr) ReportHResultError((hr), kViewerUnit, __LINE__)

// A template text, null when empty.
const char16_t* NonEmpty(LPCWSTR text) { return text && *text ? text : nullptr; }

}  // namespace

// For example "/data/bb/" followed by a backspace and "/old" gives "/data/bb". A text that begins
// with a backspace has an empty first path and gives an empty result, which LoadData takes as no
// data source.
QString DataSourcePath(const QString& text) {
  QString first = text;
  if (text.contains(QChar(0x08))) {
    QString lines = text;
    // Backspaces become line breaks before the split, so in a text with a backspace an existing CR
    // LF separates paths too; a text without one is not split at all.
    lines.replace(QChar(0x08), QStringLiteral("\r\n"));
    first = lines.split(QStringLiteral("\r\n")).value(0);
  }
  // The text comes from the shared container: only a local absolute folder is handed on.
  if (first.isEmpty() || first.startsWith(QStringLiteral("//")) || first.startsWith(QStringLiteral("\\\\")))
    return {};
  const std::filesystem::path p(first.toStdU16String());
  if (!p.is_absolute()) return {};
  // Normalising resolves "." and ".." by text alone, without touching the disk: "/data/x/../bb/"
  // becomes "/data/bb/". The loop then drops the trailing slash, but the size test keeps a lone
  // "/".
  std::u16string normal = p.lexically_normal().u16string();
  while (normal.size() > 1 && normal.back() == u'/') normal.pop_back();
  return QString::fromStdU16String(normal);
}

// "  12 Pump" gives 12; "Pump 12", "-5" and an empty text give false. On false *number is
// untouched, and number may be null when only the check is wanted.
bool ParseObjectNumber(const char16_t* text, ULONG* number) {
  if (!text) return false;
  const char16_t* c = text;
  while (*c == u' ' || (*c >= u'\t' && *c <= u'\r')) ++c;
  if (*c < u'0' || *c > u'9') return false;
  unsigned long long v = 0;
  for (; *c >= u'0' && *c <= u'9'; ++c) {
    v = v * 10 + static_cast<unsigned>(*c - u'0');
    // Tested after each digit, so v is at most 0xFFFFFFFF before the next multiplication and
    // cannot overflow 64 bits. 4294967295 passes, 4294967296 fails.
    if (v > 0xFFFFFFFFull) return false;
  }
  if (number) *number = static_cast<ULONG>(v);
  return true;
}

// ---- the form ----

TRampViewerPointForm::TRampViewerPointForm(QWidget* owner, bool scale) : TBaseViewerForm(owner, scale) {
  // The label and Panel2 share one layout, and LoadData shows one in place of the other. The
  // widgets belong to their Qt parents and go with the form.
  setObjectName(QStringLiteral("RampViewerPointForm"));
  resize(542, 519);
  QWidget* content = scrollContent();
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  Panel1 = new qx::fwui::TPanel(content);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  layout->addWidget(Panel1, 1);
  auto* inner = new QVBoxLayout(Panel1);
  inner->setContentsMargins(0, 0, 0, 0);
  lblNoData = new QLabel(Panel1);
  lblNoData->setObjectName(QStringLiteral("lblNoData"));
  lblNoData->setContentsMargins(16, 16, 0, 0);
  lblNoData->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblNoData->setWordWrap(true);
  lblNoData->hide();
  inner->addWidget(lblNoData);
  Panel2 = new qx::fwui::TPanel(Panel1);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  inner->addWidget(Panel2, 1);
  auto* hostLayout = new QVBoxLayout(Panel2);
  hostLayout->setContentsMargins(0, 0, 0, 0);
  ctrOleContainer = new qx::fwui::TOleContainer(Panel2);
  ctrOleContainer->setObjectName(QStringLiteral("ctrOleContainer"));
  ctrOleContainer->setFocusPolicy(Qt::NoFocus);
  hostLayout->addWidget(ctrOleContainer);
}

TRampViewerPointForm::~TRampViewerPointForm() {
  // Runs in the destructor's body, before the QWidget base deletes the children, so
  // ctrOleContainer still exists while the page releases its control.
  if (OnDestroy) OnDestroy();
}

// ---- the sink ----

TBBVOEventHandler::TBBVOEventHandler(TRampViewer_Point* owner)
    : TEventDispatcher(DIID__IBrem2BBoxViewEvents), owner_(owner) {}

// Detach clears owner_, so a sink that outlives its page answers S_FALSE without touching it.
HRESULT TBBVOEventHandler::HandleEvent(DISPID, VARIANT*, UINT) {
  // The control reports its own errors; the page acts on none of its events.
  if (!owner_ || !owner_->Form()) return S_FALSE;
  return E_INVALIDARG;
}

// ---- the viewer ----

TRampViewer_Point::TRampViewer_Point(IUnknown* outer) : TBaseViewer(outer) {
  // Holds until the first binding: BindToObject puts CLSID_MachineNode here.
  m_DataClass = CLSID_PointNode;
  m_SecondClass = CLSID_RampViewer_Point;
  m_bOpenDataStorage = 1;
  m_bAdvise = 1;
  m_bUndoEnabled = 1;
  m_bMarshalContainer = 0;
  m_bMarshalStorage = 0;
  m_bWorker = 0;
}

TRampViewer_Point::~TRampViewer_Point() {
  *alive_ = false;
  // The flag is cleared first, so a form that goes later does not call back into this page. The
  // views are closed while manager_ is still held, since ReleaseControl drops it.
  CloseViews();
  ReleaseControl();
}

// S_OK means a machine; another class, or a class that cannot be read, gives S_FALSE, yet the
// object is bound all the same. Binding the same identifier again returns S_OK at once, without
// asking for its class.
HRESULT TRampViewer_Point::BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) {
  TBaseViewer::BindToObject(pContainer, pObjid, dwReserved);
  if (!pContainer || !pObjid) return E_INVALIDARG;
  if (*pObjid == bound_) return S_OK;
  bound_ = *pObjid;
  further_[0] = further_[1] = OBJID{};
  GUID cls{};
  const HRESULT hr = pContainer->GetObjectClass(pObjid, &cls);
  m_DataClass = CLSID_MachineNode;
  return SUCCEEDED(hr) && cls == CLSID_MachineNode ? S_OK : S_FALSE;
}

// Writes nothing: it checks that the bound object's user properties can be opened and turns any
// success code into S_OK.
HRESULT TRampViewer_Point::SaveData() {
  if (!m_pBoundContainer) return E_UNEXPECTED;
  qx::ComPtr<IUserPropStorage> props;
  const HRESULT hr = m_pBoundContainer->OpenObject(&bound_, nullptr, IID_IUserPropStorage, props.put_void(), 0);
  return FAILED(hr) ? hr : S_OK;
}

// Builds the form, finds the data-source path in the segment's user properties, then starts the
// control and opens both views. It returns S_OK even on failure; the outcome shows in the form. A
// second call while the form stands does nothing.
HRESULT TRampViewer_Point::LoadData() {
  if (form_) return S_OK;
  TWaitCursor wait;
  try {
    form_ = new TRampViewerPointForm(nullptr, true);
    SetPageForm(form_);
    // The lambda holds its own share of the flag, so it can be tested even after the page is gone;
    // this is used only while the flag is true.
    form_->OnDestroy = [this, alive = alive_] {
      if (*alive) OnFormDestroy();
    };
    TRampViewerPointForm* f = form_;
    dataSourcePath_.clear();
    secondText_.clear();
    f->Panel2->show();
    f->lblNoData->hide();

    // Without a container, a segment or its user properties, loading ends here with an empty
    // Panel2 and no message.
    IObjectContainer* c = m_pBoundContainer;
    if (!c) return S_OK;
    OBJID segment{};
    qx::ComPtr<IUserPropStorage> props;
    if (FAILED(c->FindSubParent(&bound_, &CLSID_SegmentNode, nullptr, &segment)) ||
        FAILED(c->OpenObject(&segment, nullptr, IID_IUserPropStorage, props.put_void(), 0)) || !props)
      return S_OK;
    qx::ComPtr<IIntEnum> source;
    if (SUCCEEDED(props->GetUserProp(0, 0, CLSID_IntEnum, IID_IIntEnum, source.put_void())) && source) {
      if (const LPWSTR text = source->GetDescription())
        dataSourcePath_ = rampview::DataSourcePath(QString::fromUtf16(text));
    }
    // Empty covers both a missing text and one DataSourcePath refused, such as a relative path.
    // The control is not created then.
    if (dataSourcePath_.isEmpty()) {
      f->Panel2->hide();
      f->lblNoData->setText(ResString(IDS_NO_DATA_SOURCE));
      f->lblNoData->show();
      return S_OK;
    }
    if (!CreateControl()) {
      // Tested again because OnFormDestroy clears form_ if the form goes while the control is
      // being created.
      if (form_) {
        form_->Panel2->hide();
        form_->lblNoData->setText(ResString(IDS_ERROR));
        form_->lblNoData->show();
      }
      return S_OK;
    }
    // The machine view comes first. The results are not used, so the point view is tried even when
    // the machine view could not be opened.
    OpenMachineView();
    OpenPointView();
  } catch (...) {
    // A page that failed half-way goes; the failure is shown.
    RV_REPORT(E_UNEXPECTED);
    // The views are closed before the form goes, because deleting the form runs OnFormDestroy,
    // which releases the control and clears form_. Hence the local copy for the delete.
    CloseViews();
    if (form_) {
      TRampViewerPointForm* f = form_;
      delete f;
      form_ = nullptr;
      m_pForm = nullptr;
    }
  }
  return S_OK;
}

// Needs the form, and leaves either all of control_, manager_ and sink_ set, or none of them. Each
// failure after the control is created goes through ReleaseControl.
bool TRampViewer_Point::CreateControl() {
  if (!form_) return false;
  // The environment is changed on the user-interface thread only, before the control starts
  // any thread of its own.
  if (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread())
    return false;
  const LANGID language = TResLoader().Language();
  // Must precede CreateObject, since the control takes its language from the environment.
  // Initialize below gets the same language number.
  if (setenv(kEncodingVariable, std::to_string(language).c_str(), 1) != 0) return false;
  TRampViewerPointForm* f = form_;
  HRESULT hr = f->ctrOleContainer->CreateObject(CLSID_Brem2BBoxView);
  if (SUCCEEDED(hr)) {
    f->ctrOleContainer->QueryControl(IID_IBrem2BBoxView, control_.put_void());
    f->ctrOleContainer->QueryControl(IID_IBrem2BBoxViewMgr, manager_.put_void());
  }
  // The QueryControl results are not looked at; a missing interface shows as a null pointer here.
  if (FAILED(hr) || !control_ || !manager_) {
    ReleaseControl();
    return false;
  }
  if (FAILED(manager_->Initialize(nullptr, nullptr, language))) {
    ReleaseControl();
    return false;
  }
  f->ctrOleContainer->DoVerb(OLEIVERB_UIACTIVATE);
  f->update();
  sink_ = TBBVOEventHandler::make(this);
  hr = sink_ ? sink_->Connect(control_.get()) : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    RV_REPORT(hr);
    // Undoes the Initialize above; ReleaseControl by itself just drops the manager pointer.
    manager_->Finalize(nullptr);
    ReleaseControl();
    return false;
  }
  return true;
}

// With a null number this only tells whether the data storage opens: S_OK or S_FALSE.
HRESULT TRampViewer_Point::ReadObjectNumber(IObjectContainer* container, const OBJID& objid, ULONG* number) {
  if (!container) return E_POINTER;
  qx::ComPtr<IDataStorage> storage;
  if (FAILED(container->OpenObject(&objid, nullptr, IID_IDataStorage, storage.put_void(), 0)) || !storage)
    return S_FALSE;
  qx::ComPtr<IStructTemplate> t;
  storage->GetDataTemplate(IID_IStructTemplate, t.put_void());
  if (number) {
    // The object's number is its identifier (the template's text code), read as the collectors
    // and the reports read it; a tree numbered by its names only still gives the number its name
    // begins with.
    ULONG n = 0;
    // The name is tried only when the text code gives no number: a template without a numeric code
    // named "12 Pump" yields 12. A missing template gives E_FAIL.
    if (!t || (FAILED(qx::textCodeNumber(t->GetTextCode(), &n)) && !ParseObjectNumber(NonEmpty(t->GetName()), &n)))
      return E_FAIL;
    *number = n;
  }
  return S_OK;
}

// Fills a machine object with the path and the numbers found around the bound object, then hands
// it to the manager. A number that cannot be read does not stop it, but a setter that fails does.
HRESULT TRampViewer_Point::OpenMachineView() {
  IObjectContainer* c = m_pBoundContainer;
  if (!c || !manager_) return E_UNEXPECTED;
  qx::ComPtr<IBrem2BBoxView_Machine> machine;
  HRESULT hr = CoCreateInstance(CLSID_Brem2BBoxView_Machine, nullptr, CLSCTX_INPROC_SERVER, IID_IBrem2BBoxView_Machine,
                                machine.put_void());
  if (FAILED(hr)) return hr;
  if (!machine) return E_NOINTERFACE;
  if (FAILED(hr = machine->setBBoxDataPath(reinterpret_cast<LPCWSTR>(dataSourcePath_.utf16())))) return hr;

  // The number of the first ancestor of a class (the bound object itself when it is one) to set.
  auto numberOf = [&](const OBJID& id, HRESULT (IBrem2BBoxView_Machine::*set)(ULONG)) -> HRESULT {
    // Two cases differ here. Without a data storage ReadObjectNumber returns S_FALSE, a success
    // code, and the setter gets kNoNumber. When neither text holds a number it returns E_FAIL, and
    // the setter is not called.
    ULONG n = kNoNumber;
    if (FAILED(ReadObjectNumber(c, id, &n))) return S_OK;
    return (machine.get()->*set)(n);
  };
  auto ancestor = [&](const GUID& cls, OBJID* out) -> HRESULT {
    GUID own{};
    if (SUCCEEDED(c->GetObjectClass(&bound_, &own)) && own == cls) {
      *out = bound_;
      return S_OK;
    }
    return c->FindSubParent(&bound_, &cls, nullptr, out);
  };
  OBJID id = INVALID_OBJID;
  if (SUCCEEDED(ancestor(CLSID_MachineNode, &id)) &&
      FAILED(hr = numberOf(id, &IBrem2BBoxView_Machine::setMachineID)))
    return hr;
  id = INVALID_OBJID;
  // The segment's number is handed over as the shop number.
  if (SUCCEEDED(c->FindSubParent(&bound_, &CLSID_SegmentNode, nullptr, &id)) &&
      FAILED(hr = numberOf(id, &IBrem2BBoxView_Machine::setShopID)))
    return hr;
  // The plant number is the station's where there is one; the company number is always the
  // plant's.
  OBJID station = INVALID_OBJID, plant = INVALID_OBJID;
  HRESULT found = c->FindSubParent(&bound_, &CLSID_StationNode, nullptr, &station);
  const HRESULT plantFound = c->FindSubParent(&bound_, &CLSID_PlantNode, nullptr, &plant);
  // A failed search must not leave a half-written identifier, since plant is used below whether it
  // was found or not.
  if (FAILED(plantFound)) plant = INVALID_OBJID;
  // S_FALSE means there is no station: the plant's number then serves as both plant and company
  // number. With a station numbered 7 under plant 3, the plant number is 7 and the company number
  // 3. A failure code skips setPlantID only.
  if (found == S_FALSE) {
    found = plantFound;
    station = plant;
  }
  if (SUCCEEDED(found) && FAILED(hr = numberOf(station, &IBrem2BBoxView_Machine::setPlantID))) return hr;
  if (FAILED(hr = numberOf(plant, &IBrem2BBoxView_Machine::setCompanyID))) return hr;
  return manager_->OpenMachineView(machine.get(), nullptr);
}

// Both templates must be there: if either is missing, the function returns before the manager is
// asked to open a view. A template whose record pointer is null just leaves its setter uncalled.
HRESULT TRampViewer_Point::OpenPointView() {
  IObjectContainer* c = m_pBoundContainer;
  if (!c || !manager_) return E_UNEXPECTED;
  qx::ComPtr<IBrem2BBoxView_Point> point;
  HRESULT hr = CoCreateInstance(CLSID_Brem2BBoxView_Point, nullptr, CLSCTX_INPROC_SERVER, IID_IBrem2BBoxView_Point,
                                point.put_void());
  if (FAILED(hr)) return hr;
  if (!point) return E_NOINTERFACE;
  // The channel is the point's: the bound object when it is a point, else the point it belongs to
  // (a band set lies below the point's waveform and has no point templates of its own).
  OBJID channel = bound_;
  GUID own{};
  if (FAILED(c->GetObjectClass(&bound_, &own)) || own != CLSID_PointNode) {
    OBJID above = INVALID_OBJID;
    // Compared with S_OK itself, because S_FALSE is also a success code but means nothing was
    // found; channel then stays the bound object.
    if (c->FindSubParent(&bound_, &CLSID_PointNode, nullptr, &above) == S_OK) channel = above;
  }
  qx::ComPtr<IDataStorage> storage;
  if (FAILED(hr = c->OpenObject(&channel, nullptr, IID_IDataStorage, storage.put_void(), 0))) return hr;
  if (!storage) return E_NOINTERFACE;
  qx::ComPtr<IPtLinkTemplate> link;
  if (FAILED(hr = storage->GetDataTemplate(IID_IPtLinkTemplate, link.put_void()))) return hr;
  if (!link) return E_NOINTERFACE;
  if (const PTLINKREC_tag* r = link->GetPtr())
    if (FAILED(hr = point->setLogicNum(static_cast<BYTE>(r->point_number)))) return hr;
  qx::ComPtr<IPointTemplate> setting;
  if (FAILED(hr = storage->GetDataTemplate(IID_IPointTemplate, setting.put_void()))) return hr;
  if (!setting) return E_NOINTERFACE;
  if (const POINTREC_tag* r = setting->GetPtr())
    if (FAILED(hr = point->setDirectionID(static_cast<ULONG>(r->direction_type_id)))) return hr;
  // The channel suffix is the point's code (its settings' text code), as the point's description has it.
  if (FAILED(hr = point->setSuffix(setting->GetTextCode()))) return hr;
  return manager_->OpenPointView(point.get(), nullptr);
}

// Views first, then Finalize, then the pointer. Clearing it makes a second call do nothing, so
// unbinding followed by destruction finalises once.
void TRampViewer_Point::CloseViews() {
  if (!manager_) return;
  manager_->ClosePointView(nullptr);
  manager_->CloseMachineView(nullptr);
  manager_->Finalize(nullptr);
  manager_.reset();
}

HRESULT TRampViewer_Point::UnbindFromObject() {
  CloseViews();
  if (form_ && form_->parentWidget() && form_->parentWidget()->focusPolicy() != Qt::NoFocus)
    form_->parentWidget()->setFocus();
  // Cleared so that binding the same object again is not taken by BindToObject for a repeated
  // call.
  bound_ = OBJID{};
  return TBaseViewer::UnbindFromObject();
}

void TRampViewer_Point::OnFormDestroy() {
  // Before form_ is cleared, because ReleaseControl reaches the container through it.
  ReleaseControl();
  form_ = nullptr;
}

// May be called repeatedly and on a half-built control, as CreateControl does: each part is tested
// or reset harmlessly. The sink is disconnected while control_ is still held, and the page's
// interface pointers are dropped before the container destroys the object.
void TRampViewer_Point::ReleaseControl() {
  if (sink_) {
    // A sink the control still holds (its Disconnect failed) lives on until the control lets it go.
    if (control_) sink_->Disconnect(control_.get());
    sink_->Detach();
    sink_.reset();
  }
  manager_.reset();
  control_.reset();
  if (form_ && form_->ctrOleContainer->HasObject()) {
    form_->ctrOleContainer->DoVerb(OLEIVERB_HIDE);
    form_->ctrOleContainer->DestroyObject();
  }
}

// ---- the class table ----

namespace {

// Both lists end with a null pointer; new entries go before it.
const CATID* const kCategories[] = {&CATID_ARV_Viewer, &CATID_MultiObjectViewer, &CATID_EditObjectViewer, nullptr};
const GUID* const kServed[] = {&CLSID_CalcBandsSet, nullptr};

const tagFactoryData kClassTable[] = {
    {&CLSID_RampViewer_Point, &CreateFrameworkObject<TRampViewer_Point>, u"RampViewer_Point of Quorvex-Standard",
     u",ICON_BB", u"Both", {0, 0}, nullptr, nullptr, kCategories, IDS_STOPWAYS, nullptr, kServed, 2, 1000},
};

}  // namespace

// The span points at a static table, so callers may keep references to its rows while the library
// stays loaded.
std::span<const tagFactoryData> classTable() { return kClassTable; }

}  // namespace rampview
