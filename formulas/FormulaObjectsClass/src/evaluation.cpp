// CCalculatedParam_Impl: the evaluation of the formula for one inspection (Calculate) and in the
// analysis mode of the container (the inspection data of the recalculation), the binding of the
// variables to script values, and the storing of a result in the parameter's archive.
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "ZeltDict_AutomationObjects/ZeltDict_AutomationObjects.h"
#include "ZeltValueObjects/IMarshaledObject.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "QXScriptEngine/QXScriptEngine.h"
#include "calcparam.h"
#include "evaluation.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qx/oleauto.h"
#include "qxbasecf/evtentry.h"
#include "qxbasecf/trendstorage.h"
#include "qxclass/classids.h"
#include "qxcont/contsvc.h"
#include "qxcont/objcont.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdbobj/bulkvalues.h"
#include "qxdbobj/qxdbobj.h"
#include "qxfw/registry.h"

namespace formulaobjects {

namespace {

constexpr const char16_t* kArchiveTrend = u"ARCH";
constexpr const char16_t* kResultName = u"Result";
// The value that marks a result the formula did not assign: positive infinity.
constexpr uint64_t kNotAssigned = 0x7FF0000000000000ull;
// The flags word of the data attributes of a calculated value.
constexpr DWORD kCalculatedData = 0x20000000;
// The data event that tells the sink of a new value.
constexpr DWORD kNewData = 2;
// No time limit of the caller's: the script host's ceiling stops a runaway formula.
constexpr DWORD kNoTimeLimit = 0xFFFFFFFF;

[[noreturn]] void raiseEntry(DWORD title, HRESULT hr, DWORD message, const char16_t* a = nullptr,
                             const char16_t* b = nullptr, const char16_t* c = nullptr) {
  throw Event_Log_Entry(kEvalEntryType, title, hr, kEvalSourceName, message, a, b, c);
}

// The description of the thread's current error information, consumed; empty when none.
std::u16string threadErrorText() {
  qx::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return {};
  BSTR text = nullptr;
  std::u16string out;
  if (SUCCEEDED(info->GetDescription(&text)) && text) out = text;
  SysFreeString(text);
  return out;
}

template <class I>
qx::ComPtr<I> create(const CLSID& clsid, DWORD context = CLSCTX_INPROC_SERVER) {
  qx::ComPtr<I> p;
  chk(CoCreateInstance(clsid, nullptr, context, qx::InterfaceId<I>::value, p.put_void()), kMsgCoCreate, kCatCom);
  if (!p) chk(E_NOINTERFACE, kMsgCoCreate, kCatCom);
  return p;
}

// What one variable reads, in the order of reading.
struct VariableInfo {
  LONG type = 0;
  LONG dimension = 0;
  OBJID source = INVALID_OBJID;
  std::u16string name;
};

VariableInfo readVariable(IFormulaObject_Variable* v) {
  VariableInfo out;
  chk(v->GetType(&out.type), kMsgCall, kCatObject);
  chk(v->GetDimension(&out.dimension), kMsgCall, kCatObject);
  chk(v->GetSourceId(&out.source), kMsgCall, kCatObject);
  LPWSTR name = nullptr;
  chk(v->GetName(&name), kMsgCall, kCatObject);
  out.name = name ? name : u"";
  CoTaskMemFree(name);
  return out;
}

// The source's full path for the messages; false when it cannot be read.
bool pathOf(IObjectContainer* container, const OBJID& id, std::u16string& path) {
  WSTRING_tag text{0, nullptr};
  if (!container || FAILED(container->GetPathToSubParent(&id, nullptr, nullptr, &text))) return false;
  path = text.pszText ? text.pszText : u"";
  CoTaskMemFree(text.pszText);
  return true;
}

// False when the source's item belongs to another inspection than the one calculated: both name
// their inspection's machine event, and the events differ. An item or an inspection that names
// none is taken as it is.
bool ofInspection(IUnknown* item, IUnknown* inspection) {
  qx::ComPtr<IInspData> of, calculated;
  INSPDATA_tag a = qx::defaultInspData(), b = qx::defaultInspData();
  if (FAILED(item->QueryInterface(IID_IInspData, of.put_void())) || !of || FAILED(of->GetInspData(&a)) ||
      FAILED(inspection->QueryInterface(IID_IInspData, calculated.put_void())) || !calculated ||
      FAILED(calculated->GetInspData(&b)))
    return true;
  return a.value0 == -1 || b.value0 == -1 || a.value0 == b.value0;
}

void addParam(IQXScriptSiteMgr* site, const std::u16string& name, const CLSID& clsid, IUnknown* value) {
  qx::Bstr bname(name.c_str());
  chk(site->AddParam(bname.get(), clsid, value), kMsgCall, kCatObject);
}

// A scalar's script value.
qx::ComPtr<IDoubleParam> scalarParam(IFloatScalar* source) {
  auto param = create<IDoubleParam>(CLSID_DoubleParam);
  chk(CBaseInputScalarT<IFloatScalar>::Copy(source, param.get()), kMsgCall, kCatObject);
  return param;
}

qx::ComPtr<IDoubleParamArray> arrayParam(IFloatArray* source) {
  auto param = create<IDoubleParamArray>(CLSID_DoubleParamArray);
  chk(CBaseInputArrayT<IFloatArray>::Copy(source, param.get()), kMsgCall, kCatObject);
  return param;
}

}  // namespace

// ---- Calculate ----

HRESULT CCalculatedParam_Impl::Calculate(IUnknown* pInspData, IUnknown* pScriptHost) {
  if (!pInspData || !pScriptHost) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_pSettings) return E_ABORT;
  try {
    try {
      const double result = Evaluate(pScriptHost, [&](IQXScriptSiteMgr* site, IFormulaObject_Variable* v, ULONG) {
        BindStored(site, v, pInspData);
      });
      StoreResult(pInspData, result);
      return S_OK;
    } catch (const Event_Log_Entry& e) {
      return WriteEntry(e);
    }
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), kCatCom);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT CCalculatedParam_Impl::WriteEntry(const Event_Log_Entry& e) {
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  std::u16string path;
  if (!pathOf(container.get(), OwnId(), path)) path.clear();
  e.WriteToLog(static_cast<IUnknownContainerObject*>(this), path.c_str());
  return e.hr;
}

double CCalculatedParam_Impl::Evaluate(IUnknown* pScriptHost, const BindFn& bind) {
  auto s = queryOrRaise<IFormulaObject_Settings>(m_pSettings, E_POINTER);
  auto site = queryOrRaise<IQXScriptSiteMgr>(pScriptHost, E_POINTER);
  auto engine = queryOrRaise<IQXScriptEngineControl>(pScriptHost, E_POINTER);
  auto result = create<IDoubleParam>(CLSID_DoubleParam);
  chk(result->put_value(std::bit_cast<double>(kNotAssigned)), kMsgCall, kCatObject);
  chk(site->ClearParams(), kMsgCall, kCatObject);

  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  chk(s->GetVariables(IID_IZeltCommon_ObjectRefArray, list.put_void()), kMsgCall, kCatObject);
  for (ULONG i = 0, n = list ? list->GetCount() : 0; i < n; ++i) {
    qx::ComPtr<IFormulaObject_Variable> v;
    chk(list->getAt(i, IID_IFormulaObject_Variable, v.put_void()), kMsgCall, kCatObject);
    bind(site.get(), v.get(), i);
  }
  {
    // A variable that the formula's author named like the result takes its name: the host refuses
    // the result then, and says why.
    qx::Bstr name(kResultName);
    const HRESULT added = site->AddParam(name.get(), CLSID_DoubleParam, result.get());
    if (FAILED(added)) {
      std::u16string why = threadErrorText();
      if (why.empty()) why = EvalText(kUnknownName);
      raiseEntry(kTitleEvaluation, added, kMsgEvaluation, why.c_str());
    }
  }

  const char16_t* formula = s->GetFormula();
  qx::Bstr script(formula ? formula : u"");
  const HRESULT run = engine->Execute(script.get(), kNoTimeLimit);
  if (run != S_OK) {
    std::u16string why = threadErrorText();
    if (why.empty()) why = EvalText(kUnknownName);
    raiseEntry(kTitleEvaluation, FAILED(run) ? run : E_FAIL, kMsgEvaluation, why.c_str());
  }
  double value = 0;
  chk(result->get_value(&value), kMsgCall, kCatObject);
  if ((std::bit_cast<uint64_t>(value) & kNotAssigned) == kNotAssigned)
    raiseEntry(kTitleEvaluation, E_FAIL, kMsgNotCalculated);
  // The value is kept in single precision: one beyond its range would be kept as an infinity.
  if (!std::isfinite(static_cast<FLOAT>(value))) raiseEntry(kTitleEvaluation, E_FAIL, kMsgNotCalculated);
  return value;
}

void CCalculatedParam_Impl::BindStored(IQXScriptSiteMgr* site, IFormulaObject_Variable* v, IUnknown* pInspData) {
  const VariableInfo var = readVariable(v);
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  // The source must exist; its path, which names it in the entries, is read only for an entry.
  GUID declaredClass = INVALID_GUID;
  if (!container || FAILED(container->GetObjectClass(&var.source, &declaredClass))) {
    const std::u16string unknown = EvalText(kUnknownSource);
    raiseEntry(kTitleNoData, E_ABORT, kMsgNoData, var.name.c_str(), unknown.c_str());
  }
  auto sourcePath = [&] {
    std::u16string path;
    if (!pathOf(container.get(), var.source, path)) path.clear();
    return path;
  };

  // The source's data item for the inspection.
  OBJID resolved = INVALID_OBJID;
  qx::ComPtr<IUnknown> item;
  try {
    if (!qx::isValidObjid(var.source)) chk(E_ABORT, kMsgNotFound, kCatContainer);
    // A model instance reads the objects of its own machine; any other parameter its sources.
    resolved = m_bModelInstance ? ResolveSource(var.source) : var.source;
    auto key = queryOrRaise<IArchId>(pInspData, E_POINTER);
    qx::ComPtr<IRealTimeTrends> trends;
    chk(container->OpenObject(&resolved, nullptr, IID_IRealTimeTrends, trends.put_void(), 0), kMsgOpen,
        kCatContainer);
    LPCWSTR name = key->GetArchId();
    chk(trends->GetRealTimeTrend(name, IID_IMarshaledObject, item.put_void()), kMsgCall, kCatObject);
    if (!item) chk(E_POINTER, kMsgCall, kCatObject);
    // The trend holds the source's latest item under the key, which is another inspection's when
    // the source was not measured in this one: that is no data for this inspection.
    if (!ofInspection(item.get(), pInspData)) chk(E_POINTER, kMsgCall, kCatObject);
  } catch (const XCHECK::TXCheck& e) {
    const std::u16string path = sourcePath();
    raiseEntry(kTitleNoData, e.hResult(), kMsgNoData, var.name.c_str(), path.c_str());
  }

  try {
    if (var.type == 1 && var.dimension == 0) {
      qx::ComPtr<IFloatScalar> value;
      chk(item->QueryInterface(IID_IDbParamData, value.put_void()), kMsgQuery, kCatCom);
      addParam(site, var.name, CLSID_DoubleParam, scalarParam(value.get()).get());
    } else if (var.type == 1 && var.dimension == 1) {
      GUID sourceClass = declaredClass;
      if (resolved != var.source) chk(container->GetObjectClass(&resolved, &sourceClass), kMsgCall, kCatObject);
      const GUID* member = sourceClass == CLSID_RetentionWave       ? &IID_IDbWaveData
                           : sourceClass == CLSID_RetentionSpectrum ? &IID_IDbSpectrumData
                                                                    : nullptr;
      if (!member) chk(E_INVALIDARG, kMsgCall, kCatObject);
      qx::ComPtr<IFloatArray> samples;
      chk(item->QueryInterface(*member, samples.put_void()), kMsgQuery, kCatCom);
      addParam(site, var.name, CLSID_DoubleParamArray, arrayParam(samples.get()).get());
    } else {
      chk(E_INVALIDARG, kMsgCall, kCatObject);
    }
  } catch (const XCHECK::TXCheck& e) {
    const std::u16string type = VariableTypeName(var.type), dimension = VariableDimensionName(var.dimension);
    const std::u16string path = sourcePath();
    raiseEntry(kTitleMismatch, e.hResult(), kMsgMismatch, path.c_str(), type.c_str(), dimension.c_str());
  }
}

void CCalculatedParam_Impl::StoreResult(IUnknown* pInspData, double result) {
  if (!m_pArchivePart) chk(E_ABORT, kMsgCall, kCatObject);
  auto key = queryOrRaise<IArchId>(pInspData, E_POINTER);
  auto inspPart = queryOrRaise<IInspData>(pInspData, E_POINTER);
  auto inspAttr = queryOrRaise<IDataAttr>(pInspData, E_POINTER);
  INSPDATA_tag insp = qx::defaultInspData();
  DATAATTR_tag inspection = qx::defaultDataAttr();
  chk(inspPart->GetInspData(&insp), kMsgCall, kCatObject);
  chk(inspAttr->GetAttr(&inspection), kMsgCall, kCatObject);

  auto item = create<IObjectSet>(CLSID_ObjectSet);
  chk(item->AddSchema(&CLSID_FloatScalar, &IID_IFloatScalar, &IID_IDbParamData), kMsgCall, kCatObject);
  chk(item->AddSchema(&CLSID_IntEnum, &IID_IIntEnum, &IID_IDbComment), kMsgCall, kCatObject);
  {
    qx::ComPtr<IFloatScalar> value;
    chk(item->GetMember(&IID_IDbParamData, IID_IFloatScalar, value.put_void()), kMsgQuery, kCatCom);
    chk(value->SetValue(static_cast<FLOAT>(result)), kMsgCall, kCatObject);
  }
  const std::u16string name = key->GetArchId() ? key->GetArchId() : u"";
  chk(queryOrRaise<IArchId>(item.get(), E_POINTER)->SetArchId(name.c_str()), kMsgCall, kCatObject);
  chk(queryOrRaise<IInspData>(item.get(), E_POINTER)->SetInspData(&insp), kMsgCall, kCatObject);

  // The record the parameter already has for the inspection, updated in place.
  DATAATTR_tag attr = qx::defaultDataAttr();
  const bool timed = inspection.time.dwLowDateTime || inspection.time.dwHighDateTime;
  attr.time = timed ? inspection.time : insp.time;
  attr.value0 = kCalculatedData;
  LONG eventId = -1, dataId = -1;
  FindRecordIds(attr.time, &eventId, &dataId);
  attr.value2 = dataId;
  attr.value3 = eventId;
  auto attrPart = queryOrRaise<IDataAttr>(item.get(), E_POINTER);
  chk(attrPart->SetAttr(&attr), kMsgCall, kCatObject);

  chk(m_pArchivePart->WriteData(name.empty() ? nullptr : name.c_str(), item.get()), kMsgCall, kCatObject);
  chk(m_pArchivePart->WriteData(kArchiveTrend, item.get()), kMsgCall, kCatObject);
  if (dataId == -1) {
    DATAATTR_tag stored = qx::defaultDataAttr();
    chk(attrPart->GetAttr(&stored), kMsgCall, kCatObject);
    // The new value's point event belongs to the inspection's machine event.
    if (stored.value3 != -1 && insp.value0 != -1) LinkRecord(stored.value3, insp.value0);
    inspection.value2 = stored.value2;
    chk(inspAttr->SetAttr(&inspection), kMsgCall, kCatObject);
  }
  if (m_pSink) m_pSink->EvDataChanged(static_cast<IUnknownContainerObject*>(this), kNewData, item.get());
}

// ---- analysis mode ----

void CCalculatedParam_Impl::BuildAnalysisSources() {
  m_analysisSources.clear();
  auto s = queryOrRaise<IFormulaObject_Settings>(m_pSettings, E_POINTER);
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!container) chk(E_UNEXPECTED, kMsgCall, kCatObject);
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  chk(s->GetVariables(IID_IZeltCommon_ObjectRefArray, list.put_void()), kMsgCall, kCatObject);
  for (ULONG i = 0, n = list ? list->GetCount() : 0; i < n; ++i) {
    qx::ComPtr<IFormulaObject_Variable> v;
    chk(list->getAt(i, IID_IFormulaObject_Variable, v.put_void()), kMsgCall, kCatObject);
    OBJID source = INVALID_OBJID;
    chk(v->GetSourceId(&source), kMsgCall, kCatObject);
    // One entry for every variable, empty where the source is missing or cannot be resolved, so
    // that variable i always reads entry i.
    qx::ComPtr<IQXPL_ContainerObject_InspData> entry;
    if (qx::isValidObjid(source)) {
      OBJID resolved = INVALID_OBJID;
      try {
        resolved = ResolveSource(source);
      } catch (const XCHECK::TXCheck&) {
        resolved = INVALID_OBJID;
      }
      if (qx::isValidObjid(resolved) &&
          FAILED(container->OpenObject(&resolved, nullptr, IID_IQXPL_ContainerObject_InspData, entry.put_void(), 0)))
        entry.reset();
    }
    m_analysisSources.push_back(std::move(entry));
  }
}

void CCalculatedParam_Impl::BindAnalysis(IQXScriptSiteMgr* site, IFormulaObject_Variable* v, ULONG index) {
  const VariableInfo var = readVariable(v);
  GUID sourceClass = INVALID_GUID;
  chk(v->GetSourceClass(&sourceClass), kMsgCall, kCatObject);
  const std::u16string unknown = EvalText(kUnknownSource);
  if (!qx::isValidObjid(var.source)) raiseEntry(kTitleNoData, E_ABORT, kMsgNoData, var.name.c_str(), unknown.c_str());
  IQXPL_ContainerObject_InspData* source =
      index < m_analysisSources.size() ? m_analysisSources[index].get() : nullptr;
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  std::u16string path;
  if (!pathOf(container.get(), var.source, path))
    raiseEntry(kTitleNoData, E_ABORT, kMsgNoData, var.name.c_str(), unknown.c_str());
  if (!source) raiseEntry(kTitleNoData, E_ABORT, kMsgNoData, var.name.c_str(), path.c_str());
  qx::ComPtr<IUnknown> value;
  const HRESULT got = source->getInspData(IID_IMarshaledObject, value.put_void());
  if (FAILED(got) || !value)
    raiseEntry(kTitleNoData, FAILED(got) ? got : E_POINTER, kMsgNoData, var.name.c_str(), path.c_str());

  try {
    if (var.type == 1 && var.dimension == 0) {
      addParam(site, var.name, CLSID_DoubleParam,
               scalarParam(queryOrRaise<IFloatScalar>(value.get(), E_POINTER).get()).get());
    } else if (var.type == 1 && var.dimension == 1 &&
               (sourceClass == CLSID_RetentionWave || sourceClass == CLSID_RetentionSpectrum)) {
      addParam(site, var.name, CLSID_DoubleParamArray,
               arrayParam(queryOrRaise<IFloatArray>(value.get(), E_POINTER).get()).get());
    } else {
      chk(E_INVALIDARG, kMsgCall, kCatObject);
    }
  } catch (const XCHECK::TXCheck& e) {
    const std::u16string type = VariableTypeName(var.type), dimension = VariableDimensionName(var.dimension);
    raiseEntry(kTitleMismatch, e.hResult(), kMsgMismatch, path.c_str(), type.c_str(), dimension.c_str());
  }
}

HRESULT CCalculatedParam_Impl::calculateInspData(IUnknown* pScriptHost) {
  if (!pScriptHost) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_pSettings) return E_ABORT;
  // The mode is read now: an object opened in configuration mode and kept open across the switch
  // makes its sources at its first analysis calculation.
  DWORD mode = 0;
  try {
    auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
    mode = CurrentContainerMode(container.get());
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), kCatCom);
  }
  if (mode != F_MODE_ANALYSIS) {
    m_containerMode = mode;
    return E_ABORT;
  }
  try {
    if (m_containerMode != F_MODE_ANALYSIS) {
      if (m_bModelInstance) BuildAnalysisSources();
      m_containerMode = mode;
    }
    try {
      const double result = Evaluate(pScriptHost, [&](IQXScriptSiteMgr* site, IFormulaObject_Variable* v, ULONG i) {
        BindAnalysis(site, v, i);
      });
      if (!m_pInspData) {
        auto value = create<IFloatScalar>(CLSID_FloatScalar, CLSCTX_ALL);
        m_pInspData = value.detach();
      }
      qx::ComPtr<IFloatScalar> value;
      chk(m_pInspData->QueryInterface(IID_IFloatScalar, value.put_void()), kMsgQuery, kCatCom);
      chk(value->SetValue(static_cast<FLOAT>(result)), kMsgCall, kCatObject);
    } catch (const Event_Log_Entry& e) {
      WriteEntry(e);
    }
  } catch (const XCHECK::TXCheck& e) {
    e.WriteError(Evt(), kCatCom);
  } catch (...) {
  }
  return S_OK;
}

HRESULT CCalculatedParam_Impl::setInspData(IUnknown*) { return E_NOTIMPL; }

HRESULT CCalculatedParam_Impl::getInspData(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_pInspData) return E_POINTER;
  return m_pInspData->QueryInterface(riid, ppv);
}

HRESULT CCalculatedParam_Impl::clearInspData() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  IUnknown* old = m_pInspData;
  m_pInspData = nullptr;
  if (old) old->Release();
  return S_OK;
}

HRESULT CCalculatedParam_Impl::createInspData(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return CoCreateInstance(CLSID_FloatScalar, nullptr, CLSCTX_ALL, riid, ppv);
}

}  // namespace formulaobjects
