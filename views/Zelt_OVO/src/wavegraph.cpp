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
  POINT p[2] = {{0, 0}, {n, n}};
  dc.DPtoLP(p, 2);
  return {std::abs(p[1].x - p[0].x), std::abs(p[1].y - p[0].y)};
}

}  // namespace

COV_WaveGraph::COV_WaveGraph(CAxe* axeX, CAxe* axeY, const float* samples, int count, double origin, double step,
                             COV_UIOptions* options)
    : CSimpleDataGraphT<float, double>(axeX, axeY, samples, count, origin, step, options), ovOptions_(options) {
  ComputeRange();
}

void COV_WaveGraph::Draw(ChartDC* dc, const RECT& clip, int a, int b, bool onePass, bool active) {
  if (state_ != kStateBuilt || !dc) return;
  // The base calls the overlay only for the active graph.
  const bool hooks = visible_ && !active;
  if (hooks && !onePass) DrawExtra(dc, false);
  CSimpleDataGraphT<float, double>::Draw(dc, clip, a, b, onePass, active);
  if (hooks && onePass) DrawExtra(dc, true);
}

COV_DOWavePair* COV_WaveGraph::Pair() const {
  if (pair_) return pair_;
  COV_DOControllerBase* data = ovOptions_ ? ovOptions_->DataController() : nullptr;
  return data ? &data->Pair() : nullptr;
}

bool COV_WaveGraph::ValueAt(double x, double* value) const {
  if (!begin_ || count_ <= 0 || !(step_ > 0) || x < start_ || x > GetLastX()) return false;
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
    p->setClipping(false);
    p->setCompositionMode(QPainter::CompositionMode_Source);
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      p->drawImage(it->at, it->pixels);
      dc->Touch(QRect(it->at, it->pixels.size()));
    }
    p->restore();
  }
  saved_.clear();
  if (!after || !ovOptions_ || !ovOptions_->WaveAttr().Flags().showMarks || !axeX_ || !axeY_) return;
  const COV_DOWavePair* pair = Pair();
  const RunSpeedRecord* rs = pair ? pair->SelectedRunSpeed() : nullptr;
  if (!rs || !rs->marks || rs->markCount <= 0) return;
  const double x1 = axeX_->GetViewMin(), x2 = axeX_->GetViewMax();
  const int half = logicalSize(*dc, 7).cy;
  const SIZE unit = logicalSize(*dc, 1);
  const int mx = std::max<int>(1, unit.cx) * 10, my = std::max<int>(1, unit.cy) * 10;
  COV_LineAttr& la = ovOptions_->CurrentPictAttr()->Line();
  const int level = dc->SaveDC();
  dc->SetROP2(R2_COPYPEN);
  dc->SelectObject(CGrPen(1, la.v.markColor));
  QImage* img = dc->image();
  for (LONG i = 0; i < rs->markCount; ++i) {
    const double t = static_cast<double>(rs->marks[i]) * rs->markInterval;
    if (t < x1) continue;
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
      if (!dev.isEmpty()) saved_.push_back(Saved{dev.topLeft(), img->copy(dev)});
    }
    dc->MoveTo(x, y - half);
    dc->LineTo(x, y + half);
  }
  dc->RestoreDC(level);
}

}  // namespace ovo
