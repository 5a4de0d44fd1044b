/*
 * Supplies what the spectrum kinds add to the general retention code: default settings, the layout
 * of stored values, the text form and the dictionary view. All of it works on one settings record,
 * reached through m_pSpectrum or Spectrum(), and the text and view methods use it under the
 * settings lock. Text methods handle the kind's own entries first and then call the TRetention
 * method, whereas a dictionary view is first built by TRetention and then filled here. The
 * envelope spectrum starts from the plain spectrum's defaults, while the band set writes its own
 * and stores no measured data.
 */
#include "retention/spectrum.h"

#include <cstring>

#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltDict_DomainObjects/states.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/trendstorage.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/bulkvalues.h"
#include "qxdbobj/dbobjects.h"
#include "qxutilcls/textcoder.h"
#include "retention/kindtext.h"

namespace qxclass {

using kindtext::kFloatFormat;

// These identifiers steer the general code in TRetention and have to fit together in pairs.
// BuildDictView creates the view class and asks it for the view interface, createInspData creates
// the value class, and setInspData refuses a value that lacks the value interface. Changing one
// half of a pair makes those calls fail.
const CLSID& TRetentionSpectrum::GetTemplateClsid() { return CLSID_SpectrumTemplate; }
const IID& TRetentionSpectrum::GetTemplateIid() { return IID_ISpectrumTemplate; }
const CLSID& TRetentionSpectrum::GetInspDataClsid() { return CLSID_FloatArray; }
const IID& TRetentionSpectrum::GetInspDataIid() { return IID_IFloatArray; }
const CLSID& TRetentionSpectrum::GetDictPropClsid() { return CLSID_SpectrumProp; }
const IID& TRetentionSpectrum::GetDictPropIid() { return IID_IZeltDict_SpectrumProp; }
const CLSID& TRetentionSpectrum::GetDbObjectClsid() { return CLSID_DBSpectrumSetting; }

void TRetentionSpectrum::SpectrumDefaults(SPECTRUMREC_tag& rec) {
  // Clearing first gives every field that is not named below a defined zero, among them
  // overlap_value, average_attenuation and is_envelope.
  std::memset(&rec, 0, sizeof rec);
  rec.Flags = 22;
  rec.spectrum_setting_id = -1;
  rec.point_setting_id = -1;
  rec.unit_type_id = 101;
  rec.spectrum_type_id = 9;
  rec.high_frequency = 10000.0f;
  rec.low_frequency = 7.0f;
  rec.lines = 3200;
  rec.high_frequency_system = 10000.0f;
  // This is exactly two line spacings: 10000 / 3200 gives 3.125 per line, and twice that is 6.25.
  // The low_frequency of 7.0 lies between the second and the third line. A change to the upper
  // frequency or the number of lines calls for a new look at this value.
  rec.low_frequency_system = 6.25f;
  rec.lines_system = 3200;
  rec.window_type_id = 1;
  rec.average_type_id = 1;
  rec.average_number = 1;
  rec.average_sync_type_id = 1;
  rec.acq_low = 120.0f;
  rec.acq_high = 100.0f;
  rec.acq_option1 = 1;
  rec.acq_option2 = 1;
  rec.data_source = 1;
}

HRESULT TRetentionSpectrum::InitTemplateDefaults() {
  if (!m_pSpectrum) return E_FAIL;
  SPECTRUMREC_tag* rec = m_pSpectrum->GetPtr();
  if (!rec) return E_POINTER;
  SpectrumDefaults(*rec);
  return S_OK;
}

HRESULT TRetentionEnvSpectrum::InitTemplateDefaults() {
  // The plain defaults come first, since they clear the whole record and would wipe out the
  // envelope values if they ran later. Fields not set again below, such as window, averaging and
  // Flags, keep the plain spectrum's values.
  HRESULT hr = TRetentionSpectrum::InitTemplateDefaults();
  if (FAILED(hr)) return hr;
  // No null check is needed here, because the call above has already answered E_POINTER if there
  // were no record.
  SPECTRUMREC_tag* rec = Spectrum()->GetPtr();
  // The envelope range is narrower and finer: 800 / 1600 gives 0.5 per line, against 3.125 for the
  // plain spectrum. The system values repeat the same numbers, so both sets have to be changed
  // together.
  rec->high_frequency = 800.0f;
  rec->low_frequency = 0.0f;
  rec->lines = 1600;
  rec->high_frequency_system = 800.0f;
  rec->low_frequency_system = 0.0f;
  rec->lines_system = 1600;
  rec->is_envelope = 1;
  rec->filter_center_frequency = 2000.0f;
  rec->filter_passband_setup_id = 2;
  rec->filter_passband = 3.0f;
  rec->acq_low = 0.0f;
  rec->acq_high = 0.0f;
  return S_OK;
}

HRESULT TRetentionBandsSet::InitTemplateDefaults() {
  if (!Spectrum()) return E_FAIL;
  SPECTRUMREC_tag* rec = Spectrum()->GetPtr();
  if (!rec) return E_POINTER;
  // The band set does not build on the plain spectrum's defaults. Flags, both low frequencies,
  // window and averaging therefore stay at zero here.
  std::memset(rec, 0, sizeof *rec);
  rec->spectrum_setting_id = -1;
  rec->point_setting_id = -1;
  rec->unit_type_id = 101;
  rec->spectrum_type_id = 9;
  rec->high_frequency = 10000.0f;
  rec->lines = 3200;
  rec->high_frequency_system = 10000.0f;
  rec->lines_system = 3200;
  rec->data_source = 1;
  // The parent is the point above; without one the failure is answered (and written to the log
  // by the caller), the creation goes on and the record keeps the values set so far.
  qx::ComPtr<IDataStorage> point;
  HRESULT hr = FindSubParent(CLSID_PointNode, IID_IDataStorage, point.put_void(), nullptr);
  // Any answer other than S_OK counts as no point found. A success code such as S_FALSE is turned
  // into E_FAIL, so the caller cannot mistake it for a completed record.
  if (hr != S_OK || !point) return FAILED(hr) ? hr : E_FAIL;
  qx::ComPtr<IStructTemplate> t;
  if (FAILED(hr = point->GetDataTemplate(IID_IStructTemplate, t.put_void())) || !t) return FAILED(hr) ? hr : E_FAIL;
  // Replaces the -1 set above with the identifier of the point's template. This is the last step,
  // so every failure before it leaves -1 in place.
  rec->point_setting_id = t->GetId();
  return S_OK;
}

HRESULT TRetentionSpectrum::ConfigureTrendStorage(ITrendStorageConfig* pConfig, IUnknown** ppPrototype) {
  if (!pConfig || !ppPrototype) return E_POINTER;
  *ppPrototype = nullptr;
  if (!m_pSpectrum) return E_FAIL;
  {
    // The lock covers only the reading of the two identifiers from the record. The prototype below
    // depends on fixed class and interface identifiers and needs no lock.
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    const SPECTRUMREC_tag* rec = m_pSpectrum->GetPtr();
    ConfigureValueArchive(pConfig, CLSID_DBSpectrumValue, rec->spectrum_setting_id, rec->point_setting_id);
  }
  // The prototype has three parts: the array of values, a validity number and a comment.
  // TRetention::PutData clones a prototype and assigns the incoming record to it, so the parts
  // named here set the shape of what can be stored.
  return SetTrendPrototype(pConfig,
                           {{&CLSID_FloatArray, &IID_IFloatArray, &IID_IDbSpectrumData},
                            {&CLSID_IntScalar, &IID_IIntScalar, &IID_IDbDataValidity},
                            {&CLSID_IntEnum, &IID_IIntEnum, &IID_IDbComment}},
                           ppPrototype);
}

HRESULT TRetentionBandsSet::ConfigureTrendStorage(ITrendStorageConfig* pConfig, IUnknown** ppPrototype) {
  if (!pConfig || !ppPrototype) return E_POINTER;
  *ppPrototype = nullptr;
  // Succeeds with a null prototype and leaves the configuration untouched, because the band set
  // keeps no values of its own. PutData below matches this by refusing every record.
  return S_OK;
}

// A null pointer is reported as such; any real record is answered with E_NOTIMPL and nothing is
// stored.
HRESULT TRetentionBandsSet::PutData(IUnknown* pData, DWORD) { return pData ? E_NOTIMPL : E_POINTER; }

// ---- text ----

namespace {

// The spectrum's entries; the band set leaves out the two low frequencies.
void writeSpectrumText(ITextEncoder* e, const SPECTRUMREC_tag& r, bool withLow) {
  e->AddValueLong(u"unit_type_id", r.unit_type_id);
  e->AddValueLong(u"spectrum_type_id", r.spectrum_type_id);
  e->AddValueFloat(u"high_frequency", r.high_frequency, kFloatFormat);
  if (withLow) e->AddValueFloat(u"low_frequency", r.low_frequency, kFloatFormat);
  e->AddValueLong(u"lines", r.lines);
  e->AddValueFloat(u"high_frequency_system", r.high_frequency_system, kFloatFormat);
  if (withLow) e->AddValueFloat(u"low_frequency_system", r.low_frequency_system, kFloatFormat);
  e->AddValueLong(u"lines_system", r.lines_system);
  e->AddValueLong(u"window_type_id", r.window_type_id);
  e->AddComment(u"Optional");
  e->AddValueFloat(u"overlap_value", r.overlap_value, kFloatFormat);
  e->AddValueLong(u"average_type_id", r.average_type_id);
  e->AddValueLong(u"average_number", r.average_number);
  e->AddValueFloat(u"average_attenuation", r.average_attenuation, kFloatFormat);
  e->AddValueLong(u"average_sync_type_id", r.average_sync_type_id);
  // The cast stores the field as an unsigned number, so a value of -1 would be passed on as
  // 4294967295.
  e->AddValueDword(u"data_source", static_cast<DWORD>(r.data_source));
  e->AddValueDword(u"Flags", r.Flags);
}

ULONG readSpectrumText(ITextDecoder* d, SPECTRUMREC_tag& r, bool withLow) {
  using namespace kindtext;
  // Collects the change bits of the entries read and returns them, so the caller can merge them
  // into the record's change word. The data source is read without a bit and therefore never shows
  // up in the result. Flags is written by the counterpart above but read separately in
  // SetTextProperty.
  ULONG w = 0;
  ReadLong(d, u"unit_type_id", r.unit_type_id, CH_SPECTRUM_unit_type_id, w);
  ReadLong(d, u"spectrum_type_id", r.spectrum_type_id, CH_SPECTRUM_spectrum_type_id, w);
  ReadFloat(d, u"high_frequency", r.high_frequency, CH_SPECTRUM_high_frequency, w);
  // Has to follow the same condition as the writer. For the band set both low frequencies are
  // skipped, so the record keeps its values and no change bit is raised for them.
  if (withLow) ReadFloat(d, u"low_frequency", r.low_frequency, CH_SPECTRUM_low_frequency, w);
  ReadLong(d, u"lines", r.lines, CH_SPECTRUM_lines, w);
  ReadFloat(d, u"high_frequency_system", r.high_frequency_system, CH_SPECTRUM_high_frequency_system, w);
  if (withLow) ReadFloat(d, u"low_frequency_system", r.low_frequency_system, CH_SPECTRUM_low_frequency_system, w);
  ReadLong(d, u"lines_system", r.lines_system, CH_SPECTRUM_lines_system, w);
  ReadLong(d, u"window_type_id", r.window_type_id, CH_SPECTRUM_window_type_id, w);
  ReadFloat(d, u"overlap_value", r.overlap_value, CH_SPECTRUM_overlap_value, w);
  ReadLong(d, u"average_type_id", r.average_type_id, CH_SPECTRUM_average_type_id, w);
  ReadLong(d, u"average_number", r.average_number, CH_SPECTRUM_average_number, w);
  ReadFloat(d, u"average_attenuation", r.average_attenuation, CH_SPECTRUM_average_attenuation, w);
  ReadLong(d, u"average_sync_type_id", r.average_sync_type_id, CH_SPECTRUM_average_sync_type_id, w);
  ReadDataSource(d, r.data_source);
  return w;
}

}  // namespace

void TRetentionSpectrum::WriteKindText(ITextEncoder* pEncoder, const SPECTRUMREC_tag& rec) {
  writeSpectrumText(pEncoder, rec, true);
}

ULONG TRetentionSpectrum::ReadKindText(ITextDecoder* pDecoder, SPECTRUMREC_tag& rec) {
  return readSpectrumText(pDecoder, rec, true);
}

void TRetentionBandsSet::WriteKindText(ITextEncoder* pEncoder, const SPECTRUMREC_tag& rec) {
  writeSpectrumText(pEncoder, rec, false);
}

ULONG TRetentionBandsSet::ReadKindText(ITextDecoder* pDecoder, SPECTRUMREC_tag& rec) {
  return readSpectrumText(pDecoder, rec, false);
}

// Writes only the filter entries and the data source. Frequencies, lines, window and averaging do
// not appear in the envelope's text, and ReadKindText below looks for the same four entries only.
void TRetentionEnvSpectrum::WriteKindText(ITextEncoder* e, const SPECTRUMREC_tag& r) {
  e->AddComment(u"Envelope");
  e->AddValueLong(u"filter_passband_setup_id", r.filter_passband_setup_id);
  e->AddValueFloat(u"filter_center_frequency", r.filter_center_frequency, kFloatFormat);
  e->AddValueFloat(u"filter_passband", r.filter_passband, kFloatFormat);
  e->AddComment(u"");
  e->AddValueDword(u"data_source", static_cast<DWORD>(r.data_source));
}

ULONG TRetentionEnvSpectrum::ReadKindText(ITextDecoder* d, SPECTRUMREC_tag& r) {
  using namespace kindtext;
  ULONG w = 0;
  ReadLong(d, u"filter_passband_setup_id", r.filter_passband_setup_id, CH_SPECTRUM_filter_passband_setup_id, w);
  ReadFloat(d, u"filter_center_frequency", r.filter_center_frequency, CH_SPECTRUM_filter_center_frequency, w);
  ReadFloat(d, u"filter_passband", r.filter_passband, CH_SPECTRUM_filter_passband, w);
  // As in the plain spectrum, the data source contributes no change bit, so w holds at most the
  // three filter bits.
  ReadDataSource(d, r.data_source);
  return w;
}

HRESULT TRetentionSpectrum::GetTextProperty(ITextEncoder* pEncoder) {
  if (!pEncoder) return E_POINTER;
  {
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    // The call goes to the version of the derived kind if it overrides the method. The lock ends
    // with this block, before the general entries are written by TRetention.
    if (m_pSpectrum) WriteKindText(pEncoder, *m_pSpectrum->GetPtr());
  }
  return TRetention::GetTextProperty(pEncoder);
}

HRESULT TRetentionSpectrum::SetTextProperty(ITextDecoder* pDecoder) {
  if (!pDecoder) return E_POINTER;
  // Held until the method returns, so the kind's entries and the general ones are taken over
  // without another thread reading a half-updated record. A repeated lock on the same thread is
  // possible because the mutex is recursive.
  std::lock_guard<std::recursive_mutex> lock(SettingsLock());
  if (m_pSpectrum) {
    SPECTRUMREC_tag* rec = m_pSpectrum->GetPtr();
    // New bits are added to those already set, so a change that is still pending is not forgotten.
    // With 0x2 pending and 0x8 from the text, the word becomes 0xA.
    const ULONG word = m_pSpectrum->GetChanged() | ReadKindText(pDecoder, *rec);
    m_pSpectrum->SetChanged(word);
    // Runs after the change word has been set, so a new Flags value leaves no bit in it. Kinds
    // whose ReadsFlags answers false keep the Flags they have.
    if (ReadsFlags()) kindtext::ReadFlags(pDecoder, rec->Flags);
  }
  return TRetention::SetTextProperty(pDecoder);
}

// ---- dictionary view ----

HRESULT TRetentionSpectrum::GetDataTemplate(REFIID riid, void** ppv) {
  // The general method creates the view with its description, or a clone for other interfaces.
  // Only a successful request for the spectrum view goes on; everything else is returned as it
  // came.
  HRESULT hr = TRetention::GetDataTemplate(riid, ppv);
  if (FAILED(hr) || riid != IID_IZeltDict_SpectrumProp) return hr;
  return kindtext::CompleteView<IZeltDict_SpectrumProp>(ppv, [&](IZeltDict_SpectrumProp* view) -> HRESULT {
    using namespace kindtext;
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    if (!m_pSpectrum) return E_FAIL;
    const SPECTRUMREC_tag& r = *m_pSpectrum->GetPtr();
    HRESULT h;
    if (FAILED(h = PutEnum(view, &IZeltDict_SpectrumProp::get_UnitType, &IZeltDict_SpectrumProp::put_UnitType,
                           r.unit_type_id)) ||
        FAILED(h = PutEnum(view, &IZeltDict_SpectrumProp::get_ValueType, &IZeltDict_SpectrumProp::put_ValueType,
                           r.spectrum_type_id)) ||
        FAILED(h = view->put_Lines(r.lines_system)) || FAILED(h = view->put_HighFrequency(r.high_frequency_system)) ||
        FAILED(h = view->put_LowFrequency(r.low_frequency_system)) ||
        FAILED(h = PutEnum(view, &IZeltDict_SpectrumProp::get_WindowType, &IZeltDict_SpectrumProp::put_WindowType,
                           r.window_type_id)))
      return h;
    // The record keeps the overlap in its own form, and OverlapPercent converts it for the view
    // before the averaging values are set.
    return PutAveraging(view, r, OverlapPercent(r.overlap_value));
  });
}

HRESULT TRetentionSpectrum::SetDataTemplate(IUnknown* pTemplate) {
  if (!pTemplate) return E_POINTER;
  qx::ComPtr<IZeltDict_SpectrumProp> view;
  // The interface of the given object selects the path. Anything that is not a spectrum view takes
  // the general route, with its check for refused changes, saving and notification; this happens
  // before the lock below, as that method takes the lock itself.
  if (FAILED(pTemplate->QueryInterface(IID_IZeltDict_SpectrumProp, view.put_void())) || !view)
    return TRetention::SetDataTemplate(pTemplate);
  // A dictionary view changes the record in memory only.
  using namespace kindtext;
  std::lock_guard<std::recursive_mutex> lock(SettingsLock());
  if (!m_pSpectrum) return E_FAIL;
  SPECTRUMREC_tag& r = *m_pSpectrum->GetPtr();
  HRESULT h;
  // The chain stops at the first getter that fails and returns its code. The system fields receive
  // the numbers, while high_frequency, low_frequency and lines keep theirs.
  if (FAILED(h = GetEnum(view.get(), &IZeltDict_SpectrumProp::get_UnitType, r.unit_type_id)) ||
      FAILED(h = GetEnum(view.get(), &IZeltDict_SpectrumProp::get_ValueType, r.spectrum_type_id)) ||
      FAILED(h = view->get_Lines(&r.lines_system)) || FAILED(h = view->get_HighFrequency(&r.high_frequency_system)) ||
      FAILED(h = view->get_LowFrequency(&r.low_frequency_system)) ||
      FAILED(h = GetEnum(view.get(), &IZeltDict_SpectrumProp::get_WindowType, r.window_type_id)))
    return h;
  return GetAveraging(view.get(), r, &r.overlap_value);
}

}  // namespace qxclass
