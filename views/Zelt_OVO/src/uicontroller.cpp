/*
 * Hosts the orbit and wave views inside one control window: it builds the toolbar, menus, info
 * bars and a splitter holding the two panes, lays them out, and carries out commands, settings and
 * output requests. Create builds the parts in dependency order and ends in ApplyConfiguration,
 * which works off the modified flags in the options and then calls Layout. User commands arrive
 * through the toolbar or menus at OnToolButton and OnCommand, which handle them here or pass them
 * to the wave pane. The options object is the shared state: setters write to it first and then
 * refresh the pane, and the storage methods save and restore it. Many methods check for a missing
 * pane or control, since they can be called before Create or after DestroyWindows.
 */
#include "uicontroller.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

#include "data.h"
#include "dragdrop.h"
#include "module.h"
#include "optdlgs.h"
#include "orbitpane.h"
#include "panes.h"
#include "export.h"
#include "qxchart/analysis.h"
#include "qxchart/dialogs.h"
#include "qxchart/dib.h"
#include "qxchart/preview.h"
#include "qx/ui/filedialog.h"
#include "qx/ui/messagebox.h"
#include "qx/ui/text.h"
#include "qx/ui/window.h"
#include "uioptions.h"

namespace ovo {

using namespace qx::chart;

// ---- The splitter ----

bool CVertSplitPane::Create(QWidget* parent, const QRect& rect, int minLeft, int minRight) {
  // The minimums are taken over before the parent check, so a repeated call on a placed splitter
  // updates them and leaves the parent and geometry alone.
  minLeft_ = minLeft;
  minRight_ = minRight;
  if (parentWidget()) return true;
  if (!parent) return false;
  setParent(parent);
  setGeometry(rect);
  setCursor(Qt::SplitHCursor);
  // Qt hides a widget when setParent gives it a new parent, so it has to be shown explicitly.
  show();
  return true;
}

// Takes both panes as children, which also makes Qt delete them together with the splitter. A
// position set earlier is kept; a negative pos_ means none has been set, and the bar then starts
// in the middle.
void CVertSplitPane::SetPanes(QWidget* left, QWidget* right) {
  left_ = left;
  right_ = right;
  for (QWidget* w : {left, right})
    if (w && w->parentWidget() != this) w->setParent(this);
  if (pos_ < 0) pos_ = std::max(InnerWidth() / 2, 0);
  LayoutPanes();
}

// Places both panes from pos_ at full height: the left one ends at pos_, the right one starts
// behind the bar and its edge. Widths are held at zero or more, so a very narrow window cannot
// produce a negative size. The show calls are needed because reparenting in SetPanes hides the
// panes.
void CVertSplitPane::LayoutPanes() {
  const int h = height();
  if (left_) {
    left_->setGeometry(0, 0, std::max(pos_, 0), h);
    left_->show();
  }
  if (right_) {
    const int x = pos_ + kBarWidth + kBarEdge;
    right_->setGeometry(x, 0, std::max(width() - x, 0), h);
    right_->show();
  }
  update();
}

// Moves the bar to the nearest permitted position and tells whether it moved. With an inner width
// of 600 and minimums of 100, a request for 550 gives 500 and a request for 50 gives 100. False
// can mean that the position was unchanged or that the window is narrower than both minimums
// together; in the latter case nothing is touched.
bool CVertSplitPane::SetSplitterPos(int position, bool update) {
  const int inner = InnerWidth();
  if (width() < minLeft_ + minRight_) return false;
  // The right limit is applied first and the left one second, so the left minimum wins if both
  // cannot be met. Positions less than kBarEdge beyond the left minimum snap to it.
  int p = std::min(position, inner - minRight_);
  if (p < minLeft_ + kBarEdge) p = minLeft_;
  const bool changed = p != pos_;
  pos_ = p;
  // The right pane keeps this width on resizing.
  rightDistance_ = inner < 1 ? 0 : inner - pos_;
  if (update) LayoutPanes();
  return changed;
}

// Caps the new minimum so that the right pane's minimum still fits: with an inner width of 600 and
// a right minimum of 100, a request for 700 is stored as 500. The bar moves only if it now stands
// left of the minimum.
void CVertSplitPane::SetMinLeft(int width) {
  minLeft_ = std::min(width, InnerWidth() - minRight_);
  if (pos_ < minLeft_) {
    SetSplitterPos(minLeft_, true);
    // The qualified call is QWidget's repaint request, made in addition to the layout done by
    // SetSplitterPos.
    QWidget::update();
  }
}

// Mirror of SetMinLeft: the minimum is capped by the left pane's, and the bar is pushed left only
// if the right pane has become too narrow.
void CVertSplitPane::SetMinRight(int width) {
  minRight_ = std::min(width, InnerWidth() - minLeft_);
  if (InnerWidth() - minRight_ < pos_) {
    SetSplitterPos(InnerWidth() - minRight_, true);
    QWidget::update();
  }
}

// Keeps the right pane's width when the window changes size. With an inner width of 600 and the
// bar at 400 the right distance is 200; growing to 800 moves the bar to 600, provided CommonMin()
// is not above 200. A negative rightDistance_ leaves pos_ as it is.
void CVertSplitPane::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (rightDistance_ >= 0) {
    // Right-aligned: the left pane takes the change, down to its minimum.
    const int inner = InnerWidth();
    pos_ = std::max(std::min(inner - rightDistance_, inner - CommonMin()), std::min(minLeft_, inner));
    pos_ = std::max(pos_, 0);
  }
  LayoutPanes();
}

// Starts a drag only for the left button on the bar. The distance between the mouse and pos_ is
// remembered, so the bar does not jump to the pointer on the first move.
void CVertSplitPane::mousePressEvent(QMouseEvent* e) {
  const int x = e->position().toPoint().x();
  if (e->button() != Qt::LeftButton || !overBar(x)) return;
  dragging_ = true;
  dragOffset_ = x - pos_;
  ghost_ = pos_;
  grabMouse();
  update();
}

// Moves just the ghost bar within the minimums. pos_ and the panes stay as they are until the
// button is released, so the graphs are not resized on every mouse move.
void CVertSplitPane::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_) return;
  const int inner = InnerWidth();
  ghost_ = std::clamp(e->position().toPoint().x() - dragOffset_, std::min(minLeft_, inner),
                      std::max(inner - minRight_, 0));
  update();
}

// Ends the drag and makes the ghost position the real one. ghost_ must be read before it is reset
// to -1, and OnDragEnd comes last so that its handler sees the panes at their new widths.
void CVertSplitPane::mouseReleaseEvent(QMouseEvent* e) {
  if (!dragging_ || e->button() != Qt::LeftButton) return;
  dragging_ = false;
  releaseMouse();
  SetSplitterPos(ghost_, true);
  ghost_ = -1;
  OnDragEnd();
}

// A double click on the bar does not move it.
void CVertSplitPane::mouseDoubleClickEvent(QMouseEvent* e) { e->accept(); }

void CVertSplitPane::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRect(pos_, 0, kBarWidth + kBarEdge, height()), palette().button());
  if (dragging_ && ghost_ >= 0) p.fillRect(QRect(ghost_, 0, kBarWidth, height()), QBrush(Qt::gray, Qt::Dense4Pattern));
}

// The base class places the panes first, so the controller's Layout works with their new widths.
// Layout sets this container's geometry in turn, and its layingOut_ guard stops the two from
// calling each other endlessly.
void COV_ViewContainer::resizeEvent(QResizeEvent* e) {
  CVertSplitPane::resizeEvent(e);
  if (controller_) controller_->Layout();
}

// Dragging the bar changes the panes but not the container's size, so no resize event of the
// container would trigger the layout; it is requested here.
void COV_ViewContainer::OnDragEnd() {
  if (controller_) controller_->Layout();
}

// ---- The controller ----

COV_UIController::COV_UIController(COV_UIOptions* options) : options_(options) {}

COV_UIController::~COV_UIController() { DestroyWindows(); }

// True when the picture exists, holds exactly two graphs and is in the drawn state. The scale
// setters rely on it, as it also proves that wave_ is not null.
bool COV_UIController::HasPair() const {
  const COrbitWavePict* p = wave_ ? wave_->GetWavePict() : nullptr;
  return p && p->GetGraphCount() == 2 && p->GetState() == kStateDrawn;
}

bool COV_UIController::CreateMenus() { return menus_.Init(options_); }

// Builds the toolbar and connects its callbacks: a button click, a button's menu and the overflow
// menu. The lambdas capture this, so the toolbar must not call them once the controller is gone.
bool COV_UIController::CreateToolBar() {
  if (!toolBar_.Create(control_, options_)) return false;
  toolBar_.SetSinks({[this](int c) { OnToolButton(c); }, [this](int c) { ShowToolbarMenu(c); },
                     [this] { ShowOverflowMenu(); }});
  toolBar_.Window()->setGeometry(0, 0, control_->width(), toolBar_.Height());
  return true;
}

// Stacks two bars of 24 pixels each below the toolbar. Create adds the same 48 pixels to find the
// container's top, so the two places must change together.
bool COV_UIController::CreateInfoBars(int top) {
  bar1_ = new COV_InfoBar(control_);
  bar2_ = new COV_InfoBar(control_);
  bar1_->setGeometry(0, top, control_->width(), 24);
  bar2_->setGeometry(0, top + 24, control_->width(), 24);
  bar1_->show();
  bar2_->show();
  return true;
}

bool COV_UIController::CreateContainer(int top) {
  auto* c = new COV_ViewContainer(this);
  const QRect r(0, top, control_->width(), std::max(control_->height() - top, 0));
  if (!c->Create(control_, r, 100, 100)) {
    // Create fails before a parent is set, so Qt does not own the object yet and it must be
    // deleted by hand.
    delete c;
    return false;
  }
  container_ = c;
  // Restores the stored bar position without a layout, because the panes are attached later by
  // SetPanes. In a control too narrow for both minimums the call changes nothing.
  container_->SetSplitterPos(options_->UserAttr().valueC, false);
  return true;
}

bool COV_UIController::CreatePanes() {
  if (!wave_->Create(container_, bar1_, bar2_, options_, &menus_, data_, orbit_)) return false;
  return orbit_->Create(container_, options_);
}

// Builds the whole view. The arguments are checked before any state changes, and each later step
// has its own error code. After a failure the windows made so far stay until DestroyWindows
// removes them.
HRESULT COV_UIController::Create(COV_DOWavePair* data, QWidget* control, CWavePane* wave, COrbitPane* orbit,
                                 LANGID language, bool largeImages) {
  if (!data || !control || !wave || !orbit || language == 0) return E_INVALIDARG;
  // Language, image size and owner go into the options first, because the menus and the toolbar
  // are built from the options below.
  options_->SetLanguage(language);
  options_->SetLargeImages(largeImages);
  options_->SetOwnerWindow(control);
  data_ = data;
  control_ = control;
  wave_ = wave;
  orbit_ = orbit;
  if (!CreateMenus()) return OVO_E_MENUS;
  if (!CreateToolBar()) return OVO_E_TOOLBAR;
  const int top = toolBar_.Height();
  if (!CreateInfoBars(top)) return OVO_E_INFOBARS;
  if (!CreateContainer(top + 48)) return OVO_E_CONTAINER;
  if (!CreatePanes()) return OVO_E_PANES;
  // The orbit is the left pane and the wave the right one. SaveUserProp and the minimum width
  // setters depend on this order.
  container_->SetPanes(orbit_, wave_);
  options_->SetOrbitUnit(kUnitDisplacement);
  if (options_->DragDropAdd()) {
    const HRESULT hr = EnableDropTarget(true);
    if (FAILED(hr)) return hr;
  }
  wave_->LayoutInfoBars((options_->Panels() & OVP_INFO_PANEL) != 0);
  return ApplyConfiguration();
}

// Stacks the visible parts from top to bottom and gives the rest of the height to the container; a
// hidden part takes no room. With a toolbar of 40 pixels and bars of 24, the bars start at 40 and
// 65 and the container at 90, as one pixel is left below each bar.
HRESULT COV_UIController::Layout() {
  if (!control_) return OVO_E_NO_CONTROL;
  // A nested call made through the container's resize event ends here and reports success, since
  // the outer call finishes the work.
  if (layingOut_) return S_OK;
  const ULONG p = options_->Panels();
  const int w = control_->width();
  int y = 0;
  if ((p & OVP_TOOLBAR_PANEL) && toolBar_.Window()) {
    toolBar_.Window()->setGeometry(0, 0, w, toolBar_.Height());
    toolBar_.Relayout();
    y = toolBar_.Height();
  }
  if ((p & OVP_INFO_PANEL) && bar1_ && bar2_) {
    bar1_->setGeometry(0, y, w, bar1_->height());
    y += bar1_->height() + 1;
    bar2_->setGeometry(0, y, w, bar2_->height());
    y += bar2_->height() + 1;
  }
  if (container_) {
    // The container's own resize asks for this layout again: it is one layout.
    layingOut_ = true;
    container_->setGeometry(0, y, w, std::max(control_->height() - y, 0));
    layingOut_ = false;
  }
  if (wave_) {
    // The repaint-all mark is set before Redraw. The bars are filled and the orbit synchronised
    // after it, and parts whose panel is switched off are skipped.
    wave_->SetRepaintAll(true);
    if (p & OVP_GRAPH_PANEL) wave_->Redraw(0);
    wave_->LayoutInfoBars((p & OVP_INFO_PANEL) != 0);
    if (p & OVP_INFO_PANEL) wave_->FillInfoBars();
    if (p & OVP_GRAPH_PANEL) wave_->SyncOrbit(true, true);
  }
  return S_OK;
}

// Carries out the changes marked in the options and lays the windows out at most once, at the end.
// Each flag is cleared only after its step has succeeded, so a failure returns early and leaves
// that change and the ones after it pending for the next call. Without a control the result is
// S_FALSE and all flags stay set.
HRESULT COV_UIController::ApplyConfiguration() {
  if (!control_) return S_FALSE;
  using M = COV_UIOptions;
  bool relayout = false;
  if (options_->IsModified(M::kModPanels)) {
    const ULONG p = options_->Panels();
    if (toolBar_.Window()) toolBar_.Window()->setVisible((p & OVP_TOOLBAR_PANEL) != 0);
    if (container_) container_->setVisible((p & OVP_GRAPH_PANEL) != 0);
    for (COV_InfoBar* b : {bar1_.data(), bar2_.data()})
      if (b) b->setVisible((p & OVP_INFO_PANEL) != 0);
    options_->ClearModified(M::kModPanels);
    relayout = true;
  }
  if (options_->IsModified(M::kModActions)) {
    if (!toolBar_.Relayout()) return OVO_E_TOOLBAR_ACTIONS;
    if (!menus_.UpdatePermissions()) return OVO_E_MENU_ACTIONS;
    options_->ClearModified(M::kModActions);
  }
  if (options_->IsModified(M::kModTextStyle)) {
    // The toolbar is rebuilt by calling Create again on the same object. The sinks set in
    // CreateToolBar are not passed again here.
    if (!toolBar_.Create(control_, options_)) return OVO_E_TOOLBAR_REBUILD;
    options_->ClearModified(M::kModTextStyle);
    relayout = true;
  }
  if (options_->IsModified(M::kModLargeImages)) {
    // The image size affects the menus as well as the toolbar, so both are refilled before the
    // flag is cleared.
    if (!toolBar_.Create(control_, options_) || !menus_.FillAll()) return OVO_E_TOOLBAR_REBUILD;
    options_->ClearModified(M::kModLargeImages);
    relayout = true;
  }
  if (options_->IsModified(M::kModMinWave)) {
    if (container_) container_->SetMinRight(options_->MinWaveWidth());
    options_->ClearModified(M::kModMinWave);
    relayout = true;
  }
  if (options_->IsModified(M::kModMinOrbit)) {
    if (container_) container_->SetMinLeft(options_->MinOrbitWidth());
    options_->ClearModified(M::kModMinOrbit);
    relayout = true;
  }
  if (options_->IsModified(M::kModDragAdd)) {
    // S_FALSE, meaning that the target was already in the wanted state, is not a failure and lets
    // the flag be cleared.
    const HRESULT hr = EnableDropTarget(options_->DragDropAdd());
    if (FAILED(hr)) return hr;
    options_->ClearModified(M::kModDragAdd);
  }
  options_->ClearModified();
  return relayout ? Layout() : S_OK;
}

// Registers or revokes the orbit pane as a drop target. dropTarget_ doubles as the registered
// state: it is set only after registration has succeeded, so a failure on the way leaves the
// controller unregistered and a later call can try again. A request that changes nothing returns
// S_FALSE.
HRESULT COV_UIController::EnableDropTarget(bool enable) {
  if (enable && !dropTarget_) {
    if (!orbit_) return OVO_E_DROP_WINDOW;
    qx::ComPtr<IOrbitVO_DataTarget> target;
    HRESULT hr = COV_DODataTarget::create(nullptr, IID_IOrbitVO_DataTarget, target.put_void());
    if (FAILED(hr)) return hr;
    // The operation is set before the object is registered, so no drop can reach it without one.
    target->put_OperType(OV_OPER_LOAD_DATA);
    qx::ComPtr<IDropTarget> drop;
    if (FAILED(hr = target->QueryInterface(IID_IDropTarget, drop.put_void()))) return hr;
    if (FAILED(hr = RegisterLocalDropTarget(orbit_, drop.get()))) return hr;
    dropTarget_ = std::move(drop);
    return hr;
  }
  if (!enable && dropTarget_) {
    // The registration is revoked while the reference is still held; only then is the object
    // released.
    if (orbit_) RevokeLocalDropTarget(orbit_);
    dropTarget_.reset();
    return S_OK;
  }
  return S_FALSE;
}

// Opens the menu of a toolbar button, aligned with the button's left edge and the lower edge of
// the whole bar. A button without any area is ignored, as there is no place to attach a menu to.
void COV_UIController::ShowToolbarMenu(int command) {
  OV_ToolButton* b = toolBar_.Button(command);
  if (!b || b->rect().isEmpty() || !control_) return;
  // The menus receive the address of the cursor flag in the user attributes, or null while there
  // is no wave pane.
  menus_.SetCursorFlag(wave_ ? &options_->UserAttr().flags[0] : nullptr);
  QToolBar* bar = toolBar_.Window();
  const QPoint at(b->mapToGlobal(QPoint(0, 0)).x(), bar->mapToGlobal(QPoint(0, bar->height())).y());
  menus_.ShowMenu(command, at, true, control_);
}

bool COV_UIController::ShowOverflowMenu() {
  QToolButton* o = toolBar_.OverflowButton();
  if (!o || !control_) return false;
  const int first = toolBar_.FirstHiddenCommand();
  // Zero means that no command is hidden. The method still returns true then; false is kept for a
  // missing button or control.
  if (first != 0) {
    menus_.SetCursorFlag(wave_ ? &options_->UserAttr().flags[0] : nullptr);
    const QPoint at(o->mapToGlobal(QPoint(o->width(), 0)).x(),
                    toolBar_.Window()->mapToGlobal(QPoint(0, toolBar_.Window()->height())).y());
    menus_.ShowOverflowMenu(first, at, control_);
  }
  return true;
}

// Takes the windows down. The drop target is revoked first, because it needs the orbit pane, which
// goes away with the container as its child. The pointers may be null, which delete accepts, so a
// second call or one after a failed Create is possible. Clearing control_ makes later Layout and
// ApplyConfiguration calls return early.
void COV_UIController::DestroyWindows() {
  if (dropTarget_ && orbit_) RevokeLocalDropTarget(orbit_);
  toolBar_.Destroy();
  delete container_.data();
  delete bar1_.data();
  delete bar2_.data();
  dropTarget_.reset();
  control_ = nullptr;
}

// Draws one pane into a foreign device context, then invalidates it so that the screen is painted
// afresh after drawing for another target and size.
void COV_UIController::DrawPane(PassiveGraphBox* pane, ChartDC* dc, const RECT& rect) {
  if (!pane || !dc) return;
  pane->DrawToDC(dc, rect);
  pane->Invalidate();
}

// ---- Commands ----

bool COV_UIController::DataReady() const { return HasPair() && (options_->Panels() & OVP_GRAPH_PANEL) != 0; }

// Commands 32779 and 32780 are split buttons: a click runs the command currently assigned to the
// button, which OnCommand sets from the menu choice. Printing from here does not ask for a
// printer. Apart from the split buttons, which OnCommand checks itself, clicks are ignored until
// both graphs are drawn and visible.
void COV_UIController::OnToolButton(int command) {
  if (!wave_) return;
  switch (command) {
    case 32779:
    case 32780: OnCommand(toolBar_.SplitCommand(command)); return;
    case 32784:
      if (DataReady()) Print(false);
      return;
    default:
      if (DataReady()) wave_->ExecuteCommand(command, false);
  }
}

// Runs a menu command and tells whether it was carried out. S_FALSE passes SUCCEEDED, so a display
// request that was overridden still counts as handled.
bool COV_UIController::OnCommand(int command) {
  if (!wave_) return false;
  const bool value = menus_.GetCommandValue(command);
  // Commands 32797 to 32799 belong to split button 32779 and 32801 to 32804 to 32780. The choice
  // is remembered on its button, then the command falls through to the default case: 32798 becomes
  // the action of 32779 and is run by the wave pane. 32800 lies between the ranges and is not
  // remembered.
  if ((command >= 32797 && command <= 32799) || (command >= 32801 && command <= 32804)) {
    if (!DataReady()) return false;
    toolBar_.SetSplitCommand(command <= 32799 ? 32779 : 32780, command);
  }
  // Qt returns null when no window of the application is active; the control then serves as owner
  // of the dialogs.
  QWidget* active = QApplication::activeWindow() ? QApplication::activeWindow() : control_.data();
  switch (command) {
    case 32806:
    case 32807:
    // The commands run opposite to the unit kinds: 32808 gives 0, 32807 gives 1 and 32806 gives 2.
    case 32808: return SUCCEEDED(SetUnitKind(command == 32808 ? 0 : command == 32807 ? 1 : 2, false));
    case 32821: return SUCCEEDED(EnablePhaseMarks(value));
    case 32822: return SUCCEEDED(EnablePhaseMarksTracing(value));
    case 32823: return SUCCEEDED(HideOrbit(value));
    case 32836:
    case 32837: return SUCCEEDED(SetFrequencyUnit(command == 32836));
    case 0x803A:
    case 0x803B: ShowViewOptions(command == 0x803B ? 1 : 0); return true;
    case 0x803C: return options_->ShowPageSetup();
    case 0x803D:
      if (!DataReady()) return false;
      // Without any printer (not even the PDF stand-in) the preview shows 1247 under 1236.
      if (!options_->GetPrinterDC(false)) {
        qx::ui::MessageBoxOptions box;
        box.caption = qx::fromQString(ovoText(options_->GetLanguage(), 1236));
        box.text = qx::fromQString(ovoText(options_->GetLanguage(), 1247));
        box.icon = qx::ui::MessageBoxIcon::Warning;
        qx::ui::showMessageBox(box, active);
        return false;
      }
      qx::chart::RunPreview(*this, active);
      return true;
    case 0x803E: return DataReady() && Print(true);
    case 0x803F: return DataReady() && SaveBitmap();
    case 0x8040: return DataReady() && SaveData(true);
    case 0x8041: return DataReady() && SaveData(false);
    default: wave_->ExecuteCommand(command, value); return true;
  }
}

// ---- Output ----

qx::chart::CUIOptions* COV_UIController::GetOptions() { return options_; }

// Joins the trimmed header and the comment, with a line break only after a non-empty header. If
// both are empty the result is empty, and DrawToDC then reserves no band for it.
QString COV_UIController::HeaderBandText(const qx::chart::OutputParams& out) {
  QString text = QString::fromStdString(out.header).trimmed();
  if (!text.isEmpty()) text += QStringLiteral("\r\n");
  return text + QString::fromStdString(out.comment);
}

// Draws the whole view into a rectangle of any device context: text band, info bars, frame and
// both graphs. Printing, preview and bitmap saving share this picture. With hide set, the
// picture's warnings are switched off while the panes are drawn.
bool COV_UIController::DrawToDC(ChartDC* dc, const RECT& rect, bool printing, bool hide) {
  (void)printing;  // the output scope of the caller chose the attributes already
  if (!dc || !wave_ || !orbit_ || rect.right <= rect.left || rect.bottom <= rect.top) return false;
  const ULONG panels = options_->Panels();
  qx::chart::OutputParams& out = options_->GetOutputParams();
  const QString text = HeaderBandText(out);
  RECT band = rect;
  RECT area = rect;
  if (!text.isEmpty()) {
    // The text takes the top tenth of the page: on a page from 0 to 1000 the band ends at 100 and
    // the content area starts at 101.
    band.bottom = rect.top + (rect.bottom - rect.top) / 10;
    area.top = band.bottom + 1;
  }
  // The content keeps the proportions of the control's windows, centred.
  const bool info = (panels & OVP_INFO_PANEL) && bar1_ && bar2_;
  const int ww = container_ ? container_->width() : 0;
  const int wh = (container_ ? container_->height() : 0) + (info ? bar1_->height() + bar2_->height() : 0);
  RECT content = area;
  const int aw = area.right - area.left, ah = area.bottom - area.top;
  if (ww > 0 && wh > 0 && aw > 0 && ah > 0) {
    // The smaller ratio is used so that the content fits both ways. A view of 800 by 600 in an
    // area of 1600 by 900 gives min(2, 1.5) = 1.5, hence 1200 by 900, with 200 left free on either
    // side.
    const double scale = std::min(static_cast<double>(aw) / ww, static_cast<double>(ah) / wh);
    const int cw = static_cast<int>(ww * scale), ch = static_cast<int>(wh * scale);
    content.left = area.left + (aw - cw) / 2;
    content.top = area.top + (ah - ch) / 2;
    content.right = content.left + cw;
    content.bottom = content.top + ch;
  }
  if (!text.isEmpty()) {
    RECT rest = band;
    qx::chart::DrawTextBlock(*dc, out.commentFont, out.background, text, band, &rest);
  }
  const int width = content.right - content.left;
  int top = content.top;
  if (info) {
    // The factor equals 1/1280, so the bars keep their screen height at an output width of 1280
    // and double it at 2560. At least one unit of height remains on tiny targets.
    const double scale = width * 0.00078125;
    const int h = std::max(1, static_cast<int>(bar1_->height() * scale));
    const RECT b1{content.left, top, content.right, top + h};
    const RECT b2{content.left, top + h, content.right, top + 2 * h};
    qx::chart::PrintWindowToDC(bar1_, dc, b1);
    qx::chart::PrintWindowToDC(bar2_, dc, b2);
    // The wave pane's selector and rotation text sit in the second bar.
    const double sx = bar2_->width() > 0 ? static_cast<double>(width) / bar2_->width() : 0.0;
    for (QWidget* w : {static_cast<QWidget*>(wave_->Selector()), static_cast<QWidget*>(wave_->RotationText())}) {
      // A control that is hidden or currently sits in another parent is skipped, since its x would
      // not be relative to the second bar.
      if (!w || !w->isVisible() || w->parentWidget() != bar2_) continue;
      const RECT r{content.left + static_cast<int>(w->x() * sx), b2.top,
                   content.left + static_cast<int>((w->x() + w->width()) * sx), b2.bottom};
      qx::chart::PrintWindowToDC(w, dc, r);
    }
    top = b2.bottom + 1;
  }
  const int half = width / 2;
  // The graphs are about 1.17 times as high as one half is wide, so a half of 600 gets about 702,
  // but no more than the room left below the bars and never less than zero.
  const int height = std::max(0, std::min(content.bottom - top, static_cast<int>(1.17 * half)));
  dc->SetMapMode(qx::chart::MM_TEXT);
  qx::chart::LOGBRUSH none;
  // With a null brush the rectangle draws only its outline; a filled one would cover the info bars
  // printed just before. The previous brush is selected again afterwards.
  none.lbStyle = qx::chart::BS_NULL;
  const qx::chart::LOGBRUSH old = dc->SelectBrush(none);
  dc->Rectangle(content.left, content.top, content.right, content.bottom);
  dc->SelectBrush(old);
  COrbitWavePict* pict = wave_->GetWavePict();
  if (pict && hide) pict->SetWarningsEnabled(false);
  DrawPane(orbit_, dc, RECT{content.left, top, content.left + half, top + height});
  // The wave pane runs to content.right and so takes the odd unit when the width does not divide
  // evenly by two.
  DrawPane(wave_, dc, RECT{content.left + half, top, content.right, top + height});
  if (pict && hide) pict->SetWarningsEnabled(true);
  return true;
}

bool COV_UIController::Print(bool askPrinter) {
  if (!(options_->Panels() & OVP_GRAPH_PANEL)) return false;
  const bool ok = qx::chart::RunPrintJob(*this, askPrinter, QStringLiteral("OVO. Print"));
  options_->GetOutputParams().print = 0;  // the dialog's mode falls back to picture saving
  return ok;
}

// Reports the outcome of a save under the given caption. The error text is added on its own line
// only after a failure and only if there is one.
void COV_UIController::ShowSaveResult(UINT caption, bool ok, const std::string& error) {
  const LANGID lang = options_->GetLanguage();
  QString text = ovoText(lang, ok ? 1260 : 1251);
  if (!ok && !error.empty()) text += u'\n' + QString::fromStdString(error);
  qx::ui::MessageBoxOptions box;
  box.caption = qx::fromQString(ovoText(lang, caption));
  box.text = qx::fromQString(text);
  box.icon = ok ? qx::ui::MessageBoxIcon::Information : qx::ui::MessageBoxIcon::Warning;
  qx::ui::showMessageBox(box, wave_ ? static_cast<QWidget*>(wave_) : control_.data());
}

namespace {

// "%c%s%c" with (0, pattern, 0): the description and the pattern of a file dialog.
QString fileFilter(QString format, const QString& pattern) {
  // Turns the resource format into the dialog's "description|pattern" form: "Bitmap%c%s%c" with
  // *.bmp becomes "Bitmap|*.bmp|", and the loop then removes the trailing bar.
  format.replace(QStringLiteral("%c"), QStringLiteral("|")).replace(QStringLiteral("%s"), pattern);
  while (format.endsWith(u'|')) format.chop(1);
  return format;
}

}  // namespace

// Asks for the output parameters and a file name, then renders the view into a bitmap and writes
// it. Cancelling either dialog returns false without a message; after that the result is reported
// in both cases.
bool COV_UIController::SaveBitmap() {
  const LANGID lang = options_->GetLanguage();
  qx::chart::OutputParams& out = options_->GetOutputParams();
  out.print = 0;
  {
    qx::chart::CPrintParamsDlg dlg(&out, lang, wave_, options_->HasPrintHeader());
    if (dlg.DoModal() != IDOK) return false;
  }
  qx::ui::FileDialogOptions fo;
  fo.filter = qx::fromQString(fileFilter(ovoText(lang, 1248), QStringLiteral("*.bmp")));
  fo.defaultSuffix = u"bmp";
  fo.fileName = options_->LastBitmapFile();
  fo.mustExist = false;
  const std::optional<std::u16string> name = qx::ui::showSaveFileDialog(fo, wave_);
  if (!name) return false;
  // LastBitmapFile() is written through a reference and before the file is made, so the next
  // dialog proposes this name even if saving fails.
  options_->LastBitmapFile() = *name;
  bool ok = false;
  {
    // The scope object selects the attributes for the output, and the block ends it and closes the
    // file before the result message appears.
    qx::chart::CDoBMP scope(options_, out.useScreenAttrs ? 0 : 1);
    qx::chart::CDibBitmap bitmap;
    qx::chart::CAutoWFile file(qx::toQString(*name).toStdString());
    if (bitmap.Create(kBitmapWidth, kBitmapHeight) && file.IsOpen()) {
      ChartDC* dc = bitmap.GetDC();
      const RECT page{0, 0, kBitmapWidth, kBitmapHeight};
      // The page is filled with white first, because the drawing leaves margins around the centred
      // content.
      dc->FillSolidRect(page, 0xFFFFFF);
      // Saving and restoring the context keeps the map mode and selections made while drawing from
      // reaching the writing step.
      const int saved = dc->SaveDC();
      const bool drawn = DrawToDC(dc, page, true, false);
      dc->RestoreDC(saved);
      // The conditions are evaluated from left to right, so the file is committed only after both
      // drawing and writing have succeeded.
      ok = drawn && bitmap.WriteFile(file.Handle()) && file.Commit();
    }
  }
  ShowSaveResult(1252, ok, {});
  return ok;
}

// Exports the wave data as a workbook or as CSV text. Both kinds share the dialogs and the
// exporter interface and differ in filter, suffix, remembered file name and captions. Cancelling a
// dialog returns false without a message.
bool COV_UIController::SaveData(bool workbook) {
  COrbitWavePict* pict = wave_ ? wave_->GetWavePict() : nullptr;
  if (!pict) return false;
  const LANGID lang = options_->GetLanguage();
  qx::chart::OutputParams& out = options_->GetOutputParams();
  out.print = 0;
  out.activeGraphOnly = 0;
  out.exportKind = workbook ? 1 : 0;
  {
    COV_SaveParamsDlg dlg(&out, lang, QApplication::activeWindow() ? QApplication::activeWindow() : control_.data());
    if (dlg.DoModal() != IDOK) return false;
  }
  // The workbook is an .xlsx file.
  qx::ui::FileDialogOptions fo;
  fo.filter = qx::fromQString(workbook ? fileFilter(ovoText(lang, 1250), QStringLiteral("*.xlsx"))
                                       : fileFilter(ovoText(lang, 1249), QStringLiteral("*.csv")));
  fo.defaultSuffix = workbook ? u"xlsx" : u"csv";
  // The reference points at the remembered name of the chosen kind, so assigning to last below
  // updates the options directly.
  std::u16string& last = workbook ? options_->LastXlsFile() : options_->LastCsvFile();
  fo.fileName = last;
  fo.mustExist = false;
  const std::optional<std::u16string> name = qx::ui::showSaveFileDialog(fo, wave_);
  if (!name) return false;
  last = *name;

  COV_ExportParams params;
  params.options = options_;
  params.comment = out.comment;
  COV_ExportCSV csv;
  COV_ExportXLS xls;
  COV_ExportBase& exporter = workbook ? static_cast<COV_ExportBase&>(xls) : csv;
  exporter.SetLanguage(lang);
  // Prepare has to come before the question about splitting, because RowCount() is needed for it.
  HRESULT hr = exporter.Prepare(&params, pict);
  // Only a CSV export with more rows than fit into one part asks whether to split. The dialog
  // writes to params, whose address the exporter was given in Prepare.
  if (!workbook && SUCCEEDED(hr) && exporter.RowCount() > params.rowsPerPart) {
    qx::chart::CSaveFileParamsDlg dlg(&params.splitFiles, lang, wave_);
    if (dlg.DoModal() != IDOK) return false;
  }
  if (SUCCEEDED(hr)) hr = exporter.Save(nullptr, qx::toQString(*name).toStdString());
  ShowSaveResult(workbook ? 1253 : 1254, SUCCEEDED(hr), exporter.ErrorText());
  return SUCCEEDED(hr);
}

// ---- Scales ----

void COV_UIController::SetViewX(double lo, double hi) {
  CZeroBasedScale& x = wave_->TimeScale();
  x.SetViewRange(lo, hi);
  x.SetViewMode(2);
}

// Sets the limits of the time axis by hand, or returns them to range mode 1. Negative starts,
// equal or reversed limits and NaN are rejected; without a drawn pair nothing changes and the
// result is S_FALSE.
HRESULT COV_UIController::SetLimitX(bool handmade, double min, double max) {
  if (handmade && (min < 0 || !(min < max))) return E_INVALIDARG;
  if (!HasPair()) return S_FALSE;
  CZeroBasedScale& x = wave_->TimeScale();
  if (!handmade) {
    // The framework's scale keeps its mode on SetRangeMode(1): the record is set itself.
    if (RangeRecord* r = x.GetRange()) r->rangeMode = 1;
  } else {
    // Manual limits are cut to the data: with data from 0 to 10, a request for 2 to 50 becomes 2
    // to 10. A request wholly outside the data gives an empty range and leaves the limits as they
    // were.
    const double lo = std::max(min, x.GetDataMin()), hi = std::min(max, x.GetDataMax());
    if (lo < hi) {
      x.SetManualRange(lo, hi);
      x.SetRangeMode(2);
    }
  }
  // The view again, so that it lies inside the new limits.
  const double bmin = x.GetBaseMin(), bmax = x.GetBaseMax();
  // The old view is clamped to the base range read after the change: a view of 1 to 8 in limits of
  // 2 to 10 becomes 2 to 8. If both ends fall on the same limit, the empty range is not passed on.
  const double vlo = std::clamp(x.GetViewRangeMin(), bmin, bmax), vhi = std::clamp(x.GetViewRangeMax(), bmin, bmax);
  if (vlo < vhi) x.SetViewRange(vlo, vhi);
  wave_->Refresh();
  return S_OK;
}

HRESULT COV_UIController::SetLimitY(bool handmade, double min, double max) {
  if (handmade && !(min < max)) return E_INVALIDARG;
  if (!HasPair()) return S_FALSE;
  CSymScale& y = wave_->ValueScale();
  if (!handmade) {
    if (RangeRecord* r = y.GetRange()) r->rangeMode = 1;
  } else {
    // The value axis is symmetric around zero, so the larger magnitude counts for both ends: -3 to
    // 5 becomes -5 to 5.
    const double m = std::max(std::fabs(min), std::fabs(max));
    y.SetManualRange(-m, m);
    y.SetRangeMode(2);
  }
  const double bmin = y.GetBaseMin(), bmax = y.GetBaseMax();
  const double vlo = std::clamp(y.GetViewRangeMin(), bmin, bmax), vhi = std::clamp(y.GetViewRangeMax(), bmin, bmax);
  if (vlo < vhi) y.SetViewRange(vlo, vhi);
  wave_->Refresh();
  return S_OK;
}

// Sets the visible part of the time axis, either as an exact range or as a width in seconds or
// rotations. All checks come before the first write, so a rejected request leaves the stored
// window kind and widths untouched.
HRESULT COV_UIController::SetRangeX(ULONG type, double min, double max) {
  if (min < 0 || !(min < max) || type > OV_RANGE_FROM_TO) return E_INVALIDARG;
  if (!HasPair()) return S_FALSE;
  DataBlock& b = options_->WaveAttr().Block();
  // The rotation frequency is the divisor below, so it must be known and greater than zero; this
  // form of the test also rejects NaN.
  if (type == OV_WIDTH_IN_ROTATION && (!b.rotationKnown || !(b.rotationFrequency > 0))) return S_FALSE;
  b.xWindowKind = static_cast<int32_t>(type);
  CZeroBasedScale& x = wave_->TimeScale();
  if (type == OV_RANGE_FROM_TO) {
    SetViewX(min, max);
  } else {
    // Only the width counts; the view starts at the lower limit.
    const double w = max - min;
    double seconds = w;
    if (type == OV_WIDTH_IN_ROTATION) {
      b.widthRotations = w;
      // Rotations divided by rotations per second give seconds: a width of 5 at a frequency of 50
      // shows 0.1 seconds.
      seconds = w / b.rotationFrequency;
    } else {
      b.widthSeconds = w;
    }
    const double lo = x.GetBaseMin();
    // The view is cut at the end of the base range, while the stored width keeps the value that
    // was asked for.
    SetViewX(lo, std::min(lo + seconds, x.GetBaseMax()));
  }
  wave_->Refresh();
  return S_OK;
}

// Changes only the view of the value axis. Unlike SetLimitY, the two ends are used as given and
// are not made symmetric.
HRESULT COV_UIController::SetRangeY(double min, double max) {
  if (!(min < max)) return E_INVALIDARG;
  if (!HasPair()) return S_FALSE;
  CSymScale& y = wave_->ValueScale();
  y.SetViewRange(min, max);
  y.SetViewMode(2);
  wave_->Refresh();
  return S_OK;
}

HRESULT COV_UIController::ShowDialogX() {
  // The command goes straight to the wave pane, without the readiness check in OnCommand. Without
  // a pane nothing happens and the result is still S_OK.
  if (wave_) wave_->ExecuteCommand(32800, false);
  return S_OK;
}

HRESULT COV_UIController::ShowDialogY() {
  if (wave_) wave_->ExecuteCommand(32805, false);
  return S_OK;
}

// ---- Cursor ----

HRESULT COV_UIController::GetCursorShown(bool* shown) {
  // Without a wave pane the cursor getters fail and leave the caller's variable unwritten.
  if (!wave_) return E_NOTIMPL;
  *shown = wave_->Cursor().IsEnabled();
  return S_OK;
}

HRESULT COV_UIController::GetCursorFixed(bool* fixed) {
  if (!wave_) return E_NOTIMPL;
  *fixed = wave_->IsCursorFixed();
  return S_OK;
}

HRESULT COV_UIController::GetCursorType(ULONG* type) {
  if (!wave_) return E_NOTIMPL;
  *type = wave_->Cursor().GetHarmonics() ? CURSOR_TYPE2 : CURSOR_TYPE1;
  return S_OK;
}

HRESULT COV_UIController::ShowCursor(bool show) {
  if (!wave_) return E_NOTIMPL;
  wave_->ShowCursor(show);
  return S_OK;
}

HRESULT COV_UIController::SetCursorFixed(bool fixed) {
  if (!wave_) return E_NOTIMPL;
  wave_->SetCursorFixed(fixed);
  // The fixed state is copied to the user attributes at once; SaveUserProp reads it from the pane
  // again before storing.
  options_->UserAttr().flags[1] = fixed ? 1 : 0;
  return S_OK;
}

HRESULT COV_UIController::SetCursorType(bool harmonic) {
  if (!wave_) return E_NOTIMPL;
  wave_->SetCursorType(harmonic);
  return S_OK;
}

// ---- Labels ----

bool COV_UIController::LabelsHorizontal() const { return options_->UserAttr().labelView.orientation == 0; }

ULONG COV_UIController::LabelComposition() const {
  const LabelOptions& l = options_->UserAttr().labelView;
  // The two bits are combined, so the result is zero when neither part of the label is shown.
  return (l.showValue ? LABEL_VALUE : 0u) | (l.showArgument ? LABEL_ARGUMENT : 0u);
}

HRESULT COV_UIController::SetLabelDirection(bool horizontal) {
  // The setting is stored even without a pane, so it is in place when one draws its labels later.
  options_->UserAttr().labelView.orientation = horizontal ? 0 : 1;
  if (wave_) wave_->RedrawLabels();
  return S_OK;
}

HRESULT COV_UIController::SetLabelComposition(bool value, bool argument) {
  LabelOptions& l = options_->UserAttr().labelView;
  l.showValue = value ? 1 : 0;
  l.showArgument = argument ? 1 : 0;
  if (wave_) wave_->RedrawLabels();
  return S_OK;
}

// ---- Additional lines ----

HRESULT COV_UIController::EnablePhaseMarks(bool show) {
  WaveFlags& f = options_->WaveAttr().Flags();
  f.showMarks = show || f.connectMarks ? 1 : 0;
  const bool overridden = (f.showMarks != 0) != show;
  // The orbit path comes back when marks and connection are both off, so that at least one of the
  // three stays visible. HideOrbit keeps the same rule from the other side.
  if (!f.showMarks && !f.connectMarks) f.showOrbitPath = 1;
  RedrawWaves(2);
  return overridden ? S_FALSE : S_OK;
}

HRESULT COV_UIController::EnablePhaseMarksTracing(bool connect) {
  WaveFlags& f = options_->WaveAttr().Flags();
  f.connectMarks = connect ? 1 : 0;
  // Connecting needs visible marks, so it switches them on; disconnecting leaves them as they are.
  if (connect) f.showMarks = 1;
  if (!f.showMarks && !f.connectMarks) f.showOrbitPath = 1;
  RedrawWaves(2);
  return S_OK;
}

HRESULT COV_UIController::HideOrbit(bool hide) {
  WaveFlags& f = options_->WaveAttr().Flags();
  // The path may be hidden only while marks or their connection remain visible. Otherwise it stays
  // shown and the caller gets S_FALSE.
  const bool granted = hide && (f.showMarks || f.connectMarks);
  f.showOrbitPath = granted ? 0 : 1;
  RedrawWaves(2);
  return hide && !granted ? S_FALSE : S_OK;
}

// ---- User properties and initialisation ----

int COV_UIController::UnitKind() const { return options_->OrbitUnit(); }

// Changes the orbit's unit and reloads the waves. The same unit again does nothing unless force is
// set, which marks the waves as not loaded first. The control is notified only if the kind really
// differs from the one before, not after a mere forced reload.
HRESULT COV_UIController::SetUnitKind(int kind, bool force) {
  if (!wave_) return E_NOTIMPL;
  const int before = wave_->CurrentUnitKind();
  if (kind == before && !force) return S_OK;
  options_->SetOrbitUnit(kind);
  if (force) wave_->SetWavesLoaded(false);
  wave_->LoadWaves(kind);
  if (kind != before && control_) SendMessageW(control_, ovoMessages().unitTypeChanged, 0, 0);
  return S_OK;
}

HRESULT COV_UIController::SetFrequencyUnit(bool hz) {
  // Zero from the options is the signal to go on; with another result neither the stored flag nor
  // the rotation text is touched.
  if (options_->SetFrequencyInHz(hz) == 0) {
    options_->UserAttr().flagB = hz ? 1 : 0;
    if (wave_) wave_->UpdateRotationText();
  }
  return S_OK;
}

bool COV_UIController::FrequencyInHz() const { return options_->FrequencyInHz(); }

// Refreshes the texts of the toolbar, the menus and the pane in turn, with an error code for each.
// The language is stored even without a control, where there is nothing to refresh yet.
HRESULT COV_UIController::SetLanguage(LANGID language) {
  if (options_->SetLanguage(language) != 0) return S_OK;
  if (!control_) return S_OK;
  if (!toolBar_.SetTexts()) return OVO_E_LANG_TOOLBAR;
  if (!menus_.FillAll()) return OVO_E_LANG_MENUS;
  if (wave_ && !wave_->RefreshTexts()) return OVO_E_LANG_PANE;
  RedrawWaves(2);
  return S_OK;
}

HRESULT COV_UIController::SetSystemOfUnits(LONG system) {
  if (system != 1 && system != 2) return E_INVALIDARG;
  if (options_->SetUnitSystem(system) != 0) return S_OK;
  options_->UserAttr().valueA = system;
  if (data_) {
    const HRESULT hr = data_->ApplySystemOfUnits(system);
    // A failed conversion is shown to the user and drops the graphs, but the method still returns
    // S_OK, as the new system is already stored.
    if (FAILED(hr)) ShowUnitError(hr);
  }
  return S_OK;
}

HRESULT COV_UIController::SetWavesCentering(bool centre) {
  options_->SetWavesCentering(centre);
  return S_OK;
}

// ---- Storage ----

HRESULT COV_UIController::InitStorage(IStorage* user, IStorage* view) {
  const HRESULT hr = options_->SetStorages(user, view);
  if (FAILED(hr)) return hr;
  ApplyUserProps();
  return S_OK;
}

HRESULT COV_UIController::LoadUserProp(IStorage* storage) {
  const HRESULT hr = options_->LoadUserProps(storage);
  if (FAILED(hr)) return hr;
  ApplyUserProps();
  return S_OK;
}

// Collects the live state into the user attributes before saving, because cursor, splitter and
// units can change without writing there.
HRESULT COV_UIController::SaveUserProp(IStorage* storage) {
  COV_UserAttr& u = options_->UserAttr();
  u.valueA = options_->UnitSystem();
  u.flagB = options_->FrequencyInHz() ? 1 : 0;
  // The tachometer is taken over only if there are waves or run speeds. Otherwise the stored
  // choice survives a save made while no data is loaded.
  if (data_ && (data_->WavesWithData() > 0 || !data_->runSpeeds.empty())) u.valueD = data_->selectedTacho;
  // The left pane is as wide as the splitter position, so this width can be given back to
  // SetSplitterPos on loading.
  if (orbit_) u.valueC = orbit_->width();
  if (wave_) {
    u.flags[0] = wave_->Cursor().IsEnabled() ? 1 : 0;
    u.flags[1] = wave_->IsCursorFixed() ? 1 : 0;
    u.flags[2] = wave_->Cursor().GetHarmonics() ? 1 : 0;
  }
  const HRESULT hr = options_->SaveUserProps(storage);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT COV_UIController::LoadViewProp(IStorage* storage) {
  const HRESULT hr = options_->LoadViewProps(storage);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT COV_UIController::SaveViewProp(IStorage* storage) {
  const HRESULT hr = options_->SaveViewProps(storage);
  return FAILED(hr) ? hr : S_OK;
}

// ---- Others ----

HRESULT COV_UIController::ApplyUserProps() {
  const COV_UserAttr& u = options_->UserAttr();
  if (wave_) {
    wave_->ApplyTachometer();
    // Clearing the loaded mark makes the waves count as outdated for the LoadWaves call below.
    wave_->SetWavesLoaded(false);
  }
  if (options_->SetUnitSystem(u.valueA) == 0 && data_) {
    const HRESULT hr = data_->ApplySystemOfUnits(u.valueA);
    if (FAILED(hr)) ShowUnitError(hr);
  }
  if (options_->SetFrequencyInHz(u.flagB != 0) == 0 && wave_) wave_->UpdateRotationText();
  // A negative value means that no tachometer is stored, and the current selection is then kept.
  if (data_ && u.valueD >= 0) data_->SelectTacho(u.valueD);
  if (wave_) {
    const int before = wave_->CurrentUnitKind();
    wave_->LoadWaves(options_->OrbitUnit());
    // The kind is compared before and after loading, so the control hears of a unit change only if
    // there was one.
    if (wave_->CurrentUnitKind() != before && control_)
      SendMessageW(control_, ovoMessages().unitTypeChanged, 0, 0);
    wave_->ShowCursor(u.flags[0] != 0);
    wave_->SetCursorType(u.flags[2] == 1);
    wave_->SetCursorFixed(u.flags[1] != 0);
  }
  if (container_) container_->SetSplitterPos(u.valueC, true);
  return S_OK;
}

// Follows up a data load: chooses a tachometer, loads the waves and enables the toolbar. Every
// result other than S_OK, S_FALSE included, is treated as an error and returned unchanged.
HRESULT COV_UIController::OnDataLoaded(HRESULT result) {
  if (result != S_OK) {
    ShowUnitError(result);
    return result;
  }
  if (!wave_ || !data_) return S_OK;
  wave_->SetWavesLoaded(false);
  // A run speed already selected is kept. Otherwise the stored tachometer is used, and failing
  // that the first run speed in the data, if any.
  if (!data_->SelectedRunSpeed()) {
    const LONG stored = options_->UserAttr().valueD;
    if (stored >= 0)
      data_->SelectTacho(stored);
    else if (!data_->runSpeeds.empty())
      data_->SelectTacho(data_->runSpeeds.front().tacho);
  }
  wave_->LoadWaves(options_->OrbitUnit());
  const bool two = wave_->GetWavePict()->GetGraphCount() == 2;
  // The tools are enabled only with both graphs present; without them the scroll bars are reset as
  // well.
  toolBar_.EnableAll(two);
  if (!two) wave_->ResetScrollBars();
  return S_OK;
}

void COV_UIController::ShowUnitError(HRESULT code) {
  // The graphs read the pair's arrays: they go before anything can paint again.
  if (wave_) wave_->DropGraphs();
  // Only the two unit errors have a caption and show a message. For other codes the graphs are
  // dropped and redrawn silently.
  UINT caption = 0;
  if (code == OVO_E_UNITS_CHANGED) caption = 1282;
  if (code == OVO_E_UNIT) caption = 1283;
  if (caption != 0 && control_) {
    const LANGID language = options_->GetLanguage();
    // The texts are held in local strings, so the pointers passed to MessageBoxW stay valid while
    // the box is open.
    const std::u16string title = ovoText(language, caption).toStdU16String();
    const std::u16string text = ovoText(language, 1280).toStdU16String();
    QWidget* owner = QApplication::activeWindow() ? QApplication::activeWindow() : control_.data();
    MessageBoxW(owner, text.c_str(), title.c_str(), 0);
  }
  RedrawWaves(0);
}

void COV_UIController::ShowViewOptions(int device) {
  options_->SetViewDialogDevice(device);
  QWidget* owner = QApplication::activeWindow() ? QApplication::activeWindow() : control_.data();
  // The result doubles as the redraw level for RedrawWaves; a negative one means that nothing is
  // to be redrawn.
  const int result = RunViewOptionsDialog(*options_, owner);
  // The printer's attributes are not drawn on the screen.
  if (device == 0 && result >= 0) RedrawWaves(result);
}

void COV_UIController::RedrawWaves(int level) {
  // The check here lets the setters above call RedrawWaves without testing for a pane themselves.
  if (wave_) wave_->Redraw(level);
}

void COV_UIController::ApplyTachometerSelection() {
  if (wave_) wave_->ApplyTachometer();
}

HRESULT COV_UIController::SetMinWaveWidth(LONG width) {
  // The options decide first, and the splitter follows only on zero. The splitter may cap the
  // width to the current window, while the options were given the full value.
  const int r = options_->SetMinWaveWidth(width);
  if (r == 0 && container_) container_->SetMinRight(width);
  return r;
}

HRESULT COV_UIController::SetMinOrbitWidth(LONG width) {
  const int r = options_->SetMinOrbitWidth(width);
  // The orbit is the left pane, so its minimum goes to SetMinLeft, which moves the bar at once if
  // the pane is too narrow.
  if (r == 0 && container_) container_->SetMinLeft(width);
  return r;
}

}  // namespace ovo
