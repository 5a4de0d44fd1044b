/*
 * Runs the options dialog for a wave or, when the signal type is 3, for a cepstrum. The dialog
 * copies the attributes and the unit index, lets the pages edit those copies and writes them back
 * when applied. A wave gets a display page with filter and envelope lists before the two axis
 * pages, while a cepstrum gets the axis pages alone. On the display page, row n of a list stands
 * for entry n of the attribute's item list, so both must be changed in step. Its handlers also
 * switch the source signal on when a user's change would leave nothing visible, and set flags in
 * the shared block that tell what has changed.
 */
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

#include "module.h"
#include "optdlgs.h"
#include "qx/com.h"
#include "qxchart/dialogs.h"
#include "signalarray.h"

namespace svo {

using qx::chart::DlgItem;
using qx::chart::ItemDef;
using qx::chart::ItemList;
using qx::chart::ParamsKind;

namespace {

constexpr int kIdShowSource = 337;
constexpr int kIdShowFilters = 338;
constexpr int kIdShowEnvelopes = 344;
constexpr int kIdFilterList = 340;
constexpr int kIdEnvelopeList = 346;
constexpr int kIdFilterAdd = 341, kIdFilterEdit = 343, kIdFilterDelete = 342;
constexpr int kIdEnvelopeAdd = 347, kIdEnvelopeEdit = 348, kIdEnvelopeDelete = 349;
constexpr int kIdCharacteristic = 444;  // 444, 445, 446: characteristic 0, 1, 2

}  // namespace

// The view's own texts take precedence, and the chart library's text is used when they have none
// for the id. Without options the language is 0.
QString OptText(const qx::chart::CUIOptions* options, unsigned id) {
  const LANGID language = options ? options->GetLanguage() : LANGID(0);
  QString text = svoText(language, id);
  return text.isEmpty() ? qx::chart::chartText(language, id) : text;
}

bool AnyShown(const ItemList& list) {
  for (const ItemDef& e : list)
    if (e.shown) return true;
  return false;
}

// Takes the check boxes as they stand after the click and returns what they should become. It acts
// when the clicked box has just been cleared, and the one change it makes is to switch the source
// on. If source is cleared while filters is checked but no filter in its list is shown, and
// envelopes is off, source comes back on.
WaveShow WaveDisplayRule(int clicked, WaveShow now, bool anyShownFilter, bool anyShownEnvelope) {
  // A checked box counts as showing something when its list has at least one shown entry.
  const bool filtersShow = now.filters && anyShownFilter;
  const bool envelopesShow = now.envelopes && anyShownEnvelope;
  if (clicked == kIdShowSource && !now.source && !filtersShow && !envelopesShow) now.source = true;
  if (clicked == kIdShowFilters && !now.filters && !now.source && !envelopesShow) now.source = true;
  if (clicked == kIdShowEnvelopes && !now.envelopes && !now.source && !filtersShow) now.source = true;
  return now;
}

// ---- view page ----

CSV_WaveParamsPage::CSV_WaveParamsPage(CSV_UIOptions* options, CSV_WaveAttr* attr)
    : CSV_ParamsPageT(options, ParamsKind::Wave, OptText(options, 1109)), attr_(attr) {
  source_ = OptControl<QCheckBox>(this, kIdShowSource, QRect(7, 7, 300, 20));
  source_->setText(Text(1232));
  // Filters and envelopes have the same layout, so one loop builds both from this table. The first
  // group runs from 32 to 177 and the second starts at 182.
  const struct {
    bool envelopes;
    int group, check, list, add, edit, del, y;
    unsigned title, column;
  } lists[] = {{false, 339, kIdShowFilters, kIdFilterList, kIdFilterAdd, kIdFilterEdit, kIdFilterDelete, 32, 1233, 1239},
               {true, 345, kIdShowEnvelopes, kIdEnvelopeList, kIdEnvelopeAdd, kIdEnvelopeEdit, kIdEnvelopeDelete, 182,
                1246, 1245}};
  for (const auto& l : lists) {
    OptControl<QGroupBox>(this, l.group, QRect(7, l.y, 400, 145));
    QCheckBox* check = OptControl<QCheckBox>(this, l.check, QRect(14, l.y, 200, 20));
    check->setText(Text(l.title));
    QTreeWidget* list = OptControl<QTreeWidget>(this, l.list, QRect(14, l.y + 22, 300, 115));
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setHeaderLabels({Text(l.column), Text(1240), Text(1241)});
    list->setColumnWidth(0, 150);
    list->setColumnWidth(1, 75);
    int y = l.y + 22;
    for (auto [id, text] : {std::pair{l.add, 2071u}, std::pair{l.edit, 2070u}, std::pair{l.del, 2072u}}) {
      QPushButton* b = OptControl<QPushButton>(this, id, QRect(320, y, 85, 24));
      b->setText(Text(text));
      // C++17 does not let a lambda capture a structured binding, so the id is copied to a plain
      // variable.
      const int cmd = id;
      connect(b, &QPushButton::clicked, this, [this, cmd] { OnCommand(cmd); });
      y += 30;
    }
    const int checkId = l.check;
    connect(check, &QCheckBox::clicked, this, [this, checkId] { OnCommand(checkId); });
    const bool envelopes = l.envelopes;
    connect(list, &QTreeWidget::itemChanged, this, [this, envelopes](QTreeWidgetItem* item, int column) {
      // itemChanged is also raised when the code itself writes a row, which filling_ masks. Column
      // 0 carries the check box, so changes to the frequency columns are of no interest.
      if (filling_ || column != 0) return;
      QTreeWidget* w = List(envelopes);
      OnRowChecked(envelopes, w->indexOfTopLevelItem(item), item->checkState(0) == Qt::Checked);
    });
    connect(list, &QTreeWidget::itemSelectionChanged, this, [this, envelopes] { enableList(envelopes); });
    (envelopes ? showEnvelopes_ : showFilters_) = check;
    (envelopes ? envelopes_ : filters_) = list;
  }
  QLabel* caption = OptControl<QLabel>(this, 447, QRect(7, 335, 250, 16));
  QFrame* line = OptControl<QFrame>(this, 448, QRect(7, 342, 400, 2));
  line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  (void)caption;
  // The caption and the line are passed by id, so both controls have to be created before this
  // call.
  qx::chart::SetGroupCaption(this, 447, 448, Text(5076));
  // For k from 0 to 2 the button ids are 444 to 446, the texts 5077 to 5079 and the x positions
  // 14, 114 and 214.
  for (int k = 0; k < 3; ++k) {
    QRadioButton* r = OptControl<QRadioButton>(this, kIdCharacteristic + k, QRect(14 + 100 * k, 356, 95, 20));
    r->setText(Text(5077u + static_cast<unsigned>(k)));
    connect(r, &QRadioButton::clicked, this, [this, k] { OnCommand(kIdCharacteristic + k); });
  }
  setMinimumSize(415, 385);
  connect(source_, &QCheckBox::clicked, this, [this] { OnCommand(kIdShowSource); });
  LoadValues();
}

void CSV_WaveParamsPage::LoadValues() {
  WaveBlock& b = attr_->Block();
  // A block with everything switched off would display nothing. The source is switched on and the
  // page marked modified, so that the correction can be applied like a user's change.
  if (!b.showSource && !b.showFilters && !b.showEnvelopes) {
    b.showSource = 1;
    SetModified(true);
  }
  source_->setChecked(b.showSource);
  showFilters_->setChecked(b.showFilters);
  showEnvelopes_->setChecked(b.showEnvelopes);
  fillList(false);
  fillList(true);
  // A characteristic of 1 checks button 445. A value without a matching button leaves the group as
  // it is.
  if (QRadioButton* r = DlgItem<QRadioButton>(this, kIdCharacteristic + b.characteristic)) r->setChecked(true);
}

void CSV_WaveParamsPage::setRow(QTreeWidgetItem* item, const ItemDef& entry) {
  // The previous state is restored instead of clearing the flag, because fillList calls this with
  // the guard already up and still needs it afterwards.
  const bool was = filling_;
  filling_ = true;
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  item->setText(0, QString::fromStdString(entry.name));
  item->setCheckState(0, entry.shown ? Qt::Checked : Qt::Unchecked);
  // Rounding affects the display alone, as the entry keeps its exact limits.
  item->setText(1, QString::asprintf("%.0f", entry.low));
  item->setText(2, QString::asprintf("%.0f", entry.high));
  filling_ = was;
}

// Rebuilds the rows in entry order, which is what lets the other handlers use a row number as an
// index into the entries. An empty list ends up without a selection, so enableList turns its edit
// and delete buttons off.
void CSV_WaveParamsPage::fillList(bool envelopes) {
  QTreeWidget* list = List(envelopes);
  const ItemList& entries = envelopes ? attr_->Envelopes() : attr_->Filters();
  filling_ = true;
  list->clear();
  QList<QTreeWidgetItem*> rows;
  rows.reserve(static_cast<qsizetype>(entries.size()));
  for (const ItemDef& e : entries) {
    auto* item = new QTreeWidgetItem;
    setRow(item, e);
    rows.push_back(item);
  }
  list->addTopLevelItems(rows);
  if (!rows.isEmpty()) {
    list->setCurrentItem(rows.front());
    list->scrollToItem(rows.front());
  }
  filling_ = false;
  enableList(envelopes);
}

void CSV_WaveParamsPage::enableList(bool envelopes) {
  // The state is read from the block and not from the check box, so a caller that changes the box
  // must store it in the block first.
  const bool shown = (envelopes ? attr_->Block().showEnvelopes : attr_->Block().showFilters) != 0;
  QTreeWidget* list = List(envelopes);
  // Edit and delete need a selected row as well as a shown list. Add works on an empty list,
  // provided the list is shown.
  const bool selected = shown && !list->selectedItems().isEmpty();
  list->setEnabled(shown);
  DlgItem<QPushButton>(this, envelopes ? kIdEnvelopeAdd : kIdFilterAdd)->setEnabled(shown);
  DlgItem<QPushButton>(this, envelopes ? kIdEnvelopeEdit : kIdFilterEdit)->setEnabled(selected);
  DlgItem<QPushButton>(this, envelopes ? kIdEnvelopeDelete : kIdFilterDelete)->setEnabled(selected);
}

void CSV_WaveParamsPage::OnCommand(int id) {
  switch (id) {
    case kIdShowSource:
    case kIdShowFilters:
    case kIdShowEnvelopes: onShowClicked(id); return;
    case kIdFilterAdd: addEntry(false); return;
    case kIdEnvelopeAdd: addEntry(true); return;
    case kIdFilterEdit: editEntry(false); return;
    case kIdEnvelopeEdit: editEntry(true); return;
    case kIdFilterDelete: deleteEntry(false); return;
    case kIdEnvelopeDelete: deleteEntry(true); return;
    default: break;
  }
  if (id >= kIdCharacteristic && id <= kIdCharacteristic + 2) {
    // The offset from the first button is the stored value, so button 446 gives 2.
    attr_->Block().characteristic = id - kIdCharacteristic;
    SetModified(true);
  }
}

void CSV_WaveParamsPage::onShowClicked(int id) {
  WaveBlock& b = attr_->Block();
  const WaveShow now{source_->isChecked(), showFilters_->isChecked(), showEnvelopes_->isChecked()};
  const WaveShow shown = WaveDisplayRule(id, now, AnyShown(attr_->Filters()), AnyShown(attr_->Envelopes()));
  // The rule can change the source alone, so the other two boxes need no writing back. setChecked
  // does not emit clicked, hence this handler is not entered again.
  source_->setChecked(shown.source);
  // Clearing the source when nothing else shows makes the rule restore it. The result then equals
  // the block, and the page is not marked modified.
  if (shown == WaveShow{b.showSource != 0, b.showFilters != 0, b.showEnvelopes != 0}) return;
  b.showSource = shown.source;
  b.showFilters = shown.filters;
  b.showEnvelopes = shown.envelopes;
  // Both calls read the block, so they have to follow the three assignments above.
  enableList(false);
  enableList(true);
  b.viewChanged = 1;
  SetModified(true);
}

// Called after a row has been hidden or deleted. If this list has no shown entry left, the source
// is off and the other list contributes nothing, the source is switched on. The show flag of this
// list is not tested, because enableList disables the list and its buttons while that flag is off.
// The callers set viewChanged and the modified state.
void CSV_WaveParamsPage::keepSomethingShown(bool envelopes) {
  WaveBlock& b = attr_->Block();
  const ItemList& mine = envelopes ? attr_->Envelopes() : attr_->Filters();
  const ItemList& other = envelopes ? attr_->Filters() : attr_->Envelopes();
  const bool otherShows = (envelopes ? b.showFilters : b.showEnvelopes) && AnyShown(other);
  if (AnyShown(mine) || source_->isChecked() || otherShows) return;
  source_->setChecked(true);
  b.showSource = 1;
}

void CSV_WaveParamsPage::addEntry(bool envelopes) {
  ItemList& entries = envelopes ? attr_->Envelopes() : attr_->Filters();
  // The list format holds no more: one entry beyond would make the next load refuse the record.
  if (entries.size() >= static_cast<size_t>(qx::chart::kMaxItemListEntries)) return;
  ItemDef entry;
  // Each new entry gets its own identifier before the dialog opens.
  CoCreateGuid(&entry.guid);
  entry.shown = true;
  entry.low = 0.0;
  entry.high = 500.0;
  entry.changed = true;
  // The entry is still local at this point, so cancelling leaves both the list and the attributes
  // untouched.
  if (!qx::chart::chartDialogs().filterDialog(entry, options_->GetLanguage(), this)) return;
  // The entry goes to the end of the vector and its row to the end of the tree, which keeps their
  // indices equal.
  entries.push_back(entry);
  QTreeWidget* list = List(envelopes);
  auto* item = new QTreeWidgetItem;
  setRow(item, entry);
  filling_ = true;
  list->addTopLevelItem(item);
  list->setCurrentItem(item);
  filling_ = false;
  enableList(envelopes);
  attr_->Block().filtersChanged = 1;
  attr_->Block().viewChanged = 1;
  SetModified(true);
}

void CSV_WaveParamsPage::editEntry(bool envelopes) {
  QTreeWidget* list = List(envelopes);
  // Qt can have a current item that is not selected. Such an item gives -1 here, which the range
  // test below turns into no action.
  const int row = list->currentItem() && list->currentItem()->isSelected()
                      ? list->indexOfTopLevelItem(list->currentItem())
                      : -1;
  ItemList& entries = envelopes ? attr_->Envelopes() : attr_->Filters();
  if (row < 0 || row >= static_cast<int>(entries.size())) return;
  ItemDef& entry = entries[static_cast<size_t>(row)];
  // The dialog edits a copy: a cancelled edit leaves the entry as it was.
  if (!qx::chart::chartDialogs().filterDialog(entry, options_->GetLanguage(), this)) return;
  // This row is already in the tree, so writing it raises itemChanged. The guard inside setRow
  // keeps that from being handled as a click on the check box.
  setRow(list->topLevelItem(row), entry);
  list->setCurrentItem(list->topLevelItem(row));
  // The filters are flagged when the entry carries its changed mark, whereas the page is marked
  // modified after any accepted edit.
  if (entry.changed) attr_->Block().filtersChanged = 1;
  SetModified(true);
  enableList(envelopes);
}

void CSV_WaveParamsPage::deleteEntry(bool envelopes) {
  QTreeWidget* list = List(envelopes);
  const int row = list->currentItem() && list->currentItem()->isSelected()
                      ? list->indexOfTopLevelItem(list->currentItem())
                      : -1;
  ItemList& entries = envelopes ? attr_->Envelopes() : attr_->Filters();
  if (row < 0 || row >= static_cast<int>(entries.size())) return;
  filling_ = true;
  // takeTopLevelItem hands ownership of the item to the caller, who has to delete it. The matching
  // entry is erased right after, before anything else uses row numbers.
  delete list->takeTopLevelItem(row);
  entries.erase(entries.begin() + row);
  if (list->topLevelItemCount() > 0) list->setCurrentItem(list->topLevelItem(0));
  filling_ = false;
  // Has to follow the erase, otherwise the deleted entry could still count as shown.
  keepSomethingShown(envelopes);
  attr_->Block().filtersChanged = 1;
  attr_->Block().viewChanged = 1;
  SetModified(true);
  enableList(envelopes);
}

void CSV_WaveParamsPage::OnRowChecked(bool envelopes, int row, bool checked) {
  ItemList& entries = envelopes ? attr_->Envelopes() : attr_->Filters();
  if (row < 0 || row >= static_cast<int>(entries.size())) return;
  ItemDef& entry = entries[static_cast<size_t>(row)];
  // itemChanged reports any change in column 0, so a call that leaves the check state as stored
  // ends here without marking the page.
  if (entry.shown == checked) return;
  entry.shown = checked;
  // Reads the entries' shown flags, so the new state has to be stored first.
  keepSomethingShown(envelopes);
  attr_->Block().viewChanged = 1;
  SetModified(true);
}

// ---- axis pages ----

CSV_Wave_Y_ParamsPage::CSV_Wave_Y_ParamsPage(CSV_UIOptions* options, CSV_WaveAttr* wave, CSV_DataAttr* cepstrum,
                                             int32_t* unitIndex, bool isCepstrum)
    : CSV_ParamsPageT(options, ParamsKind::Wave, OptText(options, 1034)),
      wave_(wave),
      cepstrum_(cepstrum),
      unitIndex_(unitIndex),
      isCepstrum_(isCepstrum) {}

qx::chart::RangeRecord* CSV_Wave_Y_ParamsPage::GetRange() {
  // The dialog creates one of the two attribute objects and passes null for the other, so
  // isCepstrum_ must agree with the pointer that was filled.
  CSV_DataAttr* a = isCepstrum_ ? cepstrum_ : wave_;
  // Range 0 belongs to the X axis and ranges 1 to 4 to the Y axis, one for each unit index. Index
  // 2 gives range 3, while -1 is limited to range 1 and 9 to range 4.
  const int index = 1 + std::clamp(*unitIndex_, 0, 3);
  return a ? &a->Range(index) : nullptr;
}

int CSV_Wave_Y_ParamsPage::GetSystemOfUnits() {
  return static_cast<CSV_UIOptions*>(options_)->GetSystemOfUnits();
}

int CSV_Wave_Y_ParamsPage::GetArrayUnit() {
  const CSV_DOSignalArray* a = static_cast<CSV_UIOptions*>(options_)->GetSignalArray();
  // Without a signal array the unit code is 0.
  return a ? a->arrayUnit() : 0;
}

QString CSV_Wave_Y_ParamsPage::GetUnitText() {
  return isCepstrum_ ? Text(2085) : CSV_RangeYPageWindow::GetUnitText();
}

CSV_Wave_X_ParamsPage::CSV_Wave_X_ParamsPage(CSV_UIOptions* options, CSV_WaveAttr* wave, CSV_DataAttr* cepstrum,
                                             bool isCepstrum)
    : CSV_ParamsPageT(options, ParamsKind::Wave, OptText(options, 1033)),
      wave_(wave),
      cepstrum_(cepstrum),
      isCepstrum_(isCepstrum) {}

qx::chart::RangeRecord* CSV_Wave_X_ParamsPage::GetRange() {
  CSV_DataAttr* a = isCepstrum_ ? cepstrum_ : wave_;
  // The X axis has a single range that does not depend on the chosen unit.
  return a ? &a->Range(0) : nullptr;
}

// ---- dialog ----

CSV_WaveOptDlg::CSV_WaveOptDlg(CSV_UIOptions* options, int startPage, QWidget* parent)
    : CSV_OptDlg(options, options ? options->GetUserStorage() : nullptr, parent),
      svoOptions_(options),
      startPage_(startPage) {}

void CSV_WaveOptDlg::Initialize() {
  // Makes the working copies before the base class continues, since CreatePages passes their
  // addresses to the pages. Exactly one of the two attribute copies is created, and the unit index
  // is copied too, so a cancelled dialog leaves the options alone.
  if (svoOptions_ && !initialized_) {
    unitIndex_ = svoOptions_->unitIndex();
    cepstrum_ = svoOptions_->signalType() == 3;
    if (cepstrum_) {
      cepstrumCopy_ = std::make_unique<CSV_DataAttr>(u"CepstrumAttr", kTitleCepstrumAttr);
      cepstrumCopy_->Assign(svoOptions_->CepstrumAttr());
    } else {
      waveCopy_ = std::make_unique<CSV_WaveAttr>(u"WaveAttr", kTitleWaveAttr);
      waveCopy_->Assign(svoOptions_->WaveAttr());
    }
    setWindowTitle(OptText(svoOptions_, cepstrum_ ? 1179 : 1175));
  }
  CSV_OptDlg::Initialize();
  // Callers number the pages as for a wave: 0 display, 1 Y axis, 2 X axis. A cepstrum has no
  // display page, so 2 becomes 1 and 1 becomes 0, while 0 stays 0 and opens the Y page.
  if (svoOptions_) SetStartPage(cepstrum_ && startPage_ > 0 ? startPage_ - 1 : startPage_);
}

void CSV_WaveOptDlg::CreatePages() {
  if (!cepstrum_) AddPage(new CSV_WaveParamsPage(svoOptions_, waveCopy_.get()));
  // The Y page receives the address of the dialog's unit index, and Apply later reads the index
  // from the same member.
  AddPage(new CSV_Wave_Y_ParamsPage(svoOptions_, waveCopy_.get(), cepstrumCopy_.get(), &unitIndex_, cepstrum_));
  AddPage(new CSV_Wave_X_ParamsPage(svoOptions_, waveCopy_.get(), cepstrumCopy_.get(), cepstrum_));
}

void CSV_WaveOptDlg::Apply() {
  if (cepstrum_) {
    svoOptions_->CepstrumAttr().Assign(*cepstrumCopy_);
    SaveSettings(*cepstrumCopy_);
  } else {
    svoOptions_->WaveAttr().Assign(*waveCopy_);
    SaveSettings(*waveCopy_);
  }
  svoOptions_->setUnitIndex(unitIndex_);
}

int RunWaveOptionsDialog(CSV_UIOptions& options, int startPage, QWidget* owner) {
  CSV_WaveOptDlg dlg(&options, startPage, owner);
  return dlg.DoModal();
}

}  // namespace svo
