// Shared pieces of the stream and storage implementations.
#pragma once

#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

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

// New position for Seek, or STG_E_INVALIDFUNCTION when negative or beyond the maximum.
HRESULT seekTarget(uint64_t pos, uint64_t size, LARGE_INTEGER move, DWORD origin, uint64_t& out);

// Little-endian writer and bounds-checked reader of stored forms.
class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}
  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v) {
    u8(static_cast<uint8_t>(v));
    u8(static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v));
    u16(static_cast<uint16_t>(v >> 16));
  }
  void u64(uint64_t v) {
    u32(static_cast<uint32_t>(v));
    u32(static_cast<uint32_t>(v >> 32));
  }
  void bytes(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }
  void guid(const GUID& g) {
    u32(g.Data1);
    u16(g.Data2);
    u16(g.Data3);
    bytes(g.Data4, 8);
  }

 private:
  std::vector<uint8_t>& out_;
};

class ByteReader {
 public:
  ByteReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  size_t remaining() const { return n_ - pos_; }
  size_t position() const { return pos_; }
  bool u8(uint8_t& v) {
    if (remaining() < 1) return false;
    v = p_[pos_++];
    return true;
  }
  bool u16(uint16_t& v) {
    if (remaining() < 2) return false;
    v = static_cast<uint16_t>(p_[pos_] | p_[pos_ + 1] << 8);
    pos_ += 2;
    return true;
  }
  bool u32(uint32_t& v) {
    uint16_t lo = 0, hi = 0;
    if (remaining() < 4) return false;
    u16(lo);
    u16(hi);
    v = lo | static_cast<uint32_t>(hi) << 16;
    return true;
  }
  bool u64(uint64_t& v) {
    uint32_t lo = 0, hi = 0;
    if (remaining() < 8) return false;
    u32(lo);
    u32(hi);
    v = lo | static_cast<uint64_t>(hi) << 32;
    return true;
  }
  // A view of the next n bytes, or null when fewer remain.
  const uint8_t* take(size_t n) {
    if (remaining() < n) return nullptr;
    const uint8_t* r = p_ + pos_;
    pos_ += n;
    return r;
  }
  bool guid(GUID& g) {
    if (remaining() < 16) return false;
    u32(g.Data1);
    u16(g.Data2);
    u16(g.Data3);
    std::memcpy(g.Data4, take(8), 8);
    return true;
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
};

}  // namespace qx::storage
