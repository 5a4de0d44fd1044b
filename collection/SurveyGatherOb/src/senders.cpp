// The event senders of the collector manager: one delivery thread per advised handler, which
// calls the handler outside every lock of the manager, and the table that owns them and sweeps
// those whose handler has gone away.
#include <thread>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/trace.h"
#include "surveygatherob.h"

namespace surveygatherob {

IGlobalInterfaceTable* git() {
  static IGlobalInterfaceTable* table = [] {
    IGlobalInterfaceTable* t = nullptr;
    CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                     reinterpret_cast<void**>(&t));
    return t;
  }();
  return table;
}

// ---- CEventSender ----

CEventSender::CEventSender(const ManagerSettings& settings) : settings_(settings) {
  stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  queueEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

CEventSender::~CEventSender() {
  {
    std::lock_guard g(lock_);
    if (handlerCookie_ && git()) git()->RevokeInterfaceFromGlobal(handlerCookie_);
    handlerCookie_ = 0;
  }
  for (auto& e : queue_)
    if (e.second) e.second->Release();
  if (thread_) CloseHandle(thread_);
  CloseHandle(stopEvent_);
  CloseHandle(queueEvent_);
}

HRESULT CEventSender::start(IEventHandler* handler) {
  if (!handler) return E_INVALIDARG;
  if (!git() || !stopEvent_ || !queueEvent_) return E_OUTOFMEMORY;
  {
    std::lock_guard g(lock_);
    if (thread_) return S_FALSE;
    HRESULT hr = git()->RegisterInterfaceInGlobal(handler, IID_IEventHandler, &handlerCookie_);
    if (FAILED(hr)) return hr;
  }
  DWORD id = 0;
  stopFlag_.store(0);
  AddRef();  // held by the thread
  thread_ = CreateThread(nullptr, 0, &CEventSender::threadMain, this, 0, &id);
  if (!thread_) {
    const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    Release();
    return hr;
  }
  return S_OK;
}

DWORD CEventSender::threadMain(LPVOID self) {
  auto* s = static_cast<CEventSender*>(self);
  s->threadId_.store(GetCurrentThreadId());
  s->run();
  s->threadId_.store(0);
  s->Release();
  return 0;
}

void CEventSender::drop(HRESULT failure) {
  std::lock_guard g(lock_);
  if (handlerCookie_) git()->RevokeInterfaceFromGlobal(handlerCookie_);
  handlerCookie_ = 0;
  failure_ = failure;
  gone_.store(true);
}

void CEventSender::run() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  qx::ComPtr<IEventHandler> handler;
  DWORD cookie = 0;
  {
    std::lock_guard g(lock_);
    cookie = handlerCookie_;
  }
  HRESULT hr = cookie ? git()->GetInterfaceFromGlobal(cookie, IID_IEventHandler, handler.put_void()) : E_ABORT;
  if (FAILED(hr) || !handler) {
    drop(FAILED(hr) ? hr : E_NOINTERFACE);
    CoUninitialize();
    return;
  }
  const HANDLE waits[] = {stopEvent_, queueEvent_};
  std::vector<std::pair<DWORD, IUnknown*>> batch;  // taken from the queue whole
  while (stopFlag_.load() == 0) {
    // Events queued meanwhile are taken without waiting; otherwise the thread says it waits, so
    // that the next event wakes it.
    bool ready = false, stalled = false;
    {
      std::lock_guard g(queueLock_);
      ready = !queue_.empty() && !stalled_;
      stalled = stalled_;
    }
    // A short spin first: a sender of many events is often quicker than a wake-up.
    for (int spin = 0; spin < 64 && !ready && !stalled; ++spin) {
      if (currentSize_.load(std::memory_order_relaxed) > 0)
        ready = true;
      else
        std::this_thread::yield();
    }
    if (!ready) {
      std::lock_guard g(queueLock_);
      ready = !queue_.empty() && !stalled_;
      if (!ready) waiting_ = true;
    }
    const DWORD r = ready ? WAIT_OBJECT_0 + 1 : WaitForMultipleObjects(2, waits, FALSE, settings_.silenceMs);
    if (r == WAIT_OBJECT_0 || r == WAIT_FAILED) break;
    hr = CoEnableCallCancellation(nullptr);
    if (SUCCEEDED(hr)) {
      if (r == WAIT_OBJECT_0 + 1) {
        // The queue is taken whole and delivered outside the lock; after a failure the events
        // not yet delivered go back in front, for the pass after the next event queued.
        size_t next = 0;  // in batch
        for (;;) {
          {
            std::lock_guard g(queueLock_);
            if (next < batch.size()) {
              queue_.insert(queue_.begin(), batch.begin() + static_cast<std::ptrdiff_t>(next), batch.end());
              stalled_ = true;
              batch.clear();
              break;
            }
            batch.clear();
            next = 0;
            if (queue_.empty()) break;
            batch.swap(queue_);  // both keep their capacity
          }
          ULONG delivered = 0;
          while (next < batch.size()) {
            const auto e = batch[next++];
            hr = handler->EvDataChanged(nullptr, e.first, e.second);
            if (e.second) e.second->Release();
            ++delivered;
            if (hr != S_OK) break;
          }
          currentSize_.fetch_sub(delivered);
          if (hr != S_OK && next == batch.size()) {
            batch.clear();
            break;
          }
          // A small batch: let the sender queue more before the lock is taken again, so that
          // the two threads do not take turns at it event by event.
          if (delivered < 64) std::this_thread::yield();
        }
      } else {
        hr = handler->EvDataChanged(nullptr, SURVEYGATHER_EVENT_KEEPALIVE, nullptr);  // a minute of silence
      }
      CoDisableCallCancellation(nullptr);
    }
    if (handlerGone(hr)) {
      Trace(0, "CEventSender::run - the handler is gone (0x%08x)", static_cast<unsigned>(hr));
      drop(hr);
      handler = nullptr;
      break;
    }
  }
  if (handler && terminate_.load()) {
    CoEnableCallCancellation(nullptr);
    handler->EvSourceTerminated(nullptr);
    CoDisableCallCancellation(nullptr);
  }
  handler = nullptr;
  CoUninitialize();
}

HRESULT CEventSender::send(DWORD type, IUnknown* object) {
  if (gone_.load()) {
    std::lock_guard g(lock_);
    return FAILED(failure_) ? failure_ : E_ABORT;
  }
  if (object) object->AddRef();
  bool wake = false;
  {
    std::lock_guard g(queueLock_);
    // The thread drains the queue before it waits again: it needs waking only when it waits, or
    // after a pass that a failure ended.
    wake = waiting_ || stalled_;
    waiting_ = stalled_ = false;
    queue_.emplace_back(type, object);
  }
  currentSize_.fetch_add(1);
  if (wake) SetEvent(queueEvent_);
  return S_OK;
}

bool CEventSender::alive() { return !gone_.load(); }

HRESULT CEventSender::lastFailure() {
  std::lock_guard g(lock_);
  return failure_;
}

void CEventSender::stop(bool terminate) {
  if (terminate) terminate_.store(true);
  {
    std::lock_guard g(lock_);
    if (handlerCookie_) git()->RevokeInterfaceFromGlobal(handlerCookie_);
    handlerCookie_ = 0;
    if (SUCCEEDED(failure_)) failure_ = E_ABORT;
    gone_.store(true);
  }
  stopFlag_.store(1);
  SetEvent(stopEvent_);
}

void CEventSender::join(SenderWait wait) {
  if (!thread_ || wait == SenderWait::None) return;
  const DWORD id = threadId_.load();
  if (id) CoCancelCall(id, 0);
  if (WaitForSingleObject(thread_, settings_.removalWaitMs) == WAIT_OBJECT_0) return;
  if (const DWORD again = threadId_.load()) CoCancelCall(again, 0);
  WaitForSingleObject(thread_, wait == SenderWait::Full ? INFINITE : settings_.removalWaitMs);
}

// ---- CEventSenderTable ----

CEventSenderTable::CEventSenderTable(const ManagerSettings& settings) : settings_(settings) {
  sweepEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CEventSenderTable::~CEventSenderTable() {
  shutdown(SenderWait::Bounded);
  CloseHandle(sweepEvent_);
}

void CEventSenderTable::setSettings(const ManagerSettings& settings) {
  std::lock_guard g(lock_);
  if (!sweepThread_) settings_ = settings;
}

void CEventSenderTable::startSweep() {
  std::lock_guard g(lock_);
  if (sweepThread_) return;
  sweepThread_ = CreateThread(nullptr, 0, &CEventSenderTable::sweepMain, this, 0, nullptr);
}

DWORD CEventSenderTable::sweepMain(LPVOID self) {
  static_cast<CEventSenderTable*>(self)->sweep();
  return 0;
}

void CEventSenderTable::sweep() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  while (WaitForSingleObject(sweepEvent_, settings_.silenceMs) == WAIT_TIMEOUT) {
    std::vector<DWORD> lost;
    {
      std::lock_guard g(lock_);
      for (auto& [cookie, sender] : senders_)
        if (!sender->alive()) lost.push_back(cookie);
    }
    for (DWORD c : lost) remove(c, SenderWait::Full);
  }
  CoUninitialize();
}

HRESULT CEventSenderTable::add(IEventHandler* handler, CEventSender** out) {
  if (!handler || !out) return E_INVALIDARG;
  *out = nullptr;
  startSweep();
  auto* sender = new CEventSender(settings_);
  HRESULT hr = sender->start(handler);
  if (hr != S_OK) {
    sender->stop(false);
    sender->join();
    sender->Release();
    return FAILED(hr) ? hr : E_UNEXPECTED;
  }
  {
    std::lock_guard g(lock_);
    // A cookie is never 0 and never one still in the table.
    while (next_ == 0 || senders_.count(next_)) ++next_;
    sender->cookie = next_++;
    sender->AddRef();  // the table's
    senders_.emplace(sender->cookie, sender);
  }
  *out = sender;
  return S_OK;
}

HRESULT CEventSenderTable::remove(DWORD cookie, SenderWait wait) {
  CEventSender* sender = nullptr;
  {
    std::lock_guard g(lock_);
    auto it = senders_.find(cookie);
    if (it == senders_.end()) return S_FALSE;
    sender = it->second;
    senders_.erase(it);
  }
  sender->stop(false);
  sender->join(wait);
  sender->Release();
  return S_OK;
}

void CEventSenderTable::shutdown(SenderWait wait) {
  // The sweep ends first: a sweep that found the senders stopped here would take them for lost
  // and wait for their threads without limit, whatever `wait` says.
  SetEvent(sweepEvent_);
  HANDLE t = nullptr;
  {
    std::lock_guard g(lock_);
    t = sweepThread_;
  }
  if (t) {
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    std::lock_guard g(lock_);
    sweepThread_ = nullptr;
  }
  ResetEvent(sweepEvent_);
  std::vector<DWORD> all;
  {
    std::lock_guard g(lock_);
    for (auto& [cookie, sender] : senders_) {
      sender->stop(true);
      all.push_back(cookie);
    }
  }
  for (DWORD c : all) remove(c, wait);
}

}  // namespace surveygatherob
