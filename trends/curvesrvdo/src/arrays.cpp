// The tag arrays: tag numbers, time records and the seven typed value arrays, each over a
// TndGrowVector, with their array stream and self-test.
//
// Array stream: [u16 tag number, typed arrays only] u32 n, then the n elements as they lie in
// memory (the records are byte records; numbers little-endian). n is the count, or the marshal
// limit when that is not 0 and smaller. The elements move in one stream call.
#include <type_traits>

#include "curvesrvdo.h"
#include "growvector.h"
#include "qx/bytes.h"

namespace curvesrv {
namespace {

static_assert(std::endian::native == std::endian::little, "array elements are streamed as they lie in memory");

// What differs between the nine classes.
template <class Itf>
struct ArrayTraits;

// Holds what the shared class template cannot derive from the interface. typed decides whether a
// tag number is kept in the stream, and patternBytes how many leading bytes of an element the
// self-test fills and compares. The two texts are formats that take the element's index as their
// only argument.
#define CURVESRV_ARRAY_TRAITS(itf, type, clsid, typed, patternBytes, add, check) \
  template <>                                                                    \
  struct ArrayTraits<itf> {                                                      \
    using T = type;                                                              \
    static constexpr bool kTyped = typed;                                        \
    static constexpr size_t kPatternBytes = patternBytes;                        \
    static const CLSID& clsid_() { return clsid; }                               \
    static constexpr const char* kAdd = add;                                     \
    static constexpr const char* kCheck = check;                                 \
  }

CURVESRV_ARRAY_TRAITS(ITagArray, TTag, CLSID_CTagArray_Impl, false, 2, "error on add TTag[%d]",
                      "error on test TTagArray[%d]");
// With 2 pattern bytes the self-test compares only the start of each time record. The rest of the
// record is filled with zeros and not checked.
CURVESRV_ARRAY_TRAITS(ITndTimeArray, TTndTime, CLSID_CTndTimeArray_Impl, false, 2, "error on add TTag[%d]",
                      "error on test TTagArray[%d]");
CURVESRV_ARRAY_TRAITS(IByteTagArray, BYTE, CLSID_ByteTagArray_Impl, true, 1, "error on add TYPE[%d]",
                      "error on test TYPE[%d]");
CURVESRV_ARRAY_TRAITS(IBoolTagArray, BOOL, CLSID_BoolTagArray_Impl, true, 4, "error on add TYPE[%d]",
                      "error on test TYPE[%d]");
CURVESRV_ARRAY_TRAITS(IWordTagArray, WORD, CLSID_WordTagArray_Impl, true, 2, "error on add TYPE[%d]",
                      "error on test TYPE[%d]");
CURVESRV_ARRAY_TRAITS(IFloatTagArray, float, CLSID_FloatTagArray_Impl, true, 4, "error on add TYPE[%d]",
                      "error on test TYPE[%d]");
CURVESRV_ARRAY_TRAITS(IDWordTagArray, DWORD, CLSID_DWordTagArray_Impl, true, 4, "error on add TYPE[%d]",
                      "error on test TYPE[%d]");
CURVESRV_ARRAY_TRAITS(IWordParamTagArray, TWordParam, CLSID_WordParamTagArray_Impl, true, 4,
                      "error on add TWordParam[%d]", "error on test TWordParam[%d]");
CURVESRV_ARRAY_TRAITS(IWordParamRarTagArray, TWordParamRar, CLSID_WordParamRarTagArray_Impl, true, 8,
                      "error on add TWordParamRar[%d]", "error on test TWordParamRar[%d]");
#undef CURVESRV_ARRAY_TRAITS

template <class Itf>
struct ArrayInterfaces : Itf, ITagArrayTest, IMarshal {};

template <class Itf>
class TTndArray : public TUnknownT<TUnknown, ArrayInterfaces<Itf>> {
  using Traits = ArrayTraits<Itf>;
  using T = typename Traits::T;
  using Base = TUnknownT<TUnknown, ArrayInterfaces<Itf>>;
  // The bytes before the elements: 4 for the count, and 2 more for the tag number of a typed
  // array. GetMarshalSizeMax and MarshalInterface both rely on it, so it has to match what
  // UnmarshalInterface reads.
  static constexpr ULONG kHeader = Traits::kTyped ? 6 : 4;

 public:
  using Base::Base;

  // An empty array already has its buffer, so a null pointer here means that the allocation failed
  // during construction.
  HRESULT Init() override { return vector_.data() ? S_OK : E_OUTOFMEMORY; }

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv) {
      // Each interface is reached through a cast to its own base, since every base has its own
      // vtable and the caller uses the pointer as exactly that interface.
      if (riid == QX_UUIDOF(Itf)) return handOut(static_cast<Itf*>(this), ppv);
      if constexpr (Traits::kTyped) {
        // The typed interface's pointer is handed out for ITagArrayBase as well. This holds only
        // as long as the methods of ITagArrayBase come first in Itf.
        if (riid == IID_ITagArrayBase) return handOut(static_cast<Itf*>(this), ppv);
      }
      if (riid == IID_ITagArrayTest) return handOut(static_cast<ITagArrayTest*>(this), ppv);
      if (riid == IID_IMarshal) return handOut(static_cast<IMarshal*>(this), ppv);
    }
    return Base::NondelegatingQueryInterface(riid, ppv);
  }

  // ---- the array ----
  HRESULT SetSize(ULONG n) override { return vector_.setSize(n); }
  HRESULT AddEmpty(ULONG n) override { return vector_.addEmpty(n); }
  HRESULT RemoveAt(ULONG index) override { return vector_.removeAt(index); }
  ULONG GetCount() override { return vector_.count(); }
  HRESULT SetGrowStep(ULONG step) override {
    vector_.setStep(step);
    return S_OK;
  }
  // The limit affects marshalling only; GetCount and GetData still show the whole array. 0 means
  // no limit.
  HRESULT SetMarshalLimit(ULONG limit) override {
    limit_ = limit;
    return S_OK;
  }
  const T* GetData() override { return vector_.data(); }
  HRESULT Add(const T* element) override {
    if (!element) return E_INVALIDARG;
    return vector_.add(*element);
  }

  // ---- ITagArrayTest ----
  BOOL FillTestData(USHORT count, LPSTR* errorText) override {
    const T element = pattern();
    // The elements are appended to what the array already holds, and those added before a failure
    // stay. CheckTestData wants the exact count, so the pair works only on an array that was empty
    // before.
    for (int i = 0; i < count; ++i) {
      if (FAILED(Add(&element))) {
        setErrorText(errorText, Traits::kAdd, i);
        return FALSE;
      }
    }
    return TRUE;
  }
  BOOL CheckTestData(USHORT count, LPSTR* errorText) override {
    if (GetCount() != count) {
      setErrorText(errorText, "error on GetCount %d != %d", static_cast<int>(GetCount()), count);
      return FALSE;
    }
    const T element = pattern();
    for (ULONG i = 0; i < vector_.count(); ++i) {
      // Only the leading pattern bytes are compared, not the whole element. The index in the error
      // text is that of the first element that differs.
      if (std::memcmp(&vector_.data()[i], &element, Traits::kPatternBytes) != 0) {
        setErrorText(errorText, Traits::kCheck, static_cast<int>(i));
        return FALSE;
      }
    }
    return TRUE;
  }

  // ---- IMarshal: by value in every destination context ----
  HRESULT GetUnmarshalClass(REFIID riid, void*, DWORD, void*, DWORD, CLSID* pCid) override {
    if (!accepts(riid) || !pCid) return E_INVALIDARG;
    *pCid = Traits::clsid_();
    return S_OK;
  }
  HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* pSize) override {
    // The size is computed in 64 bits, because the largest counts times the element size do not
    // fit a DWORD, and only then brought into range. A typed array of 1000 WORDs gives 6 + 2000 =
    // 2006.
    if (!pSize) return E_INVALIDARG;
    *pSize = clampSize(kHeader + uint64_t{effectiveCount()} * sizeof(T));
    return S_OK;
  }
  HRESULT MarshalInterface(IStream* stm, REFIID, void*, DWORD, void*, DWORD) override {
    if (!stm) return E_INVALIDARG;
    // Has to be the same count as in GetMarshalSizeMax, or the data may not fit the space reserved
    // for it. Tag 7 with the WORDs 1 and 2 is written as 07 00, 02 00 00 00, 01 00 02 00.
    const ULONG n = effectiveCount();
    uint8_t header[6];
    uint8_t* at = header;
    if constexpr (Traits::kTyped) {
      qx::putU16(at, tag_);
      at += 2;
    }
    qx::putU32(at, n);
    HRESULT hr = writeExact(stm, header, kHeader);
    // An empty array ends after its header, so no write of zero bytes is made.
    if (FAILED(hr) || n == 0) return hr;
    return writeExact(stm, vector_.data(), uint64_t{n} * sizeof(T));
  }
  HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) override {
    // The result is cleared before any check, so the caller never finds an old pointer after a
    // failure.
    if (ppv) *ppv = nullptr;
    if (!accepts(riid) || !stm || !ppv) return E_INVALIDARG;
    // The limit is not part of the stream. Clearing it makes the received array pass on all its
    // elements if it is marshalled again.
    limit_ = 0;
    HRESULT hr = S_OK;
    if constexpr (Traits::kTyped) {
      if (FAILED(hr = readU16(stm, &tag_))) return hr;
    }
    uint32_t n = 0;
    if (FAILED(hr = readU32(stm, &n))) return hr;
    // The tag number has been replaced by this point, so after a failed read the object may carry
    // the new tag without its elements. The caller gets the error and no interface.
    if (FAILED(hr = vector_.read(stm, n))) return hr;
    // The query goes through the controlling object, so an aggregated array answers with the
    // identity of its outer object.
    return this->GetControllingUnknown()->QueryInterface(riid, ppv);
  }
  HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
  HRESULT DisconnectObject(DWORD) override { return S_OK; }

 private:
  // The interfaces this array can be marshalled as. ITagArrayBase counts only for typed arrays, in
  // line with NondelegatingQueryInterface. IMarshal itself is not among them.
  static bool accepts(REFIID riid) {
    return riid == QX_UUIDOF(Itf) || (Traits::kTyped && riid == IID_ITagArrayBase) || riid == IID_ITagArrayTest ||
           riid == IID_IUnknown;
  }
  // With a limit of 100, an array of 250 elements sends 100 and one of 40 sends all 40.
  ULONG effectiveCount() const { return limit_ == 0 ? vector_.count() : std::min(limit_, vector_.count()); }
  static T pattern() {
    T element;
    // The element is cleared first so that the bytes behind the pattern are defined. The pattern
    // then counts up from 0: a WORD gets the bytes 00 01 and so the value 0x0100, a DWORD
    // 0x03020100.
    std::memset(static_cast<void*>(&element), 0, sizeof element);
    auto* bytes = reinterpret_cast<uint8_t*>(&element);
    for (size_t k = 0; k < Traits::kPatternBytes; ++k) bytes[k] = static_cast<uint8_t>(k);
    return element;
  }

  TndGrowVector<T> vector_;
  ULONG limit_ = 0;

 protected:
  // Protected because TTypedArray sets and returns it, while the stream code above reads and
  // writes it. The two untyped arrays have the field too but never stream it.
  USHORT tag_ = 0;
};

// A typed array: the array with its tag number (ITagArrayBase).
template <class Itf>
class TTypedArray final : public TTndArray<Itf> {
 public:
  using TTndArray<Itf>::TTndArray;

  HRESULT SetTag(USHORT tag) override {
    this->tag_ = tag;
    return S_OK;
  }
  HRESULT GetTag(USHORT* tag) override {
    if (!tag) return E_INVALIDARG;
    *tag = this->tag_;
    return S_OK;
  }
};

}  // namespace

// The tag and time arrays use TTndArray directly, as their interfaces carry no tag number. The
// seven value arrays below need TTypedArray, which adds SetTag and GetTag.
HRESULT createTagArray(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TTndArray<ITagArray>>(o, p); }
HRESULT createTimeArray(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TTndArray<ITndTimeArray>>(o, p); }
HRESULT createByteTagArray(IUnknown* o, TUnknown** p) {
  return CreateFrameworkObject<TTypedArray<IByteTagArray>>(o, p);
}
HRESULT createBoolTagArray(IUnknown* o, TUnknown** p) {
  return CreateFrameworkObject<TTypedArray<IBoolTagArray>>(o, p);
}
HRESULT createWordTagArray(IUnknown* o, TUnknown** p) {
  return CreateFrameworkObject<TTypedArray<IWordTagArray>>(o, p);
}
HRESULT createFloatTagArray(IUnknown* o, TUnknown** p) {
  return CreateFrameworkObject<TTypedArray<IFloatTagArray>>(o, p);
}
HRESULT createDWordTagArray(IUnknown* o, TUnknown** p) {
  return CreateFrameworkObject<TTypedArray<IDWordTagArray>>(o, p);
}
HRESULT createWordParamTagArray(IUnknown* o, TUnknown** p) {
  return CreateFrameworkObject<TTypedArray<IWordParamTagArray>>(o, p);
}
HRESULT createWordParamRarTagArray(IUnknown* o, TUnknown** p) {
  return CreateFrameworkObject<TTypedArray<IWordParamRarTagArray>>(o, p);
}

}  // namespace curvesrv
