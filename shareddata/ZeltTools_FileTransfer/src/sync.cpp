/*
 * Serves the passive end of a transfer: Configure sets mode and path, the first chunk call opens
 * the file, and the last one commits it. An open file marks a transfer in progress, and Configure
 * is refused until it is closed. Once Configure has been given an existing folder, later calls can
 * only pick a file inside it. The percentage calculation here also serves the active end.
 */
#include <cstring>

#include "confine.h"
#include "filetransfer.h"
#include "qx/com.h"
#include "qx/text.h"

namespace zft {

LONG progressOf(uint64_t position, uint64_t size) {
  if (size == 0)
    return 0;
  // Integer division rounds down: position 200000 of 300000 gives 66.
  uint64_t q = position * 100 / size;
  if (static_cast<uint32_t>(q) == 0xFFFFFFFFu)
    return 0;
  return static_cast<LONG>(static_cast<uint32_t>(q));
}

HRESULT TFileTransferSync::NondelegatingQueryInterface(REFIID riid,
                                                       void **ppv) {
  if (ppv && riid == IID_IFileTransferSync)
    return ReturnInterface(static_cast<IFileTransferSync *>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

void TFileTransferSync::FinalRelease() {
  // A transfer still open at the last release is dropped, which removes its temporary file.
  Abort();
  TUnknownT::FinalRelease();
}

HRESULT TFileTransferSync::Configure(LONG mode, const OLECHAR *pszPath) {
  std::lock_guard g(lock_);
  if (latched_)
    return FILETRANSFER_E_LATCHED;
  if (file_.isOpen())
    return FILETRANSFER_E_FILEOPEN;
  std::string path = pszPath ? qx::toUtf8(pszPath) : std::string();
  if (!folder_.empty()) {
    // Confined: the partner picks a file inside the folder, in the mode the
    // folder was given.
    if (mode != mode_)
      return E_ACCESSDENIED;
    std::string resolved;
    HRESULT hr = resolveInside(folder_, path, &resolved);
    if (FAILED(hr))
      return hr;
    path_ = std::move(resolved);
    return S_OK;
  }
  std::string folder;
  HRESULT hr = canonicalFolder(path, &folder);
  if (FAILED(hr))
    return hr;
  mode_ = mode;
  // S_FALSE passes the FAILED test above, so only S_OK means a folder. path_ is then emptied, and
  // chunk calls are refused until another Configure picks a file.
  if (hr == S_OK) {
    folder_ = std::move(folder);
    path_.clear();
  } else {
    path_ = std::move(path);
  }
  return S_OK;
}

// latched_ is not cleared again, so mode and path stay fixed from here on, while chunk calls go on
// working.
HRESULT TFileTransferSync::Latch() {
  std::lock_guard g(lock_);
  latched_ = 1;
  return S_OK;
}

HRESULT TFileTransferSync::WriteChunk(ULONG cb, const BYTE *pData,
                                      LONG progress) {
  std::lock_guard g(lock_);
  if (mode_ != FILETRANSFER_MODE_WRITE)
    return FILETRANSFER_E_WRONGMODE;
  if (path_.empty() && !folder_.empty())
    return E_ACCESSDENIED; // no file chosen inside the folder
  // Opening comes before the look at cb, so a single empty last chunk still creates and commits an
  // empty file.
  if (!file_.isOpen()) {
    HRESULT hr = file_.createReplacement(path_);
    if (FAILED(hr))
      return hr;
  }
  if (pData && cb) {
    HRESULT hr = file_.write(pData, cb);
    if (FAILED(hr))
      return hr;
  }
  if (progress == FILETRANSFER_LAST_CHUNK)
    return file_.commit();
  return S_OK;
}

HRESULT TFileTransferSync::ReadChunk(ULONG *pcb, BYTE **ppData,
                                     LONG *pProgress) {
  if (!pcb || !ppData || !pProgress)
    return E_INVALIDARG;
  *ppData = nullptr;
  std::lock_guard g(lock_);
  if (mode_ != FILETRANSFER_MODE_READ)
    return FILETRANSFER_E_WRONGMODE;
  if (path_.empty() && !folder_.empty())
    return E_ACCESSDENIED;
  if (!file_.isOpen()) {
    // A confined path was checked for links in Configure; the open refuses one that has taken the
    // file's place since.
    HRESULT hr = file_.openRead(path_, !folder_.empty());
    if (FAILED(hr))
      return hr;
    hr = file_.size(&size_);
    if (FAILED(hr)) {
      file_.discard();
      return hr;
    }
    position_ = 0;
  }
  const ULONG want = *pcb;
  // The buffer holds what is left of the file at most, so a huge count asked by
  // a partner costs no huge allocation; the read still comes out short exactly
  // when the end is reached.
  uint64_t now = 0;
  uint64_t remaining =
      SUCCEEDED(file_.size(&now)) && now > position_ ? now - position_ : 0;
  size_t cap = static_cast<size_t>(std::min<uint64_t>(want, remaining));
  auto *buf = static_cast<BYTE *>(CoTaskMemAlloc(cap ? cap : 1));
  if (!buf)
    return E_OUTOFMEMORY;
  size_t got = 0;
  HRESULT hr = file_.read(buf, cap, &got);
  if (FAILED(hr)) {
    CoTaskMemFree(buf);
    return hr;
  }
  LONG progress;
  // A full chunk is not treated as the end, even at 100 percent. A 300000-byte file read by 100000
  // gives 33, 66 and 100, then an empty chunk with the last-chunk mark. size_ is raised with
  // position_ if the file has grown, which keeps the percentage within 100.
  if (got == want) {
    position_ += got;
    if (position_ > size_)
      size_ = position_;
    progress = progressOf(position_, size_);
  } else {
    // For a file being read, commit only closes it, so a further ReadChunk would open it again
    // from the start.
    hr = file_.commit();
    if (FAILED(hr)) {
      CoTaskMemFree(buf);
      return hr;
    }
    progress = FILETRANSFER_LAST_CHUNK;
  }
  *pcb = static_cast<ULONG>(got);
  *ppData = buf;
  *pProgress = progress;
  return S_OK;
}

HRESULT TFileTransferSync::Abort() {
  std::lock_guard g(lock_);
  if (mode_ != FILETRANSFER_MODE_WRITE && mode_ != FILETRANSFER_MODE_READ)
    return FILETRANSFER_E_FILEOPEN;
  // A file being written is a temporary one: discarding it leaves the previous
  // local file.
  return file_.discard();
}

} // namespace zft
