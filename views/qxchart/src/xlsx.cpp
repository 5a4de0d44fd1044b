#include "qxchart/xlsx.h"

#include <xlsxwriter.h>

#include <cerrno>
#include <cmath>

#include "qx/cnumber.h"
#include "qx/syserror.h"
#include "qx/zip.h"

namespace qx::chart {

// The library prints the numbers of the sheets (cell values, column widths) with the C
// library's printf, in constant memory as the rows are written: every call that can write runs
// in the C locale, or a desktop with a decimal comma gets "0,25" in the workbook, which a
// spreadsheet refuses.

CXlsxBook::~CXlsxBook() {
  if (book_) lxw_workbook_free(book_);  // a workbook never closed writes no file
}

HRESULT CXlsxBook::Create(const std::string& file) {
  if (book_) lxw_workbook_free(book_);
  file_ = file;
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  book_ = workbook_new_opt(file.c_str(), &options);
  sheet_ = nullptr;
  styles_.clear();
  return book_ ? S_OK : E_OUTOFMEMORY;
}

bool CXlsxBook::AddSheet(const std::string& name) {
  const qx::CLocaleScope cLocale;
  if (!book_) return false;
  if (workbook_validate_sheet_name(book_, name.c_str()) != LXW_NO_ERROR) return false;
  lxw_worksheet* s = workbook_add_worksheet(book_, name.c_str());
  if (!s) return false;
  sheet_ = s;
  return true;
}

int CXlsxBook::AddStyle(const XlsxStyle& style) {
  if (!book_) return -1;
  lxw_format* f = workbook_add_format(book_);
  if (!f) return -1;
  if (style.interior != XlsxStyle::kNoColour) {
    format_set_pattern(f, LXW_PATTERN_SOLID);
    format_set_bg_color(f, static_cast<lxw_color_t>(style.interior));
  }
  if (style.font != XlsxStyle::kNoColour) format_set_font_color(f, static_cast<lxw_color_t>(style.font));
  if (style.bold) format_set_bold(f);
  if (style.box) format_set_border(f, LXW_BORDER_THIN);
  if (!style.numberFormat.empty()) format_set_num_format(f, style.numberFormat.c_str());
  styles_.push_back(f);
  return static_cast<int>(styles_.size()) - 1;
}

lxw_format* CXlsxBook::styleOf(int style) const {
  return style >= 0 && static_cast<size_t>(style) < styles_.size() ? styles_[static_cast<size_t>(style)] : nullptr;
}

bool CXlsxBook::SetColumnWidth(uint16_t column, double width) {
  const qx::CLocaleScope cLocale;
  if (!sheet_ || column == 0) return false;
  const auto c = static_cast<lxw_col_t>(column - 1);
  return worksheet_set_column(sheet_, c, c, width, nullptr) == LXW_NO_ERROR;
}

bool CXlsxBook::WriteText(uint32_t row, uint16_t column, const std::string& text, int style) {
  const qx::CLocaleScope cLocale;
  if (!sheet_ || row == 0 || column == 0) return false;
  return worksheet_write_string(sheet_, row - 1, static_cast<lxw_col_t>(column - 1), text.c_str(), styleOf(style)) ==
         LXW_NO_ERROR;
}

bool CXlsxBook::WriteNumber(uint32_t row, uint16_t column, double value, int style) {
  const qx::CLocaleScope cLocale;
  if (!sheet_ || row == 0 || column == 0) return false;
  if (!std::isfinite(value))
    return worksheet_write_blank(sheet_, row - 1, static_cast<lxw_col_t>(column - 1), styleOf(style)) ==
           LXW_NO_ERROR;
  return worksheet_write_number(sheet_, row - 1, static_cast<lxw_col_t>(column - 1), value, styleOf(style)) ==
         LXW_NO_ERROR;
}

bool CXlsxBook::MergeText(uint32_t row, uint16_t first, uint16_t last, const std::string& text, int style) {
  const qx::CLocaleScope cLocale;
  if (!sheet_ || row == 0 || first == 0 || last < first) return false;
  return worksheet_merge_range(sheet_, row - 1, static_cast<lxw_col_t>(first - 1), row - 1,
                               static_cast<lxw_col_t>(last - 1), text.c_str(), styleOf(style)) == LXW_NO_ERROR;
}

std::string CsvText(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 3);
  out.push_back('"');
  if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@')) out.push_back('\'');
  for (char ch : text) {
    if (ch == '"') out.push_back('"');
    out.push_back(ch);
  }
  out.push_back('"');
  return out;
}

HRESULT CXlsxBook::Close() {
  const qx::CLocaleScope cLocale;
  if (!book_) return S_OK;
  lxw_workbook* book = book_;
  book_ = nullptr;
  sheet_ = nullptr;
  styles_.clear();
  errno = 0;
  const lxw_error e = workbook_close(book);
  // The library writes the parts through temporary files first and takes a part whose writes
  // failed (a full disk) for written: the workbook must read back whole.
  if (e == LXW_NO_ERROR) return SUCCEEDED(qx::zip::checkXmlParts(file_)) ? S_OK : STG_E_WRITEFAULT;
  if (e == LXW_ERROR_MEMORY_MALLOC_FAILED) return E_OUTOFMEMORY;
  return errno ? qx::hresultFromErrno(errno) : STG_E_WRITEFAULT;
}

}  // namespace qx::chart
