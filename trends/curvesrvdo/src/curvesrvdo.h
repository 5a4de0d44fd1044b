// curvesrvdo: the trend server's data objects on the framework (class table, TUnknown), and the
// stream calls their marshalling shares.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "curvesrvdo/curvesrvdo.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/storage.h"
#include "qxframework.h"

namespace curvesrv {

// The library's class table (17 rows, in registration order).
std::span<const tagFactoryData> classTable();
// Puts every class that reads a by-value packet on the process's value-object list.
void registerValueObjectClasses();

// Class contexts of the objects the library creates itself.
inline constexpr DWORD kInprocContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;

// Largest element buffer of one array (bytes); beyond it growing answers E_OUTOFMEMORY, and a
// stream announcing more is refused (E_FAIL) before anything is allocated.
inline constexpr uint64_t kMaxArrayBytes = uint64_t{1} << 30;

// ---- stream calls: every call moves exactly the bytes asked for; a shorter transfer is E_FAIL,
// a failed call's HRESULT is returned as it is ----
HRESULT writeExact(IStream* stm, const void* p, uint64_t n);
HRESULT readExact(IStream* stm, void* p, uint64_t n);
// Reads up to n bytes; *got says how many came (a short read is E_FAIL with *got set).
HRESULT readUpTo(IStream* stm, void* p, uint64_t n, uint64_t* got);
HRESULT writeU16(IStream* stm, uint16_t v);
HRESULT writeU32(IStream* stm, uint32_t v);
HRESULT writeI64(IStream* stm, int64_t v);
HRESULT readU16(IStream* stm, uint16_t* v);
HRESULT readU32(IStream* stm, uint32_t* v);
HRESULT readI64(IStream* stm, int64_t* v);
inline ULONG clampSize(uint64_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<ULONG>(n); }

// A nested interface: presence word (1 or 0), then the packet of the object as iid.
HRESULT writeNested(IStream* stm, IUnknown* object, REFIID iid, DWORD ctx, void* pvDest, DWORD flags);
// Its size: 4 plus the packet's largest size.
HRESULT nestedSize(IUnknown* object, REFIID iid, DWORD ctx, void* pvDest, DWORD flags, uint64_t* size);
// Reads a presence word and, when it is not 0, the packet as iid into *out (null when absent).
template <class I>
HRESULT readNested(IStream* stm, REFIID iid, qx::ComPtr<I>& out) {
  out.reset();
  uint32_t present = 0;
  HRESULT hr = readU32(stm, &present);
  if (FAILED(hr) || present == 0) return hr;
  if (FAILED(hr = CoUnmarshalInterface(stm, iid, out.put_void()))) return hr;
  return out ? S_OK : E_FAIL;
}

// A new 128-byte text in task memory, written from format and one number (at most 127
// characters and the terminator) into *errorText, when errorText is not null.
void setErrorText(LPSTR* errorText, const char* format, int number);
void setErrorText(LPSTR* errorText, const char* format, int first, int second);
void setErrorText(LPSTR* errorText, const char* format, const char* text);

// Hands out interface pItf of an object (one reference) for QueryInterface.
inline HRESULT handOut(IUnknown* itf, void** ppv) {
  itf->AddRef();
  *ppv = itf;
  return S_OK;
}

// Create functions of the class table.
HRESULT createSrvCfg(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createTagArray(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createTimeArray(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createByteTagArray(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createBoolTagArray(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createWordTagArray(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createFloatTagArray(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createDWordTagArray(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createWordParamTagArray(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createWordParamRarTagArray(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createRequestAbsInterval(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createRequestRelTime(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createRequestRelTimeRar(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createRequestSrc(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createRequestSrcRar(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createOutputDataType(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createTndData(IUnknown* pUnkOuter, TUnknown** ppObj);

}  // namespace curvesrv

namespace curvesrv {
// A fixed text (at most 127 characters) as a new 128-byte task-memory block in *errorText, when
// errorText is not null.
void setErrorMessage(LPSTR* errorText, const char* text);
}  // namespace curvesrv
