// The database layer against raw SQLite on the same file settings (WAL, synchronous=NORMAL):
// 10,000 inserts of a 32 KiB blob row, one transaction each (goal: within 1.5x of raw sqlite3 with
// the statement prepared once), and reading 100,000 five-column rows (goal: within 2x of raw
// sqlite3_step). Each pair runs raw first; compare the two times of a pair. A read by identity of
// a small list (5 of the 100,000 rows, a new data set each time as the database objects make
// them): one list marker against one marker per value, as such reads were written before lists
// (goal: x_markers <= 1.2).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "arvdb/arvdb.h"
#include "arvdbbench.h"
#include "objects.h"
#include "qx/com.h"
#include "qx/text.h"

namespace {

namespace fs = std::filesystem;

constexpr int kInserts = 10000;
constexpr int kRows = 100000;
constexpr size_t kBlob = 32 * 1024;

const fs::path& home() { return qxbench::benchHome("arvdb"); }

void fillRows(sqlite3* db) {
  sqlite3_exec(db, "CREATE TABLE r (a INTEGER, b INTEGER, f REAL, s TEXT, t INTEGER); BEGIN", nullptr, nullptr,
               nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO r VALUES (?1, ?2, ?3, ?4, ?5)", -1, &st, nullptr);
  for (int i = 0; i < kRows; ++i) {
    sqlite3_bind_int(st, 1, i);
    sqlite3_bind_int(st, 2, i * 7);
    sqlite3_bind_double(st, 3, i * 0.5);
    sqlite3_bind_text(st, 4, "measurement point", -1, SQLITE_STATIC);
    sqlite3_bind_int64(st, 5, 130000000000000000LL + i);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

// A fresh database of the layer named name (filled by fill first, when given), with its connection.
qx::ComPtr<IARVConnection> layerDb(const char16_t* name, void (*fill)(sqlite3*) = nullptr) {
  auto db = qxbench::freshLayerDb(home(), name, fill);
  qx::ComPtr<IARVConnection> c;
  db->Connect(name, nullptr, nullptr, nullptr, 1, c.put());
  return c;
}

qx::ComPtr<IARVDataSet> dataSet(IARVConnection* c, const char16_t* sql) {
  qx::ComPtr<IARVTransaction> t;
  c->StartTransaction(t.put());
  qx::ComPtr<IARVDataSet> ds;
  t->NewQuery(sql, ds.put());
  return ds;
}

void BM_Insert32KiB_RawSqlite(benchmark::State& state) {
  sqlite3* db = qxbench::openFreshRaw(home() / "raw_insert.db");
  sqlite3_exec(db, "CREATE TABLE b (id INTEGER PRIMARY KEY, data BLOB)", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO b (id, data) VALUES (?1, ?2)", -1, &st, nullptr);
  std::vector<char> blob(kBlob, 'x');
  int id = 0;
  for (auto _ : state) {
    sqlite3_bind_int(st, 1, ++id);
    sqlite3_bind_blob(st, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_DONE) state.SkipWithError("insert failed");
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
}

void BM_Insert32KiB_Layer(benchmark::State& state) {
  auto c = layerDb(u"LayerInsert");
  dataSet(c.get(), u"CREATE TABLE b (id INTEGER PRIMARY KEY, data BLOB)")->Execute();
  auto ins = dataSet(c.get(), u"INSERT INTO b (id, data) VALUES (:id, :data)");
  std::vector<BYTE> blob(kBlob, 'x');
  BYTE_BUFFER_tag buf{static_cast<ULONG>(blob.size()), blob.data()};
  LONG id = 0;
  for (auto _ : state) {
    ins->SetParamAsLong(u"id", ++id, FALSE);
    ins->SetParamAsBinary(u"data", &buf, FALSE);
    if (ins->Execute() != S_OK) state.SkipWithError("insert failed");
  }
}

void BM_Read100k_RawSqlite(benchmark::State& state) {
  sqlite3* db = qxbench::openFreshRaw(home() / "raw_read.db");
  fillRows(db);
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT a, b, f, s, t FROM r", -1, &st, nullptr);
    int64_t sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      sum += sqlite3_column_int(st, 0) + sqlite3_column_int(st, 1) + static_cast<int64_t>(sqlite3_column_double(st, 2));
      sum += sqlite3_column_bytes(st, 3) + (sqlite3_column_text(st, 3) ? 1 : 0) + sqlite3_column_int64(st, 4);
    }
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_close(db);
}

void BM_Read100k_Layer(benchmark::State& state) {
  auto c = layerDb(u"LayerRead", &fillRows);
  auto ds = dataSet(c.get(), u"SELECT a, b, f, s, t FROM r");
  for (auto _ : state) {
    ds->Open();
    int64_t sum = 0;
    do {
      LONG a = 0, b = 0;
      float f = 0;
      WSTRING_tag s{};
      FILETIME t{};
      ds->GetAsLONG(u"a", &a);
      ds->GetAsLONG(u"b", &b);
      ds->GetAsFloat(u"f", &f);
      ds->GetAsString(u"s", &s);
      ds->GetAsDateTime(u"t", &t);
      sum += a + b + static_cast<int64_t>(f) + s.nLength + t.dwLowDateTime;
      CoTaskMemFree(s.pszText);
    } while (ds->Next() == S_OK);
    ds->Close();
    benchmark::DoNotOptimize(sum);
  }
}

double g_markersNs = 0;

// The rows of the identities through the text and its binding; the sum of their columns.
template <class Bind>
void readByIdentity(benchmark::State& state, const char16_t* sql, Bind bind, double* nsOut) {
  auto c = layerDb(u"LayerIdentity", &fillRows);
  const LONG ids[] = {17, 4242, 90001, 523, 77777};
  int64_t sum = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto ds = dataSet(c.get(), sql);
    bind(ds.get(), ids);
    if (ds->Open() != S_OK) return state.SkipWithError("open failed");
    do {
      LONG a = 0;
      ds->GetAsLONG(u"a", &a);
      sum += a;
    } while (ds->Next() == S_OK);
  }
  benchmark::DoNotOptimize(sum);
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                    static_cast<double>(state.iterations());
  if (nsOut) *nsOut = ns;
  else if (g_markersNs > 0) state.counters["x_markers"] = ns / g_markersNs;
}

void BM_ReadFiveByIdentity_MarkerPerValue(benchmark::State& state) {
  readByIdentity(
      state, u"SELECT a, b FROM r WHERE rowid IN (?i0,?i1,?i2,?i3,?i4)",
      [](IARVDataSet* ds, const LONG* ids) {
        const char16_t* names[] = {u"i0", u"i1", u"i2", u"i3", u"i4"};
        for (int k = 0; k < 5; ++k) ds->SetParamAsLong(names[k], ids[k], FALSE);
      },
      &g_markersNs);
}

void BM_ReadFiveByIdentity_ListMarker(benchmark::State& state) {
  readByIdentity(
      state, u"SELECT a, b FROM r WHERE rowid IN (:ids)",
      [](IARVDataSet* ds, const LONG* ids) {
        qx::ComPtr<IARVListParams> list;
        ds->QueryInterface(IID_IARVListParams, list.put_void());
        list->SetParamAsLongList(u"ids", 5, ids);
      },
      nullptr);
}

}  // namespace

BENCHMARK(BM_ReadFiveByIdentity_MarkerPerValue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadFiveByIdentity_ListMarker)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Insert32KiB_RawSqlite)->Iterations(kInserts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Insert32KiB_Layer)->Iterations(kInserts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Read100k_RawSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read100k_Layer)->Unit(benchmark::kMillisecond);
