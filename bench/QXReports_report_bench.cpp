// The inspection-results report of a plant of 50 machines x 40 parameters (one point each, a
// month of daily inspections, an absolute region per parameter) built by TInspResultsBuilder
// from an in-memory plant tree over a real database, against the values store's Load of the
// same machines alone (the same selections, the same statements and fits). Goal: the report
// within 2x of the loads ("x_load"). Runs the loads first.
//
// Measured (gcc default tree, shared 15-core machine, December 2026): the 50 loads 60-63 ms,
// the report 68-70 ms (1.08-1.18x).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "arvdbbench.h"
#include "insprep.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/paths.h"
#include "qx/text.h"
#include "qxbasecf/qxbasecf.h"
#include "qxbasecf/xcheck.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcontsup/qxcontsup.h"
#include "qxdatcls/refdata.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/dbobjects.h"
#include "qxdbobj/dbservices.h"
#include "qxreportsbench.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Makes 2,000 parameters, 1,500 inspections and 60,000 stored values. kParams must stay at or
// below 100, the room paramTag leaves for one machine.
constexpr int kMachines = 50, kParams = 40, kDays = 30;
// Times are in ticks of 100 ns: a day is 86,400 s times 10,000,000. kT0 is day 1000, the time of
// every machine's last inspection.
constexpr int64_t kDay = 864'000'000'000LL, kT0 = 1000 * kDay;
constexpr LONG kVelocity = 102;

const fs::path& home() { return qxbench::benchHome("QXReports_report"); }

void exec(sqlite3* db, const std::string& sql) { sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

uint32_t machineTag(int m) { return static_cast<uint32_t>(1 + m); }
uint32_t pointTag(int m) { return static_cast<uint32_t>(1000 + m); }
// Machine 3, parameter 7 gives 10307, and the last tag is 14939. A k of 100 would collide with the
// next machine (m 0, k 100 and m 1, k 0 are both 10100). The same tags go into the database rows
// and onto the tree objects, which is how the two meet.
uint32_t paramTag(int m, int k) { return static_cast<uint32_t>(10000 + m * 100 + k); }

void fill(sqlite3* db) {
  exec(db, "BEGIN");
  {
    qxbench::InspectionInserts ins(db);
    // Counts on across machines to keep inspection ids unique: machine m, day d gets m * 30 + d +
    // 1, so machine 2 starts at 61.
    int64_t id = 0;
    for (int m = 0; m < kMachines; ++m) {
      for (int k = 0; k < kParams; ++k) ins.region(paramTag(m, k), paramTag(m, k));
      for (int d = 0; d < kDays; ++d) {
        ++id;
        ins.inspection(id, pointTag(m), machineTag(m), kT0 - (kDays - 1 - d) * kDay);
        // A steady rise of 0.1 a day, from 2.0 to 4.9 for parameter 0 and from 2.39 to 5.29 for
        // parameter 39, gives the trend fits a slope to work on.
        for (int k = 0; k < kParams; ++k) ins.value(paramTag(m, k), id, 2 + 0.1 * d + 0.01 * k);
      }
    }
  }
  exec(db, "COMMIT");
}

// The set-up runs once, on the first call, and both benchmarks share its connection. A failed step
// returns a null pointer, which the static keeps: later calls do not try again, and each benchmark
// skips itself.
qx::ComPtr<IARVConnection> database() {
  static qx::ComPtr<IARVConnection> conn = []() -> qx::ComPtr<IARVConnection> {
    home();
    for (const char* c : {"qxdatcls", "QXReportsData"})
      if (!qxbench::registerComponent(c)) return {};
    // The integer array served from its library as a class object of this process.
    void* lib = dlopen((qx::installDir() / "lib" / "qx" / "ZeltValueObjects.so").c_str(), RTLD_NOW);
    // The handle is never closed, because the class object registered below runs code of this
    // library for the rest of the process.
    if (!lib) return {};
    using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<GetClassObjectFn>(dlsym(lib, "DllGetClassObject"));
    qx::ComPtr<IUnknown> f;
    DWORD cookie = 0;
    if (!get || FAILED(get(CLSID_IntArray, IID_IUnknown, f.put_void())) ||
        FAILED(CoRegisterClassObject(CLSID_IntArray, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie)))
      return {};
    qx::ComPtr<IARVDatabase> db = qxbench::freshLayerDb(home(), u"report", nullptr);
    qx::ComPtr<IARVConnection> c;
    if (FAILED(db->Connect(u"report", nullptr, nullptr, nullptr, 1, c.put()))) return {};
    qx::ComPtr<IARVSQLScriptor> s;
    if (FAILED(c->StartTransactionEx(CLSID_ARVSQLScriptor, IID_IARVSQLScriptor, s.put_void()))) return {};
    const auto script = qx::installDir() / "share" / "qx" / "qx_tsql.meta";
    if (FAILED(s->ExecuteScriptFile(qx::toUtf16(script.string()).c_str()))) return {};
    sqlite3* raw = qxbench::openRaw(home() / "containers" / "report.db");
    fill(raw);
    sqlite3_close(raw);
    return c;
  }();
  return conn;
}

// ---- the plant tree in memory ----

// The data storage of a tree object: its templates, handed out by the interface asked for.
class Storage final : public qx::ComObject<Storage, IDataStorage> {
 public:
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  // The first template that answers for riid wins. A point carries two, the point and the link
  // template; a machine has none, so a request to it ends with a null pointer and E_NOINTERFACE.
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override {
    for (const auto& t : templates)
      if (SUCCEEDED(t->QueryInterface(riid, ppv))) return S_OK;
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT SetDataTemplate(IUnknown*) override { return S_OK; }
  std::vector<qx::ComPtr<IUnknown>> templates;
};

// The pointer is null when the class cannot be created. RefData checks for that; Plant uses the
// result directly, so database() must have registered the components first.
template <class T>
qx::ComPtr<T> newTemplate(REFCLSID clsid, REFIID iid) {
  qx::ComPtr<T> t;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, t.put_void());
  return t;
}

class Connection final : public qx::ComObject<Connection, IDBConnectionSource> {
 public:
  explicit Connection(IARVConnection* c) : c_(c) {}
  HRESULT GetConnection(IARVConnection** pp) override {
    *pp = c_.get();
    (*pp)->AddRef();
    return S_OK;
  }

 private:
  qx::ComPtr<IARVConnection> c_;
};

// The unit and direction tables; the frequency group is empty.
class RefData final : public qx::ComObject<RefData, IQueryRefData> {
 public:
  // Each call builds a new table. The two rows match the ids used by Plant: kVelocity in the
  // parameter templates and direction 1 in the point templates. A unit request with a filter, or
  // another kind, succeeds with an empty table.
  HRESULT QueryRefData(DWORD, DWORD, IUnknown* filter, REFGUID kind, void** ppv) override {
    qx::ComPtr<IODRefDataDescShortSymbol> t =
        newTemplate<IODRefDataDescShortSymbol>(CLSID_ODRefDataDescShortSymbol, IID_IODRefDataDescShortSymbol);
    if (!t) return E_FAIL;
    if (kind == REFDATA_UNIT_TYPES && !filter) t->Add(kVelocity, u"Velocity", u"mm/s", u"v");
    if (kind == REFDATA_DIRECTION_TYPES) t->Add(1, u"Vertical", u"Vert", u"V");
    return t->QueryInterface(IID_IODRefDataDescShortSymbol, ppv);
  }
};

// Stands for the plant object towards the builder and answers just GetObjectInfo, from the
// container. c_ is a plain pointer without a reference, so the Plant has to outlive it.
class Owner final : public qx::ComObject<Owner, IUnknownContainerObject> {
 public:
  Owner(qx::fakes::FakeContainer* c, const OBJID& id) : c_(c), id_(id) {}
  HRESULT GetObjectInfo(DWORD mask, OBJINFO_tag* info) override { return c_->GetObjectsInfo(&id_, 1, mask, info); }
  HRESULT QueryObject(REFCLSID, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetObjectStatusCode(DWORD*) override { return E_NOTIMPL; }
  HRESULT SetObjectStatusCode(DWORD) override { return E_NOTIMPL; }
  HRESULT ChildSetStatusCode(const OBJID*, DWORD) override { return E_NOTIMPL; }
  HRESULT UpdateProp() override { return E_NOTIMPL; }
  HRESULT QueryEventLog(LPCSTR, REFIID, void**) override { return E_NOTIMPL; }

 private:
  qx::fakes::FakeContainer* c_;
  OBJID id_;
};

class NullSink final : public qx::ComObject<NullSink, IEventHandler> {
 public:
  HRESULT EvDataChanged(IUnknown*, DWORD, IUnknown*) override { return S_OK; }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
};

// The tree is Works, Line, 50 pumps, one point each and 40 parameters under the point: 2 + 50 * 42
// = 2,102 objects below the root, each with a Storage held in storages.
struct Plant {
  qx::ComPtr<qx::fakes::FakeContainer> c = qx::fakes::FakeContainer::create();
  OBJID plant{};
  std::vector<qx::ComPtr<Storage>> storages;

  // Parents have to be added first, as the child needs the returned id. The tag is the database id
  // of the machine, point or parameter; the plant and the line have no rows and get 0.
  OBJID add(const OBJID& parent, const std::u16string& name, const CLSID& cls, uint32_t tag,
            std::vector<qx::ComPtr<IUnknown>> templates) {
    const OBJID id = c->add(parent, name, cls);
    c->setTag(id, tag);
    auto s = qx::makeObject<Storage>();
    s->templates = std::move(templates);
    c->setInstance(id, s.get());
    storages.push_back(s);
    return id;
  }
  template <class T>
  static qx::ComPtr<IUnknown> named(REFCLSID clsid, REFIID iid, const char16_t* name) {
    auto t = newTemplate<T>(clsid, iid);
    t->SetName(name);
    return qx::ComPtr<IUnknown>(t.get());
  }

  explicit Plant(IARVConnection* conn) {
    c->setGlobal(CLSID_Archive, qx::makeObject<Connection>(conn).get());
    c->setGlobal(CLSID_RefData, qx::makeObject<RefData>().get());
    plant = add(c->root(), u"Works", CLSID_PlantNode, 0,
                {named<IStructTemplate>(CLSID_PlantTemplate, IID_IStructTemplate, u"Works")});
    const OBJID seg = add(plant, u"Line", CLSID_SegmentNode, 0,
                          {named<IStructTemplate>(CLSID_SegmentTemplate, IID_IStructTemplate, u"Line")});
    for (int m = 0; m < kMachines; ++m) {
      const OBJID machine = add(seg, u"Pump " + qx::toUtf16(std::to_string(m)), CLSID_MachineNode, machineTag(m), {});
      auto pt = newTemplate<IPointTemplate>(CLSID_PointTemplate, IID_IPointTemplate);
      pt->SetName(u"1V");
      pt->GetPtr()->direction_type_id = 1;
      auto link = newTemplate<IPtLinkTemplate>(CLSID_PtLinkTemplate, IID_IPtLinkTemplate);
      link->GetPtr()->point_number = 1;
      const OBJID point = add(machine, u"1V", CLSID_PointNode, pointTag(m),
                              {qx::ComPtr<IUnknown>(pt.get()), qx::ComPtr<IUnknown>(link.get())});
      for (int k = 0; k < kParams; ++k) {
        auto p = newTemplate<IParamTemplate>(CLSID_ParamTemplate, IID_IParamTemplate);
        p->GetPtr()->unit_type_id = kVelocity;
        add(point, u"P" + qx::toUtf16(std::to_string(k)), CLSID_RetentionParam, paramTag(m, k),
            {qx::ComPtr<IUnknown>(p.get())});
      }
    }
  }
};

double nsPer(benchmark::State& state, Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(state.iterations());
}

// Written by the loads benchmark and read by the report benchmark. It stays 0 when the loads were
// filtered out, and x_load is then omitted.
std::atomic<double> g_loadNs{0};

void BM_Plant_StoreLoads(benchmark::State& state) {
  auto conn = database();
  if (!conn) {
    state.SkipWithError("no database");
    return;
  }
  InspResultsValues v;
  // The upper bound is the largest positive signed 64-bit value, so the interval from 0 covers
  // every inspection. The report asks for the same one.
  v.Bind(conn.get(), 1, FILETIME{}, FILETIME{0xFFFFFFFFu, 0x7FFFFFFFu});
  auto start = Clock::now();
  for (auto _ : state) {
    for (int m = 0; m < kMachines; ++m) {
      v.SetMachine(machineTag(m));
      for (int k = 0; k < kParams; ++k) v.SelectParameter(paramTag(m, k), true);
      v.Load();
      benchmark::DoNotOptimize(v.Entries().size());
    }
  }
  // The library may run this function several times while it settles the iteration count; the last
  // run's figure stands.
  g_loadNs = nsPer(state, start);
}
BENCHMARK(BM_Plant_StoreLoads)->Unit(benchmark::kMillisecond);

void BM_Plant_Report(benchmark::State& state) {
  auto conn = database();
  if (!conn) {
    state.SkipWithError("no database");
    return;
  }
  Plant tree(conn.get());
  auto owner = qx::makeObject<Owner>(tree.c.get(), tree.plant);
  auto sink = qx::makeObject<NullSink>();
  qx::ComPtr<IInspRep_ReqPrms> req;
  CoCreateInstance(CLSID_InspRep_ReqPrms, nullptr, CLSCTX_INPROC_SERVER, IID_IInspRep_ReqPrms, req.put_void());
  if (!req) {
    state.SkipWithError("no request class");
    return;
  }
  const FILETIME a{0, 0}, b{0xFFFFFFFFu, 0x7FFFFFFFu};
  req->SetInterval(&a, &b);
  req->SetDataType(1);
  req->SetComposition(1);
  // The builder gets the addresses of lock and slot, so both are declared outside the try block
  // and outlive it.
  std::mutex lock;
  qxreports::InspResultsWorker* slot = nullptr;
  qxreports::WorkerParams p;
  p.container = tree.c.get();
  p.owner = owner.get();
  p.request = req.get();
  p.service = sink.get();
  p.sink = sink.get();
  p.workerLock = &lock;
  p.slot = &slot;
  try {
    qxreports::TInspResultsBuilder builder(p);
    ULONG params = 0;
    auto start = Clock::now();
    for (auto _ : state) {
      auto report = builder.Build();
      // A report lacking machines would look fast without doing the work.
      if (report->GetCount() != kMachines) {
        state.SkipWithError("machines left out");
        return;
      }
      qx::ComPtr<IInspRep_Points> points;
      report->GetLists(0, nullptr, points.put(), nullptr);
      qx::ComPtr<IInspRep_ParamItems> items;
      if (points && points->GetCount()) points->GetParamItems(0, items.put());
      params = items ? items->GetCount() : 0;
    }
    if (g_loadNs > 0) state.counters["x_load"] = nsPer(state, start) / g_loadNs;
    state.counters["params"] = params;
  } catch (const XCHECK::TXCheck& e) {
    // SkipWithError is given a bare pointer, and the static keeps the text alive after the handler
    // ends.
    static std::string why;
    why = "the builder failed: " + qx::toUtf8(std::u16string(e.Text())) + " " + std::to_string(e.hResult());
    state.SkipWithError(why.c_str());
  } catch (...) {
    state.SkipWithError("the builder failed");
  }
}
// Benchmarks run in the order they are registered, so this one has to stay below the loads for
// x_load to exist.
BENCHMARK(BM_Plant_Report)->Unit(benchmark::kMillisecond);

}  // namespace
