// The device capability objects against the recording fake of the machine editor control and the
// fake container's reference data (directions, and units filtered by a real IntArray).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "devicecap.h"
#include "hrcheck.h"
#include "pagefixture.h"
#include "qx/com.h"
#include "qx/fakes/container.h"
#include "qxdbobj/dbservices.h"
#include "qx/fakes/rigeditor.h"
#include "qx/testing.h"
#include "qx/text.h"

namespace devcaptest {

using mes_device::DeviceCap_base;
using mes_device::GetDeviceCap;
using pageviewers::HrDecision;
using qx::fakes::FakeRigEditor;
using Calls = std::vector<std::string>;

// The dictionary's units: velocity has two, so a group gives all its units and the first is 102.
const std::vector<qx::fakes::UnitRow> kDevCapUnits = {
    {101, u"Acceleration, m/s2", u"m/s2", 21}, {102, u"Velocity, mm/s", u"mm/s", 22},
    {105, u"Velocity, in/s", u"in/s", 22},     {103, u"Displacement, um", u"um", 23},
    {104, u"Voltage, mV", u"mV", 24},          {201, u"Frequency, Hz", u"Hz", 13},
};
// Keeps the table's order, which the expected Add calls depend on: group 22 gives 102 then 105,
// because row 105 stands after 102. A group without rows gives an empty list.
std::vector<ULONG> unitsOf(ULONG group) {
  std::vector<ULONG> ids;
  for (const auto& r : kDevCapUnits)
    if (static_cast<ULONG>(r.group) == group) ids.push_back(static_cast<ULONG>(r.id));
  return ids;
}

// Fixture that puts the fake reference data into the fake container as a global and collects every
// text the HRESULT policy receives in reports. A test runs a capability object against a fake
// editor, then compares the editor's call log, its stored values and reports.
class DeviceCapTest : public ::testing::Test {
 protected:
  // The tests create template objects through CoCreateInstance, so both component libraries must
  // be registered before the first test of the suite runs.
  static void SetUpTestSuite() {
    ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("ZeltValueObjects").string(),
                                   qx::test::componentPath("qxdatcls").string()}),
              0);
  }
  // The language is set again for each test because a test may leave it at 1049. The unit rows
  // replace the fake's own, so the unit ids the tests expect come from kDevCapUnits alone.
  void SetUp() override {
    pvtest::setLanguage(1033);
    refData->setUnitRows(kDevCapUnits);
    container->setGlobal(CLSID_RefData, refData.get());
    // A raw pointer without a reference of its own; container keeps the object alive. Tests pass
    // &unknown, since the capability methods take a pointer to the interface pointer.
    unknown = static_cast<IObjectContainer*>(container.get());
    answer(HrDecision::GoOn);
    pageviewers::SetHrCheckLog([](const std::u16string&) {});
  }
  // The policy installed by answer captures this, so it must be removed before the fixture object
  // is destroyed.
  void TearDown() override {
    pageviewers::SetHrCheckPolicy({});
    pageviewers::SetHrCheckLog({});
  }
  // Sets what the code under test does after a failed HRESULT and records each report. A later
  // call replaces the earlier policy but leaves reports as it is, so a test that counts again
  // clears it first.
  void answer(HrDecision d) {
    pageviewers::SetHrCheckPolicy([this, d](const std::u16string& t) {
      reports.push_back(qx::toUtf8(t));
      return d;
    });
  }
  IRigEditor* editorOf(const qx::ComPtr<FakeRigEditor>& e) { return static_cast<IRigEditor*>(e.get()); }
  // The signal of the editor's default point.
  qx::ComPtr<ISignal> defaultSignal(const qx::ComPtr<FakeRigEditor>& e) {
    qx::ComPtr<IRigEditorGrid> grid;
    qx::ComPtr<IMachineTemplateME> t;
    qx::ComPtr<IPoint> p;
    qx::ComPtr<ISignal> s;
    EXPECT_EQ(e->GetGrid(grid.put()), S_OK);
    EXPECT_EQ(grid->GetDevTemplate(t.put()), S_OK);
    EXPECT_EQ(t->GetDefaultPnt(p.put()), S_OK);
    EXPECT_EQ(p->Signal(s.put()), S_OK);
    // The walk to the signal is itself recorded. Clearing the log here means that later checks see
    // only the calls made by the method under test.
    e->log()->clear();
    return s;
  }

  qx::ComPtr<qx::fakes::FakeContainer> container = qx::fakes::FakeContainer::create();
  qx::ComPtr<qx::fakes::FakeRefData> refData = qx::fakes::FakeRefData::create();
  IUnknown* unknown = nullptr;
  std::vector<std::string> reports;
};

// ---- What each model publishes, as the device tables give it ----

struct ExpectedSignal {
  // Member order matters because the tables below use positional initialisation. An empty list
  // means that not even the call fetching that list is expected.
  ULONG type;
  // The groups are unit groups, not unit ids; unitsOf turns them into ids when the expected calls
  // are built.
  std::vector<ULONG> groups, upper, samples, averageTypes, averageCounts, averageSyncs, windows, spectrumAveraging,
      spectrumSync;
  // No value means that SetNotUsed is not expected at all, while 0 means that SetNotUsed(0x0) is.
  std::optional<ULONG> notUsed;
};
struct ExpectedModel {
  ULONG code;
  const char* nameEn;
  const char* nameRu;
  std::vector<ULONG> channels;
  // Directions put one by one into group 1, in this order. An empty list stands for the whole
  // range 9 to 16 instead.
  std::vector<ULONG> vibration;
  std::vector<ExpectedSignal> signalTemplates;
  // These come after the common defaults, so they replace them: model 9 first gets
  // put_HighFrequency(5000) and then put_HighFrequency(1000).
  std::vector<std::string> overrides;  // calls on the default point's signal
};

const std::vector<ULONG> kWnd = {1, 2, 3}, kSpAv = {1, 2}, kSpSync = {1, 2};
// Builds the type 1 template that every model but the PCX-45 shares in shape. Average type,
// windows and spectrum lists are fixed and SetNotUsed(0x0) is expected; only the DRK-740 passes
// its own counts and syncs.
ExpectedSignal waveOf(std::vector<ULONG> groups, std::vector<ULONG> upper, std::vector<ULONG> samples,
                      std::vector<ULONG> counts = {1}, std::vector<ULONG> syncs = {1}) {
  return {1, groups, upper, samples, {1}, counts, syncs, kWnd, kSpAv, kSpSync, 0u};
}
// Every list is empty, so this template yields just two calls: AddSignalType(4) and
// signal4.SetNotUsed(0x3E7E00).
const ExpectedSignal kParam = {4, {}, {}, {}, {}, {}, {}, {}, {}, {}, 0x3E7E00u};
// The monitors take 13 last, after 16. Both the call log and the group's member list are compared
// in order, so sorting these values would fail the test.
const std::vector<ULONG> kCollector = {9, 10, 11}, kMonitor = {9, 10, 11, 14, 15, 16, 13};
const std::vector<ULONG> k8k = {8192}, k8to32 = {8192, 16384, 32768}, k8to64 = {8192, 16384, 32768, 65536};

// Holds codes 3 to 11. Code 2 is left out because it sets neither a name nor a template and has
// its own test.
const std::vector<ExpectedModel>& expectedModels() {
  static const std::vector<ExpectedModel> models = {
      {3, "PCX-25 Collector", "Коллектор PCX-25", {1}, kCollector,
       {waveOf({22}, {5000}, k8to64), kParam}, {"put_HighFrequency(5000)"}},
      {4, "PCX-45 Analyzer", "Анализатор PCX-45", {1, 2}, kCollector,
       {{1, {21, 22, 23, 24}, {}, {}, {1}, {}, {}, kWnd, kSpAv, kSpSync, std::nullopt},
        {2, {21, 22, 23, 24}, {}, {}, {1, 3}, {}, {}, kWnd, {}, {}, 0x3F0000u},
        {3, {21, 22, 23, 24}, {}, {}, {1, 3}, {}, {}, kWnd, {}, {}, 0x3F0000u},
        {4, {}, {}, {}, {}, {}, {}, {}, {}, {}, std::nullopt}},
       {"put_AverageType(1)", "put_AverageCount(1)"}},
      {5, "RL-09M Monitor", "Монитор RL-09M", {1, 2}, kMonitor, {waveOf({22, 23}, {4000}, k8k), kParam}, {}},
      {6, "DRK-410 Monitor", "Монитор DRK-410", {1, 2}, kMonitor,
       {waveOf({21, 22, 23}, {1000, 2000, 3000, 5000, 6000, 10000}, k8to64), kParam}, {}},
      {7, "DRK-411 Monitor", "Монитор DRK-411", {1, 2}, kMonitor,
       {waveOf({21, 22, 23}, {1000, 2000, 3000, 4000, 5000, 6000, 8000, 9000, 10000}, k8to32), kParam}, {}},
      {8, "DRK-780 Monitor", "Монитор DRK-780", {1, 2}, kMonitor,
       {waveOf({21, 22, 23}, {250, 500, 1000, 2000, 4000, 8000}, k8to64), kParam}, {"put_HighFrequency(4000)"}},
      {9, "DRK-210 Collector", "Коллектор DRK-210", {1}, kCollector, {waveOf({22}, {1000}, k8k), kParam},
       {"put_HighFrequency(1000)"}},
      {10, "DRK-220 Collector", "Коллектор DRK-220", {1}, kCollector,
       {waveOf({22}, {1000, 2000, 3000, 4000, 5000}, k8k), kParam}, {}},
      {11, "DRK-740 Analyzer", "Анализатор DRK-740", {1, 2}, kCollector,
       {waveOf({21, 22, 23, 24}, {500, 1000, 2000, 4000, 8000, 16000, 32000}, k8to64, {1, 2, 4, 8, 16}, {1, 2}),
        kParam},
       {}},
  };
  return models;
}

std::string num(ULONG v) { return std::to_string(v); }

// The calls that fill the editor's direction list from the fake dictionary.
void directionCalls(Calls& c, const std::vector<ULONG>& vibration) {
  // The list is fetched and emptied before it is filled. Rows come next, then the three groups,
  // then their members, so that each insertion names an existing direction and group. Group 2 is
  // filled before group 1.
  c.push_back("grid.GetDirectionTypes");
  c.push_back("directionTypes.Free");
  for (const auto& d : qx::fakes::fakeDirectionRows())
    c.push_back("directionTypes.Add(" + std::to_string(d.id) + "," + qx::toUtf8(d.name) + ")");
  for (const char* g : {"0", "1", "2"}) c.push_back(std::string("directionTypes.AddGroup(") + g + ",)");
  c.push_back("directionTypes.GrpInsertRange(9,16,0)");
  for (const char* d : {"9", "10", "11", "12"}) c.push_back(std::string("directionTypes.GrpInsert(") + d + ",2)");
  if (vibration.empty())
    c.push_back("directionTypes.GrpInsertRange(9,16,1)");
  else
    for (ULONG d : vibration) c.push_back("directionTypes.GrpInsert(" + num(d) + ",1)");
}

// The twelve writes that every band gets, whether it belongs to the default point or to the
// template. Only the name, range type, central frequencies and limits vary. Unit 102 is the first
// unit of group 22, and SetChanged closes the sequence after all fields are written.
void bandCalls(Calls& c, const std::string& o, const char* name, const char* range, const char* cf, const char* cfn,
               const char* low, const char* high) {
  for (const std::string& s :
       {std::string("put_Name(") + name + ")", std::string("put_UnitType(102)"), std::string("put_BandParam(1)"),
        std::string("put_CentralFrequency(") + cf + ")", std::string("put_CentralFrequencyN(") + cfn + ")",
        std::string("put_BandRangesType(") + range + ")", std::string("put_LowFrequency(") + low + ")",
        std::string("put_HighFrequency(") + high + ")", std::string("put_Calculated(1)"),
        std::string("put_HighWarningLevel(12)"), std::string("put_HighAlarmLevel(24)"),
        std::string("SetChanged(0xFFFFFFFF)")})
    c.push_back(o + "." + s);
}

// The defaults are the same for every model that has a template; what differs by model follows
// later as overrides. The text tables run in parallel: entry 0 names the point, entry 1 its
// control band, and entries 2 to 6 the five template bands.
void defaultCalls(Calls& c, bool russian) {
  const char* const en[] = {"Point", "RMS 10-1000", "Absolute band", "Relative band, Hz", "Relative band, %",
                            "Peak-peak", "Peak"};
  const char* const ru[] = {"Точка", "СКЗ 10-1000", "Абсолютная полоса", "Относительная полоса, Гц",
                            "Относительная полоса, %", "Размах", "Пик"};
  const char* const* t = russian ? ru : en;
  c.push_back("template.GetDefaultPnt");
  c.push_back(std::string("defaultPoint.put_Name(") + t[0] + ")");
  c.push_back("defaultPoint.SetDirection(0,9)");
  c.push_back("defaultPoint.SetDirection(1,10)");
  c.push_back("defaultPoint.put_Label( )");
  c.push_back("defaultPoint.Signal");
  for (const char* s : {"put_SignalType(1)", "put_UnitType(102)", "put_Samples(8192)", "put_HighFrequency(5000)",
                        "put_AverageType(1)", "put_AverageCount(1)", "put_AverageSync(1)", "put_SpectrumWindow(1)",
                        "put_SpectrumAveraging(1)", "put_SpectrumSync(1)"})
    c.push_back(std::string("defaultPoint.signal.") + s);
  c.push_back("defaultPoint.SetChanged(0xFFFFFFFF)");
  c.push_back("defaultPoint.Control");
  c.push_back("defaultPoint.control.Add");
  // The point's own band has the same range type and limits as template band 1 but another name,
  // "RMS 10-1000" instead of "Absolute band".
  bandCalls(c, "defaultPoint.control[0]", t[1], "1", "0", "0", "10", "1000");
  const char* const ranges[] = {"1", "2", "3", "4", "5"};
  const char* const cf[] = {"0", "1", "1", "1", "1"};
  const char* const low[] = {"10", "6.25", "5", "5", "5"};
  const char* const high[] = {"1000", "6.25", "5", "5", "5"};
  for (int i = 0; i < 5; ++i) {
    c.push_back(std::string("template.GetDefaultBand(") + ranges[i] + ")");
    // Entries are matched by index: i = 3 takes range "4", name t[5] "Peak-peak", central
    // frequency 1 and limits 5 and 5.
    bandCalls(c, std::string("defaultBand") + ranges[i], t[2 + i], ranges[i], cf[i], cf[i], low[i], high[i]);
  }
}

// The list is fetched once and then filled. With units set, each value is a group that expands to
// its units: {22} gives one UnitsType call, then Add(102) and Add(105). Without it the values are
// added as they stand.
void listCalls(Calls& c, const std::string& tpl, const char* list, const std::vector<ULONG>& values, bool units) {
  if (values.empty()) return;
  c.push_back(tpl + "." + list);
  for (ULONG v : values) {
    if (units) {
      for (ULONG u : unitsOf(v)) c.push_back(tpl + "." + list + ".Add(" + num(u) + ")");
    } else {
      c.push_back(tpl + "." + list + ".Add(" + num(v) + ")");
    }
  }
}

// Builds the whole log of one SetupEditor call in order: name, filter types, channels, directions,
// signal templates, common defaults, overrides. The test compares complete logs, so an added,
// missing or moved editor call in the product code has to be matched here.
Calls expectedCalls(const ExpectedModel& m, bool russian) {
  Calls c = {"editor.GetGrid", "grid.GetFilterTypes",
             std::string("editor.SetName(") + (russian ? m.nameRu : m.nameEn) + ")"};
  // The filter type list is fetched for every model, but only the PCX-45 puts entries into it, and
  // it does so before the template is requested.
  if (m.code == 4) {
    c.push_back(russian ? "filterTypes.Add(0,Октава)" : "filterTypes.Add(0,Octave)");
    c.push_back(russian ? "filterTypes.Add(1,1/3 октавы)" : "filterTypes.Add(1,1/3 octave)");
  }
  c.push_back("grid.GetDevTemplate");
  c.push_back("template.Channels");
  for (ULONG n : m.channels) c.push_back("template.Channels.Add(" + num(n) + ")");
  directionCalls(c, m.vibration);
  for (const ExpectedSignal& s : m.signalTemplates) {
    const std::string t = "signal" + num(s.type);
    c.push_back("template.AddSignalType(" + num(s.type) + ")");
    listCalls(c, t, "UnitsType", s.groups, true);
    listCalls(c, t, "UpperFreq", s.upper, false);
    listCalls(c, t, "Samples", s.samples, false);
    listCalls(c, t, "AverageType", s.averageTypes, false);
    listCalls(c, t, "AverageCount", s.averageCounts, false);
    listCalls(c, t, "AverageSync", s.averageSyncs, false);
    listCalls(c, t, "AverageWindow", s.windows, false);
    listCalls(c, t, "SpectrumAverageType", s.spectrumAveraging, false);
    listCalls(c, t, "SpectrumAverageSync", s.spectrumSync, false);
    if (s.notUsed) {
      // The mask is formatted to match the fake's log text, for example 0x3E7E00, and 0x0 for an
      // empty mask.
      char mask[16];
      std::snprintf(mask, sizeof mask, "0x%X", static_cast<unsigned>(*s.notUsed));
      c.push_back(t + ".SetNotUsed(" + mask + ")");
    }
  }
  defaultCalls(c, russian);
  // A model with overrides fetches the default point and its signal a second time; one without
  // makes no further call after the common defaults.
  if (!m.overrides.empty()) {
    c.push_back("template.GetDefaultPnt");
    c.push_back("defaultPoint.Signal");
    for (const std::string& o : m.overrides) c.push_back("defaultPoint.signal." + o);
  }
  return c;
}

TEST_F(DeviceCapTest, EveryModelFillsTheEditorInTheCommonOrderInBothLanguages) {
  // English runs first and Russian second; the checks on the first and last language asked at the
  // end rely on this order.
  for (DWORD lang : {1033u, 1049u}) {
    pvtest::setLanguage(lang);
    for (const ExpectedModel& m : expectedModels()) {
      SCOPED_TRACE("model " + std::to_string(m.code) + ", language " + std::to_string(lang));
      auto editor = FakeRigEditor::create(m.code == 4 ? CLSID_RigEditor45 : CLSID_RigEditor);
      mes_device::IDeviceCap* cap = GetDeviceCap(m.code);
      ASSERT_NE(cap, nullptr);
      cap->SetupEditor(editorOf(editor), &unknown);
      const Calls expected = expectedCalls(m, lang == 1049);
      const Calls got = editor->log()->calls();
      EXPECT_EQ(got, expected);
      // The comparison above prints both whole logs, which are long, so this loop names the first
      // differing entry. It stops at the shorter log: if one is only the beginning of the other,
      // nothing is added here and the comparison alone fails.
      for (size_t i = 0; i < std::min(got.size(), expected.size()); ++i)
        if (got[i] != expected[i]) {
          ADD_FAILURE() << "first difference at " << i << ": " << got[i] << " / " << expected[i];
          break;
        }
      // Horizontal, vertical, axial and no direction are the parameter directions of every model.
      EXPECT_EQ(editor->list("directionTypes")->members(EN_DG_PARAMETER), (std::vector<ULONG>{9, 10, 11, 12}));
      EXPECT_EQ(editor->list("directionTypes")->members(EN_DG_VIBRATION), m.vibration);
    }
  }
  EXPECT_TRUE(reports.empty());
  // The dictionary was asked in the resource language, each unit group through a filter of its own.
  const auto languages = refData->languagesAsked();
  EXPECT_EQ(languages.front(), 1033u);
  EXPECT_EQ(languages.back(), 1049u);
  const auto filters = refData->filtersAsked();
  // No query may combine groups. A size of 0 is accepted too.
  EXPECT_TRUE(
      std::all_of(filters.begin(), filters.end(), [](const std::vector<ULONG>& f) { return f.size() <= 1; }));
  // Group 24 appears only in the tables of the PCX-45 and DRK-740, so finding it shows that their
  // longer group lists were read through to the last entry.
  EXPECT_NE(std::find(filters.begin(), filters.end(), std::vector<ULONG>{24}), filters.end());
}

// Codes 2 to 11 have an object each; 1 and 12 are the neighbours just outside. Every object must
// differ from those before it, and asking again must return the same pointer, so callers hold a
// shared object and do not release it.
TEST_F(DeviceCapTest, ObjectsByDeviceTypeCode) {
  for (ULONG code : {0u, 1u, 12u, 0xFFFFFFFFu}) EXPECT_EQ(GetDeviceCap(code), nullptr) << code;
  std::vector<mes_device::IDeviceCap*> seen;
  for (ULONG code = 2; code <= 11; ++code) {
    mes_device::IDeviceCap* cap = GetDeviceCap(code);
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), cap), 0);
    EXPECT_EQ(GetDeviceCap(code), cap);  // the one object of the model
    seen.push_back(cap);
  }
  // Only the PCX-45 carries the envelope filter: the others touch neither the signal nor the record.
  auto editor = FakeRigEditor::create();
  auto signal = defaultSignal(editor);
  SPECTRUMREC_tag record{};
  // Setup 2 with passband 1 is a valid filter, which the PCX-45 would write to the signal. An
  // empty log therefore means that the other models ignored the call, not that the record held
  // nothing to apply.
  record.filter_passband_setup_id = 2;
  record.filter_passband = 1.0f;
  for (ULONG code = 2; code <= 11; ++code) {
    if (code == 4) continue;
    GetDeviceCap(code)->ApplyEnvelopeFilter(&record, signal.get());
    // The null spectrum is deliberate: these models must return without touching it.
    GetDeviceCap(code)->ReadEnvelopeFilter(signal.get(), nullptr);
  }
  EXPECT_TRUE(editor->log()->calls().empty());
  // The same record and signal do produce calls for code 4, which proves that the empty log above
  // was not caused by the set-up.
  GetDeviceCap(4)->ApplyEnvelopeFilter(&record, signal.get());
  EXPECT_FALSE(editor->log()->calls().empty());
}

// Code 2 stops after the directions: no name, no filter types, no device template. Its empty
// vibration list is the case where group 1 receives the whole range 9 to 16, the same members as
// group 0.
TEST_F(DeviceCapTest, GeneralFillsOnlyTheDirectionsWithEveryDirectionForVibration) {
  auto editor = FakeRigEditor::create();
  GetDeviceCap(2)->SetupEditor(editorOf(editor), &unknown);
  Calls expected = {"editor.GetGrid", "grid.GetFilterTypes"};
  directionCalls(expected, {});
  EXPECT_EQ(editor->log()->calls(), expected);
  const std::vector<ULONG> all = {9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(editor->list("directionTypes")->members(EN_DG_ALL), all);
  EXPECT_EQ(editor->list("directionTypes")->members(EN_DG_VIBRATION), all);
  EXPECT_TRUE(editor->list("filterTypes")->items().empty());
  EXPECT_TRUE(editor->text("editor", "Name").empty());
  EXPECT_TRUE(reports.empty());
}

// Model 5 names its vibration directions explicitly, so insertions into the groups are still
// attempted although the list has no such items. The groups themselves must exist all the same.
TEST_F(DeviceCapTest, AnEmptyDirectionTableLeavesThreeGroupsAndNoRange) {
  refData->setDirectionRows({});
  auto editor = FakeRigEditor::create();
  GetDeviceCap(5)->SetupEditor(editorOf(editor), &unknown);
  const auto* list = editor->list("directionTypes");
  EXPECT_TRUE(list->items().empty());
  EXPECT_EQ(list->groupNames().size(), 3u);
  const Calls calls = editor->log()->calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& c) { return c.find("GrpInsertRange") != std::string::npos; }),
            0);
  // The refused group insertions are not reported.
  EXPECT_TRUE(reports.empty());
}

TEST_F(DeviceCapTest, AnUnreachableDictionary) {
  // The direction list stays empty without a report, however the dictionary fails.
  auto editor = FakeRigEditor::create();
  qx::ComPtr<INameIDArray> list;
  qx::ComPtr<IRigEditorGrid> grid;
  ASSERT_EQ(editor->GetGrid(grid.put()), S_OK);
  ASSERT_EQ(grid->GetDirectionTypes(list.put()), S_OK);
  // An entry is placed in the list first, so that finding it empty afterwards proves the old
  // content was removed even though the dictionary failed.
  ASSERT_EQ(list->Add(1, nullptr), S_OK);
  refData->failKind(REFDATA_DIRECTION_TYPES, E_FAIL);
  DeviceCap_base::FillDirectionTypes(list.get(), {}, &unknown);
  EXPECT_TRUE(editor->list("directionTypes")->items().empty());
  // Two different ways of having no container: a null pointer, and below a valid pointer to a null
  // interface. Both must end as quietly as the failed read.
  DeviceCap_base::FillDirectionTypes(list.get(), {}, nullptr);
  IUnknown* none = nullptr;
  DeviceCap_base::FillDirectionTypes(list.get(), {}, &none);
  EXPECT_TRUE(reports.empty());
  DeviceCap_base::FillDirectionTypes(nullptr, {}, &unknown);  // no list: nothing

  // Units: a report for each group read, and the default unit becomes 0.
  EXPECT_EQ(DeviceCap_base::FirstUnitOfGroup(22, nullptr), 0u);
  EXPECT_EQ(reports.size(), 1u);
  // The direction failure set earlier stays active during the SetupEditor call below, but it adds
  // nothing to the count because direction failures are silent.
  refData->failKind(REFDATA_UNIT_TYPES, static_cast<HRESULT>(0x80040002u));
  editor = FakeRigEditor::create();
  reports.clear();
  GetDeviceCap(3)->SetupEditor(editorOf(editor), &unknown);
  EXPECT_EQ(editor->number("defaultPoint.signal", "UnitType"), 0);
  EXPECT_TRUE(editor->dwords("signal1.UnitsType")->values().empty());
  // The waveform's one group, the default point and its six bands.
  EXPECT_EQ(reports.size(), 1u + 1u + 6u);
}

// Reads the values the fake stored instead of its log, so it checks the final state. The DRK-410
// is used because it has no overrides and therefore shows the common defaults unchanged.
TEST_F(DeviceCapTest, DefaultsCarryTheVelocityUnitAndTheLevels) {
  auto editor = FakeRigEditor::create();
  GetDeviceCap(6)->SetupEditor(editorOf(editor), &unknown);
  for (const std::string o : {"defaultPoint.control[0]", "defaultBand1", "defaultBand2", "defaultBand3",
                              "defaultBand4", "defaultBand5"}) {
    SCOPED_TRACE(o);
    EXPECT_EQ(editor->number(o, "UnitType"), 102);
    EXPECT_EQ(editor->number(o, "HighWarningLevel"), 12);
    EXPECT_EQ(editor->number(o, "HighAlarmLevel"), 24);
    EXPECT_EQ(editor->number(o, "BandParam"), EN_BP_BAND);
    EXPECT_EQ(editor->number(o, "Calculated"), 1);
    EXPECT_EQ(editor->number(o, "Changed"), 0xFFFFFFFFu);
  }
  EXPECT_EQ(editor->number("defaultBand4", "BandRangesType"), E_BAND_RANGES_PEAKPEAK);
  EXPECT_EQ(editor->text("defaultBand5", "Name"), u"Peak");
  EXPECT_EQ(editor->number("defaultPoint", "Direction1"), E_PNT_DIRECTION_V);
  // The DRK-410 keeps the common high frequency.
  EXPECT_EQ(editor->number("defaultPoint.signal", "HighFrequency"), 5000);
}

TEST_F(DeviceCapTest, AFailingEditorCallGoesOnOrStopsTheRest) {
  auto editor = FakeRigEditor::create();
  editor->log()->failOn("template.Channels", E_FAIL);
  GetDeviceCap(3)->SetupEditor(editorOf(editor), &unknown);
  // Asserted, not just expected, because the next lines index reports[0].
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("Channels"), std::string::npos);
  EXPECT_NE(reports[0].find("Unspecified error"), std::string::npos);
  Calls calls = editor->log()->calls();
  EXPECT_EQ(calls.back(), "defaultPoint.signal.put_HighFrequency(5000)");  // the rest ran

  answer(HrDecision::Stop);
  editor = FakeRigEditor::create();
  editor->log()->failOn("template.Channels", E_FAIL);
  // The failing call is still logged, so template.Channels must be the last entry: nothing after
  // it ran, and the stop ended inside SetupEditor without an exception reaching the test.
  GetDeviceCap(3)->SetupEditor(editorOf(editor), &unknown);  // the stop does not leave SetupEditor
  calls = editor->log()->calls();
  EXPECT_EQ(calls.back(), "template.Channels");

  // A refused value of a list is not reported and the next values follow.
  answer(HrDecision::GoOn);
  reports.clear();
  editor = FakeRigEditor::create();
  // One value in the middle of the list is refused. 16384 must be missing while 32768 and 65536
  // are still added, which shows that the loop does not end at the failure.
  editor->log()->failOn("signal1.Samples.Add(16384)", E_FAIL);
  GetDeviceCap(3)->SetupEditor(editorOf(editor), &unknown);
  EXPECT_EQ(editor->dwords("signal1.Samples")->values(), (std::vector<ULONG>{8192, 32768, 65536}));
  EXPECT_TRUE(reports.empty());
}

// ---- The PCX-45's envelope filter ----

struct PassbandCase {
  LONG setup;
  float passband;
  double expectedType;  // the type before the call is 5
  size_t reports;
};

TEST_F(DeviceCapTest, ApplyEnvelopeFilterWritesTheCentreAndTheOctaveFraction) {
  // Passband 1 gives type 0 and 3 gives type 1, with 1.00005 still taken as 1. Passband 2 matches
  // neither: the type keeps 5 and one report is made. A setup other than 2 is reported but does
  // not block the write, so {3, 3.0} still gives type 1, and {7, 0.5} fails both checks for two
  // reports.
  const PassbandCase cases[] = {
      {2, 1.0f, 0, 0}, {2, 3.0f, 1, 0}, {2, 1.00005f, 0, 0}, {2, 2.0f, 5, 1}, {3, 3.0f, 1, 1}, {7, 0.5f, 5, 2},
  };
  for (const PassbandCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.setup) + " " + std::to_string(c.passband));
    reports.clear();
    auto editor = FakeRigEditor::create(CLSID_RigEditor45);
    auto signal = defaultSignal(editor);
    // Neither valid result is 5, so an untouched type can be told from a written one.
    editor->setNumber("defaultPoint.signal.filter", "Type", 5);
    SPECTRUMREC_tag record{};
    record.filter_passband_setup_id = c.setup;
    record.filter_center_frequency = 125.5f;
    record.filter_passband = c.passband;
    GetDeviceCap(4)->ApplyEnvelopeFilter(&record, signal.get());
    // The centre frequency is expected in every row, including those whose passband or setup is
    // reported. 125.5 is exact in float, so the comparison with a double needs no tolerance.
    EXPECT_EQ(editor->number("defaultPoint.signal.filter", "CentralFrequency"), 125.5);
    EXPECT_EQ(editor->number("defaultPoint.signal.filter", "Type"), c.expectedType);
    EXPECT_EQ(reports.size(), c.reports);
  }
  // Stopping at the unknown fraction ends the operation through its caller.
  answer(HrDecision::Stop);
  auto editor = FakeRigEditor::create(CLSID_RigEditor45);
  auto signal = defaultSignal(editor);
  SPECTRUMREC_tag record{};
  record.filter_passband_setup_id = 2;
  record.filter_passband = 2.0f;
  // SetupEditor keeps a stop to itself, but this method lets it through as an EOleException. The
  // catch is needed to check the code it carries.
  try {
    GetDeviceCap(4)->ApplyEnvelopeFilter(&record, signal.get());
    ADD_FAILURE() << "stopping raises";
  } catch (const pageviewers::EOleException& e) {
    EXPECT_EQ(e.ErrorCode(), E_FAIL);
  }
}

// The reverse of the apply mapping: type 1 gives passband 3 and type 0 gives 1. The unknown type 4
// leaves the passband at its earlier 7, with one report, while setup id 2 and the centre are
// stored all the same.
TEST_F(DeviceCapTest, ReadEnvelopeFilterStoresTheFilterAndAddsItsChangeBits) {
  struct ReadCase {
    double type;
    float expectedPassband;  // 7.0 before the call
    size_t reports;
  };
  const ReadCase cases[] = {{1, 3.0f, 0}, {0, 1.0f, 0}, {4, 7.0f, 1}};
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.type);
    reports.clear();
    auto editor = FakeRigEditor::create(CLSID_RigEditor45);
    auto signal = defaultSignal(editor);
    editor->setNumber("defaultPoint.signal.filter", "Type", c.type);
    editor->setNumber("defaultPoint.signal.filter", "CentralFrequency", 250);
    qx::ComPtr<ISpectrumTemplate> spectrum;
    ASSERT_EQ(CoCreateInstance(CLSID_SpectrumTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_ISpectrumTemplate,
                               spectrum.put_void()),
              S_OK);
    spectrum->GetPtr()->filter_passband = 7.0f;
    // Two change bits are set beforehand, so that the check below can tell adding bits from
    // overwriting the mask.
    ASSERT_EQ(spectrum->SetChanged(CH_SPECTRUM_lines | CH_SPECTRUM_window_type_id), S_OK);
    GetDeviceCap(4)->ReadEnvelopeFilter(signal.get(), spectrum.get());
    const SPECTRUMREC_tag* r = spectrum->GetPtr();
    EXPECT_EQ(r->filter_passband_setup_id, 2);
    EXPECT_EQ(r->filter_center_frequency, 250.0f);
    EXPECT_EQ(r->filter_passband, c.expectedPassband);
    // The same mask is expected for type 4, so the bits are added even when the passband itself
    // was not changed.
    EXPECT_EQ(spectrum->GetChanged(), CH_SPECTRUM_lines | CH_SPECTRUM_window_type_id | 0x38200u);
    EXPECT_EQ(reports.size(), c.reports);
  }
}

// Creates editors through CoCreateInstance, not the fake's own factory. The classes object must be
// alive at that time, and it keeps the instances for inspection after each loop's pointer has been
// released.
TEST_F(DeviceCapTest, TheFakeEditorRegistersUnderBothClassIds) {
  qx::fakes::RigEditorClasses classes;
  for (const CLSID* clsid : {&CLSID_RigEditor, &CLSID_RigEditor45}) {
    qx::ComPtr<IRigEditor> e;
    ASSERT_EQ(CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IRigEditor, e.put_void()), S_OK);
    // Each class gets a matching model: 4 for the PCX-45 editor, 9 for the ordinary one. Creation
    // order then fixes the indexes below, made[0] being the DRK-210 editor.
    GetDeviceCap(*clsid == CLSID_RigEditor45 ? 4 : 9)->SetupEditor(e.get(), &unknown);
  }
  const auto made = classes.created();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[1]->classId(), CLSID_RigEditor45);
  EXPECT_EQ(made[1]->list("filterTypes")->items().size(), 2u);
  EXPECT_EQ(made[0]->text("editor", "Name"), u"DRK-210 Collector");
}

}  // namespace devcaptest
