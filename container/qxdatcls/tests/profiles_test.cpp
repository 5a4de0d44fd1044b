// The viewer configuration profiles: records, defaults and streams of the fixed-size profiles,
// the band filter set and the trend groups profile byte for byte, deep copies, refusals of bad
// streams, and storage as user properties (stream names, a stored value longer than the new one).
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mbv/marshaled.h"
#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/storage.h"
#include "qx/teststreams.h"
#include "qxdatcls/profiles.h"
#include "qxfw/intervprofile.h"
#include "table/classtable.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qx::test::bytesOf;
using qx::test::streamOf;

// Serves the library's profile classes (entries 44-63) from the core, in-process.
class Profiles : public ::testing::Test {
 protected:
  // The classes are registered as running class objects for this process, so CoCreateInstance and
  // unmarshalling find them without any installed component. Each test registers them anew and
  // TearDown withdraws them.
  void SetUp() override {
    serveEntry(0);  // the unmarshal class
    for (size_t i = 44; i <= 63; ++i) serveEntry(i);
    qxdatcls::listValueObjectClasses();
  }
  void serveEntry(size_t i) {
    {
      // The table entry is passed to GetClassObject as a table of one, so the factory can come
      // from no other entry than i. An entry without a create function stops here, with its index
      // in the message.
      const tagFactoryData& d = qxdatcls::classTable()[i];
      ASSERT_NE(d.pfnCreate, nullptr) << i;
      qx::ComPtr<IUnknown> factory;
      ASSERT_EQ(qx::fw::GetClassObject(&d, 1, *d.pClsid, IID_IUnknown, factory.put_void()), S_OK);
      DWORD cookie = 0;
      ASSERT_EQ(CoRegisterClassObject(*d.pClsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
                S_OK);
      // The cookie is the only handle for withdrawing the registration; without it the factory
      // would stay registered after the test.
      cookies_.push_back(cookie);
    }
  }
  void TearDown() override {
    // The registrations go first, because COM holds a reference to each registered factory until
    // it is revoked. The smart pointers local to a test are gone by the time TearDown runs, so an
    // object still counted after this was left behind by a reference nobody released.
    for (DWORD c : cookies_) CoRevokeClassObject(c);
    EXPECT_EQ(qx::fw::ModuleObjectCount(), 0) << "objects leaked";
  }

  template <class I = IMarshaledObject>
  static qx::ComPtr<I> make(const CLSID& clsid) {
    // A failed creation is recorded but not fatal, and the result is then null. Tests that go on
    // to use the object without a check of their own would dereference that null pointer.
    qx::ComPtr<I> obj;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), obj.put_void()), S_OK);
    return obj;
  }
  static Bytes streamed(IUnknown* obj) {
    qx::ComPtr<IMarshaledObject> mo;
    EXPECT_EQ(obj->QueryInterface(IID_IMarshaledObject, mo.put_void()), S_OK);
    auto stm = streamOf({});
    EXPECT_EQ(mo->WriteStream(stm.get()), S_OK);
    Bytes b = bytesOf(stm.get());
    // The size check sits in the shared helper, so each stream a test takes through it also proves
    // that GetStreamMaxSize is exact for that content, including records changed through a raw
    // pointer.
    EXPECT_EQ(mo->GetStreamMaxSize(), b.size()) << "the size reported is what is written";
    return b;
  }
  template <class I>
  static qx::ComPtr<I> readInto(const CLSID& clsid, const Bytes& bytes, HRESULT expect = S_OK) {
    // The object is created through its streaming interface, filled, and only then asked for the
    // interface the test wants. A failing read does not end the function, so the caller gets the
    // object in whatever state the read left it.
    auto obj = make(clsid);
    auto stm = streamOf(bytes);
    EXPECT_EQ(obj->ReadStream(stm.get()), expect);
    qx::ComPtr<I> itf;
    EXPECT_EQ(obj->QueryInterface(QX_UUIDOF(I), itf.put_void()), S_OK);
    return itf;
  }

  std::vector<DWORD> cookies_;
};

// Most expected streams here are plain runs of 32-bit numbers, so they can be written as lists of
// words: words({1, 1, 0}) gives 12 bytes.
Bytes words(std::initializer_list<uint32_t> ws) {
  Bytes b;
  qx::ByteWriter w(b);
  for (uint32_t x : ws) w.u32(x);
  return b;
}

// ---------------- fixed-size profiles ----------------

// The record of a profile through its own interface (null when it does not answer it).
template <class I>
uint8_t* recordOf(IUnknown* obj) {
  qx::ComPtr<I> itf;
  if (FAILED(obj->QueryInterface(QX_UUIDOF(I), itf.put_void()))) return nullptr;
  // The pointer outlives the local interface pointer because the record belongs to the object,
  // which the caller's own reference keeps alive. It must not be used after that reference is
  // gone.
  return static_cast<uint8_t*>(itf->GetPtr());
}

// The record function is stored as a plain pointer to a recordOf instance, because the interface
// type differs from row to row and the shared test needs one way to reach the bytes.
struct FixedCase {
  const CLSID* clsid;
  const IID* iid;
  uint8_t* (*record)(IUnknown*);
  ULONG size;
  Bytes fresh;  // the record of a new profile
};

const Bytes kZero(132, 0);
// The bytes come from a block of 132, the largest record in the table, so n must not exceed 132. A
// larger profile would need a longer block.
Bytes zeros(size_t n) { return Bytes(kZero.begin(), kZero.begin() + static_cast<ptrdiff_t>(n)); }

std::vector<FixedCase> fixedCases() {
  // The two factors are stored as floats, so their bit patterns are taken here to stand among the
  // integer words of the expected record.
  const uint32_t f085 = std::bit_cast<uint32_t>(0.85f);
  const uint32_t f095 = std::bit_cast<uint32_t>(0.95f);
  return {
      {&CLSID_ColorConfigProfile, &IID_IColorConfigProfile, &recordOf<IColorConfigProfile>, 132, zeros(132)},
      {&CLSID_SpectrumConfigProfile, &IID_ISpectrumConfigProfile, &recordOf<ISpectrumConfigProfile>, 44, zeros(44)},
      {&CLSID_WaveConfigProfile, &IID_IWaveConfigProfile, &recordOf<IWaveConfigProfile>, 4, zeros(4)},
      {&CLSID_ParamConfigProfile, &IID_IParamConfigProfile, &recordOf<IParamConfigProfile>, 12, zeros(12)},
      {&CLSID_GeneralViewSetupProfile, &IID_IGeneralViewSetupProfile, &recordOf<IGeneralViewSetupProfile>, 8, zeros(8)},
      {&CLSID_SpectrumViewSetupProfile, &IID_ISpectrumViewSetupProfile, &recordOf<ISpectrumViewSetupProfile>, 48, zeros(48)},
      {&CLSID_WaveViewSetupProfile, &IID_IWaveViewSetupProfile, &recordOf<IWaveViewSetupProfile>, 40, zeros(40)},
      {&CLSID_SpectrumCursorSetupProfile, &IID_ISpectrumCursorSetupProfile, &recordOf<ISpectrumCursorSetupProfile>, 36, zeros(36)},
      {&CLSID_WaveCursorSetupProfile, &IID_IWaveCursorSetupProfile, &recordOf<IWaveCursorSetupProfile>, 24, zeros(24)},
      {&CLSID_ParamCursorSetupProfile, &IID_IParamCursorSetupProfile, &recordOf<IParamCursorSetupProfile>, 24, zeros(24)},
      {&CLSID_LabelsSetupProfile, &IID_ILabelsSetupProfile, &recordOf<ILabelsSetupProfile>, 12, zeros(12)},
      {&CLSID_SizeConfigProfile, &IID_ISizeConfigProfile, &recordOf<ISizeConfigProfile>, 32, zeros(32)},
      // size 0: readers take a new, unwritten interval record as absent
      {&CLSID_IntervConfigProfile, &IID_IIntervConfigProfile, &recordOf<IIntervConfigProfile>, 32, zeros(32)},
      {&CLSID_TrendCalcSetupProfile, &IID_ITrendCalcSetupProfile, &recordOf<ITrendCalcSetupProfile>, 40,
       words({16, 1, 6, 157766400, 3, f085, 6, 157766400, 3, f095})},
      {&CLSID_ParamTrendShowConfigProfile, &IID_ITrendShowConfigProfile, &recordOf<ITrendShowConfigProfile>, 12, words({1, 1, 1})},
      {&CLSID_BandsTrendShowConfigProfile, &IID_ITrendShowConfigProfile, &recordOf<ITrendShowConfigProfile>, 12, words({1, 1, 0})},
      {&CLSID_GroupTrendShowConfigProfile, &IID_ITrendShowConfigProfile, &recordOf<ITrendShowConfigProfile>, 12, words({1, 1, 0})},
  };
}

// Every fixed profile: its record, defaults and stream; a changed record streamed, read back,
// cloned and assigned byte for byte; no attached parts.
TEST_F(Profiles, FixedProfilesStreamCopyAndAssignTheirRecords) {
  for (const FixedCase& c : fixedCases()) {
    SCOPED_TRACE(qx::guidToStringUtf8(*c.clsid));
    auto obj = make(*c.clsid);
    ASSERT_TRUE(obj);
    EXPECT_EQ(*obj->GetClassId(), *c.clsid);
    EXPECT_EQ(obj->GetStreamMaxSize(), c.size);
    EXPECT_EQ(streamed(obj.get()), c.fresh);
    // These profiles are bare records, so a query for any of the attached-part interfaces has to
    // fail.
    for (const IID* part : {&IID_IDataAttr, &IID_IInspData, &IID_IArchId}) {
      qx::ComPtr<IUnknown> none;
      EXPECT_EQ(obj->QueryInterface(*part, none.put_void()), E_NOINTERFACE);
    }

    uint8_t* rec = c.record(obj.get());
    ASSERT_NE(rec, nullptr);
    // The record can hold 64-bit fields, as the interval profile does, and callers read it through
    // a struct pointer, so its address must be a multiple of 8.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(rec) % 8, 0u);
    EXPECT_EQ(Bytes(rec, rec + c.size), c.fresh);
    Bytes pattern(c.size);
    // The pattern starts 1, 8, 15. As 7 is odd, i * 7 + 1 does not repeat within 256 bytes, so in
    // records of up to 132 bytes no two are alike and a shifted, swapped or missing part shows up
    // in the comparison.
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 1);
    // Writing through the pointer changes the object itself, with no setter in between; the
    // streamed bytes right after prove that the pointer is to the live record and not to a copy.
    std::memcpy(rec, pattern.data(), c.size);
    EXPECT_EQ(streamed(obj.get()), pattern);

    // Read back by a new object; a stale tail after the record is not this profile's.
    Bytes withTail = pattern;
    // Four extra bytes follow the record. The reader must take exactly its own size and succeed,
    // since a stored stream may be longer than the record, as the user property test below shows.
    withTail.insert(withTail.end(), {0xEE, 0xEE, 0xEE, 0xEE});
    auto back = make(*c.clsid);
    auto stm = streamOf(withTail);
    ASSERT_EQ(back->ReadStream(stm.get()), S_OK);
    EXPECT_EQ(streamed(back.get()), pattern);

    // The clone carries the changed record, not the defaults, and is independent.
    qx::ComPtr<IUnknown> clone;
    ASSERT_EQ(obj->Clone(*c.iid, clone.put_void()), S_OK);
    uint8_t* crec = c.record(clone.get());
    ASSERT_NE(crec, nullptr);
    EXPECT_NE(crec, rec);
    EXPECT_EQ(Bytes(crec, crec + c.size), pattern);
    // Flipping a byte in the clone and looking at the original shows that the two do not share
    // memory: byte 0 goes from 1 to 0xFE in one and stays 1 in the other.
    crec[0] ^= 0xFF;
    EXPECT_EQ(rec[0], pattern[0]);

    // Assign from a fresh object of the class restores the defaults.
    auto fresh = make(*c.clsid);
    ASSERT_EQ(obj->Assign(fresh.get()), S_OK);
    // The pointer fetched before Assign is read again here, so Assign has to copy into the
    // existing record and not replace its memory. Callers that keep the pointer from GetPtr depend
    // on that.
    EXPECT_EQ(Bytes(rec, rec + c.size), c.fresh);
  }
}

TEST_F(Profiles, FixedProfileRefusalsLeaveTheRecordAsItWas) {
  auto calc = make(CLSID_TrendCalcSetupProfile);
  const Bytes defaults = streamed(calc.get());

  // A short stream: the error, and the defaults stand (not the first bytes of the stream).
  auto shortStream = streamOf(Bytes(39, 0xAB));
  EXPECT_EQ(calc->ReadStream(shortStream.get()), STG_E_READFAULT);
  EXPECT_EQ(streamed(calc.get()), defaults);

  // Assign from an object of another kind, or from nothing.
  auto color = make(CLSID_ColorConfigProfile);
  EXPECT_EQ(calc->Assign(color.get()), E_NOINTERFACE);
  EXPECT_EQ(calc->Assign(nullptr), E_INVALIDARG);
  EXPECT_EQ(streamed(calc.get()), defaults);

  // Clone for an interface the class does not answer: the error and no object.
  qx::ComPtr<IUnknown> none;
  EXPECT_EQ(calc->Clone(IID_IColorConfigProfile, none.put_void()), E_NOINTERFACE);
  EXPECT_FALSE(none);
}

TEST_F(Profiles, TrendShowProfilesAssignOneAnother) {
  auto param = make<ITrendShowConfigProfile>(CLSID_ParamTrendShowConfigProfile);
  auto bands = make<ITrendShowConfigProfile>(CLSID_BandsTrendShowConfigProfile);
  std::memcpy(param->GetPtr(), words({7, 8, 9}).data(), 12);
  qx::ComPtr<IMarshaledObject> mo;
  ASSERT_EQ(bands->QueryInterface(IID_IMarshaledObject, mo.put_void()), S_OK);
  // The three show profiles differ in class id and defaults but answer the same interface, and
  // Assign goes by the interface. That is why this pair is accepted while a colour profile is
  // refused by a calculation profile.
  ASSERT_EQ(mo->Assign(param.get()), S_OK);
  EXPECT_EQ(streamed(bands.get()), words({7, 8, 9}));
  // The class stays what it was created as.
  EXPECT_EQ(*mo->GetClassId(), CLSID_BandsTrendShowConfigProfile);
}

// The interval record in place: the view interval helpers' record layout is the profile's
// stream, and a marshalled copy arrives with it.
TEST_F(Profiles, IntervalRecordIsItsStoredFormAndTravelsByValue) {
  auto interv = make<IIntervConfigProfile>(CLSID_IntervConfigProfile);
  tagIntervProfile rec{};
  // The defaults supply the two time limits, which the expected bytes below repeat; mode, unit and
  // count are then overwritten so that the record differs from the defaults.
  SetDefaultIntervProfile(&rec);
  rec.mode = kIntervModeLast;
  rec.unit = kIntervUnitDay;
  rec.count = 7;
  uint8_t encoded[kIntervProfileSize];
  qx::fw::encodeIntervProfile(rec, encoded);
  std::memcpy(interv->GetPtr(), encoded, sizeof encoded);
  // size 32, mode 4, from 1900-01-01, to 2100-12-31 23:59:59, unit 64, count 7
  Bytes want = words({32, 4});
  qx::ByteWriter w(want);
  w.u64(kIntervDefaultFrom);
  w.u64(kIntervDefaultTo);
  w.u32(64);
  w.u32(7);
  EXPECT_EQ(streamed(interv.get()), want);

  auto stm = streamOf({});
  ASSERT_EQ(CoMarshalInterface(stm.get(), IID_IIntervConfigProfile, interv.get(), MSHCTX_DIFFERENTMACHINE, nullptr,
                               MSHLFLAGS_NORMAL),
            S_OK);
  // The stream stands after the marshalled data at this point, and unmarshalling starts at the
  // current position.
  stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  qx::ComPtr<IIntervConfigProfile> copy;
  ASSERT_EQ(CoUnmarshalInterface(stm.get(), IID_IIntervConfigProfile, copy.put_void()), S_OK);
  ASSERT_NE(copy.get(), interv.get());
  const tagIntervProfile got = qx::fw::decodeIntervProfile(static_cast<const uint8_t*>(copy->GetPtr()));
  EXPECT_EQ(got.mode, 4u);
  EXPECT_EQ(got.count, 7);
  // The same bytes are read once through the decoder and once directly as a struct. Both must
  // agree, since the stored form and the layout in memory are meant to be the same.
  EXPECT_EQ(static_cast<const tagIntervProfile*>(copy->GetPtr())->unit, 64u);
}

// ---------------- band filter set ----------------

void setBands(IBandFilterSet* set, DWORD value, std::initializer_list<BANDFILTER_tag> bands) {
  BANDFILTERSET_tag* p = set->GetPtr();
  // The old array is released before its pointer is overwritten, and the new one comes from the
  // same COM task allocator, because the set takes over the array stored in its record. A new set
  // holds null here, which CoTaskMemFree accepts.
  CoTaskMemFree(p->bands);
  p->value = value;
  // The count and the array have to change together; a count without a matching array makes the
  // set refuse to be written or assigned, as a later test shows.
  p->count = static_cast<DWORD>(bands.size());
  p->bands = static_cast<BANDFILTER_tag*>(CoTaskMemAlloc(sizeof(BANDFILTER_tag) * bands.size()));
  std::copy(bands.begin(), bands.end(), p->bands);
}

TEST_F(Profiles, BandFilterSetStreamsTwoHeadsThenItsBands) {
  auto set = make<IBandFilterSet>(CLSID_BandFilterSet);
  EXPECT_EQ(set->GetPtr()->count, 0u);
  EXPECT_EQ(set->GetPtr()->bands, nullptr);
  EXPECT_EQ(streamed(set.get()), words({0, 0, 0, 0, 0, 0}));

  setBands(set.get(), 0x5A, {{{1, 2, 3, 4}}, {{5, 6, 7, 8}}, {{9, 10, 11, 12}}});
  // A head is three words: value, count and a 0 where the record in memory has its array pointer.
  // It goes out twice, followed by four words for each band, so three bands make 24 + 3 * 16 = 72
  // bytes.
  const Bytes want = words({0x5A, 3, 0, 0x5A, 3, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  ASSERT_EQ(want.size(), 72u);
  EXPECT_EQ(streamed(set.get()), want);

  auto back = readInto<IBandFilterSet>(CLSID_BandFilterSet, want);
  EXPECT_EQ(back->GetPtr()->value, 0x5Au);
  ASSERT_EQ(back->GetPtr()->count, 3u);
  EXPECT_EQ(back->GetPtr()->bands[2].words[3], 12u);
  EXPECT_EQ(streamed(back.get()), want);

  // The second head counts; the placeholder is never an address; a count of 0 leaves no array.
  auto empty = readInto<IBandFilterSet>(CLSID_BandFilterSet, words({9, 4, 0xDEADBEEF, 0x77, 0, 0xDEADBEEF}));
  EXPECT_EQ(empty->GetPtr()->value, 0x77u);
  EXPECT_EQ(empty->GetPtr()->count, 0u);
  EXPECT_EQ(empty->GetPtr()->bands, nullptr);
}

TEST_F(Profiles, OrbitBandFilterSetIsABandFilterSet) {
  auto orbit = make(CLSID_OrbitBandFilterSet);
  // Although created under its own id, the object reports the id of the plain band filter set. The
  // marshalled copy further down therefore arrives as a plain set, and a stream from either class
  // can be read by the other.
  EXPECT_EQ(*orbit->GetClassId(), CLSID_BandFilterSet);
  qx::ComPtr<IBandFilterSet> set;
  ASSERT_EQ(orbit->QueryInterface(IID_IBandFilterSet, set.put_void()), S_OK);
  setBands(set.get(), 1, {{{4, 3, 2, 1}}});

  auto stm = streamOf({});
  ASSERT_EQ(CoMarshalInterface(stm.get(), IID_IBandFilterSet, set.get(), MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL),
            S_OK);
  stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  qx::ComPtr<IMarshaledObject> copy;
  ASSERT_EQ(CoUnmarshalInterface(stm.get(), IID_IMarshaledObject, copy.put_void()), S_OK);
  EXPECT_EQ(*copy->GetClassId(), CLSID_BandFilterSet);
  EXPECT_EQ(streamed(copy.get()), words({1, 1, 0, 1, 1, 0, 4, 3, 2, 1}));
}

TEST_F(Profiles, BandFilterSetCopiesAreDeep) {
  auto set = make<IBandFilterSet>(CLSID_BandFilterSet);
  setBands(set.get(), 3, {{{1, 1, 1, 1}}, {{2, 2, 2, 2}}});
  qx::ComPtr<IMarshaledObject> mo;
  ASSERT_EQ(set->QueryInterface(IID_IMarshaledObject, mo.put_void()), S_OK);

  qx::ComPtr<IBandFilterSet> clone;
  ASSERT_EQ(mo->Clone(IID_IBandFilterSet, clone.put_void()), S_OK);
  auto assigned = make(CLSID_BandFilterSet);
  // The target first gets a band of its own, so that Assign has to replace an existing array of
  // another length. The smart pointer returned by the lambda lives until the end of the whole
  // statement, which keeps the interface valid during the call.
  setBands([&] {
    qx::ComPtr<IBandFilterSet> s;
    assigned->QueryInterface(IID_IBandFilterSet, s.put_void());
    return s;
  }().get(), 9, {{{9, 9, 9, 9}}});
  ASSERT_EQ(assigned->Assign(set.get()), S_OK);

  // The source is changed after both copies were made. The expected bytes still have 2 in that
  // place, so neither copy may point into the source's array.
  set->GetPtr()->bands[1].words[0] = 77;
  for (IUnknown* copy : {static_cast<IUnknown*>(clone.get()), static_cast<IUnknown*>(assigned.get())})
    EXPECT_EQ(streamed(copy), words({3, 2, 0, 3, 2, 0, 1, 1, 1, 1, 2, 2, 2, 2}));

  // Assign from another kind: the error, nothing changes.
  auto groups = make(CLSID_TrendGroupsProfile);
  EXPECT_EQ(assigned->Assign(groups.get()), E_NOINTERFACE);
  EXPECT_EQ(streamed(assigned.get()), words({3, 2, 0, 3, 2, 0, 1, 1, 1, 1, 2, 2, 2, 2}));
  // A count without an array is refused, not read through.
  set->GetPtr()->count = 5;
  BANDFILTER_tag* kept = set->GetPtr()->bands;
  set->GetPtr()->bands = nullptr;
  EXPECT_EQ(assigned->Assign(set.get()), E_UNEXPECTED);
  auto stm = streamOf({});
  EXPECT_EQ(mo->WriteStream(stm.get()), E_UNEXPECTED);
  // The real array and its count are put back, so that the set owns its memory again and can
  // release it when the test ends.
  set->GetPtr()->bands = kept;
  set->GetPtr()->count = 2;
}

TEST_F(Profiles, BandFilterSetRefusesBadStreamsUnchanged) {
  struct Case {
    const char* what;
    Bytes bytes;
    HRESULT hr;
  };
  // The error tells two kinds of bad input apart. Data that merely ends too early gives a read
  // fault: 5 of 6 head words, or 1 band where 2 are counted. A count of 0xFFFFFFFF bands, at 16
  // bytes apiece nearly 64 GB, is called invalid data.
  const Case cases[] = {
      {"short head", words({1, 1, 0, 1, 1}), STG_E_READFAULT},
      {"fewer bands than counted", words({1, 2, 0, 1, 2, 0, 1, 2, 3, 4}), STG_E_READFAULT},
      {"impossible count", words({1, 0xFFFFFFFF, 0, 1, 0xFFFFFFFF, 0}), RPC_E_INVALID_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto set = make<IBandFilterSet>(CLSID_BandFilterSet);
    setBands(set.get(), 6, {{{6, 6, 6, 6}}});
    qx::ComPtr<IMarshaledObject> mo;
    ASSERT_EQ(set->QueryInterface(IID_IMarshaledObject, mo.put_void()), S_OK);
    auto stm = streamOf(c.bytes);
    EXPECT_EQ(mo->ReadStream(stm.get()), c.hr);
    // The set held other data before the read. Finding exactly that afterwards shows that the new
    // content is put in place only after the whole stream has been accepted.
    EXPECT_EQ(streamed(set.get()), words({6, 1, 0, 6, 1, 0, 6, 6, 6, 6}));
  }
}

// ---------------- trend groups profile ----------------

LPWSTR taskText(const std::u16string& s) {
  // The size adds one character for the terminator, and c_str guarantees that the copied range
  // includes it. The text comes from the COM task allocator because the profile takes over the
  // pointer.
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(char16_t)));
  std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(char16_t));
  return p;
}

// One group "A" (values 10, 11) with two entries and one item "B".
void fillExample(ITrendGroupsProfile* profile) {
  // The profile must be new: the pointers are overwritten without releasing what they held, so a
  // second call on the same profile would lose the first group's memory.
  TRENDGROUPSPROFILE_tag* p = profile->GetPtr();
  p->value = 0x42;
  p->groupCount = 1;
  p->groups = static_cast<TRENDGROUP_tag*>(CoTaskMemAlloc(sizeof(TRENDGROUP_tag)));
  TRENDGROUP_tag& g = p->groups[0];
  // The array pointers stay null until the allocations below fill them, while the counts, 1 item
  // and 2 entries, are already set. The profile is therefore inconsistent until the function ends
  // and must not be streamed in between. A name length counts the terminator, so "A" has 2.
  g = TRENDGROUP_tag{2, taskText(u"A"), 10, 11, 1, nullptr, 2, nullptr};
  g.entries = static_cast<TRENDGROUPENTRY_tag*>(CoTaskMemAlloc(2 * sizeof(TRENDGROUPENTRY_tag)));
  g.entries[0] = {{1, 2, 3}};
  g.entries[1] = {{4, 5, 6}};
  g.items = static_cast<TRENDGROUPITEM_tag*>(CoTaskMemAlloc(sizeof(TRENDGROUPITEM_tag)));
  g.items[0] = TRENDGROUPITEM_tag{2, taskText(u"B"), {21, 22, 23, 24, 25}};
}

Bytes exampleBytes() {
  // Offsets for the patches in later tests: two heads of 12 bytes, the group record at 24-55, its
  // name length at 56, the text at 60, the entries at 64-87, the item record at 88-115, its name
  // length at 116 and its text at 120. The total is 124.
  Bytes b = words({0x42, 1, 0, 0x42, 1, 0,
                   2, 0, 10, 11, 1, 0, 2, 0,  // group record
                   2});                        // group name length
  qx::ByteWriter w(b);
  w.u16(u'A');
  w.u16(0);
  // The entries come before the items in the stream, although the group record lists the item
  // count ahead of the entry count. The zeros inside the records stand where memory has pointers.
  for (uint32_t x : {1, 2, 3, 4, 5, 6}) w.u32(x);                  // entries
  for (uint32_t x : {2, 0, 21, 22, 23, 24, 25, 2}) w.u32(x);       // item record, name length
  w.u16(u'B');
  w.u16(0);
  return b;
}

TEST_F(Profiles, TrendGroupsStreamByteForByte) {
  auto profile = make<ITrendGroupsProfile>(CLSID_TrendGroupsProfile);
  EXPECT_EQ(streamed(profile.get()), words({0, 0, 0, 0, 0, 0}));

  fillExample(profile.get());
  const Bytes want = exampleBytes();
  ASSERT_EQ(want.size(), 124u);
  EXPECT_EQ(streamed(profile.get()), want);

  auto back = readInto<ITrendGroupsProfile>(CLSID_TrendGroupsProfile, want);
  const TRENDGROUPSPROFILE_tag* p = back->GetPtr();
  ASSERT_EQ(p->groupCount, 1u);
  EXPECT_EQ(std::u16string(p->groups[0].name), u"A");
  EXPECT_EQ(p->groups[0].nameLength, 2u);
  ASSERT_EQ(p->groups[0].itemCount, 1u);
  EXPECT_EQ(std::u16string(p->groups[0].items[0].name), u"B");
  EXPECT_EQ(p->groups[0].items[0].data[4], 25u);
  EXPECT_EQ(p->groups[0].entries[1].words[2], 6u);
  EXPECT_EQ(streamed(back.get()), want);

  // A held name length beyond the text: the name goes out with its text's length (the record
  // word as held), and the size reported stays what is written.
  TRENDGROUPSPROFILE_tag* q = profile->GetPtr();
  // The length is held in the record and also written in front of the text. Only the copy in the
  // record, at offset 24, becomes 9; the one at offset 56 is measured from the text and stays 2.
  // Trusting the held 9 would read past the end of "A".
  q->groups[0].nameLength = 9;
  Bytes longer = want;
  qx::putU32(longer.data() + 24, 9);
  EXPECT_EQ(streamed(profile.get()), longer);
  // A missing name is the empty string.
  CoTaskMemFree(q->groups[0].items[0].name);
  q->groups[0].items[0].name = nullptr;
  const Bytes noName = streamed(profile.get());
  // The item name shrinks from "B" with its terminator to the terminator alone, so 124 bytes
  // become 122 and the length at offset 116 becomes 1.
  ASSERT_EQ(noName.size(), 122u);
  EXPECT_EQ(qx::getU32(noName.data() + 116), 1u);
  auto again = readInto<ITrendGroupsProfile>(CLSID_TrendGroupsProfile, noName);
  EXPECT_EQ(std::u16string(again->GetPtr()->groups[0].items[0].name), u"");
  // The item record in the stream still says 2, as nothing changed the held length. The reader
  // gives 1, so it goes by the length in front of the text and not by the word in the record.
  EXPECT_EQ(again->GetPtr()->groups[0].items[0].nameLength, 1u);
}

TEST_F(Profiles, TrendGroupsCopiesAreDeep) {
  auto profile = make<ITrendGroupsProfile>(CLSID_TrendGroupsProfile);
  fillExample(profile.get());
  qx::ComPtr<IMarshaledObject> mo;
  ASSERT_EQ(profile->QueryInterface(IID_IMarshaledObject, mo.put_void()), S_OK);
  qx::ComPtr<ITrendGroupsProfile> clone;
  ASSERT_EQ(mo->Clone(IID_ITrendGroupsProfile, clone.put_void()), S_OK);
  auto assigned = make(CLSID_TrendGroupsProfile);
  ASSERT_EQ(assigned->Assign(profile.get()), S_OK);
  // Assigning to itself is the dangerous order of events for a deep copy: freeing the old content
  // first would destroy the source before it is read.
  ASSERT_EQ(assigned->Assign(assigned.get()), S_OK);  // itself: unchanged

  TRENDGROUP_tag& g = profile->GetPtr()->groups[0];
  // One change is made at every level that has memory of its own: the group's name, the item's
  // name, the items and the entries. A copy that shared any of these blocks would differ from the
  // example bytes.
  g.name[0] = u'Z';
  g.items[0].name[0] = u'Y';
  g.items[0].data[4] = 0;
  g.entries[0].words[0] = 0;
  for (IUnknown* copy : {static_cast<IUnknown*>(clone.get()), static_cast<IUnknown*>(assigned.get())})
    EXPECT_EQ(streamed(copy), exampleBytes());

  auto band = make(CLSID_BandFilterSet);
  EXPECT_EQ(assigned->Assign(band.get()), E_NOINTERFACE);
  EXPECT_EQ(streamed(assigned.get()), exampleBytes());
}

TEST_F(Profiles, TrendGroupsRefuseBadStreamsUnchanged) {
  const Bytes good = exampleBytes();
  auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(n)); };
  // A patch overwrites a single 32-bit word and leaves the length of the stream alone, so the case
  // tests that one number against otherwise good data.
  auto patched = [&](size_t at, uint32_t v) {
    Bytes b = good;
    qx::putU32(b.data() + at, v);
    return b;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    HRESULT hr;
  };
  // Offset 16 is the group count in the second head, 40 the item count, 48 the entry count and 56
  // the group's name length. Counts that are merely larger than the data give a read fault, such
  // as 50 items where 1 is present; the impossible ones are refused as invalid data.
  const Case cases[] = {
      {"ends in the group record", cut(40), STG_E_READFAULT},
      {"ends in a name", cut(62), STG_E_READFAULT},
      {"ends in the item", cut(120), STG_E_READFAULT},
      {"group count beyond the stream", patched(16, 1000), STG_E_READFAULT},
      {"impossible group count", patched(16, 0xFFFFFFFF), RPC_E_INVALID_DATA},
      {"impossible entry count", patched(48, 0x40000000), RPC_E_INVALID_DATA},
      {"item count beyond the stream", patched(40, 50), STG_E_READFAULT},
      {"impossible name length", patched(56, 0x7FFFFFFF), RPC_E_INVALID_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto profile = make<ITrendGroupsProfile>(CLSID_TrendGroupsProfile);
    // Each case starts from a filled profile, so a read that freed the old groups before it failed
    // would be noticed.
    fillExample(profile.get());
    qx::ComPtr<IMarshaledObject> mo;
    ASSERT_EQ(profile->QueryInterface(IID_IMarshaledObject, mo.put_void()), S_OK);
    auto stm = streamOf(c.bytes);
    EXPECT_EQ(mo->ReadStream(stm.get()), c.hr);
    EXPECT_EQ(streamed(profile.get()), good);
  }
}

// ---------------- user properties ----------------

// User properties as container objects keep them: one stream per property named "{CLSID}" or
// "{CLSID}_<n>", written from its start. This writer does not shorten the stream, so a shorter
// value lies over the tail of a longer one, as in storages written by earlier versions.
class UserProps {
 public:
  static std::u16string name(DWORD id, const CLSID& clsid) {
    // Property 0 uses the class id alone and others add a suffix, so 7 ends in "_7". Two
    // properties of one class thus get different streams, while setting the same number again
    // finds the stream already there.
    std::u16string n = qx::guidToString(clsid);
    if (id) {
      n += u'_';
      for (char c : std::to_string(id)) n += static_cast<char16_t>(c);
    }
    return n;
  }
  HRESULT set(DWORD id, const CLSID& clsid, IUnknown* value) {
    // The map slot is taken by reference, so a stream created on the next line is stored in the
    // map at once. A later set for the same name skips the creation and writes over what is there.
    qx::ComPtr<IStream>& stm = streams_[name(id, clsid)];
    if (!stm && FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stm.put()))) return E_OUTOFMEMORY;
    // The stream keeps its position from the last read or write, so both set and get return to the
    // start before they touch it.
    stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    qx::ComPtr<IMarshaledObject> prop;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMarshaledObject, prop.put_void());
    if (FAILED(hr)) return hr;
    // The value is first copied into an object of the property's class, and the stream is written
    // last. A value of the wrong kind is thus refused before any stored byte changes.
    if (FAILED(hr = prop->Assign(value))) return hr;
    return prop->WriteStream(stm.get());
  }
  HRESULT get(DWORD id, const CLSID& clsid, REFIID iid, void** ppv) {
    auto it = streams_.find(name(id, clsid));
    if (it == streams_.end()) return STG_E_FILENOTFOUND;
    it->second->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    qx::ComPtr<IMarshaledObject> prop;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMarshaledObject, prop.put_void());
    if (FAILED(hr)) return hr;
    if (FAILED(hr = prop->ReadStream(it->second.get()))) return hr;
    // The caller receives a clone for the interface asked for; the object that did the reading is
    // released on return.
    return prop->Clone(iid, ppv);
  }
  // This returns the whole stream, stale tail included, which is how the tests see what a shorter
  // value left behind. A name never stored gives no bytes.
  Bytes stored(DWORD id, const CLSID& clsid) {
    auto it = streams_.find(name(id, clsid));
    return it == streams_.end() ? Bytes{} : bytesOf(it->second.get());
  }

 private:
  std::map<std::u16string, qx::ComPtr<IStream>> streams_;
};

TEST_F(Profiles, ProfilesKeptAsUserPropertiesReadBackOverStaleTails) {
  UserProps props;
  auto interv = make<IIntervConfigProfile>(CLSID_IntervConfigProfile);
  tagIntervProfile rec{};
  SetDefaultIntervProfile(&rec);
  uint8_t encoded[kIntervProfileSize];
  qx::fw::encodeIntervProfile(rec, encoded);
  std::memcpy(interv->GetPtr(), encoded, sizeof encoded);
  ASSERT_EQ(props.set(0, CLSID_IntervConfigProfile, interv.get()), S_OK);
  ASSERT_EQ(props.set(7, CLSID_IntervConfigProfile, interv.get()), S_OK);
  EXPECT_EQ(UserProps::name(0, CLSID_IntervConfigProfile), u"{FCD51101-AD07-11D5-8E43-008048B54FFA}");
  EXPECT_EQ(props.stored(0, CLSID_IntervConfigProfile), Bytes(encoded, encoded + 32));
  EXPECT_EQ(props.stored(7, CLSID_IntervConfigProfile), Bytes(encoded, encoded + 32));
  qx::ComPtr<IIntervConfigProfile> got;
  ASSERT_EQ(props.get(7, CLSID_IntervConfigProfile, IID_IIntervConfigProfile, got.put_void()), S_OK);
  EXPECT_EQ(std::memcmp(got->GetPtr(), encoded, 32), 0);
  // The class has stored properties under 0 and 7, but 3 has no stream, and the number is part of
  // the name, so nothing is found.
  EXPECT_EQ(props.get(3, CLSID_IntervConfigProfile, IID_IIntervConfigProfile, got.put_void()), STG_E_FILENOTFOUND);

  // A set of 1 band stored over a set of 5: the stream keeps the old tail, the reader goes by the
  // band count.
  auto set = make<IBandFilterSet>(CLSID_BandFilterSet);
  setBands(set.get(), 5, {{{1, 1, 1, 1}}, {{2, 2, 2, 2}}, {{3, 3, 3, 3}}, {{4, 4, 4, 4}}, {{5, 5, 5, 5}}});
  ASSERT_EQ(props.set(0, CLSID_BandFilterSet, set.get()), S_OK);
  setBands(set.get(), 1, {{{8, 8, 8, 8}}});
  ASSERT_EQ(props.set(0, CLSID_BandFilterSet, set.get()), S_OK);
  // The second value writes 24 + 16 = 40 bytes over a stream of 24 + 5 * 16 = 104. The last 64
  // bytes are still bands 2 to 5 of the old set, and the new count of 1 keeps the reader away from
  // them.
  EXPECT_EQ(props.stored(0, CLSID_BandFilterSet).size(), 24u + 5 * 16);
  qx::ComPtr<IBandFilterSet> back;
  ASSERT_EQ(props.get(0, CLSID_BandFilterSet, IID_IBandFilterSet, back.put_void()), S_OK);
  ASSERT_EQ(back->GetPtr()->count, 1u);
  EXPECT_EQ(back->GetPtr()->bands[0].words[0], 8u);

  // Trend groups likewise: a profile without groups over the example.
  auto groups = make<ITrendGroupsProfile>(CLSID_TrendGroupsProfile);
  fillExample(groups.get());
  ASSERT_EQ(props.set(0, CLSID_TrendGroupsProfile, groups.get()), S_OK);
  auto none = make(CLSID_TrendGroupsProfile);
  // An empty profile is 24 zero bytes, laid over the 124 of the example. The old group record
  // still follows directly, but with a group count of 0 the reader stops after the heads.
  ASSERT_EQ(props.set(0, CLSID_TrendGroupsProfile, none.get()), S_OK);
  qx::ComPtr<ITrendGroupsProfile> gback;
  ASSERT_EQ(props.get(0, CLSID_TrendGroupsProfile, IID_ITrendGroupsProfile, gback.put_void()), S_OK);
  EXPECT_EQ(gback->GetPtr()->groupCount, 0u);
}

}  // namespace
