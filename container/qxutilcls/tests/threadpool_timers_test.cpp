// Timers of the thread pool, driven by a clock moved by hand: interval and calendar timers, ids,
// removal (also from inside a callback) and the pool's shutdown.
#include <gtest/gtest.h>

#include "threadpool_testing.h"

namespace qxutilcls::test {
namespace {

using Items = std::vector<std::string>;

// Checks the pattern functions on their own first, then timers in a pool that runs on a hand-moved
// clock. The fixture moves the clock and waits until the pool has made a timer pass for that time,
// so callbacks on the timer thread are done when the helper returns, while callbacks on workers
// still need waitIdle or a wait on the item. Calendar tests start from a pattern in which no field
// restricts the time: zero for year, month and day, and a value just past the range for the
// others. They then set the fields they care about.
SYSTEMTIME anyTime() {
  SYSTEMTIME p{};
  p.wDayOfWeek = 7;
  p.wHour = 24;
  p.wMinute = 60;
  p.wSecond = 60;
  p.wMilliseconds = 1000;
  return p;
}

// The other pattern fields stay zero and add nothing to the period: (1, 0) is 1000 ms and (0, 300)
// is 300 ms.
THREADPOOLTIMER intervalTimer(WORD seconds, WORD milliseconds, DWORD flags) {
  THREADPOOLTIMER t{};
  t.pattern.wSecond = seconds;
  t.pattern.wMilliseconds = milliseconds;
  t.flags = TPTIMER_INTERVAL | flags;
  return t;
}

// The hour has to be equal: pattern hour 0 does not match 03:00 although it has passed.
// Out-of-range values such as month 13 or day 32 switch their field off instead of failing the
// match.
TEST(TimerPattern, CalendarFieldsMatch) {
  struct Case {
    const char* what;
    void (*set)(SYSTEMTIME&);
    bool matches;
  };
  // The time compared with: Sunday 2024-03-10 03:00:30.500 UTC.
  SYSTEMTIME now = utc(2024, 3, 10, 3, 0, 30, 500);
  now.wDayOfWeek = 0;
  const Case cases[] = {
      {"any time", [](SYSTEMTIME&) {}, true},
      {"year equal", [](SYSTEMTIME& p) { p.wYear = 2024; }, true},
      {"year other", [](SYSTEMTIME& p) { p.wYear = 2023; }, false},
      {"month 13 is any", [](SYSTEMTIME& p) { p.wMonth = 13; }, true},
      {"month other", [](SYSTEMTIME& p) { p.wMonth = 4; }, false},
      {"day of week 0 is Sunday", [](SYSTEMTIME& p) { p.wDayOfWeek = 0; }, true},
      {"day of week Monday", [](SYSTEMTIME& p) { p.wDayOfWeek = 1; }, false},
      {"day 32 is any", [](SYSTEMTIME& p) { p.wDay = 32; }, true},
      {"day other", [](SYSTEMTIME& p) { p.wDay = 11; }, false},
      {"hour 0 is midnight", [](SYSTEMTIME& p) { p.wHour = 0; }, false},
      {"hour equal", [](SYSTEMTIME& p) { p.wHour = 3; }, true},
      {"minute 0 is the full hour", [](SYSTEMTIME& p) { p.wMinute = 0; }, true},
      {"minute other", [](SYSTEMTIME& p) { p.wMinute = 1; }, false},
      {"second reached", [](SYSTEMTIME& p) { p.wSecond = 30; }, true},
      {"second not reached", [](SYSTEMTIME& p) { p.wSecond = 31; }, false},
      {"milliseconds reached", [](SYSTEMTIME& p) { p.wMilliseconds = 500; }, true},
      {"milliseconds not reached", [](SYSTEMTIME& p) { p.wMilliseconds = 501; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the open pattern, so the one field it sets decides the result.
    SYSTEMTIME p = anyTime();
    c.set(p);
    EXPECT_EQ(calendarPatternMatches(p, now), c.matches);
  }
}

TEST(TimerPattern, IntervalPeriodDoesNotWrap) {
  SYSTEMTIME p{};
  p.wDay = 1;
  p.wHour = 2;
  p.wMinute = 3;
  p.wSecond = 4;
  p.wMilliseconds = 5;
  // One day, two hours, three minutes, four seconds and 5 ms add up to 93784005 ms.
  EXPECT_EQ(intervalPeriodMs(p), 86400000ull + 7200000ull + 180000ull + 4000ull + 5ull);
  p = SYSTEMTIME{};
  // 60 * 86400000 is 5184000000, above the 32-bit limit of 4294967295, so the product must be
  // formed in 64 bits.
  p.wDay = 60;  // beyond 32 bits of milliseconds
  EXPECT_EQ(intervalPeriodMs(p), 5184000000ull);
  // The year, month and day-of-week fields are no part of a period.
  p = SYSTEMTIME{};
  p.wYear = 2024;
  p.wMonth = 3;
  p.wDayOfWeek = 2;
  EXPECT_EQ(intervalPeriodMs(p), 0ull);
}

class Timers : public ::testing::Test {
 protected:
  // Moves the clock and waits until the timer thread has handled everything due by then.
  void advance(uint64_t ms) {
    clock->advance(ms);
    ASSERT_TRUE(pool->waitTimerPass(clock->monotonicMs(), kWaitMs));
  }
  void setUtc(const SYSTEMTIME& st) {
    clock->setUtc(st);
    ASSERT_TRUE(pool->waitTimerPass(clock->monotonicMs(), kWaitMs));
  }
  // Waits for a timer pass at the current time before returning, so the caller's next advance
  // starts from a pass that has already run.
  DWORD add(RecordingItem* item, DWORD_PTR param, const THREADPOOLTIMER& t) {
    DWORD id = 0;
    EXPECT_EQ(pool->addTimer(item, param, t, &id), S_OK);
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(pool->waitTimerPass(clock->monotonicMs(), kWaitMs));
    return id;
  }

  std::shared_ptr<ManualTimerClock> clock = std::make_shared<ManualTimerClock>(utc(2024, 3, 10, 12, 0, 0));
  // Members are initialised in the order they are declared, so the clock has to stand above the
  // pool that takes it.
  PoolUse pool = TThreadPool::acquire(privateConfig(), clock);
  qx::ComPtr<RecordingItem> item = newItem();
};

TEST_F(Timers, IntervalTimersFireInOrderOfTheirTimes) {
  // Callbacks on the timer thread have returned once advance returns, so the call list can be read
  // without waiting for workers.
  const DWORD flags = TPTIMER_KEEP | TPTIMER_ON_TIMER_THREAD;
  add(item.get(), 300, intervalTimer(0, 300, flags));
  add(item.get(), 200, intervalTimer(0, 200, flags));
  add(item.get(), 500, intervalTimer(0, 500, flags));
  // Passes at 200, 300, 400 and 500 ms find one due timer each: E200, E300, E200, E500. At 600 ms
  // the timers of 300 and 200 ms meet, and the one added first leads.
  for (int i = 0; i < 6; ++i) advance(100);
  // At 600 ms two are due together: the older timer first.
  EXPECT_EQ(item->starts(), (Items{"E200", "E300", "E200", "E500", "E300", "E200"}));
  EXPECT_EQ(stats(pool.get()).timers, 3u);
}

TEST_F(Timers, IntervalOfOneSecondOnWorkers) {
  const DWORD id = add(item.get(), 1, intervalTimer(1, 0, 0));
  advance(999);
  // That nothing ran is proved only once the pool is idle; before that a queued firing could still
  // be on its way to a worker.
  ASSERT_TRUE(pool->waitIdle(kWaitMs));
  EXPECT_EQ(item->executes(), 0);
  advance(1);
  ASSERT_TRUE(item->waitExecutes(1));
  advance(1000);
  ASSERT_TRUE(item->waitExecutes(2));
  // A late pass fires once and keeps the period from then on.
  advance(3500);
  ASSERT_TRUE(item->waitExecutes(3));
  // The late pass came at 5500 ms, after the due times 3000, 4000 and 5000, and gave one run. The
  // next is due at 6500, so 6499 must stay quiet and 6500 must fire.
  advance(999);
  ASSERT_TRUE(pool->waitIdle(kWaitMs));
  EXPECT_EQ(item->executes(), 3);
  advance(1);
  ASSERT_TRUE(item->waitExecutes(4));
  ASSERT_TRUE(pool->waitIdle(kWaitMs));

  EXPECT_EQ(pool->removeTimer(id), S_OK);
  // Removing the idle timer calls Complete before removeTimer returns, so C1 is already in the
  // list.
  EXPECT_EQ(item->starts(), (Items{"E1", "E1", "E1", "E1", "C1"}));
  EXPECT_EQ(pool->removeTimer(id), S_FALSE);
  advance(5000);
  ASSERT_TRUE(pool->waitIdle(kWaitMs));
  EXPECT_EQ(item->executes(), 4);
  EXPECT_EQ(item->completes(), 1);
  EXPECT_EQ(stats(pool.get()).timers, 0u);
}

TEST_F(Timers, OneShotGetsExecuteThenCompleteAndKeepWinsOverOnce) {
  struct Case {
    DWORD flags;
    Items calls;
  };
  const Case cases[] = {
      {TPTIMER_ONCE, {"E1", "e1", "C1"}},
      {TPTIMER_ONCE | TPTIMER_ON_TIMER_THREAD, {"E1", "e1", "C1"}},
      {TPTIMER_ONCE | TPTIMER_KEEP, {"E1", "e1", "E1", "e1"}},
      {0, {"E1", "e1", "E1", "e1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    auto client = newItem();
    const DWORD id = add(client.get(), 1, intervalTimer(0, 100, c.flags));
    advance(100);
    ASSERT_TRUE(client->waitExecutes(1));
    // The first run must have returned before the clock moves again, or a second E1 could be
    // recorded ahead of the first e1.
    ASSERT_TRUE(pool->waitIdle(kWaitMs));
    advance(100);
    ASSERT_TRUE(pool->waitIdle(kWaitMs));
    // Three expected calls mark a one-shot timer, which completes without being removed.
    if (c.calls.size() == 3) {
      ASSERT_TRUE(client->waitCompletes(1));
    }
    // Compared before removeTimer, because removing a timer that is still there would add C1 to
    // its list.
    EXPECT_EQ(client->calls(), c.calls);
    // A one-shot timer is already gone and gives S_FALSE; a kept one is still found and gives
    // S_OK.
    EXPECT_EQ(pool->removeTimer(id), c.calls.size() == 3 ? S_FALSE : S_OK);
  }
  EXPECT_EQ(stats(pool.get()).timers, 0u);
}

TEST_F(Timers, CalendarTimerFiresOnceADayAtThreeUtc) {
  THREADPOOLTIMER t{};
  t.pattern = anyTime();
  t.pattern.wYear = 0;
  t.pattern.wMonth = 0;
  t.pattern.wDay = 0;
  t.pattern.wHour = 3;
  t.pattern.wMinute = 0;
  t.pattern.wSecond = 0;
  t.pattern.wMilliseconds = 0;
  t.flags = TPTIMER_KEEP | TPTIMER_ON_TIMER_THREAD;
  // Starting at half a second puts the passes at 02:59:59.5 and 03:00:00.5. None falls exactly on
  // 03:00:00.000, so the timer must also fire when the pattern's time has just gone by.
  setUtc(utc(2024, 3, 10, 2, 59, 58, 500));
  add(item.get(), 3, t);
  advance(1000);  // 02:59:59.5
  EXPECT_EQ(item->executes(), 0);
  advance(1000);  // 03:00:00.5
  EXPECT_EQ(item->executes(), 1);
  // The passes go on through the rest of the matching minute and beyond it, and none of them fires
  // the timer a second time.
  for (int i = 0; i < 70; ++i) advance(1000);  // through 03:01:10
  EXPECT_EQ(item->executes(), 1);
  // The next day, at the same hour.
  setUtc(utc(2024, 3, 11, 2, 59, 58, 200));
  // The passes are now at 02:59:59.2 and 03:00:00.2, so the timer has become ready again since the
  // day before.
  advance(1000);
  EXPECT_EQ(item->executes(), 1);
  advance(1000);
  EXPECT_EQ(item->executes(), 2);
}

TEST_F(Timers, CalendarTimerAtMidnightCrossesTheDayBoundary) {
  // The first day of a month at 00:00 UTC.
  THREADPOOLTIMER t{};
  t.pattern = anyTime();
  t.pattern.wYear = 0;
  t.pattern.wMonth = 0;
  t.pattern.wDay = 1;
  t.pattern.wHour = 0;
  t.pattern.wMinute = 0;
  t.pattern.wSecond = 0;
  t.pattern.wMilliseconds = 0;
  // Without TPTIMER_INTERVAL the pattern is read as a calendar time, and without
  // TPTIMER_ON_TIMER_THREAD the callback runs on a worker, hence the waits below.
  t.flags = TPTIMER_ONCE;
  setUtc(utc(2024, 2, 29, 23, 59, 58, 0));  // a leap day
  add(item.get(), 1, t);
  advance(1000);
  ASSERT_TRUE(pool->waitIdle(kWaitMs));
  EXPECT_EQ(item->executes(), 0);
  advance(1000);  // 2024-03-01 00:00:00
  ASSERT_TRUE(item->waitCompletes(1));
  EXPECT_EQ(item->calls(), (Items{"E1", "e1", "C1"}));
  EXPECT_EQ(stats(pool.get()).timers, 0u);
}

TEST_F(Timers, CalendarTimerFiresWhenItsPatternStartsToMatch) {
  // A pattern that matches every time fires at the first check and not again.
  THREADPOOLTIMER t{};
  t.pattern = anyTime();
  t.flags = TPTIMER_ON_TIMER_THREAD;
  add(item.get(), 1, t);
  // The pass inside add has already fired the timer. The pattern never stops matching afterwards,
  // so there is no new start of a match to fire on.
  for (int i = 0; i < 5; ++i) advance(1000);
  EXPECT_EQ(item->executes(), 1);
}

TEST_F(Timers, IdsNeedTheirSequenceHalf) {
  const DWORD id = add(item.get(), 1, intervalTimer(10, 0, 0));
  // The upper 16 bits of an id select the item and the lower 16 hold its sequence. Flipping bit 0
  // changes the sequence, while adding 65536 moves to the next item.
  EXPECT_EQ(pool->removeTimer(id ^ 1), S_FALSE);          // same item, other sequence
  EXPECT_EQ(pool->removeTimer(id + 65536), S_FALSE);      // an item that does not exist
  EXPECT_EQ(pool->removeTimer(id | 0xFFFF0000u), S_FALSE);
  EXPECT_EQ(pool->removeTimer(id), S_OK);
  // The freed item is reused under a new sequence: the old id does not find the new timer.
  const DWORD again = add(item.get(), 2, intervalTimer(10, 0, 0));
  EXPECT_EQ(again >> 16, id >> 16);
  EXPECT_NE(again, id);
  EXPECT_EQ(pool->removeTimer(id), S_FALSE);
  EXPECT_EQ(pool->removeTimer(again), S_OK);
  // Each removal completed its timer once with that timer's own parameter; the refused ids
  // completed nothing.
  EXPECT_EQ(item->starts(), (Items{"C1", "C2"}));
}

TEST_F(Timers, ArgumentsAreChecked) {
  DWORD id = 0;
  const THREADPOOLTIMER t = intervalTimer(1, 0, 0);
  EXPECT_EQ(pool->addTimer(nullptr, 1, t, &id), E_POINTER);
  EXPECT_EQ(pool->addTimer(item.get(), 1, t, nullptr), E_POINTER);
  // A refused call leaves no timer behind.
  EXPECT_EQ(stats(pool.get()).timers, 0u);
}

TEST_F(Timers, CallbackRemovesItsOwnTimer) {
  for (DWORD onTimerThread : {0u, TPTIMER_ON_TIMER_THREAD}) {
    SCOPED_TRACE(onTimerThread);
    auto client = newItem();
    DWORD id = 0;
    std::atomic<HRESULT> removed{E_FAIL};
    // The hook reads id by reference. That works because the clock does not move before add has
    // returned and id is set.
    client->setHook([&](DWORD_PTR) { removed = pool->removeTimer(id); });
    id = add(client.get(), 5, intervalTimer(0, 100, onTimerThread));
    advance(100);
    ASSERT_TRUE(client->waitCompletes(1));
    EXPECT_EQ(removed.load(), S_OK);
    // Complete comes after the run has returned, never inside it.
    EXPECT_EQ(client->calls(), (Items{"E5", "e5", "C5"}));
    // Five more periods pass, and the removed timer does not run again.
    advance(500);
    ASSERT_TRUE(pool->waitIdle(kWaitMs));
    EXPECT_EQ(client->executes(), 1);
  }
}

TEST_F(Timers, RemovedTimerDoesNotRunQueuedFirings) {
  // One slot held by a blocking item, so the timer's firings stay queued.
  PoolUse small = TThreadPool::acquire(privateConfig(1, 60000), clock);
  Gate gate;
  auto blocker = newItem();
  blocker->setHook([&](DWORD_PTR) { gate.wait(); });
  small->queueWorkItem(blocker.get(), 0);
  ASSERT_TRUE(blocker->waitRunning(1));
  DWORD id = 0;
  ASSERT_EQ(small->addTimer(item.get(), 1, intervalTimer(0, 100, 0), &id), S_OK);
  for (int i = 0; i < 3; ++i) {
    clock->advance(100);
    ASSERT_TRUE(small->waitTimerPass(clock->monotonicMs(), kWaitMs));
  }
  // Firings are not merged: three periods leave three queued items.
  EXPECT_EQ(stats(small.get()).queuedItems, 3u);
  // Cancelling drops the three queued firings, but the timer lives on, so Complete is not called
  // and the result is S_FALSE.
  EXPECT_EQ(small->cancelWorkItems(item.get()), S_FALSE);  // the timer keeps its parameter
  EXPECT_EQ(stats(small.get()).queuedItems, 0u);
  // One more firing gets queued, and removeTimer has to take it off the queue as well as complete
  // the timer.
  clock->advance(100);
  ASSERT_TRUE(small->waitTimerPass(clock->monotonicMs(), kWaitMs));
  EXPECT_EQ(small->removeTimer(id), S_OK);
  EXPECT_EQ(item->calls(), Items{"C1"});
  EXPECT_EQ(stats(small.get()).queuedItems, 0u);
  gate.open();
  ASSERT_TRUE(small->waitIdle(kWaitMs));
  EXPECT_EQ(item->executes(), 0);
}

TEST_F(Timers, ShutdownCompletesEveryTimer) {
  auto kept = newItem();
  auto calendar = newItem();
  add(kept.get(), 1, intervalTimer(1, 0, TPTIMER_KEEP));
  THREADPOOLTIMER t{};
  t.pattern = anyTime();
  // The clock stands in 2024, so this pattern cannot match and the timer is still waiting at the
  // shutdown.
  t.pattern.wYear = 1999;
  add(calendar.get(), 2, t);
  EXPECT_EQ(stats(pool.get()).threads, 1u);  // the timer thread
  pool.reset();
  // Read straight after the reset: the shutdown has completed the timers by the time it returns.
  EXPECT_EQ(kept->calls(), Items{"C1"});
  EXPECT_EQ(calendar->calls(), Items{"C2"});
  EXPECT_TRUE(waitNoThreads());
}

TEST_F(Timers, ShutdownFromACallbackOnTheTimerThread) {
  auto other = newItem();
  add(other.get(), 2, intervalTimer(10, 0, 0));
  item->setHook([&](DWORD_PTR) { pool.reset(); });
  add(item.get(), 1, intervalTimer(0, 100, TPTIMER_ON_TIMER_THREAD));
  // The clock is moved directly, because the fixture's advance would go on to use the pool that
  // the callback has just dropped.
  clock->advance(100);
  ASSERT_TRUE(item->waitCompletes(1));
  ASSERT_TRUE(other->waitCompletes(1));
  // The shutdown runs inside this item's own callback, yet its Complete waits until Execute has
  // returned.
  EXPECT_EQ(item->calls(), (Items{"E1", "e1", "C1"}));
  EXPECT_EQ(other->calls(), Items{"C2"});
  EXPECT_TRUE(waitNoThreads());
}

}  // namespace
}  // namespace qxutilcls::test
