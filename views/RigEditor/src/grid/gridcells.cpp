// The machine grid's cell controls: the picture buttons' layout and drawing.
#include "gridcells.h"

#include <QApplication>
#include <QFrame>
#include <QLineEdit>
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

int expandState(const CellStyle &s) {
  return s.attribute(UA_EXPAND_STATE).toInt();
}
// State 1 is drawn as a plus and state 2 as a minus; with another value, or none, the cell has no
// box.
bool boxShown(const CellStyle &s) {
  const int state = expandState(s);
  return state == 1 || state == 2;
}
bool centred(const CellStyle &s) {
  return (s.alignment & Qt::AlignVCenter) != 0;
}
// The cell's right edge (one beyond its last pixel).
int rightOf(const QRect &r) { return r.left() + r.width(); }

void drawText(QPainter &painter, const QRect &text, const CellStyle &s) {
  if (s.value.isEmpty() || text.width() <= 0)
    return;
  painter.setPen(Qt::black);
  painter.drawText(text, static_cast<int>(s.alignment) | Qt::TextSingleLine,
                   s.value);
}

// The top of a button of height h in a cell, centred or one pixel down.
int buttonTop(const QRect &cell, const CellStyle &s, int h) {
  // In a cell 20 high, a centred button of 10 starts 5 pixels down. A button taller than the cell
  // starts at its top edge instead of above it.
  return cell.top() + (centred(s) ? std::max(0, (cell.height() - h) / 2) : 1);
}

} // namespace

// Loads a picture at its first request and keeps it for the life of the process. The returned
// reference stays valid after the lock is released, because inserting into a std::map does not
// move its other entries.
const qx::grid::CMaskedBitmap &cellBitmap(int number) {
  static std::mutex lock;
  static std::map<int, qx::grid::CMaskedBitmap> pictures;
  std::lock_guard<std::mutex> g(lock);
  auto it = pictures.find(number);
  if (it != pictures.end())
    return it->second;
  qx::grid::CMaskedBitmap bitmap;
  // A number of zero or less, or a missing resource library, gives an empty bitmap. That result is
  // cached too, so the load is not tried again for this number.
  if (number > 0)
    if (HMODULE h = CLangStrings::instance().resources()) {
      const std::string name = "BITMAP" + std::to_string(number);
      bitmap.load(
          qx::loadResourceImage(h, std::u16string(name.begin(), name.end())));
    }
  return pictures.emplace(number, std::move(bitmap)).first->second;
}

// ---- button children ----

void CExpandBtnChild::draw(QPainter &painter, const QRect &rect,
                           const CellStyle &style) const {
  const int state = expandState(style);
  if (state == 1)
    plus_.draw(painter, rect);
  else if (state == 2)
    minus_.draw(painter, rect);
}

CStateIconChild::CStateIconChild() {
  for (size_t k = 0; k < 7; ++k)
    bitmaps_[k] = cellBitmap(kNumbers[k]);
}

// Answers null for a number outside the set, which size() turns into 0 x 0 and draw() into no
// drawing.
const qx::grid::CMaskedBitmap *CStateIconChild::find(int number) const {
  for (size_t k = 0; k < 7; ++k)
    if (kNumbers[k] == number)
      return &bitmaps_[k];
  return nullptr;
}

const qx::grid::CMaskedBitmap *
CStateIconChild::selected(const CellStyle &style) const {
  return find(style.attribute(UA_STATE_ICON).toInt());
}

QSize CStateIconChild::size(const CellStyle &style) const {
  const qx::grid::CMaskedBitmap *b = selected(style);
  // The zero size is what the cell layout relies on: buttons() leaves the icon's rectangle empty
  // and textRect() adds no icon width.
  return b ? b->size() : QSize(0, 0);
}

void CStateIconChild::draw(QPainter &painter, const QRect &rect,
                           const CellStyle &style) const {
  if (const qx::grid::CMaskedBitmap *b = selected(style))
    b->draw(painter, rect);
}

QRect CDropArrowButton::layout(const QRect &rect,
                               const CellStyle &style) const {
  const int h = std::min(rect.height(), 18);
  // For a cell at 0 that is 100 wide and 24 high, the arrow starts at 84, is 15 wide and 18 high,
  // and sits 3 pixels down unless aligned to the top. In a cell 10 wide it starts at 1 and shrinks
  // to 8; narrower still, the rectangle becomes empty, which draw() and the mouse handling take as
  // no arrow.
  const int left = std::max(rightOf(rect) - 16, rect.left() + 1);
  const int top = (style.alignment & Qt::AlignTop)
                      ? rect.top()
                      : rect.top() + (rect.height() - h) / 2;
  return QRect(left, top, rightOf(rect) - 1 - left, h);
}

void CDropArrowButton::draw(QPainter &painter, const QRect &arrow,
                            bool pressed) const {
  if (arrow.isEmpty())
    return;
  const QPalette &pal = QApplication::palette();
  painter.fillRect(arrow, pal.color(QPalette::Button));
  // Swapping the light and dark edges, together with moving the triangle by one pixel, makes the
  // button look pushed in.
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

// ---- CBitmapBtnEdit ----

CBitmapBtnEdit::CBitmapBtnEdit(int button1, int button2, bool plusMinus)
    : plusMinus_(plusMinus) {
  const int numbers[2] = {button1, button2};
  for (int slot = 0; slot < 2; ++slot) {
    // -1 leaves the slot without a button. With plusMinus, the first number just says that the
    // slot is used, since the box brings its own pictures.
    if (numbers[slot] == -1)
      continue;
    if (slot == 0 && plusMinus)
      child_[0] = std::make_unique<CExpandBtnChild>();
    else
      child_[slot] = std::make_unique<CCellBitmapChild>(numbers[slot]);
    // Sizes are measured once with a default style, so the room reserved for the buttons is the
    // same in all cells of this control.
    size_[slot] = child_[slot]->size(CellStyle());
  }
}

// Each button takes its width plus a gap of 3, the same step buttons() uses, so the text starts
// behind the last one. Widths of 9 and 16 give 12 + 19 = 31.
int CBitmapBtnEdit::buttonsWidth() const {
  int width = 0;
  for (int slot = 0; slot < 2; ++slot)
    if (child_[slot])
      width += size_[slot].width() + 3;
  return width;
}

std::vector<QRect> CBitmapBtnEdit::buttons(const QRect &rect,
                                           const CellStyle &style) const {
  // Slot numbers are the indexes of the result, and an empty rectangle means neither drawn nor
  // clickable. Smaller buttons are centred against the tallest one.
  std::vector<QRect> out(2);
  int h = 0;
  for (int slot = 0; slot < 2; ++slot)
    if (child_[slot])
      h = std::max(h, size_[slot].height());
  const int base = centred(style) ? std::max(0, (rect.height() - h) / 2) : 1;
  int offset = 0;
  for (int slot = 0; slot < 2; ++slot) {
    if (!child_[slot])
      continue;
    const QSize sz = size_[slot];
    const QRect b(rect.left() + offset + 3,
                  rect.top() + base + std::max(0, (h - sz.height()) / 2),
                  sz.width(), sz.height());
    // The offset advances before the box is skipped, so the second button keeps its place whether
    // or not the box shows. With a box 9 wide, it starts at 15 either way.
    offset += sz.width() + 3;
    // A plus/minus box with another state is not shown and takes no click.
    if (slot == 0 && plusMinus_ && !boxShown(style))
      continue;
    // Clipping to the cell keeps a button in a narrow column from being drawn or clicked in the
    // neighbouring cell.
    out[static_cast<size_t>(slot)] = b & rect;
  }
  return out;
}

QRect CBitmapBtnEdit::textRect(const QRect &rect,
                               const CellStyle &style) const {
  QRect text = CellControl::textRect(rect, style);
  text.setLeft(text.left() + buttonsWidth());
  return text;
}

QSize CBitmapBtnEdit::neededSize(const CellStyle &,
                                 const QSize &text) const {
  // Must add the same width that textRect() takes away, or a column fitted to its contents would
  // cut the text.
  return text + QSize(buttonsWidth(), 0);
}

bool CBitmapBtnEdit::mousePressed(qx::grid::GridView &grid, int row,
                                  int column, const QRect &rect,
                                  const QPoint &pos) {
  // Editing takes a second press. The first press on a cell is only remembered in laidRow_ and
  // laidColumn_; a later one on the text opens the editor. True means the press is used up here,
  // false passes it on to the grid.
  const CellStyle s = grid.grid().composedStyle(row, column);
  const std::vector<QRect> rects = buttons(rect, s);
  const bool onButton = std::any_of(rects.begin(), rects.end(),
                                    [&](const QRect &b) {
                                      return !b.isEmpty() && b.contains(pos);
                                    });
  if (grid.currentRow() != row || grid.currentColumn() != column) {
    // This press makes the cell current: it is the cell's first.
    laidRow_ = row;
    laidColumn_ = column;
    return false;
  }
  // The cell became current without a press here, for instance by the keyboard, so this press
  // still counts as its first and does not start editing.
  if (laidRow_ != row || laidColumn_ != column) {
    laidRow_ = row;
    laidColumn_ = column;
    return !onButton; // a miss ends here; a button goes to the grid
  }
  if (onButton || !textRect(rect, s).contains(pos))
    return false;
  // A cell that refuses editing still uses up the press.
  if (!grid.isEditing() && !grid.startEdit(row, column))
    return true;
  // With the whole text selected, typing replaces the old value.
  if (auto *e = qobject_cast<QLineEdit *>(grid.editor()))
    e->selectAll();
  return true;
}

bool CBitmapBtnEdit::acceptsText(const QString &text) const {
  // These are the characters Windows does not allow in file names. One of them anywhere refuses
  // the whole text, while an empty text passes.
  static const QString refused = QStringLiteral("/\\:?\"<>|*");
  for (const QChar c : text)
    if (refused.contains(c))
      return false;
  return true;
}

void CBitmapBtnEdit::paint(QPainter &painter, const QRect &rect,
                           const CellStyle &style,
                           const qx::grid::GridView &) const {
  // Painting and mouse handling share buttons(), so a click hits exactly what is drawn.
  const std::vector<QRect> rects = buttons(rect, style);
  for (int slot = 0; slot < 2; ++slot)
    if (child_[slot] && !rects[static_cast<size_t>(slot)].isEmpty())
      child_[slot]->draw(painter, rects[static_cast<size_t>(slot)], style);
  drawText(painter, textRect(rect, style), style);
}

// ---- CDropTreeStatic, CDropListStatic ----

// The pop-up frame: closes when a click goes outside it or it loses the
// focus (the window system's pop-up behaviour); its closing is the cell's.
class CDropPopupWnd : public QFrame {
public:
  CDropPopupWnd(CDropTreeStatic *owner, QWidget *parent)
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
    // Whatever hides the pop-up ends up in closed(). Both closed() and the owner's destructor
    // clear owner_ first, so a later hide does not report again.
    if (owner_)
      owner_->closed();
  }

private:
  friend class CDropTreeStatic;
  CDropTreeStatic *owner_;
  QWidget *content_ = nullptr;
};

CDropTreeCtrl::CDropTreeCtrl(CDropTreeStatic *owner, QWidget *parent)
    : QTreeWidget(parent), owner_(owner) {
  setHeaderHidden(true);
  setColumnCount(1);
}

void CDropTreeCtrl::Fill(const CNameIDArray &names,
                         const std::vector<ULONG> &allowed) {
  clear();
  allowed_ = allowed;
  // Up to six permitted units make a plain list; from seven on they are sorted under their groups.
  // The click handler asks flat() to tell a unit from a group heading.
  flat_ = allowed.size() < 7;
  setRootIsDecorated(!flat_);
  auto isAllowed = [&](uint32_t id) {
    return std::find(allowed_.begin(), allowed_.end(), id) != allowed_.end();
  };
  if (flat_) {
    // The order is that of the name list, not of the allowed ids, and an allowed id without an
    // entry there does not appear.
    for (const NameIdEntry &e : names.items().entries())
      if (isAllowed(e.id))
        new QTreeWidgetItem(this, {QString::fromStdString(e.name)});
    return;
  }
  for (const NameIdEntry &g : names.groups().entries()) {
    auto *group = new QTreeWidgetItem(this, {QString::fromStdString(g.name)});
    for (uint32_t id : names.members(g.id))
      if (isAllowed(id)) {
        const std::string *n = names.items().nameOf(id);
        new QTreeWidgetItem(group, {n ? QString::fromStdString(*n) : QString()});
      }
    // A group without a permitted unit is removed; deleting the item also takes it out of the
    // tree.
    if (group->childCount() == 0)
      delete group;
  }
}

QRect dropPopupRect(int textLeft, const QRect &arrow, int clientHeight,
                    int maxHeight, int contentHeight) {
  int h = maxHeight;
  // A content height of 0 means unknown and gives the full maximum; otherwise the pop-up shrinks
  // to its content.
  if (contentHeight != 0 && contentHeight <= h)
    h = contentHeight;
  const int bottom = arrow.top() + arrow.height();
  // The side with more room wins, and a tie goes below; h plays no part in it. In a client height
  // of 400, an arrow 18 high at 100 leaves 282 below and opens downwards, while one at 300 leaves
  // 82 and opens upwards.
  if (clientHeight - bottom >= arrow.top())
    return QRect(textLeft, bottom, 150, h);
  return QRect(textLeft, arrow.top() - h, 150, h);
}

CDropTreeStatic::CDropTreeStatic(qx::grid::GridView *grid,
                                 CMachineGridWnd *machine, bool list)
    : grid_(grid), machine_(machine), list_(list) {
  // The icon and the box exist in the list form alone, so code that uses them must stay behind a
  // check of list_.
  if (list) {
    icon_ = std::make_unique<CStateIconChild>();
    expand_ = std::make_unique<CExpandBtnChild>();
  }
  // The millisecond count is cut to 32 bits. Unsigned subtraction still gives the right interval
  // when it wraps around.
  tick = [] {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
            .count());
  };
}

CDropTreeStatic::~CDropTreeStatic() {
  if (QWidget *p = popup_) {
    // Deleting a visible pop-up hides it. Without clearing owner_ first, that would call closed()
    // on an object already being destroyed.
    static_cast<CDropPopupWnd *>(p)->owner_ = nullptr;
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
  // Without a line break the list has at most one entry, so there is nothing to choose and no
  // arrow.
  if (list_ && !style.choiceList.contains(QChar('\n')))
    return {};
  return arrow_.layout(rect, style);
}

std::vector<QRect> CDropTreeStatic::buttons(const QRect &rect,
                                            const CellStyle &style) const {
  if (!list_)
    return {};
  // In the list form the result has two entries, empty where nothing shows, so paint() can index
  // them directly. With a box 9 wide the icon starts at 14, without a box at 3.
  std::vector<QRect> out(2);
  int offset = 3;
  if (boxShown(style)) {
    const QSize box = expand_->size(style);
    out[0] = QRect(rect.left() + 3, buttonTop(rect, style, box.height()),
                   box.width(), box.height()) &
             rect;
    offset = box.width() + 5;
  }
  const QSize icon = icon_->size(style);
  if (!icon.isEmpty())
    out[1] = QRect(rect.left() + offset, buttonTop(rect, style, icon.height()),
                   icon.width(), icon.height()) &
             rect;
  return out;
}

QRect CDropTreeStatic::textRect(const QRect &rect,
                                const CellStyle &style) const {
  QRect text = CellControl::textRect(rect, style);
  // 15 is the arrow's width as CDropArrowButton::layout sets it in a cell that is wide enough.
  if (!arrowRect(rect, style).isEmpty())
    text.setRight(text.right() - 15);
  if (list_) {
    const int left = text.left();
    // Follows the places given by buttons(). A box of 9 and an icon of 16 move the text by 13 + 18
    // = 31 pixels; without the box it moves by 2 + 18 = 20.
    text.setLeft(boxShown(style) ? left + expand_->size(style).width() + 4
                                 : left + 2);
    text.setLeft(text.left() + icon_->size(style).width() + 2);
  }
  return text;
}

QSize CDropTreeStatic::neededSize(const CellStyle &style,
                                  const QSize &text) const {
  // Room for the arrow is counted even where none shows, so a fitted column does not depend on
  // which cell is current.
  QSize size = text + QSize(15, 0);
  if (list_) {
    size.rwidth() += icon_->size(style).width() + 4;
    if (boxShown(style))
      size.rwidth() += expand_->size(style).width() + 2;
  }
  return size;
}

void CDropTreeStatic::paint(QPainter &painter, const QRect &rect,
                            const CellStyle &style,
                            const qx::grid::GridView &grid) const {
  if (list_) {
    const std::vector<QRect> rects = buttons(rect, style);
    expand_->draw(painter, rects[0], style);
    icon_->draw(painter, rects[1], style);
  }
  drawText(painter, textRect(rect, style), style);
  // The arrow shows on the current cell only.
  if (grid.currentRow() < 0 || grid.visualRect(grid.currentIndex()) != rect)
    return;
  arrow_.draw(painter, arrowRect(rect, style), popup_ != nullptr);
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
  // While the pop-up is open, keys are claimed here so that they do not act on the grid behind it.
  return popup_ != nullptr;
}

int CDropTreeStatic::GetDropDownContentHeight() const {
  if (!popup_ || !content_)
    return 0;
  if (auto *tree = qobject_cast<QTreeWidget *>(content_)) {
    // Children of collapsed groups are counted too, so the height also suits the expanded tree.
    // Half a row is added: 6 rows of 20 give 130.
    int count = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
      ++count;
    int ih = tree->sizeHintForRow(0);
    // An empty view has no row to measure, so the height is estimated from the font.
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
  // The cell is given in viewport coordinates, but the pop-up is placed in those of the whole grid
  // widget, so the viewport's offset is added.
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
  // A press on the arrow of an open pop-up first closes it through the window system and may then
  // arrive here as a request to open. The 200 ms pause keeps it closed: after closing at 1000, a
  // press at 1050 is ignored and one at 1200 opens it. everClosed_ keeps the unset time from
  // blocking the first opening.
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
  // Once the hooks accept the start, the edit must end with endEditing or cancelEditing.
  // ChooseValue, closed() and the failure branch below see to that.
  if (h && !h->startEditing(row, column))
    return;
  // The cell is stored before opening because openTree asks the rules about row_ and column_, and
  // the grid's current cell may change later.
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
  // These checks come before any window is created, so a refusal leaves nothing to clean up.
  // Without a machine, names is null and the later tests are not reached.
  if (!names || !machine_->rules() ||
      !machine_->rules()->CanOfferUnits(row_, column_, allowed))
    return false;
  auto *frame = new CDropPopupWnd(this, grid_);
  auto *tree = new CDropTreeCtrl(this, frame);
  frame->setContent(tree);
  tree->Fill(*names, allowed);
  QObject::connect(tree, &QTreeWidget::itemClicked, tree,
                   [this, tree](QTreeWidgetItem *item, int) {
                     // In the grouped tree, a click on a heading opens or closes the group; a
                     // click on a unit chooses it.
                     if (tree->flat() || item->parent()) {
                       const QString text = item->text(0);
                       ChooseValue(&text);
                     } else {
                       item->setExpanded(!item->isExpanded());
                     }
                   });
  // Both members must be set before the height is asked for, because GetDropDownContentHeight
  // answers 0 without them.
  popup_ = frame;
  content_ = tree;
  const QRect r = popupRect(cell, style, GetDropDownContentHeight());
  const QPoint at = grid_->mapToGlobal(r.topLeft());
  // Starting one pixel further left with one more pixel of width leaves the right edge where
  // popupRect put it.
  frame->setGeometry(at.x() - 1, at.y(), r.width() + 1, r.height());
  frame->show();
  frame->raise();
  return true;
}

bool CDropTreeStatic::openList(const QRect &cell, const CellStyle &style) {
  auto *frame = new CDropPopupWnd(this, grid_);
  auto *list = new qx::grid::CDropListCtrl(this, frame);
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
    // The extra 10 pixels are added on the side away from the arrow, so the pop-up keeps touching
    // it.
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
    // Must be cleared before the pop-up closes, or closed() would report the finished edit as
    // cancelled.
    active_ = false; // the edit ends with this value
    qx::grid::GridModel &m = grid_->grid();
    qx::grid::GridHooks *h = m.hooks();
    // The hooks may refuse the value. The cell then keeps its old one, and the pop-up closes all
    // the same.
    if (!h || h->endEditing(row, column, *text))
      m.setValue(row, column, *text);
  }
  ShowDropDown(false);
}

void CDropTreeStatic::closed() {
  // Runs from the pop-up's hideEvent. The members are cleared before anything else is called, so a
  // nested close finds nothing to do.
  if (!popup_)
    return;
  closedAt_ = tick();
  everClosed_ = true;
  QWidget *p = popup_;
  popup_ = nullptr;
  content_ = nullptr;
  static_cast<CDropPopupWnd *>(p)->owner_ = nullptr;
  // Deletion is deferred because the pop-up is still inside its own hide event, possibly below a
  // click signal of its content.
  p->deleteLater();
  const int row = row_, column = column_;
  row_ = column_ = -1;
  // Still active means the pop-up closed without a choice, so the edit opened in ShowDropDown is
  // cancelled for the cell saved above.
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
