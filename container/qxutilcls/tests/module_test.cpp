// The qxutilcls component library: registration through qxregsvr into a fresh registry, creation
// of every class through the registry, aggregation, and when the library may be unloaded.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/fileapi.h"
#include "qx/registry.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxutilcls/heapfile.h"
#include "qxutilcls/heapstorage.h"
#include "qxutilcls/textcoder.h"
#include "qxutilcls/threadpool.h"

namespace {

// HKEY_CLASSES_ROOT as sorted lines.
std::vector<std::string> classesRoot() {
  // The enumeration order is not relied on; sorted lines let a test compare the whole hive with
  // one vector equality.
  std::vector<std::string> lines = qx::test::classesRootLines();
  std::sort(lines.begin(), lines.end());
  return lines;
}

using qx::test::classesSzLine;

struct ClassCase {
  const CLSID* clsid;
  const char16_t* description;
  const IID* mainInterface;
};
// Both registry tests loop over this table: the description must match the default value of the
// class key exactly, and the interface is the one requested at creation.
const ClassCase kClasses[] = {
    {&CLSID_TextDecoder, u"Kelvora - Text Settings Decoder", &IID_ITextDecoder},
    {&CLSID_TextEncoder, u"Kelvora - Text Settings Encoder", &IID_ITextEncoder},
    {&CLSID_HeapDbOnFile, u"Kelvora - Heap Data in File", &IID_IHeapInit},
    {&CLSID_ThreadPoolManager, u"Kelvora - Thread Pool Manager", &IID_IThreadPoolManager},
};

class UtilModule : public ::testing::Test {
 protected:
  // The path is made canonical because the registration test compares it character for character
  // with the InProcServer32 value.
  void SetUp() override { lib_ = std::filesystem::canonical(qx::test::componentPath("qxutilcls")).string(); }
  int reg(bool unregister = false) {
    std::vector<std::string> args;
    if (unregister) args.push_back("-u");
    args.push_back("-s");
    args.push_back(lib_);
    return qx::test::runRegsvr(args);
  }
  // The library's own DllCanUnloadNow, once activation has loaded it.
  HRESULT canUnloadNow() {
    // RTLD_NOLOAD yields a handle only if the library is already resident, so asking the question
    // never loads it. A successful call still adds a reference, which the dlclose below gives
    // back.
    void* h = dlopen(lib_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // E_UNEXPECTED is neither S_OK nor S_FALSE, so a library that is not loaded cannot satisfy
    // either expectation in the tests.
    if (!h) return E_UNEXPECTED;
    auto fn = reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllCanUnloadNow"));
    HRESULT hr = fn ? fn() : E_UNEXPECTED;
    dlclose(h);
    return hr;
  }
  std::string lib_;
};

TEST_F(UtilModule, RegistersExactlyTheFourClassesAndUnregistersThem) {
  ASSERT_EQ(reg(), 0);
  // These two lines are expected to remain after unregistering as well. Each class adds five more,
  // so four classes give 2 + 4 * 5 = 22 lines.
  std::vector<std::string> want = {"/", "CLSID/"};
  for (const ClassCase& c : kClasses) {
    std::string key = "CLSID\\" + qx::guidToStringUtf8(*c.clsid);
    want.push_back(key + "/");
    want.push_back(classesSzLine(key, "", c.description));
    want.push_back(key + "\\InProcServer32/");
    want.push_back(classesSzLine(key + "\\InProcServer32", "", qx::toUtf16(lib_)));
    want.push_back(classesSzLine(key + "\\InProcServer32", "ThreadingModel", u"Both"));
  }
  // The comparison is exact in both directions: a missing line fails, and so does an extra key or
  // value.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(classesRoot(), want);
  // Registering again changes nothing.
  ASSERT_EQ(reg(), 0);
  EXPECT_EQ(classesRoot(), want);

  ASSERT_EQ(reg(true), 0);
  EXPECT_EQ(classesRoot(), (std::vector<std::string>{"/", "CLSID/"}));
  qx::ComPtr<IUnknown> gone;
  EXPECT_EQ(CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, gone.put_void()),
            REGDB_E_CLASSNOTREG);
}

TEST_F(UtilModule, EveryClassIsCreatedThroughTheRegistryAlsoAggregated) {
  ASSERT_EQ(reg(), 0);
  for (const ClassCase& c : kClasses) {
    SCOPED_TRACE(qx::toUtf8(c.description));
    qx::ComPtr<IUnknown> main;
    ASSERT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, *c.mainInterface, main.put_void()), S_OK)
        << qx::lastActivationError();

    // Aggregation is allowed: the inner object's interfaces answer for the outer object.
    struct Outer final : IUnknown {
      HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        ++asked;
        return E_NOINTERFACE;
      }
      // The outer object lives on the stack, so its counts are fixed numbers and reaching zero
      // never has to delete anything.
      ULONG AddRef() override { return 2; }
      ULONG Release() override { return 1; }
      int asked = 0;
    } outer;
    IUnknown* inner = nullptr;
    // COM requires an aggregated creation to ask for IUnknown. The pointer returned is the inner
    // object's own unknown, which does not forward to the outer one and controls the inner
    // lifetime.
    ASSERT_EQ(CoCreateInstance(*c.clsid, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&inner)),
              S_OK);
    IUnknown* part = nullptr;
    ASSERT_EQ(inner->QueryInterface(*c.mainInterface, reinterpret_cast<void**>(&part)), S_OK);
    void* other = nullptr;
    // Any interface other than that unknown forwards QueryInterface to the outer object, which
    // refuses and counts the call. A count of exactly 1 also shows that the query through inner
    // above was not forwarded.
    EXPECT_EQ(part->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
    EXPECT_EQ(outer.asked, 1);
    part->Release();
    // The reference on part was counted by the outer object, so inner holds just its creation
    // reference and this release must bring it to 0.
    EXPECT_EQ(inner->Release(), 0u);
  }

  // The classes work: a heap file with its storage part, a pool taking work.
  qx::ComPtr<IHeapInit> heap;
  ASSERT_EQ(CoCreateInstance(CLSID_HeapDbOnFile, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&heap)), S_OK);
  std::string file = (qx::test::makeTempDir("mod") / "h.cfg").string();
  ASSERT_EQ(heap->Open(qx::toUtf16(file).c_str(), OPEN_ALWAYS, nullptr), S_OK);
  qx::ComPtr<IHeapStorage> stg;
  ASSERT_EQ(heap->QueryInterface(IID_PPV_ARGS(&stg)), S_OK);
  // Starts as a failure so that a call that leaves the result unwritten cannot pass the check.
  HRESULT hr = E_FAIL;
  stg->CreateStorage(0, u"root", nullptr, nullptr, nullptr, HEAPSTG_MODE_NO_OBJECT, &hr);
  EXPECT_EQ(hr, S_OK);
}

// Runs until released; tells when it started.
class BlockingItem final : public IThreadPoolItem {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IThreadPoolItem) {
      *ppv = static_cast<IThreadPoolItem*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  // The count never deletes the item, because the test keeps it on the stack; it starts at 1 for
  // that owner.
  ULONG Release() override { return --refs_; }
  HRESULT Execute(DWORD_PTR) override {
    // A promise can be set only once and its future taken only once, so one item serves a single
    // Execute.
    started.set_value();
    release.get_future().wait();
    return S_OK;
  }
  HRESULT Complete(DWORD_PTR*, ULONG) override { return S_OK; }
  std::promise<void> started, release;
  std::atomic<ULONG> refs_{1};
};

TEST_F(UtilModule, LibraryStaysWhileObjectsOrPoolThreadsLive) {
  ASSERT_EQ(reg(), 0);
  qx::ComPtr<IThreadPoolManager> pool;
  ASSERT_EQ(CoCreateInstance(CLSID_ThreadPoolManager, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&pool)), S_OK);
  EXPECT_EQ(canUnloadNow(), S_FALSE);  // a live object

  // A pool of its own that waits only briefly for running work when it is let go.
  THREADPOOLCONFIG config{sizeof(THREADPOOLCONFIG), 0, 2, 1, 50, 1000};
  ASSERT_EQ(pool->Init(&config), S_OK);
  BlockingItem item;
  std::future<void> started = item.started.get_future();
  ASSERT_EQ(pool->QueueWorkItem(&item, 1), S_OK);
  // Waiting here guarantees that a worker is inside Execute before the pool is let go; otherwise
  // the S_FALSE below would prove nothing about running work.
  ASSERT_EQ(started.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  pool.reset();
  // No object of the library is left, but its worker still runs the item.
  EXPECT_EQ(canUnloadNow(), S_FALSE);

  item.release.set_value();
  HRESULT hr = S_FALSE;
  // The worker finishes on its own time after the release, so the answer is polled for up to ten
  // seconds. Starting hr at S_FALSE makes the loop run at least once.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       hr != S_OK && std::chrono::steady_clock::now() < until;) {
    std::this_thread::yield();
    hr = canUnloadNow();
  }
  EXPECT_EQ(hr, S_OK);
}

}  // namespace
