// The raw inserts the report benchmarks fill their container databases with: a parameter's
// absolute region (alarm 10, warning 5), an inspection (a point event of a machine, its machine
// event and their link) and a parameter value of a point event.
#pragma once

#include <sqlite3.h>

#include <cstdint>

namespace qxbench {

class InspectionInserts {
 public:
  explicit InspectionInserts(sqlite3* db) {
    sqlite3_prepare_v2(db,
                       "INSERT INTO tparam_regions (param_region_id, param_setting_id, param_region_type_id, "
                       "is_active, high_alarm_level, high_warning_level) VALUES (?1, ?2, 1, 1, 10, 5)",
                       -1, &rg_, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO tpoint_events (point_event_id, point_setting_id, machine_id, sub_machine_id, "
                       "point_event_time) VALUES (?1, ?2, ?3, 0, ?4)",
                       -1, &pe_, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO tmachine_events (machine_event_id, machine_id, event_time) VALUES (?1, ?2, ?3)",
                       -1, &me_, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO tmachine_point_event_links (machine_event_id, point_event_id, link_type_id) "
                       "VALUES (?1, ?1, 4)",
                       -1, &ln_, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO tparam_values (param_setting_id, point_event_id, param_value) VALUES (?1, ?2, ?3)",
                       -1, &pv_, nullptr);
  }
  ~InspectionInserts() {
    for (sqlite3_stmt* s : {rg_, pe_, me_, ln_, pv_}) sqlite3_finalize(s);
  }
  InspectionInserts(const InspectionInserts&) = delete;
  InspectionInserts& operator=(const InspectionInserts&) = delete;

  void region(int64_t id, int64_t setting) {
    sqlite3_bind_int64(rg_, 1, id);
    sqlite3_bind_int64(rg_, 2, setting);
    step(rg_);
  }
  // The point event and the machine event both of the id, at time t.
  void inspection(int64_t id, int64_t point, int64_t machine, int64_t t) {
    sqlite3_bind_int64(pe_, 1, id);
    sqlite3_bind_int64(pe_, 2, point);
    sqlite3_bind_int64(pe_, 3, machine);
    sqlite3_bind_int64(pe_, 4, t);
    step(pe_);
    sqlite3_bind_int64(me_, 1, id);
    sqlite3_bind_int64(me_, 2, machine);
    sqlite3_bind_int64(me_, 3, t);
    step(me_);
    sqlite3_bind_int64(ln_, 1, id);
    step(ln_);
  }
  void value(int64_t setting, int64_t pointEvent, double v) {
    sqlite3_bind_int64(pv_, 1, setting);
    sqlite3_bind_int64(pv_, 2, pointEvent);
    sqlite3_bind_double(pv_, 3, v);
    step(pv_);
  }

 private:
  static void step(sqlite3_stmt* s) {
    sqlite3_step(s);
    sqlite3_reset(s);
  }
  sqlite3_stmt *rg_ = nullptr, *pe_ = nullptr, *me_ = nullptr, *ln_ = nullptr, *pv_ = nullptr;
};

}  // namespace qxbench
