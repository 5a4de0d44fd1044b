/*
 * Supplies what TBaseConverter needs for a phase below a calculated band: type ids, default
 * record, archive setup, text form and dictionary view. The phase record refers to its band by
 * band_setting_id, copied from the band's parameter record, and to its point by point_setting_id.
 * SetDefaults fills both, ResetDbIds copies the band id again, and MakeOutputData refreshes the
 * point id before configuring the archive. The text and view methods add the unit, and the view
 * also a built name, to what the base class delivers.
 */
#include "converter/calcphase.h"

#include <cstring>

#include "ZeltDict_DomainObjects/common.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/oleauto.h"
#include "qxbasecf/trendstorage.h"
#include "qxcont/objcont.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/dbobjects.h"
#include "qxdbobj/qxdbobj.h"
#include "qxfw/registry.h"
#include "qxfw/strings.h"
#include "qxutilcls/textcoder.h"
#include "refdata/refdata.h"
#include "retention/kindtext.h"
#include "retention/retention.h"

namespace qxclass {

namespace {
// The value type a phase shows in its dictionary view.
constexpr LONG kPhaseValueType = 5;
// Change bit of unit_type_id in the template's change mask.
constexpr ULONG kPhaseUnitChanged = 0x1;
}  // namespace

const CLSID& TCalcPhase::GetTemplateClsid() { return CLSID_PhaseTemplate; }
const IID& TCalcPhase::GetTemplateIid() { return IID_IPhaseTemplate; }
const CLSID& TCalcPhase::GetDictPropClsid() { return CLSID_ParamProp; }
const IID& TCalcPhase::GetDictPropIid() { return IID_IZeltDict_ParamProp; }
// The source is a parameter template, the same interface in which a band keeps its own record.
const CLSID& TCalcPhase::GetSourceTemplateClsid() { return CLSID_ParamTemplate; }
const IID& TCalcPhase::GetSourceTemplateIid() { return IID_IParamTemplate; }
const CLSID& TCalcPhase::GetInspDataClsid() { return CLSID_FloatScalar; }
const IID& TCalcPhase::GetInspDataIid() { return IID_IFloatScalar; }
const CLSID& TCalcPhase::GetDbObjectClsid() { return CLSID_DBPhaseSetting; }

// Without a band record the phase also counts as calculated. Attributes 2 gives true, 3 gives
// false, since only bit 0 is tested.
bool TCalcPhase::IsCalculated() {
  // A band whose flag bit 0 is set hands its phases over; any other band's are calculated.
  return !m_pBand || !m_pBand->GetPtr() || (m_pBand->GetPtr()->Attributes & 1u) == 0;
}

HRESULT TCalcPhase::SetDefaults() {
  if (!m_pBand || !m_pBand->GetPtr() || !m_pPhase || !m_pPhase->GetPtr()) return E_FAIL;
  PHASEREC_tag& rec = *m_pPhase->GetPtr();
  // Clearing comes first, so fields not assigned below, phase_setting_id among them, start at 0.
  std::memset(&rec, 0, sizeof rec);
  rec.unit_type_id = kCalcPhaseUnit;
  rec.point_setting_id = PointId();
  rec.band_setting_id = m_pBand->GetPtr()->param_setting_id;
  return S_OK;
}

HRESULT TCalcPhase::ResetDbIds() {
  TBaseConverter::ResetDbIds();
  if (!m_pBand || !m_pBand->GetPtr() || !m_pPhase) return E_FAIL;
  // Written after the base reset, so the link follows the id the band has now.
  m_pPhase->GetPtr()->band_setting_id = m_pBand->GetPtr()->param_setting_id;
  return S_OK;
}

HRESULT TCalcPhase::MakeOutputData(ITrendStorageConfig* pConfig, IUnknown** ppOutput) {
  if (!pConfig || !ppOutput) return E_POINTER;
  *ppOutput = nullptr;
  if (!m_pPhase) return E_FAIL;
  {
    std::lock_guard<std::recursive_mutex> lock(TemplateLock());
    PHASEREC_tag& rec = *m_pPhase->GetPtr();
    // The point id is refreshed before ConfigureArchive reads it from the record. The lock covers
    // both steps and ends before the prototype is built.
    rec.point_setting_id = PointId();
    pConfig->ConfigureArchive(CLSID_DBParamValue, static_cast<DWORD>(rec.phase_setting_id),
                              static_cast<DWORD>(rec.point_setting_id), static_cast<DWORD>(MachineId()),
                              static_cast<DWORD>(SubMachineId()));
  }
  // The trend takes two kinds of record: float values stored as parameter data, and enumerated
  // integers stored as comments.
  return SetTrendPrototype(pConfig,
                           {{&CLSID_FloatScalar, &IID_IFloatScalar, &IID_IDbParamData},
                            {&CLSID_IntEnum, &IID_IIntEnum, &IID_IDbComment}},
                           ppOutput);
}

// ---- text ----

HRESULT TCalcPhase::GetTextProperty(ITextEncoder* e) {
  if (!e) return E_POINTER;
  {
    std::lock_guard<std::recursive_mutex> lock(TemplateLock());
    // Without a template the unit is left out, but the base class still writes its part.
    if (m_pPhase) e->AddValueLong(u"unit_type_id", m_pPhase->GetPtr()->unit_type_id);
  }
  return TBaseConverter::GetTextProperty(e);
}

HRESULT TCalcPhase::SetTextProperty(ITextDecoder* d) {
  if (!d) return E_POINTER;
  {
    std::lock_guard<std::recursive_mutex> lock(TemplateLock());
    if (m_pPhase) {
      // Starts from the bits already set, so storing the mask back keeps earlier unsaved changes.
      ULONG w = m_pPhase->GetChanged();
      kindtext::ReadLong(d, u"unit_type_id", m_pPhase->GetPtr()->unit_type_id, kPhaseUnitChanged, w);
      m_pPhase->SetChanged(w);
    }
  }
  return TBaseConverter::SetTextProperty(d);
}

// ---- name and dictionary view ----

HRESULT TCalcPhase::BuildPhaseName(std::u16string& name) {
  // attach takes over the reference that GetObjectContainer returns, without counting it again.
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!container) return E_UNEXPECTED;
  OBJID point = INVALID_OBJID;
  HRESULT hr = FindSubParent(CLSID_PointNode, IID_IUnknown, nullptr, &point);
  // A success code other than S_OK means no point was found; it becomes E_FAIL so that callers
  // testing with FAILED stop here.
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  std::u16string caption;
  if (FAILED(hr = BuildPointCaption(container.get(), point, caption))) return hr;
  // With point caption "P1", phase word "W" and band "B1", the result is "P1 : W B1".
  name = caption + u" : " + std::u16string(TResLoader().w(kCalcPhaseWord).view());
  OBJID band = INVALID_OBJID;
  // The band part is optional: if the band or its name can't be had, the name ends after the phase
  // word and the call still succeeds.
  if (FindSubParent(CLSID_CalcBand, IID_IUnknown, nullptr, &band) == S_OK) {
    // Room for 256 characters and a terminator.
    char16_t text[257] = {};
    if (SUCCEEDED(container->GetObjectName(&band, 256, text, nullptr))) name += std::u16string(u" ") + text;
  }
  return S_OK;
}

HRESULT TCalcPhase::GetDataTemplate(REFIID riid, void** ppv) {
  if (riid != IID_IZeltDict_ParamProp && riid != IID_IZeltDict_StructProp)
    return TBaseConverter::GetDataTemplate(riid, ppv);
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Held until return, so name, unit and view belong to one state of the template.
  std::lock_guard<std::recursive_mutex> lock(TemplateLock());
  std::u16string name;
  HRESULT hr = BuildPhaseName(name);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IZeltDict_StructProp> view;
  // The base class is asked for the structure view whichever of the two interfaces was requested;
  // the parameter interface is queried from it below.
  if (FAILED(hr = TBaseConverter::GetDataTemplate(IID_IZeltDict_StructProp, view.put_void()))) return hr;
  qx::ComPtr<IZeltDict_Description> desc;
  if (FAILED(hr = view->get_Description(desc.put())) || !desc) return FAILED(hr) ? hr : E_FAIL;
  qx::Bstr visible(name.c_str());
  // The description is put back explicitly, so the new name arrives even if the getter gave out a
  // copy.
  if (FAILED(hr = desc->put_VisibleName(visible.get())) || FAILED(hr = view->put_Description(desc.get()))) return hr;
  qx::ComPtr<IZeltDict_ParamProp> param;
  if (FAILED(hr = view->QueryInterface(IID_IZeltDict_ParamProp, param.put_void()))) return hr;
  if (!m_pPhase) return E_FAIL;
  using namespace kindtext;
  if (FAILED(hr = PutEnum(param.get(), &IZeltDict_ParamProp::get_UnitType, &IZeltDict_ParamProp::put_UnitType,
                          m_pPhase->GetPtr()->unit_type_id)) ||
      FAILED(hr = PutEnum(param.get(), &IZeltDict_ParamProp::get_ValueType, &IZeltDict_ParamProp::put_ValueType,
                          kPhaseValueType)))
    return hr;
  // The caller gets a reference only here, after every step has succeeded; on earlier failures
  // *ppv stays null.
  return view->QueryInterface(riid, ppv);
}

}  // namespace qxclass
