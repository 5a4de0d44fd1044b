// The view controls' drag data source and drop target (see qxchart/operdrag.h).
#include "qxchart/operdrag.h"

#include "qx/comobject.h"
#include "qx/hresult.h"
#include "qx/storage.h"

namespace qx::chart {
namespace {

// Writes the number low byte first, whatever the machine's byte order, so 0x0102 goes out as 02 01
// 00 00. Drop puts it together in the same order. A short write that reports success is turned
// into an error.
HRESULT writeOper(IStream* stream, ULONG oper) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(oper), static_cast<uint8_t>(oper >> 8),
                            static_cast<uint8_t>(oper >> 16), static_cast<uint8_t>(oper >> 24)};
  ULONG written = 0;
  const HRESULT hr = stream->Write(bytes, 4, &written);
  if (FAILED(hr)) return hr;
  return written == 4 ? hr : STG_E_MEDIUMFULL;
}

// The enumerator of a source's one format.
class FormatEnum final : public qx::ComObject<FormatEnum, IEnumFORMATETC> {
 public:
  // Position 0 means the format is still to be handed out, 1 that the enumeration is at its end.
  FormatEnum(FORMATETC format, ULONG position) : format_(format), position_(position) {}

  // Asking for a number other than one requires pceltFetched, since the caller could not otherwise
  // learn how many arrived. A request for two on a fresh enumerator delivers one and returns
  // S_FALSE.
  HRESULT Next(ULONG celt, FORMATETC* rgelt, ULONG* pceltFetched) override {
    if (!rgelt || (celt != 1 && !pceltFetched)) return E_INVALIDARG;
    ULONG got = 0;
    if (celt > 0 && position_ == 0) {
      rgelt[0] = format_;
      position_ = 1;
      got = 1;
    }
    if (pceltFetched) *pceltFetched = got;
    return got == celt ? S_OK : S_FALSE;
  }
  // Skipping more than the one remaining format still moves to the end, but reports S_FALSE.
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
  // The copy takes over the current position, and detach leaves its reference to the caller.
  HRESULT Clone(IEnumFORMATETC** ppenum) override {
    if (!ppenum) return E_POINTER;
    *ppenum = qx::makeObject<FormatEnum>(format_, position_).detach();
    return S_OK;
  }

 private:
  FORMATETC format_;
  ULONG position_;
};

}  // namespace

CLIPFORMAT OperDragFormat::format() const {
  // Registered on first use; the platform answers the same number for the same name.
  return static_cast<CLIPFORMAT>(RegisterClipboardFormatA(name_));
}

// ---- source ----

HRESULT COperDragSource::GetOperType(ULONG* pVal) const {
  if (!pVal) return E_INVALIDARG;
  *pVal = operType_;
  return S_OK;
}

// Escape is tested first, so it cancels even when the button is released at the same moment. The
// drag lasts as long as the left button is down.
HRESULT COperDragSource::QueryContinueDrag(BOOL fEscapePressed, DWORD grfKeyState) {
  if (fEscapePressed) return DRAGDROP_S_CANCEL;
  if (grfKeyState & MK_LBUTTON) return S_OK;
  return DRAGDROP_S_DROP;
}

HRESULT COperDragSource::GiveFeedback(DWORD) { return DRAGDROP_S_USEDEFAULTCURSORS; }

HRESULT COperDragSource::EnumFormatEtc(DWORD dwDirection, IEnumFORMATETC** ppenumFormatEtc) {
  if (!ppenumFormatEtc) return E_POINTER;
  *ppenumFormatEtc = nullptr;
  if (dwDirection != DATADIR_GET) return E_NOTIMPL;
  *ppenumFormatEtc = qx::makeObject<FormatEnum>(format_.formatEtc(), 0).detach();
  return S_OK;
}

// The order of the tests decides which error a request with several mismatches gets. GetData and
// GetDataHere both pass through here before they write.
HRESULT COperDragSource::QueryGetData(FORMATETC* f) {
  if (!f) return E_INVALIDARG;
  if (f->cfFormat != format_.format()) return DV_E_FORMATETC;
  if (f->tymed != TYMED_ISTREAM) return DV_E_TYMED;
  if (f->dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  return S_OK;
}

HRESULT COperDragSource::GetData(FORMATETC* f, STGMEDIUM* medium) {
  if (!f || !medium) return E_INVALIDARG;
  HRESULT hr = QueryGetData(f);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IStream> stream;
  // TRUE ties the memory block to the stream, so the last release of the stream frees it too.
  // Until detach, the ComPtr releases the stream on each early return and the medium stays
  // untouched.
  if (FAILED(hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.put()))) return hr;
  if (FAILED(hr = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr))) return hr;
  if (FAILED(hr = writeOper(stream.get(), operType_))) return hr;
  // Handed out at its start: readers that read from the position find the operation.
  if (FAILED(hr = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr))) return hr;
  medium->tymed = TYMED_ISTREAM;
  medium->pstm = stream.detach();
  // With no separate release object, ReleaseStgMedium on the receiver's side releases the stream
  // itself.
  medium->pUnkForRelease = nullptr;
  return S_OK;
}

// Writes into the caller's stream at its current position and leaves the position behind the four
// bytes; no rewind happens as in GetData.
HRESULT COperDragSource::GetDataHere(FORMATETC* f, STGMEDIUM* medium) {
  if (!f || !medium || medium->tymed != TYMED_ISTREAM || !medium->pstm) return E_INVALIDARG;
  const HRESULT hr = QueryGetData(f);
  if (FAILED(hr)) return hr;
  return writeOper(medium->pstm, operType_);
}

// ---- target ----

HRESULT COperDropTarget::GetOperType(ULONG* pVal) const {
  if (!pVal) return E_INVALIDARG;
  *pVal = operType_;
  return S_OK;
}

// Checks the format alone; the operation number is compared in Drop. The answer is kept in
// entered_ so that DragOver can repeat it without asking the data object again.
HRESULT COperDropTarget::DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  FORMATETC f = format_.formatEtc();
  entered_ = data && data->QueryGetData(&f) == S_OK ? DROPEFFECT_MOVE : DROPEFFECT_NONE;
  *effect = entered_;
  return S_OK;
}

HRESULT COperDropTarget::DragOver(DWORD, POINTL, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  *effect = entered_;
  return S_OK;
}

HRESULT COperDropTarget::DragLeave() {
  entered_ = DROPEFFECT_NONE;
  return S_OK;
}

// The effect stays DROPEFFECT_NONE unless the four bytes match operType_. A foreign operation is
// thus no error: S_OK is returned and the effect carries the refusal.
HRESULT COperDropTarget::Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  entered_ = DROPEFFECT_NONE;
  *effect = DROPEFFECT_NONE;
  FORMATETC f = format_.formatEtc();
  STGMEDIUM medium{};
  medium.tymed = TYMED_ISTREAM;
  if (!data || FAILED(data->GetData(&f, &medium)) || medium.tymed != TYMED_ISTREAM || !medium.pstm) {
    ReleaseStgMedium(&medium);
    return E_INVALIDARG;
  }
  // The source may have left the position behind its data, so reading starts from the beginning.
  HRESULT hr = medium.pstm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) {
    ReleaseStgMedium(&medium);
    return hr;
  }
  uint8_t bytes[4] = {};
  ULONG got = 0;
  hr = medium.pstm->Read(bytes, 4, &got);
  // The bytes are already copied, so the medium can be released once here for all the outcomes
  // that follow.
  ReleaseStgMedium(&medium);
  // A short or failed read carries no operation.
  if (FAILED(hr) || got != 4) return S_OK;
  const ULONG oper = bytes[0] | (ULONG(bytes[1]) << 8) | (ULONG(bytes[2]) << 16) | (ULONG(bytes[3]) << 24);
  *effect = oper == operType_ ? DROPEFFECT_MOVE : DROPEFFECT_NONE;
  return S_OK;
}

}  // namespace qx::chart
