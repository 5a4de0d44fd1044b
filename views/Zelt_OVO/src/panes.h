// The panes of the orbit view beside the orbit pane: the information bars of the control, the
// common pane COVPane on the framework's interactive graph box (scroll bars, keys, mouse, drag
// scales, the label stores of the four unit kinds, the pane commands, the context menus and the
// About box) and the wave pane CWavePane, which shows the two waves of the pair in two strips,
// fills the information bars, keeps the tachometer selector and drives the orbit pane (the orbit
// shows exactly the visible samples, its axes copy the wave axis, its cursor follows the wave
// cursor, hand labels are kept in step).
#pragma once

#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "qxchart/axes.h"
#include "qxchart/axeset.h"
#include "qxchart/cursor.h"
#include "qxchart/dragtools.h"
#include "qxchart/graphbox.h"
#include "qxchart/infobar.h"
#include "qxchart/scale.h"
#include "wavegraph.h"

namespace ovo {

class COV_UIOptions;
class COV_DOWavePair;
class COVMenuManager;
class COrbitPane;

// An information bar: the chart framework's; the children a pane puts on it lie inside its
// horizontal and vertical border.
class COV_InfoBar : public qx::chart::CInfoBar {
 public:
  using CInfoBar::CInfoBar;
  static constexpr int kBorder = 2;
};

// The common pane. Input arriving before data is ignored by the readiness tests of the box.
class COVPane : public qx::chart::GraphBox {
 public:
  explicit COVPane(QWidget* parent = nullptr);
  ~COVPane() override;

  // ---- Box slots ----
  qx::chart::CUIOptions* GetOptions() override;
  qx::chart::CLabelStore* GetLabelStore() override { return &stores_[static_cast<size_t>(unitKind_)]; }
  void ShowAxisXMenu(int x, int y) override;
  void ShowAxisYMenu(int x, int y) override;
  void ShowGraphMenu(int x, int y) override;
  qx::chart::IGraphBoxOwner* GetOwnerWindow() override;
  void ShowAbout() override;
  int GetUnitIndex() override { return unitKind_; }

  // ---- Pane operations ----
  // False when an argument is missing or the options report language 0.
  virtual bool Create(QWidget* parent, COV_InfoBar* bar1, COV_InfoBar* bar2, COV_UIOptions* options,
                      COVMenuManager* menus, COV_DOWavePair* data);
  // The Y axis on the Y settings entry of the current unit kind, the X axis on the X entry, the
  // unit title and the time title.
  virtual bool BindAxesToUnit();
  virtual void SetDataRanges(double minValue, double maxValue, double firstTime, double lastTime, double minStep);
  virtual bool SetUnitTitle(int unitKind);
  virtual bool SetTimeTitle() = 0;
  virtual int LoadWaves(int unitKind) = 0;
  virtual bool RefreshTexts() = 0;
  virtual bool LayoutInfoBars(bool showSelector) = 0;
  // Level 4 nothing; 0-1 relayout; 2-3 recompute; then repainted.
  virtual void Redraw(int level);
  // Command 32778: both axes to full range, unless they are and the picture is past state 1.
  virtual void OnAutoScale(int command);
  // value: the state the command sets (a menu's check value).
  virtual int ExecuteCommand(int command, bool value);
  // Deletes the hand labels of the kind (all when hand is set).
  virtual void DeleteLabels(bool hand);
  // Sets the repaint-all flag, asks for a paint and updates the window.
  void InvalidatePane();
  // Redraws every label with the cursor hidden.
  void RedrawLabels();
  // The pane's cursor flags: shown, fixed, type.
  void ShowCursor(bool show);
  // The scroll bars as at creation: range 0..65535, page 65534, horizontal at 0, vertical at 2.
  void ResetScrollBars();

  int CurrentUnitKind() const { return unitKind_; }
  qx::chart::CLabelStore& Store(int unitKind) { return stores_[static_cast<size_t>(unitKind)]; }
  COV_UIOptions* Options() const { return options_; }
  COV_DOWavePair* Data() const { return data_; }
  COV_InfoBar* Bar1() const { return bar1_; }
  COV_InfoBar* Bar2() const { return bar2_; }
  COVMenuManager* Menus() const { return menus_; }
  bool RepaintAll() const { return repaintAll_; }
  void SetRepaintAll(bool on) { repaintAll_ = on; }
  // The last context menu asked for (32779, 32844, 32845; 0 none), for tests.
  int LastMenu() const { return lastMenu_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  qx::chart::IScale* ScaleX();
  qx::chart::IScale* ScaleY();
  // Picture with graphs in state 4.
  bool IsDrawn();

  std::array<qx::chart::CLabelStore, 4> stores_;
  int unitKind_ = 3;
  QFont labelFont_;
  COV_InfoBar* bar1_ = nullptr;
  COV_InfoBar* bar2_ = nullptr;
  COV_UIOptions* options_ = nullptr;
  COV_DOWavePair* data_ = nullptr;
  COVMenuManager* menus_ = nullptr;
  bool repaintAll_ = false;
  int lastMenu_ = 0;
};

// The data view options dialog of commands 32800, 32805 and 32824: the page recorded in the options
// (2 X, 1 Y, 0 data); a negative answer when it failed or was cancelled. None until the dialog
// exists: the commands then do nothing.
using OV_WaveOptionsDialog = std::function<int(COV_UIOptions& options, QWidget* owner)>;

class CWavePane : public COVPane {
 public:
  using AxeSet = qx::chart::CAxeXYSet<qx::chart::CSecLineAxeX, qx::chart::CTileParLineAxeY,
                                      qx::chart::CSecLineAxeX, qx::chart::CTileParLineAxeY>;
  // Samples never shown at either end of a wave (a filter's transients).
  static constexpr int kEdgeSamples = 33;

  explicit CWavePane(QWidget* parent = nullptr);
  ~CWavePane() override;

  // ---- Box slots ----
  qx::chart::IScaleSetController* GetScaleController() override { return axes_.get(); }
  qx::chart::CPict* GetPict() override { return pict_.get(); }
  qx::chart::CCursor* GetCursor() override { return &cursor_; }
  void OnCursorMoved() override;
  void InvalidatePicture() override;
  void ResetPicture() override;
  qx::chart::CDragScale* GetDragScaleX() override { return dragX_.get(); }
  qx::chart::CDragScale* GetDragScaleY() override { return dragY_.get(); }
  qx::chart::CDragRotate* GetDragRotate() override { return nullptr; }
  void Refresh() override;
  // The box's paint; a time title the axis changed to its own text is put back in the language.
  int OnPaint() override;
  void UpdateStatusBar() override { FillInfoBars(); }
  bool HasFocus() override;
  qx::chart::CLabel* AddLabelAtCursor() override;
  void RemoveLabelAtCursor() override;

  // ---- Pane ----
  using COVPane::Create;
  // False without orbit pane or when the pane base cannot be created.
  bool Create(QWidget* container, COV_InfoBar* bar1, COV_InfoBar* bar2, COV_UIOptions* options, COVMenuManager* menus,
              COV_DOWavePair* data, COrbitPane* orbit);
  bool SetTimeTitle() override;
  int LoadWaves(int unitKind) override;
  bool RefreshTexts() override;
  bool LayoutInfoBars(bool showSelector) override;
  void Redraw(int level) override;
  int ExecuteCommand(int command, bool value) override;
  void DeleteLabels(bool hand) override;

  // The two wave graphs for the unit kind; the ranges are widened over both.
  void AddWaveGraphs(int unitKind, double* minValue, double* maxValue, double* firstTime, double* lastTime,
                     double* minStep);
  void FillInfoBars();
  void UpdateCursorReadouts();
  // The tachometer number applied (-1 none).
  int ApplyTachometer();
  void UpdateRotationText();
  void SyncOrbit(bool window, bool axes);
  void SetCursorType(bool harmonic);
  // The wave and the orbit picture drop their graphs (the labels go into the store); the next load
  // builds them again.
  void DropGraphs();
  void SetOptionsDialog(OV_WaveOptionsDialog dialog) { dialog_ = std::move(dialog); }

  bool WavesLoaded() const { return loaded_; }
  void SetWavesLoaded(bool on) { loaded_ = on; }
  COrbitWavePict* GetWavePict() const { return pict_.get(); }
  AxeSet* GetAxeSet() const { return axes_.get(); }
  qx::chart::CZeroBasedScale& TimeScale() { return time_; }
  qx::chart::CSymScale& ValueScale() { return value_; }
  qx::chart::CTileLineCursor& Cursor() { return cursor_; }
  QComboBox* Selector() const { return selector_; }
  QLabel* RotationText() const { return rotation_; }
  COrbitPane* OrbitPane() const { return orbit_; }
  COV_WaveGraph* WaveGraph(int index) const;
  // The last orbit deviation result (0 none computed yet).
  HRESULT DeviationResult() const { return deviation_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  bool GraphPanelShown() const;
  bool HasPair() const;
  QString UnitName() const;
  bool UsesMilliseconds() const;
  // The time title in the options' language; true when it had to change.
  bool KeepTimeTitle();
  void ZoomX(int kind);
  void ZoomY(int kind);

  qx::chart::CZeroBasedScale time_;
  qx::chart::CSymScale value_;
  std::unique_ptr<AxeSet> axes_;
  std::unique_ptr<COrbitWavePict> pict_;
  qx::chart::CTileLineCursor cursor_{nullptr};
  std::unique_ptr<qx::chart::CDragScaleX> dragX_;
  std::unique_ptr<qx::chart::CTileDragScaleY> dragY_;
  COrbitPane* orbit_ = nullptr;
  QPointer<QComboBox> selector_;
  QPointer<QLabel> rotation_;
  bool loaded_ = false;
  HRESULT deviation_ = S_OK;
  OV_WaveOptionsDialog dialog_;
};

}  // namespace ovo
