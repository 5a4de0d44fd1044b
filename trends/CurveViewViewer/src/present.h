// The calls that hand out interfaces, shared by the pages of this module.
#pragma once

#include "ValueObjects/ValueObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"

namespace curveviewer {

// A success without the object asked for is a failure (E_NOINTERFACE). The holder is taken by
// reference and read after the call that fills it (an argument read beside the call may be read
// first).
template <class P>
HRESULT Present(HRESULT hr, const P& p) {
  return SUCCEEDED(hr) && !p ? E_NOINTERFACE : hr;
}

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
