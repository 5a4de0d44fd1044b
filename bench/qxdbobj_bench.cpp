// A structure object's Update of one flagged column of a tpoints row (build the text, bind,
// execute) against executing the same text through the database layer's data set with the same
// values. Goal: the object within 2x of the layer. Compare the two times.
//
// Reading a trend of 100,000 parameter values in blocks of 1,000 through OpenIterator and Next
// against stepping the same statement through the layer's data set and reading its columns.
// Goal: the iterator within 3x of the layer.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "benchsupport.h"
#include "arvdb/arvdb.h"
#include "objects.h"
#include "qx/com.h"
#include "qxdatcls/templates_point.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "structure/classes.h"
#include "values/values.h"

namespace {

namespace fs = std::filesystem;

// The template of one point: what the structure object reads.
class BenchPoint final : public IPtLinkTemplate {
 public:
  // Hands out the same pointer for all three interfaces and takes no reference, because the object
  // lives on the benchmark's stack and is not counted.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IStructTemplate || riid == IID_IPtLinkTemplate) {
      *ppv = static_cast<IPtLinkTemplate*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed values that never reach zero, so no caller's Release can end the object. Its scope
  // decides its lifetime, and it must outlive whatever it is attached to.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  LONG GetId() override { return rec.point_id; }
  HRESULT SetId(LONG id) override { rec.point_id = id; return S_OK; }
  LONG GetParentId() override { return -1; }
  HRESULT SetParentId(LONG) override { return E_NOTIMPL; }
  LPCWSTR GetName() override { return u"point"; }
  HRESULT SetName(LPCWSTR) override { return S_OK; }
  LPCWSTR GetTextCode() override { return u""; }
  HRESULT SetTextCode(LPCWSTR) override { return S_OK; }
  // The same text that BM_LayerUpdateOneColumn binds, so both benchmarks write the same value.
  LPCWSTR GetComment() override { return u"changed comment"; }
  HRESULT SetComment(LPCWSTR) override { return S_OK; }
  // The flag is constant and SetChanged ignores its argument. Even if the object clears the flags
  // after an update, the next pass finds the column flagged again and has an UPDATE to do.
  ULONG GetChanged() override { return 0x8000000; }
  HRESULT SetChanged(ULONG) override { return S_OK; }
  PTLINKREC_tag* GetPtr() override { return &rec; }
  LPCWSTR GetTransducerSerialNumber() override { return u""; }
  HRESULT SetTransducerSerialNumber(LPCWSTR) override { return S_OK; }
  // Initialised by position, so it depends on the field order of PTLINKREC_tag.
  PTLINKREC_tag rec{1, -1, 1, -1, 10, 1, -1, -1.0f, -1.0f, -1, -1};
};

// Creates the database and its one row on the first call and returns the same connection
// afterwards. It also points QX_HOME at a folder named after the process id, so parallel runs do
// not share files.
qx::ComPtr<IARVConnection> benchConnection() {
  static qx::ComPtr<IARVConnection> conn = [] {
    fs::path d = fs::temp_directory_path() / ("qxdbobj_bench_" + std::to_string(getpid()));
    fs::create_directories(d);
    // Overwrites a QX_HOME that is already set, so the benchmark does not write into an existing
    // container folder. It has to precede the creation of the database.
    setenv("QX_HOME", d.c_str(), 1);
    // Registered while conn is still being initialised, hence before its destructor is. Exit runs
    // these in reverse order, so the connection is released first and the folder removed after it.
    // The path is built again because the handler cannot capture d.
    std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("qxdbobj_bench_" + std::to_string(getpid()))); });
    qx::ComPtr<IARVDatabase> db;
    qx::arvdb::createDatabase(nullptr, IID_IARVDatabase, db.put_void());
    db->CreateDatabase(u"bench", nullptr);
    qx::ComPtr<IARVConnection> c;
    db->Connect(u"bench", u"ARVUSER", u"", u"", 1, c.put());
    qx::ComPtr<IARVTransaction> t;
    c->StartTransaction(t.put());
    // The statements run in this order in one transaction: the table has to exist before the row
    // with point_id 1 goes in, the row both update benchmarks change.
    for (const char16_t* sql :
         {u"CREATE TABLE tpoints (point_id INTEGER PRIMARY KEY, model_id INTEGER, point_setting_id INTEGER, "
          u"sub_model_id INTEGER, machine_id INTEGER, transducer_model_id INTEGER, transducer_sence REAL, "
          u"transducer_offset REAL, transducer_serial_number TEXT, point_name TEXT, point_number INTEGER, "
          u"state_group_id INTEGER, state_id INTEGER, comment TEXT)",
          u"INSERT INTO tpoints (point_id, point_setting_id, comment) VALUES (1, 10, 'first')"}) {
      qx::ComPtr<IARVDataSet> ds;
      t->NewQuery(sql, ds.put());
      ds->Execute();
    }
    return c;
  }();
  return conn;
}

void BM_LayerUpdateOneColumn(benchmark::State& state) {
  auto c = benchConnection();
  for (auto _ : state) {
    // Transaction, data set and statement are made anew in each pass, so their cost is part of the
    // baseline and not only the execution.
    qx::ComPtr<IARVTransaction> t;
    c->StartTransaction(t.put());
    qx::ComPtr<IARVDataSet> ds;
    t->NewQuery(u"UPDATE tpoints SET comment=?comment WHERE point_id=?point_id", ds.put());
    // Parameters are bound by name, so their order here need not follow the order in the text.
    ds->SetParamAsLong(u"point_id", 1, FALSE);
    ds->SetParamAsString(u"comment", u"changed comment", FALSE);
    if (ds->Execute() != S_OK) state.SkipWithError("execute failed");
  }
}
BENCHMARK(BM_LayerUpdateOneColumn);

void BM_StructObjectUpdateOneColumn(benchmark::State& state) {
  auto c = benchConnection();
  // Declared before the structure object's pointers and therefore destroyed after them, which the
  // attached template needs because it is not reference counted.
  BenchPoint tpl;
  TUnknown* obj = nullptr;
  qxdbobj::CreateDBPoint(nullptr, &obj);
  auto unk = qx::ComPtr<IUnknown>::attach(obj->GetNondelegatingUnknown());
  auto s = unk.query<IDBStructObject>();
  // The connection and the template have to be in place before Update. Both are set once outside
  // the loop, so only Update itself is timed.
  unk.query<IDBConnectableObject>()->SetConnection(c.get());
  s->AttachTemplate(&tpl);
  for (auto _ : state)
    if (s->Update() != S_OK) state.SkipWithError("update failed");
}
BENCHMARK(BM_StructObjectUpdateOneColumn);

// The row classes of the trend iterator, served from the built components next to the bench.
void serveRowClasses() {
  // The static initialiser makes the registration run once, however often the function is called.
  static const bool once = [] {
    // Goes two levels up from the executable: for build/bench/x the libraries are looked for in
    // build/lib/qx.
    fs::path lib = fs::canonical("/proc/self/exe").parent_path().parent_path() / "lib" / "qx";
    using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
    auto serve = [](const fs::path& so, std::initializer_list<const CLSID*> classes) {
      // The handle is not closed, because the registered class objects run code from the library.
      // If loading fails, its classes simply stay unregistered.
      void* h = dlopen(so.c_str(), RTLD_NOW);
      if (!h) return;
      auto get = reinterpret_cast<GetClassObjectFn>(dlsym(h, "DllGetClassObject"));
      for (const CLSID* c : classes) {
        qx::ComPtr<IUnknown> f;
        DWORD cookie = 0;
        if (SUCCEEDED(get(*c, IID_IUnknown, f.put_void())))
          CoRegisterClassObject(*c, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
      }
    };
    serve(lib / "ZeltValueObjects.so", {&CLSID_IntScalar, &CLSID_FloatScalar, &CLSID_IntEnum});
    serve(lib / "qxdatcls.so", {&CLSID_ObjectArray, &CLSID_TimeScalar});
    return true;
  }();
  (void)once;
}

// Must equal the bound of the recursive query in trendConnection, where 100000 is written out in
// the SQL; both read benchmarks compare their row count with it.
constexpr int kTrendRows = 100'000;

qx::ComPtr<IARVConnection> trendConnection() {
  static qx::ComPtr<IARVConnection> conn = [] {
    // Called for its side effect: it sets QX_HOME and creates the folder before the second
    // database is made in it.
    benchConnection();  // the bench's container folder
    qx::ComPtr<IARVDatabase> db;
    qx::arvdb::createDatabase(nullptr, IID_IARVDatabase, db.put_void());
    db->CreateDatabase(u"trend", nullptr);
    qx::ComPtr<IARVConnection> c;
    db->Connect(u"trend", u"ARVUSER", u"", u"", 1, c.put());
    qx::ComPtr<IARVTransaction> t;
    c->StartTransaction(t.put());
    // The events are filled before the values, which are selected from them. The recursion yields
    // x from 1 to 100,000, so event 3 has time 130000000000000003 and the value 1.5. All rows
    // belong to setting 1, the one both benchmarks ask for.
    for (const char16_t* sql :
         {u"CREATE TABLE tpoint_events (point_event_id INTEGER PRIMARY KEY, point_setting_id INTEGER, "
          u"machine_id INTEGER, sub_machine_id INTEGER, point_event_time INTEGER NOT NULL, "
          u"point_event_group_index INTEGER, point_event_synchro_index INTEGER, comment TEXT)",
          u"CREATE TABLE tparam_values (param_value_id INTEGER PRIMARY KEY, param_setting_id INTEGER NOT NULL, "
          u"point_event_id INTEGER NOT NULL, param_group_index INTEGER, param_value REAL, comment TEXT)",
          u"INSERT INTO tpoint_events (point_event_id, point_setting_id, machine_id, point_event_time) "
          u"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000) "
          u"SELECT x, 1, 1, 130000000000000000 + x FROM c",
          u"INSERT INTO tparam_values (param_value_id, param_setting_id, point_event_id, param_value) "
          u"SELECT point_event_id, 1, point_event_id, point_event_id * 0.5 FROM tpoint_events"}) {
      qx::ComPtr<IARVDataSet> ds;
      t->NewQuery(sql, ds.put());
      ds->Execute();
    }
    return c;
  }();
  return conn;
}

void BM_LayerReadTrend(benchmark::State& state) {
  auto c = trendConnection();
  // Takes the select text from the library's own parameter value texts and adds the filter on the
  // setting, so the baseline does not keep a copy of the statement that could drift.
  const std::u16string sql = std::u16string(qxdbobj::ParamValueTexts().recordsWithData) +
                             u"  WHERE  pv.param_setting_id  = :p4";
  for (auto _ : state) {
    qx::ComPtr<IARVTransaction> t;
    c->GetSharedReadOnlyTransaction(t.put());
    qx::ComPtr<IARVDataSet> ds;
    t->NewQuery(sql.c_str(), ds.put());
    ds->SetParamAsLong(u"p4", 1, FALSE);
    ds->Open();
    int n = 0;
    // S_FALSE means a row is present. An error code ends the loop as well, and the row count check
    // below then reports it.
    while (ds->EndOfFile() == S_FALSE) {
      LONG id = 0, data = 0;
      FILETIME time{};
      float v = 0;
      // Starts as null so that a comment that was not delivered is not freed. A delivered string
      // belongs to the caller and is released for each row; otherwise every pass could leak up to
      // 100,000 of them.
      WSTRING_tag comment{0, nullptr};
      ds->GetAsLONG(u"event_id", &id);
      ds->GetAsDateTime(u"time", &time);
      ds->GetAsLONG(u"data_id", &data);
      ds->GetAsFloat(u"data", &v);
      ds->GetAsString(u"comment", &comment);
      if (comment.pszText) CoTaskMemFree(comment.pszText);
      benchmark::DoNotOptimize(v);
      ++n;
      ds->Next();
    }
    if (n != kTrendRows) state.SkipWithError("wrong row count");
  }
}
BENCHMARK(BM_LayerReadTrend)->Unit(benchmark::kMillisecond);

void BM_IteratorReadTrend(benchmark::State& state) {
  auto c = trendConnection();
  // Must come before the first read: the iterator's rows are built from these classes.
  serveRowClasses();
  TUnknown* obj = nullptr;
  qxdbobj::CreateDBParamValue(nullptr, &obj);
  auto unk = qx::ComPtr<IUnknown>::attach(obj->GetNondelegatingUnknown());
  unk.query<IDBConnectableObject>()->SetConnection(c.get());
  auto v = unk.query<IDBDataValue>();
  // Selects the setting under which trendConnection stored its rows. The value object is set up
  // once, while the iterator is opened anew in every pass.
  v->SetSettingId(1);
  for (auto _ : state) {
    qx::ComPtr<ITrendDataIterator> it;
    if (v->OpenIterator(nullptr, 6, IID_ITrendDataIterator, it.put_void()) != S_OK) {
      state.SkipWithError("open failed");
      break;
    }
    // 100,000 rows in blocks of 1,000 make 100 full blocks. A negative result means a failed read
    // and is reported apart from a wrong count.
    const long n = qxbench::readAll<ITrendDataIterator, IObjectArray>(it.get(), 1000);
    if (n < 0) {
      state.SkipWithError("next failed");
      break;
    }
    if (n != kTrendRows) state.SkipWithError("wrong row count");
  }
}
BENCHMARK(BM_IteratorReadTrend)->Unit(benchmark::kMillisecond);

}  // namespace
