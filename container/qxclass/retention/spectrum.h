// The spectrum data storages of a measurement point: amplitude spectra ("Spectrum"), envelope
// spectra ("Envelope Spectrum") and the spectrum settings of a set of bands ("Bands"). All three
// keep a spectrum template (a tspectrum_settings row); the first two store one line array with
// its validity and comment code per record (the values go to tspectrum_values), the band set
// stores no records.
#pragma once

#include "retention/retention.h"

struct ISpectrumTemplate;
struct SPECTRUMREC_tag;

namespace qxclass {

// Change bits of a spectrum template that make the stored spectra invalid: the unit, the
// measuring system's frequencies and lines, the window, overlap, averaging and the filter.
inline constexpr ULONG kSpectrumSignificantChanges = 0x3BDE1;

class TRetentionSpectrum : public TRetention {
 public:
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override;
  HRESULT SetDataTemplate(IUnknown* pTemplate) override;

  // Fills a record with the defaults of a new spectrum storage.
  static void SpectrumDefaults(SPECTRUMREC_tag& rec);

 protected:
  TRetentionSpectrum() = default;

  const CLSID& GetTemplateClsid() override;
  const IID& GetTemplateIid() override;
  IUnknown** GetKindTemplateSlot() override { return reinterpret_cast<IUnknown**>(&m_pSpectrum); }
  HRESULT InitTemplateDefaults() override;
  ULONG GetSignificantChanges() override { return kSpectrumSignificantChanges; }
  const CLSID& GetInspDataClsid() override;
  const IID& GetInspDataIid() override;
  const CLSID& GetDictPropClsid() override;
  const IID& GetDictPropIid() override;
  LPCWSTR GetPointIcon() override { return u",ICON_POINT_SPECTRUM"; }
  const CLSID& GetDbObjectClsid() override;
  HRESULT ConfigureTrendStorage(ITrendStorageConfig* pConfig, IUnknown** ppPrototype) override;
  ArchivedValues GetArchivedValues() override { return {u"tspectrum_values", u"spectrum_setting_id"}; }

  // The kind's text entries (before the common ones) and their import into the record; the
  // caller holds the settings lock. Import answers the change bits of the keys found.
  virtual void WriteKindText(ITextEncoder* pEncoder, const SPECTRUMREC_tag& rec);
  virtual ULONG ReadKindText(ITextDecoder* pDecoder, SPECTRUMREC_tag& rec);
  // Whether the text's "Flags" is added to the flag word.
  virtual bool ReadsFlags() { return true; }
  ISpectrumTemplate* Spectrum() const { return m_pSpectrum; }

 private:
  ISpectrumTemplate* m_pSpectrum = nullptr;  // counted; released with the template
};

class TRetentionEnvSpectrum : public TRetentionSpectrum {
 protected:
  TRetentionEnvSpectrum() = default;
  HRESULT InitTemplateDefaults() override;
  void WriteKindText(ITextEncoder* pEncoder, const SPECTRUMREC_tag& rec) override;
  ULONG ReadKindText(ITextDecoder* pDecoder, SPECTRUMREC_tag& rec) override;
  bool ReadsFlags() override { return false; }
};

class TRetentionBandsSet : public TRetentionSpectrum {
 public:
  // A band set keeps no records: it has no record to copy one into.
  HRESULT PutData(IUnknown* pData, DWORD dwFlags) override;

 protected:
  TRetentionBandsSet() = default;
  HRESULT InitTemplateDefaults() override;
  HRESULT ConfigureTrendStorage(ITrendStorageConfig* pConfig, IUnknown** ppPrototype) override;
  // A set of bands keeps no values of its own.
  ArchivedValues GetArchivedValues() override { return {nullptr, nullptr}; }
  void WriteKindText(ITextEncoder* pEncoder, const SPECTRUMREC_tag& rec) override;
  ULONG ReadKindText(ITextDecoder* pDecoder, SPECTRUMREC_tag& rec) override;
};

QXCLASS_FINAL(TRetentionSpectrum);
QXCLASS_FINAL(TRetentionEnvSpectrum);
QXCLASS_FINAL(TRetentionBandsSet);

}  // namespace qxclass
