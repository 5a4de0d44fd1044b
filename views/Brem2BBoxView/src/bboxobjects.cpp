/*
 * Holds the data of the machine and point descriptions and carries them through a stream as
 * little-endian bytes. Marshalling writes a fixed head and then the text; unmarshalling reads the
 * head, checks or cuts the length, reads the text and then changes the fields, so that a stream
 * that breaks off leaves the object as it was. Texts go out as task memory which the caller frees.
 * The count of live objects is shared by both classes through their BBoxLiveObject base.
 */
#include "bboxobjects.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "qx/com.h"
#include "qx/storage.h"

namespace bbox {

namespace {
std::atomic<LONG> g_liveObjects{0};
}  // namespace

LONG BBoxLiveObjects() noexcept { return g_liveObjects.load(std::memory_order_acquire); }
BBoxLiveObject::BBoxLiveObject() noexcept { g_liveObjects.fetch_add(1, std::memory_order_acq_rel); }
BBoxLiveObject::~BBoxLiveObject() { g_liveObjects.fetch_sub(1, std::memory_order_acq_rel); }

namespace {

// A stream may report success and still deliver fewer bytes, for example at its end. That becomes
// E_FAIL here, so that the callers decode complete buffers.
HRESULT readExact(IStream* stm, void* to, ULONG n) {
  ULONG got = 0;
  HRESULT hr = stm->Read(to, n, &got);
  if (FAILED(hr)) return hr;
  return got == n ? S_OK : E_FAIL;
}

HRESULT writeExact(IStream* stm, const void* from, ULONG n) {
  ULONG put = 0;
  HRESULT hr = stm->Write(from, n, &put);
  if (FAILED(hr)) return hr;
  return put == n ? S_OK : E_FAIL;
}

// Byte by byte, so the order in the stream does not depend on the processor: 0x01020304 is written
// as 04 03 02 01, and getU32 reads it back.
void putU32(uint8_t* at, ULONG v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
ULONG getU32(const uint8_t* at) {
  return ULONG(at[0]) | ULONG(at[1]) << 8 | ULONG(at[2]) << 16 | ULONG(at[3]) << 24;
}

// Allocates one unit more than count for the terminator. The caller owns the result and frees it
// with CoTaskMemFree; when memory is short, the out pointer is not written.
HRESULT taskCopy(const char16_t* units, size_t count, LPWSTR* out) {
  auto* p = static_cast<char16_t*>(CoTaskMemAlloc((count + 1) * sizeof(char16_t)));
  if (!p) return E_OUTOFMEMORY;
  if (count) std::memcpy(p, units, count * sizeof(char16_t));
  p[count] = 0;
  *out = p;
  return S_OK;
}

}  // namespace

// ---- machine ----

HRESULT CBrem2BBoxView_Machine::getBBoxDataPath(LPWSTR* path) {
  if (!path) return E_INVALIDARG;
  if (!path_) return taskCopy(u"", 0, path);
  return taskCopy(path_->data(), path_->size(), path);
}

HRESULT CBrem2BBoxView_Machine::setBBoxDataPath(LPCWSTR path) {
  if (!path) return E_INVALIDARG;
  // Compares addresses, not texts: this is the object's own buffer, which already holds the text.
  // Equal text at another address is copied.
  if (path_ && path == path_->c_str()) return S_OK;
  try {
    path_ = std::u16string(path);
  } catch (const std::bad_alloc&) {
    // An exception must not cross a COM method, so a failed allocation becomes a result code; the
    // former path is still in place.
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CBrem2BBoxView_Machine::GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* cid) {
  if (!cid) return E_INVALIDARG;
  *cid = CLSID_Brem2BBoxView_Machine;
  return S_OK;
}

// Must agree with what MarshalInterface writes: a 20-byte head plus two bytes per unit and two for
// the zero unit. No path gives 20, an empty path 22, a path of three units 28.
HRESULT CBrem2BBoxView_Machine::GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* size) {
  if (!size) return E_INVALIDARG;
  *size = 20 + (path_ ? static_cast<DWORD>(path_->size() * 2 + 2) : 0);
  return S_OK;
}

HRESULT CBrem2BBoxView_Machine::MarshalInterface(IStream* stm, REFIID, void*, DWORD, void*, DWORD) {
  if (!stm) return E_INVALIDARG;
  const size_t pathBytes = path_ ? path_->size() * 2 + 2 : 0;
  if (pathBytes > kMaxMachinePathBytes) return E_FAIL;
  // The buffer starts as zeros and the loop below writes the text's units alone, so the last two
  // bytes already are the terminator.
  std::vector<uint8_t> b(20 + pathBytes, 0);
  putU32(&b[0], company_);
  putU32(&b[4], plant_);
  putU32(&b[8], shop_);
  putU32(&b[12], machine_);
  putU32(&b[16], static_cast<ULONG>(pathBytes));
  for (size_t i = 0; path_ && i < path_->size(); ++i) {
    b[20 + 2 * i] = static_cast<uint8_t>((*path_)[i]);
    b[21 + 2 * i] = static_cast<uint8_t>((*path_)[i] >> 8);
  }
  return writeExact(stm, b.data(), static_cast<ULONG>(b.size()));
}

HRESULT CBrem2BBoxView_Machine::UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) {
  if (!stm || !ppv) return E_INVALIDARG;
  *ppv = nullptr;
  uint8_t head[20];
  HRESULT hr = readExact(stm, head, sizeof head);
  if (FAILED(hr)) return hr;
  const ULONG length = getU32(&head[16]);
  // Starts from the present path, so a stream whose length field is 0 leaves it unchanged.
  std::optional<std::u16string> path = path_;
  if (length != 0) {
    // A path is whole UTF-16 units of bounded length ending with a zero unit.
    if (length % 2 != 0 || length < 2 || length > kMaxMachinePathBytes) return E_FAIL;
    std::vector<uint8_t> raw(length);
    if (FAILED(hr = readExact(stm, raw.data(), length))) return hr;
    if (raw[length - 2] != 0 || raw[length - 1] != 0) return E_FAIL;
    std::u16string text;
    // Stops before the final zero unit, checked above; a zero unit inside the text ends the path
    // early.
    for (ULONG i = 0; i + 2 < length; i += 2) {
      const char16_t unit = static_cast<char16_t>(raw[i] | raw[i + 1] << 8);
      if (unit == 0) break;
      text.push_back(unit);
    }
    path = std::move(text);
  }
  // From here on nothing can fail but the query for riid. Everything was read and checked in local
  // variables first, so that the fields change together.
  company_ = getU32(&head[0]);
  plant_ = getU32(&head[4]);
  shop_ = getU32(&head[8]);
  machine_ = getU32(&head[12]);
  path_ = std::move(path);
  return QueryInterface(riid, ppv);
}

// ---- point ----

HRESULT CBrem2BBoxView_Point::getLogicNum(BYTE* value) {
  if (!value) return E_INVALIDARG;
  *value = logicNum_;
  return S_OK;
}
HRESULT CBrem2BBoxView_Point::setLogicNum(BYTE value) {
  logicNum_ = value;
  return S_OK;
}
HRESULT CBrem2BBoxView_Point::getDirectionID(ULONG* value) {
  if (!value) return E_INVALIDARG;
  *value = direction_;
  return S_OK;
}
HRESULT CBrem2BBoxView_Point::setDirectionID(ULONG value) {
  direction_ = value;
  return S_OK;
}

HRESULT CBrem2BBoxView_Point::getSuffix(LPWSTR* suffix) {
  if (!suffix) return E_INVALIDARG;
  // Copies all four units. The last one is zero, which setSuffix and UnmarshalInterface see to, so
  // the copy is terminated.
  auto* p = static_cast<char16_t*>(CoTaskMemAlloc(sizeof suffix_));
  if (!p) return E_OUTOFMEMORY;
  std::memcpy(p, suffix_, sizeof suffix_);
  *suffix = p;
  return S_OK;
}

HRESULT CBrem2BBoxView_Point::setSuffix(LPCWSTR suffix) {
  if (!suffix) return E_INVALIDARG;
  // Takes at most three units, so that the fourth stays zero: "ABCD" is kept as "ABC". The fresh
  // zeros also clear what a longer former suffix left behind.
  char16_t units[4] = {0, 0, 0, 0};
  for (int i = 0; i < 3 && suffix[i]; ++i) units[i] = suffix[i];
  std::memcpy(suffix_, units, sizeof units);
  return S_OK;
}

HRESULT CBrem2BBoxView_Point::GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* cid) {
  if (!cid) return E_INVALIDARG;
  *cid = CLSID_Brem2BBoxView_Point;
  return S_OK;
}

HRESULT CBrem2BBoxView_Point::GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* size) {
  // 1 byte for the number, 4 for the direction, 4 for the length and 8 for the suffix make 17.
  if (!size) return E_INVALIDARG;
  *size = 17;
  return S_OK;
}

HRESULT CBrem2BBoxView_Point::MarshalInterface(IStream* stm, REFIID, void*, DWORD, void*, DWORD) {
  if (!stm) return E_INVALIDARG;
  uint8_t b[17];
  b[0] = logicNum_;
  putU32(&b[1], direction_);
  putU32(&b[5], 8);
  for (int i = 0; i < 4; ++i) {
    b[9 + 2 * i] = static_cast<uint8_t>(suffix_[i]);
    b[10 + 2 * i] = static_cast<uint8_t>(suffix_[i] >> 8);
  }
  return writeExact(stm, b, sizeof b);
}

HRESULT CBrem2BBoxView_Point::UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) {
  if (!stm || !ppv) return E_INVALIDARG;
  *ppv = nullptr;
  uint8_t head[9];
  HRESULT hr = readExact(stm, head, sizeof head);
  if (FAILED(hr)) return hr;
  ULONG length = getU32(&head[5]);
  // raw holds 8 bytes, so a greater length is cut before the read.
  if (length > 8) length = 8;
  uint8_t raw[8] = {};
  if (length && FAILED(hr = readExact(stm, raw, length))) return hr;
  logicNum_ = head[0];
  direction_ = getU32(&head[1]);
  for (ULONG i = 0; i < 4; ++i) {
    // Takes whole units only: a length of 5 sets units 0 and 1, and unit 2 keeps its value.
    if (2 * i + 1 < length) suffix_[i] = static_cast<char16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
  }
  suffix_[3] = 0;  // the suffix always ends with a zero unit
  return QueryInterface(riid, ppv);
}

}  // namespace bbox
