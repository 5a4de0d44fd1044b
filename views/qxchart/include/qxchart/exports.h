// What the data exports of the chart controls share: the job's error text, cancel flag and
// progress sink; the user's list separator and decimal sign; the number format; numbered file
// names; comment lines; the CSV information block, data lines and files of a graph; the
// workbook's information block with its column widths and its blocks of rows; and the set of
// files an export writes, which take their names together or not at all.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "qx/types.h"

namespace qx::chart {

class CAutoWFile;
class CExportFiles;
class CXlsxBook;

// Receives the percentage done (0 to 100).
class IExportProgress {
 public:
  virtual ~IExportProgress() = default;
  virtual void OnProgress(int percent) = 0;
};

// The error text (the first one recorded wins), the cancel flag and the progress sink of one
// export.
class CExportJob {
 public:
  virtual ~CExportJob() = default;
  virtual void ResetError();
  // May be called from any thread; the export stops at its next check.
  virtual void Cancel();
  bool IsCancelled() const;

  std::string ErrorText() const;
  // The language of the system's error messages.
  void SetLanguage(LANGID language) { language_ = language; }

 protected:
  // Keeps the sink of the export that begins; the last percentage reported is 0.
  void BeginProgress(IExportProgress* progress);
  void ReportProgress(int percent);
  // done * 100 / total (0 without a total), reported when it differs from the last one reported.
  void ReportRowsDone(int64_t done, int64_t total);
  // Gives the files their names: S_OK, or the system's error (as the error text).
  HRESULT CommitFiles(CExportFiles& files);
  // A workbook written under a temporary name of the files beside the name, its label style in
  // labelStyle: S_OK or the failure.
  HRESULT CreateWorkbook(CExportFiles& files, CXlsxBook& book, const std::string& name, int* labelStyle);
  // Writes the workbook and gives it its name: S_OK or the failure (as the error text).
  HRESULT FinishWorkbook(CExportFiles& files, CXlsxBook& book);
  // The rows of a sheet in blocks of at most size rows placed side by side from column 3, a block
  // every stride columns, each under its titles (none when titles is empty; in titleStyle) at
  // titleRow; the sheet is streamed row by row across the blocks. A row has columns cells: its
  // number k + 1 (k from 0 of the count), then what values(k, cells) puts in cells[0..columns-2].
  // The progress over total (the rows written counted on in written) is reported, and a cancel
  // asked, on each row where a block ends; a cancel stops there. S_OK, S_FALSE when cancelled, or
  // E_FAIL when a cell could not be written or the blocks go past the sheet's last column.
  HRESULT WriteSheetBlocks(CXlsxBook& book, uint32_t titleRow, const std::vector<std::string>& titles, int titleStyle,
                           uint16_t columns, uint16_t stride, int64_t count, int64_t size,
                           const std::function<void(int64_t, double*)>& values, int64_t* written, int64_t total);
  // The files of one graph of a CSV export: the head and then at most perFile of the count lines
  // that line(&text) makes one after another in each, the i-th file of the export (from 0) named
  // name(i); the rows written are counted on in written for the progress over total. Each file is
  // closed before the next; a cancel (asked after each file) names the files written. S_OK to go
  // on, S_FALSE when cancelled, or the system's error (as the error text).
  HRESULT WriteCsvFiles(CExportFiles& files, const std::function<std::string(size_t)>& name, const std::string& head,
                        int64_t count, int64_t perFile, const std::function<void(std::string*)>& line,
                        int64_t* written, int64_t total);
  // Kept unless a text is recorded already.
  void SetErrorText(const std::string& text);
  // The system's message for errno (EIO for 0) as the error text and its HRESULT.
  HRESULT SetErrorFromErrno(int e);
  // The system's message for the code of a failure HRESULT (none for E_OUTOFMEMORY); hr itself.
  HRESULT SetErrorFromHresult(HRESULT hr);

  IExportProgress* progress_ = nullptr;
  LANGID language_ = 0;

 private:
  int lastPercent_ = 0;
  mutable std::mutex lock_;
  std::string error_;
  bool cancel_ = false;
};

// The list separator and the decimal sign the numbers are written with.
struct ExportLocale {
  std::string separator = ",";
  std::string decimal = ".";
  // The user's (GetLocaleInfo of the user default locale, at most 8 characters each); "," and "."
  // where the locale has none.
  static ExportLocale User();
};

// The text with the decimal sign in place of every point.
void AppendWithDecimal(std::string* out, std::string_view text, const std::string& decimal);
// "%f" of the value (six decimals, correctly rounded, "nan" and "inf" as printf writes them)
// with the decimal sign in place of the point; the process locale plays no part.
void AppendFixed(std::string* out, double value, const std::string& decimal);
// A printf format of one double ("%.0f", "%.2f", ...) under the C locale, with the decimal sign
// in place of the point.
std::string ExportNumber(const char* format, double value, const std::string& decimal);

// A data line of a CSV file: two empty fields, the number, then each value as "%f", every field
// followed by the separator, and CR LF; it replaces what the line held.
void CsvDataLine(std::string* line, int64_t number, std::initializer_list<double> values, const ExportLocale& locale);

// The name with "(number)" before the last "." of its file-name part, or at its end when that
// part has none.
std::string NumberedFileName(const std::string& fileName, int64_t number);

// The lines of a comment (CR LF separated, any length); one empty line for an empty comment.
std::vector<std::string> CommentLines(const std::string& comment);

// A text field of a CSV file by CsvText; an empty text is written as nothing.
std::string CsvField(const std::string& text);

// A row of an information block: a label and its value. A value formatted as a number (or "-")
// goes out as it stands; a text value is quoted like the labels.
struct ExportInfoRow {
  std::string label;
  std::string value;
  bool valueIsText = true;
};

// The comment rows: one per line, the first labelled, the others with an empty label.
void AppendCommentRows(const std::string& label, const std::string& comment, std::vector<ExportInfoRow>* rows);

// The CSV lines of an information block: label, separator, value, separator and CR LF for each
// row, then two empty lines.
std::string CsvInfoBlock(const std::vector<ExportInfoRow>& rows, const std::string& separator);

// The length of a UTF-8 text in characters (a spreadsheet's column width counts characters).
size_t TextLength(std::string_view text);

// The style of the labels and column titles of the workbooks: bold blue on grey, boxed.
int AddExportLabelStyle(CXlsxBook& book);

// The information block of a sheet: labels in column 1 (in the style), values in column 2 as
// text cells, from row 1; the columns as wide as the longest text and one character more, at
// least 10 characters each. False when a cell could not be written.
bool WriteInfoBlock(CXlsxBook& book, const std::vector<ExportInfoRow>& rows, int labelStyle);

// The files of one export. Each file is written under a temporary name of its own beside its
// name (never one that exists) and closed before the next is begun, so an export of many files
// holds one descriptor at a time; Commit then gives every file its name, or none: a file that
// cannot take its name puts back the files that were there before. Files not committed are
// removed with the set. A failure sets Error (errno).
class CExportFiles {
 public:
  CExportFiles();
  ~CExportFiles();
  CExportFiles(const CExportFiles&) = delete;
  CExportFiles& operator=(const CExportFiles&) = delete;

  // Begins the next file (the one before is closed first).
  bool Open(const std::string& name);
  // Appends to the current file.
  bool Write(std::string_view bytes);
  // Writes out, syncs and closes the current file; it waits for Commit.
  bool Close();
  // A temporary file beside the name for a writer of its own (the workbook), closed at once; its
  // name, or empty on failure. It takes the name at Commit like the others.
  std::string Reserve(const std::string& name);
  // Closes the current file and renames every file over its name: all, or none.
  bool Commit();
  size_t Count() const { return files_.size(); }
  int Error() const { return error_; }

 private:
  bool flush();
  bool fail(int e);

  std::vector<std::unique_ptr<CAutoWFile>> files_;
  std::string buffer_;
  bool open_ = false;
  int error_ = 0;
};

}  // namespace qx::chart
