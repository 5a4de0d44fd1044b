// Mouse zoom and rotation tools. A pane owns one tool per gesture and its graph box feeds them
// the mouse: pressing in an axis band and dragging along it zooms that axis to the range dragged
// over; dragging the left depth edge of a waterfall turns it. All feedback is exclusive-or
// drawing on the screen, taken away by drawing it again; the picture is redrawn only when a zoom
// is applied or the rotation moves.
#pragma once

#include "qxchart/pict.h"
#include "qxchart/scale.h"

namespace qx::chart {

class CDragScale {
 public:
  // OnMouseMove results.
  enum { kNone = 0, kHoverBegan = 1, kInside = 2, kHoverEnded = 3, kOutside = 4 };

  CDragScale(CPict* picture, IScaleController* controller) : pict_(picture), controller_(controller) {}

  // The operations in the order of the tool interface.
  virtual IScaleController* GetController() const { return controller_; }
  virtual bool IsValid() const { return pict_ && pict_->GetOptions() && controller_; }
  virtual int ClampPos(int position) const = 0;
  virtual void SetStart(int position) { start_ = position; }
  virtual void SetCurrent(int position) { current_ = position; }
  virtual void SetHoverPos(ChartDC* dc, int position);
  virtual void DrawHoverMark(ChartDC*) {}
  virtual void MoveHover(ChartDC* dc, int position);
  virtual void DrawBand(ChartDC* dc, bool on) = 0;
  virtual void OnHover(ChartDC*, bool) {}
  virtual void DrawGuide(ChartDC*) {}
  virtual void SetActive(bool on) { active_ = on; }
  virtual void Track(ChartDC* dc, int position, bool buttonDown);
  virtual bool GetRange(double* value1, double* value2) const;
  virtual ~CDragScale() = default;
  virtual bool IsActive() const { return active_; }
  virtual bool IsHovering() const { return hovering_; }
  virtual void SetHovering(bool on) { hovering_ = on; }
  virtual bool Apply(ChartDC* dc);
  virtual bool Begin(POINT p) = 0;
  virtual void Cancel(ChartDC* dc);
  virtual bool BeginHover(ChartDC* dc, int position);
  virtual void EndHover(ChartDC* dc);
  virtual int OnMouseMove(ChartDC* dc, POINT p, bool buttonDown) = 0;

  CPict* GetPict() const { return pict_; }
  int GetStart() const { return start_; }
  int GetCurrent() const { return current_; }
  int GetHoverPos() const { return hover_; }

 protected:
  // The axis value of a logical position (the tool's coordinate).
  virtual double PosToValue(int position) const = 0;
  // The band from start to current, with the 6-unit exclusive-or pen.
  void DrawBandLine(ChartDC* dc, bool horizontal, POINT shift);
  // Steps 2 and 4 of a mouse move, once the zone is known.
  int Inside(ChartDC* dc, int position, bool buttonDown);
  int Outside(ChartDC* dc);

  CPict* pict_;
  int start_ = 0;
  int current_ = 0;
  int hover_ = 0;
  bool active_ = false;
  bool hovering_ = false;
  IScaleController* controller_;
};

// Zooms the X axis; the band runs along the bottom of the plot.
class CDragScaleX : public CDragScale {
 public:
  using CDragScale::CDragScale;
  int ClampPos(int position) const override { return pict_->ClampToPlotX(position); }
  void DrawBand(ChartDC* dc, bool on) override;
  void DrawGuide(ChartDC* dc) override;
  bool Begin(POINT p) override;
  int OnMouseMove(ChartDC* dc, POINT p, bool buttonDown) override;

 protected:
  double PosToValue(int position) const override;
};

// The X tool of a waterfall: the band is drawn a second time along the active graph's base line.
class C3DDragScaleX : public CDragScaleX {
 public:
  using CDragScaleX::CDragScaleX;
  void DrawBand(ChartDC* dc, bool on) override;
};

// Zooms the Y axis; the band runs up the left edge of the plot.
class CDragScaleY : public CDragScale {
 public:
  using CDragScale::CDragScale;
  int ClampPos(int position) const override { return pict_->ClampToPlotY(position); }
  void DrawBand(ChartDC* dc, bool on) override;
  bool Begin(POINT p) override;
  int OnMouseMove(ChartDC* dc, POINT p, bool buttonDown) override;

 protected:
  double PosToValue(int position) const override;
};

// The Y tool of tiled graphs: it works in the active graph's tile.
class CTileDragScaleY : public CDragScaleY {
 public:
  using CDragScaleY::CDragScaleY;
  int ClampPos(int position) const override;
  bool Begin(POINT p) override;
  int OnMouseMove(ChartDC* dc, POINT p, bool buttonDown) override;

 protected:
  double PosToValue(int position) const override;
  int ActiveIndex() const;
};

// Turns a waterfall by its left depth edge.
class CDragRotate {
 public:
  explicit CDragRotate(C3DPict* picture) : pict_(picture) {}

  virtual bool IsValid() const { return pict_ != nullptr; }
  virtual void SetStart(int x, int y) { start_ = {x, y}; }
  virtual void SetCurrent(int x, int y) { current_ = {x, y}; }
  virtual void DrawStartLine(ChartDC* dc, bool on);
  virtual void DrawCurrentLine(ChartDC* dc, bool on);
  virtual void SetActive(bool on) { active_ = on; }
  virtual void Track(ChartDC* dc, int x, int y, bool buttonDown);
  virtual ~CDragRotate() = default;
  virtual bool IsActive() const { return active_; }
  virtual bool IsHovering() const { return hovering_; }
  virtual void SetHovering(bool on) { hovering_ = on; }
  virtual bool ResetPictLayout(bool flag);
  virtual bool Begin(ChartDC* dc, int x, int y);
  virtual void End(ChartDC* dc);
  virtual bool BeginHover(bool flag);
  virtual void EndHover(bool flag);
  virtual void Redraw(ChartDC* dc);
  virtual int OnMouseMove(ChartDC* dc, int x, int y, bool buttonDown);

  C3DPict* GetPict() const { return pict_; }
  POINT GetStart() const { return start_; }
  POINT GetCurrent() const { return current_; }

 private:
  void DrawLine(ChartDC* dc, POINT to, COLORREF colour);

  C3DPict* pict_;
  POINT start_ = {0, 0};
  POINT current_ = {0, 0};
  bool active_ = false;
  bool hovering_ = false;
};

}  // namespace qx::chart
