// The data exports of the orbit view: the two displayed waves (graph 0 X, graph 1 Y of the wave
// pane's picture), sample by sample, after a block of descriptive information. COV_ExportCSV writes
// text files of separated values (UTF-8 without byte-order mark, the user's list separator and
// decimal sign), COV_ExportXLS a workbook (.xlsx) of one sheet.
//
// Each file is written under a temporary name of its own in the target folder and closed before the
// next; the files take their chosen names together when the export is complete (or cancelled), so
// a failed export keeps the files that were there. Texts go out by the
// system's CSV rule (quoted, a leading formula character neutralised); in the workbook every label
// and text is a string cell.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "qx/types.h"
#include "qxchart/exports.h"

namespace qx::chart {
class CPict;
class CGraph;
}  // namespace qx::chart

namespace ovo {

class COV_UIOptions;

// Receives the percentage done (0 to 100).
using CExportProgress = qx::chart::IExportProgress;

// The error text (the first error recorded wins), the cancel flag and the progress sink.
using CExportBase = qx::chart::CExportJob;

// A row of the information block: a label and its value; a value formatted as a number goes out
// as it stands, a text value is quoted like the labels.
using COV_InfoPair = qx::chart::ExportInfoRow;

// Filled by the command that exports.
struct COV_ExportParams {
  COV_UIOptions* options = nullptr;
  int32_t rowsPerPart = 65487;
  bool splitFiles = false;  // CSV only: several files of at most rowsPerPart rows
  std::string comment;      // lines separated by CR LF
};

class COV_ExportBase : public CExportBase {
 public:
  // Forgets the error text and stores both; E_INVALIDARG when either is null.
  virtual HRESULT Prepare(const COV_ExportParams* params, qx::chart::CPict* pict);
  virtual HRESULT Save(CExportProgress* progress, const std::string& path) = 0;

  // The information block in file order.
  std::vector<COV_InfoPair> InfoPairs() const;
  // "№", "t, s", "X, " unit and "Y, " unit.
  std::array<std::string, 4> ColumnHeaders() const;
  // The rows exported: the samples of graph 0 (and of graph 1 when it has fewer); never negative.
  int32_t RowCount() const;

 protected:
  const COV_ExportParams* params_ = nullptr;
  qx::chart::CPict* pict_ = nullptr;

  // The samples of the row (0-based): time, X and Y.
  void Row(int32_t index, double* time, double* x, double* y) const;
  LANGID Language() const;
  std::string UnitText() const;

 private:
  const float* Samples(int graph) const;
};

class COV_ExportCSV : public COV_ExportBase {
 public:
  // E_INVALIDARG without path, parameters or picture; S_OK also when cancelled.
  HRESULT Save(CExportProgress* progress, const std::string& path) override;

  // The path with "(first)" before the last "." of its file name, at its end when there is none.
  static std::string PartName(const std::string& path, int32_t first) {
    return qx::chart::NumberedFileName(path, first);
  }
};

// One sheet "Sheet 1": labels in column 1 (bold, blue on grey, boxed), values as text in column
// 2; the samples in parts of at most rowsPerPart rows side by side, part k in columns 3 + 5k to
// 6 + 5k, its header at row P + 3 and the numbers from P + 4 (P information rows).
class COV_ExportXLS : public COV_ExportBase {
 public:
  HRESULT Save(CExportProgress* progress, const std::string& path) override;
};

}  // namespace ovo
