// Shared pieces of the marshalling runtime: byte helpers, the in-process token marshaller and
// the stream window handed to unmarshallers.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/marshal.h"

namespace qx::marshal {

inline void putU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void putU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t getU32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline uint64_t getU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
// GUID as stored: Data1 u32, Data2 u16, Data3 u16 (little-endian), Data4 as 8 bytes.
inline void putGuid(uint8_t* p, const GUID& g) {
  putU32(p, g.Data1);
  putU16(p + 4, g.Data2);
  putU16(p + 6, g.Data3);
  std::memcpy(p + 8, g.Data4, 8);
}
inline GUID getGuid(const uint8_t* p) {
  GUID g{};
  g.Data1 = getU32(p);
  g.Data2 = getU16(p + 4);
  g.Data3 = getU16(p + 6);
  std::memcpy(g.Data4, p + 8, 8);
  return g;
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
// outer stream must stay positioned where the window left it while the window is in use;
// close() detaches it, so a reference the unmarshaller kept can no longer reach the outer stream.
class PayloadWindow;
ComPtr<IStream> openWindow(IStream* outer, uint64_t base, uint64_t size, PayloadWindow** window);
void closeWindow(PayloadWindow* window);

}  // namespace qx::marshal
