// The graph box: the window of the trend chart control that shows one picture. It keeps the
// picture's back buffer and its screen image: a paint renders the picture into the back buffer
// only when it was invalidated and otherwise just shows the screen image. Cursor, markers and
// drag bands are exclusive-or drawings on the screen image, so drawing one twice leaves it as it
// was. Mouse and keys move the cursor, activate graphs, place labels and zoom the axes.
#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <functional>

#include "tpict.h"

class QMenu;

namespace curveview {

// A focusable custom control with a paint event; it keeps the arrow keys (a host dialog does not
// take them) and takes the focus on a left click.
class T_PaintBox : public QWidget {
 public:
  explicit T_PaintBox(QWidget* parent = nullptr);
  std::function<void(T_PaintBox* sender)> OnPaint;

 protected:
  bool event(QEvent* e) override;
  // The paint event: OnPaint paints the box.
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
};

class TgrBox : public T_PaintBox {
 public:
  explicit TgrBox(QWidget* parent = nullptr);
  ~TgrBox() override;

  Tpict& Picture() { return pict_; }
  const QImage& ScreenImage() const { return screen_; }
  bool NeedsPaint() const { return needsPaint_; }
  // Renders the picture now when it was invalidated (what a paint event does before showing).
  void Render();
  // The cursor commands of the control: 2 home, 3 back, 5 forward, 6 end; 0 done, 1 otherwise.
  int CursorCommand(int how);
  // A position of the window in page units.
  POINT ToLogical(QPoint p) const;
  // Hit bands (page units): the zone; the argument band; the value band of the active graph's
  // axis (its index or -1).
  bool InZone(POINT p) const;
  bool InArgumentBand(POINT p, int dx, int dy) const;
  int InValueBand(POINT p, int dx, int dy) const;
  Qt::CursorShape PointerShape() const { return shape_; }

  // Context menus (not owned) and how they pop up (replaceable, e.g. by tests).
  QMenu* argumentMenu = nullptr;
  QMenu* valueMenu = nullptr;
  QMenu* zoneMenu = nullptr;
  std::function<void(QMenu* menu, QPoint screenPosition)> PopupMenu;

  // Events: data change (flag 1 cursor moved, 0 active graph changed), errors of the picture,
  // exceptions of the handlers, Ctrl+P, Ctrl+I, scroll requests (0 step back, 1 step forward,
  // 2 page back, 3 page forward).
  std::function<void(TgrBox*, int flag, double value, double argument)> OnDataChange;
  std::function<HRESULT(TgrBox*, int kind, UINT operation, const GUID& iid, int flag, UINT message, HRESULT hr)>
      OnError;
  std::function<void(TgrBox*, int kind, UINT operation, const GUID& iid, int flag)> OnException;
  std::function<void(TgrBox*)> OnPrintKey;
  std::function<void(TgrBox*)> OnInfoKey;
  std::function<void(TgrBox*, int code, int count)> OnScroll;

  // Feedback state (page units).
  bool argMarkerShown = false;
  int argMarkerX = 0;
  int valueMarkerAxis = -1;
  int valueMarkerY = 0;
  bool argDrag = false;
  int argDragStart = 0, argDragEnd = 0;
  int valueDragAxis = -1;
  int valueDragStart = 0, valueDragEnd = 0;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  bool Usable() const;
  // False for a key of no meaning to the box (or a picture not drawn).
  bool Keys(int key, Qt::KeyboardModifiers modifiers, bool repeat);
  void LeftDown(POINT p, Qt::KeyboardModifiers modifiers);
  void RightDown(POINT p, QPoint screen);
  void Move(POINT p, Qt::MouseButtons buttons);
  void LeftUp();
  void Leave();
  void Guarded(UINT operation, const std::function<void()>& f);
  void FireCursor();
  void SetPointer(Qt::CursorShape shape);
  // Exclusive-or feedback on the screen image.
  void WithScreen(const std::function<void(TCanvas&)>& f);
  void XorArgMarker();
  void XorValueMarker();
  void XorArgBand();
  void XorValueBand();
  void EndArgDrag();
  void EndValueDrag();
  void DropArgMarker();
  void DropValueMarker();
  TgrAxe* ActiveAxis() const;
  int ClampX(int x) const;
  int ClampY(int y) const;

  Tpict pict_;
  QImage back_;
  QImage screen_;
  bool needsPaint_ = true;
  Qt::CursorShape shape_ = Qt::ArrowCursor;
};

}  // namespace curveview
