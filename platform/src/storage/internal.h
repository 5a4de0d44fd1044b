// Shared pieces of the stream and storage implementations.
#pragma once

#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/storage.h"

namespace qx::storage {

// The memory of one HGLOBAL. The handle table owns it; streams and byte arrays made on the
// handle hold it too, so freeing the handle under them never leaves them on freed memory.
struct GlobalBlock {
  std::mutex mutex;  // guards every field below
  uint8_t* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  bool fixed = false;
  uint32_t lockCount = 0;
  HGLOBAL handle = nullptr;
  ~GlobalBlock() { std::free(data); }

  // Sets the size; new bytes are zeroed. Needs the mutex. False when the block cannot grow so far
  // (out of memory, beyond the maximum, or a fixed block beyond its capacity).
  bool resize(size_t newSize, bool mayMove);
  // Makes room for n bytes without changing the size. Needs the mutex.
  bool reserve(size_t n, bool mayMove);
};

// The block of a live handle, or null.
std::shared_ptr<GlobalBlock> findGlobal(HGLOBAL h);
// Frees the handle if it still names this very block.
void freeGlobalBlock(const std::shared_ptr<GlobalBlock>& block);

// Current time as FILETIME.
FILETIME nowFileTime();

// Copies cb bytes from src (from its position) to dst through a buffer, holding no lock while
// calling either stream.
HRESULT copyStream(IStream* src, IStream* dst, uint64_t cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten);

// A task-memory copy of a name for STATSTG; null when out of memory.
char16_t* dupTaskString(std::u16string_view s);

// Runs fn(context, bytes, size, position) on the block of a stream made by CreateStreamOnHGlobal
// under the block's lock, for a writer that patches bytes it wrote without moving the stream;
// fn answers whether it did its work. False, with fn not run, for any other stream.
using MemoryStreamEdit = bool (*)(void* context, uint8_t* bytes, size_t size, uint64_t position);
bool editMemoryStream(IStream* stm, MemoryStreamEdit fn, void* context);

// Writes as Write does when stm is a stream made by CreateStreamOnHGlobal, answering in *start
// the position the bytes went to (one call where a writer would ask for the position first);
// false, nothing written, for any other stream.
bool writeMemoryStream(IStream* stm, const void* pv, ULONG cb, uint64_t* start, HRESULT* hr);

// Copies n bytes with stores that bypass the cache (where the processor has them; else memcpy).
void copyPastCache(void* to, const void* from, size_t n);
// Writes as Write does, with copyPastCache when the stream then holds at least minStreamBytes,
// when stm is a stream made by CreateStreamOnHGlobal; false, nothing written, for any other stream.
bool writeMemoryStreamPastCache(IStream* stm, const void* pv, ULONG cb, ULONG* put, size_t minStreamBytes,
                                HRESULT* hr);
// Reads as Read does, with copyPastCache when the stream holds at least minStreamBytes, when stm
// is a stream made by CreateStreamOnHGlobal; false, nothing read, for any other stream.
bool readMemoryStreamPastCache(IStream* stm, void* pv, ULONG cb, ULONG* got, size_t minStreamBytes);

// The bytes lent by a memory stream (qx/streamlend.h). beginMemoryStreamWrite and
// endMemoryStreamWrite answer false, doing nothing, for any other stream; so does
// memoryStreamBytes, which lends the bytes from offset (the stream's position when UINT64_MAX)
// to the end of the block: *bytes at offset, *count of them.
bool beginMemoryStreamWrite(IStream* stm, size_t n, uint8_t** bytes);
bool endMemoryStreamWrite(IStream* stm, size_t used, HRESULT* hr);
bool memoryStreamBytes(IStream* stm, uint64_t offset, const uint8_t** bytes, uint64_t* count);

// New position for Seek, or STG_E_INVALIDFUNCTION when negative or beyond the maximum.
HRESULT seekTarget(uint64_t pos, uint64_t size, LARGE_INTEGER move, DWORD origin, uint64_t& out);

}  // namespace qx::storage
