// IStream and ILockBytes over an HGLOBAL block. The block's mutex guards its bytes and every
// position of the streams on it, so clones can be used from several threads.
#include <algorithm>
#include <typeinfo>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "storage/internal.h"

namespace qx::storage {

// Puts a stream with a position (MemoryStream) and a byte array without one (MemoryLockBytes) on
// the memory of a global handle. Both are made by createOnGlobal, which wraps the block in a
// SharedBlock; clones share that wrapper, so its end comes with the last of them. Reads and writes
// lock the block, then go through bounded copies that grow it where needed. The free functions
// near the end test for exactly a MemoryStream and forward to its extra methods, some of which
// lend out pointers that are used after the lock is gone.
HRESULT seekTarget(uint64_t pos, uint64_t size, LARGE_INTEGER move, DWORD origin, uint64_t& out) {
  uint64_t base;
  switch (origin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = pos; break;
    case STREAM_SEEK_END: base = size; break;
    default: return STG_E_INVALIDFUNCTION;
  }
  int64_t d = move.QuadPart;
  if (d < 0) {
    uint64_t back = static_cast<uint64_t>(-(d + 1)) + 1;  // |d| without overflow at INT64_MIN
    // Nothing lies before 0: from position 10 a move of -4 gives 6, and one of -11 is refused.
    if (back > base) return STG_E_INVALIDFUNCTION;
    out = base - back;
  } else {
    uint64_t fwd = static_cast<uint64_t>(d);
    // Testing fwd alone first keeps the sum from wrapping. The target may lie beyond size; seeking
    // there grows nothing.
    if (fwd > kMaxStreamBytes || base + fwd > kMaxStreamBytes) return STG_E_INVALIDFUNCTION;
    out = base + fwd;
  }
  return S_OK;
}

// A source that ends early is a success with smaller totals. The totals are also reported when a
// Read or Write fails, but not when the buffer cannot be allocated.
HRESULT copyStream(IStream* src, IStream* dst, uint64_t cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) {
  uint64_t totalRead = 0, totalWritten = 0;
  HRESULT hr = S_OK;
  if (cb > 0) {
    // Caps the buffer, so a caller may pass a huge cb to mean everything up to the end.
    constexpr uint64_t kChunk = 1 << 20;
    std::vector<uint8_t> buffer;
    try {
      buffer.resize(static_cast<size_t>(std::min(cb, kChunk)));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    while (totalRead < cb) {
      ULONG want = static_cast<ULONG>(std::min<uint64_t>(cb - totalRead, buffer.size()));
      ULONG got = 0;
      hr = src->Read(buffer.data(), want, &got);
      if (FAILED(hr)) break;
      totalRead += got;
      if (got == 0) break;
      ULONG put = 0;
      hr = dst->Write(buffer.data(), got, &put);
      // Added before the result is looked at, so bytes a failing Write reports as stored still
      // count.
      totalWritten += put;
      if (FAILED(hr)) break;
      if (put < got) {
        hr = STG_E_MEDIUMFULL;
        break;
      }
      // A short read is taken as the end of the source, which saves a further Read.
      if (got < want) break;
    }
    // Flattens other success codes, such as S_FALSE from a Read at the end, to S_OK.
    if (SUCCEEDED(hr)) hr = S_OK;
  }
  if (pcbRead) pcbRead->QuadPart = totalRead;
  if (pcbWritten) pcbWritten->QuadPart = totalWritten;
  return hr;
}

namespace {

// The block shared by a stream and its clones; frees the handle at the end if asked to.
struct SharedBlock {
  // Keeps the memory alive even after the handle itself has been freed.
  std::shared_ptr<GlobalBlock> block;
  bool deleteOnRelease = false;
  ~SharedBlock() {
    // Does nothing if the handle was freed meanwhile, because freeGlobalBlock checks that it still
    // names this block.
    if (deleteOnRelease) freeGlobalBlock(block);
  }
};

// Reads up to cb bytes at offset; needs the block's mutex.
ULONG readAt(GlobalBlock& b, uint64_t offset, void* pv, ULONG cb) {
  // Also keeps the subtraction below from wrapping. With size 10, offset 8 and cb 5, 2 bytes are
  // read.
  if (offset >= b.size) return 0;
  ULONG n = static_cast<ULONG>(std::min<uint64_t>(cb, b.size - offset));
  std::memcpy(pv, b.data + offset, n);
  return n;
}

// Writes cb bytes at offset, growing the block; needs the block's mutex. From minPastCache bytes
// of block on (counting what the write adds), the bytes are stored past the cache.
HRESULT writeAt(GlobalBlock& b, uint64_t offset, const void* pv, ULONG cb, uint64_t minPastCache = UINT64_MAX) {
  // An empty write past the end does not extend the block.
  if (cb == 0) return S_OK;
  // Cannot wrap as long as offset is at most kMaxStreamBytes, which the callers ensure.
  uint64_t end = offset + cb;
  if (end > kMaxStreamBytes) return STG_E_MEDIUMFULL;
  if (end > b.size) {
    // May reallocate, so b.data must be read afterwards. On failure neither size nor contents have
    // changed.
    if (!b.reserve(static_cast<size_t>(end), false)) return STG_E_MEDIUMFULL;
    // reserve does not clear what it adds. Writing 2 bytes at offset 10 of a 4-byte block zeroes
    // bytes 4 to 9 and makes the size 12.
    if (offset > b.size) std::memset(b.data + b.size, 0, static_cast<size_t>(offset - b.size));  // the gap
    b.size = static_cast<size_t>(end);
  }
  // The size already includes this write. The default threshold of UINT64_MAX is out of reach, so
  // plain writes use memcpy.
  if (b.size >= minPastCache)
    copyPastCache(b.data + offset, pv, cb);
  else
    std::memcpy(b.data + offset, pv, cb);
  return S_OK;
}

// Fields other than type, size and mode stay zero; there is no name, so the callers ignore the
// stat flags.
void fillStat(STATSTG* s, DWORD type, uint64_t size) {
  *s = STATSTG{};
  s->type = type;
  s->cbSize.QuadPart = size;
  s->grfMode = STGM_READWRITE;
}

// Being final matters to the free functions below, which compare the exact type before they cast.
// A failed write leaves the position where it was.
class MemoryStream final : public qx::ComObject<MemoryStream, IStream> {
 public:
  // block_ is bound through shared_, since the parameter has been moved from by then.
  explicit MemoryStream(std::shared_ptr<SharedBlock> shared, uint64_t pos = 0)
      : shared_(std::move(shared)), block_(*shared_->block), pos_(pos) {}

  // Read under the lock because GlobalReAlloc gives a fixed block a new handle when it moves.
  HGLOBAL handle() {
    std::lock_guard lock(block_.mutex);
    return block_.handle;
  }

  // fn runs with the mutex held, so it must not call back into this stream or the Global functions
  // for this block: the mutex is not recursive. The pointer is good only during the call.
  bool edit(MemoryStreamEdit fn, void* context) {
    std::lock_guard lock(block_.mutex);
    return fn(context, block_.data, block_.size, pos_);
  }

  // Taking the position and writing under one lock means no other thread can move the stream in
  // between. start is set even if the write fails.
  HRESULT writeFrom(const void* pv, ULONG cb, uint64_t* start) {
    std::lock_guard lock(block_.mutex);
    *start = pos_;
    HRESULT hr = writeAt(block_, pos_, pv, cb);
    if (SUCCEEDED(hr)) pos_ += cb;
    return hr;
  }

  // put is set on success only; writeMemoryStreamPastCache zeroes it beforehand.
  HRESULT writePastCache(const void* pv, ULONG cb, ULONG* put, size_t minStreamBytes) {
    std::lock_guard lock(block_.mutex);
    HRESULT hr = writeAt(block_, pos_, pv, cb, minStreamBytes);
    if (FAILED(hr)) return hr;
    pos_ += cb;
    *put = cb;
    return S_OK;
  }

  ULONG readPastCache(void* pv, ULONG cb, size_t minStreamBytes) {
    std::lock_guard lock(block_.mutex);
    if (pos_ >= block_.size) return 0;
    const ULONG n = static_cast<ULONG>(std::min<uint64_t>(cb, block_.size - pos_));
    // The size of the whole stream decides, not that of this read.
    if (block_.size >= minStreamBytes)
      copyPastCache(pv, block_.data + pos_, n);
    else
      std::memcpy(pv, block_.data + pos_, n);
    pos_ += n;
    return n;
  }

  // Makes room for n bytes at the position and lends them; size and position wait for endWrite.
  // The lock ends with the call, so nothing may grow the block until then, or the pointer may go
  // stale. Null means the room cannot be given, or n is 0.
  uint8_t* beginWrite(size_t n) {
    std::lock_guard lock(block_.mutex);
    // n is compared with the maximum first so that the subtraction cannot wrap.
    if (n == 0 || n > kMaxStreamBytes || pos_ > kMaxStreamBytes - n) return nullptr;
    if (!block_.reserve(static_cast<size_t>(pos_ + n), false)) return nullptr;
    return block_.data + pos_;
  }

  // Takes in the bytes the caller filled, which may be fewer than were lent. With size and
  // position 100, a loan of 50 and 30 used, both become 130.
  HRESULT endWrite(size_t used) {
    std::lock_guard lock(block_.mutex);
    if (used == 0) return S_OK;
    // Checked against the capacity, as the lent bytes usually lie beyond the size.
    if (pos_ > block_.capacity || used > block_.capacity - pos_) return E_INVALIDARG;
    const uint64_t end = pos_ + used;
    if (end > block_.size) {
      // The caller filled bytes from the position on; those between the old end and the position
      // are still undefined.
      if (pos_ > block_.size) std::memset(block_.data + block_.size, 0, static_cast<size_t>(pos_ - block_.size));
      block_.size = static_cast<size_t>(end);
    }
    pos_ = end;
    return S_OK;
  }

  // An offset past the end yields the end pointer and a count of 0. The pointer outlives the lock
  // and holds only until the block is reallocated or freed.
  void bytesAt(uint64_t offset, const uint8_t** bytes, uint64_t* count) {
    std::lock_guard lock(block_.mutex);
    if (offset == UINT64_MAX) offset = pos_;
    *bytes = block_.data + std::min<uint64_t>(offset, block_.size);
    *count = offset < block_.size ? block_.size - offset : 0;
  }

  // Reaching the end is no error: the result is S_OK and just the count tells.
  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    std::lock_guard lock(block_.mutex);
    ULONG n = readAt(block_, pos_, pv, cb);
    pos_ += n;
    if (pcbRead) *pcbRead = n;
    return S_OK;
  }

  // All or nothing: on failure the count stays 0 and the position does not move.
  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    std::lock_guard lock(block_.mutex);
    HRESULT hr = writeAt(block_, pos_, pv, cb);
    if (FAILED(hr)) return hr;
    pos_ += cb;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
  }

  // Moving by 0 from STREAM_SEEK_CUR is the way to ask for the position.
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override {
    std::lock_guard lock(block_.mutex);
    uint64_t target;
    HRESULT hr = seekTarget(pos_, block_.size, move, origin, target);
    if (FAILED(hr)) return hr;
    pos_ = target;
    if (newPos) newPos->QuadPart = pos_;
    return S_OK;
  }

  // The position stays, even beyond a smaller size; a Read there gives 0 bytes and a Write zeroes
  // the gap. A fixed block cannot grow past its capacity.
  HRESULT SetSize(ULARGE_INTEGER size) override {
    if (size.QuadPart > kMaxStreamBytes) return STG_E_MEDIUMFULL;
    std::lock_guard lock(block_.mutex);
    return block_.resize(static_cast<size_t>(size.QuadPart), false) ? S_OK : STG_E_MEDIUMFULL;
  }

  HRESULT CopyTo(IStream* dst, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override {
    if (!dst) return STG_E_INVALIDPOINTER;
    // Called without the lock: Read and Write each take the mutex, and dst may be a clone on the
    // same block.
    return copyStream(this, dst, cb.QuadPart, pcbRead, pcbWritten);
  }

  // Writes go straight to the block, so there is nothing to commit and Revert undoes nothing.
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  HRESULT Stat(STATSTG* s, DWORD) override {
    if (!s) return STG_E_INVALIDPOINTER;
    std::lock_guard lock(block_.mutex);
    fillStat(s, STGTY_STREAM, block_.size);
    return S_OK;
  }

  // The clone sees the same bytes but moves on its own from the position copied here.
  HRESULT Clone(IStream** pp) override {
    if (!pp) return STG_E_INVALIDPOINTER;
    uint64_t pos;
    {
      std::lock_guard lock(block_.mutex);
      pos = pos_;
    }
    *pp = new MemoryStream(shared_, pos);
    return S_OK;
  }

 private:
  // Must be declared before block_, whose initialiser reads it.
  std::shared_ptr<SharedBlock> shared_;
  GlobalBlock& block_;  // *shared_->block, kept for the hot paths
  uint64_t pos_;        // guarded by block_.mutex
};

class MemoryLockBytes final : public qx::ComObject<MemoryLockBytes, ILockBytes> {
 public:
  explicit MemoryLockBytes(std::shared_ptr<SharedBlock> shared) : shared_(std::move(shared)), block_(*shared_->block) {}

  HGLOBAL handle() {
    std::lock_guard lock(block_.mutex);
    return block_.handle;
  }

  HRESULT ReadAt(ULARGE_INTEGER offset, void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    std::lock_guard lock(block_.mutex);
    ULONG n = readAt(block_, offset.QuadPart, pv, cb);
    if (pcbRead) *pcbRead = n;
    return S_OK;
  }

  HRESULT WriteAt(ULARGE_INTEGER offset, const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    // The offset comes straight from the caller, unlike a stream's bounded position. UINT64_MAX
    // with cb 2 would wrap to an end of 1 in writeAt.
    if (offset.QuadPart > kMaxStreamBytes) return STG_E_MEDIUMFULL;
    std::lock_guard lock(block_.mutex);
    HRESULT hr = writeAt(block_, offset.QuadPart, pv, cb);
    if (FAILED(hr)) return hr;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
  }

  HRESULT Flush() override { return S_OK; }

  HRESULT SetSize(ULARGE_INTEGER size) override {
    if (size.QuadPart > kMaxStreamBytes) return STG_E_MEDIUMFULL;
    std::lock_guard lock(block_.mutex);
    return block_.resize(static_cast<size_t>(size.QuadPart), false) ? S_OK : STG_E_MEDIUMFULL;
  }

  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  HRESULT Stat(STATSTG* s, DWORD) override {
    if (!s) return STG_E_INVALIDPOINTER;
    std::lock_guard lock(block_.mutex);
    fillStat(s, STGTY_LOCKBYTES, block_.size);
    return S_OK;
  }

 private:
  // Declared before block_ for the same reason as in MemoryStream.
  std::shared_ptr<SharedBlock> shared_;
  GlobalBlock& block_;
};

HRESULT sharedBlockFor(HGLOBAL h, BOOL deleteOnRelease, std::shared_ptr<SharedBlock>& out) {
  // A block made here is the caller's to free (through GetHGlobalFromStream) unless
  // fDeleteOnRelease hands it to the stream.
  if (!h) h = GlobalAlloc(GMEM_MOVEABLE, 0);
  if (!h) return E_OUTOFMEMORY;
  auto block = findGlobal(h);
  if (!block) return E_INVALIDARG;
  // Each creation gets its own wrapper, even on the same handle. If one of them frees the handle,
  // the others keep the memory.
  out = std::make_shared<SharedBlock>();
  out->block = std::move(block);
  out->deleteOnRelease = deleteOnRelease != FALSE;
  return S_OK;
}

// A stream or byte array (Object) on a handle; a null handle gets a new block.
template <class Object, class Interface>
HRESULT createOnGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, Interface** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  std::shared_ptr<SharedBlock> shared;
  HRESULT hr = sharedBlockFor(hGlobal, fDeleteOnRelease, shared);
  if (FAILED(hr)) return hr;
  *out = new Object(std::move(shared));
  return S_OK;
}

// The handle under an object made by createOnGlobal; E_INVALIDARG for any other object.
template <class Object, class Interface>
HRESULT globalOf(Interface* p, HGLOBAL* phglobal) {
  if (!phglobal) return E_INVALIDARG;
  *phglobal = nullptr;
  // Gives null for a null p as well as for a foreign object, so both end in E_INVALIDARG.
  auto* mem = dynamic_cast<Object*>(p);
  if (!mem) return E_INVALIDARG;
  *phglobal = mem->handle();
  return S_OK;
}

}  // namespace

#if defined(__x86_64__)
namespace {

// Whole lines with one 64-byte store each, where the processor has them: a line goes out as one
// write, where four 16-byte stores can leave it in parts. to is 64-byte aligned.
__attribute__((target("avx512f"))) void streamLines64(uint8_t* to, const uint8_t* from, size_t lines) {
  // The streaming store needs the aligned destination; the source may lie anywhere. Call this only
  // when wideStores() is true, or the instruction is illegal.
  for (; lines > 0; --lines, to += 64, from += 64)
    _mm512_stream_si512(reinterpret_cast<__m512i*>(to), _mm512_loadu_si512(from));
}

// The same job with SSE2, which every x86-64 processor has. The four stores to a line follow one
// another directly.
void streamLines16(uint8_t* to, const uint8_t* from, size_t lines) {
  for (; lines > 0; --lines, to += 64, from += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(to), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + 48), e);
  }
}

// The processor is asked once; later calls read the stored answer.
bool wideStores() {
  static const bool wide = [] {
    __builtin_cpu_init();  // also when first asked from a static constructor
    return __builtin_cpu_supports("avx512f") != 0;
  }();
  return wide;
}

}  // namespace
#endif

// The ranges must not overlap, as parts go through memcpy.
void copyPastCache(void* to, const void* from, size_t n) {
#if defined(__x86_64__)
  // Below a few lines the cache is the better place; the head up to a line boundary and the
  // tail go through memcpy.
  constexpr size_t kMinBytes = 1024;
  if (n >= kMinBytes) {
    auto* d = static_cast<uint8_t*>(to);
    auto* s = static_cast<const uint8_t*>(from);
    // An address ending in 0x10 is 16 into its line, giving a head of 48; an aligned one gives 0.
    // For n = 1024 that head leaves 976 bytes: 15 lines and a tail of 16.
    const size_t head = (64 - (reinterpret_cast<uintptr_t>(d) & 63)) & 63;
    std::memcpy(d, s, head);
    d += head, s += head, n -= head;
    const size_t lines = n / 64;
    if (wideStores())
      streamLines64(d, s, lines);
    else
      streamLines16(d, s, lines);
    _mm_sfence();  // the stores are seen in order with the caller's later ones
    // Leaves just the tail for the last memcpy, which copies everything when this branch is
    // skipped.
    to = d + lines * 64, from = s + lines * 64, n -= lines * 64;
  }
#endif
  std::memcpy(to, from, n);
}

bool writeMemoryStream(IStream* stm, const void* pv, ULONG cb, uint64_t* start, HRESULT* hr) {
  // The null test must come first, since typeid of a null dereference throws. On false, start and
  // hr are not touched.
  if (!stm || typeid(*stm) != typeid(MemoryStream)) return false;
  *hr = static_cast<MemoryStream*>(stm)->writeFrom(pv, cb, start);
  return true;
}

bool writeMemoryStreamPastCache(IStream* stm, const void* pv, ULONG cb, ULONG* put, size_t minStreamBytes,
                                HRESULT* hr) {
  if (!stm || typeid(*stm) != typeid(MemoryStream)) return false;
  *put = 0;
  *hr = static_cast<MemoryStream*>(stm)->writePastCache(pv, cb, put, minStreamBytes);
  return true;
}

bool readMemoryStreamPastCache(IStream* stm, void* pv, ULONG cb, ULONG* got, size_t minStreamBytes) {
  if (!stm || typeid(*stm) != typeid(MemoryStream)) return false;
  *got = static_cast<MemoryStream*>(stm)->readPastCache(pv, cb, minStreamBytes);
  return true;
}

// True with a null *bytes means that the stream is a memory stream but cannot lend n bytes; false
// means another kind of stream.
bool beginMemoryStreamWrite(IStream* stm, size_t n, uint8_t** bytes) {
  if (!stm || typeid(*stm) != typeid(MemoryStream)) return false;
  *bytes = static_cast<MemoryStream*>(stm)->beginWrite(n);
  return true;
}

bool endMemoryStreamWrite(IStream* stm, size_t used, HRESULT* hr) {
  if (!stm || typeid(*stm) != typeid(MemoryStream)) return false;
  *hr = static_cast<MemoryStream*>(stm)->endWrite(used);
  return true;
}

bool memoryStreamBytes(IStream* stm, uint64_t offset, const uint8_t** bytes, uint64_t* count) {
  if (!stm || typeid(*stm) != typeid(MemoryStream)) return false;
  static_cast<MemoryStream*>(stm)->bytesAt(offset, bytes, count);
  return true;
}

bool editMemoryStream(IStream* stm, MemoryStreamEdit fn, void* context) {
  // The exact type (a pointer comparison for a class of this file), not a cast through the
  // hierarchy: the caller asks on every packet it writes.
  if (!stm || typeid(*stm) != typeid(MemoryStream)) return false;
  // False here can also come from fn itself, so a caller cannot tell that from a foreign stream.
  return static_cast<MemoryStream*>(stm)->edit(fn, context);
}

}  // namespace qx::storage

using namespace qx::storage;

HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, IStream** ppstm) {
  return createOnGlobal<MemoryStream>(hGlobal, fDeleteOnRelease, ppstm);
}

// Ownership does not change: the stream still frees the handle at its end if it was made to.
HRESULT GetHGlobalFromStream(IStream* pstm, HGLOBAL* phglobal) { return globalOf<MemoryStream>(pstm, phglobal); }

HRESULT CreateILockBytesOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, ILockBytes** pplkbyt) {
  return createOnGlobal<MemoryLockBytes>(hGlobal, fDeleteOnRelease, pplkbyt);
}

HRESULT GetHGlobalFromILockBytes(ILockBytes* plkbyt, HGLOBAL* phglobal) {
  return globalOf<MemoryLockBytes>(plkbyt, phglobal);
}
