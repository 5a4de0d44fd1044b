/*
 * Shows the measures as a list sorted by date, in which the user selects, hides, drags out and
 * deletes them. Fill copies the measure pointers into the model; the delegate paints each row from
 * its measure and from the text that ValueText composes for the cursor position. Mouse and key
 * handlers change the selection and tell the owner's window by messages, which are handled before
 * the send returns. Such a message can destroy a measure or fill the list again, so DeleteMeasure
 * compares the model's generation before it touches its row. Create has to supply the owner, menus
 * and measures before input has any effect.
 */
#include "signallist.h"

#include <QDrag>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Zelt_TVO/Zelt_TVO.h"
#include "ZeltDict_DomainObjects/track.h"
#include "data.h"
#include "graphs.h"
#include "menus.h"
#include "module.h"
#include "qx/ui/window.h"
#include "uicontroller.h"

namespace tvo {

namespace {

constexpr int kIconWidth = 38;
constexpr int kIconHeight = 21;
constexpr int kListBitmap = 206;

// While the function is empty, dragOut runs the real drag; a hook set here takes its place and
// supplies the drop action.
std::function<Qt::DropAction(QDrag*)>& dragHook() {
  static std::function<Qt::DropAction(QDrag*)> hook;
  return hook;
}

int rowOf(const QModelIndex& index) { return index.isValid() ? index.row() : -1; }

}  // namespace

// The sort is stable, so measures with equal dates keep their incoming order and do not change
// places when the list is sorted again.
void SortMeasuresByDate(std::vector<CTV_Measure*>& measures, bool ascending) {
  std::stable_sort(measures.begin(), measures.end(), [ascending](const CTV_Measure* a, const CTV_Measure* b) {
    if (!a || !b) return false;
    return CompareMeasureDates(a->dataTime, IsValidMeasureDate(a->dataTime), b->dataTime,
                               IsValidMeasureDate(b->dataTime), ascending) < 0;
  });
}

// Base adds 2 and hidden adds 1: a shown ordinary measure gives 0, a hidden one 1, a shown base 2
// and a hidden base 3.
int MeasureIconIndex(const CTV_Measure& measure) { return 2 * (measure.base ? 1 : 0) + (measure.shown ? 0 : 1); }

// Four bytes, lowest first, independent of the host's byte order: 0x01020304 becomes 04 03 02 01.
QByteArray TvDragPayload(ULONG operationType) {
  QByteArray b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((operationType >> (8 * i)) & 0xFF);
  return b;
}

CTVDragData::CTVDragData(ULONG operationType) {
  setData(QString::fromLatin1(kTvDragFormat), TvDragPayload(operationType));
}

// Runs when someone asks for the drag's data. The note taken here lets dragOut tell a target that
// read the operation from one that merely accepted the drop.
QVariant CTVDragData::retrieveData(const QString& mimeType, QMetaType type) const {
  if (mimeType == QLatin1String(kTvDragFormat)) read_ = true;
  return QMimeData::retrieveData(mimeType, type);
}

void setSignalListDragHook(std::function<Qt::DropAction(QDrag* drag)> hook) { dragHook() = std::move(hook); }

// ---- The model ----

int CTVSignalListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant CTVSignalListModel::data(const QModelIndex& index, int role) const {
  const CTV_Measure* m = At(rowOf(index));
  if (!m) return {};
  switch (role) {
    case Qt::DisplayRole: return StartDateText(m->dataTime);
    // The plain icon number, not a picture; the delegate looks up the pixmap itself.
    case Qt::DecorationRole: return MeasureIconIndex(*m);
    case Qt::UserRole: return QVariant::fromValue(static_cast<void*>(const_cast<CTV_Measure*>(m)));
    default: return {};
  }
}

void CTVSignalListModel::SetMeasures(std::vector<CTV_Measure*> measures) {
  beginResetModel();
  rows_ = std::move(measures);
  // Counts complete refills, so that others can notice one. RemoveRow does not raise it, which is
  // why recordAt also compares the number of rows.
  ++generation_;
  endResetModel();
}

// The range check for the whole list: callers pass -1 or an outdated row and test the answer for
// null.
CTV_Measure* CTVSignalListModel::At(int row) const {
  return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[static_cast<size_t>(row)] : nullptr;
}

int CTVSignalListModel::RowOf(const CTV_Measure* measure) const {
  const auto it = std::find(rows_.begin(), rows_.end(), measure);
  return it == rows_.end() || !measure ? -1 : static_cast<int>(it - rows_.begin());
}

void CTVSignalListModel::RemoveRow(int row) {
  if (!At(row)) return;
  beginRemoveRows({}, row, row);
  rows_.erase(rows_.begin() + row);
  endRemoveRows();
}

void CTVSignalListModel::RowChanged(int row) {
  if (!At(row)) return;
  const QModelIndex i = index(row);
  emit dataChanged(i, i);
}

// ---- The delegate ----

CTVSignalListDelegate::CTVSignalListDelegate(CTVSignalList* list) : QStyledItemDelegate(list), list_(list) {}

QSize CTVSignalListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return {option.rect.width() > 0 ? option.rect.width() : 200, list_->ItemHeight()};
}

void CTVSignalListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  const CTV_Measure* m = list_->Model().At(rowOf(index));
  CTV_UIController* owner = list_->Owner();
  if (!painter || !m || !owner) return;
  const bool selected = (option.state & QStyle::State_Selected) != 0;
  const QPalette& pal = option.palette;
  painter->save();
  painter->fillRect(option.rect, selected ? pal.color(QPalette::Highlight) : pal.color(QPalette::Button));
  QColor text = selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::ButtonText);
  // Comes after the choice by selection, so a hidden measure keeps the disabled colour even while
  // its row is selected.
  if (!m->shown) text = pal.color(QPalette::Disabled, QPalette::Text);
  painter->setPen(text);
  const QRect r = option.rect;
  // Centres the icon vertically: a row of 30 with an icon of 21 gives (30 - 21) / 2 = 4.
  const int margin = std::max(0, (r.height() - list_->IconHeight()) / 2);
  if (const TV_ImageList* images = owner->Options().ImageListOf(kListBitmap)) {
    const int icon = MeasureIconIndex(*m);
    if (icon < images->count()) painter->drawPixmap(r.left() + 3, r.top() + margin, images->images[size_t(icon)]);
  }
  // The same margin also moves the text: with a margin of 4 it starts 3 + 38 + 6 + 4 = 51 pixels
  // from the row's left edge.
  const int left = r.left() + 3 + kIconWidth + 6 + margin;
  const QString date = StartDateText(m->dataTime);
  const QString values = list_->ValueText(index.row());
  const bool twoLines = owner->Options().GetListLocation() == LIST_LOC_LEFT;
  QRect dateRect(left, r.top(), std::max(0, r.right() - left), r.height());
  QRect valueRect = dateRect;
  // With the list on the left the date takes the upper half and the values the lower; ItemHeight
  // reserves the second line under the same condition. Elsewhere both share one line.
  if (twoLines) {
    dateRect.setHeight(r.height() / 2);
    valueRect.setTop(dateRect.bottom());
  }
  Qt::Alignment dateAlign = Qt::AlignVCenter | Qt::AlignLeft;
  if (list_->Layout() == 1)
    dateAlign = Qt::AlignVCenter | (list_->Alignment() == 1 ? Qt::AlignRight : Qt::AlignHCenter);
  if (list_->Layout() == 2) dateAlign = Qt::AlignVCenter | Qt::AlignRight;
  painter->setFont(list_->ItemFont());
  if (!twoLines && !values.isEmpty()) {
    const int w = QFontMetrics(list_->ItemFont()).horizontalAdvance(date);
    // The date shrinks to its own text width and the values start right behind it, so the date's
    // alignment shows only when there are no values or when two lines are used.
    dateRect.setWidth(std::min(dateRect.width(), w));
    valueRect.setLeft(dateRect.right() + 1);
  }
  painter->drawText(dateRect, static_cast<int>(dateAlign) | Qt::TextSingleLine, date);
  if (!values.isEmpty()) {
    painter->setFont(list_->ValueFont());
    Qt::Alignment a = Qt::AlignVCenter | Qt::AlignLeft;
    if (list_->Alignment() == 1) a = Qt::AlignVCenter | Qt::AlignHCenter;
    if (list_->Alignment() == 2) a = Qt::AlignVCenter | Qt::AlignRight;
    painter->drawText(valueRect, static_cast<int>(a) | Qt::TextSingleLine, values);
  }
  painter->restore();
}

// ---- The list ----

CTVSignalList::CTVSignalList() {
  itemFont_ = QFont(QStringLiteral("Arial"));
  itemFont_.setPixelSize(13);
  valueFont_ = itemFont_;
  setModel(&model_);
  setItemDelegate(new CTVSignalListDelegate(this));
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Lets the view measure one row for all of them, which holds because ItemHeight does not depend
  // on the row.
  setUniformItemSizes(true);
  setMouseTracking(true);
}

// The model is a member and is destroyed before the QListView base, so the view has to let go of
// it first.
CTVSignalList::~CTVSignalList() { setModel(nullptr); }

bool CTVSignalList::Create(QWidget* parent, CTV_UIController* owner, CTVMenuManager* menus,
                           CTV_SignalArray* measures) {
  if (!parent || !owner || !menus || !measures) return false;
  owner_ = owner;
  menus_ = menus;
  measures_ = measures;
  setParent(parent);
  setGeometry(0, 0, 100, static_cast<int>(owner->Options().GetDefListHeight()));
  QPalette p = palette();
  // The view paints its empty area with the Base colour; setting it to Button makes that area
  // match the unselected rows.
  p.setColor(QPalette::Base, p.color(QPalette::Button));
  setPalette(p);
  // Comes last, because Fill reads the measures and the owner's sort flag stored above.
  Fill(diagramKind_);
  return true;
}

HWND CTVSignalList::window() const { return owner_ ? owner_->Window() : nullptr; }

void CTVSignalList::Fill(ULONG diagramKind) {
  // Stored even when there are no measures yet, as Create later fills with this kind.
  diagramKind_ = diagramKind;
  if (!measures_) return;
  // Resetting the model drops the selection, so the selected measure is remembered by its pointer
  // and looked up again among the new rows. The lookup only compares addresses and does not
  // dereference the old pointer.
  CTV_Measure* selected = model_.At(SelectedRow());
  std::vector<CTV_Measure*> rows;
  rows.reserve(measures_->size());
  for (size_t i = 0; i < measures_->size(); ++i) rows.push_back(measures_->at(i));
  SortMeasuresByDate(rows, owner_ && owner_->SortFlag());
  model_.SetMeasures(std::move(rows));
  // Selected without a report: a refill sends the window no message about the active measure.
  if (const int row = model_.RowOf(selected); row >= 0) selectRow(row, false);
}

void CTVSignalList::Sort() {
  CTV_Measure* selected = model_.At(SelectedRow());
  // Reorders the rows already in the model and does not read the measure array again, unlike Fill.
  std::vector<CTV_Measure*> rows = model_.Measures();
  SortMeasuresByDate(rows, owner_ && owner_->SortFlag());
  model_.SetMeasures(std::move(rows));
  if (const int row = model_.RowOf(selected); row >= 0) selectRow(row, false);
}

void CTVSignalList::SetCursorValues(double argument, double activeAmplitude, double activePhase,
                                    double baseAmplitude, double basePhase, const QString& unit1,
                                    const QString& unit2) {
  // A negative argument means that there is no cursor: valuesOf then answers false and the tip
  // shows the date alone. The active values are used for the selected row, the base values for a
  // base measure that is not selected.
  cursor_ = argument;
  activeAmplitude_ = activeAmplitude;
  activePhase_ = activePhase;
  baseAmplitude_ = baseAmplitude;
  basePhase_ = basePhase;
  unit1_ = unit1;
  unit2_ = unit2;
  viewport()->update();
}

void CTVSignalList::SelectMeasure(const CTV_Measure* measure) {
  if (const int row = model_.RowOf(measure); row >= 0) selectRow(row, false);
}

// Changes only the highlighted row; unlike SelectMeasure it neither moves the current index nor
// scrolls.
void CTVSignalList::MarkSelected(const CTV_Measure* measure) {
  if (const int row = model_.RowOf(measure); row >= 0 && selectionModel())
    selectionModel()->select(model_.index(row), QItemSelectionModel::ClearAndSelect);
}

void CTVSignalList::SetDiagramKind(ULONG kind) {
  diagramKind_ = kind;
  viewport()->update();
}
void CTVSignalList::SetLayout(int layout) {
  layout_ = layout;
  viewport()->update();
}
void CTVSignalList::SetAlignment(int alignment) {
  alignment_ = alignment;
  viewport()->update();
}
void CTVSignalList::SetItemFont(const QFont& font) {
  itemFont_ = font;
  // The row height comes from the fonts, so the rows have to be laid out again; a repaint alone
  // would keep the old heights.
  doItemsLayout();
  viewport()->update();
}
void CTVSignalList::SetValueFont(const QFont& font) {
  valueFont_ = font;
  doItemsLayout();
  viewport()->update();
}

int CTVSignalList::IconWidth() const { return kIconWidth; }

int CTVSignalList::IconHeight() const {
  const TV_ImageList* images = owner_ ? owner_->Options().ImageListOf(kListBitmap) : nullptr;
  return images && !images->empty() ? images->images.front().height() : kIconHeight;
}

// The taller of text and icon plus a fifth, cut to whole pixels. With text 12 high and an icon of
// 21 a single line gives 1.2 x 21 = 25; on the left two lines of 12 give 1.2 x 24 = 28.
int CTVSignalList::ItemHeight() const {
  const QString rpm = owner_ ? tvoText(owner_->Language(), 2067) : QString();
  const QString sample = rpm.isEmpty() ? QStringLiteral("rpm") : rpm;
  int h = QFontMetrics(itemFont_).boundingRect(sample).height();
  if (owner_ && owner_->Options().GetListLocation() == LIST_LOC_LEFT)
    h += QFontMetrics(valueFont_).boundingRect(sample).height();
  return static_cast<int>(1.2 * std::max(h, IconHeight()));
}

int CTVSignalList::SelectedRow() const {
  if (!selectionModel()) return -1;
  const QModelIndexList rows = selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.front().row();
}

void CTVSignalList::report(int row) {
  CTV_Measure* m = model_.At(row);
  if (!m || !window()) return;
  // The pointer is converted to QWidget before it becomes a number, so a receiver can cast it back
  // to QWidget without knowing this class.
  SendMessageW(window(), tvoMessages().setActiveMeasure, reinterpret_cast<WPARAM>(static_cast<QWidget*>(this)),
               reinterpret_cast<LPARAM>(m));
}

// Moves the current index and the selection together and scrolls the row into view. Pass true for
// reportIt when the user made the choice, and false when the list only restores or prepares a
// selection.
void CTVSignalList::selectRow(int row, bool reportIt) {
  if (!model_.At(row)) return;
  const QModelIndex i = model_.index(row);
  selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
  scrollTo(i);
  if (reportIt) report(row);
}

void CTVSignalList::toggleShown(int row) {
  CTV_Measure* m = model_.At(row);
  if (!m) return;
  m->shown = !m->shown;
  model_.RowChanged(row);
  // Without a window the measure is still switched and its row repainted; only the message is left
  // out.
  if (window()) SendMessageW(window(), tvoMessages().refreshView, 3, 0);
}

void CTVSignalList::DeleteMeasure(int row) {
  CTV_Measure* m = model_.At(row);
  if (!m || !window()) return;
  LONG id = 0;
  // The id stays 0 when the measure has no track.
  if (IZeltDict_TrackData* track = m->Track()) track->get_ID(&id);
  // Taken before the send, because the controller may fill the list again while it handles the
  // message. An unchanged generation shows that the row number still belongs to the old rows.
  const unsigned filled = model_.Generation();
  const LRESULT deleted = SendMessageW(window(), tvoMessages().deleteMeasure, 0, static_cast<LPARAM>(id));
  // A deleted measure's object is gone: when the controller did not fill the list again, its row
  // (still this one) goes now. The old pointer is never looked for, as a new measure may stand at
  // its address.
  if (deleted == 0 && model_.Generation() == filled && model_.At(row) == m) model_.RemoveRow(row);
  // Selects the last row without reporting it; keyPressEvent and dragOut report the new active
  // measure themselves.
  if (model_.rowCount() > 0) selectRow(model_.rowCount() - 1, false);
}

// Tells whether a record's frequency lies within the hysteresis, in percent of the cursor. With a
// hysteresis of 5 and the cursor at 50, 52 is 4 percent away and passes, while 53 is 6 percent
// away and does not. A negative cursor must be excluded beforehand, as valuesOf does.
bool CTVSignalList::withinHysteresis(double argument) const {
  if (!owner_) return false;
  const double h = owner_->Options().Nyquist().hysteresis;
  double c = cursor_;
  // In this unit the Nyquist cursor is 60 times the records' scale: 3000 is compared as 50.
  if (diagramKind_ == DVT_NYQUIST && owner_->FreqUnitIndex() == 1) c /= 60.0;
  // The percentage would divide by zero here, so a hundredth of the hysteresis serves as an
  // absolute limit: 5 allows anything below 0.05.
  if (c == 0) return argument < h * 0.01;
  return std::fabs(c - argument) / c * 100.0 <= h;
}

// Answers the index of the row's record for the argument, negative when there is none. Painting
// asks for row after row with the same argument, so one FindRecords call serves all rows and the
// results are kept.
LONG CTVSignalList::recordAt(int row, double argument) const {
  const CTV_Measure* m = model_.At(row);
  if (!m) return -1;
  const std::vector<CTV_Measure*>& rows = model_.Measures();
  if (cursorRecordsArgument_ == argument && cursorRecordsGeneration_ == model_.Generation() &&
      cursorRecords_.size() == rows.size()) {
    const CursorRecord& c = cursorRecords_[size_t(row)];
    // The generation does not show that a measure got other records, so the array's address and
    // the count are compared for the row as well. Any difference leads to a new search for all
    // rows.
    if (c.measure == m && c.records == m->RecordArray() && c.count == m->RecordCount()) return c.index;
  }
  // A new argument (or other rows): the records of every row at once.
  std::vector<LONG> found(rows.size());
  FindRecords(rows.data(), rows.size(), argument, found.data());
  cursorRecords_.resize(rows.size());
  for (size_t i = 0; i < rows.size(); ++i)
    cursorRecords_[i] = {rows[i], rows[i]->RecordArray(), rows[i]->RecordCount(), found[i]};
  cursorRecordsArgument_ = argument;
  cursorRecordsGeneration_ = model_.Generation();
  return cursorRecords_[size_t(row)].index;
}

// Three sources: the selected row takes the active values from SetCursorValues, a base measure
// takes the base values or in static mode its first record, and any other measure takes its own
// record. On false the outputs are left unwritten, so test the answer before using them.
bool CTVSignalList::valuesOf(int row, double* amplitude, double* phase) const {
  const CTV_Measure* m = model_.At(row);
  if (!m || !owner_ || cursor_ < 0) return false;
  const bool staticMode = owner_->WorkMode() == kWorkModeStatic;
  const bool nyquist = diagramKind_ == DVT_NYQUIST;
  const TrackRecord_tag* records = m->RecordArray();
  const LONG count = m->RecordCount();
  if (selectionModel() && selectionModel()->isSelected(model_.index(row))) {
    *amplitude = activeAmplitude_;
    *phase = activePhase_;
    return true;
  }
  double argument = cursor_;
  // Only the local copy is converted. withinHysteresis starts from cursor_ and divides for itself,
  // so changing cursor_ here would divide twice.
  if (nyquist && owner_->FreqUnitIndex() == 1) argument /= 60.0;
  if (m->base) {
    if (staticMode) {
      // Static mode uses only the first record, and for the base it must lie near the cursor in
      // every diagram kind.
      if (!records || count <= 0 || !withinHysteresis(records[0].Freq)) return false;
      *amplitude = records[0].Ampl;
      *phase = records[0].Phase;
      return true;
    }
    // The lookup decides only whether the base has a record here; the numbers shown are the stored
    // base values.
    if (recordAt(row, argument) < 0) return false;
    *amplitude = baseAmplitude_;
    *phase = basePhase_;
    return true;
  }
  const TrackRecord_tag* point = nullptr;
  if (staticMode) {
    point = records && count > 0 ? &records[0] : nullptr;
  } else {
    const LONG i = recordAt(row, argument);
    point = i >= 0 && records ? &records[i] : nullptr;
  }
  // Only the Nyquist diagram requires the record to lie near the cursor; otherwise the record
  // found is taken as it is.
  if (!point || (nyquist && !withinHysteresis(point->Freq))) return false;
  *amplitude = point->Ampl;
  *phase = point->Phase;
  return true;
}

// A leading space takes the place of the minus sign, so positive and negative numbers begin at the
// same column. Amplitude 1.5 and phase -30 give 1.500 and -30.0, each followed by its unit.
QString CTVSignalList::composeValues(double amplitude, double phase) const {
  const QString a = (amplitude >= 0 ? QStringLiteral(" ") : QString()) + QString::number(amplitude, 'f', 3);
  const QString p = (phase >= 0 ? QStringLiteral(" ") : QString()) + QString::number(phase, 'f', 1);
  return QStringLiteral("   ") + a + u' ' + unit1_ + QStringLiteral(" @ ") + p + u' ' + unit2_;
}

QString CTVSignalList::ValueText(int row) const {
  double a = 0, p = 0;
  return valuesOf(row, &a, &p) ? composeValues(a, p) : QString();
}

QString CTVSignalList::TipText(int row) const {
  const CTV_Measure* m = model_.At(row);
  if (!m) return {};
  QString tip = StartDateText(m->dataTime);
  if (cursor_ >= 0) tip += composeValues(activeAmplitude_, activePhase_);
  return tip;
}

void CTVSignalList::keyPressEvent(QKeyEvent* event) {
  const int n = model_.rowCount();
  if (!owner_ || n == 0) return;
  // This is -1 without a selection; Up, Down and Home then lead to row 0, End to the last row. A
  // key without a meaning here selects and reports the present row again.
  int row = SelectedRow();
  const bool ctrl = (event->modifiers() & Qt::ControlModifier) != 0;
  if (!ctrl) {
    switch (event->key()) {
      case Qt::Key_End: row = n - 1; break;
      case Qt::Key_Home: row = 0; break;
      case Qt::Key_Up: row = std::max(0, row - 1); break;
      case Qt::Key_Down: row = row < 0 ? 0 : std::min(n - 1, row + 1); break;
      default: break;
    }
  } else if (event->key() == Qt::Key_Delete && row >= 0) {
    // With five rows, deleting row 2 selects the row that moved up into place 2; deleting row 4
    // leaves four rows, and row 3, chosen by DeleteMeasure, is taken.
    const int deleted = row;
    DeleteMeasure(deleted);
    // The row now at the deleted place, or (after the last) the newly selected last row: no view
    // keeps the deleted measure active.
    row = deleted < model_.rowCount() ? deleted : SelectedRow();
  }
  if (row < 0) row = 0;
  // Reached with no rows left after the only measure was deleted; there is nothing to select or
  // report.
  if (!model_.At(row)) return;
  selectRow(row, true);
}

void CTVSignalList::mousePressEvent(QMouseEvent* event) {
  if (!owner_ || !measures_) return;
  const int n = model_.rowCount();
  const int row = rowOf(indexAt(event->position().toPoint()));
  if (event->button() == Qt::RightButton) {
    if (row < 0) return;
    selectRow(row, true);
    if (menus_) {
      const CTV_Measure* m = model_.At(row);
      // Exactly one of the two entries is enabled, depending on whether the measure under the
      // mouse is the base.
      menus_->EnableItem(32844, 32836, !m->base);
      menus_->EnableItem(32844, 32837, m->base);
      menus_->ShowContext(32844, event->globalPosition().toPoint(), true, window());
    }
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  setFocus();
  if (row < 0) {
    // A click below the rows selects the last row.
    if (n > 0) selectRow(n - 1, true);
    return;
  }
  // A click at the icon switches the measure's visibility instead of selecting it. If its row is
  // the selected one, the selection first moves to the last row.
  if (event->position().x() < kIconWidth) {
    if (row == SelectedRow()) selectRow(n - 1, true);
    toggleShown(row);
    return;
  }
  if (owner_->Options().DragDropDeleteEnabled()) {
    // Not reported yet: dragOut runs the whole drag before it returns and reports the outcome
    // itself.
    selectRow(row, false);
    if (dragOut(row)) return;
  }
  selectRow(row, true);
}

bool CTVSignalList::dragOut(int row) {
  CTV_Measure* m = model_.At(row);
  if (!m) return false;
  auto* drag = new QDrag(this);
  auto* payload = new CTVDragData(OPER_DELETE_MEASURE);
  drag->setMimeData(payload);
  const Qt::DropAction done = dragHook() ? dragHook()(drag) : drag->exec(Qt::MoveAction);
  // Both conditions are needed: a target that accepts the move without reading the payload deletes
  // nothing. The drag owns the payload, so this is read before the drag is released.
  const bool moved = done == Qt::MoveAction && payload->WasRead();
  drag->deleteLater();
  if (moved) {
    // The row is looked up again because the list may have changed during the drag. If the measure
    // is no longer listed, this is -1 and DeleteMeasure does nothing.
    DeleteMeasure(model_.RowOf(m));
    // Reports the last row, which DeleteMeasure has selected; with an empty list the row is -1 and
    // nothing is sent.
    report(SelectedRow());
    return true;
  }
  // A drag that moved nothing counts as a plain click: the row is selected and reported.
  if (const int at = model_.RowOf(m); at >= 0) selectRow(at, true);
  return true;
}

// Left empty so that the second press of a double click neither switches the visibility again nor
// starts another drag, and the base view's own handling does not run.
void CTVSignalList::mouseDoubleClickEvent(QMouseEvent*) {}

bool CTVSignalList::viewportEvent(QEvent* event) {
  // Tips are answered here because the model supplies no tip role; every other event goes on to
  // the base view.
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex at = indexAt(help->pos());
    const QString tip = TipText(rowOf(at));
    // The tip stays while the mouse is on its row; on another row it is asked for again.
    if (tip.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), tip, viewport(), visualRect(at));
    return true;
  }
  return QListView::viewportEvent(event);
}

}  // namespace tvo
