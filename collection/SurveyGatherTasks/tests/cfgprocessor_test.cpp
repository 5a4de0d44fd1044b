// The configuration comparison: the program's channels from a system configuration, the
// device's from a stationary record, the unit names and the unit conversion test.
#include "ZeltErrorInfo/ZeltErrorInfo.h"
#include "tasks_fixture.h"

namespace sgtasks::test {
namespace {

// Each test runs on a fixture object of its own, so cfg starts without channels or units from the
// test before, while the data objects are registered once for the whole suite.
class CfgProcessorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { registerDataObjects(); }
  void SetUp() override { qx::setResourceLanguage(1033); }

  // The function name of the thread's error record.
  static std::u16string reportedFunction() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return u"<none>";
    ComPtr<IErrorRecordList> records;
    info->QueryInterface(IID_IErrorRecordList, records.put_void());
    // The reference taken by QueryInterface keeps the object alive, so this one can go before the
    // records are read.
    info->Release();
    ERROR_RECORD r{};
    if (!records || FAILED(records->GetRecord(0, &r))) return u"<no record>";
    // The text is copied before the strings of the record are freed below; a record without a
    // function name gives an empty string.
    std::u16string f = r.function ? r.function : u"";
    SysFreeString(r.description);
    SysFreeString(r.function);
    SysFreeString(r.sourceFile);
    return f;
  }

  CfgProcessor cfg;
};

TEST_F(CfgProcessorTest, TheProgramSideKeepsTheChannelsItHas) {
  ASSERT_EQ(cfg.SetProgramConfiguration(programConfig({1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {2}).get()),
            S_OK);
  // The reference is taken once and read again after the second call, so the set has to be updated
  // in place.
  const ConfigurationSet& s = cfg.GetConfiguration();
  std::vector<ULONG> keys;
  for (auto& [n, ch] : s.programVibration) keys.push_back(n);
  EXPECT_EQ(keys, (std::vector<ULONG>{1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  EXPECT_FALSE(s.programVibration.contains(5));
  const ProgramVibrationChannel* one = s.programVibration.find(1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->unit, 101);
  EXPECT_EQ(one->highFrequency, 1001.0f);
  EXPECT_EQ(one->samples, 1024);
  EXPECT_EQ(one->pointCode, u"11 V a");
  EXPECT_EQ(one->pointName, u"Bearing");
  ASSERT_EQ(s.programTacho.size(), 1u);
  const ProgramTachoChannel* t = s.programTacho.find(2);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->unit, 201);
  EXPECT_EQ(t->pointCode, u"32 T ");
  EXPECT_EQ(t->pointName, u"Shaft");

  // A second configuration replaces the first.
  ASSERT_EQ(cfg.SetProgramConfiguration(programConfig({5}, {}).get()), S_OK);
  // Channel 5 was the one missing before, so a merge of both configurations would show 16 channels
  // here instead of one.
  EXPECT_EQ(s.programVibration.size(), 1u);
  EXPECT_TRUE(s.programVibration.contains(5));
  EXPECT_TRUE(s.programTacho.empty());
}

TEST_F(CfgProcessorTest, APointOfTwoChannelsStopsTheProgramSide) {
  auto c = make<ISurveyGather_SysCfg>(CLSID_CSurveyGather_SysCfg_Impl);
  c->SetVibroChannel(1, vibroChannel(11, 101, 1000, 512).get());
  c->SetVibroChannel(2, vibroChannel(12, 101, 1000, 512).get());
  // Channel 3 is the point of two channels. Good channels stand before and after it, so the count
  // of 2 below shows both that 1 and 2 stay and that 4 is no longer read.
  c->SetVibroChannel(3, vibroChannel(13, 101, 1000, 512, 2).get());
  c->SetVibroChannel(4, vibroChannel(14, 101, 1000, 512).get());
  // Clears what an earlier call may have left on this thread, so the function name read below
  // comes from this failure.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(cfg.SetProgramConfiguration(c.get()), static_cast<HRESULT>(0xEF010004));
  EXPECT_EQ(reportedFunction(), u"CfgProcessor::ProcessProgramVChannelCfg");
  EXPECT_EQ(cfg.GetConfiguration().programVibration.size(), 2u) << "the channels before it are kept";

  // The same for a tacho channel.
  auto tacho = make<ISurveyGather_Point_Settings>(CLSID_CSurveyGather_Point_Settings_Impl);
  auto p = make<IZeltDict_ParamProp>(CLSID_ParamProp);
  p->put_UnitType(unitType(201).get());
  tacho->SetPointProps(pointProps(31, u"T", u"", u"Shaft", 2).get());
  tacho->SetSignalProps(p.get());
  auto t = make<ISurveyGather_SysCfg>(CLSID_CSurveyGather_SysCfg_Impl);
  t->SetTachoChannel(1, tacho.get());
  // The check above has already taken the vibration error from the thread, so the name read next
  // can only come from this call.
  EXPECT_EQ(cfg.SetProgramConfiguration(t.get()), static_cast<HRESULT>(0xEF010004));
  EXPECT_EQ(reportedFunction(), u"CfgProcessor::ProcessProgramTChannelCfg");

  // A channel object of the wrong kind fails with its own code.
  auto wrong = make<ISurveyGather_SysCfg>(CLSID_CSurveyGather_SysCfg_Impl);
  // The tacho settings object sits in a vibration slot here, so the kind of the object is what
  // fails, before its two-channel point could matter.
  wrong->SetVibroChannel(1, tacho.get());
  EXPECT_EQ(cfg.SetProgramConfiguration(wrong.get()), E_NOINTERFACE);
  EXPECT_EQ(cfg.SetProgramConfiguration(nullptr), E_INVALIDARG);
  EXPECT_EQ(cfg.SetProgramConfiguration(unitList().get()), E_NOINTERFACE);
}

TEST_F(CfgProcessorTest, TheDeviceSideTakesTheConfiguredRecords) {
  DeviceRecords d;
  d.serial = 1234;
  d.firmware = 0x00010002;
  d.samples = 4096;
  d.highFrequency = 500;
  // Bit n-1 stands for channel n, so bits 0, 15 and 6 select channels 1, 16 and 7.
  d.vibroMask = (1u << 0) | (1u << 15) | (1u << 6);  // channels 1, 16, 7; 3 is not configured
  // Unit 9 marks the records that must not come through: 0 and 17 lie outside channels 1 to 16,
  // and the mask bit of channel 3 is clear.
  d.vibro = {{0, 9}, {1, 101}, {17, 9}, {3, 9}, {16, 102}, {7, 103}};
  // Bit 1 selects tacho channel 2; the records for 0 and 3 must be dropped.
  d.tachoMask = 0x2;
  d.tacho = {{0, 9}, {2, 201}, {3, 9}};
  ASSERT_EQ(cfg.SetDeviceConfiguration(stationary(d).get()), S_OK);
  const ConfigurationSet& s = cfg.GetConfiguration();
  EXPECT_EQ(s.deviceModel, u"DRK-411");
  EXPECT_EQ(s.serialNumber, 1234u);
  EXPECT_EQ(s.firmwareVersion, 0x00010002u);
  std::vector<std::pair<ULONG, LONG>> got;
  for (auto& [n, ch] : s.deviceVibration) {
    got.emplace_back(n, ch.unit);
    EXPECT_EQ(ch.samples, 4096u);
    EXPECT_EQ(ch.highFrequency, 500.0f);
  }
  // The map keeps the order of insertion. One sorted by channel would give 1, 7, 16 and fail here.
  EXPECT_EQ(got, (std::vector<std::pair<ULONG, LONG>>{{1, 101}, {16, 102}, {7, 103}})) << "in record order";
  ASSERT_EQ(s.deviceTacho.size(), 1u);
  EXPECT_EQ(*s.deviceTacho.find(2), 201);

  // A second connection: no stale channel of the first.
  DeviceRecords second;
  second.model = u"DRK-410";
  second.vibroMask = 0x2;
  second.vibro = {{2, 104}};
  ASSERT_EQ(cfg.SetDeviceConfiguration(stationary(second).get()), S_OK);
  EXPECT_EQ(s.deviceModel, u"DRK-410");
  ASSERT_EQ(s.deviceVibration.size(), 1u);
  EXPECT_EQ(s.deviceVibration.find(2)->unit, 104);
  EXPECT_TRUE(s.deviceTacho.empty());

  EXPECT_EQ(cfg.SetDeviceConfiguration(nullptr), E_INVALIDARG);
  EXPECT_EQ(cfg.SetDeviceConfiguration(unitList().get()), E_NOINTERFACE);
  cfg.ClearDevice();
  EXPECT_TRUE(s.deviceVibration.empty());
}

TEST_F(CfgProcessorTest, UnitNamesAndTheConversionTest) {
  EXPECT_EQ(cfg.SetUnitTypes(nullptr), E_INVALIDARG);
  ASSERT_EQ(cfg.SetUnitTypes(unitList().get()), S_OK);
  const ConfigurationSet& s = cfg.GetConfiguration();
  ASSERT_EQ(s.unitNames.size(), 2u);
  EXPECT_EQ(s.unitNames.begin()->first, 101u);
  EXPECT_EQ(*s.unitNames.find(102), u"um");
  // A failing call does not keep the old names: both entries loaded above are gone after it.
  EXPECT_EQ(cfg.SetUnitTypes(progress(1).get()), E_NOINTERFACE);
  EXPECT_TRUE(s.unitNames.empty()) << "emptied first";

  // Even two equal units are not taken as convertible without the units-difference object, so
  // callers must set it before they compare.
  EXPECT_EQ(cfg.CompareUnits(101, 101), E_FAIL) << "no units difference yet";
  EXPECT_EQ(cfg.SetUnitsDiff(nullptr), E_POINTER);
  EXPECT_EQ(cfg.SetUnitsDiff(progress(1).get()), E_NOINTERFACE);
  EXPECT_EQ(cfg.CompareUnits(101, 101), E_FAIL);
  ASSERT_EQ(cfg.SetUnitsDiff(unitsDiff().get()), S_OK);
  EXPECT_EQ(cfg.CompareUnits(101, 101), S_OK);
  // S_FALSE is a success code, so a caller has to test for S_OK; SUCCEEDED would accept units that
  // do not convert.
  EXPECT_EQ(cfg.CompareUnits(101, 102), S_FALSE);
  cfg.ReleaseUnitsDiff();
  EXPECT_EQ(cfg.CompareUnits(101, 101), E_FAIL);
}

}  // namespace
}  // namespace sgtasks::test
