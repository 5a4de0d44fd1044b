/*
 * Keeps one waveform template record and exposes it in three forms: database template, key/value
 * text and dictionary view. The base class asks for class ids, defaults and the record layout, and
 * the methods here answer from the shared record behind m_pWave, taking the settings lock wherever
 * that record is exported, imported or read for the archive. Building a dictionary view also needs
 * the low frequency of a calculated bands set below the waveform. Because that set may itself be
 * asking for the view while it is being made, a per-thread chain of sets in the making is searched
 * before one is opened.
 */
#include "retention/wave.h"

#include <cstring>

#include "ZeltDict_DomainObjects/states.h"
#include "ZeltDict_DomainObjects/wave.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "mathlib/mathlib.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/trendstorage.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/bulkvalues.h"
#include "qxdbobj/dbobjects.h"
#include "qxutilcls/textcoder.h"
#include "retention/kindtext.h"

namespace qxclass {

using kindtext::kFloatFormat;

const CLSID& TRetentionWave::GetTemplateClsid() { return CLSID_WaveTemplate; }
const IID& TRetentionWave::GetTemplateIid() { return IID_IWaveTemplate; }
const CLSID& TRetentionWave::GetInspDataClsid() { return CLSID_FloatArray; }
const IID& TRetentionWave::GetInspDataIid() { return IID_IFloatArray; }
// The interface returned by GetDictPropIid is the one GetDataTemplate and SetDataTemplate test for
// by name, so a new view version has to be changed in all three places.
const CLSID& TRetentionWave::GetDictPropClsid() { return CLSID_WaveProp; }
const IID& TRetentionWave::GetDictPropIid() { return IID_IZeltDict_WaveProp2; }
const CLSID& TRetentionWave::GetDbObjectClsid() { return CLSID_DBWaveSetting; }

// Requires the template object to exist already. Only the record is filled, and no change bits are
// set here.
HRESULT TRetentionWave::InitTemplateDefaults() {
  if (!m_pWave) return E_FAIL;
  WAVEREC_tag* rec = m_pWave->GetPtr();
  if (!rec) return E_POINTER;
  // Fields not assigned below start at zero, among them is_synchro and average_attenuation.
  std::memset(rec, 0, sizeof *rec);
  rec->Flags = 13;
  rec->wave_setting_id = -1;
  rec->point_setting_id = -1;
  rec->unit_type_id = 101;
  rec->high_frequency = 10000.0f;
  rec->samples = 8192;
  // The system's values start equal to the template's own: 8192 samples and 10000 on both sides.
  // They are separate fields, and the dictionary view reads and writes only the system pair.
  rec->high_frequency_system = 10000.0f;
  rec->samples_system = 8192;
  rec->average_type_id = 1;
  rec->average_number = 1;
  rec->average_sync_type_id = 1;
  rec->acq_window = 1;
  rec->acq_low = 120.0f;
  rec->acq_high = 100.0f;
  rec->acq_kind = 1;
  rec->acq_option1 = 1;
  rec->acq_option2 = 1;
  rec->data_source = 1;
  return S_OK;
}

// Binds the value archive to this template's row ids, then describes the members of one record.
// The output pointer is cleared before the first step that can fail, so a caller finds null there
// after an early failure.
HRESULT TRetentionWave::ConfigureTrendStorage(ITrendStorageConfig* pConfig, IUnknown** ppPrototype) {
  if (!pConfig || !ppPrototype) return E_POINTER;
  *ppPrototype = nullptr;
  if (!m_pWave) return E_FAIL;
  {
    // The lock covers only the reading of the ids; the prototype below does not depend on the
    // record.
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    const WAVEREC_tag* rec = m_pWave->GetPtr();
    ConfigureValueArchive(pConfig, CLSID_DBWaveValue, rec->wave_setting_id, rec->point_setting_id);
  }
  // The third id of an entry is the tag by which a member is found in a record. PrepareStoredCopy
  // fetches the samples through IID_IDbWaveData, so that tag must stay on the float array. The two
  // entries with a null tag cannot be looked up that way.
  return SetTrendPrototype(pConfig,
                           {{&CLSID_FloatArray, &IID_IFloatArray, &IID_IDbWaveData},
                            {&CLSID_IntScalar, &IID_IIntScalar, &IID_IDbDataValidity},
                            {&CLSID_IntArray, &IID_IIntArray, nullptr},
                            {&CLSID_SyncArray, &IID_ISyncArray, nullptr},
                            {&CLSID_IntEnum, &IID_IIntEnum, &IID_IDbComment}},
                           ppPrototype);
}

// Works in place on the copy. Samples 3, 5, 7 have the mean 5 and are stored as -2, 0, 2. A reset
// record passes through untouched.
HRESULT TRetentionWave::PrepareStoredCopy(IUnknown* pCopy, DWORD dwKind) {
  if (dwKind == kDataKindReset) return S_OK;
  // A record without samples is stored as it is.
  qx::ComPtr<IObjectSet> set;
  qx::ComPtr<IFloatArray> samples;
  if (FAILED(pCopy->QueryInterface(IID_IObjectSet, set.put_void())) || !set ||
      FAILED(set->GetMember(&IID_IDbWaveData, IID_IFloatArray, samples.put_void())) || !samples)
    return S_OK;
  const ULONG count = samples->GetCount();
  if (count == 0 || !samples->Ary()) return S_OK;
  const HRESULT hr = math::WaveCentring(count, samples->Ary());
  // Other success codes are folded into S_OK, so the caller sees either a failure or plain
  // success.
  return FAILED(hr) ? hr : S_OK;
}

// ---- text ----

HRESULT TRetentionWave::GetTextProperty(ITextEncoder* e) {
  // The waveform's keys are written before the common ones of the base class. They must match
  // those read in SetTextProperty, or an exported text would lose values on import.
  if (!e) return E_POINTER;
  {
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    if (m_pWave) {
      const WAVEREC_tag& r = *m_pWave->GetPtr();
      e->AddValueLong(u"unit_type_id", r.unit_type_id);
      e->AddValueLong(u"is_synchro", r.is_synchro);
      e->AddValueFloat(u"high_frequency", r.high_frequency, kFloatFormat);
      e->AddValueLong(u"samples", r.samples);
      e->AddValueFloat(u"high_frequency_system", r.high_frequency_system, kFloatFormat);
      e->AddValueLong(u"samples_system", r.samples_system);
      e->AddComment(u"Optional");
      e->AddValueLong(u"average_type_id", r.average_type_id);
      e->AddValueFloat(u"average_attenuation", r.average_attenuation, kFloatFormat);
      e->AddValueLong(u"average_number", r.average_number);
      e->AddValueLong(u"average_sync_type_id", r.average_sync_type_id);
      e->AddValueDword(u"data_source", static_cast<DWORD>(r.data_source));
      e->AddValueDword(u"Flags", r.Flags);
    }
  }
  return TRetention::GetTextProperty(e);
}

HRESULT TRetentionWave::SetTextProperty(ITextDecoder* d) {
  if (!d) return E_POINTER;
  // Held through the base class call at the end as well, so other threads taking this lock do not
  // see the import half done. The mutex is recursive, so the same thread may lock it again.
  std::lock_guard<std::recursive_mutex> lock(SettingsLock());
  if (m_pWave) {
    using namespace kindtext;
    WAVEREC_tag& r = *m_pWave->GetPtr();
    // Starts from the bits already set, so SetChanged adds to pending changes instead of replacing
    // them: with the samples bit pending, a text that changes only average_number leaves both bits
    // set.
    ULONG w = m_pWave->GetChanged();
    ReadLong(d, u"unit_type_id", r.unit_type_id, CH_WAVE_unit_type_id, w);
    ReadLong(d, u"is_synchro", r.is_synchro, CH_WAVE_is_synchro, w);
    ReadFloat(d, u"high_frequency", r.high_frequency, CH_WAVE_high_frequency, w);
    ReadLong(d, u"samples", r.samples, CH_WAVE_samples, w);
    ReadFloat(d, u"high_frequency_system", r.high_frequency_system, CH_WAVE_high_frequency_system, w);
    ReadLong(d, u"samples_system", r.samples_system, CH_WAVE_samples_system, w);
    ReadLong(d, u"average_type_id", r.average_type_id, CH_WAVE_average_type_id, w);
    ReadFloat(d, u"average_attenuation", r.average_attenuation, CH_WAVE_average_attenuation, w);
    ReadLong(d, u"average_number", r.average_number, CH_WAVE_average_number, w);
    ReadLong(d, u"average_sync_type_id", r.average_sync_type_id, CH_WAVE_average_sync_type_id, w);
    ReadDataSource(d, r.data_source);
    m_pWave->SetChanged(w);
    // Flags has no change bit of its own here, which is why it can be read after SetChanged.
    ReadFlags(d, r.Flags);
  }
  return TRetention::SetTextProperty(d);
}

// ---- dictionary view ----

namespace {
// Head of the chain for this thread, innermost set first. Being thread-local it needs no lock, and
// a set being made on another thread is not seen.
thread_local TBandsSetInInit* t_bandsSetInInit = nullptr;
}  // namespace

// Pushes this entry onto the chain. The pointers are kept without a reference, so container and
// storage must outlive the entry.
TBandsSetInInit::TBandsSetInInit(IObjectContainer* container, const OBJID& set, IDataStorage* storage)
    : container_(container), set_(set), storage_(storage), outer_(t_bandsSetInInit) {
  t_bandsSetInInit = this;
}

// Restores the entry that was current before, so entries must be destroyed in reverse order of
// construction, as local variables are. With B made inside A the chain is B, A; when B ends, A is
// the head again.
TBandsSetInInit::~TBandsSetInInit() { t_bandsSetInInit = outer_; }

// Both container and identity must match, since the comparison is by container pointer and the
// same OBJID could occur in another container. The result carries no reference and must not be
// released.
IDataStorage* TBandsSetInInit::Find(IObjectContainer* container, const OBJID& set) {
  for (const TBandsSetInInit* p = t_bandsSetInInit; p; p = p->outer_)
    if (p->container_ == container && p->set_ == set) return p->storage_;
  return nullptr;
}

// Fills m_fLowFrequency for the dictionary view. GetDataTemplate calls it with the settings lock
// held.
HRESULT TRetentionWave::LookUpLowFrequency() {
  if (m_bLowFrequencyFound) return S_OK;
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  const CREATEDATA_tag* cd = GetCreationData();
  if (!container || !cd) return E_UNEXPECTED;
  qx::ObjInfoHolder sets;
  HRESULT hr = container->FindSubChildren(&cd->objid, &CLSID_CalcBandsSet, nullptr, 0, F_OBJINFO_OBJID, sets.get());
  // Having no bands set is normal: the low frequency stays 0 and the found flag stays false, so a
  // set added later is picked up by the next view.
  if (FAILED(hr) || sets->nCount == 0 || !sets->aObjectId) return S_OK;
  // Found once, kept for the object's life.
  m_bLowFrequencyFound = true;
  // The set being made takes no reference: its count is not settled before it is made.
  IDataStorage* set = TBandsSetInInit::Find(container.get(), sets->aObjectId[0]);
  // Owns a reference only when the set is opened here, and keeps it alive until the template has
  // been read.
  qx::ComPtr<IDataStorage> opened;
  if (!set) {
    if (FAILED(hr = container->OpenObject(&sets->aObjectId[0], nullptr, IID_IDataStorage, opened.put_void(), 0)))
      return hr;
    set = opened.get();
  }
  qx::ComPtr<ISpectrumTemplate> t;
  if (FAILED(hr = set->GetDataTemplate(IID_ISpectrumTemplate, t.put_void())) || !t) return FAILED(hr) ? hr : E_FAIL;
  m_fLowFrequency = t->GetPtr()->low_frequency;
  return S_OK;
}

// The base class delivers the template or view; only the dictionary view is completed here, and
// other interfaces are returned as the base class made them.
HRESULT TRetentionWave::GetDataTemplate(REFIID riid, void** ppv) {
  HRESULT hr = TRetention::GetDataTemplate(riid, ppv);
  if (FAILED(hr) || riid != IID_IZeltDict_WaveProp2) return hr;
  return kindtext::CompleteView<IZeltDict_WaveProp2>(ppv, [&](IZeltDict_WaveProp2* view) -> HRESULT {
    using namespace kindtext;
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    if (!m_pWave) return E_FAIL;
    const WAVEREC_tag& r = *m_pWave->GetPtr();
    HRESULT h;
    if (FAILED(h = PutEnum(view, &IZeltDict_WaveProp2::get_UnitType, &IZeltDict_WaveProp2::put_UnitType,
                           r.unit_type_id)) ||
        FAILED(h = view->put_Samples(r.samples_system)) || FAILED(h = view->put_HighFrequency(r.high_frequency_system)) ||
        FAILED(h = LookUpLowFrequency()) || FAILED(h = view->put_LowFrequency(m_fLowFrequency)))
      return h;
    return PutAveraging(view, r, 0);
  });
}

HRESULT TRetentionWave::SetDataTemplate(IUnknown* pTemplate) {
  if (!pTemplate) return E_POINTER;
  qx::ComPtr<IZeltDict_WaveProp2> view;
  // An object that does not answer the dictionary interface is an ordinary template and takes the
  // base class route.
  if (FAILED(pTemplate->QueryInterface(IID_IZeltDict_WaveProp2, view.put_void())) || !view)
    return TRetention::SetDataTemplate(pTemplate);
  // A dictionary view changes the record in memory only.
  using namespace kindtext;
  std::lock_guard<std::recursive_mutex> lock(SettingsLock());
  if (!m_pWave) return E_FAIL;
  WAVEREC_tag& r = *m_pWave->GetPtr();
  HRESULT h;
  // Mirrors GetDataTemplate: the values go back into the system fields. The view's low frequency
  // is not read back, because it belongs to the bands set and not to this record.
  if (FAILED(h = GetEnum(view.get(), &IZeltDict_WaveProp2::get_UnitType, r.unit_type_id)) ||
      FAILED(h = view->get_Samples(&r.samples_system)) || FAILED(h = view->get_HighFrequency(&r.high_frequency_system)))
    return h;
  return GetAveraging(view.get(), r, nullptr);
}

}  // namespace qxclass
