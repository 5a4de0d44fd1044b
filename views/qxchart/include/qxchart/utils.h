// Small functions shared by the charts and the views drawn with them: texts by language, number
// formatting, decibels, clipping a line to a band, a contrasting grey, clamping and minimum
// ranges, the defaults of the option records, and functions over the definition lists of
// filters and envelopes.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "qx/guid.h"
#include "qx/module.h"
#include "qx/types.h"

namespace qx::chart {

// Label options: orientation 1 = vertical labels (any other value horizontal), show the value,
// show the argument.
struct LabelOptions {
  int32_t orientation = 0;
  uint8_t showValue = 1;
  uint8_t showArgument = 1;
};

// Extremum options: search maxima (1) or minima (0), the active graph only, the count of labels,
// the selected range.
struct ExtremumOptions {
  uint8_t maximums = 1;
  uint8_t activeGraphOnly = 1;
  int32_t count = 10;
  uint8_t selectedRange = 1;
};

// Page parameters: orientation (1 portrait, 2 landscape), paper (9 = A4), margins in hundredths
// of a millimetre.
struct PageParams {
  int16_t orientation = 2;
  int16_t paperSize = 9;
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// A filter or envelope definition of a waveform view: its identity, shown, the band (Hz), the
// name (UTF-8) and whether it changed since the marks were last cleared.
struct ItemDef {
  GUID guid{};
  bool shown = false;
  double low = 0.0;
  double high = 0.0;
  std::string name;
  bool changed = false;
};
using ItemList = std::vector<ItemDef>;

// Copies the string (number id) of the module's table in the language into buffer, at most
// maxCount characters and a terminator. 0 on success, 0xFFFF without module, else the error of
// the lookup (ERROR_RESOURCE_LANG_NOT_FOUND ...).
DWORD LoadStringResLang(HMODULE module, LANGID language, UINT id, char16_t* buffer, int maxCount);
// The string as UTF-8, at most 254 characters; false and an empty text without module, for id 0
// and for a missing or empty string. The table blocks are read once per module and language.
bool LoadLangString(HMODULE module, LANGID language, UINT id, std::string& text);
QString LoadLangQString(HMODULE module, LANGID language, UINT id);

// Mode 1: precision decimals; mode 0: width significant digits; see the formatting rules. A
// non-finite value or another mode gives width and precision 0 and an empty format.
void MakeNumberFormat(std::string& format, int& width, int& precision, double value, int mode);
// The value printed with that format (C locale), a blank before values of 0 or more; empty for an
// empty format or a non-finite value.
void FormatReadoutValue(std::string& text, int& width, int& precision, double value, int mode);
// The same readout as a text: mode 1 with digits decimals, mode 0 with digits significant digits.
QString ReadoutText(double value, int mode, int digits);
// The same readout appended to a text.
void AppendReadoutText(QString& text, double value, int mode, int digits);
// The same readout written to out: the number of characters, or -1 (nothing written) when they
// are more than room.
qsizetype WriteReadoutText(char16_t* out, qsizetype room, double value, int mode, int digits);

double DbToLinear(double factor, double reference, double decibels);
double LinearToDb(double factor, double reference, double floor, double value);

// The segment of the line y = slope x + intercept between x1 and x2, cut to the band between
// lower and upper; false when nothing of it lies in the band.
bool ClipLineToBand(int x1, int upper, int x2, int lower, double slope, double intercept, int* outX1, int* outX2,
                    int* outY1, int* outY2);

COLORREF GetContrastGrey(COLORREF colour);
double ClampValue(double low, double high, double value);
void EnsureMinRange(double& low, double& high, double width, double floor);
void NormalizeRect(RECT& r);
void OffsetRectBack(RECT& r, int dx, int dy);

void InitLabelOptions(LabelOptions& o);
void InitExtremumOptions(ExtremumOptions& o);
void InitPageParams(PageParams& p);

ItemDef* FindItemByGuid(ItemList* list, const GUID& id);
int CountEnabledItems(const ItemList* list);
void ClearItemMarks(ItemList* list);

// The library's own texts (Russian 1049 and English 1033): the resource library "qxchart",
// loaded on first use; a view library may set its own module with the same ids.
HMODULE chartModule();
void setChartModule(HMODULE module);
QString chartText(LANGID language, UINT id);

// The process-wide text language (primary language: 25 Russian until set, 9 English), shared by
// every chart of the process; a full language identifier is cut to its primary language.
LANGID GetTextLanguage();
void SetTextLanguage(LANGID language);
// The string of the library's texts in the text language (its default sub-language); false and
// an empty text when it is missing.
bool LoadResString(UINT id, QString& text);

}  // namespace qx::chart
