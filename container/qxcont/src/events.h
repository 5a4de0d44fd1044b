// TContainerEventSource: the container's change events. Events are raised with Fire, held back
// between Suspend and the outermost Resume, filtered per subscriber and handed to the thread
// pool, so that a subscriber is always called on a pool thread and never inside the container
// operation that raised them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "qx/comptr.h"
#include "qxcont/objcont.h"
#include "qxutilcls/threadpool.h"

namespace qxcont {

struct Subscription;
class TBatchRunner;

class TContainerEventSource final : public IObjectContainerEventSource {
 public:
  // outer: the container's controlling unknown (the interface's IUnknown); container: its
  // IObjectContainer (no reference); pool: the container's pool (no reference).
  TContainerEventSource(IUnknown* outer, IObjectContainer* container, IThreadPoolManager* pool);
  // Drops the subscriptions and every batch still queued for them; a batch already running
  // finishes its call.
  ~TContainerEventSource();
  TContainerEventSource(const TContainerEventSource&) = delete;
  TContainerEventSource& operator=(const TContainerEventSource&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return outer_->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return outer_->AddRef(); }
  ULONG Release() override { return outer_->Release(); }

  HRESULT Advise(IObjectContainerEventHandler* pHandler, DWORD dwMask, const OBJID* pFilter, BOOL bSubtree,
                 DWORD dwFlagsMask, DWORD* pdwCookie) override;
  // Once it returns, no batch reaches the handler (a call running on another thread is waited
  // for; the handler may unadvise itself from inside its call). Called by a peer, the thread
  // serves on while it waits: the call in flight may be one this thread carries to the peer.
  HRESULT Unadvise(DWORD dwCookie) override;

  void Fire(DWORD code, const OBJID& object);
  // true: hold events back; false: release one hold, delivering the held events at the last.
  void Suspend(bool suspend);
  // Delivers the held events now, whatever the count.
  void FlushEvents();

 private:
  void deliver(std::vector<CONTAINER_NOTIFY_DATA> entries);
  // Ends a subscription without waiting for a call in progress (its batch keeps the handler).
  std::shared_ptr<Subscription> drop(DWORD cookie);

  // Reaches the source from work bound to a subscriber's connection, until the source ends.
  struct Anchor {
    std::mutex m;
    TContainerEventSource* source = nullptr;
  };
  std::shared_ptr<Anchor> anchor_ = std::make_shared<Anchor>();

  IUnknown* outer_;
  IObjectContainer* container_;
  IThreadPoolManager* pool_;
  qx::ComPtr<TBatchRunner> runner_;
  std::mutex subsMutex_;
  std::vector<std::shared_ptr<Subscription>> subs_;
  DWORD nextCookie_ = 1;
  std::atomic<LONG> suspend_{0};
  std::mutex pendingMutex_;
  std::vector<CONTAINER_NOTIFY_DATA> pending_;
};

// Holds the container's events back for a scope.
class EventBatch {
 public:
  explicit EventBatch(TContainerEventSource* source) : s_(source) {
    if (s_) s_->Suspend(true);
  }
  ~EventBatch() {
    if (s_) s_->Suspend(false);
  }
  EventBatch(const EventBatch&) = delete;
  EventBatch& operator=(const EventBatch&) = delete;

 private:
  TContainerEventSource* s_;
};

}  // namespace qxcont
