// DataArray: the raw samples of one measured signal with the scale A and offset B that make
// them physical values, a DataAttributes object, and the two modification flags of the
// dictionary's property classes (bit 0 Attributes, bit 1 Data).
//
// Stream form (little-endian): the flag set (u32 count 2, then one byte: bit 0 Attributes,
// bit 1 Data); Attributes (u32 marker, 0 for none, then the IDispatch packet of the object);
// A and B (IEEE singles); the sample kind (i32); then the five sample lists in kind order, each
// a u32 element count and the elements (2 bytes for kinds 1 and 2, 4 bytes for kinds 3 to 5).
// Only the list of the current kind may hold elements; a stream that says otherwise, or names
// a kind outside 0..5, is refused.
#include <array>

#include "ZeltDict_DomainObjects/dataarray.h"
#include "ZeltValueObjects/MarshalMBV.h"
#include "core/plain_object.h"
#include "core/server.h"
#include "dataarray/samples.h"
#include "qx/aggregate.h"
#include "qx/com.h"

namespace zdo {
namespace {

constexpr int kAttributesBit = 0;
constexpr int kDataBit = 1;
constexpr uint32_t kFlagCount = 2;
constexpr uint32_t kAllFlags = (1u << kFlagCount) - 1;

// The flag set of the property classes: u32 count, then ceil(count / 8) bytes, flag i in bit
// i % 8 of byte i / 8. A stream with more flags than the class has is refused, as by every
// property class.
class FlagSetHelper final : public CMarshalHelper {
 public:
  explicit FlagSetHelper(uint32_t& flags) : flags_(flags) {}
  HRESULT Write(IStream* stm, DWORD, void*, DWORD) override {
    if (!stm) return E_INVALIDARG;
    const uint8_t b[5] = {kFlagCount, 0, 0, 0, static_cast<uint8_t>(flags_ & kAllFlags)};
    return zvo::writeBytes(stm, b, sizeof b);
  }
  HRESULT Read(IStream* stm) override {
    if (!stm) return E_INVALIDARG;
    uint32_t count = 0;
    HRESULT hr = zvo::readU32(stm, &count);
    if (FAILED(hr)) return hr;
    if (count > kFlagCount) return E_INVALIDARG;
    uint8_t bytes[1] = {};
    if (FAILED(hr = zvo::readBytes(stm, bytes, (count + 7) / 8))) return hr;
    uint32_t read = 0;
    for (uint32_t i = 0; i < count; ++i)
      if (bytes[i / 8] & (1u << (i % 8))) read |= 1u << i;
    flags_ = read;
    return S_OK;
  }
  HRESULT GetSize(DWORD, void*, DWORD, ULONG* pSize) override {
    if (!pSize) return E_INVALIDARG;
    *pSize = 5;
    return S_OK;
  }

 private:
  uint32_t& flags_;
};

// The IDispatch part of one of the two dual interfaces: it answers for that interface alone.
template <class Derived, class I, int Which>
class DualPart : public I {
 public:
  HRESULT GetTypeInfoCount(UINT* pctinfo) override {
    if (!pctinfo) return E_POINTER;
    *pctinfo = qx::dispTypeInfoCount(Derived::table(Which));
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) override {
    return qx::dispGetTypeInfo(Derived::table(Which), iTInfo, ppTInfo);
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    return qx::dispGetIDsOfNames(Derived::table(Which), rgszNames, cNames, rgDispId);
  }
  HRESULT Invoke(DISPID id, REFIID riid, LCID, WORD wFlags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* ei,
                 UINT* argErr) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    return qx::dispInvoke(Derived::table(Which), static_cast<Derived*>(this), id, wFlags, params, result, ei, argErr);
  }

 protected:
  ~DualPart() = default;
};

class DataArray final : public DualPart<DataArray, IZeltDict_DataArrayRaw, 0>,
                        public DualPart<DataArray, IZeltDict_DataArray_ModFlags, 1>,
                        public CMarshalMBVT<DataArray>,
                        public qx::Aggregatable<DataArray>,
                        private LiveObject {
 public:
  explicit DataArray(IUnknown* outer) : Aggregatable(outer), dispatch_(this) {}

  // The default Attributes object; when it cannot be made the property stays empty.
  HRESULT init() {
    CoCreateInstance(CLSID_DataAttributes, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, attributes_.put_void());
    return S_OK;
  }

  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) {
    if (riid == IID_IDispatch) return &dispatch_;
    return qx::findInterfaceOf<DataArray, IZeltDict_DataArrayRaw, IZeltDict_DataArray_ModFlags, IMarshal>(this, riid);
  }
  static const qx::DispTableView& table(int which);
  static const CLSID& marshalClassId() { return CLSID_DataArray; }
  void buildMarshalMembers(Members& m) {
    m.push_back(std::make_unique<FlagSetHelper>(flags_));
    m.push_back(std::make_unique<CMarshalHelperInterfaceT<IDispatch>>(attributes_, IID_IDispatch));
    m.push_back(std::make_unique<CMarshalHelperSimpleTypeT<float>>(a_));
    m.push_back(std::make_unique<CMarshalHelperSimpleTypeT<float>>(b_));
    m.push_back(std::make_unique<CMarshalHelperSimpleTypeT<LONG>>(kind_));
    m.push_back(std::make_unique<CMarshalHelperTVectorT<zvo::ElementVector<USHORT>>>(u16_));
    m.push_back(std::make_unique<CMarshalHelperTVectorT<zvo::ElementVector<SHORT>>>(i16_));
    m.push_back(std::make_unique<CMarshalHelperTVectorT<zvo::ElementVector<LONG>>>(i32_));
    m.push_back(std::make_unique<CMarshalHelperTVectorT<zvo::ElementVector<ULONG>>>(u32_));
    m.push_back(std::make_unique<CMarshalHelperTVectorT<zvo::ElementVector<FLOAT>>>(f32_));
  }
  HRESULT validateUnmarshaled() {
    if (kind_ < kDataArrayNoData || kind_ > kDataArrayFloat) return RPC_E_INVALID_DATA;
    const ULONG counts[] = {u16_.count(), i16_.count(), i32_.count(), u32_.count(), f32_.count()};
    for (LONG k = kDataArrayUInt16; k <= kDataArrayFloat; ++k)
      if (k != kind_ && counts[k - 1] != 0) return RPC_E_INVALID_DATA;
    return S_OK;
  }

  // ---- IZeltDict_DataArray ----
  HRESULT get_Attributes(IDispatch** p) override {
    if (!p) return E_INVALIDARG;
    *p = attributes_.get();
    if (!*p) return E_FAIL;
    (*p)->AddRef();
    return S_OK;
  }
  HRESULT put_Attributes(IDispatch* v) override {
    attributes_ = v;
    flags_ |= 1u << kAttributesBit;
    return S_OK;
  }
  HRESULT get_AsFloat(VARIANT_BOOL removeDc, IDispatch** pp) override;
  HRESULT get_AsInt(VARIANT_BOOL removeDc, IDispatch** pp) override;
  HRESULT get_A(FLOAT* p) override {
    if (!p) return E_INVALIDARG;
    *p = a_;
    return S_OK;
  }
  HRESULT get_B(FLOAT* p) override {
    if (!p) return E_INVALIDARG;
    *p = b_;
    return S_OK;
  }
  HRESULT SetData(FLOAT rA, FLOAT rB, LONG n, const USHORT* p) override {
    return store(u16_, kDataArrayUInt16, &rA, &rB, n, p);
  }
  // ---- IZeltDict_DataArrayRaw ----
  HRESULT SetDataInt16(FLOAT rA, FLOAT rB, LONG n, const SHORT* p) override {
    return store(i16_, kDataArrayInt16, &rA, &rB, n, p);
  }
  HRESULT SetDataInt32(FLOAT rA, FLOAT rB, LONG n, const LONG* p) override {
    return store(i32_, kDataArrayInt32, &rA, &rB, n, p);
  }
  HRESULT SetDataUInt32(FLOAT rA, FLOAT rB, LONG n, const ULONG* p) override {
    return store(u32_, kDataArrayUInt32, &rA, &rB, n, p);
  }
  HRESULT SetDataFloat(LONG n, const FLOAT* p) override { return store(f32_, kDataArrayFloat, nullptr, nullptr, n, p); }

  // Late-bound AsInt: automation callers read the elements of the integer arrays as unsigned
  // (their OLE_GetAt zero-extends), and an HRESULT of S_FALSE does not reach them through
  // Invoke; a mean-removed result holding a negative value is therefore refused as out of the
  // type's range instead of being handed out wrapped. AsFloat gives those values exactly.
  HRESULT dispGetAsInt(VARIANT_BOOL removeDc, IDispatch** pp) {
    HRESULT hr = get_AsInt(removeDc, pp);
    if (hr == S_FALSE) {
      (*pp)->Release();
      *pp = nullptr;
      return DISP_E_OVERFLOW;
    }
    return hr;
  }

  // ---- IZeltDict_ModFlags and the twin ----
  HRESULT get_Changed(VARIANT_BOOL* p) override { return boolOut(flags_ != 0, p); }
  HRESULT put_Changed(VARIANT_BOOL v) override {
    flags_ = v ? kAllFlags : 0;
    return S_OK;
  }
  HRESULT get_Attributes_changed(VARIANT_BOOL* p) override { return boolOut(flags_ & (1u << kAttributesBit), p); }
  HRESULT put_Attributes_changed(VARIANT_BOOL v) override { return putFlag(kAttributesBit, v); }
  HRESULT get_Data_changed(VARIANT_BOOL* p) override { return boolOut(flags_ & (1u << kDataBit), p); }
  HRESULT put_Data_changed(VARIANT_BOOL v) override { return putFlag(kDataBit, v); }


 private:
  // The IDispatch answered for IID_IDispatch: the property table, then the flags table.
  class CombinedDispatch final : public IDispatch {
   public:
    explicit CombinedDispatch(DataArray* owner) noexcept : owner_(owner) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return owner_->QueryInterface(riid, ppv); }
    ULONG AddRef() override { return owner_->AddRef(); }
    ULONG Release() override { return owner_->Release(); }
    HRESULT GetTypeInfoCount(UINT* pctinfo) override {
      if (!pctinfo) return E_POINTER;
      *pctinfo = qx::dispTypeInfoCount(table(0));
      return S_OK;
    }
    HRESULT GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) override {
      return qx::dispGetTypeInfo(table(0), iTInfo, ppTInfo);
    }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT cNames, LCID, DISPID* ids) override {
      if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
      const auto t = targets();
      return qx::dispGetIDsOfNames(std::span<const qx::DispTarget>(t), names, cNames, ids);
    }
    HRESULT Invoke(DISPID id, REFIID riid, LCID, WORD wFlags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* ei,
                   UINT* argErr) override {
      if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
      const auto t = targets();
      return qx::dispInvoke(std::span<const qx::DispTarget>(t), id, wFlags, params, result, ei, argErr);
    }

   private:
    std::array<qx::DispTarget, 2> targets() const {
      return {qx::DispTarget{table(0), owner_}, qx::DispTarget{table(1), owner_}};
    }
    DataArray* owner_;
  };

  static HRESULT boolOut(bool v, VARIANT_BOOL* p) {
    if (!p) return E_INVALIDARG;
    *p = v ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT putFlag(int bit, VARIANT_BOOL v) {
    if (v)
      flags_ |= 1u << bit;
    else
      flags_ &= ~(1u << bit);
    return S_OK;
  }

  // Replaces the data with n samples of one kind. The new list is made before anything changes,
  // so a refusal or a lack of memory leaves the object as it was.
  template <class T>
  HRESULT store(zvo::ElementVector<T>& list, LONG kind, const FLOAT* rA, const FLOAT* rB, LONG n, const T* p) {
    if (n <= 0 || !p) return E_INVALIDARG;
    zvo::ElementVector<T> fresh(0, 1);
    HRESULT hr = fresh.allocFresh(static_cast<ULONG>(n));
    if (FAILED(hr)) return hr;
    std::memcpy(fresh.data(), p, size_t(n) * sizeof(T));
    clearCurrent();
    if (rA) a_ = *rA;
    if (rB) b_ = *rB;
    kind_ = kind;
    list.swap(fresh);
    flags_ |= 1u << kDataBit;
    return S_OK;
  }
  void clearCurrent() {
    u16_.clear(true);
    i16_.clear(true);
    i32_.clear(true);
    u32_.clear(true);
    f32_.clear(true);
  }

  CombinedDispatch dispatch_;
  uint32_t flags_ = 0;
  qx::ComPtr<IDispatch> attributes_;
  float a_ = 1.0f;
  float b_ = 0.0f;
  LONG kind_ = kDataArrayNoData;
  zvo::ElementVector<USHORT> u16_{0, 1};
  zvo::ElementVector<SHORT> i16_{0, 1};
  zvo::ElementVector<LONG> i32_{0, 1};
  zvo::ElementVector<ULONG> u32_{0, 1};
  zvo::ElementVector<FLOAT> f32_{0, 1};
};

HRESULT DataArray::get_AsFloat(VARIANT_BOOL removeDc, IDispatch** pp) {
  if (!pp) return E_INVALIDARG;
  *pp = nullptr;
  if (kind_ < kDataArrayUInt16 || kind_ > kDataArrayFloat) return E_POINTER;
  qx::ComPtr<IFloatArray> out;
  HRESULT hr = CoCreateInstance(CLSID_FloatArray, nullptr, CLSCTX_INPROC_SERVER, IID_IFloatArray, out.put_void());
  if (FAILED(hr)) return hr;
  ULONG n = 0;
  switch (kind_) {
    case kDataArrayUInt16: n = u16_.count(); break;
    case kDataArrayInt16: n = i16_.count(); break;
    case kDataArrayInt32: n = i32_.count(); break;
    case kDataArrayUInt32: n = u32_.count(); break;
    default: n = f32_.count(); break;
  }
  if (FAILED(hr = out->Alloc(n))) return hr;
  float* dst = out->Ary();
  if (!dst || out->GetCount() != n) return E_POINTER;
  double sum = 0;
  switch (kind_) {
    case kDataArrayUInt16: sum = samples::scale(u16_.data(), n, a_, b_, dst); break;
    case kDataArrayInt16: sum = samples::scale(i16_.data(), n, a_, b_, dst); break;
    case kDataArrayInt32: sum = samples::scale(i32_.data(), n, a_, b_, dst); break;
    case kDataArrayUInt32: sum = samples::scale(u32_.data(), n, a_, b_, dst); break;
    default: sum = samples::copy(f32_.data(), n, dst); break;
  }
  if (removeDc) samples::subtractMean(dst, n, sum);
  return out->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(pp));
}

// The raw samples of the unsigned kinds. With mean removal the elements hold the signed
// differences as two's complement patterns of their width (the form that stored data and the
// readers of these arrays rely on); S_FALSE then tells that some element is such a pattern of
// a negative value and must be read as signed.
HRESULT DataArray::get_AsInt(VARIANT_BOOL removeDc, IDispatch** pp) {
  if (!pp) return E_INVALIDARG;
  *pp = nullptr;
  if (kind_ == kDataArrayInt16 || kind_ == kDataArrayInt32) return E_NOINTERFACE;
  bool negative = false;
  qx::ComPtr<IUnknown> result;
  HRESULT hr = S_OK;
  if (kind_ == kDataArrayUInt16) {
    qx::ComPtr<IWordArray> out;
    if (FAILED(hr = CoCreateInstance(CLSID_WordArray, nullptr, CLSCTX_INPROC_SERVER, IID_IWordArray, out.put_void())))
      return hr;
    const ULONG n = u16_.count();
    if (FAILED(hr = out->Alloc(n))) return hr;
    USHORT* dst = out->Ary();
    if (!dst || out->GetCount() != n) return E_POINTER;
    std::memcpy(dst, u16_.data(), size_t{n} * sizeof(USHORT));
    if (removeDc) negative = samples::removeMean(dst, n);
    result = out;
  } else if (kind_ == kDataArrayUInt32) {
    qx::ComPtr<IIntArray> out;
    if (FAILED(hr = CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_INPROC_SERVER, IID_IIntArray, out.put_void())))
      return hr;
    const ULONG n = u32_.count();
    if (FAILED(hr = out->Alloc(n))) return hr;
    ULONG* dst = out->Ary();
    if (!dst || out->GetCount() != n) return E_POINTER;
    std::memcpy(dst, u32_.data(), size_t{n} * sizeof(ULONG));
    if (removeDc) negative = samples::removeMean(dst, n);
    result = out;
  } else {
    return E_POINTER;
  }
  if (FAILED(hr = result->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(pp)))) return hr;
  return negative ? S_FALSE : S_OK;
}

using D = qx::DispBuilder<DataArray>;
// SetData takes a sample pointer, which late binding cannot pass: it is reached early-bound only.
constexpr auto kPropertyTable = qx::makeDispTable<DataArray>(
    D::get<&DataArray::get_Attributes>(u"Attributes", 0xFA1), D::put<&DataArray::put_Attributes>(u"Attributes", 0xFA1),
    D::get<&DataArray::get_AsFloat>(u"AsFloat", 0xFA3).args(qx::arg(VT_BOOL).defaultsTo(false)),
    D::get<&DataArray::dispGetAsInt>(u"AsInt", 0xFA4).args(qx::arg(VT_BOOL).defaultsTo(false)),
    D::get<&DataArray::get_A>(u"A", 0xFA5), D::get<&DataArray::get_B>(u"B", 0xFA6));
constexpr auto kFlagsTable = qx::makeDispTable<DataArray>(
    D::get<&DataArray::get_Changed>(u"Changed", 1).returns(VT_BOOL),
    D::put<&DataArray::put_Changed>(u"Changed", 1).args(qx::arg(VT_BOOL)),
    D::get<&DataArray::get_Attributes_changed>(u"Attributes_changed", 7).returns(VT_BOOL),
    D::put<&DataArray::put_Attributes_changed>(u"Attributes_changed", 7).args(qx::arg(VT_BOOL)),
    D::get<&DataArray::get_Data_changed>(u"Data_changed", 8).returns(VT_BOOL),
    D::put<&DataArray::put_Data_changed>(u"Data_changed", 8).args(qx::arg(VT_BOOL)));

constexpr qx::DispTableView withInfo(qx::DispTableView v, const IID& iid, const char16_t* name) {
  v.typeInfoIid = &iid;
  v.typeName = name;
  return v;
}

const qx::DispTableView& DataArray::table(int which) {
  static const qx::DispTableView kTables[2] = {
      withInfo(qx::DispTable<DataArray>(kPropertyTable), IID_IZeltDict_DataArray, u"IZeltDict_DataArray"),
      withInfo(qx::DispTable<DataArray>(kFlagsTable), IID_IZeltDict_DataArray_ModFlags,
               u"IZeltDict_DataArray_ModFlags")};
  return kTables[which];
}

}  // namespace

ZDO_REGISTER_CLASS(DataArray, CLSID_DataArray, &createPlainObject<DataArray>)

}  // namespace zdo
