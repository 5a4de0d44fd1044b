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

#include "cursor.h"
#include "dragscale.h"
#include "graphs.h"
#include "pane.h"
#include "pict.h"
#include "qx/ui/window.h"
#include "qxchart/captiontip.h"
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
  // The cursor and the drag scales of the view (none in the pane).
  virtual CCursor* GetCursor() const { return nullptr; }
  virtual CDragScale* GetDragX() const { return nullptr; }
  // The vertical drag scales: a drag in progress, the marker shown; the hover answers
  // CDragScale::kOutside when the point is not taken.
  virtual bool IsYDragging() const { return false; }
  virtual bool IsYDragShown() const { return false; }
  virtual int YDragHover(ChartDC*, POINT, bool) { return qx::chart::CDragScale::kOutside; }
  virtual void YDragBegin(POINT) {}
  virtual void YDragEnd(ChartDC*) {}
  // After painting, once the picture is drawn: a cursor with no place goes to the first record, after
  // a layout change to its record again (the relocation flag is cleared), else to its column. The
  // readouts follow when the cursor was placed; true then.
  virtual bool DrawCursor(ChartDC* dc);
  virtual void UpdateCursorReadout() {}
  virtual void UpdateStatusLine() {}
  // A hand label on the active graph at the cursor (its frequency and the record's value there);
  // null when there is no cursor, no active graph or the label exists.
  virtual CLabel* AddLabelAtCursor();
  // The active graph's label nearest to the cursor frequency is deleted.
  void RemoveLabelAtCursor();
  // The cursor moved by a cursor command (CCursor::kFirst ...); the readouts follow a move.
  bool MoveCursor(int command, int step);
  // The cursor to a logical point of the plot: the column of its argument (the Nyquist view: the
  // nearest point of the active curve).
  virtual bool MoveCursorTo(POINT at) { return MoveCursor(CCursor::kToColumn, at.x); }
  // The cursor type (false the first, true the second): with a picture, a window and another type,
  // a cursor on the screen is taken away, takes the type and is drawn again on the pane's image
  // (shown without drawing the picture anew); otherwise the type is only kept. True when the
  // cursor was drawn again.
  bool SetCursorType(bool second);
  // The relocation flag: the next cursor drawing places the cursor at its record again.
  bool CursorRelocate() const { return cursorRelocate_; }
  // The picture laid out anew (reset) or recomputed.
  virtual void RelayoutPicture(bool reset);
  // The picture laid out anew and the pane repainted.
  void Redraw() {
    RelayoutPicture(true);
    update();
  }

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
  // The unit (0 Hz, 1 rpm) is also the current label store; the cursor's unit selector follows (2
  // rpm, 1 Hz).
  virtual void SetFrequencyUnit(int unit);
  int GetFrequencyUnit() const { return unit_; }
  CTV_DataAttr* GetCurrentSettings() const;
  void OnPictureState(int state);

  // The pane's menu commands (scales, cursor, labels and label options, as the menu manager reports
  // the item's state); false for a command the views handle.
  virtual bool OnCommand(int command);

  // ---- Scrolling ----
  virtual void UpdateScrollBar(int bar);
  void ResetScrollBar(int bar);
  // bar 0 horizontal, 1 vertical; thumb the position of the thumb requests.
  virtual void OnScroll(int bar, int code, int count, int thumb = 0);
  QScrollBar* ScrollBar(int bar) const { return bar == 0 ? hbar_ : vbar_; }

  // ---- Labels across rebuilds (one store per frequency unit) ----
  // Every graph's labels into the current store with the graph's key; the picture's drawing list
  // is emptied.
  void StoreLabels();
  // Each graph found in the store takes its labels back (on the picture's list again); then the
  // store is cleared (labels of graphs that are gone are deleted).
  void RestoreLabels();
  void ClearLabelStore(int index);
  // Switches to store 0, 1 or 2 (the frequency unit's normally): the cursor's unit selector becomes 2
  // for a store other than 0, else 1, and the picture is laid out anew; nothing for the current store
  // of a set-up pane or an index outside 0..2.
  void SetLabelStore(int index);
  int LabelStoreIndex() const { return labelStoreIndex_; }
  // All three stores (a view empties them before its picture goes).
  void ClearLabelStores() {
    for (int i = 0; i < 3; ++i) ClearLabelStore(i);
  }
  const std::vector<TV_LabelStoreRecord>& LabelStore() const { return stores_[size_t(labelStoreIndex_)]; }

  // ---- The tooltip (none unless a view turns it on) ----
  // On a mouse move without a drag the picture gives the text at the point (FindCaptionAt); a
  // changed text becomes the pane's tooltip, no text turns the tooltip off.
  void SetToolTipEnabled(bool on) { hasToolTip_ = on; }
  bool HasToolTip() const { return hasToolTip_; }
  const QString& GetToolTipText() const { return toolTip_.Text(); }
  bool IsToolTipActive() const { return toolTip_.IsActive(); }

  // ---- Version and About ----
  // "Version " (5029) and the four parts of the version; 0, or 1 without a
  // version.
  int GetVersionText(QString* text) const;
  void ShowAbout();

  // ---- The pane services the graphs read ----
  // The pane attributes, the lines, the labels and the cursor from the current output's drawing set
  // of the options, the Nyquist options from the Nyquist settings; renewed before each painting.
  void RefreshAttrs();
  TV_PictAttr* GetPictAttr() override { return &pictAttr_; }
  TV_LineAttr* GetLineAttr(const CGraph*) override { return &lineAttr_; }
  TV_LabelAttr* GetLabelAttr() override { return &labelAttr_; }
  TV_CursorAttr* GetCursorAttr() override { return &cursorAttr_; }
  const TV_NyquistOptions* GetNyquistOptions() const override { return &nyquistOptions_; }
  double GetToleranceRadius() const override { return 0.0; }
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
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  // Whether the cursor is fixed (it then no longer follows the mouse).
  bool IsCursorFixed() const;
  // Whether the cursor is to be drawn (its "Show" state; shown without an owner).
  bool IsCursorToBeShown() const;
  // The cursor's frequency in Hz and the record value of a graph there; false without a record.
  bool CursorRecordValue(const CGraph* graph, double* frequency, double* value) const;
  // The context menus at the screen point.
  virtual void OnXAxisMenu(QPoint screen);
  virtual void OnYAxisMenu(QPoint screen);
  virtual void OnPlotMenu(QPoint screen);
  bool IsReady() const;
  // The image changed only by the cursor or a drag mark (drawn on it): the next painting shows it
  // without drawing the picture again, unless the picture was laid out anew meanwhile.
  void UpdateOverlay();
  // A bar's page and position (the range follows the page).
  void SetBar(int bar, int page, int position);
  // The position a scroll request asks for (line steps at most 257 units, bottom = maximum - page
  // + 1), clamped into the bar; false for an unknown request.
  bool ScrollTarget(int bar, int code, int count, int thumb, int* position) const;
  // The view window of `width` a bar position asks for inside lo..hi at k scroll units per value
  // (the vertical bar counts from the top), kept inside; false when its start moves from `start`
  // by one scroll unit or less (such a move is not applied).
  static bool ScrolledWindow(int bar, int position, double lo, double hi, double width, double k, double start,
                             double* newLo, double* newHi);

  CTV_UIController* owner_ = nullptr;
  CTVMenuManager* menus_ = nullptr;
  CTV_SignalArray* measures_ = nullptr;
  QWidget* infoBar_ = nullptr;
  QScrollBar* hbar_ = nullptr;
  QScrollBar* vbar_ = nullptr;
  bool created_ = false;
  bool cursorRelocate_ = false;
  bool overlayOnly_ = false;
  bool drawPending_ = false;  // a whole drawing asked for and not done yet
  int unit_ = 0;
  int labelStoreIndex_ = 0;
  bool hasToolTip_ = false;
  qx::chart::CaptionToolTip toolTip_;
  CGraph* toActivate_ = nullptr;
  QImage image_;
  std::array<std::vector<TV_LabelStoreRecord>, 3> stores_;
  TV_PictAttr pictAttr_;
  TV_LineAttr lineAttr_;
  TV_LabelAttr labelAttr_;
  TV_CursorAttr cursorAttr_;
  TV_NyquistOptions nyquistOptions_;
};

}  // namespace tvo
