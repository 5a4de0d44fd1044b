// The filter settings grid of an envelope-spectrum point: a one-line grid in
// the point's filter row of the machine grid showing the filter type, the
// central frequency, the filter band and the envelope frequency range, and
// editing the first two; and the machine grid's window cell that hosts one
// such grid on every filter row.
#pragma once

#include <QPointer>
#include <QString>

#include <vector>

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
  // The point of the host row and its filter; null when either is missing or
  // the row holds another point than the one the grid is bound to.
  CPoint *hostPoint();
  // The point the grid shows (the one of its filter row) and the first row of
  // its block.
  void bind(CPoint *point, LONG row) {
    point_ = point;
    hostRow = row;
  }
  CPoint *boundPoint() const { return point_; }
  LONG hostRow = 0;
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
  CPoint *point_ = nullptr;
  mutable CMachinePos position_;
  CMachineGridWnd *control_;
  int editingColumn_ = -1;
  QString textAtStart_;
};

// The machine grid's cell of the filter rows (one control, kCellFilter): it
// hosts a filter settings grid on every filter row, each bound to its row's
// point. A grid stays with its point across fills; a full fill hands the
// grids of points no longer shown to new filter rows and hides what is left.
class CFilterCellWrapper : public qx::grid::WindowCell {
public:
  explicit CFilterCellWrapper(CMachineGridWnd *grid) : grid_(grid) {}
  ~CFilterCellWrapper() override;
  std::vector<Hosted> hosted() const override;
  // The machine grid scrolled: an open pop-up closes and an edit ends.
  void scrolled() override;

  // A full fill starts: every grid may be handed out again.
  void beginFill();
  // The full fill ended: grids not handed out show nowhere.
  void endFill();
  // The grid of the point's filter row, on that row (made the first time).
  CFilterGridWnd *bind(CPoint &point, int filterRow, LONG hostRow,
                       CElementArray *elements);
  // The grid on a machine-grid row, or bound to a point; null for none.
  CFilterGridWnd *gridAt(int row) const;
  CFilterGridWnd *gridOf(const CPoint *point) const;
  // The grids the last full fill handed out.
  int handedOut() const;

private:
  struct Entry {
    QPointer<CFilterGridWnd> grid;
    int row = -1;
    bool used = false;
  };
  CMachineGridWnd *grid_;
  std::vector<Entry> entries_;
};

} // namespace rigeditor
