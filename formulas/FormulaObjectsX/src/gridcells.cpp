/*
 * Draws the grid's special cells, answers clicks on them and runs their pop-up lists. Painting,
 * text placement and hit testing share the same rectangle helpers, so a click lands where the
 * image, box or button was drawn. Images are loaded by name on first use and kept in the grid's
 * cache. A drop-down press goes through Open, which has the derived cell build the list; a clicked
 * entry goes through Choose, which closes the list and hands the text to the grid. The grid does
 * the storing and the refusing; the cells hold just the state of their pop-up.
 */
#include "gridcells.h"

#include <QApplication>
#include <QHeaderView>
#include <QListWidget>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>

#include "formulagrid.h"
#include "qx/resource.h"

namespace formulas {

using qx::grid::CellStyle;

namespace {

constexpr int kImageSize = 15;
constexpr int kDropWidth = 15;
constexpr int kDropHeight = 18;
constexpr auto kReopenDelay = std::chrono::milliseconds(200);

QString imageOf(const CellStyle& style) { return style.attribute(kAttrImage).toString(); }

}  // namespace

// ---- Images ----

bool CImageCache::ensure(const QString& name) {
  // Both outcomes are remembered, because imageRect comes through here during painting: without
  // missing_ an unknown name would search the libraries again on each repaint.
  if (images_.count(name)) return true;
  if (missing_.count(name)) return false;
  const std::u16string key = name.toStdU16String();
  std::vector<uint8_t> bytes;
  if (icons_) bytes = qx::loadResourceImage(icons_, key);
  // The host's icons win over the control's own images when both hold the same name; the own
  // library is tried when the first search gave no bytes.
  if (bytes.empty() && own_) bytes = qx::loadResourceImage(own_, key);
  qx::grid::CMaskedBitmap bitmap;
  if (bytes.empty() || !bitmap.load(bytes)) {
    // Bytes that do not decode as a bitmap count as missing too, until clear() or setModules()
    // empties the set.
    missing_.insert(name);
    return false;
  }
  images_.emplace(name, std::move(bitmap));
  return true;
}

const qx::grid::CMaskedBitmap* CImageCache::get(const QString& name) const {
  const auto it = images_.find(name);
  return it == images_.end() ? nullptr : &it->second;
}

// ---- Image and text ----

QRect CBitmapBtnEdit::imageRect(const QRect& rect, const CellStyle& style) const {
  const QString name = imageOf(style);
  if (name.isEmpty()) return {};
  const qx::grid::CMaskedBitmap* bitmap = grid_.images().get(name);
  // First use of a name loads it here. A name that cannot be loaded gives an empty rectangle, so
  // the text moves left as if the cell had no image.
  if (!bitmap && !grid_.images().ensure(name)) return {};
  bitmap = grid_.images().get(name);
  const int w = std::min(kImageSize, bitmap ? bitmap->width() : kImageSize);
  const int h = std::min(kImageSize, bitmap ? bitmap->height() : kImageSize);
  // The image is centred in the first grid row, not in the whole cell: in a joined cell 60 high,
  // an image 15 high sits (20 - 15) / 2 = 2 below the top.
  return QRect(rect.left() + 1, rect.top() + std::max(0, (std::min(rect.height(), kRowHeight) - h) / 2), w, h);
}

void CBitmapBtnEdit::paint(QPainter& painter, const QRect& rect, const CellStyle& style,
                           const qx::grid::GridView&) const {
  const QRect image = imageRect(rect, style);
  if (!image.isEmpty())
    if (const qx::grid::CMaskedBitmap* b = grid_.images().get(imageOf(style))) b->draw(painter, image);
  const QRect text = textRect(rect, style);
  if (!style.value.isEmpty()) {
    painter.setPen(Qt::black);
    painter.drawText(text, static_cast<int>(style.alignment) | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(style.value, Qt::ElideRight, text.width()));
  }
}

QRect CBitmapBtnEdit::textRect(const QRect& rect, const CellStyle& style) const {
  const QRect image = imageRect(rect, style);
  // QRect::right() is the last pixel inside, hence the + 1. With the cell at x = 100 and an image
  // 15 wide, the image covers 101 to 115 and the text starts at 119; without an image it starts at
  // 102.
  const int left = image.isEmpty() ? rect.left() + 2 : image.right() + 1 + 3;
  QRect r = rect;
  r.setLeft(std::min(left, rect.right()));
  r.setRight(rect.right() - 2);
  r.setHeight(std::min(rect.height(), kRowHeight));
  return r;
}

QSize CBitmapBtnEdit::neededSize(const CellStyle& style, const QSize& text) const {
  // Goes by the image name alone and reserves the full 15 + 3 pixels, even when the bitmap is
  // narrower.
  return {text.width() + (imageOf(style).isEmpty() ? 0 : kImageSize + 3), std::max(text.height(), kImageSize)};
}

bool CBitmapBtnEdit::acceptsText(const QString& text) const {
  // A cell that cannot be edited lets every text pass; the character check concerns typed input.
  if (!editable_) return true;
  for (QChar c : text)
    if (QStringLiteral("/\\:*<>|").contains(c)) return false;
  return true;
}

bool CBitmapBtnEdit::mousePressed(qx::grid::GridView& grid, int row, int column, const QRect& rect,
                                  const QPoint& pos) {
  const CellStyle style = grid.grid().composedStyle(row, column);
  const QRect image = imageRect(rect, style);
  // A press beside the image is reported as not handled; a press on it goes to the grid, which
  // decides what to toggle.
  if (image.isEmpty() || !image.contains(pos)) return false;
  grid_.ImageClicked(row, column);
  return true;
}

// ---- Plus/minus header ----

QRect CPlusMinusCell::boxRect(const QRect& cell) {
  // At most 11 pixels, less in a low cell: a height of 20 gives 11, a height of 8 gives 6, and
  // below 2 the box is empty.
  const int size = std::min(11, std::max(cell.height() - 2, 0));
  return QRect(cell.left() + 3, cell.top() + (cell.height() - size) / 2, size, size);
}

void CPlusMinusCell::paint(QPainter& painter, const QRect& rect, const CellStyle& style,
                           const qx::grid::GridView&) const {
  const QRect b = boxRect(rect);
  painter.setPen(QColor(0x80, 0x80, 0x80));
  painter.setBrush(Qt::white);
  // drawRect paints its outline one pixel past the given width and height, so the rectangle is
  // shrunk to stay inside the box that boxRect reports for clicks.
  painter.drawRect(b.adjusted(0, 0, -1, -1));
  painter.setPen(Qt::black);
  const int cy = b.center().y(), cx = b.center().x();
  painter.drawLine(b.left() + 2, cy, b.right() - 2, cy);
  // The upright stroke turns the minus into a plus. Any state other than "2", an absent one
  // included, is drawn as a plus.
  if (imageOf(style) != QLatin1String("2")) painter.drawLine(cx, b.top() + 2, cx, b.bottom() - 2);
  painter.drawText(textRect(rect, style), static_cast<int>(style.alignment) | Qt::TextSingleLine, style.value);
}

QRect CPlusMinusCell::textRect(const QRect& rect, const CellStyle&) const {
  return rect.adjusted(boxRect(rect).width() + 6, 0, -2, 0);
}

bool CPlusMinusCell::mousePressed(qx::grid::GridView& grid, int row, int column, const QRect& rect,
                                  const QPoint& pos) {
  if (!boxRect(rect).contains(pos)) return false;
  // The state must flip before the grid is told, since GroupButtonClicked expects the new state.
  // Anything but "2" becomes "2", so a header without a state expands on its first click.
  if (CellStyle* s = grid.grid().styleRef(row, column))
    s->setAttribute(kAttrImage, imageOf(*s) == QLatin1String("2") ? QStringLiteral("1") : QStringLiteral("2"));
  grid_.GroupButtonClicked(column);
  return true;
}

// ---- Drop-downs ----

CDropDownCell::~CDropDownCell() { delete popup_.data(); }

QRect CDropDownCell::dropButton(const QRect& cell) {
  const int h = std::min(kDropHeight, cell.height());
  // A cell covering x = 0 to 99 has its button at 85 to 99. In a joined cell the button stays at
  // the top, because its height is capped.
  return QRect(cell.right() - kDropWidth + 1, cell.top(), kDropWidth, h);
}

QRect CDropDownCell::textRect(const QRect& rect, const CellStyle&) const {
  return rect.adjusted(2, 0, -(kDropWidth + 2), 0);
}

void CDropDownCell::paint(QPainter& painter, const QRect& rect, const CellStyle& style,
                          const qx::grid::GridView& grid) const {
  if (!style.value.isEmpty()) {
    painter.setPen(Qt::black);
    painter.drawText(textRect(rect, style), static_cast<int>(style.alignment) | Qt::TextSingleLine, style.value);
  }
  // The button with a down arrow, only on the current cell.
  const QModelIndex current = grid.currentIndex();
  if (!current.isValid() || grid.visualRect(current).intersected(rect).isEmpty()) return;
  const QRect b = dropButton(rect);
  QStyleOptionButton option;
  option.rect = b;
  option.state = QStyle::State_Enabled | QStyle::State_Raised;
  grid.style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, &grid);
  const int cx = b.center().x(), cy = b.center().y();
  painter.setPen(Qt::black);
  // Four lines of 7, 5, 3 and 1 pixels, each one lower than the last, form the arrow.
  for (int i = 0; i < 4; ++i) painter.drawLine(cx - 3 + i, cy - 1 + i, cx + 3 - i, cy - 1 + i);
}

bool CDropDownCell::mousePressed(qx::grid::GridView& grid, int row, int column, const QRect& rect,
                                 const QPoint& pos) {
  if (!dropButton(rect).contains(pos)) return false;
  if (grid.currentRow() != row || grid.currentColumn() != column) grid.setCurrentCell(row, column);
  Open(row, column);
  return true;
}

void CDropDownCell::closed() {
  closedAt_ = now();
  everClosed_ = true;
}

void CDropDownCell::Close() {
  if (QWidget* p = popup_.data()) {
    // popup_ is cleared before hide(), because hiding runs the pop-up's own callback at once. The
    // window is deleted later, not here, since Close can be reached from a click signal that the
    // list is still sending.
    popup_ = nullptr;
    p->hide();
    p->deleteLater();
    closed();
  }
}

bool CDropDownCell::Open(int row, int column) {
  if (!grid_.editing()) return false;
  // This test must come before Close(), which stamps a new closing time. A list closed 120 ms ago
  // stays closed; after 250 ms it opens.
  if (everClosed_ && now() - closedAt_ < kReopenDelay) return false;
  Close();
  // Undoes the stamp that Close() may just have set, so replacing one open list by another does
  // not block the next press.
  everClosed_ = false;
  QWidget* content = build(row, column);
  if (!content) return false;
  // Kept for Choose, which gets a text alone and needs the cell it belongs to.
  row_ = row;
  column_ = column;
  popup_ = content;
  const QRect cell = grid_.visualRect(grid_.grid().index(row, column));
  const QPoint at = grid_.viewport()->mapToGlobal(cell.bottomLeft());
  content->move(at);
  content->resize(std::max(cell.width(), 150), std::min(grid_.dropDownHeight, content->sizeHint().height()));
  content->show();
  return true;
}

bool CDropDownCell::Choose(const QString& text) {
  const int row = row_, column = column_;
  Close();
  if (row < 0) return false;
  return grid_.ChooseText(row, column, text);
}

namespace {

// The pop-up window of a drop-down: it tells its cell when it closes.
template <class Base>
class Popup final : public Base {
 public:
  Popup(std::function<void()> onHide) : Base(nullptr), onHide_(std::move(onHide)) {
    this->setWindowFlags(Qt::Popup);
    this->setAttribute(Qt::WA_DeleteOnClose);
  }

 protected:
  void hideEvent(QHideEvent* e) override {
    Base::hideEvent(e);
    if (onHide_) {
      // The callback runs once: it is moved out and cleared before the call, so a later hide of
      // this window cannot reset popup_ when a newer list is already stored there.
      auto f = std::move(onHide_);
      onHide_ = nullptr;
      f();
    }
  }

 private:
  std::function<void()> onHide_;
};

}  // namespace

QWidget* CUnitTreeCell::build(int, int) {
  const auto& groups = grid_.unitGroups();
  if (groups.empty()) return nullptr;
  auto* tree = new Popup<QTreeWidget>([this] {
    popup_ = nullptr;
    closed();
  });
  tree->setObjectName(QStringLiteral("UnitTree"));
  tree->setHeaderHidden(true);
  tree->setColumnCount(1);
  for (const auto& g : groups) {
    auto* group = new QTreeWidgetItem(tree, QStringList{g.name});
    // Without ItemIsSelectable a group cannot be selected, yet itemClicked still fires for it; the
    // parent test in the handler below is what keeps a group name from being chosen.
    group->setFlags(Qt::ItemIsEnabled);
    for (const auto& [id, name] : g.units) {
      auto* unit = new QTreeWidgetItem(group, QStringList{name});
      unit->setData(0, Qt::UserRole, static_cast<qlonglong>(id));
      unit->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    }
  }
  tree->expandAll();
  QObject::connect(tree, &QTreeWidget::itemClicked, tree, [this](QTreeWidgetItem* item, int) {
    if (item->parent()) Choose(item->text(0));
  });
  return tree;
}

QWidget* CChoiceListCell::build(int row, int column) {
  const CellStyle s = grid_.grid().composedStyle(row, column);
  const QStringList entries = s.choiceList.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // Empty parts are dropped before counting, so "A\n\nB" offers two entries, while "A\n" offers
  // one and opens nothing.
  if (entries.size() < 2) return nullptr;
  auto* list = new Popup<QListWidget>([this] {
    popup_ = nullptr;
    closed();
  });
  list->setObjectName(QStringLiteral("ChoiceList"));
  list->addItems(entries);
  QObject::connect(list, &QListWidget::itemClicked, list, [this](QListWidgetItem* item) { Choose(item->text()); });
  return list;
}

}  // namespace formulas
