// The grid kit's cell store: styles, joined ranges, geometry and the update
// lock.
#include <algorithm>

#include "qxgridkit/gridkit.h"

namespace qx::grid {

// An invalid QVariant means the id is absent, but an attribute stored as invalid looks the same;
// hasAttribute tells the two apart.
QVariant CellStyle::attribute(int id) const {
  for (const auto &[k, v] : attributes)
    if (k == id)
      return v;
  return {};
}

void CellStyle::setAttribute(int id, QVariant v) {
  for (auto &[k, old] : attributes)
    if (k == id) {
      old = std::move(v);
      return;
    }
  attributes.emplace_back(id, std::move(v));
}

bool CellStyle::hasAttribute(int id) const {
  return std::any_of(attributes.begin(), attributes.end(),
                     [id](const auto &a) { return a.first == id; });
}

// Matches the 1 x 1 grid the members start with: cells_ and cover_ hold rows_ * columns_ entries,
// the other vectors one per row or column, and every later resize has to keep it so.
GridModel::GridModel(QObject *parent) : QAbstractTableModel(parent) {
  cells_.resize(1);
  cover_.assign(1, 0);
  rowHeights_.assign(1, -1);
  columnWidths_.assign(1, -1);
  hiddenColumns_.assign(1, 0);
}

GridModel::~GridModel() = default;

int GridModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : rows_;
}
int GridModel::columnCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : columns_;
}

QVariant GridModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid())
    return {};
  if (role != Qt::DisplayRole && role != Qt::EditRole &&
      role != Qt::ToolTipRole)
    return {};
  // The view gets the composed style, so a value or note that a hook puts in is shown without
  // being stored.
  const CellStyle s = composedStyle(index.row(), index.column());
  if (role == Qt::ToolTipRole) {
    const QVariant note = s.attribute(kAttrCellNote);
    return note.isValid() && !note.toString().isEmpty() ? note : QVariant();
  }
  return s.value;
}

Qt::ItemFlags GridModel::flags(const QModelIndex &index) const {
  if (!index.isValid())
    return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

// At least the header row stays. Rows added get null cells, which read as base_, and the default
// height.
void GridModel::setRowCount(int rows) {
  rows = std::max(rows, 1);
  if (rows == rows_)
    return;
  std::vector<std::unique_ptr<CellStyle>> cells(static_cast<size_t>(rows) *
                                                columns_);
  const int keep = std::min(rows, rows_);
  // indexOf depends only on columns_, which does not change here, so the same index serves the old
  // and the new vector.
  for (int r = 0; r < keep; ++r)
    for (int c = 0; c < columns_; ++c)
      cells[indexOf(r, c)] = std::move(cells_[indexOf(r, c)]);
  cells_ = std::move(cells);
  rowHeights_.resize(static_cast<size_t>(rows), -1);
  rows_ = rows;
  // A range that reaches past the new last row is dropped whole, not shortened.
  for (auto it = spans_.begin(); it != spans_.end();)
    it = it->second.lastRow() >= rows_ ? spans_.erase(it) : std::next(it);
  rebuildCover();
  pending_.reset = true;
  // A row of -1 marks no cells; the call only triggers the flush when unlocked, and the reset
  // covers everything.
  touch(-1);
}

void GridModel::setColumnCount(int columns) {
  columns = std::max(columns, 1);
  if (columns == columns_)
    return;
  std::vector<std::unique_ptr<CellStyle>> cells(static_cast<size_t>(rows_) *
                                                columns);
  const int keep = std::min(columns, columns_);
  // The cell index depends on the column count: the target index uses the new count, while indexOf
  // still uses the old one. columns_ may therefore change only after the move.
  for (int r = 0; r < rows_; ++r)
    for (int c = 0; c < keep; ++c)
      cells[static_cast<size_t>(r) * columns + c] =
          std::move(cells_[indexOf(r, c)]);
  cells_ = std::move(cells);
  columns_ = columns;
  columnWidths_.resize(static_cast<size_t>(columns), -1);
  hiddenColumns_.resize(static_cast<size_t>(columns), 0);
  for (auto it = spans_.begin(); it != spans_.end();)
    it = it->second.lastColumn() >= columns_ ? spans_.erase(it) : std::next(it);
  // Cover values encode the anchor by the column count, so after a change of columns all of them
  // have to be computed again.
  rebuildCover();
  pending_.reset = true;
  touch(-1);
}

const CellStyle &GridModel::style(int row, int column) const {
  if (row < 0 || column < 0 || row >= rows_ || column >= columns_)
    return base_;
  const auto &p = cells_[indexOf(row, column)];
  return p ? *p : base_;
}

// A cell never set gets a copy of base_ as it stands now; later changes to base_ do not reach it.
// The pointer lasts until the cell is cleared or cut off by a smaller grid.
CellStyle *GridModel::styleRef(int row, int column) {
  if (row < 0 || column < 0 || row >= rows_ || column >= columns_)
    return nullptr;
  auto &p = cells_[indexOf(row, column)];
  if (!p)
    p = std::make_unique<CellStyle>(base_);
  touch(row);
  return p.get();
}

CellStyle GridModel::composedStyle(int row, int column) const {
  CellStyle s = style(row, column);
  // A stored style without a font follows the base font even when that is set after the cell was
  // made. Hooks run last and so see the final font.
  if (!s.font)
    s.font = base_.font;
  if (hooks_)
    hooks_->composeStyle(row, column, s);
  return s;
}

void GridModel::setValue(int row, int column, const QString &value) {
  if (CellStyle *s = styleRef(row, column))
    s->value = value;
}

// Only the styles go; joined ranges stay, which is why clearDataRows also calls clearSpans.
void GridModel::clearRows(int first, int last, int firstColumn) {
  first = std::max(first, 0);
  last = std::min(last, rows_ - 1);
  if (first > last)
    return;
  for (int r = first; r <= last; ++r)
    for (int c = std::max(firstColumn, 0); c < columns_; ++c)
      cells_[indexOf(r, c)].reset();
  touch(first, last);
}

void GridModel::clearDataRows() {
  clearRows(1, rows_ - 1);
  clearSpans(1, rows_ - 1);
}

void GridModel::setCover(const Span &span, int value) {
  for (int r = span.row; r <= span.lastRow(); ++r)
    for (int c = span.column; c <= span.lastColumn(); ++c)
      cover_[indexOf(r, c)] = value;
}

// Each covered cell holds 1 + the anchor's index, leaving 0 for none. With 5 columns an anchor at
// (2, 3) has index 13 and is stored as 14; 13 / 5 and 13 % 5 give back row 2, column 3.
void GridModel::rebuildCover() {
  cover_.assign(static_cast<size_t>(rows_) * columns_, 0);
  for (const auto &[anchor, span] : spans_)
    setCover(span, static_cast<int>(indexOf(span.row, span.column)) + 1);
}

// Clears the cover and records the range for the view while the iterator is still valid; the erase
// ends it.
void GridModel::removeSpan(std::map<std::pair<int, int>, Span>::iterator it) {
  setCover(it->second, 0);
  if (!pending_.spansAll)
    pending_.spansRemoved.push_back(it->second);
  spans_.erase(it);
}

void GridModel::setSpan(int row, int column, int rows, int columns) {
  if (row < 0 || column < 0 || rows < 1 || columns < 1 || row + rows > rows_ ||
      column + columns > columns_)
    return;
  const Span span{row, column, rows, columns};
  // Setting the same range again changes nothing and costs no redraw.
  if (auto it = spans_.find({row, column});
      it != spans_.end() && it->second == span)
    return;
  // Every range that covers a cell of the new one goes.
  for (int r = span.row; r <= span.lastRow(); ++r)
    for (int c = span.column; c <= span.lastColumn(); ++c)
      if (const int a = cover_[indexOf(r, c)]; a != 0) {
        // Removing a range zeroes its whole cover, so its other cells are skipped by this loop and
        // the lookup finds each anchor once.
        const int ar = (a - 1) / columns_, ac = (a - 1) % columns_;
        removeSpan(spans_.find({ar, ac}));
      }
  // A range of one cell is never stored; it has done its work by removing what lay there.
  if (rows > 1 || columns > 1) {
    spans_.emplace(std::make_pair(row, column), span);
    setCover(span, static_cast<int>(indexOf(row, column)) + 1);
    if (!pending_.spansAll)
      pending_.spansAdded.push_back(span);
  }
  touch(row, span.lastRow());
}

void GridModel::clearSpans(int firstRow, int lastRow, int firstColumn) {
  bool any = false;
  // The map is ordered by row, then column, so the walk starts at the first anchor in firstRow and
  // stops after lastRow. Ranges anchored above and reaching into these rows stay.
  for (auto it = spans_.lower_bound({firstRow, 0});
       it != spans_.end() && it->first.first <= lastRow;) {
    // Taken before removeSpan, which erases the entry and invalidates its iterator.
    auto next = std::next(it);
    if (it->first.second < firstColumn) {
      it = next;
      continue;
    }
    removeSpan(it);
    it = next;
    any = true;
  }
  if (any)
    touch(firstRow, std::min(lastRow, rows_ - 1));
}

std::optional<Span> GridModel::spanAt(int row, int column) const {
  if (row < 0 || column < 0 || row >= rows_ || column >= columns_)
    return std::nullopt;
  const int a = cover_[indexOf(row, column)];
  if (a == 0)
    return std::nullopt;
  return spans_.at({(a - 1) / columns_, (a - 1) % columns_});
}

void GridModel::setRowHeight(int row, int height) {
  if (row < 0 || row >= rows_)
    return;
  auto &h = rowHeights_[static_cast<size_t>(row)];
  if (h == height)
    return;
  h = height;
  // Widens one row interval, with -1 for empty: heights changed in rows 7 and 3 under one lock
  // give 3 to 7, and the rows between are applied with them.
  pending_.geoFirst =
      pending_.geoFirst < 0 ? row : std::min(pending_.geoFirst, row);
  pending_.geoLast = std::max(pending_.geoLast, row);
  touch(row);
}

int GridModel::rowHeight(int row) const {
  if (row < 0 || row >= rows_)
    return 0;
  const int h = rowHeights_[static_cast<size_t>(row)];
  // Any negative height means the default, while 0 is a real value and hides the row.
  return h < 0 ? defaultHeight_ : h;
}

void GridModel::setColumnHidden(int column, bool hidden) {
  if (column < 0 || column >= columns_ ||
      (hiddenColumns_[column] != 0) == hidden)
    return;
  hiddenColumns_[column] = hidden ? 1 : 0;
  pending_.columns = true;
  // The columns flag carries the change of geometry, so marking the header row is enough to get
  // the flush going.
  touch(0);
}

bool GridModel::isColumnHidden(int column) const {
  return column >= 0 && column < columns_ && hiddenColumns_[column] != 0;
}

void GridModel::setColumnWidth(int column, int width) {
  if (column < 0 || column >= columns_)
    return;
  columnWidths_[column] = std::max(width, 0);
  pending_.columns = true;
  touch(0);
}

int GridModel::columnWidth(int column) const {
  if (column < 0 || column >= columns_)
    return 0;
  return columnWidths_[column] < 0 ? defaultWidth_ : columnWidths_[column];
}

void GridModel::setDefaultColumnWidth(int width) {
  defaultWidth_ = std::max(width, 0);
  pending_.columns = true;
  touch(0);
}

// Only a change from locked to unlocked flushes. An outer caller gets false and an inner one true;
// the inner restore with true does nothing, and the outer restore with false hands over everything
// in one redraw.
bool GridModel::lockUpdate(bool lock) {
  const bool was = locked_;
  locked_ = lock;
  if (was && !lock)
    flush();
  return was;
}

void GridModel::redraw() {
  pending_.redraw = true;
  if (!locked_)
    flush();
}

void GridModel::touch(int row, int last) {
  if (last < row)
    last = row;
  // Changed rows are merged into one interval, so rows 2 and 9 are reported as 2 to 9.
  if (row >= 0) {
    pending_.firstRow =
        pending_.firstRow < 0 ? row : std::min(pending_.firstRow, row);
    pending_.lastRow = std::max(pending_.lastRow, last);
  }
  if (!locked_)
    flush();
}

void GridModel::flush() {
  // The pending changes are taken out before any signal goes out, so a change made by a receiver
  // starts a fresh record and is not lost or handled twice.
  Pending p = std::move(pending_);
  pending_ = {};
  const bool any = p.reset || p.columns || p.geoFirst >= 0 || p.firstRow >= 0 ||
                   !p.spansAdded.empty() || !p.spansRemoved.empty() || p.redraw;
  if (!any)
    return;
  // A model reset makes the view read everything anew, so dataChanged is sent only without one.
  if (p.reset) {
    beginResetModel();
    endResetModel();
  } else if (p.firstRow >= 0 && p.firstRow < rows_) {
    emit dataChanged(index(p.firstRow, 0),
                     index(std::min(p.lastRow, rows_ - 1), columns_ - 1));
  }
  ++redraws_;
  if (view_) {
    if (p.reset || p.spansAll) {
      view_->applyAllSpans();
    } else {
      // Removed ranges go before added ones, so that an old range does not overlap a new one in
      // the view. If the anchor carries a range again, say 1 x 3 in place of 1 x 2, the loop below
      // sets its new size instead.
      for (const Span &s : p.spansRemoved)
        if (!spans_.count({s.row, s.column}) &&
            (view_->rowSpan(s.row, s.column) > 1 ||
             view_->columnSpan(s.row, s.column) > 1))
          view_->setSpan(s.row, s.column, 1, 1);
      // A range added and then removed or replaced under the same lock is no longer in spans_ and
      // is passed over.
      for (const Span &s : p.spansAdded)
        if (auto it = spans_.find({s.row, s.column});
            it != spans_.end() && it->second == s)
          view_->setSpan(s.row, s.column, s.rows, s.columns);
    }
    if (p.reset)
      view_->applyGeometry(0, rows_ - 1, true);
    else if (p.columns || p.geoFirst >= 0)
      view_->applyGeometry(p.geoFirst, std::min(p.geoLast, rows_ - 1),
                           p.columns);
    view_->viewport()->update();
    view_->afterFlush();
  }
}

} // namespace qx::grid
