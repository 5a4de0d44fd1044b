// The grouping nodes of the container tree.
//
// TSimpleNode keeps one data template (a station template) in the stream "SipmleStream" (so
// spelled in stored containers) of its object storage and offers it through IDataStorage and the
// text form ("Code"). The rows Group, RootNode and OutRoute use it; the plants root derives from it.
//
// TSimpleGlobalNode keeps nothing: created new, it registers itself as the container's global
// object of its class, and its removal unregisters it (MachineRootNode, TransducerModelsRootNode,
// ElementRootNode, TrendsFamilyNode).
//
// TZELTGraphics keeps nothing either: created new or copied, it registers itself as the global
// object of its class and stays registered.
#pragma once

#include <mutex>

#include "qx/comptr.h"
#include "qxbasecf/contobj.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/templates.h"
#include "template/contobjt.h"

struct IMarshaledObject;

namespace qxclass {

// The all-ones GUID: "no class".
inline constexpr GUID kNoClass = {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

class TSimpleNode : public TUnknownContainerObject, public IDataStorage {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT UpdateProp() override;
  HRESULT InitObject(DWORD dwMode) override;
  HRESULT ReleaseContainer() override;
  void FinalRelease() override;
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;

  // IDataStorage
  HRESULT GetTrend(REFIID riid, void** ppv) override;
  HRESULT PutData(IUnknown* pData, DWORD dwFlags) override;
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override;
  HRESULT SetDataTemplate(IUnknown* pTemplate) override;

 protected:
  TSimpleNode() = default;

  // ---- operations of the class ----
  // S_FALSE without a template class or interface; a failure raises 501/500 or 502/500.
  virtual HRESULT CreateTemplate();
  virtual void SetTemplateDefaults(IStationTemplate* pTemplate);
  virtual void SetTemplateClass();
  virtual DWORD GetStorageSelector() { return F_STORAGE_SHARED; }
  // S_FALSE without a template; otherwise the template read from (written to) its stream.
  virtual HRESULT Load();
  virtual HRESULT Save();
  virtual const GUID* GetTemplateClsid() { return &m_templateClsid; }
  virtual const GUID* GetTemplateIid() { return &m_templateIid; }
  virtual DWORD GetSecondStorageSelector() { return F_STORAGE_SHARED; }

  // The named stream of the storage of that selector, opened or created.
  HRESULT OpenNodeStream(DWORD dwSelector, const char16_t* pszName, qx::ComPtr<IStream>& stream);

  // Guards the template's code value and the fields of derived classes in text reads and writes.
  std::recursive_mutex m_lock;

 private:
  IStationTemplate* m_pTemplate = nullptr;
  IMarshaledObject* m_pPersist = nullptr;
  GUID m_templateClsid = kNoClass;
  GUID m_templateIid = kNoClass;
};

QXCLASS_FINAL(TSimpleNode);

class TSimpleGlobalNode : public TUnknownContainerObject {
 public:
  HRESULT InitObject(DWORD dwMode) override;
  HRESULT ReleaseContainer() override;
  void FinalRelease() override;

 protected:
  TSimpleGlobalNode() = default;
};

QXCLASS_FINAL(TSimpleGlobalNode);

class TZELTGraphics : public TUnknownContainerObject {
 public:
  HRESULT InitObject(DWORD dwMode) override;

 protected:
  TZELTGraphics() = default;
};

QXCLASS_FINAL(TZELTGraphics);

// Registers (or unregisters) the object as the container's global object of its own class.
HRESULT RegisterAsGlobal(TUnknownContainerObject* pObject, bool bRegister);

}  // namespace qxclass
