/*
 * Saves and loads chart parameters in COM structured storage. A parameter object owns one named
 * stream, and the combined kind adds a named sub-storage; Save reuses an existing element or
 * creates it, and Load falls back to defaults when it is absent. Values pass through StgWriter and
 * StgReader as little-endian bytes in a fixed order, so each write sequence needs a read sequence
 * that mirrors it. The reader's number methods do not check bounds, so their callers must first
 * make sure enough bytes are left.
 */
#include "qxchart/stgparams.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/streamleft.h"
#include "qx/textfit.h"

namespace qx::chart {

namespace {

constexpr DWORD kOpenMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
// STGM_CREATE replaces an element already holding the name, such as one that differs only in case
// and was therefore turned down by openExisting.
constexpr DWORD kCreateMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

bool sameName(const char16_t* a, const std::u16string& b) { return a && std::u16string_view(a) == b; }

// Whether the opened element carries exactly the name (element names compare without case, so
// the element opened is the only one that can); unknown when it cannot tell.
template <class E>
bool openedHasName(E* element, const std::u16string& name, bool* known) {
  STATSTG st{};
  *known = SUCCEEDED(element->Stat(&st, STATFLAG_DEFAULT)) && st.pwcsName;
  const bool same = *known && sameName(st.pwcsName, name);
  // Stat allocates the name and leaves it to the caller to free, so the comparison has to come
  // first. Freeing null does nothing.
  CoTaskMemFree(st.pwcsName);
  return same;
}

// The stream or sub-storage of exactly that name opened read-write: S_OK; S_FALSE when there is
// none; the error of opening one that exists. The same answers as the enumeration test, without
// enumerating where the element opens. With failIsNone (saving, where an element that does not
// open is created anew) every failure is S_FALSE.
template <class E, class Open>
HRESULT openExisting(IStorage* storage, const std::u16string& name, DWORD type, bool failIsNone, qx::ComPtr<E>& out,
                     Open open) {
  out.reset();
  const HRESULT hr = open(out.put());
  if (SUCCEEDED(hr) && out) {
    // A name that is known but differs means the wanted element does not exist. If Stat gave no
    // name, the enumeration decides: an element that is listed but cannot be confirmed is an
    // error, not an absence.
    bool known = false;
    if (openedHasName(out.get(), name, &known)) return S_OK;
    out.reset();
    if (known || failIsNone) return S_FALSE;
    return HasStgElement(storage, name, type) ? E_UNEXPECTED : S_FALSE;
  }
  out.reset();
  if (failIsNone || !HasStgElement(storage, name, type)) return S_FALSE;
  return FAILED(hr) ? hr : E_UNEXPECTED;
}

HRESULT openExistingStream(IStorage* storage, const std::u16string& name, bool failIsNone, qx::ComPtr<IStream>& out) {
  return openExisting(storage, name, STGTY_STREAM, failIsNone, out,
                      [&](IStream** pp) { return storage->OpenStream(name.c_str(), nullptr, kOpenMode, 0, pp); });
}

HRESULT openExistingStorage(IStorage* storage, const std::u16string& name, bool failIsNone, qx::ComPtr<IStorage>& out) {
  return openExisting(storage, name, STGTY_STORAGE, failIsNone, out, [&](IStorage** pp) {
    return storage->OpenStorage(name.c_str(), nullptr, kOpenMode, nullptr, 0, pp);
  });
}

}  // namespace

// A storage does not match a stream of the same name, and a failed enumeration counts as not
// found. The loop is left only after the current name has been freed, hence the found flag.
bool HasStgElement(IStorage* storage, const std::u16string& name, DWORD type) {
  if (!storage) return false;
  qx::ComPtr<IEnumSTATSTG> e;
  if (FAILED(storage->EnumElements(0, nullptr, 0, e.put())) || !e) return false;
  bool found = false;
  for (;;) {
    STATSTG st{};
    ULONG got = 0;
    if (e->Next(1, &st, &got) != S_OK || got != 1) break;
    if (!found && st.type == type && sameName(st.pwcsName, name)) found = true;
    CoTaskMemFree(st.pwcsName);
    if (found) break;
  }
  return found;
}

// Write takes a 32-bit count, so larger buffers go in pieces: 5 GiB is written as 4294967295 and
// then 1073741825 bytes. A short write that reports success still counts as a full medium. Size 0
// succeeds without touching the stream.
HRESULT WriteStreamBytes(IStream* stream, const void* data, size_t size) {
  if (!stream) return E_INVALIDARG;
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(size, std::numeric_limits<ULONG>::max()));
    ULONG written = 0;
    const HRESULT hr = stream->Write(p, chunk, &written);
    if (FAILED(hr)) return hr;
    if (written != chunk) return STG_E_MEDIUMFULL;
    p += chunk;
    size -= chunk;
  }
  return S_OK;
}

HRESULT ReadStreamBytes(IStream* stream, void* data, size_t size) {
  if (!stream) return E_INVALIDARG;
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(size, std::numeric_limits<ULONG>::max()));
    ULONG got = 0;
    const HRESULT hr = stream->Read(p, chunk, &got);
    if (FAILED(hr)) return hr;
    if (got != chunk) return kStgErrShortData;
    p += chunk;
    size -= chunk;
  }
  return S_OK;
}

// The version is judged before the length, so a record of another version and size is reported as
// such. With size 40 and 12 bytes read, a wrong version gives kStgErrVersion and the right one
// kStgErrShortData. The size must fit a ULONG, and the buffer must hold at least 4 bytes.
HRESULT ReadVersionedBytes(IStream* stream, uint8_t* data, size_t size, int32_t version) {
  if (!stream) return E_INVALIDARG;
  ULONG got = 0;
  const HRESULT hr = stream->Read(data, static_cast<ULONG>(size), &got);
  if (FAILED(hr)) return hr;
  if (got < 4) return kStgErrShortData;
  if (StgReader(data, 4).i32() != version) return kStgErrVersion;
  return got == size ? S_OK : kStgErrShortData;
}

bool StreamBytesLeft(IStream* stream, uint64_t* left) {
  return stream && left && qx::streamBytesLeft(stream, left);
}

// ---- Byte buffers ----

void StgWriter::i16(int16_t v) {
  // Going through the unsigned type keeps the bit pattern: -2 is 0xFFFE and is stored as FE FF.
  const auto u = static_cast<uint16_t>(v);
  bytes_.push_back(static_cast<uint8_t>(u));
  bytes_.push_back(static_cast<uint8_t>(u >> 8));
}

void StgWriter::i32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

void StgWriter::f64(double v) {
  uint64_t u = 0;
  std::memcpy(&u, &v, sizeof u);
  for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

void StgWriter::raw(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + n);
}

// Takes 6 x 8 + 2 x 4 = 56 bytes. StgReader::range reads the fields in this same order, so the two
// must change together.
void StgWriter::range(const RangeRecord& r) {
  f64(r.dataMin);
  f64(r.dataMax);
  f64(r.manualMin);
  f64(r.manualMax);
  f64(r.viewMin);
  f64(r.viewMax);
  i32(r.rangeMode);
  i32(r.viewMode);
}

HRESULT StgWriter::writeTo(IStream* stream) const {
  if (!stream) return E_INVALIDARG;
  return WriteStreamBytes(stream, bytes_.data(), bytes_.size());
}

int16_t StgReader::i16() {
  const auto u = static_cast<uint16_t>(p_[0] | p_[1] << 8);
  p_ += 2;
  return static_cast<int16_t>(u);
}

int32_t StgReader::i32() {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(p_[i]) << (8 * i);
  p_ += 4;
  return static_cast<int32_t>(u);
}

double StgReader::f64() {
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u |= static_cast<uint64_t>(p_[i]) << (8 * i);
  p_ += 8;
  double v = 0;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

RangeRecord StgReader::range() {
  RangeRecord r;
  r.dataMin = f64();
  r.dataMax = f64();
  r.manualMin = f64();
  r.manualMax = f64();
  r.viewMin = f64();
  r.viewMax = f64();
  r.rangeMode = i32();
  r.viewMode = i32();
  return r;
}

// ---- Records ----

void CStgParams::Assign(const CStgParams& other) {
  if (this == &other) return;
  streamName_ = other.streamName_;
  titleId_ = other.titleId_;
}

// An existing stream that fails to open is treated as absent and created anew. S_FALSE means there
// was no storage or no stream name, so nothing was written.
HRESULT CStgParams::Save(IStorage* storage) {
  if (!storage || streamName_.empty()) return S_FALSE;
  qx::ComPtr<IStream> stream;
  if (openExistingStream(storage, streamName_, true, stream) != S_OK) stream.reset();
  if (!stream) {
    const HRESULT hr = storage->CreateStream(streamName_.c_str(), kCreateMode, 0, 0, stream.put());
    if (FAILED(hr)) return hr;
    if (!stream) return E_UNEXPECTED;
  }
  return Write(stream.get());
}

HRESULT CStgParams::Load(IStorage* storage) {
  if (!storage || streamName_.empty()) return S_FALSE;
  qx::ComPtr<IStream> stream;
  HRESULT hr = openExistingStream(storage, streamName_, false, stream);
  if (hr == S_FALSE) {
    SetDefaults();
    return S_FALSE;
  }
  if (SUCCEEDED(hr)) hr = Read(stream.get());
  // A failed read may have filled some fields already, so the defaults replace them all before the
  // error is passed on.
  if (FAILED(hr)) {
    SetDefaults();
    return hr;
  }
  return S_OK;
}

void CStgCombiParams::Assign(const CStgCombiParams& other) {
  if (this == &other) return;
  CStgParams::Assign(other);
  subName_ = other.subName_;
}

// The stream comes first, and only a real error stops there; S_FALSE from an empty stream name
// still lets the sub-storage be saved. Without a sub-storage name the result is S_FALSE even if
// the stream was written.
HRESULT CStgCombiParams::Save(IStorage* storage) {
  const HRESULT first = CStgParams::Save(storage);
  if (FAILED(first)) return first;
  if (!storage || subName_.empty()) return S_FALSE;
  qx::ComPtr<IStorage> sub;
  if (openExistingStorage(storage, subName_, true, sub) != S_OK) sub.reset();
  if (!sub) {
    const HRESULT hr = storage->CreateStorage(subName_.c_str(), kCreateMode, 0, 0, sub.put());
    if (FAILED(hr)) return hr;
    if (!sub) return E_UNEXPECTED;
  }
  return WriteSub(sub.get());
}

// The result covers the sub-storage alone. A stream that is missing or unreadable has already been
// replaced by defaults in the base class and does not keep the sub-storage from loading.
HRESULT CStgCombiParams::Load(IStorage* storage) {
  (void)CStgParams::Load(storage);
  if (!storage || subName_.empty()) return S_FALSE;
  qx::ComPtr<IStorage> sub;
  const HRESULT hr = openExistingStorage(storage, subName_, false, sub);
  if (hr == S_FALSE) {
    SetSubDefaults();
    return S_FALSE;
  }
  if (FAILED(hr)) return hr;
  return ReadSub(sub.get());
}

// ---- The item lists of "WaveAttr" ----

namespace {

// The name as stored: at most kMaxItemNameBytes bytes, not cutting a UTF-8 sequence.
size_t storedNameLength(const std::string& name) {
  return qx::utf8FittingLength(name, static_cast<size_t>(kMaxItemNameBytes));
}

}  // namespace

// Each entry takes 16 + 1 + 8 + 8 + 4 = 37 bytes plus its name. The stored length is the shortened
// one, so it matches the bytes that follow. ReadItemList refuses more than kMaxItemListEntries
// entries, so a longer list could not be loaded again.
void WriteItemList(StgWriter& w, const ItemList& list) {
  w.i32(static_cast<int32_t>(list.size()));
  for (const ItemDef& e : list) {
    uint8_t guid[16];
    qx::putGuid(guid, e.guid);
    w.raw(guid, sizeof guid);
    w.u8(e.shown ? 1 : 0);
    w.f64(e.low);
    w.f64(e.high);
    const size_t n = storedNameLength(e.name);
    w.i32(static_cast<int32_t>(n));
    w.raw(e.name.data(), n);
  }
}

// The buffer is limited to what the given number of full lists can take, whatever the stream's
// size, and that limit is also used when the remaining size is unknown. The final resize cuts it
// to the bytes really read. Bytes that follow the lists may be included.
HRESULT ReadItemListBytes(IStream* stream, int lists, std::vector<uint8_t>& out) {
  if (!stream || lists < 0) return E_INVALIDARG;
  const uint64_t most =
      static_cast<uint64_t>(lists) * (4 + uint64_t{kMaxItemListEntries} * (kItemEntryHeadBytes + kMaxItemNameBytes));
  uint64_t left = 0;
  if (!StreamBytesLeft(stream, &left)) left = most;
  out.resize(static_cast<size_t>(std::min(left, most)));
  ULONG got = 0;
  const HRESULT hr = out.empty() ? S_OK : stream->Read(out.data(), static_cast<ULONG>(out.size()), &got);
  if (FAILED(hr)) return hr;
  out.resize(got);
  return S_OK;
}

// old and out must be different lists, because out is cleared before old is consulted. After an
// error out may hold the entries read so far.
HRESULT ReadItemList(StgReader& r, const ItemList& old, ItemList& out) {
  if (r.left() < 4) return kStgErrShortData;
  const int32_t count = r.i32();
  if (count < 0 || count > kMaxItemListEntries) return kStgErrBadCount;
  // Tests the count against the smallest possible entries before reserving memory: 3 entries of 37
  // bytes need 111, so 100 remaining bytes are refused.
  if (static_cast<uint64_t>(count) * kItemEntryHeadBytes > r.left()) return kStgErrShortData;
  out.clear();
  out.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    // Checked again for each entry, since the names before it have used up bytes the first test
    // did not count.
    if (r.left() < kItemEntryHeadBytes) return kStgErrShortData;
    // Starting from the old entry at the same position keeps any field that is not stored in the
    // stream.
    ItemDef e = static_cast<size_t>(i) < old.size() ? old[static_cast<size_t>(i)] : ItemDef{};
    e.guid = qx::getGuid(r.here());
    r.skip(16);
    e.shown = r.u8() != 0;
    e.low = r.f64();
    e.high = r.f64();
    const int32_t n = r.i32();
    if (n < 0 || n > kMaxItemNameBytes) return kStgErrBadCount;
    if (static_cast<size_t>(n) > r.left()) return kStgErrShortData;
    const char* name = reinterpret_cast<const char*>(r.here());
    // The name ends at an embedded NUL, yet all n bytes are skipped: with n = 8 and a NUL at index
    // 5 the name has 5 bytes and the next entry still starts in the right place.
    e.name.assign(name, n > 0 ? ::strnlen(name, static_cast<size_t>(n)) : 0);
    r.skip(static_cast<size_t>(n));
    out.push_back(std::move(e));
  }
  return S_OK;
}

}  // namespace qx::chart
