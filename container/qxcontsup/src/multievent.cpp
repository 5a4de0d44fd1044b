/*
 * Fans the events of one local source out to many subscribers and keeps the persistent
 * subscriptions in a stream of the object's storage. The source part subscribes once to the outer
 * object's ILocalEventSource, through a gate, while at least one reference is not suspended. An
 * event passes the gate, takes a counted snapshot of the references and is delivered without the
 * array lock; terminations marked asynchronous go through the thread pool. Init must set container
 * and owner before the stored subscriptions are loaded, since resolving a subscriber uses both.
 */
#include "multievent.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "qx/com.h"
#include "qx/marshal.h"
#include "qx/sync.h"
#include "qxdatcls/qxdatcls.h"

namespace qxcontsup {

namespace {

// 20 bytes of OBJID (a 16-byte GUID and a 4-byte number), then 4 bytes of flags at offset 20 and 4
// of cookie at offset 24.
constexpr DWORD kPersistentRecordSize = 28;
// The largest DWORD, so a distance that could be counted compares as nearer than one that could
// not.
constexpr DWORD kNoDistance = 0xFFFFFFFFu;
// A tree deeper than this is taken as broken when distances are counted.
constexpr DWORD kMaxDepth = 100000;

// Lowest byte first whatever the machine's byte order: 0x01020304 is stored as 04 03 02 01. getU32
// is the inverse, and both must change together or stored streams become unreadable.
void putU32(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
DWORD getU32(const BYTE* p) {
  return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}
// The OBJID as stored: the GUID in its memory layout (fields little-endian), then the number.
void putObjid(BYTE* p, const OBJID& id) {
  putU32(p, id.guid.Data1);
  p[4] = BYTE(id.guid.Data2);
  p[5] = BYTE(id.guid.Data2 >> 8);
  p[6] = BYTE(id.guid.Data3);
  p[7] = BYTE(id.guid.Data3 >> 8);
  std::memcpy(p + 8, id.guid.Data4, 8);
  putU32(p + 16, id.offset);
}
// Mirror of putObjid, reading the same 20 bytes at the same offsets.
OBJID getObjid(const BYTE* p) {
  OBJID id{};
  id.guid.Data1 = getU32(p);
  id.guid.Data2 = static_cast<WORD>(p[4] | p[5] << 8);
  id.guid.Data3 = static_cast<WORD>(p[6] | p[7] << 8);
  std::memcpy(id.guid.Data4, p + 8, 8);
  id.offset = getU32(p + 16);
  return id;
}

// Reads exactly cb bytes; false on a failure or a short read.
bool readExactly(IStream* s, void* pv, ULONG cb) {
  ULONG got = 0;
  return SUCCEEDED(s->Read(pv, cb, &got)) && got == cb;
}

// Number of GetParent steps from `from` up to `ancestor`; kNoDistance when a step fails.
DWORD distanceUp(IObjectContainer* c, const OBJID& from, const OBJID& ancestor) {
  OBJID cur = from;
  for (DWORD n = 0; n < kMaxDepth; ++n) {
    // Tested before the step up, so an object is at distance 0 from itself and its direct parent
    // at 1.
    if (cur == ancestor) return n;
    OBJID parent = INVALID_OBJID;
    // A parent equal to the object itself, or an invalid one, is the top of the tree: the ancestor
    // was not on the way.
    if (FAILED(c->GetParent(&cur, &parent)) || parent == cur || !qx::isValidObjid(parent)) return kNoDistance;
    cur = parent;
  }
  return kNoDistance;
}

// Distance from s up to the common parent of s and l.
DWORD commonDistance(IObjectContainer* c, const OBJID& s, const OBJID& l) {
  OBJID common = INVALID_OBJID;
  if (FAILED(c->FindCommonParent(&s, &l, &common))) return kNoDistance;
  return distanceUp(c, s, common);
}

}  // namespace

// ---- THandlerRef ----

void THandlerRef::Release() {
  if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    // Persistent references carry no handler, only the subscriber's OBJID, so the pointer may be
    // null here.
    if (handler) handler->Release();
    delete this;
  }
}

// ---- THandlerRefArray ----

void THandlerRefArray::Clear() {
  std::vector<THandlerRef*> old;
  {
    std::lock_guard lk(lock_);
    // The references are taken out under the lock and released after it, because releasing a
    // handler can run a subscriber's code, which may call back into this array.
    old.swap(refs_);
    active_ = 0;
  }
  for (THandlerRef* r : old)
    if (r) r->Release();
}

// Takes over the caller's reference without counting a new one. A cookie of 0 asks for a number;
// any other is kept, which is how stored subscriptions retain theirs across a load.
DWORD THandlerRefArray::Add(THandlerRef* ref) {
  std::lock_guard lk(lock_);
  if (ref->cookie == 0) {
    // One above both the last number given and the largest present: with lastCookie_ 4 and cookies
    // 2 and 7 in the array, the new one is 8. Starting from lastCookie_ keeps the number of a
    // removed reference from being handed out at once to another subscriber.
    DWORD largest = lastCookie_;
    for (const THandlerRef* r : refs_)
      if (r) largest = std::max(largest, r->cookie);
    ref->cookie = largest + 1;
    lastCookie_ = ref->cookie;
  }
  // Slots emptied by Unadvise are null and filled again first, so the array grows only when none
  // is free.
  auto empty = std::find(refs_.begin(), refs_.end(), nullptr);
  if (empty != refs_.end()) {
    *empty = ref;
  } else {
    if (refs_.size() == refs_.capacity()) refs_.reserve(refs_.size() + 16);
    refs_.push_back(ref);
  }
  // active_ counts the references that are not suspended. Whoever changes a slot or the suspended
  // flag must adjust it under the same lock, as subscribe and unsubscribe decide by it alone.
  if (!(ref->flags & F_EVH_SUSPENDED)) ++active_;
  return ref->cookie;
}

// Takes the lock itself, also when called by methods that already hold it, so the lock has to be
// recursive. The index stays valid only while the caller holds the lock.
long THandlerRefArray::Find(DWORD cookie) const {
  std::lock_guard lk(lock_);
  for (size_t i = 0; i < refs_.size(); ++i)
    if (refs_[i] && refs_[i]->cookie == cookie) return static_cast<long>(i);
  return -1;
}

// Each reference is counted, so one removed during a delivery stays alive until ReleaseSnapshot.
// It can therefore still receive the event that was under way.
std::vector<THandlerRef*> THandlerRefArray::Snapshot() const {
  std::lock_guard lk(lock_);
  std::vector<THandlerRef*> snap(refs_);
  for (THandlerRef* r : snap)
    if (r) r->AddRef();
  return snap;
}

void THandlerRefArray::ReleaseSnapshot(std::vector<THandlerRef*>& snap) {
  for (THandlerRef* r : snap)
    if (r) r->Release();
  snap.clear();
}

// ---- THandlerGate ----

HRESULT THandlerGate::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IEventHandler) *ppv = static_cast<IEventHandler*>(this);
  else if (riid == IID_IThreadPoolItem) *ppv = static_cast<IThreadPoolItem*>(this);
  else return *ppv = nullptr, E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG THandlerGate::Release() {
  ULONG r = refs_.fetch_sub(1) - 1;
  if (r == 0) delete this;
  return r;
}

// A non-null result must be paired with leave on the same thread. Each call adds its own entry, so
// nested deliveries of one thread are listed several times.
TMultiEventHandler* THandlerGate::enter() {
  std::lock_guard lk(lock_);
  if (!handler_) return nullptr;
  busy_.push_back(std::this_thread::get_id());
  return handler_;
}

void THandlerGate::leave() {
  std::lock_guard lk(lock_);
  // Removes one entry only, leaving those of outer calls of this thread in place.
  auto it = std::find(busy_.begin(), busy_.end(), std::this_thread::get_id());
  if (it != busy_.end()) busy_.erase(it);
  idle_.notify_all();
}

// Once handler_ is null, enter admits nobody new, so the wait can only shrink the list. With
// threads A and B busy and A detaching, the wait ends when B has left; waiting for A's own entry
// as well would never end.
void THandlerGate::Detach() {
  std::unique_lock lk(lock_);
  handler_ = nullptr;
  // Calls of other threads finish first; a call of this thread (the handler destroyed from inside
  // a delivery) touches nothing of the handler after it returns.
  const auto self = std::this_thread::get_id();
  idle_.wait(lk, [&] { return std::all_of(busy_.begin(), busy_.end(), [&](auto id) { return id == self; }); });
}

HRESULT THandlerGate::EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) {
  TMultiEventHandler* h = enter();
  if (!h) return S_OK;
  HRESULT hr = h->EvDataChanged(pSender, dwType, pData);
  leave();
  return hr;
}

HRESULT THandlerGate::EvSourceTerminated(IUnknown* pSender) {
  TMultiEventHandler* h = enter();
  if (!h) return S_OK;
  HRESULT hr = h->EvSourceTerminated(pSender);
  leave();
  return hr;
}

// The item is freed even when the handler has gone and nothing is delivered, which gives back the
// reference it holds.
HRESULT THandlerGate::Execute(DWORD_PTR param) {
  auto* item = reinterpret_cast<tagThreadData*>(param);
  if (!item) return E_INVALIDARG;
  // A run owns its item: the pool hands to Complete only items it cancelled.
  if (TMultiEventHandler* h = enter()) {
    h->Execute(item);
    leave();
  }
  TMultiEventHandler::Discard(item);
  return S_OK;
}

HRESULT THandlerGate::Complete(DWORD_PTR* params, ULONG count) {
  if (!params) return count ? E_POINTER : S_OK;
  for (ULONG i = 0; i < count; ++i) TMultiEventHandler::Discard(reinterpret_cast<tagThreadData*>(params[i]));
  return S_OK;
}

// ---- TMultiEventHandler ----

TMultiEventHandler::TMultiEventHandler()
    : gate_(new THandlerGate(this)) {}

TMultiEventHandler::~TMultiEventHandler() {
  // Queued notices are dropped; the pool hands their items to Complete, which frees them.
  IThreadPoolManager* pool = nullptr;
  {
    std::lock_guard lk(lock_);
    pool = pool_;
    pool_ = nullptr;
  }
  // The order matters: cancel what is queued, wait in Detach for calls still running, and only
  // then clear the references those calls were using. The pool is released after the gate, its
  // work item, has been dropped.
  if (pool) pool->CancelWorkItems(gate_->item());
  gate_->Detach();
  gate_->Release();
  if (pool) pool->Release();
  Clear();
}

// Created at the first asynchronous notice. A failure leaves pool_ null, so the next call tries
// again. The returned pointer carries no reference of its own; the handler's destructor releases
// it.
IThreadPoolManager* TMultiEventHandler::pool() {
  std::lock_guard lk(lock_);
  if (!pool_) {
    IThreadPoolManager* p = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ThreadPoolManager, nullptr, CLSCTX_SERVER, IID_IThreadPoolManager,
                                reinterpret_cast<void**>(&p))) ||
        !p)
      return nullptr;
    if (FAILED(p->Init(nullptr))) {
      p->Release();
      return nullptr;
    }
    pool_ = p;
  }
  return pool_;
}

void TMultiEventHandler::deliverData(THandlerRef* ref, DWORD dwType, IUnknown* pData) {
  if (ref->flags & F_EVH_THROTTLED) {
    const DWORD now = GetTickCount();
    // Notices inside the interval are dropped, not postponed: with minInterval 1000, of notices at
    // ticks 5000, 5400 and 6000 the first and third go out. The unsigned difference stays right
    // when the tick count wraps: from 0xFFFFFF00 to 0x100 is 512. The delivered flag lets the
    // first notice through whatever lastDelivery holds.
    if (ref->delivered.load() && now - ref->lastDelivery.load() < ref->minInterval) return;
    ref->lastDelivery.store(now);
    ref->delivered.store(true);
  }
  if (!(ref->flags & F_EVH_PERSISTENT)) {
    if (ref->handler) ref->handler->EvDataChanged(ref->sender, dwType, pData);
    return;
  }
  if (!qx::isValidObjid(ref->owner) || !ref->container) return;
  // A persistent subscriber is opened by its OBJID for this one call and let go afterwards. If it
  // cannot be opened, the notice is lost without an error.
  qx::ComPtr<ILocalEventHandler> sub;
  if (FAILED(ref->container->OpenObject(&ref->subscriber, nullptr, IID_ILocalEventHandler, sub.put_void(), 0)) || !sub)
    return;
  sub->EvDataChanged(ref->sender, dwType, pData);
}

void TMultiEventHandler::deliverTermination(THandlerRef* ref) {
  if (!(ref->flags & F_EVH_PERSISTENT)) {
    if (ref->handler) ref->handler->EvSourceTerminated(ref->sender);
    return;
  }
  if (!qx::isValidObjid(ref->owner) || !ref->container) return;
  qx::ComPtr<ILocalEventHandler> sub;
  if (FAILED(ref->container->OpenObject(&ref->subscriber, nullptr, IID_ILocalEventHandler, sub.put_void(), 0)) || !sub)
    return;
  sub->EvSourceTerminated(ref->sender);
}

// The sender passed in is ignored: each subscriber gets the sender stored in its reference.
// Results of the subscribers are not looked at, so one that fails does not keep the event from the
// next.
HRESULT TMultiEventHandler::EvDataChanged(IUnknown*, DWORD dwType, IUnknown* pData) {
  std::vector<THandlerRef*> snap = Snapshot();
  for (THandlerRef* ref : snap)
    if (ref && !(ref->flags & F_EVH_SUSPENDED)) deliverData(ref, dwType, pData);
  ReleaseSnapshot(snap);
  return S_OK;
}

HRESULT TMultiEventHandler::EvSourceTerminated(IUnknown*) {
  std::vector<THandlerRef*> snap = Snapshot();
  for (THandlerRef* ref : snap) {
    // Only empty slots are passed over: unlike data changes, a termination also goes to suspended
    // references.
    if (!ref) continue;
    if (ref->flags & F_EVH_ASYNC_TERMINATE) {
      IThreadPoolManager* p = pool();
      if (!p) continue;
      auto* item = new (std::nothrow) tagThreadData{ref, 0, nullptr, 1};
      if (!item) continue;
      // Counted before queueing, because the pool may run and discard the item before
      // QueueWorkItem returns. If queueing fails, Discard gives this reference back.
      ref->AddRef();
      if (FAILED(p->QueueWorkItem(gate_->item(), reinterpret_cast<DWORD_PTR>(item)))) Discard(item);
    } else {
      deliverTermination(ref);
    }
  }
  ReleaseSnapshot(snap);
  return S_OK;
}

void TMultiEventHandler::Execute(tagThreadData* item) {
  if (item->terminate) deliverTermination(item->ref);
  else deliverData(item->ref, item->type, item->data);
}

// The single place where an item ends, whether it ran, was cancelled or could not be queued. It
// must be called exactly once for each item.
void TMultiEventHandler::Discard(tagThreadData* item) {
  if (!item) return;
  if (item->ref) item->ref->Release();
  if (item->data) item->data->Release();
  delete item;
}

// ---- TMultiEventSource ----

TMultiEventSource::TMultiEventSource(IUnknown* pUnkOuter) : TUnknownT(pUnkOuter) {
  ILocalEventSource* local = nullptr;
  if (SUCCEEDED(m_pUnkOuter->QueryInterface(IID_ILocalEventSource, reinterpret_cast<void**>(&local))) && local) {
    localSource_ = local;
    local->Release();  // an interface of the outer object: kept without a reference
  }
  // The anchor is what connection watches hold, weakly, in place of the source itself, so a watch
  // that fires late can find out that the source has gone.
  anchor_->source = this;
}

TMultiEventSource::~TMultiEventSource() {
  // Waits for a watch callback that is using the source; a later one finds null and does nothing.
  std::lock_guard g(anchor_->m);
  anchor_->source = nullptr;
}

HRESULT TMultiEventSource::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IAgregateInit) return ReturnInterface(static_cast<IAgregateInit*>(this), ppv);
  if (riid == IID_IEventSource) return ReturnInterface(static_cast<IEventSource*>(this), ppv);
  if (riid == IID_IEventSourceInfo) return ReturnInterface(static_cast<IEventSourceInfo*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TMultiEventSource::Init(IUnknown*, IUnknown* pContainer, IStorage* pStorage, const OBJID* pObject, DWORD,
                                LPCWSTR) {
  container_ = nullptr;
  if (pContainer) {
    IObjectContainer* c = nullptr;
    if (SUCCEEDED(pContainer->QueryInterface(IID_IObjectContainer, reinterpret_cast<void**>(&c))) && c) {
      container_ = c;
      c->Release();  // the container outlives its objects
    }
  }
  // The storage is held with a reference: the owner may hand over one it releases afterwards.
  storage_ = pStorage;
  owner_ = pObject ? *pObject : INVALID_OBJID;
  // The result is not passed on: an object whose subscriptions cannot be read still initialises.
  load();
  return S_OK;
}

// Returns null when memory runs out. Sender and container are stored without references, and the
// handler is left unset, so delivery goes through the resolved subscriber.
THandlerRef* TMultiEventSource::newPersistentRef(const OBJID& subscriber, DWORD flags, DWORD cookie) const {
  auto* ref = new (std::nothrow) THandlerRef;
  if (!ref) return nullptr;
  ref->sender = const_cast<TMultiEventSource*>(this);
  ref->container = container_;
  ref->owner = owner_;
  ref->flags = flags;
  ref->cookie = cookie;
  ref->subscriber = resolveSubscriber(subscriber);
  return ref;
}

HRESULT TMultiEventSource::Advise(IEventHandler* pHandler, DWORD* pdwCookie, DWORD dwFlags, IUnknown* pSubscriber) {
  if (!pdwCookie) return E_POINTER;
  // A cookie that is already registered, such as one restored by load, counts as subscribed:
  // nothing is added and the cookie stays as it is.
  if (*pdwCookie != 0 && handler_.Find(*pdwCookie) >= 0) return S_OK;
  THandlerRef* ref = nullptr;
  if (dwFlags & F_EVH_PERSISTENT) {
    if (!pSubscriber) return S_FALSE;
    qx::ComPtr<IObjidScalar> scalar;
    HRESULT hr = pSubscriber->QueryInterface(IID_IObjidScalar, scalar.put_void());
    if (FAILED(hr)) return hr;
    const OBJID* id = scalar ? scalar->GetValue() : nullptr;
    if (!id || !qx::isValidObjid(*id)) return E_INVALIDARG;
    ref = newPersistentRef(*id, dwFlags, *pdwCookie);
  } else {
    if (!pHandler) return S_FALSE;
    ref = new (std::nothrow) THandlerRef;
    if (ref) {
      ref->sender = this;
      ref->handler = pHandler;
      pHandler->AddRef();
      ref->flags = dwFlags;
      // A subscriber in another process that dies never unadvises: its subscription ends with
      // its connection.
      ref->watch = qx::watchCallerEnd([anchor = std::weak_ptr<Anchor>(anchor_), ref] {
        auto a = anchor.lock();
        if (!a) return;
        THandlerRef* gone = nullptr;  // its handler goes once the source may end again
        {
          std::lock_guard g(a->m);
          if (a->source) gone = a->source->drop(ref);
        }
        if (gone) gone->Release();
      });
    }
  }
  if (!ref) return E_OUTOFMEMORY;
  *pdwCookie = handler_.Add(ref);
  subscribe();
  if (dwFlags & F_EVH_PERSISTENT) save();
  return S_OK;
}

HRESULT TMultiEventSource::Unadvise(DWORD dwCookie) {
  HRESULT hr = E_FAIL;
  THandlerRef* removed = nullptr;
  {
    std::lock_guard lk(handler_.lock_);
    // The lock is held from the search to the emptying of the slot, so the index cannot go stale.
    // The slot is set to null and not erased, and the reference is released after the lock.
    long i = handler_.Find(dwCookie);
    if (i >= 0) {
      removed = handler_.refs_[i];
      handler_.refs_[i] = nullptr;
      if (!(removed->flags & F_EVH_SUSPENDED)) --handler_.active_;
      hr = S_OK;
    }
  }
  if (removed) removed->Release();
  if (SUCCEEDED(hr)) unsubscribe();
  save();
  return hr;
}

// Called when a subscriber's connection ends. The pointer is only compared until it is found in
// the array, so it may be one already removed. The result carries an extra reference for the
// caller to release after unlocking the anchor: that release may end the source, whose destructor
// takes the same lock.
THandlerRef* TMultiEventSource::drop(const THandlerRef* ref) {
  THandlerRef* found = nullptr;
  {
    std::lock_guard lk(handler_.lock_);
    for (THandlerRef* r : handler_.refs_)
      if (r == ref) found = r;
    if (!found) return nullptr;
    found->AddRef();
  }
  Unadvise(found->cookie);
  return found;
}

HRESULT TMultiEventSource::SetHandlerParam(DWORD dwCookie, REFGUID param, DWORD dwValue, DWORD) {
  if (param == GUID_EventHandlerInterval) {
    std::lock_guard lk(handler_.lock_);
    long i = handler_.Find(dwCookie);
    if (i < 0) return E_FAIL;
    handler_.refs_[i]->minInterval = dwValue;
    return S_OK;
  }
  if (param != GUID_EventHandlerFlags) return E_INVALIDARG;
  // S_FALSE reports that the reference already was in the state asked for; its flags are replaced
  // all the same.
  HRESULT hr = S_OK;
  {
    std::lock_guard lk(handler_.lock_);
    long i = handler_.Find(dwCookie);
    if (i < 0) return E_FAIL;
    THandlerRef* ref = handler_.refs_[i];
    const bool wasSuspended = (ref->flags & F_EVH_SUSPENDED) != 0;
    DWORD flags = dwValue;
    if (flags & F_EVH_SUSPENDED) {
      flags &= ~F_EVH_RESUME;
      if (wasSuspended) {
        hr = S_FALSE;
      } else {
        --handler_.active_;
      }
    } else if (flags & F_EVH_RESUME) {
      if (wasSuspended) ++handler_.active_;
      else hr = S_FALSE;
    } else if (wasSuspended) {
      // Neither suspend nor resume: the flags are replaced; a suspended reference becomes active.
      ++handler_.active_;
    }
    ref->flags = flags;
  }
  // Both are called because either may be due: the first acts only when active references exist,
  // the second only when none do.
  subscribe();
  unsubscribe();
  return hr;
}

HRESULT TMultiEventSource::GetHandlerCount(DWORD* pdwCount) {
  if (!pdwCount) return E_POINTER;
  std::lock_guard lk(handler_.lock_);
  *pdwCount = static_cast<DWORD>(handler_.refs_.size());
  return S_OK;
}

HRESULT TMultiEventSource::GetPersistentCount(DWORD* pdwCount) {
  if (!pdwCount) return E_POINTER;
  std::lock_guard lk(handler_.lock_);
  DWORD n = 0;
  for (const THandlerRef* r : handler_.refs_)
    if (r && (r->flags & F_EVH_PERSISTENT)) ++n;
  *pdwCount = n;
  return S_OK;
}

// Safe to repeat: it acts only on the change from no subscription to one. After a failed Advise
// subscribed_ stays false, so the next call tries again.
void TMultiEventSource::subscribe() {
  std::lock_guard sl(subscribeLock_);
  DWORD active = 0;
  {
    // The array lock is dropped before the source is called, since an event delivered meanwhile
    // needs it for its snapshot. Callers must not hold it either: subscribeLock_ is taken first,
    // then the array lock.
    std::lock_guard lk(handler_.lock_);
    active = handler_.active_;
  }
  if (active == 0 || subscribed_ || !localSource_) return;
  DWORD cookie = 0;
  if (SUCCEEDED(localSource_->Advise(handler_.gate()->sink(), &cookie, 0, 0))) {
    localCookie_ = cookie;
    subscribed_ = true;
  }
}

void TMultiEventSource::unsubscribe() {
  std::lock_guard sl(subscribeLock_);
  DWORD active = 0;
  {
    std::lock_guard lk(handler_.lock_);
    active = handler_.active_;
  }
  if (active != 0 || !subscribed_ || !localSource_) return;
  localSource_->Unadvise(localCookie_);
  subscribed_ = false;
}

// The callers check storage_ first. An existing stream is opened before one is created, and
// creation without STGM_CREATE does not replace a stream that exists but could not be opened.
HRESULT TMultiEventSource::openStream(IStream** ppStream) {
  *ppStream = nullptr;
  constexpr DWORD kMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  HRESULT hr = storage_->OpenStream(qx::kMultiEventSourceStream, nullptr, kMode, 0, ppStream);
  if (FAILED(hr) || !*ppStream) hr = storage_->CreateStream(qx::kMultiEventSourceStream, kMode, 0, 0, ppStream);
  if (SUCCEEDED(hr) && !*ppStream) hr = E_UNEXPECTED;
  return hr;
}

HRESULT TMultiEventSource::load() {
  if (!storage_) return S_FALSE;
  qx::ComPtr<IStream> stream;
  HRESULT hr = openStream(stream.put());
  if (FAILED(hr)) return hr;
  // Every read is checked: a count beyond what the stream holds ends the load after the records
  // read whole; nothing is made from a short record.
  BYTE head[4];
  if (!readExactly(stream.get(), head, 4)) return S_OK;  // a new, empty stream
  const DWORD count = getU32(head);
  // Two subscriptions take 4 + 2 * 28 = 60 bytes. If only 50 are there, the first is restored and
  // the second left out.
  for (DWORD i = 0; i < count; ++i) {
    BYTE rec[kPersistentRecordSize];
    if (!readExactly(stream.get(), rec, kPersistentRecordSize)) break;
    THandlerRef* ref = newPersistentRef(getObjid(rec), getU32(rec + 20), getU32(rec + 24));
    if (!ref) return E_OUTOFMEMORY;
    handler_.Add(ref);
  }
  subscribe();
  return S_OK;
}

HRESULT TMultiEventSource::save() {
  if (!storage_) return S_FALSE;
  qx::ComPtr<IStream> stream;
  HRESULT hr = openStream(stream.put());
  if (FAILED(hr)) return hr;
  // Room for the count, which is filled in after the records have been gathered. Everything is
  // collected in memory under the lock and written as one block once it is released.
  std::vector<BYTE> bytes(4);
  {
    std::lock_guard lk(handler_.lock_);
    DWORD count = 0;
    for (const THandlerRef* r : handler_.refs_) {
      if (!r || !(r->flags & F_EVH_PERSISTENT)) continue;
      BYTE rec[kPersistentRecordSize];
      putObjid(rec, r->subscriber);
      putU32(rec + 20, r->flags);
      putU32(rec + 24, r->cookie);
      bytes.insert(bytes.end(), rec, rec + kPersistentRecordSize);
      ++count;
    }
    putU32(bytes.data(), count);
  }
  // Written from the start; the stream is not truncated (the count says what is valid).
  LARGE_INTEGER zero{};
  hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;
  ULONG written = 0;
  hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  if (SUCCEEDED(hr) && written != bytes.size()) hr = STG_E_MEDIUMFULL;
  return hr;
}

// Finds the subscriber that stands to this owner as the stored one stands to the object it was
// stored for, which matters when the owner is a link. Whenever a step fails the stored OBJID is
// returned unchanged.
OBJID TMultiEventSource::resolveSubscriber(const OBJID& stored) const {
  IObjectContainer* c = container_;
  if (!c || !qx::isValidObjid(owner_)) return stored;
  const OBJID& o = owner_;
  OBJID base = INVALID_OBJID;
  // An owner that is no link serves as its own base.
  if (FAILED(c->GetLinkSource(&o, &base, 0)) || !qx::isValidObjid(base)) base = o;

  bool haveKept = false;
  OBJID kept = INVALID_OBJID;
  DWORD best = kNoDistance;
  {
    qx::ObjInfoHolder links;
    if (SUCCEEDED(c->EnumLinks(&base, F_OBJINFO_OBJID, links.get())) && links->aObjectId) {
      for (DWORD i = 0; i < links->nCount; ++i) {
        const DWORD d = commonDistance(c, stored, links->aObjectId[i]);
        // The first of equally near links is kept; the base replaces it below only when strictly
        // nearer.
        if (!haveKept || d < best) {
          haveKept = true;
          kept = links->aObjectId[i];
          best = d;
        }
      }
    }
  }
  const DWORD dBase = commonDistance(c, stored, base);
  if (!haveKept || dBase < best) kept = base;

  OBJID common = INVALID_OBJID;
  if (FAILED(c->FindCommonParent(&kept, &stored, &common))) return stored;
  qx::WStringHolder path;
  const bool havePath = SUCCEEDED(c->GetRelativePath(&common, &stored, 1, path.get()));
  // When the common parent also lies above the owner, both share that part of the tree and the
  // stored subscriber is already the right one. Otherwise its path below the common parent is
  // looked up from the owner: for base A/x, stored A/y and owner B/x, with the base nearest, the
  // path leads from A to y and is then searched from B/x.
  if (!havePath || c->IsParentOf(&common, &o) == S_OK) return stored;
  const std::u16string text = path.text();
  OBJID found = INVALID_OBJID;
  if (FAILED(c->FindByPath(text.c_str(), &o, &found, nullptr)) || !qx::isValidObjid(found)) return stored;
  return found;
}

}  // namespace qxcontsup
