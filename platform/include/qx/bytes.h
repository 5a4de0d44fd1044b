// Little-endian byte layouts: every record that is stored or sent is written and read field by
// field through these, never as a struct in memory. The reader checks every read against what
// remains, so a short or corrupted input gives false, never an out-of-bounds read.
#pragma once

#include <bit>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qx/guid.h"

namespace qx {

// On a little-endian host a field is the value's own bytes: one move, not one a byte.
template <class T>
inline void putLittle(uint8_t* p, T v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    for (size_t i = 0; i < sizeof v; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}
template <class T>
inline T getLittle(const uint8_t* p) {
  T v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, sizeof v);
  } else {
    for (size_t i = 0; i < sizeof v; ++i) v = static_cast<T>(v | static_cast<T>(p[i]) << (8 * i));
  }
  return v;
}
inline void putU16(uint8_t* p, uint16_t v) { putLittle(p, v); }
inline void putU32(uint8_t* p, uint32_t v) { putLittle(p, v); }
inline void putU64(uint8_t* p, uint64_t v) { putLittle(p, v); }
inline uint16_t getU16(const uint8_t* p) { return getLittle<uint16_t>(p); }
inline uint32_t getU32(const uint8_t* p) { return getLittle<uint32_t>(p); }
inline uint64_t getU64(const uint8_t* p) { return getLittle<uint64_t>(p); }
inline void putI32(uint8_t* p, int32_t v) { putU32(p, static_cast<uint32_t>(v)); }
inline int32_t getI32(const uint8_t* p) { return static_cast<int32_t>(getU32(p)); }
// An IEEE single as its 32 bits.
inline void putF32(uint8_t* p, float v) { putU32(p, std::bit_cast<uint32_t>(v)); }
inline float getF32(const uint8_t* p) { return std::bit_cast<float>(getU32(p)); }
// GUID: Data1 (u32), Data2 (u16), Data3 (u16), then the 8 bytes of Data4.
// On a little-endian host that is the GUID's own memory, moved as one block.
inline void putGuid(uint8_t* p, const GUID& g) {
  if constexpr (std::endian::native == std::endian::little && sizeof(GUID) == 16) {
    std::memcpy(p, &g, 16);
  } else {
    putU32(p, g.Data1);
    putU16(p + 4, g.Data2);
    putU16(p + 6, g.Data3);
    std::memcpy(p + 8, g.Data4, 8);
  }
}
inline GUID getGuid(const uint8_t* p) {
  GUID g;
  if constexpr (std::endian::native == std::endian::little && sizeof(GUID) == 16) {
    std::memcpy(&g, p, 16);
  } else {
    g.Data1 = getU32(p);
    g.Data2 = getU16(p + 4);
    g.Data3 = getU16(p + 6);
    std::memcpy(g.Data4, p + 8, 8);
  }
  return g;
}

// Appends fields to a byte vector.
class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}
  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v) { put<2>(v); }
  void u32(uint32_t v) { put<4>(v); }
  void u64(uint64_t v) { put<8>(v); }
  void i16(int16_t v) { u16(static_cast<uint16_t>(v)); }
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
  void f32(float v) { u32(std::bit_cast<uint32_t>(v)); }
  void f64(double v) { u64(std::bit_cast<uint64_t>(v)); }
  void guid(const GUID& g) {
    size_t at = grow(16);
    putGuid(out_.data() + at, g);
  }
  void bytes(const void* p, size_t n) {
    if (!n) return;
    size_t at = grow(n);
    std::memcpy(out_.data() + at, p, n);
  }
  // UTF-16 code units, little-endian, without a length or terminator.
  void utf16(std::u16string_view s) {
    size_t at = grow(s.size() * 2);
    for (size_t i = 0; i < s.size(); ++i) putU16(out_.data() + at + 2 * i, s[i]);
  }
  size_t size() const { return out_.size(); }
  // Overwrites a u32 written earlier (a size known only later).
  void patchU32(size_t at, uint32_t v) { putU32(out_.data() + at, v); }

 private:
  size_t grow(size_t n) {
    size_t at = out_.size();
    out_.resize(at + n);
    return at;
  }
  template <size_t N, class T>
  void put(T v) {
    size_t at = grow(N);
    for (size_t i = 0; i < N; ++i) out_[at + i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
  }
  std::vector<uint8_t>& out_;
};

// Reads fields from a byte span; every call returns false (and reads nothing) when fewer bytes
// remain than it needs.
class ByteReader {
 public:
  ByteReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  explicit ByteReader(std::span<const uint8_t> s) : p_(s.data()), n_(s.size()) {}
  size_t remaining() const { return n_ - pos_; }
  size_t position() const { return pos_; }
  bool atEnd() const { return pos_ == n_; }
  bool u8(uint8_t& v) {
    if (remaining() < 1) return false;
    v = p_[pos_++];
    return true;
  }
  bool u16(uint16_t& v) { return get(v, 2, getU16); }
  bool u32(uint32_t& v) { return get(v, 4, getU32); }
  bool u64(uint64_t& v) { return get(v, 8, getU64); }
  bool i16(int16_t& v) { return viaUnsigned<uint16_t>(v, &ByteReader::u16); }
  bool i32(int32_t& v) { return viaUnsigned<uint32_t>(v, &ByteReader::u32); }
  bool i64(int64_t& v) { return viaUnsigned<uint64_t>(v, &ByteReader::u64); }
  bool f32(float& v) {
    uint32_t u;
    if (!u32(u)) return false;
    v = std::bit_cast<float>(u);
    return true;
  }
  bool f64(double& v) {
    uint64_t u;
    if (!u64(u)) return false;
    v = std::bit_cast<double>(u);
    return true;
  }
  bool guid(GUID& g) {
    if (remaining() < 16) return false;
    g = getGuid(p_ + pos_);
    pos_ += 16;
    return true;
  }
  // A view of the next n bytes, or null when fewer remain.
  const uint8_t* take(size_t n) {
    if (remaining() < n) return nullptr;
    const uint8_t* r = p_ + pos_;
    pos_ += n;
    return r;
  }
  bool bytes(void* out, size_t n) {
    const uint8_t* p = take(n);
    if (!p) return false;
    if (n) std::memcpy(out, p, n);
    return true;
  }
  bool skip(size_t n) { return take(n) != nullptr; }
  // count UTF-16 code units.
  bool utf16(size_t count, std::u16string& out) {
    if (count > remaining() / 2) return false;
    out.resize(count);
    for (size_t i = 0; i < count; ++i) out[i] = getU16(p_ + pos_ + 2 * i);
    pos_ += 2 * count;
    return true;
  }

 private:
  template <class T, class F>
  bool get(T& v, size_t n, F f) {
    if (remaining() < n) return false;
    v = f(p_ + pos_);
    pos_ += n;
    return true;
  }
  template <class U, class S>
  bool viaUnsigned(S& v, bool (ByteReader::*read)(U&)) {
    U u;
    if (!(this->*read)(u)) return false;
    v = static_cast<S>(u);
    return true;
  }
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
};

}  // namespace qx
