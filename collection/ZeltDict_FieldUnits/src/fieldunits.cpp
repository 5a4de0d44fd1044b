// The six value objects of ZeltDict_FieldUnits and their class table.
//
// Each class marshals by value through its field table; the stream has no header and no version
// (all little-endian):
//   u32, i32, float   4 bytes
//   time              8 bytes: low 32 bits, then high 32 bits
//   GUID              16 bytes in memory order
//   BSTR              u32 n (0: null; else the byte length + 2), then the n bytes: the text and
//                     its zero unit
//   route block       u32 128, then the 128 bytes
//   object            presence word (0: none), then the COM marshal packet of the held object
//                     with the outer call's destination context and flags
//   inner object      the inner object's own stream
// Field order:
//   route list   DeviceModel, DeviceVersion, DeviceNumber, ProgramVersion, Time, MemTotal,
//                MemFree, MaxRouteCnt, routes (inner object-reference array)
//   route        RouteName, RouteNumber, RouteKnown, KnownLabel, ID, IntID, RouteData,
//                PointsCnt, MeasureCnt, defined flag, CustomRotationFrequency,
//                CustomRegimeParameters (188 bytes and the two names)
//   route point  NumberInRoute, PointName, ID, IntID, Time, MeasureData, ShaftSpeed, Parameter
//   route data   inner route, inner object-reference array of route points
//   parameter    ParamProp (as IZeltDict_BandProp), ParamValue
//   shaft speed  ID, IntID, ShaftSpeed
// Readers check every count before use: a string count that is odd or 1 is refused
// (RPC_E_INVALID_DATA), one beyond the stream gives STG_E_READFAULT, and a string ends with its own
// terminator; a route block whose count is not 128 is refused (RPC_E_INVALID_DATA). A failed
// unmarshal hands out no object. The classes list their fields once; marshalling allocates nothing
// per object.
#include "fieldunits.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <new>

#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltValueObjects/MarshalMBV.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/aggregate.h"
#include "qx/com.h"
#include "qx/marshal.h"

namespace zfu {
namespace {

std::atomic<LONG> g_liveObjects{0};

class LiveObject {
 public:
  LiveObject() noexcept { g_liveObjects.fetch_add(1, std::memory_order_relaxed); }
  ~LiveObject() { g_liveObjects.fetch_sub(1, std::memory_order_acq_rel); }
  LiveObject(const LiveObject&) = delete;
  LiveObject& operator=(const LiveObject&) = delete;
};

template <class T>
HRESULT createObject(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  T* obj = new (std::nothrow) T(outer);
  if (!obj) return E_OUTOFMEMORY;
  IUnknown* inner = obj->innerUnknown();
  HRESULT hr = obj->init();
  if (SUCCEEDED(hr)) hr = inner->QueryInterface(riid, ppv);
  inner->Release();
  return hr;
}

// ---- Accessor helpers ----

template <class T>
HRESULT getValue(const T& v, T* out) {
  if (!out) return E_INVALIDARG;
  *out = v;
  return S_OK;
}

// A copy of the same byte length (null when none).
HRESULT getString(const qx::Bstr& s, BSTR* out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!s) return S_OK;
  *out = SysAllocStringByteLen(reinterpret_cast<const char*>(s.get()), s.byteLength());
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Keeps a copy of the same byte length; null empties; the held string itself changes nothing.
HRESULT setString(qx::Bstr& held, BSTR s) {
  if (s == held.get()) return S_OK;
  if (!s) {
    held = qx::Bstr();
    return S_OK;
  }
  qx::Bstr copy = qx::Bstr::attach(SysAllocStringByteLen(reinterpret_cast<const char*>(s), SysStringByteLen(s)));
  if (!copy) return E_OUTOFMEMORY;
  held = std::move(copy);
  return S_OK;
}

HRESULT getObject(const qx::ComPtr<IUnknown>& held, REFIID riid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (!held) return E_POINTER;
  return held->QueryInterface(riid, ppv);
}

// Keeps the object as `iid` (the query's failure is answered and the old object stays).
template <class I>
HRESULT setObject(qx::ComPtr<I>& held, IUnknown* p, REFIID iid) {
  if (!p) return E_INVALIDARG;
  qx::ComPtr<I> fresh;
  HRESULT hr = p->QueryInterface(iid, fresh.put_void());
  if (FAILED(hr)) return hr;
  held = std::move(fresh);
  return hr;
}

// The interface of an aggregated inner object, without a reference of its own: its reference
// (counted on the controlling unknown) is added back by the caller's QueryInterface.
void* innerInterface(IUnknown* inner, REFIID riid) {
  void* p = nullptr;
  if (!inner || FAILED(inner->QueryInterface(riid, &p)) || !p) return nullptr;
  static_cast<IUnknown*>(p)->Release();
  return p;
}

// ---- By-value fields ----
// Each class lists its fields once, in stream order, in `template <class Op> void fields(Op& op)`;
// the writer, the reader and the sizer walk that list. The first failing step ends a walk.

// Strings up to this many bytes are read without asking the stream what remains first: a short
// stream then ends the read (STG_E_READFAULT) after a small allocation.
constexpr uint32_t kSmallString = 4096;

static_assert(std::endian::native == std::endian::little, "GUIDs and floats move as they lie in memory");

class FieldWriter {
 public:
  FieldWriter(IStream* stm, DWORD ctx, void* pvCtx, DWORD flags) : stm_(stm), ctx_(ctx), pvCtx_(pvCtx), flags_(flags) {}
  HRESULT result() const { return hr_; }

  void u32(const ULONG& v) { step([&] { return zvo::writeU32(stm_, v); }); }
  void i32(const LONG& v) { step([&] { return zvo::writeU32(stm_, static_cast<uint32_t>(v)); }); }
  void f32(const FLOAT& v) { step([&] { return zvo::writeU32(stm_, std::bit_cast<uint32_t>(v)); }); }
  void time(const FILETIME& t) {
    u32(t.dwLowDateTime);
    u32(t.dwHighDateTime);
  }
  void guid(const GUID& g) { step([&] { return zvo::writeBytes(stm_, &g, sizeof g); }); }
  void bstr(const qx::Bstr& s) { step([&] { return zvo::MemberCodec<qx::Bstr>::write(stm_, s); }); }
  void block(const BYTE (&b)[kZeltDictRouteDataSize]) {
    u32(kZeltDictRouteDataSize);
    step([&] { return zvo::writeBytes(stm_, b, kZeltDictRouteDataSize); });
  }
  template <class I>
  void object(const qx::ComPtr<I>& p, REFIID iid) {
    step([&] { return CMarshalHelperCComInterfaceMemberT<I>::write(stm_, p.get(), iid, ctx_, pvCtx_, flags_); });
  }
  void inner(IMarshal* m) {
    step([&] { return m->MarshalInterface(stm_, IID_IUnknown, nullptr, ctx_, pvCtx_, flags_); });
  }

 private:
  template <class F>
  void step(F&& f) {
    if (SUCCEEDED(hr_)) hr_ = f();
  }
  IStream* stm_;
  DWORD ctx_;
  void* pvCtx_;
  DWORD flags_;
  HRESULT hr_ = S_OK;
};

// Reads the fields in place; an object that fails to read is not handed out.
class FieldReader {
 public:
  explicit FieldReader(IStream* stm) : stm_(stm) {}
  HRESULT result() const { return hr_; }

  void u32(ULONG& v) { step([&] { return zvo::readU32(stm_, &v); }); }
  void i32(LONG& v) {
    step([&] {
      uint32_t u = 0;
      HRESULT hr = zvo::readU32(stm_, &u);
      if (SUCCEEDED(hr)) v = static_cast<LONG>(u);
      return hr;
    });
  }
  void f32(FLOAT& v) {
    step([&] {
      uint32_t u = 0;
      HRESULT hr = zvo::readU32(stm_, &u);
      if (SUCCEEDED(hr)) v = std::bit_cast<FLOAT>(u);
      return hr;
    });
  }
  void time(FILETIME& t) {
    u32(t.dwLowDateTime);
    u32(t.dwHighDateTime);
  }
  void guid(GUID& g) { step([&] { return zvo::readBytes(stm_, &g, sizeof g); }); }
  // n = 0: a null string; else n must be even, at least 2 and within the cap and the stream. The
  // string is allocated for its n - 2 bytes and ends with its own terminator.
  void bstr(qx::Bstr& s) {
    step([&] {
      uint32_t n = 0;
      HRESULT hr = zvo::readU32(stm_, &n);
      if (FAILED(hr)) return hr;
      if (n == 0) {
        s = qx::Bstr();
        return S_OK;
      }
      if (n < 2 || (n & 1) || n > zvo::kMaxStringBytes) return RPC_E_INVALID_DATA;
      bool known = false;
      if (n > kSmallString && FAILED(hr = zvo::checkBlock(stm_, n, zvo::kMaxStringBytes, &known))) return hr;
      qx::Bstr fresh = qx::Bstr::attach(SysAllocStringByteLen(nullptr, n - 2));
      if (!fresh) return E_OUTOFMEMORY;
      uint16_t terminator = 0;
      if (FAILED(hr = zvo::readBytes(stm_, fresh.get(), n - 2)) || FAILED(hr = zvo::readBytes(stm_, &terminator, 2)))
        return hr;
      s = std::move(fresh);
      return S_OK;
    });
  }
  // The route's block: a count other than 128 is refused (the accessors copy exactly 128 bytes).
  void block(BYTE (&b)[kZeltDictRouteDataSize]) {
    step([&] {
      uint32_t n = 0;
      HRESULT hr = zvo::readU32(stm_, &n);
      if (FAILED(hr)) return hr;
      return n == kZeltDictRouteDataSize ? zvo::readBytes(stm_, b, kZeltDictRouteDataSize) : RPC_E_INVALID_DATA;
    });
  }
  template <class I>
  void object(qx::ComPtr<I>& p, REFIID iid) {
    step([&] { return CMarshalHelperCComInterfaceMemberT<I>::read(stm_, iid, p); });
  }
  void inner(IMarshal* m) {
    step([&] {
      IUnknown* self = nullptr;
      HRESULT hr = m->UnmarshalInterface(stm_, IID_IUnknown, reinterpret_cast<void**>(&self));
      if (self) self->Release();
      return hr;
    });
  }

 private:
  template <class F>
  void step(F&& f) {
    if (SUCCEEDED(hr_)) hr_ = f();
  }
  IStream* stm_;
  HRESULT hr_ = S_OK;
};

// The size of the fields; an object field counts the size COM reports for its packet.
class FieldSizer {
 public:
  FieldSizer(DWORD ctx, void* pvCtx, DWORD flags) : ctx_(ctx), pvCtx_(pvCtx), flags_(flags) {}
  HRESULT result() const { return hr_; }
  uint64_t total() const { return total_; }

  void u32(const ULONG&) { total_ += 4; }
  void i32(const LONG&) { total_ += 4; }
  void f32(const FLOAT&) { total_ += 4; }
  void time(const FILETIME&) { total_ += 8; }
  void guid(const GUID&) { total_ += 16; }
  void bstr(const qx::Bstr& s) { total_ += zvo::MemberCodec<qx::Bstr>::size(s); }
  void block(const BYTE (&)[kZeltDictRouteDataSize]) { total_ += 4 + kZeltDictRouteDataSize; }
  template <class I>
  void object(const qx::ComPtr<I>& p, REFIID iid) {
    if (FAILED(hr_)) return;
    uint64_t n = 0;
    hr_ = CMarshalHelperCComInterfaceMemberT<I>::size(p.get(), iid, ctx_, pvCtx_, flags_, &n);
    total_ += n;
  }
  void inner(IMarshal* m) {
    if (FAILED(hr_)) return;
    DWORD n = 0;
    hr_ = m->GetMarshalSizeMax(IID_IUnknown, nullptr, ctx_, pvCtx_, flags_, &n);
    total_ += n;
  }

 private:
  DWORD ctx_;
  void* pvCtx_;
  DWORD flags_;
  uint64_t total_ = 0;
  HRESULT hr_ = S_OK;
};

// The common base: identity, aggregation, the live count, and IMarshal by value from the class's
// field list (the same form for every destination context).
template <class Derived>
class ValueObject : public IMarshal, public qx::Aggregatable<Derived>, private LiveObject {
 public:
  explicit ValueObject(IUnknown* outer) : qx::Aggregatable<Derived>(outer) {}
  HRESULT init() { return S_OK; }

  HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* pCid) override {
    if (!pCid) return E_INVALIDARG;
    *pCid = Derived::marshalClassId();
    return S_OK;
  }
  HRESULT GetMarshalSizeMax(REFIID, void*, DWORD ctx, void* pvCtx, DWORD flags, DWORD* pSize) override {
    if (!pSize) return E_INVALIDARG;
    FieldSizer op(ctx, pvCtx, flags);
    self().fields(op);
    if (SUCCEEDED(op.result())) *pSize = zvo::clampSize(op.total());
    return op.result();
  }
  HRESULT MarshalInterface(IStream* stm, REFIID, void*, DWORD ctx, void* pvCtx, DWORD flags) override {
    if (!stm) return E_INVALIDARG;
    FieldWriter op(stm, ctx, pvCtx, flags);
    self().fields(op);
    return op.result();
  }
  HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) override {
    if (!stm || !ppv) return E_INVALIDARG;
    *ppv = nullptr;
    FieldReader op(stm);
    self().fields(op);
    if (FAILED(op.result())) return op.result();
    return this->controllingUnknown()->QueryInterface(riid, ppv);
  }
  HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
  HRESULT DisconnectObject(DWORD) override { return S_OK; }

 private:
  Derived& self() { return *static_cast<Derived*>(this); }
};

// An inner object-reference array, aggregated into `outer` (its controlling unknown).
HRESULT newInnerArray(IUnknown* outer, qx::ComPtr<IUnknown>& inner, IMarshal** marshal) {
  HRESULT hr = CoCreateInstance(CLSID_ObjectRefArray, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, inner.put_void());
  if (FAILED(hr)) return hr;
  *marshal = static_cast<IMarshal*>(innerInterface(inner.get(), IID_IMarshal));
  return *marshal ? S_OK : E_NOINTERFACE;
}

void* arrayInterface(IUnknown* inner, REFIID riid) {
  if (riid == IID_IZeltCommon_ObjectRefArray || riid == IID_IZeltCommon_ObjectRefArray2 || riid == IID_IBaseArray)
    return innerInterface(inner, riid);
  return nullptr;
}

// ---- ZeltDict_PortableDeviceRouteList ----

class RouteList final : public IZeltDict_PortableDeviceInfo, public ValueObject<RouteList> {
 public:
  explicit RouteList(IUnknown* outer) : ValueObject(outer) {}
  HRESULT init() { return newInnerArray(controllingUnknown(), routes_, &routesMarshal_); }

  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) {
    if (void* p = qx::findInterfaceOf<RouteList, IZeltDict_PortableDeviceInfo, IMarshal>(this, riid)) return p;
    return arrayInterface(routes_.get(), riid);
  }
  static const CLSID& marshalClassId() { return CLSID_ZeltDict_PortableDeviceRouteList; }
  template <class Op>
  void fields(Op& op) {
    op.bstr(model_);
    op.u32(version_);
    op.u32(number_);
    op.u32(programVersion_);
    op.time(time_);
    op.u32(memTotal_);
    op.u32(memFree_);
    op.u32(maxRoutes_);
    op.inner(routesMarshal_);
  }

  HRESULT GetDeviceModel(BSTR* p) override { return getString(model_, p); }
  HRESULT SetDeviceModel(BSTR s) override { return setString(model_, s); }
  HRESULT GetDeviceVersion(ULONG* p) override { return getValue(version_, p); }
  HRESULT SetDeviceVersion(ULONG v) override { return version_ = v, S_OK; }
  HRESULT GetDeviceNumber(ULONG* p) override { return getValue(number_, p); }
  HRESULT SetDeviceNumber(ULONG v) override { return number_ = v, S_OK; }
  HRESULT GetProgramVersion(ULONG* p) override { return getValue(programVersion_, p); }
  HRESULT SetProgramVersion(ULONG v) override { return programVersion_ = v, S_OK; }
  HRESULT GetTime(FILETIME* p) override { return getValue(time_, p); }
  HRESULT SetTime(FILETIME t) override { return time_ = t, S_OK; }
  HRESULT GetMemTotal(ULONG* p) override { return getValue(memTotal_, p); }
  HRESULT SetMemTotal(ULONG v) override { return memTotal_ = v, S_OK; }
  HRESULT GetMemFree(ULONG* p) override { return getValue(memFree_, p); }
  HRESULT SetMemFree(ULONG v) override { return memFree_ = v, S_OK; }
  HRESULT GetMaxRouteCnt(ULONG* p) override { return getValue(maxRoutes_, p); }
  HRESULT SetMaxRouteCnt(ULONG v) override { return maxRoutes_ = v, S_OK; }

 private:
  qx::Bstr model_;
  ULONG version_ = 0, number_ = 0, programVersion_ = 0;
  FILETIME time_{};
  ULONG memTotal_ = 0, memFree_ = 0, maxRoutes_ = 0;
  qx::ComPtr<IUnknown> routes_;       // the inner array's non-delegating unknown
  IMarshal* routesMarshal_ = nullptr;  // its IMarshal (no reference of its own)
};

// ---- ZeltDict_PortableDeviceRoute ----

class Route final : public IZeltDict_PortableDeviceRoute2, public ValueObject<Route> {
 public:
  explicit Route(IUnknown* outer) : ValueObject(outer) {}

  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) {
    return qx::findInterfaceOf<Route, IZeltDict_PortableDeviceRoute2, IMarshal>(this, riid);
  }
  static const CLSID& marshalClassId() { return CLSID_ZeltDict_PortableDeviceRoute; }
  template <class Op>
  void fields(Op& op) {
    op.bstr(name_);
    op.u32(number_);
    op.i32(known_);
    op.bstr(label_);
    op.guid(id_);
    op.u32(intId_);
    op.block(block_);
    op.u32(points_);
    op.u32(measures_);
    op.i32(defined_);
    op.i32(customRotation_);
    op.i32(customRegime_);
  }

  // IZeltDict_PortableDeviceRoute: getters wait for the first setter.
  HRESULT GetRouteName(BSTR* p) override { return p ? (defined_ ? getString(name_, p) : E_POINTER) : E_INVALIDARG; }
  HRESULT SetRouteName(BSTR s) override { return defined(setString(name_, s)); }
  HRESULT GetRouteNumber(ULONG* p) override { return get(number_, p); }
  HRESULT SetRouteNumber(ULONG v) override { return number_ = v, defined(S_OK); }
  HRESULT GetRouteKnown(LONG* p) override { return get(known_, p); }
  HRESULT SetRouteKnown(LONG v) override { return known_ = v, defined(S_OK); }
  HRESULT GetKnownLabel(BSTR* p) override { return p ? (defined_ ? getString(label_, p) : E_POINTER) : E_INVALIDARG; }
  HRESULT SetKnownLabel(BSTR s) override { return defined(setString(label_, s)); }
  HRESULT GetID(GUID* p) override { return get(id_, p); }
  HRESULT SetID(REFGUID id) override { return id_ = id, defined(S_OK); }
  HRESULT GetIntID(ULONG* p) override { return get(intId_, p); }
  HRESULT SetIntID(ULONG v) override { return intId_ = v, defined(S_OK); }
  HRESULT GetRouteData(BYTE* p) override {
    if (!p) return E_INVALIDARG;
    if (!defined_) return E_POINTER;
    std::memcpy(p, block_, sizeof block_);
    return S_OK;
  }
  HRESULT SetRouteData(const BYTE* p) override {
    if (!p) return E_INVALIDARG;
    std::memcpy(block_, p, sizeof block_);
    return defined(S_OK);
  }
  HRESULT GetPointsCnt(ULONG* p) override { return get(points_, p); }
  HRESULT SetPointsCnt(ULONG v) override { return points_ = v, defined(S_OK); }
  HRESULT GetMeasureCnt(ULONG* p) override { return get(measures_, p); }
  HRESULT SetMeasureCnt(ULONG v) override { return measures_ = v, defined(S_OK); }

  // IZeltDict_PortableDeviceRoute2: no test of the defined flag.
  HRESULT SetCustomRotationFrequency(LONG v) override { return customRotation_ = v, S_OK; }
  HRESULT GetCustomRotationFrequency(LONG* p) override { return getValue(customRotation_, p); }
  HRESULT SetCustomRegimeParameters(LONG v) override { return customRegime_ = v, S_OK; }
  HRESULT GetCustomRegimeParameters(LONG* p) override { return getValue(customRegime_, p); }

 private:
  template <class T>
  HRESULT get(const T& v, T* out) const {
    if (!out) return E_INVALIDARG;
    if (!defined_) return E_POINTER;
    *out = v;
    return S_OK;
  }
  // A setter that stored its value marks the route defined.
  HRESULT defined(HRESULT hr) {
    if (SUCCEEDED(hr)) defined_ = 1;
    return hr;
  }

  qx::Bstr name_;
  ULONG number_ = 0;
  LONG known_ = 0;
  qx::Bstr label_;
  GUID id_{};
  ULONG intId_ = 0xFFFFFFFF;
  BYTE block_[kZeltDictRouteDataSize] = {};
  ULONG points_ = 0, measures_ = 0;
  LONG defined_ = 0;
  LONG customRotation_ = 0, customRegime_ = 0;
};

// ---- ZeltDict_RoutePoint ----

class RoutePoint final : public IZeltDict_RoutePoint, public ValueObject<RoutePoint> {
 public:
  explicit RoutePoint(IUnknown* outer) : ValueObject(outer) {}

  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) {
    return qx::findInterfaceOf<RoutePoint, IZeltDict_RoutePoint, IMarshal>(this, riid);
  }
  static const CLSID& marshalClassId() { return CLSID_ZeltDict_RoutePoint; }
  template <class Op>
  void fields(Op& op) {
    op.u32(number_);
    op.bstr(name_);
    op.guid(id_);
    op.u32(intId_);
    op.time(time_);
    op.object(measure_, IID_IUnknown);
    op.object(speed_, IID_IUnknown);
    op.object(parameter_, IID_IUnknown);
  }

  HRESULT GetNumberInRoute(ULONG* p) override { return getValue(number_, p); }
  HRESULT SetNumberInRoute(ULONG v) override { return number_ = v, S_OK; }
  HRESULT GetPointName(BSTR* p) override { return getString(name_, p); }
  HRESULT SetPointName(BSTR s) override { return setString(name_, s); }
  HRESULT GetID(GUID* p) override { return getValue(id_, p); }
  HRESULT SetID(REFGUID id) override { return id_ = id, S_OK; }
  HRESULT GetIntID(ULONG* p) override { return getValue(intId_, p); }
  HRESULT SetIntID(ULONG v) override { return intId_ = v, S_OK; }
  HRESULT GetTime(FILETIME* p) override { return getValue(time_, p); }
  HRESULT SetTime(FILETIME t) override { return time_ = t, S_OK; }
  HRESULT GetMeasureData(REFIID riid, void** ppv) override { return getObject(measure_, riid, ppv); }
  HRESULT SetMeasureData(IUnknown* p) override { return setObject(measure_, p, IID_IUnknown); }
  HRESULT GetShaftSpeed(REFIID riid, void** ppv) override { return getObject(speed_, riid, ppv); }
  HRESULT SetShaftSpeed(IUnknown* p) override { return setObject(speed_, p, IID_IUnknown); }
  HRESULT GetParameter(REFIID riid, void** ppv) override { return getObject(parameter_, riid, ppv); }
  HRESULT SetParameter(IUnknown* p) override { return setObject(parameter_, p, IID_IUnknown); }

 private:
  ULONG number_ = 0;
  qx::Bstr name_;
  GUID id_{};
  ULONG intId_ = 0;
  FILETIME time_{};
  qx::ComPtr<IUnknown> measure_, speed_, parameter_;
};

// ---- ZeltDict_PortableDeviceRouteData ----

// A route header (the inner route; only its first route interface is answered) and its points
// (the inner array).
class RouteData final : public ValueObject<RouteData> {
 public:
  explicit RouteData(IUnknown* outer) : ValueObject(outer) {}
  HRESULT init() {
    HRESULT hr = createRoute(controllingUnknown(), IID_IUnknown, route_.put_void());
    if (FAILED(hr)) return hr;
    routeMarshal_ = static_cast<IMarshal*>(innerInterface(route_.get(), IID_IMarshal));
    if (!routeMarshal_) return E_NOINTERFACE;
    return newInnerArray(controllingUnknown(), points_, &pointsMarshal_);
  }

  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) {
    if (riid == IID_IMarshal) return static_cast<IMarshal*>(this);
    if (riid == IID_IZeltDict_PortableDeviceRoute) return innerInterface(route_.get(), riid);
    return arrayInterface(points_.get(), riid);
  }
  static const CLSID& marshalClassId() { return CLSID_ZeltDict_PortableDeviceRouteData; }
  template <class Op>
  void fields(Op& op) {
    op.inner(routeMarshal_);
    op.inner(pointsMarshal_);
  }

 private:
  qx::ComPtr<IUnknown> route_, points_;  // non-delegating unknowns of the inner objects
  IMarshal* routeMarshal_ = nullptr;
  IMarshal* pointsMarshal_ = nullptr;
};

// ---- ZeltDict_RoutePointParameter ----

class PointParameter final : public IZeltDict_RoutePointParameter, public ValueObject<PointParameter> {
 public:
  explicit PointParameter(IUnknown* outer) : ValueObject(outer) {}

  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) {
    return qx::findInterfaceOf<PointParameter, IZeltDict_RoutePointParameter, IMarshal>(this, riid);
  }
  static const CLSID& marshalClassId() { return CLSID_ZeltDict_RoutePointParameter; }
  template <class Op>
  void fields(Op& op) {
    op.object(prop_, IID_IZeltDict_BandProp);
    op.f32(value_);
  }

  HRESULT GetParamProp(REFIID riid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    if (!prop_) return E_POINTER;
    return prop_->QueryInterface(riid, ppv);
  }
  HRESULT SetParamProp(IUnknown* p) override { return setObject(prop_, p, IID_IZeltDict_BandProp); }
  HRESULT GetParamValue(FLOAT* p) override { return getValue(value_, p); }
  HRESULT SetParamValue(FLOAT v) override { return value_ = v, S_OK; }

 private:
  qx::ComPtr<IZeltDict_BandProp> prop_;
  FLOAT value_ = 0;
};

// ---- ZeltDict_RoutePointShaftSpeed ----

class ShaftSpeed final : public IZeltDict_RoutePointShaftSpeed, public ValueObject<ShaftSpeed> {
 public:
  explicit ShaftSpeed(IUnknown* outer) : ValueObject(outer) {}

  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) {
    return qx::findInterfaceOf<ShaftSpeed, IZeltDict_RoutePointShaftSpeed, IMarshal>(this, riid);
  }
  static const CLSID& marshalClassId() { return CLSID_ZeltDict_RoutePointShaftSpeed; }
  template <class Op>
  void fields(Op& op) {
    op.guid(id_);
    op.u32(intId_);
    op.f32(speed_);
  }

  HRESULT GetID(GUID* p) override { return getValue(id_, p); }
  HRESULT SetID(REFGUID id) override { return id_ = id, S_OK; }
  HRESULT GetIntID(ULONG* p) override { return getValue(intId_, p); }
  HRESULT SetIntID(ULONG v) override { return intId_ = v, S_OK; }
  HRESULT GetShaftSpeed(FLOAT* p) override { return getValue(speed_, p); }
  HRESULT SetShaftSpeed(FLOAT v) override { return speed_ = v, S_OK; }

 private:
  GUID id_{};
  ULONG intId_ = 0;
  FLOAT speed_ = 0;
};

// Registration order of the classes.
const qx::ServerClass kClasses[] = {
    {&CLSID_ZeltDict_PortableDeviceRouteList, u"ZeltDict.PortableDeviceRouteList.1",
     u"ZeltDict.PortableDeviceRouteList", u"ZeltDict_PortableDeviceRouteList Class", u"Both", &createRouteList},
    {&CLSID_ZeltDict_PortableDeviceRoute, u"ZeltDict.PortableDeviceRoute.1", u"ZeltDict.PortableDeviceRoute",
     u"ZeltDict_PortableDeviceRoute Class", u"Both", &createRoute},
    {&CLSID_ZeltDict_RoutePoint, u"ZeltDict.PortableDeviceRoutePoint.1", u"ZeltDict.PortableDeviceRoutePoint",
     u"ZeltDict_PortableDeviceRoutePoint Class", u"Both", &createRoutePoint},
    {&CLSID_ZeltDict_PortableDeviceRouteData, u"ZeltDict.PortableDeviceRouteData.1",
     u"ZeltDict.PortableDeviceRouteData", u"ZeltDict_PortableDeviceRouteData Class", u"Both", &createRouteData},
    {&CLSID_ZeltDict_RoutePointParameter, u"ZeltDict.PortableDevicePointParam.1",
     u"ZeltDict.PortableDevicePointParam", u"ZeltDict_PortableDevicePointParam Class", u"Both",
     &createPointParameter},
    {&CLSID_ZeltDict_RoutePointShaftSpeed, u"ZeltDict.PortableDeviceShaftSpeed.1",
     u"ZeltDict.PortableDeviceShaftSpeed", u"ZeltDict_PortableDeviceShaftSpeed Class", u"Both", &createShaftSpeed},
};

const qx::ServerInfo kInfo = {
    .appId = &APPID_ZeltDict_FieldUnits,
    .appIdName = u"ZeltDict_FieldUnits",
    .moduleName = u"ZeltDict_FieldUnits.DLL",
    .typeLibId = &LIBID_ZeltDict_DeviceInterfacesLib,
    .typeLibVersion = u"1.0",
    .typeLibName = u"ZeltDict_DeviceInterfaces 1.0 Type Library",
    .programmable = true,
    .liveObjects = &liveObjectCount,
};

}  // namespace

HRESULT createRouteList(IUnknown* outer, REFIID riid, void** ppv) { return createObject<RouteList>(outer, riid, ppv); }
HRESULT createRoute(IUnknown* outer, REFIID riid, void** ppv) { return createObject<Route>(outer, riid, ppv); }
HRESULT createRoutePoint(IUnknown* outer, REFIID riid, void** ppv) {
  return createObject<RoutePoint>(outer, riid, ppv);
}
HRESULT createRouteData(IUnknown* outer, REFIID riid, void** ppv) { return createObject<RouteData>(outer, riid, ppv); }
HRESULT createPointParameter(IUnknown* outer, REFIID riid, void** ppv) {
  return createObject<PointParameter>(outer, riid, ppv);
}
HRESULT createShaftSpeed(IUnknown* outer, REFIID riid, void** ppv) {
  return createObject<ShaftSpeed>(outer, riid, ppv);
}

LONG liveObjectCount() { return g_liveObjects.load(std::memory_order_acquire); }
std::span<const qx::ServerClass> serverClasses() { return kClasses; }
const qx::ServerInfo& serverInfo() { return kInfo; }

void registerValueObjectClasses() {
  for (const qx::ServerClass& c : kClasses) qx::registerValueObjectClass(*c.clsid);
}

}  // namespace zfu
