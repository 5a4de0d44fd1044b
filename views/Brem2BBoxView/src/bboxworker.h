// The frame of the viewer's background workers: a thread holder and the common worker (request
// and stop events, request and cancel flags under a request lock, sink calls under a
// notification lock).
#pragma once

#include <atomic>
#include <mutex>

#include "Brem2BBoxView/Brem2BBoxView.h"
#include "qx/sync.h"

namespace bbox {

// GetLastError's value as an HRESULT: (e & 0xFFFF) | 0x80070000 when e > 0, else 0.
HRESULT HrFromWin32(DWORD e);
inline HRESULT HrLastError() { return HrFromWin32(GetLastError()); }

class CBBoxWorker;

// Holds the one thread of a worker; the thread calls the owner's three thread operations.
class CWorkerThread {
 public:
  CWorkerThread() = default;
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;
  // Waits without limit for the thread, then closes its handle.
  ~CWorkerThread();

  // E_POINTER without an owner (given now or before); while a thread runs nothing is started
  // and the last Win32 error is returned as an HRESULT (0 when there is none).
  HRESULT Start(CBBoxWorker* owner = nullptr);
  HANDLE Handle() const { return handle_; }
  DWORD ThreadId() const { return threadId_.load(); }

 private:
  static unsigned Proc(void* self);
  unsigned Body();

  HANDLE handle_ = nullptr;
  std::atomic<DWORD> threadId_{0};
  DWORD reserved_ = 0;
  bool deleteOnExit_ = false;
  CBBoxWorker* owner_ = nullptr;
};

// The common part of the search, configuration and data workers.
class CBBoxWorker {
 public:
  CBBoxWorker() = default;
  CBBoxWorker(const CBBoxWorker&) = delete;
  CBBoxWorker& operator=(const CBBoxWorker&) = delete;
  virtual ~CBBoxWorker();

  // Creates the events and starts the thread; never twice.
  HRESULT Start();
  // Asks a running step to give up at its next cancel test and drops a queued request.
  void Cancel();
  // Ends the thread: signals the stop event and waits without limit for the thread while the
  // calling thread's events are handled (Qt's loop on the control's thread), so that a sink call
  // waiting for this thread cannot dead-lock the stop.
  void Stop();

  bool IsStarted() const { return started_; }
  HRESULT LastResult() const { return lastResult_.load(); }

  // Thread operations, called on the worker's thread.
  virtual bool ThreadInit();  // enters the multithreaded apartment
  virtual void RunLoop();
  virtual void ThreadCleanup();

 protected:
  // The worker's own step; returns the step's result. Runs on the worker's thread.
  virtual HRESULT Step() = 0;
  // Called by Cancel after the flags changed, without the request lock.
  virtual void OnCancel() {}

  // Sets cancel and new request under the request lock, lets store place the request data,
  // then signals the request event.
  template <class F>
  HRESULT QueueRequest(F&& store) {
    {
      std::lock_guard lock(requestLock_);
      cancel_ = true;
      newRequest_ = true;
      store();
    }
    if (!requestEvent_ || !SetEvent(requestEvent_)) return requestEvent_ ? HrLastError() : E_UNEXPECTED;
    return S_OK;
  }
  // Under the request lock: false when no request is queued; else lets take copy the request
  // data, clears new request and cancel and returns true.
  // With keepActive the request stays set (the data worker's active tag request).
  template <class F>
  bool TakeRequest(F&& take, bool keepActive = false) {
    std::lock_guard lock(requestLock_);
    if (!newRequest_) return false;
    take();
    if (!keepActive) newRequest_ = false;
    cancel_ = false;
    return true;
  }
  // Whether a request is queued or active; the caller holds the request lock.
  bool RequestActiveLocked() const { return newRequest_; }
  // Signals the request event, so that the loop runs a step.
  HRESULT SignalRequest() {
    if (!requestEvent_) return E_UNEXPECTED;
    return SetEvent(requestEvent_) ? S_OK : HrLastError();
  }
  bool IsCancelled() {
    std::lock_guard lock(requestLock_);
    return cancel_;
  }
  // True (and cancel cleared) when cancel was set.
  bool TakeCancel() {
    std::lock_guard lock(requestLock_);
    bool was = cancel_;
    cancel_ = false;
    return was;
  }
  // Calls the sink with the notification lock held, one call at a time.
  template <class F>
  void Notify(F&& call) {
    std::lock_guard lock(notifyLock_);
    call();
  }

  std::mutex requestLock_;  // guards the flags and the request data

 private:
  CWorkerThread thread_;
  std::mutex notifyLock_;
  HANDLE requestEvent_ = nullptr;  // auto-reset
  HANDLE stopEvent_ = nullptr;     // manual-reset
  bool started_ = false;
  bool cancel_ = false;
  bool newRequest_ = false;
  std::atomic<HRESULT> lastResult_{1};
};

}  // namespace bbox
