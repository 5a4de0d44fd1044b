// The signal panes of the signal view: the common pane over the active graph box (context menus,
// commands, per-unit label stores, extremum labels, the About box and the rebuilding of graphs),
// the splitter between the graph panel and the signal list, the waveform pane, and the two
// pictures the panes draw through (the tiled waveform picture and the spectrum waterfall).
#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "qxchart/axes.h"
#include "qxchart/axeset.h"
#include "qxchart/cursor.h"
#include "qxchart/dragtools.h"
#include "qxchart/graphbox.h"
#include "qxchart/pict.h"
#include "qxchart/scale.h"
#include "signaldata.h"
#include "uioptions.h"

namespace svo {

class CSVMenuManager;
class CSV_DOSignal;
class CSV_DOSignalArray;
class CSV_DataAttr;

// The caption of a unit axis: for a unit that is not a vibration unit "mV" for 104, else none;
// for a vibration unit the name of the unit index's kind in the system of units (1 metric).
// found tells whether there is a caption.
QString GetUnitAxisCaption(LANGID language, int unitIndex, int unitCode, int system, bool* found);

// How many extremum labels each of `graphs` graphs gets when `requested` are asked for and the
// graph at `active` is the active one: n / g each with the rest to the active graph; with fewer
// labels than graphs one each, the active graph first and then the others in picture order, so
// never more than asked.
std::vector<int> DistributeExtremumLabels(int requested, int graphs, int active);

// The status bar of a pane: parts given by their right edges (-1: up to the end), each a text
// drawn by the bar itself (a changed text repaints the bar; an unchanged one costs a comparison).
class CSVStatusBar : public QWidget {
 public:
  explicit CSVStatusBar(QWidget* parent = nullptr);
  void SetParts(const std::vector<int>& rightEdges);
  const std::vector<int>& Parts() const { return edges_; }
  void SetText(int part, const QString& text);
  QString Text(int part) const;
  int PartCount() const { return static_cast<int>(texts_.size()); }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  std::vector<int> edges_;
  std::vector<QString> texts_;
};

// A picture whose graphs are sorted by the signal comparator over their signals.
class ISV_SortedPict {
 public:
  virtual void SortBySignals(const SV_SortKey& key) = 0;

 protected:
  ~ISV_SortedPict() = default;
};

// The waveform picture: one tile a graph, the first graph in the top tile.
class CWavePict : public qx::chart::CTilePict, public ISV_SortedPict {
 public:
  using CTilePict::CTilePict;
  void SortBySignals(const SV_SortKey& key) override;
  QString GetValueText(const qx::chart::CLabel* label) const override;
  QString GetArgumentText(const qx::chart::CLabel* label) const override;
};

// The spectrum picture: a waterfall in 3-D, flat otherwise, with captions of the signals' parts
// that differ and the frequencies of each graph in orders of its own run speed when asked.
class CSpectrum3DPict : public qx::chart::C3DPict, public ISV_SortedPict {
 public:
  using C3DPict::C3DPict;
  void SortBySignals(const SV_SortKey& key) override;
  void ResetLayout() override;
  QString GetGraphCaption(const qx::chart::CGraph* graph) const override;
  QString GetGraphSubCaption(const qx::chart::CGraph* graph) const override;
  bool AcceptGraph(qx::chart::CGraph* graph) override;
  bool GetLabelPosition(const qx::chart::CLabel* label, const qx::chart::CGraph* graph, POINT* p) const override;
  QString GetValueText(const qx::chart::CLabel* label) const override;
  QString GetArgumentText(const qx::chart::CLabel* label) const override;
  bool FindCaptionAt(POINT* p, QString* text) const override;

  CSV_UIOptions* GetViewOptions() const;
  // Plant, station, shop, machine, point code.
  const std::array<bool, 5>& SharedParts() const { return shared_; }

 private:
  bool showsOrders() const;
  bool showsHz() const;
  // Puts the X multiplier of the graph's run speed in place; false without one.
  bool applyMultiplier(const qx::chart::CGraph* graph) const;
  const qx::chart::CGraph* graphOf(const qx::chart::CLabel* label) const;

  std::array<bool, 5> shared_ = {true, true, true, true, true};
};

// The common signal pane.
class CSVPane : public qx::chart::GraphBox {
 public:
  explicit CSVPane(QWidget* parent = nullptr);
  ~CSVPane() override;

  // ---- Graph box slots ----
  qx::chart::CUIOptions* GetOptions() override { return options_; }
  qx::chart::CLabelStore* GetLabelStore() override { return &stores_[static_cast<size_t>(unitIndex_)]; }
  bool HasFocus() override;
  void ShowAxisXMenu(int x, int y) override;
  void ShowAxisYMenu(int x, int y) override;
  void ShowGraphMenu(int x, int y) override;
  qx::chart::IGraphBoxOwner* GetOwnerWindow() override;
  void ShowAbout() override;
  int GetUnitIndex() override { return options_ ? options_->unitIndex() : 0; }

  // ---- Pane operations ----
  virtual int GetSignalType() const { return options_ ? options_->signalType() : -1; }
  virtual CSV_DataAttr* GetDataAttr() const;
  virtual void SetAxisRanges(double yMin, double yMax, double xMin, double xMax, double xMinSpan);
  virtual bool Create(QWidget* parent, CSVStatusBar* statusBar, CSV_UIOptions* options, CSVMenuManager* menus,
                      CSV_DOSignalArray* array);
  virtual void ApplyAxisAttr();
  virtual void SortGraphs(const SV_SortKey& key);
  virtual void ExecuteCommand(int command, CSVMenuManager* menus);
  virtual void OnCommand(int command);
  virtual bool SetUnitCaption(int unitType);
  virtual void ApplyViewPropChange(int kind);
  virtual void OnRunSpeedSelected() {}
  virtual void UpdateFrequencyRange() {}
  virtual void ShowSignals(int type, int unitIndex, const SV_SortKey& key) = 0;
  virtual bool CreateGraphs(int unitIndex, double* yMin, double* yMax, double* xMin, double* xMax, double* xStep) = 0;
  virtual bool UpdateCaptions() = 0;
  virtual bool LayoutStatusBar() = 0;
  virtual bool SetXCaption() = 0;
  virtual bool Activate() { return true; }
  virtual bool Deactivate() { return true; }

  void RedrawLabels();
  void DeleteLabels(bool hand, bool automatic);
  void ShowExtremums();
  // Automatic labels at the found points, at most count.
  void AddExtremumLabels(qx::chart::ChartDC* dc, qx::chart::CGraph* graph,
                         const std::vector<qx::chart::ExtremumRec>& found, int count);

  // The X-axis, Y-axis and plot-area popups and the graph's signal handed to the last menu (tests).
  int LastPopup() const { return lastPopup_; }
  CSV_UIOptions* Options() const { return options_; }
  CSV_DOSignalArray* Signals() const { return signals_; }
  CSVStatusBar* StatusBar() const { return statusBar_; }
  bool IsBuilt() const { return built_; }
  int PaneUnitIndex() const { return unitIndex_; }
  qx::chart::CLabelStore& Store(int unitIndex) { return stores_[static_cast<size_t>(unitIndex)]; }
  const QFont& LabelFont() const { return labelFont_; }
  void SetFocusWindow(QWidget* w) { focus_ = w; }

 protected:
  bool CreatePaneWindow(QWidget* parent);
  // Graphs rebuilt for the type and unit when they changed (always for envelope spectra).
  bool BuildGraphs(qx::chart::CPict* pict, qx::chart::IAxeSetXY* axes, int type, int unitIndex,
                   const SV_SortKey& key);
  bool IsDrawn();
  void Repaint();
  qx::chart::IScale* ScaleX();
  qx::chart::IScale* ScaleY();
  qx::chart::LabelOptions* LabelAttr();
  // The cursor switches of the current signal type.
  CursorFlags* CursorState();
  void keyPressEvent(QKeyEvent* e) override;

  bool wantH_ = true;
  bool wantV_ = true;
  CSVStatusBar* statusBar_ = nullptr;
  CSV_UIOptions* options_ = nullptr;
  CSV_DOSignalArray* signals_ = nullptr;
  bool built_ = false;
  int unitIndex_ = 3;
  std::array<qx::chart::CLabelStore, 4> stores_;
  QFont labelFont_;
  CSVMenuManager* menus_ = nullptr;
  QWidget* focus_ = nullptr;
  int lastPopup_ = 0;
};

// The splitter below the tool bar: the graph panel above the bar, the signal list below it. The
// list keeps its height when the control is resized; while the bar is dragged a ghost bar shows
// where it would go and the panes follow on release.
class CSVSplitPane : public QWidget {
 public:
  static constexpr int kBarWidth = 4;
  static constexpr int kBarEdge = 0;

  CSVSplitPane() = default;
  bool Create(QWidget* parent, const QRect& rect, CSV_UIOptions* options);
  void SetPanes(QWidget* top, QWidget* bottom);
  int GetGraphPanelMinHeight() const { return options_ ? options_->GetGraphMinHeight() : 0; }
  int GetSignalListMinHeight() const { return options_ ? options_->GetListMinHeight() : 0; }
  bool SetSplitterPosLimited(int position, bool update);
  void SetSignalListHeight(int height);

  int GetSplitterPos() const { return pos_; }
  int GetMinPaneSize() const { return minPane_; }
  bool IsFullDrag() const { return fullDrag_; }
  // The ghost bar's top while dragging, -1 otherwise.
  int GhostBar() const { return dragging_ ? ghost_ : -1; }

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void layoutPanes();
  bool overBar(int y) const { return y >= pos_ && y < pos_ + kBarWidth + kBarEdge; }

  CSV_UIOptions* options_ = nullptr;
  QWidget* top_ = nullptr;
  QWidget* bottom_ = nullptr;
  int pos_ = -1;
  int minPane_ = 0;
  bool fullDrag_ = false;
  bool armed_ = false;        // the first call only arms the bottom-aligned distance
  int bottomDistance_ = -1;   // the list's height kept on resizing
  bool dragging_ = false;
  int dragOffset_ = 0;
  int ghost_ = -1;
};

// The waveform options dialog (page 0 data view, 1 Y, 2 X): edits the options, answers a
// negative value when it failed. The real dialog comes with the option dialogs; tests set one.
using WaveOptionsDialog = std::function<int(CSV_UIOptions& options, int startPage, QWidget* owner)>;

// The waveform pane: waves (type 0) and cepstra (type 3), one tile a graph.
class CWaveView : public CSVPane {
 public:
  using AxeSet = qx::chart::CAxeXYSet<qx::chart::CSecLineAxeX, qx::chart::CTileParLineAxeY,
                                      qx::chart::CSecLineAxeX, qx::chart::CTileParLineAxeY>;
  explicit CWaveView(QWidget* parent = nullptr);
  ~CWaveView() override;

  qx::chart::IScaleSetController* GetScaleController() override { return axes_.get(); }
  qx::chart::CPict* GetPict() override { return pict_.get(); }
  qx::chart::CCursor* GetCursor() override { return &cursor_; }
  void OnCursorMoved() override { UpdateCursorReadout(); }
  void InvalidatePicture() override {
    if (pict_) pict_->InvalidateDrawing();
  }
  void ResetPicture() override {
    if (pict_) pict_->ResetLayout();
  }
  qx::chart::CDragScale* GetDragScaleX() override { return dragX_.get(); }
  qx::chart::CDragScale* GetDragScaleY() override { return dragY_.get(); }
  qx::chart::CDragRotate* GetDragRotate() override { return nullptr; }
  void UpdateStatusBar() override;
  int OnPaint() override;

  void ShowSignals(int type, int unitIndex, const SV_SortKey& key) override;
  bool CreateGraphs(int unitIndex, double* yMin, double* yMax, double* xMin, double* xMax, double* xStep) override;
  bool Create(QWidget* parent, CSVStatusBar* statusBar, CSV_UIOptions* options, CSVMenuManager* menus,
              CSV_DOSignalArray* array) override;
  bool UpdateCaptions() override;
  void ExecuteCommand(int command, CSVMenuManager* menus) override;
  bool LayoutStatusBar() override;
  bool SetUnitCaption(int unitType) override;
  bool SetXCaption() override;

  void UpdateCursorReadout();
  void ClearStatusBar();
  // The keypad's plus and minus zoom (with Ctrl the amplitude); true when handled.
  bool OnZoomKey(int key, Qt::KeyboardModifiers modifiers);
  void SetOptionsDialog(WaveOptionsDialog dialog) { dialog_ = std::move(dialog); }

  CWavePict* GetWavePict() const { return pict_.get(); }
  AxeSet* GetAxeSet() const { return axes_.get(); }
  qx::chart::CZeroBasedScale& TimeScale() { return *time_; }
  qx::chart::CSymScale& AmplitudeScale() { return *amplitude_; }
  qx::chart::CTileLineCursor& Cursor() { return cursor_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void AddWaveGraphs(CSV_DOSignal* signal, int unitIndex, double* yMin, double* yMax, double* xMin, double* xMax,
                     double* xStep);
  void AddCepstrumGraph(CSV_DOSignal* signal, int unitIndex, double* yMin, double* yMax, double* xMin,
                        double* xMax, double* xStep);
  void AddGraph(CSV_DOSignal* signal, const float* data, int count, double x0, double dx, const GUID& id,
                double* yMin, double* yMax, double* xMin, double* xMax, double* xStep);
  void RunOptionsDialog(int page);
  double CursorCentre();
  bool UsesMilliseconds() const;
  // The parameter over [t0, t1] of the record; false when the mathematics call fails.
  bool Parameter(CSV_DOSignal* signal, const DataRecord* record, int kind, double t0, double t1, double* value);

  std::unique_ptr<qx::chart::CZeroBasedScale> time_;
  std::unique_ptr<qx::chart::CSymScale> amplitude_;
  std::unique_ptr<AxeSet> axes_;
  std::unique_ptr<CWavePict> pict_;
  qx::chart::CTileLineCursor cursor_{nullptr};
  std::unique_ptr<qx::chart::CDragScaleX> dragX_;
  std::unique_ptr<qx::chart::CTileDragScaleY> dragY_;
  WaveOptionsDialog dialog_;
  // The whole-record text of part 0, the texts of the parameter, and what they were made for.
  struct WholeRecord {
    const void* record = nullptr;
    int unitIndex = -1;
    double t0 = 0.0, t1 = 0.0;
    int kind = -1;
    int type = -1;
    LANGID language = 0;
    bool envelope = false;
    QString name, unit, ms, text;
  } whole_;
  // The cursor readout last shown.
  struct Readout {
    double value = 0.0, time = 0.0;
    bool ms = false;
    QString xTitle, yTitle, tText, yText;
  };
  std::optional<Readout> readout_;
};

}  // namespace svo
