// Storage images (qx/storageimage.h).
#include "qx/storageimage.h"

#include "qx/comptr.h"

namespace qx {

// bytes is emptied first and filled only after the whole image has been read, so a failure at any
// step leaves it empty.
HRESULT SaveStorageImage(const std::function<HRESULT(IStorage*)>& save, std::vector<BYTE>& bytes) {
  bytes.clear();
  ComPtr<ILockBytes> lock;
  HRESULT hr = CreateILockBytesOnHGlobal(nullptr, TRUE, lock.put());
  if (FAILED(hr)) return hr;
  if (!lock) return E_POINTER;
  {
    ComPtr<IStorage> storage;
    hr = StgCreateDocfileOnILockBytes(lock.get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                      storage.put());
    if (FAILED(hr)) return hr;
    if (!storage) return E_POINTER;
    // Any result but S_OK ends the call, so S_FALSE from save comes back unchanged, with bytes
    // empty.
    if ((hr = save(storage.get())) != S_OK) return hr;
  }  // the storage writes its image as it is released
  STATSTG stat{};
  if (FAILED(hr = lock->Stat(&stat, STATFLAG_NONAME))) return hr;
  // The limit is checked on the 64-bit size, before the cast to ULONG could cut it.
  if (stat.cbSize.QuadPart > kMaxStorageImage) return E_FAIL;
  const auto size = static_cast<ULONG>(stat.cbSize.QuadPart);
  std::vector<BYTE> image(size);
  ULONG read = 0;
  if (FAILED(hr = lock->ReadAt(ULARGE_INTEGER{}, image.data(), size, &read))) return hr;
  if (read != size) return STG_E_READFAULT;
  bytes = std::move(image);
  return S_OK;
}

// Opens the storage on a private copy of data, so later writes to it don't reach the caller's
// buffer. The opened storage keeps its own reference to the lock bytes, which outlive the local
// pointer.
HRESULT OpenStorageImage(const BYTE* data, ULONG size, IStorage** storage) {
  if (!storage) return E_POINTER;
  *storage = nullptr;
  if (!data && size) return E_INVALIDARG;
  ComPtr<ILockBytes> lock;
  HRESULT hr = CreateILockBytesOnHGlobal(nullptr, TRUE, lock.put());
  if (FAILED(hr)) return hr;
  if (!lock) return E_POINTER;
  ULONG written = 0;
  if (FAILED(hr = lock->WriteAt(ULARGE_INTEGER{}, data, size, &written))) return hr;
  if (written != size) return STG_E_WRITEFAULT;
  hr = StgOpenStorageOnILockBytes(lock.get(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, storage);
  if (SUCCEEDED(hr) && !*storage) return E_POINTER;
  return hr;
}

}  // namespace qx
