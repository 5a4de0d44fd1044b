// The calculated band ("CalcBand"): below a spectrum storage, or inside the subtree of a
// calculated bands set below a waveform storage, it turns each spectrum of its source into one
// value: the root-sum-square of the lines inside a frequency band (types 1 to 3), or the
// peak-to-peak (5) or peak (6) of the band-filtered waveform of the same measurement. The values
// are kept like parameter values (its trend, "ARCH", parameter value rows).
//
// Settings: a parameter record of 32 bytes (flags, own row, point row, unit, band type, low,
// high, spectrum row), the central-frequency formula (" $<factor> * N<number>") and a copy of the
// source spectrum's 112-byte record. Bands of type 2 (centre ± Hz) and 3 (centre ± percent) follow
// a rotation-frequency variable "N<number>" of their element model (event source entry 1) and own
// exactly one "Phase" child.
#pragma once

#include <string>

#include "converter/converter.h"

struct IFloatArray;
struct IFloatScalar;
struct IODRefDataDescShortSymbol;
struct IParamTemplate;
struct ISpectrumTemplate;
struct IZeltDict_SpectrumProp;
struct IZeltDict_WaveProp2;
struct PARAMREC_tag;
struct INSPDATA_tag;

namespace qxclass {

// Band types.
inline constexpr LONG kBandTypeHz = 1;
inline constexpr LONG kBandTypeCentreHz = 2;
inline constexpr LONG kBandTypeCentrePercent = 3;
inline constexpr LONG kBandTypePkPk = 5;
inline constexpr LONG kBandTypePeak = 6;
// The unit all frequencies are computed in.
inline constexpr LONG kBandUnitHz = 201;
// Reference flags of the link to the rotation-frequency variable.
inline constexpr DWORD kBandVariableFlags = 83;
// Messages.
inline constexpr DWORD kBandMsgNoVariable = 3430;
inline constexpr DWORD kBandMsgNoFrequencyParam = 3431;
inline constexpr DWORD kBandMsgBadFrequency = 3801;
inline constexpr UINT kBandClassName = 2033;
inline constexpr UINT kBandPhaseName = 3800;
// The failure carried by a negative rotation frequency.
inline constexpr HRESULT kBandBadFrequency = E_INVALIDARG;

class TCalcBand : public TBaseConverter {
 public:
  HRESULT InitObject(DWORD dwMode) override;
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override;
  HRESULT SetDataTemplate(IUnknown* pTemplate) override;
  HRESULT calculateInspData(IUnknown* pArg) override;

  // The formula as the band writes it (C locale): " $<factor, 6 decimals> * N<number>".
  static std::u16string MakeFormula(float factor, unsigned number);
  // Reads " $%f * N%u"; false unless both fields are read.
  static bool ParseFormula(const char16_t* text, float* factor, unsigned* number);
  // Reads " $ %f" (the factor only).
  static bool ParseFactor(const char16_t* text, float* factor);
  // The limits of a band of the record for a rotation frequency f of that unit (types 2, 3; the
  // record's range for type 1). Failures: E_INVALIDARG for another type, kBandBadFrequency for a
  // negative or non-finite frequency, S_FALSE when the formula gives no factor or the frequency
  // is 0 (no rotation, no band around it), the conversion's failure.
  static HRESULT BandLimits(const PARAMREC_tag& rec, const char16_t* formula, float f, LONG unit, float* pLow,
                            float* pHigh);

 protected:
  TCalcBand() = default;
  ~TCalcBand() override;

  bool IsCalculated() override;
  const CLSID& GetTemplateClsid() override;
  const IID& GetTemplateIid() override;
  IUnknown** GetTemplateSlot() override { return reinterpret_cast<IUnknown**>(&m_pBand); }
  const CLSID& GetDictPropClsid() override;
  const IID& GetDictPropIid() override;
  const CLSID& GetSourceTemplateClsid() override;
  const IID& GetSourceTemplateIid() override;
  IUnknown** GetSourceTemplateSlot() override { return reinterpret_cast<IUnknown**>(&m_pSpectrum); }
  const CLSID& GetInspDataClsid() override;
  const IID& GetInspDataIid() override;
  HRESULT SetDefaults() override;
  const CLSID& GetDbObjectClsid() override;
  HRESULT MakeOutputData(ITrendStorageConfig* pConfig, IUnknown** ppOutput) override;
  ArchivedValues GetArchivedValues() override { return {u"tparam_values", u"param_setting_id"}; }
  HRESULT ResetDbIds() override;
  ULONG GetChangeMask() override { return 0x1E; }
  bool KeepArchiveCopy() override { return true; }
  HRESULT Convert(IUnknown* pSource, IDataEventHandler* pHandler, IUnknown* pOutput) override;
  HRESULT OnSourceChanged(IUnknown* pSource, IUnknown* pData) override;

 private:
  // The views and inspection links of the analysis mode for the band's type.
  HRESULT TakeAnalysisLinks();
  HRESULT ConvertSpectral(IDataEventHandler* pHandler, IUnknown* pOutput);
  HRESULT ConvertVibroValue(IDataEventHandler* pHandler, IUnknown* pOutput);
  // The identity of the parameter that carries the rotation frequency (entry 0 of the variable
  // linked as entry 1); with reporting, events 3430 and 3431 are written.
  HRESULT FindFrequencyParam(bool report, OBJID* pParam);
  HRESULT FrequencyUnit(const OBJID& param, LONG* pUnit);
  // The part of the record of the same measurement in the trend of that name of the object.
  HRESULT FindCompanion(const OBJID& object, const char16_t* trend, const INSPDATA_tag& insp, REFIID part,
                        REFIID riid, void** ppv);
  HRESULT LinkVariable(const std::u16string& name);
  void RemoveVariableLink();
  HRESULT ManagePhase(LONG bandType);
  // The band's record and formula as they stand (template lock).
  bool Snapshot(PARAMREC_tag& rec, std::u16string& formula);
  // Band value of a spectrum with the limits; throws TXCheck.
  void SpectrumValue(IFloatArray* pSpectrum, float low, float high, IFloatScalar** ppValue);
  void WaveValue(IFloatArray* pWave, LONG bandType, IFloatScalar** ppValue);
  HRESULT BandName(std::u16string& name);

  IZeltDict_SpectrumProp* m_pSpectrumView = nullptr;  // mode 1 (counted)
  IZeltDict_WaveProp2* m_pWaveView = nullptr;         // mode 1, vibration-value bands (counted)
  // The unit tables of the reference data (the frequency units, all units), as the reference data
  // hands out its tables of a kind.
  IODRefDataDescShortSymbol* m_pFrequencyUnits = nullptr;  // counted
  IODRefDataDescShortSymbol* m_pUnits = nullptr;           // counted
  IParamTemplate* m_pBand = nullptr;                  // counted; released with the templates
  ISpectrumTemplate* m_pSpectrum = nullptr;           // counted; released with the templates
  IQXPL_ContainerObject_InspData* m_pWaveInsp = nullptr;  // mode 1, vibration-value bands (counted)
  IParamTemplate* m_pFreqTemplate = nullptr;              // mode 1, relative bands (counted)
  IQXPL_ContainerObject_InspData* m_pFreqInsp = nullptr;  // mode 1, relative bands (counted)
  LONG m_lFreqUnit = kBandUnitHz;
};

QXCLASS_FINAL(TCalcBand);

}  // namespace qxclass
