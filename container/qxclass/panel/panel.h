// TPanelObject: a container object that keeps a user-arranged page of controls (the placement
// records of the data classes) in the stream "CONTROLS" of its object storage, offers them
// through IPanelObject and writes them to the text form as a section "CONTROLS" with one section
// per control. Which classes a viewer may instantiate is the viewer's decision: the panel keeps
// any class it is given.
#pragma once

#include "qx/comptr.h"
#include "qxbasecf/contobj.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/paneldata.h"
#include "template/contobjt.h"

namespace qxclass {

class TPanelObject : public TUnknownContainerObject, public IPanelObject {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT InitObject(DWORD dwMode) override;
  void FinalRelease() override;
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;

  // IPanelObject
  HRESULT GetControls(IEnumPanelControlData** ppList) override;
  HRESULT SetControls(IEnumPanelControlData* pList) override;

 protected:
  TPanelObject() = default;

 private:
  // The list written to (read from) "CONTROLS".
  HRESULT StoreControls(bool bWrite);

  IEnumPanelControlData* m_pList = nullptr;
};

QXCLASS_FINAL(TPanelObject);

}  // namespace qxclass
