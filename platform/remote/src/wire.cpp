// The argument blob and the server side of a call: stub lookup and dispatch.
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <bit>

#include "qx/hglobal.h"
#include "qx/marshal.h"
#include "qx/proxystub.h"
#include "qx/remote.h"
#include "qx/storage.h"
#include "remote_internal.h"

namespace qx::remote {

// The fields of a GUID add up to 16 bytes (4 + 2 + 2 + 8), so this also rules out padding, which
// the memcmp ordering in the stub table depends on.
static_assert(sizeof(GUID) == 16, "GUIDs travel as their 16 bytes");

namespace {
constexpr uint32_t kNullText = 0xFFFFFFFFu;  // the count of a null text
}  // namespace

void WireWriter::bytes(const void* data, size_t n) {
  const auto* b = static_cast<const uint8_t*>(data);
  buf_.insert(buf_.end(), b, b + n);
}
// Integers are split by shifts, low byte first, so the layout does not depend on the host's byte
// order: the u32 0x12345678 goes out as 78 56 34 12.
void WireWriter::u16(uint16_t v) { uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)}; bytes(b, 2); }
void WireWriter::u32(uint32_t v) {
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  bytes(b, 4);
}
void WireWriter::i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
// The bit pattern travels unchanged, low half first: 1.0 is 0x3FF0000000000000, so a zero word is
// written and then 0x3FF00000. memcpy reads the bits without breaking aliasing rules.
void WireWriter::f64(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  u32(static_cast<uint32_t>(bits));
  u32(static_cast<uint32_t>(bits >> 32));
}
void WireWriter::u64(uint64_t v) {
  u32(static_cast<uint32_t>(v));
  u32(static_cast<uint32_t>(v >> 32));
}
void WireWriter::i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
void WireWriter::f32(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  u32(bits);
}
// Writes a count of 16-bit units, then the units low byte first. A null pointer writes only the
// kNullText count, while an empty text writes 0, so the reader can tell them apart. A text of two
// units takes 4 + 4 = 8 bytes.
void WireWriter::text(const char16_t* s, uint32_t length) {
  if (!s) return u32(kNullText);
  u32(length);
  // The units go as one block (a long text was written a unit at a time).
  const size_t at = buf_.size();
  // Widening before the multiplication keeps a large length from wrapping in 32 bits where size_t
  // is wider.
  buf_.resize(at + size_t{length} * 2);
  if constexpr (std::endian::native == std::endian::little) {
    if (length) std::memcpy(buf_.data() + at, s, size_t{length} * 2);
  } else {
    for (uint32_t i = 0; i < length; ++i) {
      buf_[at + 2 * size_t{i}] = uint8_t(s[i]);
      buf_[at + 2 * size_t{i} + 1] = uint8_t(uint16_t(s[i]) >> 8);
    }
  }
}
// The three integer fields go through the little-endian writers and only Data4 is copied raw, so
// hosts of either byte order produce the same 16 bytes.
void WireWriter::guid(const GUID& g) {
  u32(g.Data1);
  u16(g.Data2);
  u16(g.Data3);
  bytes(g.Data4, 8);
}
void WireWriter::floats(const float* data, uint32_t count) {
  u32(count);
  size_t at = buf_.size();
  buf_.resize(at + size_t{count} * 4);
  if constexpr (std::endian::native == std::endian::little) {
    // With a count of zero, data may be null, so memcpy is not called.
    if (count) std::memcpy(buf_.data() + at, data, size_t{count} * 4);
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t bits;
      std::memcpy(&bits, &data[i], 4);
      for (int k = 0; k < 4; ++k) buf_[at + i * 4 + k] = uint8_t(bits >> (8 * k));
    }
  }
}

// Every read ends up bounded by this check or by an equivalent one made before p_ is moved
// directly. A short read moves nothing and clears ok_, after which each later take fails too, so a
// stub can read several fields and still notice an early failure.
bool WireReader::take(void* dst, size_t n) {
  if (!ok_ || static_cast<size_t>(end_ - p_) < n) return ok_ = false;
  if (n) std::memcpy(dst, p_, n);
  p_ += n;
  return true;
}
bool WireReader::u16(uint16_t* v) {
  uint8_t b[2];
  if (!take(b, 2)) return false;
  *v = uint16_t(b[0] | (b[1] << 8));
  return true;
}
bool WireReader::u32(uint32_t* v) {
  uint8_t b[4];
  if (!take(b, 4)) return false;
  *v = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
  return true;
}
bool WireReader::i32(int32_t* v) {
  uint32_t u;
  if (!u32(&u)) return false;
  *v = static_cast<int32_t>(u);
  return true;
}
bool WireReader::u64(uint64_t* v) {
  uint32_t lo, hi;
  if (!u32(&lo) || !u32(&hi)) return false;
  *v = (uint64_t{hi} << 32) | lo;
  return true;
}
bool WireReader::i64(int64_t* v) {
  uint64_t u;
  if (!u64(&u)) return false;
  *v = static_cast<int64_t>(u);
  return true;
}
bool WireReader::f64(double* v) {
  uint32_t lo, hi;
  if (!u32(&lo) || !u32(&hi)) return false;
  uint64_t bits = (uint64_t{hi} << 32) | lo;
  std::memcpy(v, &bits, 8);
  return true;
}
bool WireReader::f32(float* v) {
  uint32_t bits;
  if (!u32(&bits)) return false;
  std::memcpy(v, &bits, 4);
  return true;
}
// A null text returns true with isNull set and s empty. The remaining bytes are halved rather than
// the count doubled, so a huge count cannot overflow the test: with 10 bytes left, a count of 5
// passes and 6 fails.
bool WireReader::text(std::u16string* s, bool* isNull) {
  uint32_t count;
  if (!u32(&count)) return false;
  *isNull = count == kNullText;
  s->clear();
  if (*isNull) return true;
  // The count is checked against what remains before anything is allocated.
  if (static_cast<size_t>(end_ - p_) / 2 < count) return ok_ = false;
  s->resize(count);
  if constexpr (std::endian::native == std::endian::little) {
    if (count) std::memcpy(s->data(), p_, size_t{count} * 2);
    p_ += size_t{count} * 2;
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t u;
      // The result needs no test, because the check above already proved that all the units are
      // present.
      u16(&u);
      (*s)[i] = static_cast<char16_t>(u);
    }
  }
  return true;
}
bool WireReader::guid(GUID* g) {
  return u32(reinterpret_cast<uint32_t*>(&g->Data1)) && u16(&g->Data2) && u16(&g->Data3) && take(g->Data4, 8);
}
bool WireReader::floats(std::vector<float>* out) {
  uint32_t count;
  if (!u32(&count)) return false;
  // The count is checked against what remains before anything is allocated.
  if (static_cast<size_t>(end_ - p_) / 4 < count) return ok_ = false;
  out->resize(count);
  if constexpr (std::endian::native == std::endian::little) {
    return take(out->data(), size_t{count} * 4);
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t bits;
      u32(&bits);
      std::memcpy(&(*out)[i], &bits, 4);
    }
    return true;
  }
}

// Avoids a copy where it can: data then points straight into the message bytes and storage is left
// untouched. Otherwise the values are copied into storage. The caller must therefore keep both the
// message and storage alive, and storage unchanged, while using data.
bool WireReader::floats(const float** data, uint32_t* count, std::vector<float>* storage) {
  const uint8_t* start = p_;
  if (!u32(count)) return false;
  if (static_cast<size_t>(end_ - p_) / 4 < *count) return ok_ = false;
  if constexpr (std::endian::native == std::endian::little) {
    // A float pointer needs an aligned address, and earlier fields of odd length can leave p_ off
    // a multiple of four.
    if (reinterpret_cast<uintptr_t>(p_) % alignof(float) == 0) {
      *data = reinterpret_cast<const float*>(p_);
      p_ += size_t{*count} * 4;
      return true;
    }
  }
  // Step back to the count, since the copying overload reads it again.
  p_ = start;
  if (!floats(storage)) return false;
  *data = storage->data();
  return true;
}

// Pointers cross to other processes and computers: no shared memory is assumed.
constexpr DWORD kWireDestContext = MSHCTX_DIFFERENTMACHINE;

// Writes a size and then the marshaled packet; a null object is just a size of 0. The packet is
// built in a temporary stream first because its length must precede it.
HRESULT WireWriter::iface(REFIID riid, IUnknown* object) {
  if (!object) {
    u32(0);
    return S_OK;
  }
  // Created on the first non-null pointer and shared by all later ones in this blob.
  if (!caps_) caps_ = std::make_shared<OutCaps>();
  ComPtr<IStream> stm;
  // TRUE makes the stream own its memory, so hg below is never freed here and stm must outlive the
  // copy.
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  if (FAILED(hr)) return hr;
  CallState& st = callState();
  // The thread's call state carries caps_ into the marshaling call. The previous value is put back
  // afterwards, even on failure, so a nested use on this thread does not disturb the outer one.
  OutCaps* prev = st.out;
  st.out = caps_.get();
  hr = CoMarshalInterface(stm.get(), riid, object, kWireDestContext, nullptr, MSHLFLAGS_NORMAL);
  st.out = prev;
  if (FAILED(hr)) return hr;
  ULARGE_INTEGER size{};
  LARGE_INTEGER zero{};
  HGLOBAL hg = nullptr;
  // The stream position after marshaling is the packet's length; the memory block itself may be
  // larger.
  if (FAILED(hr = stm->Seek(zero, STREAM_SEEK_CUR, &size)) || FAILED(hr = GetHGlobalFromStream(stm.get(), &hg)))
    return hr;
  // A size of zero already means a null pointer, so an empty packet cannot be sent.
  if (size.QuadPart == 0 || size.QuadPart > kMaxMessageBytes) return RPC_E_INVALID_DATA;
  const void* data = GlobalLock(hg);
  if (!data) return E_OUTOFMEMORY;
  u32(static_cast<uint32_t>(size.QuadPart));
  bytes(data, static_cast<size_t>(size.QuadPart));
  GlobalUnlock(hg);
  return S_OK;
}

// Success does not imply an object: a size of 0 returns S_OK with a null pointer, which callers
// must check for.
HRESULT WireReader::iface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  uint32_t size;
  if (!u32(&size)) return RPC_E_INVALID_DATA;
  if (size == 0) return S_OK;
  if (static_cast<size_t>(end_ - p_) < size) {
    ok_ = false;
    return RPC_E_INVALID_DATA;
  }
  ComPtr<IStream> stm;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  ULONG written = 0;
  if (SUCCEEDED(hr)) hr = stm->Write(p_, size, &written);
  LARGE_INTEGER zero{};
  if (SUCCEEDED(hr)) hr = stm->Seek(zero, STREAM_SEEK_SET, nullptr);
  // The packet is skipped whether or not the stream could be filled, leaving p_ at the next field.
  p_ += size;
  if (FAILED(hr)) return hr;
  CallState& st = callState();
  const InCaps* prev = st.in;
  st.in = caps_.get();
  hr = CoUnmarshalInterface(stm.get(), riid, ppv);
  st.in = prev;
  ULARGE_INTEGER at{};
  if (SUCCEEDED(hr) && (FAILED(stm->Seek(zero, STREAM_SEEK_CUR, &at)) || at.QuadPart != size)) {
    // One packet exactly fills its field.
    static_cast<IUnknown*>(*ppv)->Release();
    *ppv = nullptr;
    hr = RPC_E_INVALID_DATA;
  }
  // A failed unmarshal also fails the reader, so the reads that follow report failure as well.
  if (FAILED(hr)) ok_ = false;
  return hr;
}

namespace {

// Maps interface ids to stubs. Lookups share the lock, while registering and unregistering take it
// exclusively.
struct StubTable {
  std::shared_mutex lock;
  std::map<GUID, StubFunction, bool (*)(const GUID&, const GUID&)> stubs{
      [](const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }};
};
StubTable& stubTable() {
  static StubTable* t = new StubTable;  // outlives every static that may unregister
  return *t;
}

}  // namespace

// One state per thread, so the caps and identity set for a call are seen only by code running on
// the same thread.
CallState& callState() {
  thread_local CallState state;
  return state;
}

void registerStub(REFIID iid, StubFunction stub) {
  auto& t = stubTable();
  std::unique_lock g(t.lock);
  // Registering an id again replaces its earlier stub.
  t.stubs[iid] = stub;
}
void unregisterStub(REFIID iid) {
  auto& t = stubTable();
  std::unique_lock g(t.lock);
  t.stubs.erase(iid);
}

HRESULT dispatchCall(IUnknown* object, REFIID iid, uint16_t slot, const uint8_t* args, size_t size, WireWriter& out) {
  return dispatchCall(object, iid, slot, args, size, out, nullptr);
}

// Finds the stub for iid, asks the object for that interface and lets the stub decode args and
// write its results to out. A missing stub, a null object and a refused interface all give
// E_NOINTERFACE; otherwise the stub's own result is returned.
HRESULT dispatchCall(IUnknown* object, REFIID iid, uint16_t slot, const uint8_t* args, size_t size, WireWriter& out,
                     std::shared_ptr<const InCaps> caps) {
  // The function pointer is copied out and the lock released on return, so the library load and
  // the stub run without it and may themselves register stubs.
  auto registered = [&iid]() -> StubFunction {
    auto& t = stubTable();
    std::shared_lock g(t.lock);
    auto it = t.stubs.find(iid);
    return it == t.stubs.end() ? nullptr : it->second;
  };
  // An interface of a proxy/stub library registered for it: the library is loaded once.
  StubFunction stub = registered();
  if (!stub && loadProxyStubLibrary(iid)) stub = registered();
  if (!stub || !object) return E_NOINTERFACE;
  void* pv = nullptr;
  if (FAILED(object->QueryInterface(iid, &pv)) || !pv) return E_NOINTERFACE;
  auto* itf = static_cast<IUnknown*>(pv);
  WireReader in(args, size, std::move(caps));
  HRESULT hr = stub(itf, slot, in, out);
  // Balances the reference from QueryInterface, which kept the interface alive while the stub ran.
  itf->Release();
  return hr;
}

// Returns a copy, or an empty string when no identity is set on this thread.
std::string callerIdentity() {
  const std::string* id = callState().identity;
  return id ? *id : std::string();
}

// Only the pointer is stored, so the string must outlive its time in the slot. The caller keeps
// the returned value and passes it back in afterwards to restore the outer identity; null clears
// it.
const std::string* exchangeCallerIdentity(const std::string* id) {
  const std::string* prev = callState().identity;
  callState().identity = id;
  return prev;
}

}  // namespace qx::remote
