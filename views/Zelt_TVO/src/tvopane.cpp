/*
 * Runs a chart pane: it turns keys, mouse, scroll bars and menu commands into changes of the
 * scales, the active graph, the cursor and the labels, and paints the picture through the
 * off-screen image_. A full paint reads the options, draws the picture, places the cursor and then
 * sets the scroll bars from the scales. Cursor moves and drag marks are drawn straight into
 * image_, which is then just shown again. The flags overlayOnly_, drawPending_ and cursorRelocate_
 * carry to the next paint which of these it has to do. Create must supply the owner, menus and
 * measures first, and hand labels wait in stores, by track key, while pictures change.
 */
#include "tvopane.h"

#include <QKeyEvent>
#include <QLibrary>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "Zelt_TVO/Zelt_TVO.h"
#include "data.h"
#include "dataattr.h"
#include "draw.h"
#include "menus.h"
#include "module.h"
#include "qx/paths.h"
#include "qx/ui/window.h"
#include "pictattr.h"
#include "qxshell/aboutdlg.h"
#include "uicontroller.h"

namespace tvo {

namespace {

// Upper limit of a line step in scroll bar units; a page smaller than this is used instead.
constexpr int kLineStepCap = 257;
// In logical units, since the hit tests receive points converted by ToLogical.
constexpr int kBandTolerance = 5;

// Undoes the page correction of setBar: its maximum of range - page + 1 plus page - 1 gives the
// range again.
int barMaximum(const QScrollBar* bar) { return bar->maximum() + bar->pageStep() - 1; }

// The last reachable position is range - page + 1, the rule of Windows scroll bars, so a page
// larger than the range leaves a bar that cannot move. The range is set before the value because
// Qt limits the value to the range in force.
void setBar(QScrollBar* bar, int page, int position) {
  page = std::clamp(page, 1, 2 * kTvScrollRange);
  bar->setPageStep(page);
  bar->setRange(0, std::max(0, kTvScrollRange - page + 1));
  bar->setValue(position);
}

}  // namespace

CTVPane::CTVPane() {
  hbar_ = new QScrollBar(Qt::Horizontal, this);
  vbar_ = new QScrollBar(Qt::Vertical, this);
  for (QScrollBar* b : {hbar_, vbar_}) {
    // Without this a click on a bar could take the focus, and the keys would no longer reach the
    // pane.
    b->setFocusPolicy(Qt::NoFocus);
    const int bar = b == hbar_ ? 0 : 1;
    // actionTriggered comes from the user's actions, not from setValue, so the updates made while
    // painting do not come back as scrolling.
    QObject::connect(b, &QScrollBar::actionTriggered, this, [this, b, bar](int action) {
      static constexpr int kCodes[] = {-1,        kTvLineDown,   kTvLineUp, kTvPageDown,
                                       kTvPageUp, kTvThumbTrack, kTvTop,    kTvBottom};
      if (action <= 0 || action >= static_cast<int>(std::size(kCodes))) return;
      // Qt emits the signal when the slider position has moved but the value has not, so this is
      // the wanted place. It must be read before the next statement puts the slider back to the
      // old value.
      const int position = b->sliderPosition();
      b->setSliderPosition(b->value());  // the pane decides where the bar stands
      OnScroll(bar, kCodes[action], 1, position);
    });
  }
  setFocusPolicy(Qt::ClickFocus);
  // Moves without a pressed button are needed too: the free cursor, the drag hints and the tool
  // tip follow the mouse.
  setMouseTracking(true);
}

CTVPane::~CTVPane() {
  ClearLabelStores();
}

// Moves the hand labels out of the graphs into the current store, which owns them from then on.
// Records are appended, so labels already waiting there stay. Meant to run before a picture's
// graphs go away, with RestoreLabels as the counterpart.
void CTVPane::StoreLabels() {
  CPict* p = GetPicture();
  if (!p) return;
  std::vector<TV_LabelStoreRecord>& store = stores_[size_t(labelStoreIndex_)];
  for (int i = 0; i < p->GetGraphCount(); ++i) {
    CGraph* g = p->GetGraph(i);
    std::vector<CLabel*> labels = g->TakeHandLabels();
    if (!labels.empty()) store.push_back({std::move(labels), g->GetTrackKey()});
  }
  // The drawing list still points to labels the graphs have given up, so it is emptied as well.
  p->ForgetLabels();
}

// Gives stored labels back to the graphs with the same track key. Labels that find no graph, or
// the whole store when there is no picture, are deleted at the end.
void CTVPane::RestoreLabels() {
  CPict* p = GetPicture();
  std::vector<TV_LabelStoreRecord>& store = stores_[size_t(labelStoreIndex_)];
  if (p)
    for (int i = 0; i < p->GetGraphCount(); ++i) {
      CGraph* g = p->GetGraph(i);
      const auto it = std::find_if(store.begin(), store.end(),
                                   [g](const TV_LabelStoreRecord& r) { return r.key == g->GetTrackKey(); });
      if (it == store.end()) continue;
      // Ownership passes to the graph here. The record's list must still be filled afterwards, as
      // the next statement walks it to enter the labels into the drawing list.
      g->AdoptHandLabels(it->labels);
      for (CLabel* l : it->labels) p->AddLabel(l, g);
      // Erasing drops the pointers without deleting the labels, which keeps the final clearing
      // away from those just handed over.
      store.erase(it);
    }
  ClearLabelStore(labelStoreIndex_);
}

void CTVPane::SetLabelStore(int index) {
  // Once the pane is created, choosing the store already in use does nothing; before that even the
  // same index goes through.
  if (index < 0 || index > 2 || (created_ && index == labelStoreIndex_)) return;
  labelStoreIndex_ = index;
  if (CCursor* c = GetCursor()) c->SetUnitSelector(index != 0 ? 2 : 1);
  Redraw();
}

void CTVPane::ClearLabelStore(int index) {
  if (index < 0 || index > 2) return;
  // The store holds plain pointers, so the labels have to be deleted before the list is cleared.
  for (TV_LabelStoreRecord& r : stores_[size_t(index)])
    for (CLabel* l : r.labels) delete l;
  stores_[size_t(index)].clear();
}

bool CTVPane::Create(QWidget* parent, QWidget* infoBar, CTV_UIController* owner, CTVMenuManager* menus,
                     CTV_SignalArray* measures) {
  // Checked before a member is touched, so a failed call leaves the pane unchanged. A language of
  // 0 counts as missing too.
  if (!parent || !infoBar || !owner || !menus || !measures || !owner->Language()) return false;
  owner_ = owner;
  menus_ = menus;
  measures_ = measures;
  infoBar_ = infoBar;
  setParent(parent);
  unsetCursor();
  setBar(hbar_, 65534, 0);
  // This position equals the maximum setBar computes for a page of 65534, so the vertical bar
  // starts at its lower end and the horizontal one at 0.
  setBar(vbar_, 65534, kTvScrollRange - 65534 + 1);
  show();
  return true;
}

HWND CTVPane::NotifyWindow() const { return owner_ ? owner_->Window() : nullptr; }

// Without an owner, or with a type other than Nyquist, the pane counts as a Bode chart.
int CTVPane::GetChartType() const { return owner_ && owner_->DiagramType() == DVT_NYQUIST ? 2 : 1; }

CTV_DataAttr* CTVPane::GetCurrentSettings() const {
  if (!owner_) return nullptr;
  if (GetChartType() == kChartTypeBode) return &owner_->Options().Bode();
  return &owner_->Options().Nyquist();
}

// Copies the options into the pane's own drawing attributes. It runs in every full paint, so a
// changed option shows after an ordinary update().
void CTVPane::RefreshAttrs() {
  if (!owner_) return;
  CTV_UIOptions& o = owner_->Options();
  auto* set = dynamic_cast<CTV_PictAttr*>(o.GetPictAttr());
  // When the options hold no picture attributes of this kind, the screen set is used, so set is
  // not null below.
  if (!set) set = &o.Screen();
  const CTV_PaneAttr::Values& pane = set->pane.v;
  pictAttr_.paneBrush = CGrBrush(pane.backColor);
  pictAttr_.panePen = CGrPen(1, pane.frameColor);
  pictAttr_.grid = pane.grid;
  // A line with points is drawn solid and its style is the shape of the marks.
  const auto style = [set](int i) {
    const CTV_LineAttr::Line& l = set->line.v[size_t(i)];
    TV_LineStyle s;
    // A width of 0 becomes 1. With points, style 3 gives a solid pen and marker 3; without points
    // it gives pen style 3 and marker 0.
    s.pen = CGrPen(std::max(l.width, 1), l.color, l.points ? qx::chart::PS_SOLID : l.style);
    s.marker = l.points ? l.style : 0;
    return s;
  };
  // Fixed places in the line table: 0 normal, 1 active, 2 base, 3 difference and 6 cursor.
  lineAttr_.normal = style(0);
  lineAttr_.active = style(1);
  lineAttr_.base = style(2);
  lineAttr_.activeChart = set->line.v[1].color;
  const CTV_LineAttr::Line& c = set->line.v[6];
  cursorAttr_.width = std::max(c.width, 1);
  cursorAttr_.colour = c.color;
  cursorAttr_.style = c.style;
  cursorAttr_.difference = CGrPen(std::max(set->line.v[3].width, 1), set->line.v[3].color);
  cursorAttr_.base = CGrPen(std::max(set->line.v[2].width, 1), set->line.v[2].color);
  cursorAttr_.textSizedMarks = set->GetDeviceKind() != 0;
  const auto label = [](const CTV_LabelAttr& a, TV_LabelStyle& s) {
    s.font = CGrFont(kAttrFontFace, a.v.textHeight, a.v.textColor);
    s.text = a.v.textColor;
    s.back = a.v.backColor;
    s.activeBack = a.v.activeBackColor;
  };
  label(set->handLabel, labelAttr_.first);
  label(set->autoLabel, labelAttr_.second);
  const TV_LabelOptions& lo =
      GetChartType() == kChartTypeBode ? o.User().bodeLabels : o.User().nyquistLabels;
  labelAttr_.orientation = lo.options.orientation;
  labelAttr_.showValue = lo.options.showValue != 0;
  labelAttr_.showFrequency = lo.options.showArgument != 0;
  const CTV_NyquistAttr& n = o.Nyquist();
  const TV_RangeRecord& f = n.Group(kGroupFreq);
  // View mode 1 stands for the whole data range, so the data limits apply; otherwise the chosen
  // view limits do.
  nyquistOptions_.lowFrequency = f.viewMode == 1 ? f.dataMin : f.viewMin;
  nyquistOptions_.highFrequency = f.viewMode == 1 ? f.dataMax : f.viewMax;
  // The cursor's vector from the centre to the point (the "current vector" switch).
  nyquistOptions_.radius = n.showCurrentVector != 0;
  nyquistOptions_.startLabel = n.showLabels != 0;
  nyquistOptions_.difference = n.showChangeVector != 0;
  nyquistOptions_.base = n.showReferenceVector != 0;
  nyquistOptions_.circle = n.showScatterCircle != 0;
  nyquistOptions_.tolerancePercent = n.hysteresis;
}

bool CTVPane::IsReady() const {
  const CPict* p = GetPicture();
  // States below 4 mean that the picture is not laid out and drawn yet; input handlers rely on
  // this test before they use graphs and scales.
  return p && p->GetGraphCount() > 0 && p->GetState() >= 4;
}

QRect CTVPane::PlotArea() const {
  const int w = width() - (vbar_->isVisible() ? vbar_->sizeHint().width() : 0);
  const int h = height() - (hbar_->isVisible() ? hbar_->sizeHint().height() : 0);
  return QRect(0, 0, std::max(0, w), std::max(0, h));
}

// Maps pixels to the kViewSize square, with y growing upwards. On a 400 x 200 plot the pixel (100,
// 50) becomes a quarter of kViewSize in x and three quarters in y. An empty plot gives (0, 0), and
// points outside the plot are not limited.
POINT CTVPane::ToLogical(QPoint device) const {
  const QRect r = PlotArea();
  if (r.width() <= 0 || r.height() <= 0) return {0, 0};
  return {static_cast<int>(static_cast<double>(device.x()) * kViewSize / r.width()),
          static_cast<int>(kViewSize - static_cast<double>(device.y()) * kViewSize / r.height())};
}

void CTVPane::resizeEvent(QResizeEvent*) {
  const int bw = vbar_->sizeHint().width(), bh = hbar_->sizeHint().height();
  hbar_->setGeometry(0, height() - bh, std::max(0, width() - bw), bh);
  vbar_->setGeometry(width() - bw, 0, bw, std::max(0, height() - bh));
  if (CPict* p = GetPicture()) {
    p->InvalidateDrawing();
    RelayoutPicture(true);
  }
}

// With reset the graphs are set up again, as a new size or visible range needs; without it just
// the drawing is marked stale. No repaint is asked for here, so callers do that themselves, except
// after a resize, which Qt paints anyway.
void CTVPane::RelayoutPicture(bool reset) {
  CPict* p = GetPicture();
  if (!p) return;
  if (reset)
    p->ResetGraphs();
  else
    p->InvalidateDrawing();
  cursorRelocate_ = true;
}

void CTVPane::paintEvent(QPaintEvent*) {
  const QRect r = PlotArea();
  CPict* p = GetPicture();
  if (r.isEmpty()) return;
  // The flags are taken and cleared before the work, so a request that arrives while painting
  // counts for the next paint.
  const bool overlay = overlayOnly_;
  overlayOnly_ = false;
  drawPending_ = false;
  // The short way needs a finished picture and an image of the present size; a request for it in
  // other cases falls through to the full drawing.
  if (overlay && p && p->GetState() >= 4 && image_.size() == r.size()) {
    QPainter(this).drawImage(0, 0, image_);
    return;
  }
  if (image_.size() != r.size()) image_ = QImage(r.size(), QImage::Format_RGB32);
  image_.fill(Qt::white);
  if (p) {
    RefreshAttrs();
    // The whole picture is drawn anew: the cursor's saved pixels are stale.
    if (CCursor* c = GetCursor()) {
      c->Show(nullptr, false);
      c->ReleaseSaved();
      // A cursor switched off still moves with its record but is drawn nowhere.
      c->SetEnabled(IsCursorToBeShown());
    }
    if (p->GetState() >= 4) p->InvalidateDrawing();
    ChartDC dc(&image_);
    p->Draw(&dc, RECT{0, 0, r.width(), r.height()});
    // Comes after the picture because the cursor lies on top of it and needs the state the drawing
    // has reached.
    DrawCursor(&dc);
  }
  // The ranges of the information bar follow the picture just drawn.
  if (p && p->GetState() >= 4) UpdateStatusLine();
  QPainter painter(this);
  painter.drawImage(0, 0, image_);
  if (p && p->GetGraphCount() > 0) {
    // The bars follow the scales, not the other way round: whatever OnScroll, a zoom or a drag did
    // to the range is shown here.
    UpdateScrollBar(0);
    UpdateScrollBar(1);
  }
}

// Answers true only when the active graph really changed. A null graph, one of another picture or
// the one already active gives false and no message.
bool CTVPane::SetActiveGraph(CGraph* graph, bool notify) {
  CPict* p = GetPicture();
  if (!p || !IsReady() || !graph || p->IndexOfGraph(graph) < 0 || p->IsActive(graph)) return false;
  cursorRelocate_ = true;
  {
    ChartDC dc(&image_);
    if (!image_.isNull()) tvo::SetChartMapMode(dc, RECT{0, 0, image_.width(), image_.height()});
    p->SetActiveGraph(image_.isNull() ? nullptr : &dc, graph);
  }
  // The picture may keep its old graph; listeners are still told, but no message is sent and no
  // drawing asked for.
  if (p->GetCurrentActive() != graph) {
    OnActiveChanged();
    return false;
  }
  // The whole drawing: the cursor is placed on the new graph, and its readout made, by its pass.
  drawPending_ = true;
  update();
  // SendMessageW returns after the window has handled the message, so the handler runs before
  // OnActiveChanged. The measure is null when none matches the graph.
  if (notify && NotifyWindow())
    SendMessageW(NotifyWindow(), tvoMessages().setActiveMeasure, reinterpret_cast<WPARAM>(static_cast<QWidget*>(this)),
                 reinterpret_cast<LPARAM>(MeasureOf(graph)));
  OnActiveChanged();
  return true;
}

// A cursor without a position goes to the first place, one marked for relocation is refreshed, and
// otherwise it is drawn again at its column. The mark is cleared only by the refresh. False means
// that no cursor stands on the drawing.
bool CTVPane::DrawCursor(ChartDC* dc) {
  CPict* p = GetPicture();
  CCursor* c = GetCursor();
  if (!dc || !p || !c || p->GetState() < 4 || !c->IsValid()) return false;
  if (c->GetPosition() == -1) {
    c->Move(dc, CCursor::kFirst, 0);
  } else if (cursorRelocate_) {
    c->Move(dc, CCursor::kRefresh, 0);
    cursorRelocate_ = false;
  } else {
    c->Move(dc, CCursor::kToColumn, c->GetPosition());
  }
  if (c->GetPosition() == -1) return false;
  UpdateCursorReadout();
  return true;
}

void CTVPane::UpdateOverlay() {
  // Only the cursor changed, unless the whole drawing is asked for already.
  overlayOnly_ = !drawPending_;
  update();
}

// Draws the move directly into image_, which is why an overlay update is enough. The answer tells
// whether the cursor moved; the arrow keys scroll the axis when it did not.
bool CTVPane::MoveCursor(int command, int step) {
  CPict* p = GetPicture();
  CCursor* c = GetCursor();
  if (!p || !c || !IsReady() || image_.isNull()) return false;
  ChartDC dc(&image_);
  // Cursor coordinates are logical, so the mapping has to be set on each new device context before
  // drawing.
  tvo::SetChartMapMode(dc, RECT{0, 0, image_.width(), image_.height()});
  const bool moved = c->Move(&dc, command, step);
  UpdateOverlay();
  if (moved) UpdateCursorReadout();
  return moved;
}

bool CTVPane::SetCursorType(bool second) {
  CCursor* c = GetCursor();
  if (!c || c->IsSecondMode() == second) return false;
  // With nothing on screen to correct, the mode is just stored. False therefore does not mean that
  // it stayed the same.
  if (!GetPicture() || !IsCreated() || !c->IsShown() || image_.isNull()) {
    c->SetSecondMode(second);
    return false;
  }
  ChartDC dc(&image_);
  tvo::SetChartMapMode(dc, RECT{0, 0, image_.width(), image_.height()});
  // Hidden in the old mode and shown in the new one; switched in between, so that the old shape is
  // the one taken off the image.
  c->Show(&dc, false);
  c->SetSecondMode(second);
  c->Show(&dc, true);
  UpdateOverlay();
  return true;
}

bool CTVPane::IsCursorFixed() const {
  if (!owner_) return false;
  const CTV_UserAttr& u = owner_->Options().User();
  return (GetChartType() == kChartTypeBode ? u.bodeCursor : u.nyquistCursor).fixed != 0;
}

bool CTVPane::IsCursorToBeShown() const {
  if (!owner_) return true;
  const CTV_UserAttr& u = owner_->Options().User();
  return (GetChartType() == kChartTypeBode ? u.bodeCursor : u.nyquistCursor).shown != 0;
}

bool CTVPane::CursorRecordValue(const CGraph* graph, double* frequency, double* value) const {
  const CCursor* c = GetCursor();
  const auto* g = dynamic_cast<const CGraphTrackRecord*>(graph);
  if (!c || !g || c->GetPosition() == -1 || g->GetMeasureCount() == 0) return false;
  const TrackRecord_tag* r = nullptr;
  // In a Nyquist chart the position counts records from the first visible one, limited to the
  // last: position 10 with first record 95 of 100 gives index 99. In a Bode chart it is a column,
  // so the record is found by frequency.
  if (GetChartType() == kChartTypeNyquist)
    r = g->GetMeasure(std::min(c->GetPosition() + g->GetFirstVisibleMeasure(), g->GetMeasureCount() - 1));
  else
    r = g->GetMeasure(g->FindMeasureIndex(c->GetFrequencyInHz()));
  if (!r) return false;
  *frequency = r->Freq;
  *value = CBodePict::IsPhaseGraph(graph) ? r->Phase : r->Ampl;
  return true;
}

CLabel* CTVPane::AddLabelAtCursor() {
  CPict* p = GetPicture();
  if (!p || !IsReady() || !GetCursor()) return nullptr;
  CGraph* g = p->GetCurrentActive();
  double f = 0, v = 0;
  if (!g || !CursorRecordValue(g, &f, &v)) return nullptr;
  // The graph owns the label, and the picture just lists it for drawing. Note the order of
  // arguments: value first, then frequency.
  CLabel* label = g->AddLabel(v, f, 0);
  if (!label) return nullptr;
  p->AddLabel(label, g);
  p->InvalidateDrawing();
  update();
  return label;
}

void CTVPane::RemoveLabelAtCursor() {
  CPict* p = GetPicture();
  CCursor* c = GetCursor();
  if (!p || !c || !IsReady() || c->GetPosition() == -1) return;
  CGraph* g = p->GetCurrentActive();
  // The search goes by the cursor's frequency, not by the mouse position.
  CLabel* label = g ? g->FindLabelNearFrequency(c->GetFrequencyInHz()) : nullptr;
  if (!label) return;
  // Off the drawing list first, then from its graph (which deletes it); the picture is drawn anew.
  std::vector<TV_LabelPair> keep;
  for (const TV_LabelPair& pair : p->GetLabels())
    if (pair.first != label) keep.push_back(pair);
  p->ForgetLabels();
  for (const TV_LabelPair& pair : keep) p->AddLabel(pair.first, pair.second);
  g->RemoveLabel(nullptr, label);
  p->InvalidateDrawing();
  update();
}

// Graph and measure belong together when the measure's position equals the graph's track key; the
// first match is taken, null if there is none.
CTV_Measure* CTVPane::MeasureOf(const CGraph* graph) const {
  if (!graph || !measures_) return nullptr;
  for (size_t i = 0; i < measures_->size(); ++i)
    if (static_cast<int64_t>(measures_->at(i)->Position()) == graph->GetTrackKey()) return measures_->at(i);
  return nullptr;
}

int CTVPane::ActivateMeasure(ULONG position) {
  CPict* p = GetPicture();
  if (!p) return 1;
  CGraph* g = p->FindGraphByKey(static_cast<int32_t>(position));
  if (!g) return 1;
  // The result is not used: 0 tells that the position has a graph, even if that graph was active
  // already. 1 means not found.
  SetActiveGraph(g, true);
  return 0;
}

// Marks the graph's measure as base and clears the flag on the others, so at most one is base. A
// null or unknown graph clears them all, and that is the case answered with true.
bool CTVPane::SetBaseMeasure(const CGraph* graph) {
  CTV_Measure* m = MeasureOf(graph);
  if (measures_)
    for (size_t i = 0; i < measures_->size(); ++i) measures_->at(i)->base = m && measures_->at(i) == m;
  update();
  return m == nullptr;
}

void CTVPane::SortByDate(bool descending) {
  CPict* p = GetPicture();
  if (!p) return;
  p->SortByDate(descending);
  cursorRelocate_ = true;
  // repaint() draws before returning, while update() would wait for the event loop.
  repaint();
}

// The first pair is the vertical data range, the second the horizontal one, and the last value the
// smallest width of the horizontal scale. A missing scale is skipped.
void CTVPane::SetScales(double a, double b, double c, double d, double e) {
  if (qx::chart::IScale* y = GetVerticalScale()) y->SetDataRange(a, b);
  if (qx::chart::IScale* x = GetXScale()) {
    x->SetDataRange(c, d);
    x->SetMinWidth(e);
  }
}

void CTVPane::SetFrequencyUnit(int unit) {
  unit_ = std::clamp(unit, 0, 2);
  // The unit also selects the label store, so hand labels stored under one unit stay apart from
  // those of another.
  labelStoreIndex_ = unit_;
  if (CCursor* c = GetCursor()) c->SetUnitSelector(unit_ == 1 ? 2 : 1);
}

void CTVPane::OnPictureState(int state) {
  // Below 2 the graphs are set up again; other states except 4 just make the drawing stale.
  if (state != 4) RelayoutPicture(state < 2);
  repaint();
  OnActiveChanged();
}

// ---- Commands ----

bool CTVPane::OnCommand(int command) {
  // True means that the command belongs to the pane, even when it could do nothing at the moment;
  // false leaves it to the caller. Cases that break need a repaint, and those that return have
  // asked for their own or changed nothing.
  CPict* p = GetPicture();
  qx::chart::IScale* x = GetXScale();
  qx::chart::IScale* y = GetVerticalScale();
  // The toggles for the cursor, the value and the argument below store this menu state as their
  // new setting.
  const int state = menus_ ? menus_->GetCommandState(command) : 0;
  const bool ready = IsReady();
  CTV_UserAttr* user = owner_ ? &owner_->Options().User() : nullptr;
  const bool bode = GetChartType() == kChartTypeBode;
  TV_CursorState* cursor = user ? (bode ? &user->bodeCursor : &user->nyquistCursor) : nullptr;
  TV_LabelOptions* labels = user ? (bode ? &user->bodeLabels : &user->nyquistLabels) : nullptr;
  switch (command) {
    case 32778:
      if (!x || !y || (x->GetViewMode() == 1 && y->GetViewMode() == 1 && p && p->GetState() < 2)) return true;
      x->SetViewMode(1);
      y->SetViewMode(1);
      Redraw();
      return true;
    case 32794:
    case 32800:
      if (qx::chart::IScale* s = command == 32794 ? x : y; s && ready) {
        s->SetViewMode(1);
        Redraw();
      }
      return true;
    case 32801:
    case 32802:
      if (y && ready) {
        // Kind 1 belongs to 32801 and the plus key, kind 2 to 32802 and the minus key. The centre
        // is the middle of the visible range, for example 40 for a view from 20 to 60.
        y->Zoom(command == 32801 ? 1 : 2, 2, (y->GetViewRangeMin() + y->GetViewRangeMax()) / 2);
        Redraw();
      }
      return true;
    case 32803: {
      double lo = 0, hi = 0;
      // The amplitudes are searched within the visible frequencies only; if none are found, the
      // vertical view stays.
      if (x && y && ready && p->GetAmplitudeRange(x->GetViewRangeMin(), x->GetViewRangeMax(), &lo, &hi)) {
        y->SetViewMode(2);
        y->SetViewRange(lo, hi);
        Redraw();
      }
      return true;
    }
    case 32808:
      if (cursor) cursor->shown = static_cast<uint8_t>(state);
      overlayOnly_ = false;  // the whole picture again, with or without the cursor
      break;
    case 32809:
    case 32810:
      if (cursor) cursor->fixed = command == 32809 ? 1 : 0;
      break;
    case 32814:
      AddLabelAtCursor();
      return true;
    case 32815:
      RemoveLabelAtCursor();
      return true;
    case 32816:
      if (p) {
        ChartDC dc(&image_);
        p->RemoveLabels(image_.isNull() ? nullptr : &dc, true, true);
      }
      break;
    case 32819:
    case 32820:
      if (labels) labels->kind = command == 32819 ? 0 : 1;
      break;
    case 32821:
    case 32822:
      if (labels) labels->options.orientation = command == 32821 ? 1 : 0;
      break;
    case 32823:
      if (labels) labels->options.showValue = static_cast<uint8_t>(state);
      break;
    case 32824:
      if (labels) labels->options.showArgument = static_cast<uint8_t>(state);
      break;
    default:
      return false;
  }
  update();
  return true;
}

// ---- Scrolling ----

void CTVPane::ResetScrollBar(int bar) { setBar(ScrollBar(bar), 2 * 65535, 0); }

void CTVPane::UpdateScrollBar(int bar) {
  qx::chart::IScale* s = bar == 0 ? GetXScale() : GetVerticalScale();
  if (!s) return;
  const double low = s->GetDataMin(), high = s->GetDataMax();
  const double lo = s->GetViewRangeMin(), hi = s->GetViewRangeMax();
  // Written as a negated test so that an undefined range (NaN) also ends here, before the division
  // below.
  if (!(high - low > 0) || s->GetViewMode() == 1) {
    ResetScrollBar(bar);
    return;
  }
  // For data from 0 to 100 and a view from 20 to 60 the page is 0.4 of kTvScrollUnits. The
  // horizontal position is 0.2 of it, counted from the low end; the vertical one is 0.4, counted
  // from the high end because that bar starts at the top.
  const double k = kTvScrollUnits / (high - low);
  const int page = static_cast<int>(std::ceil(std::clamp((hi - lo) * k, 1.0, 2.0 * kTvScrollRange)));
  const double position = bar == 0 ? k * (lo - low) : k * (high - hi);
  setBar(ScrollBar(bar), page, static_cast<int>(std::clamp(position, 0.0, double(kTvScrollRange))));
}

void CTVPane::SetBar(int bar, int page, int position) { setBar(ScrollBar(bar), page, position); }

bool CTVPane::ScrollTarget(int bar, int code, int count, int thumb, int* out) const {
  const QScrollBar* b = ScrollBar(bar);
  const int old = b->value(), page = b->pageStep();
  int position = old;
  switch (code) {
    case kTvLineUp:
      // With a page of 1000 a line step is 257, with a page of 100 it is 100, so a step does not
      // jump past unseen data.
      position = old - count * std::min(page, kLineStepCap);
      break;
    case kTvLineDown:
      position = old + count * std::min(page, kLineStepCap);
      break;
    case kTvPageUp:
      position = old - count * page;
      break;
    case kTvPageDown:
      position = old + count * page;
      break;
    case kTvTop:
      position = 0;
      break;
    case kTvBottom:
      position = barMaximum(b) - page + 1;
      break;
    case kTvThumbPosition:
    case kTvThumbTrack:
      position = thumb;
      break;
    default:
      return false;
  }
  *out = std::clamp(position, b->minimum(), b->maximum());
  return true;
}

// Turns a bar position into a view of unchanged width. For data 0 to 100, width 40 and k = 10,
// position 200 gives 20 to 60 horizontally and 40 to 80 vertically. Position 700 would give 70 to
// 110 and is moved back to 60 to 100. True needs a shift of more than one bar unit, here 0.1.
bool CTVPane::ScrolledWindow(int bar, int position, double lo, double hi, double width, double k, double start,
                             double* newLo, double* newHi) {
  double a = 0, b = 0;
  if (bar == 0) {
    a = lo + position / k;
    b = a + width;
  } else {
    b = hi - position / k;
    a = b - width;
  }
  if (a < lo) a = lo, b = lo + width;
  if (b > hi) b = hi, a = hi - width;
  *newLo = a;
  *newHi = b;
  return std::fabs(a - start) * k > 1.0;
}

void CTVPane::OnScroll(int bar, int code, int count, int thumb) {
  qx::chart::IScale* s = bar == 0 ? GetXScale() : GetVerticalScale();
  QScrollBar* b = ScrollBar(bar);
  // Mode 1 shows the whole range, so there is nothing to scroll.
  if (!s || !b || s->GetViewMode() == 1) return;
  const int old = b->value();
  int position = old;
  if (!ScrollTarget(bar, code, count, thumb, &position) || position == old) return;
  b->setValue(position);
  const double low = s->GetDataMin(), high = s->GetDataMax();
  const double lo = s->GetViewRangeMin(), hi = s->GetViewRangeMax();
  if (!(high - low > 0)) return;
  const double k = kTvScrollUnits / (high - low);
  double nlo = 0, nhi = 0;
  if (!ScrolledWindow(bar, position, low, high, hi - lo, k, lo, &nlo, &nhi)) return;
  s->SetViewMode(2);
  s->SetViewRange(nlo, nhi);
  // The visible range changed, so the graphs are set up again; the paint then sets the bar from
  // the scale.
  RelayoutPicture(true);
  update();
}

// ---- Keys and mouse ----

void CTVPane::keyPressEvent(QKeyEvent* event) {
  CPict* p = GetPicture();
  if (!p || !IsReady()) return;
  const bool ctrl = (event->modifiers() & Qt::ControlModifier) != 0;
  // A held key moves three steps at a time.
  const int step = event->isAutoRepeat() ? 3 : 1;
  // At least 1, because the up and down keys divide by it.
  const int per = std::max(1, p->GetGraphsPerTrack());
  CCursor* cursor = GetCursor();
  const bool cursorShown = cursor && cursor->IsShown();
  switch (event->key()) {
    case Qt::Key_PageUp:
      OnScroll(ctrl ? 1 : 0, kTvPageUp, step);
      break;
    case Qt::Key_PageDown:
      OnScroll(ctrl ? 1 : 0, kTvPageDown, step);
      break;
    case Qt::Key_Home:
    case Qt::Key_End:
      if (cursorShown) MoveCursor(event->key() == Qt::Key_Home ? CCursor::kFirst : CCursor::kLast, 0);
      break;
    case Qt::Key_Left:
    case Qt::Key_Right: {
      const bool left = event->key() == Qt::Key_Left;
      // When there is no cursor or it cannot move further, the key scrolls the axis instead.
      if (!cursor || !MoveCursor(left ? CCursor::kBack : CCursor::kForward, step))
        OnScroll(0, left ? kTvLineUp : kTvLineDown, step);
      break;
    }
    case Qt::Key_Up:
    case Qt::Key_Down: {
      const int i = p->IndexOfGraph(p->GetCurrentActive());
      // Goes to the first graph of the neighbouring track: with two graphs per track and graph 3
      // active, up gives 0 and down gives 4. The bounds check below stops at the ends, without
      // wrapping round.
      const int next = i < 0 ? 0 : (i / per + (event->key() == Qt::Key_Up ? -1 : 1)) * per;
      if (next >= 0 && next < p->GetGraphCount()) SetActiveGraph(p->GetGraph(next), true);
      break;
    }
    case Qt::Key_Insert:
      if (ctrl)
        AddLabelAtCursor();
      else if (cursorShown)
        MoveCursor(CCursor::kMiddle, 0);
      break;
    case Qt::Key_Delete:
      if (ctrl) RemoveLabelAtCursor();
      break;
    case Qt::Key_Asterisk:
      if (qx::chart::IScale* s = ctrl ? GetVerticalScale() : GetXScale()) {
        s->SetViewMode(1);
        Redraw();
      }
      break;
    case Qt::Key_Plus:
    case Qt::Key_Minus: {
      const int kind = event->key() == Qt::Key_Plus ? 1 : 2;
      if (ctrl) {
        if (qx::chart::IScale* s = GetVerticalScale()) s->Zoom(kind, 2, (s->GetViewRangeMin() + s->GetViewRangeMax()) / 2);
      } else if (qx::chart::IScale* s = GetXScale()) {
        // Zooming around a placed cursor keeps the point of interest in view; otherwise the middle
        // of the range is used.
        const double centre = cursor && cursor->GetPosition() != -1 ? cursor->GetFrequencyInHz()
                                                                    : (s->GetViewRangeMin() + s->GetViewRangeMax()) / 2;
        s->Zoom(kind, 2, centre);
      }
      Redraw();
      break;
    }
    case Qt::Key_Slash:
      if (ctrl) OnCommand(32803);
      break;
    case Qt::Key_I:
      if (ctrl) ShowAbout();
      break;
    default:
      break;
  }
}

void CTVPane::mousePressEvent(QMouseEvent* event) {
  CPict* p = GetPicture();
  setFocus();
  if (!p || !IsReady()) return;
  const POINT at = ToLogical(event->position().toPoint());
  const QPoint screen = event->globalPosition().toPoint();
  if (event->button() == Qt::LeftButton) {
    if (menus_) menus_->GetCommandState(0);  // a click ends the drop-down memory
    const bool ctrl = (event->modifiers() & Qt::ControlModifier) != 0;
    const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    if (p->HitPlotForward(at)) {
      if (ctrl) {
        AddLabelAtCursor();
      } else if (!shift) {
        // The search takes x relative to the axis origin, while y stays as it is.
        if (CGraph* g = p->FindNearestGraph(at.x - p->GetAxisOrigin(nullptr).x, at.y)) {
          SetActiveGraph(g, true);
          if (GetCursor()) MoveCursorTo(at);
        }
      }
    }
    // One axis is dragged at a time: a vertical drag under way keeps the horizontal one from
    // starting.
    if (!IsYDragging())
      if (CDragScale* d = GetDragX()) d->BeginDrag(at);
    YDragBegin(at);
    if (shift) RemoveLabelAtCursor();
    return;
  }
  if (event->button() != Qt::RightButton || !created_) return;
  if (p->HitPlot(at)) {
    // A fixed cursor goes to the point's argument (it stays on the active curve, which does not
    // change).
    if (GetCursor() && IsCursorFixed()) MoveCursorTo(at);
    OnPlotMenu(screen);
  }
  else if (p->HitXBand(at, kBandTolerance, kBandTolerance))
    OnXAxisMenu(screen);
  else if (p->HitYBand(at, kBandTolerance, kBandTolerance) >= 0)
    OnYAxisMenu(screen);
}

void CTVPane::mouseMoveEvent(QMouseEvent* event) {
  CPict* p = GetPicture();
  if (!p || !IsReady() || image_.isNull()) return;
  const POINT at = ToLogical(event->position().toPoint());
  const bool down = (event->buttons() & Qt::LeftButton) != 0;
  CDragScale* dx = GetDragX();
  // Remembered before OnMouseMove below, which may change the drag state; the vertical hints are
  // skipped for the move as it began.
  const bool xDragging = dx && dx->IsDragging();
  if (!xDragging && !IsYDragging() && GetChartType() == kChartTypeBode && GetCursor() && !IsCursorFixed() &&
      p->HitPlotForward(at))
    MoveCursor(CCursor::kToColumn, at.x);
  ChartDC dc(&image_);
  tvo::SetChartMapMode(dc, RECT{0, 0, image_.width(), image_.height()});
  if (dx) dx->OnMouseMove(&dc, at, down);
  if (!xDragging) YDragHover(&dc, at, down);
  if (dx && (dx->IsHovering() || dx->IsDragging()))
    setCursor(Qt::SizeHorCursor);
  else if (IsYDragShown() || IsYDragging())
    setCursor(Qt::SizeVerCursor);
  else
    unsetCursor();
  if (hasToolTip_ && !(dx && dx->IsDragging()) && !IsYDragging()) {
    // A copy, because the caption search takes the point by pointer and may change it.
    POINT q = at;
    QString text;
    const bool found = p->FindCaptionAt(&q, &text);
    toolTip_.Follow(this, found, text);
  }
  UpdateOverlay();
}

void CTVPane::mouseReleaseEvent(QMouseEvent* event) {
  CPict* p = GetPicture();
  if (event->button() != Qt::LeftButton || !p || image_.isNull()) return;
  bool changed = false;
  {
    ChartDC dc(&image_);
    tvo::SetChartMapMode(dc, RECT{0, 0, image_.width(), image_.height()});
    if (CDragScale* d = GetDragX(); d && d->IsDragging()) changed = d->Apply(&dc);
    YDragEnd(&dc);
  }
  // The graphs are set up again only if the drag really gave a new range.
  if (changed) RelayoutPicture(true);
  update();
}

void CTVPane::leaveEvent(QEvent*) {
  if (image_.isNull()) return;
  {
    ChartDC dc(&image_);
    tvo::SetChartMapMode(dc, RECT{0, 0, image_.width(), image_.height()});
    if (CDragScale* d = GetDragX()) d->EndHover(&dc);
    // A point far outside the chart hits no axis band and so ends the vertical hint; a running
    // drag is left alone.
    if (!IsYDragging()) YDragHover(&dc, POINT{-100000, -100000}, false);
  }
  unsetCursor();
  UpdateOverlay();
}

void CTVPane::OnXAxisMenu(QPoint screen) {
  if (!menus_ || !owner_) return;
  menus_->ShowContext(owner_->DiagramType() == DVT_BODE ? 32840 : 32779, screen, true, NotifyWindow());
}

void CTVPane::OnYAxisMenu(QPoint screen) {
  if (menus_) menus_->ShowContext(32780, screen, true, NotifyWindow());
}

void CTVPane::OnPlotMenu(QPoint screen) {
  CPict* p = GetPicture();
  if (!menus_ || !p) return;
  const CTV_Measure* m = MeasureOf(p->GetCurrentActive());
  const bool base = m && m->base;
  if (owner_) {
    CTV_UserAttr& u = owner_->Options().User();
    // Set before the menu opens, so that its cursor items refer to the diagram on display.
    owner_->Options().activeCursorState = GetChartType() == kChartTypeBode ? &u.bodeCursor : &u.nyquistCursor;
  }
  // Exactly one of the two items is enabled: 32836 while the active measure is not the base, 32837
  // while it is.
  menus_->EnableItem(32842, 32836, !base);
  menus_->EnableItem(32842, 32837, base);
  menus_->ShowContext(32842, screen, true, NotifyWindow());
}

// ---- Version and About ----

int CTVPane::GetVersionText(QString* text) const {
  if (!text) return 1;
  char digits[64];
  std::snprintf(digits, sizeof digits, "%d.%d.%d.%d", TVO_VERSION_MAJOR, TVO_VERSION_MINOR, TVO_VERSION_PATCH,
                TVO_VERSION_TWEAK);
  *text = tvoText(owner_ ? owner_->Language() : LANGID{1033}, 5029) + QString::fromLatin1(digits);
  return 0;
}

void CTVPane::ShowAbout() {
  if (!owner_) return;
  // The low ten bits of a language identifier are the primary language, and 25 is Russian: 1049 &
  // 0x3FF = 25. Russian of any region gives 1049, everything else 1033, US English.
  const LANGID language = (owner_->Language() & 0x3FF) == 25 ? 1049 : 1033;
  const std::u16string title = tvoText(language, 5028).toStdU16String();
  const std::u16string maker = tvoText(language, 5030).toStdU16String();
  QString versionText;
  const bool hasVersion = GetVersionText(&versionText) == 0;
  const std::u16string version = versionText.toStdU16String();
  // Static, so the path is worked out on the first call and the library object is shared by later
  // ones.
  static QLibrary library(QString::fromStdString(
      (qx::installDir() / "lib" / "qx" / (std::string(qx::kAboutLibraryName) + ".so")).string()));
  auto show = reinterpret_cast<PFN_ShowAboutDlg>(library.resolve("ShowAboutDlg"));
  // Without the library or its entry point no dialog appears, and the user gets no message.
  if (!show) return;
  const std::u16string empty;
  // The record holds pointers into the local strings above, so they must stay alive until show
  // returns, and the dialog must not keep them afterwards.
  const AboutInfo info{static_cast<QWidget*>(this),
                       language,
                       empty.c_str(),
                       empty.c_str(),
                       title.c_str(),
                       hasVersion ? version.c_str() : nullptr,
                       maker.c_str()};
  show(&info);
}

}  // namespace tvo
