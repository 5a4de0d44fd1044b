// The filter settings grid of an envelope-spectrum point: a one-line grid in
// the point's filter row of the machine grid showing the filter type, the
// central frequency, the filter band and the envelope frequency range, and
// editing the first two; and the machine grid's window cell that hosts it.
#pragma once

#include <QString>

#include "machinegrid.h"
#include "qxgridkit/gridkit.h"

namespace rigeditor {

class CFilterCellWrapper;

// Columns of the filter settings grid.
enum FilterColumn : int {
  FCOL_TYPE = 1,
  FCOL_CENTRAL = 2,
  FCOL_RANGE = 3,
  FCOL_BAND = 4,
  FCOL_COUNT
};

// The central frequencies a filter type offers ("\n"-joined): the octave
// filter (type 0) 7500 and 15000, any other type the third-octave series.
QString filterFrequencies(ULONG type);

class CFilterGridWnd : public qx::grid::GridView, private qx::grid::GridHooks {
public:
  // The machine's element array and the machine grid (neither owned).
  CFilterGridWnd(CElementArray *elements, CMachineGridWnd *control,
                 QWidget *parent = nullptr);
  ~CFilterGridWnd() override;
  // Columns, header texts, widths, font and the list cells.
  void Initialize();
  // Another element array (a later Present).
  void setElements(CElementArray *elements);
  // The point of the host row and its filter; null when either is missing.
  CPoint *hostPoint();
  int editingColumn() const { return editingColumn_; }
  // The cell never scrolls.
  void scrollTo(const QModelIndex &, ScrollHint) override {}

  CFilterCellWrapper *wrapper = nullptr;

protected:
  void focusInEvent(QFocusEvent *event) override;

private:
  void composeStyle(int row, int column,
                    qx::grid::CellStyle &style) const override;
  void currentCellChanged(int fromRow, int fromColumn, int row,
                          int column) override;
  bool startEditing(int row, int column) override;
  bool endEditing(int row, int column, const QString &text) override;
  void cancelEditing(int row, int column) override;
  int resizeColumnAt(int) override { return -1; }

  CElementArray *elements_;
  mutable CMachinePos position_;
  CMachineGridWnd *control_;
  int editingColumn_ = -1;
  QString textAtStart_;
};

// The machine grid's cell that hosts a filter settings grid; registered under
// the cell id the machine grid handed out (3000 and up).
class CFilterCellWrapper : public qx::grid::WindowCell {
public:
  explicit CFilterCellWrapper(CFilterGridWnd *grid) {
    setWindow(grid);
    grid->wrapper = this;
  }
  CFilterGridWnd *filterGrid() const {
    return static_cast<CFilterGridWnd *>(window());
  }
  // The machine grid scrolled: an open pop-up closes and an edit ends.
  void scrolled() override;

  // The first row of the point whose filter this is.
  LONG hostRow = 0;
};

} // namespace rigeditor
