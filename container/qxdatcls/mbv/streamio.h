// Stream encodings shared by every value object of the library (all little-endian):
//   32-bit integer, float      4 bytes
//   FILETIME, 64-bit integer   8 bytes, low 32 bits first
//   GUID                       16 bytes: Data1 (4), Data2 (2), Data3 (2), Data4 (8)
//   OBJID                      20 bytes: the GUID, then the 32-bit offset
//   wide string                count n of UTF-16 units including the terminating zero, then the
//                              n units (an empty string is n = 1 and one zero unit)
//   array                      count c, then the c items
//
// Readers take nothing on trust: a count or length is refused before anything is allocated when
// its byte size overflows or passes a limit (RPC_E_INVALID_DATA) or when the stream cannot hold
// it (STG_E_READFAULT); a stream that ends early gives STG_E_READFAULT; a failing stream call is
// returned as it is. A value that fails to read is left as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qx/storage.h"
#include "qxcont/records.h"

namespace qxdatcls {

// Largest wide string (UTF-16 units, terminator included) a stream may announce.
inline constexpr uint32_t kMaxStringUnits = uint32_t{1} << 24;
// Largest array block (bytes) a stream may announce.
inline constexpr uint64_t kMaxArrayBytes = uint64_t{1} << 30;

// A block of bytes with one stream call; a short read is STG_E_READFAULT, a short write
// STG_E_MEDIUMFULL.
HRESULT writeBytes(IStream* stm, const void* data, size_t size);
HRESULT readBytes(IStream* stm, void* data, size_t size);

HRESULT writeU32(IStream* stm, uint32_t v);
HRESULT readU32(IStream* stm, uint32_t* v);
HRESULT writeGuid(IStream* stm, const GUID& g);
HRESULT readGuid(IStream* stm, GUID* g);
HRESULT writeObjid(IStream* stm, const OBJID& id);
HRESULT readObjid(IStream* stm, OBJID* id);

// Bytes a wide string takes in a stream.
inline uint64_t wstringSize(std::u16string_view s) { return 4 + (uint64_t{s.size()} + 1) * 2; }
// Writes the text up to its first zero unit (the strings are zero-terminated texts).
HRESULT writeWString(IStream* stm, std::u16string_view s);
// A count of 0 is read as an empty string. The text is kept up to its first zero unit and is at
// most count - 1 units long: the last unit is the terminator's place, whatever it holds.
HRESULT readWString(IStream* stm, std::u16string* out);

// Reads the count of an array whose items take itemSize bytes each and checks it: the block
// must fit the limit (RPC_E_INVALID_DATA) and what remains of the stream (STG_E_READFAULT).
// The caller then reads the items; *known says whether the stream could tell what remains
// (when it cannot, the caller reads in bounded steps).
HRESULT readArrayCount(IStream* stm, uint64_t itemSize, uint64_t limit, uint32_t* count, bool* known);

}  // namespace qxdatcls
