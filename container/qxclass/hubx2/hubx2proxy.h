// THUBX2Proxy: the container object of a machine-shop server, the network proxy through which
// online monitors are reached. Its one setting, the server's computer name, is a template kept in
// the stream "SETTINGS" of its object storage and in the text form as "ServerName".
#pragma once

#include "qxbasecf/contobj.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/templates_devices.h"
#include "template/contobjt.h"

namespace qxclass {

class THUBX2Proxy : public TUnknownContainerObject, public IDataStorage {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT InitObject(DWORD dwMode) override;
  void FinalRelease() override;
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;

  // IDataStorage
  HRESULT GetTrend(REFIID riid, void** ppv) override;
  HRESULT PutData(IUnknown* pData, DWORD dwFlags) override;
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override;
  HRESULT SetDataTemplate(IUnknown* pTemplate) override;

 protected:
  THUBX2Proxy() = default;

 private:
  // The template written to (read from) "SETTINGS".
  HRESULT StoreSettings(bool bWrite);

  IHUBX2ProxyTemplate* m_pTemplate = nullptr;
};

QXCLASS_FINAL(THUBX2Proxy);

}  // namespace qxclass
