/*
 * Keeps a pool's interval and calendar timers and decides when each one fires. Adding the first
 * timer starts the thread; it then repeats passes that collect due timers under m_, release the
 * lock, and either run their events itself or hand them to the pool's queue. Between passes it
 * sleeps until the nearest deadline, and adding, removing, stopping or a clock move wakes it
 * through cv_. Client code may call back into this object, so events are run and released without
 * m_ held.
 */
#include "threadpool/pooltimers.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "qx/oleauto.h"
#include "threadpool/threadpool.h"

namespace qxutilcls {

namespace {

class SystemTimerClock final : public TimerClock {
 public:
  uint64_t monotonicMs() override {
    auto d = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  }
  void utcTime(SYSTEMTIME* st) override { GetSystemTime(st); }
  void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint64_t deadlineMs,
                 const std::function<bool()>& pred) override {
    // Deadlines are at most a second or one timer period away; the cap keeps the conversion to
    // a time point far from overflow whatever a period is.
    const uint64_t now = monotonicMs();
    // A deadline already passed gives 0 instead of wrapping the unsigned subtraction. Returning
    // early because of the cap does no harm, since threadMain reads the clock again and computes a
    // new deadline.
    const uint64_t wait = deadlineMs > now ? std::min<uint64_t>(deadlineMs - now, 86400000ull) : 0;
    cv.wait_for(lock, std::chrono::milliseconds(wait), pred);
  }
};

// Process-wide sequence of timer ids; the low 16 bits go into the id. 0 is skipped, so that no
// timer id is ever 0 (callers keep 0 as "no timer").
std::atomic<uint32_t> gTimerSequence{0};

WORD nextSequence() {
  for (;;) {
    // The counter is shared by both arrays of every pool. After 65535, the value 65536 truncates
    // to 0 and is skipped, so the next sequence is 1.
    const WORD s = static_cast<WORD>(gTimerSequence.fetch_add(1) + 1);
    if (s != 0) return s;
  }
}

// TPTIMER_KEEP overrides TPTIMER_ONCE: with both set, the timer stays in its array.
bool firesOnce(DWORD flags) { return (flags & TPTIMER_ONCE) && !(flags & TPTIMER_KEEP); }

}  // namespace

std::shared_ptr<TimerClock> systemTimerClock() {
  static const std::shared_ptr<TimerClock> clock = std::make_shared<SystemTimerClock>();
  return clock;
}

// Out-of-range fields act as wildcards; Sunday is 0, so only a weekday above 6 is one. Seconds and
// milliseconds are lower bounds because checks come about once a second and could miss an exact
// value: minute 30, second 10, millisecond 0 matches from 30:10 through 30:59.
bool calendarPatternMatches(const SYSTEMTIME& p, const SYSTEMTIME& now) {
  return (p.wYear == 0 || p.wYear == now.wYear) &&                          //
         (p.wMonth == 0 || p.wMonth > 12 || p.wMonth == now.wMonth) &&      //
         (p.wDayOfWeek > 6 || p.wDayOfWeek == now.wDayOfWeek) &&            //
         (p.wDay == 0 || p.wDay > 31 || p.wDay == now.wDay) &&              //
         (p.wHour > 23 || p.wHour == now.wHour) &&                          //
         (p.wMinute >= 60 || p.wMinute == now.wMinute) &&                   //
         (p.wSecond >= 60 || now.wSecond >= p.wSecond) &&                   //
         (p.wMilliseconds >= 1000 || now.wMilliseconds >= p.wMilliseconds);
}

uint64_t intervalPeriodMs(const SYSTEMTIME& p) {
  return uint64_t(p.wDay) * 86400000ull + uint64_t(p.wHour) * 3600000ull + uint64_t(p.wMinute) * 60000ull +
         uint64_t(p.wSecond) * 1000ull + uint64_t(p.wMilliseconds);
}

// ---- TTimerArray -------------------------------------------------------------------------------

DWORD TTimerArray::insert(std::unique_ptr<TTimerObject>& timer, WORD sequence) {
  size_t index = 0;
  while (index < items_.size() && items_[index].timer) ++index;
  if (index == items_.size()) {
    if (index >= kMaxItems) return 0;
    if (items_.size() == items_.capacity()) items_.reserve(items_.size() + 16);
    items_.emplace_back();
  }
  // Index 2 with sequence 5 gives 131077, which find splits back into 2 and 5. The kMaxItems limit
  // keeps the index within the upper 16 bits.
  const DWORD id = static_cast<DWORD>(index) * 65536u + sequence;
  timer->id = id;
  items_[index].timer = std::move(timer);
  items_[index].sequence = sequence;
  ++active_;
  return id;
}

TTimerObject* TTimerArray::find(DWORD id) const {
  const size_t index = id >> 16;
  if (index >= items_.size() || !items_[index].timer || items_[index].sequence != (id & 0xFFFF)) return nullptr;
  return items_[index].timer.get();
}

std::unique_ptr<TTimerObject> TTimerArray::take(DWORD id) {
  if (!find(id)) return nullptr;
  --active_;
  return std::move(items_[id >> 16].timer);
}

std::vector<std::unique_ptr<TTimerObject>> TTimerArray::takeAll() {
  std::vector<std::unique_ptr<TTimerObject>> all;
  for (auto& item : items_)
    if (item.timer) all.push_back(std::move(item.timer));
  items_.clear();
  active_ = 0;
  return all;
}

// ---- TTimerWindowThread ------------------------------------------------------------------------

TTimerWindowThread::TTimerWindowThread(TThreadPool* pool, std::shared_ptr<TimerClock> clock)
    : pool_(pool), clock_(clock ? std::move(clock) : systemTimerClock()) {
  clock_->subscribe(this);
  subscribed_ = true;
}

TTimerWindowThread::~TTimerWindowThread() {
  if (subscribed_) clock_->unsubscribe(this);
  // stop() has joined or detached the thread; a pool is always shut down before it goes.
  if (thread_.joinable()) thread_.detach();
}

void TTimerWindowThread::clockChanged() {
  std::lock_guard lk(m_);
  ++wakeGeneration_;
  cv_.notify_all();
}

HRESULT TTimerWindowThread::add(IThreadPoolItem* item, DWORD_PTR param, const THREADPOOLTIMER& desc, DWORD* id,
                                const std::shared_ptr<TThreadPool>& keepAlive) {
  auto timer = std::make_unique<TTimerObject>();
  timer->desc = desc;
  timer->event = EventPtr::attach(new tagEvent(item, param, true));
  const bool interval = desc.flags & TPTIMER_INTERVAL;
  if (interval) timer->periodMs = std::max(intervalPeriodMs(desc.pattern), kMinIntervalMs);

  std::unique_lock lk(m_);
  if (stop_) return E_UNEXPECTED;
  const uint64_t now = clock_->monotonicMs();
  if (!started_) {
    nextTickMs_ = now + kCalendarTickMs;
    // Counted before the thread exists, so that its own decrement at exit cannot come first; a
    // failed start takes the count back.
    noteLiveThread(1);
    try {
      // The new thread blocks on m_ until this call lets go, so its first pass already sees
      // started_ and the inserted timer.
      thread_ = std::thread(&TTimerWindowThread::threadMain, this, keepAlive);
    } catch (const std::system_error&) {
      noteLiveThread(-1);
      return E_OUTOFMEMORY;
    }
    started_ = true;
  }
  timer->dueMs = now + timer->periodMs;
  const DWORD newId = (interval ? intervals_ : calendars_).insert(timer, nextSequence());
  if (newId == 0) {
    lk.unlock();
    timer.reset();  // never fired: it goes with its work item, outside the lock
    return E_OUTOFMEMORY;
  }
  ++wakeGeneration_;
  cv_.notify_all();
  *id = newId;
  return S_OK;
}

HRESULT TTimerWindowThread::remove(DWORD id) {
  std::unique_ptr<TTimerObject> timer;
  {
    std::lock_guard lk(m_);
    timer = intervals_.take(id);
    // Both arrays number their items from 0, so the sequence half is what keeps an interval id
    // from naming a calendar timer.
    if (!timer) timer = calendars_.take(id);
    if (!timer) return S_FALSE;
    ++wakeGeneration_;
    cv_.notify_all();
  }
  EventPtr ev = std::move(timer->event);
  timer.reset();
  // This also stops a run that has left the queue but not started, because runTaken checks the
  // flag. Complete comes with the last reference: when ev goes at the end of this method, or after
  // a run still in progress.
  ev->cancelRuns();
  ev->setCompleteAfterRun();
  // Runs still queued are dropped now; a run in progress keeps the item, and Complete then
  // follows that run instead of overtaking it.
  pool_->dropQueued(ev.get());
  return S_OK;
}

DWORD TTimerWindowThread::timerCount() {
  std::lock_guard lk(m_);
  return intervals_.active() + calendars_.active();
}

bool TTimerWindowThread::running() {
  std::lock_guard lk(m_);
  return started_ && !ended_;
}

void TTimerWindowThread::stop(DWORD waitMs) {
  std::vector<std::unique_ptr<TTimerObject>> timers;
  bool ended = true;
  {
    std::unique_lock lk(m_);
    stop_ = true;
    cv_.notify_all();
    // On the timer thread itself this wait could only time out, since ended_ is set after the
    // current callback returns.
    if (started_ && thread_.get_id() != std::this_thread::get_id())
      passCv_.wait_for(lk, std::chrono::milliseconds(waitMs), [&] { return ended_; });
    ended = ended_;
    timers = intervals_.takeAll();
    for (auto& t : calendars_.takeAll()) timers.push_back(std::move(t));
  }
  if (thread_.joinable()) {
    // A thread stopped from one of its own callbacks, or stuck in one, ends by itself later;
    // it holds the pool until then.
    if (ended && thread_.get_id() != std::this_thread::get_id())
      thread_.join();
    else
      thread_.detach();
  }
  if (subscribed_) {
    // Must be done without m_: unsubscribe may wait for a running clockChanged, which itself needs
    // m_.
    clock_->unsubscribe(this);
    subscribed_ = false;
  }
  for (auto& t : timers) {
    // The thread may still hold collected firings that share these events; cancelling makes
    // runTaken skip them, and the last reference then delivers Complete.
    t->event->cancelRuns();
    t->event->setCompleteAfterRun();
    t.reset();
  }
}

bool TTimerWindowThread::waitPass(uint64_t atMs, DWORD timeoutMs) {
  std::unique_lock lk(m_);
  // True at once if no thread was started or it has ended. Otherwise a finished pass must have
  // read a time of at least atMs; events it queued for workers may still be waiting to run.
  return passCv_.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                          [&] { return !started_ || ended_ || passedMs_ >= atMs; });
}

std::unique_ptr<TTimerObject> TTimerWindowThread::takeFired(DWORD id, bool interval) {
  auto timer = (interval ? intervals_ : calendars_).take(id);
  if (timer) timer->event->setCompleteAfterRun();
  return timer;
}

void TTimerWindowThread::collectCalendar(std::vector<Firing>& out) {
  SYSTEMTIME now{};
  clock_->utcTime(&now);
  calendars_.forEach([&](TTimerObject& t) {
    const bool matches = calendarPatternMatches(t.desc.pattern, now);
    // Fires only when the pattern goes from not matching to matching, so a match lasting many
    // checks gives one firing. A new timer starts as not matching and fires at its first check if
    // the pattern already holds.
    if (matches && !t.matching) out.push_back({t.event, t.desc.flags, nextTickMs_, t.id});
    t.matching = matches;
  });
}

void TTimerWindowThread::collectIntervals(uint64_t now, std::vector<Firing>& out) {
  intervals_.forEach([&](TTimerObject& t) {
    if (t.dueMs > now) return;
    out.push_back({t.event, t.desc.flags, t.dueMs, t.id});
    // Late firings are not made up for: the next one is a whole period after this pass.
    t.dueMs += t.periodMs;
    // With due time 100 and period 50, a pass at 120 keeps the rhythm and sets 150, while a pass
    // at 210 finds 150 already past and sets 260.
    if (t.dueMs <= now) t.dueMs = now + t.periodMs;
  });
}

uint64_t TTimerWindowThread::nextDeadline() {
  uint64_t deadline = nextTickMs_;
  intervals_.forEach([&](TTimerObject& t) { deadline = std::min(deadline, t.dueMs); });
  return deadline;
}

void TTimerWindowThread::threadMain(std::shared_ptr<TThreadPool> keepAlive) {
  std::unique_lock lk(m_);
  while (!stop_) {
    const uint64_t now = clock_->monotonicMs();
    std::vector<Firing> firing;
    if (now >= nextTickMs_) {
      collectCalendar(firing);
      nextTickMs_ += kCalendarTickMs;
      // Missed checks are skipped, not repeated: a tick due at 1000 and served at 2500 is followed
      // by one at 3500.
      if (nextTickMs_ <= now) nextTickMs_ = now + kCalendarTickMs;
    }
    collectIntervals(now, firing);
    if (!firing.empty()) {
      // Merges both kinds into due order: an interval timer due at 990 goes before the calendar
      // tick of 1000, and equal times go by id.
      std::stable_sort(firing.begin(), firing.end(), [](const Firing& a, const Firing& b) {
        return a.dueMs != b.dueMs ? a.dueMs < b.dueMs : a.id < b.id;
      });
      // Timers that fire once leave their array before they run.
      std::vector<std::unique_ptr<TTimerObject>> fired;
      for (const Firing& f : firing)
        if (firesOnce(f.flags))
          if (auto t = takeFired(f.id, f.flags & TPTIMER_INTERVAL)) fired.push_back(std::move(t));
      lk.unlock();
      // The firing list still references these events, so destroying the timers here cannot
      // deliver Complete before the run.
      fired.clear();
      for (Firing& f : firing) {
        if (f.flags & TPTIMER_ON_TIMER_THREAD)
          pool_->runEvent(std::move(f.event));
        else
          pool_->queueEvent(std::move(f.event));
      }
      firing.clear();
      lk.lock();
      // Recorded only after the callbacks on this thread have returned and the other events were
      // handed to the pool, which is what waitPass relies on.
      passedMs_ = std::max(passedMs_, now);
      passCv_.notify_all();
      continue;  // running the timers took time: read the clock again
    }
    passedMs_ = std::max(passedMs_, now);
    passCv_.notify_all();
    // m_ has been held since the clock was read, so any later change must raise the generation
    // after this copy and ends the wait; no wake-up is lost.
    const uint64_t generation = wakeGeneration_;
    clock_->waitUntil(cv_, lk, nextDeadline(), [&] { return stop_ || wakeGeneration_ != generation; });
  }
  ended_ = true;
  passCv_.notify_all();
  lk.unlock();
  // This may be the pool's last reference and destroy this object with it, so the lock is released
  // first and no member is touched afterwards.
  keepAlive.reset();
  noteLiveThread(-1);
}

}  // namespace qxutilcls
