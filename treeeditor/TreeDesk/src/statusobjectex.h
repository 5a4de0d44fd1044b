// TStatusObjectEx: the status-bar progress whose notifications may also name the container
// object being worked on; the object's name then follows the operation's caption.
#pragma once

#include "qxcont/objcont.h"
#include "qxfwui/statusobject.h"

namespace treedesk {

class TStatusObjectEx : public TStatusObject {
 public:
  using TStatusObject::TStatusObject;

  // The container whose object names are shown (not held; null shows no names).
  void SetContainer(IObjectContainer* pContainer) { m_pContainer = pContainer; }

  // Data that is an IObjidScalar names the object: its name becomes the object text when it can
  // be read, and the notification then counts as one without data (the position is applied).
  // Other data makes the notification be ignored. S_OK.
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) override;

 private:
  IObjectContainer* m_pContainer = nullptr;
};

}  // namespace treedesk
