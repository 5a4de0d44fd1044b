/*
 * Serves as the data storage of a single float parameter whose settings live in one PARAMREC_tag
 * record. The small getters hand the base the class and interface ids to work with, and the longer
 * overrides wrap base calls to add what concerns this record. The unit travels through it by three
 * routes: text keys, a dictionary view, and a whole settings template that is passed on to linked
 * objects. The trend, text and view code holds SettingsLock while it touches the record.
 */
#include "retention/param.h"

#include <cstring>
#include <string>

#include "ZeltDict_DomainObjects/signal.h"
#include "nodes/nodeids.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/oleauto.h"
#include "qxbasecf/trendstorage.h"
#include "qxbasecf/xcheck.h"
#include "qxcont/objcont.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/dbobjects.h"
#include "qxdbobj/qxdbobj.h"
#include "qxfw/conthelper.h"
#include "qxutilcls/textcoder.h"
#include "refdata/refdata.h"
#include "retention/kindtext.h"

namespace qxclass {

namespace {
// The longest point name the dictionary view takes.
constexpr DWORD kParamPointNameChars = 294;
}  // namespace

const CLSID& TRetentionParam::GetTemplateClsid() { return CLSID_ParamTemplate; }
const IID& TRetentionParam::GetTemplateIid() { return IID_IParamTemplate; }
const CLSID& TRetentionParam::GetInspDataClsid() { return CLSID_FloatScalar; }
const IID& TRetentionParam::GetInspDataIid() { return IID_IFloatScalar; }
const CLSID& TRetentionParam::GetDictPropClsid() { return CLSID_ParamProp; }
const IID& TRetentionParam::GetDictPropIid() { return IID_IZeltDict_ParamProp; }
const CLSID& TRetentionParam::GetDbObjectClsid() { return CLSID_DBParamSetting; }

// Needs the template object to exist already. The whole record is zeroed first, so a field not
// named here starts at 0, while the ids start at -1.
HRESULT TRetentionParam::InitTemplateDefaults() {
  if (!m_pParam) return E_FAIL;
  PARAMREC_tag* rec = m_pParam->GetPtr();
  if (!rec) return E_POINTER;
  std::memset(rec, 0, sizeof *rec);
  rec->param_setting_id = -1;
  rec->point_setting_id = -1;
  rec->unit_type_id = kParamDefaultUnit;
  rec->band_type_id = -1;
  return S_OK;
}

// Once both pointers are checked, the output is cleared, so a caller that gets E_FAIL finds null
// there.
HRESULT TRetentionParam::ConfigureTrendStorage(ITrendStorageConfig* pConfig, IUnknown** ppPrototype) {
  if (!pConfig || !ppPrototype) return E_POINTER;
  *ppPrototype = nullptr;
  if (!m_pParam) return E_FAIL;
  {
    // The lock covers just the reading of the two ids; the prototype below needs nothing from the
    // record.
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    const PARAMREC_tag* rec = m_pParam->GetPtr();
    // Without an archive the values stay in the trends alone.
    ConfigureValueArchive(pConfig, CLSID_DBParamValue, rec->param_setting_id, rec->point_setting_id);
  }
  // The trend takes two kinds of data, each paired with its database interface: float values and
  // integer enumerations that serve as comments.
  return SetTrendPrototype(pConfig,
                           {{&CLSID_FloatScalar, &IID_IFloatScalar, &IID_IDbParamData},
                            {&CLSID_IntEnum, &IID_IIntEnum, &IID_IDbComment}},
                           ppPrototype);
}

HRESULT TRetentionParam::GetTextProperty(ITextEncoder* pEncoder) {
  if (!pEncoder) return E_POINTER;
  {
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    if (m_pParam) pEncoder->AddValueLong(u"unit_type_id", m_pParam->GetPtr()->unit_type_id);
  }
  return TRetention::GetTextProperty(pEncoder);
}

HRESULT TRetentionParam::SetTextProperty(ITextDecoder* pDecoder) {
  if (!pDecoder) return E_POINTER;
  // Held through the base call as well; the mutex is recursive, so the same thread may lock it
  // again there.
  std::lock_guard<std::recursive_mutex> lock(SettingsLock());
  if (m_pParam) {
    // Starts from the bits already set, so earlier unsaved changes stay marked. Without the key,
    // both the unit and its bit stay as they were.
    ULONG word = m_pParam->GetChanged();
    LONG unit = 0;
    if (pDecoder->GetValueLong(u"unit_type_id", &unit) == S_OK) {
      m_pParam->GetPtr()->unit_type_id = unit;
      word |= CH_PARAM_unit_type_id;
    }
    m_pParam->SetChanged(word);
  }
  return TRetention::SetTextProperty(pDecoder);
}

// Only a request for the dictionary view is completed here; other interfaces go back as the base
// answered them. If completing fails, CompleteView releases the view and clears *ppv.
HRESULT TRetentionParam::GetDataTemplate(REFIID riid, void** ppv) {
  HRESULT hr = TRetention::GetDataTemplate(riid, ppv);
  if (FAILED(hr) || riid != IID_IZeltDict_ParamProp) return hr;
  return kindtext::CompleteView<IUnknown>(ppv, [this](IUnknown* view) { return CompleteDictView(view); });
}

// The view's visible name: the point's caption, " : " and the point's name; its unit and value
// type from the settings.
HRESULT TRetentionParam::CompleteDictView(IUnknown* pView) {
  qx::ComPtr<IZeltDict_ParamProp> view;
  HRESULT hr = pView->QueryInterface(IID_IZeltDict_ParamProp, view.put_void());
  if (FAILED(hr)) return hr;
  std::u16string text;
  OBJID point = INVALID_OBJID;
  hr = FindSubParent(CLSID_PointNode, IID_IUnknown, nullptr, &point);
  if (FAILED(hr)) return hr;
  // A success code other than S_OK means no point above: the text stays empty and the rest of the
  // view is still filled. With caption "Pump 1" and name "Temp" it becomes "Pump 1 : Temp".
  if (hr == S_OK) {
    auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
    if (!container) return E_UNEXPECTED;
    std::u16string caption;
    hr = BuildPointCaption(container.get(), point, caption);
    if (FAILED(hr)) return hr;
    // The extra zeroed element keeps the name terminated even when all 294 characters are filled.
    char16_t name[kParamPointNameChars + 1] = {};
    hr = container->GetObjectName(&point, kParamPointNameChars, name, nullptr);
    if (FAILED(hr)) return hr;
    text = caption + u" : " + name;
  }
  // Taken only now, so the container lookups above run without the settings lock.
  std::lock_guard<std::recursive_mutex> lock(SettingsLock());
  if (!m_pParam) return E_FAIL;
  qx::ComPtr<IZeltDict_Description> desc;
  if (FAILED(hr = view->get_Description(desc.put()))) return hr;
  // A part the view does not have is skipped, not treated as an error; one it has is changed and
  // then put back.
  if (desc) {
    qx::Bstr visible(text.c_str());
    if (FAILED(hr = desc->put_VisibleName(visible.get())) || FAILED(hr = view->put_Description(desc.get()))) return hr;
  }
  qx::ComPtr<IEN_UNIT_TYPES> unit;
  if (FAILED(hr = view->get_UnitType(unit.put()))) return hr;
  if (unit) {
    if (FAILED(hr = unit->OLE_SetValue(static_cast<ULONG>(m_pParam->GetPtr()->unit_type_id))) ||
        FAILED(hr = view->put_UnitType(unit.get())))
      return hr;
  }
  qx::ComPtr<IEN_VALUE_TYPE> valueType;
  if (FAILED(hr = view->get_ValueType(valueType.put()))) return hr;
  if (valueType) {
    // A constant, not a field of the record: -1 goes through the unsigned parameter as 0xFFFFFFFF.
    if (FAILED(hr = valueType->OLE_SetValue(static_cast<ULONG>(-1))) || FAILED(hr = view->put_ValueType(valueType.get())))
      return hr;
  }
  return S_OK;
}

// Takes either a dictionary view or a settings template. The view branch returns early, so it
// reaches neither the base nor the linked objects.
HRESULT TRetentionParam::SetDataTemplate(IUnknown* pTemplate) {
  if (!pTemplate) return E_POINTER;
  qx::ComPtr<IZeltDict_ParamProp> view;
  if (SUCCEEDED(pTemplate->QueryInterface(IID_IZeltDict_ParamProp, view.put_void())) && view) {
    // A dictionary view changes only the unit, in memory.
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    if (!m_pParam) return E_FAIL;
    qx::ComPtr<IEN_UNIT_TYPES> unit;
    HRESULT hr = view->get_UnitType(unit.put());
    if (FAILED(hr)) return hr;
    ULONG value = 0;
    // A view without a unit changes nothing and still succeeds; a failed read leaves the old unit
    // and is returned.
    if (unit && SUCCEEDED(hr = unit->OLE_GetValue(&value))) m_pParam->GetPtr()->unit_type_id = static_cast<LONG>(value);
    return FAILED(hr) ? hr : S_OK;
  }
  // This object comes first: if the base refuses the template, no linked object is touched.
  HRESULT hr = TRetention::SetDataTemplate(pTemplate);
  if (FAILED(hr)) return hr;
  // The same settings reach every object linked to this one.
  const CREATEDATA_tag* cd = GetCreationData();
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!container || !cd) return E_UNEXPECTED;
  mconthelper::TObjectInfo links;
  hr = container->EnumLinks(&cd->objid, F_OBJINFO_OBJID, &links);
  if (FAILED(hr)) return hr;
  // Stops at the first link that cannot be opened or refuses the template. Links handled before it
  // keep the new settings, as nothing is rolled back.
  for (DWORD i = 0; i < links.nCount && links.aObjectId; ++i) {
    qx::ComPtr<IDataStorage> link;
    hr = container->OpenObject(&links.aObjectId[i], nullptr, IID_IDataStorage, link.put_void(), 0);
    if (SUCCEEDED(hr)) hr = link->SetDataTemplate(pTemplate);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace qxclass
