// Stream calls of the marshalling, error texts of the self-tests.
#include <cstdio>

#include "curvesrvdo.h"
#include "qx/bytes.h"
#include "qx/com.h"

namespace curvesrv {
namespace {
// One stream call moves at most this much (its count is a ULONG).
constexpr uint64_t kChunk = uint64_t{1} << 30;
}  // namespace

// For n = 2^30 + 5 this makes two calls, of 2^30 and 5 bytes; for n = 0 it makes none.
HRESULT writeExact(IStream* stm, const void* p, uint64_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  while (n > 0) {
    const ULONG step = static_cast<ULONG>(std::min(n, kChunk));
    ULONG done = 0;
    HRESULT hr = stm->Write(b, step, &done);
    if (FAILED(hr)) return hr;
    // A short write counts as a failure even if the stream reported success; the rest is not tried
    // again.
    if (done != step) return E_FAIL;
    b += step;
    n -= step;
  }
  return S_OK;
}

// On failure *got still tells how many bytes arrived, so a caller can keep the whole elements
// among them. The count is capped at the step, so a stream reporting more than was asked cannot
// push it past n.
HRESULT readUpTo(IStream* stm, void* p, uint64_t n, uint64_t* got) {
  auto* b = static_cast<uint8_t*>(p);
  *got = 0;
  while (n > 0) {
    const ULONG step = static_cast<ULONG>(std::min(n, kChunk));
    ULONG done = 0;
    HRESULT hr = stm->Read(b, step, &done);
    // Bytes from a call that itself failed are not counted in *got.
    if (FAILED(hr)) return hr;
    *got += std::min(done, step);
    if (done != step) return E_FAIL;
    b += step;
    n -= step;
  }
  return S_OK;
}

// For callers that need all or nothing; after a failure the buffer may be partly overwritten.
HRESULT readExact(IStream* stm, void* p, uint64_t n) {
  uint64_t got = 0;
  return readUpTo(stm, p, n, &got);
}

HRESULT writeU16(IStream* stm, uint16_t v) {
  uint8_t b[2];
  qx::putU16(b, v);
  return writeExact(stm, b, 2);
}
HRESULT writeU32(IStream* stm, uint32_t v) {
  uint8_t b[4];
  qx::putU32(b, v);
  return writeExact(stm, b, 4);
}
HRESULT writeI64(IStream* stm, int64_t v) {
  uint8_t b[8];
  qx::putU64(b, static_cast<uint64_t>(v));
  return writeExact(stm, b, 8);
}
// Like the other two readers, leaves *v as it was on failure.
HRESULT readU16(IStream* stm, uint16_t* v) {
  uint8_t b[2];
  HRESULT hr = readExact(stm, b, 2);
  if (SUCCEEDED(hr)) *v = qx::getU16(b);
  return hr;
}
HRESULT readU32(IStream* stm, uint32_t* v) {
  uint8_t b[4];
  HRESULT hr = readExact(stm, b, 4);
  if (SUCCEEDED(hr)) *v = qx::getU32(b);
  return hr;
}
HRESULT readI64(IStream* stm, int64_t* v) {
  uint8_t b[8];
  HRESULT hr = readExact(stm, b, 8);
  if (SUCCEEDED(hr)) *v = static_cast<int64_t>(qx::getU64(b));
  return hr;
}

// The leading word tells a reader whether a packet follows: 0 ends the entry for a null object, 1
// comes before the packet.
HRESULT writeNested(IStream* stm, IUnknown* object, REFIID iid, DWORD ctx, void* pvDest, DWORD flags) {
  HRESULT hr = writeU32(stm, object ? 1 : 0);
  if (FAILED(hr) || !object) return hr;
  return CoMarshalInterface(stm, iid, object, ctx, pvDest, flags);
}

// Must match what writeNested writes: 4 bytes for the word alone, or 4 plus the packet's maximum.
// The 64-bit result lets callers add up many packets without wrapping.
HRESULT nestedSize(IUnknown* object, REFIID iid, DWORD ctx, void* pvDest, DWORD flags, uint64_t* size) {
  *size = 4;
  if (!object) return S_OK;
  ULONG packet = 0;
  HRESULT hr = CoGetMarshalSizeMax(&packet, iid, object, ctx, pvDest, flags);
  if (SUCCEEDED(hr)) *size += packet;
  return hr;
}

namespace {
// Includes the terminating zero, so snprintf cuts longer messages to 127 characters.
constexpr size_t kErrorTextBytes = 128;
// The block comes from the COM task allocator, so whoever receives the text frees it with
// CoTaskMemFree.
char* newErrorText() { return static_cast<char*>(CoTaskMemAlloc(kErrorTextBytes)); }
}  // namespace

// When the allocation fails, *errorText becomes null rather than keeping a stale pointer. The
// format must take exactly one int.
void setErrorText(LPSTR* errorText, const char* format, int number) {
  if (!errorText) return;
  char* text = newErrorText();
  if (text) std::snprintf(text, kErrorTextBytes, format, number);
  *errorText = text;
}

void setErrorText(LPSTR* errorText, const char* format, const char* text) {
  if (!errorText) return;
  char* block = newErrorText();
  if (block) std::snprintf(block, kErrorTextBytes, format, text);
  *errorText = block;
}

void setErrorText(LPSTR* errorText, const char* format, int first, int second) {
  if (!errorText) return;
  char* text = newErrorText();
  if (text) std::snprintf(text, kErrorTextBytes, format, first, second);
  *errorText = text;
}

}  // namespace curvesrv

namespace curvesrv {
// The text goes in as an argument, not as the format, so a percent sign in it is printed as it is.
void setErrorMessage(LPSTR* errorText, const char* text) { setErrorText(errorText, "%s", text); }
}  // namespace curvesrv
