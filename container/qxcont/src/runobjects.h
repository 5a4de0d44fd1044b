// Monitor::TRunObjectContainer: the container's run objects, their registrations (start type,
// account, dependencies) kept in the stream "<InfoArray>" of ROOT_RUNOBJECT's private storage,
// and the list of the objects it started.
//
// Locks: the container's heap lock comes before the list lock, and neither is held while a run
// object's Start or Stop runs, so a run object may call back from any thread.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "qx/comptr.h"
#include "qxclass/qxclass.h"
#include "qxcont/runobj.h"

namespace Monitor {

class TObjectContainer;

// One registration. The program runs every run object under the account that started the
// container: user and domain are kept and reported, a password never.
struct tagRunObjectInfo {
  OBJID object = INVALID_OBJID;
  std::u16string name;  // the object's full path at registration
  DWORD startType = 0;  // 1 automatic, 2 disabled, else manual
  std::u16string user;
  std::u16string domain;
  std::vector<std::u16string> dependencies;  // names of registrations started first
};

// The stream "<InfoArray>": count, then per registration its object, name, start type, user,
// domain, password (always written empty), dependency count and names; texts as a character
// count including the zero and the characters. decode answers false for a damaged stream; a
// password found is dropped.
std::vector<BYTE> encodeInfoArray(std::span<const tagRunObjectInfo> regs);
bool decodeInfoArray(std::span<const BYTE> bytes, std::vector<tagRunObjectInfo>* regs);

class TRunObjectContainer final : public IRunObjectContainer {
 public:
  // home: the system object ROOT_RUNOBJECT.
  TRunObjectContainer(TObjectContainer* container, const OBJID& home);
  // Releases objects still running without calling Stop.
  ~TRunObjectContainer();
  TRunObjectContainer(const TRunObjectContainer&) = delete;
  TRunObjectContainer& operator=(const TRunObjectContainer&) = delete;

  // IUnknown: the container's.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // ---- IRunObjectContainer ----
  HRESULT StartRunObject(const OBJID* pObject) override;
  HRESULT StopRunObject(const OBJID* pObject) override;
  HRESULT IsRunObjectRunning(const OBJID* pObject) override;
  HRESULT GetRunningObjectsInfo(DWORD dwMask, OBJINFO_tag* pInfo) override;
  HRESULT GetStoppedObjectsInfo(DWORD dwMask, OBJINFO_tag* pInfo) override;
  HRESULT GetRunObjectsInfo(DWORD dwMask, OBJINFO_tag* pInfo) override;
  HRESULT RunAllObjects() override;
  HRESULT StopAllObjects() override;
  HRESULT GetRunObjectProp(const OBJID* pObject, DWORD dwMask, RUN_OBJECT_PROP_tag* pProp) override;
  HRESULT SetRunObjectProp(const OBJID* pObject, DWORD dwMask, const RUN_OBJECT_PROP_tag* pProp) override;

  // ---- the container's operations (the caller holds the heap lock) ----
  void setHome(const OBJID& home) { home_ = home; }
  // Reads the saved registrations; a missing stream means none.
  HRESULT Load();
  // Registers the object under its full path, replacing a registration of the object or the name.
  HRESULT RegisterRunObject(const OBJID& object);
  HRESULT RenameRunObject(const OBJID& object, const std::u16string& newName);
  // The object's record is gone: its registration is removed and a running instance stopped.
  void RemoveRunObject(const OBJID& object);
  // The container closes: registrations are dropped, stragglers released without Stop.
  void Detach();

 private:
  struct Running {
    qx::ComPtr<IRunObject> object;
    OBJID id;
  };
  using Plan = std::vector<std::pair<OBJID, bool>>;  // object, whether it is the one asked for

  tagRunObjectInfo* find(const OBJID* object, const std::u16string* name);  // list lock held
  bool isRunning(const OBJID& id) const;                                    // list lock held
  HRESULT planStart(tagRunObjectInfo* r, bool top, std::vector<tagRunObjectInfo*>& stack, Plan& plan);
  HRESULT planStop(tagRunObjectInfo* r, std::vector<tagRunObjectInfo*>& stack, std::vector<OBJID>& plan);
  bool dependsOn(const std::u16string& from, const std::u16string& target);
  HRESULT start(const OBJID& object);
  HRESULT stopIds(const std::vector<OBJID>& ids);
  HRESULT save();
  HRESULT info(const std::vector<OBJID>& ids, DWORD mask, OBJINFO_tag* out);

  TObjectContainer* container_;  // no reference: the container owns this object
  OBJID home_;
  std::mutex mutex_;  // guards the two lists
  std::vector<std::unique_ptr<tagRunObjectInfo>> regs_;
  std::deque<Running> running_;
};

}  // namespace Monitor
