// The thread pool behind TThreadPoolManager: a FIFO queue of work items served by worker threads
// that a dispatcher starts on demand (limited by worker slots), and a timer thread that fires
// interval timers and, once a second, checks the calendar timers against the UTC time.
//
// Client code (IThreadPoolItem::Execute and Complete) is never called while one of the pool's
// locks is held, so a client may queue, cancel, add or remove timers, and even release the last
// user of the pool, from inside its own callbacks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "qx/comptr.h"
#include "qxutilcls/threadpool.h"
#include "threadpool/pooltimers.h"

namespace qxutilcls {

// The configuration after merging the caller's block over the defaults.
struct PoolConfig {
  DWORD shared = 1;
  DWORD maxSlots = 16;
  DWORD dispatcherWaitMs = 10000;
  DWORD workerIdleWaitMs = 5000;
  DWORD reserved = 1000;
};
inline constexpr DWORD kPoolConfigSize = 24;
inline constexpr DWORD kPoolStatsSize = 40;

// Merges a configuration block over the defaults, reading only the fields that lie inside the
// block's own size (null: the defaults).
PoolConfig mergePoolConfig(const THREADPOOLCONFIG* config);

// A work item: one client interface and parameter, shared by the queue, the worker running it
// and (for a timer) the timer. Complete is delivered at most once; when completeAfterRun is set
// it is delivered as the last reference goes, that is after the run that holds it returned.
class tagEvent {
 public:
  tagEvent(IThreadPoolItem* item, DWORD_PTR param, bool timerOwned);
  tagEvent(const tagEvent&) = delete;
  tagEvent& operator=(const tagEvent&) = delete;

  ULONG AddRef() { return static_cast<ULONG>(refs_.fetch_add(1) + 1); }
  // The last release may call the client's Complete: never call it under a pool lock.
  ULONG Release();

  IThreadPoolItem* item() const { return item_.get(); }
  DWORD_PTR param() const { return param_; }
  bool timerOwned() const { return timerOwned_; }

  // Claims the one Complete delivery; false when it was claimed before.
  bool claimComplete() { return completed_.exchange(1) == 0; }
  void setCompleteAfterRun() { completeAfterRun_.store(true); }
  // A removed timer's runs that have not started yet are skipped.
  void cancelRuns() { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }

  // Execute, guarded against exceptions escaping client code.
  void run();

 private:
  ~tagEvent() = default;

  std::atomic<LONG> refs_{1};
  qx::ComPtr<IThreadPoolItem> item_;
  DWORD_PTR param_;
  bool timerOwned_;
  std::atomic<bool> completeAfterRun_{false};
  std::atomic<LONG> completed_{0};
  std::atomic<bool> cancelled_{false};
};
using EventPtr = qx::ComPtr<tagEvent>;

// Counts a pool thread in or out of TThreadPool::liveThreads().
void noteLiveThread(LONG delta);

// Calls item->Complete(params, count), guarded against exceptions escaping client code.
HRESULT callComplete(IThreadPoolItem* item, DWORD_PTR* params, ULONG count);

class TThreadPool;

// One user's hold on a pool (a manager object holds one). Dropping the last user of a pool shuts
// it down; the memory stays until the last thread of the pool has ended.
class PoolUse {
 public:
  PoolUse() = default;
  ~PoolUse() { reset(); }
  PoolUse(PoolUse&& o) noexcept : pool_(std::move(o.pool_)) {}
  PoolUse& operator=(PoolUse&& o) noexcept;
  PoolUse(const PoolUse&) = delete;
  PoolUse& operator=(const PoolUse&) = delete;

  TThreadPool* operator->() const { return pool_.get(); }
  TThreadPool* get() const { return pool_.get(); }
  explicit operator bool() const { return pool_ != nullptr; }
  void reset();

 private:
  friend class TThreadPool;
  explicit PoolUse(std::shared_ptr<TThreadPool> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<TThreadPool> pool_;
};

class TThreadPool : public std::enable_shared_from_this<TThreadPool> {
 public:
  // Takes a pool for the configuration: the process's shared pool (made on first use, with the
  // configuration of that first user) or a pool of its own. The clock drives the timers; null
  // takes the system clocks. Returns an empty hold when no pool could be made.
  static PoolUse acquire(const PoolConfig& config, std::shared_ptr<TimerClock> clock = nullptr);

  ~TThreadPool();
  TThreadPool(const TThreadPool&) = delete;
  TThreadPool& operator=(const TThreadPool&) = delete;

  HRESULT queueWorkItem(IThreadPoolItem* item, DWORD_PTR param);
  HRESULT cancelWorkItems(IThreadPoolItem* item);
  HRESULT addTimer(IThreadPoolItem* item, DWORD_PTR param, const THREADPOOLTIMER& timer, DWORD* id);
  HRESULT removeTimer(DWORD id);
  // Fills the whole 40-byte record.
  void statistics(THREADPOOLSTATS* stats);

  const PoolConfig& config() const { return config_; }
  bool isShared() const { return shared_; }

  // Queues an item that the caller already referenced for the queue (the timer thread's firing).
  void queueEvent(EventPtr ev);
  // Runs one item on the calling thread, as a worker does.
  void runEvent(EventPtr ev);
  // Takes every queued run of this item out of the queue (a removed timer's).
  void dropQueued(tagEvent* ev);

  // For tests and diagnostics: waits until no item is queued or running; false on time-out.
  bool waitIdle(DWORD timeoutMs);
  // Waits until the timer thread has handled everything due up to the monotonic time atMs.
  bool waitTimerPass(uint64_t atMs, DWORD timeoutMs);
  // Threads of all pools of the process that are still running (workers after a shutdown
  // included); a library must not be unloaded while any is left.
  static LONG liveThreads();

 private:
  friend class PoolUse;
  TThreadPool(const PoolConfig& config, bool shared, std::shared_ptr<TimerClock> clock);

  static void releaseUse(std::shared_ptr<TThreadPool>& pool);
  void shutdown();
  void dispatcherMain();
  void workerMain(std::shared_ptr<TThreadPool> self, EventPtr first, bool holdsSlot);
  // Runs an item taken from the queue (busy_ already counts it) and releases it.
  void runTaken(EventPtr ev);
  // Delivers one Complete per client for queued items that were not run, in queue order.
  static void completeUnrun(std::deque<EventPtr>& items);

  const PoolConfig config_;
  const bool shared_;
  DWORD users_ = 0;  // guarded by the process-wide pool lock

  // m_ guards the queue, the counters and the dispatcher's state. Client code is never called
  // while it is held.
  std::mutex m_;
  std::condition_variable dispatchCv_;  // the dispatcher: work that no idle worker can take, stop
  std::condition_variable workCv_;      // idle workers: work queued, stop
  std::condition_variable slotCv_;      // the dispatcher: a slot came free, stop
  std::condition_variable stateCv_;     // a worker ended, the pool went idle
  std::deque<EventPtr> queue_;
  DWORD freeSlots_;
  DWORD idle_ = 0;
  DWORD busy_ = 0;
  DWORD workers_ = 0;
  bool stopping_ = false;
  std::thread dispatcher_;
  bool dispatcherRunning_ = false;

  TTimerWindowThread timers_;
};

}  // namespace qxutilcls
