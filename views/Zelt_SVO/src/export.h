// The data exports of the signal view: the graphs of a picture, sample by sample, with an
// information block in front of each graph's data. CSV_ExportCSV writes text files of separated
// values (UTF-8, no byte-order mark, the user's list separator and decimal sign), CSV_ExportXLS a
// workbook (.xlsx) with one sheet per graph.
//
// Files are written under temporary names of their own beside the chosen ones, each closed before
// the next, and take their names together when the export succeeds (or is cancelled), so a failed
// export keeps the files that were there.
#pragma once

#include <string>
#include <vector>

#include "qx/types.h"
#include "qxchart/exports.h"

namespace qx::chart {
class CGraph;
class CPict;
}  // namespace qx::chart

namespace svo {

class CSV_UIOptions;
using qx::chart::CGraph;
using qx::chart::CPict;

// One row of the information block: a label and its value. A value formatted as a number or a
// date (or "-" for none) goes out as it stands; a text value is quoted like the labels.
using CSV_ExportColumnText = qx::chart::ExportInfoRow;

// Filled by the caller, read by the exporter.
struct CSV_ExportParams {
  CSV_UIOptions* options = nullptr;
  bool activeOnly = false;
  int32_t maximumRows = 65487;
  bool severalFiles = false;
  std::string comment;  // lines separated by CR LF
};

using CSV_ExportProgress = qx::chart::IExportProgress;

class CSV_ExportBase : public qx::chart::CExportJob {
 public:
  // Forgets the previous picture and parameters; E_INVALIDARG when either is missing.
  virtual HRESULT Init(const CSV_ExportParams* params, CPict* pict);
  // The same over a list of graphs and the active one (which may be null).
  HRESULT Init(const CSV_ExportParams* params, std::vector<CGraph*> graphs, CGraph* active);
  virtual HRESULT Export(CSV_ExportProgress* progress, const std::string& fileName) = 0;

  std::string GetErrorText() const { return ErrorText(); }
  int32_t GetTotalRows() const;

  // The three column titles (index, X, Y); false without parameters or options.
  virtual bool GetColumnTitles(std::string* index, std::string* x, std::string* y) const;
  // The information rows of a graph; false (no rows) when they cannot be obtained.
  virtual bool CollectInfo(const CGraph* graph, std::vector<CSV_ExportColumnText>* rows) const;

 protected:
  // The comment rows: one per CR LF separated line, the first labelled; one empty row for none.
  void AppendCommentRows(const std::string& label, std::vector<CSV_ExportColumnText>* rows) const;
  // The graphs exported, in picture order (the active one alone with active only).
  std::vector<CGraph*> ExportedGraphs() const;

  const CSV_ExportParams* params_ = nullptr;
  std::vector<CGraph*> graphs_;
  CGraph* active_ = nullptr;
  bool hasPict_ = false;
  qx::chart::ExportLocale locale_;  // the separator and decimal sign of the numbers written

 private:
  // A number printed under the C locale, with the decimal sign in place of the point.
  std::string Number(const char* format, double value) const;
  std::string Readout(double value, int mode) const;
};

class CSV_ExportCSV : public CSV_ExportBase {
 public:
  HRESULT Export(CSV_ExportProgress* progress, const std::string& fileName) override;

  // True when the maximum is above 0 and a graph (the active one with active only) has more
  // samples than it.
  static bool ExceedsRowLimit(const CSV_ExportParams* params, const std::vector<CGraph*>& graphs, CGraph* active);
  // The same over the parameters and graphs given to Init.
  bool ExceedsRowLimit() const { return hasPict_ && ExceedsRowLimit(params_, graphs_, active_); }
  // "(index + 1)" before the last point of the file-name part, or at its end when it has none.
  static std::string MakeNumberedName(const std::string& fileName, int index) {
    return qx::chart::NumberedFileName(fileName, int64_t{index} + 1);
  }
  // A text field: quoted, quotes doubled, an apostrophe in front of a leading "=", "+", "-" or "@".
  static std::string QuoteText(const std::string& text);

 private:
  std::string TitleLine() const;
  // The number of files of a graph of that many samples.
  int32_t FilesOf(int32_t count) const;
};

// The workbook: sheets "Sheet 1".."Sheet n", one per exported graph; the information rows in
// columns A (labels, bold blue on grey, boxed) and B (values, text cells); the samples in blocks
// of at most the maximum rows in columns C-E, G-I, ... (index, x, sample), titles above them.
class CSV_ExportXLS : public CSV_ExportBase {
 public:
  HRESULT Export(CSV_ExportProgress* progress, const std::string& fileName) override;
};

}  // namespace svo
