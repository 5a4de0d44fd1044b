// Timers of the thread pool: interval timers on a monotonic clock and calendar timers checked
// once a second against the UTC time, both served by one timer thread per pool.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "qx/comptr.h"
#include "qxutilcls/threadpool.h"

namespace qxutilcls {

class tagEvent;
class TThreadPool;

// Something that waits on a TimerClock and must re-read it when the clock is moved by hand.
class TimerClockListener {
 public:
  virtual void clockChanged() = 0;

 protected:
  ~TimerClockListener() = default;
};

// The clocks the timer thread reads. The system form uses the steady clock and GetSystemTime;
// tests substitute a clock they move by hand, so that timers are checked without waiting.
class TimerClock {
 public:
  virtual ~TimerClock() = default;
  // Milliseconds of a monotonic clock (interval timers, the one-second calendar check).
  virtual uint64_t monotonicMs() = 0;
  // The current UTC time (calendar timers).
  virtual void utcTime(SYSTEMTIME* st) = 0;
  // Waits on cv (lock held) until pred() holds or the monotonic time reaches deadlineMs.
  virtual void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint64_t deadlineMs,
                         const std::function<bool()>& pred) = 0;
  // A clock that moves by itself needs no listeners; a hand-moved one tells them of every move.
  // clockChanged is called without any lock of the clock held that subscribe or unsubscribe
  // would wait for, except that unsubscribe returns only after a running notification is done.
  virtual void subscribe(TimerClockListener*) {}
  virtual void unsubscribe(TimerClockListener*) {}
};
std::shared_ptr<TimerClock> systemTimerClock();

// Whether a calendar pattern matches the UTC time now (see THREADPOOLTIMER).
bool calendarPatternMatches(const SYSTEMTIME& pattern, const SYSTEMTIME& now);
// The period of an interval timer in milliseconds: day, hour, minute, second and milliseconds
// of the pattern, computed in 64 bits (a period of many days does not wrap).
uint64_t intervalPeriodMs(const SYSTEMTIME& pattern);
// Interval timers fire at most this often; a shorter period (also 0) is raised to it.
inline constexpr uint64_t kMinIntervalMs = 10;
inline constexpr uint64_t kCalendarTickMs = 1000;

// One timer: its description, its work item and, for an interval timer, its schedule.
struct TTimerObject {
  THREADPOOLTIMER desc{};
  qx::ComPtr<tagEvent> event;
  bool matching = false;  // calendar: the pattern matched at the last check
  DWORD id = 0;
  uint64_t periodMs = 0;
  uint64_t dueMs = 0;
};

struct tagTTimerObjectAndId {
  std::unique_ptr<TTimerObject> timer;
  WORD sequence = 0;
};

// Timers of one kind. An id is (index of the item) x 65536 + (the item's sequence number);
// empty items are reused, so the sequence half tells a stale id from the item's new timer.
class TTimerArray {
 public:
  static constexpr size_t kMaxItems = 65536;
  // The new timer's id, or 0 when every item is taken (the timer then stays with the caller).
  DWORD insert(std::unique_ptr<TTimerObject>& timer, WORD sequence);
  TTimerObject* find(DWORD id) const;
  std::unique_ptr<TTimerObject> take(DWORD id);
  std::vector<std::unique_ptr<TTimerObject>> takeAll();
  DWORD active() const { return active_; }
  template <class F>
  void forEach(F&& f) {
    for (auto& item : items_)
      if (item.timer) f(*item.timer);
  }

 private:
  std::vector<tagTTimerObjectAndId> items_;
  DWORD active_ = 0;
};

// The timer thread of one pool, started with the first timer. Firing is collected under the
// lock and done outside it: a timer that runs on this thread may remove itself or others.
class TTimerWindowThread final : public TimerClockListener {
 public:
  TTimerWindowThread(TThreadPool* pool, std::shared_ptr<TimerClock> clock);
  ~TTimerWindowThread();

  HRESULT add(IThreadPoolItem* item, DWORD_PTR param, const THREADPOOLTIMER& desc, DWORD* id,
              const std::shared_ptr<TThreadPool>& keepAlive);
  HRESULT remove(DWORD id);
  DWORD timerCount();
  bool running();
  // Stops the thread, waiting at most waitMs for a callback running on it, and removes every
  // timer (their parameters get Complete once no run holds them any more).
  void stop(DWORD waitMs);
  bool waitPass(uint64_t atMs, DWORD timeoutMs);
  TimerClock& clock() { return *clock_; }

  void clockChanged() override;

 private:
  struct Firing {
    qx::ComPtr<tagEvent> event;
    DWORD flags;
    uint64_t dueMs;
    DWORD id;
  };
  void threadMain(std::shared_ptr<TThreadPool> keepAlive);
  void collectCalendar(std::vector<Firing>& out);
  void collectIntervals(uint64_t now, std::vector<Firing>& out);
  // Removes a timer that fires once: its run is the last, Complete follows it.
  std::unique_ptr<TTimerObject> takeFired(DWORD id, bool interval);
  uint64_t nextDeadline() ;

  TThreadPool* pool_;
  std::shared_ptr<TimerClock> clock_;

  // m_ guards both arrays, the schedule and the thread's state.
  std::mutex m_;
  std::condition_variable cv_;      // the thread: a timer came or went, the clock moved, stop
  std::condition_variable passCv_;  // a pass over the due timers is done; the thread ended
  TTimerArray intervals_;
  TTimerArray calendars_;
  std::thread thread_;
  bool started_ = false;
  bool stop_ = false;
  bool ended_ = false;
  uint64_t wakeGeneration_ = 0;
  uint64_t nextTickMs_ = 0;
  uint64_t passedMs_ = 0;
  bool subscribed_ = false;
};

}  // namespace qxutilcls
