// Test interfaces served remotely. Their stubs and proxies are generated from this header at
// build time (qx_remote_proxies in ../CMakeLists.txt).
#pragma once

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "qx/com.h"
#include "qx/dispatch.h"
#include "qx/errorinfo.h"
#include "qx/marshal.h"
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
  STDMETHOD(CallerUid)(QX_OUT ULONG* uid) PURE;  // slot 0
  STDMETHOD_(HRESULT, ProcessId)(QX_OUT ULONG* pid) PURE;  // slot 1: of the process the object lives in

 protected:
  ~IWhoT() = default;
};
QX_DECLARE_IID(IWhoT, 0x5E0C1A02, 0x2B3C, 0x4D5E, 0x8F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0xB5, 0xC6);

// An event sink the client hands to the server.
struct ISinkT : IUnknown {
  virtual HRESULT OnEvent(QX_IN LONG n, QX_OUT LONG* reply) = 0;  // slot 0

 protected:
  ~ISinkT() = default;
};
QX_DECLARE_IID(ISinkT, 0x5E0C1A04, 0x2B3C, 0x4D5E, 0x8F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0xB5, 0xC6);

struct IHubT : IUnknown {
  // Calls sink->OnEvent(0 .. count-1) before it returns; total is the sum of the replies.
  virtual HRESULT Notify(QX_IN ISinkT* sink, QX_IN LONG count, QX_OUT LONG* total) = 0;  // slot 0
  // Hands `in` back; S_OK when `in` is this very object, S_FALSE otherwise.
  virtual HRESULT Echo(QX_IN QX_UNIQUE IUnknown* in, QX_OUT IUnknown** out) = 0;  // slot 1
  // Keeps the sink until the object goes (or the next Advise).
  virtual HRESULT Advise(QX_IN ISinkT* sink) = 0;  // slot 2
  // Calls the kept sink with n; reply is its answer.
  virtual HRESULT Fire(QX_IN LONG n, QX_OUT LONG* reply) = 0;  // slot 3

 protected:
  ~IHubT() = default;
};
QX_DECLARE_IID(IHubT, 0x5E0C1A05, 0x2B3C, 0x4D5E, 0x8F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0xB5, 0xC6);

// Records travel field by field, in declaration order.
struct SampleT {
  LONG id;
  FLOAT xy[2];
  GUID tag;
};
struct WeightedT {
  SampleT sample;
  double weight;
};
using WeightedAliasT = WeightedT;

// Parameters of every other wire form: in-out values, GUIDs, an interface out-parameter typed
// by an IID argument, records and texts.
struct IMiscT : IUnknown {
  // Swaps the two values (a 32-bit and a 16-bit one).
  virtual HRESULT Swap(QX_INOUT LONG* a, QX_INOUT USHORT* b) = 0;  // slot 0
  // *next is the GUID with Data1 one greater; *half is x / 2.
  virtual HRESULT Next(QX_IN REFGUID g, QX_IN double x, QX_OUT GUID* next, QX_OUT double* half) = 0;  // slot 1
  // The object itself as riid.
  virtual HRESULT Self(QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) = 0;  // slot 2
  // Disconnects the object from its peers (CoDisconnectObject of itself).
  virtual HRESULT Disconnect() = 0;  // slot 3
  // acc's id and coordinates grow by in's, its tag becomes in's, its weight is multiplied.
  virtual HRESULT Accumulate(QX_IN const WeightedT* in, QX_INOUT WeightedAliasT* acc) = 0;  // slot 4
  // *text = "hello " + name + suffix; S_FALSE (and "hello " + suffix) for a null name.
  virtual HRESULT Greet(QX_IN LPCWSTR name, QX_IN BSTR suffix, QX_OUT BSTR* text) = 0;  // slot 5

 protected:
  ~IMiscT() = default;
};
QX_DECLARE_IID(IMiscT, 0x5E0C1A08, 0x2B3C, 0x4D5E, 0x8F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0xB5, 0xC6);

// A derived interface: its own methods follow its base's.
struct IMisc2T : IMiscT {
  virtual HRESULT Twice(QX_IN LONG a, QX_OUT LONG* twice) = 0;  // slot 6
  // Below 100: E_PENDING with *done = step and *note "busy", which travel with the code; 100:
  // S_OK, *done 100, no note; below 0: E_FAIL, whose values stay behind.
  virtual HRESULT Progress(QX_IN LONG step, QX_OUT LONG* done, QX_OUT BSTR* note) QX_OUT_ON(E_PENDING) = 0;  // slot 7

 protected:
  ~IMisc2T() = default;
};
QX_DECLARE_IID(IMisc2T, 0x5E0C1A0A, 0x2B3C, 0x4D5E, 0x8F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0xB5, 0xC6);

// A dual interface: IDispatch's four methods keep slots 0 to 3 and stay in each process; an 8-bit
// value and a text in task memory.
struct IDualT : IDispatch {
  virtual HRESULT Double(QX_IN BYTE value, QX_OUT BYTE* twice) = 0;  // slot 4
  virtual HRESULT Name(QX_OUT LPWSTR* name) = 0;                     // slot 5

 protected:
  ~IDualT() = default;
};
QX_DECLARE_IID(IDualT, 0x5E0C1A0B, 0x2B3C, 0x4D5E, 0x8F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0xB5, 0xC6);

// A value object: travels by value (its payload is the i32 value).
struct IValueT : IUnknown {
  virtual LONG Value() = 0;

 protected:
  ~IValueT() = default;
};
QX_DECLARE_IID(IValueT, 0x5E0C1A06, 0x2B3C, 0x4D5E, 0x8F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0xB5, 0xC6);
DEFINE_GUID(CLSID_ValueT, 0x5E0C1A07, 0x2B3C, 0x4D5E, 0x8F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0xB5, 0xC6);

class ValueObject final : public IValueT, public IMarshal {
 public:
  explicit ValueObject(LONG v) : value_(v) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IValueT) {
      *ppv = static_cast<IValueT*>(this);
    } else if (riid == IID_IMarshal) {
      *ppv = static_cast<IMarshal*>(this);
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
  LONG Value() override { return value_; }
  HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* pCid) override {
    *pCid = CLSID_ValueT;
    return S_OK;
  }
  HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* pSize) override {
    *pSize = 4;
    return S_OK;
  }
  HRESULT MarshalInterface(IStream* stm, REFIID, void*, DWORD, void*, DWORD) override {
    qx::remote::WireWriter w;
    w.i32(value_);
    return stm->Write(w.data().data(), 4, nullptr);
  }
  HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) override {
    uint8_t b[4];
    ULONG got = 0;
    if (FAILED(stm->Read(b, 4, &got)) || got != 4) return STG_E_READFAULT;
    qx::remote::WireReader r(b, 4);
    int32_t v = 0;
    r.i32(&v);
    value_ = v;
    return QueryInterface(riid, ppv);
  }
  HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
  HRESULT DisconnectObject(DWORD) override { return S_OK; }

 private:
  ~ValueObject() = default;
  std::atomic<ULONG> refs_{1};
  LONG value_;
};

class ValueFactoryT final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return *ppv = nullptr, E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* v = new ValueObject(0);
    HRESULT hr = v->QueryInterface(riid, ppv);
    static_cast<IValueT*>(v)->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// Makes the value class known to this process; allowList: also on the value-object allow-list.
inline void registerValueClass(bool allowList) {
  static ValueFactoryT factory;
  static DWORD cookie = 0;
  if (!cookie) CoRegisterClassObject(CLSID_ValueT, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  if (allowList) qx::registerValueObjectClass(CLSID_ValueT);
}

DEFINE_GUID(CLSID_CalcT, 0x5E0C1A03, 0x2B3C, 0x4D5E, 0x8F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0xB5, 0xC6);

// Live count that LiveObjects answers (set by the server program).
inline std::atomic<ULONG (*)()> gCalcLiveObjects{nullptr};

class CalcObject final : public ICalcT, public IWhoT, public IHubT, public IMisc2T, public IDualT {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ICalcT) {
      *ppv = static_cast<ICalcT*>(this);
    } else if (riid == IID_IWhoT) {
      *ppv = static_cast<IWhoT*>(this);
    } else if (riid == IID_IHubT) {
      *ppv = static_cast<IHubT*>(this);
    } else if (riid == IID_IMiscT || riid == IID_IMisc2T) {
      *ppv = static_cast<IMisc2T*>(this);
    } else if (riid == IID_IDualT) {
      *ppv = static_cast<IDualT*>(this);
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
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 1;  // what the proxy does not ask
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_FAIL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_FAIL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_FAIL; }
  HRESULT Double(BYTE value, BYTE* twice) override {
    if (value > 127) return E_INVALIDARG;
    *twice = static_cast<BYTE>(2 * value);
    return S_OK;
  }
  HRESULT Name(LPWSTR* name) override {
    static const char16_t text[] = u"calc";
    *name = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof text));
    if (!*name) return E_OUTOFMEMORY;
    std::char_traits<char16_t>::copy(*name, text, 5);
    return S_OK;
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
  HRESULT Notify(ISinkT* sink, LONG count, LONG* total) override {
    *total = 0;
    if (!sink) return E_POINTER;
    for (LONG i = 0; i < count; ++i) {
      LONG reply = 0;
      HRESULT hr = sink->OnEvent(i, &reply);
      if (FAILED(hr)) return hr;
      *total += reply;
    }
    return S_OK;
  }
  HRESULT Advise(ISinkT* sink) override {
    if (sink) sink->AddRef();
    if (advised_) advised_->Release();
    advised_ = sink;
    return S_OK;
  }
  HRESULT Fire(LONG n, LONG* reply) override {
    *reply = 0;
    return advised_ ? advised_->OnEvent(n, reply) : E_UNEXPECTED;
  }
  HRESULT Echo(IUnknown* in, IUnknown** out) override {
    *out = in;
    if (in) in->AddRef();
    IUnknown* identity = nullptr;
    if (!in || FAILED(in->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)))) return S_FALSE;
    bool self = identity == static_cast<ICalcT*>(this);
    identity->Release();
    return self ? S_OK : S_FALSE;
  }
  HRESULT Swap(LONG* a, USHORT* b) override {
    LONG t = *a;
    *a = *b;
    *b = static_cast<USHORT>(t);
    return S_OK;
  }
  HRESULT Next(REFGUID g, double x, GUID* next, double* half) override {
    *next = g;
    ++next->Data1;
    *half = x / 2;
    return S_OK;
  }
  HRESULT Self(REFIID riid, void** ppv) override { return QueryInterface(riid, ppv); }
  HRESULT Disconnect() override { return CoDisconnectObject(static_cast<IMiscT*>(this), 0); }
  HRESULT Twice(LONG a, LONG* twice) override {
    *twice = static_cast<LONG>(static_cast<uint32_t>(a) * 2u);  // wraps like Add
    return S_OK;
  }
  HRESULT Progress(LONG step, LONG* done, BSTR* note) override {
    *done = step < 0 ? -1 : step;
    *note = step >= 0 && step < 100 ? SysAllocString(u"busy") : nullptr;
    return step < 0 ? E_FAIL : step < 100 ? E_PENDING : S_OK;
  }
  HRESULT Accumulate(const WeightedT* in, WeightedT* acc) override {
    acc->sample.id = static_cast<LONG>(static_cast<uint32_t>(acc->sample.id) + static_cast<uint32_t>(in->sample.id));
    acc->sample.xy[0] += in->sample.xy[0];
    acc->sample.xy[1] += in->sample.xy[1];
    acc->sample.tag = in->sample.tag;
    acc->weight *= in->weight;
    return S_OK;
  }
  HRESULT Greet(LPCWSTR name, BSTR suffix, BSTR* text) override {
    std::u16string t = u"hello ";
    if (name) t += name;
    if (suffix) t.append(suffix, SysStringLen(suffix));
    *text = SysAllocStringLen(t.data(), static_cast<UINT>(t.size()));
    return name ? S_OK : S_FALSE;
  }
  HRESULT ProcessId(ULONG* pid) override {
    *pid = static_cast<ULONG>(getpid());
    return S_OK;
  }
  HRESULT CallerUid(ULONG* uid) override {
    std::string id = qx::remote::callerIdentity();
    if (id.rfind("uid:", 0) != 0) return E_ACCESSDENIED;
    *uid = static_cast<ULONG>(std::stoul(id.substr(4)));
    return S_OK;
  }

 private:
  ~CalcObject() {
    if (advised_) advised_->Release();
  }
  std::atomic<ULONG> refs_{1};
  ISinkT* advised_ = nullptr;
};

// Registers the generated stubs and proxies of the interfaces above (built from this header by
// qxproxygen).
void registerCalcStubs();
