/*
 * Converts between FILETIME and a Qt date and time field by field through SYSTEMTIME, with no time
 * zone shift either way; a failed conversion gives a default result or false.
 */
#include "qx/ui/datetime.h"

#include "qx/oleauto.h"

namespace qx::ui {

CalendarTime calendarTimeOf(const FILETIME& time) {
  SYSTEMTIME st{};
  if (!FileTimeToSystemTime(&time, &st)) return {};
  return {QDate(st.wYear, st.wMonth, st.wDay), QTime(st.wHour, st.wMinute, st.wSecond, st.wMilliseconds)};
}

bool fileTimeOf(const QDate& date, const QTime& time, FILETIME* out) {
  if (!out || !date.isValid() || !time.isValid() || date.year() < 1601 || date.year() > 30827) return false;
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(date.year());
  st.wMonth = static_cast<WORD>(date.month());
  st.wDay = static_cast<WORD>(date.day());
  // Qt counts Monday 1 to Sunday 7, SYSTEMTIME Sunday 0 to Saturday 6: 7 % 7 gives 0.
  st.wDayOfWeek = static_cast<WORD>(date.dayOfWeek() % 7);
  st.wHour = static_cast<WORD>(time.hour());
  st.wMinute = static_cast<WORD>(time.minute());
  st.wSecond = static_cast<WORD>(time.second());
  st.wMilliseconds = static_cast<WORD>(time.msec());
  return SystemTimeToFileTime(&st, out) != FALSE;
}

}  // namespace qx::ui
