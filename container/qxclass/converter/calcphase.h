// The calculated phase ("CalcPhase"): the only child of a calculated band of the relative kinds.
// It keeps one float phase value per measurement like a parameter (its trend, "ARCH", parameter
// value rows) under a name of the point, the word for phase and the band. It computes nothing:
// values come through PutData when its band does not calculate, and through the inspection
// interfaces. Its settings are a 20-byte phase record (flag word, own row, point row, unit,
// band row).
#pragma once

#include <string>

#include "converter/converter.h"

struct IPhaseTemplate;
struct IParamTemplate;

namespace qxclass {

inline constexpr LONG kCalcPhaseUnit = 502;
// The resource string of the word for phase in its visible name.
inline constexpr UINT kCalcPhaseWord = 4234;

class TCalcPhase : public TBaseConverter {
 public:
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override;

  // The visible name: the point's caption, " : ", the word for phase and, below a band, a blank
  // and the band's name.
  HRESULT BuildPhaseName(std::u16string& name);

 protected:
  TCalcPhase() = default;

  const CLSID& GetTemplateClsid() override;
  const IID& GetTemplateIid() override;
  IUnknown** GetTemplateSlot() override { return reinterpret_cast<IUnknown**>(&m_pPhase); }
  const CLSID& GetDictPropClsid() override;
  const IID& GetDictPropIid() override;
  const CLSID& GetSourceTemplateClsid() override;
  const IID& GetSourceTemplateIid() override;
  IUnknown** GetSourceTemplateSlot() override { return reinterpret_cast<IUnknown**>(&m_pBand); }
  const CLSID& GetInspDataClsid() override;
  const IID& GetInspDataIid() override;
  HRESULT SetDefaults() override;
  const CLSID& GetDbObjectClsid() override;
  HRESULT MakeOutputData(ITrendStorageConfig* pConfig, IUnknown** ppOutput) override;
  // The phase values are parameter value rows under the phase's identity.
  ArchivedValues GetArchivedValues() override { return {u"tparam_values", u"param_setting_id"}; }
  HRESULT ResetDbIds() override;
  bool IsCalculated() override;
  ULONG GetChangeMask() override { return 0; }
  bool KeepArchiveCopy() override { return true; }
  HRESULT Convert(IUnknown*, IDataEventHandler*, IUnknown*) override { return E_NOTIMPL; }

 private:
  IParamTemplate* m_pBand = nullptr;   // counted; released with the templates
  IPhaseTemplate* m_pPhase = nullptr;  // counted; released with the templates
};

QXCLASS_FINAL(TCalcPhase);

}  // namespace qxclass
