/*
 * Keeps two images of the widget's size: a lasting drawing, and the copy that is shown, on which
 * passing marks can be drawn and then wiped by resetScreen. Painting reads just the shown copy. A
 * size change replaces both with white, so the chart must be drawn again afterwards.
 */
#include "qxchart/chartwindow.h"

#include <QPaintEvent>
#include <QPainter>

namespace qx::chart {

ChartWindow::ChartWindow(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  back_ = QImage(1, 1, QImage::Format_RGB32);
  back_.fill(Qt::white);
  screen_ = back_.copy();
}

void ChartWindow::ensureSize() {
  // At least 1 x 1, since a QImage with no area is null and cannot be painted on.
  const QSize s = size().expandedTo(QSize(1, 1));
  if (back_.size() == s) return;
  back_ = QImage(s, QImage::Format_RGB32);
  back_.fill(Qt::white);
  screen_ = back_.copy();
}

std::unique_ptr<ChartDC> ChartWindow::backDC() {
  ensureSize();
  return std::make_unique<ChartDC>(&back_);
}

std::unique_ptr<ChartDC> ChartWindow::screenDC() {
  ensureSize();
  update();
  return std::make_unique<ChartDC>(&screen_);
}

void ChartWindow::resetScreen() {
  ensureSize();
  screen_ = back_.copy();
  update();
}

void ChartWindow::paintEvent(QPaintEvent* event) {
  ensureSize();
  QPainter p(this);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(event->rect().topLeft(), screen_, event->rect());
}

void ChartWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ensureSize();
}

}  // namespace qx::chart
