// The widget vocabulary that placement records and page forms speak: a panel with bevels,
// border and caption, a framed form base with a border style, and the alignment and anchors by
// which a control follows its parent (top, bottom, left, right or client alignment in creation
// order, then anchored edges that keep their distance when the parent is resized).
#pragma once

#include <QFrame>
#include <QString>

class QWidget;

namespace qx::fwui {

// Alignment values of a placement record.
enum TAlign : int { alNone = 0, alTop = 1, alBottom = 2, alLeft = 3, alRight = 4, alClient = 5, alCustom = 6 };
// Anchor bits of a placement record.
inline constexpr int akLeft = 1;
inline constexpr int akTop = 2;
inline constexpr int akRight = 4;
inline constexpr int akBottom = 8;

// Border styles (bsNone, bsSingle) and bevel kinds (bvNone, bvLowered, bvRaised, bvSpace).
inline constexpr int bsNone = 0;
inline constexpr int bsSingle = 1;
inline constexpr int bvNone = 0;
inline constexpr int bvLowered = 1;
inline constexpr int bvRaised = 2;
inline constexpr int bvSpace = 3;

// The control's alignment (alNone when never set) and anchors (left and top when never set).
int controlAlign(const QWidget* w);
int controlAnchors(const QWidget* w);
// Setting the alignment re-lays out the parent's aligned children at once and whenever the
// parent is resized; anchors take effect on the parent's next resize.
void setControlAlign(QWidget* w, int align);
void setControlAnchors(QWidget* w, int anchors);
// Lays out the aligned children of the parent in creation order: top and bottom ones take the
// full width, then left and right ones the remaining height, then client ones the rest.
void realignControls(QWidget* parent);

// Scales a widget tree by m/d the way a form is scaled to another font size: the widget's own
// size, the geometry of every descendant that no layout manages, and every font set explicitly.
void scaleWidgetBy(QWidget* w, int m, int d);

// A form or panel with a border style and border width.
class TFrameBase : public QFrame {
 public:
  explicit TFrameBase(QWidget* parent = nullptr);
  int borderStyle() const noexcept { return borderStyle_; }
  void setBorderStyle(int style);
  int borderWidth() const noexcept { return borderWidth_; }
  void setBorderWidth(int width);

 protected:
  virtual void updateFrame();
  int borderStyle_ = bsNone;
  int borderWidth_ = 0;
};

// A panel: bevels inside and outside its border, a caption drawn in the middle.
class TPanel : public TFrameBase {
 public:
  explicit TPanel(QWidget* parent = nullptr);
  int bevelInner() const noexcept { return bevelInner_; }
  int bevelOuter() const noexcept { return bevelOuter_; }
  int bevelWidth() const noexcept { return bevelWidth_; }
  void setBevelInner(int v);
  void setBevelOuter(int v);
  void setBevelWidth(int v);
  QString caption() const { return caption_; }
  void setCaption(const QString& text);

 protected:
  void updateFrame() override;
  void paintEvent(QPaintEvent* e) override;

 private:
  int bevelInner_ = bvNone;
  int bevelOuter_ = bvRaised;
  int bevelWidth_ = 1;
  QString caption_;
};

}  // namespace qx::fwui
