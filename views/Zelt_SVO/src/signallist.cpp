/*
 * Lists the signals of an array as sortable rows in a tree view and reports the row the user picks
 * to the control window. The model holds bare signal pointers in displayed order and asks the list
 * for options, enabled state and the "no data" text. Create builds view and model and must succeed
 * in that before rows can appear; Fill then copies the array's objects into the model and sorts
 * them by the key kept in the options. Key presses and left clicks go from the view to the list,
 * which finds an enabled row, selects it and activates it.
 */
#include "signallist.h"

#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QScrollBar>

#include <cmath>
#include <cstdio>

#include "Zelt_SVO/Zelt_SVO.h"
#include "module.h"
#include "qx/com.h"
#include "qx/datefmt.h"
#include "qx/oleauto.h"
#include "qx/ui/oledrop.h"
#include "signalarray.h"
#include "signaldata.h"
#include "uioptions.h"

namespace svo {

QString SignalDateText(DATE date) {
  if (!std::isfinite(date)) return {};
  SYSTEMTIME st{};
  if (VariantTimeToSystemTime(date, &st) == 0) return QStringLiteral("Invalid DateTime");
  char16_t day[80] = {};
  char16_t time[80] = {};
  const bool midnight = st.wHour == 0 && st.wMinute == 0 && st.wSecond == 0;
  const bool dayZero = std::trunc(date) == 0.0;
  if (!dayZero && GetDateFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, day, 80) == 0) return {};
  if (!midnight && GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, time, 80) == 0) return {};
  if (dayZero && midnight) return QString::fromUtf16(time[0] ? time : day);
  if (dayZero) return QString::fromUtf16(time);
  if (midnight) return QString::fromUtf16(day);
  return QString::fromUtf16(day) + u' ' + QString::fromUtf16(time);
}

// 1500 rpm gives "25.00" in Hz and "1500.00" otherwise; 50 rpm is padded to six characters. Even
// the largest float needs 39 digits, a point and two decimals, so the 64 characters suffice.
QString RunSpeedText(float rpm, bool inHz) {
  char text[64];
  if (inHz)
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(rpm) / 60.0);
  else
    std::snprintf(text, sizeof text, "%6.2f", static_cast<double>(rpm));
  return QString::fromLatin1(text);
}

// ---- The model ----

int CSVSignalModel::rowCount(const QModelIndex& parent) const {
  // Rows exist under the invisible root alone. Answering 0 for a valid parent keeps the tree flat.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CSVSignalModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kSignalListColumns; }

CSV_DOSignal* CSVSignalModel::Signal(int row) const {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
  return rows_[static_cast<size_t>(row)];
}

QVariant CSVSignalModel::data(const QModelIndex& index, int role) const {
  // An invalid index has row -1, for which Signal returns null, so it ends here without a value.
  const CSV_DOSignal* s = Signal(index.row());
  if (!s) return {};
  if (role == Qt::DecorationRole && index.column() == 0 && list_->options()) {
    const QPixmap image = list_->options()->GetListImages().at(s->signalKind() == 1 ? 1 : 0);
    if (image.isNull()) return {};
    return QIcon(image);
  }
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case 0: return SignalDateText(s->dateTime());
    case 1: {
      const CSV_DOSignalArray* array = list_->signalArray();
      // The speed is looked up at each paint by the array's active ident, so a signal that lacks
      // this run speed shows the "no data" text rather than a zero.
      const SignalRunSpeed* r = array ? s->FindRunSpeed(array->activeRunSpeed()) : nullptr;
      if (!r) return list_->noDataText();
      return RunSpeedText(r->rpm, list_->options() && list_->options()->IsRunSpeedInHz());
    }
    case 2: return list_->options() ? s->GetLabel(list_->options()->GetLanguage()) : QString();
    case 3: return QString::fromStdU16String(s->pointName());
    case 4: return QString::fromStdU16String(s->machineName());
    case 5: return QString::fromStdU16String(s->shopName());
    default: return {};
  }
}

QVariant CSVSignalModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kSignalListColumns) return {};
  if (role == Qt::DisplayRole) return titles_[static_cast<size_t>(section)];
  // The image list index exists for the two sortable columns, date and run speed; the test on the
  // section keeps the access within them.
  if (role == Qt::DecorationRole && section < 2 && list_->options()) {
    const QPixmap image = list_->options()->GetListImages().at(headerImages_[static_cast<size_t>(section)]);
    if (!image.isNull()) return QIcon(image);
  }
  return {};
}

Qt::ItemFlags CSVSignalModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return list_->IsItemEnabled(index.row()) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// A reset invalidates the indexes and clears the view's selection. A caller that wants to keep the
// selection must remember the signal, not its row, and select it again afterwards.
void CSVSignalModel::Reset(std::vector<CSV_DOSignal*> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

// ---- The view ----

SV_SignalListView::SV_SignalListView(CSVSignalList* list, QWidget* parent) : QTreeView(parent), list_(list) {}

// The base class is not called, so Qt's own navigation and type-to-search cannot move the
// selection past the list's enabled-row search and activation.
void SV_SignalListView::keyPressEvent(QKeyEvent* event) {
  list_->OnKeyDown(event->key());
  event->accept();
}

void SV_SignalListView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->accept();
    return;
  }
  list_->OnLButtonDown(event->position().toPoint());
  event->accept();
}

// ---- The list ----

namespace {

// What the comparator reads of a row, made once per sort: the date and the run speed of the key.
class SortRow final : public ISV_SortableSignal {
 public:
  SortRow(CSV_DOSignal* s, int32_t ident) : signal(s), date_(s->dateTime()) {
    if (const SignalRunSpeed* r = s->FindRunSpeed(ident)) {
      speed_.ident = ident;
      speed_.rpm = r->rpm;
      has_ = true;
    }
  }
  DATE GetDateTime() const override { return date_; }
  const SV_RunSpeed* FindRunSpeed(int32_t ident) const override {
    // Answers for the ident given at construction alone, and null if the signal lacks it, so a
    // missing speed stays distinct from a speed of 0.
    return has_ && ident == speed_.ident ? &speed_ : nullptr;
  }

  CSV_DOSignal* signal;

 private:
  DATE date_;
  SV_RunSpeed speed_;
  bool has_ = false;
};

}  // namespace

CSVSignalList::CSVSignalList() = default;

// The model is a child of the view since Create and is deleted with it.
CSVSignalList::~CSVSignalList() { delete view_.data(); }

// A repeated call keeps the existing view and takes over just the array, options and titles; the
// rows stay as they are until the next Fill.
bool CSVSignalList::Create(CSV_DOSignalArray* array, QWidget* parent, CSV_UIOptions* options) {
  if (!array || !parent || !options) return false;
  array_ = array;
  options_ = options;
  if (!view_) {
    view_ = new SV_SignalListView(this, parent);
    model_ = new CSVSignalModel(this);
    model_->setParent(view_);
    view_->setGeometry(0, 0, 100, options_->GetListDefaultHeight());
    view_->setRootIsDecorated(false);
    view_->setUniformRowHeights(true);
    view_->setItemsExpandable(false);
    view_->setAllColumnsShowFocus(true);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setIconSize(QSize(16, 16));
    QPalette palette = view_->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    palette.setColor(QPalette::AlternateBase, palette.color(QPalette::Button));
    view_->setPalette(palette);
    view_->setModel(model_);
    view_->header()->setSectionsClickable(true);
    view_->header()->setStretchLastSection(false);
    for (int c = 0; c < kSignalListColumns; ++c) view_->setColumnWidth(c, kSignalListWidths[static_cast<size_t>(c)]);
    // The view is the context object, so the connection ends with it, and the list's destructor
    // deletes the view before the captured pointer goes stale.
    QObject::connect(view_->header(), &QHeaderView::sectionClicked, view_,
                     [this](int column) { SortByColumn(column); });
    model_->headerImages() = {GetSortImage(0), GetSortImage(1)};
    Fill(signalType_);
  }
  // With a language of 0 this returns false although the view and its rows are already in place.
  return SetColumnTitles();
}

bool CSVSignalList::SetColumnTitles() {
  if (!options_ || !options_->GetLanguage() || !model_) return false;
  const LANGID language = options_->GetLanguage();
  for (int c = 0; c < kSignalListColumns; ++c)
    model_->titles()[static_cast<size_t>(c)] = svoText(language, static_cast<UINT>(1152 + c));
  // Must follow the loop: column 1 has just received the raw text 1153 with its placeholder. This
  // call fills in the name and also announces the header change for the other titles.
  SetRunSpeedColumnTitle();
  noData_ = svoText(language, 1158);
  if (view_) view_->viewport()->update();
  return true;
}

bool CSVSignalList::SetRunSpeedColumnTitle() {
  if (!options_ || !model_ || !array_) return false;
  const QString format = svoText(options_->GetLanguage(), options_->IsRunSpeedInHz() ? 1164 : 1153);
  QString title = format;
  title.replace(QStringLiteral("%s"), QString::fromStdU16String(array_->activeRunSpeedName()));
  model_->titles()[1] = title;
  model_->HeaderChanged();
  return true;
}

void CSVSignalList::sortRows() {
  const SV_SortKey& key = options_->SortKey();
  std::vector<SortRow> rows;
  rows.reserve(model_->rows().size());
  for (CSV_DOSignal* s : model_->rows()) rows.emplace_back(s, key.runSpeedId);
  std::vector<const SortRow*> order;
  order.reserve(rows.size());
  // Pointers are taken once the vector is complete, so no growth can move the rows they refer to.
  for (const SortRow& r : rows) order.push_back(&r);
  SortSignals(order, key);
  std::vector<CSV_DOSignal*> sorted;
  sorted.reserve(order.size());
  for (const SortRow* r : order) sorted.push_back(r->signal);
  // Read before the reset, which clears the selection; the pointer finds the signal again at its
  // new row.
  CSV_DOSignal* selected = model_->Signal(selectedIndex());
  model_->Reset(std::move(sorted));
  if (selected) SelectSignal(selected);
}

void CSVSignalList::scrollToSelected() {
  const int s = selectedIndex();
  if (view_ && s >= 0) view_->scrollTo(model_->index(s, 0));
}

void CSVSignalList::Fill(int viewSignalType) {
  signalType_ = viewSignalType;
  if (!array_ || !options_ || !model_) return;
  // The key must carry the active run speed before sortRows reads it. The signal type above is
  // stored even without a view, so Create can fill with it later.
  options_->SortKey().runSpeedId = array_->activeRunSpeed();
  model_->Reset(array_->objects());
  SetRunSpeedColumnTitle();
  sortRows();
  scrollToSelected();
}

// A repaint is enough because flags asks IsItemEnabled anew. The selection is left alone, even on
// a row that has become disabled.
void CSVSignalList::SetViewSignalType(int type) {
  signalType_ = type;
  if (view_) view_->viewport()->update();
}

// The column sorted by gets 3 ascending or 2 descending, the other sortable column 5 or 4 for the
// direction it remembers. Sorting by ascending date with run speed set to descending gives 3 and
// 4.
int CSVSignalList::GetSortImage(int column) const {
  if (!options_) return -1;
  const SV_SortKey& key = options_->SortKey();
  if (column == 1) return key.byRunSpeed ? (key.runSpeedAscending ? 3 : 2) : (key.runSpeedAscending ? 5 : 4);
  if (column == 0) return !key.byRunSpeed ? (key.dateAscending ? 3 : 2) : (key.dateAscending ? 5 : 4);
  return -1;
}

void CSVSignalList::SortByColumn(int column) {
  if ((column != 0 && column != 1) || !options_ || !model_) return;
  // Taken before the key changes, because it tells whether the column was already the active one.
  // Then 2 or 3 flips the direction; 4 or 5 matches neither test below, so a first click on the
  // other column switches to it with its remembered direction.
  const int image = GetSortImage(column);
  SV_SortKey& key = options_->SortKey();
  key.byRunSpeed = column == 1;
  bool& ascending = column == 1 ? key.runSpeedAscending : key.dateAscending;
  if (image == 2) ascending = true;
  if (image == 3) ascending = false;
  model_->headerImages() = {GetSortImage(0), GetSortImage(1)};
  model_->HeaderChanged();
  sortRows();
  scrollToSelected();
}

int CSVSignalList::selectedIndex() const {
  if (!view_ || !view_->selectionModel()) return -1;
  const QModelIndexList rows = view_->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

// Selects and scrolls without telling the control window; ActivateItem does that separately.
void CSVSignalList::SelectItem(int index) {
  if (!view_ || index < 0 || index >= model_->rowCount()) return;
  const QModelIndex i = model_->index(index, 0);
  view_->selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  view_->scrollTo(i);
}

void CSVSignalList::SelectSignal(const CSV_DOSignal* signal) {
  const std::vector<CSV_DOSignal*>& rows = model_ ? model_->rows() : std::vector<CSV_DOSignal*>{};
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i] == signal) {
      SelectItem(static_cast<int>(i));
      return;
    }
}

// Waveforms can be chosen in any view; other signals are disabled while the view's signal type is
// 0 or 2.
bool CSVSignalList::IsItemEnabled(int index) const {
  const CSV_DOSignal* s = model_ ? model_->Signal(index) : nullptr;
  if (!s) return false;
  return s->signalKind() == 1 || (signalType_ != 0 && signalType_ != 2);
}

// Searches one way from the clamped start, which itself counts, and does not wrap. With rows 0 and
// 3 of four enabled, a start of 1 gives 3 forward and 0 backward.
int CSVSignalList::FindEnabledItem(int start, bool forward) const {
  const int count = model_ ? model_->rowCount() : 0;
  if (count == 0) return -1;
  int i = std::clamp(start, 0, count - 1);
  for (; i >= 0 && i < count; i += forward ? 1 : -1)
    if (IsItemEnabled(i)) return i;
  return -1;
}

void CSVSignalList::ActivateItem(int index) {
  if (!IsItemEnabled(index) || !options_ || !options_->GetControlWindow()) return;
  options_->GetControlWindow()->OnSetActiveSignal(view_, model_->Signal(index));
}

void CSVSignalList::OnKeyDown(int key) {
  const int count = model_ ? model_->rowCount() : 0;
  if (count == 0) return;
  const int s = selectedIndex();
  // A key not handled below keeps this value, so it activates the selected row again. With no
  // selection, Down starts at row 0 and Up does nothing.
  int found = s;
  switch (key) {
    case Qt::Key_End: found = FindEnabledItem(count - 1, false); break;
    case Qt::Key_Home: found = FindEnabledItem(0, true); break;
    case Qt::Key_Up: found = s - 1 < 0 ? -1 : FindEnabledItem(s - 1, false); break;
    case Qt::Key_Down: found = s + 1 >= count ? -1 : FindEnabledItem(s + 1, true); break;
    default: break;
  }
  // With no enabled row in that direction the selection stays where it is.
  if (found < 0) found = s;
  if (found < 0) return;
  SelectItem(found);
  ActivateItem(found);
}

int CSVSignalList::OnLButtonDown(QPoint point) {
  if (!view_ || !model_) return -1;
  const QModelIndex hit = view_->indexAt(point);
  const int row = hit.isValid() ? hit.row() : -1;
  if (row >= 0 && options_->IsAllowDelete()) {
    // Done without an enabled check, so a disabled row can be dragged for deletion too.
    SelectItem(row);
    qx::ComPtr<ISvo_DataSource> source;
    if (FAILED(CoCreateInstance(CLSID_Svo_DataSource, nullptr, CLSCTX_ALL, IID_ISvo_DataSource, source.put_void())) ||
        !source)
      return -1;
    if (FAILED(source->put_operType(OPER_DELETE_SIGNAL))) return -1;
    qx::ComPtr<IDropSource> dropSource;
    qx::ComPtr<IDataObject> data;
    if (FAILED(source->QueryInterface(IID_IDropSource, dropSource.put_void())) ||
        FAILED(source->QueryInterface(IID_IDataObject, data.put_void())))
      return -1;
    DWORD effect = DROPEFFECT_NONE;
    const HRESULT hr = drag_ ? drag_(data.get(), dropSource.get(), DROPEFFECT_MOVE, &effect)
                             : DoDragDrop(data.get(), dropSource.get(), DROPEFFECT_MOVE, &effect);
    // A cancelled drag is a success code, so it passes this test and is treated below as a plain
    // click.
    if (FAILED(hr)) return -1;
    CSV_DOSignal* signal = model_->Signal(row);
    if (hr == DRAGDROP_S_DROP && (effect & DROPEFFECT_MOVE) && signal) {
      if (options_->GetControlWindow()) options_->GetControlWindow()->OnDeleteSignal(signal->dataId());
      if (view_) view_->setFocus();
      return 0;
    }
  }
  const int start = row >= 0 ? row : 0;
  // A click on a disabled row takes the next enabled one below it, else the nearest above; a click
  // on empty space counts as row 0.
  int chosen = FindEnabledItem(start, true);
  if (chosen < 0) chosen = FindEnabledItem(start, false);
  if (chosen >= 0) {
    SelectItem(chosen);
    ActivateItem(chosen);
  }
  if (view_) view_->setFocus();
  return 0;
}

// Shrinks the columns in proportion, never widens them: at a sum of 600 and a viewport of 450, a
// column of 200 becomes 150. The current widths are stored on each call, even when nothing
// shrinks, so a second call before RestoreColumnWidths would store the shrunk ones.
void CSVSignalList::FitColumnsToWidth() {
  if (!view_) return;
  int sum = 0;
  for (int c = 0; c < kSignalListColumns; ++c) {
    widths_[static_cast<size_t>(c)] = view_->columnWidth(c);
    sum += widths_[static_cast<size_t>(c)];
  }
  const int width = view_->viewport()->width();
  if (sum <= 0 || width >= sum) return;
  for (int c = 0; c < kSignalListColumns; ++c)
    view_->setColumnWidth(c, static_cast<int>(static_cast<int64_t>(widths_[static_cast<size_t>(c)]) * width / sum));
}

// Relies on an earlier FitColumnsToWidth for the widths it puts back.
void CSVSignalList::RestoreColumnWidths() {
  if (!view_) return;
  for (int c = 0; c < kSignalListColumns; ++c) view_->setColumnWidth(c, widths_[static_cast<size_t>(c)]);
  view_->viewport()->update();
}

}  // namespace svo
