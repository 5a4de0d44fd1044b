// The waveform graph of the orbit view: a float wave on a uniform time base, folded into the 800
// columns of the drawing space by the chart framework, with the once-per-turn marks of the
// selected tachometer drawn over it and their backgrounds put back before the next drawing.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include <vector>

#include "qxchart/graph.h"
#include "qxchart/pict.h"

namespace ovo {

class COV_UIOptions;
class COV_DOWavePair;

class COV_WaveGraph : public qx::chart::CSimpleDataGraphT<float, double> {
 public:
  // The samples are referenced, not copied; the range is computed at once (a constant wave gets
  // [v, v + 1e-6]).
  COV_WaveGraph(qx::chart::CAxe* axeX, qx::chart::CAxe* axeY, const float* samples, int count, double origin,
                double step, COV_UIOptions* options);

  // The overlay runs before the series as well (the saved backgrounds go back) whether the graph
  // is active or not.
  void Draw(qx::chart::ChartDC* dc, const RECT& clip, int a, int b, bool onePass, bool active) override;
  // Before the series: the saved backgrounds back, last saved first. After it: the marks with
  // their backgrounds saved, while show-marks is set.
  void DrawExtra(qx::chart::ChartDC* dc, bool after) override;

  // The sample at trunc((x - origin) / step); false outside origin .. last x.
  bool ValueAt(double x, double* value) const;
  // The pair whose marks are drawn; the data controller's pair of the options when none is set.
  void SetPair(COV_DOWavePair* pair) { pair_ = pair; }
  COV_DOWavePair* Pair() const;
  int SavedCount() const { return static_cast<int>(saved_.size()); }
  // Forgets the saved backgrounds without putting them back.
  void DeleteSaved() { saved_.clear(); }

 private:
  struct Saved {
    QPoint at;
    QImage pixels;
  };
  COV_UIOptions* ovOptions_;
  COV_DOWavePair* pair_ = nullptr;
  std::vector<Saved> saved_;
};

// The picture of the wave pane: two strips over one time axis, strip 0 (X) at the bottom and
// strip 1 (Y) above it, each with its title band, the vertical axis drawn once a strip with the
// strip's own title, the active graph's strip framed in red.
class COrbitWavePict : public qx::chart::CSimplePict {
 public:
  COrbitWavePict(qx::chart::CUIOptions* options, qx::chart::IPictAxeSetXY* axes);

  bool IsValid() const override { return CSimplePict::IsValid() && GraphCount() > 0; }
  // T = trunc(2.5 max(h6, hK)), g = trunc(0.25 h6), B = h6 + 2 g and the first strip height
  // S0 = (600 - 2 g - trunc(hK (2 B / hK + 2.25)) - T) / 2.
  bool LayoutY(qx::chart::ChartDC* dc) override;
  // S0 must exceed the Y axis's tick count less one; then S = S0 + hK.
  bool FinishLayoutY(qx::chart::ChartDC* dc) override;
  // L and R from the labels and the "X, " title; the plot width 800 - L - R.
  bool LayoutX(qx::chart::ChartDC* dc) override;
  bool FinishLayoutX(qx::chart::ChartDC* dc) override;
  // Each of the first two graphs at the base of its strip.
  bool PlaceGraphs(qx::chart::ChartDC* dc) override;
  void DrawAxisX(qx::chart::ChartDC* dc) override;
  void DrawAxisY(qx::chart::ChartDC* dc) override;
  void DrawGraphs(qx::chart::ChartDC* dc) override;
  void DrawGrid(qx::chart::ChartDC*) override {}
  // Both strips' frames, red for the active graph, the background colour otherwise.
  void DrawActiveMarker(qx::chart::ChartDC* dc) override;
  RECT GetGraphRect(const qx::chart::CGraph* graph) const override;
  // Graph i is drawn from the base of strip i: its labels and the Y drag zoom are placed from
  // there too.
  POINT GetGraphOffsetByIndex(int index) const override;
  qx::chart::CGraph* FindGraphAt(int x, int y) const override;
  bool HitPlot(POINT p) const override;
  // The strip under the point with a tolerance: 0, 1 or -1.
  int HitYAxisBand(POINT p, int xTolerance, int yTolerance) const override;

  // The label's time in the X axis's units with three decimals; empty without a label.
  QString GetArgumentText(const qx::chart::CLabel* label) const override;
  // 0 for the marker value -1, g without a graph, B + S + 2 g for a graph.
  int StripOffset(int marker, const qx::chart::CGraph* graph) const;
  // The strip i rectangle: left, top, right, bottom (top the larger y).
  RECT StripRect(int strip) const;
  void SetXTitle(const QString& title) { xTitle_ = title; }
  void SetYTitle(const QString& title) { yTitle_ = title; }
  int GetGap() const { return gap_; }
  int GetTitleBand() const { return band_; }
  int GetStripHeight() const { return strip_; }
  int GetBottomMargin() const { return bottom_; }
  int GetLeftMargin() const { return originX_; }

 private:
  void DrawFrame(qx::chart::ChartDC* dc, int strip, COLORREF colour);
  int StripBase(int strip) const { return bottom_ + gap_ + strip * (band_ + strip_ + gap_); }

  QString xTitle_;
  QString yTitle_;
  int gap_ = 0;
  int band_ = 0;
  int strip_ = 0;
  int bottom_ = 0;
  int hK_ = 0;
  int wK_ = 0;
};

}  // namespace ovo
