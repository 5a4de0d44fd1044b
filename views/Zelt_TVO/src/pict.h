// The pictures of the amplitude-phase view: the drawing of one chart pane in the 800 x 800 logical
// space. A picture owns its graphs (in the order added, one of them active), keeps the hand labels
// drawn on them and lays them out against the view's axis set; it knows no window.
//
//   CPict        graphs, active graph, labels, build and draw passes, state 0 / 2 / 4
//   CPictAPF     with the axis set: frequency, amplitude and phase axes
//   CSimplePict  one plot area: margins, first-tick offsets, plot width and height, hit tests
//   CBodePict    the Bode chart: an amplitude tile over a phase tile on one frequency axis, the
//                amplitude graph of each track at the even places, its phase graph after it
//   CNyquistPict the polar chart: a round frame with its angle scale, the rings, the curves, the
//                check-level circles and the point labels around one centre
#pragma once

#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

#include "axis.h"
#include "draw.h"
#include "graphs.h"
#include "pane.h"

namespace tvo {

// The axes of a picture, the view's: the frequency (X), amplitude (Y) and phase axes of the Bode
// chart, or the Nyquist axes (no phase axis).
class ITV_AxisSet {
 public:
  virtual ~ITV_AxisSet() = default;
  virtual CAxisBuild* GetXAxis() const = 0;
  virtual CAxisBuild* GetYAxis() const = 0;
  virtual CAxisBuild* GetPhaseAxis() const = 0;
  // The axes go back to their unbuilt state.
  virtual void Reset() = 0;
};

// A label and the graph it belongs to.
using TV_LabelPair = std::pair<CLabel*, CGraph*>;

class CPict {
 public:
  explicit CPict(ITV_Pane* pane);
  virtual ~CPict();
  CPict(const CPict&) = delete;
  CPict& operator=(const CPict&) = delete;

  virtual bool IsValid() const { return pane_ != nullptr; }
  virtual bool BuildYTicks(ChartDC*) { return true; }
  virtual bool BuildXTicks(ChartDC*) { return true; }
  virtual bool FinishYTicks(ChartDC*) { return true; }
  // Between the Y adjustment and the X layout; nothing to do in the base pictures.
  virtual bool BuildStep(ChartDC*) { return true; }
  virtual bool LayoutX(ChartDC*) { return true; }
  virtual bool LayoutY(ChartDC*) { return true; }
  virtual bool AdjustX(ChartDC*) { return true; }
  virtual bool AdjustY(ChartDC*) { return true; }
  virtual bool BuildGraphs() { return true; }
  // The drawing step before the X axis (the tile frames of the Bode chart).
  virtual void DrawFrames(ChartDC*) {}
  virtual void DrawXAxis(ChartDC*) {}
  virtual void DrawYAxis(ChartDC*) {}
  virtual void DrawGraphs(ChartDC*) {}
  // The graph in state 2 again, drawn into its plot rectangle.
  virtual void DrawGraph(ChartDC* dc, CGraph* graph, bool active);
  virtual void DrawBackground(ChartDC* dc);
  virtual void DrawGrid(ChartDC*) {}
  // Destroys the graphs (last first) and forgets the labels; state 0.
  virtual void Clear();

  ITV_Pane* GetPane() const { return pane_; }
  int GetState() const { return state_; }
  virtual void SetState(int state) { state_ = state; }
  int GetGraphCount() const { return static_cast<int>(graphs_.size()); }
  // Graphs per track and the number of tracks.
  virtual int GetGraphsPerTrack() const { return 1; }
  int GetTrackCount() const { return GetGraphCount() / GetGraphsPerTrack(); }
  virtual bool IsActive(const CGraph* graph) const { return graph && graph == active_; }
  virtual CAxisBuild* GetXAxis() const { return nullptr; }
  virtual CAxisBuild* GetYAxis() const { return nullptr; }
  // The point the axes' positions of a graph are relative to.
  virtual POINT GetAxisOrigin(const CGraph*) const { return {0, 0}; }
  // Left, top, right, bottom (top the larger y); of the whole plot for none.
  virtual RECT GetPlotRect(const CGraph*) const { return {0, 0, 0, 0}; }
  RECT GetPlotRect() const { return GetPlotRect(nullptr); }
  virtual POINT GetPlotCorner() const { return {0, 0}; }
  virtual POINT GetGraphOffset(int) const { return {0, 0}; }
  virtual POINT GetGraphOffset(const CGraph* graph) const { return GetGraphOffset(IndexOfGraph(graph)); }
  // Data, axes or units changed: everything is built again.
  virtual void ResetGraphs();
  // A redraw with the same data and scales.
  virtual void InvalidateDrawing();
  bool GetHighlightActive() const { return highlight_; }
  void SetHighlightActive(bool on) { highlight_ = on; }
  // Before the first drawing only remembers the active graph as the previous one and clears it (the
  // pane's mark sets it at the next build); once drawn, redraws the old and the new one.
  virtual void SetActiveGraph(ChartDC* dc, CGraph* graph);
  // deviceRect in device units of dc.
  virtual void Build(ChartDC* dc, const RECT& deviceRect);
  virtual void Draw(ChartDC* dc, const RECT& deviceRect);
  // The graph nearest to y at the column; null for none.
  virtual CGraph* FindNearestGraph(int, int) const { return nullptr; }
  virtual bool HitPlot(POINT) const { return false; }
  // The tooltip text at a logical point (the pane's tooltip); false where the picture has none.
  virtual bool FindCaptionAt(POINT*, QString*) const { return false; }
  virtual bool HitPlotForward(POINT p) const { return HitPlot(p); }
  // The band below the plot (the X drag scale's).
  virtual bool HitXBand(POINT p, int dx, int dy) const;
  // The band left of the plot: the pane index under the point, -1 for none.
  virtual int HitYBand(POINT, int, int) const { return -1; }
  // The smallest minimum and largest maximum of the graphs that answer; false when none does.
  virtual bool GetAmplitudeRange(double f1, double f2, double* min, double* max) const;
  virtual bool GetPhaseRange(double f1, double f2, double* min, double* max) const;
  virtual POINT ToScreen(const CGraph*, POINT p) const { return p; }
  virtual int ClampX(int x) const;
  virtual int ClampY(int y) const;
  virtual bool AcceptGraph(CGraph*) { return true; }
  // Draws the labels (those of the other graphs first, then the active graph's, in list order), or
  // erases them in exactly the reverse order so that each puts back what it covered.
  virtual void DrawLabels(ChartDC* dc, bool draw);
  virtual void RedrawLabels(ChartDC* dc);
  virtual bool GetLabelAnchor(ChartDC* dc, const CGraph* graph, const CLabel* label, POINT* p) const;
  virtual QString GetLabelValueText(const CLabel*) const { return {}; }
  virtual QString GetLabelFrequencyText(const CGraph*, const CLabel*) const { return {}; }
  virtual void DrawLabel(ChartDC* dc, const TV_LabelPair& pair, bool active);

  // The tracks (each with its graphs) in the date order of their start times (valid dates first,
  // equal dates keeping their order), descending or ascending; laid out again.
  void SortByDate(bool descending);
  // Appends (the picture owns the graph); the first becomes active with no previous one.
  void AddGraph(CGraph* graph);
  CGraph* GetGraph(int index) const;
  CGraph* FindGraphByKey(int32_t key) const;
  CGraph* FindGraphByTrack(const ITV_TrackRecord* track) const;
  int IndexOfGraph(const CGraph* graph) const;
  // Takes over the graph the pane marked for activation (once), then answers the active graph.
  CGraph* GetActiveGraph();
  CGraph* GetCurrentActive() const { return active_; }
  CGraph* GetPreviousGraph() const { return previous_; }
  // The first drawn graph of a base track; none before the picture is drawn.
  CGraph* FindBaseGraph() const;
  // The label goes on the drawing list (it stays the graph's).
  void AddLabel(CLabel* label, CGraph* graph) { labels_.emplace_back(label, graph); }
  const std::vector<TV_LabelPair>& GetLabels() const { return labels_; }
  // The drawing list emptied (the labels stay their graphs').
  void ForgetLabels() { labels_.clear(); }
  // The labels of one graph, or of the kinds asked (first: kind 0, second: the others), erased,
  // taken off the list and from their graphs; the rest are drawn again.
  void RemoveLabel(ChartDC* dc, CGraph* graph);
  void RemoveLabels(ChartDC* dc, bool first, bool second);
  bool IsVisible() const { return visible_; }
  void SetVisible(bool on) { visible_ = on; }

 protected:
  int state_ = 0;
  std::vector<CGraph*> graphs_;
  CGraph* active_ = nullptr;
  CGraph* previous_ = nullptr;
  bool visible_ = true;
  bool highlight_ = true;
  std::vector<TV_LabelPair> labels_;
  ITV_Pane* pane_;
};

class CPictAPF : public CPict {
 public:
  CPictAPF(ITV_Pane* pane, ITV_AxisSet* axes) : CPict(pane), axes_(axes) {}

  bool IsValid() const override { return CPict::IsValid() && axes_; }
  // The amplitude axis and then the phase axis (when there is one); both must succeed.
  bool BuildYTicks(ChartDC* dc) override;
  bool BuildXTicks(ChartDC* dc) override;
  bool FinishYTicks(ChartDC* dc) override;
  CAxisBuild* GetXAxis() const override { return axes_ ? axes_->GetXAxis() : nullptr; }
  CAxisBuild* GetYAxis() const override { return axes_ ? axes_->GetYAxis() : nullptr; }
  CAxisBuild* GetPhaseAxis() const { return axes_ ? axes_->GetPhaseAxis() : nullptr; }
  void ResetGraphs() override;
  void InvalidateDrawing() override;
  int HitYBand(POINT p, int dx, int dy) const override;
  // A label of a phase graph stands at its height on the phase axis, every other on the amplitude
  // axis.
  bool GetLabelAnchor(ChartDC* dc, const CGraph* graph, const CLabel* label, POINT* p) const override;
  ITV_AxisSet* GetAxisSet() const { return axes_; }

 protected:
  // The axis a graph's values are read on.
  virtual CAxisBuild* ValueAxisOf(const CGraph* graph) const;
  ITV_AxisSet* axes_;
  // The length the Y axes build their ticks for.
  int yLength_ = 0;
};

class CSimplePict : public CPictAPF {
 public:
  using CPictAPF::CPictAPF;

  bool LayoutX(ChartDC* dc) override;
  bool LayoutY(ChartDC* dc) override;
  // The X axis's second stage for the plot width, then its first-tick offset and the right edge.
  bool AdjustX(ChartDC* dc) override;
  bool AdjustY(ChartDC* dc) override;
  bool BuildGraphs() override;
  void DrawXAxis(ChartDC* dc) override;
  void DrawYAxis(ChartDC* dc) override;
  void DrawGraphs(ChartDC* dc) override;
  void DrawGrid(ChartDC* dc) override;
  POINT GetAxisOrigin(const CGraph*) const override { return {leftMargin_ + xFirstTick_, bottomMargin_ + yFirstTick_}; }
  using CPictAPF::GetPlotRect;
  RECT GetPlotRect(const CGraph* graph) const override;
  POINT GetPlotCorner() const override { return {leftMargin_, bottomMargin_}; }
  CGraph* FindNearestGraph(int column, int y) const override;
  bool HitPlot(POINT p) const override;
  virtual int GetYBandWidth(ChartDC* dc) const;

  int GetLeftMargin() const { return leftMargin_; }
  int GetLeftExtra() const { return leftExtra_; }
  int GetBottomMargin() const { return bottomMargin_; }
  int GetPlotWidth() const { return plotWidth_; }
  int GetPlotHeight() const { return plotHeight_; }
  int GetPlotWidthBefore() const { return plotWidth0_; }
  int GetPlotHeightBefore() const { return plotHeight0_; }
  int GetXFirstTick() const { return xFirstTick_; }
  int GetYFirstTick() const { return yFirstTick_; }
  int GetRightEdge() const { return rightEdge_; }
  int GetTopEdge() const { return topEdge_; }

 protected:
  struct TextSizes {
    int h6 = 0, hK = 0, wK = 0;
  };
  // In the axis font of the axis set.
  TextSizes Measure(ChartDC* dc) const;

  int plotWidth0_ = 0;
  int plotHeight0_ = 0;
  int leftMargin_ = 0;
  int leftExtra_ = 0;
  int bottomMargin_ = 0;
  int xFirstTick_ = 0;
  int yFirstTick_ = 0;
  int plotWidth_ = 0;
  int plotHeight_ = 0;
  int rightEdge_ = 0;
  int topEdge_ = 0;
};

class CBodePict : public CSimplePict {
 public:
  using CSimplePict::CSimplePict;

  // The frequency axis shows Hz or rpm as the pane says, then builds as the base does.
  bool BuildXTicks(ChartDC* dc) override;
  bool LayoutY(ChartDC* dc) override;
  bool AdjustY(ChartDC* dc) override;
  // The phase graphs first (last to first), then the amplitude graphs, each at its tile.
  bool BuildGraphs() override;
  void DrawFrames(ChartDC* dc) override;
  // The frequency axis; the zero line in both tiles when 0 lies strictly inside a tile.
  void DrawXAxis(ChartDC* dc) override;
  void DrawYAxis(ChartDC* dc) override;
  void DrawGraphs(ChartDC* dc) override;
  void DrawGraph(ChartDC* dc, CGraph* graph, bool active) override;
  void DrawGrid(ChartDC* dc) override;
  int GetGraphsPerTrack() const override { return 2; }
  // Both graphs of the active track are active.
  bool IsActive(const CGraph* graph) const override;
  POINT GetAxisOrigin(const CGraph* graph) const override;
  using CSimplePict::GetPlotRect;
  RECT GetPlotRect(const CGraph* graph) const override;
  POINT GetGraphOffset(int index) const override;
  POINT GetGraphOffset(const CGraph* graph) const override;
  void ResetGraphs() override;
  CGraph* FindNearestGraph(int column, int y) const override;
  // In either tile (not the gap).
  bool HitPlot(POINT p) const override;
  // Anywhere in the plot, the gap included.
  bool HitPlotForward(POINT p) const override;
  // 1 the phase band, 0 the amplitude band, -1 none.
  int HitYBand(POINT p, int dx, int dy) const override;
  QString GetLabelValueText(const CLabel* label) const override;
  QString GetLabelFrequencyText(const CGraph* graph, const CLabel* label) const override;
  int GetYBandWidth(ChartDC* dc) const override;

  static bool IsPhaseGraph(const CGraph* graph);
  int GetGap() const { return gap_; }
  int GetTileHeight() const { return plotHeight_; }
  int GetPhaseFirstTick() const { return phaseFirstTick_; }
  // The tile of a graph: 0 amplitude, 1 phase.
  RECT GetTileRect(int tile) const;
  // The amplitude and phase graphs of the active graph's track; the first active ones.
  CGraph* GetActiveAmplitudeGraph() const { return PartnerOf(false); }
  CGraph* GetActivePhaseGraph() const { return PartnerOf(true); }
  CGraph* FirstActive(bool phase) const;

 protected:
  CAxisBuild* ValueAxisOf(const CGraph* graph) const override;
  CGraph* PartnerOf(bool phase) const;
  // Normal graphs of one tile (last pair first), then its active one on top.
  void DrawTile(ChartDC* dc, bool phase);

  int gap_ = 0;
  int phaseFirstTick_ = 0;
};

// What the Nyquist picture reads of the view's settings: the work mode, the point labels and the
// check levels of the active measure (0 for none) with their pens.
struct TV_NyquistPictOptions {
  bool staticMode = false;
  bool showLabels = false;
  bool showCheckLevels = false;
  // The point labels show the date and time (else the rotation frequency).
  bool labelDates = false;
  double warningLevel = 0.0;
  double alarmLevel = 0.0;
  CGrPen warningPen{1, 0x00FFFF};
  CGrPen alarmPen{1, 0x0000FF};
};

class CNyquistPict : public CPictAPF {
 public:
  using CPictAPF::CPictAPF;

  // The device aspect ratio (height / width, 1 for a width of 0) of the rectangle, then the base
  // build.
  void Build(ChartDC* dc, const RECT& deviceRect) override;
  // Top margin and the first vertical radius.
  bool LayoutY(ChartDC* dc) override;
  // The vertical offset of 0 and the plot height; fails when the radius is below the ticks.
  bool AdjustY(ChartDC* dc) override;
  // Left margin, diameter from the X view and the radii (the horizontal one by the aspect ratio).
  bool BuildStep(ChartDC* dc) override;
  // The X ticks for the horizontal radius, the offsets and the plot width.
  bool AdjustX(ChartDC* dc) override;
  // The curves round the centre; in the static mode with labels on, every graph's point label.
  bool BuildGraphs() override;
  // The round frame and the arrow at its right.
  void DrawFrames(ChartDC* dc) override;
  void DrawXAxis(ChartDC* dc) override;
  // The angle scale: centre mark, diameters, diagonals and their degrees.
  void DrawYAxis(ChartDC* dc) override;
  // The rings of the Y axis, then the check levels.
  void DrawGrid(ChartDC* dc) override;
  void DrawGraphs(ChartDC* dc) override;
  void DrawLabel(ChartDC* dc, const TV_LabelPair& pair, bool active) override;
  // The text of a point label: its track's start, or its measure's rotation frequency (times 60
  // in rpm).
  QString PointLabelText(const TV_LabelPair& pair) const;
  void ResetGraphs() override;
  POINT GetAxisOrigin(const CGraph*) const override { return GetCentre(); }
  using CPictAPF::GetPlotRect;
  RECT GetPlotRect(const CGraph* graph) const override;
  POINT GetPlotCorner() const override { return {leftMargin_, topMargin_}; }
  // Over all points of all graphs, the smallest distance in logical units (the first on ties); only
  // once the picture is drawn. As in the other pictures the column counts from the axis origin (the
  // centre) and y is the logical y.
  CGraph* FindNearestGraph(int x, int y) const override;
  bool HitPlot(POINT p) const override;
  // Above or below the centre line, from the centre to the end of the horizontal radius.
  bool HitXBand(POINT p, int dx, int dy) const override;
  int HitYBand(POINT p, int dx, int dy) const override;
  QString GetLabelValueText(const CLabel* label) const override;
  QString GetLabelFrequencyText(const CGraph* graph, const CLabel* label) const override;

  // The point of amplitude r and phase phi (degrees), rounded toward zero; false when an axis
  // cannot place the amplitude.
  bool PolarToLogical(const CGraph* graph, double r, double phi, POINT* p) const;
  POINT GetCentre() const;
  TV_NyquistPictOptions& Options() { return options_; }
  double GetAspect() const { return aspect_; }
  int GetHorzRadius() const { return horzRadius_; }
  int GetVertRadius() const { return vertRadius_; }
  int GetLeftMargin() const { return leftMargin_; }
  int GetTopMargin() const { return topMargin_; }
  int GetPlotWidth() const { return plotWidth_; }
  int GetPlotHeight() const { return plotHeight_; }
  int GetXOffset() const { return xOffset_; }
  int GetYOffset() const { return yOffset_; }

 protected:
  SIZE MeasureK(ChartDC* dc) const;
  void DrawCircle(ChartDC* dc, double level, const CGrPen& pen);

  TV_NyquistPictOptions options_;
  double aspect_ = 1.0;
  int horzRadius_ = 0;
  int vertRadius_ = 0;
  int leftMargin_ = 0;
  int topMargin_ = 0;
  int plotWidth_ = 0;
  int plotHeight_ = 0;
  int xOffset_ = 0;
  int yOffset_ = 0;
};

}  // namespace tvo
