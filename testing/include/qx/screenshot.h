// Screenshots of the windows a person looks at. The test run shows the suites named
// Screenshot... a second time on a real X server (Xvfb) with QX_SCREENSHOT_DIR set; there each
// picture is saved as <QX_SCREENSHOT_DIR>/<name>.png for a person to look at.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdlib>
#include <functional>

namespace qx::test {

// The window as it is drawn now (pending events handled first), saved when the run asks for it.
inline QImage screenshot(QWidget* w, const QString& name) {
  QCoreApplication::processEvents();
  QImage image = w->grab().toImage();
  const char* dir = std::getenv("QX_SCREENSHOT_DIR");
  if (dir && *dir && !image.isNull()) {
    QDir().mkpath(QString::fromLocal8Bit(dir));
    image.save(QDir(QString::fromLocal8Bit(dir)).filePath(name + QStringLiteral(".png")), "PNG");
  }
  return image;
}

// True when the picture shows more than one colour (something was drawn).
inline bool hasContent(const QImage& image) {
  if (image.isNull()) return false;
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != first) return true;
  return false;
}

// A widget's rectangle in the coordinates of one of its ancestors (the window a picture shows).
inline QRect rectIn(const QWidget* w, const QWidget* ancestor) {
  return QRect(w->mapTo(ancestor, QPoint(0, 0)), w->size());
}

// How many pixels of the picture inside the rectangle (in the window's coordinates, whatever the
// picture's pixel ratio) pass `pick`.
inline int countPixels(const QImage& image, const QRect& rect, const std::function<bool(const QColor&)>& pick) {
  const qreal ratio = image.devicePixelRatio();
  const QRect r = QRect(QPoint(static_cast<int>(rect.left() * ratio), static_cast<int>(rect.top() * ratio)),
                        QPoint(static_cast<int>((rect.right() + 1) * ratio) - 1,
                               static_cast<int>((rect.bottom() + 1) * ratio) - 1))
                      .intersected(image.rect());
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) n += pick(image.pixelColor(x, y)) ? 1 : 0;
  return n;
}

// Whether a colour is within `tolerance` of another in each channel.
inline bool near(const QColor& a, const QColor& b, int tolerance = 24) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace qx::test
