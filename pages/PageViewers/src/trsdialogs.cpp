// The transducer models editor and the new transducer model dialog.
#include "trsdialogs.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>

#include <map>

#include "modelpages.h"
#include "namelisttext.h"
#include "qx/ui/text.h"
#include "qxcont/objcont.h"
#include "qxfw/registry.h"
#include "qxfwui/msgbox.h"

namespace pageviewers {
namespace {

// Runs the models editor: a type list on the left, a grid with the models of the chosen type on
// the right, and a small dialog that collects a new model. TTrsModelEditor joins the form to the
// catalogue in m_pModels, which the caller must set, along with calling Init, before Prepare or
// Execute. TypeSelected filters the catalogue and refills the grid so that grid row r shows the
// model at aTypeIndex[r]. AddModel and DeleteModel keep that pairing while they change container,
// catalogue and grid. m_nRowsShown tells real rows from the one blank row an empty grid keeps.
QLabel* trsLabel(QWidget* parent, int x, int y, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->move(x, y);
  label->adjustSize();
  return label;
}

QComboBox* trsDropDown(QWidget* parent, int x, int y) {
  auto* combo = new QComboBox(parent);
  combo->setGeometry(x, y, 189, 21);
  return combo;
}

QString trsName(const TNameList& list, LONG id) { return qx::toQString(list.Find(id).name.view()); }

// The form scaled by the user-interface scale: floor(percent * 8 / 100) / 8.
void scaleTrsForm(QWidget* form) {
  tagUIScale scale{};
  if (ReadUIScale(scale) != S_OK || scale.nPercent <= 0) return;
  // Integer division keeps the scale in steps of one eighth: 125 percent gives 10, so a width of
  // 390 becomes 487, while 110 percent gives 8 and changes nothing. Below 13 percent the result is
  // 0, which would collapse the form, so that is skipped.
  const int eighths = scale.nPercent * 8 / 100;
  if (eighths <= 0 || eighths == 8) return;
  auto s = [eighths](int v) { return v * eighths / 8; };
  for (QWidget* w : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    const QRect r = w->geometry();
    w->setGeometry(s(r.x()), s(r.y()), s(r.width()), s(r.height()));
  }
  form->resize(s(form->width()), s(form->height()));
}

}  // namespace

// ---- new model dialog ----

TNewTrsModel::TNewTrsModel(QWidget* owner, int initialType, const TPointTrsTypeList* types, IUnknown* container)
    : QDialog(owner), m_pContainer(container), m_pTypes(types) {
  setObjectName(QStringLiteral("NewTrsModel"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(390, 184);
  lbType = trsLabel(this, 13, 26, fieldCaption(IDS_TRANSDUCER_TYPE));
  cbType = trsDropDown(this, 188, 20);
  lbName = trsLabel(this, 13, 60, fieldCaption(IDS_MODEL_NAME));
  edName = new QLineEdit(this);
  edName->setGeometry(188, 52, 189, 21);
  lbUnit = trsLabel(this, 13, 91, fieldCaption(IDS_UNIT));
  cbUnit = trsDropDown(this, 188, 85);
  lbMesUnit = trsLabel(this, 13, 124, fieldCaption(IDS_SENSITIVITY_UNIT));
  cbMesUnit = trsDropDown(this, 188, 117);
  bnOK = new QPushButton(resText(IDS_OK), this);
  bnOK->setGeometry(209, 152, 75, 25);
  bnOK->setDefault(true);
  bnCancel = new QPushButton(resText(IDS_CANCEL), this);
  bnCancel->setGeometry(300, 152, 75, 25);
  setWindowTitle(resText(IDS_TRANSDUCER_MODEL));
  setTabOrder(edName, cbType);
  setTabOrder(cbType, cbUnit);
  setTabOrder(cbUnit, bnOK);
  setTabOrder(bnOK, bnCancel);
  setTabOrder(bnCancel, cbMesUnit);
  QObject::connect(bnOK, &QPushButton::clicked, this, &QDialog::accept);
  QObject::connect(bnCancel, &QPushButton::clicked, this, &QDialog::reject);

  // Items go in list order, so an index in cbType is also the place in m_pTypes and in its
  // aUnitGroup. The dialog keeps only the pointer, so the list must outlive it.
  if (m_pTypes)
    for (const tagNameTable* e : *m_pTypes) cbType->addItem(qx::toQString(e->name.view()));
  m_OutputUnits.LoadUnits104and201(m_pContainer);
  m_OutputUnits.FillItems(cbMesUnit);
  if (cbMesUnit->count() > 0) cbMesUnit->setCurrentIndex(0);
  UpdateOK();
  {
    const QSignalBlocker block(cbType);
    // Adding the first item makes a combo box select it, so "no type" has to be set explicitly. A
    // place outside the list counts as none and leaves OK disabled.
    cbType->setCurrentIndex(initialType >= 0 && initialType < cbType->count() ? initialType : -1);
  }
  // The change signals are connected only after this, so the units for the starting type are
  // loaded by this direct call.
  cbTypeChange();
  QObject::connect(cbType, &QComboBox::currentIndexChanged, this, [this](int) { cbTypeChange(); });
  QObject::connect(edName, &QLineEdit::textChanged, this, [this](const QString&) { edNameChange(); });
}

// Refills the units from the group that belongs to the chosen type and picks the first one. With
// no type chosen the box stays empty and disabled, and InputValid then fails.
void TNewTrsModel::cbTypeChange() {
  cbUnit->clear();
  const int place = cbType->currentIndex();
  if (place >= 0 && m_pTypes && static_cast<size_t>(place) < m_pTypes->aUnitGroup.size()) {
    // A group without units leaves the units loaded last.
    LoadUnitsOfGroup(m_Units, m_pTypes->aUnitGroup[static_cast<size_t>(place)], m_pContainer);
    m_Units.FillItems(cbUnit);
    if (cbUnit->count() > 0) cbUnit->setCurrentIndex(0);
  }
  UpdateOK();
}

void TNewTrsModel::edNameChange() { UpdateOK(); }

// A name of blanks only is refused, but the trimming is for this test alone: GetResult hands the
// name back as typed.
bool TNewTrsModel::InputValid() const {
  return !edName->text().trimmed().isEmpty() && cbType->currentIndex() >= 0 && cbUnit->currentIndex() >= 0 &&
         cbMesUnit->currentIndex() >= 0;
}

void TNewTrsModel::UpdateOK() {
  bnOK->setEnabled(InputValid());
  cbUnit->setEnabled(cbType->currentIndex() >= 0);
}

bool TNewTrsModel::GetResult(TRSModel& result) const {
  // The explicit this-> is needed because the parameter named result hides QDialog::result().
  if (this->result() != QDialog::Accepted || !InputValid() || !m_pTypes) return false;
  const int unit = cbUnit->currentIndex();
  const int output = cbMesUnit->currentIndex();
  // The combo boxes were filled from these lists, so an index in the box is used as a place in the
  // list. The check comes before the first write, so the record is untouched whenever false is
  // returned.
  if (static_cast<ULONG>(unit) >= m_Units.Count() || static_cast<ULONG>(output) >= m_OutputUnits.Count())
    return false;
  result.nUnit = m_Units[static_cast<ULONG>(unit)]->id;
  result.sUnitName = std::u16string(m_Units[static_cast<ULONG>(unit)]->name.view());
  result.nOutputUnit = m_OutputUnits[static_cast<ULONG>(output)]->id;
  result.sOutputUnitName = std::u16string(m_OutputUnits[static_cast<ULONG>(output)]->name.view());
  result.sName = qx::fromQString(edName->text());
  result.nType = m_pTypes->IdAt(cbType->currentIndex());
  return true;
}

// ---- models editor form ----

TTrsModelEditorFrm::TTrsModelEditorFrm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("TrsModelEditorFrm"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  resize(501, 418);
  GroupBox_Models = new QGroupBox(this);
  GroupBox_Models->setGeometry(8, 4, 485, 366);
  lblNameTrsType = trsLabel(GroupBox_Models, 10, 18, fieldCaption(IDS_TRANSDUCER_TYPE));
  ListBox_Types = new QListWidget(GroupBox_Models);
  ListBox_Types->setGeometry(10, 36, 150, 320);
  ListBox_Types->setBackgroundRole(QPalette::Button);
  LblTrsModels = trsLabel(GroupBox_Models, 168, 18, QStringLiteral("  ") + fieldCaption(IDS_TRANSDUCER_MODEL_LIST) +
                                                        QStringLiteral("  "));
  StringGrid1 = new QTableWidget(1, 3, GroupBox_Models);
  StringGrid1->setGeometry(168, 36, 307, 320);
  StringGrid1->verticalHeader()->hide();
  StringGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  StringGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
  StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  StringGrid1->setHorizontalHeaderLabels({resText(IDS_MODEL_NAME), resText(IDS_UNIT), resText(IDS_SENSITIVITY_UNIT)});
  // The last column takes what is left of the 307 pixels: with grid lines shown, 307 - 150 - 120 -
  // 3 - 4 = 30.
  const int line = StringGrid1->showGrid() ? 1 : 0;
  StringGrid1->setColumnWidth(0, 150);
  StringGrid1->setColumnWidth(1, 120);
  StringGrid1->setColumnWidth(2, std::max(0, StringGrid1->width() - 150 - 120 - 3 * line - 4));
  btnAdd = new QPushButton(resText(IDS_ADD), this);
  btnAdd->setGeometry(248, 382, 75, 25);
  btnDelete = new QPushButton(resText(IDS_DELETE), this);
  btnDelete->setGeometry(330, 382, 75, 25);
  btnDelete->setEnabled(false);
  btnCancel = new QPushButton(resText(IDS_EXIT), this);
  btnCancel->setGeometry(412, 382, 75, 25);
  QObject::connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  setWindowTitle(resText(IDS_MODELS_EDITOR));
  // Comes last because it rescales the positions and sizes already set above.
  scaleTrsForm(this);
}

// ---- models editor ----

TTrsModelEditor::~TTrsModelEditor() { delete m_pForm; }

// May be called again: the old form is deleted and the state reset, while m_pModels is left as the
// caller set it. The connections use the form as their context, so they end with it.
void TTrsModelEditor::Init(IObjectContainer* container) {
  m_pContainer = container;
  delete m_pForm;
  m_pForm = new TTrsModelEditorFrm(nullptr);
  m_nType = -1;
  m_nRow = -1;
  m_nTypeCount = 0;
  m_nRowsShown = 0;
  m_Types.Load(container);
  // Group -1 means no filter, so a unit name can be found for a model of whatever type.
  LoadUnitsOfGroup(m_AllUnits, -1, container);
  m_OutputUnits.LoadUnits104and201(container);
  TTrsModelEditorFrm* form = m_pForm;
  QObject::connect(form->btnAdd, &QPushButton::clicked, form, [this] { AddModel(); });
  QObject::connect(form->btnDelete, &QPushButton::clicked, form, [this] { DeleteModel(); });
  QObject::connect(form->ListBox_Types, &QListWidget::itemClicked, form, [this](QListWidgetItem*) { TypeSelected(); });
  QObject::connect(form->StringGrid1, &QTableWidget::currentCellChanged, form,
                   [this](int row, int, int, int) { UpdateDeleteButton(row + 1); });
}

int TTrsModelEditor::TypePlace(LONG type) const {
  const int place = m_Types.IndexOf(type);
  return place < 0 ? 0 : place;
}

void TTrsModelEditor::Prepare(LONG type, LONG row) {
  // Without Init or a catalogue there is nothing to prepare; Execute still shows the form if it
  // exists.
  if (!m_pForm || !m_pModels) return;
  m_nType = type;
  m_nRow = row;
  m_pModels->FilterByType(type);
  FillTypesList();
  QListWidget* list = m_pForm->ListBox_Types;
  // Type -1, a type the list lacks and a place past its end all lead to the first type.
  int place = type == -1 ? 0 : m_Types.IndexOf(type);
  if (place < 0 || place >= list->count()) place = 0;
  if (list->count() > 0) list->setCurrentRow(place);
  // itemClicked fires only for the user's clicks, so the grid is filled by calling TypeSelected
  // directly after the row is set.
  if (m_pModels->Count() > 0) TypeSelected();
  QTableWidget* grid = m_pForm->StringGrid1;
  // TypeSelected has already put the current cell on row 0, which stays when the wanted row is out
  // of range.
  if (row >= 0 && row < grid->rowCount()) grid->selectRow(row);
  // This combo box is never shown; it only measures a row height that suits the form's font.
  QComboBox probe;
  probe.setFont(m_pForm->font());
  grid->verticalHeader()->setDefaultSectionSize(probe.sizeHint().height());
}

void TTrsModelEditor::Execute(LONG type, LONG row) {
  Prepare(type, row);
  if (m_pForm) m_pForm->exec();
}

// Rebuilds the type names with their model counts, taken over the whole catalogue and not the
// current filter: three models add " (3)", none add nothing. It leaves no type selected, so a
// caller that needs the selection must read it before or set it again afterwards.
void TTrsModelEditor::FillTypesList() {
  QListWidget* list = m_pForm->ListBox_Types;
  const QSignalBlocker block(list);
  list->clear();
  std::map<LONG, unsigned> counts;
  if (m_pModels)
    for (size_t i = 0; i < m_pModels->Count(); ++i) ++counts[m_pModels->At(i)->nType];
  for (const tagNameTable* e : m_Types) {
    QString text = qx::toQString(e->name.view());
    const auto it = counts.find(e->id);
    if (it != counts.end() && it->second > 0) text += QStringLiteral(" (%1)").arg(it->second).left(15);
    list->addItem(text);
  }
  list->setCurrentRow(-1);
  list->clearSelection();
}

void TTrsModelEditor::TypeSelected() {
  if (!m_pForm || !m_pModels) return;
  QListWidget* list = m_pForm->ListBox_Types;
  QTableWidget* grid = m_pForm->StringGrid1;
  int place = list->currentRow();
  // With nothing selected, as after FillTypesList, the first type is taken.
  if (place < 0 || !list->item(place)->isSelected()) place = 0;
  const LONG type = m_Types.IdAt(place);
  // Refilling would otherwise raise currentCellChanged while rows and m_nRowsShown disagree. The
  // button is therefore updated by hand at the end.
  const QSignalBlocker block(grid);
  m_nTypeCount = m_pModels->FilterByType(type);
  // FilterByType returns at once for an empty catalogue and leaves aTypeIndex as it was, so old
  // positions must be dropped here.
  if (m_pModels->Count() == 0) {
    m_pModels->aTypeIndex.clear();
    m_nTypeCount = 0;
  }
  m_nRowsShown = 0;
  if (m_nTypeCount > 0) {
    grid->clearContents();
    grid->setRowCount(m_nTypeCount);
    m_pForm->btnDelete->setEnabled(true);
    for (ULONG pos : m_pModels->aTypeIndex) {
      const tagPointTrsModel* m = m_pModels->At(pos);
      const int row = m_nRowsShown;
      grid->setItem(row, 0, new QTableWidgetItem(qx::toQString(m->sName)));
      grid->setItem(row, 1, new QTableWidgetItem(trsName(m_AllUnits, m->nUnit)));
      grid->setItem(row, 2, new QTableWidgetItem(trsName(m_OutputUnits, m->nOutputUnit)));
      ++m_nRowsShown;
    }
  } else {
    grid->clearContents();
    // One blank row stays in an empty grid. m_nRowsShown remains 0, which is how AddModel knows to
    // write into that row instead of appending.
    grid->setRowCount(1);
    m_pForm->btnDelete->setEnabled(false);
  }
  grid->setCurrentCell(0, 0);
  UpdateDeleteButton(grid->currentRow() + 1);
}

// The row argument is not used: the button depends only on whether the filter and the grid hold a
// model.
void TTrsModelEditor::UpdateDeleteButton(int) {
  if (m_pForm && m_pModels) m_pForm->btnDelete->setEnabled(!m_pModels->aTypeIndex.empty() && m_nRowsShown > 0);
}

// Used after a failed add to throw away the half-made row and model. TypeSelected must run before
// FillTypesList, which clears the selection it reads.
void TTrsModelEditor::ShowStoredModels(LONG type) {
  m_pModels->Load(m_pContainer);
  m_pForm->ListBox_Types->setCurrentRow(TypePlace(type));
  TypeSelected();
  FillTypesList();
}

void TTrsModelEditor::AddModel() {
  if (!m_pForm || !m_pModels) return;
  QListWidget* list = m_pForm->ListBox_Types;
  const int initial = list->currentItem() && list->currentItem()->isSelected() ? list->currentRow() : -1;
  TNewTrsModel dialog(m_pForm, initial, &m_Types, m_pContainer);
  const int answer = RunNewModel ? RunNewModel(dialog) : dialog.exec();
  if (answer != QDialog::Accepted) return;
  TRSModel entered;
  if (!dialog.GetResult(entered)) return;
  // The name is compared with the whole catalogue, not just the chosen type, and the comparison is
  // exact, so a difference in case or blanks makes a different name.
  for (size_t i = 0; i < m_pModels->Count(); ++i) {
    if (m_pModels->At(i)->sName != entered.sName) continue;
    ResMessageBox(nullptr, IDS_MODEL_NAME_TAKEN, IDS_MESSAGE, 0, nullptr, MB_OK | MB_ICONWARNING);
    return;
  }
  // The grid must show the new model's type before the row is appended; otherwise the row would
  // land among models of another type.
  list->setCurrentRow(TypePlace(entered.nType));
  TypeSelected();
  QTableWidget* grid = m_pForm->StringGrid1;
  const QSignalBlocker block(grid);
  if (m_nRowsShown > 0) grid->setRowCount(grid->rowCount() + 1);
  const int last = grid->rowCount() - 1;
  grid->setItem(last, 0, new QTableWidgetItem(qx::toQString(entered.sName)));
  grid->setItem(last, 1, new QTableWidgetItem(qx::toQString(entered.sUnitName)));
  grid->setItem(last, 2, new QTableWidgetItem(qx::toQString(entered.sOutputUnitName)));
  ++m_nRowsShown;

  auto model = std::make_unique<tagPointTrsModel>();
  model->nModelId = m_pModels->ProvisionalId(static_cast<LONG>(m_pModels->Count()));
  model->sName = entered.sName;
  model->nType = entered.nType;
  model->nUnit = entered.nUnit;
  model->nOutputUnit = entered.nOutputUnit;
  // The pointer is taken before the move because the catalogue owns the model from then on. It is
  // not valid once the catalogue is reloaded, so the failure branch does not use it.
  tagPointTrsModel* added = model.get();
  const int position = m_pModels->Add(std::move(model));
  // Appending the position matches the row appended to the grid, so DeleteModel finds this model
  // through its row number.
  m_pModels->aTypeIndex.push_back(static_cast<ULONG>(position));
  TrsCallFailure failure;
  const HRESULT hr = m_pModels->CreateModelObject(m_pContainer, added, &failure);
  if (FAILED(hr)) {
    // The failed call may be unnamed, for example when CreateModelObject returns E_POINTER, so a
    // general name stands in.
    ShowInternalFailure(failure.call ? failure.call : u"CreateModelObject", hr);
    ShowStoredModels(entered.nType);
    return;
  }
  // The container may have taken it under a default name.
  grid->item(last, 0)->setText(qx::toQString(added->sName));
  m_pForm->btnDelete->setEnabled(true);
  grid->setCurrentCell(last, 0);
  grid->selectRow(last);
  FillTypesList();
}

void TTrsModelEditor::DeleteModel() {
  if (!m_pForm || !m_pModels) return;
  QTableWidget* grid = m_pForm->StringGrid1;
  const int a = grid->currentRow();
  if (a < 0) return;
  if (a < m_nRowsShown && static_cast<size_t>(a) < m_pModels->aTypeIndex.size()) {
    const ULONG position = m_pModels->aTypeIndex[static_cast<size_t>(a)];
    const tagPointTrsModel* m = m_pModels->At(position);
    TrsCallFailure failure;
    // The container goes first, so a failure leaves screen and catalogue unchanged. S_FALSE,
    // meaning no such object was found, is not a failure, and the row is removed as well.
    const HRESULT hr = m_pModels->DeleteModelObject(m_pContainer, m, &failure);
    if (FAILED(hr)) {
      ShowInternalFailure(failure.call ? failure.call : u"DeleteObject", hr);
      return;  // the row and the model stay
    }
    --m_nRowsShown;
    m_pModels->Remove(position);
    auto& index = m_pModels->aTypeIndex;
    // Positions behind the removed model move down by one. With aTypeIndex {0, 2, 5}, deleting row
    // 1 removes position 2 and leaves {0, 4}.
    index.erase(index.begin() + a);
    for (ULONG& p : index)
      if (p > position) --p;
  }
  FillTypesList();
  const QSignalBlocker block(grid);
  // The row is taken out by hand, because FillTypesList has just cleared the selection and
  // TypeSelected would now switch to the first type. The last row is blanked, not removed.
  if (grid->rowCount() > 1) {
    grid->removeRow(a);
  } else {
    grid->clearContents();
    m_pForm->btnDelete->setEnabled(false);
  }
}

// ---- the command's holder ----

void TTrsEditor::Init(IObjectContainer* container, void*) {
  m_pContainer = container;
  m_Models.Load(container);
  m_nType = -1;
  // With type and row at -1, RunModelsEditor opens the editor on the first type.
  m_nRow = -1;
}

void TTrsEditor::RunModelsEditor(TTrsModelEditor* editor) {
  if (editor) editor->Execute(m_nType, m_nRow);
}

}  // namespace pageviewers
