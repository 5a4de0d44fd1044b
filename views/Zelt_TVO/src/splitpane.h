// The two split panes of the amplitude-phase control: the chart beside or above the measure list.
//
//   CTVSplitter        a QSplitter of two parts, the list and the chart, whose bar keeps both
//                      parts at their minimum sizes (taken from the controller's options)
//   CTV_VertSplitPane  vertical bar: the list on the left, the chart on the right
//   CTVSplitPane       horizontal bar: the chart above, the list below
//
// The chart part holds both chart views, of which only the active one is shown; the splitter
// lays out only the shown widgets. The position of the bar counts from the left (top) edge; the
// list keeps its extent when the pane is resized, within the limits.
#pragma once

#include <QPointer>
#include <QSplitter>

namespace tvo {

class CTV_UIController;

class CTVSplitter : public QSplitter {
 public:
  // The edge between the window's border and a part.
  static constexpr int kEdge = 0;

  CTVSplitter(Qt::Orientation orientation, CTV_UIController* owner, QWidget* parent);

  // The minimum extent of the chart part and of the list part (the controller's minimum graph
  // height and minimum list height).
  virtual int GetChartMinSize() const;
  virtual int GetListMinSize() const;
  // True when the list is the first part (the vertical bar).
  bool ListFirst() const { return orientation() == Qt::Horizontal; }
  int BarWidth() const { return handleWidth(); }
  // The window's extent across the bar.
  int Extent() const;

  // The bar at pos (-1: the middle of the free space). A window smaller than both minimum sizes
  // together keeps the position; otherwise the first part gets at least its minimum and the second
  // keeps its own. False when the position was kept.
  bool SetSplitterPos(int pos);
  int SplitterPos() const { return pos_; }
  // The bar so that the list part gets the extent (within the limits).
  bool SetListExtent(int extent);
  int ListExtent() const;
  // The limits applied again to the current position (after a minimum size changed).
  void ApplyLimits() { SetSplitterPos(pos_); }

  // The list and the views placed as the pane's parts (the list first or last).
  void PlaceList(QWidget* list);
  void PlaceChart(QWidget* view);
  QWidget* List() const { return list_; }
  // The parts' sizes from the position again (after a part was shown or hidden).
  void Rearrange();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The position as the limits allow; false when the window is too small for both minima.
  bool clamp(int* pos) const;

  CTV_UIController* owner_;
  QPointer<QWidget> list_;
  int pos_ = -1;
  // The list's extent, kept across resizes.
  int listExtent_ = -1;
};

class CTV_VertSplitPane final : public CTVSplitter {
 public:
  CTV_VertSplitPane(CTV_UIController* owner, QWidget* parent) : CTVSplitter(Qt::Horizontal, owner, parent) {}
};

class CTVSplitPane final : public CTVSplitter {
 public:
  CTVSplitPane(CTV_UIController* owner, QWidget* parent) : CTVSplitter(Qt::Vertical, owner, parent) {}
};

}  // namespace tvo
