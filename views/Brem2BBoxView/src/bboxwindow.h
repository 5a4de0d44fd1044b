// The viewer control's window: the Refresh button and the list of the machine's black-box files
// on the left (a check box per file marks it for loading, an icon shows the outcome of its last
// read, the text is the record's date and time, newest first), the tab host on the right.
#pragma once

#include <QAbstractListModel>
#include <QIcon>
#include <QItemSelectionModel>
#include <QListView>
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
// The same of a SYSTEMTIME.
QString BBoxTimeText(const SYSTEMTIME& t);

// The rows of the file list, newest first: per row the record time, the file, the status whose
// icon it shows and the check state; the text, the time's "%04d.%02d.%02d %02d:%02d", is made
// when a view asks for it. The rows lie in blocks of at most kBlock rows, so that a row put in
// the middle moves the rows of its block only, not every later row (as one array of rows does:
// a list of thousands of files filled in the order found grew with the square of the rows).
class CBBoxFileListModel final : public QAbstractListModel {
 public:
  static constexpr size_t kBlock = 128;
  struct Row {
    uint64_t time = 0;  // FILETIME ticks
    ULONG fileId = 0;
    bool timed = true;  // false: the entry had no record time (the text of a zero date)
    uint8_t status = 0;  // the icon: 0 read, 1 no data, 2 unreadable
    Qt::CheckState check = Qt::Unchecked;
  };

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The icons of the three statuses.
  void SetIcons(const std::array<QIcon, 3>& icons) { icons_ = icons; }
  // Puts the row after every row of the same or a newer time; answers where.
  int Insert(const Row& row);
  void Clear();
  // The row; null past the rows.
  const Row* At(int row) const;
  QString Text(const Row& row) const;
  const QIcon& Icon(const Row& row) const { return icons_[row.status < 3 ? row.status : 2]; }
  // The row of a file, -1 for none.
  int RowOf(ULONG fileId) const;
  // The views hear of each change.
  void SetStatus(int row, uint8_t status);
  void SetCheck(int row, Qt::CheckState check);

 private:
  Row* Find(int row);

  std::array<QIcon, 3> icons_;
  std::vector<std::vector<Row>> blocks_;  // none empty
  std::vector<uint64_t> lasts_;           // the last (oldest) time of each block
  std::vector<int> starts_;               // the first row of each block
  int count_ = 0;
};

class CBBoxFileListView;

// A row of the file list as its callers handle it (what a list widget's item offers them).
class CBBoxFileRow {
 public:
  CBBoxFileRow(const CBBoxFileListView* list, int row) : list_(list), row_(row) {}
  explicit operator bool() const;
  const CBBoxFileRow* operator->() const { return this; }
  int row() const { return row_; }
  QString text() const;
  QIcon icon() const;
  Qt::CheckState checkState() const;
  void setCheckState(Qt::CheckState state) const;
  bool isSelected() const;
  void setSelected(bool selected) const;

 private:
  const CBBoxFileListView* list_;
  int row_;
};

class CBBoxFileListView final : public QListView {
 public:
  CBBoxFileListView(CBBoxViewManager* manager, QWidget* parent = nullptr);

  CBBoxFileListModel* FileModel() const { return model_; }
  int count() const { return model_->rowCount(); }
  CBBoxFileRow item(int row) const { return CBBoxFileRow(this, row); }
  QRect visualItemRect(const CBBoxFileRow& row) const;
  int currentRow() const;
  void setCurrentRow(int row, QItemSelectionModel::SelectionFlags command);
  bool IsSelected(int row) const;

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
  CBBoxFileListModel* model_;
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
