// The time argument axis: the calendar unit of the view, ticks on whole units, the displayed
// range from the aligned ticks, tick texts with the date under the time where it changes, the
// unit words. The calendar is computed on whole milliseconds (date-times are days since
// 30 December 1899, no time zone).
#include <algorithm>
#include <cmath>

#include "init_var.h"
#include "qx/civil.h"
#include "tpict.h"

namespace curveview {

namespace {

constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kMsPerHour = 3600000;
constexpr int64_t kMsPerMinute = 60000;
constexpr double kLastDay = 2958465.0;  // 31 December 9999

using qx::floorDiv;
// Integer division cuts towards zero, which is already the ceiling for a negative quotient, so 1
// is added just for a positive one with a remainder: 7 / 3 gives 3, -7 / 3 gives -2.
int64_t ceilOfDiv(int64_t a, int64_t b) { return a / b + ((a % b != 0 && (a < 0) == (b < 0)) ? 1 : 0); }

// Gives 1 for k of 0 or less. An int64_t holds powers up to 10^18; the search below stops at 12.
int64_t pow10i(int k) {
  int64_t p = 1;
  while (k-- > 0) p *= 10;
  return p;
}

struct Fields {
  int year, month, day, hour, minute, second, ms;
  int64_t dayMs;  // the date's midnight
};

// Floor division keeps the rest of the day non-negative before the epoch too: -1 ms is day -1 at
// 23:59:59.999.
Fields fieldsOf(int64_t ms) {
  const int64_t days = floorDiv(ms, kMsPerDay);
  const DateTimeParts d = DecodeDateTime(static_cast<double>(days));
  const int64_t of = ms - days * kMsPerDay;
  return {d.year,
          d.month,
          d.day,
          static_cast<int>(of / kMsPerHour),
          static_cast<int>(of / kMsPerMinute % 60),
          static_cast<int>(of / 1000 % 60),
          static_cast<int>(of % 1000),
          days * kMsPerDay};
}

double daysOfMs(int64_t ms) { return static_cast<double>(ms) / static_cast<double>(kMsPerDay); }

bool sameDate(double a, double b) {
  const DateTimeParts x = DecodeDateTime(a), y = DecodeDateTime(b);
  return x.year == y.year && x.month == y.month && x.day == y.day;
}

}  // namespace

QString TimeUnitWord(int unit) {
  if (unit < tuFraction || unit > tuYear) return {};
  // The word table runs opposite to the unit numbers, hence 7 - unit.
  return TimeUnitText(7 - unit);
}

// Time of the tick that lies offset units after the first. Units up to a day have a fixed length
// and are added; months and years differ in length and go through the calendar.
double TimeTickTime(int unit, double displayedMin, int first, int offset, int scaleExponent) {
  const DateTimeParts p = DecodeDateTime(displayedMin);
  const double date = EncodeDate(p.year, p.month, p.day);
  switch (unit) {
    case tuFraction:
      // Fractions count from the start of the minute, not from displayedMin: first 125, offset 5
      // and exponent -1 give 130 tenths, 13 s into the minute.
      return date + (p.hour * 60 + p.minute) / 1440.0 +
             (static_cast<double>(first) + offset) * std::pow(10.0, scaleExponent) / 86400.0;
    case tuSecond:
      return displayedMin + offset / 86400.0;
    case tuMinute:
      return displayedMin + offset / 1440.0;
    case tuHour:
      return displayedMin + offset / 24.0;
    case tuDay:
      return displayedMin + offset;
    case tuMonth:
      // The sum can pass 12, as with November and offset 3, which gives month 14; EncodeDate() has
      // to carry it into the next year.
      return EncodeDate(p.year, p.month + offset, 1);
    case tuYear:
      return EncodeDate(first + offset, 1, 1);
    default:
      return displayedMin;
  }
}

QString TimeTickText(int unit, double displayedMin, int first, int /*last*/, int offset, int previousOffset,
                     int scaleExponent) {
  const double t = TimeTickTime(unit, displayedMin, first, offset, scaleExponent);
  const QString date = FormatDateTime(QStringLiteral("dd/mm/yyyy"), t);
  if (unit < tuFraction || unit > tuHour) return date;
  QString text = FormatDateTime(QStringLiteral("hh:nn:ss"), t);
  if (unit == tuFraction) text += QString::asprintf(",%03u", static_cast<unsigned>(DecodeDateTime(t).ms));
  // The date goes under the first tick and under a tick whose date differs from the previous
  // one's: with hour ticks at 22:00 and 00:00, the second gets it as well.
  if (offset == 0 || !sameDate(t, TimeTickTime(unit, displayedMin, first, previousOffset, scaleExponent)))
    text += u'\n' + date;
  return text;
}

// Picks the largest unit that the view spans often enough and sets the first and last tick in it,
// counted within the next larger unit. displayedMax is left to ComputeTimeTicks(). A state
// returned unchanged means that the range could not be used or was already there.
int8_t TgrAxe::ComputeTimeRange() {
  if (state >= kStateRange) return state;
  const double s = effectiveMin, e = effectiveMax;
  if (!std::isfinite(s) || !std::isfinite(e)) return state;
  if ((e - s) * 86400.0 < kMinTimeWidthSeconds) {
    // The previous view again; one as short would be restored for ever: the full range then.
    if ((previousViewMax - previousViewMin) * 86400.0 < kMinTimeWidthSeconds) SetMode(0);
    else SetViewRange(previousViewMin, previousViewMax);
    // The view has just been changed, so the work starts over: the state is reset and the caller
    // learns of it by kStateRestart.
    state = kStateNone;
    return kStateRestart;
  }
  // Dates before 1899 are not shown; nor are those past the calendar.
  if (s < 0.0 || e > kLastDay) return state;
  // Rounded to whole milliseconds, so that the divisions below are exact; the end is kept at least
  // 1 ms after the start.
  const int64_t start = std::llround(s * static_cast<double>(kMsPerDay));
  const int64_t end = std::max<int64_t>(std::llround(e * static_cast<double>(kMsPerDay)), start + 1);
  const Fields a = fieldsOf(start), b = fieldsOf(end);
  scaleExponent = 0;
  exponent = 0;
  int64_t minMs = 0;
  const int months = (b.year - a.year) * 12 + b.month - a.month;
  // Counts the units touched, not the full ones: 10:59 to 12:01 touches the hours 10, 11 and 12,
  // so hours is 3 and the ticks run from 10 to 13.
  const int64_t days = ceilOfDiv(end, kMsPerDay) - floorDiv(start, kMsPerDay);
  const int64_t hours = ceilOfDiv(end, kMsPerHour) - floorDiv(start, kMsPerHour);
  const int64_t minutes = ceilOfDiv(end, kMsPerMinute) - floorDiv(start, kMsPerMinute);
  const int64_t seconds = ceilOfDiv(end, 1000) - floorDiv(start, 1000);
  // The tests go from the largest unit to the smallest and the first match wins, so their order
  // matters.
  if (b.year - a.year >= 2) {
    timeUnit = tuYear;
    firstTick = a.year;
    lastTick = b.year + 1;
    displayedMin = EncodeDate(a.year, 1, 1);
  } else if (months >= 2) {
    timeUnit = tuMonth;
    firstTick = a.month;
    // May pass 12, as months go on counting from January of the first year: November to February
    // gives 11 to 15, where 15 is the following March.
    lastTick = a.month + months + 1;
    displayedMin = EncodeDate(a.year, a.month, 1);
  } else if (days >= 3) {
    timeUnit = tuDay;
    firstTick = a.day;
    lastTick = a.day + static_cast<int>(days);
    displayedMin = daysOfMs(a.dayMs);
  } else if (hours >= 3) {
    timeUnit = tuHour;
    firstTick = a.hour;
    lastTick = a.hour + static_cast<int>(hours);
    minMs = a.dayMs + a.hour * kMsPerHour;
    displayedMin = daysOfMs(minMs);
  } else if (minutes >= 3) {
    timeUnit = tuMinute;
    firstTick = a.minute;
    lastTick = a.minute + static_cast<int>(minutes);
    minMs = a.dayMs + a.hour * kMsPerHour + a.minute * kMsPerMinute;
    displayedMin = daysOfMs(minMs);
  } else if (seconds >= 3) {
    timeUnit = tuSecond;
    firstTick = a.second;
    lastTick = a.second + static_cast<int>(seconds);
    minMs = a.dayMs + a.hour * kMsPerHour + a.minute * kMsPerMinute + a.second * 1000;
    displayedMin = daysOfMs(minMs);
  } else {
    // Fractions: u the seconds within the minute, w the duration, c their sum, in units of
    // 10^-k seconds until the duration spans 3 units.
    timeUnit = tuFraction;
    const int64_t u = a.second * 1000 + a.ms, w = end - start, c = u + w;
    // For a view of 20 ms starting at 12.345 s, k stops at 3 and the ticks run from 12345 to
    // 12365. The limit on c keeps c * 10^k below 10^12, so that after the division by 1000 the
    // ticks fit an int.
    int k = 0;
    while (k < 12 && w * pow10i(k) < 3000 && c * pow10i(k) < 100000000000LL) ++k;
    scaleExponent = -k;
    int last = static_cast<int>(ceilOfDiv(c * pow10i(k), 1000));
    int first = static_cast<int>(floorDiv(u * pow10i(k), 1000));
    // Equal ends would leave no division, so the range is widened, but never to before the start
    // of the minute.
    if (last - first < 0.01) {
      last += 1;
      if (first > 0) first -= 1;
    }
    firstTick = first;
    lastTick = last;
    minMs = a.dayMs + a.hour * kMsPerHour + a.minute * kMsPerMinute;
    displayedMin = daysOfMs(minMs) + first * std::pow(10.0, scaleExponent) / 86400.0;
  }
  state = kStateRange;
  return state;
}

// Aligns the range from ComputeTimeRange() to round ticks, sets both displayed ends from them and
// raises the state to computed. It does nothing in another state or when no two ticks fit.
int8_t TgrAxe::ComputeTimeTicks(TCanvas& canvas) {
  if (state != kStateRange) return state;
  // MaxTicks() counts ticks, and there is one division fewer.
  const int hi0 = owner_->MaxTicks(canvas, 0) - 1;
  if (hi0 <= 0) return state;
  int lo = std::min(3, hi0), hi = hi0;
  int span = lastTick - firstTick;
  // Every unit can have its own tick here, so the search is tied to exactly span divisions, with 3
  // as the least: the hours 10 to 13 give lo = hi = 3.
  if (span <= hi) {
    if (span < 3) {
      lastTick = firstTick + 3;
      span = 3;
    }
    lo = hi = span;
  }
  const NiceDivisions r = SearchNiceDivisions(lo, hi, firstTick, lastTick, timeUnit);
  if (r.divisions < 1) return state;
  const DateTimeParts p = DecodeDateTime(displayedMin);
  // Ticks are counted from the start of the next larger unit, so each case rebuilds that start
  // from the old displayedMin and adds r.first. Whole milliseconds avoid adding up rounding
  // errors.
  const int64_t dayMs = static_cast<int64_t>(EncodeDate(p.year, p.month, p.day)) * kMsPerDay;
  const int span2 = r.last - r.first;
  switch (timeUnit) {
    case tuFraction: {
      const double minute = daysOfMs(dayMs + p.hour * kMsPerHour + p.minute * kMsPerMinute);
      const double unit = std::pow(10.0, scaleExponent) / 86400.0;
      displayedMin = minute + r.first * unit;
      displayedMax = displayedMin + span2 * unit;
      break;
    }
    case tuSecond: {
      const int64_t m = dayMs + p.hour * kMsPerHour + p.minute * kMsPerMinute + r.first * int64_t{1000};
      displayedMin = daysOfMs(m);
      displayedMax = daysOfMs(m + span2 * int64_t{1000});
      break;
    }
    case tuMinute: {
      const int64_t m = dayMs + p.hour * kMsPerHour + r.first * kMsPerMinute;
      displayedMin = daysOfMs(m);
      displayedMax = daysOfMs(m + span2 * kMsPerMinute);
      break;
    }
    case tuHour: {
      const int64_t m = dayMs + r.first * kMsPerHour;
      displayedMin = daysOfMs(m);
      displayedMax = daysOfMs(m + span2 * kMsPerHour);
      break;
    }
    case tuDay:
      displayedMin = EncodeDate(p.year, p.month, r.first);
      displayedMax = displayedMin + span2;
      break;
    case tuMonth:
      displayedMin = EncodeDate(p.year, r.first, 1);
      // Both ends come from the calendar, as months have no fixed length; the month number may
      // again pass 12.
      displayedMax = EncodeDate(p.year, r.first + span2, 1);
      break;
    default:
      displayedMin = EncodeDate(r.first, 1, 1);
      displayedMax = EncodeDate(r.last, 1, 1);
      break;
  }
  firstTick = r.first;
  lastTick = r.last;
  tickStep = r.step;
  // One tick more than divisions, limited to what a uint8_t holds.
  owner_->argTickCount = static_cast<uint8_t>(std::min(r.divisions + 1, 255));
  state = kStateComputed;
  // At least a millisecond per tick: the view is widened to that and the picture prepared again.
  const int ticks = r.divisions + 1;
  if ((effectiveMax - effectiveMin) * 86400.0 / ticks < kMinTimeWidthSeconds) {
    double hiEnd = effectiveMin + ticks * kMinTimeWidthSeconds / 86400.0;
    // Rounding can leave the new width a trace below the limit, which would bring on the same
    // restart again. The end is therefore raised by the smallest possible steps, 64 at most.
    for (int i = 0; i < 64 && (hiEnd - effectiveMin) * 86400.0 / ticks < kMinTimeWidthSeconds; ++i)
      hiEnd = std::nextafter(hiEnd, HUGE_VAL);
    // Saved before the view is overwritten, because ComputeTimeRange() goes back to it when a view
    // is too short.
    previousViewMin = viewMin;
    previousViewMax = viewMax;
    viewMin = effectiveMin;
    viewMax = hiEnd;
    SetMode(1);
    state = kStateNone;
    return kStateRestart;
  }
  return state;
}

}  // namespace curveview
