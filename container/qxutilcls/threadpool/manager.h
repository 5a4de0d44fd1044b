// TThreadPoolManager, "Kelvora - Thread Pool Manager": the COM face of the thread pool. Each
// manager object holds one pool (by default the process's shared pool), taken by Init.
#pragma once

#include <memory>
#include <mutex>

#include "qxfw/unknown.h"
#include "qxutilcls/threadpool.h"
#include "threadpool/threadpool.h"

namespace qxutilcls {

class TThreadPoolManager final : public TUnknownT<TUnknown, IThreadPoolManager> {
 public:
  explicit TThreadPoolManager(IUnknown* pUnkOuter = nullptr) : TUnknownT(pUnkOuter) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  // The framework's second construction step (nothing to do: the pool is taken by the
  // interface's Init).
  HRESULT Init() override { return TUnknown::Init(); }
  void FinalRelease() override;

  // IThreadPoolManager
  HRESULT Init(const THREADPOOLCONFIG* config) override;
  HRESULT GetStatistics(THREADPOOLSTATS* stats) override;
  HRESULT QueueWorkItem(IThreadPoolItem* item, DWORD_PTR param) override;
  HRESULT CancelWorkItems(IThreadPoolItem* item) override;
  HRESULT AddTimer(IThreadPoolItem* item, DWORD_PTR param, const THREADPOOLTIMER* timer, DWORD* id) override;
  HRESULT RemoveTimer(DWORD id) override;

  // Init with the clock the pool's timers read (tests move it by hand); a shared pool made
  // before keeps its own clock.
  HRESULT InitWithClock(const THREADPOOLCONFIG* config, std::shared_ptr<TimerClock> clock);

 private:
  // The pool held now. Calls work on a snapshot taken under the lock and run without it, so that
  // client callbacks made by the pool may call this object again; a pool replaced by Init is let
  // go when the last call still using it returns.
  std::shared_ptr<PoolUse> pool();

  std::mutex m_;  // guards pool_
  std::shared_ptr<PoolUse> pool_;
};

// The class-table entry of TThreadPoolManager, for the library's table:
//   const tagFactoryData kClassTable[] = {..., qxutilcls::kThreadPoolManagerClassEntries[0]};
// (constant data, so the table is complete before any entry point can run).
inline constexpr tagFactoryData kThreadPoolManagerClassEntries[] = {
    {&CLSID_ThreadPoolManager, &CreateFrameworkObject<TThreadPoolManager>, u"Kelvora - Thread Pool Manager", nullptr,
     u"Both", {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
};

}  // namespace qxutilcls
