// Apartments: each thread records the model it asked for. Interface pointers are used directly
// from any thread, so the model only decides the answers of CoInitializeEx itself. Call
// cancellation: which threads allow it, and the remoting layer's canceller behind CoCancelCall.
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "qx/com.h"
#include "qx/sync.h"

namespace {

struct ThreadApartment {
  ULONG initCount = 0;
  bool apartmentThreaded = false;
};

thread_local ThreadApartment t_apartment;

}  // namespace

HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit) {
  if (pvReserved) return E_INVALIDARG;
  constexpr DWORD kKnown = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;
  if (dwCoInit & ~kKnown) return E_INVALIDARG;
  const bool sta = (dwCoInit & COINIT_APARTMENTTHREADED) != 0;
  ThreadApartment& a = t_apartment;
  if (a.initCount > 0) {
    if (a.apartmentThreaded != sta) return RPC_E_CHANGED_MODE;
    ++a.initCount;
    return S_FALSE;
  }
  a.apartmentThreaded = sta;
  a.initCount = 1;
  return S_OK;
}

HRESULT CoInitialize(void* pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  ThreadApartment& a = t_apartment;
  if (a.initCount > 0) --a.initCount;
}

// ---- Call cancellation ----

namespace {

// How often each thread has enabled cancellation. A thread registers its counter on first use
// (so that enabling and disabling touch only the thread's own counter) and leaves at its end.
struct Cancellation {
  std::mutex lock;  // guards threads
  std::unordered_map<DWORD, std::shared_ptr<std::atomic<ULONG>>> threads;
  std::atomic<qx::CallCanceller> canceller{nullptr};
};

// Never destroyed: threads may leave after static destructors have run.
Cancellation& cancellation() {
  static Cancellation* c = new Cancellation;
  return *c;
}

struct ThreadCancellation {
  DWORD id = 0;
  std::shared_ptr<std::atomic<ULONG>> enabled;
  std::atomic<ULONG>& counter() {
    if (!enabled) {
      id = GetCurrentThreadId();
      enabled = std::make_shared<std::atomic<ULONG>>(0);
      Cancellation& c = cancellation();
      std::lock_guard g(c.lock);
      c.threads[id] = enabled;
    }
    return *enabled;
  }
  ~ThreadCancellation() {
    if (!enabled) return;
    Cancellation& c = cancellation();
    std::lock_guard g(c.lock);
    c.threads.erase(id);
  }
};

thread_local ThreadCancellation t_cancellation;

}  // namespace

HRESULT CoEnableCallCancellation(void* pReserved) {
  if (pReserved) return E_INVALIDARG;
  t_cancellation.counter().fetch_add(1);
  return S_OK;
}

HRESULT CoDisableCallCancellation(void* pReserved) {
  if (pReserved) return E_INVALIDARG;
  std::atomic<ULONG>& n = t_cancellation.counter();
  ULONG v = n.load();
  do {
    if (v == 0) return CO_E_CANCEL_DISABLED;
  } while (!n.compare_exchange_weak(v, v - 1));
  return S_OK;
}

HRESULT CoCancelCall(DWORD dwThreadId, ULONG) {
  Cancellation& c = cancellation();
  const DWORD tid = dwThreadId ? dwThreadId : GetCurrentThreadId();
  {
    std::lock_guard g(c.lock);
    auto it = c.threads.find(tid);
    if (it == c.threads.end() || it->second->load() == 0) return CO_E_CANCEL_DISABLED;
  }
  qx::CallCanceller cancel = c.canceller.load();
  return cancel ? cancel(tid) : RPC_E_CALL_COMPLETE;
}

void qx::setCallCanceller(CallCanceller canceller) { cancellation().canceller.store(canceller); }
