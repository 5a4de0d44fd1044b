// The four data objects of the diagnostic report and the class table of FindingsRepDO.
//
// Every list keeps a block of storage that grows by its growth step when an entry is appended
// to a full block; a step of 0 lets a full list grow no more (Add answers E_OUTOFMEMORY and still
// releases the references it was handed, which it owns from then on). The storage of one list is
// at most 1 GiB.
//
// Streams (each reference slot a presence word 0/1, followed by the nested list's marshal packet
// when 1; N = the count to transmit when non-zero and smaller than the count, else the count):
//   report         FILETIME start, FILETIME end, u32 N, N x (656-byte shop record [+ Machines])
//   machines       u32 N, N x (664-byte machine record [+ States] [+ Regimes])
//   series list    u32 N, N x (u32 presence [+ series])
//   series         u32 N, N x 12-byte item
// Reading checks every count against the bytes the stream has left before it allocates, and
// every read for the bytes it moved: a stream that ends early gives 0x80070018 (the entries read
// completely before stay). Texts read are cut to their array less one unit and zero-filled.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "findingsrepdo.h"
#include "qx/blockcache.h"
#include "qx/bytes.h"
#include "qx/comptr.h"
#include "qx/marshal.h"

namespace frdo {
namespace {

constexpr HRESULT kShortStream = HRESULT_FROM_WIN32(ERROR_BAD_LENGTH);
constexpr uint64_t kMaxStorageBytes = uint64_t{1} << 30;

// ---- Stream helpers ----

HRESULT writeExact(IStream* stm, const void* p, ULONG n) {
  ULONG done = 0;
  const HRESULT hr = stm->Write(p, n, &done);
  if (FAILED(hr)) return hr;
  return done == n ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT readExact(IStream* stm, void* p, ULONG n) {
  ULONG done = 0;
  const HRESULT hr = stm->Read(p, n, &done);
  if (FAILED(hr)) return hr == STG_E_READFAULT ? kShortStream : hr;
  return done == n ? S_OK : kShortStream;
}

// The bytes the stream holds after its position; false when it cannot tell.
bool bytesLeft(IStream* stm, uint64_t* left) {
  STATSTG st{};
  ULARGE_INTEGER pos{};
  if (FAILED(stm->Stat(&st, STATFLAG_NONAME)) || FAILED(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &pos)))
    return false;
  *left = st.cbSize.QuadPart > pos.QuadPart ? st.cbSize.QuadPart - pos.QuadPart : 0;
  return true;
}

// Fails when a count of entries of at least `each` bytes cannot be in the stream; *known tells
// whether the stream could say.
HRESULT checkCount(IStream* stm, uint32_t n, uint64_t each, bool* known) {
  uint64_t left = 0;
  *known = bytesLeft(stm, &left);
  if (*known && uint64_t{n} * each > left) return kShortStream;
  return S_OK;
}

HRESULT unmarshalNested(IStream* stm, REFIID iid, void** pp) {
  const HRESULT hr = CoUnmarshalInterface(stm, iid, pp);
  return hr == STG_E_READFAULT ? kShortStream : hr;
}

// A text field: its first N - 1 units as they are, then a zero (on a little-endian host the
// units are their stream form and go as one block).
template <size_t N>
void putText(uint8_t* p, const char16_t (&s)[N]) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, s, 2 * (N - 1));
  } else {
    for (size_t i = 0; i + 1 < N; ++i) qx::putU16(p + 2 * i, static_cast<uint16_t>(s[i]));
  }
  qx::putU16(p + 2 * (N - 1), 0);
}

// Up to the first zero unit, at most N - 1 units; the rest of the field zero.
template <size_t N>
void getText(const uint8_t* p, char16_t (&s)[N]) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(s, p, 2 * (N - 1));
  } else {
    for (size_t i = 0; i + 1 < N; ++i) s[i] = static_cast<char16_t>(qx::getU16(p + 2 * i));
  }
  size_t end = 0;
  while (end + 1 < N && s[end]) ++end;
  std::fill(s + end, s + N, u'\0');
}

template <class I>
void releaseRef(I*& p) {
  if (I* q = p) {
    p = nullptr;
    q->Release();
  }
}

// Adds the size of a nested packet to the sum; false (the failure in *hr) stops it.
bool addNested(uint64_t* sum, REFIID iid, IUnknown* p, DWORD ctx, void* pv, DWORD flags, HRESULT* hr) {
  if (!p) return true;
  ULONG n = 0;
  *hr = CoGetMarshalSizeMax(&n, iid, p, ctx, pv, flags);
  if (FAILED(*hr)) return false;
  *sum += n;
  return true;
}

// ---- Element kinds ----

struct ShopKind {
  using Elem = FindingsRep_Shop_tag;
  static constexpr ULONG kBytes = kFindingsRepShopBytes;
  static void release(Elem& e) { releaseRef(e.Machines); }
  static bool nested(const Elem& e, uint64_t* sum, DWORD ctx, void* pv, DWORD flags, HRESULT* hr) {
    return addNested(sum, IID_IFindingsRep_Machines, e.Machines, ctx, pv, flags, hr);
  }
  static HRESULT write(IStream* stm, const Elem& e, DWORD ctx, void* pv, DWORD flags) {
    uint8_t b[kBytes] = {};
    qx::putU32(b, e.PlantCode);
    putText(b + 4, e.PlantName);
    qx::putU32(b + 68, e.SegmentCode);
    putText(b + 72, e.SegmentName);
    qx::putU32(b + 584, e.ShopCode);
    putText(b + 588, e.ShopName);
    qx::putU32(b + 652, e.Machines ? 1 : 0);
    HRESULT hr = writeExact(stm, b, kBytes);
    if (SUCCEEDED(hr) && e.Machines)
      hr = CoMarshalInterface(stm, IID_IFindingsRep_Machines, e.Machines, ctx, pv, flags);
    return hr;
  }
  static HRESULT read(IStream* stm, Elem* e) {
    uint8_t b[kBytes];
    HRESULT hr = readExact(stm, b, kBytes);
    if (FAILED(hr)) return hr;
    *e = {};
    e->PlantCode = qx::getU32(b);
    getText(b + 4, e->PlantName);
    e->SegmentCode = qx::getU32(b + 68);
    getText(b + 72, e->SegmentName);
    e->ShopCode = qx::getU32(b + 584);
    getText(b + 588, e->ShopName);
    if (qx::getU32(b + 652))
      hr = unmarshalNested(stm, IID_IFindingsRep_Machines, reinterpret_cast<void**>(&e->Machines));
    return hr;
  }
};

struct MachineKind {
  using Elem = FindingsRep_Machine_tag;
  static constexpr ULONG kBytes = kFindingsRepMachineBytes;
  static void release(Elem& e) {
    releaseRef(e.States);
    releaseRef(e.Regimes);
  }
  static bool nested(const Elem& e, uint64_t* sum, DWORD ctx, void* pv, DWORD flags, HRESULT* hr) {
    return addNested(sum, IID_IFindingsRep_TndItemsArray, e.States, ctx, pv, flags, hr) &&
           addNested(sum, IID_IFindingsRep_TndItemsArray, e.Regimes, ctx, pv, flags, hr);
  }
  static HRESULT write(IStream* stm, const Elem& e, DWORD ctx, void* pv, DWORD flags) {
    uint8_t b[kBytes] = {};
    qx::putU32(b, static_cast<uint32_t>(e.MachineCode));
    putText(b + 4, e.MachineName);
    putText(b + 68, e.ModelName);
    qx::putU32(b + 132, static_cast<uint32_t>(e.RunHours));
    qx::putU32(b + 136, static_cast<uint32_t>(e.Alarm));
    qx::putU32(b + 140, static_cast<uint32_t>(e.Warning));
    putText(b + 144, e.Recommendation);
    qx::putU32(b + 656, e.States ? 1 : 0);
    qx::putU32(b + 660, e.Regimes ? 1 : 0);
    HRESULT hr = writeExact(stm, b, kBytes);
    if (SUCCEEDED(hr) && e.States)
      hr = CoMarshalInterface(stm, IID_IFindingsRep_TndItemsArray, e.States, ctx, pv, flags);
    if (SUCCEEDED(hr) && e.Regimes)
      hr = CoMarshalInterface(stm, IID_IFindingsRep_TndItemsArray, e.Regimes, ctx, pv, flags);
    return hr;
  }
  static HRESULT read(IStream* stm, Elem* e) {
    uint8_t b[kBytes];
    HRESULT hr = readExact(stm, b, kBytes);
    if (FAILED(hr)) return hr;
    *e = {};
    e->MachineCode = static_cast<int32_t>(qx::getU32(b));
    getText(b + 4, e->MachineName);
    getText(b + 68, e->ModelName);
    e->RunHours = static_cast<int32_t>(qx::getU32(b + 132));
    e->Alarm = static_cast<int32_t>(qx::getU32(b + 136));
    e->Warning = static_cast<int32_t>(qx::getU32(b + 140));
    getText(b + 144, e->Recommendation);
    if (qx::getU32(b + 656))
      hr = unmarshalNested(stm, IID_IFindingsRep_TndItemsArray, reinterpret_cast<void**>(&e->States));
    if (SUCCEEDED(hr) && qx::getU32(b + 660))
      hr = unmarshalNested(stm, IID_IFindingsRep_TndItemsArray, reinterpret_cast<void**>(&e->Regimes));
    if (FAILED(hr)) release(*e);
    return hr;
  }
};

struct ItemKind {
  using Elem = FindingsRep_TndItem_tag;
  static constexpr ULONG kBytes = kFindingsRepTndItemBytes;
  static void release(Elem&) {}
  static bool nested(const Elem&, uint64_t*, DWORD, void*, DWORD, HRESULT*) { return true; }
  static void encode(uint8_t* b, const Elem& e) {
    qx::putU32(b, e.Time.dwLowDateTime);
    qx::putU32(b + 4, e.Time.dwHighDateTime);
    qx::putU32(b + 8, static_cast<uint32_t>(e.Value));
  }
  static void decode(const uint8_t* b, Elem* e) {
    e->Time.dwLowDateTime = qx::getU32(b);
    e->Time.dwHighDateTime = qx::getU32(b + 4);
    e->Value = static_cast<int32_t>(qx::getU32(b + 8));
  }
};

struct RefKind {
  using Elem = IFindingsRep_TndItems*;
  static constexpr ULONG kBytes = 4;
  static void release(Elem& e) { releaseRef(e); }
  static bool nested(const Elem& e, uint64_t* sum, DWORD ctx, void* pv, DWORD flags, HRESULT* hr) {
    return addNested(sum, IID_IFindingsRep_TndItems, e, ctx, pv, flags, hr);
  }
  static HRESULT write(IStream* stm, const Elem& e, DWORD ctx, void* pv, DWORD flags) {
    uint8_t b[4];
    qx::putU32(b, e ? 1 : 0);
    HRESULT hr = writeExact(stm, b, 4);
    if (SUCCEEDED(hr) && e) hr = CoMarshalInterface(stm, IID_IFindingsRep_TndItems, e, ctx, pv, flags);
    return hr;
  }
  static HRESULT read(IStream* stm, Elem* e) {
    uint8_t b[4];
    HRESULT hr = readExact(stm, b, 4);
    if (FAILED(hr)) return hr;
    *e = nullptr;
    if (qx::getU32(b)) hr = unmarshalNested(stm, IID_IFindingsRep_TndItems, reinterpret_cast<void**>(e));
    return hr;
  }
};

// ---- Storage of a list ----

template <class Kind>
class Storage {
 public:
  using Elem = typename Kind::Elem;

  Storage() = default;
  ~Storage() {
    releaseAll();
    freeBlock(data_, capacity_);
  }
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  Elem* data() const { return data_; }
  ULONG count() const { return count_; }
  ULONG capacity() const { return capacity_; }

  // Releases the entries' references and forgets them, keeping the storage.
  void releaseAll() {
    for (ULONG i = 0; i < count_; ++i) Kind::release(data_[i]);
    count_ = 0;
  }
  // Drops the entries and the storage, then makes room for exactly n (none for 0).
  HRESULT reset(ULONG n) {
    releaseAll();
    freeBlock(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
    return reserveExact(n);
  }
  // Grows the capacity by exactly delta entries.
  HRESULT grow(ULONG delta) {
    if (delta == 0) return S_OK;
    if (uint64_t{capacity_} + delta > UINT32_MAX) return E_OUTOFMEMORY;
    return reserveExact(capacity_ + delta);
  }
  HRESULT detach(ULONG index) {
    if (index >= count_) return E_INVALIDARG;
    Kind::release(data_[index]);
    std::memmove(static_cast<void*>(data_ + index), data_ + index + 1, sizeof(Elem) * (count_ - index - 1));
    --count_;
    return S_OK;
  }
  // Appends a byte copy; the references it names belong to the list from now on, also when it
  // cannot grow (they are released then).
  HRESULT append(const Elem& e) {
    if (count_ == capacity_) {
      const HRESULT hr = step_ ? grow(step_) : E_OUTOFMEMORY;
      if (FAILED(hr)) {
        Elem dropped = e;
        Kind::release(dropped);
        return hr;
      }
    }
    std::memcpy(static_cast<void*>(data_ + count_), &e, sizeof(Elem));
    ++count_;
    return S_OK;
  }
  // The first n entries of the storage hold records that need no release (read as a block).
  void setCount(ULONG n) { count_ = n <= capacity_ ? n : capacity_; }
  void setStep(ULONG step) { step_ = step; }
  ULONG step() const { return step_; }
  void setTransmit(ULONG n) { transmit_ = n; }
  ULONG toSend() const { return transmit_ != 0 && transmit_ < count_ ? transmit_ : count_; }
  // Room for n entries in all (the count stays), within the storage limit.
  HRESULT reserveExact(ULONG n) {
    if (n <= capacity_) return S_OK;
    if (uint64_t{n} * sizeof(Elem) > kMaxStorageBytes) return E_OUTOFMEMORY;
    auto* fresh = static_cast<Elem*>(qx::AllocateCachedBlock(sizeof(Elem) * n));
    if (!fresh) return E_OUTOFMEMORY;
    if (count_) std::memcpy(static_cast<void*>(fresh), data_, sizeof(Elem) * count_);
    freeBlock(data_, capacity_);
    data_ = fresh;
    capacity_ = n;
    return S_OK;
  }

 private:
  // Blocks of a few entries (a list of series, a short series) come from the thread's cached
  // blocks; larger ones from the heap.
  static void freeBlock(Elem* p, ULONG capacity) {
    if (p) qx::ReleaseCachedBlock(p, sizeof(Elem) * capacity);
  }

  Elem* data_ = nullptr;
  ULONG capacity_ = 0;
  ULONG count_ = 0;
  ULONG step_ = 1;
  ULONG transmit_ = 0;
};

// ---- The list classes ----

// The array methods, the marshalling of the entries and the class's IMarshal over a Storage.
// Derived gives clsid(), ownIid(riid), and for a header before the count headerBytes(),
// writeHeader() and readHeader().
template <class Derived, class Itfs, class Kind>
class CList : public TUnknownT<TUnknown, Itfs> {
 public:
  QX_CACHED_BLOCKS();  // a copy of a report makes thousands of lists
  // A new list owns storage for one entry; one made to read a packet into starts without, since
  // reading replaces the storage anyway.
  explicit CList(IUnknown* outer) : TUnknownT<TUnknown, Itfs>(outer) {
    if (!qx::takeValueUnmarshalCreation(Derived::clsid())) items_.reserveExact(1);
  }

  // IBaseArray
  HRESULT Alloc(ULONG n) override { return items_.reset(n); }
  HRESULT Expand(ULONG delta) override { return items_.grow(delta); }
  HRESULT Detach(ULONG index) override { return items_.detach(index); }
  ULONG GetCount() override { return items_.count(); }
  HRESULT SetAutoExpandDelta(ULONG delta) override { return items_.setStep(delta), S_OK; }
  HRESULT SetCountToTransmit(ULONG n) override { return items_.setTransmit(n), S_OK; }

  // IMarshal
  HRESULT GetUnmarshalClass(REFIID riid, void*, DWORD, void*, DWORD, CLSID* pCid) override {
    if (!accepts(riid) || !pCid) return E_INVALIDARG;
    *pCid = Derived::clsid();
    return S_OK;
  }
  HRESULT GetMarshalSizeMax(REFIID riid, void*, DWORD ctx, void* pv, DWORD flags, DWORD* pSize) override {
    if (!accepts(riid) || !pSize) return E_INVALIDARG;
    const ULONG n = items_.toSend();
    uint64_t sum = uint64_t{Derived::headerBytes()} + 4 + uint64_t{Kind::kBytes} * n;
    HRESULT hr = S_OK;
    for (ULONG i = 0; i < n; ++i)
      if (!Kind::nested(items_.data()[i], &sum, ctx, pv, flags, &hr)) break;
    *pSize = sum > UINT32_MAX ? UINT32_MAX : static_cast<DWORD>(sum);
    return hr;
  }
  HRESULT MarshalInterface(IStream* stm, REFIID riid, void*, DWORD ctx, void* pv, DWORD flags) override {
    if (!accepts(riid) || !stm) return E_INVALIDARG;
    HRESULT hr = static_cast<Derived*>(this)->writeHeader(stm);
    const ULONG n = items_.toSend();
    uint8_t b[4];
    qx::putU32(b, n);
    if (SUCCEEDED(hr)) hr = writeExact(stm, b, 4);
    if (SUCCEEDED(hr)) hr = static_cast<Derived*>(this)->writeEntries(stm, n, ctx, pv, flags);
    return hr;
  }
  HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) override {
    if (ppv) *ppv = nullptr;
    if (!accepts(riid) || !stm || !ppv) return E_INVALIDARG;
    HRESULT hr = static_cast<Derived*>(this)->readEntries(stm);
    if (FAILED(hr)) return hr;
    return this->QueryInterface(riid, ppv);
  }
  HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
  HRESULT DisconnectObject(DWORD) override { return S_OK; }

  // Defaults of the lists without a header and with entries written one by one.
  static ULONG headerBytes() { return 0; }
  HRESULT writeHeader(IStream*) { return S_OK; }
  HRESULT readHeader(IStream*) { return S_OK; }
  HRESULT writeEntries(IStream* stm, ULONG n, DWORD ctx, void* pv, DWORD flags) {
    HRESULT hr = S_OK;
    for (ULONG i = 0; SUCCEEDED(hr) && i < n; ++i) hr = Kind::write(stm, items_.data()[i], ctx, pv, flags);
    return hr;
  }
  // Header, count, then each entry appended as soon as it was read whole.
  HRESULT readEntries(IStream* stm) {
    HRESULT hr = static_cast<Derived*>(this)->readHeader(stm);
    uint8_t b[4];
    if (SUCCEEDED(hr)) hr = readExact(stm, b, 4);
    if (FAILED(hr)) return hr;
    const uint32_t n = qx::getU32(b);
    bool known = false;
    if (FAILED(hr = checkCount(stm, n, Kind::kBytes, &known))) return hr;
    static_cast<Derived*>(this)->dropForRead();
    if (known && n > items_.capacity()) items_.reserveExact(n);  // a hint only: appending grows too
    for (uint32_t i = 0; i < n; ++i) {
      typename Kind::Elem e{};
      if (FAILED(hr = Kind::read(stm, &e))) return hr;
      if (FAILED(hr = items_.append(e))) return hr;
    }
    return S_OK;
  }
  void dropForRead() { items_.reset(0); }

 protected:
  void FinalRelease() override {
    items_.releaseAll();
    TUnknown::FinalRelease();
  }
  bool accepts(REFIID riid) const { return riid == IID_IUnknown || Derived::ownIid(riid); }
  HRESULT addRecord(const typename Kind::Elem* r) {
    if (!r) return E_INVALIDARG;
    return items_.append(*r);
  }

  Storage<Kind> items_;
};

struct ReportItfs : IFindingsRep_Header, IFindingsRep_Shops, IMarshal {};

class CReport final : public CList<CReport, ReportItfs, ShopKind> {
 public:
  explicit CReport(IUnknown* outer = nullptr) : CList(outer) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IFindingsRep_Header) return ReturnInterface(static_cast<IFindingsRep_Header*>(this), ppv);
    if (riid == IID_IFindingsRep_Shops)
      return ReturnInterface(static_cast<IFindingsRep_Shops*>(this), ppv);
    if (riid == IID_IMarshal) return ReturnInterface(static_cast<IMarshal*>(this), ppv);
    return TUnknown::NondelegatingQueryInterface(riid, ppv);
  }
  static const CLSID& clsid() { return CLSID_FindingsRep; }
  static bool ownIid(REFIID riid) { return riid == IID_IFindingsRep_Shops || riid == IID_IFindingsRep_Header; }

  HRESULT SetInterval(const FILETIME* start, const FILETIME* end) override {
    if (!start || !end) return E_INVALIDARG;
    start_ = *start;
    end_ = *end;
    return S_OK;
  }
  HRESULT GetInterval(FILETIME* start, FILETIME* end) override {
    if (!start || !end) return E_INVALIDARG;
    *start = start_;
    *end = end_;
    return S_OK;
  }
  FindingsRep_Shop_tag* Ary() override { return items_.data(); }
  HRESULT Add(const FindingsRep_Shop_tag* r) override { return addRecord(r); }

  static ULONG headerBytes() { return 16; }
  HRESULT writeHeader(IStream* stm) {
    uint8_t b[16];
    qx::putU32(b, start_.dwLowDateTime);
    qx::putU32(b + 4, start_.dwHighDateTime);
    qx::putU32(b + 8, end_.dwLowDateTime);
    qx::putU32(b + 12, end_.dwHighDateTime);
    return writeExact(stm, b, 16);
  }
  HRESULT readHeader(IStream* stm) {
    uint8_t b[16];
    const HRESULT hr = readExact(stm, b, 16);
    if (FAILED(hr)) return hr;
    start_ = {qx::getU32(b), qx::getU32(b + 4)};
    end_ = {qx::getU32(b + 8), qx::getU32(b + 12)};
    return S_OK;
  }

 private:
  FILETIME start_{}, end_{};
};

struct MachinesItfs : IFindingsRep_Machines, IMarshal {};

class CMachines final : public CList<CMachines, MachinesItfs, MachineKind> {
 public:
  explicit CMachines(IUnknown* outer = nullptr) : CList(outer) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IFindingsRep_Machines)
      return ReturnInterface(static_cast<IFindingsRep_Machines*>(this), ppv);
    if (riid == IID_IMarshal) return ReturnInterface(static_cast<IMarshal*>(this), ppv);
    return TUnknown::NondelegatingQueryInterface(riid, ppv);
  }
  static const CLSID& clsid() { return CLSID_FindingsRep_Machines; }
  static bool ownIid(REFIID riid) { return riid == IID_IFindingsRep_Machines; }

  FindingsRep_Machine_tag* Ary() override { return items_.data(); }
  HRESULT Add(const FindingsRep_Machine_tag* r) override { return addRecord(r); }
};

struct TndItemsItfs : IFindingsRep_TndItems, IMarshal {};

class CTndItems final : public CList<CTndItems, TndItemsItfs, ItemKind> {
 public:
  explicit CTndItems(IUnknown* outer = nullptr) : CList(outer) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IFindingsRep_TndItems)
      return ReturnInterface(static_cast<IFindingsRep_TndItems*>(this), ppv);
    if (riid == IID_IMarshal) return ReturnInterface(static_cast<IMarshal*>(this), ppv);
    return TUnknown::NondelegatingQueryInterface(riid, ppv);
  }
  static const CLSID& clsid() { return CLSID_FindingsRep_TndItems; }
  static bool ownIid(REFIID riid) { return riid == IID_IFindingsRep_TndItems; }

  FindingsRep_TndItem_tag* Ary() override { return items_.data(); }
  HRESULT Add(const FindingsRep_TndItem_tag* r) override { return addRecord(r); }

  // The items go as one block (on a little-endian host the records are their stream form).
  HRESULT writeEntries(IStream* stm, ULONG n, DWORD, void*, DWORD) {
    if constexpr (std::endian::native == std::endian::little) {
      return n ? writeExact(stm, items_.data(), n * kFindingsRepTndItemBytes) : S_OK;
    } else {
      uint8_t chunk[kFindingsRepTndItemBytes * 256];
      for (ULONG i = 0; i < n;) {
        const ULONG k = n - i < 256 ? n - i : 256;
        for (ULONG j = 0; j < k; ++j) ItemKind::encode(chunk + j * kFindingsRepTndItemBytes, items_.data()[i + j]);
        const HRESULT hr = writeExact(stm, chunk, k * kFindingsRepTndItemBytes);
        if (FAILED(hr)) return hr;
        i += k;
      }
      return S_OK;
    }
  }
  // Drops the items and their storage, makes room for exactly N (failing before it reads when
  // the list cannot grow to that), then reads the N items.
  HRESULT readEntries(IStream* stm) {
    uint8_t b[4];
    HRESULT hr = readExact(stm, b, 4);
    if (FAILED(hr)) return hr;
    const uint32_t n = qx::getU32(b);
    bool known = false;
    if (FAILED(hr = checkCount(stm, n, kFindingsRepTndItemBytes, &known))) return hr;
    if (n > 0 && items_.step() == 0) return E_OUTOFMEMORY;
    if (FAILED(hr = items_.reset(n))) return hr;
    if constexpr (std::endian::native == std::endian::little) {
      if (n && FAILED(hr = readExact(stm, items_.data(), n * kFindingsRepTndItemBytes))) return hr;
      items_.setCount(n);
    } else {
      uint8_t chunk[kFindingsRepTndItemBytes * 256];
      for (uint32_t i = 0; i < n;) {
        const uint32_t k = n - i < 256 ? n - i : 256;
        if (FAILED(hr = readExact(stm, chunk, k * kFindingsRepTndItemBytes))) return hr;
        for (uint32_t j = 0; j < k; ++j) {
          FindingsRep_TndItem_tag e;
          ItemKind::decode(chunk + j * kFindingsRepTndItemBytes, &e);
          items_.append(e);
        }
        i += k;
      }
    }
    return S_OK;
  }
};

struct TndItemsArrayItfs : IFindingsRep_TndItemsArray, IMarshal {};

class CTndItemsArray final : public CList<CTndItemsArray, TndItemsArrayItfs, RefKind> {
 public:
  explicit CTndItemsArray(IUnknown* outer = nullptr) : CList(outer) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IFindingsRep_TndItemsArray)
      return ReturnInterface(static_cast<IFindingsRep_TndItemsArray*>(this), ppv);
    if (riid == IID_IMarshal) return ReturnInterface(static_cast<IMarshal*>(this), ppv);
    return TUnknown::NondelegatingQueryInterface(riid, ppv);
  }
  static const CLSID& clsid() { return CLSID_FindingsRep_TndItemsArray; }
  static bool ownIid(REFIID riid) { return riid == IID_IFindingsRep_TndItemsArray; }

  HRESULT GetItem(ULONG index, IFindingsRep_TndItems** item) override {
    if (!item) return E_INVALIDARG;
    *item = nullptr;
    if (index >= items_.count()) return E_INVALIDARG;
    if ((*item = items_.data()[index])) (*item)->AddRef();
    return S_OK;
  }
  HRESULT Add(IFindingsRep_TndItems* item) override { return items_.append(item); }

  // Unmarshalling keeps the storage of the list.
  void dropForRead() { items_.releaseAll(); }
};

#define FRDO_ROW(clsid, create, name) \
  {&clsid, &create, name, nullptr, u"Both", {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0}

const tagFactoryData kClassTable[] = {
    FRDO_ROW(CLSID_FindingsRep, createReport, u"FindingsRep"),
    FRDO_ROW(CLSID_FindingsRep_Machines, createMachines, u"FindingsRep_Machines"),
    FRDO_ROW(CLSID_FindingsRep_TndItems, createTndItems, u"FindingsRep_TndItems"),
    FRDO_ROW(CLSID_FindingsRep_TndItemsArray, createTndItemsArray, u"FindingsRep_TndItemsArray"),
};
#undef FRDO_ROW

}  // namespace

HRESULT createReport(IUnknown* outer, TUnknown** pp) { return CreateFrameworkObject<CReport>(outer, pp); }
HRESULT createMachines(IUnknown* outer, TUnknown** pp) { return CreateFrameworkObject<CMachines>(outer, pp); }
HRESULT createTndItems(IUnknown* outer, TUnknown** pp) { return CreateFrameworkObject<CTndItems>(outer, pp); }
HRESULT createTndItemsArray(IUnknown* outer, TUnknown** pp) {
  return CreateFrameworkObject<CTndItemsArray>(outer, pp);
}

std::span<const tagFactoryData> classTable() { return kClassTable; }

void registerValueObjectClasses() {
  for (const tagFactoryData& e : kClassTable) qx::registerValueObjectClass(*e.pClsid);
}

}  // namespace frdo
