// Typed arrays: IntArray, WordArray, ByteArray, FloatArray (one template) and BSTRArray.
//
// Stream form of a numeric array: u32 count n, then the n elements (4, 2, 1 or 4 bytes each,
// little-endian) in index order; the count to transmit plays no part. BSTRArray: u32 n, then n
// records (u32 byte length L = (characters + 1) * 2; the UTF-16LE characters and a zero).
//
// Where the array cannot store (full with growth delta 0) Add, Alloc and Expand answer
// zvo::kNoRoom and change nothing; a read or copy that fails leaves the array as it was.
#include "objects.h"

namespace zvo {
namespace {

// A traits type ties NumericArray to one element kind: Elem is what the vector holds and the
// stream carries, OleIn and OleOut are what automation callers pass and get. valid decides whether
// an OleIn value may be cast to Elem; here the two types are the same, so no value is refused.
struct IntTraits {
  using Elem = ULONG;
  using Native = IIntArray;
  using Ole = IOLEIntArray;
  using OleIn = ULONG;
  using OleOut = ULONG;
  static constexpr const CLSID& clsid = CLSID_IntArray;
  static constexpr const char16_t* typeName = u"IOLEIntArray";
  static bool valid(OleIn) { return true; }
};
struct WordTraits {
  using Elem = USHORT;
  using Native = IWordArray;
  using Ole = IOLEWordArray;
  using OleIn = LONG;
  using OleOut = LONG;
  static constexpr const CLSID& clsid = CLSID_WordArray;
  static constexpr const char16_t* typeName = u"IOLEWordArray";
  // The range test has to come before the cast to USHORT, which would turn 65536 into 0 and -1
  // into 65535.
  static bool valid(OleIn v) { return v >= 0 && v <= 65535; }
};
struct ByteTraits {
  using Elem = BYTE;
  using Native = IByteArray;
  using Ole = IOLEByteArray;
  using OleIn = BYTE;
  using OleOut = BYTE;
  static constexpr const CLSID& clsid = CLSID_ByteArray;
  static constexpr const char16_t* typeName = u"IOLEByteArray";
  static bool valid(OleIn) { return true; }
};
struct FloatTraits {
  using Elem = FLOAT;
  using Native = IFloatArray;
  using Ole = IOLEFloatArray;
  using OleIn = FLOAT;
  using OleOut = FLOAT;
  static constexpr const CLSID& clsid = CLSID_FloatArray;
  static constexpr const char16_t* typeName = u"IOLEFloatArray";
  // NaN is refused on the automation path only, since OLE_Add asks valid and the native Add does
  // not. Infinities pass.
  static bool valid(OleIn v) { return !std::isnan(v); }
};

// One object offers the same elements through a native interface, with direct access to the
// buffer, and through an automation interface, whose changing methods check their arguments and
// then call the native ones. Both work on v_, so a change made through one is seen through the
// other.
template <class Tr>
class NumericArray final : public Tr::Native,
                           public qx::DispatchImpl<NumericArray<Tr>, typename Tr::Ole>,
                           public IMarshaledObject,
                           public CMarshalMBVT<NumericArray<Tr>>,
                           public qx::Aggregatable<NumericArray<Tr>>,
                           private LiveObject {
  using T = typename Tr::Elem;
  using Ole = typename Tr::Ole;

 public:
  explicit NumericArray(IUnknown* outer) : qx::Aggregatable<NumericArray>(outer) {}

  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) {
    return qx::findInterfaceOf<NumericArray, IBaseArray, IOLEBaseArray, typename Tr::Native, Ole, IDispatch,
                               IMarshaledObject, IMarshal>(this, riid);
  }

  static qx::DispTable<Ole> dispTable() { return kDispTable; }
  static const CLSID& marshalClassId() { return Tr::clsid; }
  void buildMarshalMembers(typename CMarshalMBVT<NumericArray>::Members& m) {
    m.push_back(std::make_unique<CMarshalHelperTVectorT<ElementVector<T>>>(v_));
  }
  // The payload is that one member, given directly.
  ULONG marshalPayloadSize() const { return clampSize(4 + uint64_t{v_.count()} * sizeof(T)); }
  HRESULT writeMarshalPayload(IStream* stm) { return writeVector(stm, v_); }
  HRESULT readMarshalPayload(IStream* stm) { return readVector(stm, v_); }

  // IBaseArray
  HRESULT Alloc(ULONG n) override {
    if (n > kMaxAllocCount) return E_INVALIDARG;
    HRESULT hr = v_.allocFresh(n);
    if (SUCCEEDED(hr)) toTransmit_ = v_.count();
    return hr;
  }
  // n is the number of elements to add, not a new total: reserve raises the count as well as the
  // room, so 2 elements and Expand(3) give 5. Nothing here sets the values of the new elements.
  HRESULT Expand(ULONG n) override {
    if (n > kMaxAllocCount) return E_INVALIDARG;
    HRESULT hr = v_.reserve(n);
    if (SUCCEEDED(hr)) toTransmit_ = v_.count();
    return hr;
  }
  HRESULT Detach(ULONG i) override {
    HRESULT hr = v_.removeAt(i);
    if (SUCCEEDED(hr)) toTransmit_ = v_.count();
    return hr;
  }
  ULONG GetCount() override { return v_.count(); }
  HRESULT SetAutoExpandDelta(ULONG d) override {
    v_.setDelta(d);
    return S_OK;
  }
  // n is stored as given, without comparing it with the element count. The next successful Add,
  // Alloc, Expand or Detach overwrites it.
  HRESULT SetCountToTransmit(ULONG n) override {
    toTransmit_ = n;
    return S_OK;
  }
  // Native twin
  T* Ary() override { return v_.data(); }
  HRESULT Add(T value) override {
    HRESULT hr = v_.add(value);
    if (SUCCEEDED(hr)) toTransmit_ = v_.count();
    return hr;
  }

  // Automation twin
  HRESULT OLE_Alloc(LONG n) override { return n < 0 ? E_INVALIDARG : Alloc(static_cast<ULONG>(n)); }
  // The sign is tested before the cast, as -1 would otherwise become 4294967295.
  HRESULT OLE_Expand(LONG n) override { return n < 0 ? E_INVALIDARG : Expand(static_cast<ULONG>(n)); }
  HRESULT OLE_Detach(LONG i) override { return i < 0 ? E_INVALIDARG : Detach(static_cast<ULONG>(i)); }
  HRESULT OLE_GetCount(LONG* p) override {
    if (!p) return E_POINTER;
    *p = static_cast<LONG>(v_.count());
    return S_OK;
  }
  HRESULT OLE_SetAutoExpandDelta(LONG d) override {
    return d < 0 ? E_INVALIDARG : SetAutoExpandDelta(static_cast<ULONG>(d));
  }
  HRESULT OLE_SetCountToTransmit(LONG n) override {
    return n < 0 ? E_INVALIDARG : SetCountToTransmit(static_cast<ULONG>(n));
  }
  HRESULT OLE_Add(typename Tr::OleIn value) override {
    return Tr::valid(value) ? Add(static_cast<T>(value)) : E_INVALIDARG;
  }
  HRESULT OLE_GetAt(LONG index, typename Tr::OleOut* value) override {
    if (!value) return E_POINTER;
    if (!validIndex(index, v_.count())) return E_INVALIDARG;
    *value = static_cast<typename Tr::OleOut>(v_[static_cast<ULONG>(index)]);
    return S_OK;
  }

  // IMarshaledObject
  const CLSID* GetClassId() override { return &Tr::clsid; }
  // The product is formed in 64 bits so that a large count cannot wrap before clampSize brings the
  // sum into a ULONG. Three 16-bit elements need 4 + 3 * 2 = 10 bytes.
  ULONG GetStreamMaxSize() override { return clampSize(4 + uint64_t{v_.count()} * sizeof(T)); }
  HRESULT ReadStream(IStream* stm) override {
    if (!stm) return E_INVALIDARG;
    HRESULT hr = readVector(stm, v_);
    if (SUCCEEDED(hr)) toTransmit_ = v_.count();
    return hr;
  }
  HRESULT WriteStream(IStream* stm) override { return stm ? writeVector(stm, v_) : E_INVALIDARG; }
  // innerUnknown passes this object's own unknown and not the outer one, so the copy's Assign
  // queries this array even when it is part of an aggregate.
  HRESULT Clone(REFIID iid, void** ppobj) override { return cloneObject(Tr::clsid, this->innerUnknown(), iid, ppobj); }
  // Copies the elements as one block through the native interface, so the source must hold the
  // same element kind: a ByteArray given to an IntArray fails at QueryInterface. The source's
  // growth delta is not read.
  HRESULT Assign(IUnknown* pobj) override {
    if (!pobj) return E_INVALIDARG;
    qx::ComPtr<typename Tr::Native> src;
    HRESULT hr = pobj->QueryInterface(QX_UUIDOF(typename Tr::Native), src.put_void());
    if (FAILED(hr)) return hr;
    const ULONG n = src->GetCount();
    const T* from = src->Ary();
    // A source that reports elements but gives no buffer is refused here, because the memcpy below
    // would read through null.
    if (n && !from) return E_UNEXPECTED;
    hr = v_.replace(n, [&](T* dst) {
      std::memcpy(dst, from, size_t{n} * sizeof(T));
      return S_OK;
    });
    if (SUCCEEDED(hr)) toTransmit_ = n;
    return hr;
  }

 private:
  using D = qx::DispBuilder<Ole>;
  static constexpr auto kDispTable = oleArrayTable<Ole>(Tr::typeName, D::template method<&Ole::OLE_Add>(u"OLE_Add", 7),
                                                        D::template method<&Ole::OLE_GetAt>(u"OLE_GetAt", 8));

  // The second value is the growth delta: 1 lets the array grow from the start, and
  // SetAutoExpandDelta(0) stops that once it is full.
  ElementVector<T> v_{1, 1};
  ULONG toTransmit_ = 0;
};

// Unlike the numeric arrays this class has no native interface. Strings are copied in by OLE_Add
// and copied out as new BSTRs by OLE_GetAt, so callers hold no pointer into v_.
class BSTRArray final : public qx::DispatchImpl<BSTRArray, IOLEBSTRArray>,
                        public IMarshaledObject,
                        public CMarshalMBVT<BSTRArray>,
                        public qx::Aggregatable<BSTRArray>,
                        private LiveObject {
 public:
  explicit BSTRArray(IUnknown* outer) : Aggregatable(outer) {}

  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) {
    return qx::findInterfaceOf<BSTRArray, IOLEBaseArray, IOLEBSTRArray, IDispatch, IMarshaledObject, IMarshal>(this,
                                                                                                             riid);
  }
  static qx::DispTable<IOLEBSTRArray> dispTable() { return kDispTable; }
  static const CLSID& marshalClassId() { return CLSID_BSTRArray; }
  void buildMarshalMembers(Members& m) { m.push_back(std::make_unique<CMarshalHelperTVectorT<OwnedStringVector>>(v_)); }

  // Deletes every string and the buffer, then makes room for n strings (no entries).
  HRESULT OLE_Alloc(LONG n) override {
    if (n < 0) return E_INVALIDARG;
    // The new vector takes the present growth delta and gets its room before the swap, so a failed
    // grow leaves the old strings in place. After the swap fresh holds the old strings and deletes
    // them when it goes out of scope.
    OwnedStringVector fresh(0, v_.delta());
    HRESULT hr = fresh.grow(static_cast<ULONG>(n));
    if (FAILED(hr)) return hr;
    v_.swap(fresh);
    // There are no entries yet, whatever n was: after OLE_Alloc(5) the count is 0 and the first
    // OLE_Add fills index 0.
    toTransmit_ = 0;
    return S_OK;
  }
  // Grows the capacity by count + n (the entries stay as they are).
  HRESULT OLE_Expand(LONG n) override {
    if (n < 0) return E_INVALIDARG;
    // The sum is formed in 64 bits because count and n together can exceed a ULONG. With 3 strings
    // and n = 5, by is 8: the capacity grows by 8 and the count stays 3.
    const uint64_t by = uint64_t{v_.count()} + static_cast<ULONG>(n);
    return by > UINT32_MAX ? E_OUTOFMEMORY : v_.grow(static_cast<ULONG>(by));
  }
  HRESULT OLE_Detach(LONG i) override {
    if (!validIndex(i, v_.count())) return E_INVALIDARG;
    HRESULT hr = v_.removeAt(static_cast<ULONG>(i));
    if (SUCCEEDED(hr)) toTransmit_ = v_.count();
    return hr;
  }
  HRESULT OLE_GetCount(LONG* p) override {
    if (!p) return E_POINTER;
    *p = static_cast<LONG>(v_.count());
    return S_OK;
  }
  HRESULT OLE_SetAutoExpandDelta(LONG d) override {
    if (d < 0) return E_INVALIDARG;
    v_.setDelta(static_cast<ULONG>(d));
    return S_OK;
  }
  HRESULT OLE_SetCountToTransmit(LONG n) override {
    if (n < 0) return E_INVALIDARG;
    toTransmit_ = static_cast<ULONG>(n);
    return S_OK;
  }
  HRESULT OLE_Add(BSTR value) override {
    // textOf turns a null BSTR into an empty string and cuts the text at its first zero, so the
    // stored string can be shorter than the BSTR.
    HRESULT hr = v_.add(textOf(value));
    if (SUCCEEDED(hr)) toTransmit_ = v_.count();
    return hr;
  }
  HRESULT OLE_GetAt(LONG index, BSTR* value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    if (!validIndex(index, v_.count())) return E_INVALIDARG;
    const std::u16string* s = v_.at(static_cast<ULONG>(index));
    // An entry without a string comes back as an empty BSTR, so success does not give null. The
    // caller owns the result and frees it.
    return newBstr(s ? std::u16string_view(*s) : std::u16string_view(), value);
  }

  const CLSID* GetClassId() override { return &CLSID_BSTRArray; }
  ULONG GetStreamMaxSize() override { return clampSize(stringVectorSize(v_)); }
  HRESULT ReadStream(IStream* stm) override {
    if (!stm) return E_INVALIDARG;
    // The records are gathered in a local vector first, so a stream that ends early fails before
    // v_ is touched. The true given to replaceByAdds asks it to free the old buffer first.
    std::vector<std::u16string> strings;
    HRESULT hr = readStringRecords(stm, strings);
    if (SUCCEEDED(hr)) hr = v_.replaceByAdds(strings, true);
    if (SUCCEEDED(hr)) toTransmit_ = v_.count();
    return hr;
  }
  HRESULT WriteStream(IStream* stm) override { return stm ? writeStringVector(stm, v_) : E_INVALIDARG; }
  HRESULT Clone(REFIID iid, void** ppobj) override { return cloneObject(CLSID_BSTRArray, this->innerUnknown(), iid, ppobj); }
  // Reads the source through its automation interface, one string at a time.
  HRESULT Assign(IUnknown* pobj) override {
    if (!pobj) return E_INVALIDARG;
    qx::ComPtr<IOLEBSTRArray> src;
    HRESULT hr = pobj->QueryInterface(IID_IOLEBSTRArray, src.put_void());
    if (FAILED(hr)) return hr;
    LONG n = 0;
    if (FAILED(hr = src->OLE_GetCount(&n))) return hr;
    // The strings are collected here before v_ changes, so a source that fails halfway leaves this
    // array as it was, and an array can be assigned to itself.
    std::vector<std::u16string> strings;
    try {
      for (LONG i = 0; i < n; ++i) {
        BSTR s = nullptr;
        if (FAILED(hr = src->OLE_GetAt(i, &s))) return hr;
        strings.push_back(textOf(s));
        SysFreeString(s);
      }
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr = v_.replaceByAdds(strings, true))) toTransmit_ = v_.count();
    return hr;
  }

 private:
  using D = qx::DispBuilder<IOLEBSTRArray>;
  static constexpr auto kDispTable =
      oleArrayTable<IOLEBSTRArray>(u"IOLEBSTRArray", D::method<&IOLEBSTRArray::OLE_Add>(u"OLE_Add", 7),
                                   D::method<&IOLEBSTRArray::OLE_GetAt>(u"OLE_GetAt", 8));

  OwnedStringVector v_{1, 1};
  ULONG toTransmit_ = 0;
};

}  // namespace

// The array types live in the unnamed namespace, so the class table reaches them through these
// functions. outer is the controlling unknown of an aggregate, or null for an object on its own.
HRESULT createIntArray(IUnknown* outer, REFIID riid, void** ppv) {
  return createObject<NumericArray<IntTraits>>(outer, riid, ppv);
}
HRESULT createWordArray(IUnknown* outer, REFIID riid, void** ppv) {
  return createObject<NumericArray<WordTraits>>(outer, riid, ppv);
}
HRESULT createByteArray(IUnknown* outer, REFIID riid, void** ppv) {
  return createObject<NumericArray<ByteTraits>>(outer, riid, ppv);
}
HRESULT createFloatArray(IUnknown* outer, REFIID riid, void** ppv) {
  return createObject<NumericArray<FloatTraits>>(outer, riid, ppv);
}
HRESULT createBSTRArray(IUnknown* outer, REFIID riid, void** ppv) {
  return createObject<BSTRArray>(outer, riid, ppv);
}

}  // namespace zvo
