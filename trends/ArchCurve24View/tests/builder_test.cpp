// The family builder on the TrendSets classes: the example family, unit rules, tag headers and
// levels, clamped values, a late tag, families without values, and what is left after a failure.
#include <gtest/gtest.h>

#include <cstring>

#include "acmfdecoder.h"
#include "acmfwriter.h"
#include "trendsets.h"
#include "trendsetsbuilder.h"

namespace ac24::test {
namespace {

// Builds trend families from machine data put together in memory and reads the result back through
// the COM interfaces. The suite registers the class factories of the trend classes once, keeps
// their cookies, and revokes them after the last test. One set of helpers fills the machine data
// with tags, samples and a family; the other copies values, arguments and unit headers out of the
// built family into vectors for comparison. After each test the count of live trend objects must
// be zero, so a test may hold interface pointers only in locals, which are gone before TearDown
// runs.
class FamilyBuilder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The module is static because its factories stay registered, and are used by the tests, long
    // after this function has returned.
    static qx::ServerModule own(ts::serverClasses(), ts::serverInfo());
    for (const qx::ServerClass& c : own.classes()) {
      qx::ComPtr<IUnknown> factory;
      ASSERT_EQ(own.getClassObject(*c.clsid, IID_IUnknown, factory.put_void()), S_OK);
      DWORD cookie = 0;
      // REGCLS_MULTIPLEUSE lets one registration serve any number of creations. COM holds its own
      // reference to the factory, so the local pointer may go at the end of the loop pass.
      ASSERT_EQ(CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
                S_OK);
      // Stored straight after its registration, so that an ASSERT leaving the loop early still
      // keeps the earlier cookies for revoking.
      cookies().push_back(cookie);
    }
  }
  static void TearDownTestSuite() {
    for (DWORD c : cookies()) CoRevokeClassObject(c);
    // Emptied so that a repeated run of the suite does not revoke old cookies again.
    cookies().clear();
  }
  static std::vector<DWORD>& cookies() {
    static std::vector<DWORD> c;
    return c;
  }
  void TearDown() override { EXPECT_EQ(ts::liveObjectCount(), 0) << "trend objects left alive"; }

  // Raw 0..1000 maps to -10..90, that is 0.1 per step. The minimum is not zero on purpose of the
  // unit checks: a unit header starting at 0 can then be told from one that took over the tag's
  // range.
  static AC24MTagInfo tag(uint16_t id, uint32_t unit, const std::u16string& unitName = u"u") {
    AC24MTagInfo t;
    t.m_TagID = id;
    t.m_TagName = u"Tag " + std::u16string(1, char16_t(u'A' + id % 26));
    t.m_UnitTypeID = unit;
    t.m_UnitTypeName = unitName;
    t.m_MinInteger = 0;
    t.m_MaxInteger = 1000;
    t.m_MinFloat = -10;
    t.m_MaxFloat = 90;
    return t;
  }
  // Machine data of one family with the given tags and their samples (offset, raw value).
  static GUID family(CAC24MMachineData& d, const std::vector<uint16_t>& tags) {
    // The GUID is fixed, so a second call on the same data replaces the family. The tag list is
    // not checked against the data: tests name tags there that have no samples.
    AC24MFamilyInfo f;
    f.m_FamilyId = GUID{0x1234, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    f.m_FileFamilyId = 42;
    f.m_FamilyName = u"Bearings";
    f.m_FamilyTags = tags;
    d.m_FamiliesInfos[f.m_FamilyId] = f;
    return f.m_FamilyId;
  }
  static void samples(CAC24MMachineData& d, uint16_t tag, std::initializer_list<std::pair<uint32_t, uint32_t>> s) {
    // The list is created at the first sample. Samples are added in the order given, not sorted by
    // time.
    for (auto [t, v] : s) d.m_mTagsTimedValues[tag].push_back(timedValue(t, v));
  }
  // The index is the position among the trends that were built, not the tag id and not the
  // position in the family's tag list.
  static std::vector<WORD> valuesOf(ITrendSets* f, USHORT index) {
    qx::ComPtr<ITrend> t;
    EXPECT_EQ(f->getTag_atIndex(IID_ITrend, index, t.put_void()), S_OK);
    qx::ComPtr<IData3_Array> a;
    EXPECT_EQ(t->getData(IID_IData3_Array, a.put_void()), S_OK);
    std::vector<WORD> out;
    for (ULONG i = 0; i < a->GetCount(); ++i) {
      EXPECT_EQ(a->first()[i].fOK, 1);
      out.push_back(a->first()[i].fData);
    }
    return out;
  }
  static std::vector<ULONG> argsOf(ITrendSets* f) {
    qx::ComPtr<IArg3_Array> a;
    EXPECT_EQ(f->getArg3Tag(IID_IArg3_Array, a.put_void()), S_OK);
    std::vector<ULONG> out;
    // A null array counts as no arguments, the same as an empty one.
    for (ULONG i = 0; a && i < a->GetCount(); ++i) {
      EXPECT_EQ(a->first()[i].fOK, 1);
      out.push_back(a->first()[i].fArg);
    }
    return out;
  }
  static std::vector<tUnitHeader> unitsOf(ITrendSets* f) {
    qx::ComPtr<IUnitHeaderArray> a;
    EXPECT_EQ(f->getUnitArray(IID_IUnitHeaderArray, a.put_void()), S_OK);
    // first() is used only when there is an array with at least one header; otherwise the result
    // is an empty vector.
    return a && a->GetCount() ? std::vector<tUnitHeader>(a->first(), a->first() + a->GetCount())
                              : std::vector<tUnitHeader>{};
  }
};

TEST_F(FamilyBuilder, SampleAndHoldOverTheUnionOfTimes) {
  CAC24MMachineData d;
  d.m_MachineInfo.m_CompanyName = u"Company";
  d.m_MachineInfo.m_CompanyId = 3;
  d.m_MachineInfo.m_MachineName = u"Pump";
  d.m_MachineInfo.m_MachineId = 77;
  d.m_bBaseTimeWasSet = true;
  d.m_stBaseTime = systemTime(2000, 1, 1);
  d.m_TagsInfos[5] = tag(5, 201);
  d.m_TagsInfos[6] = tag(6, 201);
  samples(d, 5, {{1000, 20}, {0, 10}, {2000, 30}});  // sorted by the builder
  samples(d, 6, {{0, 1}, {500, 2}, {3000, 3}});
  const GUID id = family(d, {5, 7, 6});  // 7 has no timed values

  qx::ComPtr<IUnknown> made;
  ASSERT_EQ(CTrendSetsBuilderTT().Build(d, id, made), 0u);
  auto f = made.query<ITrendSets>();
  ASSERT_TRUE(f);
  ULONG count = 0;
  f->getTagCount(&count);
  ASSERT_EQ(count, 2u);
  // Times {0, 500, 1000, 2000, 3000}: the first tag holds the samples at 0, 0, 1000, 2000, 2000 ms.
  EXPECT_EQ(argsOf(f.get()), (std::vector<ULONG>{0, 50, 100, 200, 300}));
  // Tag 5 has no sample at 500 ms and repeats the 10 from 0; at 3000 ms it still holds the 30 from
  // 2000. The arguments above count in steps of 10 ms, so 3000 ms is 300.
  EXPECT_EQ(valuesOf(f.get(), 0), (std::vector<WORD>{10, 10, 20, 30, 30}));
  // Tag 6 stands at index 1 because tag 7 was left out. Its 2 from 500 ms is held over 1000 and
  // 2000 ms.
  EXPECT_EQ(valuesOf(f.get(), 1), (std::vector<WORD>{1, 2, 2, 2, 3}));

  qx::ComPtr<IFamilyHeader> h;
  ASSERT_EQ(f->getHeader(IID_IFamilyHeader, h.put_void()), S_OK);
  const tFamilyHeader& fh = *h->getDataPtr();
  EXPECT_EQ(std::u16string(fh.fFamilyName), u"Bearings");
  EXPECT_EQ(fh.fFamilyID, 42u);
  EXPECT_EQ(std::u16string(fh.fCompanyName), u"Company");
  EXPECT_EQ(fh.fCompanyID, 3u);
  EXPECT_EQ(std::u16string(fh.fMachineName), u"Pump");
  EXPECT_EQ(fh.fMachineID, 77u);
  EXPECT_EQ(fh.fDataHeader.fDataFormatID, 3u);
  EXPECT_EQ(fh.fDataHeader.fArgTypeID, 1u);
  // 2000-01-01 00:00 as a FILETIME.
  EXPECT_EQ(uint64_t{fh.fDataHeader.fBaseTime.dwHighDateTime} << 32 | fh.fDataHeader.fBaseTime.dwLowDateTime,
            125911584000000000u);
  GUID format{};
  // The format is the id of the interface that valuesOf asks each trend for.
  EXPECT_EQ(f->getFamilyFormat(&format), S_OK);
  EXPECT_EQ(format, IID_IData3_Array);
}

TEST_F(FamilyBuilder, TagHeadersAndLevels) {
  CAC24MMachineData d;
  AC24MTagInfo t = tag(5, 201, u"mm/s");
  t.m_TagName = std::u16string(300, u'x');
  t.m_WarningLevel = 200;
  t.m_AlarmLevel = 0;
  d.m_TagsInfos[5] = t;
  samples(d, 5, {{0, 1}});
  const GUID id = family(d, {5});
  qx::ComPtr<IUnknown> made;
  ASSERT_EQ(CTrendSetsBuilderTT().Build(d, id, made), 0u);
  // The temporary interface pointer is released at the end of this line, so h depends on made
  // holding the family during the checks below.
  const tTagHeader* h = made.query<ITrendSets>()->getTagHeader_atIndex(0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(std::u16string(h->fTagName), std::u16string(254, u'x'));  // cut to fit with the terminator
  EXPECT_EQ(h->fTagID, 5u);
  EXPECT_EQ(std::u16string(h->fUnitName), u"mm/s");
  EXPECT_EQ(h->fUnitID, 201u);
  EXPECT_EQ(h->fIntMin, 0);
  EXPECT_EQ(h->fIntMax, 1000);
  EXPECT_EQ(h->fFloatMin, -10.0f);
  EXPECT_EQ(h->fFloatMax, 90.0f);
  // k = 100 / 1000: warning 200 -> 10; alarm 0 -> -10, computed but not flagged.
  EXPECT_FLOAT_EQ(h->fWarningLevelHigh, 10.0f);
  EXPECT_FLOAT_EQ(h->fAlarmLevelHigh, -10.0f);
  // Both low levels stand at the tag's minimum without a flag, so a reader has to look at fields
  // before using a level.
  EXPECT_EQ(h->fWarningLevelLow, -10.0f);
  EXPECT_EQ(h->fAlarmLevelLow, -10.0f);
  EXPECT_EQ(h->fields, E_TAGHEADER_FIELD_WARNING_LEVEL_HIGH);
}

TEST_F(FamilyBuilder, UnitRules) {
  // In the expected fields, 0 goes with the tag's own range, 1 with a minimum set to 0, and 3 with
  // both ends set by the unit, such as 0..360 for 502. Unit 301 comes last in the table so that
  // the order of the headers must come from sorting by id.
  const struct {
    uint32_t unit;
    float min, max;
    WORD fields;
  } rules[] = {{101, 0, 90, 1},   {104, 0, 90, 1},  {111, 0, 90, 1},  {113, 0, 90, 1}, {121, 0, 90, 1},
               {122, -10, 90, 0}, {123, 0, 90, 1},  {201, 0, 90, 1},  {205, 0, 90, 1}, {206, -10, 90, 0},
               {501, 0, 6.3f, 3}, {502, 0, 360, 3}, {301, -10, 90, 0}};
  CAC24MMachineData d;
  std::vector<uint16_t> tags;
  uint16_t id = 1;
  for (const auto& r : rules) {
    d.m_TagsInfos[id] = tag(id, r.unit);
    samples(d, id, {{0, 1}});
    tags.push_back(id++);
  }
  // A later tag of unit 301 with another range: one header, taken from the first tag.
  d.m_TagsInfos[id] = tag(id, 301);
  d.m_TagsInfos[id].m_MaxFloat = 5000;
  samples(d, id, {{0, 1}});
  tags.push_back(id);
  // A tag without a unit.
  ++id;
  // This tag has samples and gives a trend, but 0xFFFFFFFF as its unit must not produce a unit
  // header.
  d.m_TagsInfos[id] = tag(id, 0xFFFFFFFFu);
  samples(d, id, {{0, 1}});
  tags.push_back(id);
  qx::ComPtr<IUnknown> made;
  ASSERT_EQ(CTrendSetsBuilderTT().Build(d, family(d, tags), made), 0u);
  const std::vector<tUnitHeader> units = unitsOf(made.query<ITrendSets>().get());
  // Fifteen tags give thirteen headers: the second tag of unit 301 shares the first one's, and the
  // tag without a unit adds none.
  ASSERT_EQ(units.size(), std::size(rules));
  for (size_t i = 1; i < units.size(); ++i) EXPECT_LT(units[i - 1].fUnitID, units[i].fUnitID);  // by unit id
  for (const auto& r : rules) {
    SCOPED_TRACE(r.unit);
    auto u = std::find_if(units.begin(), units.end(), [&](const tUnitHeader& x) { return x.fUnitID == r.unit; });
    ASSERT_NE(u, units.end());
    EXPECT_EQ(u->fUnitMin, r.min);
    EXPECT_EQ(u->fUnitMax, r.max);  // 301 from its first tag: 90, not 5000
    EXPECT_EQ(u->fields, r.fields);
    EXPECT_EQ(std::u16string(u->fUnitName), u"u");
  }
}

TEST_F(FamilyBuilder, RawValuesAreClampedInto16Bits) {
  CAC24MMachineData d;
  d.m_TagsInfos[5] = tag(5, 201);
  // Raw values are read as signed 32-bit numbers before clamping: 0xFFFFFFFB is -5 and becomes 0,
  // as does 0x80000000, while 70000 and 0x7FFFFFFF become 65535. The samples are 10 ms apart so
  // that each has an argument of its own.
  samples(d, 5, {{0, 70000}, {10, 0xFFFFFFFBu}, {20, 65535}, {30, 0x80000000u}, {40, 0x7FFFFFFFu}});
  qx::ComPtr<IUnknown> made;
  ASSERT_EQ(CTrendSetsBuilderTT().Build(d, family(d, {5}), made), 0u);
  EXPECT_EQ(valuesOf(made.query<ITrendSets>().get(), 0), (std::vector<WORD>{65535, 0, 65535, 0, 65535}));
}

TEST_F(FamilyBuilder, FailuresLeaveNoObjects) {
  CAC24MMachineData d;
  d.m_TagsInfos[5] = tag(5, 201);
  d.m_TagsInfos[6] = tag(6, 201);
  samples(d, 5, {{0, 1}, {1000, 2}});
  // Tag 6 starts at 500 ms while the family starts at 0, so there is no earlier value to hold for
  // the first argument.
  samples(d, 6, {{500, 1}});
  const GUID id = family(d, {5, 6});
  qx::ComPtr<IUnknown> made;
  EXPECT_EQ(CTrendSetsBuilderTT().Build(d, id, made), AC24B_E_LATE_TAG);
  EXPECT_FALSE(made);
  EXPECT_EQ(CTrendSetsBuilderTT().Build(d, GUID{9, 0, 0, {}}, made), AC24B_E_NO_FAMILY);
  d.m_bBaseTimeWasSet = true;
  // Month 13 cannot be converted to a FILETIME. The late tag is still in the data, so this error
  // also shows that the base time is judged before the samples.
  d.m_stBaseTime = systemTime(2024, 13, 1);
  EXPECT_EQ(CTrendSetsBuilderTT().Build(d, id, made), AC24B_E_BASE_TIME);
  EXPECT_FALSE(made);
  // TearDown checks that nothing of the partial family stayed alive.
}

TEST_F(FamilyBuilder, AFamilyWithoutTimedValuesHasNoTrends) {
  CAC24MMachineData d;
  d.m_TagsInfos[5] = tag(5, 201);
  qx::ComPtr<IUnknown> made;
  ASSERT_EQ(CTrendSetsBuilderTT().Build(d, family(d, {5, 8}), made), 0u);
  auto f = made.query<ITrendSets>();
  // Starts at 1 so that a call that writes nothing is not taken for a count of zero.
  ULONG count = 1;
  f->getTagCount(&count);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(argsOf(f.get()).empty());
  EXPECT_TRUE(unitsOf(f.get()).empty());
}

TEST_F(FamilyBuilder, ADecodedFileBuildsItsFamily) {
  AcmfWriter w;
  w.machine.machineName = "Fan";
  TagRecord t;
  t.id = 3;
  t.unitType = 502;
  t.maxInteger = 100;
  t.maxFloat = 360;
  w.tags = {t};
  // Three samples 100 ms apart, at 0, 100 and 200 ms, come out as arguments 0, 10 and 20.
  w.blocks = {{3, evenlySpacedBlock(systemTime(2024, 5, 17, 10), 100, 3, packValues({5, 8, 6}))}};
  w.families = {{4, "Phase", {3}}};
  CAC24MMachineData d;
  ASSERT_EQ(CACMFDecoderTT().Decode(zipOf(w.file()), d), 0u);
  qx::ComPtr<IUnknown> made;
  // Decoding gives each family a new GUID, so the test takes it from the only entry and not from
  // the file's id 4.
  ASSERT_EQ(CTrendSetsBuilderTT().Build(d, d.families().begin()->first, made), 0u);
  auto f = made.query<ITrendSets>();
  EXPECT_EQ(argsOf(f.get()), (std::vector<ULONG>{0, 10, 20}));
  EXPECT_EQ(valuesOf(f.get(), 0), (std::vector<WORD>{5, 8, 6}));
  EXPECT_EQ(unitsOf(f.get()).at(0).fUnitMax, 360.0f);
}

}  // namespace
}  // namespace ac24::test
