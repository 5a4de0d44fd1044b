// The small controls of the view's option and print dialogs: the line-and-point sample button,
// the lists of line styles and marker kinds, the character filter of the numeric fields and the
// check boxes of the print parameters that enable their dependent controls.
#pragma once

#include <QChar>

#include <vector>

#include "draw.h"
#include "qxchart/pickers.h"

class QComboBox;
class QWidget;
class QAbstractButton;

namespace tvo {

// A line sample, or in point mode the line with three markers at a quarter, half and three
// quarters of the width (4 x pen width + 1 wide and high, filled in the pen colour). The line of
// line mode is drawn in exclusive-or with colour XOR background, so that it shows in its colour.
class CLinePointButton : public qx::chart::CLineButton {
 public:
  explicit CLinePointButton(QWidget* parent = nullptr) : CLineButton(parent) {}
  // Point mode: code is the marker kind; line mode: the pen style (the pen is made again).
  void SetSample(bool pointMode, int code);
  bool IsPointMode() const { return pointMode_; }
  int GetMarker() const { return marker_; }
  // Paints into the rectangle (device units of the context).
  void PaintButton(ChartDC& dc, const RECT& r) override;

 protected:
  // Painted into an image first, where exclusive-or works.
  void paintEvent(QPaintEvent* event) override;

 private:
  int marker_ = kMarkerNone;
  bool pointMode_ = false;
};

// One empty item per code 0..4 of the line styles or (markers) the marker kinds, the code as
// item data; the list's items are drawn by their owner.
void FillStyleList(QComboBox* list, bool markers);
// The position of a code in that list, 0 for a code it does not hold.
int IndexOfStyle(int code, bool markers);

// Whether a typed character reaches a numeric field: digits, "-", backspace, "." and the first
// character of the user's decimal separator.
bool RangeEditAccepts(QChar c);

// The check boxes of the print parameters: 215 enables one dependent control while checked, 217
// two; other commands are not handled here.
class CPrintCheckLogic {
 public:
  static constexpr int kCheck215 = 215;
  static constexpr int kCheck217 = 217;
  void Set215(QAbstractButton* box, QWidget* dependent);
  void Set217(QAbstractButton* box, QWidget* first, QWidget* second);
  // True when the command was one of the two boxes.
  bool OnCommand(int id);

 private:
  QAbstractButton* box215_ = nullptr;
  QWidget* dep215_ = nullptr;
  QAbstractButton* box217_ = nullptr;
  QWidget* dep217_[2] = {nullptr, nullptr};
};

}  // namespace tvo
