/*
 * Derives a single float from a spectrum or waveform: a spectrum band with fixed limits, a band
 * around a multiple of a rotation frequency, or the peak or peak-to-peak value of the filtered
 * waveform. SetDataTemplate takes new settings and links the variable named in the formula;
 * TakeAnalysisLinks then opens the objects and views that the calculation reads. Convert handles
 * arriving records and calculateInspData the current inspection data; both end in SpectrumValue or
 * WaveValue and work on a copy of the settings from Snapshot. In the event handler's list, entry 0
 * is the spectrum and entry 1 the variable.
 */
#include "converter/calcband.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "ZeltDict_DomainObjects/common.h"
#include "ZeltDict_DomainObjects/point.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltDict_DomainObjects/states.h"
#include "ZeltDict_DomainObjects/wave.h"
#include "ZeltValueObjects/IMarshaledObject.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "mathlib/mathlib.h"
#include "nodes/nodeids.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/oleauto.h"
#include "qxbasecf/objref.h"
#include "qxbasecf/trendstorage.h"
#include "qxbasecf/xcheck.h"
#include "qxcont/contsvc.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/refdata.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/bulkvalues.h"
#include "qxdbobj/dbobjects.h"
#include "qxdbobj/dbservices.h"
#include "qxdbobj/qxdbobj.h"
#include "qxfw/conthelper.h"
#include "qxfw/registry.h"
#include "qxutilcls/textcoder.h"
#include "refdata/refdata.h"
#include "retention/kindtext.h"
#include "retention/retention.h"

namespace qxclass {

namespace {

// The reference-data filter that selects the units a rotation frequency may have.
constexpr ULONG kBandFrequencyUnitFilter = 13;
// Value types of the dictionary view.
constexpr LONG kBandValueSpectral = 1;
constexpr LONG kBandValuePeak = 2;
constexpr LONG kBandValuePkPk = 3;
// Central-frequency types of the dictionary view.
constexpr LONG kBandCentreNone = 1;
// Given to the bands that follow a rotation frequency; GetDataTemplate then also fills in the
// factor and the order number parsed from the formula.
constexpr LONG kBandCentreFormula = 3;
// The filter mode of the band-filtered waveform.
constexpr LONG kBandFilterMode = 1;

// For these types the two ranges are distances from a centre frequency, in Hz or in percent of it,
// so they need a formula and a linked rotation frequency.
bool bandRelative(LONG type) { return type == kBandTypeCentreHz || type == kBandTypeCentrePercent; }
// These types are computed from the waveform above the spectrum and ignore both ranges and the
// formula.
bool bandVibro(LONG type) { return type == kBandTypePkPk || type == kBandTypePeak; }
// The first half is a range check, so it is right as long as every id from kBandTypeHz to
// kBandTypeCentrePercent is a spectral type.
bool bandKnown(LONG type) { return (type >= kBandTypeHz && type <= kBandTypeCentrePercent) || bandVibro(type); }

// Drops the signs of the ranges. A relative band subtracts the low range from its centre, so with
// a centre of 50 Hz a stored -5 would put the low edge at 55 instead of 45. Repeating the call
// changes nothing, which lets each entry point apply it again.
void bandAbsRange(PARAMREC_tag& r) {
  r.band_low_range = std::fabs(r.band_low_range);
  r.band_high_range = std::fabs(r.band_high_range);
}

// A small scanner with the rules of the C library's scanf in the C locale.
struct BandScan {
  // The next unread character of a zero-terminated text. The scanner owns nothing, so the text
  // must outlive it.
  const char16_t* p;
  // Skips the space and the codes 9 to 13, the same set as isspace in the C locale. The terminator
  // is not in it, so the loop stops at the end of the text.
  void blanks() {
    while (*p == u' ' || (*p >= u'\t' && *p <= u'\r')) ++p;
  }
  bool literal(char16_t c) {
    if (*p != c) return false;
    ++p;
    return true;
  }
  bool number(float* out) {
    blanks();
    std::string text;
    // std::from_chars works on char, so up to 64 ASCII characters are copied first; a character
    // outside ASCII ends the copy and with it the number.
    for (const char16_t* q = p; *q && *q < 0x80 && text.size() < 64; ++q) text.push_back(static_cast<char>(*q));
    const char* b = text.c_str();
    const char* e = b + text.size();
    bool negative = false;
    // std::from_chars does not accept a leading plus, so the sign is taken off here and put back
    // on the result.
    if (b != e && (*b == '+' || *b == '-')) negative = *b++ == '-';
    float v = 0;
    const auto r = std::from_chars(b, e, v, std::chars_format::general);
    if (r.ec != std::errc()) return false;
    *out = negative ? -v : v;
    // The offset in the narrow copy equals the offset in the UTF-16 text, since each copied
    // character is one unit. The sign is counted too, because the distance is measured from the
    // start of the copy.
    p += r.ptr - text.c_str();
    return true;
  }
  bool whole(unsigned* out) {
    blanks();
    bool negative = false;
    // As with scanf's %u, a minus sign is accepted and the value wraps: "-1" gives 4294967295.
    if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
    if (*p < u'0' || *p > u'9') return false;
    unsigned long long v = 0;
    while (*p >= u'0' && *p <= u'9') v = v * 10 + static_cast<unsigned>(*p++ - u'0');
    *out = static_cast<unsigned>(negative ? 0ull - v : v);
    return true;
  }
};

// The value part of an output record.
HRESULT bandSetValue(IUnknown* pOutput, IFloatScalar* pValue) {
  qx::ComPtr<IObjectSet> out;
  HRESULT hr = pOutput->QueryInterface(IID_IObjectSet, out.put_void());
  if (FAILED(hr)) return hr;
  // The value goes under the key that MakeOutputData gave to the float part. ConvertSpectral looks
  // for a rotation frequency under this same key in the records it receives.
  return out->AssignTo(&IID_IDbParamData, pValue);
}

}  // namespace

TCalcBand::~TCalcBand() {
  // Each of these members holds a reference of its own, or null when it was not taken. A new link
  // member has to be added here and, if it depends on the band type, to the list in
  // TakeAnalysisLinks as well, or its reference leaks.
  for (IUnknown* p : {static_cast<IUnknown*>(m_pFreqInsp), static_cast<IUnknown*>(m_pFreqTemplate),
                      static_cast<IUnknown*>(m_pWaveInsp), static_cast<IUnknown*>(m_pUnits),
                      static_cast<IUnknown*>(m_pFrequencyUnits), static_cast<IUnknown*>(m_pWaveView),
                      static_cast<IUnknown*>(m_pSpectrumView)})
    if (p) p->Release();
}

const CLSID& TCalcBand::GetTemplateClsid() { return CLSID_ParamTemplate; }
const IID& TCalcBand::GetTemplateIid() { return IID_IParamTemplate; }
const CLSID& TCalcBand::GetDictPropClsid() { return CLSID_BandProp; }
const IID& TCalcBand::GetDictPropIid() { return IID_IZeltDict_BandProp; }
const CLSID& TCalcBand::GetSourceTemplateClsid() { return CLSID_SpectrumTemplate; }
const IID& TCalcBand::GetSourceTemplateIid() { return IID_ISpectrumTemplate; }
// The same class and interface as the float part in MakeOutputData and as the value that
// calculateInspData keeps; the three have to change together.
const CLSID& TCalcBand::GetInspDataClsid() { return CLSID_FloatScalar; }
const IID& TCalcBand::GetInspDataIid() { return IID_IFloatScalar; }
const CLSID& TCalcBand::GetDbObjectClsid() { return CLSID_DBParamSetting; }

// A band without a record counts as calculated. With the measured attribute set, calculateInspData
// answers E_NOTIMPL and leaves the present value alone.
bool TCalcBand::IsCalculated() {
  return !m_pBand || !m_pBand->GetPtr() || (m_pBand->GetPtr()->Attributes & SETTING_ATTR_measured) == 0;
}

// ---- formula ----

std::u16string TCalcBand::MakeFormula(float factor, unsigned number) {
  // A factor of 1.5 and number 3 give " $1.500000 * N3", which ParseFormula reads back. The
  // largest float has 39 digits before the point, so with sign, point and six decimals it takes 47
  // characters and fits the 64 offered.
  char buf[96];
  auto r = std::to_chars(buf, buf + 64, factor, std::chars_format::fixed, 6);
  std::string text = " $" + std::string(buf, r.ptr) + " * N" + std::to_string(number);
  return std::u16string(text.begin(), text.end());
}

// Reads the whole form, factor and variable number; blanks may stand around each part and text
// after the number is ignored. The factor may already be written when the result is false, so
// callers must look at the result first.
bool TCalcBand::ParseFormula(const char16_t* text, float* factor, unsigned* number) {
  if (!text) return false;
  BandScan s{text};
  s.blanks();
  if (!s.literal(u'$') || !s.number(factor)) return false;
  s.blanks();
  if (!s.literal(u'*')) return false;
  s.blanks();
  return s.literal(u'N') && s.whole(number);
}

// Accepts a formula that stops after the factor, such as "$2", which ParseFormula refuses. The
// band limits need no variable number, because the frequency is passed in separately.
bool TCalcBand::ParseFactor(const char16_t* text, float* factor) {
  if (!text) return false;
  BandScan s{text};
  s.blanks();
  return s.literal(u'$') && s.number(factor);
}

// Turns the settings and a rotation frequency into absolute limits in Hz. S_OK means both limits
// are set; S_FALSE means there is nothing to compute; kBandBadFrequency stands for a negative or
// non-finite frequency. A band of fixed limits returns before the formula, frequency and unit are
// looked at, so callers may pass 0 for the frequency there.
HRESULT TCalcBand::BandLimits(const PARAMREC_tag& given, const char16_t* formula, float f, LONG unit, float* pLow,
                              float* pHigh) {
  PARAMREC_tag rec = given;
  bandAbsRange(rec);
  if (rec.band_type_id == kBandTypeHz) {
    *pLow = rec.band_low_range;
    *pHigh = rec.band_high_range;
    return S_OK;
  }
  // Peak and peak-to-peak bands have no limits and end here too, so callers must send them to
  // WaveValue beforehand.
  if (!bandRelative(rec.band_type_id)) return E_INVALIDARG;
  // A frequency that is no number is as invalid as a negative one.
  if (!std::isfinite(f) || f < 0.0f) return kBandBadFrequency;
  float factor = 0;
  // A formula without a factor leaves the centre open: nothing to compute.
  if (!ParseFactor(formula, &factor)) return S_FALSE;
  if (unit != kBandUnitHz) {
    qx::ComPtr<IFloatScalar> value;
    HRESULT hr = CoCreateInstance(CLSID_FloatScalar, nullptr, CLSCTX_ALL, IID_IFloatScalar, value.put_void());
    if (FAILED(hr)) return hr;
    value->SetValue(f);
    qx::ComPtr<IUnknown> in, out;
    if (FAILED(hr = value->QueryInterface(IID_IUnknown, in.put_void()))) return hr;
    if (FAILED(hr = math::ConvertUnits(in.get(), unit, kBandUnitHz, out.put(), 0))) return hr;
    qx::ComPtr<IFloatScalar> converted;
    // When the conversion succeeds but hands out no object, the input object is read instead.
    if (FAILED(hr = (out ? out : in)->QueryInterface(IID_IFloatScalar, converted.put_void()))) return hr;
    f = converted->GetValue();
    // The converted number is checked again, since the test above covered the value in its
    // original unit and the centre is computed from this one.
    if (!std::isfinite(f) || f < 0.0f) return kBandBadFrequency;
  }
  // A stopped (or unknown) rotation has no component to gather: a band around it would report
  // the lines near 0 Hz as its value.
  if (f == 0.0f) return S_FALSE;
  // In double, rounded once: single steps would move an edge that lies on a line off it
  // (10 Hz less 30% came out as 7.0000005 Hz, and the 7 Hz line fell out of the band).
  const double centre = static_cast<double>(factor) * f;
  // With factor 2 and 25 Hz the centre is 50 Hz. In percent, a low range of 10 and a high range of
  // 20 give 45 to 60 Hz; in Hz, ranges of 5 and 10 give the same limits. The low limit is not held
  // at 0: a centre of 10 Hz less 20 Hz yields -10.
  if (rec.band_type_id == kBandTypeCentrePercent) {
    *pHigh = static_cast<float>(centre * (100.0 + rec.band_high_range) / 100.0);
    *pLow = static_cast<float>(centre * (100.0 - rec.band_low_range) / 100.0);
  } else {
    *pHigh = static_cast<float>(centre + rec.band_high_range);
    *pLow = static_cast<float>(centre - rec.band_low_range);
  }
  return S_OK;
}

// ---- hooks ----

HRESULT TCalcBand::SetDefaults() {
  // The defaults are derived from the spectrum the band belongs to, so both records must exist
  // before this is called.
  if (!m_pSpectrum || !m_pSpectrum->GetPtr() || !m_pBand || !m_pBand->GetPtr()) return E_FAIL;
  const SPECTRUMREC_tag& s = *m_pSpectrum->GetPtr();
  PARAMREC_tag& r = *m_pBand->GetPtr();
  // Clears the whole record first, its database ids included; the fields set below must stay after
  // this line.
  std::memset(&r, 0, sizeof r);
  r.unit_type_id = s.unit_type_id;
  r.spectrum_setting_id = s.spectrum_setting_id;
  r.band_type_id = kBandTypeHz;
  r.band_low_range = 10.0f;
  r.band_high_range = 1000.0f;
  // The default band of 10 to 1000 Hz is narrowed to what the spectrum covers: for a spectrum from
  // 20 to 800 Hz it becomes 20 to 800.
  if (s.high_frequency_system < r.band_high_range) r.band_high_range = s.high_frequency_system;
  if (s.low_frequency_system > r.band_low_range) r.band_low_range = s.low_frequency_system;
  PARAMEXTREC_tag* ext = m_pBand->GetExtPtr();
  if (!ext) return E_FAIL;
  static_assert(sizeof(PARAMEXTREC_tag) == 112, "the spectrum record travels whole");
  // The band's extension record carries a copy of the spectrum's settings. The smaller of the two
  // sizes is copied, so neither record is overrun.
  std::memcpy(ext->bytes, &s, std::min(sizeof ext->bytes, sizeof s));
  return S_OK;
}

HRESULT TCalcBand::ResetDbIds() {
  // The base call comes first; afterwards the band takes over the spectrum's current id, as it
  // would otherwise keep pointing to the one it had before.
  TBaseConverter::ResetDbIds();
  if (!m_pSpectrum || !m_pSpectrum->GetPtr() || !m_pBand) return E_FAIL;
  m_pBand->GetPtr()->spectrum_setting_id = m_pSpectrum->GetPtr()->spectrum_setting_id;
  return S_OK;
}

HRESULT TCalcBand::MakeOutputData(ITrendStorageConfig* pConfig, IUnknown** ppOutput) {
  if (!pConfig || !ppOutput) return E_POINTER;
  *ppOutput = nullptr;
  if (!m_pBand) return E_FAIL;
  {
    // The lock covers the reading of the ids, so that they come from one state of the settings;
    // the prototype below needs no settings and is built without it.
    std::lock_guard<std::recursive_mutex> lock(TemplateLock());
    const PARAMREC_tag& rec = *m_pBand->GetPtr();
    pConfig->ConfigureArchive(CLSID_DBParamValue, static_cast<DWORD>(rec.param_setting_id),
                              static_cast<DWORD>(rec.point_setting_id), static_cast<DWORD>(MachineId()),
                              static_cast<DWORD>(SubMachineId()));
  }
  // The output record has two parts, a float value and an enumeration under the comment key. The
  // conversions here fill the float part through bandSetValue.
  return SetTrendPrototype(pConfig,
                           {{&CLSID_FloatScalar, &IID_IFloatScalar, &IID_IDbParamData},
                            {&CLSID_IntEnum, &IID_IIntEnum, &IID_IDbComment}},
                           ppOutput);
}

// Copies the record and the formula together under the template lock, so that a calculation never
// mixes the type of one setting with the ranges or formula of another, and need not hold the lock
// while it runs. The formula is copied as text because the pointer belongs to the band template.
// The stored record's ranges lose their signs on the way. False means there is no record.
bool TCalcBand::Snapshot(PARAMREC_tag& rec, std::u16string& formula) {
  std::lock_guard<std::recursive_mutex> lock(TemplateLock());
  if (!m_pBand || !m_pBand->GetPtr()) return false;
  bandAbsRange(*m_pBand->GetPtr());
  rec = *m_pBand->GetPtr();
  const char16_t* f = m_pBand->GetBandCentralFrequency();
  formula = f ? f : u"";
  return true;
}

// ---- initialisation ----

HRESULT TCalcBand::InitObject(DWORD dwMode) {
  HRESULT hr = TBaseConverter::InitObject(dwMode);
  if (FAILED(hr)) return hr;
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  // Without a container there is nothing to link to, and the object stays initialised as far as
  // the base class took it.
  if (!container) return hr;
  {
    // The unit tables; without them the dictionary view shows no unit names and no rotation point.
    qx::ComPtr<IObjectContainerGlobals> globals;
    qx::ComPtr<IQueryRefData> refData;
    if (SUCCEEDED(container->QueryInterface(IID_IObjectContainerGlobals, globals.put_void())) &&
        SUCCEEDED(globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, refData.put_void())) && refData) {
      // The filtered table serves as a test in GetDataTemplate: a parameter whose unit is not
      // found in it is not taken for a rotation frequency. Any failure leaves the pointer null,
      // and the view then shows no rotation point.
      qx::ComPtr<IIntArray> filter;
      if (SUCCEEDED(CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_ALL, IID_IIntArray, filter.put_void())) &&
          SUCCEEDED(filter->Add(kBandFrequencyUnitFilter)) &&
          FAILED(refData->QueryRefData(RefDataLanguage(), 1, filter.get(), REFDATA_UNIT_TYPES,
                                       reinterpret_cast<void**>(&m_pFrequencyUnits))))
        m_pFrequencyUnits = nullptr;
      if (FAILED(refData->QueryRefData(RefDataLanguage(), 1, nullptr, REFDATA_UNIT_TYPES,
                                       reinterpret_cast<void**>(&m_pUnits))))
        m_pUnits = nullptr;
    }
  }
  // Outside the analysis mode no links are opened. In that mode a failure to open them fails the
  // initialisation, while S_FALSE still counts as success.
  if (ContainerMode() != F_MODE_ANALYSIS) return hr;
  return TakeAnalysisLinks();
}

// Opens what the current band type needs. Relative types take the frequency parameter's template
// for its unit and its inspection data for its value; peak types take the wave above the spectrum
// and its view. The spectrum view follows for both. Called at initialisation and again after a
// change of type or formula.
HRESULT TCalcBand::TakeAnalysisLinks() {
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!container) return E_UNEXPECTED;
  HRESULT hr = S_OK;
  PARAMREC_tag rec{};
  std::u16string formula;
  // The snapshot is taken before the main lock, so the template lock has already been released
  // when the main lock is acquired.
  if (!Snapshot(rec, formula)) return E_FAIL;
  // The links of another type are dropped; a type change takes the new ones.
  {
    std::lock_guard<std::recursive_mutex> main(MainLock());
    // Each slot is set to null after its release, because the code below may return early and the
    // destructor and the calculations test these pointers. The unit tables are not in the list, as
    // they do not depend on the band type.
    for (IUnknown** slot : {reinterpret_cast<IUnknown**>(&m_pFreqTemplate), reinterpret_cast<IUnknown**>(&m_pFreqInsp),
                            reinterpret_cast<IUnknown**>(&m_pWaveInsp), reinterpret_cast<IUnknown**>(&m_pWaveView),
                            reinterpret_cast<IUnknown**>(&m_pSpectrumView)})
      if (*slot) {
        (*slot)->Release();
        *slot = nullptr;
      }
  }
  std::lock_guard<std::recursive_mutex> main(MainLock());
  OBJID param = INVALID_OBJID;
  // A relative band without its frequency still takes the spectrum view, so that each spectrum
  // reports the missing link.
  if (bandRelative(rec.band_type_id) && SUCCEEDED(FindFrequencyParam(true, &param))) {
    // Template and inspection data come from one opened object, so the unit and the value that
    // calculateInspData combines belong to the same parameter.
    qx::ComPtr<IDataStorage> ds;
    if (FAILED(hr = container->OpenObject(&param, nullptr, IID_IDataStorage, ds.put_void(), 0))) return hr;
    if (FAILED(hr = ds->GetDataTemplate(IID_IParamTemplate, reinterpret_cast<void**>(&m_pFreqTemplate)))) {
      m_pFreqTemplate = nullptr;
      return hr;
    }
    if (FAILED(hr = ds->QueryInterface(IID_IQXPL_ContainerObject_InspData, reinterpret_cast<void**>(&m_pFreqInsp)))) {
      m_pFreqInsp = nullptr;
      return hr;
    }
  } else if (bandVibro(rec.band_type_id)) {
    IDataEventHandler* events = GetDataEventHandler();
    if (!events || events->Count() == 0) return S_FALSE;
    // Entry 0 is the spectrum, and the waveform it was computed from is its parent in the
    // container.
    const OBJID source = events->Objid(0);
    OBJID wave = INVALID_OBJID;
    GUID cls{};
    if (FAILED(hr = container->GetParent(&source, &wave))) return hr;
    if (FAILED(hr = container->GetObjectClass(&wave, &cls))) return hr;
    // A spectrum under another kind of object has no waveform to evaluate. The wave links and the
    // spectrum view stay null then, and calculateInspData answers E_INVALIDARG.
    if (cls != CLSID_RetentionWave) return S_FALSE;
    if (FAILED(hr = container->OpenObject(&wave, nullptr, IID_IQXPL_ContainerObject_InspData,
                                          reinterpret_cast<void**>(&m_pWaveInsp), 0))) {
      m_pWaveInsp = nullptr;
      return hr;
    }
    qx::ComPtr<IDataStorage> ds;
    if (FAILED(hr = m_pWaveInsp->QueryInterface(IID_IDataStorage, ds.put_void()))) return hr;
    if (FAILED(hr = ds->GetDataTemplate(IID_IZeltDict_WaveProp2, reinterpret_cast<void**>(&m_pWaveView)))) {
      m_pWaveView = nullptr;
      return hr;
    }
  }
  // Taken for peak types as well, although only SpectrumValue uses the view.
  if (SourceInspLink()) {
    qx::ComPtr<IDataStorage> ds;
    if (FAILED(hr = SourceInspLink()->QueryInterface(IID_IDataStorage, ds.put_void()))) return hr;
    if (FAILED(hr = ds->GetDataTemplate(IID_IZeltDict_SpectrumProp, reinterpret_cast<void**>(&m_pSpectrumView)))) {
      m_pSpectrumView = nullptr;
      return hr;
    }
  }
  return S_OK;
}

// ---- links ----

HRESULT TCalcBand::FindFrequencyParam(bool report, OBJID* pParam) {
  *pParam = INVALID_OBJID;
  // Hands the code through, so each exit can log and return in one statement. GetDataTemplate
  // passes false for the report, so that merely showing a band without a frequency writes nothing
  // to the event log.
  auto warn = [&](DWORD msg, HRESULT hr) {
    if (report) {
      const std::u16string source(TResLoader().w(kBandClassName).view());
      Evt()->Error(msg, E_FAIL, nodeids::kCatObject, source.c_str(), 0, 1, 0, 0);
    }
    return hr;
  };
  IDataEventHandler* events = GetDataEventHandler();
  // A count of 0 or 1 means that there is no entry 1, hence no variable was linked.
  if (!events || events->Count() <= 1) return warn(kBandMsgNoVariable, E_FAIL);
  qx::ComPtr<IDataEventHandler> variable;
  // The link has two steps: entry 1 leads to the variable, and entry 0 of the variable's own
  // handler is the parameter that delivers the frequency. Pointing the variable at another
  // parameter therefore needs no change in the band.
  HRESULT hr = events->OpenObject(1, nullptr, IID_IDataEventHandler, variable.put_void(), 0);
  if (FAILED(hr) || !variable) return warn(kBandMsgNoVariable, FAILED(hr) ? hr : E_FAIL);
  if (variable->Count() < 1) return warn(kBandMsgNoFrequencyParam, E_FAIL);
  *pParam = variable->Objid(0);
  return S_OK;
}

// Asks the parameter's settings at each call, so a unit changed since the last record is used for
// the next one.
HRESULT TCalcBand::FrequencyUnit(const OBJID& param, LONG* pUnit) {
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!container) return E_UNEXPECTED;
  qx::ComPtr<IDataStorage> ds;
  HRESULT hr = container->OpenObject(&param, nullptr, IID_IDataStorage, ds.put_void(), 0);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IParamTemplate> t;
  if (FAILED(hr = ds->GetDataTemplate(IID_IParamTemplate, t.put_void()))) return hr;
  if (!t || !t->GetPtr()) return E_POINTER;
  *pUnit = t->GetPtr()->unit_type_id;
  return S_OK;
}

// Fetches the record that the given object holds for the same trend and hands out one part of it,
// provided both records stem from one inspection. S_FALSE means there is no record or it is of
// another inspection; callers therefore compare with S_OK, as SUCCEEDED would let that case
// through.
HRESULT TCalcBand::FindCompanion(const OBJID& object, const char16_t* trend, const INSPDATA_tag& insp, REFIID part,
                                 REFIID riid, void** ppv) {
  *ppv = nullptr;
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!container) return E_UNEXPECTED;
  qx::ComPtr<IDataStorage> ds;
  HRESULT hr = container->OpenObject(&object, nullptr, IID_IDataStorage, ds.put_void(), 0);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IRealTimeTrends> trends;
  if (FAILED(hr = ds->QueryInterface(IID_IRealTimeTrends, trends.put_void()))) return hr;
  qx::ComPtr<IMarshaledObject> record;
  if (FAILED(hr = trends->GetRealTimeTrend(trend, IID_IMarshaledObject, record.put_void()))) return hr;
  if (!record) return S_FALSE;
  qx::ComPtr<IInspData> inspPart;
  INSPDATA_tag theirs{};
  if (FAILED(hr = record->QueryInterface(IID_IInspData, inspPart.put_void())) ||
      FAILED(hr = inspPart->GetInspData(&theirs)))
    return hr;
  // Joins the two halves of the FILETIME into one number, so that a high part of 1 and a low part
  // of 5 become 4294967301.
  const auto when = [](const FILETIME& t) { return static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime; };
  // Only a value of the same inspection belongs to the same measurement.
  if (when(insp.time) == 0 || when(insp.time) != when(theirs.time)) return S_FALSE;
  qx::ComPtr<IObjectSet> set;
  if (FAILED(hr = record->QueryInterface(IID_IObjectSet, set.put_void()))) return hr;
  return set->GetMember(&part, riid, ppv);
}

// Finds the variable by name among the direct children of the enclosing model and makes it entry 1
// of the event handler. Everything that can fail in the search comes before the old entry is
// removed, so an unknown name leaves the present link in place.
HRESULT TCalcBand::LinkVariable(const std::u16string& name) {
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  const CREATEDATA_tag* cd = GetCreationData();
  IDataEventHandler* events = GetDataEventHandler();
  if (!container || !cd || !events) return E_UNEXPECTED;
  OBJID model = INVALID_OBJID;
  HRESULT hr = FindSubParent(CLSID_ElemModelNode, IID_IUnknown, nullptr, &model);
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  mconthelper::TObjectInfo children;
  if (FAILED(hr = container->EnumChildren(&model, F_OBJINFO_OBJID | F_OBJINFO_CLSID, &children))) return hr;
  OBJID found = INVALID_OBJID;
  for (DWORD i = 0; i < children.nCount && children.aObjectId && children.aClassId; ++i) {
    if (children.aClassId[i] != CLSID_ModelVariableNode) continue;
    // The buffer has one element more than the size passed on and starts zeroed, so a name that
    // fills all 256 units is still terminated.
    char16_t text[257] = {};
    if (FAILED(container->GetObjectName(&children.aObjectId[i], 256, text, nullptr))) continue;
    if (name == text) {
      found = children.aObjectId[i];
      break;
    }
  }
  if (!qx::isValidObjid(found)) return E_FAIL;
  qx::WStringHolder path;
  if (FAILED(hr = container->GetRelativePath(&cd->objid, &found, 0, path.get()))) return hr;
  const std::u16string text = path.text();
  // The old variable goes first, because the rest of the code expects the linked variable at entry
  // 1 and an added entry would otherwise come behind it.
  if (events->Count() > 1) events->Remove(1);
  return events->Add(name.c_str(), text.c_str(), kBandVariableFlags, 0);
}

void TCalcBand::RemoveVariableLink() {
  IDataEventHandler* events = GetDataEventHandler();
  if (events && events->Count() > 1) events->Remove(1);
}

// Keeps the phase object below the band in step with its type: relative bands get one, the other
// types have theirs deleted.
HRESULT TCalcBand::ManagePhase(LONG bandType) {
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  const CREATEDATA_tag* cd = GetCreationData();
  if (!container || !cd) return E_UNEXPECTED;
  qx::ObjInfoHolder phases;
  const HRESULT listed =
      container->FindSubChildren(&cd->objid, &CLSID_CalcPhase, nullptr, 0, F_OBJINFO_OBJID, phases.get());
  // A listing that failed counts as no phase. A relative band then goes on to create one, while
  // for the other types the error is returned further down.
  const DWORD count = SUCCEEDED(listed) && phases->aObjectId ? phases->nCount : 0;
  if (bandRelative(bandType)) {
    // An existing phase is kept, so switching between the Hz and the percent form does not lose
    // it.
    if (count > 0) return S_OK;
    const std::u16string name(TResLoader().w(kBandPhaseName).view());
    GUID all;
    std::memset(&all, 0xFF, sizeof all);
    OBJID made = INVALID_OBJID;
    return container->CreateObject(&cd->objid, name.empty() ? u"Phase" : name.c_str(), &CLSID_CalcPhase, all, &made);
  }
  if (FAILED(listed)) return listed;
  HRESULT hr = S_OK;
  // A failed deletion does not stop the loop: the remaining phases are still removed, and the
  // first error is the one returned.
  for (DWORD i = 0; i < count; ++i) {
    const HRESULT d = container->DeleteObject(&phases->aObjectId[i]);
    if (FAILED(d) && SUCCEEDED(hr)) hr = d;
  }
  return hr;
}

// ---- settings ----

HRESULT TCalcBand::SetDataTemplate(IUnknown* pTemplate) {
  // The order matters here: the variable link and the phase are adjusted from the given template,
  // the base class then takes the settings over, and the analysis links are renewed last. Failures
  // in the first step are logged and do not keep the settings from being applied.
  if (!pTemplate) return E_POINTER;
  if (Closing()) return E_FAIL;
  HRESULT phase = S_OK;
  bool retake = false;
  try {
    qx::ComPtr<IParamTemplate> given;
    qx::ComPtr<IStructTemplate> flags;
    XCHECK::CHECK(pTemplate->QueryInterface(IID_IParamTemplate, given.put_void()), nodeids::kMsgQuery,
                  nodeids::kCatCom, 0);
    XCHECK::CHECK(pTemplate->QueryInterface(IID_IStructTemplate, flags.put_void()), nodeids::kMsgQuery,
                  nodeids::kCatCom, 0);
    PARAMREC_tag* rec = given->GetPtr();
    if (!rec) XCHECK::CHECK(E_POINTER, nodeids::kMsgCall, nodeids::kCatObject, 0);
    bandAbsRange(*rec);
    // Read once at the start, because the flags are altered below and the later decisions need the
    // marks as the caller set them.
    const ULONG changed = flags->GetChanged();
    retake = (changed & (CH_PARAM_band_type_id | CH_PARAM_band_central_frequency)) != 0;
    if (changed & (CH_PARAM_band_type_id | CH_PARAM_band_central_frequency)) {
      if (bandRelative(rec->band_type_id)) {
        float factor = 0;
        unsigned number = 0;
        // The number in the formula names the variable: "$1.000000 * N3" links the variable "N3".
        if (ParseFormula(given->GetBandCentralFrequency(), &factor, &number)) {
          const HRESULT linked = LinkVariable(u"N" + std::u16string(qx::toUtf16(std::to_string(number))));
          // No such variable: no link, and the settings are applied all the same.
          if (FAILED(linked)) LogError(nodeids::kMsgNotFound, linked, nodeids::kCatContainer);
        } else {
          // The formula cannot be read in full, so its change mark is cleared before the template
          // reaches the base class. The other marks and the present variable link stay as they
          // are.
          flags->SetChanged(flags->GetChanged() & ~CH_PARAM_band_central_frequency);
        }
      } else {
        // Bands without a centre keep neither formula nor variable, otherwise changes of a
        // frequency they do not use would go on reaching them.
        given->SetBandCentralFrequency(u"");
        RemoveVariableLink();
      }
    }
    if (changed & CH_PARAM_band_type_id) {
      phase = ManagePhase(rec->band_type_id);
      if (FAILED(phase)) LogError(nodeids::kMsgCall, phase, nodeids::kCatObject);
    }
  } catch (const XCHECK::TXCheck& e) {
    e.WriteError(Evt(), 0);
  } catch (...) {
  }
  const HRESULT hr = TBaseConverter::SetDataTemplate(pTemplate);
  if (FAILED(hr)) return hr;
  if (retake && ContainerMode() == F_MODE_ANALYSIS) {
    // TakeAnalysisLinks reads the band's own record, not the given template, so it has to run
    // after the base call. Its failure is logged and does not alter the result.
    const HRESULT links = TakeAnalysisLinks();
    if (FAILED(links)) LogError(nodeids::kMsgCall, links, nodeids::kCatObject);
  }
  // An error from the phase object is returned although the settings have been applied by then.
  return FAILED(phase) ? phase : hr;
}

HRESULT TCalcBand::OnSourceChanged(IUnknown* pSource, IUnknown*) {
  if (!pSource) return E_POINTER;
  try {
    qx::ComPtr<IUnknownContainerObject> sender;
    HRESULT hr = pSource->QueryInterface(IID_IUnknownContainerObject, sender.put_void());
    if (FAILED(hr)) return hr;
    mconthelper::TObjectInfo info;
    if (FAILED(hr = sender->GetObjectInfo(F_OBJINFO_CLSID, &info))) return hr;
    // Changes of any other source are accepted without action, as the band's stored values depend
    // on the variable's choice of parameter.
    if (info.nCount > 0 && info.aClassId && info.aClassId[0] == CLSID_ModelVariableNode) {
      // The variable now follows another parameter: the stored values no longer fit.
      ClearLinkedData();
    }
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// ---- text ----

HRESULT TCalcBand::GetTextProperty(ITextEncoder* e) {
  if (!e) return E_POINTER;
  {
    std::lock_guard<std::recursive_mutex> lock(TemplateLock());
    if (m_pBand && m_pBand->GetPtr()) {
      const PARAMREC_tag& r = *m_pBand->GetPtr();
      e->AddValueLong(u"point_setting_id", r.point_setting_id);
      e->AddValueLong(u"spectrum_setting_id", r.spectrum_setting_id);
      e->AddValueLong(u"unit_type_id", r.unit_type_id);
      e->AddValueLong(u"band_type_id", r.band_type_id);
      e->AddValueFloat(u"band_low_range", r.band_low_range, kindtext::kFloatFormat);
      e->AddValueFloat(u"band_high_range", r.band_high_range, kindtext::kFloatFormat);
      e->AddValueDword(u"Flags", r.Attributes);
      e->AddValueString(u"CentralFrequency", m_pBand->GetBandCentralFrequency());
    }
  }
  return TBaseConverter::GetTextProperty(e);
}

// Reads back what GetTextProperty writes except the point and spectrum ids, which describe the
// band's place in the database and stay as they are.
HRESULT TCalcBand::SetTextProperty(ITextDecoder* d) {
  if (!d) return E_POINTER;
  {
    std::lock_guard<std::recursive_mutex> lock(TemplateLock());
    if (m_pBand && m_pBand->GetPtr()) {
      using kindtext::ReadFloat;
      using kindtext::ReadLong;
      PARAMREC_tag& r = *m_pBand->GetPtr();
      ULONG w = 0;
      ReadLong(d, u"unit_type_id", r.unit_type_id, CH_PARAM_unit_type_id, w);
      ReadLong(d, u"band_type_id", r.band_type_id, CH_PARAM_band_type_id, w);
      ReadFloat(d, u"band_low_range", r.band_low_range, CH_PARAM_band_low_range, w);
      ReadFloat(d, u"band_high_range", r.band_high_range, CH_PARAM_band_high_range, w);
      // Cleared before reading, so a text without Flags leaves no attribute set and the band then
      // counts as calculated.
      r.Attributes = 0;
      DWORD flags = 0;
      if (d->GetValueDword(u"Flags", &flags) == S_OK) {
        r.Attributes = flags;
        w |= CH_PARAM_attributes;
      }
      WSTRING_tag v{0, nullptr};
      if (d->GetValueString(u"CentralFrequency", &v) == S_OK) {
        m_pBand->SetBandCentralFrequency(v.pszText ? v.pszText : u"");
        w |= CH_PARAM_band_central_frequency;
      }
      // The decoder's text is freed on both paths; CoTaskMemFree accepts null, so a missing value
      // needs no test.
      CoTaskMemFree(v.pszText);
      bandAbsRange(r);
      // The new marks are added to the earlier ones, so a change that was marked before and not
      // yet handled is not forgotten.
      m_pBand->SetChanged(m_pBand->GetChanged() | w);
    }
  }
  return TBaseConverter::SetTextProperty(d);
}

// ---- dictionary view ----

HRESULT TCalcBand::BandName(std::u16string& name) {
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!container) return E_UNEXPECTED;
  OBJID point = INVALID_OBJID;
  HRESULT hr = FindSubParent(CLSID_PointNode, IID_IUnknown, nullptr, &point);
  // S_FALSE means that no point was found above the band. It is turned into an error, since a
  // caption needs the point.
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  std::u16string caption;
  if (FAILED(hr = BuildPointCaption(container.get(), point, caption))) return hr;
  const CREATEDATA_tag* cd = GetCreationData();
  if (!cd) return E_UNEXPECTED;
  char16_t own[294] = {};
  if (FAILED(hr = container->GetObjectName(&cd->objid, 293, own, nullptr))) return hr;
  name = caption + u" : " + own;
  return S_OK;
}

// Fills a dictionary view for the three band view interfaces and leaves other requests to the base
// class. The template lock is held throughout, so the view shows one state of the settings.
HRESULT TCalcBand::GetDataTemplate(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  std::lock_guard<std::recursive_mutex> lock(TemplateLock());
  if (m_pBand && m_pBand->GetPtr()) bandAbsRange(*m_pBand->GetPtr());
  if (riid != IID_IZeltDict_BandProp && riid != IID_IZeltDict_ParamProp && riid != IID_IZeltDict_StructProp)
    return TBaseConverter::GetDataTemplate(riid, ppv);
  if (!m_pBand || !m_pBand->GetPtr()) return E_FAIL;
  const PARAMREC_tag r = *m_pBand->GetPtr();
  qx::ComPtr<IZeltDict_StructProp> view;
  HRESULT hr = TBaseConverter::GetDataTemplate(IID_IZeltDict_StructProp, view.put_void());
  if (FAILED(hr)) return hr;
  std::u16string name;
  if (FAILED(hr = BandName(name))) return hr;
  qx::ComPtr<IZeltDict_Description> desc;
  if (FAILED(hr = view->get_Description(desc.put())) || !desc) return FAILED(hr) ? hr : E_FAIL;
  qx::Bstr visible(name.c_str());
  if (FAILED(hr = desc->put_VisibleName(visible.get())) || FAILED(hr = view->put_Description(desc.get()))) return hr;
  qx::ComPtr<IZeltDict_BandProp> band;
  if (FAILED(hr = view->QueryInterface(IID_IZeltDict_BandProp, band.put_void()))) return hr;
  using kindtext::PutEnum;
  {
    qx::ComPtr<IEN_UNIT_TYPES> unit;
    if (FAILED(hr = band->get_UnitType(unit.put())) || !unit) return FAILED(hr) ? hr : E_FAIL;
    // A row at or beyond the count means that the id is not in the table. The view then gets the
    // unit's number without a description.
    const ULONG row = m_pUnits ? m_pUnits->FindId(r.unit_type_id) : 0;
    if (m_pUnits && row < m_pUnits->GetCount() && m_pUnits->GetDesc(row)) {
      qx::Bstr text(m_pUnits->GetDesc(row));
      unit->OLE_SetDescription(text.get());
    }
    if (FAILED(hr = unit->OLE_SetValue(static_cast<ULONG>(r.unit_type_id))) || FAILED(hr = band->put_UnitType(unit.get())))
      return hr;
  }
  // The spectral types share one value type; the two waveform types have their own. For an unknown
  // type the -1 stays and the view's value type is not touched.
  LONG valueType = -1;
  if (r.band_type_id >= kBandTypeHz && r.band_type_id <= kBandTypeCentrePercent) valueType = kBandValueSpectral;
  if (r.band_type_id == kBandTypePkPk) valueType = kBandValuePkPk;
  if (r.band_type_id == kBandTypePeak) valueType = kBandValuePeak;
  if (valueType >= 0 &&
      FAILED(hr = PutEnum(band.get(), &IZeltDict_BandProp::get_ValueType, &IZeltDict_BandProp::put_ValueType, valueType)))
    return hr;
  if (FAILED(hr = PutEnum(band.get(), &IZeltDict_BandProp::get_BandType, &IZeltDict_BandProp::put_BandType,
                          r.band_type_id)) ||
      FAILED(hr = band->put_LowBandRange(r.band_low_range)) || FAILED(hr = band->put_HighBandRange(r.band_high_range)))
    return hr;
  if (bandRelative(r.band_type_id)) {
    float factor = 0;
    unsigned number = 0;
    // The view needs the factor and the variable number, so a relative band with an incomplete
    // formula gives no view, even though BandLimits could do with the factor alone.
    if (!ParseFormula(m_pBand->GetBandCentralFrequency(), &factor, &number)) return E_FAIL;
    if (FAILED(hr = PutEnum(band.get(), &IZeltDict_BandProp::get_CentralFreqType,
                            &IZeltDict_BandProp::put_CentralFreqType, kBandCentreFormula)) ||
        FAILED(hr = band->put_CentralFreqValue(factor)) ||
        FAILED(hr = band->put_OrderNumber(static_cast<LONG>(number))))
      return hr;
  } else if (FAILED(hr = PutEnum(band.get(), &IZeltDict_BandProp::get_CentralFreqType,
                                 &IZeltDict_BandProp::put_CentralFreqType, kBandCentreNone))) {
    return hr;
  }
  // The -1 stands for no rotation point. It stays unless the whole chain succeeds: linked
  // parameter, unit among the frequency units, point above the parameter, number of that point. A
  // break in the chain does not fail the view.
  LONG tacho = -1;
  OBJID param = INVALID_OBJID;
  LONG unit = 0;
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (container && m_pFrequencyUnits && SUCCEEDED(FindFrequencyParam(false, &param)) &&
      SUCCEEDED(FrequencyUnit(param, &unit)) && m_pFrequencyUnits->FindId(unit) < m_pFrequencyUnits->GetCount()) {
    OBJID point = INVALID_OBJID;
    qx::ComPtr<IDataStorage> ds;
    qx::ComPtr<IZeltDict_PointProp> pointView;
    if (container->FindSubParent(&param, &CLSID_PointNode, nullptr, &point) == S_OK &&
        SUCCEEDED(container->OpenObject(&point, nullptr, IID_IDataStorage, ds.put_void(), 0)) &&
        SUCCEEDED(ds->GetDataTemplate(IID_IZeltDict_PointProp, pointView.put_void())) && pointView) {
      LONG number = -1;
      if (SUCCEEDED(pointView->get_PointNumber(&number))) tacho = number;
    }
  }
  if (FAILED(hr = band->put_TachoPointId(tacho))) return hr;
  return band->QueryInterface(riid, ppv);
}

// ---- the value ----

void TCalcBand::SpectrumValue(IFloatArray* pSpectrum, float low, float high, IFloatScalar** ppValue) {
  // The view describes the spectrum's frequency range, and its line count is set to the length of
  // this array before each calculation, so that lines and frequencies match.
  XCHECK::CHECK(m_pSpectrumView->put_Lines(static_cast<LONG>(pSpectrum->GetCount())), nodeids::kMsgCall,
                nodeids::kCatObject, 0);
  // The upper limit is passed before the lower one, the reverse of this method's own parameters.
  const HRESULT hr = math::CalculateSpectrumBand(pSpectrum, m_pSpectrumView, high, low, ppValue);
  // 1: the band reached beyond the spectrum and was clipped to it.
  XCHECK::CHECK(hr, nodeids::kMsgCall, nodeids::kCatObject, 0);
  if (!*ppValue) XCHECK::CHECK(E_POINTER, nodeids::kMsgCall, nodeids::kCatObject, 0);
}

// Reports failures by exception, as SpectrumValue does, so both must be called inside a try block
// that handles TXCheck.
void TCalcBand::WaveValue(IFloatArray* pWave, LONG bandType, IFloatScalar** ppValue) {
  if (!pWave) XCHECK::CHECK(E_INVALIDARG, nodeids::kMsgCall, nodeids::kCatObject, 0);
  if (!m_pWaveView) XCHECK::CHECK(E_POINTER, nodeids::kMsgCall, nodeids::kCatObject, 0);
  FLOAT low = 0, high = 0;
  LONG unit = 0;
  // Filter limits and target unit come from the waveform's own view; the ranges in the band record
  // play no part.
  XCHECK::CHECK(m_pWaveView->get_LowFrequency(&low), nodeids::kMsgCall, nodeids::kCatObject, 0);
  XCHECK::CHECK(m_pWaveView->get_HighFrequency(&high), nodeids::kMsgCall, nodeids::kCatObject, 0);
  XCHECK::CHECK(kindtext::GetEnum(static_cast<IZeltDict_WaveProp*>(m_pWaveView), &IZeltDict_WaveProp::get_UnitType, unit),
                nodeids::kMsgCall, nodeids::kCatObject, 0);
  qx::ComPtr<IFloatArray> filtered;
  XCHECK::CHECK(math::ConvertAndFilterWave(pWave, m_pWaveView, low, high, kBandFilterMode, unit, filtered.put()),
                nodeids::kMsgCall, nodeids::kCatObject, 0);
  XCHECK::CHECK(bandType == kBandTypePkPk ? math::SimpleCalculateWavePk_Pk(filtered.get(), ppValue)
                                          : math::SimpleCalculateWavePeak(filtered.get(), ppValue),
                nodeids::kMsgCall, nodeids::kCatObject, 0);
  if (!*ppValue) XCHECK::CHECK(E_POINTER, nodeids::kMsgCall, nodeids::kCatObject, 0);
}

// Checks the settings and picks the calculation by band type. The record to convert is not the
// first parameter but LastSourceData; while there is none, S_FALSE reports that no value was made.
HRESULT TCalcBand::Convert(IUnknown*, IDataEventHandler* pHandler, IUnknown* pOutput) {
  if (!pHandler || !pOutput || !m_pSpectrum) return E_INVALIDARG;
  PARAMREC_tag rec{};
  std::u16string formula;
  if (!Snapshot(rec, formula)) return E_INVALIDARG;
  if (!bandKnown(rec.band_type_id)) return E_INVALIDARG;
  if (!LastSourceData()) return S_FALSE;
  return bandVibro(rec.band_type_id) ? ConvertVibroValue(pHandler, pOutput) : ConvertSpectral(pHandler, pOutput);
}

HRESULT TCalcBand::ConvertSpectral(IDataEventHandler* pHandler, IUnknown* pOutput) {
  try {
    // Outside the analysis mode the band holds no spectrum view: nothing to compute.
    if (!m_pSpectrumView || pHandler->Count() == 0) return S_FALSE;
    IUnknown* source = LastSourceData();
    qx::ComPtr<IArchId> arch;
    qx::ComPtr<IInspData> inspPart;
    qx::ComPtr<IObjectSet> set;
    INSPDATA_tag insp{};
    XCHECK::CHECK(source->QueryInterface(IID_IArchId, arch.put_void()), nodeids::kMsgQuery, nodeids::kCatCom, 0);
    XCHECK::CHECK(source->QueryInterface(IID_IInspData, inspPart.put_void()), nodeids::kMsgQuery, nodeids::kCatCom, 0);
    XCHECK::CHECK(inspPart->GetInspData(&insp), nodeids::kMsgQuery, nodeids::kCatCom, 0);
    XCHECK::CHECK(source->QueryInterface(IID_IObjectSet, set.put_void()), nodeids::kMsgQuery, nodeids::kCatCom, 0);
    const char16_t* trend = arch->GetArchId();
    PARAMREC_tag rec{};
    std::u16string formula;
    if (!Snapshot(rec, formula)) return E_INVALIDARG;
    const bool relative = bandRelative(rec.band_type_id);

    qx::ComPtr<IFloatScalar> frequency;
    qx::ComPtr<IFloatArray> spectrum;
    // The part found in the record tells what arrived, a rotation frequency or a spectrum. A
    // relative band needs both, and whichever comes second makes the value: if the spectrum
    // arrives first, no frequency of its inspection is found and S_FALSE follows; when the
    // frequency arrives, the waiting spectrum is picked up.
    if (SUCCEEDED(set->GetMember(&IID_IDbParamData, IID_IFloatScalar, frequency.put_void())) && frequency) {
      // A new rotation frequency: the spectrum of the same measurement is taken from the source.
      if (!relative) return S_FALSE;
      OBJID param = INVALID_OBJID;
      // Entry 0 is the spectrum's object. The comparison with S_OK also refuses a spectrum of
      // another inspection, which would otherwise be combined with the wrong speed.
      if (FindCompanion(pHandler->Objid(0), trend, insp, IID_IDbSpectrumData, IID_IFloatArray,
                        spectrum.put_void()) != S_OK ||
          FAILED(FindFrequencyParam(true, &param)) || FAILED(FrequencyUnit(param, &m_lFreqUnit)))
        return S_FALSE;
    } else if (SUCCEEDED(set->GetMember(&IID_IDbSpectrumData, IID_IFloatArray, spectrum.put_void())) && spectrum) {
      frequency.reset();
      // A band of fixed limits needs no companion and is computed from the spectrum alone.
      if (relative) {
        OBJID param = INVALID_OBJID;
        if (FAILED(FindFrequencyParam(true, &param)) ||
            FindCompanion(param, trend, insp, IID_IDbParamData, IID_IFloatScalar, frequency.put_void()) != S_OK ||
            !frequency || FAILED(FrequencyUnit(param, &m_lFreqUnit)))
          return S_FALSE;
      }
    } else {
      return S_FALSE;
    }
    if (!spectrum) return S_FALSE;

    float low = 0, high = 0;
    // For fixed limits the frequency is passed as 0 and the unit may be left from an earlier call;
    // BandLimits returns before using either.
    const HRESULT limits =
        BandLimits(rec, formula.c_str(), frequency ? frequency->GetValue() : 0.0f, m_lFreqUnit, &low, &high);
    if (limits == kBandBadFrequency && relative)
      XCHECK::CHECK(limits, kBandMsgBadFrequency, nodeids::kCatObject, 0);
    // A standstill or a formula without a factor is no error: the output stays unfilled and
    // nothing is logged.
    if (limits == S_FALSE) return S_FALSE;
    XCHECK::CHECK(limits, nodeids::kMsgCall, nodeids::kCatObject, 0);
    qx::ComPtr<IFloatScalar> value;
    SpectrumValue(spectrum.get(), low, high, value.put());
    XCHECK::CHECK(bandSetValue(pOutput, value.get()), nodeids::kMsgCall, nodeids::kCatObject, 0);
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// The arriving spectrum serves as the trigger and names the trend and inspection; the value itself
// comes from the waveform of the spectrum's parent.
HRESULT TCalcBand::ConvertVibroValue(IDataEventHandler* pHandler, IUnknown* pOutput) {
  try {
    if (pHandler->Count() == 0) return S_FALSE;
    IUnknown* source = LastSourceData();
    qx::ComPtr<IArchId> arch;
    qx::ComPtr<IInspData> inspPart;
    qx::ComPtr<IObjectSet> set;
    INSPDATA_tag insp{};
    XCHECK::CHECK(source->QueryInterface(IID_IArchId, arch.put_void()), nodeids::kMsgQuery, nodeids::kCatCom, 0);
    XCHECK::CHECK(source->QueryInterface(IID_IInspData, inspPart.put_void()), nodeids::kMsgQuery, nodeids::kCatCom, 0);
    XCHECK::CHECK(inspPart->GetInspData(&insp), nodeids::kMsgQuery, nodeids::kCatCom, 0);
    XCHECK::CHECK(source->QueryInterface(IID_IObjectSet, set.put_void()), nodeids::kMsgQuery, nodeids::kCatCom, 0);
    qx::ComPtr<IFloatArray> spectrum;
    if (FAILED(set->GetMember(&IID_IDbSpectrumData, IID_IFloatArray, spectrum.put_void())) || !spectrum)
      return S_FALSE;
    auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
    if (!container) return S_FALSE;
    const OBJID from = pHandler->Objid(0);
    OBJID wave = INVALID_OBJID;
    if (FAILED(container->GetParent(&from, &wave))) return S_FALSE;
    qx::ComPtr<IFloatArray> samples;
    // The waveform must be of the same trend and inspection as the spectrum. If its record is
    // missing or of another inspection, no value is made.
    if (FindCompanion(wave, arch->GetArchId(), insp, IID_IDbWaveData, IID_IFloatArray, samples.put_void()) != S_OK ||
        !samples)
      return S_FALSE;
    PARAMREC_tag rec{};
    std::u16string formula;
    if (!Snapshot(rec, formula)) return E_INVALIDARG;
    qx::ComPtr<IFloatScalar> value;
    WaveValue(samples.get(), rec.band_type_id, value.put());
    XCHECK::CHECK(bandSetValue(pOutput, value.get()), nodeids::kMsgCall, nodeids::kCatObject, 0);
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Computes the value for the current inspection data from the links that TakeAnalysisLinks opened,
// whereas the Convert methods work on records from the event handler.
HRESULT TCalcBand::calculateInspData(IUnknown*) {
  if (!IsCalculated()) return E_NOTIMPL;
  // The old value is dropped before anything is checked, so that a failure below leaves no value
  // rather than one from earlier data or settings.
  ReplaceInspData(nullptr);
  PARAMREC_tag rec{};
  std::u16string formula;
  if (!Snapshot(rec, formula) || !bandKnown(rec.band_type_id)) return E_INVALIDARG;
  if (ContainerMode() != F_MODE_ANALYSIS) return E_INVALIDARG;
  try {
    qx::ComPtr<IFloatScalar> value;
    if (bandVibro(rec.band_type_id)) {
      if (!m_pWaveInsp) return E_INVALIDARG;
      qx::ComPtr<IFloatArray> samples;
      HRESULT hr = m_pWaveInsp->getInspData(IID_IFloatArray, samples.put_void());
      if (FAILED(hr)) return hr;
      WaveValue(samples.get(), rec.band_type_id, value.put());
    } else {
      if (!m_pSpectrum || !SourceInspLink() || !m_pSpectrumView) return E_INVALIDARG;
      float f = 0;
      LONG unit = kBandUnitHz;
      // Without a linked parameter the frequency pointers are null and the band cannot be
      // computed; bands of fixed limits pass over this and keep 0 and Hz.
      if (bandRelative(rec.band_type_id)) {
        if (!m_pFreqTemplate || !m_pFreqInsp || !m_pFreqTemplate->GetPtr()) return E_INVALIDARG;
        qx::ComPtr<IFloatScalar> frequency;
        HRESULT hr = m_pFreqInsp->getInspData(IID_IFloatScalar, frequency.put_void());
        if (FAILED(hr)) return hr;
        f = frequency->GetValue();
        unit = m_pFreqTemplate->GetPtr()->unit_type_id;
      }
      float low = 0, high = 0;
      const HRESULT limits = BandLimits(rec, formula.c_str(), f, unit, &low, &high);
      if (limits == kBandBadFrequency && bandRelative(rec.band_type_id))
        XCHECK::CHECK(limits, kBandMsgBadFrequency, nodeids::kCatObject, 0);
      // This includes S_FALSE for a standstill, where the call succeeds but the value stays empty.
      if (limits != S_OK) return limits;
      qx::ComPtr<IFloatArray> spectrum;
      HRESULT hr = SourceInspLink()->getInspData(IID_IFloatArray, spectrum.put_void());
      if (FAILED(hr)) return hr;
      SpectrumValue(spectrum.get(), low, high, value.put());
    }
    qx::ComPtr<IUnknown> kept;
    XCHECK::CHECK(value->QueryInterface(IID_IUnknown, kept.put_void()), nodeids::kMsgCall, nodeids::kCatObject, 0);
    // Reached after the calculation has succeeded, so a half-made value is never kept.
    ReplaceInspData(kept.get());
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace qxclass
