// The machine grid's own cell controls: edit cells with up to two picture
// buttons (the point, band, parameter, count and element cells, the header
// buttons) and the drop-down cells' static face with their plus/minus box,
// state icon and arrow.
#pragma once

#include <QImage>
#include <QPointer>
#include <QTreeWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "qx/types.h"
#include "qxgridkit/gridkit.h"

namespace rigeditor {

class CMachineGridWnd;
class CDropPopupWnd;
class CDropTreeStatic;
class CNameIDArray;

// The tree of a unit cell's pop-up: the names of the allowed ids, flat below
// 7 allowed ids, else under their groups (a group that gets no entry is left
// out), in the list's order.
class CDropTreeCtrl : public QTreeWidget {
public:
  CDropTreeCtrl(CDropTreeStatic *owner, QWidget *parent);
  void Fill(const CNameIDArray &names, const std::vector<ULONG> &allowed);
  bool flat() const { return flat_; }
  CDropTreeStatic *owner() const { return owner_; }

private:
  CDropTreeStatic *owner_;
  std::vector<ULONG> allowed_;
  bool flat_ = false;
};

// A cell picture by its number from the library's resources ("BITMAP<n>"),
// loaded and keyed once; 0 x 0 when it cannot be had.
const qx::grid::CMaskedBitmap &cellBitmap(int number);

// A picture button of a cell: its size for a cell style, and its drawing in
// the rectangle the control laid out for it.
class CCellButtonChild {
public:
  virtual ~CCellButtonChild() = default;
  virtual QSize size(const qx::grid::CellStyle &style) const = 0;
  virtual void draw(QPainter &painter, const QRect &rect,
                    const qx::grid::CellStyle &style) const = 0;
};

// A button showing one picture.
class CCellBitmapChild : public CCellButtonChild {
public:
  explicit CCellBitmapChild(int number) : bitmap_(cellBitmap(number)) {}
  QSize size(const qx::grid::CellStyle &) const override {
    return bitmap_.size();
  }
  void draw(QPainter &painter, const QRect &rect,
            const qx::grid::CellStyle &) const override {
    bitmap_.draw(painter, rect);
  }

private:
  qx::grid::CMaskedBitmap bitmap_;
};

// The plus/minus box: 145 (plus) for expand state 1, 146 (minus) for 2,
// nothing for any other state. Its size is that of 145.
class CExpandBtnChild : public CCellButtonChild {
public:
  CExpandBtnChild() : plus_(cellBitmap(145)), minus_(cellBitmap(146)) {}
  QSize size(const qx::grid::CellStyle &) const override {
    return plus_.size();
  }
  void draw(QPainter &painter, const QRect &rect,
            const qx::grid::CellStyle &style) const override;

private:
  qx::grid::CMaskedBitmap plus_, minus_;
};

// The state icon a cell's UA_STATE_ICON selects: 148, 308, 137, 141, 142,
// 143 or 314; any other number selects none (size 0 x 0, nothing drawn).
class CStateIconChild : public CCellButtonChild {
public:
  CStateIconChild();
  // The picture of a number, or null.
  const qx::grid::CMaskedBitmap *find(int number) const;
  const qx::grid::CMaskedBitmap *
  selected(const qx::grid::CellStyle &style) const;
  QSize size(const qx::grid::CellStyle &style) const override;
  void draw(QPainter &painter, const QRect &rect,
            const qx::grid::CellStyle &style) const override;

private:
  static constexpr int kNumbers[7] = {148, 308, 137, 141, 142, 143, 314};
  qx::grid::CMaskedBitmap bitmaps_[7];
};

// The arrow button of a drop-down cell: min(cell height, 18) high, 16 pixels
// from the cell's right edge, at the top for a top-aligned style, else
// centred; drawn as a raised button face (sunken while its pop-up is open).
class CDropArrowButton {
public:
  QRect layout(const QRect &cell, const qx::grid::CellStyle &style) const;
  void draw(QPainter &painter, const QRect &rect, bool pressed) const;
};

// An edit cell whose slots 0 and 1 hold a picture button (-1 for none); slot
// 0 may be the plus/minus box instead. The buttons lie from the left, 3
// pixels apart, and the text starts right of them.
class CBitmapBtnEdit : public qx::grid::CellControl {
public:
  CBitmapBtnEdit(int button1, int button2, bool plusMinus);
  std::vector<QRect> buttons(const QRect &rect,
                             const qx::grid::CellStyle &style) const override;
  void paint(QPainter &painter, const QRect &rect,
             const qx::grid::CellStyle &style,
             const qx::grid::GridView &grid) const override;
  bool editable() const override { return true; }
  QRect textRect(const QRect &rect,
                 const qx::grid::CellStyle &style) const override;
  QSize neededSize(const qx::grid::CellStyle &style,
                   const QSize &text) const override;
  // The first press on a cell that just became current lays the buttons out
  // and, when it misses them, does nothing more; a later press on the text
  // starts the edit with the whole text selected.
  bool mousePressed(qx::grid::GridView &grid, int row, int column,
                    const QRect &rect, const QPoint &pos) override;
  // Refuses a text holding any of / \ : ? " < > | * (names and numbers alike).
  bool acceptsText(const QString &text) const override;
  // The width the buttons take: each present one's width + 3.
  int buttonsWidth() const;
  // The size of a slot's picture (0 x 0 for none or one not loaded).
  QSize slotSize(int slot) const { return size_[slot]; }

private:
  std::unique_ptr<CCellButtonChild> child_[2];
  QSize size_[2];
  bool plusMinus_;
  int laidRow_ = -1, laidColumn_ = -1;
};

// The drop-down cells: static text with the arrow button at the right edge,
// drawn on the current cell; the arrow opens a pop-up beside the cell from
// which a click picks the new value. The unit cell (1083) opens a tree of the
// units the rules allow, grouped by unit group; the list cell (1089) opens the
// lines of the cell's choice list and adds the plus/minus box and the state
// icon (slots 0 and 1) at the left. The cell is active (its edit started) only
// while the pop-up is open: a chosen value ends the edit, a pop-up closed
// without one cancels it.
class CDropTreeStatic : public qx::grid::CellControl {
public:
  // The grid the control is registered with, and the machine grid that gives
  // the unit names and the rules (null: the tree never opens).
  CDropTreeStatic(qx::grid::GridView *grid, CMachineGridWnd *machine,
                  bool list = false);
  ~CDropTreeStatic() override;
  std::vector<QRect> buttons(const QRect &rect,
                             const qx::grid::CellStyle &style) const override;
  void paint(QPainter &painter, const QRect &rect,
             const qx::grid::CellStyle &style,
             const qx::grid::GridView &grid) const override;
  bool mousePressed(qx::grid::GridView &grid, int row, int column,
                    const QRect &rect, const QPoint &pos) override;
  bool keyPressed(qx::grid::GridView &grid, int key,
                  Qt::KeyboardModifiers mods) override;
  // The arrow button's rectangle (empty when the cell shows none).
  QRect arrowRect(const QRect &rect, const qx::grid::CellStyle &style) const;
  QRect textRect(const QRect &rect,
                 const qx::grid::CellStyle &style) const override;
  QSize neededSize(const qx::grid::CellStyle &style,
                   const QSize &text) const override;

  // The tree or list of the open pop-up (null while closed) and the pop-up.
  QWidget *GetDropDownWindow() const;
  QWidget *popup() const;
  // Opens the pop-up for the current cell of the grid, or closes it.
  void ShowDropDown(bool open);
  bool IsDropDownShown() const { return popup() != nullptr; }
  int GetDropDownContentHeight() const;
  // Sets the text as the cell's value and ends the edit (null: no value);
  // closes the pop-up in both cases.
  void ChooseValue(const QString *text);
  // Milliseconds of a steady clock (the reopen guard's clock; tests set it).
  std::function<uint32_t()> tick;

private:
  friend class CDropPopupWnd;
  bool openTree(const QRect &cell, const qx::grid::CellStyle &style);
  bool openList(const QRect &cell, const qx::grid::CellStyle &style);
  void closed();
  QRect popupRect(const QRect &cell, const qx::grid::CellStyle &style,
                  int content) const;

  qx::grid::GridView *grid_;
  CMachineGridWnd *machine_;
  bool list_;
  CDropArrowButton arrow_;
  std::unique_ptr<CStateIconChild> icon_;   // the list cell's
  std::unique_ptr<CExpandBtnChild> expand_; // the list cell's
  QPointer<QWidget> popup_;
  QWidget *content_ = nullptr;
  int row_ = -1, column_ = -1;
  bool active_ = false; // the cell's edit was started for the pop-up
  uint32_t closedAt_ = 0;
  bool everClosed_ = false;
};

// The list cell (1089).
class CDropListStatic : public CDropTreeStatic {
public:
  CDropListStatic(qx::grid::GridView *grid, CMachineGridWnd *machine)
      : CDropTreeStatic(grid, machine, true) {}
};

// Where a drop-down pop-up opens (grid client coordinates): 150 pixels wide
// from the text's left edge, as high as the content when that is known and
// not above the greatest height, below the arrow button when there is at
// least as much room below it as above, else above it.
QRect dropPopupRect(int textLeft, const QRect &arrow, int clientHeight,
                    int maxHeight, int contentHeight);

} // namespace rigeditor
