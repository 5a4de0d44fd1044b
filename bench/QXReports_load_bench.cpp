// The values store of the inspection-results report against raw SQLite on the same file settings
// (WAL, synchronous=NORMAL): a machine with 40 parameters (each with an absolute region) and a
// year of daily inspections, loaded with the last inspection's values and the prognosis of every
// parameter (one procedure call, 40 history queries of up to 363 rows and their fits). The raw
// side prepares and steps the same statements (the procedure's query, measured and calculated
// values, taken from the procedures themselves, and the history query, each bound as the store
// binds it) without the fits. Goal: the store within 2x of raw ("x_raw"). Runs raw first.
//
// Measured (gcc default tree, shared 15-core machine, December 2026): 14,600 rows a load, raw
// 9.4-11.6 ms, the store 11.2-12.2 ms (1.01-1.30x).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "arvdbbench.h"
#include "inspresultsvalues.h"
#include "lastvalues.h"
#include "qxreportsbench.h"
#include "qx/com.h"
#include "qx/paths.h"
#include "qx/text.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kParams = 40, kDays = 365;
constexpr int64_t kDay = 864'000'000'000LL, kT0 = 1000 * kDay;

const fs::path& home() { return qxbench::benchHome("QXReports_load"); }

void exec(sqlite3* db, const std::string& sql) { sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

// The machine 1 with point 10, its parameters 100..139 and their regions, and a year of daily
// inspections of all of them.
void fillYear(sqlite3* db) {
  exec(db, "BEGIN");
  {
    qxbench::InspectionInserts ins(db);
    for (int k = 0; k < kParams; ++k) ins.region(1 + k, 100 + k);
    for (int d = 0; d < kDays; ++d) {
      const int64_t t = kT0 - (kDays - 1 - d) * kDay;
      ins.inspection(d + 1, 10, 1, t);
      for (int k = 0; k < kParams; ++k) ins.value(100 + k, d + 1, 2 + 0.01 * d + 0.1 * k);
    }
  }
  exec(db, "COMMIT");
}

// A database of the installed schema, filled.
bool makeDatabase(const char16_t* name) {
  qx::ComPtr<IARVDatabase> db = qxbench::freshLayerDb(home(), name, nullptr);
  qx::ComPtr<IARVConnection> c;
  if (FAILED(db->Connect(name, nullptr, nullptr, nullptr, 1, c.put()))) return false;
  qx::ComPtr<IARVSQLScriptor> s;
  if (FAILED(c->StartTransactionEx(CLSID_ARVSQLScriptor, IID_IARVSQLScriptor, s.put_void()))) return false;
  const auto script = qx::installDir() / "share" / "qx" / "qx_tsql.meta";
  if (FAILED(s->ExecuteScriptFile(qx::toUtf16(script.string()).c_str()))) return false;
  s.reset();
  c.reset();
  sqlite3* raw = qxbench::openRaw(home() / "containers" / (qx::toUtf8(name) + ".db"));
  fillYear(raw);
  sqlite3_close(raw);
  return true;
}

bool database() {
  static const bool ok = makeDatabase(u"load");
  return ok;
}

// The statements the store runs: the procedure of the last inspection (taken from the procedures)
// and the history query.
const char kHistory[] =
    "SELECT pv.PARAM_VALUE, pe.POINT_EVENT_TIME FROM TMACHINE_EVENTS me, TMACHINE_POINT_EVENT_LINKS pel, "
    "TPOINT_EVENTS pe, TPARAM_VALUES pv WHERE me.MACHINE_ID = :p1 AND pel.MACHINE_EVENT_ID = me.MACHINE_EVENT_ID "
    "AND pe. POINT_EVENT_ID = pel.POINT_EVENT_ID AND pv. POINT_EVENT_ID = pe. POINT_EVENT_ID AND pv. "
    "PARAM_SETTING_ID = :p2 AND pe. POINT_EVENT_TIME <= :p3 AND pe. POINT_EVENT_TIME >= :p4 "
    "ORDER BY POINT_EVENT_TIME DESC";

double nsPer(benchmark::State& state, Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(state.iterations());
}

std::atomic<double> g_rawNs{0};

void BM_LoadYear_RawSqlite(benchmark::State& state) {
  if (!database()) {
    state.SkipWithError("no database");
    return;
  }
  sqlite3* db = qxbench::openRaw(home() / "containers" / "load.db");
  sqlite3_stmt *last = nullptr, *hist = nullptr;
  sqlite3_prepare_v2(db, qxdbschema::lastInspectionSql().c_str(), -1, &last, nullptr);
  sqlite3_prepare_v2(db, kHistory, -1, &hist, nullptr);
  long rows = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    exec(db, "BEGIN");
    sqlite3_bind_int(last, sqlite3_bind_parameter_index(last, ":machine_id"), 1);
    while (sqlite3_step(last) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(last); ++c) benchmark::DoNotOptimize(sqlite3_column_double(last, c));
      ++rows;
    }
    sqlite3_reset(last);
    for (int k = 0; k < kParams; ++k) {
      sqlite3_bind_int(hist, 1, 1);
      sqlite3_bind_int(hist, 2, 100 + k);
      sqlite3_bind_int64(hist, 3, kT0);
      sqlite3_bind_int64(hist, 4, kT0 - 363 * kDay);
      while (sqlite3_step(hist) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_double(hist, 0));
        benchmark::DoNotOptimize(sqlite3_column_int64(hist, 1));
        ++rows;
      }
      sqlite3_reset(hist);
    }
    exec(db, "COMMIT");
  }
  g_rawNs = nsPer(state, start);
  state.counters["rows"] = double(rows) / double(state.iterations());
  sqlite3_finalize(last);
  sqlite3_finalize(hist);
  sqlite3_close(db);
}
BENCHMARK(BM_LoadYear_RawSqlite)->Unit(benchmark::kMillisecond);

void BM_LoadYear_Store(benchmark::State& state) {
  if (!database()) {
    state.SkipWithError("no database");
    return;
  }
  qx::ComPtr<IARVDatabase> db;
  qx::arvdb::createDatabase(nullptr, IID_IARVDatabase, db.put_void());
  qx::ComPtr<IARVConnection> conn;
  db->Connect(u"load", nullptr, nullptr, nullptr, 1, conn.put());
  InspResultsValues v;
  v.Bind(conn.get(), 1, FILETIME{}, FILETIME{0xFFFFFFFFu, 0x7FFFFFFFu});
  int made = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    v.SetMachine(1);
    for (int k = 0; k < kParams; ++k) v.SelectParameter(static_cast<uint32_t>(100 + k), true);
    v.Load();
    made = 0;
    for (const auto& [key, d] : v.Entries()) made += d.Prognosis.Status == 2;
  }
  if (g_rawNs > 0) state.counters["x_raw"] = nsPer(state, start) / g_rawNs;
  state.counters["prognoses"] = made;
}
BENCHMARK(BM_LoadYear_Store)->Unit(benchmark::kMillisecond);

}  // namespace
