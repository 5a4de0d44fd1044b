// Marks of single points: labels, the extremum search, the vertical cursor (an exclusive-or
// overlay) and the pick of the graph nearest to a point.
#include <algorithm>
#include <cmath>

#include "init_var.h"
#include "tpict.h"

namespace curveview {

namespace {

// Sets the raster operation back to copying on every way out.
class CopyPenGuard {
 public:
  explicit CopyPenGuard(TCanvas& canvas) : canvas_(canvas) {}
  // The mode is reset in two places, on the canvas pen and on the device context itself, so
  // neither is left in exclusive-or when Draw() ends early or throws. The guard keeps a reference,
  // so the canvas must outlive it.
  ~CopyPenGuard() {
    canvas_.Pen.Mode = pmCopy;
    canvas_.dc().SetROP2(qx::chart::R2_COPYPEN);
  }
  CopyPenGuard(const CopyPenGuard&) = delete;
  CopyPenGuard& operator=(const CopyPenGuard&) = delete;

 private:
  TCanvas& canvas_;
};

// A column can gather several samples, so its argument is their mean: a sum of 30 over 3 samples
// gives 10. An empty column gives 0 instead of a division by zero.
double meanArgument(const TgrArray::Cell& c) { return c.count ? c.argumentSum / c.count : 0.0; }

}  // namespace

// ---- Labels ----
TgrLabel::TgrLabel(TgrGraph* g, int column, double v, double a, uint8_t k, bool vert)
    : vertical(vert), left(column), value(v), argument(a), graph(g), kind(k) {}

// Returns an empty string when there is nothing to attach the text to or both parts are switched
// off; Draw() then leaves just the tick mark.
QString TgrLabel::Text(const TpictAttr* attributes) const {
  if (!attributes || !graph || !graph->Picture()) return {};
  const Tpict* p = graph->Picture();
  const TpictParams& o = p->params;
  if (!o.labelShowValue && !o.labelShowArgument) return {};
  const TlabelAttr& la = Attributes(*attributes);
  const int d = la.digits;
  QString v, a;
  if (o.labelShowValue) v = FormatFixed(value, d, DecimalsFor(d, value));
  if (o.labelShowArgument) {
    if (p->argType == kTrendArgTime)
      a = FormatArgumentDateTime(argument, QString::fromStdString(la.dateFormat), QString::fromStdString(la.timeFormat),
                                 la.showMs);
    else
      a = FormatFixed(argument, d, DecimalsFor(d, argument));
  }
  if (!v.isEmpty() && !a.isEmpty()) return v + QStringLiteral("  ") + a;
  return v + a;
}

TFont TgrLabel::Font(const TpictAttr& attributes) const {
  TFont f = Attributes(attributes).font;
  // Escapement counts tenths of a degree counterclockwise, so -900 turns the text a quarter
  // clockwise.
  f.Escapement = vertical ? -900 : 0;
  return f;
}

// Works out the label's rectangle in page units from its value and argument; Draw() and the hiding
// branch of Show() rely on the numbers left here. Returns false, with the old rectangle kept, when
// an axis is absent or cannot give a position.
bool TgrLabel::Place(TCanvas& canvas, const TpictAttr& attributes) {
  Tpict* p = graph ? graph->Picture() : nullptr;
  if (!p || !p->ArgumentAxis() || !graph->Axis()) return false;
  int x = 0, y = 0;
  if (!graph->Axis()->ValueToPos(value, &y) || !p->ArgumentAxis()->ValueToPos(argument, &x)) return false;
  // The text starts half a tick width to the right of the point. Draw() subtracts the same half to
  // find the point again, so both places must change together.
  left = x + tickWidth / 2;
  bottom = y;
  const TFont saved = canvas.Font;
  canvas.Font = Font(attributes);
  const QString text = Text(&attributes);
  const int w = canvas.TextWidth(text), h = canvas.TextHeight(text);
  if (!vertical) {
    right = std::min(left + w, kPageWidth - 1);
    top = bottom + h;
  } else {
    // The extent in device pixels, turned by a quarter and taken back to page units.
    const qx::chart::ChartDC& dc = canvas.dc();
    // The two page scales can differ, so a turned length cannot be taken over directly. With w =
    // 200, sx = 0.5 and sy = 0.25 the text is 100 pixels long, which makes 400 page units of
    // height.
    const double sx = std::fabs(dc.scaleX()), sy = std::fabs(dc.scaleY());
    const double wd = w * sx, hd = h * sy;
    right = left + (sx > 0 ? TruncToPos(std::lround(hd) / sx) : 0);
    // Vertical text hangs from top, so limiting top to the page moves the whole text down instead
    // of cutting off its start.
    top = std::min(bottom + (sy > 0 ? TruncToPos(std::lround(wd) / sy) : 0), kPageHeight - 1);
  }
  canvas.Font = saved;
  return true;
}

// Uses the rectangle from the last Place(). Tpict::State() is the lowest state of the parts, so a
// single axis or graph that is not yet drawn keeps the label off the canvas.
void TgrLabel::Draw(TCanvas& canvas, const TpictAttr& attributes) {
  Tpict* p = graph ? graph->Picture() : nullptr;
  if (!p || p->State() != kStateDrawn) return;
  const TlabelAttr& la = Attributes(attributes);
  canvas.Pen = TPen{la.tickColor, 0, tickWidth};
  const int x = left - tickWidth / 2;
  // bottom is the y of the point itself, so the tick reaches half its length to either side of it.
  canvas.MoveTo(x, bottom + tickLength / 2);
  canvas.LineTo(x, bottom - tickLength / 2);
  const QString text = Text(&attributes);
  if (text.isEmpty()) return;
  const TFont saved = canvas.Font;
  canvas.Font = Font(attributes);
  canvas.SetBkColor(la.backColor);
  canvas.SetBkMode(la.transparent ? qx::chart::TRANSPARENT : qx::chart::OPAQUE);
  if (vertical) {
    // Turned a quarter clockwise: the text runs down from the top right corner.
    const UINT old = canvas.SetTextAlign(qx::chart::TA_LEFT | qx::chart::TA_TOP);
    canvas.TextOut(right, top, text);
    canvas.SetTextAlign(old);
  } else {
    RECT r{left, top, right, bottom};
    canvas.DrawText(text, &r, qx::chart::DT_SINGLELINE | qx::chart::DT_VCENTER);
  }
  canvas.SetBkMode(qx::chart::TRANSPARENT);
  canvas.Font = saved;
}

// Showing places and draws the label at once; hiding draws nothing and asks for a repaint of the
// area instead.
void TgrLabel::Show(const TpictAttr& attributes, bool show) {
  Tpict* p = graph ? graph->Picture() : nullptr;
  if (!p) return;
  if (show) {
    p->WithFeedbackCanvas([&](TCanvas& canvas) {
      // The cursor is an exclusive-or overlay that is erased by drawing it again. A label painted
      // over it would spoil that second drawing, so the cursor is taken off first and put back
      // afterwards, also when placing or drawing throws.
      const bool cursorShown = p->cursor.visible;
      if (cursorShown) p->cursor.Show(false);
      try {
        // A label that cannot be placed stays in the graph's list with shown false, and a later
        // Show() tries again.
        shown = Place(canvas, attributes);
        if (shown) Draw(canvas, attributes);
      } catch (...) {
        if (cursorShown) p->cursor.Show(true);
        throw;
      }
      if (cursorShown) p->cursor.Show(true);
    });
  } else if (shown) {
    shown = false;
    // The tick sticks out to the left of the rectangle and below it, hence the extra margin on
    // those two sides.
    p->InvalidateRect(left - tickWidth - 1, bottom - tickLength, right, top);
  }
}

// ---- Labels of a graph ----
int TgrGraph::AddLabel(const TpictAttr& attributes, int column, uint8_t kind, bool vertical, bool minimum) {
  // Returns the index of the new label, or -1 for a column out of range or without a value.
  // ValueAtColumn() serves here as a test; the label's value comes from the cell's minimum or
  // maximum.
  if (column < 0 || column >= kColumnCount) return -1;
  const TgrArray::Cell& c = cells_.At(column);
  double v = 0.0;
  if (c.count == 0 || !ValueAtColumn(column, true, &v)) return -1;
  labels_.push_back(
      std::make_unique<TgrLabel>(this, column, minimum ? c.minimum : c.maximum, meanArgument(c), kind, vertical));
  const int index = static_cast<int>(labels_.size()) - 1;
  // Before the graph is past the range state there are no positions to draw at, so the label is
  // just stored.
  if (state > kStateRange) labels_.back()->Show(attributes, true);
  return index;
}

// Takes the candidates from the front, so it depends on FindExtremums() having put the best ones
// there. The labels get kind 0, by which DeleteLabels() recognises them; a candidate of kind 0 is
// a minimum.
void TgrGraph::AddExtremumLabels(const TpictAttr& attributes, const std::vector<tGrExtremum>& candidates, int count) {
  if (candidates.empty() || state < kStateComputed || !visible_ || columns_.empty() || count <= 0) return;
  const size_t n = std::min(static_cast<size_t>(count), candidates.size());
  for (size_t i = 0; i < n; ++i)
    AddLabel(attributes, candidates[i].column, 0, !picture_->params.horizontalLabels, candidates[i].kind == 0);
}

int TgrGraph::DeleteLabel(const TpictAttr* attributes, int index) {
  if (index < 0 || index >= LabelCount() || !labels_[static_cast<size_t>(index)]) return -1;
  // Must come before the erase, which destroys the label together with the rectangle to be
  // repainted. Without attributes the label goes without a repaint.
  if (attributes) labels_[static_cast<size_t>(index)]->Show(*attributes, false);
  labels_.erase(labels_.begin() + index);
  return index;
}

void TgrGraph::DeleteLabels(const TpictAttr* attributes, bool extremumOnly) {
  // Runs backwards because erasing a label moves the later ones down by one; a forward loop would
  // skip the label after each deletion.
  for (int i = LabelCount() - 1; i >= 0; --i)
    if (!extremumOnly || labels_[static_cast<size_t>(i)]->kind == 0) DeleteLabel(attributes, i);
}

// Distance is measured along the argument alone. On a tie the earlier label wins, and a graph
// without labels gives null.
TgrLabel* TgrGraph::NearestLabel(double argument) const {
  TgrLabel* best = nullptr;
  double distance = 0.0;
  for (const auto& l : labels_) {
    const double d = std::fabs(l->argument - argument);
    if (!best || d < distance) best = l.get(), distance = d;
  }
  return best;
}

void TgrGraph::ShowLabels(const TpictAttr& attributes, bool show) {
  for (auto& l : labels_) l->Show(attributes, show && visible_);
}

void TgrGraph::RedirectLabels(const TpictAttr& attributes) {
  for (auto& l : labels_) {
    // Hidden before the direction changes, since the area to repaint is the rectangle of the old
    // direction. Show() then places the label anew.
    l->Show(attributes, false);
    l->vertical = !picture_->params.horizontalLabels;
    if (visible_) l->Show(attributes, true);
  }
}

// Collects local extremes by comparing each column with its neighbours; minima use the same tests
// with the sign s turned. A flat top or bottom is reported once, at its first column. A refused
// search returns false and leaves the list as it was; a search that finds nothing returns true
// with an empty list.
bool TgrGraph::FindExtremums(std::vector<tGrExtremum>* candidates, bool maxima, int count) const {
  if (!candidates) return false;
  if (state < kStateComputed || !visible_ || columns_.empty() || count <= 0) return false;
  candidates->clear();
  candidates->reserve(400);
  constexpr double e = 1e-12;
  const double s = maxima ? 1.0 : -1.0;
  const uint8_t kind = maxima ? 1 : 0;
  const size_t n = columns_.size();
  // Column where a plateau began after a rise (a fall for minima), or -1. For maxima, 1, 3, 3, 2
  // sets it at the first 3 and reports that column when the 2 follows; 1, 3, 3, 4 drops it, as the
  // curve goes on rising.
  int pending = -1;
  double pendingValue = 0.0;
  auto add = [&](int column, double v) { candidates->push_back(tGrExtremum{kind, v, column}); };
  for (size_t k = 0; k < n; ++k) {
    const int x = columns_[k].x;
    double v = 0.0, vp = 0.0, vn = 0.0;
    // A column is also passed over when an existing neighbour has no value, as the comparison
    // would mean nothing.
    if (!ValueAtColumn(x, maxima, &v)) continue;
    const bool hasP = k > 0, hasN = k + 1 < n;
    if (hasP && !ValueAtColumn(columns_[k - 1].x, maxima, &vp)) continue;
    if (hasN && !ValueAtColumn(columns_[k + 1].x, maxima, &vn)) continue;
    if (!hasP && hasN) {
      // The first column has no left neighbour, so a plateau may begin here without a rise.
      if (std::fabs(v - vn) < e) pending = x, pendingValue = v;
      if (s * (v - vn) > e) add(x, v);
    } else if (hasP && !hasN) {
      // A plateau that lasts to the right edge counts as well: the values 5, 5, 5 give one
      // candidate, at the first column.
      if (std::fabs(v - vp) < e && pending >= 0) add(pending, pendingValue);
      if (s * (v - vp) > e) add(x, v);
    } else if (hasP && hasN) {
      const double up = s * (v - vp), down = s * (v - vn);
      if (up > e && down > e) {
        add(x, v);
      } else if (up > e && std::fabs(v - vn) < e) {
        pending = x, pendingValue = v;
      } else if (std::fabs(v - vp) < e && pending >= 0) {
        if (down < -e) {
          pending = -1;
        } else if (down > e) {
          add(pending, pendingValue);
          pending = -1;
        }
      }
    }
  }
  // Just the first count entries are put in order, the rest stay unsorted: maxima 7, 9, 4, 8 with
  // a count of 2 begin with 9, 8.
  const size_t best = std::min(static_cast<size_t>(count), candidates->size());
  std::partial_sort(
      candidates->begin(), candidates->begin() + static_cast<std::ptrdiff_t>(best), candidates->end(),
      [maxima](const tGrExtremum& a, const tGrExtremum& b) { return maxima ? a.value > b.value : a.value < b.value; });
  return true;
}

// ---- Picture-level labels ----
int Tpict::AddHandLabel(int column, uint8_t kind) {
  if (graphs_.empty() || State() != kStateDrawn || !activeGraph_) return -1;
  return activeGraph_->AddLabel(screenAttr, column, kind, !params.horizontalLabels);
}

void Tpict::DeleteNearestLabel() {
  if (graphs_.empty() || State() != kStateDrawn || !activeGraph_) return;
  // The label is found by pointer but deleted by index, hence the search. The loop must end right
  // after the deletion, when the pointer is no longer valid.
  const TgrLabel* l = activeGraph_->NearestLabel(CursorArgument());
  for (int i = 0; l && i < activeGraph_->LabelCount(); ++i)
    if (activeGraph_->Label(i) == l) {
      activeGraph_->DeleteLabel(&screenAttr, i);
      return;
    }
}

void Tpict::DeleteAllLabels(bool extremumOnly) {
  for (auto& g : graphs_) g->DeleteLabels(&screenAttr, extremumOnly);
}

void Tpict::RedirectAllLabels() {
  if (graphs_.empty() || State() != kStateDrawn) return;
  for (auto& g : graphs_) g->RedirectLabels(screenAttr);
}

// ---- Feedback ----
void Tpict::WithFeedbackCanvas(const std::function<void(TCanvas&)>& f) {
  // A nested call, such as the cursor hidden from within TgrLabel::Show(), finds output set and
  // draws on the same canvas instead of asking the owner for another.
  if (output) {
    SetMapping(output->dc(), clipRect);
    f(*output);
    return;
  }
  if (!OnOwnerCanvas) return;
  OnOwnerCanvas([&](TCanvas& canvas) {
    SetMapping(canvas.dc(), clipRect);
    output = &canvas;
    try {
      f(canvas);
    } catch (...) {
      // The borrowed canvas belongs to the owner's callback, so the pointer to it must not outlive
      // the call, even when drawing throws.
      output = nullptr;
      throw;
    }
    output = nullptr;
  });
}

void Tpict::InvalidateRect(int left, int bottom, int right, int top) {
  if (!OnInvalidateRect) return;
  // At least one unit each way, so that an empty clip rectangle still gives a usable surface for
  // the mapping.
  const int w = std::max<int>(1, clipRect.right - clipRect.left), h = std::max<int>(1, clipRect.bottom - clipRect.top);
  qx::chart::ChartDC dc(QSize(clipRect.right + 1, clipRect.bottom + 1).expandedTo(QSize(w, h)), 96, 96);
  SetMapping(dc, clipRect);
  // One pixel more on every side makes up for rounding from page units to pixels.
  OnInvalidateRect(dc.toDeviceRect(RECT{left, top, right, bottom}).adjusted(-1, -1, 1, 1));
}

void Tpict::InvalidateOwner() {
  if (OnInvalidateOwner) OnInvalidateOwner();
}

// ---- Cursor ----
bool T_cursor::Move(int how, int n) {
  // how selects the move: 0 finds the stored argument again, 1 goes to column n, 2 to the first
  // cell, 3 back by n, 4 to the middle of the displayed range, 5 forward by n, 6 to the last cell.
  // The result tells whether the column changed.
  Tpict* p = picture_;
  TgrGraph* g = p->ActiveGraph();
  if (!g) return false;
  // Erasing repeats the drawing at the current column, so it has to happen before column changes.
  Show(false);
  const int old = column;
  TgrArray& cells = g->MutableCells();
  const TgrAxe* arg = p->ArgumentAxis();
  auto byArgument = [&] {
    int x = p->geometry[kZoneLeft];
    if (!arg || !arg->ValueToPos(argument, &x)) x = p->geometry[kZoneLeft];
    cells.GoTo(x);
  };
  switch (how) {
    case 4:
      if (arg) argument = (arg->displayedMin + arg->displayedMax) / 2;
      [[fallthrough]];
    case 0:
      if (column >= 0)
        byArgument();
      else
        cells.First();
      break;
    case 1:
      cells.GoTo(n);
      break;
    case 2:
      cells.First();
      break;
    case 3:
      if (n == 1) {
        cells.Previous();
      } else {
        const TgrArray::Cell* c = cells.GoTo(std::max(old - n, 0));
        // When the jump ends on the column it started from, a single step is tried instead, so
        // that the cursor does not stick there.
        if (c && cells.CurrentIndex() == old) cells.Previous();
      }
      break;
    case 5:
      if (n == 1) {
        cells.Next();
      } else {
        const TgrArray::Cell* c = cells.GoTo(std::min(old + n, kColumnCount - 1));
        if (c && cells.CurrentIndex() == old) cells.Next();
      }
      break;
    case 6:
      cells.Last();
      break;
    default:
      break;
  }
  // A step can leave the array without a current cell, so it is looked up once more at the current
  // index. If that fails too, column becomes -1 and Draw() shows nothing.
  if (!cells.Current()) cells.GoTo(cells.CurrentIndex());
  column = cells.Current() ? cells.CurrentIndex() : -1;
  // Kept so that a later Move(0) can find the same argument after the axis range has changed.
  if (column >= 0 && arg) argument = arg->PosToValue(column);
  Show(true);
  return column != old;
}

// On images, showing and hiding are the same drawing, as the second exclusive-or restores the
// pixels. The early return is therefore essential: drawing twice for one state would turn the
// cursor off while visible says on.
void T_cursor::Show(bool show) {
  if (show == visible) return;
  picture_->WithFeedbackCanvas([this](TCanvas& canvas) { Draw(canvas); });
  visible = show;
}

void T_cursor::Draw(TCanvas& canvas) {
  Tpict* p = picture_;
  if (!p->ActiveGraph() || column < 0 || !p->current) return;
  const TpictAttr& a = *p->current;
  const bool screen = a.kind == kScreenAttr;
  CopyPenGuard guard(canvas);
  canvas.Font = a.axis.font;
  const int h0 = canvas.TextHeight(QStringLiteral("0"));
  // Exclusive-or exists only on images; printers and PDF get plain pens in the overlay's own colours.
  const bool raster = canvas.dc().image() != nullptr;
  const TPenMode mode = raster ? pmXor : pmCopy;
  // The pen is chosen so that exclusive-or with the background gives red: on 0xFFFFFF the pen is
  // 0xFFFF00, and the two combine to 0x0000FF.
  const TColor red = raster ? (a.backColor ^ 0x0000FF) & 0xFFFFFF : 0x0000FF;
  for (int i = 0; i < p->GraphCount(); ++i) {
    TgrGraph* g = p->Graph(i);
    int y = 0;
    if (!g->YAtColumn(column, &y)) continue;
    const int x1 = screen ? OffsetX(canvas, column, -3) : column - h0 / 4;
    const int x2 = screen ? OffsetX(canvas, column, 3) : column + h0 / 4;
    canvas.Pen = TPen{red, 0, 1, mode};
    canvas.MoveTo(x1, y);
    canvas.LineTo(x2, y);
    const TgrAxe* axis = g->Axis();
    const TgrAttr* pen = g->Pen(a);
    if (!axis || !pen) continue;
    // Axes with an even index get their mark to the right of the axis line, those with an odd
    // index to the left.
    const bool left = axis->index % 2 == 0;
    const int end =
        screen ? OffsetX(canvas, axis->position, left ? 6 : -6) : axis->position + (left ? h0 / 2 : -(h0 / 2));
    canvas.Pen = TPen{raster ? (pen->pen.Color ^ a.backColor) & 0xFFFFFF : pen->pen.Color, 0, 2, mode};
    canvas.MoveTo(axis->position, y);
    canvas.LineTo(end, y);
  }
  canvas.Pen = TPen{red, 0, 1, mode};
  const int bottom = p->geometry[kZoneBottom];
  canvas.MoveTo(column, bottom);
  canvas.LineTo(column, bottom + p->geometry[kZoneHeight]);
}

double Tpict::CursorValue() const {
  const TgrArray::Cell* c = activeGraph_ ? activeGraph_->Cells().Current() : nullptr;
  return c ? c->maximum : 0.0;
}

// Prefers the mean argument of the samples in the current cell; without a cell it falls back to
// the axis position of the cursor column, and without an axis to 0.
double Tpict::CursorArgument() const {
  const TgrArray::Cell* c = activeGraph_ ? activeGraph_->Cells().Current() : nullptr;
  if (c) return meanArgument(*c);
  return argAxis_ ? argAxis_->PosToValue(cursor.column) : 0.0;
}

// A cursor without a column starts at the first cell. After a jump request the stored argument
// decides, otherwise the cursor stays at its column and takes on the argument now found there.
void Tpict::RefreshCursor() {
  if (cursor.column < 0) {
    cursor.Move(2, 0);
  } else if (cursorJump) {
    cursor.Move(0, 0);
    cursorJump = false;
  } else {
    cursor.Move(1, cursor.column);
  }
}

// Compares vertical distances in column x, the earlier graph winning a tie. If no graph has a
// point there the first one is returned, so null means a picture without graphs.
TgrGraph* Tpict::NearestGraph(int x, int y) const {
  TgrGraph* best = nullptr;
  int distance = 0;
  for (const auto& g : graphs_) {
    int yg = 0;
    if (!g->YAtColumn(x, &yg)) continue;
    const int d = std::abs(y - yg);
    if (!best || d < distance) best = g.get(), distance = d;
  }
  if (!best && !graphs_.empty()) best = graphs_.front().get();
  return best;
}

}  // namespace curveview
