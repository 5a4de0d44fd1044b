// The stream an unmarshaller reads its payload from: a read-only window over the packet's
// payload in the outer stream, so no unmarshaller can read past its own payload.
//
// A packet inside a packet (an object's payload holds the packets of the objects it holds) gets
// a window straight on the stream under its parent's window, not one reading through the
// parent: every read of a deep payload is then one hop, not one per level. The parent is
// not used while its child is open, and learns the child's position when the child closes.
//
// Windows nobody kept after their packet was read are reused by the next packet on the
// thread: a copy of an object graph reads one packet per object.
#include <algorithm>
#include <typeinfo>

#include "marshal/marshal_internal.h"
#include "qx/coldread.h"
#include "qx/streamlend.h"
#include "storage/internal.h"

namespace qx::marshal {

HRESULT readColdIfBig(IStream* stm, void* pv, ULONG cb, ULONG* pcbRead, size_t minStreamBytes);

class PayloadWindow final : public ComObject<PayloadWindow, IStream> {
 public:
  PayloadWindow() = default;

  // Whether the caller's reference is the only one (nobody kept the window).
  bool sole() const { return soleReference(); }

  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (!outer_) return STG_E_REVERTED;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    ULONG n = static_cast<ULONG>(std::min<uint64_t>(cb, size_ - pos_));
    ULONG got = 0;
    HRESULT hr = n ? outer_->Read(pv, n, &got) : S_OK;
    if (got > n) got = n;  // a misbehaving outer stream cannot push the window past its end
    pos_ += got;
    if (pcbRead) *pcbRead = got;
    return FAILED(hr) ? hr : S_OK;  // a short count at the window's end, as memory streams do
  }
  // Read, with the bytes stored past the cache when the stream under the window holds at least
  // minStreamBytes (qx::ReadIntoColdMemory, qx::ReadPartOfBigCopy).
  HRESULT readIntoColdMemory(void* pv, ULONG cb, ULONG* pcbRead, size_t minStreamBytes) {
    *pcbRead = 0;
    if (!outer_) return STG_E_REVERTED;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    ULONG n = static_cast<ULONG>(std::min<uint64_t>(cb, size_ - pos_));
    ULONG got = 0;
    HRESULT hr = n ? readColdIfBig(outer_, pv, n, &got, minStreamBytes) : S_OK;
    if (got > n) got = n;
    pos_ += got;
    *pcbRead = got;
    return FAILED(hr) ? hr : S_OK;
  }
  // The bytes from the window's position to its end, when it lies on a memory stream.
  bool lend(const uint8_t** bytes, uint64_t* count) {
    if (!outer_ || !storage::memoryStreamBytes(outer_, base_ + pos_, bytes, count)) return false;
    *count = std::min(*count, size_ - pos_);
    return true;
  }
  HRESULT Write(const void*, ULONG, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    return STG_E_ACCESSDENIED;
  }

  HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override {
    if (!outer_) return STG_E_REVERTED;
    int64_t from = 0;
    switch (dwOrigin) {
      case STREAM_SEEK_SET: from = 0; break;
      case STREAM_SEEK_CUR: from = static_cast<int64_t>(pos_); break;
      case STREAM_SEEK_END: from = static_cast<int64_t>(size_); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    int64_t move = dlibMove.QuadPart;
    // Within the window only: the payload is all an unmarshaller may see.
    if ((move < 0 && -(move + 1) >= from) || (move > 0 && static_cast<uint64_t>(move) > size_ - from))
      return STG_E_INVALIDFUNCTION;
    uint64_t target = static_cast<uint64_t>(from + move);
    if (target != pos_) {
      HRESULT hr = seekTo(outer_, base_ + target);
      if (FAILED(hr)) return hr;
      pos_ = target;
    }
    if (plibNewPosition) plibNewPosition->QuadPart = pos_;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
  HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override {
    if (pcbRead) pcbRead->QuadPart = 0;
    if (pcbWritten) pcbWritten->QuadPart = 0;
    if (!pstm) return STG_E_INVALIDPOINTER;
    uint8_t buf[16384];
    uint64_t left = cb.QuadPart, read = 0, written = 0;
    HRESULT hr = S_OK;
    while (left > 0) {
      ULONG got = 0;
      hr = Read(buf, static_cast<ULONG>(std::min<uint64_t>(left, sizeof buf)), &got);
      if (FAILED(hr) || got == 0) break;
      read += got;
      ULONG put = 0;
      hr = pstm->Write(buf, got, &put);
      written += put;
      if (FAILED(hr)) break;
      if (put != got) {
        hr = STG_E_MEDIUMFULL;
        break;
      }
      left -= got;
    }
    if (pcbRead) pcbRead->QuadPart = read;
    if (pcbWritten) pcbWritten->QuadPart = written;
    return FAILED(hr) ? hr : S_OK;
  }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* pstatstg, DWORD) override {
    if (!pstatstg) return STG_E_INVALIDPOINTER;
    *pstatstg = STATSTG{};
    pstatstg->type = STGTY_STREAM;
    pstatstg->cbSize.QuadPart = size_;
    pstatstg->grfMode = STGM_READ;
    return S_OK;
  }
  HRESULT Clone(IStream** ppstm) override {
    if (ppstm) *ppstm = nullptr;
    return STG_E_INVALIDFUNCTION;
  }

  // Detaches the outer stream; a window opened on its parent's stream hands the parent the
  // position it reached. Answers the window that was innermost when this one was opened.
  PayloadWindow* close() {
    if (parent_) parent_->pos_ = base_ - parent_->base_ + pos_;
    PayloadWindow* enclosing = enclosing_;
    parent_ = enclosing_ = nullptr;
    outer_ = nullptr;
    return enclosing;
  }

  void open(IStream* outer, uint64_t base, uint64_t size, PayloadWindow* parent, PayloadWindow* enclosing) {
    outer_ = outer;
    base_ = base;
    size_ = size;
    pos_ = 0;
    parent_ = parent;
    enclosing_ = enclosing;
  }
  IStream* outer() const { return outer_; }
  uint64_t base() const { return base_; }

 private:
  ~PayloadWindow() override = default;

  // Not a reference: the window is open only while the packet is read, within the call of the
  // reader that holds the outer stream, and close() forgets it.
  IStream* outer_ = nullptr;
  uint64_t base_ = 0, size_ = 0, pos_ = 0;
  PayloadWindow* parent_ = nullptr;     // the window whose stream this one reads, if opened in one
  PayloadWindow* enclosing_ = nullptr;  // the innermost open window on the thread at opening
};

namespace {

// The innermost window open on this thread (windows open and close in nested order) and the
// closed windows kept for reuse. Plain data, so that every packet reaches it in one look-up of
// the thread's storage; the kept windows are given back at the thread's end by t_keptWindows,
// made when the first window is kept.
struct ThreadWindows {
  static constexpr int kKept = 16;
  PayloadWindow* innermost = nullptr;
  PayloadWindow* kept[kKept] = {};
  int keptCount = 0;
  bool releaseAtExit = false;  // t_keptWindows made
};
thread_local ThreadWindows t_windows;

struct KeptWindows {
  ~KeptWindows() {
    ThreadWindows& tw = threadLocal(t_windows);
    for (int i = 0; i < tw.keptCount; ++i) tw.kept[i]->Release();
    tw.keptCount = 0;
  }
};
thread_local KeptWindows t_keptWindows;

}  // namespace

ComPtr<IStream> openWindow(IStream* outer, uint64_t base, uint64_t size, PayloadWindow** window) {
  ThreadWindows& tw = threadLocal(t_windows);
  PayloadWindow* parent = nullptr;
  if (tw.innermost && outer == static_cast<IStream*>(tw.innermost) && tw.innermost->outer()) {
    // A packet read from the innermost window: the new window reads that window's stream.
    parent = tw.innermost;
    outer = parent->outer();
    base += parent->base();
  }
  PayloadWindow* w = tw.keptCount > 0 ? tw.kept[--tw.keptCount] : new PayloadWindow;
  w->open(outer, base, size, parent, tw.innermost);
  tw.innermost = w;
  *window = w;
  return ComPtr<IStream>::attach(w);
}

void closeWindow(PayloadWindow* window, ComPtr<IStream>& ref) {
  ThreadWindows& tw = threadLocal(t_windows);
  PayloadWindow* enclosing = window->close();
  if (tw.innermost == window) tw.innermost = enclosing;
  if (ref.get() == static_cast<IStream*>(window) && window->sole() && tw.keptCount < ThreadWindows::kKept) {
    if (!tw.releaseAtExit) {
      static_cast<void>(&t_keptWindows);  // made now, destroyed at the thread's end
      tw.releaseAtExit = true;
    }
    tw.kept[tw.keptCount++] = static_cast<PayloadWindow*>(ref.detach());
  }
}

}  // namespace qx::marshal

namespace qx {
namespace marshal {

HRESULT readColdIfBig(IStream* stm, void* pv, ULONG cb, ULONG* pcbRead, size_t minStreamBytes) {
  ULONG got = 0;
  HRESULT hr = S_OK;
  if (!stm) {
    hr = E_POINTER;
  } else if (!pv && cb) {
    hr = STG_E_INVALIDPOINTER;
  } else if (typeid(*stm) == typeid(PayloadWindow)) {
    hr = static_cast<PayloadWindow*>(stm)->readIntoColdMemory(pv, cb, &got, minStreamBytes);
  } else if (!storage::readMemoryStreamPastCache(stm, pv, cb, &got, minStreamBytes)) {
    return stm->Read(pv, cb, pcbRead);
  }
  if (pcbRead) *pcbRead = got;
  return hr;
}

}  // namespace marshal

HRESULT ReadIntoColdMemory(IStream* stm, void* pv, ULONG cb, ULONG* pcbRead) {
  return marshal::readColdIfBig(stm, pv, cb, pcbRead, 0);
}

HRESULT ReadPartOfBigCopy(IStream* stm, void* pv, ULONG cb, ULONG* pcbRead) {
  return marshal::readColdIfBig(stm, pv, cb, pcbRead, kBigCopyBytes);
}

uint8_t* BeginStreamWrite(IStream* stm, size_t n) {
  uint8_t* bytes = nullptr;
  return storage::beginMemoryStreamWrite(stm, n, &bytes) ? bytes : nullptr;
}

HRESULT EndStreamWrite(IStream* stm, size_t used) {
  HRESULT hr = E_INVALIDARG;
  return storage::endMemoryStreamWrite(stm, used, &hr) ? hr : E_INVALIDARG;
}

bool LendStreamBytes(IStream* stm, const uint8_t** bytes, uint64_t* count) {
  if (!stm) return false;
  if (typeid(*stm) == typeid(marshal::PayloadWindow)) return static_cast<marshal::PayloadWindow*>(stm)->lend(bytes, count);
  return storage::memoryStreamBytes(stm, UINT64_MAX, bytes, count);
}

HRESULT WritePartOfBigCopy(IStream* stm, const void* pv, ULONG cb, ULONG* pcbWritten) {
  if (pcbWritten) *pcbWritten = 0;
  if (!stm) return E_POINTER;
  if (!pv && cb) return STG_E_INVALIDPOINTER;
  ULONG put = 0;
  HRESULT hr = S_OK;
  if (!storage::writeMemoryStreamPastCache(stm, pv, cb, &put, kBigCopyBytes, &hr)) return stm->Write(pv, cb, pcbWritten);
  if (pcbWritten) *pcbWritten = put;
  return hr;
}

}  // namespace qx
