/*
 * Draws two waves as stacked strips over one time axis, with the tachometer marks laid on top of
 * each wave. The picture first turns text sizes into margins and strip heights; drawing, hit tests
 * and graph offsets then work from those stored numbers, so a strip base means nothing until the
 * vertical layout has finished. The horizontal layout uses a text width stored by the vertical one
 * and must come after it. Each graph saves the pixels under its marks, which lets a later pass
 * restore them without redrawing the picture. Logical y grows upwards, so a rectangle's top is its
 * larger y.
 */
#include "wavegraph.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "data.h"
#include "qxchart/drawing.h"
#include "settings.h"
#include "uioptions.h"

using namespace qx::chart;

namespace ovo {

namespace {

// The logical size of n device pixels, x and y apart (both positive).
SIZE logicalSize(const ChartDC& dc, int n) {
  // Two points are converted and subtracted so that the mapping's origin cancels out; the absolute
  // value drops the sign of an axis that runs the other way.
  POINT p[2] = {{0, 0}, {n, n}};
  dc.DPtoLP(p, 2);
  return {std::abs(p[1].x - p[0].x), std::abs(p[1].y - p[0].y)};
}

}  // namespace

// The caller must keep the samples alive as long as the graph, which goes on reading them in
// ValueAt.
COV_WaveGraph::COV_WaveGraph(CAxe* axeX, CAxe* axeY, const float* samples, int count, double origin, double step,
                             COV_UIOptions* options)
    : CSimpleDataGraphT<float, double>(axeX, axeY, samples, count, origin, step, options), ovOptions_(options) {
  ComputeRange();
}

void COV_WaveGraph::Draw(ChartDC* dc, const RECT& clip, int a, int b, bool onePass, bool active) {
  if (state_ != kStateBuilt || !dc) return;
  // The base calls the overlay only for the active graph.
  const bool hooks = visible_ && !active;
  // An inactive graph gets one overlay call per Draw, chosen by onePass: restoring before the
  // series, or marking after it. An active one is left to the base, since calling here too would
  // run the overlay twice.
  if (hooks && !onePass) DrawExtra(dc, false);
  CSimpleDataGraphT<float, double>::Draw(dc, clip, a, b, onePass, active);
  if (hooks && onePass) DrawExtra(dc, true);
}

COV_DOWavePair* COV_WaveGraph::Pair() const {
  // An explicitly set pair wins over the controller's; the result is null when there is neither a
  // pair nor a controller.
  if (pair_) return pair_;
  COV_DOControllerBase* data = ovOptions_ ? ovOptions_->DataController() : nullptr;
  return data ? &data->Pair() : nullptr;
}

bool COV_WaveGraph::ValueAt(double x, double* value) const {
  // Written as a negated comparison so that a NaN step is rejected along with zero and negative
  // ones.
  if (!begin_ || count_ <= 0 || !(step_ > 0) || x < start_ || x > GetLastX()) return false;
  // Takes the sample at or before x without interpolating: with start 0 and step 0.5, x = 1.2
  // gives 2.4 and so sample 2. The range test below must precede the integer cast, and it also
  // turns away a NaN x.
  const double index = std::trunc((x - start_) / step_);
  if (!(index >= 0 && index < count_)) return false;
  if (value) *value = begin_[static_cast<int64_t>(index)];
  return true;
}

void COV_WaveGraph::DrawExtra(ChartDC* dc, bool after) {
  if (!dc) return;
  QPainter* p = dc->painter();
  const bool canPaint = p && p->isActive();
  if (!after && canPaint) {
    p->save();
    // The backgrounds have to land whole, so clipping is off and Source mode overwrites the pixels
    // instead of blending them.
    p->setClipping(false);
    p->setCompositionMode(QPainter::CompositionMode_Source);
    // Where marks lie close together, a later copy already contains part of an earlier mark.
    // Undoing them in reverse order ends with the oldest, unmarked pixels.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      p->drawImage(it->at, it->pixels);
      dc->Touch(QRect(it->at, it->pixels.size()));
    }
    p->restore();
  }
  // Cleared in both passes: after a restore the copies are spent, and before new marks they belong
  // to the previous drawing.
  saved_.clear();
  if (!after || !ovOptions_ || !ovOptions_->WaveAttr().Flags().showMarks || !axeX_ || !axeY_) return;
  const COV_DOWavePair* pair = Pair();
  const RunSpeedRecord* rs = pair ? pair->SelectedRunSpeed() : nullptr;
  if (!rs || !rs->marks || rs->markCount <= 0) return;
  const double x1 = axeX_->GetViewMin(), x2 = axeX_->GetViewMax();
  const int half = logicalSize(*dc, 7).cy;
  const SIZE unit = logicalSize(*dc, 1);
  // A margin of ten device pixels around each mark, at least ten logical units, so that the saved
  // area covers the whole stroke.
  const int mx = std::max<int>(1, unit.cx) * 10, my = std::max<int>(1, unit.cy) * 10;
  COV_LineAttr& la = ovOptions_->CurrentPictAttr()->Line();
  const int level = dc->SaveDC();
  dc->SetROP2(R2_COPYPEN);
  dc->SelectObject(CGrPen(1, la.v.markColor));
  QImage* img = dc->image();
  for (LONG i = 0; i < rs->markCount; ++i) {
    // A mark is stored as a count of intervals: 2000 at an interval of 0.0005 stands at 1.0 on the
    // axis.
    const double t = static_cast<double>(rs->marks[i]) * rs->markInterval;
    if (t < x1) continue;
    // Stopping here relies on the marks being in ascending order; an early large value would hide
    // those after it.
    if (t > x2) break;
    int pos = 0;
    axeX_->ValueToPos(t, &pos);
    const int x = xOffset_ + pos;
    int y = 0;
    // A mark over a column without a value has no place on the wave.
    if (!GetColumnY(x, &y)) continue;
    y += yOffset_;
    if (img && canPaint) {
      const QRect dev = dc->toDeviceRect(RECT{x - mx, y + half + my, x + mx, y - half - my})
                            .intersected(QRect(QPoint(0, 0), img->size()));
      // The copy must be taken before the line is drawn, or the mark itself would be saved as
      // background.
      if (!dev.isEmpty()) saved_.push_back(Saved{dev.topLeft(), img->copy(dev)});
    }
    dc->MoveTo(x, y - half);
    dc->LineTo(x, y + half);
  }
  dc->RestoreDC(level);
}

// --- COrbitWavePict --------------------------------------------------------------------------

COrbitWavePict::COrbitWavePict(CUIOptions* options, IPictAxeSetXY* axes) : CSimplePict(options, axes) {}

bool COrbitWavePict::LayoutY(ChartDC* dc) {
  if (!IsValid() || !dc) return false;
  const TextSizes t = Measure(dc);
  hK_ = t.hK;
  wK_ = t.wK;
  // With h6 = 12 and hK = 14: bottom 35, gap 3, band 18, titles trunc(67.5) = 67, so s0 = (600 - 6
  // - 67 - 35) / 2 = 246.
  bottom_ = static_cast<int>(2.5 * std::max(t.h6, t.hK));
  gap_ = static_cast<int>(0.25 * t.h6);
  band_ = t.h6 + 2 * gap_;
  const int titles = t.hK > 0 ? static_cast<int>(t.hK * (2.0 * band_ / t.hK + 2.25)) : 0;
  const int s0 = (600 - 2 * gap_ - titles - bottom_) / 2;
  originY_ = bottom_;
  plotHeight_ = s0;
  if (s0 < 1) {
    WarnTooSmall();
    return false;
  }
  return true;
}

bool COrbitWavePict::FinishLayoutY(ChartDC*) {
  CAxe* ay = GetAxeY();
  if (!ay) return false;
  firstTickY_ = ay->FirstTickOffset(plotHeight_);
  if (plotHeight_ <= ay->GetTickCount() - 1) {
    WarnTooSmall();
    return false;
  }
  // Continuing those numbers, the strip is 246 + 14 = 260 high, strip 0 spans 38 to 298 and strip
  // 1 spans 319 to 579. Ticks are still spaced over plotHeight_, which leaves hK at the top for
  // the axis title.
  strip_ = plotHeight_ + hK_;
  topY_ = bottom_ + gap_ + strip_;
  gridHeight_ = strip_;
  return true;
}

bool COrbitWavePict::LayoutX(ChartDC* dc) {
  CAxe* ax = GetAxeX();
  CAxe* ay = GetAxeY();
  if (!IsValid() || !dc || !ax || !ay) return false;
  const int half = ax->GetLabelWidth(dc, 2) / 2;
  // The title may stick out past the last label's half width; the margin grows by the excess but
  // never falls below 2 wK.
  const int right = std::max(2 * wK_, ax->GetTitleWidth(dc) + 2 * wK_ - half);
  const int over = ax->IsStartLabelCentred() ? half + 2 * wK_ : 0;
  const QString title = ay->GetTitle();
  // The axis is drawn with a prefixed title, so it is measured with one. The plain title goes back
  // before any return.
  ay->SetTitle(QStringLiteral("X, ") + title);
  const int widest = std::max<int>(ay->GetTitleWidth(dc), ay->GetLabelWidth(dc, 1));
  ay->SetTitle(title);
  originX_ = std::max(over, 2 * wK_ + widest);
  plotWidth_ = 800 - originX_ - right;
  if (plotWidth_ <= 0) {
    WarnTooSmall();
    return false;
  }
  return true;
}

bool COrbitWavePict::FinishLayoutX(ChartDC*) {
  CAxe* ax = GetAxeX();
  if (!ax) return false;
  firstTickX_ = ax->FirstTickOffset(plotWidth_);
  rightX_ = originX_ + plotWidth_;
  gridWidth_ = plotWidth_;
  return true;
}

bool COrbitWavePict::PlaceGraphs(ChartDC*) {
  for (int i = 0, n = std::min(GraphCount(), 2); i < n; ++i) {
    CGraph* g = graphs_[static_cast<size_t>(i)];
    // Graphs already built keep their points, so calling this again only places those still
    // unbuilt.
    if (g->GetState() >= kStateBuilt || !AcceptGraph(g)) continue;
    g->BuildPoints(originX_ + firstTickX_, StripBase(i) + firstTickY_);
    if (g->GetState() < kStateBuilt) {
      // A failed build ends the placement and leaves no graph active.
      active_ = nullptr;
      return false;
    }
  }
  return true;
}

RECT COrbitWavePict::StripRect(int strip) const {
  const int base = StripBase(strip);
  return RECT{originX_, base + strip_, originX_ + plotWidth_, base};
}

RECT COrbitWavePict::GetGraphRect(const CGraph* graph) const {
  // A null graph, or one not found at index 1, falls back to strip 0.
  const int i = graph ? FindGraph(graph) : 0;
  return StripRect(i == 1 ? 1 : 0);
}

POINT COrbitWavePict::GetGraphOffsetByIndex(int index) const {
  if (index < 0 || index > 1) return {0, 0};
  // Measured from the X axis line, not from zero: with the numbers above, 3 for strip 0 and 284
  // for strip 1.
  return {0, StripBase(index) - originY_};
}

QString COrbitWavePict::GetArgumentText(const CLabel* label) const {
  if (!label) return QString();
  const CAxe* ax = GetAxeX();
  return CLabel::FormatValue(ax ? ax->ToAxeValue(label->GetArgument()) : label->GetArgument());
}

int COrbitWavePict::StripOffset(int marker, const CGraph* graph) const {
  if (marker == -1) return 0;
  // Equals the offset of strip 1 from the axis line, whichever graph is passed; without a graph it
  // is that of strip 0.
  return graph ? band_ + strip_ + 2 * gap_ : gap_;
}

void COrbitWavePict::DrawAxisX(ChartDC* dc) {
  CAxe* a = GetAxeX();
  if (!a) return;
  a->Draw(dc, {originX_, originY_}, plotWidth_, firstTickX_, rightX_);
  // The marks again at the same height in both strips, when that height lies inside the first
  // strip (the axis drawn at the bottom margin, as laid out here, lies below it).
  const int low = StripBase(0), high = StripBase(0) + strip_;
  if (originY_ > low && originY_ < high)
    for (int i = 0; i < 2; ++i)
      a->DrawTickMarks(dc, {originX_, originY_ + i * (band_ + strip_ + gap_)}, firstTickX_, rightX_);
}

void COrbitWavePict::DrawAxisY(ChartDC* dc) {
  CAxe* ay = GetAxeY();
  if (!ay || !dc) return;
  const QString title = ay->GetTitle();
  IAxeAttr* attr = ay->GetTextAttr();
  for (int i = 0; i < 2; ++i) {
    const POINT origin = {originX_, StripBase(i)};
    // One axis object serves both strips, so its title is swapped for each and restored after the
    // loop.
    ay->SetTitle((i == 0 ? QStringLiteral("X, ") : QStringLiteral("Y, ")) + title);
    ay->DrawAxisLine(dc, origin, strip_);
    ay->DrawTickMarks(dc, origin, firstTickY_, origin.y + strip_);
    // The labels end below the band of one text height at the strip's top, where the title
    // stands (a top tick just under the strip's top put its label on the title).
    ay->DrawLabels(dc, origin, firstTickY_, origin.y + strip_ - hK_);
    ay->DrawTitle(dc, origin, origin.y + strip_);
    const QString& name = i == 0 ? xTitle_ : yTitle_;
    if (!name.isEmpty() && attr) {
      const int level = dc->SaveDC();
      if (CGrFont* font = attr->GetFont()) dc->SelectObject(GetFontForDC(dc, *font));
      dc->SetBkMode(TRANSPARENT);
      dc->SetTextColor(attr->GetTextColor());
      // The name goes into the band above its strip, at the strip's top plus gap and hK: 315 for
      // strip 0 in the example, below strip 1's base at 319.
      dc->TextOut(originX_ + wK_, bottom_ + 2 * gap_ + strip_ + i * (band_ + strip_ + gap_) + hK_, name);
      dc->RestoreDC(level);
    }
  }
  ay->SetTitle(title);
}

void COrbitWavePict::DrawGraphs(ChartDC* dc) {
  for (int i = 0, n = std::min(GraphCount(), 2); i < n; ++i) {
    CGraph* g = graphs_[static_cast<size_t>(i)];
    if (g->GetState() != 2 && g->GetState() != 3) continue;
    // onePass is true here, so an inactive graph drops its old backgrounds and draws fresh marks.
    g->Draw(dc, StripRect(i), plotWidth_, strip_, true, g == active_ && highlight_);
  }
}

void COrbitWavePict::DrawFrame(ChartDC* dc, int strip, COLORREF colour) {
  const RECT r = StripRect(strip);
  const POINT pts[5] = {{r.left, r.bottom}, {r.right, r.bottom}, {r.right, r.top}, {r.left, r.top}, {r.left, r.bottom}};
  const int level = dc->SaveDC();
  dc->SetROP2(R2_COPYPEN);
  dc->SelectObject(CGrPen(1, colour));
  dc->Polyline(pts, 5);
  dc->RestoreDC(level);
}

void COrbitWavePict::DrawActiveMarker(ChartDC* dc) {
  if (!IsValid() || !dc) return;
  IPaneAttr* pane = GetPaneAttr();
  const COLORREF back = pane ? pane->GetBackColor() : RGB(255, 255, 255);
  // Inactive strips are framed too: the background colour paints over a red frame left from when
  // the graph was active.
  for (int i = 0, n = std::min(GraphCount(), 2); i < n; ++i)
    DrawFrame(dc, i, graphs_[static_cast<size_t>(i)] == active_ && highlight_ ? RGB(255, 0, 0) : back);
}

CGraph* COrbitWavePict::FindGraphAt(int x, int y) const {
  if (!IsValid() || x < originX_ || x > originX_ + plotWidth_) return nullptr;
  for (int i = 0, n = std::min(GraphCount(), 2); i < n; ++i) {
    const int base = StripBase(i);
    // Both edges count as inside; a point in a title band finds no graph.
    if (y >= base && y <= base + strip_) return graphs_[static_cast<size_t>(i)];
  }
  return nullptr;
}

bool COrbitWavePict::HitPlot(POINT p) const {
  if (!IsValid()) return false;
  // Tests both strips even when only one graph exists, unlike FindGraphAt.
  for (int i = 0; i < 2; ++i) {
    const RECT r = StripRect(i);
    if (p.x >= r.left && p.x <= r.right && p.y >= r.bottom && p.y <= r.top) return true;
  }
  return false;
}

int COrbitWavePict::HitYAxisBand(POINT p, int xTolerance, int yTolerance) const {
  if (!IsValid() || p.x < 0 || p.x > originX_ + plotWidth_ + xTolerance) return -1;
  for (int i = 0; i < 2; ++i) {
    const int shift = i * (band_ + strip_ + gap_);
    // The range runs from the bottom margin through the strip and two gaps. A large yTolerance
    // makes the two ranges overlap, and strip 0 then wins because it is tested first.
    if (p.y >= bottom_ - yTolerance + shift && p.y <= bottom_ + strip_ + 2 * gap_ + yTolerance + shift) return i;
  }
  return -1;
}

}  // namespace ovo
