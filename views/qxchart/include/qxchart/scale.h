// Scales: the numeric range of one axis direction. A scale is bound to a range record kept by
// its pane (data, manual and view ranges with their modes); the axes read the range shown, the
// zoom and the range pages change it.
#pragma once

#include <cstdint>

namespace qx::chart {

// The range record: the data range, the range set by hand, the zoomed view range, the range mode
// (1 = the base range is the data range, 2 = the manual range) and the view mode (1 = the whole
// base range is shown, 2 = the view range).
struct RangeRecord {
  double dataMin = 0.0;
  double dataMax = 1.0;
  double manualMin = 0.0;
  double manualMax = 1.0;
  double viewMin = 0.0;
  double viewMax = 1.0;
  int32_t rangeMode = 1;
  int32_t viewMode = 1;
};

inline constexpr double kMinScaleWidth = 1e-6;

class IAxeScale {
 public:
  virtual ~IAxeScale() = default;
  virtual double GetViewMin() const = 0;
  virtual double GetViewMax() const = 0;
  virtual int GetViewMode() const = 0;
};

class IScaleController : public IAxeScale {
 public:
  virtual RangeRecord* GetRange() const = 0;
  virtual void SetRange(RangeRecord* range) = 0;
  virtual void SetDataRange(double min, double max) = 0;
  virtual double GetDataMin() const = 0;
  virtual double GetDataMax() const = 0;
  virtual void SetManualRange(double min, double max) = 0;
  virtual double GetManualMin() const = 0;
  virtual double GetManualMax() const = 0;
  virtual void SetViewRange(double min, double max) = 0;
  virtual double GetViewRangeMin() const = 0;
  virtual double GetViewRangeMax() const = 0;
  virtual int GetRangeMode() const = 0;
  virtual void SetRangeMode(int mode) = 0;
  virtual double GetBaseMin() const = 0;
  virtual double GetBaseMax() const = 0;
  virtual void SetMinWidth(double width) = 0;
  virtual void SetViewMode(int mode) = 0;
};

class IScale : public IScaleController {
 public:
  virtual void EnforceMinWidth() = 0;
  // kind 1 zooms in to half the width, 2 out to twice; anchor 1 keeps x at the left end, 2 centres
  // on x, 3 keeps x at the right end.
  virtual void Zoom(int kind, int anchor, double x) = 0;
};

// The scale of one axis direction. Without a range record every getter answers 0 and every
// setter does nothing. A range whose minimum lies above its maximum, or that is not finite, is
// never stored.
class CAxeScale : public IScale {
 public:
  explicit CAxeScale(double minWidth = kMinScaleWidth) { SetMinWidth(minWidth); }

  double GetViewMin() const override;
  double GetViewMax() const override;
  int GetViewMode() const override { return range_ ? range_->viewMode : 0; }
  RangeRecord* GetRange() const override { return range_; }
  void SetRange(RangeRecord* range) override { range_ = range; }
  void SetDataRange(double min, double max) override;
  double GetDataMin() const override { return range_ ? range_->dataMin : 0.0; }
  double GetDataMax() const override { return range_ ? range_->dataMax : 0.0; }
  void SetManualRange(double min, double max) override;
  double GetManualMin() const override { return range_ ? range_->manualMin : 0.0; }
  double GetManualMax() const override { return range_ ? range_->manualMax : 0.0; }
  void SetViewRange(double min, double max) override;
  double GetViewRangeMin() const override { return range_ ? range_->viewMin : 0.0; }
  double GetViewRangeMax() const override { return range_ ? range_->viewMax : 0.0; }
  int GetRangeMode() const override { return range_ ? range_->rangeMode : 0; }
  void SetRangeMode(int mode) override;
  double GetBaseMin() const override;
  double GetBaseMax() const override;
  void SetMinWidth(double width) override;
  void SetViewMode(int mode) override;
  void EnforceMinWidth() override;
  void Zoom(int kind, int anchor, double x) override;

  double GetMinWidth() const { return minWidth_; }

 protected:
  // The range widened to the minimum width.
  void Widen(double& min, double& max) const;
  static bool IsValidRange(double min, double max);

  RangeRecord* range_ = nullptr;
  double minWidth_ = kMinScaleWidth;
};

// A scale symmetric about zero.
class CSymScale : public CAxeScale {
 public:
  using CAxeScale::CAxeScale;
  void SetDataRange(double min, double max) override;
  void SetManualRange(double min, double max) override;
};

// A scale that starts at zero or above (time axes).
class CZeroBasedScale : public CAxeScale {
 public:
  using CAxeScale::CAxeScale;
  void SetDataRange(double min, double max) override;
  void SetManualRange(double min, double max) override;
};

}  // namespace qx::chart
