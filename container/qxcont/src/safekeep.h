// Backup and restore of containers through zip archives: the worker threads the manager starts
// for each operation, and the handler they give their file transfer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ZeltCommon_HelperCls/ZeltCommon_HelperCls.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qxcontsup/qxcontsup.h"

namespace Monitor {
class TContainerManager;
}

namespace qxcont {

// The archive's four entries checked before anything is extracted: stem S and the sizes the
// entries declare. Entries without folders, exactly S.ini, S.cfg, S.tnd, S.backup in this order
// (extensions compared with case), S a valid container name. 0x8004080B when the archive cannot
// be read, 0x8004080D when its content is wrong.
struct ArchiveContent {
  std::u16string stem;
  unsigned long long size[4] = {0, 0, 0, 0};  // uncompressed bytes of .ini, .cfg, .tnd, .backup
};
HRESULT checkArchive(const std::filesystem::path& zip, ArchiveContent& out);
// Whether the entries fit the space free in the container folder (.cfg, .tnd) and the temporary
// folder (.ini, .backup), together when both lie on one file system; 0x80070070 (the disk is
// full) when not, the folder's error (0x80070003 when it is missing) when its space cannot be read.
HRESULT archiveFits(const ArchiveContent& content, const std::filesystem::path& dir, const std::filesystem::path& temp);

// Writes the backup archive: the version section and the three files as S.ini, S.cfg, S.tnd and
// S.backup (deflate, default level, local time). progress (may be empty) is told 40 and 45 and
// ends the writing with its failure.
HRESULT writeBackupArchive(const std::filesystem::path& zip, const std::string& stem, const std::string& ini,
                           const std::filesystem::path& cfg, const std::filesystem::path& tnd,
                           const std::filesystem::path& backup, const std::function<HRESULT(ULONG)>& progress);

// The version section of a backup archive, byte for byte.
std::string versionSection(const DWORD version[3], const DWORD compatible[3], DWORD langId, DWORD systemOfUnits);

// The stop and done signals one operation waits on (both auto-reset).
struct SafeKeepSignals {
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  bool done = false;
};

// The handler the thread gives its own asynchronous transfer: maps progress onto the client's
// range and keeps the transfer's result.
class TransferHandler final : public qx::ComObject<TransferHandler, IEventHandler> {
 public:
  TransferHandler(std::shared_ptr<SafeKeepSignals> sig, ULONG base, ULONG range, IUnknown* sender,
                  IEventHandler* client)
      : sig_(std::move(sig)), base_(base), range_(range), sender_(sender), client_(client) {}
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) override;
  HRESULT EvSourceTerminated(IUnknown* pSender) override;
  qx::ComPtr<IARVGetErrorInfo> Result();

 private:
  void setDone();
  std::shared_ptr<SafeKeepSignals> sig_;
  std::mutex resultMutex_;
  qx::ComPtr<IARVGetErrorInfo> result_;
  ULONG base_, range_;
  IUnknown* sender_;       // no reference
  IEventHandler* client_;  // no reference
};

// One backup or restore: its own thread, owned by the manager until Revoke.
class TSafeKeepThread {
 public:
  TSafeKeepThread(Monitor::TContainerManager* manager, IUnknown* sender, std::u16string name, IUnknown* transfer,
                  IEventHandler* handler, IARVSetErrorInfo* error);
  virtual ~TSafeKeepThread();
  TSafeKeepThread(const TSafeKeepThread&) = delete;
  TSafeKeepThread& operator=(const TSafeKeepThread&) = delete;

  HRESULT Start();
  // Sets the stop flag and the stop event.
  void Stop();
  // Waits without limit for the thread to end.
  void Wait();
  // Whether the thread has done its work (Wait then returns at once).
  bool Finished() const { return finished_.load(); }

 protected:
  virtual HRESULT Body() = 0;
  // Sends progress p; 0x80040809 when a stop was asked (unless check is false).
  HRESULT progress(ULONG p, bool check = true);
  // Moves the local file to (send) or from the client's object; waits for the end or a stop.
  HRESULT transfer(bool send, const std::filesystem::path& local, ULONG base, ULONG range);
  void complete(HRESULT hr);
  bool stopping() const { return stop_.load() != 0; }

  Monitor::TContainerManager* manager_;  // no reference
  IUnknown* sender_;                     // no reference
  std::u16string name_;
  qx::ComPtr<IUnknown> transfer_;
  qx::ComPtr<IEventHandler> handler_;
  qx::ComPtr<IARVSetErrorInfo> error_;
  std::shared_ptr<SafeKeepSignals> sig_;

 private:
  void run();
  std::thread thread_;
  std::atomic<int> stop_{0};
  std::atomic<bool> finished_{false};
};

class TBackupThread final : public TSafeKeepThread {
 public:
  using TSafeKeepThread::TSafeKeepThread;

 protected:
  HRESULT Body() override;
};

class TRestoreThread final : public TSafeKeepThread {
 public:
  using TSafeKeepThread::TSafeKeepThread;

 protected:
  HRESULT Body() override;
};

}  // namespace qxcont
