// Axis scales of the amplitude-phase view. A scale keeps three nested ranges in a range record it
// does not own: the full range (the data), the zoom range (chosen inside it) and the view range
// (shown while the scale is not automatic), the range mode (1 full range in force, 2 zoom range)
// and the automatic flag (1 automatic, other values the view range is shown). The record is the
// chart framework's 56-byte RangeRecord read as: dataMin/dataMax the full range,
// manualMin/manualMax the zoom range, viewMin/viewMax the view range, rangeMode, and viewMode the
// automatic flag. Without a record every getter answers 0 and every setter does nothing; a range
// whose minimum lies above its maximum (or that is not a number) is ignored.
//
// CAxisScale (frequency axes), CZeroBasedScale (ranges from 0), CZeroBasedScaleY (Bode amplitude,
// head-room above the full maximum), CPhaseScaleY (Bode phase, automatic exactly at [0, 360]),
// CNyquistScale (symmetric Nyquist axes). Through qx::chart::IScale the framework's axes read
// them: the view of IAxeScale is the current range, the view mode the automatic flag.
#pragma once

#include "qxchart/scale.h"

namespace tvo {

using TV_RangeRecord = qx::chart::RangeRecord;

class CAxisScale : public qx::chart::IScale {
 public:
  explicit CAxisScale(double minSpan = qx::chart::kMinScaleWidth) : minSpan_(minSpan) {}

  virtual double GetCurrentMin() const;
  virtual double GetCurrentMax() const;
  virtual int GetAutoFlag() const { return range_ ? range_->viewMode : 0; }
  virtual void SetFullRange(double min, double max);
  virtual double GetFullMin() const { return range_ ? range_->dataMin : 0.0; }
  virtual double GetFullMax() const { return range_ ? range_->dataMax : 0.0; }
  virtual void SetZoomRange(double min, double max);
  virtual double GetZoomMin() const { return range_ ? range_->manualMin : 0.0; }
  virtual double GetZoomMax() const { return range_ ? range_->manualMax : 0.0; }
  virtual double GetZoomOrFullMin() const;
  virtual double GetZoomOrFullMax() const;
  // Writes the flag; 1 also sets the view to the zoom-or-full range.
  virtual void SetAutoFlag(int value);
  virtual void EnforceMinSpan();
  // type 1 zooms in to half the width, 2 out to twice; kind 1 starts the range at x, 2 centres it
  // on x, 3 ends it at x; the view is clamped into the zoom-or-full range and the scale becomes
  // manual. Answers 0, the type for an unknown type, kind - 3 for an unknown kind (no change).
  virtual int ZoomBy(int type, int kind, double x);
  double GetMinSpan() const { return minSpan_; }

  // ---- qx::chart::IScale ----
  double GetViewMin() const override { return GetCurrentMin(); }
  double GetViewMax() const override { return GetCurrentMax(); }
  int GetViewMode() const override { return GetAutoFlag(); }
  TV_RangeRecord* GetRange() const override { return range_; }
  void SetRange(TV_RangeRecord* range) override { range_ = range; }
  void SetDataRange(double min, double max) override { SetFullRange(min, max); }
  double GetDataMin() const override { return GetFullMin(); }
  double GetDataMax() const override { return GetFullMax(); }
  void SetManualRange(double min, double max) override { SetZoomRange(min, max); }
  double GetManualMin() const override { return GetZoomMin(); }
  double GetManualMax() const override { return GetZoomMax(); }
  void SetViewRange(double min, double max) override;
  double GetViewRangeMin() const override { return range_ ? range_->viewMin : 0.0; }
  double GetViewRangeMax() const override { return range_ ? range_->viewMax : 0.0; }
  int GetRangeMode() const override { return range_ ? range_->rangeMode : 0; }
  // Any value other than 1 writes 2; 1 changes nothing.
  void SetRangeMode(int mode) override;
  double GetBaseMin() const override { return GetZoomOrFullMin(); }
  double GetBaseMax() const override { return GetZoomOrFullMax(); }
  void SetMinWidth(double width) override { minSpan_ = width; }
  void SetViewMode(int mode) override { SetAutoFlag(mode); }
  void EnforceMinWidth() override { EnforceMinSpan(); }
  void Zoom(int kind, int anchor, double x) override { ZoomBy(kind, anchor, x); }

 protected:
  // [a, b] widened to the minimum span.
  void Widen(double& a, double& b) const;
  // The plain rules, for the variants.
  void SetFullRangePlain(double a, double b);
  void SetZoomRangePlain(double a, double b);
  void SetViewClamped(double a, double b, double lo, double hi);
  double PlainCurrentMax() const;
  double PlainZoomOrFullMax() const;

  TV_RangeRecord* range_ = nullptr;
  double minSpan_;
};

class CZeroBasedScale : public CAxisScale {
 public:
  using CAxisScale::CAxisScale;
  // Ignored when the maximum is negative; the full range starts at 0.
  void SetFullRange(double min, double max) override;
  // Ignored when the maximum is negative; cut to [0, full maximum].
  void SetZoomRange(double min, double max) override;
};

// Head-room h = min(0.05 x full span, 10) above the full maximum F.
class CZeroBasedScaleY : public CZeroBasedScale {
 public:
  using CZeroBasedScale::CZeroBasedScale;
  double GetCurrentMax() const override;
  double GetZoomOrFullMax() const override;
  double HeadRoom() const;
};

class CPhaseScaleY : public CZeroBasedScaleY {
 public:
  using CZeroBasedScaleY::CZeroBasedScaleY;
  // Then automatic exactly when the view is [0, 360].
  void EnforceMinSpan() override;
};

// Symmetric: the current range is [0, full maximum]; views are clamped into [-M, M].
class CNyquistScale : public CZeroBasedScale {
 public:
  using CZeroBasedScale::CZeroBasedScale;
  double GetCurrentMin() const override { return 0.0; }
  double GetCurrentMax() const override { return GetFullMax(); }
  void SetViewRange(double min, double max) override;
  int ZoomBy(int type, int kind, double x) override;
};

}  // namespace tvo
