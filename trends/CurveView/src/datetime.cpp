// The chart's date-time pattern language and the text of a date/time argument.
#include <cmath>

#include "init_var.h"
#include "qx/civil.h"

namespace curveview {

namespace {

using Parts = DateTimeParts;

// An OLE date: whole days since 1899-12-30 and, in the fraction's magnitude, the time of day
// (so -1.25 is 1899-12-29 06:00). Rounded to the millisecond.
Parts split(double oleDate) {
  Parts p;
  // Infinite, NaN or very distant values give the default parts. This also keeps the cast to
  // int64_t below within range.
  if (!std::isfinite(oleDate) || std::fabs(oleDate) > 3.0e6) return p;
  double whole = std::trunc(oleDate);
  int64_t msOfDay = std::llround(std::fabs(oleDate - whole) * 86400000.0);
  // Rounding can reach a whole day: 1.9999999999 leaves 86400000 ms, which becomes 00:00 of day 2
  // instead of hour 24.
  if (msOfDay >= 86400000) {
    msOfDay -= 86400000;
    whole += oleDate < 0 ? -1 : 1;
  }
  // 25569 is the OLE number of 1970-01-01, so the subtraction turns OLE days into days counted
  // from the Unix epoch.
  const qx::CivilDate date = qx::civilFromDays(static_cast<int64_t>(whole) - 25569);
  p.year = static_cast<int>(date.year);
  p.month = date.month;
  p.day = date.day;
  p.hour = static_cast<int>(msOfDay / 3600000);
  p.minute = static_cast<int>(msOfDay / 60000 % 60);
  p.second = static_cast<int>(msOfDay / 1000 % 60);
  p.ms = static_cast<int>(msOfDay % 1000);
  return p;
}

// Pads with zeros to at least the given width and does not cut longer numbers: num(7, 2) is "07",
// num(123, 1) is "123".
QString num(int v, int width) { return QStringLiteral("%1").arg(v, width, 10, QChar(u'0')); }

// Near the end of the string mid() returns a shorter piece, which compares unequal, so callers
// need no bounds check.
bool startsWithNoCase(const QString& s, qsizetype at, QStringView what) {
  return s.mid(at, what.size()).compare(what, Qt::CaseInsensitive) == 0;
}

}  // namespace

DateTimeParts DecodeDateTime(double oleDate) { return split(oleDate); }

double EncodeDate(int year, int month, int day) {
  const int64_t m0 = static_cast<int64_t>(month) - 1;
  // Floor division, so months outside 1..12 move the year. Month 14 gives m0 = 13, carry 1 and
  // February of the next year; month 0 gives m0 = -1, carry -1 and December of the year before.
  const int64_t carry = m0 >= 0 ? m0 / 12 : (m0 - 11) / 12;
  const int m = static_cast<int>(m0 - carry * 12) + 1;
  // The day is an offset from the first of the month, so day 0 is the last day of the month
  // before.
  return static_cast<double>(qx::daysFromCivil(year + carry, m, 1) + 25569 + (static_cast<int64_t>(day) - 1));
}

QString FormatDateTime(const QString& format, double oleDate) {
  const Parts p = split(oleDate);
  // A 12-hour clock when the format has a marker anywhere outside quotes.
  bool twelve = false;
  {
    // A separate pass is needed because in "hh:nn am/pm" the hour is written before the marker is
    // reached. A null quote means the scan is outside quotes.
    QChar quote;
    for (qsizetype i = 0; i < format.size(); ++i) {
      const QChar c = format[i];
      if (!quote.isNull()) {
        if (c == quote) quote = QChar();
        continue;
      }
      if (c == u'\'' || c == u'"') {
        quote = c;
      } else if (startsWithNoCase(format, i, u"am/pm") || startsWithNoCase(format, i, u"a/p")) {
        twelve = true;
      }
    }
  }
  const QString dateSep = SystemDateSeparator();
  const QString timeSep = SystemTimeSeparator();
  QString out;
  bool afterHour = false;
  qsizetype i = 0;
  const qsizetype n = format.size();
  while (i < n) {
    const QChar c = format[i];
    const QChar lc = c.toLower();
    qsizetype run = 1;
    while (i + run < n && format[i + run].toLower() == lc) ++run;
    if (c == u'\'' || c == u'"') {
      qsizetype j = i + 1;
      while (j < n && format[j] != c) ++j;
      out += format.mid(i + 1, j - i - 1);
      // A quote with no partner takes the rest of the format as literal text.
      i = j < n ? j + 1 : n;
      continue;
    }
    if (startsWithNoCase(format, i, u"am/pm")) {
      const QString s = p.hour < 12 ? QStringLiteral("am") : QStringLiteral("pm");
      out += format[i].isUpper() ? s.toUpper() : s;
      i += 5;
      continue;
    }
    if (startsWithNoCase(format, i, u"a/p")) {
      const QString s = p.hour < 12 ? QStringLiteral("a") : QStringLiteral("p");
      out += format[i].isUpper() ? s.toUpper() : s;
      i += 3;
      continue;
    }
    const int hour12 = p.hour % 12 == 0 ? 12 : p.hour % 12;
    switch (lc.unicode()) {
      case u'y':
        out += run <= 2 ? num(p.year % 100, 2) : num(p.year, 4);
        afterHour = false;
        break;
      case u'm':
        // An "m" or "mm" after an hour means minutes. Separators and literal text leave afterHour
        // set, so "hh:mm" gives minutes while "dd/mm" gives the month. Three or more letters mean
        // the month even after an hour, still written as a number.
        if (afterHour && run <= 2) {
          out += num(p.minute, run == 1 ? 1 : 2);
        } else {
          out += num(p.month, run == 1 ? 1 : 2);
        }
        afterHour = false;
        break;
      case u'd':
        out += num(p.day, run == 1 ? 1 : 2);
        afterHour = false;
        break;
      case u'h':
        out += num(twelve ? hour12 : p.hour, run == 1 ? 1 : 2);
        afterHour = true;
        break;
      case u'n':
        out += num(p.minute, run == 1 ? 1 : 2);
        afterHour = false;
        break;
      case u's':
        out += num(p.second, run == 1 ? 1 : 2);
        afterHour = false;
        break;
      case u'z':
        // For 7 ms, "z" or "zz" writes "7" and "zzz" writes "007".
        out += num(p.ms, run >= 3 ? 3 : 1);
        afterHour = false;
        break;
      case u'/':
        out += dateSep.repeated(run);
        break;
      case u':':
        out += timeSep.repeated(run);
        break;
      default:
        out += format.mid(i, run);
        break;
    }
    i += run;
  }
  return out;
}

QString FormatArgumentDateTime(double value, const QString& dateFormat, const QString& timeFormat,
                               bool showMilliseconds) {
  QString format = dateFormat;
  if (!dateFormat.isEmpty()) format += QStringLiteral("  ");
  format += timeFormat;
  QString text;
  if (!format.isEmpty()) text = FormatDateTime(format, value);
  if (showMilliseconds) {
    text += timeFormat.isEmpty() ? u' ' : u',';
    // Uses the same split as the text before it, so seconds and milliseconds agree after rounding:
    // 5.9996 s shows as 06,000.
    text += num(split(value).ms, 3);
  }
  return text;
}

}  // namespace curveview
