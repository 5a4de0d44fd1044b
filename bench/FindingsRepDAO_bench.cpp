// The diagnostic report's database work against raw SQLite on the same file settings (WAL,
// synchronous=NORMAL): the four statements of a segment of 50 machines with 365 daily reports and
// 24 regime and 24 state changes per machine and report, read into the report objects (goal:
// within 2x of the same statements prepared and stepped through with raw sqlite3, "x_raw"); one
// segment report of 50 machines x 1440 samples whose regime and state change at every sample,
// written through the layer (goal: within 1.5x of the same rows inserted with prepared raw
// statements in one transaction, "x_raw"). Each pair runs raw first.
//
// Measured (gcc default tree, 13-core VM shared with other builds, December 2026): the year of a
// segment (894,300 rows) 0.90 s raw, 0.99 s through the layer into the objects (1.05-1.1x); with
// the filter written as a join of the machines' rows (their product before DISTINCT) it took
// 19-20 s either way. The day of 50 machines x 1440 changing samples (288,000 rows and their
// identities) 0.46-0.55 s raw, 0.62-0.79 s through the layer (1.1-1.7x, mostly 1.1-1.3x); on a
// busier machine later 0.23 s raw and 0.34-0.35 s (1.48-1.52x), then 0.30-0.32 s (1.30-1.34x)
// once a data set run row after row bound its names without copies and the identity query kept
// its result object.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "arvdbbench.h"
#include "findingsrepdao.h"
#include "qx/com.h"
#include "qx/text.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// For the read pair this makes 50 x 365 = 18,250 machine entries and 50 x 365 x 24 = 438,000
// regime changes, with as many state changes.
constexpr int kMachines = 50, kReports = 365, kChanges = 24, kSamples = 1440;
constexpr LONG kSegment = 40;
// Times count in 100 ns ticks: a minute is 60 x 10,000,000, and kDay is 1,440 of these minutes.
constexpr int64_t kT0 = 133'000'000'000'000'000LL, kDay = 864'000'000'000LL, kMinute = 600'000'000LL;

const fs::path& home() { return qxbench::benchHome("FindingsRepDAO"); }

// Registration runs once, on the first call, and its result is kept, so a failure holds for the
// rest of the process.
bool setUp() {
  static bool ok = [] {
    home();
    return qxbench::registerComponent("FindingsRepDO");
  }();
  return ok;
}

// Both the raw and the layer databases are built from this text, so they have the same tables and
// indexes. The INTEGER PRIMARY KEY columns are aliases of the rowid, which lets the raw code take
// new ids from sqlite3_last_insert_rowid.
const char kTables[] =
    "CREATE TABLE tmachines (machine_id INTEGER PRIMARY KEY, segment_id INTEGER, model_id INTEGER,"
    " machine_name TEXT, machine_code TEXT);"
    "CREATE TABLE tmodels (model_id INTEGER PRIMARY KEY, model_name TEXT);"
    "CREATE TABLE tenum_types (enum_group_id INTEGER, locale_id INTEGER, enum_id INTEGER, enum_name TEXT);"
    "CREATE TABLE tsegment_report_data (report_data_id INTEGER PRIMARY KEY, segment_id INTEGER,"
    " datetime_from INTEGER, datetime_to INTEGER, datetime_update INTEGER);"
    "CREATE INDEX IX_TSEGMENT_REPORT_DATA ON tsegment_report_data (segment_id, datetime_to, datetime_from);"
    "CREATE TABLE tmachine_runhours (runhours_id INTEGER PRIMARY KEY, agent_id INTEGER, machine_id INTEGER,"
    " datetime_runhours INTEGER, run_hours INTEGER);"
    "CREATE TABLE tmachine_recom (recom_id INTEGER PRIMARY KEY, agent_id INTEGER, machine_id INTEGER,"
    " datetime_recom INTEGER, enum_group_id INTEGER NOT NULL DEFAULT 9, enum_id INTEGER);"
    "CREATE TABLE tmachine_regime (regime_id INTEGER PRIMARY KEY, agent_id INTEGER, machine_id INTEGER,"
    " datetime_regime INTEGER, enum_id INTEGER);"
    "CREATE TABLE tmachine_state (state_id INTEGER PRIMARY KEY, agent_id INTEGER, machine_id INTEGER,"
    " datetime_state INTEGER, enum_id INTEGER);"
    "CREATE TABLE tsegment_report_machine_data (report_data_id INTEGER, machine_id INTEGER, alarm INTEGER,"
    " warning INTEGER, runhours_id INTEGER, recom_id INTEGER);"
    "CREATE TABLE tsegment_report_machine_regime (report_data_id INTEGER, machine_id INTEGER, regime_id INTEGER);"
    "CREATE TABLE tsegment_report_machine_state (report_data_id INTEGER, machine_id INTEGER, state_id INTEGER);"
    "CREATE INDEX d_r ON tsegment_report_machine_data (report_data_id, machine_id);"
    "CREATE INDEX g_r ON tsegment_report_machine_regime (report_data_id, machine_id);"
    "CREATE INDEX s_r ON tsegment_report_machine_state (report_data_id, machine_id);";

// Accepts several statements in one string, which the table script and the opening inserts of
// fillYear depend on.
void exec(sqlite3* db, const std::string& sql) { sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

// The segment's machines and a year of daily reports.
void fillYear(sqlite3* db) {
  // The tables must exist before the statements below are prepared, because SQLite resolves table
  // and column names when it prepares.
  exec(db, kTables);
  // The transaction opened here lasts until the COMMIT at the end. Without it each of the many
  // inserts would be committed on its own. The recommendation text is in group 9, the default of
  // tmachine_recom.enum_group_id.
  exec(db, "BEGIN; INSERT INTO tmodels VALUES (1, 'Pump model'); INSERT INTO tenum_types VALUES (9, 1033, 1, 'Go on')");
  for (int m = 0; m < kMachines; ++m)
    exec(db, "INSERT INTO tmachines VALUES (" + std::to_string(100 + m) + ", 40, 1, 'Pump', '" + std::to_string(m) +
                 "')");
  sqlite3_stmt *rep = nullptr, *dat = nullptr, *reg = nullptr, *lnk = nullptr, *sta = nullptr, *sl = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO tsegment_report_data (segment_id, datetime_from, datetime_to) "
                     "VALUES (40, ?1, ?2)",
                     -1, &rep, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO tsegment_report_machine_data VALUES (?1, ?2, ?3, 0, NULL, NULL)", -1, &dat,
                     nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO tmachine_regime (agent_id, machine_id, datetime_regime, enum_id) "
                     "VALUES (5, ?1, ?2, ?3)",
                     -1, &reg, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO tsegment_report_machine_regime VALUES (?1, ?2, ?3)", -1, &lnk, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO tmachine_state (agent_id, machine_id, datetime_state, enum_id) "
                     "VALUES (5, ?1, ?2, ?3)",
                     -1, &sta, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO tsegment_report_machine_state VALUES (?1, ?2, ?3)", -1, &sl, nullptr);
  // Binds the values to ?1, ?2 and so on in list order; SQLite numbers parameters from 1. A reset
  // keeps old bindings, so each call has to pass a value for every parameter.
  auto run = [](sqlite3_stmt* st, std::initializer_list<int64_t> v) {
    int i = 1;
    for (int64_t x : v) sqlite3_bind_int64(st, i++, x);
    sqlite3_step(st);
    sqlite3_reset(st);
  };
  for (int d = 0; d < kReports; ++d) {
    // Each report ends one minute before the next begins, so neighbouring days do not overlap.
    run(rep, {kT0 + d * kDay, kT0 + (d + 1) * kDay - kMinute});
    // Read at once and kept, because the inserts that follow change the last rowid.
    const int64_t r = sqlite3_last_insert_rowid(db);
    for (int m = 0; m < kMachines; ++m) {
      // The alarm flag is set for every seventh sum of day and machine: on day 0 for machines 0,
      // 7, 14 up to 49, eight in all.
      run(dat, {r, 100 + m, (d + m) % 7 == 0});
      for (int c = 0; c < kChanges; ++c) {
        // Changes are an hour apart, so 24 of them fill the day. The value cycles through 0, 1 and
        // 2.
        run(reg, {100 + m, kT0 + d * kDay + c * 60 * kMinute, c % 3});
        // The argument list is evaluated before run is entered, so the rowid is still that of the
        // regime row just inserted. Putting another insert between the two lines would link the
        // wrong row.
        run(lnk, {r, 100 + m, sqlite3_last_insert_rowid(db)});
        run(sta, {100 + m, kT0 + d * kDay + c * 60 * kMinute, c % 4});
        run(sl, {r, 100 + m, sqlite3_last_insert_rowid(db)});
      }
    }
  }
  for (sqlite3_stmt* st : {rep, dat, reg, lnk, sta, sl}) sqlite3_finalize(st);
  exec(db, "COMMIT");
}

// Wall time since start, averaged over the iterations. Call it after the loop and before any
// cleanup, or the cleanup is counted too. Three iterations in 2.7 s give 900,000,000 ns.
double nsPer(benchmark::State& state, Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(state.iterations());
}

// Each raw run leaves its time here for the layer run registered after it. 0 means the raw run was
// filtered out, and x_raw is then omitted.
std::atomic<double> g_rawReadNs{0}, g_rawWriteNs{0};

void BM_SegmentYear_RawSqlite(benchmark::State& state) {
  const fs::path file = home() / "raw_year.db";
  sqlite3* db = qxbench::openFreshRaw(file);
  fillYear(db);
  std::vector<sqlite3_stmt*> st(4);
  for (int i = 0; i < 4; ++i)
    sqlite3_prepare_v2(db, qx::toUtf8(frdao::statementText(i, 0)).c_str(), -1, &st[static_cast<size_t>(i)], nullptr);
  long rows = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    for (int i = 0; i < 4; ++i) {
      sqlite3_stmt* s = st[static_cast<size_t>(i)];
      // Parameters are looked up by name. Statement 0 gets just the segment, statements 1 to 3
      // also the period, and statement 1 alone the locale.
      sqlite3_bind_int(s, sqlite3_bind_parameter_index(s, ":p1"), kSegment);
      if (i > 0) {
        sqlite3_bind_int64(s, sqlite3_bind_parameter_index(s, ":p2"), kT0);
        // The last report ends a minute before this bound, so all 365 reports lie inside the
        // period.
        sqlite3_bind_int64(s, sqlite3_bind_parameter_index(s, ":p3"), kT0 + kReports * kDay);
      }
      if (i == 1) sqlite3_bind_int(s, sqlite3_bind_parameter_index(s, ":p4"), 1033);
      while (sqlite3_step(s) == SQLITE_ROW) {
        // Stepping alone does not hand over values, so each column is fetched as a reader would.
        // Asking for the UTF-16 length makes SQLite convert the text as well.
        for (int c = 0; c < sqlite3_column_count(s); ++c)
          benchmark::DoNotOptimize(sqlite3_column_type(s, c) == SQLITE_TEXT ? int64_t(sqlite3_column_bytes16(s, c))
                                                                             : sqlite3_column_int64(s, c));
        ++rows;
      }
      // Needed before the next iteration, since SQLite refuses to bind to a statement that has
      // been stepped and not reset.
      sqlite3_reset(s);
    }
  }
  g_rawReadNs = nsPer(state, start);
  // The count runs over all iterations, so it is divided to give the rows of one year.
  state.counters["rows"] = double(rows) / double(state.iterations());
  for (sqlite3_stmt* s : st) sqlite3_finalize(s);
  sqlite3_close(db);
}
BENCHMARK(BM_SegmentYear_RawSqlite)->Unit(benchmark::kMillisecond);

void BM_SegmentYear_Layer(benchmark::State& state) {
  if (!setUp()) {
    state.SkipWithError("no report classes");
    return;
  }
  // fillYear is passed as the filler, so the layer reads the same data as the raw run. Filling and
  // connecting happen before the clock starts.
  auto db = qxbench::freshLayerDb(home(), u"layer_year", fillYear);
  qx::ComPtr<IARVConnection> conn;
  db->Connect(u"layer_year", nullptr, nullptr, nullptr, 1, conn.put());
  // The 64-bit times are split into two halves, low 32 bits first and high 32 bits second.
  frdao::ReadRequest req{{static_cast<DWORD>(kT0), static_cast<DWORD>(kT0 >> 32)},
                         {static_cast<DWORD>(kT0 + kReports * kDay), static_cast<DWORD>((kT0 + kReports * kDay) >> 32)},
                         0, 1033};
  auto start = Clock::now();
  for (auto _ : state) {
    // A new pointer per iteration, so releasing the whole report object is part of the measured
    // time.
    qx::ComPtr<IFindingsRep_Machines> out;
    // Any non-zero result counts as failure and leaves before the ratio is set.
    if (frdao::readSegment(conn.get(), kSegment, req, nullptr, out.put())) {
      state.SkipWithError("read failed");
      return;
    }
    benchmark::DoNotOptimize(out.get());
  }
  if (g_rawReadNs > 0) state.counters["x_raw"] = nsPer(state, start) / g_rawReadNs;
}
BENCHMARK(BM_SegmentYear_Layer)->Unit(benchmark::kMillisecond);

// ---- Writing ----

struct Samples final : IByteArray {
  HRESULT QueryInterface(REFIID, void** ppv) override { return *ppv = nullptr, E_NOINTERFACE; }
  // The counts are constants that never reach 0, and Release frees nothing. Lifetime lies with the
  // unique_ptr that holds the object, which must outlast every use of the interface.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Alloc(ULONG) override { return E_NOTIMPL; }
  HRESULT Expand(ULONG) override { return E_NOTIMPL; }
  HRESULT Detach(ULONG) override { return E_NOTIMPL; }
  // Count and data pointer come straight from the vector. Adding bytes can move the storage, so
  // the array is filled completely before it is handed on.
  ULONG GetCount() override { return static_cast<ULONG>(b.size()); }
  HRESULT SetAutoExpandDelta(ULONG) override { return E_NOTIMPL; }
  HRESULT SetCountToTransmit(ULONG) override { return E_NOTIMPL; }
  BYTE* Ary() override { return b.data(); }
  HRESULT Add(BYTE) override { return E_NOTIMPL; }
  std::vector<BYTE> b;
};

struct Entries final : IFindingsRep_WriteMachines {
  HRESULT QueryInterface(REFIID, void** ppv) override { return *ppv = nullptr, E_NOINTERFACE; }
  // The same constant counts as in Samples; here the object is a local of BM_WriteDay_Layer and
  // ends with that function.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Alloc(ULONG) override { return E_NOTIMPL; }
  HRESULT Expand(ULONG) override { return E_NOTIMPL; }
  HRESULT Detach(ULONG) override { return E_NOTIMPL; }
  ULONG GetCount() override { return static_cast<ULONG>(e.size()); }
  HRESULT SetAutoExpandDelta(ULONG) override { return E_NOTIMPL; }
  HRESULT SetCountToTransmit(ULONG) override { return E_NOTIMPL; }
  FindingsRep_WriteMachine_tag* Ary() override { return e.data(); }
  std::vector<FindingsRep_WriteMachine_tag> e;
};

// Machines get ids 100 to 149 and the codes "0" to "49", all in segment 40. No reports are added,
// so writing starts from empty report tables.
void fillMachines(sqlite3* db) {
  exec(db, kTables);
  exec(db, "BEGIN");
  for (int m = 0; m < kMachines; ++m)
    exec(db, "INSERT INTO tmachines VALUES (" + std::to_string(100 + m) + ", 40, 1, 'Pump', '" + std::to_string(m) +
                 "')");
  exec(db, "COMMIT");
}

// One iteration writes 50 x 1440 x 4 = 288,000 change and link rows, plus three rows per machine
// and one for the report.
void BM_WriteDay_RawSqlite(benchmark::State& state) {
  sqlite3* db = qxbench::openFreshRaw(home() / "raw_write.db");
  fillMachines(db);
  // The order matters, as the loop picks statements by index: 4 and 6 insert a change, 5 and 7
  // link it to the report.
  const char* const texts[] = {
      "INSERT INTO tsegment_report_data (segment_id, datetime_from, datetime_to, datetime_update) "
      "VALUES (?1, ?2, ?3, ?4)",
      "INSERT INTO tmachine_runhours (agent_id, machine_id, datetime_runhours, run_hours) VALUES (?1, ?2, ?3, ?4)",
      "INSERT INTO tmachine_recom (agent_id, machine_id, datetime_recom, enum_id) VALUES (?1, ?2, ?3, ?4)",
      "INSERT INTO tsegment_report_machine_data (report_data_id, machine_id, alarm, warning, runhours_id, recom_id)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      "INSERT INTO tmachine_regime (agent_id, machine_id, datetime_regime, enum_id) VALUES (?1, ?2, ?3, ?4)",
      "INSERT INTO tsegment_report_machine_regime (report_data_id, machine_id, regime_id) VALUES (?1, ?2, ?3)",
      "INSERT INTO tmachine_state (agent_id, machine_id, datetime_state, enum_id) VALUES (?1, ?2, ?3, ?4)",
      "INSERT INTO tsegment_report_machine_state (report_data_id, machine_id, state_id) VALUES (?1, ?2, ?3)"};
  sqlite3_stmt* st[8] = {};
  for (int i = 0; i < 8; ++i) sqlite3_prepare_v2(db, texts[i], -1, &st[i], nullptr);
  // Returns the rowid of the inserted row, so a call can be nested as an argument of the insert
  // that refers to it.
  auto run = [db](sqlite3_stmt* s, std::initializer_list<int64_t> v) {
    int i = 1;
    for (int64_t x : v) sqlite3_bind_int64(s, i++, x);
    sqlite3_step(s);
    sqlite3_reset(s);
    return sqlite3_last_insert_rowid(db);
  };
  auto start = Clock::now();
  for (auto _ : state) {
    // Each iteration is one transaction, so the cost of the commit is included. Rows from earlier
    // iterations stay in the file.
    exec(db, "BEGIN");
    const int64_t r = run(st[0], {40, kT0, kT0 + kDay - kMinute, kT0});
    for (int m = 0; m < kMachines; ++m) {
      const int64_t h = run(st[1], {5, 100 + m, kT0, 12});
      const int64_t c = run(st[2], {5, 100 + m, kT0, 1});
      run(st[3], {r, 100 + m, 0, 0, h, c});
      // The inner run inserts the regime and yields its id before the outer one inserts the link.
      // The value flips between 0 and 1, so no two neighbouring samples are equal.
      for (int i = 0; i < kSamples; ++i) run(st[5], {r, 100 + m, run(st[4], {5, 100 + m, kT0 + i * kMinute, i % 2})});
      for (int i = 0; i < kSamples; ++i) run(st[7], {r, 100 + m, run(st[6], {5, 100 + m, kT0 + i * kMinute, i % 2})});
    }
    exec(db, "COMMIT");
  }
  g_rawWriteNs = nsPer(state, start);
  for (sqlite3_stmt* s : st) sqlite3_finalize(s);
  sqlite3_close(db);
}
BENCHMARK(BM_WriteDay_RawSqlite)->Unit(benchmark::kMillisecond);

void BM_WriteDay_Layer(benchmark::State& state) {
  auto db = qxbench::freshLayerDb(home(), u"layer_write", fillMachines);
  qx::ComPtr<IARVConnection> conn;
  db->Connect(u"layer_write", nullptr, nullptr, nullptr, 1, conn.put());
  // Owns the sample arrays, while the machine entries hold bare pointers to them. Because each
  // array is allocated separately, its address stays the same when this vector grows.
  std::vector<std::unique_ptr<Samples>> arrays;
  Entries entries;
  frdao::WriteInput in;
  for (int m = 0; m < kMachines; ++m) {
    // Zeroes every field first, so whatever is not set below is 0 or null.
    FindingsRep_WriteMachine_tag e{};
    e.MachineCode = static_cast<DWORD>(m);
    e.RunHours = 12;
    e.Recommendation = 1;
    // States and regimes get separate arrays with the same alternating 0 and 1, matching the
    // values of the raw run.
    for (IByteArray** slot : {&e.States, &e.Regimes}) {
      auto a = std::make_unique<Samples>();
      for (int i = 0; i < kSamples; ++i) a->b.push_back(static_cast<BYTE>(i % 2));
      *slot = a.get();
      arrays.push_back(std::move(a));
    }
    entries.e.push_back(e);
    // Pairs a machine's code with its database id as fillMachines stored them: code 7 belongs to
    // id 107.
    in.machines.push_back({m, 100 + m});
  }
  FindingsRep_WriteReport_tag rec{};
  rec.Start = {static_cast<DWORD>(kT0), static_cast<DWORD>(kT0 >> 32)};
  // Step and length must agree with the arrays: 86,400 / 60 gives the 1,440 samples each of them
  // holds.
  rec.Step = 60;
  rec.Length = 60 * kSamples;
  // The record only points to the entries, so both have to stay in place until the last write is
  // done.
  rec.Machines = &entries;
  in.segmentId = kSegment;
  in.record = &rec;
  auto start = Clock::now();
  for (auto _ : state) {
    if (frdao::writeSegmentReport(conn.get(), in, rec.Start, nullptr)) {
      state.SkipWithError("write failed");
      return;
    }
  }
  // Reached only when every write succeeded. With 0.30 s raw and 0.39 s here, x_raw is 1.3.
  if (g_rawWriteNs > 0) state.counters["x_raw"] = nsPer(state, start) / g_rawWriteNs;
}
BENCHMARK(BM_WriteDay_Layer)->Unit(benchmark::kMillisecond);

}  // namespace
