// Measurement objects: Wave, Spectrum, Band, Parameter and Orbit hold what they are given,
// check what they hold, and travel by value with fixed field orders.
#include <bit>

#include "fixture.h"
#include "qx/bytes.h"

namespace zdo::test {
namespace {

using Measurements = Dictionary;

// Builds an array holding the items in the order given. The checks are EXPECT because ASSERT
// returns void and cannot be used in a function with a result.
qx::ComPtr<IZeltCommon_ObjectRefArray> refArrayOf(Dictionary* fx, std::initializer_list<IUnknown*> items) {
  qx::ComPtr<IZeltCommon_ObjectRefArray> a;
  EXPECT_EQ(CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltCommon_ObjectRefArray,
                             a.put_void()),
            S_OK);
  (void)fx;
  for (IUnknown* i : items) EXPECT_EQ(a->Add(i), S_OK);
  return a;
}

TEST_F(Measurements, NewWaveAndSpectrumAreEmptyButForTheirRunSpeeds) {
  auto wave = make<IZeltDict_Wave2>(CLSID_Wave);
  qx::ComPtr<IDispatch> d;
  // An empty object property of a Wave answers E_POINTER even though the out pointer is valid;
  // Orbit and DataAttributes answer E_FAIL for an empty one.
  EXPECT_EQ(wave->get_Point(d.put()), E_POINTER);
  EXPECT_EQ(wave->get_WaveProperties(d.put()), E_POINTER);
  EXPECT_EQ(wave->get_WaveData(d.put()), E_POINTER);
  for (LONG i = 1; i <= 3; ++i) EXPECT_EQ(wave->get_SyncData(i, d.put()), E_POINTER) << i;
  EXPECT_FALSE(d);
  // RunSpeedsData is the exception: a new Wave already holds an array here, with no elements.
  ASSERT_EQ(wave->get_RunSpeedsData(d.put()), S_OK);
  qx::ComPtr<IZeltCommon_ObjectRefArray> speeds;
  ASSERT_EQ(d->QueryInterface(IID_IZeltCommon_ObjectRefArray, speeds.put_void()), S_OK);
  EXPECT_EQ(speeds->GetCount(), 0u);

  // IDispatch is the dual interface itself.
  qx::ComPtr<IDispatch> disp;
  ASSERT_EQ(wave->QueryInterface(IID_IDispatch, disp.put_void()), S_OK);
  EXPECT_EQ(static_cast<void*>(disp.get()), static_cast<void*>(wave.get()));
  EXPECT_EQ(dispIdOf(disp.get(), u"RunSpeedsData"), 0xFA5);
  qx::ComPtr<IZeltDict_Spectrum> spectrum;
  ASSERT_EQ(CoCreateInstance(CLSID_Spectrum, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_Spectrum,
                             spectrum.put_void()),
            S_OK);
  // Here E_POINTER is about the null out pointer and says nothing of whether the property is
  // empty.
  EXPECT_EQ(spectrum->get_SpectrumData(nullptr), E_POINTER);
}

TEST_F(Measurements, PutsCheckTheHeldInterfaceAndIndexes) {
  auto wave = make<IZeltDict_Wave2>(CLSID_Wave);
  auto spectrum = make<IZeltDict_Spectrum2>(CLSID_Spectrum);
  auto orbit = make<IZeltDict_Orbit2>(CLSID_Orbit);
  auto desc = make<IZeltDict_Description>(CLSID_Description);
  auto sync = make<IZeltDict_SynhroWave_Data>(CLSID_SyncroWave_Data);
  auto point = make<IZeltDict_PointProp>(CLSID_PointProp);

  // The interface is checked when the object is put, so a wrong object is refused here and not at
  // a later get.
  EXPECT_EQ(wave->put_Point(desc.get()), E_NOINTERFACE);
  EXPECT_EQ(wave->put_Point(nullptr), E_INVALIDARG);
  qx::ComPtr<IDispatch> d;
  // Neither refused put may leave anything behind: the property is still empty.
  EXPECT_EQ(wave->get_Point(d.put()), E_POINTER);
  ASSERT_EQ(wave->put_Point(point.get()), S_OK);
  ASSERT_EQ(wave->get_Point(d.put()), S_OK);
  EXPECT_EQ(static_cast<void*>(d.get()), static_cast<void*>(point.get()));  // the same object, not a copy
  EXPECT_EQ(wave->put_WaveProperties(point.get()), E_NOINTERFACE);
  EXPECT_EQ(spectrum->put_SpectrumData(point.get()), E_NOINTERFACE);

  // SyncData takes indexes 1 to 3; 0 and 4 are the nearest values outside.
  for (LONG bad : {0, 4}) {
    EXPECT_EQ(wave->put_SyncData(bad, sync.get()), E_INVALIDARG);
    EXPECT_EQ(spectrum->get_SyncData(bad, d.put()), E_INVALIDARG);
    EXPECT_EQ(orbit->put_SyncData(bad, sync.get()), E_INVALIDARG);
    EXPECT_EQ(orbit->get_SyncData(bad, d.put()), E_INVALIDARG);
  }
  // Index 3 is good for SyncData but not for an Orbit's WaveData, which has only the indexes 1 and
  // 2.
  EXPECT_EQ(orbit->put_WaveData(3, sync.get()), E_INVALIDARG);
  // With a valid index it is the interface check that refuses the object.
  EXPECT_EQ(wave->put_SyncData(2, desc.get()), E_NOINTERFACE);
  ASSERT_EQ(wave->put_SyncData(3, sync.get()), S_OK);
  // An indexed get of a Wave reports a null out pointer as E_INVALIDARG, where Orbit's
  // get_WaveData reports E_POINTER.
  EXPECT_EQ(wave->get_SyncData(3, nullptr), E_INVALIDARG);
}

TEST_F(Measurements, RunSpeedsMustStartWithAParameter) {
  auto wave = make<IZeltDict_Wave2>(CLSID_Wave);
  auto param = make<IZeltDict_Parameter>(CLSID_Parameter);
  auto band = make<IZeltDict_Band>(CLSID_Band);
  auto good = refArrayOf(this, {param.get(), band.get()});  // later elements are not checked
  auto bad = refArrayOf(this, {band.get()});
  auto empty = refArrayOf(this, {});
  qx::ComPtr<IDispatch> goodDisp, badDisp, emptyDisp;
  ASSERT_EQ(good->QueryInterface(IID_IDispatch, goodDisp.put_void()), S_OK);
  ASSERT_EQ(bad->QueryInterface(IID_IDispatch, badDisp.put_void()), S_OK);
  ASSERT_EQ(empty->QueryInterface(IID_IDispatch, emptyDisp.put_void()), S_OK);

  EXPECT_EQ(wave->put_RunSpeedsData(nullptr), E_INVALIDARG);
  // A Parameter is a valid element but not an array, so it is refused for its interface before
  // elements matter.
  EXPECT_EQ(wave->put_RunSpeedsData(param.get()), E_NOINTERFACE);
  ASSERT_EQ(wave->put_RunSpeedsData(goodDisp.get()), S_OK);
  EXPECT_TRUE(FAILED(wave->put_RunSpeedsData(badDisp.get())));
  qx::ComPtr<IDispatch> held;
  ASSERT_EQ(wave->get_RunSpeedsData(held.put()), S_OK);
  qx::ComPtr<IZeltCommon_ObjectRefArray> heldArray;
  ASSERT_EQ(held->QueryInterface(IID_IZeltCommon_ObjectRefArray, heldArray.put_void()), S_OK);
  EXPECT_EQ(heldArray.get(), good.get());  // the refused put changed nothing
  // An empty array has no first element to check and is accepted.
  EXPECT_EQ(wave->put_RunSpeedsData(emptyDisp.get()), S_OK);

  auto orbit = make<IZeltDict_Orbit2>(CLSID_Orbit);
  // Unlike a Wave, an Orbit starts without a run speeds array.
  EXPECT_EQ(orbit->get_RunSpeedsData(held.put()), E_POINTER);
  EXPECT_TRUE(FAILED(orbit->put_RunSpeedsData(badDisp.get())));
  // A refused put must not mark the property as changed.
  EXPECT_EQ(flagWordOf(orbit.get(), CLSID_Orbit), 0u);
  ASSERT_EQ(orbit->put_RunSpeedsData(goodDisp.get()), S_OK);
  // RunSpeedsData is flag 4 of an Orbit, which makes the flag word 16.
  EXPECT_EQ(flagWordOf(orbit.get(), CLSID_Orbit), 1u << 4);
}

TEST_F(Measurements, ParameterAndBandKeepWhetherAValueIsPresent) {
  auto param = make<IZeltDict_Parameter>(CLSID_Parameter);
  FLOAT v = 9;
  // S_FALSE is a success code: a caller testing with SUCCEEDED would take the zero for a real
  // value, so the result has to be compared with S_OK. The 9 set before shows that the zero is
  // written.
  EXPECT_EQ(param->get_ParamData(&v), S_FALSE);
  EXPECT_EQ(v, 0.0f);
  ASSERT_EQ(param->put_ParamData(5.0f), S_OK);
  EXPECT_EQ(param->get_ParamData(&v), S_OK);
  EXPECT_EQ(v, 5.0f);
  // Three empty object fields, each a zero marker of four bytes, make up the twelve zeros. The
  // number and a presence byte follow.
  Bytes expected = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // Point, ParamProperties, RegionProperties
  appendF32(expected, 5.0f);
  expected.push_back(1);
  EXPECT_EQ(marshalPayload(param.get(), CLSID_Parameter), expected);
  ASSERT_EQ(param->ClearData(), S_OK);
  // The get answers zero although the packet checked below still carries 5.0, because ClearData
  // drops only the presence mark.
  EXPECT_EQ(param->get_ParamData(&v), S_FALSE);
  EXPECT_EQ(v, 0.0f);
  expected.back() = 0;  // the number stays, marked absent
  EXPECT_EQ(marshalPayload(param.get(), CLSID_Parameter), expected);
  EXPECT_EQ(param->get_ParamData(nullptr), E_INVALIDARG);

  auto band = make<IZeltDict_Band>(CLSID_Band);
  // A Band reports an absent phase as E_INVALIDARG, not with the S_FALSE a Parameter uses for its
  // value.
  EXPECT_EQ(band->get_PhaseData(&v), E_INVALIDARG);
  ASSERT_EQ(band->put_BandData(2.5f), S_OK);
  ASSERT_EQ(band->put_PhaseData(90.0f), S_OK);
  EXPECT_EQ(band->get_PhaseData(&v), S_OK);
  EXPECT_EQ(v, 90.0f);
  auto region = make<IZeltDict_RegionProp>(CLSID_RegionProp);
  ASSERT_EQ(band->put_RegionProperties(region.get()), S_OK);
  Bytes bandBytes = {0, 0, 0, 0, 0, 0, 0, 0};  // Point, BandProperties
  // A held object replaces the zero marker by a 1 and its own complete packet, header included.
  appendObject(bandBytes, region.get(), IID_IZeltDict_RegionProp);
  appendF32(bandBytes, 2.5f);
  appendF32(bandBytes, 90.0f);
  bandBytes.push_back(1);
  EXPECT_EQ(marshalPayload(band.get(), CLSID_Band), bandBytes);
  auto copy = roundTrip<IZeltDict_Band>(band.get());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->get_PhaseData(&v), S_OK);
  EXPECT_EQ(v, 90.0f);
  qx::ComPtr<IDispatch> copiedRegion;
  ASSERT_EQ(copy->get_RegionProperties(copiedRegion.put()), S_OK);
  // Objects held by the Band are copied along with it, so the copy does not share the region.
  EXPECT_NE(static_cast<void*>(copiedRegion.get()), static_cast<void*>(region.get()));
}

TEST_F(Measurements, WaveCarriesItsDataOnceAndAlwaysThreeSyncEntries) {
  auto wave = make<IZeltDict_Wave2>(CLSID_Wave);
  auto data = make<IZeltDict_DataArrayRaw>(CLSID_DataArray);
  const FLOAT samples[] = {1.5f, -2.0f, 3.25f};
  // The cast only fits the samples to the parameter type; the array is const and must not be
  // written to.
  ASSERT_EQ(data->SetDataFloat(3, const_cast<FLOAT*>(samples)), S_OK);
  auto sync = make<IZeltDict_SynhroWave_Data>(CLSID_SyncroWave_Data);
  ASSERT_EQ(wave->put_WaveData(data.get()), S_OK);
  ASSERT_EQ(wave->put_SyncData(2, sync.get()), S_OK);
  qx::ComPtr<IDispatch> speeds;
  // The default array is fetched so that its packet can be placed in the expected bytes below.
  ASSERT_EQ(wave->get_RunSpeedsData(speeds.put()), S_OK);

  Bytes expected = {0, 0, 0, 0, 0, 0, 0, 0};  // Point, WaveProperties
  appendObject(expected, data.get(), IID_IZeltDict_DataArray);
  appendObject(expected, speeds.get(), IID_IZeltCommon_ObjectRefArray);
  // SyncData is written as its count and then one marker per index. Only entry 2 was put, so 1 and
  // 3 are zero markers, and they are written all the same.
  appendU32(expected, 3);
  appendU32(expected, 0);
  appendObject(expected, sync.get(), IID_IZeltDict_SynhroWave_Data);
  appendU32(expected, 0);
  EXPECT_EQ(marshalPayload(wave.get(), CLSID_Wave), expected);

  auto copy = roundTrip<IZeltDict_Wave2>(wave.get());
  ASSERT_TRUE(copy);
  qx::ComPtr<IDispatch> d;
  EXPECT_EQ(copy->get_SyncData(1, d.put()), E_POINTER);
  // Entries written as empty are empty again after reading, and the one at index 2 keeps its
  // position.
  EXPECT_EQ(copy->get_SyncData(3, d.put()), E_POINTER);
  ASSERT_EQ(copy->get_SyncData(2, d.put()), S_OK);
  EXPECT_NE(static_cast<void*>(d.get()), static_cast<void*>(sync.get()));
  ASSERT_EQ(copy->get_WaveData(d.put()), S_OK);
  qx::ComPtr<IZeltDict_DataArray> copiedData;
  ASSERT_EQ(d->QueryInterface(IID_IZeltDict_DataArray, copiedData.put_void()), S_OK);
  qx::ComPtr<IDispatch> floats;
  ASSERT_EQ(copiedData->get_AsFloat(VARIANT_FALSE, floats.put()), S_OK);
  qx::ComPtr<IFloatArray> f;
  ASSERT_EQ(floats->QueryInterface(IID_IFloatArray, f.put_void()), S_OK);
  ASSERT_EQ(f->GetCount(), 3u);
  // 3.25 has an exact binary form, so the float can be compared with plain equality.
  EXPECT_EQ(f->Ary()[2], 3.25f);
}

TEST_F(Measurements, DamagedMeasurementStreamsAreRefused) {
  auto wave = make<IZeltDict_Wave2>(CLSID_Wave);
  qx::ComPtr<IDispatch> speeds;
  ASSERT_EQ(wave->get_RunSpeedsData(speeds.put()), S_OK);
  const Bytes payload = marshalPayload(wave.get(), CLSID_Wave);
  // Puts a well-formed header with the right size before the body, so a failure comes from the
  // body alone. Each call also checks that an object is handed out exactly when the read succeeds.
  auto unmarshal = [](REFIID iid, REFCLSID clsid, const Bytes& body) {
    Bytes p = packetHeader(iid, clsid, static_cast<uint32_t>(body.size()));
    append(p, body);
    qx::ComPtr<IUnknown> out;
    HRESULT hr = CoUnmarshalInterface(streamOf(p).get(), iid, out.put_void());
    EXPECT_EQ(FAILED(hr), !out);
    return hr;
  };
  // The untouched payload must be readable first; otherwise the failures below would prove nothing
  // about the damage.
  ASSERT_EQ(unmarshal(IID_IZeltDict_Wave2, CLSID_Wave, payload), S_OK);
  // A SyncData list of another length than 3.
  for (uint32_t count : {2u, 4u}) {
    // The last 16 bytes of a new Wave are its SyncData list: the count and three empty markers, 4
    // * 4 bytes. They are replaced by a list of another length.
    Bytes other(payload.begin(), payload.end() - 16);
    appendU32(other, count);
    for (uint32_t i = 0; i < count; ++i) appendU32(other, 0);
    // The list holds as many entries as it claims, so the stream does not run short and the count
    // itself is what gets refused.
    EXPECT_EQ(unmarshal(IID_IZeltDict_Wave2, CLSID_Wave, other), E_INVALIDARG) << count;
  }
  // Cut short anywhere.
  for (size_t keep : {size_t{0}, size_t{6}, payload.size() - 1}) {
    // Keeping 0 bytes leaves nothing to read, 6 ends inside the second marker, and one byte short
    // ends inside the last marker of SyncData.
    Bytes cut(payload.begin(), payload.begin() + static_cast<ptrdiff_t>(keep));
    EXPECT_TRUE(FAILED(unmarshal(IID_IZeltDict_Wave2, CLSID_Wave, cut))) << keep;
  }
  // An Orbit WaveData list longer than its two indexes.
  Bytes orbit = {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // flags, Point, WaveProperties
  // Three empty entries where only indexes 1 and 2 exist. The fields after the list are complete,
  // so nothing else is wrong with the packet.
  appendU32(orbit, 3);
  for (int i = 0; i < 3; ++i) appendU32(orbit, 0);
  appendU32(orbit, 0);  // SyncData
  appendU32(orbit, 0);  // RunSpeedsData
  EXPECT_EQ(unmarshal(IID_IZeltDict_Orbit2, CLSID_Orbit, orbit), E_INVALIDARG);
}

TEST_F(Measurements, OrbitListsGrowOnPutAndTravelWithTheirFlags) {
  auto orbit = make<IZeltDict_Orbit2>(CLSID_Orbit);
  qx::ComPtr<IDispatch> d;
  // An Orbit reports an empty Point as E_FAIL, where a Wave gives E_POINTER.
  EXPECT_EQ(orbit->get_Point(d.put()), E_FAIL);
  auto data = make<IZeltDict_DataArray>(CLSID_DataArray);
  // The first put goes to index 2 of an empty list, so the list grows to two entries at once.
  ASSERT_EQ(orbit->put_WaveData(2, data.get()), S_OK);
  EXPECT_EQ(orbit->get_WaveData(1, d.put()), E_INVALIDARG);  // the entry made empty by the put at 2
  ASSERT_EQ(orbit->get_WaveData(2, d.put()), S_OK);
  EXPECT_EQ(static_cast<void*>(d.get()), static_cast<void*>(data.get()));
  EXPECT_EQ(orbit->get_WaveData(2, nullptr), E_POINTER);
  EXPECT_EQ(orbit->get_SyncData(1, d.put()), E_INVALIDARG);  // the list is still empty
  auto point = make<IZeltDict_Description>(CLSID_Description);  // any object is accepted
  ASSERT_EQ(orbit->put_Point(point.get()), S_OK);
  // Bit 0 is Point and bit 2 is WaveData: 1 + 4 = 5.
  EXPECT_EQ(flagWordOf(orbit.get(), CLSID_Orbit), 0x5u);

  Bytes expected = {5, 0, 0, 0, 0x05};
  // An Orbit writes its objects as IDispatch packets, where a Wave uses the typed interface of
  // each property.
  appendObject(expected, point.get(), IID_IDispatch);
  appendU32(expected, 0);  // WaveProperties
  appendU32(expected, 2);  // WaveData: empty, the array
  appendU32(expected, 0);
  appendObject(expected, data.get(), IID_IDispatch);
  appendU32(expected, 0);  // SyncData: no entries
  appendU32(expected, 0);  // RunSpeedsData
  EXPECT_EQ(marshalPayload(orbit.get(), CLSID_Orbit), expected);
  auto copy = roundTrip<IZeltDict_Orbit2>(orbit.get());
  ASSERT_TRUE(copy);
  // Equal bytes from the copy show that the flags, the empty first entry and the nested objects
  // all came through.
  EXPECT_EQ(marshalPayload(copy.get(), CLSID_Orbit), expected);

  // Late bound: an indexed get through the combined dispatcher, a flag through the same.
  qx::ComPtr<IDispatch> disp;
  ASSERT_EQ(orbit->QueryInterface(IID_IDispatch, disp.put_void()), S_OK);
  VARIANT index{};
  index.vt = VT_I4;
  index.lVal = 2;
  VARIANT r;
  VariantInit(&r);
  // The index travels as the one argument of the property get; 2 picks the array put above.
  ASSERT_EQ(qx::dispCall(disp.get(), 0xFA3, DISPATCH_PROPERTYGET, {index}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_DISPATCH);
  // Releases the reference held by the VARIANT; if it were kept, the live object count in TearDown
  // would not reach zero.
  VariantClear(&r);
  ASSERT_EQ(dispGet(disp.get(), 9, &r), S_OK);  // WaveData_changed
  EXPECT_EQ(r.boolVal, VARIANT_TRUE);
}

// An Orbit packet whose Point holds an Orbit, and so on `depth` levels down (any object is
// accepted as the Point, so a stream can nest them without limit).
Bytes nestedOrbits(size_t depth) {
  // Five flags with only bit 0, Point, set, as on each level that holds another Orbit.
  const Bytes flags = {5, 0, 0, 0, 0x01};
  // An innermost Orbit is 5 flag bytes and five empty fields of 4 bytes, 25 in all.
  const size_t innermost = 5 + 5 * 4;
  // Each level around it adds 5 flag bytes, the marker of its Point, the 48-byte header of the
  // nested packet and four empty fields: 5 + 4 + 48 + 16 = 73.
  const size_t perLevel = 5 + 4 + kMarshalHeaderSize + 4 * 4;
  Bytes b;
  b.reserve(depth * (perLevel + kMarshalHeaderSize));
  // Writes the opening part of each level from the outside in; k is the number of levels still
  // inside. For depth 3 the sizes are 25 + 73 * 2 = 171 and 98, then 25 for the innermost. The
  // depth must be at least 1, since depth - 1 would wrap at 0.
  for (size_t k = depth - 1; k >= 1; --k) {
    append(b, packetHeader(IID_IDispatch, CLSID_Orbit, static_cast<uint32_t>(innermost + perLevel * k)));
    append(b, flags);
    appendU32(b, 1);
  }
  append(b, packetHeader(IID_IDispatch, CLSID_Orbit, static_cast<uint32_t>(innermost)));
  append(b, {5, 0, 0, 0, 0});
  b.insert(b.end(), 20, 0);
  // The four fields after Point close each outer level. They are all empty, so the tails of all
  // levels make one run of zeros.
  b.insert(b.end(), 16 * (depth - 1), 0);
  return b;
}

TEST_F(Measurements, DeeplyNestedPacketsAreRefused) {
  qx::ComPtr<IDispatch> shallow;
  // Eight levels are read without error, which shows that the generated bytes are well formed and
  // that the refusal below is due to depth.
  ASSERT_EQ(CoUnmarshalInterface(streamOf(nestedOrbits(8)).get(), IID_IDispatch, shallow.put_void()), S_OK);
  qx::ComPtr<IDispatch> deep;
  // The outermost size is 25 + 73 * 19999 = 1459952, which still fits its 32-bit word, so the
  // sizes are consistent. The test does not fix where between 8 and 20000 the limit lies.
  EXPECT_EQ(CoUnmarshalInterface(streamOf(nestedOrbits(20000)).get(), IID_IDispatch, deep.put_void()),
            RPC_E_INVALID_DATA);
  EXPECT_FALSE(deep);
}

}  // namespace
}  // namespace zdo::test
