// The axis builders (linear with its decibel, time and multiplier variants, logarithmic, fixed
// labels), the axis views (horizontal, vertical, tiled vertical) and the concrete axes that join
// one of each over the shared CAxe. Builders never draw; views have no data of their own. The
// build steps are virtual so that further axes (the orbit control, amplitude and phase) derive
// from these.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

#include "qxchart/axe.h"

namespace qx::chart {

// The base of the linear and logarithmic builders: exponent E (labels show values / 10^E),
// extra exponent X (the grid is refined X decades below 10^E; 0 or less), decimals, counts, the
// end indexes on the grid (unit 10^(E+X-1)) and the first and last tick value in axis units.
class CAxeBuild : public virtual CAxe {
 public:
  CAxeBuild(IAxeScale* scale, CUIOptions* options) : CAxe(scale, options) {}

  int GetLabelCount() const override { return labelCount_; }
  int GetExponent() const override { return exponent_; }
  int GetTickCount() const override { return tickCount_; }
  double GetFirstTick() const override { return firstTick_; }
  double GetLastTick() const override { return lastTick_; }
  uint16_t GetTitleWidth(ChartDC* dc) const override;
  uint16_t GetLabelWidth(ChartDC* dc, int mode) const override;
  QString GetLabel(int label) const override;

  // "%8.<decimals>f".
  virtual QString GetLabelFormat() const;
  // The decimals of labels for a step in grid units.
  virtual void ComputeDecimals(int step);

  int GetExtraExponent() const { return extraExponent_; }
  int GetDecimals() const { return decimals_; }
  int GetLowIndex() const { return lowIndex_; }
  int GetHighIndex() const { return highIndex_; }

 protected:
  // The common first step of every build stage: false without a valid axis, a context or a
  // usable scale range; below state 2 the build fields are cleared.
  bool ResetBuild(ChartDC* dc);
  // The grid index a label stands for (-1 the low index, -2 the high one, other negatives the
  // middle) and its text.
  virtual double LabelGridIndex(int label) const;
  QString GridLabelText(double gridIndex) const;

  int exponent_ = 0;
  int extraExponent_ = 0;
  int decimals_ = 0;
  int tickCount_ = 1;
  int labelCount_ = 1;
  int lowIndex_ = 0;
  int highIndex_ = 1;
  double firstTick_ = 0.0;
  double lastTick_ = 1.0;
};

// The linear builder.
class CParLineAxe : public CAxeBuild {
 public:
  CParLineAxe(IAxeScale* scale, CUIOptions* options) : CAxe(scale, options), CAxeBuild(scale, options) {}

  int GetTickPos(int tick) const override { return tick * tickSpacing_; }
  int GetTickValueIndex(int tick) const override { return tick * step_; }
  int GetTickSpan() const override { return (tickCount_ - 1) * labelSpacing_; }
  int GetLabelPos(int label) const override { return label * labelSpacing_; }
  bool ValueToPos(double value, int* pos) const override;
  bool GetLinearPosRule(LinearPosRule* rule) const override;
  double PosToValue(int pos) const override;
  int FirstTickOffset(int length) const override;
  bool BuildScale(ChartDC* dc, int length) override;
  bool BuildTicks(ChartDC* dc, int length) override;
  void LayoutLabels(ChartDC*, int) override {}

  // Fits n intervals over [low, high] with a round step.
  virtual void FitRange(int intervals, int& step, int& low, int& high) const;
  // Chooses the interval count between first and last.
  virtual void ChooseStep(int first, int last);
  // The step rounded up to 1, 2, 2.5, 4, 5 or 10 x 10^k (truncated); false below 1.
  virtual bool RoundStepUp(int& step) const;
  // How many labels fit into the length; the length may be changed. 8 bits.
  virtual uint8_t MaxLabels(ChartDC* dc, int& length) const;

  int GetStep() const { return step_; }
  int GetTickSpacing() const { return tickSpacing_; }

 protected:
  // The linear position rule on a value in axis units.
  bool LinearValueToPos(double axeValue, int* pos) const;
  double LinearPosToValue(int pos) const;
  // The rule of LinearValueToPos after T (see LinearPosRule); with viaToAxeValue (the class's
  // ValueToPos applies ToAxeValue first) false when ToAxeValue does not answer as T.
  bool MakeLinearPosRule(LinearPosRule::Kind kind, double factor, bool viaToAxeValue, LinearPosRule* rule) const;

  int step_ = 1;
  int tickSpacing_ = 1;
  int labelSpacing_ = 1;
};

// A linear builder that allows more labels (vertical axes of tiles).
class CBuildTitleAxeY : public CParLineAxe {
 public:
  CBuildTitleAxeY(IAxeScale* scale, CUIOptions* options) : CAxe(scale, options), CParLineAxe(scale, options) {}
  uint8_t MaxLabels(ChartDC* dc, int& length) const override;
  // The rule of these axes for a label pitch: length / pitch + 3 labels, at most 17, the length
  // set to pitch x (count - 1); 1 for a length of 0 or less.
  static uint8_t MaxLabelsWithTitle(int pitch, int& length);
};

// Decibels over linear data: dB(x) = factor x log10(x / reference), 1e-24 at least; the axis
// ends are -5 dB at the lowest.
class CDbAxe : public CParLineAxe {
 public:
  CDbAxe(IAxeScale* scale, CUIOptions* options) : CAxe(scale, options), CParLineAxe(scale, options) {}

  double GetMin() const override;
  double GetMax() const override;
  double GetViewMin() const override { return FromAxeValue(GetMin()); }
  double GetViewMax() const override { return FromAxeValue(GetMax()); }
  double ToAxeValue(double value) const override;
  double FromAxeValue(double value) const override;
  bool ValueToPos(double value, int* pos) const override;
  // Not linear.
  bool GetLinearPosRule(LinearPosRule*) const override { return false; }
  double PosToValue(int pos) const override;
  // The title becomes "dB(" + unit + ")".
  void SetTitle(const QString& unit) override;

  void SetFactor(double factor) { factor_ = factor; }
  void SetReference(double reference) { reference_ = reference; }
  double GetFactor() const { return factor_; }
  double GetReference() const { return reference_; }

 protected:
  double factor_ = 10.0;
  double reference_ = 0.1;
};

// Time in seconds, shown in milliseconds while the range is shorter than 4 s within +-4 s.
class CSecLineAxe : public CParLineAxe {
 public:
  CSecLineAxe(IAxeScale* scale, CUIOptions* options) : CAxe(scale, options), CParLineAxe(scale, options) {}

  double GetMin() const override;
  double GetMax() const override;
  double GetViewMin() const override { return FromAxeValue(GetMin()); }
  double GetViewMax() const override { return FromAxeValue(GetMax()); }
  double ToAxeValue(double value) const override;
  double FromAxeValue(double value) const override;
  bool ValueToPos(double value, int* pos) const override;
  bool GetLinearPosRule(LinearPosRule* rule) const override;
  double PosToValue(int pos) const override;
  // The title follows the unit ("ms" or "s") when it changes or the title is empty.
  bool BuildScale(ChartDC* dc, int length) override;

  virtual bool UseMilliseconds() const;
  // The unit the title was last set for (kept across resets).
  bool IsMilliseconds() const { return milliseconds_; }

 protected:
  bool milliseconds_ = false;
};

// A value multiplier between data and axis units (Hz shown as rpm or orders).
class CScaleMult {
 public:
  virtual ~CScaleMult() = default;
  virtual void SetMultiplier(double multiplier) { multiplier_ = multiplier; }
  // The low byte switches the multiplier on.
  virtual void EnableMultiplier(int32_t enable) { enabled_ = (enable & 0xFF) != 0; }
  double GetMultiplier() const { return multiplier_; }
  bool IsMultiplierOn() const { return enabled_; }

 protected:
  double multiplier_ = 1.0;
  bool enabled_ = false;
};

// The linear builder whose view values are the axis values times the multiplier.
class CParLineAxeWithScaleMult : public CParLineAxe, public CScaleMult {
 public:
  CParLineAxeWithScaleMult(IAxeScale* scale, CUIOptions* options)
      : CAxe(scale, options), CParLineAxe(scale, options) {}

  double GetViewMin() const override;
  double GetViewMax() const override;
  double ToAxeValue(double value) const override;
  double FromAxeValue(double value) const override;
  bool ValueToPos(double value, int* pos) const override;
  bool GetLinearPosRule(LinearPosRule* rule) const override;
};

// One tick of a logarithmic axis.
struct TickRec {
  uint8_t major = 0;  // starts a decade or a subdivided run; its label is placed first
  int32_t step = 0;   // grid units up to the next tick
  int32_t value = 0;  // grid index
  uint8_t shown = 0;
  int32_t left = 0;  // label edges, pixels
  int32_t right = 0;
};

// The logarithmic builder: at most four decades.
class CParLogAxe : public CAxeBuild {
 public:
  CParLogAxe(IAxeScale* scale, CUIOptions* options) : CAxe(scale, options), CAxeBuild(scale, options) {}

  int GetTickPos(int tick) const override;
  int GetTickValueIndex(int tick) const override;
  int GetTickCount() const override { return static_cast<int>(ticks_.size()); }
  int GetLabelCount() const override { return static_cast<int>(ticks_.size()); }
  double GetMin() const override;
  int GetTickSpan() const override { return static_cast<uint16_t>(tickSpan_); }
  int GetLabelPos(int label) const override { return GetTickPos(label); }
  QString GetLabel(int label) const override;
  bool ValueToPos(double value, int* pos) const override;
  double PosToValue(int pos) const override;
  int FirstTickOffset(int length) const override;
  bool BuildScale(ChartDC* dc, int length) override;
  bool BuildTicks(ChartDC* dc, int length) override;
  void LayoutLabels(ChartDC* dc, int span) override;

  // The decades between the indexes (at most 4, 0 when the range is not usable); sets the
  // subdivision table.
  virtual int CountDecades(int low, int high);
  virtual void BuildDecades(int decades);
  virtual void TrimLow();
  virtual void TrimHigh();
  virtual bool Refine(int wanted);
  // Subdivides records a..b into about wanted ticks; the position after the last one made.
  virtual int SubdivideRange(int a, int b, int wanted);

  const std::vector<TickRec>& Ticks() const { return ticks_; }
  double GetDecadesPerPixel() const { return decadesPerPixel_; }

 protected:
  // The position rule in axis units, with the in-view test of this builder.
  bool LogValueToPos(double value, int* pos) const;

  std::vector<TickRec> ticks_;
  int32_t tickSpan_ = 0;
  double decadesPerPixel_ = 0.0;
  int table_[4] = {10, 10, 10, 5};
};

class CParLogAxeWithScaleMult : public CParLogAxe, public CScaleMult {
 public:
  CParLogAxeWithScaleMult(IAxeScale* scale, CUIOptions* options) : CAxe(scale, options), CParLogAxe(scale, options) {}

  double GetViewMin() const override;
  double GetViewMax() const override;
  double ToAxeValue(double value) const override;
  double FromAxeValue(double value) const override;
  bool ValueToPos(double value, int* pos) const override;
};

// A builder over a fixed list of label texts (minimum 0, maximum N - 1).
class CFixedAxeBuild : public virtual CAxe {
 public:
  CFixedAxeBuild(IAxeScale* scale, CUIOptions* options) : CAxe(scale, options) {}

  // Valid when the axis attributes can be reached.
  bool IsValid() const override;
  int GetTickPos(int tick) const override { return tick * tickSpacing_ + offset_; }
  int GetLabelCount() const override { return static_cast<int>(labels_.size()); }
  int GetTickValueIndex(int tick) const override { return tick * indexStep_; }
  int GetZoomState() const override { return 1; }
  double GetMin() const override { return 0.0; }
  double GetMax() const override { return static_cast<double>(labels_.size()) - 1; }
  int GetTickCount() const override { return static_cast<int>(labels_.size()); }
  uint16_t GetTitleWidth(ChartDC* dc) const override;
  uint16_t GetLabelWidth(ChartDC* dc, int mode) const override;
  int GetTickSpan() const override { return (static_cast<int>(labels_.size()) - 1) * labelSpacing_; }
  int GetLabelPos(int label) const override { return label * labelSpacing_ + offset_; }
  QString GetLabel(int label) const override;
  bool ValueToPos(double value, int* pos) const override;
  double PosToValue(int pos) const override;
  int FirstTickOffset(int) const override { return 0; }
  double GetFirstTick() const override { return GetMin(); }
  double GetLastTick() const override { return GetMax(); }
  bool IsStartLabelCentred() const override { return false; }
  bool BuildScale(ChartDC* dc, int length) override;
  bool BuildTicks(ChartDC* dc, int length) override;
  void LayoutLabels(ChartDC* dc, int length) override;

  // Appends a label, hidden until the axis is built.
  virtual void AddLabel(const QString& text);
  void ClearLabels() { labels_.clear(); }
  bool IsLabelShown(int label) const;

 protected:
  struct Label {
    QString text;
    uint8_t shown = 0;
  };
  // Shows the label when its extent lies inside [*leftLimit, *rightLimit], then moves the
  // limit of the direction (1 right: the left limit to its right edge; -1 left: the right limit
  // to its left edge).
  virtual void PlaceLabel(int label, int direction, const Measure& m, int* leftLimit, int* rightLimit);

  std::vector<Label> labels_;
  int32_t indexStep_ = 1;
  int32_t tickSpacing_ = 1;
  int32_t labelSpacing_ = 1;
  int32_t offset_ = 0;
};

// The views.
class CAxeView : public virtual CAxe {
 public:
  CAxeView(IAxeScale* scale, CUIOptions* options) : CAxe(scale, options) {}
  // Axis line, marks, labels and title (not the grid); then state 4.
  void Draw(ChartDC* dc, POINT origin, int length, int firstTickOffset, int farEnd) override;
};

class CAxeX : public CAxeView {
 public:
  CAxeX(IAxeScale* scale, CUIOptions* options) : CAxe(scale, options), CAxeView(scale, options) {}
  uint16_t GetLabelPitch(ChartDC* dc) const override;
  int IsVertical() const override { return 0; }
  void DrawAxisLine(ChartDC* dc, POINT origin, int length) override;
  void DrawTickMarks(ChartDC* dc, POINT origin, int firstTickOffset, int farEnd) override;
  void DrawLabels(ChartDC* dc, POINT origin, int firstTickOffset, int farEnd) override;
  void DrawTitle(ChartDC* dc, POINT origin, int farEnd) override;
  void DrawGrid(ChartDC* dc, POINT origin, int firstTickOffset, int lineLength, int span) override;
};

class CAxeY : public CAxeView {
 public:
  CAxeY(IAxeScale* scale, CUIOptions* options) : CAxe(scale, options), CAxeView(scale, options) {}
  uint16_t GetLabelPitch(ChartDC* dc) const override;
  int IsVertical() const override { return 1; }
  void DrawAxisLine(ChartDC* dc, POINT origin, int length) override;
  void DrawTickMarks(ChartDC* dc, POINT origin, int firstTickOffset, int farEnd) override;
  void DrawLabels(ChartDC* dc, POINT origin, int firstTickOffset, int farEnd) override;
  void DrawTitle(ChartDC* dc, POINT origin, int farEnd) override;
  void DrawGrid(ChartDC* dc, POINT origin, int firstTickOffset, int lineLength, int span) override;
};

// The Y axis of each tile of a tiled picture: fewer intervals, marks over the whole length,
// labels centred on their tick and never coloured as current.
class CTileAxeY : public CAxeY {
 public:
  CTileAxeY(IAxeScale* scale, CUIOptions* options) : CAxe(scale, options), CAxeY(scale, options) {}
  int GetPreferredIntervals() const override { return 4; }
  void DrawTickMarks(ChartDC* dc, POINT origin, int firstTickOffset, int farEnd) override;
  void DrawLabels(ChartDC* dc, POINT origin, int firstTickOffset, int farEnd) override;
};

// The concrete axes.
class CParLineAxeXWithScaleMult : public CParLineAxeWithScaleMult, public CAxeX {
 public:
  CParLineAxeXWithScaleMult(IAxeScale* scale, CUIOptions* options)
      : CAxe(scale, options), CParLineAxeWithScaleMult(scale, options), CAxeX(scale, options) {}
};

class CParLogAxeXWithScaleMult : public CParLogAxeWithScaleMult, public CAxeX {
 public:
  CParLogAxeXWithScaleMult(IAxeScale* scale, CUIOptions* options)
      : CAxe(scale, options), CParLogAxeWithScaleMult(scale, options), CAxeX(scale, options) {}
};

class CParLineAxeY : public CParLineAxe, public CAxeY {
 public:
  CParLineAxeY(IAxeScale* scale, CUIOptions* options)
      : CAxe(scale, options), CParLineAxe(scale, options), CAxeY(scale, options) {}
};

class CDbAxeY : public CDbAxe, public CAxeY {
 public:
  CDbAxeY(IAxeScale* scale, CUIOptions* options) : CAxe(scale, options), CDbAxe(scale, options), CAxeY(scale, options) {}
};

class CSecLineAxeX : public CSecLineAxe, public CAxeX {
 public:
  CSecLineAxeX(IAxeScale* scale, CUIOptions* options)
      : CAxe(scale, options), CSecLineAxe(scale, options), CAxeX(scale, options) {}
};

class CTileParLineAxeY : public CBuildTitleAxeY, public CTileAxeY {
 public:
  CTileParLineAxeY(IAxeScale* scale, CUIOptions* options)
      : CAxe(scale, options), CBuildTitleAxeY(scale, options), CTileAxeY(scale, options) {}
};

class CFixedAxeX : public CFixedAxeBuild, public CAxeX {
 public:
  CFixedAxeX(IAxeScale* scale, CUIOptions* options)
      : CAxe(scale, options), CFixedAxeBuild(scale, options), CAxeX(scale, options) {}
};

class CFixedAxeY : public CFixedAxeBuild, public CAxeY {
 public:
  CFixedAxeY(IAxeScale* scale, CUIOptions* options)
      : CAxe(scale, options), CFixedAxeBuild(scale, options), CAxeY(scale, options) {}
};

}  // namespace qx::chart
