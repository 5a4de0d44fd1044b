// The info objects: single-record objects, the record arrays, the band tag objects with their
// inner tag descriptions, the family parameter array, the data record array, the Data3 tag array
// over a TrendSets Data3_Array, and the tag data pairs; each with its self-test.
#include <cstring>

#include "brem2tndfile.h"
#include "curvesrvdo.h"
#include "growvector.h"

namespace tndfile {
namespace {

using curvesrv::handOut;
using curvesrv::setErrorText;
using curvesrv::TndGrowVector;

// Packed records put their text fields at any address: written byte-wise.
void putTextAt(void* field, size_t bytes, std::u16string_view text) {
  std::memset(field, 0, bytes);
  std::memcpy(field, text.data(), std::min(text.size() * sizeof(char16_t), bytes - sizeof(char16_t)));
}
#define putText(field, text) putTextAt(static_cast<void*>(field), sizeof(field), text)

// ---- patterns ----
TTndFileCommonInfo commonPattern() {
  TTndFileCommonInfo r{{12345, 67890}, {13524, 68029}, 10, 2048, 4096};
  return r;
}
TTndFileMachineInfo machinePattern() {
  TTndFileMachineInfo r{};
  TTndFileMachineEntry* e[] = {&r.m_wszCompany, &r.m_wszPlant, &r.m_wszShop, &r.m_wszMachineModel, &r.m_wszMachine};
  const char16_t* texts[] = {u"m_wszCompany", u"m_wszPlant", u"m_wszShop", u"m_wszMachineModel", u"m_wszMachine"};
  for (DWORD i = 0; i < 5; ++i) {
    e[i]->id = i + 1;
    putText(e[i]->text, texts[i]);
  }
  return r;
}
TTagMInfo tagMInfoPattern() {
  TTagMInfo r{};
  putText(r.m_wszName, u"m_wszName");
  r.value = 123;
  putText(r.m_wszUnitType, u"m_wszUnitType");
  r.words[0] = 1;
  r.words[1] = 2;
  r.words[2] = 0;
  r.words[3] = 28000;
  r.floats[0] = 10.0f;
  r.floats[1] = 100.0f;
  return r;
}
TTndFileTagMInfo tagPattern(USHORT tag = 123) {
  TTndFileTagMInfo r{};
  r.tag = tag;
  putText(r.m_wszTagName, u"m_wszTagName");
  r.logicalNumber = 1;
  r.directionId = 2;
  putText(r.m_wszDirection, u"m_wszDirection");
  putText(r.suffix, u"suf");
  r.unitCode = 3;
  putText(r.m_wszUnitType, u"m_wszUnitType");
  r.rawMin = 3000;
  r.rawMax = 28000;
  r.engMin = 0.0f;
  r.engMax = 65536.0f;
  r.further1 = 15000;
  r.further2 = 22000;
  r.further3 = 0;
  return r;
}
TTndFileBandTagMInfo bandPattern(DWORD first = 1) {
  TTndFileBandTagMInfo r{};
  r.kind = first;
  r.order = 1024.25f;
  r.shaft = 2;
  r.further1 = 4096;
  putText(r.expression, u"0.5xN1+1.5xN2");
  r.further2 = 2;
  r.further3 = 100.1f;
  r.further4 = 145.7f;
  return r;
}
TWordParam wordPattern(ULONG i) {
  const auto b = static_cast<BYTE>(i);
  return TWordParam{static_cast<WORD>(i), b, b};
}
template <class R>
bool sameBytes(const R& a, const R& b) {
  return std::memcmp(&a, &b, sizeof(R)) == 0;
}

// ---- single-record objects ----
template <class Itf>
struct RecordInterfaces : Itf, ITndTestData {};

template <class Itf, class R, R (*Pattern)(), const CLSID* Clsid>
class TRecordObject : public TUnknownT<TUnknown, RecordInterfaces<Itf>> {
  using Base = TUnknownT<TUnknown, RecordInterfaces<Itf>>;

 public:
  using Base::Base;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv) {
      if (riid == QX_UUIDOF(Itf)) return handOut(static_cast<Itf*>(this), ppv);
      if (riid == IID_ITndTestData) return handOut(static_cast<ITndTestData*>(this), ppv);
    }
    return Base::NondelegatingQueryInterface(riid, ppv);
  }
  R* GetRecord() override { return &record_; }
  BOOL FillTestData(LPSTR*) override {
    record_ = Pattern();
    return TRUE;
  }
  BOOL CheckTestData(LPSTR*) override { return sameBytes(record_, Pattern()); }

 private:
  R record_{};
};

TTndFileTagMInfo tagPatternDefault() { return tagPattern(); }
using TTagMInfoObject = TRecordObject<ITagMInfo, TTagMInfo, tagMInfoPattern, &CLSID_CTagMInfo_Impl>;
using TMachineInfoObject =
    TRecordObject<ITndFileMachineInfo, TTndFileMachineInfo, machinePattern, &CLSID_CTndFileMachineInfo_Impl>;
using TCommonInfoObject =
    TRecordObject<ITndFileCommonInfo, TTndFileCommonInfo, commonPattern, &CLSID_CTndFileCommonInfo_Impl>;
using TTndFileTagObject =
    TRecordObject<ITndFileTagMInfo, TTndFileTagMInfo, tagPatternDefault, &CLSID_CTndFileTagMInfo_Impl>;

// An inner object of the library's own classes, aggregated by `outer`.
HRESULT aggregate(REFCLSID clsid, IUnknown* outer, qx::ComPtr<IUnknown>& inner) {
  inner.reset();
  return CoCreateInstance(clsid, outer, kInprocContext, IID_IUnknown, inner.put_void());
}

// The band tag: its band record and, through an inner tag description object, its tag half.
class TBandTagObject final : public TUnknownT<TUnknown, RecordInterfaces<ITndFileBandTagMInfo>> {
  using Base = TUnknownT<TUnknown, RecordInterfaces<ITndFileBandTagMInfo>>;

 public:
  using Base::Base;
  HRESULT Init() override { return aggregate(CLSID_CTndFileTagMInfo_Impl, GetControllingUnknown(), inner_); }
  void FinalRelease() override {
    inner_.reset();
    Base::FinalRelease();
  }
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv) {
      if (riid == IID_ITndFileBandTagMInfo) return handOut(static_cast<ITndFileBandTagMInfo*>(this), ppv);
      if (riid == IID_ITndTestData) return handOut(static_cast<ITndTestData*>(this), ppv);
      if (riid == IID_ITndFileTagMInfo && inner_) return inner_->QueryInterface(riid, ppv);
    }
    return Base::NondelegatingQueryInterface(riid, ppv);
  }
  TTndFileBandTagMInfo* GetRecord() override { return &record_; }
  BOOL FillTestData(LPSTR*) override {
    record_ = bandPattern();
    TTndFileTagMInfo* tag = tagHalf();
    if (!tag) return FALSE;
    *tag = tagPattern();
    return TRUE;
  }
  BOOL CheckTestData(LPSTR*) override {
    TTndFileTagMInfo* tag = tagHalf();
    return tag && sameBytes(record_, bandPattern()) && sameBytes(*tag, tagPattern());
  }

 private:
  TTndFileTagMInfo* tagHalf() {
    qx::ComPtr<ITndFileTagMInfo> t;
    if (!inner_ || FAILED(inner_->QueryInterface(IID_ITndFileTagMInfo, t.put_void()))) return nullptr;
    return t->GetRecord();
  }
  TTndFileBandTagMInfo record_{};
  qx::ComPtr<IUnknown> inner_;
};

// ---- record arrays ----
template <class Itf>
struct ArrayInterfaces : Itf, ITagArrayTest {};

// Releases the interface a record holds (the arrays whose records own one).
inline void releaseHeld(TFamilyParams& r) {
  if (r.values) r.values->Release();
  r.values = nullptr;
}
inline void releaseHeld(TTndFileDataRecord& r) {
  if (r.values) r.values->Release();
  r.values = nullptr;
}
template <class R>
inline void releaseHeld(R&) {}

template <class R>
inline constexpr bool kOwning = std::is_same_v<R, TFamilyParams> || std::is_same_v<R, TTndFileDataRecord>;

template <class Itf, class R, class Derived>
class TRecordArray : public TUnknownT<TUnknown, ArrayInterfaces<Itf>> {
  using Base = TUnknownT<TUnknown, ArrayInterfaces<Itf>>;

 public:
  using Base::Base;
  HRESULT Init() override { return vector_.data() ? S_OK : E_OUTOFMEMORY; }
  void FinalRelease() override {
    for (ULONG i = 0; i < vector_.count(); ++i) releaseHeld(vector_.data()[i]);
    vector_.clear();
    Base::FinalRelease();
  }
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv) {
      if (riid == QX_UUIDOF(Itf)) return handOut(static_cast<Itf*>(this), ppv);
      if (riid == IID_ITagArrayTest) return handOut(static_cast<ITagArrayTest*>(this), ppv);
    }
    return Base::NondelegatingQueryInterface(riid, ppv);
  }

  HRESULT SetSize(ULONG n) override {
    if constexpr (kOwning<R>) {
      if (n < vector_.count())
        for (ULONG i = n; i < vector_.count(); ++i) releaseHeld(vector_.data()[i]);
    }
    return vector_.setSize(n);
  }
  HRESULT AddEmpty(ULONG n) override { return vector_.addEmpty(n); }
  HRESULT RemoveAt(ULONG index) override {
    if (index >= vector_.count()) return E_INVALIDARG;
    releaseHeld(vector_.data()[index]);
    return vector_.removeAt(index);
  }
  ULONG GetCount() override { return vector_.count(); }
  HRESULT SetGrowStep(ULONG step) override {
    vector_.setStep(step);
    return S_OK;
  }
  HRESULT SetMarshalLimit(ULONG limit) override {
    limit_ = limit;
    return S_OK;
  }
  const R* GetData() override { return vector_.data(); }
  HRESULT Add(const R* element) override {
    if (!element) return E_INVALIDARG;
    return vector_.add(*element);
  }

  BOOL FillTestData(USHORT count, LPSTR* errorText) override {
    return static_cast<Derived*>(this)->fill(count, errorText);
  }
  BOOL CheckTestData(USHORT count, LPSTR* errorText) override {
    if (vector_.count() != count) {
      setErrorText(errorText, "error on GetCount %d != %d", static_cast<int>(vector_.count()), count);
      return FALSE;
    }
    return static_cast<Derived*>(this)->check(count, errorText);
  }
  ULONG marshalLimit() const { return limit_; }
  TndGrowVector<R>& vector() { return vector_; }

 protected:
  TndGrowVector<R> vector_;
  ULONG limit_ = 0;
};

class TTagMInfoArray final : public TRecordArray<ITndFileTagMInfoArray, TTndFileTagMInfo, TTagMInfoArray> {
 public:
  using TRecordArray::TRecordArray;
  BOOL fill(USHORT count, LPSTR* errorText) {
    for (USHORT i = 0; i < count; ++i) {
      const TTndFileTagMInfo r = tagPattern(i);
      if (FAILED(Add(&r))) {
        setErrorText(errorText, "error on add TTndFileTagMInfo[%d]", i);
        return FALSE;
      }
    }
    return TRUE;
  }
  BOOL check(USHORT count, LPSTR* errorText) {
    for (USHORT i = 0; i < count; ++i)
      if (!sameBytes(vector_.data()[i], tagPattern(i))) {
        setErrorText(errorText, "error on test TTndFileTagMInfo[%d]", i);
        return FALSE;
      }
    return TRUE;
  }
};

class TWordParamArray final : public TRecordArray<ITndFileWordParamArray, TWordParam, TWordParamArray> {
 public:
  using TRecordArray::TRecordArray;
  BOOL fill(USHORT count, LPSTR* errorText) {
    for (USHORT i = 0; i < count; ++i) {
      const TWordParam w = wordPattern(i);
      if (FAILED(Add(&w))) {
        setErrorText(errorText, "error on add TWordParam[%d]", i);
        return FALSE;
      }
    }
    return TRUE;
  }
  BOOL check(USHORT count, LPSTR* errorText) {
    for (USHORT i = 0; i < count; ++i)
      if (!sameBytes(vector_.data()[i], wordPattern(i))) {
        setErrorText(errorText, "error on test TWordParam[%d]", i);
        return FALSE;
      }
    return TRUE;
  }
};

class TDataRecordArray final : public TRecordArray<ITndFileDataRecordArray, TTndFileDataRecord, TDataRecordArray> {
 public:
  using TRecordArray::TRecordArray;
  BOOL fill(USHORT count, LPSTR* errorText) {
    for (USHORT i = 0; i < count; ++i) {
      qx::ComPtr<ITndFileWordParamArray> values;
      qx::ComPtr<ITagArrayTest> test;
      if (FAILED(createObject(CLSID_CTndFileWordParamArray_Impl, values)) ||
          FAILED(values->QueryInterface(IID_ITagArrayTest, test.put_void())) || !test->FillTestData(100, nullptr)) {
        setErrorText(errorText, "error on CreateInstance(TndFileWordParamArray) [%d]", i);
        return FALSE;
      }
      TTndFileDataRecord r{{0, 0}, values.get()};
      if (FAILED(Add(&r))) {
        setErrorText(errorText, "error on add TTndFileDataRecord[%d]", i);
        return FALSE;
      }
      (void)values.detach();  // the array owns it now
    }
    return TRUE;
  }
  BOOL check(USHORT count, LPSTR* errorText) {
    for (USHORT i = 0; i < count; ++i) {
      const TTndFileDataRecord& r = vector_.data()[i];
      qx::ComPtr<ITagArrayTest> test;
      if (r.time.dwLowDateTime || r.time.dwHighDateTime || !r.values ||
          FAILED(r.values->QueryInterface(IID_ITagArrayTest, test.put_void())) || !test->CheckTestData(100, nullptr)) {
        setErrorText(errorText, "error on test TTndFileDataRecord[%d]", i);
        return FALSE;
      }
    }
    return TRUE;
  }
};

// The band records, with the parallel tag descriptions of an inner tag description array.
class TBandTagArray final : public TRecordArray<ITndFileBandTagMInfoArray, TTndFileBandTagMInfo, TBandTagArray> {
  using Base = TRecordArray<ITndFileBandTagMInfoArray, TTndFileBandTagMInfo, TBandTagArray>;

 public:
  using Base::Base;
  HRESULT Init() override {
    HRESULT hr = Base::Init();
    return FAILED(hr) ? hr : aggregate(CLSID_CTndFileTagMInfoArray_Impl, GetControllingUnknown(), inner_);
  }
  void FinalRelease() override {
    inner_.reset();
    Base::FinalRelease();
  }
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_ITndFileTagMInfoArray && inner_) return inner_->QueryInterface(riid, ppv);
    return Base::NondelegatingQueryInterface(riid, ppv);
  }
  BOOL fill(USHORT count, LPSTR* errorText) {
    qx::ComPtr<ITndFileTagMInfoArray> tags = tagHalf();
    for (USHORT i = 0; i < count; ++i) {
      const TTndFileBandTagMInfo b = bandPattern(i);
      const TTndFileTagMInfo t = tagPattern(i);
      if (!tags || FAILED(Add(&b)) || FAILED(tags->Add(&t))) {
        setErrorText(errorText, "error on add TTndFileBandTagMInfo[%d]", i);
        return FALSE;
      }
    }
    return TRUE;
  }
  BOOL check(USHORT count, LPSTR* errorText) {
    qx::ComPtr<ITndFileTagMInfoArray> tags = tagHalf();
    if (!tags || tags->GetCount() != count) {
      setErrorText(errorText, "error on GetCount %d != %d", tags ? static_cast<int>(tags->GetCount()) : -1, count);
      return FALSE;
    }
    for (USHORT i = 0; i < count; ++i)
      if (!sameBytes(vector_.data()[i], bandPattern(i)) || !sameBytes(tags->GetData()[i], tagPattern(i))) {
        setErrorText(errorText, "error on test TTndFileBandTagMInfo[%d]", i);
        return FALSE;
      }
    return TRUE;
  }

 private:
  qx::ComPtr<ITndFileTagMInfoArray> tagHalf() {
    qx::ComPtr<ITndFileTagMInfoArray> t;
    if (inner_) inner_->QueryInterface(IID_ITndFileTagMInfoArray, t.put_void());
    return t;
  }
  qx::ComPtr<IUnknown> inner_;
};

// The family parameters and, as IShopViewTagArray, the shop view tags with two u32 values.
class TFamilyParamsArray final
    : public TRecordArray<ITndFileFamilyParamsArray, TFamilyParams, TFamilyParamsArray> {
  using Base = TRecordArray<ITndFileFamilyParamsArray, TFamilyParams, TFamilyParamsArray>;

  // IShopViewTagArray as a sub-object of its own (its method names meet those of the main one).
  class ShopView final : public IShopViewTagArray {
   public:
    explicit ShopView(TFamilyParamsArray* owner) : owner_(owner) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      return owner_->GetControllingUnknown()->QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return owner_->GetControllingUnknown()->AddRef(); }
    ULONG Release() override { return owner_->GetControllingUnknown()->Release(); }
    HRESULT SetSize(ULONG n) override { return tags.setSize(n); }
    HRESULT AddEmpty(ULONG n) override { return tags.addEmpty(n); }
    HRESULT RemoveAt(ULONG index) override { return tags.removeAt(index); }
    ULONG GetCount() override { return tags.count(); }
    HRESULT SetGrowStep(ULONG step) override {
      tags.setStep(step);
      return S_OK;
    }
    HRESULT SetMarshalLimit(ULONG l) override {
      limit = l;
      return S_OK;
    }
    HRESULT SetFirstValue(DWORD v) override {
      first = v;
      return S_OK;
    }
    HRESULT GetFirstValue(DWORD* v) override {
      if (!v) return E_INVALIDARG;
      *v = first;
      return S_OK;
    }
    HRESULT SetSecondValue(DWORD v) override {
      second = v;
      return S_OK;
    }
    HRESULT GetSecondValue(DWORD* v) override {
      if (!v) return E_INVALIDARG;
      *v = second;
      return S_OK;
    }
    const TShopViewTag* GetData() override { return tags.data(); }
    HRESULT Add(const TShopViewTag* e) override { return e ? tags.add(*e) : E_INVALIDARG; }

    TndGrowVector<TShopViewTag> tags;
    ULONG limit = 0;
    DWORD first = 0;
    DWORD second = 0;

   private:
    TFamilyParamsArray* owner_;
  };

 public:
  explicit TFamilyParamsArray(IUnknown* outer) : Base(outer), shop_(this) {}
  HRESULT Init() override {
    HRESULT hr = Base::Init();
    return FAILED(hr) ? hr : (shop_.tags.data() ? S_OK : E_OUTOFMEMORY);
  }
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IShopViewTagArray) return handOut(static_cast<IShopViewTagArray*>(&shop_), ppv);
    return Base::NondelegatingQueryInterface(riid, ppv);
  }
  ShopView& shop() { return shop_; }

  BOOL fill(USHORT count, LPSTR* errorText) {
    for (USHORT i = 0; i < count; ++i) {
      qx::ComPtr<IIntArray> values;
      if (FAILED(createObject(CLSID_IntArray, values))) {
        setErrorText(errorText, "error on CreateInstance(IntArray)", 0);
        return FALSE;
      }
      TFamilyParams r{};
      r.id = 0x12341234;
      putText(r.name, u"1234567890");
      r.values = values.get();
      if (FAILED(Add(&r))) {
        setErrorText(errorText, "error on add TFamilyParams[%d]", i);
        return FALSE;
      }
      (void)values.detach();
      TShopViewTag t{};
      t.index = i;
      putText(t.name, u"Name");
      t.value = 1;
      if (FAILED(shop_.Add(&t))) {
        setErrorText(errorText, "error on add TShopViewTag[%d]", i);
        return FALSE;
      }
    }
    shop_.first = 1;
    shop_.second = 1;
    return TRUE;
  }
  BOOL check(USHORT count, LPSTR* errorText) {
    if (shop_.tags.count() != count) {
      setErrorText(errorText, "error on GetCount %d != %d", static_cast<int>(shop_.tags.count()), count);
      return FALSE;
    }
    for (USHORT i = 0; i < count; ++i) {
      const TFamilyParams& r = vector_.data()[i];
      TFamilyParams want{};
      putText(want.name, u"1234567890");
      if (r.id != 0x12341234 || std::memcmp(r.name, want.name, sizeof r.name) != 0 || !r.values) {
        setErrorText(errorText, "error on test TNodeModel[%d]", i);
        return FALSE;
      }
    }
    for (USHORT i = 0; i < count; ++i) {
      TShopViewTag want{};
      want.index = i;
      putText(want.name, u"Name");
      want.value = 1;
      if (!sameBytes(shop_.tags.data()[i], want)) {
        setErrorText(errorText, "error on test TShopViewTag[%d]", i);
        return FALSE;
      }
    }
    return shop_.first == 1 && shop_.second == 1;
  }

 private:
  ShopView shop_;
};

// A tag number over an aggregated TrendSets Data3_Array.
struct Data3Interfaces : ITagArrayBase, ITagArrayTest {};
class TData3TagArray final : public TUnknownT<TUnknown, Data3Interfaces> {
  using Base = TUnknownT<TUnknown, Data3Interfaces>;

 public:
  using Base::Base;
  HRESULT Init() override {
    inner_.reset();
    HRESULT hr = CoCreateInstance(CLSID_Data3_Array, GetControllingUnknown(), kInprocContext, IID_IUnknown,
                                  inner_.put_void());
    if (FAILED(hr)) return hr;
    // The inner array's interface, held without a reference on the outer object.
    if (FAILED(hr = inner_->QueryInterface(IID_IData3_Array, reinterpret_cast<void**>(&array_)))) return hr;
    GetControllingUnknown()->Release();
    return S_OK;
  }
  void FinalRelease() override {
    if (array_) {
      GetControllingUnknown()->AddRef();
      array_ = nullptr;
      GetControllingUnknown()->Release();
    }
    inner_.reset();
    Base::FinalRelease();
  }
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv) {
      if (riid == IID_ITagArrayBase) return handOut(static_cast<ITagArrayBase*>(this), ppv);
      if (riid == IID_ITagArrayTest) return handOut(static_cast<ITagArrayTest*>(this), ppv);
      if ((riid == IID_IData3_Array || riid == IID_IBaseArray2) && inner_) return inner_->QueryInterface(riid, ppv);
    }
    return Base::NondelegatingQueryInterface(riid, ppv);
  }
  HRESULT SetSize(ULONG n) override { return array_ ? array_->Alloc(n) : E_ABORT; }
  HRESULT AddEmpty(ULONG n) override { return array_ ? array_->Expand(n) : E_ABORT; }
  HRESULT RemoveAt(ULONG i) override { return array_ ? array_->Detach(i) : E_ABORT; }
  ULONG GetCount() override { return array_ ? array_->GetCount() : 0; }
  HRESULT SetGrowStep(ULONG s) override { return array_ ? array_->SetAutoExpandDelta(s) : E_ABORT; }
  HRESULT SetMarshalLimit(ULONG l) override { return array_ ? array_->SetCountToTransmit(l) : E_ABORT; }
  HRESULT SetTag(USHORT tag) override {
    tag_ = tag;
    return S_OK;
  }
  HRESULT GetTag(USHORT* tag) override {
    if (!tag) return E_INVALIDARG;
    *tag = tag_;
    return S_OK;
  }
  BOOL FillTestData(USHORT count, LPSTR* errorText) override {
    for (USHORT i = 0; i < count; ++i) {
      tData3 s{};
      s.fData = i;
      s.fOK = static_cast<BYTE>(i % 2);
      if (!array_ || FAILED(array_->add(&s))) {
        setErrorText(errorText, "error on add tData3[%d]", i);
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
    const tData3* s = count ? array_->first() : nullptr;
    for (USHORT i = 0; i < count; ++i)
      if (s[i].fData != i || s[i].fOK != i % 2) {
        setErrorText(errorText, "error on test tData3[%d]", i);
        return FALSE;
      }
    return TRUE;
  }
  IData3_Array* inner() { return array_; }

 private:
  qx::ComPtr<IUnknown> inner_;
  IData3_Array* array_ = nullptr;
  USHORT tag_ = 0;
};

// Two (interface identifier, object) slots: a tag's data and its description.
struct TagDataInterfaces : ITagDataMInfo, ITndTestData {};
class TTagDataMInfo final : public TUnknownT<TUnknown, TagDataInterfaces> {
  using Base = TUnknownT<TUnknown, TagDataInterfaces>;
  struct Slot {
    IID iid{};
    qx::ComPtr<IUnknown> object;
  };

 public:
  using Base::Base;
  void FinalRelease() override {
    data_.object.reset();
    info_.object.reset();
    Base::FinalRelease();
  }
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv) {
      if (riid == IID_ITagDataMInfo) return handOut(static_cast<ITagDataMInfo*>(this), ppv);
      if (riid == IID_ITndTestData) return handOut(static_cast<ITndTestData*>(this), ppv);
    }
    return Base::NondelegatingQueryInterface(riid, ppv);
  }
  HRESULT SetData(REFIID riid, IUnknown* object) override { return store(data_, riid, object); }
  HRESULT GetData(REFIID riid, void** ppv) override { return fetch(data_, riid, ppv); }
  HRESULT SetInfo(REFIID riid, IUnknown* object) override { return store(info_, riid, object); }
  HRESULT GetInfo(REFIID riid, void** ppv) override { return fetch(info_, riid, ppv); }

  BOOL FillTestData(LPSTR*) override {
    qx::ComPtr<IWordParamTagArray> data;
    qx::ComPtr<ITagMInfo> info;
    qx::ComPtr<ITagArrayTest> dataTest;
    qx::ComPtr<ITndTestData> infoTest;
    if (FAILED(createObject(CLSID_WordParamTagArray_Impl, data)) || FAILED(createObject(CLSID_CTagMInfo_Impl, info)) ||
        FAILED(data->QueryInterface(IID_ITagArrayTest, dataTest.put_void())) ||
        FAILED(info->QueryInterface(IID_ITndTestData, infoTest.put_void())) || !dataTest->FillTestData(100, nullptr) ||
        !infoTest->FillTestData(nullptr))
      return FALSE;
    return SUCCEEDED(SetData(IID_IWordParamTagArray, data.get())) && SUCCEEDED(SetInfo(IID_ITagMInfo, info.get()));
  }
  BOOL CheckTestData(LPSTR*) override {
    qx::ComPtr<ITagArrayTest> dataTest;
    qx::ComPtr<ITndTestData> infoTest;
    return data_.object && info_.object &&
           SUCCEEDED(data_.object->QueryInterface(IID_ITagArrayTest, dataTest.put_void())) &&
           SUCCEEDED(info_.object->QueryInterface(IID_ITndTestData, infoTest.put_void())) &&
           dataTest->CheckTestData(100, nullptr) && infoTest->CheckTestData(nullptr);
  }

 private:
  static HRESULT store(Slot& slot, REFIID riid, IUnknown* object) {
    if (!object) return E_INVALIDARG;
    qx::ComPtr<IUnknown> asked;
    HRESULT hr = object->QueryInterface(riid, asked.put_void());
    if (FAILED(hr)) return hr;
    slot.object = std::move(asked);
    slot.iid = riid;
    return S_OK;
  }
  static HRESULT fetch(Slot& slot, REFIID riid, void** ppv) {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    if (!slot.object) return E_ABORT;
    return slot.object->QueryInterface(riid, ppv);
  }
  Slot data_;
  Slot info_;
};

}  // namespace

HRESULT createTagMInfo(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TTagMInfoObject>(o, p); }
HRESULT createTagDataMInfo(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TTagDataMInfo>(o, p); }
HRESULT createMachineInfo(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TMachineInfoObject>(o, p); }
HRESULT createTndFileTagMInfo(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TTndFileTagObject>(o, p); }
HRESULT createBandTagMInfo(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TBandTagObject>(o, p); }
HRESULT createFamilyParamsArray(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TFamilyParamsArray>(o, p); }
HRESULT createCommonInfo(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TCommonInfoObject>(o, p); }
HRESULT createWordParamArray(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TWordParamArray>(o, p); }
HRESULT createDataRecordArray(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TDataRecordArray>(o, p); }
HRESULT createTagMInfoArray(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TTagMInfoArray>(o, p); }
HRESULT createBandTagMInfoArray(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TBandTagArray>(o, p); }
HRESULT createData3TagArray(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TData3TagArray>(o, p); }

}  // namespace tndfile
