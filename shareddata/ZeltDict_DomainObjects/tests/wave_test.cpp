// Waveform settings (timing of samples) and the band-pass filter (setup types, derived
// frequencies, the octave tables, stream form).
#include <bit>

#include "fixture.h"
#include "qx/bytes.h"

namespace zdo::test {
namespace {

using WaveSettings = Dictionary;
using FilterProps = Dictionary;

// Writes the bit pattern of the float, not a rounded number, so the comparison with the stream is
// exact to the bit: 2.0f goes in as 0x40000000.
void appendF32(Bytes& b, float f) { appendU32(b, std::bit_cast<uint32_t>(f)); }
// A nested object is a marker of 1 followed by its own marshal packet; a marker of 0 stands for a
// missing one, as the stream test of the filter shows. The packet is taken from the same live
// object the tested stream holds, so these tests check the place of a nested object and not its
// inner layout.
void appendObject(Bytes& b, IUnknown* obj, REFIID iid) {
  appendU32(b, 1);
  append(b, packetOf(obj, iid));
}

// Dt is 1 / (2.56 * upper frequency) and T is Samples * Dt. With 1000 Hz and 2048 samples that is
// 1 / 2560 = 0.000390625 s and 2048 / 2560 = 0.8 s.
TEST_F(WaveSettings, SampleTimesFollowTheUpperFrequency) {
  auto w = make<IZeltDict_WaveProp2>(CLSID_WaveProp);
  // Starts at 1 so that the 0 expected after S_FALSE must have been written by the call.
  FLOAT v = 1;
  // Without an upper frequency there is no sampling interval.
  EXPECT_EQ(w->Dt(&v), S_FALSE);
  EXPECT_EQ(v, 0.0f);
  // T reports S_OK with a length of 0 in the state where Dt reports S_FALSE, so a caller can tell
  // a missing upper frequency from Dt's result but not from T's.
  EXPECT_EQ(w->T(&v), S_OK);
  EXPECT_EQ(v, 0.0f);

  ASSERT_EQ(w->put_HighFrequency(1000.0f), S_OK);
  ASSERT_EQ(w->put_Samples(2048), S_OK);
  EXPECT_EQ(w->Dt(&v), S_OK);
  EXPECT_FLOAT_EQ(v, 0.000390625f);  // 1 / 2560 s
  EXPECT_EQ(w->T(&v), S_OK);
  EXPECT_FLOAT_EQ(v, 0.8f);
  struct Case {
    LONG n;
    HRESULT hr;
    float t;
  };
  // tn is n * Dt: 1024 / 2560 = 0.4. The last index accepted is Samples - 1 = 2047, and 2048 is
  // refused. There is no matching lower bound at 0: -1 gives the time one interval before the
  // first sample.
  for (const Case c : {Case{1024, S_OK, 0.4f}, Case{2047, S_OK, 2047 / 2560.0f}, Case{2048, E_INVALIDARG, 0},
                       Case{-1, S_OK, -0.000390625f}}) {
    // Reset for each case, so a time left from the case before cannot pass for this one.
    v = 0;
    EXPECT_EQ(w->tn(c.n, &v), c.hr) << c.n;
    if (c.hr == S_OK) {
      EXPECT_FLOAT_EQ(v, c.t) << c.n;
    }
  }
  EXPECT_EQ(w->Dt(nullptr), E_POINTER);

  // Late bound: Dt and tn are methods of the property interface.
  qx::ComPtr<IDispatch> d;
  ASSERT_EQ(w->QueryInterface(IID_IDispatch, d.put_void()), S_OK);
  VARIANT r;
  VariantInit(&r);
  // The FLOAT out parameter of the early-bound method arrives as the result of the call, which is
  // why the argument list is empty and the type is VT_R4.
  ASSERT_EQ(qx::dispCall(d.get(), dispIdOf(d.get(), u"Dt"), DISPATCH_METHOD, {}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_R4);
  EXPECT_FLOAT_EQ(r.fltVal, 0.000390625f);
  VARIANT n{};
  n.vt = VT_I4;
  n.lVal = 4096;
  // Called by DISPID with 4096, past the 2048 samples set above. The refusal comes back as the
  // HRESULT of the call itself, the same code an early-bound caller gets.
  EXPECT_EQ(qx::dispCall(d.get(), 0xFD8, DISPATCH_METHOD, {n}, &r), E_INVALIDARG);
  EXPECT_EQ(dispIdOf(d.get(), u"LowFrequency_changed"), 0x3C);
}

// Checks the whole payload byte by byte. Properties that were never put are in the stream too,
// with their default value or object, so a reader can rely on fixed positions; the flag bits only
// tell which ones were assigned.
TEST_F(WaveSettings, StreamFollowsBitOrder) {
  auto w = make<IZeltDict_WaveProp2>(CLSID_WaveProp);
  ASSERT_EQ(w->put_Samples(4096), S_OK);
  ASSERT_EQ(w->put_LowFrequency(2.0f), S_OK);
  qx::ComPtr<IZeltDict_Description> desc;
  qx::ComPtr<IEN_UNIT_TYPES> unit;
  qx::ComPtr<IZeltDict_Averaging> avg;
  // The three objects are fetched to build the expected packets. Reading them raises no flag: the
  // flag byte below shows just the two puts.
  ASSERT_EQ(w->get_Description(desc.put()), S_OK);
  ASSERT_EQ(w->get_UnitType(unit.put()), S_OK);
  ASSERT_EQ(w->get_Averaging(avg.put()), S_OK);
  // 0x48 is 0x08 + 0x40, one bit for each of the two puts above.
  Bytes expected = {7, 0, 0, 0, 0x48};  // bits 3 and 6
  appendObject(expected, desc.get(), IID_IZeltDict_Description);
  appendObject(expected, unit.get(), IID_IEN_UNIT_TYPES);
  appendU32(expected, 0);  // UserData: empty
  appendU32(expected, 4096);
  appendF32(expected, 0);
  appendObject(expected, avg.get(), IID_IZeltDict_Averaging);
  appendF32(expected, 2.0f);
  EXPECT_EQ(marshalPayload(w.get(), CLSID_WaveProp), expected);
  // Callers ask for the flags of the first waveform interface by its own IID.
  qx::ComPtr<IZeltDict_WaveProp_ModFlags> f;
  ASSERT_EQ(w->QueryInterface(IID_IZeltDict_WaveProp_ModFlags, f.put_void()), S_OK);
  VARIANT_BOOL v = 0;
  EXPECT_EQ(f->get_Samples_changed(&v), S_OK);
  EXPECT_EQ(v, VARIANT_TRUE);
}

// Makes a setup type wrapper holding the given number. The wrapper takes numbers outside 1-4 as
// well (5 and 9 are used below), so the refusals the tests see come from the filter. The checks
// are EXPECT because ASSERT cannot be used in a function that returns a value.
qx::ComPtr<IEN_BANDSETUP_TYPE> setupOf(Dictionary* fx, ULONG type) {
  qx::ComPtr<IEN_BANDSETUP_TYPE> s;
  EXPECT_EQ(CoCreateInstance(CLSID_EN_BANDSETUP_TYPE, nullptr, CLSCTX_INPROC_SERVER, IID_IEN_BANDSETUP_TYPE,
                             s.put_void()),
            S_OK);
  (void)fx;
  EXPECT_EQ(s->OLE_SetValue(type), S_OK);
  return s;
}

struct Frequencies {
  HRESULT hr[4];
  float f[4];  // centre, band, lower, upper
};
// Collects the result codes together with the values instead of checking them, so one helper
// serves both the tests where all four getters fail and those where they succeed. Index i means
// the same frequency in hr and f.
Frequencies frequenciesOf(IZeltDict_Filter* f) {
  Frequencies r{};
  r.hr[0] = f->get_CentralFreq(&r.f[0]);
  r.hr[1] = f->get_PassBand(&r.f[1]);
  r.hr[2] = f->get_LowerCutoffFreq(&r.f[2]);
  r.hr[3] = f->get_UpperCutoffFreq(&r.f[3]);
  return r;
}

// Until a setup type is assigned the filter cannot tell which frequencies are stored and which
// derived, so the four getters and a put answer E_INVALIDARG. Reading the setup type itself
// succeeds and gives a null object.
TEST_F(FilterProps, NewFilterHasNoSetupType) {
  auto f = make<IZeltDict_Filter>(CLSID_Filter);
  const Frequencies r = frequenciesOf(f.get());
  for (HRESULT hr : r.hr) EXPECT_EQ(hr, E_INVALIDARG);
  EXPECT_EQ(f->put_CentralFreq(100), E_INVALIDARG);
  qx::ComPtr<IEN_BANDSETUP_TYPE> s;
  EXPECT_EQ(f->get_PassBandSetupType(s.put()), S_OK);
  EXPECT_FALSE(s);
  // A null out pointer is accepted by this getter, whereas Dt of the waveform settings answers
  // E_POINTER.
  EXPECT_EQ(f->get_PassBandSetupType(nullptr), S_OK);
  // The refused put of the centre above has left no flag behind.
  EXPECT_EQ(flagWordOf(f.get(), CLSID_Filter), 0u);
}

TEST_F(FilterProps, EachSetupTypeDerivesTheFrequenciesItDoesNotStore) {
  struct Case {
    ULONG type;
    float stored[2];  // centre and band (1-3), or lower and upper (4)
    float expected[4];
  };
  // Type 1 takes half the band to each side: 100 - 20 / 2 = 90 and 100 + 20 / 2 = 110. Types 2 and
  // 3 scale the centre and leave the band out of it: 1000 gives 707 and 1414, or 890 and 1120.
  // Type 4 goes the other way: (90 + 110) / 2 = 100 and 110 - 90 = 20.
  const Case cases[] = {
      {1, {100, 20}, {100, 20, 90, 110}},
      {2, {1000, 0}, {1000, 0, 707, 1414}},
      {3, {1000, 0}, {1000, 0, 890, 1120}},
      {4, {90, 110}, {100, 20, 90, 110}},
  };
  for (const Case& c : cases) {
    auto f = make<IZeltDict_Filter>(CLSID_Filter);
    ASSERT_EQ(f->put_PassBandSetupType(setupOf(this, c.type).get()), S_OK);
    if (c.type == 4) {
      ASSERT_EQ(f->put_LowerCutoffFreq(c.stored[0]), S_OK);
      ASSERT_EQ(f->put_UpperCutoffFreq(c.stored[1]), S_OK);
      // A derived frequency cannot be put: the answer is E_NOTIMPL, unlike the E_INVALIDARG of a
      // filter with no setup type. Had the 5 been stored in spite of that, the values read below
      // would show it.
      EXPECT_EQ(f->put_CentralFreq(5), E_NOTIMPL);
      EXPECT_EQ(f->put_PassBand(5), E_NOTIMPL);
    } else {
      ASSERT_EQ(f->put_CentralFreq(c.stored[0]), S_OK);
      ASSERT_EQ(f->put_PassBand(c.stored[1]), S_OK);
      EXPECT_EQ(f->put_LowerCutoffFreq(5), E_NOTIMPL);
      EXPECT_EQ(f->put_UpperCutoffFreq(5), E_NOTIMPL);
    }
    const Frequencies r = frequenciesOf(f.get());
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(r.hr[i], S_OK) << c.type << " " << i;
      EXPECT_FLOAT_EQ(r.f[i], c.expected[i]) << c.type << " " << i;
    }
    // Flag 2 and the two stored frequencies' flags, nothing for the refused puts.
    EXPECT_EQ(flagWordOf(f.get(), CLSID_Filter), c.type == 4 ? 0x1Cu : 0x64u) << c.type;
  }
}

// The flag of the setup type, and not the held wrapper, decides whether the type counts as
// assigned. Clearing the flag makes the frequencies unreadable and allows a new type; setting it
// again brings back the wrapper and the stored numbers.
TEST_F(FilterProps, SetupTypeIsAssignedOnceUntilItsFlagIsCleared) {
  auto f = make<IZeltDict_Filter>(CLSID_Filter);
  EXPECT_EQ(f->put_PassBandSetupType(setupOf(this, 5).get()), E_INVALIDARG);
  EXPECT_EQ(f->put_PassBandSetupType(nullptr), E_INVALIDARG);
  // Starts at 7, neither of the two VARIANT_BOOL values, so VARIANT_FALSE must have been written.
  // It also shows that the two refused puts raised no flag.
  VARIANT_BOOL v = 7;
  EXPECT_EQ(f->get_PassBandSetupType_changed(&v), S_OK);
  EXPECT_EQ(v, VARIANT_FALSE);

  auto octave = setupOf(this, 2);
  ASSERT_EQ(f->put_PassBandSetupType(octave.get()), S_OK);
  ASSERT_EQ(f->put_CentralFreq(1000), S_OK);
  // Type 1 is valid in itself; it is refused because a type is already assigned.
  EXPECT_EQ(f->put_PassBandSetupType(setupOf(this, 1).get()), E_INVALIDARG);

  qx::ComPtr<IZeltDict_Filter_ModFlags> flags;
  ASSERT_EQ(f->QueryInterface(IID_IZeltDict_Filter_ModFlags, flags.put_void()), S_OK);
  ASSERT_EQ(flags->put_Changed(VARIANT_FALSE), S_OK);
  FLOAT c = 0;
  EXPECT_EQ(f->get_CentralFreq(&c), E_INVALIDARG);  // unassigned again
  // Setting all flags makes the held wrapper count once more.
  ASSERT_EQ(flags->put_Changed(VARIANT_TRUE), S_OK);
  EXPECT_EQ(f->get_LowerCutoffFreq(&c), S_OK);
  // 0.707 * 1000: both the type 2 wrapper and the centre of 1000 outlived the clearing of all
  // flags.
  EXPECT_FLOAT_EQ(c, 707);
  // Clearing this one flag is enough to make room for another type; the other flags stay set.
  ASSERT_EQ(f->put_PassBandSetupType_changed(VARIANT_FALSE), S_OK);
  auto explicitCuts = setupOf(this, 4);
  ASSERT_EQ(f->put_PassBandSetupType(explicitCuts.get()), S_OK);
  // The stored centre stays for a later return to types 1-3; type 4 derives it from L and U.
  ASSERT_EQ(f->put_LowerCutoffFreq(10), S_OK);
  ASSERT_EQ(f->put_UpperCutoffFreq(30), S_OK);
  EXPECT_EQ(f->get_CentralFreq(&c), S_OK);
  // (10 + 30) / 2 = 20, and not the 1000 stored earlier.
  EXPECT_FLOAT_EQ(c, 20);
  // The shared wrapper can be changed behind the filter's back: a value outside 1-4 is refused.
  ASSERT_EQ(explicitCuts->OLE_SetValue(9), S_OK);
  EXPECT_EQ(f->get_CentralFreq(&c), E_INVALIDARG);
  // The wrapper's value is checked again on each of these calls, before the question of stored or
  // derived: the upper cutoff, accepted a moment ago, is now refused as invalid.
  EXPECT_EQ(f->put_UpperCutoffFreq(1), E_INVALIDARG);
}

// The tables do not depend on the setup type: this filter has none and still hands them out. There
// are three third-octave centres to each octave centre, hence 11 and 33 entries.
TEST_F(FilterProps, OctaveTablesHoldTheNominalCentres) {
  auto f = make<IZeltDict_Filter>(CLSID_Filter);
  qx::ComPtr<IOLEFloatArray> octave, third;
  ASSERT_EQ(f->get_OctaveCentralFreqArray1(octave.put()), S_OK);
  ASSERT_EQ(f->get_OctaveCentralFreqArray1_3(third.put()), S_OK);
  LONG n = 0;
  EXPECT_EQ(octave->OLE_GetCount(&n), S_OK);
  EXPECT_EQ(n, 11);
  EXPECT_EQ(third->OLE_GetCount(&n), S_OK);
  EXPECT_EQ(n, 33);
  const float firstOctaves[] = {16, 31.5};
  const float firstThirds[] = {12.5, 16, 20, 25, 31.5};
  FLOAT x = 0;
  for (LONG i = 0; i < 2; ++i) {
    EXPECT_EQ(octave->OLE_GetAt(i, &x), S_OK);
    // Exact comparison is fine here, as 12.5, 31.5 and the whole numbers have exact float
    // representations.
    EXPECT_EQ(x, firstOctaves[i]);
  }
  for (LONG i = 0; i < 5; ++i) {
    EXPECT_EQ(third->OLE_GetAt(i, &x), S_OK);
    EXPECT_EQ(x, firstThirds[i]);
  }
  // Indexes start at 0, so the last entries are 10 and 32.
  EXPECT_EQ(octave->OLE_GetAt(10, &x), S_OK);
  EXPECT_EQ(x, 16000);
  EXPECT_EQ(third->OLE_GetAt(32, &x), S_OK);
  EXPECT_EQ(x, 20000);
  // Late bound: the table is reachable; it has no put.
  qx::ComPtr<IDispatch> d;
  ASSERT_EQ(f->QueryInterface(IID_IDispatch, d.put_void()), S_OK);
  VARIANT r;
  ASSERT_EQ(dispGet(d.get(), 0xFBB, &r), S_OK);
  EXPECT_EQ(r.vt, VT_DISPATCH);
  // The result holds a reference to the table object, which has to be released here.
  VariantClear(&r);
}

TEST_F(FilterProps, StreamCarriesSetupFrequenciesAndTables) {
  auto f = make<IZeltDict_Filter>(CLSID_Filter);
  auto setup = setupOf(this, 1);
  ASSERT_EQ(f->put_PassBandSetupType(setup.get()), S_OK);
  ASSERT_EQ(f->put_CentralFreq(100), S_OK);
  ASSERT_EQ(f->put_PassBand(20), S_OK);
  qx::ComPtr<IZeltDict_Description> desc;
  qx::ComPtr<IOLEFloatArray> octave, third;
  ASSERT_EQ(f->get_Description(desc.put()), S_OK);
  ASSERT_EQ(f->get_OctaveCentralFreqArray1(octave.put()), S_OK);
  ASSERT_EQ(f->get_OctaveCentralFreqArray1_3(third.put()), S_OK);

  // 0x64 is 0x04 + 0x20 + 0x40: the setup type, the centre and the band.
  Bytes expected = {7, 0, 0, 0, 0x64};  // bits 2, 5 and 6
  appendObject(expected, desc.get(), IID_IZeltDict_Description);
  appendU32(expected, 0);  // UserData: empty
  appendObject(expected, setup.get(), IID_IEN_BANDSETUP_TYPE);
  // The stream holds what is stored, not what the getters derive: the cutoffs go out as 0 although
  // reading them would give 90 and 110. The receiving filter derives them again from the centre,
  // the band and the setup type.
  appendF32(expected, 0);    // L
  appendF32(expected, 0);    // U
  appendF32(expected, 100);  // C
  appendF32(expected, 20);   // B
  appendObject(expected, octave.get(), IID_IOLEFloatArray);
  appendObject(expected, third.get(), IID_IOLEFloatArray);
  EXPECT_EQ(marshalPayload(f.get(), CLSID_Filter), expected);

  auto copy = roundTrip<IZeltDict_Filter>(f.get());
  ASSERT_TRUE(copy);
  const Frequencies r = frequenciesOf(copy.get());
  EXPECT_EQ(r.hr[2], S_OK);
  // 100 - 20 / 2, worked out by the copy from the numbers it received.
  EXPECT_FLOAT_EQ(r.f[2], 90);
  qx::ComPtr<IOLEFloatArray> copiedOctave;
  ASSERT_EQ(copy->get_OctaveCentralFreqArray1(copiedOctave.put()), S_OK);
  // The copy has a table object of its own, yet its stream is the same byte for byte.
  EXPECT_NE(copiedOctave.get(), octave.get());
  EXPECT_EQ(marshalPayload(copy.get(), CLSID_Filter), expected);

  // A stream whose tables are missing (marker 0) is refused.
  Bytes noTables(expected.begin(), expected.end() - static_cast<ptrdiff_t>(packetOf(octave.get(), IID_IOLEFloatArray).size() +
                                                                           packetOf(third.get(), IID_IOLEFloatArray).size() + 8));
  // The cut above removed both table packets and their two 4-byte markers, the 8 in the sum. Two
  // markers of 0 take their place, so the payload is complete in form and lacks only the tables.
  appendU32(noTables, 0);
  appendU32(noTables, 0);
  // The header states the payload size, so it is built anew for the shortened payload; the refusal
  // is then due to the missing tables and not to a wrong length.
  Bytes p = packetHeader(IID_IZeltDict_Filter, CLSID_Filter, static_cast<uint32_t>(noTables.size()));
  append(p, noTables);
  qx::ComPtr<IZeltDict_Filter> none;
  EXPECT_EQ(CoUnmarshalInterface(streamOf(p).get(), IID_IZeltDict_Filter, none.put_void()), RPC_E_INVALID_DATA);
  EXPECT_FALSE(none);
}

// Some flags can be reached only through the interface's own methods: UserData_changed has no
// late-bound name, while CentralFreq_changed has one.
TEST_F(FilterProps, FlagsOnlyEarlyBoundAreNotLateBound) {
  auto f = make<IZeltDict_Filter>(CLSID_Filter);
  qx::ComPtr<IDispatch> d;
  ASSERT_EQ(f->QueryInterface(IID_IDispatch, d.put_void()), S_OK);
  HRESULT hr = S_OK;
  dispIdOf(d.get(), u"UserData_changed", &hr);
  EXPECT_EQ(hr, DISP_E_UNKNOWNNAME);
  EXPECT_EQ(dispIdOf(d.get(), u"CentralFreq_changed"), 0x1B);
  // A late-bound put of a frequency follows the same rules as the early-bound one.
  ASSERT_EQ(f->put_PassBandSetupType(setupOf(this, 4).get()), S_OK);
  VARIANT v{};
  v.vt = VT_R4;
  v.fltVal = 50;
  // Type 4 derives the centre and the band, so this put is refused as in the early-bound case. The
  // DISPID on the next line reaches the upper cutoff, which type 4 stores, as the read below
  // confirms.
  EXPECT_EQ(dispPut(d.get(), 0xFB6, v), E_NOTIMPL);
  EXPECT_EQ(dispPut(d.get(), 0xFB9, v), S_OK);
  FLOAT u = 0;
  EXPECT_EQ(f->get_UpperCutoffFreq(&u), S_OK);
  EXPECT_EQ(u, 50);
}

}  // namespace
}  // namespace zdo::test
