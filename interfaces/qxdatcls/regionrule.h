// The alarm-region rule: the state of a compared value by the switched-on levels of a region's
// settings record, and the compared values of the difference kinds. The region objects and the
// database's region recalculation both take their states from here.
#pragma once

#include <cmath>

#include "qxdatcls/templates_settings.h"

namespace qx {

// Alarm states of a region, as region value rows keep them.
enum : DWORD {
  kRegionStateInvalid = 1,  // a value that is not a number
  kRegionStatePassive = 2,
  kRegionStateLowWarning = 3,
  kRegionStateHighWarning = 4,
  kRegionStateLowAlarm = 5,
  kRegionStateHighAlarm = 6,
};

// The first test that holds decides (high alarm, high warning, low alarm, low warning), else
// passive; not a number is invalid.
inline DWORD regionState(const PARAMREGIONREC_tag& r, float v) {
  if (std::isnan(v)) return kRegionStateInvalid;
  if ((r.Flags & PARAMREGION_FLAG_high_alarm_level) && v >= r.high_alarm_level) return kRegionStateHighAlarm;
  if ((r.Flags & PARAMREGION_FLAG_high_warning_level) && v >= r.high_warning_level) return kRegionStateHighWarning;
  if ((r.Flags & PARAMREGION_FLAG_low_alarm_level) && !(v > r.low_alarm_level)) return kRegionStateLowAlarm;
  if ((r.Flags & PARAMREGION_FLAG_low_warning_level) && !(v > r.low_warning_level)) return kRegionStateLowWarning;
  return kRegionStatePassive;
}

// The compared values of the difference kinds from the watched value v and the base value b
// (hasBase false: none was had): 0 without a base, and for the percentage also when b is 0 or not
// a number.
inline float regionAbsoluteDifference(float v, bool hasBase, float b) { return hasBase ? v - b : 0.0f; }
inline float regionRelativeDifference(float v, bool hasBase, float b) {
  if (!hasBase || b == 0.0f || std::isnan(b)) return 0.0f;
  return (v / b - 1.0f) * 100.0f;
}

}  // namespace qx
