// The trend graph: the points of a trend's data block reduced to one cell per logical column, the
// screen columns and the least-squares line over them, the clipped polyline with its bars and
// neighbour segments, the level, approximation and prognosis lines, and the values that the
// cursor and the labels read.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include <QPainter>

#include "tpict.h"

namespace curveview {

namespace {

// Fields are not all aligned for their type, such as the 32-bit argument at offset 2 in Rec2;
// copying the bytes avoids a misaligned read.
template <class T>
T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::string nameOf(const char16_t* units, int max) {
  char16_t buffer[kTrendNameLength];
  const int n = std::min(max, kTrendNameLength);
  std::memcpy(buffer, units, sizeof(char16_t) * static_cast<size_t>(n));
  int len = 0;
  while (len < n && buffer[len] != 0) ++len;
  return QString::fromUtf16(buffer, len).toStdString();
}

// Records of the data formats: size, value and argument.
struct Rec11 {
  // A float value at offset 0, then the low half of the FILETIME at 4 and the high half at 8.
  // finiteArgument lets walk leave out the test of the argument.
  static constexpr size_t size = sizeof(tData1_1);
  static constexpr bool finiteArgument = true;  // from an integer
  double value(const uint8_t* r) const { return load<float>(r); }
  double argument(const uint8_t* r) const {
    FILETIME ft;
    ft.dwLowDateTime = load<uint32_t>(r + 4);
    ft.dwHighDateTime = load<uint32_t>(r + 8);
    return trendFileTimeDays(ft);
  }
};
struct Rec12 {
  static constexpr size_t size = sizeof(tData1_2);
  static constexpr bool finiteArgument = false;
  double value(const uint8_t* r) const { return load<float>(r); }
  double argument(const uint8_t* r) const { return load<float>(r + 4); }
};
// Values are raw 16-bit numbers turned into k * raw + b: raw 100 with k = 0.5 and b = -10 gives
// 40. The raw 32-bit argument goes through the picture's map.
struct Rec2 {
  static constexpr size_t size = sizeof(tData2);
  static constexpr bool finiteArgument = false;
  double k, b;
  TRawArgumentMap arg;
  double value(const uint8_t* r) const { return load<uint16_t>(r) * k + b; }
  double argument(const uint8_t* r) const { return arg(load<uint32_t>(r + 2)); }
};
// Has no argument of its own: a value belongs to the entry with the same index among the arguments
// that the trends share.
struct Rec3 {
  static constexpr size_t size = sizeof(tData3);
  double k, b;
  double value(const uint8_t* r) const { return load<uint16_t>(r) * k + b; }
};

// The column of an argument in the view as TgrAxe::ValueToPos places it, floor((x - lo) / step) +
// origin. The column found last is kept with the arguments that surely fall into it (its bounds
// less a margin well above the rounding of the quotient), so the points of one column cost a
// comparison; any other argument is placed by the division itself.
class ColumnMap {
 public:
  ColumnMap(const TgrAxe& axis, const Tpict& pict) : axis_(axis) {
    const int size = pict.geometry[axis.Kind()];
    origin_ = pict.geometry[kZoneLeft + axis.Kind()];
    lo_ = axis.displayedMin;
    if (size == 0) return;
    step_ = (axis.displayedMax - axis.displayedMin) / size;
    const double magnitude = std::max(std::fabs(axis.displayedMin), std::fabs(axis.displayedMax));
    margin_ = 16 * magnitude * std::numeric_limits<double>::epsilon() + 1e-9 * step_;
    // With the margin below a quarter of a step, the bounds of a column leave at least half of it
    // for the short cut. Otherwise each argument goes through the division.
    fast_ = std::isfinite(lo_) && std::isfinite(step_) && step_ > 0 && margin_ < step_ / 4;
  }
  // x lies in the displayed range.
  int column(double x) {
    if (x >= safeLo_ && x < safeHi_) return last_;
    last_ = -1;
    axis_.ValueToPos(x, &last_);
    // For a view of 0 to 100 on a size of 200 with origin 50, x = 25 gives column 100 and the
    // bounds 25 and 25.5, each drawn in by the margin.
    if (fast_ && last_ >= 0 && last_ < kColumnCount) {
      const double k = last_ - origin_;
      safeLo_ = lo_ + k * step_ + margin_;
      safeHi_ = lo_ + (k + 1) * step_ - margin_;
    }
    return last_;
  }

 private:
  const TgrAxe& axis_;
  double lo_ = 0.0, step_ = 0.0, margin_ = 0.0;
  double safeLo_ = HUGE_VAL, safeHi_ = -HUGE_VAL;
  int origin_ = 0, last_ = -1;
  bool fast_ = false;
};

// The walk over a trend's points in argument order, from the first point that is not before the
// view (a binary search: the points before it are skipped unread), up to the first point past it.
struct FillTarget {
  TgrArray& cells;
  const TgrAxe& argAxis;
  ColumnMap& columns;
  TNeighbour& left;
  bool& hasLeft;
  TNeighbour& right;
  bool& hasRight;
};

// Needs the points in ascending order of argument. After the search each valid point goes into its
// column's cell until one lies past the view. The last valid point before the view and the first
// one past it become the neighbours that DrawNeighbourSegments joins to the edges.
template <class R>
void walk(const R& r, const uint8_t* data, size_t count, FillTarget t) {
  const double lo = t.argAxis.displayedMin, hi = t.argAxis.displayedMax;
  auto at = [&](size_t i) { return data + i * R::size; };
  size_t first = 0, n = count;
  while (n > 0) {
    const size_t half = n / 2;
    if (r.argument(at(first + half)) < lo) {
      first += half + 1;
      n -= half + 1;
    } else {
      n = half;
    }
  }
  // The last point before the start that has a value (samples that are not numbers are left out).
  ptrdiff_t prev = static_cast<ptrdiff_t>(first) - 1;
  while (prev >= 0 && !(std::isfinite(r.value(at(static_cast<size_t>(prev)))) &&
                        std::isfinite(r.argument(at(static_cast<size_t>(prev))))))
    --prev;
  auto neighbour = [&](ptrdiff_t i) {
    return TNeighbour{r.value(at(static_cast<size_t>(i))), r.argument(at(static_cast<size_t>(i)))};
  };
  bool filled = false;
  // The cell being filled, kept here while the points stay in its column (the same steps as
  // TgrArray::Add, in the same order).
  TgrArray::Cell* cell = nullptr;
  TgrArray::Cell run;
  int runColumn = -1;
  for (size_t i = first; i < count; ++i) {
    const uint8_t* rec = at(i);
    const double x = r.argument(rec), v = r.value(rec);
    if ((!R::finiteArgument && !std::isfinite(x)) || !std::isfinite(v)) continue;
    if (x > hi) {
      t.right = {v, x};
      t.hasRight = true;
      // No point fell into the view, but the left neighbour is still wanted, since the line
      // between both neighbours may cross it.
      if (!filled && prev >= 0) t.left = neighbour(prev), t.hasLeft = true;
      break;
    }
    if (x >= lo) {
      if (!filled && prev >= 0) t.left = neighbour(prev), t.hasLeft = true;
      filled = true;
      const int column = t.columns.column(x);
      // A change of column writes the finished cell back and reads the next one, so a cell that
      // already holds points goes on from its counts.
      if (column != runColumn || !cell) {
        if (cell) *cell = run;
        runColumn = column;
        cell = t.cells.CellAt(column);
        if (cell) run = *cell;
      }
      if (cell) {
        const bool firstPoint = run.count == 0;
        ++run.count;
        run.argumentSum += x;
        if (firstPoint) run.minimum = run.maximum = v;
        else if (v > run.maximum) run.maximum = v;
        else if (v < run.minimum) run.minimum = v;
      }
    }
    prev = static_cast<ptrdiff_t>(i);
  }
  // The last cell is still in run, also when the loop was left at a point past the view.
  if (cell) *cell = run;
}

// Without lo the whole trend counts and the arguments are not read; otherwise lo and hi are both
// needed. The negated test leaves out a NaN argument. When nothing fits, the result is false and
// mn and mx keep their values, so the zeros set in Init remain.
template <class R>
bool rangeOf(const R& r, const uint8_t* data, size_t count, const double* lo, const double* hi, double* mn,
             double* mx) {
  bool any = false;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* rec = data + i * R::size;
    if (lo) {
      const double x = r.argument(rec);
      if (!(*lo <= x && x <= *hi)) continue;
    }
    const double v = r.value(rec);
    if (!std::isfinite(v)) continue;
    if (!any) *mn = *mx = v, any = true;
    else if (v > *mx) *mx = v;
    else if (v < *mn) *mn = v;
  }
  return any;
}

bool finitePoint(const TNeighbour& n) { return std::isfinite(n.value) && std::isfinite(n.argument); }

// The segment from neighbour N to C cut at the vertical edge E: the start point, or false.
bool cutAtEdge(POINT n, POINT c, int edge, bool leftSide, int bottom, int top, POINT* out) {
  // Equal x gives no slope to work with. Otherwise the height at the edge is tried first, and if
  // it is outside the band, the crossing with the bottom or top is taken. From (-100, 0) to (100,
  // 200) with edge 0 and a band of 120 to 300, the height at the edge is 100, so the start becomes
  // (20, 120).
  if (c.x == n.x) return false;
  // A neighbour far outside the view lies at an end of the positions: the difference is a double.
  const double e = (static_cast<double>(c.y) - n.y) / (static_cast<double>(c.x) - n.x);
  int y = TruncToPos((static_cast<double>(edge) - n.x) * e + n.y);
  if (y >= bottom && y <= top) {
    *out = {edge, y};
    return true;
  }
  y = y < bottom ? bottom : top;
  if (std::fabs(e) < 1e-12) return false;
  const int x = TruncToPos((static_cast<double>(y) - n.y) / e + n.x);
  // The crossing lies on the far side of c, so the segment does not enter the band before it
  // reaches c.
  if (leftSide ? x > c.x : x < c.x) return false;
  *out = {x, y};
  return true;
}

}  // namespace

// x1 must not be above x2. Then a rising line leaves the band at the bottom on the left and at the
// top on the right, a falling one the other way round, so the sign of the slope tells where to
// cut. With slope 2, intercept 0, a band of 100 to 300 and x from 10 to 200, the heights 20 and
// 400 are cut to 100 and 300, at x 50 and 150. A nearly flat line with one end outside is dropped
// rather than divided by a tiny slope.
bool ClipLineToBand(int& x1, int& x2, int bottom, int top, double slope, double intercept, int& y1, int& y2) {
  y1 = TruncToPos(slope * x1 + intercept);
  y2 = TruncToPos(intercept + slope * x2);
  const bool out1 = y1 < bottom || y1 > top, out2 = y2 < bottom || y2 > top;
  // Both ends on one side: nothing of the line is in the band. Ends on both sides: it crosses.
  if (out1 && out2 && (y1 < bottom) == (y2 < bottom)) return false;
  const bool flat = std::fabs(slope) <= 1e-6;
  if (out1) {
    if (flat) return false;
    y1 = slope > 1e-6 ? bottom : top;
    x1 = TruncToPos((y1 - intercept) / slope);
  }
  if (out2) {
    if (flat) return false;
    y2 = slope > 1e-6 ? top : bottom;
    x2 = TruncToPos((y2 - intercept) / slope);
  }
  return true;
}

// ---- TgrArray ----
void TgrArray::Clear() {
  cells_.fill(Cell{});
  first_ = last_ = current_ = -1;
}

// The first point of a column sets both extremes, so what an empty cell holds does not matter.
// False means either a later point of the column or a column out of range.
bool TgrArray::Add(double value, double argument, int column) {
  if (column < 0 || column >= kColumnCount) return false;
  Cell& c = cells_[static_cast<size_t>(column)];
  const bool firstPoint = c.count == 0;
  ++c.count;
  c.argumentSum += argument;
  if (firstPoint) {
    c.minimum = c.maximum = value;
  } else if (value > c.maximum) {
    c.maximum = value;
  } else if (value < c.minimum) {
    c.minimum = value;
  }
  return firstPoint;
}

// Has to run after filling and before the cells are stepped through: neither Add nor walk keeps
// the ends of the filled columns up to date. With all cells empty the ends stay -1.
void TgrArray::Seal() {
  first_ = last_ = -1;
  for (int i = 0; i < kColumnCount; ++i) {
    if (cells_[static_cast<size_t>(i)].count == 0) continue;
    if (first_ < 0) first_ = i;
    last_ = i;
  }
  current_ = first_;
}

const TgrArray::Cell* TgrArray::First() {
  current_ = first_;
  return Current();
}

const TgrArray::Cell* TgrArray::Last() {
  current_ = last_;
  return Current();
}

// At the end the result is null but the position stays on the last cell found, so Previous goes on
// from there.
const TgrArray::Cell* TgrArray::Next() {
  if (current_ < 0) return nullptr;
  for (int i = current_ + 1; i <= last_; ++i)
    if (cells_[static_cast<size_t>(i)].count) return &cells_[static_cast<size_t>(current_ = i)];
  return nullptr;
}

const TgrArray::Cell* TgrArray::Previous() {
  if (current_ < 0) return nullptr;
  for (int i = current_ - 1; i >= first_ && i >= 0; --i)
    if (cells_[static_cast<size_t>(i)].count) return &cells_[static_cast<size_t>(current_ = i)];
  return nullptr;
}

// Moves to the nearest filled column, and on a tie to the right one: with cells at 10 and 14, x =
// 11 goes to 10 and x = 12 to 14. With no filled cell the position does not change.
const TgrArray::Cell* TgrArray::GoTo(int x) {
  x = std::clamp(x, 0, kColumnCount - 1);
  if (cells_[static_cast<size_t>(x)].count) return &cells_[static_cast<size_t>(current_ = x)];
  int b = x - 1, c = x + 1;
  while (b >= 0 && !cells_[static_cast<size_t>(b)].count) --b;
  while (c < kColumnCount && !cells_[static_cast<size_t>(c)].count) ++c;
  const bool hasB = b >= 0, hasC = c < kColumnCount;
  if (!hasB && !hasC) return nullptr;
  current_ = !hasC || (hasB && x - b < c - x) ? b : c;
  return Current();
}

// An empty column gets a value on the straight line between its filled neighbours: 10 at column 4
// and 20 at column 8 give 12.5 at column 5. Beyond the outermost cells there is no value. Unlike
// GoTo, it leaves the position alone.
bool TgrArray::ValueAt(int x, bool maximum, double* value) const {
  if (x < 0 || x >= kColumnCount) return false;
  auto pick = [&](int i) {
    const Cell& c = cells_[static_cast<size_t>(i)];
    return maximum ? c.maximum : c.minimum;
  };
  if (cells_[static_cast<size_t>(x)].count) {
    *value = pick(x);
    return true;
  }
  int b = x - 1, c = x + 1;
  while (b >= 0 && !cells_[static_cast<size_t>(b)].count) --b;
  while (c < kColumnCount && !cells_[static_cast<size_t>(c)].count) ++c;
  if (b < 0 || c >= kColumnCount) return false;
  const double vb = pick(b), vc = pick(c);
  *value = vb + (vc - vb) * (x - b) / (c - b);
  return true;
}

// ---- TgrGraph ----
struct TgrGraph::Source {
  const uint8_t* data = nullptr;
  size_t count = 0;
};

HRESULT TgrGraph::Init(ITrend* trend, TgrAxe* axis, Tpict* picture) {
  if (!trend || !axis || !picture) return E_INVALIDARG;
  const tTagHeader* h = trend->getTagHeaderPtr();
  // The header is checked before any member is set, so a failed call leaves the graph as it was.
  if (!h) return TRENDSETS_E_NOTAGHEADER;
  trend_ = trend;
  axis_ = axis;
  picture_ = picture;
  tTagHeader tag;
  std::memcpy(&tag, h, sizeof tag);
  name = nameOf(tag.fTagName, kTrendNameLength);
  if (picture->dataFormat == 2 || picture->dataFormat == 3) {
    // Has to come before DataRange below, which converts the raw values with this scale and
    // offset.
    trendTagScale(tag, &valueScale, &valueOffset);
  }
  warningHigh = (tag.fields & E_TAGHEADER_FIELD_WARNING_LEVEL_HIGH) != 0;
  warningLow = (tag.fields & E_TAGHEADER_FIELD_WARNING_LEVEL_LOW) != 0;
  alarmHigh = (tag.fields & E_TAGHEADER_FIELD_ALARM_LEVEL_HIGH) != 0;
  alarmLow = (tag.fields & E_TAGHEADER_FIELD_ALARM_LEVEL_LOW) != 0;
  dataMin = 0.0;
  dataMax = 0.0;
  hasData = DataRange(&dataMin, &dataMax);
  // Keeps a flat trend, or one without values at 0 to 0, from having an empty range.
  if (dataMin == dataMax) dataMax = dataMin + kMinValueWidth;
  // The alarm level goes before the warning level, and without either the end of the data is used,
  // so the range has to be known by now.
  lowerLevel = alarmLow ? tag.fAlarmLevelLow : warningLow ? tag.fWarningLevelLow : dataMin;
  upperLevel = alarmHigh ? tag.fAlarmLevelHigh : warningHigh ? tag.fWarningLevelHigh : dataMax;
  return S_OK;
}

// True promises a data pointer that is not null and at least one record in the family's format, so
// callers can read the first and last record without testing the count.
bool TgrGraph::OpenSource(Source& s) const {
  if (!trend_) return false;
  ULONG count = 0;
  if (trend_->getDataCount(&count) != S_OK || count == 0) return false;
  GUID format{};
  if (trend_->getDataFormat(&format) != S_OK) return false;
  // The records are read as the family's format: a trend holding another array has no points.
  const int f = picture_->dataFormat;
  const GUID& expected = f == 1 ? (picture_->argType == kTrendArgTime ? IID_IData1_1_Array : IID_IData1_2_Array)
                         : f == 2 ? IID_IData2_Array
                         : f == 3 ? IID_IData3_Array
                                  : GUID_NULL;
  if (f < 1 || f > 3 || format != expected) return false;
  s.data = static_cast<const uint8_t*>(trend_->getTagDataPtr());
  s.count = count;
  return s.data != nullptr;
}

void TgrGraph::Fill(const Source& s) {
  const TgrAxe* arg = picture_->ArgumentAxis();
  if (!arg) return;
  ColumnMap columns(*arg, *picture_);
  const FillTarget t{cells_, *arg, columns, left_, hasLeft_, right_, hasRight_};
  // The format is chosen once here, so the loop in walk is compiled for one kind of record and
  // does not test the format at each point.
  if (picture_->dataFormat == 1 && picture_->argType == kTrendArgTime) walk(Rec11{}, s.data, s.count, t);
  else if (picture_->dataFormat == 1) walk(Rec12{}, s.data, s.count, t);
  else walk(Rec2{valueScale, valueOffset, picture_->RawArgumentMap()}, s.data, s.count, t);
}

// Works like walk, but the column of each argument and whether it is inside the view come ready in
// the picture's table, which is read from its start without a search.
void TgrGraph::FillShared(const Source& s) {
  const TgrAxe* arg = picture_->ArgumentAxis();
  if (!arg) return;
  const Rec3 r{valueScale, valueOffset};
  const std::vector<TSharedArgument>& args = picture_->sharedArgs;
  // Only as far as both the trend's values and the shared arguments reach.
  const size_t n = std::min(s.count, args.size());
  const double hi = arg->displayedMax;
  ptrdiff_t prev = -1;
  bool filled = false;
  auto neighbour = [&](ptrdiff_t i) {
    return TNeighbour{r.value(s.data + static_cast<size_t>(i) * Rec3::size), args[static_cast<size_t>(i)].argument};
  };
  for (size_t i = 0; i < n; ++i) {
    const double v = r.value(s.data + i * Rec3::size);
    const TSharedArgument& a = args[i];
    if (!std::isfinite(v) || !std::isfinite(a.argument)) continue;
    // A point neither inside nor past the end lies before the view and just becomes prev, the
    // candidate for the left neighbour.
    if (a.inside) {
      if (!filled && prev >= 0) left_ = neighbour(prev), hasLeft_ = true;
      filled = true;
      cells_.Add(v, a.argument, a.x);
    } else if (a.argument > hi) {
      right_ = {v, a.argument};
      hasRight_ = true;
      if (!filled && prev >= 0) left_ = neighbour(prev), hasLeft_ = true;
      return;
    }
    prev = static_cast<ptrdiff_t>(i);
  }
}

// Fills the cells, seals them, then turns each filled one into screen positions. Both axes need
// their displayed range first, since the positions come from it. The old result is dropped at the
// start, so a trend whose data cannot be opened ends up computed with no columns.
int8_t TgrGraph::BuildColumns() {
  if (state >= kStateComputed) return state;
  cells_.Clear();
  columns_.clear();
  hasLeft_ = hasRight_ = false;
  slope_ = intercept_ = 0.0;
  if (!trend_) return state;
  // A hidden graph counts as computed with no columns; SetVisible resets the state to fill them
  // later.
  if (!visible_) return state = kStateComputed;
  Source s;
  if (OpenSource(s)) {
    if (picture_->dataFormat == 3) FillShared(s);
    else Fill(s);
  }
  cells_.Seal();
  if (cells_.FirstIndex() >= 0) {
    const int bottom = picture_->geometry[kZoneBottom];
    const int top = bottom + picture_->geometry[kZoneHeight];
    try {
      // There is at most one column per cell, so push_back has no need to allocate after this.
      // When memory is short the graph goes on without columns.
      columns_.reserve(kColumnCount);
    } catch (const std::bad_alloc&) {
      return state = kStateComputed;
    }
    for (const TgrArray::Cell* c = cells_.First(); c; c = cells_.Next()) {
      TScreenColumn col;
      col.x = cells_.CurrentIndex();
      // ValueToPos also places values outside the view, and the flags below come from those
      // positions. A bar that spans the whole band has both ends flagged, yet the column is not
      // outside, and Draw cuts the bar to the band.
      axis_->ValueToPos(c->minimum, &col.yMin);
      axis_->ValueToPos(c->maximum, &col.yMax);
      col.minOutside = col.yMin < bottom || col.yMin > top;
      col.maxOutside = col.yMax < bottom || col.yMax > top;
      col.outside = col.yMax < bottom || col.yMin > top;
      columns_.push_back(col);
    }
    Regression();
  }
  return state = kStateComputed;
}

// Fits a line through the middles of the bars in screen positions, each column counting once
// whatever its number of points. Middles of 10 at x = 0 and 14 at x = 2 have the means 1 and 12,
// so the slope is (14 - 12) / (2 - 1) = 2 and the intercept 10.
void TgrGraph::Regression() {
  const size_t n = columns_.size();
  if (n < 2) return;
  double sx = 0, sy = 0, sxy = 0, sxx = 0;
  for (const TScreenColumn& c : columns_) {
    const double x = c.x, y = (static_cast<double>(c.yMin) + c.yMax) / 2;
    sx += x, sy += y, sxy += x * y, sxx += x * x;
  }
  const double mx = sx / n, my = sy / n;
  const double slope = (sxy / n - mx * my) / (sxx / n - mx * mx);
  if (std::isfinite(slope)) {
    slope_ = slope;
    intercept_ = my - mx * slope;
  } else {
    slope_ = 0.0;
    intercept_ = my;
  }
}

// Null when the graph is not in the picture or has no attribute entry; Draw then marks it drawn
// without a line.
const TgrAttr* TgrGraph::Pen(const TpictAttr& attributes) const {
  const int i = picture_ ? picture_->IndexOf(this) : -1;
  if (i < 0 || i >= kGraphAttrCount) return nullptr;
  return &attributes.graphs[static_cast<size_t>(i)];
}

// With normal false the curve is drawn in the background colour to erase it. The order is
// mirrored: level lines go on last and come off first, because on an image they are drawn with
// exclusive-or and vanish when drawn a second time over unchanged pixels.
void TgrGraph::Draw(TCanvas& canvas, const TpictAttr& attributes, bool normal) {
  if (state < kStateComputed) return;
  const bool active = picture_->ActiveGraph() == this;
  if (!visible_ || (columns_.empty() && !(hasLeft_ && hasRight_))) {
    state = kStateDrawn;
    return;
  }
  if (!normal && active) {
    DrawLevelLines(canvas, attributes);
    DrawPrognosis(canvas, attributes, false);
    DrawApproximation(canvas, attributes, false);
  }
  const TgrAttr* pen = Pen(attributes);
  if (!pen) {
    state = kStateDrawn;
    return;
  }
  canvas.Pen.Color = normal ? pen->pen.Color : attributes.backColor;
  canvas.Pen.Style = pen->pen.Style;
  canvas.Pen.Mode = pmCopy;
  canvas.Pen.Width = active ? attributes.activeTrendWidth : attributes.trendWidth;
  const int bottom = picture_->geometry[kZoneBottom];
  const int top = bottom + picture_->geometry[kZoneHeight];

  // Minimum-maximum bars, solid and one unit wide: spans filled in device space, as a pen of
  // that width draws them; written straight into the pixels of the context's own image where it
  // allows (the same pixels as the painter's fill).
  if (QPainter* p = canvas.dc().painter(); p && p->isActive()) {
    qx::chart::ChartDC& dc = canvas.dc();
    const int w = std::max(1, static_cast<int>(std::lround(std::fabs(dc.scaleX()))));
    const QColor colour = qx::chart::toQColor(static_cast<COLORREF>(canvas.Pen.Color) & 0xFFFFFF);
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    QRect box;
    const bool direct = dc.DirectPixels(colour, &box);
    uchar* bits = direct ? dc.image()->bits() : nullptr;
    const qsizetype stride = direct ? dc.image()->bytesPerLine() : 0;
    const QRgb pixel = colour.rgba();
    QRect written;
    for (const TScreenColumn& c : columns_) {
      // A column with equal ends has no bar; the polyline passes through it.
      if (c.yMin == c.yMax || c.yMin > top || c.yMax < bottom) continue;
      const int from = std::max(c.yMin, bottom), to = std::min(c.yMax, top);
      if (from >= to) continue;
      const POINT a = dc.toDevice(c.x, from), b = dc.toDevice(c.x, to);
      // The vertical direction may turn over in device space, so the ends are sorted. Both end
      // rows belong to the bar, hence the + 1.
      const int y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
      const QRect bar(a.x - w / 2, y0, w, y1 - y0 + 1);
      if (!direct) {
        p->fillRect(bar, colour);
        continue;
      }
      // Direct writes are not clipped by the painter, so the bar is cut to the box that
      // DirectPixels gave.
      const QRect r = bar & box;
      if (r.isEmpty()) continue;
      for (int y = r.top(); y <= r.bottom(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(bits + y * stride);
        std::fill(row + r.left(), row + r.right() + 1, pixel);
      }
      written |= r;
    }
    // The painter knows nothing of the direct writes, so the context is told their joint area
    // once.
    if (!written.isEmpty()) dc.Touch(written);
  }
  DrawNeighbourSegments(canvas, bottom, top);
  DrawPolyline(canvas, bottom, top);
  if (normal && active) {
    DrawApproximation(canvas, attributes, true);
    DrawPrognosis(canvas, attributes, true);
    DrawLevelLines(canvas, attributes);
  }
  state = kStateDrawn;
}

// Joins the first and last column to the neighbours outside the view, so the curve runs on to the
// edges. With no column in the view, the line between both neighbours is cut at both edges.
void TgrGraph::DrawNeighbourSegments(TCanvas& canvas, int bottom, int top) {
  const TgrAxe* arg = picture_->ArgumentAxis();
  if (!arg) return;
  const int leftEdge = picture_->geometry[kZoneLeft];
  const int rightEdge = leftEdge + picture_->geometry[kZoneWidth];
  auto place = [&](const TNeighbour& n) {
    POINT p{0, 0};
    int x = 0, y = 0;
    arg->ValueToPos(n.argument, &x);
    axis_->ValueToPos(n.value, &y);
    p.x = x;
    p.y = y;
    return p;
  };
  auto segment = [&](POINT a, POINT b) {
    canvas.MoveTo(a.x, a.y);
    canvas.LineTo(b.x, b.y);
  };
  const bool left = hasLeft_ && finitePoint(left_), right = hasRight_ && finitePoint(right_);
  if (!columns_.empty()) {
    // The segment ends at the column's maximum; if that lies outside the band, there is no end
    // point to draw to.
    if (left && !columns_.front().maxOutside) {
      const POINT c{columns_.front().x, columns_.front().yMax};
      POINT from;
      if (cutAtEdge(place(left_), c, leftEdge, true, bottom, top, &from)) segment(from, c);
    }
    if (right && !columns_.back().maxOutside) {
      const POINT c{columns_.back().x, columns_.back().yMax};
      POINT from;
      if (cutAtEdge(place(right_), c, rightEdge, false, bottom, top, &from)) segment(from, c);
    }
  } else if (left && right) {
    const POINT l = place(left_), r = place(right_);
    POINT from, to;
    if (cutAtEdge(l, r, leftEdge, true, bottom, top, &from) && cutAtEdge(r, l, rightEdge, false, bottom, top, &to))
      segment(from, to);
  }
}

// Joins the middles of successive columns and gathers segments that share an end into one
// polyline; a gap flushes it and starts another. Two columns on the same side outside the band
// give nothing.
void TgrGraph::DrawPolyline(TCanvas& canvas, int bottom, int top) {
  enum Side { kBelow, kInside, kAbove };
  line_.clear();
  auto flush = [&] {
    if (line_.size() >= 2) canvas.Polyline(line_.data(), static_cast<int>(line_.size()));
    line_.clear();
  };
  auto add = [&](POINT a, POINT b) {
    if (line_.empty() || line_.back().x != a.x || line_.back().y != a.y) {
      flush();
      line_.push_back(a);
    }
    line_.push_back(b);
  };
  // An outside column keeps its real middle, because the slope towards it decides where the band
  // is crossed.
  auto sideOf = [&](const TScreenColumn& c, int* m) {
    *m = TruncToPos((static_cast<double>(c.yMin) + c.yMax) * 0.5);
    if (c.yMax < bottom) return kBelow;
    if (c.yMin > top) return kAbove;
    *m = std::clamp(*m, bottom, top);
    return kInside;
  };
  auto boundary = [&](Side s, int m) { return s == kBelow ? bottom : s == kAbove ? top : m; };
  for (size_t i = 1; i < columns_.size(); ++i) {
    const TScreenColumn &c1 = columns_[i - 1], &c2 = columns_[i];
    int m1 = 0, m2 = 0;
    const Side s1 = sideOf(c1, &m1), s2 = sideOf(c2, &m2);
    if (s1 == kInside && s2 == kInside) {
      add({c1.x, m1}, {c2.x, m2});
    } else if (s1 != s2) {
      // An outside end is moved along the segment to the band edge, while for an inside end y
      // equals m and the point stays. From a middle of 50 at x = 10 to 150 at x = 12 with top 100,
      // the slope is 50 and the line ends at (11, 100).
      const double l = (static_cast<double>(m2) - m1) / (static_cast<double>(c2.x) - c1.x);
      if (l == 0.0 || !std::isfinite(l)) continue;
      const int y1 = boundary(s1, m1), y2 = boundary(s2, m2);
      add({TruncToPos((static_cast<double>(y1) - m1) / l + c1.x), y1},
          {TruncToPos((static_cast<double>(y2) - m2) / l + c2.x), y2});
    }
  }
  flush();
}

void TgrGraph::LinePen(TCanvas& canvas, const TPen& pen, const TpictAttr& attributes, bool normal) const {
  const TgrAttr* trend = Pen(attributes);
  canvas.Pen = pen;
  canvas.Pen.Mode = pmCopy;
  canvas.Pen.Color = normal && trend ? trend->pen.Color : attributes.backColor;
}

void TgrGraph::DrawApproximation(TCanvas& canvas, const TpictAttr& attributes, bool normal) {
  if (picture_->ActiveGraph() != this || !picture_->params.showApproximation || columns_.size() < 2) return;
  if (!Pen(attributes)) return;
  const int bottom = picture_->geometry[kZoneBottom];
  const int top = bottom + picture_->geometry[kZoneHeight];
  int x1 = columns_.front().x, x2 = columns_.back().x, y1 = 0, y2 = 0;
  // The fitted line is in screen positions already, so it just needs the cut to the band. The
  // first column is not right of the last, as ClipLineToBand requires.
  if (!ClipLineToBand(x1, x2, bottom, top, slope_, intercept_, y1, y2)) return;
  const TPen saved = canvas.Pen;
  LinePen(canvas, attributes.approxPen, attributes, normal);
  canvas.MoveTo(x1, y1);
  canvas.LineTo(x2, y2);
  canvas.Pen = saved;
}

void TgrGraph::DrawPrognosis(TCanvas& canvas, const TpictAttr& attributes, bool normal) {
  if (picture_->ActiveGraph() != this || !picture_->params.showPrognosis || columns_.size() < 2) return;
  if (!Pen(attributes)) return;
  const int bottom = picture_->geometry[kZoneBottom];
  const int top = bottom + picture_->geometry[kZoneHeight];
  int x1 = columns_.back().x, x2 = picture_->geometry[kZoneLeft] + picture_->geometry[kZoneWidth], y1 = 0, y2 = 0;
  if (!ClipLineToBand(x1, x2, bottom, top, slope_, intercept_, y1, y2)) return;
  const TPen saved = canvas.Pen;
  LinePen(canvas, attributes.prognosisPen, attributes, normal);
  canvas.MoveTo(x1, y1);
  canvas.LineTo(x2, y2);
  canvas.Pen = saved;
}

void TgrGraph::DrawLevelLines(TCanvas& canvas, const TpictAttr& attributes) {
  if (picture_->ActiveGraph() != this || !picture_->params.showLevelLines || !visible_ || state < kStateComputed)
    return;
  const tTagHeader* h = trend_ ? trend_->getTagHeaderPtr() : nullptr;
  if (!h) return;
  tTagHeader tag;
  std::memcpy(&tag, h, sizeof tag);
  struct Level {
    bool present;
    double value;
  };
  const Level levels[] = {{warningHigh, static_cast<double>(tag.fWarningLevelHigh)},
                          {warningLow, static_cast<double>(tag.fWarningLevelLow)},
                          {alarmHigh, static_cast<double>(tag.fAlarmLevelHigh)},
                          {alarmLow, static_cast<double>(tag.fAlarmLevelLow)}};
  // Each row once: two levels on one row (a warning level equal to its alarm level) would
  // otherwise cancel each other out under exclusive-or and leave no line at all.
  int ys[4];
  int count = 0;
  for (const auto& [present, value] : levels) {
    int y = 0;
    // ValueToPos is false for a level outside the displayed range, which leaves that line out.
    if (present && axis_->ValueToPos(value, &y) && std::find(ys, ys + count, y) == ys + count) ys[count++] = y;
  }
  if (count == 0) return;
  const TPen saved = canvas.Pen;
  canvas.Pen = attributes.levelPen;
  // Exclusive-or exists only on images; printers and PDF get the plain pen in the level-line colour.
  const bool raster = canvas.dc().image() != nullptr;
  // Exclusive-or with the background gives the wanted colour there: 0x0000FF on 0xFFFFFF makes the
  // pen 0xFFFF00, which over white draws 0x0000FF. Over other colours the line looks different,
  // but a second pass still removes it.
  canvas.Pen.Color = raster ? (attributes.levelPen.Color ^ attributes.backColor) & 0xFFFFFF : attributes.levelPen.Color;
  canvas.Pen.Mode = raster ? pmXor : pmCopy;
  const int left = picture_->geometry[kZoneLeft], right = left + picture_->geometry[kZoneWidth];
  for (int i = 0; i < count; ++i) {
    canvas.MoveTo(left, ys[i]);
    canvas.LineTo(right, ys[i]);
  }
  canvas.Pen = saved;
  canvas.Pen.Mode = pmCopy;
}

void TgrGraph::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  if (visible) {
    // BuildColumns returns at once for a computed state, and a hidden graph is computed without
    // columns, so the state has to go back first.
    state = kStateNone;
    BuildColumns();
  }
  if (picture_) picture_->Invalidate(kStateDrawn);
}

bool TgrGraph::ValueAtColumn(int x, bool maximum, double* value) const { return cells_.ValueAt(x, maximum, value); }

// Reads the column's own cell without interpolation, so an empty column gives false, while
// YAtColumn uses the interpolated maximum.
bool TgrGraph::CellMaximum(int x, double* value) const {
  if (!visible_ || x < 0 || x >= kColumnCount) return false;
  const TgrArray::Cell& c = cells_.At(x);
  if (c.count == 0) return false;
  *value = c.maximum;
  return true;
}

bool TgrGraph::YAtColumn(int x, int* y) const {
  if (!visible_ || columns_.empty()) return false;
  double v = 0.0;
  if (!ValueAtColumn(x, true, &v)) return false;
  return axis_->ValueToPos(v, y);
}

bool TgrGraph::DataRange(double* min, double* max) const {
  Source s;
  if (!OpenSource(s)) return false;
  const int f = picture_->dataFormat;
  if (f == 1 && picture_->argType == kTrendArgTime)
    return rangeOf(Rec11{}, s.data, s.count, nullptr, nullptr, min, max);
  if (f == 1) return rangeOf(Rec12{}, s.data, s.count, nullptr, nullptr, min, max);
  if (f == 2) {
    const Rec2 r{valueScale, valueOffset, picture_->RawArgumentMap()};
    // The values rise or fall with the raw numbers: with a finite scale and offset the range is
    // that of the raw extremes, found without the conversion of every record.
    if (std::isfinite(valueScale) && std::isfinite(valueOffset)) {
      // Four running extremes each, so that the comparisons do not wait for one another.
      uint16_t lo[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, hi[4] = {0, 0, 0, 0};
      size_t i = 0;
      for (; i + 4 <= s.count; i += 4)
        for (size_t k = 0; k < 4; ++k) {
          const uint16_t v = load<uint16_t>(s.data + (i + k) * Rec2::size);
          lo[k] = std::min(lo[k], v);
          hi[k] = std::max(hi[k], v);
        }
      for (; i < s.count; ++i) {
        const uint16_t v = load<uint16_t>(s.data + i * Rec2::size);
        lo[0] = std::min(lo[0], v);
        hi[0] = std::max(hi[0], v);
      }
      const uint16_t low = std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3]));
      const uint16_t high = std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3]));
      // The extremes are put into blank records so that the usual conversion applies to them. A
      // negative scale swaps them: raw 1 and 4 with scale -2 and offset 10 give 8 and 2, hence the
      // min and max afterwards.
      uint8_t first[Rec2::size] = {}, last[Rec2::size] = {};
      std::memcpy(first, &low, sizeof low);
      std::memcpy(last, &high, sizeof high);
      const double a = r.value(first), b = r.value(last);
      if (std::isfinite(a) && std::isfinite(b)) {
        *min = std::min(a, b);
        *max = std::max(a, b);
        return true;
      }
    }
    return rangeOf(r, s.data, s.count, nullptr, nullptr, min, max);
  }
  // rangeOf needs an argument method to compile; with null bounds it is not called.
  struct ValueOnly : Rec3 {
    double argument(const uint8_t*) const { return 0.0; }
  };
  return rangeOf(ValueOnly{{valueScale, valueOffset}}, s.data, s.count, nullptr, nullptr, min, max);
}

// Goes through the records themselves, not the cells, so it needs the displayed argument range but
// no built columns. Format 3 takes its arguments from the family's array and pairs them with the
// values as far as both reach.
bool TgrGraph::ViewRange(double* min, double* max) const {
  const TgrAxe* arg = picture_ ? picture_->ArgumentAxis() : nullptr;
  Source s;
  if (!arg || !OpenSource(s)) return false;
  const double lo = arg->displayedMin, hi = arg->displayedMax;
  const int f = picture_->dataFormat;
  if (f == 1 && picture_->argType == kTrendArgTime) return rangeOf(Rec11{}, s.data, s.count, &lo, &hi, min, max);
  if (f == 1) return rangeOf(Rec12{}, s.data, s.count, &lo, &hi, min, max);
  if (f == 2) return rangeOf(Rec2{valueScale, valueOffset, picture_->RawArgumentMap()}, s.data, s.count, &lo, &hi, min, max);
  if (f != 3) {
    picture_->ReportError(1036, TRENDSETS_E_NOTFORMAT3, 1076);
    return false;
  }
  qx::ComPtr<IArg3_Array> args;
  if (!picture_->family || picture_->family->getArg3Tag(IID_IArg3_Array, args.put_void()) != S_OK || !args) {
    picture_->ReportError(1036, TRENDSETS_E_NOTARGS, 1078);
    return false;
  }
  const auto* a = reinterpret_cast<const uint8_t*>(args->first());
  const size_t n = a ? std::min<size_t>(s.count, args->GetCount()) : 0;
  const Rec3 r{valueScale, valueOffset};
  bool any = false;
  for (size_t i = 0; i < n; ++i) {
    const double x = picture_->RawArgument(load<uint32_t>(a + i * sizeof(tArg3)));
    if (!(lo <= x && x <= hi)) continue;
    const double v = r.value(s.data + i * Rec3::size);
    if (!std::isfinite(v)) continue;
    if (!any) *min = *max = v, any = true;
    else if (v > *max) *max = v;
    else if (v < *min) *min = v;
  }
  return any;
}

// Takes the arguments of the first and last record, which are the ends when the records are in
// ascending order, and does not test them for being finite. Format 3 records carry no argument, so
// the result is false.
bool TgrGraph::ArgumentEnds(double* first, double* last) const {
  Source s;
  if (!OpenSource(s) || s.count == 0) return false;
  const int f = picture_->dataFormat;
  const uint8_t* end = nullptr;
  if (f == 1 && picture_->argType == kTrendArgTime) {
    end = s.data + (s.count - 1) * Rec11::size;
    *first = Rec11{}.argument(s.data), *last = Rec11{}.argument(end);
  } else if (f == 1) {
    end = s.data + (s.count - 1) * Rec12::size;
    *first = Rec12{}.argument(s.data), *last = Rec12{}.argument(end);
  } else if (f == 2) {
    const Rec2 r{valueScale, valueOffset, picture_->RawArgumentMap()};
    end = s.data + (s.count - 1) * Rec2::size;
    *first = r.argument(s.data), *last = r.argument(end);
  } else {
    return false;
  }
  return true;
}

}  // namespace curveview
