// The two ends of a file transfer. See
// ZeltTools_FileTransfer/ZeltTools_FileTransfer.h for the protocol.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ZeltCommon_HelperCls/ZeltCommon_HelperCls.h"
#include "ZeltTools_FileTransfer/ZeltTools_FileTransfer.h"
#include "localfile.h"
#include "qx/comptr.h"
#include "qxcontsup/qxcontsup.h"
#include "qxframework.h"

namespace zft {

// Progress percentage of a chunk: position × 100 / size in 64-bit arithmetic, 0
// for an empty file and 0 when the quotient would read as the last-chunk mark.
LONG progressOf(uint64_t position, uint64_t size);

class TFileTransferSync : public TUnknownT<TUnknown, IFileTransferSync> {
public:
  using TUnknownT::TUnknownT;
  HRESULT NondelegatingQueryInterface(REFIID riid, void **ppv) override;
  void FinalRelease() override;

  HRESULT Configure(LONG mode, const OLECHAR *pszPath) override;
  HRESULT Latch() override;
  HRESULT WriteChunk(ULONG cb, const BYTE *pData, LONG progress) override;
  HRESULT ReadChunk(ULONG *pcb, BYTE **ppData, LONG *pProgress) override;
  HRESULT Abort() override;

private:
  std::recursive_mutex
      lock_; // guards everything below; held during the file I/O of a chunk
  LONG mode_ = 0;    // 1 sink, 2 source, else not configured
  std::string path_; // local file (UTF-8)
  LocalFile file_;
  uint64_t size_ = 0;     // of the file being read
  uint64_t position_ = 0; // bytes read so far
  LONG latched_ = 0;
  std::string folder_; // canonical folder the partner's paths are confined to;
                       // empty: none
};

class TFileTransferAsync : public TUnknownT<TUnknown, IFileTransferAsync> {
public:
  using TUnknownT::TUnknownT;
  HRESULT NondelegatingQueryInterface(REFIID riid, void **ppv) override;
  void FinalRelease() override;

  HRESULT SetEventHandler(IEventHandler *pHandler) override;
  HRESULT SetChunkSize(LONG cbChunk) override;
  HRESULT SendFile(IFileTransferSync *pPartner, const OLECHAR *pszLocalPath,
                   const OLECHAR *pszPartnerPath) override;
  HRESULT ReceiveFile(IFileTransferSync *pPartner, const OLECHAR *pszLocalPath,
                      const OLECHAR *pszPartnerPath) override;
  HRESULT Cancel() override;

private:
  // Signalled by a worker when it has finished with the object's transfer
  // state.
  struct Completion {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    void signal();
    void wait();
  };

  HRESULT start(LONG direction, IFileTransferSync *pPartner,
                const OLECHAR *pszLocalPath, const OLECHAR *pszPartnerPath);
  void workerMain(const std::shared_ptr<Completion> &done);
  HRESULT sendLoop();
  HRESULT receiveLoop();
  // Event 3 with the percentage (nothing when no handler is set or no scalar
  // can be made).
  void sendProgress(LONG progress);
  // The stop flag, or the object no longer held by anyone but its worker.
  bool stopRequested() const;
  IUnknown *sender();

  // Guards the fields below when a transfer is started or configured; while a
  // transfer runs only its worker touches the transfer state (file, partner,
  // size, position).
  std::recursive_mutex lock_;
  std::atomic<LONG> running_{0}; // 0 idle, 1 sending, 2 receiving
  std::string path_;             // local file of a receive
  LocalFile file_;
  LONG chunkSize_ = FILETRANSFER_DEFAULT_CHUNK;
  qx::ComPtr<IEventHandler> handler_;
  qx::ComPtr<IARVSetErrorInfo> result_;
  qx::ComPtr<IFileTransferSync> partner_;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  std::atomic<LONG> stop_{0};
  std::shared_ptr<Completion> done_; // of the current or last worker
  qx::ComPtr<IClassFactory>
      scalars_; // IntScalar factory of the running transfer, or none
};

// The library's class table: TFileTransferSync, TFileTransferAsync.
const tagFactoryData *classTable();
size_t classTableSize();

} // namespace zft
