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

namespace bbox {

namespace {

constexpr int kFileIdRole = Qt::UserRole;
constexpr int kTimeRole = Qt::UserRole + 1;
constexpr int kMargin = 2;

QString text16(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

uint64_t timeOf(const CBBoxFileEntry& e) {
  FILETIME t{};
  if (!e.GetRecordTime(&t)) return 0;
  return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}

QIcon statusIcon(const char16_t* name) {
  const std::vector<uint8_t> bytes = qx::loadResourceImage(BBoxResourceModule(), name);
  QPixmap pixmap;
  if (!bytes.empty()) pixmap.loadFromData(bytes.data(), static_cast<uint>(bytes.size()));
  return QIcon(pixmap);
}

// "%s" of a resource string replaced by the arguments in turn.
QString fill(QString format, std::initializer_list<QString> args) {
  qsizetype from = 0;
  for (const QString& a : args) {
    const qsizetype at = format.indexOf(QLatin1String("%s"), from);
    if (at < 0) break;
    format.replace(at, 2, a);
    from = at + a.size();
  }
  return format;
}

}  // namespace

QString BBoxRowText(const CBBoxFileEntry& entry) {
  SYSTEMTIME t{};
  entry.GetRecordSystemTime(&t);
  return QString::asprintf("%04d.%02d.%02d %02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
}

// ---- CBBoxRowTimes ----

size_t CBBoxRowTimes::Insert(uint64_t t) {
  // The block of the first row older than t: the first block that ends with one, found by
  // halving over the blocks' last times (in the rows' order, newest first).
  const size_t b =
      static_cast<size_t>(std::upper_bound(lasts_.begin(), lasts_.end(), t, std::greater<>()) - lasts_.begin());
  size_t row = 0;
  for (size_t k = 0; k < b; ++k) row += blocks_[k].size();
  if (b == blocks_.size()) {
    // Older than every row (or the first): the end of the last block.
    if (blocks_.empty() || blocks_.back().size() >= kBlock) {
      blocks_.emplace_back().reserve(kBlock);
      lasts_.push_back(t);
    }
    blocks_.back().push_back(t);
    lasts_.back() = t;
    return row;
  }
  std::vector<uint64_t>& block = blocks_[b];
  // Within it, halving: after the times not older than t (the block's last time is older).
  const auto at = std::upper_bound(block.begin(), block.end(), t, std::greater<>());
  row += static_cast<size_t>(at - block.begin());
  block.insert(at, t);
  if (block.size() > kBlock) {
    // A full block is split in two halves.
    std::vector<uint64_t> tail(block.begin() + static_cast<std::ptrdiff_t>(kBlock / 2), block.end());
    tail.reserve(kBlock);
    block.resize(kBlock / 2);
    lasts_.insert(lasts_.begin() + static_cast<std::ptrdiff_t>(b), block.back());
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(tail));
  }
  return row;
}

// ---- CBBoxFileListView ----

CBBoxFileListView::CBBoxFileListView(CBBoxViewManager* manager, QWidget* parent)
    : QListWidget(parent), manager_(manager) {
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setUniformItemSizes(true);
  setIconSize(QSize(16, 16));
  icons_ = {statusIcon(u"ICON206"), statusIcon(u"ICON207"), statusIcon(u"ICON208")};
  // The menu of the file list (its captions follow the viewer language).
  menu_ = new QMenu(this);
  const bool russian = PRIMARYLANGID(Language()) == PRIMARYLANGID(LANG_RUSSIAN_RUSSIA);
  actions_[0] = menu_->addAction(russian ? QStringLiteral("Добавить") : QStringLiteral("Add"));
  actions_[1] = menu_->addAction(russian ? QStringLiteral("Загрузить") : QStringLiteral("Load"));
  menu_->addSeparator();
  actions_[2] = menu_->addAction(russian ? QStringLiteral("Выгрузить") : QStringLiteral("Unload"));
  actions_[3] = menu_->addAction(russian ? QStringLiteral("Выгрузить всё") : QStringLiteral("Unload all"));
  const int ids[] = {kCmdAdd, kCmdLoad, kCmdUnload, kCmdUnloadAll};
  for (size_t i = 0; i < actions_.size(); ++i) actions_[i]->setData(ids[i]);
  menuRunner = [](QMenu* menu, const QPoint& global) { return menu->exec(global); };
}

LANGID CBBoxFileListView::Language() const { return LANGIDFROMLCID(manager_->GetViewerLanguage()); }

int CBBoxFileListView::InsertFile(const CBBoxFileEntry& entry) {
  const uint64_t t = timeOf(entry);
  const int row = static_cast<int>(times_.Insert(t));
  // The time is the item's first value.
  auto* item = new QListWidgetItem;
  item->setData(kTimeRole, QVariant::fromValue<qulonglong>(t));
  item->setText(BBoxRowText(entry));
  item->setIcon(icons_[0]);
  item->setData(kFileIdRole, QVariant::fromValue<uint>(entry.Id()));
  item->setData(Qt::CheckStateRole, Qt::Unchecked);
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  insertItem(row, item);
  return row;
}

void CBBoxFileListView::UpdateFile(const CBBoxFileEntry& entry) { UpdateRow(RowOf(entry.Id()), entry); }

void CBBoxFileListView::UpdateRow(int row, const CBBoxFileEntry& entry) {
  QListWidgetItem* it = item(row);
  if (!it) return;
  const LONG status = entry.Status();
  it->setIcon(icons_[static_cast<size_t>(status >= 0 && status <= 2 ? status : 2)]);
}

void CBBoxFileListView::ClearFiles() {
  clear();
  times_.Clear();
}

int CBBoxFileListView::RowOf(ULONG fileId) const {
  for (int i = 0; i < count(); ++i) {
    if (FileIdOf(i) == fileId) return i;
  }
  return -1;
}

ULONG CBBoxFileListView::FileIdOf(int row) const {
  const QListWidgetItem* it = item(row);
  return it ? it->data(kFileIdRole).toUInt() : 0;
}

bool CBBoxFileListView::IsChecked(int row) const {
  const QListWidgetItem* it = item(row);
  return it && it->checkState() == Qt::Checked;
}

bool CBBoxFileListView::SetRowChecked(int row, bool checked) {
  if (IsChecked(row) == checked) return true;
  if (!manager_->SetFileLoaded(FileIdOf(row), checked)) return false;
  item(row)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  return true;
}

bool CBBoxFileListView::RequestCheck(int row, bool checked) {
  if (!item(row)) return false;
  if (SetRowChecked(row, checked)) return true;
  if (checked) {
    const std::u16string text = BBoxString(102, Language());
    MessageBoxW(window(), text.c_str(), nullptr, MB_ICONEXCLAMATION | MB_OK);
  }
  return false;
}

void CBBoxFileListView::SetGroup(int row, bool ctrl) {
  QListWidgetItem* clicked = item(row);
  if (!clicked) return;
  const bool target = !IsChecked(row);
  if (!ctrl && clicked->isSelected()) {
    for (int i = 0; i < count(); ++i) {
      if (i != row && item(i)->isSelected() && IsChecked(i) != target) RequestCheck(i, target);
    }
  }
  RequestCheck(row, target);
}

void CBBoxFileListView::ClickCheckBox(int row, bool ctrl) { SetGroup(row, ctrl); }

void CBBoxFileListView::SpaceKey(bool ctrl) {
  if (ctrl) return;
  const int row = currentRow();
  if (row >= 0) SetGroup(row, false);
}

bool CBBoxFileListView::OnCheckIndicator(const QPoint& pos, int* row) const {
  const QModelIndex index = indexAt(pos);
  if (!index.isValid()) return false;
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = visualRect(index);
  option.features |= QStyleOptionViewItem::HasCheckIndicator;
  const QRect box = style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
  if (!box.contains(pos)) return false;
  *row = index.row();
  return true;
}

void CBBoxFileListView::mousePressEvent(QMouseEvent* event) {
  int row = -1;
  if (event->button() == Qt::LeftButton && OnCheckIndicator(event->position().toPoint(), &row)) {
    SetGroup(row, event->modifiers() & Qt::ControlModifier);
    event->accept();
    return;
  }
  QListWidget::mousePressEvent(event);
}

void CBBoxFileListView::mouseDoubleClickEvent(QMouseEvent* event) {
  int row = -1;
  if (event->button() == Qt::LeftButton && OnCheckIndicator(event->position().toPoint(), &row)) {
    SetGroup(row, event->modifiers() & Qt::ControlModifier);
    event->accept();
    return;
  }
  QListWidget::mouseDoubleClickEvent(event);
}

void CBBoxFileListView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space) {
    SpaceKey(event->modifiers() & Qt::ControlModifier);
    event->accept();
    return;
  }
  QListWidget::keyPressEvent(event);
}

BBoxMenuState CBBoxFileListView::MenuState() const {
  BBoxMenuState s;
  for (int i = 0; i < count(); ++i) {
    // A row whose entry is gone is skipped.
    if (!manager_->FindFile(FileIdOf(i))) continue;
    const bool marked = IsChecked(i);
    if (item(i)->isSelected()) {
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
  auto selectedRows = [this] {
    std::vector<int> rows;
    for (int i = 0; i < count(); ++i) {
      if (item(i)->isSelected()) rows.push_back(i);
    }
    return rows;
  };
  switch (command) {
    case kCmdLoad:
      RunCommand(kCmdUnloadAll);
      [[fallthrough]];
    case kCmdAdd:
      for (int row : selectedRows()) RequestCheck(row, true);
      break;
    case kCmdUnload:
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
  if (!item(row)) return {};
  const std::optional<CBBoxFileEntry> entry = manager_->FindFile(FileIdOf(row));
  if (!entry) return {};
  std::string name;
  entry->GetFileName(&name);
  const LANGID language = Language();
  if (entry->Status() == BBoxFile_OK) return fill(text16(BBoxString(104, language)), {QString::fromStdString(name)});
  std::string error;
  entry->GetErrorText(&error);
  QString errorText = QString::fromStdString(error);
  if (errorText.isEmpty()) errorText = text16(BBoxMessage(entry->Result(), language));
  return fill(text16(BBoxString(105, language)), {QString::fromStdString(name), errorText});
}

bool CBBoxFileListView::OpenContextMenu(const QPoint& global) {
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
    const QString tip = index.isValid() ? InfoTip(index.row()) : QString();
    if (tip.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), tip, viewport());
    return true;
  }
  return QListWidget::viewportEvent(event);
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
  resize(906, 380);
}

bool CBBoxControlWindow::ContextMenuAt(const QPoint& global) { return list_->OpenContextMenu(global); }

void CBBoxControlWindow::contextMenuEvent(QContextMenuEvent* event) {
  ContextMenuAt(event->globalPos());
  event->accept();
}

void CBBoxControlWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QRect client = rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
  // The list keeps its left, top and right edges and reaches down to the bottom margin.
  const QRect old = list_->geometry();
  list_->setGeometry(QRect(old.topLeft(), QPoint(old.right(), client.bottom())));
  tabs_->setGeometry(QRect(QPoint(list_->geometry().right() + 1, client.top()), client.bottomRight()));
}

}  // namespace bbox
