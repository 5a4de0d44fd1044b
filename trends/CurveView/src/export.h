// The trend data export of the chart control: the samples of the family shown written into CSV
// files or an .xlsx workbook. The readers of one trend's data array by its format, the exported
// part of one trend, the two exporters, the export dialog and the CSV split dialog, the worker
// that writes on a thread of its own while a progress window shows its state, the driver of the
// save menu's entries and the error box.
//
// Rows: at most 65000 data rows go into one file or sheet when splitting; the parts are
// ceil(rows / 65000), every one full but the last. A family without samples gives one part with
// the header lines only.
#pragma once

#include <QDialog>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TrendSets/TrendSets.h"
#include "qx/comptr.h"
#include "qx/types.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QGroupBox;

namespace curveview {

class TCurveViewX;

// The workbook cannot be started (its writer failed before the first sheet).
inline constexpr HRESULT CURVEVIEW_E_NOWORKBOOK = static_cast<HRESULT>(0x800010C1u);
inline constexpr uint16_t kExportRowsPerPart = 65000;
inline constexpr int kExportFileNameSize = 260;

// What Prepare exports: mode 3 (two low bits) the samples whose argument lies within
// [rangeFrom, rangeTo], anything else all samples. Time arguments are OLE dates.
struct tExportParams {
  uint32_t exportMode = 0;
  double rangeFrom = 0.0;
  double rangeTo = 0.0;
};

// Implemented by the form: what the worker tells the progress window (safe on any thread).
class CICurveViewCallback {
 public:
  virtual void SetProgress(int percent) = 0;
  virtual void SetStatusText(const QString& text) = 0;

 protected:
  ~CICurveViewCallback() = default;
};

// The reader of one trend's data array. The getters return false and leave the output alone for
// an index not below GetCount.
class CITndDataAccessor {
 public:
  virtual const tTagHeader* GetTagHeader() const = 0;
  virtual bool GetValue(uint32_t index, double* value) const = 0;
  virtual bool GetArgument(uint32_t index, double* argument) const = 0;
  // The last sample whose argument is not above x; false when x lies outside the arguments (or
  // is not a number) and for no samples.
  virtual bool FindArgument(double x, uint32_t* index) const = 0;
  virtual uint32_t GetCount() const = 0;
  // first: the trend's first record; firstArg: the family's first argument record (format 3).
  // Null pointers give E_INVALIDARG, the trend's errors are passed on.
  virtual HRESULT Init(const void* first, const void* firstArg, ITrend* trend, const tTrendSetsHeader& header) = 0;
  virtual ~CITndDataAccessor() = default;
};

// The readers of the four formats over their records.
template <class Record>
class CTndDataAccessorT final : public CITndDataAccessor {
 public:
  const tTagHeader* GetTagHeader() const override { return &tag_; }
  bool GetValue(uint32_t index, double* value) const override;
  bool GetArgument(uint32_t index, double* argument) const override;
  bool FindArgument(double x, uint32_t* index) const override;
  uint32_t GetCount() const override { return count_; }
  HRESULT Init(const void* first, const void* firstArg, ITrend* trend, const tTrendSetsHeader& header) override;
  // At most n samples (the records the arrays hold).
  void LimitCount(uint32_t n) { count_ = std::min(count_, n); }

 private:
  double Argument(uint32_t index) const;

  const Record* data_ = nullptr;
  const tArg3* args_ = nullptr;
  uint32_t count_ = 0;
  tTagHeader tag_{};
  qx::ComPtr<ITrend> trend_;
  bool timeArgument_ = false;
  double valueScale_ = 1.0, valueOffset_ = 0.0;
  double argScale_ = 1.0, argOffset_ = 0.0;
  double timeBase_ = 0.0;
};
using CTndDataAccessor1_1 = CTndDataAccessorT<tData1_1>;
using CTndDataAccessor1_2 = CTndDataAccessorT<tData1_2>;
using CTndDataAccessor2 = CTndDataAccessorT<tData2>;
using CTndDataAccessor3 = CTndDataAccessorT<tData3>;

// One trend of an export: the samples firstSample .. endSample - 1 of its reader (none for a
// format without reader).
class CTndDataExportAccessor {
 public:
  HRESULT Init(ITrendSets* family, uint16_t index, const tTrendSetsHeader& header, const tExportParams& params);
  uint32_t RowCount() const { return endSample - firstSample; }
  const tTagHeader& Tag() const { return tag_; }
  // The exported range of a reader: exactly the samples with argument in [from, to].
  static void SelectRange(const CITndDataAccessor& reader, double from, double to, uint32_t* first, uint32_t* end);

  std::unique_ptr<CITndDataAccessor> reader;
  uint32_t firstSample = 0;
  uint32_t endSample = 0;

 private:
  tTagHeader tag_{};
};

class CICurveViewExport {
 public:
  virtual HRESULT Prepare(const tExportParams& params, ITrendSets* family) = 0;
  // rowsPerPart 0: one file or sheet.
  virtual HRESULT Export(CICurveViewCallback* callback, const std::string& fileName, uint16_t rowsPerPart) = 0;
  virtual uint32_t GetMaxRowCount() const = 0;
  virtual ~CICurveViewExport() = default;
};

class CCurveViewExportBase : public CICurveViewExport {
 public:
  // Headers copied; one accessor per trend in family order, stably sorted by unit id.
  HRESULT Prepare(const tExportParams& params, ITrendSets* family) override;
  uint32_t GetMaxRowCount() const override { return maxRows_; }
  const std::vector<std::unique_ptr<CTndDataExportAccessor>>& Accessors() const { return accessors_; }

  // ceil(maxRows / rowsPerPart), at least 1; 1 for rowsPerPart 0.
  static uint32_t PartCount(uint32_t maxRows, uint32_t rowsPerPart);
  // The name of part k (0: the name itself): k between the stem and the extension of the
  // file-name component, or at its end when it has no extension.
  static std::string PartFileName(const std::string& fileName, uint32_t part);

 protected:
  // Whether accessor t starts a new unit group (an empty column before it).
  bool UnitChangesAt(size_t t) const;
  // The family's texts: family, company, plant, shop, model, machine; the argument unit name.
  std::vector<std::string> FamilyTexts() const;
  std::string ArgumentUnitName() const;
  bool TimeArgument() const { return trendSetsHeader_.fArgTypeID == kTrendArgTime; }
  void Status(UINT id) const;

  std::vector<std::unique_ptr<CTndDataExportAccessor>> accessors_;
  tFamilyHeader familyHeader_{};
  tTrendSetsHeader trendSetsHeader_{};
  uint32_t maxRows_ = 0;
  CICurveViewCallback* callback_ = nullptr;
};

// CSV: UTF-8, CR LF, the user's list separator and decimal sign.
class CCurveViewExportCSV final : public CCurveViewExportBase {
 public:
  HRESULT Export(CICurveViewCallback* callback, const std::string& fileName, uint16_t rowsPerPart) override;

 private:
  std::string HeaderLines() const;
  char listSeparator_[8] = {','};
  std::string decimal_ = ".";
};

// The workbook (.xlsx), written under a temporary name in the target folder and renamed over the
// chosen file when complete.
class CCurveViewExportExcel final : public CCurveViewExportBase {
 public:
  HRESULT Export(CICurveViewCallback* callback, const std::string& fileName, uint16_t rowsPerPart) override;
  // "dd.mm.yy h:mm" for 1049, else "mm/dd/yy h:mm AM/PM".
  static std::string DateFormat(LANGID language);

 private:
  int minColumnWidth_ = 10;
};

// ---- The dialogs ----

// What to export and where: kind 0 workbook ("xlsx"), 1 CSV ("csv").
class TFormExport final : public QDialog {
 public:
  explicit TFormExport(QWidget* parent = nullptr);
  void Prepare(int kind, bool hasSelection, const QString& rangeText);
  void ApplyTexts(LANGID language);
  // The save-file dialog; its choice into the file name edit.
  void SelectFile();
  // The file name cut to size - 1 characters, the kind's extension appended when the part after
  // the last point differs (case-insensitive) and more than 5 characters of room remain.
  QString CompletedFileName(int size) const;
  QString Extension() const;

  int kind = 1;
  QString fileName;
  int selectedRange = 0;
  LANGID language = 1049;

  QGroupBox *GroupBox1 = nullptr, *GroupBox2 = nullptr;
  QRadioButton *ExportAll = nullptr, *ExportSelected = nullptr;
  QLineEdit *ExportRangeEdit = nullptr, *FileNameEdit = nullptr;
  QLabel* FileNameLabel = nullptr;
  QPushButton *SeletFileButton = nullptr, *ExportBtn = nullptr, *CancelBtn = nullptr;
};

// One file or several, for a CSV export of more rows than a spreadsheet opens.
class TExportCSVForm final : public QDialog {
 public:
  explicit TExportCSVForm(QWidget* parent = nullptr);
  void SetFileCount(int n) { fileCount = n; }
  void ApplyTexts(LANGID language);

  int fileCount = 0;
  int singleFile = 1;

  QLabel *CSVWarningMsg = nullptr, *CSVExportParams = nullptr;
  QRadioButton *CSVSingleFile = nullptr, *CSVMultiFiles = nullptr;
  QPushButton *buttonOK = nullptr, *buttonCancel = nullptr;
};

// ---- The worker and the driver ----

class CIThreadWorker {
 public:
  virtual HRESULT Run() = 0;

 protected:
  ~CIThreadWorker() = default;
};

class CExportWorker final : public CIThreadWorker {
 public:
  // Export with these; E_POINTER without exporter.
  HRESULT Run() override;
  CICurveViewExport* exporter = nullptr;
  CICurveViewCallback* callback = nullptr;
  std::string fileName;
  uint16_t rowsPerPart = 0;
};

// The worker thread's routine: the job run inside its own single-threaded apartment; its result.
HRESULT ExportThreadProc(CIThreadWorker* job);
// The kind 0 (workbook) or 1 (CSV) export of the view's family: 0 written, 1 cancelled,
// negative a failure.
HRESULT RunTrendExport(TCurveViewX& view, int kind, CICurveViewExport* exporter);
// The range text of the export dialog: "%s - %s %s".
QString ExportRangeText(bool timeArgument, double from, double to, const QString& unit);
void ShowExportError(QWidget* owner, HRESULT hr);
// The error box's text of a failure.
QString ExportErrorText(HRESULT hr);
// Centred on the reference window or on the work area, then moved inside the work area.
void CenterWindowOnWorkArea(QWidget* window, QWidget* reference);
// The save menu's entries: the workbook and the CSV export of the view's family.
void SaveToExcel(TCurveViewX& view);
void SaveToCsv(TCurveViewX& view);

// The progress window while a worker runs (null otherwise), and the last percentage it showed.
QWidget* ExportProgressWindow();
int LastExportProgress();
// What the callback of the form does: the window's bar and status line, through queued calls.
void PostExportProgress(int percent);
void PostExportStatus(const QString& text);

}  // namespace curveview
