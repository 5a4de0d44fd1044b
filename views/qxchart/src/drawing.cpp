#include "qxchart/drawing.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLine>
#include <QList>
#include <QPolygon>
#include <QScreen>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "qx/textfit.h"

namespace qx::chart {

namespace {

std::atomic<const TextMetrics*> g_metrics{nullptr};
std::atomic<unsigned> g_metricsGeneration{0};  // counts the changes of the metrics

class QtTextMetrics : public TextMetrics {
 public:
  // The labels of a chart are measured again at each paint: the last extents measured on the
  // thread are kept, by the font's key and the text, so that a repeated one lays out no text. The
  // key (the font's description as text) is made only for a text that is kept, and a font equal
  // to the one measured last with it (the same attributes) takes that key without making it.
  QSize extent(const QFont& font, const QString& text) const override {
    struct Measured {
      QString font, text;
      QSize size;
    };
    constexpr size_t kKept = 64;
    thread_local std::vector<Measured> measured;
    thread_local size_t next = 0;
    thread_local QFont lastFont;
    thread_local QString lastKey;
    thread_local bool haveLast = false;
    auto key = [&]() -> const QString& {
      if (!haveLast || !(lastFont == font)) {
        lastFont = font;
        lastKey = font.key();
        haveLast = true;
      }
      return lastKey;
    };
    for (const Measured& m : measured)
      if (m.text == text && m.font == key()) return m.size;
    const QFontMetrics fm(font);
    const QSize size(fm.horizontalAdvance(text), fm.height());
    if (measured.size() < kKept) {
      measured.push_back({key(), text, size});
    } else {
      measured[next] = {key(), text, size};
      next = (next + 1) % kKept;
    }
    return size;
  }
};

const QtTextMetrics& qtMetrics() {
  static const QtTextMetrics m;
  return m;
}

// Half away from zero, as std::lround, without the library call for the magnitudes of an int
// (the fraction v - trunc(v) is exact there); beyond them held to the int range.
int roundToInt(double v) {
  if (v > -2147483648.0 && v < 2147483647.0) {
    const int64_t i = static_cast<int64_t>(v);
    const double f = v - static_cast<double>(i);
    return static_cast<int>(i + (f >= 0.5 ? 1 : 0) - (f <= -0.5 ? 1 : 0));
  }
  if (std::isnan(v)) return 0;
  return v < 0 ? INT_MIN : INT_MAX;
}

// Device coordinates within this reach of the device origin are drawn as they are. A line to a
// point beyond it (a value far outside a view places it near the ends of the int range) is cut at
// the square of the reach first, in double, so that it keeps its direction: the int arithmetic of
// the points, of the painter and of the rectangles touched would overflow on it. Every device
// lies well inside the reach.
constexpr double kDeviceReach = 1 << 22;

bool WithinReach(double v) { return v >= -kDeviceReach && v <= kDeviceReach; }

// The segment cut to the square of the reach; false when none of it lies inside.
bool CutToReach(double& x1, double& y1, double& x2, double& y2) {
  const double dx = x2 - x1, dy = y2 - y1;
  double t0 = 0.0, t1 = 1.0;
  // Keeps the parameters t where p t <= q.
  auto edge = [&](double p, double q) {
    if (p == 0.0) return q >= 0.0;
    const double r = q / p;
    if (p < 0.0) {
      if (r > t1) return false;
      t0 = std::max(t0, r);
    } else {
      if (r < t0) return false;
      t1 = std::min(t1, r);
    }
    return true;
  };
  if (!edge(-dx, x1 + kDeviceReach) || !edge(dx, kDeviceReach - x1) || !edge(-dy, y1 + kDeviceReach) ||
      !edge(dy, kDeviceReach - y1))
    return false;
  const double sx = x1, sy = y1;
  x1 = sx + t0 * dx, y1 = sy + t0 * dy;
  x2 = sx + t1 * dx, y2 = sy + t1 * dy;
  return true;
}

// One-pixel aliased solid polylines of integer device points written straight into a 32-bit
// image, pixel for pixel as the raster engine strokes them with a one-pixel flat-capped pen: the
// ends in 26.6 fixed point, the major axis stepped a pixel at a time with the minor coordinate in
// 16.16, the ends first clipped to the device rectangle widened by a pixel, a joint's pixel
// written once, a missing corner pixel filled in, and half a pixel more where a segment turns
// back along its major axis. Open polylines whose points lie on the device rectangle widened by
// a pixel only: the painter joins a closed one's last segment to its first in a way of its own,
// and carries the direction of segments it had to clip otherwise, so both go through it.
class DirectLineWriter {
 public:
  DirectLineWriter(QImage& image, const QRect& clip, QRgb pixel)
      : bits_(image.bits()),
        stride_(image.bytesPerLine()),
        left_(clip.left()),
        right_(clip.right()),
        top_(clip.top()),
        bottom_(clip.bottom()),
        pixel_(pixel),
        xmin_(-1),
        xmax_(image.width() + 1),
        ymin_(-1),
        ymax_(image.height() + 1) {}

  // Whether the writer draws the polyline as the painter does (see above), from its points' bounds.
  bool Takes(const QPoint* p, int n, const QRect& bounds) const {
    if (n < 2 || p[0] == p[n - 1]) return false;
    return bounds.left() >= xmin_ && bounds.right() <= xmax_ && bounds.top() >= ymin_ && bounds.bottom() <= ymax_;
  }
  // A polyline the writer takes.
  void Polyline(const QPoint* p, int n) {
    double x = p[0].x(), y = p[0].y();
    last_ = {INT_MIN, INT_MIN};
    for (int i = 1; i < n; ++i) {
      const double x2 = p[i].x(), y2 = p[i].y();
      // A segment that draws nothing keeps its start for the next one (not at the ends).
      if (Segment(x, y, x2, y2) || i == 1 || i == n - 1) x = x2, y = y2;
    }
  }

 private:
  enum Direction { kNone = 0, kDown = 1, kUp = 2, kRight = 4, kLeft = 8, kVertical = 3, kHorizontal = 12 };
  struct Px {
    int x, y;
    bool operator==(const Px&) const = default;
  };

  void Put(int x, int y) {
    if (x < left_ || x > right_ || y < top_ || y > bottom_) return;
    reinterpret_cast<QRgb*>(bits_ + y * stride_)[x] = pixel_;
  }
  static int FixedDiv(int a, int b) {
    return std::abs(a) > 0x7fff ? static_cast<int>(static_cast<int64_t>(a) * 65536 / b) : a * 65536 / b;
  }
  static int Fixed(double v) { return static_cast<int>(v * 64.); }

  // The ends moved onto the widened device rectangle; true when nothing of the segment is left.
  bool ClipEnds(double& x1, double& y1, double& x2, double& y2) {
    if (x1 < xmin_) {
      if (x2 <= xmin_) return Gone();
      y1 += (y2 - y1) / (x2 - x1) * (xmin_ - x1);
      x1 = xmin_;
    } else if (x1 > xmax_) {
      if (x2 >= xmax_) return Gone();
      y1 += (y2 - y1) / (x2 - x1) * (xmax_ - x1);
      x1 = xmax_;
    }
    if (x2 < xmin_) {
      last_.x = -1;
      y2 += (y2 - y1) / (x2 - x1) * (xmin_ - x2);
      x2 = xmin_;
    } else if (x2 > xmax_) {
      last_.x = -1;
      y2 += (y2 - y1) / (x2 - x1) * (xmax_ - x2);
      x2 = xmax_;
    }
    if (y1 < ymin_) {
      if (y2 <= ymin_) return Gone();
      x1 += (x2 - x1) / (y2 - y1) * (ymin_ - y1);
      y1 = ymin_;
    } else if (y1 > ymax_) {
      if (y2 >= ymax_) return Gone();
      x1 += (x2 - x1) / (y2 - y1) * (ymax_ - y1);
      y1 = ymax_;
    }
    if (y2 < ymin_) {
      last_.x = -1;
      x2 += (x2 - x1) / (y2 - y1) * (ymin_ - y2);
      y2 = ymin_;
    } else if (y2 > ymax_) {
      last_.x = -1;
      x2 += (x2 - x1) / (y2 - y1) * (ymax_ - y2);
      y2 = ymax_;
    }
    return false;
  }
  bool Gone() {
    last_.x = -1;
    return true;
  }

  // The ends of a segment in major / minor 26.6 coordinates, ordered along the major axis.
  struct Axis {
    bool steep, swapped;
    int a1, a2, b1, b2;
    int dir;
  };
  // False when the segment has no length at all.
  static bool Orient(double rx1, double ry1, double rx2, double ry2, Axis* o) {
    const int x1 = Fixed(rx1), y1 = Fixed(ry1), x2 = Fixed(rx2), y2 = Fixed(ry2);
    o->steep = std::abs(x2 - x1) < std::abs(y2 - y1);
    if (!o->steep && x2 == x1) return false;
    o->a1 = o->steep ? y1 : x1, o->a2 = o->steep ? y2 : x2;
    o->b1 = o->steep ? x1 : y1, o->b2 = o->steep ? x2 : y2;
    o->swapped = o->a1 > o->a2;
    if (o->swapped) std::swap(o->a1, o->a2), std::swap(o->b1, o->b2);
    o->dir = o->steep ? (o->swapped ? kUp : kDown) : (o->swapped ? kLeft : kRight);
    return true;
  }
  static Px At(bool steep, int a, int b) { return steep ? Px{b, a} : Px{a, b}; }

  // Whether the segment drew (or lay outside); false for one shorter than a pixel.
  bool Segment(double rx1, double ry1, double rx2, double ry2) {
    bool drew = std::fabs(rx2 - rx1) + std::fabs(ry2 - ry1) >= 1.0;
    if (ClipEnds(rx1, ry1, rx2, ry2)) return true;
    Axis o{};
    if (!Orient(rx1, ry1, rx2, ry2, &o)) return true;
    Px last = last_;
    const int inc = FixedDiv(o.b2 - o.b1, o.a2 - o.a1);
    int b = o.b1 * 1024;
    int a1 = o.a1, a2 = o.a2;
    // Turning back along the major axis: half a pixel more at the joint.
    if ((lastDir_ ^ (o.steep ? kVertical : kHorizontal)) == o.dir) {
      if (o.swapped) {
        a2 += 32;
      } else {
        a1 -= 32;
        b -= inc >> 1;
      }
    }
    int a = (a1 + 32) >> 6, as = (a2 + 32) >> 6;
    if (a != as) {
      b += (((a * 64) + (inc > 0 ? 32 : 0) - a1) * inc) >> 6;
      Px first = At(o.steep, a, b >> 16);
      last = At(o.steep, as - 1, (b + (as - a - 1) * inc) >> 16);
      if (o.swapped) std::swap(first, last);
      const bool aligned = std::abs(inc) < (1 << 14);
      if (last_.x >= 0) {
        if (first == last_) {
          if (o.swapped) {
            --as;
          } else {
            ++a;
            b += inc;
          }
        } else if (lastDir_ != o.dir &&
                   ((aligned && lastAligned_ && last_.x != first.x && last_.y != first.y) ||
                    std::abs(last_.x - first.x) > 1 || std::abs(last_.y - first.y) > 1)) {
          if (o.swapped) {
            ++as;
          } else {
            --a;
            b -= inc;
          }
        }
      }
      lastDir_ = o.dir;
      lastAligned_ = aligned;
      // A segment inside the clip rectangle is written without a test a pixel.
      const int m0 = b >> 16, m1 = as > a ? (b + (as - a - 1) * inc) >> 16 : m0;
      const int lo = std::min(m0, m1), hi = std::max(m0, m1), end = std::max(a, as - 1);
      const bool inside = o.steep ? lo >= left_ && hi <= right_ && a >= top_ && end <= bottom_
                                  : a >= left_ && end <= right_ && lo >= top_ && hi <= bottom_;
      if (inside) {
        if (o.steep) {
          uchar* row = bits_ + a * stride_;
          do {
            reinterpret_cast<QRgb*>(row)[b >> 16] = pixel_;
            row += stride_;
            b += inc;
          } while (++a < as);
        } else if (inc == 0) {
          // A level segment: one row, its pixels side by side.
          std::fill(reinterpret_cast<QRgb*>(bits_ + (b >> 16) * stride_) + a,
                    reinterpret_cast<QRgb*>(bits_ + (b >> 16) * stride_) + std::max(as, a + 1), pixel_);
        } else {
          do {
            reinterpret_cast<QRgb*>(bits_ + (b >> 16) * stride_)[a] = pixel_;
            b += inc;
          } while (++a < as);
        }
      } else if (o.steep) {
        do {
          Put(b >> 16, a);
          b += inc;
        } while (++a < as);
      } else {
        do {
          Put(a, b >> 16);
          b += inc;
        } while (++a < as);
      }
      drew = true;
    }
    last_ = last;
    return drew;
  }

  uchar* bits_;
  qsizetype stride_;
  int left_, right_, top_, bottom_;
  QRgb pixel_;
  double xmin_, xmax_, ymin_, ymax_;
  Px last_{-1, -1};
  int lastDir_ = kNone;
  bool lastAligned_ = false;
};

// The reference font of the printer scale: the default face at 13 pixels on a 96-dpi screen,
// the same physical size on any other resolution.
int referencePixels(int dpi) { return std::max(1, roundToInt(13.0 * dpi / 96.0)); }

}  // namespace

QString drawnFace(const char* face) {
  const QString f = QString::fromUtf8(face ? face : "");
  if (f.isEmpty() || f.compare(u"Arial", Qt::CaseInsensitive) == 0 ||
      f.compare(u"MS Sans Serif", Qt::CaseInsensitive) == 0 || f.compare(u"Tahoma", Qt::CaseInsensitive) == 0 ||
      f.compare(u"Microsoft Sans Serif", Qt::CaseInsensitive) == 0)
    return QStringLiteral("Liberation Sans");
  return f;
}

QFont makeQFont(const LOGFONTA& lf, int pixelHeight) {
  QFont f(drawnFace(lf.lfFaceName));
  f.setPixelSize(std::max(1, pixelHeight));
  f.setBold(lf.lfWeight >= FW_BOLD);
  f.setItalic(lf.lfItalic != 0);
  f.setUnderline(lf.lfUnderline != 0);
  f.setStrikeOut(lf.lfStrikeOut != 0);
  f.setStyleStrategy(QFont::NoAntialias);
  return f;
}

double charHeightOfCell(const LOGFONTA& lf) {
  if (lf.lfHeight <= 0) return -lf.lfHeight;
  constexpr int kReference = 100;
  // The reference cell of a face and style is measured once a thread for the metrics in force
  // (the last few kept, all forgotten when the metrics change): a font selection costs no text
  // layout.
  struct Cell {
    unsigned generation;
    bool bold, italic, underline, strikeOut;
    char face[LF_FACESIZE];
    int height;
  };
  thread_local std::array<Cell, 8> cells{};
  thread_local size_t count = 0, next = 0;
  const unsigned generation = g_metricsGeneration.load(std::memory_order_acquire);
  const bool bold = lf.lfWeight >= FW_BOLD;
  int cell = -1;
  for (size_t i = 0; i < count; ++i) {
    const Cell& c = cells[i];
    if (c.generation == generation && c.bold == bold && c.italic == (lf.lfItalic != 0) &&
        c.underline == (lf.lfUnderline != 0) && c.strikeOut == (lf.lfStrikeOut != 0) &&
        std::strncmp(c.face, lf.lfFaceName, LF_FACESIZE) == 0) {
      cell = c.height;
      break;
    }
  }
  if (cell < 0) {
    cell = textMetrics().extent(makeQFont(lf, kReference), QStringLiteral("X")).height();
    Cell& c = cells[next];
    c = Cell{generation, bold, lf.lfItalic != 0, lf.lfUnderline != 0, lf.lfStrikeOut != 0, {}, cell};
    std::memcpy(c.face, lf.lfFaceName, LF_FACESIZE);
    next = (next + 1) % cells.size();
    count = std::max(count, next == 0 ? cells.size() : next);
  }
  return cell > 0 ? lf.lfHeight * static_cast<double>(kReference) / cell : lf.lfHeight;
}

QSize FixedTextMetrics::extent(const QFont& font, const QString& text) const {
  const int px = std::max(1, font.pixelSize());
  const int w = std::max(1, px * 6 / 10);
  return QSize(w * static_cast<int>(text.size()), px);
}

const TextMetrics& textMetrics() {
  const TextMetrics* m = g_metrics.load(std::memory_order_acquire);
  return m ? *m : static_cast<const TextMetrics&>(qtMetrics());
}

void setTextMetrics(const TextMetrics* metrics) {
  g_metrics.store(metrics, std::memory_order_release);
  g_metricsGeneration.fetch_add(1, std::memory_order_acq_rel);
}

std::atomic<bool>& detail::screenOutputFlag() {
  static std::atomic<bool> flag{true};
  return flag;
}
void SetScreenOutput(bool screen) { detail::screenOutputFlag().store(screen, std::memory_order_relaxed); }

int screenDpi() {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    if (const QScreen* s = QGuiApplication::primaryScreen()) {
      const int dpi = roundToInt(s->logicalDotsPerInchX());
      if (dpi > 0) return dpi;
    }
  }
  return 96;
}

// --- drawing context -----------------------------------------------------------------------

ChartDC::ChartDC(QPaintDevice* device) {
  if (device) {
    ownPainter_ = std::make_unique<QPainter>();
    if (ownPainter_->begin(device)) painter_ = ownPainter_.get();
  }
  init(device);
}

ChartDC::ChartDC(QPainter* painter) : painter_(painter) { init(painter ? painter->device() : nullptr); }

ChartDC::ChartDC(QSize deviceSize, int dpiX, int dpiY) : size_(deviceSize), dpiX_(dpiX), dpiY_(dpiY) {}

ChartDC::~ChartDC() {
  if (ownPainter_ && ownPainter_->isActive()) ownPainter_->end();
}

void ChartDC::init(QPaintDevice* device) {
  if (!device) return;
  if (device->devType() == QInternal::Image) image_ = static_cast<QImage*>(device);
  size_ = QSize(device->width(), device->height());
  dpiX_ = device->logicalDpiX() > 0 ? device->logicalDpiX() : 96;
  dpiY_ = device->logicalDpiY() > 0 ? device->logicalDpiY() : 96;
  if (painter_) {
    painter_->resetTransform();
    painter_->setRenderHint(QPainter::Antialiasing, false);
    painter_->setRenderHint(QPainter::TextAntialiasing, false);
  }
}

int ChartDC::SetMapMode(int mode) {
  const int old = state_.mapMode;
  state_.mapMode = mode == MM_ANISOTROPIC ? MM_ANISOTROPIC : MM_TEXT;
  if (state_.mapMode == MM_TEXT) {
    state_.windowExt = {1, 1};
    state_.viewportExt = {1, 1};
  }
  recalc();
  return old;
}

SIZE ChartDC::SetWindowExt(int cx, int cy) {
  const SIZE old = state_.windowExt;
  if (state_.mapMode == MM_ANISOTROPIC && cx != 0 && cy != 0) state_.windowExt = {cx, cy};
  recalc();
  return old;
}

SIZE ChartDC::SetViewportExt(int cx, int cy) {
  const SIZE old = state_.viewportExt;
  if (state_.mapMode == MM_ANISOTROPIC && cx != 0 && cy != 0) state_.viewportExt = {cx, cy};
  recalc();
  return old;
}

POINT ChartDC::SetViewportOrg(int x, int y) {
  const POINT old = state_.viewportOrg;
  state_.viewportOrg = {x, y};
  return old;
}

SIZE ChartDC::GetWindowExt() const { return state_.windowExt; }
SIZE ChartDC::GetViewportExt() const { return state_.viewportExt; }

void ChartDC::recalc() {
  sx_ = static_cast<double>(state_.viewportExt.cx) / static_cast<double>(state_.windowExt.cx);
  sy_ = static_cast<double>(state_.viewportExt.cy) / static_cast<double>(state_.windowExt.cy);
  fontScale_ = sy_ != 0 ? 1.0 / std::fabs(sy_) : 1.0;
  deviceX_.clear();
  deviceY_.clear();
}

void ChartDC::MakeScaleTables() {
  if (!deviceX_.empty()) return;
  deviceX_.resize(kScaleTable);
  deviceY_.resize(kScaleTable);
  for (int v = 0; v < kScaleTable; ++v) {
    deviceX_[static_cast<size_t>(v)] = roundToInt(v * scaleX());
    deviceY_[static_cast<size_t>(v)] = roundToInt(v * scaleY());
  }
}

POINT ChartDC::toDevice(int x, int y) const {
  // Held to the int range (a point far outside the device).
  auto sum = [](int scaled, int origin) {
    return static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(scaled) + origin, INT_MIN, INT_MAX));
  };
  return {sum(roundToInt(x * scaleX()), state_.viewportOrg.x), sum(roundToInt(y * scaleY()), state_.viewportOrg.y)};
}

bool ChartDC::deviceLine(POINT from, POINT to, QPoint* a, QPoint* b, bool* cutFrom, bool* cutTo) const {
  const double sx = scaleX(), sy = scaleY();
  const double ox = state_.viewportOrg.x, oy = state_.viewportOrg.y;
  double x1 = from.x * sx + ox, y1 = from.y * sy + oy, x2 = to.x * sx + ox, y2 = to.y * sy + oy;
  const bool fromIn = WithinReach(x1) && WithinReach(y1), toIn = WithinReach(x2) && WithinReach(y2);
  if (cutFrom) *cutFrom = false;
  if (cutTo) *cutTo = false;
  if (fromIn && toIn) {
    *a = drawPoint(from.x, from.y);
    *b = drawPoint(to.x, to.y);
    return true;
  }
  if (!CutToReach(x1, y1, x2, y2)) return false;
  *a = fromIn ? drawPoint(from.x, from.y) : QPoint(roundToInt(x1), roundToInt(y1));
  *b = toIn ? drawPoint(to.x, to.y) : QPoint(roundToInt(x2), roundToInt(y2));
  if (cutFrom) *cutFrom = !fromIn;
  if (cutTo) *cutTo = !toIn;
  return true;
}

void ChartDC::LPtoDP(POINT* points, int count) const {
  for (int i = 0; i < count; ++i) points[i] = toDevice(points[i].x, points[i].y);
}

void ChartDC::DPtoLP(POINT* points, int count) const {
  for (int i = 0; i < count; ++i)
    points[i] = {roundToInt((points[i].x - state_.viewportOrg.x) / scaleX()),
                 roundToInt((points[i].y - state_.viewportOrg.y) / scaleY())};
}

QRect ChartDC::toDeviceRect(const RECT& r) const {
  // Cut at the reach of the device coordinates, so that its size is an int.
  const auto reach = static_cast<int>(kDeviceReach);
  auto cut = [reach](POINT p) { return POINT{std::clamp(p.x, -reach, reach), std::clamp(p.y, -reach, reach)}; };
  const POINT a = cut(toDevice(r.left, r.top));
  const POINT b = cut(toDevice(r.right, r.bottom));
  const int x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x);
  const int y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
  return QRect(x0, y0, x1 - x0, y1 - y0);
}

QPoint ChartDC::drawPoint(int x, int y) const {
  const POINT p = toDevice(x, y);
  return QPoint(p.x, p.y);
}

LOGPEN ChartDC::SelectPen(const LOGPEN& pen) {
  const LOGPEN old = state_.pen;
  state_.pen = pen;
  return old;
}
LOGPEN ChartDC::SelectObject(const CGrPen& pen) {
  if (!pen.IsCreated()) return state_.pen;
  return SelectPen(pen.GetLogPen());
}
LOGBRUSH ChartDC::SelectBrush(const LOGBRUSH& brush) {
  const LOGBRUSH old = state_.brush;
  state_.brush = brush;
  return old;
}
LOGBRUSH ChartDC::SelectObject(const CGrBrush& brush) {
  if (!brush.IsCreated()) return state_.brush;
  return SelectBrush(brush.GetLogBrush());
}
LOGFONTA ChartDC::SelectFont(const LOGFONTA& font) {
  const LOGFONTA old = state_.font;
  state_.font = font;
  state_.hasFont = true;
  state_.fontHeight = font.lfHeight < 0 ? -font.lfHeight : charHeightOfCell(font);
  return old;
}
LOGFONTA ChartDC::SelectObject(const CGrFont& font) {
  if (!font.IsCreated()) return state_.font;
  const LOGFONTA old = SelectFont(font.GetLogFont());
  // The font's exact height, so that a size s is s pixels also where the logical height is
  // fractional (a 14 on a 2000-pixel pane is 4.2 units).
  state_.fontHeight = font.GetSize() * font.GetScale();
  return old;
}
COLORREF ChartDC::SetTextColor(COLORREF c) { return std::exchange(state_.textColor, c); }
COLORREF ChartDC::SetBkColor(COLORREF c) { return std::exchange(state_.bkColor, c); }
int ChartDC::SetBkMode(int mode) { return std::exchange(state_.bkMode, mode == TRANSPARENT ? TRANSPARENT : OPAQUE); }
UINT ChartDC::SetTextAlign(UINT align) { return std::exchange(state_.textAlign, align); }
int ChartDC::SetROP2(int rop) { return std::exchange(state_.rop, rop == R2_XORPEN ? R2_XORPEN : R2_COPYPEN); }

int ChartDC::SaveDC() {
  saved_.push_back(state_);
  return static_cast<int>(saved_.size());
}

bool ChartDC::RestoreDC(int level) {
  const int n = static_cast<int>(saved_.size());
  const int target = level < 0 ? n + level + 1 : level;
  if (target < 1 || target > n) return false;
  state_ = saved_[static_cast<size_t>(target - 1)];
  saved_.resize(static_cast<size_t>(target - 1));
  recalc();
  return true;
}

QPen ChartDC::qpen() const {
  const LOGPEN& lp = state_.pen;
  if (lp.lopnStyle == PS_NULL && lp.dashCount == 0) return QPen(Qt::NoPen);
  // A pen's width is logical: scaled by the horizontal mapping, at least one pixel.
  const int w = std::max(1, roundToInt(lp.lopnWidth.x * std::fabs(scaleX())));
  QPen p(toQColor(lp.lopnColor));
  p.setWidth(w);
  p.setCapStyle(w == 1 ? Qt::FlatCap : Qt::RoundCap);
  p.setJoinStyle(Qt::RoundJoin);
  if (lp.dashCount > 0) {
    // A geometric pen: its dash lengths are logical, Qt's are in pen widths.
    QList<qreal> pattern;
    const double width = std::max(1, static_cast<int>(lp.lopnWidth.x));
    for (int i = 0; i < lp.dashCount && i < 6; ++i) pattern.append(std::max(0.01, lp.dashes[i] / width));
    p.setCapStyle(Qt::FlatCap);
    p.setDashPattern(pattern);
    return p;
  }
  switch (lp.lopnStyle) {
    case PS_DASH: p.setStyle(Qt::DashLine); break;
    case PS_DOT: p.setStyle(Qt::DotLine); break;
    case PS_DASHDOT: p.setStyle(Qt::DashDotLine); break;
    case PS_DASHDOTDOT: p.setStyle(Qt::DashDotDotLine); break;
    default: p.setStyle(Qt::SolidLine); break;
  }
  return p;
}

void ChartDC::applyRop() {
  painter_->setCompositionMode(state_.rop == R2_XORPEN && image_ ? QPainter::RasterOp_SourceXorDestination
                                                                   : QPainter::CompositionMode_SourceOver);
}

POINT ChartDC::MoveTo(int x, int y) { return std::exchange(state_.pos, POINT{x, y}); }

bool ChartDC::LineTo(int x, int y) {
  const POINT from = state_.pos;
  state_.pos = {x, y};
  if (!canPaint()) return false;
  if (state_.pen.lopnStyle == PS_NULL && state_.pen.dashCount == 0) return true;
  QPoint a, b;
  if (!deviceLine(from, state_.pos, &a, &b)) return true;  // far outside the device
  applyRop();
  painter_->setPen(qpen());
  painter_->drawLine(a, b);
  const int w = painter_->pen().width() / 2 + 1;
  Touch(QRect(a, b).normalized().adjusted(-w, -w, w, w));
  return true;
}

bool ChartDC::Polyline(const POINT* points, int count) {
  if (!canPaint() || count < 2) return false;
  if (state_.pen.lopnStyle == PS_NULL && state_.pen.dashCount == 0) return true;
  applyRop();
  const QPen pen = qpen();
  QRect box;
  // A one-pixel solid line of an opaque colour goes straight into the context's own image.
  std::optional<DirectLineWriter> writer;
  if (pen.style() == Qt::SolidLine && pen.width() == 1 && !painter_->testRenderHint(QPainter::Antialiasing) &&
      DirectPixels(pen.color(), &box))
    writer.emplace(*image_, box, pen.color().rgba());
  // A solid one-pixel line drawn opaquely covers the same pixels without the points that repeat
  // the one before or lie inside a straight horizontal or vertical run (the device points of
  // neighbouring columns often fall on one pixel, and flat stretches are common): those are left
  // out as the points are mapped, for the painter and for the writer, which strokes as the
  // painter does. The points left lie inside the writer's rectangle exactly when all did. A run
  // reaching beyond the device widened by a pixel keeps its points: the painter clips a long
  // segment there otherwise than the short ones it joins.
  const bool drop = pen.style() == Qt::SolidLine && pen.width() <= 1 && state_.rop != R2_XORPEN &&
                    !painter_->testRenderHint(QPainter::Antialiasing) && pen.color().alpha() == 255;
  // Strokes device points (at least two).
  auto stroke = [&](std::vector<QPoint>& pts) {
    int x0 = pts[0].x(), x1 = x0, y0 = pts[0].y(), y1 = y0;
    for (const QPoint& q : pts) {
      x0 = std::min(x0, q.x()), x1 = std::max(x1, q.x());
      y0 = std::min(y0, q.y()), y1 = std::max(y1, q.y());
    }
    const QRect bounds(QPoint(x0, y0), QPoint(x1, y1));
    if (writer && writer->Takes(pts.data(), static_cast<int>(pts.size()), bounds)) {
      writer->Polyline(pts.data(), static_cast<int>(pts.size()));
    } else {
      painter_->setPen(pen);
      painter_->drawPolyline(pts.data(), static_cast<int>(pts.size()));
    }
    const int w = pen.width() / 2 + 1;
    Touch(bounds.adjusted(-w, -w, w, w));
  };
  if (!pointsWithinReach(points, count)) {
    // Points beyond the reach of the device coordinates: the line is drawn in the runs of its
    // segments cut there, each point as it is mapped.
    std::vector<QPoint> run;
    auto flush = [&] {
      if (run.size() >= 2) stroke(run);
      run.clear();
    };
    for (int i = 1; i < count; ++i) {
      QPoint a, b;
      bool cutFrom = false, cutTo = false;
      if (!deviceLine(points[i - 1], points[i], &a, &b, &cutFrom, &cutTo)) {
        flush();
        continue;
      }
      if (run.empty() || cutFrom) {
        flush();
        run.push_back(a);
      }
      run.push_back(b);
      if (cutTo) flush();
    }
    flush();
    return true;
  }
  // On the device widened by a pixel: -1 <= x <= width + 1, the same for y.
  const auto spanX = static_cast<unsigned>(size_.width()) + 2u;
  const auto spanY = static_cast<unsigned>(size_.height()) + 2u;
  auto inside = [spanX, spanY](const QPoint p) {
    return static_cast<unsigned>(p.x()) + 1u <= spanX && static_cast<unsigned>(p.y()) + 1u <= spanY;
  };
  std::vector<QPoint> pts(static_cast<size_t>(count));
  QPoint* const out = pts.data();
  size_t n = 0;
  // The last two points kept, a before b, and whether a lies on the widened device, held apart
  // from the points written: b is written once it is final (when a point follows it, or at the end).
  QPoint a, b;
  bool aInside = false, bInside = false;
  auto put = [&](const QPoint q) __attribute__((always_inline)) {
    if (drop && n > 0) {
      if (q == b) return;
      if (n >= 2) {
        const bool row = a.y() == b.y() && b.y() == q.y() && (a.x() < b.x()) == (b.x() < q.x());
        const bool column = a.x() == b.x() && b.x() == q.x() && (a.y() < b.y()) == (b.y() < q.y());
        if ((row || column) && aInside && inside(q)) {
          b = q;
          bInside = true;
          return;
        }
      }
    }
    if (n > 0) out[n - 1] = b;
    a = b, aInside = bInside;
    b = q, bInside = inside(q);
    ++n;
  };
  {
    // toDevice's rule, in the loop.
    const double sx = scaleX(), sy = scaleY();
    const int ox = state_.viewportOrg.x, oy = state_.viewportOrg.y;
    if (count >= 64) {
      // A long line's points mostly lie on the chart's logical grid: their device coordinates
      // are looked up, the rule's own results.
      const int* tx = DeviceGridX();
      const int* ty = DeviceGridY();
      for (int i = 0; i < count; ++i) {
        const int x = points[i].x, y = points[i].y;
        const int dx = static_cast<unsigned>(x) < static_cast<unsigned>(kScaleTable) ? tx[x] : roundToInt(x * sx);
        const int dy = static_cast<unsigned>(y) < static_cast<unsigned>(kScaleTable) ? ty[y] : roundToInt(y * sy);
        put(QPoint(dx + ox, dy + oy));
      }
    } else {
      for (int i = 0; i < count; ++i)
        put(QPoint(roundToInt(points[i].x * sx) + ox, roundToInt(points[i].y * sy) + oy));
    }
  }
  out[n - 1] = b;
  // A line of one point only keeps it twice (a dot).
  if (n < 2) {
    pts[1] = pts[0];
    n = 2;
  }
  pts.resize(n);
  stroke(pts);
  return true;
}

bool ChartDC::pointsWithinReach(const POINT* points, int count) const {
  int x0 = points[0].x, x1 = x0, y0 = points[0].y, y1 = y0;
  for (int i = 1; i < count; ++i) {
    x0 = std::min(x0, points[i].x), x1 = std::max(x1, points[i].x);
    y0 = std::min(y0, points[i].y), y1 = std::max(y1, points[i].y);
  }
  // The mapping is monotone in each coordinate: the bounds' corners bound every point.
  const double sx = scaleX(), sy = scaleY(), ox = state_.viewportOrg.x, oy = state_.viewportOrg.y;
  return WithinReach(x0 * sx + ox) && WithinReach(x1 * sx + ox) &&
         WithinReach(y0 * sy + oy) && WithinReach(y1 * sy + oy);
}

bool ChartDC::DirectPixels(const QColor& colour, QRect* box) const {
  if (!canPaint() || !image_ || painter_->device() != image_ || !image_->isDetached() || colour.alpha() != 255)
    return false;
  const QImage::Format f = image_->format();
  if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 && f != QImage::Format_ARGB32_Premultiplied)
    return false;
  if (state_.rop == R2_XORPEN || painter_->compositionMode() != QPainter::CompositionMode_SourceOver ||
      !painter_->worldTransform().isIdentity() || painter_->opacity() != 1.0)
    return false;
  QRect b = image_->rect();
  if (painter_->hasClipping()) {
    const QRegion clip = painter_->clipRegion();
    if (clip.rectCount() > 1) return false;
    b = b.intersected(clip.boundingRect());
  }
  if (box) *box = b;
  return true;
}

bool ChartDC::PolySegments(const POINT* ends, int pairs) {
  if (!canPaint() || !ends || pairs < 1) return false;
  if (state_.pen.lopnStyle == PS_NULL && state_.pen.dashCount == 0) return true;
  std::vector<QLine> lines;
  lines.reserve(static_cast<size_t>(pairs));
  int x0 = INT_MAX, x1 = INT_MIN, y0 = INT_MAX, y1 = INT_MIN;
  for (int i = 0; i < pairs; ++i) {
    QPoint a, b;
    if (!deviceLine(ends[2 * i], ends[2 * i + 1], &a, &b)) continue;  // far outside the device
    lines.emplace_back(a, b);
    x0 = std::min({x0, a.x(), b.x()}), x1 = std::max({x1, a.x(), b.x()});
    y0 = std::min({y0, a.y(), b.y()}), y1 = std::max({y1, a.y(), b.y()});
  }
  state_.pos = ends[2 * pairs - 1];
  if (lines.empty()) return true;
  applyRop();
  const QPen pen = qpen();
  const bool plain = state_.rop != R2_XORPEN && pen.style() == Qt::SolidLine;
  if (plain && std::all_of(lines.begin(), lines.end(), [](const QLine& l) { return l.x1() == l.x2(); })) {
    // Vertical solid lines are filled as bars of the pen's width, ends included.
    const int pw = std::max(1, pen.width());
    QRect box;
    if (DirectPixels(pen.color(), &box)) {
      // Opaque bars are written straight into the image's pixels: the same pixels as filling
      // them through the painter, without the painter's cost a bar.
      uchar* bits = image_->bits();
      const qsizetype stride = image_->bytesPerLine();
      const QRgb pixel = pen.color().rgba();
      for (const QLine& l : lines) {
        const int left = std::max(l.x1() - (pw - 1) / 2, box.left());
        const int right = std::min(l.x1() - (pw - 1) / 2 + pw - 1, box.right());
        const int from = std::max(std::min(l.y1(), l.y2()), box.top());
        const int to = std::min(std::max(l.y1(), l.y2()), box.bottom());
        for (int y = from; y <= to; ++y) {
          QRgb* row = reinterpret_cast<QRgb*>(bits + y * stride);
          for (int x = left; x <= right; ++x) row[x] = pixel;
        }
      }
    } else {
      std::vector<QRect> bars;
      bars.reserve(lines.size());
      for (const QLine& l : lines)
        bars.emplace_back(l.x1() - (pw - 1) / 2, std::min(l.y1(), l.y2()), pw, std::abs(l.y2() - l.y1()) + 1);
      painter_->setPen(Qt::NoPen);
      painter_->setBrush(pen.color());
      painter_->drawRects(bars.data(), static_cast<int>(bars.size()));
      painter_->setBrush(Qt::NoBrush);
    }
  } else {
    painter_->setPen(pen);
    painter_->drawLines(lines.data(), static_cast<int>(lines.size()));
  }
  const int w = pen.width() / 2 + 1;
  Touch(QRect(QPoint(x0 - w, y0 - w), QPoint(x1 + w, y1 + w)));
  return true;
}

bool ChartDC::Rectangle(int left, int top, int right, int bottom) {
  if (!canPaint()) return false;
  const QRect r = toDeviceRect(RECT{left, top, right, bottom});
  if (r.isEmpty()) return true;
  applyRop();
  Touch(r);
  if (state_.brush.lbStyle != BS_NULL) painter_->fillRect(r, toQColor(state_.brush.lbColor));
  if (state_.pen.lopnStyle != PS_NULL || state_.pen.dashCount > 0) {
    QPen p = qpen();
    p.setWidth(1);
    painter_->setPen(p);
    painter_->setBrush(Qt::NoBrush);
    painter_->drawRect(r.adjusted(0, 0, -1, -1));
  }
  return true;
}

bool ChartDC::Ellipse(int left, int top, int right, int bottom) {
  if (!canPaint()) return false;
  const QRect r = toDeviceRect(RECT{left, top, right, bottom});
  if (r.isEmpty()) return true;
  applyRop();
  const bool framed = state_.pen.lopnStyle != PS_NULL || state_.pen.dashCount > 0;
  painter_->setPen(framed ? qpen() : QPen(Qt::NoPen));
  painter_->setBrush(state_.brush.lbStyle != BS_NULL ? QBrush(toQColor(state_.brush.lbColor)) : QBrush(Qt::NoBrush));
  painter_->drawEllipse(r.adjusted(0, 0, -1, -1));
  painter_->setBrush(Qt::NoBrush);
  const int w = painter_->pen().width() / 2 + 1;
  Touch(r.adjusted(-w, -w, w, w));
  return true;
}

bool ChartDC::Polygon(const POINT* points, int count) {
  if (!canPaint() || !points || count < 2) return false;
  QPolygon poly;
  for (int i = 0; i < count; ++i) poly << drawPoint(points[i].x, points[i].y);
  applyRop();
  const bool framed = state_.pen.lopnStyle != PS_NULL || state_.pen.dashCount > 0;
  painter_->setPen(framed ? qpen() : QPen(Qt::NoPen));
  painter_->setBrush(state_.brush.lbStyle != BS_NULL ? QBrush(toQColor(state_.brush.lbColor)) : QBrush(Qt::NoBrush));
  painter_->drawPolygon(poly);
  painter_->setBrush(Qt::NoBrush);
  const int w = painter_->pen().width() / 2 + 1;
  Touch(poly.boundingRect().adjusted(-w, -w, w, w));
  return true;
}

bool ChartDC::FillRect(const RECT& r, const LOGBRUSH& brush) {
  if (!canPaint()) return false;
  if (brush.lbStyle == BS_NULL) return true;
  const QRect d = toDeviceRect(r);
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter_->fillRect(d, toQColor(brush.lbColor));
  Touch(d);
  return true;
}

bool ChartDC::FillSolidRect(const RECT& r, COLORREF colour) { return FillRect(r, LOGBRUSH{BS_SOLID, colour, 0}); }

int ChartDC::fontPixelHeight() const {
  if (!state_.hasFont) return referencePixels(dpiY_);
  return std::max(1, roundToInt(state_.fontHeight * std::fabs(scaleY())));
}

QFont ChartDC::currentQFont() const {
  LOGFONTA lf;
  if (state_.hasFont) lf = state_.font;
  const int px = state_.hasFont ? fontPixelHeight() : referencePixels(dpiY_);
  if (px != cachedPixels_ || std::memcmp(&lf, &cachedFont_, sizeof lf) != 0) {
    cachedQFont_ = makeQFont(lf, px);
    cachedFont_ = lf;
    cachedPixels_ = px;
  }
  return cachedQFont_;
}

SIZE ChartDC::GetTextExtent(const QString& text) const { return GetTextExtent(currentQFont(), text); }

SIZE ChartDC::GetTextExtent(const QFont& font, const QString& text) const {
  const QSize px = textMetrics().extent(font, text);
  return {roundToInt(px.width() / std::fabs(scaleX())), roundToInt(px.height() / std::fabs(scaleY()))};
}

bool ChartDC::TextOut(int x, int y, const QString& text) {
  if (!canPaint()) return false;
  const QFont f = currentQFont();
  const QSize ext = textMetrics().extent(f, text);
  const QPoint at = drawPoint(x, y);
  int left = 0, top = 0;
  const UINT h = state_.textAlign & TA_CENTER;
  if (h == TA_CENTER) left = -ext.width() / 2;
  else if (h == TA_RIGHT) left = -ext.width();
  const UINT v = state_.textAlign & TA_BASELINE;
  if (v == TA_BASELINE) top = -QFontMetrics(f).ascent();
  else if (v == TA_BOTTOM) top = -ext.height();
  painter_->save();
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter_->translate(at);
  if (state_.hasFont && state_.font.lfEscapement != 0) painter_->rotate(-state_.font.lfEscapement / 10.0);
  const QRect box(left, top, ext.width(), ext.height());
  Touch(painter_->transform().mapRect(box));
  if (state_.bkMode == OPAQUE) painter_->fillRect(box, toQColor(state_.bkColor));
  painter_->setFont(f);
  painter_->setPen(toQColor(state_.textColor));
  painter_->drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, text);
  painter_->restore();
  return true;
}

std::vector<QString> ChartDC::wrapLines(const QString& text, int widthPx) const {
  const QFont f = currentQFont();
  const TextMetrics& m = textMetrics();
  std::vector<QString> lines;
  for (const QString& para : text.split(u'\n')) {
    QString para2 = para;
    para2.remove(u'\r');
    const QStringList words = para2.split(u' ');
    QString line;
    for (const QString& w : words) {
      const QString candidate = line.isEmpty() ? w : line + u' ' + w;
      if (!line.isEmpty() && m.extent(f, candidate).width() > widthPx) {
        lines.push_back(line);
        line = w;
      } else {
        line = candidate;
      }
    }
    lines.push_back(line);
  }
  return lines;
}

int ChartDC::DrawText(const QString& text, RECT* rect, UINT format) {
  if (!rect) return 0;
  const QFont f = currentQFont();
  const int lineH = textMetrics().extent(f, QStringLiteral("X")).height();
  const QRect d = toDeviceRect(*rect);
  std::vector<QString> lines;
  if (format & DT_SINGLELINE) lines.push_back(text);
  else if (format & DT_WORDBREAK) lines = wrapLines(text, d.width());
  else lines = wrapLines(text, 1 << 30);
  const int heightPx = lineH * static_cast<int>(lines.size());
  const int logicalHeight = roundToInt(heightPx / std::fabs(scaleY()));
  if (format & DT_CALCRECT) {
    int widest = 0;
    for (const QString& l : lines) widest = std::max(widest, textMetrics().extent(f, l).width());
    rect->right = rect->left + roundToInt(widest / std::fabs(scaleX()));
    rect->bottom = rect->top + (scaleY() < 0 ? -logicalHeight : logicalHeight);
    return logicalHeight;
  }
  if (!canPaint()) return 0;
  painter_->save();
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter_->setFont(f);
  painter_->setPen(toQColor(state_.textColor));
  int y = d.top();
  if ((format & DT_SINGLELINE) && (format & DT_VCENTER)) y = d.top() + (d.height() - lineH) / 2;
  else if ((format & DT_SINGLELINE) && (format & DT_BOTTOM)) y = d.bottom() + 1 - lineH;
  for (const QString& l : lines) {
    const int w = textMetrics().extent(f, l).width();
    int x = d.left();
    if (format & DT_CENTER) x = d.left() + (d.width() - w) / 2;
    else if (format & DT_RIGHT) x = d.right() + 1 - w;
    const QRect box(x, y, w, lineH);
    Touch(box);
    if (state_.bkMode == OPAQUE) painter_->fillRect(box, toQColor(state_.bkColor));
    painter_->drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, l);
    y += lineH;
  }
  painter_->restore();
  return logicalHeight;
}

bool ChartDC::BitBlt(int x, int y, int cx, int cy, const ChartDC& source, int sx, int sy) {
  if (!image_ || !source.image_) return false;
  const QRect dst = toDeviceRect(RECT{x, y, x + cx, y + cy});
  const QRect src = source.toDeviceRect(RECT{sx, sy, sx + cx, sy + cy});
  if (dst.isEmpty()) return true;
  const QImage part = source.image_->copy(QRect(src.topLeft(), dst.size()));
  if (painter_ && painter_->isActive()) {
    painter_->setCompositionMode(QPainter::CompositionMode_Source);
    painter_->drawImage(dst.topLeft(), part);
    painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
    Touch(QRect(dst.topLeft(), part.size()));
  }
  return true;
}

COLORREF ChartDC::GetPixel(int deviceX, int deviceY) const {
  if (!image_ || !image_->valid(deviceX, deviceY)) return 0xFFFFFFFF;
  return toColorRef(QColor::fromRgb(image_->pixel(deviceX, deviceY)));
}

// --- mapping functions --------------------------------------------------------------------

void SetChartMapMode(ChartDC& dc, const RECT& r, SIZE* size) {
  SetChartMapModeExt(dc, r, SIZE{kChartWidth, kChartHeight});
  if (size) *size = {kChartWidth, kChartHeight};
}

void SetChartMapModeExt(ChartDC& dc, const RECT& r, SIZE window) {
  dc.SetMapMode(MM_ANISOTROPIC);
  dc.SetWindowExt(window.cx, window.cy);
  dc.SetViewportExt(r.right - r.left, r.top - r.bottom);
  dc.SetViewportOrg(r.left, r.bottom);
}

POINT OffsetPointLogical(const ChartDC& dc, POINT point, SIZE off) {
  POINT p = dc.toDevice(point.x, point.y);
  p.x += off.cx;
  p.y += off.cy;
  dc.DPtoLP(&p, 1);
  return p;
}

int16_t GetTextWidth(const ChartDC& dc, const QString& text) {
  return static_cast<int16_t>(dc.GetTextExtent(text).cx);
}
int16_t GetTextHeight(const ChartDC& dc, const QString& text) {
  return static_cast<int16_t>(dc.GetTextExtent(text).cy);
}

// --- drawing objects -------------------------------------------------------------------------

CGrFont::CGrFont(const char* face, int size, COLORREF colour, bool bold, bool italic, bool underline, bool strikeOut,
                 int escapement) {
  Create(face, size, colour, bold, italic, underline, strikeOut, escapement);
}

CGrFont::CGrFont(const CGrFont& other) { *this = other; }

CGrFont& CGrFont::operator=(const CGrFont& other) {
  if (this == &other) return *this;
  const LOGFONTA& o = other.lf_;
  scale_ = other.scale_;
  const int size = scale_ != 0 ? static_cast<int>(o.lfHeight / scale_) : o.lfHeight;
  Create(o.lfFaceName, size, other.colour_, o.lfWeight == FW_BOLD, o.lfItalic != 0, o.lfUnderline != 0,
         o.lfStrikeOut != 0, o.lfOrientation / 10);
  return *this;
}

void CGrFont::Create(const char* face, int size, COLORREF colour, bool bold, bool italic, bool underline,
                     bool strikeOut, int escapement) {
  created_ = false;
  LOGFONTA lf;
  const std::string_view name = face && *face ? face : "MS Sans Serif";
  const size_t kept = qx::utf8FittingLength(name, LF_FACESIZE - 1);  // never half a character
  std::memcpy(lf.lfFaceName, name.data(), kept);
  lf.lfFaceName[kept] = '\0';
  lf.lfHeight = static_cast<LONG>(size * scale_);
  lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = italic ? 1 : 0;
  lf.lfUnderline = underline ? 1 : 0;
  lf.lfStrikeOut = strikeOut ? 1 : 0;
  lf.lfEscapement = lf.lfOrientation = escapement * 10;
  lf.lfCharSet = RUSSIAN_CHARSET;
  lf.lfOutPrecision = OUT_TT_ONLY_PRECIS;
  lf_ = lf;
  size_ = size;
  colour_ = colour;
  recreate();
}

void CGrFont::recreate() {
  created_ = true;
  ++creates_;
}

void CGrFont::rescaleTo(double scale) {
  scale_ = scale;
  lf_.lfHeight = static_cast<LONG>(scale * size_);
  recreate();
}

void CGrFont::SetEscapement(int degrees) {
  lf_.lfEscapement = lf_.lfOrientation = degrees * 10;
  recreate();
}

void CGrFont::SetSize(int size) {
  size_ = size;
  lf_.lfHeight = static_cast<LONG>(size * scale_);
  recreate();
}

void CGrFont::SetLogFont(const LOGFONTA& lf) {
  lf_ = lf;
  lf_.lfFaceName[qx::utf8FittingLength(std::string_view(lf.lfFaceName, strnlen(lf.lfFaceName, LF_FACESIZE)),
                                       LF_FACESIZE - 1)] = '\0';
  size_ = scale_ != 0 ? static_cast<int>(std::abs(lf.lfHeight) / scale_) : std::abs(lf.lfHeight);
  recreate();
}

CGrPen::CGrPen(int width, COLORREF colour, UINT style) { Create(width, colour, style); }
CGrPen::CGrPen(const CGrPen& other) { *this = other; }
CGrPen& CGrPen::operator=(const CGrPen& other) {
  if (this != &other) {
    wideDashes_ = other.wideDashes_;
    Create(other.lp_.lopnWidth.x, other.lp_.lopnColor, other.lp_.lopnStyle);
  }
  return *this;
}
void CGrPen::Create(int width, COLORREF colour, UINT style) {
  lp_.lopnStyle = style <= PS_NULL ? style : PS_SOLID;
  lp_.lopnWidth = {width, 0};
  lp_.lopnColor = colour;
  lp_.dashCount = 0;
  if (wideDashes_ && width > 1 && lp_.lopnStyle != PS_SOLID) {
    int lengths[6];
    lp_.dashCount = WideDashPattern(lp_.lopnStyle, lengths);
    for (int i = 0; i < lp_.dashCount; ++i) lp_.dashes[i] = lengths[i] * width;
  }
  created_ = true;
  ++creates_;
}
void CGrPen::SetWideDashes(bool on) {
  wideDashes_ = on;
  Create(lp_.lopnWidth.x, lp_.lopnColor, lp_.lopnStyle);
}

int WideDashPattern(UINT style, int lengths[6]) {
  static const int table[5][7] = {
      {2, 16, 4}, {2, 1, 4}, {4, 12, 4, 2, 4}, {6, 12, 2, 2, 2, 2, 2}, {2, 4, 4},
  };
  if (style < 1 || style > 5) return 0;
  const int* row = table[style - 1];
  for (int i = 0; i < row[0]; ++i) lengths[i] = row[i + 1];
  return row[0];
}

CGrBrush::CGrBrush(COLORREF colour) { Create(colour); }
void CGrBrush::Create(COLORREF colour) {
  lb_ = LOGBRUSH{BS_SOLID, colour, 0};
  created_ = true;
  ++creates_;
}
COLORREF CGrBrush::SetColor(COLORREF colour) {
  const COLORREF old = lb_.lbColor;
  if (!created_ || colour != old) Create(colour);
  return old;
}

CGrFont& detail::printerFontForDC(const ChartDC& dc, CGrFont& font) {
  // "9" in the reference font: on the target in its logical units, on the screen in pixels.
  double scale = 1.0;
  LOGFONTA lf;
  const QString nine = QStringLiteral("9");
  const double target =
      textMetrics().extent(makeQFont(lf, referencePixels(dc.dpiY())), nine).width() / std::fabs(dc.scaleX());
  const double screen = textMetrics().extent(makeQFont(lf, referencePixels(screenDpi())), nine).width();
  if (screen > 0 && target > 0) scale = target / screen;
  font.Rescale(scale);
  return font;
}

}  // namespace qx::chart
