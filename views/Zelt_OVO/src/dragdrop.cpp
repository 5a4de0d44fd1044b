#include "dragdrop.h"

#include <QDropEvent>
#include <QObject>
#include <QWidget>

#include "qx/comobject.h"
#include "qx/dispatch.h"
#include "qx/hresult.h"
#include "qx/storage.h"

namespace ovo {

CLIPFORMAT ovoDragFormat() {
  static const auto format = static_cast<CLIPFORMAT>(RegisterClipboardFormatA("IOrbitVO_DataSource"));
  return format;
}

FORMATETC ovoDragFormatEtc() { return FORMATETC{ovoDragFormat(), nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM}; }

namespace {

HRESULT writeOper(IStream* stream, ULONG oper) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(oper), static_cast<uint8_t>(oper >> 8),
                            static_cast<uint8_t>(oper >> 16), static_cast<uint8_t>(oper >> 24)};
  ULONG written = 0;
  const HRESULT hr = stream->Write(bytes, 4, &written);
  if (FAILED(hr)) return hr;
  return written == 4 ? hr : STG_E_MEDIUMFULL;
}

// The enumerator of the source's one format.
class FormatEnum final : public qx::ComObject<FormatEnum, IEnumFORMATETC> {
 public:
  explicit FormatEnum(ULONG position = 0) : position_(position) {}

  HRESULT Next(ULONG celt, FORMATETC* rgelt, ULONG* pceltFetched) override {
    if (!rgelt || (celt != 1 && !pceltFetched)) return E_INVALIDARG;
    ULONG got = 0;
    if (celt > 0 && position_ == 0) {
      rgelt[0] = ovoDragFormatEtc();
      position_ = 1;
      got = 1;
    }
    if (pceltFetched) *pceltFetched = got;
    return got == celt ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG celt) override {
    if (celt == 0) return S_OK;
    const bool had = position_ == 0;
    position_ = 1;
    return had && celt == 1 ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumFORMATETC** ppenum) override {
    if (!ppenum) return E_POINTER;
    *ppenum = qx::makeObject<FormatEnum>(position_).detach();
    return S_OK;
  }

 private:
  ULONG position_;
};

}  // namespace

// ---- COV_DODataSource ----

HRESULT COV_DODataSource::create(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* object = new (std::nothrow) COV_DODataSource;
  if (!object) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

HRESULT COV_DODataSource::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IOrbitVO_DataSource)
    *ppv = static_cast<IOrbitVO_DataSource*>(this);
  else if (riid == IID_IDropSource)
    *ppv = static_cast<IDropSource*>(this);
  else if (riid == IID_IDataObject)
    *ppv = static_cast<IDataObject*>(this);
  else
    *ppv = nullptr;
  if (!*ppv) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG COV_DODataSource::Release() {
  const ULONG r = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (r == 0) delete this;
  return r;
}

HRESULT COV_DODataSource::get_OperType(ULONG* pVal) {
  if (!pVal) return E_INVALIDARG;
  *pVal = operType_;
  return S_OK;
}

HRESULT COV_DODataSource::put_OperType(ULONG newVal) {
  operType_ = newVal;
  return S_OK;
}

HRESULT COV_DODataSource::QueryContinueDrag(BOOL fEscapePressed, DWORD grfKeyState) {
  if (fEscapePressed) return DRAGDROP_S_CANCEL;
  if (grfKeyState & MK_LBUTTON) return S_OK;
  return DRAGDROP_S_DROP;
}

HRESULT COV_DODataSource::GiveFeedback(DWORD) { return DRAGDROP_S_USEDEFAULTCURSORS; }

HRESULT COV_DODataSource::EnumFormatEtc(DWORD dwDirection, IEnumFORMATETC** ppenumFormatEtc) {
  if (!ppenumFormatEtc) return E_POINTER;
  *ppenumFormatEtc = nullptr;
  if (dwDirection != DATADIR_GET) return E_NOTIMPL;
  *ppenumFormatEtc = qx::makeObject<FormatEnum>().detach();
  return S_OK;
}

HRESULT COV_DODataSource::QueryGetData(FORMATETC* f) {
  if (!f) return E_INVALIDARG;
  if (f->cfFormat != ovoDragFormat()) return DV_E_FORMATETC;
  if (f->tymed != TYMED_ISTREAM) return DV_E_TYMED;
  if (f->dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  return S_OK;
}

HRESULT COV_DODataSource::GetData(FORMATETC* f, STGMEDIUM* medium) {
  if (!f || !medium) return E_INVALIDARG;
  HRESULT hr = QueryGetData(f);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IStream> stream;
  if (FAILED(hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.put()))) return hr;
  if (FAILED(hr = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr))) return hr;
  if (FAILED(hr = writeOper(stream.get(), operType_))) return hr;
  // Handed out at its start: readers that read from the position find the operation.
  if (FAILED(hr = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr))) return hr;
  medium->tymed = TYMED_ISTREAM;
  medium->pstm = stream.detach();
  medium->pUnkForRelease = nullptr;
  return S_OK;
}

HRESULT COV_DODataSource::GetDataHere(FORMATETC* f, STGMEDIUM* medium) {
  if (!f || !medium || medium->tymed != TYMED_ISTREAM || !medium->pstm) return E_INVALIDARG;
  const HRESULT hr = QueryGetData(f);
  if (FAILED(hr)) return hr;
  return writeOper(medium->pstm, operType_);
}

using SourceDisp = qx::DispBuilder<COV_DODataSource>;
constexpr auto kSourceDispTable =
    qx::makeDispTable<COV_DODataSource>(SourceDisp::get<&IOrbitVO_DataSource::get_OperType>(u"OperType", 1),
                                        SourceDisp::put<&IOrbitVO_DataSource::put_OperType>(u"OperType", 1));
qx::DispTable<COV_DODataSource> COV_DODataSource::dispTable() { return kSourceDispTable; }

// ---- COV_DODataTarget ----

HRESULT COV_DODataTarget::create(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* object = new (std::nothrow) COV_DODataTarget;
  if (!object) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

HRESULT COV_DODataTarget::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IOrbitVO_DataTarget)
    *ppv = static_cast<IOrbitVO_DataTarget*>(this);
  else if (riid == IID_IDropTarget)
    *ppv = static_cast<IDropTarget*>(this);
  else
    *ppv = nullptr;
  if (!*ppv) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG COV_DODataTarget::Release() {
  const ULONG r = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (r == 0) delete this;
  return r;
}

HRESULT COV_DODataTarget::get_OperType(ULONG* pVal) {
  if (!pVal) return E_INVALIDARG;
  *pVal = operType_;
  return S_OK;
}

HRESULT COV_DODataTarget::put_OperType(ULONG newVal) {
  operType_ = newVal;
  return S_OK;
}

HRESULT COV_DODataTarget::DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  FORMATETC f = ovoDragFormatEtc();
  entered_ = data && data->QueryGetData(&f) == S_OK ? DROPEFFECT_MOVE : DROPEFFECT_NONE;
  *effect = entered_;
  return S_OK;
}

HRESULT COV_DODataTarget::DragOver(DWORD, POINTL, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  *effect = entered_;
  return S_OK;
}

HRESULT COV_DODataTarget::DragLeave() {
  entered_ = DROPEFFECT_NONE;
  return S_OK;
}

HRESULT COV_DODataTarget::Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  entered_ = DROPEFFECT_NONE;
  *effect = DROPEFFECT_NONE;
  FORMATETC f = ovoDragFormatEtc();
  STGMEDIUM medium{};
  medium.tymed = TYMED_ISTREAM;
  if (!data || FAILED(data->GetData(&f, &medium)) || medium.tymed != TYMED_ISTREAM || !medium.pstm) {
    ReleaseStgMedium(&medium);
    return E_INVALIDARG;
  }
  HRESULT hr = medium.pstm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) {
    ReleaseStgMedium(&medium);
    return hr;
  }
  uint8_t bytes[4] = {};
  ULONG got = 0;
  hr = medium.pstm->Read(bytes, 4, &got);
  ReleaseStgMedium(&medium);
  // A short or failed read carries no operation.
  if (FAILED(hr) || got != 4) return S_OK;
  const ULONG oper = bytes[0] | (ULONG(bytes[1]) << 8) | (ULONG(bytes[2]) << 16) | (ULONG(bytes[3]) << 24);
  *effect = oper == operType_ ? DROPEFFECT_MOVE : DROPEFFECT_NONE;
  return S_OK;
}

using TargetDisp = qx::DispBuilder<COV_DODataTarget>;
constexpr auto kTargetDispTable =
    qx::makeDispTable<COV_DODataTarget>(TargetDisp::get<&IOrbitVO_DataTarget::get_OperType>(u"OperType", 1),
                                        TargetDisp::put<&IOrbitVO_DataTarget::put_OperType>(u"OperType", 1));
qx::DispTable<COV_DODataTarget> COV_DODataTarget::dispTable() { return kTargetDispTable; }

// ---- Drags from this process only ----

namespace {

constexpr const char* kGuardName = "ovoLocalDropGuard";

// Swallows the drag events of drags that another process started (Qt knows no source for them),
// before the window's drop target sees them.
class LocalDropGuard final : public QObject {
 public:
  explicit LocalDropGuard(QWidget* window) : QObject(window), window_(window) { setObjectName(kGuardName); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_) return false;
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        if (e->source()) return false;
        e->setDropAction(Qt::IgnoreAction);
        e->ignore();
        return true;
      }
      default:
        return false;
    }
  }

 private:
  QWidget* window_;
};

}  // namespace

HRESULT RegisterLocalDropTarget(QWidget* window, IDropTarget* target) {
  if (!window || !target) return E_INVALIDARG;
  const HRESULT hr = RegisterDragDrop(window, target);
  if (FAILED(hr)) return hr;
  // Installed after the target's filter, so it sees the events first.
  window->installEventFilter(new LocalDropGuard(window));
  return S_OK;
}

HRESULT RevokeLocalDropTarget(QWidget* window) {
  if (!window) return E_INVALIDARG;
  if (auto* guard = window->findChild<LocalDropGuard*>(kGuardName, Qt::FindDirectChildrenOnly)) {
    window->removeEventFilter(guard);
    delete guard;
  }
  return RevokeDragDrop(window);
}

}  // namespace ovo
