// Looking at a shown window the way a person does: which widgets it shows, their texts in
// reading order, where they stand to each other, the colours of the picture over a widget, and
// what a report page (a QPicture) draws where. The checks compare texts, order and relations,
// never font metrics, so that they hold on the offscreen platform and on an X server alike.
#pragma once

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPicture>
#include <QTextItem>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace qx::test::look {

// Texts as one line "a | b | c", to compare and print in a failure message.
inline std::string joined(const QStringList& texts) { return texts.join(QStringLiteral(" | ")).toStdString(); }

// The widget's rectangle in the coordinates of top (one of its ancestors, or itself).
inline QRect rectIn(const QWidget* w, const QWidget* top) { return QRect(w->mapTo(top, QPoint(0, 0)), w->size()); }

// True when top shows w: w and its ancestors up to top are visible, it has a size, and part of
// it lies inside top and inside every ancestor (it is not scrolled or clipped out of sight).
inline bool shows(const QWidget* top, const QWidget* w) {
  if (!w || !w->isVisibleTo(top) || w->width() <= 0 || w->height() <= 0) return false;
  for (const QWidget* p = w->parentWidget(); p && p != top; p = p->parentWidget())
    if (!rectIn(w, p).intersects(p->rect())) return false;
  return w == top || rectIn(w, top).intersects(top->rect());
}

// True when all of w lies inside top and inside each of its ancestors up to top: nothing of it is
// cut off.
inline bool wholly(const QWidget* top, const QWidget* w) {
  if (!shows(top, w)) return false;
  for (const QWidget* p = w->parentWidget(); p && p != top; p = p->parentWidget())
    if (!p->rect().contains(rectIn(w, p))) return false;
  return w == top || top->rect().contains(rectIn(w, top));
}

// Puts sibling widgets in reading order: rows from the top (a widget whose middle lies within the
// height of the row's first widget stands in its row), left to right within a row.
template <class T>
void readingOrder(std::vector<T*>& ws, const QWidget* top) {
  std::stable_sort(ws.begin(), ws.end(), [top](T* a, T* b) { return rectIn(a, top).top() < rectIn(b, top).top(); });
  std::vector<T*> out;
  size_t start = 0;
  while (start < ws.size()) {
    const QRect first = rectIn(ws[start], top);
    size_t end = start + 1;
    while (end < ws.size() && rectIn(ws[end], top).center().y() <= first.bottom()) ++end;
    std::vector<T*> row(ws.begin() + static_cast<std::ptrdiff_t>(start), ws.begin() + static_cast<std::ptrdiff_t>(end));
    std::stable_sort(row.begin(), row.end(),
                     [top](T* a, T* b) { return rectIn(a, top).left() < rectIn(b, top).left(); });
    out.insert(out.end(), row.begin(), row.end());
    start = end;
  }
  ws = std::move(out);
}

namespace detail {
inline void collectShown(QWidget* top, QWidget* parent, std::vector<QWidget*>& out) {
  std::vector<QWidget*> children;
  for (QObject* o : parent->children())
    if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow() && shows(top, w)) children.push_back(w);
  readingOrder(children, top);
  for (QWidget* w : children) {
    out.push_back(w);
    collectShown(top, w, out);
  }
}
}  // namespace detail

// The widgets of class T that top shows, in reading order: each container before what it holds,
// siblings row by row.
template <class T = QWidget>
std::vector<T*> shown(QWidget* top) {
  std::vector<QWidget*> all;
  detail::collectShown(top, top, all);
  std::vector<T*> out;
  for (QWidget* w : all)
    if (T* t = dynamic_cast<T*>(w)) out.push_back(t);
  return out;
}

// The text a widget shows: a label's or button's text without its mnemonic marks, an edit's
// text, a combo box's current text, a group box's title; empty for other widgets.
inline QString textOf(const QWidget* w) {
  auto plain = [](QString s) {
    return s.replace(QStringLiteral("&&"), QStringLiteral("\x01"))
        .remove(QLatin1Char('&'))
        .replace(QLatin1Char('\x01'), QLatin1Char('&'));
  };
  if (auto* l = qobject_cast<const QLabel*>(w)) return plain(l->text());
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) return plain(b->text());
  if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->text();
  if (auto* c = qobject_cast<const QComboBox*>(w)) return c->currentText();
  if (auto* g = qobject_cast<const QGroupBox*>(w)) return plain(g->title());
  return {};
}

// The non-empty texts of the labels, buttons, edits, combo boxes and group boxes top shows, in
// reading order (the edit of a combo box or a spin box is not counted: its text is the box's own).
inline QStringList shownTexts(QWidget* top) {
  QStringList out;
  for (QWidget* w : shown<QWidget>(top)) {
    if (qobject_cast<QLineEdit*>(w) &&
        (qobject_cast<QComboBox*>(w->parentWidget()) || qobject_cast<QAbstractSpinBox*>(w->parentWidget())))
      continue;
    const QString t = textOf(w);
    if (!t.isEmpty()) out << t;
  }
  return out;
}

// Where two widgets stand to each other (in top's coordinates): a wholly above b, a wholly left of b.
inline bool above(const QWidget* a, const QWidget* b, const QWidget* top) {
  return rectIn(a, top).bottom() < rectIn(b, top).top();
}
inline bool leftOf(const QWidget* a, const QWidget* b, const QWidget* top) {
  return rectIn(a, top).right() < rectIn(b, top).left();
}

// The part of rect (in the picture's device-independent pixels, e.g. a rectIn of the grabbed
// window) whose pixels have colour c, each channel within tolerance; 0 … 1.
inline double colourShare(const QImage& image, const QRect& rect, QColor c, int tolerance = 0) {
  const qreal dpr = image.devicePixelRatio();
  const QRect r = QRect((rect.topLeft() * dpr), (rect.size() * dpr)).intersected(image.rect());
  if (r.isEmpty()) return 0;
  long hits = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor p = image.pixelColor(x, y);
      if (std::abs(p.red() - c.red()) <= tolerance && std::abs(p.green() - c.green()) <= tolerance &&
          std::abs(p.blue() - c.blue()) <= tolerance)
        ++hits;
    }
  return double(hits) / (double(r.width()) * r.height());
}

// The number of different colours in rect of the picture (1: a plain area, nothing drawn).
inline int colourCount(const QImage& image, const QRect& rect) {
  const qreal dpr = image.devicePixelRatio();
  const QRect r = QRect((rect.topLeft() * dpr), (rect.size() * dpr)).intersected(image.rect());
  std::vector<QRgb> seen;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QRgb p = image.pixel(x, y);
      if (std::find(seen.begin(), seen.end(), p) == seen.end()) seen.push_back(p);
    }
  return static_cast<int>(seen.size());
}

// True when the picture (an icon, a class's image) is drawn unscaled somewhere in area (device-
// independent pixels of image): at some offset nine in ten of its opaque pixels are on the screen
// as they are in the picture.
inline bool drawnIn(const QImage& image, const QImage& picture, const QRect& area) {
  const qreal dpr = image.devicePixelRatio();
  const QRect a = QRect(area.topLeft() * dpr, area.size() * dpr).intersected(image.rect());
  const QImage pic = picture.convertToFormat(QImage::Format_ARGB32);
  std::vector<QPoint> opaque;
  for (int y = 0; y < pic.height(); ++y)
    for (int x = 0; x < pic.width(); ++x)
      if (qAlpha(pic.pixel(x, y)) == 255) opaque.emplace_back(x, y);
  if (opaque.empty()) return false;
  for (int dy = a.top(); dy + pic.height() <= a.bottom() + 1; ++dy)
    for (int dx = a.left(); dx + pic.width() <= a.right() + 1; ++dx) {
      size_t same = 0;
      for (const QPoint& p : opaque)
        if ((image.pixel(dx + p.x(), dy + p.y()) & 0xFFFFFF) == (pic.pixel(p) & 0xFFFFFF)) ++same;
      if (same * 10 >= opaque.size() * 9) return true;
    }
  return false;
}

// What a picture draws: its texts (each with where its base line starts and the font), and the
// rectangles it fills (with the brush colour), in device pixels of the picture, in drawing order.
struct DrawnText {
  QString text;
  QPointF at;
  QFont font;
};
struct DrawnRect {
  QRectF rect;
  QColor colour;
};
struct Drawing {
  std::vector<DrawnText> texts;
  std::vector<DrawnRect> fills;

  // The first text that is exactly t, or contains it; null when none.
  const DrawnText* text(const QString& t) const {
    for (const DrawnText& d : texts)
      if (d.text == t) return &d;
    for (const DrawnText& d : texts)
      if (d.text.contains(t)) return &d;
    return nullptr;
  }
  // The texts of the line whose base line is at y (within 2 pixels), left to right.
  QStringList line(qreal y) const {
    std::vector<const DrawnText*> on;
    for (const DrawnText& d : texts)
      if (std::abs(d.at.y() - y) <= 2) on.push_back(&d);
    std::stable_sort(on.begin(), on.end(), [](auto* a, auto* b) { return a->at.x() < b->at.x(); });
    QStringList out;
    for (const DrawnText* d : on) out << d->text;
    return out;
  }
  // True when a rectangle filled in colour c holds p.
  bool filledAt(QPointF p, QColor c) const {
    for (const DrawnRect& r : fills)
      if (r.colour.rgb() == c.rgb() && r.rect.contains(p)) return true;
    return false;
  }
};

namespace detail {

class RecordingEngine : public QPaintEngine {
 public:
  explicit RecordingEngine(Drawing& d) : QPaintEngine(QPaintEngine::AllFeatures), d_(d) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  Type type() const override { return QPaintEngine::User; }
  void updateState(const QPaintEngineState& s) override {
    if (s.state() & DirtyTransform) transform_ = s.transform();
    if (s.state() & DirtyBrush) brush_ = s.brush();
  }
  void drawTextItem(const QPointF& p, const QTextItem& item) override {
    d_.texts.push_back({item.text(), transform_.map(p), item.font()});
  }
  void drawRects(const QRectF* rects, int n) override {
    if (brush_.style() == Qt::NoBrush) return;
    for (int i = 0; i < n; ++i) d_.fills.push_back({transform_.mapRect(rects[i]), brush_.color()});
  }
  void drawRects(const QRect* rects, int n) override {
    for (int i = 0; i < n; ++i) {
      const QRectF r(rects[i]);
      drawRects(&r, 1);
    }
  }
  void drawPath(const QPainterPath& path) override {
    if (brush_.style() != Qt::NoBrush) d_.fills.push_back({transform_.map(path).boundingRect(), brush_.color()});
  }
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
  void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
  void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}

 private:
  Drawing& d_;
  QTransform transform_;
  QBrush brush_;
};

class RecordingDevice : public QPaintDevice {
 public:
  RecordingDevice(Drawing& d, QSize size) : engine_(d), size_(size) {}
  ~RecordingDevice() override = default;
  QPaintEngine* paintEngine() const override { return &engine_; }

 protected:
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth:
        return size_.width();
      case PdmHeight:
        return size_.height();
      case PdmWidthMM:
        return size_.width() * 254 / 960;
      case PdmHeightMM:
        return size_.height() * 254 / 960;
      case PdmNumColors:
        return 0x7fffffff;
      case PdmDepth:
        return 32;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return 96;
      case PdmDevicePixelRatio:
        return 1;
      case PdmDevicePixelRatioScaled:
        return int(QPaintDevice::devicePixelRatioFScale());
      default:
        return 0;
    }
  }

 private:
  mutable RecordingEngine engine_;
  QSize size_;
};

}  // namespace detail

// What picture draws when played at (0, 0) on a page of size (as ReportPrinter::pageImage plays it).
inline Drawing drawingOf(const QPicture& picture, QSize size) {
  Drawing d;
  detail::RecordingDevice device(d, size);
  QPainter p(&device);
  p.drawPicture(0, 0, picture);
  p.end();
  return d;
}

}  // namespace qx::test::look
