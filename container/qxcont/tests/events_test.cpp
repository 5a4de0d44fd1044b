// Container events: batches per Suspend/Resume bracket in the order raised, the filter with its
// subtree and flags tests, delivery on pool threads, unadvising, client events, handlers that
// call back into the container, a source destroyed with batches still queued, and a peer
// that unadvises while its sink is being called.
#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

#include "fixture.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/marshal.h"
#include "qx/remote.h"
#include "qxcontsrv/contremote.h"
#include "qxutilcls/threadpool.h"

using qx::ComPtr;

namespace qxtest {
namespace {

struct Batch {
  std::vector<DWORD> codes;
  std::vector<OBJID> ids;
  std::vector<std::u16string> names;
  std::vector<OBJID> parents;
  std::thread::id thread;
};

class Recorder final : public qx::ComObject<Recorder, IObjectContainerEventHandler> {
 public:
  HRESULT OnContainerNotify(const OBJINFO_tag* info, DWORD count, const DWORD* codes) override {
    Batch b;
    b.codes.assign(codes, codes + count);
    if (info->aObjectId) b.ids.assign(info->aObjectId, info->aObjectId + info->nCount);
    if (info->aParentId) b.parents.assign(info->aParentId, info->aParentId + info->nCount);
    if (info->pszNames) b.names = qx::splitMultiString(info->pszNames, info->nNamesLength, info->nCount);
    b.thread = std::this_thread::get_id();
    if (onCall) onCall(b);
    {
      std::lock_guard<std::mutex> g(m);
      batches.push_back(std::move(b));
    }
    cv.notify_all();
    return S_OK;
  }
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::seconds(20), [&] { return batches.size() >= n; });
  }
  size_t count() {
    std::lock_guard<std::mutex> g(m);
    return batches.size();
  }
  Batch at(size_t i) {
    std::lock_guard<std::mutex> g(m);
    return batches.at(i);
  }
  std::function<void(const Batch&)> onCall;
  std::mutex m;
  std::condition_variable cv;
  std::vector<Batch> batches;
};

class EventsTest : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    ASSERT_EQ(open(qx::kContainerCreate), S_OK);
    ASSERT_EQ(c_->QueryInterface(IID_IObjectContainerEventSource, src_.put_void()), S_OK);
    a_ = add(root(), u"A");
    a1_ = add(a_, u"A1");
    b_ = add(root(), u"B");
  }
  void TearDown() override {
    src_.reset();
    ContainerTest::TearDown();
  }
  qxcont::TContainerEventSource* events() {
    return static_cast<Monitor::TObjectContainer*>(static_cast<IObjectContainer*>(c_.get()))->eventSource();
  }
  ComPtr<Recorder> subscribe(DWORD mask, const OBJID* filter = nullptr, BOOL subtree = FALSE, DWORD flags = 0,
                             DWORD* cookie = nullptr) {
    auto r = ComPtr<Recorder>::attach(new Recorder);
    DWORD ck = 0;
    EXPECT_EQ(src_->Advise(r.get(), mask, filter, subtree, flags, &ck), S_OK);
    if (cookie) *cookie = ck;
    return r;
  }
  ComPtr<IObjectContainerEventSource> src_;
  OBJID a_, a1_, b_;
};

TEST_F(EventsTest, OneCallPerBracketInTheOrderRaisedOnAPoolThread) {
  auto r = subscribe(0x3FF000 | F_OBJINFO_NAME);
  {
    qxcont::EventBatch bracket(events());
    const OBJID n = add(a_, u"New");
    ASSERT_EQ(c_->RenameObject(&n, u"Renamed", INVALID_GUID), S_OK);
    ASSERT_EQ(c_->SetObjectNote(&a1_, u"note"), S_OK);
    {
      qxcont::EventBatch inner(events());  // nested: delivered only by the outermost Resume
      ASSERT_EQ(c_->FireObjectEvent(&b_, 0x100000), S_OK);
    }
  }
  ASSERT_TRUE(r->waitFor(1));
  const Batch b = r->at(0);
  EXPECT_EQ(b.codes, (std::vector<DWORD>{0x1000, 0x4000, 0x80000, 0x100000}));
  EXPECT_EQ(b.names, (std::vector<std::u16string>{u"Renamed", u"Renamed", u"A1", u"B"}));
  EXPECT_EQ(b.parents.at(0), a_);
  EXPECT_NE(b.thread, std::this_thread::get_id());
  EXPECT_EQ(r->count(), 1u);
}

TEST_F(EventsTest, FilterTable) {
  // The viewers' subscription: its own object, with the subtree.
  auto viewer = subscribe(qx::kViewerContainerEventMask, &a_, TRUE);
  // A filter object without the subtree flag and without a flags mask holds nothing back.
  auto single = subscribe(0x7000, &a_, FALSE);
  // Descendants sharing a flag bit with F_OBJ_RUNNING.
  const OBJID r = root();
  auto running = subscribe(0x7000, &r, TRUE, F_OBJ_RUNNING);
  OBJID run;
  {
    qxcont::EventBatch bracket(events());
    events()->Fire(0x4000, a1_);     // a descendant
    events()->Fire(0x4000, a_);      // the filter object itself
    events()->Fire(0x4000, b_);      // outside the subtree
    events()->Fire(0x2000, b_);      // deletions pass, wherever they are
    events()->Fire(0x80000, a1_);    // not in the mask
    run = add(root(), u"Run", CLSID_ContTestRun);
  }
  ASSERT_TRUE(viewer->waitFor(1));
  EXPECT_EQ(viewer->at(0).codes, (std::vector<DWORD>{0x4000, 0x4000, 0x2000}));
  EXPECT_EQ(viewer->at(0).ids, (std::vector<OBJID>{a1_, a_, b_}));
  EXPECT_EQ(viewer->at(0).names, (std::vector<std::u16string>{u"A1", u"A", u"B"}));
  ASSERT_TRUE(single->waitFor(1));
  EXPECT_EQ(single->at(0).ids, (std::vector<OBJID>{a1_, a_, b_, b_, run}));
  ASSERT_TRUE(running->waitFor(1));
  EXPECT_EQ(running->at(0).ids, (std::vector<OBJID>{b_, run}));
}

TEST_F(EventsTest, UnadviseStopsDeliveryAndClientEventsArrive) {
  DWORD cookie = 0;
  auto gone = subscribe(0x8000, nullptr, FALSE, 0, &cookie);
  auto stays = subscribe(0x8000);
  ComPtr<IClientNotify> notify;
  ASSERT_EQ(c_->QueryInterface(IID_IClientNotify, notify.put_void()), S_OK);
  ASSERT_EQ(notify->Notify(0x8000, &a1_), S_OK);
  ASSERT_TRUE(gone->waitFor(1));
  EXPECT_EQ(gone->at(0).codes, std::vector<DWORD>{0x8000});
  for (int i = 0; i < 20; ++i) notify->Notify(0x8000, &a1_);
  ASSERT_EQ(src_->Unadvise(cookie), S_OK);
  const size_t seen = gone->count();
  EXPECT_EQ(src_->Unadvise(cookie), S_FALSE);
  ASSERT_TRUE(stays->waitFor(21));
  notify->Notify(0x8000, &a1_);
  ASSERT_TRUE(stays->waitFor(22));
  EXPECT_EQ(gone->count(), seen);
}

// Work bound to the caller's connection, kept as the remote layer keeps it for a peer's calls.
std::vector<std::weak_ptr<std::function<void()>>> g_atCallerEnd;
std::shared_ptr<void> RecordCallerEnd(std::function<void()> onEnd) {
  auto work = std::make_shared<std::function<void()>>(std::move(onEnd));
  g_atCallerEnd.push_back(work);
  return work;
}

// A subscriber in another process that died never unadvises: its subscription ends with its
// connection, and later events reach the others only. One unadvised lets its work go.
TEST_F(EventsTest, APeersSubscriptionEndsWithItsConnection) {
  g_atCallerEnd.clear();
  const qx::CallerEndWatch remote = qx::setCallerEndWatch(&RecordCallerEnd);
  DWORD cookie = 0, cookie2 = 0;
  auto gone = subscribe(0x8000, nullptr, FALSE, 0, &cookie);
  auto unadvised = subscribe(0x8000, nullptr, FALSE, 0, &cookie2);
  qx::setCallerEndWatch(remote);
  auto stays = subscribe(0x8000);
  ASSERT_EQ(g_atCallerEnd.size(), 2u);
  ASSERT_EQ(src_->Unadvise(cookie2), S_OK);
  EXPECT_TRUE(g_atCallerEnd[1].expired());
  auto end = g_atCallerEnd[0].lock();
  ASSERT_TRUE(end);
  (*end)();  // the subscriber's connection ends
  ComPtr<IClientNotify> notify;
  ASSERT_EQ(c_->QueryInterface(IID_IClientNotify, notify.put_void()), S_OK);
  ASSERT_EQ(notify->Notify(0x8000, &a1_), S_OK);
  ASSERT_TRUE(stays->waitFor(1));
  EXPECT_EQ(gone->count(), 0u);
  EXPECT_EQ(src_->Unadvise(cookie), S_FALSE) << "ended with its connection";
}

TEST_F(EventsTest, HandlersMayCallBackIntoTheContainerAndUnadviseThemselves) {
  DWORD cookie = 0;
  auto r = subscribe(0x1000, nullptr, FALSE, 0, &cookie);
  std::vector<std::u16string> names;
  r->onCall = [&](const Batch& b) {
    for (const OBJID& id : b.ids) {
      char16_t buf[32] = {};
      DWORD len = 0;
      c_->GetObjectName(&id, 32, buf, &len);
      names.emplace_back(buf);
      // A handler that makes a change raises events of its own from the pool thread.
      OBJID made;
      if (names.size() == 1) c_->CreateObject(&id, u"FromHandler", &CLSID_ContTestPlain, INVALID_GUID, &made);
    }
    if (names.size() >= 2) src_->Unadvise(cookie);
  };
  add(b_, u"New");
  ASSERT_TRUE(r->waitFor(2));
  EXPECT_EQ(names, (std::vector<std::u16string>{u"New", u"FromHandler"}));
  EXPECT_EQ(src_->Unadvise(cookie), S_FALSE);
}

// A pool that only keeps what is queued, so the test decides when a batch runs.
class HeldPool final : public qx::ComObject<HeldPool, IThreadPoolManager> {
 public:
  struct Item {
    ComPtr<IThreadPoolItem> item;
    DWORD_PTR param;
  };
  HRESULT Init(const THREADPOOLCONFIG*) override { return S_OK; }
  HRESULT GetStatistics(THREADPOOLSTATS*) override { return E_NOTIMPL; }
  HRESULT QueueWorkItem(IThreadPoolItem* item, DWORD_PTR param) override {
    queued.push_back({ComPtr<IThreadPoolItem>(item), param});
    return S_OK;
  }
  HRESULT CancelWorkItems(IThreadPoolItem* item) override {
    std::vector<DWORD_PTR> params;
    for (auto it = queued.begin(); it != queued.end();) {
      if (it->item.get() == item) {
        params.push_back(it->param);
        it = queued.erase(it);
      } else {
        ++it;
      }
    }
    if (params.empty()) return S_FALSE;
    return item->Complete(params.data(), static_cast<ULONG>(params.size()));
  }
  HRESULT AddTimer(IThreadPoolItem*, DWORD_PTR, const THREADPOOLTIMER*, DWORD*) override { return E_NOTIMPL; }
  HRESULT RemoveTimer(DWORD) override { return E_NOTIMPL; }
  // Takes the oldest queued batch out, as a worker does before it runs it.
  Item take() {
    Item i = queued.front();
    queued.erase(queued.begin());
    return i;
  }
  std::vector<Item> queued;
};

TEST_F(EventsTest, UnadvisedAndDestroyedSourcesDeliverNothingMore) {
  auto pool = ComPtr<HeldPool>::attach(new HeldPool);
  auto source = std::make_unique<qxcont::TContainerEventSource>(c_.get(), c_.get(), pool.get());
  auto kept = ComPtr<Recorder>::attach(new Recorder);
  auto dropped = ComPtr<Recorder>::attach(new Recorder);
  DWORD keptCookie = 0, droppedCookie = 0;
  ASSERT_EQ(source->Advise(kept.get(), 0x8000, nullptr, FALSE, 0, &keptCookie), S_OK);
  ASSERT_EQ(source->Advise(dropped.get(), 0x8000, nullptr, FALSE, 0, &droppedCookie), S_OK);
  EXPECT_NE(keptCookie, droppedCookie);
  for (int i = 0; i < 3; ++i) source->Fire(0x8000, a1_);
  ASSERT_EQ(pool->queued.size(), 6u);  // one batch per event and subscriber

  // Batches queued before Unadvise never reach the handler once it has returned.
  ASSERT_EQ(source->Unadvise(droppedCookie), S_OK);
  EXPECT_EQ(source->Unadvise(droppedCookie), S_FALSE);
  for (int i = 0; i < 2; ++i) {
    HeldPool::Item it = pool->take();
    it.item->Execute(it.param);
  }
  EXPECT_EQ(kept->count(), 1u);
  EXPECT_EQ(dropped->count(), 0u);

  // One batch is with a worker when the source goes; the rest are handed back and freed.
  HeldPool::Item running = pool->take();
  source.reset();
  EXPECT_TRUE(pool->queued.empty());
  running.item->Execute(running.param);  // its subscription is gone with the source
  EXPECT_EQ(kept->count(), 1u);
}


// The source as a peer reaches it. The peer's sink is called through a gate that holds each
// call until the peer's Unadvise has arrived, so that a call to the sink is in flight then.
class PeerFacingSource final : public qx::ComObject<PeerFacingSource, IObjectContainerEventSource> {
 public:
  class Gate final : public qx::ComObject<Gate, IObjectContainerEventHandler> {
   public:
    Gate(PeerFacingSource* source, IObjectContainerEventHandler* sink) : source_(source), sink_(sink) {}
    HRESULT OnContainerNotify(const OBJINFO_tag* info, DWORD count, const DWORD* codes) override {
      source_->called.set_value();
      // Bounded, so that the test ends also when the Unadvise never comes.
      source_->unadvising.wait_for(std::chrono::seconds(10));
      return sink_->OnContainerNotify(info, count, codes);
    }

   private:
    PeerFacingSource* source_;
    ComPtr<IObjectContainerEventHandler> sink_;
  };

  explicit PeerFacingSource(IObjectContainerEventSource* inner) : inner_(inner) {}
  HRESULT Advise(IObjectContainerEventHandler* h, DWORD mask, const OBJID* filter, BOOL subtree, DWORD flags,
                 DWORD* cookie) override {
    auto gate = ComPtr<Gate>::attach(new Gate(this, h));
    return inner_->Advise(gate.get(), mask, filter, subtree, flags, cookie);
  }
  HRESULT Unadvise(DWORD cookie) override {
    if (!arrivedOnce.exchange(true)) arrived.set_value();
    const HRESULT hr = inner_->Unadvise(cookie);
    sinkDoneWhenAnswered = sinkDone.load();
    return hr;
  }
  std::promise<void> called, arrived;
  std::shared_future<void> unadvising = arrived.get_future().share();
  std::atomic<bool> arrivedOnce{false}, sinkDone{false};
  bool sinkDoneWhenAnswered = false;

 private:
  ComPtr<IObjectContainerEventSource> inner_;
};

// A peer unadvises its sink while the server is calling it: the server's thread that serves the
// Unadvise also carries that call to the peer, and must answer both.
TEST_F(EventsTest, APeerUnadvisingWhileItsSinkIsCalledIsAnswered) {
  qx::remote::registerContainerRemoting();
  auto facing = ComPtr<PeerFacingSource>::attach(new PeerFacingSource(src_.get()));
  const std::string name = "events-peer-" + std::to_string(getpid());
  qx::remote::LocalServer::Options o;
  o.name = name;
  o.allowedUid = static_cast<uint32_t>(geteuid());
  PeerFacingSource* f = facing.get();
  o.create = [f](REFCLSID, REFIID iid, void** ppv) { return f->QueryInterface(iid, ppv); };
  std::unique_ptr<qx::remote::LocalServer> server;
  ASSERT_EQ(qx::remote::LocalServer::start(std::move(o), &server), S_OK);
  std::unique_ptr<qx::remote::Connection> conn;
  ASSERT_EQ(qx::remote::Connection::connectLocal(qx::remote::localSocketPath(name), 10000, &conn), S_OK);
  ComPtr<IObjectContainerEventSource> remote;
  ASSERT_EQ(conn->createInstance(GUID_NULL, IID_IObjectContainerEventSource, remote.put_void()), S_OK);

  auto sink = ComPtr<Recorder>::attach(new Recorder);
  sink->onCall = [&](const Batch&) { facing->sinkDone = true; };
  DWORD cookie = 0;
  ASSERT_EQ(remote->Advise(sink.get(), 0x1000, nullptr, FALSE, 0, &cookie), S_OK);
  add(b_, u"New");
  ASSERT_EQ(facing->called.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  auto answer = std::async(std::launch::async, [&] { return remote->Unadvise(cookie); });
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // The server's thread is stuck for good: nothing of this process can be torn down.
    ADD_FAILURE() << "Unadvise of a peer whose sink is being called is never answered";
    std::fflush(stdout);
    std::_Exit(1);
  }
  EXPECT_EQ(answer.get(), S_OK);
  EXPECT_TRUE(facing->sinkDoneWhenAnswered) << "the call in flight ended before Unadvise returned";
  EXPECT_EQ(sink->count(), 1u);
  EXPECT_EQ(remote->Unadvise(cookie), S_FALSE);
  remote = nullptr;
  conn.reset();
  server.reset();
}

}  // namespace
}  // namespace qxtest
