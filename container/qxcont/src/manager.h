// The container manager (one object per client) and the process-wide table of open containers
// that all manager objects of the process share.
#pragma once

#include <atomic>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qx/comptr.h"
#include "qxcont/manager.h"
#include "qxcont/objcont.h"
#include "qxfw/unknown.h"
#include "qxutilcls/threadpool.h"

namespace qxcont {
class TSafeKeepThread;
}

namespace qxcont {

struct TableInterfaces : IPrivateContainerManager, IThreadPoolItem {};
struct ManagerInterfaces : IContainerManager, IContainerManager2, ISafeKeepContainer, IContManagerVersionInfo {};

// Whether a container name may become a file and database name: not empty, no "/" or "\",
// no "..", none of :*?"<>|, no control character, no leading or trailing blank, no trailing
// dot (so neither "." nor ".."), and no unpaired surrogate (it has no UTF-8 spelling for the
// file names).
bool validContainerName(std::u16string_view name);
// The container folder: value Dir of the Container key, else $QX_HOME/containers (created).
std::filesystem::path containerDir();
// Dir and name joined with exactly one "/".
std::u16string joinPath(std::u16string_view dir, std::u16string_view name);

// A fresh folder ARV%08X (the first free number from 0) in the user's temporary folder (TMPDIR,
// else /tmp), mode 0700.
HRESULT makeManagerTempFolder(std::filesystem::path& out);

// The name of the scheduled acquisition task of a container (text 4560 of the default resource
// library in the interface language, English when it has none, then the name) and its file in
// the task scheduler's folder (qx/scheduler.h: value Folder of the Scheduler key, else
// $QX_HOME/cron.d; every character outside A-Z, a-z, 0-9 and "-" written as "_" and its four
// hexadecimal digits, so distinct task names never share a file).
std::u16string scheduledTaskName(std::u16string_view container);
std::filesystem::path scheduledTaskFile(std::u16string_view taskName);
// Deletes the task's file; S_OK, or S_FALSE when there was none.
HRESULT deleteScheduledTask(std::u16string_view taskName);

// The 7-second repeating flush of the open containers.
inline constexpr THREADPOOLTIMER kFlushTimer = {{0, 0, 0, 0, 0, 0, 7, 0}, TPTIMER_INTERVAL | TPTIMER_KEEP};

}  // namespace qxcont

namespace Monitor {

class TPrivateContainerManager final : public TUnknownT<TUnknown, qxcont::TableInterfaces> {
 public:
  explicit TPrivateContainerManager(IUnknown* pUnkOuter = nullptr);
  ~TPrivateContainerManager() override;

  // The process's table with one reference for the caller; made when there is none.
  static HRESULT Acquire(TPrivateContainerManager** ppTable);

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG NondelegatingRelease() override;

  HRESULT Lock(BOOL bLock) override;
  HRESULT RemoveContainer(LPCWSTR pszName) override;
  // Lowers the user count; closes the container through IObjectContainer2 and drops it at 0.
  // 0x80040002 when no entry holds the pointer.
  HRESULT ReleaseContainer(IObjectContainer* pContainer);
  // The periodic visit: flushes every open container.
  HRESULT Execute(DWORD_PTR param) override;
  HRESULT Complete(DWORD_PTR*, ULONG) override { return S_OK; }

  // Entry with user count 1 and one reference on the container.
  HRESULT RegisterContainer(IObjectContainer* pContainer, LPCWSTR pszName);
  // The open container of that name (compared without case) with one reference for the caller
  // and one more user; null when none.
  IObjectContainer* FindContainer(LPCWSTR pszName);
  // The listed spelling of an open container's name, without taking it; empty when not open.
  std::u16string OpenName(std::u16string_view name);
  size_t Count();
  // The table's lock for std::lock_guard (re-entrant).
  void lock() { cs_.lock(); }
  void unlock() { cs_.unlock(); }
  // Whether the flush timer is registered, and the schedule it was registered with.
  bool TimerActive();
  const THREADPOOLTIMER& TimerSpec() const { return qxcont::kFlushTimer; }

 private:
  struct Entry {
    LONG users = 1;
    IObjectContainer* container = nullptr;  // one reference
    IPrivateContainer* priv = nullptr;      // no reference
    std::u16string name;
  };
  void startTimerLocked();
  void stopTimerLocked();

  std::list<Entry> table_;
  std::recursive_mutex cs_;
  qx::ComPtr<IThreadPoolManager> pool_;
  DWORD timerCookie_ = 0;
  bool timerActive_ = false;
};

class TContainerManager final : public TUnknownT<TUnknown, qxcont::ManagerInterfaces> {
 public:
  explicit TContainerManager(IUnknown* pUnkOuter = nullptr);
  ~TContainerManager() override;

  static HRESULT Create(IUnknown* pUnkOuter, TUnknown** ppObj);

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT Init() override;

  HRESULT CreateContainer(LPCWSTR pszName, IObjectContainer** ppContainer) override;
  HRESULT DeleteContainer(LPCWSTR pszName) override;
  HRESULT EnumContainers(DWORD* pdwCount, WSTRING_tag* pNames) override;
  HRESULT Reserved1() override { return S_OK; }
  HRESULT Reserved2() override { return S_OK; }
  HRESULT OpenContainer(LPCWSTR pszName, IObjectContainer** ppContainer) override;
  HRESULT CloseContainer(IObjectContainer* pContainer) override;
  HRESULT BackupContainer(LPCWSTR pszName, IUnknown* pTarget, IEventHandler* pHandler, DWORD* pdwCookie) override;
  HRESULT RestoreContainer(IUnknown* pSource, LPCWSTR pszName, IEventHandler* pHandler, DWORD* pdwCookie) override;
  HRESULT Revoke(DWORD dwCookie) override;
  HRESULT GetVersion(VERSIONINFO_tag* pVersion) override;
  HRESULT GetProtocolVersion(VERSIONINFO_tag* pVersion) override;

  // The registry list of names ("Name\r\n" each, compared without case).
  HRESULT AddContainerName(LPCWSTR pszName);
  HRESULT RemoveContainerName(LPCWSTR pszName);

  TPrivateContainerManager* Table() const { return table_.get(); }
  // Whether a database or a database file of that name exists (0x80040403, 0x80040404).
  HRESULT DatabaseCheck(const std::u16string& name) { return databaseCheck(name); }
  // The name as the list or the open table spells it: a name in other letters is that container.
  std::u16string CanonicalName(std::u16string_view name) { return canonicalName(name); }
  HRESULT DropDatabase(const std::u16string& name) { return dropDatabase(name); }

 private:
  // The name as the list or the open table spells it (names compare without case).
  std::u16string canonicalName(std::u16string_view name);
  HRESULT makeContainer(const std::u16string& base, DWORD mode, const std::u16string& name,
                        IObjectContainer** ppContainer);
  HRESULT databaseCheck(const std::u16string& name);
  HRESULT dropDatabase(const std::u16string& name);

  HRESULT startOperation(std::unique_ptr<qxcont::TSafeKeepThread> op, DWORD* pdwCookie);
  void stopOperations();

  std::vector<IObjectContainer*> mine_;  // guarded by the table's lock
  // The client's backup and restore operations by cookie.
  std::mutex opsMutex_;
  std::vector<std::pair<DWORD, std::unique_ptr<qxcont::TSafeKeepThread>>> ops_;
  DWORD nextCookie_ = 1;
  qx::ComPtr<TPrivateContainerManager> table_;
};

}  // namespace Monitor
