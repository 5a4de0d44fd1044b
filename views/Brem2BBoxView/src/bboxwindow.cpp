/*
 * Implements the control's window: a refresh button, the list of record files with check boxes,
 * and the tab host beside it. The model keeps the rows newest first in blocks, so an insertion
 * moves only part of the data; the view adds the check, menu and tool tip behaviour. A click, the
 * space key or a menu command ends in SetRowChecked, which asks the manager to load or unload the
 * file and changes the mark only if that succeeds. Rows refer to files by id, and the entry is
 * looked up in the manager when needed, so a row may outlive its entry.
 */
#include "bboxwindow.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QToolTip>

#include <algorithm>
#include <functional>

#include "qx/resource.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "qx/ui/tooltip.h"

namespace bbox {

namespace {

constexpr int kFileIdRole = Qt::UserRole;
constexpr int kTimeRole = Qt::UserRole + 1;
constexpr int kMargin = 2;

QString text16(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

QIcon statusIcon(const char16_t* name) {
  const std::vector<uint8_t> bytes = qx::loadResourceImage(BBoxResourceModule(), name);
  QPixmap pixmap;
  // Without image data the pixmap stays null and the icon is empty.
  if (!bytes.empty()) pixmap.loadFromData(bytes.data(), static_cast<uint>(bytes.size()));
  return QIcon(pixmap);
}

// Appends the decimal digits of v, at least `width` of them.
void putDecimal(char16_t*& out, unsigned v, int width) {
  // Ten places hold the largest 32-bit value, 4294967295.
  char16_t digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char16_t>(u'0' + v % 10);
    v /= 10;
  } while (v);
  // The digits were collected from the last to the first, so they are written backwards after the
  // padding zeros. 7 with width 2 gives "07"; a number longer than width is written in full.
  for (int i = n; i < width; ++i) *out++ = u'0';
  while (n) *out++ = digits[--n];
}

}  // namespace

QString BBoxRowText(const CBBoxFileEntry& entry) {
  SYSTEMTIME t{};
  entry.GetRecordSystemTime(&t);
  return BBoxTimeText(t);
}

QString BBoxTimeText(const SYSTEMTIME& t) {
  // "%04d.%02d.%02d %02d:%02d"
  char16_t text[32];
  // Five WORD fields of at most 5 digits and four separators make 29 characters, which fit into
  // the 32. No terminator is written; the length comes from the pointer difference.
  char16_t* out = text;
  putDecimal(out, t.wYear, 4);
  *out++ = u'.';
  putDecimal(out, t.wMonth, 2);
  *out++ = u'.';
  putDecimal(out, t.wDay, 2);
  *out++ = u' ';
  putDecimal(out, t.wHour, 2);
  *out++ = u':';
  putDecimal(out, t.wMinute, 2);
  return QString(reinterpret_cast<const QChar*>(text), out - text);
}

// ---- CBBoxFileListModel ----

int CBBoxFileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

// The rows are not declared user-checkable although data() supplies a check state: the box is
// drawn, but the item delegate does not toggle it. Changes go through the view, which has to ask
// the manager first.
Qt::ItemFlags CBBoxFileListModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

QVariant CBBoxFileListModel::data(const QModelIndex& index, int role) const {
  const Row* r = index.isValid() ? At(index.row()) : nullptr;
  if (!r) return {};
  switch (role) {
    case Qt::DisplayRole: return Text(*r);
    case Qt::DecorationRole: return Icon(*r);
    case Qt::CheckStateRole: return static_cast<int>(r->check);
    case kTimeRole: return QVariant::fromValue<qulonglong>(r->time);
    case kFileIdRole: return QVariant::fromValue<uint>(r->fileId);
    default: return {};
  }
}

// The pointer is valid only until the next insertion or clearing, both of which can move or
// destroy the rows.
const CBBoxFileListModel::Row* CBBoxFileListModel::At(int row) const {
  return const_cast<CBBoxFileListModel*>(this)->Find(row);
}

CBBoxFileListModel::Row* CBBoxFileListModel::Find(int row) {
  if (row < 0 || row >= count_) return nullptr;
  // starts_ holds the first row number of each block in ascending order, beginning with 0, so the
  // block before the first larger start contains the row. With starts 0, 100 and 250, row 120 lies
  // in block 1 at offset 20.
  const size_t b = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), row) - starts_.begin()) - 1;
  return &blocks_[b][static_cast<size_t>(row - starts_[b])];
}

// A linear search over all rows, because they are ordered by time and not by id.
int CBBoxFileListModel::RowOf(ULONG fileId) const {
  for (size_t b = 0; b < blocks_.size(); ++b)
    for (size_t i = 0; i < blocks_[b].size(); ++i)
      if (blocks_[b][i].fileId == fileId) return starts_[b] + static_cast<int>(i);
  return -1;
}

QString CBBoxFileListModel::Text(const Row& r) const {
  SYSTEMTIME t{};
  if (r.timed) {
    // The 64-bit time is split back into the two halves that InsertFile joined. A row without a
    // time keeps the zeroed structure and reads "0000.00.00 00:00".
    const FILETIME ft{static_cast<DWORD>(r.time), static_cast<DWORD>(r.time >> 32)};
    FileTimeToSystemTime(&ft, &t);
  }
  return BBoxTimeText(t);
}

int CBBoxFileListModel::Insert(const Row& r) {
  // The block of the first row older than the new one: the first block that ends with one,
  // found by halving over the blocks' last times; within it, halving again.
  const uint64_t t = r.time;
  // lasts_ holds the oldest time of each block and so descends like the rows. With lasts 50 and
  // 20, a time of 30 goes to block 1. A time equal to existing ones lands behind them, which keeps
  // the order of insertion.
  const size_t b =
      static_cast<size_t>(std::upper_bound(lasts_.begin(), lasts_.end(), t, std::greater<>()) - lasts_.begin());
  if (b == blocks_.size()) {
    // Older than every row (or the first): the end of the last block.
    const int row = count_;
    beginInsertRows(QModelIndex(), row, row);
    // A full last block is not split here; a new one is started behind it.
    if (blocks_.empty() || blocks_.back().size() >= kBlock) {
      blocks_.emplace_back().reserve(kBlock);
      lasts_.push_back(t);
      starts_.push_back(count_);
    }
    blocks_.back().push_back(r);
    lasts_.back() = t;
    ++count_;
    endInsertRows();
    return row;
  }
  std::vector<Row>& block = blocks_[b];
  const auto at = std::upper_bound(block.begin(), block.end(), t, [](uint64_t v, const Row& x) { return v > x.time; });
  const int row = starts_[b] + static_cast<int>(at - block.begin());
  beginInsertRows(QModelIndex(), row, row);
  block.insert(at, r);
  // The later blocks begin one row further down. lasts_ needs no change, because the chosen block
  // ends with an older row and the new one always goes before it.
  for (size_t k = b + 1; k < starts_.size(); ++k) ++starts_[k];
  if (block.size() > kBlock) {
    // A full block is split in two halves.
    std::vector<Row> tail;
    tail.reserve(kBlock);
    tail.assign(block.begin() + static_cast<std::ptrdiff_t>(kBlock / 2), block.end());
    block.resize(kBlock / 2);
    // The first half gets a new last time in front of the old entry, which then belongs to the
    // second half. The second half starts kBlock / 2 rows after the first.
    lasts_.insert(lasts_.begin() + static_cast<std::ptrdiff_t>(b), block.back().time);
    starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(b) + 1, starts_[b] + static_cast<int>(kBlock / 2));
    // This can relocate all blocks and invalidate the reference block, so it has to follow the
    // last use of it.
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(tail));
  }
  ++count_;
  endInsertRows();
  return row;
}

// Discards the rows with their marks without telling the manager; no file is unloaded by it.
void CBBoxFileListModel::Clear() {
  beginResetModel();
  blocks_.clear();
  lasts_.clear();
  starts_.clear();
  count_ = 0;
  endResetModel();
}

void CBBoxFileListModel::SetStatus(int row, uint8_t status) {
  Row* r = Find(row);
  // A missing row or an unchanged status sends no signal, which spares the view a repaint.
  if (!r || r->status == status) return;
  r->status = status;
  const QModelIndex i = index(row);
  emit dataChanged(i, i, {Qt::DecorationRole});
}

void CBBoxFileListModel::SetCheck(int row, Qt::CheckState check) {
  Row* r = Find(row);
  if (!r || r->check == check) return;
  r->check = check;
  const QModelIndex i = index(row);
  emit dataChanged(i, i, {Qt::CheckStateRole});
}

// ---- CBBoxFileRow ----

CBBoxFileRow::operator bool() const { return list_->FileModel()->At(row_) != nullptr; }

// The row object holds only a row number and looks the row up on each call. After an insertion
// above, the same number means another file.
QString CBBoxFileRow::text() const {
  const CBBoxFileListModel::Row* r = list_->FileModel()->At(row_);
  return r ? list_->FileModel()->Text(*r) : QString();
}

QIcon CBBoxFileRow::icon() const {
  const CBBoxFileListModel::Row* r = list_->FileModel()->At(row_);
  return r ? list_->FileModel()->Icon(*r) : QIcon();
}

Qt::CheckState CBBoxFileRow::checkState() const {
  const CBBoxFileListModel::Row* r = list_->FileModel()->At(row_);
  return r ? r->check : Qt::Unchecked;
}

// Sets the mark in the model only; SetRowChecked is the way that also loads or unloads the file.
void CBBoxFileRow::setCheckState(Qt::CheckState state) const { list_->FileModel()->SetCheck(row_, state); }

bool CBBoxFileRow::isSelected() const { return list_->IsSelected(row_); }

void CBBoxFileRow::setSelected(bool selected) const {
  if (!*this) return;
  list_->selectionModel()->select(list_->FileModel()->index(row_),
                                  selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
}

// ---- CBBoxFileListView ----

CBBoxFileListView::CBBoxFileListView(CBBoxViewManager* manager, QWidget* parent)
    : QListView(parent), manager_(manager), model_(new CBBoxFileListModel(this)) {
  setModel(model_);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  // All rows have the same height, so the view need not measure each one of a long list.
  setUniformItemSizes(true);
  setIconSize(QSize(16, 16));
  model_->SetIcons({statusIcon(u"ICON206"), statusIcon(u"ICON207"), statusIcon(u"ICON208")});
  // The menu of the file list (its captions follow the viewer language).
  menu_ = new QMenu(this);
  const bool russian = PRIMARYLANGID(Language()) == PRIMARYLANGID(LANG_RUSSIAN_RUSSIA);
  actions_[0] = menu_->addAction(russian ? QStringLiteral("Добавить") : QStringLiteral("Add"));
  actions_[1] = menu_->addAction(russian ? QStringLiteral("Загрузить") : QStringLiteral("Load"));
  menu_->addSeparator();
  actions_[2] = menu_->addAction(russian ? QStringLiteral("Выгрузить") : QStringLiteral("Unload"));
  actions_[3] = menu_->addAction(russian ? QStringLiteral("Выгрузить всё") : QStringLiteral("Unload all"));
  // The order matches actions_. The id travels as the action's data and comes back to RunCommand
  // when the entry is chosen.
  const int ids[] = {kCmdAdd, kCmdLoad, kCmdUnload, kCmdUnloadAll};
  for (size_t i = 0; i < actions_.size(); ++i) actions_[i]->setData(ids[i]);
  // Kept as a replaceable function, since exec blocks until the menu closes. It returns null when
  // nothing was chosen.
  menuRunner = [](QMenu* menu, const QPoint& global) { return menu->exec(global); };
}

LANGID CBBoxFileListView::Language() const { return LANGIDFROMLCID(manager_->GetViewerLanguage()); }

int CBBoxFileListView::InsertFile(const CBBoxFileEntry& entry) {
  FILETIME t{};
  const bool timed = entry.GetRecordTime(&t);
  // With the high half in the upper 32 bits, comparing the numbers compares the times. A new row
  // starts with status 0 and unchecked.
  return model_->Insert({(uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime, entry.Id(), timed, 0, Qt::Unchecked});
}

void CBBoxFileListView::UpdateFile(const CBBoxFileEntry& entry) { UpdateRow(RowOf(entry.Id()), entry); }

void CBBoxFileListView::UpdateRow(int row, const CBBoxFileEntry& entry) {
  const LONG status = entry.Status();
  // Any status outside 0...2 is shown as 2, since there are three icons: -1 and 7 both become 2.
  // An unknown row (-1) is ignored by the model.
  model_->SetStatus(row, static_cast<uint8_t>(status >= 0 && status <= 2 ? status : 2));
}

void CBBoxFileListView::ClearFiles() { model_->Clear(); }

int CBBoxFileListView::RowOf(ULONG fileId) const { return model_->RowOf(fileId); }

ULONG CBBoxFileListView::FileIdOf(int row) const {
  const CBBoxFileListModel::Row* r = model_->At(row);
  return r ? r->fileId : 0;
}

bool CBBoxFileListView::IsChecked(int row) const {
  const CBBoxFileListModel::Row* r = model_->At(row);
  return r && r->check == Qt::Checked;
}

bool CBBoxFileListView::IsSelected(int row) const {
  return model_->At(row) && selectionModel()->isSelected(model_->index(row));
}

QRect CBBoxFileListView::visualItemRect(const CBBoxFileRow& row) const { return visualRect(model_->index(row.row())); }

int CBBoxFileListView::currentRow() const { return currentIndex().row(); }

void CBBoxFileListView::setCurrentRow(int row, QItemSelectionModel::SelectionFlags command) {
  selectionModel()->setCurrentIndex(model_->index(row), command);
}

bool CBBoxFileListView::SetRowChecked(int row, bool checked) {
  // A row already in the wanted state counts as success and does not reach the manager.
  if (IsChecked(row) == checked) return true;
  // The manager decides first; when it refuses, the mark stays as it was and keeps matching what
  // is loaded.
  if (!manager_->SetFileLoaded(FileIdOf(row), checked)) return false;
  model_->SetCheck(row, checked ? Qt::Checked : Qt::Unchecked);
  return true;
}

bool CBBoxFileListView::RequestCheck(int row, bool checked) {
  if (!model_->At(row)) return false;
  if (SetRowChecked(row, checked)) return true;
  // Only a failed load is reported to the user. A failed unload just returns false.
  if (checked) {
    const std::u16string text = BBoxString(102, Language());
    MessageBoxW(window(), text.c_str(), nullptr, MB_ICONEXCLAMATION | MB_OK);
  }
  return false;
}

void CBBoxFileListView::SetGroup(int row, bool ctrl) {
  if (!model_->At(row)) return;
  // The row acted on sets the direction for the whole group, and it is read before anything
  // changes. With row 1 checked and rows 2 and 3 not, all selected, a click on 2 checks 3 and then
  // 2, and leaves 1 alone.
  const bool target = !IsChecked(row);
  // With Ctrl, or on a row outside the selection, only that row changes.
  if (!ctrl && IsSelected(row)) {
    for (int i = 0; i < count(); ++i) {
      if (i != row && IsSelected(i) && IsChecked(i) != target) RequestCheck(i, target);
    }
  }
  RequestCheck(row, target);
}

void CBBoxFileListView::ClickCheckBox(int row, bool ctrl) { SetGroup(row, ctrl); }

void CBBoxFileListView::SpaceKey(bool ctrl) {
  if (ctrl) return;
  const int row = currentRow();
  // currentRow is -1 when the list has no current item.
  if (row >= 0) SetGroup(row, false);
}

bool CBBoxFileListView::OnCheckIndicator(const QPoint& pos, int* row) const {
  const QModelIndex index = indexAt(pos);
  if (!index.isValid()) return false;
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = visualRect(index);
  // The option comes from the view and not from the delegate, so the check box has to be announced
  // here; otherwise the style would reserve no place for it and the hit test would fail.
  option.features |= QStyleOptionViewItem::HasCheckIndicator;
  const QRect box = style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
  if (!box.contains(pos)) return false;
  *row = index.row();
  return true;
}

void CBBoxFileListView::mousePressEvent(QMouseEvent* event) {
  int row = -1;
  if (event->button() == Qt::LeftButton && OnCheckIndicator(event->position().toPoint(), &row)) {
    // The base class does not see a click on the box, so the selection survives and SetGroup can
    // apply the change to all selected rows.
    SetGroup(row, event->modifiers() & Qt::ControlModifier);
    event->accept();
    return;
  }
  QListView::mousePressEvent(event);
}

void CBBoxFileListView::mouseDoubleClickEvent(QMouseEvent* event) {
  int row = -1;
  // Qt delivers the second of two quick clicks as a double click, not as a press. Without this
  // branch every second fast click on a box would be lost.
  if (event->button() == Qt::LeftButton && OnCheckIndicator(event->position().toPoint(), &row)) {
    SetGroup(row, event->modifiers() & Qt::ControlModifier);
    event->accept();
    return;
  }
  QListView::mouseDoubleClickEvent(event);
}

void CBBoxFileListView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space) {
    // The key is accepted with Ctrl as well, although SpaceKey then does nothing, so the base
    // class's own handling of the space key never runs.
    SpaceKey(event->modifiers() & Qt::ControlModifier);
    event->accept();
    return;
  }
  QListView::keyPressEvent(event);
}

BBoxMenuState CBBoxFileListView::MenuState() const {
  BBoxMenuState s;
  for (int i = 0; i < count(); ++i) {
    // A row whose entry is gone is skipped.
    if (!manager_->FindFile(FileIdOf(i))) continue;
    const bool marked = IsChecked(i);
    // Add and Load need a selected unmarked row, Unload a selected marked one; Unload all needs
    // any marked row, selected or not.
    if (IsSelected(i)) {
      if (marked)
        s.unload = true;
      else
        s.add = s.load = true;
    }
    if (marked) s.unloadAll = true;
  }
  return s;
}

void CBBoxFileListView::RunCommand(int command) {
  // The row numbers are collected before the first change, so the commands work on the selection
  // as it was when they started.
  auto selectedRows = [this] {
    std::vector<int> rows;
    for (int i = 0; i < count(); ++i) {
      if (IsSelected(i)) rows.push_back(i);
    }
    return rows;
  };
  switch (command) {
    case kCmdLoad:
      // Load replaces what is loaded: everything is unloaded first, then the selected rows are
      // added. With 0 and 4 marked and 4 and 5 selected, 4 and 5 are marked in the end, and 4 is
      // loaded afresh.
      RunCommand(kCmdUnloadAll);
      [[fallthrough]];
    case kCmdAdd:
      for (int row : selectedRows()) RequestCheck(row, true);
      break;
    case kCmdUnload:
      // Unloading bypasses RequestCheck and ignores refusals, so one row that cannot be unloaded
      // does not stop the others.
      for (int row : selectedRows()) SetRowChecked(row, false);
      break;
    case kCmdUnloadAll:
      for (int i = 0; i < count(); ++i) SetRowChecked(i, false);
      break;
    default:
      break;
  }
}

QString CBBoxFileListView::InfoTip(int row) const {
  if (!model_->At(row)) return {};
  const std::optional<CBBoxFileEntry> entry = manager_->FindFile(FileIdOf(row));
  // An empty text makes viewportEvent hide the tool tip.
  if (!entry) return {};
  std::string name;
  entry->GetFileName(&name);
  const LANGID language = Language();
  // The file's name as written, whatever it holds.
  if (entry->Status() == BBoxFile_OK)
    return qx::ui::plainToolTip(FillStringArgs(text16(BBoxString(104, language)), {QString::fromStdString(name)}));
  std::string error;
  entry->GetErrorText(&error);
  QString errorText = QString::fromStdString(error);
  // The entry's own error text goes first; the general message for its result code only fills in
  // when there is none.
  if (errorText.isEmpty()) errorText = text16(BBoxMessage(entry->Result(), language));
  return qx::ui::plainToolTip(FillStringArgs(text16(BBoxString(105, language)), {QString::fromStdString(name), errorText}));
}

bool CBBoxFileListView::OpenContextMenu(const QPoint& global) {
  // Returns false without a menu when the point lies outside the list, and true otherwise, even if
  // no entry was chosen.
  if (!QRect(mapToGlobal(QPoint(0, 0)), size()).contains(global)) return false;
  const BBoxMenuState s = MenuState();
  actions_[0]->setEnabled(s.add);
  actions_[1]->setEnabled(s.load);
  actions_[2]->setEnabled(s.unload);
  actions_[3]->setEnabled(s.unloadAll);
  if (QAction* chosen = menuRunner ? menuRunner(menu_, global) : nullptr) RunCommand(chosen->data().toInt());
  return true;
}

void CBBoxFileListView::contextMenuEvent(QContextMenuEvent* event) {
  OpenContextMenu(event->globalPos());
  event->accept();
}

bool CBBoxFileListView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    // The position of the help event is relative to the viewport, as indexAt expects.
    const QString tip = index.isValid() ? InfoTip(index.row()) : QString();
    if (tip.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), tip, viewport());
    // Reported as handled, so that the base class does not show a tool tip of its own.
    return true;
  }
  return QListView::viewportEvent(event);
}

// ---- CBBoxControlWindow ----

CBBoxControlWindow::CBBoxControlWindow(CBBoxViewManager* manager, CBBoxSelectionMemory* memory, QWidget* parent,
                                       const BBoxPageFactory& factory)
    : QWidget(parent), manager_(manager) {
  // Dialog 104: 604 x 234 dialog units; the button at (2, 2) 50 x 12, the list at (2, 18) 111 x 214.
  refresh_ = new QPushButton(this);
  refresh_->setObjectName("refresh");
  refresh_->setGeometry(3, 3, 75, 20);
  refresh_->setText(text16(BBoxString(114, LANGIDFROMLCID(manager_->GetViewerLanguage()))));
  refresh_->setEnabled(false);
  list_ = new CBBoxFileListView(manager_, this);
  list_->setObjectName("files");
  list_->setGeometry(3, 29, 166, 348);
  tabs_ = new CBBoxTabHost(manager_, memory, this, factory);
  connect(refresh_, &QPushButton::clicked, this, [this] { manager_->Refresh(); });
  // Dialog units converted with 6 x 13 base units: 604 x 6 / 4 = 906 and 234 x 13 / 8 = 380. The
  // list and the tab host exist by now, as resizeEvent uses both.
  resize(906, 380);
}

bool CBBoxControlWindow::ContextMenuAt(const QPoint& global) { return list_->OpenContextMenu(global); }

void CBBoxControlWindow::contextMenuEvent(QContextMenuEvent* event) {
  // Outside the list no menu opens, but the event is still accepted and does not reach the parent.
  ContextMenuAt(event->globalPos());
  event->accept();
}

void CBBoxControlWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QRect client = rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
  // The list keeps its left, top and right edges and reaches down to the bottom margin.
  const QRect old = list_->geometry();
  // QRect corners are inclusive. At 906 x 380 the list covers columns 3 to 168 and ends at row
  // 377.
  list_->setGeometry(QRect(old.topLeft(), QPoint(old.right(), client.bottom())));
  // Placed after the list, whose right edge sets the left edge of the tabs: 168 + 1 = 169. All
  // extra width goes to the tabs.
  tabs_->setGeometry(QRect(QPoint(list_->geometry().right() + 1, client.top()), client.bottomRight()));
}

}  // namespace bbox
