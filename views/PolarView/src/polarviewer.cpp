// The Nyquist point viewer (see polarviewer.h).
#include "polarviewer.h"

#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
#include <QVBoxLayout>

#include <cstring>
#include <exception>

#include "ArvRegistry/ArvRegistry.h"
#include "ZeltDict_DomainObjects/common.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltDict_DomainObjects/track.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "Zelt_TVO/Zelt_TVO.h"
#include "qx/com.h"
#include "qx/hglobal.h"
#include "qx/oleauto.h"
#include "qx/registry.h"
#include "qx/storage.h"
#include "qx/storageimage.h"
#include "qxbasecf/userprop.h"
#include "qxclass/classids.h"
#include "qxcont/objcont.h"
#include "qxdatcls/scalars.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfw/registry.h"
#include "qxfwui/viewerreport.h"
#include "qxfwui/waitcursor.h"

namespace polarview {
namespace {

constexpr const char* kViewerUnit = "PolarViewer_class";

constexpr UINT IDS_LOCUS = 18050;
constexpr UINT IDS_RELATIVE_BANDS = 18051;
constexpr UINT IDS_NO_BANDS = 18052;
constexpr UINT IDS_NO_DATA = 10500;

// A macro and not a function, so that __LINE__ is the line of the caller. Its value is the result
// of the report, which lets callers report and return in one statement.
#define PV_REPORT(hr) ReportHResultError((hr), kViewerUnit, __LINE__)

// Opens the current user's registry key with the given access. The steps run in a chain that stops
// at the first failure; that code ends up in result and the returned pointer is then null. The
// access has to be set before the key is opened.
qx::ComPtr<IArvRegistry> WorkKey(DWORD access, HRESULT* result) {
  qx::ComPtr<IArvRegistry> key;
  HRESULT hr = CoCreateInstance(CLSID_ArvRegistry, nullptr, CLSCTX_INPROC_SERVER, IID_IArvRegistry, key.put_void());
  if (SUCCEEDED(hr)) hr = Present(hr, key);
  if (SUCCEEDED(hr)) hr = key->SetAccess(access);
  if (SUCCEEDED(hr)) hr = key->OpenCurrentUser();
  *result = hr;
  return SUCCEEDED(hr) ? key : qx::ComPtr<IArvRegistry>();
}

}  // namespace

// Maps a Windows language to the number the chart control takes. The sublanguage is dropped first:
// 0x0409 and 0x0809 both reduce to 0x09 and give 9, 0x0419 gives 25, and German 0x0407 gives 0. On
// 0 InitControl leaves the control's language alone.
LONG ControlLanguage(LANGID language) {
  switch (PRIMARYLANGID(language)) {
    case 0x19:  // Russian
      return 25;
    case 0x09:  // English
      return 9;
    default:
      return 0;
  }
}

// Builds the 31-byte block that OnBandSelectItem hands to the control with a band: the magic in
// bytes 0 and 1, the version in bytes 2 to 5, and 25 zero bytes after them. The caller owns the
// stream, and on failure the memory has been freed.
HRESULT MakeParameterStream(IStream** stream) {
  if (!stream) return E_POINTER;
  *stream = nullptr;
  // CreateStreamOnHGlobal needs movable memory, hence the lock to get at the bytes. The zero fill
  // supplies everything that is not written below.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 31);
  if (!memory) return E_OUTOFMEMORY;
  auto* bytes = static_cast<BYTE*>(GlobalLock(memory));
  if (!bytes) {
    GlobalFree(memory);
    return E_OUTOFMEMORY;
  }
  const uint16_t magic = 0x5A5A;
  const int32_t version = 1;
  std::memcpy(bytes, &magic, sizeof magic);
  // The version starts at offset 2, which is not aligned for a 32-bit integer, so it is copied
  // bytewise.
  std::memcpy(bytes + 2, &version, sizeof version);  // the six words after it stay zero
  GlobalUnlock(memory);
  // TRUE hands the memory to the stream, which frees it on its last release. If the call fails the
  // memory still belongs to this function.
  const HRESULT hr = CreateStreamOnHGlobal(memory, TRUE, stream);
  if (FAILED(hr)) {
    GlobalFree(memory);
    return hr;
  }
  return Present(hr, *stream);
}

// ---- the form ----

TPolarViewerPointForm::TPolarViewerPointForm(QWidget* owner, bool scale) : TBaseViewerForm(owner, scale) {
  // Label3 sits above a splitter with the band list on the left and the chart on the right. Both
  // panels start hidden, and LoadBands shows them once there are bands; without any, Label3
  // carries the message instead. The widgets belong to their Qt parents and need no deletion here.
  setObjectName(QStringLiteral("PolarViewerPointForm"));
  resize(659, 493);
  QWidget* content = scrollContent();
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  Label3 = new QLabel(content);
  Label3->setObjectName(QStringLiteral("Label3"));
  Label3->setContentsMargins(16, 16, 0, 0);
  Label3->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  layout->addWidget(Label3);
  Splitter1 = new QSplitter(Qt::Horizontal, content);
  Splitter1->setObjectName(QStringLiteral("Splitter1"));
  Splitter1->setHandleWidth(4);
  Splitter1->setChildrenCollapsible(false);
  layout->addWidget(Splitter1, 1);

  Panel1 = new qx::fwui::TPanel(Splitter1);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setMinimumWidth(115);
  auto* left = new QVBoxLayout(Panel1);
  left->setContentsMargins(0, 0, 0, 0);
  Label1 = new QLabel(Panel1);  // covered by the list
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->hide();
  ListViewBands = new QTreeWidget(Panel1);
  ListViewBands->setObjectName(QStringLiteral("ListViewBands"));
  ListViewBands->setColumnCount(1);
  ListViewBands->setHeaderLabels({ResString(IDS_RELATIVE_BANDS)});
  ListViewBands->header()->setStretchLastSection(true);
  ListViewBands->setRootIsDecorated(false);
  ListViewBands->setSelectionMode(QAbstractItemView::SingleSelection);
  ListViewBands->setEditTriggers(QAbstractItemView::NoEditTriggers);
  left->addWidget(ListViewBands);
  Panel1->hide();

  Panel2 = new qx::fwui::TPanel(Splitter1);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  Panel2->setMinimumWidth(115);
  auto* right = new QVBoxLayout(Panel2);
  right->setContentsMargins(0, 0, 0, 0);
  ctrOleContainer = new qx::fwui::TOleContainer(Panel2);
  ctrOleContainer->setObjectName(QStringLiteral("ctrOleContainer"));
  right->addWidget(ctrOleContainer, 1);
  Label2 = new QLabel(Panel2);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setContentsMargins(16, 16, 0, 0);
  Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Shares the right panel with the chart container. OnBandSelectItem shows one and hides the
  // other, depending on whether the band has measurements.
  Label2->hide();
  right->addWidget(Label2, 1);
  Panel2->hide();
  Splitter1->setStretchFactor(1, 1);
  // The two sizes and the 4-pixel handle add up to the form's width: 209 + 446 + 4 = 659. When the
  // form grows, the stretch factor above gives the extra width to the chart.
  Splitter1->setSizes({209, 446});
  // Panel2's OnResize.
  Panel2->installEventFilter(this);
}

// OnDestroy runs while the child widgets still exist, because Qt deletes them later, in the base
// destructor. The viewer relies on this to take the control out of ctrOleContainer. Removing the
// filter first keeps late resize events of Panel2 away from a form that is going down.
TPolarViewerPointForm::~TPolarViewerPointForm() {
  Panel2->removeEventFilter(this);
  if (OnDestroy) OnDestroy();
}

// Activates the control again after its panel changed size, provided the container is running and
// enabled.
void TPolarViewerPointForm::Panel2Resize() {
  if (ctrOleContainer->IsRunning() && ctrOleContainer->isEnabled()) ctrOleContainer->DoVerb(OLEIVERB_UIACTIVATE);
}

// Watches without consuming: the resize goes on to the base class and to the panel itself.
bool TPolarViewerPointForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Panel2 && event->type() == QEvent::Resize) Panel2Resize();
  return TBaseViewerForm::eventFilter(watched, event);
}

// ---- the sink ----

TNVOEventHandler::TNVOEventHandler(TPolarViewer_Point* owner)
    : TEventDispatcher(DIID__IZelt_TrackViewObjectEvents), owner_(owner) {}

// With no owner the event is answered with S_FALSE, so a sink that the control still holds after
// the viewer let go does no harm to it.
HRESULT TNVOEventHandler::HandleEvent(DISPID id, VARIANT* args, UINT count) {
  return owner_ ? owner_->OnControlEvent(id, args, count) : S_FALSE;
}

// ---- the viewer ----

TPolarViewer_Point::TPolarViewer_Point(IUnknown* outer) : TBaseViewer(outer) {
  m_DataClass = CLSID_PointNode;
  m_bOpenDataStorage = 1;
  m_bMarshalContainer = 1;
  m_bMarshalStorage = 1;
  m_bWorker = 0;
  m_bAdvise = 0;
  m_bUndoEnabled = 0;
}

// The flag is shared with the callback in HookForm. A form that outlives the viewer finds it false
// and does not call back into the deleted object.
TPolarViewer_Point::~TPolarViewer_Point() { *alive_ = false; }

// Finds the two places the viewer works with: the point, whose bands are listed, and the property
// storage for the user settings. State from an earlier binding is cleared first, so a failed bind
// does not leave old properties behind.
HRESULT TPolarViewer_Point::BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) {
  TBaseViewer::BindToObject(pContainer, pObjid, dwReserved);
  if (!pContainer || !pObjid) return PV_REPORT(E_INVALIDARG);
  point_ = *pObjid;
  other1_ = {};
  other2_ = {};
  props_.reset();
  GUID cls{};
  HRESULT hr = pContainer->GetObjectClass(pObjid, &cls);
  if (FAILED(hr)) return PV_REPORT(hr);
  // The viewer may be opened on something below a point, in which case the point is looked up
  // among the parents.
  if (cls != CLSID_PointNode) {
    hr = pContainer->FindSubParent(pObjid, &CLSID_PointNode, nullptr, &point_);
    // Anything but S_OK counts as not found. A success code such as S_FALSE is turned into an
    // error, since passing it on would look like a successful bind.
    if (hr != S_OK) return PV_REPORT(FAILED(hr) ? hr : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  }
  OBJID element{}, source{};
  hr = pContainer->FindSubParent(pObjid, &CLSID_ElemModelNode, nullptr, &element);
  if (hr != S_OK) return PV_REPORT(FAILED(hr) ? hr : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // The settings live on the object the element links to and not on the point, so points whose
  // elements link to the same source share them.
  if (FAILED(hr = pContainer->GetLinkSource(&element, &source, 0))) return PV_REPORT(hr);
  hr = Present(pContainer->OpenObject(&source, nullptr, IID_IUserPropStorage, props_.put_void(), 0), props_);
  if (FAILED(hr)) {
    props_.reset();
    return PV_REPORT(hr);
  }
  return S_OK;
}

HRESULT TPolarViewer_Point::UnbindFromObject() {
  // Must come first: saving needs props_, which the next line releases.
  SaveSettings();
  props_.reset();
  return TBaseViewer::UnbindFromObject();
}

IUnknown* TPolarViewer_Point::ControlUnknown() const { return control_.get(); }

// Gives -1 when there is no control, no data interface or no count, which keeps those cases apart
// from a real count of 0. A failed Count may have written to n, so n is set back.
LONG TPolarViewer_Point::MeasureCount() const {
  qx::ComPtr<IZadudAR_Data> data;
  LONG n = -1;
  if (control_ && SUCCEEDED(control_->Data(data.put())) && data && FAILED(data->Count(&n))) n = -1;
  return n;
}

HRESULT TPolarViewer_Point::Command(DWORD dwCode) { return TBaseViewer::Command(dwCode); }

// Called once for each form that LoadPage creates; a reused form keeps its connections.
void TPolarViewer_Point::HookForm() {
  TPolarViewerPointForm* f = form_;
  // The lambda holds its own copy of the shared flag and tests it before it touches this. The
  // control is released while form_ is still set, because OnFormDestroy reaches the container
  // through it.
  f->OnDestroy = [this, alive = alive_] {
    if (!*alive) return;
    OnFormDestroy();
    form_ = nullptr;
  };
  QObject::connect(f->ListViewBands->selectionModel(), &QItemSelectionModel::selectionChanged, f,
                   [this](const QItemSelection& selected, const QItemSelection& deselected) {
                     // Ignores changes caused by LoadBands clearing the list, and those that
                     // arrive when the form is gone.
                     if (!form_ || selectionGuard_) return;
                     QTreeWidget* list = form_->ListViewBands;
                     // Deselected rows go first: their handling may set reload_, which the
                     // handling of a selected row then reads.
                     for (const QModelIndex& i : deselected.indexes())
                       if (i.column() == 0) OnBandSelectItem(list->topLevelItem(i.row()), false);
                     for (const QModelIndex& i : selected.indexes())
                       if (i.column() == 0) OnBandSelectItem(list->topLevelItem(i.row()), true);
                   });
}

// Keeps exceptions from leaving through the HRESULT interface. After one, the form is removed and
// the page left empty.
HRESULT TPolarViewer_Point::LoadData() {
  try {
    LoadPage();
    return S_OK;
  } catch (const std::exception&) {
  } catch (...) {
  }
  // The page stays empty; the failure is shown.
  delete form_;
  form_ = nullptr;
  SetPageForm(nullptr);
  return PV_REPORT(E_UNEXPECTED);
}

// Reuses the form if there is one and refills its list; the control is created together with a new
// form. The band list comes before the control, so a point without bands gets no control at all.
void TPolarViewer_Point::LoadPage() {
  bool created = false;
  if (form_) {
    form_->show();
  } else {
    form_ = new TPolarViewerPointForm(nullptr, true);
    SetPageForm(form_);
    HookForm();
    created = true;
  }
  TWaitCursor wait;
  if (SUCCEEDED(LoadBands()) && CreateControl(created) && form_->ListViewBands->topLevelItemCount() > 0) {
    QTreeWidgetItem* first = form_->ListViewBands->topLevelItem(0);
    // Nothing is loaded here directly. Selecting the row raises selectionChanged, and
    // OnBandSelectItem loads the band from there.
    form_->ListViewBands->setCurrentItem(first);
    first->setSelected(true);
  }
}

// Drops the old list, keys and DAO, then reads the bands of point_. Row i of the list, bands_
// entry i and bandKeys_[i] belong together, and OnBandSelectItem depends on that. The panels are
// shown at the very end, so a failure on the way leaves them hidden.
HRESULT TPolarViewer_Point::LoadBands() {
  TPolarViewerPointForm* f = form_;
  if (!f || !m_pBoundContainer) return E_UNEXPECTED;
  // Clearing a list with a selected row reports a deselection, which would otherwise run
  // OnBandSelectItem in the middle of the reset.
  selectionGuard_ = true;
  f->ListViewBands->clear();
  selectionGuard_ = false;
  reload_ = true;  // the first band of the new list loads
  f->Panel1->hide();
  f->Panel2->hide();
  bandKeys_.clear();
  bands_.reset();
  dao_.reset();
  qx::ComPtr<IObjectInterface> objects;
  HRESULT hr =
      Present(m_pBoundContainer->OpenObject(&point_, nullptr, IID_IObjectInterface, objects.put_void(), 0), objects);
  if (FAILED(hr)) return hr;
  hr = Present(objects->GetObjectInterface(CLSID_QXPL_PolarView_DAO, IID_IQXPL_PolarView_DAO, dao_.put_void()), dao_);
  if (FAILED(hr)) {
    dao_.reset();
    return hr;
  }
  qx::ComPtr<IObjidArray> keys;
  const HRESULT bandsResult = dao_->GetBandParams(keys.put(), IID_IZeltCommon_ObjectRefArray, bands_.put_void());
  if (FAILED(bandsResult)) return bandsResult;
  if (!keys || !bands_) return E_NOINTERFACE;
  const ULONG n = keys->GetCount();
  if (n && keys->Ary()) bandKeys_.assign(keys->Ary(), keys->Ary() + n);
  // The two arrays arrive separately, so the shorter one sets the number of rows: 5 keys and 4
  // bands give 4 rows.
  const ULONG count = std::min<ULONG>(n, bands_->GetCount());
  for (ULONG i = 0; i < count; ++i) {
    qx::ComPtr<IZeltDict_ParamProp> band;
    qx::ComPtr<IZeltDict_Description> description;
    qx::Bstr name;
    if (FAILED(hr = Present(bands_->getAt(i, IID_IZeltDict_ParamProp, band.put_void()), band))) return hr;
    if (FAILED(hr = Present(band->get_Description(description.put()), description))) return hr;
    if (FAILED(hr = description->get_VisibleName(name.put()))) return hr;
    // A band without a name still gets a row with empty text. Skipping it would shift the rows
    // after it against bandKeys_ and bands_.
    auto* item = new QTreeWidgetItem(f->ListViewBands, {name.get() ? QString::fromUtf16(name.get()) : QString()});
    item->setIcon(0, ResIcon(u"ICON_NYQUIST"));
  }
  if (count == 0) {
    f->Label3->setText(ResString(IDS_NO_BANDS));
    f->Label3->show();
    // Having no bands is reported as a failure so that LoadPage neither creates a control nor
    // selects a row.
    return E_FAIL;
  }
  f->Label3->hide();
  f->Panel1->show();
  f->Panel2->show();
  // Passes on the DAO's own success code, which need not be S_OK.
  return bandsResult;
}

// True means the page can go on, not that a control exists. On a reused form nothing is created,
// and control_ may still be null from an earlier failure; OnBandSelectItem checks for that.
bool TPolarViewer_Point::CreateControl(bool formCreated) {
  if (!formCreated) return true;
  TPolarViewerPointForm* f = form_;
  HRESULT hr = f->ctrOleContainer->CreateObject(CLSID_Zelt_TrackViewObject);
  control_.reset();
  if (FAILED(hr) || FAILED(f->ctrOleContainer->QueryControl(IID_IZelt_TrackViewObject, control_.put_void())) ||
      !control_) {
    control_.reset();
    return false;
  }
  f->ctrOleContainer->DoVerb(OLEIVERB_UIACTIVATE);
  f->update();
  // A control that cannot be connected or set up goes again: the list stays without a chart.
  if (!InitControl()) {
    // Used here as plain cleanup: the form stays, while sink, control and embedded object go.
    OnFormDestroy();
    return false;
  }
  // Settings come last, when the control is connected and configured.
  LoadSettings();
  return true;
}

// Connects the event sink and then applies mode, language and list heights. The Init and
// Configuration interfaces are optional and skipped if the control does not supply them, but once
// supplied they must accept each setting with S_OK, or the control is given up.
bool TPolarViewer_Point::InitControl() {
  sink_ = TNVOEventHandler::make(this);
  if (!sink_) return false;
  HRESULT hr = sink_->Connect(control_.get());
  if (FAILED(hr)) {
    PV_REPORT(hr);
    return false;
  }
  qx::ComPtr<IZadudAR_Init> init;
  if (SUCCEEDED(control_->Init(init.put())) && init) {
    if (init->setMode(WM_STATIC) != S_OK) return false;
    const LONG language = ControlLanguage(TResLoader().Language());
    if (language && init->setLanguage(language) != S_OK) return false;
  }
  qx::ComPtr<IZadudAR_Config> config;
  if (SUCCEEDED(control_->Configuration(config.put())) && config) {
    if (config->SetDefListHeight(50) != S_OK || config->SetMinListHeight(50) != S_OK || config->Commit() != S_OK)
      return false;
  }
  return true;
}

// Runs for deselected and selected rows alike. A deselection just decides whether the selection
// that follows may load; a selection defines the band in the control and then adds its tracks.
void TPolarViewer_Point::OnBandSelectItem(QTreeWidgetItem* item, bool selected) {
  if (!control_ || !form_ || !item) return;
  TWaitCursor wait;
  TPolarViewerPointForm* f = form_;
  QTreeWidget* list = f->ListViewBands;
  if (!selected) {
    // A click into empty space leaves the focused band selected and the chart as it is; the
    // band a click moves to is selected after this and loads.
    reload_ = true;
    QTreeWidgetItem* focused = list->currentItem();
    // After a click into empty space the focused row has lost its selection. reload_ becomes
    // false, and setSelected calls this method again for that row, which sets reload_ back to true
    // and returns without loading. If the focused row is itself selected, reload_ stays true and
    // its selection loads.
    if (focused && !focused->isSelected()) {
      reload_ = false;
      focused->setSelected(true);
    }
    return;
  }
  if (!reload_) {
    reload_ = true;
    return;
  }
  const int index = list->indexOfTopLevelItem(item);
  // Guards both parallel lookups below, since the row number is used for bands_ as well as
  // bandKeys_.
  if (index < 0 || !bands_ || static_cast<size_t>(index) >= bandKeys_.size()) return;
  qx::ComPtr<IZadudAR_Data> data;
  if (FAILED(control_->Data(data.put())) || !data) return;
  qx::ComPtr<IZeltDict_ParamProp> band;
  if (FAILED(bands_->getAt(static_cast<ULONG>(index), IID_IZeltDict_ParamProp, band.put_void())) || !band) return;
  qx::ComPtr<IStream> stream;
  HRESULT hr = MakeParameterStream(stream.put());
  if (FAILED(hr)) {
    PV_REPORT(hr);
    return;
  }
  VARIANT parameter;
  VariantInit(&parameter);
  parameter.vt = VT_UNKNOWN;
  // The variant borrows the pointer without a reference of its own. That is why there is no
  // VariantClear, which would release the stream once too often; stream keeps it alive over the
  // call.
  parameter.punkVal = stream.get();
  if (FAILED(hr = data->DefineParameter(band.get(), parameter))) {
    PV_REPORT(hr);
    return;
  }
  // Counts the bands defined in the control, including those whose tracks cannot be read
  // afterwards.
  ++loads_;
  qx::ComPtr<IZeltCommon_ObjectRefArray> measures;
  if (FAILED(dao_->GetBandTracks(bandKeys_[index], IID_IZeltCommon_ObjectRefArray, measures.put_void())) ||
      !measures)
    return;
  // Without measurements the chart gives way to the message. The loop below then adds nothing and
  // no commit follows.
  const ULONG n = measures->GetCount();
  if (n > 0) {
    f->Label2->hide();
    f->ctrOleContainer->show();
    control_->Show();
  } else {
    f->Label2->setText(ResString(IDS_NO_DATA));
    f->Label2->show();
    f->ctrOleContainer->hide();
    control_->Hide();
  }
  bool added = false;
  // The first track that fails ends the loop, but the tracks before it are kept: with 5 measures
  // and a failure at index 3, three tracks are committed.
  for (ULONG i = 0; i < n; ++i) {
    qx::ComPtr<IZeltDict_TrackData> track;
    qx::ComPtr<IDispatch> dispatch;
    if (FAILED(measures->getAt(i, IID_IZeltDict_TrackData, track.put_void())) || !track ||
        FAILED(track->QueryInterface(IID_IDispatch, dispatch.put_void())) || !dispatch)
      break;
    if (FAILED(hr = data->Add(dispatch.get()))) {
      PV_REPORT(hr);
      break;
    }
    added = true;
  }
  // One rebuild of the control's list for the whole band.
  if (added && FAILED(hr = data->Commit())) PV_REPORT(hr);
}

// Takes the control down in order: events off, references released, embedded object destroyed. It
// is reached from the form's destructor and from a failed CreateControl, so one form can bring it
// here twice; the checks turn the second pass into a no-op.
void TPolarViewer_Point::OnFormDestroy() {
  if (control_ || sink_) {
    // A sink whose Disconnect failed stays with the control until the control lets it go.
    if (sink_) {
      if (control_) sink_->Disconnect(control_.get());
      // Runs even if Disconnect failed, because the control may then still send events to the
      // sink.
      sink_->Detach();
    }
    sink_.reset();
    // The viewer's own reference goes before the container destroys the object.
    control_.reset();
  }
  if (form_ && form_->ctrOleContainer->HasObject()) {
    form_->ctrOleContainer->DoVerb(OLEIVERB_HIDE);
    form_->ctrOleContainer->DestroyObject();
  }
}

HRESULT TPolarViewer_Point::OnControlEvent(DISPID, VARIANT*, UINT) { return form_ ? E_INVALIDARG : S_FALSE; }

// The two loads are independent, and their results are dropped on purpose of keeping the control
// usable: without stored settings it runs with what it has. False means there is no control.
bool TPolarViewer_Point::LoadSettings() {
  if (!control_) return false;
  LoadViewSettings();
  LoadUserSettings();
  return true;
}

// User settings are written only if the view settings went through with S_OK. S_FALSE, as when
// there is no property storage, gives false without a report; failures are reported.
bool TPolarViewer_Point::SaveSettings() {
  if (!control_) return false;
  HRESULT hr = SaveViewSettings();
  if (hr == S_OK) hr = SaveUserSettings();
  if (hr == S_OK) return true;
  if (FAILED(hr)) PV_REPORT(hr);
  return false;
}

// View settings go to the registry of the current user, so they are independent of the object
// shown. The control writes into a storage, whose bytes are saved as one binary value.
HRESULT TPolarViewer_Point::SaveViewSettings() {
  if (!control_) return E_UNEXPECTED;
  qx::ComPtr<IZadudAR_Storage> storage;
  HRESULT hr = Present(control_->Storage(storage.put()), storage);
  if (FAILED(hr)) return hr;
  std::vector<BYTE> bytes;
  if ((hr = qx::SaveStorageImage([&](IStorage* s) { return storage->SaveViewProp(s); }, bytes)) != S_OK) return hr;
  qx::ComPtr<IArvRegistry> key = WorkKey(KEY_WRITE, &hr);
  if (FAILED(hr)) return hr;
  return key->SetBinary(kViewSettingsValue, bytes.data(), static_cast<DWORD>(bytes.size()), REG_BINARY);
}

HRESULT TPolarViewer_Point::LoadViewSettings() {
  if (!control_) return E_UNEXPECTED;
  HRESULT hr = S_OK;
  qx::ComPtr<IArvRegistry> key = WorkKey(KEY_READ, &hr);
  if (FAILED(hr)) return hr;
  REGBINARY_tag value{};
  // No stored value is a normal case on first use and is answered with S_FALSE, not an error.
  if (FAILED(key->GetBinary(kViewSettingsValue, &value)) || !value.pData) return S_FALSE;
  // Copied first because the buffer from GetBinary must be freed here; after that the early
  // returns below have nothing to release.
  const std::vector<BYTE> bytes(value.pData, value.pData + value.nSize);
  CoTaskMemFree(value.pData);
  if (bytes.empty()) return S_FALSE;
  qx::ComPtr<IStorage> image;
  // Bytes that are no compound file leave the control's defaults.
  if (FAILED(hr = qx::OpenStorageImage(bytes.data(), static_cast<ULONG>(bytes.size()), image.put()))) return hr;
  qx::ComPtr<IZadudAR_Storage> storage;
  if (FAILED(hr = Present(control_->Storage(storage.put()), storage))) return hr;
  return storage->LoadViewProp(image.get());
}

// User settings go into the property storage found by BindToObject, so they belong to the measured
// object and not to the Windows user. Without that storage nothing is saved and the result is
// S_FALSE.
HRESULT TPolarViewer_Point::SaveUserSettings() {
  if (!control_) return E_UNEXPECTED;
  if (!props_) return S_FALSE;
  qx::ComPtr<IZadudAR_Storage> storage;
  HRESULT hr = Present(control_->Storage(storage.put()), storage);
  if (FAILED(hr)) return hr;
  std::vector<BYTE> image;
  if ((hr = qx::SaveStorageImage([&](IStorage* s) { return storage->SaveUserProp(s); }, image)) != S_OK) return hr;
  qx::ComPtr<IByteArray> bytes;
  hr = Present(CoCreateInstance(CLSID_ByteArray, nullptr, CLSCTX_INPROC_SERVER, IID_IByteArray, bytes.put_void()),
               bytes);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = bytes->Alloc(static_cast<ULONG>(image.size())))) return hr;
  // The array must have the full size and a buffer before the copy, or memcpy would write out of
  // bounds. An empty image needs no buffer.
  if (bytes->GetCount() != image.size() || (!image.empty() && !bytes->Ary())) return E_FAIL;
  if (!image.empty()) std::memcpy(bytes->Ary(), image.data(), image.size());
  return props_->SetUserProp(kUserSettingsKey1, kUserSettingsKey2, CLSID_ByteArray, bytes.get());
}

// Reads the image back under the same two keys and class that SaveUserSettings writes. A missing,
// unreadable or empty entry gives S_FALSE and leaves the control as it is; an image that cannot be
// opened is a failure.
HRESULT TPolarViewer_Point::LoadUserSettings() {
  if (!control_) return E_UNEXPECTED;
  if (!props_) return S_FALSE;
  qx::ComPtr<IByteArray> bytes;
  if (FAILED(props_->GetUserProp(kUserSettingsKey1, kUserSettingsKey2, CLSID_ByteArray, IID_IByteArray,
                                 bytes.put_void())) ||
      !bytes || bytes->GetCount() == 0 || !bytes->Ary())
    return S_FALSE;
  qx::ComPtr<IStorage> image;
  HRESULT hr = qx::OpenStorageImage(bytes->Ary(), bytes->GetCount(), image.put());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IZadudAR_Storage> storage;
  if (FAILED(hr = Present(control_->Storage(storage.put()), storage))) return hr;
  return storage->LoadUserProp(image.get());
}

// ---- the class table ----

namespace {

// Both lists carry no count and end with a null pointer, which has to stay last when an entry is
// added.
const CATID* const kCategories[] = {&CATID_ARV_Viewer, &CATID_MultiObjectViewer, &CATID_EditObjectViewer, nullptr};
const GUID* const kServed[] = {&CLSID_CalcBandsSet, nullptr};

// The entries are filled by position, so their order must match the fields of tagFactoryData.
const tagFactoryData kClassTable[] = {
    {&CLSID_PolarViewer_Point, &CreateFrameworkObject<TPolarViewer_Point>, u"PolarViewer_Point of Quorvex-Standard",
     u",ICON_NYQUIST", u"Both", {0, 0}, nullptr, nullptr, kCategories, IDS_LOCUS, nullptr, kServed, 2, 700},
};

}  // namespace

// The span refers to a static table and stays valid as long as the module is loaded.
std::span<const tagFactoryData> classTable() { return kClassTable; }

}  // namespace polarview
