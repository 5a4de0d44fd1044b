// The nine typed family arrays: one contiguous, growable buffer of packed records each, a native
// interface (raw pointer, append by pointer) and an automation twin (append and read by value).
// Stream: count n, then the n records as one block.
//
// Alloc empties the array and makes the capacity at least its count; Expand makes the capacity at
// least its count (a total, not a delta); appends grow the buffer geometrically. The auto-expand
// delta and the count to transmit are accepted and not kept. An allocation that fails answers
// E_OUTOFMEMORY and changes nothing.
#include <cstring>
#include <stdexcept>

#include "trendsets.h"

namespace ts {
namespace {

// Gives nine creatable array classes one implementation: each creation function at the end
// instantiates the template with a native interface, an automation interface and a class
// identifier. Both interfaces work on the same vector, the automation calls first refusing
// negative numbers or null pointers. Growth through these interfaces goes by way of reserveTotal
// or append, which check a byte limit and turn allocation exceptions into result codes, so that
// none leaves a COM method. Marshaling is given the same vector as its single member.
template <class Native, class Ole, const CLSID* Clsid>
class FamilyArray final : public ISupportErrorInfo,
                          public qx::DispatchImpl<FamilyArray<Native, Ole, Clsid>, Ole>,
                          public CMarshalMBVT<FamilyArray<Native, Ole, Clsid>>,
                          public Native,
                          public TsObject<FamilyArray<Native, Ole, Clsid>>,
                          private LiveObject {
  using T = typename Native::Element;
  using Base = TsObject<FamilyArray>;

 public:
  explicit FamilyArray(IUnknown* outer) : Base(outer) {}

  TS_DELEGATING_UNKNOWN()
  using Base::controllingUnknown;
  // Several bases bring their own IUnknown, so a direct conversion would be ambiguous; going
  // through Native settles on one pointer, which has to stay the same for the object's whole life.
  IUnknown* identity() { return static_cast<Native*>(this); }
  void* findInterface(REFIID riid) {
    return qx::findInterfaceOf<FamilyArray, Native, Ole, IBaseArray, IOLEBaseArray, IDispatch, ISupportErrorInfo,
                               IMarshal>(this, riid);
  }
  static qx::DispTable<Ole> dispTable() { return kDispTable; }
  static const CLSID& marshalClassId() { return *Clsid; }
  void buildMarshalMembers(typename CMarshalMBVT<FamilyArray>::Members& m) {
    // The elements are the only state listed. Spare capacity is not part of the stream, so a copy
    // read elsewhere need not have the same room.
    m.push_back(std::make_unique<CMarshalHelperRecordVectorT<RecordVector<T>>>(items_));
  }

  // Error information is promised for the automation interface alone; the native one reports
  // through its result codes.
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == QX_UUIDOF(Ole) ? S_OK : S_FALSE; }

  // ---- IBaseArray ----
  HRESULT Alloc(ULONG dwCount) override {
    // Reserving comes before clearing, so a failed allocation leaves the old records in place.
    // Clearing keeps the room: Alloc(10) on an array of 3 records ends with count 0 and capacity
    // of at least 10.
    HRESULT hr = reserveTotal(dwCount);
    if (SUCCEEDED(hr)) items_.clear();
    return hr;
  }
  // With capacity 8, Expand(5) changes nothing and Expand(12) makes room for at least 12 records,
  // not 20. The count stays as it was.
  HRESULT Expand(ULONG dwDelta) override { return reserveTotal(dwDelta); }
  HRESULT Detach(ULONG dwIndex) override {
    // Valid indexes run from 0 to count - 1, so an empty array refuses each one. Removal closes
    // the gap: after Detach(0) on a, b, c, record b is at index 0.
    if (dwIndex >= items_.size()) return E_INVALIDARG;
    items_.erase(items_.begin() + dwIndex);
    return S_OK;
  }
  ULONG GetCount() override { return static_cast<ULONG>(items_.size()); }
  HRESULT SetAutoExpandDelta(ULONG) override { return S_OK; }
  HRESULT SetCountToTransmit(ULONG) override { return S_OK; }

  // ---- Native ----
  T* first() override { return items_.empty() ? nullptr : items_.data(); }
  // The record is copied into the buffer, so the caller keeps ownership of pData and may reuse it
  // at once.
  HRESULT add(T* pData) override {
    if (!pData) return E_INVALIDARG;
    return append(*pData);
  }

  // ---- IOLEBaseArray ----
  HRESULT OLE_Alloc(LONG lCount) override { return lCount < 0 ? E_INVALIDARG : Alloc(static_cast<ULONG>(lCount)); }
  // The sign is tested before the cast, because -1 would turn into 4294967295 and ask for that
  // many records.
  HRESULT OLE_Expand(LONG lDelta) override { return lDelta < 0 ? E_INVALIDARG : Expand(static_cast<ULONG>(lDelta)); }
  HRESULT OLE_Detach(LONG lIndex) override { return lIndex < 0 ? E_INVALIDARG : Detach(static_cast<ULONG>(lIndex)); }
  HRESULT OLE_GetCount(LONG* plCount) override {
    if (!plCount) return E_INVALIDARG;
    *plCount = static_cast<LONG>(items_.size());
    return S_OK;
  }
  // A negative number is refused here although a valid one has no effect.
  HRESULT OLE_SetAutoExpandDelta(LONG lDelta) override { return lDelta < 0 ? E_INVALIDARG : S_OK; }
  HRESULT OLE_SetCountToTransmit(LONG lCount) override { return lCount < 0 ? E_INVALIDARG : S_OK; }
  HRESULT OLE_Add(T value) override { return append(value); }
  HRESULT get_OLE_GetAt(LONG Index, T* pValue) override {
    if (Index < 0 || static_cast<size_t>(Index) >= items_.size() || !pValue) return E_INVALIDARG;
    // The caller gets its own copy, which stays good after the array grows, shrinks or goes away,
    // unlike a pointer from first().
    std::memcpy(pValue, &items_[static_cast<size_t>(Index)], sizeof(T));
    return S_OK;
  }

  size_t capacity() const { return items_.capacity(); }

 private:
  static constexpr auto kDispTable = [] {
    using D = qx::DispBuilder<Ole>;
    // An array of plain ULONGs, such as the identifier array that the family's delTagSet reads,
    // also offers adding and reading by name, under ids 11 and 12. The branch not taken is
    // discarded at compile time, so these two entries are not instantiated for record types.
    if constexpr (std::is_same_v<T, ULONG>) {
      return qx::makeDispTable<Ole>(D::template method<&Ole::OLE_Alloc>(u"OLE_Alloc", 1),
                                    D::template method<&Ole::OLE_Expand>(u"OLE_Expand", 2),
                                    D::template method<&Ole::OLE_Detach>(u"OLE_Detach", 3),
                                    D::template method<&Ole::OLE_GetCount>(u"OLE_GetCount", 4),
                                    D::template method<&Ole::OLE_SetAutoExpandDelta>(u"OLE_SetAutoExpandDelta", 5),
                                    D::template method<&Ole::OLE_SetCountToTransmit>(u"OLE_SetCountToTransmit", 6),
                                    D::template method<&Ole::OLE_Add>(u"OLE_Add", 11),
                                    D::template get<&Ole::get_OLE_GetAt>(u"OLE_GetAt", 12));
    } else {
      // Records cannot travel through Invoke in this runtime: OLE_Add and OLE_GetAt are reached
      // through the vtable.
      return qx::makeDispTable<Ole>(D::template method<&Ole::OLE_Alloc>(u"OLE_Alloc", 1),
                                    D::template method<&Ole::OLE_Expand>(u"OLE_Expand", 2),
                                    D::template method<&Ole::OLE_Detach>(u"OLE_Detach", 3),
                                    D::template method<&Ole::OLE_GetCount>(u"OLE_GetCount", 4),
                                    D::template method<&Ole::OLE_SetAutoExpandDelta>(u"OLE_SetAutoExpandDelta", 5),
                                    D::template method<&Ole::OLE_SetCountToTransmit>(u"OLE_SetCountToTransmit", 6));
    }
  }();

  HRESULT reserveTotal(ULONG n) {
    // Capacity never shrinks here; a request that already fits is a success without any work.
    if (n <= items_.capacity()) return S_OK;
    // The product is taken in 64 bits so that it cannot wrap: 0x10000000 records of 16 bytes make
    // 0x100000000, which would be 0 in 32 bits and pass the test.
    if (uint64_t{n} * sizeof(T) > zvo::kMaxBlockBytes) return E_OUTOFMEMORY;
    try {
      items_.reserve(n);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
      // reserve throws this, and not bad_alloc, when the request is beyond the vector's own
      // maximum size.
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT append(const T& value) {
    // The limit applies to the size after the append: a record that would bring the total exactly
    // to kMaxBlockBytes is still taken. Room that push_back reserves in advance is not counted.
    // The first test keeps the count within what GetCount can return.
    if (items_.size() >= UINT32_MAX || (items_.size() + 1) * sizeof(T) > zvo::kMaxBlockBytes) return E_OUTOFMEMORY;
    try {
      items_.push_back(value);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  // first() hands out this buffer directly. An append or reserve that reallocates makes such a
  // pointer invalid, and Detach shifts the records behind it, so callers must fetch it again after
  // a change.
  RecordVector<T> items_;
};

}  // namespace

// TS_ARRAY_CREATE(createData11Array, Data1_1_Array) defines createData11Array over IData1_1_Array,
// IOLEData1_1_Array and CLSID_Data1_1_Array, so the three names must share one stem.
#define TS_ARRAY_CREATE(fn, Name)                                                        \
  HRESULT fn(IUnknown* outer, REFIID riid, void** ppv) {                                 \
    return createObject<FamilyArray<I##Name, IOLE##Name, &CLSID_##Name>>(outer, riid, ppv); \
  }
TS_ARRAY_CREATE(createTagHeaderArray, TagHeaderArray)
TS_ARRAY_CREATE(createUnitHeaderArray, UnitHeaderArray)
TS_ARRAY_CREATE(createUnitPropArray, UnitPropArray)
TS_ARRAY_CREATE(createTagIDArray, TagID_Array)
TS_ARRAY_CREATE(createData11Array, Data1_1_Array)
TS_ARRAY_CREATE(createData12Array, Data1_2_Array)
TS_ARRAY_CREATE(createData2Array, Data2_Array)
TS_ARRAY_CREATE(createData3Array, Data3_Array)
TS_ARRAY_CREATE(createArg3Array, Arg3_Array)
#undef TS_ARRAY_CREATE

}  // namespace ts
