// The layer's ADO-shaped objects against raw SQLite on the same file settings: 1,000 rows of a
// 32 KiB blob read through Execute, MoveNext and GetChunk(1024) (goal: within 1.5x of raw
// sqlite3_step reading the blobs), and a prepared stored-procedure command run 10,000 times whose
// procedure makes one insert (goal: within 2x of that insert prepared once in raw sqlite3). Each
// pair runs raw first; compare the two times of a pair.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "arvdb/ado.h"
#include "arvdb/arvdb.h"
#include "arvdbbench.h"
#include "objects.h"
#include "qx/com.h"
#include "qx/text.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBlobRows = 1000;
// With GetChunk(1024) a row takes 32 calls that return data and a 33rd that returns null and ends
// it.
constexpr size_t kBlob = 32 * 1024;

const fs::path& home() { return qxbench::benchHome("arvdb_ado"); }

// All rows go in under one transaction, opened at the end of the CREATE string and closed by the
// COMMIT below; in autocommit mode each insert would commit on its own. Ids run from 0 to 999.
void fillBlobs(sqlite3* db) {
  sqlite3_exec(db, "CREATE TABLE b (id INTEGER PRIMARY KEY, data BLOB); BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO b (id, data) VALUES (?1, ?2)", -1, &st, nullptr);
  std::vector<char> blob(kBlob, 'x');
  for (int i = 0; i < kBlobRows; ++i) {
    sqlite3_bind_int(st, 1, i);
    // SQLITE_STATIC makes SQLite keep the pointer instead of copying, so blob must stay alive and
    // unchanged until the statement is done with it.
    sqlite3_bind_blob(st, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

// A fresh database of the layer (filled by fill first, when given) and an ADO connection to it.
qx::ComPtr<Connection15> layerDb(const char16_t* name, void (*fill)(sqlite3*) = nullptr) {
  auto db = qxbench::freshLayerDb(home(), name, fill);
  qx::ComPtr<Connection15> c;
  qx::arvdb::createAdoConnection(nullptr, IID_Connection15, c.put_void());
  // The database is found by name alone, so this must be the name given to freshLayerDb: for
  // AdoBlobs the string is "Initial Catalog=AdoBlobs".
  qx::Bstr cs((u"Initial Catalog=" + std::u16string(name)).c_str());
  c->Open(cs.get(), nullptr, nullptr, -1);
  return c;
}

qx::ComPtr<_Command> command(Connection15* c, const char16_t* text, CommandTypeEnum type) {
  qx::ComPtr<_Command> cmd;
  qx::arvdb::createAdoCommand(nullptr, IID__Command, cmd.put_void());
  cmd->putref_ActiveConnection(c);
  qx::Bstr t(text);
  cmd->put_CommandText(t.get());
  cmd->put_CommandType(type);
  cmd->put_Prepared(VARIANT_TRUE);
  return cmd;
}

void BM_ReadBlobs_RawSqlite(benchmark::State& state) {
  sqlite3* db = qxbench::openFreshRaw(home() / "raw_blobs.db");
  fillBlobs(db);
  std::vector<char> into(kBlob);
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    // Preparing and finalizing are inside the timed loop here, while the ADO counterpart creates
    // its command once, before its loop.
    sqlite3_prepare_v2(db, "SELECT data FROM b ORDER BY id", -1, &st, nullptr);
    size_t total = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      auto n = static_cast<size_t>(sqlite3_column_bytes(st, 0));
      // SQLite's blob pointer is valid only until the next step or finalize; the copy is cut to
      // the buffer's size.
      std::memcpy(into.data(), sqlite3_column_blob(st, 0), std::min(n, into.size()));
      total += n;
    }
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(total);
  }
  sqlite3_close(db);
}

void BM_ReadBlobs_AdoChunks(benchmark::State& state) {
  auto c = layerDb(u"AdoBlobs", &fillBlobs);
  auto cmd = command(c.get(), u"SELECT data FROM b ORDER BY id", adCmdText);
  std::vector<char> into(kBlob);
  for (auto _ : state) {
    qx::ComPtr<_Recordset> rs;
    if (cmd->Execute(nullptr, nullptr, adCmdText, rs.put()) != S_OK) return state.SkipWithError("execute failed");
    qx::ComPtr<Fields> fs;
    qx::ComPtr<Field> f;
    VARIANT first;
    VariantInit(&first);
    first.vt = VT_I4;
    first.lVal = 0;
    rs->get_Fields(fs.put());
    // Fetched once per recordset: the same Field then serves each row, giving the data of the row
    // MoveNext has reached.
    fs->get_Item(first, f.put());
    size_t total = 0;
    VARIANT_BOOL eof = VARIANT_FALSE;
    while (rs->get_EOF(&eof) == S_OK && !eof) {
      size_t at = 0;
      for (;;) {
        VARIANT chunk;
        VariantInit(&chunk);
        f->GetChunk(1024, &chunk);
        if (chunk.vt == VT_NULL) break;
        // The bound is inclusive, so a full chunk has hi = 1023 and n = 1024; starting at -1 makes
        // n zero if no bound is delivered.
        LONG hi = -1;
        SafeArrayGetUBound(chunk.parray, 1, &hi);
        auto n = static_cast<size_t>(hi + 1);
        // Bytes that would overrun the buffer are not copied but still count towards the total.
        if (at + n <= into.size()) std::memcpy(into.data() + at, chunk.parray->pvData, n);
        at += n;
        // Frees the chunk's array before the next call; the null that ends the loop owns nothing.
        VariantClear(&chunk);
      }
      total += at;
      rs->MoveNext();
    }
    benchmark::DoNotOptimize(total);
  }
}

void BM_ProcedureInsert_RawSqlite(benchmark::State& state) {
  sqlite3* db = qxbench::openFreshRaw(home() / "raw_proc.db");
  sqlite3_exec(db, "CREATE TABLE p (a INTEGER, b REAL)", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO p (a, b) VALUES (?1, ?2)", -1, &st, nullptr);
  int k = 0;
  for (auto _ : state) {
    sqlite3_bind_int(st, 1, ++k);
    sqlite3_bind_double(st, 2, k * 0.5);
    if (sqlite3_step(st) != SQLITE_DONE) state.SkipWithError("insert failed");
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// Runs the insert in the caller's transaction, making a new query per call, and hands its result
// back as the command's.
HRESULT benchProcedure(arvdb::ProcedureCall& call) {
  qx::ComPtr<IARVDataSet> ds;
  HRESULT hr = call.transaction()->NewQuery(u"INSERT INTO p (a, b) VALUES (:a, :b)", ds.put());
  if (FAILED(hr)) return hr;
  LONG a = 0;
  float b = 0;
  call.getLong("A", a);
  call.getFloat("B", b);
  ds->SetParamAsLong(u"a", a, FALSE);
  ds->SetParamAsFloat(u"b", b, FALSE);
  return ds->Execute();
}
// Null-terminated. The order matters, since the benchmark below takes A as item 0 and B as item 1.
const char* const kBenchParams[] = {"A", "B", nullptr};

void BM_ProcedureInsert_AdoCommand(benchmark::State& state) {
  // The static's initializer runs once per process, however often the library calls this function.
  static const bool registered = [] {
    qx::arvdb::registerProcedure({"qx_bench_insert", kBenchParams, &benchProcedure, "if"});
    return true;
  }();
  benchmark::DoNotOptimize(registered);
  auto c = layerDb(u"AdoProc");
  {
    auto create = command(c.get(), u"CREATE TABLE p (a INTEGER, b REAL)", adCmdText);
    create->Execute(nullptr, nullptr, LONG{adCmdText} | LONG{adExecuteNoRecords}, nullptr);
  }
  auto cmd = command(c.get(), u"qx_bench_insert", adCmdStoredProc);
  qx::ComPtr<Parameters> ps;
  cmd->get_Parameters(ps.put());
  // Fills the collection with the procedure's parameters, so it has to come before the lookups by
  // index.
  ps->Refresh();
  qx::ComPtr<_Parameter> a, b;
  VARIANT index;
  VariantInit(&index);
  index.vt = VT_I4;
  index.lVal = 0;
  ps->get_Item(index, a.put());
  index.lVal = 1;
  ps->get_Item(index, b.put());
  LONG k = 0;
  // The two parameter objects are looked up once and only get new values here; the third round
  // sends 3 and 1.5.
  for (auto _ : state) {
    VARIANT va, vb;
    VariantInit(&va);
    VariantInit(&vb);
    va.vt = VT_I4;
    va.lVal = ++k;
    vb.vt = VT_R4;
    vb.fltVal = static_cast<float>(k) * 0.5f;
    a->put_Value(va);
    b->put_Value(vb);
    if (cmd->Execute(nullptr, nullptr, LONG{adCmdStoredProc} | LONG{adExecuteNoRecords}, nullptr) != S_OK)
      return state.SkipWithError("execute failed");
  }
}

}  // namespace

BENCHMARK(BM_ReadBlobs_RawSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBlobs_AdoChunks)->Unit(benchmark::kMillisecond);
// The fixed count makes both sides insert 10,000 rows, where the library would otherwise choose a
// count for each.
BENCHMARK(BM_ProcedureInsert_RawSqlite)->Iterations(10000);
BENCHMARK(BM_ProcedureInsert_AdoCommand)->Iterations(10000);
