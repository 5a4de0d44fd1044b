// The inspections editor's data access on one SQLite container database:
// - GetInspections over the 10,000 inspections of a machine against stepping the same statement
//   with raw sqlite3 calls (goal: within 1.5x);
// - GetInspectionParams of one inspection of a machine with 2,000 parameter settings (100 points
//   of 20) against reading the same 2,000 value rows with one raw statement (goal: within 2x).
//   The machine lives in the stand-in container of the tests, which answers the reading's calls
//   from memory;
// - the same reading of the same machine in the product's container over an archive on SQLite
//   (BM_ReadParameters_Container): what the container's calls cost there, against the stand-in.
//   Its set-up stores 2,100 objects and takes about 25 s; it is made only when that benchmark runs.
#include "surveyedit.h"

#include "benchsupport.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>
#include <tuple>
#include <vector>

#include "archivebench.h"
#include "container.h"
#include "objects.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/resource.h"
#include "qx/text.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxdao/testing/fakestorage.h"
#include "qxdao/testing/measurements.h"
#include "qxdao/testing/refdata.h"
#include "qxdatcls/refdata.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/dbservices.h"
#include "qxcont/objcont.h"

namespace {

using qx::dao::testing::FakeDataStorage;

// Point p owns the parameter settings 10000 + p * 20 to 10000 + p * 20 + 19, in fill() and in
// build() alike. The same constants give the expected results, 100 * 20 = 2,000 values, so a
// change here moves the rows and the checks together.
constexpr int kInspections = 10000, kPoints = 100, kParamsPerPoint = 20;
constexpr LONG kMachine = 7, kParamMachine = 8, kValuesEvent = 1;

// The unit list of the reference data: Hz (group 13) and mm/s, whatever the filter.
class Units final : public qx::ComObject<Units, IQueryRefData> {
 public:
  // The filter arguments are ignored, so each call builds the same two-unit list. The closing
  // QueryInterface gives the caller a reference of its own before t drops the local one.
  HRESULT QueryRefData(DWORD, DWORD, IUnknown*, REFGUID, void** ppv) override {
    qx::ComPtr<IODRefDataDescShortSymbol> t;
    HRESULT hr = CoCreateInstance(CLSID_ODRefDataDescShortSymbol, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IODRefDataDescShortSymbol, t.put_void());
    if (FAILED(hr)) return hr;
    t->Add(201, u"Frequency", u"Hz", u"f");
    t->Add(102, u"Velocity", u"mm/s", u"v");
    return t->QueryInterface(IID_IODRefDataDescShortSymbol, ppv);
  }
};

struct World {
  bool ok = false;
  std::filesystem::path file;
  qx::ComPtr<IARVConnection> connection;
  qx::ComPtr<qx::fakes::FakeContainer> container;
  qx::ComPtr<qx::dao::testing::ConnectionSource> source;
  // Holds the storages made by object(), which hands back only a bare pointer.
  std::vector<qx::ComPtr<IUnknown>> keep;
  // Both DAO pointers carry the reference that bound() took for them, so they stay usable for the
  // whole run.
  surveyedit::CMachineInspectionsDAO* list = nullptr;    // the machine of 10,000 inspections
  surveyedit::CMachineInspectionsDAO* params = nullptr;  // the machine of 2,000 settings
  std::vector<LONG> settings;
};

// Writes the rows straight into the database file, past the product's connection, so the schema
// must have been applied before. A row that did not get in shows up later as a wrong count in a
// benchmark.
void fill(World& w) {
  sqlite3* db = nullptr;
  sqlite3_open(w.file.c_str(), &db);
  // w.connection is still open on the same file; a lock it holds is waited for, up to 5 seconds,
  // instead of failing the statement at once.
  sqlite3_busy_timeout(db, 5000);
  // One transaction spans all 12,201 inserts (10,001 inspections, 100 point events, 100 links,
  // 2,000 values). Without it SQLite would commit each insert by itself, which is far slower.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt *me = nullptr, *pe = nullptr, *link = nullptr, *value = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO tmachine_events (machine_event_id, machine_id, event_time, comment) VALUES "
                         "(?1, ?2, ?3, ?4)", -1, &me, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO tpoint_events (point_event_id, point_setting_id, machine_id, sub_machine_id, "
                         "point_event_time) VALUES (?1, ?2, ?3, 0, ?4)", -1, &pe, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO tmachine_point_event_links (machine_event_id, point_event_id) VALUES (?1, ?2)",
                     -1, &link, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO tparam_values (param_setting_id, point_event_id, param_value) VALUES (?1, ?2, ?3)",
                     -1, &value, nullptr);
  // A statement must be reset before it can be bound and stepped again. The reset keeps the bound
  // values, so a parameter that is not bound anew carries over to the next row.
  auto run = [](sqlite3_stmt* s) {
    sqlite3_step(s);
    sqlite3_reset(s);
  };
  const int64_t t0 = 133000000000000000LL;
  for (int i = 1; i <= kInspections; ++i) {
    // Ids run from 101 to 10100, clear of kValuesEvent.
    sqlite3_bind_int(me, 1, 100 + i);
    sqlite3_bind_int(me, 2, kMachine);
    // The times rise by 6,000,000,000 per row, so no two inspections of the machine share one.
    sqlite3_bind_int64(me, 3, t0 + i * 600LL * 10000000LL);
    // Every third inspection has a null comment (3,333 of the 10,000), so the readings meet both
    // cases. SQLITE_STATIC lets SQLite use the literal without copying it, which is fine as it
    // outlives the statement.
    if (i % 3)
      sqlite3_bind_text(me, 4, "checked", -1, SQLITE_STATIC);
    else
      sqlite3_bind_null(me, 4);
    run(me);
  }
  sqlite3_bind_int(me, 1, kValuesEvent);
  sqlite3_bind_int(me, 2, kParamMachine);
  sqlite3_bind_int64(me, 3, t0);
  // The loop ended with i = 10000, and 10000 % 3 is 1, so "checked" is still bound here; only an
  // explicit null clears it.
  sqlite3_bind_null(me, 4);
  run(me);
  for (int p = 0; p < kPoints; ++p) {
    sqlite3_bind_int(pe, 1, p + 1);
    // The point setting id must equal the tag that build() gives point p, 1000 + p.
    sqlite3_bind_int(pe, 2, 1000 + p);
    sqlite3_bind_int(pe, 3, kParamMachine);
    sqlite3_bind_int64(pe, 4, t0);
    run(pe);
    sqlite3_bind_int(link, 1, kValuesEvent);
    sqlite3_bind_int(link, 2, p + 1);
    run(link);
    for (int k = 0; k < kParamsPerPoint; ++k) {
      // Setting ids are consecutive across points: p = 3, k = 5 gives 10000 + 60 + 5 = 10065.
      // build() tags its parameters by the same formula, which is what ties a value row to its
      // parameter object.
      sqlite3_bind_int(value, 1, 10000 + p * kParamsPerPoint + k);
      sqlite3_bind_int(value, 2, p + 1);
      sqlite3_bind_double(value, 3, 0.5 * k);
      run(value);
    }
  }
  // Finalizing comes before the close, because sqlite3_close refuses to close a connection that
  // still has prepared statements.
  for (sqlite3_stmt* s : {me, pe, link, value}) sqlite3_finalize(s);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  // Runs after the commit so that the planner's statistics cover all the rows; both the DAO's
  // statements and the raw ones are then planned with them.
  sqlite3_exec(db, "ANALYZE", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// Gives the object a fake storage as its instance. The returned pointer is borrowed: the reference
// in w.keep is what keeps it valid once the local s is gone.
FakeDataStorage* object(World& w, const OBJID& id) {
  auto s = FakeDataStorage::create(w.container.get(), id);
  w.container->setInstance(id, s->unknown());
  w.keep.push_back(s->unknown());
  return s.get();
}

// Makes a DAO for one machine, giving it the container first and then the machine's object.
// Returns null if either is refused, which build() turns into ok = false.
surveyedit::CMachineInspectionsDAO* bound(World& w, const OBJID& machine) {
  auto* dao = new surveyedit::CMachineInspectionsDAO(nullptr);
  // This reference belongs to the returned pointer; the DAO is created without an outer object, so
  // its own count is the one that matters.
  dao->NondelegatingAddRef();
  if (dao->SetContainer(w.container.get()) != S_OK) return nullptr;
  qx::ComPtr<IUnknownContainerObject> o;
  // The result is not looked at here, as a failed open leaves o null and the next line tests that.
  w.container->OpenObject(&machine, nullptr, IID_IUnknownContainerObject, o.put_void(), 0);
  if (!o || dao->SetObject(o.get()) != S_OK) return nullptr;
  return dao;
}

// Builds the database first and then the container tree whose tags repeat the ids in its rows. Any
// early return leaves ok false, and the benchmarks then report a failed set-up.
void build(World& w) {
  qxbench::benchHome("surveyeditdao");
  for (const char* c : {"ZeltValueObjects", "ZeltDict_DomainObjects", "qxdatcls"})
    if (!qxbench::registerComponent(c)) return;
  qx::ComPtr<IARVDatabase> db;
  qx::arvdb::createDatabase(nullptr, IID_IARVDatabase, db.put_void());
  db->CreateDatabase(u"SurveyEditBench", nullptr);
  db->Connect(u"SurveyEditBench", nullptr, nullptr, nullptr, 1, w.connection.put());
  // Creates the tables that fill() inserts into, so it has to come before that call.
  qx::dao::testing::MeasurementBuilder schema(w.connection.get());
  if (schema.applySchema() != S_OK) return;
  // The file behind the database connected above. fill() and the raw benchmarks open it by path,
  // so the name has to follow the one given to CreateDatabase.
  w.file = qxbench::benchHome("surveyeditdao") / "containers" / "SurveyEditBench.db";
  fill(w);

  auto& c = w.container;
  c = qx::fakes::FakeContainer::create();
  // Puts the connection behind the archive's class id, so that the DAOs query the same database
  // that fill() wrote.
  w.source = qx::makeObject<qx::dao::testing::ConnectionSource>(w.connection.get());
  c->setGlobal(CLSID_Archive, w.source.get());
  c->setGlobal(CLSID_RefData, static_cast<IQueryRefData*>(qx::makeObject<Units>().get()));
  const OBJID plant = c->add(c->root(), u"Plant", CLSID_PlantNode);
  const OBJID listMachine = c->add(plant, u"M", CLSID_MachineNode);
  c->setTag(listMachine, kMachine);
  object(w, listMachine);
  const OBJID paramMachine = c->add(plant, u"P", CLSID_MachineNode);
  c->setTag(paramMachine, kParamMachine);
  object(w, paramMachine);
  for (int p = 0; p < kPoints; ++p) {
    const OBJID point = c->add(paramMachine, u"Point " + qx::toUtf16(std::to_string(p)), CLSID_PointNode);
    c->setTag(point, static_cast<DWORD>(1000 + p));
    object(w, point);
    for (int k = 0; k < kParamsPerPoint; ++k) {
      const OBJID param = c->add(point, u"V", CLSID_RetentionParam);
      const LONG setting = 10000 + p * kParamsPerPoint + k;
      c->setTag(param, static_cast<DWORD>(setting));
      w.settings.push_back(setting);
      qx::ComPtr<IParamTemplate> t;
      CoCreateInstance(CLSID_ParamTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IParamTemplate, t.put_void());
      if (!t) return;
      // Odd k gets Hz and even k mm/s: 10 of each per point, 1,000 of each in all. Both ids must
      // be among those that Units lists.
      t->GetPtr()->unit_type_id = k % 2 ? 201 : 102;
      object(w, param)->setTemplate(IID_IParamTemplate, t.get());
    }
  }
  w.list = bound(w, listMachine);
  w.params = bound(w, paramMachine);
  w.ok = w.list && w.params;
}

// The statics are initialized in order on the first call, so build() runs once, on a constructed
// World, and outside the timed loops. The comma expression only turns the void call into a value
// for the initializer.
World& world() {
  static World w;
  static bool built = (build(w), true);
  (void)built;
  return w;
}

// The same machine in the product's container with its archive on SQLite: 100 points of 20
// stored parameters under the machine (the same units, here from the reference data's tables, so
// that each array takes 1,000), their settings made by the archive, one inspection holding the
// 2,000 values.
struct RealWorld {
  bool ok = false;
  qx::ComPtr<IObjectContainer> c;
  surveyedit::CMachineInspectionsDAO* params = nullptr;
  LONG inspection = 0;
};

// Reads back the tag by which the database rows refer to an object. Here the tags come from the
// archive, whereas build() chooses them itself. A failed look-up or a missing tag gives 0.
DWORD tagOf(IObjectContainer* c, const OBJID& id) {
  qx::ObjInfoHolder info;
  if (FAILED(c->GetObjectsInfo(&id, 1, F_OBJINFO_TAG, info.get())) || !info->aTag) return 0;
  return info->aTag[0];
}

// Creates the object tree first, with the archive already open, and only then writes measurement
// rows, because those rows need the tags of the finished objects. ok is set last, so each early
// return counts as failure.
void buildReal(RealWorld& w) {
  const auto home = qxbench::benchHome("surveyeditdao");
  if (!qxbench::registerContainerLibraries() || !qxbench::registerComponent("ZeltDict_DomainObjects") ||
      !qxbench::registerComponent("ArvDatabase"))
    return;
  TUnknown* obj = nullptr;
  Monitor::TObjectContainer::Create(nullptr, &obj);
  qx::ComPtr<IPrivateContainer> priv;
  obj->NondelegatingQueryInterface(IID_IPrivateContainer, priv.put_void());
  // priv holds its own reference by now, so the one from Create can go.
  obj->NondelegatingRelease();
  if (FAILED(priv->InitContainer(nullptr, (home / u"Edit").u16string().c_str(), 1, u"Edit"))) return;
  priv->QueryInterface(IID_IObjectContainer, w.c.put_void());
  IObjectContainer* c = w.c.get();
  OBJID root{}, archive{}, refData{}, plants{}, plant{}, machine{};
  c->GetRootObject(&root);
  // The calls run left to right and stop at the first failure. The order matters, since each
  // CreateObject needs the parent id that an earlier one filled in.
  if (!qxbench::openArchive(c, &archive) ||
      FAILED(c->CreateObject(&root, u"Reference data", &CLSID_RefData, INVALID_GUID, &refData)) ||
      FAILED(c->CreateObject(&root, u"Plants", &CLSID_PlantRootNode, INVALID_GUID, &plants)) ||
      FAILED(c->CreateObject(&plants, u"Plant", &CLSID_PlantNode, INVALID_GUID, &plant)) ||
      FAILED(c->CreateObject(&plant, u"P", &CLSID_MachineNode, INVALID_GUID, &machine)) ||
      !qxbench::updateObject(c, machine))
    return;
  // Keeps the ids in creation order, so that the tags can be read and the values written after the
  // whole tree exists.
  std::vector<std::pair<OBJID, std::vector<OBJID>>> points;
  for (int p = 0; p < kPoints; ++p) {
    OBJID point{};
    if (FAILED(c->CreateObject(&machine, (u"Point " + qx::toUtf16(std::to_string(p))).c_str(), &CLSID_PointNode,
                               INVALID_GUID, &point)) ||
        !qxbench::updateObject(c, point))
      return;
    points.emplace_back(point, std::vector<OBJID>{});
    for (int k = 0; k < kParamsPerPoint; ++k) {
      OBJID param{};
      const std::u16string name = u"V" + qx::toUtf16(std::to_string(k));
      if (FAILED(c->CreateObject(&point, name.c_str(), &CLSID_RetentionParam, INVALID_GUID, &param))) return;
      qx::ComPtr<IDataStorage> ds;
      qx::ComPtr<IParamTemplate> t;
      if (FAILED(c->OpenObject(&param, nullptr, IID_IDataStorage, ds.put_void(), 0)) ||
          FAILED(ds->GetDataTemplate(IID_IParamTemplate, t.put_void())) || !t)
        return;
      // The unit is changed on a template fetched from the storage, flagged as changed, and then
      // handed back with SetDataTemplate; updateObject follows once the data is in place.
      t->GetPtr()->unit_type_id = k % 2 ? 201 : 102;
      t->SetChanged(CH_PARAM_unit_type_id);
      if (FAILED(ds->SetDataTemplate(t.get())) || !qxbench::updateObject(c, param)) return;
      points.back().second.push_back(param);
    }
  }
  // The connection is taken from the archive object itself, so the rows go into the database that
  // the container's archive uses.
  qx::ComPtr<IUnknown> node;
  qx::ComPtr<IDBConnectionSource> source;
  qx::ComPtr<IARVConnection> conn;
  if (FAILED(c->OpenObject(&archive, nullptr, IID_IUnknown, node.put_void(), 0)) ||
      FAILED(node->QueryInterface(IID_IDBConnectionSource, source.put_void())) ||
      FAILED(source->GetConnection(conn.put())))
    return;
  qx::dao::testing::MeasurementBuilder b(conn.get());
  // The units of the reference data: Hz (group 13) and mm/s, in the reading's language.
  const std::u16string language = qx::toUtf16(std::to_string(TResLoader().Language()));
  // Each unit gets a name row, a group link, a notation link and a group row: 201 goes with group
  // 13, 102 with group 22. The name and group rows carry the language found above.
  for (const auto& [id, group, name, abbrev] : {std::tuple{u"201", u"13", u"Frequency", u"Hz"},
                                                std::tuple{u"102", u"22", u"Velocity", u"mm/s"}}) {
    b.run(std::u16string(u"INSERT INTO tunit_types (unit_type_id, locale_id, unit_type_name, unit_type_abbrev) "
                         u"VALUES (") +
          id + u", " + language + u", '" + name + u"', '" + abbrev + u"')");
    b.run(std::u16string(u"INSERT INTO tunit_type_group_links (unit_type_id, unit_group_type_id) VALUES (") + id +
          u", " + group + u")");
    b.run(std::u16string(u"INSERT INTO tunit_type_notation_links (unit_type_id, notation_type_id) VALUES (") + id +
          u", 1)");
    b.run(std::u16string(u"INSERT INTO tunit_group_types (unit_group_type_id, locale_id, unit_group_type_name, "
                         u"unit_group_type_symbol) VALUES (") +
          group + u", " + language + u", 'Group', 'g')");
  }
  const LONG machineRow = static_cast<LONG>(tagOf(c, machine));
  const int64_t t0 = 133000000000000000LL;
  w.inspection = b.machineEvent(machineRow, t0);
  for (const auto& [point, params] : points) {
    const LONG pe = b.pointEvent(static_cast<LONG>(tagOf(c, point)), machineRow, t0);
    b.linkMachinePoint(w.inspection, pe);
    int k = 0;
    // k counts the parameters within a point, so the values run 0, 0.5, 1.0 up to 9.5, as in
    // fill().
    for (const OBJID& param : params) b.paramValue(static_cast<LONG>(tagOf(c, param)), pe, 0.5 * k++);
  }
  // One test stands for all the builder's inserts above, whose results are not checked singly.
  if (b.failed()) return;
  auto* dao = new surveyedit::CMachineInspectionsDAO(nullptr);
  dao->NondelegatingAddRef();
  qx::ComPtr<IUnknownContainerObject> o;
  if (dao->SetContainer(c) != S_OK ||
      FAILED(c->OpenObject(&machine, nullptr, IID_IUnknownContainerObject, o.put_void(), 0)) ||
      dao->SetObject(o.get()) != S_OK)
    return;
  w.params = dao;
  w.ok = true;
}

RealWorld& realWorld() {
  static RealWorld w;
  static bool built = (buildReal(w), true);
  (void)built;
  return w;
}

void BM_ListInspections_RawSqlite(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("set-up failed");
  sqlite3* db = nullptr;
  sqlite3_open(w.file.c_str(), &db);
  // Takes the statement text from the product's own function, so that both sides of the comparison
  // run the same SQL.
  const std::string sql = qx::toUtf8(surveyedit::ListStatement(false));
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    // The index is looked up by name and so does not depend on where :p2 stands in the text. If
    // the name were absent, the index would be 0, the bind would fail and the row count below
    // would be wrong.
    sqlite3_bind_int(st, sqlite3_bind_parameter_index(st, ":p2"), kMachine);
    int rows = 0;
    int64_t sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      // Each column is fetched and the result handed to DoNotOptimize, so that the compiler cannot
      // drop the reads being timed.
      sum += sqlite3_column_int(st, 0) + sqlite3_column_int64(st, 1);
      benchmark::DoNotOptimize(sqlite3_column_text(st, 2));
      ++rows;
    }
    sqlite3_finalize(st);
    if (rows != kInspections) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_close(db);
}

void BM_ListInspections(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("set-up failed");
  for (auto _ : state) {
    // Declared inside the loop, so the release of the 10,000-entry list is part of the measured
    // time.
    qx::ComPtr<IZeltCommon_ObjectRefArray> list;
    if (w.list->GetInspections(IID_IZeltCommon_ObjectRefArray, list.put_void()) != S_OK ||
        list->GetCount() != static_cast<ULONG>(kInspections))
      state.SkipWithError("GetInspections failed");
  }
}

void BM_ReadValues_RawSqlite(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("set-up failed");
  sqlite3* db = nullptr;
  sqlite3_open(w.file.c_str(), &db);
  // Joins the four tables from the inspection through its point links to the values. Nothing is
  // selected from the point events, but the join to them is still made.
  const std::string sql =
      "select pv.param_setting_id, pv.param_value FROM TMACHINE_EVENTS me, TPOINT_EVENTS pe, "
      "TMACHINE_POINT_EVENT_LINKS mpe, TPARAM_VALUES pv WHERE ( me.MACHINE_EVENT_ID = ?1 ) AND ( "
      "me.MACHINE_EVENT_ID = mpe.MACHINE_EVENT_ID ) AND ( mpe.POINT_EVENT_ID = pe.POINT_EVENT_ID ) AND ( "
      "mpe.POINT_EVENT_ID = pv.POINT_EVENT_ID )";
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    sqlite3_bind_int(st, 1, kValuesEvent);
    int rows = 0;
    double sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      sum += sqlite3_column_int(st, 0) + sqlite3_column_double(st, 1);
      ++rows;
    }
    sqlite3_finalize(st);
    if (rows != kPoints * kParamsPerPoint) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_close(db);
}

void BM_ReadParameters(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("set-up failed");
  for (auto _ : state) {
    qx::ComPtr<IZeltCommon_ObjectRefArray> a, b;
    if (w.params->GetInspectionParams(kValuesEvent, IID_IZeltCommon_ObjectRefArray, a.put_void(),
                                      IID_IZeltCommon_ObjectRefArray, b.put_void()) != S_OK ||
        a->GetCount() + b->GetCount() != static_cast<ULONG>(kPoints * kParamsPerPoint))
      state.SkipWithError("GetInspectionParams failed");
  }
}

void BM_ReadParameters_Container(benchmark::State& state) {
  RealWorld& w = realWorld();
  if (!w.ok) return state.SkipWithError("set-up failed");
  for (auto _ : state) {
    qx::ComPtr<IZeltCommon_ObjectRefArray> a, b;
    if (w.params->GetInspectionParams(w.inspection, IID_IZeltCommon_ObjectRefArray, a.put_void(),
                                      IID_IZeltCommon_ObjectRefArray, b.put_void()) != S_OK ||
        a->GetCount() != static_cast<ULONG>(kPoints * kParamsPerPoint / 2) ||
        b->GetCount() != static_cast<ULONG>(kPoints * kParamsPerPoint / 2))
      state.SkipWithError("GetInspectionParams failed");
  }
}

BENCHMARK(BM_ListInspections_RawSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListInspections)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadValues_RawSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadParameters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadParameters_Container)->Unit(benchmark::kMillisecond);

}  // namespace
