/*
 * Builds and runs the windows of the control: menus, tool bar, two info bars, two split panes, the
 * signal list and the two chart views that the caller passes in. Initialize makes them in a fixed
 * order, because later ones take earlier ones as parent or argument, and ends in Layout, which
 * places them by the bits of panels_. Tool bar clicks go to the control window as messages;
 * command numbers come in through ViewCommand and MenuCommand and end in a diagram switch, a unit
 * change, a dialog, output or the active view. Setters store the value in options_, often with a
 * member copy such as diagram_ or unitIndex_, and then update the windows that exist.
 */
#include "uicontroller.h"

#include <QApplication>
#include <QFont>
#include <QToolBar>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "dragdrop.h"
#include "menus.h"
#include "module.h"
#include "qx/ui/oledrop.h"
#include "qx/ui/window.h"
#include "signallist.h"
#include "splitpane.h"
#include "viewoptdlg.h"

namespace tvo {

namespace {
// Takes unsigned values: a bool prints as 0 or 1, but a negative LONG would wrap to a huge number,
// so signed arguments go to std::to_string directly.
std::string num(uint64_t v) { return std::to_string(v); }
}  // namespace

CTV_UIController::CTV_UIController() = default;

CTV_UIController::~CTV_UIController() { DestroyWindows(); }

// Wires up the given objects without creating a window. The measures receive the addresses of the
// attribute objects that options_ hands out, so those objects must stay in place for as long as
// the measures use them.
HRESULT CTV_UIController::Attach(QWidget* window, CTV_SignalArray* measures, CBodeView* bode, CPolarView* nyquist) {
  if (!window || !measures || !bode || !nyquist) return E_INVALIDARG;
  window_ = window;
  measures_ = measures;
  bode_ = bode;
  nyquist_ = nyquist;
  options_.SetControlWindow(window);
  measures->SetDataAttrs(&options_.Bode(), &options_.Nyquist());
  return S_OK;
}

// Arguments are tested before Attach, so a refused call leaves the members untouched. Each later
// step has its own error code and returns at once; what earlier steps made stays until
// DestroyWindows. The menus come before the list, and the bars and the list before the views,
// since Create and Init take them as arguments.
HRESULT CTV_UIController::Initialize(QWidget* window, CTV_SignalArray* measures, CBodeView* bode,
                                     CPolarView* nyquist, UINT language, UINT largeImages) {
  note("Initialize " + num(language) + " " + num(largeImages));
  // Tests the 16 bits that the cast to LANGID keeps: 0x10407 passes and becomes 0x0407, while
  // 0x10000 is refused because it would become 0.
  if (!window || !measures || !bode || !nyquist || (language & 0xFFFF) == 0) return E_INVALIDARG;
  Attach(window, measures, bode, nyquist);
  language_ = static_cast<LANGID>(language);
  options_.SetLanguage(language_);  // the dialogs' texts: a later SetLanguage of the same language changes nothing
  options_.SetLargeImages(largeImages != 0);
  if (!CreateMenus()) return TVO_E_CREATE_MENUS;
  if (!CreateToolBar()) return TVO_E_CREATE_TOOLBAR;
  if (!CreateInfoBars()) return TVO_E_CREATE_INFOBAR;
  if (!CreateSplitPanes()) return TVO_E_CREATE_PANES;
  if (!CreateList()) return TVO_E_LIST;
  if (!CreateViews()) return TVO_E_VIEWS;
  // Bode wins when both kinds are allowed; Nyquist is asked for when the Bode bit is missing.
  // diagram_ takes what SetDiagramType returns, not the type asked for.
  diagram_ = options_.SetDiagramType((viewTypes_ & DVT_BODE) ? DVT_BODE : DVT_NYQUIST);
  unitIndex_ = 0;
  options_.SetFreqUnit(0);
  HRESULT hr = SetActiveView(bode_);
  if (FAILED(hr)) return hr;
  // hr is assigned when adding by drag and drop is enabled; a failed registration then ends the
  // call before the first Layout.
  if (options_.DragDropAddEnabled() && FAILED(hr = registerDropTarget())) return hr;
  return Layout();
}

// One target object serves both views and the list. It is made on the first call and reused later,
// so the method can be repeated whenever the option is switched on.
HRESULT CTV_UIController::registerDropTarget() {
  if (!dropTarget_) {
    qx::ComPtr<IDropTarget> target;
    HRESULT hr = CZadudAR_DataTarget::create(nullptr, IID_IDropTarget, target.put_void());
    if (FAILED(hr)) return hr;
    qx::ComPtr<IZadudAR_DataTarget> data;
    // The operation is set before any window gets the target. A target without this interface is
    // still registered, just without the setting.
    if (SUCCEEDED(target->QueryInterface(IID_IZadudAR_DataTarget, data.put_void()))) data->put_OperType(OPER_ADD_MEASURE);
    dropTarget_ = std::move(target);
  }
  for (QWidget* w : {static_cast<QWidget*>(bode_.data()), static_cast<QWidget*>(nyquist_.data()),
                     static_cast<QWidget*>(list_.data())}) {
    if (!w) continue;
    // A window holds one registration at a time, and a second RegisterDragDrop on it would fail.
    // The result is ignored because there may be nothing to revoke yet.
    RevokeDragDrop(w);
    const HRESULT hr = RegisterDragDrop(w, dropTarget_.get());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Must run while the widgets still exist, which is why DestroyWindows calls it first. Clearing
// dropTarget_ makes the next registerDropTarget create a new object.
void CTV_UIController::revokeDropTarget() {
  for (QWidget* w : {static_cast<QWidget*>(bode_.data()), static_cast<QWidget*>(nyquist_.data()),
                     static_cast<QWidget*>(list_.data())})
    if (w && dropTarget_) RevokeDragDrop(w);
  dropTarget_ = nullptr;
}

bool CTV_UIController::CreateMenus() {
  auto menus = std::make_unique<CTVMenuManager>();
  if (!menus->Init(this)) return false;
  // Stored after Init has succeeded, so menus_ is either null or ready for use.
  menus_ = std::move(menus);
  return true;
}

bool CTV_UIController::CreateToolBar() {
  auto bar = std::make_unique<CTVToolBar>();
  if (!bar->Create(window_, this)) return false;
  // Clicks reach the control as its tool bar's messages.
  bar->SetSinks({[this](int command) {
                   // window_ is read at the time of the click, because DestroyWindows sets it to
                   // null.
                   if (window_) SendMessageW(window_, WM_COMMAND, static_cast<WPARAM>(command), 0);
                 },
                 [this](int command) {
                   // The header lives on the stack. That works because SendMessage returns after
                   // the handler has finished; a posted message would carry a dangling pointer.
                   TV_NotifyHeader header{window_, static_cast<UINT_PTR>(command), TV_TBN_DROPDOWN};
                   if (window_) SendMessageW(window_, WM_NOTIFY, static_cast<WPARAM>(command),
                                             reinterpret_cast<LPARAM>(&header));
                 },
                 [this] {
                   if (window_) SendMessageW(window_, WM_COMMAND, kTvChevronId, 0);
                 }});
  toolbar_ = std::move(bar);
  // Button height plus 3: buttons of 22 pixels give a bar of 25. Layout uses the same sum, so
  // change both together.
  toolBarHeight_ = toolbar_->ButtonHeight() + 3;
  toolbar_->Window()->setGeometry(0, 0, window_->width(), toolBarHeight_);
  toolbar_->Window()->show();
  return true;
}

// These positions are provisional. Layout places the bars again, with a gap of one pixel below
// each, and hides them when the graph panel is off.
bool CTV_UIController::CreateInfoBars() {
  const int width = window_->width();
  bar1_ = new CTVInfoBar(window_);
  bar1_->setGeometry(0, toolBarHeight_, width, kTvInfoBarHeight);
  bar1_->show();
  bar2_ = new CTVInfoBar(window_);
  bar2_->setGeometry(0, toolBarHeight_ + kTvInfoBarHeight, width, kTvInfoBarHeight);
  bar2_->show();
  return true;
}

// Both panes are made at once with the same area and one of them is shown. Changing the list's
// place later is then a matter of moving the list and the views to the other pane.
bool CTV_UIController::CreateSplitPanes() {
  const int top = toolBarHeight_ + 2 * kTvInfoBarHeight;
  // The height is cut off at 0 for a window lower than its bars: a height of 40 with top at 60
  // gives 0, not -20.
  const QRect area(0, top, window_->width(), std::max(0, window_->height() - top));
  hpane_ = new CTVSplitPane(this, window_);
  vpane_ = new CTV_VertSplitPane(this, window_);
  for (CTVSplitter* pane : {static_cast<CTVSplitter*>(hpane_.data()), static_cast<CTVSplitter*>(vpane_.data())})
    pane->setGeometry(area);
  const bool bottom = options_.GetListLocation() == LIST_LOC_BOTTOM;
  hpane_->setVisible(bottom);
  vpane_->setVisible(!bottom);
  return true;
}

// Needs the panes and the menus. The list is kept in list_ after Create has succeeded; until then
// it has no other owner, so the failure path deletes it.
bool CTV_UIController::CreateList() {
  CTVSplitter* pane = VisiblePane();
  auto* list = new CTVSignalList;
  if (!pane || !list->Create(pane, this, menus_.get(), measures_)) {
    delete list;
    return false;
  }
  list_ = list;
  pane->PlaceList(list);
  // The list keeps the extent it was made with, in either pane.
  const int extent = static_cast<int>(options_.GetDefListHeight());
  hpane_->SetListExtent(extent);
  vpane_->SetListExtent(extent);
  return true;
}

bool CTV_UIController::CreateViews() {
  CTVSplitter* pane = VisiblePane();
  if (!pane) return false;
  for (CTVChartView* view : views()) {
    // Before the first parameter a view has no title to set: made is what counts here.
    if (view == bode_.data())
      bode_->Init(pane, bar1_, bar2_, list_, this, menus_.get(), measures_);
    else
      nyquist_->Init(pane, bar1_, bar2_, list_, this, menus_.get(), measures_);
    if (!view->IsCreated()) return false;
    // Both views start hidden; SetActiveView shows the chosen one.
    view->hide();
    pane->PlaceChart(view);
  }
  return true;
}

// Worked out from the option at each call and not stored, so a new list location in options_
// changes the answer at once, before anything has moved. Returns null before CreateSplitPanes.
CTVSplitter* CTV_UIController::VisiblePane() const {
  if (options_.GetListLocation() == LIST_LOC_BOTTOM) return hpane_.data();
  return vpane_.data();
}

CTVSplitPane* CTV_UIController::HorzPane() const { return hpane_.data(); }
CTV_VertSplitPane* CTV_UIController::VertPane() const { return vpane_.data(); }
CTVSignalList* CTV_UIController::List() const { return list_.data(); }

CTVChartView* CTV_UIController::ActiveView() const { return active_.data(); }

// Expects exactly one type: a combination of both bits gives null, as does any other value.
CTVChartView* CTV_UIController::viewOf(ULONG type) const {
  if (type == DVT_BODE) return bode_.data();
  if (type == DVT_NYQUIST) return nyquist_.data();
  return nullptr;
}

// The order matters: the drop target is revoked while its windows exist, the views are taken out
// of the panes because a deleted QWidget deletes its children, and the list goes before the pane
// that holds it. The views themselves survive.
void CTV_UIController::DestroyWindows() {
  if (window_) note("DestroyWindows");
  revokeDropTarget();
  // The views belong to the control: out of the panes before these go.
  for (CTVChartView* view : views())
    if (view && view->parentWidget() && (view->parentWidget() == hpane_ || view->parentWidget() == vpane_)) {
      view->hide();
      view->setParent(nullptr);
    }
  delete list_.data();
  delete hpane_.data();
  delete vpane_.data();
  delete bar1_.data();
  delete bar2_.data();
  // The tool bar object outlives its window here, so a non-null toolbar_ is no proof of a window.
  // Layout and many setters therefore test toolbar_->Window() as well.
  if (toolbar_) toolbar_->Destroy();
  active_ = nullptr;
  window_ = nullptr;
  options_.SetControlWindow(nullptr);
}

// Stacks the parts from the top down, with y as the next free row. With buttons of 22 pixels and H
// for kTvInfoBarHeight, the info bars start at 25 and 26 + H and the panes at 27 + 2H. A hidden
// part takes no room. Without a window it returns an error, so the setters test window_ before
// they call it.
HRESULT CTV_UIController::Layout() {
  note("Layout");
  if (!window_) return TVO_E_NO_WINDOW;
  const ULONG panels = panels_;
  const int width = window_->width();
  int y = 0;
  if (toolbar_ && toolbar_->Window()) {
    QToolBar* bar = toolbar_->Window();
    bar->setVisible((panels & VP_TOOLBAR_PANEL) != 0);
    if (panels & VP_TOOLBAR_PANEL) {
      // Measured anew each time, since a rebuilt tool bar can have buttons of another height.
      toolBarHeight_ = toolbar_->ButtonHeight() + 3;
      bar->setGeometry(0, 0, width, toolBarHeight_);
      y = toolBarHeight_;
      toolbar_->Relayout();
    }
  }
  const bool graph = (panels & VP_GRAPH_PANEL) != 0;
  const bool list = (panels & VP_LIST_PANEL) != 0;
  for (CTVInfoBar* bar : {bar1_.data(), bar2_.data()}) {
    if (!bar) continue;
    bar->setVisible(graph);
    if (!graph) continue;
    bar->setGeometry(0, y, width, kTvInfoBarHeight);
    y += kTvInfoBarHeight + 1;
  }
  panesTop_ = y;
  const QRect area(0, y, width, std::max(0, window_->height() - y));
  CTVSplitter* shown = VisiblePane();
  // The hidden pane gets the area too, so it has the right size when the list moves into it.
  for (CTVSplitter* pane : {static_cast<CTVSplitter*>(hpane_.data()), static_cast<CTVSplitter*>(vpane_.data())}) {
    if (!pane) continue;
    pane->setGeometry(area);
    pane->setVisible(pane == shown && (graph || list));
  }
  if (shown && (graph || list)) {
    if (list_) list_->setVisible(list);
    // Leaves one view visible at most: the active one, in the shown pane, with the graph panel on.
    for (CTVChartView* view : views())
      if (view && view->parentWidget() == shown) view->setVisible(graph && view == active_);
    shown->Rearrange();
  }
  if (active_) {
    // New part widths clear the bars: their texts are written again.
    active_->LayoutStatusLines();
    active_->UpdateStatusLine();
    active_->UpdateCursorReadout();
    RedrawActiveView();
  }
  return S_OK;
}

// Makes a view the active one. The old view must let go before the new one is taken, and active_
// changes after both have agreed, so an error return leaves the old view active. Calling it for a
// created view that is already active does nothing.
HRESULT CTV_UIController::SetActiveView(CTVChartView* view) {
  if (!view) return E_INVALIDARG;
  if (view == active_ && view->IsCreated()) return S_OK;
  CTVChartView* previous = active_.data();
  if (previous && previous != view && !DeactivateView(previous)) return TVO_E_DEACTIVATE;
  if (!ActivateView(view)) return TVO_E_ACTIVATE;
  active_ = view;
  if (previous && previous != view) previous->hide();
  // Graphs are built on demand: RebuildViews and applyUserAttrs clear the built mark of a view,
  // and one that was hidden at that time catches up here.
  if (!view->GraphsBuilt()) view->OnDataChanged(0);
  // With the graph panel off the view stays hidden; Layout shows it once the panel is back.
  if (panels_ & VP_GRAPH_PANEL) view->show();
  if (CTVSplitter* pane = VisiblePane()) pane->Rearrange();
  view->LayoutStatusLines();
  view->UpdateStatusLine();
  view->setFocus();
  return S_OK;
}

// Agrees to every change, so SetActiveView does not stop at this step.
bool CTV_UIController::DeactivateView(CTVChartView*) { return true; }

bool CTV_UIController::ActivateView(CTVChartView* view) { return view->IsCreated(); }

// Uses toolbar_ without a test: callers must first check both the object and its window.
bool CTV_UIController::RebuildToolBar() { return toolbar_->Create(window_, this); }

bool CTV_UIController::ReloadToolBarTexts() { return toolbar_->SetTexts(); }

// Uses menus_ without a test, as ApplyMenuActions does; the callers check it.
bool CTV_UIController::RebuildMenus() { return menus_->BuildAll(); }

bool CTV_UIController::ApplyMenuActions() { return menus_->ApplyAllowedActions(); }

// Fails for a view without an axis set, as there is nothing to put the titles on. A view that is
// neither of the two counts as done.
bool CTV_UIController::ReloadViewTexts(CTVChartView* view) {
  if (view == bode_.data()) {
    if (!bode_->AxisSet()) return false;
    bode_->SetAxisTitles();
  } else if (view == nyquist_.data()) {
    if (!nyquist_->AxisSet()) return false;
    nyquist_->SetAxisTitles();
  }
  return true;
}

// Lays the picture out before asking for the repaint, so the paint uses the new layout. It does
// nothing while the graph panel is off, which lets setters call it unconditionally; Layout redraws
// when the panel returns.
void CTV_UIController::RedrawActiveView() {
  CTVChartView* view = active_.data();
  if (!view || !(panels_ & VP_GRAPH_PANEL)) return;
  view->RelayoutPicture(true);
  view->update();
}

LRESULT CTV_UIController::DrawItem(UINT controlId) {
  note("DrawItem " + num(controlId));
  return 0;
}

LRESULT CTV_UIController::MeasureItem(UINT controlId) {
  note("MeasureItem " + num(controlId));
  return 0;
}

// Gate for the commands 32794 to 32796 and 32800 to 32803. The tests run from left to right, so
// the graph count and the state are read from an existing picture only.
bool CTV_UIController::ChartCanAct() const {
  CTVChartView* view = active_.data();
  if (!view || !(panels_ & VP_GRAPH_PANEL)) return false;
  CPict* pict = view->GetPicture();
  return pict && pict->GetGraphCount() > 0 && pict->GetState() == 4;
}

// The command runs first and the focus moves afterwards. Without an active view the command is
// dropped.
void CTV_UIController::passToView(UINT id, bool focus) {
  CTVChartView* view = active_.data();
  if (!view) return;
  view->OnCommand(static_cast<int>(id));
  if (focus) view->setFocus();
}

// Handles a command by number, and hands unknown ones to the active view without moving the focus.
// It and MenuCommand call each other: the split buttons go there, and the unit commands of the
// menu come back here.
LRESULT CTV_UIController::ViewCommand(UINT id) {
  note("ViewCommand " + num(id));
  switch (id) {
    case 32773: switchDiagram(DVT_BODE); break;
    case 32774: switchDiagram(DVT_NYQUIST); break;
    case 32776:
    case 32777:
      // The distance from 32776 is the unit index: 32776 gives 0 and 32777 gives 1. Choosing the
      // current unit again changes nothing.
      if (id - 32776 != unitIndex_) {
        unitIndex_ = id - 32776;
        options_.SetFreqUnit(unitIndex_);
        if (active_) active_->SetFrequencyUnit(static_cast<int>(unitIndex_));
      }
      break;
    case 32779:
    case 32780:
      // The split button repeats the scaling command last chosen from its menu.
      if (toolbar_) return MenuCommand(static_cast<UINT>(toolbar_->DefaultCommand(static_cast<int>(id))));
      break;
    case 32784: OutputCommand(id); break;
    default: passToView(id, false); break;
  }
  return 0;
}

// Sorts menu commands by number range. Those with a counterpart in ViewCommand are translated, so
// both routes share one implementation.
LRESULT CTV_UIController::MenuCommand(UINT id) {
  note("MenuCommand " + num(id));
  if (id == 32828 || id == 32829) {
    ShowViewOptions(id == 32829, 0);
    return 0;
  }
  if (id >= 32794 && id <= 32796) {
    // Tested before the button picture changes, so a command that cannot act does not become the
    // picture of the split button.
    if (!ChartCanAct()) return 0;
    if (toolbar_) toolbar_->SetButtonImage(32779, static_cast<int>(id));
    passToView(id, false);
  } else if (id >= 32800 && id <= 32803) {
    if (!ChartCanAct()) return 0;
    if (toolbar_) toolbar_->SetButtonImage(32780, static_cast<int>(id));
    passToView(id, false);
  } else if (id == 32805 || id == 32806) {
    // Maps the menu's numbers to those of ViewCommand: 32805 becomes 32776, unit 0, and 32806
    // becomes 32777, unit 1.
    ViewCommand(id == 32805 ? 32776 : 32777);
  } else if (id == 32825 || id == 32826) {
    switchDiagram(id == 32825 ? DVT_BODE : DVT_NYQUIST);
  } else if (id == 32827) {
    passToView(id, false);
  } else if (id >= 32830 && id <= 32835) {
    OutputCommand(id);
  } else if (id >= 32828 && id <= 32829) {
    // the view options dialog comes with its command
  } else {
    passToView(id);
  }
  return 0;
}

// Opens the menu of a button, or the overflow menu when atLowerLeft is false. Positions are
// converted to screen coordinates, as the menu is not placed relative to the tool bar.
void CTV_UIController::ShowDropDown(UINT id, bool atLowerLeft) {
  note("ShowDropDown " + num(id) + " " + num(atLowerLeft));
  if (!menus_ || !window_ || !toolbar_ || !toolbar_->Window()) return;
  QToolBar* bar = toolbar_->Window();
  // The cursor and the diagram type are put into options_ before a menu opens, so the menu code
  // can find them there. Without a cursor the entry is null, which also replaces the value of an
  // earlier menu.
  options_.activeCursorState = active_ && active_->GetCursor() ? active_->GetCursor() : nullptr;
  options_.menuDiagramType = diagram_;
  if (atLowerLeft) {
    // Below the button, at its left edge and the tool bar's bottom.
    TV_ToolButton* button = toolbar_->Button(static_cast<int>(id));
    if (!button) return;
    menus_->Show(static_cast<int>(id), bar->mapToGlobal(QPoint(button->geometry().left(), bar->height())), true,
                 window_);
    return;
  }
  const int first = toolbar_->FirstHiddenCommand();
  // 0 means that every button fits, so there is no overflow to show.
  if (first == 0) return;
  QToolButton* chevron = toolbar_->Chevron();
  menus_->ShowOverflow(first, bar->mapToGlobal(QPoint(chevron->geometry().right(), bar->height())), false, window_);
}

// The mode is logged and has no other effect: each value leads to the same redraw.
void CTV_UIController::Refresh(WPARAM mode) {
  note("Refresh " + num(mode));
  RedrawActiveView();
}

void CTV_UIController::RebuildActiveChart() {
  note("RebuildActiveChart");
  RedrawActiveView();
}

// Clears the built mark of both views but rebuilds the active one alone; the other is rebuilt when
// SetActiveView turns to it. Returns S_FALSE when neither diagram type is allowed.
HRESULT CTV_UIController::RebuildViews() {
  note("RebuildViews");
  if ((viewTypes_ & (DVT_BODE | DVT_NYQUIST)) == 0) return S_FALSE;
  for (CTVChartView* view : views())
    if (view && view->IsCreated()) view->ClearGraphsBuilt();
  if (bode_ && bode_->IsCreated()) bode_->SetAxisTitles();
  if (nyquist_ && nyquist_->IsCreated()) nyquist_->SetAxisTitles();
  if (list_) list_->Fill(diagram_);
  if (CTVChartView* view = active_.data()) {
    view->OnDataChanged(0);
    // The views take the opposite of sortAscending_: true is passed on as false. SortByDate and
    // switchDiagram do the same, so keep the three alike.
    view->SortByDate(!sortAscending_);
    view->update();
  }
  return S_OK;
}

// Keeps the text twice: as UTF-16 in title_ and as UTF-8 in options_. It does not redraw by
// itself.
void CTV_UIController::SetChartTitle(const std::u16string& title) {
  note("SetChartTitle");
  title_ = title;
  options_.parameterText = QString::fromStdU16String(title).toStdString();
}

void CTV_UIController::SetParameterBlock(const uint32_t* words) {
  note("SetParameterBlock");
  block_ = words;
}

void CTV_UIController::SetParamProp(IZeltDict_ParamProp* prop) {
  note("SetParamProp");
  paramProp_ = qx::ComPtr<IZeltDict_ParamProp>(prop);
}

// Carries a selection to the other side: from the list to the chart, and from any other sender, or
// none, to the list. The sender's own side is not told again, which keeps the two from answering
// each other.
void CTV_UIController::SetActiveMeasure(QWidget* sender, CTV_Measure* measure) {
  note(std::string("SetActiveMeasure ") + (sender ? "window" : "none"));
  if (!measure) return;
  if (sender && sender == list_.data()) {
    if (active_) active_->ActivateMeasure(measure->Position());
  } else if (list_) {
    list_->SelectMeasure(measure);
  }
}

// Goes from the active view to its picture, the active graph there and the measure behind it; a
// gap anywhere gives S_FALSE. The position is optional and is set to 0 first, so tell the cases
// apart by the return code.
HRESULT CTV_UIController::GetActiveMeasure(ULONG* position) {
  note("GetActiveMeasure");
  if (position) *position = 0;
  CPict* pict = active_ ? active_->GetPicture() : nullptr;
  CGraph* graph = pict ? pict->GetActiveGraph() : nullptr;
  CTV_Measure* measure = graph ? active_->MeasureOf(graph) : nullptr;
  if (!measure) return S_FALSE;
  if (position) *position = measure->Position();
  return S_OK;
}

bool CTV_UIController::HasActiveChart() {
  note("HasActiveChart");
  return active_ != nullptr;
}

HRESULT CTV_UIController::SortByDate(bool ascending) {
  note("SortByDate " + num(ascending));
  if (ascending == sortAscending_) return S_OK;
  sortAscending_ = ascending;
  if (list_) list_->Sort();
  // The hidden view is sorted too; the redraw below concerns the active one alone.
  for (CTVChartView* view : views())
    if (view && view->IsCreated()) view->SortByDate(!ascending);
  RedrawActiveView();
  return S_OK;
}

// Expects options_ to hold the new location already, since Layout asks VisiblePane which pane to
// show. Before the list and the panes exist there is nothing to move, and creation will use the
// stored location.
HRESULT CTV_UIController::moveList(ULONG location) {
  if (!list_ || !hpane_ || !vpane_) return S_OK;
  CTVSplitter* from = location == LIST_LOC_BOTTOM ? static_cast<CTVSplitter*>(vpane_.data()) : hpane_.data();
  CTVSplitter* to = location == LIST_LOC_BOTTOM ? static_cast<CTVSplitter*>(hpane_.data()) : vpane_.data();
  const int extent = location == LIST_LOC_BOTTOM ? list_->height() : list_->width();
  // The list leaves drag and drop for the time of the move and is registered again, with the same
  // target, after Layout.
  if (dropTarget_) RevokeDragDrop(list_);
  to->setGeometry(from->geometry());
  from->hide();
  to->PlaceList(list_);
  // The parent is the proof that the pane has taken the list; the same test follows for each view.
  if (list_->parentWidget() != to) return TVO_E_LIST;
  for (CTVChartView* view : views()) {
    if (!view) continue;
    to->PlaceChart(view);
    if (view->parentWidget() != to) return TVO_E_VIEWS;
  }
  // Keeps the list from falling below its minimum: an extent of 40 with a minimum of 60 gives 60.
  to->SetListExtent(std::max(extent, static_cast<int>(options_.GetMinListHeight())));
  HRESULT hr = window_ ? Layout() : S_OK;
  if (dropTarget_) {
    const HRESULT registered = RegisterDragDrop(list_, dropTarget_.get());
    // A failed registration replaces the result of Layout, even a good one.
    if (FAILED(registered)) hr = registered;
  }
  // Selects the measure of the active graph in the list again, so that list and chart agree after
  // the move.
  if (active_ && list_)
    if (CGraph* graph = active_->GetPicture() ? active_->GetPicture()->GetActiveGraph() : nullptr)
      if (CTV_Measure* m = active_->MeasureOf(graph)) list_->SelectMeasure(m);
  return hr;
}

void CTV_UIController::SwitchDiagram(ULONG type) {
  note("SwitchDiagram " + num(type));
  switchDiagram(type);
}

// Common path for every change of diagram. It returns without a message to the host when the type
// is already shown, or when work mode 2 holds the Nyquist diagram. diagram_ and options_ are set
// before the views, the list and the tool bar are updated.
void CTV_UIController::switchDiagram(ULONG type) {
  if (type == diagram_ || (workMode_ == 2 && diagram_ == DVT_NYQUIST)) return;
  if ((type == DVT_BODE || type == DVT_NYQUIST) && (viewTypes_ & type) != 0) {
    diagram_ = type;
    options_.SetDiagramType(diagram_);
    if (CTVChartView* target = viewOf(type); target && target->IsCreated()) {
      target->SortByDate(!sortAscending_);
      // SetFreqUnitIndex and ViewCommand pass a new unit to the active view alone, so a view that
      // was hidden picks it up here before it is shown.
      target->SetFrequencyUnit(static_cast<int>(unitIndex_));
      SetActiveView(target);
    }
    if (list_) list_->Fill(diagram_);
    if (toolbar_) toolbar_->OnDiagramKind(diagram_);
  }
  // A refused or unknown type switches nothing; the menus, the view and the host still hear of it.
  if (CTVChartView* view = active_.data()) view->update();
  // SendMessage waits for the host's handler, so the switch must be complete at this point: the
  // handler may ask for the new state.
  if (window_) SendMessageW(window_, tvoMessages().trackTypeChanged, 0, 0);
}

// force repeats the setting for an index that is already current. The buttons of the tool bar are
// not touched here; SetFreqUnitButtons does that.
void CTV_UIController::SetFreqUnitIndex(UINT index, bool force) {
  note("SetFreqUnitIndex " + num(index) + " " + num(force));
  if (index == unitIndex_ && !force) return;
  unitIndex_ = index;
  options_.SetFreqUnit(index);
  if (active_) active_->SetFrequencyUnit(static_cast<int>(index));
}

void CTV_UIController::SetFreqUnitButtons(UINT index) {
  note("SetFreqUnitButtons " + num(index));
  if (toolbar_) toolbar_->OnUnit(index);
}

// Goes through the parts that exist and stops at the first failure with the code of that part. The
// language is stored first, so the reloaded texts can follow it.
HRESULT CTV_UIController::SetLanguage(LANGID language) {
  note("SetLanguage " + num(language));
  if (language == language_) return S_OK;
  language_ = language;
  options_.SetLanguage(language);  // the dialogs' texts
  if (toolbar_ && toolbar_->Window() && !ReloadToolBarTexts()) return TVO_E_TOOLBAR;
  if (menus_ && !RebuildMenus()) return TVO_E_MENUS;
  // Both views get new axis titles, not just the active one, so a later switch does not bring up
  // the old language.
  if (bode_ && bode_->IsCreated() && !ReloadViewTexts(bode_)) return TVO_E_BODE_TEXTS;
  if (nyquist_ && nyquist_->IsCreated() && !ReloadViewTexts(nyquist_)) return TVO_E_NYQUIST_TEXTS;
  if (active_) {
    active_->UpdateStatusLine();
    RedrawActiveView();
  }
  return S_OK;
}

HRESULT CTV_UIController::SetWorkMode(ULONG mode) {
  note("SetWorkMode " + num(mode));
  workMode_ = mode;
  options_.SetWorkMode(static_cast<uint16_t>(mode));
  if (mode == 2 && diagram_ != DVT_NYQUIST && (viewTypes_ & DVT_NYQUIST)) {
    // Static data: the Nyquist diagram alone.
    viewTypes_ = DVT_NYQUIST;
    options_.SetViewTypes(viewTypes_);
    // Passes the lock in switchDiagram because diagram_ is not Nyquist yet. Once it is, the same
    // lock refuses the way back while work mode 2 lasts.
    switchDiagram(DVT_NYQUIST);
  }
  options_.SetDiagramType(diagram_);
  if (toolbar_ && toolbar_->Window()) toolbar_->UpdateStates();
  return S_OK;
}

HRESULT CTV_UIController::SetViewTypes(ULONG types) {
  note("SetViewTypes " + num(types));
  // 1, 2 or 3 only; static data allow Nyquist alone.
  if (types == 0 || types > (DVT_BODE | DVT_NYQUIST)) return S_FALSE;
  if (workMode_ == 2) types = DVT_NYQUIST;
  if (types == viewTypes_) return S_OK;
  // Stored before the switch below, since switchDiagram refuses a type that viewTypes_ lacks.
  // Going from Bode alone to Nyquist alone would otherwise leave Bode on the screen.
  viewTypes_ = types;
  options_.SetViewTypes(types);
  // The current diagram is no longer allowed. types is not 0 here, so the other kind must be.
  if ((types & diagram_) == 0) {
    switchDiagram(diagram_ == DVT_BODE ? DVT_NYQUIST : DVT_BODE);
  } else {
    if (toolbar_ && toolbar_->Window()) toolbar_->UpdateStates();
  }
  options_.SetDiagramType(diagram_);
  return S_OK;
}

// Without a window the value is just stored; the Layout at the end of Initialize applies it.
HRESULT CTV_UIController::SetPanels(ULONG panels) {
  note("SetPanels " + num(panels));
  if (panels == panels_) return S_OK;
  panels_ = panels;
  options_.SetPanels(panels);
  if (!window_) return S_OK;
  return Layout();
}

HRESULT CTV_UIController::SetListLocation(ULONG location) {
  note("SetListLocation " + num(location));
  if (location != LIST_LOC_LEFT && location != LIST_LOC_BOTTOM) return E_INVALIDARG;
  // The option changes first because VisiblePane and Layout read it during the move. A non-zero
  // result means no move.
  if (options_.SetListLocation(location) != 0) return S_FALSE;
  return moveList(location);
}
namespace {
// A font of the list: the height in pixels (the sign of a font height does not count here), bold
// (1) and italic (2), the face.
QFont listFont(const QFont& base, ULONG height, ULONG style, const std::u16string& face) {
  QFont f = base;
  if (!face.empty()) f.setFamily(QString::fromStdU16String(face));
  // The height arrives unsigned: -12 comes in as 4294967284, is read as -12 again by the cast to
  // LONG, and gives 12 pixels.
  const int pixels = std::abs(static_cast<int>(static_cast<LONG>(height)));
  if (pixels > 0) f.setPixelSize(pixels);
  f.setBold((style & 1) != 0);
  f.setItalic((style & 2) != 0);
  return f;
}
}  // namespace

HRESULT CTV_UIController::SetListDateAlign(ULONG align) {
  note("SetListDateAlign " + num(align));
  // The list's text layout places the dates (1 centred, 2 right, others left).
  if (list_) list_->SetLayout(static_cast<int>(align));
  return S_OK;
}
// Needs an existing list: a call before CreateList returns S_OK and keeps nothing. The current
// item font is the base, so parts left open stay as they are.
HRESULT CTV_UIController::SetListDateFont(ULONG height, ULONG style, const std::u16string& face) {
  note("SetListDateFont " + num(height) + " " + num(style) + " " + num(face.size()));
  if (list_) list_->SetItemFont(listFont(list_->ItemFont(), height, style, face));
  return S_OK;
}
HRESULT CTV_UIController::SetListValueAlign(ULONG align) {
  note("SetListValueAlign " + num(align));
  // Values above 2 are dropped, yet the call still returns S_OK.
  if (list_ && align <= 2) list_->SetAlignment(static_cast<int>(align));
  return S_OK;
}
HRESULT CTV_UIController::SetListValueFont(ULONG height, ULONG style, const std::u16string& face) {
  note("SetListValueFont " + num(height) + " " + num(style) + " " + num(face.size()));
  if (list_) list_->SetValueFont(listFont(list_->ValueFont(), height, style, face));
  return S_OK;
}
HRESULT CTV_UIController::SetDefListHeight(LONG height) {
  note("SetDefListHeight " + std::to_string(height));
  if (height <= 0) return E_INVALIDARG;
  // Read before the setter, so the pane is touched for a real change only.
  const LONG before = options_.GetDefListHeight();
  const HRESULT hr = options_.SetDefListHeight(height);
  if (FAILED(hr)) return hr;
  if (height != before)
    if (CTVSplitter* pane = VisiblePane()) pane->SetListExtent(static_cast<int>(height));
  return S_OK;
}
HRESULT CTV_UIController::SetMinListHeight(LONG height) {
  note("SetMinListHeight " + std::to_string(height));
  if (height <= 0) return E_INVALIDARG;
  const LONG before = options_.GetMinListHeight();
  const HRESULT hr = options_.SetMinListHeight(height);
  if (FAILED(hr)) return hr;
  // The limits are applied after options_ has the new minimum, and only for a real change.
  if (height != before)
    if (CTVSplitter* pane = VisiblePane()) pane->ApplyLimits();
  return S_OK;
}
HRESULT CTV_UIController::SetMinGraphHeight(LONG height) {
  note("SetMinGraphHeight " + std::to_string(height));
  if (height <= 0) return E_INVALIDARG;
  const LONG before = options_.GetMinGraphHeight();
  const HRESULT hr = options_.SetMinGraphHeight(height);
  if (FAILED(hr)) return hr;
  if (height != before)
    if (CTVSplitter* pane = VisiblePane()) pane->ApplyLimits();
  return S_OK;
}
HRESULT CTV_UIController::EnableToolbar(bool on) {
  note("EnableToolbar " + num(on));
  // Changes one bit and leaves the other panels as they are. The constant is made a ULONG before
  // the inversion, so the mask has the full width of panels_.
  const ULONG panels = on ? (panels_ | VP_TOOLBAR_PANEL) : (panels_ & ~ULONG{VP_TOOLBAR_PANEL});
  if (panels == panels_) return S_OK;
  panels_ = panels;
  options_.SetPanels(panels);
  return window_ ? Layout() : S_OK;
}
HRESULT CTV_UIController::SetBtnTextStyle(ULONG style) {
  note("SetBtnTextStyle " + num(style));
  // Any non-zero result of the option ends the call with S_OK and no rebuild.
  if (options_.SetBtnTextStyle(style) != 0) return S_OK;
  if (!toolbar_ || !toolbar_->Window()) return S_OK;
  if (!RebuildToolBar()) return TVO_E_TEXT_STYLE;
  // Layout comes after the rebuild because the button height, and with it the place of everything
  // below, may have changed.
  return window_ ? Layout() : S_OK;
}
HRESULT CTV_UIController::SetLargeImages(bool on) {
  note("SetLargeImages " + num(on));
  if (options_.SetLargeImages(on) != 0) return S_OK;
  if (!toolbar_ || !toolbar_->Window()) return S_OK;
  if (!RebuildToolBar()) return TVO_E_TOOLBAR;
  // Here the menus are rebuilt along with the tool bar; a new text style concerns the tool bar
  // alone.
  if (menus_ && !RebuildMenus()) return TVO_E_MENUS;
  return window_ ? Layout() : S_OK;
}
HRESULT CTV_UIController::EnablePopupMenu(bool on) {
  note("EnablePopupMenu " + num(on));
  options_.EnablePopupMenu(on);
  return S_OK;
}
HRESULT CTV_UIController::EnableDragDropAdd(bool on) {
  note("EnableDragDropAdd " + num(on));
  options_.EnableDragDropAdd(on);
  if (!on) {
    revokeDropTarget();
    return S_OK;
  }
  // Without a window the option is only stored, and Initialize registers the target later.
  return window_ ? registerDropTarget() : S_OK;
}
HRESULT CTV_UIController::EnableDragDropDelete(bool on) {
  note("EnableDragDropDelete " + num(on));
  options_.EnableDragDropDelete(on);
  return S_OK;
}
// New actions rebuild the whole tool bar, while the existing menus are merely adjusted.
HRESULT CTV_UIController::SetActions(ULONG actions) {
  note("SetActions " + num(actions));
  if (options_.SetActions(actions) != 0) return S_OK;
  if (toolbar_ && toolbar_->Window() && !RebuildToolBar()) return TVO_E_ACTIONS_TOOLBAR;
  if (menus_ && !ApplyMenuActions()) return TVO_E_ACTIONS_MENUS;
  return S_OK;
}
HRESULT CTV_UIController::CommitConfig() {
  note("CommitConfig");
  return S_OK;
}

// The values come from the stored user attributes; the cursor object only decides whether there is
// an answer. The three outputs are required.
HRESULT CTV_UIController::GetBodeCursor(LONG* shown, LONG* fixed, LONG* type) {
  if (!shown || !fixed || !type) return E_INVALIDARG;
  if (!bode_ || !bode_->GetCursor()) return E_NOTIMPL;
  const TV_CursorState& c = options_.User().bodeCursor;
  *shown = c.shown;
  *fixed = c.fixed;
  *type = c.type;
  return S_OK;
}

HRESULT CTV_UIController::PutBodeCursor(LONG shown, LONG fixed, LONG type) {
  if (!bode_ || !bode_->GetCursor()) return E_NOTIMPL;
  note("PutBodeCursor " + std::to_string(shown) + " " + std::to_string(fixed) + " " + std::to_string(type));
  TV_CursorState& c = options_.User().bodeCursor;
  // Compared in the normalized form: 5 counts as 1, so it is no change when the cursor is already
  // shown.
  const bool showChanged = c.shown != (shown != 0 ? 1 : 0);
  c.shown = shown != 0 ? 1 : 0;
  c.fixed = fixed != 0 ? 1 : 0;
  c.type = type != 0 ? 1 : 0;
  // With the Bode diagram off the screen only the cursor's mode is set, and nothing is drawn.
  if (diagram_ != DVT_BODE || !bode_->IsCreated()) {
    bode_->GetCursor()->SetSecondMode(c.type != 0);
    return S_OK;
  }
  // The type: the cursor on the screen erased and drawn again; showing or hiding repaints.
  bode_->SetCursorType(c.type != 0);
  if (showChanged) {
    bode_->RelayoutPicture(false);
    bode_->update();
  }
  return S_OK;
}

// Returns the Position() of the first measure marked as base, not its index in the array. With
// S_FALSE the output is left unchanged.
HRESULT CTV_UIController::GetBaseChart(LONG* position) {
  if (!position) return E_POINTER;
  if (!active_ || !measures_) return S_FALSE;
  for (size_t i = 0; i < measures_->size(); ++i)
    if (measures_->at(i)->base) {
      *position = static_cast<LONG>(measures_->at(i)->Position());
      return S_OK;
    }
  return S_FALSE;
}

HRESULT CTV_UIController::PutBaseChart(LONG position) {
  if (!active_ || !measures_) return S_FALSE;
  // -1 is accepted without a matching measure; any other position must belong to one, or nothing
  // changes.
  bool known = position == -1;
  for (size_t i = 0; i < measures_->size(); ++i) known = known || LONG(measures_->at(i)->Position()) == position;
  if (!known) return S_FALSE;
  active_->SetBaseMeasure(position);
  // The list paints its rows on its viewport, so the repaint is asked for there.
  if (list_) list_->viewport()->update();
  RedrawActiveView();
  return S_OK;
}

HRESULT CTV_UIController::EnableNyquistSwitch(int which, bool on) {
  CTV_NyquistAttr& n = options_.Nyquist();
  // The order of this array is the meaning of which: 0 is the reference vector and 4 the labels.
  // Adding a flag means raising the limit in the check below.
  uint8_t* flags[] = {&n.showReferenceVector, &n.showScatterCircle, &n.showChangeVector, &n.showCheckLevels,
                      &n.showLabels};
  if (which < 0 || which >= 5) return E_INVALIDARG;
  *flags[which] = on ? 1 : 0;
  RedrawActiveView();
  return S_OK;
}

int CTV_UIController::ShowViewOptions(bool printer, ULONG page) {
  note("ShowViewOptions " + std::to_string(printer ? 1 : 0) + " " + std::to_string(page));
  // The dialog gets nothing but options_ and a parent, so the device and the first page are stored
  // there before it is made.
  options_.printerViewOptions = printer;
  options_.viewOptionsPage = page;
  // The active window of the program is the first choice as parent, so the dialog belongs to the
  // window in use; the control window is the fallback.
  QWidget* parent = QApplication::activeWindow();
  CTV_ViewOptDlg dialog(&options_, parent ? parent : window_.data());
  const int result = dialog.DoModal();
  // A negative result, or options for the printer, leave the screen as it is.
  if (!printer && result >= 0) Refresh(static_cast<WPARAM>(result));
  return result;
}

// A failing call or an empty text gives S_FALSE and leaves the caller's string unchanged.
HRESULT CTV_UIController::GetAboutInfo(std::u16string* text) {
  if (!text) return E_POINTER;
  if (!active_) return S_FALSE;
  QString info;
  if (active_->GetVersionText(&info) != 0 || info.isEmpty()) return S_FALSE;
  *text = info.toStdU16String();
  return S_OK;
}

HRESULT CTV_UIController::ShowAbout() {
  if (!active_) return S_FALSE;
  active_->ShowAbout();
  return S_OK;
}

HRESULT CTV_UIController::InitStorage(IStorage* user, IStorage* view) {
  note("InitStorage");
  const HRESULT hr = options_.InitStorage(user, view);
  // Applied whatever the result was, unlike in LoadUserProp, so the windows match the attributes
  // that options_ holds now.
  applyUserAttrs();
  return hr;
}

// Brings the stored attributes up to date before SaveUserProp writes them. The extent is the
// list's height at the bottom and its width at the side; without a list the earlier value stays.
void CTV_UIController::collectUserAttrs() {
  CTV_UserAttr& u = options_.User();
  u.diagramType = static_cast<int32_t>(diagram_);
  if (list_) {
    const bool bottom = options_.GetListLocation() == LIST_LOC_BOTTOM;
    u.listExtent = bottom ? list_->height() : list_->width();
  }
}

// The way back from stored attributes to the windows. Both views lose their built mark; the active
// one is rebuilt at the end, the other when it is next activated.
void CTV_UIController::applyUserAttrs() {
  for (CTVChartView* view : views())
    if (view && view->IsCreated()) view->ClearGraphsBuilt();
  const CTV_UserAttr& u = options_.User();
  if (u.diagramType == DVT_BODE) {
    // A stored unit of 1 gives index 1, and any other value gives 0.
    const UINT unit = options_.Bode().xUnit == 1 ? 1 : 0;
    if (diagram_ != DVT_BODE) switchDiagram(DVT_BODE);
    // Comes after the switch, so that the unit goes to the view that is active by then.
    if (unit != unitIndex_) {
      unitIndex_ = unit;
      options_.SetFreqUnit(unit);
      if (active_) active_->SetFrequencyUnit(static_cast<int>(unit));
    }
    if (toolbar_) toolbar_->OnUnit(unitIndex_);
  }
  // The Bode cursor takes its stored type (on the screen: erased and drawn again).
  if (bode_ && bode_->GetCursor()) bode_->SetCursorType(u.bodeCursor.type != 0);
  // An extent of 0 or less counts as not stored and leaves the pane as it is.
  if (CTVSplitter* pane = VisiblePane(); pane && u.listExtent > 0) pane->SetListExtent(u.listExtent);
  if (active_) {
    active_->OnDataChanged(0);
    RedrawActiveView();
  }
}

HRESULT CTV_UIController::SaveUserProp(IStorage* storage) {
  note("SaveUserProp");
  if (!storage) return E_INVALIDARG;
  collectUserAttrs();
  const HRESULT hr = options_.SaveUserProp(storage);
  // Success codes such as S_FALSE become S_OK; errors pass through.
  return hr < 0 ? hr : S_OK;
}
HRESULT CTV_UIController::LoadUserProp(IStorage* storage) {
  note("LoadUserProp");
  if (!storage) return E_INVALIDARG;
  const HRESULT hr = options_.LoadUserProp(storage);
  // After a failed load the windows are left alone; the attributes are applied on success only.
  if (FAILED(hr)) return hr;
  applyUserAttrs();
  return S_OK;
}
HRESULT CTV_UIController::SaveViewProp(IStorage* storage) {
  note("SaveViewProp");
  return storage ? options_.SaveViewProp(storage) : E_INVALIDARG;
}
HRESULT CTV_UIController::LoadViewProp(IStorage* storage) {
  note("LoadViewProp");
  return storage ? options_.LoadViewProp(storage) : E_INVALIDARG;
}

HRESULT CTV_UIController::GetDeviceViewProp(bool printer, IDispatch** ppVal) {
  note(std::string("GetDeviceViewProp ") + (printer ? "printer" : "screen"));
  return printer ? options_.ViewProp().get_Printer(ppVal) : options_.ViewProp().get_Screen(ppVal);
}

HRESULT CTV_UIController::PutDeviceViewProp(bool printer, IDispatch* value) {
  note(std::string("PutDeviceViewProp ") + (printer ? "printer" : "screen"));
  return printer ? options_.ViewProp().put_Printer(value) : options_.ViewProp().put_Screen(value);
}

HRESULT CTV_UIController::CommitViewProp() {
  note("CommitViewProp");
  return options_.ViewProp().Commit();
}

}  // namespace tvo
