// TStaticHeapStream: an IStream over exactly one block of a heap file. The trend storages hand
// it to a data object for one serialisation into, or out of, the block of a trend record. It is
// made with new, used by one thread for one operation and released; releasing it never frees the
// block, which belongs to the record that names its handle.
#pragma once

#include "qx/storage.h"
#include "qxfw/unknown.h"
#include "qxutilcls/heapfile.h"

class TStaticHeapStream : public TUnknownT<TUnknown, IStream> {
 public:
  explicit TStaticHeapStream(IUnknown* pUnkOuter = nullptr) : TUnknownT(pUnkOuter) {}

  // Answers IStream and IUnknown only.
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Allocates a block of `size` bytes and works on it from its start; the stream's size is
  // `size`. Returns the block's handle (HEAP_INVALID_HANDLE when the heap refused).
  DWORD AttachNew(IHeapAccess* pHeap, DWORD size);
  // Works on an existing block from its start; the size is left as it is (0 for a fresh stream).
  HRESULT Attach(IHeapAccess* pHeap, DWORD handle);
  DWORD Handle() const { return m_handle; }
  DWORD Size() const { return m_size; }

  // ---- IStream ----
  // Reads and writes move the position only when the heap took the whole range; a range beyond
  // the block fails as a whole with the heap's code.
  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
  // Positions are 32-bit; only the low 32 bits of the offset count and no range is checked.
  HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
  HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

 private:
  // The number of bytes the stream holds: the size it allocated, grown to the end of what was
  // written (never the block's usable size, which the heap rounds up).
  DWORD m_size = 0;
  DWORD m_handle = HEAP_INVALID_HANDLE;
  IHeapAccess* m_pHeap = nullptr;  // not counted: the trend storage keeps the heap alive
  DWORD m_position = 0;
};
