// The multi-event source: the part that an event-aware container object aggregates to offer
// IEventSource to any number of subscribers. The owner raises each event once on its local event
// source; the source's handler fans it out to a table of live handlers and persistent
// subscribers (container objects kept by OBJID in the owner's storage).
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "qx/comptr.h"
#include "qxbasecf/objref.h"
#include "qxcont/objcont.h"
#include "qxcontsup/qxcontsup.h"
#include "qxfw/unknown.h"
#include "qxutilcls/threadpool.h"

namespace qxcontsup {

// One subscription. Reference counted with atomic operations; the last release frees it and
// releases the live handler.
struct THandlerRef {
  std::atomic<LONG> refs{1};
  IEventSource* sender = nullptr;    // the multi-event source's own IEventSource
  IEventHandler* handler = nullptr;  // live subscriber (counted); null for a persistent one
  IObjectContainer* container = nullptr;
  std::atomic<DWORD> lastDelivery{0};
  // Whether a throttled reference delivered yet: its first event always passes, whatever the
  // tick count (which starts at the machine's start).
  std::atomic<bool> delivered{false};
  OBJID owner = INVALID_OBJID;
  OBJID subscriber = INVALID_OBJID;
  std::atomic<DWORD> flags{0};  // changed under the table lock, read by deliveries
  DWORD cookie = 0;
  std::atomic<DWORD> minInterval{0};
  std::shared_ptr<void> watch;  // the end of a live subscriber's connection (qx::watchCallerEnd)

  void AddRef() { refs.fetch_add(1, std::memory_order_relaxed); }
  void Release();
};

// The subscriber table: entries are never compacted (an unadvised entry stays empty and is
// reused first). Guarded by its own recursive lock.
class THandlerRefArray {
 public:
  THandlerRefArray() { refs_.reserve(16); }
  virtual ~THandlerRefArray() { Clear(); }
  // Releases every reference and frees the entries.
  virtual void Clear();
  // Adds the reference (the table takes over its count) and returns its cookie.
  virtual DWORD Add(THandlerRef* ref);
  // Index of the reference with the cookie, -1 when none.
  virtual long Find(DWORD cookie) const;

  // A copy whose non-empty entries each gained a reference.
  std::vector<THandlerRef*> Snapshot() const;
  static void ReleaseSnapshot(std::vector<THandlerRef*>& snap);

 protected:
  mutable std::recursive_mutex lock_;
  std::vector<THandlerRef*> refs_;
  DWORD lastCookie_ = 0;
  DWORD active_ = 0;
};

class TMultiEventHandler;

// What the owner's local event source and the thread pool hold: a separately counted object, so
// neither keeps the owner alive. It reaches the handler only while the handler lives; the
// handler's destruction waits for calls running on other threads.
class THandlerGate final : public IEventHandler, public IThreadPoolItem {
 public:
  explicit THandlerGate(TMultiEventHandler* h) : handler_(h) {}
  THandlerGate(const THandlerGate&) = delete;
  THandlerGate& operator=(const THandlerGate&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG Release() override;

  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) override;
  HRESULT EvSourceTerminated(IUnknown* pSender) override;
  HRESULT Execute(DWORD_PTR param) override;
  HRESULT Complete(DWORD_PTR* params, ULONG count) override;

  // Called by the dying handler: no call reaches it afterwards.
  void Detach();

  IEventHandler* sink() { return this; }
  IThreadPoolItem* item() { return this; }

 private:
  ~THandlerGate() = default;
  TMultiEventHandler* enter();
  void leave();

  std::atomic<ULONG> refs_{1};
  std::mutex lock_;
  std::condition_variable idle_;
  TMultiEventHandler* handler_;
  std::vector<std::thread::id> busy_;
};

// The work item queued for an asynchronous termination notice.
struct tagThreadData {
  THandlerRef* ref;  // one reference held
  DWORD type;
  IUnknown* data;  // one reference held; may be null
  DWORD terminate;
};

class TMultiEventSource;

// The sink subscribed to the owner's local event source and the fan-out to the table.
class TMultiEventHandler : public THandlerRefArray {
 public:
  TMultiEventHandler();
  ~TMultiEventHandler() override;

  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData);
  HRESULT EvSourceTerminated(IUnknown* pSender);
  void Execute(tagThreadData* item);
  static void Discard(tagThreadData* item);

  THandlerGate* gate() const { return gate_; }

 private:
  friend class TMultiEventSource;
  // Delivers one data event to one reference (throttling, live or persistent subscriber).
  static void deliverData(THandlerRef* ref, DWORD dwType, IUnknown* pData);
  static void deliverTermination(THandlerRef* ref);
  IThreadPoolManager* pool();

  THandlerGate* gate_;
  IThreadPoolManager* pool_ = nullptr;  // created on first need
};

struct MultiEventSourceParts : IAgregateInit, IEventSource, IEventSourceInfo {};

class TMultiEventSource final : public TUnknownT<TUnknown, MultiEventSourceParts> {
 public:
  explicit TMultiEventSource(IUnknown* pUnkOuter);
  ~TMultiEventSource() override;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  using TUnknown::Init;

  // IAgregateInit
  HRESULT Init(IUnknown* pOwner, IUnknown* pContainer, IStorage* pStorage, const OBJID* pObject, DWORD dwMode,
               LPCWSTR pszStream) override;
  HRESULT Detach() override { return S_OK; }
  HRESULT DeleteData() override { return S_OK; }
  // IEventSource
  HRESULT Advise(IEventHandler* pHandler, DWORD* pdwCookie, DWORD dwFlags, IUnknown* pSubscriber) override;
  HRESULT Unadvise(DWORD dwCookie) override;
  HRESULT SetHandlerParam(DWORD dwCookie, REFGUID param, DWORD dwValue, DWORD dwReserved) override;
  // IEventSourceInfo
  HRESULT GetHandlerCount(DWORD* pdwCount) override;
  HRESULT GetPersistentCount(DWORD* pdwCount) override;

 private:
  friend class TMultiEventHandler;
  HRESULT load();
  HRESULT save();
  HRESULT openStream(IStream** ppStream);
  OBJID resolveSubscriber(const OBJID& stored) const;
  void subscribe();
  void unsubscribe();
  THandlerRef* newPersistentRef(const OBJID& subscriber, DWORD flags, DWORD cookie) const;
  // Unadvises the subscription of that entry, if it is still in the table; answers the entry
  // with a reference for the caller (nullptr when it was not there).
  THandlerRef* drop(const THandlerRef* ref);

  // Reaches the source from work bound to a subscriber's connection, until the source ends.
  struct Anchor {
    std::mutex m;
    TMultiEventSource* source = nullptr;
  };
  std::shared_ptr<Anchor> anchor_ = std::make_shared<Anchor>();

  TMultiEventHandler handler_;
  IObjectContainer* container_ = nullptr;  // without a reference
  qx::ComPtr<IStorage> storage_;
  OBJID owner_ = INVALID_OBJID;
  ILocalEventSource* localSource_ = nullptr;  // weak: an interface of the outer object
  std::mutex subscribeLock_;                  // orders subscribing and unsubscribing
  DWORD localCookie_ = 0;
  bool subscribed_ = false;
};

}  // namespace qxcontsup
