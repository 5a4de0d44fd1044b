// A unit question answered from the unit memory of the reference-data object (units of two
// groups, read once) against adding the same rows to a fresh data object directly. Goal: the
// memory within 3x of the direct adds. Compare the two times.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "arvdb/arvdb.h"
#include "objects.h"
#include "qx/com.h"
#include "qx/paths.h"
#include "qx/text.h"
#include "qxdatcls/refdata.h"
#include "qxdbobj/dbobjects.h"
#include "qxdbobj/dbservices.h"
#include "table/classtable.h"

namespace {

namespace fs = std::filesystem;

// Unit ids are group * 1000 + index, so this must stay at or below 1000 or the ids of groups 21
// and 22 would overlap.
constexpr int kUnitsPerGroup = 50;
constexpr ULONG kGroups[] = {21, 22};

// Hands out database objects through the class table without loading a component library. Its only
// instance is a static object, so it is not counted and never deletes itself.
class BenchDatabaseFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      // No AddRef is needed before returning, since the reference counts are constants.
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed answers: the count never reaches zero, whatever the callers release.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    return qx::arvdb::createDatabase(outer, riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// Registers classes from an installed component library. The library stays loaded because the
// registered factories live in it.
void registerFromComponent(const char* name, std::initializer_list<const CLSID*> classes) {
  void* lib = dlopen((qx::installDir() / "lib" / "qx" / (std::string(name) + ".so")).c_str(), RTLD_NOW);
  // Set-up errors end the program, so no timing is taken without the classes.
  if (!lib) std::abort();
  using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
  auto get = reinterpret_cast<GetClassObjectFn>(dlsym(lib, "DllGetClassObject"));
  for (const CLSID* c : classes) {
    qx::ComPtr<IUnknown> f;
    get(*c, IID_IUnknown, f.put_void());
    DWORD cookie = 0;
    CoRegisterClassObject(*c, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  }
}

// Finds the class in the component's own table and builds it without CoCreateInstance, so these
// classes need no registration. An id that is not in the table aborts.
qx::ComPtr<IUnknown> create(const CLSID& clsid) {
  for (size_t i = 0; i < qxdbobj::kClassTableSize; ++i) {
    const tagFactoryData& e = qxdbobj::kClassTable[i];
    if (*e.pClsid != clsid) continue;
    TUnknown* obj = nullptr;
    e.pfnCreate(nullptr, &obj);
    // Init runs before the object is handed out, so callers get it ready for use.
    obj->Init();
    return qx::ComPtr<IUnknown>::attach(obj->GetNondelegatingUnknown());
  }
  std::abort();
}

// Runs one statement in a transaction of its own and aborts on failure, so the benchmarks never
// time a half-filled database.
void run(IARVConnection* c, const std::u16string& sql) {
  qx::ComPtr<IARVTransaction> t;
  c->StartTransaction(t.put());
  qx::ComPtr<IARVDataSet> ds;
  t->NewQuery(sql.c_str(), ds.put());
  if (FAILED(ds->Execute())) std::abort();
}

// A database with the schema and units of two groups; the connector that reaches it.
qx::ComPtr<IUnknown> benchSource() {
  // Built on the first call and shared by both benchmarks, so the order in which they run does not
  // matter.
  static qx::ComPtr<IUnknown> source = [] {
    fs::path d = fs::temp_directory_path() / ("qxdbobj_units_bench_" + std::to_string(getpid()));
    fs::create_directories(d);
    // Set before the database is created, so that its files land in the temporary directory.
    setenv("QX_HOME", d.c_str(), 1);
    // atexit takes a plain function pointer, so the lambda cannot capture d and builds the same
    // path again from the process id.
    std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("qxdbobj_units_bench_" + std::to_string(getpid()))); });
    // Static because the class table goes on using it after this lambda returns.
    static BenchDatabaseFactory factory;
    DWORD cookie = 0;
    CoRegisterClassObject(CLSID_ARVDatabase, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    // The direct benchmark creates this class itself, and the filter of the memory benchmark needs
    // the IntArray below.
    registerFromComponent("qxdatcls", {&CLSID_ODRefDataDescShortSymbol});
    registerFromComponent("ZeltValueObjects", {&CLSID_IntArray});
    qx::ComPtr<IARVDatabase> db;
    qx::arvdb::createDatabase(nullptr, IID_IARVDatabase, db.put_void());
    db->CreateDatabase(u"units", nullptr);
    qx::ComPtr<IARVConnection> c;
    db->Connect(u"units", u"ARVUSER", u"", u"", 1, c.put());
    qx::ComPtr<IARVSQLScriptor> s;
    c->StartTransactionEx(CLSID_ARVSQLScriptor, IID_IARVSQLScriptor, s.put_void());
    auto script = qx::installDir() / "share" / "qx" / "qx_tsql.meta";
    if (FAILED(s->ExecuteScriptFile(qx::toUtf16(script.string()).c_str()))) std::abort();
    for (ULONG g : kGroups) {
      std::u16string gs = qx::toUtf16(std::to_string(g));
      // The group goes in before its units, and each unit before its links, so the rows that a
      // link names already exist. The 1049 is the same value that the query passes later.
      run(c.get(), u"INSERT INTO TUNIT_GROUP_TYPES VALUES (" + gs + u", 1049, 'group', 'sym')");
      for (int i = 0; i < kUnitsPerGroup; ++i) {
        // Unit 7 of group 22 gets the id 22007.
        std::u16string us = qx::toUtf16(std::to_string(g * 1000 + i));
        run(c.get(), u"INSERT INTO TUNIT_TYPES VALUES (" + us + u", 1049, 'unit name', 'abbr')");
        run(c.get(), u"INSERT INTO TUNIT_TYPE_GROUP_LINKS VALUES (" + us + u", " + gs + u")");
        run(c.get(), u"INSERT INTO TUNIT_TYPE_NOTATION_LINKS VALUES (" + us + u", 1)");
      }
    }
    // Made after the rows are in, so whatever is read through it finds the complete set.
    auto connector = create(CLSID_DBConnector);
    connector.query<IDBConnect>()->SetConnectParams(u"units", u"ARVUSER", u"", u"", TRUE);
    return connector;
  }();
  return source;
}

void BM_UnitsFromMemory(benchmark::State& state) {
  auto source = benchSource();
  auto q = create(CLSID_DBRefDataDescShortSymbol).query<IDBQueryRefData>();
  qx::ComPtr<IIntArray> filter;
  CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_INPROC_SERVER, IID_IIntArray, filter.put_void());
  // Both groups go into one filter, so each question asks for all 100 units.
  for (ULONG g : kGroups) filter->Add(g);
  qx::ComPtr<IUnknown> first;
  // The first question is asked outside the timed loop and does the reading from the database; the
  // timed ones repeat it with the same arguments.
  if (q->QueryRefData(source.get(), 1049, 0, filter.get(), REFDATA_UNIT_TYPES, first.put_void()) != S_OK) std::abort();
  for (auto _ : state) {
    // Released at the end of each iteration, so the time includes freeing the answer.
    qx::ComPtr<IUnknown> a;
    q->QueryRefData(source.get(), 1049, 0, filter.get(), REFDATA_UNIT_TYPES, a.put_void());
    benchmark::DoNotOptimize(a.get());
  }
  // 100 units per iteration on both sides, which makes the items per second comparable too.
  state.SetItemsProcessed(state.iterations() * kUnitsPerGroup * 2);
}
BENCHMARK(BM_UnitsFromMemory);

void BM_UnitsAddedDirectly(benchmark::State& state) {
  // Called only for its class registrations; the connector is not used here.
  benchSource();
  std::vector<std::u16string> names(kUnitsPerGroup * 2, u"unit name");
  for (auto _ : state) {
    qx::ComPtr<IODRefDataDescShortSymbol> d;
    CoCreateInstance(CLSID_ODRefDataDescShortSymbol, nullptr, CLSCTX_INPROC_SERVER, IID_IODRefDataDescShortSymbol,
                     d.put_void());
    // The quotient picks the group and the remainder the unit: i = 73 gives group 22 and id 22 *
    // 1000 + 23 = 22023, the same ids as in the database.
    for (int i = 0; i < kUnitsPerGroup * 2; ++i)
      d->Add(static_cast<LONG>(kGroups[i / kUnitsPerGroup] * 1000 + i % kUnitsPerGroup), names[i].c_str(), u"abbr",
             u"sym");
    qx::ComPtr<IUnknown> a;
    // Asks for the same interface id as the query does, so both sides finish with the same kind of
    // pointer.
    d->QueryInterface(REFDATA_UNIT_TYPES, a.put_void());
    benchmark::DoNotOptimize(a.get());
  }
  state.SetItemsProcessed(state.iterations() * kUnitsPerGroup * 2);
}
BENCHMARK(BM_UnitsAddedDirectly);

}  // namespace
