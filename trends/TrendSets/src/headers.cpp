// The header objects: TagHeader, UnitHeader, FamilyHeader and TrendSetsHeader, each one record
// (zeros when new) offered as a raw pointer (native interface) and by value (automation twin).
// Stream: the record's bytes.
#include <cstring>

#include "trendsets.h"

namespace ts {
namespace {

// Implements four small COM objects that each hold one fixed-size record. The base does identity,
// marshaling and access to the whole record, while the derived classes supply the interfaces,
// record type, class identifier and type name; two of them also give access to a record nested in
// their own. Raw pointers and by-value calls reach the same bytes, so a change made one way is
// seen the other way.
template <class Derived, class Native, class Ole, class Record, const CLSID* Clsid>
class HeaderBase : public ISupportErrorInfo,
                   public qx::DispatchImpl<Derived, Ole>,
                   public CMarshalMBVT<Derived>,
                   public Native,
                   public TsObject<Derived>,
                   private LiveObject {
 public:
  // A new family header therefore has data format 0, for which the family's getFamilyFormat
  // answers S_FALSE, so no trend can be added until the header has been filled in.
  explicit HeaderBase(IUnknown* outer) : TsObject<Derived>(outer) { std::memset(&record_, 0, sizeof record_); }

  TS_DELEGATING_UNKNOWN()
  using TsObject<Derived>::controllingUnknown;
  IUnknown* identity() { return static_cast<Native*>(this); }
  void* findInterface(REFIID riid) {
    return qx::findInterfaceOf<HeaderBase, Native, Ole, IDispatch, ISupportErrorInfo, IMarshal>(this, riid);
  }
  static qx::DispTable<Ole> dispTable() {
    qx::DispTable<Ole> t;
    t.typeInfoIid = &QX_UUIDOF(Ole);
    // Derived is still incomplete when the base is declared, but this body is instantiated later,
    // so the name can be taken from it. A new header class has to declare kOleName.
    t.typeName = Derived::kOleName;
    return t;
  }
  static const CLSID& marshalClassId() { return *Clsid; }
  void buildMarshalMembers(typename CMarshalMBVT<Derived>::Members& m) {
    // The record goes into the stream as it lies in memory, so changing the size or order of its
    // fields also changes the stream format.
    m.push_back(std::make_unique<CMarshalHelperRecordT<Record>>(record_));
  }

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == QX_UUIDOF(Ole) ? S_OK : S_FALSE; }

  // The pointer is borrowed and valid while this object lives. Writes through it take effect at
  // once, without any call that could check them.
  Record* getDataPtr() override { return &record_; }
  HRESULT get_Data(Record* out) override {
    if (!out) return E_INVALIDARG;
    std::memcpy(out, &record_, sizeof record_);
    return S_OK;
  }
  HRESULT put_Data(Record value) override {
    std::memcpy(&record_, &value, sizeof record_);
    return S_OK;
  }

 protected:
  // Packed, yet kept at an 8-byte boundary: the name fields (even offsets) are then aligned
  // UTF-16 texts, and the numbers where their type wants them whenever their offset allows.
  alignas(8) Record record_;
};

class TagHeader final
    : public HeaderBase<TagHeader, ITagHeader, IOLETagHeader, tTagHeader, &CLSID_TagHeader> {
 public:
  using HeaderBase::HeaderBase;
  static constexpr const char16_t* kOleName = u"IOLETagHeader";
};

class UnitHeader final
    : public HeaderBase<UnitHeader, IUnitHeader, IOLEUnitHeader, tUnitHeader, &CLSID_UnitHeader> {
 public:
  using HeaderBase::HeaderBase;
  static constexpr const char16_t* kOleName = u"IOLEUnitHeader";
};

class TrendSetsHeader final : public HeaderBase<TrendSetsHeader, ITrendSetsHeader, IOLETrendSetsHeader,
                                                tTrendSetsHeader, &CLSID_TrendSetsHeader> {
 public:
  using HeaderBase::HeaderBase;
  static constexpr const char16_t* kOleName = u"IOLETrendSetsHeader";

  // Points into the record itself, so it shares the lifetime of the pointer from getDataPtr, and
  // put_Data overwrites what it shows.
  tTagHeader* getArgTagPtr() override { return &record_.fArgTag; }
  HRESULT get_ArgTag(tTagHeader* out) override {
    if (!out) return E_INVALIDARG;
    std::memcpy(out, &record_.fArgTag, sizeof record_.fArgTag);
    return S_OK;
  }
  HRESULT put_ArgTag(tTagHeader value) override {
    // Replaces only the nested tag; the other fields of the record keep their values.
    std::memcpy(&record_.fArgTag, &value, sizeof value);
    return S_OK;
  }
};

class FamilyHeader final
    : public HeaderBase<FamilyHeader, IFamilyHeader, IOLEFamilyHeader, tFamilyHeader, &CLSID_FamilyHeader> {
 public:
  using HeaderBase::HeaderBase;
  static constexpr const char16_t* kOleName = u"IOLEFamilyHeader";

  // The family reads its data format through this pointer at each check, so changing the format
  // here alters which trends it accepts from the next call on.
  tTrendSetsHeader* getTrendSetsHeaderPtr() override { return &record_.fDataHeader; }
  HRESULT get_TrendSetsHeader(tTrendSetsHeader* out) override {
    if (!out) return E_INVALIDARG;
    std::memcpy(out, &record_.fDataHeader, sizeof record_.fDataHeader);
    return S_OK;
  }
  HRESULT put_TrendSetsHeader(tTrendSetsHeader value) override {
    // The rest of the family record, outside the nested header, is left as it was.
    std::memcpy(&record_.fDataHeader, &value, sizeof value);
    return S_OK;
  }
};

}  // namespace

HRESULT createTagHeader(IUnknown* outer, REFIID riid, void** ppv) { return createObject<TagHeader>(outer, riid, ppv); }
HRESULT createUnitHeader(IUnknown* outer, REFIID riid, void** ppv) {
  return createObject<UnitHeader>(outer, riid, ppv);
}
HRESULT createFamilyHeader(IUnknown* outer, REFIID riid, void** ppv) {
  return createObject<FamilyHeader>(outer, riid, ppv);
}
HRESULT createTrendSetsHeader(IUnknown* outer, REFIID riid, void** ppv) {
  return createObject<TrendSetsHeader>(outer, riid, ppv);
}

}  // namespace ts
