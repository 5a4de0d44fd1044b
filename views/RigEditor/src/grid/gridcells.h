// The machine grid's own cell controls: edit cells with up to two picture
// buttons (the point, band, parameter, count and element cells, the header
// buttons) and the drop-down cells' static face with their plus/minus box,
// state icon and arrow.
#pragma once

#include <QImage>

#include "qxgridkit/gridkit.h"

namespace rigeditor {

// A cell picture by its number from the library's resources, loaded once; a
// null image (size 0 x 0) when it cannot be had.
const QImage &cellPicture(int number);

// An edit cell whose slots 0 and 1 hold a picture (-1 for none); slot 0 may be
// the plus/minus box instead. The text starts right of the buttons.
class CBitmapBtnEdit : public qx::grid::CellControl {
public:
  CBitmapBtnEdit(int button1, int button2, bool plusMinus);
  std::vector<QRect> buttons(const QRect &rect,
                             const qx::grid::CellStyle &style) const override;
  void paint(QPainter &painter, const QRect &rect,
             const qx::grid::CellStyle &style,
             const qx::grid::GridView &grid) const override;
  bool editable() const override { return true; }

private:
  int picture(int slot, const qx::grid::CellStyle &style) const;
  int bitmaps_[2];
  bool plusMinus_;
};

// The face of a drop-down cell: static text with the arrow button at the right
// edge, drawn on the current cell. The list cell adds the plus/minus box and
// the state icon (slots 0 and 1) at the left.
class CDropTreeStatic : public qx::grid::CellControl {
public:
  explicit CDropTreeStatic(bool list = false) : list_(list) {}
  std::vector<QRect> buttons(const QRect &rect,
                             const qx::grid::CellStyle &style) const override;
  void paint(QPainter &painter, const QRect &rect,
             const qx::grid::CellStyle &style,
             const qx::grid::GridView &grid) const override;
  // The arrow button's rectangle (empty when the cell shows none).
  QRect arrowRect(const QRect &rect, const qx::grid::CellStyle &style) const;

private:
  bool list_;
};

} // namespace rigeditor
