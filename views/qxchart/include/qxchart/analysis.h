// Dialogs of analysis parameters: the extremum search, a band-pass filter and the Fourier
// transform of signals of a given length; and the write-only file of the exports. The filter and
// Fourier dialogs edit a copy that goes back to the caller's record only on OK.
#pragma once

#include <QDialog>

#include <array>
#include <string>

#include "qxchart/dialogs.h"
#include "qxchart/pickers.h"
#include "qxchart/uioptions.h"

class QComboBox;
class QLineEdit;
class QRadioButton;
class QScrollBar;

namespace qx::chart {

class CExtremumsDlg : public QDialog, public IEditKillFocusSink {
 public:
  explicit CExtremumsDlg(CUIOptions* options, QWidget* parent = nullptr);
  // Shows the record's values, then runs modally.
  int DoModal();
  void accept() override;
  void OnEditKillFocus(CRangeEdit*) override {}
  CRangeEdit* CountField() const { return count_; }

 private:
  void LoadValues();

  CUIOptions* options_;
  ExtremumOptions values_;
  QRadioButton* maximums_ = nullptr;
  QRadioButton* minimums_ = nullptr;
  QRadioButton* activeGraph_ = nullptr;
  QRadioButton* allGraphs_ = nullptr;
  QRadioButton* selected_ = nullptr;
  QRadioButton* full_ = nullptr;
  CRangeEdit* count_ = nullptr;
  QScrollBar* upDown_ = nullptr;
  QString shownCount_;  // the field's text of the record's count at load
};

class CFilterPropDlg : public QDialog, public IEditKillFocusSink {
 public:
  explicit CFilterPropDlg(ItemDef* filter, LANGID language, QWidget* parent = nullptr);
  // IDOK when OK was pressed and something changed (then the record takes the copy).
  int DoModal(QWidget* parent = nullptr);
  void accept() override;
  void OnEditKillFocus(CRangeEdit* field) override;
  bool IsModified() const { return modified_; }
  const ItemDef& Copy() const { return copy_; }

 private:
  void onNameUpdate();
  void onBandUpdate(CRangeEdit* field, double& edge);

  ItemDef* record_;
  ItemDef copy_;
  bool modified_ = false;
  bool ready_ = false;
  QLineEdit* name_ = nullptr;
  CRangeEdit* from_ = nullptr;
  CRangeEdit* to_ = nullptr;
};

// The Fourier transform parameters for signals of a sample count: lines, overlap (%), the
// resulting averages, the window (0 rectangle, 1 cos^2), set by "Default", modified.
struct FourierParams {
  int32_t samples = 8192;
  int32_t lines = 3200;
  int32_t overlap = 0;
  int32_t averages = 1;
  int32_t window = 0;
  uint8_t isDefault = 1;
  uint8_t modified = 0;
};

inline constexpr std::array<int, 4> kFourierSamples = {8192, 16384, 32768, 65536};
inline constexpr std::array<int, 4> kFourierDefaultLines = {3200, 3200, 3200, 3200};
inline constexpr std::array<int, 4> kFourierDefaultOverlaps = {0, 50, 50, 50};
inline constexpr std::array<int, 9> kFourierLines = {100, 200, 400, 800, 1600, 3200, 6400, 12800, 25600};
inline constexpr std::array<int, 4> kFourierOverlaps = {0, 25, 50, 75};
// ((N - b) x 100) / (b x (100 - o)) + 1 with b = trunc(2.56 L), integer division.
int FourierAverages(int samples, int lines, int overlap);

// Control numbers of the Fourier dialog's lists and fields.
inline constexpr int kIdFourierSamples = 354;
inline constexpr int kIdFourierLines = 331;
inline constexpr int kIdFourierOverlap = 335;
inline constexpr int kIdFourierWindow = 351;
inline constexpr int kIdFourierAverages = 333;
inline constexpr int kIdFourierDefault = 355;

class CFourierTransPropDlg : public QDialog {
 public:
  explicit CFourierTransPropDlg(FourierParams* params, LANGID language, QWidget* parent = nullptr);
  // IDOK when OK was pressed and the copy is modified (then the record takes it).
  int DoModal() { return RunModal(*this); }
  void accept() override;
  // A selection of the user in one of the lists (as the list reports it).
  void SelectItem(int listId, int index);
  void OnDefault();
  const FourierParams& Copy() const { return copy_; }
  QComboBox* List(int id) const;

 private:
  void selectSamplesRow(int row);
  void selectLines();
  void onSelChange(int listId, int index);

  FourierParams* record_;
  FourierParams copy_;
  QComboBox* samples_ = nullptr;
  QComboBox* lines_ = nullptr;
  QComboBox* overlap_ = nullptr;
  QComboBox* window_ = nullptr;
  QLineEdit* averages_ = nullptr;
  int lastLine_ = 0;
  int firstOverlap_ = 0;
};

// A file written for the user: the name is trimmed of blanks at both ends; an empty name gives no
// file. The bytes go to a new temporary file beside the name (one that did not exist), which
// Commit renames over it; a file not committed is removed, so a failed export leaves an older file
// untouched and no partial one. A name that is a symbolic link stays one: the file it names is
// replaced (Target), and an existing file keeps its mode. Close syncs and closes the temporary
// file ahead of Commit (an export of many files holds one descriptor at a time).
class CAutoWFile {
 public:
  explicit CAutoWFile(const std::string& fileName);
  ~CAutoWFile();
  CAutoWFile(const CAutoWFile&) = delete;
  CAutoWFile& operator=(const CAutoWFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Handle() const { return fd_; }
  const std::string& Name() const { return name_; }
  // The file the name stands for, its symbolic links followed.
  const std::string& Target() const { return target_; }
  // The temporary file's name until Commit (empty when there is none).
  const std::string& TempName() const { return temp_; }
  // Syncs and closes the file; false (the file removed) when either fails.
  bool Close();
  bool Commit();

 private:
  int fd_ = -1;
  std::string name_;
  std::string target_;
  std::string temp_;
};

}  // namespace qx::chart
