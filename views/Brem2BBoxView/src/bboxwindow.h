// The viewer control's window: the Refresh button and the list of the machine's black-box files
// on the left (a check box per file marks it for loading, an icon shows the outcome of its last
// read, the text is the record's date and time, newest first), the tab host on the right.
#pragma once

#include <QIcon>
#include <QListWidget>
#include <QWidget>

#include <array>
#include <functional>
#include <vector>

#include "bboxtabs.h"

class QMenu;
class QAction;
class QPushButton;

namespace bbox {

// Menu commands of the file list.
enum : int { kCmdLoad = 32774, kCmdUnload = 32775, kCmdUnloadAll = 32776, kCmdAdd = 32777 };

// Which commands of the file list's menu are enabled.
struct BBoxMenuState {
  bool add = false, load = false, unload = false, unloadAll = false;
  bool operator==(const BBoxMenuState&) const = default;
};

// "%04d.%02d.%02d %02d:%02d" of the record time of an entry.
QString BBoxRowText(const CBBoxFileEntry& entry);

// The record times of the list's rows in row order (newest first), kept in blocks of at most
// kBlock times, so that a row put in the middle moves the times of one block only, not of every
// later row.
class CBBoxRowTimes {
 public:
  static constexpr size_t kBlock = 512;
  // Adds t after every row of the same or a newer time; answers its row.
  size_t Insert(uint64_t t);
  void Clear() {
    blocks_.clear();
    lasts_.clear();
  }

 private:
  std::vector<std::vector<uint64_t>> blocks_;  // none empty
  std::vector<uint64_t> lasts_;                // the last (oldest) time of each block
};

class CBBoxFileListView final : public QListWidget {
 public:
  CBBoxFileListView(CBBoxViewManager* manager, QWidget* parent = nullptr);

  // Inserts a row for the entry before the first row whose record is older (after the rows of
  // the same time), unchecked, with the icon of status 0; answers its row.
  int InsertFile(const CBBoxFileEntry& entry);
  // Sets the row's icon from the entry's status; nothing for an unknown file.
  void UpdateFile(const CBBoxFileEntry& entry);
  // The same for the entry's row known (as InsertFile answered it), without looking it up.
  void UpdateRow(int row, const CBBoxFileEntry& entry);
  void ClearFiles();
  int RowOf(ULONG fileId) const;
  ULONG FileIdOf(int row) const;
  bool IsChecked(int row) const;

  // A click on the check box of row: with Ctrl up and the row selected every other selected row
  // takes the state the row is about to take; then the row itself changes.
  void ClickCheckBox(int row, bool ctrl);
  // Space on the focused row, with Ctrl up: as a click on its check box.
  void SpaceKey(bool ctrl);
  // Asks the manager to mark or unmark the row's file; the row changes only when it agrees.
  // A refused mark shows the message box of string 102.
  bool RequestCheck(int row, bool checked);

  BBoxMenuState MenuState() const;
  void RunCommand(int command);
  // The info tip of a row; empty for a row whose entry is gone.
  QString InfoTip(int row) const;

  // How the context menu is run (tests answer it); by default QMenu::exec.
  std::function<QAction*(QMenu* menu, const QPoint& global)> menuRunner;
  // Opens the context menu at a global point; false when the point is outside the list.
  bool OpenContextMenu(const QPoint& global);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  bool OnCheckIndicator(const QPoint& pos, int* row) const;
  bool SetRowChecked(int row, bool checked);
  void SetGroup(int row, bool ctrl);
  LANGID Language() const;

  CBBoxViewManager* manager_;
  std::array<QIcon, 3> icons_;
  CBBoxRowTimes times_;
  QMenu* menu_ = nullptr;
  std::array<QAction*, 4> actions_{};  // Add, Load, Unload, Unload all
};

class CBBoxControlWindow final : public QWidget {
 public:
  CBBoxControlWindow(CBBoxViewManager* manager, CBBoxSelectionMemory* memory, QWidget* parent = nullptr,
                     const BBoxPageFactory& factory = nullptr);

  CBBoxFileListView* FileList() const { return list_; }
  QPushButton* RefreshButton() const { return refresh_; }
  CBBoxTabHost* TabHost() const { return tabs_; }
  // A context menu asked at a global point: only a point inside the list opens one.
  bool ContextMenuAt(const QPoint& global);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  CBBoxViewManager* manager_;
  QPushButton* refresh_ = nullptr;
  CBBoxFileListView* list_ = nullptr;
  CBBoxTabHost* tabs_ = nullptr;
};

}  // namespace bbox
