// Set-up shared by the data storage benchmarks: the record's member classes served in-process and
// a container with an archive on SQLite and one data storage under a point.
#pragma once

#include <initializer_list>

#include "benchsupport.h"
#include "container.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxclass/qxclass.h"
#include "qxcont/guids.h"
#include "qxcont/objcont.h"
#include "qxfw/unknown.h"

namespace qxbench {

// The record's member classes as class objects of this process, straight from their library.
inline bool serveValueClasses(std::initializer_list<const CLSID*> classes) {
  HMODULE m = LoadLibraryA((qx::installDir() / "lib" / "qx" / "ZeltValueObjects.so").c_str());
  if (!m) return false;
  using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
  auto get = reinterpret_cast<GetClassObject>(reinterpret_cast<void (*)()>(GetProcAddress(m, "DllGetClassObject")));
  if (!get) return false;
  for (const CLSID* clsid : classes) {
    qx::ComPtr<IUnknown> factory;
    DWORD cookie = 0;
    if (FAILED(get(*clsid, IID_IUnknown, factory.put_void())) ||
        FAILED(CoRegisterClassObject(*clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie)))
      return false;
  }
  return true;
}

// The container "<home>/<name>" with an "Archive", a machine "Pump", its point "Casing" and under it
// the data storage `storageName` of class `storageClass`, opened into *pStorage.
inline bool openPointStorage(const std::filesystem::path& home, const char16_t* name, REFCLSID storageClass,
                             const char16_t* storageName, qx::ComPtr<IObjectContainer>& c,
                             qx::ComPtr<IDataStorage>& storage) {
  TUnknown* obj = nullptr;
  Monitor::TObjectContainer::Create(nullptr, &obj);
  qx::ComPtr<IPrivateContainer> priv;
  obj->NondelegatingQueryInterface(IID_IPrivateContainer, priv.put_void());
  obj->NondelegatingRelease();
  if (FAILED(priv->InitContainer(nullptr, (home / name).u16string().c_str(), 1, name))) return false;
  priv->QueryInterface(IID_IObjectContainer, c.put_void());
  OBJID root{}, archive{}, machine{}, point{}, object{};
  c->GetRootObject(&root);
  // The archive makes its SQLite database at its first property update.
  if (FAILED(c->CreateObject(&root, u"Archive", &CLSID_Archive, INVALID_GUID, &archive))) return false;
  if (FAILED(c->CreateObject(&root, u"Pump", &CLSID_MachineNode, INVALID_GUID, &machine)) ||
      FAILED(c->CreateObject(&machine, u"Casing", &CLSID_PointNode, INVALID_GUID, &point)) ||
      FAILED(c->CreateObject(&point, storageName, &storageClass, INVALID_GUID, &object)))
    return false;
  return SUCCEEDED(c->OpenObject(&object, nullptr, IID_IDataStorage, storage.put_void(), 0));
}

}  // namespace qxbench
