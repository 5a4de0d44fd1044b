#include "orbitpath.h"

#include <QPainter>

#include <cmath>

#include "data.h"
#include "qxchart/drawing.h"
#include "settings.h"
#include "uioptions.h"

using namespace qx::chart;

namespace ovo {

namespace {

int clampOffset(double p) {
  if (std::isnan(p) || p < kPosMin) return kPosMin;
  if (p > kPosMax) return kPosMax;
  return static_cast<int>(p);
}

int mapValue(const CAxe* axe, double value) {
  int pos = 0;
  axe->ValueToPos(value, &pos);
  return pos;
}

// The logical size of n device pixels, x and y apart (both positive).
SIZE logicalPixels(const ChartDC& dc, int n) {
  POINT p[2] = {{0, 0}, {n, n}};
  dc.DPtoLP(p, 2);
  return {std::abs(p[1].x - p[0].x), std::abs(p[1].y - p[0].y)};
}

// A filled ellipse without outline, copy mode, in the brush's colour.
void fillEllipse(ChartDC* dc, int left, int top, int right, int bottom, COLORREF colour) {
  QPainter* p = dc->painter();
  if (!p || !p->isActive()) return;
  const QRect r = dc->toDeviceRect(RECT{left, top, right, bottom});
  p->save();
  p->setCompositionMode(QPainter::CompositionMode_SourceOver);
  p->setPen(Qt::NoPen);
  p->setBrush(toQColor(colour));
  p->drawEllipse(r);
  p->restore();
  dc->Touch(r.adjusted(-1, -1, 1, 1));
}

}  // namespace

// --- CPathAxeBuild ---------------------------------------------------------------------------

bool CPathAxeBuild::ValueToPos(double value, int* pos) const {
  const double length = GetTickPos(GetTickCount() - 1);
  if (pos) *pos = clampOffset(std::floor((value - min_) / ((max_ - min_) / length)));
  return min_ <= value && value <= max_;
}

bool CPathAxeBuild::BuildTicks(ChartDC* dc, int length) {
  if (!IsValid() || !dc) return false;
  if (state_ > kStateRangeBuilt) return true;
  if (state_ < kStateRangeBuilt || labels_.size() < 2) return false;
  offset_ = 0;
  indexStep_ = 1;
  tickSpacing_ = labelSpacing_ = length / (static_cast<int>(labels_.size()) - 1);
  LayoutLabels(dc, length);
  state_ = kStateBuilt;
  return true;
}

// --- CGraphPath ------------------------------------------------------------------------------

void CGraphPath::Clear() {
  CGraph::Clear();
  path_.clear();
  path_.shrink_to_fit();
}

bool CGraphPath::Prepare(int xOffset, int yOffset) {
  if (!IsValid()) return false;
  if (state_ < kStateBuilt) {
    xOffset_ = xOffset;
    yOffset_ = yOffset;
    Clear();
    if (!visible_) state_ = kStateBuilt;
  }
  return true;
}

bool CGraphPath::BuildPoints(int xOffset, int yOffset) {
  if (!IsValid() || !Prepare(xOffset, yOffset) || state_ >= kStateBuilt) return false;
  if (!axeX_ || !axeY_) return false;
  double x = 0, y = 0;
  if (!FirstPair(&x, &y)) {
    state_ = kStateBuilt;
    return true;
  }
  path_.reserve(static_cast<size_t>(GetCount()));
  do {
    const POINT p = {xOffset + mapValue(axeX_, x), yOffset + mapValue(axeY_, y)};
    if (path_.empty() || path_.back().x != p.x || path_.back().y != p.y) path_.push_back(p);
  } while (NextPair(&x, &y));
  if (OnPointsBuilt(xOffset, yOffset)) state_ = kStateBuilt;
  return true;
}

void CGraphPath::Draw(ChartDC* dc, const RECT& clip, int a, int b, bool onePass, bool active) {
  if (state_ != kStateBuilt || !dc) return;
  QPainter* painter = dc->painter();
  const bool clipped = painter && painter->isActive();
  if (clipped) {
    painter->save();
    painter->setClipRect(dc->toDeviceRect(clip).adjusted(-1, -1, 1, 1));
  }
  // Draw-begin.
  clip_ = clip;
  drawA_ = a;
  drawB_ = b;
  if (!visible_) {
    state_ = kStateDrawn;
  } else {
    if (!onePass && (preOverlay_ || active)) DrawExtra(dc, false);
    if (IsPathVisible() && !path_.empty()) {
      IGrLineAttr* la = GetLineAttr();
      const COLORREF colour = la ? (active ? la->GetActiveSignalColor() : la->GetSignalColor()) : 0;
      const int level = dc->SaveDC();
      dc->SetROP2(R2_COPYPEN);
      dc->SelectObject(CGrPen(1, colour));
      if (path_.size() == 1) {
        dc->MoveTo(path_[0].x, path_[0].y);
        dc->LineTo(path_[0].x + 1, path_[0].y);
      } else {
        dc->Polyline(path_.data(), static_cast<int>(path_.size()));
      }
      dc->RestoreDC(level);
    }
    // Draw-end.
    if (onePass && (preOverlay_ || active)) DrawExtra(dc, true);
    state_ = kStateDrawn;
  }
  if (clipped) painter->restore();
}

// --- CGraphPathT -----------------------------------------------------------------------------

template <class T>
CGraphPathT<T>::CGraphPathT(CAxe* axeX, CAxe* axeY, const T* xs, const T* ys, int count, double timeOrigin,
                            double timeStep, CUIOptions* options)
    : CGraphPath(axeX, axeY, options),
      count_(count),
      xs_(xs),
      ys_(ys),
      last_(count > 0 ? count - 1 : 0),
      t0_(timeOrigin),
      dt_(timeStep) {}

template <class T>
bool CGraphPathT<T>::SetWindow(int first, int last) {
  if (first < 0 || last < first || last > count_ - 1) return false;
  cursor_ = first;
  if (first != first_ || last != last_) {
    first_ = first;
    last_ = last;
    state_ = kStateReset;
  }
  return true;
}

template <class T>
bool CGraphPathT<T>::FirstPair(double* x, double* y) {
  if (!xs_ || !ys_ || first_ < 0 || first_ >= count_) return false;
  cursor_ = first_;
  *x = static_cast<double>(xs_[cursor_]);
  *y = static_cast<double>(ys_[cursor_]);
  return true;
}

template <class T>
bool CGraphPathT<T>::NextPair(double* x, double* y) {
  if (!xs_ || !ys_ || cursor_ >= last_ || cursor_ + 1 >= count_) return false;
  ++cursor_;
  *x = static_cast<double>(xs_[cursor_]);
  *y = static_cast<double>(ys_[cursor_]);
  return true;
}

template <class T>
bool CGraphPathT<T>::PrevPair(double* x, double* y) {
  if (!xs_ || !ys_ || cursor_ <= first_ || cursor_ - 1 >= count_) return false;
  --cursor_;
  *x = static_cast<double>(xs_[cursor_]);
  *y = static_cast<double>(ys_[cursor_]);
  return true;
}

template class CGraphPathT<float>;

// --- COV_OrbitGraph --------------------------------------------------------------------------

COV_OrbitGraph::COV_OrbitGraph(CAxe* axeX, CAxe* axeY, const float* xs, const float* ys, int count,
                               double timeOrigin, double timeStep, COV_UIOptions* options)
    : CGraphPathT<float>(axeX, axeY, xs, ys, count, timeOrigin, timeStep, options), ovOptions_(options) {}

bool COV_OrbitGraph::IsPathVisible() const {
  return !ovOptions_ || ovOptions_->WaveAttr().Flags().showOrbitPath != 0;
}

COV_DOWavePair* COV_OrbitGraph::Pair() const {
  if (pair_) return pair_;
  COV_DOControllerBase* data = ovOptions_ ? ovOptions_->DataController() : nullptr;
  return data ? &data->Pair() : nullptr;
}

std::vector<int> COV_OrbitGraph::MarkIndexes() const {
  std::vector<int> out;
  const COV_DOWavePair* pair = Pair();
  const RunSpeedRecord* rs = pair ? pair->SelectedRunSpeed() : nullptr;
  if (!rs || !rs->marks || rs->markCount <= 0 || !(dt_ > 0)) return out;
  const double start = WindowStartTime(), end = WindowEndTime();
  for (LONG i = 0; i < rs->markCount; ++i) {
    const double t = static_cast<double>(rs->marks[i]) * rs->markInterval;
    if (t < start) continue;
    if (t > end) break;
    const double index = std::trunc((t - t0_) / dt_);
    // A mark outside the window or the arrays is skipped.
    if (!(index >= first_ && index <= last_ && index < count_)) continue;
    out.push_back(static_cast<int>(index));
  }
  return out;
}

void COV_OrbitGraph::DrawExtra(ChartDC* dc, bool after) {
  if (!after || !dc || !ovOptions_) return;
  const WaveFlags& f = ovOptions_->WaveAttr().Flags();
  if (!f.showMarks && !f.connectMarks) return;
  if (!axeX_ || !axeY_) return;
  const std::vector<int> marks = MarkIndexes();
  if (marks.empty()) return;
  COV_LineAttr& la = ovOptions_->CurrentPictAttr()->Line();
  const SIZE r = logicalPixels(*dc, 3);
  const int level = dc->SaveDC();
  dc->SetROP2(R2_COPYPEN);
  dc->SelectObject(CGrPen(1, la.v.markPathColor));
  bool first = true;
  for (int index : marks) {
    const int x = xOffset_ + 1 + mapValue(axeX_, xs_[index]);
    const int y = yOffset_ - 1 + mapValue(axeY_, ys_[index]);
    if (f.showMarks) fillEllipse(dc, x - r.cx, y + r.cy, x + r.cx, y - r.cy, la.v.markColor);
    if (f.connectMarks) {
      if (first) dc->MoveTo(x, y);
      else dc->LineTo(x, y);
    }
    first = false;
  }
  dc->RestoreDC(level);
}

void NormalizeOrbitFlags(uint8_t* showMarks, uint8_t* connectMarks, uint8_t* showOrbitPath) {
  if (*connectMarks) *showMarks = 1;
  if (!*showMarks && !*connectMarks) *showOrbitPath = 1;
}

}  // namespace ovo
