/*
 * Draws a chart picture into a widget and turns keys, mouse and scroll bars into changes of view,
 * cursor, active graph and labels. PassiveGraphBox renders the picture into memory_, copies it to
 * screen_, and paintEvent puts screen_ on the widget; the cursor and drag marks are drawn straight
 * onto screen_ through a short-lived ScreenDC. GraphBox adds the input: its handlers change the
 * scales, and Refresh then lays the picture out again and marks it for drawing. CProfileView is a
 * box with a picture and axes of its own. Mouse clicks and cursor moves are ignored until the
 * picture has graphs and is drawn.
 */
#include "qxchart/graphbox.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "qxchart/analysis.h"

namespace qx::chart {

// --- CLabelStore ---------------------------------------------------------------------------

void CLabelStore::Clear() {
  // The store owns these labels through raw pointers, so they are deleted before the records that
  // list them go. A record may hold no list.
  for (LabelStoreRecord& r : records_)
    if (r.labels)
      for (CLabel* l : *r.labels) delete l;
  records_.clear();
}

// --- PassiveGraphBox -----------------------------------------------------------------------

PassiveGraphBox::PassiveGraphBox(QWidget* parent) : QWidget(parent) {
  // Painting covers the whole client area; the background is never erased.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
}

PassiveGraphBox::~PassiveGraphBox() = default;

PassiveGraphBox::ScreenDC::ScreenDC(PassiveGraphBox* box) : box_(box) {
  // The image must have its final size before the context is bound to it, because EnsureScreen may
  // replace screen_.
  box_->EnsureScreen();
  dc_ = std::make_unique<ChartDC>(&box_->screen_);
  SetChartMapMode(*dc_, box_->GetDrawRect());
}

PassiveGraphBox::ScreenDC::~ScreenDC() {
  // The touched area is read while the context still exists, and the context is released before
  // the repaint is requested. The drawing reaches the window with the next paint event, not here.
  const QRect touched = dc_->TakeTouched();
  dc_.reset();
  if (!touched.isEmpty()) box_->update(touched);
}

void PassiveGraphBox::EnsureScreen() {
  // A widget of zero width or height still gets a 1x1 image, since a QImage without an area is
  // null and cannot be painted on.
  const QSize s = size().expandedTo(QSize(1, 1));
  if (screen_.size() == s) return;
  QImage next(s, QImage::Format_RGB32);
  next.fill(Qt::black);
  // The old content stays in the top left corner until the next OnPaint. Growing from 300x200 to
  // 400x200 keeps 300 old columns and leaves 100 black ones on the right.
  if (!screen_.isNull()) {
    QPainter p(&next);
    p.drawImage(0, 0, screen_);
  }
  screen_ = std::move(next);
}

// Marks the picture itself as stale. A plain update() just copies screen_ again; needsPaint_ makes
// paintEvent run OnPaint first.
void PassiveGraphBox::Invalidate() {
  needsPaint_ = true;
  update();
}

void PassiveGraphBox::paintEvent(QPaintEvent*) {
  // Without a picture OnPaint returns early and leaves needsPaint_ set, so the drawing is made up
  // for at a later paint event.
  if (needsPaint_) OnPaint();
  if (screen_.isNull()) return;
  QPainter p(this);
  p.drawImage(0, 0, screen_);
}

void PassiveGraphBox::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  EnsureScreen();
  Invalidate();
}

RECT PassiveGraphBox::GetDrawRect() const { return RECT{0, 0, width(), height()}; }

bool PassiveGraphBox::IsReady() {
  CPict* p = GetPict();
  return p && p->GetGraphCount() > 0 && p->GetState() == kStateDrawn;
}

// Redraws the whole picture off screen and swaps it in with a single copy, taking the cursor off
// before and putting it back after. Returns -1 without a picture, otherwise 0.
int PassiveGraphBox::OnPaint() {
  CPict* pict = GetPict();
  if (!pict) return -1;
  // Cleared before drawing, so an Invalidate made meanwhile is kept for the next paint event. The
  // update() near the end leads to one more paintEvent, which finds the flag clear and copies
  // screen_ instead of drawing in a loop.
  needsPaint_ = false;
  EnsureScreen();
  const RECT rect = GetDrawRect();
  CCursor* cursor = GetCursor();
  // The cursor is hidden while the old picture is still on screen_, so that its shown state agrees
  // with the image after the copy below.
  if (cursor) {
    ScreenDC dc(this);
    cursor->Show(dc.get(), false);
  }
  if (memory_.size() != screen_.size()) memory_ = QImage(screen_.size(), QImage::Format_RGB32);
  {
    ChartDC mdc(&memory_);
    pict->SetWarningSink(&sink_);
    pict->InvalidateDrawing();
    pict->Draw(&mdc, rect);
  }
  {
    QPainter p(&screen_);
    // Source mode replaces pixels instead of blending them. Just the drawing rectangle is copied,
    // so the strips reserved for scroll bars are left alone.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    const QRect r(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    p.drawImage(r.topLeft(), memory_, r);
  }
  {
    ScreenDC dc(this);
    UpdateCursor(dc.get());
  }
  update();
  // The too-small report is shown once the paint is over.
  if (sink_.IsPending())
    QMetaObject::invokeMethod(this, [this] { sink_.Flush(this); }, Qt::QueuedConnection);
  return 0;
}

void PassiveGraphBox::DrawToDC(ChartDC* dc, const RECT& rect) {
  CPict* pict = GetPict();
  if (!pict || !dc) return;
  SetChartMapMode(*dc, rect);
  // Page and file output never reports a small window.
  const bool warnings = pict->GetWarningsEnabled();
  pict->SetWarningsEnabled(false);
  // The same picture object serves the window and this output, so the layout is dropped before
  // drawing for the foreign rectangle and again after it. The final Invalidate makes the box draw
  // for its own size again.
  pict->ResetLayout();
  pict->Draw(dc, rect);
  pict->ResetLayout();
  pict->SetWarningsEnabled(warnings);
  Invalidate();
}

bool PassiveGraphBox::UpdateCursor(ChartDC* dc) {
  CPict* pict = GetPict();
  CCursor* cursor = GetCursor();
  if (!pict || pict->GetState() < kStateDrawn || !cursor) return false;
  bool moved = false;
  // Column -1 means the cursor has no place yet, so it goes to the first one. This test comes
  // first, so a pending replace_ request survives it.
  if (cursor->GetColumn() == -1) {
    moved = cursor->Move(dc, CCursor::kMoveFirst, 1);
  } else if (replace_) {
    // A one-time request, set by ActivateGraph and Refresh and used up here. Without it the cursor
    // is sent to the column it already has.
    replace_ = false;
    moved = cursor->Move(dc, CCursor::kMoveBack, 1);
  } else {
    moved = cursor->Move(dc, CCursor::kMoveTo, cursor->GetColumn());
  }
  if (moved) OnCursorMoved();
  return moved;
}

// Converts widget pixels to chart units with a throwaway context that gets the same mapping as the
// screen one. The size is raised to at least 1x1 for an empty drawing rectangle.
POINT PassiveGraphBox::ClientToChart(QPoint position) {
  const RECT r = GetDrawRect();
  ChartDC dc(QSize(std::max<int>(r.right, 1), std::max<int>(r.bottom, 1)), 96, 96);
  SetChartMapMode(dc, r);
  // Positions are cut to signed 16 bits and must lie between -32768 and 32767; 40000 would turn
  // into -25536.
  POINT p{static_cast<int16_t>(position.x()), static_cast<int16_t>(position.y())};
  dc.DPtoLP(&p, 1);
  return p;
}

// Takes the box out of view and away from its parent without deleting it. The old parent no longer
// destroys it with its children, so another owner must.
void PassiveGraphBox::DestroyBox() {
  hide();
  setParent(nullptr);
}

// Made at the first call that finds options and kept for later ones. Until then the result is
// null.
CExtremumsDlg* PassiveGraphBox::GetExtremumsDlg() {
  if (!extremums_ && GetOptions()) extremums_ = std::make_unique<CExtremumsDlg>(GetOptions(), this);
  return extremums_.get();
}

CLabel* PassiveGraphBox::AddLabelAtCursor() {
  CPict* pict = GetPict();
  CCursor* cursor = GetCursor();
  if (!IsReady() || !cursor || !pict->GetActiveGraph()) return nullptr;
  ScreenDC dc(this);
  const bool shown = cursor->IsShown();
  // The cursor is off while the label is drawn and comes back only if it was showing. AddLabelInDC
  // is used with this context because AddLabel would open a second one on screen_.
  cursor->Show(dc.get(), false);
  CLabel* label = AddLabelInDC(dc.get(), pict->GetActiveGraph(), cursor->GetY(), cursor->GetXAtMax(), 0);
  if (shown) cursor->Show(dc.get(), true);
  return label;
}

CLabel* PassiveGraphBox::AddLabel(CGraph* graph, double value, double argument, int kind) {
  ScreenDC dc(this);
  return AddLabelInDC(dc.get(), graph, value, argument, kind);
}

CLabel* PassiveGraphBox::AddLabelInDC(ChartDC* dc, CGraph* graph, double value, double argument, int kind) {
  if (!IsReady() || !graph) return nullptr;
  CPict* pict = GetPict();
  CLabel* label = graph->AddLabel(value, argument, kind);
  if (!label) return nullptr;
  // The graph creates the label and the picture has to be told of it as well. Without a context or
  // a position the label is not drawn, yet it exists and is returned.
  pict->AppendLabel(label, graph);
  POINT p{};
  if (dc && pict->GetLabelPosition(label, graph, &p)) pict->DrawLabel(dc, label, graph, true);
  return label;
}

// Moves the labels of each graph into the store under the graph's identity key, from which
// RestoreLabels can hand them to a graph with the same key. Earlier content of the store is
// deleted first, even when there is no picture.
void PassiveGraphBox::SaveLabels() {
  CLabelStore* store = GetLabelStore();
  CPict* pict = GetPict();
  if (!store) return;
  store->Clear();
  if (!pict) return;
  for (int i = 0, n = pict->GetGraphCount(); i < n; ++i) {
    CGraph* g = pict->GetGraph(i);
    if (!g->GetLabels() || g->GetLabels()->empty()) continue;
    LabelStoreRecord r;
    g->GetIdentityKey(r.key.data());
    r.labels = g->DetachLabels();
    store->Records().push_back(std::move(r));
  }
  // The labels now belong to the store; the picture must not draw them any more.
  pict->ForgetLabels();
}

// Gives stored labels back to the graphs with matching keys and registers them with the picture.
// Labels whose graph is no longer found are deleted at the end.
void PassiveGraphBox::RestoreLabels() {
  CLabelStore* store = GetLabelStore();
  CPict* pict = GetPict();
  if (!store || !pict) return;
  auto& records = store->Records();
  for (int i = 0, n = pict->GetGraphCount(); i < n; ++i) {
    CGraph* g = pict->GetGraph(i);
    std::array<uint32_t, 5> key{};
    g->GetIdentityKey(key.data());
    auto it = std::find_if(records.begin(), records.end(), [&](const LabelStoreRecord& r) { return r.key == key; });
    if (it == records.end()) continue;
    g->AttachLabels(std::move(it->labels));
    if (const auto* labels = g->GetLabels())
      for (CLabel* l : *labels) pict->AppendLabel(l, g);
    // A used record is removed, so another graph with an equal key gets the next match and not an
    // emptied one. With stored keys A, B, A, two graphs of key A take the first and the third
    // record.
    records.erase(it);
  }
  ClearLabelStore();
}

void PassiveGraphBox::ClearLabelStore() {
  if (CLabelStore* store = GetLabelStore()) store->Clear();
}

void PassiveGraphBox::EnableCursor(bool on) {
  CCursor* cursor = GetCursor();
  if (!cursor || cursor->IsEnabled() == on) return;
  ScreenDC dc(this);
  // The cursor is enabled before it is placed, but wiped off the image before it is disabled.
  if (on) {
    cursor->SetEnabled(true);
    UpdateCursor(dc.get());
  } else {
    cursor->Show(dc.get(), false);
    cursor->SetEnabled(false);
  }
}

void PassiveGraphBox::SetCursorSpecial(bool on) {
  CCursor* cursor = GetCursor();
  if (!cursor || cursor->GetHarmonics() == on) return;
  if (!cursor->IsShown()) {
    cursor->SetHarmonics(on);
    return;
  }
  ScreenDC dc(this);
  // A visible cursor is erased under the setting it was drawn with and redrawn under the new one.
  cursor->Show(dc.get(), false);
  cursor->SetHarmonics(on);
  cursor->Show(dc.get(), true);
}

// --- CProfileView --------------------------------------------------------------------------

namespace {

// Null for objects of other classes leaves them to the other installed factories.
QAccessibleInterface* profileFactory(const QString&, QObject* object) {
  auto* view = dynamic_cast<CProfileView*>(object);
  return view ? new QAccessibleWidget(view, QAccessible::Chart) : nullptr;
}

}  // namespace

CProfileView::CProfileView() {
  // A static initializer runs once per process, so further views do not install the factory again.
  static const bool installed = [] {
    QAccessible::installFactory(profileFactory);
    return true;
  }();
  (void)installed;
}

CProfileView::~CProfileView() {
  // The picture was given a raw pointer to the axes, so it goes first.
  pict_.reset();
  axes_.reset();
}

bool CProfileView::Create(QWidget* parent, CUIOptions* options) {
  if (!parent || !options) return false;
  options_ = options;
  if (parentWidget() != parent) setParent(parent);
  // Changing the parent hides a widget, so it has to be shown explicitly.
  show();
  axes_ = std::make_unique<AxeSet>(options, nullptr, nullptr, false, false);
  pict_ = std::make_unique<CSimplePict>(options, axes_.get());
  pict_->SetWarningsEnabled(false);
  pict_->SetGrid(false);
  pict_->SetHighlightActive(false);
  return true;
}

// --- GraphBox ------------------------------------------------------------------------------

GraphBox::GraphBox(QWidget* parent) : PassiveGraphBox(parent) {
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
}

GraphBox::~GraphBox() = default;

void GraphBox::SetScrollBarsWanted(bool horizontal, bool vertical) {
  wantH_ = horizontal;
  wantV_ = vertical;
  // A bar is made when first wanted and later just shown or hidden; as a child of the box it is
  // deleted with it. The index, 0 for horizontal and 1 for vertical, tells OnScrollAction which
  // bar acted.
  auto make = [this](QScrollBar*& bar, Qt::Orientation o, int index, bool wanted) {
    if (wanted && !bar) {
      bar = new QScrollBar(o, this);
      bar->setRange(0, kScrollRange);
      bar->setPageStep(1);
      connect(bar, &QAbstractSlider::actionTriggered, this,
              [this, index](int action) { OnScrollAction(index, action); });
    }
    if (bar) bar->setVisible(wanted);
  };
  make(hbar_, Qt::Horizontal, 0, horizontal);
  make(vbar_, Qt::Vertical, 1, vertical);
  PlaceScrollBars();
}

void GraphBox::PlaceScrollBars() {
  const int t = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // Each bar stops short of the other and leaves the corner free. In a 400x300 box with an extent
  // of 16 and both bars wanted, the horizontal one is 384 wide at y 284 and the vertical one 284
  // high at x 384.
  const int w = width() - (wantV_ ? t : 0), h = height() - (wantH_ ? t : 0);
  if (hbar_ && wantH_) hbar_->setGeometry(0, h, std::max(w, 0), t);
  if (vbar_ && wantV_) vbar_->setGeometry(w, 0, t, std::max(h, 0));
}

void GraphBox::resizeEvent(QResizeEvent* e) {
  PassiveGraphBox::resizeEvent(e);
  PlaceScrollBars();
}

// Space is reserved by the same wanted flags that PlaceScrollBars uses, so picture and bars do not
// overlap.
RECT GraphBox::GetDrawRect() const {
  const int t = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  return RECT{0, 0, std::max(width() - (wantV_ ? t : 0), 0), std::max(height() - (wantH_ ? t : 0), 0)};
}

void GraphBox::OnScrollAction(int bar, int action) {
  QScrollBar* b = GetScrollBar(bar);
  // scrolling_ is set while this class moves a bar itself, so actions caused by that are ignored.
  if (!b || scrolling_) return;
  int request = -1;
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub: request = kScrollLineUp; break;
    case QAbstractSlider::SliderSingleStepAdd: request = kScrollLineDown; break;
    case QAbstractSlider::SliderPageStepSub: request = kScrollPageUp; break;
    case QAbstractSlider::SliderPageStepAdd: request = kScrollPageDown; break;
    case QAbstractSlider::SliderToMinimum: request = kScrollTop; break;
    case QAbstractSlider::SliderToMaximum: request = kScrollBottom; break;
    case QAbstractSlider::SliderMove: request = kScrollThumbTrack; break;
    default: return;
  }
  // The bar moves only as OnScroll says.
  const int thumb = b->sliderPosition();
  scrolling_ = true;
  b->setSliderPosition(b->value());
  // The request takes the low 16 bits and the thumb position the high 16, which OnScroll splits
  // again.
  OnScroll(bar, static_cast<uint32_t>(request) | (static_cast<uint32_t>(thumb & 0xFFFF) << 16), 1);
  b->setSliderPosition(b->value());
  scrolling_ = false;
}

int GraphBox::OnPaint() {
  const int r = PassiveGraphBox::OnPaint();
  CPict* pict = GetPict();
  if (pict && pict->GetGraphCount() > 0) {
    UpdateScrollBar(0);
    UpdateScrollBar(1);
  }
  return r;
}

bool GraphBox::IsUsable() {
  CPict* p = GetPict();
  return p && p->GetGraphCount() > 0 && p->GetState() == kStateDrawn;
}

void GraphBox::SetPointer(Qt::CursorShape shape) {
  shape_ = shape;
  setCursor(shape);
}

// Bar 0 stands for X and bar 1 for Y, here and in AxeOf. Other numbers give null.
IScale* GraphBox::ScaleOf(int bar) {
  IScaleSetController* sc = GetScaleController();
  if (!sc) return nullptr;
  return bar == 0 ? sc->GetScaleX() : bar == 1 ? sc->GetScaleY() : nullptr;
}

CAxe* GraphBox::AxeOf(int bar) {
  CPict* p = GetPict();
  if (!p) return nullptr;
  return bar == 0 ? p->GetAxeX() : bar == 1 ? p->GetAxeY() : nullptr;
}

// Returns true only if the active graph really changed. A null graph, the one already active and a
// picture not yet drawn are refused. The status bar is updated after an attempted switch whether
// or not the owner is notified.
bool GraphBox::ActivateGraph(CGraph* graph, bool notify) {
  CPict* pict = GetPict();
  if (!pict || pict->GetState() < kStateDrawn || !graph || graph == pict->GetActiveGraph()) return false;
  CGraph* old = pict->GetActiveGraph();
  replace_ = true;
  {
    ScreenDC dc(this);
    if (CCursor* cursor = GetCursor()) cursor->Show(dc.get(), false);
    pict->SetActiveGraph(dc.get(), graph);
    UpdateCursor(dc.get());
  }
  // SetActiveGraph may leave the old graph in place, so success is read back from the picture.
  if (pict->GetActiveGraph() == old) {
    UpdateStatusBar();
    return false;
  }
  if (notify)
    NotifyActiveSignal();
  else
    UpdateStatusBar();
  return true;
}

void GraphBox::NotifyActiveSignal() {
  CPict* pict = GetPict();
  CGraph* active = pict ? pict->GetActiveGraph() : nullptr;
  if (IGraphBoxOwner* owner = GetOwnerWindow())
    owner->SetActiveSignal(this, active ? active->GetDataObject() : nullptr);
  UpdateStatusBar();
}

// Common last step after a change of view. The layout is computed at once, while the drawing waits
// for the next paint event. Callers close their own ScreenDC first, as this opens another.
void GraphBox::Refresh() {
  ResetPicture();
  replace_ = true;
  UpdateScrollBar(0);
  UpdateScrollBar(1);
  if (CPict* pict = GetPict()) {
    ScreenDC dc(this);
    pict->Layout(dc.get(), GetDrawRect());
  }
  Invalidate();
  UpdateStatusBar();
}

// Shows the view's share of the base range on the bar, measured in axis values. For a base of 0 to
// 100 and a view of 25 to 50 the page is a quarter of kScrollUnits. The horizontal position is
// also a quarter, but the vertical one is half, because it counts down from the top: 100 - 50.
void GraphBox::UpdateScrollBar(int bar) {
  if (!(bar == 0 && wantH_) && !(bar == 1 && wantV_)) return;
  QScrollBar* b = GetScrollBar(bar);
  IScale* scale = ScaleOf(bar);
  CAxe* axe = AxeOf(bar);
  if (!b || !scale || !axe) return;
  const double bmin = axe->ToAxeValue(scale->GetBaseMin()), bmax = axe->ToAxeValue(scale->GetBaseMax());
  const double vmin = axe->ToAxeValue(scale->GetViewMin()), vmax = axe->ToAxeValue(scale->GetViewMax());
  // The negated test turns away a NaN range together with an empty or reversed one, before k
  // divides by it.
  if (!(bmax - bmin > 0) || !std::isfinite(vmax - vmin)) return;
  const double k = kScrollUnits / (bmax - bmin);
  const int page = std::clamp(static_cast<int>(std::ceil((vmax - vmin) * k)), 1, kScrollRange + 1);
  const double at = bar == 0 ? k * (vmin - bmin) : k * (bmax - vmax);
  // Clamped while still a double, since converting an out-of-range double to int is undefined.
  const int position = static_cast<int>(std::clamp(std::trunc(at), 0.0, static_cast<double>(kScrollRange)));
  scrolling_ = true;
  b->setPageStep(page);
  // The range comes before the value, because setValue limits the value to the range in force. A
  // page of kScrollRange + 1 leaves nothing to scroll.
  b->setRange(0, kScrollRange - page + 1);
  b->setValue(position);
  scrolling_ = false;
}

// Finds the new bar position, then shifts the view to it with its width unchanged. Nothing moves
// in view mode 1, the one that the keypad asterisk sets.
void GraphBox::OnScroll(int bar, uint32_t request, int amount) {
  IScale* scale = ScaleOf(bar);
  CAxe* axe = AxeOf(bar);
  QScrollBar* b = GetScrollBar(bar);
  if (!scale || !axe || !b || scale->GetViewMode() == 1) return;
  const int page = b->pageStep(), position = b->value();
  const uint32_t req = request & 0xFFFF;
  int64_t next = position;
  switch (req) {
    // A line step is one page but at most 257 units: a page of 100 steps by 100, a page of 1000 by
    // 257. The product is 64 bits wide so that it cannot overflow.
    case kScrollLineUp: next = position - static_cast<int64_t>(amount) * std::min(page, 257); break;
    case kScrollLineDown: next = position + static_cast<int64_t>(amount) * std::min(page, 257); break;
    case kScrollPageUp: next = position - static_cast<int64_t>(amount) * page; break;
    case kScrollPageDown: next = position + static_cast<int64_t>(amount) * page; break;
    case kScrollThumbPosition:
    case kScrollThumbTrack: next = request >> 16; break;
    case kScrollTop: next = 0; break;
    case kScrollBottom: next = kScrollRange - page + 1; break;
    default: return;
  }
  if (next == position) return;
  scrolling_ = true;
  // next may lie outside the range here. setValue limits the bar, and the view is limited
  // separately below: from position 10, a page up of 100 gives -90, which ends at the start of the
  // base.
  b->setValue(static_cast<int>(std::clamp<int64_t>(next, INT32_MIN, INT32_MAX)));
  scrolling_ = false;
  const double bmin = axe->ToAxeValue(scale->GetBaseMin()), bmax = axe->ToAxeValue(scale->GetBaseMax());
  const double vmin = axe->ToAxeValue(scale->GetViewMin()), vmax = axe->ToAxeValue(scale->GetViewMax());
  if (!(bmax - bmin > 0)) return;
  const double k = kScrollUnits / (bmax - bmin), w = vmax - vmin, t = static_cast<double>(next) / k;
  double lo = 0, hi = 0;
  if (bar == 0) {
    lo = bmin + t;
    hi = lo + w;
  } else {
    hi = bmax - t;
    lo = hi - w;
  }
  // A view pushed past an end is shifted back whole, so its width stays. With a base of 0 to 100,
  // a view of 90 to 115 becomes 75 to 100.
  if (hi > bmax) {
    lo -= hi - bmax;
    hi = bmax;
  } else if (lo < bmin) {
    hi += bmin - lo;
    lo = bmin;
  }
  // Bar positions are whole units, so a shift of one unit or less is within their rounding and
  // causes no new layout.
  if (std::fabs(lo - vmin) * k > 1) {
    scale->SetViewRange(axe->FromAxeValue(lo), axe->FromAxeValue(hi));
    Refresh();
  }
}

bool GraphBox::MoveCursor(int kind, int amount) {
  CCursor* cursor = GetCursor();
  if (!cursor || !IsUsable()) return false;
  bool moved = false;
  {
    ScreenDC dc(this);
    moved = cursor->Move(dc.get(), kind, amount);
  }
  if (moved) OnCursorMoved();
  return moved;
}

int GraphBox::OnKeyDown(int key, Qt::KeyboardModifiers modifiers, bool repeat) {
  CPict* pict = GetPict();
  // keyPressEvent passes the key on to QWidget for a negative result. Any other key, even one
  // without an action here, counts as handled.
  if (!pict) return -1;
  const bool ctrl = modifiers & Qt::ControlModifier;
  const bool keypad = modifiers & Qt::KeypadModifier;
  // A held key counts as three steps per repeat, for cursor moves and scrolling alike.
  const int a = repeat ? 3 : 1;
  CCursor* cursor = GetCursor();
  const bool enabled = cursor && cursor->IsEnabled();
  IScaleSetController* sc = GetScaleController();
  IScale* sx = sc ? sc->GetScaleX() : nullptr;
  IScale* sy = sc ? sc->GetScaleY() : nullptr;
  CGraph* active = pict->GetActiveGraph();
  const int index = active ? pict->FindGraph(active) : -1;
  // Keypad keys without a case here, such as the arrows, go on to the general switch below.
  if (keypad) {
    switch (key) {
      case Qt::Key_Asterisk:
        if (!ctrl) {
          if (sx && sx->GetViewMode() != 1) {
            sx->SetViewMode(1);
            Refresh();
          }
        } else if (sy && sc->GetScaleCount() > 0 && sy->GetViewMode() != 1) {
          sy->SetViewMode(1);
          Refresh();
        }
        return 0;
      case Qt::Key_Plus:
      case Qt::Key_Minus: {
        const int kind = key == Qt::Key_Plus ? 1 : 2;
        if (!ctrl && sx) {
          // Without a cursor the middle of the view is used; a view of 10 to 30 gives 20.
          const double c = cursor ? cursor->GetAxeValue() : (sx->GetViewMin() + sx->GetViewMax()) * 0.5;
          sx->Zoom(kind, 2, c);
          Refresh();
        } else if (ctrl && sy) {
          sy->Zoom(kind, 1, sy->GetViewMin());
          Refresh();
        }
        return 0;
      }
      case Qt::Key_Slash: {
        double lo = 0, hi = 0;
        // Fits the Y view to the values found within the visible X range, and leaves it alone if
        // none can be determined.
        if (ctrl && sx && sy && pict->GetValueRange(GetUnitIndex(), sx->GetViewMin(), sx->GetViewMax(), &lo, &hi)) {
          sy->SetViewRange(lo, hi);
          sy->SetViewMode(2);
          Refresh();
        }
        return 0;
      }
      default: break;
    }
  }
  switch (key) {
    case Qt::Key_PageUp: OnScroll(ctrl ? 1 : 0, kScrollPageUp, a); break;
    case Qt::Key_PageDown: OnScroll(ctrl ? 1 : 0, kScrollPageDown, a); break;
    case Qt::Key_End:
      if (enabled) MoveCursor(CCursor::kMoveLast, 1);
      break;
    case Qt::Key_Home:
      if (enabled) MoveCursor(CCursor::kMoveFirst, 1);
      break;
    case Qt::Key_Left:
      // The view scrolls only if the cursor is disabled or did not move, so a held arrow key walks
      // the cursor first and then scrolls.
      if (!(enabled && MoveCursor(CCursor::kMoveLeft, a))) OnScroll(0, kScrollLineUp, a);
      break;
    case Qt::Key_Right:
      if (!(enabled && MoveCursor(CCursor::kMoveRight, a))) OnScroll(0, kScrollLineDown, a);
      break;
    case Qt::Key_Up:
      if (index > 0) ActivateGraph(pict->GetGraph(index - 1), true);
      break;
    case Qt::Key_Down:
      if (index >= 0 && index < pict->GetGraphCount() - 1) ActivateGraph(pict->GetGraph(index + 1), true);
      break;
    case Qt::Key_Insert:
      if (ctrl)
        AddLabelAtCursor();
      else if (enabled)
        MoveCursor(CCursor::kMoveMiddle, 1);
      break;
    case Qt::Key_Delete:
      if (ctrl) RemoveLabelAtCursor();
      break;
    case Qt::Key_I:
      if (ctrl) ShowAbout();
      break;
    default: break;
  }
  return 0;
}

void GraphBox::OnMouseMove(int flags, QPoint position) {
  NoteMouseMove();
  bool hasChild = false;
  // The scroll bars do not count, but any other child widget keeps the box from taking the focus.
  for (QObject* o : children())
    if (o->isWidgetType() && o != hbar_ && o != vbar_) hasChild = true;
  if (!hasFocus() && !hasChild && HasFocus()) setFocus();
  if (!IsUsable()) {
    SetPointer(Qt::ArrowCursor);
    return;
  }
  CPict* pict = GetPict();
  const POINT p = ClientToChart(position);
  const bool button = flags & kMouseLeft;
  CDragScale* tx = GetDragScaleX();
  CDragScale* ty = GetDragScaleY();
  CDragRotate* tr = GetDragRotate();
  auto activeX = [&] { return tx && tx->IsActive(); };
  auto activeY = [&] { return ty && ty->IsActive(); };
  auto activeR = [&] { return tr && tr->IsActive(); };
  CCursor* cursor = GetCursor();
  // The cursor follows the mouse unless a drag is running or fixed_ is set. MoveCursor opens its
  // own ScreenDC, so it runs before the block below.
  if (!activeX() && !activeY() && !activeR() && cursor && !fixed_)
    MoveCursor(CCursor::kMoveTo, pict->MapGraphPoint(pict->GetActiveGraph(), p).x);
  int rx = CDragScale::kOutside, ry = CDragScale::kOutside, rr = CDragScale::kOutside;
  {
    ScreenDC dc(this);
    // Each tool is passed over while another one is dragging. When a hover begins, leaveTracked_
    // is set so that event() can end it once the mouse leaves.
    if (tx && !activeY() && !activeR()) {
      rx = tx->OnMouseMove(dc.get(), p, button);
      if (rx == CDragScale::kHoverBegan) {
        leaveTracked_ = true;
        SetPointer(Qt::SizeHorCursor);
      }
    }
    if (ty && !activeX() && !activeR()) {
      ry = ty->OnMouseMove(dc.get(), p, button);
      if (ry == CDragScale::kHoverBegan) {
        leaveTracked_ = true;
        SetPointer(Qt::SizeVerCursor);
      }
    }
    if (tr && !activeX() && !activeY()) {
      rr = tr->OnMouseMove(dc.get(), p.x, p.y, button);
      if (rr == CDragScale::kHoverBegan) {
        leaveTracked_ = true;
        SetPointer(Qt::SizeFDiagCursor);
      }
    }
  }
  if (activeR() && rr == CDragScale::kInside) {
    // Rotation draws the picture at once instead of waiting for a paint event. That overwrites the
    // tool's marks on screen_, so Redraw puts them back; a picture that did not reach kStateBuilt
    // ends the rotation.
    ResetPicture();
    OnPaint();
    ScreenDC dc(this);
    tr->Redraw(dc.get());
    if (pict->GetState() < kStateBuilt) tr->End(dc.get());
  }
  auto answered = [](int r) { return r == CDragScale::kHoverBegan || r == CDragScale::kInside; };
  if (!answered(rx) && !answered(ry) && !answered(rr)) SetPointer(Qt::ArrowCursor);
  if (hasToolTip_ && !activeX() && !activeY() && !activeR()) {
    POINT q = p;
    QString text;
    const bool found = pict->FindCaptionAt(&q, &text);
    if (toolTip_.Follow(this, found, text)) ++toolTipUpdates_;
  }
}

void GraphBox::OnLButtonDown(int flags, QPoint position) {
  if (!IsUsable()) return;
  CPict* pict = GetPict();
  const POINT p = ClientToChart(position);
  const bool plot = pict->HitPlot(p);
  if (plot) {
    CGraph* graph = pict->FindGraphAt(p.x, p.y);
    if (GetCursor()) MoveCursor(CCursor::kMoveTo, pict->MapGraphPoint(graph, p).x);
    ActivateGraph(graph, true);
  }
  CDragScale* tx = GetDragScaleX();
  CDragScale* ty = GetDragScaleY();
  CDragRotate* tr = GetDragRotate();
  if (flags & kMouseControl) {
    if (plot) AddLabelAtCursor();
  } else {
    // The tools are tried in the order X, Y, rotation, and each checks the others first, so a
    // press taken by one is not offered to the next.
    if (tx && !(ty && ty->IsActive()) && !(tr && tr->IsActive())) tx->Begin(p);
    if (ty && !(tx && tx->IsActive()) && !(tr && tr->IsActive())) ty->Begin(p);
    if (tr && !(tx && tx->IsActive()) && !(ty && ty->IsActive())) {
      bool began = false;
      {
        ScreenDC dc(this);
        began = tr->Begin(dc.get(), p.x, p.y);
      }
      // The cursor stays disabled during the rotation, until OnLButtonUp or OnMouseLeave enables
      // it again.
      if (began)
        if (CCursor* cursor = GetCursor()) cursor->SetEnabled(false);
    }
  }
  if (flags & kMouseShift) RemoveLabelAtCursor();
  setFocus();
}

void GraphBox::OnLButtonUp(int, QPoint) {
  if (!IsUsable()) return;
  CDragScale* tx = GetDragScaleX();
  CDragScale* ty = GetDragScaleY();
  CDragRotate* tr = GetDragRotate();
  for (CDragScale* t : {tx, ty}) {
    if (!t || !t->IsActive()) continue;
    bool zoomed = false;
    {
      ScreenDC dc(this);
      zoomed = t->Apply(dc.get());
    }
    // Refresh opens a ScreenDC, so it waits until the one used by Apply is closed.
    if (zoomed) Refresh();
  }
  if (tr && tr->IsActive()) {
    {
      ScreenDC dc(this);
      tr->End(dc.get());
      if (CCursor* cursor = GetCursor()) {
        cursor->SetEnabled(true);
        cursor->Show(dc.get(), true);
      }
    }
    OnRotateEnd();
  }
}

void GraphBox::OnRButtonDown(int, QPoint position) {
  if (!IsUsable()) return;
  CPict* pict = GetPict();
  const QPoint screen = mapToGlobal(QPoint(static_cast<int16_t>(position.x()), static_cast<int16_t>(position.y())));
  const POINT p = ClientToChart(position);
  if (pict->HitPlot(p)) {
    // The graph under the pointer becomes active before its menu opens. If none is found there,
    // the active graph stays.
    ActivateGraph(pict->FindGraphAt(p.x, p.y), true);
    ShowGraphMenu(screen.x(), screen.y());
  }
  // The X band is tested first and wins where both match. A negative result from HitYAxisBand
  // means no hit.
  if (pict->HitXAxisBand(p, 0, 0))
    ShowAxisXMenu(screen.x(), screen.y());
  else if (pict->HitYAxisBand(p, 0, 0) >= 0)
    ShowAxisYMenu(screen.x(), screen.y());
  setFocus();
}

void GraphBox::OnMouseLeave() {
  CDragScale* tx = GetDragScaleX();
  CDragScale* ty = GetDragScaleY();
  CDragRotate* tr = GetDragRotate();
  if (!IsUsable() || (!tx && !ty && !tr)) return;
  {
    ScreenDC dc(this);
    // Leaving cancels a drag without Apply, so no zoom results, unlike releasing the button. Drags
    // end before hovers do.
    for (CDragScale* t : {tx, ty})
      if (t && t->IsActive()) t->Cancel(dc.get());
    for (CDragScale* t : {tx, ty})
      if (t && t->IsHovering()) t->EndHover(dc.get());
    if (tr && tr->IsActive()) {
      tr->End(dc.get());
      if (CCursor* cursor = GetCursor()) {
        cursor->SetEnabled(true);
        cursor->Show(dc.get(), true);
      }
    }
    if (tr && tr->IsHovering()) tr->EndHover(true);
  }
  SetPointer(Qt::ArrowCursor);
}

void GraphBox::RemoveLabelAtCursor() {
  CPict* pict = GetPict();
  CCursor* cursor = GetCursor();
  if (!IsReady() || !cursor || !pict->GetActiveGraph()) return;
  CLabel* label = pict->GetActiveGraph()->FindNearestLabel(cursor->GetXAtMax());
  if (!label) return;
  // The cursor is off while the label is removed and then returns to its former state. If it was
  // disabled already, both EnableCursor calls do nothing.
  const bool enabled = cursor->IsEnabled();
  EnableCursor(false);
  {
    ScreenDC dc(this);
    pict->RemoveLabel(dc.get(), label);
  }
  EnableCursor(enabled);
}

// --- Qt events -----------------------------------------------------------------------------

bool GraphBox::event(QEvent* e) {
  // Works once per hover: the flag is cleared here and set again when a tool reports a new hover.
  if (e->type() == QEvent::Leave && leaveTracked_) {
    leaveTracked_ = false;
    OnMouseLeave();
  }
  return PassiveGraphBox::event(e);
}

void GraphBox::keyPressEvent(QKeyEvent* e) {
  if (OnKeyDown(e->key(), e->modifiers(), e->isAutoRepeat()) < 0) QWidget::keyPressEvent(e);
}

namespace {
// buttons() is the state after the event, so a release no longer contains the released button. The
// handlers below therefore use button() to learn which one changed.
int mouseFlags(const QMouseEvent* e) {
  int f = 0;
  if (e->buttons() & Qt::LeftButton) f |= kMouseLeft;
  if (e->buttons() & Qt::RightButton) f |= kMouseRight;
  if (e->modifiers() & Qt::ShiftModifier) f |= kMouseShift;
  if (e->modifiers() & Qt::ControlModifier) f |= kMouseControl;
  return f;
}
}  // namespace

void GraphBox::mouseMoveEvent(QMouseEvent* e) { OnMouseMove(mouseFlags(e), e->position().toPoint()); }

void GraphBox::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) OnLButtonDown(mouseFlags(e), e->position().toPoint());
  if (e->button() == Qt::RightButton) OnRButtonDown(mouseFlags(e), e->position().toPoint());
}

void GraphBox::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) OnLButtonUp(mouseFlags(e), e->position().toPoint());
}

}  // namespace qx::chart
