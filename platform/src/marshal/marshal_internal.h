// Shared pieces of the marshalling runtime: stream helpers, the in-process token marshaller and
// the stream window handed to unmarshallers.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "qx/bytes.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/marshal.h"

namespace qx::marshal {

// A thread-local variable of this library, its address looked up once: in a shared library
// each look-up is a call into the dynamic loader, which the compiler would repeat at every use.
template <class T>
inline T& threadLocal(T& v) {
  T* p = &v;
#if defined(__GNUC__)
  asm("" : "+r"(p));
#endif
  return *p;
}

// Reads exactly cb bytes; a short read is STG_E_READFAULT.
HRESULT readExact(IStream* stm, void* buf, ULONG cb);
// Writes exactly cb bytes; a short write is STG_E_MEDIUMFULL.
HRESULT writeAll(IStream* stm, const void* buf, ULONG cb);
HRESULT tell(IStream* stm, uint64_t* pos);
HRESULT seekTo(IStream* stm, uint64_t pos);

// In-process token marshalling of a pointer (the standard marshaller). obj is any interface of
// the object (every interface starts with IUnknown).
inline constexpr ULONG kTokenPayloadSize = 20;  // u32 process id, u64 process instance, u64 token
HRESULT standardGetUnmarshalClass(REFIID riid, IUnknown* obj, DWORD ctx, void* pvDest, DWORD flags, CLSID* pCid);
HRESULT standardGetMarshalSizeMax(REFIID riid, IUnknown* obj, DWORD ctx, void* pvDest, DWORD flags, DWORD* pSize);
HRESULT standardMarshal(IStream* stm, REFIID riid, IUnknown* obj, DWORD ctx, void* pvDest, DWORD flags);
HRESULT standardUnmarshal(IStream* stm, REFIID riid, void** ppv);
HRESULT standardReleaseMarshalData(IStream* stm);
void standardDisconnect(IUnknown* obj);

// The standard marshaller as an IMarshal object; bound (may be null) is the object it marshals
// when a caller passes no pv.
ComPtr<IMarshal> makeStandardMarshaler(IUnknown* bound);

std::shared_ptr<RemoteMarshaller> remoteMarshaller();

// A read-only view of the next `size` bytes of an outer stream, positioned at its start. The
// outer stream must stay positioned where the window left it while the window is in use.
// Windows are opened and closed in nested order on one thread; closeWindow detaches the window,
// so a reference the unmarshaller kept can no longer reach the outer stream, and takes `ref`
// (the opener's reference) back for reuse when nobody else holds the window.
class PayloadWindow;
ComPtr<IStream> openWindow(IStream* outer, uint64_t base, uint64_t size, PayloadWindow** window);
void closeWindow(PayloadWindow* window, ComPtr<IStream>& ref);

}  // namespace qx::marshal
