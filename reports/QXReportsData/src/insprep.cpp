// The inspection-results report and its lists, copied by value.
//
// Each list keeps its records as one block of raw images (the block a stream carries; the lists
// read from a big stream carve theirs from one mapping, `recordarena.h`) and, for
// the lists whose records name lists of their own (machines, points, elements), the nested list
// objects beside the records, by record index. A record's list slots are presence words: 1 when
// the list beside it is there, 0 otherwise; they are set from the lists whenever a record is
// written or read, so no process pointer is ever kept in or taken from a record.
//
// Streams (little-endian):
//   report      data type | interval start | end | report time | N | N machine records |
//               per record, the streams of its lists in the order rotations, points, elements
//   points,     N | N records | the parameter list streams of the records that have one
//   elements
//   rotations,  N | N records
//   parameters
//   request     data type | interval end | interval start | alarm filter | composition | locale
// A Read or Write that moves fewer bytes than asked ends the copy with 0x80070018. A count is
// checked against what the stream still holds before anything is stored.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "mbv/marshaled.h"
#include "qx/coldread.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/storage.h"
#include "qx/streamleft.h"
#include "qxreportsdata.h"
#include "recordarena.h"

namespace qxreportsdata {
namespace {

constexpr HRESULT kBadLength = HRESULT_FROM_WIN32(ERROR_BAD_LENGTH);
// The size answer that tells a caller the object cannot be sized (a nested object that is not a
// value object); every size of this or more is a failure.
constexpr ULONG kSizeFailure = 0x80000000u;

// `big`: a block of records, which a big copy stores past the cache.
HRESULT writeExact(IStream* stm, const void* data, uint64_t size, bool big = false) {
  if (size == 0) return S_OK;
  ULONG put = 0;
  const HRESULT hr = big ? qx::WritePartOfBigCopy(stm, data, static_cast<ULONG>(size), &put)
                         : stm->Write(data, static_cast<ULONG>(size), &put);
  if (FAILED(hr)) return hr;
  return put == size ? S_OK : kBadLength;
}

// On a short read *got tells how many bytes arrived.
// `cold`: into memory not gone through at once (the records of a big copy), stored past the cache.
HRESULT readExact(IStream* stm, void* data, uint64_t size, uint64_t* got = nullptr, bool cold = false) {
  if (got) *got = 0;
  if (size == 0) return S_OK;
  ULONG n = 0;
  const HRESULT hr = cold ? qx::ReadIntoColdMemory(stm, data, static_cast<ULONG>(size), &n)
                          : stm->Read(data, static_cast<ULONG>(size), &n);
  if (got) *got = std::min<uint64_t>(n, size);
  if (FAILED(hr)) return hr;
  return n == size ? S_OK : kBadLength;
}

template <class T>
HRESULT readValue(IStream* stm, T* out) {
  T v{};
  const HRESULT hr = readExact(stm, &v, sizeof v);
  if (SUCCEEDED(hr)) *out = v;
  return hr;
}

template <class I>
void give(I** out, const qx::ComPtr<I>& p) {
  if (!out) return;
  *out = p.get();
  if (*out) (*out)->AddRef();
}

// Adds the stream size of a nested list; false when the list cannot be sized.
template <class I>
bool addSize(const qx::ComPtr<I>& list, uint64_t& total) {
  if (!list) return true;
  qx::ComPtr<IMarshaledObject> mo;
  if (FAILED(list->QueryInterface(IID_IMarshaledObject, mo.put_void())) || !mo) return false;
  const ULONG size = mo->GetStreamMaxSize();
  if (size >= kSizeFailure) return false;
  total += size;
  return total < kSizeFailure;
}

// The list as this library's own class, which is written without a reference taken and given
// back; null for any other implementation of the interface.
IMarshaledObject* ownList(IInspRep_RotItems* list);
IMarshaledObject* ownList(IInspRep_Points* list);
IMarshaledObject* ownList(IInspRep_Elements* list);
IMarshaledObject* ownList(IInspRep_ParamItems* list);

template <class I>
HRESULT writeNested(IStream* stm, const qx::ComPtr<I>& list) {
  if (!list) return S_OK;
  if (IMarshaledObject* own = ownList(list.get())) return own->WriteStream(stm);
  qx::ComPtr<IMarshaledObject> mo;
  const HRESULT hr = list->QueryInterface(IID_IMarshaledObject, mo.put_void());
  if (FAILED(hr)) return hr;
  return mo ? mo->WriteStream(stm) : E_NOINTERFACE;
}

// Copies from into target through a stream on global memory.
HRESULT streamCopy(IMarshaledObject* target, IMarshaledObject* from) {
  qx::ComPtr<IStream> stm;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  if (FAILED(hr)) return hr;
  const ULONG size = from->GetStreamMaxSize();
  if (size < kSizeFailure) {
    ULARGE_INTEGER room{};
    room.QuadPart = size;
    stm->SetSize(room);  // a hint only: the stream grows as it is written
  }
  if (FAILED(hr = from->WriteStream(stm.get()))) return hr;
  if (FAILED(hr = stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr))) return hr;
  return target->ReadStream(stm.get());
}

HRESULT assignFrom(IMarshaledObject* target, IUnknown* source) {
  if (!source) return E_INVALIDARG;
  qx::ComPtr<IMarshaledObject> from;
  const HRESULT hr = source->QueryInterface(IID_IMarshaledObject, from.put_void());
  if (FAILED(hr)) return hr;
  return from ? streamCopy(target, from.get()) : E_NOINTERFACE;
}

// ---- the nested lists beside the records ----

struct NoLists {};
struct PointLists {
  qx::ComPtr<IInspRep_ParamItems> params;
};
struct MachineLists {
  qx::ComPtr<IInspRep_RotItems> rot;
  qx::ComPtr<IInspRep_Points> points;
  qx::ComPtr<IInspRep_Elements> elements;
};

void markSlots(TInspRep_Point_tag& r, const PointLists& l) { r.ParamItems = l.params ? 1 : 0; }
void markSlots(TInspRep_Machine_tag& r, const MachineLists& l) {
  r.RotItems = l.rot ? 1 : 0;
  r.Points = l.points ? 1 : 0;
  r.Elements = l.elements ? 1 : 0;
}
void clearSlots(TInspRep_Point_tag& r) { r.ParamItems = 0; }
void clearSlots(TInspRep_Machine_tag& r) { r.RotItems = r.Points = r.Elements = 0; }
template <class Rec>
void clearSlots(Rec&) {}

void releaseLists(PointLists& l) { l.params.reset(); }
// A machine lets its rotations go first, then its elements, then its points.
void releaseLists(MachineLists& l) {
  l.rot.reset();
  l.elements.reset();
  l.points.reset();
}

bool sizeLists(const PointLists& l, uint64_t& total) { return addSize(l.params, total); }
bool sizeLists(const MachineLists& l, uint64_t& total) {
  return addSize(l.rot, total) && addSize(l.points, total) && addSize(l.elements, total);
}

HRESULT writeLists(IStream* stm, const PointLists& l) { return writeNested(stm, l.params); }
HRESULT writeLists(IStream* stm, const MachineLists& l) {
  HRESULT hr = writeNested(stm, l.rot);
  if (SUCCEEDED(hr)) hr = writeNested(stm, l.points);
  if (SUCCEEDED(hr)) hr = writeNested(stm, l.elements);
  return hr;
}

// Reads the lists a record read from a stream says are present (defined below the classes),
// their records in the arena when there is one.
HRESULT readLists(IStream* stm, const TInspRep_Point_tag& r, PointLists& l, RecordArena* arena);
HRESULT readLists(IStream* stm, const TInspRep_Machine_tag& r, MachineLists& l, RecordArena* arena);

// ---- the record array ----

// Makes a list that is read as soon as it is made: its first record's room is made by the read,
// with the room for the records read (a list read empty gets it alone).
struct ReadAtOnce {};

template <class Rec, class Lists>
class RecordArray {
 public:
  static constexpr bool kHasLists = !std::is_empty_v<Lists>;
  static constexpr uint64_t kMaxRecords = kMaxListBytes / sizeof(Rec);

  // A new list already has room for one record, zero-filled.
  RecordArray() { makeFirstRecord(); }
  explicit RecordArray(ReadAtOnce) : pending_(true) {}
  ~RecordArray() {
    clear();
    freeRecords();
    delete[] lists_;
  }
  RecordArray(const RecordArray&) = delete;
  RecordArray& operator=(const RecordArray&) = delete;

  bool ready() const { return recs_ != nullptr || pending_; }

  // The room of a list made ReadAtOnce that its read left without storage.
  bool settle() {
    if (recs_) return true;
    pending_ = false;
    return makeFirstRecord();
  }
  ULONG count() const { return count_; }
  ULONG capacity() const { return cap_; }
  Rec* data() const { return recs_; }
  Lists& lists(ULONG i) { return lists_[i]; }
  const Lists& lists(ULONG i) const { return lists_[i]; }

  // Releases every nested list; the storage stays.
  void clear() {
    if constexpr (kHasLists)
      for (ULONG i = 0; i < count_; ++i) releaseLists(lists_[i]);
    count_ = 0;
  }

  HRESULT alloc(ULONG n) {
    clear();
    if (n && grow(n)) {
      std::memset(static_cast<void*>(recs_), 0, size_t{n} * sizeof(Rec));
      count_ = n;
    }
    return S_OK;  // a list that cannot grow stays empty
  }

  HRESULT expand(ULONG delta) {
    if (delta == 0) return S_OK;
    if (!grow(delta)) return E_FAIL;
    std::memset(static_cast<void*>(recs_ + count_), 0, size_t{delta} * sizeof(Rec));
    count_ += delta;
    return S_OK;
  }

  HRESULT detach(ULONG index) {
    if (index >= count_) return E_INVALIDARG;
    if constexpr (kHasLists) {
      releaseLists(lists_[index]);
      for (ULONG k = index; k + 1 < count_; ++k) lists_[k] = std::move(lists_[k + 1]);
    }
    std::memmove(static_cast<void*>(recs_ + index), recs_ + index + 1, size_t{count_ - index - 1} * sizeof(Rec));
    --count_;
    return S_OK;
  }

  HRESULT setCount(ULONG n) {
    if (n > count_) return expand(n - count_);
    while (count_ > n) detach(count_ - 1);
    return S_OK;
  }

  void setStep(ULONG step) { step_ = step; }

  HRESULT add(const Rec* r) {
    if (!r) return E_POINTER;
    if (count_ == cap_ && !grow(1)) return E_OUTOFMEMORY;
    std::memcpy(static_cast<void*>(recs_ + count_), r, sizeof(Rec));
    clearSlots(recs_[count_]);  // the record names no list until one is set by its index
    ++count_;
    return S_OK;
  }

  // The presence words of every record from the lists beside it.
  void markAll() {
    if constexpr (kHasLists)
      for (ULONG i = 0; i < count_; ++i) markSlots(recs_[i], lists_[i]);
  }

  // Bytes of the count, the records and the nested lists; false when a list cannot be sized.
  bool size(uint64_t& total) const {
    total += 4 + uint64_t{count_} * sizeof(Rec);
    if constexpr (kHasLists)
      for (ULONG i = 0; i < count_; ++i)
        if (!sizeLists(lists_[i], total)) return false;
    return total < kSizeFailure;
  }

  HRESULT write(IStream* stm) {
    markAll();
    const uint32_t n = count_;
    HRESULT hr = writeExact(stm, &n, 4);
    if (SUCCEEDED(hr)) hr = writeExact(stm, recs_, uint64_t{n} * sizeof(Rec), true);
    if constexpr (kHasLists)
      for (ULONG i = 0; SUCCEEDED(hr) && i < count_; ++i) hr = writeLists(stm, lists_[i]);
    return hr;
  }

  // The records go into the arena when one is given and the list must grow for them.
  HRESULT read(IStream* stm, RecordArena* arena) {
    clear();
    uint32_t n = 0;
    HRESULT hr = readValue(stm, &n);
    if (FAILED(hr)) return hr;
    const uint64_t bytes = uint64_t{n} * sizeof(Rec);
    uint64_t left = 0;
    if (qx::streamBytesLeft(stm, &left)) {
      if (bytes > left) return kBadLength;
    } else if (bytes > kMaxUnsizedBytes) {
      return E_OUTOFMEMORY;
    }
    if (n == 0) return S_OK;
    if (!grow(n, arena)) return E_OUTOFMEMORY;  // the list cannot hold N records: nothing stored
    count_ = n;
    uint64_t got = 0;
    hr = readExact(stm, recs_, bytes, &got, arena_ != nullptr);
    if (FAILED(hr)) {
      // What did not arrive reads as zero: no record names a list it does not have.
      std::memset(reinterpret_cast<char*>(recs_) + got, 0, bytes - got);
      markAll();
      return hr;
    }
    if constexpr (kHasLists) {
      for (ULONG i = 0; SUCCEEDED(hr) && i < count_; ++i) hr = readLists(stm, recs_[i], lists_[i], arena);
      markAll();  // the lists read stay; every later slot is 0
    }
    return hr;
  }

 private:
  // Makes room for n more records: the capacity grows by whole steps.
  bool grow(uint64_t n, RecordArena* arena = nullptr) {
    if (uint64_t{count_} + n <= cap_) return true;
    if (step_ == 0) return false;
    // A list made ReadAtOnce grows from its room for one, as every new list.
    const uint64_t have = pending_ ? 1 : cap_;
    const uint64_t cap = have + uint64_t{step_} * ((n + step_ - 1) / step_);
    if (cap > kMaxRecords) return false;
    return reallocate(cap, arena);
  }

  // New storage for cap records, from the arena while it has room, else from the heap.
  bool reallocate(uint64_t cap, RecordArena* arena) {
    // Records past the count are not zeroed here: whoever hands them out fills them.
    const size_t bytes = static_cast<size_t>(cap) * sizeof(Rec);
    Rec* recs = arena ? static_cast<Rec*>(arena->take(bytes)) : nullptr;
    RecordArena* from = recs ? arena : nullptr;
    if (!recs) recs = static_cast<Rec*>(std::malloc(bytes));
    if (!recs) return false;
    Lists* lists = nullptr;
    if constexpr (kHasLists) {
      lists = new (std::nothrow) Lists[static_cast<size_t>(cap)];
      if (!lists) {
        if (from)
          from->release();
        else
          std::free(recs);
        return false;
      }
      for (ULONG i = 0; i < count_; ++i) lists[i] = std::move(lists_[i]);
    }
    if (count_) std::memcpy(static_cast<void*>(recs), recs_, size_t{count_} * sizeof(Rec));
    freeRecords();
    delete[] lists_;
    recs_ = recs;
    arena_ = from;
    pending_ = false;
    lists_ = lists;
    cap_ = static_cast<ULONG>(cap);
    return true;
  }

  bool makeFirstRecord() {
    if (!reallocate(1, nullptr)) return false;
    std::memset(static_cast<void*>(recs_), 0, sizeof(Rec));
    return true;
  }

  void freeRecords() {
    if (arena_)
      arena_->release();
    else
      std::free(recs_);
  }

  Rec* recs_ = nullptr;
  RecordArena* arena_ = nullptr;  // where recs_ lives; null for the heap
  Lists* lists_ = nullptr;  // by record index; null past the count
  ULONG count_ = 0;
  ULONG cap_ = 0;
  ULONG step_ = 1;
  bool pending_ = false;  // made ReadAtOnce, no storage yet
};

// ---- the list classes ----

// A list class: Ifaces is what it implements (its list interface, and the report's header for
// the report), List the list interface it answers.
template <class Final, class Ifaces, class List, class Rec, class Lists, const CLSID* Clsid>
class TInspListT : public TUnknownT<TMarshaledObject, Ifaces> {
  using Base = TUnknownT<TMarshaledObject, Ifaces>;

 public:
  explicit TInspListT(IUnknown* outer = nullptr) : Base(outer) {}
  TInspListT(IUnknown* outer, ReadAtOnce tag) : Base(outer), a_(tag) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == QX_UUIDOF(List)) return this->ReturnInterface(static_cast<List*>(this), ppv);
    return Base::NondelegatingQueryInterface(riid, ppv);
  }
  HRESULT Init() override { return a_.ready() ? Base::Init() : E_OUTOFMEMORY; }
  void FinalRelease() override {
    a_.clear();
    Base::FinalRelease();
  }

  HRESULT Alloc(ULONG n) override { return a_.alloc(n); }
  HRESULT Expand(ULONG delta) override { return a_.expand(delta); }
  HRESULT Detach(ULONG index) override { return a_.detach(index); }
  ULONG GetCount() override { return a_.count(); }
  HRESULT SetAutoExpandDelta(ULONG delta) override {
    a_.setStep(delta);
    return S_OK;
  }
  HRESULT SetCountToTransmit(ULONG n) override { return a_.setCount(n); }
  Rec* Ary() override { return a_.data(); }
  HRESULT Add(const Rec* r) override { return a_.add(r); }

  const CLSID* GetClassId() override { return Clsid; }
  ULONG GetStreamMaxSize() override {
    uint64_t total = static_cast<Final*>(this)->headerSize();
    return a_.size(total) ? static_cast<ULONG>(total) : kSizeFailure;
  }
  HRESULT WriteStream(IStream* stm) override {
    if (!stm) return E_POINTER;
    const HRESULT hr = static_cast<Final*>(this)->writeHeader(stm);
    return FAILED(hr) ? hr : a_.write(stm);
  }
  // A big stream is read into an arena of its own, shared by the nested lists read with it.
  HRESULT ReadStream(IStream* stm) override {
    if (!stm) return E_POINTER;
    a_.clear();
    HRESULT hr = static_cast<Final*>(this)->readHeader(stm);
    if (FAILED(hr)) return hr;
    uint64_t left = 0;
    RecordArena* arena = qx::streamBytesLeft(stm, &left) ? RecordArena::forStream(left) : nullptr;
    hr = a_.read(stm, arena);
    if (arena) {
      arena->trim();
      arena->release();
    }
    return hr;
  }
  // The read of a list nested in a stream being read (no header), into the reader's arena.
  // The list is made ReadAtOnce.
  HRESULT readWithArena(IStream* stm, RecordArena* arena) {
    const HRESULT hr = a_.read(stm, arena);
    return SUCCEEDED(hr) && !a_.settle() ? E_OUTOFMEMORY : hr;
  }
  // A new object of this class, filled through a stream copy; its nested lists are new ones.
  HRESULT Clone(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto* copy = new (std::nothrow) Final(nullptr);
    if (!copy) return E_OUTOFMEMORY;
    HRESULT hr = copy->Init();
    if (SUCCEEDED(hr)) hr = streamCopy(static_cast<IMarshaledObject*>(copy), static_cast<IMarshaledObject*>(this));
    if (SUCCEEDED(hr)) hr = copy->NondelegatingQueryInterface(iid, ppv);
    copy->NondelegatingRelease();
    return hr;
  }
  // Copies any value object through a stream, whatever its class.
  HRESULT Assign(IUnknown* source) override { return assignFrom(static_cast<IMarshaledObject*>(this), source); }

  // The report's part in front of the records; none for the other lists.
  uint64_t headerSize() const { return 0; }
  HRESULT writeHeader(IStream*) { return S_OK; }
  HRESULT readHeader(IStream*) { return S_OK; }

 protected:
  RecordArray<Rec, Lists> a_;
};

class TInspRep_RotItems final : public TInspListT<TInspRep_RotItems, IInspRep_RotItems, IInspRep_RotItems,
                                                  TInspRep_RotItem_tag, NoLists, &CLSID_InspRep_RotItems> {
 public:
  using TInspListT::TInspListT;
};

class TInspRep_ParamItems final
    : public TInspListT<TInspRep_ParamItems, IInspRep_ParamItems, IInspRep_ParamItems, TInspRep_ParamItem_tag,
                        NoLists, &CLSID_InspRep_ParamItems> {
 public:
  using TInspListT::TInspListT;
};

// Points and elements: each record's parameter list by record index.
template <class Final, class List, const CLSID* Clsid>
class TInspPointListT : public TInspListT<Final, List, List, TInspRep_Point_tag, PointLists, Clsid> {
  using Base = TInspListT<Final, List, List, TInspRep_Point_tag, PointLists, Clsid>;

 public:
  using Base::Base;

  HRESULT GetParamItems(ULONG index, IInspRep_ParamItems** list) override {
    if (!list) return E_POINTER;
    *list = nullptr;
    if (index >= this->a_.count()) return E_INVALIDARG;
    give(list, this->a_.lists(index).params);
    return S_OK;
  }
  HRESULT SetParamItems(ULONG index, IInspRep_ParamItems* list) override {
    if (index >= this->a_.count()) return E_INVALIDARG;
    this->a_.lists(index).params = list;  // takes a reference, lets the one held before go
    markSlots(this->a_.data()[index], this->a_.lists(index));
    return S_OK;
  }
};

class TInspRep_Points final : public TInspPointListT<TInspRep_Points, IInspRep_Points, &CLSID_InspRep_Points> {
 public:
  using TInspPointListT::TInspPointListT;
};

class TInspRep_Elements final
    : public TInspPointListT<TInspRep_Elements, IInspRep_Elements, &CLSID_InspRep_Elements> {
 public:
  using TInspPointListT::TInspPointListT;
};

template <class Final, class I>
IMarshaledObject* ownListOf(I* list) {
  return typeid(*list) == typeid(Final) ? static_cast<IMarshaledObject*>(static_cast<Final*>(list)) : nullptr;
}
IMarshaledObject* ownList(IInspRep_RotItems* list) { return ownListOf<TInspRep_RotItems>(list); }
IMarshaledObject* ownList(IInspRep_Points* list) { return ownListOf<TInspRep_Points>(list); }
IMarshaledObject* ownList(IInspRep_Elements* list) { return ownListOf<TInspRep_Elements>(list); }
IMarshaledObject* ownList(IInspRep_ParamItems* list) { return ownListOf<TInspRep_ParamItems>(list); }

// ---- the report ----

struct ReportInterfaces : IInspRep_Header, IInspRep_Machines {};

constexpr FILETIME kAllOnes{0xFFFFFFFFu, 0xFFFFFFFFu};

class TInspRep final : public TInspListT<TInspRep, ReportInterfaces, IInspRep_Machines, TInspRep_Machine_tag,
                                         MachineLists, &CLSID_InspRep> {
 public:
  using TInspListT::TInspListT;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IInspRep_Header) return ReturnInterface(static_cast<IInspRep_Header*>(this), ppv);
    return TInspListT::NondelegatingQueryInterface(riid, ppv);
  }

  HRESULT SetDataType(LONG type) override {
    type_ = type;
    return S_OK;
  }
  HRESULT GetDataType(LONG* type) override {
    if (!type) return E_POINTER;
    *type = type_;
    return S_OK;
  }
  HRESULT SetInterval(const FILETIME* start, const FILETIME* end) override {
    if (!start || !end) return E_POINTER;
    start_ = *start;
    end_ = *end;
    return S_OK;
  }
  HRESULT GetInterval(FILETIME* start, FILETIME* end) override {
    if (!start || !end) return E_POINTER;
    *start = start_;
    *end = end_;
    return S_OK;
  }
  HRESULT SetReportTime(const FILETIME* time) override {
    if (!time) return E_POINTER;
    time_ = *time;
    return S_OK;
  }
  HRESULT GetReportTime(FILETIME* time) override {
    if (!time) return E_POINTER;
    *time = time_;
    return S_OK;
  }

  HRESULT GetLists(ULONG index, IInspRep_RotItems** rot, IInspRep_Points** points,
                   IInspRep_Elements** elements) override {
    for (void** out : {reinterpret_cast<void**>(rot), reinterpret_cast<void**>(points),
                       reinterpret_cast<void**>(elements)})
      if (out) *out = nullptr;
    if (index >= a_.count()) return E_INVALIDARG;
    const MachineLists& l = a_.lists(index);
    give(rot, l.rot);
    give(points, l.points);
    give(elements, l.elements);
    return S_OK;
  }
  HRESULT SetLists(ULONG index, IInspRep_RotItems* rot, IInspRep_Points* points,
                   IInspRep_Elements* elements) override {
    if (index >= a_.count()) return E_INVALIDARG;
    MachineLists& l = a_.lists(index);
    l.rot = rot;
    l.elements = elements;
    l.points = points;
    markSlots(a_.data()[index], l);
    return S_OK;
  }

  uint64_t headerSize() const { return 28; }
  HRESULT writeHeader(IStream* stm) {
    uint8_t b[28];
    std::memcpy(b, &type_, 4);
    std::memcpy(b + 4, &start_, 8);
    std::memcpy(b + 12, &end_, 8);
    std::memcpy(b + 20, &time_, 8);
    return writeExact(stm, b, sizeof b);
  }
  // Each field is kept as soon as it is read.
  HRESULT readHeader(IStream* stm) {
    HRESULT hr = readValue(stm, &type_);
    if (SUCCEEDED(hr)) hr = readValue(stm, &start_);
    if (SUCCEEDED(hr)) hr = readValue(stm, &end_);
    if (SUCCEEDED(hr)) hr = readValue(stm, &time_);
    return hr;
  }

 private:
  LONG type_ = 0;
  FILETIME start_{};
  FILETIME end_ = kAllOnes;
  FILETIME time_ = kAllOnes;
};

// ---- the request ----

struct RequestInterfaces : IInspRep_ReqPrms, IInspLocaleInfo {};

class TInspRep_ReqPrms final : public TUnknownT<TMarshaledObject, RequestInterfaces> {
 public:
  explicit TInspRep_ReqPrms(IUnknown* outer = nullptr) : TUnknownT(outer) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IInspRep_ReqPrms) return ReturnInterface(static_cast<IInspRep_ReqPrms*>(this), ppv);
    if (riid == IID_IInspLocaleInfo) return ReturnInterface(static_cast<IInspLocaleInfo*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }

  HRESULT SetDataType(LONG type) override {
    type_ = type;
    return S_OK;
  }
  HRESULT GetDataType(LONG* type) override { return give(type_, type); }
  HRESULT SetInterval(const FILETIME* start, const FILETIME* end) override {
    if (!start || !end) return E_POINTER;
    start_ = *start;
    end_ = *end;
    return S_OK;
  }
  HRESULT GetInterval(FILETIME* start, FILETIME* end) override {
    if (!start || !end) return E_POINTER;
    *start = start_;
    *end = end_;
    return S_OK;
  }
  HRESULT Reserved1(LONG) override { return E_NOTIMPL; }
  HRESULT Reserved2(LONG) override { return E_NOTIMPL; }
  HRESULT SetComposition(LONG mask) override {
    composition_ = mask;
    return S_OK;
  }
  HRESULT GetComposition(LONG* mask) override { return give(composition_, mask); }
  HRESULT SetAlarmFilter(LONG filter) override {
    filter_ = filter;
    return S_OK;
  }
  HRESULT GetAlarmFilter(LONG* filter) override { return give(filter_, filter); }
  HRESULT SetLocaleID(LONG lcid) override {
    lcid_ = lcid;
    return S_OK;
  }
  HRESULT GetLocaleID(LONG* lcid) override { return give(lcid_, lcid); }

  const CLSID* GetClassId() override { return &CLSID_InspRep_ReqPrms; }
  ULONG GetStreamMaxSize() override { return 32; }
  HRESULT WriteStream(IStream* stm) override {
    if (!stm) return E_POINTER;
    uint8_t b[32];
    std::memcpy(b, &type_, 4);
    std::memcpy(b + 4, &end_, 8);  // the end goes before the start
    std::memcpy(b + 12, &start_, 8);
    std::memcpy(b + 20, &filter_, 4);
    std::memcpy(b + 24, &composition_, 4);
    std::memcpy(b + 28, &lcid_, 4);
    return writeExact(stm, b, sizeof b);
  }
  HRESULT ReadStream(IStream* stm) override {
    if (!stm) return E_POINTER;
    HRESULT hr = readValue(stm, &type_);
    if (SUCCEEDED(hr)) hr = readValue(stm, &end_);
    if (SUCCEEDED(hr)) hr = readValue(stm, &start_);
    if (SUCCEEDED(hr)) hr = readValue(stm, &filter_);
    if (SUCCEEDED(hr)) hr = readValue(stm, &composition_);
    if (SUCCEEDED(hr)) hr = readValue(stm, &lcid_);
    return hr;
  }
  HRESULT Clone(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto* copy = new (std::nothrow) TInspRep_ReqPrms(nullptr);
    if (!copy) return E_OUTOFMEMORY;
    HRESULT hr = copy->Init();
    if (SUCCEEDED(hr)) hr = streamCopy(static_cast<IMarshaledObject*>(copy), static_cast<IMarshaledObject*>(this));
    if (SUCCEEDED(hr)) hr = copy->NondelegatingQueryInterface(iid, ppv);
    copy->NondelegatingRelease();
    return hr;
  }
  HRESULT Assign(IUnknown* source) override { return assignFrom(static_cast<IMarshaledObject*>(this), source); }

 private:
  static HRESULT give(LONG v, LONG* out) {
    if (!out) return E_POINTER;
    *out = v;
    return S_OK;
  }

  LONG type_ = 0;
  LONG filter_ = 0;
  LONG composition_ = 0;
  FILETIME start_{};
  FILETIME end_ = kAllOnes;
  LONG lcid_ = 0;
};

// ---- nested lists read from a stream ----

// A new list of the fixed class T, in this process, read from the stream; nothing is kept when
// the read fails.
template <class T, class I>
HRESULT readNested(IStream* stm, qx::ComPtr<I>& slot, RecordArena* arena) {
  auto* obj = new (std::nothrow) T(nullptr, ReadAtOnce{});
  if (!obj) return E_OUTOFMEMORY;
  HRESULT hr = obj->Init();
  if (SUCCEEDED(hr)) hr = obj->readWithArena(stm, arena);
  if (FAILED(hr)) {
    obj->NondelegatingRelease();
    return hr;
  }
  slot = qx::ComPtr<I>::attach(static_cast<I*>(obj));
  return S_OK;
}

HRESULT readLists(IStream* stm, const TInspRep_Point_tag& r, PointLists& l, RecordArena* arena) {
  return r.ParamItems ? readNested<TInspRep_ParamItems>(stm, l.params, arena) : S_OK;
}

HRESULT readLists(IStream* stm, const TInspRep_Machine_tag& r, MachineLists& l, RecordArena* arena) {
  HRESULT hr = r.RotItems ? readNested<TInspRep_RotItems>(stm, l.rot, arena) : S_OK;
  if (SUCCEEDED(hr) && r.Points) hr = readNested<TInspRep_Points>(stm, l.points, arena);
  if (SUCCEEDED(hr) && r.Elements) hr = readNested<TInspRep_Elements>(stm, l.elements, arena);
  return hr;
}

}  // namespace

HRESULT createReport(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TInspRep>(o, p); }
HRESULT createPoints(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TInspRep_Points>(o, p); }
HRESULT createElements(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TInspRep_Elements>(o, p); }
HRESULT createRotItems(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TInspRep_RotItems>(o, p); }
HRESULT createParamItems(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TInspRep_ParamItems>(o, p); }
HRESULT createRequest(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TInspRep_ReqPrms>(o, p); }

}  // namespace qxreportsdata
