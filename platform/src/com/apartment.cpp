// Apartments: each thread records the model it asked for. Interface pointers are used directly
// from any thread, so the model only decides the answers of CoInitializeEx itself. Call
// cancellation: which threads allow it, and the remoting layer's canceller behind CoCancelCall.
#include <atomic>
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

struct Cancellation {
  std::mutex lock;  // guards enabled
  std::unordered_map<DWORD, ULONG> enabled;  // thread id -> enable count
  std::atomic<qx::CallCanceller> canceller{nullptr};
};

// Never destroyed: threads may leave after static destructors have run.
Cancellation& cancellation() {
  static Cancellation* c = new Cancellation;
  return *c;
}

}  // namespace

HRESULT CoEnableCallCancellation(void* pReserved) {
  if (pReserved) return E_INVALIDARG;
  Cancellation& c = cancellation();
  std::lock_guard g(c.lock);
  ++c.enabled[GetCurrentThreadId()];
  return S_OK;
}

HRESULT CoDisableCallCancellation(void* pReserved) {
  if (pReserved) return E_INVALIDARG;
  Cancellation& c = cancellation();
  std::lock_guard g(c.lock);
  auto it = c.enabled.find(GetCurrentThreadId());
  if (it == c.enabled.end()) return CO_E_CANCEL_DISABLED;
  if (--it->second == 0) c.enabled.erase(it);
  return S_OK;
}

HRESULT CoCancelCall(DWORD dwThreadId, ULONG) {
  Cancellation& c = cancellation();
  const DWORD tid = dwThreadId ? dwThreadId : GetCurrentThreadId();
  {
    std::lock_guard g(c.lock);
    if (!c.enabled.count(tid)) return CO_E_CANCEL_DISABLED;
  }
  qx::CallCanceller cancel = c.canceller.load();
  return cancel ? cancel(tid) : RPC_E_CALL_COMPLETE;
}

void qx::setCallCanceller(CallCanceller canceller) { cancellation().canceller.store(canceller); }
