// Marshal-by-value helpers of the data objects.
//
// CMarshalMBVT<Derived> implements IMarshal from a table of member helpers, one per marshalled
// member of the class: marshalling writes each member in table order into the packet's payload,
// unmarshalling (on a new object of the same class, created by the receiver from the CLSID the
// class names) reads them back in the same order. The same helpers write the IMarshaledObject
// streams of the classes.
//
// Encodings (all little-endian; counts and lengths are 32-bit unsigned):
//   CMarshalHelperSimpleTypeT<T>        the sizeof(T) bytes of the value
//   CMarshalHelperTVectorT<ElementVector<T>>  count n, then the n elements as one block
//   CMarshalHelperWStringT              byte length L = (characters + 1) * 2, then the UTF-16
//                                       characters and a terminating zero character
//   CMarshalHelperTVectorT<OwnedStringVector>  count n, then n string records as above
//   CMarshalHelperInterfaceT<I>         presence word (0: null; 1: a packet follows; readers
//                                       test for zero only), then the COM marshal packet
//   CMarshalHelperStdVectorT<V, CMarshalHelperCComInterfaceMemberT<I>>
//                                       count n, then n interface records as above
//   CMarshalHelperRecordT<T>            a packed record's sizeof(T) bytes as they lie in memory
//   CMarshalHelperRecordVectorT<V>      count n, then the n packed records as one block
//   CMarshalHelperBStrT                 a BSTR: n = byte length + 2 when the string exists, then
//                                       the n bytes (the text and its zero unit); 0 for null, so
//                                       null and empty stay apart
//   CMarshalHelperMapT<std::map<K, V>>  count n, then n pairs (key, value), each in its member
//                                       encoding (MemberCodec), in ascending key order
//   CMarshalHelperInterfaceMapT<K>      count n, then n pairs in ascending key order: the key in
//                                       its member encoding (a byte for a BYTE key), then the
//                                       object as an interface record (IUnknown)
//   CMarshalHelperRecordT<std::array<BYTE, N>>  fixed bytes: the N bytes as they stand
//
// Readers never trust what a stream says: every count and length is checked against what
// remains in the stream (when it can tell) and against a limit before anything is allocated;
// string lengths that are odd or shorter than a terminator are refused (RPC_E_INVALID_DATA);
// a stream that ends early gives STG_E_READFAULT; a stream call that fails is returned as it
// is. A member that fails to read keeps its old value.
#pragma once

#include <atomic>
#include <concepts>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ZeltValueObjects/ElementVector.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/oleauto.h"
#include "qx/storage.h"

namespace zvo {

// Largest element block read from a stream.
inline constexpr uint64_t kMaxBlockBytes = uint64_t{1} << 30;
// Largest string record (bytes) read from a stream.
inline constexpr uint64_t kMaxStringBytes = uint64_t{1} << 26;
// Most records (strings, interface pointers) one vector read from a stream may announce.
inline constexpr uint64_t kMaxRecords = uint64_t{1} << 24;

// ---- Stream calls ----
// Writes all n bytes (STG_E_MEDIUMFULL when the stream takes fewer).
HRESULT writeBytes(IStream* stm, const void* p, uint64_t n);
// Reads exactly n bytes (STG_E_READFAULT when the stream ends first).
HRESULT readBytes(IStream* stm, void* p, uint64_t n);
// The same for bytes kept by the reader (an array's elements): a big block of a big copy is
// stored past the cache (qx::ReadPartOfBigCopy).
HRESULT readKeptBytes(IStream* stm, void* p, uint64_t n);
HRESULT writeU32(IStream* stm, uint32_t v);
HRESULT readU32(IStream* stm, uint32_t* v);
// Checks a block of `bytes` that a stream announces, against `limit` (RPC_E_INVALID_DATA) and
// what remains (STG_E_READFAULT). *known tells whether the stream could say what remains.
HRESULT checkBlock(IStream* stm, uint64_t bytes, uint64_t limit, bool* known);
// Reads n bytes from a stream that cannot tell what remains, in bounded chunks, so that memory
// grows only with the data that really arrives.
HRESULT readStaged(IStream* stm, uint64_t n, std::vector<uint8_t>& out);

// Size of one string record.
inline uint64_t stringRecordSize(std::u16string_view s) { return 4 + (uint64_t{s.size()} + 1) * 2; }
HRESULT writeStringRecord(IStream* stm, std::u16string_view s);
// Reads one string record. A record of length 0 carries no characters: the string is empty and
// *emptyLength (when given) is set. The characters before the terminator are kept, up to the
// first zero character (the strings are zero-terminated texts).
HRESULT readStringRecord(IStream* stm, std::u16string* out, bool* emptyLength = nullptr);

// Elements of a block: little-endian, the platforms of the system store them so in memory, so
// a block moves with one stream call; other byte orders convert element by element.
template <class T>
HRESULT writeElements(IStream* stm, const T* items, ULONG n) {
  static_assert(std::is_arithmetic_v<T>);
  if constexpr (std::endian::native == std::endian::little || sizeof(T) == 1) {
    return writeBytes(stm, items, uint64_t{n} * sizeof(T));
  } else {
    std::vector<uint8_t> b(size_t{n} * sizeof(T));
    for (ULONG i = 0; i < n; ++i) {
      auto u = std::bit_cast<std::conditional_t<sizeof(T) == 2, uint16_t, uint32_t>>(items[i]);
      for (size_t k = 0; k < sizeof(T); ++k) b[i * sizeof(T) + k] = static_cast<uint8_t>(u >> (8 * k));
    }
    return writeBytes(stm, b.data(), b.size());
  }
}
template <class T>
void decodeElements(const uint8_t* src, T* dst, ULONG n) {
  static_assert(std::is_arithmetic_v<T>);
  if constexpr (std::endian::native == std::endian::little || sizeof(T) == 1) {
    if (n) std::memcpy(dst, src, size_t{n} * sizeof(T));
  } else {
    using U = std::conditional_t<sizeof(T) == 2, uint16_t, uint32_t>;
    for (ULONG i = 0; i < n; ++i) {
      U u = 0;
      for (size_t k = 0; k < sizeof(T); ++k) u |= static_cast<U>(U{src[i * sizeof(T) + k]} << (8 * k));
      dst[i] = std::bit_cast<T>(u);
    }
  }
}
template <class T>
HRESULT readElements(IStream* stm, T* dst, ULONG n) {
  if constexpr (std::endian::native == std::endian::little || sizeof(T) == 1) {
    return readKeptBytes(stm, dst, uint64_t{n} * sizeof(T));
  } else {
    std::vector<uint8_t> b(size_t{n} * sizeof(T));
    HRESULT hr = readBytes(stm, b.data(), b.size());
    if (SUCCEEDED(hr)) decodeElements(b.data(), dst, n);
    return hr;
  }
}

// Writes a vector block: count, then the elements.
template <class T>
HRESULT writeVector(IStream* stm, const ElementVector<T>& v) {
  HRESULT hr = writeU32(stm, v.count());
  return FAILED(hr) ? hr : writeElements(stm, v.data(), v.count());
}

// Reads a vector block into v (count 0 keeping the buffer, room for n by the reserve rule, the
// elements in one read). v is unchanged on failure.
template <class T>
HRESULT readVector(IStream* stm, ElementVector<T>& v) {
  uint32_t n = 0;
  HRESULT hr = readU32(stm, &n);
  if (FAILED(hr)) return hr;
  const uint64_t bytes = uint64_t{n} * sizeof(T);
  bool known = false;
  if (FAILED(hr = checkBlock(stm, bytes, kMaxBlockBytes, &known))) return hr;
  if (known) return v.replace(n, [&](T* dst) { return readElements(stm, dst, n); });
  std::vector<uint8_t> staged;
  if (FAILED(hr = readStaged(stm, bytes, staged))) return hr;
  return v.replace(n, [&](T* dst) {
    decodeElements(staged.data(), dst, n);
    return S_OK;
  });
}

// Reads a string vector block (count, then records) into `strings`, checking the count first.
HRESULT readStringRecords(IStream* stm, std::vector<std::u16string>& strings);
HRESULT writeStringVector(IStream* stm, const OwnedStringVector& v);
// Size of a string vector block (an entry without a string is written as an empty string).
uint64_t stringVectorSize(const OwnedStringVector& v);

// Clamps a size for a ULONG result.
inline ULONG clampSize(uint64_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<ULONG>(n); }

}  // namespace zvo

// ---- Member helpers ----
// Each offers, in this order: Write (stream, destination context, its data, marshal flags),
// Read (stream), GetSize (destination context, its data, flags, size).
class CMarshalHelper {
 public:
  virtual ~CMarshalHelper() = default;
  virtual HRESULT Write(IStream* pStm, DWORD dwDestContext, void* pvDestContext, DWORD mshlflags) = 0;
  virtual HRESULT Read(IStream* pStm) = 0;
  virtual HRESULT GetSize(DWORD dwDestContext, void* pvDestContext, DWORD mshlflags, ULONG* pSize) = 0;
};

template <class T>
class CMarshalHelperSimpleTypeT final : public CMarshalHelper {
  static_assert(std::is_arithmetic_v<T> && sizeof(T) <= 8);
  using U = std::conditional_t<sizeof(T) == 1, uint8_t,
                               std::conditional_t<sizeof(T) == 2, uint16_t,
                                                  std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;

 public:
  explicit CMarshalHelperSimpleTypeT(T& value) : value_(value) {}
  HRESULT Write(IStream* pStm, DWORD, void*, DWORD) override {
    if (!pStm) return E_INVALIDARG;
    const U u = std::bit_cast<U>(value_);
    uint8_t b[sizeof(T)];
    for (size_t k = 0; k < sizeof(T); ++k) b[k] = static_cast<uint8_t>(u >> (8 * k));
    return zvo::writeBytes(pStm, b, sizeof b);
  }
  HRESULT Read(IStream* pStm) override {
    if (!pStm) return E_INVALIDARG;
    uint8_t b[sizeof(T)];
    HRESULT hr = zvo::readBytes(pStm, b, sizeof b);
    if (FAILED(hr)) return hr;
    U u = 0;
    for (size_t k = 0; k < sizeof(T); ++k) u |= static_cast<U>(U{b[k]} << (8 * k));
    value_ = std::bit_cast<T>(u);
    return S_OK;
  }
  HRESULT GetSize(DWORD, void*, DWORD, ULONG* pSize) override {
    if (!pSize) return E_INVALIDARG;
    *pSize = sizeof(T);
    return S_OK;
  }

 private:
  T& value_;
};

template <class V>
class CMarshalHelperTVectorT;

// Fixed-size elements: one block per vector in both directions.
template <class T>
class CMarshalHelperTVectorT<zvo::ElementVector<T>> final : public CMarshalHelper {
 public:
  explicit CMarshalHelperTVectorT(zvo::ElementVector<T>& v) : v_(v) {}
  HRESULT Write(IStream* pStm, DWORD, void*, DWORD) override {
    return pStm ? zvo::writeVector(pStm, v_) : E_INVALIDARG;
  }
  HRESULT Read(IStream* pStm) override { return pStm ? zvo::readVector(pStm, v_) : E_INVALIDARG; }
  HRESULT GetSize(DWORD, void*, DWORD, ULONG* pSize) override {
    if (!pSize) return E_INVALIDARG;
    *pSize = zvo::clampSize(4 + uint64_t{v_.count()} * sizeof(T));
    return S_OK;
  }

 private:
  zvo::ElementVector<T>& v_;
};

// Owned strings: one record per string. Reading deletes the old strings (keeping the buffer)
// and appends the strings read by the add rule.
template <>
class CMarshalHelperTVectorT<zvo::OwnedStringVector> final : public CMarshalHelper {
 public:
  explicit CMarshalHelperTVectorT(zvo::OwnedStringVector& v) : v_(v) {}
  HRESULT Write(IStream* pStm, DWORD, void*, DWORD) override {
    return pStm ? zvo::writeStringVector(pStm, v_) : E_INVALIDARG;
  }
  HRESULT Read(IStream* pStm) override {
    if (!pStm) return E_INVALIDARG;
    std::vector<std::u16string> strings;
    HRESULT hr = zvo::readStringRecords(pStm, strings);
    return FAILED(hr) ? hr : v_.replaceByAdds(strings, false);
  }
  HRESULT GetSize(DWORD, void*, DWORD, ULONG* pSize) override {
    if (!pSize) return E_INVALIDARG;
    *pSize = zvo::clampSize(zvo::stringVectorSize(v_));
    return S_OK;
  }

 private:
  zvo::OwnedStringVector& v_;
};

class CMarshalHelperWStringT final : public CMarshalHelper {
 public:
  explicit CMarshalHelperWStringT(std::u16string& s) : s_(s) {}
  HRESULT Write(IStream* pStm, DWORD, void*, DWORD) override {
    return pStm ? zvo::writeStringRecord(pStm, s_) : E_INVALIDARG;
  }
  HRESULT Read(IStream* pStm) override {
    if (!pStm) return E_INVALIDARG;
    std::u16string s;
    HRESULT hr = zvo::readStringRecord(pStm, &s);
    if (SUCCEEDED(hr)) s_.swap(s);
    return hr;
  }
  HRESULT GetSize(DWORD, void*, DWORD, ULONG* pSize) override {
    if (!pSize) return E_INVALIDARG;
    *pSize = zvo::clampSize(zvo::stringRecordSize(s_));
    return S_OK;
  }

 private:
  std::u16string& s_;
};

// One interface record: presence word, then the packet of CoMarshalInterface for `iid` with the
// caller's destination context and flags.
template <class I>
class CMarshalHelperCComInterfaceMemberT {
 public:
  static HRESULT write(IStream* stm, I* p, REFIID iid, DWORD ctx, void* pvCtx, DWORD flags) {
    HRESULT hr = zvo::writeU32(stm, p ? 1 : 0);
    if (FAILED(hr) || !p) return hr;
    return CoMarshalInterface(stm, iid, p, ctx, pvCtx, flags);
  }
  static HRESULT read(IStream* stm, REFIID iid, qx::ComPtr<I>& out) {
    uint32_t present = 0;
    HRESULT hr = zvo::readU32(stm, &present);
    if (FAILED(hr)) return hr;
    qx::ComPtr<I> p;
    if (present && FAILED(hr = CoUnmarshalInterface(stm, iid, p.put_void()))) return hr;
    out = std::move(p);
    return S_OK;
  }
  static HRESULT size(I* p, REFIID iid, DWORD ctx, void* pvCtx, DWORD flags, uint64_t* bytes) {
    *bytes = 4;
    if (!p) return S_OK;
    ULONG packet = 0;
    HRESULT hr = CoGetMarshalSizeMax(&packet, iid, p, ctx, pvCtx, flags);
    if (SUCCEEDED(hr)) *bytes += packet;
    return hr;
  }
};

template <class I>
class CMarshalHelperInterfaceT final : public CMarshalHelper {
  using Element = CMarshalHelperCComInterfaceMemberT<I>;

 public:
  CMarshalHelperInterfaceT(qx::ComPtr<I>& p, REFIID iid) : p_(p), iid_(iid) {}
  HRESULT Write(IStream* pStm, DWORD ctx, void* pvCtx, DWORD flags) override {
    return pStm ? Element::write(pStm, p_.get(), iid_, ctx, pvCtx, flags) : E_INVALIDARG;
  }
  HRESULT Read(IStream* pStm) override { return pStm ? Element::read(pStm, iid_, p_) : E_INVALIDARG; }
  HRESULT GetSize(DWORD ctx, void* pvCtx, DWORD flags, ULONG* pSize) override {
    if (!pSize) return E_INVALIDARG;
    uint64_t n = 0;
    HRESULT hr = Element::size(p_.get(), iid_, ctx, pvCtx, flags, &n);
    if (SUCCEEDED(hr)) *pSize = zvo::clampSize(n);
    return hr;
  }

 private:
  qx::ComPtr<I>& p_;
  IID iid_;
};

// A standard vector of interface smart pointers: count, then each element by ElementHelper for
// the interface `iid` (IUnknown for the object-reference arrays). A read that fails releases
// what it unmarshalled and leaves the vector as it was.
template <class Vector, class ElementHelper>
class CMarshalHelperStdVectorT final : public CMarshalHelper {
 public:
  CMarshalHelperStdVectorT(Vector& v, REFIID iid) : v_(v), iid_(iid) {}
  HRESULT Write(IStream* pStm, DWORD ctx, void* pvCtx, DWORD flags) override {
    if (!pStm) return E_INVALIDARG;
    if (v_.size() > UINT32_MAX) return E_OUTOFMEMORY;
    HRESULT hr = zvo::writeU32(pStm, static_cast<uint32_t>(v_.size()));
    for (size_t i = 0; SUCCEEDED(hr) && i < v_.size(); ++i)
      hr = ElementHelper::write(pStm, v_[i].get(), iid_, ctx, pvCtx, flags);
    return hr;
  }
  HRESULT Read(IStream* pStm) override {
    if (!pStm) return E_INVALIDARG;
    Vector fresh;
    HRESULT hr = readElements(pStm, iid_, fresh);
    if (SUCCEEDED(hr)) v_.swap(fresh);
    return hr;
  }
  HRESULT GetSize(DWORD ctx, void* pvCtx, DWORD flags, ULONG* pSize) override {
    if (!pSize) return E_INVALIDARG;
    uint64_t total = 4;
    for (const auto& p : v_) {
      uint64_t n = 0;
      HRESULT hr = ElementHelper::size(p.get(), iid_, ctx, pvCtx, flags, &n);
      if (FAILED(hr)) return hr;
      total += n;
    }
    *pSize = zvo::clampSize(total);
    return S_OK;
  }

  // Reads count and records into `out` (every record is at least its 4-byte presence word).
  static HRESULT readElements(IStream* stm, REFIID iid, Vector& out) {
    uint32_t n = 0;
    HRESULT hr = zvo::readU32(stm, &n);
    if (FAILED(hr)) return hr;
    bool known = false;
    if (n > zvo::kMaxRecords) return RPC_E_INVALID_DATA;
    if (FAILED(hr = zvo::checkBlock(stm, uint64_t{n} * 4, UINT64_MAX, &known))) return hr;
    try {
      if (known) out.reserve(n);
      for (uint32_t i = 0; i < n; ++i) {
        typename Vector::value_type p;
        if (FAILED(hr = ElementHelper::read(stm, iid, p))) return hr;
        out.push_back(std::move(p));
      }
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

 private:
  Vector& v_;
  IID iid_;
};

// ---- Packed records ----
// Records whose stored form is their memory form (packed, little-endian, no pointers): one stream
// call per record and one per vector of records, never one per field. Only a little-endian build
// may store them so.
template <class T>
concept PackedRecord = std::is_trivially_copyable_v<T> && std::endian::native == std::endian::little;

// One record: its sizeof(T) bytes as they lie. A read that fails leaves the record unchanged.
template <PackedRecord T>
class CMarshalHelperRecordT final : public CMarshalHelper {
 public:
  explicit CMarshalHelperRecordT(T& record) : record_(record) {}
  HRESULT Write(IStream* pStm, DWORD, void*, DWORD) override {
    return pStm ? zvo::writeBytes(pStm, &record_, sizeof(T)) : E_INVALIDARG;
  }
  HRESULT Read(IStream* pStm) override {
    if (!pStm) return E_INVALIDARG;
    T fresh;
    HRESULT hr = zvo::readBytes(pStm, &fresh, sizeof(T));
    if (SUCCEEDED(hr)) std::memcpy(&record_, &fresh, sizeof(T));
    return hr;
  }
  HRESULT GetSize(DWORD, void*, DWORD, ULONG* pSize) override {
    if (!pSize) return E_INVALIDARG;
    *pSize = sizeof(T);
    return S_OK;
  }

 private:
  T& record_;
};

// A contiguous vector of records (data(), size(), resize(), swap(); a std::vector, say): count n,
// then the n records as one block. The count is checked against the block cap and what remains in
// the stream before anything is allocated; a read that fails leaves the vector as it was.
template <class V>
  requires PackedRecord<typename V::value_type>
class CMarshalHelperRecordVectorT final : public CMarshalHelper {
  using T = typename V::value_type;

 public:
  explicit CMarshalHelperRecordVectorT(V& v) : v_(v) {}
  HRESULT Write(IStream* pStm, DWORD, void*, DWORD) override {
    if (!pStm) return E_INVALIDARG;
    if (v_.size() > UINT32_MAX) return E_OUTOFMEMORY;
    HRESULT hr = zvo::writeU32(pStm, static_cast<uint32_t>(v_.size()));
    return FAILED(hr) || v_.empty() ? hr : zvo::writeBytes(pStm, v_.data(), uint64_t{v_.size()} * sizeof(T));
  }
  HRESULT Read(IStream* pStm) override {
    if (!pStm) return E_INVALIDARG;
    uint32_t n = 0;
    HRESULT hr = zvo::readU32(pStm, &n);
    if (FAILED(hr)) return hr;
    const uint64_t bytes = uint64_t{n} * sizeof(T);
    bool known = false;
    if (FAILED(hr = zvo::checkBlock(pStm, bytes, zvo::kMaxBlockBytes, &known))) return hr;
    try {
      V fresh;
      if (known) {
        fresh.resize(n);
        if (n && FAILED(hr = zvo::readBytes(pStm, fresh.data(), bytes))) return hr;
      } else {
        std::vector<uint8_t> staged;
        if (FAILED(hr = zvo::readStaged(pStm, bytes, staged))) return hr;
        fresh.resize(n);
        if (n) std::memcpy(fresh.data(), staged.data(), bytes);
      }
      v_.swap(fresh);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT GetSize(DWORD, void*, DWORD, ULONG* pSize) override {
    if (!pSize) return E_INVALIDARG;
    *pSize = zvo::clampSize(4 + uint64_t{v_.size()} * sizeof(T));
    return S_OK;
  }

 private:
  V& v_;
};

// ---- BSTR members and maps ----
namespace zvo {

// Largest number of pairs one map read from a stream may announce.
inline constexpr uint64_t kMaxMapPairs = uint64_t{1} << 24;

// The member encodings of the values a map holds: write, read (into a fresh value), size.
template <class T>
struct MemberCodec;

template <class T>
  requires std::is_arithmetic_v<T>
struct MemberCodec<T> {
  static HRESULT write(IStream* stm, const T& v) {
    T copy = v;
    return CMarshalHelperSimpleTypeT<T>(copy).Write(stm, 0, nullptr, 0);
  }
  static HRESULT read(IStream* stm, T* v) {
    return CMarshalHelperSimpleTypeT<T>(*v).Read(stm);
  }
  static uint64_t size(const T&) { return sizeof(T); }
};

template <>
struct MemberCodec<qx::Bstr> {
  static HRESULT write(IStream* stm, const qx::Bstr& s) {
    if (!s) return writeU32(stm, 0);
    if (s.byteLength() > kMaxStringBytes - 2) return E_OUTOFMEMORY;
    return writeStringRecord(stm, s.view());
  }
  // n = 0 gives a null string; otherwise the record rules of readStringRecord (even n of at
  // least 2, within what remains and the cap).
  static HRESULT read(IStream* stm, qx::Bstr* out) {
    bool null = false;
    std::u16string text;
    HRESULT hr = readStringRecord(stm, &text, &null);
    if (FAILED(hr)) return hr;
    if (null) {
      *out = qx::Bstr();
      return S_OK;
    }
    qx::Bstr fresh(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()));
    if (!fresh) return E_OUTOFMEMORY;
    *out = std::move(fresh);
    return S_OK;
  }
  static uint64_t size(const qx::Bstr& s) { return s ? stringRecordSize(s.view()) : 4; }
};

template <class K, class V, class C, class A>
struct MemberCodec<std::map<K, V, C, A>> {
  using Map = std::map<K, V, C, A>;
  static HRESULT write(IStream* stm, const Map& m) {
    if (m.size() > UINT32_MAX) return E_OUTOFMEMORY;
    HRESULT hr = writeU32(stm, static_cast<uint32_t>(m.size()));
    for (auto it = m.begin(); SUCCEEDED(hr) && it != m.end(); ++it) {
      hr = MemberCodec<K>::write(stm, it->first);
      if (SUCCEEDED(hr)) hr = MemberCodec<V>::write(stm, it->second);
    }
    return hr;
  }
  // Every pair takes at least 2 bytes: the count is checked against that and the cap first.
  static HRESULT read(IStream* stm, Map* out) {
    uint32_t n = 0;
    HRESULT hr = readU32(stm, &n);
    if (FAILED(hr)) return hr;
    if (n > kMaxMapPairs) return RPC_E_INVALID_DATA;
    bool known = false;
    if (FAILED(hr = checkBlock(stm, uint64_t{n} * 2, UINT64_MAX, &known))) return hr;
    try {
      Map fresh;
      for (uint32_t i = 0; i < n; ++i) {
        K key{};
        V value{};
        if (FAILED(hr = MemberCodec<K>::read(stm, &key)) || FAILED(hr = MemberCodec<V>::read(stm, &value)))
          return hr;
        fresh.insert_or_assign(std::move(key), std::move(value));
      }
      out->swap(fresh);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  static uint64_t size(const Map& m) {
    uint64_t total = 4;
    for (const auto& [k, v] : m) total += MemberCodec<K>::size(k) + MemberCodec<V>::size(v);
    return total;
  }
};

}  // namespace zvo

// A member of any kind MemberCodec knows (a BSTR, a map of them): a read that fails leaves the
// member as it was.
template <class T>
class CMarshalHelperCodecT final : public CMarshalHelper {
 public:
  explicit CMarshalHelperCodecT(T& value) : value_(value) {}
  HRESULT Write(IStream* pStm, DWORD, void*, DWORD) override {
    return pStm ? zvo::MemberCodec<T>::write(pStm, value_) : E_INVALIDARG;
  }
  HRESULT Read(IStream* pStm) override {
    if (!pStm) return E_INVALIDARG;
    T fresh{};
    HRESULT hr = zvo::MemberCodec<T>::read(pStm, &fresh);
    if (SUCCEEDED(hr)) value_ = std::move(fresh);
    return hr;
  }
  HRESULT GetSize(DWORD, void*, DWORD, ULONG* pSize) override {
    if (!pSize) return E_INVALIDARG;
    *pSize = zvo::clampSize(zvo::MemberCodec<T>::size(value_));
    return S_OK;
  }

 private:
  T& value_;
};

// A map from keys (of a kind MemberCodec knows) to objects, each sent as an interface record for
// IUnknown. Reading fills a fresh map (every pair is at least the key and a presence word, which
// the count is checked against first) and replaces the member only when all pairs were read.
template <class K>
class CMarshalHelperInterfaceMapT final : public CMarshalHelper {
  using Element = CMarshalHelperCComInterfaceMemberT<IUnknown>;

 public:
  using Map = std::map<K, qx::ComPtr<IUnknown>>;
  explicit CMarshalHelperInterfaceMapT(Map& m) : m_(m) {}
  HRESULT Write(IStream* pStm, DWORD ctx, void* pvCtx, DWORD flags) override {
    if (!pStm) return E_INVALIDARG;
    if (m_.size() > UINT32_MAX) return E_OUTOFMEMORY;
    HRESULT hr = zvo::writeU32(pStm, static_cast<uint32_t>(m_.size()));
    for (auto it = m_.begin(); SUCCEEDED(hr) && it != m_.end(); ++it) {
      hr = zvo::MemberCodec<K>::write(pStm, it->first);
      if (SUCCEEDED(hr)) hr = Element::write(pStm, it->second.get(), IID_IUnknown, ctx, pvCtx, flags);
    }
    return hr;
  }
  HRESULT Read(IStream* pStm) override {
    if (!pStm) return E_INVALIDARG;
    uint32_t n = 0;
    HRESULT hr = zvo::readU32(pStm, &n);
    if (FAILED(hr)) return hr;
    if (n > zvo::kMaxMapPairs) return RPC_E_INVALID_DATA;
    bool known = false;
    if (FAILED(hr = zvo::checkBlock(pStm, uint64_t{n} * (sizeof(K) + 4), UINT64_MAX, &known))) return hr;
    try {
      Map fresh;
      for (uint32_t i = 0; i < n; ++i) {
        K key{};
        qx::ComPtr<IUnknown> value;
        if (FAILED(hr = zvo::MemberCodec<K>::read(pStm, &key)) ||
            FAILED(hr = Element::read(pStm, IID_IUnknown, value)))
          return hr;
        fresh.insert_or_assign(std::move(key), std::move(value));
      }
      m_.swap(fresh);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT GetSize(DWORD ctx, void* pvCtx, DWORD flags, ULONG* pSize) override {
    if (!pSize) return E_INVALIDARG;
    uint64_t total = 4;
    for (const auto& [k, v] : m_) {
      uint64_t n = 0;
      HRESULT hr = Element::size(v.get(), IID_IUnknown, ctx, pvCtx, flags, &n);
      if (FAILED(hr)) return hr;
      total += zvo::MemberCodec<K>::size(k) + n;
    }
    *pSize = zvo::clampSize(total);
    return S_OK;
  }

 private:
  Map& m_;
};

using CMarshalHelperBStrT = CMarshalHelperCodecT<qx::Bstr>;
template <class Map>
using CMarshalHelperMapT = CMarshalHelperCodecT<Map>;

// IMarshal of a by-value class. Derived provides
//   static const CLSID& marshalClassId();
//   void buildMarshalMembers(CMarshalMBVT<Derived>::Members& members);   // in table order
// and may provide HRESULT validateUnmarshaled() to check the members read together (a failure
// is returned from UnmarshalInterface), and `State& marshalState()`, a copyable value holding
// every marshalled member: UnmarshalInterface then reads all or nothing (a failure puts the state
// back as it was). Every destination context gets the same by-value form.
//
// A class whose payload is a single member of fixed-size elements may instead give it directly,
// with the member's encoding and no member table (`ULONG marshalPayloadSize()`,
// `HRESULT writeMarshalPayload(IStream*)`, `HRESULT readMarshalPayload(IStream*)`): a copy that
// arrives then builds no table for each such object it makes (a mutex and two heap blocks). Such
// a class made by the thousand names itself direct (`CMarshalMBVT<Derived, true>`): its objects
// then hold no room for a table either.
template <class Derived, bool Direct = false>
class CMarshalMBVT : public IMarshal {
 public:
  using Members = std::vector<std::unique_ptr<CMarshalHelper>>;

  HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* pCid) override {
    static_assert(!Direct || kDirect, "a direct class gives its payload itself");
    if (!pCid) return E_INVALIDARG;
    *pCid = Derived::marshalClassId();
    return S_OK;
  }
  HRESULT GetMarshalSizeMax(REFIID, void*, DWORD ctx, void* pvCtx, DWORD flags, DWORD* pSize) override {
    if (!pSize) return E_INVALIDARG;
    if constexpr (kDirect) {
      *pSize = static_cast<Derived*>(this)->marshalPayloadSize();
      return S_OK;
    } else {
      Members* members = GetMarshalMembers();
      if (!members) return E_OUTOFMEMORY;
      uint64_t total = 0;
      for (auto& m : *members) {
        ULONG n = 0;
        HRESULT hr = m->GetSize(ctx, pvCtx, flags, &n);
        if (FAILED(hr)) return hr;
        total += n;
      }
      *pSize = zvo::clampSize(total);
      return S_OK;
    }
  }
  HRESULT MarshalInterface(IStream* pStm, REFIID, void*, DWORD ctx, void* pvCtx, DWORD flags) override {
    if (!pStm) return E_INVALIDARG;
    if constexpr (kDirect) {
      return static_cast<Derived*>(this)->writeMarshalPayload(pStm);
    } else {
      Members* members = GetMarshalMembers();
      if (!members) return E_OUTOFMEMORY;
      for (auto& m : *members) {
        HRESULT hr = m->Write(pStm, ctx, pvCtx, flags);
        if (FAILED(hr)) return hr;
      }
      return S_OK;
    }
  }
  HRESULT UnmarshalInterface(IStream* pStm, REFIID riid, void** ppv) override {
    if (!pStm || !ppv) return E_INVALIDARG;
    *ppv = nullptr;
    if constexpr (kDirect) {
      HRESULT hr = static_cast<Derived*>(this)->readMarshalPayload(pStm);
      return FAILED(hr) ? hr : this->QueryInterface(riid, ppv);
    } else {
      Members* members = GetMarshalMembers();
      if (!members) return E_OUTOFMEMORY;
      if constexpr (requires(Derived& d) { d.marshalState(); }) {
        auto& state = static_cast<Derived*>(this)->marshalState();
        try {
          auto saved = state;
          HRESULT hr = readMembers(*members, pStm);
          if (FAILED(hr)) {
            state = std::move(saved);
            return hr;
          }
        } catch (const std::bad_alloc&) {
          return E_OUTOFMEMORY;
        }
      } else {
        HRESULT hr = readMembers(*members, pStm);
        if (FAILED(hr)) return hr;
      }
      return this->QueryInterface(riid, ppv);
    }
  }
  HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
  HRESULT DisconnectObject(DWORD) override { return S_OK; }

 protected:
  CMarshalMBVT() = default;
  ~CMarshalMBVT() = default;

  static constexpr bool kDirect = requires(Derived& d, IStream* s) {
    { d.marshalPayloadSize() } -> std::same_as<ULONG>;
    { d.writeMarshalPayload(s) } -> std::same_as<HRESULT>;
    { d.readMarshalPayload(s) } -> std::same_as<HRESULT>;
  };

  HRESULT readMembers(Members& members, IStream* pStm) {
    for (auto& m : members) {
      HRESULT hr = m->Read(pStm);
      if (FAILED(hr)) return hr;
    }
    if constexpr (requires(Derived& d) { d.validateUnmarshaled(); }) {
      HRESULT hr = static_cast<Derived*>(this)->validateUnmarshaled();
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  // The member table, built on first use and kept until the object dies; null when out of memory
  // (a later call tries again). Every object of a copy builds its table once, so the check that
  // it is built stays a single atomic load (std::call_once makes a system call on each first use).
  // The table is a member of the object, not a table of its own on the heap; room for a few
  // members is reserved at once.
  Members* GetMarshalMembers()
    requires(!Direct)
  {
    MemberTable& t = table_;
    if (t.built.load(std::memory_order_acquire)) return &t.members;
    std::lock_guard<std::mutex> lock(t.building);
    if (!t.built.load(std::memory_order_relaxed)) {
      try {
        Members m;
        m.reserve(kTypicalMembers);
        static_cast<Derived*>(this)->buildMarshalMembers(m);
        t.members.swap(m);
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
      t.built.store(true, std::memory_order_release);
    }
    return &t.members;
  }

 private:
  static constexpr size_t kTypicalMembers = 8;
  struct MemberTable {
    std::atomic<bool> built{false};
    std::mutex building;
    Members members;  // written once, under building, before built is set
  };
  struct NoMemberTable {};
  [[no_unique_address]] std::conditional_t<Direct, NoMemberTable, MemberTable> table_;
};
