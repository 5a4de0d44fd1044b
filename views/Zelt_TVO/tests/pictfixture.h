// The fixture of the picture, cursor and drag tests: the Bode axis set over real axes and scales
// (frequency 0..100 Hz, amplitude 0..10, phase 0..360), a Bode picture on the fake pane with tracks
// of real track records, and text metrics in which "6" and "K" have sizes of their own.
#pragma once

#include <gtest/gtest.h>

#include <QImage>

#include <memory>
#include <vector>

#include "apfakes.h"
#include "axis.h"
#include "graphs.h"
#include "pict.h"

namespace tvotest {

// Every character w x h device pixels, except "6" (h6 high) and "K" (wK x hK).
class SizedTextMetrics : public qx::chart::TextMetrics {
 public:
  SizedTextMetrics(int h6, int hK, int wK = 6, int w = 6, int h = 10) : h6_(h6), hK_(hK), wK_(wK), w_(w), h_(h) {}
  QSize extent(const QFont&, const QString& text) const override {
    if (text == QStringLiteral("6")) return {w_, h6_};
    if (text == QStringLiteral("K")) return {wK_, hK_};
    return {w_ * static_cast<int>(text.size()), h_};
  }

 private:
  int h6_, hK_, wK_, w_, h_;
};

class BodeAxes : public tvo::ITV_AxisSet {
 public:
  BodeAxes() {
    xScale.SetRange(&xRange);
    yScale.SetRange(&yRange);
    pScale.SetRange(&pRange);
  }
  tvo::CAxisBuild* GetXAxis() const override { return &x; }
  tvo::CAxisBuild* GetYAxis() const override { return &y; }
  tvo::CAxisBuild* GetPhaseAxis() const override { return &phase; }
  void Reset() override {
    x.SetState(0);
    y.SetState(0);
    phase.SetState(0);
    ++resets;
  }
  tvo::TV_RangeRecord xRange = range(0, 100);
  tvo::TV_RangeRecord yRange = range(0, 10);
  tvo::TV_RangeRecord pRange = range(0, 360);
  tvo::CAxisScale xScale, yScale, pScale;
  FakeAxisAttr attr;
  mutable tvo::CFreqLineAxisX x{&xScale, &attr};
  mutable tvo::CTileParLineAxisY y{&yScale, &attr};
  mutable tvo::CTileParLinePhaseAxisY phase{&pScale, &attr};
  int resets = 0;
};

class PictFixture : public ChartFixture {
 protected:
  PictFixture() {
    pane_.lines.normal.pen = tvo::CGrPen(1, 0x0000FF);  // red
    pane_.lines.active.pen = tvo::CGrPen(1, 0x00FF00);  // green
    pane_.labels.first.font = tvo::CGrFont("Arial", 10);
    pane_.labels.second.font = tvo::CGrFont("Arial", 10);
    pane_.pict.grid = false;
  }
  // A track of (amplitude, phase, frequency) records as a pair of graphs of the picture.
  void addTrack(tvo::CPict& pict, std::vector<TrackRecord_tag> records, int key) {
    data_.push_back(std::make_unique<std::vector<TrackRecord_tag>>(std::move(records)));
    tracks_.push_back(std::make_unique<FakeTrack>());
    const auto& r = *data_.back();
    const float lo = r.front().Freq, hi = r.back().Freq;
    const int n = static_cast<int>(r.size());
    auto* a = new tvo::CGraphBodeAmpl(&axes_.x, &axes_.y, r.data(), n, lo, hi, &pane_);
    auto* p = new tvo::CGraphBodePhase(&axes_.x, &axes_.phase, r.data(), n, lo, hi, &pane_);
    for (tvo::CGraph* g : {static_cast<tvo::CGraph*>(a), static_cast<tvo::CGraph*>(p)}) {
      g->SetTrackKey(key);
      g->SetTrackRecord(tracks_.back().get());
      ASSERT_TRUE(g->ComputeRange());
      pict.AddGraph(g);
    }
  }
  // Records every 10 Hz from 10 to 90 Hz with a constant amplitude and phase.
  static std::vector<TrackRecord_tag> flat(float ampl, float phase) {
    std::vector<TrackRecord_tag> r;
    for (int f = 10; f <= 90; f += 10) r.push_back({ampl, phase, static_cast<float>(f)});
    return r;
  }
  QImage snapshot() const { return image_.copy(); }
  int count(QRgb colour, const QRect& logical) const {
    int n = 0;
    for (int x = logical.left(); x <= logical.right(); ++x)
      for (int y = logical.top(); y <= logical.bottom(); ++y)
        if (x >= 0 && x < 800 && y >= 1 && y <= 800 && pixel(x, y) == colour) ++n;
    return n;
  }
  void draw(tvo::CPict& pict) { pict.Draw(dc_.get(), RECT{0, 0, 800, 800}); }

  static constexpr QRgb kRed = 0xFF0000, kGreen = 0x00FF00, kWhite = 0xFFFFFF;
  BodeAxes axes_;
  FakePane pane_;
  std::vector<std::unique_ptr<std::vector<TrackRecord_tag>>> data_;
  std::vector<std::unique_ptr<FakeTrack>> tracks_;
};

}  // namespace tvotest
