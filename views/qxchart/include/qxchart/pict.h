// Pictures: the drawable chart of one pane. A picture holds an ordered list of graphs (it owns
// them), the labels put on them, one active graph, and lays them out against an axis set in the
// 800 x 600 drawing space: the plain 2-D picture, graphs stacked in tiles, and the waterfall that
// shifts every graph by a depth step. It knows no window; boxes, printing and export draw it.
#pragma once

#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

#include "qxchart/attrs.h"
#include "qxchart/axeset.h"
#include "qxchart/graph.h"
#include "qxchart/uioptions.h"

namespace qx::chart {

// Where a picture reports that the window is too small to draw in. A picture never shows a
// message itself (it is drawing when it finds out); the sink shows it once the paint is over.
class IPictWarningSink {
 public:
  virtual ~IPictWarningSink() = default;
  virtual void ReportTooSmall(LANGID language) = 0;
};

// A sink that keeps the report until Flush shows it ("Insufficient window size ...").
class CDeferredWarningSink : public IPictWarningSink {
 public:
  void ReportTooSmall(LANGID language) override {
    pending_ = true;
    language_ = language;
  }
  bool IsPending() const { return pending_; }
  // Shows the pending message on owner (nothing when none is pending).
  void Flush(QWidget* owner);

 private:
  bool pending_ = false;
  LANGID language_ = 0;
};

class CPict {
 public:
  explicit CPict(CUIOptions* options);

  // The operations in the order of the picture interface.
  virtual bool IsValid() const { return options_ != nullptr; }
  virtual SIZE GetPlotSize() const = 0;
  virtual SIZE GetGridSize() const = 0;
  virtual bool GetHighlightActive() const { return highlight_; }
  virtual bool BuildScaleY(ChartDC* dc) = 0;
  virtual bool BuildScaleX(ChartDC* dc) = 0;
  virtual bool BuildTicksY(ChartDC* dc) = 0;
  virtual bool BuildTicksX(ChartDC* dc) = 0;
  virtual bool LayoutX(ChartDC* dc) = 0;
  virtual bool LayoutY(ChartDC* dc) = 0;
  virtual bool FinishLayoutX(ChartDC* dc) = 0;
  virtual bool FinishLayoutY(ChartDC* dc) = 0;
  virtual bool PlaceGraphs(ChartDC* dc) = 0;
  virtual void DrawFrames(ChartDC*) {}
  virtual void DrawAxisX(ChartDC* dc) = 0;
  virtual void DrawAxisY(ChartDC* dc) = 0;
  virtual void DrawGraphs(ChartDC* dc) = 0;
  virtual void DrawBackground(ChartDC* dc);
  virtual void DrawGrid(ChartDC* dc) = 0;
  virtual void DrawActiveMarker(ChartDC*) {}
  virtual QString GetGraphCaption(const CGraph*) const { return {}; }
  virtual QString GetGraphSubCaption(const CGraph*) const { return {}; }
  virtual ~CPict();
  virtual void Clear();
  virtual CUIOptions* GetOptions() const { return options_; }
  virtual int GetState() const { return state_; }
  virtual CAxe* GetAxeX() const = 0;
  virtual CAxe* GetAxeY() const = 0;
  virtual POINT GetReferencePoint() const { return {0, 0}; }
  // The plot rectangle of a graph (left, top, right, bottom; top the larger y); of all graphs
  // for none.
  virtual RECT GetGraphRect(const CGraph* graph) const = 0;
  virtual RECT GetPlotRect() const { return GetGraphRect(nullptr); }
  virtual POINT GetPlotOrigin() const { return {0, 0}; }
  virtual void* GetReserved() const { return nullptr; }
  virtual SIZE GetGridSize2() const { return GetGridSize(); }
  virtual bool Is3D() const { return false; }
  virtual POINT GetGraphOffsetByIndex(int) const { return {0, 0}; }
  virtual POINT GetGraphOffset(const CGraph* graph) const { return GetGraphOffsetByIndex(FindGraph(graph)); }
  virtual void SetState(int state) { state_ = state; }
  virtual void ResetLayout();
  virtual void InvalidateDrawing();
  virtual void SetHighlightActive(bool on) { highlight_ = on; }
  virtual CGraph* SetActiveGraph(ChartDC* dc, CGraph* graph);
  // deviceRect in device units of dc.
  virtual void Layout(ChartDC* dc, const RECT& deviceRect);
  virtual void Draw(ChartDC* dc, const RECT& deviceRect);
  virtual void SortGraphs() {}
  virtual CGraph* FindGraphAt(int x, int y) const = 0;
  virtual bool HitPlot(POINT p) const = 0;
  virtual bool HitPicture(POINT p) const { return HitPlot(p); }
  virtual bool HitXAxisBand(POINT p, int xTolerance, int yTolerance) const;
  virtual int HitYAxisBand(POINT p, int xTolerance, int yTolerance) const = 0;
  virtual bool HitRotationHandle(POINT*, int) const { return false; }
  virtual bool GetValueRange(int mode, double from, double to, double* min, double* max) const;
  virtual POINT MapGraphPoint(const CGraph*, POINT p) const { return p; }
  virtual bool FindCaptionAt(POINT*, QString*) const { return false; }
  virtual int ClampToPlotX(int x) const;
  virtual int ClampToPlotY(int y) const;
  virtual bool AcceptGraph(CGraph*) { return true; }
  virtual void DrawLabels(ChartDC* dc, bool draw);
  virtual void RedrawLabels(ChartDC* dc);
  virtual bool GetLabelPosition(const CLabel* label, const CGraph* graph, POINT* p) const;
  virtual QString GetValueText(const CLabel* label) const { return CLabel::FormatValue(label->GetValue()); }
  virtual QString GetArgumentText(const CLabel* label) const {
    return CLabel::FormatArgument(label->GetArgument());
  }

  // Appends (the picture owns the graph); the first graph becomes active.
  void AddGraph(CGraph* graph);
  int GetGraphCount() const { return static_cast<uint16_t>(graphs_.size()); }
  CGraph* GetGraph(int index) const;
  int FindGraph(const CGraph* graph) const;
  CGraph* FindGraphByData(const void* data) const;
  CGraph* GetActiveGraph();
  CGraph* GetLastActiveGraph() const { return lastActive_; }
  IPictAttr* GetPictAttr() const;
  IPaneAttr* GetPaneAttr() const;
  // The label list (the labels belong to their graphs; the box adds them here for drawing).
  void AppendLabel(CLabel* label, CGraph* graph) { labels_.emplace_back(label, graph); }
  const std::vector<std::pair<CLabel*, CGraph*>>& GetLabelList() const { return labels_; }
  // Empties the list without touching the labels (their graphs gave them away).
  void ForgetLabels() { labels_.clear(); }
  void RemoveLabel(ChartDC* dc, CLabel* label);
  void RemoveLabels(ChartDC* dc, bool hand, bool automatic);
  void DrawLabel(ChartDC* dc, CLabel* label, CGraph* graph, bool draw);
  // Reports a layout without room once until the next successful draw.
  void WarnTooSmall();

  bool GetGrid() const { return grid_; }
  void SetGrid(bool on) { grid_ = on; }
  bool GetWarningsEnabled() const { return warnings_; }
  void SetWarningsEnabled(bool on) { warnings_ = on; }
  bool IsWarned() const { return warned_; }
  void SetWarningSink(IPictWarningSink* sink) { sink_ = sink; }

 protected:
  int GraphCount() const { return GetGraphCount(); }

  int state_ = kStateReset;
  std::vector<CGraph*> graphs_;
  CGraph* active_ = nullptr;
  CGraph* lastActive_ = nullptr;
  bool grid_ = true;
  bool highlight_ = true;
  std::vector<std::pair<CLabel*, CGraph*>> labels_;
  CUIOptions* options_;
  bool warned_ = false;
  bool warnings_ = true;
  IPictWarningSink* sink_ = nullptr;
};

// A picture against an axis set (not owned).
class CPictXY : public CPict {
 public:
  CPictXY(CUIOptions* options, IPictAxeSetXY* axes);

  bool IsValid() const override { return CPict::IsValid() && axes_; }
  bool BuildScaleY(ChartDC* dc) override;
  bool BuildScaleX(ChartDC* dc) override;
  bool BuildTicksY(ChartDC* dc) override;
  bool BuildTicksX(ChartDC* dc) override;
  CAxe* GetAxeX() const override { return axes_ ? axes_->GetAxeX() : nullptr; }
  CAxe* GetAxeY() const override { return axes_ ? axes_->GetAxeY() : nullptr; }
  void ResetLayout() override;
  void InvalidateDrawing() override;
  IPictAxeSetXY* GetAxeSet() const { return axes_; }

 protected:
  IPictAxeSetXY* axes_;
  int plotWidth_ = 0;
  int plotHeight_ = 0;
};

// The 2-D layout: one plot with the X axis below and the Y axis on the left.
class CSimplePict : public CPictXY {
 public:
  using CPictXY::CPictXY;

  SIZE GetPlotSize() const override { return {plotWidth_, plotHeight_}; }
  SIZE GetGridSize() const override { return {gridWidth_, gridHeight_}; }
  bool LayoutX(ChartDC* dc) override;
  bool LayoutY(ChartDC* dc) override;
  bool FinishLayoutX(ChartDC* dc) override;
  bool FinishLayoutY(ChartDC* dc) override;
  bool PlaceGraphs(ChartDC* dc) override;
  void DrawAxisX(ChartDC* dc) override;
  void DrawAxisY(ChartDC* dc) override;
  void DrawGraphs(ChartDC* dc) override;
  void DrawGrid(ChartDC* dc) override;
  POINT GetReferencePoint() const override {
    return {originX_ + firstTickX_, originY_ + firstTickY_};
  }
  RECT GetGraphRect(const CGraph* graph) const override;
  POINT GetPlotOrigin() const override { return {originX_, originY_}; }
  CGraph* FindGraphAt(int x, int y) const override;
  bool HitPlot(POINT p) const override;
  int HitYAxisBand(POINT p, int xTolerance, int yTolerance) const override;

  int GetFirstTickOffsetX() const { return firstTickX_; }
  int GetFirstTickOffsetY() const { return firstTickY_; }
  int GetRightEdge() const { return rightX_; }
  int GetTopEdge() const { return topY_; }

 protected:
  // h6, hK and wK of the axis font in dc.
  struct TextSizes {
    int h6 = 0, hK = 0, wK = 0;
  };
  TextSizes Measure(ChartDC* dc) const;
  // The 2-D X layout (shared by the tiles).
  bool LayoutX2D(ChartDC* dc);
  // The plot rectangle from the axes' view range at the reference point plus an offset.
  RECT ViewRect(POINT offset) const;
  // Y tick-count test of FinishLayoutY.
  bool TickCountFits(int length);

  int originX_ = 0;
  int originY_ = 0;
  int firstTickX_ = 0;
  int firstTickY_ = 0;
  int gridWidth_ = 0;
  int gridHeight_ = 0;
  int rightX_ = 0;
  int topY_ = 0;
};

// Graphs stacked in horizontal tiles, one a tile; the first graph in the top tile.
class CTilePict : public CSimplePict {
 public:
  using CSimplePict::CSimplePict;

  bool LayoutY(ChartDC* dc) override;
  bool FinishLayoutY(ChartDC* dc) override;
  bool PlaceGraphs(ChartDC* dc) override;
  void DrawFrames(ChartDC* dc) override;
  void DrawAxisX(ChartDC* dc) override;
  void DrawAxisY(ChartDC* dc) override;
  void DrawGraphs(ChartDC* dc) override;
  void DrawGrid(ChartDC* dc) override;
  RECT GetGraphRect(const CGraph* graph) const override;
  POINT GetGraphOffsetByIndex(int index) const override;
  CGraph* FindGraphAt(int x, int y) const override;
  bool HitPlot(POINT p) const override;
  bool HitPicture(POINT p) const override;
  int HitYAxisBand(POINT p, int xTolerance, int yTolerance) const override;

  int GetGap() const { return gap_; }
  int GetTileHeight() const { return plotHeight_; }
  // The base of the tile k counted from the bottom.
  int TileBase(int k) const { return originY_ + gap_ + k * (gap_ + plotHeight_); }

 protected:
  int gap_ = 0;
};

// A waterfall: every graph shifted by a depth step, the last graph in front at the plot origin,
// the first at the back. With fewer than two graphs or with 3-D off it is a plain 2-D picture.
class C3DPict : public CSimplePict {
 public:
  using CSimplePict::CSimplePict;

  bool LayoutX(ChartDC* dc) override;
  bool LayoutY(ChartDC* dc) override;
  bool FinishLayoutX(ChartDC* dc) override;
  bool FinishLayoutY(ChartDC* dc) override;
  bool PlaceGraphs(ChartDC* dc) override;
  void DrawFrames(ChartDC* dc) override;
  void DrawGraphs(ChartDC* dc) override;
  void DrawGrid(ChartDC* dc) override;
  void DrawActiveMarker(ChartDC* dc) override;
  RECT GetGraphRect(const CGraph* graph) const override;
  bool Is3D() const override { return is3D_ != 0 && GraphCount() > 1; }
  POINT GetGraphOffsetByIndex(int index) const override;
  CGraph* FindGraphAt(int x, int y) const override;
  bool HitPlot(POINT p) const override;
  bool HitRotationHandle(POINT* p, int tolerance) const override;
  bool FindCaptionAt(POINT* p, QString* text) const override;
  int ClampToPlotX(int x) const override;
  virtual void DrawGraphCaptions(ChartDC* dc, const CGraph* graph, POINT at, int limit, double ratio);

  int Get3D() const { return is3D_; }
  void Set3D(int on) { is3D_ = on; }
  double GetVerticalFraction() const { return vFraction_; }
  double GetHorizontalFraction() const { return hFraction_; }
  void SetFractions(double horizontal, double vertical) {
    hFraction_ = horizontal;
    vFraction_ = vertical;
  }
  SIZE GetDepthStep() const { return {dx_, dy_}; }
  SIZE GetFrontSize() const { return {frontWidth_, frontHeight_}; }

  // The rotation drag: its start, and each mouse point (moved onto the plot); true when the
  // point differs from the previous one.
  void BeginRotation(POINT p);
  bool Rotate(POINT* p);

  struct Caption {
    RECT rect;
    QString text;
  };
  const std::vector<Caption>& GetCaptions() const { return captions_; }

 private:
  int is3D_ = 0;
  double vFraction_ = 0.45;
  double hFraction_ = 2.0 / 3.0;
  int dx_ = 0;
  int dy_ = 0;
  int frontWidth_ = 0;
  int frontHeight_ = 0;
  std::vector<Caption> captions_;
  POINT anchor_ = {0, 0};
  double startH_ = 0.0, startV_ = 0.0;
  double k1_ = 0.0, k2_ = 0.0;
};

}  // namespace qx::chart
