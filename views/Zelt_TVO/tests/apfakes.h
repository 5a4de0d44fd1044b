// Fakes of the chart tests: axis attributes, a pane with its attributes and options, a track
// record, a range record for the view's scales, and the drawing fixture (an 800 x 800 image with
// the view's mapping one unit a pixel, the fixed text metrics, English texts).
#pragma once

#include <gtest/gtest.h>

#include <QImage>

#include <memory>

#include "draw.h"
#include "pane.h"
#include "qxchart/utils.h"
#include "scales.h"

namespace tvotest {

using tvo::ChartDC;

class FakeAxisAttr : public tvo::ITV_AxisAttr {
 public:
  qx::chart::CGrFont* GetFont() override { return &font; }
  COLORREF GetTextColor() const override { return text; }
  qx::chart::CGrPen* GetAxePen() override { return &pen; }
  qx::chart::CGrPen* GetFillPen() override { return &pen; }
  COLORREF GetFillColor() const override { return fill; }
  COLORREF GetHighlightColor() const override { return highlight; }
  qx::chart::CGrFont font{"Arial", 10};
  COLORREF text = 0;
  COLORREF highlight = 0x0000FF;
  COLORREF fill = 0xFFFFFF;
  qx::chart::CGrPen pen{1, 0};
};

class FakePane : public tvo::ITV_Pane {
 public:
  tvo::TV_PictAttr* GetPictAttr() override { return &pict; }
  tvo::TV_LineAttr* GetLineAttr(const tvo::CGraph*) override { return &lines; }
  tvo::TV_LabelAttr* GetLabelAttr() override { return withLabels ? &labels : nullptr; }
  int GetChartType() const override { return chartType; }
  const tvo::TV_NyquistOptions* GetNyquistOptions() const override { return &nyquist; }
  double GetToleranceRadius() const override { return toleranceRadius; }
  tvo::TV_CursorAttr* GetCursorAttr() override { return &cursor; }
  tvo::CGraph* GetGraphToActivate() const override { return mark; }
  void SetGraphToActivate(tvo::CGraph* graph) override { mark = graph; }
  bool IsRpm() const override { return rpm; }
  tvo::TV_PictAttr pict;
  tvo::TV_CursorAttr cursor;
  tvo::CGraph* mark = nullptr;
  double toleranceRadius = 0.0;
  bool rpm = false;
  tvo::TV_LineAttr lines;
  tvo::TV_LabelAttr labels;
  tvo::TV_NyquistOptions nyquist;
  int chartType = tvo::kChartTypeBode;
  bool withLabels = true;
};

class FakeTrack : public tvo::ITV_TrackRecord {
 public:
  bool IsShown() const override { return shown; }
  bool IsBase() const override { return base; }
  DATE GetStartTime() const override { return start; }
  bool shown = true;
  bool base = false;
  DATE start = 0;
};

// A range record whose current range is [min, max]: automatic over the full range, or (view) a
// view range inside a full range of [fullMin, fullMax].
inline tvo::TV_RangeRecord range(double min, double max) { return {min, max, min, max, min, max, 1, 1}; }
inline tvo::TV_RangeRecord viewRange(double fullMin, double fullMax, double min, double max) {
  return {fullMin, fullMax, fullMin, fullMax, min, max, 1, 2};
}

// One logical unit a pixel on an 800 x 800 white image, y up.
class ChartFixture : public ::testing::Test {
 protected:
  ChartFixture() : image_(800, 800, QImage::Format_RGB32) {
    image_.fill(Qt::white);
    qx::chart::setTextMetrics(&fixed_);
    qx::chart::SetTextLanguage(9);
    dc_ = std::make_unique<ChartDC>(&image_);
    tvo::SetChartMapMode(*dc_, RECT{0, 0, 800, 800});
  }
  ~ChartFixture() override {
    dc_.reset();
    qx::chart::setTextMetrics(nullptr);
    qx::chart::SetTextLanguage(25);
  }
  // The pixel at logical (x, y), 1 <= y <= 800.
  QRgb pixel(int x, int y) const { return image_.pixel(x, 800 - y) & 0xFFFFFF; }

  qx::chart::FixedTextMetrics fixed_;
  QImage image_;
  std::unique_ptr<ChartDC> dc_;
};

}  // namespace tvotest
