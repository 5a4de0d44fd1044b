// What the objects of StoreAccessDAO share: the container's database, the bound object, searches
// below an object and the opening of an object's data template.
#include "qx/com.h"
#include "qx/paths.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/qxclass.h"
#include "storeaccess.h"

namespace storeaccess {

std::filesystem::path InstalledScriptFolder() { return qx::installDir() / "share" / "qx"; }

// Reads the container's own name through IPrivateContainer and uses it as the name of the database
// to connect to. The connection is emptied before anything can fail, so an early error does not
// leave the caller holding an older one.
HRESULT ConnectContainerDatabase(IObjectContainer* container, qx::ComPtr<IARVConnection>& connection) {
  connection.reset();
  if (!container) return E_UNEXPECTED;
  qx::ComPtr<IPrivateContainer> priv;
  HRESULT hr = container->QueryInterface(IID_IPrivateContainer, priv.put_void());
  if (FAILED(hr)) return hr;
  char16_t name[256] = {};
  if (FAILED(hr = priv->GetContainerName(256, name))) return hr;
  // Whatever the call wrote, the name ends inside the buffer, since Connect reads it as a
  // terminated string.
  name[255] = 0;
  qx::ComPtr<IARVDatabase> db;
  if (FAILED(hr = CoCreateInstance(CLSID_ARVDatabase, nullptr, CLSCTX_INPROC_SERVER, IID_IARVDatabase, db.put_void())))
    return hr;
  // The layer authenticates the process's own account: no login and no password are handed on.
  return db->Connect(name, nullptr, nullptr, nullptr, 0, connection.put());
}

// Empties the list first, so a failed search leaves no stale ids. A result without an id array
// gives an empty list, still with the success code.
HRESULT FindAll(IObjectContainer* container, const OBJID& start, const CLSID& clsid, std::vector<OBJID>& found) {
  found.clear();
  qx::ObjInfoHolder info;
  HRESULT hr = container->FindSubChildren(&start, &clsid, nullptr, 0, F_OBJINFO_OBJID, info.get());
  if (FAILED(hr)) return hr;
  if (info->aObjectId) found.assign(info->aObjectId, info->aObjectId + info->nCount);
  return hr;
}

// No match is S_FALSE, which passes SUCCEEDED, and leaves the output id untouched; compare with
// S_OK before using it.
HRESULT FindFirst(IObjectContainer* container, const OBJID& start, const CLSID& clsid, OBJID& found) {
  std::vector<OBJID> all;
  HRESULT hr = FindAll(container, start, clsid, all);
  if (FAILED(hr)) return hr;
  if (all.empty()) return S_FALSE;
  found = all.front();
  return S_OK;
}

// Hands back the storage with the template because a caller that edits the template must give it
// back through SetDataTemplate on that same storage. Success means both are set: a null one is
// turned into E_NOINTERFACE.
HRESULT OpenTemplate(IObjectContainer* container, const OBJID& object, REFIID riid, qx::ComPtr<IDataStorage>& storage,
                     void** ppTemplate) {
  *ppTemplate = nullptr;
  storage.reset();
  HRESULT hr = container->OpenObject(&object, nullptr, IID_IDataStorage, storage.put_void(), 0);
  if (FAILED(hr)) return hr;
  if (!storage) return E_NOINTERFACE;
  hr = storage->GetDataTemplate(riid, ppTemplate);
  if (SUCCEEDED(hr) && !*ppTemplate) hr = E_NOINTERFACE;
  return hr;
}

}  // namespace storeaccess
