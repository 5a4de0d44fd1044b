#include "events.h"

#include <algorithm>
#include <thread>

#include "qx/comobject.h"
#include "qx/marshal.h"

namespace qxcont {

// Information bits fetched with every batch: identities, flags and parents.
inline constexpr DWORD kBatchInfo = F_OBJINFO_OBJID | F_OBJINFO_FLAGS | F_OBJINFO_PARENT;

struct Subscription {
  DWORD cookie = 0;
  qx::ComPtr<IObjectContainerEventHandler> handler;
  DWORD mask = 0;
  OBJID filter = INVALID_OBJID;
  bool hasFilter = false;
  bool subtree = false;
  DWORD flagsMask = 0;

  // Guards removed and the calls in progress.
  std::mutex m;
  std::condition_variable cv;
  bool removed = false;
  int active = 0;
  std::shared_ptr<void> watch;  // the end of the subscriber's connection (qx::watchCallerEnd)
};

namespace {
// The subscriptions whose handler this thread is calling (a handler may unadvise itself).
thread_local std::vector<const Subscription*> t_calling;
}  // namespace

// One batch on its way to one subscriber.
struct EventBatchItem {
  std::shared_ptr<Subscription> sub;
  std::vector<DWORD> codes;
  OBJINFO_tag info{};
  ~EventBatchItem() { qx::freeObjInfo(&info); }
};

// The pool's work item: runs batches. Holds nothing of the source, so a batch that runs after
// the source is gone touches only its own subscription.
class TBatchRunner final : public qx::ComObject<TBatchRunner, IThreadPoolItem> {
 public:
  HRESULT Execute(DWORD_PTR param) override {
    std::unique_ptr<EventBatchItem> b(reinterpret_cast<EventBatchItem*>(param));
    if (!b || b->codes.empty()) return S_OK;
    Subscription& s = *b->sub;
    {
      std::lock_guard<std::mutex> g(s.m);
      if (s.removed) return S_OK;
      ++s.active;
    }
    t_calling.push_back(&s);
    HRESULT hr = s.handler->OnContainerNotify(&b->info, b->info.nCount, b->codes.data());
    t_calling.pop_back();
    {
      std::lock_guard<std::mutex> g(s.m);
      --s.active;
    }
    s.cv.notify_all();
    return hr;
  }
  HRESULT Complete(DWORD_PTR* params, ULONG count) override {
    for (ULONG i = 0; i < count; ++i) delete reinterpret_cast<EventBatchItem*>(params[i]);
    return S_OK;
  }
};

TContainerEventSource::TContainerEventSource(IUnknown* outer, IObjectContainer* container, IThreadPoolManager* pool)
    : outer_(outer), container_(container), pool_(pool), runner_(qx::ComPtr<TBatchRunner>::attach(new TBatchRunner)) {
  anchor_->source = this;
}

TContainerEventSource::~TContainerEventSource() {
  {
    std::lock_guard<std::mutex> g(anchor_->m);
    anchor_->source = nullptr;
  }
  std::vector<std::shared_ptr<Subscription>> subs;
  {
    std::lock_guard<std::mutex> g(subsMutex_);
    subs.swap(subs_);
  }
  for (auto& s : subs) {
    std::unique_lock<std::mutex> g(s->m);
    s->removed = true;
  }
  // Batches still queued are handed back and freed without being delivered.
  if (pool_) pool_->CancelWorkItems(runner_.get());
}

HRESULT TContainerEventSource::Advise(IObjectContainerEventHandler* pHandler, DWORD dwMask, const OBJID* pFilter,
                                      BOOL bSubtree, DWORD dwFlagsMask, DWORD* pdwCookie) {
  if (!pHandler || !pdwCookie) return E_POINTER;
  auto s = std::make_shared<Subscription>();
  s->handler = pHandler;
  s->mask = dwMask;
  if (pFilter) {
    s->filter = *pFilter;
    s->hasFilter = true;
  }
  s->subtree = bSubtree != FALSE;
  s->flagsMask = dwFlagsMask;
  std::lock_guard<std::mutex> g(subsMutex_);
  s->cookie = nextCookie_++;
  if (nextCookie_ == 0) nextCookie_ = 1;
  // A subscriber in another process that dies never unadvises: its subscription ends with its
  // connection, and no event is queued for the dead sink again.
  s->watch = qx::watchCallerEnd([anchor = std::weak_ptr<Anchor>(anchor_), cookie = s->cookie] {
    auto a = anchor.lock();
    if (!a) return;
    std::shared_ptr<Subscription> gone;  // its handler goes once the source may end again
    std::lock_guard<std::mutex> l(a->m);
    if (a->source) gone = a->source->drop(cookie);
  });
  subs_.push_back(s);
  *pdwCookie = s->cookie;
  return S_OK;
}

std::shared_ptr<Subscription> TContainerEventSource::drop(DWORD cookie) {
  std::shared_ptr<Subscription> s;
  {
    std::lock_guard<std::mutex> g(subsMutex_);
    auto it = std::find_if(subs_.begin(), subs_.end(), [&](const auto& p) { return p->cookie == cookie; });
    if (it == subs_.end()) return nullptr;
    s = *it;
    subs_.erase(it);
  }
  std::lock_guard<std::mutex> g(s->m);
  s->removed = true;
  return s;
}

HRESULT TContainerEventSource::Unadvise(DWORD dwCookie) {
  std::shared_ptr<Subscription> s;
  {
    std::lock_guard<std::mutex> g(subsMutex_);
    auto it = std::find_if(subs_.begin(), subs_.end(), [&](const auto& p) { return p->cookie == dwCookie; });
    if (it == subs_.end()) return S_FALSE;
    s = *it;
    subs_.erase(it);
  }
  const int mine = static_cast<int>(std::count(t_calling.begin(), t_calling.end(), s.get()));
  {
    std::lock_guard<std::mutex> g(s->m);
    s->removed = true;
    if (s->active <= mine) return S_OK;
  }
  // Called by a peer, this thread also carries the calls to the peers' sinks: the call in
  // flight may be one of them, so the thread serves on while it waits.
  if (qx::waitServing([&] {
        std::lock_guard<std::mutex> g(s->m);
        return s->active <= mine;
      }))
    return S_OK;
  std::unique_lock<std::mutex> g(s->m);
  s->cv.wait(g, [&] { return s->active <= mine; });
  return S_OK;
}

void TContainerEventSource::Fire(DWORD code, const OBJID& object) {
  if (suspend_.load() != 0) {
    std::lock_guard<std::mutex> g(pendingMutex_);
    // Checked again under the lock: a Resume that ran meanwhile has already taken the list.
    if (suspend_.load() != 0) {
      pending_.push_back({code, object});
      return;
    }
  }
  deliver({{code, object}});
}

void TContainerEventSource::Suspend(bool suspend) {
  if (suspend) {
    std::lock_guard<std::mutex> g(pendingMutex_);
    ++suspend_;
    return;
  }
  std::vector<CONTAINER_NOTIFY_DATA> take;
  {
    std::lock_guard<std::mutex> g(pendingMutex_);
    if (suspend_.load() <= 0) return;
    if (--suspend_ != 0) return;
    take.swap(pending_);
  }
  if (!take.empty()) deliver(std::move(take));
}

void TContainerEventSource::FlushEvents() {
  std::vector<CONTAINER_NOTIFY_DATA> take;
  {
    std::lock_guard<std::mutex> g(pendingMutex_);
    take.swap(pending_);
  }
  if (!take.empty()) deliver(std::move(take));
}

void TContainerEventSource::deliver(std::vector<CONTAINER_NOTIFY_DATA> entries) {
  if (entries.empty() || !pool_) return;
  std::vector<OBJID> ids;
  ids.reserve(entries.size());
  for (const auto& e : entries) ids.push_back(e.objid);
  qx::ObjInfoHolder info;
  if (FAILED(container_->GetObjectsInfo(ids.data(), static_cast<DWORD>(ids.size()), kBatchInfo, info.get()))) return;
  std::vector<std::shared_ptr<Subscription>> snapshot;
  {
    std::lock_guard<std::mutex> g(subsMutex_);
    snapshot = subs_;
  }
  for (const auto& s : snapshot) {
    std::vector<size_t> passed;
    for (size_t i = 0; i < entries.size(); ++i) {
      const CONTAINER_NOTIFY_DATA& e = entries[i];
      if (!(e.dwCode & s->mask)) continue;
      bool pass = !s->hasFilter || e.objid == s->filter || (e.dwCode & qx::kContainerEventDeleted);
      if (!pass) {
        const bool subtreeOk = !s->subtree || container_->IsParentOf(&s->filter, &e.objid) == S_OK;
        const DWORD flags = info->aFlags ? info->aFlags[i] : 0;
        const bool flagsOk = s->flagsMask == 0 || (flags & s->flagsMask) != 0;
        pass = subtreeOk && flagsOk;
      }
      if (pass) passed.push_back(i);
    }
    if (passed.empty()) continue;
    auto b = std::make_unique<EventBatchItem>();
    b->sub = s;
    std::vector<OBJID> pids;
    for (size_t i : passed) {
      b->codes.push_back(entries[i].dwCode);
      pids.push_back(entries[i].objid);
    }
    const DWORD infoMask = (s->mask | kBatchInfo) & 0xFFF;
    if (FAILED(container_->GetObjectsInfo(pids.data(), static_cast<DWORD>(pids.size()), infoMask, &b->info))) continue;
    EventBatchItem* raw = b.release();
    if (FAILED(pool_->QueueWorkItem(runner_.get(), reinterpret_cast<DWORD_PTR>(raw)))) delete raw;
  }
}

}  // namespace qxcont
