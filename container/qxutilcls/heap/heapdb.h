// THeapDbOnFile ("Kelvora - Heap Data in File"): the heap file as a COM object of the framework,
// with its trend database part and its structured storage part. Aggregatable.
#pragma once

#include "heap/heapengine.h"
#include "heapstg/heapstg.h"
#include "qxfw/unknown.h"
#include "qxutilcls/heapfile.h"
#include "trenddb/trenddb.h"

namespace qx::heapdb {
// Joins the four interfaces into one type, which TUnknownT takes as a single interface argument.
// An interface added here also needs its own branch in NondelegatingQueryInterface, or clients
// cannot obtain it.
struct IHeapDbInterfaces : IHeapInit, IHeapAccess, IFileAccess, IHeapResidency {};
}  // namespace qx::heapdb

class THeapDbOnFile : public TUnknownT<TUnknown, qx::heapdb::IHeapDbInterfaces> {
 public:
  explicit THeapDbOnFile(IUnknown* pUnkOuter);
  ~THeapDbOnFile() override;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;

  // IHeapInit
  HRESULT Open(LPCWSTR fileName, DWORD creationDisposition, BOOL* isNew) override;
  HRESULT Flush() override;
  HRESULT CheckFreeQueue() override;
  HRESULT SetGranularity(DWORD bytes) override;
  HRESULT SetGrowStep(DWORD bytes) override;
  HRESULT SetHeapId(REFGUID id) override;
  HRESULT GetHeapId(GUID* id) override;

  // IHeapAccess
  DWORD GetRoot() override;
  DWORD ResizeRoot(DWORD size) override;
  HEAPENTRY_tag NewEntry(DWORD size) override;
  // The block may move, so the entry passed in can hold a stale handle afterwards; continue with
  // the returned one, which keeps the GUID.
  HEAPENTRY_tag ResizeEntry(DWORD size, HEAPENTRY_tag entry) override;
  HEAPENTRY_tag CopyEntry(HEAPENTRY_tag entry) override;
  HRESULT DeleteEntry(HEAPENTRY_tag entry) override;
  DWORD Alloc(DWORD size) override;
  DWORD Realloc(DWORD size, DWORD handle) override;
  DWORD Duplicate(DWORD handle) override;
  HRESULT Free(DWORD handle) override;
  void* EntryData(const HEAPENTRY_tag* entry) override;
  void* HandleData(DWORD handle) override;
  DWORD HandleSize(DWORD handle) override;
  void* HandleToPointer(DWORD handle) override;
  DWORD EntrySize(const HEAPENTRY_tag* entry) override;
  void* EntryPointer(const HEAPENTRY_tag* entry) override;
  // The lock is recursive and belongs to the thread: each acquire needs a release from the same
  // thread, and a release by a thread that does not own it is ignored.
  HRESULT Lock(BOOL acquire) override;
  HRESULT Read(DWORD handle, DWORD offset, DWORD length, void* destination) override;
  HRESULT Write(DWORD handle, DWORD offset, DWORD length, const void* source) override;
  HRESULT ReadEntry(const HEAPENTRY_tag* entry, DWORD offset, DWORD length, void* destination) override;
  HRESULT WriteEntry(const HEAPENTRY_tag* entry, DWORD offset, DWORD length, const void* source) override;
  DWORD NewString(LPCWSTR text) override;
  DWORD DuplicateString(DWORD handle) override;
  HRESULT FreeString(DWORD handle) override;
  LPCWSTR StringData(DWORD handle) override;
  // The text sits in a buffer of the calling thread and lasts until that thread's next StringCopy,
  // on whichever heap object. StringData points into the mapped file instead.
  LPCWSTR StringCopy(DWORD handle) override;
  HRESULT SetString(DWORD handle, LPCWSTR text) override;
  DWORD NewArray(const void* initialElements, DWORD elementSize, DWORD count) override;
  DWORD DuplicateArray(DWORD handle) override;
  HRESULT FreeArray(DWORD handle) override;
  HRESULT InsertElement(DWORD handle, const void* element, DWORD index) override;
  HRESULT RemoveElement(DWORD handle, DWORD index) override;
  DWORD ArrayCount(DWORD handle) override;
  DWORD ArrayElementSize(DWORD handle) override;
  // The pointer leads into the mapping. Inserting or removing elements can move the block, and
  // closing or reopening the file unmaps it, so fetch the pointer again after such calls.
  void* ElementData(DWORD handle, DWORD index) override;
  HRESULT ReadElement(DWORD handle, DWORD index, void* destination) override;
  HRESULT WriteElement(DWORD handle, DWORD index, const void* source) override;
  HRESULT ReadLock(BOOL acquire) override;
  HRESULT WriteLock(BOOL acquire) override;
  HRESULT FindEntry(const GUID* id, HEAPENTRY_tag* entry) override;
  HRESULT RenameEntry(HEAPENTRY_tag* entry, const GUID* newId) override;

  // IFileAccess
  HRESULT ReadImage(HEAPIMAGE_tag* image) override;
  HRESULT WriteImage(const HEAPIMAGE_tag* image) override;
  HRESULT Close() override;
  HRESULT Reopen(BOOL keepSize) override;

  // IHeapResidency
  HRESULT ReleaseResident() override { return heap_.releaseResident(); }

  // Gives direct access to the engine without a COM reference; the caller must keep this object
  // alive while using it.
  qx::heap::HeapFile& engine() { return heap_; }

 private:
  // Must stay declared before the two parts: members are built in this order and destroyed in
  // reverse, so the engine exists before the parts receive it and outlives them.
  qx::heap::HeapFile heap_;
  qx::trend::TTrendDatabase trend_;
  qx::heapstg::TMemoryHeapStorage storage_;
};

// The class-table entries this folder contributes to the utilities library's table (in the
// library's order: after the text classes, before the thread pool manager).
extern const tagFactoryData g_heapClassEntries[];
// The array is declared without a bound, so sizeof cannot be applied to it outside its source
// file; this count gives users its length.
extern const size_t g_heapClassEntryCount;
