// The spreadsheet helpers of the chart exports: a workbook (.xlsx) written through libxlsxwriter
// in constant memory. Rows and columns count from 1 as in the spreadsheet; the rows of a sheet
// are written in ascending order and its column widths before its first row. Texts go in as
// string cells (never as formulas); a number that is not finite leaves its cell empty (a workbook
// cannot hold it). CsvText is the same rule for the text fields of CSV files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qx/types.h"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace qx::chart {

// A cell style: interior and font colours as 0xRRGGBB (kNoColour: none), bold, a thin box, the
// number format ("dd.mm.yy h:mm"; empty: general).
struct XlsxStyle {
  static constexpr uint32_t kNoColour = 0xFFFFFFFFu;
  uint32_t interior = kNoColour;
  uint32_t font = kNoColour;
  bool bold = false;
  bool box = false;
  std::string numberFormat;
};

// A text field of a CSV file: quoted with a quote doubled, an apostrophe in front of a leading
// "=", "+", "-" or "@" so that a spreadsheet never runs it as a formula.
std::string CsvText(const std::string& text);

class CXlsxBook {
 public:
  // The most rows of a sheet.
  static constexpr uint32_t kMaxRows = 1048576;

  CXlsxBook() = default;
  ~CXlsxBook();
  CXlsxBook(const CXlsxBook&) = delete;
  CXlsxBook& operator=(const CXlsxBook&) = delete;

  // Starts the workbook that Close writes to file; E_OUTOFMEMORY when it cannot be made.
  HRESULT Create(const std::string& file);
  // A new sheet at the end, which the next calls write; false without workbook or for a name
  // the spreadsheet refuses.
  bool AddSheet(const std::string& name);
  // The style's index for the Write calls; -1 without workbook.
  int AddStyle(const XlsxStyle& style);
  bool SetColumnWidth(uint16_t column, double width);
  bool WriteText(uint32_t row, uint16_t column, const std::string& text, int style = -1);
  bool WriteNumber(uint32_t row, uint16_t column, double value, int style = -1);
  // The cells first..last of the row merged into one that holds the text (in the style).
  bool MergeText(uint32_t row, uint16_t first, uint16_t last, const std::string& text, int style = -1);
  // Writes the file and forgets the workbook: S_OK, E_OUTOFMEMORY, or the system's error of the
  // file as an HRESULT (STG_E_WRITEFAULT when the system gave none, or when the file written does
  // not read back whole).
  HRESULT Close();

 private:
  lxw_format* styleOf(int style) const;

  std::string file_;
  lxw_workbook* book_ = nullptr;
  lxw_worksheet* sheet_ = nullptr;
  std::vector<lxw_format*> styles_;
};

}  // namespace qx::chart
