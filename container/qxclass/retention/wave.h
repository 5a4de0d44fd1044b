// The waveform data storage of a measurement point ("Wave"): a waveform template (a
// twave_settings row) and, per record, the samples with their validity, an integer array, the
// synchronisation marks and a comment code (the values go to twave_values). The mean of the
// samples is removed before a record is stored.
#pragma once

#include "retention/retention.h"

struct IWaveTemplate;
struct WAVEREC_tag;

namespace qxclass {

// Change bits of a waveform template that make the stored waveforms invalid: the unit and the
// measuring system's samples and upper frequency.
inline constexpr ULONG kWaveSignificantChanges = 0x118;

class TRetentionWave : public TRetention {
 public:
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override;
  HRESULT SetDataTemplate(IUnknown* pTemplate) override;

 protected:
  TRetentionWave() = default;

  const CLSID& GetTemplateClsid() override;
  const IID& GetTemplateIid() override;
  IUnknown** GetKindTemplateSlot() override { return reinterpret_cast<IUnknown**>(&m_pWave); }
  HRESULT InitTemplateDefaults() override;
  ULONG GetSignificantChanges() override { return kWaveSignificantChanges; }
  const CLSID& GetInspDataClsid() override;
  const IID& GetInspDataIid() override;
  const CLSID& GetDictPropClsid() override;
  const IID& GetDictPropIid() override;
  LPCWSTR GetPointIcon() override { return u",ICON_POINT_WAVE"; }
  LPCWSTR GetMultiChannelPointIcon() override { return u",ICON_2CHANEL_POINT_ORBIT"; }
  const CLSID& GetDbObjectClsid() override;
  HRESULT ConfigureTrendStorage(ITrendStorageConfig* pConfig, IUnknown** ppPrototype) override;
  ArchivedValues GetArchivedValues() override { return {u"twave_values", u"wave_setting_id"}; }
  // The mean of the samples is removed from the copy to be stored, never from the caller's record.
  HRESULT PrepareStoredCopy(IUnknown* pCopy, DWORD dwKind) override;

 private:
  // The low frequency of the first calculated bands set below, once one is found.
  HRESULT LookUpLowFrequency();

  IWaveTemplate* m_pWave = nullptr;  // counted; released with the template
  FLOAT m_fLowFrequency = 0;
  bool m_bLowFrequencyFound = false;
};

QXCLASS_FINAL(TRetentionWave);

// A calculated bands set that asks its waveform for the waveform's view while the set is being
// made, with its settings read or stored already: the waveform takes the set's low frequency
// from it instead of making a second copy of the set. One per call, on the calling thread.
class TBandsSetInInit {
 public:
  TBandsSetInInit(IObjectContainer* container, const OBJID& set, IDataStorage* storage);
  ~TBandsSetInInit();
  TBandsSetInInit(const TBandsSetInInit&) = delete;
  TBandsSetInInit& operator=(const TBandsSetInInit&) = delete;
  // The set of that container and identity being made on this thread, or null.
  static IDataStorage* Find(IObjectContainer* container, const OBJID& set);

 private:
  IObjectContainer* container_;
  OBJID set_;
  IDataStorage* storage_;
  TBandsSetInInit* outer_;
};

}  // namespace qxclass
