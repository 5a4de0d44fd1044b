/*
 * Draws and controls the panes of the orbit view: shared behaviour for cursor, labels, zoom and
 * menus, and on top of it the pane with the two waveforms. Loading waves builds the two graphs,
 * binds the scales to the ranges kept in the options, and makes an orbit graph over the same
 * sample arrays. After that the wave pane leads: a change of zoom, cursor or axis is passed to the
 * orbit pane through SyncOrbit, and the information bars are refilled from the drawn picture. Axis
 * titles and readouts depend on a finished layout, hence the repeated layout passes.
 */
#include "panes.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "data.h"
#include "menus.h"
#include "module.h"
#include "orbitpane.h"
#include "qx/datefmt.h"
#include "qx/oleauto.h"
#include "qx/paths.h"
#include "qxchart/utils.h"
#include "qxdao/mathlib.h"
#include "qxshell/aboutdlg.h"
#include "uioptions.h"

#ifndef OVO_VERSION_MAJOR
#define OVO_VERSION_MAJOR 0
#endif
#ifndef OVO_VERSION_MINOR
#define OVO_VERSION_MINOR 0
#endif
#ifndef OVO_VERSION_PATCH
#define OVO_VERSION_PATCH 0
#endif
#ifndef OVO_VERSION_TWEAK
#define OVO_VERSION_TWEAK 0
#endif

namespace ovo {

using namespace qx::chart;

namespace {

// How many tick steps the orbit's rings may reach beyond the wave's own ticks (a view far from
// them, not yet laid out again, keeps the wave's ticks).
constexpr double kOrbitTickReach = 64;

QString fixed(const char* format, double value) {
  char text[64];
  // A text longer than 63 characters is cut off, not written past the buffer.
  std::snprintf(text, sizeof text, format, value);
  return QString::fromLatin1(text);
}

QString readout(double value, int digits) { return ReadoutText(value, 1, digits); }

// An OLE date as stored (it carries no time zone, so no local clock can reject it), in the user's
// date and time forms as the system writes a date: the date alone at midnight, the time alone on
// day 0.
QString oleDateText(double date) {
  SYSTEMTIME st{};
  if (!std::isfinite(date) || VariantTimeToSystemTime(date, &st) == 0) return QStringLiteral("Invalid DateTime");
  const bool withDate = std::trunc(date) != 0.0;
  // Day 0 forces the time on, so the text is never empty: 45000.0 gives a date, 0.25 gives 06:00
  // alone, and 45000.25 gives both.
  const bool withTime = !withDate || st.wHour != 0 || st.wMinute != 0 || st.wSecond != 0;
  char16_t day[80] = {};
  char16_t time[80] = {};
  if ((withDate && GetDateFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, day, 80) == 0) ||
      (withTime && GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, time, 80) == 0))
    return QStringLiteral("Invalid DateTime");
  if (!withTime) return QString::fromUtf16(day);
  if (!withDate) return QString::fromUtf16(time);
  return QString::fromUtf16(day) + u' ' + QString::fromUtf16(time);
}

}  // namespace

// ---- The common pane ----

COVPane::COVPane(QWidget* parent) : GraphBox(parent), labelFont_(QStringLiteral("Arial")) {
  labelFont_.setPixelSize(14);
}

COVPane::~COVPane() {
  for (CLabelStore& s : stores_) s.Clear();
}

CUIOptions* COVPane::GetOptions() { return options_; }

IGraphBoxOwner* COVPane::GetOwnerWindow() {
  // A cross-cast from the widget to the interface: null when there are no options, no owner
  // window, or an owner that does not implement IGraphBoxOwner.
  return options_ ? dynamic_cast<IGraphBoxOwner*>(options_->GetOwnerWindow()) : nullptr;
}

IScale* COVPane::ScaleX() {
  IScaleSetController* c = GetScaleController();
  return c ? c->GetScaleX() : nullptr;
}

IScale* COVPane::ScaleY() {
  IScaleSetController* c = GetScaleController();
  return c ? c->GetScaleY() : nullptr;
}

bool COVPane::IsDrawn() { return IsUsable(); }

bool COVPane::Create(QWidget* parent, COV_InfoBar* bar1, COV_InfoBar* bar2, COV_UIOptions* options,
                     COVMenuManager* menus, COV_DOWavePair* data) {
  // The language must be set beforehand, since titles and menus are looked up by it. On refusal
  // none of the pointers is stored, and options_ stays as it was.
  if (!parent || !bar1 || !bar2 || !options || !menus || !data || !options->GetLanguage()) return false;
  bar1_ = bar1;
  bar2_ = bar2;
  options_ = options;
  menus_ = menus;
  data_ = data;
  if (parentWidget() != parent) setParent(parent);
  SetScrollBarsWanted(true, true);
  // The pane sets the mouse pointer itself.
  unsetCursor();
  ResetScrollBars();
  setFocusPolicy(Qt::StrongFocus);
  show();
  return true;
}

void COVPane::ResetScrollBars() {
  // Range 0..65535 with a page of 65534: the horizontal bar at 0, the vertical at 2.
  for (int bar : {0, 1})
    if (QScrollBar* b = GetScrollBar(bar)) {
      b->setPageStep(65534);
      b->setRange(0, kScrollRange - 65534 + 1);
      b->setValue(bar == 0 ? 0 : kScrollRange - 65534 + 1);
    }
}

bool COVPane::BindAxesToUnit() {
  if (!options_) return false;
  // Each scale is given the address of a range inside the options block. The four unit kinds have
  // a value range each and share one time range, so a change of unit leaves the time zoom alone.
  DataBlock& b = options_->WaveAttr().Block();
  if (IScale* y = ScaleY()) y->SetRange(&b.y[static_cast<size_t>(std::clamp(unitKind_, 0, 3))]);
  if (IScale* x = ScaleX()) x->SetRange(&b.x);
  SetUnitTitle(unitKind_);
  return SetTimeTitle();
}

void COVPane::SetDataRanges(double minValue, double maxValue, double firstTime, double lastTime, double minStep) {
  if (IScale* y = ScaleY()) y->SetDataRange(minValue, maxValue);
  if (IScale* x = ScaleX()) {
    x->SetDataRange(firstTime, lastTime);
    x->SetMinWidth(minStep);
  }
}

bool COVPane::SetUnitTitle(int unitKind) {
  if (!options_ || !GetScaleController()) return false;
  QString unit;
  UnitLabel(unitKind, data_ ? data_->unit : 0, options_->UnitSystem(), options_->GetLanguage(), &unit);
  GetScaleController()->SetTitleY(unit);
  return true;
}

void COVPane::InvalidatePane() {
  repaintAll_ = true;
  replace_ = true;
  Invalidate();
  update();
}

void COVPane::Redraw(int level) {
  // Levels 0 and 1 discard the layout, 2 and 3 keep it and repeat only the drawing, and from 4
  // upwards nothing happens.
  if (level >= 4) return;
  if (level <= 1)
    ResetPicture();
  else
    InvalidatePicture();
  InvalidatePane();
}

void COVPane::OnAutoScale(int command) {
  if (command != 32778) return;
  IScale* x = ScaleX();
  IScale* y = ScaleY();
  CPict* pict = GetPict();
  if (!x || !y || !pict) return;
  // With both axes already in view mode 1 and a picture past state 1 there is nothing to change,
  // which saves a refresh.
  if (x->GetViewMode() == 1 && y->GetViewMode() == 1 && pict->GetState() > 1) return;
  x->SetViewMode(1);
  y->SetViewMode(1);
  Refresh();
}

void COVPane::ShowCursor(bool show) {
  EnableCursor(show);
  // The state is mirrored into the user settings; ShowGraphMenu hands the same flag to the menu.
  if (options_) options_->UserAttr().flags[0] = show ? 1 : 0;
}

void COVPane::RedrawLabels() {
  CPict* pict = GetPict();
  if (!pict || !IsReady()) return;
  CCursor* cursor = GetCursor();
  const bool enabled = cursor && cursor->IsEnabled();
  // The cursor is switched off while the labels are redrawn and then put back to its former state.
  // The inner block ends the screen context before the cursor is enabled again.
  EnableCursor(false);
  {
    ScreenDC dc(this);
    pict->RedrawLabels(dc.get());
  }
  EnableCursor(enabled);
}

void COVPane::DeleteLabels(bool hand) {
  CPict* pict = GetPict();
  if (!pict || !IsReady()) return;
  CCursor* cursor = GetCursor();
  const bool enabled = cursor && cursor->IsEnabled();
  EnableCursor(false);
  {
    ScreenDC dc(this);
    // Exactly one of the two flags is true: hand labels are removed when hand is set, the other
    // kind when it is not.
    pict->RemoveLabels(dc.get(), hand, !hand);
  }
  EnableCursor(enabled);
}

// Runs the commands both panes share and answers 0 even for an unknown id. A derived pane handles
// its own ids first and passes the rest on to this one.
int COVPane::ExecuteCommand(int command, bool value) {
  IScale* x = ScaleX();
  IScale* y = ScaleY();
  LabelOptions* labels = options_ ? options_->GetLabelOptions() : nullptr;
  switch (command) {
    case 32778:
      OnAutoScale(command);
      return 0;
    case 32797:
    case 32801: {
      IScale* s = command == 32797 ? x : y;
      if (!IsDrawn() || !s || s->GetViewMode() == 1) return 0;
      s->SetViewMode(1);
      Refresh();
      return 0;
    }
    case 32802:
    case 32803:
      if (!IsDrawn() || !y) return 0;
      // The reference value here is the lower end of the view. CWavePane takes these two ids over
      // and passes the middle of the view instead.
      y->Zoom(command == 32802 ? 1 : 2, 1, y->GetViewMin());
      Refresh();
      return 0;
    case 32804: {
      CPict* pict = GetPict();
      double lo = 0.0, hi = 0.0;
      // Fits the value axis to the values inside the visible time span. Without such a range the
      // view stays as it was.
      if (!IsDrawn() || !x || !y || !pict->GetValueRange(unitKind_, x->GetViewMin(), x->GetViewMax(), &lo, &hi))
        return 0;
      y->SetViewRange(lo, hi);
      // A mode other than 1 marks the axis as zoomed, which is what the commands back to full
      // range test for.
      y->SetViewMode(2);
      Refresh();
      return 0;
    }
    case 32809:
      ShowCursor(value);
      return 0;
    case 32810:
    case 32811: {
      // The two ids are opposites of one setting: 32811 with value true releases the cursor, just
      // as 32810 with value false does.
      const bool on = command == 32810 ? value : !value;
      SetCursorFixed(on);
      if (options_) options_->UserAttr().flags[1] = on ? 1 : 0;
      return 0;
    }
    case 32813:
      AddLabelAtCursor();
      return 0;
    case 32814:
      RemoveLabelAtCursor();
      return 0;
    case 32815:
      DeleteLabels(true);
      return 0;
    case 32817:
    case 32818:
    case 32819:
    case 32820:
      if (!labels) return 0;
      // 32817 and 32818 also write one field from opposite sides: 32818 with value true stores 0,
      // the same as 32817 with value false.
      if (command == 32817) labels->orientation = value ? 1 : 0;
      if (command == 32818) labels->orientation = value ? 0 : 1;
      if (command == 32819) labels->showValue = value ? 1 : 0;
      if (command == 32820) labels->showArgument = value ? 1 : 0;
      RedrawLabels();
      return 0;
    default:
      return 0;
  }
}

void COVPane::keyPressEvent(QKeyEvent* e) {
  // Shift+Delete deletes all hand labels; Ctrl with the keypad's asterisk puts every axis that
  // is zoomed back to its full range; the other keys are the box's.
  const Qt::KeyboardModifiers m = e->modifiers();
  if (e->key() == Qt::Key_Delete && (m & Qt::ShiftModifier) && !(m & Qt::ControlModifier)) {
    DeleteLabels(true);
    return;
  }
  if (e->key() == Qt::Key_Asterisk && (m & Qt::KeypadModifier) && (m & Qt::ControlModifier)) {
    // Each axis is tested on its own, so a pane where neither is zoomed is not refreshed.
    for (IScale* s : {ScaleX(), ScaleY()})
      if (s && s->GetViewMode() != 1) {
        s->SetViewMode(1);
        Refresh();
      }
    return;
  }
  GraphBox::keyPressEvent(e);
}

void COVPane::ShowAxisXMenu(int x, int y) {
  if (!options_ || !options_->PopupMenu() || !menus_) return;
  lastMenu_ = 32779;
  menus_->ShowMenu(lastMenu_, QPoint(x, y), false, options_->GetOwnerWindow());
}

void COVPane::ShowAxisYMenu(int x, int y) {
  if (!options_ || !options_->PopupMenu() || !menus_) return;
  lastMenu_ = 32844;
  menus_->ShowMenu(lastMenu_, QPoint(x, y), false, options_->GetOwnerWindow());
}

void COVPane::ShowGraphMenu(int x, int y) {
  if (!options_ || !options_->PopupMenu() || !menus_) return;
  CCursor* cursor = GetCursor();
  // The menu gets the address of the flag, or null without a cursor. This has to happen before
  // ShowMenu, which builds on the manager's current state.
  menus_->SetCursorFlag(cursor ? &options_->UserAttr().flags[0] : nullptr);
  lastMenu_ = 32845;
  menus_->ShowMenu(lastMenu_, QPoint(x, y), false, options_->GetOwnerWindow());
}

void COVPane::ShowAbout() {
  if (!options_ || !options_->GetLanguage()) return;
  const LANGID language = options_->GetLanguage();
  const std::u16string title = ovoText(language, 2048).toStdU16String();
  const QString prefix = ovoText(language, 2049);
  const std::u16string legal = ovoText(language, 2050).toStdU16String();
  // The version compiled into this library.
  char digits[64];
  std::snprintf(digits, sizeof digits, "%d.%d.%d.%d", OVO_VERSION_MAJOR, OVO_VERSION_MINOR, OVO_VERSION_PATCH,
                OVO_VERSION_TWEAK);
  const std::u16string version = (prefix + QString::fromLatin1(digits)).toStdU16String();
  // Static, so the library object is made at the first call and shared by later ones. When the
  // function cannot be resolved, the command ends without a dialog.
  static qx::dao::LazyLibrary library(qx::installDir() / "lib" / "qx" /
                                      (std::string(qx::kAboutLibraryName) + ".so"));
  HRESULT hr = S_OK;
  auto show = reinterpret_cast<PFN_ShowAboutDlg>(reinterpret_cast<void*>(library.resolve(0, "ShowAboutDlg", &hr)));
  if (!show) return;
  const std::u16string empty;
  // The primary language with the default sub-language.
  const DWORD lang = static_cast<DWORD>((language & 0x3FF) | 0x400);
  // The record holds bare pointers into the local strings, which therefore have to live until show
  // returns.
  const AboutInfo info{this, lang, empty.c_str(), empty.c_str(), title.c_str(), version.c_str(), legal.c_str()};
  show(&info);
}

// ---- The wave pane ----

CWavePane::CWavePane(QWidget* parent) : COVPane(parent), time_(kMinScaleWidth), value_(kMinScaleWidth) {}

CWavePane::~CWavePane() {
  // Taken down in reverse order of use: the drag helpers point at the picture and the scales, and
  // the picture points at the axis set.
  dragX_.reset();
  dragY_.reset();
  for (CLabelStore& s : stores_) s.Clear();
  pict_.reset();
  axes_.reset();
  // The combo box is a child of the control or the container, not of this pane, and its handler
  // captures this, so it must not outlive the pane.
  delete selector_.data();
}

void CWavePane::InvalidatePicture() {
  if (pict_) pict_->InvalidateDrawing();
}

void CWavePane::ResetPicture() {
  if (pict_) pict_->ResetLayout();
}

bool CWavePane::HasFocus() { return selector_ && selector_->hasFocus(); }

COV_WaveGraph* CWavePane::WaveGraph(int index) const {
  if (!pict_ || index < 0 || index >= pict_->GetGraphCount()) return nullptr;
  return dynamic_cast<COV_WaveGraph*>(pict_->GetGraph(index));
}

// True only for two graphs in a drawn picture; the zoom commands need both, since they work on the
// ranges on show.
bool CWavePane::HasPair() const { return pict_ && pict_->GetGraphCount() == 2 && pict_->GetState() == kStateDrawn; }

bool CWavePane::GraphPanelShown() const {
  return options_ && (options_->Panels() & OVP_GRAPH_PANEL) != 0 && orbit_ != nullptr;
}

bool CWavePane::UsesMilliseconds() const {
  // The time axis decides on seconds or milliseconds itself, so the answer can change with a
  // layout; KeepTimeTitle exists to follow it.
  const auto* axe = axes_ ? dynamic_cast<const CSecLineAxe*>(axes_->GetFirstAxeX()) : nullptr;
  return axe && axe->UseMilliseconds();
}

QString CWavePane::UnitName() const {
  QString unit;
  if (options_) UnitLabel(unitKind_, data_ ? data_->unit : 0, options_->UnitSystem(), options_->GetLanguage(), &unit);
  return unit;
}

bool CWavePane::Create(QWidget* container, COV_InfoBar* bar1, COV_InfoBar* bar2, COV_UIOptions* options,
                       COVMenuManager* menus, COV_DOWavePair* data, COrbitPane* orbit) {
  // The base stores the options and data first, as everything below reads them. The scales get
  // their ranges before the axis set is built on them, and the picture follows the axes. Objects
  // that already exist are kept, so a second call does not build them again.
  if (!orbit || !COVPane::Create(container, bar1, bar2, options, menus, data)) return false;
  orbit_ = orbit;
  DataBlock& b = options_->WaveAttr().Block();
  time_.SetRange(&b.x);
  value_.SetRange(&b.y[static_cast<size_t>(std::clamp(options_->OrbitUnit(), 0, 3))]);
  if (!axes_) axes_ = std::make_unique<AxeSet>(options_, &time_, &value_, false, false);
  if (!pict_) pict_ = std::make_unique<COrbitWavePict>(options_, axes_.get());
  cursor_.SetPict(pict_.get());
  if (!dragX_) dragX_ = std::make_unique<CDragScaleX>(pict_.get(), axes_->GetScaleX());
  if (!dragY_) dragY_ = std::make_unique<CTileDragScaleY>(pict_.get(), axes_->GetScaleY());
  QWidget* control = options_->GetOwnerWindow() ? options_->GetOwnerWindow() : container;
  if (!selector_) {
    selector_ = new QComboBox(control);
    selector_->setFont(bar2->font());
    selector_->hide();
    QObject::connect(selector_, &QComboBox::activated, selector_, [this](int) { ApplyTachometer(); });
  }
  if (!rotation_) {
    rotation_ = new QLabel(bar2);
    rotation_->setFont(bar2->font());
    rotation_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    rotation_->setWordWrap(false);
    rotation_->hide();
  }
  const int inner = bar2->height() - 2 * COV_InfoBar::kBorder;
  const int comboHeight = selector_->sizeHint().height();
  // The combo box lies over the second bar, so the bar grows until its inner height, without the
  // two borders, holds the box.
  if (inner < comboHeight) bar2->resize(bar2->width(), comboHeight + 2 * COV_InfoBar::kBorder);
  rotation_->resize(100, bar2->height() - 2 * COV_InfoBar::kBorder);
  selector_->setEnabled(false);
  return RefreshTexts();
}

bool CWavePane::SetTimeTitle() {
  if (!options_ || !options_->GetLanguage() || !axes_) return false;
  axes_->SetTitleX(ovoText(options_->GetLanguage(), UsesMilliseconds() ? 1169 : 1168));
  return true;
}

bool CWavePane::RefreshTexts() {
  // Both titles are set before either result is tested, so that a failure of one does not leave
  // the other out of date.
  const bool time = SetTimeTitle();
  const bool unit = SetUnitTitle(unitKind_);
  if (!time || !unit) return false;
  FillInfoBars();
  return true;
}

// Adds one graph for each wave that has a usable record of this unit kind and filter, and gathers
// their common extent. The out values are left to the caller's defaults when no graph is added,
// apart from the lower bound on the step.
void CWavePane::AddWaveGraphs(int unitKind, double* minValue, double* maxValue, double* firstTime, double* lastTime,
                              double* minStep) {
  if (!data_ || !pict_ || !axes_) return;
  const GUID key = options_->WaveAttr().SelectedFilter();
  for (int i = 0; i < 2; ++i) {
    COV_DOWave* wave = data_->Wave(i);
    if (!wave) continue;
    const WaveDisplayRecord* r = wave->GetDisplayRecord(unitKind, key);
    // The negated comparison also turns away a step that is not a number.
    if (!r || !r->data || r->count <= 0 || !(r->step > 0)) continue;
    const float* samples = r->data->Ary();
    // The record must not claim more samples than its array holds, because the graph reads through
    // the bare pointer.
    if (!samples || static_cast<int64_t>(r->data->GetCount()) < r->count) continue;
    // The first and the last edge samples are never shown: 66 samples or fewer give an empty graph.
    const int count = std::max(0, static_cast<int>(r->count) - 2 * kEdgeSamples);
    const float* first = count > 0 ? samples + kEdgeSamples : samples;
    // The times are shifted with the samples. For 1024 samples from index 0 at 0.001 s, 958
    // remain, start is 0.033 and end is 0.991, one step past the last sample shown.
    const double start = r->first * r->step + kEdgeSamples * r->step;
    const double end = r->first * r->step + r->count * r->step - kEdgeSamples * r->step;
    auto* g = new COV_WaveGraph(axes_->GetAxeX(), axes_->GetAxeY(), first, count, start, r->step, options_);
    g->SetSignalKey(wave->Type());
    g->SetWaveId(key);
    g->SetDataObject(wave);
    g->SetPair(data_);
    // The first graph replaces the caller's defaults and the second only widens them, so the
    // defaults never leak into the extent. An empty second graph leaves the value range alone but
    // still counts for the times.
    if (pict_->GetGraphCount() > 0) {
      if (count > 0) {
        *minValue = std::min(*minValue, g->GetMinY());
        *maxValue = std::max(*maxValue, g->GetMaxY());
      }
      *firstTime = std::min(*firstTime, start);
      *lastTime = std::max(*lastTime, end);
      *minStep = std::min(*minStep, r->step);
    } else {
      *minValue = count > 0 ? g->GetMinY() : 0.0;
      *maxValue = count > 0 ? g->GetMaxY() : 1.0;
      *firstTime = start;
      *lastTime = std::max(end, start);
      *minStep = r->step;
    }
    pict_->AddGraph(g);
  }
  // The step becomes the smallest width of the time scale, and this bound keeps a zoom from
  // shrinking below 0.1 ms.
  if (*minStep < 0.0001) *minStep = 0.0001;
}

// Shows the pair in unit kind u and rebuilds what depends on it: tachometer list, graphs, scales,
// bars and orbit. The kind is clamped to 0 to 3. The graphs are rebuilt only when the kind changes
// or loaded_ is false, so a caller with new data of the same kind must clear that flag first.
int CWavePane::LoadWaves(int u) {
  if (!options_ || !data_ || !pict_) return E_POINTER;
  u = std::clamp(u, 0, 3);
  if (options_->WaveAttr().Flags().filtersChanged) data_->SyncFilters();
  const LANGID language = options_->GetLanguage();
  pict_->SetXTitle(data_->ChannelName(1, language));
  pict_->SetYTitle(data_->ChannelName(2, language));
  selector_->clear();
  for (const RunSpeedRecord& rs : data_->runSpeeds)
    selector_->addItem(QString::fromStdU16String(rs.name), static_cast<int>(rs.tacho));
  // A tachometer that is not in the list gives index -1, which ApplyTachometer later treats as the
  // first entry.
  selector_->setCurrentIndex(selector_->findData(static_cast<int>(data_->selectedTacho)));
  if (!(loaded_ && u == unitKind_)) {
    // The labels go into the store of the kind shown and come back from the store of the new kind.
    SaveLabels();
    pict_->Clear();
    unitKind_ = u;
    if (data_->WavesWithData() > 0 || data_->Wave(0)->Samples() || data_->Wave(1)->Samples()) {
      double lo = 0, hi = 1, first = 0, last = 1, step = 1;
      AddWaveGraphs(u, &lo, &hi, &first, &last, &step);
      // The scales are bound to the new kind's range before the data extent is set, so that the
      // extent does not go to the range of the kind shown before.
      BindAxesToUnit();
      if (pict_->GetGraphCount() > 0) SetDataRanges(lo, hi, first, last, step);
    } else {
      BindAxesToUnit();
    }
    RestoreLabels();
    loaded_ = true;
  }
  ResetPicture();
  InvalidatePane();
  options_->SetOrbitUnit(u);
  // The choice of tachometer needs at least one speed record and both waves.
  selector_->setEnabled(!data_->runSpeeds.empty() && pict_->GetGraphCount() == 2);
  // Laid out now so that the information bars read the drawn axes.
  if (pict_->GetGraphCount() > 0) {
    ScreenDC dc(this);
    pict_->Layout(dc.get(), GetDrawRect());
    // The first layout may switch the axis between seconds and milliseconds; the changed title
    // then needs a second pass.
    if (KeepTimeTitle()) pict_->Layout(dc.get(), GetDrawRect());
  }
  FillInfoBars();
  update();
  // The orbit graph is rebuilt over the arrays of the two wave graphs (no copies).
  if (orbit_ && orbit_->GetPathPict()) {
    CPathPict* op = orbit_->GetPathPict();
    op->Clear();
    COV_WaveGraph* gx = WaveGraph(0);
    COV_WaveGraph* gy = WaveGraph(1);
    if (gx && gy && orbit_->GetAxeSet()) {
      // The shorter wave limits the orbit, so neither array is read beyond its end. Start time and
      // step are those of the X wave.
      const int n = std::min(gx->GetCount(), gy->GetCount());
      auto* og = new COV_OrbitGraph(orbit_->GetAxeSet()->GetAxeX(), orbit_->GetAxeSet()->GetAxeY(), gx->Data(),
                                    gy->Data(), n, gx->GetFirstX(), gx->GetStep(), options_);
      og->SetPair(data_);
      op->AddGraph(og);
    }
  }
  if (GraphPanelShown()) {
    orbit_->ShowCursor(false);
    orbit_->SetOrbitShown(pict_->GetGraphCount() > 1);
    SyncOrbit(true, true);
  }
  // Last, so that the selection is applied to the list and graphs just built; it also redraws this
  // pane.
  ApplyTachometer();
  return S_OK;
}

void CWavePane::Refresh() {
  GraphBox::Refresh();
  // The refresh can change the time unit, and the orbit must be matched to the final axes, so
  // SyncOrbit comes after the possible second layout.
  if (KeepTimeTitle()) {
    ScreenDC dc(this);
    pict_->Layout(dc.get(), GetDrawRect());
  }
  SyncOrbit(true, true);
}

// Sets the time title to match the axis's present unit and tells whether it changed. On true the
// layout has been discarded, and the caller must lay out or paint again. With an unchanged unit
// the next call returns false, so one repeat is enough.
bool CWavePane::KeepTimeTitle() {
  CAxe* x = axes_ ? axes_->GetAxeX() : nullptr;
  if (!x || !pict_) return false;
  const QString before = x->GetTitle();
  SetTimeTitle();
  if (x->GetTitle() == before) return false;
  ResetPicture();
  return true;
}

int CWavePane::OnPaint() {
  int r = GraphBox::OnPaint();
  // A negative result means the painting failed; then neither the repeat nor the readouts are
  // attempted.
  if (r >= 0 && KeepTimeTitle()) r = GraphBox::OnPaint();
  // The cursor keeps its time over new waves (another measurement, another unit) without moving:
  // its readouts are made from the waves just drawn, which the loading could not read yet.
  if (r >= 0) UpdateCursorReadouts();
  return r;
}

void CWavePane::Redraw(int level) {
  COVPane::Redraw(level);
  // The orbit follows at every level, even those at which the base leaves this pane untouched.
  SyncOrbit(true, true);
}

void CWavePane::OnCursorMoved() {
  UpdateCursorReadouts();
  // Neither window nor axes have changed, so the orbit pane keeps its layout and just moves its
  // cursor.
  SyncOrbit(false, false);
}

// Takes the tachometer from the combo box, or -1 from an empty one, and makes it the pair's
// selection. The rotation text and the frequency in the options follow from it. Returns the number
// selected.
int CWavePane::ApplyTachometer() {
  if (!data_ || !options_ || !selector_) return -1;
  int tacho = -1;
  if (selector_->count() > 0) {
    const int i = selector_->currentIndex() >= 0 ? selector_->currentIndex() : 0;
    tacho = selector_->itemData(i).toInt();
  }
  data_->SelectTacho(tacho);
  UpdateRotationText();
  DataBlock& b = options_->WaveAttr().Block();
  if (const RunSpeedRecord* rs = data_->SelectedRunSpeed()) {
    b.rotationFrequency = rs->frequency;
    b.rotationKnown = rs->frequency > 0 ? 1 : 0;
  } else {
    // Without a speed record 1.0 is a mere placeholder, and rotationKnown at 0 tells readers not
    // to use it.
    b.rotationFrequency = 1.0;
    b.rotationKnown = 0;
  }
  // The base version is called by name, so the override with its full orbit update does not run.
  COVPane::Redraw(2);
  return tacho;
}

void CWavePane::UpdateRotationText() {
  if (!rotation_ || !options_) return;
  QString text;
  if (const RunSpeedRecord* rs = data_ ? data_->SelectedRunSpeed() : nullptr) {
    const LANGID language = options_->GetLanguage();
    // A negative frequency is replaced by a text. Otherwise 25 Hz reads ": 25.00" in hertz or ":
    // 1500" in turns per minute, since it is multiplied by 60.
    if (rs->frequency < 0)
      text = ovoText(language, 1366);
    else if (options_->FrequencyInHz())
      text = QStringLiteral(": ") + fixed("%.2f", rs->frequency) + u' ' + ovoText(language, 1170);
    else
      text = QStringLiteral(": ") + fixed("%.0f", rs->frequency * 60.0) + u' ' + ovoText(language, 1370);
  }
  rotation_->setText(text);
}

void CWavePane::FillInfoBars() {
  if (!bar1_ || !bar2_ || !options_ || !pict_) return;
  // The readouts describe a pair, so with fewer than two graphs the fields are emptied instead of
  // keeping values of earlier data.
  if (pict_->GetGraphCount() < 2 || !data_) {
    for (int i = 0; i < 4; ++i) bar1_->SetText(i, QString());
    for (int i = 0; i < 5; ++i) bar2_->SetText(i, QString());
    if (rotation_) rotation_->setText(QString());
    return;
  }
  UpdateRotationText();
  const LANGID language = options_->GetLanguage();
  const QString unit = UnitName();
  bar1_->SetText(3, data_->dataTime != 0 ? oleDateText(data_->dataTime) : QString());
  const COV_WaveAttr& wa = options_->WaveAttr();
  const GUID key = wa.SelectedFilter();
  // The pair's own band stands until a filter with the selected key replaces it.
  double low = data_->lowFrequency, high = data_->highFrequency;
  QString kind;
  if (key == GUID{}) {
    kind = ovoText(language, 1186);
  } else {
    kind = ovoText(language, 1185);
    for (const ItemDef& f : wa.Filters())
      if (f.guid == key) {
        low = f.low;
        high = f.high;
      }
  }
  bar1_->SetText(0, kind + fixed("%.0f", low) + QStringLiteral(" - ") + fixed("%.0f", high) + u' ' +
                        ovoText(language, 1170) + u' ');
  COV_WaveGraph* gx = WaveGraph(0);
  // Adds the trimmed edges back to get the end of the whole record: 0.033 + (958 + 33) x 0.001
  // gives 1.024 s for the 1024 samples of the example in AddWaveGraphs.
  const double duration = gx ? gx->GetFirstX() + (gx->GetCount() + kEdgeSamples) * gx->GetStep() : 0.0;
  // The manual limits and the visible range are both cut to 0 up to the record's end. They are
  // held in seconds and multiplied by 1000 for the text, whatever unit the axis uses.
  const double lo = std::max(time_.GetManualMin(), 0.0), hi = std::min(time_.GetManualMax(), duration);
  const double vlo = std::max(time_.GetViewMin(), 0.0), vhi = std::min(time_.GetViewMax(), duration);
  const QString ms = ovoText(language, 1169);
  bar2_->SetText(2, QStringLiteral(" T:") + u' ' + fixed("%.0f", lo * 1000.0) + QStringLiteral(" - ") +
                        fixed("%.0f", hi * 1000.0) + QStringLiteral(" [") + fixed("%.2f", vlo * 1000.0) +
                        QStringLiteral(" -") + fixed("%.2f", vhi * 1000.0) + QStringLiteral("] ") + ms);
  // The deviation over the window of the limits, through the installation's mathematics library.
  const WaveDisplayRecord* rx = data_->Wave(0)->GetDisplayRecord(unitKind_, key);
  const WaveDisplayRecord* ry = data_->Wave(1)->GetDisplayRecord(unitKind_, key);
  if (rx && ry && rx->data && ry->data) {
    qx::ComPtr<IFloatScalar> radius, dx, dy;
    // The calculation gets the complete sample arrays, not the trimmed graphs, with the manual
    // limits in seconds. Its result code is kept in deviation_; without three results the two
    // deviation fields are not rewritten.
    deviation_ = ovoMath().CalcOrbitDeviation(rx->data.get(), ry->data.get(), data_->waveProp.get(),
                                              static_cast<float>(lo), static_cast<float>(hi), radius.put(), dx.put(),
                                              dy.put());
    if (SUCCEEDED(deviation_) && radius && dx && dy) {
      const double r = radius->GetValue(), x = dx->GetValue(), y = dy->GetValue();
      bar1_->SetText(1, ovoText(language, 1198) + readout(r, 3) + u' ' + unit);
      bar1_->SetText(2, ovoText(language, 1199) + QStringLiteral(" X=") + readout(x, 3) + u' ' + unit +
                            QStringLiteral("  ") + QStringLiteral(" Y=") + readout(y, 3) + u' ' + unit);
      UpdateCursorReadouts();
    }
  }
}

void CWavePane::UpdateCursorReadouts() {
  // Values are read from the laid-out graphs, so nothing is written before the picture has passed
  // state 3; OnPaint calls again once it has.
  if (!bar2_ || !pict_ || pict_->GetGraphCount() < 2 || pict_->GetState() <= 3 || !axes_) return;
  const double t = cursor_.GetX();
  const QString unit = UnitName();
  const QString xUnit = axes_->GetAxeX() ? axes_->GetAxeX()->GetTitle() : QString();
  const bool ms = UsesMilliseconds();
  bar2_->SetText(3, QStringLiteral(" t:") + (ms ? readout(t * 1000.0, 3) : readout(t, 6)) + u' ' + xUnit);
  double x = 0, y = 0;
  // A wave without a value at this time leaves its number blank.
  const bool hx = WaveGraph(0) && WaveGraph(0)->ValueAt(t, &x);
  const bool hy = WaveGraph(1) && WaveGraph(1)->ValueAt(t, &y);
  bar2_->SetText(4, QStringLiteral(" X:") + (hx ? readout(x, 3) : QString()) + u' ' + unit + QStringLiteral("; ") +
                        QStringLiteral(" Y:") + (hy ? readout(y, 3) : QString()) + u' ' + unit);
  // The distance from the origin: X = 3 and Y = 4 give 5.
  bar2_->SetText(1, ovoText(options_->GetLanguage(), 1197) + readout(std::sqrt(x * x + y * y), 3) + u' ' + unit);
}

// Divides the two bars into fields and places the combo box and rotation label over the first
// field of the second bar. It blanks the fields, so FillInfoBars has to run afterwards to bring
// the readouts back.
bool CWavePane::LayoutInfoBars(bool showSelector) {
  if (!bar1_ || !bar2_) return false;
  const int w1 = bar1_->width();
  // Right edges of the fields, the last one open: a width of 800 gives 200, 400, 650 and the rest.
  bar1_->SetParts({w1 / 4, w1 / 2, w1 * 13 / 16, -1});
  const QFontMetrics fm(bar2_->font());
  const QString unit = UnitName();
  const bool ms = UsesMilliseconds();
  const QString widest = ms ? QStringLiteral("1000.000") : QStringLiteral("10000.000");
  const int a = fm.horizontalAdvance(QStringLiteral(" t:") + widest + u' ' + unit);
  const QString y = QStringLiteral(" Y:") + QStringLiteral("-1000.000") + u' ' + unit;
  const int b = fm.horizontalAdvance(y);
  const int c = fm.horizontalAdvance(y + QStringLiteral(", "));
  const int w = bar2_->width();
  // The time and value fields get the width of their widest text, and the first three share what
  // is left. With w = 900, a = 110, b = 110 and c = 120, l is 560 and the edges are 224, 392, 560
  // and 670.
  const int l = w - a - b - c;
  bar2_->SetParts({l * 2 / 5, l * 7 / 10, l, l + a, -1});
  for (int i = 0; i < bar1_->PartCount(); ++i) bar1_->SetText(i, QString());
  for (int i = 0; i < bar2_->PartCount(); ++i) bar2_->SetText(i, QString());
  if (!selector_ || !rotation_) return true;
  if (showSelector) {
    // A bar narrower than its fixed fields makes l negative, so the width is held at 0.
    const int part = std::max(l * 2 / 5, 0);
    const int h = bar2_->height() - 2 * COV_InfoBar::kBorder;
    // The combo box is not a child of the bar, so its place is converted to its parent's
    // coordinates. The rotation label is one and uses the bar's own coordinates below.
    const QPoint at = bar2_->mapTo(selector_->parentWidget(), QPoint(COV_InfoBar::kBorder, COV_InfoBar::kBorder));
    selector_->setGeometry(at.x(), at.y(), part * 3 / 5, std::max(h, selector_->sizeHint().height()));
    selector_->setMaxVisibleItems(4);
    selector_->raise();
    rotation_->setGeometry(COV_InfoBar::kBorder + part * 3 / 5, COV_InfoBar::kBorder,
                           std::max(part * 2 / 5 - 3 * COV_InfoBar::kBorder, 0), h);
    selector_->show();
    rotation_->show();
    UpdateRotationText();
  } else {
    selector_->hide();
    rotation_->hide();
  }
  return true;
}

// Brings the orbit pane in line with this pane. With window set, the visible time range becomes
// the orbit's sample window; with axes set, the value ticks become its rings. The cursor position
// is passed on in either case.
void CWavePane::SyncOrbit(bool window, bool axes) {
  if (!GraphPanelShown() || !pict_) return;
  // The orbit's cursor is taken away before its picture changes beneath it.
  orbit_->ShowCursor(false);
  orbit_->SetOrbitShown(pict_->GetGraphCount() > 1);
  COV_WaveGraph* gx = WaveGraph(0);
  COV_WaveGraph* gy = WaveGraph(1);
  CPathPict* op = orbit_->GetPathPict();
  auto* og = op && op->GetGraphCount() > 0 ? dynamic_cast<COV_OrbitGraph*>(op->GetGraph(0)) : nullptr;
  // Without both waves and an orbit graph there is no path to match, so the pane is only laid out
  // afresh.
  if (pict_->GetGraphCount() < 2 || !gx || !gy || !og) {
    orbit_->ResetPicture();
    orbit_->update();
    return;
  }
  const double step = gx->GetStep() > 0 ? gx->GetStep() : 1.0;
  const int last = og->GetCount() - 1;
  auto indexOf = [&](double t) {
    // Time to sample index: with a first X of 0.033 and a step of 0.001, t = 0.0505 gives 17.
    // Times before the start and values that are not numbers give 0. The upper bound is applied
    // while the index is still a double, so a huge time cannot overflow the int.
    const double i = std::trunc((t - gx->GetFirstX()) / step);
    if (!(i > 0)) return 0;
    return static_cast<int>(std::min(i, static_cast<double>(std::max(last, 0))));
  };
  if (window && last >= 0) og->SetWindow(indexOf(time_.GetViewMin()), indexOf(time_.GetViewMax()));
  // The cursor stays on the samples of the graphs.
  if (last >= 0 && gx->Data() && gy->Data()) {
    const int i = indexOf(cursor_.GetX());
    orbit_->SetCursor(gx->Data()[i], gy->Data()[i]);
  }
  if (axes && axes_) {
    CAxe* wy = axes_->GetAxeY();
    COV_PathAxeSet* oa = orbit_->GetAxeSet();
    auto* ox = oa ? dynamic_cast<CPathAxeX*>(oa->GetAxeX()) : nullptr;
    auto* oy = oa ? dynamic_cast<CPathAxeY*>(oa->GetAxeY()) : nullptr;
    if (wy && ox && oy) {
      const QString unit = wy->GetTitle();
      ox->SetTitle(QStringLiteral("X, ") + unit);
      oy->SetTitle(QStringLiteral("Y, ") + unit);
      const int n = wy->GetTickCount();
      double first = wy->GetFirstTick(), lastTick = wy->GetLastTick();
      // With a single tick there is no spacing; the step stays 0 and the extrapolation below is
      // skipped.
      const double tickStep = n > 1 ? (lastTick - first) / (n - 1) : 0.0;
      int i0 = 0, i1 = std::max(n - 1, 0);
      const double vmin = value_.GetViewMin(), vmax = value_.GetViewMax();
      if (tickStep > 0 && std::isfinite(vmin) && std::isfinite(vmax) && vmin <= vmax) {
        // The rings reach the ticks at or beyond the visible range (the view is the data's extent
        // at the automatic scale, which the wave's ticks lie inside): the whole orbit stays on
        // the plot. The tick steps beyond the wave's own ticks are extrapolated.
        const double a = std::floor((vmin - first) / tickStep + 1e-9);
        // The 1e-9 keeps rounding noise at a tick from adding a ring. Ticks -10 to 10 in steps of
        // 5 with a view of -12 to 11 give a = -1 and b = 5, so the rings run from -15 to 15.
        const double b = std::ceil((vmax - first) / tickStep - 1e-9);
        if (a >= -kOrbitTickReach && b <= n - 1 + kOrbitTickReach && a <= b) {
          i0 = static_cast<int>(a);
          i1 = static_cast<int>(b);
        }
        double lo = first + i0 * tickStep, hi = first + i1 * tickStep;
        if (lo <= 0 && hi >= 0) {
          // Symmetric about zero, the indexes extended to match.
          const double m = std::max(std::fabs(lo), std::fabs(hi));
          // Ticks from 0 with step 5 and a range of -5 to 20 give m = 20, so the indexes become -4
          // and 4 and zero lies in the centre. A range wholly on one side of zero is left as it
          // is.
          i0 = static_cast<int>(std::lround((-m - first) / tickStep));
          i1 = static_cast<int>(std::lround((m - first) / tickStep));
        }
      }
      ox->ClearLabels();
      oy->ClearLabels();
      for (int i = i0; i <= i1; ++i) {
        // The wave axis's own text is used while its labels match its ticks one to one;
        // extrapolated ticks are printed with up to six significant digits.
        const QString text = i >= 0 && i < wy->GetLabelCount() && wy->GetLabelCount() == n
                                 ? wy->GetLabel(i)
                                 : QString::number(first + i * tickStep, 'g', 6);
        oy->AddLabel(text.trimmed());
        // The X axis shows no numbers but needs the same number of labels, because the tick
        // spacing is the length divided by the label count less one.
        ox->AddLabel(QString());
      }
      const double lo = first + i0 * tickStep, hi = first + i1 * tickStep;
      // The range must not be empty, since the axis divides by its width to find a position.
      ox->SetRange(lo, hi > lo ? hi : lo + 1e-6);
      oy->SetRange(lo, hi > lo ? hi : lo + 1e-6);
    }
  }
  // A changed window or axis calls for a new layout, whereas a plain cursor move can show the
  // cursor again straight away.
  if (window || axes)
    orbit_->ResetPicture();
  else
    orbit_->ShowCursor(true);
  orbit_->Invalidate();
  orbit_->update();
}

void CWavePane::SetCursorType(bool harmonic) {
  SetCursorSpecial(harmonic);
  if (options_) options_->UserAttr().flags[2] = harmonic ? 1 : 0;
}

void CWavePane::DropGraphs() {
  if (!pict_) return;
  // Saved before Clear, which removes the graphs the labels belong to.
  SaveLabels();
  pict_->Clear();
  // Makes the next LoadWaves rebuild the graphs even for the same unit kind.
  loaded_ = false;
  // The orbit graph only refers to sample arrays, so it must not stay behind when the waves are
  // dropped.
  if (orbit_ && orbit_->GetPathPict()) orbit_->GetPathPict()->Clear();
}

void CWavePane::ZoomX(int kind) {
  // The zoom is centred on the cursor while it is enabled, otherwise on the middle of the visible
  // time range.
  const double c = cursor_.IsEnabled() ? cursor_.GetX() : (time_.GetViewMin() + time_.GetViewMax()) * 0.5;
  time_.Zoom(kind, 2, c);
  Refresh();
}

void CWavePane::ZoomY(int kind) {
  value_.Zoom(kind, 2, (value_.GetViewMin() + value_.GetViewMax()) * 0.5);
  Refresh();
}

int CWavePane::ExecuteCommand(int command, bool value) {
  switch (command) {
    case 32798:
    case 32799:
      if (HasPair()) ZoomX(command == 32798 ? 1 : 2);
      return 0;
    case 32802:
    case 32803:
      if (HasPair()) ZoomY(command == 32802 ? 1 : 2);
      return 0;
    case 32800:
    case 32805:
    case 32824: {
      if (!options_ || !dialog_) return 0;
      // The three commands open one dialog on different pages: 32800 on page 2, 32805 on page 1,
      // 32824 on page 0.
      options_->SetWaveDialogPage(command == 32800 ? 2 : command == 32805 ? 1 : 0);
      // A negative result ends the command before any settings are applied.
      if (dialog_(*options_, window()) < 0) return 0;
      time_.EnforceMinWidth();
      value_.EnforceMinWidth();
      WaveFlags& f = options_->WaveAttr().Flags();
      if (f.filtersChanged && data_) data_->SyncFilters();
      // A new unit is announced to the control's window, which changes it through the
      // user-interface controller. With the same unit, modified settings force a reload by
      // clearing loaded_, and otherwise a refresh is enough.
      if (options_->OrbitUnit() != unitKind_) {
        if (QWidget* owner = options_->GetOwnerWindow())
          SendMessageW(owner, ovoMessages().changeYUnit, 0, options_->OrbitUnit());
      } else if (f.modified) {
        loaded_ = false;
        LoadWaves(unitKind_);
        f.modified = 0;
      } else {
        Refresh();
      }
      update();
      SyncOrbit(true, true);
      return 0;
    }
    case 32834:
    case 32835:
      SetCursorType(command == 32835);
      return 0;
    default:
      return COVPane::ExecuteCommand(command, value);
  }
}

void CWavePane::keyPressEvent(QKeyEvent* e) {
  if ((e->modifiers() & Qt::KeypadModifier) && (e->key() == Qt::Key_Plus || e->key() == Qt::Key_Minus)) {
    // Without a drawn pair the key is consumed, so it does not reach the handling in the base.
    if (!HasPair()) return;
    const int kind = e->key() == Qt::Key_Plus ? 1 : 2;
    if (e->modifiers() & Qt::ControlModifier)
      ZoomY(kind);
    else
      ZoomX(kind);
    update();
    return;
  }
  COVPane::keyPressEvent(e);
}

// Sets labels for one moment on both waves and on the orbit. The active graph is labelled first
// and fixes the time; the other graph and the orbit then get their values at that time. Null when
// there is no pair or the first label could not be set.
CLabel* CWavePane::AddLabelAtCursor() {
  if (!GraphPanelShown() || !pict_ || pict_->GetGraphCount() < 2) return nullptr;
  CGraph* first = pict_->GetActiveGraph();
  const int index = first ? pict_->FindGraph(first) : -1;
  if (index < 0) return nullptr;
  CLabel* label = GraphBox::AddLabelAtCursor();
  if (!label) return nullptr;
  const double t = label->GetArgument();
  CGraph* other = pict_->GetGraph((index + 1) % 2);
  ActivateGraph(other, false);
  double v = 0;
  auto* wo = dynamic_cast<COV_WaveGraph*>(other);
  if (wo && wo->ValueAt(t, &v)) AddLabel(other, v, t, 0);
  // The other graph was active only while its label was being added; the user's active graph is
  // put back.
  ActivateGraph(first, false);
  double x = 0, y = 0;
  if (WaveGraph(0)) WaveGraph(0)->ValueAt(t, &x);
  if (WaveGraph(1)) WaveGraph(1)->ValueAt(t, &y);
  orbit_->AddHandLabel(x, y, t);
  return label;
}

void CWavePane::RemoveLabelAtCursor() {
  if (!GraphPanelShown() || !pict_ || pict_->GetGraphCount() < 2 || !IsReady()) return;
  CGraph* first = pict_->GetActiveGraph();
  const int index = first ? pict_->FindGraph(first) : -1;
  if (index < 0) return;
  // Removes the label of one graph nearest to the cursor and returns its place in the list as it
  // stood before the removal, or -1 when there is none.
  auto removeOn = [&](CGraph* g) {
    CLabel* label = g->FindNearestLabel(cursor_.GetXAtMax());
    if (!label) return -1;
    const auto& list = pict_->GetLabelList();
    int at = -1;
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].first == label) at = static_cast<int>(i);
    const bool enabled = cursor_.IsEnabled();
    EnableCursor(false);
    {
      ScreenDC dc(this);
      pict_->RemoveLabel(dc.get(), label);
    }
    EnableCursor(enabled);
    return at;
  };
  const int at = removeOn(first);
  if (at < 0) return;
  // Wave labels are added in pairs and orbit labels singly, so places 4 and 5 in the wave list
  // both belong to orbit label 2.
  orbit_->DeleteHandLabel(at / 2);
  CGraph* other = pict_->GetGraph((index + 1) % 2);
  ActivateGraph(other, false);
  removeOn(other);
  ActivateGraph(first, false);
}

void CWavePane::DeleteLabels(bool hand) {
  if (!GraphPanelShown() || !pict_ || pict_->GetGraphCount() < 2) return;
  if (CPathPict* op = orbit_->GetPathPict())
    while (!op->GetLabelList().empty()) {
      const size_t before = op->GetLabelList().size();
      orbit_->DeleteHandLabel(0);
      // Stops when a call has not shortened the list, which would otherwise keep the loop running
      // for ever.
      if (op->GetLabelList().size() == before) break;
    }
  COVPane::DeleteLabels(hand);
}

}  // namespace ovo
