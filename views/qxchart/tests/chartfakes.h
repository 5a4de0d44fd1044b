// Fakes for the graph tests: options whose attribute set hands out pane, line and label
// attributes with distinct colours, and built axes over fixed scales.
#pragma once

#include <memory>

#include "axefakes.h"
#include "qxchart/axes.h"
#include "qxchart/axeset.h"

namespace qx::chart::test {

// Supplies the options and axes that a chart picture needs, with known colours and fixed ranges in
// place of real settings. The attribute classes own their pens, brushes and fonts as public
// members and hand out raw pointers to them, so a pointer is good only while the ChartOptions
// holding the member lives. ChartOptions leads to them through GetPictAttr. FakeAxeSet is built
// from the same options, which must therefore exist first.
class FakePaneAttr : public IPaneAttr {
 public:
  bool IsGrid() const override { return grid; }
  CGrPen* GetFramePen() override { return &frame; }
  CGrBrush* GetBackBrush() override { return &back; }
  COLORREF GetBackColor() const override { return backColor; }
  COLORREF GetWallBackColor() const override { return RGB(230, 230, 230); }
  // Shares the pane's pen, so changing frame alters both outlines.
  CGrPen* GetWallFramePen() override { return &frame; }
  CGrBrush* GetWallBackBrush() override { return &wall; }
  bool grid = true;
  // Independent of the back brush: setting this alone leaves GetBackBrush white.
  COLORREF backColor = RGB(255, 255, 255);
  CGrPen frame{1, RGB(0, 0, 0)};
  CGrBrush back{RGB(255, 255, 255)};
  CGrBrush wall{RGB(230, 230, 230)};
};

class FakeLabelAttr : public ILabelAttr {
 public:
  CGrFont* GetFont() override { return &font; }
  CGrPen* GetMarkPen() override { return &mark; }
  CGrBrush* GetBackBrush() override { return &back; }
  CGrBrush* GetActiveBackBrush() override { return &activeBack; }
  COLORREF GetBackColor() const override { return RGB(255, 255, 200); }
  COLORREF GetActiveBackColor() const override { return RGB(200, 255, 255); }
  CGrFont font{"Arial", 12, RGB(0, 0, 128)};
  CGrPen mark{1, RGB(255, 0, 255)};
  CGrBrush back{RGB(255, 255, 200)};
  CGrBrush activeBack{RGB(200, 255, 255)};
};

class ChartLineAttr : public FakeLineAttr {
 public:
  ChartLineAttr() {
    // pen is inherited, so it is set up here and not by a member initialiser.
    pen.Create(1, RGB(0, 0, 255));
    activePen.Create(1, RGB(255, 0, 0));
  }
  CGrPen* GetActiveSignalPen() override { return &activePen; }
  CGrPen activePen;
};

class ChartPictAttr : public IPictAttr {
 public:
  IAxeAttr* GetAxeAttr() override { return &axe; }
  IPaneAttr* GetPaneAttr() override { return &pane; }
  IGrLineAttr* GetLineAttr() override { return &line; }
  ILabelAttr* GetHandLabelAttr() override { return &hand; }
  ILabelAttr* GetAutoLabelAttr() override { return &autoLabel; }
  int GetDeviceKind() const override { return 0; }
  FakeAxeAttr axe;
  FakePaneAttr pane;
  ChartLineAttr line;
  FakeLabelAttr hand;
  FakeLabelAttr autoLabel;
};

class ChartOptions : public CUIOptions {
 public:
  ChartOptions() { SetLanguage(1033); }
  LabelOptions* GetLabelOptions() override { return &labels; }
  ExtremumOptions* GetExtremumOptions() override { return &extremums; }
  IPictAttr* GetPictAttr() override { return &attrs; }
  PageParams* GetPageParams() override { return &page; }
  LabelOptions labels;
  ExtremumOptions extremums;
  PageParams page;
  ChartPictAttr attrs;
};

// A linear X and Y axis pair over fixed scales.
class FakeAxeSet : public IPictAxeSetXY {
 public:
  FakeAxeSet(CUIOptions* o, double x0, double x1, double y0, double y1)
      : sx(x0, x1, 2), sy(y0, y1, 2), ax(&sx, o), ay(&sy, o) {}
  CAxe* GetAxeX() override { return &ax; }
  CAxe* GetAxeY() override { return &ay; }
  IAxeAttr* GetAxeAttr() override { return nullptr; }
  // Marks both axes for reset but leaves the ranges in sx and sy alone; the counter lets a test
  // see the calls.
  void ResetAxes() override {
    ax.SetState(kStateReset);
    ay.SetState(kStateReset);
    ++resets;
  }
  // Must stay declared before the axes: members are built in declaration order, and ax and ay are
  // constructed from these addresses.
  FakeScale sx, sy;
  CParLineAxeXWithScaleMult ax;
  CParLineAxeY ay;
  int resets = 0;
};

}  // namespace qx::chart::test
