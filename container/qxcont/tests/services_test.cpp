// Tags, type tags and state words of single objects, the state event only on change, and the
// system objects by kind.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "fixture.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/oleauto.h"
#include "qxutilcls/heapfile.h"

using qx::ComPtr;

namespace qxtest {
namespace {

// Records the codes it is notified of. Notifications may come on pool threads while the test
// thread waits, so the list is touched under the mutex, and a notification wakes the waiter after
// its whole batch is in the list.
class StateCodes final : public qx::ComObject<StateCodes, IObjectContainerEventHandler> {
 public:
  HRESULT OnContainerNotify(const OBJINFO_tag*, DWORD count, const DWORD* codes) override {
    std::lock_guard<std::mutex> g(m);
    all.insert(all.end(), codes, codes + count);
    cv.notify_all();
    return S_OK;
  }
  // Looks through everything recorded so far before sleeping, so a code that came before the call
  // still counts, and two codes can be awaited in either order. Returns false if the code has not
  // come within 20 seconds.
  bool waitFor(DWORD code) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::seconds(20),
                       [&] { return std::find(all.begin(), all.end(), code) != all.end(); });
  }
  // Guards the list. Code that reads the list from outside must take it too, as the state test
  // does for its count.
  std::mutex m;
  std::condition_variable cv;
  std::vector<DWORD> all;
};

// The container gets its updater through a class factory, so a test holds no pointer to the
// instance; the count is global for that reason. It runs on across tests, so a test that checks it
// sets it to zero first.
int g_updaterCalls = 0;

// Stands in for the updater: it takes any non-null container and object, and its update does no
// work beyond counting the call.
class FakeUpdater final
    : public qx::ComObject<FakeUpdater, IObjectInterfaceInit, IDataAccessObjects_UpdateContainer_DAO> {
 public:
  HRESULT SetContainer(IObjectContainer* c) override { return c ? S_OK : E_POINTER; }
  HRESULT SetObject(IUnknownContainerObject* o) override { return o ? S_OK : E_POINTER; }
  HRESULT SetReserved(IUnknown*) override { return E_NOTIMPL; }
  HRESULT UpdateContainer() override {
    ++g_updaterCalls;
    return S_OK;
  }
};

class FakeUpdaterFactory final : public qx::ComObject<FakeUpdaterFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    // The local pointer takes over the reference from new and drops it on return. After a
    // successful query the caller's reference alone keeps the updater alive; after a failed one
    // the updater is freed here.
    auto u = qx::ComPtr<FakeUpdater>::attach(new FakeUpdater);
    return u->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// Starts each test with a newly created, open container. A failed assertion in SetUp makes the
// test framework skip the test body.
class ServicesTest : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    ASSERT_EQ(open(qx::kContainerCreate), S_OK);
  }
};

TEST_F(ServicesTest, TagsAndTypeTags) {
  ComPtr<IObjectTag> t;
  ASSERT_EQ(c_->QueryInterface(IID_IObjectTag, t.put_void()), S_OK);
  const OBJID a = add(root(), u"A"), b = add(a, u"B");
  DWORD v = 0;
  ASSERT_EQ(t->GetTag(&b, &v), S_OK);
  // A new object already has a tag other than zero before one is set.
  EXPECT_NE(v, 0u);
  ASSERT_EQ(t->SetTag(&b, 4711), S_OK);
  // Tag and type tag are kept apart: both are set before either is read back, so one overwriting
  // the other would show.
  ASSERT_EQ(t->SetTypeTag(&b, 12), S_OK);
  EXPECT_EQ(t->GetTag(&b, &v), S_OK);
  EXPECT_EQ(v, 4711u);
  EXPECT_EQ(t->GetTypeTag(&b, &v), S_OK);
  EXPECT_EQ(v, 12u);
  OBJID found;
  EXPECT_EQ(t->FindByTag(4711, &found), S_OK);
  EXPECT_EQ(found, b);
  // A miss is a success code, so callers must compare with S_FALSE or look at the result. The
  // identity left from the hit above is overwritten with the invalid one.
  EXPECT_EQ(t->FindByTag(99999, &found), S_FALSE);
  EXPECT_EQ(found, INVALID_OBJID);
  EXPECT_EQ(t->FindByTag(1, nullptr), E_INVALIDARG);
  EXPECT_EQ(t->GetTag(&b, nullptr), E_INVALIDARG);
  // A well-formed identity that belongs to no object in this container.
  const OBJID nowhere{GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, 4096};
  EXPECT_EQ(t->GetTag(&nowhere, &v), E_HANDLE);
  closeAll();
  // The interface pointer outlives the close, and a call on it then fails with an error code.
  EXPECT_EQ(t->GetTag(&b, &v), E_FAIL);
}

TEST_F(ServicesTest, StateEventOnlyOnChange) {
  ComPtr<IObjectState> s;
  ASSERT_EQ(c_->QueryInterface(IID_IObjectState, s.put_void()), S_OK);
  ComPtr<IObjectContainerEventSource> src;
  ASSERT_EQ(c_->QueryInterface(IID_IObjectContainerEventSource, src.put_void()), S_OK);
  const OBJID a = add(root(), u"A");
  auto rec = ComPtr<StateCodes>::attach(new StateCodes);
  DWORD cookie = 0;
  ASSERT_EQ(src->Advise(rec.get(), 0x3FFFFF, nullptr, FALSE, 0, &cookie), S_OK);
  // Starts at 1 so that the 0 expected below must have been written by the call.
  DWORD v = 1;
  ASSERT_EQ(s->GetState(&a, &v), S_OK);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(s->SetState(&a, 0), S_OK);  // the same value: no event
  EXPECT_EQ(s->SetState(&a, 5), S_OK);
  ASSERT_EQ(c_->FireObjectEvent(&a, qx::kContainerEventStatusCode), S_OK);  // a marker after both
  // Batches may reach the handler on different pool threads: both codes are awaited.
  ASSERT_TRUE(rec->waitFor(qx::kContainerEventStatusCode));
  ASSERT_TRUE(rec->waitFor(qx::kContainerEventState));
  {
    // The handler may still be called from a pool thread, so the count is taken under its lock. Of
    // the two SetState calls, 0 to 0 adds nothing and 0 to 5 adds one code.
    std::lock_guard<std::mutex> g(rec->m);
    EXPECT_EQ(std::count(rec->all.begin(), rec->all.end(), qx::kContainerEventState), 1);
  }
  EXPECT_EQ(s->GetState(&a, &v), S_OK);
  EXPECT_EQ(v, 5u);
  const OBJID nowhere{GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, 4096};
  EXPECT_EQ(s->SetState(&nowhere, 1), E_HANDLE);
  src->Unadvise(cookie);
}

TEST_F(ServicesTest, SystemObjectsByKind) {
  ComPtr<IContainerSystemObjects> so;
  ASSERT_EQ(c_->QueryInterface(IID_IContainerSystemObjects, so.put_void()), S_OK);
  ComPtr<IContTestObject> log1, log2;
  ASSERT_EQ(so->GetSystemObject(CLSID_EventLog, IID_IContTestObject, log1.put_void()), S_OK);
  ASSERT_EQ(so->GetSystemObject(CLSID_EventLog, IID_IContTestObject, log2.put_void()), S_OK);
  CREATEDATA_tag d1{}, d2{};
  log1->GetCreateData(&d1);
  log2->GetCreateData(&d2);
  EXPECT_EQ(d1.objid, d2.objid);  // made once
  EXPECT_EQ(pathOf(d1.objid), u"\\\\ROOT_EVENTLOG\\EventLog");  // below the system root
  ComPtr<IRunObjectContainer> rc;
  // The kind decides which interface can be had: the running objects answer as a run container,
  // the trend file as a heap.
  EXPECT_EQ(so->GetSystemObject(qx::kSystemObjectRunningObjects, IID_IRunObjectContainer, rc.put_void()), S_OK);
  ComPtr<IUnknown> trend;
  EXPECT_EQ(so->GetSystemObject(qx::kSystemObjectTrendFile, IID_IHeapInit, trend.put_void()), S_OK);
  ComPtr<IUnknown> other;
  // An ordinary object class is not a system object kind. The call is refused and the pointer
  // stays empty.
  EXPECT_EQ(so->GetSystemObject(CLSID_ContTestPlain, IID_IUnknown, other.put_void()), E_INVALIDARG);
  EXPECT_FALSE(other);
}

// Builds Plant, Unit, Line with Store and Plain below Line. The flag is set on Store alone, and
// the nodes above answer according to what lies below them.
TEST_F(ServicesTest, DataDefinedThroughStructureNodesAndLinks) {
  ComPtr<IObjectDataDefined> dd;
  ASSERT_EQ(c_->QueryInterface(IID_IObjectDataDefined, dd.put_void()), S_OK);
  const OBJID plant = add(root(), u"Plant", CLSID_ContTestMachine);
  const OBJID unit = add(plant, u"Unit", CLSID_ContTestMachine);
  const OBJID line = add(unit, u"Line", CLSID_ContTestMachine);
  const OBJID store = add(line, u"Store", CLSID_ContTestData);
  const OBJID plain = add(line, u"Plain");
  EXPECT_EQ(dd->IsDataDefined(&plant), S_FALSE);
  EXPECT_EQ(dd->SetDataDefined(&plain, TRUE), S_FALSE);  // no data-holding class
  // S_FALSE counts as success, so the flag itself is checked to show that nothing was set.
  EXPECT_EQ(flagsOf(plain) & F_OBJ_DATA_DEFINED, 0u);
  ASSERT_EQ(dd->SetDataDefined(&store, TRUE), S_OK);
  EXPECT_NE(flagsOf(store) & F_OBJ_DATA_DEFINED, 0u);
  EXPECT_EQ(dd->IsDataDefined(&plant), S_OK);  // three levels down
  EXPECT_EQ(dd->IsDataDefined(&plain), S_FALSE);
  const OBJID empty = add(root(), u"Empty", CLSID_ContTestMachine);
  EXPECT_EQ(dd->IsDataDefined(&empty), S_FALSE);
  ASSERT_EQ(dd->SetDataDefined(&store, FALSE), S_OK);
  // Clearing the flag on Store changes the answer for Plant as well, with no call made on the
  // nodes between.
  EXPECT_EQ(dd->IsDataDefined(&plant), S_FALSE);
  const OBJID nowhere{GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, 4096};
  EXPECT_EQ(dd->IsDataDefined(&nowhere), E_HANDLE);
}

TEST_F(ServicesTest, ResolveAndChangeIdentities) {
  ComPtr<IObjectIdFeatures> ids;
  ASSERT_EQ(c_->QueryInterface(IID_IObjectIdFeatures, ids.put_void()), S_OK);
  const OBJID a = add(root(), u"A"), b = add(a, u"B");
  OBJID stale = b;
  // Flipping one bit guarantees a wrong offset while the GUID stays right. The same variable is
  // input and output below, so resolving must put the true offset back.
  stale.offset ^= 0x40;  // the 32-bit part is not trusted
  ASSERT_EQ(ids->ResolveObjectId(&stale, &stale), S_OK);
  EXPECT_EQ(stale, b);
  const GUID group = {0x12345678, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
  ASSERT_EQ(c_->DeleteTree(&a, group), S_OK);  // marked deleted: its child no longer resolves
  OBJID r;
  EXPECT_EQ(ids->ResolveObjectId(&b, &r), E_FAIL);
  const OBJID c = add(root(), u"C");
  OBJID moved = c;
  const OBJID fresh{GUID{0xABCDEF01, 7, 7, {7, 7, 7, 7, 7, 7, 7, 7}}, 0};
  ASSERT_EQ(ids->ChangeObjectGuid(&moved, &fresh), S_OK);
  EXPECT_EQ(moved.guid, fresh.guid);
  // The object itself stays where it was: its new identity leads to the same name below the root.
  EXPECT_EQ(pathOf(moved), u"\\\\C");
  OBJID taken = moved;
  // The variable was resolved to b's identity above. b went with the deleted tree, yet being
  // marked deleted does not free its GUID for another object.
  EXPECT_EQ(ids->ChangeObjectGuid(&taken, &stale), E_HANDLE);  // b's GUID is in use
}

// Goes through the sizes with and without an archive, then the check, the versions and the mode,
// and last the sizes after closing.
TEST_F(ServicesTest, StatisticsModeVersionsAndCheck) {
  ComPtr<IContStatistics> st;
  ASSERT_EQ(c_->QueryInterface(IID_IContStatistics, st.put_void()), S_OK);
  ULONGLONG n = 0;
  ASSERT_EQ(st->GetObjectFileSize(&n), S_OK);
  EXPECT_EQ(n, std::filesystem::file_size(cfg()));
  EXPECT_EQ(st->GetDatabaseDataSize(&n), static_cast<HRESULT>(0x80040002u));  // no archive yet
  const OBJID arch = add(root(), u"Archive", CLSID_ContTestArchive);
  ComPtr<IObjectContainerGlobals> globals;
  ASSERT_EQ(c_->QueryInterface(IID_IObjectContainerGlobals, globals.put_void()), S_OK);
  // The sizes are found through the global registered for the archive class; adding the object
  // alone does not register it.
  ASSERT_EQ(globals->RegisterGlobalObject(CLSID_Archive, &arch, FALSE), S_OK);
  ASSERT_EQ(st->GetDatabaseDataSize(&n), S_OK);
  // The test archive reports 3 MB of data, 3 * 1048576 = 3145728 bytes, and 1 MB of log. Different
  // values show up a mix-up of the two.
  EXPECT_EQ(n, 3u << 20);
  ASSERT_EQ(st->GetDatabaseLogSize(&n), S_OK);
  EXPECT_EQ(n, 1u << 20);
  EXPECT_EQ(st->Reserved1(nullptr), E_NOTIMPL);

  ComPtr<ICheckContainer> check;
  ASSERT_EQ(c_->QueryInterface(IID_ICheckContainer, check.put_void()), S_OK);
  EXPECT_EQ(check->CheckContainer(), S_OK);
  ComPtr<IObjectContainerVersionInfo> vi;
  ASSERT_EQ(c_->QueryInterface(IID_IObjectContainerVersionInfo, vi.put_void()), S_OK);
  DWORD f[3] = {}, d[3] = {};
  ASSERT_EQ(vi->GetContainerVersion(f, d), S_OK);
  EXPECT_EQ(std::vector<DWORD>(f, f + 3), (std::vector<DWORD>{3, 2, 53}));
  EXPECT_EQ(std::vector<DWORD>(d, d + 3), (std::vector<DWORD>{22, 0, 0}));

  ComPtr<IContainerMode> mode;
  ASSERT_EQ(c_->QueryInterface(IID_IContainerMode, mode.put_void()), S_OK);
  DWORD m = 9;
  ASSERT_EQ(mode->getMode(&m), S_OK);
  EXPECT_EQ(m, 0u);
  ASSERT_EQ(mode->setMode(F_MODE_ANALYSIS), S_OK);
  // A refused value leaves the mode as it was, which the next read confirms.
  EXPECT_EQ(mode->setMode(3), E_INVALIDARG);
  ASSERT_EQ(mode->getMode(&m), S_OK);
  EXPECT_EQ(m, F_MODE_ANALYSIS);
  EXPECT_EQ(mode->getMode(nullptr), E_FAIL);

  // The trend file gone from the disk: its size cannot be read.
  closeAll();
  std::filesystem::remove(tnd());
  EXPECT_EQ(st->GetTrendFileSize(&n), E_FAIL);
  // The object file is still on the disk, so its size can be read even with the container closed.
  EXPECT_EQ(st->GetObjectFileSize(&n), S_OK);
}

// One operation at a time holds the token. Whoever asks meanwhile gets E_PENDING and can learn the
// name of the running operation.
TEST_F(ServicesTest, OperationTokenAcrossThreads) {
  ComPtr<IObjectContainerOpMgr> op;
  ASSERT_EQ(c_->QueryInterface(IID_IObjectContainerOpMgr, op.put_void()), S_OK);
  BSTR first = SysAllocString(u"Import files");
  BSTR second = SysAllocString(u"Store measurements");
  EXPECT_EQ(op->BeginOperation(first, 2, nullptr), E_INVALIDARG);
  ASSERT_EQ(op->BeginOperation(first, 1, nullptr), S_OK);
  HRESULT other = S_OK;
  std::u16string running;
  std::thread t([&] {
    BSTR current = nullptr;
    other = op->BeginOperation(second, 1, &current);
    // The name comes back as a string that the caller must free; it is copied first. Freeing null
    // is allowed, so no check is needed.
    if (current) running = current;
    SysFreeString(current);
  });
  // Joined before the results are read, so the two locals need no lock.
  t.join();
  EXPECT_EQ(other, E_PENDING);
  EXPECT_EQ(running, u"Import files");
  EXPECT_EQ(op->EndOperation(2), E_INVALIDARG);  // the token stays taken
  // Asked from the thread that holds the token: it cannot be taken twice, not even by its owner.
  EXPECT_EQ(op->BeginOperation(second, 1, nullptr), E_PENDING);
  ASSERT_EQ(op->EndOperation(1), S_OK);
  EXPECT_EQ(op->BeginOperation(second, 1, nullptr), S_OK);
  op->EndOperation(1);
  SysFreeString(first);
  SysFreeString(second);
}

TEST_F(ServicesTest, RawFilesAndQueuedCommands) {
  ComPtr<IPrivateContainerFiles> files;
  ASSERT_EQ(c_->QueryInterface(IID_IPrivateContainerFiles, files.put_void()), S_OK);
  HEAPIMAGE_tag img{};
  EXPECT_EQ(files->ReadFile(3, &img), E_INVALIDARG);
  EXPECT_EQ(files->ReadFile(0, &img), E_INVALIDARG);
  const OBJID a = add(root(), u"A");
  ComPtr<IPrivateContainer> priv;
  ASSERT_EQ(c_->QueryInterface(IID_IPrivateContainer, priv.put_void()), S_OK);
  // Writes the container out first, so that the image read next contains A.
  ASSERT_EQ(priv->Flush(), S_OK);
  ASSERT_EQ(files->ReadFile(1, &img), S_OK);
  ASSERT_GE(img.count, 32u);
  // Added after the image was taken, so its absence later proves that the old content is back.
  add(root(), u"B");
  // Written back: the file is the image again (B is gone), and the container goes on working.
  EXPECT_EQ(files->WriteFile(1, &img), S_OK);
  // The image memory belongs to the caller, who frees it once the write has returned.
  CoTaskMemFree(img.data);
  EXPECT_EQ(childNames(root()), (std::vector<std::u16string>{u"A"}));
  EXPECT_EQ(nameOf(a), u"A");
  // Four bytes cannot be a valid heap file. The cast drops const only to fit the field's type.
  HEAPIMAGE_tag junk{4, reinterpret_cast<BYTE*>(const_cast<char*>("junk"))};
  EXPECT_TRUE(FAILED(files->WriteFile(1, &junk)));  // refused, the file stays whole
  EXPECT_EQ(childNames(root()), (std::vector<std::u16string>{u"A"}));
  EXPECT_FALSE(std::filesystem::exists(cfg().string() + ".tmp"));

  // Counts runs in the first slot and destructions in the second, so a command that is dropped can
  // be told from one that was executed.
  struct Count final : Monitor::TObjectContainer::TCommand {
    explicit Count(int* n) : n_(n) {}
    ~Count() override { ++n_[1]; }
    void Run() override { ++n_[0]; }
    int* n_;
  };
  ComPtr<IThreadPoolItem> item;
  ASSERT_EQ(c_->QueryInterface(IID_IThreadPoolItem, item.put_void()), S_OK);
  int n[2] = {0, 0};
  // The command's ownership passes with the call: it is run and then destroyed, leaving the counts
  // at 1 and 1.
  EXPECT_EQ(item->Execute(reinterpret_cast<DWORD_PTR>(new Count(n))), S_OK);
  // The list holds one command and one empty entry. Completing destroys the command without
  // running it, so the counts end at 1 and 2, and the zero entry is passed over.
  DWORD_PTR dropped[2] = {reinterpret_cast<DWORD_PTR>(new Count(n)), 0};
  EXPECT_EQ(item->Complete(dropped, 2), S_OK);
  EXPECT_EQ(n[0], 1);  // run once
  EXPECT_EQ(n[1], 2);  // both destroyed
}

TEST_F(ServicesTest, UpdateRunsTheUpdaterAndWritesTheVersions) {
  auto f = ComPtr<FakeUpdaterFactory>::attach(new FakeUpdaterFactory);
  DWORD cookie = 0;
  // The container finds the updater by this class, so the fake must be registered before the
  // update is asked for.
  ASSERT_EQ(CoRegisterClassObject(CLSID_ContainerUpdater, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  ComPtr<IQXUpdateContainer> up;
  ASSERT_EQ(c_->QueryInterface(IID_IQXUpdateContainer, up.put_void()), S_OK);
  g_updaterCalls = 0;
  // No archive to take the database version: the update fails after the updater ran.
  EXPECT_EQ(up->UpdateContainer(), static_cast<HRESULT>(0x80040002u));
  EXPECT_EQ(g_updaterCalls, 1);
  const OBJID arch = add(root(), u"Archive", CLSID_ContTestArchive);
  ComPtr<IObjectContainerGlobals> globals;
  ASSERT_EQ(c_->QueryInterface(IID_IObjectContainerGlobals, globals.put_void()), S_OK);
  ASSERT_EQ(globals->RegisterGlobalObject(CLSID_Archive, &arch, FALSE), S_OK);
  EXPECT_EQ(up->UpdateContainer(), S_OK);
  // One call from the failed update and one from this one: the updater runs again on a repeat.
  EXPECT_EQ(g_updaterCalls, 2);
  ComPtr<IObjectContainerVersionInfo> vi;
  ASSERT_EQ(c_->QueryInterface(IID_IObjectContainerVersionInfo, vi.put_void()), S_OK);
  DWORD fv[3] = {}, dv[3] = {};
  ASSERT_EQ(vi->GetContainerVersion(fv, dv), S_OK);
  EXPECT_EQ(std::vector<DWORD>(fv, fv + 3), (std::vector<DWORD>{3, 2, 53}));
  EXPECT_EQ(std::vector<DWORD>(dv, dv + 3), (std::vector<DWORD>{22, 0, 0}));
  // The registration holds for the whole process; revoked so that later tests do not meet the
  // fake.
  CoRevokeClassObject(cookie);
}

// An update whose database step fails leaves the root block's versions as they were: the
// container still opens as an older one and the update can be repeated (the root had moved on,
// and every later open refused the container as not matching its database).
TEST_F(ServicesTest, AnUpdateWhoseDatabaseStepFailsKeepsTheOldVersions) {
  auto f = ComPtr<FakeUpdaterFactory>::attach(new FakeUpdaterFactory);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_ContainerUpdater, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  const OBJID arch = add(root(), u"Archive", CLSID_ContTestArchive);
  ComPtr<IObjectContainerGlobals> globals;
  ASSERT_EQ(c_->QueryInterface(IID_IObjectContainerGlobals, globals.put_void()), S_OK);
  ASSERT_EQ(globals->RegisterGlobalObject(CLSID_Archive, &arch, FALSE), S_OK);
  globals.reset();
  closeAll();
  // Done while the container is closed, since it changes the file directly. The root block and the
  // test archive are both given 21.0.0, so the two agree and the container opens as an older one.
  RawHeap(cfg()).writeRoot(56, {21, 0, 0});
  setenv("QXCONTTEST_DBVERSION", "21.0.0", 1);
  // Asks for the interface anew on each call, because the container is closed and reopened between
  // calls. It uses EXPECT since the fatal assertions cannot stand in a function that returns a
  // value.
  const auto versions = [&] {
    ComPtr<IObjectContainerVersionInfo> vi;
    EXPECT_EQ(c_->QueryInterface(IID_IObjectContainerVersionInfo, vi.put_void()), S_OK);
    DWORD fv[3] = {}, dv[3] = {};
    EXPECT_EQ(vi->GetContainerVersion(fv, dv), S_OK);
    return std::vector<DWORD>{dv[0], dv[1], dv[2]};
  };
  // The top bit is clear, so this is a success code: a plain SUCCEEDED test would not tell it from
  // S_OK.
  constexpr HRESULT kOlder = static_cast<HRESULT>(0x00040409);
  ASSERT_EQ(open(qx::kContainerOpenExisting), kOlder);
  ComPtr<IQXUpdateContainer> up;
  ASSERT_EQ(c_->QueryInterface(IID_IQXUpdateContainer, up.put_void()), S_OK);
  // Set for this one update and removed right after, so that the repeat below can succeed.
  setenv("QXCONTTEST_WRITEVERSION_FAILS", "1", 1);
  EXPECT_EQ(up->UpdateContainer(), E_FAIL);
  unsetenv("QXCONTTEST_WRITEVERSION_FAILS");
  EXPECT_EQ(versions(), (std::vector<DWORD>{21, 0, 0}));
  up.reset();
  closeAll();
  // The same code as on the first open shows that the failed update left a file that still matches
  // its database.
  ASSERT_EQ(open(qx::kContainerOpenExisting), kOlder);
  ASSERT_EQ(c_->QueryInterface(IID_IQXUpdateContainer, up.put_void()), S_OK);
  EXPECT_EQ(up->UpdateContainer(), S_OK);
  EXPECT_EQ(versions(), (std::vector<DWORD>{22, 0, 0}));
  up.reset();
  // Environment variables outlast the test, so the version is cleared for the tests that follow.
  unsetenv("QXCONTTEST_DBVERSION");
  CoRevokeClassObject(cookie);
}

}  // namespace
}  // namespace qxtest
