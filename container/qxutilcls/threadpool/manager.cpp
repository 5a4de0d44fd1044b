#include "threadpool/manager.h"

#include <algorithm>
#include <cstring>

namespace qxutilcls {

HRESULT TThreadPoolManager::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_IThreadPoolManager) return ReturnInterface(static_cast<IThreadPoolManager*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

void TThreadPoolManager::FinalRelease() {
  std::shared_ptr<PoolUse> old;
  {
    std::lock_guard lk(m_);
    old.swap(pool_);
  }
  old.reset();  // the last user of a pool shuts it down here
  TUnknownT::FinalRelease();
}

std::shared_ptr<PoolUse> TThreadPoolManager::pool() {
  std::lock_guard lk(m_);
  return pool_;
}

HRESULT TThreadPoolManager::Init(const THREADPOOLCONFIG* config) { return InitWithClock(config, nullptr); }

HRESULT TThreadPoolManager::InitWithClock(const THREADPOOLCONFIG* config, std::shared_ptr<TimerClock> clock) {
  std::shared_ptr<PoolUse> old;
  {
    std::lock_guard lk(m_);
    old.swap(pool_);
  }
  // The pool held so far goes first, so that re-initialising the only user of the shared pool
  // makes a new one with the new configuration.
  old.reset();
  PoolUse use = TThreadPool::acquire(mergePoolConfig(config), std::move(clock));
  if (!use) return E_FAIL;
  std::shared_ptr<PoolUse> held;
  try {
    held = std::make_shared<PoolUse>(std::move(use));
  } catch (const std::bad_alloc&) {
    return E_FAIL;
  }
  std::lock_guard lk(m_);
  old.swap(pool_);  // a concurrent Init's pool, if any, goes after the lock (below)
  pool_ = std::move(held);
  return S_OK;
}

HRESULT TThreadPoolManager::GetStatistics(THREADPOOLSTATS* stats) {
  if (!stats) return E_POINTER;
  auto p = pool();
  if (!p) return E_UNEXPECTED;
  THREADPOOLSTATS all{};
  (*p)->statistics(&all);
  // The caller's block says how much of the record it takes.
  const DWORD size = std::min<DWORD>(stats->cbSize, kPoolStatsSize);
  std::memcpy(stats, &all, size);
  return S_OK;
}

HRESULT TThreadPoolManager::QueueWorkItem(IThreadPoolItem* item, DWORD_PTR param) {
  auto p = pool();
  if (!p) return E_UNEXPECTED;
  return (*p)->queueWorkItem(item, param);
}

HRESULT TThreadPoolManager::CancelWorkItems(IThreadPoolItem* item) {
  auto p = pool();
  if (!p) return E_UNEXPECTED;
  return (*p)->cancelWorkItems(item);
}

HRESULT TThreadPoolManager::AddTimer(IThreadPoolItem* item, DWORD_PTR param, const THREADPOOLTIMER* timer, DWORD* id) {
  if (!timer) return E_POINTER;
  auto p = pool();
  if (!p) return E_UNEXPECTED;
  return (*p)->addTimer(item, param, *timer, id);
}

HRESULT TThreadPoolManager::RemoveTimer(DWORD id) {
  auto p = pool();
  if (!p) return E_UNEXPECTED;
  return (*p)->removeTimer(id);
}

}  // namespace qxutilcls
