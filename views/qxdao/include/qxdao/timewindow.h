// The inspection time window of the data access servers: the container's interval profile read
// and rounded to whole days, as a condition on an event-time column with the markers :t1 and
// :t2, both ends included (the end is the last tick of the profile's last second).
#pragma once

#include <string>
#include <string_view>

#include "qx/types.h"
#include "qxfw/intervprofile.h"

struct IARVDataSet;

namespace qx::dao {

struct TimeWindow {
  bool applies = false;  // false: all data, no condition
  FILETIME start{};
  FILETIME end{};
};

// From the profile of the container's plants root. "All data", and any failure to read the
// profile, give no window.
TimeWindow ReadTimeWindow(IObjectContainer* container);
// The same from a record already read (the result of ReadIntervProfile and the record).
TimeWindow TimeWindowOf(HRESULT readResult, const tagIntervProfile& profile);

// Appends " AND ( <column> >=:t1) AND ( <column> <=:t2)" when the window applies.
void AppendTimeCondition(std::u16string& sql, const TimeWindow& window, std::u16string_view column);
// Binds t1 and t2 when the window applies; the first failing bind.
HRESULT BindTimeWindow(IARVDataSet* dataSet, const TimeWindow& window);

// An event time as the OLE date of the signal attributes (whole seconds); 0 when the time lies
// outside the dates an OLE date holds.
DATE OleDateOf(FILETIME time);

}  // namespace qx::dao
