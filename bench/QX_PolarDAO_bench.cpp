// The Nyquist tracks of one band over 10,000 machine events with three point events each:
// CPolarViewDAO::GetBandTracks (query through the database layer and one track object per row)
// against the same join stepped with raw sqlite3 calls on the same file (goal: within 2x).
// The query plan of the join is printed once; it must search every joined table by index.
#include "benchsupport.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "objects.h"
#include "polarview.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/module.h"
#include "qx/paths.h"
#include "qx/text.h"
#include "qxclass/qxclass.h"
#include "qxdao/evdata.h"
#include "qxdao/mathlib.h"
#include "qxdao/testing/fakestorage.h"
#include "qxdao/testing/measurements.h"
#include "qxdao/testing/refdata.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/dbobjects.h"

namespace {

namespace fs = std::filesystem;
using qx::dao::testing::FakeDataStorage;

constexpr int kEvents = 10000;
// These are the tags of the container's objects and, at the same time, the machine and parameter
// ids of the rows. kOther has rows but no source object, so its 10,000 values are ones the join
// must pass over.
constexpr LONG kMachine = 7, kAmp = 101, kPhase = 102, kFreq = 103, kOther = 104;

// Each event gives one machine event, three point events, three links and four values, 110,000
// rows in all, written by reused statements in a single transaction.
void fillEvents(sqlite3* db) {
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt *me = nullptr, *pe = nullptr, *link = nullptr, *value = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO tmachine_events (machine_event_id, machine_id, event_time) VALUES (?1, ?2, ?3)",
                     -1, &me, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO tpoint_events (point_event_id, point_setting_id, machine_id, sub_machine_id, "
                     "point_event_time) VALUES (?1, ?2, ?3, 0, ?4)",
                     -1, &pe, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO tmachine_point_event_links (machine_event_id, point_event_id) VALUES (?1, ?2)",
                     -1, &link, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO tparam_values (param_setting_id, point_event_id, param_value) VALUES (?1, ?2, ?3)",
                     -1, &value, nullptr);
  // The reset is required before the next bind: SQLite refuses to bind to a statement that has
  // been stepped and not reset.
  auto run = [](sqlite3_stmt* s) {
    sqlite3_step(s);
    sqlite3_reset(s);
  };
  auto addValue = [&](LONG setting, LONG event, double v) {
    sqlite3_bind_int(value, 1, setting);
    sqlite3_bind_int(value, 2, event);
    sqlite3_bind_double(value, 3, v);
    run(value);
  };
  const int64_t t0 = 133000000000000000LL;
  for (int i = 1; i <= kEvents; ++i) {
    const int64_t t = t0 + i * 600LL * 10000000LL;
    sqlite3_bind_int(me, 1, i);
    sqlite3_bind_int(me, 2, kMachine);
    sqlite3_bind_int64(me, 3, t);
    run(me);
    for (int k = 0; k < 3; ++k) {
      // Gives ids without gaps or overlaps: event 1 has 3, 4 and 5, event 2 has 6, 7 and 8.
      const int id = i * 3 + k;
      sqlite3_bind_int(pe, 1, id);
      sqlite3_bind_int(pe, 2, k + 1);
      sqlite3_bind_int(pe, 3, kMachine);
      sqlite3_bind_int64(pe, 4, t);
      run(pe);
      sqlite3_bind_int(link, 1, i);
      sqlite3_bind_int(link, 2, id);
      run(link);
    }
    // Amplitude and phase hang on the first point event, the frequency on the third, so a track
    // can be put together only through the links of the machine event. Event 10 gets 4.0, 10 and
    // 25.0.
    addValue(kAmp, i * 3, 1.0 + i % 7);
    addValue(kPhase, i * 3, i % 360);
    addValue(kOther, i * 3 + 1, 0.5);
    addValue(kFreq, i * 3 + 2, 24.0 + i % 3);
  }
  for (sqlite3_stmt* s : {me, pe, link, value}) sqlite3_finalize(s);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

// The statement with the layer's markers turned into sqlite's.
std::string rawStatement() {
  // SQLite numbers named markers by their first appearance in the text, while ?1 to ?4 carry their
  // own number, so the benchmark can bind by position whatever the order in the query.
  std::string sql = qx::toUtf8(CPolarViewDAO::TracksQuery(false));
  for (const char* m : {":p1", ":p2", ":p3", ":p4"}) {
    // Replaces the first occurrence only, so each marker has to appear exactly once; with none,
    // find returns npos and replace throws std::out_of_range.
    size_t at = sql.find(m);
    sql.replace(at, 3, std::string("?") + m[2]);
  }
  return sql;
}

// Everything both benchmarks need, built once and kept for the process. ok stays false at any
// early return of buildWorld, and the benchmarks then skip.
struct World {
  bool ok = false;
  fs::path file;
  qx::ComPtr<IARVConnection> connection;
  qx::ComPtr<qx::fakes::FakeContainer> container;
  // References that keep the fake storage objects of the tree alive.
  std::vector<qx::ComPtr<IUnknown>> keep;
  qx::dao::MessageModules modules{{u"QX_PolarDAO.dll"}};
  qx::ComPtr<CPolarViewDAO> dao;
  OBJID band{};
};

void buildWorld(World& w) {
  {
    qxbench::benchHome("polardao");
    if (!qxbench::registerComponent("ZeltValueObjects") || !qxbench::registerComponent("ZeltDict_DomainObjects") ||
        !qxbench::registerComponent("qxdatcls"))
      return;
    qx::ComPtr<IARVDatabase> db;
    qx::arvdb::createDatabase(nullptr, IID_IARVDatabase, db.put_void());
    db->CreateDatabase(u"PolarBench", nullptr);
    db->Connect(u"PolarBench", nullptr, nullptr, nullptr, 1, w.connection.put());
    qx::dao::testing::MeasurementBuilder schema(w.connection.get());
    if (schema.applySchema() != S_OK) return;
    w.file = qxbench::benchHome("polardao") / "containers" / "PolarBench.db";
    sqlite3* raw = nullptr;
    sqlite3_open(w.file.c_str(), &raw);
    // The layer's connection to the same file is still open, so a held lock is waited for, up to 5
    // seconds, rather than failing at once.
    sqlite3_busy_timeout(raw, 5000);
    fillEvents(raw);
    // Has to follow the inserts: it records statistics of the filled tables, on which SQLite bases
    // its choice of indexes and join order.
    sqlite3_exec(raw, "ANALYZE", nullptr, nullptr, nullptr);
    sqlite3_stmt* plan = nullptr;
    // Only the plan is produced, so the markers may stay unbound; column 3 holds the readable text
    // of each step.
    sqlite3_prepare_v2(raw, ("EXPLAIN QUERY PLAN " + rawStatement()).c_str(), -1, &plan, nullptr);
    while (sqlite3_step(plan) == SQLITE_ROW) std::fprintf(stderr, "plan: %s\n", sqlite3_column_text(plan, 3));
    sqlite3_finalize(plan);
    sqlite3_close(raw);

    auto& c = w.container;
    c = qx::fakes::FakeContainer::create();
    OBJID machine = c->add(c->root(), u"M", CLSID_MachineNode);
    c->setTag(machine, kMachine);
    OBJID point = c->add(machine, u"P", CLSID_PointNode);
    auto pointObject = FakeDataStorage::create(c.get(), point);
    c->setInstance(point, pointObject->unknown());
    auto units = qx::makeObject<qx::dao::testing::FrequencyRefData>();
    c->setGlobal(CLSID_RefData, static_cast<IQueryRefData*>(units.get()));
    c->setGlobal(CLSID_Archive, qx::makeObject<qx::dao::testing::ConnectionSource>(w.connection.get()).get());
    // Makes an object under the machine whose tag is a parameter id. Linking a band, phase or
    // frequency object to it is how the tree names the parameter that holds its values.
    auto tagged = [&](const char16_t* name, DWORD key) {
      OBJID o = c->add(machine, name, GUID_NULL);
      c->setTag(o, key);
      return o;
    };
    w.band = c->add(point, u"Band", CLSID_CalcBand);
    c->setLinkSource(w.band, tagged(u"AmpSource", kAmp));
    OBJID phase = c->add(w.band, u"Phase", CLSID_CalcPhase);
    c->setLinkSource(phase, tagged(u"PhaseSource", kPhase));
    OBJID rotation = c->add(w.band, u"Rotation", GUID_NULL);
    OBJID freq = c->add(rotation, u"Freq", GUID_NULL);
    c->setLinkSource(freq, tagged(u"FreqSource", kFreq));

    qx::ComPtr<IZeltDict_BandProp> props;
    CoCreateInstance(CLSID_BandProp, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_BandProp, props.put_void());
    qx::ComPtr<IEN_VALUE_TYPE> vt;
    CoCreateInstance(CLSID_EN_VALUE_TYPE, nullptr, CLSCTX_INPROC_SERVER, IID_IEN_VALUE_TYPE, vt.put_void());
    vt->OLE_SetValue(1);
    qx::ComPtr<IEN_BAND_TYPES> bt;
    CoCreateInstance(CLSID_EN_BAND_TYPES, nullptr, CLSCTX_INPROC_SERVER, IID_IEN_BAND_TYPES, bt.put_void());
    bt->OLE_SetValue(2);
    props->put_ValueType(vt.get());
    props->put_BandType(bt.get());
    auto bandObject = FakeDataStorage::create(c.get(), w.band);
    bandObject->setTemplate(IID_IZeltDict_BandProp, props.get());
    // The frequency is two steps from the band: the band refers to phase and rotation, and the
    // rotation refers to the frequency.
    bandObject->setReferences({phase, rotation});
    c->setInstance(w.band, bandObject->unknown());
    auto rotationObject = FakeDataStorage::create(c.get(), rotation);
    rotationObject->setReferences({freq});
    c->setInstance(rotation, rotationObject->unknown());
    qx::ComPtr<IParamTemplate> settings;
    CoCreateInstance(CLSID_ParamTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IParamTemplate, settings.put_void());
    settings->GetPtr()->unit_type_id = 201;
    auto freqObject = FakeDataStorage::create(c.get(), freq);
    freqObject->setTemplate(IID_IParamTemplate, settings.get());
    c->setInstance(freq, freqObject->unknown());
    for (auto* o : {pointObject.get(), bandObject.get(), rotationObject.get(), freqObject.get()})
      w.keep.push_back(o->unknown());

    // It points into w and is filled on the first call alone, which fits because world() builds a
    // single, static World.
    static PolarServerContext context{1033, 1033, &w.modules, &qx::dao::ZeltMath::installed()};
    w.dao = qx::ComPtr<CPolarViewDAO>::attach(new CPolarViewDAO(nullptr, context));
    if (w.dao->SetContainer(c.get()) != S_OK || w.dao->SetObject(pointObject.get()) != S_OK) return;
    qx::ComPtr<IObjidArray> bands;
    qx::ComPtr<IUnknown> list;
    // Shows that the DAO finds the tree's one band before ok is set.
    if (w.dao->GetBandParams(bands.put(), IID_IUnknown, list.put_void()) != S_OK || bands->GetCount() != 1) return;
    w.ok = true;
  }
}

// The second static runs buildWorld once, after w exists; a failed set-up is not repeated.
World& world() {
  static World w;
  static bool built = (buildWorld(w), true);
  (void)built;
  return w;
}

void BM_PolarTracks_RawSqlite(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("set-up failed");
  sqlite3* db = nullptr;
  sqlite3_open(w.file.c_str(), &db);
  const std::string sql = rawStatement();
  for (auto _ : state) {
    // Compiling the statement is part of each iteration, as is finalizing it.
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    sqlite3_bind_int(st, 1, kAmp);
    sqlite3_bind_int(st, 2, kPhase);
    sqlite3_bind_int(st, 3, kFreq);
    sqlite3_bind_int(st, 4, kMachine);
    int rows = 0;
    double sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      // Reads the columns so that SQLite has to decode them; the sum keeps the compiler from
      // dropping the reads.
      sum += sqlite3_column_double(st, 6) + sqlite3_column_double(st, 7) + sqlite3_column_double(st, 8);
      sum += sqlite3_column_int(st, 0) + static_cast<double>(sqlite3_column_int64(st, 9));
      ++rows;
    }
    sqlite3_finalize(st);
    // One row per machine event is expected; a lost or doubled match in the join would make the
    // timing meaningless.
    if (rows != kEvents) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_close(db);
}

void BM_PolarTracks_GetBandTracks(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("set-up failed");
  for (auto _ : state) {
    // Declared inside the loop, so releasing the array is timed along with building it.
    qx::ComPtr<IZeltCommon_ObjectRefArray> tracks;
    if (w.dao->GetBandTracks(w.band, IID_IZeltCommon_ObjectRefArray, tracks.put_void()) != S_OK ||
        tracks->GetCount() != static_cast<ULONG>(kEvents))
      state.SkipWithError("GetBandTracks failed");
  }
}

}  // namespace

// No ratio is calculated here; the two printed times have to be compared by hand.
BENCHMARK(BM_PolarTracks_RawSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolarTracks_GetBandTracks)->Unit(benchmark::kMillisecond);
