/*
 * Lays out child widgets by alignment and anchors, scales widget trees, and gives frames and
 * panels their borders and bevels. Alignment and anchors are stored as dynamic properties on the
 * child, while an event filter on the parent reacts to its resizes: anchored children move or
 * stretch by the size change, then realignControls fits the aligned ones into the contents area.
 * The frame classes keep their style values in members and turn them into QFrame settings and
 * contents margins in updateFrame after a change.
 */
#include "qxfwui/controls.h"

#include <QEvent>
#include <QLayout>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cstdint>

namespace qx::fwui {

namespace {

constexpr const char* kAlignProperty = "qxAlign";
constexpr const char* kAnchorsProperty = "qxAnchors";
constexpr const char* kFilterName = "qxAlignFilter";

// The product is taken in 64 bits so it cannot overflow. For 5 * 3 / 2, (15 + 1) / 2 gives 8; for
// -5, (-15 - 1) / 2 gives -8. A zero divisor returns v unchanged.
int mulDiv(int v, int m, int d) {
  if (d == 0) return v;
  int64_t p = static_cast<int64_t>(v) * m;
  // Rounded to nearest, halves away from zero.
  int64_t q = (p >= 0 ? p + d / 2 : p - d / 2) / d;
  return static_cast<int>(q);
}

// Follows the parent's resizes: anchored unaligned children keep the distance of their anchored
// edges, then the aligned ones are laid out again.
class AlignFilter final : public QObject {
 public:
  explicit AlignFilter(QWidget* parent) : QObject(parent) { setObjectName(kFilterName); }

  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Resize && o == parent()) {
      auto* re = static_cast<QResizeEvent*>(e);
      QSize old = re->oldSize();
      if (old.isValid()) applyAnchors(static_cast<QWidget*>(o), re->size().width() - old.width(),
                                      re->size().height() - old.height());
      realignControls(static_cast<QWidget*>(o));
    }
    return false;
  }

 private:
  static void applyAnchors(QWidget* parent, int dx, int dy) {
    for (QObject* c : parent->children()) {
      auto* w = qobject_cast<QWidget*>(c);
      if (!w || w->isWindow() || controlAlign(w) != alNone) continue;
      int a = controlAnchors(w);
      QRect r = w->geometry();
      if (a & akRight) {
        // With dx = 20, a child anchored left and right grows from 100 to 120 wide; anchored right
        // alone it keeps its width and moves 20 to the right. Without akRight its left edge and
        // width stay.
        if (a & akLeft)
          r.setWidth(std::max(0, r.width() + dx));
        else
          r.moveLeft(r.left() + dx);
      }
      if (a & akBottom) {
        if (a & akTop)
          r.setHeight(std::max(0, r.height() + dy));
        else
          r.moveTop(r.top() + dy);
      }
      if (r != w->geometry()) w->setGeometry(r);
    }
  }
};

void ensureFilter(QWidget* parent) {
  // The filter is looked up by name among direct children, so a parent gets one filter however
  // often this runs. Being a child, it is deleted with the parent.
  if (!parent || parent->findChild<AlignFilter*>(kFilterName, Qt::FindDirectChildrenOnly)) return;
  parent->installEventFilter(new AlignFilter(parent));
}

}  // namespace

int controlAlign(const QWidget* w) {
  QVariant v = w ? w->property(kAlignProperty) : QVariant();
  return v.isValid() ? v.toInt() : alNone;
}

int controlAnchors(const QWidget* w) {
  QVariant v = w ? w->property(kAnchorsProperty) : QVariant();
  return v.isValid() ? v.toInt() : (akLeft | akTop);
}

// Without a parent just the property is stored. Setting alNone also lays out the siblings again,
// as the room this child took is free.
void setControlAlign(QWidget* w, int align) {
  if (!w) return;
  w->setProperty(kAlignProperty, align);
  if (QWidget* p = w->parentWidget()) {
    ensureFilter(p);
    realignControls(p);
  }
}

void setControlAnchors(QWidget* w, int anchors) {
  if (!w) return;
  w->setProperty(kAnchorsProperty, anchors & (akLeft | akTop | akRight | akBottom));
  ensureFilter(w->parentWidget());
}

// Each pass cuts its strips off the area left by the earlier ones, so the order of passes decides
// who gets the corners. In a 200 x 100 area, an alTop child 20 high and an alLeft child 50 wide
// leave the alClient child 150 x 80 at (50, 20).
void realignControls(QWidget* parent) {
  if (!parent) return;
  ensureFilter(parent);
  QRect area = parent->contentsRect();
  std::vector<QWidget*> kids;
  for (QObject* c : parent->children()) {
    auto* w = qobject_cast<QWidget*>(c);
    // isHidden is used rather than visibility, so layout works before the parent is shown, while
    // children hidden themselves take no room.
    if (w && !w->isWindow() && !w->isHidden() && controlAlign(w) >= alTop && controlAlign(w) <= alClient)
      kids.push_back(w);
  }
  auto pass = [&](int align) {
    for (QWidget* w : kids) {
      if (controlAlign(w) != align) continue;
      QRect r;
      switch (align) {
        case alTop:
          r = QRect(area.left(), area.top(), area.width(), w->height());
          area.setTop(area.top() + r.height());
          break;
        case alBottom:
          // QRect::bottom() is the last row inside, hence the + 1: rows 0 to 99 and a height of 20
          // give a top of 80.
          r = QRect(area.left(), area.bottom() + 1 - w->height(), area.width(), w->height());
          area.setBottom(area.bottom() - r.height());
          break;
        case alLeft:
          r = QRect(area.left(), area.top(), w->width(), area.height());
          area.setLeft(area.left() + r.width());
          break;
        case alRight:
          r = QRect(area.right() + 1 - w->width(), area.top(), w->width(), area.height());
          area.setRight(area.right() - r.width());
          break;
        default:
          r = area;
          break;
      }
      // Earlier strips can use up more than the area, which makes the remainder negative.
      r.setWidth(std::max(0, r.width()));
      r.setHeight(std::max(0, r.height()));
      if (w->geometry() != r) w->setGeometry(r);
    }
  };
  pass(alTop);
  pass(alBottom);
  pass(alLeft);
  pass(alRight);
  pass(alClient);
}

void scaleWidgetBy(QWidget* w, int m, int d) {
  if (!w || m <= 0 || d <= 0 || m == d) return;
  std::vector<QWidget*> all{w};
  for (QWidget* c : w->findChildren<QWidget*>()) all.push_back(c);
  for (QWidget* c : all) {
    // Widgets without a font of their own inherit the scaled one from their parent.
    if (c->testAttribute(Qt::WA_SetFont)) {
      QFont f = c->font();
      if (f.pixelSize() > 0)
        f.setPixelSize(std::max(1, mulDiv(f.pixelSize(), m, d)));
      else if (f.pointSizeF() > 0)
        f.setPointSizeF(f.pointSizeF() * m / d);
      c->setFont(f);
    }
  }
  for (QWidget* c : all) {
    if (c == w) {
      c->resize(mulDiv(c->width(), m, d), mulDiv(c->height(), m, d));
      continue;
    }
    if (c->isWindow()) continue;
    QWidget* p = c->parentWidget();
    // A child managed by a layout is placed by it.
    if (p && p->layout() && p->layout()->indexOf(c) >= 0) continue;
    QRect r = c->geometry();
    c->setGeometry(mulDiv(r.x(), m, d), mulDiv(r.y(), m, d), mulDiv(r.width(), m, d), mulDiv(r.height(), m, d));
  }
}

// ---- TFrameBase, TPanel ----

TFrameBase::TFrameBase(QWidget* parent) : QFrame(parent) { updateFrame(); }

void TFrameBase::setBorderStyle(int style) {
  borderStyle_ = style;
  updateFrame();
}

void TFrameBase::setBorderWidth(int width) {
  borderWidth_ = std::max(0, width);
  updateFrame();
}

void TFrameBase::updateFrame() {
  if (borderStyle_ == bsSingle) {
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
  } else {
    setFrameStyle(QFrame::NoFrame);
  }
  setContentsMargins(borderWidth_, borderWidth_, borderWidth_, borderWidth_);
}

// The base constructor runs its own updateFrame, not this class's, so the panel's version is
// called here.
TPanel::TPanel(QWidget* parent) : TFrameBase(parent) { updateFrame(); }

void TPanel::setBevelInner(int v) {
  bevelInner_ = v;
  updateFrame();
}
void TPanel::setBevelOuter(int v) {
  bevelOuter_ = v;
  updateFrame();
}
void TPanel::setBevelWidth(int v) {
  bevelWidth_ = std::max(0, v);
  updateFrame();
}
void TPanel::setCaption(const QString& text) {
  caption_ = text;
  update();
}

void TPanel::updateFrame() {
  // The outer bevel (or a single border) is the frame; the inner bevel and the border width
  // take room inside it.
  int outer = bevelOuter_ == bvNone ? 0 : bevelWidth_;
  int inner = bevelInner_ == bvNone ? 0 : bevelWidth_;
  if (bevelOuter_ == bvLowered) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(outer);
  } else if (bevelOuter_ == bvRaised) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(outer);
  } else if (borderStyle_ == bsSingle) {
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
  } else {
    setFrameStyle(QFrame::NoFrame);
  }
  int m = borderWidth_ + inner;
  setContentsMargins(m, m, m, m);
  update();
}

void TPanel::paintEvent(QPaintEvent* e) {
  QFrame::paintEvent(e);
  QPainter p(this);
  if (bevelInner_ != bvNone && bevelWidth_ > 0) {
    QRect r = rect().adjusted(frameWidth() + borderWidth_, frameWidth() + borderWidth_, -frameWidth() - borderWidth_,
                              -frameWidth() - borderWidth_);
    QColor light = palette().color(QPalette::Light), dark = palette().color(QPalette::Dark);
    bool raised = bevelInner_ == bvRaised;
    for (int i = 0; i < bevelWidth_; ++i) {
      QRect b = r.adjusted(i, i, -i - 1, -i - 1);
      p.setPen(raised ? light : dark);
      p.drawLine(b.topLeft(), b.topRight());
      p.drawLine(b.topLeft(), b.bottomLeft());
      p.setPen(raised ? dark : light);
      // Drawn second, these two lines own the bottom-left and top-right corners they share with
      // the first pair.
      p.drawLine(b.bottomLeft(), b.bottomRight());
      p.drawLine(b.topRight(), b.bottomRight());
    }
  }
  if (!caption_.isEmpty()) {
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(contentsRect(), Qt::AlignCenter, caption_);
  }
}

}  // namespace qx::fwui
