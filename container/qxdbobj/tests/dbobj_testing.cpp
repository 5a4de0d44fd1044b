/*
 * Puts the classes that the database object tests need into the process's COM class table and
 * builds objects wired to a test database. serveClasses registers the database factory and the
 * class objects of two component libraries, after which CoCreateInstance finds them. The fixture's
 * SetUp calls it, then makes one connection source and gives it the login of the test's database.
 * Structure objects built later share that source, while row, col and text read the tables
 * directly to check what those objects stored.
 */
#include "dbobj_testing.h"

#include <dlfcn.h>

#include <atomic>

#include "objects.h"  // the database layer's own create function
#include "qx/com.h"
#include "qx/errorinfo.h"
#include "qx/testing.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/trendfilters.h"
#include "qxdatcls/templates_machine.h"
#include "qxdatcls/templates_model.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "qxdatcls/templates_transducer.h"
#include "table/classtable.h"

namespace dbobjtest {
namespace {

// Lives as a static in serveClasses, so its reference counts are constants and nothing ever
// deletes it. That is also why QueryInterface hands out the pointer without AddRef.
class DatabaseFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    return qx::arvdb::createDatabase(outer, riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// Aggregates a connector: this object is the outer identity and owns the count, and the connector
// supplies the two connection interfaces.
class SourceObject final : public IDBConnectionSource {
 public:
  SourceObject() {
    TUnknown* obj = nullptr;
    EXPECT_EQ(qxdbobj::CreateDBConnector(reinterpret_cast<IUnknown*>(this), &obj), S_OK);
    // The nondelegating unknown is kept because a delegating pointer would count on this object
    // itself, which then could never reach zero. attach takes over the reference from creation
    // without adding one.
    inner_ = qx::ComPtr<IUnknown>::attach(obj->GetNondelegatingUnknown());
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown) {
      AddRef();
      *ppv = static_cast<IUnknown*>(this);
      return S_OK;
    }
    // Asked through its nondelegating unknown, the connector answers from its own interfaces; a
    // delegating query would come back here and recurse.
    if (riid == IID_IDBConnectionSource || riid == IID_IDBConnect) return inner_->QueryInterface(riid, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++ref_; }
  ULONG Release() override {
    // The count is copied first because ref_ is gone once the object has deleted itself.
    ULONG r = --ref_;
    if (!r) delete this;
    return r;
  }
  HRESULT GetConnection(IARVConnection**) override { return E_UNEXPECTED; }  // answered by the connector

 private:
  std::atomic<ULONG> ref_{1};
  qx::ComPtr<IUnknown> inner_;
};

}  // namespace

void serveClasses() {
  static DatabaseFactory dbFactory;
  // The static initializer runs the registration once per process. A failure is remembered too, so
  // a later call does not try again. The cookies are not kept, so the classes stay registered
  // until the process ends.
  static const bool once = [] {
    DWORD cookie = 0;
    EXPECT_EQ(CoRegisterClassObject(CLSID_ARVDatabase, &dbFactory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    // The library is never closed, since the registered class objects run code inside it.
    void* lib = dlopen(qx::test::componentPath("qxdatcls").c_str(), RTLD_NOW);
    EXPECT_TRUE(lib) << dlerror();
    if (!lib) return false;
    using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<GetClassObjectFn>(dlsym(lib, "DllGetClassObject"));
    // The value objects of the trend rows and filters.
    void* zvo = dlopen(qx::test::componentPath("ZeltValueObjects").c_str(), RTLD_NOW);
    EXPECT_TRUE(zvo) << dlerror();
    if (!zvo) return false;
    auto getZvo = reinterpret_cast<GetClassObjectFn>(dlsym(zvo, "DllGetClassObject"));
    for (const CLSID* c : {&CLSID_IntScalar, &CLSID_FloatScalar, &CLSID_IntEnum, &CLSID_IntArray}) {
      qx::ComPtr<IUnknown> f;
      EXPECT_EQ(getZvo(*c, IID_IUnknown, f.put_void()), S_OK);
      // COM takes its own reference on the class object, so f may let go at the end of each pass.
      EXPECT_EQ(CoRegisterClassObject(*c, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    }
    for (const CLSID* c : {&CLSID_ObjectSet, &CLSID_ObjectArray, &CLSID_TimeScalar, &CLSID_TimeTrendFilter}) {
      qx::ComPtr<IUnknown> f;
      EXPECT_EQ(get(*c, IID_IUnknown, f.put_void()), S_OK);
      EXPECT_EQ(CoRegisterClassObject(*c, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    }
    for (const CLSID* c : {&CLSID_PlantTemplate, &CLSID_SegmentTemplate, &CLSID_MachineTemplate,
                           &CLSID_SubMachineTemplate, &CLSID_ModelTemplate, &CLSID_SubModelTemplate, &CLSID_ModelVariableTemplate,
                           &CLSID_PointTemplate, &CLSID_PtLinkTemplate, &CLSID_TransducerTemplate,
                           &CLSID_SpectrumTemplate, &CLSID_WaveTemplate, &CLSID_ParamTemplate, &CLSID_PhaseTemplate,
                           &CLSID_ParamRegionTemplate}) {
      qx::ComPtr<IUnknown> f;
      EXPECT_EQ(get(*c, IID_IUnknown, f.put_void()), S_OK);
      EXPECT_EQ(CoRegisterClassObject(*c, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    }
    return true;
  }();
  (void)once;
}

qx::ComPtr<IUnknown> makeSource() { return qx::ComPtr<IUnknown>::attach(new SourceObject()); }

// Searches the class table from the start and takes the first match. A CLSID that is not there
// fails the test and returns an empty pointer, which callers have to check.
qx::ComPtr<IUnknown> create(const CLSID& clsid, IUnknown* outer) {
  for (size_t i = 0; i < qxdbobj::kClassTableSize; ++i) {
    const tagFactoryData& e = qxdbobj::kClassTable[i];
    if (*e.pClsid != clsid) continue;
    TUnknown* obj = nullptr;
    EXPECT_EQ(e.pfnCreate(outer, &obj), S_OK);
    // Init runs before anyone else sees the object; then the creation reference moves into the
    // returned pointer.
    EXPECT_EQ(obj->Init(), S_OK);
    return qx::ComPtr<IUnknown>::attach(obj->GetNondelegatingUnknown());
  }
  ADD_FAILURE() << "class not in the table";
  return {};
}

GUID lastErrorGuid() {
  qx::ComPtr<IErrorInfo> ei;
  if (GetErrorInfo(0, ei.put()) != S_OK || !ei) return GUID_NULL;
  GUID g = GUID_NULL;
  ei->GetGUID(&g);
  // GetErrorInfo takes the error object off the thread, so it is put back for the next reader.
  SetErrorInfo(0, ei.get());
  return g;
}

void ContainerDbTest::SetUp() {
  DbTest::SetUp();
  // A skip or fatal failure in the base only returns from the base's SetUp, so it has to be
  // checked here before the database is used.
  if (IsSkipped() || HasFatalFailure()) return;
  serveClasses();
  source_ = makeSource();
  auto connect = source_.query<IDBConnect>();
  ASSERT_TRUE(connect);
  ASSERT_EQ(connect->SetConnectParams(name_.c_str(), u"ARVUSER", u"role", u"secret", TRUE), S_OK);
}

qx::ComPtr<IDBStructObject> ContainerDbTest::structObject(const CLSID& clsid, IUnknown* tpl) {
  auto o = create(clsid).query<IDBStructObject>();
  EXPECT_TRUE(o);
  if (!o) return o;
  EXPECT_EQ(o.query<IDBConnectableObject>()->SetSource(source_.get()), S_OK);
  EXPECT_EQ(o->AttachTemplate(tpl), S_OK);
  return o;
}

qx::ComPtr<IARVDataSet> ContainerDbTest::row(const std::u16string& sql) {
  auto ds = query(conn_.get(), sql, false);
  EXPECT_EQ(ds->Open(), S_OK) << arvtest::u8(sql) << ": " << lastError();
  return ds;
}

std::string ContainerDbTest::col(IARVDataSet* ds, const char16_t* name) {
  // Asked first so that a stored 0 gives "0" and a missing value gives "NULL".
  BOOL has = FALSE;
  EXPECT_EQ(ds->HasValue(name, &has), S_OK);
  if (!has) return "NULL";
  LONG v = 0;
  EXPECT_EQ(ds->GetAsLONG(name, &v), S_OK);
  return std::to_string(v);
}

std::string ContainerDbTest::text(IARVDataSet* ds, const char16_t* name) {
  WSTRING_tag v{0, nullptr};
  HRESULT hr = ds->GetAsString(name, &v);
  if (hr != S_OK) return "NULL";
  // nLength counts the terminating null: "abc" arrives with length 4 and three characters are
  // taken. The buffer belongs to the caller and is freed below.
  std::string s = v.pszText ? arvtest::u8(std::u16string(v.pszText, v.nLength - 1)) : std::string();
  CoTaskMemFree(v.pszText);
  return s;
}

}  // namespace dbobjtest
