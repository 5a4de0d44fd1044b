/*
 * Runs a worker's thread from start to stop. Start creates the two events and hands the worker to
 * its thread holder, whose thread calls back ThreadInit, RunLoop and ThreadCleanup in that order.
 * The loop sleeps until the request event triggers a Step or the stop event ends it. Events are
 * closed only after the thread was waited for, since the loop waits on them.
 */
#include "bboxworker.h"

#include <QCoreApplication>

#include "qx/com.h"
#include "qx/hresult.h"

namespace bbox {

// Error 5 becomes 0x80070005; a value with the top bit set is negative as a LONG and gives S_OK.
HRESULT HrFromWin32(DWORD e) {
  if (static_cast<LONG>(e) <= 0) return S_OK;
  return static_cast<HRESULT>((e & 0xFFFFu) | 0x80070000u);
}

// ---- CWorkerThread ----

CWorkerThread::~CWorkerThread() {
  if (handle_) {
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
  }
}

HRESULT CWorkerThread::Start(CBBoxWorker* owner) {
  if (owner) owner_ = owner;
  if (!owner_) return E_POINTER;
  // 1 marks "starting" until the real identifier is known, so a second Start never starts a
  // second thread, even before _beginthreadex returned.
  DWORD expected = 0;
  if (!threadId_.compare_exchange_strong(expected, 1)) return HrLastError();
  // A handle still held here belongs to an earlier thread that has cleared its identifier.
  if (handle_) {
    CloseHandle(handle_);
    handle_ = nullptr;
  }
  reserved_ = 0;
  unsigned id = 0;
  uintptr_t h = _beginthreadex(nullptr, 0, &CWorkerThread::Proc, this, 0, &id);
  if (!h) {
    HRESULT hr = HrLastError();
    threadId_.store(0);
    // The last error may be 0, which would read as success, hence E_FAIL.
    return FAILED(hr) ? hr : E_FAIL;
  }
  handle_ = reinterpret_cast<HANDLE>(h);
  // The thread may have ended already (and cleared the identifier): keep 0 then.
  expected = 1;
  threadId_.compare_exchange_strong(expected, id ? id : 1);
  return S_OK;
}

unsigned CWorkerThread::Proc(void* self) {
  auto* holder = static_cast<CWorkerThread*>(self);
  unsigned result = holder->Body();
  if (holder->deleteOnExit_) {
    delete holder;
  } else {
    holder->threadId_.store(0);
  }
  return result;
}

unsigned CWorkerThread::Body() {
  // ThreadCleanup is skipped when ThreadInit fails, so CoUninitialize only pairs with a successful
  // CoInitializeEx.
  if (!owner_->ThreadInit()) return static_cast<unsigned>(-1);
  owner_->RunLoop();
  owner_->ThreadCleanup();
  return 0;
}

// ---- CBBoxWorker ----

CBBoxWorker::~CBBoxWorker() {
  if (stopEvent_) SetEvent(stopEvent_);
  // The holder's destructor waits for the thread; the events must outlive it.
  if (HANDLE h = thread_.Handle()) WaitForSingleObject(h, INFINITE);
  if (requestEvent_) CloseHandle(requestEvent_);
  if (stopEvent_) CloseHandle(stopEvent_);
}

HRESULT CBBoxWorker::Start() {
  if (started_) return HrLastError();
  // Events left by a failed Start are reused.
  if (!requestEvent_) requestEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!stopEvent_) stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!requestEvent_ || !stopEvent_) return HrLastError();
  HRESULT hr = thread_.Start(this);
  if (hr != S_OK) return hr;
  started_ = true;
  return S_OK;
}

void CBBoxWorker::Cancel() {
  {
    std::lock_guard lock(requestLock_);
    newRequest_ = false;
    cancel_ = true;
  }
  OnCancel();
}

void CBBoxWorker::Stop() {
  if (stopEvent_) SetEvent(stopEvent_);
  if (HANDLE h = thread_.Handle()) {
    // The wait is served in short slices, handling the calling thread's events in between.
    while (WaitForSingleObject(h, 10) != WAIT_OBJECT_0) {
      if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
  }
  if (requestEvent_) CloseHandle(requestEvent_);
  if (stopEvent_) CloseHandle(stopEvent_);
  // Null events make a later Start create new ones. The holder keeps its signalled handle, so a
  // repeated Stop does not block.
  requestEvent_ = stopEvent_ = nullptr;
  started_ = false;
}

bool CBBoxWorker::ThreadInit() { return SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)); }

void CBBoxWorker::ThreadCleanup() { CoUninitialize(); }

void CBBoxWorker::RunLoop() {
  lastResult_.store(1);
  const HANDLE events[2] = {requestEvent_, stopEvent_};
  for (;;) {
    // With both events signalled the lower index wins: a pending request still gets its Step
    // before the stop is seen.
    DWORD r = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (r == WAIT_OBJECT_0) {
      // A failed Step is only recorded; the loop goes on.
      lastResult_.store(Step());
    } else if (r == WAIT_OBJECT_0 + 1) {
      lastResult_.store(0);
      return;
    } else if (r == WAIT_FAILED) {
      HRESULT hr = HrLastError();
      lastResult_.store(FAILED(hr) ? hr : E_FAIL);
      return;
    } else {
      lastResult_.store(E_UNEXPECTED);
      return;
    }
  }
}

}  // namespace bbox
