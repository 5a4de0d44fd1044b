// The hand labels and the graphs of measure tracks.
#include "graphs.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "axis.h"
#include "module.h"
#include "qx/datefmt.h"
#include "qx/oleauto.h"
#include "qxchart/utils.h"

namespace tvo {

using qx::chart::ColumnCell;
using qx::chart::PointRec;
using qx::chart::kStateBuilt;
using qx::chart::kStateDrawn;

namespace graphdetail {

inline constexpr UINT kTextInvalidDate = 55296;

// One non-finite field rules out the whole record. The index walkers below and both Prepare
// methods skip such records, so a NaN amplitude also hides that record's phase.
bool finiteRecord(const TrackRecord_tag& r) {
  return std::isfinite(r.Ampl) && std::isfinite(r.Phase) && std::isfinite(r.Freq);
}

// The sum is taken in 64 bits because positions of far-off values can lie near the ends of the int
// range. An odd sum is cut toward zero: 3 and 6 give 4.
int mid(const PointRec& p) { return static_cast<int>((static_cast<int64_t>(p.ymin) + p.ymax) / 2); }

// 0 above the band, 2 below it, 1 inside.
int positionCode(int y, int bottom, int top) { return y > top ? 0 : (y < bottom ? 2 : 1); }

// Casting a double outside the int range is undefined, so the value is cut toward zero and clamped
// first; NaN and infinities become 0. For example -3.7 gives -3 and 1e12 gives 2147483646.
int toInt(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::clamp(std::trunc(v), -2147483647.0, 2147483646.0));
}

}  // namespace graphdetail

using namespace graphdetail;

// ---- Labels ----

CLabel::CLabel(double value, double frequency, int kind, ITV_Pane* pane)
    : value_(value), frequency_(frequency), kind_(kind), pane_(pane) {}

// Drops the saved pixels without putting them back, so a label still on screen must be erased
// before it is deleted, as RemoveLabel does.
CLabel::~CLabel() { CLabel::ReleaseSaved(); }

void CLabel::ReleaseSaved() { saved_ = QImage(); }

// Without a pane or label attributes both texts appear. The two spaces go in only after a
// non-empty value text, so a frequency on its own starts at the left; with both parts switched off
// the result is empty and DrawBox paints a box of margins only.
QString CLabel::ComposeText(const QString& valueText, const QString& frequencyText) const {
  const TV_LabelAttr* a = pane_ ? pane_->GetLabelAttr() : nullptr;
  QString text;
  if (!a || a->showValue) text = valueText;
  if (!a || a->showFrequency) {
    if (!text.isEmpty()) text += QStringLiteral("  ");
    text += frequencyText;
  }
  return text;
}

QString CLabel::FormatValue() const { return QString::asprintf("%.3f", value_); }
QString CLabel::FormatFrequency() const { return QString::asprintf("%.3f", frequency_); }
QString CLabel::FormatScaled(double factor) const { return QString::asprintf("%.2f", factor * frequency_); }

// Null without a pane or its label attributes. Draw and DrawText test this before calling DrawBox,
// which uses the style and the pane unchecked. Any non-zero kind takes the second style.
const TV_LabelStyle* CLabel::Style() const {
  TV_LabelAttr* a = pane_ ? pane_->GetLabelAttr() : nullptr;
  if (!a) return nullptr;
  return kind_ != 0 ? &a->second : &a->first;
}

// Paints a mark one device pixel wide and seven high, centred on the anchor. On an image it is
// combined by XOR, so a second call at the same place removes it; Erase relies on this.
void CLabel::DrawTick(ChartDC* dc) {
  const TV_LabelStyle* s = Style();
  QPainter* p = dc ? dc->painter() : nullptr;
  if (!s || !p || !p->isActive()) return;
  // XOR with the background cancels out on a plain background and leaves the text colour:
  // background 0xFFFFFF and text 0x0000FF give 0xFFFF00, which over white yields 0x0000FF again.
  // The mask keeps the 24 colour bits.
  const COLORREF colour = (pane_->BackgroundColor() ^ s->text) & 0xFFFFFF;
  const POINT d = dc->toDevice(anchor_.x, anchor_.y);
  p->setCompositionMode(dc->image() ? QPainter::RasterOp_SourceXorDestination : QPainter::CompositionMode_SourceOver);
  p->fillRect(QRect(d.x, d.y - 3, 1, 7), qx::chart::toQColor(colour));
  p->setCompositionMode(QPainter::CompositionMode_SourceOver);
  dc->Touch(QRect(d.x, d.y - 3, 1, 7));
}

// Undoes the drawing in reverse order. The tick went on last, over the box, so its XOR is taken
// back first; after the saved pixels were restored, the same XOR would paint a tick instead of
// removing one.
void CLabel::Erase(ChartDC* dc) {
  if (!HasSaved()) return;
  if (ticked_) DrawTick(dc);
  ticked_ = false;
  QPainter* p = dc->painter();
  if (p && p->isActive()) {
    // Source mode replaces the pixels outright, so nothing of the box shines through the restored
    // background.
    p->setCompositionMode(QPainter::CompositionMode_Source);
    p->drawImage(savedAt_, saved_);
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    dc->Touch(QRect(savedAt_, saved_.size()));
  }
  ReleaseSaved();
}

// Measures the text, places the box at the anchor, saves the pixels beneath and then paints. The
// caller must have checked the style and erased the earlier box, since saved_ and rect_ are
// overwritten here.
void CLabel::DrawBox(ChartDC* dc, const POINT& anchor, const QString& text, bool active, bool downward) {
  const TV_LabelStyle* s = Style();
  const TV_LabelAttr* a = pane_->GetLabelAttr();
  const bool vertical = a->orientation == 1;
  CGrFont font(s->font);
  qx::chart::GetFontForDC(dc, font);
  if (vertical) font.SetEscapement(270);
  CKeepDC keep(dc);
  dc->SelectObject(font);
  dc->SetTextColor(s->text);
  dc->SetBkColor(s->back);
  // Margins of 5 device pixels, the text's extent, in logical units (vertical text: exchanged).
  const double sx = std::fabs(dc->scaleX()), sy = std::fabs(dc->scaleY());
  // Device pixels divided by the scale give logical units: at a scale of 0.5 the margin of 5
  // pixels becomes 10 units.
  const int mx = static_cast<int>(std::lround(5 / sx)), my = static_cast<int>(std::lround(5 / sy));
  const QSize px = text.isEmpty() ? QSize(0, 0) : qx::chart::textMetrics().extent(dc->currentQFont(), text);
  const int tw = static_cast<int>(std::lround((vertical ? px.height() : px.width()) / sx));
  const int th = static_cast<int>(std::lround((vertical ? px.width() : px.height()) / sy));
  const int w = tw + mx, h = th + my;
  // Logical y grows upward, so the usual box stands on the anchor with its top at anchor.y + h,
  // while a downward one hangs from it. Both extend to the right of the anchor.
  rect_ = downward ? RECT{anchor.x, anchor.y, anchor.x + w, anchor.y - h}
                   : RECT{anchor.x, anchor.y + h, anchor.x + w, anchor.y};
  anchor_ = anchor;
  const QRect dev = dc->toDeviceRect(rect_);
  QPainter* p = dc->painter();
  if (QImage* img = dc->image(); img && p && p->isActive() && !dev.isEmpty()) {
    // The copy has to be taken before the fill below, or Erase would restore the box instead of
    // the chart. A context without an image saves nothing.
    saved_ = img->copy(dev);
    savedAt_ = dev.topLeft();
  }
  if (!p || !p->isActive()) return;
  p->setCompositionMode(QPainter::CompositionMode_SourceOver);
  p->fillRect(dev, qx::chart::toQColor(active ? s->activeBack : s->back));
  dc->Touch(dev);
  if (text.isEmpty()) return;
  p->save();
  p->setClipRect(dev);
  // The text is moved by one unit on both axes while rect_ keeps the box's true bounds; the clip
  // set above stops long text from leaving the box.
  RECT tr = rect_;
  const int d = vertical ? 1 : -1;
  tr.left += d, tr.right += d, tr.top += d, tr.bottom += d;
  dc->SetBkMode(qx::chart::TRANSPARENT);
  dc->DrawText(text, &tr, vertical ? 0 : (qx::chart::DT_CENTER | qx::chart::DT_SINGLELINE | qx::chart::DT_VCENTER));
  p->restore();
}

// With draw false this only erases, and the anchor may be null. With draw true, a missing style or
// anchor returns before the erase, so the label already on screen stays. ticked_ is set last so
// that the next Erase knows there is a tick to take back.
void CLabel::Draw(ChartDC* dc, const POINT* anchor, const QString& valueText, const QString& frequencyText,
                  bool draw, bool active) {
  if (!dc) return;
  if (draw && (!Style() || !anchor)) return;
  Erase(dc);
  if (!draw) return;
  DrawBox(dc, *anchor, ComposeText(valueText, frequencyText), active, false);
  DrawTick(dc);
  ticked_ = true;
}

// Works like Draw but with a ready text and no tick. Erase has cleared ticked_ if a box was saved,
// so the next erase only restores pixels. Start labels hang below their anchor, other kinds stand
// on it.
void CLabel::DrawText(ChartDC* dc, const POINT* anchor, const QString& text, bool draw, bool active) {
  if (!dc) return;
  if (draw && (!Style() || !anchor)) return;
  Erase(dc);
  if (!draw) return;
  DrawBox(dc, *anchor, text, active, kind_ == kLabelStart);
}

namespace {

// The continuous day count of an automation date in units of 1e-8 day.
int64_t dayKey(DATE d) {
  // In a negative automation date the fraction still counts forward from the start of the day, so
  // -1.25 is six o'clock on day -1. Here whole is -1 and the result -1 + 0.25 = -0.75, which makes
  // later times compare greater.
  if (d < 0) {
    const double whole = std::ceil(d);
    d = whole - (d - whole);
  }
  // One unit is 0.864 milliseconds. Rounding to it lets dates that differ only by floating-point
  // noise compare as equal.
  return static_cast<int64_t>(std::llround(d * 1e8));
}

}  // namespace

// The automation date range from 1 January 100 up to, but not including, 1 January 10000. NaN and
// infinities are rejected.
bool IsValidMeasureDate(DATE date) { return std::isfinite(date) && date >= -657434.0 && date < 2958466.0; }

// Invalid dates go after valid ones in both directions, because that test comes before the
// ascending flag is looked at. Two invalid dates count as equal, which keeps the order consistent
// for sorting.
int CompareMeasureDates(DATE a, bool aValid, DATE b, bool bValid, bool ascending) {
  if (aValid != bValid) return aValid ? -1 : 1;
  if (!aValid) return 0;
  const int64_t ka = dayKey(a), kb = dayKey(b);
  if (ka == kb) return 0;
  return (ka < kb) == ascending ? -1 : 1;
}

// Zero means no date and gives an empty text; AddStartLabel passes it when the graph has no track.
// A date that cannot be converted gives the localised message, or the English one when that text
// is empty.
QString StartDateText(DATE date) {
  if (date == 0) return {};
  SYSTEMTIME st{};
  if (!std::isfinite(date) || VariantTimeToSystemTime(date, &st) == 0) {
    const QString t = tvoText(MAKELANGID(qx::chart::GetTextLanguage(), 1), kTextInvalidDate);
    return t.isEmpty() ? QStringLiteral("Invalid DateTime") : t;
  }
  char16_t day[80] = {};
  char16_t time[80] = {};
  const bool midnight = st.wHour == 0 && st.wMinute == 0 && st.wSecond == 0;
  // True for anything strictly between -1 and 1, a time without a day: 0.5 shows as noon alone.
  // Elsewhere an exact midnight shows the day alone, and other dates show both, separated by a
  // space.
  const bool dayZero = std::trunc(date) == 0.0;
  if (!dayZero && GetDateFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, day, 80) == 0) return {};
  if (!midnight && GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, time, 80) == 0) return {};
  if (dayZero) return QString::fromUtf16(time);
  if (midnight) return QString::fromUtf16(day);
  return QString::fromUtf16(day) + u' ' + QString::fromUtf16(time);
}

// ---- CGraph ----

CGraph::CGraph(qx::chart::CAxe* axeX, qx::chart::CAxe* axeY, ITV_Pane* pane)
    : qx::chart::CGraph(axeX, axeY, nullptr), pane_(pane) {}

// The graph owns the labels in its list. Labels handed out through TakeHandLabels are no longer in
// it and survive.
CGraph::~CGraph() {
  if (handLabels_)
    for (CLabel* l : *handLabels_) delete l;
}

std::vector<CLabel*>& CGraph::HandLabels() {
  if (!handLabels_) handLabels_ = std::make_unique<std::vector<CLabel*>>();
  return *handLabels_;
}

// Ownership passes to the caller, and the graph's list is left empty. Together with
// AdoptHandLabels this moves labels from one graph to another without recreating them.
std::vector<CLabel*> CGraph::TakeHandLabels() {
  std::vector<CLabel*> out;
  if (handLabels_) out.swap(*handLabels_);
  return out;
}

// Takes ownership, so the caller must not delete these labels or give them to a second graph. They
// are appended without a duplicate check and keep the pane they were made with.
void CGraph::AdoptHandLabels(const std::vector<CLabel*>& labels) {
  std::vector<CLabel*>& own = HandLabels();
  own.insert(own.end(), labels.begin(), labels.end());
}

// Null means that a label with exactly this value, frequency and kind already exists. A new label
// goes to the front, which shifts the index of each label already there by one; the graph keeps
// ownership of the returned pointer.
CLabel* CGraph::AddLabel(double value, double frequency, int kind) {
  std::vector<CLabel*>& labels = HandLabels();
  for (CLabel* l : labels)
    if (l->GetValue() == value && l->GetFrequency() == frequency && l->GetKind() == kind) return nullptr;
  auto* label = new CLabel(value, frequency, kind, pane_);
  labels.insert(labels.begin(), label);
  return label;
}

// An index outside the list is ignored, which also covers the -1 that IndexOfLabel gives for an
// unknown label. With a context the label is taken off the screen first, since its saved pixels
// are lost with the delete.
void CGraph::RemoveLabel(ChartDC* dc, int index) {
  if (!handLabels_ || index < 0 || index >= static_cast<int>(handLabels_->size())) return;
  CLabel* l = (*handLabels_)[static_cast<size_t>(index)];
  if (dc) l->Draw(dc, nullptr, QString(), QString(), false, false);
  handLabels_->erase(handLabels_->begin() + index);
  delete l;
}

void CGraph::RemoveLabel(ChartDC* dc, CLabel* label) { RemoveLabel(dc, IndexOfLabel(label)); }

int CGraph::IndexOfLabel(const CLabel* label) const {
  if (!handLabels_) return -1;
  const auto it = std::find(handLabels_->begin(), handLabels_->end(), label);
  return it == handLabels_->end() ? -1 : static_cast<int>(it - handLabels_->begin());
}

// The strict comparison keeps the earlier label on a tie: with labels at 10 and 20, a frequency of
// 15 finds whichever stands first in the list. Null when there are no labels.
CLabel* CGraph::FindLabelNearFrequency(double frequency) const {
  if (!handLabels_) return nullptr;
  CLabel* best = nullptr;
  for (CLabel* l : *handLabels_)
    if (!best || std::fabs(l->GetFrequency() - frequency) < std::fabs(best->GetFrequency() - frequency)) best = l;
  return best;
}

// The index counts built points, not measures, and is clamped: -1 gives the first point and a too
// large index the last. The pointer is valid only until points_ is rebuilt.
const PointRec* CGraph::GetScreenPoint(int index) const {
  if (points_.empty() || GetMeasureCount() <= 0) return nullptr;
  return &points_[static_cast<size_t>(std::clamp(index, 0, static_cast<int>(points_.size()) - 1))];
}

// Active wins over base, so the base graph shows the active style while it is selected. Null
// without a pane or line attributes, in which case the Draw methods paint nothing.
const TV_LineStyle* CGraph::CurrentStyle(bool active) const {
  TV_LineAttr* a = pane_ ? pane_->GetLineAttr(this) : nullptr;
  if (!a) return nullptr;
  if (active) return &a->active;
  if (IsBase()) return &a->base;
  return &a->normal;
}

void CGraph::DrawMarkerAt(ChartDC* dc, int kind, SIZE half, int x, int y) {
  if (kind == kMarkerNone) return;
  DrawMarker(dc, kind, x - half.cx, y + half.cy, x + half.cx, y - half.cy);
}

// Paints the built points in three steps: the vertical span of each column, the links to the
// neighbours outside the view, and the line through the span middles. Only a graph in the built
// state is drawn.
void CGraph::Draw(ChartDC* dc, const RECT& clip, int x0, int y0, bool normalPass, bool active) {
  if (!IsValid() || state_ != kStateBuilt) return;
  clip_ = clip;
  drawA_ = x0;
  drawB_ = y0;
  (void)normalPass;
  // Set before the checks that may leave early, so a hidden graph or one without a style also
  // counts as drawn. A further Draw does nothing until the state returns to built.
  state_ = kStateDrawn;
  // With no point in view but a measure on each side, the line between those two still crosses the
  // plot and has to be drawn.
  const bool pair = beforePt_ && afterPt_;
  if (!dc || !visible_ || (points_.empty() && !pair)) return;
  const TV_LineStyle* style = CurrentStyle(active);
  if (!style) return;
  const qx::chart::LOGPEN pen = style->pen.GetLogPen();
  const int kind = style->marker;
  const SIZE half = LogicalPixels(*dc, 3 * style->markerSize);
  const int top = std::max(clip.top, clip.bottom), bottom = std::min(clip.top, clip.bottom);
  CKeepDC keep(dc);
  if (kind != kMarkerNone) dc->SelectBrush(qx::chart::LOGBRUSH{qx::chart::BS_SOLID, pen.lopnColor, 0});
  // Spans, in one pass; their markers after them.
  std::vector<POINT> ends;
  ends.reserve(2 * points_.size());
  for (const PointRec& p : points_) {
    if (p.ymin == p.ymax) continue;
    // Cuts the span to the band: 10 to 90 in a band from 20 to 60 becomes 20 to 60, while 70 to 90
    // leaves lo above hi and is skipped.
    const int lo = std::max(p.ymin, bottom), hi = std::min(p.ymax, top);
    if (lo > hi) continue;
    ends.push_back(POINT{p.x, lo});
    ends.push_back(POINT{p.x, hi});
  }
  if (!ends.empty()) {
    dc->SelectPen(qx::chart::LOGPEN{qx::chart::PS_SOLID, {style->markerSize, 0}, pen.lopnColor});
    dc->PolySegments(ends.data(), static_cast<int>(ends.size() / 2));
    for (const POINT& e : ends) DrawMarkerAt(dc, kind, half, e.x, e.y);
  }
  dc->SelectPen(pen);
  // A segment of the line through two points, cut to the plot (the band and the columns between
  // its left and right edges), with markers at its ends. An end beyond the left or right edge (a
  // measure outside the view's frequencies) only gives the line's direction: the line runs to the
  // edge, and no marker goes there.
  const int64_t left = std::min(clip.left, clip.right), right = std::max(clip.left, clip.right);
  auto clipped = [&](POINT a, POINT b) {
    if (a.x == b.x) return;
    // Positions of values far outside the view lie near the ends of the int range: their
    // differences are taken in double.
    const double slope = (static_cast<double>(b.y) - a.y) / (static_cast<double>(b.x) - a.x);
    const double intercept = a.y - slope * a.x;
    // The x values are widened to 64 bits to match the plot edges, and ordered, so the two points
    // may come in either order.
    const int64_t from = std::min(a.x, b.x), to = std::max(a.x, b.x);
    const bool cutLeft = from < left, cutRight = to > right;
    const auto lo = static_cast<int>(std::max(from, left)), hi = static_cast<int>(std::min(to, right));
    if (lo > hi) return;
    int x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    if (!qx::chart::ClipLineToBand(lo, top, hi, bottom, slope, intercept, &x1, &x2, &y1, &y2)) return;
    dc->MoveTo(x1, y1);
    dc->LineTo(x2, y2);
    // With points at x = -50 and x = 100 and a plot from 0 to 200, lo is 0 and a line starting
    // there gets no marker, while its end at 100 does. A line that enters through the top or
    // bottom of the band starts away from lo and keeps its marker.
    if (!(cutLeft && x1 == lo)) DrawMarkerAt(dc, kind, half, x1, y1);
    if (!(cutRight && x2 == hi)) DrawMarkerAt(dc, kind, half, x2, y2);
  };
  if (points_.empty()) {
    clipped(POINT{beforePt_->x, mid(*beforePt_)}, POINT{afterPt_->x, mid(*afterPt_)});
    return;
  }
  const PointRec& first = points_.front();
  const PointRec& last = points_.back();
  if (beforePt_ && !first.spanOut && beforePt_->x != first.x)
    clipped(POINT{beforePt_->x, mid(*beforePt_)}, POINT{first.x, mid(first)});
  if (afterPt_ && afterPt_->x != last.x) clipped(POINT{last.x, mid(last)}, POINT{afterPt_->x, mid(*afterPt_)});
  // Consecutive columns through the middles of their spans, drawn as polylines where the segments
  // meet; a marker on the first drawn point and on every end point.
  std::vector<POINT> run;
  run.reserve(points_.size());
  std::vector<POINT> marks;
  // A run of fewer than two points has no line to draw and is just dropped.
  auto flush = [&] {
    if (run.size() >= 2) dc->Polyline(run.data(), static_cast<int>(run.size()));
    run.clear();
  };
  for (size_t i = 1; i < points_.size(); ++i) {
    const PointRec& a = points_[i - 1];
    const PointRec& b = points_[i];
    const int ya = mid(a), yb = mid(b);
    const int ca = positionCode(ya, bottom, top), cb = positionCode(yb, bottom, top);
    // Both ends above the band, or both below it, means that the segment cannot touch it. The run
    // is left open; the next segment starts a new one if it does not join on.
    if (ca == cb && ca != 1) continue;
    // Two points with the same x are treated as one unit apart, so the slope stays finite.
    const double dx = b.x == a.x ? 1.0 : static_cast<double>(b.x) - a.x;
    double slope = (static_cast<double>(yb) - ya) / dx;
    if (slope == 0) slope = 1e-24;
    // Moves an end outside the band along the segment to the edge it crosses. From (10, 80) to
    // (20, 120) with the top at 100 the slope is 4, so the second end becomes x = 20 + (100 - 120)
    // / 4 = 15, y = 100.
    auto toEdge = [&](const PointRec& p, int y, int code) {
      if (code == 1) return POINT{p.x, y};
      const int edge = code == 0 ? top : bottom;
      return POINT{toInt(p.x + (static_cast<double>(edge) - y) / slope), edge};
    };
    const POINT pa = toEdge(a, ya, ca), pb = toEdge(b, yb, cb);
    // A segment that does not start where the last one ended, as after leaving the band, begins a
    // new polyline; joining them would draw a line that is not in the data.
    if (run.empty() || run.back().x != pa.x || run.back().y != pa.y) {
      flush();
      run.push_back(pa);
    }
    run.push_back(pb);
    if (kind != kMarkerNone) {
      if (marks.empty()) marks.push_back(pa);
      marks.push_back(pb);
    }
  }
  flush();
  // The markers come after the last flush so that they lie on top of the lines.
  for (const POINT& m : marks) DrawMarkerAt(dc, kind, half, m.x, m.y);
}

// ---- CGraphTrackRecord ----

CGraphTrackRecord::CGraphTrackRecord(qx::chart::CAxe* axeX, qx::chart::CAxe* axeY, const TrackRecord_tag* measures,
                                     int count, float lowFrequency, float highFrequency, ITV_Pane* pane)
    : CGraph(axeX, axeY, pane),
      count_(measures ? std::max(count, 0) : 0),
      first_(measures),
      last_(measures && count > 0 ? measures + count - 1 : measures),
      lowFrequency_(lowFrequency),
      highFrequency_(highFrequency) {}

int CGraphTrackRecord::FirstIndex() const { return NextIndex(-1); }

// Passing -1 starts at the first record, which is how FirstIndex works. The result is -1 when no
// finite record follows.
int CGraphTrackRecord::NextIndex(int i) const {
  for (int j = i + 1; j < count_; ++j)
    if (finiteRecord(first_[j])) return j;
  return -1;
}

// An index past the end is pulled back to count_, so the search then starts at the last record.
int CGraphTrackRecord::PrevIndex(int i) const {
  for (int j = std::min(i, count_) - 1; j >= 0; --j)
    if (finiteRecord(first_[j])) return j;
  return -1;
}

// A line needs two points, so a graph with a single finite record cannot be walked, and the Bode
// Prepare builds it empty.
bool CGraphTrackRecord::CanStart() const {
  const int a = FirstIndex();
  return a >= 0 && NextIndex(a) >= 0;
}

bool CGraphTrackRecord::First(double* x, double* y) {
  if (!CanStart()) return false;
  iter_ = FirstIndex();
  if (x) *x = XOf(first_[iter_]);
  if (y) *y = YOf(first_[iter_]);
  return true;
}

// At the end iter_ stays on the last record, so a following Prev gives the one before it. Either
// output pointer may be null.
bool CGraphTrackRecord::Next(double* x, double* y) {
  const int j = iter_ < 0 ? -1 : NextIndex(iter_);
  if (j < 0) return false;
  iter_ = j;
  if (x) *x = XOf(first_[j]);
  if (y) *y = YOf(first_[j]);
  return true;
}

bool CGraphTrackRecord::Prev(double* x, double* y) {
  const int j = iter_ < 0 ? -1 : PrevIndex(iter_);
  if (j < 0) return false;
  iter_ = j;
  if (x) *x = XOf(first_[j]);
  if (y) *y = YOf(first_[j]);
  return true;
}

// The framework walks Y first, then reads X of the same measure.
bool CGraphTrackRecord::FirstY(double* y) { return First(nullptr, y); }
bool CGraphTrackRecord::NextY(double* y) { return Next(nullptr, y); }
bool CGraphTrackRecord::PrevY(double* y) { return Prev(nullptr, y); }
// Reads the record that the preceding Y call stopped at and moves nothing, which keeps x and y
// from the same measure. NextX and PrevX do the same.
bool CGraphTrackRecord::FirstX(double* x) {
  if (iter_ < 0 || iter_ >= count_) return false;
  if (x) *x = XOf(first_[iter_]);
  return true;
}
bool CGraphTrackRecord::NextX(double* x) { return FirstX(x); }
bool CGraphTrackRecord::PrevX(double* x) { return FirstX(x); }

// Both pointers are required. They stay untouched when the result is false, that is when there is
// no finite record.
bool CGraphTrackRecord::FieldRange(bool phase, double* min, double* max) const {
  bool any = false;
  for (int i = FirstIndex(); i >= 0; i = NextIndex(i)) {
    const double v = phase ? first_[i].Phase : first_[i].Ampl;
    if (!any) *min = *max = v;
    *min = std::min(*min, v);
    *max = std::max(*max, v);
    any = true;
  }
  return any;
}

bool CGraphTrackRecord::RangeOf(bool phase, double f1, double f2, double* min, double* max) const {
  const int a = FirstIndex();
  if (a < 0 || f1 > f2 || f1 > highFrequency_ || f2 < lowFrequency_) return false;
  auto value = [&](int i) { return static_cast<double>(phase ? first_[i].Phase : first_[i].Ampl); };
  double lo = value(a), hi = lo;
  int j = NextIndex(a);
  while (j >= 0 && first_[j].Freq < f1) j = NextIndex(j);
  if (j >= 0) {
    // Begins one record before the first at or above f1, so that the segment crossing f1 counts
    // too, and stops at f2. With frequencies 1, 2, 3, 4 and limits 2.5 and 3.5 the loop visits 2
    // and 3.
    for (int k = PrevIndex(j); k >= 0 && first_[k].Freq < f2; k = NextIndex(k)) {
      lo = std::min(lo, value(k));
      hi = std::max(hi, value(k));
    }
  }
  if (min) *min = lo;
  if (max) *max = hi;
  return true;
}

bool CGraphTrackRecord::GetAmplitudeRange(double f1, double f2, double* min, double* max) const {
  return RangeOf(false, f1, f2, min, max);
}

bool CGraphTrackRecord::GetPhaseRange(double f1, double f2, double* min, double* max) const {
  return RangeOf(true, f1, f2, min, max);
}

const TrackRecord_tag* CGraphTrackRecord::FindMeasure(double frequency) const {
  for (int i = NextIndex(FirstIndex()); i >= 0; i = NextIndex(i))
    if (first_[i].Freq == frequency) return &first_[i];
  return nullptr;
}

// Gives the first finite record at or above the frequency, or the last finite one when none is
// that high. An empty graph gives 0, for which GetMeasure returns null.
int CGraphTrackRecord::FindMeasureIndex(double frequency) const {
  if (count_ <= 0) return 0;
  int last = 0;
  for (int i = FirstIndex(); i >= 0; i = NextIndex(i)) {
    if (first_[i].Freq >= frequency) return i;
    last = i;
  }
  return last;
}

const TrackRecord_tag* CGraphTrackRecord::GetMeasure(int index) const {
  return index >= 0 && index < count_ ? &first_[index] : nullptr;
}

// Null unless the pane shows a Nyquist chart with start labels switched on and a finite record
// exists. The label goes to the back of the hand labels, and the graph owns it; the returned
// pointer is only for use.
CLabelNyquist* CGraphTrackRecord::AddStartLabel() {
  const TV_NyquistOptions* o = pane_ ? pane_->GetNyquistOptions() : nullptr;
  const int a = FirstIndex();
  if (!pane_ || pane_->GetChartType() != kChartTypeNyquist || !o || !o->startLabel || a < 0) return nullptr;
  const TrackRecord_tag& r = first_[a];
  auto* label = new CLabelNyquist(r.Ampl, r.Phase, kLabelStart, r.Freq, pane_);
  label->SetText(StartDateText(track_ ? track_->GetStartTime() : 0));
  HandLabels().push_back(label);
  return label;
}

// ---- Bode ----

CGraphBodeAmpl::CGraphBodeAmpl(qx::chart::CAxe* axeX, qx::chart::CAxe* axeY, const TrackRecord_tag* measures,
                               int count, float lowFrequency, float highFrequency, ITV_Pane* pane)
    : CGraphTrackRecord(axeX, axeY, measures, count, lowFrequency, highFrequency, pane) {
  // Virtual calls in a constructor do not reach a derived class, so the call names this class's
  // version. CGraphBodePhase therefore computes its own range again.
  CGraphBodeAmpl::ComputeRange();
}

CGraphBodePhase::CGraphBodePhase(qx::chart::CAxe* axeX, qx::chart::CAxe* axeY, const TrackRecord_tag* measures,
                                 int count, float lowFrequency, float highFrequency, ITV_Pane* pane)
    : CGraphBodeAmpl(axeX, axeY, measures, count, lowFrequency, highFrequency, pane) {
  // The base constructor has already stored the amplitude range; the call below replaces it with
  // that of the phase. Prepare reads phase_ to choose the field it samples.
  phase_ = true;
  CGraphBodePhase::ComputeRange();
}

double CGraphBodeAmpl::XOf(const TrackRecord_tag& r) const { return axeX_ ? axeX_->ToAxeValue(r.Freq) : r.Freq; }

bool CGraphBodeAmpl::BodeRange(bool phase) {
  if (!FieldRange(phase, &min_, &max_)) return false;
  // The smallest step between consecutive frequencies, from 0: a falling frequency would make it
  // negative and put the frequency end above the highest frequency, so it never goes below 0.
  double step = 0.0;
  for (int i = FirstIndex(), j = NextIndex(i); j >= 0; i = j, j = NextIndex(j))
    step = std::min(step, static_cast<double>(first_[j].Freq) - first_[i].Freq);
  minStep_ = std::max(0.0, axeX_ ? axeX_->ToAxeValue(step) : step);
  qx::chart::EnsureMinRange(min_, max_, 1e-6, min_);
  return true;
}

bool CGraphBodeAmpl::ComputeRange() { return BodeRange(false); }
bool CGraphBodePhase::ComputeRange() { return BodeRange(true); }

// Gathers the measures into pixel columns, keeping the lowest and highest value of each. It relies
// on ascending frequency, because it stops at the first measure beyond the view. An axis that is
// not linear goes through the general path of the base class.
bool CGraphBodeAmpl::Prepare(int x0, int y0) {
  const auto* linear = dynamic_cast<const qx::chart::CParLineAxe*>(axeX_);
  if (!linear) return CGraphTrackRecord::Prepare(x0, y0);
  if (!IsValid()) return false;
  if (state_ >= kStateBuilt) return true;
  xOffset_ = x0;
  yOffset_ = y0;
  Clear();
  // Nothing can be drawn, yet the state becomes built so that the empty result is not computed
  // again.
  if (!visible_ || count_ <= 0 || !CanStart()) {
    state_ = kStateBuilt;
    return true;
  }
  const double xmin = axeX_->GetViewMin(), xmax = axeX_->GetViewMax();
  // The linear axis's position rule with its constants read once.
  const double firstTick = linear->GetFirstTick();
  // A span below 2 counts as 1, which keeps the division below away from zero. Ticks from 0 to 100
  // with a span of 200 give a unit of 0.5 per position.
  int span = static_cast<uint16_t>(linear->GetTickSpan());
  if (span < 2) span = 1;
  const double unit = (linear->GetLastTick() - firstTick) / span;
  const double inverse = 1.0 / unit;
  ColumnCell** cells = columns_.Cells();
  const int64_t size = columns_.Size();
  // Positions whose column lies inside the cells.
  const double columnLow = -static_cast<double>(x0), columnHigh = static_cast<double>(size) - x0;
  int filled = 0;
  int prev = -1;
  // Consecutive measures of one column are added to a copy of its cell, stored back when the
  // column changes: the same steps in the same order as adding each to the cell.
  int64_t current = -1;
  ColumnCell run;
  // The cell is created only here, on the first sample of its column. Setting current to -1 makes
  // a second flush harmless.
  auto flush = [&] {
    if (current < 0) return;
    ColumnCell*& cell = cells[current];
    if (!cell) cell = new ColumnCell;
    *cell = run;
    current = -1;
  };
  // The frequency axis's unit as a factor (1 or 60), else its conversion per record.
  const auto* freq = dynamic_cast<const CFreqLineAxis*>(axeX_);
  const double factor = freq ? (freq->IsShownInHz() ? 1.0 : 60.0) : 0.0;
  for (int i = 0; i < count_; ++i) {
    const TrackRecord_tag& r = first_[i];
    if (!finiteRecord(r)) continue;
    const double x = freq ? r.Freq * factor : axeX_->ToAxeValue(r.Freq);
    const double y = phase_ ? r.Phase : r.Ampl;
    if (x > xmax) {
      flush();
      SetAfter(y, x);
      // No column has been filled when the view's end is reached, so the last measure before it is
      // stored as well; Draw needs both neighbours to run a line across an empty view.
      if (filled == 0 && prev >= 0) SetBefore(YOf(first_[prev]), XOf(first_[prev]));
      break;
    }
    if (!(x < xmin)) {
      // While no column is filled yet, the previous measure is the left neighbour from which Draw
      // leads the line into the view. Measures below the view only update prev.
      if (filled == 0 && prev >= 0) SetBefore(YOf(first_[prev]), XOf(first_[prev]));
      // floor((x - first) / unit) as the axis computes it; the product with the reciprocal
      // decides where it is small and not within 1e-9 of a whole number.
      const double q = (x - firstTick) * inverse;
      double p = std::floor(q);
      // Near a whole number the rounding of the reciprocal could put the measure in the
      // neighbouring column, so the exact division decides. A q of 10.3 keeps 10; a q of
      // 41.9999999999 is computed again.
      if (!(q - p > 1e-9 && q - p < 1 - 1e-9 && std::fabs(q) < 1e6)) p = std::floor((x - firstTick) / unit);
      int64_t column = -1;
      if (p >= columnLow && p < columnHigh) {
        column = static_cast<int64_t>(p) + x0;
      } else {
        // The position is clamped before the cast because a value outside the int range would make
        // it undefined. The sum is formed in 64 bits, so adding the offset cannot overflow.
        const int pos =
            std::isnan(p) ? qx::chart::kPosMin : static_cast<int>(std::clamp(p, -2147483647.0, 2147483646.0));
        column = static_cast<int64_t>(pos) + x0;
      }
      if (column >= 0 && column < size) {
        if (column != current) {
          flush();
          current = column;
          if (cells[current]) {
            run = *cells[current];
          } else {
            // A fresh run holds y as both extremes but counts nothing yet; the steps below add the
            // sample itself, leaving count at 1. filled goes up once per new column, not per
            // measure.
            run = ColumnCell{y, y, 0.0, x, x, 0};
            ++filled;
          }
        }
        // AddColumnSample's steps, on the run's copy of the cell.
        if (y > run.max) {
          run.max = y;
          run.maxX = x;
        }
        if (y < run.min) {
          run.min = y;
          run.minX = x;
        }
        // In this loop mean gathers the sum of the x values: samples at 3 and 5 leave mean 8 and
        // count 2.
        run.mean += x;
        ++run.count;
      }
    }
    prev = i;
  }
  // The last column is still in the copy when the loop runs out of records, and it would be lost
  // without this. It must happen before FinishColumns looks at the cells.
  flush();
  FinishColumns(filled);
  return true;
}

// ---- Nyquist ----

CGraphNyquist::CGraphNyquist(qx::chart::CAxe* axeX, qx::chart::CAxe* axeY, const TrackRecord_tag* measures, int count,
                             float lowFrequency, float highFrequency, ITV_Pane* pane)
    : CGraphTrackRecord(axeX, axeY, measures, count, lowFrequency, highFrequency, pane) {
  CGraphNyquist::ComputeRange();
}

// In this diagram x is the phase, used by BuildPoints as an angle, and the amplitude is the
// radius; the frequency only selects which records are shown.
double CGraphNyquist::XOf(const TrackRecord_tag& r) const { return axeX_ ? axeX_->ToAxeValue(r.Phase) : r.Phase; }

bool CGraphNyquist::ComputeRange() {
  if (!FieldRange(false, &min_, &max_)) return false;
  qx::chart::EnsureMinRange(min_, max_, 0.001, min_);
  return true;
}

// Prepare uses the record index as the column number and skips records past the last column, so
// the columns must be widened before it runs. They are never made narrower here.
void CGraphNyquist::WidenToMeasures() {
  if (count_ > columns_.Size()) columns_.Resize(count_);
}

// Puts each finite record of the frequency window into a column of its own. Unlike the Bode
// version, one record is enough. Without options the window is unlimited.
bool CGraphNyquist::Prepare(int x0, int y0) {
  if (!IsValid()) return false;
  if (state_ >= kStateBuilt) return true;
  xOffset_ = x0;
  yOffset_ = y0;
  Clear();
  if (!visible_ || count_ <= 0 || FirstIndex() < 0) {
    state_ = kStateBuilt;
    return true;
  }
  const TV_NyquistOptions* o = pane_->GetNyquistOptions();
  const double lo = o ? o->lowFrequency : -HUGE_VAL, hi = o ? o->highFrequency : HUGE_VAL;
  int filled = 0;
  bool inWindow = false;
  for (int i = 0; i < count_; ++i) {
    const TrackRecord_tag& r = first_[i];
    if (!finiteRecord(r) || r.Freq < lo) continue;
    if (r.Freq > hi) {
      // The limits that RangeOf tests follow the window: with frequencies 10, 20, 30, 40 and a
      // window from 15 to 35, lowFrequency_ becomes 20 and highFrequency_ 40. When no record lies
      // above the window, highFrequency_ keeps its value.
      highFrequency_ = r.Freq;
      SetAfter(r.Ampl, XOf(r));
      break;
    }
    if (!inWindow) {
      lowFrequency_ = r.Freq;
      SetBefore(r.Ampl, XOf(r));
      inWindow = true;
    }
    if (i < columns_.Size() && qx::chart::AddColumnSample(r.Ampl, XOf(r), columns_.Cells(), i)) ++filled;
  }
  FinishColumns(filled);
  return true;
}

// Turns each filled column into one point by polar conversion. An empty or hidden graph leaves
// Prepare already built and returns at once. The result is true even when OnPointsBuilt refuses,
// but the state then does not become built.
bool CGraphNyquist::BuildPoints(int x0, int y0) {
  if (!IsValid() || !Prepare(x0, y0)) return false;
  if (state_ >= kStateBuilt) return true;
  points_.clear();
  points_.reserve(static_cast<size_t>(filled_));
  for (int c = columns_.First(); c >= 0 && c <= columns_.Last(); ++c) {
    const ColumnCell* cell = columns_.Cell(c);
    if (!cell) continue;
    int rx = 0, ry = 0;
    // The same amplitude is converted by both axes, giving a radius for each direction, so the
    // circle becomes an ellipse when their scales differ.
    axeX_->ValueToPos(cell->max, &rx);
    axeY_->ValueToPos(cell->max, &ry);
    // mean holds the phase in degrees. With both radii 100, an angle of 90 puts the point at x0,
    // y0 + 100.
    const double angle = cell->mean * 3.14159265359 / 180;
    PointRec p;
    p.x = x0 + toInt(std::cos(angle) * rx);
    p.ymin = p.ymax = y0 + toInt(std::sin(angle) * ry);
    p.minOut = p.maxOut = p.spanOut = 1;
    points_.push_back(p);
  }
  if (OnPointsBuilt(x0, y0)) state_ = kStateBuilt;
  return true;
}

// Follows the state rule of the base Draw, but a polar curve can leave the plot on any side and
// come back, so each segment is cut to the whole rectangle by itself.
void CGraphNyquist::Draw(ChartDC* dc, const RECT& clip, int x0, int y0, bool, bool active) {
  if (!IsValid() || state_ != kStateBuilt) return;
  clip_ = clip;
  drawA_ = x0;
  drawB_ = y0;
  state_ = kStateDrawn;
  if (!dc || !visible_ || points_.empty()) return;
  const TV_LineStyle* style = CurrentStyle(active);
  if (!style) return;
  const qx::chart::LOGPEN pen = style->pen.GetLogPen();
  const int kind = style->marker;
  const SIZE half = LogicalPixels(*dc, 3 * style->markerSize);
  const int top = std::max(clip.top, clip.bottom), bottom = std::min(clip.top, clip.bottom);
  CKeepDC keep(dc);
  if (kind != kMarkerNone) dc->SelectBrush(qx::chart::LOGBRUSH{qx::chart::BS_SOLID, pen.lopnColor, 0});
  dc->SelectPen(pen);
  // The plot's rectangle cuts every line; a point outside it gets no marker.
  const int left = std::min(clip.left, clip.right), right = std::max(clip.left, clip.right);
  auto inside = [&](const PointRec& p) { return p.x >= left && p.x <= right && p.ymin >= bottom && p.ymin <= top; };
  // A single point has no segment; without a marker it is shown as a line one unit long so that it
  // does not vanish.
  if (points_.size() == 1) {
    const PointRec& p = points_.front();
    if (!inside(p)) return;
    if (kind != kMarkerNone) {
      DrawMarkerAt(dc, kind, half, p.x, p.ymin);
    } else {
      dc->MoveTo(p.x, p.ymin);
      dc->LineTo(p.x + 1, p.ymin);
    }
    return;
  }
  if (inside(points_.front())) DrawMarkerAt(dc, kind, half, points_.front().x, points_.front().ymin);
  for (size_t i = 1; i < points_.size(); ++i) {
    POINT a{points_[i - 1].x, points_[i - 1].ymin};
    POINT b{points_[i].x, points_[i].ymin};
    // ClipSegment changes a and b in place, so the true end is kept to tell whether it was cut. A
    // cut end lies on the plot's border, not on a measure, and gets no marker.
    const POINT end = b;
    if (ClipSegment(left, bottom, right, top, a, b) != 0) continue;
    dc->MoveTo(a.x, a.y);
    dc->LineTo(b.x, b.y);
    if (b.x == end.x && b.y == end.y) DrawMarkerAt(dc, kind, half, b.x, b.y);
  }
}

}  // namespace tvo
