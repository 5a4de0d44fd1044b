// Signal, band, spectrum, spectrum-mask, region and synchronous-waveform property classes:
// class constants, per-class bit numbering and marshal orders, shared arrays, nested settings.
#include <bit>

#include "fixture.h"
#include "qx/bytes.h"

namespace zdo::test {
namespace {

using SignalProps = Dictionary;

// What an object property's get hands out (the member may belong to a base interface).
template <class I, class Owner, class Base>
qx::ComPtr<I> held(Owner* o, HRESULT (Base::*get)(I**)) {
  qx::ComPtr<I> p;
  // The class of the getter pointer is deduced separately as Base, so a getter declared on a
  // parent interface works with a derived Owner, and the cast picks that parent. EXPECT is used
  // because ASSERT needs a function returning void.
  EXPECT_EQ((static_cast<Base*>(o)->*get)(p.put()), S_OK);
  return p;
}

// Reads the value twice per class, through the vtable and through Invoke, and checks the flag word
// after both reads, so a flag set by either path would show as a nonzero word.
TEST_F(SignalProps, SignalTypeIsAConstantOfTheClassWithoutFlag) {
  struct Case {
    const CLSID* clsid;
    LONG expected;
  };
  for (const Case c : {Case{&CLSID_ParamProp, 4}, Case{&CLSID_BandProp, 4}, Case{&CLSID_SpectrumProp, 2},
                       Case{&CLSID_WaveProp, 1}}) {
    auto s = make<IZeltDict_SignalProp>(*c.clsid);
    LONG t = 0;
    EXPECT_EQ(s->get_SignalType(&t), S_OK);
    EXPECT_EQ(t, c.expected);
    // Late bound through the combined dispatcher, and no flag set by reading it.
    qx::ComPtr<IDispatch> d;
    ASSERT_EQ(s->QueryInterface(IID_IDispatch, d.put_void()), S_OK);
    VARIANT r;
    EXPECT_EQ(dispGet(d.get(), dispIdOf(d.get(), u"SignalType"), &r), S_OK);
    EXPECT_EQ(r.vt, VT_I4);
    EXPECT_EQ(r.lVal, c.expected);
    EXPECT_EQ(flagWordOf(s.get(), *c.clsid), 0u);
  }
}

// Sets one property, UserData, and follows it through the flags interface, the base interfaces,
// the exact payload and a round trip. The other fields keep their defaults, so a wrong bit or
// field position shows directly.
TEST_F(SignalProps, BandPropNumbersItsOwnBitsAndWritesUserDataLast) {
  auto band = make<IZeltDict_BandProp>(CLSID_BandProp);
  auto user = make<IZeltDict_Description>(CLSID_Description);
  ASSERT_EQ(band->put_UserData(user.get()), S_OK);
  qx::ComPtr<IZeltDict_BandProp_ModFlags> f;
  ASSERT_EQ(band->QueryInterface(IID_IZeltDict_BandProp_ModFlags, f.put_void()), S_OK);
  VARIANT_BOOL v = 0;
  EXPECT_EQ(f->get_UserData_changed(&v), S_OK);
  EXPECT_EQ(v, VARIANT_TRUE);
  EXPECT_EQ(f->get_ValueType_changed(&v), S_OK);
  EXPECT_EQ(v, VARIANT_FALSE);
  // The same object answers the whole chain with the most derived interfaces.
  qx::ComPtr<IZeltDict_ParamProp> asParam;
  qx::ComPtr<IZeltDict_ParamProp_ModFlags> asParamFlags;
  ASSERT_EQ(band->QueryInterface(IID_IZeltDict_ParamProp, asParam.put_void()), S_OK);
  ASSERT_EQ(band->QueryInterface(IID_IZeltDict_ParamProp_ModFlags, asParamFlags.put_void()), S_OK);
  // Compared as void* because the pointer types differ; equal addresses mean the query for the
  // base interface returns the derived interface pointer itself.
  EXPECT_EQ(static_cast<void*>(asParam.get()), static_cast<void*>(band.get()));
  EXPECT_EQ(static_cast<void*>(asParamFlags.get()), static_cast<void*>(f.get()));

  // The payload starts with the number of flags as a 32-bit little-endian value, here 12, then the
  // flag word in as many bytes as the flags need: 12 bits take two. UserData is bit 11, so the
  // word is 0x0800 and its low byte 0x00 comes first.
  Bytes expected = {12, 0, 0, 0, 0x00, 0x08};
  // Nested defaults are appended from the band's own objects, so this expectation fixes the field
  // order and the interface ID each one is written under.
  appendObject(expected, held(band.get(), &IZeltDict_BandProp::get_Description).get(), IID_IZeltDict_Description);
  appendObject(expected, held(band.get(), &IZeltDict_BandProp::get_UnitType).get(), IID_IEN_UNIT_TYPES);
  appendObject(expected, held(band.get(), &IZeltDict_BandProp::get_ValueType).get(), IID_IEN_VALUE_TYPE);
  appendObject(expected, held(band.get(), &IZeltDict_BandProp::get_BandType).get(), IID_IEN_BAND_TYPES);
  appendObject(expected, held(band.get(), &IZeltDict_BandProp::get_CentralFreqType).get(),
               IID_IEN_CENTRAL_FREQ_TYPES);
  appendF32(expected, 0);    // CentralFreqValue
  appendText(expected, u"");  // CentralFreqFormula
  appendU32(expected, 0);    // OrderNumber
  appendU32(expected, 0);    // TachoPointId
  appendF32(expected, 0);    // LowBandRange
  appendF32(expected, 0);    // HighBandRange
  // UserData is written under IDispatch, the type its getter hands out, although the object put in
  // was a Description.
  appendObject(expected, user.get(), IID_IDispatch);
  EXPECT_EQ(marshalPayload(band.get(), CLSID_BandProp), expected);

  // The copy keeps bit 11 alone and the nested UserData as a new object.
  auto copy = roundTrip<IZeltDict_BandProp>(band.get());
  ASSERT_TRUE(copy);
  EXPECT_EQ(flagWordOf(copy.get(), CLSID_BandProp), 1u << 11);
  qx::ComPtr<IDispatch> copiedUser;
  ASSERT_EQ(copy->get_UserData(copiedUser.put()), S_OK);
  EXPECT_NE(static_cast<void*>(copiedUser.get()), static_cast<void*>(user.get()));
}

// RegionType, HighAlarmLevel and SetupLevels are put out of stream order, which shows that bits
// and bytes follow the field order and not the order of calls. SetupLevels is the seventh field,
// after the four levels, and has bit 6.
TEST_F(SignalProps, RegionPropWritesSetupLevelsAfterTheLevels) {
  auto region = make<IZeltDict_RegionProp>(CLSID_RegionProp);
  ASSERT_EQ(region->put_SetupLevels(static_cast<EN_ABS_LEVEL_TYPES_tag>(EN_ABS_LEVEL_TYPE_HighWarning |
                                                                       EN_ABS_LEVEL_TYPE_LowWarning)),
            S_OK);
  ASSERT_EQ(region->put_HighAlarmLevel(7.5f), S_OK);
  ASSERT_EQ(region->put_RegionType(static_cast<EN_PARAM_REGION_TYPES_tag>(42)), S_OK);  // not checked
  EN_ABS_LEVEL_TYPES_tag levels{};
  EXPECT_EQ(region->get_SetupLevels(&levels), S_OK);
  EXPECT_EQ(levels, 5);
  qx::ComPtr<IZeltDict_RegionProp_ModFlags> f;
  ASSERT_EQ(region->QueryInterface(IID_IZeltDict_RegionProp_ModFlags, f.put_void()), S_OK);
  VARIANT_BOOL v = 0;
  EXPECT_EQ(f->get_SetupLevels_changed(&v), S_OK);
  EXPECT_EQ(v, VARIANT_TRUE);

  // 2 + 8 + 64 = 74 = 0x4A; the eleven flags need a second byte, which is 0 here because bits 8 to
  // 10 are unset.
  Bytes expected = {11, 0, 0, 0, 0x4A, 0x00};  // bits 1, 3 and 6
  appendObject(expected, held(region.get(), &IZeltDict_RegionProp::get_Description).get(), IID_IZeltDict_Description);
  appendU32(expected, 42);   // RegionType
  appendF32(expected, 0);    // HighWarningLevel
  appendF32(expected, 7.5f);  // HighAlarmLevel
  appendF32(expected, 0);    // LowWarningLevel
  appendF32(expected, 0);    // LowAlarmLevel
  appendU32(expected, 5);    // SetupLevels
  appendF32(expected, 0);    // LevelID
  appendF32(expected, 0);    // LevelIS
  appendF32(expected, 0);    // TimeInterval
  appendObject(expected, held(region.get(), &IZeltDict_RegionProp::get_TimeIntervalEngUnit).get(),
               IID_IEN_UNIT_TYPES);
  EXPECT_EQ(marshalPayload(region.get(), CLSID_RegionProp), expected);

  // Flags interface in DISPID order: SetupLevels_changed is 0x20, its property 0xFBB.
  qx::ComPtr<IDispatch> d;
  ASSERT_EQ(region->QueryInterface(IID_IDispatch, d.put_void()), S_OK);
  EXPECT_EQ(dispIdOf(d.get(), u"SetupLevels_changed"), 0x20);
  EXPECT_EQ(dispIdOf(d.get(), u"SetupLevels"), 0xFBB);
  // Four above SetupLevels_changed, the same distance as between the two fields in the payload:
  // SetupLevels is field 6 counting from 0 and TimeIntervalEngUnit is field 10.
  EXPECT_EQ(dispIdOf(d.get(), u"TimeIntervalEngUnit_changed"), 0x24);
}

TEST_F(SignalProps, SpectrumMaskArraysAreSharedWithoutSettingFlags) {
  auto mask = make<IZeltDict_SpectrumMask>(CLSID_SpectrumMask);
  auto freq = held(mask.get(), &IZeltDict_SpectrumMask::get_MaskFreq);
  auto val = held(mask.get(), &IZeltDict_SpectrumMask::get_MaskVal);
  // With one array behind both properties the adds below would mix, and both counts would be 5.
  ASSERT_NE(static_cast<void*>(freq.get()), static_cast<void*>(val.get()));
  for (float x : {10.f, 100.f, 1000.f}) ASSERT_EQ(freq->OLE_Add(x), S_OK);
  for (float x : {1.f, 2.f}) ASSERT_EQ(val->OLE_Add(x), S_OK);
  LONG n = 0;
  // Fetches the arrays again instead of asking freq and val, so the counts prove that the mask
  // holds the very objects it handed out. The lengths 3 and 2 differ, and the mask accepts that.
  EXPECT_EQ(held(mask.get(), &IZeltDict_SpectrumMask::get_MaskFreq)->OLE_GetCount(&n), S_OK);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(held(mask.get(), &IZeltDict_SpectrumMask::get_MaskVal)->OLE_GetCount(&n), S_OK);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(flagWordOf(mask.get(), CLSID_SpectrumMask), 0u);

  // The copy holds arrays of its own with the same values.
  auto copy = roundTrip<IZeltDict_SpectrumMask>(mask.get());
  ASSERT_TRUE(copy);
  auto copiedFreq = held(copy.get(), &IZeltDict_SpectrumMask::get_MaskFreq);
  EXPECT_NE(static_cast<void*>(copiedFreq.get()), static_cast<void*>(freq.get()));
  FLOAT last = 0;
  EXPECT_EQ(copiedFreq->OLE_GetAt(2, &last), S_OK);
  EXPECT_EQ(last, 1000.f);
}

// Both objects keep a flag word of their own: put_AverageCount marks the averaging and put_Lines
// marks the spectrum. The round trip then checks that the inner word arrives with the nested
// packet.
TEST_F(SignalProps, SpectrumPropCarriesItsNestedAveraging) {
  auto spectrum = make<IZeltDict_SpectrumProp>(CLSID_SpectrumProp);
  auto averaging = held(spectrum.get(), &IZeltDict_SpectrumProp::get_Averaging);
  EXPECT_EQ(flagWordOf(averaging.get(), CLSID_Averaging), 0u);
  ASSERT_EQ(averaging->put_AverageCount(8), S_OK);  // through the shared reference: no flag of the spectrum
  ASSERT_EQ(spectrum->put_Lines(1600), S_OK);
  EXPECT_EQ(flagWordOf(spectrum.get(), CLSID_SpectrumProp), 1u << 4);

  auto copy = roundTrip<IZeltDict_SpectrumProp>(spectrum.get());
  ASSERT_TRUE(copy);
  auto copiedAveraging = held(copy.get(), &IZeltDict_SpectrumProp::get_Averaging);
  EXPECT_NE(static_cast<void*>(copiedAveraging.get()), static_cast<void*>(averaging.get()));
  LONG count = 0;
  EXPECT_EQ(copiedAveraging->get_AverageCount(&count), S_OK);
  EXPECT_EQ(count, 8);
  // Bit 1 is AverageCount, set on the original averaging before marshaling; reading the packet
  // neither clears it nor marks the other fields.
  EXPECT_EQ(flagWordOf(copiedAveraging.get(), CLSID_Averaging), 1u << 1);
  LONG lines = 0;
  EXPECT_EQ(copy->get_Lines(&lines), S_OK);
  EXPECT_EQ(lines, 1600);
}

// The masks have one bit per property flag: 0xFFF is 12 bits for BandProp, 0x7FF is 11 for
// RegionProp and 0x7 is 3 for SyncroWave_Data, which are the counts their payloads start with in
// the other tests. Adding a property to a class means widening its mask here.
TEST_F(SignalProps, ChangedCoversExactlyTheClassFlags) {
  struct Case {
    const CLSID* clsid;
    uint32_t all;
  };
  for (const Case c : {Case{&CLSID_ParamProp, 0xF}, Case{&CLSID_BandProp, 0xFFF}, Case{&CLSID_SpectrumProp, 0x1FF},
                       Case{&CLSID_SpectrumMask, 0xF}, Case{&CLSID_RegionProp, 0x7FF},
                       Case{&CLSID_SyncroWave_Data, 0x7}}) {
    qx::ComPtr<IZeltDict_ModFlags> f;
    // Created directly as IZeltDict_ModFlags, the flags interface the listed classes have in
    // common, so one loop can drive them without their own interface types.
    ASSERT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_ModFlags, f.put_void()), S_OK);
    ASSERT_EQ(f->put_Changed(VARIANT_TRUE), S_OK);
    EXPECT_EQ(flagWordOf(f.get(), *c.clsid), c.all);
    ASSERT_EQ(f->put_Changed(VARIANT_FALSE), S_OK);
    EXPECT_EQ(flagWordOf(f.get(), *c.clsid), 0u);
  }
}

// A record read from a packet holds what the packet holds: an empty pulse array stays empty, a
// held one is a new array with the same pulses; a record made afterwards has its default array.
TEST_F(SignalProps, SyncroWaveDataReadFromAPacketHoldsOnlyWhatThePacketHolds) {
  auto empty = make<IZeltDict_SynhroWave_Data>(CLSID_SyncroWave_Data);
  ASSERT_EQ(empty->put_Val(nullptr), S_OK);
  auto emptyCopy = roundTrip<IZeltDict_SynhroWave_Data>(empty.get());
  ASSERT_TRUE(emptyCopy);
  qx::ComPtr<IOLEIntArray> none;
  // An empty object property answers E_FAIL and leaves the out pointer null. A default array made
  // while reading would turn this into S_OK.
  EXPECT_EQ(emptyCopy->get_Val(none.put()), E_FAIL);
  EXPECT_FALSE(none);

  auto full = make<IZeltDict_SynhroWave_Data>(CLSID_SyncroWave_Data);
  auto pulses = held(full.get(), &IZeltDict_SynhroWave_Data::get_Val);
  ASSERT_EQ(pulses->OLE_Add(120), S_OK);
  ASSERT_EQ(pulses->OLE_Add(240), S_OK);
  auto fullCopy = roundTrip<IZeltDict_SynhroWave_Data>(full.get());
  ASSERT_TRUE(fullCopy);
  auto copied = held(fullCopy.get(), &IZeltDict_SynhroWave_Data::get_Val);
  EXPECT_NE(copied.get(), pulses.get());
  LONG count = 0;
  EXPECT_EQ(copied->OLE_GetCount(&count), S_OK);
  EXPECT_EQ(count, 2);

  // Comes after the two reads: if skipping the default array were a state that outlived a read,
  // this object would lack one too.
  auto fresh = make<IZeltDict_SynhroWave_Data>(CLSID_SyncroWave_Data);
  qx::ComPtr<IOLEIntArray> defaults;
  EXPECT_EQ(fresh->get_Val(defaults.put()), S_OK);
  EXPECT_TRUE(defaults);
}

TEST_F(SignalProps, SyncroWaveDataStreamAndLateBoundAccess) {
  auto sync = make<IZeltDict_SynhroWave_Data>(CLSID_SyncroWave_Data);
  ASSERT_EQ(sync->put_TachoNum(2), S_OK);
  auto pulses = held(sync.get(), &IZeltDict_SynhroWave_Data::get_Val);
  ASSERT_EQ(pulses->OLE_Add(120), S_OK);
  // Three flags fit in one byte, and 0x01 is TachoNum alone: the pulse was added through the
  // shared array, which sets no flag on the owner.
  Bytes expected = {3, 0, 0, 0, 0x01};
  appendU32(expected, 2);
  appendU32(expected, 0);
  appendObject(expected, pulses.get(), IID_IOLEIntArray);
  EXPECT_EQ(marshalPayload(sync.get(), CLSID_SyncroWave_Data), expected);

  qx::ComPtr<IDispatch> d;
  ASSERT_EQ(sync->QueryInterface(IID_IDispatch, d.put_void()), S_OK);
  VARIANT r;
  VARIANT v{};
  v.vt = VT_I4;
  v.lVal = 64;
  ASSERT_EQ(dispPut(d.get(), 0xFA2, v), S_OK);  // Resolution
  ASSERT_EQ(dispGet(d.get(), 8, &r), S_OK);  // Resolution_changed
  EXPECT_EQ(r.boolVal, VARIANT_TRUE);
}

}  // namespace
}  // namespace zdo::test
