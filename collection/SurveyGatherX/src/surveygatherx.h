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

// Dialog units of "MS Shell Dlg" 8 in pixels.
inline int dluX(int x) { return x * 3 / 2; }
inline int dluY(int y) { return y * 13 / 8; }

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

// ---- The panels ----

using surveygathertasks::DeviceState;
using surveygathertasks::TaskStatus;

// What a control's callbacks do to its panel. Every operation runs on the GUI thread (the
// controls carry the task processor's callbacks there by queued calls) and does nothing while the
// panel has no window, SetTaskProcessor excepted.
class ICollectorView : public IConfigurationMatchOwner {
 public:
  virtual void SetTaskProcessor(CTaskProcessor* processor) = 0;
  virtual void InitializeView(const QString& connection, LANGID language) = 0;
  virtual void ShowNotInitialized() = 0;
  virtual void ShowConnected() = 0;
  virtual void DisableShowConfiguration() = 0;
  virtual void ShowDeviceInfo() = 0;
  virtual void ShowDisconnected() = 0;
  virtual void ShowDeviceState(const DeviceState& state) = 0;
  virtual void ShowStatus(const TaskStatus& status) = 0;
  virtual void SetProgress(LONG percent) = 0;
  virtual void EnableCommands() = 0;
  virtual void EnableConnect() = 0;

 protected:
  ~ICollectorView() = default;
};

// Device state texts of the collector panel.
QString DeviceTimeText(const FILETIME& time);          // "dd.mm.yyyy hh:mm:ss", no time-zone change
UINT MachineModeString(LONG mode);                     // 121..127, else 128
UINT ProtectionIcon(LONG protection);                  // 235, 236, 234, else 233
QString InoperativeText(ULONG mask, LANGID language);  // "1, 3, 16" (bits 0-15), else string 141

inline const QColor kConnectedColour{78, 165, 118};
inline const QColor kFailedColour{230, 0, 0};

// The collector control's panel (child widget 201): the connection and the device information
// with five command buttons, its status dialog and comparison dialog.
class CCollectorPanel final : public ICollectorView {
 public:
  // Buttons, the lines and the value statics (object names are the ids).
  static constexpr int kConnect = 201, kShowConfiguration = 203, kSyncTime = 205, kCollect = 206, kDisconnect = 207;
  static constexpr int kChannelLine = 215, kStatusLine = 216, kProtectionIcon = 238;
  static constexpr int kModel = 220, kSerial = 226, kFirmware = 227, kTime = 228, kMode = 229, kInoperative = 237;

  CCollectorPanel() = default;
  ~CCollectorPanel();

  // Builds the panel's widget under parent (texts in the panel's language, icon 233).
  QWidget* Create(QWidget* parent);
  QWidget* Window() const { return window_.data(); }

  void SetTaskProcessor(CTaskProcessor* processor) override;
  void InitializeView(const QString& connection, LANGID language) override;
  void ShowNotInitialized() override;
  void ShowConnected() override;
  void DisableShowConfiguration() override;
  void ShowDeviceInfo() override;
  void SetConfigurationMatch(bool match) override;
  void ShowDisconnected() override;
  void ShowDeviceState(const DeviceState& state) override;
  void ShowStatus(const TaskStatus& status) override;
  void SetProgress(LONG percent) override;
  void EnableCommands() override;
  void EnableConnect() override;

  // The tooltip the panel shows with the cursor at pos (panel coordinates): "%s: %s." of
  // strings 144 and 154 over the Collect button while it is disabled by a mismatch, else none.
  QString TooltipAt(QPoint pos) const;
  QColor StatusColour() const { return statusColour_; }
  bool ConfigurationMatches() const { return matches_; }
  bool ConnectionFailed() const { return failed_; }
  LANGID Language() const { return language_; }
  CStatusDialog& StatusDialog() { return status_; }
  CConfigComparisonDialog& ComparisonDialog() { return comparison_; }
  // The button's click (the command of that id).
  void Command(int id);

 private:
  friend class PanelWidget;
  template <class T = QWidget>
  T* item(int id) const;
  void enable(int id, bool on);
  void loadTexts();
  void layoutInfo();
  void setStatusLine(UINT text);
  void applyStatusColour();
  void showInfo(bool shown);
  void showStatusDialog();
  void showMismatch();
  void startTask(int button, UINT title, bool progress, HRESULT (CTaskProcessor::*task)(), bool open);

  CConfigComparisonDialog comparison_;
  CStatusDialog status_;
  CTaskProcessor* processor_ = nullptr;
  QString connection_;
  LANGID language_ = 0;
  QColor statusColour_;
  bool matches_ = true;
  bool failed_ = false;
  QPointer<QWidget> window_;
};

}  // namespace surveygatherx
