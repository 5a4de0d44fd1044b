// The picture's layout on the page (the reserve below the zone, the value axes on both sides, the
// argument step), preparing, the drawing order, the drawing of the axes and the active graph.
#include <algorithm>
#include <cmath>

#include "tpict.h"

namespace curveview {

namespace {

// Reported for a C++ exception caught while preparing, drawing or activating, since a catch-all
// has no HRESULT of its own to pass on.
constexpr HRESULT kDrawException = static_cast<HRESULT>(0x80002003u);

bool isScreen(const TpictAttr& attributes) { return attributes.kind == kScreenAttr; }

// Restores the text alignment of the canvas on every way out.
class TextAlignGuard {
 public:
  // SetTextAlign returns the alignment it replaces, so the one call sets the new value and saves
  // the old.
  TextAlignGuard(TCanvas& canvas, UINT align) : canvas_(canvas), old_(canvas.SetTextAlign(align)) {}
  ~TextAlignGuard() { canvas_.SetTextAlign(old_); }
  // A copy would restore the alignment a second time, perhaps after other text code has set its
  // own.
  TextAlignGuard(const TextAlignGuard&) = delete;
  TextAlignGuard& operator=(const TextAlignGuard&) = delete;

 private:
  TCanvas& canvas_;
  UINT old_;
};

}  // namespace

// Shifts x through the canvas mapping and makes sure a nonzero dx moves it at least one page unit
// the right way. When rounding swallows the shift, as with x = 100, dx = 2 and a result of 100,
// the answer is 101.
int OffsetX(TCanvas& canvas, int x, int dx) {
  int r = qx::chart::OffsetPointLogical(canvas.dc(), POINT{x, 0}, SIZE{dx, 0}).x;
  if (dx > 0 && r <= x) r = x + 1;
  if (dx < 0 && r >= x) r = x - 1;
  return r;
}

// The vertical twin of OffsetX with the sense reversed: page y grows upward while a positive dy
// goes down, so a positive dy must lower the result. With y = 500 and dy = -5 a result of 500
// becomes 501.
int OffsetY(TCanvas& canvas, int y, int dy) {
  int r = qx::chart::OffsetPointLogical(canvas.dc(), POINT{0, y}, SIZE{0, dy}).y;
  if (dy > 0 && r >= y) r = y - 1;
  if (dy < 0 && r <= y) r = y + 1;
  return r;
}

// Picks the grey that stands out from the background; the low byte of a TColor is red. White
// (average 255) gets silver, silver itself (192) gets gray because silver lines would vanish on
// it, and mid grey (128) gets silver.
TColor GridColour(TColor background) {
  const int r = background & 0xFF, g = (background >> 8) & 0xFF, b = (background >> 16) & 0xFF;
  const int avg = (r + g + b) / 3;
  return avg <= 96 || (avg >= 176 && avg <= 207) ? clGray : clSilver;
}

// Even indexes stand on the left and LayoutVertical places axis 2 further in than axis 0, so axis
// 2 is the innermost as soon as it exists. Without axes the answer is -1.
int Tpict::InnermostLeft() const { return axes_.empty() ? -1 : axes_.size() >= 3 ? 2 : 0; }

// Odd indexes stand on the right; axis 3 lies inside axis 1 and exists in a set of four. One axis
// or none leaves the right side empty, which gives -1.
int Tpict::InnermostRight() const {
  const size_t n = axes_.size();
  return n == 4 ? 3 : n >= 2 ? 1 : -1;
}

// Works upward from the argument axis line to the zone bottom, the rows, the captions and the top
// of the value axes, then places the value axes from the page edges inward. False means the rows
// or the zone do not fit on the page. It reads valueTickCount and the tick text widths, so the
// value ticks must be computed first.
bool Tpict::LayoutVertical(TCanvas& canvas) {
  canvas.Font = current->axis.font;
  const int hK = canvas.TextHeight(QStringLiteral("K"));
  const int line = TruncToPos(2.5 * std::max(canvas.TextHeight(QStringLiteral("6")), hK));
  int bottom = qx::chart::OffsetPointLogical(canvas.dc(), POINT{0, line}, SIZE{0, -2}).y;
  // The zone must begin above the argument axis line even when the mapping rounds the small shift
  // away.
  if (bottom <= line) bottom = line + 1;
  const int reserve = BottomReserve(canvas);
  const int n = valueTickCount - 1;
  const int room = kPageHeight - reserve;
  // No interval would divide by zero below, and less than one page unit per row would give a step
  // of 0.
  if (n <= 0 || room < n) return false;
  geometry[kArgAxisY] = line;
  geometry[kZoneBottom] = bottom;
  geometry[kValueStep] = room / n;
  // The height is rebuilt from the rounded step so that ticks fall on whole multiples of it: room
  // 1000 with 7 intervals gives step 142 and height 994, not 1000.
  geometry[kZoneHeight] = n * geometry[kValueStep];
  geometry[kValueCaptionY] = bottom + geometry[kZoneHeight] + 3 * hK / 4;
  geometry[kValueAxisTop] = geometry[kValueCaptionY] + hK;

  canvas.Font = current->axis.font;
  const int wK = canvas.TextWidth(QStringLiteral("K"));
  // The right margin must hold the argument caption, which ends two K widths from the page edge.
  // The left one must hold half of an argument label, since labels are centred on their ticks and
  // the first tick is at the zone's left edge.
  const int rightMin = (argAxis_ ? argAxis_->CaptionWidth(canvas) : 0) + 2 * wK;
  const int leftMin = 2 * wK + (argAxis_ ? argAxis_->TickTextWidth(canvas) : 0) / 2;
  int leftSum = 0, rightSum = 0;
  for (auto& a : axes_) {
    const int e = std::max(a->CaptionWidth(canvas), a->TickTextWidth(canvas));
    // An axis takes the wider of its caption and tick text plus 1.25 K widths. With K = 80, a
    // first left axis of width 300 stands at 400 and the next, of width 200, at 700.
    if (a->index % 2) {
      rightSum = TruncToPos(e + 1.25 * wK + rightSum);
      a->position = kPageWidth - rightSum;
    } else {
      leftSum = TruncToPos(e + 1.25 * wK + leftSum);
      a->position = leftSum;
    }
  }
  const size_t count = axes_.size();
  // When the margin is too narrow, the axes of this side move inward by the same amount, which
  // keeps the distance between them. The sum moves along because the zone width is taken from it.
  if (rightSum < rightMin) {
    const int d = rightMin - rightSum;
    if (count == 4) axes_[3]->position -= d;
    if (count >= 2) axes_[1]->position -= d;
    rightSum += d;
  }
  if (leftSum < leftMin) {
    const int d = leftMin - leftSum;
    if (count >= 3) axes_[2]->position += d;
    if (count >= 1) axes_[0]->position += d;
    leftSum += d;
  }
  // What is left between the innermost axes; LayoutHorizontal divides it into argument steps.
  zoneWidthAvailable = kPageWidth - leftSum - rightSum;
  return zoneWidthAvailable > 0;
}

// Fits the zone to whole argument steps and closes the gap this leaves on the right. It needs
// zoneWidthAvailable from LayoutVertical and the final argTickCount, so it comes after both.
void Tpict::LayoutHorizontal(TCanvas& canvas) {
  // At least one interval, so that a single tick does not divide by zero.
  const int n = std::max(argTickCount - 1, 1);
  geometry[kArgStep] = zoneWidthAvailable / n;
  geometry[kZoneWidth] = n * geometry[kArgStep];
  const int il = InnermostLeft();
  const int leftPos = il >= 0 ? axes_[static_cast<size_t>(il)]->position : 0;
  geometry[kZoneLeft] = OffsetX(canvas, leftPos, 2);
  if (axes_.size() >= 2) {
    const int ir = InnermostRight();
    // Rounding the step down leaves spare width, so the right axes are moved until the inner one
    // has the same gap to the zone as the left one. With the left axis at 1000, the zone from 1010
    // and a width of 5000, its place is 6020; from 6100 that is a shift of -80 for both right
    // axes.
    const int d = geometry[kZoneLeft] + geometry[kZoneWidth] + (geometry[kZoneLeft] - leftPos) -
                  axes_[static_cast<size_t>(ir)]->position;
    axes_[1]->position += d;
    if (axes_.size() == 4) axes_[3]->position += d;
  }
  canvas.Font = current->axis.font;
  const int wK = canvas.TextWidth(QStringLiteral("K"));
  // The same two K widths that LayoutVertical reserved in its right margin.
  geometry[kArgAxisRight] = geometry[kArgCaptionRight] = kPageWidth - 2 * wK;
}

// One pass in order of dependence: ranges, value ticks, vertical layout, argument ticks,
// horizontal layout, columns. A failing step puts the picture back to kStateNone. A set restart
// flag means an argument step wants the whole pass run again, which Prepare does.
int8_t Tpict::PrepareOnce(TCanvas& canvas, bool* restart) {
  *restart = false;
  if (graphs_.empty() || !argAxis_) {
    Invalidate(kStateNone);
    return state;
  }
  auto fail = [this] {
    Invalidate(kStateNone);
    return state;
  };
  // The axis of the active graph is computed ahead of the others. On a picture not yet drawn,
  // SetActiveGraph has cleared activeGraph_ and left the wanted graph in previousActive, so that
  // one stands in.
  TgrGraph* basis = activeGraph_ ? activeGraph_ : previousActive;
  TgrAxe* A = basis ? basis->Axis() : nullptr;
  if (A && A->ComputeRange(canvas) < kStateRange) return fail();
  for (auto& a : axes_)
    if (a.get() != A && a->ComputeRange(canvas) < kStateRange) return fail();
  const bool time = argAxis_->IsTimeAxis();
  int8_t r = time ? argAxis_->ComputeTimeRange() : argAxis_->ComputeRange(canvas);
  // A restart begins again from kStateNone, because the ranges found so far in this pass may no
  // longer hold.
  if (r == kStateRestart) {
    Invalidate(kStateNone);
    *restart = true;
    return state;
  }
  if (r < kStateRange) return fail();
  if (A && A->state < kStateComputed && A->ComputeTicks(canvas) < kStateComputed) return fail();
  for (auto& a : axes_)
    if (a->ComputeTicks(canvas) < kStateComputed) return fail();
  if (!LayoutVertical(canvas)) return fail();
  // LayoutVertical has set zoneWidthAvailable by now; LayoutHorizontal, next, divides that width
  // by the argument tick count.
  r = time ? argAxis_->ComputeTimeTicks(canvas) : argAxis_->ComputeTicks(canvas);
  if (r == kStateRestart) {
    Invalidate(kStateNone);
    *restart = true;
    return state;
  }
  if (r < kStateComputed) return fail();
  LayoutHorizontal(canvas);
  // In format 3 the graphs share one argument array, so it is worked out once, before the columns
  // are built.
  if (dataFormat == 3 && FAILED(ComputeSharedArguments())) return fail();
  for (auto& g : graphs_)
    if (g->BuildColumns() < kStateComputed) return fail();
  state = kStateComputed;
  return state;
}

// Repeats PrepareOnce until it succeeds, fails or has restarted too often. A picture already
// computed or drawn returns at once, so changes take effect only after an Invalidate.
int8_t Tpict::Prepare(TCanvas& canvas) {
  if (state >= kStateComputed) return state;
  try {
    // An axis that keeps asking for a restart (a view it cannot show) leaves the picture invalid.
    for (int round = 0;; ++round) {
      bool restart = false;
      const int8_t r = PrepareOnce(canvas, &restart);
      if (!restart) return r;
      // Rounds count from 0, so there are at most kPrepareRestarts + 1 passes.
      if (round >= kPrepareRestarts) {
        Invalidate(kStateNone);
        return state;
      }
    }
  } catch (...) {
    ReportError(1036, kDrawException, 1026);
  }
  return state;
}

// Paints the whole picture unless it is already drawn. The attributes are kept by address in
// current, and SetActiveGraph reads them after this call has returned, so they must outlive it.
void Tpict::Draw(TCanvas& canvas, const TpictAttr& attributes, const RECT& rect) {
  if (state == kStateDrawn) return;
  current = &attributes;
  TCanvas* previousOutput = output;
  try {
    // The mapping comes first because Prepare measures text and offsets through this canvas.
    SetMapping(canvas.dc(), rect);
    clipRect = rect;
    output = &canvas;
    cursor.Show(false);
    const int8_t r = Prepare(canvas);
    // Background and frame are painted even when Prepare failed, so a picture that cannot be shown
    // appears as an empty frame.
    canvas.Brush.Color = attributes.backColor;
    canvas.Brush.Clear = false;
    canvas.Pen = attributes.framePen;
    canvas.Pen.Mode = pmCopy;
    canvas.Rectangle(1, 1, kPageWidth, kPageHeight);
    if (r >= kStateComputed) {
      if (argAxis_ && argAxis_->state < kStateDrawn) argAxis_->DrawArgumentAxis(canvas, attributes);
      for (auto& a : axes_)
        if (a->state < kStateDrawn) a->DrawValueAxis(canvas, attributes, true);
      // The active graph is left for last so that it lies on top of the others.
      for (auto& g : graphs_)
        if (g.get() != activeGraph_ && g->state < kStateDrawn) g->Draw(canvas, attributes, true);
      if (activeGraph_ && activeGraph_->state < kStateDrawn) activeGraph_->Draw(canvas, attributes, true);
      // Must be set before the call to SetActiveGraph below, which on an undrawn picture would
      // merely note the graph for later.
      state = kStateDrawn;
      if (!graphs_.empty()) {
        if (activeGraph_) {
          for (auto& g : graphs_) g->ShowLabels(attributes, true);
          RefreshCursor();
          cursor.Show(true);
        } else {
          // Brings back the graph that was active before, provided it is still in the picture, and
          // otherwise takes the first one.
          SetActiveGraph(previousActive && IndexOf(previousActive) >= 0 ? previousActive : graphs_.front().get());
        }
      }
    }
  } catch (...) {
    ReportError(1037, kDrawException, 1026);
  }
  // Reached after an exception too, so output does not keep pointing at a canvas that may be gone.
  output = previousOutput;
}

// On a drawn picture the old and new graphs and their axes are repainted in place, without a full
// redraw. On an undrawn one the choice is stored in previousActive and Draw carries it out.
void Tpict::SetActiveGraph(TgrGraph* graph) {
  try {
    if (State() < kStateDrawn) {
      // Not drawn yet: the next drawing activates the graph asked for (or the one active now).
      if (graph)
        previousActive = graph;
      else if (activeGraph_)
        previousActive = activeGraph_;
      activeGraph_ = nullptr;
    } else if (graph != activeGraph_) {
      const TpictAttr& attributes = *current;
      WithFeedbackCanvas([&](TCanvas& canvas) {
        if (TgrGraph* old = activeGraph_) {
          cursor.Show(false);
          previousActive = old;
          // The first call runs while the graph is still active and the second once it is not, so
          // activeGraph_ has to change between them. The new graph below goes through the same
          // steps in reverse.
          old->Draw(canvas, attributes, false);
          activeGraph_ = nullptr;
          old->Draw(canvas, attributes, true);
          // With activeGraph_ cleared the axis is painted in the grid colour; false leaves out the
          // grid lines. If the new graph uses the same axis, it is painted again below in the
          // active colours.
          old->Axis()->DrawValueAxis(canvas, attributes, false);
        }
        if (graph) {
          graph->Draw(canvas, attributes, false);
          activeGraph_ = previousActive = graph;
          graph->Draw(canvas, attributes, true);
          graph->Axis()->DrawValueAxis(canvas, attributes, false);
          for (auto& g : graphs_) g->ShowLabels(attributes, true);
          RefreshCursor();
        }
      });
      // Without a canvas nothing was drawn; the references move all the same.
      if (graph && activeGraph_ != graph) activeGraph_ = previousActive = graph;
      // The old graph stays in previousActive, so a later full drawing can activate it again.
      if (!graph) {
        if (activeGraph_) previousActive = activeGraph_;
        activeGraph_ = nullptr;
      }
    }
    // Fires even when the graph was already active or the picture is not drawn yet. An exception
    // from the handler ends in the catch below.
    if (OnDataChange) OnDataChange(0, CursorValue(), CursorArgument());
  } catch (...) {
    ReportError(1103, kDrawException, 1026);
  }
}

// Returns 0 when the trend was found and is visible, 1 otherwise, in which case the active graph
// stays as it was.
int Tpict::ActivateTrend(ULONG tagId) {
  TgrGraph* g = GraphByTag(tagId);
  if (!g || !g->Visible()) return 1;
  SetActiveGraph(g);
  return 0;
}

void Tpict::SetAllUserMode() {
  if (argAxis_) argAxis_->SetMode(1);
  for (auto& a : axes_) a->SetMode(1);
}

// Tells whether any axis really left user mode; axes already automatic are not touched.
bool Tpict::SetAllAutomatic() {
  bool any = false;
  if (argAxis_ && argAxis_->mode == 1) argAxis_->SetMode(0), any = true;
  for (auto& a : axes_)
    if (a->mode == 1) a->SetMode(0), any = true;
  return any;
}

// ---- Axis drawing ----
void TgrAxe::DrawArgumentAxis(TCanvas& canvas, const TpictAttr& attributes) {
  if (kind_ != 0) return;
  const auto& g = owner_->geometry;
  canvas.Font = attributes.axis.font;
  canvas.Pen = attributes.axis.pen;
  canvas.Pen.Mode = pmCopy;
  canvas.SetBkMode(qx::chart::TRANSPARENT);
  const int h = canvas.TextHeight(QStringLiteral("0"));
  const int y = g[kArgAxisY];
  // The line runs leftward to the outermost left value axis, or to the zone edge when there are no
  // value axes.
  const int end = owner_->AxisCount() ? owner_->ValueAxis(0)->position - 1 : g[kZoneLeft];
  canvas.MoveTo(g[kArgAxisRight], y);
  canvas.LineTo(end, y);
  const bool screen = isScreen(attributes);
  // On the screen the tick length goes through the device mapping; elsewhere it follows the digit
  // height and so scales with the font.
  const int tickTop = screen ? OffsetY(canvas, y, -5) : y + h / 3;
  const int textTop = OffsetY(canvas, y, screen ? 6 : 1);
  const TColor grid = GridColour(attributes.backColor);
  const int count = TickCount();
  // Months differ in length, so their ticks are placed by time and not by the even step.
  const bool months = IsTimeAxis() && timeUnit == tuMonth;
  double x = g[kZoneLeft];
  for (int i = 0; i < count; ++i) {
    const int xi = TruncToPos(x);
    // The first tick falls on the zone's left edge and gets no mark. The last gets one when there
    // is exactly one value axis, since a second axis would stand there: of 6 ticks, two axes mark
    // 1 to 4 and one axis marks 1 to 5.
    const bool marked = i != 0 && !(i == count - 1 && owner_->AxisCount() != 1);
    if (marked) {
      if (attributes.showGrid) {
        const TPen saved = canvas.Pen;
        canvas.Pen = TPen{grid, 2, 1};
        canvas.MoveTo(xi, y + 1);
        canvas.LineTo(xi, g[kValueAxisTop]);
        canvas.Pen = saved;
      }
      canvas.MoveTo(xi, y);
      canvas.LineTo(xi, tickTop);
    }
    if (i != count - 1) {
      const QString text = TickText(i * tickStep, (i - 1) * tickStep);
      RECT r{xi, textTop, xi, textTop};
      // Measures the text first, then centres it on the tick: at 1000 with width 301 it spans 850
      // to 1151.
      canvas.DrawText(text, &r, qx::chart::DT_CALCRECT);
      const int w = r.right - r.left;
      r.left = xi - w / 2;
      r.right = r.left + w;
      canvas.DrawText(text, &r, qx::chart::DT_CENTER);
    }
    // Places the next month tick in proportion to its time: a range of 0 to 365 on a width of 3650
    // puts value 31 at 310 from the zone's left edge. An empty range or width would divide by
    // zero, so the even step is used then.
    if (months && displayedMax > displayedMin && g[kZoneWidth] > 0)
      x = g[kZoneLeft] +
          (TickValue((i + 1) * tickStep) - displayedMin) / ((displayedMax - displayedMin) / g[kZoneWidth]);
    else
      x += g[kArgStep];
  }
  {
    TextAlignGuard align(canvas, qx::chart::TA_RIGHT);
    // Page y grows upward, so the caption and "10" sit lower by this amount and the exponent
    // stands raised beside them. The parts are right-aligned and written from the right: caption,
    // exponent, then "10".
    const int raise = static_cast<int>(std::ceil(0.2 * h));
    const int cy = textTop - raise;
    const QString caption = Caption();
    canvas.TextOut(g[kArgCaptionRight], cy, caption);
    if (exponent != 0) {
      const int start = g[kArgCaptionRight] - canvas.TextWidth(caption);
      const QString e = QString::number(exponent);
      canvas.TextOut(start, cy + raise, e);
      canvas.TextOut(start - canvas.TextWidth(e), cy, QStringLiteral("10"));
    }
  }
  state = kStateDrawn;
}

// Draws one value axis with ticks, texts and caption. SetActiveGraph passes false for full to
// recolour the axis alone, without drawing the grid again.
void TgrAxe::DrawValueAxis(TCanvas& canvas, const TpictAttr& attributes, bool full) {
  if (kind_ == 0) return;
  const auto& g = owner_->geometry;
  const bool left = index % 2 == 0;
  const TColor grid = GridColour(attributes.backColor);
  const bool active = owner_->ActiveGraph() && owner_->ActiveGraph()->Axis() == this;
  canvas.Font = attributes.axis.font;
  canvas.Pen = attributes.axis.pen;
  canvas.Pen.Mode = pmCopy;
  // An axis that does not belong to the active graph has line and text in the grid colour.
  if (!active) canvas.Pen.Color = canvas.Font.Color = grid;
  canvas.SetBkMode(qx::chart::TRANSPARENT);
  const int h = canvas.TextHeight(QStringLiteral("0"));
  canvas.MoveTo(position, g[kArgAxisY] + 1);
  canvas.LineTo(position, g[kValueAxisTop]);
  const bool screen = isScreen(attributes);
  // Ticks point into the zone and texts stand on the outer side, so the signs swap between left
  // and right axes.
  const int tickEnd = screen ? OffsetX(canvas, position, left ? 5 : -5) : position + (left ? h / 3 : -(h / 3));
  const int textX = OffsetX(canvas, position, left ? -2 : 2);
  const int count = TickCount();
  // Value axes share the same rows, so one of them draws the grid for all. It runs to the
  // innermost right axis or, without one, to the end of the argument axis.
  if (full && attributes.showGrid && index == owner_->InnermostLeft()) {
    const int ir = owner_->InnermostRight();
    const int xEnd = ir >= 0 ? owner_->ValueAxis(ir)->position : g[kArgAxisRight];
    const TPen saved = canvas.Pen;
    canvas.Pen = TPen{grid, 2, 1};
    for (int i = 1; i < count; ++i) {
      const int y = g[kZoneBottom] + i * g[kValueStep];
      canvas.MoveTo(position + 1, y);
      canvas.LineTo(xEnd, y);
    }
    canvas.Pen = saved;
  }
  QString last;
  {
    TextAlignGuard align(canvas, left ? qx::chart::TA_RIGHT : qx::chart::TA_LEFT);
    for (int i = 0; i < count; ++i) {
      const int y = g[kZoneBottom] + i * g[kValueStep];
      if (i > 0) {
        canvas.MoveTo(position, y);
        canvas.LineTo(tickEnd, y);
      }
      last = TickText(i * tickStep, (i - 1) * tickStep);
      // The first text stands above its tick, clear of the argument axis; the others are centred.
      // With h = 100, a tick at 1000 has its text from 1100 down to 1000, and a later one at 2000
      // from 2050 to 1950.
      canvas.TextOut(textX, i > 0 ? y + h / 2 : y + h, last);
    }
    const int cy = g[kValueCaptionY] + canvas.TextHeight(last);
    const int raise = static_cast<int>(std::ceil(0.2 * h));
    const QString caption = Caption();
    const QString e = QString::number(exponent);
    // Left captions are right-aligned and built backward from textX, right ones forward, so both
    // read "10", exponent, caption.
    if (left) {
      canvas.TextOut(textX, cy, caption);
      if (exponent != 0) {
        const int start = textX - canvas.TextWidth(caption);
        canvas.TextOut(start, cy + raise, e);
        canvas.TextOut(start - canvas.TextWidth(e), cy, QStringLiteral("10"));
      }
    } else {
      int x = textX;
      if (exponent != 0) {
        canvas.TextOut(x, cy, QStringLiteral("10"));
        x += canvas.TextWidth(QStringLiteral("10"));
        canvas.TextOut(x, cy + raise, e);
        x += canvas.TextWidth(e);
      }
      canvas.TextOut(x, cy, caption);
    }
  }
  state = kStateDrawn;
}

}  // namespace curveview
