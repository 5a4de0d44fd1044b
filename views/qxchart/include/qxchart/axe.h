// The one interface of every chart axis and its common data: build state, title, scale, outside
// flag, current label and the view options through which its attributes are reached. A concrete
// axis joins one builder (ticks, labels, value <-> position) and one view (drawing, label pitch,
// orientation) over this base, which both derive from virtually, so that each axis has one and
// the view asks the builder for ticks while the builder asks the view how far apart labels stand.
// Positions are logical units from the first tick unless said otherwise.
#pragma once

#include <QFont>
#include <QString>

#include <cmath>
#include <cstdint>

#include "qx/types.h"

namespace qx::chart {

class IAxeScale;
class CUIOptions;
class ChartDC;
class IAxeAttr;
class IGrLineAttr;

// Build states shared by axes, graphs and pictures.
inline constexpr int kStateReset = 0;
inline constexpr int kStateRangeBuilt = 1;
inline constexpr int kStateBuilt = 2;
inline constexpr int kStateDrawn = 4;

// The position of a value that cannot be placed (a logarithmic axis at 0 or below), and the
// range positions are clamped to.
inline constexpr int kPosMin = -2147483647;
inline constexpr int kPosMax = 2147483646;

// The position rule of a linear axis spelt out, for walks that place many values at once:
// pos = floor((T(v) - origin) / width), clamped into [kPosMin, kPosMax] (a value that is not a
// number to kPosMin), with T(v) = v, v / factor or v * factor. The same arithmetic as the axis's
// ValueToPos, so the same positions.
struct LinearPosRule {
  enum Kind : uint8_t { kPlain, kDivide, kMultiply };
  Kind kind = kPlain;
  double factor = 1.0;
  double origin = 0.0;
  double width = 1.0;

  double AxeValue(double v) const { return kind == kDivide ? v / factor : kind == kMultiply ? v * factor : v; }
  int Pos(double v) const {
    const double q = (AxeValue(v) - origin) / width;
    // Inside the range of positions floor is the truncation less one below zero.
    if (q > kPosMin && q < kPosMax) {
      const int t = static_cast<int>(q);
      return t - (static_cast<double>(t) > q ? 1 : 0);
    }
    const double p = std::floor(q);
    if (std::isnan(p) || p < kPosMin) return kPosMin;
    return p > kPosMax ? kPosMax : static_cast<int>(p);
  }
  // Positions grow with the value.
  bool Increasing() const { return width > 0 && (kind == kPlain || factor > 0); }
  bool operator==(const LinearPosRule&) const = default;
};

class CAxe {
 public:
  CAxe(IAxeScale* scale, CUIOptions* options) : scale_(scale), options_(options) {}

  // The operations in the order of the axis interface. The base answers as an axis with no
  // builder and no view: nothing to place, nothing drawn.
  virtual bool IsValid() const { return scale_ && options_; }
  virtual uint16_t GetLabelPitch(ChartDC* dc) const;
  virtual int GetTickPos(int tick) const;
  virtual int GetLabelCount() const { return 0; }
  virtual int GetTickValueIndex(int tick) const;
  virtual int GetExponent() const { return 0; }
  // The scale's zoom state: 1 while it shows its whole range.
  virtual int GetZoomState() const;
  virtual int IsVertical() const { return 0; }
  virtual int GetCurrentLabel() const { return curLabel_; }
  virtual ~CAxe() = default;
  virtual double GetMin() const;
  virtual double GetMax() const;
  virtual QString GetTitle() const { return title_; }
  virtual int GetTickCount() const { return 0; }
  virtual uint16_t GetTitleWidth(ChartDC* dc) const;
  // Mode 1 the widest label, mode 2 the average.
  virtual uint16_t GetLabelWidth(ChartDC* dc, int mode) const;
  virtual int GetTickSpan() const { return 0; }
  virtual int GetLabelPos(int label) const;
  virtual QString GetLabel(int label) const;
  // The position of a data value; true when it lies in view.
  virtual bool ValueToPos(double value, int* pos) const;
  // The rule ValueToPos follows when it is a linear one, for placing many values (false: only
  // ValueToPos places them). A class that changes ValueToPos, or the ToAxeValue its ValueToPos
  // uses, answers a rule of its own or false.
  virtual bool GetLinearPosRule(LinearPosRule* rule) const {
    (void)rule;
    return false;
  }
  virtual double PosToValue(int pos) const;
  virtual int FirstTickOffset(int length) const;
  // The axis range in data units.
  virtual double GetViewMin() const { return GetMin(); }
  virtual double GetViewMax() const { return GetMax(); }
  virtual double GetFirstTick() const { return 0.0; }
  virtual double GetLastTick() const { return 0.0; }
  // Data units to axis units and back.
  virtual double ToAxeValue(double value) const { return value; }
  virtual double FromAxeValue(double value) const { return value; }
  // The first label is centred on the axis start (the picture leaves half a label before it).
  virtual bool IsStartLabelCentred() const { return true; }
  virtual int GetPreferredIntervals() const { return 8; }
  virtual void SetTitle(const QString& title) { title_ = title; }
  virtual void SetCurrentLabel(int index) { curLabel_ = index; }
  // The two build stages with the context and the axis length.
  virtual bool BuildScale(ChartDC* dc, int length);
  virtual bool BuildTicks(ChartDC* dc, int length);
  virtual void LayoutLabels(ChartDC* dc, int length);
  // Drawing: the origin is where the axis line starts (left end of a horizontal axis, bottom
  // end of a vertical one); farEnd the coordinate along the axis labels must not reach.
  virtual void DrawAxisLine(ChartDC* dc, POINT origin, int length);
  virtual void DrawTickMarks(ChartDC* dc, POINT origin, int firstTickOffset, int farEnd);
  virtual void DrawLabels(ChartDC* dc, POINT origin, int firstTickOffset, int farEnd);
  virtual void DrawTitle(ChartDC* dc, POINT origin, int farEnd);
  virtual void DrawGrid(ChartDC* dc, POINT origin, int firstTickOffset, int lineLength, int span);
  virtual void Draw(ChartDC* dc, POINT origin, int length, int firstTickOffset, int farEnd);

  int GetState() const { return state_; }
  void SetState(int state) { state_ = state; }
  IAxeScale* GetScale() const { return scale_; }
  CUIOptions* GetOptions() const { return options_; }
  bool IsOutside() const { return outside_; }
  void SetOutside(bool outside) { outside_ = outside; }
  // The axis attributes (label font, text colour, axis pen) and the line attributes (whose
  // active colour marks the current label) of the options' current set; null without them.
  IAxeAttr* GetTextAttr() const;
  IGrLineAttr* GetLineAttr() const;
  // An attribute object of the axis's own, in place of the options' (views that hand each axis
  // its attributes); not owned.
  void SetAxeAttr(IAxeAttr* attr) { ownAttr_ = attr; }
  IAxeAttr* GetOwnAxeAttr() const { return ownAttr_; }
  // The colour of a label: the active colour of the line attributes for the current label, the
  // plain colour for the others.
  virtual COLORREF GetLabelColor(int label, COLORREF plain) const;

  // Text sizes in the label font rescaled to a context, logical units as 16-bit unsigned
  // numbers; the font is looked up once (0 without a font or a context).
  class Measure {
   public:
    Measure(const CAxe& axe, ChartDC* dc);
    uint16_t Width(const QString& text) const;
    uint16_t Height(const QString& text) const;
    // The width and height of "6".
    uint16_t DigitWidth() const { return digitW_; }
    uint16_t DigitHeight() const { return digitH_; }

   private:
    ChartDC* dc_ = nullptr;
    bool ok_ = false;
    QFont font_;
    uint16_t digitW_ = 0;
    uint16_t digitH_ = 0;
  };

 protected:
  // The scale's range as read; false when it is reversed or not finite.
  bool ScaleRangeUsable() const;

  int state_ = kStateReset;
  QString title_;
  IAxeScale* scale_ = nullptr;
  bool outside_ = true;
  int curLabel_ = -1;
  CUIOptions* options_ = nullptr;
  IAxeAttr* ownAttr_ = nullptr;
};

}  // namespace qx::chart
