// What every unit of the trend chart control shares: texts by number from the control's resource
// library in the control's language, captions and hints from tables of numbers, message boxes of
// resource texts, the save messages, menu copies for the graph-zone menu, the date and time
// patterns with their separators, the text of a date/time argument, number formats, strings in
// streams and the point-in-rectangle test.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qx/module.h"
#include "qx/storage.h"
#include "qx/types.h"

class QAction;
class QMenu;
class QObject;
class QWidget;

namespace curveview {

// The language of every resource text of the control; 1049 until the control object sets it.
LANGID ControlLangId();
void SetControlLangId(LANGID language);
// The control's resource library ("CurveViewRes.dll", loaded by plain name from the resource
// folder); null while not loaded. The control object owns it; SetResLibrary does not free the
// previous handle.
HMODULE ResLibrary();
void SetResLibrary(HMODULE module);
// The library that holds the control's own images (CurveView.qxres, attached to the handle of
// CurveView.so); loaded by plain name on first use, null when missing.
HMODULE ControlModule();

// Time unit words by index 0..6 (year, month, day, hour, minute, second, seconds with
// milliseconds); the time axis asks for them by its unit (TimeUnitWord, tpict.h).
QString TimeUnitText(int index);
void SetTimeUnitText(int index, const QString& word);

// Copies text id of the module in the language into buffer, at most maxChars UTF-16 units and a
// terminator: 0, 0xFFFF without module, else the lookup's error (no other language is tried).
DWORD LoadResStringW(HMODULE module, UINT id, LANGID language, char16_t* buffer, int maxChars);
// The text of ResLibrary in ControlLangId, cut to 254 units; false without the library or when
// the text is missing (an id without text in a present block is missing too).
bool LoadResText(UINT id, std::string& text);
bool LoadResText(UINT id, QString& text);
// The text or the fallback.
QString ResTextOr(UINT id, const QString& fallback);
// Clears strings and appends the texts firstId .. firstId + count - 1, a missing one as "";
// true when a text was missing (and at once without library or list).
bool FillResStrings(std::vector<QString>* strings, UINT firstId, int count);

// Kinds of components of ApplyResTexts.
enum ResTextKind : int {
  kMenuItem = 0,
  kAction = 1,
  kToolButton = 2,
  kButton = 3,
  kGroupBox = 4,
  kRadioGroup = 5,
  kForm = 6,
  kPanel = 7,
};
struct ResTextEntry {
  QObject* component;
  UINT textId;
};
// what 0: caption, 1: hint. A component not of that kind is left alone; a missing text is only
// noted (true). Without library or table: false, nothing changed.
bool ApplyResTexts(const ResTextEntry* table, int count, int kind, int what);

// The message box seam (tests record the calls); null restores QMessageBox.
using MessageBoxFn = int (*)(QWidget* owner, const QString& caption, const QString& text, UINT type);
void SetMessageBoxFn(MessageBoxFn fn);
int ResMessageBox(UINT captionId, UINT textId, QWidget* owner, UINT type);
int ResMessageBox2(UINT captionId, UINT textId1, UINT textId2, QWidget* owner, UINT type);
// A box of given texts through the same seam.
int TextMessageBox(QWidget* owner, const QString& caption, const QString& text, UINT type);

QString SavedMessage(const QString& fileName);
QString SaveErrorMessage(const QString& fileName);

// Date and time patterns: ids 0..22 each, 22 meaning "not shown"; separators 0..6.
inline constexpr int kPatternCount = 23;
inline constexpr int kNoPattern = 22;
inline constexpr int kSeparatorCount = 7;
const std::vector<std::pair<int, QString>>& DateFormatList();
const std::vector<std::pair<int, QString>>& TimeFormatList();
const std::vector<std::pair<int, QString>>& SeparatorList();
QString DateFormatPattern(int patternId, int separatorId);
QString TimeFormatPattern(int patternId, int separatorId);

// The user locale's separators (one character; "." and ":" when the locale has none).
QString SystemDateSeparator();
QString SystemTimeSeparator();

// Formats an OLE date with the chart's date-time pattern language: d dd, m mm (minutes right
// after an hour), yy yyyy, h hh, n nn, s ss, z zzz, AM/PM am/pm a/p (12-hour clock), "/" and ":"
// as the user locale's separators, '...' and "..." literals; letters are case-insensitive and
// other characters are copied.
QString FormatDateTime(const QString& format, double oleDate);
// Calendar fields of an OLE date, rounded to the millisecond (30 December 1899 for a value that
// is not finite or lies beyond 3,000,000 days).
struct DateTimeParts {
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0, ms = 0;
};
DateTimeParts DecodeDateTime(double oleDate);
// The OLE date of a calendar day (proleptic Gregorian); months beyond 1..12 roll into the years
// around and days beyond the month into the months around (day 0 is the day before the first).
double EncodeDate(int year, int month, int day);
QString FormatArgumentDateTime(double value, const QString& dateFormat, const QString& timeFormat,
                               bool showMilliseconds);

int DecimalsFor(int digits, double value);
// Fixed notation with `digits` decimals of the value rounded to `precision` significant digits;
// exponent form "d.dddE+ddd" when the integer digits exceed the precision. C locale.
QString FormatFixed(double value, int precision, int digits);

// Strings in streams: i32 byte count and the UTF-8 bytes, no terminator. Reading: a count of 0
// or less is an empty text, one above kMaxStreamString or beyond the stream fails.
inline constexpr int32_t kMaxStreamString = 255;
HRESULT WriteStreamString(IStream* stream, const std::string& text);
HRESULT ReadStreamString(IStream* stream, std::string& text);

bool PointInRect(POINT point, const RECT& rect);

// Menu copies. A copy is named "<name>__", runs the source's handler (its triggered signal) and
// takes its enabled and checked states, auto-check flag, shortcut, caption, icon, hint, help
// text and the dynamic properties ("ImageIndex", "GroupIndex", "RadioItem", "Tag",
// "HelpContext"); sub-menus are copied recursively.
void CloneMenuItems(QMenu* source, QMenu* target);
void CopyMenuItem(QAction* source, QAction* copy);
void SyncMenuCaptions(QMenu* source, QMenu* target);

// The version of the control's module ("%u.%u" of the product version).
bool ModuleVersionText(QString& text);

}  // namespace curveview
