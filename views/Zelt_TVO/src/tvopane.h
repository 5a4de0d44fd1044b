// The chart pane of the amplitude-phase view: the window that shows the Bode or
// the Nyquist picture and turns scroll bars, keys, mouse clicks and context
// menus into actions on it.
//
// CTVPane paints its picture through an off-screen image, keeps both scroll
// bars (0..65535) in step with the view's scales, makes graphs active and tells
// the controller's window
// ("SET_ACTIVE_MEASURE"), sets the base measure, sorts the picture by date,
// keeps the labels of each frequency unit across rebuilds and opens the context
// menus and the About box. The Bode and Nyquist views derive from it and supply
// the picture, the scales and the pane services.
#pragma once

#include <QImage>
#include <QScrollBar>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <vector>

#include "graphs.h"
#include "pane.h"
#include "pict.h"
#include "qx/ui/window.h"
#include "qxchart/scale.h"

namespace tvo {

class CTV_DataAttr;
class CTV_Measure;
class CTV_SignalArray;
class CTV_UIController;
class CTVMenuManager;

inline constexpr int kTvScrollRange = 65535;
inline constexpr double kTvScrollUnits = 65534.0;
// The scroll requests (SB_LINEUP ... SB_BOTTOM).
enum TV_ScrollCode {
  kTvLineUp = 0,
  kTvLineDown = 1,
  kTvPageUp = 2,
  kTvPageDown = 3,
  kTvThumbPosition = 4,
  kTvThumbTrack = 5,
  kTvTop = 6,
  kTvBottom = 7
};

// The labels of one graph kept while the picture is rebuilt, with the graph's track key.
struct TV_LabelStoreRecord {
  std::vector<CLabel*> labels;
  int32_t key = 0;
};

class CTVPane : public QWidget, public ITV_Pane {
 public:
  CTVPane();
  ~CTVPane() override;

  // False when an argument is missing or the owner has no language. Makes the
  // pane a child of the parent with both scroll bars at range 0..65535, page
  // 65534, positions 0 and 2.
  bool Create(QWidget* parent, QWidget* infoBar, CTV_UIController* owner, CTVMenuManager* menus,
              CTV_SignalArray* measures);

  // ---- What the views supply ----
  virtual CPict* GetPicture() const = 0;
  virtual qx::chart::IScale* GetXScale() const = 0;
  // The vertical scale the vertical scroll bar moves.
  virtual qx::chart::IScale* GetVerticalScale() const = 0;
  // The active graph changed (or did not): the views update their readouts.
  virtual void OnActiveChanged() {}
  // The picture laid out anew (reset) or recomputed.
  virtual void RelayoutPicture(bool reset);

  // ---- Graphs and measures ----
  // Ignored without a drawn picture, a graph or when it is already active; true
  // when the active graph changed (then, with notify, "SET_ACTIVE_MEASURE"
  // (pane, measure) to the notify window).
  bool SetActiveGraph(CGraph* graph, bool notify);
  // 0 when a graph of the measure (by its position) became active, 1 when there
  // is none.
  int ActivateMeasure(ULONG position);
  // The base flag on the graph's measure only (none for a null graph); true
  // when no measure belongs to the graph.
  bool SetBaseMeasure(const CGraph* graph);
  void SortByDate(bool descending);
  // The measure of a graph: the one whose position is the graph's track key.
  CTV_Measure* MeasureOf(const CGraph* graph) const;
  // Y data range (a, b), X data range (c, d) and the X scale's minimum span e.
  void SetScales(double a, double b, double c, double d, double e);
  virtual void SetFrequencyUnit(int unit);
  int GetFrequencyUnit() const { return unit_; }
  CTV_DataAttr* GetCurrentSettings() const;
  void OnPictureState(int state);

  // The pane's menu commands (scales, cursor, labels and label options, as the menu manager reports
  // the item's state); false for a command the views handle.
  virtual bool OnCommand(int command);

  // ---- Scrolling ----
  void UpdateScrollBar(int bar);
  void ResetScrollBar(int bar);
  // bar 0 horizontal, 1 vertical; thumb the position of the thumb requests.
  void OnScroll(int bar, int code, int count, int thumb = 0);
  QScrollBar* ScrollBar(int bar) const { return bar == 0 ? hbar_ : vbar_; }

  // ---- Labels across rebuilds (one store per frequency unit) ----
  // Every graph's labels into the current store with the graph's key; the picture's drawing list
  // is emptied.
  void StoreLabels();
  // Each graph found in the store takes its labels back (on the picture's list again); then the
  // store is cleared (labels of graphs that are gone are deleted).
  void RestoreLabels();
  void ClearLabelStore(int index);
  const std::vector<TV_LabelStoreRecord>& LabelStore() const { return stores_[size_t(unit_)]; }

  // ---- Version and About ----
  // "Version " (5029) and the four parts of the version; 0, or 1 without a
  // version.
  int GetVersionText(QString* text) const;
  void ShowAbout();

  // ---- The pane services the graphs read ----
  int GetChartType() const override;
  bool IsRpm() const override { return unit_ == 1; }
  CGraph* GetGraphToActivate() const override { return toActivate_; }
  void SetGraphToActivate(CGraph* graph) override { toActivate_ = graph; }

  CTV_UIController* Owner() const { return owner_; }
  CTVMenuManager* Menus() const { return menus_; }
  QWidget* InfoBar() const { return infoBar_; }
  HWND NotifyWindow() const;
  bool IsCreated() const { return created_; }
  void SetCreated(bool on) { created_ = on; }
  // The last drawn picture (device pixels of the plot area).
  const QImage& Image() const { return image_; }
  // The plot area's rectangle in device pixels and a device point in logical
  // units.
  QRect PlotArea() const;
  POINT ToLogical(QPoint device) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  // The context menus at the screen point.
  virtual void OnXAxisMenu(QPoint screen);
  virtual void OnYAxisMenu(QPoint screen);
  virtual void OnPlotMenu(QPoint screen);
  bool IsReady() const;

  CTV_UIController* owner_ = nullptr;
  CTVMenuManager* menus_ = nullptr;
  CTV_SignalArray* measures_ = nullptr;
  QWidget* infoBar_ = nullptr;
  QScrollBar* hbar_ = nullptr;
  QScrollBar* vbar_ = nullptr;
  bool created_ = false;
  bool cursorRelocate_ = false;
  int unit_ = 0;
  CGraph* toActivate_ = nullptr;
  QImage image_;
  std::array<std::vector<TV_LabelStoreRecord>, 3> stores_;
};

}  // namespace tvo
