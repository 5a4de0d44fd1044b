// Work items of the thread pool: configuration, running, slots, idle workers, cancellation and
// shutdown.
#include <gtest/gtest.h>

#include <cstring>

#include "threadpool_testing.h"

namespace qxutilcls::test {
namespace {

using Items = std::vector<std::string>;

TEST(ThreadPoolConfig, MergesOnlyTheFieldsInsideTheBlock) {
  struct Case {
    DWORD size;
    PoolConfig expected;
  };
  // Every field of the block differs from the default, so each field shows whether it was read.
  THREADPOOLCONFIG block{0, 0, 3, 44, 55, 66};
  const PoolConfig d;
  const Case cases[] = {
      {0, d},
      {4, d},
      {7, d},
      {8, {0, d.maxSlots, d.dispatcherWaitMs, d.workerIdleWaitMs, d.reserved}},
      {12, {0, 3, d.dispatcherWaitMs, d.workerIdleWaitMs, d.reserved}},
      {20, {0, 3, 44, 55, d.reserved}},
      {24, {0, 3, 44, 55, 66}},
      {1000, {0, 3, 44, 55, 66}},  // a longer block is cut at 24 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    block.cbSize = c.size;
    const PoolConfig got = mergePoolConfig(&block);
    EXPECT_EQ(got.shared, c.expected.shared);
    EXPECT_EQ(got.maxSlots, c.expected.maxSlots);
    EXPECT_EQ(got.dispatcherWaitMs, c.expected.dispatcherWaitMs);
    EXPECT_EQ(got.workerIdleWaitMs, c.expected.workerIdleWaitMs);
    EXPECT_EQ(got.reserved, c.expected.reserved);
  }
  const PoolConfig def = mergePoolConfig(nullptr);
  EXPECT_EQ(def.shared, 1u);
  EXPECT_EQ(def.maxSlots, 16u);
  EXPECT_EQ(def.dispatcherWaitMs, 10000u);
  EXPECT_EQ(def.workerIdleWaitMs, 5000u);
  EXPECT_EQ(def.reserved, 1000u);
}

TEST(ThreadPoolConfig, ZeroSlotsMakeNoPool) { EXPECT_FALSE(TThreadPool::acquire(privateConfig(0))); }

TEST(ThreadPool, SharedPoolIsCountedPrivatePoolsAreSeparate) {
  PoolConfig shared;
  PoolUse a = TThreadPool::acquire(shared);
  PoolUse b = TThreadPool::acquire(shared);
  PoolUse own = TThreadPool::acquire(privateConfig());
  ASSERT_TRUE(a && b && own);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_NE(a.get(), own.get());
  EXPECT_EQ(stats(a.get()).users, 2u);
  EXPECT_EQ(stats(own.get()).users, 1u);
  b.reset();
  EXPECT_EQ(stats(a.get()).users, 1u);

  // A queued item keeps running although the first user went.
  auto item = newItem();
  ASSERT_EQ(a->queueWorkItem(item.get(), 7), S_OK);
  ASSERT_TRUE(item->waitExecutes(1));
  a.reset();
  PoolUse again = TThreadPool::acquire(shared);
  EXPECT_EQ(stats(again.get()).users, 1u);
}

TEST(ThreadPool, PlainItemsRunOnceWithoutComplete) {
  PoolUse pool = TThreadPool::acquire(privateConfig(4));
  auto item = newItem();
  for (DWORD_PTR p = 1; p <= 50; ++p) ASSERT_EQ(pool->queueWorkItem(item.get(), p), S_OK);
  ASSERT_TRUE(item->waitExecutes(50));
  ASSERT_TRUE(pool->waitIdle(kWaitMs));
  EXPECT_EQ(item->completes(), 0);
  Items starts = item->starts();
  std::sort(starts.begin(), starts.end());
  EXPECT_EQ(std::unique(starts.begin(), starts.end()), starts.end());  // each parameter ran once
  EXPECT_LE(item->maxRunning(), 4);
  EXPECT_EQ(pool->queueWorkItem(nullptr, 1), E_POINTER);
  // A pointer-sized parameter goes through whole.
  const DWORD_PTR big = DWORD_PTR(0x1234567890ABCDEFull);
  auto other = newItem();
  ASSERT_EQ(pool->queueWorkItem(other.get(), big), S_OK);
  ASSERT_TRUE(other->waitExecutes(1));
  EXPECT_EQ(other->starts(), Items{"E" + std::to_string(big)});
}

// The pool is used from any thread: several threads queue at once, every item runs once.
TEST(ThreadPool, SeveralThreadsQueueAtOnce) {
  PoolUse pool = TThreadPool::acquire(privateConfig(3));
  auto item = newItem();
  constexpr int kThreads = 4, kEach = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) EXPECT_EQ(pool->queueWorkItem(item.get(), DWORD_PTR(t * 1000 + i + 1)), S_OK);
    });
  }
  for (std::thread& th : threads) th.join();
  ASSERT_TRUE(item->waitExecutes(kThreads * kEach));
  ASSERT_TRUE(pool->waitIdle(kWaitMs));
  Items starts = item->starts();
  ASSERT_EQ(starts.size(), size_t{kThreads * kEach});
  std::sort(starts.begin(), starts.end());
  EXPECT_EQ(std::unique(starts.begin(), starts.end()), starts.end());
  EXPECT_LE(item->maxRunning(), 3);
}

TEST(ThreadPool, SlotsLimitWorkersUntilTheDispatcherWaitPasses) {
  // Two slots and a dispatcher wait long enough that the third item stays queued meanwhile.
  PoolUse pool = TThreadPool::acquire(privateConfig(2, 60000));
  Gate gate;
  auto item = newItem();
  item->setHook([&](DWORD_PTR) { gate.wait(); });
  for (DWORD_PTR p = 1; p <= 3; ++p) pool->queueWorkItem(item.get(), p);
  ASSERT_TRUE(item->waitRunning(2));
  THREADPOOLSTATS s = stats(pool.get());
  EXPECT_EQ(s.busyWorkers, 2u);
  EXPECT_EQ(s.queuedItems, 1u);
  EXPECT_EQ(s.maxSlots, 2u);
  EXPECT_EQ(s.threads, 3u);  // two workers and the dispatcher
  gate.open();
  ASSERT_TRUE(item->waitExecutes(3));
  ASSERT_TRUE(pool->waitIdle(kWaitMs));
  EXPECT_EQ(item->maxRunning(), 2);
}

TEST(ThreadPool, AfterTheDispatcherWaitAWorkerStartsWithoutASlot) {
  PoolUse pool = TThreadPool::acquire(privateConfig(1, 50));
  Gate gate;
  auto item = newItem();
  item->setHook([&](DWORD_PTR) { gate.wait(); });
  for (DWORD_PTR p = 1; p <= 3; ++p) pool->queueWorkItem(item.get(), p);
  // All three run at once although there is one slot.
  EXPECT_TRUE(item->waitRunning(3));
  gate.open();
  ASSERT_TRUE(pool->waitIdle(kWaitMs));
  // The slot-less workers gave back nothing, so the one slot is still there for the next item.
  auto next = newItem();
  pool->queueWorkItem(next.get(), 9);
  EXPECT_TRUE(next->waitExecutes(1));
}

TEST(ThreadPool, IdleWorkerEndsAndTheNextItemStartsANewOne) {
  PoolUse pool = TThreadPool::acquire(privateConfig(4, 10000, 30));
  auto item = newItem();
  pool->queueWorkItem(item.get(), 1);
  ASSERT_TRUE(item->waitExecutes(1));
  // The worker waits 30 ms for more work and ends; the dispatcher stays.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (stats(pool.get()).threads != 1 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  EXPECT_EQ(stats(pool.get()).threads, 1u);
  pool->queueWorkItem(item.get(), 2);
  EXPECT_TRUE(item->waitExecutes(2));
}

TEST(ThreadPool, IdleWorkerTakesTheNextItem) {
  PoolUse pool = TThreadPool::acquire(privateConfig(4, 10000, 60000));
  auto item = newItem();
  pool->queueWorkItem(item.get(), 1);
  ASSERT_TRUE(item->waitExecutes(1));
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (stats(pool.get()).idleWorkers != 1 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  ASSERT_EQ(stats(pool.get()).idleWorkers, 1u);
  for (DWORD_PTR p = 2; p <= 5; ++p) pool->queueWorkItem(item.get(), p);
  ASSERT_TRUE(item->waitExecutes(5));
  ASSERT_TRUE(pool->waitIdle(kWaitMs));
}

class ThreadPoolBlocked : public ::testing::Test {
 protected:
  // One slot, held by a blocking item, so that everything queued after it stays queued.
  void SetUp() override {
    blocker->setHook([&](DWORD_PTR) { gate.wait(); });
    pool->queueWorkItem(blocker.get(), 0);
    ASSERT_TRUE(blocker->waitRunning(1));
  }
  void TearDown() override { gate.open(); }

  Gate gate;
  qx::ComPtr<RecordingItem> blocker = newItem();
  qx::ComPtr<RecordingItem> client = newItem();
  // Last, so that it goes first: its shutdown waits for the blocker to leave the gate.
  PoolUse pool = TThreadPool::acquire(privateConfig(1, 60000));
};

TEST_F(ThreadPoolBlocked, CancelCompletesTheQueuedParametersInOneCall) {
  auto other = newItem();
  pool->queueWorkItem(client.get(), 1);
  pool->queueWorkItem(other.get(), 2);
  pool->queueWorkItem(client.get(), 3);
  client->setCompleteResult(static_cast<HRESULT>(0x00040007));
  EXPECT_EQ(pool->cancelWorkItems(client.get()), static_cast<HRESULT>(0x00040007));
  EXPECT_EQ(client->calls(), Items{"C1,3"});
  EXPECT_EQ(stats(pool.get()).queuedItems, 1u);
  // Nothing of the client is left: S_FALSE without a call.
  EXPECT_EQ(pool->cancelWorkItems(client.get()), S_FALSE);
  EXPECT_EQ(client->completes(), 1);
  EXPECT_EQ(pool->cancelWorkItems(newItem().get()), S_FALSE);
  EXPECT_EQ(pool->cancelWorkItems(nullptr), E_POINTER);
  gate.open();
  ASSERT_TRUE(other->waitExecutes(1));
  ASSERT_TRUE(pool->waitIdle(kWaitMs));
  EXPECT_EQ(client->executes(), 0);
}

TEST_F(ThreadPoolBlocked, CancelDoesNotTouchARunningItem) {
  EXPECT_EQ(pool->cancelWorkItems(blocker.get()), S_FALSE);
  EXPECT_EQ(blocker->completes(), 0);
}

TEST_F(ThreadPoolBlocked, ShutdownFromACallbackCompletesQueuedWorkWithoutRunningIt) {
  // The next item to run drops the last user of its own pool; the client's items queued behind
  // it are completed, grouped per client, and never run.
  auto stopper = newItem();
  Gate stopped;
  stopper->setHook([&](DWORD_PTR) {
    pool.reset();
    stopped.open();
  });
  auto other = newItem();
  pool->queueWorkItem(stopper.get(), 0);
  pool->queueWorkItem(client.get(), 1);
  pool->queueWorkItem(other.get(), 2);
  pool->queueWorkItem(client.get(), 3);
  gate.open();
  ASSERT_TRUE(stopped.wait());
  EXPECT_EQ(client->calls(), Items{"C1,3"});
  EXPECT_EQ(other->calls(), Items{"C2"});
  EXPECT_TRUE(waitNoThreads());
}

TEST(ThreadPoolShutdown, WakesIdleWorkersAndEndsEveryThread) {
  // Workers would wait a minute for more work; the shutdown ends them at once.
  PoolUse pool = TThreadPool::acquire(privateConfig(4, 10000, 60000));
  auto item = newItem();
  for (DWORD_PTR p = 1; p <= 8; ++p) pool->queueWorkItem(item.get(), p);
  ASSERT_TRUE(item->waitExecutes(8));
  ASSERT_TRUE(pool->waitIdle(kWaitMs));
  pool.reset();
  EXPECT_TRUE(waitNoThreads(2000));
}

TEST(ThreadPoolShutdown, WaitForARunningCallbackIsBounded) {
  PoolUse pool = TThreadPool::acquire(privateConfig(1, 100));
  Gate gate;
  auto item = newItem();
  item->setHook([&](DWORD_PTR) { gate.wait(); });
  pool->queueWorkItem(item.get(), 1);
  ASSERT_TRUE(item->waitRunning(1));
  pool.reset();  // returns after about 100 ms although the callback still runs
  EXPECT_EQ(item->calls(), Items{"E1"});
  EXPECT_EQ(TThreadPool::liveThreads(), 1);
  gate.open();
  EXPECT_TRUE(waitNoThreads());
  EXPECT_EQ(item->calls(), (Items{"E1", "e1"}));
}

}  // namespace
}  // namespace qxutilcls::test
