// Scalars (IntScalar, WordScalar, ByteScalar, FloatScalar) and IntEnum.
//
// Stream forms: a scalar is its value (4, 2, 1 or 4 bytes, little-endian; FloatScalar as IEEE
// single). IntEnum: u32 value, u32 byte length L of the description with its terminating zero,
// then L bytes of UTF-16LE text (an empty description: L = 2 and one zero character).
#include "objects.h"
#include "qx/blockcache.h"

namespace zvo {
namespace {

// The traits give Scalar its types and identity: T is what is stored and streamed, OleT is what
// the automation setter takes. valid() is asked before an OleT is cast to T; here both are ULONG,
// so no value can be lost and every one passes.
struct IntScalarTraits {
  using T = ULONG;
  using Native = IIntScalar;
  using Ole = IOLEIntScalar;
  using OleT = ULONG;
  static constexpr const CLSID& clsid = CLSID_IntScalar;
  static constexpr const char16_t* typeName = u"IOLEIntScalar";
  static bool valid(OleT) { return true; }
};
struct WordScalarTraits {
  using T = USHORT;
  using Native = IWordScalar;
  using Ole = IOLEWordScalar;
  using OleT = LONG;
  static constexpr const CLSID& clsid = CLSID_WordScalar;
  static constexpr const char16_t* typeName = u"IOLEWordScalar";
  // LONG is wider than the stored USHORT, so the range has to be tested before the cast: 65535 is
  // kept as it is, while 65536 would be cut to 0 and -1 would turn into 65535.
  static bool valid(OleT v) { return v >= 0 && v <= 65535; }
};
struct ByteScalarTraits {
  using T = BYTE;
  using Native = IByteScalar;
  using Ole = IOLEByteScalar;
  using OleT = BYTE;
  static constexpr const CLSID& clsid = CLSID_ByteScalar;
  static constexpr const char16_t* typeName = u"IOLEByteScalar";
  static bool valid(OleT) { return true; }
};
struct FloatScalarTraits {
  using T = FLOAT;
  using Native = IFloatScalar;
  using Ole = IOLEFloatScalar;
  using OleT = FLOAT;
  static constexpr const CLSID& clsid = CLSID_FloatScalar;
  static constexpr const char16_t* typeName = u"IOLEFloatScalar";
  // Infinities pass, only NaN is refused. The test belongs to the automation setter; SetValue,
  // Assign and the stream readers store the value without it.
  static bool valid(OleT v) { return !std::isnan(v); }
};

// Reads one value in its stream form; the target changes only on success.
template <class T>
HRESULT readValue(IStream* stm, T* value) {
  // The helper works on the variable it is given, so it gets a local one: a short or failed read
  // spoils v and not the caller's value.
  T v{};
  HRESULT hr = CMarshalHelperSimpleTypeT<T>(v).Read(stm);
  if (SUCCEEDED(hr)) *value = v;
  return hr;
}
template <class T>
HRESULT writeValue(IStream* stm, T value) {
  return CMarshalHelperSimpleTypeT<T>(value).Write(stm, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL);
}

// Every route ends in the one member value_: the native and automation setters, Assign,
// ReadStream, and unmarshaling through the member list. Tr supplies the types, the class id and
// the range check, so the four scalars differ in nothing else.
template <class Tr>
class Scalar final : public Tr::Native,
                     public qx::DispatchImpl<Scalar<Tr>, typename Tr::Ole>,
                     public IMarshaledObject,
                     public CMarshalMBVT<Scalar<Tr>>,
                     public qx::Aggregatable<Scalar<Tr>>,
                     private LiveObject {
  using T = typename Tr::T;
  using Ole = typename Tr::Ole;

 public:
  explicit Scalar(IUnknown* outer) : qx::Aggregatable<Scalar>(outer) {}

  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) {
    return qx::findInterfaceOf<Scalar, typename Tr::Native, Ole, IDispatch, IMarshal, IMarshaledObject>(this, riid);
  }
  static qx::DispTable<Ole> dispTable() { return kDispTable; }
  static const CLSID& marshalClassId() { return Tr::clsid; }
  void buildMarshalMembers(typename CMarshalMBVT<Scalar>::Members& m) {
    // The helper is bound to value_ itself, so unmarshaling fills the object directly and the list
    // must not outlive the object.
    m.push_back(std::make_unique<CMarshalHelperSimpleTypeT<T>>(value_));
  }

  T GetValue() override { return value_; }
  HRESULT SetValue(T v) override {
    value_ = v;
    return S_OK;
  }
  HRESULT OLE_SetValue(typename Tr::OleT v) override {
    // Must come before the cast below, which would silently narrow an out-of-range value. A
    // refused value leaves the old one in place.
    if (!Tr::valid(v)) return E_INVALIDARG;
    value_ = static_cast<T>(v);
    return S_OK;
  }
  // For WordScalar the USHORT widens to LONG, so a stored 65535 comes back as 65535 and not as -1.
  HRESULT OLE_GetValue(typename Tr::OleT* v) override {
    if (!v) return E_POINTER;
    *v = static_cast<typename Tr::OleT>(value_);
    return S_OK;
  }

  const CLSID* GetClassId() override { return &Tr::clsid; }
  // Exact and not just a bound, since the stream form is the bare value without a header.
  ULONG GetStreamMaxSize() override { return sizeof(T); }
  HRESULT ReadStream(IStream* stm) override { return stm ? readValue(stm, &value_) : E_INVALIDARG; }
  HRESULT WriteStream(IStream* stm) override { return stm ? writeValue(stm, value_) : E_INVALIDARG; }
  HRESULT Clone(REFIID iid, void** ppobj) override { return cloneObject(Tr::clsid, this->innerUnknown(), iid, ppobj); }
  HRESULT Assign(IUnknown* pobj) override {
    if (!pobj) return E_INVALIDARG;
    qx::ComPtr<typename Tr::Native> src;
    // Any object that answers the native interface can be the source, not just this class. IntEnum
    // answers IIntScalar, so an IntScalar can be assigned from one and takes its value without the
    // description.
    HRESULT hr = pobj->QueryInterface(QX_UUIDOF(typename Tr::Native), src.put_void());
    if (FAILED(hr)) return hr;
    value_ = src->GetValue();
    return S_OK;
  }

 private:
  using D = qx::DispBuilder<Ole>;
  static constexpr auto kDispTable = qx::makeDispTable<Ole>(D::template method<&Ole::OLE_SetValue>(u"OLE_SetValue", 1),
                                                            D::template method<&Ole::OLE_GetValue>(u"OLE_GetValue", 2))
                                         .withTypeInfo(Tr::typeName);

  T value_ = 0;
};

// One implementation serves the plain and the aggregated object.
class IntEnum final : public IIntEnum,
                      public qx::DispatchImpl<IntEnum, IOLEIntEnum>,
                      public IMarshaledObject,
                      public CMarshalMBVT<IntEnum, true>,
                      public qx::Aggregatable<IntEnum>,
                      private LiveObject {
 public:
  explicit IntEnum(IUnknown* outer) : Aggregatable(outer) {}
  QX_CACHED_BLOCKS();  // one a listed inspection

  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) {
    // The IntScalar interfaces are answered next to the enum ones, so a caller that knows only
    // IntScalar can read and set the value.
    return qx::findInterfaceOf<IntEnum, IIntScalar, IIntEnum, IOLEIntScalar, IOLEIntEnum, IDispatch, IMarshaledObject,
                               IMarshal>(this, riid);
  }
  static qx::DispTable<IOLEIntEnum> dispTable() { return kDispTable; }
  static const CLSID& marshalClassId() { return CLSID_IntEnum; }
  // The value, then the description's record; a copy's value is taken even when its description
  // cannot be read. Given directly: one a listed inspection, no member table.
  ULONG marshalPayloadSize() { return clampSize(4 + uint64_t{clampSize(stringRecordSize(description_))}); }
  // The same bytes as WriteStream. A description "AB" gives 4 bytes of value, 4 of length (holding
  // 6) and 6 of text with its terminator, 14 in all.
  HRESULT writeMarshalPayload(IStream* stm) {
    HRESULT hr = writeValue(stm, value_);
    return FAILED(hr) ? hr : writeStringRecord(stm, description_);
  }
  HRESULT readMarshalPayload(IStream* stm) {
    ULONG value = 0;
    HRESULT hr = readValue(stm, &value);
    if (FAILED(hr)) return hr;
    value_ = value;
    std::u16string text;
    // A record of length 0 reads as success with empty text, so here it clears the description,
    // whereas ReadStream keeps the old one.
    if (SUCCEEDED(hr = readStringRecord(stm, &text))) description_.swap(text);
    return hr;
  }

  ULONG GetValue() override { return value_; }
  HRESULT SetValue(ULONG v) override {
    value_ = v;
    return S_OK;
  }
  // Hands out the object's own buffer, not a copy: the caller must not free it, and a later change
  // of the description may make it dangle. An empty description gives a pointer to the terminator,
  // never null.
  LPWSTR GetDescription() override { return description_.data(); }
  HRESULT SetDescription(LPWSTR s) override {
    try {
      description_ = s ? s : u"";
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  HRESULT OLE_SetValue(ULONG v) override { return SetValue(v); }
  HRESULT OLE_GetValue(ULONG* v) override {
    if (!v) return E_POINTER;
    *v = value_;
    return S_OK;
  }
  HRESULT OLE_GetDescription(BSTR* s) override { return newBstr(description_, s); }
  HRESULT OLE_SetDescription(BSTR s) override {
    try {
      // The new text is built in full before it replaces the old, so running out of memory leaves
      // the description unchanged.
      description_ = textOf(s);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  const CLSID* GetClassId() override { return &CLSID_IntEnum; }
  ULONG GetStreamMaxSize() override { return clampSize(4 + stringRecordSize(description_)); }
  // A description record of length 0 leaves the description as it was.
  HRESULT ReadStream(IStream* stm) override {
    if (!stm) return E_INVALIDARG;
    // Both parts go into locals and are stored only after both were read. If the value 7 arrives
    // but the text is cut short, the object keeps its old value, unlike in readMarshalPayload.
    ULONG value = 0;
    std::u16string text;
    bool emptyLength = false;
    HRESULT hr = readValue(stm, &value);
    if (SUCCEEDED(hr)) hr = readStringRecord(stm, &text, &emptyLength);
    if (FAILED(hr)) return hr;
    value_ = value;
    if (!emptyLength) description_.swap(text);
    return S_OK;
  }
  HRESULT WriteStream(IStream* stm) override {
    if (!stm) return E_INVALIDARG;
    HRESULT hr = writeValue(stm, value_);
    return FAILED(hr) ? hr : writeStringRecord(stm, description_);
  }
  HRESULT Clone(REFIID iid, void** ppobj) override { return cloneObject(CLSID_IntEnum, this->innerUnknown(), iid, ppobj); }
  HRESULT Assign(IUnknown* pobj) override {
    if (!pobj) return E_INVALIDARG;
    qx::ComPtr<IIntEnum> src;
    HRESULT hr = pobj->QueryInterface(IID_IIntEnum, src.put_void());
    if (FAILED(hr)) return hr;
    // This points into the source's own buffer, so it is copied at once and not released.
    const LPWSTR text = src->GetDescription();
    try {
      description_ = text ? text : u"";
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    // Taken after the copy that can fail, so E_OUTOFMEMORY leaves value and description as they
    // were.
    value_ = src->GetValue();
    return S_OK;
  }

 private:
  using D = qx::DispBuilder<IOLEIntEnum>;
  // DISPIDs 1 and 2 carry the same names as in Scalar's table, so late-bound code for an IntScalar
  // works on an IntEnum too.
  static constexpr auto kDispTable =
      qx::makeDispTable<IOLEIntEnum>(D::method<&IOLEIntEnum::OLE_SetValue>(u"OLE_SetValue", 1),
                                     D::method<&IOLEIntEnum::OLE_GetValue>(u"OLE_GetValue", 2),
                                     D::method<&IOLEIntEnum::OLE_GetDescription>(u"OLE_GetDescription", 3),
                                     D::method<&IOLEIntEnum::OLE_SetDescription>(u"OLE_SetDescription", 4))
          .withTypeInfo(u"IOLEIntEnum");

  ULONG value_ = 0;
  // Holds no zero character: each way in stops at the first one. GetDescription therefore shows
  // the whole text to a caller that reads up to the terminator.
  std::u16string description_;
};

}  // namespace

HRESULT createIntScalar(IUnknown* outer, REFIID riid, void** ppv) {
  return createObject<Scalar<IntScalarTraits>>(outer, riid, ppv);
}
HRESULT createWordScalar(IUnknown* outer, REFIID riid, void** ppv) {
  return createObject<Scalar<WordScalarTraits>>(outer, riid, ppv);
}
HRESULT createByteScalar(IUnknown* outer, REFIID riid, void** ppv) {
  return createObject<Scalar<ByteScalarTraits>>(outer, riid, ppv);
}
HRESULT createFloatScalar(IUnknown* outer, REFIID riid, void** ppv) {
  return createObject<Scalar<FloatScalarTraits>>(outer, riid, ppv);
}
HRESULT createIntEnum(IUnknown* outer, REFIID riid, void** ppv) { return createObject<IntEnum>(outer, riid, ppv); }

}  // namespace zvo
