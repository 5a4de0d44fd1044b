// The grid kit's window: drawing of the cell styles, editing, the current cell,
// keys, selection and column resizing in the header row.
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QValidator>

#include <algorithm>

#include "qxgridkit/gridkit.h"

namespace qx::grid {

namespace {

// Hands each candidate text of an editor to its cell's control.
class TextFilter : public QValidator {
public:
  TextFilter(const CellControl *control, QObject *parent)
      : QValidator(parent), control_(control) {}
  // The answer is Acceptable or Invalid, not Intermediate, and QLineEdit drops a keystroke whose
  // result is Invalid. A control must therefore also accept the half-typed stages of a good text:
  // to let "10" be typed it has to accept "1".
  State validate(QString &input, int &) const override {
    return control_->acceptsText(input) ? Acceptable : Invalid;
  }

private:
  // Borrowed from the view's control table, not owned. The filter itself is a child of the editor
  // and goes with it.
  const CellControl *control_;
};

} // namespace

// The frozen header row: the view's horizontal header, drawing the cells of
// row 0 and handing the mouse to the grid in viewport coordinates.
class HeaderRow : public QHeaderView {
public:
  // The header's own clicking and resizing stay switched off because the view does that work from
  // the forwarded mouse events. The minimum size of 0 lets a column be narrower than the style's
  // usual limit, and mouse tracking delivers moves without a pressed button as well.
  explicit HeaderRow(GridView *view)
      : QHeaderView(Qt::Horizontal, view), view_(view) {
    setSectionsClickable(false);
    setHighlightSections(false);
    setMinimumSectionSize(0);
    setSectionResizeMode(QHeaderView::Fixed);
    viewport()->setMouseTracking(true);
  }

  // The rectangle of a header cell in the strip (joined cells widened).
  QRect cellRect(int column) const {
    // The width is summed over the shown columns of the span, so a joined cell shrinks when one of
    // its columns is hidden. With all of them hidden the result is a null rectangle, which
    // visualRect() tests for.
    const GridModel &m = view_->grid();
    int first = column, last = column;
    if (const std::optional<Span> s = m.spanAt(0, column)) {
      first = s->column;
      last = s->lastColumn();
    }
    int left = -1, width = 0;
    for (int c = first; c <= last && c < count(); ++c) {
      if (isSectionHidden(c))
        continue;
      if (left < 0)
        left = sectionViewportPosition(c);
      width += sectionSize(c);
    }
    return left < 0 ? QRect() : QRect(left, 0, width, height());
  }

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(viewport());
    const GridModel &m = view_->grid();
    const int last =
        std::max(logicalIndexAt(viewport()->width() - 1), count() - 1);
    for (int c = 0; c <= last && c < m.columns(); ++c) {
      if (isSectionHidden(c) || sectionSize(c) == 0)
        continue;
      // A joined cell is drawn once, from its first shown column.
      if (const std::optional<Span> s = m.spanAt(0, c); s && s->column != c) {
        // If the column that anchors the span is hidden or has no width, the first shown column
        // after it takes over the drawing. Later columns find an earlier shown one and skip, so
        // the cell isn't painted twice.
        bool earlier = false;
        for (int k = s->column; k < c; ++k)
          earlier |= !isSectionHidden(k) && sectionSize(k) > 0;
        if (earlier)
          continue;
      }
      const QRect rect = cellRect(c);
      if (rect.isEmpty() || rect.left() > viewport()->width())
        continue;
      QStyleOptionViewItem option;
      option.rect = rect;
      // State_Selected is left out, so header cells don't take the selection colour in the
      // delegate.
      option.state = QStyle::State_Enabled;
      option.font = view_->font();
      option.palette = view_->palette();
      // The style and value come from the span's anchor cell, even when the painting started at a
      // later column.
      const std::optional<Span> s = m.spanAt(0, c);
      view_->itemDelegate()->paint(&painter, option,
                                   m.index(0, s ? s->column : c));
    }
  }
  void mousePressEvent(QMouseEvent *e) override {
    forward(e, &GridView::mousePressEvent);
  }
  void mouseMoveEvent(QMouseEvent *e) override {
    forward(e, &GridView::mouseMoveEvent);
  }
  void mouseReleaseEvent(QMouseEvent *e) override {
    forward(e, &GridView::mouseReleaseEvent);
  }
  // Swallowed here, so a double click on the strip neither reaches the view nor opens an editor.
  void mouseDoubleClickEvent(QMouseEvent *e) override { e->accept(); }

private:
  void forward(QMouseEvent *e, void (GridView::*handler)(QMouseEvent *)) {
    // Row 0 lies above the viewport in the view's coordinates, so the strip's y range 0 to
    // height-1 becomes -height to -1. In a strip 20 high, a click at y 5 arrives as -15. indexAt()
    // and visualRect() of the view rely on the same shift.
    const QPointF at = e->position() - QPointF(0, height());
    QMouseEvent moved(e->type(), at, e->globalPosition(), e->button(),
                      e->buttons(), e->modifiers());
    (view_->*handler)(&moved);
    e->accept();
  }
  GridView *view_;
};

QRect buttonRect(const QRect &cell) {
  // At most 9 pixels, less in low rows so that a pixel stays free above and below; a row of height
  // 2 or less gives an empty rectangle. For a cell at (0, 0) with height 20 the button starts at x
  // 3, y 5.
  const int size = std::min(9, std::max(cell.height() - 2, 0));
  return QRect(cell.left() + 3, cell.top() + (cell.height() - size) / 2, size,
               size);
}

// Builds a triangle in the top right corner from six one-pixel strips. The first is 6 wide, the
// last 1 wide, and all of them end at the right edge.
void drawNoteMark(QPainter &painter, const QRect &cell) {
  const int right = cell.right(), top = cell.top();
  for (int i = 0; i <= 5; ++i)
    painter.fillRect(QRect(right - 5 + i, top + i, 6 - i, 1), Qt::red);
}

// A null image changes nothing, so a bitmap attached earlier stays in place.
CMaskedBitmap &CMaskedBitmap::attach(const QImage &image) {
  if (image.isNull())
    return *this;
  // The loop below reads each pixel as a 32-bit QRgb, so the image must be in this format first,
  // whatever its source format was.
  QImage keyed = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < keyed.height(); ++y) {
    auto *line = reinterpret_cast<QRgb *>(keyed.scanLine(y));
    // Pure green (red 0, green 255, blue 0) is the key colour and becomes fully transparent. The
    // mask leaves alpha out of the comparison, and a green that differs by even one step stays
    // visible.
    for (int x = 0; x < keyed.width(); ++x)
      if ((line[x] & 0x00FFFFFF) == 0x0000FF00)
        line[x] = 0;
  }
  // Premultiplied only after keying, since premultiplying changes the colour values of translucent
  // pixels and the key would no longer match them.
  image_ = keyed.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  width_ = image_.width();
  height_ = image_.height();
  return *this;
}

bool CMaskedBitmap::load(const std::vector<uint8_t> &bytes) {
  // The old picture is dropped before anything can fail, so after a false result the bitmap is
  // empty rather than still showing the previous image.
  image_ = QImage();
  width_ = height_ = 0;
  if (bytes.empty())
    return false;
  QImage img;
  if (!img.loadFromData(bytes.data(), static_cast<int>(bytes.size())))
    return false;
  attach(img);
  return !image_.isNull();
}

// Cuts the image off at the right and bottom of the target and doesn't scale it. A smaller image
// sits in the top left corner.
void CMaskedBitmap::draw(QPainter &painter, const QRect &at) const {
  if (image_.isNull() || at.isEmpty())
    return;
  painter.drawImage(at.topLeft(), image_,
                    QRect(0, 0, std::min(width_, at.width()),
                          std::min(height_, at.height())));
}

QRect CellControl::textRect(const QRect &rect, const CellStyle &) const {
  return rect.adjusted(2, 0, -2, 0);
}

// Must return the same rectangle that paint() draws, because mousePressEvent() of the view tests
// clicks against this list. States other than 1 and 2 have no button.
std::vector<QRect> CellControl::buttons(const QRect &rect,
                                        const CellStyle &style) const {
  const int state = style.attribute(kAttrExpandState).toInt();
  if (state == 1 || state == 2)
    return {buttonRect(rect)};
  return {};
}

void CellControl::paint(QPainter &painter, const QRect &rect,
                        const CellStyle &style, const GridView &) const {
  // The left edge of this rectangle moves right past each item drawn, so button, icon and text
  // line up without overlapping. In a cell at x 0 with height 20, the button covers 3 to 11 and
  // the next item starts at 14.
  QRect text = rect.adjusted(2, 0, -2, 0);
  const int state = style.attribute(kAttrExpandState).toInt();
  if (state == 1 || state == 2) {
    const QRect b = buttonRect(rect);
    painter.setPen(QColor(0x80, 0x80, 0x80));
    painter.setBrush(Qt::white);
    // One pixel is taken off the width and height because drawRect() with a one-pixel pen paints
    // one pixel beyond the given size.
    painter.drawRect(b.adjusted(0, 0, -1, -1));
    painter.setPen(Qt::black);
    const int cy = b.center().y(), cx = b.center().x();
    painter.drawLine(b.left() + 2, cy, b.right() - 2, cy);
    // State 1 adds the vertical stroke and gives a plus; state 2 keeps the single line and gives a
    // minus.
    if (state == 1)
      painter.drawLine(cx, b.top() + 2, cx, b.bottom() - 2);
    text.setLeft(b.right() + 3);
  }
  if (style.attribute(kAttrStateIcon).toInt() != 0) {
    const int size = std::min(8, std::max(rect.height() - 4, 0));
    const QRect icon(text.left(), rect.top() + (rect.height() - size) / 2, size,
                     size);
    painter.fillRect(icon, QColor(0x00, 0x80, 0x80));
    text.setLeft(icon.right() + 3);
  }
  if (!style.value.isEmpty()) {
    painter.setPen(Qt::black);
    painter.drawText(text,
                     static_cast<int>(style.alignment) | Qt::TextSingleLine,
                     style.value);
  }
}

void CheckBoxControl::paint(QPainter &painter, const QRect &rect,
                            const CellStyle &style, const GridView &) const {
  // The box is centred and at most 11 pixels wide, shrinking with the row height. The style's
  // alignment and text are not used here.
  const int size = std::min(11, std::max(rect.height() - 2, 0));
  const QRect box(rect.left() + (rect.width() - size) / 2,
                  rect.top() + (rect.height() - size) / 2, size, size);
  painter.setPen(QColor(0x80, 0x80, 0x80));
  painter.setBrush(Qt::white);
  painter.drawRect(box.adjusted(0, 0, -1, -1));
  // The value counts as ticked when it reads as a non-zero whole number. An empty text or one that
  // is no number converts to 0 and leaves the box open.
  if (style.value.toLong() != 0) {
    painter.setPen(QPen(Qt::black, 2));
    painter.drawLine(box.left() + 2, box.center().y(), box.center().x(),
                     box.bottom() - 2);
    painter.drawLine(box.center().x(), box.bottom() - 2, box.right() - 2,
                     box.top() + 2);
  }
}

// Draws every cell from its composed style and hands edits to the hooks.
class GridDelegate : public QStyledItemDelegate {
public:
  explicit GridDelegate(GridView *view)
      : QStyledItemDelegate(view), view_(view) {}

  void paint(QPainter *painter, const QStyleOptionViewItem &option,
             const QModelIndex &index) const override {
    const GridModel &m = view_->grid();
    const int r = index.row(), c = index.column();
    const CellStyle s = m.composedStyle(r, c);
    const QRect rect = option.rect;
    // The painter is shared by many cells, so clip, font, pen and brush are restored at the end.
    // The clip keeps long text from running into the neighbours.
    painter->save();
    painter->setClipRect(rect);
    // The fill is chosen in steps: the style's own colour, else the button colour for row 0 and
    // column 0 or the window colour for the rest. A selection then overrides it, but not in row 0
    // or column 0.
    QColor fill = s.interior;
    if (!fill.isValid())
      fill = r == 0 || c == 0 ? QApplication::palette().color(QPalette::Button)
                              : view_->windowColour;
    if (r > 0 && c > 0 && (option.state & QStyle::State_Selected) &&
        multiCellSelection())
      fill = view_->selectionColour;
    painter->fillRect(rect, fill);
    if (s.font)
      painter->setFont(*s.font);
    const CellControl *control = view_->control(s.control);
    // Stands in for a control number that nothing is registered under, so such a cell is still
    // drawn as plain text. edit() is stricter and refuses to edit it.
    static const CellControl plain;
    (control ? control : &plain)->paint(*painter, rect, s, *view_);
    if (const QVariant note = s.attribute(kAttrCellNote);
        note.isValid() && !note.toString().isEmpty())
      drawNoteMark(*painter, rect);
    // Borders come last so that neither the fill nor the control's drawing covers them. A side
    // without a valid colour has no line.
    for (int side = 0; side < 4; ++side) {
      if (!s.border[side].isValid())
        continue;
      painter->setPen(QPen(s.border[side], 1, s.borderStyle));
      switch (side) {
      case kLeft:
        painter->drawLine(rect.topLeft(), rect.bottomLeft());
        break;
      case kTop:
        painter->drawLine(rect.topLeft(), rect.topRight());
        break;
      case kRight:
        painter->drawLine(rect.topRight(), rect.bottomRight());
        break;
      default:
        painter->drawLine(rect.bottomLeft(), rect.bottomRight());
        break;
      }
    }
    painter->restore();
  }

  QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &,
                        const QModelIndex &index) const override {
    auto *e = new QLineEdit(parent);
    e->setFrame(false);
    const CellStyle s =
        view_->grid().composedStyle(index.row(), index.column());
    if (const CellControl *c = view_->control(s.control))
      e->setValidator(new TextFilter(c, e));
    // These three fields track the running edit for the view. closeEditor() reads committed_ to
    // tell a cancelled edit from a finished one, so it has to start as false with every new
    // editor.
    view_->editor_ = e;
    view_->editIndex_ = index;
    view_->committed_ = false;
    return e;
  }
  // The editor lies on the control's text rectangle.
  void updateEditorGeometry(QWidget *editor,
                            const QStyleOptionViewItem &option,
                            const QModelIndex &index) const override {
    const CellStyle s =
        view_->grid().composedStyle(index.row(), index.column());
    const CellControl *c = view_->control(s.control);
    static const CellControl plain;
    editor->setGeometry((c ? c : &plain)->textRect(option.rect, s));
  }
  QSize sizeHint(const QStyleOptionViewItem &option,
                 const QModelIndex &index) const override {
    const CellStyle s =
        view_->grid().composedStyle(index.row(), index.column());
    const CellControl *c = view_->control(s.control);
    static const CellControl plain;
    QFontMetrics fm(s.font ? *s.font : option.font);
    // The 4 extra pixels match the 2-pixel margin on each side of the text rectangle. The control
    // then has the last word on the size.
    const QSize text(fm.horizontalAdvance(s.value) + 4, fm.height() + 2);
    return (c ? c : &plain)->neededSize(s, text);
  }
  void destroyEditor(QWidget *editor, const QModelIndex &index) const override {
    // Only the tracked editor clears the pointer, so destroying another one doesn't make
    // isEditing() report false too early.
    if (view_->editor_ == editor)
      view_->editor_ = nullptr;
    QStyledItemDelegate::destroyEditor(editor, index);
  }
  void setEditorData(QWidget *editor, const QModelIndex &index) const override {
    static_cast<QLineEdit *>(editor)->setText(
        view_->grid().value(index.row(), index.column()));
  }
  void setModelData(QWidget *editor, QAbstractItemModel *,
                    const QModelIndex &index) const override {
    const QString text = static_cast<QLineEdit *>(editor)->text();
    // Set before the hook is asked: a text the hook turns down still counts as a finished edit,
    // and closeEditor() won't report it as cancelled as well.
    view_->committed_ = true;
    GridModel &m = view_->grid();
    // Without hooks the text is stored directly. With hooks, endEditing() must return true for it
    // to be stored here; on false this method leaves the model alone.
    if (!m.hooks() || m.hooks()->endEditing(index.row(), index.column(), text))
      m.setValue(index.row(), index.column(), text);
  }

private:
  // A single selected cell keeps its normal colour. Two separate ranges of one cell each count as
  // several cells, as does one range higher or wider than 1.
  bool multiCellSelection() const {
    const QItemSelection sel = view_->selectionModel()->selection();
    if (sel.size() > 1)
      return true;
    return sel.size() == 1 &&
           (sel.front().height() > 1 || sel.front().width() > 1);
  }
  GridView *view_;
};

GridView::GridView(QWidget *parent)
    : QTableView(parent), model_(new GridModel(this)) {
  model_->view_ = this;
  // Installed before setModel(), so that the model is attached to this header and not to the
  // default one. The later calls on horizontalHeader() also act on it.
  setHorizontalHeader(new HeaderRow(this));
  setModel(model_);
  setItemDelegate(new GridDelegate(this));
  verticalHeader()->hide();
  verticalHeader()->setMinimumSectionSize(0);
  horizontalHeader()->setMinimumSectionSize(0);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(model_->defaultRowHeight());
  horizontalHeader()->setDefaultSectionSize(model_->defaultColumnWidth());
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::DoubleClicked |
                  QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed);
  setMouseTracking(true);
  registerControl(kControlEdit, std::make_unique<EditControl>());
  registerControl(kControlStatic, std::make_unique<CellControl>());
  registerControl(kControlCheckBox, std::make_unique<CheckBoxControl>());
}

// The model points back at the view. The pointer is cleared before the view's members are
// destroyed, so the model can't reach a half-destroyed view through it.
GridView::~GridView() { model_->view_ = nullptr; }

// Registering a number again destroys the control that held it, so pointers obtained earlier from
// control() or controlRef() for that number must not be kept across this call.
void GridView::registerControl(int id, std::unique_ptr<CellControl> control) {
  controls_[id] = std::move(control);
}

const CellControl *GridView::control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second.get();
}

CellControl *GridView::controlRef(int id) {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second.get();
}

QWidget *GridView::headerRow() const { return horizontalHeader()->viewport(); }

int GridView::topRow() const { return rowAt(0); }

QModelIndex GridView::indexAt(const QPoint &pos) const {
  // A negative y means the header strip. Points above the strip's height hit nothing, and a hit
  // inside a joined header cell yields the span's anchor column.
  if (pos.y() >= 0)
    return QTableView::indexAt(pos);
  if (pos.y() < -horizontalHeader()->height())
    return {};
  const int c = columnAt(pos.x());
  if (c < 0)
    return {};
  const std::optional<Span> s = model_->spanAt(0, c);
  return model_->index(0, s ? s->column : c);
}

QRect GridView::visualRect(const QModelIndex &index) const {
  if (!index.isValid() || index.row() != 0)
    return QTableView::visualRect(index);
  const QRect r = static_cast<const HeaderRow *>(horizontalHeader())
                      ->cellRect(index.column());
  // Shifted up by its own height into the negative y range, so the rectangle matches the positions
  // that HeaderRow forwards and indexAt() accepts.
  return r.isNull() ? QRect() : r.translated(0, -r.height());
}

void GridView::afterFlush() {
  // The strip is a widget of its own, so updating the view's viewport wouldn't repaint it.
  horizontalHeader()->viewport()->update();
  placeWindows();
}

// Matches each hosted window with its cell's current place. It has to run after anything that
// moves cells, which is why the flush, scrolling and geometry updates all end up here.
void GridView::placeWindows() {
  const QRect area = viewport()->rect();
  for (auto &[id, control] : controls_) {
    auto *cell = dynamic_cast<WindowCell *>(control.get());
    if (!cell)
      continue;
    for (const WindowCell::Hosted &h : cell->hosted()) {
      QWidget *w = h.window;
      if (!w)
        continue;
      const int r = h.row, c = h.column;
      // Row 0 is excluded because its rectangle lies in the strip, outside the viewport these
      // windows belong to. Hidden columns and rows of height 0 count as no place at all.
      const bool valid = r > 0 && c >= 0 && r < model_->rows() &&
                         c < model_->columns() && model_->rowHeight(r) > 0 &&
                         !isColumnHidden(c);
      const QRect rect = valid ? visualRect(model_->index(r, c)) : QRect();
      if (rect.height() <= 0 || rect.width() <= 0 || !rect.intersects(area)) {
        w->hide();
        continue;
      }
      // setParent() hides a widget, so the show() below is needed even for a window that was
      // visible before.
      if (w->parentWidget() != viewport())
        w->setParent(viewport());
      w->setGeometry(rect);
      w->show();
    }
  }
}

void GridView::scrollContentsBy(int dx, int dy) {
  // The base class scrolls first; placeWindows() and topRow() below need the new offsets.
  QTableView::scrollContentsBy(dx, dy);
  for (auto &[id, control] : controls_)
    if (auto *cell = dynamic_cast<WindowCell *>(control.get()))
      cell->scrolled();
  placeWindows();
  if (dy == 0)
    return;
  // Scrolling within the same row, or only sideways, is not reported: the hook hears about a new
  // top row once, when it differs from the last one seen.
  const int top = topRow();
  if (top == lastTop_)
    return;
  lastTop_ = top;
  if (GridHooks *h = model_->hooks())
    h->topRowChanged(top);
}

void GridView::updateGeometries() {
  QTableView::updateGeometries();
  placeWindows();
}

void GridView::closeEditor(QWidget *editor,
                           QAbstractItemDelegate::EndEditHint hint) {
  // Read before the base class runs, because closing leads to destroyEditor() of the delegate,
  // which sets editor_ to null.
  const bool mine = editor == editor_;
  const bool cancelled = mine && !committed_;
  const QModelIndex at = editIndex_;
  QTableView::closeEditor(editor, hint);
  if (!mine)
    return;
  editIndex_ = {};
  if (cancelled && at.isValid())
    if (GridHooks *h = model_->hooks())
      h->cancelEditing(at.row(), at.column());
}

void GridView::applyAllSpans() {
  // Spans are rebuilt from the model each time, so one that was removed there doesn't linger in
  // the view.
  clearSpans();
  for (const auto &[anchor, s] : model_->spans())
    setSpan(s.row, s.column, s.rows, s.columns);
}

void GridView::applyGeometry(int firstRow, int lastRow, bool columns) {
  if (firstRow <= 0) {
    // Row 0 lives in the frozen strip; the view never shows it itself.
    setRowHidden(0, true);
    const int h = model_->rows() > 0 ? model_->rowHeight(0) : 0;
    horizontalHeader()->setFixedHeight(std::max(h, 0));
    horizontalHeader()->setVisible(h > 0);
  }
  if (columns || firstRow == 0) {
    // The default goes first because QHeaderView applies it to the shown sections; set after the
    // loop, it would overwrite the widths of the single columns.
    horizontalHeader()->setDefaultSectionSize(model_->defaultColumnWidth());
    for (int c = 0; c < model_->columns(); ++c) {
      setColumnWidth(c, model_->columnWidth(c));
      setColumnHidden(c, model_->isColumnHidden(c));
    }
  }
  // Row 0 is left out since its height went to the strip above. lastRow is inclusive, and a value
  // past the end is cut to the model's rows.
  for (int r = std::max(firstRow, 1); r <= lastRow && r < model_->rows(); ++r) {
    const int h = model_->rowHeight(r);
    // Height 0 in the model means a hidden row. The size is set after the row is shown again, so
    // it replaces the one the header had remembered.
    setRowHidden(r, h == 0);
    if (h > 0)
      setRowHeight(r, h);
  }
}

// Asks the hook, moves, then reports. Returns false for a cell outside the grid or when the hook
// refuses; the selection isn't touched in either case. Without a current cell the hooks get -1 as
// the old row and column.
bool GridView::setCurrentCell(int row, int column) {
  if (row < 0 || column < 0 || row >= model_->rows() ||
      column >= model_->columns())
    return false;
  const int fromRow = currentRow(), fromColumn = currentColumn();
  if (GridHooks *h = model_->hooks();
      h && !h->currentCellChanging(fromRow, fromColumn, row, column))
    return false;
  // While this flag is set, currentChanged() skips the hooks. Otherwise they would be asked and
  // told a second time for the same move.
  revertingCurrent_ = true;
  selectionModel()->setCurrentIndex(model_->index(row, column),
                                    QItemSelectionModel::NoUpdate);
  revertingCurrent_ = false;
  if (GridHooks *h = model_->hooks())
    h->currentCellChanged(fromRow, fromColumn, row, column);
  return true;
}

// Moves the current cell without asking or telling the hooks, and leaves the selection as it is.
void GridView::placeCurrent(int row, int column) {
  revertingCurrent_ = true;
  selectionModel()->setCurrentIndex(model_->index(row, column),
                                    QItemSelectionModel::NoUpdate);
  revertingCurrent_ = false;
}

int GridView::currentRow() const {
  return currentIndex().isValid() ? currentIndex().row() : -1;
}
int GridView::currentColumn() const {
  return currentIndex().isValid() ? currentIndex().column() : -1;
}

void GridView::currentChanged(const QModelIndex &current,
                              const QModelIndex &previous) {
  QTableView::currentChanged(current,
                             previous); // ends an edit of the previous cell
  if (revertingCurrent_ || !current.isValid())
    return;
  GridHooks *h = model_->hooks();
  if (!h)
    return;
  const int pr = previous.isValid() ? previous.row() : -1,
            pc = previous.isValid() ? previous.column() : -1;
  // By now the move has already happened, unlike in setCurrentCell(), so a refusal is carried out
  // by moving back. If there was no previous cell, the new one stays current, but it isn't
  // reported as changed.
  if (!h->currentCellChanging(pr, pc, current.row(), current.column())) {
    if (previous.isValid())
      placeCurrent(pr, pc);
    return;
  }
  h->currentCellChanged(pr, pc, current.row(), current.column());
}

void GridView::endEdit() {
  if (!editor_)
    return;
  QWidget *e = editor_;
  // The commit must come before the close: it runs setModelData(), which sets committed_. In the
  // other order the close would look like a cancelled edit and the text would be lost.
  emit itemDelegate()->commitData(e);
  emit itemDelegate()->closeEditor(e, QAbstractItemDelegate::NoHint);
}

// Goes through edit() as if the edit key had been pressed, so read-only cells and hooks can still
// refuse, and EditKeyPressed must be among the edit triggers.
bool GridView::startEdit(int row, int column) {
  return edit(model_->index(row, column), QAbstractItemView::EditKeyPressed,
              nullptr);
}

bool GridView::isEditing() const { return editor_ != nullptr; }

bool GridView::edit(const QModelIndex &index, EditTrigger trigger,
                    QEvent *event) {
  if (!index.isValid() || trigger == QAbstractItemView::CurrentChanged)
    return QTableView::edit(index, trigger, event);
  // An editor is already open, so the hooks have had their startEditing() and must not get
  // another.
  if (state() == QAbstractItemView::EditingState)
    return QTableView::edit(index, trigger, event);
  // The view asks at every click (no trigger, or a click on the selected
  // cell): what opens no editor begins no edit of the hooks.
  if (trigger != QAbstractItemView::AllEditTriggers &&
      !(trigger & editTriggers()))
    return QTableView::edit(index, trigger, event);
  const CellStyle s = model_->composedStyle(index.row(), index.column());
  const CellControl *c = control(s.control);
  // Checked before the hook is asked, so startEditing() isn't called for cells that can't be
  // edited anyway.
  if (s.readOnly || !c || !c->editable())
    return false;
  GridHooks *h = model_->hooks();
  if (h && !h->startEditing(index.row(), index.column()))
    return false;
  if (QTableView::edit(index, trigger, event))
    return true;
  // The hook agreed but no editor opened. This call closes the edit that startEditing() began, so
  // the hook isn't left waiting for an end.
  if (h)
    h->cancelEditing(index.row(), index.column());
  return false;
}

// Replaces the whole selection and leaves the current cell where it is. If either corner lies
// outside the grid, nothing changes.
void GridView::selectRange(int top, int left, int bottom, int right) {
  const QModelIndex tl = model_->index(top, left),
                    br = model_->index(bottom, right);
  if (!tl.isValid() || !br.isValid())
    return;
  selectionModel()->select(QItemSelection(tl, br),
                           QItemSelectionModel::ClearAndSelect);
}

void GridView::clearSelection() { selectionModel()->clearSelection(); }

std::vector<Span> GridView::selectedRanges() const {
  std::vector<Span> out;
  for (const QItemSelectionRange &r : selectionModel()->selection())
    out.push_back(Span{r.top(), r.left(), r.height(), r.width()});
  return out;
}

int GridView::columnBorderAt(int x) const {
  for (int c = 0; c < model_->columns(); ++c) {
    if (isColumnHidden(c))
      continue;
    const int right = columnViewportPosition(c) + columnWidth(c);
    // Catches the mouse up to 3 pixels on either side of a column's right edge. When two edges are
    // close, the left column wins: with edges at 80 and 82, x 81 gives the first.
    if (std::abs(x - right) <= 3)
      return c;
  }
  return -1;
}

QImage GridView::render() {
  QImage image(viewport()->size(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  viewport()->render(&image);
  return image;
}

QImage GridView::renderHeader() {
  QWidget *strip = horizontalHeader()->viewport();
  // At least 1 by 1 pixel, since a strip without height would give a null image that can't be
  // painted on.
  QImage image(strip->size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32);
  image.fill(Qt::white);
  strip->render(&image);
  return image;
}

void GridView::keyPressEvent(QKeyEvent *event) {
  if (currentIndex().isValid()) {
    const CellStyle s = model_->composedStyle(currentRow(), currentColumn());
    // The cell's control gets the key first, then the hooks, then the table's own handling. The
    // first one to return true ends the chain.
    if (CellControl *c = controlRef(s.control);
        c && c->keyPressed(*this, event->key(), event->modifiers())) {
      event->accept();
      return;
    }
  }
  if (GridHooks *h = model_->hooks();
      h && h->keyPressed(event->key(), event->modifiers(), event->text())) {
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

void GridView::mousePressEvent(QMouseEvent *event) {
  const QPoint pos = event->position().toPoint();
  const QModelIndex index = indexAt(pos);
  GridHooks *h = model_->hooks();
  if (event->button() == Qt::LeftButton && index.isValid() &&
      index.row() == 0) {
    const int border = columnBorderAt(pos.x());
    if (border >= 0) {
      // The hook may name another column to resize than the one under the mouse, or a negative
      // number for none. The press is used up either way and doesn't go on to select or click.
      const int c = h ? h->resizeColumnAt(border) : border;
      if (c >= 0) {
        resizing_ = c;
        resizeStartX_ = pos.x();
        resizeStartWidth_ = model_->columnWidth(c);
      }
      event->accept();
      return;
    }
  }
  if (event->button() == Qt::LeftButton && index.isValid()) {
    const QRect rect = visualRect(index);
    const CellStyle s = model_->composedStyle(index.row(), index.column());
    if (CellControl *c = controlRef(s.control);
        c && c->mousePressed(*this, index.row(), index.column(), rect, pos)) {
      event->accept();
      return;
    }
    const CellControl *control = this->control(s.control);
    static const CellControl plain;
    const std::vector<QRect> rects =
        (control ? control : &plain)->buttons(rect, s);
    for (size_t slot = 0; slot < rects.size(); ++slot) {
      if (rects[slot].isEmpty() || !rects[slot].contains(pos))
        continue;
      const int state = s.attribute(kAttrExpandState).toInt();
      // Only the first button toggles, and 3 - state swaps the two values: 1 becomes 2 and 2
      // becomes 1. This happens before buttonClicked(), so the hook already finds the new state in
      // the cell.
      if (slot == 0 && (state == 1 || state == 2))
        if (CellStyle *w = model_->styleRef(index.row(), index.column()))
          w->setAttribute(kAttrExpandState, 3 - state);
      if (h)
        h->buttonClicked(index.row(), index.column(), slot != 0);
      event->accept();
      return;
    }
    // Returning true means the hook handles the selection itself, and the table's own selecting is
    // skipped. Header cells don't get this far as a question to the hook.
    if (h && index.row() > 0 &&
        h->mouseSelecting(index.row(), index.column(), event->modifiers())) {
      event->accept();
      return;
    }
  }
  // The header row takes no selection.
  if (pos.y() < 0) {
    event->accept();
    return;
  }
  QTableView::mousePressEvent(event);
}

void GridView::mouseMoveEvent(QMouseEvent *event) {
  if (resizing_ >= 0) {
    // Measured from the press, not from the last move, so rounding or the limit at 0 can't add up.
    // Pressed at x 100 on a column 80 wide, the mouse at 70 gives 50.
    model_->setColumnWidth(resizing_,
                           std::max(0, resizeStartWidth_ +
                                           event->position().toPoint().x() -
                                           resizeStartX_));
    event->accept();
    return;
  }
  QTableView::mouseMoveEvent(event);
}

void GridView::mouseReleaseEvent(QMouseEvent *event) {
  if (resizing_ >= 0) {
    const int c = resizing_;
    // Cleared before the hook is called, so the drag is already over if the hook changes widths or
    // causes more mouse handling.
    resizing_ = -1;
    if (GridHooks *h = model_->hooks())
      h->columnResized(c);
    event->accept();
    return;
  }
  QTableView::mouseReleaseEvent(event);
}

} // namespace qx::grid
