// Stream calls and string records of the marshal-by-value helpers.
#include <algorithm>

#include "ZeltValueObjects/MarshalMBV.h"
#include "qx/bytes.h"
#include "qx/coldread.h"
#include "qx/com.h"
#include "qx/streamleft.h"

namespace zvo {

namespace {
// One stream call moves at most this much (its count is a ULONG).
constexpr uint64_t kChunk = uint64_t{1} << 30;
// A block read for keeping from this size on may come from a big copy (qx::ReadPartOfBigCopy);
// one written from this size on may go into one (qx::WritePartOfBigCopy).
constexpr uint64_t kKeptBlockBytes = 4096;
// Bytes read per step from a stream that cannot tell what remains.
constexpr uint64_t kStagedChunk = uint64_t{1} << 20;
}  // namespace

HRESULT writeBytes(IStream* stm, const void* p, uint64_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  while (n > 0) {
    const ULONG step = static_cast<ULONG>(std::min(n, kChunk));
    ULONG done = 0;
    // A big copy's blocks go past the cache: its reader takes them from memory anyway, and the
    // stream's lines are not fetched first to be overwritten.
    HRESULT hr = step >= kKeptBlockBytes ? qx::WritePartOfBigCopy(stm, b, step, &done) : stm->Write(b, step, &done);
    if (FAILED(hr)) return hr;
    if (done != step) return STG_E_MEDIUMFULL;
    b += step;
    n -= step;
  }
  return S_OK;
}

namespace {
HRESULT readBytesAs(IStream* stm, void* p, uint64_t n, bool partOfCopy) {
  auto* b = static_cast<uint8_t*>(p);
  while (n > 0) {
    const ULONG step = static_cast<ULONG>(std::min(n, kChunk));
    ULONG done = 0;
    HRESULT hr = partOfCopy ? qx::ReadPartOfBigCopy(stm, b, step, &done) : stm->Read(b, step, &done);
    if (FAILED(hr)) return hr;
    if (done != step) return STG_E_READFAULT;
    b += step;
    n -= step;
  }
  return S_OK;
}
}  // namespace

HRESULT readBytes(IStream* stm, void* p, uint64_t n) { return readBytesAs(stm, p, n, false); }

HRESULT readKeptBytes(IStream* stm, void* p, uint64_t n) { return readBytesAs(stm, p, n, n >= kKeptBlockBytes); }

HRESULT writeU32(IStream* stm, uint32_t v) {
  uint8_t b[4];
  qx::putU32(b, v);
  return writeBytes(stm, b, 4);
}

HRESULT readU32(IStream* stm, uint32_t* v) {
  uint8_t b[4];
  HRESULT hr = readBytes(stm, b, 4);
  if (SUCCEEDED(hr)) *v = qx::getU32(b);
  return hr;
}

HRESULT checkBlock(IStream* stm, uint64_t bytes, uint64_t limit, bool* known) {
  *known = false;
  if (bytes > limit) return RPC_E_INVALID_DATA;
  uint64_t left = 0;
  if (qx::streamBytesLeft(stm, &left)) {
    *known = true;
    if (bytes > left) return STG_E_READFAULT;
  }
  return S_OK;
}

HRESULT readStaged(IStream* stm, uint64_t n, std::vector<uint8_t>& out) {
  try {
    out.clear();
    while (out.size() < n) {
      const size_t at = out.size();
      const size_t step = static_cast<size_t>(std::min<uint64_t>(n - at, kStagedChunk));
      out.resize(at + step);
      HRESULT hr = readBytes(stm, out.data() + at, step);
      if (FAILED(hr)) return hr;
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT writeStringRecord(IStream* stm, std::u16string_view s) {
  const uint64_t bytes = (uint64_t{s.size()} + 1) * 2;
  if (bytes > UINT32_MAX) return E_INVALIDARG;
  HRESULT hr = writeU32(stm, static_cast<uint32_t>(bytes));
  if (FAILED(hr)) return hr;
  // The characters little-endian, then the terminating zero, in one write.
  std::vector<uint8_t> b;
  try {
    b.resize(static_cast<size_t>(bytes));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  for (size_t i = 0; i < s.size(); ++i) qx::putU16(b.data() + 2 * i, s[i]);
  b[b.size() - 2] = 0;
  b[b.size() - 1] = 0;
  return writeBytes(stm, b.data(), b.size());
}

HRESULT readStringRecord(IStream* stm, std::u16string* out, bool* emptyLength) {
  uint32_t bytes = 0;
  HRESULT hr = readU32(stm, &bytes);
  if (FAILED(hr)) return hr;
  if (emptyLength) *emptyLength = bytes == 0;
  if (bytes == 0) {
    out->clear();
    return S_OK;
  }
  // A record holds whole UTF-16 characters and at least the terminator.
  if (bytes % 2 != 0 || bytes < 2) return RPC_E_INVALID_DATA;
  bool known = false;
  if (FAILED(hr = checkBlock(stm, bytes, kMaxStringBytes, &known))) return hr;
  std::vector<uint8_t> b;
  if (FAILED(hr = readStaged(stm, bytes, b))) return hr;
  size_t chars = bytes / 2 - 1;
  for (size_t i = 0; i < chars; ++i) {
    if (qx::getU16(b.data() + 2 * i) == 0) {
      chars = i;
      break;
    }
  }
  try {
    std::u16string s(chars, u'\0');
    for (size_t i = 0; i < chars; ++i) s[i] = qx::getU16(b.data() + 2 * i);
    out->swap(s);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT readStringRecords(IStream* stm, std::vector<std::u16string>& strings) {
  uint32_t n = 0;
  HRESULT hr = readU32(stm, &n);
  if (FAILED(hr)) return hr;
  if (n > kMaxRecords) return RPC_E_INVALID_DATA;
  bool known = false;
  // Every record is at least its 4-byte length.
  if (FAILED(hr = checkBlock(stm, uint64_t{n} * 4, UINT64_MAX, &known))) return hr;
  try {
    strings.clear();
    if (known) strings.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      std::u16string s;
      if (FAILED(hr = readStringRecord(stm, &s))) return hr;
      strings.push_back(std::move(s));
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT writeStringVector(IStream* stm, const OwnedStringVector& v) {
  HRESULT hr = writeU32(stm, v.count());
  for (ULONG i = 0; SUCCEEDED(hr) && i < v.count(); ++i) {
    const std::u16string* s = v.at(i);
    hr = writeStringRecord(stm, s ? std::u16string_view(*s) : std::u16string_view());
  }
  return hr;
}

uint64_t stringVectorSize(const OwnedStringVector& v) {
  uint64_t total = 4;
  for (ULONG i = 0; i < v.count(); ++i) {
    const std::u16string* s = v.at(i);
    total += stringRecordSize(s ? std::u16string_view(*s) : std::u16string_view());
  }
  return total;
}

}  // namespace zvo
