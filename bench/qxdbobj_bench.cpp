// A structure object's Update of one flagged column of a tpoints row (build the text, bind,
// execute) against executing the same text through the database layer's data set with the same
// values. Goal: the object within 2x of the layer. Compare the two times.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "arvdb/arvdb.h"
#include "objects.h"
#include "qx/com.h"
#include "qxdatcls/templates_point.h"
#include "structure/classes.h"

namespace {

namespace fs = std::filesystem;

// The template of one point: what the structure object reads.
class BenchPoint final : public IPtLinkTemplate {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IStructTemplate || riid == IID_IPtLinkTemplate) {
      *ppv = static_cast<IPtLinkTemplate*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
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
  LPCWSTR GetComment() override { return u"changed comment"; }
  HRESULT SetComment(LPCWSTR) override { return S_OK; }
  ULONG GetChanged() override { return 0x8000000; }
  HRESULT SetChanged(ULONG) override { return S_OK; }
  PTLINKREC_tag* GetPtr() override { return &rec; }
  LPCWSTR GetTransducerSerialNumber() override { return u""; }
  HRESULT SetTransducerSerialNumber(LPCWSTR) override { return S_OK; }
  PTLINKREC_tag rec{1, -1, 1, -1, 10, 1, -1, -1.0f, -1.0f, -1, -1};
};

qx::ComPtr<IARVConnection> benchConnection() {
  static qx::ComPtr<IARVConnection> conn = [] {
    fs::path d = fs::temp_directory_path() / ("qxdbobj_bench_" + std::to_string(getpid()));
    fs::create_directories(d);
    setenv("QX_HOME", d.c_str(), 1);
    std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("qxdbobj_bench_" + std::to_string(getpid()))); });
    qx::ComPtr<IARVDatabase> db;
    qx::arvdb::createDatabase(nullptr, IID_IARVDatabase, db.put_void());
    db->CreateDatabase(u"bench", nullptr);
    qx::ComPtr<IARVConnection> c;
    db->Connect(u"bench", u"ARVUSER", u"", u"", 1, c.put());
    qx::ComPtr<IARVTransaction> t;
    c->StartTransaction(t.put());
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
    qx::ComPtr<IARVTransaction> t;
    c->StartTransaction(t.put());
    qx::ComPtr<IARVDataSet> ds;
    t->NewQuery(u"UPDATE tpoints SET comment=?comment WHERE point_id=?point_id", ds.put());
    ds->SetParamAsLong(u"point_id", 1, FALSE);
    ds->SetParamAsString(u"comment", u"changed comment", FALSE);
    if (ds->Execute() != S_OK) state.SkipWithError("execute failed");
  }
}
BENCHMARK(BM_LayerUpdateOneColumn);

void BM_StructObjectUpdateOneColumn(benchmark::State& state) {
  auto c = benchConnection();
  BenchPoint tpl;
  TUnknown* obj = nullptr;
  qxdbobj::CreateDBPoint(nullptr, &obj);
  auto unk = qx::ComPtr<IUnknown>::attach(obj->GetNondelegatingUnknown());
  auto s = unk.query<IDBStructObject>();
  unk.query<IDBConnectableObject>()->SetConnection(c.get());
  s->AttachTemplate(&tpl);
  for (auto _ : state)
    if (s->Update() != S_OK) state.SkipWithError("update failed");
}
BENCHMARK(BM_StructObjectUpdateOneColumn);

}  // namespace
