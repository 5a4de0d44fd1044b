// The machine grid's cell controls: the picture buttons' layout and drawing.
#include "gridcells.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "langstrings.h"
#include "machinegrid.h"
#include "qx/resource.h"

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

void CDropTreeStatic::paint(QPainter &painter, const QRect &rect,
                            const CellStyle &style,
                            const qx::grid::GridView &grid) const {
  QRect text = rect.adjusted(2, 0, -2, 0);
  const QRect arrow = arrowRect(rect, style);
  if (!arrow.isEmpty())
    text.setRight(text.right() - 15);
  if (list_) {
    const std::vector<QRect> rects = buttons(rect, style);
    text.setLeft(rect.left() + 2);
    if (boxShown(style)) {
      drawPicture(painter, rects[0], expandState(style) == 2 ? kMinus : kPlus);
      text.setLeft(rect.left() + rects[0].width() + 4);
    }
    const int icon = stateIcon(style);
    drawPicture(painter, rects[1], icon);
    text.setLeft(text.left() + (icon ? cellPicture(icon).width() : 0) + 2);
  }
  drawText(painter, text, style);
  // The arrow shows on the current cell only.
  if (arrow.isEmpty() || grid.visualRect(grid.currentIndex()) != rect)
    return;
  const QPalette &pal = QApplication::palette();
  painter.fillRect(arrow, pal.color(QPalette::Button));
  painter.setPen(pal.color(QPalette::Light));
  painter.drawLine(arrow.topLeft(), arrow.topRight());
  painter.drawLine(arrow.topLeft(), arrow.bottomLeft());
  painter.setPen(pal.color(QPalette::Dark));
  painter.drawLine(arrow.bottomLeft(), arrow.bottomRight());
  painter.drawLine(arrow.topRight(), arrow.bottomRight());
  const QPoint c = arrow.center();
  const QPoint tri[3] = {c + QPoint(-3, -1), c + QPoint(3, -1),
                         c + QPoint(0, 2)};
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  painter.drawPolygon(tri, 3);
}

} // namespace rigeditor
