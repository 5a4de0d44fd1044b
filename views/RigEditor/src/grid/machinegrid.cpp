// The machine grid: layout, filling from the data objects, regimes, selection
// and keys.
#include "machinegrid.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPalette>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "gridcells.h"
#include "gridfilter.h"
#include "gridrules.h"
#include "langstrings.h"
#include "qx/cnumber.h"

namespace rigeditor {

using qx::grid::CellStyle;

namespace {

// Header texts by column.
constexpr UINT kHeaderIds[COL_COLUMNS_COUNT] = {
    0,    1000, 1082, 1001, 1003, 1004, 1014, 1015, 1016, 1017, 1005,
    1006, 1007, 1008, 1009, 1010, 1011, 1012, 1210, 1211, 1212, 1213,
    1214, 1215, 1018, 1019, 1020, 1021, 1022, 0,    1023, 1024, 1025,
    1026, 1027, 1028, 1029, 1030, 1031, 1032, 1033, 1056};
// Columns whose header cell setupColumns turns into an expand button; buttonClicked sends a
// first-button click on row 0 to applyHead.
constexpr int kHeads[] = {3, 6, 10, 15, 18, 24, 25, 33};
// Text of the note fillPointBlock puts on a measurement cell the rules lock while the grid is in
// the edit regime.
constexpr UINT kNoteLocked = 1066;
const QColor kShadow(0x80, 0x80, 0x80); // the button shadow colour

// COLORREF keeps red in the lowest byte and blue in the third, so red 0x10, green 0x20, blue 0x30
// gives 0x00302010. The top byte stays zero.
COLORREF toColorRef(const QColor &c) {
  return static_cast<COLORREF>(c.red()) |
         (static_cast<COLORREF>(c.green()) << 8) |
         (static_cast<COLORREF>(c.blue()) << 16);
}

QString q(const std::string &s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
QString fmt(const char *f, double v) {
  char buf[64];
  qx::snprintfC(buf, sizeof buf, f, v);
  return QString::fromLatin1(buf);
}
QString num(long v) { return QString::number(v); }
// A fixed text field, cut at its first terminator and at most max bytes.
std::string field(const char *data, size_t size, size_t max) {
  // The bounds are tested before data[n] is read, so an array filled to its end without a
  // terminator is not overrun. With a max of size - 1 the last byte is never part of the text.
  size_t n = 0;
  while (n < size && n < max && data[n])
    ++n;
  return std::string(data, n);
}
// A stored count other than 2, such as 0 or 3, is shown as one channel, so the result can index
// the two channel slots directly.
int channelsOf(const CPoint &p) { return p.record().channels == 2 ? 2 : 1; }
// The layout's row count includes the filter row, which is not part of the joined block. Row 0 is
// the header, so a filter row of 0 means there is none. A count of 7 with a filter row gives 6.
int blockRows(const CPoint &p) {
  return p.rows().count - (p.rows().filter ? 1 : 0);
}

// Returns a borrowed pointer, or null when the point yields no signal or filter. Both interface
// references taken here are released before returning, so callers must not release the result.
CFilter *filterOf(CPoint &p) {
  ISignal *s = nullptr;
  if (FAILED(p.Signal(&s)) || !s)
    return nullptr;
  IFilter *f = nullptr;
  s->GetFilter(&f);
  s->Release();
  CFilter *impl = implOf<CFilter>(f);
  if (f)
    f->Release(); // the point's signal view keeps the filter view
  return impl;
}

// A point without a filter counts as not hidden; callers that need an actual filter row test
// rows().filter as well.
bool filterHidden(CPoint &p) {
  CFilter *f = filterOf(p);
  return f && f->hiddenRow;
}

} // namespace

// One window takes lines * 2.56 samples: 400 lines need 1024, so 1023 samples give 0 and 1024 go
// on to SpectrumAverages. The 64-bit casts keep the comparison clear of unsigned wrap-around.
long spectrumAverages(const SignalRecord &s) {
  // Fewer samples than one window, or an overlap above 100 %, make none.
  if (static_cast<int64_t>(s.samples) < static_cast<int64_t>(s.lines * 2.56))
    return 0;
  // A negative count from SpectrumAverages is shown as 0.
  return std::max(0L, SpectrumAverages(static_cast<long>(s.samples),
                                       static_cast<long>(s.lines),
                                       static_cast<long>(s.overlap)));
}

// ---- CMachinePos ----

void CMachinePos::bind(CElementArray *elements) {
  // Binding places the position on the first point at once, so a new CMachinePos can be read
  // without a call to firstPoint. With a null array there is no point and the accessors answer
  // null.
  elements_ = elements;
  firstPoint();
}

// Starts one before the first point, since nextPoint advances before it answers; its first step
// makes pointIndex 0.
bool CMachinePos::firstPoint() {
  elementIndex = 0;
  pointIndex = -1;
  parameterIndex = 0;
  return nextPoint();
}

// Moves on in element order and resets the parameter index for the new point. When the elements
// run out it returns false with elementIndex one past the last and pointIndex at -1, so firstPoint
// is needed before the position is used again.
bool CMachinePos::nextPoint() {
  if (!elements_)
    return false;
  while (elementIndex >= 0 &&
         static_cast<size_t>(elementIndex) < elements_->size()) {
    CElement *e = elements_->at(static_cast<size_t>(elementIndex));
    CPointArray *points = e ? e->existingPoints() : nullptr;
    if (!points)
      return false;
    // From a pointIndex of -1 this tests 0 against the size, so an element whose point array is
    // empty fails here and is stepped over.
    if (static_cast<size_t>(pointIndex + 1) < points->size()) {
      ++pointIndex;
      parameterIndex = 0;
      return true;
    }
    ++elementIndex;
    pointIndex = -1;
  }
  return false;
}

// The accessors from here to parameter() build on one another and look up the indices anew on each
// call. A null at one level gives null at the levels below it, and no pointer is cached across a
// change of the arrays.
CElement *CMachinePos::element() const {
  return elements_ && elementIndex >= 0
             ? elements_->at(static_cast<size_t>(elementIndex))
             : nullptr;
}
CPointArray *CMachinePos::points() const {
  CElement *e = element();
  return e ? e->existingPoints() : nullptr;
}
CPoint *CMachinePos::point() const {
  CPointArray *p = points();
  return p && pointIndex >= 0 ? p->at(static_cast<size_t>(pointIndex))
                              : nullptr;
}
CParameterArray *CMachinePos::parameters() const {
  CPoint *p = point();
  return p ? p->existingParameters() : nullptr;
}
CParameter *CMachinePos::parameter() const {
  CParameterArray *a = parameters();
  return a && parameterIndex >= 0 ? a->at(static_cast<size_t>(parameterIndex))
                                  : nullptr;
}
bool CMachinePos::firstParameter() {
  parameterIndex = 0;
  return parameter() != nullptr;
}
// On the last parameter it returns false and leaves the index there, so parameter() still answers
// that one.
bool CMachinePos::nextParameter() {
  CParameterArray *a = parameters();
  if (!a || static_cast<size_t>(parameterIndex + 1) >= a->size())
    return false;
  ++parameterIndex;
  return true;
}

// Tries the current point first, then scans from the start. The scan moves this position: on a hit
// it rests on the found point, so element() and parameters() then belong to that row. Rows are
// half-open: a block with first 10 and count 7 covers 10 to 16, filter row included. The channel
// is written only when a point is found.
CPoint *CMachinePos::pointAtRow(LONG row, int *channel) {
  auto answer = [&](CPoint *p) {
    if (channel)
      *channel =
          p->record().channels == 2 && row >= p->rows().secondChannel ? 1 : 0;
    return p;
  };
  if (CPoint *p = point();
      p && row >= p->rows().first && row < p->rows().first + p->rows().count)
    return answer(p);
  for (bool ok = firstPoint(); ok; ok = nextPoint()) {
    CPoint *p = point();
    if (element() && element()->convolute() != 0)
      continue; // a collapsed element shows no block
    if (p && row >= p->rows().first && row < p->rows().first + p->rows().count)
      return answer(p);
  }
  return nullptr;
}

// A current point that owns this filter row is used without a scan. Otherwise pointAtRow finds the
// block containing the row, which may move the position.
CFilter *CMachinePos::filterAtRow(LONG row) {
  CPoint *p = point();
  if (!(p && p->rows().filter == row))
    p = pointAtRow(row);
  return p ? filterOf(*p) : nullptr;
}

// The indices are not moved, so after a deletion pointIndex names the point that followed, if
// there was one. Renumbering and a new row layout are left to the caller.
bool CMachinePos::removePoint() {
  CPointArray *a = points();
  if (!a || pointIndex < 0 || static_cast<size_t>(pointIndex) >= a->size())
    return false;
  return SUCCEEDED(a->DeleteAt(pointIndex));
}

// ---- CMachineGridWnd ----

CMachineGridWnd::CMachineGridWnd(QWidget *parent) : GridView(parent) {
  // Default until SetCellsColor replaces it.
  readOnlyColour_ = toColorRef(QApplication::palette().color(QPalette::Button));
  groupVisible_.fill(true);
  // Choice list of the signal type cell when there is no template or its list is empty; see
  // fillPointBlock.
  fallbackNames_.addOrReplace(0xFFFFFFFF, "-");
  grid().setHooks(this);
  // The control ids, their two pictures and the plus-minus flag. The fill code writes these ids
  // into CellStyle::control, so an id used there has to be registered here or below.
  const std::tuple<int, int, int, bool> pictures[] = {
      {kCellHeadButton, 145, -1, true},  {kCellPointName1, 138, -1, false},
      {kCellPointName2, 139, -1, false}, {kCellBandName, 140, -1, false},
      {kCellParamCount, 307, -1, false}, {kCellElement, 145, 144, true},
      {kCellParamName, 143, -1, false},  {kCellLevelCount, 147, -1, false}};
  for (const auto &[id, first, second, plusMinus] : pictures)
    registerControl(id,
                    std::make_unique<CBitmapBtnEdit>(first, second, plusMinus));
  registerControl(kCellDropTree,
                  std::make_unique<CDropTreeStatic>(this, this, false));
  registerControl(kCellDropList, std::make_unique<CDropListStatic>(this, this));
  // The kit's edit cell, without buttons but with the refused characters.
  registerControl(qx::grid::kControlEdit,
                  std::make_unique<CBitmapBtnEdit>(-1, -1, false));
  // This id has to stay bound to a CFilterCellWrapper: fillAll and filterCell cast the control to
  // that type and use the result directly.
  registerControl(kCellFilter, std::make_unique<CFilterCellWrapper>(this));
  setShowGrid(true);
  viewport()->setMouseTracking(true);
  commentTimer_.setInterval(500);
  QObject::connect(&commentTimer_, &QTimer::timeout, viewport(),
                   [this] { commentTimerFired(); });
}

CMachineGridWnd::~CMachineGridWnd() {
  // Detaches the hooks before the members and the base class go, so the model cannot call back
  // into a partly destroyed window.
  grid().setHooks(nullptr);
}

int CMachineGridWnd::filterGridCount() const {
  auto *w = dynamic_cast<const CFilterCellWrapper *>(control(kCellFilter));
  return w ? w->handedOut() : 0;
}

std::string CMachineGridWnd::name(ULONG kind, ULONG id) const {
  return host_ ? host_->typeLists().nameOf(kind, id) : std::string();
}

// Sets the control of the cell and returns its style for the caller to complete, so the last call
// for a cell decides its control. A position without a style yields a shared scratch style, reset
// on each such call, and what is written to it shows nowhere. fillTransducer holds several of
// these references at once, so styleRef must not invalidate earlier ones.
CellStyle &CMachineGridWnd::cell(int row, int column, int control) {
  static CellStyle scratch;
  CellStyle *s = grid().styleRef(row, column);
  if (!s)
    return scratch = CellStyle();
  s->control = control;
  return *s;
}

// Picks the control of a choice cell by regime: a drop list throughout in the edit regime, a drop
// list just for the sensor and rotation columns in the transducer regime, static text otherwise.
// The cells take it when they are filled, so a regime change needs a new fill.
int CMachineGridWnd::choiceControl(int column) const {
  if (regime_ == EN_REGIME_EDIT)
    return kCellDropList;
  if (regime_ == EN_REGIME_VIEW_ENABLE_TR_EDIT &&
      (column == COL_SENSOR || column == COL_ROTATION))
    return kCellDropList;
  return qx::grid::kControlStatic;
}

void CMachineGridWnd::setupColumns() {
  qx::grid::GridModel &m = grid();
  m.setColumnCount(COL_COLUMNS_COUNT);
  m.baseStyle().control = qx::grid::kControlStatic;
  m.setColumnHidden(0, true);
  // One header cell covers COL_CONTROL_41 and the column after it.
  m.setSpan(0, COL_CONTROL_41, 1, 2);
  CLangStrings &strings = CLangStrings::instance();
  for (int c = 1; c < COL_COLUMNS_COUNT; ++c) {
    CellStyle &s = cell(0, c, qx::grid::kControlStatic);
    s.value = kHeaderIds[c] ? q(strings.Load(kHeaderIds[c])) : QString();
    s.alignment = Qt::AlignCenter;
  }
  for (int h : kHeads) {
    CellStyle &s = cell(0, h, kCellHeadButton);
    // 2 marks an open button and 1 a closed one, the same values fillAll gives the element cells.
    s.setAttribute(UA_EXPAND_STATE, 2);
  }
}

// Switches the grid to other data. The columns are set up before rebuild because the fill writes
// into them, and the update lock spans the whole sequence so that one redraw shows the result. The
// previous lock state is put back at the end, which lets a caller hold its own lock around this.
void CMachineGridWnd::Attach(CElementArray *elements, MachineGridHost *host) {
  elements_ = elements;
  host_ = host;
  if (rules_)
    rules_->Reset();
  // The grid is a drop target of row drags.
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  // Records made for what was shown before never apply to these data.
  undo_.Clear();
  // A value refused in the former data would otherwise hold the current cell in place, as
  // currentCellChanged returns to it while this is false.
  currentValid = true;
  qx::grid::GridModel &m = grid();
  const bool was = m.lockUpdate(true);
  if (host_) {
    rangeTypeNames_.clear();
    CLangStrings &s = CLangStrings::instance();
    // Range type ids and their text ids. The list must be ready before rebuild, since
    // fillParameters takes both the shown name and the drop list from it.
    const std::pair<ULONG, UINT> names[] = {
        {1, 1059}, {2, 1060}, {3, 1061}, {4, 1013}, {5, 1046}};
    for (const auto &[id, text] : names)
      rangeTypeNames_.addOrReplace(id, s.Load(text));
  }
  setupColumns();
  rebuild();
  for (int g = 0; g < 10; ++g)
    showGroup(g, groupVisible_[g]);
  CollapseGroups(0);
  const std::pair<int, int> widths[] = {{1, 100},  {2, 50},   {6, 120},
                                        {10, 110}, {11, 100}, {15, 100},
                                        {17, 100}, {24, 90},  {25, 120}};
  for (const auto &[c, w] : widths)
    m.setColumnWidth(c, w);
  if (host_ && host_->language() == 1049) {
    QFont f("Arial");
    f.setPixelSize(12);
    m.baseStyle().font = f;
    for (int c = 0; c < m.columns(); ++c)
      if (CellStyle *s = m.styleRef(0, c))
        s->font = f;
  }
  m.lockUpdate(was);
  m.redraw();
  setFocus();
}

// During a batch it just lays out the rows again and returns that result; the cells stay as they
// were until a later fill. Code that then asks a point for its rows still gets current numbers.
// Outside a batch the grid is rebuilt under the update lock and 0 is returned.
LONG CMachineGridWnd::Refill() {
  if (!elements_)
    return 0;
  if (batch)
    return elements_->layoutRows();
  qx::grid::GridModel &m = grid();
  const bool was = m.lockUpdate(true);
  rebuild();
  m.lockUpdate(was);
  m.redraw();
  return 0;
}

// The order matters: numberPoints and layoutRows first, because the spans, the fill and the
// heights below read the row numbers they assign. layoutRows returns the last row, so a result of
// 12 makes 13 rows with the header.
void CMachineGridWnd::rebuild() {
  qx::grid::GridModel &m = grid();
  m.clearDataRows();
  if (!elements_) {
    // Without data the grid shows the header and one empty row.
    m.setRowCount(2);
    return;
  }
  elements_->numberPoints();
  const LONG last = elements_->layoutRows();
  m.setRowCount(last + 1);
  m.setColumnHidden(0, true);
  for (const auto &e : elements_->items()) {
    // The element cell is joined over the rows of its points: firstRow 1 and lastRow 6 span 6
    // rows. A collapsed element with equal first and last row spans one and gets no bottom line.
    m.setSpan(e->firstRow, COL_ELEMENT, e->lastRow - e->firstRow + 1, 1);
    CellStyle &s = cell(e->firstRow, COL_ELEMENT, kCellElement);
    s.value = q(field(e->name().data(), e->name().size(), kNameSize - 1));
    s.alignment = Qt::AlignLeft | Qt::AlignVCenter;
    if (e->lastRow > e->firstRow)
      s.border[qx::grid::kBottom] = kShadow;
  }
  fillAll();
  setRowHeights();
}

void CMachineGridWnd::fillAll() {
  auto *filters = dynamic_cast<CFilterCellWrapper *>(controlRef(kCellFilter));
  // beginFill and endFill bracket the fill, and the early return below closes the bracket too.
  // Sub-grids are handed out in between, through filterCell.
  filters->beginFill();
  if (!elements_) {
    filters->endFill();
    return;
  }
  // The shown number runs across the elements and also counts the points of collapsed ones, so
  // collapsing changes no number: after a collapsed element with 3 points the next point still
  // shows 4.
  ULONG number = 1;
  for (const auto &e : elements_->items()) {
    CPointArray *points = e->existingPoints();
    if (!points)
      continue;
    for (const auto &p : points->items()) {
      if (e->convolute() == 0) {
        fillPointBlock(*p, *e, true);
        cell(p->rows().first, COL_NUMBER, qx::grid::kControlStatic).value =
            num(static_cast<long>(number));
      }
      ++number;
    }
    // An element whose point array is empty gets no expand button, as there is nothing to open.
    if (points->size() > 0)
      cell(e->firstRow, COL_ELEMENT, kCellElement)
          .setAttribute(UA_EXPAND_STATE, e->convolute() ? 1 : 2);
  }
  // Sub-grids this fill did not hand out show nowhere.
  filters->endFill();
  if (host_)
    host_->updateCommands();
}

// Id 0 stands for no model and is not searched for. The result is borrowed from models_ and is
// null when nothing matches.
CTransModel *CMachineGridWnd::findModel(ULONG id) const {
  if (id == 0 || !models_)
    return nullptr;
  for (const auto &m : models_->items())
    if (m->modelId() == id)
      return m.get();
  return nullptr;
}

void CMachineGridWnd::fillTransducer(CPoint &point, int channel, int row,
                                     ULONG notUsed) {
  (void)notUsed;
  TransducerRecord &t = point.transducer(static_cast<size_t>(channel));
  CTransModel *model = findModel(t.modelId);
  CellStyle &c6 = cell(row, COL_SENSOR, choiceControl(COL_SENSOR));
  c6.choiceList = q(modelNames_.joinedNames());
  // With no model found, the name list is asked for the entry of EN_INVALID_TRANSDUCER; if it has
  // none, the cell stays empty.
  const ULONG shown = model ? model->modelId() : EN_INVALID_TRANSDUCER;
  const std::string *n = modelNames_.nameOf(shown);
  c6.value = n ? q(*n) : QString();
  c6.setAttribute(UA_STATE_ICON,
                  model && model->modelId() != EN_INVALID_TRANSDUCER ? 148
                                                                     : 308);
  CellStyle &c7 = cell(row, COL_SENSOR_1, qx::grid::kControlEdit);
  CellStyle &c8 = cell(row, COL_SENSOR_2, qx::grid::kControlEdit);
  CellStyle &c9 = cell(row, COL_SENSOR_3, qx::grid::kControlEdit);
  // With a model, the first cell reads like "100.00 A / B", A being the sensor unit and B the
  // sensitivity unit, and the displacement is shown in the sensor unit.
  if (model && model->modelId() != EN_INVALID_TRANSDUCER) {
    ULONG sensorUnit = 0, sensitivityUnit = 0;
    model->get_SensorUnit(&sensorUnit);
    model->get_SensitivityUnit(&sensitivityUnit);
    c7.value =
        QString("%1 %2 / %3")
            .arg(fmt("%.2f", t.sensitivity), q(name(kUnitTypes, sensorUnit)),
                 q(name(kUnitTypes, sensitivityUnit)));
    c8.value = QString("%1 %2").arg(fmt("%.2f", t.displacement),
                                    q(name(kUnitTypes, sensorUnit)));
  } else {
    // Without a usable model the serial in the record itself becomes "-", so this fill writes to
    // the data as well as to the cells. The serial cell below is read after that and shows the
    // same dash.
    c7.value = c8.value = "-";
    std::memset(t.serial, 0, sizeof t.serial);
    t.serial[0] = '-';
  }
  c9.value = q(field(t.serial, sizeof t.serial, sizeof t.serial - 1));
}

// Writes one parameter per group of rows, beginning at the block's first row. With firstRow 10 and
// per 2, the third parameter starts at row 14. The rows must already be laid out and joined;
// fillPointBlock does the joining before it calls this.
void CMachineGridWnd::fillParameters(CPoint &point, int firstRow, int per) {
  CParameterArray *params = point.existingParameters();
  const size_t n = params ? params->size() : 0;
  for (size_t i = 0; i < n; ++i) {
    const ParameterRecord &r = params->at(i)->record();
    const int row = firstRow + static_cast<int>(i) * per;
    const bool band = r.bandParam == EN_BP_BAND;
    CellStyle &c25 =
        cell(row, COL_CONTROL_1, band ? kCellBandName : kCellParamName);
    c25.value = q(field(r.name, sizeof r.name, kNameSize - 1));
    cell(row, COL_CONTROL_2, choiceControl(COL_CONTROL_2)).value =
        q(name(kUnitTypes, r.unitType));
    CellStyle &c27 = cell(row, COL_CONTROL_3, choiceControl(COL_CONTROL_3));
    if (band) {
      c27.choiceList = q(rangeTypeNames_.joinedNames());
      const std::string *rn = rangeTypeNames_.nameOf(r.rangeType);
      c27.value = rn ? q(*rn) : QString();
    } else {
      c27.value = "-";
    }
    // The central frequency and the harmonic have a meaning just for bands given as a deviation;
    // other parameters show "-" in both cells, and the harmonic cell loses its drop list.
    const bool relative =
        band && (r.rangeType == E_BAND_RANGES_ABSDEVIATION_HZ ||
                 r.rangeType == E_BAND_RANGES_RELDEVIATION_COEF);
    cell(row, COL_CONTROL_41, qx::grid::kControlEdit).value =
        relative ? fmt("%.2f", r.centralFrequency) : "-";
    cell(row, COL_CONTROL_42,
         relative ? choiceControl(COL_CONTROL_42) : qx::grid::kControlEdit)
        .value = relative ? QString("N%1").arg(r.harmonic) : "-";
    // Peak and peak-to-peak bands have no frequency limits, and neither has a parameter that is
    // not a band.
    const bool bounds = band && r.rangeType != E_BAND_RANGES_PEAKPEAK &&
                        r.rangeType != E_BAND_RANGES_PEAK;
    cell(row, COL_CONTROL_5, qx::grid::kControlEdit).value =
        bounds ? fmt("%.2f", r.lowFrequency) : "-";
    cell(row, COL_CONTROL_6, qx::grid::kControlEdit).value =
        bounds ? fmt("%.2f", r.highFrequency) : "-";
    cell(row, COL_CONTROL_7, qx::grid::kControlCheckBox).value =
        QString::number(static_cast<uint32_t>(r.calculated));
    // Counts the level bits that are set: E_SET_PP and E_SET_AP together show [2]. The time bit
    // E_SET_T is left out of the count although its value has a cell of its own.
    const ULONG levels = r.controlMask & (E_SET_AP | E_SET_AM | E_SET_PP |
                                          E_SET_PM | E_SET_DL | E_SET_SL);
    cell(row, COL_SETPOINT, kCellLevelCount).value =
        QString("[%1]").arg(std::popcount(levels));
    // Shows a level when its bit is set. The last argument suppresses the low levels of a band,
    // which show "-" even with their bits set.
    auto level = [&](int column, float v, ULONG bit, bool never) {
      cell(row, column, qx::grid::kControlEdit).value =
          !never && (r.controlMask & bit) ? fmt("%.3f", v) : "-";
    };
    level(COL_SETPOINT_1, r.highWarning, E_SET_PP, false);
    level(COL_SETPOINT_2, r.highAlarm, E_SET_AP, false);
    level(COL_SETPOINT_3, r.lowWarning, E_SET_PM, band);
    level(COL_SETPOINT_4, r.lowAlarm, E_SET_AM, band);
    level(COL_SETPOINT_5, r.levelD, E_SET_DL, false);
    level(COL_SETPOINT_6, r.levelS, E_SET_SL, false);
    cell(row, COL_SETPOINT_7, qx::grid::kControlEdit).value =
        (r.controlMask & E_SET_T) && r.timeInterval != 0
            ? num(static_cast<long>(r.timeInterval))
            : "-";
    for (int c = COL_CONTROL_1; c <= COL_SETPOINT_7; ++c)
      grid().styleRef(row, c)->alignment = Qt::AlignLeft | Qt::AlignVCenter;
  }
  cell(firstRow, COL_CONTROL, kCellParamCount).value = QString("[%1]").arg(n);
}

// Rewrites the cells of one point from its records. With spans the block is cleared, its cells
// joined anew and its parameters filled; without it the spans and parameter cells stay untouched.
// It relies on the rows assigned by layoutRows and is meant for points of an open element, as
// fillAll calls it.
void CMachineGridWnd::fillPointBlock(CPoint &point, CElement &element,
                                     bool spans) {
  qx::grid::GridModel &m = grid();
  const PointRecord &pr = point.record();
  const SignalRecord &sr = point.signal();
  CMachineTemplate *tpl =
      host_ ? host_->typeLists().existingTemplate() : nullptr;
  // Each bit marks a cell the signal type does not use; text() below tests them. Without a
  // template no bit is set and the values are shown.
  const ULONG M = tpl ? tpl->cellsNotUsed(sr.signalType) : 0;
  const int first = point.rows().first;
  const int rows = blockRows(point);
  // At most two channels are shown, whatever count the point holds.
  const int channels = channelsOf(point);
  const int second = channels == 2 ? point.rows().secondChannel : 0;
  const int per = point.rowsPerParameter();
  const size_t params = point.parameterCount();
  const bool was = m.lockUpdate(true);
  if (spans) {
    m.clearRows(first, first + point.rows().count - 1, COL_NUMBER);
    m.clearSpans(first, first + point.rows().count - 1, COL_NUMBER);
    // Joins count rows of one column. The line goes on the style of the top cell, since that cell
    // stands for the joined area.
    auto join = [&](int row, int column, int count) {
      m.setSpan(row, column, count, 1);
      if (count > 1)
        cell(row, column, qx::grid::kControlStatic).border[qx::grid::kBottom] =
            kShadow;
    };
    for (int c : {COL_NUMBER, COL_POINT})
      join(first, c, rows);
    for (int c = COL_POINT_2; c <= COL_SENSOR_3; ++c) {
      // Each channel has its own cells in these columns. With first 10, 6 rows and the second
      // channel at 13, the spans cover 10 to 12 and 13 to 15.
      if (channels == 2) {
        join(first, c, second - first);
        join(second, c, first + rows - second);
      } else {
        join(first, c, rows);
      }
    }
    for (int c = COL_MEASURE; c <= COL_CONTROL; ++c)
      join(first, c, rows);
    join(first, COL_ROTATION, rows);
    for (size_t i = 0; i < params; ++i)
      for (int c = COL_CONTROL_1; c <= COL_SETPOINT_7; ++c)
        join(first + static_cast<int>(i) * per, c, per);
  }
  cell(first, COL_NUMBER, qx::grid::kControlStatic);
  // Point columns.
  CellStyle &c3 =
      cell(first, COL_POINT, channels == 2 ? kCellPointName2 : kCellPointName1);
  c3.value = q(field(pr.name, sizeof pr.name, kNameSize - 1));
  c3.setAttribute(UA_CELL_NOTE, q(field(pr.description, sizeof pr.description,
                                        kDescriptionSize - 1)));
  const std::string label = field(pr.label, sizeof pr.label, 3);
  for (int ch = 0; ch < channels; ++ch) {
    const int row = ch == 0 ? first : second;
    const std::string dir = name(kDirectionTypes, pr.direction[ch]);
    cell(row, COL_POINT_2, choiceControl(COL_POINT_2)).value = q(dir);
    // Point number, direction and label, as in "3 X abc"; a direction without a name becomes "-".
    // The label was cut to 3 bytes above.
    cell(row, COL_POINT_3, qx::grid::kControlEdit).value =
        QString("%1 %2 %3")
            .arg(num(static_cast<long>(pr.number)),
                 dir.empty() ? QString("-") : q(dir), q(label));
  }
  // Measurement columns.
  const bool editRegime = regime_ == EN_REGIME_EDIT;
  // Applies in the edit regime alone; in the view regimes composeStyle does the read-only
  // colouring.
  auto locked = [&](int column) {
    return editRegime && rules_ && !rules_->IsEditable(column, &point, nullptr);
  };
  CellStyle &c10 = cell(first, COL_MEASURE, choiceControl(COL_MEASURE));
  c10.choiceList = tpl && tpl->signalTypeList().size()
                       ? q(tpl->signalTypeList().joinedNames())
                       : q(fallbackNames_.joinedNames());
  c10.value = q(name(kSignalTypes, sr.signalType));
  if (locked(COL_MEASURE)) {
    c10.interior = fromColorRef(readOnlyColour_);
    c10.setAttribute(UA_CELL_NOTE,
                     q(CLangStrings::instance().Load(kNoteLocked)));
  }
  const int icons[] = {0, 137, 141, 142, 143};
  // The range test guards the array index; types outside 1 to 4 get no icon.
  c10.setAttribute(UA_STATE_ICON, sr.signalType >= 1 && sr.signalType <= 4
                                      ? icons[sr.signalType]
                                      : 0);
  // An envelope spectrum has a button for its filter row: 2 when that row exists and is shown, 1
  // otherwise. Other signal types have none.
  c10.setAttribute(UA_EXPAND_STATE,
                   sr.signalType == EN_SIGNAL_ESPECTRUM
                       ? (point.rows().filter && !filterHidden(point) ? 2 : 1)
                       : 0);
  {
    // Unlike locked(), this asks the rules in every regime, so the unit cell loses its tree
    // control wherever they refuse it, while the note is added just in the edit regime. Without
    // rules the cell counts as editable and composeStyle still makes it read-only where the regime
    // demands.
    const bool editable =
        !(rules_ && !rules_->IsEditable(COL_MEASURE_1, &point, nullptr));
    CellStyle &c11 = cell(first, COL_MEASURE_1,
                          editable ? kCellDropTree : qx::grid::kControlStatic);
    c11.value = q(name(kUnitTypes, sr.unitType));
    if (!editable) {
      c11.interior = fromColorRef(readOnlyColour_);
      if (editRegime)
        c11.setAttribute(UA_CELL_NOTE,
                         q(CLangStrings::instance().Load(kNoteLocked)));
    }
  }
  // Shows "-" in place of the value when the signal type leaves this cell unused.
  auto text = [&](int column, int control, ULONG bit, QString value) {
    cell(first, column, control).value =
        (M & bit) ? QString("-") : std::move(value);
  };
  const int choice = choiceControl(COL_MEASURE_2);
  text(COL_MEASURE_2, choice, 0x200, num(static_cast<long>(sr.samples)));
  text(COL_MEASURE_3, choice, 0x400, fmt("%.2f", sr.highFrequency));
  // For a parameter signal the full mask is passed, so one bit in M is enough to blank the low
  // frequency.
  text(COL_MEASURE_4, qx::grid::kControlEdit,
       sr.signalType == EN_SIGNAL_PARAMETER ? 0xFFFFFFFF : 0x800,
       fmt("%.2f", sr.lowFrequency));
  text(COL_AVERAGE, choice, 0x1000, q(name(kAverageTypes, sr.averageType)));
  text(COL_AVERAGE_1, choice, 0x2000, num(static_cast<long>(sr.averageCount)));
  text(COL_AVERAGE_2, choice, 0x4000, q(name(kSyncTypes, sr.averageSync)));
  text(COL_SWND_1, choice, 0x10000, q(name(kSpectrumWindows, sr.window)));
  // The lines and overlap cells share a control, which turns static when both are unused; if one
  // of them is in use, both keep the choice control.
  const int lineControl =
      (M & 0x20000) && (M & 0x40000) ? qx::grid::kControlStatic : choice;
  text(COL_SWND_2, lineControl, 0x20000, num(static_cast<long>(sr.lines)));
  text(COL_SWND_3, lineControl, 0x40000, num(static_cast<long>(sr.overlap)));
  text(COL_SWND_4, choice, 0x80000,
       q(name(kAverageTypes, sr.spectrumAveraging)));
  text(COL_SWND_5, choice, 0x100000, q(name(kSyncTypes, sr.spectrumSync)));
  text(COL_SWND_6, qx::grid::kControlStatic, 0x200000,
       num(spectrumAverages(sr)));
  // Transducers of each channel.
  fillTransducer(point, 0, first, M);
  if (channels == 2)
    fillTransducer(point, 1, second, M);
  // Filter row.
  if (const int fr = point.rows().filter) {
    // The sub-grid takes a single cell reaching from the measurement column through the rotation
    // column, hence the + 1.
    m.setSpan(fr, COL_MEASURE, 1, COL_ROTATION - COL_MEASURE + 1);
    // filterCell binds the sub-grid and returns the control id; the cell's value carries the first
    // row of the block it belongs to.
    cell(fr, COL_MEASURE, filterCell(point, fr)).value = num(first);
    m.setRowHeight(fr, filterHidden(point) ? 0 : 36);
  }
  if (spans)
    fillParameters(point, first, per);
  // Run speed.
  CellStyle &c41 = cell(first, COL_ROTATION, qx::grid::kControlStatic);
  // The dash stays for a parameter signal, without a host, or when the stored rotation id has no
  // entry in the element's list.
  c41.value = "-";
  if (host_ && sr.signalType != EN_SIGNAL_PARAMETER) {
    c41.control = choiceControl(COL_ROTATION);
    INameIDArray *list = nullptr;
    // The list comes with a reference of its own, released once its names have been copied into
    // the cell.
    element.GetRotationTypes(&list);
    if (CNameIDArray *names = implOf<CNameIDArray>(list)) {
      c41.choiceList = q(names->items().joinedNames());
      const std::string *n = names->items().nameOf(pr.rotation);
      c41.value = n ? q(*n) : QString("-");
    }
    if (list)
      list->Release();
    c41.setAttribute(UA_STATE_ICON, 314);
  }
  for (int c = COL_NUMBER; c <= COL_CONTROL; ++c)
    m.styleRef(first, c)->alignment = Qt::AlignLeft | Qt::AlignVCenter;
  m.lockUpdate(was);
  // Redraws just when this call took the lock itself; under an outer lock the holder redraws once
  // at the end.
  if (!was)
    m.redraw();
}

// Called between beginFill and endFill during a full fill, and also when a single block is
// refilled. The sub-grid is bound to the point, its filter row and the first row of its block.
int CMachineGridWnd::filterCell(CPoint &point, int filterRow) {
  auto *filters = dynamic_cast<CFilterCellWrapper *>(controlRef(kCellFilter));
  filters->bind(point, filterRow, point.rows().first, elements_);
  return kCellFilter;
}

// Sets heights from the current layout and the state of the parameter header, without touching
// cell contents, so it has to follow layoutRows and setRowCount.
void CMachineGridWnd::setRowHeights() {
  if (!elements_)
    return;
  qx::grid::GridModel &m = grid();
  const bool was = m.lockUpdate(true);
  const bool bands = !isHeadCollapsed(COL_CONTROL);
  for (const auto &e : elements_->items()) {
    // A collapsed element or one without points has a single row. Leaving here also keeps an
    // element without points away from the point array read below.
    if (e->convolute() != 0 || e->pointCount() == 0) {
      m.setRowHeight(e->firstRow, 20);
      continue;
    }
    for (const auto &p : e->existingPoints()->items()) {
      const int first = p->rows().first, rows = blockRows(*p);
      // While parameters are shown, their rows are 10 high each. Otherwise the rows that start a
      // channel get 20 and the rest collapse to 0. A 6-row block with two channels is 60 high with
      // parameters and 40 without.
      const bool tall = bands && p->parameterCount() > 0;
      for (int r = first; r < first + rows; ++r) {
        const bool channelStart =
            r == first || (channelsOf(*p) == 2 && r == p->rows().secondChannel);
        m.setRowHeight(r, tall ? 10 : channelStart ? 20 : 0);
      }
      if (p->rows().filter)
        m.setRowHeight(p->rows().filter, filterHidden(*p) ? 0 : 36);
    }
  }
  m.lockUpdate(was);
  if (!was)
    m.redraw();
}

// Replaces the models and rebuilds the name list from them; null empties it. Without refill the
// sensor cells keep their former texts until the next fill.
void CMachineGridWnd::ActivateModels(CTransModelArray *models, bool refill) {
  models_ = models;
  modelNames_.clear();
  if (models_)
    models_->fillList(modelNames_);
  if (refill)
    Refill();
}

// Outside the edit regime the grid actions are disabled. A regime changes the controls of cells
// and not their rows, so fillAll is enough and no new layout is made. With redraw false the old
// controls stay until a later fill.
void CMachineGridWnd::SetRegime(ULONG regime, bool redraw) {
  regime_ = regime;
  disabledActions_ = regime == EN_REGIME_EDIT ? 0 : ME_ALL_ACTIONS;
  if (!redraw)
    return;
  qx::grid::GridModel &m = grid();
  const bool was = m.lockUpdate(true);
  fillAll();
  m.lockUpdate(was);
  m.redraw();
}

void CMachineGridWnd::SetCellsColor(ULONG kind, COLORREF colour) {
  switch (kind) {
  case ME_COLOR_READONLY_CELL:
    readOnlyColour_ = colour;
    break;
  case ME_COLOR_SELECTION:
    // Kept in two forms: as given, to answer GetCellsColor, and converted in selectionColour.
    selectionColour_ = colour;
    selectionColour = fromColorRef(colour);
    break;
  case ME_COLOR_COMMENT_WND_BG:
    commentColour_ = colour;
    break;
  default:
    return;
  }
  viewport()->update();
}

COLORREF CMachineGridWnd::GetCellsColor(ULONG kind) const {
  switch (kind) {
  case ME_COLOR_READONLY_CELL:
    return readOnlyColour_;
  case ME_COLOR_SELECTION:
    return selectionColour_;
  case ME_COLOR_COMMENT_WND_BG:
    return commentColour_;
  default:
    // Cannot be mistaken for a plain RGB value, whose top byte is zero.
    return 0xFFFFFFFF;
  }
}

// An open edit is ended first, so the answer covers it too. False means the current cell holds a
// refused value, and callers should not go on as if it were stored.
bool CMachineGridWnd::Commit() {
  if (isEditing())
    endEdit();
  return currentValid;
}

// Takes ownership. Null removes the rules; the places that consult them then skip the check. New
// rules are bound to this grid before use.
void CMachineGridWnd::SetRules(std::unique_ptr<CMachineGridRules> rules) {
  rules_ = std::move(rules);
  if (rules_)
    rules_->bind(this);
}

// The unsigned comparison also rejects a negative number converted to ULONG.
void CMachineGridWnd::SetColumnWidth(ULONG column, int width) {
  if (column < static_cast<ULONG>(grid().columns()))
    grid().setColumnWidth(static_cast<int>(column), width);
}

void CMachineGridWnd::Notify(ULONG state, IDispatch *object) {
  if (host_)
    host_->notify(state, object);
}

// Replaces the selection with the block the column stands for. A header row, column 0 or a row
// without a point leaves nothing selected. The host updates its commands in either case, because
// the old selection is gone.
void CMachineGridWnd::SelectBlock(LONG row, LONG column) {
  qx::grid::GridModel &m = grid();
  const bool was = m.lockUpdate(true);
  clearSelection();
  CMachinePos pos(elements_);
  CPoint *p = row > 0 && column > 0 ? pos.pointAtRow(row) : nullptr;
  if (p) {
    const int r = static_cast<int>(row);
    const int first = p->rows().first, rows = blockRows(*p),
              last = first + rows - 1;
    const int per = p->rowsPerParameter();
    switch (column) {
    case COL_NUMBER:
    case COL_POINT:
      // While the current cell holds a refused value, a point can be neither selected nor
      // announced to the host.
      if (currentValid) {
        selectRange(first, COL_POINT, last, COL_ROTATION);
        Notify(E_MV_STATE_POINTSELECTED,
               static_cast<IDispatch *>(static_cast<IPoint *>(p)));
      }
      break;
    case COL_SENSOR:
      // Expects the start row of a channel and covers that channel: with two channels and 6 rows,
      // row 13 selects 13 to 15.
      selectRange(r, COL_SENSOR,
                  r - 1 + (channelsOf(*p) == 2 ? rows / 2 : rows),
                  COL_SENSOR_3);
      break;
    case COL_MEASURE:
      selectRange(r, COL_MEASURE, last, COL_SWND_6);
      break;
    case COL_CONTROL: {
      const int n = static_cast<int>(p->parameterCount());
      // Covers the rows of the point's parameters: row 10 with 3 parameters of 2 rows each gives
      // 10 to 15. Without parameters it covers the height of one.
      selectRange(r, COL_CONTROL, r - 1 + (n ? n * per : per), COL_SETPOINT_7);
      break;
    }
    case COL_CONTROL_1:
      selectRange(r, COL_CONTROL_1, r - 1 + per, COL_SETPOINT_7);
      break;
    case COL_SETPOINT:
      selectRange(r, COL_SETPOINT, r - 1 + per, COL_SETPOINT_7);
      break;
    default:
      break;
    }
  }
  if (host_)
    host_->updateCommands();
  m.lockUpdate(was);
  m.redraw();
}

// The bounding rectangle of the selected ranges, so separate ranges also take in the cells between
// them. With no selection the default rectangle is returned, which callers test with exists().
BlockRect CMachineGridWnd::blockSelection() const {
  BlockRect b;
  const auto ranges = selectedRanges();
  if (ranges.empty())
    return b;
  b.top = b.left = 1 << 30;
  for (const auto &s : ranges) {
    b.top = std::min(b.top, s.row);
    b.left = std::min(b.left, s.column);
    b.bottom = std::max(b.bottom, s.lastRow());
    b.right = std::max(b.right, s.lastColumn());
  }
  // A current cell lying directly beside the selection is taken into it: with the current row 5
  // and rows 6 to 9 selected, the block is 5 to 9.
  const int cr = currentRow(), cc = currentColumn();
  if (b.top == cr + 1)
    b.top = cr;
  if (b.bottom == cr - 1)
    b.bottom = cr;
  if (b.left == cc + 1)
    b.left = cc;
  if (b.right == cc - 1)
    b.right = cc;
  // Columns below 3 never belong to the block, even when the current cell has just widened it to
  // them.
  b.left = std::max(b.left, 3);
  return b;
}

// ---- Kit hooks ----

void CMachineGridWnd::composeStyle(int row, int column,
                                   CellStyle &style) const {
  // Header cells are left alone. In the transducer regime the sensor columns and the rotation
  // column stay editable and the rest turn read-only.
  if (row > 0 && column > 0) {
    const bool readOnly = regime_ == EN_REGIME_VIEW_DISABLE_TR_EDIT ||
                          (regime_ == EN_REGIME_VIEW_ENABLE_TR_EDIT &&
                           !(column >= COL_SENSOR && column <= COL_SENSOR_3) &&
                           column != COL_ROTATION);
    if (readOnly) {
      style.interior = fromColorRef(readOnlyColour_);
      style.readOnly = true;
    }
  }
  // The rules come last, so they can override the colour and read-only state set above.
  if (rules_)
    rules_->AdjustStyle(row, column, style);
}

// The current cell stays where it is during a batch, when the rows may already be laid out anew
// while the cells are still the old ones.
bool CMachineGridWnd::currentCellChanging(int, int, int, int) { return !batch; }

void CMachineGridWnd::currentCellChanged(int fromRow, int fromColumn, int row,
                                         int column) {
  // Goes back to the cell with the refused value. Row and column are reset too, so that the hint
  // and the selection test below use the cell that is really current. A negative fromRow means
  // there is no cell to return to.
  if (!currentValid && fromRow >= 0) {
    placeCurrent(fromRow, fromColumn);
    row = fromRow;
    column = fromColumn;
  }
  if (host_)
    host_->setHint(rules_ ? rules_->Describe(row, column) : std::string());
  const BlockRect b = blockSelection();
  // The selection survives as long as the current cell moves inside it.
  if (b.exists() && !(row >= b.top && row <= b.bottom && column >= b.left &&
                      column <= b.right))
    clearSelection();
  if (host_)
    host_->updateCommands();
}

bool CMachineGridWnd::keyPressed(int key, Qt::KeyboardModifiers mods,
                                 const QString &text) {
  // True means the key is used up here, false leaves it to the kit. Commands come first; the tests
  // below then swallow editing shortcuts that commandKey did not take, so the kit does not act on
  // them by itself.
  if (commandKey(key, mods))
    return true;
  const bool ctrl = mods & Qt::ControlModifier,
             shift = mods & Qt::ShiftModifier;
  if (ctrl && (key == Qt::Key_C || key == Qt::Key_R || key == Qt::Key_V ||
               key == Qt::Key_X || key == Qt::Key_Z))
    return true;
  if (key == Qt::Key_Backspace && ctrl)
    return true;
  if (key == Qt::Key_Insert && (ctrl || shift))
    return true;
  if (key == Qt::Key_Delete)
    return true;
  // The navigation keys stay the kit's; their characters (and DEL) type
  // nothing.
  if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Return ||
      key == Qt::Key_Enter || key == Qt::Key_Escape)
    return false;
  if (text.size() == 1 &&
      (text[0] == QChar(9) || text[0] == QChar(13) || text[0] == QChar(127)))
    return true;
  return false;
}

bool CMachineGridWnd::dropTarget(const QDropEvent *event, int &row,
                                 int &column) {
  const QMimeData *data = event->mimeData();
  if (!attached() || !data || !data->hasFormat(kGridClipboardFormat))
    return false;
  // Rows of another grid or process are named by a drag state not kept here.
  if (event->source() != this && event->source() != viewport())
    return false;
  // cellAt fills row and column, and CanDropAt is asked only once a cell was found. Callers should
  // read the two values only after a true result.
  return cellAt(event->position().toPoint(), row, column) &&
         CanDropAt(row, column);
}

void CMachineGridWnd::dragEnterEvent(QDragEnterEvent *event) {
  const QMimeData *data = event->mimeData();
  // Entering is accepted by format and source alone; the cell under the pointer is judged on each
  // move and once more on the drop.
  if (attached() && data && data->hasFormat(kGridClipboardFormat) &&
      (event->source() == this || event->source() == viewport())) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return;
  }
  event->ignore();
}

void CMachineGridWnd::dragMoveEvent(QDragMoveEvent *event) {
  int row = 0, column = 0;
  if (dropTarget(event, row, column)) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return;
  }
  event->ignore();
}

void CMachineGridWnd::dropEvent(QDropEvent *event) {
  int row = 0, column = 0;
  if (!dropTarget(event, row, column)) {
    event->ignore();
    return;
  }
  DropAt(row, column);
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void CMachineGridWnd::topRowChanged(int) {
  // The whole grid once; a redraw that moves the top row again adds none.
  if (topRedraw_)
    return;
  topRedraw_ = true;
  grid().redraw();
  topRedraw_ = false;
}

bool CMachineGridWnd::mouseSelecting(int row, int column,
                                     Qt::KeyboardModifiers mods) {
  // Without Ctrl a click starts a new selection. In the number column SelectBlock takes over and
  // replaces the selection even with Ctrl held; the true result tells the kit that the click is
  // handled.
  if (!(mods & Qt::ControlModifier))
    clearSelection();
  if (column == COL_NUMBER) {
    SelectBlock(row, column);
    return true;
  }
  return false;
}

void CMachineGridWnd::buttonClicked(int row, int column, bool second) {
  if (row == 0) {
    if (!second)
      applyHead(column);
    return;
  }
  if (!elements_)
    return;
  if (column == COL_ELEMENT) {
    if (second)
      return; // the element's icon does nothing
    for (const auto &e : elements_->items())
      if (row >= e->firstRow && row <= e->lastRow) {
        // Collapsing changes the row layout, so the grid is rebuilt and the loop left at once, as
        // the clicked row number no longer fits the new rows.
        e->put_Convolute(e->convolute() ? 0 : 1);
        Refill();
        return;
      }
    return;
  }
  CMachinePos pos(elements_);
  CPoint *p = pos.pointAtRow(row);
  if (column == COL_MEASURE && !second && p &&
      p->signal().signalType == EN_SIGNAL_ESPECTRUM && p->rows().filter) {
    if (CFilter *f = pos.filterAtRow(p->rows().filter)) {
      // The flag lives on the filter, so later fills keep the row hidden. The row stays in the
      // layout and just its height changes, which spares a rebuild.
      f->hiddenRow = !f->hiddenRow;
      grid().setRowHeight(p->rows().filter, f->hiddenRow ? 0 : 36);
    }
    return;
  }
  // The other buttons select the block their column stands for. A click on the measurement cell of
  // a signal without a filter row also ends up here.
  switch (column) {
  case COL_NUMBER:
  case COL_POINT:
  case COL_SENSOR:
  case COL_MEASURE:
  case COL_AVERAGE:
  case COL_CONTROL:
  case COL_CONTROL_1:
    SelectBlock(row, column);
    break;
  default:
    break;
  }
}

} // namespace rigeditor
