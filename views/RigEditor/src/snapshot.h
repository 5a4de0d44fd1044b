// The machine data snapshot: the flat little-endian block format in which the data objects write
// and read themselves (initial state, undo steps, clipboard payloads), and the memory stream that
// carries it.
//
// Block         magic       words 4, 8   then
// element array 0x010F0001  0, 0         count of elements, the element blocks
// element       0x010F0002  0, 0         count of points, the point blocks
// point         0x010F0003  0, 256       point 220, filter 8, signal 52, 2 x transducer 44,
//                                        user-data length L, L bytes, parameter array block
// parameter arr 0x010F0004  0, 0         count of parameters, the parameter blocks
// parameter     0x010F0005  0, 256       parameter 260, user-data length L, L bytes
//
// Reading trusts nothing: a count is refused when the bytes left cannot hold that many of the
// smallest blocks, a user-data length when it exceeds what is left, and a point or parameter is
// decoded into a new object and appended only when it is whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "machine.h"

namespace rigeditor {

inline constexpr uint32_t kMagicElementArray = 0x010F0001, kMagicElement = 0x010F0002, kMagicPoint = 0x010F0003,
                          kMagicParameterArray = 0x010F0004, kMagicParameter = 0x010F0005;
inline constexpr uint32_t kRecordVersion = 256;
inline constexpr size_t kHeaderSize = 16, kPointHeaderSize = 12;
inline constexpr size_t kMinElementBlock = 16, kMinPointBlock = 400, kMinParameterBlock = 276;
inline constexpr size_t kFirstCapacity = 1u << 20;

namespace detail {
// Copies n bytes; blocks of a few hundred bytes (the records) go through 16-byte moves, as the
// start-up of a string-move instruction would dominate them.
inline void copyBytes(uint8_t* to, const uint8_t* from, size_t n) noexcept {
  if (n < 16 || n > 512) {
    if (n) std::memcpy(to, from, n);
    return;
  }
  size_t i = 0;
  for (; i + 16 <= n; i += 16) std::memcpy(to + i, from + i, 16);
  if (i < n) std::memcpy(to + n - 16, from + n - 16, 16);
}
}  // namespace detail

class MemStream {
 public:
  // A stream for writing: empty, no buffer until the first write.
  explicit MemStream(bool userData = true) noexcept : writing_(true), userData_(userData) {}
  // A stream reading the bytes (which the caller keeps alive), from position 0.
  static MemStream reader(std::span<const uint8_t> bytes, bool userData = true) noexcept;

  bool writing() const noexcept { return writing_; }
  bool userData() const noexcept { return userData_; }
  void setUserData(bool on) noexcept { userData_ = on; }

  // Appends the bytes; false only when memory cannot be obtained (or on a reading stream).
  bool write(const void* data, size_t n) {
    if (!writing_ || n > capacity_ - size_) return grow(data, n);
    detail::copyBytes(buffer_.get() + size_, static_cast<const uint8_t*>(data), n);
    size_ += n;
    return true;
  }
  // Makes room for n more bytes at once, to the capacity that writing them would reach; false
  // when memory cannot be obtained (or on a reading stream).
  bool reserve(size_t n);
  // Copies n bytes from the position and advances it; false, without moving, when fewer are left.
  bool read(void* data, size_t n) noexcept {
    if (writing_ || n > size_ - pos_) return false;
    detail::copyBytes(static_cast<uint8_t*>(data), readData_ + pos_, n);
    pos_ += n;
    return true;
  }
  bool skip(size_t n) noexcept {
    if (writing_ || n > size_ - pos_) return false;
    pos_ += n;
    return true;
  }
  // The next n (> 0) bytes in place, the position moved past them; null, without moving, when
  // fewer are left (or on a writing stream).
  const uint8_t* take(size_t n) noexcept {
    if (writing_ || n == 0 || n > size_ - pos_) return nullptr;
    const uint8_t* p = readData_ + pos_;
    pos_ += n;
    return p;
  }
  size_t remaining() const noexcept { return writing_ ? 0 : size_ - pos_; }
  // The reading position, and a return to one passed before.
  size_t position() const noexcept { return pos_; }
  void seek(size_t pos) noexcept { pos_ = pos <= size_ ? pos : size_; }

  const uint8_t* data() const noexcept { return writing_ ? buffer_.get() : readData_; }
  size_t size() const noexcept { return size_; }
  size_t capacity() const noexcept { return capacity_; }
  // The written bytes, exactly, for the caller to keep; the stream is empty afterwards.
  std::vector<uint8_t> detach();

 private:
  bool grow(const void* data, size_t n);
  bool growTo(size_t n);
  bool setCapacity(size_t cap);
  bool writing_;
  bool userData_;
  struct Free {
    void operator()(uint8_t* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> buffer_;
  size_t capacity_ = 0;
  size_t size_ = 0;
  const uint8_t* readData_ = nullptr;
  size_t pos_ = 0;
};

// The bytes each writer below produces (with or without the user data).
size_t blockSize(const CElementArray& array, bool userData) noexcept;
size_t blockSize(const CElement& element, bool userData) noexcept;
size_t blockSize(const CPoint& point, bool userData) noexcept;

// Writing: true when every byte was written. The element array, element and point writers make
// room for their whole block first.
bool writeElementArray(CElementArray& array, MemStream& s);
bool writeElement(CElement& element, MemStream& s);
bool writePoint(CPoint& point, MemStream& s);
bool writeParameterArray(CParameterArray& array, MemStream& s);
bool writeParameter(const CParameter& parameter, MemStream& s);

// Reading. An element-array block replaces, element by element, the points of the element at the
// same index (more stored elements than the array holds fail) and changes nothing unless it is
// whole. An element block appends its points, each once whole. A point or parameter block, and a
// parameter-array block, change their object only when whole.
bool readElementArray(CElementArray& array, MemStream& s);
bool readElement(CElement& element, MemStream& s);
bool readPoint(CPoint& point, MemStream& s);
bool readParameterArray(CParameterArray& array, MemStream& s);
bool readParameter(CParameter& parameter, MemStream& s);

}  // namespace rigeditor
