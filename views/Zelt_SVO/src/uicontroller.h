// The user-interface controller of the signal view control: it owns the options, creates and
// lays out the control's child windows (tool bar, status bar, the main splitter with the graph
// panel above and the signal list below, the spectrum container with the spectrum pane and the
// profile strip), switches the active pane, the signal type and the unit, and keeps the tool bar,
// the list and the panes in step. Its notifications to the control are typed calls on the
// options' CSV_ControlWindow, made synchronously.
#pragma once

#include <QPointer>

#include "menus.h"
#include "panes.h"
#include "qxchart/graphbox.h"
#include "signallist.h"
#include "uioptions.h"

namespace svo {

class CSV_UIController;

// The second splitter of the graph panel: the spectrum pane above, the profile strip below. A
// resize or the end of a bar drag lays the container out again.
class CSV_SpectrumContainer : public CSVSplitPane {
 public:
  explicit CSV_SpectrumContainer(CSV_UIController* controller) : controller_(controller) {}

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  CSV_UIController* controller_;
};

// The codes of the user interface.
inline constexpr HRESULT SVO_E_MENUS = static_cast<HRESULT>(0x80001005);
inline constexpr HRESULT SVO_E_TOOLBAR = static_cast<HRESULT>(0x80001006);
inline constexpr HRESULT SVO_E_STATUSBAR = static_cast<HRESULT>(0x80001007);
inline constexpr HRESULT SVO_E_PANE_STATUSBAR = static_cast<HRESULT>(0x80001008);
inline constexpr HRESULT SVO_E_SPLITTER = static_cast<HRESULT>(0x80001009);
inline constexpr HRESULT SVO_E_SIGNALLIST = static_cast<HRESULT>(0x8000100A);
inline constexpr HRESULT SVO_E_PANE = static_cast<HRESULT>(0x8000100B);
inline constexpr HRESULT SVO_E_NO_WINDOW = static_cast<HRESULT>(0x8000100D);
inline constexpr HRESULT SVO_E_PANE_ACTIVATE = static_cast<HRESULT>(0x80002001);
inline constexpr HRESULT SVO_E_PANE_DEACTIVATE = static_cast<HRESULT>(0x80002002);

// The bands of the control's page (device units of the page) and the scale of one screen pixel.
struct SV_PageLayout {
  bool hasTitle = false;
  RECT title{};  // the comment band, the top tenth of the page
  RECT area{};   // the drawing area, fitted to the control's aspect and centred
  double scale = 0.0;
  RECT status{};  // the status bar band at the area's top
  bool hasList = false;
  RECT list{};   // the signal list band at the area's bottom
  RECT graph{};  // between the two
};
// The windows' sizes in screen pixels.
struct SV_PageWindows {
  int statusWidth = 0, statusHeight = 0;
  int splitterHeight = 0;
  int listHeight = 0;
  bool list = false;
};
SV_PageLayout ComputePageLayout(const RECT& page, bool comment, const SV_PageWindows& windows);
// The spectrum pane's shaft list and run-speed text printed side by side into the status bar band
// from its left edge, each as wide as its window's share of the status bar's width.
void PlaceStatusChildren(const RECT& band, int statusWidth, int shaftWidth, int textWidth, RECT* shaft, RECT* text);
// The area's height becomes q x its width, q = (status bar + splitter height) / status bar width;
// when that does not fit the width becomes height / q; centred horizontally.
void FitToControlAspect(RECT& area, const SV_PageWindows& windows);

class CSV_UIController : public qx::chart::CUIController {
 public:
  CSV_UIController();
  ~CSV_UIController() override;
  CSV_UIController(const CSV_UIController&) = delete;
  CSV_UIController& operator=(const CSV_UIController&) = delete;

  CSV_UIOptions& Options() { return options_; }

  // ---- Page output ----
  qx::chart::CUIOptions* GetOptions() override { return &options_; }
  // The comment band, the status bar, the signal list, a frame and the active pane's picture (the
  // profile strip below the waterfall); warnings of the picture off while suppressed.
  bool DrawPage(qx::chart::ChartDC* dc, const RECT& page, bool fitColumns, bool suppressWarnings) override;
  // One page in the document "SVO. Print"; false without the graph panel.
  bool Print(bool askPrinter) override;
  // The active pane's graphs to CSV files: the save parameters, the file dialog, one or several
  // files past the row limit, and the result box. Answers whether the files were written.
  bool ExportCsv();
  // The workbook export (command 32834): the same dialogs but the one-or-several-files question.
  bool ExportXls();
  SV_PageWindows PageWindows() const;

  // ---- Settings ----
  // The user attributes take the current state, then every record is saved; a negative result
  // is returned, else S_OK.
  HRESULT SaveUserProp(IStorage* storage);
  // Loads the records and applies them.
  HRESULT LoadUserProp(IStorage* storage);
  HRESULT InitStorage(IStorage* user, IStorage* view);
  // The loaded user attributes: system of units, run speeds in Hz, the active run speed, the
  // signal type and unit, the cursors, the list height.
  HRESULT ApplyUserSettings();

  // Creates every window in the control window and leaves the spectrum pane active with type 1
  // and unit index 0; E_INVALIDARG for a null pointer or language 0; stops at the first failure.
  HRESULT Init(CSV_DOSignalArray* array, QWidget* control, CSpectrumView* spectrum, CWaveView* wave,
               qx::chart::CProfileView* profile, LANGID language, bool largeImages);
  // Lets go of the windows before the control window destroys them with itself.
  void Detach();
  // Places the windows by the panel set; SVO_E_NO_WINDOW without a control window.
  HRESULT Layout();
  void LayoutSpectrumContainer();
  HRESULT ActivatePane(CSVPane* pane);

  // Type 2 is applied again each time (another envelope filter may have been chosen).
  void SetViewSignalType(int type);
  // E_NOTIMPL for a code of no vibration unit.
  HRESULT SetViewUnitType(int unitCode);
  void ApplyUnitKind(int unitIndex, bool force);
  // The active pane takes a change of the view options (its kind); nothing without one.
  void RefreshActivePane(int kind);
  HRESULT OnDataChanged();
  // The unit errors 0x80003005..0x80003007 in a message box; then, for every code, both panes
  // and the list are shown anew.
  void ShowDataError(HRESULT code);
  void UpdateWaveButton();
  // The envelope filter popup anew; the envelope spectrum button only with a filter (a requested
  // type 2 then becomes 1); the button's tip.
  void UpdateEnvelopeButton(int* requestedType = nullptr);
  // The spectrum's or the waveform's cursor takes the user attributes' flags: the fixed flag
  // always, shown and harmonics (value boxes) while its pane shows the signals.
  void ApplyCursor(bool spectrum);
  // The spectrum pane's X and Y axes linear or logarithmic as the current spectrum attributes say.
  void ApplySpectrumScales();

 private:
  bool ExportData(bool workbook);

 public:
  void OnColumnClick(int column);
  // The popup of a drop-down button below it, left-aligned; the overflow menu from the first
  // hidden button below the chevron. Both point the menus at the active pane's cursor first.
  void OnToolBarDropDown(int command);
  void OnChevronClick();
  void PrepareMenuState();
  void OnSetActiveSignal(QWidget* sender, CSV_DOSignal* signal);
  // A menu or tool bar command; commands the actions do not allow are refused (false).
  bool OnCommand(int command);
  // Whether the allowed actions permit the command (print 32830..32832 AK_PRINT, save
  // 32833..32835 AK_SAVE, options 32826 AK_DATA_VIEW_PROP, 32828 and 32829 AK_VIEW_PROP, the
  // tool bar commands by their buttons' bits).
  bool IsCommandAllowed(int command) const;
  // There is an active pane, its picture holds a graph and is drawn, and the graph panel is shown.
  bool IsPictureReady();

  QWidget* ControlWindow() const { return control_; }
  CSVPane* ActivePane() const { return active_; }
  CSVToolBar& ToolBar() { return toolBar_; }
  CSVMenuManager& Menus() { return menus_; }
  CSVSignalList& SignalList() { return list_; }
  CSVStatusBar* StatusBar() const { return statusBar_; }
  CSVSplitPane* MainSplitter() const { return mainSplit_; }
  CSV_SpectrumContainer* SpectrumContainer() const { return container_; }
  CSpectrumView* SpectrumPane() const { return spectrum_; }
  CWaveView* WavePane() const { return wave_; }
  // The drop target of the panes and the list; null without drop support.
  IDropTarget* DropTarget() const { return dropTarget_.get(); }

 private:
  void switchType(int type, bool reapply);
  QWidget* paneWindow(CSVPane* pane) const;
  CSV_ControlWindow* notify() const { return options_.GetControlWindow(); }

  QPointer<QWidget> control_;
  CSVToolBar toolBar_;
  QPointer<CSVStatusBar> statusBar_;
  CSVMenuManager menus_;
  QPointer<CSVSplitPane> mainSplit_;
  CSVSignalList list_;
  CSpectrumView* spectrum_ = nullptr;
  CWaveView* wave_ = nullptr;
  qx::chart::CProfileView* profile_ = nullptr;
  CSVPane* active_ = nullptr;
  QPointer<CSV_SpectrumContainer> container_;
  CSV_UIOptions options_;
  CSV_DOSignalArray* array_ = nullptr;
  qx::ComPtr<IDropTarget> dropTarget_;
};

}  // namespace svo
