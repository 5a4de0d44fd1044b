// The signal panes of the signal view: the common pane over the active graph box (context menus,
// commands, per-unit label stores, extremum labels, the About box and the rebuilding of graphs),
// the splitter between the graph panel and the signal list, the waveform pane, and the two
// pictures the panes draw through (the tiled waveform picture and the spectrum waterfall).
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "qxchart/axes.h"
#include "qxchart/axeset.h"
#include "qxchart/cursor.h"
#include "qxchart/dragtools.h"
#include "qxchart/graphbox.h"
#include "qxchart/infobar.h"
#include "qxchart/pickers.h"
#include "qxchart/pict.h"
#include "qxchart/scale.h"
#include "signaldata.h"
#include "uioptions.h"

class QCheckBox;
class QRadioButton;

namespace svo {

class CSVMenuManager;
class CSV_DOSignal;
class CSV_DOSignalArray;
class CSV_DataAttr;
struct ElementMask;

// The caption of a unit axis: for a unit that is not a vibration unit "mV" for 104, else none;
// for a vibration unit the name of the unit index's kind in the system of units (1 metric).
// found tells whether there is a caption.
QString GetUnitAxisCaption(LANGID language, int unitIndex, int unitCode, int system, bool* found);

// How many extremum labels each of `graphs` graphs gets when `requested` are asked for and the
// graph at `active` is the active one: n / g each with the rest to the active graph; with fewer
// labels than graphs one each, the active graph first and then the others in picture order, so
// never more than asked.
std::vector<int> DistributeExtremumLabels(int requested, int graphs, int active);

// The status bar of a pane: the chart framework's information bar; the children a pane puts on it
// lie inside its vertical border.
class CSVStatusBar : public qx::chart::CInfoBar {
 public:
  using CInfoBar::CInfoBar;
  static constexpr int kBorder = 1;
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
  // The next ShowSignals builds the graphs anew (the signals changed).
  void ClearBuilt() { built_ = false; }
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
  // Single-pane mode: kTop or kBottom fills the splitter and the other pane is hidden; kBoth
  // shows both with the bar between them.
  enum { kBoth = -1, kTop = 0, kBottom = 1 };
  void SetSinglePaneMode(int pane);
  int GetSinglePaneMode() const { return single_; }
  QWidget* TopPane() const { return top_; }
  QWidget* BottomPane() const { return bottom_; }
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
  int wantedBottom_ = -1;  // the bottom pane's height last asked for, -1 none
  int minPane_ = 0;
  bool fullDrag_ = false;
  bool armed_ = false;        // the first call only arms the bottom-aligned distance
  int bottomDistance_ = -1;   // the list's height kept on resizing
  bool dragging_ = false;
  int dragOffset_ = 0;
  int ghost_ = -1;
  int single_ = kBoth;
};

// The waveform options dialog (page 0 data view, 1 Y, 2 X): edits the options, answers a
// negative value when it failed. The real dialog unless tests set another.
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
  bool captionMs_ = false;  // the unit the time caption was made in
};

// ---- The spectrum pane ----

// The decibel references of the unit indexes 0..3 and the decibel factor, shared by every control
// of the process: 1e-6, 5e-5, 3e-4, 0.1 and 10 until setTransParamsToDb replaces the references
// of the units 0, 1 and 2 and the factor.
struct SV_DbParams {
  std::array<double, 4> references = {1e-6, 5e-5, 3e-4, 0.1};
  double factor = 10.0;
};
SV_DbParams& DbParams();
void SetTransParamsToDb(double displacement, double velocity, double acceleration, double factor);

// The band fill's raster operation 0x008E1D7C, bit by bit: where the brush bit is 1 the source
// and the destination, where it is 0 the source or the destination.
inline uint32_t BandFillRop(uint32_t brush, uint32_t source, uint32_t destination) {
  return (brush & source & destination) | (~brush & (source | destination));
}
// The device rectangle of the image combined with the fill colour through that operation and
// the brush colour (pixels of the brush colour take the fill colour, others are mixed with it).
void FillBandArea(QImage& image, const QRect& deviceRect, COLORREF fill, COLORREF brush);

// A band drawn by the last drawing pass: its area (logical units, top the larger y) and caption.
struct SV_BandCaption {
  RECT rect = {0, 0, 0, 0};
  QString text;
};

// The graph of one spectrum: the spectrum mask of its element and the bands of its signal drawn
// over it (2-D only), each erased by copying back what lay under it.
class CSpectrumGraph : public qx::chart::CSimpleDataGraphT<float, double> {
 public:
  CSpectrumGraph(qx::chart::CAxe* axeX, qx::chart::CAxe* axeY, const float* data, int count, double start,
                 double step, qx::chart::CUIOptions* attributes);
  ~CSpectrumGraph() override;

  bool GetYRange(double x1, double x2, double* min, double* max) const override;
  void DrawExtra(qx::chart::ChartDC* dc, bool draw) override;
  void GetExtents(int unitIndex, double* yMin, double* yMax, double* xMin, double* xMax) override;
  virtual void DrawMask(qx::chart::ChartDC* dc, bool draw);
  virtual void FreeMaskBitmaps();
  void DrawBand(qx::chart::ChartDC* dc, int index, bool draw);
  static QString GetBandCaption(const BandInstance& band, const CSV_DOSignalArray* array, LANGID language);

  const std::vector<SV_BandCaption>& Captions() const { return captions_; }
  // The saved mask segments in saving order, and the save-unders of a band (fill, left line,
  // right line).
  const std::vector<qx::chart::SavedBox>& MaskSegments() const { return maskSaved_; }
  const std::array<qx::chart::SavedBox, 3>* BandSaved(int index) const;

 private:
  CSV_UIOptions* Options() const;
  CSV_DOSignal* Signal() const { return static_cast<CSV_DOSignal*>(dataObject_); }
  const ElementMask* Mask() const;
  const CSV_SpectrumAttr* Attr() const;
  void SaveAndLine(qx::chart::ChartDC* dc, POINT a, POINT b);

  std::vector<SV_BandCaption> captions_;
  std::vector<qx::chart::SavedBox> maskSaved_;
  std::vector<std::array<qx::chart::SavedBox, 3>> bandSaved_;
  std::vector<std::array<QImage, 3>> bandSpare_;  // the save-unders' pixels kept between passes
  std::vector<QImage> maskSpare_;                 // the mask segments' pixels, likewise
};

// The run-speed dialog (template 238): the value in Hz or rpm and whether to save it, over the
// working values of the options.
class CSV_RunSpeedDlg : public QDialog, public qx::chart::IEditKillFocusSink {
 public:
  explicit CSV_RunSpeedDlg(QWidget* parent = nullptr);
  void SetOptions(CSV_UIOptions* options) { options_ = options; }
  // Modal over the owner: IDOK or IDCANCEL.
  int DoModal(QWidget* owner);
  void OnInitDialog();
  void OnUnitClicked(int id);
  void accept() override;
  void OnEditKillFocus(qx::chart::CRangeEdit*) override {}
  qx::chart::CRangeEdit* ValueEdit() const { return edit_; }
  const qx::chart::CGrFont& BoldFont() const { return font_; }

 private:
  void Build();

  CSV_UIOptions* options_ = nullptr;
  qx::chart::CRangeEdit* edit_ = nullptr;
  qx::chart::CGrFont font_{nullptr, 9};
  QRadioButton* hz_ = nullptr;
  QRadioButton* rpm_ = nullptr;
  QCheckBox* save_ = nullptr;
  QLabel* shaft_ = nullptr;
  QLabel* date_ = nullptr;
};

// The spectrum options dialog (page 0 data view, 1 Y, 2 X): edits the options, answers a negative
// value when it failed. The real dialog unless tests set another.
using SpectrumOptionsDialog = std::function<int(CSV_UIOptions& options, int startPage, QWidget* owner)>;

// The spectrum pane: spectra (type 1) and envelope spectra (type 2) in hertz, rpm or orders of a
// run speed, flat or as a waterfall with its profile, with masks, bands and the status bar of the
// active spectrum.
class CSpectrumView : public CSVPane {
 public:
  using AxeSet = qx::chart::CAxeXYSet<qx::chart::CParLineAxeXWithScaleMult, qx::chart::CParLineAxeY,
                                      qx::chart::CParLogAxeXWithScaleMult, qx::chart::CDbAxeY>;
  // The frequency modes.
  enum { kHertz = 0, kRpm = 1, kOrders = 2 };

  explicit CSpectrumView(QWidget* parent = nullptr);
  ~CSpectrumView() override;

  // ---- Graph box slots ----
  qx::chart::IScaleSetController* GetScaleController() override { return axes_.get(); }
  void OnRotateEnd() override;
  bool HasFocus() override;
  void DestroyBox() override;
  qx::chart::CPict* GetPict() override { return pict_.get(); }
  qx::chart::CCursor* GetCursor() override { return &cursor_; }
  void OnCursorMoved() override;
  int OnPaint() override;
  void InvalidatePicture() override {
    if (pict_) pict_->InvalidateDrawing();
  }
  void ResetPicture() override {
    if (pict_) pict_->ResetLayout();
  }
  qx::chart::CDragScale* GetDragScaleX() override { return dragX_.get(); }
  qx::chart::CDragScale* GetDragScaleY() override { return dragY_.get(); }
  qx::chart::CDragRotate* GetDragRotate() override;
  void NoteMouseMove() override { mouseMoved_ = true; }
  void Refresh() override;
  void UpdateStatusBar() override;

  // ---- Pane operations ----
  CSV_DataAttr* GetDataAttr() const override { return Attr(); }
  void SetAxisRanges(double yMin, double yMax, double xMin, double xMax, double xStep) override;
  void OnRunSpeedSelected() override { ApplyRunSpeedSelection(); }
  void ShowSignals(int type, int unitIndex, const SV_SortKey& key) override;
  bool CreateGraphs(int unitIndex, double* yMin, double* yMax, double* xMin, double* xMax, double* xStep) override;
  void UpdateFrequencyRange() override;
  void ApplyAxisAttr() override;
  void SortGraphs(const SV_SortKey& key) override;
  bool UpdateCaptions() override;
  bool Deactivate() override;
  void ExecuteCommand(int command, CSVMenuManager* menus) override;
  void OnCommand(int command) override;
  bool LayoutStatusBar() override;
  bool SetXCaption() override;
  void ApplyViewPropChange(int kind) override;
  bool Create(QWidget* parent, CSVStatusBar* statusBar, CSV_UIOptions* options, CSVMenuManager* menus,
              CSV_DOSignalArray* array) override {
    return Create(parent, statusBar, options, menus, array, nullptr);
  }
  bool Create(QWidget* parent, CSVStatusBar* statusBar, CSV_UIOptions* options, CSVMenuManager* menus,
              CSV_DOSignalArray* array, qx::chart::CProfileView* profile);

  // ---- Frequency units ----
  int FrequencyMode() const;
  void SetFrequencyUnit(int command, bool redraw);
  // The largest run speed of the displayed signals (rpm), 1 without one.
  double LargestRunSpeed() const;

  // ---- Status bar and run speeds ----
  void ClearStatusTexts();
  void UpdateRunSpeedLabel();
  LONG ApplyRunSpeedSelection();
  LONG OnShaftChanged();
  // 0 with the refined peak, 1 without an active spectrum or peak, else the library's error.
  HRESULT RefinePeakAtCursor(double& amplitude, double& frequency);
  void CorrectPeak();
  void EditRunSpeed(bool assign);
  // The red readout of a peak correction is shown until the next cursor move.
  bool IsPeakReadoutShown() const { return peakShown_; }

  // ---- Waterfall and profile ----
  bool IsProfileShown() const;
  void UpdateProfile(bool labels, bool count, bool valueAxis, bool graph);
  void UpdateProfileLabels();
  void UpdateProfileCount();
  void UpdateProfileValueAxis();
  // The profile's graph of the values at the cursor's column, and what assistive technologies read
  // of it: the cursor's frequency as its name, each spectrum's label and value as its description.
  void UpdateProfileGraph();

  void SetOptionsDialog(SpectrumOptionsDialog dialog) { dialog_ = std::move(dialog); }
  bool OnKeyDown(int key, Qt::KeyboardModifiers modifiers);

  CSpectrum3DPict* GetSpectrumPict() const { return pict_.get(); }
  AxeSet* GetAxeSet() const { return axes_.get(); }
  qx::chart::CAxeScale& FrequencyScale() { return *frequency_; }
  qx::chart::CAxeScale& AmplitudeScale() { return *amplitude_; }
  qx::chart::CCrossCursor& Cursor() { return cursor_; }
  QComboBox* ShaftList() const { return shafts_; }
  QLabel* RunSpeedText() const { return runSpeedText_; }
  qx::chart::CProfileView* ProfilePane() const { return profile_; }
  CSV_RunSpeedDlg& RunSpeedDialog() { return runSpeedDlg_; }
  bool MouseMoved() const { return mouseMoved_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  CSV_SpectrumAttr* Attr() const;
  void CreateSignalGraphs(CSV_DOSignal* signal, int unitIndex, int type, double* yMin, double* yMax, double* xMin,
                          double* xMax, double* xStep);
  void RunOptionsDialog(int page);
  void ProfileAfter();
  double CursorCentre();
  CSV_DOSignal* ActiveSignal() const;
  // The active spectrum's record and the array passed to the library (a waveform's own spectrum:
  // its full length).
  const DataRecord* ActiveRecord(IFloatArray** array) const;
  QString BandText(CSV_DOSignal* signal, const DataRecord* record, bool filtered, double low, double high);
  void DrawPeakReadout(double amplitude, double frequency);
  // The cursor's frequency as the status bar shows it ("F:50.00 Hz").
  QString frequencyReadout() const;
  QString profileLabel(const CSV_DOSignal* s) const;

  std::unique_ptr<qx::chart::CAxeScale> frequency_;
  std::unique_ptr<qx::chart::CAxeScale> amplitude_;
  std::unique_ptr<AxeSet> axes_;
  std::unique_ptr<CSpectrum3DPict> pict_;
  qx::chart::CCrossCursor cursor_{nullptr};
  std::unique_ptr<qx::chart::C3DDragScaleX> dragX_;
  std::unique_ptr<qx::chart::CDragScaleY> dragY_;
  std::unique_ptr<qx::chart::CDragRotate> dragRotate_;
  SpectrumOptionsDialog dialog_;
  CSV_RunSpeedDlg runSpeedDlg_;
  QPointer<QComboBox> shafts_;
  QPointer<QLabel> runSpeedText_;
  qx::chart::CProfileView* profile_ = nullptr;
  bool mouseMoved_ = false;
  bool peakShown_ = false;
  bool readoutPending_ = false;  // asked for before the picture was drawn
};

}  // namespace svo
