// The axes of the Bode and Nyquist charts: the CAxis family over the chart framework's axes. A
// build side (the framework's linear builder: ticks on an integer grid, label texts, value and
// position) and a view side (the framework's horizontal or vertical view) share one CAxis, which
// holds the attribute object of the axis (screen or printer) in place of the framework's options.
//
//   CAxis                 validity (scale and attributes), highlight colour, units, build hook
//   CAxisBuild            the framework's linear builder seen through this view's operations
//   CParLineAxis          linear axis
//   CBuildTitleAxeY       vertical linear axis that builds its own title (more labels)
//   CFreqLineAxis         frequency axis in Hz or rpm
//   CAxisView, CAxisX, CAxisY, CTileAxisY, CNyqAxisX   the views
//   CFreqLineAxisX, CTileParLineAxisY, CTileParLinePhaseAxisY, CNyquistAxisX, CNyquistAxisY
#pragma once

#include <QString>

#include "pane.h"
#include "qxchart/axes.h"
#include "qxchart/scale.h"

namespace tvo {

using qx::chart::ChartDC;
using qx::chart::IAxeScale;

class CAxis : public virtual qx::chart::CAxe {
 public:
  CAxis(IAxeScale* scale, ITV_AxisAttr* attr) : CAxe(scale, nullptr), attr_(attr) { SetAxeAttr(attr); }
  // An axis belongs to its view: never assigned (a virtual base would be assigned more than once).
  CAxis& operator=(const CAxis&) = delete;

  bool IsValid() const override { return scale_ && attr_; }
  // The scale's automatic flag is 1.
  bool IsAutoScale() const { return GetZoomState() == 1; }
  int GetActiveLabel() const { return GetCurrentLabel(); }
  void SetActiveLabel(int index) { SetCurrentLabel(index); }
  // The highlighted label in the attribute object's highlight colour.
  COLORREF GetLabelColor(int label, COLORREF plain) const override;
  ITV_AxisAttr* GetAttr() const { return attr_; }
  void SetAttr(ITV_AxisAttr* attr) {
    attr_ = attr;
    SetAxeAttr(attr);
  }
  double ToAxisUnit(double value) const { return ToAxeValue(value); }
  double FromAxisUnit(double value) const { return FromAxeValue(value); }
  int GetPreferredTickCount() const { return GetPreferredIntervals(); }
  bool AreLabelsCentred() const { return true; }
  // Told at the end of the second build stage.
  virtual void OnBuilt() {}

 private:
  ITV_AxisAttr* attr_;
};

class CAxisBuild : public virtual CAxis, public qx::chart::CParLineAxe {
 public:
  CAxisBuild(IAxeScale* scale, ITV_AxisAttr* attr)
      : CAxe(scale, nullptr), CAxis(scale, attr), CParLineAxe(scale, nullptr) {}

  int GetGridTickCount() const { return GetTickCount(); }
  int GetTicksLength() const { return GetTickSpan(); }
  int GetTickOffset(int tick) const { return GetTickValueIndex(tick); }
  int GetFirstTickOffset(int length) const { return FirstTickOffset(length); }
  double GetFirstTickValue() const { return GetFirstTick(); }
  double GetLastTickValue() const { return GetLastTick(); }
  QString GetLabelText(int label) const { return GetLabel(label).trimmed(); }
  // State 0: 8 x the width of "6"; state 1: the wider of the labels -1 and -2; built: the
  // narrowest (0), widest (1) or average (2) label.
  int GetLabelExtent(ChartDC* dc, int aggregation) const;
  // The end of the second stage tells OnBuilt.
  void LayoutLabels(ChartDC* dc, int length) override;
};

class CParLineAxis : public CAxisBuild {
 public:
  CParLineAxis(IAxeScale* scale, ITV_AxisAttr* attr)
      : CAxe(scale, nullptr), CAxis(scale, attr), CAxisBuild(scale, attr) {}
};

class CBuildTitleAxeY : public CParLineAxis {
 public:
  CBuildTitleAxeY(IAxeScale* scale, ITV_AxisAttr* attr)
      : CAxe(scale, nullptr), CAxis(scale, attr), CParLineAxis(scale, attr) {}
  uint8_t MaxLabels(ChartDC* dc, int& length) const override;
};

// Frequencies are kept in Hz; while not shown in Hz the axis shows rpm (x 60).
class CFreqLineAxis : public CParLineAxis {
 public:
  CFreqLineAxis(IAxeScale* scale, ITV_AxisAttr* attr)
      : CAxe(scale, nullptr), CAxis(scale, attr), CParLineAxis(scale, attr) {}

  double GetMin() const override;
  double GetMax() const override;
  double ToAxeValue(double value) const override { return showHz_ ? value : value * 60.0; }
  double FromAxeValue(double value) const override { return showHz_ ? value : value / 60.0; }
  // In Hz.
  double PosToValue(int pos) const override;
  // An empty title becomes "Hz" (2066) or "rpm" (1162) in the text language first.
  bool BuildScale(ChartDC* dc, int length) override;

  bool IsShownInHz() const { return showHz_; }
  void SetShownInHz(bool hz) { showHz_ = hz; }

 private:
  bool showHz_ = true;
};

class CAxisView : public virtual CAxis {
 public:
  CAxisView(IAxeScale* scale, ITV_AxisAttr* attr) : CAxe(scale, nullptr), CAxis(scale, attr) {}
};

class CAxisX : public CAxisView, public qx::chart::CAxeX {
 public:
  CAxisX(IAxeScale* scale, ITV_AxisAttr* attr)
      : CAxe(scale, nullptr), CAxis(scale, attr), CAxisView(scale, attr), CAxeX(scale, nullptr) {}
  virtual int GetViewFlag() const { return 0; }
};

// Vertical: 1.75 x the height of "6" per label, minor marks between the ticks.
class CAxisY : public CAxisView, public qx::chart::CAxeY {
 public:
  CAxisY(IAxeScale* scale, ITV_AxisAttr* attr)
      : CAxe(scale, nullptr), CAxis(scale, attr), CAxisView(scale, attr), CAxeY(scale, nullptr) {}

  uint16_t GetLabelPitch(ChartDC* dc) const override;
  // Major marks 5 pixels long, minor marks of half that length: 5 per step, or 2 when a fifth of
  // the tick spacing is below 20 units.
  void DrawTickMarks(ChartDC* dc, POINT origin, int firstTickOffset, int farEnd) override;
  virtual int GetViewFlag() const { return viewFlag_; }
  void SetViewFlag(int flag) { viewFlag_ = flag; }

  static int MinorMarksPerStep(int tickSpacing) { return tickSpacing / 5 < 20 ? 2 : 5; }

 protected:
  // The minor marks start at minor index first of every step.
  void DrawMarks(ChartDC* dc, POINT origin, int firstTickOffset, int farEnd, int first, int margin);

 private:
  int viewFlag_ = 0;
};

// The tiled Bode panes (amplitude over phase): 4 intervals preferred, minor marks after the major
// one, labels centred on their tick.
class CTileAxisY : public CAxisY {
 public:
  CTileAxisY(IAxeScale* scale, ITV_AxisAttr* attr)
      : CAxe(scale, nullptr), CAxis(scale, attr), CAxisY(scale, attr) {}
  int GetPreferredIntervals() const override { return 4; }
  void DrawTickMarks(ChartDC* dc, POINT origin, int firstTickOffset, int farEnd) override;
  void DrawLabels(ChartDC* dc, POINT origin, int firstTickOffset, int farEnd) override;
};

// The horizontal drawing of the Nyquist axes.
class CNyqAxisX : public CAxisX {
 public:
  CNyqAxisX(IAxeScale* scale, ITV_AxisAttr* attr)
      : CAxe(scale, nullptr), CAxis(scale, attr), CAxisX(scale, attr) {}
  // Marks 5 pixels up.
  void DrawTickMarks(ChartDC* dc, POINT origin, int firstTickOffset, int farEnd) override;
  // As the framework's, labels may reach the end of the span.
  void DrawLabels(ChartDC* dc, POINT origin, int firstTickOffset, int farEnd) override;
  // 10 pixels right of the end, centred on the axis, "10" and the exponent before it.
  void DrawTitle(ChartDC* dc, POINT origin, int farEnd) override;
  // A circle round the centre for every tick but the last whose radius (firstTickOffset + tick
  // position) lies in 1..hSpan; vertical radius r x vSpan / hSpan.
  void DrawGridCircles(ChartDC* dc, POINT centre, int firstTickOffset, int hSpan, int vSpan);
};

class CFreqLineAxisX : public CFreqLineAxis, public CAxisX {
 public:
  CFreqLineAxisX(IAxeScale* scale, ITV_AxisAttr* attr)
      : CAxe(scale, nullptr), CAxis(scale, attr), CFreqLineAxis(scale, attr), CAxisX(scale, attr) {}
};

class CTileParLineAxisY : public CBuildTitleAxeY, public CTileAxisY {
 public:
  CTileParLineAxisY(IAxeScale* scale, ITV_AxisAttr* attr)
      : CAxe(scale, nullptr), CAxis(scale, attr), CBuildTitleAxeY(scale, attr), CTileAxisY(scale, attr) {}
};

// Phase steps from 300 on are multiples of 450 (45 degrees in tenths).
class CTileParLinePhaseAxisY : public CTileParLineAxisY {
 public:
  CTileParLinePhaseAxisY(IAxeScale* scale, ITV_AxisAttr* attr)
      : CAxe(scale, nullptr), CAxis(scale, attr), CTileParLineAxisY(scale, attr) {}
  bool RoundStepUp(int& step) const override;
};

class CNyquistAxisX : public CParLineAxis, public CNyqAxisX {
 public:
  CNyquistAxisX(IAxeScale* scale, ITV_AxisAttr* attr)
      : CAxe(scale, nullptr), CAxis(scale, attr), CParLineAxis(scale, attr), CNyqAxisX(scale, attr) {}
  // The first tick index of the symmetric range +-m (m the scale's full maximum) for k
  // intervals: the view centre over the step m / k; 0 when m is 0 or the view spans 2m.
  virtual int FirstTickIndex(int k) const;

 protected:
  double FullMax() const;
  // dividend / step truncated; a step below 1e-24 multiplies by 1e24.
  static int TickIndex(double dividend, double step);
};

class CNyquistAxisY : public CNyquistAxisX {
 public:
  CNyquistAxisY(IAxeScale* scale, ITV_AxisAttr* attr)
      : CAxe(scale, nullptr), CAxis(scale, attr), CNyquistAxisX(scale, attr) {}
  // (view min + m) over the step 2m / k; 0 when m is 0.
  int FirstTickIndex(int k) const override;
};

}  // namespace tvo
