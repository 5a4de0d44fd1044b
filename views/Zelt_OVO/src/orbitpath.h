// The orbit path: its two axes (same range and tick count in x and y, filled from the wave pane's
// vertical axis) and the path graph that joins the X and Y samples of one window of the two
// waveforms, with the once-per-turn marks of the selected tachometer drawn on top.
#pragma once

#include <QImage>
#include <QString>

#include <utility>
#include <vector>

#include "qxchart/axes.h"
#include "qxchart/axeset.h"
#include "qxchart/graph.h"
#include "qxchart/pict.h"

namespace ovo {

class COV_UIOptions;
class COV_DOWavePair;

// The fixed-label build with a range of its own: ticks at i x spacing from the axis start, one a
// label text, and values mapped linearly over the last tick's position.
class CPathAxeBuild : public qx::chart::CFixedAxeBuild {
 public:
  CPathAxeBuild(qx::chart::IAxeScale* scale, qx::chart::CUIOptions* options)
      : CAxe(scale, options), CFixedAxeBuild(scale, options) {}

  double GetMin() const override { return min_; }
  double GetMax() const override { return max_; }
  double GetViewMin() const override { return min_; }
  double GetViewMax() const override { return max_; }
  double GetFirstTick() const override { return min_; }
  double GetLastTick() const override { return max_; }
  // offset = floor((v - min) / ((max - min) / L)), L the last tick's position, clamped into the
  // range of positions (a value that is not a number to its lower end); true when
  // min <= v <= max. The offset is written in every case.
  bool ValueToPos(double value, int* pos) const override;
  // The second stage: spacing = length / (count - 1); fails with fewer than two labels.
  bool BuildTicks(qx::chart::ChartDC* dc, int length) override;

  // Stored as given.
  void SetRange(double minimum, double maximum) {
    min_ = minimum;
    max_ = maximum;
  }
  int GetSpacing() const { return tickSpacing_; }

 private:
  double min_ = 0.0;
  double max_ = 1.0;
};

class CPathAxeX : public CPathAxeBuild, public qx::chart::CAxeX {
 public:
  CPathAxeX(qx::chart::IAxeScale* scale, qx::chart::CUIOptions* options)
      : CAxe(scale, options), CPathAxeBuild(scale, options), CAxeX(scale, options) {}
};

class CPathAxeY : public CPathAxeBuild, public qx::chart::CAxeY {
 public:
  CPathAxeY(qx::chart::IAxeScale* scale, qx::chart::CUIOptions* options)
      : CAxe(scale, options), CPathAxeBuild(scale, options), CAxeY(scale, options) {}
};

using COV_PathAxeSet = qx::chart::CAxeXYSet<CPathAxeX, CPathAxeY, CPathAxeX, CPathAxeY>;

// A path graph: the built points in logical units, one a distinct consecutive point of the
// window. The base's column store stays unused.
class CGraphPath : public qx::chart::CGraph {
 public:
  using CGraph::CGraph;

  // Frees the points.
  void Clear() override;
  // At the start of every build: false when not valid; below state 2 the origin is stored and the
  // points freed, and an invisible graph is then built (empty).
  bool Prepare(int xOffset, int yOffset) override;
  bool BuildPoints(int xOffset, int yOffset) override;
  // Clipped to the plot (inflated by one pixel); the polyline only while the path is visible;
  // the overlay after the path when drawn in one pass and active.
  void Draw(qx::chart::ChartDC* dc, const RECT& clip, int a, int b, bool onePass, bool active) override;

  // The window's pairs; false when the cursor cannot move (or the window start lies outside the
  // arrays).
  virtual bool FirstPair(double* x, double* y) = 0;
  virtual bool NextPair(double* x, double* y) = 0;
  virtual bool PrevPair(double* x, double* y) = 0;
  virtual bool IsPathVisible() const { return true; }

  const std::vector<POINT>& PathPoints() const { return path_; }
  bool GetPreOverlay() const { return preOverlay_; }

 protected:
  std::vector<POINT> path_;
  bool preOverlay_ = false;
};

template <class T>
class CGraphPathT : public CGraphPath {
 public:
  // The arrays are referenced, not copied; the window is the whole series.
  CGraphPathT(qx::chart::CAxe* axeX, qx::chart::CAxe* axeY, const T* xs, const T* ys, int count, double timeOrigin,
              double timeStep, qx::chart::CUIOptions* options);

  bool IsValid() const override { return CGraph::IsValid() && xs_ && ys_ && count_ > 0; }
  int GetCount() const override { return count_; }
  // False unless 0 <= first <= last <= count - 1 (the old window stays); a changed range resets
  // the state so that the next drawing rebuilds the points.
  bool SetWindow(int first, int last);
  bool FirstPair(double* x, double* y) override;
  bool NextPair(double* x, double* y) override;
  bool PrevPair(double* x, double* y) override;

  int WindowFirst() const { return first_; }
  int WindowLast() const { return last_; }
  double TimeOrigin() const { return t0_; }
  double TimeStep() const { return dt_; }
  // The window in seconds.
  double WindowStartTime() const { return t0_ + dt_ * first_; }
  double WindowEndTime() const { return t0_ + dt_ * last_; }
  const T* XSamples() const { return xs_; }
  const T* YSamples() const { return ys_; }

 protected:
  int count_;
  const T* xs_;
  const T* ys_;
  int first_ = 0;
  int last_ = 0;
  int cursor_ = 0;
  double t0_;
  double dt_;
};

extern template class CGraphPathT<float>;

// The orbit of the view: the path shown by the show-orbit-path flag of the wave settings, the
// once-per-turn marks of the pair's selected tachometer drawn over it.
class COV_OrbitGraph : public CGraphPathT<float> {
 public:
  COV_OrbitGraph(qx::chart::CAxe* axeX, qx::chart::CAxe* axeY, const float* xs, const float* ys, int count,
                 double timeOrigin, double timeStep, COV_UIOptions* options);

  bool IsPathVisible() const override;
  // The marks, after the path only.
  void DrawExtra(qx::chart::ChartDC* dc, bool after) override;

  // The pair whose marks are drawn; the data controller's pair of the options when none is set.
  void SetPair(COV_DOWavePair* pair) { pair_ = pair; }
  COV_DOWavePair* Pair() const;
  // The sample indexes of the marks drawn: inside the window by time and inside the arrays.
  std::vector<int> MarkIndexes() const;

 private:
  COV_UIOptions* ovOptions_;
  COV_DOWavePair* pair_ = nullptr;
};

// The picture of the orbit pane: a square plot, square in millimetres on the device, in the
// middle of the 800 x 600 drawing space, the axes as a cross through its centre, rings at the tick
// positions, the one orbit path graph, a cursor cross with axis markers and the hand labels whose
// time lies in the graph's window.
class CPathPict : public qx::chart::CSimplePict {
 public:
  CPathPict(COV_UIOptions* options, qx::chart::IPictAxeSetXY* axes);
  ~CPathPict() override = default;

  // The square: H = (300 - trunc(1.25 h)) x 2, W = (400 - trunc(0.5 w)) x 2 with the size of "K",
  // then shrunk to a physical square by the logical size of 10 mm in x and in y.
  bool LayoutY(qx::chart::ChartDC* dc) override;
  bool FinishLayoutY(qx::chart::ChartDC* dc) override;
  bool LayoutX(qx::chart::ChartDC* dc) override;
  // W and H from the axes' last ticks; the text bands must fit into half the plot.
  bool FinishLayoutX(qx::chart::ChartDC* dc) override;
  // Exactly one graph, built at the plot origin.
  bool PlaceGraphs(qx::chart::ChartDC* dc) override;
  void DrawAxisX(qx::chart::ChartDC* dc) override;
  void DrawAxisY(qx::chart::ChartDC* dc) override;
  void DrawGraphs(qx::chart::ChartDC* dc) override;
  // The rings from the outer ellipse inwards, one a tick.
  void DrawGrid(qx::chart::ChartDC* dc) override;
  POINT GetPlotOrigin() const override { return {400 - plotWidth_ / 2, 300 - plotHeight_ / 2}; }
  POINT GetReferencePoint() const override { return GetPlotOrigin(); }
  RECT GetGraphRect(const qx::chart::CGraph* graph) const override;
  // Only labels whose time lies in the window, bounds included; forward when drawing, backward
  // when erasing.
  void DrawLabels(qx::chart::ChartDC* dc, bool draw) override;

  // The cursor cross at data values, after erasing the previous one; nothing before the picture
  // is drawn.
  void DrawCursor(qx::chart::ChartDC* dc, double x, double y);
  // Puts the saved pixels back and removes the markers; nothing without a drawn cursor.
  void EraseCursor(qx::chart::ChartDC* dc);
  // The exclusive-or markers left of the Y axis at height y and below the X axis at x.
  void DrawAxisMarkers(qx::chart::ChartDC* dc, int x, int y);

  // The time of a hand label of the orbit graph.
  void SetLabelTime(const qx::chart::CLabel* label, double time);
  // Whether the label's time lies in the graph's window.
  bool IsLabelInWindow(const qx::chart::CLabel* label) const;

  POINT GetCursorPos() const { return {cursorX_, cursorY_}; }
  bool HasSavedBackground() const { return saved_; }
  int GetTextHeight() const { return textH_; }
  int GetTitleY() const { return titleY_; }

 private:
  CGraphPath* OnlyGraph() const;
  SIZE LogicalPixels(qx::chart::ChartDC* dc, int n) const;
  void ClipToPlot(qx::chart::ChartDC* dc) const;
  // Half the height of "6" in the X axis font while printing or saving, else n device pixels.
  SIZE MarkSize(qx::chart::ChartDC* dc, int n) const;

  COV_UIOptions* ovOptions_;
  int textH_ = 0;
  int titleY_ = 0;
  int cursorX_ = -1;
  int cursorY_ = -1;
  QImage background_;
  QPoint backgroundAt_;
  bool saved_ = false;
  std::vector<std::pair<const qx::chart::CLabel*, double>> labelTimes_;
};

// The display-flag rule of the menu: connect-marks implies show-marks; with both off the orbit path
// is shown.
void NormalizeOrbitFlags(uint8_t* showMarks, uint8_t* connectMarks, uint8_t* showOrbitPath);

}  // namespace ovo
