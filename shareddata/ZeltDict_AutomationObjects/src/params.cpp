// The typed automation parameters: single values (ByteParam ... DateTimeParam) with a validity
// code and three alarm-region statuses, and arrays (IntParamArray, DoubleParamArray,
// BoolParamArray) with a validity code.
//
// Every object guards its state with its own mutex and aggregates the free-threaded marshaler,
// so a pointer handed to another apartment of the process stays a direct pointer that several
// threads use at once. No operation calls out of the object while it holds the mutex.
#include "params.h"

#include <atomic>
#include <limits>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

#include "qx/aggregate.h"
#include "qx/marshal.h"

namespace zao {
namespace {

// Counts the objects that derive from LiveObject, which here are Param and ParamArray. It is read
// through liveObjects(), which serverInfo() hands to the server as a callback.
std::atomic<LONG> g_liveObjects{0};

class LiveObject {
 public:
  LiveObject() noexcept { g_liveObjects.fetch_add(1, std::memory_order_relaxed); }
  // The derived object's members are already destroyed when this base destructor runs. The release
  // half of the decrement publishes that work to the acquire load in liveObjects(), so a thread
  // that reads 0 there also sees it done. The increment needs no such ordering and stays relaxed.
  ~LiveObject() { g_liveObjects.fetch_sub(1, std::memory_order_acq_rel); }
  // A copy made by a defaulted constructor would be subtracted on destruction without ever having
  // been added, so copying is ruled out.
  LiveObject(const LiveObject&) = delete;
  LiveObject& operator=(const LiveObject&) = delete;
};

// Owns the aggregated free-threaded marshaler of an object and answers IMarshal from it.
class FreeThreadedPart {
 public:
  FreeThreadedPart() = default;
  FreeThreadedPart(const FreeThreadedPart&) = delete;
  FreeThreadedPart& operator=(const FreeThreadedPart&) = delete;
  ~FreeThreadedPart() {
    if (ftm_) ftm_->Release();
  }
  // Called once by createObject, after construction, because the marshaler has to be given the
  // unknown it delegates to: the outer object's when aggregated, otherwise the object's own.
  // Before this call ftm_ is null and marshal() answers null.
  HRESULT create(IUnknown* controlling) { return CoCreateFreeThreadedMarshaler(controlling, &ftm_); }
  // The marshaler's IMarshal, without a reference of its own: the caller (the object's
  // QueryInterface) adds the one it hands out. The marshaler's IMarshal counts on the object.
  void* marshal() const {
    if (!ftm_) return nullptr;
    void* p = nullptr;
    if (FAILED(ftm_->QueryInterface(IID_IMarshal, &p))) return nullptr;
    // QueryInterface has just counted one reference on the object. Giving it back here is sound
    // because whoever is asking already holds the object. Without it every query for IMarshal
    // would leave one reference too many and the object would never be destroyed.
    static_cast<IUnknown*>(p)->Release();
    return p;
  }

 private:
  IUnknown* ftm_ = nullptr;  // the marshaler's own (non-delegating) unknown
};

// Creates an object of class T with its outer unknown (or null), then its marshaler; hands out
// riid. A failure destroys the object and returns the failure.
template <class T>
HRESULT createObject(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // An aggregating caller has to start with IUnknown, since only the inner unknown keeps the
  // object's own count while other interfaces delegate to the outer. The check comes before
  // construction, so a refused call never touches outer.
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  T* obj = new (std::nothrow) T(outer);
  if (!obj) return E_OUTOFMEMORY;
  IUnknown* inner = obj->innerUnknown();
  HRESULT hr = obj->ftm().create(obj->controllingUnknown());
  if (SUCCEEDED(hr)) hr = inner->QueryInterface(riid, ppv);
  // Drops the reference the object was created with. After success the one added by QueryInterface
  // remains with the caller; after a failed step this was the last one, and the object goes away
  // here.
  inner->Release();
  return hr;
}

// ---- single values ----

struct ByteTraits {
  using Itf = IByteParam;
  using T = BYTE;
  static constexpr const char16_t* typeName = u"IByteParam";
  // The automation type is stated next to T because T cannot tell it: VARIANT_BOOL is a 16-bit
  // integer like SHORT, and DATE is a double like DOUBLE. The dispatch table uses it to tag the
  // value in a VARIANT.
  static constexpr VARTYPE vt = VT_UI1;
};
struct ShortTraits {
  using Itf = IShortParam;
  using T = SHORT;
  static constexpr const char16_t* typeName = u"IShortParam";
  static constexpr VARTYPE vt = VT_I2;
};
struct IntTraits {
  using Itf = IIntParam;
  using T = LONG;
  static constexpr const char16_t* typeName = u"IIntParam";
  static constexpr VARTYPE vt = VT_I4;
};
struct FloatTraits {
  using Itf = IFloatParam;
  using T = FLOAT;
  static constexpr const char16_t* typeName = u"IFloatParam";
  static constexpr VARTYPE vt = VT_R4;
};
struct DoubleTraits {
  using Itf = IDoubleParam;
  using T = DOUBLE;
  static constexpr const char16_t* typeName = u"IDoubleParam";
  static constexpr VARTYPE vt = VT_R8;
};
struct BoolTraits {
  using Itf = IBoolParam;
  using T = VARIANT_BOOL;
  static constexpr const char16_t* typeName = u"IBoolParam";
  static constexpr VARTYPE vt = VT_BOOL;
};
struct DateTraits {
  using Itf = IDateTimeParam;
  using T = DATE;
  static constexpr const char16_t* typeName = u"IDateTimeParam";
  static constexpr VARTYPE vt = VT_DATE;
};

// One implementation serves all seven single-value classes; the traits supply the interface, the
// C++ type, the automation type and the type information's name. Typed callers enter the accessors
// directly, scripts reach the same accessors through kDispTable, and both end in get or put under
// the mutex.
template <class Tr>
class Param final : public qx::DispatchImpl<Param<Tr>, typename Tr::Itf>,
                    public qx::Aggregatable<Param<Tr>>,
                    private LiveObject {
  using Itf = typename Tr::Itf;
  using T = typename Tr::T;

 public:
  explicit Param(IUnknown* outer) : qx::Aggregatable<Param>(outer) {}

  QX_AGGREGATABLE_UNKNOWN()
  // The typed interface, IDispatch and the marshaler's IMarshal; IParamBase is not answered.
  void* findInterface(REFIID riid) {
    // IMarshal must come from the marshaler, not from this object, because that is what makes
    // in-process marshalling pass the direct pointer. It is null, like an unknown interface, when
    // the marshaler cannot supply it.
    if (riid == IID_IMarshal) return ftm_.marshal();
    if (riid == QX_UUIDOF(Itf)) return static_cast<Itf*>(this);
    if (riid == IID_IDispatch) return static_cast<IDispatch*>(this);
    return nullptr;
  }
  FreeThreadedPart& ftm() { return ftm_; }
  static qx::DispTable<Itf> dispTable() { return kDispTable; }

  HRESULT get_validity(LONG* p) override { return get(validity_, p); }
  HRESULT put_validity(LONG v) override { return put(validity_, v); }
  HRESULT get_AbsValRegionStatus(LONG* p) override { return get(absVal_, p); }
  HRESULT put_AbsValRegionStatus(LONG v) override { return put(absVal_, v); }
  HRESULT get_AbsDiffRegionStatus(LONG* p) override { return get(absDiff_, p); }
  HRESULT put_AbsDiffRegionStatus(LONG v) override { return put(absDiff_, v); }
  HRESULT get_RelDiffRegionStatus(LONG* p) override { return get(relDiff_, p); }
  HRESULT put_RelDiffRegionStatus(LONG v) override { return put(relDiff_, v); }
  HRESULT get_value(T* p) override { return get(value_, p); }
  HRESULT put_value(T v) override { return put(value_, v); }

 private:
  // F is deduced from the field and from the out pointer, so the two types must match exactly and
  // no conversion can slip in. Null is refused before the lock is taken. Copying under the lock
  // keeps a reader from seeing a half-written DOUBLE.
  template <class F>
  HRESULT get(const F& field, F* out) {
    if (!out) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    *out = field;
    return S_OK;
  }
  // Stores v with no range check, so a validity of 42 or a status of -7 is kept as it is. Each
  // property is locked on its own: a caller that reads value and then validity may get them from
  // two different updates.
  template <class F>
  HRESULT put(F& field, F v) {
    std::lock_guard lock(mutex_);
    field = v;
    return S_OK;
  }

  using D = qx::DispBuilder<Itf>;
  // The getter and the setter of a property share one name and one id. DISPID_VALUE makes value
  // the default property, which a script can use without naming it. Scripts bind to these names
  // and ids, so changing one breaks them.
  static constexpr auto kDispTable =
      qx::makeDispTable<Itf>(D::template get<&IParamBase::get_validity>(u"validity", 1),
                             D::template put<&IParamBase::put_validity>(u"validity", 1),
                             D::template get<&IParamBase::get_AbsValRegionStatus>(u"AbsValRegionStatus", 2),
                             D::template put<&IParamBase::put_AbsValRegionStatus>(u"AbsValRegionStatus", 2),
                             D::template get<&IParamBase::get_AbsDiffRegionStatus>(u"AbsDiffRegionStatus", 3),
                             D::template put<&IParamBase::put_AbsDiffRegionStatus>(u"AbsDiffRegionStatus", 3),
                             D::template get<&IParamBase::get_RelDiffRegionStatus>(u"RelDiffRegionStatus", 4),
                             D::template put<&IParamBase::put_RelDiffRegionStatus>(u"RelDiffRegionStatus", 4),
                             D::template get<&Itf::get_value>(u"value", DISPID_VALUE).returns(Tr::vt),
                             D::template put<&Itf::put_value>(u"value", DISPID_VALUE).args(qx::arg(Tr::vt)))
          .withTypeInfo(Tr::typeName);

  std::mutex mutex_;  // guards every field below
  LONG validity_ = EN_VALIDITY_DATA_TYPE_Undefined;
  LONG absVal_ = EN_EVENT_STATUS_TYPE_Invalid;
  LONG absDiff_ = EN_EVENT_STATUS_TYPE_Invalid;
  LONG relDiff_ = EN_EVENT_STATUS_TYPE_Invalid;
  // Zero in the type's own terms: VARIANT_FALSE for a VARIANT_BOOL and 30 December 1899 for a
  // DATE.
  T value_ = T{};
  FreeThreadedPart ftm_;  // declared last: released first, while the object is still whole
};

// ---- arrays ----

struct IntArrayTraits {
  using Itf = IIntParamArray;
  using T = LONG;
  static constexpr const char16_t* typeName = u"IIntParamArray";
  static constexpr VARTYPE vt = VT_I4;
};
struct DoubleArrayTraits {
  using Itf = IDoubleParamArray;
  using T = DOUBLE;
  static constexpr const char16_t* typeName = u"IDoubleParamArray";
  static constexpr VARTYPE vt = VT_R8;
};
// With VARIANT_BOOL as the element type, std::vector stores plain 16-bit elements. A bool would
// select the packed specialisation, whose elements are single bits.
struct BoolArrayTraits {
  using Itf = IBoolParamArray;
  using T = VARIANT_BOOL;
  static constexpr const char16_t* typeName = u"IBoolParamArray";
  static constexpr VARTYPE vt = VT_BOOL;
};

// The one-call filling that only the double arrays offer (the array's fill).
template <class Derived, class T>
struct FillPart {};
// Chosen when the element type is DOUBLE, this adds a second interface to the array. The other
// arrays inherit the empty primary template and get no extra method. The cast in fillFromFloats is
// valid because Derived is the class that inherits this part.
template <class Derived>
struct FillPart<Derived, DOUBLE> : IDoubleParamArrayFill {
  HRESULT fillFromFloats(const FLOAT* samples, LONG n) override {
    return static_cast<Derived*>(this)->fill(samples, n);
  }
};

// Counts are reported as 32-bit signed values, so a sequence never grows beyond that.
inline constexpr size_t kMaxElements = static_cast<size_t>(std::numeric_limits<LONG>::max());

// The array counterpart of Param. Public operations take the mutex once and then use valid() and
// resize(), which expect it to be held already; the mutex is not recursive, so an operation must
// not call another public one while holding it.
template <class Tr>
class ParamArray final : public qx::DispatchImpl<ParamArray<Tr>, typename Tr::Itf>,
                         public qx::Aggregatable<ParamArray<Tr>>,
                         public FillPart<ParamArray<Tr>, typename Tr::T>,
                         private LiveObject {
  using Itf = typename Tr::Itf;
  using T = typename Tr::T;

 public:
  explicit ParamArray(IUnknown* outer) : qx::Aggregatable<ParamArray>(outer) {}

  QX_AGGREGATABLE_UNKNOWN()
  // The typed interface, IDispatch and the marshaler's IMarshal; IParamArrayBase is not answered.
  void* findInterface(REFIID riid) {
    if (riid == IID_IMarshal) return ftm_.marshal();
    if (riid == QX_UUIDOF(Itf)) return static_cast<Itf*>(this);
    if (riid == IID_IDispatch) return static_cast<IDispatch*>(this);
    // The branch has to be discarded at compile time: the LONG and VARIANT_BOOL arrays have no
    // IDoubleParamArrayFill base, and the cast would not compile for them.
    if constexpr (std::is_same_v<T, DOUBLE>)
      if (riid == IID_IDoubleParamArrayFill) return static_cast<IDoubleParamArrayFill*>(this);
    return nullptr;
  }
  FreeThreadedPart& ftm() { return ftm_; }
  static qx::DispTable<Itf> dispTable() { return kDispTable; }

  // IDoubleParamArrayFill (double arrays only): the samples widened, under one lock.
  HRESULT fill(const FLOAT* samples, LONG n) {
    // A null pointer is accepted only with n equal to 0, which empties the array, whereas alloc
    // refuses 0. A refused call returns before anything is changed.
    if (n < 0 || (n > 0 && !samples)) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    try {
      // Replaces the old contents instead of appending, so the count becomes n. Every FLOAT
      // converts to DOUBLE without loss.
      items_.assign(samples, samples + n);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  HRESULT get_validity(LONG* p) override {
    if (!p) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    *p = validity_;
    return S_OK;
  }
  HRESULT put_validity(LONG v) override {
    std::lock_guard lock(mutex_);
    validity_ = v;
    return S_OK;
  }
  // Resizes to n elements, keeping the first min(n, count) and adding zeros. A count of 0 or
  // below is refused.
  HRESULT alloc(LONG n) override {
    if (n <= 0) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    return resize(static_cast<size_t>(n));
  }
  HRESULT expand(LONG d) override {
    if (d < 0) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    // Compares with the remaining room so that no sum can overflow. The size never exceeds
    // kMaxElements, so the subtraction cannot wrap. With 5 elements the room is 2147483647 - 5 =
    // 2147483642, and a larger d is refused.
    if (static_cast<size_t>(d) > kMaxElements - items_.size()) return E_INVALIDARG;
    return resize(items_.size() + static_cast<size_t>(d));
  }
  HRESULT detach(LONG i) override {
    std::lock_guard lock(mutex_);
    if (!valid(i)) return E_INVALIDARG;
    // Later elements move down by one, so their indexes change: detaching 0 from {7, 8, 9} leaves
    // {8, 9}.
    items_.erase(items_.begin() + i);
    return S_OK;
  }
  HRESULT count(LONG* p) override {
    if (!p) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    *p = static_cast<LONG>(items_.size());
    return S_OK;
  }
  HRESULT clear() override {
    std::lock_guard lock(mutex_);
    // Only the elements go; validity_ keeps its last value.
    std::vector<T>().swap(items_);  // releases the storage too
    return S_OK;
  }
  HRESULT item(LONG i, T* p) override {
    if (!p) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    // Checked under the same lock as the read. Otherwise a detach or clear on another thread could
    // shrink the array between the two.
    if (!valid(i)) return E_INVALIDARG;
    *p = items_[static_cast<size_t>(i)];
    return S_OK;
  }
  HRESULT add(T v) override {
    std::lock_guard lock(mutex_);
    // Keeps the limit that the cast in count() relies on; alloc and fill keep it through their
    // LONG argument, and expand by its own check.
    if (items_.size() >= kMaxElements) return E_OUTOFMEMORY;
    try {
      items_.push_back(v);  // unchanged when the growth fails
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT set(LONG i, T v) override {
    std::lock_guard lock(mutex_);
    if (!valid(i)) return E_INVALIDARG;
    items_[static_cast<size_t>(i)] = v;
    return S_OK;
  }

 private:
  // Call with the mutex held. Valid indexes run from 0 to count - 1, so an empty array refuses
  // every index.
  bool valid(LONG i) const { return i >= 0 && static_cast<size_t>(i) < items_.size(); }
  // Under the lock. The sequence is unchanged when the memory cannot be had.
  HRESULT resize(size_t n) {
    try {
      items_.resize(n, T{});
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
      // Thrown when n is beyond what the vector can ever hold. It is reported like exhausted
      // memory, so that no exception leaves through the COM interface.
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  using D = qx::DispBuilder<Itf>;
  // DISPID_VALUE makes item the default member, so a script can index the object directly. As in
  // Param, the element's automation type is given explicitly where the C++ type would be
  // ambiguous.
  static constexpr auto kDispTable =
      qx::makeDispTable<Itf>(D::template method<&Itf::item>(u"item", DISPID_VALUE).returns(Tr::vt),
                             D::template method<&Itf::add>(u"add", 1).args(qx::arg(Tr::vt)),
                             D::template method<&Itf::set>(u"set", 2).args(qx::arg(VT_I4), qx::arg(Tr::vt)),
                             D::template get<&IParamArrayBase::get_validity>(u"validity", 3),
                             D::template put<&IParamArrayBase::put_validity>(u"validity", 3),
                             D::template method<&IParamArrayBase::alloc>(u"alloc", 4),
                             D::template method<&IParamArrayBase::expand>(u"expand", 5),
                             D::template method<&IParamArrayBase::detach>(u"detach", 6),
                             D::template method<&IParamArrayBase::count>(u"count", 7),
                             D::template method<&IParamArrayBase::clear>(u"clear", 8))
          .withTypeInfo(Tr::typeName);

  std::mutex mutex_;  // guards validity_ and items_
  LONG validity_ = EN_VALIDITY_DATA_TYPE_Undefined;
  std::vector<T> items_;
  FreeThreadedPart ftm_;
};

// Each row ties a CLSID to its versioned and version-independent ProgIDs, its description, its
// threading model and the creation function. The compiler cannot check that the CLSID and the
// traits in a row belong together, so a new row needs both chosen with care.
const qx::ServerClass kClasses[] = {
    {&CLSID_ByteParam, u"ZeltDict_AutomationObjects.ByteParam.1", u"ZeltDict_AutomationObjects.ByteParam",
     u"ByteParam Class", u"Both", &createObject<Param<ByteTraits>>},
    {&CLSID_ShortParam, u"ZeltDict_AutomationObjects.ShortParam.1", u"ZeltDict_AutomationObjects.ShortParam",
     u"ShortParam Class", u"Both", &createObject<Param<ShortTraits>>},
    {&CLSID_IntParam, u"ZeltDict_AutomationObjects.IntParam.1", u"ZeltDict_AutomationObjects.IntParam",
     u"IntParam Class", u"Both", &createObject<Param<IntTraits>>},
    {&CLSID_FloatParam, u"ZeltDict_AutomationObjects.FloatParam.1", u"ZeltDict_AutomationObjects.FloatParam",
     u"FloatParam Class", u"Both", &createObject<Param<FloatTraits>>},
    {&CLSID_DoubleParam, u"ZeltDict_AutomationObjects.DoubleParam.1", u"ZeltDict_AutomationObjects.DoubleParam",
     u"DoubleParam Class", u"Both", &createObject<Param<DoubleTraits>>},
    {&CLSID_BoolParam, u"ZeltDict_AutomationObjects.BoolParam.1", u"ZeltDict_AutomationObjects.BoolParam",
     u"BoolParam Class", u"Both", &createObject<Param<BoolTraits>>},
    {&CLSID_DateTimeParam, u"ZeltDict_AutomationObjects.DateTimeParam.1",
     u"ZeltDict_AutomationObjects.DateTimeParam", u"DateTimeParam Class", u"Both", &createObject<Param<DateTraits>>},
    {&CLSID_IntParamArray, u"ZeltDict_AutomationObjects.IntParamArray.1",
     u"ZeltDict_AutomationObjects.IntParamArray", u"IntParamArray Class", u"Free",
     &createObject<ParamArray<IntArrayTraits>>},
    {&CLSID_DoubleParamArray, u"ZeltDict_AutomationObjects.DoubleParamArray.1",
     u"ZeltDict_AutomationObjects.DoubleParamArray", u"DoubleParamArray Class", u"Apartment",
     &createObject<ParamArray<DoubleArrayTraits>>},
    {&CLSID_BoolParamArray, u"ZeltDict_AutomationObjects.BoolParamArray.1",
     u"ZeltDict_AutomationObjects.BoolParamArray", u"BoolParamArray Class", u"Free",
     &createObject<ParamArray<BoolArrayTraits>>},
};

LONG liveObjects() { return g_liveObjects.load(std::memory_order_acquire); }

}  // namespace

LONG liveObjectCount() { return liveObjects(); }

std::span<const qx::ServerClass> serverClasses() { return kClasses; }

const qx::ServerInfo& serverInfo() {
  // Built on the first call and kept until the module goes, so the returned reference stays valid,
  // as does the table behind serverClasses().
  static const qx::ServerInfo info{
      .appId = &APPID_ZeltDict_AutomationObjects,
      .appIdName = u"ZeltDict_AutomationObjects",
      .moduleName = u"ZeltDict_AutomationObjects.DLL",
      .typeLibId = &LIBID_ZeltDict_AutomationObjectsLib,
      .typeLibVersion = u"1.0",
      .typeLibName = u"ZeltDict_AutomationObjects 1.0 Type Library",
      .programmable = true,
      .liveObjects = &liveObjects,
  };
  return info;
}

}  // namespace zao
