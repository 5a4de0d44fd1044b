// The reader of inspection values against plain references, on SQLite: getData of 500 parameter
// settings after one ReadFromDb (goal: within 2x of an std::unordered_map of the same rows with
// the same value objects made), and ReadFromDb of 100 waves of 8192 samples (goal: within 1.5x of
// raw sqlite3 reading the same selection). Each pair runs the reference first.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "SurveyDataShuttle/SurveyDataShuttle.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "arvdb/ado.h"
#include "arvdb/arvdb.h"
#include "benchsupport.h"
#include "qx/comobject.h"
#include "qx/text.h"
#include "qxclass/qxclass.h"
#include "qxdao/testing/measurements.h"

namespace {

// The raw query fills its id table with a literal 100, which has to change together with kWaves.
constexpr LONG kSettings = 500, kWaves = 100;
constexpr size_t kSamples = 8192;

// What the archive's factory does, on one database.
class Factory final : public qx::ComObject<Factory, IARV_ADODB_Factory> {
 public:
  // Keeps the database name; connections are opened on demand and not stored here.
  explicit Factory(std::u16string db) : db_(std::move(db)) {}
  // Opens a new connection on each call. The caller owns what it gets, and a failure to create or
  // open returns before ppv is written.
  HRESULT CreateConnection(REFIID riid, void** ppv) override {
    qx::ComPtr<Connection15> c;
    HRESULT hr = CoCreateInstance(CLSID_ADOConnection, nullptr, CLSCTX_INPROC_SERVER, IID_Connection15, c.put_void());
    if (FAILED(hr)) return hr;
    // For the database used here this gives "Initial Catalog=ShuttleBench".
    qx::Bstr cs((u"Initial Catalog=" + db_).c_str());
    if (FAILED(hr = c->Open(cs.get(), nullptr, nullptr, -1))) return hr;
    return c->QueryInterface(riid, ppv);
  }
  HRESULT CreateCommand(REFIID riid, void** ppv) override {
    return CoCreateInstance(CLSID_ADOCommand, nullptr, CLSCTX_INPROC_SERVER, riid, ppv);
  }
  HRESULT CreateRecordset(REFIID riid, void** ppv) override {
    return CoCreateInstance(CLSID_ADORecordset, nullptr, CLSCTX_INPROC_SERVER, riid, ppv);
  }

 private:
  std::u16string db_;
};

// The result of the set-up that the four benchmarks share; the other members may be used only if
// ok is true.
struct Data {
  qx::ComPtr<Factory> factory;
  std::string file;
  LONG machineEvent = 0;
  bool ok = false;
};

// One inspection of a point with 500 parameter values and 100 waves, in database "ShuttleBench".
const Data& data() {
  // Runs once, on the first call. An early return hands back x with ok still false, and the
  // benchmarks then skip themselves.
  static Data d = [] {
    Data x;
    qxbench::benchHome("SurveyDataShuttle");
    for (const char* c : {"ZeltValueObjects", "ArvDatabase", "SurveyDataShuttle"})
      if (!qxbench::registerComponent(c)) return x;
    qx::ComPtr<IARVDatabase> db;
    if (FAILED(CoCreateInstance(CLSID_ARVDatabase, nullptr, CLSCTX_INPROC_SERVER, IID_IARVDatabase, db.put_void())) ||
        FAILED(db->CreateDatabase(u"ShuttleBench", nullptr)))
      return x;
    qx::ComPtr<IARVConnection> conn;
    if (FAILED(db->Connect(u"ShuttleBench", nullptr, nullptr, nullptr, 1, conn.put()))) return x;
    qx::dao::testing::MeasurementBuilder b(conn.get());
    // The new database needs its tables before the builder can insert events and values.
    if (FAILED(b.applySchema())) return x;
    x.machineEvent = b.machineEvent(1, 133000000000000000LL);
    LONG pe = b.pointEvent(10, 1, 133000000000000000LL);
    b.linkMachinePoint(x.machineEvent, pe);
    // Setting s holds s / 4, so setting 500 holds 125. Quarters of this size are exact in a float,
    // so narrowing the values loses nothing.
    for (LONG s = 1; s <= kSettings; ++s) b.paramValue(s, pe, s * 0.25);
    // 8192 samples of 4 bytes are 32,768 bytes per wave. Sample i has the value i, copied in the
    // machine's own byte order, which is also how the raw benchmark reads it back.
    std::vector<uint8_t> wave(kSamples * 4);
    for (size_t i = 0; i < kSamples; ++i) {
      float f = static_cast<float>(i);
      std::memcpy(wave.data() + i * 4, &f, 4);
    }
    // Waves reuse the setting numbers 1 to 100 that parameters have too; the class given at
    // registration tells them apart in the reader.
    for (LONG s = 1; s <= kWaves; ++s) b.wave(s, pe, wave);
    if (b.failed()) return x;
    x.factory = qx::makeObject<Factory>(u"ShuttleBench");
    // The raw benchmark opens this file directly through sqlite3, without the factory.
    x.file = (qxbench::benchHome("SurveyDataShuttle") / "containers" / "ShuttleBench.db").string();
    x.ok = true;
    return x;
  }();
  return d;
}

// Makes a reader on the shared database with settings 1 to count of one class registered, but
// reads nothing yet. Returns null if a step gives anything but S_OK. data() must have succeeded,
// since its factory is used here.
qx::ComPtr<IQXPL_InspectionDataReader> reader(const CLSID& cls, LONG count) {
  qx::ComPtr<IQXPL_InspectionDataReader> r;
  CoCreateInstance(CLSID_QXPL_InspectionDataReader, nullptr, CLSCTX_INPROC_SERVER, IID_IQXPL_InspectionDataReader,
                   r.put_void());
  if (!r || r->setConnection(data().factory.get()) != S_OK) return nullptr;
  for (LONG s = 1; s <= count; ++s)
    if (r->RegisterDbObject(&cls, s) != S_OK) return nullptr;
  return r;
}

// The reference makes a value object per lookup, as the reader's result is an object too; without
// that the map would be timed for less work.
void BM_GetData500_UnorderedMap(benchmark::State& state) {
  if (!data().ok) return state.SkipWithError("set-up failed");
  std::unordered_map<LONG, double> rows;
  for (LONG s = 1; s <= kSettings; ++s) rows.emplace(s, s * 0.25);
  for (auto _ : state) {
    for (LONG s = 1; s <= kSettings; ++s) {
      auto it = rows.find(s);
      qx::ComPtr<IFloatScalar> v;
      CoCreateInstance(CLSID_FloatScalar, nullptr, CLSCTX_INPROC_SERVER, IID_IFloatScalar, v.put_void());
      v->SetValue(static_cast<float>(it->second));
      benchmark::DoNotOptimize(v.get());
    }
  }
}

void BM_GetData500_Reader(benchmark::State& state) {
  if (!data().ok) return state.SkipWithError("set-up failed");
  auto r = reader(CLSID_RetentionParam, kSettings);
  // Read once, before the loop, so the timing covers getData and not the database.
  if (!r || r->ReadFromDb(data().machineEvent) != S_OK) return state.SkipWithError("read failed");
  for (auto _ : state) {
    // One iteration is 500 lookups, so the reported time is for the whole set and not for a single
    // call.
    for (LONG s = 1; s <= kSettings; ++s) {
      qx::ComPtr<IUnknown> v;
      if (r->getData(&CLSID_RetentionParam, s, v.put()) != S_OK) return state.SkipWithError("getData failed");
      benchmark::DoNotOptimize(v.get());
    }
  }
}

void BM_ReadWaves100_RawSqlite(benchmark::State& state) {
  if (!data().ok) return state.SkipWithError("set-up failed");
  sqlite3* db = nullptr;
  sqlite3_open(data().file.c_str(), &db);
  // The recursion starts at 1 and adds rows while x is below 100, so it ends with 100 and gives
  // 100 ids. The table is temporary: it belongs to this connection and leaves the shared database
  // file unchanged.
  sqlite3_exec(db,
               "CREATE TEMPORARY TABLE WAVE_DBID (SETTINGS_ID INTEGER NOT NULL PRIMARY KEY); "
               "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 100) "
               "INSERT INTO WAVE_DBID SELECT x FROM n",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  const char* select =
      "SELECT wd.WAVE_DATA, dbid.SETTINGS_ID FROM TMACHINE_EVENTS me, WAVE_DBID dbid, TPOINT_EVENTS pe, "
      "TMACHINE_POINT_EVENT_LINKS mpe, TWAVE_VALUES wv, TWAVE_DATA wd WHERE ( me.MACHINE_EVENT_ID = ? ) "
      "AND ( me.MACHINE_EVENT_ID = mpe.MACHINE_EVENT_ID ) AND ( mpe.POINT_EVENT_ID = pe.POINT_EVENT_ID ) "
      "AND ( mpe.POINT_EVENT_ID = wv.POINT_EVENT_ID ) AND ( wv.WAVE_DATA_ID = wd.WAVE_DATA_ID ) AND "
      "( wv.WAVE_SETTING_ID = dbid.SETTINGS_ID )";
  // Prepared once outside the loop; an iteration pays for running the selection, not for parsing
  // it.
  sqlite3_prepare_v2(db, select, -1, &st, nullptr);
  for (auto _ : state) {
    sqlite3_bind_int(st, 1, data().machineEvent);
    std::unordered_map<int, std::vector<float>> waves;
    while (sqlite3_step(st) == SQLITE_ROW) {
      // The blob's size is in bytes: 32,768 / 4 gives the 8192 samples.
      auto n = static_cast<size_t>(sqlite3_column_bytes(st, 0)) / 4;
      std::vector<float> v(n);
      // Copied at once, because SQLite keeps the blob's memory valid only until the next step or
      // reset of the statement.
      std::memcpy(v.data(), sqlite3_column_blob(st, 0), n * 4);
      waves.emplace(sqlite3_column_int(st, 1), std::move(v));
    }
    // Without the reset, the bind at the start of the next iteration would be refused, as the
    // statement has already been stepped.
    sqlite3_reset(st);
    benchmark::DoNotOptimize(waves.size());
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// The same reader reads the same inspection again in each iteration. Its settings are registered
// before the loop, just as the raw version fills its id table before its own.
void BM_ReadWaves100_Reader(benchmark::State& state) {
  if (!data().ok) return state.SkipWithError("set-up failed");
  auto r = reader(CLSID_RetentionWave, kWaves);
  if (!r) return state.SkipWithError("set-up failed");
  for (auto _ : state)
    if (r->ReadFromDb(data().machineEvent) != S_OK) return state.SkipWithError("read failed");
}

}  // namespace

// Benchmarks run in the order in which they are registered, so the lines of a pair must stay in
// this order for the reference to come first.
BENCHMARK(BM_GetData500_UnorderedMap)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetData500_Reader)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadWaves100_RawSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWaves100_Reader)->Unit(benchmark::kMillisecond);
