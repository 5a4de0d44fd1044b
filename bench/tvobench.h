// The chart stand-ins of the amplitude-phase view's benchmarks: axis attributes (one font and
// pen), a Bode pane with default attributes and options, and a shown track record.
#pragma once

#include "axis.h"
#include "pane.h"

namespace tvobench {

class AxisAttr : public tvo::ITV_AxisAttr {
 public:
  qx::chart::CGrFont* GetFont() override { return &font; }
  COLORREF GetTextColor() const override { return 0; }
  qx::chart::CGrPen* GetAxePen() override { return &pen; }
  qx::chart::CGrPen* GetFillPen() override { return &pen; }
  COLORREF GetFillColor() const override { return 0xFFFFFF; }
  COLORREF GetHighlightColor() const override { return 0xFF; }
  qx::chart::CGrFont font{"Arial", 10};
  qx::chart::CGrPen pen{1, 0};
};

// No cursor attributes (the pane gives none); a benchmark of the cursor adds them.
class Pane : public tvo::ITV_Pane {
 public:
  tvo::TV_PictAttr* GetPictAttr() override { return &pict; }
  tvo::TV_LineAttr* GetLineAttr(const tvo::CGraph*) override { return &lines; }
  tvo::TV_LabelAttr* GetLabelAttr() override { return &labels; }
  int GetChartType() const override { return tvo::kChartTypeBode; }
  const tvo::TV_NyquistOptions* GetNyquistOptions() const override { return &nyquist; }
  bool IsRpm() const override { return false; }
  double GetToleranceRadius() const override { return 0; }
  tvo::TV_PictAttr pict;
  tvo::TV_LineAttr lines;
  tvo::TV_LabelAttr labels;
  tvo::TV_NyquistOptions nyquist;
};

class Track : public tvo::ITV_TrackRecord {
 public:
  explicit Track(DATE start = 0) : start_(start) {}
  bool IsShown() const override { return true; }
  bool IsBase() const override { return false; }
  DATE GetStartTime() const override { return start_; }

 private:
  DATE start_;
};

}  // namespace tvobench
