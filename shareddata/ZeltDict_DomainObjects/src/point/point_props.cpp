// Transducer-model, transducer and measurement-point property classes.
//
// Marshal order of all three: the flag set, then the properties in bit order. PointProp
// appends its direction list: u32 entry count, then each entry as an object field (u32 marker,
// 0 for an empty entry, then the wrapper's packet for IEN_DIRECTION_TYPES). The list is
// carried as it stands, whatever Channels holds.
#include "point/point_common.h"

#include <vector>

#include "ZeltValueObjects/MarshalMBV.h"

namespace zdo {
namespace {

// ---- TransducerModelProp ----
constexpr FieldDef kModelFields[] = {
    objectField(IID_IZeltDict_Description, &CLSID_Description),  // 0 Description
    objectField(IID_IEN_UNIT_TYPES, &CLSID_EN_UNIT_TYPES),       // 1 SensorUnitType
    objectField(IID_IEN_UNIT_TYPES, &CLSID_EN_UNIT_TYPES),       // 2 SensivityUnitType
    realField(),                                                 // 3 SensivityDef
    realField(),                                                 // 4 DisplacementDef
    textField(),                                                 // 5 SerialNumberDef
};
constexpr uint8_t kModelOrder[] = {0, 1, 2, 3, 4, 5};
constexpr auto kModelTable = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_OBJECT(Description, 0xFA1, 0), ZDO_DISP_OBJECT(SensorUnitType, 0xFB5, 1),
    ZDO_DISP_OBJECT(SensivityUnitType, 0xFB6, 2), ZDO_DISP_REAL(SensivityDef, 0xFB7, 3),
    ZDO_DISP_REAL(DisplacementDef, 0xFB8, 4), ZDO_DISP_TEXT(SerialNumberDef, 0xFB9, 5));
constexpr auto kModelFlagsTable = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_CHANGED(), ZDO_DISP_FLAG(Description, 7, 0), ZDO_DISP_FLAG(SensorUnitType, 0x1B, 1),
    ZDO_DISP_FLAG(SensivityUnitType, 0x1C, 2), ZDO_DISP_FLAG(SensivityDef, 0x1D, 3),
    ZDO_DISP_FLAG(DisplacementDef, 0x1E, 4), ZDO_DISP_FLAG(SerialNumberDef, 0x1F, 5));

class TransducerModelProp final
    : public PropertyClass<TransducerModelProp, IZeltDict_TransducerModelProp, IZeltDict_TransducerModelProp_ModFlags> {
 public:
  using PropertyClass::PropertyClass;
  static const ClassDef& classDef() {
    static const ClassDef def{&CLSID_TransducerModelProp, kModelFields, kModelOrder,
                              dispView(kModelTable, IID_IZeltDict_TransducerModelProp, u"IZeltDict_TransducerModelProp"),
                              dispView(kModelFlagsTable, IID_IZeltDict_TransducerModelProp_ModFlags,
                                       u"IZeltDict_TransducerModelProp_ModFlags")};
    return def;
  }
  ZDO_OBJECT_PROPERTY(Description, 0, IZeltDict_Description)
  ZDO_OBJECT_PROPERTY(SensorUnitType, 1, IEN_UNIT_TYPES)
  ZDO_OBJECT_PROPERTY(SensivityUnitType, 2, IEN_UNIT_TYPES)
  ZDO_REAL_PROPERTY(SensivityDef, 3)
  ZDO_REAL_PROPERTY(DisplacementDef, 4)
  ZDO_TEXT_PROPERTY(SerialNumberDef, 5)
  ZDO_FLAG_ACCESSOR(Description, 0)
  ZDO_FLAG_ACCESSOR(SensorUnitType, 1)
  ZDO_FLAG_ACCESSOR(SensivityUnitType, 2)
  ZDO_FLAG_ACCESSOR(SensivityDef, 3)
  ZDO_FLAG_ACCESSOR(DisplacementDef, 4)
  ZDO_FLAG_ACCESSOR(SerialNumberDef, 5)
};

// ---- TransducerProp ----
constexpr FieldDef kTransducerFields[] = {
    objectField(IID_IZeltDict_Description, &CLSID_Description),  // 0 Description
    realField(),                                                 // 1 Sensivity
    realField(),                                                 // 2 Displacement
    textField(),                                                 // 3 SerialNumber
};
constexpr uint8_t kTransducerOrder[] = {0, 1, 2, 3};
constexpr auto kTransducerTable = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_OBJECT(Description, 0xFA1, 0), ZDO_DISP_REAL(Sensivity, 0xFB5, 1),
    ZDO_DISP_REAL(Displacement, 0xFB6, 2), ZDO_DISP_TEXT(SerialNumber, 0xFB7, 3));
constexpr auto kTransducerFlagsTable = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_CHANGED(), ZDO_DISP_FLAG(Description, 7, 0), ZDO_DISP_FLAG(Sensivity, 0x1B, 1),
    ZDO_DISP_FLAG(Displacement, 0x1C, 2), ZDO_DISP_FLAG(SerialNumber, 0x1D, 3));

class TransducerProp final
    : public PropertyClass<TransducerProp, IZeltDict_TransducerProp, IZeltDict_TransducerProp_ModFlags> {
 public:
  using PropertyClass::PropertyClass;
  static const ClassDef& classDef() {
    static const ClassDef def{&CLSID_TransducerProp, kTransducerFields, kTransducerOrder,
                              dispView(kTransducerTable, IID_IZeltDict_TransducerProp, u"IZeltDict_TransducerProp"),
                              dispView(kTransducerFlagsTable, IID_IZeltDict_TransducerProp_ModFlags,
                                       u"IZeltDict_TransducerProp_ModFlags")};
    return def;
  }
  ZDO_OBJECT_PROPERTY(Description, 0, IZeltDict_Description)
  ZDO_REAL_PROPERTY(Sensivity, 1)
  ZDO_REAL_PROPERTY(Displacement, 2)
  ZDO_TEXT_PROPERTY(SerialNumber, 3)
  ZDO_FLAG_ACCESSOR(Description, 0)
  ZDO_FLAG_ACCESSOR(Sensivity, 1)
  ZDO_FLAG_ACCESSOR(Displacement, 2)
  ZDO_FLAG_ACCESSOR(SerialNumber, 3)
};

// ---- PointProp ----
// Bit 5 (Direction) is the direction list, a custom field the class keeps and streams itself.
constexpr int kChannelsBit = 1;
constexpr int kDirectionBit = 5;
constexpr int kDirectionKey = 0;
constexpr FieldDef kPointFields[] = {
    objectField(IID_IZeltDict_Description, &CLSID_Description),  // 0 Description
    integerField(),                                              // 1 Channels
    integerField(),                                              // 2 PointNumber
    textField(),                                                 // 3 Suffix
    objectField(IID_IDispatch, nullptr),                         // 4 UserData
    customField(),                                               // 5 Direction
};
constexpr uint8_t kPointOrder[] = {0, 1, 2, 3, 4, 5};
constexpr auto kPointTable = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_OBJECT(Description, 0xFA1, 0), ZDO_DISP_LONG(Channels, 0xFB5, 1), ZDO_DISP_LONG(PointNumber, 0xFB6, 2),
    ZDO_DISP_TEXT(Suffix, 0xFB7, 3), ZDO_DISP_MEMBER_OBJECT_AT(Direction, 0xFB8, kDirectionKey),
    ZDO_DISP_OBJECT(UserData, 0xFB9, 4));
constexpr auto kPointFlagsTable = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_CHANGED(), ZDO_DISP_FLAG(Description, 7, 0), ZDO_DISP_FLAG(Channels, 0x1B, 1),
    ZDO_DISP_FLAG(PointNumber, 0x1C, 2), ZDO_DISP_FLAG(Suffix, 0x1D, 3), ZDO_DISP_FLAG(Direction, 0x1E, 5),
    ZDO_DISP_FLAG(UserData, 0x1F, 4));

// Longest direction list: one entry per channel, and a point has a handful of channels; a
// Channels value beyond it cannot be given a list (E_OUTOFMEMORY) instead of exhausting memory.
constexpr LONG kMaxChannelEntries = 1 << 16;

class PointProp final : public PropertyClass<PointProp, IZeltDict_PointProp, IZeltDict_PointProp_ModFlags> {
  using DirectionList = std::vector<qx::ComPtr<IEN_DIRECTION_TYPES>>;
  using ListHelper = CMarshalHelperStdVectorT<DirectionList, CMarshalHelperCComInterfaceMemberT<IEN_DIRECTION_TYPES>>;

 public:
  using PropertyClass::PropertyClass;
  static const ClassDef& classDef() {
    static const ClassDef def{&CLSID_PointProp, kPointFields, kPointOrder,
                              dispView(kPointTable, IID_IZeltDict_PointProp, u"IZeltDict_PointProp"),
                              dispView(kPointFlagsTable, IID_IZeltDict_PointProp_ModFlags,
                                       u"IZeltDict_PointProp_ModFlags")};
    return def;
  }
  ZDO_OBJECT_PROPERTY(Description, 0, IZeltDict_Description)
  ZDO_LONG_PROPERTY(Channels, 1)
  ZDO_LONG_PROPERTY(PointNumber, 2)
  ZDO_TEXT_PROPERTY(Suffix, 3)
  ZDO_OBJECT_PROPERTY(UserData, 4, IDispatch)
  ZDO_FLAG_ACCESSOR(Description, 0)
  ZDO_FLAG_ACCESSOR(Channels, 1)
  ZDO_FLAG_ACCESSOR(PointNumber, 2)
  ZDO_FLAG_ACCESSOR(Suffix, 3)
  ZDO_FLAG_ACCESSOR(Direction, 5)
  ZDO_FLAG_ACCESSOR(UserData, 4)

  // The wrapper of channel dwIndex, created on first read; reading sets no flag.
  HRESULT get_Direction(LONG dwIndex, IEN_DIRECTION_TYPES** pVal) override {
    HRESULT hr = fitList(dwIndex);
    if (FAILED(hr)) return hr;
    auto& entry = directions_[static_cast<size_t>(dwIndex)];
    if (!entry) {
      qx::ComPtr<IEN_DIRECTION_TYPES> fresh;
      if (SUCCEEDED(CoCreateInstance(CLSID_EN_DIRECTION_TYPES, nullptr, CLSCTX_INPROC_SERVER, IID_IEN_DIRECTION_TYPES,
                                     fresh.put_void())))
        entry = std::move(fresh);
    }
    if (!pVal) return E_POINTER;
    *pVal = entry.get();
    if (*pVal) (*pVal)->AddRef();
    return S_OK;
  }
  // Stores the wrapper (null empties the entry) and sets the Direction flag.
  HRESULT put_Direction(LONG dwIndex, IEN_DIRECTION_TYPES* newVal) override {
    HRESULT hr = fitList(dwIndex);
    if (FAILED(hr)) return hr;
    directions_[static_cast<size_t>(dwIndex)] = qx::ComPtr<IEN_DIRECTION_TYPES>(newVal);
    setFlag(kDirectionBit);
    return S_OK;
  }

 protected:
  // ---- The direction list as a custom field (u32 count, then object fields) ----
  HRESULT customFieldSize(int, DWORD ctx, void* pvCtx, DWORD flags, uint64_t* size) override {
    ULONG n = 0;
    HRESULT hr = ListHelper(directions_, IID_IEN_DIRECTION_TYPES).GetSize(ctx, pvCtx, flags, &n);
    if (SUCCEEDED(hr)) *size = n;
    return hr;
  }
  HRESULT writeCustomField(IStream* stm, int, DWORD ctx, void* pvCtx, DWORD flags) override {
    return ListHelper(directions_, IID_IEN_DIRECTION_TYPES).Write(stm, ctx, pvCtx, flags);
  }
  // Empties the list and reads it anew (the list as it was when the read fails).
  HRESULT readCustomField(IStream* stm, int) override {
    return ListHelper(directions_, IID_IEN_DIRECTION_TYPES).Read(stm);
  }

  HRESULT memberGetObjectAt(int key, LONG i, IDispatch** v) override {
    if (key != kDirectionKey) return DISP_E_MEMBERNOTFOUND;
    if (!v) return E_POINTER;
    *v = nullptr;
    qx::ComPtr<IEN_DIRECTION_TYPES> d;
    HRESULT hr = get_Direction(i, d.put());
    if (SUCCEEDED(hr) && d) *v = d.detach();  // the typed interface is dual
    return hr;
  }
  HRESULT memberPutObjectAt(int key, LONG i, IDispatch* v) override {
    if (key != kDirectionKey) return DISP_E_MEMBERNOTFOUND;
    qx::ComPtr<IEN_DIRECTION_TYPES> d;
    if (v) {
      HRESULT hr = v->QueryInterface(IID_IEN_DIRECTION_TYPES, d.put_void());
      if (FAILED(hr)) return hr;
    }
    return put_Direction(i, d.get());
  }

 private:
  // Checks the index against Channels and brings the list to Channels entries (entries beyond
  // are released, new ones are empty).
  HRESULT fitList(LONG index) {
    LONG channels = 0;
    getLong(kChannelsBit, &channels);
    if (index < 0 || index >= channels) return E_INVALIDARG;
    if (channels > kMaxChannelEntries) return E_OUTOFMEMORY;
    try {
      directions_.resize(static_cast<size_t>(channels));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  DirectionList directions_;
};

}  // namespace
}  // namespace zdo

ZDO_REGISTER_CLASS(TransducerModelProp, CLSID_TransducerModelProp,
                   &zdo::createPropertyObject<zdo::TransducerModelProp>)
ZDO_REGISTER_CLASS(TransducerProp, CLSID_TransducerProp, &zdo::createPropertyObject<zdo::TransducerProp>)
ZDO_REGISTER_CLASS(PointProp, CLSID_PointProp, &zdo::createPropertyObject<zdo::PointProp>)
