// The container object a data access object is bound to (IObjectInterfaceInit::SetObject).
#pragma once

#include "qx/comptr.h"
#include "qxcont/objcont.h"

namespace qx::dao {

// Keeps pObject's container-object interface and its identity. Null -> E_INVALIDARG; an object
// without an identity -> E_FAIL; the object's own error otherwise.
HRESULT BoundObject(IUnknownContainerObject* pObject, qx::ComPtr<IUnknownContainerObject>& object, OBJID& id);

}  // namespace qx::dao
