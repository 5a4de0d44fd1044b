// SurveyGatherX: the collector controls' dialogs. Texts and images come from the library's resource
// library (SurveyGatherX.qxres) in the language a panel was given, with no fallback: a string
// missing in that language is empty.
//
// CStatusDialog is the modal status window of a running task (progress bar, message, icon and one
// button: Cancel while the task runs, OK when it has ended). CConfigComparisonDialog shows the
// comparison of the program's and the device's channels (the headless CConfigComparison of the
// task library) in two lists, differing cells in red. Both objects live as long as their panel and
// keep their fields while no window is open; everything runs on the GUI thread, except the
// comparison itself (on the task processor's worker).
#pragma once

#include <QColor>
#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <QString>

#include "qx/module.h"
#include "qx/types.h"
#include "surveygathertasks.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;

namespace surveygatherx {

using surveygathertasks::CConfigComparison;
using surveygathertasks::CfgProcessor;
using surveygathertasks::CTaskProcessor;
using surveygathertasks::IConfigurationMatchOwner;

// The library's resource library (loaded once, kept).
HMODULE ResourceModule();
// The string in exactly that language; empty when it is missing there.
QString LoadText(LANGID language, UINT id);
// Icons 233..237 and the tool bar strip 256; a null pixmap when missing.
QPixmap LoadIcon(UINT id);
QPixmap LoadBitmap(UINT id);

// ---- The status dialog ----

// Kinds: 0 other (exclamation, OK), 1 running (information, Cancel), 2 fatal failure
// (exclamation, OK), 3 finished (information, OK), 4 failed with the connection kept
// (exclamation, OK).
enum StatusKind : ULONG { kStatusOther = 0, kStatusRunning = 1, kStatusFatal = 2, kStatusDone = 3, kStatusFailed = 4 };
// The kind of a task status code: 0 -> 3, 1 -> 2, 2 -> 4, 3 -> 1, others 0.
StatusKind KindOfStatusCode(LONG code);

class CStatusDialog {
 public:
  // Control ids of the window's parts (object names "234", "235", "239", "2").
  static constexpr int kProgressId = 234, kMessageId = 235, kIconId = 239, kButtonId = 2;

  CStatusDialog() = default;
  CStatusDialog(const CStatusDialog&) = delete;
  CStatusDialog& operator=(const CStatusDialog&) = delete;
  ~CStatusDialog();

  void SetTaskProcessor(CTaskProcessor* processor) { processor_ = processor; }
  void SetLanguage(LANGID language) { language_ = language; }
  void SetStatusKind(ULONG kind);
  void SetMessage(const QString& message);
  void SetTitle(const QString& title) { title_ = title; }
  void ShowProgressBar(bool shown) { progressShown_ = shown; }
  void SetProgressPos(int percent);

  ULONG Kind() const { return kind_; }
  bool Finished() const { return finished_; }
  bool IsOpen() const { return !window_.isNull(); }
  QDialog* Window() const { return window_.data(); }

  // Opens the window modally over parent and returns its result when it closes (1 when the
  // program closed it with EndDialog(1), else 0). The window shows what the setters stored.
  int DoModal(QWidget* parent);
  // Builds the window without running it (the caller shows it; DoModal's window otherwise).
  QDialog* Create(QWidget* parent);
  // Closes an open window with the result.
  void EndDialog(int result);

 private:
  void applyKind();
  void press();

  CTaskProcessor* processor_ = nullptr;
  LANGID language_ = 0;
  ULONG kind_ = kStatusOther;
  bool finished_ = true;
  bool progressShown_ = false;
  int progress_ = 0;
  QString title_, message_;
  QPointer<QDialog> window_;
  QLabel* icon_ = nullptr;
  QLabel* text_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QPushButton* button_ = nullptr;
};

// ---- The comparison dialog ----

inline const QColor kProgramOnlyColour{164, 164, 164};
inline const QColor kMismatchColour{255, 0, 0};

class CConfigComparisonDialog {
 public:
  // The lists (object names "241", "242").
  static constexpr int kVibrationListId = 241, kTachoListId = 242;
  static constexpr int kVibrationWidths[9] = {65, 50, 70, 65, 50, 70, 65, 70, 95};
  static constexpr int kTachoWidths[5] = {65, 50, 50, 70, 95};

  CConfigComparisonDialog() = default;
  CConfigComparisonDialog(const CConfigComparisonDialog&) = delete;
  CConfigComparisonDialog& operator=(const CConfigComparisonDialog&) = delete;
  ~CConfigComparisonDialog();

  void SetOwner(IConfigurationMatchOwner* owner) { comparison_.SetOwner(owner); }
  void SetLanguage(LANGID language) { language_ = language; }
  HRESULT CompareConfigurations(CfgProcessor* cfg) { return comparison_.CompareConfigurations(cfg); }
  surveygathertasks::ConfigMasks Masks() const { return comparison_.Masks(); }
  const CConfigComparison& Comparison() const { return comparison_; }

  // Builds the window over parent with the rows of the last comparison (the caller shows it).
  QDialog* Create(QWidget* parent);
  // Opens it modally; returns when it closes.
  int DoModal(QWidget* parent);

 private:
  CConfigComparison comparison_;
  LANGID language_ = 0;
  QPointer<QDialog> window_;
};

}  // namespace surveygatherx
