// The cursors of the Bode and Nyquist charts. A cursor marks one place of the active track and
// shows its values; it draws over the finished picture and takes itself away again, marks by a
// second exclusive-or drawing, lines and boxes by copying back the pixels saved under them, never
// by repainting the pane. The columns and their moves are the framework's column store's.
//
//   CCursor          position, frequency, flags, precisions; the value mark; the line moves
//   CLineCursor      the vertical line at a column of the frequency axis
//   CTileLineCursor  marks on every graph and readout boxes
//   CBodeCursor      the same over the two Bode tiles
//   CNyquistCursor   one measure of the active curve: radius, base difference, circle, frequency
#pragma once

#include <QString>

#include <vector>

#include "draw.h"
#include "graphs.h"
#include "pict.h"
#include "qxchart/cursor.h"

namespace tvo {

using qx::chart::SavedBox;

class CCursor {
 public:
  // Move commands.
  enum { kRefresh = 0, kToColumn = 1, kFirst = 2, kBack = 3, kMiddle = 4, kForward = 5, kLast = 6 };

  explicit CCursor(CPict* picture) : pict_(picture) {}
  virtual ~CCursor() = default;
  CCursor(const CCursor&) = delete;
  CCursor& operator=(const CCursor&) = delete;

  // The base draws the value mark: on the curve, on the Y axis and below the plot.
  virtual void Draw(ChartDC* dc);
  // The column of a display value of the X axis.
  virtual bool PositionOf(double value, int* position) const;
  virtual void ReleaseSaved() {}
  bool IsShown() const { return shown_; }
  void Show(ChartDC* dc, bool show);
  // True when the position changed.
  virtual bool Move(ChartDC* dc, int command, int step);

  // A picture with a pane, an active graph and both axes.
  bool IsValid() const;
  int GetPosition() const { return position_; }
  // The frequency (Hz) at the position, kept to find the place again after a rescale.
  double GetStoredFrequency() const { return frequency_; }
  const qx::chart::ColumnCell* GetCurrentCell() const;
  // The current cell's mean frequency in display units, and in Hz.
  double GetFrequency() const;
  double GetFrequencyInHz() const;
  double GetMaxValue() const;
  double GetFrequencyAtMax() const;
  // The Y of a graph's value at a column, with the axis origin and the graph's offset.
  bool ValueY(int column, int* y, const CGraph* graph = nullptr) const;

  bool IsEnabled() const { return enabled_; }
  void SetEnabled(bool on) { enabled_ = on; }
  // The second cursor type: the locator of the Bode view, the sector of the Nyquist view.
  bool IsSecondMode() const { return secondMode_; }
  void SetSecondMode(bool on) { secondMode_ = on; }
  bool GetReadouts() const { return readouts_; }
  void SetReadouts(bool on) { readouts_ = on; }
  // The unit selector the views set with the frequency unit (1 Hz, 2 rpm); the drawings read the
  // unit from the pane.
  int GetUnitSelector() const { return unitSelector_; }
  void SetUnitSelector(int selector) { unitSelector_ = selector; }
  int GetValuePrecision() const { return valuePrecision_; }
  int GetFrequencyPrecision() const { return frequencyPrecision_; }
  CPict* GetPict() const { return pict_; }

 protected:
  CGraph* Active() const { return pict_ ? pict_->GetActiveGraph() : nullptr; }
  COLORREF Back() const { return pict_ && pict_->GetPane() ? pict_->GetPane()->BackgroundColor() : 0xFFFFFF; }
  TV_CursorAttr* Attr() const { return pict_ && pict_->GetPane() ? pict_->GetPane()->GetCursorAttr() : nullptr; }
  // The reach of the marks and their tick, logical units.
  void MarkSizes(ChartDC* dc, int* reach, int* tick) const;
  // Shown tracks only.
  bool ActiveShown() const;
  // Moves the active graph's column cursor by the command.
  void MoveColumns(int command, int step);
  void StrokeOnYAxis(ChartDC* dc, int y, int reach) const;

  CPict* pict_;
  int position_ = -1;
  double frequency_ = 0.0;
  bool enabled_ = true;
  bool readouts_ = false;
  int valuePrecision_ = 2;
  int frequencyPrecision_ = 1;
  int unitSelector_ = 1;
  bool shown_ = false;
  bool secondMode_ = false;
};

class CLineCursor : public CCursor {
 public:
  using CCursor::CCursor;
  // Toggles the line: shown, the mark is drawn again and the strip put back; else the strip of the
  // cursor width + 4 device pixels is saved and the line and the mark drawn.
  void Draw(ChartDC* dc) override;
  void ReleaseSaved() override { strip_.Free(); }
  const SavedBox& GetSavedStrip() const { return strip_; }

 protected:
  SavedBox strip_;
};

class CTileLineCursor : public CLineCursor {
 public:
  using CLineCursor::CLineCursor;
  void Draw(ChartDC* dc) override;
  void ReleaseSaved() override;
  // The strokes on every graph at the column and, for the others than the active one, on the Y
  // axis.
  virtual void DrawValueMarks(ChartDC* dc);
  // One box per graph and one for the frequency (readouts on, the cursor not yet shown).
  virtual void DrawReadouts(ChartDC* dc);
  virtual void RestoreReadouts(ChartDC* dc);
  const std::vector<SavedBox>& GetReadoutBoxes() const { return boxes_; }

 protected:
  // Whether a graph's axis stroke is drawn.
  virtual bool MarksOnAxis(const CGraph* graph) const { return graph != Active(); }
  std::vector<SavedBox> boxes_;
};

class CBodeCursor : public CTileLineCursor {
 public:
  using CTileLineCursor::CTileLineCursor;
  void DrawValueMarks(ChartDC* dc) override;

 protected:
  // The partner graph of the active track, in the other tile.
  bool MarksOnAxis(const CGraph* graph) const override;
};

class CNyquistCursor : public CLineCursor {
 public:
  using CLineCursor::CLineCursor;
  // The number of filled cells before the first whose mean is at least the value.
  bool PositionOf(double value, int* position) const override;
  void Draw(ChartDC* dc) override;
  void ReleaseSaved() override;
  // 0 keep, 1 nearest screen point to (step, y), 2 first, 3 back, 4 middle, 5 forward, 6 last.
  bool Move(ChartDC* dc, int command, int step) override { return Move(dc, command, step, 0); }
  bool Move(ChartDC* dc, int command, int x, int y);
  void RestoreFrequencyBox(ChartDC* dc);
  const SavedBox& GetFrequencyBox() const { return frequencyBox_; }
  // Whether a base measure at fbase stands for the measure at f (frequency tolerance in percent).
  static bool WithinTolerance(double f, double fbase, double tolerancePercent);

 private:
  // Line with an arrow head at its end.
  void Arrow(ChartDC* dc, POINT from, POINT to) const;
  SavedBox frequencyBox_;
};

}  // namespace tvo
