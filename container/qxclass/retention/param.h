// TRetentionParam: the data storage of one scalar parameter of a measurement point ("Parameter"):
// a unit and a band in its settings (the parameter template, a tparam_settings row), one number
// with a comment code per record (the values go to tparam_values).
#pragma once

#include "retention/retention.h"

struct IParamTemplate;

namespace qxclass {

// Change bits of a parameter template that make the stored values invalid: the unit and the band
// frequencies.
inline constexpr ULONG kParamSignificantChanges = 13;
inline constexpr LONG kParamDefaultUnit = 201;

class TRetentionParam : public TRetention {
 public:
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override;
  HRESULT SetDataTemplate(IUnknown* pTemplate) override;

 protected:
  TRetentionParam() = default;

  const CLSID& GetTemplateClsid() override;
  const IID& GetTemplateIid() override;
  IUnknown** GetKindTemplateSlot() override { return reinterpret_cast<IUnknown**>(&m_pParam); }
  HRESULT InitTemplateDefaults() override;
  ULONG GetSignificantChanges() override { return kParamSignificantChanges; }
  const CLSID& GetInspDataClsid() override;
  const IID& GetInspDataIid() override;
  const CLSID& GetDictPropClsid() override;
  const IID& GetDictPropIid() override;
  LPCWSTR GetPointIcon() override { return u",ICON_POINT_PARAM"; }
  const CLSID& GetDbObjectClsid() override;
  HRESULT ConfigureTrendStorage(ITrendStorageConfig* pConfig, IUnknown** ppPrototype) override;
  ArchivedValues GetArchivedValues() override { return {u"tparam_values", u"param_setting_id"}; }

 private:
  HRESULT CompleteDictView(IUnknown* pView);

  IParamTemplate* m_pParam = nullptr;  // counted; released with the template
};

QXCLASS_FINAL(TRetentionParam);

}  // namespace qxclass
