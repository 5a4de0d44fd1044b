// The machine grid's cell controls: the picture buttons' layout and drawing.
#include "gridcells.h"

#include <QApplication>
#include <QFrame>
#include <QListWidget>
#include <QPainter>
#include <QPalette>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "langstrings.h"
#include "machinegrid.h"
#include "qx/resource.h"
#include "typelists.h"

namespace rigeditor {

using qx::grid::CellStyle;

namespace {

constexpr int kPlus = 145, kMinus = 146;

int expandState(const CellStyle &s) {
  return s.attribute(UA_EXPAND_STATE).toInt();
}
bool boxShown(const CellStyle &s) {
  const int state = expandState(s);
  return state == 1 || state == 2;
}
bool centred(const CellStyle &s) {
  return (s.alignment & Qt::AlignVCenter) != 0;
}
// The picture a state icon number selects; 0 for none.
int stateIcon(const CellStyle &s) {
  const int n = s.attribute(UA_STATE_ICON).toInt();
  switch (n) {
  case 148:
  case 308:
  case 137:
  case 141:
  case 142:
  case 143:
  case 314:
    return n;
  default:
    return 0;
  }
}
// The cell's right edge (one beyond its last pixel).
int rightOf(const QRect &r) { return r.left() + r.width(); }

void drawPicture(QPainter &painter, const QRect &at, int number) {
  const QImage &img = cellPicture(number);
  if (img.isNull() || at.isEmpty())
    return;
  painter.drawImage(at.topLeft(), img,
                    QRect(0, 0, std::min(img.width(), at.width()),
                          std::min(img.height(), at.height())));
}

void drawText(QPainter &painter, const QRect &text, const CellStyle &s) {
  if (s.value.isEmpty() || text.width() <= 0)
    return;
  painter.setPen(Qt::black);
  painter.drawText(text, static_cast<int>(s.alignment) | Qt::TextSingleLine,
                   s.value);
}

// The top of a button of height h in a cell, centred or one pixel down.
int buttonTop(const QRect &cell, const CellStyle &s, int h) {
  return cell.top() + (centred(s) ? std::max(0, (cell.height() - h) / 2) : 1);
}

} // namespace

const QImage &cellPicture(int number) {
  static std::mutex lock;
  static std::map<int, QImage> pictures;
  std::lock_guard<std::mutex> g(lock);
  auto it = pictures.find(number);
  if (it != pictures.end())
    return it->second;
  QImage img;
  if (number > 0)
    if (HMODULE h = CLangStrings::instance().resources()) {
      const std::string name = "BITMAP" + std::to_string(number);
      const std::vector<uint8_t> bytes =
          qx::loadResourceImage(h, std::u16string(name.begin(), name.end()));
      if (!bytes.empty())
        img.loadFromData(bytes.data(), static_cast<int>(bytes.size()));
    }
  return pictures.emplace(number, std::move(img)).first->second;
}

// ---- CBitmapBtnEdit ----

CBitmapBtnEdit::CBitmapBtnEdit(int button1, int button2, bool plusMinus)
    : bitmaps_{button1, button2}, plusMinus_(plusMinus) {}

int CBitmapBtnEdit::picture(int slot, const CellStyle &style) const {
  if (slot == 0 && plusMinus_)
    return expandState(style) == 2 ? kMinus : kPlus;
  return bitmaps_[slot];
}

std::vector<QRect> CBitmapBtnEdit::buttons(const QRect &rect,
                                           const CellStyle &style) const {
  std::vector<QRect> out(2);
  int h = 0;
  for (int slot = 0; slot < 2; ++slot)
    if (bitmaps_[slot] != -1)
      h = std::max(h, cellPicture(picture(slot, style)).height());
  const int base = centred(style) ? std::max(0, (rect.height() - h) / 2) : 1;
  int offset = 0;
  for (int slot = 0; slot < 2; ++slot) {
    if (bitmaps_[slot] == -1)
      continue;
    const QImage &img = cellPicture(picture(slot, style));
    const QRect b(rect.left() + offset + 3,
                  rect.top() + base + std::max(0, (h - img.height()) / 2),
                  img.width(), img.height());
    offset += img.width() + 3;
    // A plus/minus box with another state is not shown and takes no click.
    if (slot == 0 && plusMinus_ && !boxShown(style))
      continue;
    out[static_cast<size_t>(slot)] = b & rect;
  }
  return out;
}

bool CBitmapBtnEdit::acceptsText(const QString &text) const {
  static const QString refused = QStringLiteral("/\\:?\"<>|*");
  for (const QChar c : text)
    if (refused.contains(c))
      return false;
  return true;
}

void CBitmapBtnEdit::paint(QPainter &painter, const QRect &rect,
                           const CellStyle &style,
                           const qx::grid::GridView &) const {
  const std::vector<QRect> rects = buttons(rect, style);
  int width = 0;
  for (int slot = 0; slot < 2; ++slot) {
    if (bitmaps_[slot] == -1)
      continue;
    width += cellPicture(picture(slot, style)).width() + 3;
    drawPicture(painter, rects[static_cast<size_t>(slot)],
                picture(slot, style));
  }
  drawText(painter, rect.adjusted(2 + width, 0, -2, 0), style);
}

// ---- CDropTreeStatic, CDropListStatic ----

// The pop-up frame: closes when a click goes outside it or it loses the
// focus (the window system's pop-up behaviour); its closing is the cell's.
class DropPopup : public QFrame {
public:
  DropPopup(CDropTreeStatic *owner, QWidget *parent)
      : QFrame(parent, Qt::Popup), owner_(owner) {
    setFrameShape(QFrame::NoFrame);
  }
  // The tree or list fills the frame, whatever its own least size.
  void setContent(QWidget *content) {
    content_ = content;
    content->setGeometry(rect());
  }

protected:
  void resizeEvent(QResizeEvent *event) override {
    QFrame::resizeEvent(event);
    if (content_)
      content_->setGeometry(rect());
  }
  void hideEvent(QHideEvent *event) override {
    QFrame::hideEvent(event);
    if (owner_)
      owner_->closed();
  }

private:
  friend class CDropTreeStatic;
  CDropTreeStatic *owner_;
  QWidget *content_ = nullptr;
};

QRect dropPopupRect(int textLeft, const QRect &arrow, int clientHeight,
                    int maxHeight, int contentHeight) {
  int h = maxHeight;
  if (contentHeight != 0 && contentHeight <= h)
    h = contentHeight;
  const int bottom = arrow.top() + arrow.height();
  if (clientHeight - bottom >= arrow.top())
    return QRect(textLeft, bottom, 150, h);
  return QRect(textLeft, arrow.top() - h, 150, h);
}

CDropTreeStatic::CDropTreeStatic(qx::grid::GridView *grid,
                                 CMachineGridWnd *machine, bool list)
    : grid_(grid), machine_(machine), list_(list) {
  tick = [] {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
            .count());
  };
}

CDropTreeStatic::~CDropTreeStatic() {
  if (QWidget *p = popup_) {
    static_cast<DropPopup *>(p)->owner_ = nullptr;
    popup_ = nullptr;
    delete p;
  }
}

QWidget *CDropTreeStatic::GetDropDownWindow() const {
  return popup_ ? content_ : nullptr;
}
QWidget *CDropTreeStatic::popup() const { return popup_; }

QRect CDropTreeStatic::arrowRect(const QRect &rect,
                                 const CellStyle &style) const {
  if (list_ && !style.choiceList.contains(QChar('\n')))
    return {};
  const int h = std::min(rect.height(), 18);
  const int left = std::max(rightOf(rect) - 16, rect.left() + 1);
  const int top = (style.alignment & Qt::AlignTop)
                      ? rect.top()
                      : rect.top() + (rect.height() - h) / 2;
  return QRect(left, top, rightOf(rect) - 1 - left, h);
}

std::vector<QRect> CDropTreeStatic::buttons(const QRect &rect,
                                            const CellStyle &style) const {
  if (!list_)
    return {};
  std::vector<QRect> out(2);
  int offset = 3;
  if (boxShown(style)) {
    const QImage &box = cellPicture(expandState(style) == 2 ? kMinus : kPlus);
    out[0] = QRect(rect.left() + 3, buttonTop(rect, style, box.height()),
                   box.width(), box.height()) &
             rect;
    offset = box.width() + 5;
  }
  if (const int icon = stateIcon(style)) {
    const QImage &img = cellPicture(icon);
    out[1] = QRect(rect.left() + offset, buttonTop(rect, style, img.height()),
                   img.width(), img.height()) &
             rect;
  }
  return out;
}

QRect CDropTreeStatic::textRect(const QRect &rect,
                                const CellStyle &style) const {
  QRect text = rect.adjusted(2, 0, -2, 0);
  if (!arrowRect(rect, style).isEmpty())
    text.setRight(text.right() - 15);
  if (list_) {
    const std::vector<QRect> rects = buttons(rect, style);
    text.setLeft(rect.left() + 2);
    if (boxShown(style))
      text.setLeft(rect.left() + rects[0].width() + 4);
    const int icon = stateIcon(style);
    text.setLeft(text.left() + (icon ? cellPicture(icon).width() : 0) + 2);
  }
  return text;
}

void CDropTreeStatic::paint(QPainter &painter, const QRect &rect,
                            const CellStyle &style,
                            const qx::grid::GridView &grid) const {
  const QRect arrow = arrowRect(rect, style);
  if (list_) {
    const std::vector<QRect> rects = buttons(rect, style);
    if (boxShown(style))
      drawPicture(painter, rects[0], expandState(style) == 2 ? kMinus : kPlus);
    drawPicture(painter, rects[1], stateIcon(style));
  }
  drawText(painter, textRect(rect, style), style);
  // The arrow shows on the current cell only.
  if (arrow.isEmpty() || grid.visualRect(grid.currentIndex()) != rect)
    return;
  const QPalette &pal = QApplication::palette();
  const bool pressed = popup_ != nullptr;
  painter.fillRect(arrow, pal.color(QPalette::Button));
  painter.setPen(pal.color(pressed ? QPalette::Dark : QPalette::Light));
  painter.drawLine(arrow.topLeft(), arrow.topRight());
  painter.drawLine(arrow.topLeft(), arrow.bottomLeft());
  painter.setPen(pal.color(pressed ? QPalette::Light : QPalette::Dark));
  painter.drawLine(arrow.bottomLeft(), arrow.bottomRight());
  painter.drawLine(arrow.topRight(), arrow.bottomRight());
  const QPoint c = arrow.center() + (pressed ? QPoint(1, 1) : QPoint());
  const QPoint tri[3] = {c + QPoint(-3, -1), c + QPoint(3, -1),
                         c + QPoint(0, 2)};
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  painter.drawPolygon(tri, 3);
}

bool CDropTreeStatic::mousePressed(qx::grid::GridView &grid, int row,
                                   int column, const QRect &rect,
                                   const QPoint &pos) {
  // The arrow is a button of the current cell only.
  if (&grid != grid_ || grid.currentRow() != row ||
      grid.currentColumn() != column)
    return false;
  const CellStyle s = grid.grid().composedStyle(row, column);
  const QRect arrow = arrowRect(rect, s);
  if (arrow.isEmpty() || !arrow.contains(pos))
    return false;
  ShowDropDown(!IsDropDownShown());
  grid.viewport()->update();
  return true;
}

bool CDropTreeStatic::keyPressed(qx::grid::GridView &, int,
                                 Qt::KeyboardModifiers) {
  return popup_ != nullptr;
}

int CDropTreeStatic::GetDropDownContentHeight() const {
  if (!popup_ || !content_)
    return 0;
  if (auto *tree = qobject_cast<QTreeWidget *>(content_)) {
    int count = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
      ++count;
    int ih = tree->sizeHintForRow(0);
    if (ih <= 0)
      ih = tree->fontMetrics().height() + 4;
    return ih * count + ih / 2;
  }
  auto *list = static_cast<QListWidget *>(content_);
  int ih = list->sizeHintForRow(0);
  if (ih <= 0)
    ih = list->fontMetrics().height() + 4;
  return ih * list->count() + 2 * list->frameWidth();
}

QRect CDropTreeStatic::popupRect(const QRect &cell, const CellStyle &style,
                                 int content) const {
  const QPoint off = grid_->viewport()->mapTo(grid_, QPoint(0, 0));
  const QRect arrow = arrowRect(cell, style).translated(off);
  const int left = textRect(cell, style).left() + off.x();
  return dropPopupRect(left, arrow, grid_->height(), grid_->dropDownHeight,
                       content);
}

void CDropTreeStatic::ShowDropDown(bool open) {
  if (!open) {
    if (popup_)
      popup_->hide(); // closed() does the rest
    return;
  }
  if (popup_ || (everClosed_ && tick() - closedAt_ < 200))
    return;
  const int row = grid_->currentRow(), column = grid_->currentColumn();
  if (row <= 0 || column <= 0)
    return;
  qx::grid::GridModel &m = grid_->grid();
  const CellStyle s = m.composedStyle(row, column);
  if (s.readOnly || (list_ && !s.choiceList.contains(QChar('\n'))))
    return;
  qx::grid::GridHooks *h = m.hooks();
  if (h && !h->startEditing(row, column))
    return;
  row_ = row;
  column_ = column;
  active_ = true;
  const QRect cell = grid_->visualRect(m.index(row, column));
  if (!(list_ ? openList(cell, s) : openTree(cell, s))) {
    active_ = false;
    row_ = column_ = -1;
    if (h)
      h->cancelEditing(row, column);
  }
}

bool CDropTreeStatic::openTree(const QRect &cell, const CellStyle &style) {
  CGridTypeLists *lists = machine_ ? machine_->typeLists() : nullptr;
  CNameIDArray *names = lists ? lists->existing(kUnitTypes) : nullptr;
  std::vector<ULONG> allowed;
  if (!names || !machine_->rules() ||
      !machine_->rules()->CanOfferUnits(row_, column_, allowed))
    return false;
  auto *frame = new DropPopup(this, grid_);
  auto *tree = new QTreeWidget(frame);
  tree->setHeaderHidden(true);
  tree->setColumnCount(1);
  frame->setContent(tree);
  flat_ = allowed.size() < 7;
  tree->setRootIsDecorated(!flat_);
  auto isAllowed = [&](uint32_t id) {
    return std::find(allowed.begin(), allowed.end(), id) != allowed.end();
  };
  if (flat_) {
    for (const NameIdEntry &e : names->items().entries())
      if (isAllowed(e.id))
        new QTreeWidgetItem(tree, {QString::fromStdString(e.name)});
  } else {
    for (const NameIdEntry &g : names->groups().entries()) {
      auto *group = new QTreeWidgetItem(tree, {QString::fromStdString(g.name)});
      for (uint32_t id : names->members(g.id))
        if (isAllowed(id)) {
          const std::string *n = names->items().nameOf(id);
          new QTreeWidgetItem(group,
                              {n ? QString::fromStdString(*n) : QString()});
        }
      if (group->childCount() == 0)
        delete group;
    }
  }
  QObject::connect(tree, &QTreeWidget::itemClicked, tree,
                   [this](QTreeWidgetItem *item, int) {
                     if (flat_ || item->parent()) {
                       const QString text = item->text(0);
                       ChooseValue(&text);
                     } else {
                       item->setExpanded(!item->isExpanded());
                     }
                   });
  popup_ = frame;
  content_ = tree;
  const QRect r = popupRect(cell, style, GetDropDownContentHeight());
  const QPoint at = grid_->mapToGlobal(r.topLeft());
  frame->setGeometry(at.x() - 1, at.y(), r.width() + 1, r.height());
  frame->show();
  frame->raise();
  return true;
}

bool CDropTreeStatic::openList(const QRect &cell, const CellStyle &style) {
  auto *frame = new DropPopup(this, grid_);
  auto *list = new QListWidget(frame);
  frame->setContent(list);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  for (const QString &line : style.choiceList.split(QChar('\n')))
    list->addItem(line);
  QObject::connect(list, &QListWidget::itemClicked, list,
                   [this](QListWidgetItem *item) {
                     const QString text = item->text();
                     ChooseValue(&text);
                   });
  popup_ = frame;
  content_ = list;
  QRect r = popupRect(cell, style, GetDropDownContentHeight());
  // Room for the horizontal scroll bar when an entry is wider than the pop-up.
  if (list->sizeHintForColumn(0) + 2 * list->frameWidth() > r.width() + 1) {
    const QRect arrow =
        arrowRect(cell, style)
            .translated(grid_->viewport()->mapTo(grid_, QPoint(0, 0)));
    if (r.top() < arrow.top())
      r.setTop(r.top() - 10);
    else
      r.setHeight(r.height() + 10);
  }
  const QPoint at = grid_->mapToGlobal(r.topLeft());
  frame->setGeometry(at.x() - 1, at.y(), r.width() + 1, r.height());
  frame->show();
  frame->raise();
  return true;
}

void CDropTreeStatic::ChooseValue(const QString *text) {
  const int row = row_, column = column_;
  if (text && active_ && row > 0) {
    active_ = false; // the edit ends with this value
    qx::grid::GridModel &m = grid_->grid();
    qx::grid::GridHooks *h = m.hooks();
    if (!h || h->endEditing(row, column, *text))
      m.setValue(row, column, *text);
  }
  ShowDropDown(false);
}

void CDropTreeStatic::closed() {
  if (!popup_)
    return;
  closedAt_ = tick();
  everClosed_ = true;
  QWidget *p = popup_;
  popup_ = nullptr;
  content_ = nullptr;
  static_cast<DropPopup *>(p)->owner_ = nullptr;
  p->deleteLater();
  const int row = row_, column = column_;
  row_ = column_ = -1;
  if (active_) {
    active_ = false;
    if (qx::grid::GridHooks *h = grid_->grid().hooks())
      h->cancelEditing(row, column);
  }
  if (machine_)
    machine_->refreshCommands();
  grid_->viewport()->update();
}

} // namespace rigeditor
