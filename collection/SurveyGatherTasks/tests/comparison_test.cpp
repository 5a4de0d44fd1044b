// The comparison of the program's and the device's channels: rows, flags, masks
// and the match the owner is told, on a configuration set put together by hand.
#include <functional>
#include <optional>

#include "tasks_fixture.h"

namespace sgtasks::test {
namespace {

// A processor whose set is filled by the test and whose unit test is scripted:
// units of the same hundred convert, anything else does not; a pair listed in
// failing cannot be told.
class ScriptedCfg : public CfgProcessor {
 public:
  // The comparison reads its input through this override, so what a test writes into set is what
  // gets compared.
  const ConfigurationSet &GetConfiguration() const override { return set; }
  HRESULT CompareUnits(LONG program, LONG device) override {
    ++unitTests;
    // The scripted failure is looked up before the rule of the hundreds, so even a pair of equal
    // units such as 101 and 101 can be made to fail. The program's unit comes first in the pair.
    if (failing && *failing == std::make_pair(program, device)) return E_FAIL;
    // Integer division leaves the hundred: 101 and 102 both give 1 and convert, while 301 gives 3
    // and does not convert to 101.
    return program / 100 == device / 100 ? S_OK : S_FALSE;
  }
  void ClearProgramSide() {
    set.programVibration.clear();
    set.programTacho.clear();
  }
  void DropProgramVibration(ULONG ch) { set.programVibration = without(set.programVibration, ch); }
  void DropDeviceVibration(ULONG ch) { set.deviceVibration = without(set.deviceVibration, ch); }
  // The map hands out const entries; the cast is well defined because set itself is not const. The
  // channel must be in the set, as the result of find is dereferenced untested.
  ProgramVibrationChannel &ProgramVibration(ULONG ch) {
    return const_cast<ProgramVibrationChannel &>(*set.programVibration.find(ch));
  }
  DeviceVibrationChannel &DeviceVibration(ULONG ch) {
    return const_cast<DeviceVibrationChannel &>(*set.deviceVibration.find(ch));
  }
  void SetProgramTacho(ULONG ch, ProgramTachoChannel t) {
    // The old entry goes first, so the channel is in the map once; the new entry then stands last
    // in the order.
    set.programTacho = without(set.programTacho, ch);
    set.programTacho.add(ch, std::move(t));
  }
  template <class V>
  static OrderedMap<ULONG, V> without(const OrderedMap<ULONG, V> &m, ULONG ch) {
    // Builds a new map in the same order without the entry; a channel that is not there gives an
    // equal copy.
    OrderedMap<ULONG, V> r;
    for (auto &[k, v] : m)
      if (k != ch) r.add(k, v);
    return r;
  }

  ConfigurationSet set;
  std::optional<std::pair<LONG, LONG>> failing;
  int unitTests = 0;
};

// Keeps every call in order, so a test can check how often the owner was told as well as what.
struct Owner : IConfigurationMatchOwner {
  void SetConfigurationMatch(bool m) override { told.push_back(m); }
  std::vector<bool> told;
};

// Every vibration channel 1..15 on both sides alike; channel 16 on neither;
// tacho 1 on both.
void matchingSet(ConfigurationSet *s) {
  // Only these four units have names. A case that needs a nameless unit uses 999, which must stay
  // out of this list.
  s->unitNames.add(101, u"mm/s");
  s->unitNames.add(102, u"in/s");
  s->unitNames.add(201, u"rpm");
  s->unitNames.add(301, u"Hz");
  for (ULONG ch = 1; ch <= 15; ++ch) {
    s->programVibration.add(ch, {101, 1000.0f, 1024, u"P" + qx::toUtf16(std::to_string(ch)), u"Bearing"});
    s->deviceVibration.add(ch, {101, 1000.0f, 1024});
  }
  s->programTacho.add(1, {201, u"T1", u"Shaft"});
  s->deviceTacho.add(1, 201);
}

// One line of the table: change alters the matching set, the values after it are what the
// comparison must return, tell the owner and leave in its masks, and rows looks at the rows
// themselves.
struct Case {
  const char *name;
  std::function<void(ScriptedCfg &)> change;
  HRESULT result;
  // The match cannot be worked out from the masks alone: with no program channel at all, or with a
  // program-only tacho 3, valid equals configured and the match is still false.
  bool match;
  ULONG vibrationConfigured, vibrationValid, tachoConfigured, tachoValid;
  std::function<void(const std::vector<VibrationRow> &, const std::vector<TachoRow> &)> rows;
};

TEST(ConfigComparisonTest, TheEdgeCasesGiveTheirRowsFlagsMasksAndMatch) {
  // Bits 0 to 14, one for each of channels 1 to 15, with channel n at bit n-1.
  constexpr ULONG k15 = 0x7FFF;
  const std::vector<Case> cases = {
      {"alike", [](ScriptedCfg &) {}, S_OK, true, k15, k15, 1, 1,
       [](auto &v, auto &t) {
         // Rows are indexed by channel minus one, so v[0] is channel 1 and v[15] channel 16.
         EXPECT_EQ(v[0].deviceSamples, u"1024");
         EXPECT_EQ(v[0].deviceUnit, u"mm/s");
         EXPECT_EQ(v[0].deviceHighFrequency, u"1000");
         EXPECT_EQ(v[0].pointCode, u"P1");
         EXPECT_EQ(v[0].programUnit, u"mm/s");
         EXPECT_EQ(v[0].programHighFrequency, u"1000");
         EXPECT_EQ(v[0].programSamples, u"1024");
         EXPECT_EQ(v[0].pointName, u"Bearing");
         // Neither side has channel 16: an empty row.
         EXPECT_EQ(v[15].flags, 0u);
         EXPECT_TRUE(v[15].deviceUnit.empty() && v[15].programUnit.empty() && v[15].pointCode.empty());
         EXPECT_EQ(t[0].deviceUnit, u"rpm");
         EXPECT_EQ(t[0].programUnit, u"rpm");
         EXPECT_EQ(t[0].pointCode, u"T1");
         EXPECT_EQ(t[0].pointName, u"Shaft");
         EXPECT_EQ(t[1].flags, 0u);
       }},
      {"no program channel at all", [](ScriptedCfg &c) { c.ClearProgramSide(); }, S_OK, false, k15, k15, 1, 1,
       [](auto &v, auto &) { EXPECT_EQ(v[0].flags, 0u); }},
      {"device-only channel 5", [](ScriptedCfg &c) { c.DropProgramVibration(5); }, S_OK, true, k15, k15, 1, 1,
       [](auto &v, auto &) {
         // A channel only the device has is no mismatch: the row has no flag, bit 4 stays in both
         // masks and the match holds.
         EXPECT_EQ(v[4].flags, 0u);
         EXPECT_EQ(v[4].deviceUnit, u"mm/s");
         EXPECT_TRUE(v[4].programUnit.empty() && v[4].pointCode.empty());
       }},
      {"program-only channel 7", [](ScriptedCfg &c) { c.DropDeviceVibration(7); }, S_OK, false, k15 & ~0x40u,
       k15 & ~0x40u, 1, 1,
       [](auto &v, auto &) {
         // The reverse does break the match. Channel 7 is bit 6, 0x40, and leaves the configured
         // mask as well as the valid one, since the device does not have it.
         EXPECT_EQ(v[6].flags, kRowProgramOnly);
         EXPECT_TRUE(v[6].deviceUnit.empty());
         EXPECT_EQ(v[6].programUnit, u"mm/s");
       }},
      {"Fhigh 1000 against 1000.5", [](ScriptedCfg &c) { c.ProgramVibration(3).highFrequency = 1000.5f; }, S_OK, false,
       k15, k15 & ~0x4u, 1, 1,
       [](auto &v, auto &) {
         // A difference of 0.5 is enough for the flag. Channel 3 loses its valid bit 0x4 but stays
         // configured, because the device does have it.
         EXPECT_EQ(v[2].flags, kRowHighFrequency);
         EXPECT_EQ(v[2].deviceHighFrequency, u"1000");
         EXPECT_EQ(v[2].programHighFrequency, u"1000.5");
       }},
      {"samples differ", [](ScriptedCfg &c) { c.ProgramVibration(2).samples = 2048; }, S_OK, false, k15, k15 & ~0x2u, 1,
       1, [](auto &v, auto &) { EXPECT_EQ(v[1].flags, kRowSamples); }},
      {"unit 999 without a name on the device", [](ScriptedCfg &c) { c.DeviceVibration(4).unit = 999; }, S_OK, false,
       k15, k15 & ~0x8u, 1, 1,
       [](auto &v, auto &) {
         // Units 101 and 999 do not convert under the scripted rule either, so this case alone
         // does not show that the missing name sets the flag; the next one does.
         EXPECT_EQ(v[3].flags, kRowUnits);
         EXPECT_EQ(v[3].deviceUnit, u"?(999)");
         EXPECT_EQ(v[3].programUnit, u"mm/s");
       }},
      {"unit 999 on a device-only channel",
       [](ScriptedCfg &c) {
         // Without a program channel there is no unit to convert to, so the flag can only come
         // from the missing name. Channel 9 is bit 8, 0x100.
         c.DropProgramVibration(9);
         c.DeviceVibration(9).unit = 999;
       },
       S_OK, false, k15, k15 & ~0x100u, 1, 1, [](auto &v, auto &) { EXPECT_EQ(v[8].flags, kRowUnits); }},
      {"vibration units not convertible", [](ScriptedCfg &c) { c.ProgramVibration(1).unit = 301; }, S_OK, false, k15,
       k15 & ~0x1u, 1, 1,
       [](auto &v, auto &) {
         EXPECT_EQ(v[0].flags, kRowUnits);
         EXPECT_EQ(v[0].programUnit, u"Hz");
       }},
      {"convertible units of a kind", [](ScriptedCfg &c) { c.ProgramVibration(1).unit = 102; }, S_OK, true, k15, k15, 1,
       1, [](auto &v, auto &) { EXPECT_EQ(v[0].programUnit, u"in/s"); }},
      {"tacho unit difference",
       [](ScriptedCfg &c) {
         // Program unit 301 against device unit 201 falls into different hundreds, so only the
         // valid bit of tacho 1 goes; the vibration masks stay whole.
         c.SetProgramTacho(1, {301, u"T1", u"Shaft"});
       },
       S_OK, false, k15, k15, 1, 0,
       [](auto &, auto &t) {
         EXPECT_EQ(t[0].flags, kRowUnits);
         EXPECT_EQ(t[0].programUnit, u"Hz");
         EXPECT_EQ(t[0].deviceUnit, u"rpm");
       }},
      {"program-only tacho 3",
       [](ScriptedCfg &c) {
         // Tacho 3 is not on the device, so its bit 2 appears in neither tacho mask and both stay
         // at 1.
         c.set.programTacho.add(3, {201, u"T3", u"Fan"});
       },
       S_OK, false, k15, k15, 1, 1, [](auto &, auto &t) { EXPECT_EQ(t[2].flags, kRowProgramOnly); }},
      {"a unit test that fails", [](ScriptedCfg &c) { c.failing = std::make_pair(101, 101); }, E_FAIL, false, 0, 0, 0,
       0,
       [](auto &v, auto &t) {
         // Every vibration channel has the pair 101 and 101, so the comparison stops at the first
         // one, before any row or mask bit is kept.
         EXPECT_TRUE(v.empty()) << "channel 1 is the first one tested";
         EXPECT_TRUE(t.empty());
       }},
      {"a tacho unit test that fails", [](ScriptedCfg &c) { c.failing = std::make_pair(201, 201); }, E_FAIL, false, k15,
       k15, 0, 0,
       [](auto &v, auto &t) {
         // Vibration is finished before the tacho channels are tested, so its rows and masks are
         // complete while the tacho masks stay 0.
         EXPECT_EQ(v.size(), 16u) << "the rows built so far stay";
         EXPECT_TRUE(t.empty());
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCfg cfg;
    // The set has to be filled before the change runs, since the changes edit or drop channels
    // that must already be there.
    matchingSet(&cfg.set);
    c.change(cfg);
    Owner owner;
    CConfigComparison comparison;
    comparison.SetOwner(&owner);
    EXPECT_EQ(comparison.CompareConfigurations(&cfg), c.result);
    // The owner is told exactly once per comparison, and a comparison that fails tells it false.
    EXPECT_EQ(owner.told, std::vector<bool>{c.match});
    const ConfigMasks m = comparison.Masks();
    EXPECT_EQ(m.vibrationConfigured, c.vibrationConfigured);
    EXPECT_EQ(m.vibrationValid, c.vibrationValid);
    EXPECT_EQ(m.tachoConfigured, c.tachoConfigured);
    EXPECT_EQ(m.tachoValid, c.tachoValid);
    const auto v = comparison.VibrationRows();
    const auto t = comparison.TachoRows();
    // The row checks index up to v[15] and t[2], so the sizes are asserted first. Failing cases
    // have fewer rows and check the sizes themselves.
    if (c.result == S_OK) {
      ASSERT_EQ(v.size(), 16u);
      ASSERT_EQ(t.size(), 3u);
    }
    c.rows(v, t);
  }
}

TEST(ConfigComparisonTest, EveryComparisonStartsAfreshAndNeedsAProcessor) {
  CConfigComparison comparison;
  EXPECT_EQ(comparison.CompareConfigurations(nullptr), E_POINTER);
  EXPECT_TRUE(comparison.VibrationRows().empty());
  EXPECT_EQ(comparison.Masks(), ConfigMasks{});

  ScriptedCfg cfg;
  matchingSet(&cfg.set);
  EXPECT_EQ(comparison.CompareConfigurations(&cfg), S_OK) << "no owner: nothing to tell";
  EXPECT_EQ(comparison.Masks().vibrationValid, 0x7FFFu);
  EXPECT_EQ(comparison.CompareConfigurations(nullptr), E_POINTER);
  EXPECT_EQ(comparison.VibrationRows().size(), 16u) << "a call without a processor changes nothing";

  // With the device side emptied the call still succeeds, and every program channel turns into a
  // program-only row.
  cfg.set.deviceVibration = {};
  cfg.set.deviceTacho = {};
  EXPECT_EQ(comparison.CompareConfigurations(&cfg), S_OK);
  EXPECT_EQ(comparison.VibrationRows().size(), 16u);
  EXPECT_EQ(comparison.Masks(), ConfigMasks{}) << "the masks are rebuilt";
  EXPECT_EQ(comparison.VibrationRows()[0].flags, kRowProgramOnly);
}

// The real processor on the data objects: without a units-difference object the
// unit test cannot tell, and the owner hears "no match".
TEST(ConfigComparisonTest, WithoutUnitsDifferenceTheOwnerHearsNoMatch) {
  // This test has no fixture, so it registers the data objects itself before it makes any.
  registerDataObjects();
  CfgProcessor cfg;
  ASSERT_EQ(cfg.SetUnitTypes(unitList().get()), S_OK);
  ASSERT_EQ(cfg.SetProgramConfiguration(programConfig({1}, {}).get()), S_OK);
  DeviceRecords d;
  d.vibroMask = 1;
  d.vibro = {{1, 101}};
  d.samples = 1024;
  // Samples and high frequency equal those programConfig gives channel 1, 1024 and 1001, so only
  // the unit test can decide the match.
  d.highFrequency = 1001;
  ASSERT_EQ(cfg.SetDeviceConfiguration(stationary(d).get()), S_OK);
  Owner owner;
  CConfigComparison comparison;
  comparison.SetOwner(&owner);
  // The error of the unit test comes back as the result of the whole comparison.
  EXPECT_EQ(comparison.CompareConfigurations(&cfg), E_FAIL);
  // The same comparison and processor go on being used: supplying the object is enough for the
  // next run to succeed.
  ASSERT_EQ(cfg.SetUnitsDiff(unitsDiff().get()), S_OK);
  EXPECT_EQ(comparison.CompareConfigurations(&cfg), S_OK);
  EXPECT_EQ(owner.told, (std::vector<bool>{false, true}));
  EXPECT_EQ(comparison.Masks().vibrationValid, 1u);
}

}  // namespace
}  // namespace sgtasks::test
