// Reading a big block out of a stream into memory the reader does not go through at once (the
// records of a big copy that arrives): from a memory stream, or the payload window of a packet
// in one, the bytes are stored past the cache, so the copy does not first fetch every line it
// overwrites and leaves the cache to what is in use. Other streams are read as usual.
#pragma once

#include "qx/com.h"
#include "qx/storage.h"

namespace qx {

// As IStream::Read.
HRESULT ReadIntoColdMemory(IStream* stm, void* pv, ULONG cb, ULONG* pcbRead);

// The size from which a copy is big: by the time its reader goes through what arrived first,
// that has left the caches.
inline constexpr size_t kBigCopyBytes = size_t{16} << 20;
// A block of a copy that may be big, read for keeping (the elements of an array that arrives):
// as ReadIntoColdMemory when the memory stream the bytes come from (through the payload windows
// of its packets or not) holds at least kBigCopyBytes, else as IStream::Read.
HRESULT ReadPartOfBigCopy(IStream* stm, void* pv, ULONG cb, ULONG* pcbRead);
// The writer's side: a block of a copy that may be big, written into the stream a reader takes
// it from later (by then the first bytes written have left the caches), stored past the cache
// when the stream is a memory stream holding, with the block, at least kBigCopyBytes; else as
// IStream::Write.
HRESULT WritePartOfBigCopy(IStream* stm, const void* pv, ULONG cb, ULONG* pcbWritten);

}  // namespace qx
