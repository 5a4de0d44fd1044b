/*
 * Turns waveforms into spectra with the mathematics library and supplies the settings, views and
 * texts this needs; the bands set differs in its defaults and in how it takes a new template. The
 * base class drives the flow: a new source record ends in Convert, a manual request in
 * calculateInspData, and both go through Calculate. Calculate works on two dictionary views that
 * InitObject fetches in analysis mode, after the base has opened the source; without them nothing
 * is computed. The spectrum record is the shared state: defaults, text and templates write it, and
 * the views and the length check of inspection values read it.
 */
#include "converter/calcspectrum.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <optional>

#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltDict_DomainObjects/states.h"
#include "ZeltDict_DomainObjects/wave.h"
#include "ZeltValueObjects/IMarshaledObject.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "mathlib/mathlib.h"
#include "nodes/nodeids.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/trendstorage.h"
#include "qxbasecf/xcheck.h"
#include "qxcont/contsvc.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/bulkvalues.h"
#include "qxdbobj/dbobjects.h"
#include "qxutilcls/textcoder.h"
#include "retention/kindtext.h"
#include "retention/retention.h"
#include "retention/wave.h"

namespace qxclass {

namespace {


// The lines of a calculated spectrum of n samples: 100 for 256 to 511 samples, doubled or
// halved with every power of two.
LONG calcLinesOf(LONG samples) {
  // b is the exponent of the power of two at or below the sample count, so the line count moves in
  // steps: 1024 samples give b = 10 and 100 * 4 = 400 lines, and 1500 samples give the same 400.
  // The cast cuts fractions: 4 samples give 1.56 and so 1 line, 3 samples give 0.78 and so 0
  // lines, which SpectrumDefaults refuses.
  const int b = static_cast<int>(std::floor(std::log2(static_cast<double>(samples))));
  return static_cast<LONG>(100.0 * std::ldexp(1.0, b - 8));
}

// Rounds down to hundredths, in single precision. A whole number of hundredths is kept: the
// frequencies come out of a line width that single precision rounds (53 Hz over 100 lines is
// 0.53 Hz a line, and 100 lines of it are 52.999996 Hz), which a plain floor would lower by 0.01.
FLOAT calcHundredths(FLOAT v) {
  const FLOAT scaled = v * 100.0f;
  const FLOAT whole = std::round(scaled);
  // The tolerance grows with the value, as the rounding error of a float does. 5299.9996 lies
  // within about 0.0025 of 5300 and stays 53.00, while 53.127 scales to 5312.7, is 0.3 away from
  // 5313 and is floored to 53.12.
  const bool near = std::fabs(scaled - whole) <= std::fabs(whole) * 4.0f * FLT_EPSILON;
  return (near ? whole : std::floor(scaled)) * 0.01f;
}

}  // namespace

// Releases just the two views of the analysis mode. The templates behind m_pSpectrum and m_pWave
// are gone by then: the base releases them in FinalRelease through the virtual slots, which needs
// the derived object still alive.
TCalcSpectrum::~TCalcSpectrum() {
  if (m_pWaveView) m_pWaveView->Release();
  m_pWaveView = nullptr;
  if (m_pSpectrumView) m_pSpectrumView->Release();
  m_pSpectrumView = nullptr;
}

// The base asks these getters while it opens the object: it creates the template by the first pair
// and fetches the parent's template by GetSourceTemplateIid, so the parent has to offer a waveform
// template or the open fails.
const CLSID& TCalcSpectrum::GetTemplateClsid() { return CLSID_SpectrumTemplate; }
const IID& TCalcSpectrum::GetTemplateIid() { return IID_ISpectrumTemplate; }
const CLSID& TCalcSpectrum::GetDictPropClsid() { return CLSID_SpectrumProp; }
const IID& TCalcSpectrum::GetDictPropIid() { return IID_IZeltDict_SpectrumProp; }
const CLSID& TCalcSpectrum::GetSourceTemplateClsid() { return CLSID_WaveTemplate; }
const IID& TCalcSpectrum::GetSourceTemplateIid() { return IID_IWaveTemplate; }
const CLSID& TCalcSpectrum::GetInspDataClsid() { return CLSID_FloatArray; }
const IID& TCalcSpectrum::GetInspDataIid() { return IID_IFloatArray; }
const CLSID& TCalcSpectrum::GetDbObjectClsid() { return CLSID_DBSpectrumSetting; }
// The base compares these bits with the changed bits of a template it is given: one common bit
// makes it clear the linked data, and a change outside the mask keeps the stored results.
ULONG TCalcSpectrum::GetChangeMask() { return 0x3BDE1; }

// Builds the whole record from the waveform's sample count and upper frequency. With 1024 samples
// up to 1000 Hz there are 400 lines of 2.5 Hz; the spectrum starts at the second line, so
// low_frequency is 5, low_frequency_system 5.00, high_frequency_system 1000.00 and lines_system
// 399, the lines from 5 to 1000 Hz.
HRESULT TCalcSpectrum::SpectrumDefaults(const WAVEREC_tag& wave, SPECTRUMREC_tag& rec) {
  if (wave.samples <= 2) return E_FAIL;
  std::memset(&rec, 0, sizeof rec);
  // -1 marks the two identities as not given yet; the base sets the real ones in the template once
  // it knows the object's tag and its point.
  rec.spectrum_setting_id = -1;
  rec.point_setting_id = -1;
  rec.spectrum_type_id = 9;
  rec.window_type_id = 1;
  rec.average_number = 1;
  rec.acq_option1 = 1;
  rec.acq_option2 = 1;
  rec.data_source = 1;
  rec.is_envelope = 0;
  rec.unit_type_id = wave.unit_type_id;
  rec.high_frequency = wave.high_frequency;
  rec.lines = calcLinesOf(wave.samples);
  if (rec.lines == 0) return E_FAIL;
  const FLOAT df = wave.high_frequency_system / static_cast<FLOAT>(rec.lines);
  // Written as a negated comparison so that a NaN is refused together with zero and negative
  // widths.
  if (!(df > 0.0f)) return E_FAIL;
  rec.low_frequency = std::ceil(2.0f * df);
  rec.high_frequency_system = calcHundredths(static_cast<FLOAT>(rec.lines) * df);
  rec.low_frequency_system = calcHundredths(2.0f * df);
  rec.lines_system = rec.lines - 1;
  return S_OK;
}

HRESULT TCalcSpectrum::SetDefaults() {
  // Fills a local record first and copies it over only after success, so a refused waveform leaves
  // the template's record untouched. TCalcBandsSet::SetDefaults relies on this when it carries on
  // after a failure.
  if (!m_pWave || !m_pSpectrum || !m_pWave->GetPtr() || !m_pSpectrum->GetPtr()) return E_FAIL;
  SPECTRUMREC_tag rec{};
  const HRESULT hr = SpectrumDefaults(*m_pWave->GetPtr(), rec);
  if (FAILED(hr)) return hr;
  *m_pSpectrum->GetPtr() = rec;
  return S_OK;
}

HRESULT TCalcBandsSet::SetDefaults() {
  // A waveform without a spectrum keeps the record the template was created with.
  if (FAILED(TCalcSpectrum::SetDefaults())) return S_OK;
  // Moves the lower edge of the inherited defaults from the second line to the first, which adds
  // one line. In the example of 400 lines up to 1000 Hz, df is 2.5, low_frequency becomes 3,
  // low_frequency_system 2.50 and lines_system 400 instead of 399.
  SPECTRUMREC_tag& rec = *Spectrum()->GetPtr();
  const FLOAT df = rec.high_frequency_system / static_cast<FLOAT>(rec.lines);
  if (!(df > 0.0f)) return E_FAIL;
  rec.low_frequency = std::ceil(df);
  rec.low_frequency_system = calcHundredths(df);
  rec.lines_system = rec.lines;
  return S_OK;
}

// Asked by the base for each data event before the output is prepared; false makes that event
// answer E_INVALIDARG. A spectrum may reach exactly as high as the waveform, which the defaults
// normally do, but not beyond it.
bool TCalcSpectrum::CanConvert() {
  if (!m_pWave || !m_pSpectrum) return false;
  const WAVEREC_tag& w = *m_pWave->GetPtr();
  return w.samples > 2 && !(m_pSpectrum->GetPtr()->high_frequency_system > w.high_frequency_system);
}

HRESULT TCalcSpectrum::MakeOutputData(ITrendStorageConfig* pConfig, IUnknown** ppOutput) {
  if (!pConfig || !ppOutput) return E_POINTER;
  *ppOutput = nullptr;
  if (!m_pSpectrum) return E_FAIL;
  {
    // The archive is configured with the row identities as they stand now, so the base calls this
    // at the end of its InitObject, after the settings were loaded or made anew. The lock keeps
    // both identities from the same state of the record.
    std::lock_guard<std::recursive_mutex> lock(TemplateLock());
    const SPECTRUMREC_tag& rec = *m_pSpectrum->GetPtr();
    pConfig->ConfigureArchive(CLSID_DBSpectrumValue, static_cast<DWORD>(rec.spectrum_setting_id),
                              static_cast<DWORD>(rec.point_setting_id), static_cast<DWORD>(MachineId()),
                              static_cast<DWORD>(SubMachineId()));
  }
  // The prototype fixes the members of every stored result: the spectrum itself, which Convert
  // assigns under IID_IDbSpectrumData, a validity and a comment.
  return SetTrendPrototype(pConfig,
                           {{&CLSID_FloatArray, &IID_IFloatArray, &IID_IDbSpectrumData},
                            {&CLSID_IntScalar, &IID_IIntScalar, &IID_IDbDataValidity},
                            {&CLSID_IntEnum, &IID_IIntEnum, &IID_IDbComment}},
                           ppOutput);
}

HRESULT TCalcSpectrum::InitObject(DWORD dwMode) {
  HRESULT hr = TBaseConverter::InitObject(dwMode);
  // Outside the analysis mode, or when the base could not open the source's inspection interface,
  // the object opens without views, and Calculate then answers S_FALSE.
  if (FAILED(hr) || ContainerMode() != F_MODE_ANALYSIS || !SourceInspLink()) return hr;
  qx::ComPtr<IDataStorage> source;
  if (FAILED(hr = SourceInspLink()->QueryInterface(IID_IDataStorage, source.put_void()))) return hr;
  {
    // The view of a waveform below a bands set carries the set's low frequency. A set whose
    // settings are its own and were read or stored above answers it itself.
    auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
    const CREATEDATA_tag* cd = GetCreationData();
    // A link does not count as settled, as its settings are its source's, and neither does an open
    // mode in which the base loads or stores nothing.
    const bool settled = !IsReadOnly() && (dwMode == kConverterOpenNew || dwMode == kConverterOpenExisting ||
                                           dwMode == kConverterOpenCopy);
    // The optional is declared outside the condition so that it lives until the block ends and
    // covers the GetDataTemplate call below.
    std::optional<TBandsSetInInit> self;
    if (settled && container && cd) self.emplace(container.get(), cd->objid, static_cast<IDataStorage*>(this));
    hr = source->GetDataTemplate(IID_IZeltDict_WaveProp2, reinterpret_cast<void**>(&m_pWaveView));
  }
  if (FAILED(hr)) {
    // The slot is cleared after a failed call so that the destructor does not release a pointer
    // that was never handed over.
    m_pWaveView = nullptr;
    return hr;
  }
  // Comes after the base has settled the record, because GetDataTemplate fills a new view from the
  // record as it is at this moment.
  if (FAILED(hr = GetDataTemplate(IID_IZeltDict_SpectrumProp, reinterpret_cast<void**>(&m_pSpectrumView)))) {
    m_pSpectrumView = nullptr;
    return hr;
  }
  return S_OK;
}

// Both ways into the calculation ask this before they look for data, so the event is written again
// for each waveform of the refused unit.
bool TCalcSpectrum::RefusedUnit() {
  if (!m_pWave || m_pWave->GetPtr()->unit_type_id != kCalcSpectrumRefusedUnit) return false;
  const std::u16string name = ObjectName();
  Evt()->Error(kCalcSpectrumMsgRefusedUnit, S_FALSE, nodeids::kCatObject, name.c_str(), 0, 1, 0, 0);
  return true;
}

HRESULT TCalcSpectrum::Calculate(IFloatArray* pWave, IFloatArray** ppSpectrum) {
  // Without the views of the analysis mode there is nothing to compute.
  if (!m_pWaveView || !m_pSpectrumView) return S_FALSE;
  // GetDataTemplate filled the view with lines_system (399 in the default example). The count is
  // set back to 0 before each run, so that neither this figure nor one left by an earlier run
  // reaches the library.
  HRESULT hr = m_pSpectrumView->put_Lines(0);
  if (FAILED(hr)) return hr;
  return math::WaveToSpectrum(pWave, m_pWaveView, m_pSpectrumView, ppSpectrum, 1, nullptr);
}

HRESULT TCalcSpectrum::Convert(IUnknown*, IDataEventHandler* pHandler, IUnknown* pOutput) {
  // S_FALSE from here means "no result": the base stores and passes on a record after S_OK alone.
  // It is the answer for the refused unit, for more than one source, for a missing waveform and
  // for missing views.
  if (RefusedUnit()) return S_FALSE;
  if (!pHandler || pHandler->Count() > 1) return S_FALSE;
  qx::ComPtr<IFloatArray> wave;
  if (FAILED(pHandler->QueryCurrentData(0, IID_IDbWaveData, wave.put_void())) || !wave) {
    // When the source has no current waveform, the one in the last record received is used.
    // EvDataChanged keeps that record before it calls Convert.
    wave = nullptr;
    qx::ComPtr<IObjectSet> last;
    if (LastSourceData() && SUCCEEDED(LastSourceData()->QueryInterface(IID_IObjectSet, last.put_void())) && last)
      last->GetMember(&IID_IDbWaveData, IID_IFloatArray, wave.put_void());
  }
  if (!wave) return S_FALSE;
  try {
    qx::ComPtr<IFloatArray> spectrum;
    const HRESULT hr = Calculate(wave.get(), spectrum.put());
    // S_FALSE is a success code that comes without a spectrum, so it is sorted out before the
    // check and before the assignment to the output.
    if (hr == S_FALSE) return S_FALSE;
    XCHECK::CHECK(hr, nodeids::kMsgCall, nodeids::kCatObject, 0);
    qx::ComPtr<IObjectSet> out;
    XCHECK::CHECK(pOutput->QueryInterface(IID_IObjectSet, out.put_void()), nodeids::kMsgCall, nodeids::kCatObject, 0);
    XCHECK::CHECK(out->AssignTo(&IID_IDbSpectrumData, spectrum.get()), nodeids::kMsgCall, nodeids::kCatObject, 0);
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Computes the inspection value on request from the waveform the source holds as its own
// inspection value. The refused unit answers S_OK here, unlike in Convert, and the value held
// before stays.
HRESULT TCalcSpectrum::calculateInspData(IUnknown*) {
  if (!IsCalculated()) return E_NOTIMPL;
  if (ContainerMode() != F_MODE_ANALYSIS || !m_pWave || !SourceInspLink()) return E_INVALIDARG;
  if (RefusedUnit()) return S_OK;
  qx::ComPtr<IFloatArray> wave;
  HRESULT hr = SourceInspLink()->getInspData(IID_IFloatArray, wave.put_void());
  if (FAILED(hr)) return hr;
  try {
    qx::ComPtr<IFloatArray> spectrum;
    hr = Calculate(wave.get(), spectrum.put());
    if (hr == S_FALSE) return S_FALSE;
    XCHECK::CHECK(hr, nodeids::kMsgCall, nodeids::kCatObject, 0);
    qx::ComPtr<IUnknown> value;
    XCHECK::CHECK(spectrum->QueryInterface(IID_IUnknown, value.put_void()), nodeids::kMsgQuery, nodeids::kCatCom, 0);
    // ReplaceInspData takes its own reference, so the local pointers may go. The result is put in
    // place directly and does not pass the length check of setInspData.
    ReplaceInspData(value.get());
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// ---- inspection values: as long as the spectra the calculation stores ----

HRESULT TCalcSpectrum::setInspData(IUnknown* pValue) {
  if (!pValue) return E_INVALIDARG;
  qx::ComPtr<IFloatArray> a;
  HRESULT hr = pValue->QueryInterface(IID_IFloatArray, a.put_void());
  if (FAILED(hr)) return hr;
  // The length is compared with lines, not with lines_system: a default spectrum of 1024 samples
  // takes arrays of 400 values and refuses 399.
  if (!m_pSpectrum || static_cast<LONG>(a->GetCount()) != m_pSpectrum->GetPtr()->lines) return E_INVALIDARG;
  return TBaseConverter::setInspData(pValue);
}

HRESULT TCalcSpectrum::createInspData(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  qx::ComPtr<IFloatArray> a;
  HRESULT hr = TBaseConverter::createInspData(IID_IFloatArray, a.put_void());
  if (FAILED(hr)) return hr;
  if (!m_pSpectrum) return E_FAIL;
  const LONG lines = m_pSpectrum->GetPtr()->lines;
  // Gives the new array the length that setInspData will ask for. A record without lines leaves
  // the array as it was created.
  if (lines > 0 && FAILED(hr = a->Alloc(static_cast<DWORD>(lines)))) return hr;
  return a->QueryInterface(riid, ppv);
}

// ---- text ----

HRESULT TCalcSpectrum::GetTextProperty(ITextEncoder* e) {
  if (!e) return E_POINTER;
  {
    // The keys must match those in SetTextProperty, which reads the same names back. The base adds
    // its own part after this block.
    std::lock_guard<std::recursive_mutex> lock(TemplateLock());
    if (m_pSpectrum) {
      using kindtext::kFloatFormat;
      const SPECTRUMREC_tag& r = *m_pSpectrum->GetPtr();
      e->AddValueLong(u"unit_type_id", r.unit_type_id);
      e->AddValueLong(u"spectrum_type_id", r.spectrum_type_id);
      e->AddValueFloat(u"high_frequency", r.high_frequency, kFloatFormat);
      e->AddValueFloat(u"low_frequency", r.low_frequency, kFloatFormat);
      e->AddValueLong(u"lines", r.lines);
      e->AddValueFloat(u"high_frequency_system", r.high_frequency_system, kFloatFormat);
      e->AddValueFloat(u"low_frequency_system", r.low_frequency_system, kFloatFormat);
      e->AddValueLong(u"lines_system", r.lines_system);
      e->AddValueLong(u"window_type_id", r.window_type_id);
      e->AddComment(u"Optional");
      e->AddValueFloat(u"overlap_value", r.overlap_value, kFloatFormat);
      e->AddValueLong(u"average_type_id", r.average_type_id);
      e->AddValueLong(u"average_number", r.average_number);
      e->AddValueFloat(u"average_attenuation", r.average_attenuation, kFloatFormat);
      e->AddValueLong(u"average_sync_type_id", r.average_sync_type_id);
      e->AddValueDword(u"Flags", r.Flags);
    }
  }
  return TBaseConverter::GetTextProperty(e);
}

HRESULT TCalcSpectrum::SetTextProperty(ITextDecoder* d) {
  if (!d) return E_POINTER;
  {
    std::lock_guard<std::recursive_mutex> lock(TemplateLock());
    if (m_pSpectrum) {
      using namespace kindtext;
      SPECTRUMREC_tag& r = *m_pSpectrum->GetPtr();
      // Starts from the change bits already set, so that changes not yet written are not lost when
      // the read calls add theirs.
      ULONG w = m_pSpectrum->GetChanged();
      ReadLong(d, u"unit_type_id", r.unit_type_id, CH_SPECTRUM_unit_type_id, w);
      ReadLong(d, u"spectrum_type_id", r.spectrum_type_id, CH_SPECTRUM_spectrum_type_id, w);
      ReadFloat(d, u"high_frequency", r.high_frequency, CH_SPECTRUM_high_frequency, w);
      ReadFloat(d, u"low_frequency", r.low_frequency, CH_SPECTRUM_low_frequency, w);
      ReadLong(d, u"lines", r.lines, CH_SPECTRUM_lines, w);
      ReadFloat(d, u"high_frequency_system", r.high_frequency_system, CH_SPECTRUM_high_frequency_system, w);
      ReadFloat(d, u"low_frequency_system", r.low_frequency_system, CH_SPECTRUM_low_frequency_system, w);
      ReadLong(d, u"lines_system", r.lines_system, CH_SPECTRUM_lines_system, w);
      ReadLong(d, u"window_type_id", r.window_type_id, CH_SPECTRUM_window_type_id, w);
      ReadFloat(d, u"overlap_value", r.overlap_value, CH_SPECTRUM_overlap_value, w);
      ReadLong(d, u"average_type_id", r.average_type_id, CH_SPECTRUM_average_type_id, w);
      ReadLong(d, u"average_number", r.average_number, CH_SPECTRUM_average_number, w);
      ReadFloat(d, u"average_attenuation", r.average_attenuation, CH_SPECTRUM_average_attenuation, w);
      ReadLong(d, u"average_sync_type_id", r.average_sync_type_id, CH_SPECTRUM_average_sync_type_id, w);
      m_pSpectrum->SetChanged(w);
      // An absent "Flags" leaves the flag word as it is; a present one only adds bits.
      ReadFlags(d, r.Flags);
    }
  }
  // The base must come last: it marks the object as modified and writes the database row at once,
  // and that row has to contain the values read above.
  return TBaseConverter::SetTextProperty(d);
}

// ---- dictionary view ----

HRESULT TCalcSpectrum::GetDataTemplate(REFIID riid, void** ppv) {
  if (riid != IID_IZeltDict_SpectrumProp && riid != IID_IZeltDict_StructProp)
    return TBaseConverter::GetDataTemplate(riid, ppv);
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Held over both steps, so that the general part from the base and the spectrum fields below
  // describe the same state of the template.
  std::lock_guard<std::recursive_mutex> lock(TemplateLock());
  qx::ComPtr<IZeltDict_StructProp> base;
  HRESULT hr = TBaseConverter::GetDataTemplate(IID_IZeltDict_StructProp, base.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IZeltDict_SpectrumProp> view;
  if (FAILED(hr = base->QueryInterface(IID_IZeltDict_SpectrumProp, view.put_void()))) return hr;
  if (!m_pSpectrum) return E_FAIL;
  using namespace kindtext;
  const SPECTRUMREC_tag& r = *m_pSpectrum->GetPtr();
  // The view gets the system values of lines and frequencies, not the nominal ones, and the
  // overlap as a percentage. The chain stops at the first setter that fails.
  if (FAILED(hr = PutEnum(view.get(), &IZeltDict_SpectrumProp::get_UnitType, &IZeltDict_SpectrumProp::put_UnitType,
                          r.unit_type_id)) ||
      FAILED(hr = PutEnum(view.get(), &IZeltDict_SpectrumProp::get_ValueType, &IZeltDict_SpectrumProp::put_ValueType,
                          r.spectrum_type_id)) ||
      FAILED(hr = view->put_Lines(r.lines_system)) || FAILED(hr = view->put_HighFrequency(r.high_frequency_system)) ||
      FAILED(hr = view->put_LowFrequency(r.low_frequency_system)) ||
      FAILED(hr = PutEnum(view.get(), &IZeltDict_SpectrumProp::get_WindowType, &IZeltDict_SpectrumProp::put_WindowType,
                          r.window_type_id)) ||
      FAILED(hr = PutAveraging(view.get(), r, kindtext::OverlapPercent(r.overlap_value))))
    return hr;
  return view->QueryInterface(riid, ppv);
}

// ---- bands set: a unit change reaches the bands first ----

HRESULT TCalcBandsSet::SetDataTemplate(IUnknown* pTemplate) {
  if (!pTemplate) return E_POINTER;
  if (Closing()) return E_FAIL;
  std::lock_guard<std::recursive_mutex> lock(TemplateLock());
  qx::ComPtr<IStructTemplate> given;
  HRESULT hr = pTemplate->QueryInterface(IID_IStructTemplate, given.put_void());
  if (hr != S_OK) return hr;
  // The changed bits of the given template decide, not a comparison of units: a caller that alters
  // the unit without setting its bit reaches no band.
  if (given->GetChanged() & CH_SPECTRUM_unit_type_id) {
    auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
    const CREATEDATA_tag* cd = GetCreationData();
    if (!container || !cd) return E_UNEXPECTED;
    qx::ObjInfoHolder bands;
    if (FAILED(hr = container->FindSubChildren(&cd->objid, &CLSID_CalcBand, nullptr, 0x10000, F_OBJINFO_OBJID,
                                               bands.get())))
      return hr;
    qx::ComPtr<ISpectrumTemplate> spectrum;
    if (FAILED(hr = pTemplate->QueryInterface(IID_ISpectrumTemplate, spectrum.put_void()))) return hr;
    const SPECTRUMREC_tag* rec = spectrum->GetPtr();
    if (!rec) return E_POINTER;
    for (DWORD i = 0; i < bands->nCount && bands->aObjectId; ++i) {
      qx::ComPtr<IDataStorage> band;
      // A band that cannot be opened or changed ends the call here, before the set's own template
      // has been touched.
      if (FAILED(hr = container->OpenObject(&bands->aObjectId[i], nullptr, IID_IDataStorage, band.put_void(), 0)))
        return hr;
      qx::ComPtr<IParamTemplate> t;
      if (FAILED(hr = band->GetDataTemplate(IID_IParamTemplate, t.put_void()))) return hr;
      if (!t || !t->GetPtr()) return E_POINTER;
      t->GetPtr()->unit_type_id = rec->unit_type_id;
      // SetChanged replaces the whole mask, so the unit is the one change the band is told of. The
      // altered template takes effect through the band's SetDataTemplate below.
      if (FAILED(hr = t->SetChanged(CH_SPECTRUM_unit_type_id))) return hr;
      if (FAILED(hr = band->SetDataTemplate(t.get()))) return hr;
    }
  }
  return TBaseConverter::SetDataTemplate(pTemplate);
}

}  // namespace qxclass
