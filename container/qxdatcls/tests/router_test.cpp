// The machine event router against a fake container, a fake machine object and a fake
// machine-event reader served as a class of this process: configuration, the filter handed to the
// reader (a copy of the caller's with the event group), refusals and the unsupported writing.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/fakes/container.h"
#include "qx/marshal.h"
#include "qxbasecf/qxbasecf.h"
#include "qxbasecf/trendstorage.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/eventrouter.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/templates.h"
#include "qxdbobj/qxdbobj.h"
#include "table/classtable.h"

namespace {

// {31DEA191-4F2A-11D3-AD25-004095E1FB18}: the time filter key, a column the caller's set holds.
constexpr GUID kTimeKey = {0x31DEA191, 0x4F2A, 0x11D3, {0xAD, 0x25, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}};

// The value is public so that tests can set and read it without going through the interface.
// Objects of this class also serve where some object that is not a set is needed.
class FakeIntScalar final : public qx::ComObject<FakeIntScalar, IIntScalar> {
 public:
  ULONG GetValue() override { return value; }
  HRESULT SetValue(ULONG v) override {
    value = v;
    return S_OK;
  }
  ULONG value = 0;
};

// An object set of integer-scalar columns: enough of the real one for a filter.
class FakeObjectSet final : public qx::ComObject<FakeObjectSet, IObjectSet, IMarshaledObject> {
 public:
  struct Column {
    GUID key;
    qx::ComPtr<FakeIntScalar> member;
  };
  // A plain list, because both column order and repeated keys matter: one key may occur several
  // times, and each occurrence keeps its own value.
  std::vector<Column> columns;

  void add(const GUID& key, ULONG value) {
    auto m = qx::makeObject<FakeIntScalar>();
    m->value = value;
    columns.push_back({key, m});
  }
  // The values of the columns under a key, in column order.
  std::vector<ULONG> values(const GUID& key) const {
    std::vector<ULONG> v;
    for (const Column& c : columns)
      if (c.key == key) v.push_back(c.member->value);
    return v;
  }

  // Appends a column with value 0, even when the key is already present. Without a key the
  // interface id becomes the key, which is how a column can end up under IID_IGroupIdTrendFilter.
  HRESULT AddSchema(const CLSID* pClass, const IID* pInterface, const GUID* pKey) override {
    if (*pClass != CLSID_IntScalar || *pInterface != IID_IIntScalar) return REGDB_E_CLASSNOTREG;
    add(pKey ? *pKey : *pInterface, 0);
    return S_OK;
  }
  HRESULT AssignTo(const GUID*, IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetCopy(const GUID*, REFIID, void**) override { return E_NOTIMPL; }
  // The first column with the key wins. A column appended under a key that is already there is
  // therefore out of reach here and keeps its 0.
  HRESULT GetMember(const GUID* pId, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    for (const Column& c : columns)
      if (c.key == *pId) return c.member->QueryInterface(riid, ppv);
    return E_NOTIMPL;
  }
  DWORD GetMembersStreamSize() override { return 0; }
  HRESULT ReadMembers(IStream*) override { return E_NOTIMPL; }
  HRESULT WriteMembers(IStream*) override { return E_NOTIMPL; }

  const CLSID* GetClassId() override { return &CLSID_ObjectSet; }
  ULONG GetStreamMaxSize() override { return 0; }
  HRESULT ReadStream(IStream*) override { return E_NOTIMPL; }
  HRESULT WriteStream(IStream*) override { return E_NOTIMPL; }
  // Copies each value into a new scalar instead of sharing the member pointers. With shared
  // members, a value set on the copy would also change the caller's filter, and the tests could
  // not tell the two apart.
  HRESULT Clone(REFIID iid, void** ppobj) override {
    auto copy = qx::makeObject<FakeObjectSet>();
    for (const Column& c : columns) copy->add(c.key, c.member->value);
    return copy->QueryInterface(iid, ppobj);
  }
  HRESULT Assign(IUnknown*) override { return E_NOTIMPL; }
};

class FakeIterator final : public qx::ComObject<FakeIterator, ITrendDataIterator> {
 public:
  // S_FALSE with nothing delivered marks the end at once, so this iterator stands for an empty
  // result.
  HRESULT Next(LONG, REFIID, void**) override { return S_FALSE; }
  HRESULT Skip(LONG) override { return S_OK; }
  HRESULT Reset() override { return S_OK; }
  HRESULT Clone(ITrendDataIterator**) override { return E_NOTIMPL; }
  HRESULT GetResultState(LONG*) override { return E_NOTIMPL; }
};

// The machine-event reader: records what the router hands it.
class FakeReader final : public qx::ComObject<FakeReader, IDBMachineValue, IDBConnectableObject> {
 public:
  qx::ComPtr<IUnknown> source;
  // Starts at -1, so a later 42 must have come from the router's SetMachineId call.
  LONG machineId = -1;
  qx::ComPtr<FakeObjectSet> filter;
  LONG kind = 0;

  HRESULT GetMachineId(LONG* pId) override {
    *pId = machineId;
    return S_OK;
  }
  HRESULT SetMachineId(LONG nId) override {
    machineId = nId;
    return S_OK;
  }
  HRESULT Insert(IUnknown*, LPCWSTR, LONG*) override { return E_NOTIMPL; }
  HRESULT OpenIterator(IUnknown* pFilter, LONG nKind, REFIID riid, void** ppv) override {
    // Dropped first, so a refused call leaves no filter from an earlier one behind for a test to
    // mistake for new.
    filter.reset();
    IObjectSet* set = nullptr;
    if (FAILED(pFilter->QueryInterface(IID_IObjectSet, reinterpret_cast<void**>(&set)))) return E_INVALIDARG;
    // QueryInterface already added a reference, which `attach` takes over. The downcast holds
    // because the tests pass in a FakeObjectSet and its Clone makes another one; a different
    // IObjectSet implementation here would be undefined behaviour.
    filter = qx::ComPtr<FakeObjectSet>::attach(static_cast<FakeObjectSet*>(set));
    kind = nKind;
    return qx::makeObject<FakeIterator>()->QueryInterface(riid, ppv);
  }
  HRESULT Update(LONG, LONG, LPCWSTR) override { return E_NOTIMPL; }

  HRESULT SetSource(IUnknown* pSource) override {
    source = pSource;
    return S_OK;
  }
  HRESULT GetConnection(IARVConnection**) override { return E_NOTIMPL; }
  HRESULT SetConnection(IARVConnection*) override { return E_NOTIMPL; }
};

// Hands out the one reader of the test.
class ReaderFactory final : public qx::ComObject<ReaderFactory, IClassFactory> {
 public:
  explicit ReaderFactory(qx::ComPtr<FakeReader> r) : reader(std::move(r)) {}
  // Each creation returns the same reader instead of a new object, so the test can look into what
  // the router was given. Routers made in one test therefore share its recorded state.
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    return reader->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
  qx::ComPtr<FakeReader> reader;
};

class FakeTemplate final : public qx::ComObject<FakeTemplate, IStructTemplate> {
 public:
  LONG GetId() override { return id; }
  HRESULT SetId(LONG n) override {
    id = n;
    return S_OK;
  }
  LONG GetParentId() override { return -1; }
  HRESULT SetParentId(LONG) override { return E_NOTIMPL; }
  LPCWSTR GetName() override { return u""; }
  HRESULT SetName(LPCWSTR) override { return S_OK; }
  LPCWSTR GetTextCode() override { return u""; }
  HRESULT SetTextCode(LPCWSTR) override { return S_OK; }
  LPCWSTR GetComment() override { return u""; }
  HRESULT SetComment(LPCWSTR) override { return S_OK; }
  ULONG GetChanged() override { return 0; }
  HRESULT SetChanged(ULONG) override { return S_OK; }
  LONG id = 0;
};

// A machine's container object: its data template carries the machine's database id.
class FakeMachine final : public qx::ComObject<FakeMachine, IUnknownContainerObject, IDataStorage> {
 public:
  // The id passed in ends up in the template, not in the machine itself. The router has to ask for
  // the data template and read its id, so 42 here should arrive as the reader's machine id.
  explicit FakeMachine(LONG id) : tmpl(qx::makeObject<FakeTemplate>()) { tmpl->id = id; }
  HRESULT GetObjectInfo(DWORD, OBJINFO_tag*) override { return E_NOTIMPL; }
  HRESULT QueryObject(REFCLSID, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetObjectStatusCode(DWORD*) override { return E_NOTIMPL; }
  HRESULT SetObjectStatusCode(DWORD) override { return E_NOTIMPL; }
  HRESULT ChildSetStatusCode(const OBJID*, DWORD) override { return E_NOTIMPL; }
  HRESULT UpdateProp() override { return E_NOTIMPL; }
  HRESULT QueryEventLog(LPCSTR, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override { return tmpl->QueryInterface(riid, ppv); }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
  qx::ComPtr<FakeTemplate> tmpl;
};

class Router : public ::testing::Test {
 protected:
  void SetUp() override {
    const tagFactoryData& d = qxdatcls::classTable()[qxdatcls::kMachineEventRouterEntry];
    // The entry is taken by index, so this stops the test if the table's order and the index
    // constant no longer agree.
    ASSERT_EQ(*d.pClsid, CLSID_MachineEventRouter);
    qx::ComPtr<IUnknown> factory;
    ASSERT_EQ(qx::fw::GetClassObject(&d, 1, *d.pClsid, IID_IUnknown, factory.put_void()), S_OK);
    DWORD cookie = 0;
    // Registering the factory in this process lets CoCreateInstance find the router without a
    // registry entry. The cookie is kept because revoking needs it.
    ASSERT_EQ(CoRegisterClassObject(*d.pClsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    cookies_.push_back(cookie);
    container_ = qx::fakes::FakeContainer::create();
    container_->setGlobal(CLSID_Archive, database_.get());
  }
  void TearDown() override {
    // Revoking comes before the count, as COM holds each registered factory until then. The
    // fixture's own fakes are still alive at this point, so the expected zero means that they are
    // not part of this count.
    for (DWORD c : cookies_) CoRevokeClassObject(c);
    EXPECT_EQ(qx::fw::ModuleObjectCount(), 0) << "objects leaked";
  }
  // Kept out of SetUp so that a test can run without a reader class. Call it before SetContainer,
  // which is where the router creates its reader.
  void serveReader() {
    auto factory = qx::makeObject<ReaderFactory>(reader_);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_DBMachineValue, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie),
              S_OK);
    cookies_.push_back(cookie);
  }
  static qx::ComPtr<IUnknown> makeRouter() {
    qx::ComPtr<IUnknown> r;
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and do not
    // compile in a function that returns one. On failure the caller receives an empty pointer.
    EXPECT_EQ(CoCreateInstance(CLSID_MachineEventRouter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, r.put_void()),
              S_OK);
    return r;
  }
  // The router as the machine's container object makes it.
  qx::ComPtr<ITrendStorage> configuredRouter(FakeMachine* machine) {
    auto router = makeRouter();
    qx::ComPtr<IAgregateableObjectConfig> config;
    EXPECT_EQ(router->QueryInterface(IID_IAgregateableObjectConfig, config.put_void()), S_OK);
    // The container supplies the database and the machine object the id; a router needs both
    // before it can read. The returned storage interface is what keeps the router alive once the
    // locals here are gone.
    EXPECT_EQ(config->SetContainer(container_.get()), S_OK);
    EXPECT_EQ(config->SetObject(machine), S_OK);
    qx::ComPtr<ITrendStorage> storage;
    EXPECT_EQ(router->QueryInterface(IID_ITrendStorage, storage.put_void()), S_OK);
    return storage;
  }

  std::vector<DWORD> cookies_;
  // One reader per test, created before SetUp runs. It is reachable for the router once
  // serveReader has registered its factory.
  qx::ComPtr<FakeReader> reader_ = qx::makeObject<FakeReader>();
  // Stands for the container's database (the global archive object): any object will do.
  qx::ComPtr<FakeIntScalar> database_ = qx::makeObject<FakeIntScalar>();
  qx::ComPtr<qx::fakes::FakeContainer> container_;
};

TEST_F(Router, ReadsTheMachinesEventsWithTheEventGroupOnACopyOfTheFilter) {
  serveReader();
  qx::ComPtr<ITrendStorage> router;
  {
    // The router keeps nothing of the machine or the container: both may go first.
    auto machine = qx::makeObject<FakeMachine>(42);
    router = configuredRouter(machine.get());
    // Makes the container let go of the database as well. The router has already handed it to the
    // reader, so the later reads must work without asking the container again.
    container_->setGlobal(CLSID_Archive, nullptr);
    container_.reset();
  }
  EXPECT_EQ(reader_->source.get(), static_cast<IUnknown*>(database_.get()));

  auto filter = qx::makeObject<FakeObjectSet>();
  filter->add(kTimeKey, 5);
  // An archive name, an empty one and a null one must all give the same read. The same caller's
  // set is used three times, so a group column added to it by mistake would show up in the next
  // pass.
  for (const char16_t* name : {u"ARCH", u"", static_cast<const char16_t*>(nullptr)}) {
    qx::ComPtr<ITrendDataIterator> it;
    ASSERT_EQ(router->OpenTrend(name, static_cast<IObjectSet*>(filter.get()), 6, IID_ITrendDataIterator,
                                it.put_void()),
              S_OK);
    EXPECT_TRUE(it);
    EXPECT_EQ(reader_->machineId, 42);
    EXPECT_EQ(reader_->kind, 6);
    ASSERT_TRUE(reader_->filter);
    EXPECT_NE(reader_->filter.get(), filter.get());
    // Every call: the caller's columns and one group column set to 8.
    EXPECT_EQ(reader_->filter->values(kTimeKey), std::vector<ULONG>{5});
    // Exactly one column is expected: a copy that outlived its call would collect another group
    // column on each pass.
    EXPECT_EQ(reader_->filter->values(IID_IGroupIdTrendFilter), std::vector<ULONG>{8});
    // The caller's set is as it was.
    EXPECT_EQ(filter->columns.size(), 1u);
  }

  // A caller's set with a group column already: the first such column of the copy reads 8, the
  // added one keeps its default; the caller's keeps its value.
  filter->add(IID_IGroupIdTrendFilter, 3);
  qx::ComPtr<ITrendDataIterator> it;
  ASSERT_EQ(router->OpenTrend(u"ARCH", static_cast<IObjectSet*>(filter.get()), 7, IID_ITrendDataIterator,
                              it.put_void()),
            S_OK);
  // The copy starts with 3 under the group key and AddSchema appends a 0, giving {3, 0}. GetMember
  // returns the first match, so the 8 replaces the 3 and the result is {8, 0}.
  EXPECT_EQ(reader_->filter->values(IID_IGroupIdTrendFilter), (std::vector<ULONG>{8, 0}));
  EXPECT_EQ(filter->values(IID_IGroupIdTrendFilter), std::vector<ULONG>{3});
  EXPECT_EQ(reader_->kind, 7);
}

TEST_F(Router, RefusesToReadUntilConfigured) {
  serveReader();
  auto filter = qx::makeObject<FakeObjectSet>();
  IUnknown* f = static_cast<IObjectSet*>(filter.get());
  auto router = makeRouter();
  qx::ComPtr<ITrendStorage> storage;
  qx::ComPtr<IAgregateableObjectConfig> config;
  ASSERT_EQ(router->QueryInterface(IID_ITrendStorage, storage.put_void()), S_OK);
  ASSERT_EQ(router->QueryInterface(IID_IAgregateableObjectConfig, config.put_void()), S_OK);
  // A non-null start value, so the null checked below proves that the refused call cleared the
  // output.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(storage->OpenTrend(u"ARCH", f, 6, IID_ITrendDataIterator, &out), E_ACCESSDENIED);
  EXPECT_EQ(out, nullptr);

  // A container without the database global object: its failure, and still not configured.
  container_->setGlobal(CLSID_Archive, nullptr);
  EXPECT_EQ(config->SetContainer(container_.get()), static_cast<HRESULT>(0x80040002));
  auto machine = qx::makeObject<FakeMachine>(1);
  // The machine is accepted although no database was connected, so the two steps succeed or fail
  // independently. The read that follows is still refused.
  EXPECT_EQ(config->SetObject(machine.get()), S_OK);
  EXPECT_EQ(storage->OpenTrend(u"ARCH", f, 6, IID_ITrendDataIterator, &out), E_ACCESSDENIED);

  // Connected, but SetObject never succeeded.
  container_->setGlobal(CLSID_Archive, database_.get());
  // A new router is needed, since the first one has already accepted a machine and could not show
  // the case where that step is missing.
  auto router2 = makeRouter();
  qx::ComPtr<IAgregateableObjectConfig> config2;
  ASSERT_EQ(router2->QueryInterface(IID_IAgregateableObjectConfig, config2.put_void()), S_OK);
  EXPECT_EQ(config2->SetContainer(container_.get()), S_OK);
  EXPECT_EQ(config2->SetObject(reinterpret_cast<IUnknownContainerObject*>(0)), E_POINTER);
  qx::ComPtr<ITrendStorage> storage2;
  ASSERT_EQ(router2->QueryInterface(IID_ITrendStorage, storage2.put_void()), S_OK);
  EXPECT_EQ(storage2->OpenTrend(u"ARCH", f, 6, IID_ITrendDataIterator, &out), E_ACCESSDENIED);
  EXPECT_EQ(config2->SetReserved(nullptr), E_NOTIMPL);

  // Configured, but the filter is not an object set.
  auto ok = configuredRouter(machine.get());
  auto notASet = qx::makeObject<FakeIntScalar>();
  // Once configured, the error tells what is wrong with the filter: an object of another kind
  // gives E_NOINTERFACE, and null gives E_INVALIDARG.
  EXPECT_EQ(ok->OpenTrend(u"ARCH", notASet.get(), 6, IID_ITrendDataIterator, &out), E_NOINTERFACE);
  EXPECT_EQ(ok->OpenTrend(u"ARCH", nullptr, 6, IID_ITrendDataIterator, &out), E_INVALIDARG);
  // The reader stores a filter when its OpenIterator is given a set, so an empty one here shows
  // that no refused call got that far with a set.
  EXPECT_FALSE(reader_->filter);
}

TEST_F(Router, WithoutAReaderConfigurationFailsInsteadOfCrashing) {
  // No machine-event reader class in this process.
  auto router = makeRouter();
  // Creating the router does not depend on the reader class. The missing class shows up in
  // SetContainer, which passes on the creation error.
  ASSERT_TRUE(router);
  qx::ComPtr<IAgregateableObjectConfig> config;
  ASSERT_EQ(router->QueryInterface(IID_IAgregateableObjectConfig, config.put_void()), S_OK);
  EXPECT_EQ(config->SetContainer(container_.get()), REGDB_E_CLASSNOTREG);
  auto machine = qx::makeObject<FakeMachine>(1);
  EXPECT_EQ(config->SetObject(machine.get()), S_OK);
  qx::ComPtr<ITrendStorage> storage;
  ASSERT_EQ(router->QueryInterface(IID_ITrendStorage, storage.put_void()), S_OK);
  auto filter = qx::makeObject<FakeObjectSet>();
  void* out = nullptr;
  // SetObject succeeded just before, so the refusal comes from the failed SetContainer. The router
  // has to check this itself, as it has no reader to call.
  EXPECT_EQ(storage->OpenTrend(u"ARCH", static_cast<IObjectSet*>(filter.get()), 6, IID_ITrendDataIterator, &out),
            E_ACCESSDENIED);
}

TEST_F(Router, AnswersItsThreeInterfacesAndWritesNothing) {
  serveReader();
  auto router = makeRouter();
  qx::ComPtr<IUnknown> none;
  for (const IID* iid : {&IID_IMarshaledObject, &IID_IMarshal, &IID_IDataStorage})
    EXPECT_EQ(router->QueryInterface(*iid, none.put_void()), E_NOINTERFACE);
  qx::ComPtr<ITrendWriteData> write;
  ASSERT_EQ(router->QueryInterface(IID_ITrendWriteData, write.put_void()), S_OK);
  qx::ComPtr<IUnknown> back;
  // COM's identity rule: asking any interface of an object for IUnknown must give the same
  // pointer, here the one the router was created with.
  ASSERT_EQ(write->QueryInterface(IID_IUnknown, back.put_void()), S_OK);
  EXPECT_EQ(back.get(), router.get());
  auto data = qx::makeObject<FakeIntScalar>();
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(write->WriteData(u"ARCH", data.get()), E_NOTIMPL);
  EXPECT_EQ(write->PrepareArchive(u"ARCH", data.get()), E_NOTIMPL);
  // Unsupported, but the output is still cleared: it held 1 before and must be null afterwards, so
  // a caller that ignores the result code does not use a stale pointer.
  EXPECT_EQ(write->ReadData(u"ARCH", IID_IUnknown, &out), E_NOTIMPL);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(write->UpdateData(u"ARCH", data.get(), TRUE), E_NOTIMPL);
}

}  // namespace
