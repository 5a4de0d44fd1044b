// The cell types of the formula grid: the image-and-text cells (an image child at the left, the
// text after it, editable or not), the plus/minus header cell of a column group, the unit tree
// drop-down and the choice-list drop-down. User attribute 209 of a cell names its image (or, in a
// header, holds the group state "1" collapsed, "2" expanded).
#pragma once

#include <QPointer>
#include <QString>
#include <QTreeWidget>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qx/module.h"
#include "qxgridkit/gridkit.h"

namespace formulas {

class CFormulaGrid;

inline constexpr int kCellPlusMinus = 2200;
inline constexpr int kCellUnitTree = 2211;
inline constexpr int kCellRegion = 2212;
inline constexpr int kCellParameter = 2213;
inline constexpr int kCellVariables = 2214;
inline constexpr int kCellVariable = 2215;
inline constexpr int kCellComboBox = 2216;
inline constexpr int kCellDataSource = 2217;
// The image (or header group state) of a cell.
inline constexpr int kAttrImage = 209;

// The images of the grid by name: the control's own ("REGION", "VARIABLE", ...) from its resource
// library, the objects' icons ("BITMAP_...") from the host's icon module. A name is looked up in
// the image tables of those libraries only, never taken for a path.
class CImageCache {
 public:
  void setModules(HMODULE own, HMODULE icons) {
    own_ = own;
    icons_ = icons;
    missing_.clear();
  }
  void clear() {
    images_.clear();
    missing_.clear();
  }
  // Loads the image once; false when neither library has it (looked up once too).
  bool ensure(const QString& name);
  // The loaded image, or null.
  const qx::grid::CMaskedBitmap* get(const QString& name) const;

 private:
  HMODULE own_ = nullptr, icons_ = nullptr;
  std::map<QString, qx::grid::CMaskedBitmap> images_;
  std::set<QString> missing_;
};

// An image child (15 x 15 at most) at the left, then the text; a click on the image toggles.
class CBitmapBtnEdit : public qx::grid::CellControl {
 public:
  CBitmapBtnEdit(CFormulaGrid& grid, bool editable) : grid_(grid), editable_(editable) {}
  void paint(QPainter& painter, const QRect& rect, const qx::grid::CellStyle& style,
             const qx::grid::GridView& grid) const override;
  bool editable() const override { return editable_; }
  QRect textRect(const QRect& rect, const qx::grid::CellStyle& style) const override;
  QSize neededSize(const qx::grid::CellStyle& style, const QSize& text) const override;
  // Names of files cannot hold / \ : * < > | (typed or pasted).
  bool acceptsText(const QString& text) const override;
  bool mousePressed(qx::grid::GridView& grid, int row, int column, const QRect& rect,
                    const QPoint& pos) override;
  // The image child's rectangle in the cell (empty without an image).
  QRect imageRect(const QRect& rect, const qx::grid::CellStyle& style) const;

 protected:
  CFormulaGrid& grid_;
  bool editable_;
};

// The header cell of a column group: a plus (collapsed) or minus (expanded) image before the
// text; a click flips the state and toggles the group.
class CPlusMinusCell final : public CBitmapBtnEdit {
 public:
  explicit CPlusMinusCell(CFormulaGrid& grid) : CBitmapBtnEdit(grid, false) {}
  void paint(QPainter& painter, const QRect& rect, const qx::grid::CellStyle& style,
             const qx::grid::GridView& grid) const override;
  QRect textRect(const QRect& rect, const qx::grid::CellStyle& style) const override;
  bool mousePressed(qx::grid::GridView& grid, int row, int column, const QRect& rect,
                    const QPoint& pos) override;
  static QRect boxRect(const QRect& cell);
};

// A drop-down cell: a button at the right (15 wide, at most 18 high) opens a pop-up list; a
// choice stores its text into the cell and commits it. A pop-up closed less than 200 ms ago is
// not opened again by the same press (the press that closed it).
class CDropDownCell : public qx::grid::CellControl {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit CDropDownCell(CFormulaGrid& grid) : grid_(grid) {}
  ~CDropDownCell() override;
  void paint(QPainter& painter, const QRect& rect, const qx::grid::CellStyle& style,
             const qx::grid::GridView& grid) const override;
  QRect textRect(const QRect& rect, const qx::grid::CellStyle& style) const override;
  bool mousePressed(qx::grid::GridView& grid, int row, int column, const QRect& rect,
                    const QPoint& pos) override;
  static QRect dropButton(const QRect& cell);
  // Opens the list for the cell; false when it has nothing to offer (or just closed).
  bool Open(int row, int column);
  QWidget* popup() const { return popup_.data(); }
  // Chooses a line of the open list (as a click on it would).
  bool Choose(const QString& text);
  void Close();
  void setClock(Clock clock) { clock_ = std::move(clock); }

 protected:
  // Builds the pop-up's content for the cell; null when there is nothing to choose.
  virtual QWidget* build(int row, int column) = 0;
  std::chrono::steady_clock::time_point now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
  }
  void closed();

  CFormulaGrid& grid_;
  QPointer<QWidget> popup_;
  int row_ = -1, column_ = -1;
  std::chrono::steady_clock::time_point closedAt_{};
  bool everClosed_ = false;
  Clock clock_;
};

// The unit tree (column 3): the unit type groups in order, each with its units; only units can
// be chosen.
class CUnitTreeCell final : public CDropDownCell {
 public:
  using CDropDownCell::CDropDownCell;

 protected:
  QWidget* build(int row, int column) override;
};

// The choice list (column 16): the cell's choice list; at least two entries.
class CChoiceListCell final : public CDropDownCell {
 public:
  using CDropDownCell::CDropDownCell;

 protected:
  QWidget* build(int row, int column) override;
};

}  // namespace formulas
