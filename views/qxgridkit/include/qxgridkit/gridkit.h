// qxgridkit: the grid kit of the editing grids. A QTableView over a store of
// per-cell styles (value, choice list, control id, read-only flag, interior,
// borders, alignment, font and user attributes by id), joined ranges, hidden
// columns and row heights (0 hides the row), with cell controls registered by
// id, an update lock that nests and redraws once at the outermost level, and
// hooks for composing a style, editing, current-cell changes, keys and column
// resizing.
//
// Coordinates are the grid's own: row 0 is the header row and column 0 the
// row-header column; both are ordinary rows and columns of the model, so a
// header cell has a style and may be joined like any other. The header row is
// frozen: it is drawn in a strip above the viewport that scrolls sideways with
// the cells but never up or down; in viewport coordinates its cells lie just
// above the viewport (negative y), and indexAt and visualRect answer them so.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QListWidget>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qx::grid {

// The kit's own cell controls.
inline constexpr int kControlEdit = 52512;
inline constexpr int kControlStatic = 52513;
inline constexpr int kControlCheckBox = 52523;

enum Side { kLeft = 0, kTop = 1, kRight = 2, kBottom = 3 };

struct CellStyle {
  QString value;
  QString choiceList; // entries joined with "\n"
  int control = 0;    // 0: the grid's default control
  bool readOnly = false;
  QColor interior;                          // invalid: the grid's window colour
  QColor border[4];                         // one-pixel lines; invalid: none
  Qt::PenStyle borderStyle = Qt::SolidLine; // of every border of the cell
  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
  std::optional<QFont> font;
  std::vector<std::pair<int, QVariant>> attributes; // user attributes by id

  QVariant attribute(int id) const;
  void setAttribute(int id, QVariant v);
  bool hasAttribute(int id) const;
};

// A joined range: the anchor cell (top left) covers rows x columns cells.
struct Span {
  int row = 0, column = 0, rows = 1, columns = 1;
  int lastRow() const { return row + rows - 1; }
  int lastColumn() const { return column + columns - 1; }
  bool contains(int r, int c) const {
    return r >= row && r <= lastRow() && c >= column && c <= lastColumn();
  }
  bool operator==(const Span &) const = default;
};

class GridView;
class HeaderRow;

// Draws and describes one kind of cell; registered with the grid under its
// control id.
class CellControl {
public:
  virtual ~CellControl() = default;
  // Draws the cell's content (the interior and the borders are drawn by the
  // grid).
  virtual void paint(QPainter &painter, const QRect &rect,
                     const CellStyle &style, const GridView &grid) const;
  // Whether the cell may be edited with a text editor.
  virtual bool editable() const { return false; }
  // Where the cell's text goes (and the editor lies): by default the cell
  // less 2 pixels at either side.
  virtual QRect textRect(const QRect &rect, const CellStyle &style) const;
  // The size the cell needs to show its content, given the size its text
  // needs.
  virtual QSize neededSize(const CellStyle & /*style*/,
                           const QSize &text) const {
    return text;
  }
  // The rectangles of the cell's buttons by slot (an empty rectangle for a slot
  // not shown). Slot 0 of a cell whose expand state is 1 or 2 is its plus/minus
  // box, which a click flips before the grid hears of it. The plain control has
  // only that box.
  virtual std::vector<QRect> buttons(const QRect &rect,
                                     const CellStyle &style) const;
  // Whether the text editor may take a candidate text (what a keystroke or a
  // paste would make); a refused text leaves the editor as it was.
  virtual bool acceptsText(const QString & /*text*/) const { return true; }
  // A left-button press on a cell of this control (viewport coordinates),
  // asked before the kit's own handling; true when the control took it.
  virtual bool mousePressed(GridView & /*grid*/, int /*row*/, int /*column*/,
                            const QRect & /*rect*/, const QPoint & /*pos*/) {
    return false;
  }
  // A key pressed while a cell of this control is current, asked before the
  // grid's hooks; true when the control took it (the grid does nothing more).
  virtual bool keyPressed(GridView & /*grid*/, int /*key*/,
                          Qt::KeyboardModifiers /*mods*/) {
    return false;
  }
};

// A cell that hosts a window: the grid keeps the window on the cell's
// rectangle in its viewport and hides it while the cell has no height or lies
// outside the viewport. The cell itself draws nothing.
class WindowCell : public CellControl {
public:
  void paint(QPainter &, const QRect &, const CellStyle &,
             const GridView &) const override {}
  // A hosted window and the cell it sits on (the anchor of the joined range);
  // -1 for none.
  struct Hosted {
    QWidget *window = nullptr;
    int row = -1, column = -1;
  };
  // Every window the control hosts: one control may serve many cells, each
  // with a window of its own. By default the one window below.
  virtual std::vector<Hosted> hosted() const {
    return {{window_.data(), row_, column_}};
  }
  // The hosted window (a child of the grid's viewport) and its cell.
  QWidget *window() const { return window_.data(); }
  void setWindow(QWidget *window) { window_ = window; }
  void setCell(int row, int column) {
    row_ = row;
    column_ = column;
  }
  int row() const { return row_; }
  int column() const { return column_; }
  // The grid scrolled: the window stops what it was doing.
  virtual void scrolled() {}

private:
  QPointer<QWidget> window_;
  int row_ = -1, column_ = -1;
};

// The kit's text edit cell: a static cell that takes a text editor.
class EditControl : public CellControl {
public:
  bool editable() const override { return true; }
};

// A 3-D check box holding "0" or "1".
class CheckBoxControl : public CellControl {
public:
  void paint(QPainter &painter, const QRect &rect, const CellStyle &style,
             const GridView &grid) const override;
};

// What a grid asks of its owner; every hook has a default that lets the kit act
// alone.
class GridHooks {
public:
  virtual ~GridHooks() = default;
  // Adjusts a composed cell style before it is drawn.
  virtual void composeStyle(int /*row*/, int /*column*/,
                            CellStyle & /*style*/) const {}
  // Whether editing of the cell may start.
  virtual bool startEditing(int /*row*/, int /*column*/) { return true; }
  // The text the editor ends with; false refuses it (the cell keeps its value).
  virtual bool endEditing(int /*row*/, int /*column*/,
                          const QString & /*text*/) {
    return true;
  }
  // Before the current cell moves; false vetoes the move.
  virtual bool currentCellChanging(int /*row*/, int /*column*/, int /*toRow*/,
                                   int /*toColumn*/) {
    return true;
  }
  // After the current cell moved.
  virtual void currentCellChanged(int /*fromRow*/, int /*fromColumn*/,
                                  int /*row*/, int /*column*/) {}
  // A key pressed in the grid; true when handled (the kit then does nothing
  // with it).
  virtual bool keyPressed(int /*key*/, Qt::KeyboardModifiers /*mods*/,
                          const QString & /*text*/) {
    return false;
  }
  // The column whose width a drag on the right border of column starts to
  // change, or -1.
  virtual int resizeColumnAt(int column) { return column; }
  // After the user changed a column's width.
  virtual void columnResized(int /*column*/) {}
  // A selection started with the mouse on a data cell; true when the owner
  // handled it.
  virtual bool mouseSelecting(int /*row*/, int /*column*/,
                              Qt::KeyboardModifiers /*mods*/) {
    return false;
  }
  // A click on a cell's button: second is false for slot 0 (the plus/minus box
  // of a cell with an expand state), true for the cell's other buttons.
  virtual void buttonClicked(int /*row*/, int /*column*/, bool /*second*/) {}
  // An edit ended without a text (the editor was cancelled).
  virtual void cancelEditing(int /*row*/, int /*column*/) {}
  // The first data row shown at the top of the viewport changed.
  virtual void topRowChanged(int /*row*/) {}
};

// The store of a grid's cells and geometry, seen by the view as a table model.
class GridModel : public QAbstractTableModel {
public:
  explicit GridModel(QObject *parent = nullptr);
  ~GridModel() override;

  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;

  // Rows and columns including the header row and column. Shrinking drops what
  // lay beyond.
  void setRowCount(int rows);
  void setColumnCount(int columns);
  int rows() const { return rows_; }
  int columns() const { return columns_; }

  // The stored style (a default one for a cell never set or outside the grid)
  // and the one to change (null outside the grid).
  const CellStyle &style(int row, int column) const;
  CellStyle *styleRef(int row, int column);
  // The style after the hooks composed it.
  CellStyle composedStyle(int row, int column) const;
  void setValue(int row, int column, const QString &value);
  QString value(int row, int column) const { return style(row, column).value; }
  // Drops the styles of rows [first, last] (in the columns from firstColumn).
  void clearRows(int first, int last, int firstColumn = 0);
  // Drops every data row (from row 1); the header row keeps its styles.
  void clearDataRows();
  // The style of every cell not set (the interior, the font).
  CellStyle &baseStyle() { return base_; }

  // Joined ranges; a range that overlaps an existing one replaces it. A range
  // of one cell just removes what covered its anchor.
  void setSpan(int row, int column, int rows, int columns);
  // Drops the ranges anchored in rows [firstRow, lastRow] (at columns from
  // firstColumn).
  void clearSpans(int firstRow, int lastRow, int firstColumn = 0);
  std::optional<Span> spanAt(int row,
                             int column) const; // the range covering the cell
  const std::map<std::pair<int, int>, Span> &spans() const { return spans_; }

  // Row heights (0 hides the row; -1 the default height) and hidden columns.
  void setRowHeight(int row, int height);
  int rowHeight(int row) const;
  void setColumnHidden(int column, bool hidden);
  bool isColumnHidden(int column) const;
  void setColumnWidth(int column, int width);
  int columnWidth(int column) const; // the width set, or the default width
  void setDefaultColumnWidth(int width);
  int defaultColumnWidth() const { return defaultWidth_; }
  int defaultRowHeight() const { return defaultHeight_; }

  void setHooks(GridHooks *hooks) { hooks_ = hooks; }
  GridHooks *hooks() const { return hooks_; }

  // The update lock: while set, changes are collected; clearing it hands them
  // to the view at once with one redraw. Answers the previous state, which the
  // caller restores with another call, so that nested operations redraw only
  // where the outermost one unlocks.
  bool lockUpdate(bool lock = true);
  bool isLocked() const { return locked_; }
  // Redraws (or, while locked, marks the grid for a redraw at the unlock).
  void redraw();
  // Full redraws handed to the view since the model was made.
  int redrawCount() const { return redraws_; }

private:
  friend class GridView;
  struct Pending {
    bool reset = false;              // the row or column count changed
    bool columns = false;            // hidden columns or widths changed
    int geoFirst = -1, geoLast = -1; // rows whose heights changed
    bool spansAll = false;           // spans must be applied anew
    int firstRow = -1, lastRow = -1; // rows whose cells changed
    std::vector<Span> spansRemoved, spansAdded;
    bool redraw = false;
  };
  void touch(int row, int last = -1);
  void flush();
  void setCover(const Span &span, int value);
  void rebuildCover();
  void removeSpan(std::map<std::pair<int, int>, Span>::iterator it);
  size_t indexOf(int row, int column) const {
    return static_cast<size_t>(row) * columns_ + column;
  }

  int rows_ = 1, columns_ = 1;
  std::vector<std::unique_ptr<CellStyle>> cells_;
  CellStyle base_;
  std::map<std::pair<int, int>, Span> spans_; // by anchor
  std::vector<int> cover_;      // per cell: 1 + the anchor's cell index, 0 none
  std::vector<int> rowHeights_; // -1 default
  std::vector<int> columnWidths_; // -1 default
  std::vector<char> hiddenColumns_;
  int defaultWidth_ = 64, defaultHeight_ = 20;
  GridHooks *hooks_ = nullptr;
  bool locked_ = false;
  Pending pending_;
  int redraws_ = 0;
  GridView *view_ = nullptr;
};

// The grid window.
class GridView : public QTableView {
public:
  explicit GridView(QWidget *parent = nullptr);
  ~GridView() override;

  GridModel &grid() { return *model_; }
  const GridModel &grid() const { return *model_; }

  // Registers a control under an id (replacing an earlier one); the grid owns
  // it.
  void registerControl(int id, std::unique_ptr<CellControl> control);
  const CellControl *control(int id) const;
  CellControl *controlRef(int id);

  // The current cell; setting it runs the hooks and answers whether it moved.
  bool setCurrentCell(int row, int column);
  int currentRow() const;
  int currentColumn() const;
  // Starts editing the cell (the hooks and the cell's control may refuse);
  // whether it started.
  bool startEdit(int row, int column);
  // Ends an edit in progress, handing its text to the end-editing hook.
  void endEdit();
  bool isEditing() const;
  QWidget *editor() const { return editor_; }

  // The selected ranges (joined cells widened to their span) and the
  // programmatic selection.
  void selectRange(int top, int left, int bottom, int right);
  void clearSelection();
  std::vector<Span> selectedRanges() const;
  QColor selectionColour = QColor(0x64, 0x64, 0xFF);
  QColor windowColour = QColor(Qt::white);

  // The column whose right border lies under x (within 3 pixels) in the header
  // row, or -1.
  int columnBorderAt(int x) const;
  // Renders the visible cells into an image of the viewport's size (viewport
  // coordinates), and the frozen header row into one of the strip's size.
  QImage render();
  QImage renderHeader();
  // The strip that shows the header row (its height is row 0's height).
  QWidget *headerRow() const;
  // The first data row at the top of the viewport.
  int topRow() const;
  // Keeps the hosted windows of the window cells on their cells.
  void placeWindows();
  // The greatest height of a drop-down list opened from a cell.
  int dropDownHeight = 200;

  QModelIndex indexAt(const QPoint &pos) const override;
  QRect visualRect(const QModelIndex &index) const override;
  // Moves the current cell without asking the hooks (putting it back after a
  // refused move).
  void placeCurrent(int row, int column);

protected:
  void keyPressEvent(QKeyEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void currentChanged(const QModelIndex &current,
                      const QModelIndex &previous) override;
  bool edit(const QModelIndex &index, EditTrigger trigger,
            QEvent *event) override;
  void closeEditor(QWidget *editor,
                   QAbstractItemDelegate::EndEditHint hint) override;
  void scrollContentsBy(int dx, int dy) override;
  void updateGeometries() override;

private:
  friend class GridModel;
  friend class GridDelegate;
  friend class HeaderRow;
  void afterFlush();
  void applyGeometry(int firstRow, int lastRow, bool columns);
  void applyAllSpans();
  GridModel *model_;
  std::map<int, std::unique_ptr<CellControl>> controls_;
  QWidget *editor_ = nullptr;
  QModelIndex editIndex_;
  bool committed_ = false;
  bool revertingCurrent_ = false;
  int lastTop_ = -1;
  int resizing_ = -1, resizeStartX_ = 0, resizeStartWidth_ = 0;
};

// Plus/minus box of a cell with an expand state: its rectangle inside the cell.
QRect buttonRect(const QRect &cell);

// The red mark of a cell with a note: for i = 0 ... 5 the pixels from
// right - 5 + i to right at top + i (the cell's last column and first row).
void drawNoteMark(QPainter &painter, const QRect &cell);

// One picture of a cell button, built once: pure green (0x00FF00) is keyed
// out when it is taken, so that drawing it is a plain copy.
class CMaskedBitmap {
public:
  // Takes the picture as the one held; a null image leaves the held one and
  // its size as they were. Answers the holder.
  CMaskedBitmap &attach(const QImage &image);
  // Loads the picture from the bytes of an image file (whatever was held
  // goes first); false, with a 0 x 0 size, when they hold no picture.
  bool load(const std::vector<uint8_t> &bytes);
  // Draws the picture at the rectangle's top left, clipped to it.
  void draw(QPainter &painter, const QRect &at) const;
  int width() const { return width_; }
  int height() const { return height_; }
  QSize size() const { return {width_, height_}; }
  bool isNull() const { return image_.isNull(); }
  const QImage &image() const { return image_; }

private:
  QImage image_;
  int width_ = 0, height_ = 0;
};

// The list of a drop-down list cell: a list window that keeps the cell
// control that opened it, to which the chosen line goes.
class CDropListCtrl : public QListWidget {
public:
  explicit CDropListCtrl(CellControl *owner, QWidget *parent = nullptr)
      : QListWidget(parent), owner_(owner) {}
  CellControl *owner() const { return owner_; }

private:
  CellControl *owner_;
};

// User attributes the kit itself draws.
inline constexpr int kAttrExpandState =
    1065; // 1 plus (collapsed), 2 minus (expanded), 0 none
inline constexpr int kAttrStateIcon =
    1066; // a picture number; drawn as a small mark
inline constexpr int kAttrCellNote =
    1359; // note text: a red corner mark and the tool tip

} // namespace qx::grid
