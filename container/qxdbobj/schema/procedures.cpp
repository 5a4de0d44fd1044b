// The stored procedures of the container database. Each runs its statements on the caller's
// transaction (the caller's connection, whose lock the caller holds), with every value bound.
//
// CALC_BASE_PARAM        the base value of a parameter of one point over a time window: the
//                        mean of its values there; RETURN 0 when there was one, 1 otherwise.
// get_machine_last_Param_Inspection :machine
//                        the parameter values of the machine's last inspection (the newest of
//                        its machine events that has point events) with their regions.
// get_machine_last_Param_Measurements[_Time][_Prepare] :machine[, :from, :to]
//                        the newest value of every parameter of the machine (within the window
//                        for _Time); _Prepare collects them into a work table of the connection
//                        that the companion reads.
// usp_recalc_*           the recalculation's work set of parameter values, private to the
//                        connection (temporary tables), and what it writes from it.
#include <initializer_list>
#include <string>

#include "arvdb/procedures.h"
#include "qx/comptr.h"

namespace {

using arvdb::ProcedureCall;

// One bound value: an integer, a time or a float, or NULL.
struct Arg {
  const char16_t* name;
  enum { Long, Time, Float, Null } kind;
  int64_t i = 0;
  float f = 0;
};

HRESULT bindAll(IARVDataSet* ds, std::initializer_list<Arg> args) {
  for (const Arg& a : args) {
    HRESULT hr = S_OK;
    switch (a.kind) {
      case Arg::Long:
        hr = ds->SetParamAsLong(a.name, static_cast<LONG>(a.i), FALSE);
        break;
      case Arg::Time: {
        FILETIME ft{static_cast<DWORD>(static_cast<uint64_t>(a.i)), static_cast<DWORD>(static_cast<uint64_t>(a.i) >> 32)};
        hr = ds->SetParamAsDateTime(a.name, ft, FALSE);
        break;
      }
      case Arg::Float:
        hr = ds->SetParamAsFloat(a.name, a.f, FALSE);
        break;
      case Arg::Null:
        hr = ds->SetParamAsLong(a.name, 0, TRUE);
        break;
    }
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT run(ProcedureCall& call, const char16_t* sql, std::initializer_list<Arg> args = {}) {
  qx::ComPtr<IARVDataSet> ds;
  HRESULT hr = call.transaction()->NewQuery(sql, ds.put());
  if (FAILED(hr)) return hr;
  hr = bindAll(ds.get(), args);
  return FAILED(hr) ? hr : ds->Execute();
}

Arg longArg(ProcedureCall& call, const char16_t* name, const char* param) {
  LONG v = 0;
  if (!call.getLong(param, v)) return {name, Arg::Null};
  return {name, Arg::Long, v};
}
Arg timeArg(ProcedureCall& call, const char16_t* name, const char* param) {
  int64_t v = 0;
  if (!call.getTime(param, v)) return {name, Arg::Null};
  return {name, Arg::Time, v};
}

// ---- CALC_BASE_PARAM ----

HRESULT calcBaseParam(ProcedureCall& call) {
  // A point without a sub-machine (a negative one) has its events stored with none.
  LONG sub = 0;
  bool noSub = call.getLong("SUB_MACHINE_ID", sub) && sub < 0;
  qx::ComPtr<IARVDataSet> ds;
  HRESULT hr = call.transaction()->NewQuery(
      noSub ? u"SELECT avg(pv.param_value) AS base, count(pv.param_value) AS n FROM tparam_values pv "
              u"JOIN tpoint_events pe ON pe.point_event_id = pv.point_event_id "
              u"WHERE pe.machine_id = :m AND pe.sub_machine_id IS NULL AND pe.point_setting_id = :p "
              u"AND pv.param_setting_id = :ps AND pe.point_event_time >= :t1 AND pe.point_event_time <= :t2"
            : u"SELECT avg(pv.param_value) AS base, count(pv.param_value) AS n FROM tparam_values pv "
              u"JOIN tpoint_events pe ON pe.point_event_id = pv.point_event_id "
              u"WHERE pe.machine_id = :m AND pe.sub_machine_id = :s AND pe.point_setting_id = :p "
              u"AND pv.param_setting_id = :ps AND pe.point_event_time >= :t1 AND pe.point_event_time <= :t2",
      ds.put());
  if (FAILED(hr)) return hr;
  hr = bindAll(ds.get(), {longArg(call, u"m", "MACHINE_ID"), longArg(call, u"s", "SUB_MACHINE_ID"),
                          longArg(call, u"p", "POINT_SETTING_ID"), longArg(call, u"ps", "PARAM_SETTING_ID"),
                          timeArg(call, u"t1", "EVENT_TIME_MIN"), timeArg(call, u"t2", "EVENT_TIME_MAX")});
  if (FAILED(hr) || FAILED(hr = ds->Open())) return hr;
  LONG n = 0;
  float base = 0;
  if (FAILED(hr = ds->GetAsLONG(u"n", &n))) return hr;
  if (n > 0 && ds->GetAsFloat(u"base", &base) == S_OK) {
    call.setFloat("BASE_PARAM", base);
    call.setReturn(0);
  } else {
    call.setReturn(1);
  }
  return S_OK;
}

// ---- the last values of a machine ----

HRESULT lastInspection(ProcedureCall& call) {
  // Rows only: the statement runs on the caller's data set with :machine_id bound.
  call.setRows(
      "SELECT pv.param_setting_id AS PARAM_SETTING_ID, pv.param_value AS PARAM_VALUE, "
      "pe.point_event_id AS POINT_EVENT_ID, pe.point_event_time AS POINT_EVENT_TIME, "
      "pr.param_region_type_id AS PARAM_REGION_TYPE_ID, me.event_time AS EVENT_TIME, "
      "prv.alarm_enum_id AS ALARM_ENUM_ID, pr.high_alarm_level AS HIGH_ALARM_LEVEL, "
      "pr.low_alarm_level AS LOW_ALARM_LEVEL, pr.high_warning_level AS HIGH_WARNING_LEVEL, "
      "pr.low_warning_level AS LOW_WARNING_LEVEL, pr.time_interval AS TIME_INTERVAL "
      "FROM tmachine_events me "
      "JOIN tmachine_point_event_links l ON l.machine_event_id = me.machine_event_id "
      "JOIN tpoint_events pe ON pe.point_event_id = l.point_event_id "
      "JOIN tparam_values pv ON pv.point_event_id = pe.point_event_id "
      "LEFT JOIN tparam_regions pr ON pr.param_setting_id = pv.param_setting_id AND pr.is_active <> 0 "
      "LEFT JOIN tparam_region_values prv ON prv.param_region_id = pr.param_region_id "
      "AND prv.point_event_id = pe.point_event_id "
      "WHERE me.machine_event_id = (SELECT me2.machine_event_id FROM tmachine_events me2 "
      "WHERE me2.machine_id = :machine_id AND EXISTS (SELECT 1 FROM tmachine_point_event_links l2 "
      "WHERE l2.machine_event_id = me2.machine_event_id) "
      "ORDER BY me2.event_time DESC, me2.machine_event_id DESC LIMIT 1) "
      "ORDER BY pv.param_setting_id, pr.param_region_type_id");
  return S_OK;
}

const char16_t kWorkTable[] =
    u"CREATE TEMPORARY TABLE IF NOT EXISTS qx_last_param (param_setting_id INTEGER, point_event_id INTEGER)";

HRESULT lastMeasurementsRows(ProcedureCall& call) {
  HRESULT hr = run(call, kWorkTable);
  if (FAILED(hr)) return hr;
  call.setRows(
      "SELECT pv.param_setting_id AS PARAM_SETTING_ID, pv.param_value AS PARAM_VALUE, "
      "pe.point_event_id AS POINT_EVENT_ID, pe.point_event_time AS POINT_EVENT_TIME, "
      "pr.param_region_type_id AS PARAM_REGION_TYPE_ID, "
      "(SELECT max(me.event_time) FROM tmachine_point_event_links l JOIN tmachine_events me "
      "ON me.machine_event_id = l.machine_event_id WHERE l.point_event_id = pe.point_event_id) AS EVENT_TIME, "
      "prv.alarm_enum_id AS ALARM_ENUM_ID, pr.high_alarm_level AS HIGH_ALARM_LEVEL, "
      "pr.low_alarm_level AS LOW_ALARM_LEVEL, pr.high_warning_level AS HIGH_WARNING_LEVEL, "
      "pr.low_warning_level AS LOW_WARNING_LEVEL, pr.time_interval AS TIME_INTERVAL "
      "FROM qx_last_param lp "
      "JOIN tpoint_events pe ON pe.point_event_id = lp.point_event_id "
      "JOIN tparam_values pv ON pv.point_event_id = pe.point_event_id AND pv.param_setting_id = lp.param_setting_id "
      "LEFT JOIN tparam_regions pr ON pr.param_setting_id = pv.param_setting_id AND pr.is_active <> 0 "
      "LEFT JOIN tparam_region_values prv ON prv.param_region_id = pr.param_region_id "
      "AND prv.point_event_id = pe.point_event_id "
      "ORDER BY pv.param_setting_id, pr.param_region_type_id");
  return S_OK;
}

HRESULT prepareLast(ProcedureCall& call, bool window) {
  HRESULT hr = run(call, kWorkTable);
  if (FAILED(hr) || FAILED(hr = run(call, u"DELETE FROM qx_last_param"))) return hr;
  // For each parameter of the machine, its newest point event (inside the window).
  return run(call,
             window ? u"INSERT INTO qx_last_param (param_setting_id, point_event_id) "
                      u"SELECT pv.param_setting_id, (SELECT pv2.point_event_id FROM tparam_values pv2 "
                      u"JOIN tpoint_events pe2 ON pe2.point_event_id = pv2.point_event_id "
                      u"WHERE pv2.param_setting_id = pv.param_setting_id AND pe2.machine_id = :m "
                      u"AND pe2.point_event_time >= :t1 AND pe2.point_event_time <= :t2 "
                      u"ORDER BY pe2.point_event_time DESC, pe2.point_event_id DESC LIMIT 1) "
                      u"FROM tparam_values pv JOIN tpoint_events pe ON pe.point_event_id = pv.point_event_id "
                      u"WHERE pe.machine_id = :m AND pe.point_event_time >= :t1 AND pe.point_event_time <= :t2 "
                      u"GROUP BY pv.param_setting_id"
                    : u"INSERT INTO qx_last_param (param_setting_id, point_event_id) "
                      u"SELECT pv.param_setting_id, (SELECT pv2.point_event_id FROM tparam_values pv2 "
                      u"JOIN tpoint_events pe2 ON pe2.point_event_id = pv2.point_event_id "
                      u"WHERE pv2.param_setting_id = pv.param_setting_id AND pe2.machine_id = :m "
                      u"ORDER BY pe2.point_event_time DESC, pe2.point_event_id DESC LIMIT 1) "
                      u"FROM tparam_values pv JOIN tpoint_events pe ON pe.point_event_id = pv.point_event_id "
                      u"WHERE pe.machine_id = :m GROUP BY pv.param_setting_id",
             {longArg(call, u"m", "machine_id"), timeArg(call, u"t1", "time_from"), timeArg(call, u"t2", "time_to")});
}
HRESULT prepareLastMeasurements(ProcedureCall& call) { return prepareLast(call, false); }
HRESULT prepareLastMeasurementsTime(ProcedureCall& call) { return prepareLast(call, true); }

// ---- the recalculation's work set ----

const char16_t kRecalcValues[] =
    u"CREATE TEMPORARY TABLE IF NOT EXISTS qx_recalc_values "
    u"(seq INTEGER NOT NULL, param_setting_id INTEGER, param_value REAL, point_id INTEGER)";
const char16_t kRecalcSettings[] =
    u"CREATE TEMPORARY TABLE IF NOT EXISTS qx_recalc_settings (param_setting_id INTEGER NOT NULL)";

HRESULT recalcCreate(ProcedureCall& call) {
  HRESULT hr = run(call, kRecalcValues);
  return FAILED(hr) ? hr : run(call, kRecalcSettings);
}
HRESULT recalcClear(ProcedureCall& call) {
  HRESULT hr = recalcCreate(call);
  return FAILED(hr) ? hr : run(call, u"DELETE FROM qx_recalc_values");
}
HRESULT recalcDelete(ProcedureCall& call) {
  HRESULT hr = run(call, u"DROP TABLE IF EXISTS qx_recalc_values");
  return FAILED(hr) ? hr : run(call, u"DROP TABLE IF EXISTS qx_recalc_settings");
}
HRESULT recalcRegister(ProcedureCall& call) {
  HRESULT hr = recalcCreate(call);
  if (FAILED(hr)) return hr;
  return run(call,
             u"INSERT INTO qx_recalc_settings (param_setting_id) SELECT :s WHERE NOT EXISTS "
             u"(SELECT 1 FROM qx_recalc_settings WHERE param_setting_id = :s)",
             {longArg(call, u"s", "PARAM_SETTING_ID")});
}
HRESULT recalcInsert(ProcedureCall& call) {
  HRESULT hr = recalcCreate(call);
  if (FAILED(hr)) return hr;
  float value = 0;
  Arg v = call.getFloat("PARAM_VALUE", value) ? Arg{u"v", Arg::Float, 0, value} : Arg{u"v", Arg::Null};
  return run(call,
             u"INSERT INTO qx_recalc_values (seq, param_setting_id, param_value, point_id) "
             u"SELECT COALESCE(max(seq), 0) + 1, :s, :v, :p FROM qx_recalc_values",
             {longArg(call, u"s", "PARAM_SETTING_ID"), v, longArg(call, u"p", "POINT_ID")});
}
// The values of the registered parameters, written for the point events of one machine event
// (the event of the value's point); what was there for them before is replaced.
HRESULT recalcSave(ProcedureCall& call) {
  HRESULT hr = recalcCreate(call);
  if (FAILED(hr)) return hr;
  Arg me = longArg(call, u"me", "MACHINE_EVENT_ID");
  hr = run(call,
           u"DELETE FROM tparam_values WHERE param_setting_id IN (SELECT param_setting_id FROM qx_recalc_settings) "
           u"AND point_event_id IN (SELECT point_event_id FROM tmachine_point_event_links WHERE machine_event_id = :me)",
           {me});
  if (FAILED(hr)) return hr;
  return run(call,
             u"INSERT INTO tparam_values (param_setting_id, point_event_id, param_value) "
             u"SELECT v.param_setting_id, pe.point_event_id, v.param_value FROM qx_recalc_values v "
             u"JOIN tpoints p ON p.point_id = v.point_id "
             u"JOIN tpoint_events pe ON pe.point_setting_id = p.point_setting_id "
             u"AND (p.machine_id IS NULL OR pe.machine_id = p.machine_id) "
             u"JOIN tmachine_point_event_links l ON l.point_event_id = pe.point_event_id AND l.machine_event_id = :me "
             u"WHERE v.param_setting_id IN (SELECT param_setting_id FROM qx_recalc_settings) "
             u"AND v.seq = (SELECT max(v2.seq) FROM qx_recalc_values v2 WHERE v2.param_setting_id = v.param_setting_id "
             u"AND v2.point_id = v.point_id)",
             {me});
}
// The region states of the registered parameters' values of one machine event: 3 alarm, 2 warning,
// 1 normal, from the active regions' levels.
HRESULT recalcRegions(ProcedureCall& call) {
  HRESULT hr = recalcCreate(call);
  if (FAILED(hr)) return hr;
  Arg me = longArg(call, u"me", "MACHINE_EVENT_ID");
  hr = run(call,
           u"DELETE FROM tparam_region_values WHERE point_event_id IN (SELECT point_event_id FROM "
           u"tmachine_point_event_links WHERE machine_event_id = :me) AND param_region_id IN (SELECT param_region_id "
           u"FROM tparam_regions WHERE param_setting_id IN (SELECT param_setting_id FROM qx_recalc_settings))",
           {me});
  if (FAILED(hr)) return hr;
  return run(call,
             u"INSERT INTO tparam_region_values (param_region_id, point_event_id, alarm_enum_id) "
             u"SELECT pr.param_region_id, pv.point_event_id, CASE "
             u"WHEN pv.param_value >= pr.high_alarm_level OR pv.param_value <= pr.low_alarm_level THEN 3 "
             u"WHEN pv.param_value >= pr.high_warning_level OR pv.param_value <= pr.low_warning_level THEN 2 "
             u"ELSE 1 END FROM tparam_values pv "
             u"JOIN tmachine_point_event_links l ON l.point_event_id = pv.point_event_id AND l.machine_event_id = :me "
             u"JOIN tparam_regions pr ON pr.param_setting_id = pv.param_setting_id AND pr.is_active <> 0 "
             u"WHERE pv.param_setting_id IN (SELECT param_setting_id FROM qx_recalc_settings) "
             u"AND pv.param_value IS NOT NULL",
             {me});
}
// Of several values of one parameter at one point event, the newest stays.
HRESULT recalcDeldup(ProcedureCall& call) {
  return run(call,
             u"DELETE FROM tparam_values WHERE EXISTS (SELECT 1 FROM tparam_values v2 "
             u"WHERE v2.param_setting_id = tparam_values.param_setting_id "
             u"AND v2.point_event_id = tparam_values.point_event_id AND v2.param_value_id > tparam_values.param_value_id)");
}

const char* const kNone[] = {nullptr};
const char* const kCalcBase[] = {"MACHINE_ID",       "SUB_MACHINE_ID", "POINT_SETTING_ID", "PARAM_SETTING_ID",
                                 "EVENT_TIME_MIN", "EVENT_TIME_MAX", nullptr};
const char* const kMachine[] = {"machine_id", nullptr};
const char* const kMachineTime[] = {"machine_id", "time_from", "time_to", nullptr};
const char* const kSetting[] = {"PARAM_SETTING_ID", nullptr};
const char* const kEvent[] = {"MACHINE_EVENT_ID", nullptr};
const char* const kInsert[] = {"PARAM_SETTING_ID", "PARAM_VALUE", "POINT_ID", nullptr};

const arvdb::ProcedureEntry kProcedures[] = {
    {"CALC_BASE_PARAM", kCalcBase, &calcBaseParam},
    {"get_machine_last_Param_Inspection", kMachine, &lastInspection},
    {"get_machine_last_Param_Measurements", kMachine, &lastMeasurementsRows},
    {"get_machine_last_Param_Measurements_Prepare", kMachine, &prepareLastMeasurements},
    {"get_machine_last_Param_Measurements_Time", kMachineTime, &lastMeasurementsRows},
    {"get_machine_last_Param_Measurements_Time_Prepare", kMachineTime, &prepareLastMeasurementsTime},
    {"usp_recalc_create_param_values_tmp", kNone, &recalcCreate},
    {"usp_recalc_clear_param_values_tmp", kNone, &recalcClear},
    {"usp_recalc_delete_param_values_tmp", kNone, &recalcDelete},
    {"usp_recalc_register_param_values_tmp", kSetting, &recalcRegister},
    {"usp_recalc_insert_param_values_tmp", kInsert, &recalcInsert, "ifi"},
    {"usp_recalc_save_param_values_tmp", kEvent, &recalcSave},
    {"usp_recalc_param_regions", kEvent, &recalcRegions},
    {"usp_recalc_deldup_param_values_tmp", kNone, &recalcDeldup},
};

}  // namespace

extern "C" QX_EXPORT const arvdb::ProcedureEntry* qxArvProcedures(size_t* count) {
  *count = sizeof kProcedures / sizeof kProcedures[0];
  return kProcedures;
}
