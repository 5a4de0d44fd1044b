// Cursors: a mark on one filled column of the active graph of a picture, with its readouts. A
// cursor draws over the finished picture and takes itself away again: marks by a second
// exclusive-or drawing, lines, crosses and value boxes by copying back the background saved under
// them. Moves always land on a filled column.
#pragma once

#include <QImage>

#include <array>
#include <vector>

#include "qxchart/pict.h"

namespace qx::chart {

// A saved piece of the screen: its logical rectangle and the device pixels under it.
struct SavedBox {
  RECT rect = {0, 0, 0, 0};
  QImage pixels;
  QPoint at;
  void Save(ChartDC* dc, const RECT& r);
  void Restore(ChartDC* dc);
  void Free() { pixels = QImage(); }
  bool IsSaved() const { return !pixels.isNull(); }
};

class CCursor {
 public:
  // Move kinds.
  enum { kMoveBack = 0, kMoveTo = 1, kMoveFirst = 2, kMoveLeft = 3, kMoveMiddle = 4, kMoveRight = 5, kMoveLast = 6 };

  explicit CCursor(CSimplePict* picture) : pict_(picture) {}

  // The operations in the order of the cursor interface.
  // The base draws the marks: on the curve, on the Y axis and on the X axis.
  virtual void Draw(ChartDC* dc);
  virtual void FreeSaved() { saved_.Free(); }
  virtual ~CCursor() = default;
  virtual bool IsShown() const { return shown_; }
  virtual void Show(ChartDC* dc, bool on);

  bool IsValid() const;
  int GetColumn() const { return column_; }
  // True when the column changed.
  bool Move(ChartDC* dc, int kind, int amount);
  bool ValueToX(double value, int* x) const;
  bool ColumnToY(int x, int* y, const CGraph* graph = nullptr) const;
  const ColumnCell* GetCurrentCell() const;
  int GetCurrentColumn() const;
  double GetX() const;
  double GetY() const;
  double GetXAtMax() const;
  double GetAxeValue() const;
  IGrLineAttr* GetLineAttr() const;

  CSimplePict* GetPict() const { return pict_; }
  void SetPict(CSimplePict* picture) { pict_ = picture; }
  bool IsEnabled() const { return enabled_; }
  void SetEnabled(bool on) { enabled_ = on; }
  bool GetHarmonics() const { return harmonics_; }
  void SetHarmonics(bool on) { harmonics_ = on; }
  bool GetValueBoxes() const { return valueBoxes_; }
  void SetValueBoxes(bool on) { valueBoxes_ = on; }
  void SetDecimals(int y, int x) {
    yDecimals_ = y;
    xDecimals_ = x;
  }
  double GetStoredAxeValue() const { return axeValue_; }
  // The x (in the units of the data) a move back returns to, kept with the axis value: axis units
  // that change under the cursor (seconds and milliseconds; hertz, rpm and orders) do not move it.
  double GetPlace() const { return placeX_; }
  void SetPlace(double x) { placeX_ = x; }

  // Sizes in logical units: on screen device pixels, in printer output from the height of "6".
  struct Sizes {
    int curveHalf = 0, markY = 0, markX = 0, crossHalfX = 0, crossHalfY = 0, tileMarkY = 0;
  };
  Sizes GetSizes(ChartDC* dc) const;

 protected:
  CGraph* Active() const;
  COLORREF BackColor() const;
  int PenWidth() const;
  // The y-axis mark at y from xa (outwards unless the axis is drawn inside).
  void DrawYMark(ChartDC* dc, int xa, int y, int length) const;

  CSimplePict* pict_;
  int column_ = -1;
  double axeValue_ = 0.0;
  double placeX_ = 0.0;
  bool enabled_ = true;
  bool harmonics_ = false;
  bool valueBoxes_ = false;
  int yDecimals_ = 3;
  int xDecimals_ = 3;
  bool shown_ = false;
  SavedBox saved_;
};

class CLineCursor : public CCursor {
 public:
  using CCursor::CCursor;
  void Draw(ChartDC* dc) override;
  void FreeSaved() override { CCursor::FreeSaved(); }
  const SavedBox& GetSavedStrip() const { return saved_; }
};

class CCrossCursor : public CCursor {
 public:
  using CCursor::CCursor;
  void Draw(ChartDC* dc) override;
  void FreeSaved() override;
  // The factors of the harmonic crosses, in drawing order.
  static constexpr std::array<double, 5> kFactors = {0.5, 2.0, 3.0, 4.0, 5.0};
  const std::array<SavedBox, 5>& GetHarmonicBoxes() const { return harmonicBoxes_; }

 private:
  void DrawCross(ChartDC* dc, POINT at, const Sizes& s, SIZE pad, SavedBox* box);
  std::array<SavedBox, 5> harmonicBoxes_;
};

class CTileLineCursor : public CLineCursor {
 public:
  using CLineCursor::CLineCursor;
  void Draw(ChartDC* dc) override;
  void FreeSaved() override;
  const std::vector<SavedBox>& GetValueBoxList() const { return boxes_; }

 private:
  void DrawOtherMarks(ChartDC* dc, int x);
  void DrawValueBoxes(ChartDC* dc, int x);
  std::vector<SavedBox> boxes_;
};

}  // namespace qx::chart
