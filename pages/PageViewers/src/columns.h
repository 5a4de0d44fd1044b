// Column sets of grid pages: a string grid under a separate header control, its columns described
// by a list of column records that builds the header sections and the grid columns and keeps the
// grid's widths in step when the user drags a section.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QTableWidget;

namespace pageviewers {

// A header control: sections side by side, each with a caption, a width and a minimum width. The
// user drags the right edge of a section to resize it.
class THeaderControl : public QWidget {
 public:
  struct Section {
    QString text;
    int width = 50;
    int minWidth = 0;
    bool autoSize = false;
  };
  explicit THeaderControl(QWidget* parent = nullptr);

  void clearSections();
  int addSection(const Section& s);
  int sectionCount() const { return static_cast<int>(sections_.size()); }
  const Section& section(int k) const { return sections_[static_cast<size_t>(k)]; }
  // The section's left edge.
  int sectionLeft(int k) const;
  // Sets the width (never below the minimum), as a drag does, and runs the resize handler.
  void resizeSection(int k, int width);

  std::function<void(int)> onSectionResize;
  std::function<void(int)> onSectionClick;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  int edgeAt(int x) const;
  std::vector<Section> sections_;
  int dragging_ = -1;
  int dragStartX_ = 0;
  int dragStartWidth_ = 0;
};

// One column of a grid page; sizes are pixels at the form's design font size.
struct tagColumnInfo {
  QString caption;
  bool fixed = false;  // cannot be hidden
  bool visible = true;
  int minWidth = 0;
  int width = 0;
};

class TColumnManager {
 public:
  // Appends a column and returns its index; a fixed column is always visible.
  int Add(const QString& caption, bool fixed, bool visible, int minWidth, int width);
  void Clear() { columns_.clear(); }
  int Count() const { return static_cast<int>(columns_.size()); }
  const tagColumnInfo& At(int k) const { return *columns_[static_cast<size_t>(k)]; }

  // Header sections and grid columns for every column, scaled by current / design font size.
  void BuildGridColumns(int currentSize, int designSize, QTableWidget* grid, THeaderControl* header) const;
  // Grid column k takes the width of header section k less one pixel for every visible column;
  // hidden columns stay zero wide.
  void SyncGridColumns(QTableWidget* grid, THeaderControl* header) const;

 private:
  std::vector<std::unique_ptr<tagColumnInfo>> columns_;
};

}  // namespace pageviewers
