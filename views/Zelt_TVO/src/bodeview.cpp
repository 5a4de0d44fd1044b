// The Bode view and what both chart views share.
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Zelt_TVO/Zelt_TVO.h"
#include "data.h"
#include "module.h"
#include "optdlg.h"
#include "qx/ui/window.h"
#include "qxchart/utils.h"
#include "signallist.h"
#include "uicontroller.h"
#include "views.h"

namespace tvo {

namespace {

// The format of one value: the chart framework's number format for its decimals.
class TV_ValueFormat final : public ITV_UnitFormat {
 public:
  // The value is kept because the format depends on it as well as on the decimals; the object
  // serves for formatting that one value.
  explicit TV_ValueFormat(double value) : value_(value) {}
  QString GetFormat(int decimals) const override {
    std::string format;
    int width = 0, precision = decimals;
    qx::chart::MakeNumberFormat(format, width, precision, value_, 1);
    return QString::fromLatin1(format);
  }

 private:
  double value_;
};

// A range bound: "0" for 0 or less.
QString boundText(double value, int decimals) {
  // The comparison is also false for NaN, which therefore shows as "0" too.
  return value > 0 ? TvNumberText(value, decimals) : QStringLiteral("0");
}

}  // namespace

QString TvNumberText(double value, int decimals) {
  const TV_ValueFormat format(value);
  return FormatNumber(&format, decimals, value);
}

// The track record of a graph: its measure's flags and date.
class TV_MeasureTrack final : public ITV_TrackRecord {
 public:
  // Keeps a plain pointer and reads the measure on each call, so a changed base or shown flag
  // takes effect without rebuilding the graphs. The measure must not be null and must outlive this
  // record.
  explicit TV_MeasureTrack(const CTV_Measure* measure) : measure_(measure) {}
  bool IsShown() const override { return measure_->shown; }
  bool IsBase() const override { return measure_->base; }
  DATE GetStartTime() const override { return measure_->dataTime; }

 private:
  const CTV_Measure* measure_;
};

// Falls back to the screen attributes when the owner's current attribute object is null or of
// another type; the result is null just for a null owner.
CTV_PictAttr* CurrentPictAttr(CTV_UIOptions* owner) {
  if (!owner) return nullptr;
  auto* set = dynamic_cast<CTV_PictAttr*>(owner->GetPictAttr());
  return set ? set : &owner->Screen();
}

// ---- CBodeTileDragY ----

CGraph* CBodeTileDragY::TileGraph() const {
  // Without an active graph the tile number serves as graph index. That works because BuildGraphs
  // adds an amplitude graph and then a phase graph for each measure, so index 0 is an amplitude
  // and index 1 a phase.
  CGraph* g = tile_ == 1 ? bode_->GetActivePhaseGraph() : bode_->GetActiveAmplitudeGraph();
  return g ? g : bode_->GetGraph(tile_);
}

bool CBodeTileDragY::Begin(POINT p) {
  // A press counts only in this tile's own band and without tolerance; the other tile has its own
  // drag object for its band.
  if (!IsValid() || bode_->HitYBand(p, 0, 0) != tile_) return false;
  return CBodeDragScaleY::Begin(p);
}

int CBodeTileDragY::OnMouseMove(ChartDC* dc, POINT p, bool buttonDown) {
  if (!IsValid() || !dc) return kNone;
  int pane = -1;
  // A running drag gets a tolerance of 160, so it survives the pointer straying from the band. An
  // idle one needs an exact hit and yields near the X band, where pane stays -1 and the result is
  // outside.
  if (active_)
    pane = bode_->HitYBand(p, 160, 0);
  else if (!bode_->HitXBand(p, 24, 0))
    pane = bode_->HitYBand(p, 0, 0);
  if (pane != tile_) return Outside(dc);
  // The graph is chosen while hovering and then kept for the whole drag, even if the active graph
  // changes meanwhile.
  if (!active_) graph_ = TileGraph();
  return Inside(dc, p.y, buttonDown);
}

// ---- CTVChartView ----

bool CTVChartView::InitView(QWidget* parent, QWidget* infoBar1, CTVInfoBar* infoBar2, CTVSignalList* list,
                            CTV_UIController* owner, CTVMenuManager* menus, CTV_SignalArray* measures) {
  // Create runs first and its effects remain even if the second bar or the list is missing. In
  // that case the call fails and neither pointer is stored.
  if (!Create(parent, infoBar1, owner, menus, measures) || !infoBar2 || !list) return false;
  cursorBar_ = infoBar2;
  readoutPanel_ = list;
  return true;
}

// Null when the first bar is of another type, so callers have to test the result.
CTVInfoBar* CTVChartView::RangeBar() const { return dynamic_cast<CTVInfoBar*>(infoBar_); }

QString CTVChartView::Text(UINT id) const { return tvoText(owner_ ? owner_->Language() : LANGID{1033}, id); }

QString CTVChartView::ParameterName() const {
  return owner_ ? QString::fromStdU16String(owner_->ChartTitle()) : QString();
}

void CTVChartView::LayoutStatusLines() {
  CTVInfoBar* bar1 = RangeBar();
  if (!bar1) return;
  // The numbers are the right edges of the parts, and the last part takes the rest. A first bar
  // 1000 wide gives w = 200 and edges at 400, 600 and 800; the second bar is laid out from the
  // same width with edges at 200, 300 and 700.
  const int w = bar1->width() / 5;
  bar1->SetParts({2 * w, 3 * w, 4 * w, -1});
  if (cursorBar_) cursorBar_->SetParts({w, w + w / 2, 3 * w + w / 2, -1});
}

void CTVChartView::ClearBars() {
  if (CTVInfoBar* bar1 = RangeBar())
    for (int i = 0; i < 4; ++i) bar1->SetText(i, QString());
  if (cursorBar_)
    for (int i = 0; i < 3; ++i) cursorBar_->SetText(i, QString());
}

void CTVChartView::SetFrequencyUnit(int unit) {
  // Returning on an unchanged unit keeps a receiver of the message below from starting an endless
  // exchange by setting the same unit again. The owner is required because SettingsUnit() reaches
  // into its options.
  if (unit == unit_ || unit < 0 || unit > 1 || !owner_) return;
  SettingsUnit() = unit;
  CTVPane::SetFrequencyUnit(unit);
  SetXAxisTitle();
  // SendMessageW returns after the receiver has handled the message, so settings, pane and title
  // already hold the new unit before it is sent, and the redraw comes after the receiver's
  // reaction.
  if (HWND w = NotifyWindow()) SendMessageW(w, tvoMessages().unitTypeChanged, 0, static_cast<LPARAM>(unit));
  Redraw();
  UpdateStatusLine();
}

// Copies the unit from the view's settings to the general options and then applies it. The owner
// must be set. With an unchanged unit nothing is redrawn, so callers that changed other settings
// redraw themselves.
void CTVChartView::TakeSettingsUnit() {
  const int unit = SettingsUnitIndex();
  owner_->Options().SetFreqUnit(static_cast<ULONG>(unit));
  SetFrequencyUnit(unit);
}

CTV_Measure* CTVChartView::MeasureAtPosition(LONG position) const {
  // A negative position finds nothing, which SetBaseMeasure uses to clear the base with -1.
  if (!measures_ || position < 0) return nullptr;
  for (size_t i = 0; i < measures_->size(); ++i)
    if (static_cast<LONG>(measures_->at(i)->Position()) == position) return measures_->at(i);
  return nullptr;
}

CTV_Measure* CTVChartView::BaseMeasure() const {
  if (!measures_) return nullptr;
  // The first flagged measure wins should several carry the flag.
  for (size_t i = 0; i < measures_->size(); ++i)
    if (measures_->at(i)->base) return measures_->at(i);
  return nullptr;
}

bool CTVChartView::SetBaseMeasure(LONG position) {
  const CTV_Measure* m = MeasureAtPosition(position);
  // Every flag is rewritten, so at most one measure is the base afterwards. A position that is not
  // found clears all of them, and the return value true reports that no base is left.
  if (measures_)
    for (size_t i = 0; i < measures_->size(); ++i) measures_->at(i)->base = m && measures_->at(i) == m;
  RelayoutPicture(false);
  update();
  if (readoutPanel_) readoutPanel_->viewport()->update();
  UpdateStatusLine();
  return m == nullptr;
}

// ---- CBodeView ----

CBodeView::CBodeView() = default;

CBodeView::~CBodeView() {
  // The labels' graphs go with the picture; the stores are emptied first.
  ClearLabelStores();
  ReleaseParts();
}

// The order follows the raw pointers: the drags and the cursor point to the picture, and the
// picture to the axes, so each goes before what it refers to. The scales are members and outlive
// them all.
void CBodeView::ReleaseParts() {
  dragPhase_.reset();
  dragAmp_.reset();
  dragX_.reset();
  cursor_.reset();
  pict_.reset();
  axes_.reset();
}

// Returned by reference, so that SetFrequencyUnit writes straight into the options. The owner must
// be set.
int32_t& CBodeView::SettingsUnit() { return owner_->Options().Bode().xUnit; }

bool CBodeView::Init(QWidget* parent, QWidget* infoBar1, CTVInfoBar* infoBar2, CTVSignalList* list,
                     CTV_UIController* owner, CTVMenuManager* menus, CTV_SignalArray* measures) {
  if (!InitView(parent, infoBar1, infoBar2, list, owner, menus, measures)) return false;
  // Init can run again on a live view. The old picture goes before the track records because its
  // graphs point to them, and clearing built_ makes the next OnDataChanged build new graphs.
  ReleaseParts();
  tracks_.clear();
  built_ = false;
  CTV_BodeAttr& bode = owner->Options().Bode();
  // The scales are given the range records inside the options, so they and the option dialog work
  // on the same numbers. This precedes the range calls below, which need the records in place.
  freqScale_.SetRange(&bode.Group(kGroupFreq));
  ampScale_.SetRange(&bode.Group(kGroupAmpl));
  phaseScale_.SetRange(&bode.Group(kGroupPhase));
  bode.Group(kGroupAmpl).viewMin = 0;
  phaseScale_.SetDataRange(0, 360);
  phaseScale_.SetViewRange(0, 360);
  // From here on each part takes pointers to earlier ones: axes to scales, picture to axes, cursor
  // and drags to the picture.
  axes_ = std::make_unique<Axes>(&owner->Options(), &freqScale_, &ampScale_, &phaseScale_);
  pict_ = std::make_unique<CBodePict>(this, axes_.get());
  cursor_ = std::make_unique<CBodeCursor>(pict_.get());
  dragX_ = std::make_unique<CDragScaleX>(pict_.get(), &freqScale_);
  dragAmp_ = std::make_unique<CBodeTileDragY>(pict_.get(), &ampScale_, 0);
  dragPhase_ = std::make_unique<CBodeTileDragY>(pict_.get(), &phaseScale_, 1);
  // The pane's version is called by name. The chart view's own would return early for an equal
  // unit and would otherwise notify and redraw a view that is not finished.
  CTVPane::SetFrequencyUnit(SettingsUnitIndex());
  SetCreated(true);
  RefreshAttrs();
  LayoutStatusLines();
  // The result is false when there is no parameter name yet, although the view is fully created by
  // then.
  return SetAxisTitles();
}

// Follows the active graph; with no picture or no active graph the amplitude scale is the answer.
// GetVerticalAxis makes the same choice, and the two must stay in step.
qx::chart::IScale* CBodeView::GetVerticalScale() const {
  const CGraph* g = pict_ ? pict_->GetCurrentActive() : nullptr;
  if (g && CBodePict::IsPhaseGraph(g)) return const_cast<CPhaseScaleY*>(&phaseScale_);
  return const_cast<CZeroBasedScaleY*>(&ampScale_);
}

CAxisBuild* CBodeView::GetVerticalAxis() const {
  if (!axes_) return nullptr;
  const CGraph* g = pict_ ? pict_->GetCurrentActive() : nullptr;
  return g && CBodePict::IsPhaseGraph(g) ? axes_->GetPhaseAxis() : axes_->GetYAxis();
}

void CBodeView::SetXAxisTitle() {
  if (!axes_) return;
  // A unit other than 0 or 1 gives an empty title, which the frequency axis fills in itself when
  // it is built.
  axes_->SetTitleX(unit_ == 0 ? Text(2066) : unit_ == 1 ? Text(2067) : QString());
}

bool CBodeView::SetAxisTitles() {
  if (!axes_) return false;
  SetXAxisTitle();
  const QString name = ParameterName();
  // Without a name the amplitude axis keeps its previous title, and the return value reports that
  // case.
  if (!name.isEmpty()) axes_->SetTitleY(name);
  axes_->SetTitlePhase(Text(2094));
  return !name.isEmpty();
}

// Takes the amplitude range, the frequency range and the smallest width the frequency view may
// shrink to, in that order.
void CBodeView::SetScales(double a, double b, double c, double d, double e) {
  ampScale_.SetDataRange(a, b);
  freqScale_.SetDataRange(c, d);
  freqScale_.SetMinWidth(e);
}

// Adds two graphs per measure and widens the caller's ranges, which therefore need starting
// values. The phase range is not reported because OnDataChanged holds it at 0 to 360.
void CBodeView::BuildGraphs(double* ampMin, double* ampMax, double* freqMin, double* freqMax, double* span) {
  if (!pict_ || !axes_ || !measures_) return;
  for (size_t i = 0; i < measures_->size(); ++i) {
    const CTV_Measure* m = measures_->at(i);
    const LONG n = m->RecordCount();
    // Measures without records get no graphs, so a graph index says nothing about the measure
    // index. The track key set below, which is the measure's position, is the link between them.
    if (n <= 0 || !m->RecordArray()) continue;
    // The vector owns each record through a pointer, so the address handed to the graphs stays
    // valid while the vector grows.
    tracks_.push_back(std::make_unique<TV_MeasureTrack>(m));
    auto* amplitude = new CGraphBodeAmpl(axes_->GetXAxis(), axes_->GetYAxis(), m->RecordArray(), n,
                                         m->LowFrequency(), m->HighFrequency(), this);
    auto* phase = new CGraphBodePhase(axes_->GetXAxis(), axes_->GetPhaseAxis(), m->RecordArray(), n,
                                      m->LowFrequency(), m->HighFrequency(), this);
    // Amplitude goes in first, then phase. Code elsewhere finds the partner graph as index + 1, -
    // 1 or ^ 1, so nothing may be inserted between the two.
    for (CGraph* g : {static_cast<CGraph*>(amplitude), static_cast<CGraph*>(phase)}) {
      g->SetTrackKey(static_cast<int32_t>(m->Position()));
      g->SetTrackRecord(tracks_.back().get());
      g->ComputeRange();
      pict_->AddGraph(g);
    }
    *ampMin = std::min(*ampMin, amplitude->GetMinY());
    *ampMax = std::max(*ampMax, amplitude->GetMaxY());
    *freqMin = std::min(*freqMin, double(m->LowFrequency()));
    *freqMax = std::max(*freqMax, double(m->HighFrequency()));
    // A step of 0 is ignored; it would let the view shrink to no width.
    if (amplitude->GetMinStep() > 0) *span = std::min(*span, amplitude->GetMinStep());
  }
}

void CBodeView::OnDataChanged(int refresh) {
  if (!readoutPanel_ || !pict_) return;
  // Graphs are built once after Init; later calls just lay out and refresh what exists.
  if (!built_) {
    // Labels are stored before Clear, since they go with their graphs, and restored once the new
    // graphs exist. The track records are dropped after the graphs that point to them.
    StoreLabels();
    pict_->Clear();
    tracks_.clear();
    if (measures_ && measures_->size() > 0) {
      // The ranges start at 0, so the amplitude and frequency ranges include 0 whatever the data:
      // amplitudes from 2 to 5 give 0 to 5. The 0.001 is the upper limit for the minimum width,
      // which finer record steps reduce.
      double a = 0, b = 0, c = 0, d = 0, e = 0.001;
      BuildGraphs(&a, &b, &c, &d, &e);
      SetScales(a, b, c, d, e);
      // If the data maximum is not 360, data range and view both return to the full circle, and
      // the amplitude view starts at 0 again.
      if (phaseScale_.GetDataMax() != 360) {
        owner_->Options().Bode().Group(kGroupAmpl).viewMin = 0;
        phaseScale_.SetDataRange(0, 360);
        TV_RangeRecord& p = owner_->Options().Bode().Group(kGroupPhase);
        p.viewMin = 0;
        p.viewMax = 360;
      }
    }
    RestoreLabels();
    built_ = true;
  }
  // The scroll bars and the status line below read the picture and the scales, so the layout comes
  // first.
  RelayoutPicture(true);
  (void)refresh;
  update();
  UpdateScrollBar(0);
  UpdateScrollBar(1);
  UpdateStatusLine();
}

// ---- Commands and keys ----

void CBodeView::ZoomX(int kind) {
  // A placed cursor is the centre of the zoom; otherwise it is the middle of the view. The value
  // is taken in Hz because the scale holds Hz even while the axis shows another unit.
  const double centre = cursor_ && cursor_->GetPosition() != -1 ? cursor_->GetFrequencyInHz()
                                                                 : (freqScale_.GetViewMin() + freqScale_.GetViewMax()) / 2;
  freqScale_.Zoom(kind, 2, centre);
  Redraw();
}

void CBodeView::ZoomY(int kind) {
  // Each scale zooms about its own middle, so a phase view of 0 to 360 keeps 180 in place.
  for (qx::chart::IScale* s : {static_cast<qx::chart::IScale*>(&ampScale_), static_cast<qx::chart::IScale*>(&phaseScale_)})
    s->Zoom(kind, 2, (s->GetViewMin() + s->GetViewMax()) / 2);
  Redraw();
}

void CBodeView::RunOptionDialog(int page) {
  if (!owner_) return;
  CTV_UIOptions& options = owner_->Options();
  // The page is stored before the dialog is created, because the dialog receives just the options
  // and the parent window.
  options.dataOptionsPage = static_cast<ULONG>(page);
  int result = -1;
  // A hook, when set, takes the place of the modal dialog and its result is treated the same way.
  if (dialogHook_) {
    result = dialogHook_(page);
  } else {
    CTV_BodeOptDlg dialog(&options, window());
    result = dialog.DoModal();
  }
  // A negative result ends here, so neither the scales nor the unit are updated.
  if (result < 0) return;
  // The dialog can edit the records the scales work on, so each view is brought back to its
  // minimum width before drawing. The redraw at the end is still needed, as an unchanged unit
  // draws nothing.
  freqScale_.EnforceMinWidth();
  ampScale_.EnforceMinWidth();
  phaseScale_.EnforceMinWidth();
  TakeSettingsUnit();
  Redraw();
}

// A command of this view returns true even if the view is not ready and nothing was done, so it
// does not reach the pane. Unknown commands do.
bool CBodeView::OnCommand(int command) {
  const bool ready = IsReady();
  CTV_UserAttr* user = owner_ ? &owner_->Options().User() : nullptr;
  switch (command) {
    case 32795:
    case 32796:
      if (ready) ZoomX(command == 32795 ? 1 : 2);
      return true;
    case 32797:
    case 32804:
    case 32827:
      if (ready) RunOptionDialog(command == 32797 ? 2 : command == 32804 ? 1 : 0);
      return true;
    case 32800:
      if (ready) {
        // Redraws just when at least one of the two scales was not yet in mode 1.
        bool changed = false;
        for (qx::chart::IScale* s :
             {static_cast<qx::chart::IScale*>(&ampScale_), static_cast<qx::chart::IScale*>(&phaseScale_)})
          if (s->GetViewMode() != 1) {
            s->SetViewMode(1);
            changed = true;
          }
        if (changed) Redraw();
      }
      return true;
    case 32801:
    case 32802:
      if (ready) ZoomY(command == 32801 ? 1 : 2);
      return true;
    case 32803: {
      double lo = 0, hi = 0;
      const double f1 = freqScale_.GetViewMin(), f2 = freqScale_.GetViewMax();
      // Fits the vertical views to the curves within the visible frequencies. Without an amplitude
      // range nothing changes; without a phase range the phase view alone stays as it is.
      if (!ready || !pict_->GetAmplitudeRange(f1, f2, &lo, &hi)) return true;
      ampScale_.SetViewRange(lo, hi);
      ampScale_.SetViewMode(2);
      if (pict_->GetPhaseRange(f1, f2, &lo, &hi)) {
        phaseScale_.SetViewRange(lo, hi);
        phaseScale_.SetViewMode(2);
      }
      Redraw();
      return true;
    }
    case 32812:
    case 32813:
      // The choice is stored even if the view is not ready; only the owner is needed for that.
      if (user) user->bodeCursor.type = command == 32813 ? 1 : 0;
      SetCursorType(command == 32813);
      return true;
    case 32836:
      // The base becomes the measure of the active graph, whether that is its amplitude or its
      // phase. Without an active graph the command does nothing.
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

bool CBodeView::OnCommandState(int command) {
  // Before the pane handles 32778, the phase view returns to the full 0 to 360. This is skipped
  // when it is already in mode 1 and the picture has reached state 2.
  if (command == 32778 && (phaseScale_.GetViewMode() != 1 || !pict_ || pict_->GetState() < 2)) {
    phaseScale_.SetViewRange(0, 360);
    phaseScale_.SetViewMode(1);
    Redraw();
  }
  // Goes to the pane's OnCommand directly, past the command table of this class.
  return CTVPane::OnCommand(command);
}

void CBodeView::keyPressEvent(QKeyEvent* event) {
  if (!IsReady()) {
    CTVPane::keyPressEvent(event);
    return;
  }
  const bool ctrl = (event->modifiers() & Qt::ControlModifier) != 0;
  const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
  switch (event->key()) {
    case Qt::Key_Delete:
      // Shift+Delete: every label; Ctrl+Delete is the pane's (the label at the cursor, once).
      if (shift && !ctrl) OnCommand(32816);
      CTVPane::keyPressEvent(event);
      return;
    case Qt::Key_Insert:
      if (ctrl) {
        AddLabelAtCursor();
        return;
      }
      // Insert without Ctrl is left to the pane.
      break;
    case Qt::Key_Asterisk:
      // Ctrl opens option page 1, the plain key page 2.
      OnCommand(ctrl ? 32804 : 32797);
      return;
    case Qt::Key_Plus:
    case Qt::Key_Minus:
      // Ctrl selects the vertical scales, the plain key the frequency scale; plus passes 1 and
      // minus 2, as the zoom commands do.
      if (ctrl)
        ZoomY(event->key() == Qt::Key_Plus ? 1 : 2);
      else
        ZoomX(event->key() == Qt::Key_Plus ? 1 : 2);
      // Paints at once instead of waiting for the event loop, so each step shows while the key is
      // held.
      repaint();
      return;
    case Qt::Key_Slash:
      if (ctrl) OnCommand(32803);
      // A slash without Ctrl is consumed here and does not reach the pane.
      return;
    default:
      break;
  }
  CTVPane::keyPressEvent(event);
}

void CBodeView::leaveEvent(QEvent* event) {
  CTVPane::leaveEvent(event);
  // Without an image there is nothing for the device context to draw on, and before Init there is
  // no drag object.
  if (!dragPhase_ || image_.isNull()) return;
  ChartDC dc(&image_);
  tvo::SetChartMapMode(dc, RECT{0, 0, image_.width(), image_.height()});
  dragPhase_->EndHover(&dc);
  UpdateOverlay();
}

// ---- Y drag scales ----

bool CBodeView::IsYDragging() const {
  return (dragAmp_ && dragAmp_->IsDragging()) || (dragPhase_ && dragPhase_->IsDragging());
}

bool CBodeView::IsYDragShown() const {
  return (dragAmp_ && dragAmp_->IsHovering()) || (dragPhase_ && dragPhase_->IsHovering());
}

int CBodeView::YDragHover(ChartDC* dc, POINT p, bool buttonDown) {
  // A running frequency drag keeps the pointer to itself, so neither vertical scale reacts.
  if (!dragAmp_ || !dragPhase_ || (dragX_ && dragX_->IsDragging())) return qx::chart::CDragScale::kOutside;
  const int a = dragAmp_->OnMouseMove(dc, p, buttonDown);
  // The amplitude tile is asked first and the phase tile only if that one is outside. When the
  // amplitude takes the pointer, the phase hover is ended, which keeps both from being marked at
  // once.
  if (a == qx::chart::CDragScale::kOutside) return dragPhase_->OnMouseMove(dc, p, buttonDown);
  dragPhase_->EndHover(dc);
  return a;
}

void CBodeView::YDragBegin(POINT p) {
  if (!dragAmp_ || !dragPhase_ || !pict_ || (dragX_ && dragX_->IsDragging())) return;
  CGraph* active = pict_->GetCurrentActive();
  // The index is taken before switchTo can change the active graph.
  const int i = pict_->IndexOfGraph(active);
  // The other tile's graph of the active measure becomes the active one, without a message.
  const auto switchTo = [&](CGraph* partner) {
    if (!partner || image_.isNull()) return;
    ChartDC dc(&image_);
    tvo::SetChartMapMode(dc, RECT{0, 0, image_.width(), image_.height()});
    pict_->SetActiveGraph(&dc, partner);
    OnActiveChanged();
    update();
  };
  if (dragAmp_->IsHovering()) {
    // The partner is made active before the drag begins. Dragging the amplitude scale while graph
    // 3, a phase, is active switches to graph 2 of the same measure; the branch below goes the
    // other way, from 2 to 3.
    if (active && CBodePict::IsPhaseGraph(active)) switchTo(pict_->GetGraph(i - 1));
    dragAmp_->BeginDrag(p);
  } else if (dragPhase_->IsHovering()) {
    if (active && !CBodePict::IsPhaseGraph(active)) switchTo(pict_->GetGraph(i + 1));
    dragPhase_->BeginDrag(p);
  }
}

void CBodeView::YDragEnd(ChartDC* dc) {
  // Apply is called for a scale that is being dragged, and the picture is redrawn if it returns
  // true.
  for (CBodeTileDragY* d : {dragAmp_.get(), dragPhase_.get()})
    if (d && d->IsDragging() && d->Apply(dc)) Redraw();
}

// ---- Labels ----

CLabel* CBodeView::AddLabelAtCursor() {
  CLabel* first = CTVPane::AddLabelAtCursor();
  // A label kind of 0 asks for labels on both curves; with another kind the pane's single label is
  // all there is.
  if (!first || !owner_ || owner_->Options().User().bodeLabels.kind != 0 || !cursor_ || !pict_) return first;
  const int i = pict_->IndexOfGraph(pict_->GetCurrentActive());
  // Flipping the lowest bit gives the partner in the pair: 4 and 5 lead to each other. The
  // negative index is excluded first, as it would not name a pair.
  CGraph* other = i < 0 ? nullptr : pict_->GetGraph(i ^ 1);
  double f = 0, v = 0;
  if (!other || !CursorRecordValue(other, &f, &v)) return first;
  // The value comes before the frequency in this call, the reverse of the order in
  // CursorRecordValue. If the second label fails, the first one stays and is returned.
  CLabel* second = other->AddLabel(v, f, 0);
  if (!second) return first;
  pict_->AddLabel(second, other);
  pict_->InvalidateDrawing();
  update();
  return second;
}

// ---- Information bars ----

void CBodeView::UpdateStatusLine() {
  CTVInfoBar* bar1 = RangeBar();
  const auto* a = dynamic_cast<const CGraphTrackRecord*>(pict_ ? pict_->GetActiveAmplitudeGraph() : nullptr);
  // The ranges are shown for a visible amplitude graph with at least two records; otherwise both
  // bars are cleared and the cursor readout is not updated.
  if (!bar1 || !a || !axes_ || a->GetMeasureCount() <= 1 || !a->IsShown()) {
    ClearBars();
    return;
  }
  const int fd = unit_ == 1 ? 0 : 1;
  CAxisBuild* x = axes_->GetXAxis();
  const TV_RangeRecord* fg = freqScale_.GetRange();
  bar1->SetText(0, QString::fromStdString(owner_->Options().parameterText));
  // The axis limits are already in the displayed unit, whereas the record holds Hz and has to be
  // converted. At 60 Hz in rpm both therefore read 3600.
  bar1->SetText(1, boundText(x->GetMin(), fd) + QStringLiteral(" -") + boundText(x->GetMax(), fd) +
                       QStringLiteral(" [") + boundText(x->ToAxisUnit(fg->dataMin), fd) + QStringLiteral(" -") +
                       boundText(x->ToAxisUnit(fg->dataMax), fd) + QStringLiteral("] ") + x->GetTitle());
  const double amax = ampScale_.GetDataMax();
  CAxisBuild* y = axes_->GetYAxis();
  // The axis may reach beyond the data, so its limits are capped: an axis up to 5 over data up to
  // 4.2 shows 4.2.
  bar1->SetText(2, boundText(std::min(y->GetMin(), amax), 3) + QStringLiteral(" -") +
                       boundText(std::min(y->GetMax(), amax), 3) + QStringLiteral(" [") +
                       boundText(ampScale_.GetDataMin(), 3) + QStringLiteral(" -") + boundText(amax, 3) +
                       QStringLiteral("] ") + ParameterName());
  CAxisBuild* ph = axes_->GetPhaseAxis();
  // Capped at 360 in the same way; the data range in brackets is the fixed full circle.
  bar1->SetText(3, boundText(ph->GetMin(), 1) + QStringLiteral(" -") + boundText(std::min(ph->GetMax(), 360.0), 1) +
                       QStringLiteral(" [0 -") + TvNumberText(360.0, 1) + QStringLiteral("] ") + Text(2094));
  UpdateCursorReadout();
}

void CBodeView::UpdateCursorReadout() {
  if (!cursorBar_ || !pict_ || pict_->GetState() < 4) return;
  CGraph* ampGraph = pict_->GetActiveAmplitudeGraph();
  CGraph* phaseGraph = pict_->GetActivePhaseGraph();
  const QString ampTitle = ParameterName(), phaseTitle = Text(2094);
  const bool placed = cursor_ && cursor_->GetPosition() != -1;
  // Values that cannot be read stay 0 and are passed on to the list that way.
  double f = 0, a = 0, p = 0, ab = 0, pb = 0;
  if (placed && ampGraph && CursorRecordValue(ampGraph, &f, &a)) {
    if (phaseGraph) CursorRecordValue(phaseGraph, &f, &p);
    // Numbers that are not negative get a leading blank in place of the minus sign. Zero is
    // written as a bare "0" without decimals.
    QString text = (a < 0 ? QString() : QStringLiteral(" ")) + (a == 0 ? QStringLiteral("0") : TvNumberText(a, 3)) +
                   u' ' + ampTitle + QStringLiteral(" @ ") + (p == 0 ? QStringLiteral("0") : TvNumberText(p, 0)) +
                   u' ' + phaseTitle + u' ';
    // The base measure's graphs: those of the first base measure, when it has them.
    const CTV_Measure* base = BaseMeasure();
    // Amplitude and phase carry the same key, and the amplitude was added first, so the search
    // yields the amplitude and the next index is its phase.
    CGraph* baseAmp = base ? pict_->FindGraphByKey(static_cast<int32_t>(base->Position())) : nullptr;
    if (baseAmp && baseAmp->GetState() >= 4) {
      double fb = 0;
      CursorRecordValue(baseAmp, &fb, &ab);
      if (CGraph* basePhase = pict_->GetGraph(pict_->IndexOfGraph(baseAmp) + 1)) CursorRecordValue(basePhase, &fb, &pb);
      pb = std::min(pb, 360.0);
      text += u'(' + (ab == 0 ? QStringLiteral("0") : TvNumberText(ab, 3)) + u' ' + ampTitle + QStringLiteral(" @ ") +
              (pb == 0 ? QStringLiteral("0") : TvNumberText(pb, 0)) + u' ' + phaseTitle + QStringLiteral(" )");
    }
    cursorBar_->SetText(2, text);
    // When the base measure has a graph, the date shown is the base's; otherwise it is that of the
    // active graph's measure.
    const CTV_Measure* dated = baseAmp ? base : MeasureOf(ampGraph);
    cursorBar_->SetText(0, dated ? StartDateText(dated->dataTime) : QString());
  } else {
    cursorBar_->SetText(2, QString());
    cursorBar_->SetText(0, QString());
  }
  const QString unitText = axes_ ? axes_->GetXAxis()->GetTitle() : QString();
  // Depends on the cursor alone, so the frequency appears even where the graph has no value. Unit
  // 1 shows two decimals, the other none.
  cursorBar_->SetText(1, placed ? TvNumberText(cursor_->GetFrequency(), unit_ == 1 ? 2 : 0) + u' ' + unitText
                                : QString());
  // The list looks the records up by the frequency in Hz (the unit is only the display's).
  if (readoutPanel_) {
    // A frequency of -1 tells the list that no cursor is placed.
    readoutPanel_->SetCursorValues(placed ? cursor_->GetFrequencyInHz() : -1.0, a, p, ab, pb, ampTitle, phaseTitle);
    readoutPanel_->viewport()->update();
  }
}

}  // namespace tvo
