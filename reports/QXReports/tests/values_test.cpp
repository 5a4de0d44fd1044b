// The values store on both backends, on databases made by the installed schema script.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <new>
#include <string>
#include <thread>

#include "dbfixture.h"
#include "inspresultsvalues.h"
#include "lsalin.h"
#include "frame/arverrorinfo.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qxclass/classids.h"
#include "qxdbobj/dbobjects.h"

using arvtest::u16;
using arvtest::u8;

namespace {

constexpr int64_t kOneDay = lsalin::kTicksPerDay;

// The high half is widened to 64 bits before the shift; shifted as a DWORD, it would lose its
// bits.
uint64_t ticks(FILETIME t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }
FILETIME filetime(int64_t t) {
  // The inverse of ticks: the first cast keeps the low 32 bits, the unsigned shift brings down the
  // high 32. A time of 0 gives a FILETIME with both halves 0.
  return {static_cast<DWORD>(t), static_cast<DWORD>(static_cast<uint64_t>(t) >> 32)};
}

// The Archive global's connection source.
class ConnectionSource final : public qx::ComObject<ConnectionSource, IDBConnectionSource> {
 public:
  explicit ConnectionSource(IARVConnection* c) : c_(c) {}
  // The caller gets a reference of its own, to be released by it; c_ keeps the one that holds the
  // connection for the life of this object.
  HRESULT GetConnection(IARVConnection** pp) override {
    if (!pp) return E_POINTER;
    *pp = c_.get();
    (*pp)->AddRef();
    return S_OK;
  }

 private:
  qx::ComPtr<IARVConnection> c_;
};

// Turns a thrown ARV::TException into its code, so that a test can compare it like a returned
// HRESULT. An exception of an unrelated type passes through and fails the test.
HRESULT thrown(const std::function<void()>& f) {
  try {
    f();
  } catch (const ARV::TException& e) {
    return e.Code();
  }
  return S_OK;
}

class ValuesStore : public arvtest::DbTest {
 protected:
  // Set in the constructor because gtest constructs the fixture before it calls SetUp.
  ValuesStore() { schema_ = "qx_tsql.meta"; }

  // Runs one statement in a transaction of its own and commits it. An INSERT returns the identity
  // it produced, or -1 when that cannot be read; other statements return 0. Arguments are bound as
  // LONG, so a 64-bit time must be written into the SQL text instead.
  LONG run(const std::u16string& sql, std::initializer_list<std::pair<const char16_t*, int64_t>> args = {}) {
    qx::ComPtr<IARVTransaction> t;
    EXPECT_EQ(conn_->StartTransaction(t.put()), S_OK);
    qx::ComPtr<IARVDataSet> ds;
    EXPECT_EQ(t->NewQuery(sql.c_str(), ds.put()), S_OK);
    for (auto [n, v] : args) ds->SetParamAsLong(n, static_cast<LONG>(v), FALSE);
    EXPECT_EQ(ds->Execute(), S_OK) << u8(sql) << ": " << lastError();
    EXPECT_EQ(t->Commit(), S_OK);
    // A prefix test, case-sensitive and without skipping blanks: a statement must begin exactly
    // with INSERT for its identity to be read.
    if (sql.rfind(u"INSERT", 0) != 0) return 0;
    qx::ComPtr<IARVDataSet> id;
    EXPECT_EQ(t->NewQuery(u"SELECT @@IDENTITY AS counter", id.put()), S_OK);
    EXPECT_EQ(id->Open(), S_OK);
    LONG v = -1;
    id->GetAsLONG(u"counter", &v);
    return v;
  }
  // An inspection of machine m at time t with one point event; its identifier.
  LONG inspection(int64_t t, LONG m = 1) {
    // Spelled as digits in the statement, since run would cut a bound tick count to a LONG.
    const std::u16string ts = u16(std::to_string(t)), ms = u16(std::to_string(m));
    LONG pe = run(u"INSERT INTO tpoint_events (point_setting_id, machine_id, sub_machine_id, point_event_time) "
                  u"VALUES (10, " + ms + u", 0, " + ts + u")");
    LONG me = run(u"INSERT INTO tmachine_events (machine_id, event_time) VALUES (" + ms + u", " + ts + u")");
    // The point event and the machine event carry the same time and machine; this row ties them
    // together by the two identities just returned.
    run(u"INSERT INTO tmachine_point_event_links (machine_event_id, point_event_id, link_type_id) VALUES (:m, :p, 4)",
        {{u"m", me}, {u"p", pe}});
    return pe;
  }
  // The text of v goes into the statement unquoted, so "NULL" stores a row with no value as easily
  // as "3" stores a number.
  void value(LONG setting, LONG pe, const char* v) {
    run(u"INSERT INTO tparam_values (param_setting_id, point_event_id, param_value) VALUES (:s, :p, " +
            u16(v) + u")",
        {{u"s", setting}, {u"p", pe}});
  }
  // levels fills the last three columns in order: high alarm, high warning, time interval. "NULL,
  // 5, NULL" thus gives a region with a high warning of 5 and nothing else.
  void region(LONG id, LONG setting, LONG type, const std::u16string& levels) {
    run(u"INSERT INTO tparam_regions (param_region_id, param_setting_id, param_region_type_id, is_active, "
        u"high_alarm_level, high_warning_level, time_interval) VALUES (:i, :s, :t, 1, " + levels + u")",
        {{u"i", id}, {u"s", setting}, {u"t", type}});
  }
  // A store ready for SelectParameter and then Load. It is set to machine 1, the machine that
  // inspection uses by default; the interval matters to the tests of type 3, the others mostly
  // leave it at 0.
  InspResultsValues bound(int32_t type, int64_t from = 0, int64_t to = 0) {
    InspResultsValues v;
    v.Bind(conn_.get(), type, filetime(from), filetime(to));
    v.SetMachine(1);
    return v;
  }
};

TEST_P(ValuesStore, TheLastInspectionWithItsRegions) {
  const LONG pe1 = inspection(100 * kOneDay);
  value(7, pe1, "1");
  const LONG pe2 = inspection(200 * kOneDay);
  value(7, pe2, "3");
  value(9, pe2, "4");  // not selected
  region(1, 7, 1, u"50, 20, 3600");
  region(2, 7, 3, u"NULL, 5, NULL");
  // Tied to the second inspection's point event; the 4 comes back below as the State of region 1.
  run(u"INSERT INTO tparam_region_values (param_region_id, point_event_id, alarm_enum_id) VALUES (1, :p, 4)",
      {{u"p", pe2}});
  InspResultsValues v = bound(1);
  v.SelectParameter(7, false);
  v.SelectParameter(8, true);  // no rows
  v.Load();
  bool has = false;
  float f = 0;
  InspResultsValues::Region abs, diff, rel;
  ASSERT_EQ(v.LookupValue(7, &has, &f, &abs, &diff, &rel), S_OK);
  EXPECT_TRUE(has);
  EXPECT_EQ(f, 3.0f);
  // Region 1 has all three levels and a region value. Region 2 has just a high warning and yields
  // 0x08 alone, so that bit goes with the warning level.
  EXPECT_EQ(abs.Flags, 0x01u | 0x02 | 0x08 | 0x20);
  EXPECT_EQ(abs.State, 4);
  EXPECT_EQ(abs.HighAlarm, 50.0f);
  EXPECT_EQ(abs.HighWarning, 20.0f);
  EXPECT_EQ(abs.TimeInterval, 3600);
  // No region of type 2 was inserted, so this one comes back empty, between type 1 in abs and type
  // 3 in rel.
  EXPECT_EQ(diff.Flags, 0u);
  EXPECT_EQ(rel.Flags, 0x08u);
  EXPECT_EQ(rel.HighWarning, 5.0f);
  EXPECT_EQ(v.Entries().at(7).PointEvent, pe2);
  EXPECT_EQ(v.Entries().at(7).MeasurementTime, 200 * kOneDay);
  ASSERT_EQ(v.LookupValue(8, &has, &f, &abs, &diff, &rel), S_OK);
  EXPECT_FALSE(has);
  EXPECT_EQ(v.Entries().at(8).MeasurementTime, -1);
  // An unselected parameter gives 1, which is S_FALSE and passes SUCCEEDED, although
  // LookupPrognosis answers E_INVALIDARG for the same parameter. Callers have to compare with
  // S_OK.
  EXPECT_EQ(v.LookupValue(9, &has, &f, &abs, &diff, &rel), 1);
  EXPECT_EQ(v.LookupValue(7, nullptr, &f, &abs, &diff, &rel), E_INVALIDARG);
  TInspRep_Prognosis_tag p{};
  ASSERT_EQ(v.LookupPrognosis(7, &p), S_OK);
  EXPECT_EQ(p.Status, 1);
  EXPECT_EQ(v.LookupPrognosis(9, &p), E_INVALIDARG);
  EXPECT_EQ(v.LookupPrognosis(7, nullptr), E_INVALIDARG);
  FILETIME t{};
  ASSERT_EQ(v.GetNewestPointEventTime(&t), S_OK);
  EXPECT_EQ(ticks(t), static_cast<uint64_t>(200 * kOneDay));
  // The oldest time is day 200 as well: the inspection of day 100 takes no part in a load of type
  // 1.
  ASSERT_EQ(v.GetOldestEventTime(&t), S_OK);
  EXPECT_EQ(ticks(t), static_cast<uint64_t>(200 * kOneDay));
  EXPECT_EQ(v.GetOldestPointEventTime(nullptr), E_INVALIDARG);
}

TEST_P(ValuesStore, UnselectedRowsAndNoRowsLeaveTheStartValues) {
  value(9, inspection(100 * kOneDay), "4");
  for (int32_t type : {1, 2, 3}) {
    SCOPED_TRACE(type);
    // The interval covers day 100, so for type 3 the row is passed over because of its parameter,
    // not its time.
    InspResultsValues v = bound(type, 0, 1000 * kOneDay);
    v.SelectParameter(7, true);
    v.Load();
    FILETIME t{};
    v.GetNewestPointEventTime(&t);
    // With nothing loaded the newest time stays 0 and the oldest stays all ones, the starting
    // points of a maximum and a minimum.
    EXPECT_EQ(ticks(t), 0u);
    v.GetOldestPointEventTime(&t);
    EXPECT_EQ(ticks(t), ~0ull);
    v.GetOldestEventTime(&t);
    EXPECT_EQ(ticks(t), ~0ull);
    EXPECT_FALSE(v.Entries().at(7).HasValue);
    EXPECT_EQ(v.Entries().at(7).Prognosis.Status, 1);
  }
}

TEST_P(ValuesStore, TheDataTypesReadTheirValues) {
  value(7, inspection(100 * kOneDay), "1");
  value(7, inspection(200 * kOneDay), "2");
  const LONG pe3 = inspection(300 * kOneDay);
  value(8, pe3, "5");  // the last inspection lacks parameter 7
  struct Case {
    int32_t type;
    int64_t from, to;
    bool has7;
    float v7;
  } cases[] = {{1, 0, 0, false, 0}, {2, 0, 0, true, 2}, {3, 50 * kOneDay, 150 * kOneDay, true, 1}};
  // Type 1 sees the inspection of day 300 only, which has no parameter 7. Type 2 goes back to the
  // latest value of 7, the 2 of day 200. Type 3 looks between days 50 and 150 and finds the 1 of
  // day 100.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    InspResultsValues v = bound(c.type, c.from, c.to);
    v.SelectParameter(7, false);
    v.SelectParameter(8, false);
    v.Load();
    EXPECT_EQ(v.Entries().at(7).HasValue, c.has7);
    EXPECT_EQ(v.Entries().at(7).Value, c.v7);
  }
  // Bind takes the unknown type without complaint, as a throw here would be outside the try; the
  // error is expected from Load.
  InspResultsValues bad = bound(4);
  bad.SelectParameter(7, false);
  try {
    bad.Load();
    ADD_FAILURE() << "no exception";
  } catch (const ARV::TException& e) {
    EXPECT_EQ(e.Code(), E_INVALIDARG);
  }
}

TEST_P(ValuesStore, APrognosisFromTheHistory) {
  // A daily rise of 0.05 from 9 reaches the high alarm 10 in 20 days; thirty days of history.
  for (int d = 29; d >= 0; --d) {
    char v[32];
    // d counts days back from day 500: d = 29 stores 7.55 on day 471 and d = 0 stores 9.00 on day
    // 500.
    std::snprintf(v, sizeof v, "%.2f", 9 - 0.05 * d);
    value(7, inspection((500 - d) * kOneDay), v);
    value(8, inspection((500 - d) * kOneDay), v);
  }
  region(1, 7, 1, u"10, 8, NULL");
  region(2, 8, 1, u"NULL, 8, NULL");  // no high alarm: level 0
  InspResultsValues v = bound(2);
  v.SelectParameter(7, false);
  v.SelectParameter(7, true);  // selected again: the second flag applies
  v.SelectParameter(8, true);
  v.Load();
  TInspRep_Prognosis_tag p{};
  ASSERT_EQ(v.LookupPrognosis(7, &p), S_OK);
  EXPECT_EQ(p.Status, 2);
  EXPECT_EQ(p.HasFirst, 1u);
  EXPECT_EQ(p.HasSecond, 0u);
  EXPECT_EQ(p.First, 7.0f);  // 7.5 days truncated
  EXPECT_EQ(p.Second, 0.0f);
  // Level 0 with values stored as floats: the deviation test rejects the fit.
  ASSERT_EQ(v.LookupPrognosis(8, &p), S_OK);
  EXPECT_EQ(p.Status, 1);
  // Type 3 takes the interval's end as the reference: 100 days later nothing is in the history.
  InspResultsValues late = bound(3, 0, 600 * kOneDay);
  late.SelectParameter(7, true);
  late.Load();
  EXPECT_EQ(late.Entries().at(7).Prognosis.Status, 1);
}

// A history row without a value is left out of the fit: the prognosis is the one of the values
// there are (read as 0 the row pulled the line down and had the fit refused).
TEST_P(ValuesStore, AMissingHistoryValueIsLeftOutOfTheFit) {
  for (int d = 29; d >= 0; --d) {
    char v[32];
    std::snprintf(v, sizeof v, "%.2f", 9 - 0.05 * d);
    value(7, inspection((500 - d) * kOneDay), v);
    // Two more inspections, 1000 ticks after the ones of their day, make 32 rows for parameter 7,
    // of which 30 have a value.
    if (d == 12 || d == 3) value(7, inspection((500 - d) * kOneDay + 1000), "NULL");
  }
  region(1, 7, 1, u"10, 8, NULL");
  InspResultsValues v = bound(2);
  v.SelectParameter(7, true);
  // Static, so that the lambda below can write to them without capturing anything.
  static uint32_t fitted = 0;
  static double lowest = 0;
  v.prognosis = [](const lsalin::PrognosisSettings& s, int64_t r, double l, const int64_t* t, const double* x,
                   uint32_t n, lsalin::MachAlrm_Progn_res& out, std::ostream* log) -> bool {
    fitted = n;
    // For an empty range min_element returns its end, which must not be read, hence the test of n.
    lowest = n ? *std::min_element(x, x + n) : 0;
    return lsalin::BuildPrognosis(s, r, l, t, x, n, out, log);
  };
  v.Load();
  EXPECT_EQ(fitted, 30u);
  // 7.55 is the smallest real value; a missing one read as 0 would show up here. The tolerance
  // leaves room for float rounding, which is below 3e-7 at this size.
  EXPECT_NEAR(lowest, 9 - 0.05 * 29, 1e-6);
  TInspRep_Prognosis_tag p{};
  ASSERT_EQ(v.LookupPrognosis(7, &p), S_OK);
  EXPECT_EQ(p.Status, 2);
  EXPECT_EQ(p.HasFirst, 1u);
  EXPECT_EQ(p.First, 7.0f);  // as without the empty rows
}

TEST_P(ValuesStore, APrognosisThatThrowsLeavesItsParameterWithoutOne) {
  for (int d = 29; d >= 0; --d) {
    char v[32];
    std::snprintf(v, sizeof v, "%.2f", 9 - 0.05 * d);
    value(7, inspection((500 - d) * kOneDay), v);
    value(8, inspection((500 - d) * kOneDay), v);
  }
  region(1, 7, 1, u"10, 8, NULL");
  region(2, 8, 1, u"10, 8, NULL");
  InspResultsValues v = bound(2);
  v.SelectParameter(7, true);
  v.SelectParameter(8, true);
  // The first parameter's prognosis throws (parameters go in key order); the second is made.
  static int calls = 0;
  // The initializer runs once per process, but the test body runs again for each parameter of the
  // suite, so the count is reset here.
  calls = 0;
  v.prognosis = [](const lsalin::PrognosisSettings& s, int64_t r, double l, const int64_t* t, const double* x,
                   uint32_t n, lsalin::MachAlrm_Progn_res& out, std::ostream* log) -> bool {
    if (calls++ == 0) throw std::bad_alloc();
    return lsalin::BuildPrognosis(s, r, l, t, x, n, out, log);
  };
  ASSERT_NO_THROW(v.Load());
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(v.Entries().at(7).Prognosis.Status, 1);  // the no-prognosis record
  EXPECT_EQ(v.Entries().at(8).Prognosis.Status, 2);
  EXPECT_TRUE(v.Entries().at(7).HasValue);  // its value stays
}

TEST_P(ValuesStore, BindsTheConnectionOfTheContainersArchive) {
  value(7, inspection(100 * kOneDay), "6");
  auto container = qx::fakes::FakeContainer::create();
  InspResultsValues v;
  // The cast chooses the container overload of Bind; a bare nullptr does not say which pointer is
  // meant.
  EXPECT_EQ(thrown([&] { v.Bind(static_cast<IObjectContainer*>(nullptr), 1, {}, {}); }), E_INVALIDARG);
  EXPECT_EQ(thrown([&] { v.Bind(container.get(), 1, {}, {}); }), static_cast<HRESULT>(0x80040002u));
  auto source = qx::makeObject<ConnectionSource>(conn_.get());
  container->setGlobal(CLSID_Archive, source.get());
  // The same store binds after two refused attempts, once the container has its Archive global.
  ASSERT_EQ(thrown([&] { v.Bind(container.get(), 1, {}, {}); }), S_OK);
  v.SetMachine(1);
  v.SelectParameter(7, false);
  v.Load();
  EXPECT_EQ(v.Entries().at(7).Value, 6.0f);
}

TEST_P(ValuesStore, AFailingLayerCallThrowsWithItsErrorInformation) {
  value(7, inspection(100 * kOneDay), "6");
  // Makes a table of the schema disappear, so that a database call inside Load fails.
  run(u"DROP TABLE tparam_region_values");
  InspResultsValues v = bound(1);
  v.SelectParameter(7, false);
  try {
    v.Load();
    ADD_FAILURE() << "no exception";
  } catch (const ARV::TCoException& e) {
    EXPECT_TRUE(FAILED(e.Code()));
    EXPECT_NE(e.ErrorInfo(), nullptr);
    EXPECT_FALSE(e.Message().empty());
  }
}

// Builds of two reports on one container share its connection: each machine's measurements are
// its own even when the other build prepares its machine in between.
TEST_P(ValuesStore, TwoStoresOnOneConnectionReadTheirOwnMachines) {
  value(7, inspection(100 * kOneDay, 1), "2");
  value(17, inspection(100 * kOneDay, 2), "5");
  for (int32_t type : {2, 3}) {
    SCOPED_TRACE(type);
    std::atomic<int> missed{0}, failed{0};
    // Each thread has its own store, while conn_ is shared. The store is reused for 150 rounds,
    // with machine and parameter set again before each Load.
    auto loads = [&](uint32_t machine, uint32_t setting, float expected) {
      InspResultsValues v;
      v.Bind(conn_.get(), type, filetime(0), filetime(1000 * kOneDay));
      for (int i = 0; i < 150; ++i) {
        v.SetMachine(machine);
        v.SelectParameter(setting, false);
        // An exception leaving a thread's function would end the process, so failures are counted
        // and checked after the join.
        try {
          v.Load();
        } catch (...) {
          ++failed;
          continue;
        }
        const auto& d = v.Entries().at(setting);
        // A mix-up of machines shows as a missing value, since neither machine has the other's
        // parameter.
        if (!d.HasValue || d.Value != expected) ++missed;
      }
    };
    std::thread other(loads, 2u, 17u, 5.0f);
    loads(1, 7, 2.0f);
    // Joined before the counters are read and before they go out of scope, as the lambda holds
    // them by reference.
    other.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(missed.load(), 0);
  }
}

// TEST_P only defines the tests; without an instantiation none of them would run.
ARV_INSTANTIATE(ValuesStore);

}  // namespace
