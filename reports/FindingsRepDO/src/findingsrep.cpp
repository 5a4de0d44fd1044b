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
//
// A copy of a report is thousands of packets, one inside the other. The packets of this library's
// own classes nested in a list are written and read in place, straight in the list's stream: the
// header as CoMarshalInterface writes it and as CoUnmarshalInterface checks it (the class on the
// value-object list, the payload within the enclosing one), the payload by the nested class's own
// code, the object made as its class object makes it; with no window, class object or look-up of
// the marshaller per packet. Any other packet (another class, by reference, refused) goes through
// the platform, which also reads again, from its start, a packet read in place that holds one.
// A series list keeps the series it reads as plain items, made an object on the first GetItem.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>
#include <new>
#include <typeinfo>

#include "findingsrepdo.h"
#include "qx/blockcache.h"
#include "qx/bytes.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/streamlend.h"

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

// A text field as read: up to the first zero unit, at most N - 1 units; the rest of it zero.
template <size_t N>
void cutText(char16_t (&s)[N]) {
  size_t end = 0;
  while (end + 1 < N && s[end]) ++end;
  std::fill(s + end, s + N, u'\0');
}

template <size_t N>
void getText(const uint8_t* p, char16_t (&s)[N]) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(s, p, 2 * (N - 1));
  } else {
    for (size_t i = 0; i + 1 < N; ++i) s[i] = static_cast<char16_t>(qx::getU16(p + 2 * i));
  }
  cutText(s);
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

// ---- Reading ----

// A private answer of a nested packet being read in place: it met a packet only
// CoUnmarshalInterface may read (of another class, or one the platform refuses), and the nearest
// reader that has the platform's window on its payload reads its nested packet again through
// CoUnmarshalInterface. Never answered to a caller.
constexpr HRESULT kReadThroughPlatform = static_cast<HRESULT>(0xA0DA0001u);

HRESULT seekTo(IStream* stm, uint64_t pos) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<int64_t>(pos);
  return stm->Seek(to, STREAM_SEEK_SET, nullptr);
}

// The stream a packet is read from: the thousands of small fields of a report (presence words,
// headers, counts, records) cost no call of the stream each. A memory stream (or the payload
// window of a packet in one) lends its bytes, which the fields and series are copied out of
// straight; any other stream is read ahead in blocks. Reads name their position; the stream is
// moved only when they leave the bytes lent or read ahead, and put where the reading ended (sync)
// before anyone else reads it (the bytes are lent again after that).
class Source {
 public:
  static constexpr ULONG kBlock = 8192;
  // Reads of at least this many bytes that the block does not hold go straight to the stream.
  static constexpr ULONG kDirect = 1024;

  explicit Source(IStream* stm) : stm_(stm) {}
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  IStream* stream() const { return stm_; }
  // The stream is at `at` (it was read or moved by someone else); nothing is held ahead.
  void restart(uint64_t at) {
    streamPos_ = blockStart_ = lentStart_ = at;
    blockBytes_ = 0;
    if (!qx::LendStreamBytes(stm_, &lent_, &lentBytes_)) lent_ = nullptr, lentBytes_ = 0;
  }
  void setEnd(uint64_t end) { end_ = end; }

  // n bytes from position at, which the stream holds as far as its size tells.
  HRESULT read(uint64_t at, void* p, ULONG n) {
    if (lent_ && at >= lentStart_ && at - lentStart_ + n <= lentBytes_) {
      std::memcpy(p, lent_ + (at - lentStart_), n);
      return S_OK;
    }
    if (at >= blockStart_ && at - blockStart_ + n <= blockBytes_) {
      std::memcpy(p, block_ + (at - blockStart_), n);
      return S_OK;
    }
    return readOut(at, static_cast<uint8_t*>(p), n);
  }
  // Whether a class is on the value-object list, asked once per class while one packet is read.
  bool listed(const CLSID& clsid) {
    for (int i = 0; i < classCount_; ++i)
      if (classes_[i] == &clsid) return listed_[i];
    const bool yes = qx::isValueObjectClass(clsid);
    if (classCount_ < kClasses) {
      classes_[classCount_] = &clsid;
      listed_[classCount_++] = yes;
    }
    return yes;
  }
  // Puts the stream at the position reading has reached.
  HRESULT sync(uint64_t at) {
    const HRESULT hr = moveTo(at);
    if (SUCCEEDED(hr)) restart(at);
    return hr;
  }

 private:
  static constexpr int kClasses = 4;

  // A read the block does not hold: its part in the block, then the rest straight from the
  // stream when big, else the block read again from there.
  HRESULT readOut(uint64_t at, uint8_t* out, ULONG n) {
    if (at >= blockStart_ && at - blockStart_ < blockBytes_) {
      const ULONG have = static_cast<ULONG>(blockBytes_ - (at - blockStart_));
      std::memcpy(out, block_ + (at - blockStart_), have);
      out += have;
      at += have;
      n -= have;
    }
    HRESULT hr = moveTo(at);
    if (FAILED(hr)) return hr;
    ULONG got = 0;
    if (n >= kDirect) {
      blockStart_ = at;
      blockBytes_ = 0;
      hr = stm_->Read(out, n, &got);
      streamPos_ = at + got;
    } else {
      const uint64_t rest = end_ > at ? end_ - at : 0;
      const ULONG want = static_cast<ULONG>(std::max<uint64_t>(n, std::min<uint64_t>(kBlock, rest)));
      hr = stm_->Read(block_, want, &got);
      blockStart_ = at;
      blockBytes_ = got;
      streamPos_ = at + got;
      if (SUCCEEDED(hr) && got >= n) std::memcpy(out, block_, n);
    }
    if (FAILED(hr)) return hr == STG_E_READFAULT ? kShortStream : hr;
    return got >= n ? S_OK : kShortStream;
  }
  HRESULT moveTo(uint64_t at) {
    if (streamPos_ == at) return S_OK;
    const HRESULT hr = seekTo(stm_, at);
    if (SUCCEEDED(hr)) streamPos_ = at;
    return hr;
  }

  IStream* stm_;
  uint64_t streamPos_ = 0, end_ = 0;
  const uint8_t* lent_ = nullptr;  // the stream's bytes from lentStart_ on, lentBytes_ of them
  uint64_t lentStart_ = 0, lentBytes_ = 0;
  uint64_t blockStart_ = 0;
  ULONG blockBytes_ = 0;
  int classCount_ = 0;
  const CLSID* classes_[kClasses] = {};
  bool listed_[kClasses] = {};
  uint8_t block_[kBlock];
};

// The bytes a reader may take from its source, by position in the stream: up to the end of the
// stream (the payload window that CoUnmarshalInterface hands an unmarshaller), or up to the end of
// a nested packet's payload read in place from the same stream. Without a size (a stream that
// cannot tell) reads go straight to the stream, unchecked, and every nested packet goes to
// CoUnmarshalInterface.
class Input {
 public:
  explicit Input(Source& src) : src_(&src), whole_(true) { locate(); }
  // The payload of a nested packet, from the parent's position on.
  Input(const Input& parent, uint32_t payload)
      : src_(parent.src_), pos_(parent.pos_), end_(parent.pos_ + payload), known_(true), whole_(false) {}

  IStream* stream() const { return src_->stream(); }
  bool known() const { return known_; }
  // Whether the reader's bytes are the whole stream it reads (the packet's window): there a
  // nested packet may go to CoUnmarshalInterface, which bounds it by the stream's end.
  bool whole() const { return whole_; }
  uint64_t position() const { return pos_; }
  uint64_t left() const { return end_ - pos_; }
  bool listed(const CLSID& clsid) { return src_->listed(clsid); }

  HRESULT read(void* p, ULONG n) {
    if (!known_) return readExact(src_->stream(), p, n);
    if (n > end_ - pos_) {
      pos_ = end_;  // as a read of the stream takes what is left
      return kShortStream;
    }
    const HRESULT hr = src_->read(pos_, p, n);
    if (SUCCEEDED(hr)) pos_ += n;
    return hr;
  }
  // Fails when n entries of at least `each` bytes cannot be in what is left.
  HRESULT holds(uint32_t n, uint64_t each) const {
    return known_ && uint64_t{n} * each > end_ - pos_ ? kShortStream : S_OK;
  }
  // Goes on past a nested packet read in place (what its reader left unread skipped).
  void pass(const Input& nested) { pos_ = nested.end_; }
  void rewind(uint64_t pos) { pos_ = pos; }
  // Leaves the stream where reading has reached.
  HRESULT sync() { return known_ ? src_->sync(pos_) : S_OK; }
  // Learns where the stream is and how far it goes (also after CoUnmarshalInterface read it).
  void locate() {
    STATSTG st{};
    ULARGE_INTEGER at{};
    IStream* stm = src_->stream();
    known_ = SUCCEEDED(stm->Stat(&st, STATFLAG_NONAME)) && SUCCEEDED(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &at));
    if (!known_) return;
    pos_ = at.QuadPart;
    end_ = st.cbSize.QuadPart > pos_ ? st.cbSize.QuadPart : pos_;
    src_->restart(pos_);
    src_->setEnd(end_);
  }

 private:
  Source* src_;
  uint64_t pos_ = 0, end_ = 0;
  bool known_ = false;
  bool whole_;
};

// A nested packet read by CoUnmarshalInterface, from where reading has reached; in a packet read
// in place, kReadThroughPlatform.
HRESULT readByPlatform(Input& in, REFIID iid, void** pp) {
  if (!in.whole()) return kReadThroughPlatform;
  HRESULT hr = in.sync();
  if (SUCCEEDED(hr)) hr = unmarshalNested(in.stream(), iid, pp);
  in.locate();
  return hr;
}

// Reads the header of the nested packet at the reader's position when the packet is one to read
// in place: it names clsid, which is on the value-object list, and its payload lies within the
// reader's bytes (else 0x80070018, as the platform answers). For any other packet *own is false
// and the stream is put back. A cut header fails as it does in CoUnmarshalInterface.
HRESULT ownPacketHeader(Input& in, REFCLSID clsid, uint32_t* payload, bool* own) {
  *own = false;
  if (!in.known()) return S_OK;
  const uint64_t start = in.position();
  uint8_t h[kMarshalHeaderSize];
  HRESULT hr = in.read(h, kMarshalHeaderSize);
  if (FAILED(hr)) return hr;
  qx::PacketHeader head;
  hr = qx::decodePacketHeader(h, in.left(), &head);
  if (hr == RPC_E_INVALID_OBJECT || hr == RPC_E_INVALID_DATA || head.clsid != clsid || !in.listed(clsid)) {
    in.rewind(start);
    return S_OK;
  }
  *payload = head.payloadSize;
  if (FAILED(hr)) return kShortStream;  // the payload runs past the reader's bytes
  *own = true;
  return S_OK;
}

// A private tag of the constructors that make an object to read a packet into: it starts without
// storage, since reading replaces it anyway.
struct ForRead {};
constexpr ForRead kForRead{};

// The nested packet of an object of class Obj: one of Obj's own is read in place (no window, no
// class object; the object made as its class object makes it), any other by CoUnmarshalInterface.
template <class Obj, class Itf>
HRESULT readNested(Input& in, Itf** out) {
  *out = nullptr;
  const uint64_t start = in.position();
  uint32_t payload = 0;
  bool own = false;
  HRESULT hr = ownPacketHeader(in, Obj::clsid(), &payload, &own);
  if (FAILED(hr)) return hr;
  if (!own) return readByPlatform(in, QX_UUIDOF(Itf), reinterpret_cast<void**>(out));
  Obj* obj = new (std::nothrow) Obj(nullptr, kForRead);
  if (!obj) return E_OUTOFMEMORY;
  Input body(in, payload);
  hr = obj->readEntries(body);
  if (FAILED(hr)) {
    obj->NondelegatingRelease();
    if (hr != kReadThroughPlatform) in.pass(body);  // past the payload, as CoUnmarshalInterface leaves it
    if (hr != kReadThroughPlatform || !in.whole()) return hr;
    in.rewind(start);
    return readByPlatform(in, QX_UUIDOF(Itf), reinterpret_cast<void**>(out));
  }
  in.pass(body);
  *out = obj;
  return S_OK;
}

// ---- Writing ----

// The destination context and flags CoMarshalInterface accepts.
bool validMarshal(DWORD ctx, DWORD flags) {
  constexpr DWORD kTable = MSHLFLAGS_TABLESTRONG | MSHLFLAGS_TABLEWEAK;
  return ctx <= MSHCTX_INPROC && (flags & ~(kTable | MSHLFLAGS_NOPING)) == 0 && (flags & kTable) != kTable;
}

// The stream a packet is written to: the thousands of small fields of a report (presence words,
// headers, counts, records) go out in few calls. A memory stream lends room in its own block,
// which the fields are written into straight; any other stream (and a memory stream whose block
// cannot grow so far) is written through a block written out when full.
class Sink {
 public:
  static constexpr ULONG kBlock = 8192;
  // Writes of at least this many bytes that the block cannot take go straight to the stream.
  static constexpr ULONG kDirect = kBlock / 2;
  // The room asked of a memory stream at a time.
  static constexpr ULONG kLend = 64 * 1024;

  explicit Sink(IStream* stm) : stm_(stm) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  HRESULT write(const void* p, ULONG n) {
    if (n > room_ - used_) return writeOut(p, n);
    std::memcpy(at_ + used_, p, n);
    used_ += n;
    return S_OK;
  }
  // N bytes that fill(uint8_t*) sets: in the room at hand when it holds them, else written as a
  // block. A record so goes into the stream in one copy.
  template <ULONG N, class Fill>
  HRESULT emplace(Fill fill) {
    if (N > room_ - used_) {
      uint8_t b[N];
      fill(b);
      return writeOut(b, N);
    }
    fill(at_ + used_);
    used_ += N;
    return S_OK;
  }
  // Hands the stream what was written: before anyone else writes to the stream, and at the end.
  HRESULT flush() {
    const ULONG n = used_;
    used_ = 0;
    if (at_ != block_) {  // room lent: the next write asks for more
      at_ = block_;
      room_ = 0;
      return n ? qx::EndStreamWrite(stm_, n) : S_OK;
    }
    return n ? writeExact(stm_, block_, n) : S_OK;
  }
  IStream* flushedStream(HRESULT* hr) {
    *hr = flush();
    return stm_;
  }

 private:
  HRESULT writeOut(const void* p, ULONG n) {
    HRESULT hr = flush();
    if (FAILED(hr)) return hr;
    if (lends_) {
      const ULONG want = std::max(n, kLend);
      if (uint8_t* room = qx::BeginStreamWrite(stm_, want)) {
        at_ = room;
        room_ = want;
        std::memcpy(at_, p, n);
        used_ = n;
        return S_OK;
      }
      lends_ = false;
    }
    at_ = block_;
    room_ = kBlock;
    if (n >= kDirect) return writeExact(stm_, p, n);
    std::memcpy(block_, p, n);
    used_ = n;
    return S_OK;
  }

  IStream* stm_;
  uint8_t* at_ = block_;  // where the next bytes go: the block or the stream's room lent
  ULONG room_ = 0, used_ = 0;
  bool lends_ = true;  // the stream may lend room
  uint8_t block_[kBlock];
};

// A nested object's packet written by CoMarshalInterface, after what the sink holds.
HRESULT writeByPlatform(Sink& out, REFIID iid, IUnknown* p, DWORD ctx, void* pv, DWORD flags) {
  HRESULT hr = S_OK;
  IStream* stm = out.flushedStream(&hr);
  return FAILED(hr) ? hr : CoMarshalInterface(stm, iid, p, ctx, pv, flags);
}

// A nested object when it is one of this library's own of class Obj, not aggregated (an outer
// object may marshal it otherwise); else null.
template <class Obj, class Itf>
Obj* ownObject(Itf* p) {
  if (!p || typeid(*p) != typeid(Obj)) return nullptr;
  Obj* obj = static_cast<Obj*>(p);
  return obj->IsAggregated() ? nullptr : obj;
}

// The packet of a nested object: one of Obj's own whose payload size is known before it is
// written (all it holds goes in place too) is written in place, header and payload as
// CoMarshalInterface writes them; any other through CoMarshalInterface.
template <class Obj, class Itf>
HRESULT writeNested(Sink& out, Itf* p, DWORD ctx, void* pv, DWORD flags) {
  Obj* obj = validMarshal(ctx, flags) ? ownObject<Obj>(p) : nullptr;
  uint64_t size = 0;
  if (!obj || !obj->inPlaceSize(&size) || size > UINT32_MAX)
    return writeByPlatform(out, QX_UUIDOF(Itf), p, ctx, pv, flags);
  uint8_t h[kMarshalHeaderSize];
  qx::encodePacketHeader(h, QX_UUIDOF(Itf), Obj::clsid(), static_cast<uint32_t>(size));
  HRESULT hr = out.write(h, kMarshalHeaderSize);
  if (SUCCEEDED(hr)) hr = obj->writeBody(out, ctx, pv, flags);
  return hr;
}

// The size of a nested packet written in place, when Obj's own; false when not.
template <class Obj, class Itf>
bool addInPlace(uint64_t* sum, Itf* p) {
  if (!p) return true;
  const Obj* obj = ownObject<Obj>(p);
  uint64_t size = 0;
  if (!obj || !obj->inPlaceSize(&size)) return false;
  *sum += kMarshalHeaderSize + size;
  return true;
}

// Series items in their stream form: one block on a little-endian host.
HRESULT writeItems(Sink& out, const FindingsRep_TndItem_tag* items, ULONG n);
HRESULT readItems(Input& in, FindingsRep_TndItem_tag* items, ULONG n);

// ---- Element kinds ----

class CMachines;
class CTndItems;
class CTndItemsArray;

struct ShopKind {
  using Elem = FindingsRep_Shop_tag;
  static constexpr ULONG kBytes = kFindingsRepShopBytes;
  static void release(Elem& e) { releaseRef(e.Machines); }
  static bool nested(const Elem& e, uint64_t* sum, DWORD ctx, void* pv, DWORD flags, HRESULT* hr) {
    return addNested(sum, IID_IFindingsRep_Machines, e.Machines, ctx, pv, flags, hr);
  }
  static void encode(uint8_t* b, const Elem& e);
  static HRESULT write(Sink& out, const Elem& e, DWORD ctx, void* pv, DWORD flags);
  static HRESULT read(Input& in, Elem* e);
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
  static bool inPlace(const Elem& e, uint64_t* sum);
  static void encode(uint8_t* b, const Elem& e);
  static HRESULT write(Sink& out, const Elem& e, DWORD ctx, void* pv, DWORD flags);
  static HRESULT read(Input& in, Elem* e);
  // Asks for the lines that releasing n records goes through (see warmAhead).
  static void warm(const Elem* e, ULONG n);
};

// Releasing the entries of a list that reach into objects all over the heap (the series lists of
// a machine list, and what they hold) first asks for the lines of a run of entries' objects, level
// by level, so that their misses overlap instead of coming one after the other: a copy of a
// report is released long after its objects were made, when they have left the caches.
constexpr ULONG kWarmRun = 16;

template <class Kind>
concept WarmsAhead = requires(const typename Kind::Elem* e, ULONG n) { Kind::warm(e, n); };

template <class Kind>
void warmAhead(const typename Kind::Elem* e, ULONG i, ULONG n) {
  if constexpr (WarmsAhead<Kind>) {
    if (i % kWarmRun == 0) Kind::warm(e + i, std::min(kWarmRun, n - i));
  }
}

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

// An entry of a list of series. A series read from a stream stays plain items until a caller
// asks for it (GetItem): only then is it made an object, which takes the items over and stays the
// entry from then on. A copy of a report so makes no object for the thousands of series that
// nobody looks at, or that only travel on.
struct SeriesSlot {
  IFindingsRep_TndItems* item;  // the entry as an object; null for a null entry or one not made yet
  FindingsRep_TndItem_tag* values;  // a series not made yet: its items, exactly `count` (null for 0)
  ULONG count;
  bool pending;  // values and count hold the series while item is null
};

struct RefKind {
  using Elem = SeriesSlot;
  static constexpr ULONG kBytes = 4;
  static IFindingsRep_TndItems* itemOf(const Elem& e) {
    return std::atomic_ref(const_cast<IFindingsRep_TndItems*&>(e.item)).load(std::memory_order_acquire);
  }
  static void release(Elem& e) {
    if (e.item)
      releaseRef(e.item);
    else if (e.pending && e.values)
      qx::ReleaseCachedBlock(e.values, sizeof(FindingsRep_TndItem_tag) * e.count);
    e = {};
  }
  static bool nested(const Elem& e, uint64_t* sum, DWORD ctx, void* pv, DWORD flags, HRESULT* hr) {
    if (IFindingsRep_TndItems* p = itemOf(e)) return addNested(sum, IID_IFindingsRep_TndItems, p, ctx, pv, flags, hr);
    if (!e.pending) return true;
    if (!validMarshal(ctx, flags)) {
      *hr = E_INVALIDARG;
      return false;
    }
    *sum += kMarshalHeaderSize + 4 + uint64_t{kFindingsRepTndItemBytes} * e.count;
    return true;
  }
  static bool inPlace(const Elem& e, uint64_t* sum);
  static HRESULT write(Sink& out, const Elem& e, DWORD ctx, void* pv, DWORD flags);
  static HRESULT read(Input& in, Elem* e);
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
    for (ULONG i = 0; i < count_; ++i) {
      warmAhead<Kind>(data_, i, count_);
      Kind::release(data_[i]);
    }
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
  // The storage past the last entry, when it has room for one more (null when full); appended()
  // makes the entry written there the last one.
  Elem* spare() const { return count_ < capacity_ ? data_ + count_ : nullptr; }
  void appended() { ++count_; }
  // The first n entries of the storage hold records that need no release (read as a block).
  void setCount(ULONG n) { count_ = n <= capacity_ ? n : capacity_; }
  // Takes over a block of exactly n records needing no release (null for 0) as the storage of a
  // list that has none; forget() lets it go again unfreed.
  void adopt(Elem* block, ULONG n) {
    data_ = block;
    capacity_ = count_ = block ? n : 0;
  }
  void forget() {
    data_ = nullptr;
    capacity_ = count_ = 0;
  }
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
  CList(IUnknown* outer, ForRead) : TUnknownT<TUnknown, Itfs>(outer) {}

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
    Sink out(stm);
    const HRESULT hr = writeBody(out, ctx, pv, flags);
    const HRESULT hrFlush = out.flush();
    return FAILED(hr) ? hr : hrFlush;
  }
  HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) override {
    if (ppv) *ppv = nullptr;
    if (!accepts(riid) || !stm || !ppv) return E_INVALIDARG;
    Source src(stm);
    Input in(src);
    HRESULT hr = static_cast<Derived*>(this)->readEntries(in);
    const HRESULT hrSync = in.sync();
    if (FAILED(hr)) return hr;
    if (FAILED(hrSync)) return hrSync;
    return this->QueryInterface(riid, ppv);
  }
  HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
  HRESULT DisconnectObject(DWORD) override { return S_OK; }

  // The payload: header, count, entries.
  HRESULT writeBody(Sink& out, DWORD ctx, void* pv, DWORD flags) {
    HRESULT hr = static_cast<Derived*>(this)->writeHeader(out);
    const ULONG n = items_.toSend();
    uint8_t b[4];
    qx::putU32(b, n);
    if (SUCCEEDED(hr)) hr = out.write(b, 4);
    if (SUCCEEDED(hr)) hr = static_cast<Derived*>(this)->writeEntries(out, n, ctx, pv, flags);
    return hr;
  }
  // The size of the payload when all the entries hold goes in place; false when not.
  bool inPlaceSize(uint64_t* size) const {
    const ULONG n = items_.toSend();
    uint64_t sum = uint64_t{Derived::headerBytes()} + 4 + uint64_t{Kind::kBytes} * n;
    for (ULONG i = 0; i < n; ++i)
      if (!Kind::inPlace(items_.data()[i], &sum)) return false;
    *size = sum;
    return true;
  }

  // Defaults of the lists without a header and with entries written one by one.
  static ULONG headerBytes() { return 0; }
  HRESULT writeHeader(Sink&) { return S_OK; }
  HRESULT readHeader(Input&) { return S_OK; }
  HRESULT writeEntries(Sink& out, ULONG n, DWORD ctx, void* pv, DWORD flags) {
    HRESULT hr = S_OK;
    for (ULONG i = 0; SUCCEEDED(hr) && i < n; ++i) hr = Kind::write(out, items_.data()[i], ctx, pv, flags);
    return hr;
  }
  // Header, count, then each entry appended as soon as it was read whole.
  HRESULT readEntries(Input& in) {
    HRESULT hr = static_cast<Derived*>(this)->readHeader(in);
    uint8_t b[4];
    if (SUCCEEDED(hr)) hr = in.read(b, 4);
    if (FAILED(hr)) return hr;
    const uint32_t n = qx::getU32(b);
    if (FAILED(hr = in.holds(n, Kind::kBytes))) return hr;
    static_cast<Derived*>(this)->dropForRead();
    if (in.known() && n > items_.capacity()) items_.reserveExact(n);  // a hint only: appending grows too
    for (uint32_t i = 0; i < n; ++i) {
      if (typename Kind::Elem* spare = items_.spare()) {  // read straight into the storage
        if (FAILED(hr = Kind::read(in, spare))) return hr;
        items_.appended();
        continue;
      }
      typename Kind::Elem e{};
      if (FAILED(hr = Kind::read(in, &e))) return hr;
      if (FAILED(hr = items_.append(e))) return hr;
    }
    return S_OK;
  }
  void dropForRead() { items_.reset(0); }
  // Where the storage's fields lie, to ask for their line.
  const void* storageFields() const { return &items_; }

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
  HRESULT writeHeader(Sink& out) {
    uint8_t b[16];
    qx::putU32(b, start_.dwLowDateTime);
    qx::putU32(b + 4, start_.dwHighDateTime);
    qx::putU32(b + 8, end_.dwLowDateTime);
    qx::putU32(b + 12, end_.dwHighDateTime);
    return out.write(b, 16);
  }
  HRESULT readHeader(Input& in) {
    uint8_t b[16];
    const HRESULT hr = in.read(b, 16);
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
  CMachines(IUnknown* outer, ForRead r) : CList(outer, r) {}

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
  CTndItems(IUnknown* outer, ForRead r) : CList(outer, r) {}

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

  // The items to send (in place, as a list of series writes them).
  const FindingsRep_TndItem_tag* items() const { return items_.data(); }
  ULONG toSend() const { return items_.toSend(); }
  bool inPlaceSize(uint64_t* size) const {
    *size = 4 + uint64_t{kFindingsRepTndItemBytes} * items_.toSend();
    return true;
  }
  // A series of a list read from a stream: the object takes over its items block (see
  // Storage::adopt); disown() gives it back unfreed.
  void adopt(FindingsRep_TndItem_tag* values, ULONG n) { items_.adopt(values, n); }
  void disown() { items_.forget(); }

  HRESULT writeEntries(Sink& out, ULONG n, DWORD, void*, DWORD) { return writeItems(out, items_.data(), n); }
  // Drops the items and their storage, makes room for exactly N (failing before it reads when
  // the list cannot grow to that), then reads the N items.
  HRESULT readEntries(Input& in) {
    uint8_t b[4];
    HRESULT hr = in.read(b, 4);
    if (FAILED(hr)) return hr;
    const uint32_t n = qx::getU32(b);
    if (FAILED(hr = in.holds(n, kFindingsRepTndItemBytes))) return hr;
    if (n > 0 && items_.step() == 0) return E_OUTOFMEMORY;
    if (FAILED(hr = items_.reset(n))) return hr;
    if (FAILED(hr = readItems(in, items_.data(), n))) return hr;
    items_.setCount(n);
    return S_OK;
  }
};

struct TndItemsArrayItfs : IFindingsRep_TndItemsArray, IMarshal {};

class CTndItemsArray final : public CList<CTndItemsArray, TndItemsArrayItfs, RefKind> {
 public:
  explicit CTndItemsArray(IUnknown* outer = nullptr) : CList(outer) {}
  CTndItemsArray(IUnknown* outer, ForRead r) : CList(outer, r) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IFindingsRep_TndItemsArray)
      return ReturnInterface(static_cast<IFindingsRep_TndItemsArray*>(this), ppv);
    if (riid == IID_IMarshal) return ReturnInterface(static_cast<IMarshal*>(this), ppv);
    return TUnknown::NondelegatingQueryInterface(riid, ppv);
  }
  static const CLSID& clsid() { return CLSID_FindingsRep_TndItemsArray; }
  static bool ownIid(REFIID riid) { return riid == IID_IFindingsRep_TndItemsArray; }

  const SeriesSlot* slots() const { return items_.data(); }
  ULONG count() const { return items_.count(); }

  // A series not yet made is made now; two threads asking at once get the same object.
  HRESULT GetItem(ULONG index, IFindingsRep_TndItems** item) override {
    if (!item) return E_INVALIDARG;
    *item = nullptr;
    if (index >= items_.count()) return E_INVALIDARG;
    SeriesSlot& slot = items_.data()[index];
    IFindingsRep_TndItems* p = RefKind::itemOf(slot);
    if (!p && slot.pending) {
      auto* made = new (std::nothrow) CTndItems(nullptr, kForRead);
      if (!made) return E_OUTOFMEMORY;
      made->adopt(slot.values, slot.count);
      IFindingsRep_TndItems* expected = nullptr;
      if (std::atomic_ref(slot.item).compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
        p = made;
      } else {
        made->disown();
        made->NondelegatingRelease();
        p = expected;
      }
    }
    if ((*item = p)) p->AddRef();
    return S_OK;
  }
  HRESULT Add(IFindingsRep_TndItems* item) override { return items_.append(SeriesSlot{item, nullptr, 0, false}); }

  // Unmarshalling keeps the storage of the list.
  void dropForRead() { items_.releaseAll(); }

  // Each entry written while the items of the next one are asked for: a report's series lie all
  // over the heap, and a copy of one after the other would wait for each one's first lines.
  HRESULT writeEntries(Sink& out, ULONG n, DWORD ctx, void* pv, DWORD flags) {
    const SeriesSlot* slots = items_.data();
    if (n) prefetchSeries(slots[0]);
    HRESULT hr = S_OK;
    for (ULONG i = 0; SUCCEEDED(hr) && i < n; ++i) {
      if (i + 1 < n) prefetchSeries(slots[i + 1]);
      hr = RefKind::write(out, slots[i], ctx, pv, flags);
    }
    return hr;
  }
  static void prefetchSeries(const SeriesSlot& slot) {
    const FindingsRep_TndItem_tag* items = slot.values;
    ULONG n = slot.count;
    if (const CTndItems* own = ownObject<CTndItems>(RefKind::itemOf(slot))) items = own->items(), n = own->toSend();
    const char* p = reinterpret_cast<const char*>(items);
    const size_t bytes = std::min<size_t>(size_t{n} * sizeof *items, 4096);  // a long one: its start
    for (size_t at = 0; at < bytes; at += 64) __builtin_prefetch(p + at);
  }
};

// ---- Records with nested lists ----

// On a little-endian host whose records lay out their fields as the stream does (up to the
// reference slots), a record's fields go between the record and the stream as one block: written,
// the last unit of each text made zero; read, the texts cut as getText cuts them.
constexpr bool kShopAsStream = std::endian::native == std::endian::little &&
                               offsetof(FindingsRep_Shop_tag, PlantName) == 4 &&
                               offsetof(FindingsRep_Shop_tag, SegmentCode) == 68 &&
                               offsetof(FindingsRep_Shop_tag, SegmentName) == 72 &&
                               offsetof(FindingsRep_Shop_tag, ShopCode) == 584 &&
                               offsetof(FindingsRep_Shop_tag, ShopName) == 588 &&
                               offsetof(FindingsRep_Shop_tag, Machines) >= kFindingsRepShopBytes;
constexpr bool kMachineAsStream = std::endian::native == std::endian::little &&
                                  offsetof(FindingsRep_Machine_tag, MachineName) == 4 &&
                                  offsetof(FindingsRep_Machine_tag, ModelName) == 68 &&
                                  offsetof(FindingsRep_Machine_tag, RunHours) == 132 &&
                                  offsetof(FindingsRep_Machine_tag, Alarm) == 136 &&
                                  offsetof(FindingsRep_Machine_tag, Warning) == 140 &&
                                  offsetof(FindingsRep_Machine_tag, Recommendation) == 144 &&
                                  offsetof(FindingsRep_Machine_tag, States) == 656 &&
                                  sizeof(FindingsRep_Machine_tag) >= kFindingsRepMachineBytes;

void ShopKind::encode(uint8_t* b, const Elem& e) {
  if constexpr (kShopAsStream) {
    std::memcpy(b, &e, 652);
    for (size_t end : {4 + 62, 72 + 510, 588 + 62}) qx::putU16(b + end, 0);
  } else {
    qx::putU32(b, e.PlantCode);
    putText(b + 4, e.PlantName);
    qx::putU32(b + 68, e.SegmentCode);
    putText(b + 72, e.SegmentName);
    qx::putU32(b + 584, e.ShopCode);
    putText(b + 588, e.ShopName);
  }
  qx::putU32(b + 652, e.Machines ? 1 : 0);
}

HRESULT ShopKind::write(Sink& out, const Elem& e, DWORD ctx, void* pv, DWORD flags) {
  HRESULT hr = out.emplace<kBytes>([&e](uint8_t* b) { encode(b, e); });
  if (SUCCEEDED(hr) && e.Machines) hr = writeNested<CMachines>(out, e.Machines, ctx, pv, flags);
  return hr;
}

// The record straight into *e (the reference slot that the stream's presence word lands on set
// afterwards), or through a block.
HRESULT ShopKind::read(Input& in, Elem* e) {
  uint32_t present = 0;
  if constexpr (kShopAsStream) {
    static_assert(sizeof(Elem) >= kBytes);
    HRESULT hr = in.read(e, kBytes);
    if (FAILED(hr)) return hr;
    present = qx::getU32(reinterpret_cast<const uint8_t*>(e) + 652);
    e->Machines = nullptr;
    cutText(e->PlantName);
    cutText(e->SegmentName);
    cutText(e->ShopName);
  } else {
    uint8_t b[kBytes];
    HRESULT hr = in.read(b, kBytes);
    if (FAILED(hr)) return hr;
    *e = {};
    e->PlantCode = qx::getU32(b);
    getText(b + 4, e->PlantName);
    e->SegmentCode = qx::getU32(b + 68);
    getText(b + 72, e->SegmentName);
    e->ShopCode = qx::getU32(b + 584);
    getText(b + 588, e->ShopName);
    present = qx::getU32(b + 652);
  }
  return present ? readNested<CMachines>(in, &e->Machines) : S_OK;
}

void prefetchLine(const void* p) { __builtin_prefetch(p, 1); }

// Rounds over the records, each asking for the lines the next one reads: the series lists, their
// storage's fields, their entries, then the series objects of the first entries (or the first line
// of their items, where the released block is linked). Only a round's own reads wait, and those in
// parallel. Only a list of this library's own that the record holds the sole reference to is looked
// into: any other holder may be changing its entries.
void MachineKind::warm(const Elem* e, ULONG n) {
  for (ULONG i = 0; i < n; ++i) {
    if (e[i].States) prefetchLine(e[i].States);
    if (e[i].Regimes) prefetchLine(e[i].Regimes);
  }
  const CTndItemsArray* lists[2 * kWarmRun];
  ULONG count = 0;
  for (ULONG i = 0; i < n; ++i) {
    for (IFindingsRep_TndItemsArray* p : {e[i].States, e[i].Regimes}) {
      const CTndItemsArray* list = ownObject<CTndItemsArray>(p);
      if (list && list->RefCount() == 1) {
        prefetchLine(list->storageFields());
        lists[count++] = list;
      }
    }
  }
  for (ULONG i = 0; i < count; ++i) prefetchLine(lists[i]->slots());
  for (ULONG i = 0; i < count; ++i) {
    const SeriesSlot* slots = lists[i]->slots();
    for (ULONG k = 0, m = std::min(lists[i]->count(), kWarmRun); k < m; ++k) {
      if (IFindingsRep_TndItems* item = RefKind::itemOf(slots[k]))
        prefetchLine(item);
      else if (slots[k].values)
        prefetchLine(slots[k].values);
    }
  }
}

bool MachineKind::inPlace(const Elem& e, uint64_t* sum) {
  return addInPlace<CTndItemsArray>(sum, e.States) && addInPlace<CTndItemsArray>(sum, e.Regimes);
}

void MachineKind::encode(uint8_t* b, const Elem& e) {
  if constexpr (kMachineAsStream) {
    std::memcpy(b, &e, 656);
    for (size_t end : {4 + 62, 68 + 62, 144 + 510}) qx::putU16(b + end, 0);
  } else {
    qx::putU32(b, static_cast<uint32_t>(e.MachineCode));
    putText(b + 4, e.MachineName);
    putText(b + 68, e.ModelName);
    qx::putU32(b + 132, static_cast<uint32_t>(e.RunHours));
    qx::putU32(b + 136, static_cast<uint32_t>(e.Alarm));
    qx::putU32(b + 140, static_cast<uint32_t>(e.Warning));
    putText(b + 144, e.Recommendation);
  }
  qx::putU32(b + 656, e.States ? 1 : 0);
  qx::putU32(b + 660, e.Regimes ? 1 : 0);
}

HRESULT MachineKind::write(Sink& out, const Elem& e, DWORD ctx, void* pv, DWORD flags) {
  HRESULT hr = out.emplace<kBytes>([&e](uint8_t* b) { encode(b, e); });
  if (SUCCEEDED(hr) && e.States) hr = writeNested<CTndItemsArray>(out, e.States, ctx, pv, flags);
  if (SUCCEEDED(hr) && e.Regimes) hr = writeNested<CTndItemsArray>(out, e.Regimes, ctx, pv, flags);
  return hr;
}

// As a shop record: straight into *e where the layouts match, the two presence words landing on
// the reference slots, which are set afterwards.
HRESULT MachineKind::read(Input& in, Elem* e) {
  uint32_t states = 0, regimes = 0;
  if constexpr (kMachineAsStream) {
    HRESULT hr = in.read(e, kBytes);
    if (FAILED(hr)) return hr;
    const uint8_t* words = reinterpret_cast<const uint8_t*>(e) + 656;
    states = qx::getU32(words);
    regimes = qx::getU32(words + 4);
    e->States = e->Regimes = nullptr;
    cutText(e->MachineName);
    cutText(e->ModelName);
    cutText(e->Recommendation);
  } else {
    uint8_t b[kBytes];
    HRESULT hr = in.read(b, kBytes);
    if (FAILED(hr)) return hr;
    *e = {};
    e->MachineCode = static_cast<int32_t>(qx::getU32(b));
    getText(b + 4, e->MachineName);
    getText(b + 68, e->ModelName);
    e->RunHours = static_cast<int32_t>(qx::getU32(b + 132));
    e->Alarm = static_cast<int32_t>(qx::getU32(b + 136));
    e->Warning = static_cast<int32_t>(qx::getU32(b + 140));
    getText(b + 144, e->Recommendation);
    states = qx::getU32(b + 656);
    regimes = qx::getU32(b + 660);
  }
  HRESULT hr = S_OK;
  if (states) hr = readNested<CTndItemsArray>(in, &e->States);
  if (SUCCEEDED(hr) && regimes) hr = readNested<CTndItemsArray>(in, &e->Regimes);
  if (FAILED(hr)) release(*e);
  return hr;
}

// ---- Series entries ----

HRESULT writeItems(Sink& out, const FindingsRep_TndItem_tag* items, ULONG n) {
  if (n == 0) return S_OK;
  if constexpr (std::endian::native == std::endian::little) {
    return out.write(items, n * kFindingsRepTndItemBytes);
  } else {
    uint8_t chunk[kFindingsRepTndItemBytes * 256];
    for (ULONG i = 0; i < n;) {
      const ULONG k = n - i < 256 ? n - i : 256;
      for (ULONG j = 0; j < k; ++j) ItemKind::encode(chunk + j * kFindingsRepTndItemBytes, items[i + j]);
      const HRESULT hr = out.write(chunk, k * kFindingsRepTndItemBytes);
      if (FAILED(hr)) return hr;
      i += k;
    }
    return S_OK;
  }
}

HRESULT readItems(Input& in, FindingsRep_TndItem_tag* items, ULONG n) {
  if (n == 0) return S_OK;
  const HRESULT hr = in.read(items, n * kFindingsRepTndItemBytes);
  if constexpr (std::endian::native != std::endian::little) {
    if (SUCCEEDED(hr)) {
      for (ULONG i = 0; i < n; ++i) {
        uint8_t b[kFindingsRepTndItemBytes];
        std::memcpy(b, items + i, sizeof b);
        ItemKind::decode(b, items + i);
      }
    }
  }
  return hr;
}

bool RefKind::inPlace(const Elem& e, uint64_t* sum) {
  if (IFindingsRep_TndItems* p = itemOf(e)) return addInPlace<CTndItems>(sum, p);
  if (e.pending) *sum += kMarshalHeaderSize + 4 + uint64_t{kFindingsRepTndItemBytes} * e.count;
  return true;
}

// The presence word, then the series packet as CoMarshalInterface writes it: in place for a series
// not made yet and for one of this library's own series objects.
HRESULT RefKind::write(Sink& out, const Elem& e, DWORD ctx, void* pv, DWORD flags) {
  IFindingsRep_TndItems* p = itemOf(e);
  uint8_t b[4 + kMarshalHeaderSize + 4];
  qx::putU32(b, p || e.pending ? 1 : 0);
  const FindingsRep_TndItem_tag* items = e.values;
  ULONG n = e.count;
  bool inPlace = false;
  if (validMarshal(ctx, flags)) {
    if (const CTndItems* own = ownObject<CTndItems>(p)) {
      items = own->items();
      n = own->toSend();
      inPlace = true;
    } else {
      inPlace = !p && e.pending;
    }
  }
  if (!inPlace) {
    HRESULT hr = out.write(b, 4);
    if (SUCCEEDED(hr) && p)
      hr = writeByPlatform(out, IID_IFindingsRep_TndItems, p, ctx, pv, flags);
    else if (SUCCEEDED(hr) && e.pending)
      hr = E_INVALIDARG;  // a context or flags CoMarshalInterface refuses
    return hr;
  }
  qx::encodePacketHeader(b + 4, IID_IFindingsRep_TndItems, CLSID_FindingsRep_TndItems, 4 + kFindingsRepTndItemBytes * n);
  qx::putU32(b + 4 + kMarshalHeaderSize, n);
  HRESULT hr = out.write(b, sizeof b);
  if (SUCCEEDED(hr)) hr = writeItems(out, items, n);
  return hr;
}

// The presence word, then the series packet: one of this library's series stays plain items
// (read in place), any other is read by CoUnmarshalInterface.
HRESULT RefKind::read(Input& in, Elem* e) {
  uint8_t b[4];
  HRESULT hr = in.read(b, 4);
  if (FAILED(hr)) return hr;
  *e = {};
  if (!qx::getU32(b)) return S_OK;
  uint32_t payload = 0;
  bool own = false;
  if (FAILED(hr = ownPacketHeader(in, CLSID_FindingsRep_TndItems, &payload, &own))) return hr;
  if (!own) return readByPlatform(in, IID_IFindingsRep_TndItems, reinterpret_cast<void**>(&e->item));
  // As a new series reads its packet; one that fails leaves the stream past its payload, as
  // CoUnmarshalInterface does.
  Input body(in, payload);
  auto failed = [&](HRESULT why) {
    in.pass(body);
    return why;
  };
  if (FAILED(hr = body.read(b, 4))) return failed(hr);
  const uint32_t n = qx::getU32(b);
  if (FAILED(hr = body.holds(n, kFindingsRepTndItemBytes))) return failed(hr);
  if (uint64_t{n} * sizeof(FindingsRep_TndItem_tag) > kMaxStorageBytes) return failed(E_OUTOFMEMORY);
  FindingsRep_TndItem_tag* values = nullptr;
  if (n) {
    values = static_cast<FindingsRep_TndItem_tag*>(qx::AllocateCachedBlock(sizeof(FindingsRep_TndItem_tag) * n));
    if (!values) return failed(E_OUTOFMEMORY);
  }
  hr = readItems(body, values, n);
  if (FAILED(hr)) {
    if (values) qx::ReleaseCachedBlock(values, sizeof(FindingsRep_TndItem_tag) * n);
    return failed(hr);
  }
  in.pass(body);
  *e = SeriesSlot{nullptr, values, n, true};
  return S_OK;
}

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
