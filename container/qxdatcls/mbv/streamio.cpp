/*
 * Packs values into byte buffers field by field, so the stream layout does not depend on structure
 * padding, and moves each buffer with the zvo stream helpers. Variable-length data starts with a
 * count, which is checked before memory is reserved for it. Readers decode into locals and touch
 * the caller's output only once the read has succeeded.
 */
#include "mbv/streamio.h"

#include <new>
#include <vector>

#include "ZeltValueObjects/MarshalMBV.h"
#include "qx/bytes.h"

namespace qxdatcls {

HRESULT writeBytes(IStream* stm, const void* data, size_t size) { return zvo::writeBytes(stm, data, size); }
HRESULT readBytes(IStream* stm, void* data, size_t size) { return zvo::readBytes(stm, data, size); }

HRESULT writeU32(IStream* stm, uint32_t v) { return zvo::writeU32(stm, v); }
HRESULT readU32(IStream* stm, uint32_t* v) { return zvo::readU32(stm, v); }

HRESULT writeGuid(IStream* stm, const GUID& g) {
  uint8_t b[16];
  qx::putGuid(b, g);
  return zvo::writeBytes(stm, b, sizeof b);
}

HRESULT readGuid(IStream* stm, GUID* g) {
  uint8_t b[16];
  HRESULT hr = zvo::readBytes(stm, b, sizeof b);
  if (SUCCEEDED(hr)) *g = qx::getGuid(b);
  return hr;
}

HRESULT writeObjid(IStream* stm, const OBJID& id) {
  uint8_t b[20];
  qx::putGuid(b, id.guid);
  qx::putU32(b + 16, id.offset);
  return zvo::writeBytes(stm, b, sizeof b);
}

HRESULT readObjid(IStream* stm, OBJID* id) {
  uint8_t b[20];
  HRESULT hr = zvo::readBytes(stm, b, sizeof b);
  if (FAILED(hr)) return hr;
  id->guid = qx::getGuid(b);
  id->offset = qx::getU32(b + 16);
  return S_OK;
}

HRESULT writeWString(IStream* stm, std::u16string_view s) {
  // Without a zero, find gives npos and the whole text stays; "ab", zero, "cd" is written as "ab".
  s = s.substr(0, s.find(u'\0'));
  if (s.size() + 1 > kMaxStringUnits) return RPC_E_INVALID_DATA;  // no reader would take it back
  std::vector<uint8_t> b;
  // For "ab" this is 4 + 3 * 2 = 10 bytes, announced as a count of 3.
  b.reserve(wstringSize(s));
  qx::ByteWriter w(b);
  w.u32(static_cast<uint32_t>(s.size() + 1));
  for (char16_t c : s) w.u16(c);
  w.u16(0);
  return zvo::writeBytes(stm, b.data(), b.size());
}

HRESULT readWString(IStream* stm, std::u16string* out) {
  uint32_t n = 0;
  HRESULT hr = readU32(stm, &n);
  if (FAILED(hr)) return hr;
  if (n > kMaxStringUnits) return RPC_E_INVALID_DATA;
  bool known = false;
  if (FAILED(hr = zvo::checkBlock(stm, uint64_t{n} * 2, uint64_t{kMaxStringUnits} * 2, &known))) return hr;
  std::vector<uint8_t> b;
  // Only when the stream has confirmed that the bytes are there is the full block allocated at
  // once; otherwise the buffer is filled in stages, so a false count alone cannot claim it.
  if (known) {
    try {
      b.resize(size_t{n} * 2);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    hr = zvo::readBytes(stm, b.data(), b.size());
  } else {
    hr = zvo::readStaged(stm, uint64_t{n} * 2, b);
  }
  if (FAILED(hr)) return hr;
  try {
    // Comparing i + 1 with n, rather than i with n - 1, keeps n = 0 from wrapping; counts 0 and 1
    // both give an empty text.
    std::u16string s;
    // The last of the n units is the terminator's place: the text is at most n - 1 units, up to
    // its first zero, whatever the last unit holds.
    for (uint32_t i = 0; i + 1 < n; ++i) {
      const char16_t c = qx::getU16(b.data() + size_t{i} * 2);
      if (c == 0) break;
      s.push_back(c);
    }
    // The swap cannot throw, so *out changes only on complete success.
    out->swap(s);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT readArrayCount(IStream* stm, uint64_t itemSize, uint64_t limit, uint32_t* count, bool* known) {
  uint32_t n = 0;
  HRESULT hr = readU32(stm, &n);
  if (FAILED(hr)) return hr;
  // itemSize is a record size, so the product of two values below 2^32 cannot overflow 64 bits;
  // refuse item sizes that could.
  if (itemSize > UINT32_MAX) return E_INVALIDARG;
  // The product needs 64 bits: 2^28 items of 16 bytes make 2^32, which would wrap to 0 in 32 bits
  // and pass as an empty block. *count is set only after this check.
  if (FAILED(hr = zvo::checkBlock(stm, uint64_t{n} * itemSize, limit, known))) return hr;
  *count = n;
  return S_OK;
}

}  // namespace qxdatcls
