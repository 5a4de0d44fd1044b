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

}  // namespace qx
