// Storing one inspection of 100 points (each a point event, an 8192-sample waveform, an 8192-line
// spectrum and its link to the inspection) through the database objects, against inserting the
// same rows with raw sqlite3 (prepared statements, the layer's pragmas, the same transactions:
// each waveform and each spectrum in one, the events and links on their own). Goal: within 1.5x.
//
// Reading 10,000 waveforms of 8192 samples through the waveform iterator (kind 6, blocks of 100)
// against reading the same blobs with raw sqlite3 into one reused array. Goal: within 1.5x.
//
// Each pair runs raw first; compare the two times of a pair.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "arvdb/arvdb.h"
#include "objects.h"
#include "qx/com.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdbobj/bulkvalues.h"
#include "values/bulkvalues.h"
#include "values/values.h"
#include "ZeltValueObjects/ZeltValueObjects.h"

namespace {

namespace fs = std::filesystem;

// One store iteration writes 601 rows: the machine event, then for each of 100 points an event, a
// waveform's data and value rows, a spectrum's data and value rows, and a link.
constexpr int kPoints = 100;
// Samples are 4-byte floats, so a waveform or spectrum blob is 8192 * 4 = 32,768 bytes.
constexpr int kSamples = 8192;
constexpr int kWaves = 10'000;
constexpr LONGLONG kTime = 134000000000000000LL;

// The process id keeps the files of two runs going on at once apart.
fs::path home() { return fs::temp_directory_path() / ("qxdbobj_bulk_bench_" + std::to_string(getpid())); }
// /proc/self/exe resolves to the running program; the first parent_path gives its directory and
// the second the build directory, so the program must sit exactly one level below it.
fs::path buildDir() { return fs::canonical("/proc/self/exe").parent_path().parent_path(); }

// Registers the class factories that CoCreateInstance needs. The static lambda does it on the
// first call and later calls do nothing, so a benchmark can call this without knowing what ran
// before it.
void serveClasses() {
  static const bool once = [] {
    fs::path lib = buildDir() / "lib" / "qx";
    using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
    auto serve = [](const fs::path& so, std::initializer_list<const CLSID*> classes) {
      // The handle is never closed, because the registered factories run code inside the library
      // for the rest of the process.
      void* h = dlopen(so.c_str(), RTLD_NOW);
      if (!h) return;
      auto get = reinterpret_cast<GetClassObjectFn>(dlsym(h, "DllGetClassObject"));
      for (const CLSID* c : classes) {
        qx::ComPtr<IUnknown> f;
        DWORD cookie = 0;
        // A class is registered only if its factory was obtained.
        if (SUCCEEDED(get(*c, IID_IUnknown, f.put_void())))
          CoRegisterClassObject(*c, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
      }
    };
    serve(lib / "ZeltValueObjects.so",
          {&CLSID_IntScalar, &CLSID_FloatScalar, &CLSID_IntEnum, &CLSID_IntArray, &CLSID_FloatArray});
    serve(lib / "qxdatcls.so", {&CLSID_ObjectArray, &CLSID_ObjectSet, &CLSID_TimeScalar, &CLSID_SyncArray});
    return true;
  }();
  (void)once;
}

// A container database made by the installed schema script.
qx::ComPtr<IARVConnection> database(const char16_t* name) {
  // Runs before the first database is created, so that QX_HOME already points at the temporary
  // directory when the database layer is first used. The directory is removed at normal exit.
  static const bool once = [] {
    fs::create_directories(home());
    setenv("QX_HOME", home().c_str(), 1);
    std::atexit([] { fs::remove_all(home()); });
    return true;
  }();
  (void)once;
  qx::ComPtr<IARVDatabase> db;
  qx::arvdb::createDatabase(nullptr, IID_IARVDatabase, db.put_void());
  db->CreateDatabase(name, nullptr);
  qx::ComPtr<IARVConnection> c;
  db->Connect(name, u"ARVUSER", u"", u"", 1, c.put());
  qx::ComPtr<IARVSQLScriptor> s;
  // The scriptor comes from a transaction started on the new connection, so the schema goes into
  // the database just created.
  c->StartTransactionEx(CLSID_ARVSQLScriptor, IID_IARVSQLScriptor, s.put_void());
  std::string script = (buildDir() / "share" / "qx" / "qx_tsql.meta").string();
  s->ExecuteScriptFile(std::u16string(script.begin(), script.end()).c_str());
  return c;
}

// Path of the file behind a database made by database() under the same name; this is how the raw
// side reaches the same schema.
fs::path fileOf(const char* name) { return home() / "containers" / (std::string(name) + ".db"); }

// Call database() with this name first: sqlite3_open creates a missing file, and an empty one
// would have none of the tables.
sqlite3* openRaw(const char* name) {
  sqlite3* db = nullptr;
  sqlite3_open(fileOf(name).c_str(), &db);
  // Waits up to 10 seconds for a lock held by another connection instead of failing at once with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(db, 10000);
  // WAL mode is stored in the file, while synchronous and foreign_keys belong to this connection
  // and must be set on each open. With foreign_keys on, inserts also pay for the checks of their
  // parent rows.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;", nullptr, nullptr,
               nullptr);
  return db;
}

template <class I>
qx::ComPtr<I> object(HRESULT (*create)(IUnknown*, TUnknown**), IARVConnection* c) {
  TUnknown* obj = nullptr;
  create(nullptr, &obj);
  // The ComPtr takes over the new object's pointer; the connection is set before the caller gets
  // the requested interface, so no caller sees an unconnected object.
  auto unk = qx::ComPtr<IUnknown>::attach(obj->GetNondelegatingUnknown());
  unk.query<IDBConnectableObject>()->SetConnection(c);
  return unk.query<I>();
}

// A data object with the samples, the validity code and empty marks and records.
qx::ComPtr<IUnknown> bulkData(const std::vector<float>& samples, bool spectrum) {
  qx::ComPtr<IObjectSet> s;
  CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_INPROC_SERVER, IID_IObjectSet, s.put_void());
  // Members of the set are looked up by GUID, so the key tells whether the float array holds a
  // spectrum or a waveform.
  const GUID& key = spectrum ? IID_IDbSpectrumData : IID_IDbWaveData;
  // AddSchema creates the slot that GetMember then fetches under the same key, so the order
  // matters.
  s->AddSchema(&CLSID_FloatArray, &IID_IFloatArray, &key);
  qx::ComPtr<IFloatArray> f;
  s->GetMember(&key, IID_IFloatArray, f.put_void());
  // The array must have its size before Ary() is used as the target of the copy of samples.size()
  // * 4 bytes.
  f->Alloc(ULONG(samples.size()));
  std::memcpy(f->Ary(), samples.data(), samples.size() * 4);
  s->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &IID_IDbDataValidity);
  // Marks and records go with waveforms only, just as the raw side binds synchro_data only for
  // twave_data.
  if (!spectrum) {
    s->AddSchema(&CLSID_IntArray, &IID_IIntArray, &IID_IIntArray);
    s->AddSchema(&CLSID_SyncArray, &IID_ISyncArray, &IID_ISyncArray);
  }
  return s.query<IUnknown>();
}

std::vector<float> samples() {
  std::vector<float> v(kSamples);
  for (int i = 0; i < kSamples; ++i) v[i] = float(i % 97) * 0.125f;
  return v;
}

// ---- storing an inspection ----

void BM_RawStoreInspection(benchmark::State& state) {
  // Called for the file and its schema; the returned connection is not kept, and all inserts go
  // through the raw handle.
  database(u"store_raw");
  sqlite3* db = openRaw("store_raw");
  const auto v = samples();
  // Statements are prepared once, outside the timed loop, and reused through run().
  auto prepare = [&](const char* sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    return st;
  };
  sqlite3_stmt* me = prepare("INSERT INTO tmachine_events (machine_id, enum_group_id, enum_id, event_time, agent_id, "
                             "comment) VALUES (?1, ?2, ?3, ?4, ?5, NULL)");
  sqlite3_stmt* pe = prepare("INSERT INTO tpoint_events (point_setting_id, machine_id, sub_machine_id, "
                             "point_event_time, point_event_group_index, point_event_synchro_index, comment) VALUES "
                             "(?1, ?2, NULL, ?3, NULL, ?4, NULL)");
  sqlite3_stmt* wd = prepare("INSERT INTO twave_data (wave_data, wave_validity, synchro_data) VALUES (?1, ?2, ?3)");
  sqlite3_stmt* wv = prepare("INSERT INTO twave_values (wave_setting_id, point_event_id, wave_data_id, comment) "
                             "VALUES (?1, ?2, ?3, NULL)");
  sqlite3_stmt* sd = prepare("INSERT INTO tspectrum_data (spectrum_data, spectrum_validity) VALUES (?1, ?2)");
  sqlite3_stmt* sv = prepare("INSERT INTO tspectrum_values (spectrum_setting_id, point_event_id, spectrum_data_id, "
                             "comment) VALUES (?1, ?2, ?3, NULL)");
  sqlite3_stmt* link = prepare("INSERT INTO tmachine_point_event_links (machine_event_id, point_event_id, "
                               "link_type_id, comment) VALUES (?1, ?2, 4, NULL)");
  // Steps an insert, which returns SQLITE_DONE when it succeeds, and resets it for the next
  // bindings. The row id is read at once because the next insert on this connection replaces it.
  auto run = [&](sqlite3_stmt* st) {
    if (sqlite3_step(st) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_reset(st);
    return sqlite3_last_insert_rowid(db);
  };
  // Rows are not deleted between iterations, so the tables grow by one inspection each time, here
  // as in the object version.
  for (auto _ : state) {
    // The same group 8, id 3 and agent 1 that the object version passes to InsertEvent.
    sqlite3_bind_int(me, 1, 1);
    sqlite3_bind_int(me, 2, 8);
    sqlite3_bind_int(me, 3, 3);
    sqlite3_bind_int64(me, 4, kTime);
    sqlite3_bind_int(me, 5, 1);
    // With no BEGIN open, this insert commits by itself. So do the point events and links, which
    // makes 1 + 100 * 4 = 401 commits per inspection.
    const sqlite3_int64 inspection = run(me);
    for (int p = 0; p < kPoints; ++p) {
      sqlite3_bind_int(pe, 1, p + 1);
      sqlite3_bind_int(pe, 2, 1);
      sqlite3_bind_int64(pe, 3, kTime);
      sqlite3_bind_int(pe, 4, 0);
      const sqlite3_int64 event = run(pe);
      // The pair holds the data statement and the value statement that refers to it: first the
      // waveform, then the spectrum. The data row must go in first because the value row stores
      // its id.
      for (auto [data, value] : {std::pair{wd, wv}, std::pair{sd, sv}}) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        // SQLITE_TRANSIENT makes SQLite take its own copy of the 32,768 bytes at each bind.
        sqlite3_bind_blob(data, 1, v.data(), kSamples * 4, SQLITE_TRANSIENT);
        sqlite3_bind_int(data, 2, 1);
        // Only the waveform statement has a third parameter. It gets a blob of length zero, which
        // is not the same as NULL.
        if (data == wd) sqlite3_bind_zeroblob(data, 3, 0);
        const sqlite3_int64 id = run(data);
        sqlite3_bind_int(value, 1, 50);
        sqlite3_bind_int64(value, 2, event);
        sqlite3_bind_int64(value, 3, id);
        run(value);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      }
      sqlite3_bind_int64(link, 1, inspection);
      sqlite3_bind_int64(link, 2, event);
      run(link);
    }
  }
  // sqlite3_close refuses to close a connection that still has unfinalized statements, so they go
  // first.
  for (sqlite3_stmt* st : {me, pe, wd, wv, sd, sv, link}) sqlite3_finalize(st);
  sqlite3_close(db);
}
BENCHMARK(BM_RawStoreInspection)->Unit(benchmark::kMillisecond);

void BM_ObjectsStoreInspection(benchmark::State& state) {
  auto c = database(u"store_objects");
  // Must come before bulkData, which creates its members through CoCreateInstance.
  serveClasses();
  auto machine = object<IDBMachineEvent>(qxdbobj::CreateDBMachineEvent, c.get());
  auto point = object<IDBPointEvent>(qxdbobj::CreateDBPointEvent, c.get());
  auto links = object<IDBEventLink>(qxdbobj::CreateDBEventLink, c.get());
  auto wave = object<IDBDataValue>(qxdbobj::CreateDBWaveValue, c.get());
  auto spectrum = object<IDBDataValue>(qxdbobj::CreateDBSpectrumValue, c.get());
  // The setting is kept by the object and applies to every later Insert, so it is given once; the
  // raw side binds 50 for each row.
  wave->SetSettingId(50);
  spectrum->SetSettingId(50);
  const auto v = samples();
  // Built once and passed to every Insert, so the cost of filling the data objects stays out of
  // the timing.
  auto waveData = bulkData(v, false), spectrumData = bulkData(v, true);
  machine->SetEventMachine(1);
  for (auto _ : state) {
    LONG inspection = 0;
    // Success codes other than S_OK count as errors too. SkipWithError does not leave the
    // function; it marks the run as failed and ends the outer loop at its next check.
    if (machine->InsertEvent(kTime, nullptr, 8, 3, 1, &inspection) != S_OK) state.SkipWithError("machine event");
    for (int p = 0; p < kPoints; ++p) {
      LONG event = 0;
      // InsertEvent has no point argument, so the point has to be set before each call. Points are
      // numbered from 1, as on the raw side.
      point->SetEventPoint(p + 1, 1, -1);
      if (point->InsertEvent(kTime, -1, 0, nullptr, &event) != S_OK) state.SkipWithError("point event");
      if (wave->Insert(event, waveData.get(), nullptr, nullptr) != S_OK) state.SkipWithError("waveform");
      if (spectrum->Insert(event, spectrumData.get(), nullptr, nullptr) != S_OK) state.SkipWithError("spectrum");
      // The point event comes before the inspection here, the reverse of the raw link statement's
      // binding order.
      if (links->LinkMachinePointEvents(event, inspection, 4, nullptr, nullptr) != S_OK) state.SkipWithError("link");
    }
  }
}
BENCHMARK(BM_ObjectsStoreInspection)->Unit(benchmark::kMillisecond);

// ---- reading waveforms ----

// 10,000 waveforms of setting 50, one point event each (made once through raw sqlite3).
qx::ComPtr<IARVConnection> readDatabase() {
  // The first caller fills the database and both read benchmarks share it, so neither times the
  // filling.
  static qx::ComPtr<IARVConnection> conn = [] {
    auto c = database(u"read");
    sqlite3* db = openRaw("read");
    const auto v = samples();
    // One transaction around all 30,000 inserts avoids a commit for each row.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *pe = nullptr, *wd = nullptr, *wv = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO tpoint_events (point_event_id, point_setting_id, machine_id, "
                       "point_event_time) VALUES (?1, 1, 1, ?2)", -1, &pe, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO twave_data (wave_data_id, wave_data, wave_validity, synchro_data) VALUES "
                       "(?1, ?2, 1, zeroblob(0))", -1, &wd, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO twave_values (wave_setting_id, point_event_id, wave_data_id) VALUES (50, ?1, "
                       "?1)", -1, &wv, nullptr);
    for (int i = 1; i <= kWaves; ++i) {
      // The loop index serves as point event id and as waveform data id, which is why the
      // twave_values insert uses ?1 for both columns.
      sqlite3_bind_int(pe, 1, i);
      sqlite3_bind_int64(pe, 2, kTime + i);
      sqlite3_step(pe);
      sqlite3_reset(pe);
      sqlite3_bind_int(wd, 1, i);
      // SQLITE_STATIC lets SQLite read the vector in place, so it must stay unchanged until the
      // statement is done with it.
      sqlite3_bind_blob(wd, 2, v.data(), kSamples * 4, SQLITE_STATIC);
      sqlite3_step(wd);
      sqlite3_reset(wd);
      sqlite3_bind_int(wv, 1, i);
      sqlite3_step(wv);
      sqlite3_reset(wv);
    }
    // Other connections, including the one returned here, see the rows only after this commit.
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    for (sqlite3_stmt* st : {pe, wd, wv}) sqlite3_finalize(st);
    sqlite3_close(db);
    return c;
  }();
  return conn;
}

void BM_RawReadWaveforms(benchmark::State& state) {
  readDatabase();
  sqlite3* db = openRaw("read");
  // The select comes from the object layer's own statement texts, so both readers fetch the same
  // columns. The leading blanks keep WHERE apart from the text before it.
  const std::u16string text = std::u16string(qxdbobj::WaveValueTexts().recordsWithData) +
                              u"  WHERE wv.wave_setting_id = ?1";
  const std::string sql(text.begin(), text.end());
  // Every waveform into one reused array: the least a reader can do.
  std::vector<float> out;
  for (auto _ : state) {
    // Prepared inside the timed loop because the iterator version also opens its query anew in
    // each iteration.
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    sqlite3_bind_int(st, 1, 50);
    int n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      // The pointer is valid only until the next step or reset, hence the copy below.
      const void* blob = sqlite3_column_blob(st, 3);
      const int bytes = sqlite3_column_bytes(st, 3);
      // The blobs are all of one size, so only the first resize allocates: 32,768 / 4 = 8192
      // floats.
      out.resize(size_t(bytes) / 4);
      // An empty blob comes back as a null pointer, so the copy is skipped for it. Dividing and
      // multiplying by 4 drops a trailing partial float.
      if (bytes) std::memcpy(out.data(), blob, size_t(bytes / 4) * 4);
      benchmark::DoNotOptimize(out.data());
      // The remaining columns are read so that this side pays for fetching them as well;
      // DoNotOptimize keeps the compiler from dropping the values.
      benchmark::DoNotOptimize(sqlite3_column_int(st, 0));
      benchmark::DoNotOptimize(sqlite3_column_int64(st, 1));
      benchmark::DoNotOptimize(sqlite3_column_int(st, 2));
      benchmark::DoNotOptimize(sqlite3_column_int(st, 4));
      benchmark::DoNotOptimize(sqlite3_column_text16(st, 6));
      ++n;
    }
    sqlite3_finalize(st);
    // Keeps a run that read too few or too many rows from passing as a fast or slow one.
    if (n != kWaves) state.SkipWithError("wrong row count");
  }
  sqlite3_close(db);
}
BENCHMARK(BM_RawReadWaveforms)->Unit(benchmark::kMillisecond);

void BM_IteratorReadWaveforms(benchmark::State& state) {
  auto c = readDatabase();
  serveClasses();
  auto wave = object<IDBDataValue>(qxdbobj::CreateDBWaveValue, c.get());
  wave->SetSettingId(50);
  for (auto _ : state) {
    // A new iterator for each iteration, so opening and releasing it are part of the measured
    // time.
    qx::ComPtr<ITrendDataIterator> it;
    if (wave->OpenIterator(nullptr, 6, IID_ITrendDataIterator, it.put_void()) != S_OK) {
      state.SkipWithError("open failed");
      break;
    }
    // Blocks of 100 mean 100 full blocks for the 10,000 waveforms. A negative result is treated as
    // a failed read, any other as the number of waveforms read.
    const long n = qxbench::readAll<ITrendDataIterator, IObjectArray>(it.get(), 100);
    if (n < 0) {
      state.SkipWithError("next failed");
      break;
    }
    if (n != kWaves) state.SkipWithError("wrong row count");
  }
}
BENCHMARK(BM_IteratorReadWaveforms)->Unit(benchmark::kMillisecond);

}  // namespace
