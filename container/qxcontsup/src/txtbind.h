// What the structure text export and import share when they are bound to a container and to
// the object they work on.
#pragma once

#include "qx/comptr.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"

namespace qxcontsup {

// Takes the container's object interface, its interface `iid` (as I) and its root object into
// the raw pointers the caller holds; on failure the caller's pointers stay as they were.
template <class I>
HRESULT bindContainer(IObjectContainer* source, REFIID iid, IObjectContainer*& container, I*& second, OBJID& root) {
  if (!source) return E_INVALIDARG;
  qx::ComPtr<IObjectContainer> c;
  HRESULT hr = source->QueryInterface(IID_IObjectContainer, c.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<I> t;
  hr = source->QueryInterface(iid, t.put_void());
  if (FAILED(hr)) return hr;
  OBJID r = INVALID_OBJID;
  hr = c->GetRootObject(&r);
  if (FAILED(hr)) return hr;
  if (container) container->Release();
  if (second) second->Release();
  container = c.detach();
  second = t.detach();
  root = r;
  return hr;
}

// The container object behind `source` with its identifier and class.
inline HRESULT selectedObject(IUnknownContainerObject* source, qx::ComPtr<IUnknownContainerObject>& object,
                              OBJID& id, GUID& clsid) {
  HRESULT hr = source->QueryInterface(IID_IUnknownContainerObject, object.put_void());
  if (FAILED(hr)) return hr;
  qx::ObjInfoHolder info;
  hr = object->GetObjectInfo(F_OBJINFO_OBJID | F_OBJINFO_CLSID, info.get());
  if (FAILED(hr)) return hr;
  if (info->nCount < 1 || !info->aObjectId || !info->aClassId) return E_FAIL;
  id = info->aObjectId[0];
  clsid = info->aClassId[0];
  return S_OK;
}

}  // namespace qxcontsup
