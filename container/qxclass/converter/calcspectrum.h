// The calculated spectrum ("CalcSpectrum"): below a waveform storage, it turns every new
// waveform into an amplitude spectrum with the mathematics library and keeps the spectra like
// measured ones (its trend, a copy in "ARCH", spectrum value rows). Its settings are a spectrum
// template (a tspectrum_settings row).
//
// The calculated bands set ("CalcBandsSet") computes its spectra the same way without the copy in
// "ARCH" and is the parent of calculated bands; a change of its unit is pushed to every band
// below it.
#pragma once

#include "converter/converter.h"

struct IFloatArray;
struct ISpectrumTemplate;
struct IWaveTemplate;
struct IZeltDict_WaveProp2;
struct IZeltDict_SpectrumProp;
struct SPECTRUMREC_tag;
struct WAVEREC_tag;

namespace qxclass {

// The unit of a waveform that no spectrum is calculated from.
inline constexpr LONG kCalcSpectrumRefusedUnit = 334;
inline constexpr DWORD kCalcSpectrumMsgRefusedUnit = 3723;

class TCalcSpectrum : public TBaseConverter {
 public:
  HRESULT InitObject(DWORD dwMode) override;
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override;
  HRESULT setInspData(IUnknown* pValue) override;
  HRESULT createInspData(REFIID riid, void** ppv) override;
  HRESULT calculateInspData(IUnknown* pArg) override;

  // The record of a new calculated spectrum below a waveform of that record; E_FAIL when the
  // waveform has 2 samples or fewer or no upper frequency.
  static HRESULT SpectrumDefaults(const WAVEREC_tag& wave, SPECTRUMREC_tag& rec);

 protected:
  TCalcSpectrum() = default;
  ~TCalcSpectrum() override;

  const CLSID& GetTemplateClsid() override;
  const IID& GetTemplateIid() override;
  IUnknown** GetTemplateSlot() override { return reinterpret_cast<IUnknown**>(&m_pSpectrum); }
  const CLSID& GetDictPropClsid() override;
  const IID& GetDictPropIid() override;
  const CLSID& GetSourceTemplateClsid() override;
  const IID& GetSourceTemplateIid() override;
  IUnknown** GetSourceTemplateSlot() override { return reinterpret_cast<IUnknown**>(&m_pWave); }
  const CLSID& GetInspDataClsid() override;
  const IID& GetInspDataIid() override;
  HRESULT SetDefaults() override;
  const CLSID& GetDbObjectClsid() override;
  HRESULT MakeOutputData(ITrendStorageConfig* pConfig, IUnknown** ppOutput) override;
  ArchivedValues GetArchivedValues() override { return {u"tspectrum_values", u"spectrum_setting_id"}; }
  bool CanConvert() override;
  ULONG GetChangeMask() override;
  bool KeepArchiveCopy() override { return true; }
  HRESULT Convert(IUnknown* pSource, IDataEventHandler* pHandler, IUnknown* pOutput) override;

  ISpectrumTemplate* Spectrum() const { return m_pSpectrum; }
  IWaveTemplate* Wave() const { return m_pWave; }

 private:
  // Writes event 3723 when the waveform's unit is the one no spectrum is made of; true then.
  bool RefusedUnit();
  // The spectrum of a waveform through the mathematics library (views of mode 1 needed).
  HRESULT Calculate(IFloatArray* pWave, IFloatArray** ppSpectrum);

  ISpectrumTemplate* m_pSpectrum = nullptr;  // counted; released with the templates
  IWaveTemplate* m_pWave = nullptr;          // counted; released with the templates
  IZeltDict_WaveProp2* m_pWaveView = nullptr;       // mode 1 only (counted)
  IZeltDict_SpectrumProp* m_pSpectrumView = nullptr;  // mode 1 only (counted)
};

class TCalcBandsSet : public TCalcSpectrum {
 public:
  HRESULT SetDataTemplate(IUnknown* pTemplate) override;

 protected:
  TCalcBandsSet() = default;
  HRESULT SetDefaults() override;
  bool KeepArchiveCopy() override { return false; }
  // A set of bands keeps no results of its own.
  ArchivedValues GetArchivedValues() override { return {nullptr, nullptr}; }
};

QXCLASS_FINAL(TCalcSpectrum);
QXCLASS_FINAL(TCalcBandsSet);

}  // namespace qxclass
