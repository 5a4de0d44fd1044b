// The first and last times of the stored inspections and of a point's measurements, and the base
// value of a parameter over a time window (the database's CALC_BASE_PARAM procedure).
#include <string>

#include "qx/com.h"
#include "services.h"

namespace qxdbobj {
namespace {

// Splits a 64-bit time into the two halves of a FILETIME. 4294967301, which is 2^32 + 5, gives low
// part 5 and high part 1. Aggregate joins the halves again in the opposite direction.
FILETIME asFileTime(LONGLONG t) {
  return FILETIME{static_cast<DWORD>(uint64_t(t)), static_cast<DWORD>(uint64_t(t) >> 32)};
}

// Answers four time questions through one helper, Aggregate. Inspection times cover the whole
// event table, while measurement times cover the point last given to SetMeasPoint.
class TDBInspTimeRange final : public TUnknownT<TDBConnectableObject, IInspTimeRange>, public IMeasTimeRange {
 public:
  using TUnknownT::TUnknownT;

  // IMeasTimeRange brings a second IUnknown that TUnknownT does not implement. These three
  // overrides serve both bases and pass everything to the outer object, so both interfaces share
  // one identity and one reference count.
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return m_pUnkOuter->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return m_pUnkOuter->AddRef(); }
  ULONG Release() override { return m_pUnkOuter->Release(); }

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    // Each interface is a different base part of the object, so the cast decides which pointer the
    // caller receives.
    if (ppv && riid == IID_IInspTimeRange) return ReturnInterface(static_cast<IInspTimeRange*>(this), ppv);
    if (ppv && riid == IID_IMeasTimeRange) return ReturnInterface(static_cast<IMeasTimeRange*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IID_IInspTimeRange || riid == IID_IMeasTimeRange ? S_OK : TUnknownT::InterfaceSupportsErrorInfo(riid);
  }

  STDMETHOD(GetMaxInspTime)(LONGLONG* pTime) override {
    // The column name must be the alias used in the statement, because Aggregate reads the result
    // by that name. The false means that no point condition is added.
    return Aggregate(u"select max(me.event_time) max_insp_time from tmachine_events me", u"max_insp_time", false,
                     pTime, IID_IInspTimeRange);
  }
  STDMETHOD(GetMinInspTime)(LONGLONG* pTime) override {
    return Aggregate(u"select min(me.event_time) min_insp_time from tmachine_events me", u"min_insp_time", false,
                     pTime, IID_IInspTimeRange);
  }

  STDMETHOD(SetMeasPoint)(LONG nPointSettingId, LONG nSubMachineId, LONG nMachineId) override {
    // Only remembers the ids for later GetMaxMeasTime and GetMinMeasTime calls; nothing is checked
    // against the database. Before the first call all three are 0, and a sub-machine of 0 counts
    // as a real id.
    m_pointSetting = nPointSettingId;
    m_subMachine = nSubMachineId;
    m_machine = nMachineId;
    return S_OK;
  }
  STDMETHOD(GetMaxMeasTime)(LONGLONG* pTime) override {
    // The text ends in "where " on purpose: with true, Aggregate appends the point's conditions to
    // it.
    return Aggregate(u"select max(pe.point_event_time) max_meas_time from tpoint_events pe where ", u"max_meas_time",
                     true, pTime, IID_IMeasTimeRange);
  }
  STDMETHOD(GetMinMeasTime)(LONGLONG* pTime) override {
    return Aggregate(u"select min(pe.point_event_time) min_meas_time from tpoint_events pe where ", u"min_meas_time",
                     true, pTime, IID_IMeasTimeRange);
  }

 private:
  // S_OK with the time, S_FALSE when the aggregate found no row (a NULL result). A point without
  // a sub-machine (negative) matches the events stored without one.
  HRESULT Aggregate(const char16_t* sql, const char16_t* column, bool point, LONGLONG* pTime, REFIID iid) {
    // A null pointer is refused before anything else. After that the result is set to 0, so
    // S_FALSE leaves a defined value behind.
    if (!pTime) return E_INVALIDARG;
    *pTime = 0;
    QX_DB_METHOD_BEGIN
    std::u16string text = sql;
    // In SQL a comparison with NULL is never true, so a missing sub-machine needs IS NULL in place
    // of a parameter. For sub-machine -1 the text has just :p1 and :p3, for 7 it has :p2 as well.
    if (point)
      text += m_subMachine < 0 ? u"POINT_SETTING_ID = :p1 AND SUB_MACHINE_ID IS NULL AND MACHINE_ID = :p3"
                               : u"POINT_SETTING_ID = :p1 AND SUB_MACHINE_ID = :p2 AND MACHINE_ID = :p3";
    auto ds = ReadQuery(text.c_str());
    if (point) {
      ds->SetParamAsLong(u"p1", m_pointSetting, FALSE);
      // Must follow the same test as the text above, since :p2 exists only for a sub-machine of 0
      // or more.
      if (m_subMachine >= 0) ds->SetParamAsLong(u"p2", m_subMachine, FALSE);
      ds->SetParamAsLong(u"p3", m_machine, FALSE);
    }
    ARV::ThrowComError(ds->Open(), ds.get(), IID_IARVDataSet);
    if (ds->EndOfFile() != S_FALSE) return S_FALSE;
    FILETIME ft{0, 0};
    HRESULT hr = ds->GetAsDateTime(column, &ft);
    // Lets a failed read raise its error first. What remains is S_OK or another success code,
    // which the test after Close tells apart.
    ARV::ThrowComError(hr, ds.get(), IID_IARVDataSet);
    ds->Close();
    // max and min without GROUP BY give one row even when no event matches, with NULL in it. This
    // test, rather than the end-of-file test, is therefore what catches an empty table.
    if (hr != S_OK) return S_FALSE;
    *pTime = static_cast<LONGLONG>((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    return S_OK;
    QX_DB_METHOD_END(iid)
  }

  LONG m_pointSetting = 0, m_subMachine = 0, m_machine = 0;
};

// Declares the procedure's parameters, sets the inputs, runs it and then reads the return code
// before the result. The object keeps no state between calls.
class TDBCalcBaseParam final : public TUnknownT<TDBConnectableObject, ICalcBaseParam> {
 public:
  using TUnknownT::TUnknownT;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_ICalcBaseParam) return ReturnInterface(static_cast<ICalcBaseParam*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IID_ICalcBaseParam ? S_OK : TUnknownT::InterfaceSupportsErrorInfo(riid);
  }

  STDMETHOD(CalcBaseParam)(LONG nMachineId, LONG nSubMachineId, LONG nPointSettingId, LONG nParamSettingId,
                           LONGLONG tMin, LONGLONG tMax, float* pValue) override {
    if (!pValue) return E_INVALIDARG;
    QX_DB_METHOD_BEGIN
    auto ds = WriteQuery(u"CALC_BASE_PARAM");
    qx::ComPtr<IARVStoredProcParams> p;
    ARV::ThrowComError(ds->QueryInterface(IID_IARVStoredProcParams, p.put_void()), ds.get(), IID_IARVDataSet);
    // Errors of the parameter calls are looked up on the parameter interface p, not on the data
    // set.
    auto check = [&](HRESULT hr) { ARV::ThrowComError(hr, p.get(), IID_IARVStoredProcParams); };
    // Every parameter, including the return code and the output, is declared with its direction
    // before any value is set.
    check(p->DeclareLong(u"RETURN", ARV_PARAM_RETURN));
    for (const char16_t* n : {u"MACHINE_ID", u"SUB_MACHINE_ID", u"POINT_SETTING_ID", u"PARAM_SETTING_ID"})
      check(p->DeclareLong(n, ARV_PARAM_INPUT));
    check(p->DeclareDateTime(u"EVENT_TIME_MIN", ARV_PARAM_INPUT));
    check(p->DeclareDateTime(u"EVENT_TIME_MAX", ARV_PARAM_INPUT));
    check(p->DeclareFloat(u"BASE_PARAM", ARV_PARAM_OUTPUT));
    check(p->SetParamAsLong(u"MACHINE_ID", nMachineId, FALSE));
    check(p->SetParamAsLong(u"SUB_MACHINE_ID", nSubMachineId, FALSE));
    check(p->SetParamAsLong(u"POINT_SETTING_ID", nPointSettingId, FALSE));
    check(p->SetParamAsLong(u"PARAM_SETTING_ID", nParamSettingId, FALSE));
    // The window's limits arrive as 64-bit times and are handed over as FILETIME values.
    check(p->SetParamAsDateTime(u"EVENT_TIME_MIN", asFileTime(tMin), FALSE));
    check(p->SetParamAsDateTime(u"EVENT_TIME_MAX", asFileTime(tMax), FALSE));
    check(p->ExecuteProc());
    // Starts at 1 so that a return code that was not delivered counts as no result.
    LONG ret = 1;
    check(p->GetParamAsLong(u"RETURN", &ret));
    // A nonzero return code gives S_FALSE and leaves *pValue as the caller had it, unlike
    // Aggregate, which sets its result to 0 first.
    if (ret != 0) return S_FALSE;
    // Read into a local first, so the caller's value changes only after the output was fetched
    // without an error.
    float v = 0;
    check(p->GetParamAsFloat(u"BASE_PARAM", &v));
    *pValue = v;
    return S_OK;
    QX_DB_METHOD_END(IID_ICalcBaseParam)
  }
};

}  // namespace

HRESULT CreateDBInspTimeRange(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TDBInspTimeRange>(o, p); }
HRESULT CreateDBCalcBaseParam(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TDBCalcBaseParam>(o, p); }

}  // namespace qxdbobj
