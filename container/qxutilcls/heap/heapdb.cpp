/*
 * Exposes one heap file through COM: the calls on the object's own interfaces go to a single
 * engine, heap_, which does the locking, the handle checks and the file work. The trend and
 * storage parts are built on that same engine. Open has to succeed before blocks can be used;
 * after it, a block is named by a DWORD handle or by an entry that pairs a GUID with a handle. The
 * methods here mostly adapt argument types, while the image calls also manage the memory handed to
 * the caller.
 */
#include "heap/heapdb.h"

#include <cstring>

#include "qx/com.h"

// The base is constructed first, so m_pUnkOuter is already set when it is handed to the two parts
// along with the engine they share.
THeapDbOnFile::THeapDbOnFile(IUnknown* pUnkOuter) : TUnknownT(pUnkOuter), trend_(heap_, m_pUnkOuter), storage_(heap_, m_pUnkOuter) {}

THeapDbOnFile::~THeapDbOnFile() = default;

// Four interfaces are bases of this class, so the cast picks the matching subobject; the trend and
// storage interfaces belong to member objects, whose addresses are returned instead. Other ids are
// left to the base class.
HRESULT THeapDbOnFile::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IHeapInit) return ReturnInterface(static_cast<IHeapInit*>(this), ppv);
  if (riid == IID_IHeapAccess) return ReturnInterface(static_cast<IHeapAccess*>(this), ppv);
  if (riid == IID_IFileAccess) return ReturnInterface(static_cast<IFileAccess*>(this), ppv);
  if (riid == IID_IHeapResidency) return ReturnInterface(static_cast<IHeapResidency*>(this), ppv);
  if (riid == IID_ITrendDatabase) return ReturnInterface(static_cast<ITrendDatabase*>(&trend_), ppv);
  if (riid == IID_IHeapStorage) return ReturnInterface(static_cast<IHeapStorage*>(&storage_), ppv);
  if (riid == IID_IHeapStorageExt) return ReturnInterface(static_cast<IHeapStorageExt*>(&storage_), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

void THeapDbOnFile::FinalRelease() {
  // Closing writes the clean mark and flushes the file to disk.
  heap_.close();
  TUnknownT::FinalRelease();
}

// The engine closes the file it had open before trying the new one, so a failed open leaves no
// file open. The flag means the file was empty once opened: an existing file of zero length also
// counts as new.
HRESULT THeapDbOnFile::Open(LPCWSTR fileName, DWORD creationDisposition, BOOL* isNew) {
  if (!fileName) return E_POINTER;
  bool created = false;
  HRESULT hr = heap_.open(fileName, creationDisposition, &created);
  if (isNew) *isNew = created ? TRUE : FALSE;
  return hr;
}
// Does not wait: S_FALSE means another thread held the heap lock and nothing was synced, yet
// SUCCEEDED accepts it.
HRESULT THeapDbOnFile::Flush() { return heap_.flush(); }
HRESULT THeapDbOnFile::CheckFreeQueue() { return heap_.checkFreeQueue(); }
// The engine clamps the value to 4 bytes through 1 MiB and rounds it up to a multiple of 4, so 10
// becomes 12.
HRESULT THeapDbOnFile::SetGranularity(DWORD bytes) { return heap_.setGranularity(bytes); }
HRESULT THeapDbOnFile::SetGrowStep(DWORD bytes) { return heap_.setGrowStep(bytes); }
HRESULT THeapDbOnFile::SetHeapId(REFGUID id) { return heap_.setHeapId(id); }
HRESULT THeapDbOnFile::GetHeapId(GUID* id) { return heap_.getHeapId(id); }

DWORD THeapDbOnFile::GetRoot() { return heap_.getRoot(); }
DWORD THeapDbOnFile::ResizeRoot(DWORD size) { return heap_.resizeRoot(size); }
HEAPENTRY_tag THeapDbOnFile::NewEntry(DWORD size) { return heap_.newEntry(size); }
HEAPENTRY_tag THeapDbOnFile::ResizeEntry(DWORD size, HEAPENTRY_tag entry) { return heap_.resizeEntry(size, entry); }
HEAPENTRY_tag THeapDbOnFile::CopyEntry(HEAPENTRY_tag entry) { return heap_.copyEntry(entry); }
HRESULT THeapDbOnFile::DeleteEntry(HEAPENTRY_tag entry) { return heap_.deleteEntry(entry); }
DWORD THeapDbOnFile::Alloc(DWORD size) { return heap_.alloc(size); }
// Size comes before handle, and both are DWORD, so the compiler does not catch a swap. With a
// granularity of 4, a 16-byte block keeps its handle for sizes 12 to 16; other sizes may move it.
// A handle that names no allocated block gets a new one.
DWORD THeapDbOnFile::Realloc(DWORD size, DWORD handle) { return heap_.realloc(size, handle); }
DWORD THeapDbOnFile::Duplicate(DWORD handle) { return heap_.duplicate(handle); }
HRESULT THeapDbOnFile::Free(DWORD handle) { return heap_.free(handle); }
void* THeapDbOnFile::EntryData(const HEAPENTRY_tag* entry) { return heap_.entryData(entry); }
void* THeapDbOnFile::HandleData(DWORD handle) { return heap_.handleData(handle); }
// Gives the block's usable size, which can exceed the size asked for: with a granularity of 4, a
// request for 10 bytes is rounded to 12, and a remainder too small to split off stays with the
// block.
DWORD THeapDbOnFile::HandleSize(DWORD handle) { return heap_.handleSize(handle); }
// Checked like HandleData: a handle that names no allocated block gives null.
void* THeapDbOnFile::HandleToPointer(DWORD handle) { return heap_.handleData(handle); }
DWORD THeapDbOnFile::EntrySize(const HEAPENTRY_tag* entry) { return heap_.entrySize(entry); }
void* THeapDbOnFile::EntryPointer(const HEAPENTRY_tag* entry) { return heap_.entryPointer(entry); }
HRESULT THeapDbOnFile::Lock(BOOL acquire) {
  heap_.lock(acquire != 0);
  return S_OK;
}
HRESULT THeapDbOnFile::Read(DWORD handle, DWORD offset, DWORD length, void* destination) {
  return heap_.read(handle, offset, length, destination);
}
HRESULT THeapDbOnFile::Write(DWORD handle, DWORD offset, DWORD length, const void* source) {
  return heap_.write(handle, offset, length, source);
}
HRESULT THeapDbOnFile::ReadEntry(const HEAPENTRY_tag* entry, DWORD offset, DWORD length, void* destination) {
  return heap_.readEntry(entry, offset, length, destination);
}
HRESULT THeapDbOnFile::WriteEntry(const HEAPENTRY_tag* entry, DWORD offset, DWORD length, const void* source) {
  return heap_.writeEntry(entry, offset, length, source);
}
DWORD THeapDbOnFile::NewString(LPCWSTR text) { return heap_.newString(text); }
DWORD THeapDbOnFile::DuplicateString(DWORD handle) { return heap_.duplicateString(handle); }
HRESULT THeapDbOnFile::FreeString(DWORD handle) { return heap_.freeString(handle); }
LPCWSTR THeapDbOnFile::StringData(DWORD handle) { return heap_.stringData(handle); }
LPCWSTR THeapDbOnFile::StringCopy(DWORD handle) { return heap_.stringCopy(handle); }
// The new text is stored before the old one is freed, so a failed allocation leaves the old string
// in place, and the handle stays the same.
HRESULT THeapDbOnFile::SetString(DWORD handle, LPCWSTR text) { return heap_.setString(handle, text); }
DWORD THeapDbOnFile::NewArray(const void* initialElements, DWORD elementSize, DWORD count) {
  return heap_.newArray(initialElements, elementSize, count);
}
DWORD THeapDbOnFile::DuplicateArray(DWORD handle) { return heap_.duplicateArray(handle); }
HRESULT THeapDbOnFile::FreeArray(DWORD handle) { return heap_.freeArray(handle); }
// An index past the end appends: with 3 elements, index 10 inserts at 3. The element block may
// move.
HRESULT THeapDbOnFile::InsertElement(DWORD handle, const void* element, DWORD index) {
  return heap_.insertElement(handle, element, index);
}
HRESULT THeapDbOnFile::RemoveElement(DWORD handle, DWORD index) { return heap_.removeElement(handle, index); }
DWORD THeapDbOnFile::ArrayCount(DWORD handle) { return heap_.arrayCount(handle); }
DWORD THeapDbOnFile::ArrayElementSize(DWORD handle) { return heap_.arrayElementSize(handle); }
void* THeapDbOnFile::ElementData(DWORD handle, DWORD index) { return heap_.elementData(handle, index); }
HRESULT THeapDbOnFile::ReadElement(DWORD handle, DWORD index, void* destination) {
  return heap_.readElement(handle, index, destination);
}
HRESULT THeapDbOnFile::WriteElement(DWORD handle, DWORD index, const void* source) {
  return heap_.writeElement(handle, index, source);
}
HRESULT THeapDbOnFile::ReadLock(BOOL acquire) {
  heap_.readLock(acquire != 0);
  return S_OK;
}
HRESULT THeapDbOnFile::WriteLock(BOOL acquire) {
  heap_.writeLock(acquire != 0);
  return S_OK;
}
HRESULT THeapDbOnFile::FindEntry(const GUID* id, HEAPENTRY_tag* entry) { return heap_.findEntry(id, entry); }
HRESULT THeapDbOnFile::RenameEntry(HEAPENTRY_tag* entry, const GUID* newId) { return heap_.renameEntry(entry, newId); }

// The engine closes the file, reads it and opens it again, so pointers lent earlier are no longer
// valid. S_FALSE, a file not read in full, passes the FAILED test and reaches the caller with
// whatever buffer there is.
HRESULT THeapDbOnFile::ReadImage(HEAPIMAGE_tag* image) {
  if (!image) return E_POINTER;
  image->count = 0;
  image->data = nullptr;
  std::vector<uint8_t> bytes;
  HRESULT hr = heap_.readImage(bytes);
  if (FAILED(hr)) return hr;
  // The caller owns this block and releases it with CoTaskMemFree. Asking for at least one byte
  // makes null mean only a failed allocation.
  auto* p = static_cast<BYTE*>(CoTaskMemAlloc(bytes.empty() ? 1 : bytes.size()));
  if (!p) return E_OUTOFMEMORY;
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  image->count = static_cast<DWORD>(bytes.size());
  image->data = p;
  return hr;
}

HRESULT THeapDbOnFile::WriteImage(const HEAPIMAGE_tag* image) {
  // Null data is accepted only with a count of 0; the engine's check then refuses the image as too
  // small.
  if (!image || (image->count && !image->data)) return E_POINTER;
  return heap_.writeImage(std::span<const uint8_t>(image->data, image->count));
}

HRESULT THeapDbOnFile::Close() { return heap_.close(); }
// The engine remembers the path after Close, so this works on a closed heap. Keeping the size
// matters only when the heap is still open, since closing resets the size to 0.
HRESULT THeapDbOnFile::Reopen(BOOL keepSize) { return heap_.reopen(keepSize != 0); }

const tagFactoryData g_heapClassEntries[] = {
    {&CLSID_HeapDbOnFile, &CreateFrameworkObject<THeapDbOnFile>, u"Kelvora - Heap Data in File", nullptr, u"Both",
     {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
};
const size_t g_heapClassEntryCount = sizeof(g_heapClassEntries) / sizeof(g_heapClassEntries[0]);
