// Fakes for the axis tests: a scale with a fixed range and zoom state, and options whose
// attribute set hands out an axis font, text colour and pen and an active line colour.
#pragma once

#include "qxchart/attrs.h"
#include "qxchart/scale.h"
#include "qxchart/uioptions.h"

namespace qx::chart::test {

// Supplies axis code with fixed, predictable inputs in place of a real chart. The options object
// owns the attribute set, which in turn owns the axis and line attributes, so a font, pen or
// colour is reached by going down that chain. Pointers handed out lead into those members and last
// only as long as the options object. The fields are public, so a test can set a range or colour
// directly before drawing.
class FakeScale : public IAxeScale {
 public:
  FakeScale(double min = 0, double max = 1, int mode = 1) : min(min), max(max), mode(mode) {}
  double GetViewMin() const override { return min; }
  double GetViewMax() const override { return max; }
  int GetViewMode() const override { return mode; }
  double min, max;
  int mode;
};

// The axis and fill getters share one pen, so a change made through either shows in both. Its blue
// differs from the black text, which lets a test tell them apart.
class FakeAxeAttr : public IAxeAttr {
 public:
  CGrFont* GetFont() override { return &font; }
  COLORREF GetTextColor() const override { return text; }
  CGrPen* GetAxePen() override { return &pen; }
  CGrPen* GetFillPen() override { return &pen; }
  COLORREF GetFillColor() const override { return 0xFFFFFF; }
  CGrFont font{"Arial", 10};
  COLORREF text = RGB(0, 0, 0);
  CGrPen pen{1, RGB(0, 0, 255)};
};

// All the pen getters return the same pen; only the active signal colour, red, stands out from the
// zero returned for the other colours.
class FakeLineAttr : public IGrLineAttr {
 public:
  CGrPen* GetSignalPen() override { return &pen; }
  COLORREF GetSignalColor() const override { return 0; }
  CGrPen* GetActiveSignalPen() override { return &pen; }
  COLORREF GetActiveSignalColor() const override { return active; }
  CGrPen* GetFillSignalPen() override { return &pen; }
  CGrPen* GetSpectrumMaskPen() override { return &pen; }
  CGrPen* GetBandLinePen() override { return &pen; }
  CGrPen* GetCursorPen() override { return &pen; }
  COLORREF GetCursorColor() const override { return 0; }
  CGrPen pen;
  COLORREF active = RGB(255, 0, 0);
};

class FakePictAttr : public IPictAttr {
 public:
  IAxeAttr* GetAxeAttr() override { return &axe; }
  // Pane and label attributes are null, so code run against this set must not need them.
  IPaneAttr* GetPaneAttr() override { return nullptr; }
  IGrLineAttr* GetLineAttr() override { return &line; }
  ILabelAttr* GetHandLabelAttr() override { return nullptr; }
  ILabelAttr* GetAutoLabelAttr() override { return nullptr; }
  int GetDeviceKind() const override { return 0; }
  FakeAxeAttr axe;
  FakeLineAttr line;
};

class AxeOptions : public CUIOptions {
 public:
  AxeOptions() { SetLanguage(1033); }
  LabelOptions* GetLabelOptions() override { return &labels; }
  ExtremumOptions* GetExtremumOptions() override { return &extremums; }
  // Clearing withAttrs makes this null, for testing the path without attributes.
  IPictAttr* GetPictAttr() override { return withAttrs ? &attrs : nullptr; }
  PageParams* GetPageParams() override { return &page; }
  LabelOptions labels;
  ExtremumOptions extremums;
  PageParams page;
  FakePictAttr attrs;
  bool withAttrs = true;
};

}  // namespace qx::chart::test
