// A view for the output tests: options with their records and a controller whose page is a
// known colour, counting its calls and what the drawing saw.
#pragma once

#include <QApplication>
#include <QTimer>

#include <functional>

#include "qxchart/uioptions.h"
#include "qx/qt_app.h"

namespace qx::chart::test {

// Stands in for a chart's options and controller, so a test can set how a page draws and then read
// what the call received. The options return pointers to their own public records, so edits to
// those show through at once. The controller keeps only the latest call's arguments, while its
// counters add up.
class FakeOptions : public CUIOptions {
 public:
  FakeOptions() { SetLanguage(1033); }
  LabelOptions* GetLabelOptions() override { return &labels; }
  ExtremumOptions* GetExtremumOptions() override { return &extremums; }
  IPictAttr* GetPictAttr() override { return nullptr; }
  PageParams* GetPageParams() override { return &page; }
  LabelOptions labels;
  ExtremumOptions extremums;
  PageParams page;
};

class FakeController : public CUIController {
 public:
  explicit FakeController(CUIOptions* options) : options_(options) {}
  CUIOptions* GetOptions() override { return options_; }
  bool DrawPage(ChartDC* dc, const RECT& page, bool fitColumns, bool suppressWarnings) override {
    ++draws;
    lastPage = page;
    lastFit = fitColumns;
    lastSuppress = suppressWarnings;
    // Read during the call, since the mode may differ once it returns; -1 means there were no
    // options.
    modeWhileDrawing = options_ ? options_->GetOutputMode() : -1;
    screenWhileDrawing = IsScreenOutput();
    if (dc && fillAll) dc->FillSolidRect(page, colour);
    // A page of 0..800 by 0..600 is filled over 200..600 by 150..450.
    if (dc && !fillAll)  // the middle quarter only
      dc->FillSolidRect(RECT{(3 * page.left + page.right) / 4, (3 * page.top + page.bottom) / 4,
                             (page.left + 3 * page.right) / 4, (page.top + 3 * page.bottom) / 4},
                        colour);
    // A false result still leaves the call counted and the page filled.
    return drawResult;
  }
  bool Print(bool ask) override {
    ++prints;
    lastAsk = ask;
    return true;
  }

  // Not owned: must outlive the controller, may be null.
  CUIOptions* options_;
  COLORREF colour = 0x0000FF;  // red
  bool drawResult = true;
  bool fillAll = true;
  int draws = 0;
  int prints = 0;
  bool lastAsk = true;
  RECT lastPage{};
  bool lastFit = false;
  bool lastSuppress = false;
  int modeWhileDrawing = -1;
  bool screenWhileDrawing = true;
};

using qx::test::whenModal;

}  // namespace qx::chart::test
