// The data exports of the amplitude-phase view: the records (number, frequency, amplitude, phase)
// of the measures of the current diagram's picture. CTV_ExportCSV writes text files of separated
// values (UTF-8 without byte-order mark), CTV_ExportXLS a workbook (.xlsx) with a sheet per measure;
// both take the amplitude graph of each measure of a Bode picture. CTV_PrintTable (printtable.h)
// shares the base: the header texts, the header block and the graph selection.
//
// Numbers go out with the list separator and decimal sign of the exporter's own locale record
// (the user's by default); the process locale is never changed. Text fields follow the system's
// CSV rule (quoted, a leading formula character neutralised); in the workbook every text is a
// string cell. Files are written beside their names and take them only when the export ends well
// (or is cancelled: the files completed so far stay), all together, so a failed export keeps the
// files that were there. Each file is closed before the next is begun.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qx/types.h"
#include "qxchart/exports.h"
#include "ZeltDict_DomainObjects/track.h"

namespace tvo {

class CGraph;
class CPict;
class CTV_UIOptions;

// Filled by the caller, read by the exporters and the print table.
struct CTV_ExportParams {
  CTV_UIOptions* options = nullptr;
  bool activeOnly = false;
  // The most data rows of a file (CSV, with splitFiles) or of a block of columns (workbook).
  uint32_t rowLimit = 65487;
  bool splitFiles = false;
  std::string comment;  // UTF-8, lines separated by CR LF
  bool ascending = false;
};

// Receives the percentage done.
using CTV_ExportProgress = qx::chart::IExportProgress;

// The list separator and the decimal sign the numbers are written with (the user's by default).
using TV_ExportLocale = qx::chart::ExportLocale;

// "%f" of the value (six decimals, correctly rounded) with the decimal sign in place of the point.
using qx::chart::AppendFixed;

// A (name, value) pair of the header block, UTF-8.
using TV_HeaderPair = std::pair<std::string, std::string>;

class CTV_ExportBase : public qx::chart::CExportJob {
 public:
  CTV_ExportBase();
  virtual ~CTV_ExportBase();
  CTV_ExportBase(const CTV_ExportBase&) = delete;
  CTV_ExportBase& operator=(const CTV_ExportBase&) = delete;

  // Forgets the picture, the parameters and the error text; E_INVALIDARG when either is missing.
  virtual HRESULT Init(const CTV_ExportParams* params, CPict* pict);
  // E_INVALIDARG without a file name, parameters or picture; S_OK on success and after a cancel;
  // else the first failure (ErrorText describes it).
  virtual HRESULT Export(CTV_ExportProgress* progress, const std::string& fileName) = 0;
  // Cancel may be called from another thread; the export stops between files, blocks or graphs.
  // IsCancelled tells whether it was called (a cancelled export is not a completed one).

  void SetLocale(TV_ExportLocale locale) { locale_ = std::move(locale); }
  const TV_ExportLocale& Locale() const { return locale_; }

  // ---- What the formats share ----
  // The measures of the picture (graph pairs in the Bode diagram).
  int MeasureCount() const;
  // The exported graphs in picture order: each measure's (amplitude) graph, or the active one's.
  std::vector<CGraph*> ExportedGraphs() const;
  // The records of a graph in ascending frequency (null and 0 for none).
  static const TrackRecord_tag* Records(const CGraph* graph, int* count);
  int64_t TotalRecords() const;
  // True when rowLimit is above 0 and an exported graph holds more records.
  bool ExceedsRowLimit() const;
  // Whether the frequency header says rpm (the values are then written times 60).
  bool IsRpm() const;
  // "№", frequency, amplitude, phase and (print table) "Date/Time"; false without options.
  bool ColumnHeaders(std::array<std::string, 5>* texts) const;
  // ("Comment:", first line), ("", each further line), (parameter name, the description),
  // (date and time, the measure's); false without options or without a measure for the graph.
  bool HeaderBlock(const CGraph* graph, std::vector<TV_HeaderPair>* pairs) const;
  // The measure's date and time as the views show it.
  static std::string DateText(const CGraph* graph);

 protected:
  bool IsBode() const;
  std::string Text(UINT id) const;

  const CTV_ExportParams* params_ = nullptr;
  CPict* pict_ = nullptr;
  TV_ExportLocale locale_;
};

class CTV_ExportCSV : public CTV_ExportBase {
 public:
  HRESULT Export(CTV_ExportProgress* progress, const std::string& fileName) override;

  // "(index + 1)" before the last "." of the file-name part, at its end when it has none.
  static std::string MakeNumberedName(const std::string& fileName, int index) {
    return qx::chart::NumberedFileName(fileName, int64_t{index} + 1);
  }
  // The names the export writes, in order (the given name alone when nothing is numbered).
  std::vector<std::string> FileNames(const std::string& fileName) const;

 private:
  // The number of files of a graph of that many records.
  uint32_t PartsOf(int count) const;
};

// The workbook: sheets "Sheet 1".."Sheet n", one per exported measure; the header block in columns
// A (names, header style) and B (values) from row 1; at row n + 3 (1 without a block) the column
// headers of each block of at most rowLimit records (C..F, then 5 columns further right per
// block), the numbers below them.
class CTV_ExportXLS : public CTV_ExportBase {
 public:
  HRESULT Export(CTV_ExportProgress* progress, const std::string& fileName) override;
};

}  // namespace tvo
