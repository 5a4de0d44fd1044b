// The four alarm region kinds: what each compares with the levels, and the base value
// calculator of the difference kinds.

#include "arvdb/arvdb.h"
#include "nodes/nodeids.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/xcheck.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/dbobjects.h"
#include "qxdbobj/dbservices.h"
#include "region/region.h"

namespace qxclass {

// ---- absolute value and remaining life: the value itself ----

HRESULT TParamRegionAbsVal::SetDefaults() {
  // The base class resets the whole record and sets the type to -1, so the kind's id has to be
  // written after it. Success also means that the record exists, so Record() is not null here.
  const HRESULT hr = TParamRegionBase::SetDefaults();
  if (SUCCEEDED(hr)) Record()->param_region_type_id = kRegionAbsVal;
  return hr;
}

float TParamRegionAbsVal::TransformValue(const float* pValue, IUnknown*) { return *pValue; }

HRESULT TParamRegionLifeRem::SetDefaults() {
  const HRESULT hr = TParamRegionBase::SetDefaults();
  if (SUCCEEDED(hr)) Record()->param_region_type_id = kRegionLifeRem;
  return hr;
}

// The comparison uses the value unchanged, as for the absolute value; in this code the two kinds
// differ only in the type id stored.
float TParamRegionLifeRem::TransformValue(const float* pValue, IUnknown*) { return *pValue; }

// ---- absolute difference ----

HRESULT TParamRegionAbsDiff::SetDefaults() {
  const HRESULT hr = TParamRegionBase::SetDefaults();
  if (SUCCEEDED(hr)) Record()->param_region_type_id = kRegionAbsDiff;
  return hr;
}

HRESULT TParamRegionAbsDiff::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  // The calculator is an aggregated object and answers for its own interface. Without one, the
  // request goes on to the base class.
  if (ppv && riid == IID_ICalcBaseParam && m_pCalc) return m_pCalc->QueryInterface(riid, ppv);
  return TParamRegionBase::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TParamRegionAbsDiff::InitObject(DWORD dwMode) {
  HRESULT hr = TParamRegionBase::InitObject(dwMode);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IUnknown> archive;
  // Without a database connection there is no calculator and every difference is 0.
  if (FAILED(QueryGlobalObject(CLSID_Archive, IID_IUnknown, archive.put_void())) || !archive) return hr;
  try {
    // The region is the outer object, so the calculator's references and interface requests are
    // directed to it, while m_pCalc keeps the inner unknown that controls its life.
    IUnknown* outer = static_cast<IUnknownContainerObject*>(this);
    XCHECK::CHECK(CoCreateInstance(CLSID_DBCalcBaseParam, outer, CLSCTX_ALL, IID_IUnknown,
                                   reinterpret_cast<void**>(&m_pCalc)),
                  nodeids::kMsgCoCreate, nodeids::kCatCom, 0);
    // Success with a null pointer is treated as a failure and takes the same way out.
    if (!m_pCalc) XCHECK::CHECK(E_NOINTERFACE, nodeids::kMsgCoCreate, nodeids::kCatCom, 0);
    qx::ComPtr<IDBConnectableObject> connect;
    XCHECK::CHECK(m_pCalc->QueryInterface(IID_IDBConnectableObject, connect.put_void()), nodeids::kMsgQuery,
                  nodeids::kCatCom, 0);
    XCHECK::CHECK(connect->SetSource(archive.get()), nodeids::kMsgCall, nodeids::kCatObject, 0);
    // The connection is taken now: the archive object given may be closed before the first value
    // comes. One not to be had yet is looked up again at the first value.
    qx::ComPtr<IARVConnection> bound;
    connect->GetConnection(bound.put());
    return hr;
  } catch (const XCHECK::TXCheck& e) {
    // A calculator that could not be connected is dropped, so a non-null m_pCalc means its source
    // was set.
    if (m_pCalc) m_pCalc->Release();
    m_pCalc = nullptr;
    return e.WriteError(Evt(), 0);
  }
}

void TParamRegionAbsDiff::FinalRelease() {
  // The inner object has to go while the outer one it belongs to is still whole, hence before the
  // base class.
  if (m_pCalc) m_pCalc->Release();
  m_pCalc = nullptr;
  TParamRegionBase::FinalRelease();
}

// Asks the calculator for the base value over the interval that ends at the time of the data.
// *pValue is written only on S_OK; another success code means there is no base value and leaves it
// as it was.
HRESULT TParamRegionAbsDiff::BaseValue(IUnknown* pOutput, float* pValue) {
  if (!m_pCalc) return E_FAIL;
  if (!pValue) return E_INVALIDARG;
  LONG pointSetting = SourcePointSettingId(), paramSetting = -1, seconds = 0;
  {
    // The lock covers only the copying of the two fields, so the database call below does not hold
    // up other users of the template.
    std::lock_guard<std::recursive_mutex> lock(TemplateLock());
    const PARAMREGIONREC_tag* r = Record();
    if (!r) return E_FAIL;
    paramSetting = r->param_setting_id;
    seconds = r->time_interval;
  }
  LONGLONG end = 0;
  // Without a data time the interval has no end, so this fails instead of calculating from time 0.
  if (!DataTime(pOutput, &end)) return E_FAIL;
  // An interval of 3600 seconds is 36,000,000,000 ticks, so start lies one hour before the data.
  const LONGLONG start = end - BaseIntervalTicks(seconds);
  try {
    qx::ComPtr<ICalcBaseParam> calc;
    XCHECK::CHECK(m_pCalc->QueryInterface(IID_ICalcBaseParam, calc.put_void()), nodeids::kMsgQuery,
                  nodeids::kCatCom, 0);
    float b = 0;
    const HRESULT hr = XCHECK::CHECK(
        calc->CalcBaseParam(MachineId(), SubMachineId(), pointSetting, paramSetting, start, end, &b),
        nodeids::kMsgCall, nodeids::kCatObject, 0);
    if (hr == S_OK) *pValue = b;
    return hr;
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  }
}

// Logs failures only. A success code other than S_OK, meaning no base value, passes without an
// entry.
HRESULT TParamRegionAbsDiff::LoggedBaseValue(IUnknown* pOutput, float* pValue) {
  const HRESULT hr = BaseValue(pOutput, pValue);
  if (FAILED(hr)) XCHECK::EVT_ERROR(hr, Evt(), nodeids::kMsgCall, nodeids::kCatObject, 0);
  return hr;
}

// The flag tells the formula whether b is a real base value. A failure and a success code other
// than S_OK both count as none.
float TParamRegionAbsDiff::AbsoluteDifference(float v, HRESULT hr, float b) {
  return qx::regionAbsoluteDifference(v, hr == S_OK, b);
}

float TParamRegionAbsDiff::RelativeDifference(float v, HRESULT hr, float b) {
  return qx::regionRelativeDifference(v, hr == S_OK, b);
}

// A float result cannot carry an error, so the outcome of the lookup goes into the formula instead
// of being returned.
float TParamRegionAbsDiff::TransformValue(const float* pValue, IUnknown* pOutput) {
  float b = 0;
  const HRESULT hr = LoggedBaseValue(pOutput, &b);
  return AbsoluteDifference(*pValue, hr, b);
}

// ---- relative difference: the difference in percent of the base value ----

HRESULT TParamRegionRelDiff::SetDefaults() {
  const HRESULT hr = TParamRegionBase::SetDefaults();
  if (SUCCEEDED(hr)) Record()->param_region_type_id = kRegionRelDiff;
  return hr;
}

// The base value is found in the same way as for the absolute difference; only the last formula
// differs.
float TParamRegionRelDiff::TransformValue(const float* pValue, IUnknown* pOutput) {
  float b = 0;
  const HRESULT hr = LoggedBaseValue(pOutput, &b);
  return RelativeDifference(*pValue, hr, b);
}

}  // namespace qxclass
