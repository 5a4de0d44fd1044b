// The common signal pane, the splitter, the unit caption and the pane's status bar.
#include "panes.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>

#include "menus.h"
#include "module.h"
#include "qx/paths.h"
#include "qx/ui/messagebox.h"
#include "qxchart/analysis.h"
#include "qxdao/mathlib.h"
#include "qxshell/aboutdlg.h"
#include "signalarray.h"

#ifndef SVO_VERSION_MAJOR
#define SVO_VERSION_MAJOR 0
#endif
#ifndef SVO_VERSION_MINOR
#define SVO_VERSION_MINOR 0
#endif
#ifndef SVO_VERSION_PATCH
#define SVO_VERSION_PATCH 0
#endif
#ifndef SVO_VERSION_TWEAK
#define SVO_VERSION_TWEAK 0
#endif

namespace svo {

using namespace qx::chart;

// Codes that IsOtherUnit accepts ignore the unit index and the system of units, and of these just
// 104 has a caption. For other codes an index outside 0 to 3 gives an empty caption. found may be
// null, and otherwise tells whether the caption is non-empty.
QString GetUnitAxisCaption(LANGID language, int unitIndex, int unitCode, int system, bool* found) {
  QString caption;
  if (IsOtherUnit(unitCode)) {
    if (unitCode == 104) caption = svoText(language, 5070);
  } else if (unitIndex >= 0 && unitIndex <= 3) {
    caption = UnitText(language, unitCode, unitIndex, system);
  }
  if (found) *found = !caption.isEmpty();
  return caption;
}

// Shares the requested number of labels among the graphs so that the counts add up to exactly that
// number. Seven labels for three graphs with graph 1 active give 2, 3, 2. Two labels for four
// graphs with graph 2 active give 1, 0, 1, 0.
std::vector<int> DistributeExtremumLabels(int requested, int graphs, int active) {
  std::vector<int> counts(static_cast<size_t>(std::max(graphs, 0)), 0);
  if (requested <= 0 || graphs <= 0) return counts;
  // An active index outside the picture, such as -1 for a graph that was not found, falls back to
  // the first graph.
  if (active < 0 || active >= graphs) active = 0;
  if (requested < graphs) {
    // One each, the active graph first, then the others in picture order.
    counts[static_cast<size_t>(active)] = 1;
    int left = requested - 1;
    for (int i = 0; i < graphs && left > 0; ++i)
      if (i != active) {
        counts[static_cast<size_t>(i)] = 1;
        --left;
      }
    return counts;
  }
  const int k = requested / graphs;
  std::fill(counts.begin(), counts.end(), k);
  // The remainder of the division goes to the active graph as a whole.
  counts[static_cast<size_t>(active)] = k + requested % graphs;
  return counts;
}

// ---- The common pane ----

CSVPane::CSVPane(QWidget* parent) : GraphBox(parent), labelFont_(QStringLiteral("Arial")) {
  labelFont_.setPixelSize(14);
}

CSVPane::~CSVPane() {
  for (CLabelStore& s : stores_) s.Clear();
}

bool CSVPane::HasFocus() { return focus_ && focus_->hasFocus(); }

IGraphBoxOwner* CSVPane::GetOwnerWindow() {
  // The result is also null when the control window does not implement IGraphBoxOwner.
  return options_ ? dynamic_cast<IGraphBoxOwner*>(options_->GetControlWindow()) : nullptr;
}

void CSVPane::ShowAxisXMenu(int x, int y) {
  if (!options_ || !options_->IsPopupMenus() || !menus_) return;
  const int type = GetSignalType();
  // Types 1 and 2 are the spectrum and the envelope spectrum, which share one X axis menu. The
  // wave and the cepstrum use the other.
  lastPopup_ = type == 1 || type == 2 ? 32844 : 32779;
  menus_->TrackPopupMenu(lastPopup_, QPoint(x, y), true, options_->GetOwnerWindow(), nullptr);
}

void CSVPane::ShowAxisYMenu(int x, int y) {
  if (!options_ || !options_->IsPopupMenus() || !menus_) return;
  lastPopup_ = 32845;
  menus_->TrackPopupMenu(lastPopup_, QPoint(x, y), true, options_->GetOwnerWindow(), nullptr);
}

void CSVPane::ShowGraphMenu(int x, int y) {
  if (!options_ || !options_->IsPopupMenus() || !menus_) return;
  const int type = GetSignalType();
  // Set before the menu opens, and null when the pane has no cursor.
  options_->menuCursorFlags = GetCursor() ? CursorState() : nullptr;
  CSV_DOSignal* context = nullptr;
  if (type == 1 || type == 2) {
    lastPopup_ = 32846;
    // The menu gets the active graph's signal as its context for spectra. For other types, or
    // without an active graph, the context stays null.
    if (CPict* p = GetPict())
      if (CGraph* g = p->GetActiveGraph()) context = static_cast<CSV_DOSignal*>(g->GetDataObject());
  } else {
    lastPopup_ = 32847;
  }
  menus_->TrackPopupMenu(lastPopup_, QPoint(x, y), true, options_->GetOwnerWindow(), context);
}

void CSVPane::ShowAbout() {
  if (!options_) return;
  const LANGID language = options_->GetLanguage();
  // The texts are kept in named strings because AboutInfo receives their c_str() pointers, which
  // have to stay valid until show returns.
  const std::u16string title = svoText(language, 5028).left(128).toStdU16String();
  const QString prefix = svoText(language, 5029).left(128);
  const std::u16string notice = svoText(language, 5030).left(128).toStdU16String();
  // The version compiled into this library (there is no file version block to read).
  const std::u16string version = QStringLiteral("%1%2.%3.%4.%5")
                                     .arg(prefix)
                                     .arg(SVO_VERSION_MAJOR)
                                     .arg(SVO_VERSION_MINOR)
                                     .arg(SVO_VERSION_PATCH)
                                     .arg(SVO_VERSION_TWEAK)
                                     .toStdU16String();
  // Being static, the library object is created on the first call and reused by later ones.
  static qx::dao::LazyLibrary library(qx::installDir() / "lib" / "qx" /
                                      (std::string(qx::kAboutLibraryName) + ".so"));
  HRESULT hr = S_OK;
  auto show = reinterpret_cast<PFN_ShowAboutDlg>(reinterpret_cast<void*>(library.resolve(0, "ShowAboutDlg", &hr)));
  // If the function cannot be resolved, no dialog appears and nothing is reported.
  if (!show) return;
  const std::u16string empty;
  // The primary language with the default sub-language.
  const DWORD lang = static_cast<DWORD>((language & 0x3FF) | 0x400);
  const AboutInfo info{this, lang, empty.c_str(), empty.c_str(), title.c_str(), version.c_str(), notice.c_str()};
  show(&info);
}

CSV_DataAttr* CSVPane::GetDataAttr() const {
  if (!options_) return nullptr;
  switch (GetSignalType()) {
    case 1:
      return &options_->SpectrumAttr();
    case 2:
      return &options_->EnvSpectrumAttr();
    case 0:
      return &options_->WaveAttr();
    case 3:
      return &options_->CepstrumAttr();
    default:
      return nullptr;
  }
}

IScale* CSVPane::ScaleX() {
  IScaleSetController* c = GetScaleController();
  return c ? c->GetScaleX() : nullptr;
}

IScale* CSVPane::ScaleY() {
  IScaleSetController* c = GetScaleController();
  return c ? c->GetScaleY() : nullptr;
}

void CSVPane::SetAxisRanges(double yMin, double yMax, double xMin, double xMax, double xMinSpan) {
  if (IScale* y = ScaleY()) y->SetDataRange(yMin, yMax);
  if (IScale* x = ScaleX()) {
    x->SetDataRange(xMin, xMax);
    // BuildGraphs passes the step reported by CreateGraphs here, so that it becomes the minimum
    // width of the X scale.
    x->SetMinWidth(xMinSpan);
  }
}

bool CSVPane::Create(QWidget* parent, CSVStatusBar* statusBar, CSV_UIOptions* options, CSVMenuManager* menus,
                     CSV_DOSignalArray* array) {
  // Everything is checked before any member is set, so a refused call leaves the pane unchanged. A
  // language of 0 is refused as well.
  if (!parent || !statusBar || !options || !menus || !array || !options->GetLanguage()) return false;
  statusBar_ = statusBar;
  options_ = options;
  menus_ = menus;
  signals_ = array;
  wantH_ = wantV_ = true;
  return CreatePaneWindow(parent);
}

bool CSVPane::CreatePaneWindow(QWidget* parent) {
  // Qt hides a widget when its parent changes, so the show() further down is needed even for a
  // pane that was visible.
  if (parentWidget() != parent) setParent(parent);
  SetScrollBarsWanted(wantH_, wantV_);
  unsetCursor();
  // Range 0..65535 with a page of 65534: the horizontal bar at 0, the vertical at 2 (the
  // maximum less the page plus one).
  for (int bar : {0, 1})
    if (QScrollBar* b = GetScrollBar(bar)) {
      b->setPageStep(65534);
      b->setRange(0, kScrollRange - 65534 + 1);
      b->setValue(bar == 0 ? 0 : kScrollRange - 65534 + 1);
    }
  show();
  return true;
}

// Connects the scales to the range records of the current signal type: record 0 for X and record 1
// + unit for Y, so unit 2 uses record 3. unitIndex_ has to lie within 0 to 3, which BuildGraphs
// ensures by clamping it beforehand.
void CSVPane::ApplyAxisAttr() {
  CSV_DataAttr* attr = GetDataAttr();
  if (!attr) return;
  if (IScale* y = ScaleY()) y->SetRange(&attr->Range(1 + unitIndex_));
  if (IScale* x = ScaleX()) x->SetRange(&attr->Range(0));
  SetUnitCaption(unitIndex_);
  SetXCaption();
}

void CSVPane::SortGraphs(const SV_SortKey& key) {
  CPict* pict = GetPict();
  auto* sorted = dynamic_cast<ISV_SortedPict*>(pict);
  // A null picture and one that cannot be sorted both end here, as dynamic_cast gives null for
  // either.
  if (!sorted) return;
  sorted->SortBySignals(key);
  replace_ = true;
  Invalidate();
  update();
}

bool CSVPane::IsDrawn() { return IsReady(); }

void CSVPane::Repaint() { Refresh(); }

// Spectra share one set of cursor flags, and the wave and cepstrum share another. LabelAttr below
// divides the label options in the same way.
CursorFlags* CSVPane::CursorState() {
  if (!options_) return nullptr;
  const int t = GetSignalType();
  return t == 1 || t == 2 ? &options_->UserAttr().spectrumCursor : &options_->UserAttr().waveCursor;
}

LabelOptions* CSVPane::LabelAttr() {
  if (!options_) return nullptr;
  const int t = GetSignalType();
  return t == 1 || t == 2 ? &options_->UserAttr().spectrumLabels : &options_->UserAttr().waveLabels;
}

void CSVPane::ExecuteCommand(int command, CSVMenuManager* menus) {
  if (command < 32794 || command > 32821) return;
  // The value is the menu's state for the command, and it counts as 0 without a menu manager.
  const uint8_t value = menus ? menus->GetCommandValue(command) : 0;
  IScale* x = ScaleX();
  IScale* y = ScaleY();
  CursorFlags* flags = CursorState();
  switch (command) {
    case 32794:
    case 32801: {
      IScale* s = command == 32794 ? x : y;
      // A scale already in view mode 1 is left alone, which avoids a needless repaint.
      if (!IsDrawn() || !s || s->GetViewMode() == 1) return;
      s->SetViewMode(1);
      OnRunSpeedSelected();
      Repaint();
      return;
    }
    case 32802:
    case 32803:
      if (!IsDrawn() || !y) return;
      y->Zoom(command == 32802 ? 1 : 2, 1, y->GetViewMin());
      Repaint();
      return;
    case 32804: {
      CPict* pict = GetPict();
      if (!IsDrawn() || !x || !y) return;
      double lo = 0.0, hi = 0.0;
      // Fits the Y view to the values found within the visible part of the X axis. If no range can
      // be determined, the view and its mode stay as they are.
      if (!pict->GetValueRange(0, x->GetViewMin(), x->GetViewMax(), &lo, &hi)) return;
      y->SetViewRange(lo, hi);
      y->SetViewMode(2);
      Repaint();
      return;
    }
    case 32809:
      // The flag is kept in the user options, and the call after it changes the cursor on screen,
      // so both have to be done.
      if (flags) flags->shown = value;
      EnableCursor(value != 0);
      return;
    case 32810:
    case 32811: {
      // The two commands are opposites that set the same flag. A value of 1 means fixed for 32810
      // and not fixed for 32811.
      const bool fixed = command == 32810 ? value != 0 : value == 0;
      if (flags) flags->fixed = fixed;
      SetCursorFixed(fixed);
      return;
    }
    case 32813:
      AddLabelAtCursor();
      return;
    case 32814:
      RemoveLabelAtCursor();
      return;
    case 32815:
      DeleteLabels(true, true);
      return;
    case 32816:
      ShowExtremums();
      return;
    case 32818:
    case 32819:
    case 32820:
    case 32821: {
      LabelOptions* l = LabelAttr();
      if (!l) return;
      // The first two commands form such a pair as well: a nonzero value gives orientation 1 for
      // 32818 and 0 for 32819.
      if (command == 32818) l->orientation = value ? 1 : 0;
      if (command == 32819) l->orientation = value ? 0 : 1;
      if (command == 32820) l->showValue = value;
      if (command == 32821) l->showArgument = value;
      RedrawLabels();
      return;
    }
    default:
      return;
  }
}

void CSVPane::OnCommand(int command) {
  if (command != kCmdAuto) return;
  IScale* x = ScaleX();
  IScale* y = ScaleY();
  CPict* pict = GetPict();
  if (!x || !y) return;
  // Nothing is redone when both scales are in mode 1 and the picture's state is already above 1.
  if (x->GetViewMode() == 1 && y->GetViewMode() == 1 && pict && pict->GetState() > 1) return;
  x->SetViewMode(1);
  y->SetViewMode(1);
  OnRunSpeedSelected();
  Repaint();
}

bool CSVPane::SetUnitCaption(int unitType) {
  if (!options_) return false;
  const int code = signals_ ? signals_->arrayUnit() : 0;
  bool found = false;
  const QString caption =
      GetUnitAxisCaption(options_->GetLanguage(), unitType, code, options_->GetSystemOfUnits(), &found);
  // The title is set even when no caption was found, so the caption of an earlier unit does not
  // remain on the axis. The return value lets the caller tell the two cases apart.
  if (IScaleSetController* c = GetScaleController()) c->SetTitleY(caption);
  return found;
}

// Kinds 0 and 1 reset the layout, the other kinds invalidate the drawing, and kind 4 needs no
// action here.
void CSVPane::ApplyViewPropChange(int kind) {
  CPict* pict = GetPict();
  if (kind == 4 || !pict) return;
  for (int i = 0; i < 2; ++i) {
    if (kind == 0 || kind == 1)
      pict->ResetLayout();
    else
      pict->InvalidateDrawing();
  }
  replace_ = true;
  Invalidate();
  update();
}

bool CSVPane::BuildGraphs(CPict* pict, IAxeSetXY* axes, int type, int unitIndex, const SV_SortKey& key) {
  // Graphs are reused when neither the signal type nor the unit has changed. Type 2, the envelope
  // spectrum, is rebuilt on each call.
  const bool same = built_ && options_ && type == options_->signalType() && type != 2 && unitIndex == unitIndex_;
  if (!same) {
    // Having no signals object or no picture counts as success with nothing to do, whereas missing
    // axes are a failure. Both are decided before any state is changed.
    if (!signals_ || !pict) return true;
    if (!axes) return false;
    if (options_) options_->setSignalType(type);
    // Labels have to be saved before Clear empties the picture. They are restored once the new
    // graphs exist.
    SaveLabels();
    pict->Clear();
    if (signals_->size() > 0) {
      double yMin = 0.0, yMax = 0.0, xMin = 0.0, xMax = 0.0, step = 0.0;
      CreateGraphs(unitIndex, &yMin, &yMax, &xMin, &xMax, &step);
      // Must come before ApplyAxisAttr, which uses the member to choose the Y range record. An
      // index of 5 is stored as 3.
      unitIndex_ = std::clamp(unitIndex, 0, 3);
      ApplyAxisAttr();
      // Without graphs the limits are not applied, so the scales do not receive the zeros they
      // were initialised with.
      if (pict->GetGraphCount() > 0) SetAxisRanges(yMin, yMax, xMin, xMax, step);
    } else {
      unitIndex_ = std::clamp(unitIndex, 0, 3);
    }
    RestoreLabels();
    OnRunSpeedSelected();
    built_ = true;
  }
  // These steps run for reused graphs too, so a call that changes nothing but the sort key still
  // reorders the picture.
  pict->ResetLayout();
  SortGraphs(key);
  Refresh();
  return true;
}

void CSVPane::RedrawLabels() {
  CPict* pict = GetPict();
  CCursor* cursor = GetCursor();
  if (!IsReady()) return;
  ScreenDC dc(this);
  // The cursor is taken off the screen while the labels are drawn and is put back if it was
  // showing before. The two methods below follow the same order, so keep it when adding drawing
  // code.
  const bool shown = cursor && cursor->IsShown();
  if (cursor) cursor->Show(dc.get(), false);
  pict->RedrawLabels(dc.get());
  if (cursor && shown) cursor->Show(dc.get(), true);
}

void CSVPane::DeleteLabels(bool hand, bool automatic) {
  CPict* pict = GetPict();
  CCursor* cursor = GetCursor();
  if (!IsReady()) return;
  ScreenDC dc(this);
  const bool shown = cursor && cursor->IsShown();
  if (cursor) cursor->Show(dc.get(), false);
  pict->RemoveLabels(dc.get(), hand, automatic);
  if (cursor && shown) cursor->Show(dc.get(), true);
}

void CSVPane::ShowExtremums() {
  CExtremumsDlg* dlg = GetExtremumsDlg();
  CPict* pict = GetPict();
  if (!dlg || !pict || !options_) return;
  if (dlg->DoModal() != IDOK) return;
  // Checked after the modal dialog has closed, as the drawing that follows needs a ready pane.
  if (!IsReady()) return;
  ScreenDC dc(this);
  CCursor* cursor = GetCursor();
  const bool shown = cursor && cursor->IsShown();
  if (cursor) cursor->Show(dc.get(), false);
  // Earlier automatic labels are removed and hand-placed ones kept. This happens before the count
  // is tested, so a count of 0 simply clears the automatic labels.
  pict->RemoveLabels(dc.get(), false, true);
  const ExtremumOptions& e = *options_->GetExtremumOptions();
  const int n = e.count;
  CGraph* active = pict->GetActiveGraph();
  if (n > 0) {
    std::vector<ExtremumRec> found;
    if (e.activeGraphOnly) {
      if (active && active->FindExtremums(&found, e.maximums != 0, n)) AddExtremumLabels(dc.get(), active, found, n);
    } else {
      const int g = pict->GetGraphCount();
      // Without an active graph, index 0 takes the preferred place in the distribution.
      const std::vector<int> counts = DistributeExtremumLabels(n, g, active ? pict->FindGraph(active) : 0);
      for (int i = 0; i < g; ++i) {
        const int k = counts[static_cast<size_t>(i)];
        // Happens when fewer labels than graphs are requested.
        if (k <= 0) continue;
        // The vector is reused for each graph, so the previous graph's results have to be dropped
        // first.
        found.clear();
        CGraph* graph = pict->GetGraph(i);
        if (graph->FindExtremums(&found, e.maximums != 0, k)) AddExtremumLabels(dc.get(), graph, found, k);
      }
    }
  }
  if (cursor && shown) cursor->Show(dc.get(), true);
}

void CSVPane::AddExtremumLabels(ChartDC* dc, CGraph* graph, const std::vector<ExtremumRec>& found, int count) {
  // The search may return more or fewer points than asked for, and the smaller number applies. A
  // negative count is treated as 0.
  const size_t n = std::min(found.size(), static_cast<size_t>(std::max(count, 0)));
  for (size_t i = 0; i < n; ++i) AddLabelInDC(dc, graph, found[i].value, found[i].argument, 1);
}

void CSVPane::keyPressEvent(QKeyEvent* e) { GraphBox::keyPressEvent(e); }

// ---- The splitter ----

bool CSVSplitPane::Create(QWidget* parent, const QRect& rect, CSV_UIOptions* options) {
  if (!parent || !options) return false;
  options_ = options;
  // A repeated call for the same parent takes over the options and leaves geometry and drag
  // settings alone.
  if (parentWidget() == parent) return true;
  setParent(parent);
  setGeometry(rect);
  fullDrag_ = false;
  minPane_ = std::min(GetSignalListMinHeight(), GetGraphPanelMinHeight());
  show();
  return true;
}

void CSVSplitPane::SetPanes(QWidget* top, QWidget* bottom) {
  top_ = top;
  bottom_ = bottom;
  for (QWidget* w : {top, bottom})
    if (w) w->setParent(this), w->show();
  layoutPanes();
}

// Moves the bar as near to the wanted position as both minimum heights allow, and returns whether
// it moved. If bar and edge together took 6 pixels, a height of 400 with a list minimum of 80
// would limit the bar to 314. With update false the panes keep their places, which the ghost bar
// relies on.
bool CSVSplitPane::SetSplitterPosLimited(int position, bool update) {
  const int h = height();
  const int l = GetSignalListMinHeight(), g = GetGraphPanelMinHeight();
  int p = position;
  if (h >= g + l) {
    if (p > h - kBarWidth - kBarEdge - l)
      p = h - kBarWidth - kBarEdge - l;
    else if (p < g + kBarEdge)
      p = g;
  } else {
    p = pos_;  // too low for both minimums: the bar stays
  }
  // A negative position means that none has been set yet, and it must not be stored as a move.
  const bool changed = p != pos_ && p >= 0;
  if (changed) pos_ = p;
  // The first call just arms the splitter. From the second on, the space below the bar is
  // remembered, so that resizeEvent can keep the bottom pane's height.
  if (!armed_) {
    armed_ = true;
  } else if (pos_ >= 0) {
    const int d = h - kBarEdge - kBarWidth - pos_;
    bottomDistance_ = d > 0 ? d : 0;
  }
  if (update && changed) layoutPanes();
  return changed;
}

void CSVSplitPane::SetSignalListHeight(int height) {
  // Remembered even if the bar cannot move now, because layoutPanes uses it while the splitter has
  // no position.
  if (height >= 0) wantedBottom_ = height;
  // The height is measured from the bottom edge and converted to a bar position. A negative height
  // applies the limits to the present position again.
  const int p = height < 0 ? pos_ : this->height() - kBarEdge - kBarWidth - height;
  if (SetSplitterPosLimited(p, true)) QWidget::update();
}

void CSVSplitPane::SetSinglePaneMode(int pane) {
  const int old = single_;
  // Any value other than kTop or kBottom means that both panes are shown.
  single_ = pane == kTop || pane == kBottom ? pane : kBoth;
  if (single_ == kBoth && old != kBoth)
    for (QWidget* w : {top_, bottom_})
      if (w) w->show();
  layoutPanes();
}

void CSVSplitPane::layoutPanes() {
  if (single_ != kBoth) {
    QWidget* shown = single_ == kTop ? top_ : bottom_;
    QWidget* hidden = single_ == kTop ? bottom_ : top_;
    if (hidden) hidden->hide();
    if (shown) shown->setGeometry(0, 0, width(), height()), shown->show();
    return;
  }
  // A splitter that has never been high enough for both minimums has no position yet: the bottom
  // pane then gets the height last asked for it (else its minimum) as far as it fits, so that the
  // two panes never lie on top of each other.
  int pos = pos_;
  if (pos < 0) {
    const int room = std::max(height() - kBarWidth - kBarEdge, 0);
    const int wanted = wantedBottom_ >= 0 ? wantedBottom_ : GetSignalListMinHeight();
    // The bottom pane gets at most half the room. With 94 pixels of room and 80 wanted, it gets 47
    // and the bar goes to 47.
    pos = std::max(room - std::min(wanted, room / 2), 0);
  }
  if (top_) top_->setGeometry(0, 0, width(), pos);
  const int below = pos + kBarWidth + kBarEdge;
  if (bottom_) bottom_->setGeometry(0, below, width(), std::max(height() - below, 0));
}

void CSVSplitPane::mousePressEvent(QMouseEvent* e) {
  const int y = static_cast<int>(e->position().y());
  if (e->button() == Qt::LeftButton && overBar(y)) {
    dragging_ = true;
    // Keeps the bar under the point where it was grabbed. Pressing at 203 with the bar at 200
    // stores 3, so moving to 250 asks for position 247.
    dragOffset_ = y - pos_;
    ghost_ = pos_;
    QWidget::update();
  }
}

void CSVSplitPane::mouseMoveEvent(QMouseEvent* e) {
  const int y = static_cast<int>(e->position().y());
  if (dragging_ && (e->buttons() & Qt::LeftButton)) {
    const int p = y - dragOffset_;
    if (p == ghost_) return;
    if (fullDrag_) {
      SetSplitterPosLimited(p, true);
      ghost_ = pos_;
    } else {
      // The ghost bar moves within the limits; the panes follow on release.
      const int old = pos_;
      const bool oldArmed = armed_;
      const int oldDistance = bottomDistance_;
      // Used here just to work out the limited position. Since the call also changes pos_, armed_
      // and bottomDistance_, all three are put back, or the release would find the bar already
      // moved and leave the panes where they were.
      SetSplitterPosLimited(p, false);
      ghost_ = pos_;
      pos_ = old;
      armed_ = oldArmed;
      bottomDistance_ = oldDistance;
    }
    QWidget::update();
    return;
  }
  setCursor(overBar(y) ? Qt::SizeVerCursor : Qt::ArrowCursor);
}

void CSVSplitPane::mouseReleaseEvent(QMouseEvent* e) {
  if (!dragging_ || e->button() != Qt::LeftButton) return;
  dragging_ = false;
  // pos_ still holds the position from before a ghost drag, so a real move is recognised as a
  // change and the panes are laid out.
  SetSplitterPosLimited(ghost_, true);
  ghost_ = -1;
  QWidget::update();
}

// Qt's default handler would pass a double click on to mousePressEvent and so start another drag.
void CSVSplitPane::mouseDoubleClickEvent(QMouseEvent* e) { e->accept(); }

void CSVSplitPane::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (isMinimized()) return;
  int p = pos_;
  // Keeps the height of the bottom pane, so the top pane takes up the change in size.
  if (bottomDistance_ >= 0) p = height() - kBarEdge - kBarWidth - bottomDistance_;
  const int keep = bottomDistance_;
  SetSplitterPosLimited(p, true);
  // In a window too low for both minimums the bar stays put, and the call above then records a
  // distance that merely results from the shrinking. The earlier one is restored, so the bottom
  // pane regains its height when the window grows again.
  if (keep >= 0 && height() < GetGraphPanelMinHeight() + GetSignalListMinHeight()) bottomDistance_ = keep;
  // Needed even if the bar has not moved, because the width or the space below it may have
  // changed.
  layoutPanes();
}

void CSVSplitPane::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // No bar is painted while the splitter has no position.
  if (pos_ >= 0) p.fillRect(0, pos_, width(), kBarWidth, palette().button());
  if (dragging_ && !fullDrag_ && ghost_ >= 0) p.fillRect(0, ghost_, width(), kBarWidth, QBrush(Qt::Dense4Pattern));
}

}  // namespace svo
