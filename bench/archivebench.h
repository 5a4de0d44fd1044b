// Set-up of the benchmarks that need a container with an archive database: the archive node makes
// its SQLite database (the default backend) from the installed schema script at its first
// property update; inspections are machine events written through the database objects.
#pragma once

#include <cstdint>
#include <cstdio>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/qxclass.h"
#include "qxcont/guids.h"
#include "qxcont/objcont.h"
#include "qxdbobj/qxdbobj.h"

namespace qxbench {

// Property update of a container object.
inline bool updateObject(IObjectContainer* c, const OBJID& id) {
  qx::ComPtr<IUnknownContainerObject> o;
  HRESULT hr = c->OpenObject(&id, nullptr, IID_IUnknownContainerObject, o.put_void(), 0);
  if (SUCCEEDED(hr)) hr = o->UpdateProp();
  return SUCCEEDED(hr);
}

// The container's archive node (created as "Archive" under the root when there is none) with its
// database.
inline bool openArchive(IObjectContainer* c, OBJID* pArchive) {
  OBJID root{};
  if (FAILED(c->GetRootObject(&root))) return false;
  qx::ObjInfoHolder found;
  if (SUCCEEDED(c->FindSubChildren(&root, &CLSID_Archive, nullptr, 0, F_OBJINFO_OBJID, found.get())) &&
      found->nCount > 0)
    *pArchive = found->aObjectId[0];
  else if (FAILED(c->CreateObject(&root, u"Archive", &CLSID_Archive, INVALID_GUID, pArchive)))
    return false;
  return updateObject(c, *pArchive);
}

// Writes machine events of one machine (by its row identity) into the archive's database.
class InspectionWriter {
 public:
  bool open(IObjectContainer* c, const OBJID& archive, LONG machineRow) {
    qx::ComPtr<IUnknown> node;
    qx::ComPtr<IDBConnectableObject> connect;
    return SUCCEEDED(c->OpenObject(&archive, nullptr, IID_IUnknown, node.put_void(), 0)) &&
           SUCCEEDED(
               CoCreateInstance(CLSID_DBMachineEvent, nullptr, CLSCTX_ALL, IID_IDBMachineEvent, events_.put_void())) &&
           SUCCEEDED(events_->QueryInterface(IID_IDBConnectableObject, connect.put_void())) &&
           SUCCEEDED(connect->SetSource(node.get())) && SUCCEEDED(events_->SetEventMachine(machineRow));
  }
  // An inspection at that time (a FILETIME as 64 bits); its event id, -1 on failure.
  LONG insert(uint64_t time) {
    LONG id = -1;
    if (!events_ || FAILED(events_->InsertEvent(static_cast<LONGLONG>(time), u"", 8, 3, 0, &id))) return -1;
    return id;
  }

 private:
  qx::ComPtr<IDBMachineEvent> events_;
};

}  // namespace qxbench
