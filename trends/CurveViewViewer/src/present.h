// The calls that hand out interfaces, shared by the pages of this module (over the viewer
// pages' Present check).
#pragma once

#include "ValueObjects/ValueObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxfwui/viewerreport.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"

namespace curveviewer {

// The interface of a data access object of the object, reached through the object's interfaces.
template <class I>
HRESULT ObjectDao(IObjectContainer* c, const OBJID& id, REFCLSID dao, REFIID riid, qx::ComPtr<I>& out) {
  qx::ComPtr<IObjectInterface> objects;
  const HRESULT hr = Present(c->OpenObject(&id, nullptr, IID_IObjectInterface, objects.put_void(), 0), objects);
  if (FAILED(hr)) return hr;
  return Present(objects->GetObjectInterface(dao, riid, out.put_void()), out);
}

// A new reference value naming the object.
inline HRESULT ObjidReference(const OBJID& id, qx::ComPtr<IQXPL_ValueObjects_OBJID>& reference) {
  const HRESULT hr = Present(CoCreateInstance(CLSID_QXPL_ValueObjects_OBJID, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_IQXPL_ValueObjects_OBJID, reference.put_void()),
                             reference);
  if (SUCCEEDED(hr)) reference->Set(id);
  return hr;
}

}  // namespace curveviewer
