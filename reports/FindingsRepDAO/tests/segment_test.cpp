// Segment reports written by the writer's rows and read back by the four statements, on both
// backends: the periods and the alarm filter, the grouping of series, missing data, stale rows,
// the checks that leave nothing written, and a stop request.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dbfixture.h"
#include "findingsrepdao.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/testing.h"
#include "qx/text.h"

namespace frdao::test {
namespace {

namespace fs = std::filesystem;

constexpr LONG kSegment = 40;
constexpr uint64_t kSecond = 10'000'000;
constexpr uint64_t kT0 = 133'000'000'000'000'000ULL;
constexpr uint64_t kDay = 86'400 * kSecond;

FILETIME ft(uint64_t v) { return {static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }
uint64_t ticks(const FILETIME& t) { return uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime; }

// A byte array of the samples (the writer reads GetCount and Ary only).
class Samples final : public IByteArray {
 public:
  explicit Samples(std::vector<BYTE> b) : b_(std::move(b)) {}
  HRESULT QueryInterface(REFIID, void** ppv) override { return *ppv = nullptr, E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Alloc(ULONG) override { return E_NOTIMPL; }
  HRESULT Expand(ULONG) override { return E_NOTIMPL; }
  HRESULT Detach(ULONG) override { return E_NOTIMPL; }
  ULONG GetCount() override { return static_cast<ULONG>(b_.size()); }
  HRESULT SetAutoExpandDelta(ULONG) override { return E_NOTIMPL; }
  HRESULT SetCountToTransmit(ULONG) override { return E_NOTIMPL; }
  BYTE* Ary() override { return b_.data(); }
  HRESULT Add(BYTE) override { return E_NOTIMPL; }

 private:
  std::vector<BYTE> b_;
};

class Entries final : public IFindingsRep_WriteMachines {
 public:
  HRESULT QueryInterface(REFIID, void** ppv) override { return *ppv = nullptr, E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Alloc(ULONG) override { return E_NOTIMPL; }
  HRESULT Expand(ULONG) override { return E_NOTIMPL; }
  HRESULT Detach(ULONG) override { return E_NOTIMPL; }
  ULONG GetCount() override { return static_cast<ULONG>(e_.size()); }
  HRESULT SetAutoExpandDelta(ULONG) override { return E_NOTIMPL; }
  HRESULT SetCountToTransmit(ULONG) override { return E_NOTIMPL; }
  FindingsRep_WriteMachine_tag* Ary() override { return e_.data(); }

  std::vector<FindingsRep_WriteMachine_tag> e_;
};

// One machine's entry of a report.
struct MachineData {
  DWORD code;
  DWORD alarm = 0, warning = 0, recom = 1, hours = 0;
  std::vector<BYTE> states, regimes;
};

class SegmentReports : public arvtest::DbTest {
 protected:
  SegmentReports() { schema_ = "qx_tsql.meta"; }
  void SetUp() override {
    ASSERT_TRUE(qx::test::oncePerHome([] { return qx::test::registerComponents({"FindingsRepDO"}); }));
    DbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    exec(conn_.get(), u"INSERT INTO tmodels (model_id, model_name) VALUES (1, 'Pump model')");
    // Machines 101 (code 11), 102 (code 12), 103 (code 13, no model) of the segment, 201 elsewhere.
    exec(conn_.get(), u"INSERT INTO tmachines (machine_id, segment_id, model_id, machine_name, machine_code) "
                      u"VALUES (101, 40, 1, 'Pump A', '11')");
    exec(conn_.get(), u"INSERT INTO tmachines (machine_id, segment_id, model_id, machine_name, machine_code) "
                      u"VALUES (102, 40, 1, 'Pump B', '12')");
    exec(conn_.get(), u"INSERT INTO tmachines (machine_id, segment_id, machine_name, machine_code) "
                      u"VALUES (103, 40, 'Fan', '13')");
    exec(conn_.get(), u"INSERT INTO tmachines (machine_id, segment_id, machine_name, machine_code) "
                      u"VALUES (201, 41, 'Other', '11')");
    exec(conn_.get(), u"INSERT INTO tenum_types (enum_group_id, locale_id, enum_id, enum_name) "
                      u"VALUES (9, 1033, 1, 'Go on'), (9, 1033, 2, 'Balance the rotor'), (9, 1049, 2, 'Балансировка')");
  }

  static std::vector<MachinePair> pairs() { return {{11, 101}, {12, 102}, {13, 103}}; }

  // Machines 301, 302, … of segment 42 with these names and codes (SQL literals), read back by
  // the segment's report of one day (null on a failure, which the test reports).
  qx::ComPtr<IFindingsRep_Machines> machinesReadBack(const std::vector<std::pair<std::u16string, std::u16string>>& rows) {
    LONG id = 301;
    for (const auto& [name, code] : rows)
      exec(conn_.get(), u"INSERT INTO tmachines (machine_id, segment_id, machine_name, machine_code) VALUES (" +
                            qx::toUtf16(std::to_string(id++)) + u", 42, " + name + u", " + code + u")");
    ReadRequest req{ft(kT0), ft(kT0 + kDay), 0, 1033};
    qx::ComPtr<IFindingsRep_Machines> out;
    const Failure f = readSegment(conn_.get(), 42, req, nullptr, out.put());
    EXPECT_EQ(f.hr, S_OK) << lastError();
    if (out) {
      EXPECT_EQ(out->GetCount(), rows.size());
    }
    return f.hr == S_OK && out && out->GetCount() == rows.size() ? out : nullptr;
  }

  // Writes a report of n samples step seconds apart from day d on.
  Failure write(uint64_t startTicks, DWORD n, DWORD step, std::vector<MachineData> machines,
                std::vector<Warning>* warnings = nullptr) {
    std::vector<std::unique_ptr<Samples>> arrays;
    Entries entries;
    for (const MachineData& m : machines) {
      FindingsRep_WriteMachine_tag e{};
      e.MachineCode = m.code;
      e.Alarm = m.alarm;
      e.Warning = m.warning;
      e.Recommendation = m.recom;
      e.RunHours = m.hours;
      arrays.push_back(std::make_unique<Samples>(m.states));
      e.States = arrays.back().get();
      arrays.push_back(std::make_unique<Samples>(m.regimes));
      e.Regimes = arrays.back().get();
      entries.e_.push_back(e);
    }
    FindingsRep_WriteReport_tag rec{};
    rec.Start = ft(startTicks);
    rec.Length = n * step;
    rec.Step = step;
    rec.Machines = machines.empty() ? nullptr : &entries;
    WriteInput in{kSegment, &rec, pairs()};
    return writeSegmentReport(conn_.get(), in, ft(kT0), warnings);
  }

  qx::ComPtr<IFindingsRep_Machines> read(uint64_t from, uint64_t to, DWORD filter = 0, DWORD locale = 1033,
                                         HRESULT want = S_OK) {
    ReadRequest req{ft(from), ft(to), filter, locale};
    qx::ComPtr<IFindingsRep_Machines> out;
    const Failure f = readSegment(conn_.get(), kSegment, req, nullptr, out.put());
    EXPECT_EQ(f.hr, want) << lastError();
    return out;
  }


  static std::vector<std::pair<uint64_t, int>> series(IFindingsRep_TndItemsArray* a, ULONG i) {
    std::vector<std::pair<uint64_t, int>> out;
    qx::ComPtr<IFindingsRep_TndItems> s;
    EXPECT_EQ(a->GetItem(i, s.put()), S_OK);
    if (!s) return out;
    for (ULONG k = 0; k < s->GetCount(); ++k) out.push_back({ticks(s->Ary()[k].Time), s->Ary()[k].Value});
    return out;
  }
};

TEST_P(SegmentReports, TwoReportsInTheIntervalReadBackInReportOrder) {
  // Day 0: pump A alarm, regimes 1 1 2 2 (written at 0, 2, 3), states 0 0 0 0 (at 0 and 3);
  // pump B with nothing flagged. Day 1: pump A warning only, 4 run hours.
  // The second machine's state array one byte short of n: the whole report fails.
  const Failure shortArray =
      write(kT0, 4, 3600, {{11, 1, 0, 2, 10, {0, 0, 0, 0}, {1, 1, 2, 2}}, {12, 0, 0, 1, 3, {1, 1, 1}, {3, 3, 3, 3}}});
  EXPECT_EQ(shortArray.hr, E_FAIL);
  EXPECT_EQ(shortArray.message, 1120u);
  EXPECT_EQ(rows(u"tsegment_report_data"), 0) << "a short array leaves nothing written";
  EXPECT_EQ(rows(u"tmachine_regime"), 0);

  ASSERT_FALSE(write(kT0, 4, 3600,
                     {{11, 1, 0, 2, 10, {0, 0, 0, 0}, {1, 1, 2, 2}}, {12, 0, 0, 1, 3, {1, 1, 1, 1}, {3, 3, 3, 3}}}));
  EXPECT_EQ(rows(u"tmachine_regime WHERE machine_id = 101"), 3);
  EXPECT_EQ(rows(u"tmachine_state WHERE machine_id = 101"), 2) << "a state that never changes: first and last";
  ASSERT_FALSE(write(kT0 + kDay, 2, 60, {{11, 0, 1, 1, 4, {2, 3}, {5, 5}}}));
  EXPECT_EQ(rows(u"tsegment_report_data"), 2);
  EXPECT_EQ(rows(u"tmachine_regime WHERE machine_id = 101"), 5) << "with n = 2 every sample is written";
  EXPECT_EQ(rows(u"tmachine_runhours"), 3);

  auto ms = read(kT0, kT0 + 2 * kDay);
  ASSERT_TRUE(ms);
  ASSERT_EQ(ms->GetCount(), 3u);
  const FindingsRep_Machine_tag* m = ms->Ary();
  EXPECT_EQ(m[0].MachineCode, 11);
  EXPECT_EQ(std::u16string(m[0].MachineName), u"Pump A");
  EXPECT_EQ(std::u16string(m[0].ModelName), u"Pump model");
  EXPECT_EQ(m[0].Alarm, 1) << "kept from the first report";
  EXPECT_EQ(m[0].Warning, 1);
  EXPECT_EQ(m[0].RunHours, 4) << "the latest report's";
  EXPECT_EQ(std::u16string(m[0].Recommendation), u"Go on");
  ASSERT_EQ(m[0].Regimes->GetCount(), 2u) << "one series per report";
  EXPECT_EQ(series(m[0].Regimes, 0), (std::vector<std::pair<uint64_t, int>>{
                                         {kT0, 1}, {kT0 + 2 * 3600 * kSecond, 2}, {kT0 + 3 * 3600 * kSecond, 2}}));
  EXPECT_EQ(series(m[0].Regimes, 1),
            (std::vector<std::pair<uint64_t, int>>{{kT0 + kDay, 5}, {kT0 + kDay + 60 * kSecond, 5}}));
  ASSERT_EQ(m[0].States->GetCount(), 2u);
  EXPECT_EQ(series(m[0].States, 1).back().second, 3);
  EXPECT_EQ(m[1].RunHours, 3);
  ASSERT_EQ(m[1].Regimes->GetCount(), 1u);
  // A machine without rows: its names, zero flags and hours, an empty recommendation and arrays.
  EXPECT_EQ(std::u16string(m[2].MachineName), u"Fan");
  EXPECT_EQ(m[2].ModelName[0], 0);
  EXPECT_EQ(m[2].Alarm + m[2].Warning + m[2].RunHours, 0);
  EXPECT_EQ(m[2].Recommendation[0], 0);
  EXPECT_EQ(m[2].Regimes->GetCount() + m[2].States->GetCount(), 0u);

  // Only the second day: the overlap test takes a report whose end is not before the start.
  auto day1 = read(kT0 + 3 * 3600 * kSecond, kT0 + 2 * kDay);
  EXPECT_EQ(day1->Ary()[0].Regimes->GetCount(), 2u) << "the first report ends at the interval's start";
  auto later = read(kT0 + 3 * 3600 * kSecond + 1, kT0 + 2 * kDay);
  EXPECT_EQ(later->Ary()[0].Regimes->GetCount(), 1u);
  EXPECT_EQ(later->Ary()[1].Regimes->GetCount(), 0u);
  // Another language: the recommendation without a translation is one space.
  auto ru = read(kT0, kT0 + 2 * kDay, 0, 1049);
  EXPECT_EQ(std::u16string(ru->Ary()[0].Recommendation), u" ");
}

TEST_P(SegmentReports, TheAlarmFilterKeepsAllRowsOfFlaggedMachines) {
  ASSERT_FALSE(write(kT0, 2, 60, {{11, 1, 0, 1, 1, {0, 0}, {1, 1}}, {12, 0, 0, 1, 1, {0, 0}, {1, 1}}}));
  ASSERT_FALSE(write(kT0 + kDay, 2, 60, {{11, 0, 0, 1, 1, {0, 0}, {2, 2}}, {12, 0, 1, 1, 1, {0, 0}, {2, 2}}}));
  // Regime series of pumps A and B for each filter.
  struct Case {
    DWORD filter;
    ULONG a, b;
  };
  for (const Case& c : {Case{0, 2, 2}, Case{1, 2, 0}, Case{2, 0, 2}, Case{3, 2, 2}, Case{4 | 1, 2, 0}}) {
    auto ms = read(kT0, kT0 + 2 * kDay, c.filter);
    ASSERT_TRUE(ms);
    ASSERT_EQ(ms->GetCount(), 3u) << "every machine keeps its record";
    EXPECT_EQ(ms->Ary()[0].Regimes->GetCount(), c.a) << c.filter;
    EXPECT_EQ(ms->Ary()[1].Regimes->GetCount(), c.b) << c.filter;
    EXPECT_EQ(ms->Ary()[0].Alarm, c.a ? 1 : 0) << c.filter;
  }
  EXPECT_NE(statementText(1, 3).find(u"WHERE m2.ALARM = 1 OR m2.WARNING = 1"), std::u16string::npos);
  EXPECT_EQ(statementText(2, 0).find(u"m2"), std::u16string::npos) << "no filter: all rows of the interval";
}

TEST_P(SegmentReports, MissingDataStaleRowsAndAStopRequest) {
  // A segment without machines: an empty collection.
  {
    ReadRequest req{ft(kT0), ft(kT0 + kDay), 0, 1033};
    qx::ComPtr<IFindingsRep_Machines> out;
    EXPECT_FALSE(readSegment(conn_.get(), 77, req, nullptr, out.put()));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->GetCount(), 0u);
  }
  // An unknown machine code is a warning: the others are written.
  std::vector<Warning> warnings;
  ASSERT_FALSE(write(kT0, 2, 60, {{99, 1, 1, 1, 1, {}, {}}, {12, 0, 0, 2, 8, {0, 0}, {1, 1}}}, &warnings));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, 1108u);
  EXPECT_EQ(warnings[0].code, 99);
  EXPECT_EQ(rows(u"tsegment_report_machine_data"), 1);
  // A missing run-hours row gives 0.
  exec(conn_.get(), u"DELETE FROM tmachine_runhours");
  auto ms = read(kT0, kT0 + kDay);
  EXPECT_EQ(ms->Ary()[1].RunHours, 0);
  EXPECT_EQ(std::u16string(ms->Ary()[1].Recommendation), u"Balance the rotor");

  // A stop request ends the work.
  {
    std::atomic<bool> stop{true};
    ReadRequest req{ft(kT0), ft(kT0 + kDay), 0, 1033};
    qx::ComPtr<IFindingsRep_Machines> out;
    const Failure f = readSegment(conn_.get(), kSegment, req, &stop, out.put());
    EXPECT_EQ(f.hr, QX_E_REPORT_CANCELLED);
    EXPECT_EQ(f.message, 1111u);
    EXPECT_FALSE(out);
  }
  // A report row of a machine no longer in the segment fails the report.
  exec(conn_.get(), u"UPDATE tmachines SET segment_id = 41 WHERE machine_id = 102");
  auto stale = read(kT0, kT0 + kDay, 0, 1033, E_FAIL);
  EXPECT_FALSE(stale);
}

TEST_P(SegmentReports, RecordChecksWriteNothing) {
  struct Case {
    DWORD n, step;
    UINT message;
  };
  for (const Case& c : {Case{1, 60, 1120}, Case{0, 60, 1120}}) {
    const Failure f = write(kT0, c.n, c.step, {});
    EXPECT_EQ(f.hr, E_FAIL);
    EXPECT_EQ(f.message, c.message);
  }
  FindingsRep_WriteReport_tag rec{};
  rec.Length = 120;
  rec.Step = 0;
  EXPECT_EQ(writeSegmentReport(conn_.get(), {kSegment, &rec, pairs()}, ft(kT0), nullptr).message, 1120u);
  rec.Step = 50;
  EXPECT_EQ(writeSegmentReport(conn_.get(), {kSegment, &rec, pairs()}, ft(kT0), nullptr).message, 1120u);
  EXPECT_EQ(writeSegmentReport(conn_.get(), {kSegment, nullptr, pairs()}, ft(kT0), nullptr).hr, E_FAIL);
  // A missing array fails the report too.
  EXPECT_EQ(write(kT0, 2, 60, {{11, 0, 0, 1, 1, {0, 0}, {}}}).message, 1120u);
  EXPECT_EQ(rows(u"tsegment_report_data"), 0);
  // A record without machines writes the report row alone, with its end at the last sample.
  ASSERT_FALSE(write(kT0, 3, 60, {}));
  auto ds = query(conn_.get(), u"SELECT datetime_to AS t FROM tsegment_report_data", false);
  ASSERT_EQ(ds->Open(), S_OK);
  FILETIME end{};
  ASSERT_EQ(ds->GetAsDateTime(u"t", &end), S_OK);
  EXPECT_EQ(ticks(end), kT0 + 120 * kSecond);
}

// Machine codes are the user's text, read by the rule of every code: blanks around the number and
// a plus are the number's; one that is empty, missing, signed, past 32 bits or not only a number
// shows as 0, the same on both engines, and never fails the segment's report.
TEST_P(SegmentReports, MachineCodesThatAreNoNumbersShowAsZero) {
  struct Case {
    const char16_t* code;  // nullptr: NULL
    LONG want;
  };
  const Case cases[] = {{u"''", 0},         {nullptr, 0},        {u"'P-7'", 0},         {u"'7b'", 0},
                        {u"' 12'", 12},     {u"'12 '", 12},      {u"'-3'", 0},          {u"'+5'", 5},
                        {u"'4294967296'", 0}, {u"'2147483648'", static_cast<LONG>(0x80000000u)}};
  std::vector<std::pair<std::u16string, std::u16string>> rows;
  for (const Case& c : cases) rows.emplace_back(u"'M'", c.code ? c.code : u"NULL");
  const qx::ComPtr<IFindingsRep_Machines> out = machinesReadBack(rows);
  ASSERT_TRUE(out);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(out->Ary()[i].MachineCode, cases[i].want) << (cases[i].code ? qx::toUtf8(cases[i].code) : "NULL");
}

// A name longer than its field is cut to the field; a character of two units at the cut is left
// out whole, never its first half alone.
TEST_P(SegmentReports, ALongNameIsCutBetweenCharacters) {
  const std::u16string a30(30, u'a');
  const std::u16string pair = u"\U0001F600";
  struct Case {
    std::u16string name, want;
  };
  const Case cases[] = {{a30 + pair + u"b", a30}, {a30 + u"b" + pair, a30 + u"b"}, {u"a" + pair, u"a" + pair}};
  std::vector<std::pair<std::u16string, std::u16string>> rows;
  for (const Case& c : cases) rows.emplace_back(u"'" + c.name + u"'", u"'1'");
  const qx::ComPtr<IFindingsRep_Machines> out = machinesReadBack(rows);
  ASSERT_TRUE(out);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(std::u16string(out->Ary()[i].MachineName), cases[i].want) << i;
}

ARV_INSTANTIATE(SegmentReports);

}  // namespace
}  // namespace frdao::test
