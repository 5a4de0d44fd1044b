// The filter settings grid and its window cell in the machine grid.
#include "gridfilter.h"

#include <QFocusEvent>

#include <cstdlib>

#include "gridcells.h"
#include "gridrules.h"
#include "gridundo.h"
#include "langstrings.h"
#include "qx/cnumber.h"
#include "typelists.h"

namespace rigeditor {

using qx::grid::CellStyle;

namespace {

// Shows and edits the filter of one point in a small two-row grid that sits inside a cell of the
// machine grid. CFilterCellWrapper lends these grids to rows and reuses them from fill to fill.
// The grid stores no values of its own: composeStyle reads them from the bound point whenever a
// cell is composed, after hostPoint has confirmed that the host row still belongs to that point.
// An edit passes from startEditing to endEditing, which writes the FilterRecord inside the machine
// grid's undo transaction, refills the point's block and notifies the host.
const QColor kDotShadow(0x80, 0x80, 0x80); // the button shadow colour

QString fq(const std::string &s) { return QString::fromStdString(s); }
std::string ftext(UINT id) { return CLangStrings::instance().Load(id); }

} // namespace

// The line breaks separate the choices of the drop list, and endEditing splits at them too, taking
// the first entry as the default. The longer list climbs by about 1.26 a step and so doubles every
// third entry: 1000, 2000, 4000. Entries are compared as text with FormatTrimmed's output, so they
// must be written the same way.
QString filterFrequencies(ULONG type) {
  if (type == 0)
    return QStringLiteral("7500\n15000");
  return QStringLiteral("1000\n1260\n1587\n2000\n2520\n3175\n4000\n5039\n6349\n"
                        "8000\n10079\n12701\n16000");
}

CFilterGridWnd::CFilterGridWnd(CElementArray *elements,
                               CMachineGridWnd *control, QWidget *parent)
    : GridView(parent), elements_(elements), control_(control) {
  position_.bind(elements);
  // All indexes start at -1, so the position names no place until hostPoint looks up a row.
  position_.elementIndex = position_.pointIndex = position_.parameterIndex = -1;
  grid().setHooks(this);
}

// The hooks are removed while this object is still whole, so the grid cannot call composeStyle
// once the derived part is gone.
CFilterGridWnd::~CFilterGridWnd() { grid().setHooks(nullptr); }

void CFilterGridWnd::setElements(CElementArray *elements) {
  if (elements == elements_)
    return;
  elements_ = elements;
  position_.bind(elements);
}

void CFilterGridWnd::Initialize() {
  qx::grid::GridModel &m = grid();
  const bool was = m.lockUpdate(true);
  setSelectionMode(QAbstractItemView::NoSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  m.setColumnCount(FCOL_COUNT);
  m.setRowCount(2);
  m.setColumnHidden(0, true);
  m.baseStyle().control = qx::grid::kControlStatic;
  m.baseStyle().alignment = Qt::AlignCenter;
  m.setRowHeight(0, 18);
  m.setRowHeight(1, 18);
  const UINT headers[FCOL_COUNT] = {0, 1034, 1035, 1036, 1037};
  // Starts at 1 because column 0 is hidden, which is why its header id is just a 0 that keeps the
  // array aligned with the columns.
  for (int c = 1; c < FCOL_COUNT; ++c) {
    CellStyle *h = m.styleRef(0, c);
    h->control = qx::grid::kControlStatic;
    h->value = fq(ftext(headers[c]));
    h->alignment = Qt::AlignCenter;
    CellStyle *s = m.styleRef(1, c);
    s->control = qx::grid::kControlStatic;
    s->alignment = Qt::AlignCenter;
    s->border[qx::grid::kRight] = s->border[qx::grid::kBottom] = kDotShadow;
    s->borderStyle = Qt::DotLine;
  }
  m.setColumnWidth(FCOL_TYPE, 110);
  m.setColumnWidth(FCOL_RANGE, 150);
  if (CLangStrings::instance().language() == 1049) {
    QFont f("Arial");
    f.setPixelSize(12);
    m.baseStyle().font = f;
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < FCOL_COUNT; ++c)
        m.styleRef(r, c)->font = f;
  }
  // Without a machine grid the cells stay static, which fits endEditing: it needs that grid for
  // the transaction and the notice.
  if (control_) {
    registerControl(kCellDropList,
                    std::make_unique<CDropListStatic>(this, control_));
    m.styleRef(1, FCOL_TYPE)->control = kCellDropList;
    m.styleRef(1, FCOL_CENTRAL)->control = kCellDropList;
  }
  m.lockUpdate(was);
  m.redraw();
}

// Returns the bound point only if the host row still leads to it, and null if the wrapper is gone,
// nothing is bound or the rows have shifted. The bound pointer is only compared here, not
// followed. The lookup also moves position_, on which endEditing relies.
CPoint *CFilterGridWnd::hostPoint() {
  if (!elements_ || !wrapper || !point_)
    return nullptr;
  if (!position_.filterAtRow(hostRow) || position_.point() != point_)
    return nullptr;
  return point_;
}

void CFilterGridWnd::composeStyle(int row, int column, CellStyle &style) const {
  if (row != 1)
    return;
  // The cast is needed because hostPoint moves position_ although composing a style is a const
  // operation.
  CPoint *p = const_cast<CFilterGridWnd *>(this)->hostPoint();
  if (!p)
    return;
  const FilterRecord &f = p->filter();
  CGridTypeLists *lists = control_ ? control_->typeLists() : nullptr;
  CNameIDArray *types = lists ? lists->existing(kFilterTypes) : nullptr;
  switch (column) {
  case FCOL_TYPE:
    if (types) {
      style.choiceList = fq(types->items().joinedNames());
      const std::string *n = types->items().nameOf(f.type);
      style.value = n ? fq(*n) : QString();
    }
    break;
  case FCOL_CENTRAL:
    style.choiceList = filterFrequencies(f.type);
    style.value = fq(FormatTrimmed(f.centralFrequency));
    break;
  case FCOL_RANGE: {
    double low = 0, high = 0;
    p->filterBand(&low, &high);
    style.value =
        fq(formatText(ftext(1370), {FormatTrimmed(low), FormatTrimmed(high)}));
    break;
  }
  // This value comes from the point's signal, not from its filter, and is display only.
  case FCOL_BAND:
    style.value =
        fq(formatText(ftext(1364), {FormatTrimmed(p->signal().highFrequency)}));
    break;
  default:
    break;
  }
}

void CFilterGridWnd::currentCellChanged(int, int, int row, int column) {
  std::string hint;
  // On the header row the hint stays empty, which clears the one shown before.
  if (row != 0) {
    switch (column) {
    case FCOL_TYPE: {
      std::string name;
      CGridTypeLists *lists = control_ ? control_->typeLists() : nullptr;
      CNameIDArray *types = lists ? lists->existing(kFilterTypes) : nullptr;
      if (CPoint *p = hostPoint(); p && types)
        if (const std::string *n = types->items().nameOf(p->filter().type))
          name = *n;
      hint = formatText(ftext(1367), {name});
      break;
    }
    case FCOL_CENTRAL:
      hint = ftext(1368);
      break;
    case FCOL_RANGE:
      hint = ftext(1369);
      break;
    case FCOL_BAND:
      hint = ftext(1083);
      break;
    default:
      break;
    }
  }
  if (control_)
    control_->showHint(hint);
}

// Only type and central frequency can be edited, and only one at a time: editingColumn_ is -1 when
// no edit is open, and it has to return to -1 before another can start.
bool CFilterGridWnd::startEditing(int row, int column) {
  if (row != 1 || (column != FCOL_TYPE && column != FCOL_CENTRAL) ||
      editingColumn_ != -1)
    return false;
  editingColumn_ = column;
  textAtStart_ = grid().composedStyle(row, column).value;
  return true;
}

void CFilterGridWnd::cancelEditing(int, int) { editingColumn_ = -1; }

bool CFilterGridWnd::endEditing(int row, int column, const QString &t) {
  if (row != 1 || editingColumn_ == -1)
    return false;
  // Reset before the early returns below, so a rejected text does not block the next edit.
  editingColumn_ = -1;
  CPoint *p = hostPoint();
  // Must follow hostPoint, which has just moved position_ to the row. The indexes for the undo
  // position further down depend on the same order.
  CElement *e = position_.element();
  if (!p || !e || !control_)
    return false;
  if (t.isEmpty() || t == textAtStart_)
    return false;
  CGridTypeLists *lists = control_->typeLists();
  CNameIDArray *types = lists ? lists->existing(kFilterTypes) : nullptr;
  FilterRecord &f = p->filter();
  ULONG type = 0;
  if (column == FCOL_TYPE) {
    // A name the list does not hold changes nothing.
    type = types ? types->items().idByName(t.toStdString()) : 0xFFFFFFFF;
    if (type == 0xFFFFFFFF)
      return false;
  }
  const UndoPos pos{position_.elementIndex, position_.pointIndex, -1};
  // Opened only after the text has been found new and the type known, so a rejected entry leaves
  // no undo record, and before the first write, so the old values can still be captured.
  CEditTransaction tx(*control_, pos, p, nullptr, false);
  CMachineGridRules *rules = control_->rules();
  if (column == FCOL_TYPE) {
    f.type = type;
    p->record().changed |= EN_CB_FILTER_TYPE;
    const QStringList offered = filterFrequencies(type).split(QChar('\n'));
    // The frequency is kept if the new type offers it, otherwise the first entry replaces it.
    // Changing from 4000 to type 0 gives 7500, and from 15000 to another type gives 1000.
    if (!offered.contains(fq(FormatTrimmed(f.centralFrequency)))) {
      f.centralFrequency = offered.front().toFloat();
      if (rules)
        rules->FilterChanged(*p);
      p->record().changed |= EN_CB_FILTER_CFREQ;
    }
  } else {
    f.centralFrequency =
        static_cast<float>(qx::strtodTyped(t.toStdString().c_str(), nullptr));
    p->record().changed |= EN_CB_FILTER_CFREQ;
    if (rules)
      rules->FilterChanged(*p);
  }
  control_->fillPointBlock(*p, *e, false);
  viewport()->update();
  control_->Notify(E_MV_STATE_POINTCHANGED,
                   static_cast<IDispatch *>(static_cast<IPoint *>(p)));
  return false; // the cell shows the data
}

void CFilterGridWnd::focusInEvent(QFocusEvent *event) {
  // The hint of the current cell is shown again.
  if (currentRow() >= 0 && currentColumn() >= 0)
    currentCellChanged(currentRow(), currentColumn(), currentRow(),
                       currentColumn());
  GridView::focusInEvent(event);
}

// With the wrapper pointer cleared, hostPoint returns null, so a grid painted in between shows no
// data.
CFilterCellWrapper::~CFilterCellWrapper() {
  // The grids go with the viewport, a moment after their cell.
  for (Entry &e : entries_)
    if (e.grid)
      e.grid->wrapper = nullptr;
}

std::vector<qx::grid::WindowCell::Hosted> CFilterCellWrapper::hosted() const {
  std::vector<Hosted> out;
  out.reserve(entries_.size());
  for (const Entry &e : entries_)
    out.push_back({e.grid.data(), e.used ? e.row : -1, COL_MEASURE});
  return out;
}

// A fill runs as beginFill, then bind for the rows that show a filter, then endFill. Grids that
// bind did not mark by the end are unbound and hidden but kept, ready for a later fill.
void CFilterCellWrapper::beginFill() {
  for (Entry &e : entries_)
    e.used = false;
}

void CFilterCellWrapper::endFill() {
  for (Entry &e : entries_)
    if (!e.used && e.grid) {
      e.row = -1;
      e.grid->bind(nullptr, 0);
      e.grid->hide();
    }
}

CFilterGridWnd *CFilterCellWrapper::bind(CPoint &point, int filterRow,
                                         LONG hostRow,
                                         CElementArray *elements) {
  // The grid already bound to this point is preferred, so it stays with its point when rows move.
  // Next comes the first grid not yet used in this fill, and only then is a new one created.
  Entry *at = nullptr;
  for (Entry &e : entries_)
    if (e.grid && e.grid->boundPoint() == &point) {
      at = &e;
      break;
    }
  if (!at)
    for (Entry &e : entries_)
      if (e.grid && !e.used) {
        at = &e;
        break;
      }
  if (!at) {
    auto *g = new CFilterGridWnd(elements, grid_, grid_->viewport());
    g->Initialize();
    g->wrapper = this;
    entries_.push_back({g, -1, false});
    // Taken after push_back, which may move the entries and would leave an earlier pointer
    // dangling.
    at = &entries_.back();
  }
  // Another row that still names this grid gives it up.
  for (Entry &e : entries_)
    if (&e != at && e.row == filterRow) {
      // Otherwise gridAt, which returns the first used match, could find the wrong grid for the
      // row.
      e.row = -1;
      e.used = false;
    }
  at->used = true;
  at->row = filterRow;
  at->grid->setElements(elements);
  at->grid->bind(&point, hostRow);
  at->grid->viewport()->update();
  return at->grid;
}

CFilterGridWnd *CFilterCellWrapper::gridAt(int row) const {
  for (const Entry &e : entries_)
    if (e.used && e.row == row)
      return e.grid;
  return nullptr;
}

// Unlike gridAt, this looks at the binding and not at the used mark, so it can also find a grid
// that the current fill has not handed out yet.
CFilterGridWnd *CFilterCellWrapper::gridOf(const CPoint *point) const {
  for (const Entry &e : entries_)
    if (e.grid && e.grid->boundPoint() == point)
      return e.grid;
  return nullptr;
}

int CFilterCellWrapper::handedOut() const {
  int n = 0;
  for (const Entry &e : entries_)
    n += e.used ? 1 : 0;
  return n;
}

void CFilterCellWrapper::scrolled() {
  for (const Entry &e : entries_) {
    CFilterGridWnd *g = e.grid;
    if (!g)
      continue;
    // The cast yields null if the drop list was not registered or is of another type. The list is
    // closed before the edit ends, as it would otherwise stay open while its cell scrolls away.
    if (auto *list =
            dynamic_cast<CDropTreeStatic *>(g->controlRef(kCellDropList)))
      list->ShowDropDown(false);
    g->endEdit();
    g->viewport()->update();
  }
}

} // namespace rigeditor
