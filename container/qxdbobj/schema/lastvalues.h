// The statements of the last values of a machine, shared by the stored procedures and the
// benchmark that measures the report's values store against raw SQLite on the same statements.
#pragma once

#include <string>

namespace qxdbschema {

// The values of a machine's parameters are in two tables, measured and calculated; their setting
// ids are the container's object tags, unique across both. Each statement of the last values
// reads both, the second a copy of the first over the calculated values.
inline std::string withCalculatedValues(const std::string& measured) {
  std::string calculated = measured;
  const auto replace = [&calculated](const std::string& from, const std::string& to) {
    for (size_t at = calculated.find(from); at != std::string::npos; at = calculated.find(from, at + to.size()))
      calculated.replace(at, from.size(), to);
  };
  replace("tparam_values pv", "tcalculated_param_values pv");
  replace("pv.param_setting_id", "pv.calculated_param_setting_id");
  replace("pv.param_value", "pv.calculated_param_value");
  return measured + " UNION ALL " + calculated;
}

// The parameter values of the machine's last inspection (the newest of its machine events that
// has point events) with their regions; :machine_id bound by the caller.
inline const std::string& lastInspectionSql() {
  static const std::string sql =
      withCalculatedValues(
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
          "ORDER BY me2.event_time DESC, me2.machine_event_id DESC LIMIT 1)") +
      " ORDER BY PARAM_SETTING_ID, PARAM_REGION_TYPE_ID";
  return sql;
}

}  // namespace qxdbschema
