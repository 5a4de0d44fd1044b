// Apartments: each thread records the model it asked for. Interface pointers are used directly
// from any thread, so the model only decides the answers of CoInitializeEx itself.
#include "qx/com.h"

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
