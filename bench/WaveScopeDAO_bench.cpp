// The point signal queries on one SQLite container database of 10,000 machine events of a wave
// point, the first 100 with 8,192-sample waves:
// - WaveListQuery::BuildSignals of those 100 events against reading and copying the same blobs
//   with raw sqlite3 calls (goal: within 1.5x);
// - ListMeasurements over the 10,000 events against stepping the same query raw (goal: within 3x);
// - the signal list object's GetSignals of the same 100 events against the query's BuildSignals
//   alone (goal: at most 10 % more);
// - the orbit object's GetOrbit of one event with two 65,536-sample channels against reading the
//   same two blobs with raw sqlite3 calls (goal: within 1.5x).
#include "server.h"
#include "signalquery.h"

#include "benchsupport.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "objects.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/module.h"
#include "qx/paths.h"
#include "qx/text.h"
#include "qxdao/mathlib.h"
#include "qxdao/testing/fakestorage.h"
#include "qxdao/testing/measurements.h"
#include "qxdao/testing/refdata.h"
#include "qxdao/wavescope.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_machine.h"
#include "qxdatcls/templates_model.h"
#include "qxdbobj/dbobjects.h"

namespace {

namespace fs = std::filesystem;
using qx::dao::testing::FakeDataStorage;

// The orbit and list benchmarks allocate blocks of 256 KiB and more per iteration. Left to itself
// the allocator maps, unmaps and trims such blocks, and the order of the runs decides who pays
// the fresh page faults (tens of times the copying on this machine); keeping them on its heap
// measures the code rather than the kernel.
const bool kAllocatorKeepsLargeBlocks = [] {
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  // A value has to come back so that initializing the namespace-scope constant runs these calls
  // during program start-up, ahead of the benchmarks' first large blocks.
  return true;
}();

// A full wave takes 8,192 x 4 = 32,768 bytes, so the 100 waves read by the list benchmarks come to
// 3,276,800 bytes of samples.
constexpr int kEvents = 10000, kWaves = 100, kSamples = 8192;
constexpr LONG kMachine = 7, kElement = 3, kPoint = 11, kSignal = 21;
constexpr int kOrbitSamples = 65536;
// The orbit event takes the first key after the list's events, 10,001, and its points and waves
// have keys of their own. The list queries are bound to kPoint and kSignal, so they still find
// exactly kEvents rows.
constexpr LONG kOrbitEvent = kEvents + 1, kOrbitPoint1 = 31, kOrbitPoint2 = 32, kOrbitWave1 = 41, kOrbitWave2 = 42;

// Writes one row per event to each of the five tables, then adds the orbit event. Machine event,
// point event and wave data of event i all get the key i, and the benchmarks rely on that when
// they pass 1 to 100 as event keys. The tables must exist already.
void fillEvents(sqlite3* db) {
  // One transaction covers all 50,009 inserts: 5 for each of the 10,000 events and 9 for the orbit
  // event. Without it SQLite would commit each insert on its own, which makes set-up far slower.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt *me = nullptr, *pe = nullptr, *link = nullptr, *data = nullptr, *value = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO tmachine_events (machine_event_id, machine_id, event_time) VALUES (?1, ?2, ?3)",
                     -1, &me, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO tpoint_events (point_event_id, point_setting_id, machine_id, sub_machine_id, "
                     "point_event_time) VALUES (?1, ?2, ?3, ?4, ?5)",
                     -1, &pe, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO tmachine_point_event_links (machine_event_id, point_event_id) VALUES (?1, ?2)",
                     -1, &link, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO twave_data (wave_data_id, wave_data, wave_validity) VALUES (?1, ?2, 1)", -1,
                     &data, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO twave_values (wave_setting_id, point_event_id, wave_data_id) VALUES (?1, ?2, ?3)",
                     -1, &value, nullptr);
  // A stepped statement must be reset before new values can be bound to it. The reset keeps the
  // old bindings, so the code below binds every parameter again before each run.
  auto run = [](sqlite3_stmt* s) {
    sqlite3_step(s);
    sqlite3_reset(s);
  };
  std::vector<float> big(kSamples);
  // The wave is a sawtooth from 0 to 96, whole numbers that a float holds exactly; the last
  // sample, 8,191, is 43.
  for (int i = 0; i < kSamples; ++i) big[static_cast<size_t>(i)] = static_cast<float>(i % 97);
  const float small = 1.0f;
  const int64_t t0 = 133000000000000000LL;
  for (int i = 1; i <= kEvents; ++i) {
    // The LL suffixes make the product 64 bits wide, as one step is already 6,000,000,000 and past
    // a 32-bit int. Event 1 lies one step after t0, and the times rise with the key.
    const int64_t t = t0 + i * 600LL * 10000000LL;
    sqlite3_bind_int(me, 1, i);
    sqlite3_bind_int(me, 2, kMachine);
    sqlite3_bind_int64(me, 3, t);
    run(me);
    sqlite3_bind_int(pe, 1, i);
    sqlite3_bind_int(pe, 2, kPoint);
    sqlite3_bind_int(pe, 3, kMachine);
    sqlite3_bind_int(pe, 4, kElement);
    sqlite3_bind_int64(pe, 5, t);
    run(pe);
    sqlite3_bind_int(link, 1, i);
    sqlite3_bind_int(link, 2, i);
    run(link);
    sqlite3_bind_int(data, 1, i);
    // SQLITE_STATIC makes SQLite read the caller's memory instead of copying it, so a buffer must
    // stay alive and unchanged while it is bound. That is why big and small are declared outside
    // the loop. Events 1 to 100 get the full wave, event 101 onwards a single 4-byte sample.
    if (i <= kWaves)
      sqlite3_bind_blob(data, 2, big.data(), kSamples * 4, SQLITE_STATIC);
    else
      sqlite3_bind_blob(data, 2, &small, 4, SQLITE_STATIC);
    run(data);
    sqlite3_bind_int(value, 1, kSignal);
    sqlite3_bind_int(value, 2, i);
    sqlite3_bind_int(value, 3, i);
    run(value);
  }
  // One event of the orbit point: a 65,536-sample wave on each of its two channels.
  std::vector<float> orbit(kOrbitSamples);
  for (int i = 0; i < kOrbitSamples; ++i) orbit[static_cast<size_t>(i)] = static_cast<float>(i % 89);
  const int64_t tOrbit = t0 + (kEvents + 1) * 600LL * 10000000LL;
  sqlite3_bind_int(me, 1, kOrbitEvent);
  sqlite3_bind_int(me, 2, kMachine);
  sqlite3_bind_int64(me, 3, tOrbit);
  run(me);
  // Both channels hang on one machine event but have a point event each, with the keys 10,001 and
  // 10,002, and the same key also names the channel's wave data. The raw orbit reading binds
  // kOrbitEvent for both channels and tells them apart by point and wave key.
  for (int c = 0; c < 2; ++c) {
    const int key = kOrbitEvent + c;
    sqlite3_bind_int(pe, 1, key);
    sqlite3_bind_int(pe, 2, c == 0 ? kOrbitPoint1 : kOrbitPoint2);
    sqlite3_bind_int(pe, 3, kMachine);
    sqlite3_bind_int(pe, 4, kElement);
    sqlite3_bind_int64(pe, 5, tOrbit);
    run(pe);
    sqlite3_bind_int(link, 1, kOrbitEvent);
    sqlite3_bind_int(link, 2, key);
    run(link);
    sqlite3_bind_int(data, 1, key);
    sqlite3_bind_blob(data, 2, orbit.data(), kOrbitSamples * 4, SQLITE_STATIC);
    run(data);
    sqlite3_bind_int(value, 1, c == 0 ? kOrbitWave1 : kOrbitWave2);
    sqlite3_bind_int(value, 2, key);
    sqlite3_bind_int(value, 3, key);
    run(value);
  }
  // Finalizing ends the statements' use of the buffers bound above, which die with this function.
  // The caller's sqlite3_close needs it too, because it refuses to close a connection that still
  // has open statements.
  for (sqlite3_stmt* s : {me, pe, link, data, value}) sqlite3_finalize(s);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

// The fixture that the benchmarks share, built once by buildWorld. ok turns true only in
// buildWorld's last step, so after an early return the other members may be empty or half bound
// and must not be used.
struct World {
  bool ok = false;
  fs::path file;
  qx::ComPtr<IARVConnection> connection;
  qx::ComPtr<qx::fakes::FakeContainer> container;
  qx::ComPtr<qx::dao::testing::ConnectionSource> source;
  // References on the storage objects behind the tree's nodes, held for as long as the World
  // lives.
  std::vector<qx::ComPtr<IUnknown>> keep;
  std::unique_ptr<wavescope::WaveListQuery> query;
  std::vector<LONG> waveEvents;
  wavescope::ServerContext context;
  IQXPL_SgnView_PointInspSignalListDAO* list = nullptr;  // the access objects, kept for the run
  IQXPL_OrbitSgnView_PointInspDAO* orbit = nullptr;
  qx::ComPtr<IIntArray> listKeys;
};

// An object with a data storage answering these templates.
qx::ComPtr<FakeDataStorage> storageWith(World& w, const OBJID& id,
                                        std::initializer_list<std::pair<const IID*, IUnknown*>> templates) {
  auto storage = FakeDataStorage::create(w.container.get(), id);
  // Callers take these pointers from temporaries that end with the calling statement, so they are
  // good during this call but must not be kept here as bare pointers.
  for (const auto& [iid, object] : templates) storage->setTemplate(*iid, object);
  w.container->setInstance(id, storage->unknown());
  w.keep.push_back(storage->unknown());
  return storage;
}

using qxbench::make;

template <class I>
qx::ComPtr<I> codeTemplate(REFCLSID clsid, const char16_t* code) {
  auto t = make<I>(clsid);
  // A failed creation is passed on as a null pointer; the caller gets no other sign of it.
  if (t) t->SetTextCode(code);
  return t;
}

// A channel point with its wave below the parent.
void addChannel(World& w, const OBJID& parent, const char16_t* name, LONG pointKey, LONG waveKey) {
  auto& c = w.container;
  OBJID p = c->add(parent, name, CLSID_PointNode);
  // The tags must repeat the keys fillEvents wrote, 31 with wave 41 and 32 with wave 42, since
  // they tie the nodes to their rows.
  c->setTag(p, static_cast<DWORD>(pointKey));
  c->setLinkSource(p, p);
  auto props = make<IZeltDict_PointProp>(CLSID_PointProp);
  props->put_Channels(1);
  storageWith(w, p, {{&IID_IZeltDict_PointProp, props.get()}});
  OBJID wave = c->add(p, u"Wave", CLSID_RetentionWave);
  c->setTag(wave, static_cast<DWORD>(waveKey));
  c->setLinkSource(wave, wave);
  storageWith(w, wave, {{&IID_IZeltDict_WaveProp2, make<IZeltDict_WaveProp2>(CLSID_WaveProp).get()}});
}

void buildWorld(World& w) {
  qxbench::benchHome("wavescopedao");
  // Registration has to come before the first make or CoCreateInstance, which create objects by
  // class id. One failure ends the set-up with ok still false.
  for (const char* c : {"ZeltValueObjects", "ZeltDict_DomainObjects", "WaveScopeDO", "qxdatcls"})
    if (!qxbench::registerComponent(c)) return;
  qx::ComPtr<IARVDatabase> db;
  qx::arvdb::createDatabase(nullptr, IID_IARVDatabase, db.put_void());
  db->CreateDatabase(u"WaveScopeBench", nullptr);
  db->Connect(u"WaveScopeBench", nullptr, nullptr, nullptr, 1, w.connection.put());
  qx::dao::testing::MeasurementBuilder schema(w.connection.get());
  // The schema goes in before the raw inserts, because those statements cannot even be prepared
  // without their tables.
  if (schema.applySchema() != S_OK) return;
  w.file = qxbench::benchHome("wavescopedao") / "containers" / "WaveScopeBench.db";
  sqlite3* raw = nullptr;
  sqlite3_open(w.file.c_str(), &raw);
  // The rows go in through a second connection to the same file. The timeout lets it wait up to
  // five seconds for a lock held elsewhere instead of failing at once with SQLITE_BUSY.
  sqlite3_busy_timeout(raw, 5000);
  fillEvents(raw);
  // ANALYZE stores statistics from which the query planner can choose for 10,000 events rather
  // than by default guesses. It follows the inserts because it describes the rows present at that
  // moment.
  sqlite3_exec(raw, "ANALYZE", nullptr, nullptr, nullptr);
  sqlite3_close(raw);

  auto& c = w.container;
  c = qx::fakes::FakeContainer::create();
  // From here the tree mirrors the rows: plant, shop, machine, model, element, point and wave,
  // each added below the one before. Machine, element, point and wave are tagged with the keys
  // used in the inserts.
  OBJID plant = c->add(c->root(), u"Plant", CLSID_PlantNode);
  storageWith(w, plant, {{&IID_IPlantTemplate, codeTemplate<IPlantTemplate>(CLSID_PlantTemplate, u"1").get()}});
  OBJID shop = c->add(plant, u"Shop", CLSID_SegmentNode);
  storageWith(w, shop, {{&IID_ISegmentTemplate, codeTemplate<ISegmentTemplate>(CLSID_SegmentTemplate, u"2").get()}});
  OBJID machine = c->add(shop, u"M", CLSID_MachineNode);
  c->setTag(machine, kMachine);
  storageWith(w, machine, {{&IID_IMachineTemplate, codeTemplate<IMachineTemplate>(CLSID_MachineTemplate, u"3").get()},
                           {&IID_IZeltDict_MachineProp, make<IZeltDict_MachineProp>(CLSID_MachineProp).get()}});
  OBJID model = c->add(machine, u"Model", CLSID_MachineModelNode);
  c->setTag(model, 55);
  c->setLinkSource(model, model);
  storageWith(w, model, {{&IID_IModelTemplate, codeTemplate<IModelTemplate>(CLSID_ModelTemplate, u"M").get()}});
  OBJID element = c->add(model, u"Element", CLSID_ElemModelNode);
  c->setTag(element, kElement);
  c->setLinkSource(element, element);
  OBJID point = c->add(element, u"P", CLSID_PointNode);
  c->setTag(point, kPoint);
  c->setLinkSource(point, point);
  OBJID wave = c->add(point, u"Wave", CLSID_RetentionWave);
  c->setTag(wave, kSignal);
  c->setLinkSource(wave, wave);
  auto pointObject = FakeDataStorage::create(c.get(), point);
  qx::ComPtr<IZeltDict_PointProp> pointProps;
  CoCreateInstance(CLSID_PointProp, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_PointProp, pointProps.put_void());
  pointObject->setTemplate(IID_IZeltDict_PointProp, pointProps.get());
  c->setInstance(point, pointObject->unknown());
  auto waveObject = FakeDataStorage::create(c.get(), wave);
  qx::ComPtr<IZeltDict_WaveProp2> waveProps;
  CoCreateInstance(CLSID_WaveProp, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_WaveProp2, waveProps.put_void());
  waveObject->setTemplate(IID_IZeltDict_WaveProp2, waveProps.get());
  c->setInstance(wave, waveObject->unknown());
  w.keep.push_back(pointObject->unknown());
  w.keep.push_back(waveObject->unknown());
  auto units = qx::makeObject<qx::dao::testing::FrequencyRefData>();
  c->setGlobal(CLSID_RefData, static_cast<IQueryRefData*>(units.get()));
  w.source = qx::makeObject<qx::dao::testing::ConnectionSource>(w.connection.get());

  // Static, so that the context is still there after buildWorld returns, when the benchmarks go on
  // using w.query.
  static wavescope::QueryContext context{1033, &qx::dao::ZeltMath::installed()};
  w.query = std::make_unique<wavescope::WaveListQuery>(c.get(), w.connection.get(), w.source.get(), point, wave,
                                                       context);
  if (w.query->Bind() != S_OK) return;
  // Exactly the events that got a full wave, so each blob read by the wave list benchmarks holds
  // 8,192 samples.
  for (LONG i = 1; i <= kWaves; ++i) w.waveEvents.push_back(i);

  // The access objects over the same container, bound as a container object binds them.
  c->setGlobal(CLSID_Archive, w.source.get());
  w.context.language = 1033;
  w.context.math = &qx::dao::ZeltMath::installed();
  // The orbit point sits below the same element as the list point, so the raw orbit reading binds
  // the same kElement and kMachine and changes only the point and wave keys.
  OBJID multi = c->add(element, u"Orbit", CLSID_MultiChanelPointNode);
  auto multiObject = storageWith(w, multi, {});
  addChannel(w, multi, u"X", kOrbitPoint1, kOrbitWave1);
  addChannel(w, multi, u"Y", kOrbitPoint2, kOrbitWave2);
  auto* list = new wavescope::CSignalListDAO(nullptr, w.context);
  w.list = list;
  if (list->SetContainer(c.get()) != S_OK || list->SetObject(pointObject.get()) != S_OK) return;
  qx::ComPtr<IUnknown> m, e, ps, rs, b, ms;
  qx::ComPtr<IDispatch> ss;
  // GetPointData runs once here, outside the timed loops, so its cost is not part of the
  // GetSignals figures. The objects it hands out are released when buildWorld returns.
  if (w.list->GetPointData(IID_IUnknown, m.put_void(), IID_IUnknown, e.put_void(), IID_IUnknown, ps.put_void(),
                           ss.put(), IID_IUnknown, rs.put_void(), IID_IUnknown, b.put_void(), IID_IUnknown,
                           ms.put_void()) != S_OK)
    return;
  w.listKeys = make<IIntArray>(CLSID_IntArray);
  // The same 100 keys as w.waveEvents in the same order, so that GetSignals and BuildSignals are
  // compared on equal work.
  for (LONG k : w.waveEvents) w.listKeys->Add(static_cast<ULONG>(k));
  auto* orbit = new wavescope::COrbitDAO(nullptr, w.context);
  w.orbit = orbit;
  if (orbit->SetContainer(c.get()) != S_OK || orbit->SetObject(multiObject.get()) != S_OK) return;
  w.ok = true;
}

World& world() {
  static World w;
  // The comma expression runs buildWorld on the first call only and stores true. A failed build is
  // therefore not repeated: w.ok stays false and each benchmark reports the error. The benchmarks
  // call world() ahead of their loops, which keeps the set-up out of the timings.
  static bool built = (buildWorld(w), true);
  (void)built;
  return w;
}

void bindNamed(sqlite3_stmt* st, const char* name, int64_t v) {
  // SQLite numbers parameters from 1 and returns 0 for a name the statement lacks. Such a name is
  // passed over silently, and a parameter left unbound reads as NULL, so a wrong name shows up
  // only in the row count.
  int at = sqlite3_bind_parameter_index(st, name);
  if (at) sqlite3_bind_int64(st, at, v);
}

// The samples of a blob column, as the raw readings copy them out.
std::vector<float> floatBlob(sqlite3_stmt* st, int column) {
  // The memory belongs to SQLite and is valid only until the statement is stepped or finalized,
  // hence the copy. The size is asked for after the blob, the order SQLite recommends. 32,768
  // bytes give 8,192 samples.
  const void* blob = sqlite3_column_blob(st, column);
  const int bytes = sqlite3_column_bytes(st, column);
  std::vector<float> samples(static_cast<size_t>(bytes) / 4);
  std::memcpy(samples.data(), blob, samples.size() * sizeof(float));
  return samples;
}

// The baseline for BuildSignals: the query's own statement text run by bare sqlite3 calls. Opening
// the file and building the text stay outside the loop, while preparing, stepping, copying and
// finalizing are timed.
void BM_WaveList_RawSqlite(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("set-up failed");
  sqlite3* db = nullptr;
  sqlite3_open(w.file.c_str(), &db);
  const std::string sql = qx::toUtf8(w.query->DataStatementText(w.waveEvents.size()));
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    // The text has one parameter per event, :k0 to :k99 here, and :k0 takes event key 1.
    for (size_t i = 0; i < w.waveEvents.size(); ++i)
      bindNamed(st, (":k" + std::to_string(i)).c_str(), w.waveEvents[i]);
    bindNamed(st, ":p2", kElement);
    bindNamed(st, ":p3", kMachine);
    bindNamed(st, ":p4", kPoint);
    bindNamed(st, ":p5", kSignal);
    int rows = 0;
    std::vector<std::vector<float>> copies;
    while (sqlite3_step(st) == SQLITE_ROW) {
      copies.push_back(floatBlob(st, 2));
      ++rows;
    }
    sqlite3_finalize(st);
    if (rows != kWaves) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(copies.data());
  }
  sqlite3_close(db);
}

void BM_WaveList_BuildSignals(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("set-up failed");
  for (auto _ : state) {
    // Reset, clearStatements and the release of the result all fall inside the timed loop, just as
    // preparing, finalizing and freeing the copies do in the raw run.
    w.query->Reset();
    qx::ComPtr<IUnknown> result;
    if (w.query->BuildSignals(w.waveEvents, result.put()) != S_OK) state.SkipWithError("BuildSignals failed");
    w.query->clearStatements();
  }
}

void BM_ListMeasurements_RawSqlite(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("set-up failed");
  sqlite3* db = nullptr;
  sqlite3_open(w.file.c_str(), &db);
  const std::string sql = qx::toUtf8(w.query->ListStatementText(false));
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    // The numbering differs from the data statement: here element, machine, point and signal are
    // :p1 to :p4, there they are :p2 to :p5.
    bindNamed(st, ":p1", kElement);
    bindNamed(st, ":p2", kMachine);
    bindNamed(st, ":p3", kPoint);
    bindNamed(st, ":p4", kSignal);
    int rows = 0;
    int64_t sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      sum += sqlite3_column_int(st, 0) + sqlite3_column_int64(st, 1) + sqlite3_column_int(st, 3);
      // The text pointer goes to DoNotOptimize and the numbers into a sum that is kept below, so
      // the compiler cannot drop the column reads being measured.
      benchmark::DoNotOptimize(sqlite3_column_text(st, 2));
      ++rows;
    }
    sqlite3_finalize(st);
    if (rows != kEvents) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_close(db);
}

void BM_ListMeasurements(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("set-up failed");
  for (auto _ : state) {
    qx::ComPtr<IZeltCommon_ObjectRefArray> list;
    // The count is read only after S_OK, when list has been filled in; a list of the wrong length
    // counts as a failure too.
    if (w.query->ListMeasurements(list.put()) != S_OK || list->GetCount() != static_cast<ULONG>(kEvents))
      state.SkipWithError("ListMeasurements failed");
    w.query->clearStatements();
  }
}

void BM_SignalList_GetSignals(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("set-up failed");
  for (auto _ : state) {
    qx::ComPtr<IUnknown> result;
    // Nothing is reset between iterations, so from the second one on the object is measured with
    // whatever it retains from the call before.
    if (w.list->GetSignals(w.listKeys.get(), IID_IUnknown, result.put_void()) != S_OK)
      state.SkipWithError("GetSignals failed");
  }
}

// The two channels' data statements as the orbit runs them, each blob copied out.
void BM_Orbit_RawSqlite(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("set-up failed");
  sqlite3* db = nullptr;
  sqlite3_open(w.file.c_str(), &db);
  // The text comes from the list point's query but serves both channels, because point and wave
  // are bound as parameters. With one event the only key parameter is :k0.
  const std::string sql = qx::toUtf8(w.query->DataStatementText(1));
  for (auto _ : state) {
    std::vector<std::vector<float>> copies;
    for (LONG pointKey : {kOrbitPoint1, kOrbitPoint2}) {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
      bindNamed(st, ":k0", kOrbitEvent);
      bindNamed(st, ":p2", kElement);
      bindNamed(st, ":p3", kMachine);
      bindNamed(st, ":p4", pointKey);
      bindNamed(st, ":p5", pointKey == kOrbitPoint1 ? kOrbitWave1 : kOrbitWave2);
      while (sqlite3_step(st) == SQLITE_ROW) {
        copies.push_back(floatBlob(st, 2));
      }
      sqlite3_finalize(st);
    }
    // The row count is tested first, so copies[0] is not touched when nothing came back.
    if (copies.size() != 2 || copies[0].size() != static_cast<size_t>(kOrbitSamples))
      state.SkipWithError("wrong rows");
    benchmark::DoNotOptimize(copies.data());
  }
  sqlite3_close(db);
}

void BM_Orbit_GetOrbit(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("set-up failed");
  for (auto _ : state) {
    qx::ComPtr<IZeltDict_Orbit2> orbit;
    // Only the event key is passed; the two channels come from the point bound in buildWorld.
    if (w.orbit->GetOrbit(kOrbitEvent, IID_IZeltDict_Orbit2, orbit.put_void()) != S_OK)
      state.SkipWithError("GetOrbit failed");
  }
}

}  // namespace

// With default options the benchmarks run in the order of registration, so this one triggers the
// building of the World.
BENCHMARK(BM_Orbit_RawSqlite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Orbit_GetOrbit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SignalList_GetSignals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaveList_RawSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaveList_BuildSignals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListMeasurements_RawSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListMeasurements)->Unit(benchmark::kMillisecond);
