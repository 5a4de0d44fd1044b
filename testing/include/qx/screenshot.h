// Screenshots of the windows a person looks at. The test run shows the suites named
// Screenshot... a second time on a real X server (Xvfb) with QX_SCREENSHOT_DIR set; there each
// picture is saved as <QX_SCREENSHOT_DIR>/<name>.png for a person to look at.
//
// What a person checks on such a window is asked of its widgets: the texts shown and their
// reading order, the widget showing a text, where a widget lies in the picture and what is drawn
// there. The checks compare texts, order and relative places, never font sizes in pixels, so that
// they hold on the offscreen platform and on X alike.
#pragma once

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QColor>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::test {

// A picture saved as <QX_SCREENSHOT_DIR>/<name>.png when the run asks for it (nothing otherwise).
inline void saveScreenshot(const QImage& image, const QString& name) {
  const char* dir = std::getenv("QX_SCREENSHOT_DIR");
  if (dir && *dir && !image.isNull()) {
    QDir().mkpath(QString::fromLocal8Bit(dir));
    image.save(QDir(QString::fromLocal8Bit(dir)).filePath(name + QStringLiteral(".png")), "PNG");
  }
}

// The window as it is drawn now (pending events handled first), saved when the run asks for it.
inline QImage screenshot(QWidget* w, const QString& name) {
  QCoreApplication::processEvents();
  QImage image = w->grab().toImage();
  saveScreenshot(image, name);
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

// The text a person reads on w (UTF-8): a label's, a button's (its mnemonic '&' dropped), a group
// box's title, an edit's, a spin or date box's, a combo box's current entry; empty for other widgets.
inline std::string shownText(const QWidget* w) {
  QString t;
  if (auto* l = qobject_cast<const QLabel*>(w)) {
    t = l->text();
  } else if (auto* g = qobject_cast<const QGroupBox*>(w)) {
    t = g->title();
  } else if (auto* c = qobject_cast<const QComboBox*>(w)) {
    t = c->currentText();
  } else if (auto* s = qobject_cast<const QAbstractSpinBox*>(w)) {
    t = s->text();
  } else if (auto* e = qobject_cast<const QLineEdit*>(w)) {
    // The edit inside a spin or combo box is that box's.
    const QWidget* p = e->parentWidget();
    if (!qobject_cast<const QAbstractSpinBox*>(p) && !qobject_cast<const QComboBox*>(p)) t = e->text();
  } else if (auto* b = qobject_cast<const QAbstractButton*>(w)) {
    const QString caption = b->text();
    for (qsizetype i = 0; i < caption.size(); ++i) {
      if (caption[i] == QLatin1Char('&') && i + 1 < caption.size()) ++i;
      t += caption[i];
    }
  }
  return t.toStdString();
}

// w's rectangle in root's coordinates: where the picture of root shows it.
inline QRect rectIn(const QWidget* root, const QWidget* w) {
  return QRect(w->mapTo(root, QPoint(0, 0)), w->size());
}

// The widgets of type W below root that are shown (visible as far as root), in reading order: rows
// from top to bottom, left to right within a row. A widget belongs to the row of the one before it
// while its middle lies within that row's first widget; a group box counts by its title line.
template <class W = QWidget>
QList<W*> shownWidgets(const QWidget* root) {
  struct Placed {
    W* w;
    QRect r;
  };
  std::vector<Placed> all;
  for (W* w : root->template findChildren<W*>()) {
    if (!w->isVisibleTo(root)) continue;
    QRect r = rectIn(root, w);
    if (qobject_cast<const QGroupBox*>(w)) r.setHeight(std::min(r.height(), w->fontMetrics().height()));
    all.push_back({w, r});
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const Placed& a, const Placed& b) { return a.r.center().y() < b.r.center().y(); });
  QList<W*> out;
  for (size_t first = 0; first < all.size();) {
    size_t end = first + 1;
    while (end < all.size() && all[end].r.center().y() <= all[first].r.bottom()) ++end;
    std::stable_sort(all.begin() + static_cast<std::ptrdiff_t>(first), all.begin() + static_cast<std::ptrdiff_t>(end),
                     [](const Placed& a, const Placed& b) { return a.r.left() < b.r.left(); });
    for (size_t i = first; i < end; ++i) out.push_back(all[i].w);
    first = end;
  }
  return out;
}

// The non-empty shown texts of the widgets of type W below root, in reading order.
template <class W = QWidget>
std::vector<std::string> shownTexts(const QWidget* root) {
  std::vector<std::string> out;
  for (const W* w : shownWidgets<W>(root))
    if (std::string t = shownText(w); !t.empty()) out.push_back(std::move(t));
  return out;
}

// The one shown widget of type W below root showing text; null when there is none or several.
template <class W = QWidget>
W* findShown(const QWidget* root, std::string_view text) {
  W* found = nullptr;
  for (W* w : shownWidgets<W>(root)) {
    if (shownText(w) != text) continue;
    if (found) return nullptr;
    found = w;
  }
  return found;
}

namespace detail {
// An area in widget pixels as the picture's own pixels (more on a screen with more than one device
// pixel per pixel), inside the picture.
inline QRect devicePixels(const QImage& image, const QRect& area) {
  const qreal ratio = image.devicePixelRatio();
  return QRect(std::lround(area.x() * ratio), std::lround(area.y() * ratio), std::lround(area.width() * ratio),
               std::lround(area.height() * ratio))
      .intersected(image.rect());
}
}  // namespace detail

// The bounding box of what is drawn inside area of the picture: the pixels that differ from the
// area's top-left one, the background. Empty when the area is plain. In widget coordinates.
inline QRect inkRect(const QImage& image, const QRect& area) {
  const QRect a = detail::devicePixels(image, area);
  if (a.isEmpty()) return {};
  const QRgb background = image.pixel(a.topLeft());
  int left = a.right() + 1, right = a.left() - 1, top = a.bottom() + 1, bottom = a.top() - 1;
  for (int y = a.top(); y <= a.bottom(); ++y)
    for (int x = a.left(); x <= a.right(); ++x)
      if (image.pixel(x, y) != background) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  if (right < left) return {};
  const qreal ratio = image.devicePixelRatio();
  return QRect(QPoint(std::lround(left / ratio), std::lround(top / ratio)),
               QPoint(std::lround(right / ratio), std::lround(bottom / ratio)));
}

// The lightness (0 black to 255 white) of the darkest pixel inside area of the picture, 255 when the
// area is empty: greyed text is drawn lighter than the text of an enabled control.
inline int darkest(const QImage& image, const QRect& area) {
  const QRect a = detail::devicePixels(image, area);
  int out = 255;
  for (int y = a.top(); y <= a.bottom(); ++y)
    for (int x = a.left(); x <= a.right(); ++x) out = std::min(out, image.pixelColor(x, y).lightness());
  return out;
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
