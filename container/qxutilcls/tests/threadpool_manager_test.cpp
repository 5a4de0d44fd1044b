// TThreadPoolManager through its class-table entry and IThreadPoolManager.
#include <gtest/gtest.h>

#include <cstring>

#include "threadpool/manager.h"
#include "threadpool_testing.h"

namespace qxutilcls::test {
namespace {

using Items = std::vector<std::string>;

// Builds the manager the way COM does, through a factory made from the class entry. The factory is
// released at once because the manager does not depend on it. With init false the manager is
// returned before Init, to test that state.
qx::ComPtr<IThreadPoolManager> newManager(const THREADPOOLCONFIG* config = nullptr, bool init = true) {
  TFactory* factory = new TFactory(&kThreadPoolManagerClassEntries[0]);
  qx::ComPtr<IThreadPoolManager> m;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IThreadPoolManager, m.put_void()), S_OK);
  factory->Release();
  if (m && init) {
    EXPECT_EQ(m->Init(config), S_OK);
  }
  return m;
}

// cbSize goes in first, because it tells GetStatistics how much of the block it may fill.
THREADPOOLSTATS statsOf(IThreadPoolManager* m) {
  THREADPOOLSTATS s{};
  s.cbSize = sizeof(s);
  EXPECT_EQ(m->GetStatistics(&s), S_OK);
  return s;
}

TEST(ThreadPoolManager, ClassEntry) {
  const tagFactoryData& e = kThreadPoolManagerClassEntries[0];
  EXPECT_EQ(*e.pClsid, CLSID_ThreadPoolManager);
  EXPECT_EQ(std::u16string(e.pszDescription), u"Kelvora - Thread Pool Manager");
  EXPECT_EQ(std::u16string(e.pszThreadingModel), u"Both");
  EXPECT_EQ(e.pszProgId, nullptr);
  EXPECT_EQ(e.flags.noAggregation, 0);
}

TEST(ThreadPoolManager, AnswersItsInterfacesAndNeedsInit) {
  auto m = newManager(nullptr, false);
  ASSERT_TRUE(m);
  qx::ComPtr<IUnknown> unk;
  EXPECT_EQ(m->QueryInterface(IID_IUnknown, unk.put_void()), S_OK);
  qx::ComPtr<IThreadPoolItem> none;
  EXPECT_EQ(m->QueryInterface(IID_IThreadPoolItem, none.put_void()), E_NOINTERFACE);

  auto item = qx::ComPtr<RecordingItem>::attach(new RecordingItem);
  THREADPOOLSTATS s{};
  s.cbSize = sizeof(s);
  THREADPOOLTIMER t{};
  DWORD id = 0;
  EXPECT_EQ(m->GetStatistics(&s), E_UNEXPECTED);
  EXPECT_EQ(m->QueueWorkItem(item.get(), 1), E_UNEXPECTED);
  EXPECT_EQ(m->CancelWorkItems(item.get()), E_UNEXPECTED);
  EXPECT_EQ(m->AddTimer(item.get(), 1, &t, &id), E_UNEXPECTED);
  EXPECT_EQ(m->RemoveTimer(1), E_UNEXPECTED);
  // A null output pointer is reported even before Init, so the pointer check comes ahead of the
  // state check.
  EXPECT_EQ(m->GetStatistics(nullptr), E_POINTER);
  EXPECT_EQ(m->AddTimer(item.get(), 1, nullptr, &id), E_POINTER);
}

TEST(ThreadPoolManager, ManagersShareThePoolUnlessAskedOtherwise) {
  auto a = newManager();
  auto b = newManager();
  THREADPOOLSTATS s = statsOf(a.get());
  EXPECT_EQ(s.cbSize, 40u);
  // Both managers were initialised without a configuration and count as two users of one pool.
  EXPECT_EQ(s.users, 2u);
  EXPECT_EQ(s.maxSlots, 16u);
  EXPECT_EQ(s.dispatcherWaitMs, 10000u);
  EXPECT_EQ(s.reserved, 1000u);
  EXPECT_EQ(s.threads, 0u);  // threads start on first use

  // A block of its own, shorter than the record: the rest comes from the defaults.
  THREADPOOLCONFIG own{12, 0, 3, 0, 0, 0};
  // A second Init moves b to a pool of its own. Twelve bytes cover the first three fields, so the
  // limit of 3 is taken and the zeros after it are not, which leaves the wait at its default of
  // 10000.
  ASSERT_EQ(b->Init(&own), S_OK);
  EXPECT_EQ(statsOf(a.get()).users, 1u);
  s = statsOf(b.get());
  EXPECT_EQ(s.users, 1u);
  EXPECT_EQ(s.maxSlots, 3u);
  EXPECT_EQ(s.dispatcherWaitMs, 10000u);

  THREADPOOLCONFIG bad{24, 0, 0, 10, 10, 0};
  // A failed Init does not bring back the earlier pool. The manager is left as it was before its
  // first Init, and the next call returns E_UNEXPECTED.
  EXPECT_EQ(b->Init(&bad), E_FAIL);
  THREADPOOLSTATS none{};
  none.cbSize = sizeof(none);
  EXPECT_EQ(b->GetStatistics(&none), E_UNEXPECTED);

  b.reset();
  // b had already left the shared pool, so releasing it does not change the count of a.
  EXPECT_EQ(statsOf(a.get()).users, 1u);
}

TEST(ThreadPoolManager, StatisticsFillOnlyTheCallersBlock) {
  auto m = newManager();
  unsigned char block[48];
  // The block is larger than the record and filled with a pattern, so a write past the 12 bytes
  // declared by the caller shows up.
  std::memset(block, 0xEE, sizeof(block));
  const DWORD size = 12;
  std::memcpy(block, &size, 4);
  ASSERT_EQ(m->GetStatistics(reinterpret_cast<THREADPOOLSTATS*>(block)), S_OK);
  DWORD fields[3];
  std::memcpy(fields, block, 12);
  // The size reported is that of the full record, although only 12 bytes were filled in.
  EXPECT_EQ(fields[0], 40u);
  EXPECT_EQ(fields[1], 1u);
  EXPECT_EQ(fields[2], 16u);
  for (size_t i = 12; i < sizeof(block); ++i) EXPECT_EQ(block[i], 0xEE) << i;
}

TEST(ThreadPoolManager, WorkAndTimersThroughTheInterface) {
  THREADPOOLCONFIG cfg{24, 0, 4, 10000, 5000, 7};
  auto m = newManager(&cfg);
  auto item = qx::ComPtr<RecordingItem>::attach(new RecordingItem);
  ASSERT_EQ(m->QueueWorkItem(item.get(), 11), S_OK);
  ASSERT_TRUE(item->waitExecutes(1));
  // The only queued call has already run, so there is nothing to cancel, which is S_FALSE and not
  // an error.
  EXPECT_EQ(m->CancelWorkItems(item.get()), S_FALSE);

  // A one-shot 20 ms timer on the system clock: Execute, then Complete.
  THREADPOOLTIMER t{};
  t.pattern.wMilliseconds = 20;
  t.flags = TPTIMER_INTERVAL | TPTIMER_ONCE;
  auto timed = qx::ComPtr<RecordingItem>::attach(new RecordingItem);
  DWORD id = 0;
  ASSERT_EQ(m->AddTimer(timed.get(), 5, &t, &id), S_OK);
  ASSERT_TRUE(timed->waitCompletes(1));
  // The 5 given to AddTimer comes back in each call, which tells the timers of one item apart.
  EXPECT_EQ(timed->calls(), (Items{"E5", "e5", "C5"}));
  // A one-shot timer is gone once it has completed, so its id is no longer known.
  EXPECT_EQ(m->RemoveTimer(id), S_FALSE);

  // A kept timer gets Complete only when removed.
  t.flags = TPTIMER_INTERVAL | TPTIMER_KEEP;
  t.pattern.wMilliseconds = 0;
  // An interval of one hour cannot elapse during the test, so the timer is still there to be
  // counted and removed. The 20 ms of the first timer have to be cleared, since the record is used
  // again.
  t.pattern.wHour = 1;
  ASSERT_EQ(m->AddTimer(timed.get(), 6, &t, &id), S_OK);
  EXPECT_EQ(statsOf(m.get()).timers, 1u);
  EXPECT_EQ(statsOf(m.get()).reserved, 7u);
  EXPECT_EQ(m->RemoveTimer(id), S_OK);
  EXPECT_EQ(m->RemoveTimer(id), S_FALSE);
  // Read without waiting, so Complete must have been recorded before RemoveTimer returned.
  EXPECT_EQ(timed->calls().back(), "C6");
}

TEST(ThreadPoolManager, AggregatedAnswersForItsOuterObject) {
  // A minimal outer object that forwards to nothing but counts its references.
  struct Outer final : IUnknown {
    HRESULT QueryInterface(REFIID, void** ppv) override {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    ULONG refs = 1;
  } outer;
  TFactory* factory = new TFactory(&kThreadPoolManagerClassEntries[0]);
  qx::ComPtr<IUnknown> inner;
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, inner.put_void()), S_OK);
  factory->Release();
  IThreadPoolManager* m = nullptr;
  // Has to be asked of the inner object, since this outer one refuses every interface.
  ASSERT_EQ(inner->QueryInterface(IID_IThreadPoolManager, reinterpret_cast<void**>(&m)), S_OK);
  EXPECT_EQ(outer.refs, 2u);  // the interface's reference belongs to the outer object
  EXPECT_EQ(m->Init(nullptr), S_OK);
  // This release lands on the outer object, so it does not end the manager. Only the inner
  // reference below does.
  m->Release();
  EXPECT_EQ(outer.refs, 1u);
  inner.reset();  // releases the pool with the object
  EXPECT_TRUE(waitNoThreads());
}

TEST(ThreadPoolManager, InjectedClockDrivesItsTimers) {
  auto clock = std::make_shared<ManualTimerClock>(utc(2024, 1, 1, 0, 0, 0));
  // Created directly, because the clock can be passed only through InitWithClock on the class
  // itself. No smart pointer holds it; NondelegatingRelease below drops its reference.
  TThreadPoolManager* m = new TThreadPoolManager;
  THREADPOOLCONFIG cfg{24, 0, 2, 10000, 5000, 0};
  ASSERT_EQ(m->InitWithClock(&cfg, clock), S_OK);
  auto item = qx::ComPtr<RecordingItem>::attach(new RecordingItem);
  THREADPOOLTIMER t{};
  t.pattern.wMinute = 1;
  t.flags = TPTIMER_INTERVAL | TPTIMER_ON_TIMER_THREAD;
  DWORD id = 0;
  ASSERT_EQ(m->AddTimer(item.get(), 1, &t, &id), S_OK);
  // 60000 ms is exactly the one-minute interval, so the timer comes due once without any real
  // waiting.
  clock->advance(60000);
  ASSERT_TRUE(item->waitExecutes(1));
  m->NondelegatingRelease();
  // Releasing the manager ends the repeating timer, and the item then gets its one Complete. The
  // test holds its own reference to the item, so the record can still be read.
  ASSERT_TRUE(item->waitCompletes(1));
  EXPECT_EQ(item->calls(), (Items{"E1", "e1", "C1"}));
}

}  // namespace
}  // namespace qxutilcls::test
