// The editor's event log window: the events of the open container's log, newest first, with a
// detail pane for the selected one and buttons to refresh, clear and close. It is a passing
// window: losing activation hides it, and hiding drops the log and the contents.
#pragma once

#include <QWidget>

#include "qx/unknown.h"

class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
struct IObjectContainer;
struct IEventLog_EnumEvents;

namespace treedesk {

// The newest records the window reads and shows.
inline constexpr DWORD kLogViewRows = 256;

class TForm_LogView : public QWidget {
 public:
  explicit TForm_LogView(QWidget* owner = nullptr);
  ~TForm_LogView() override;

  // The container's event log system object; the caller runs ResetLog first.
  HRESULT OpenEventLog(IObjectContainer* pContainer);
  // Drops the log, the list and the memo.
  HRESULT ResetLog();
  // Reads the newest records again.
  void btnRefreshClick();
  // Asks, then clears the log.
  void btnClearClick();

  // Adds one event at its place (newest first, equal times in arrival order), at most 256 rows.
  void AddEvent(uint64_t time, DWORD type, DWORD code, const std::u16string& source, const std::u16string& description,
                const std::u16string& details, const std::u16string& category, DWORD helpContext,
                const std::u16string& helpFile);
  // The image of an event type: 0x100 -> 0, 0x200 -> 1, 0x400 or 0x800 -> 2, else -1.
  static int ImageOfType(DWORD type);
  // Whether time a is older than b (high words signed, low words unsigned).
  static bool Older(uint64_t a, uint64_t b);

  QTreeWidget* ListView;
  QPlainTextEdit* Memo;
  QPushButton* btnRefresh;
  QPushButton* btnClear;
  QPushButton* btnClose;
  IUnknown* m_pEventLog = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void Fill(IEventLog_EnumEvents* events);
  void ListViewChange(QTreeWidgetItem* item);

  bool placed_ = false;
};

}  // namespace treedesk
