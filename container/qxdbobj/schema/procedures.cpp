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
// usp_recalc_*           the recalculation's work set of parameter values and registered
//                        settings, private to the connection (temporary tables): create,
//                        register :PARAM_SETTING_ID, insert :PARAM_SETTING_ID, :PARAM_VALUE,
//                        :POINT_ID, clear (values and registrations), delete (drops them);
//                        save :MACHINE_EVENT_ID writes the work set for that inspection, one
//                        transaction; param_regions :MACHINE_EVENT_ID replaces its region
//                        states by the region rule; deldup keeps the newest of a setting's values
//                        at one point event. None gives rows.
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "arvdb/procedures.h"
#include "lastvalues.h"
#include "qx/comptr.h"
#include "qx/oleauto.h"
#include "qxdatcls/regionrule.h"

namespace {

using arvdb::ProcedureCall;
using qxdbschema::withCalculatedValues;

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

HRESULT bindAndRun(IARVTransaction* tx, const char16_t* sql, std::initializer_list<Arg> args) {
  qx::ComPtr<IARVDataSet> ds;
  HRESULT hr = tx->NewQuery(sql, ds.put());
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

// The mean of a parameter's values of one point in a time window: S_OK with it, S_FALSE when
// the window holds none. A point without a sub-machine (a negative one) has its events stored
// with none. A value that is not a number is no value: PostgreSQL databases written before the
// layer stored NaN as NULL hold NaN, which avg() would give back (on SQLite no number equals the
// text 'NaN', so every value passes).
HRESULT baseValue(IARVTransaction* tx, std::initializer_list<Arg> args, bool noSub, float& base) {
  qx::ComPtr<IARVDataSet> ds;
  HRESULT hr = tx->NewQuery(
      noSub ? u"SELECT avg(NULLIF(pv.param_value, 'NaN')) AS base, count(NULLIF(pv.param_value, 'NaN')) AS n "
              u"FROM tparam_values pv "
              u"JOIN tpoint_events pe ON pe.point_event_id = pv.point_event_id "
              u"WHERE pe.machine_id = :m AND pe.sub_machine_id IS NULL AND pe.point_setting_id = :p "
              u"AND pv.param_setting_id = :ps AND pe.point_event_time >= :t1 AND pe.point_event_time <= :t2"
            : u"SELECT avg(NULLIF(pv.param_value, 'NaN')) AS base, count(NULLIF(pv.param_value, 'NaN')) AS n "
              u"FROM tparam_values pv "
              u"JOIN tpoint_events pe ON pe.point_event_id = pv.point_event_id "
              u"WHERE pe.machine_id = :m AND pe.sub_machine_id = :s AND pe.point_setting_id = :p "
              u"AND pv.param_setting_id = :ps AND pe.point_event_time >= :t1 AND pe.point_event_time <= :t2",
      ds.put());
  if (FAILED(hr)) return hr;
  hr = bindAll(ds.get(), args);
  if (FAILED(hr) || FAILED(hr = ds->Open())) return hr;
  LONG n = 0;
  if (FAILED(hr = ds->GetAsLONG(u"n", &n))) return hr;
  return n > 0 && ds->GetAsFloat(u"base", &base) == S_OK ? S_OK : S_FALSE;
}

HRESULT calcBaseParam(ProcedureCall& call) {
  LONG sub = 0;
  bool noSub = call.getLong("SUB_MACHINE_ID", sub) && sub < 0;
  float base = 0;
  HRESULT hr = baseValue(call.transaction(),
                         {longArg(call, u"m", "MACHINE_ID"), longArg(call, u"s", "SUB_MACHINE_ID"),
                          longArg(call, u"p", "POINT_SETTING_ID"), longArg(call, u"ps", "PARAM_SETTING_ID"),
                          timeArg(call, u"t1", "EVENT_TIME_MIN"), timeArg(call, u"t2", "EVENT_TIME_MAX")},
                         noSub, base);
  if (FAILED(hr)) return hr;
  if (hr == S_OK) {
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
  call.setRows(qxdbschema::lastInspectionSql());
  return S_OK;
}

const char16_t kWorkTable[] =
    u"CREATE TEMPORARY TABLE IF NOT EXISTS qx_last_param (param_setting_id INTEGER, point_event_id INTEGER)";

HRESULT lastMeasurementsRows(ProcedureCall& call) {
  HRESULT hr = run(call, kWorkTable);
  if (FAILED(hr)) return hr;
  static const std::string sql =
      withCalculatedValues(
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
          "AND prv.point_event_id = pe.point_event_id") +
      " ORDER BY PARAM_SETTING_ID, PARAM_REGION_TYPE_ID";
  call.setRows(sql);
  return S_OK;
}

HRESULT prepareLast(ProcedureCall& call, bool window) {
  HRESULT hr = run(call, kWorkTable);
  if (FAILED(hr) || FAILED(hr = run(call, u"DELETE FROM qx_last_param"))) return hr;
  // For each parameter of the machine, measured and calculated, its newest point event (inside
  // the window).
  for (const auto& [table, id] : {std::pair{u"tparam_values", u"param_setting_id"},
                                  std::pair{u"tcalculated_param_values", u"calculated_param_setting_id"}}) {
    const std::u16string t(table), c(id);
    const std::u16string within = window ? u" AND pe2.point_event_time >= :t1 AND pe2.point_event_time <= :t2" : u"";
    const std::u16string outerWithin =
        window ? u" AND pe.point_event_time >= :t1 AND pe.point_event_time <= :t2" : u"";
    const std::u16string sql = u"INSERT INTO qx_last_param (param_setting_id, point_event_id) SELECT pv." + c +
                               u", (SELECT pv2.point_event_id FROM " + t + u" pv2 "
                               u"JOIN tpoint_events pe2 ON pe2.point_event_id = pv2.point_event_id WHERE pv2." + c +
                               u" = pv." + c + u" AND pe2.machine_id = :m" + within +
                               u" ORDER BY pe2.point_event_time DESC, pe2.point_event_id DESC LIMIT 1) FROM " + t +
                               u" pv JOIN tpoint_events pe ON pe.point_event_id = pv.point_event_id "
                               u"WHERE pe.machine_id = :m" + outerWithin + u" GROUP BY pv." + c;
    hr = run(call, sql.c_str(),
             {longArg(call, u"m", "machine_id"), timeArg(call, u"t1", "time_from"), timeArg(call, u"t2", "time_to")});
    if (FAILED(hr)) return hr;
  }
  return S_OK;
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
  if (FAILED(hr) || FAILED(hr = run(call, u"DELETE FROM qx_recalc_values"))) return hr;
  return run(call, u"DELETE FROM qx_recalc_settings");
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
// The rows of a query, each column read as a 64-bit integer ('l', a time 't') or a float ('f');
// a NULL column is marked.
struct Cell {
  int64_t i = 0;
  float f = 0;
  bool null = true;
};
using Rows = std::vector<std::vector<Cell>>;

HRESULT selectRows(IARVTransaction* tx, const char16_t* sql, std::initializer_list<Arg> args,
                   std::initializer_list<std::pair<const char16_t*, char>> columns, Rows& out) {
  out.clear();
  qx::ComPtr<IARVDataSet> ds;
  HRESULT hr = tx->NewQuery(sql, ds.put());
  if (FAILED(hr) || FAILED(hr = bindAll(ds.get(), args)) || FAILED(hr = ds->Open())) return hr;
  while (ds->EndOfFile() == S_FALSE) {
    std::vector<Cell> row;
    for (auto [name, kind] : columns) {
      Cell c;
      if (kind == 'f') {
        hr = ds->GetAsFloat(name, &c.f);
      } else if (kind == 't') {
        FILETIME ft{};
        hr = ds->GetAsDateTime(name, &ft);
        c.i = static_cast<int64_t>(qx::fileTimeToU64(ft));
      } else {
        LONG v = 0;
        hr = ds->GetAsLONG(name, &v);
        c.i = v;
      }
      if (FAILED(hr)) return hr;
      c.null = hr != S_OK;
      row.push_back(c);
    }
    out.push_back(std::move(row));
    if (FAILED(hr = ds->Next())) return hr;
  }
  return S_OK;
}

// Runs the work of a procedure in one transaction of the caller's connection.
template <class F>
HRESULT inTransaction(ProcedureCall& call, F&& work) {
  qx::ComPtr<IARVTransaction3> t;
  HRESULT hr = call.transaction()->QueryInterface(IID_IARVTransaction3, t.put_void());
  if (FAILED(hr) || FAILED(hr = t->Begin())) return hr;
  hr = work();
  if (FAILED(hr)) {
    call.transaction()->Rollback();
    return hr;
  }
  return call.transaction()->Commit();
}

const char16_t kEventPoints[] = u"(SELECT point_event_id FROM tmachine_point_event_links WHERE machine_event_id = :me)";

// The point event of the inspection for an owner: a measurement point (tpoints), else the owner
// is the point setting of a calculated parameter's formulas on the inspection's machine. One the
// inspection lacks is made at its time and linked to it (link type 4). The points of the copies
// of one element model in a machine share their setting and machine: a copy's point events are
// those of its own sub-machine.
HRESULT ownerEvent(IARVTransaction* tx, LONG me, LONG owner, LONG machine, int64_t time, LONG& pointEvent) {
  Rows r;
  HRESULT hr = selectRows(tx, u"SELECT point_setting_id, machine_id, sub_model_id FROM tpoints WHERE point_id = :p",
                          {{u"p", Arg::Long, owner}},
                          {{u"point_setting_id", 'l'}, {u"machine_id", 'l'}, {u"sub_model_id", 'l'}}, r);
  if (FAILED(hr)) return hr;
  LONG setting = owner;
  std::optional<LONG> subMachine;
  if (!r.empty()) {
    setting = static_cast<LONG>(r[0][0].i);
    if (!r[0][1].null) machine = static_cast<LONG>(r[0][1].i);
    if (!r[0][1].null && !r[0][2].null && r[0][2].i != 0) {
      const int64_t subModel = r[0][2].i;
      hr = selectRows(tx, u"SELECT point_id FROM tpoints WHERE point_setting_id = :ps AND machine_id = :m",
                      {{u"ps", Arg::Long, setting}, {u"m", Arg::Long, machine}}, {{u"point_id", 'l'}}, r);
      if (FAILED(hr)) return hr;
      if (r.size() > 1) {
        hr = selectRows(tx,
                        u"SELECT sub_machine_id FROM tsub_machines WHERE machine_id = :m AND sub_model_id = :sm "
                        u"ORDER BY sub_machine_id",
                        {{u"m", Arg::Long, machine}, {u"sm", Arg::Long, subModel}}, {{u"sub_machine_id", 'l'}}, r);
        if (FAILED(hr)) return hr;
        if (!r.empty() && !r[0][0].null) subMachine = static_cast<LONG>(r[0][0].i);
      }
    }
  }
  if (subMachine) {
    hr = selectRows(tx,
                    u"SELECT pe.point_event_id AS id FROM tpoint_events pe JOIN tmachine_point_event_links l "
                    u"ON l.point_event_id = pe.point_event_id WHERE l.machine_event_id = :me "
                    u"AND pe.point_setting_id = :ps AND pe.machine_id = :m AND pe.sub_machine_id = :sub "
                    u"ORDER BY pe.point_event_id",
                    {{u"me", Arg::Long, me}, {u"ps", Arg::Long, setting}, {u"m", Arg::Long, machine},
                     {u"sub", Arg::Long, *subMachine}},
                    {{u"id", 'l'}}, r);
  } else {
    hr = selectRows(tx,
                    u"SELECT pe.point_event_id AS id FROM tpoint_events pe JOIN tmachine_point_event_links l "
                    u"ON l.point_event_id = pe.point_event_id WHERE l.machine_event_id = :me "
                    u"AND pe.point_setting_id = :ps AND pe.machine_id = :m ORDER BY pe.point_event_id",
                    {{u"me", Arg::Long, me}, {u"ps", Arg::Long, setting}, {u"m", Arg::Long, machine}},
                    {{u"id", 'l'}}, r);
  }
  if (FAILED(hr)) return hr;
  if (!r.empty()) {
    pointEvent = static_cast<LONG>(r[0][0].i);
    return S_OK;
  }
  if (subMachine)
    hr = bindAndRun(tx,
                    u"INSERT INTO tpoint_events (point_setting_id, machine_id, sub_machine_id, point_event_time) "
                    u"VALUES (:ps, :m, :sub, :t)",
                    {{u"ps", Arg::Long, setting}, {u"m", Arg::Long, machine}, {u"sub", Arg::Long, *subMachine},
                     {u"t", Arg::Time, time}});
  else
    hr = bindAndRun(tx,
                    u"INSERT INTO tpoint_events (point_setting_id, machine_id, point_event_time) VALUES (:ps, :m, :t)",
                    {{u"ps", Arg::Long, setting}, {u"m", Arg::Long, machine}, {u"t", Arg::Time, time}});
  if (FAILED(hr)) return hr;
  if (FAILED(hr = selectRows(tx, u"SELECT @@IDENTITY AS id", {}, {{u"id", 'l'}}, r))) return hr;
  if (r.empty() || r[0][0].null) return E_UNEXPECTED;
  pointEvent = static_cast<LONG>(r[0][0].i);
  return bindAndRun(tx,
                    u"INSERT INTO tmachine_point_event_links (machine_event_id, point_event_id, link_type_id) "
                    u"VALUES (:me, :pe, 4)",
                    {{u"me", Arg::Long, me}, {u"pe", Arg::Long, pointEvent}});
}

// The work set's newest value of each registered parameter and owner, written for the inspection
// (one machine event) in one transaction: the registered parameters' values at the inspection's
// point events are deleted first; a calculated parameter's go to tcalculated_param_values, the
// others' to tparam_values, at the owner's point event of the inspection.
HRESULT recalcSave(ProcedureCall& call) {
  HRESULT hr = recalcCreate(call);
  if (FAILED(hr)) return hr;
  LONG me = 0;
  if (!call.getLong("MACHINE_EVENT_ID", me)) return S_OK;  // no inspection: nothing to write
  IARVTransaction* tx = call.transaction();
  Arg meArg{u"me", Arg::Long, me};
  return inTransaction(call, [&]() -> HRESULT {
    Rows ev;
    HRESULT h = selectRows(tx, u"SELECT machine_id, event_time FROM tmachine_events WHERE machine_event_id = :me",
                           {meArg}, {{u"machine_id", 'l'}, {u"event_time", 't'}}, ev);
    if (FAILED(h)) return h;
    std::u16string points(kEventPoints);
    h = bindAndRun(tx,
                   (u"DELETE FROM tparam_values WHERE param_setting_id IN (SELECT param_setting_id FROM "
                    u"qx_recalc_settings) AND point_event_id IN " + points).c_str(),
                   {meArg});
    if (FAILED(h)) return h;
    h = bindAndRun(tx,
                   (u"DELETE FROM tcalculated_param_values WHERE calculated_param_setting_id IN (SELECT "
                    u"param_setting_id FROM qx_recalc_settings) AND point_event_id IN " + points).c_str(),
                   {meArg});
    if (FAILED(h) || ev.empty()) return h;
    LONG machine = ev[0][0].null ? 0 : static_cast<LONG>(ev[0][0].i);
    int64_t time = ev[0][1].i;
    Rows work;
    h = selectRows(tx,
                   u"SELECT v.param_setting_id AS s, v.param_value AS v, v.point_id AS p, CASE WHEN EXISTS "
                   u"(SELECT 1 FROM tcalculated_param_settings c WHERE c.param_setting_id = v.param_setting_id) "
                   u"THEN 1 ELSE 0 END AS calc FROM qx_recalc_values v "
                   u"WHERE v.param_setting_id IN (SELECT param_setting_id FROM qx_recalc_settings) "
                   u"AND v.seq = (SELECT max(v2.seq) FROM qx_recalc_values v2 WHERE v2.param_setting_id = "
                   u"v.param_setting_id AND v2.point_id = v.point_id) ORDER BY v.seq",
                   {}, {{u"s", 'l'}, {u"v", 'f'}, {u"p", 'l'}, {u"calc", 'l'}}, work);
    if (FAILED(h)) return h;
    for (const auto& w : work) {
      if (w[2].null) continue;  // a value without an owner has no point event
      LONG pe = 0;
      if (FAILED(h = ownerEvent(tx, me, static_cast<LONG>(w[2].i), machine, time, pe))) return h;
      Arg value = w[1].null ? Arg{u"v", Arg::Null} : Arg{u"v", Arg::Float, 0, w[1].f};
      h = bindAndRun(tx,
                     w[3].i ? u"INSERT INTO tcalculated_param_values (calculated_param_setting_id, point_event_id, "
                              u"calculated_param_value) VALUES (:s, :pe, :v)"
                            : u"INSERT INTO tparam_values (param_setting_id, point_event_id, param_value) "
                              u"VALUES (:s, :pe, :v)",
                     {{u"s", Arg::Long, w[0].i}, {u"pe", Arg::Long, pe}, value});
      if (FAILED(h)) return h;
    }
    return S_OK;
  });
}

// The region states of one inspection, replaced in one transaction: for each active region of a
// parameter with a value (stored or calculated) at the inspection's point events, the state the
// region rule gives for the value (the difference kinds: against the mean of the point's values
// over the region's interval up to the value's time).
HRESULT recalcRegions(ProcedureCall& call) {
  LONG me = 0;
  if (!call.getLong("MACHINE_EVENT_ID", me)) return S_OK;
  IARVTransaction* tx = call.transaction();
  Arg meArg{u"me", Arg::Long, me};
  return inTransaction(call, [&]() -> HRESULT {
    std::u16string points(kEventPoints);
    HRESULT h =
        bindAndRun(tx, (u"DELETE FROM tparam_region_values WHERE point_event_id IN " + points).c_str(), {meArg});
    if (FAILED(h)) return h;
    Rows r;
    h = selectRows(tx,
                   u"SELECT pr.param_region_id AS r, pr.param_region_type_id AS k, pr.high_alarm_level AS ha, "
                   u"pr.high_warning_level AS hw, pr.low_warning_level AS lw, pr.low_alarm_level AS la, "
                   u"pr.time_interval AS ti, x.v AS v, x.pe AS pe, pe.point_setting_id AS ps, pe.machine_id AS m, "
                   u"pe.sub_machine_id AS sm, pe.point_event_time AS t, x.s AS s FROM "
                   u"(SELECT param_setting_id AS s, point_event_id AS pe, param_value AS v FROM tparam_values "
                   u"UNION ALL SELECT calculated_param_setting_id, point_event_id, calculated_param_value "
                   u"FROM tcalculated_param_values) x "
                   u"JOIN tmachine_point_event_links l ON l.point_event_id = x.pe AND l.machine_event_id = :me "
                   u"JOIN tpoint_events pe ON pe.point_event_id = x.pe "
                   u"JOIN tparam_regions pr ON pr.param_setting_id = x.s AND pr.is_active <> 0 "
                   u"ORDER BY pr.param_region_id, x.pe",
                   {meArg},
                   {{u"r", 'l'}, {u"k", 'l'}, {u"ha", 'f'}, {u"hw", 'f'}, {u"lw", 'f'}, {u"la", 'f'}, {u"ti", 'l'},
                    {u"v", 'f'}, {u"pe", 'l'}, {u"ps", 'l'}, {u"m", 'l'}, {u"sm", 'l'}, {u"t", 't'}, {u"s", 'l'}},
                   r);
    if (FAILED(h)) return h;
    for (const auto& c : r) {
      PARAMREGIONREC_tag rec{};
      rec.high_alarm_level = c[2].f;
      rec.high_warning_level = c[3].f;
      rec.low_warning_level = c[4].f;
      rec.low_alarm_level = c[5].f;
      rec.Flags = (c[2].null ? 0 : PARAMREGION_FLAG_high_alarm_level) |
                  (c[3].null ? 0 : PARAMREGION_FLAG_high_warning_level) |
                  (c[4].null ? 0 : PARAMREGION_FLAG_low_warning_level) |
                  (c[5].null ? 0 : PARAMREGION_FLAG_low_alarm_level);
      // A NULL value is one that was not a number (SQLite keeps NaN as NULL).
      float v = c[7].null ? std::numeric_limits<float>::quiet_NaN() : c[7].f;
      LONG kind = static_cast<LONG>(c[1].i);
      if (kind == 2 || kind == 3) {
        float base = 0;
        int64_t end = c[12].i, start = end - (c[6].null ? 0 : c[6].i) * 10000000LL;
        bool noSub = c[11].null || c[11].i < 0;
        h = baseValue(tx,
                      {{u"m", Arg::Long, c[10].i}, {u"s", Arg::Long, c[11].i}, {u"p", Arg::Long, c[9].i},
                       {u"ps", Arg::Long, c[13].i}, {u"t1", Arg::Time, start}, {u"t2", Arg::Time, end}},
                      noSub, base);
        if (FAILED(h)) return h;
        v = kind == 2 ? qx::regionAbsoluteDifference(v, h == S_OK, base)
                      : qx::regionRelativeDifference(v, h == S_OK, base);
      }
      h = bindAndRun(tx,
                     u"INSERT INTO tparam_region_values (param_region_id, point_event_id, alarm_enum_id) "
                     u"VALUES (:r, :pe, :a)",
                     {{u"r", Arg::Long, c[0].i}, {u"pe", Arg::Long, c[8].i},
                      {u"a", Arg::Long, static_cast<int64_t>(qx::regionState(rec, v))}});
      if (FAILED(h)) return h;
    }
    return S_OK;
  });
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
