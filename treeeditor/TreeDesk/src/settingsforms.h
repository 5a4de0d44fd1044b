// The forms of the "Interv" and "Device" pages and the start-up device dialog.
#pragma once

#include <functional>

#include <QDialog>
#include <QWidget>

#include "qxfw/intervprofile.h"

class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace treedesk {

// The view-interval form: all data, a time span, or a span bound to the current date.
class TIntervConfigForm : public QWidget {
 public:
  explicit TIntervConfigForm(QWidget* parent = nullptr);

  // Record into form (the change callback is not called meanwhile).
  void Show(const tagIntervProfile& record);
  // Form into record: mode, from, to, count and unit.
  void Take(tagIntervProfile& record) const;
  // The form's mode from its radio buttons.
  DWORD Mode() const;
  // Every control is enabled exactly when the mode shares a bit with its tag.
  void UpdateEnabling();

  QRadioButton* rbAll;
  QRadioButton* rbInterval;
  QRadioButton* rbUpToNow;
  QRadioButton* rbRecent;
  QRadioButton* rbCurBegin;
  QRadioButton* rbPrevFull;
  QDateEdit* dpkFrom;
  QDateEdit* dpkTo;
  QLineEdit* edtRecent;
  QSpinBox* udcRecent;  // the up-down of edtRecent, 1 to 99
  QComboBox* cbbRecent;
  QComboBox* cbbCurBegin;
  QComboBox* cbbPrevFull;
  // Called after a change by the user, with the form's record.
  std::function<void(const tagIntervProfile&)> onChange;

  // The change handlers (public for tests).
  void SmthChange();
  void edtRecentChange();
  void dpkFromChanged();
  void dpkToChanged();

 private:
  void FillUnits(QComboBox* box, DWORD mode);
  static void SelectUnit(QComboBox* box, DWORD unit);
  bool m_bUpdating = false;
  LONG m_nShownCount = 1;  // the count the record held at Show, kept while the spin box shows it
  int64_t m_FromTime = 0;  // the time of day the date pickers do not show
  int64_t m_ToTime = 0;
};

// The device choice: a dialog at start-up, a child form on the page.
class TDialogDevicesForm : public QDialog {
 public:
  TDialogDevicesForm(QWidget* owner, bool child);
  QLabel* Label1;
  QLabel* Label2;
  QComboBox* CB1;
  QWidget* btnOK;
  // Only OK ends the dialog.
  void done(int result) override;
  void reject() override {}
};

}  // namespace treedesk
