// The multi-event source: subscriptions and their counts, delivery from a snapshot, throttling,
// persistent subscribers across reloads and copies, termination through the thread pool, and the
// owner's lifetime.
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "qx/marshal.h"
#include "support.h"

namespace qxcontsup_test {
namespace {

// A class the copies' anchors carry, so that relative paths name them.
DEFINE_GUID(CLSID_MevGroup, 0x5A1D0001, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01);
DEFINE_GUID(CLSID_MevLeaf, 0x5A1D0002, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x02);

constexpr DWORD kOwnStorage = 0x200000;

class MultiEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerLibraries();
    c_ = qx::fakes::FakeContainer::create();
    c_->setClassName(CLSID_MevGroup, u"Group");
    OBJID t = c_->add(c_->root(), u"T", CLSID_MevGroup);
    OBJID a = c_->add(t, u"A", CLSID_MevLeaf);
    OBJID b = c_->add(t, u"B", CLSID_MevLeaf);
    ownerId_ = c_->add(a, u"Owner", CLSID_MevLeaf);
    subId_ = c_->add(b, u"Sub", CLSID_MevLeaf);
    sub_ = qx::makeObject<RecordingHandler>(&j_, "sub");
    c_->setInstance(subId_, static_cast<IEventHandler*>(sub_.get()));
    ASSERT_EQ(c_->OpenObjectStorage(kOwnStorage, &ownerId_, storage_.put()), S_OK);
  }

  // A new owner over the owner's storage (null: none) and identity.
  qx::ComPtr<TestOwner> makeOwner(IStorage* storage, const OBJID& id, std::atomic<int>* alive = nullptr) {
    auto owner = qx::makeObject<TestOwner>(alive);
    EXPECT_EQ(owner->aggregate(), S_OK);
    auto init = owner->as<IAgregateInit>(IID_IAgregateInit);
    EXPECT_TRUE(init);
    if (init) {
      EXPECT_EQ(init->Init(owner.get(), static_cast<IObjectContainer*>(c_.get()), storage, &id, 2, nullptr), S_OK);
    }
    return owner;
  }
  qx::ComPtr<TestOwner> makeOwner() { return makeOwner(storage_.get(), ownerId_); }

  static DWORD handlers(TestOwner* o) {
    DWORD n = 0;
    o->as<IEventSourceInfo>(IID_IEventSourceInfo)->GetHandlerCount(&n);
    return n;
  }
  static DWORD persistent(TestOwner* o) {
    DWORD n = 0;
    o->as<IEventSourceInfo>(IID_IEventSourceInfo)->GetPersistentCount(&n);
    return n;
  }
  qx::ComPtr<RecordingHandler> handler(const std::string& name) { return qx::makeObject<RecordingHandler>(&j_, name); }
  std::vector<BYTE> streamBytes() {
    qx::ComPtr<IStream> s;
    if (FAILED(storage_->OpenStream(qx::kMultiEventSourceStream, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                    s.put())))
      return {};
    std::vector<BYTE> out(4096);
    ULONG got = 0;
    s->Read(out.data(), static_cast<ULONG>(out.size()), &got);
    out.resize(got);
    return out;
  }
  void writeStream(const std::vector<BYTE>& bytes) {
    qx::ComPtr<IStream> s;
    ASSERT_EQ(storage_->CreateStream(qx::kMultiEventSourceStream, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                     0, s.put()),
              S_OK);
    ULONG written = 0;
    ASSERT_EQ(s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
  }
  static std::vector<BYTE> record(const OBJID& id, DWORD flags, DWORD cookie) {
    std::vector<BYTE> r(28);
    std::memcpy(r.data(), &id.guid, 16);  // little-endian host: the GUID's memory layout
    std::memcpy(r.data() + 16, &id.offset, 4);
    std::memcpy(r.data() + 20, &flags, 4);
    std::memcpy(r.data() + 24, &cookie, 4);
    return r;
  }
  static std::vector<BYTE> u32(DWORD v) { return {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}; }

  qx::ComPtr<qx::fakes::FakeContainer> c_;
  OBJID ownerId_{}, subId_{};
  qx::ComPtr<IStorage> storage_;
  Journal j_;
  qx::ComPtr<RecordingHandler> sub_;
};

using Names = std::vector<std::string>;

TEST_F(MultiEventTest, LiveAdviseUnadviseCountsCookiesAndSubscription) {
  auto owner = makeOwner();
  auto src = owner->as<IEventSource>(IID_IEventSource);
  ASSERT_TRUE(src);
  auto a = handler("a"), b = handler("b"), c = handler("c");
  EXPECT_FALSE(owner->subscribed());

  DWORD ca = 0, cb = 0;
  ASSERT_EQ(src->Advise(a.get(), &ca, 0, nullptr), S_OK);
  ASSERT_EQ(src->Advise(b.get(), &cb, 0, nullptr), S_OK);
  EXPECT_EQ(ca, 1u);
  EXPECT_EQ(cb, 2u);
  EXPECT_TRUE(owner->subscribed());
  EXPECT_EQ(owner->advises(), 1);  // subscribed once, for the first active reference

  owner->fire(7);
  EXPECT_EQ(j_.who(), (Names{"a:7", "b:7"}));
  for (const Received& r : j_.calls()) EXPECT_EQ(r.sender, static_cast<IUnknown*>(src.get()));

  // A cookie already in the table: nothing added.
  DWORD again = ca;
  EXPECT_EQ(src->Advise(c.get(), &again, 0, nullptr), S_OK);
  EXPECT_EQ(again, ca);
  EXPECT_EQ(handlers(owner.get()), 2u);

  EXPECT_EQ(src->Unadvise(ca), S_OK);
  EXPECT_EQ(src->Unadvise(ca), E_FAIL);
  EXPECT_EQ(src->Unadvise(99), E_FAIL);
  EXPECT_TRUE(owner->subscribed());
  EXPECT_EQ(src->Unadvise(cb), S_OK);
  EXPECT_EQ(handlers(owner.get()), 2u);  // empty entries stay
  EXPECT_FALSE(owner->subscribed());
  j_.clear();
  owner->fire(8);
  EXPECT_TRUE(j_.who().empty());

  // The first empty entry is reused; the cookie is one more than the last issued.
  DWORD cc = 0;
  ASSERT_EQ(src->Advise(c.get(), &cc, 0, nullptr), S_OK);
  EXPECT_EQ(cc, 3u);
  EXPECT_EQ(handlers(owner.get()), 2u);
  EXPECT_TRUE(owner->subscribed());
  owner->fire(9);
  EXPECT_EQ(j_.who(), (Names{"c:9"}));
}

// Work bound to the caller's connection, kept as the remote layer keeps it for a peer's calls.
std::vector<std::weak_ptr<std::function<void()>>> g_atCallerEnd;
std::shared_ptr<void> RecordCallerEnd(std::function<void()> onEnd) {
  auto work = std::make_shared<std::function<void()>>(std::move(onEnd));
  g_atCallerEnd.push_back(work);
  return work;
}

// A live subscriber in another process that died never unadvises: its subscription ends with its
// connection, and later events reach the others only.
TEST_F(MultiEventTest, APeersLiveSubscriptionEndsWithItsConnection) {
  auto owner = makeOwner();
  auto src = owner->as<IEventSource>(IID_IEventSource);
  ASSERT_TRUE(src);
  auto peer = handler("peer"), here = handler("here");
  g_atCallerEnd.clear();
  const qx::CallerEndWatch remote = qx::setCallerEndWatch(&RecordCallerEnd);
  DWORD cp = 0, ch = 0;
  ASSERT_EQ(src->Advise(peer.get(), &cp, 0, nullptr), S_OK);
  qx::setCallerEndWatch(remote);
  ASSERT_EQ(src->Advise(here.get(), &ch, 0, nullptr), S_OK);
  ASSERT_EQ(g_atCallerEnd.size(), 1u);
  auto end = g_atCallerEnd[0].lock();
  ASSERT_TRUE(end);
  (*end)();  // the subscriber's connection ends
  owner->fire(7);
  EXPECT_EQ(j_.who(), (Names{"here:7"}));
  EXPECT_EQ(src->Unadvise(cp), E_FAIL) << "ended with its connection";
  end.reset();
  EXPECT_TRUE(g_atCallerEnd[0].expired()) << "let go with the subscription";
}

TEST_F(MultiEventTest, SuspendResumeAndParameters) {
  auto owner = makeOwner();
  auto src = owner->as<IEventSource>(IID_IEventSource);
  auto a = handler("a");
  DWORD ca = 0;
  ASSERT_EQ(src->Advise(a.get(), &ca, 0, nullptr), S_OK);

  struct Step {
    DWORD flags;
    HRESULT result;
    bool subscribed;
  };
  const Step steps[] = {
      {F_EVH_SUSPENDED | F_EVH_RESUME, S_OK, false},  // suspend (the resume bit is dropped)
      {F_EVH_SUSPENDED, S_FALSE, false},              // already suspended
      {F_EVH_RESUME, S_OK, true},                     // resume re-subscribes
      {F_EVH_RESUME, S_FALSE, true},                  // already active
      {F_EVH_SUSPENDED, S_OK, false},
      {0, S_OK, true},  // plain flags: no longer suspended, so active again
  };
  for (const Step& s : steps) {
    EXPECT_EQ(src->SetHandlerParam(ca, GUID_EventHandlerFlags, s.flags, 0), s.result) << s.flags;
    EXPECT_EQ(owner->subscribed(), s.subscribed) << s.flags;
  }
  // Unadvising after all that leaves no active reference behind.
  EXPECT_EQ(src->Unadvise(ca), S_OK);
  EXPECT_FALSE(owner->subscribed());

  DWORD cb = 0;
  ASSERT_EQ(src->Advise(a.get(), &cb, F_EVH_SUSPENDED, nullptr), S_OK);
  EXPECT_FALSE(owner->subscribed());  // a suspended reference is not active
  EXPECT_EQ(src->SetHandlerParam(cb, GUID_NULL, 0, 0), E_INVALIDARG);
  EXPECT_EQ(src->SetHandlerParam(77, GUID_EventHandlerFlags, 0, 0), E_FAIL);
  EXPECT_EQ(src->SetHandlerParam(77, GUID_EventHandlerInterval, 10, 0), E_FAIL);
  EXPECT_EQ(src->SetHandlerParam(cb, GUID_EventHandlerInterval, 10, 0), S_OK);
}

TEST_F(MultiEventTest, SuspendedAndThrottledDelivery) {
  auto owner = makeOwner();
  auto src = owner->as<IEventSource>(IID_IEventSource);
  auto live = handler("live"), quiet = handler("quiet"), slow = handler("slow"), fast = handler("fast");
  DWORD c1 = 0, c2 = 0, c3 = 0, c4 = 0;
  src->Advise(live.get(), &c1, 0, nullptr);
  src->Advise(quiet.get(), &c2, F_EVH_SUSPENDED, nullptr);
  src->Advise(slow.get(), &c3, F_EVH_THROTTLED, nullptr);
  src->Advise(fast.get(), &c4, F_EVH_THROTTLED, nullptr);
  // A long interval drops the second of two events in a row, but never the first, even when the
  // interval is longer than the machine has been up; interval 0 lets both through.
  ASSERT_EQ(src->SetHandlerParam(c3, GUID_EventHandlerInterval, 0xFFFFFFF0u, 0), S_OK);
  owner->fire(1);
  owner->fire(2);
  EXPECT_EQ(j_.who(), (Names{"live:1", "slow:1", "fast:1", "live:2", "fast:2"}));

  // Termination reaches suspended references too.
  j_.clear();
  owner->terminate();
  const auto t = std::to_string(kTerminated);
  EXPECT_EQ(j_.who(), (Names{"live:" + t, "quiet:" + t, "slow:" + t, "fast:" + t}));
}

TEST_F(MultiEventTest, SubscriberChangesTheTableWhileBeingCalled) {
  auto owner = makeOwner();
  auto src = owner->as<IEventSource>(IID_IEventSource);
  auto a = handler("a"), b = handler("b"), c = handler("c");
  DWORD ca = 0, cb = 0, cc = 0;
  src->Advise(a.get(), &ca, 0, nullptr);
  src->Advise(b.get(), &cb, 0, nullptr);
  bool done = false;
  a->onData = [&] {
    if (done) return;
    done = true;
    EXPECT_EQ(src->Unadvise(ca), S_OK);
    EXPECT_EQ(src->Advise(c.get(), &cc, 0, nullptr), S_OK);
  };
  owner->fire(1);  // the snapshot: a and b, not c
  owner->fire(2);  // c took a's entry
  EXPECT_EQ(j_.who(), (Names{"a:1", "b:1", "c:2", "b:2"}));
  EXPECT_EQ(cc, 3u);
}

TEST_F(MultiEventTest, PersistentSubscriberIsSavedAndSurvivesAReload) {
  {
    auto owner = makeOwner();
    auto src = owner->as<IEventSource>(IID_IEventSource);
    auto scalar = qx::makeObject<Scalar>(subId_);
    DWORD cookie = 7;  // a cookie given by the caller is kept
    ASSERT_EQ(src->Advise(nullptr, &cookie, F_EVH_PERSISTENT | F_EVH_THROTTLED, scalar.get()), S_OK);
    EXPECT_EQ(cookie, 7u);
    auto live = handler("live");
    DWORD c2 = 0;
    ASSERT_EQ(src->Advise(live.get(), &c2, 0, nullptr), S_OK);
    EXPECT_EQ(c2, 8u);  // one more than the largest in the table
    EXPECT_EQ(persistent(owner.get()), 1u);
    EXPECT_TRUE(owner->subscribed());

    std::vector<BYTE> expect = u32(1);
    auto rec = record(subId_, F_EVH_PERSISTENT | F_EVH_THROTTLED, 7);
    expect.insert(expect.end(), rec.begin(), rec.end());
    EXPECT_EQ(streamBytes(), expect);

    owner->fire(5);
    EXPECT_EQ(j_.who(), (Names{"sub:5", "live:5"}));
    for (const Received& r : j_.calls()) EXPECT_EQ(r.sender, static_cast<IUnknown*>(src.get()));
  }
  j_.clear();
  auto owner = makeOwner();
  EXPECT_EQ(persistent(owner.get()), 1u);
  EXPECT_EQ(handlers(owner.get()), 1u);
  EXPECT_TRUE(owner->subscribed());  // a persistent reference is active from the load
  owner->fire(6);
  EXPECT_EQ(j_.who(), (Names{"sub:6"}));
  auto src = owner->as<IEventSource>(IID_IEventSource);
  auto live = handler("live");
  DWORD c = 0;
  ASSERT_EQ(src->Advise(live.get(), &c, 0, nullptr), S_OK);
  EXPECT_EQ(c, 8u);  // above every loaded cookie

  // Unadvising the persistent one rewrites the stream from the start without truncating it.
  ASSERT_EQ(src->Unadvise(7), S_OK);
  std::vector<BYTE> bytes = streamBytes();
  ASSERT_EQ(bytes.size(), 32u);
  EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.begin() + 4), u32(0));
}

TEST_F(MultiEventTest, PersistentAdviseErrors) {
  auto owner = makeOwner();
  auto src = owner->as<IEventSource>(IID_IEventSource);
  DWORD cookie = 0;
  EXPECT_EQ(src->Advise(nullptr, &cookie, F_EVH_PERSISTENT, nullptr), S_FALSE);
  auto notScalar = handler("x");
  EXPECT_EQ(src->Advise(nullptr, &cookie, F_EVH_PERSISTENT, static_cast<IEventHandler*>(notScalar.get())),
            E_NOINTERFACE);
  auto invalid = qx::makeObject<Scalar>(INVALID_OBJID);
  EXPECT_EQ(src->Advise(nullptr, &cookie, F_EVH_PERSISTENT, invalid.get()), E_INVALIDARG);
  EXPECT_EQ(handlers(owner.get()), 0u);
  EXPECT_FALSE(owner->subscribed());
  EXPECT_TRUE(streamBytes().empty());
}

TEST_F(MultiEventTest, TruncatedOrGarbledStreamLoadsWholeRecordsOnly) {
  struct Case {
    const char* name;
    DWORD count;
    size_t records;
    size_t tail;  // bytes of a further, cut record
    DWORD loaded;
  };
  const Case cases[] = {
      {"exact", 2, 2, 0, 2},
      {"count beyond the records", 5, 2, 0, 2},
      {"short last record", 3, 2, 27, 2},
      {"huge count, no records", 0xFFFFFFFFu, 0, 0, 0},
      {"only part of the count", 0, 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<BYTE> bytes = u32(k.count);
    if (std::string(k.name) == "only part of the count") bytes.resize(3);
    for (size_t i = 0; i < k.records + (k.tail ? 1 : 0); ++i) {
      auto r = record(subId_, F_EVH_PERSISTENT, DWORD(i + 1));
      bytes.insert(bytes.end(), r.begin(), r.end());
    }
    if (k.tail) bytes.resize(bytes.size() - (28 - k.tail));
    writeStream(bytes);
    auto owner = makeOwner();
    EXPECT_EQ(persistent(owner.get()), k.loaded);
    EXPECT_EQ(handlers(owner.get()), k.loaded);
  }
}

TEST_F(MultiEventTest, WithoutStorageNothingIsLoadedOrSaved) {
  auto owner = makeOwner(nullptr, ownerId_);
  auto src = owner->as<IEventSource>(IID_IEventSource);
  auto scalar = qx::makeObject<Scalar>(subId_);
  DWORD cookie = 0;
  ASSERT_EQ(src->Advise(nullptr, &cookie, F_EVH_PERSISTENT, scalar.get()), S_OK);
  owner->fire(3);
  EXPECT_EQ(j_.who(), (Names{"sub:3"}));
  EXPECT_TRUE(streamBytes().empty());
}

TEST_F(MultiEventTest, CopiedOwnerFindsItsSubscriberInTheCopiedSubtree) {
  {
    auto owner = makeOwner();
    auto scalar = qx::makeObject<Scalar>(subId_);
    DWORD cookie = 0;
    ASSERT_EQ(owner->as<IEventSource>(IID_IEventSource)->Advise(nullptr, &cookie, F_EVH_PERSISTENT, scalar.get()),
              S_OK);
  }
  // Copy the subtree T (with the owner's storage) below Q; the copied owner is a link of the
  // original.
  OBJID q = c_->add(c_->root(), u"Q", CLSID_MevLeaf);
  OBJID t = INVALID_OBJID, copyT = INVALID_OBJID;
  ASSERT_EQ(c_->GetParent(&subId_, &t), S_OK);
  ASSERT_EQ(c_->GetParent(&t, &t), S_OK);
  ASSERT_EQ(c_->CopyObject(&t, nullptr, &q, 2, INVALID_GUID, &copyT), S_OK);
  OBJID copyOwner = INVALID_OBJID, copySub = INVALID_OBJID;
  ASSERT_EQ(c_->FindByPath(u"\\Q\\T\\A\\Owner", nullptr, &copyOwner, nullptr), S_OK);
  ASSERT_EQ(c_->FindByPath(u"\\Q\\T\\B\\Sub", nullptr, &copySub, nullptr), S_OK);
  c_->setLinkSource(copyOwner, ownerId_);
  auto copySubHandler = handler("copied sub");
  c_->setInstance(copySub, static_cast<IEventHandler*>(copySubHandler.get()));

  qx::ComPtr<IStorage> copyStorage;
  ASSERT_EQ(c_->OpenObjectStorage(kOwnStorage, &copyOwner, copyStorage.put()), S_OK);
  auto copy = makeOwner(copyStorage.get(), copyOwner);
  copy->fire(4);
  EXPECT_EQ(j_.who(), (Names{"copied sub:4"}));

  // The original still reaches its own subscriber.
  j_.clear();
  auto original = makeOwner();
  original->fire(5);
  EXPECT_EQ(j_.who(), (Names{"sub:5"}));
}

TEST_F(MultiEventTest, OwnerWithPersistentSubscriberIsDestroyed) {
  std::atomic<int> alive{0};
  {
    auto owner = makeOwner(storage_.get(), ownerId_, &alive);
    auto scalar = qx::makeObject<Scalar>(subId_);
    DWORD cookie = 0;
    ASSERT_EQ(owner->as<IEventSource>(IID_IEventSource)->Advise(nullptr, &cookie, F_EVH_PERSISTENT, scalar.get()),
              S_OK);
    auto live = handler("live");
    ASSERT_EQ(owner->as<IEventSource>(IID_IEventSource)->Advise(live.get(), &cookie, 0, nullptr), S_OK);
    EXPECT_TRUE(owner->subscribed());
    EXPECT_EQ(alive.load(), 1);
  }
  EXPECT_EQ(alive.load(), 0);
  // Loaded from the stream: active from the load, and still let go.
  {
    auto owner = makeOwner(storage_.get(), ownerId_, &alive);
    EXPECT_TRUE(owner->subscribed());
  }
  EXPECT_EQ(alive.load(), 0);
}

// A handler whose termination notice waits until the test opens the latch.
class Latch {
 public:
  void open() {
    std::lock_guard lk(m_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

class BlockingHandler final : public qx::ComObject<BlockingHandler, IEventHandler> {
 public:
  BlockingHandler(Latch* latch, std::atomic<int>* delivered, std::promise<IUnknown*>* first)
      : latch_(latch), delivered_(delivered), first_(first) {}
  HRESULT EvDataChanged(IUnknown*, DWORD, IUnknown*) override { return S_OK; }
  HRESULT EvSourceTerminated(IUnknown* pSender) override {
    if (first_ && !announced_.exchange(true)) first_->set_value(pSender);
    if (latch_) latch_->wait();
    ++*delivered_;
    return S_OK;
  }

 private:
  Latch* latch_;
  std::atomic<int>* delivered_;
  std::promise<IUnknown*>* first_;
  std::atomic<bool> announced_{false};
};

TEST_F(MultiEventTest, TerminationThroughThePool) {
  // Declared first: the notice may still be running when the test body ends, and the owner's
  // destruction waits for it.
  std::atomic<int> delivered{0};
  std::promise<IUnknown*> first;
  auto owner = makeOwner();
  auto src = owner->as<IEventSource>(IID_IEventSource);
  auto h = qx::makeObject<BlockingHandler>(nullptr, &delivered, &first);
  auto sync = handler("sync");
  DWORD c1 = 0, c2 = 0;
  ASSERT_EQ(src->Advise(h.get(), &c1, F_EVH_ASYNC_TERMINATE, nullptr), S_OK);
  ASSERT_EQ(src->Advise(sync.get(), &c2, 0, nullptr), S_OK);
  owner->terminate();
  auto fut = first.get_future();
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(fut.get(), static_cast<IUnknown*>(src.get()));
  EXPECT_EQ(j_.who(), (Names{"sync:" + std::to_string(kTerminated)}));
}

TEST_F(MultiEventTest, DestructionDiscardsQueuedNotices) {
  Latch latch;
  std::atomic<int> delivered{0};
  std::promise<IUnknown*> first;
  std::atomic<int> alive{0};
  auto owner = makeOwner(storage_.get(), ownerId_, &alive);
  auto src = owner->as<IEventSource>(IID_IEventSource);
  constexpr int kRefs = 64;  // more than the pool runs at once
  auto h = qx::makeObject<BlockingHandler>(&latch, &delivered, &first);
  for (int i = 0; i < kRefs; ++i) {
    DWORD c = 0;
    ASSERT_EQ(src->Advise(h.get(), &c, F_EVH_ASYNC_TERMINATE, nullptr), S_OK);
  }
  owner->terminate();
  ASSERT_EQ(first.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  src.reset();

  // The owner dies on another thread while notices run and wait: its destruction drops what is
  // still queued and waits for the running ones.
  // The pool is the process's shared one: its statistics show when the queue was emptied.
  qx::ComPtr<IThreadPoolManager> pool;
  ASSERT_EQ(CoCreateInstance(CLSID_ThreadPoolManager, nullptr, CLSCTX_INPROC_SERVER, IID_IThreadPoolManager,
                             pool.put_void()),
            S_OK);
  ASSERT_EQ(pool->Init(nullptr), S_OK);
  auto queued = [&] {
    THREADPOOLSTATS st{};
    st.cbSize = sizeof(st);
    pool->GetStatistics(&st);
    return st.queuedItems;
  };
  ASSERT_GT(queued(), 0u);
  std::atomic<int> tid{0};
  std::thread killer([&] {
    tid = qx::test::currentThreadId();
    owner.reset();
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((tid.load() == 0 || queued() != 0) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(queued(), 0u);
  EXPECT_TRUE(qx::test::waitUntilBlocked(tid.load()));
  latch.open();
  killer.join();
  EXPECT_EQ(alive.load(), 0);
  EXPECT_GE(delivered.load(), 1);
  EXPECT_LT(delivered.load(), kRefs);
}

}  // namespace
}  // namespace qxcontsup_test
