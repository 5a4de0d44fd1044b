/*
 * Asks the given object for its container-object interface and takes the first entry of its
 * object-id list as the identity; id is written only on success, while object may already be set
 * when a later step fails.
 */
#include "qxdao/boundobject.h"

#include "qx/com.h"
#include "qxcont/records.h"

namespace qx::dao {

HRESULT BoundObject(IUnknownContainerObject* pObject, qx::ComPtr<IUnknownContainerObject>& object, OBJID& id) {
  if (!pObject) return E_INVALIDARG;
  object.reset();
  HRESULT hr = pObject->QueryInterface(IID_IUnknownContainerObject, object.put_void());
  if (FAILED(hr)) return hr;
  qx::ObjInfoHolder info;
  if (FAILED(hr = object->GetObjectInfo(F_OBJINFO_OBJID, info.get()))) return hr;
  if (info->nCount == 0 || !info->aObjectId) return E_FAIL;
  id = info->aObjectId[0];
  return S_OK;
}

}  // namespace qx::dao
