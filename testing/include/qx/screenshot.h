// Screenshots of the windows a person looks at. The test run shows the suites named
// Screenshot... a second time on a real X server (Xvfb) with QX_SCREENSHOT_DIR set; there each
// picture is saved as <QX_SCREENSHOT_DIR>/<name>.png for a person to look at.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdlib>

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

}  // namespace qx::test
