/*
 * Runs the window side of the signal view: it builds a tool bar, a status bar and a split window
 * with the graphs above the signal list, and turns commands, settings and data changes into calls
 * on them. The options object holds the signal type, unit, panel mask and user settings, and the
 * menus, tool bar, list and panes all share it. One pane is active at a time, the spectrum or the
 * wave, and a type switch updates the options, the pane, the list and the tool bar before it
 * notifies the control. Init must succeed before the windows can be used, and Detach has to come
 * before they go; settings that arrive without a window wait in the options. Printing, preview and
 * export read the same state, with page geometry worked out by free functions that touch no
 * window.
 */
#include "uicontroller.h"

#include <QApplication>
#include <QMouseEvent>
#include <QToolBar>
#include <unordered_set>

#include "Zelt_SVO/Zelt_SVO.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/ui/oledrop.h"
#include "qx/ui/filedialog.h"
#include "qx/ui/messagebox.h"
#include "qx/ui/text.h"
#include "qxchart/dialogs.h"
#include "qxchart/pict.h"
#include "qxchart/preview.h"
#include "qxchart/strings.h"
#include "qxchart/utils.h"
#include "export.h"
#include "module.h"
#include "qxchart/uioptions.h"
#include "signalarray.h"
#include "optdlgs.h"
#include "signaldata.h"

namespace svo {

namespace {

// In pixels. Init and Layout leave one more pixel free below the bar.
constexpr int kStatusBarHeight = 24;
// Given to the spectrum container as its lower pane's height; that lower pane is the profile, not
// a signal list.
constexpr int kProfileHeight = 120;

// The windows' drop target: the signal data target, refusing every drop while the host does not
// allow adding signals by dragging.
class SV_DropGuard final : public qx::ComObject<SV_DropGuard, IDropTarget> {
 public:
  // The options are kept as a bare pointer and must outlive the guard. They belong to the
  // controller, whose Detach revokes the windows and lets go of the guard.
  SV_DropGuard(IDropTarget* target, const CSV_UIOptions* options) : target_(target), options_(options) {}
  HRESULT DragEnter(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override {
    if (!effect) return E_INVALIDARG;
    if (!options_->IsAllowAdd()) return refuse(effect);
    return target_->DragEnter(data, keys, pt, effect);
  }
  HRESULT DragOver(DWORD keys, POINTL pt, DWORD* effect) override {
    if (!effect) return E_INVALIDARG;
    // Read again on each move, so taking the permission away in mid-drag refuses the drag from the
    // next move on.
    if (!options_->IsAllowAdd()) return refuse(effect);
    return target_->DragOver(keys, pt, effect);
  }
  HRESULT DragLeave() override { return target_->DragLeave(); }
  HRESULT Drop(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override {
    if (!effect) return E_INVALIDARG;
    if (!options_->IsAllowAdd()) {
      // The target may have seen DragEnter while dropping was still allowed. As it gets no Drop
      // now, DragLeave tells it that the drag is over.
      target_->DragLeave();
      return refuse(effect);
    }
    return target_->Drop(data, keys, pt, effect);
  }

 private:
  // A refusal is a success code with DROPEFFECT_NONE: the drag source reads the outcome from the
  // effect, not from an error.
  static HRESULT refuse(DWORD* effect) {
    *effect = DROPEFFECT_NONE;
    return S_OK;
  }
  qx::ComPtr<IDropTarget> target_;
  const CSV_UIOptions* options_;
};

}  // namespace

// The base class finishes the splitter drag first; the controller then sets the one-pane or
// two-pane mode again from the current spectrum attributes.
void CSV_SpectrumContainer::mouseReleaseEvent(QMouseEvent* e) {
  CSVSplitPane::mouseReleaseEvent(e);
  if (controller_) controller_->LayoutSpectrumContainer();
}

// Resizes that come after Detach do nothing beyond the base class, since LayoutSpectrumContainer
// returns when the spectrum pane is gone.
void CSV_SpectrumContainer::resizeEvent(QResizeEvent* e) {
  CSVSplitPane::resizeEvent(e);
  if (controller_) controller_->LayoutSpectrumContainer();
}

// Shrinks area to the height-to-width ratio of the control, keeping the top and centring it
// sideways. With a status bar 1000 wide and heights 24 + 376, q is 0.4: an area of 800 x 200 would
// need 320 rows, so it becomes 500 x 200 and moves 150 to the right, while 800 x 600 becomes 800 x
// 320. Without a status bar width there is no ratio and area stays as it is.
void FitToControlAspect(RECT& area, const SV_PageWindows& w) {
  if (w.statusWidth <= 0) return;
  const double q = static_cast<double>(w.statusHeight + w.splitterHeight) / w.statusWidth;
  const int width = area.right - area.left, height = area.bottom - area.top;
  int newWidth = width, newHeight = static_cast<int>(q * width);
  if (q * width > height) {
    newHeight = height;
    // The test of q keeps a control of zero height from causing a division by zero.
    newWidth = q > 0 ? static_cast<int>(height / q) : width;
  }
  area.bottom = area.top + newHeight;
  area.left += (width - newWidth) / 2;
  area.right = area.left + newWidth;
}

// Works from the outside in: the title is cut off the top, the rest is fitted to the control's
// ratio, and the status strip, list and graph share what is left. The fit has to follow the title
// cut, because it depends on the height that remains.
SV_PageLayout ComputePageLayout(const RECT& page, bool comment, const SV_PageWindows& w) {
  SV_PageLayout l;
  l.area = page;
  if (comment) {
    l.hasTitle = true;
    l.title = page;
    // The title takes the top tenth: on a page from 0 to 1000 it ends at 100 and the area starts
    // at 101.
    l.title.bottom = page.top + (page.bottom - page.top) / 10;
    l.area.top = l.title.bottom + 1;
  }
  FitToControlAspect(l.area, w);
  // The title takes over the fitted side edges, so it lines up with the picture below and not with
  // the page.
  l.title.left = l.area.left;
  l.title.right = l.area.right;
  // This is the area's width divided by 1280. An area 2560 wide gives 2, and a status bar 24
  // pixels high then takes 48 units.
  l.scale = (l.area.right - l.area.left) * 0.00078125;
  l.status = {l.area.left, l.area.top, l.area.right, l.area.top + static_cast<int>(w.statusHeight * l.scale)};
  l.hasList = w.list;
  if (w.list)
    l.list = {l.area.left, l.area.bottom - static_cast<int>(w.listHeight * l.scale), l.area.right, l.area.bottom};
  // The graph gets whatever lies between the status strip and the list, or reaches down to the
  // area's end when there is no list.
  l.graph = {l.area.left, l.status.bottom, l.area.right, w.list ? l.list.top : l.area.bottom};
  return l;
}

CSV_UIController::CSV_UIController() = default;

// After an earlier Detach dropTarget_ is null, so this second run revokes nothing.
CSV_UIController::~CSV_UIController() { Detach(); }

// The spectrum pane shares a container with the profile, so showing, hiding and focusing must act
// on the container. Any other pane is its own window, and null gives null, which ActivatePane
// relies on when there was no pane before.
QWidget* CSV_UIController::paneWindow(CSVPane* pane) const {
  if (pane && pane == spectrum_) return container_.data();
  return pane;
}

// Builds the windows in dependency order and stops at the first failure, with a code that tells
// which part failed. What was built by then stays until Detach or until the control window goes.
// All pointers must be set and the language must not be 0.
HRESULT CSV_UIController::Init(CSV_DOSignalArray* array, QWidget* control, CSpectrumView* spectrum, CWaveView* wave,
                               qx::chart::CProfileView* profile, LANGID language, bool largeImages) {
  if (!array || !control || !spectrum || !wave || !profile || language == 0) return E_INVALIDARG;
  spectrum_ = spectrum;
  wave_ = wave;
  profile_ = profile;
  array_ = array;
  control_ = control;
  // The options are filled before the menus and the tool bar are made, as both are handed them.
  options_.SetLanguage(language);
  options_.SetLargeImages(largeImages);
  options_.SetOwnerWindow(control);
  options_.BindSignalArray(array);

  if (!menus_.Init(&options_)) return SVO_E_MENUS;
  if (!toolBar_.Create(control, &options_)) return SVO_E_TOOLBAR;
  // Needs both the menus and the tool bar: it rebuilds the filter menu and sets the envelope
  // button.
  UpdateEnvelopeButton();
  const int width = control->width();
  const int barHeight = toolBar_.window()->sizeHint().height();
  toolBar_.window()->setGeometry(0, 0, width, barHeight);

  statusBar_ = new CSVStatusBar(control);
  statusBar_->setGeometry(0, barHeight, width, kStatusBarHeight);
  statusBar_->show();

  // With a tool bar 30 pixels high this is 30 + 24 + 1 = 55. The max below keeps the split
  // window's height from going negative in a control smaller than its bars.
  const int top = barHeight + kStatusBarHeight + 1;
  mainSplit_ = new CSVSplitPane;
  if (!mainSplit_->Create(control, QRect(0, top, width, std::max(control->height() - top, 0)), &options_))
    return SVO_E_SPLITTER;
  // The list comes before the panes, because they take its window as their focus window.
  if (!list_.Create(array, mainSplit_, &options_)) return SVO_E_SIGNALLIST;

  container_ = new CSV_SpectrumContainer(this);
  if (!container_->Create(mainSplit_, QRect(0, 0, width, std::max(mainSplit_->height() / 2, 1)), &options_))
    return SVO_E_SPLITTER;
  if (!spectrum->Create(container_, statusBar_, &options_, &menus_, array, profile)) return SVO_E_PANE;
  spectrum->SetFocusWindow(list_.window());
  container_->SetPanes(spectrum, profile);
  container_->SetSignalListHeight(kProfileHeight);

  if (!wave->Create(mainSplit_, statusBar_, &options_, &menus_, array)) return SVO_E_PANE;
  wave->SetFocusWindow(list_.window());
  // The spectrum is the first pane shown, so the wave pane starts hidden and waits for a type
  // switch.
  wave->hide();
  mainSplit_->SetPanes(container_, list_.window());
  mainSplit_->SetSignalListHeight(options_.GetListDefaultHeight());

  // Type and unit are set before the pane is activated, so the pane starts from a defined state in
  // the options.
  options_.setSignalType(VST_SPECTRUM);
  options_.setUnitIndex(0);
  const HRESULT hr = ActivatePane(spectrum);
  if (hr != S_OK) return hr;

  // Drops: without the data target class the control takes none.
  qx::ComPtr<IDropTarget> target;
  // An existing drop target is kept. A failure here does not fail Init; only the registration of
  // the windows below can.
  if (!dropTarget_ &&
      SUCCEEDED(CoCreateInstance(CLSID_Svo_DataTarget, nullptr, CLSCTX_ALL, IID_IDropTarget, target.put_void()))) {
    qx::ComPtr<ISvo_DataTarget> data;
    // Done only if the target offers ISvo_DataTarget; otherwise it keeps its own kind of
    // operation.
    if (SUCCEEDED(target->QueryInterface(IID_ISvo_DataTarget, data.put_void()))) data->put_operType(OPER_ADD_SIGNAL);
    dropTarget_ = qx::makeObject<SV_DropGuard>(target.get(), &options_);
  }
  if (dropTarget_) {
    for (QWidget* w :
         {static_cast<QWidget*>(spectrum), static_cast<QWidget*>(wave), static_cast<QWidget*>(list_.window())}) {
      // A failure ends Init with this code. Windows registered before it stay registered until
      // Detach, which revokes all three.
      const HRESULT registered = RegisterDragDrop(w, dropTarget_.get());
      if (FAILED(registered)) return registered;
    }
  }
  // The positions set so far are provisional; this places everything by the panel mask.
  return Layout();
}

// Cuts the controller off from its windows. Afterwards Layout answers SVO_E_NO_WINDOW and
// ApplyUserSettings only stores values; the options and the signal array pointer stay.
void CSV_UIController::Detach() {
  if (dropTarget_) {
    for (QWidget* w : {static_cast<QWidget*>(list_.window()), static_cast<QWidget*>(spectrum_),
                       static_cast<QWidget*>(wave_)})
      if (w) RevokeDragDrop(w);
  }
  // Let go only after the windows are revoked, as the registrations still use it until then.
  dropTarget_ = nullptr;
  toolBar_.DestroyToolBar();
  // The windows are children of the control window, which destroys them with itself.
  active_ = nullptr;
  spectrum_ = nullptr;
  wave_ = nullptr;
  profile_ = nullptr;
  control_ = nullptr;
}

// Stacks the panels from the top: y is the first free row, and a hidden panel adds nothing to it,
// so those below move up. The split window gets the remaining height, never less than 0.
HRESULT CSV_UIController::Layout() {
  if (!control_) return SVO_E_NO_WINDOW;
  const uint32_t panels = options_.GetPanels();
  const QRect c = control_->rect();
  int y = 0;
  if (QToolBar* bar = toolBar_.window()) {
    if (panels & VP_TOOLBAR) {
      y = bar->sizeHint().height();
      bar->setGeometry(0, 0, c.width(), y);
      bar->show();
      // Must follow setGeometry, because it fits the buttons to the width just set.
      toolBar_.FitButtonsToWidth();
    } else {
      bar->hide();
    }
  }
  if (statusBar_) {
    if (panels & VP_GRAPH_PANEL) {
      statusBar_->setGeometry(0, y, c.width(), kStatusBarHeight);
      statusBar_->show();
      y += kStatusBarHeight + 1;
    } else {
      statusBar_->hide();
    }
  }
  if (mainSplit_) {
    mainSplit_->setGeometry(0, y, c.width(), std::max(c.height() - y, 0));
    const bool list = (panels & VP_SIGNAL_LIST) != 0, graphs = (panels & VP_GRAPH_PANEL) != 0;
    // With neither list nor graphs the split window has nothing to show. Otherwise the mode keeps
    // both halves, the lower one for the list alone, or the upper one for the graphs alone.
    if (!list && !graphs) {
      mainSplit_->hide();
    } else {
      mainSplit_->show();
      mainSplit_->SetSinglePaneMode(list && graphs ? CSVSplitPane::kBoth
                                    : list         ? CSVSplitPane::kBottom
                                                   : CSVSplitPane::kTop);
    }
  }
  LayoutSpectrumContainer();
  if (active_ && (panels & VP_GRAPH_PANEL)) {
    // The graph area may have changed size, so the picture is reset before the repaint is asked
    // for.
    active_->ResetPicture();
    active_->update();
    active_->LayoutStatusBar();
    active_->UpdateStatusBar();
  }
  return S_OK;
}

// The profile is the container's lower pane and shows only when the block asks for it and the
// spectrum is not 2D. Before the container exists, or after Detach, this does nothing.
void CSV_UIController::LayoutSpectrumContainer() {
  if (!container_ || !spectrum_) return;
  const SpectrumBlock& b = options_.CurrentSpectrumAttr().Block();
  if (!b.twoD && b.profile) {
    container_->SetSinglePaneMode(CSVSplitPane::kBoth);
  } else {
    container_->SetSinglePaneMode(CSVSplitPane::kTop);
  }
}

// Swaps the pane above the list. If the old pane refuses to be deactivated, nothing has changed
// yet; the old window is hidden only once the new pane has been activated.
HRESULT CSV_UIController::ActivatePane(CSVPane* pane) {
  if (!pane) return E_INVALIDARG;
  // Activating the pane already in view succeeds without touching focus or status bar.
  if (pane == active_ && paneWindow(pane)) return S_OK;
  if (active_ && !active_->Deactivate()) return SVO_E_PANE_DEACTIVATE;
  CSVPane* old = active_;
  active_ = pane;
  if (!pane->Activate()) return SVO_E_PANE_ACTIVATE;
  if (QWidget* w = paneWindow(old)) w->hide();
  if (mainSplit_) mainSplit_->SetPanes(paneWindow(pane), list_.window());
  if (!pane->LayoutStatusBar()) return SVO_E_PANE_STATUSBAR;
  if (pane == spectrum_) {
    // The pane mode is set before the container is shown, so the container appears with the right
    // number of panes.
    LayoutSpectrumContainer();
    if (container_) container_->show();
  } else {
    pane->show();
  }
  if (QWidget* w = paneWindow(pane)) w->setFocus();
  return S_OK;
}

// Central route for every change of signal type: options, pane, list, tool bar, then the
// notification. Choosing the current type again does nothing unless reapply is set.
void CSV_UIController::switchType(int type, bool reapply) {
  if (type == options_.signalType() && !reapply) return;
  CSVPane* target = nullptr;
  if (type == VST_SPECTRUM || type == VST_ENVELOP_SPECTRUM) {
    // The type goes into the options before CurrentSpectrumAttr is asked, so the array and the
    // pane work with the attributes current for the new type.
    options_.setSignalType(type);
    CSV_SpectrumAttr& attr = options_.CurrentSpectrumAttr();
    if (array_) array_->UseSpectrumAttr(&attr.Block().fourier);
    if (spectrum_) spectrum_->ShowSignals(type, options_.unitIndex(), options_.SortKey());
    target = spectrum_;
  } else if (type == VST_WAVE || type == VST_CEPSTRUM) {
    if (wave_) wave_->ShowSignals(type, options_.unitIndex(), options_.SortKey());
    options_.setSignalType(type);
    target = wave_;
  } else {
    // An unknown type leaves here before anything has changed, and no event follows.
    return;
  }
  if (target) ActivatePane(target);
  list_.SetViewSignalType(type);
  toolBar_.CheckSignalType(type);
  if (active_ == spectrum_) LayoutSpectrumContainer();
  if (active_) {
    active_->update();
    active_->UpdateStatusBar();
  }
  if (CSV_ControlWindow* c = notify()) c->OnSignalTypeChanged();
}

// The envelope spectrum is applied even when it is already shown, because another envelope filter
// may have been chosen while the type stayed the same. The filter commands in OnCommand depend on
// this.
void CSV_UIController::SetViewSignalType(int type) { switchType(type, type == VST_ENVELOP_SPECTRUM); }

HRESULT CSV_UIController::SetViewUnitType(int unitCode) {
  const int index = UnitKindOfCode(unitCode);
  if (index == 3) return E_NOTIMPL;
  // The pane and the options each hold a unit index, and only when both match is there nothing to
  // do.
  if (active_ && index == active_->PaneUnitIndex() && index == options_.unitIndex()) return S_OK;
  if (!active_ && index == options_.unitIndex()) return S_OK;
  // At this point the index differs from the options or from the pane, so OnUnitTypeChanged
  // follows.
  ApplyUnitKind(index, true);
  return S_OK;
}

// With force the graphs are shown again even for the same unit, but the notification still goes
// out only for a real difference.
void CSV_UIController::ApplyUnitKind(int unitIndex, bool force) {
  // Worked out before the options are written; afterwards the old index could no longer be
  // compared.
  const bool differs = unitIndex != options_.unitIndex() || (active_ && unitIndex != active_->PaneUnitIndex());
  if (!differs && !force) return;
  options_.setUnitIndex(unitIndex);
  if (active_) active_->ShowSignals(options_.signalType(), unitIndex, options_.SortKey());
  toolBar_.CheckUnit(unitIndex);
  if (differs)
    if (CSV_ControlWindow* c = notify()) c->OnUnitTypeChanged();
}

// The graphs are cut loose from vanished signals first, then the list is filled, and then the
// active pane shows the signals again.
HRESULT CSV_UIController::OnDataChanged() {
  // The rebuild freed the signals the tree no longer holds: no graph may point at them, and both
  // panes build their graphs anew when they show the signals.
  std::unordered_set<const void*> live;
  if (array_)
    for (size_t i = 0; i < array_->size(); ++i) live.insert(array_->at(i));
  for (CSVPane* pane : {static_cast<CSVPane*>(spectrum_), static_cast<CSVPane*>(wave_)}) {
    if (!pane) continue;
    pane->ClearBuilt();
    // The graphs' old addresses are only compared with the live ones and not followed, as the
    // signals behind them may be gone. A graph without a live signal gets null.
    if (qx::chart::CPict* pict = pane->GetPict())
      for (int i = 0; i < pict->GetGraphCount(); ++i)
        if (qx::chart::CGraph* g = pict->GetGraph(i); g && !live.count(g->GetDataObject())) g->SetDataObject(nullptr);
  }
  // A run speed of -1 means that none is active; the one from the user attributes then takes its
  // place before the list is filled.
  if (array_ && array_->activeRunSpeed() == -1) array_->SetActiveRunSpeed(options_.UserAttr().runSpeedId);
  list_.Fill(options_.signalType());
  toolBar_.UpdateUnitButtons();
  if (active_) {
    active_->ShowSignals(options_.signalType(), options_.unitIndex(), options_.SortKey());
    if (active_ == spectrum_) LayoutSpectrumContainer();
    active_->UpdateStatusBar();
  }
  // Left to the end, because it counts the new signals and may itself switch the view to the
  // spectrum.
  UpdateWaveButton();
  return S_OK;
}

void CSV_UIController::ShowDataError(HRESULT code) {
  // The unit errors of the data are told to the user first.
  UINT text = 0, caption = 0;
  if (code == SVO_E_SYSTEM_UNITS)
    text = 5060, caption = 5062;
  else if (code == SVO_E_UNIT_SYSTEM)
    text = 5060, caption = 5063;
  else if (code == SVO_E_ARRAY_UNITS)
    text = 5061, caption = 5063;
  // Every code other than the three above leaves text at 0 and goes straight on to the redraw
  // below, without a message.
  if (text) {
    const LANGID lang = options_.GetLanguage();
    qx::ui::MessageBoxOptions box;
    box.caption = qx::fromQString(svoText(lang, caption));
    box.text = qx::fromQString(svoText(lang, text));
    box.buttons = qx::ui::MessageBoxButtons::OK;
    QWidget* owner = QApplication::activeWindow();
    qx::ui::showMessageBox(box, owner ? owner : control_.data());
  }
  // Both panes drop their pictures, the hidden one too, so that it doesn't come back later with an
  // old one.
  if (spectrum_) spectrum_->ResetPicture();
  if (wave_) wave_->ResetPicture();
  list_.Fill(options_.signalType());
  if (active_) active_->ApplyViewPropChange(0);
  if (active_ == spectrum_) LayoutSpectrumContainer();
}

// The wave button is off only if there are signals and all are spectra: 5 signals with 5 spectra
// turn it off, 5 with 4 leave it on, and so does an empty array.
void CSV_UIController::UpdateWaveButton() {
  const bool waves = !array_ || array_->size() == 0 || array_->CountSpectra() < static_cast<int>(array_->size());
  if (QAction* a = toolBar_.Action(kCmdWave)) a->setEnabled(waves);
  // The wave view can't stay without waves, so the spectrum takes over, with its usual
  // notification.
  if (!waves && options_.signalType() == VST_WAVE) switchType(VST_SPECTRUM, false);
}

// requestedType may be null; otherwise it is also an output: a wish for the envelope spectrum
// becomes VST_SPECTRUM when no envelopes are defined. A missing AK_SWITCH_WAVE_SPECTRUM disables
// the button but leaves the wish alone.
void CSV_UIController::UpdateEnvelopeButton(int* requestedType) {
  menus_.RebuildFilterMenu();
  const bool any = !options_.WaveAttr().Envelopes().empty();
  if (QAction* a = toolBar_.Action(kCmdEnvelope)) a->setEnabled(any && options_.HasAction(AK_SWITCH_WAVE_SPECTRUM));
  if (!any && requestedType && *requestedType == VST_ENVELOP_SPECTRUM) *requestedType = VST_SPECTRUM;
  toolBar_.UpdateFilterTip();
}

// Has to run before a menu is shown. The menus get a pointer to the flags in the user attributes,
// not a copy, and null when the active pane has no cursor.
void CSV_UIController::PrepareMenuState() {
  CursorFlags* flags = nullptr;
  if (active_ && active_->GetCursor())
    flags = active_ == spectrum_ ? &options_.UserAttr().spectrumCursor : &options_.UserAttr().waveCursor;
  options_.menuCursorFlags = flags;
  options_.menuSignalType = options_.signalType();
}

void CSV_UIController::OnToolBarDropDown(int command) {
  QToolBar* bar = toolBar_.window();
  SV_ToolButton* button = toolBar_.Button(command);
  if (!control_ || !bar || !button) return;
  const QRect r = button->geometry();
  // A button with this rectangle has not been laid out, so there is no place to open a menu at.
  if (r.top() == 0 && r.bottom() == 0) return;
  // Below the button, its left edge at the button's.
  QPoint at = button->parentWidget()->mapToGlobal(QPoint(r.left(), 0));
  at.setY(bar->mapToGlobal(QPoint(0, bar->height())).y());
  PrepareMenuState();
  // The menu refers to the active graph's signal. It stays null without a picture or an active
  // graph, or when OnDataChanged has taken the signal away.
  CSV_DOSignal* context = nullptr;
  if (qx::chart::CPict* pict = active_ ? active_->GetPict() : nullptr)
    if (qx::chart::CGraph* g = pict->GetActiveGraph()) context = static_cast<CSV_DOSignal*>(g->GetDataObject());
  menus_.TrackPopupMenu(command, at, true, control_, context);
}

void CSV_UIController::OnChevronClick() {
  QToolBar* bar = toolBar_.window();
  QToolButton* overflow = toolBar_.overflowButton();
  if (!control_ || !bar || !overflow) return;
  const int first = toolBar_.FindHiddenButton();
  // Zero means that no button is hidden, so there is nothing to list.
  if (first == 0) return;
  QPoint at = overflow->parentWidget()->mapToGlobal(QPoint(overflow->geometry().right(), 0));
  at.setY(bar->mapToGlobal(QPoint(0, bar->height())).y());
  PrepareMenuState();
  menus_.ShowOverflowMenu(first, at, control_);
}

// The list is sorted first; the graphs then follow the sort key in the options, which keeps both
// in the same order.
void CSV_UIController::OnColumnClick(int column) {
  list_.SortByColumn(column);
  if (active_) {
    active_->SortGraphs(options_.SortKey());
    active_->update();
  }
  if (CSV_ControlWindow* c = notify()) c->OnSignalSortChanged();
}

// When the list itself sent the change it already shows the selection; selecting again would only
// echo it back.
void CSV_UIController::OnSetActiveSignal(QWidget* sender, CSV_DOSignal* signal) {
  if (sender != list_.window()) list_.SelectSignal(signal);
}

// Takes the sizes as they are on the screen. Windows that don't exist leave their defaults, and
// FitToControlAspect copes with a status width of 0.
SV_PageWindows CSV_UIController::PageWindows() const {
  SV_PageWindows w;
  if (statusBar_) w.statusWidth = statusBar_->width(), w.statusHeight = statusBar_->height();
  if (mainSplit_) w.splitterHeight = mainSplit_->height();
  if (QWidget* list = list_.window()) w.listHeight = list->height();
  w.list = (options_.GetPanels() & VP_SIGNAL_LIST) != 0 && list_.window();
  return w;
}

// Scales the two child windows of the status bar to the printed band. With a band from 0 to 2000,
// a bar 1000 wide and children of 200 and 100, the shaft runs from 0 to 400 and the text from 401
// to 601. A bar width of 0 gives both no width.
void PlaceStatusChildren(const RECT& band, int statusWidth, int shaftWidth, int textWidth, RECT* shaft, RECT* text) {
  const double width = band.right - band.left;
  auto share = [&](int w) {
    return statusWidth > 0 ? static_cast<int>(static_cast<double>(w) / statusWidth * width) : 0;
  };
  *shaft = RECT{band.left, band.top, band.left + share(shaftWidth), band.bottom};
  *text = RECT{shaft->right + 1, band.top, shaft->right + 1 + share(textWidth), band.bottom};
}

// Draws one page from the top down, with the graph last. It fails only without a device context: a
// page with no active pane still gets its title, bar, list and frame.
bool CSV_UIController::DrawPage(qx::chart::ChartDC* dc, const RECT& page, bool fitColumns, bool suppressWarnings) {
  if (!dc) return false;
  qx::chart::OutputParams& out = options_.GetOutputParams();
  const SV_PageLayout l = ComputePageLayout(page, !out.comment.empty(), PageWindows());
  if (l.hasTitle) {
    // Only receives what DrawTextBlock reports; the layout is already fixed and does not use it.
    RECT rest = l.area;
    qx::chart::DrawTextBlock(*dc, out.commentFont, out.background, QString::fromStdString(out.comment), l.title,
                             &rest);
  }
  if (statusBar_) qx::chart::PrintWindowToDC(statusBar_, dc, l.status);
  const int type = options_.signalType();
  if (statusBar_ && spectrum_ && (type == VST_SPECTRUM || type == VST_ENVELOP_SPECTRUM)) {
    QWidget* shafts = spectrum_->ShaftList();
    QWidget* speed = spectrum_->RunSpeedText();
    RECT shaftRect{}, textRect{};
    PlaceStatusChildren(l.status, statusBar_->width(), shafts ? shafts->width() : 0, speed ? speed->width() : 0,
                        &shaftRect, &textRect);
    // Drawn after the bar itself, so that they lie on top of it.
    if (shafts) qx::chart::PrintWindowToDC(shafts, dc, shaftRect);
    if (speed) qx::chart::PrintWindowToDC(speed, dc, textRect);
  }
  if (l.hasList) {
    if (fitColumns) list_.FitColumnsToWidth();
    qx::chart::PrintWindowToDC(list_.window(), dc, l.list);
    // The list on the screen must not keep the column widths fitted to the page.
    list_.RestoreColumnWidths();
  }
  dc->SetMapMode(qx::chart::MM_TEXT);
  qx::chart::LOGBRUSH none;
  // An empty brush draws the frame's outline only; a filled one would cover the bar and list
  // already printed. The old brush is put back right after.
  none.lbStyle = qx::chart::BS_NULL;
  const qx::chart::LOGBRUSH old = dc->SelectBrush(none);
  dc->Rectangle(l.area.left, l.area.top, l.area.right, l.hasList ? l.list.bottom : l.area.bottom);
  dc->SelectBrush(old);
  if (!active_) return true;
  RECT graph = l.graph;
  const SpectrumBlock& b = options_.CurrentSpectrumAttr().Block();
  if (active_ == spectrum_ && profile_ && !b.twoD && b.profile) {
    const int above = spectrum_->height(), below = profile_->height();
    if (above + below > 0) {
      // Divides the graph area in the ratio of the two windows on the screen: heights 300 and 100
      // in an area 800 high put the split 600 below its top. The 64-bit product can't overflow at
      // large device sizes.
      const int split = graph.top + static_cast<int>(static_cast<int64_t>(graph.bottom - graph.top) * above /
                                                     (above + below));
      profile_->DrawToDC(dc, RECT{graph.left, split, graph.right, graph.bottom});
      graph.bottom = split;
    }
  }
  qx::chart::CPict* pict = active_->GetPict();
  if (pict && suppressWarnings) pict->SetWarningsEnabled(false);
  active_->DrawToDC(dc, graph);
  // Switched on again whatever suppressWarnings was, so the screen doesn't lose its warnings after
  // a print.
  if (pict) pict->SetWarningsEnabled(true);
  return true;
}

bool CSV_UIController::Print(bool askPrinter) {
  if (!(options_.GetPanels() & VP_GRAPH_PANEL)) return false;
  return qx::chart::RunPrintJob(*this, askPrinter, QStringLiteral("SVO. Print"));
}

// The user attributes are brought up to date first, since they are what gets written. A list
// height of 0 is skipped, so a usable saved height survives.
HRESULT CSV_UIController::SaveUserProp(IStorage* storage) {
  if (!storage) return E_INVALIDARG;
  CSV_UserAttr& u = options_.UserAttr();
  u.signalType = options_.signalType();
  u.unitIndex = options_.unitIndex();
  u.systemOfUnits = options_.GetSystemOfUnits();
  u.runSpeedInHz = options_.IsRunSpeedInHz() ? 1 : 0;
  if (array_) u.runSpeedId = array_->activeRunSpeed();
  if (QWidget* list = list_.window(); list && list->height() > 0) u.listHeight = list->height();
  const HRESULT hr = options_.SaveUserProp(storage);
  // Other success codes, such as S_FALSE, are folded into S_OK.
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CSV_UIController::LoadUserProp(IStorage* storage) {
  if (!storage) return E_INVALIDARG;
  const HRESULT hr = options_.LoadUserProp(storage);
  // After a failed load nothing is applied to the windows.
  return FAILED(hr) ? hr : ApplyUserSettings();
}

HRESULT CSV_UIController::InitStorage(IStorage* user, IStorage* view) {
  options_.SetStorages(user, view);
  return ApplyUserSettings();
}

// The block stores "linear" while the scales ask for the second axis, so the flags are turned
// round: xLinear 1 turns the second X axis off.
void CSV_UIController::ApplySpectrumScales() {
  qx::chart::IScaleSetController* scales = spectrum_ ? spectrum_->GetScaleController() : nullptr;
  if (!scales) return;
  const SpectrumBlock& b = options_.CurrentSpectrumAttr().Block();
  scales->SetUseSecondX(b.xLinear ? 0 : 1);  // the logarithmic X axis
  scales->SetUseSecondY(b.yLinear ? 0 : 1);  // the decibel axis
}

// Brings loaded settings into effect and replaces values out of range by defaults, so odd stored
// data can't select a missing type or unit. It also runs without a window and then ends after
// storing type and unit.
HRESULT CSV_UIController::ApplyUserSettings() {
  const CSV_UserAttr& u = options_.UserAttr();
  ApplySpectrumScales();
  if (spectrum_) spectrum_->ResetPicture();
  if (wave_) wave_->ResetPicture();
  // The array is converted only after the options have answered 0 to the new system. An error of
  // the array is shown if there is a window, and the remaining settings are still applied.
  if ((u.systemOfUnits == 1 || u.systemOfUnits == 2) && options_.SetSystemOfUnits(u.systemOfUnits) == 0 && array_) {
    const HRESULT hr = array_->SetSystemOfUnits(u.systemOfUnits);
    if (FAILED(hr) && control_) ShowDataError(hr);
  }
  if (options_.SetRunSpeedInHz(u.runSpeedInHz == 1) == 0 && control_) {
    if (active_ && active_ == spectrum_) spectrum_->UpdateRunSpeedLabel();
    list_.Fill(options_.signalType());
  }
  if (array_) array_->SetActiveRunSpeed(u.runSpeedId);
  int type = u.signalType >= VST_WAVE && u.signalType <= VST_CEPSTRUM ? u.signalType : VST_SPECTRUM;
  if (control_) UpdateEnvelopeButton(&type);
  // Envelopes may exist without one being chosen; an index of -1 also falls back to the spectrum.
  if (type == VST_ENVELOP_SPECTRUM && options_.GetEnvelopeIndex() == -1) type = VST_SPECTRUM;
  // Indices 0 to 3 are kept; a stored 7, for example, becomes 0.
  const int unit = u.unitIndex >= 0 && u.unitIndex <= 3 ? u.unitIndex : 0;
  if (!control_) {
    // No window yet: the settings wait in the options.
    options_.setSignalType(type);
    options_.setUnitIndex(unit);
    return S_OK;
  }
  if (type == options_.signalType()) {
    ApplyUnitKind(unit, true);
  } else {
    // The unit is stored before the type switch, so the pane shows the signals once, already in
    // the new unit. The switch doesn't touch the unit buttons, hence CheckUnit after it.
    options_.setUnitIndex(unit);
    SetViewSignalType(type);
    toolBar_.CheckUnit(unit);
  }
  ApplyCursor(false);
  ApplyCursor(true);
  if (mainSplit_ && u.listHeight > 0) mainSplit_->SetSignalListHeight(u.listHeight);
  options_.ApplyPageParams();
  return S_OK;
}

// The fixed flag goes to the pane at once, but showing the cursor waits while the pane's signal
// types are not in view.
void CSV_UIController::ApplyCursor(bool spectrum) {
  CSVPane* pane = spectrum ? static_cast<CSVPane*>(spectrum_) : static_cast<CSVPane*>(wave_);
  if (!pane) return;
  const CursorFlags& f = spectrum ? options_.UserAttr().spectrumCursor : options_.UserAttr().waveCursor;
  pane->SetCursorFixed(f.fixed != 0);
  const int type = options_.signalType();
  const bool shows = spectrum ? type == VST_SPECTRUM || type == VST_ENVELOP_SPECTRUM
                              : type == VST_WAVE || type == VST_CEPSTRUM;
  if (!shows) return;  // kept in the user attributes
  pane->EnableCursor(f.shown != 0);
  // Harmonics (spectrum) or value boxes (waveform), redrawn as the cursor commands do.
  pane->ExecuteCommand(f.extra ? 32837 : 32836, nullptr);
}

// The special ranges must be tested before the general one, which contains them: 32831 depends on
// AK_PRINT, and moving the last test up would let it through without that. A command such as 32840
// passes, 33000 does not.
bool CSV_UIController::IsCommandAllowed(int command) const {
  if (command >= 32830 && command <= 32832) return options_.HasAction(AK_PRINT);
  if (command >= 32833 && command <= 32835) return options_.HasAction(AK_SAVE);
  if (command == 32826) return options_.HasAction(AK_DATA_VIEW_PROP);
  if (command == 32828 || command == 32829) return options_.HasAction(AK_VIEW_PROP);
  if (command >= 32771 && command <= 32785) return options_.IsCommandAllowed(command);
  return command >= 32000 && command <= 32842;
}

// Print, preview and export start only from a finished picture with at least one graph, and only
// while the graph panel is shown.
bool CSV_UIController::IsPictureReady() {
  if (!active_ || !(options_.GetPanels() & VP_GRAPH_PANEL)) return false;
  qx::chart::CPict* pict = active_->GetPict();
  return pict && pict->GetGraphCount() > 0 && pict->GetState() == qx::chart::kStateDrawn;
}

// Returns true when the command was taken. The view types and units come with two numbers each
// that lead to the same call.
bool CSV_UIController::OnCommand(int command) {
  if (!IsCommandAllowed(command)) return false;
  switch (command) {
    case kCmdWave:
    case 32822:
      switchType(VST_WAVE, false);
      return true;
    case kCmdSpectrum:
    case 32823:
      switchType(VST_SPECTRUM, false);
      return true;
    case kCmdEnvelope:
    case 32824:
      // Without a chosen envelope nothing changes, yet the command counts as handled.
      if (options_.GetEnvelopeIndex() != -1) SetViewSignalType(VST_ENVELOP_SPECTRUM);
      return true;
    case kCmdCepstrum:
    case 32825:
      switchType(VST_CEPSTRUM, false);
      return true;
    case kCmdDisplacement:
    case 32808:
      ApplyUnitKind(0, false);
      return true;
    case kCmdVelocity:
    case 32807:
      ApplyUnitKind(1, false);
      return true;
    case kCmdAcceleration:
    case 32806:
      ApplyUnitKind(2, false);
      return true;
    default:
      break;
  }
  // Both print; only 32832 asks for the printer first.
  if (command == 32832 || command == kCmdPrint) return IsPictureReady() && Print(command == 32832);
  if (command == 32835) return IsPictureReady() && ExportCsv();
  if (command == 32834) return IsPictureReady() && ExportXls();
  if (command == 32830) return options_.ShowPageSetup();
  if (command == 32831) {
    if (!IsPictureReady()) return false;
    qx::chart::RunPreview(*this, QApplication::activeWindow() ? QApplication::activeWindow() : control_.data());
    return true;
  }
  if (command == 32833) return IsPictureReady() && qx::chart::SaveBitmapFlow(*this, paneWindow(active_));
  if (command == kCmdSave) return false;
  if (command == 32828 || command == 32829) {
    // The screen's or the printer's view options; a change on the screen shows at once.
    options_.viewOptionsPrinter = command == 32829;
    QWidget* owner = active_ ? paneWindow(active_) : control_.data();
    const int r = RunViewOptionsDialog(options_, owner);
    // A negative result means no refresh, and printer options don't affect the screen.
    if (command == 32828 && r >= 0) RefreshActivePane(r);
    return true;
  }
  // The offset is the envelope's index, so kFilterCommandBase + 3 selects index 3.
  if (command >= kFilterCommandBase && command < kFilterCommandBase + 100) {
    // An envelope filter of the popup: shown as the envelope spectrum when it is there.
    options_.SetEnvelopeIndex(command - kFilterCommandBase);
    // Read back, since the options may hold -1 after the call, and then there is no envelope to
    // show.
    if (options_.GetEnvelopeIndex() == -1) return false;
    SetViewSignalType(VST_ENVELOP_SPECTRUM);
    toolBar_.UpdateFilterTip();
    return true;
  }
  if (!active_) return false;
  // These go to the pane's OnCommand and need a finished picture; the remaining ones go to
  // ExecuteCommand below and don't.
  if (command >= 32771 && command <= 32785) {
    if (!IsPictureReady()) return false;
    active_->OnCommand(command);
    return true;
  }
  active_->ExecuteCommand(command, &menus_);
  // These commands on the wave pane can change the envelopes, so the filter menu and the button
  // are refreshed.
  if (active_ == wave_ && (command == 32826 || command == 32797 || command == 32805)) UpdateEnvelopeButton();
  if (command == 32826) {
    const int type = options_.signalType();
    // The view options may have changed the profile or 2D setting, which decides the container's
    // panes.
    if (type == VST_SPECTRUM || type == VST_ENVELOP_SPECTRUM) LayoutSpectrumContainer();
  }
  return true;
}

bool CSV_UIController::ExportCsv() { return ExportData(false); }
bool CSV_UIController::ExportXls() { return ExportData(true); }

// Asks for the save parameters, then the file name, then writes. Cancelling a dialog returns false
// without a message; a failed export returns false after a warning.
bool CSV_UIController::ExportData(bool workbook) {
  qx::chart::CPict* pict = active_ ? active_->GetPict() : nullptr;
  if (!pict) return false;
  const LANGID lang = options_.GetLanguage();
  qx::chart::OutputParams& out = options_.GetOutputParams();
  out.print = 0;
  out.exportKind = workbook ? 1 : 0;
  QWidget* owner = paneWindow(active_);
  {
    qx::chart::CSaveParamsDlg dlg(&out, lang, owner);
    if (dlg.DoModal() != IDOK) return false;
  }
  // "CSV files%c%s%c" or "Excel files .xls%c%s%c" with (0, pattern, 0): the description and the
  // pattern. The workbook is an .xlsx file.
  const QString pattern = workbook ? QStringLiteral("*.xlsx") : QStringLiteral("*.csv");
  QString filter = svoText(lang, workbook ? 2146 : 2145);
  // For CSV the text becomes "CSV files|*.csv|", and the loop below cuts the trailing bar.
  filter.replace(QStringLiteral("%c"), QStringLiteral("|")).replace(QStringLiteral("%s"), pattern);
  while (filter.endsWith(u'|')) filter.chop(1);
  std::u16string& last = workbook ? options_.LastXlsFile() : options_.LastCsvFile();
  qx::ui::FileDialogOptions fo;
  fo.filter = qx::fromQString(filter);
  fo.defaultSuffix = workbook ? u"xlsx" : u"csv";
  fo.fileName = last;
  fo.mustExist = false;
  const std::optional<std::u16string> name = qx::ui::showSaveFileDialog(fo, owner);
  if (!name) return false;
  // Kept before the export runs, so the dialog offers the same name again even after a failure.
  last = *name;

  CSV_ExportParams params;
  params.options = &options_;
  params.activeOnly = out.activeGraphOnly != 0;
  params.maximumRows = 65487;
  params.comment = out.comment;
  CSV_ExportCSV csv;
  CSV_ExportXLS xls;
  CSV_ExportBase& exporter = workbook ? static_cast<CSV_ExportBase&>(xls) : csv;
  exporter.SetLanguage(lang);
  HRESULT hr = exporter.Init(&params, pict);
  // Only CSV asks whether to use several files. The answer goes into params, whose address Init
  // was given, and has to be there before Export.
  if (!workbook && SUCCEEDED(hr) && csv.ExceedsRowLimit()) {
    qx::chart::CSaveFileParamsDlg dlg(&params.severalFiles, lang, owner);
    if (dlg.DoModal() != IDOK) return false;
  }
  // If Init failed, Export is skipped and the same hr leads to the warning below.
  if (SUCCEEDED(hr)) hr = exporter.Export(nullptr, qx::toQString(*name).toStdString());
  qx::ui::MessageBoxOptions box;
  box.caption = qx::fromQString(svoText(lang, workbook ? 2149 : 2150));
  QString text = qx::chart::chartText(lang, SUCCEEDED(hr) ? qx::chart::ids::kExportDone : qx::chart::ids::kSaveError);
  if (FAILED(hr) && !exporter.GetErrorText().empty())
    text += u'\n' + QString::fromStdString(exporter.GetErrorText());
  box.text = qx::fromQString(text);
  box.icon = SUCCEEDED(hr) ? qx::ui::MessageBoxIcon::Information : qx::ui::MessageBoxIcon::Warning;
  qx::ui::showMessageBox(box, owner);
  return SUCCEEDED(hr);
}

// kind is passed to the pane unchanged; OnCommand hands in the result of the view options dialog.
void CSV_UIController::RefreshActivePane(int kind) {
  if (active_) active_->ApplyViewPropChange(kind);
}

}  // namespace svo
