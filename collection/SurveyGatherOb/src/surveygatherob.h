// SurveyGatherOb: the collector manager (its event senders and worker tasks), the ParamsED
// converters and the class table of the library.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "SurveyGather/SurveyGather.h"
#include "drv41x.h"
#include "qx/marshal.h"
#include "qx/sync.h"
#include "qxcontsup/qxcontsup.h"

namespace surveygatherob {

// The ParamsED object's values from a block of current status values (at least 100 bytes).
struct ParamsEDValues {
  FILETIME time{0, 0};  // local time
  LONG machineMode = -1;
  LONG protection = -1;
  ULONG inoperative = 0;
};
// E_INVALIDARG for a short block; the Windows error of a date or time that is none.
HRESULT decodeParamsED(std::span<const BYTE> block, ParamsEDValues* values);

std::span<const tagFactoryData> classTable();

// ---- Collector manager ----

// The intervals of a manager, in milliseconds, and where it learns who calls.
struct ManagerSettings {
  DWORD progressMs = 5000;          // progress during a long-data read, ParamsED polling, database retries
  DWORD silenceMs = 60000;          // keep-alive of a sender, sweep of the table
  DWORD stallMs = 60000;            // a long-data read whose driver progress does not move
  DWORD removalWaitMs = 5000;       // a sender's thread, before its call is cancelled again
  DWORD databaseLimitMs = 1200000;  // a database server that stays busy
  // The identity of the caller ("uid:<n>", "cert:<name>"; empty within the process); empty
  // function: the remoting layer's callerIdentity().
  std::function<std::string()> callerIdentity;
};

HRESULT createManager(IUnknown* outer, TUnknown** object);

// The process's global interface table.
IGlobalInterfaceTable* git();

// How a sender's removal waits for its thread: not at all (inside a call served for a peer, whose
// loop the thread may need to finish its own call), a bounded time (the manager's release, which
// may run on such a loop) or as long as it takes (removalWaitMs, cancel, then without limit).
enum class SenderWait { None, Bounded, Full };

// True for a failure that means the handler's process or connection is gone.
inline bool handlerGone(HRESULT hr) {
  return FAILED(hr) && (HRESULT_FACILITY(hr) == FACILITY_RPC || HRESULT_FACILITY(hr) == FACILITY_WIN32);
}

// A lock for a few instructions (a push, a swap): it spins instead of sleeping.
class SpinLock {
 public:
  void lock() {
    while (flag_.exchange(true, std::memory_order_acquire))
      while (flag_.load(std::memory_order_relaxed)) pause();
  }
  void unlock() { flag_.store(false, std::memory_order_release); }

 private:
  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
  }
  std::atomic<bool> flag_{false};
};

// Delivers the events of one handler on a thread of its own, in the order queued.
class CEventSender {
 public:
  explicit CEventSender(const ManagerSettings& settings);
  ~CEventSender();
  CEventSender(const CEventSender&) = delete;
  CEventSender& operator=(const CEventSender&) = delete;

  void AddRef() { refs_.fetch_add(1); }
  void Release() {
    if (refs_.fetch_sub(1) == 1) delete this;
  }

  // Registers the handler in the global interface table and starts the thread (S_FALSE when it
  // runs already).
  HRESULT start(IEventHandler* handler);
  // Queues an event (owning a reference); the failure that lost the handler once it is gone.
  HRESULT send(DWORD type, IUnknown* object);
  bool alive();
  HRESULT lastFailure();
  // Revokes the handler's cookie, asks the thread to end (telling the handler that the source
  // terminates when `terminate`).
  void stop(bool terminate);
  // Waits for the thread: removalWaitMs, cancelling its outgoing call before and after, then
  // without limit (Full) or removalWaitMs once more (Bounded: a thread still running ends on its
  // own, holding its own reference).
  void join(SenderWait wait = SenderWait::Full);
  DWORD threadId() const { return threadId_.load(); }
  DWORD cookie = 0;  // in the table

 private:
  static DWORD threadMain(LPVOID self);
  void run();
  void drop(HRESULT failure);  // the handler is gone

  const ManagerSettings settings_;
  std::atomic<ULONG> refs_{1};
  HANDLE thread_ = nullptr;
  std::atomic<DWORD> threadId_{0};
  std::atomic<LONG> stopFlag_{0};
  std::atomic<bool> terminate_{false};
  HANDLE stopEvent_ = nullptr;   // manual reset
  HANDLE queueEvent_ = nullptr;  // auto reset
  std::mutex lock_;              // guards handlerCookie_, failure_
  DWORD handlerCookie_ = 0;      // in the global interface table; 0 once the handler is gone
  HRESULT failure_ = S_OK;
  std::atomic<bool> gone_{false};  // the handler is gone (handlerCookie_ 0)
  SpinLock queueLock_;             // guards queue_, stalled_ and waiting_
  std::vector<std::pair<DWORD, IUnknown*>> queue_;
  bool stalled_ = false;  // a failure ended the last pass with events left
  bool waiting_ = false;  // the thread waits (or is about to) for the queue event
  std::atomic<ULONG> currentSize_{0};
};

// Owns the senders by cookie and sweeps those that lost their handler.
class CEventSenderTable {
 public:
  explicit CEventSenderTable(const ManagerSettings& settings);
  ~CEventSenderTable();
  // Starts the sweep thread.
  void startSweep();
  // Registers a new sender of the handler; *sender gets a reference of the caller's own.
  HRESULT add(IEventHandler* handler, CEventSender** sender);
  // S_FALSE when the cookie is not in the table.
  HRESULT remove(DWORD cookie, SenderWait wait);
  // Every sender tells its handler that the source terminates and is removed; the sweep ends.
  void shutdown(SenderWait wait);
  void setSettings(const ManagerSettings& settings);

 private:
  static DWORD sweepMain(LPVOID self);
  void sweep();

  ManagerSettings settings_;
  std::mutex lock_;  // guards senders_ and next_; taken before a sender's lock
  std::map<DWORD, CEventSender*> senders_;
  DWORD next_ = 1;
  HANDLE sweepEvent_ = nullptr;  // manual reset
  HANDLE sweepThread_ = nullptr;
};

}  // namespace surveygatherob

// The manager's own settings, for the programs that drive it in tests (not remoted).
struct ISurveyGatherOb_Settings : IUnknown {
  // Before Initialize and Advise: E_UNEXPECTED after them; E_INVALIDARG for null.
  STDMETHOD(SetSettings)(const surveygatherob::ManagerSettings* settings) PURE;
  STDMETHOD_(LONG, GetState)() PURE;

 protected:
  ~ISurveyGatherOb_Settings() = default;
};
QX_DECLARE_IID(ISurveyGatherOb_Settings, 0x6E0B2D41, 0x93C7, 0x4A52, 0x8E, 0x1F, 0x27, 0xD4, 0x5B, 0x90, 0x3A, 0x66);
