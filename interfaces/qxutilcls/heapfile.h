// The heap file of the utilities library: a block heap kept in one memory-mapped file, with a
// directory of GUID-named entries, counted strings and arrays of fixed-size elements. Blocks are
// addressed by 32-bit handles (byte offsets in the heap area), so stored handles survive growth.
//
// File layout (little-endian): a 32-byte header (header size 32, heap identity GUID, root
// handle, a word that is 0 in a closed file, directory handle), then the heap area. Every block
// has a 16-byte header (free link, previous, next, reserved) followed by its data.
#pragma once

#include "qx/guid.h"
#include "qx/unknown.h"

// A heap entry (a "heap address" to the clients that keep one): a GUID and the handle of the
// entry's block. Stored as 20 bytes, the GUID first. The invalid entry is 20 bytes of 0xFF.
struct HEAPENTRY_tag {
  GUID guid;
  DWORD handle;
};
using HEAPENTRY = HEAPENTRY_tag;

inline constexpr DWORD HEAP_INVALID_HANDLE = 0xFFFFFFFFu;
inline constexpr HEAPENTRY_tag HEAP_INVALID_ENTRY = {
    {0xFFFFFFFFu, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, 0xFFFFFFFFu};

// A whole-file image handed in and out of IFileAccess; data is task memory (CoTaskMemAlloc)
// when handed out, and the receiver frees it.
struct HEAPIMAGE_tag {
  DWORD count;
  BYTE* data;
};

struct IHeapInit : IUnknown {
  // creationDisposition is one of CREATE_NEW .. TRUNCATE_EXISTING (qx/fileapi.h).
  virtual HRESULT Open(QX_IN LPCWSTR fileName, QX_IN DWORD creationDisposition, QX_OUT BOOL* isNew) = 0;
  virtual HRESULT Flush() = 0;
  virtual HRESULT CheckFreeQueue() = 0;
  virtual HRESULT SetGranularity(QX_IN DWORD bytes) = 0;
  virtual HRESULT SetGrowStep(QX_IN DWORD bytes) = 0;
  virtual HRESULT SetHeapId(QX_IN REFGUID id) = 0;
  virtual HRESULT GetHeapId(QX_OUT GUID* id) = 0;

 protected:
  ~IHeapInit() = default;
};
QX_DECLARE_IID(IHeapInit, 0xA5B35163, 0x2F82, 0x11D3, 0xAD, 0x03, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// Pointer results point into the mapped file. They stay at the same address for as long as the
// file stays open (growth extends the mapping in place); they are invalidated by Close,
// ReadImage, WriteImage and Reopen, and by freeing the block. Hold Lock while using them when
// other threads change the same blocks.
struct IHeapAccess : IUnknown {
  virtual DWORD GetRoot() = 0;
  virtual DWORD ResizeRoot(QX_IN DWORD size) = 0;
  virtual HEAPENTRY_tag NewEntry(QX_IN DWORD size) = 0;
  virtual HEAPENTRY_tag ResizeEntry(QX_IN DWORD size, QX_IN HEAPENTRY_tag entry) = 0;
  virtual HEAPENTRY_tag CopyEntry(QX_IN HEAPENTRY_tag entry) = 0;
  virtual HRESULT DeleteEntry(QX_IN HEAPENTRY_tag entry) = 0;
  virtual DWORD Alloc(QX_IN DWORD size) = 0;
  virtual DWORD Realloc(QX_IN DWORD size, QX_IN DWORD handle) = 0;
  virtual DWORD Duplicate(QX_IN DWORD handle) = 0;
  virtual HRESULT Free(QX_IN DWORD handle) = 0;
  virtual void* EntryData(QX_IN const HEAPENTRY_tag* entry) = 0;
  virtual void* HandleData(QX_IN DWORD handle) = 0;
  virtual DWORD HandleSize(QX_IN DWORD handle) = 0;
  virtual void* HandleToPointer(QX_IN DWORD handle) = 0;
  virtual DWORD EntrySize(QX_IN const HEAPENTRY_tag* entry) = 0;
  virtual void* EntryPointer(QX_IN const HEAPENTRY_tag* entry) = 0;
  virtual HRESULT Lock(QX_IN BOOL acquire) = 0;
  virtual HRESULT Read(QX_IN DWORD handle, QX_IN DWORD offset, QX_IN DWORD length,
                       QX_OUT QX_SIZE_IS(length) void* destination) = 0;
  virtual HRESULT Write(QX_IN DWORD handle, QX_IN DWORD offset, QX_IN DWORD length,
                        QX_IN QX_SIZE_IS(length) const void* source) = 0;
  virtual HRESULT ReadEntry(QX_IN const HEAPENTRY_tag* entry, QX_IN DWORD offset, QX_IN DWORD length,
                            QX_OUT QX_SIZE_IS(length) void* destination) = 0;
  virtual HRESULT WriteEntry(QX_IN const HEAPENTRY_tag* entry, QX_IN DWORD offset, QX_IN DWORD length,
                             QX_IN QX_SIZE_IS(length) const void* source) = 0;
  virtual DWORD NewString(QX_IN LPCWSTR text) = 0;
  virtual DWORD DuplicateString(QX_IN DWORD handle) = 0;
  virtual HRESULT FreeString(QX_IN DWORD handle) = 0;
  virtual LPCWSTR StringData(QX_IN DWORD handle) = 0;
  virtual LPCWSTR StringCopy(QX_IN DWORD handle) = 0;
  virtual HRESULT SetString(QX_IN DWORD handle, QX_IN LPCWSTR text) = 0;
  virtual DWORD NewArray(QX_IN QX_UNIQUE const void* initialElements, QX_IN DWORD elementSize, QX_IN DWORD count) = 0;
  virtual DWORD DuplicateArray(QX_IN DWORD handle) = 0;
  virtual HRESULT FreeArray(QX_IN DWORD handle) = 0;
  virtual HRESULT InsertElement(QX_IN DWORD handle, QX_IN const void* element, QX_IN DWORD index) = 0;
  virtual HRESULT RemoveElement(QX_IN DWORD handle, QX_IN DWORD index) = 0;
  virtual DWORD ArrayCount(QX_IN DWORD handle) = 0;
  virtual DWORD ArrayElementSize(QX_IN DWORD handle) = 0;
  virtual void* ElementData(QX_IN DWORD handle, QX_IN DWORD index) = 0;
  virtual HRESULT ReadElement(QX_IN DWORD handle, QX_IN DWORD index, QX_OUT void* destination) = 0;
  virtual HRESULT WriteElement(QX_IN DWORD handle, QX_IN DWORD index, QX_IN const void* source) = 0;
  virtual HRESULT ReadLock(QX_IN BOOL acquire) = 0;
  virtual HRESULT WriteLock(QX_IN BOOL acquire) = 0;
  virtual HRESULT FindEntry(QX_IN const GUID* id, QX_OUT HEAPENTRY_tag* entry) = 0;
  virtual HRESULT RenameEntry(QX_INOUT HEAPENTRY_tag* entry, QX_IN const GUID* newId) = 0;

 protected:
  ~IHeapAccess() = default;
};
QX_DECLARE_IID(IHeapAccess, 0xA5B35162, 0x2F82, 0x11D3, 0xAD, 0x03, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

struct IFileAccess : IUnknown {
  virtual HRESULT ReadImage(QX_OUT HEAPIMAGE_tag* image) = 0;
  virtual HRESULT WriteImage(QX_IN const HEAPIMAGE_tag* image) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT Reopen(QX_IN BOOL keepSize) = 0;

 protected:
  ~IFileAccess() = default;
};
QX_DECLARE_IID(IFileAccess, 0x20424A81, 0x6A2E, 0x11D6, 0x9C, 0xA3, 0x00, 0xC0, 0xDF, 0x0B, 0x85, 0x84);

// The mapped pages of an open heap file leave the process's memory: they stay in the system's
// file cache, written ones too, and come back at the next access at the same addresses (pointer
// results stay valid). For a caller that has gone through much of a large file in one go (the
// rows of tens of thousands of objects). S_FALSE while the file is mapped privately (an open that
// repairs it) or not open.
struct IHeapResidency : IUnknown {
  virtual HRESULT ReleaseResident() = 0;

 protected:
  ~IHeapResidency() = default;
};
QX_DECLARE_IID(IHeapResidency, 0x786CE86D, 0xBE6B, 0x44B6, 0x94, 0x49, 0x1E, 0xCB, 0x49, 0xBF, 0x42, 0xE6);

// "Kelvora - Heap Data in File"
DEFINE_GUID(CLSID_HeapDbOnFile, 0xA5B35161, 0x2F82, 0x11D3, 0xAD, 0x03, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
