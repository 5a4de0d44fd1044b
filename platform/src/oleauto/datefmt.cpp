// GetDateFormat and GetTimeFormat over a small table of locales, and the user's default locale.
#include "qx/datefmt.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "qx/hresult.h"
#include "qx/oleauto.h"
#include "qx/sync.h"
#include "qx/text.h"

namespace {

// One locale's default pictures and the names put in place of their letters. The formatters index
// the name arrays straight from SYSTEMTIME fields, so Sunday must stay at 0, and January sits at 0
// because it is reached as wMonth - 1.
struct LocaleForms {
  LCID lcid;
  const char16_t* shortDate;
  const char16_t* longDate;
  const char16_t* time;
  const char16_t* shortTime;  // the time picture without seconds
  const char16_t* am;
  const char16_t* pm;
  const char16_t* era;
  const char16_t* dayNames[7];  // Sunday first
  const char16_t* dayAbbrev[7];
  const char16_t* monthNames[12];
  const char16_t* monthGenitive[12];  // null: the same as monthNames
  const char16_t* monthAbbrev[12];
};

#define QX_EN_DAYS u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"
#define QX_EN_DAYS3 u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"
#define QX_EN_MONTHS                                                                                          \
  u"January", u"February", u"March", u"April", u"May", u"June", u"July", u"August", u"September", u"October", \
      u"November", u"December"
#define QX_EN_MONTHS3 u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun", u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"

// An empty initialiser for monthGenitive leaves null pointers, and formatDate tests just the first
// of them, so a new locale must give either twelve genitive names or none. setUserDefaultLocale
// accepts exactly the ids listed here.
const LocaleForms kLocales[] = {
    {LOCALE_INVARIANT, u"MM/dd/yyyy", u"dddd, dd MMMM yyyy", u"HH:mm:ss", u"HH:mm", u"AM", u"PM", u"A.D.", {QX_EN_DAYS},
     {QX_EN_DAYS3}, {QX_EN_MONTHS}, {}, {QX_EN_MONTHS3}},
    {1033, u"M/d/yyyy", u"dddd, MMMM d, yyyy", u"h:mm:ss tt", u"h:mm tt", u"AM", u"PM", u"A.D.", {QX_EN_DAYS}, {QX_EN_DAYS3},
     {QX_EN_MONTHS}, {}, {QX_EN_MONTHS3}},
    {1049,
     u"dd.MM.yyyy",
     u"d MMMM yyyy 'г.'",
     u"H:mm:ss",
     u"H:mm",
     u"",
     u"",
     u"н.э.",
     {u"воскресенье", u"понедельник", u"вторник", u"среда", u"четверг", u"пятница", u"суббота"},
     {u"Вс", u"Пн", u"Вт", u"Ср", u"Чт", u"Пт", u"Сб"},
     {u"Январь", u"Февраль", u"Март", u"Апрель", u"Май", u"Июнь", u"Июль", u"Август", u"Сентябрь", u"Октябрь",
      u"Ноябрь", u"Декабрь"},
     {u"января", u"февраля", u"марта", u"апреля", u"мая", u"июня", u"июля", u"августа", u"сентября", u"октября",
      u"ноября", u"декабря"},
     {u"янв", u"фев", u"мар", u"апр", u"май", u"июн", u"июл", u"авг", u"сен", u"окт", u"ноя", u"дек"}},
};

#undef QX_EN_DAYS
#undef QX_EN_DAYS3
#undef QX_EN_MONTHS
#undef QX_EN_MONTHS3

// Marks the default as not worked out yet. It matches no id in kLocales, so setUserDefaultLocale
// can never store it.
constexpr LCID kUnset = 0xFFFFFFFF;
std::atomic<LCID> g_userLocale{kUnset};

// The first variable that is set and not empty decides, even when its value is not recognised:
// LC_ALL=C gives the invariant locale although LANG may say ru_RU.UTF-8.
LCID localeFromEnvironment() {
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    // Two leading letters are compared, so ru_RU.UTF-8 and plain ru both match, and any regional
    // English becomes 1033.
    if (std::strncmp(v, "ru", 2) == 0) return 1049;
    if (std::strncmp(v, "en", 2) == 0) return 1033;
    return LOCALE_INVARIANT;
  }
  return LOCALE_INVARIANT;
}

// Returns a pointer into the constant table, or null for a language it does not hold. The language
// id must match exactly: 2057 is not answered with the forms of 1033.
const LocaleForms* findLocale(LCID lcid) {
  // These three ids stand for the user's default. GetUserDefaultLCID returns an id from the table,
  // so the search below then succeeds.
  if (lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT || lcid == LOCALE_NEUTRAL)
    lcid = GetUserDefaultLCID();
  // The sort id in the high word does not change the forms.
  const LCID lang = LANGIDFROMLCID(lcid);
  for (const LocaleForms& l : kLocales)
    if (l.lcid == lang) return &l;
  return nullptr;
}

// Pads with zeros up to width but never cuts: 7 at width 2 gives "07", while 2024 at width 2 would
// give "2024". The widths passed here go up to 4, and the largest 32-bit value has ten digits, so
// 16 characters are enough.
void appendNumber(std::u16string& out, unsigned v, int width) {
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, "%0*u", width, v);
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char16_t>(buf[i]));
}

// Length of the run of equal characters starting at i, which must be a valid index. The result is
// at least 1, so loops that advance by it always move on.
size_t runLength(std::u16string_view p, size_t i) {
  size_t n = 1;
  while (i + n < p.size() && p[i + n] == p[i]) ++n;
  return n;
}

// Copies a quoted literal starting at p[i] == '\''; returns the index after it.
size_t copyQuoted(std::u16string_view p, size_t i, std::u16string& out) {
  ++i;
  while (i < p.size()) {
    if (p[i] == u'\'') {
      // Two quotes inside a literal stand for one: 'o''clock' gives o'clock.
      if (i + 1 < p.size() && p[i + 1] == u'\'') {
        out.push_back(u'\'');
        i += 2;
        continue;
      }
      return i + 1;
    }
    out.push_back(p[i++]);
  }
  // A literal without a closing quote runs to the end of the picture.
  return i;
}

// Expects a checked date: wMonth and wDayOfWeek are used as array indexes without a test here, and
// dateFormat makes sure of them first.
std::u16string formatDate(const LocaleForms& l, const SYSTEMTIME& st, std::u16string_view p) {
  // Russian month names take the genitive form next to a day number.
  bool hasDayNumber = false;
  // A separate pass is needed because the day number may stand after the month in the picture.
  for (size_t i = 0; i < p.size();) {
    // A letter d inside quoted text must not count as a day number, so literals are stepped over
    // and their text thrown away.
    if (p[i] == u'\'') {
      std::u16string skip;
      i = copyQuoted(p, i, skip);
      continue;
    }
    const size_t n = runLength(p, i);
    if (p[i] == u'd' && n <= 2) hasDayNumber = true;
    i += n;
  }
  std::u16string out;
  for (size_t i = 0; i < p.size();) {
    const char16_t c = p[i];
    if (c == u'\'') {
      i = copyQuoted(p, i, out);
      continue;
    }
    const size_t n = runLength(p, i);
    switch (c) {
      case u'd':
        if (n == 1 || n == 2) appendNumber(out, st.wDay, static_cast<int>(n));
        else if (n == 3) out += l.dayAbbrev[st.wDayOfWeek];
        else out += l.dayNames[st.wDayOfWeek];
        break;
      case u'M':
        // With 1049 and 5 March 2024, "d MMMM" gives "5 марта" and "MMMM yyyy" gives "Март 2024".
        // Three letters give the abbreviation whether or not there is a day number.
        if (n == 1 || n == 2) appendNumber(out, st.wMonth, static_cast<int>(n));
        else if (n == 3) out += l.monthAbbrev[st.wMonth - 1];
        else out += (hasDayNumber && l.monthGenitive[0]) ? l.monthGenitive[st.wMonth - 1] : l.monthNames[st.wMonth - 1];
        break;
      case u'y':
        // For 2005, "y" gives 5, "yy" gives 05, and three or more letters give 2005.
        if (n <= 2) appendNumber(out, st.wYear % 100, static_cast<int>(n));
        else appendNumber(out, st.wYear, 4);
        break;
      case u'g':
        out += l.era;
        break;
      default:
        // Separators and letters without a meaning in a date are copied as they stand, the whole
        // run at once.
        out.append(n, c);
        break;
    }
    i += n;
  }
  return out;
}

bool isTimeElement(char16_t c) { return c == u'h' || c == u'H' || c == u'm' || c == u's' || c == u't'; }

// Walks the picture once, replacing element runs and copying the rest. With TIME_NOSECONDS,
// "h:mm:ss tt" at 15:07 first grows to "3:07:", is cut back to "3:07" when ss is dropped, and ends
// as "3:07 PM".
std::u16string formatTime(const LocaleForms& l, DWORD flags, const SYSTEMTIME& st, std::u16string_view p) {
  std::u16string out;
  // Where the text stood after the last element written: a dropped element also drops the
  // separators written since then.
  size_t afterElement = 0;
  bool anyElement = false;
  for (size_t i = 0; i < p.size();) {
    const char16_t c = p[i];
    if (c == u'\'') {
      i = copyQuoted(p, i, out);
      continue;
    }
    const size_t n = runLength(p, i);
    i += n;
    if (!isTimeElement(c)) {
      out.append(n, c);
      continue;
    }
    const bool drop = (c == u's' && (flags & (TIME_NOSECONDS | TIME_NOMINUTESORSECONDS))) ||
                      (c == u'm' && (flags & TIME_NOMINUTESORSECONDS)) ||
                      (c == u't' && (flags & (TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT)));
    if (drop) {
      // The separators written since the last element go with it; a dropped first element takes
      // the separators that follow it instead.
      if (anyElement) {
        // Quoted text written since the last element is cut off as well, not just punctuation.
        out.resize(afterElement);
      } else {
        // With "tt h:mm" and TIME_NOTIMEMARKER this skips the space after tt, so the result does
        // not begin with a blank. The skipping stops at a quote, so a literal that follows is
        // kept.
        out.clear();
        while (i < p.size() && p[i] != u'\'' && !isTimeElement(p[i])) ++i;
      }
      continue;
    }
    const int width = n >= 2 ? 2 : 1;
    switch (c) {
      case u'h':
        // The 24-hour flag overrides the 12-hour letter. Otherwise hours 0 and 12 are both written
        // as 12, and 15 becomes 3.
        if (flags & TIME_FORCE24HOURFORMAT) appendNumber(out, st.wHour, width);
        else appendNumber(out, st.wHour % 12 == 0 ? 12 : st.wHour % 12, width);
        break;
      case u'H':
        appendNumber(out, st.wHour, width);
        break;
      case u'm':
        appendNumber(out, st.wMinute, width);
        break;
      case u's':
        appendNumber(out, st.wSecond, width);
        break;
      case u't': {
        std::u16string_view marker = st.wHour < 12 ? l.am : l.pm;
        // A single t takes the first character of the marker. The markers of 1049 are empty, and
        // substr(0, 1) on an empty view gives an empty view.
        out += n == 1 ? marker.substr(0, 1) : marker;
        break;
      }
    }
    // Moved forward after a written element only, so several drops in a row cut back to the same
    // place: "h:mm:ss" without minutes and seconds ends as the hour alone.
    afterElement = out.size();
    anyElement = true;
  }
  return out;
}

int fail(DWORD err) {
  SetLastError(err);
  return 0;
}

// Hands the text to the caller's buffer and returns its length with the terminator, or 0 with the
// last error set. A cch of 0 asks for the size: "05.03.2024" needs 11. A buffer that is too small
// is left untouched.
template <class Char>
int deliver(const std::u16string& text, Char* buf, int cch) {
  if (cch < 0 || (cch > 0 && !buf)) return fail(ERROR_INVALID_PARAMETER);
  if constexpr (sizeof(Char) == 2) {
    const int need = static_cast<int>(text.size()) + 1;
    if (cch == 0) return need;
    if (cch < need) return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buf, text.data(), text.size() * 2);
    buf[text.size()] = 0;
    return need;
  } else {
    // The narrow form is UTF-8, so cch and the result count bytes here: a Cyrillic letter takes
    // two.
    const std::string narrow = qx::toUtf8(text);
    const int need = static_cast<int>(narrow.size()) + 1;
    if (cch == 0) return need;
    if (cch < need) return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buf, narrow.data(), narrow.size());
    buf[narrow.size()] = 0;
    return need;
  }
}

// A null picture selects the locale's own; a null time selects the current local time.
template <class Char>
int timeFormat(LCID lcid, DWORD flags, const SYSTEMTIME* time, std::u16string_view* picture, Char* buf, int cch) {
  const LocaleForms* l = findLocale(lcid);
  if (!l) return fail(ERROR_INVALID_PARAMETER);
  // The 0x80000000 bit is accepted, but formatTime does not look at it.
  if (flags & ~(TIME_NOMINUTESORSECONDS | TIME_NOSECONDS | TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT | 0x80000000u))
    return fail(ERROR_INVALID_FLAGS);
  SYSTEMTIME st{};
  if (time) st = *time;
  else GetLocalTime(&st);
  // The whole time is checked, including fields the picture does not show. The date fields are not
  // looked at.
  if (st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 || st.wMilliseconds > 999)
    return fail(ERROR_INVALID_PARAMETER);
  return deliver(formatTime(*l, flags, st, picture ? *picture : std::u16string_view(l->time)), buf, cch);
}

// Works like timeFormat, with a null picture meaning the short date unless DATE_LONGDATE is given.
template <class Char>
int dateFormat(LCID lcid, DWORD flags, const SYSTEMTIME* date, std::u16string_view* picture, Char* buf, int cch) {
  const LocaleForms* l = findLocale(lcid);
  if (!l) return fail(ERROR_INVALID_PARAMETER);
  if (flags & ~(DATE_SHORTDATE | DATE_LONGDATE | 0x80000000u)) return fail(ERROR_INVALID_FLAGS);
  if ((flags & DATE_SHORTDATE) && (flags & DATE_LONGDATE)) return fail(ERROR_INVALID_FLAGS);
  // The two flags choose a built-in picture, so they contradict a picture given by the caller.
  if (picture && (flags & (DATE_SHORTDATE | DATE_LONGDATE))) return fail(ERROR_INVALID_FLAGS);
  SYSTEMTIME st{};
  if (date) st = *date;
  else GetLocalTime(&st);
  // Only the date matters: the day of the week is worked out, not taken from the caller.
  SYSTEMTIME day{st.wYear, st.wMonth, 0, st.wDay, 0, 0, 0, 0};
  FILETIME ft{};
  // The round trip does two jobs: a date that cannot be converted fails here, and the way back
  // fills in wDayOfWeek, which formatDate needs as an index.
  if (!SystemTimeToFileTime(&day, &ft) || !FileTimeToSystemTime(&ft, &day)) return fail(ERROR_INVALID_PARAMETER);
  std::u16string_view p = picture ? *picture : std::u16string_view((flags & DATE_LONGDATE) ? l->longDate : l->shortDate);
  return deliver(formatDate(*l, day, p), buf, cch);
}

}  // namespace

// The environment is read on first use and the answer is kept, so later changes to the variables
// have no effect.
LCID GetUserDefaultLCID() {
  LCID v = g_userLocale.load();
  if (v == kUnset) {
    LCID env = localeFromEnvironment();
    // Stores the value only if the default is still unset. If another thread or
    // setUserDefaultLocale got in first, its value stays and the load below returns it.
    g_userLocale.compare_exchange_strong(v, env);
    v = g_userLocale.load();
  }
  return v;
}

namespace qx {

// Takes effect for the whole process and replaces a default taken from the environment. The id
// must equal a table entry in full; otherwise nothing changes and the result is false.
bool setUserDefaultLocale(LCID lcid) {
  for (const LocaleForms& l : kLocales) {
    if (l.lcid == lcid) {
      g_userLocale.store(lcid);
      return true;
    }
  }
  return false;
}

// Gives the short date, a space and the time, or an empty string when either part cannot be
// formatted. For 1049 that is "05.03.2024 14:07:09".
std::u16string userDateTimeText(const SYSTEMTIME& st, bool timeAtMidnight) {
  char16_t day[80] = {};
  char16_t time[80] = {};
  if (GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, day, 80) == 0) return {};
  // Milliseconds are not considered: 00:00:00.500 still counts as midnight and gives the date
  // alone.
  if (!timeAtMidnight && st.wHour == 0 && st.wMinute == 0 && st.wSecond == 0) return day;
  if (GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, time, 80) == 0) return {};
  return std::u16string(day) + u' ' + time;
}

}  // namespace qx

int GetTimeFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, const char16_t* lpFormat,
                   char16_t* lpTimeStr, int cchTime) {
  // The pointer passed on tells a null picture, meaning the default one, from an empty picture,
  // which formats to an empty text.
  std::u16string_view p;
  if (lpFormat) p = lpFormat;
  return timeFormat(Locale, dwFlags, lpTime, lpFormat ? &p : nullptr, lpTimeStr, cchTime);
}

int GetTimeFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, const char* lpFormat, char* lpTimeStr,
                   int cchTime) {
  std::u16string wide;
  std::u16string_view p;
  // p is a view into wide, so wide has to live until timeFormat returns.
  if (lpFormat) p = wide = qx::toUtf16(lpFormat);
  return timeFormat(Locale, dwFlags, lpTime, lpFormat ? &p : nullptr, lpTimeStr, cchTime);
}

int GetDateFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, const char16_t* lpFormat,
                   char16_t* lpDateStr, int cchDate) {
  std::u16string_view p;
  if (lpFormat) p = lpFormat;
  return dateFormat(Locale, dwFlags, lpDate, lpFormat ? &p : nullptr, lpDateStr, cchDate);
}

int GetDateFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, const char* lpFormat, char* lpDateStr,
                   int cchDate) {
  std::u16string wide;
  std::u16string_view p;
  // As in GetTimeFormatA, wide owns the characters that p looks at during the call.
  if (lpFormat) p = wide = qx::toUtf16(lpFormat);
  return dateFormat(Locale, dwFlags, lpDate, lpFormat ? &p : nullptr, lpDateStr, cchDate);
}

namespace {

// The first character of a picture that is neither a picture letter nor quoted text.
std::u16string pictureSeparator(std::u16string_view picture) {
  bool quoted = false;
  for (char16_t c : picture) {
    if (c == u'\'') {
      // A doubled quote flips the state twice and so leaves it as it was.
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    // Spaces are passed over too: "dd.MM.yyyy" gives "." and "H:mm:ss" gives ":".
    if (!letter && c != u' ') return std::u16string(1, c);
  }
  return {};
}

}  // namespace

namespace {

// The text of a locale item; false for an item not kept.
bool localeText(const LocaleForms& l, DWORD item, std::u16string& text) {
  const bool russian = l.lcid == 1049;
  switch (item) {
    // With 1049 the comma is the decimal mark, so lists are separated by a semicolon.
    case LOCALE_SLIST: text = russian ? u";" : u","; return true;
    case LOCALE_SDECIMAL: text = russian ? u"," : u"."; return true;
    case LOCALE_SDATE: text = pictureSeparator(l.shortDate); return true;
    case LOCALE_STIME: text = pictureSeparator(l.time); return true;
    case LOCALE_SSHORTDATE: text = l.shortDate; return true;
    case LOCALE_STIMEFORMAT: text = l.time; return true;
    case LOCALE_SSHORTTIME: text = l.shortTime; return true;
    default: return false;
  }
}

template <class Char>
int localeInfo(LCID lcid, DWORD item, Char* buf, int cch) {
  const LocaleForms* l = findLocale(lcid);
  // Buffer arguments are checked before the item, so a bad buffer is reported as
  // ERROR_INVALID_PARAMETER even when the item is unknown too.
  if (!l || cch < 0 || (cch > 0 && !buf)) return fail(ERROR_INVALID_PARAMETER);
  std::u16string text;
  if (!localeText(*l, item, text)) return fail(ERROR_INVALID_FLAGS);
  return deliver(text, buf, cch);
}

}  // namespace

int GetLocaleInfoW(LCID Locale, DWORD LCType, char16_t* lpLCData, int cchData) {
  return localeInfo(Locale, LCType, lpLCData, cchData);
}

int GetLocaleInfoA(LCID Locale, DWORD LCType, char* lpLCData, int cchData) {
  return localeInfo(Locale, LCType, lpLCData, cchData);
}
