// Graphs and labels. A graph is one data series of a picture, binned into the 800 logical
// columns of the drawing space: each column keeps the minimum, maximum and mean of the samples
// that fell into it, and the graph is drawn as one vertical stroke per column joined by a polyline
// through the column middles. A label marks one point of a graph with a small text box and a mark.
//
// Samples that are not finite take no part in anything: ranges, binning, value ranges and the
// extremum search step over them as if they were absent, so no NaN ever reaches an axis.
#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "qx/guid.h"
#include "qxchart/attrs.h"
#include "qxchart/axe.h"
#include "qxchart/drawing.h"
#include "qxchart/uioptions.h"

namespace qx::chart {

inline constexpr int kColumnCount = 800;

// One column: its extremes with their X, the sum of the samples' X while binning (their mean once
// finished) and the number of samples.
struct ColumnCell {
  double min = 0.0;
  double max = 0.0;
  double mean = 0.0;
  double minX = 0.0;
  double maxX = 0.0;
  int32_t count = 0;
};

// Adds a sample to the cell at index, making the cell on its first sample; true when it was empty.
// Later samples replace an extreme only when strictly beyond it (the first of equal ones stays).
// (Inline: it is the inner step of every column walk.)
inline bool AddColumnSample(double y, double x, ColumnCell** cells, int index) {
  ColumnCell*& cell = cells[index];
  const bool empty = cell == nullptr;
  if (empty) {
    cell = new ColumnCell{};
    cell->min = cell->max = y;
    cell->minX = cell->maxX = x;
  } else {
    if (y > cell->max) {
      cell->max = y;
      cell->maxX = x;
    }
    if (y < cell->min) {
      cell->min = y;
      cell->minX = x;
    }
  }
  cell->mean += x;
  ++cell->count;
  return empty;
}
// The cell holds one sample.
void SetColumnSample(double y, double x, ColumnCell* cell);

// The column store: n cells (null = empty), the first and last filled index and a cursor.
class CSampleColumns {
 public:
  explicit CSampleColumns(int n = kColumnCount);
  ~CSampleColumns();
  CSampleColumns(const CSampleColumns&) = delete;
  CSampleColumns& operator=(const CSampleColumns&) = delete;

  void Clear();
  // Frees every cell and makes n empty columns.
  void Resize(int n);
  // A fresh cell of the columns' own block for a column (the block is made once and kept by the
  // store, so filling the columns again allocates nothing); it stays the column's until Clear.
  ColumnCell* BlockCell(int index) { return BlockCell(index, ColumnCell{}); }
  // The same, made with its values.
  ColumnCell* BlockCell(int index, const ColumnCell& value) {
    if (index < 0 || index >= size_) return nullptr;
    if (!block_) MakeBlock();
    ColumnCell*& cell = cells_[index];
    if (cell && !InBlock(cell)) delete cell;
    cell = new (block_.get() + index) ColumnCell(value);
    if (index < touchedLo_) touchedLo_ = index;
    if (index > touchedHi_) touchedHi_ = index;
    return cell;
  }
  // For a caller that makes block cells itself right after Clear (every slot empty): the block,
  // made if need be, and the slots, each to be set to its own block cell; MarkBlockCells names
  // the range of the slots so set.
  ColumnCell* Block() {
    if (!block_) MakeBlock();
    return block_.get();
  }
  ColumnCell** BlockSlots() { return cells_.get(); }
  // The slots, to be read (Size of them).
  ColumnCell* const* CellSlots() const { return cells_.get(); }
  void MarkBlockCells(int lo, int hi) {
    if (lo < touchedLo_) touchedLo_ = lo;
    if (hi > touchedHi_) touchedHi_ = hi;
  }
  void UpdateBounds();
  void FinishMeans();
  // The first and last filled index, when the caller knows them (they are not searched).
  void SetBounds(int first, int last) {
    first_ = first;
    last_ = last;
  }
  // The cursor to the previous / next filled cell; its index, or -1 (cursor kept) at the ends.
  int PrevFilled();
  int NextFilled();
  // The index clamped into 0..n-1; that cell when filled, else the nearer filled one (the next on
  // a tie); the cursor is set to it. -1 when no cell is filled.
  int NearestFilled(int index);
  // A filled cell's maximum (useMax) or minimum; an empty one interpolated between the nearest
  // filled cells on both sides. False outside 0..n-1 or without both sides.
  bool GetValue(int index, double* value, bool useMax) const;

  int Size() const { return size_; }
  ColumnCell* Cell(int index) const { return index >= 0 && index < size_ ? cells_[index] : nullptr; }
  // The cells to be filled by the caller (with cells of its own making, freed by Clear).
  ColumnCell** Cells() {
    rawCells_ = true;
    return cells_.get();
  }
  int First() const { return first_; }
  int Last() const { return last_; }
  int GetCursor() const { return cursor_; }
  void SetCursor(int index) { cursor_ = index; }

 private:
  struct FreeBlock {
    void operator()(ColumnCell* p) const { ::operator delete(p); }
  };
  bool InBlock(const ColumnCell* c) const {
    const auto b = reinterpret_cast<uintptr_t>(block_.get()), p = reinterpret_cast<uintptr_t>(c);
    return b && p >= b && p < b + sizeof(ColumnCell) * static_cast<size_t>(size_);
  }
  void MakeBlock();

  // Frees the cells not of the block (any cell, once the cells were handed out).
  void FreeOwnCells();

  int size_;
  int first_ = -1;
  int last_ = -1;
  int cursor_ = -1;
  // Since the last Clear: the cells were handed out (any slot may hold any cell), and the range
  // of the slots BlockCell set; Clear only visits what these name.
  bool rawCells_ = false;
  int touchedLo_ = INT32_MAX;
  int touchedHi_ = -1;
  std::unique_ptr<ColumnCell*[]> cells_;
  // Uninitialised room for size_ cells (ColumnCell is trivially destructible).
  std::unique_ptr<ColumnCell, FreeBlock> block_;
};

// The drawable point of a filled column (x = column) or of the sample before / after the view.
struct PointRec {
  int32_t x = 0;
  int32_t ymin = 0;
  uint8_t minOut = 0;
  int32_t ymax = 0;
  uint8_t maxOut = 0;
  uint8_t spanOut = 0;
};

struct ExtremumRec {
  uint8_t isMax = 0;
  double value = 0.0;
  double argument = 0.0;
};

// The polyline class of a point against the band [bottom, top] (0 below, 2 above, 1 inside with
// y the clamped middle).
inline int ClassifyRangeAgainstRect(const PointRec& p, int bottom, int top, int* y) {
  if (p.ymax < bottom) return 0;
  if (p.ymin > top) return 2;
  if (y) {
    const int middle = static_cast<int>((static_cast<int64_t>(p.ymin) + p.ymax) / 2);
    *y = middle < bottom ? bottom : middle > top ? top : middle;
  }
  return 1;
}

class CLabel;

class CGraph {
 public:
  CGraph(CAxe* axeX, CAxe* axeY, CUIOptions* attributes);

  // The operations in the order of the graph interface.
  virtual bool IsValid() const;
  virtual void Clear();
  virtual bool ComputeRange() { return false; }
  virtual double GetMinY() const { return 0.0; }
  virtual double GetMaxY() const { return 0.0; }
  // Bins the samples into the columns, walking them with First / Next / Prev.
  virtual bool Prepare(int xOffset, int yOffset);
  virtual bool OnPointsBuilt(int xOffset, int yOffset);
  virtual bool FirstX(double* x);
  virtual bool FirstY(double* y);
  virtual bool NextX(double* x);
  virtual bool NextY(double* y);
  virtual bool PrevX(double* x);
  virtual bool PrevY(double* y);
  virtual ~CGraph();
  virtual int GetState() const { return state_; }
  virtual CAxe* GetAxeX() const { return axeX_; }
  virtual CAxe* GetAxeY() const { return axeY_; }
  virtual int GetCount() const { return 0; }
  virtual bool GetYRange(double x1, double x2, double* min, double* max) const;
  virtual double GetFirstX() const { return 0.0; }
  virtual double GetLastX() const { return 0.0; }
  virtual void SetState(int state) { state_ = state; }
  virtual void SetAxeX(CAxe* axe) { axeX_ = axe; }
  virtual void SetAxeY(CAxe* axe) { axeY_ = axe; }
  virtual bool BuildPoints(int xOffset, int yOffset);
  // clip: left, top, right, bottom in logical units (top the larger y).
  virtual void Draw(ChartDC* dc, const RECT& clip, int a, int b, bool withHooks, bool active);
  virtual void DrawExtra(ChartDC* dc, bool after);
  virtual void GetExtents(int unitIndex, double* yMin, double* yMax, double* xMin, double* xMax);
  virtual bool FindExtremums(std::vector<ExtremumRec>* list, bool maxima, int n) const;
  virtual double GetStep() const { return 0.0; }

  // Labels (owned by the graph).
  CLabel* AddLabel(double value, double argument, int kind);
  void RemoveLabel(ChartDC* dc, int index);
  void RemoveLabel(ChartDC* dc, CLabel* label);
  int FindLabel(const CLabel* label) const;
  CLabel* FindNearestLabel(double x) const;
  // The list itself (SaveLabels detaches it, RestoreLabels gives it back); null before the first.
  std::unique_ptr<std::vector<CLabel*>> DetachLabels();
  void AttachLabels(std::unique_ptr<std::vector<CLabel*>> labels);
  const std::vector<CLabel*>* GetLabels() const { return labels_.get(); }

  bool GetColumnY(int column, int* y) const;
  IGrLineAttr* GetLineAttr() const;
  COLORREF GetFillColor() const;

  bool IsVisible() const { return visible_; }
  void SetVisible(bool visible) { visible_ = visible; }
  CSampleColumns& Columns() { return columns_; }
  const CSampleColumns& Columns() const { return columns_; }
  int GetFilledCount() const { return filled_; }
  const std::vector<PointRec>& Points() const { return points_; }
  const ColumnCell* GetBeforeCell() const { return before_.get(); }
  const ColumnCell* GetAfterCell() const { return after_.get(); }
  const PointRec* GetBeforePoint() const { return beforePt_.get(); }
  const PointRec* GetAfterPoint() const { return afterPt_.get(); }
  int GetXOffset() const { return xOffset_; }
  int GetYOffset() const { return yOffset_; }
  const RECT& GetClipRect() const { return clip_; }
  CUIOptions* GetAttributes() const { return attrs_; }

  // The identity of the data shown: signal key, wave identifier and the data object (not owned).
  int32_t GetSignalKey() const { return signalKey_; }
  void SetSignalKey(int32_t key) { signalKey_ = key; }
  const GUID& GetWaveId() const { return waveId_; }
  void SetWaveId(const GUID& id) { waveId_ = id; }
  void* GetDataObject() const { return dataObject_; }
  void SetDataObject(void* object) { dataObject_ = object; }
  // The five words of the key (signal key, then the identifier's four words).
  void GetIdentityKey(uint32_t key[5]) const;

 protected:
  IPictAttr* PictAttr() const;
  // Makes the before / after cell of one sample.
  void SetBefore(double y, double x);
  void SetAfter(double y, double x);
  // The binned range's common end: bounds, means, filled count.
  void FinishColumns(int filled);

  int state_ = kStateReset;
  bool visible_ = true;
  CAxe* axeX_;
  CAxe* axeY_;
  CSampleColumns columns_;
  int filled_ = 0;
  std::vector<PointRec> points_;
  std::unique_ptr<ColumnCell> before_;
  std::unique_ptr<ColumnCell> after_;
  std::unique_ptr<PointRec> beforePt_;
  std::unique_ptr<PointRec> afterPt_;
  // The positions of their maxima not held to the int range (the lines to them keep their
  // direction when a zoomed view places them far beyond it).
  double beforeY_ = 0.0, afterY_ = 0.0;
  int32_t signalKey_ = -1;
  GUID waveId_{};
  void* dataObject_ = nullptr;
  bool ownsData_ = false;
  std::unique_ptr<std::vector<CLabel*>> labels_;
  CUIOptions* attrs_;
  int xOffset_ = 0;
  int yOffset_ = 0;
  RECT clip_ = {0, 0, 0, 0};
  int drawA_ = 0;
  int drawB_ = 0;
};

// The min / max summary of a float array: blocks of 64 samples, blocks of 64 blocks and so on,
// each with its finite minimum and maximum, the number of its finite samples and the sum of their
// indexes. Made in one pass when first queried (a summary is not for queries from several threads
// at once); a range query reads only the samples of its boundary blocks.
class SampleSummary {
 public:
  struct Result {
    double min = 0.0, max = 0.0;
    int64_t minIndex = -1, maxIndex = -1;
    int64_t count = 0;
    double indexSum = 0.0;
  };
  // The samples to summarise (referenced, not copied).
  void Build(const float* data, int64_t count);
  // Over the samples [a, b); count 0 when none is finite. Extremes are the first of equal ones.
  Result Query(int64_t a, int64_t b) const;
  // The extremes and the number of the finite samples of the whole array, as Query(0, count)
  // answers them (their indexes and index sum not given), read without making the summary.
  Result Whole() const;
  // Makes the levels now (a query that needs them makes them otherwise).
  void MakeLevels() const;
  bool Empty() const { return count_ == 0; }

 private:
  struct Level {
    std::vector<float> min, max;
    std::vector<uint32_t> count;
    std::vector<double> indexSum;
  };
  // The unit whose first extreme sample is still to be found (level -1: none).
  struct Pending {
    int minLevel = -1, maxLevel = -1;
    int64_t minUnit = 0, maxUnit = 0;
  };
  void Scan(Result& r, Pending& p, int64_t a, int64_t b) const;
  void Take(Result& r, Pending& p, int level, int64_t a, int64_t b) const;
  void Range(Result& r, Pending& p, int level, int64_t a, int64_t b) const;
  int64_t FindFirst(int level, int64_t unit, float value, bool isMax) const;

  const float* data_ = nullptr;
  int64_t count_ = 0;
  mutable std::vector<Level> levels_;
};

// A graph over a float array (referenced, not copied; freed with the graph only when it owns it).
template <class T>
class CGraphT : public CGraph {
 public:
  CGraphT(CAxe* axeX, CAxe* axeY, const T* data, int count, CUIOptions* attributes);
  ~CGraphT() override;

  bool IsValid() const override { return CGraph::IsValid(); }
  bool ComputeRange() override;
  double GetMinY() const override { return minY_; }
  double GetMaxY() const override { return maxY_; }
  bool FirstY(double* y) override;
  bool NextY(double* y) override;
  bool PrevY(double* y) override;
  int GetCount() const override { return count_; }

  void SetOwnsData(bool owns) { ownsData_ = owns; }
  const T* Data() const { return begin_; }
  const SampleSummary& Summary() const { return summary_; }

 protected:
  int count_;
  double minY_ = 0.0;
  double maxY_ = 0.0;
  const T* begin_;
  const T* end_;
  const T* iter_;
  SampleSummary summary_;
};

// A graph whose X follow from a start and a constant step: X of sample i = start + i x step.
template <class T, class X>
class CSimpleDataGraphT : public CGraphT<T> {
 public:
  CSimpleDataGraphT(CAxe* axeX, CAxe* axeY, const T* data, int count, X start, X step, CUIOptions* attributes);

  bool IsValid() const override { return CGraphT<T>::IsValid() && step_ > 0; }
  // The binning rule at screen cost: column boundaries found through the X axis, the columns'
  // extremes from the summary.
  bool Prepare(int xOffset, int yOffset) override;
  bool FirstX(double* x) override;
  bool NextX(double* x) override;
  bool PrevX(double* x) override;
  bool GetYRange(double x1, double x2, double* min, double* max) const override;
  double GetFirstX() const override { return static_cast<double>(start_); }
  double GetLastX() const override { return static_cast<double>(end_) - static_cast<double>(step_); }
  bool FindExtremums(std::vector<ExtremumRec>* list, bool maxima, int n) const override;
  double GetStep() const override { return static_cast<double>(step_); }

  double XAt(int64_t i) const;

 protected:
  X start_;
  X step_;
  X end_;
  X xIter_;
  int64_t xIndex_ = 0;
};

extern template class CGraphT<float>;
extern template class CSimpleDataGraphT<float, double>;
extern template class CSimpleDataGraphT<float, int>;

// A label on one point of a graph: value (Y) and argument (X), kind 0 hand, 1 automatic.
class CLabel {
 public:
  CLabel(double value, double argument, int kind, CUIOptions* attributes);
  virtual void FreeBackground();
  virtual ~CLabel();
  virtual bool HasBackground() const { return hasSaved_; }
  virtual QString BuildText(const QString& valueText, const QString& argumentText) const;

  // Draws the label's box with its point at position (logical), or erases it (draw off). Nothing
  // without a context; drawing needs the attributes and a position.
  void Draw(ChartDC* dc, const POINT* position, const QString& valueText, const QString& argumentText, bool draw,
            bool active);
  // The 7-pixel exclusive-or mark on the point.
  void DrawMark(ChartDC* dc);

  static QString FormatValue(double value);
  static QString FormatArgument(double argument);

  double GetValue() const { return value_; }
  double GetArgument() const { return argument_; }
  int GetKind() const { return kind_; }
  // The box in logical units; left and bottom are the marked point, top the larger y.
  const RECT& GetBox() const { return box_; }

 private:
  double value_;
  double argument_;
  int kind_;
  RECT box_ = {0, 0, 0, 0};
  QImage saved_;
  QPoint savedAt_;
  bool hasSaved_ = false;
  CUIOptions* attrs_;
};

}  // namespace qx::chart
