// Calendar dates and times between FILETIME and Qt's QDate and QTime. The fields are taken as
// they stand, with no time-zone conversion: a FILETIME of local time gives the local reading.
// The conversions between UTC and local time are the platform's (FileTimeToLocalFileTime and
// LocalFileTimeToFileTime in qx/oleauto.h).
#pragma once

#include <QDate>
#include <QTime>

#include "qx/types.h"

namespace qx::ui {

struct CalendarTime {
  QDate date;
  QTime time;  // to the millisecond
  bool isValid() const { return date.isValid() && time.isValid(); }
};

// The date and time a FILETIME holds; both null when it is no time (2^63 ticks or more).
CalendarTime calendarTimeOf(const FILETIME& time);
// The FILETIME of a date and time; false when either is invalid or the date lies outside the
// years a FILETIME holds (1601 to 30827).
bool fileTimeOf(const QDate& date, const QTime& time, FILETIME* out);

}  // namespace qx::ui
