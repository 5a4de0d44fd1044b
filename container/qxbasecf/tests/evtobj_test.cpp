// The event-following and the data container object bases: aggregation of the data-event
// handler, the multi-event source and the data storage, the local event parts, deletion and
// shared data sources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objref_support.h"
#include "qx/aggregate.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qxbasecf/classdll.h"
#include "qxbasecf/evtobj.h"
#include "qxbasecf/trendstorage.h"

extern "C" HRESULT DllRegisterServer();

using namespace objref_test;
using qx::ComPtr;
using qx::fakes::FakeContainer;

namespace {

DEFINE_GUID(kFollowerClass, 0x5A1D0301, 0x2B3C, 0x4D5E, 0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0x01);
DEFINE_GUID(kOwnStorageFollowerClass, 0x5A1D0302, 0x2B3C, 0x4D5E, 0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0x01);
DEFINE_GUID(kDataClassA, 0x5A1D0303, 0x2B3C, 0x4D5E, 0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0x01);
DEFINE_GUID(kRecordingStorage, 0x5A1D0304, 0x2B3C, 0x4D5E, 0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0x01);
// Deliberately left out of both the registered class objects and the class table, so creating it
// fails.
DEFINE_GUID(kMissingClass, 0x5A1D0305, 0x2B3C, 0x4D5E, 0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0x01);

// What the aggregated test parts were told, in order.
struct Journal {
  // Holds Init, Detach, DeleteData and hook calls alike, so its indexes match the three vectors
  // below only while nothing but Init calls has been recorded.
  std::vector<std::string> calls;
  // Raw pointers without a reference, kept only to be compared with the storages the container
  // hands out.
  std::vector<IStorage*> storages;
  std::vector<std::u16string> names;
  std::vector<OBJID> objects;
};
Journal g_journal;

// An aggregatable part answering IAgregateInit (and, as the multi-event source, IEventSource).
template <bool kEventSource>
class TestPart final : public IAgregateInit, public IEventSource, public qx::Aggregatable<TestPart<kEventSource>> {
 public:
  explicit TestPart(IUnknown* outer) : qx::Aggregatable<TestPart>(outer) {}
  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) {
    if (riid == IID_IAgregateInit) return static_cast<IAgregateInit*>(this);
    // The storage variant inherits IEventSource too, but must not answer for it. With kEventSource
    // false the query falls through to null.
    if (kEventSource && riid == IID_IEventSource) return static_cast<IEventSource*>(this);
    return nullptr;
  }
  HRESULT Init(IUnknown*, IUnknown*, IStorage* pStorage, const OBJID* pObject, DWORD, LPCWSTR pszStream) override {
    g_journal.calls.push_back(std::string(kEventSource ? "source" : "storage") + ".Init");
    g_journal.storages.push_back(pStorage);
    // A null name is stored as an empty string, and a null object below as INVALID_OBJID, so every
    // Init adds one entry to each vector and equal indexes describe the same call.
    g_journal.names.push_back(pszStream ? pszStream : u"");
    g_journal.objects.push_back(pObject ? *pObject : INVALID_OBJID);
    return S_OK;
  }
  HRESULT Detach() override {
    g_journal.calls.push_back(std::string(kEventSource ? "source" : "storage") + ".Detach");
    return S_OK;
  }
  HRESULT DeleteData() override {
    g_journal.calls.push_back(std::string(kEventSource ? "source" : "storage") + ".DeleteData");
    return S_OK;
  }
  HRESULT Advise(IEventHandler*, DWORD*, DWORD, IUnknown*) override { return E_NOTIMPL; }
  HRESULT Unadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT SetHandlerParam(DWORD, REFGUID, DWORD, DWORD) override { return E_NOTIMPL; }
};

// Class factory for a test part. It follows the COM rule that an aggregated object may be asked
// only for IUnknown at creation, because the outer object needs the part's own inner IUnknown to
// control its lifetime.
template <class T>
class PartFactory final : public qx::ComObject<PartFactory<T>, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    T* p = new T(outer);
    IUnknown* inner = p->innerUnknown();
    HRESULT hr = inner->QueryInterface(riid, ppv);
    // Drops the creation reference. After a successful query the caller's reference keeps the part
    // alive; after a failed one this release ends it, so nothing leaks.
    inner->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// Event object whose overridden hooks make the base's calls visible: data changes go to events,
// and the unadvise call goes to the journal.
class TFollower : public TEventContainerObject {
 public:
  HRESULT EvDataChanged(IUnknown*, DWORD dwValue, IUnknown* pData) override {
    // Pairs the value given when the reference was added with the number read from the data. A
    // reference added with 5 whose source fires 12 gives {5, 12}.
    events.push_back({dwValue, valueOf(pData)});
    return S_OK;
  }
  // Answers with a fixed cookie, so a test that advises through ILocalEventSource can tell from
  // the 77 that the call reached this hook.
  HRESULT Advise(IEventHandler*, DWORD* pdwCookie) override {
    *pdwCookie = 77;
    return S_OK;
  }
  HRESULT UnadviseEventSources() override {
    // Recorded before the base runs, so the journal shows when unadvising began relative to the
    // other deletion steps.
    g_journal.calls.push_back("UnadviseEventSources");
    return TEventContainerObject::UnadviseEventSources();
  }
  std::vector<std::pair<DWORD, DWORD>> events;
};

// Differs from TFollower only in this answer, which moves the handler's streams to the private
// storage.
class TOwnStorageFollower : public TFollower {
 public:
  bool IsSharedStorage() override { return false; }
};

// Data object configured through statics, since CreateContainerObject leaves a test no way to pass
// arguments. The source is read in the constructor, so a later change does not affect an object
// that already exists.
class TDataObject : public TDataContainerObject {
 public:
  static inline const CLSID* storageClass = nullptr;
  static inline OBJID source = INVALID_OBJID;
  TDataObject() { SetDataSource(source); }
  const CLSID* GetDataStorageClsid() override { return storageClass; }
};

// A sink of the same process, advised through ILocalEventSource.
class LocalSink final : public qx::ComObject<LocalSink, IEventHandler> {
 public:
  HRESULT EvDataChanged(IUnknown*, DWORD, IUnknown*) override { return S_OK; }
  HRESULT EvSourceTerminated(IUnknown*) override {
    g_journal.calls.push_back("sink.EvSourceTerminated");
    return S_OK;
  }
};

class EventObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_journal = {};
    TDataObject::storageClass = nullptr;
    TDataObject::source = INVALID_OBJID;
    ASSERT_EQ(DllRegisterServer(), S_OK);  // the data-event handler and the trend storages
    // Must stay the first registration: the test of the missing source class revokes
    // cookies_.front() and expects it to be this one.
    register_(CLSID_MultiEventSource, qx::makeObject<PartFactory<TestPart<true>>>().get());
    register_(kRecordingStorage, qx::makeObject<PartFactory<TestPart<false>>>().get());
    entries_[0] = {&kFollowerClass, nullptr, nullptr, nullptr, nullptr, CreateContainerObject<TFollower>,
                   0, nullptr, nullptr};
    entries_[1] = {&kOwnStorageFollowerClass, nullptr, nullptr, nullptr, nullptr,
                   CreateContainerObject<TOwnStorageFollower>, 0, nullptr, nullptr};
    entries_[2] = {&kDataClassA, nullptr, nullptr, nullptr, nullptr, CreateContainerObject<TDataObject>,
                   0, nullptr, nullptr};
    dll_ = IBaseClassDll_Create(nullptr, entries_, 0);
    ASSERT_NE(dll_, nullptr);
    c_ = FakeContainer::create();
    for (int i = 0; i < 3; ++i) {
      ComPtr<IClassObjectFactory> f;
      ASSERT_EQ(dll_->GetClassObject(*entries_[i].pClsid, IID_PPV_ARGS(&f)), S_OK);
      // The lambda captures the factory pointer by value, so the container holds a reference on
      // each class factory until it is released.
      c_->setOpener(*entries_[i].pClsid, [f](const CREATEDATA_tag& d, REFIID riid, void** ppv) {
        return f->CreateObject(riid, &d, ppv);
      });
    }
    machine_ = add(c_->root(), u"M", kFollowerClass);
    target_ = add(machine_, u"Target", kFollowerClass);
  }
  // The container goes first because its openers hold factories of the library, which is deleted
  // next. The part classes are revoked last, after the objects that could need them.
  void TearDown() override {
    c_.reset();
    delete dll_;
    for (DWORD k : cookies_) CoRevokeClassObject(k);
  }
  void register_(REFCLSID clsid, IUnknown* factory) {
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    cookies_.push_back(cookie);
  }
  OBJID add(const OBJID& parent, const char16_t* name, REFCLSID clsid) {
    OBJID id = c_->add(parent, name, clsid);
    // Storages like the container's own, whose element names may be longer than a docfile's.
    c_->setStorage(id, F_OBJ_SHARED_STORAGE, qx::fakes::FakeStorage::create().get());
    // Each kind gets a separate storage, so comparing pointers is enough to tell whether a part
    // was given the shared or the private one.
    c_->setStorage(id, F_OBJ_PRIVATE_STORAGE, qx::fakes::FakeStorage::create().get());
    return id;
  }
  // Uses EXPECT because ASSERT can only return from a void function. After a failed open the
  // caller therefore gets an empty pointer and the test goes on.
  template <class I = IUnknownContainerObject>
  ComPtr<I> open(const OBJID& id) {
    ComPtr<I> p;
    EXPECT_EQ(c_->OpenObject(&id, nullptr, QX_UUIDOF(I), p.put_void(), 0), S_OK);
    return p;
  }
  ComPtr<IStorage> storage(const OBJID& id, DWORD kind) {
    ComPtr<IStorage> s;
    EXPECT_EQ(c_->OpenObjectStorage(kind, &id, s.put()), S_OK);
    return s;
  }

  // Three entries are used and the fourth stays zeroed, leaving a null class pointer at the end of
  // the table.
  CLASSDLL_ENTRY_tag entries_[4] = {};
  IBaseClassDll* dll_ = nullptr;
  ComPtr<FakeContainer> c_;
  std::vector<DWORD> cookies_;
  OBJID machine_{}, target_{};
};

TEST_F(EventObjectTest, AggregatedPartsAnswerForTheObject) {
  auto obj = open(target_);
  // Mixes interfaces of the source part, the handler part and the object's local event parts, as
  // all must lead back to the same object. The queries must not initialise the source again: one
  // Init is expected after all five.
  for (const IID* iid : {&IID_IEventSource, &IID_IDataEventHandler, &IID_IObjectRefCollectionInit,
                         &IID_ILocalEventSource, &IID_ILocalEventHandler}) {
    ComPtr<IUnknown> part;
    ASSERT_EQ(obj->QueryInterface(*iid, part.put_void()), S_OK);
    // Every part's IUnknown is the object's.
    ComPtr<IUnknownContainerObject> back;
    ASSERT_EQ(part->QueryInterface(IID_PPV_ARGS(&back)), S_OK);
    EXPECT_EQ(back.get(), obj.get());
  }
  // The source was initialised with the shared storage and its prefix, for the object.
  ASSERT_EQ(g_journal.calls, std::vector<std::string>{"source.Init"});
  EXPECT_EQ(g_journal.storages[0], storage(target_, F_OBJ_SHARED_STORAGE).get());
  EXPECT_EQ(g_journal.names[0], u"MSG_HANDLERS_");
  EXPECT_EQ(g_journal.objects[0], target_);
}

TEST_F(EventObjectTest, SourcesAreFollowedAndTheirDataReachTheHook) {
  auto source = qx::makeObject<TestEventSource>();
  OBJID point = add(machine_, u"Point", kFollowerClass);
  // Opening Point now yields the test source instead of a TFollower, so the handler advises an
  // object the test can fire.
  c_->setInstance(point, static_cast<IEventSource*>(source.get()));
  auto obj = open(target_);
  ComPtr<IDataEventHandler> handler;
  ASSERT_EQ(obj->QueryInterface(IID_PPV_ARGS(&handler)), S_OK);
  // The relative path leads from Target to its sibling Point below M. The last argument, 5, comes
  // back as the first half of the recorded event.
  ASSERT_EQ(handler->Add(u"pt", u"(*:M)\\Point", F_OBJREF_RELATIVE | F_OBJREF_EVENTS, 5), S_OK);
  // An unchecked downcast, valid only because target_ was added with kFollowerClass, whose table
  // entry creates a TFollower.
  auto* follower = static_cast<TFollower*>(static_cast<TUnknownContainerObject*>(obj.get()));
  ASSERT_EQ(follower->AdviseEventSources(false), S_OK);
  source->fire(12);
  ASSERT_EQ(follower->events.size(), 1u);
  EXPECT_EQ(follower->events[0], (std::pair<DWORD, DWORD>{5, 12}));
  EXPECT_EQ(follower->GetDataEventHandler(), handler.get());

  // The references are kept in the handler's "SRC_" stream of the shared storage.
  ComPtr<IStream> s;
  EXPECT_EQ(storage(target_, F_OBJ_SHARED_STORAGE)->OpenStream(u"SRC_cfg", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                                                s.put()),
            S_OK);
  ASSERT_EQ(follower->UnadviseEventSources(), S_OK);
}

TEST_F(EventObjectTest, OwnStorageKeepsTheHandlerStreams) {
  OBJID id = add(machine_, u"Own", kOwnStorageFollowerClass);
  auto obj = open(id);
  ComPtr<IDataEventHandler> handler;
  ASSERT_EQ(obj->QueryInterface(IID_PPV_ARGS(&handler)), S_OK);
  // Adding a reference is enough to have the configuration stream written; no sources are advised
  // in this test.
  ASSERT_EQ(handler->Add(u"up", nullptr, F_OBJREF_PARENT, 0), S_OK);
  ComPtr<IStream> s;
  EXPECT_EQ(storage(id, F_OBJ_PRIVATE_STORAGE)->OpenStream(u"SRC_cfg", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                                            s.put()),
            S_OK);
  s.reset();
  // Checks the other side as well: the stream must be absent from the shared storage, not merely
  // present in the private one.
  EXPECT_NE(storage(id, F_OBJ_SHARED_STORAGE)->OpenStream(u"SRC_cfg", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                                           s.put()),
            S_OK);
  // The source keeps the shared storage.
  EXPECT_EQ(g_journal.storages[0], storage(id, F_OBJ_SHARED_STORAGE).get());
}

TEST_F(EventObjectTest, DeletionTellsTheLocalSinkAndUnadvisesBeforeTheBase) {
  auto obj = open(target_);
  ComPtr<ILocalEventSource> local;
  ASSERT_EQ(obj->QueryInterface(IID_PPV_ARGS(&local)), S_OK);
  auto sink = qx::makeObject<LocalSink>();
  DWORD cookie = 0;
  ASSERT_EQ(local->Advise(sink.get(), &cookie, 0, 0), S_OK);
  EXPECT_EQ(cookie, 77u);
  EXPECT_EQ(local->SetParam(1, 2, 3, 4), S_OK);
  // Drops the source.Init from the open, so the comparison below covers only the steps of the
  // deletion.
  g_journal.calls.clear();

  ComPtr<IClassObjectFactory> f;
  ASSERT_EQ(dll_->GetClassObject(kFollowerClass, IID_PPV_ARGS(&f)), S_OK);
  CREATEDATA_tag d{c_.get(), target_, machine_, kFollowerClass, F_OBJ_CREATED, F_OPEN_DELETE, 0, 0, 0};
  // The deletion is reported while obj and local still hold the object, which therefore lives on
  // and can be checked after it.
  ASSERT_EQ(f->ObjectDeleted(&d), S_OK);
  std::vector<std::string> want = {"source.DeleteData", "sink.EvSourceTerminated", "UnadviseEventSources"};
  EXPECT_EQ(g_journal.calls, want);
  // The sink was let go: it is not told again, and the last release detaches the source.
  local.reset();
  obj.reset();
  want.push_back("source.Detach");
  EXPECT_EQ(g_journal.calls, want);
}

// An event object whose aggregated source (or handler) class cannot be made is not made: opening
// it reports the class's error at once instead of handing out an object that answers
// E_UNEXPECTED later.
TEST_F(EventObjectTest, MissingSourceOrHandlerClassFailsTheCreation) {
  CoRevokeClassObject(cookies_.front());  // the event source class
  // Forgets the revoked cookie so that TearDown does not revoke it a second time.
  cookies_.erase(cookies_.begin());
  OBJID id = add(machine_, u"NoSource", kFollowerClass);
  ComPtr<IUnknownContainerObject> p;
  HRESULT hr = c_->OpenObject(&id, nullptr, IID_IUnknownContainerObject, p.put_void(), 0);
  EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p.get(), nullptr);
}

// ---- Data container objects ----

TEST_F(EventObjectTest, DataObjectWithoutStorageClassIsAnEventObject) {
  OBJID id = add(machine_, u"D", kDataClassA);
  auto obj = open(id);
  ComPtr<IUnknown> p;
  EXPECT_EQ(obj->QueryInterface(IID_ITrendStorage, p.put_void()), E_NOINTERFACE);
  EXPECT_EQ(obj->QueryInterface(IID_IDataEventHandler, p.put_void()), S_OK);
  // A class that cannot be made leaves the object working without data interfaces.
  TDataObject::storageClass = &kMissingClass;
  OBJID id2 = add(machine_, u"D2", kDataClassA);
  auto obj2 = open(id2);
  EXPECT_EQ(obj2->QueryInterface(IID_ITrendStorage, p.put_void()), E_NOINTERFACE);
}

TEST_F(EventObjectTest, TrendInterfacesAreTheStoragesAndAnswerForTheObject) {
  for (const CLSID* storageClass : {&CLSID_TrendStorage, &CLSID_TrendStorageBase}) {
    TDataObject::storageClass = storageClass;
    // The two rounds use different names because both objects are added below the same parent.
    OBJID id = add(machine_, storageClass == &CLSID_TrendStorage ? u"D" : u"DB", kDataClassA);
    auto obj = open(id);
    ComPtr<IUnknown> alone;
    ASSERT_EQ(CoCreateInstance(*storageClass, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&alone)), S_OK);
    for (const IID* iid : {&IID_ITrendStorage, &IID_ITrendStorageConfig, &IID_ITrendArchiveConfig,
                           &IID_ITrendArchive, &IID_ITrendConfig, &IID_ITrendWriteData}) {
      ComPtr<IUnknown> own, part;
      // A storage created on its own supplies the expected result, so the test needs no list of
      // which class answers which interface. A refusal must be passed on with the same error code.
      HRESULT expected = alone->QueryInterface(*iid, own.put_void());
      ASSERT_EQ(obj->QueryInterface(*iid, part.put_void()), expected);
      if (FAILED(expected)) continue;
      ComPtr<IUnknownContainerObject> back;
      ASSERT_EQ(part->QueryInterface(IID_PPV_ARGS(&back)), S_OK);
      EXPECT_EQ(back.get(), obj.get());
    }
  }
}

TEST_F(EventObjectTest, SharedDataSourceKeepsSeparateTrendLists) {
  TDataObject::storageClass = &kRecordingStorage;
  OBJID own = add(machine_, u"Own", kDataClassA);
  auto ownObj = open(own);
  // The storage part is initialised after the source part, so back() is the storage's entry. An
  // object with its own data uses the bare prefix.
  ASSERT_EQ(g_journal.names.back(), u"TND_");
  EXPECT_EQ(g_journal.storages.back(), storage(own, F_OBJ_PRIVATE_STORAGE).get());

  OBJID source = add(machine_, u"Source", kDataClassA);
  // Set only after Own was opened, so that object keeps its own data while A and B are constructed
  // with Source as their data source.
  TDataObject::source = source;
  OBJID a = add(machine_, u"A", kDataClassA);
  OBJID b = add(machine_, u"B", kDataClassA);
  // Restarts the indexes: 0 and 2 are now the source parts of A and B, 1 and 3 their storages.
  g_journal = {};
  auto objA = open(a);
  auto objB = open(b);
  char16_t guidA[40], guidB[40];
  StringFromGUID2(a.guid, guidA, 40);
  StringFromGUID2(b.guid, guidB, 40);
  // Each object's source part first, then its storage.
  ASSERT_EQ(g_journal.calls, (std::vector<std::string>{"source.Init", "storage.Init", "source.Init", "storage.Init"}));
  EXPECT_EQ(g_journal.names[1], std::u16string(u"TND_") + guidA);
  EXPECT_EQ(g_journal.names[3], std::u16string(u"TND_") + guidB);
  // Both objects' data lie in the private storage of Source, so only the GUID in the name keeps
  // their lists apart. The GUID is that of the object itself, while the OBJID passed along is that
  // of Source.
  EXPECT_EQ(g_journal.storages[3], storage(source, F_OBJ_PRIVATE_STORAGE).get());
  EXPECT_EQ(g_journal.objects[3], source);

  auto* data = static_cast<TDataContainerObject*>(static_cast<TUnknownContainerObject*>(objA.get()));
  char16_t small[38];
  // GUID text in braces takes 38 characters and needs 39 with the terminator. A buffer of 38 is
  // one short and gives 0; a buffer of 39 fits exactly, and the returned 39 counts the terminator.
  EXPECT_EQ(data->GetTndStrPostfix(small, 38), 0u);
  char16_t exact[39];
  EXPECT_EQ(data->GetTndStrPostfix(exact, 39), 39u);
  EXPECT_EQ(std::u16string(exact), guidA);
}

}  // namespace
