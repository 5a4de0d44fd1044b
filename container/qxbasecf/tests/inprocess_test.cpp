// The factory and the object base over class tables of the test itself (no library loading):
// failed creation, the open-object list used from several threads and by an object that ends
// while it is opened, the container closing notice to the open objects, the table of loaded
// class libraries, registration that fails for a class, and the container shortcuts of the base.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qx/comcat.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/fakes/container.h"
#include "qxbasecf/classdll.h"
#include "qxcont/guids.h"
#include "qxfw/classtable.h"
#include "qxfw/registry.h"

using qx::ComPtr;
using qx::fakes::FakeContainer;

namespace {

DEFINE_GUID(kClassA, 0x7B2E0001, 0x1C2B, 0x4D3E, 0x8F, 0x10, 0x11, 0x22, 0x33, 0x44, 0x66, 0x01);
DEFINE_GUID(kClassB, 0x7B2E0002, 0x1C2B, 0x4D3E, 0x8F, 0x10, 0x11, 0x22, 0x33, 0x44, 0x66, 0x02);
DEFINE_GUID(kViewer, 0x7B2E0101, 0x1C2B, 0x4D3E, 0x8F, 0x10, 0x11, 0x22, 0x33, 0x44, 0x66, 0x01);
DEFINE_GUID(IID_INotAnswered, 0x7B2E0201, 0x1C2B, 0x4D3E, 0x8F, 0x10, 0x11, 0x22, 0x33, 0x44, 0x66, 0x01);

// Exposes the protected-free shortcuts of the base to the test through a pointer.
class TPlainObject : public TUnknownContainerObject {};

const CLSID* const kViewers[] = {&kViewer, nullptr};
const CATID* const kInprocCategories[] = {&CATID_DataStorage, nullptr};

struct Table {
  CLASSDLL_ENTRY_tag entries[3] = {
      {&kClassA, kInprocCategories, kViewers, u"Class A", nullptr, CreateContainerObject<TPlainObject>, 0, nullptr,
       nullptr},
      {&kClassB, nullptr, nullptr, nullptr, nullptr, CreateContainerObject<TPlainObject>, 0, nullptr, nullptr},
      {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
  };
};

class InProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dll_ = IBaseClassDll_Create(nullptr, table_.entries, 0);
    ASSERT_NE(dll_, nullptr);
    ASSERT_EQ(dll_->GetClassObject(kClassA, IID_PPV_ARGS(&factory_)), S_OK);
    container_ = FakeContainer::create();
    id_ = container_->add(container_->root(), u"Obj", kClassA);
    data_.pContainer = container_.get();
    data_.objid = id_;
    data_.parentId = container_->root();
    data_.clsid = kClassA;
    data_.dwMode = F_OPEN_NORMAL;
  }
  void TearDown() override {
    factory_.reset();
    delete dll_;
  }
  IClassObjectFactory2* factory2() { return table_.entries[0].pFactory; }

  Table table_;
  IBaseClassDll* dll_ = nullptr;
  ComPtr<IClassObjectFactory> factory_;
  ComPtr<FakeContainer> container_;
  OBJID id_{};
  CREATEDATA_tag data_{};
};

TEST_F(InProcessTest, FailedInterfaceQueryLeavesNoObjectAndNoListEntry) {
  LONG before = TUnknownContainerObject::ActiveComponents();
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(factory_->CreateObject(IID_INotAnswered, &data_, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(TUnknownContainerObject::ActiveComponents(), before);
  EXPECT_EQ(factory2()->GetOpenObjects(nullptr, 0), 0u);

  // A container without the object gives no storages: its failure, nothing made.
  OBJID missing = id_;
  missing.offset += 1;
  CREATEDATA_tag d = data_;
  d.objid = missing;
  ComPtr<IUnknown> none;
  EXPECT_EQ(factory_->CreateObject(IID_IUnknown, &d, none.put_void()), E_HANDLE);
  EXPECT_EQ(factory_->ObjectDeleted(&d), E_HANDLE);
  EXPECT_EQ(TUnknownContainerObject::ActiveComponents(), before);
}

TEST_F(InProcessTest, ConcurrentOpensAndReleasesNeverBuildTwoObjects) {
  LONG before = TUnknownContainerObject::ActiveComponents();
  constexpr int kThreads = 8;
  std::vector<IUnknown*> got(kThreads * 50, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        ComPtr<IUnknown> o;
        if (factory_->CreateObject(IID_IUnknown, &data_, o.put_void()) != S_OK) continue;
        // Two live holders at once must hold one object: compare against the list.
        OPENOBJECT_tag rec{};
        DWORD n = factory2()->GetOpenObjects(&rec, 1);
        if (n == 1) rec.pContainer->Release();
        got[t * 50 + i] = n == 1 ? o.get() : nullptr;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(std::count(got.begin(), got.end(), nullptr), 0);
  EXPECT_EQ(factory2()->GetOpenObjects(nullptr, 0), 0u);
  EXPECT_EQ(TUnknownContainerObject::ActiveComponents(), before);
}

// A class library of the one class kClassA, whose objects create makes, and an object of that
// class named name in a fake container.
struct OneClassLibrary {
  OneClassLibrary(TCreateContainerObject create, const char16_t* name) {
    table[0] = {&kClassA, nullptr, nullptr, nullptr, nullptr, create, 0, nullptr, nullptr};
    dll = IBaseClassDll_Create(nullptr, table, 0);
    if (dll) dll->GetClassObject(kClassA, IID_PPV_ARGS(&factory));
    factory2 = table[0].pFactory;
    container = FakeContainer::create();
    data.pContainer = container.get();
    data.objid = container->add(container->root(), name, kClassA);
    data.parentId = container->root();
    data.clsid = kClassA;
  }
  ~OneClassLibrary() {
    factory.reset();
    delete dll;
  }
  bool ready() const { return dll && factory && factory2; }

  CLASSDLL_ENTRY_tag table[2] = {};
  IBaseClassDll* dll = nullptr;
  ComPtr<IClassObjectFactory> factory;
  IClassObjectFactory2* factory2 = nullptr;
  ComPtr<FakeContainer> container;
  CREATEDATA_tag data{};
};

// An object whose teardown points back at itself (an AddRef and Release pair, as parts and
// aggregated objects do) and takes a while, so that other threads reach the factory's list
// while the last release of the object runs.
class TSlowTeardownObject : public TUnknownContainerObject {
 public:
  void FinalRelease() override {
    NondelegatingAddRef();
    for (int i = 0; i < 20; ++i) std::this_thread::yield();
    NondelegatingRelease();
    TUnknownContainerObject::FinalRelease();
  }
};

TEST(FactoryListRace, EveryListUserMeetsOnlyLiveObjectsWhileTheLastReleaseRuns) {
  OneClassLibrary lib(CreateContainerObject<TSlowTeardownObject>, u"Shared");
  ASSERT_TRUE(lib.ready());
  auto& factory = lib.factory;
  IClassObjectFactory2* factory2 = lib.factory2;
  CREATEDATA_tag& data = lib.data;
  const LONG before = TUnknownContainerObject::ActiveComponents();

  // Openers open and let go of the one object (some only when it is open), touching its parts
  // each time; one thread walks the list in every other way meanwhile: the open objects, a
  // rename and a deletion of the data, which unlists the object while it lives on.
  constexpr int kOpeners = 3;
  constexpr int kRounds = 400;
  std::atomic<int> ready{0};
  std::atomic<int> failures{0};
  auto start = [&] {
    ++ready;
    while (ready.load() < kOpeners + 1) std::this_thread::yield();
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kOpeners; ++t) {
    threads.emplace_back([&, t] {
      start();
      CREATEDATA_tag d = data;
      for (int i = 0; i < kRounds; ++i) {
        d.dwMode = (i + t) % 3 == 0 ? F_OPEN_IF_OPEN : F_OPEN_NORMAL;
        ComPtr<IUnknownContainerObject> o;
        const HRESULT hr = factory->CreateObject(IID_IUnknownContainerObject, &d, o.put_void());
        if (hr == S_FALSE && d.dwMode == F_OPEN_IF_OPEN && !o) continue;
        if (hr != S_OK || !o) {
          ++failures;
          continue;
        }
        ComPtr<ITextProperty> text;
        DWORD code = 0;
        if (FAILED(o->QueryInterface(IID_PPV_ARGS(&text))) || FAILED(o->GetObjectStatusCode(&code))) ++failures;
      }
    });
  }
  threads.emplace_back([&] {
    start();
    for (int i = 0; i < kRounds; ++i) {
      OPENOBJECT_tag rec{};
      if (factory2->GetOpenObjects(&rec, 1) >= 1 && rec.pContainer) rec.pContainer->Release();
      if (i % 4 == 1 && FAILED(factory->RenameObject(&data, nullptr))) ++failures;
      if (i % 8 == 3 && FAILED(factory->ObjectDeleted(&data))) ++failures;
    }
  });
  for (auto& th : threads) th.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(factory2->GetOpenObjects(nullptr, 0), 0u);
  EXPECT_EQ(TUnknownContainerObject::ActiveComponents(), before);
}

// An object that answers one interface with a helper object of its own, which holds no reference
// on the object (as the archive answers with its database connector).
class THelperAnsweringObject : public TUnknownContainerObject {
 public:
  class THelper final : public qx::ComObject<THelper, ICopyCompletion> {
   public:
    HRESULT CopyCompleted() override { return S_OK; }
  };
  HRESULT InitObject(DWORD dwMode) override {
    m_helper = qx::makeObject<THelper>();
    return TUnknownContainerObject::InitObject(dwMode);
  }
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_ICopyCompletion && m_helper) return m_helper->QueryInterface(riid, ppv);
    return TUnknownContainerObject::NondelegatingQueryInterface(riid, ppv);
  }
  void FinalRelease() override {
    m_helper.reset();
    TUnknownContainerObject::FinalRelease();
  }

 private:
  ComPtr<THelper> m_helper;
};

// Opened for the helper's interface only, the object ends at once: the caller keeps a working
// helper, and the factory lists nothing, so the open-object list and the next open never reach
// the ended object. Opened for it while the object is open, the object stays listed.
TEST(FactoryList, AnObjectThatEndedWhileItWasOpenedIsNotListed) {
  OneClassLibrary lib(CreateContainerObject<THelperAnsweringObject>, u"Archive");
  ASSERT_TRUE(lib.ready());
  auto& factory = lib.factory;
  IClassObjectFactory2* factory2 = lib.factory2;
  CREATEDATA_tag& data = lib.data;
  const LONG before = TUnknownContainerObject::ActiveComponents();
  {
    ComPtr<ICopyCompletion> helper;
    ASSERT_EQ(factory->CreateObject(IID_ICopyCompletion, &data, helper.put_void()), S_OK);
    ASSERT_TRUE(helper);
    EXPECT_EQ(helper->CopyCompleted(), S_OK);
    EXPECT_EQ(factory2->GetOpenObjects(nullptr, 0), 0u);
    EXPECT_EQ(TUnknownContainerObject::ActiveComponents(), before);
    ComPtr<IUnknownContainerObject> object;
    ASSERT_EQ(factory->CreateObject(IID_IUnknownContainerObject, &data, object.put_void()), S_OK);
    DWORD code = 0;
    EXPECT_EQ(object->GetObjectStatusCode(&code), S_OK);
    ComPtr<ICopyCompletion> again;
    ASSERT_EQ(factory->CreateObject(IID_ICopyCompletion, &data, again.put_void()), S_OK);
    EXPECT_EQ(factory2->GetOpenObjects(nullptr, 0), 1u);
  }
  EXPECT_EQ(factory2->GetOpenObjects(nullptr, 0), 0u);
  EXPECT_EQ(TUnknownContainerObject::ActiveComponents(), before);
}

// An object that holds itself (as an object holds the helpers that hold it) until the container
// closing notice, and keeps who was told. With closeInTeardown set, its last release tells the
// open objects of its container that the container closes, as a container whose last
// reference goes with the object does.
class TSelfHoldingObject : public TUnknownContainerObject, public IContainerClosing {
 public:
  static inline std::mutex toldLock;
  static inline std::vector<TSelfHoldingObject*> told;
  static inline std::atomic<bool> closeInTeardown{false};

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return NondelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() override { return NondelegatingAddRef(); }
  ULONG Release() override { return NondelegatingRelease(); }
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IContainerClosing) {
      NondelegatingAddRef();
      *ppv = static_cast<IContainerClosing*>(this);
      return S_OK;
    }
    return TUnknownContainerObject::NondelegatingQueryInterface(riid, ppv);
  }
  void HoldSelf() {
    std::lock_guard g(m_lock);
    m_self = ComPtr<IUnknown>(static_cast<IUnknownContainerObject*>(this));
  }
  HRESULT ContainerClosing(IObjectContainer*) override {
    {
      std::lock_guard g(toldLock);
      told.push_back(this);
    }
    ComPtr<IUnknown> self;
    std::lock_guard g(m_lock);
    self = std::move(m_self);
    return S_OK;
  }
  void FinalRelease() override {
    if (closeInTeardown.load()) {
      IObjectContainer* c = GetObjectContainer();
      ComPtr<IContainerClosing> notice;
      if (c && SUCCEEDED(Factory()->QueryInterface(IID_PPV_ARGS(&notice)))) notice->ContainerClosing(c);
      if (c) c->Release();
    }
    TUnknownContainerObject::FinalRelease();
  }

 private:
  std::mutex m_lock;
  ComPtr<IUnknown> m_self;
};

class ClosingNoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TSelfHoldingObject::told.clear();
    TSelfHoldingObject::closeInTeardown = false;
    dll_ = IBaseClassDll_Create(nullptr, table_, 0);
    ASSERT_NE(dll_, nullptr);
    ASSERT_EQ(dll_->GetClassObject(kClassA, IID_PPV_ARGS(&factory_)), S_OK);
    ASSERT_EQ(factory_->QueryInterface(IID_PPV_ARGS(&notice_)), S_OK);
    ASSERT_EQ(dll_->GetClassObject(kClassB, IID_PPV_ARGS(&plainFactory_)), S_OK);
    before_ = TUnknownContainerObject::ActiveComponents();
  }
  void TearDown() override {
    notice_.reset();
    factory_.reset();
    plainFactory_.reset();
    delete dll_;
  }
  CREATEDATA_tag dataOf(FakeContainer* c, const OBJID& id, const CLSID& clsid) {
    CREATEDATA_tag d{};
    d.pContainer = c;
    d.objid = id;
    d.parentId = c->root();
    d.clsid = clsid;
    d.dwMode = F_OPEN_NORMAL;
    return d;
  }
  // Opens the object of class A, makes it hold itself and lets go of the caller's reference.
  HRESULT openHeld(const CREATEDATA_tag& d) {
    ComPtr<IUnknownContainerObject> o;
    const HRESULT hr = factory_->CreateObject(IID_IUnknownContainerObject, &d, o.put_void());
    if (hr == S_OK) static_cast<TSelfHoldingObject*>(o.get())->HoldSelf();
    return hr;
  }
  static std::vector<TSelfHoldingObject*> told() {
    std::lock_guard g(TSelfHoldingObject::toldLock);
    return TSelfHoldingObject::told;
  }

  CLASSDLL_ENTRY_tag table_[3] = {
      {&kClassA, nullptr, nullptr, nullptr, nullptr, CreateContainerObject<TSelfHoldingObject>, 0, nullptr, nullptr},
      {&kClassB, nullptr, nullptr, nullptr, nullptr, CreateContainerObject<TPlainObject>, 0, nullptr, nullptr},
      {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
  };
  IBaseClassDll* dll_ = nullptr;
  ComPtr<IClassObjectFactory> factory_, plainFactory_;
  ComPtr<IContainerClosing> notice_;
  LONG before_ = 0;
};

// The notice reaches the open objects of the closing container that answer it, each once, and
// what they let go of ends them; another container's objects and objects without the interface
// stay as they are.
TEST_F(ClosingNoticeTest, TheOpenObjectsOfTheClosingContainerLetGo) {
  auto x = FakeContainer::create(), y = FakeContainer::create();
  const CREATEDATA_tag x1 = dataOf(x.get(), x->add(x->root(), u"One", kClassA), kClassA);
  const CREATEDATA_tag x2 = dataOf(x.get(), x->add(x->root(), u"Two", kClassA), kClassA);
  const CREATEDATA_tag y1 = dataOf(y.get(), y->add(y->root(), u"One", kClassA), kClassA);
  const CREATEDATA_tag xb = dataOf(x.get(), x->add(x->root(), u"Plain", kClassB), kClassB);
  ASSERT_EQ(openHeld(x1), S_OK);
  ASSERT_EQ(openHeld(x2), S_OK);
  ASSERT_EQ(openHeld(y1), S_OK);
  ComPtr<IUnknown> plain;
  ASSERT_EQ(plainFactory_->CreateObject(IID_IUnknown, &xb, plain.put_void()), S_OK);
  ComPtr<IContainerClosing> plainNotice;
  ASSERT_EQ(plainFactory_->QueryInterface(IID_PPV_ARGS(&plainNotice)), S_OK);
  EXPECT_EQ(plainNotice->ContainerClosing(x.get()), S_OK);
  EXPECT_EQ(before_ + 4, TUnknownContainerObject::ActiveComponents());

  EXPECT_EQ(notice_->ContainerClosing(x.get()), S_OK);
  EXPECT_EQ(told().size(), 2u);
  EXPECT_EQ(TUnknownContainerObject::ActiveComponents(), before_ + 2);  // y's object and the plain one
  EXPECT_EQ(notice_->ContainerClosing(nullptr), E_POINTER);
  EXPECT_EQ(notice_->ContainerClosing(y.get()), S_OK);
  EXPECT_EQ(told().size(), 3u);
  plain.reset();
  EXPECT_EQ(TUnknownContainerObject::ActiveComponents(), before_);
}

// A notice given from inside a last release (the container's last reference going with the
// object) tells the other open objects but never the object that is being destroyed.
TEST_F(ClosingNoticeTest, AnObjectInItsLastReleaseIsNotTold) {
  auto x = FakeContainer::create();
  const CREATEDATA_tag one = dataOf(x.get(), x->add(x->root(), u"One", kClassA), kClassA);
  const CREATEDATA_tag two = dataOf(x.get(), x->add(x->root(), u"Two", kClassA), kClassA);
  ASSERT_EQ(openHeld(two), S_OK);
  ComPtr<IUnknownContainerObject> dying;
  ASSERT_EQ(factory_->CreateObject(IID_IUnknownContainerObject, &one, dying.put_void()), S_OK);
  auto* dyingObject = static_cast<TSelfHoldingObject*>(dying.get());
  TSelfHoldingObject::closeInTeardown = true;
  dying.reset();
  TSelfHoldingObject::closeInTeardown = false;
  const auto got = told();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0], dyingObject);
  EXPECT_EQ(TUnknownContainerObject::ActiveComponents(), before_);
}

// Openers open the one object and leave it holding itself while another thread gives the notice
// again and again, so that the object's last release runs on the noticing thread while the
// openers look for it in the list: every opener gets a live object, and none is left.
TEST_F(ClosingNoticeTest, NoticesRaceWithOpensAndLastReleases) {
  auto x = FakeContainer::create();
  const CREATEDATA_tag d = dataOf(x.get(), x->add(x->root(), u"Shared", kClassA), kClassA);
  constexpr int kOpeners = 3, kRounds = 300;
  std::atomic<int> failures{0}, running{kOpeners};
  std::vector<std::thread> threads;
  for (int t = 0; t < kOpeners; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i)
        if (openHeld(d) != S_OK) ++failures;
      --running;
    });
  }
  threads.emplace_back([&] {
    while (running.load() > 0)
      if (FAILED(notice_->ContainerClosing(x.get()))) ++failures;
  });
  for (auto& th : threads) th.join();
  EXPECT_EQ(notice_->ContainerClosing(x.get()), S_OK);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(TUnknownContainerObject::ActiveComponents(), before_);
}

// The class library's object goes at process exit (its static holder is destroyed) while a
// thread that is still running holds objects of the library, one of them listed as open, one
// unlisted by a deletion: each works and is released later, and the last one frees the class.
TEST_F(InProcessTest, ObjectsOutliveTheirClassLibraryObject) {
  const LONG before = TUnknownContainerObject::ActiveComponents();
  ComPtr<IUnknownContainerObject> open, deleted;
  ASSERT_EQ(factory_->CreateObject(IID_IUnknownContainerObject, &data_, open.put_void()), S_OK);
  CREATEDATA_tag d = data_;
  d.objid = container_->add(container_->root(), u"Gone", kClassA);
  ASSERT_EQ(factory_->CreateObject(IID_IUnknownContainerObject, &d, deleted.put_void()), S_OK);
  ASSERT_EQ(factory_->ObjectDeleted(&d), S_OK);
  factory_.reset();
  delete dll_;
  dll_ = nullptr;

  DWORD code = 1;
  EXPECT_EQ(open->GetObjectStatusCode(&code), S_OK);
  ComPtr<ITextProperty> text;
  EXPECT_EQ(deleted->QueryInterface(IID_PPV_ARGS(&text)), S_OK);
  text.reset();
  deleted.reset();
  open.reset();
  EXPECT_EQ(TUnknownContainerObject::ActiveComponents(), before);
}

TEST_F(InProcessTest, UnknownClassIsNotAvailable) {
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(dll_->GetClassObject(kViewer, IID_IUnknown, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  ComPtr<IClassObjectFactory> b;
  EXPECT_EQ(dll_->GetClassObject(kClassB, IID_PPV_ARGS(&b)), S_OK);
  EXPECT_EQ(b.get(), static_cast<IClassObjectFactory*>(table_.entries[1].pFactory));
}

TEST_F(InProcessTest, LoadedTablesKeepTheirOrderWhenOneUnloads) {
  Table t1, t2, t3;
  IBaseClassDll* d1 = IBaseClassDll_Create(nullptr, t1.entries, 0);
  IBaseClassDll* d2 = IBaseClassDll_Create(nullptr, t2.entries, 0);
  IBaseClassDll* d3 = IBaseClassDll_Create(nullptr, t3.entries, 0);
  auto mine = [&] {
    std::vector<CLASSDLL_ENTRY_tag*> r;
    for (CLASSDLL_ENTRY_tag* t : TCFCounter::Tables()) {
      if (t == t1.entries || t == t2.entries || t == t3.entries) r.push_back(t);
    }
    return r;
  };
  EXPECT_EQ(mine(), (std::vector<CLASSDLL_ENTRY_tag*>{t1.entries, t2.entries, t3.entries}));
  delete d2;
  EXPECT_EQ(mine(), (std::vector<CLASSDLL_ENTRY_tag*>{t1.entries, t3.entries}));
  EXPECT_EQ(t2.entries[0].pFactory, nullptr);
  delete d1;
  delete d3;
  EXPECT_TRUE(mine().empty());
}

TEST_F(InProcessTest, RegistrationThatFailsForAClassStillWritesCategoriesAndViewers) {
  // No module: the class keys cannot name a server, so every class fails.
  EXPECT_EQ(dll_->RegisterServer(), E_UNEXPECTED);
  // GuidToString answers in one buffer per thread: one call per statement.
  std::u16string path = u"CLSID\\";
  path += GuidToString(kClassA);
  path += u"\\DefaultViewer\\";
  path += GuidToString(kViewer);
  tovik_win32::TRegKey viewer(HKEY_CLASSES_ROOT, path.c_str(), KEY_READ, false);
  EXPECT_TRUE(viewer.IsOpen());
  ComPtr<ICatInformation> info;
  ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&info)),
            S_OK);
  for (const GUID& cat : {CATID_ARV_ContainerObject, CATID_DataStorage}) {
    ComPtr<IEnumGUID> e;
    CATID ids[1] = {cat};
    ASSERT_EQ(info->EnumClassesOfCategories(1, ids, 0, nullptr, &e), S_OK);
    GUID g;
    ULONG n = 0;
    std::vector<GUID> classes;
    while (e->Next(1, &g, &n) == S_OK && n == 1) classes.push_back(g);
    EXPECT_NE(std::find(classes.begin(), classes.end(), kClassA), classes.end());
  }
  LPWSTR desc = nullptr;
  ASSERT_EQ(info->GetCategoryDesc(CATID_ParamRegion, 1033, &desc), S_OK);
  EXPECT_EQ(std::u16string(desc), u"ParamRegion");
  CoTaskMemFree(desc);
}

TEST_F(InProcessTest, ShortcutsOfTheBaseAskTheContainer) {
  OBJID parent = container_->add(container_->root(), u"Parent", kClassB);
  OBJID child = container_->add(parent, u"Child", kClassA);
  CREATEDATA_tag d = data_;
  d.objid = child;
  ComPtr<IUnknownContainerObject> unk;
  ASSERT_EQ(factory_->CreateObject(IID_IUnknownContainerObject, &d, unk.put_void()), S_OK);
  auto* obj = static_cast<TUnknownContainerObject*>(unk.get());

  OBJID found = INVALID_OBJID;
  ComPtr<IUnknown> opened;
  // No ancestor of that class: S_FALSE, the OBJID still copied (none), nothing opened.
  EXPECT_EQ(obj->FindSubParent(kViewer, IID_IUnknown, opened.put_void(), &found), S_FALSE);
  EXPECT_EQ(found, INVALID_OBJID);
  EXPECT_FALSE(opened);
  // Found, and only the identity asked for.
  EXPECT_EQ(obj->FindSubParent(kClassB, IID_IUnknown, nullptr, &found), S_OK);
  EXPECT_EQ(found, parent);

  EXPECT_EQ(obj->GetObjectStorage(0x100000), nullptr);
  auto own = ComPtr<IStorage>::attach(obj->GetObjectStorage(F_STORAGE_OWN));
  auto shared = ComPtr<IStorage>::attach(obj->GetObjectStorage(F_STORAGE_SHARED));
  EXPECT_TRUE(own);
  EXPECT_TRUE(shared);
  EXPECT_NE(own.get(), shared.get());
  auto c = ComPtr<IObjectContainer>::attach(obj->GetObjectContainer());
  EXPECT_EQ(c.get(), static_cast<IObjectContainer*>(container_.get()));
  EXPECT_EQ(obj->GetCreationData()->objid, child);
  EXPECT_NE(obj->GetCreationData(), &d);  // the object's own copy
  EXPECT_EQ(obj->RenameObject(nullptr), S_OK);

  ComPtr<IUnknown> global;
  EXPECT_EQ(obj->QueryGlobalObject(kViewer, IID_PPV_ARGS(&global)), container_->OpenGlobalObject(kViewer, IID_IUnknown,
                                                                                                  global.put_void()));
}

}  // namespace
