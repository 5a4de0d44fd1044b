// The drag scales of the amplitude-phase view: pressing in an axis band and dragging along it sets
// that axis's scale to the range dragged over. Pressing, moving, releasing, cancelling, the
// ordering of the two values and the rule that a drag of 9 units or less only ends the drag are the
// chart framework's tools'; these add where a drag may start, how positions become values and the
// exclusive-or band and position line over this view's pictures.
//
//   CDragScale       the framework's tool over a picture of this view and the scale it sets
//   CDragScaleX      the band below the plot, values on the X axis from the axis origin
//   CDragScaleNyq    X values from the origin of the plane (the Nyquist centre)
//   CDragScaleY      the band left of the plot
//   CBodeDragScaleY  the band of one Bode tile: its graph, its Y axis and its scale
#pragma once

#include "pict.h"
#include "qxchart/dragtools.h"
#include "qxchart/scale.h"

namespace tvo {

using qx::chart::IScaleController;

class CDragScale : public qx::chart::CDragScale {
 public:
  // The tool works on this view's picture; the framework's picture stays unset.
  CDragScale(CPict* picture, IScaleController* scale) : qx::chart::CDragScale(nullptr, scale), picture_(picture) {}

  bool IsValid() const override { return picture_ && picture_->IsValid() && controller_; }
  // The scale a drag sets.
  virtual IScaleController* GetScale() const { return controller_; }
  CPict* GetPicture() const { return picture_; }
  // Starts a drag at the point when it lies where this tool works.
  bool BeginDrag(POINT p) { return Begin(p); }
  bool IsDragging() const { return IsActive(); }

 protected:
  // The 6-unit exclusive-or band from start to the current position, in the colour of the pane
  // background XOR the axis fill colour: horizontal at y, or vertical at x.
  void DrawBandAt(ChartDC* dc, bool horizontal, int across) const;
  COLORREF Back() const;

  CPict* picture_;
};

class CDragScaleX : public CDragScale {
 public:
  using CDragScale::CDragScale;
  int ClampPos(int position) const override { return picture_->ClampX(position); }
  void DrawBand(ChartDC* dc, bool on) override;
  // The position line: a vertical exclusive-or line from the plot bottom to its top in the contrast
  // grey of the pane; shown while the pointer is in the band.
  void DrawHoverMark(ChartDC* dc) override;
  // In the band below the plot (24 units either side, none below it); not in the plot.
  bool Begin(POINT p) override;
  int OnMouseMove(ChartDC* dc, POINT p, bool buttonDown) override;

 protected:
  double PosToValue(int position) const override;
};

class CDragScaleNyq : public CDragScaleX {
 public:
  using CDragScaleX::CDragScaleX;

 protected:
  double PosToValue(int position) const override;
};

class CDragScaleY : public CDragScale {
 public:
  using CDragScale::CDragScale;
  int ClampPos(int position) const override { return picture_->ClampY(position); }
  void DrawBand(ChartDC* dc, bool on) override;
  bool Begin(POINT p) override;
  int OnMouseMove(ChartDC* dc, POINT p, bool buttonDown) override;

 protected:
  double PosToValue(int position) const override;
};

class CBodeDragScaleY : public CDragScaleY {
 public:
  CBodeDragScaleY(CBodePict* picture, IScaleController* amplitude, IScaleController* phase)
      : CDragScaleY(picture, amplitude), bode_(picture), amplitude_(amplitude), phase_(phase) {}

  // Into the tile of the zoomed graph.
  int ClampPos(int position) const override;
  // Only on a tile's band: that tile's graph, axis and scale are the zoomed ones.
  bool Begin(POINT p) override;
  int OnMouseMove(ChartDC* dc, POINT p, bool buttonDown) override;
  CGraph* GetZoomedGraph() const;
  CAxisBuild* GetZoomedAxis() const;

 protected:
  double PosToValue(int position) const override;
  // 0 amplitude, 1 phase.
  int ZoomedPane() const;

  CBodePict* bode_;
  IScaleController* amplitude_;
  IScaleController* phase_;
  CGraph* graph_ = nullptr;
};

}  // namespace tvo
