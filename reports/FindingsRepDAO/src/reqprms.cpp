// The request of the diagnostic report, marshalled by value as 24 bytes: u32 alarm filter, u32
// locale identifier, FILETIME start, FILETIME end (little-endian). The interval is kept as given,
// in any order. Marshalling takes the request's own interface or IUnknown only.
#include "findingsrepdao.h"
#include "qx/bytes.h"
#include "qx/marshal.h"

namespace frdao {
namespace {

// Carries a diagnostic report's request parameters, from whoever sets them to whoever reads them,
// across a COM boundary by copying. The setters fill four fields; MarshalInterface writes those
// fields to a stream, and UnmarshalInterface on another instance of the class reads them back and
// hands out an interface on itself. GetUnmarshalClass and GetMarshalSizeMax tell COM which class
// to create and how much room to keep. The copies share nothing afterwards, so a later change to
// one is not seen in the other.
constexpr ULONG kStreamBytes = 24;

struct ReqPrmsItfs : IFindingsRep_ReqPrms, IQXLocaleInfo, IMarshal {};

class CReqPrms final : public TUnknownT<TUnknown, ReqPrmsItfs> {
 public:
  explicit CReqPrms(IUnknown* outer = nullptr) : TUnknownT(outer) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Both identifiers get the same pointer, so a caller that asks for the header reads the same
    // object.
    if (riid == IID_IFindingsRep_ReqPrms || riid == IID_IFindingsRep_Header)
      return ReturnInterface(static_cast<IFindingsRep_ReqPrms*>(this), ppv);
    if (riid == IID_IQXLocaleInfo) return ReturnInterface(static_cast<IQXLocaleInfo*>(this), ppv);
    if (riid == IID_IMarshal) return ReturnInterface(static_cast<IMarshal*>(this), ppv);
    return TUnknown::NondelegatingQueryInterface(riid, ppv);
  }

  HRESULT SetInterval(const FILETIME* start, const FILETIME* end) override {
    // Both pointers are checked before either time is stored, so a refused call leaves the old
    // interval whole.
    if (!start || !end) return E_INVALIDARG;
    start_ = *start;
    end_ = *end;
    return S_OK;
  }
  HRESULT GetInterval(FILETIME* start, FILETIME* end) override {
    if (!start || !end) return E_INVALIDARG;
    *start = start_;
    *end = end_;
    return S_OK;
  }
  HRESULT SetAlarmFilter(DWORD filter) override { return filter_ = filter, S_OK; }
  HRESULT GetAlarmFilter(DWORD* filter) override { return filter ? (*filter = filter_, S_OK) : E_INVALIDARG; }
  HRESULT SetLocaleID(DWORD locale) override { return locale_ = locale, S_OK; }
  HRESULT GetLocaleID(DWORD* locale) override { return locale ? (*locale = locale_, S_OK) : E_INVALIDARG; }

  // IMarshal
  HRESULT GetUnmarshalClass(REFIID riid, void*, DWORD, void*, DWORD, CLSID* pCid) override {
    if (!accepts(riid) || !pCid) return E_INVALIDARG;
    *pCid = CLSID_FindingsRep_ReqPrms;
    return S_OK;
  }
  HRESULT GetMarshalSizeMax(REFIID riid, void*, DWORD, void*, DWORD, DWORD* pSize) override {
    if (!accepts(riid) || !pSize) return E_INVALIDARG;
    *pSize = kStreamBytes;
    return S_OK;
  }
  HRESULT MarshalInterface(IStream* stm, REFIID riid, void*, DWORD, void*, DWORD) override {
    if (!accepts(riid) || !stm) return E_INVALIDARG;
    uint8_t b[kStreamBytes];
    qx::putU32(b, filter_);
    qx::putU32(b + 4, locale_);
    qx::putU32(b + 8, start_.dwLowDateTime);
    qx::putU32(b + 12, start_.dwHighDateTime);
    qx::putU32(b + 16, end_.dwLowDateTime);
    qx::putU32(b + 20, end_.dwHighDateTime);
    ULONG done = 0;
    const HRESULT hr = stm->Write(b, kStreamBytes, &done);
    if (FAILED(hr)) return hr;
    // A stream may take fewer bytes and still report success, so the count decides as well.
    return done == kStreamBytes ? S_OK : STG_E_MEDIUMFULL;
  }
  HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) override {
    if (ppv) *ppv = nullptr;
    if (!accepts(riid) || !stm || !ppv) return E_INVALIDARG;
    uint8_t b[kStreamBytes];
    ULONG done = 0;
    const HRESULT hr = stm->Read(b, kStreamBytes, &done);
    if (FAILED(hr) && hr != STG_E_READFAULT) return hr;
    // A short read counts as a bad length whether the stream reports it as a read fault or as
    // success with, say, 20 of 24 bytes. Other stream failures went back unchanged above.
    if (FAILED(hr) || done != kStreamBytes) return HRESULT_FROM_WIN32(ERROR_BAD_LENGTH);
    // The fields change only from here on, after a full read, so a failed unmarshal keeps the
    // previous request. The offsets must match those in MarshalInterface.
    filter_ = qx::getU32(b);
    locale_ = qx::getU32(b + 4);
    start_ = {qx::getU32(b + 8), qx::getU32(b + 12)};
    end_ = {qx::getU32(b + 16), qx::getU32(b + 20)};
    return QueryInterface(riid, ppv);
  }
  // The stream holds plain values and no references, so there is nothing to release.
  HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
  HRESULT DisconnectObject(DWORD) override { return S_OK; }

 private:
  static bool accepts(REFIID riid) { return riid == IID_IFindingsRep_ReqPrms || riid == IID_IUnknown; }

  DWORD filter_ = 0;
  DWORD locale_ = 0x0800;
  FILETIME start_{}, end_{};
};

}  // namespace

HRESULT createReqPrms(IUnknown* outer, TUnknown** pp) { return CreateFrameworkObject<CReqPrms>(outer, pp); }

}  // namespace frdao
