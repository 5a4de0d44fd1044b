// A memory stream's own bytes lent to a writer or reader that moves many small fields: the
// fields go straight between the caller's objects and the stream's block, with no buffer of the
// caller's in between and no call of the stream for each field.
//
// Lent bytes stay where they are until the stream, a clone of it or its handle is next written,
// resized or freed; the caller makes no such call (nor lets anyone make one) while it uses them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qx/com.h"
#include "qx/storage.h"

namespace qx {

// Room for n bytes at the position of a memory stream (CreateStreamOnHGlobal): the stream's block
// at its position, grown to hold n bytes more. Its size and position stay as they were until
// EndStreamWrite. Null for any other stream, for n = 0 and where the block cannot hold so many
// (the caller writes as usual then).
uint8_t* BeginStreamWrite(IStream* stm, size_t n);
// The writer put `used` bytes (at most the n of BeginStreamWrite) at the lent position: the stream
// then holds them as one Write of them would have left it (the size grown to their end, a gap
// before the position zero-filled, the position past them). E_INVALIDARG for any other stream or
// more bytes than the block was grown to hold.
HRESULT EndStreamWrite(IStream* stm, size_t used);

// The bytes from the position of a memory stream, or of the payload window of a packet read from
// one, up to its end (the window's end for a window): *bytes at the position, *count of them (0
// at or past the end). The position stays. False, nothing lent, for any other stream.
bool LendStreamBytes(IStream* stm, const uint8_t** bytes, uint64_t* count);

}  // namespace qx
