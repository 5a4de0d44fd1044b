// The user-interface controller of the amplitude-phase view (CTV_UIController): it makes the
// windows of the control (the menus, the two information bars, both split panes, the measure list
// and the two chart views it is handed), lays them out by the enabled panels and the list's
// location, shows the active view (Bode or Nyquist) and carries the control's and the
// sub-objects' calls to them. Operations that have no window to act on yet keep what they are
// given and answer S_OK. Every call of the control is noted in Calls() (name and arguments) so
// that the order of the control's calls shows.
#pragma once

#include <QPointer>

#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Zelt_TVO/Zelt_TVO.h"
#include "qx/comptr.h"
#include "qx/oledrag.h"
#include "qx/storage.h"
#include "splitpane.h"
#include "toolbar.h"
#include "uioptions.h"
#include "views.h"

class QWidget;

namespace tvo {

class CTV_SignalArray;
class CTV_Measure;
class CTVChartView;
class CTVInfoBar;
class CTVMenuManager;
class CTVSignalList;
class CTVSplitter;
class CTVSplitPane;
class CTV_VertSplitPane;
class CTV_ExportBase;
struct TV_TablePages;

// The controller's failure codes.
inline constexpr HRESULT TVO_E_TOOLBAR = static_cast<HRESULT>(0x80001002u);
inline constexpr HRESULT TVO_E_MENUS = static_cast<HRESULT>(0x80001003u);
inline constexpr HRESULT TVO_E_CREATE_MENUS = static_cast<HRESULT>(0x80001005u);
inline constexpr HRESULT TVO_E_CREATE_TOOLBAR = static_cast<HRESULT>(0x80001006u);
inline constexpr HRESULT TVO_E_CREATE_INFOBAR = static_cast<HRESULT>(0x80001007u);
inline constexpr HRESULT TVO_E_CREATE_PANES = static_cast<HRESULT>(0x80001009u);
inline constexpr HRESULT TVO_E_LIST = static_cast<HRESULT>(0x8000100Au);
inline constexpr HRESULT TVO_E_VIEWS = static_cast<HRESULT>(0x8000100Bu);
// A failing layout: the control window is gone.
inline constexpr HRESULT TVO_E_NO_WINDOW = static_cast<HRESULT>(0x8000100Du);
inline constexpr HRESULT TVO_E_BODE_TEXTS = static_cast<HRESULT>(0x80001011u);
inline constexpr HRESULT TVO_E_NYQUIST_TEXTS = static_cast<HRESULT>(0x80001012u);
inline constexpr HRESULT TVO_E_ACTIVATE = static_cast<HRESULT>(0x80002001u);
inline constexpr HRESULT TVO_E_DEACTIVATE = static_cast<HRESULT>(0x80002002u);
inline constexpr HRESULT TVO_E_TEXT_STYLE = static_cast<HRESULT>(0x8000100Eu);
inline constexpr HRESULT TVO_E_ACTIONS_TOOLBAR = static_cast<HRESULT>(0x8000100Fu);
inline constexpr HRESULT TVO_E_ACTIONS_MENUS = static_cast<HRESULT>(0x80001010u);
// The height of an information bar.
inline constexpr int kTvInfoBarHeight = 24;
// The identifier the chevron's WM_COMMAND (notification 0) carries.
inline constexpr UINT kTvChevronId = 100;
// The header of the tool bar's WM_NOTIFY (window, identifier, code).
struct TV_NotifyHeader {
  HWND window;
  UINT_PTR id;
  UINT code;
};
inline constexpr UINT TV_TBN_DROPDOWN = static_cast<UINT>(-710);

class CTV_UIController {
 public:
  CTV_UIController();
  virtual ~CTV_UIController();
  CTV_UIController(const CTV_UIController&) = delete;
  CTV_UIController& operator=(const CTV_UIController&) = delete;

  // ---- Window life ----
  // E_INVALIDARG when the window, the array, a view or the language is missing. Keeps them
  // (Attach), then makes the menus, the tool bar, the two information bars under it, both split
  // panes (the one of the list's location shown), the list in it and both views; Bode is the
  // active view. A step that fails answers its code and leaves the windows made so far.
  virtual HRESULT Initialize(QWidget* window, CTV_SignalArray* measures, CBodeView* bode, CPolarView* nyquist,
                             UINT language, UINT largeImages);
  // Keeps the window, the measures and the views and hands the options the window, without making
  // a window (the first step of Initialize; windows made elsewhere work with it as they are).
  HRESULT Attach(QWidget* window, CTV_SignalArray* measures, CBodeView* bode, CPolarView* nyquist);
  // Destroys whatever windows exist (the views, not owned, are taken out of the panes first).
  virtual void DestroyWindows();
  // 0x8000100D without a window. The tool bar, the two bars (with the graph panel) from the top,
  // the pane of the list's location below them with the list and the active view by the panels.
  virtual HRESULT Layout();
  // E_INVALIDARG for none; the active view hidden and the new one shown in the visible pane.
  HRESULT SetActiveView(CTVChartView* view);
  CTVChartView* ActiveView() const;
  // Recalculated, laid out and repainted (with the graph panel).
  void RedrawActiveView();

  // ---- The windows ----
  CTVMenuManager* Menus() const { return menus_.get(); }
  CTVToolBar* ToolBar() const { return toolbar_.get(); }
  // An active view whose picture holds a graph and is drawn (status 4), with the graph panel.
  bool ChartCanAct() const;
  CTVInfoBar* InfoBar(int index) const { return index == 0 ? bar1_.data() : bar2_.data(); }
  CTVSplitPane* HorzPane() const;
  CTV_VertSplitPane* VertPane() const;
  // The pane of the list's location.
  CTVSplitter* VisiblePane() const;
  CTVSignalList* List() const;
  CBodeView* Bode() const { return bode_.data(); }
  CPolarView* Nyquist() const { return nyquist_.data(); }
  IDropTarget* DropTarget() const { return dropTarget_.get(); }
  // The height above the panes (tool bar and bars as laid out last).
  int PanesTop() const { return panesTop_; }
  virtual LRESULT DrawItem(UINT controlId);
  virtual LRESULT MeasureItem(UINT controlId);
  virtual LRESULT ViewCommand(UINT id);
  virtual LRESULT MenuCommand(UINT id);
  virtual void ShowDropDown(UINT id, bool atLowerLeft);
  virtual void Refresh(WPARAM mode);
  virtual void RebuildActiveChart();

  // ---- Data ----
  virtual HRESULT RebuildViews();
  virtual void SetChartTitle(const std::u16string& title);
  virtual void SetParameterBlock(const uint32_t* words);
  virtual void SetParamProp(IZeltDict_ParamProp* prop);
  virtual void SetActiveMeasure(QWidget* sender, CTV_Measure* measure);
  virtual HRESULT GetActiveMeasure(ULONG* position);
  virtual bool HasActiveChart();
  virtual bool SortFlag() { return sortAscending_; }
  virtual HRESULT SortByDate(bool ascending);

  // ---- Diagram, unit, language, work mode ----
  ULONG DiagramType() const { return diagram_; }
  // 1 Bode, 2 Nyquist, 15 none: see the class comment; sends "TRACK_TYPE_CHANGED" to the window.
  virtual void SwitchDiagram(ULONG type);
  UINT FreqUnitIndex() const { return unitIndex_; }
  virtual void SetFreqUnitIndex(UINT index, bool force);
  virtual void SetFreqUnitButtons(UINT index);
  virtual HRESULT SetLanguage(LANGID language);
  LANGID Language() const { return language_; }
  // 1 dynamic, 2 static (switches to Nyquist when it is allowed and not shown).
  virtual HRESULT SetWorkMode(ULONG mode);
  ULONG WorkMode() const { return workMode_; }

  // ---- Configuration ----
  virtual HRESULT SetViewTypes(ULONG types);
  ULONG ViewTypes() const { return viewTypes_; }
  virtual HRESULT SetPanels(ULONG panels);
  ULONG Panels() const { return panels_; }
  virtual HRESULT SetListLocation(ULONG location);
  virtual HRESULT SetListDateAlign(ULONG align);
  virtual HRESULT SetListDateFont(ULONG height, ULONG style, const std::u16string& face);
  virtual HRESULT SetListValueAlign(ULONG align);
  virtual HRESULT SetListValueFont(ULONG height, ULONG style, const std::u16string& face);
  virtual HRESULT SetDefListHeight(LONG height);
  virtual HRESULT SetMinListHeight(LONG height);
  virtual HRESULT SetMinGraphHeight(LONG height);
  virtual HRESULT EnableToolbar(bool on);
  virtual HRESULT SetBtnTextStyle(ULONG style);
  virtual HRESULT SetLargeImages(bool on);
  virtual HRESULT EnablePopupMenu(bool on);
  virtual HRESULT EnableDragDropAdd(bool on);
  virtual HRESULT EnableDragDropDelete(bool on);
  virtual HRESULT SetActions(ULONG actions);
  virtual HRESULT CommitConfig();

  // ---- What the property and action objects ask ----
  // The Bode view's cursor: shown, fixed, type. E_INVALIDARG for a missing pointer, E_NOTIMPL
  // without the Bode view's cursor.
  HRESULT GetBodeCursor(LONG* shown, LONG* fixed, LONG* type);
  // All three at once, each true when non-zero (hosts write -1 for true). With Bode shown the view
  // shows or hides its cursor and takes the type at once; otherwise they are only kept.
  HRESULT PutBodeCursor(LONG shown, LONG fixed, LONG type);
  // The position of the first measure marked as base; S_FALSE without an active view or a mark.
  HRESULT GetBaseChart(LONG* position);
  // The active view marks the measure of the position as base (-1 none) and the list is repainted;
  // S_FALSE without an active view or when no measure has the position.
  HRESULT PutBaseChart(LONG position);
  // The Nyquist drawing switches (0 reference vector, 1 scatter circle, 2 change vector, 3 check
  // levels, 4 automatic labels), then a redraw.
  HRESULT EnableNyquistSwitch(int which, bool on);
  // The view options dialog of the screen (command 32828) or of the printer (32829) opened on a
  // page (0 pane, 1 axes, 2 lines, 3 labels), modal to the active window; for the screen the
  // active view is refreshed with the dialog's result afterwards. Answers the result: 0 something
  // applied, 4 nothing, -1 no dialog.
  virtual int ShowViewOptions(bool printer, ULONG page);
  // The active view's version text, and its About box; S_FALSE without an active view or a text.
  HRESULT GetAboutInfo(std::u16string* text);
  HRESULT ShowAbout();

  // ---- Print and save (output.cpp) ----
  // The page into the rectangle: the comment strip, the information bars, the chart and (with
  // "Parameters List") the measure list in the screen's proportions, centred; the rectangle's
  // bottom becomes the lowest edge drawn. False without a context or an active view.
  bool DrawPicture(qx::chart::ChartDC* dc, RECT* rect);
  // The table's page (page 2 and on; pages keeps the job's layout); true when more pages follow.
  bool DrawTablePage(qx::chart::ChartDC* dc, int page, TV_TablePages* pages, const RECT& rect, POINT origin);
  // The document "TVO. Print": the picture page, then the table pages; true when printed.
  bool Print(bool askPrinter);
  bool ShowPageSetup();
  bool ShowPreview();
  // The picture as an 800 x 800 bitmap file; true when written.
  bool SaveBitmap();
  // The records to a workbook (true) or CSV files; true when written.
  bool SaveData(bool workbook);
  // The print and save commands 32784 and 32830-32835; false for another command.
  bool OutputCommand(UINT id);
  // Called with the exporter before it runs (tests watch or cancel it).
  std::function<void(CTV_ExportBase&)> exportStarting;

  // ---- Settings storages ----
  virtual HRESULT InitStorage(IStorage* user, IStorage* view);
  IStorage* UserStorage() const { return options_.UserStorage(); }
  IStorage* ViewStorage() const { return options_.ViewStorage(); }
  virtual HRESULT SaveUserProp(IStorage* storage);
  virtual HRESULT LoadUserProp(IStorage* storage);
  virtual HRESULT SaveViewProp(IStorage* storage);
  virtual HRESULT LoadViewProp(IStorage* storage);
  // The screen and the printer device objects of the view properties (the options' view-property
  // object, bound to the drawing sets the charts use).
  virtual HRESULT GetDeviceViewProp(bool printer, IDispatch** ppVal);
  virtual HRESULT PutDeviceViewProp(bool printer, IDispatch* value);
  // Applies both drawing sets and refreshes the active view.
  virtual HRESULT CommitViewProp();

  // Every call in order: the operation's name and its arguments, blank-separated.
  const std::vector<std::string>& Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  QWidget* Window() const { return window_.data(); }
  const uint32_t* ParameterBlock() const { return block_; }
  const std::u16string& ChartTitle() const { return title_; }
  IZeltDict_ParamProp* ParamProp() const { return paramProp_.get(); }
  // The options: settings, drawing sets and the storages they are kept in.
  CTV_UIOptions& Options() { return options_; }

 protected:
  void note(std::string call) { calls_.push_back(std::move(call)); }
  // The creation steps of Initialize; each answers false when its window could not be made.
  virtual bool CreateMenus();
  virtual bool CreateToolBar();
  virtual bool CreateInfoBars();
  virtual bool CreateSplitPanes();
  virtual bool CreateList();
  virtual bool CreateViews();
  // The steps of the switches between the views: the previous view lets go (the views of this
  // control always do), the new one takes over (it needs its window).
  virtual bool DeactivateView(CTVChartView* view);
  virtual bool ActivateView(CTVChartView* view);
  // The steps that make the windows again after a language, style or action change; each answers
  // false when its window could not follow: the tool bar made again and its texts loaded again,
  // the menus built again and given the allowed actions, a view's texts loaded again.
  virtual bool RebuildToolBar();
  virtual bool ReloadToolBarTexts();
  virtual bool RebuildMenus();
  virtual bool ApplyMenuActions();
  virtual bool ReloadViewTexts(CTVChartView* view);

 private:
  // The diagram switch without the call note (also for the work mode and the view types).
  void switchDiagram(ULONG type);
  // The list moved into the pane of the location with the views (0x8000100A, 0x8000100B).
  HRESULT moveList(ULONG location);
  CTVChartView* viewOf(ULONG type) const;
  // Both views (null until attached), Bode first.
  std::array<CTVChartView*, 2> views() const { return {bode_.data(), nyquist_.data()}; }
  // The user attributes from the windows before saving (diagram, list extent), and applied to
  // them after loading (the diagram and unit of a stored Bode, the list extent).
  void collectUserAttrs();
  void applyUserAttrs();

  std::vector<std::string> calls_;
  QPointer<QWidget> window_;
  CTV_SignalArray* measures_ = nullptr;
  QPointer<CBodeView> bode_;
  QPointer<CPolarView> nyquist_;
  QPointer<CTVChartView> active_;
  // The command passed to the active view (the view gets the focus unless told otherwise).
  void passToView(UINT id, bool focus = true);
  // The drop target (operation 0) made when adding by drag and drop is allowed, registered on both
  // views and the list; the first registration error is answered.
  HRESULT registerDropTarget();
  void revokeDropTarget();
  std::unique_ptr<CTVMenuManager> menus_;
  std::unique_ptr<CTVToolBar> toolbar_;
  qx::ComPtr<IDropTarget> dropTarget_;
  QPointer<CTVInfoBar> bar1_;
  QPointer<CTVInfoBar> bar2_;
  QPointer<CTVSplitPane> hpane_;
  QPointer<CTV_VertSplitPane> vpane_;
  QPointer<CTVSignalList> list_;
  int toolBarHeight_ = 0;
  int panesTop_ = 0;
  const uint32_t* block_ = nullptr;
  std::u16string title_;
  qx::ComPtr<IZeltDict_ParamProp> paramProp_;
  CTV_UIOptions options_;
  ULONG diagram_ = DVT_BODE;
  ULONG viewTypes_ = DVT_BODE | DVT_NYQUIST;
  ULONG panels_ = VP_ALL_PANELS;
  ULONG workMode_ = 1;
  UINT unitIndex_ = 0;
  LANGID language_ = 0;
  bool sortAscending_ = false;
};

}  // namespace tvo
