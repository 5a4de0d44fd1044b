/*
 * Looks up the notification's object in the container and sets its name as the object text before
 * the base class runs, so the text is already new when the base class handles the notification.
 */
#include "statusobjectex.h"

#include "qx/comptr.h"
#include "qxdatcls/qxdatcls.h"

namespace treedesk {

namespace {
constexpr DWORD kNameRoom = 256;
}  // namespace

HRESULT TStatusObjectEx::EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) {
  if (pData) {
    qx::ComPtr<IObjidScalar> scalar;
    if (SUCCEEDED(pData->QueryInterface(IID_IObjidScalar, scalar.put_void())) && scalar) {
      const OBJID* objid = scalar->GetValue();
      if (objid && m_pContainer) {
        char16_t name[kNameRoom] = {};
        DWORD length = 0;
        if (SUCCEEDED(m_pContainer->GetObjectName(objid, kNameRoom, name, &length))) {
          // Ensures a terminator when the name fills the whole buffer.
          name[kNameRoom - 1] = 0;
          SetObjectText(name);
        }
      }
      pData = nullptr;  // read or not, the notification counts as one without data
    }
  }
  return TStatusObject::EvDataChanged(pSender, dwType, pData);
}

}  // namespace treedesk
