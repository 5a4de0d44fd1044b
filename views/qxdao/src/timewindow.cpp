#include "qxdao/timewindow.h"

#include <algorithm>
#include <limits>

#include "arvdb/arvdb.h"
#include "qx/civil.h"
#include "qx/oleauto.h"

namespace qx::dao {

TimeWindow TimeWindowOf(HRESULT readResult, const tagIntervProfile& profile) {
  TimeWindow w;
  if (readResult != S_OK || profile.mode == kIntervModeAll) return w;
  w.applies = true;
  w.start = profile.from;
  // The profile's end is a whole second (23:59:59 of its day) and the times are kept to the tick:
  // the window holds that second whole.
  constexpr uint64_t kTicksPerSecond = 10'000'000;
  const uint64_t to = qx::fileTimeToU64(profile.to);
  const uint64_t last = to / kTicksPerSecond * kTicksPerSecond + (kTicksPerSecond - 1);
  w.end = qx::u64ToFileTime(std::min<uint64_t>(last, std::numeric_limits<int64_t>::max()));
  return w;
}

TimeWindow ReadTimeWindow(IObjectContainer* container) {
  tagIntervProfile profile;
  HRESULT hr = ReadIntervProfile(&profile, container);
  return TimeWindowOf(hr, profile);
}

void AppendTimeCondition(std::u16string& sql, const TimeWindow& window, std::u16string_view column) {
  if (!window.applies) return;
  sql += u" AND ";
  sql += u"( ";
  sql += column;
  sql += u" >=:t1)";
  sql += u" AND ";
  sql += u"( ";
  sql += column;
  sql += u" <=:t2)";
}

HRESULT BindTimeWindow(IARVDataSet* dataSet, const TimeWindow& window) {
  if (!window.applies) return S_OK;
  if (!dataSet) return E_POINTER;
  HRESULT hr = dataSet->SetParamAsDateTime(u"t1", window.start, FALSE);
  if (FAILED(hr)) return hr;
  return dataSet->SetParamAsDateTime(u"t2", window.end, FALSE);
}

DATE OleDateOf(FILETIME time) {
  // Whole seconds, as the calendar conversion through a SYSTEMTIME gives them, without the
  // calendar fields (a listing converts every row's time).
  constexpr uint64_t kTicksPerSecond = 10'000'000;
  constexpr uint64_t kSecondsPerDay = 86'400;
  constexpr uint64_t kTicksPerDay = kSecondsPerDay * kTicksPerSecond;
  constexpr int64_t kFirstDay = qx::daysFromCivil(1601, 1, 1) - qx::daysFromCivil(1899, 12, 30);
  constexpr int64_t kLastDay = qx::daysFromCivil(9999, 12, 31) - qx::daysFromCivil(1899, 12, 30);
  const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  if (ticks >= (uint64_t(1) << 63)) return 0;  // no time
  const int64_t days = static_cast<int64_t>(ticks / kTicksPerDay) + kFirstDay;
  if (days > kLastDay) return 0;  // past the last day a DATE holds
  const double fraction = double(ticks % kTicksPerDay / kTicksPerSecond) / double(kSecondsPerDay);
  // Before 1899-12-30 the whole days count back and the fraction still counts forward.
  return days >= 0 ? double(days) + fraction : double(days) - fraction;
}

}  // namespace qx::dao
