// The export of inspections into files of a folder: the options dialog, the callback that names
// and opens each file, the machines below a selection with their plant, station and segment codes,
// and the export run with its report.
#pragma once

#include <QDialog>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qx/comobject.h"
#include "qxcollectors/inspexchange.h"

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimeEdit;
struct IObjectContainer;
struct IEditObjectFrame;

namespace treedesk {

// Longest base name of an export file and longest full path, in characters.
inline constexpr size_t kInspNameMax = 63;
inline constexpr size_t kInspPathMax = 260;
inline constexpr HRESULT kInspBadTime = static_cast<HRESULT>(0x8007076Du);
inline constexpr HRESULT kInspNameTooLong = static_cast<HRESULT>(0x8007006Fu);

// The base name of an inspection file: "insp-P<plant>S<station>W<segment>_YYYYMMDD_HHMM_<machine>",
// without the "S" part when the station is -1. The time is taken as it is (no time-zone change).
HRESULT FormatInspectionName(LONG plant, LONG station, LONG segment, LONG machine, const FILETIME& time,
                             std::u16string& name);

// The export's file callback for one export: names each file after the current machine's codes
// and the inspection time and opens it for writing in the folder.
class cbFileCreator final : public qx::ComObject<cbFileCreator, IInspectionExportNewFile_cb> {
 public:
  HRESULT NewFile(const FILETIME* pTime, LPCWSTR pszExtension, LPWSTR* ppszName, IFileTransferSync** ppFile,
                  DWORD* pReserved) override;

  std::u16string folder;
  std::vector<std::u16string> fileNames;  // the base names made for the current machine
  LONG machineCode = -1;
  LONG segmentCode = -1;
  LONG plantCode = -1;
  LONG stationCode = -1;
  bool spreadsheet = false;

 private:
  // Every base name made in this export: a second inspection in the same minute gets "_2", ...
  std::set<std::u16string> m_used;
};

// The options dialog of the export.
class TParamArchiveDataForm final : public QDialog {
 public:
  explicit TParamArchiveDataForm(QWidget* owner);

  // 0 the most recent inspection, 1 all, 2 the interval.
  int DataChoice() const;
  // The interval's from and to (either may be null), the pickers' date and time as they stand;
  // a failure when one of them names no time.
  HRESULT get_Ranges(FILETIME* pFrom, FILETIME* pTo) const;
  std::u16string Folder() const;
  bool ZipPacking() const;
  bool Spreadsheet() const;

  void rbDataLastClick();
  void rbDataAllClick();
  void rbDataTimeClick();
  void rbQXFormatClick();
  void rbExcelFormatClick();
  void btnDirSelClick();

  QRadioButton* rbDataLast;
  QRadioButton* rbDataAll;
  QRadioButton* rbDataTime;
  QLabel* lblNameHome;
  QLabel* lblNameEnd;
  QDateEdit* dtpDateHome;
  QTimeEdit* dtpTimeHome;
  QDateEdit* dtpDateEnd;
  QTimeEdit* dtpTimeEnd;
  QRadioButton* rbQXFormat;
  QCheckBox* chkZip;
  QRadioButton* rbExcelFormat;
  QLineEdit* edtDirPath;
  QPushButton* btnDirSel;
  QPushButton* btnOK;
  QPushButton* btnCancel;

 private:
  void enableInterval(bool on);
};

// One machine of an export: its record and the texts the record points to.
struct ExportMachine {
  std::u16string name;
  std::u16string codeText;
  TMachineParams params{};
};

// The machines of an export: the selection itself when it is a machine, else those below it in
// the container's order, each with its codes (plant, station and segment numbers looked up once
// per node for the whole list). A failing container call throws std::runtime_error naming it.
std::vector<ExportMachine> CollectExportMachines(IObjectContainer* container, const OBJID& selection);

// The choices of the options dialog that the run needs.
struct ArchiveExportChoice {
  std::u16string folder;
  DWORD flags = 0;
  bool hasRange = false;
  FILETIME from{};
  FILETIME to{};
};

// Converts one exported ".DAT" file (folder\base.DAT) into a spreadsheet (folder\base): 0, or the
// string id of the step that failed (17804 reading, 17805 spreadsheet objects, 17806 the table).
using SheetConverter = std::function<UINT(const std::u16string& datPath, const std::u16string& target)>;
// Replaces the converter (tests); an empty function restores the default, the inspection
// formatter's spreadsheet writer.
void SetSheetConverter(SheetConverter converter);

// Exports the machines through the container's exchange object: checks their codes (boxes 14115,
// 15045, 15046), runs each machine, and shows the closing box with the report. Returns the report
// (empty when nothing was exported). The confirmation of a long operation comes before the
// export object is opened (false ends the run). A failing container call throws
// std::runtime_error naming it.
std::u16string RunInspectionExport(IObjectContainer* container, IEditObjectFrame* frame,
                                   std::vector<ExportMachine>& machines, const ArchiveExportChoice& choice,
                                   const std::function<bool()>& confirmLong);

}  // namespace treedesk
