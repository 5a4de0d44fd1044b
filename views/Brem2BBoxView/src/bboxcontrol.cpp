/*
 * Implements the viewer control as one COM object that is at once the dual interface, the manager
 * and the host of a Qt window. The persistence methods keep extent and enabled flag in a small
 * fixed-size record, either straight in a stream or in a named stream of a storage. The window may
 * come and go during the object's life: CreateWidget fills it from the manager's present state,
 * and the notifications do without it when it is absent. Notifications can arrive on worker
 * threads, so they pass through OnControlThread, which runs them on the control's thread before
 * they touch widgets or fire events.
 */
#include "bboxcontrol.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QThread>

#include <cstring>
#include <new>

#include "qx/text.h"

namespace bbox {

namespace {

// A VT_I4 variant owns no memory, so callers need not clear it.
VARIANT varI4(LONG v) {
  VARIANT r{};
  r.vt = VT_I4;
  r.lVal = v;
  return r;
}

// Written byte by byte, lowest first, so the stored form does not depend on the machine: 0x0102
// becomes 02 01 00 00.
void putLe32(BYTE* p, ULONG v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
// Each byte is widened to ULONG before the shift; as a plain int, a top byte of 0x80 or more would
// be shifted into the sign bit.
ULONG getLe32(const BYTE* p) {
  return ULONG{p[0]} | (ULONG{p[1]} << 8) | (ULONG{p[2]} << 16) | (ULONG{p[3]} << 24);
}

// Saving and loading through a storage both use this stream name; changing it would make documents
// already saved unreadable.
const char16_t kContents[] = u"Contents";

}  // namespace

CBrem2BBoxView::CBrem2BBoxView()
    : TControlFrame(CLSID_Brem2BBoxView, DIID__IBrem2BBoxViewEvents, kBBoxViewExtent, kBBoxViewMiscStatus),
      thread_(std::make_unique<QObject>()) {}

CBrem2BBoxView::~CBrem2BBoxView() {
  // The workers end while the control can still serve their notifications.
  if (FAILED(Finalize(nullptr))) SetErrorInfo(0, nullptr);  // not initialized: nothing to end
  // Follows Finalize because notifications served while the workers end may still use the window.
  DestroyControlWidget();
}

HRESULT CBrem2BBoxView::create(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* object = new (std::nothrow) CBrem2BBoxView;
  if (!object) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(riid, ppv);
  // Drops the reference the object was created with. After a successful query the caller's
  // reference remains; after a failed one this deletes the object.
  object->Release();
  return hr;
}

HRESULT CBrem2BBoxView::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  void* p = nullptr;
  // IUnknown gets the same pointer on each query, as COM identity demands. The casts matter: with
  // several interface bases, each has its own address within the object.
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IBrem2BBoxView)
    p = static_cast<IBrem2BBoxView*>(this);
  else if (riid == IID_ISupportErrorInfo)
    p = static_cast<ISupportErrorInfo*>(this);
  else if (riid == IID_IBrem2BBoxViewMgr)
    p = static_cast<IBrem2BBoxViewMgr*>(this);
  else
    p = QueryFrame(riid);
  *ppv = p;
  if (!p) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG CBrem2BBoxView::Release() {
  // The count is kept in a local because no member may be read once the object has deleted itself.
  const ULONG r = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (r == 0) delete this;
  return r;
}

// ---- IBrem2BBoxView ----

HRESULT CBrem2BBoxView::get_Enabled(VARIANT_BOOL* pbool) {
  if (!pbool) return E_POINTER;
  *pbool = enabled_ ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// The value is stored as passed, and get_Enabled turns anything non-zero into VARIANT_TRUE.
HRESULT CBrem2BBoxView::put_Enabled(VARIANT_BOOL vbool) {
  enabled_ = vbool;
  dirty_ = true;
  if (QWidget* w = ControlWidget()) w->update();
  return S_OK;
}

HRESULT CBrem2BBoxView::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_IBrem2BBoxView ? S_OK : S_FALSE;
}

namespace {
using D = qx::DispBuilder<IBrem2BBoxView>;
constexpr auto kBBoxViewDispTable = qx::makeDispTable<IBrem2BBoxView>(
    D::get<&IBrem2BBoxView::get_Enabled>(u"Enabled", DISPID_BBOX_ENABLED).returns(VT_BOOL),
    D::put<&IBrem2BBoxView::put_Enabled>(u"Enabled", DISPID_BBOX_ENABLED).args(qx::arg(VT_BOOL)));
}  // namespace

qx::DispTable<IBrem2BBoxView> CBrem2BBoxView::dispTable() { return kBBoxViewDispTable; }

// ---- persistence ----

HRESULT CBrem2BBoxView::Load(IStream* pStm) {
  if (!pStm) return E_POINTER;
  BYTE b[kContentsBytes] = {};
  ULONG read = 0;
  HRESULT hr = pStm->Read(b, kContentsBytes, &read);
  if (FAILED(hr)) return hr;
  // A stream that ends early can still report success from Read, so the byte count is checked as
  // well.
  if (read != kContentsBytes) return E_FAIL;
  // Records of an earlier version are read with the same layout: version at 0, width at 4, height
  // at 8, enabled flag at 12. Later versions are refused.
  if (getLe32(b) > kContentsVersion) return E_FAIL;
  SIZEL extent{static_cast<LONG>(getLe32(b + 4)), static_cast<LONG>(getLe32(b + 8))};
  // The extent comes first: if it is refused, the flag and the dirty state stay as they were.
  if (FAILED(hr = SetExtent(DVASPECT_CONTENT, &extent))) return hr;
  enabled_ = static_cast<VARIANT_BOOL>(b[12] | (b[13] << 8));
  dirty_ = false;
  return S_OK;
}

HRESULT CBrem2BBoxView::Save(IStream* pStm, BOOL fClearDirty) {
  if (!pStm) return E_POINTER;
  SIZEL extent{};
  GetExtent(DVASPECT_CONTENT, &extent);
  BYTE b[kContentsBytes] = {};
  putLe32(b, kContentsVersion);
  putLe32(b + 4, static_cast<ULONG>(extent.cx));
  putLe32(b + 8, static_cast<ULONG>(extent.cy));
  // Going through uint16_t keeps the bit pattern: VARIANT_TRUE is -1, stored as FF FF, and Load
  // turns 0xFFFF back into -1.
  const auto e = static_cast<uint16_t>(enabled_);
  b[12] = static_cast<BYTE>(e);
  b[13] = static_cast<BYTE>(e >> 8);
  ULONG written = 0;
  const HRESULT hr = pStm->Write(b, kContentsBytes, &written);
  if (FAILED(hr)) return hr;
  // A short write counts as failure even when Write reports success, and the control stays dirty.
  if (written != kContentsBytes) return STG_E_MEDIUMFULL;
  if (fClearDirty) dirty_ = false;
  return S_OK;
}

HRESULT CBrem2BBoxView::GetSizeMax(ULARGE_INTEGER* pCbSize) {
  if (!pCbSize) return E_POINTER;
  pCbSize->QuadPart = kContentsBytes;
  return S_OK;
}

// Resets the extent and the dirty state but leaves the enabled flag alone.
HRESULT CBrem2BBoxView::InitNew() {
  SIZEL extent = kBBoxViewExtent;
  SetExtent(DVASPECT_CONTENT, &extent);
  dirty_ = false;
  return S_OK;
}

HRESULT CBrem2BBoxView::InitNew(IStorage* pStg) { return pStg ? InitNew() : E_POINTER; }

HRESULT CBrem2BBoxView::Load(IStorage* pStg) {
  if (!pStg) return E_POINTER;
  qx::ComPtr<IStream> stream;
  HRESULT hr = pStg->OpenStream(kContents, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.put());
  if (FAILED(hr)) return hr;
  return Load(stream.get());
}

HRESULT CBrem2BBoxView::Save(IStorage* pStg, BOOL) {
  if (!pStg) return E_POINTER;
  qx::ComPtr<IStream> stream;
  HRESULT hr = pStg->CreateStream(kContents, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, stream.put());
  if (FAILED(hr)) return hr;
  // The storage form clears the dirty state on success whatever the caller's second argument,
  // which is ignored.
  return Save(stream.get(), TRUE);
}

// ---- the window ----

HRESULT CBrem2BBoxView::CreateWidget(QWidget* parent, QWidget** widget) {
  // The window gets the address of memory_, which belongs to the control. What WidgetDestroying
  // records there is thus at hand for the next window.
  auto* w = new (std::nothrow) CBBoxControlWindow(this, &memory_, parent, pageFactory_);
  if (!w) return E_OUTOFMEMORY;
  window_ = w;
  // The controls follow the manager's present state.
  w->RefreshButton()->setEnabled(MachineViewOpen() && State() != BBoxState_Search);
  // Each row is set where it was put (looking a file's row up walks the rows).
  CBBoxFileListView* list = w->FileList();
  // Files found while there was no window were not put into any list, so they are added here.
  for (const CBBoxFileEntry& e : Files()) {
    const int row = list->InsertFile(e);
    list->UpdateRow(row, e);
    if (e.IsLoaded()) list->item(row)->setCheckState(Qt::Checked);
  }
  *widget = w;
  return S_OK;
}

void CBrem2BBoxView::WidgetDestroying() {
  // Must come before the pointer is cleared.
  if (window_) memory_.Remember(*this);
  window_.clear();
}

// ---- notifications ----

void CBrem2BBoxView::OnControlThread(const std::function<void()>& f) {
  // A blocking queued call to one's own thread would deadlock, so a call already on the control's
  // thread runs directly, as it does when there is no Qt application to serve an event loop.
  if (!QCoreApplication::instance() || QThread::currentThread() == thread_->thread()) {
    f();
    return;
  }
  // The worker waits here; the control's thread serves the call from its event loop, also
  // while it waits for this worker to end.
  QMetaObject::invokeMethod(thread_.get(), f, Qt::BlockingQueuedConnection);
}

void CBrem2BBoxView::ShowMessage(UINT id) {
  if (window_) window_->TabHost()->ShowMessageAll(qx::toUtf8(BBoxString(id, Language())));
}

void CBrem2BBoxView::FireState(LONG state) { Events().fireDispatch(DISPID_STATE, {varI4(state)}); }

void CBrem2BBoxView::FireError(HRESULT hr, const std::u16string& text) {
  BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!b) return;  // no text, no event
  VARIANT msg{};
  msg.vt = VT_BSTR;
  msg.bstrVal = b;
  // The arguments are the code, then the text. The variant merely borrows the string, which is
  // freed here after the call.
  Events().fireDispatch(DISPID_ERROR, {varI4(hr), msg});
  SysFreeString(b);
}

void CBrem2BBoxView::FireNextFile(const std::string& path) {
  const std::u16string wide = qx::toUtf16(path);
  BSTR b = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (!b) return;
  VARIANT name{};
  name.vt = VT_BSTR;
  name.bstrVal = b;
  Events().fireDispatch(DISPID_NEXT_FILE, {name});
  SysFreeString(b);
}

void CBrem2BBoxView::OnMachineViewChanged() {
  OnControlThread([this] {
    if (window_) {
      // The list is emptied when the machine view closes; when one opens, OnSearchStarted does it.
      if (!MachineViewOpen()) window_->FileList()->ClearFiles();
      window_->RefreshButton()->setEnabled(MachineViewOpen() && State() != BBoxState_Search);
    }
    ShowMessage(106);
  });
}

void CBrem2BBoxView::OnSearchStarted() {
  OnControlThread([this] {
    if (!window_) return;
    window_->FileList()->ClearFiles();
    window_->RefreshButton()->setEnabled(false);
  });
}

void CBrem2BBoxView::OnFileChanged(ULONG fileId) {
  OnControlThread([this, fileId] {
    // The entry is a copy taken on the control's thread; an id that is no longer known ends the
    // notification without an event.
    const std::optional<CBBoxFileEntry> entry = FindFile(fileId);
    if (!entry) return;
    FireNextFile(entry->Path());
    if (!window_) return;
    // A search adds rows and a loading updates existing ones. In other states the event has gone
    // out but the list is left alone.
    const LONG state = State();
    if (state == BBoxState_Search)
      window_->FileList()->InsertFile(*entry);
    else if (state == BBoxState_CfgLoading || state == BBoxState_DataLoading)
      window_->FileList()->UpdateFile(*entry);
  });
}

void CBrem2BBoxView::OnSearchDone(LONG status, HRESULT hr) {
  OnControlThread([this, status, hr] {
    if (window_) window_->RefreshButton()->setEnabled(MachineViewOpen());
    // Just status -1 raises the error event; other outcomes of a search are not reported here.
    if (status == -1) FireError(hr, BBoxString(120, Language()) + u" " + BBoxMessage(hr, Language()));
  });
}

void CBrem2BBoxView::OnConfigurationStarted() {
  OnControlThread([this] {
    if (window_) window_->TabHost()->ShowMessageAll(std::string());
  });
}

void CBrem2BBoxView::OnFileError(ULONG fileId, HRESULT hr, IUnknown* errorInfo) {
  // The file list and the tabs stay as they are: a failed file does not end a data loading.
  OnControlThread([this, fileId, hr, errorInfo] {
    if (window_) {
      if (const std::optional<CBBoxFileEntry> entry = FindFile(fileId)) window_->FileList()->UpdateFile(*entry);
    }
    std::u16string text;
    qx::ComPtr<ITndFileError> error;
    // The raw pointer needs no extra reference, because the worker that passed it waits until this
    // call is over.
    if (errorInfo && SUCCEEDED(errorInfo->QueryInterface(IID_ITndFileError, error.put_void()))) {
      LPWSTR t = nullptr;
      if (SUCCEEDED(error->GetText(&t)) && t) text = t;
      // Runs whether or not GetText succeeded; freeing null does nothing. If it failed, the event
      // carries the prefix text alone.
      CoTaskMemFree(t);
    } else {
      text = BBoxMessage(hr, Language());
    }
    FireError(hr, BBoxString(117, Language()) + u" " + text);
  });
}

void CBrem2BBoxView::ChoosePageContent(bool configurationRead) {
  if (!window_) return;
  // The order decides: a missing machine view outranks an empty file list, which outranks the
  // point. With files but no open point, the last branch shows the same text as without a machine
  // view.
  if (!MachineViewOpen()) {
    ShowMessage(106);
  } else if (Files().empty()) {
    ShowMessage(118);
  } else if (PointViewOpen() && configurationRead) {
    window_->TabHost()->ShowPoint(BBoxPoint{LogicNum(), DirectionID(), Suffix()}, Configuration());
  } else if (PointViewOpen()) {
    ShowMessage(119);
  } else {
    ShowMessage(106);
  }
}

void CBrem2BBoxView::OnConfigurationDone(LONG status) {
  // Just status 0 counts as a configuration that was read; any other leads to the message pages.
  OnControlThread([this, status] { ChoosePageContent(status == 0); });
}

void CBrem2BBoxView::OnPointViewChanged() {
  // No loading has just ended here, so the manager is asked whether a configuration is already
  // there.
  OnControlThread([this] { ChoosePageContent(ConfigurationLoaded()); });
}

void CBrem2BBoxView::OnStateChanged(LONG state) {
  OnControlThread([this, state] { FireState(state); });
}

void CBrem2BBoxView::OnBusy(bool busy) {
  OnControlThread([this, busy] {
    if (!window_) return;
    window_->TabHost()->SetBusy(busy);
    // Locks the list while work is running, so the user cannot tick files meanwhile.
    window_->FileList()->setEnabled(!busy);
  });
}

void CBrem2BBoxView::OnDataReady(ULONG fileId, BBoxTagData& data) {
  // The data is captured by reference, which holds only because the worker blocks until the call
  // returns. A non-blocking call would leave the reference dangling.
  OnControlThread([this, fileId, &data] {
    if (window_) window_->TabHost()->AddFileData(fileId, data);
  });
}

void CBrem2BBoxView::OnFileLoadChanged(ULONG fileId, bool loaded) {
  OnControlThread([this, fileId, loaded] {
    // Acts on unloading alone; the data of a loaded file arrives through OnDataReady.
    if (!loaded && window_) window_->TabHost()->RemoveFileData(fileId);
  });
}

}  // namespace bbox
