// Shared between the sources of qxremote.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <deque>
#include <functional>
#include <vector>

#include <kj/async.h>
#include <kj/timer.h>

#include "qx/comptr.h"
#include "qx/remote.h"
#include "remote.capnp.h"

namespace qx::remote {

// One connection as this side sees it: the event loop it runs on and what objects exported to
// the peer are accounted to.
// Whether a serving loop still takes work from other threads. Work is handed to the loop only
// while it is open; the loop closes it as it ends and serves on until the work handed before has
// ended. The loop's executor is never called once the loop has ended: the event library would
// wait for ever on such a call instead of failing it.
struct LoopGate {
  std::mutex lock;
  bool open = true;
  int handing = 0;  // threads handing work to the loop now
  // False when the loop no longer takes work; otherwise, leave() once the work has ended.
  bool enter() {
    std::lock_guard g(lock);
    if (!open) return false;
    ++handing;
    return true;
  }
  void leave() {
    std::lock_guard g(lock);
    --handing;
  }
  bool busy() {
    std::lock_guard g(lock);
    return handing > 0;
  }
  void close() {
    std::lock_guard g(lock);
    open = false;
  }
};

struct PeerLink {
  kj::Timer* timer = nullptr;
  kj::WaitScope* waitScope = nullptr;  // the loop's own scope (outside served calls)
  const kj::FiberPool* fibers = nullptr;
  std::thread::id thread;                 // the loop's: every capability of the link is used there
  kj::Own<const kj::Executor> executor;  // carries work of other threads to it
  uint32_t timeoutMs = 30000;
  std::shared_ptr<const std::string> identity;  // the peer's, as callerIdentity() answers it
  std::atomic<size_t>* live = nullptr;          // objects exported to the peer and not released
  std::weak_ptr<void> owner;                    // the transport, kept by remote objects (client side)
  bool accepted = false;                        // a connection a server accepted from its peer
  std::shared_ptr<LoopGate> gate;               // a serving loop's (a client loop runs until the process ends)

  PeerLink() = default;
  PeerLink(const PeerLink&) = delete;
  PeerLink& operator=(const PeerLink&) = delete;
  ~PeerLink() { ended(); }
  // Work to run when the peer's connection ends (qx::watchCallerEnd); on the link's thread.
  void watchEnd(std::function<void()> onEnd, std::shared_ptr<void>* handle);
  // The connection has ended: the work still held by someone runs, once.
  void ended();

 private:
  std::mutex endLock_;
  bool ended_ = false;
  std::vector<std::weak_ptr<std::function<void()>>> atEnd_;  // held by the work's owners only
};

// Interface pointers written into an argument blob: each becomes a capability when the message
// is sent (a proxy passes its own capability on; another object is exported).
// Entries hold only the objects, so that a blob may be written on any thread; the capabilities
// are taken on the link's thread when the message is built.
struct OutCaps {
  struct Entry {
    ComPtr<IUnknown> object;
  };
  std::deque<Entry> entries;
};

// The capabilities that came with a message; marshalled pointers in its blob name them by index.
// Made on the link's thread; dropped on another, it lets its capabilities go on the link's.
struct InCaps {
  InCaps() = default;
  InCaps(const InCaps&) = delete;
  InCaps& operator=(const InCaps&) = delete;
  ~InCaps();
  mutable std::deque<QxObject::Client> caps;  // copying a capability adds a reference
  std::shared_ptr<PeerLink> link;
};

// State of the call running on this thread. Served calls run on fibers of the loop's thread, so
// it is saved before and restored after every wait (another call may run meanwhile).
struct CancelSlot;
struct CallState {
  kj::WaitScope* fiberScope = nullptr;  // set while a served call runs
  kj::Timer* timer = nullptr;           // the loop's timer, set while a call of a peer is served
  CancelSlot* cancel = nullptr;         // set while a call of another thread runs, which may cancel it
  const std::string* identity = nullptr;
  PeerLink* peer = nullptr;      // the connection of the peer whose call is served
  OutCaps* out = nullptr;        // where the remote marshaller puts pointers being written
  const InCaps* in = nullptr;    // where it finds the capabilities of pointers being read
};
CallState& callState();

// Runs f on the thread of the link's event loop and answers what it answered: at once when
// this is that thread, else in a fiber of that loop (so f may wait for replies) while this
// thread waits. A thread that is serving a call itself (a fiber of another loop) waits on its
// fiber, so its own loop goes on serving. RPC_E_DISCONNECTED when that loop has ended.
HRESULT onLinkThread(const PeerLink& link, const std::function<HRESULT()>& f);

// Sets the caller identity of the current thread (nullptr: none); answers the previous one.
const std::string* exchangeCallerIdentity(const std::string* id);

// Holds the caller identity for the duration of one served call.
struct CallerIdentityScope {
  explicit CallerIdentityScope(const std::string& id) : prev(exchangeCallerIdentity(&id)) {}
  ~CallerIdentityScope() { exchangeCallerIdentity(prev); }
  CallerIdentityScope(const CallerIdentityScope&) = delete;
  CallerIdentityScope& operator=(const CallerIdentityScope&) = delete;
  const std::string* prev;
};

struct RemoteObject::Impl {
  std::shared_ptr<void> owner;  // declared first: goes after the capability
  std::shared_ptr<PeerLink> link;
  QxObject::Client cap;
};

// A capability that names an object this thread exported: *ppv is that object (for riid), else
// S_FALSE and nothing.
HRESULT unwrapCapability(const std::shared_ptr<PeerLink>& link, QxObject::Client& cap, REFIID riid, void** ppv);

// CoDisconnectObject of an object this process exported: every peer's capability of it lets
// the object go, and further calls answer CO_E_OBJNOTCONNECTED.
void disconnectExports(IUnknown* identity);

// A remote object from a capability of the connection `link`.
std::unique_ptr<RemoteObject> makeRemoteObject(std::shared_ptr<PeerLink> link, QxObject::Client cap);
// The capability of a proxy made by makeProxy (nullptr if `object` is not one); *link, when
// asked for, the connection it belongs to.
QxObject::Client* proxyCapability(IUnknown* object, const PeerLink** link = nullptr);
// Server side of one call, with the capabilities that came with it.
HRESULT dispatchCall(IUnknown* object, REFIID iid, uint16_t slot, const uint8_t* args, size_t size, WireWriter& out,
                     std::shared_ptr<const InCaps> caps);

}  // namespace qx::remote
