// The owner-drawn colour and pen-style items of the attribute dialogs' combo boxes.
#include <QComboBox>
#include <QPainter>

#include "graphattr.h"

namespace curveview {

namespace {

// Style 0 and values outside 1 to 4 give a solid line.
Qt::PenStyle qtStyle(int style) {
  switch (style) {
    case 1: return Qt::DashLine;
    case 2: return Qt::DotLine;
    case 3: return Qt::DashDotLine;
    case 4: return Qt::DashDotDotLine;
    default: return Qt::SolidLine;
  }
}

}  // namespace

// Items carry no text; the colour sits in the item's user data for the drawing code. Clearing
// first lets the call be repeated without doubling the palette.
void FillColorCombo(QComboBox* combo) {
  if (!combo) return;
  combo->clear();
  for (TColor c : kPalette) combo->addItem(QString(), QVariant::fromValue(static_cast<int>(c)));
}

void DrawColorItem(QPainter& painter, const QRect& rect, const QBrush& current, TColor itemColour) {
  painter.fillRect(rect, current);
  // One pixel on each side keeps the current brush as a frame: a 20 x 16 item gets an 18 x 14
  // swatch.
  const QRect inner = rect.adjusted(1, 1, -1, -1);
  if (inner.isEmpty()) return;
  painter.fillRect(inner, qx::chart::toQColor(static_cast<COLORREF>(itemColour)));
}

void DrawPenStyleItem(QPainter& painter, const QRect& rect, const QBrush& current, int style, const TPen& edited,
                      TColor background) {
  painter.fillRect(rect, current);
  const QRect inner = rect.adjusted(1, 1, -1, -1);
  if (inner.isEmpty()) return;
  painter.fillRect(inner, qx::chart::toQColor(static_cast<COLORREF>(background)));
  QPen pen(qx::chart::toQColor(static_cast<COLORREF>(edited.Color)));
  pen.setStyle(qtStyle(style));
  // Width 0 would be Qt's cosmetic pen, so the line is at least one wide.
  pen.setWidth(std::max(1, edited.Width));
  // Flat ends keep a thick line from reaching beyond its end points into the frame.
  pen.setCapStyle(Qt::FlatCap);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(pen);
  const int y = rect.top() + rect.height() / 2;
  painter.drawLine(inner.left() + 1, y, inner.right() - 1, y);
  painter.restore();
}

}  // namespace curveview
