// The comment pop-up of the machine grid.
#include "gridcomment.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>

namespace rigeditor {

namespace {
constexpr int kTextWidth = 200, kTextHeight = 100, kInset = 10, kGap = 5,
              kCorner = 5;
} // namespace

CCommentPopup::CCommentPopup(QWidget *parent, const QString &text,
                             const QColor &colour)
    : QWidget(parent), text_(text), colour_(colour) {
  setFont(QApplication::font());
  // The rounded rectangle paints the whole pop-up; no background of its own.
  setAttribute(Qt::WA_NoSystemBackground);
  setAutoFillBackground(false);
}

QRect CCommentPopup::placement(const QRect &cell, const QSize &client,
                               const QString &text) {
  const QFontMetrics metrics(QApplication::font());
  const QRect measured = metrics.boundingRect(
      QRect(0, 0, kTextWidth, kTextHeight), Qt::TextWordWrap, text);
  const QSize size(measured.width() + 2 * kInset,
                   measured.height() + 2 * kInset);
  const int left = cell.left() + cell.width() / 2;
  const int above = cell.top() - kGap - size.height();
  // Above the cell when the pop-up stays inside the client area there.
  const bool fits = above >= 0 && above + size.height() <= client.height();
  const int top = fits ? above : cell.top() + cell.height() + kGap;
  return QRect(QPoint(left, top), size);
}

void CCommentPopup::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(colour_);
  painter.drawRoundedRect(rect().adjusted(0, 0, -1, -1), kCorner, kCorner);
  painter.drawText(rect().adjusted(kInset, kInset, -kInset, -kInset),
                   Qt::TextWordWrap, text_);
}

} // namespace rigeditor
