/*
 * Moves bytes between IStream callers and one heap block. AttachNew or Attach has to come first,
 * as they set the heap, the handle and position 0 that Read, Write and Seek share. Until then Read
 * and Write return E_UNEXPECTED, and a transfer the heap refuses leaves the position where it was.
 */
#include "heapstream.h"

HRESULT TStaticHeapStream::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_IStream) return ReturnInterface(static_cast<IStream*>(this), ppv);
  return TUnknown::NondelegatingQueryInterface(riid, ppv);
}

DWORD TStaticHeapStream::AttachNew(IHeapAccess* pHeap, DWORD size) {
  m_position = 0;
  m_pHeap = pHeap;
  m_size = size;
  m_handle = pHeap ? pHeap->Alloc(size) : HEAP_INVALID_HANDLE;
  return m_handle;
}

HRESULT TStaticHeapStream::Attach(IHeapAccess* pHeap, DWORD handle) {
  m_position = 0;
  m_pHeap = pHeap;
  m_handle = handle;
  return S_OK;
}

HRESULT TStaticHeapStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  if (pcbRead) *pcbRead = 0;
  if (!m_pHeap) return E_UNEXPECTED;
  if (cb && !pv) return STG_E_INVALIDPOINTER;
  HRESULT hr = m_pHeap->Read(m_handle, m_position, cb, pv);
  if (FAILED(hr)) return hr;
  m_position += cb;
  if (pcbRead) *pcbRead = cb;
  return S_OK;
}

HRESULT TStaticHeapStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
  if (pcbWritten) *pcbWritten = 0;
  if (!m_pHeap) return E_UNEXPECTED;
  if (cb && !pv) return STG_E_INVALIDPOINTER;
  HRESULT hr = m_pHeap->Write(m_handle, m_position, cb, pv);
  if (FAILED(hr)) return hr;
  m_position += cb;
  // Overwriting inside the stream keeps its size; with size 10, writing 4 bytes at 8 makes it 12.
  if (m_position > m_size) m_size = m_position;
  if (pcbWritten) *pcbWritten = cb;
  return S_OK;
}

HRESULT TStaticHeapStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) {
  // A negative move works through 32-bit wrap-around: -4 becomes 0xFFFFFFFC, which added to
  // position 10 gives 6.
  DWORD offset = static_cast<DWORD>(dlibMove.QuadPart);
  switch (dwOrigin) {
    case STREAM_SEEK_SET:
      m_position = offset;
      break;
    case STREAM_SEEK_CUR:
      m_position += offset;
      break;
    case STREAM_SEEK_END:
      m_position = m_size + offset;
      break;
    default:
      return STG_E_INVALIDFUNCTION;
  }
  if (plibNewPosition) plibNewPosition->QuadPart = m_position;
  return S_OK;
}
