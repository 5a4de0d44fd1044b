// The inspection status: an aggregated IntEnum value object behind IEN_INSPECTION_STATUS. Its
// stream is the inner object's packet, sent as IUnknown; reading one copies the code and the text
// of the object read into the status's own inner object, so the status keeps its identity and
// its reference count.
#include "surveyserial.h"

namespace survey {
namespace {

struct StatusInterfaces : IEN_INSPECTION_STATUS, IMarshal {};

class CEN_INSPECTION_STATUS final : public TUnknownT<TUnknown, StatusInterfaces> {
 public:
  using TUnknownT::TUnknownT;

  HRESULT Init() override {
    HRESULT hr = CoCreateInstance(CLSID_IntEnum, GetControllingUnknown(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  reinterpret_cast<void**>(&inner_));
    if (FAILED(hr)) return hr;
    if (!inner_) return E_FAIL;
    if (FAILED(hr = inner_->QueryInterface(IID_IIntEnum, reinterpret_cast<void**>(&enum_)))) return hr;
    GetControllingUnknown()->Release();  // the cached interface of an inner object holds no outer reference
    return S_OK;
  }

  void FinalRelease() override {
    if (enum_) {
      GetControllingUnknown()->AddRef();
      enum_->Release();
      enum_ = nullptr;
    }
    if (inner_) {
      inner_->Release();
      inner_ = nullptr;
    }
    TUnknownT::FinalRelease();
  }

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IEN_INSPECTION_STATUS) return handOut(static_cast<IEN_INSPECTION_STATUS*>(this), ppv);
    if (riid == IID_IMarshal) return handOut(static_cast<IMarshal*>(this), ppv);
    if (riid == IID_IUnknown || !inner_) return TUnknownT::NondelegatingQueryInterface(riid, ppv);
    return inner_->QueryInterface(riid, ppv);
  }

  // ---- IIntEnum, answered by the inner object ----
  ULONG GetValue() override { return enum_ ? enum_->GetValue() : 0; }
  HRESULT SetValue(ULONG value) override { return enum_ ? enum_->SetValue(value) : E_UNEXPECTED; }
  LPWSTR GetDescription() override { return enum_ ? enum_->GetDescription() : nullptr; }
  HRESULT SetDescription(LPWSTR value) override { return enum_ ? enum_->SetDescription(value) : E_UNEXPECTED; }

  // ---- IMarshal ----
  HRESULT GetUnmarshalClass(REFIID riid, void*, DWORD, void*, DWORD, CLSID* pCid) override {
    if (!accepts(riid) || !pCid) return E_INVALIDARG;
    *pCid = CLSID_CoEN_INSPECTION_STATUS;
    return S_OK;
  }
  HRESULT GetMarshalSizeMax(REFIID, void*, DWORD ctx, void* pvDest, DWORD flags, DWORD* pSize) override {
    if (!pSize) return E_INVALIDARG;
    if (!inner_) return E_UNEXPECTED;
    ULONG size = 0;
    HRESULT hr = CoGetMarshalSizeMax(&size, IID_IUnknown, inner_, ctx, pvDest, flags);
    if (SUCCEEDED(hr)) *pSize = size;
    return hr;
  }
  HRESULT MarshalInterface(IStream* stm, REFIID, void*, DWORD ctx, void* pvDest, DWORD flags) override {
    if (!stm) return E_INVALIDARG;
    if (!inner_) return E_UNEXPECTED;
    return CoMarshalInterface(stm, IID_IUnknown, inner_, ctx, pvDest, flags);
  }
  HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) override {
    if (ppv) *ppv = nullptr;
    if (!accepts(riid) || !stm || !ppv) return E_INVALIDARG;
    if (!enum_) return E_UNEXPECTED;
    qx::ComPtr<IUnknown> read;
    HRESULT hr = CoUnmarshalInterface(stm, IID_IUnknown, read.put_void());
    if (FAILED(hr)) return hr;
    qx::ComPtr<IIntEnum> value;
    if (!read || FAILED(hr = read->QueryInterface(IID_IIntEnum, value.put_void()))) return FAILED(hr) ? hr : E_FAIL;
    if (FAILED(hr = enum_->SetValue(value->GetValue()))) return hr;
    if (FAILED(hr = enum_->SetDescription(value->GetDescription()))) return hr;
    return GetControllingUnknown()->QueryInterface(riid, ppv);
  }
  HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
  HRESULT DisconnectObject(DWORD) override { return S_OK; }

 private:
  static bool accepts(REFIID riid) { return riid == IID_IEN_INSPECTION_STATUS || riid == IID_IUnknown; }

  IUnknown* inner_ = nullptr;   // the inner object's own (non-delegating) IUnknown
  IIntEnum* enum_ = nullptr;    // its IIntEnum, held without a reference of the outer object
};

}  // namespace

HRESULT createStatus(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<CEN_INSPECTION_STATUS>(o, p); }

}  // namespace survey
