#include "threadpool/threadpool.h"

#include <chrono>
#include <climits>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

namespace qxutilcls {

namespace {

// Guards the shared pool's creation and every pool's user count.
std::mutex gPoolsMutex;
std::weak_ptr<TThreadPool> gSharedPool;
std::atomic<LONG> gLiveThreads{0};
// The pool whose worker the current thread is (shutdown does not wait for its own caller).
thread_local const TThreadPool* tWorkerOf = nullptr;

std::chrono::milliseconds ms(DWORD v) { return std::chrono::milliseconds(v); }

}  // namespace

PoolConfig mergePoolConfig(const THREADPOOLCONFIG* config) {
  PoolConfig c;
  if (!config) return c;
  // The block may be shorter than the record: read only what lies inside its own size.
  const DWORD size = config->cbSize;
  const auto* bytes = reinterpret_cast<const unsigned char*>(config);
  auto field = [&](DWORD offset, DWORD& out) {
    if (size >= offset + 4 && offset + 4 <= kPoolConfigSize) std::memcpy(&out, bytes + offset, 4);
  };
  field(4, c.shared);
  field(8, c.maxSlots);
  field(12, c.dispatcherWaitMs);
  field(16, c.workerIdleWaitMs);
  field(20, c.reserved);
  return c;
}

// ---- tagEvent ----------------------------------------------------------------------------------

tagEvent::tagEvent(IThreadPoolItem* item, DWORD_PTR param, bool timerOwned)
    : item_(item), param_(param), timerOwned_(timerOwned) {}

ULONG tagEvent::Release() {
  const LONG left = refs_.fetch_sub(1) - 1;
  if (left == 0) {
    if (completeAfterRun_.load() && claimComplete()) callComplete(item_.get(), &param_, 1);
    delete this;
  }
  return static_cast<ULONG>(left);
}

void tagEvent::run() {
  try {
    item_->Execute(param_);
  } catch (...) {
    // A client's exception must not end a pool thread; Execute's result is ignored as well.
  }
}

HRESULT callComplete(IThreadPoolItem* item, DWORD_PTR* params, ULONG count) {
  try {
    return item->Complete(params, count);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// ---- PoolUse -----------------------------------------------------------------------------------

PoolUse& PoolUse::operator=(PoolUse&& o) noexcept {
  if (this != &o) {
    reset();
    pool_ = std::move(o.pool_);
  }
  return *this;
}

void PoolUse::reset() {
  if (pool_) TThreadPool::releaseUse(pool_);
}

// ---- TThreadPool -------------------------------------------------------------------------------

TThreadPool::TThreadPool(const PoolConfig& config, bool shared, std::shared_ptr<TimerClock> clock)
    : config_(config), shared_(shared), freeSlots_(config.maxSlots), timers_(this, std::move(clock)) {}

TThreadPool::~TThreadPool() {
  // shutdown() has joined the dispatcher; this is only a guard against a pool that never ran.
  if (dispatcher_.joinable()) dispatcher_.detach();
}

PoolUse TThreadPool::acquire(const PoolConfig& config, std::shared_ptr<TimerClock> clock) {
  // The slot count is a semaphore's maximum: it must be positive and fit a LONG.
  if (config.maxSlots == 0 || config.maxSlots > static_cast<DWORD>(LONG_MAX)) return PoolUse();
  std::lock_guard lk(gPoolsMutex);
  try {
    if (config.shared) {
      std::shared_ptr<TThreadPool> pool = gSharedPool.lock();
      if (!pool) {
        pool.reset(new TThreadPool(config, true, std::move(clock)));
        gSharedPool = pool;
      }
      ++pool->users_;
      return PoolUse(std::move(pool));
    }
    std::shared_ptr<TThreadPool> pool(new TThreadPool(config, false, std::move(clock)));
    pool->users_ = 1;
    return PoolUse(std::move(pool));
  } catch (const std::bad_alloc&) {
    return PoolUse();
  }
}

void TThreadPool::releaseUse(std::shared_ptr<TThreadPool>& pool) {
  bool last = false;
  {
    std::lock_guard lk(gPoolsMutex);
    last = --pool->users_ == 0;
    if (last && pool->shared_) gSharedPool.reset();
  }
  if (last) pool->shutdown();
  pool.reset();
}

LONG TThreadPool::liveThreads() { return gLiveThreads.load(); }

void noteLiveThread(LONG delta) { gLiveThreads.fetch_add(delta); }

void TThreadPool::shutdown() {
  // Running work is waited for at most as long as the dispatcher waits for a slot; work still
  // running after that ends on its own, holding the pool's memory until it does.
  const DWORD waitMs = config_.dispatcherWaitMs;
  timers_.stop(waitMs);
  std::deque<EventPtr> unrun;
  {
    std::lock_guard lk(m_);
    stopping_ = true;
    unrun.swap(queue_);
    dispatchCv_.notify_all();
    slotCv_.notify_all();
    workCv_.notify_all();
  }
  if (dispatcher_.joinable()) dispatcher_.join();  // it never runs client code, so it ends at once
  {
    std::unique_lock lk(m_);
    const DWORD self = tWorkerOf == this ? 1 : 0;
    stateCv_.wait_for(lk, ms(waitMs), [&] { return workers_ <= self; });
  }
  completeUnrun(unrun);
}

void TThreadPool::completeUnrun(std::deque<EventPtr>& items) {
  // Timer runs are just dropped: a timer's parameter is completed when the timer goes.
  std::vector<std::pair<IThreadPoolItem*, std::vector<DWORD_PTR>>> byClient;
  for (const EventPtr& ev : items) {
    if (ev->timerOwned() || !ev->claimComplete()) continue;
    auto it = byClient.begin();
    while (it != byClient.end() && it->first != ev->item()) ++it;
    if (it == byClient.end()) it = byClient.insert(byClient.end(), {ev->item(), {}});
    it->second.push_back(ev->param());
  }
  // The items still hold the clients while they are told.
  for (auto& [client, params] : byClient) callComplete(client, params.data(), static_cast<ULONG>(params.size()));
  items.clear();
}

HRESULT TThreadPool::queueWorkItem(IThreadPoolItem* item, DWORD_PTR param) {
  if (!item) return E_POINTER;
  EventPtr ev;
  try {
    ev = EventPtr::attach(new tagEvent(item, param, false));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  std::unique_lock lk(m_);
  if (stopping_) return E_UNEXPECTED;
  if (!dispatcherRunning_) {
    try {
      dispatcher_ = std::thread(&TThreadPool::dispatcherMain, this);
    } catch (const std::system_error&) {
      lk.unlock();
      return E_OUTOFMEMORY;  // the caller keeps its parameter: nothing is completed
    }
    dispatcherRunning_ = true;
  }
  queue_.push_back(std::move(ev));
  if (idle_ > 0) workCv_.notify_one();
  if (queue_.size() > idle_) dispatchCv_.notify_one();
  return S_OK;
}

void TThreadPool::queueEvent(EventPtr ev) {
  std::unique_lock lk(m_);
  if (stopping_) {
    lk.unlock();
    return;  // a timer's run after the shutdown: its Complete follows the timer's removal
  }
  if (!dispatcherRunning_) {
    try {
      dispatcher_ = std::thread(&TThreadPool::dispatcherMain, this);
    } catch (const std::system_error&) {
      lk.unlock();
      return;  // this firing is lost; the timer fires again at its next time
    }
    dispatcherRunning_ = true;
  }
  queue_.push_back(std::move(ev));
  if (idle_ > 0) workCv_.notify_one();
  if (queue_.size() > idle_) dispatchCv_.notify_one();
}

void TThreadPool::dropQueued(tagEvent* ev) {
  std::deque<EventPtr> dropped;
  {
    std::lock_guard lk(m_);
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (it->get() == ev) {
        dropped.push_back(std::move(*it));
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
    if (queue_.empty() && busy_ == 0) stateCv_.notify_all();
  }
}

HRESULT TThreadPool::cancelWorkItems(IThreadPoolItem* item) {
  if (!item) return E_POINTER;
  std::deque<EventPtr> removed;
  {
    std::lock_guard lk(m_);
    for (auto it = queue_.begin(); it != queue_.end();) {
      if ((*it)->item() == item) {
        removed.push_back(std::move(*it));
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
    if (queue_.empty() && busy_ == 0) stateCv_.notify_all();
  }
  // A timer's queued runs are dropped too, but its parameter stays with the timer until it is
  // removed, so only plain work items are completed here.
  std::vector<DWORD_PTR> params;
  for (const EventPtr& ev : removed)
    if (!ev->timerOwned() && ev->claimComplete()) params.push_back(ev->param());
  removed.clear();
  if (params.empty()) return S_FALSE;
  return callComplete(item, params.data(), static_cast<ULONG>(params.size()));
}

HRESULT TThreadPool::addTimer(IThreadPoolItem* item, DWORD_PTR param, const THREADPOOLTIMER& timer, DWORD* id) {
  if (!item || !id) return E_POINTER;
  try {
    return timers_.add(item, param, timer, id, shared_from_this());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT TThreadPool::removeTimer(DWORD id) { return timers_.remove(id); }

void TThreadPool::statistics(THREADPOOLSTATS* stats) {
  DWORD users = 1;
  if (shared_) {
    std::lock_guard lk(gPoolsMutex);
    users = users_;
  }
  const bool timerThread = timers_.running();
  const DWORD timers = timers_.timerCount();
  std::lock_guard lk(m_);
  stats->cbSize = kPoolStatsSize;
  stats->users = users;
  stats->maxSlots = config_.maxSlots;
  stats->dispatcherWaitMs = config_.dispatcherWaitMs;
  stats->reserved = config_.reserved;
  stats->busyWorkers = busy_;
  stats->idleWorkers = idle_;
  stats->threads = workers_ + (dispatcherRunning_ ? 1 : 0) + (timerThread ? 1 : 0);
  stats->queuedItems = static_cast<DWORD>(queue_.size());
  stats->timers = timers;
}

bool TThreadPool::waitIdle(DWORD timeoutMs) {
  std::unique_lock lk(m_);
  return stateCv_.wait_for(lk, ms(timeoutMs), [&] { return queue_.empty() && busy_ == 0; });
}

bool TThreadPool::waitTimerPass(uint64_t atMs, DWORD timeoutMs) { return timers_.waitPass(atMs, timeoutMs); }

void TThreadPool::runEvent(EventPtr ev) {
  {
    std::lock_guard lk(m_);
    ++busy_;
  }
  runTaken(std::move(ev));
}

void TThreadPool::runTaken(EventPtr ev) {
  if (!ev->cancelled()) ev->run();
  ev.reset();  // the last reference delivers a pending Complete, after the run
  std::lock_guard lk(m_);
  --busy_;
  if (busy_ == 0 && queue_.empty()) stateCv_.notify_all();
}

void TThreadPool::dispatcherMain() {
  std::unique_lock lk(m_);
  for (;;) {
    // Work that idle workers will take is left to them.
    dispatchCv_.wait(lk, [&] { return stopping_ || queue_.size() > idle_; });
    if (stopping_) break;
    slotCv_.wait_for(lk, ms(config_.dispatcherWaitMs),
                     [&] { return stopping_ || freeSlots_ > 0 || queue_.size() <= idle_; });
    if (stopping_) break;
    if (queue_.size() <= idle_) continue;  // a worker came free and took it meanwhile
    // After the wait a worker starts without a slot: the slot count is a soft limit, so that
    // long-running items cannot hold up the rest of the queue for ever.
    const bool holdsSlot = freeSlots_ > 0;
    if (holdsSlot) --freeSlots_;
    EventPtr ev = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    ++workers_;
    gLiveThreads.fetch_add(1);
    try {
      std::thread(&TThreadPool::workerMain, this, shared_from_this(), ev, holdsSlot).detach();
    } catch (const std::system_error&) {
      // No thread now: put the item back and try again when a worker ends or after the wait.
      gLiveThreads.fetch_sub(1);
      --workers_;
      --busy_;
      if (holdsSlot) ++freeSlots_;
      queue_.push_front(std::move(ev));
      slotCv_.wait_for(lk, ms(config_.dispatcherWaitMs), [&] { return stopping_; });
      continue;
    }
    // The worker may have finished already, making this the item's last reference.
    lk.unlock();
    ev.reset();
    lk.lock();
  }
  dispatcherRunning_ = false;
}

void TThreadPool::workerMain(std::shared_ptr<TThreadPool> self, EventPtr first, bool holdsSlot) {
  tWorkerOf = this;
  runTaken(std::move(first));
  std::unique_lock lk(m_);
  for (;;) {
    if (stopping_) break;
    if (!queue_.empty()) {
      EventPtr ev = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
      lk.unlock();
      runTaken(std::move(ev));
      lk.lock();
      continue;
    }
    // Thread priorities are not raised here: on Linux that needs privileges, and an idle
    // worker that is woken takes the queue's head under the lock anyway.
    ++idle_;
    const bool work = workCv_.wait_for(lk, ms(config_.workerIdleWaitMs), [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    dispatchCv_.notify_one();
    if (!work || stopping_) break;
  }
  --workers_;
  if (holdsSlot) {
    ++freeSlots_;
    slotCv_.notify_one();
  }
  stateCv_.notify_all();
  lk.unlock();
  tWorkerOf = nullptr;
  self.reset();  // may be the pool's last reference
  gLiveThreads.fetch_sub(1);
}

}  // namespace qxutilcls
