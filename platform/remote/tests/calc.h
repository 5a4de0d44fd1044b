// A test interface pair served remotely, with its stubs and proxies written the way the
// remoting layer expects them.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "qx/errorinfo.h"
#include "qx/guid.h"
#include "qx/remote.h"
#include "qx/unknown.h"

struct ICalcT : IUnknown {
  virtual HRESULT Add(QX_IN LONG a, QX_IN LONG b, QX_OUT LONG* sum) = 0;                      // slot 0
  virtual HRESULT Sum(QX_IN ULONG count, QX_IN QX_SIZE_IS(count) const float* values,
                      QX_OUT double* total) = 0;                                               // slot 1
  virtual HRESULT LiveObjects(QX_OUT ULONG* count) = 0;                                        // slot 2
  virtual HRESULT Fail() = 0;  // slot 3: fails with an error object

 protected:
  ~ICalcT() = default;
};
QX_DECLARE_IID(ICalcT, 0x5E0C1A01, 0x2B3C, 0x4D5E, 0x8F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0xB5, 0xC6);

struct IWhoT : IUnknown {
  virtual HRESULT CallerUid(QX_OUT ULONG* uid) = 0;  // slot 0

 protected:
  ~IWhoT() = default;
};
QX_DECLARE_IID(IWhoT, 0x5E0C1A02, 0x2B3C, 0x4D5E, 0x8F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0xB5, 0xC6);

DEFINE_GUID(CLSID_CalcT, 0x5E0C1A03, 0x2B3C, 0x4D5E, 0x8F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0xB5, 0xC6);

// Live count that LiveObjects answers (set by the server program).
inline std::atomic<ULONG (*)()> gCalcLiveObjects{nullptr};

class CalcObject final : public ICalcT, public IWhoT {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ICalcT) {
      *ppv = static_cast<ICalcT*>(this);
    } else if (riid == IID_IWhoT) {
      *ppv = static_cast<IWhoT*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }
  HRESULT Add(LONG a, LONG b, LONG* sum) override {
    *sum = static_cast<LONG>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
    return S_OK;
  }
  HRESULT Sum(ULONG count, const float* values, double* total) override {
    double t = 0;
    for (ULONG i = 0; i < count; ++i) t += values[i];
    *total = t;
    return count ? S_OK : S_FALSE;
  }
  HRESULT LiveObjects(ULONG* count) override {
    auto f = gCalcLiveObjects.load();
    *count = f ? f() : 0;
    return S_OK;
  }
  HRESULT Fail() override {
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create))) return E_OUTOFMEMORY;
    create->SetSource(const_cast<LPOLESTR>(u"Calc"));
    create->SetDescription(const_cast<LPOLESTR>(u"the calculation failed"));
    create->SetHelpContext(7);
    IErrorInfo* info = nullptr;
    create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
    SetErrorInfo(0, info);
    info->Release();
    create->Release();
    return DISP_E_OVERFLOW;
  }
  HRESULT CallerUid(ULONG* uid) override {
    std::string id = qx::remote::callerIdentity();
    if (id.rfind("uid:", 0) != 0) return E_ACCESSDENIED;
    *uid = static_cast<ULONG>(std::stoul(id.substr(4)));
    return S_OK;
  }

 private:
  ~CalcObject() = default;
  std::atomic<ULONG> refs_{1};
};

inline HRESULT calcStub(IUnknown* object, uint16_t slot, qx::remote::WireReader& in, qx::remote::WireWriter& out) {
  auto* calc = static_cast<ICalcT*>(object);
  switch (slot) {
    case 0: {
      int32_t a, b;
      if (!in.i32(&a) || !in.i32(&b) || !in.finished()) return RPC_E_INVALID_DATA;
      LONG sum = 0;
      HRESULT hr = calc->Add(a, b, &sum);
      out.i32(sum);
      return hr;
    }
    case 1: {
      std::vector<float> values;
      if (!in.floats(&values) || !in.finished()) return RPC_E_INVALID_DATA;
      double total = 0;
      HRESULT hr = calc->Sum(static_cast<ULONG>(values.size()), values.data(), &total);
      out.f64(total);
      return hr;
    }
    case 2: {
      if (!in.finished()) return RPC_E_INVALID_DATA;
      ULONG n = 0;
      HRESULT hr = calc->LiveObjects(&n);
      out.u32(n);
      return hr;
    }
    case 3: {
      if (!in.finished()) return RPC_E_INVALID_DATA;
      return calc->Fail();
    }
    default: return qx::remote::kRpcProcNumOutOfRange;
  }
}

inline HRESULT whoStub(IUnknown* object, uint16_t slot, qx::remote::WireReader& in, qx::remote::WireWriter& out) {
  if (slot != 0) return qx::remote::kRpcProcNumOutOfRange;
  if (!in.finished()) return RPC_E_INVALID_DATA;
  ULONG uid = 0;
  HRESULT hr = static_cast<IWhoT*>(object)->CallerUid(&uid);
  out.u32(uid);
  return hr;
}

inline void registerCalcStubs() {
  qx::remote::registerStub(IID_ICalcT, calcStub);
  qx::remote::registerStub(IID_IWhoT, whoStub);
}
