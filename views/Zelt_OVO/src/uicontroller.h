// The user interface of the orbit view: the splitter with two minimum widths, the view container
// (orbit pane left, wave pane right) and the user-interface controller, which creates the tool
// bar, the two information bars, the container and the panes, lays them out by the panel set,
// applies the configuration, keeps the drop target of the orbit pane, routes the commands of the
// menus and the tool bar, and carries out the operations of the automation objects.
//
// Operations answer HRESULTs: 0 done, 1 (S_FALSE) nothing done because the view holds no drawn
// pair, negative errors.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "Zelt_OVO/Zelt_OVO.h"
#include "menus.h"
#include "orbitpane.h"
#include "panes.h"
#include "qx/oledrag.h"
#include "qx/comptr.h"
#include "qxchart/drawing.h"
#include "qxchart/graphbox.h"
#include "qxchart/uioptions.h"

namespace ovo {

class COV_UIOptions;
class COV_DOWavePair;
class COV_UIController;

// The user-interface codes of the controller.
inline constexpr HRESULT OVO_E_LANG_TOOLBAR = static_cast<HRESULT>(0x80001002u);
inline constexpr HRESULT OVO_E_LANG_MENUS = static_cast<HRESULT>(0x80001003u);
inline constexpr HRESULT OVO_E_MENUS = static_cast<HRESULT>(0x80001005u);
inline constexpr HRESULT OVO_E_TOOLBAR = static_cast<HRESULT>(0x80001006u);
inline constexpr HRESULT OVO_E_INFOBARS = static_cast<HRESULT>(0x80001007u);
inline constexpr HRESULT OVO_E_CONTAINER = static_cast<HRESULT>(0x80001009u);
inline constexpr HRESULT OVO_E_PANES = static_cast<HRESULT>(0x8000100Bu);
inline constexpr HRESULT OVO_E_NO_CONTROL = static_cast<HRESULT>(0x8000100Du);
inline constexpr HRESULT OVO_E_TOOLBAR_REBUILD = static_cast<HRESULT>(0x8000100Eu);
inline constexpr HRESULT OVO_E_TOOLBAR_ACTIONS = static_cast<HRESULT>(0x8000100Fu);
inline constexpr HRESULT OVO_E_MENU_ACTIONS = static_cast<HRESULT>(0x80001010u);
inline constexpr HRESULT OVO_E_LANG_PANE = static_cast<HRESULT>(0x80001012u);
inline constexpr HRESULT OVO_E_DROP_WINDOW = static_cast<HRESULT>(0x80001014u);

// A splitter with a vertical bar between a left and a right pane, each with a minimum width. The
// right pane keeps its width when the splitter is resized; the bar is dragged as a ghost bar and
// the panes follow on release; a double click does not move it.
class CVertSplitPane : public QWidget {
 public:
  static constexpr int kBarWidth = 4;
  static constexpr int kBarEdge = 0;

  CVertSplitPane() = default;
  // Stores the minimums; true at once when the window exists.
  virtual bool Create(QWidget* parent, const QRect& rect, int minLeft, int minRight);
  void SetPanes(QWidget* left, QWidget* right);
  // Clamped into the minimums; nothing while the splitter is narrower than both minimums. True
  // when the position changed.
  bool SetSplitterPos(int position, bool update);
  void SetMinLeft(int width);
  void SetMinRight(int width);

  int SplitterPos() const { return pos_; }
  int MinLeft() const { return minLeft_; }
  int MinRight() const { return minRight_; }
  int CommonMin() const { return std::min(minLeft_, minRight_); }
  int InnerWidth() const { return width() - kBarWidth - kBarEdge; }
  // The ghost bar's left edge while dragging, -1 otherwise.
  int GhostBar() const { return dragging_ ? ghost_ : -1; }
  QWidget* LeftPane() const { return left_; }
  QWidget* RightPane() const { return right_; }
  void LayoutPanes();

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  // The end of a drag of the bar (the panes are laid out already).
  virtual void OnDragEnd() {}

 private:
  bool overBar(int x) const { return x >= pos_ && x < pos_ + kBarWidth + kBarEdge; }

  QWidget* left_ = nullptr;
  QWidget* right_ = nullptr;
  int pos_ = -1;
  int rightDistance_ = -1;
  int minLeft_ = 30;
  int minRight_ = 30;
  bool dragging_ = false;
  int dragOffset_ = 0;
  int ghost_ = -1;
};

// The splitter of the view: after a resize and after a drag the controller lays the view out.
class COV_ViewContainer : public CVertSplitPane {
 public:
  explicit COV_ViewContainer(COV_UIController* controller) : controller_(controller) {}

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void OnDragEnd() override;

 private:
  COV_UIController* controller_;
};

class COV_UIController : public qx::chart::CUIController {
 public:
  explicit COV_UIController(COV_UIOptions* options);
  ~COV_UIController() override;
  COV_UIController(const COV_UIController&) = delete;
  COV_UIController& operator=(const COV_UIController&) = delete;

  // ---- Lifecycle (the view's layout) ----
  HRESULT Create(COV_DOWavePair* data, QWidget* control, CWavePane* wave, COrbitPane* orbit, LANGID language,
                 bool largeImages);
  HRESULT Layout();
  HRESULT ApplyConfiguration();
  HRESULT EnableDropTarget(bool enable);
  void ShowToolbarMenu(int command);
  bool ShowOverflowMenu();
  void DestroyWindows();
  // Printing: the pane's picture laid out and drawn into the rectangle of the context, then laid
  // out for the window again at its next paint.
  void DrawPane(qx::chart::PassiveGraphBox* pane, qx::chart::ChartDC* dc, const RECT& rect);
  bool IsCreated() const { return control_ != nullptr; }

  // ---- Commands of the menus and the tool bar ----
  // 0x800A to 0x8011: the split buttons run their last command, 0x8010 prints without the
  // printer dialog, the others go to the wave pane; all only when data are ready.
  void OnToolButton(int command);
  // 0x801D to 0x8045 (the context menus' commands); the result tells whether something was done.
  bool OnCommand(int command);
  // The wave pane shows both waves drawn and the graph panel is shown.
  bool DataReady() const;

  // ---- Output ----
  qx::chart::CUIOptions* GetOptions() override;
  // The text of the printed header band: the trimmed header of the print parameters, a line break
  // when it is not empty, then the comment; empty when both are.
  static QString HeaderBandText(const qx::chart::OutputParams& out);
  // The view into the rectangle: the header band (the top tenth, only with a header text), the
  // information bars in bands scaled by the content width x 0.00078125, the graphs (orbit left,
  // waves right) in a band of min(rest, 1.17 x half the width), a frame around the content, which
  // keeps the proportions of the control's windows and is centred. hide: the wave picture draws
  // without its warnings for this drawing.
  virtual bool DrawToDC(qx::chart::ChartDC* dc, const RECT& rect, bool printing, bool hide);
  bool DrawPage(qx::chart::ChartDC* dc, const RECT& page, bool printing, bool hide) override {
    return DrawToDC(dc, page, printing, hide);
  }
  // False without the graph panel; without any printer the box 1247 under 2074; else the print
  // parameters, the printer dialog when asked and the document "OVO. Print". True when it ends well.
  bool Print(bool askPrinter) override;
  // The picture as a 1280 x 1024 bitmap file (command 0x803F); true when it was written.
  bool SaveBitmap();
  // The waves into a CSV file (false) or a workbook (true), commands 0x8041 and 0x8040.
  bool SaveData(bool workbook);
  static constexpr int kBitmapWidth = 1280;
  static constexpr int kBitmapHeight = 1024;

  // ---- Scales ----
  HRESULT SetLimitX(bool handmade, double min, double max);
  HRESULT SetLimitY(bool handmade, double min, double max);
  HRESULT SetRangeX(ULONG type, double min, double max);
  HRESULT SetRangeY(double min, double max);
  HRESULT ShowDialogX();
  HRESULT ShowDialogY();
  // ---- Cursor (E_NOTIMPL without the wave pane's cursor) ----
  HRESULT GetCursorShown(bool* shown);
  HRESULT GetCursorFixed(bool* fixed);
  HRESULT GetCursorType(ULONG* type);
  HRESULT ShowCursor(bool show);
  HRESULT SetCursorFixed(bool fixed);
  HRESULT SetCursorType(bool harmonic);
  // ---- Labels ----
  bool LabelsHorizontal() const;
  ULONG LabelComposition() const;
  HRESULT SetLabelDirection(bool horizontal);
  HRESULT SetLabelComposition(bool value, bool argument);
  // ---- Additional lines (results 1 when the request was overridden) ----
  HRESULT EnablePhaseMarks(bool show);
  HRESULT EnablePhaseMarksTracing(bool connect);
  HRESULT HideOrbit(bool hide);
  // ---- User properties and initialisation ----
  HRESULT SetUnitKind(int kind, bool force);
  int UnitKind() const;
  HRESULT SetFrequencyUnit(bool hz);
  bool FrequencyInHz() const;
  HRESULT SetLanguage(LANGID language);
  HRESULT SetSystemOfUnits(LONG system);
  HRESULT SetWavesCentering(bool centre);
  // ---- Storage ----
  HRESULT InitStorage(IStorage* user, IStorage* view);
  HRESULT LoadUserProp(IStorage* storage);
  HRESULT SaveUserProp(IStorage* storage);
  HRESULT LoadViewProp(IStorage* storage);
  HRESULT SaveViewProp(IStorage* storage);
  // ---- Others ----
  HRESULT ApplyUserProps();
  HRESULT OnDataLoaded(HRESULT result);
  void ShowUnitError(HRESULT code);
  void RedrawWaves(int level);
  // Commands 0x803A (device 0, screen) and 0x803B (1, printer): the view options dialog of the
  // device; after the screen's the waves are redrawn at the level of its end code.
  void ShowViewOptions(int device);
  void ApplyTachometerSelection();
  // The configuration setters (the options mark each changed value); the minimum widths reach the
  // container at once.
  HRESULT SetMinWaveWidth(LONG width);
  HRESULT SetMinOrbitWidth(LONG width);

  COV_UIOptions* Options() const { return options_; }
  QWidget* ControlWindow() const { return control_; }
  COVToolBar& ToolBar() { return toolBar_; }
  COVMenuManager& Menus() { return menus_; }
  COV_InfoBar* InfoBar1() const { return bar1_; }
  COV_InfoBar* InfoBar2() const { return bar2_; }
  COV_ViewContainer* Container() const { return container_; }
  CWavePane* WavePane() const { return wave_; }
  COrbitPane* OrbitPane() const { return orbit_; }
  COV_DOWavePair* Data() const { return data_; }
  bool HasDropTarget() const { return dropTarget_.get() != nullptr; }
  IDropTarget* DropTarget() const { return dropTarget_.get(); }

 protected:
  // The creation steps (tests put stand-ins in their place).
  virtual bool CreateMenus();
  virtual bool CreateToolBar();
  virtual bool CreateInfoBars(int top);
  virtual bool CreateContainer(int top);
  virtual bool CreatePanes();

 private:
  // The wave pane shows both waves, drawn.
  bool HasPair() const;
  // The outcome box of a save over the wave pane.
  void ShowSaveResult(UINT caption, bool ok, const std::string& error);
  void SetViewX(double lo, double hi);

  COV_UIOptions* options_;
  COVMenuManager menus_;
  COVToolBar toolBar_;
  QPointer<QWidget> control_;
  QPointer<COV_InfoBar> bar1_;
  QPointer<COV_InfoBar> bar2_;
  QPointer<COV_ViewContainer> container_;
  QPointer<CWavePane> wave_;
  QPointer<COrbitPane> orbit_;
  COV_DOWavePair* data_ = nullptr;
  qx::ComPtr<IDropTarget> dropTarget_;
  bool layingOut_ = false;
};

}  // namespace ovo
