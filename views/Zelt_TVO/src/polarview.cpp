// The Nyquist view: the polar plane on two symmetric amplitude scales and the frequency window.
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Zelt_TVO/Zelt_TVO.h"
#include "data.h"
#include "module.h"
#include "nyquistoptdlg.h"
#include "signallist.h"
#include "uicontroller.h"
#include "views.h"

namespace tvo {

namespace {

// A limit of the parameter block (words: present, value as a single, present, value).
bool blockLevel(const uint32_t* words, int which, double* level) {
  // Entry which takes two words: 0 uses words 0 and 1, 1 uses words 2 and 3. On false *level is
  // left untouched, so callers give it a starting value first.
  if (!words || words[which * 2] == 0) return false;
  float v = 0;
  // The word holds the bit pattern of a single, so it is copied and not converted: 0x42C80000
  // becomes 100.0, where a cast would give the integer's value.
  std::memcpy(&v, &words[which * 2 + 1], sizeof v);
  *level = v;
  return true;
}

// Zero and negative values read "0". The symmetric amplitude range of -12 to 12 is therefore shown
// as starting at 0.
QString scaledBoundText(double value, int decimals, double factor = 1.0) {
  return value > 0 ? TvNumberText(value * factor, decimals) : QStringLiteral("0");
}

}  // namespace

// Lets a graph ask its measure for the shown and base flags and the start time. It reads through
// the pointer at each call, so later changes of the flags are seen without a rebuild; the measure
// must outlive it.
class TV_NyquistTrack final : public ITV_TrackRecord {
 public:
  explicit TV_NyquistTrack(const CTV_Measure* measure) : measure_(measure) {}
  bool IsShown() const override { return measure_->shown; }
  bool IsBase() const override { return measure_->base; }
  DATE GetStartTime() const override { return measure_->dataTime; }

 private:
  const CTV_Measure* measure_;
};

CPolarView::CPolarView() = default;

CPolarView::~CPolarView() {
  ClearLabelStores();
  ReleaseParts();
}

// Released in reverse order of building: the drag tool and the cursor were given the picture's
// pointer, and the picture that of the axes, so the users go before what they point to.
void CPolarView::ReleaseParts() {
  dragX_.reset();
  cursor_.reset();
  pict_.reset();
  axes_.reset();
}

// Returns a reference into the live options, so writing through it changes the setting. owner_
// must be set.
int32_t& CPolarView::SettingsUnit() { return owner_->Options().Nyquist().xUnit; }

bool CPolarView::Init(QWidget* parent, QWidget* infoBar1, CTVInfoBar* infoBar2, CTVSignalList* list,
                      CTV_UIController* owner, CTVMenuManager* menus, CTV_SignalArray* measures) {
  if (!InitView(parent, infoBar1, infoBar2, list, owner, menus, measures)) return false;
  // A repeated Init starts from nothing. The picture goes before tracks_, because its graphs hold
  // raw pointers to those records, and built_ = false makes the next OnDataChanged build the
  // graphs again.
  ReleaseParts();
  tracks_.clear();
  built_ = false;
  CTV_NyquistAttr& n = owner->Options().Nyquist();
  // The scales work directly on range records inside the options, so zooming and scrolling change
  // the settings themselves. Y uses the first amplitude group, X the second.
  yScale_.SetRange(&n.Group(kGroupAmpl));
  xScale_.SetRange(&n.Group(kGroupAmpl2));
  freqScale_.SetRange(&n.Group(kGroupFreq));
  axes_ = std::make_unique<Axes>(&owner->Options(), &xScale_, &yScale_);
  pict_ = std::make_unique<CNyquistPict>(this, axes_.get());
  cursor_ = std::make_unique<CNyquistCursor>(pict_.get());
  UpdateSectorMode();
  dragX_ = std::make_unique<CDragScaleNyq>(pict_.get(), &xScale_);
  CTVPane::SetFrequencyUnit(SettingsUnitIndex());
  SetCreated(true);
  RefreshAttrs();
  LayoutStatusLines();
  return SetAxisTitles();
}

// In static work mode the result is false whatever showLabels says; otherwise showLabels decides.
void CPolarView::UpdateSectorMode() {
  if (!owner_) return;
  sectorMode_ = owner_->WorkMode() != kWorkModeStatic && owner_->Options().Nyquist().showLabels != 0;
}

void CPolarView::UpdatePictOptions() {
  if (!pict_ || !owner_) return;
  const CTV_NyquistAttr& n = owner_->Options().Nyquist();
  TV_NyquistPictOptions& o = pict_->Options();
  o.staticMode = owner_->WorkMode() == kWorkModeStatic;
  o.showLabels = n.showLabels != 0;
  o.showCheckLevels = n.showCheckLevels != 0;
  o.labelDates = n.labelKind != 0;
  // Zeroed first because blockLevel leaves its output alone when a limit is absent; without this
  // the level of an earlier parameter block would stay.
  o.warningLevel = 0;
  o.alarmLevel = 0;
  blockLevel(owner_->ParameterBlock(), 0, &o.warningLevel);
  blockLevel(owner_->ParameterBlock(), 1, &o.alarmLevel);
  if (CTV_PictAttr* set = CurrentPictAttr(&owner_->Options())) {
    // These pens are built from the stored values, not taken from the set's own pens, and a stored
    // width below 1 is raised to 1.
    o.warningPen = CGrPen(std::max(set->line.v[4].width, 1), set->line.v[4].color, set->line.v[4].style);
    o.alarmPen = CGrPen(std::max(set->line.v[5].width, 1), set->line.v[5].color, set->line.v[5].style);
  }
}

void CPolarView::RelayoutPicture(bool reset) {
  // The options are refreshed first, so the base lays the picture out with the present mode,
  // levels and pens.
  UpdatePictOptions();
  CTVPane::RelayoutPicture(reset);
}

void CPolarView::SetXAxisTitle() {
  if (axes_) axes_->SetTitleX(ParameterName());
}

bool CPolarView::SetYAxisTitle(int) {
  if (axes_) axes_->SetTitleY(Text(2094));
  return true;
}

bool CPolarView::SetAxisTitles() {
  SetXAxisTitle();
  return SetYAxisTitle(GetFrequencyUnit());
}

// The minimum amplitude in the first argument is not used: the plane runs from -radius to radius
// on both scales.
void CPolarView::SetScales(double, double radius, double freqMin, double freqMax, double span) {
  double r = radius;
  double level = 0;
  // In static mode the plane is widened to take in the alarm level: a radius of 8 with an alarm at
  // 10 gives -10 to 10, while an alarm at 5 leaves 8.
  if (owner_ && owner_->WorkMode() == kWorkModeStatic && blockLevel(owner_->ParameterBlock(), 1, &level) && level >= r)
    r = level;
  for (CNyquistScale* s : {&yScale_, &xScale_}) {
    s->SetDataRange(-r, r);
    s->SetViewRange(-r, r);
    // Mode 1 is the full view and mode 2 a partial one. Without amplitudes there is nothing to
    // zoom into, so both scales return to the full view and the bars are reset below.
    if (r == 0) s->SetViewMode(1);
    s->SetMinWidth(span);
  }
  if (r == 0) {
    ResetScrollBar(0);
    ResetScrollBar(1);
  }
  if (owner_) {
    // Init binds no scale to the phase group, so its record is written directly, with the fixed
    // range of 0 to 360 degrees.
    TV_RangeRecord& p = owner_->Options().Nyquist().Group(kGroupPhase);
    p.dataMin = p.viewMin = 0;
    p.dataMax = p.viewMax = 360;
  }
  freqScale_.SetDataRange(freqMin, freqMax);
  freqScale_.SetViewRange(freqMin, freqMax);
}

// Adds a graph for each measure that has records and gathers the common ranges in the output
// arguments, which keep the caller's values if no graph is added. New graphs are appended, so the
// caller clears the picture and tracks_ first.
void CPolarView::BuildGraphs(double* ampMin, double* radius, double* freqMin, double* freqMax, double* span) {
  if (!pict_ || !axes_ || !measures_) return;
  for (size_t i = 0; i < measures_->size(); ++i) {
    const CTV_Measure* m = measures_->at(i);
    const LONG n = m->RecordCount();
    if (n <= 0 || !m->RecordArray()) continue;
    // The graph gets the raw pointer below. Holding the record by unique_ptr keeps its address
    // fixed while the vector grows.
    tracks_.push_back(std::make_unique<TV_NyquistTrack>(m));
    auto* g = new CGraphNyquist(axes_->GetXAxis(), axes_->GetYAxis(), m->RecordArray(), n, m->LowFrequency(),
                                m->HighFrequency(), this);
    g->SetTrackRecord(tracks_.back().get());
    g->ComputeRange();
    // The measure's position is the key by which UpdateCursorReadout later finds out whether the
    // base measure has a graph.
    g->SetTrackKey(static_cast<int32_t>(m->Position()));
    // Read before AddGraph changes the count. The first graph must set the ranges outright: the
    // caller starts them at 0, and a minimum of 0 and 5 Hz would stay at 0.
    const bool first = pict_->GetGraphCount() == 0;
    pict_->AddGraph(g);
    // The graph's minimum span is 0.001.
    if (first) {
      *ampMin = g->GetMinY();
      *radius = g->GetMaxY();
      *freqMin = m->LowFrequency();
      *freqMax = m->HighFrequency();
      *span = 0.001;
    } else {
      *ampMin = std::min(*ampMin, g->GetMinY());
      *radius = std::max(*radius, g->GetMaxY());
      *freqMin = std::min(*freqMin, double(m->LowFrequency()));
      *freqMax = std::max(*freqMax, double(m->HighFrequency()));
      *span = std::min(*span, 0.001);
    }
  }
}

void CPolarView::OnDataChanged(int) {
  if (!readoutPanel_ || !pict_) return;
  SetXAxisTitle();
  if (!built_) {
    // The order matters: labels are stored while the old graphs still exist, and restored only
    // once the new graphs and scales are in place.
    StoreLabels();
    pict_->Clear();
    // Cleared after the picture, since its graphs point at these records.
    tracks_.clear();
    double a = 0, r = 0, fmin = 0, fmax = 0, span = 0.001;
    if (measures_ && measures_->size() > 0) BuildGraphs(&a, &r, &fmin, &fmax, &span);
    SetScales(a, r, fmin, fmax, span);
    RestoreLabels();
    built_ = true;
    UpdateSectorMode();
  }
  RelayoutPicture(true);
  update();
  UpdateScrollBar(0);
  UpdateScrollBar(1);
  UpdateStatusLine();
}

// ---- Commands and keys ----

bool CPolarView::FullPlane() {
  // One radius serves both scales, as SetScales gives them the same data range. The answer tells
  // callers whether a redraw is needed.
  const double r = xScale_.GetDataMax();
  bool changed = false;
  for (CNyquistScale* s : {&xScale_, &yScale_})
    if (s->GetViewMode() != 1) {
      s->SetViewMode(1);
      s->SetViewRange(-r, r);
      changed = true;
    }
  return changed;
}

void CPolarView::RunOptionDialog(int page) {
  if (!owner_) return;
  CTV_UIOptions& options = owner_->Options();
  options.dataOptionsPage = static_cast<ULONG>(page);
  // The dialog edits a working copy, its frequencies in the unit shown; the live settings (and the
  // scales bound to them) stay in Hz, and change only on its OK.
  int result = -1;
  if (dialogHook_) {
    // A hook, when set, stands in for the dialog and answers in the same way: a negative result
    // means nothing is applied.
    result = dialogHook_(page);
  } else {
    CTV_NyquistOptDlg dialog(&options, window());
    result = dialog.DoModal();
  }
  if (result < 0) return;
  const double bound = yScale_.GetBaseMax();
  const double a = yScale_.GetViewRangeMin(), b = yScale_.GetViewRangeMax();
  if (b - a == bound) {
    for (CNyquistScale* s : {&yScale_, &xScale_}) {
      s->SetViewMode(1);
      s->SetViewRange(-bound, bound);
    }
  } else {
    // X takes the Y view as it is, then Y gets the same width about 0: a view of 2 to 8 gives X 2
    // to 8 and Y -3 to 3.
    xScale_.SetViewRange(a, b);
    const double h = (xScale_.GetViewRangeMax() - xScale_.GetViewRangeMin()) / 2;
    yScale_.SetViewRange(-h, h);
    xScale_.SetViewMode(2);
    yScale_.SetViewMode(2);
  }
  xScale_.EnforceMinWidth();
  yScale_.EnforceMinWidth();
  TakeSettingsUnit();
  if (owner_->WorkMode() != kWorkModeStatic) sectorMode_ = options.Nyquist().showLabels != 0;
  Redraw();
}

bool CPolarView::OnCommand(int command) {
  const bool ready = IsReady();
  CTV_UserAttr* user = owner_ ? &owner_->Options().User() : nullptr;
  switch (command) {
    case 32794:
      // 32794 is 32800 plus the frequency window: the frequencies go back to their full range,
      // then the case falls through to reset the plane.
      if (freqScale_.GetViewMode() != 1) {
        freqScale_.SetViewRange(freqScale_.GetDataMin(), freqScale_.GetDataMax());
        freqScale_.SetViewMode(1);
        Redraw();
      }
      [[fallthrough]];
    case 32800:
      if (ready && FullPlane()) Redraw();
      return true;
    case 32795:
    case 32796:
      if (ready) {
        // Zooms about the middle of the present frequency window; 1 is the code that Key_Plus also
        // uses, 2 that of Key_Minus.
        freqScale_.Zoom(command == 32795 ? 1 : 2, 2, (freqScale_.GetViewMin() + freqScale_.GetViewMax()) / 2);
        Redraw();
      }
      return true;
    case 32797:
    case 32804:
    case 32827:
      if (ready) RunOptionDialog(command == 32797 ? 2 : command == 32804 ? 1 : 0);
      return true;
    case 32801:
    case 32802: {
      // From the full view there is nothing further to zoom out to, so 32802 is taken as handled
      // without a change.
      if (!ready || (command == 32802 && xScale_.GetViewMode() == 1)) return true;
      xScale_.Zoom(command == 32801 ? 1 : 2, 2, (xScale_.GetViewRangeMin() + xScale_.GetViewRangeMax()) / 2);
      // X has zoomed about its own centre; Y now takes the same width about its own centre. If
      // that passes the upper limit the window is moved down whole: centre 6, width 10 and a limit
      // of 10 turn 1 to 11 into 0 to 10.
      const double width = xScale_.GetViewRangeMax() - xScale_.GetViewRangeMin();
      const double centre = (yScale_.GetViewRangeMin() + yScale_.GetViewRangeMax()) / 2;
      double lo = centre - width / 2, hi = centre + width / 2;
      if (hi > yScale_.GetDataMax()) {
        hi = yScale_.GetDataMax();
        lo = hi - width;
      }
      yScale_.SetViewRange(lo, hi);
      yScale_.SetViewMode(2);
      Redraw();
      return true;
    }
    case 32803: {
      double lo = 0, hi = 0;
      // Fits the plane to the upper amplitude found inside the frequency window. The lower one is
      // not needed, since both views run from -hi to hi.
      if (!ready || !pict_->GetAmplitudeRange(freqScale_.GetViewMin(), freqScale_.GetViewMax(), &lo, &hi)) return true;
      for (CNyquistScale* s : {&xScale_, &yScale_}) {
        s->SetViewRange(-hi, hi);
        s->SetViewMode(2);
      }
      Redraw();
      return true;
    }
    case 32812:
    case 32813:
      sectorMode_ = command == 32813;
      // The choice is also kept in the user settings, as cursor type 1 for sector mode and 0
      // otherwise.
      if (user) user->nyquistCursor.type = sectorMode_ ? 1 : 0;
      update();
      return true;
    case 32836:
      if (const CTV_Measure* m = pict_ ? MeasureOf(pict_->GetCurrentActive()) : nullptr)
        SetBaseMeasure(static_cast<LONG>(m->Position()));
      return true;
    case 32837:
      SetBaseMeasure(-1);
      return true;
    default:
      return CTVPane::OnCommand(command);
  }
}

bool CPolarView::OnCommandState(int command) {
  if (command != 32778) return CTVPane::OnCommand(command);
  const bool full = xScale_.GetViewMode() == 1 && yScale_.GetViewMode() == 1 && freqScale_.GetViewMode() == 1;
  // Nothing is reset when all three scales are already full and the picture's state is above 1.
  // Otherwise the axes, the plane and the frequency window all go back to the full range.
  if (!full || !pict_ || pict_->GetState() <= 1) {
    if (axes_) axes_->Reset();
    const double r = xScale_.GetDataMax();
    for (CNyquistScale* s : {&xScale_, &yScale_}) {
      s->SetViewMode(1);
      s->SetViewRange(-r, r);
    }
    freqScale_.SetViewRange(freqScale_.GetDataMin(), freqScale_.GetDataMax());
    freqScale_.SetViewMode(1);
    Redraw();
  }
  // The pane's own full range would make the symmetric views one-sided: only the item state.
  if (menus_) menus_->GetCommandState(command);
  return true;
}

void CPolarView::keyPressEvent(QKeyEvent* event) {
  if (!IsReady()) {
    CTVPane::keyPressEvent(event);
    return;
  }
  const bool ctrl = (event->modifiers() & Qt::ControlModifier) != 0;
  const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
  switch (event->key()) {
    case Qt::Key_Delete:
      if (shift && !ctrl) OnCommand(32816);
      CTVPane::keyPressEvent(event);
      return;
    case Qt::Key_Insert:
      if (ctrl) {
        AddLabelAtCursor();
        return;
      }
      break;
    case Qt::Key_Plus:
    case Qt::Key_Minus:
      // Both scales zoom about 0 and not about the middle of their views, so a symmetric plane
      // stays symmetric.
      for (CNyquistScale* s : {&xScale_, &yScale_}) s->Zoom(event->key() == Qt::Key_Plus ? 1 : 2, 2, 0.0);
      Redraw();
      // repaint draws at once, where update would only queue the painting.
      repaint();
      return;
    case Qt::Key_Asterisk:
      // The plane stays symmetric: both scales to (-R, R).
      if (FullPlane()) Redraw();
      return;
    default:
      break;
  }
  CTVPane::keyPressEvent(event);
}

void CPolarView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pict_ || image_.isNull()) return;
  bool changed = false;
  // The drag is applied only with graphs present, a picture state above 3 and a drag in progress;
  // Apply reports whether the X view changed.
  if (pict_->GetGraphCount() > 0 && pict_->GetState() > 3 && dragX_ && dragX_->IsDragging()) {
    ChartDC dc(&image_);
    tvo::SetChartMapMode(dc, RECT{0, 0, image_.width(), image_.height()});
    changed = dragX_->Apply(&dc);
  }
  if (changed) {
    // The plane stays square: Y gets the half width of the new X view about 0.
    const double h = (xScale_.GetViewRangeMax() - xScale_.GetViewRangeMin()) / 2;
    // An X view of 2 to 8 gives h = 3, so Y becomes -3 to 3, as wide as X.
    yScale_.SetViewRange(-h, h);
    yScale_.SetViewMode(2);
    Redraw();
  }
  update();
}

void CPolarView::resizeEvent(QResizeEvent* event) {
  CTVPane::resizeEvent(event);
  // DrawCursor picks this flag up and refreshes the cursor's place on the resized picture, instead
  // of only showing it again.
  cursorRelocate_ = true;
  if (pict_) RelayoutPicture(false);
  update();
}

// ---- Scroll bars ----

void CPolarView::UpdateScrollBar(int bar) {
  CNyquistScale& s = bar == 0 ? xScale_ : yScale_;
  const CAxisBuild* axis = axes_ ? (bar == 0 ? axes_->GetXAxis() : axes_->GetYAxis()) : nullptr;
  if (!s.GetRange()) return;
  // Bar positions are worked out in axis units; without an axis the values are used as they are.
  // OnScroll converts in the same way and back again.
  const auto conv = [axis](double v) { return axis ? axis->ToAxisUnit(v) : v; };
  const double r = s.GetBaseMax();
  const double lo = conv(-r), hi = conv(r);
  const double a = conv(s.GetViewRangeMin()), b = conv(s.GetViewRangeMax());
  // A view that covers the whole range has nothing to scroll, so the bar is reset.
  if (s.GetViewMode() == 1 || b - a == hi - lo) {
    ResetScrollBar(bar);
    return;
  }
  // Scroll units per axis unit; the tiny divisor stands in for an empty range, to avoid dividing
  // by zero.
  const double k = kTvScrollUnits / (hi - lo > 0 ? hi - lo : 1e-24);
  const int page = static_cast<int>(std::ceil(std::clamp((b - a) * k, 1.0, 2.0 * kTvScrollRange)));
  // X counts from the low end, Y from the high end, because a vertical bar has its zero at the
  // top. In a range of -10 to 10 a view of 5 to 10 lies three quarters along for X, but at 0 for
  // Y.
  const double position = bar == 0 ? (a - lo) * k : (hi - b) * k;
  SetBar(bar, page, static_cast<int>(std::clamp(position, 0.0, double(kTvScrollRange))));
}

void CPolarView::OnScroll(int bar, int code, int count, int thumb) {
  CNyquistScale& s = bar == 0 ? xScale_ : yScale_;
  QScrollBar* b = ScrollBar(bar);
  if (!s.GetRange() || !b || s.GetViewMode() == 1) return;
  const int old = b->value();
  int position = old;
  if (!ScrollTarget(bar, code, count, thumb, &position) || position == old) return;
  b->setValue(position);
  const CAxisBuild* axis = axes_ ? (bar == 0 ? axes_->GetXAxis() : axes_->GetYAxis()) : nullptr;
  const auto conv = [axis](double v) { return axis ? axis->ToAxisUnit(v) : v; };
  const auto back = [axis](double v) { return axis ? axis->FromAxisUnit(v) : v; };
  const double r = s.GetBaseMax();
  const double lo = conv(-r), hi = conv(r);
  const double a = conv(s.GetViewRangeMin()), width = conv(s.GetViewRangeMax()) - a;
  // The same factor as in UpdateScrollBar, so a position maps back to the view it came from. A
  // view wider than the whole range uses 1 instead.
  const double k = width > hi - lo ? 1.0 : kTvScrollUnits / (hi - lo > 0 ? hi - lo : 1e-24);
  double na = 0, nb = 0;
  if (!ScrolledWindow(bar, position, lo, hi, width, k, a, &na, &nb)) return;
  // The window comes back in axis units and has to be converted to data values before the scale
  // takes it.
  s.SetViewRange(back(na), back(nb));
  s.SetViewMode(2);
  Redraw();
}

// ---- Cursor and information bars ----

bool CPolarView::DrawCursor(ChartDC* dc) {
  if (!dc || !pict_ || pict_->GetState() < 4 || !cursor_ || !cursor_->IsValid()) return false;
  bool moved = false, relocated = false;
  // Position -1 means the cursor stands on no record yet, so it goes to its first place. This is
  // tested before cursorRelocate_, which then stays set for a later draw.
  if (cursor_->GetPosition() == -1) {
    moved = cursor_->Move(dc, CCursor::kFirst, 0);
  } else if (cursorRelocate_) {
    moved = cursor_->Move(dc, CCursor::kRefresh, 0);
    cursorRelocate_ = false;
    relocated = true;
  } else {
    cursor_->Show(dc, true);
  }
  // A relocated cursor may keep its index on another active graph (measures of one record): its
  // record is another one all the same.
  if (moved || relocated) UpdateCursorReadout();
  return moved;
}

bool CPolarView::MoveCursorTo(POINT at) {
  if (!cursor_ || !IsReady() || image_.isNull()) return false;
  bool moved = false;
  {
    // The inner block ends the drawing on image_ before UpdateOverlay runs.
    ChartDC dc(&image_);
    tvo::SetChartMapMode(dc, RECT{0, 0, image_.width(), image_.height()});
    moved = cursor_->Move(&dc, CCursor::kToColumn, at.x, at.y);
  }
  UpdateOverlay();
  if (moved) UpdateCursorReadout();
  return moved;
}

void CPolarView::UpdateStatusLine() {
  CTVInfoBar* bar1 = RangeBar();
  const auto* g = dynamic_cast<const CGraphTrackRecord*>(pict_ ? pict_->GetCurrentActive() : nullptr);
  // A graph with a single record or none, or a hidden one, clears the bars.
  if (!bar1 || !g || !owner_ || g->GetMeasureCount() <= 1 || !g->IsShown()) {
    ClearBars();
    return;
  }
  const bool rpm = unit_ == 1;
  const int fd = rpm ? 0 : 1;
  // Frequencies are kept in Hz; unit 1 shows revolutions per minute, so 25 Hz reads as 1500
  // without decimals.
  const double m = rpm ? 60.0 : 1.0;
  const TV_RangeRecord* f = freqScale_.GetRange();
  bar1->SetText(0, QString::fromStdString(owner_->Options().parameterText));
  bar1->SetText(1, scaledBoundText(f->viewMin, fd, m) + QStringLiteral(" -") + scaledBoundText(f->viewMax, fd, m) +
                       QStringLiteral(" [") + scaledBoundText(f->dataMin, fd, m) + QStringLiteral(" - ") +
                       scaledBoundText(f->dataMax, fd, m) + QStringLiteral("] ") + Text(rpm ? 2067 : 2066));
  const TV_RangeRecord* x = xScale_.GetRange();
  bar1->SetText(2, QStringLiteral("[") + scaledBoundText(std::min(x->dataMin, x->dataMax), 3) + QStringLiteral(" -") +
                       scaledBoundText(x->dataMax, 3) + QStringLiteral("] ") + ParameterName());
  bar1->SetText(3, QStringLiteral("[0 -") + TvNumberText(360.0, 1) + QStringLiteral("] ") + Text(2094));
  UpdateCursorReadout();
}

void CPolarView::UpdateCursorReadout() {
  if (!cursorBar_) return;
  if (!pict_ || pict_->GetState() <= 1) {
    ClearBars();
    return;
  }
  const auto* g = dynamic_cast<const CGraphTrackRecord*>(pict_->GetCurrentActive());
  const QString name = ParameterName(), phaseTitle = Text(2094);
  const int position = cursor_ ? cursor_->GetPosition() : -1;
  const auto clear = [&] {
    // The panel gets a frequency of -1 to mark that there is no cursor value, and the names are
    // still passed.
    for (int i = 0; i < 3; ++i) cursorBar_->SetText(i, QString());
    if (readoutPanel_) {
      readoutPanel_->SetCursorValues(-1.0, 0, 0, 0, 0, name, phaseTitle);
      readoutPanel_->viewport()->update();
    }
  };
  // No record is read while the cursor stands on none.
  if (!g || g->GetMeasureCount() == 0 || !g->IsShown() || position < 0) {
    clear();
    return;
  }
  // The cursor counts from the first visible record, so that offset is added and the sum is held
  // to the last one: position 5 with first visible 40 gives 45, or 42 if there are only 43
  // records.
  const TrackRecord_tag* r = g->GetMeasure(std::min(position + g->GetFirstVisibleMeasure(), g->GetMeasureCount() - 1));
  if (!r) {
    clear();
    return;
  }
  const double f = r->Freq, a = r->Ampl, p = r->Phase;
  QString text = (a < 0 ? QString() : QStringLiteral(" ")) + TvNumberText(a, 3) + u' ' + name + QStringLiteral(" @ ") +
                 TvNumberText(p, 0) + u' ' + phaseTitle;
  // These stay 0 unless the base measure has a matching record, and the panel then receives the
  // zeros.
  double ab = 0, pb = 0;
  // A base measure without a graph in the picture (no records) is not read.
  const CTV_Measure* base = BaseMeasure();
  const bool baseDrawn = base && pict_->FindGraphByKey(static_cast<int32_t>(base->Position()));
  if (baseDrawn && owner_) {
    // A negative index means that no base record was found for this frequency.
    const LONG i = base->FindRecord(f);
    const TrackRecord_tag* br = i >= 0 ? &base->RecordArray()[i] : nullptr;
    // The zero rule of the hysteresis covers a frequency of 0.
    if (br && CNyquistCursor::WithinTolerance(f, br->Freq, owner_->Options().Nyquist().hysteresis) && br->Ampl > 0 &&
        br->Phase > 0) {
      ab = br->Ampl;
      // A phase above 360 is capped, not wrapped: 365 is shown as 360.
      pb = std::min<double>(br->Phase, 360.0);
      text += u'(' + TvNumberText(ab, 3) + u' ' + name + QStringLiteral(" @ ") + TvNumberText(pb, 0) + u' ' +
              phaseTitle + QStringLiteral(" )");
    }
  }
  cursorBar_->SetText(2, text);
  const bool rpm = unit_ == 1;
  const double shown = rpm ? f * 60.0 : f;
  cursorBar_->SetText(1, TvNumberText(shown, rpm ? 2 : 0) + u' ' + Text(rpm ? 2067 : 2066));
  // With a base measure the date is the base's own, or blank if it has no graph in the picture.
  // The active graph's measure gives the date only when no base is set.
  const CTV_Measure* dated = base ? (baseDrawn ? base : nullptr) : MeasureOf(g);
  cursorBar_->SetText(0, dated ? StartDateText(dated->dataTime) : QString());
  if (readoutPanel_) {
    readoutPanel_->SetCursorValues(shown, a, p, ab, pb, name, phaseTitle);
    readoutPanel_->viewport()->update();
  }
}

}  // namespace tvo
