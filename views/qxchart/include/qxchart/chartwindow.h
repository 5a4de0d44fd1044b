// A window that shows a chart: it keeps the picture's back buffer and the screen image shown;
// drawing between paints (marks, labels, bands, drag feedback) goes onto the screen image through
// a context of its own, never onto the widget, and the paint only copies the screen image, so
// exclusive-or and save-under act pixel for pixel.
#pragma once

#include <QImage>
#include <QWidget>

#include <memory>

#include "qxchart/drawing.h"

namespace qx::chart {

class ChartWindow : public QWidget {
 public:
  explicit ChartWindow(QWidget* parent = nullptr);

  // The picture as last drawn, and what the window shows (the picture and its marks), both of
  // the window's size.
  QImage& backBuffer() { return back_; }
  QImage& screenImage() { return screen_; }
  // A context on the back buffer or on the screen image (device units until mapped); the image
  // is repainted when the context ends.
  std::unique_ptr<ChartDC> backDC();
  std::unique_ptr<ChartDC> screenDC();
  // The screen image becomes the back buffer again (marks gone) and is shown.
  void resetScreen();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ensureSize();

  QImage back_;
  QImage screen_;
};

}  // namespace qx::chart
