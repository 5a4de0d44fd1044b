// The graph box: painting through the back buffer, the exclusive-or feedback on the screen image,
// the mouse (graph pick, cursor, labels, drags along the axes, context menus) and the keys.
#include "grbox.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cstdlib>

namespace curveview {

namespace {

// Guarded hands these codes to OnException, which is how the host learns which handler threw.
// Moves and the left release share 1102.
constexpr UINT kOpLeftDown = 1100;
constexpr UINT kOpRightDown = 1101;
constexpr UINT kOpMouse = 1102;
constexpr UINT kOpKeys = 1105;

bool isArrow(int key) {
  return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
}

// An empty menu counts as having nothing visible, because any_of over no elements is false;
// RightDown then does not pop it up.
bool anyVisible(const QMenu* menu) {
  const auto actions = menu->actions();
  return std::any_of(actions.begin(), actions.end(), [](const QAction* a) { return a->isVisible(); });
}

}  // namespace

// ---- T_PaintBox ----
T_PaintBox::T_PaintBox(QWidget* parent) : QWidget(parent) {
  resize(105, 105);
  setFocusPolicy(Qt::StrongFocus);
  // With this attribute Qt does not clear the background before a paint, so the paint handler has
  // to cover the whole widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

bool T_PaintBox::event(QEvent* e) {
  // The arrow keys belong to the box, not to the dialog around it.
  if (e->type() == QEvent::ShortcutOverride) {
    // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary key press instead of
    // matching it against shortcuts.
    auto* k = static_cast<QKeyEvent*>(e);
    if (isArrow(k->key())) {
      e->accept();
      return true;
    }
  }
  return QWidget::event(e);
}

void T_PaintBox::paintEvent(QPaintEvent*) {
  if (OnPaint) OnPaint(this);
}

void T_PaintBox::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) setFocus(Qt::MouseFocusReason);
  e->accept();
}

// ---- TgrBox ----
TgrBox::TgrBox(QWidget* parent) : T_PaintBox(parent) {
  // Without tracking, Qt sends moves only while a button is held, and the hovering cursor and axis
  // markers in Move would not follow the mouse.
  setMouseTracking(true);
  PopupMenu = [](QMenu* menu, QPoint at) { menu->popup(at); };
  // With no host handler the result code goes back unchanged.
  pict_.OnError = [this](int kind, UINT operation, UINT message, HRESULT hr) {
    return OnError ? OnError(this, kind, operation, GUID_NULL, 1, message, hr) : hr;
  };
  pict_.OnDataChange = [this](int flag, double value, double argument) {
    if (OnDataChange) OnDataChange(this, flag, value, argument);
  };
  pict_.OnOwnerCanvas = [this](const std::function<void(TCanvas&)>& f) { WithScreen(f); };
  // needsPaint_ is what separates a real redraw from a mere copy of the screen image. The
  // rectangle limits only what Qt repaints; Render still draws the whole picture.
  pict_.OnInvalidateRect = [this](const QRect& r) {
    needsPaint_ = true;
    update(r);
  };
  pict_.OnInvalidateOwner = [this] {
    needsPaint_ = true;
    update();
  };
}

TgrBox::~TgrBox() {
  // These callbacks capture this, so they are emptied before the members are destroyed and the
  // picture cannot reach the box through them during its own teardown.
  pict_.OnOwnerCanvas = nullptr;
  pict_.OnDataChange = nullptr;
}

// Draws straight onto the screen image and schedules a repaint of just the touched part.
// needsPaint_ stays as it was, so feedback alone costs a copy, not a new drawing. The size is kept
// at 1 by 1 or more because an empty QImage cannot be painted on.
void TgrBox::WithScreen(const std::function<void(TCanvas&)>& f) {
  const QSize s = size().expandedTo(QSize(1, 1));
  if (screen_.size() != s) {
    screen_ = QImage(s, QImage::Format_RGB32);
    screen_.fill(Qt::black);
  }
  QRect touched;
  {
    qx::chart::ChartDC dc(&screen_);
    Tpict::SetMapping(dc, pict_.clipRect);
    TCanvas canvas(dc);
    f(canvas);
    touched = dc.TakeTouched();
  }
  if (!touched.isEmpty()) update(touched);
}

void TgrBox::Render() {
  if (!needsPaint_) return;
  // Cleared before drawing, so that an invalidation raised by Draw, FireCursor or OnPaint below
  // stays pending for the next paint.
  needsPaint_ = false;
  const QSize s = size().expandedTo(QSize(1, 1));
  // Overlays come off the screen image first and go back on the new one.
  const bool argMarker = argMarkerShown, argBand = argDrag, valueBand = valueDragAxis >= 0;
  const int valueMarker = valueMarkerAxis;
  if (screen_.size() == s) {
    pict_.cursor.Show(false);
    if (argBand)
      XorArgBand();
    else if (argMarker)
      XorArgMarker();
    if (valueBand)
      XorValueBand();
    else if (valueMarker >= 0)
      XorValueMarker();
  } else {
    // The old image has another size and is about to be replaced, so nothing needs erasing from
    // it; only the flag is reset.
    pict_.cursor.visible = false;
  }
  if (back_.size() != s) back_ = QImage(s, QImage::Format_RGB32);
  const RECT rect{0, 0, s.width(), s.height()};
  // A picture beyond the computed state is set back to it before drawing; one in a lower state is
  // left there.
  if (pict_.state > kStateComputed) pict_.Invalidate(kStateComputed);
  const int cursorColumn = pict_.cursor.column;
  const double cursorArgument = pict_.CursorArgument();
  {
    qx::chart::ChartDC dc(&back_);
    TCanvas canvas(dc);
    pict_.Draw(canvas, pict_.screenAttr, rect);
  }
  // The screen image gets its own pixels, so exclusive-or feedback drawn on it later does not
  // reach the back buffer.
  screen_ = back_.copy();
  if (argBand)
    XorArgBand();
  else if (argMarker)
    XorArgMarker();
  if (valueBand)
    XorValueBand();
  else if (valueMarker >= 0)
    XorValueMarker();
  // A drawing places the cursor again (on the range now shown): when that moved it, the read-outs
  // and the host hear of it as of any other move.
  if (pict_.cursor.column != cursorColumn || pict_.CursorArgument() != cursorArgument) FireCursor();
  if (OnPaint) OnPaint(this);
}

void TgrBox::paintEvent(QPaintEvent*) {
  // Render returns at once when nothing was invalidated, and the paint is then only the copy
  // below. The host's OnPaint is called from Render, so it does not run for such copies.
  Render();
  QPainter p(this);
  p.drawImage(0, 0, screen_);
}

void TgrBox::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  pict_.clipRect = RECT{0, 0, width(), height()};
  // The layout depends on the size, so the picture starts again from the lowest state. The images
  // are not touched here; Render and WithScreen compare sizes and replace them when needed.
  pict_.Invalidate(kStateNone);
  needsPaint_ = true;
}

// Converts widget pixels to the logical units of the drawing, using the same mapping as WithScreen
// so that hits and feedback agree. In these units y grows upwards, as the zone tests below rely
// on.
POINT TgrBox::ToLogical(QPoint p) const {
  qx::chart::ChartDC dc(size().expandedTo(QSize(1, 1)), 96, 96);
  Tpict::SetMapping(dc, RECT{0, 0, width(), height()});
  POINT q{p.x(), p.y()};
  dc.DPtoLP(&q, 1);
  return q;
}

// Geometry and axis positions are relied on only once the picture is drawn. Between an
// invalidation and the next paint, mouse and keys are therefore ignored.
bool TgrBox::Usable() const { return pict_.GraphCount() > 0 && pict_.State() == kStateDrawn; }

TgrAxe* TgrBox::ActiveAxis() const { return pict_.ActiveGraph() ? pict_.ActiveGraph()->Axis() : nullptr; }

// The zone lies between the innermost value axes. With no right axis the geometry supplies the
// right edge; with no left one there is no zone at all. The top edge belongs to the zone, the
// other three do not.
bool TgrBox::InZone(POINT p) const {
  const auto& g = pict_.geometry;
  const int il = pict_.InnermostLeft(), ir = pict_.InnermostRight();
  if (il < 0) return false;
  const int left = pict_.ValueAxis(il)->position;
  const int right = ir >= 0 ? pict_.ValueAxis(ir)->position : g[kArgAxisRight];
  return left < p.x && p.x < right && g[kArgAxisY] < p.y && p.y <= g[kZoneBottom] + g[kZoneHeight];
}

// The strip from the lower edge up to the argument axis; dx widens it on both sides and dy
// upwards. With the axis at 200 and a zone from 300 to 1300, (24, 0) accepts x 276 to 1324 and y 1
// to 200, while (160, 120) accepts x 140 to 1460 and y up to 320.
bool TgrBox::InArgumentBand(POINT p, int dx, int dy) const {
  const auto& g = pict_.geometry;
  return 0 < p.y && p.y <= g[kArgAxisY] + dy && g[kZoneLeft] - dx <= p.x && p.x <= g[kZoneLeft] + g[kZoneWidth] + dx;
}

// Only the axis of the active graph can be hit; the result is its index, or -1. Even indexes stand
// on the left and odd ones on the right. dx reaches from the axis towards the graphs, while the
// outer side has no limit.
int TgrBox::InValueBand(POINT p, int dx, int dy) const {
  const TgrAxe* a = ActiveAxis();
  if (!a) return -1;
  const auto& g = pict_.geometry;
  if (p.y < g[kZoneBottom] - dy || p.y > g[kZoneBottom] + g[kZoneHeight] + dy) return -1;
  const bool left = a->index % 2 == 0;
  const bool outside = left ? p.x <= a->position + dx : p.x >= a->position - dx;
  return outside ? a->index : -1;
}

// Keeps drag ends inside the zone even when the pointer strays into the wide tolerance allowed
// during a drag.
int TgrBox::ClampX(int x) const {
  const auto& g = pict_.geometry;
  return std::clamp(x, g[kZoneLeft], g[kZoneLeft] + g[kZoneWidth]);
}

int TgrBox::ClampY(int y) const {
  const auto& g = pict_.geometry;
  return std::clamp(y, g[kZoneBottom], g[kZoneBottom] + g[kZoneHeight]);
}

void TgrBox::SetPointer(Qt::CursorShape shape) {
  shape_ = shape;
  setCursor(shape);
}

void TgrBox::FireCursor() {
  if (OnDataChange) OnDataChange(this, 1, pict_.CursorValue(), pict_.CursorArgument());
}

// Stops exceptions from leaving through Qt's event dispatch. Whatever f changed before it threw
// stays changed.
void TgrBox::Guarded(UINT operation, const std::function<void()>& f) {
  try {
    f();
  } catch (...) {
    if (OnException) OnException(this, 0, operation, GUID_NULL, 1);
  }
}

// ---- Feedback ----
void TgrBox::XorArgMarker() {
  // Drawing the same line twice in exclusive-or mode restores the pixels, so one routine both
  // shows and erases. Callers must erase with the old position before they change argMarkerX.
  WithScreen([this](TCanvas& c) {
    const int y = pict_.geometry[kArgAxisY];
    // Over plain background the result is 0x00FFFF whatever the colour: white 0xFFFFFF gives the
    // pen 0xFF0000, and 0xFFFFFF ^ 0xFF0000 is 0x00FFFF.
    c.Pen = TPen{(pict_.screenAttr.backColor ^ 0xFFFF) & 0xFFFFFF, 0, 2, pmXor};
    c.MoveTo(argMarkerX, y);
    c.LineTo(argMarkerX, OffsetY(c, y, -10));
    c.Pen.Mode = pmCopy;
    c.dc().SetROP2(qx::chart::R2_COPYPEN);
  });
}

void TgrBox::XorValueMarker() {
  // The number of axes may have dropped since the marker was set, so a stale index draws nothing.
  if (valueMarkerAxis < 0 || valueMarkerAxis >= pict_.AxisCount()) return;
  const TgrAxe* a = pict_.ValueAxis(valueMarkerAxis);
  WithScreen([&](TCanvas& c) {
    const bool left = a->index % 2 == 0;
    c.Pen = TPen{(pict_.screenAttr.backColor ^ 0xFFFF) & 0xFFFFFF, 0, 2, pmXor};
    c.MoveTo(a->position, valueMarkerY);
    // The tick points inwards, to the right of a left axis and to the left of a right one.
    c.LineTo(OffsetX(c, a->position, left ? 7 : -7), valueMarkerY);
    c.Pen.Mode = pmCopy;
    c.dc().SetROP2(qx::chart::R2_COPYPEN);
  });
}

void TgrBox::XorArgBand() {
  if (argMarkerShown) XorArgMarker();
  WithScreen([this](TCanvas& c) {
    const int y = pict_.geometry[kArgAxisY];
    c.Pen = TPen{(pict_.current->backColor ^ 0xFFFF) & 0xFFFFFF, 0, 6, pmXor};
    c.MoveTo(ClampX(argDragStart), y);
    c.LineTo(ClampX(argDragEnd), y);
    c.Pen.Mode = pmCopy;
    c.dc().SetROP2(qx::chart::R2_COPYPEN);
  });
  if (argMarkerShown) XorArgMarker();
}

void TgrBox::XorValueBand() {
  if (valueDragAxis < 0 || valueDragAxis >= pict_.AxisCount()) return;
  const TgrAxe* a = pict_.ValueAxis(valueDragAxis);
  if (valueMarkerAxis >= 0) XorValueMarker();
  WithScreen([&](TCanvas& c) {
    c.Pen = TPen{(pict_.current->backColor ^ 0xFFFF) & 0xFFFFFF, 0, 6, pmXor};
    c.MoveTo(a->position, ClampY(valueDragStart));
    c.LineTo(a->position, ClampY(valueDragEnd));
    c.Pen.Mode = pmCopy;
    c.dc().SetROP2(qx::chart::R2_COPYPEN);
  });
  if (valueMarkerAxis >= 0) XorValueMarker();
}

void TgrBox::EndArgDrag() {
  if (!argDrag) return;
  // The band is erased while its ends are still known. argDragStart and argDragEnd keep their
  // values afterwards, and LeftUp reads them.
  XorArgBand();
  argDrag = false;
}

void TgrBox::EndValueDrag() {
  if (valueDragAxis < 0) return;
  // Must come before the reset, because XorValueBand finds its axis through valueDragAxis and does
  // nothing at -1.
  XorValueBand();
  valueDragAxis = -1;
}

void TgrBox::DropArgMarker() {
  if (!argMarkerShown) return;
  XorArgMarker();
  argMarkerShown = false;
}

void TgrBox::DropValueMarker() {
  if (valueMarkerAxis < 0) return;
  // The same order holds here: at -1 XorValueMarker would return without erasing.
  XorValueMarker();
  valueMarkerAxis = -1;
}

// ---- Mouse ----
void TgrBox::mousePressEvent(QMouseEvent* e) {
  T_PaintBox::mousePressEvent(e);
  const POINT p = ToLogical(e->position().toPoint());
  if (e->button() == Qt::LeftButton)
    Guarded(kOpLeftDown, [&] { LeftDown(p, e->modifiers()); });
  else if (e->button() == Qt::RightButton)
    Guarded(kOpRightDown, [&] { RightDown(p, e->globalPosition().toPoint()); });
}

void TgrBox::mouseMoveEvent(QMouseEvent* e) {
  const POINT p = ToLogical(e->position().toPoint());
  // The held buttons are passed, not the one that changed, so Move can notice that the left button
  // is no longer down.
  Guarded(kOpMouse, [&] { Move(p, e->buttons()); });
}

void TgrBox::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) Guarded(kOpMouse, [&] { LeftUp(); });
}

void TgrBox::leaveEvent(QEvent* e) {
  QWidget::leaveEvent(e);
  Leave();
}

void TgrBox::LeftDown(POINT p, Qt::KeyboardModifiers modifiers) {
  if (!Usable()) return;
  const bool ctrl = modifiers & Qt::ControlModifier;
  if (InZone(p)) {
    pict_.SetActiveGraph(pict_.NearestGraph(p.x, p.y));
    // A fixed cursor does not follow the mouse, so the click brings it here first; a label added
    // with Ctrl then lands on the clicked column.
    if (pict_.params.fixedCursor) {
      pict_.cursor.Move(1, p.x);
      FireCursor();
    }
    if (ctrl)
      pict_.AddHandLabel(pict_.cursor.column, 1);
    else if (modifiers & Qt::ShiftModifier)
      pict_.DeleteNearestLabel();
  }
  // Ctrl is kept for labels and starts no drag. Start and end begin equal, so a click without
  // movement stays below the threshold in LeftUp.
  if (!ctrl && InArgumentBand(p, 24, 0)) {
    argDrag = true;
    argDragStart = argDragEnd = ClampX(p.x);
    XorArgBand();
  }
  const int axis = InValueBand(p, 0, 18);
  if (!ctrl && axis >= 0) {
    valueDragAxis = axis;
    valueDragStart = valueDragEnd = ClampY(p.y);
    XorValueBand();
  }
}

void TgrBox::Move(POINT p, Qt::MouseButtons buttons) {
  if (!Usable()) return;
  // The cursor follows the pointer only while no axis drag is running.
  if (InZone(p) && !argDrag && valueDragAxis < 0 && !pict_.params.fixedCursor) {
    pict_.cursor.Move(1, p.x);
    FireCursor();
  }
  // A running drag gets a much wider band than hovering, so a slightly unsteady hand does not end
  // it.
  if (argDrag ? InArgumentBand(p, 160, 120) : InArgumentBand(p, 24, 0)) {
    const int x = ClampX(p.x);
    if (argMarkerShown) {
      XorArgMarker();
      argMarkerX = x;
      XorArgMarker();
    } else {
      SetPointer(Qt::SizeHorCursor);
      argMarkerX = x;
      argMarkerShown = true;
      XorArgMarker();
    }
  } else {
    // Leaving even the wide band cancels the drag, and the later release then changes no range.
    EndArgDrag();
    if (argMarkerShown) {
      DropArgMarker();
      SetPointer(Qt::ArrowCursor);
    }
  }
  const int axis = valueDragAxis >= 0 ? InValueBand(p, 160, 120) : InValueBand(p, 0, 18);
  if (axis >= 0) {
    const int y = ClampY(p.y);
    if (valueMarkerAxis >= 0) {
      // Erased with the old axis and height before both change, since the axis may differ once
      // another graph is active.
      XorValueMarker();
      valueMarkerAxis = axis;
      valueMarkerY = y;
      XorValueMarker();
    } else {
      SetPointer(Qt::SizeVerCursor);
      valueMarkerAxis = axis;
      valueMarkerY = y;
      XorValueMarker();
    }
  } else {
    EndValueDrag();
    if (valueMarkerAxis >= 0) {
      DropValueMarker();
      SetPointer(Qt::ArrowCursor);
    }
  }
  if (argDrag) {
    // The band is taken off at its old end, then drawn at the new one. If the left button is
    // already up, it stays off and the drag ends without a zoom.
    XorArgBand();
    if (buttons & Qt::LeftButton) {
      argDragEnd = ClampX(p.x);
      XorArgBand();
    } else {
      argDrag = false;
    }
  }
  if (valueDragAxis >= 0) {
    XorValueBand();
    if (buttons & Qt::LeftButton) {
      valueDragEnd = ClampY(p.y);
      XorValueBand();
    } else {
      valueDragAxis = -1;
    }
  }
}

void TgrBox::LeftUp() {
  if (!Usable()) return;
  if (argDrag) {
    EndArgDrag();
    // Shorter drags count as clicks. Otherwise the ends are ordered, so dragging from 500 to 320
    // gives the same range as from 320 to 500.
    if (std::abs(argDragEnd - argDragStart) >= 10) {
      DropArgMarker();
      TgrAxe* arg = pict_.ArgumentAxis();
      const int a = std::min(argDragStart, argDragEnd), b = std::max(argDragStart, argDragEnd);
      arg->SetViewRange(arg->PosToValue(a), arg->PosToValue(b));
      pict_.InvalidateOwner();
    }
  }
  if (valueDragAxis >= 0) {
    // Copied because EndValueDrag sets valueDragAxis to -1.
    const int axis = valueDragAxis;
    EndValueDrag();
    if (std::abs(valueDragEnd - valueDragStart) > 10 && axis < pict_.AxisCount()) {
      DropValueMarker();
      TgrAxe* v = pict_.ValueAxis(axis);
      const int a = std::min(valueDragStart, valueDragEnd), b = std::max(valueDragStart, valueDragEnd);
      v->SetViewRange(v->PosToValue(a), v->PosToValue(b));
      pict_.InvalidateOwner();
    }
  }
}

void TgrBox::RightDown(POINT p, QPoint screen) {
  if (!Usable()) return;
  if (InZone(p)) {
    // The graph under the pointer becomes active before the menu opens.
    pict_.SetActiveGraph(pict_.NearestGraph(p.x, p.y));
    if (pict_.params.fixedCursor) {
      pict_.cursor.Move(1, p.x);
      FireCursor();
    }
    if (zoneMenu && PopupMenu) PopupMenu(zoneMenu, screen);
  }
  // The axis menus use the bands without tolerance and open only if at least one action is
  // visible.
  if (InArgumentBand(p, 0, 0) && argumentMenu && anyVisible(argumentMenu) && PopupMenu) PopupMenu(argumentMenu, screen);
  if (InValueBand(p, 0, 0) >= 0 && valueMenu && anyVisible(valueMenu) && PopupMenu) PopupMenu(valueMenu, screen);
}

// Not tied to Usable, so the feedback flags are cleared even while the picture waits for a redraw.
void TgrBox::Leave() {
  EndArgDrag();
  EndValueDrag();
  DropArgMarker();
  DropValueMarker();
  SetPointer(Qt::ArrowCursor);
}

// ---- Keys ----
void TgrBox::keyPressEvent(QKeyEvent* e) {
  const int key = e->key();
  bool handled = false;
  Guarded(kOpKeys, [&] { handled = Keys(key, e->modifiers(), e->isAutoRepeat()); });
  // Keys of no meaning here (Escape, Enter ...) go on to the dialog around the box.
  if (handled || isArrow(key))
    e->accept();
  else
    e->ignore();
}

// Returns 0 when the command was passed on and 1 when it was refused. Going through Keys gives it
// the same scrolling and reporting as the keyboard; how uses the same numbers that Keys gives to
// the cursor's Move.
int TgrBox::CursorCommand(int how) {
  if (!Usable() || !pict_.ActiveGraph()) return 1;
  const int key = how == 2   ? Qt::Key_Home
                  : how == 3 ? Qt::Key_Left
                  : how == 5 ? Qt::Key_Right
                  : how == 6 ? Qt::Key_End
                             : 0;
  if (!key) return 1;
  Guarded(kOpKeys, [&] { Keys(key, Qt::NoModifier, false); });
  return 0;
}

bool TgrBox::Keys(int key, Qt::KeyboardModifiers modifiers, bool repeat) {
  if (!Usable()) return false;
  // A held key moves the cursor by 3 instead of 1; only Left and Right use this.
  const int n = repeat ? 3 : 1;
  const bool ctrl = modifiers & Qt::ControlModifier;
  const bool shift = modifiers & Qt::ShiftModifier;
  const bool keypad = modifiers & Qt::KeypadModifier;
  T_cursor& c = pict_.cursor;
  const int before = c.column;
  auto scroll = [this](int code, int count) {
    if (OnScroll) OnScroll(this, code, count);
  };
  // Goes to the next visible graph without wrapping round. With graph 1 active and graph 2 hidden,
  // Down picks graph 3; if that is the last, another Down changes nothing.
  auto step = [&](bool forward) {
    TgrGraph* active = pict_.ActiveGraph();
    const int i = pict_.IndexOf(active);
    if (i < 0) return;
    for (int k = forward ? i + 1 : i - 1; k >= 0 && k < pict_.GraphCount(); k += forward ? 1 : -1)
      if (pict_.Graph(k)->Visible()) {
        pict_.SetActiveGraph(pict_.Graph(k));
        return;
      }
  };
  switch (key) {
    case Qt::Key_PageUp:
      scroll(2, 1);
      break;
    case Qt::Key_PageDown:
      scroll(3, 1);
      break;
    case Qt::Key_End:
      c.Move(6, 0);
      break;
    case Qt::Key_Home:
      c.Move(2, 0);
      break;
    case Qt::Key_Left:
      // When the cursor reports that it could not move, the host is asked to scroll instead.
      if (!c.Move(3, n)) scroll(0, 3);
      break;
    case Qt::Key_Right:
      if (!c.Move(5, n)) scroll(1, 3);
      break;
    case Qt::Key_Up:
      step(false);
      break;
    case Qt::Key_Down:
      step(true);
      break;
    case Qt::Key_Insert:
      if (ctrl)
        pict_.AddHandLabel(c.column, 1);
      else
        c.Move(4, 0);
      break;
    // Ctrl takes precedence over Shift. Delete alone changes nothing but still counts as handled.
    case Qt::Key_Delete:
      if (ctrl)
        pict_.DeleteNearestLabel();
      else if (shift)
        pict_.DeleteAllLabels(false);
      break;
    case Qt::Key_I:
      // Without Ctrl the key is not ours and goes on to the dialog.
      if (!ctrl) return false;
      if (OnInfoKey) OnInfoKey(this);
      break;
    case Qt::Key_P:
      if (!ctrl) return false;
      if (OnPrintKey) OnPrintKey(this);
      break;
    case Qt::Key_Asterisk:
      // Only the keypad keys act here; the same characters on the main keyboard are passed on.
      if (!keypad) return false;
      if (ctrl) {
        bool any = false;
        for (int i = 0; i < pict_.AxisCount(); ++i) any = any || pict_.ValueAxis(i)->mode == 1;
        if (any)
          for (int i = 0; i < pict_.AxisCount(); ++i) pict_.ValueAxis(i)->SetMode(0);
      } else if (pict_.ArgumentAxis() && pict_.ArgumentAxis()->mode == 1) {
        pict_.ArgumentAxis()->SetMode(0);
      }
      break;
    case Qt::Key_Plus:
    case Qt::Key_Minus:
    case Qt::Key_Slash: {
      if (!keypad) return false;
      const int type = key == Qt::Key_Plus ? estMicro : key == Qt::Key_Minus ? estMacro : estInsert;
      if (ctrl) {
        if (TgrAxe* a = ActiveAxis()) a->Zoom(type);
      } else if (type != estInsert && pict_.ArgumentAxis()) {
        pict_.ArgumentAxis()->Zoom(type);
      }
      break;
    }
    default:
      return false;
  }
  // Checked once after the switch, so any key that left the picture short of drawn gets a repaint.
  if (pict_.State() < kStateDrawn) pict_.InvalidateOwner();
  // Up and Down report the new active graph through the picture (flag 0).
  if (c.column != before && key != Qt::Key_Up && key != Qt::Key_Down) FireCursor();
  return true;
}

}  // namespace curveview
