// The module-wide dialogs of the trend chart control that the scale and extremum commands open: the ranges dialog
// TfmRanges (view intervals and display limits of the argument and of every unit's value axis, validated before the
// picture takes them) and the extremums dialog TfmExtremums. One instance each serves every control of the module; a
// control's form destroys them and a later use creates them again.
#pragma once

#include <QDialog>

#include <functional>
#include <utility>
#include <vector>

#include "TrendSets/TrendSets.h"
#include "tpict.h"

class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTimeEdit;

namespace curveview {

class TCurveViewX;

// The display limits from the data (no hand limit) or by hand: the full range of the options recomputed.
void AutoRangeOptions(tUnitOptions& o, bool includeLevels, bool margins);

class TfmRanges final : public QDialog {
 public:
  explicit TfmRanges(QWidget* parent = nullptr);

  // Clears the previous state; keeps the unit-header array (btDefault shown) or none (hidden); the texts; the limit
  // panels enabled by limitsEditable; the time or the numeric argument panels.
  HRESULT Initialise(IUnknown* unitHeaders, LANGID language, bool limitsEditable, bool includeLevels, bool margins,
                     bool timeArgument);
  // Drops the working data: the unit-header array, the argument copy and the unit items.
  void Clear();
  void LoadArgument(const tUnitOptions& argument);
  void StoreArgument(tUnitOptions& argument) const;
  // The unit list (one item per value axis) and the records it gives back after OK.
  void SetUnits(const std::vector<tUnitOptions>& units);
  const std::vector<tUnitOptions>& Units() const { return units_; }
  void ShowFirstPage();
  // Selects a unit item (validating the current one first); false when the current one is invalid.
  bool SelectUnit(int index);
  int CurrentIndex() const { return currentIndex_; }
  bool ValidateUnit();
  bool ValidateArgument();
  // A limit radio button switched: the edit enabled or not and the bound of that side shown.
  void LimitRadio(bool lower, bool manual);
  void Ok();
  void Default();

  std::function<HRESULT(int kind, UINT operation, const GUID& iid, bool raise, UINT message, HRESULT hr)> errorSink;

  QTabWidget* pgRanges = nullptr;
  QWidget *shAxeY = nullptr, *shAxeX = nullptr;
  QComboBox* cbYUnits = nullptr;
  QLineEdit *edYRangesFrom = nullptr, *edYRangesTo = nullptr, *edYLimitsFrom = nullptr, *edYLimitsTo = nullptr;
  QRadioButton *rbYLimitsFromByData = nullptr, *rbYLimitsFromByUnits = nullptr, *rbYLimitsToByData = nullptr,
               *rbYLimitsToByUnits = nullptr;
  QWidget *pnlYLimitsFrom = nullptr, *pnlYLimitsTo = nullptr;
  QLabel *stYRangeUnit = nullptr, *stYLimitsFromUnit = nullptr, *stYLimitsToUnit = nullptr;
  QLabel* lbXUnitName = nullptr;
  QWidget *pnlXRangesData = nullptr, *pnlXRangesTime = nullptr, *pnlXLimitsData = nullptr, *pnlXLimitsTime = nullptr;
  QLineEdit *edXDataRangesFrom = nullptr, *edXDataRangesTo = nullptr;
  QLabel *stXDataLimitsFrom = nullptr, *stXDataLimitsTo = nullptr;
  QLabel *stXTimeLimitsDateFrom = nullptr, *stXTimeLimitsTimeFrom = nullptr, *stXTimeLimitsDateTo = nullptr,
         *stXTimeLimitsTimeTo = nullptr;
  QDateEdit *dtXTimeRangesDateFrom = nullptr, *dtXTimeRangesDateTo = nullptr;
  QTimeEdit *dtXTimeRangesTimeFrom = nullptr, *dtXTimeRangesTimeTo = nullptr;
  QPushButton *btDefault = nullptr, *btOK = nullptr, *btCancel = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLabel* Label(QWidget* parent, const char* text, UINT id);
  void ApplyTexts();
  void ShowArgument();
  void ShowUnit();
  void ShowLimits();
  void ShowViewRange();
  tUnitOptions* Current() { return currentIndex_ >= 0 ? &units_[static_cast<size_t>(currentIndex_)] : nullptr; }

  qx::ComPtr<IUnitHeaderArray> unitHeaders_;
  LANGID language_ = 1049;
  bool limitsEditable_ = true;
  bool includeLevels_ = false;
  bool margins_ = false;
  bool timeArgument_ = true;
  tUnitOptions argument_;
  std::vector<tUnitOptions> units_;
  int currentIndex_ = -1;
  bool selecting_ = false;
  std::vector<std::pair<QLabel*, UINT>> labelTexts_;
};

class TfmExtremums final : public QDialog {
 public:
  explicit TfmExtremums(QWidget* parent = nullptr);
  // Group indexes (type 0 maxima, trend 0 the active graph, search 1 the full range) and the count.
  void SetOptions(int type, int trend, int search, int count);
  int TypeIndex() const;
  int TrendIndex() const;
  int SearchIndex() const;
  int Count() const;
  // The count edit left: a number clamped to 1..50 becomes the count; the edit shows the count.
  void CountEditLeft();
  void ApplyTexts();

  std::function<HRESULT(int kind, UINT operation, const GUID& iid, bool raise, UINT message, HRESULT hr)> errorSink;

  QRadioButton *rbMaxima = nullptr, *rbMinima = nullptr, *rbActive = nullptr, *rbAll = nullptr,
               *rbBySelection = nullptr, *rbFull = nullptr;
  QLineEdit* edExtremumsCnt = nullptr;
  QSpinBox* udExtremumsCnt = nullptr;
  QLabel* lbExtremumsCnt = nullptr;
  QGroupBox* rgSearchRange = nullptr;
  QPushButton *btOK = nullptr, *btCancel = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// The module's dialogs, made on first use with the form's error events and the current language.
TfmRanges* ModuleRangesDialog(TCurveViewX* form);
TfmExtremums* ModuleExtremumsDialog(TCurveViewX* form);
// Destroys them (ranges, then extremums).
void DestroyModuleDialogs();
// Shows a dialog modally; the seam lets tests answer it (null restores exec).
using DialogExecFn = std::function<int(QDialog*)>;
void SetDialogExecFn(DialogExecFn fn);
int ExecDialog(QDialog* dialog);

}  // namespace curveview
