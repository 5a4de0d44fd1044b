// Column sets of grid pages and the header control above their grids.
#include "columns.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTableWidget>

namespace pageviewers {

// ---- header control ----

namespace {
// Draws a row of resizable header sections and keeps a table's columns matched to it.
// TColumnManager holds the column records; BuildGridColumns turns them into sections and table
// columns, and SyncGridColumns later carries the header's current widths to the table. Record,
// section and table column share one index, so hidden columns stay in all three with zero width. A
// drag runs from press through move to release and ends in resizeSection, which notifies
// onSectionResize.
constexpr int kHeaderGrip = 3;  // pixels either side of a section edge that start a drag
}

THeaderControl::THeaderControl(QWidget* parent) : QWidget(parent) {
  // Without tracking, move events arrive only while a button is down, and the cursor could not
  // change over an edge beforehand.
  setMouseTracking(true);
  resize(width(), 19);
}

void THeaderControl::clearSections() {
  sections_.clear();
  update();
}

int THeaderControl::addSection(const Section& s) {
  sections_.push_back(s);
  update();
  return sectionCount() - 1;
}

int THeaderControl::sectionLeft(int k) const {
  int left = 0;
  // An index past the end gives the total width: sections of 50, 0 and 30 give 50 for k = 2 and 80
  // for k = 9.
  for (int i = 0; i < k && i < sectionCount(); ++i) left += sections_[static_cast<size_t>(i)].width;
  return left;
}

void THeaderControl::resizeSection(int k, int width) {
  if (k < 0 || k >= sectionCount()) return;
  Section& s = sections_[static_cast<size_t>(k)];
  s.width = std::max(width, s.minWidth);
  update();
  // The handler runs after the width is stored, so it can read the new value from section(k).
  if (onSectionResize) onSectionResize(k);
}

int THeaderControl::edgeAt(int x) const {
  int right = 0;
  for (int k = 0; k < sectionCount(); ++k) {
    right += sections_[static_cast<size_t>(k)].width;
    // With widths 50 and 30, x from 47 to 53 grabs section 0 and 77 to 83 section 1. Zero-width
    // sections are skipped, so a drag cannot open a hidden column; where grips overlap, the left
    // section wins.
    if (sections_[static_cast<size_t>(k)].width > 0 && std::abs(x - right) <= kHeaderGrip) return k;
  }
  return -1;
}

void THeaderControl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  int left = 0;
  for (int k = 0; k < sectionCount(); ++k) {
    const Section& s = sections_[static_cast<size_t>(k)];
    if (s.width > 0) {
      QStyleOptionHeader opt;
      opt.initFrom(this);
      opt.rect = QRect(left, 0, s.width, height());
      opt.text = s.text;
      opt.section = k;
      style()->drawControl(QStyle::CE_Header, &opt, &p, this);
    }
    left += s.width;
  }
}

void THeaderControl::mousePressEvent(QMouseEvent* e) {
  const int x = static_cast<int>(e->position().x());
  dragging_ = e->button() == Qt::LeftButton ? edgeAt(x) : -1;
  if (dragging_ >= 0) {
    dragStartX_ = x;
    dragStartWidth_ = section(dragging_).width;
    return;
  }
  if (e->button() != Qt::LeftButton || !onSectionClick) return;
  for (int k = 0; k < sectionCount(); ++k)
    if (x >= sectionLeft(k) && x < sectionLeft(k) + section(k).width) return onSectionClick(k);
}

void THeaderControl::mouseMoveEvent(QMouseEvent* e) {
  const int x = static_cast<int>(e->position().x());
  if (dragging_ >= 0) {
    // The width is counted from the press, not from the previous move, so after hitting the
    // minimum the edge meets the pointer again on the way back.
    resizeSection(dragging_, dragStartWidth_ + x - dragStartX_);
    return;
  }
  setCursor(edgeAt(x) >= 0 ? Qt::SplitHCursor : Qt::ArrowCursor);
}

void THeaderControl::mouseReleaseEvent(QMouseEvent*) { dragging_ = -1; }

// ---- column manager ----

int TColumnManager::Add(const QString& caption, bool fixed, bool visible, int minWidth, int width) {
  auto c = std::make_unique<tagColumnInfo>();
  c->caption = caption;
  c->fixed = fixed;
  c->visible = fixed || visible;
  c->minWidth = minWidth;
  c->width = width;
  columns_.push_back(std::move(c));
  return Count() - 1;
}

void TColumnManager::BuildGridColumns(int currentSize, int designSize, QTableWidget* grid,
                                      THeaderControl* header) const {
  header->clearSections();
  grid->setColumnCount(Count());
  grid->horizontalHeader()->setMinimumSectionSize(0);
  const bool scale = currentSize != designSize && designSize != 0;
  // Multiplying first keeps the fraction until the division: 33 at sizes 10 and 8 gives 330 / 8 =
  // 41. A design size of 0 turns scaling off, which also avoids dividing by it.
  auto scaled = [&](int v) { return scale ? v * currentSize / designSize : v; };
  int total = 0;
  for (int k = 0; k < Count(); ++k) {
    const tagColumnInfo& c = At(k);
    THeaderControl::Section s;
    s.text = c.caption;
    s.autoSize = false;
    if (c.visible) {
      s.width = scaled(c.width);
      s.minWidth = scaled(c.minWidth);
      grid->setColumnWidth(k, s.width - 1);
    } else {
      s.width = 0;
      s.minWidth = 0;
      grid->setColumnWidth(k, 0);
    }
    total += s.width;
    header->addSection(s);
  }
  header->resize(total + 1, header->height());
}

void TColumnManager::SyncGridColumns(QTableWidget* grid, THeaderControl* header) const {
  // The records keep their design widths, so a later BuildGridColumns discards what the user
  // dragged.
  for (int k = 0; k < Count() && k < header->sectionCount() && k < grid->columnCount(); ++k)
    grid->setColumnWidth(k, At(k).visible ? std::max(header->section(k).width - 1, 0) : 0);
}

}  // namespace pageviewers
