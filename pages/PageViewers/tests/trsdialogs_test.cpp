// The transducer models editor and the new model dialog on the fake container: what the list box
// and the grid show, adding and deleting models (each reaching the container at once), refusals
// and failures.
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "qx/text.h"
#include "qx/ui/text.h"
#include "qxclass/classids.h"
#include "trsdialogs.h"
#include "trsfixture.h"

using namespace pageviewers;
using namespace pvtest;

namespace {

// The holder owns the list of models and the editor only points to it, so a test can read in the
// holder what the editor has changed. The editor is declared after the holder and is therefore
// destroyed first, while the list still exists.
class TrsDialogs : public TrsTest {
 protected:
  // Models have to be in the container before this call to be there when the form is first filled.
  // The type is an id of the reference data and not a place in the list box: 3 selects
  // "Accelerometer", which stands at place 1. The default -1 selects nothing in particular, and
  // the first type is shown.
  void open(LONG type = -1, LONG row = -1) {
    holder.Init(container.get(), nullptr);
    editor.Init(container.get());
    editor.m_pModels = &holder.m_Models;
    editor.Prepare(type, row);
  }
  // The next new model dialog is answered with this type place, name and unit place.
  void answerWith(int typePlace, const QString& name, int unitPlace = 0) {
    // The replacement fills in the dialog and closes it without a modal loop. It captures by value
    // because it is called after this function has returned.
    editor.RunNewModel = [=](TNewTrsModel& d) {
      // The type comes first because choosing it fills the unit box. A unit set before that would
      // find an empty box and be lost.
      d.cbType->setCurrentIndex(typePlace);
      d.cbUnit->setCurrentIndex(unitPlace);
      d.edName->setText(name);
      d.accept();
      return d.result();
    };
  }
  TTrsModelEditorFrm* form() const { return editor.Form(); }
  QStringList listItems() const {
    QStringList items;
    for (int i = 0; i < form()->ListBox_Types->count(); ++i) items << form()->ListBox_Types->item(i)->text();
    return items;
  }
  QStringList gridColumn(int column) const {
    QStringList cells;
    for (int r = 0; r < form()->StringGrid1->rowCount(); ++r) {
      const QTableWidgetItem* item = form()->StringGrid1->item(r, column);
      // A cell without an item reads as empty text, so the empty row of a type without models
      // gives one empty string and not an empty list.
      cells << (item ? item->text() : QString());
    }
    return cells;
  }
  // The selection is separate from the current row. After a model is added or deleted, the list
  // has no selected item, though the grid shows the models of one type.
  bool listHasSelection() const { return !form()->ListBox_Types->selectedItems().isEmpty(); }
  void selectRow(int row) { form()->StringGrid1->setCurrentCell(row, 0); }

  TTrsEditor holder;
  TTrsModelEditor editor;
};

// The list box has its own order. The fixture supplies "Proximity probe" with id 2 before
// "Accelerometer" with id 3, but the list shows them the other way round, so a place in the list
// must not be taken for an id.
const QStringList kTypeNames = {"Any", "Accelerometer", "Proximity probe", "Velocity sensor",
                                "Tachometer", "Thermometer", "Pressure sensor"};

}  // namespace

TEST_F(TrsDialogs, AnEmptyCatalogueShowsEveryTypeAndOneEmptyRow) {
  open();
  EXPECT_EQ(listItems(), kTypeNames);
  EXPECT_EQ(form()->ListBox_Types->currentRow(), 0);
  EXPECT_EQ(gridColumn(0), QStringList{""});
  // The grid keeps one row even without models. This row stands for no model, so there is nothing
  // to delete.
  EXPECT_FALSE(form()->btnDelete->isEnabled());
  EXPECT_EQ(form()->windowTitle(), "Transducer models editor");
  EXPECT_EQ(form()->StringGrid1->horizontalHeaderItem(0)->text(), "Model name");
  EXPECT_EQ(form()->StringGrid1->horizontalHeaderItem(1)->text(), "Unit");
  EXPECT_EQ(form()->StringGrid1->horizontalHeaderItem(2)->text(), "Sensitivity meas.unit");
  EXPECT_EQ(form()->StringGrid1->columnWidth(0), 150);
  EXPECT_EQ(form()->StringGrid1->columnWidth(1), 120);
  EXPECT_EQ(form()->btnCancel->text(), "Exit");
  EXPECT_EQ(form()->lblNameTrsType->text(), "Transducer type:");
}

TEST_F(TrsDialogs, ATypeWithModelsShowsItsCountAndRows) {
  addModel(u"A1", 1, 3, 101, 104);
  addModel(u"P1", 2, 2, 103, 104);
  addModel(u"A2", 3, 3, 111, 201);
  addModel(u"A3", 4, 3, 999, 201);  // a unit no list holds
  // Type 3 has three models, A1, A2 and A3, with P1 of another type stored between them. Row 1 is
  // counted within the type, so A2 is selected although it is the third model stored.
  open(3, 1);
  EXPECT_EQ(listItems()[1], "Accelerometer (3)");
  EXPECT_EQ(listItems()[2], "Proximity probe (1)");
  EXPECT_EQ(listItems()[0], "Any");
  EXPECT_EQ(form()->ListBox_Types->currentRow(), 1);
  EXPECT_EQ(gridColumn(0), QStringList({"A1", "A2", "A3"}));
  // The ids 101 and 111 resolve to names and 999 does not. The unknown unit marks only its own
  // cell: the row stays, and its second unit is still resolved.
  EXPECT_EQ(gridColumn(1), QStringList({"m/s2", "g", "<ERROR>"}));
  EXPECT_EQ(gridColumn(2), QStringList({"mV", "Hz", "Hz"}));
  EXPECT_EQ(form()->StringGrid1->currentRow(), 1);
  EXPECT_TRUE(form()->btnDelete->isEnabled());
  EXPECT_EQ(editor.RowsShown(), 3);
}

TEST_F(TrsDialogs, AddingStoresAtOnceSwitchesToTheTypeAndSelectsTheRow) {
  addModel(u"A1", 1, 3, 101, 104);
  open(3);
  // To an empty type: the empty row is used.
  answerWith(3, "V1");
  // The dialog's type place 3 is "Velocity sensor", whose only unit has id 102, while the grid was
  // showing accelerometers. The grid must follow the type of the new model.
  form()->btnAdd->click();
  EXPECT_EQ(storedNames(), (std::vector<std::u16string>{u"A1", u"V1"}));
  EXPECT_EQ(gridColumn(0), QStringList{"V1"});
  EXPECT_EQ(gridColumn(1), QStringList{"mm/s"});
  EXPECT_EQ(gridColumn(2), QStringList{"mV"});
  EXPECT_EQ(form()->StringGrid1->currentRow(), 0);
  EXPECT_TRUE(form()->btnDelete->isEnabled());
  EXPECT_FALSE(listHasSelection());
  EXPECT_EQ(listItems()[3], "Velocity sensor (1)");
  ASSERT_EQ(holder.m_Models.Count(), 2u);
  // A new model is stored with a negative id and the storage gives it the next one, which starts
  // at 100 in the fixture. The list must hold that id and not the placeholder.
  EXPECT_EQ(holder.m_Models.At(1)->nModelId, 100);  // the stored id
  EXPECT_EQ(storages.at(holder.m_Models.At(1)->objid)->rec.unit_type_id, 102);

  // The next dialog opens with no type chosen; a model of another type is shown with its type.
  int initialType = 99;
  editor.RunNewModel = [&](TNewTrsModel& d) {
    initialType = d.cbType->currentIndex();
    d.cbType->setCurrentIndex(1);
    d.cbUnit->setCurrentIndex(1);
    d.edName->setText("A2");
    d.accept();
    return d.result();
  };
  form()->btnAdd->click();
  EXPECT_EQ(initialType, -1);
  EXPECT_EQ(gridColumn(0), QStringList({"A1", "A2"}));
  EXPECT_EQ(gridColumn(1), QStringList({"m/s2", "g"}));
  EXPECT_EQ(form()->StringGrid1->currentRow(), 1);
  EXPECT_EQ(listItems()[1], "Accelerometer (2)");

  // Cancelled: nothing happens.
  editor.RunNewModel = [](TNewTrsModel& d) {
    d.reject();
    return d.result();
  };
  form()->btnAdd->click();
  // The three names are A1, V1 and A2, so the rejected dialog added none.
  EXPECT_EQ(storedNames().size(), 3u);
}

TEST_F(TrsDialogs, ADuplicateNameOfAnyTypeIsRefused) {
  addModel(u"Probe", 1, 2, 103, 104);
  // The editor shows accelerometers and the existing "Probe" is a proximity probe. The name is
  // thus refused although it is not among the rows on show.
  open(3);
  answerWith(1, "Probe");
  form()->btnAdd->click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"A transducer model with this name already exists!\nPlease, enter another name.");
  EXPECT_EQ(boxes[0].caption, u"Message");
  EXPECT_EQ(boxes[0].icon, qx::ui::MessageBoxIcon::Warning);
  EXPECT_EQ(storedNames().size(), 1u);
  EXPECT_EQ(holder.m_Models.Count(), 1u);
  // Letter case makes another name.
  answerWith(1, "PROBE");
  form()->btnAdd->click();
  EXPECT_EQ(storedNames(), (std::vector<std::u16string>{u"Probe", u"PROBE"}));
}

TEST_F(TrsDialogs, ANameTheContainerRefusesTakesTheNextDefaultName) {
  // These objects are groups and not models, so the editor's own search for duplicates does not
  // find them. Only the container refuses the name. The first default name is taken in the same
  // way, so the search has to go on to number 2.
  container->add(root, u"Shock", CLSID_Group);
  container->add(root, u"Transducer model 1", CLSID_Group);
  open(3);
  answerWith(1, "Shock");
  form()->btnAdd->click();
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(gridColumn(0), QStringList{"Transducer model 2"});  // the row shows the stored name
  EXPECT_EQ(holder.m_Models.At(0)->sName, u"Transducer model 2");
}

TEST_F(TrsDialogs, AFailedAdditionIsReportedAndTheGridShowsTheContainer) {
  addModel(u"A1", 1, 3, 101, 104);
  open(3);
  // The root goes away after the form was filled with A1, so the addition fails at looking up the
  // root. The form still shows a model that no longer exists until it is loaded again.
  ASSERT_EQ(container->DeleteTree(&root, INVALID_GUID), S_OK);
  container->setGlobalId(CLSID_TransducerModelsRootNode, INVALID_OBJID);
  answerWith(1, "A2");
  form()->btnAdd->click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"Internal error");
  EXPECT_EQ(boxes[0].text, u"An internal error occurred. See the details of the error.");
  EXPECT_EQ(boxes[0].icon, qx::ui::MessageBoxIcon::Error);
  // Searching backwards from position 0 tests whether the text starts with this prefix. The error
  // code that follows it is left open.
  EXPECT_EQ(boxes[0].details.rfind(u"GetGlobalObjectInfo: 0x", 0), 0u) << qx::toUtf8(boxes[0].details);
  // A1 has gone from the list too: after the failure the editor reads the container again instead
  // of keeping its old rows.
  EXPECT_EQ(holder.m_Models.Count(), 0u);
  EXPECT_EQ(gridColumn(0), QStringList{""});
  EXPECT_FALSE(form()->btnDelete->isEnabled());
  EXPECT_EQ(listItems(), kTypeNames);
}

TEST_F(TrsDialogs, DeletingTheFirstOfThreeTwiceDeletesTheModelsShown) {
  addModel(u"P1", 1, 2, 103, 104);
  addModel(u"A1", 2, 3, 101, 104);
  addModel(u"A2", 3, 3, 101, 104);
  addModel(u"A3", 4, 3, 101, 104);
  open(3);
  // Row 0 stands for A1, which is at index 1 of the list because P1 comes before it. Once A1 is
  // deleted, A2 moves to index 1. Rows that kept their old indexes would now point one model too
  // far, and the second deletion would hit A3.
  selectRow(0);
  form()->btnDelete->click();
  EXPECT_EQ(storedNames(), (std::vector<std::u16string>{u"P1", u"A2", u"A3"}));
  EXPECT_EQ(gridColumn(0), QStringList({"A2", "A3"}));
  EXPECT_EQ(listItems()[1], "Accelerometer (2)");
  EXPECT_FALSE(listHasSelection());
  selectRow(0);
  form()->btnDelete->click();
  EXPECT_EQ(storedNames(), (std::vector<std::u16string>{u"P1", u"A3"}));
  EXPECT_EQ(gridColumn(0), QStringList{"A3"});
  EXPECT_EQ(holder.m_Models.Count(), 2u);
  // P1 and A3 remain, at indexes 0 and 1, so the single row of the grid must point to index 1.
  EXPECT_EQ(holder.m_Models.aTypeIndex, std::vector<ULONG>{1});
  // The last one: one empty row, Delete disabled, no count.
  selectRow(0);
  form()->btnDelete->click();
  EXPECT_EQ(storedNames(), std::vector<std::u16string>{u"P1"});
  EXPECT_EQ(gridColumn(0), QStringList{""});
  EXPECT_FALSE(form()->btnDelete->isEnabled());
  EXPECT_EQ(listItems()[1], "Accelerometer");
  EXPECT_EQ(listItems()[2], "Proximity probe (1)");
  EXPECT_TRUE(boxes.empty());  // no confirmation
}

TEST_F(TrsDialogs, ARefusedDeletionIsReportedAndTheRowStays) {
  const OBJID a1 = addModel(u"A1", 1, 3, 101, 104);
  addModel(u"A2", 2, 3, 101, 104);
  // The child makes the container refuse to delete A1, as the object is no longer a leaf.
  container->add(a1, u"Below", CLSID_Group);
  open(3);
  selectRow(0);
  form()->btnDelete->click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"Internal error");
  EXPECT_EQ(boxes[0].details.rfind(u"DeleteObject: 0x", 0), 0u) << qx::toUtf8(boxes[0].details);
  EXPECT_EQ(storedNames(), (std::vector<std::u16string>{u"A1", u"A2"}));
  EXPECT_EQ(gridColumn(0), QStringList({"A1", "A2"}));
  EXPECT_EQ(holder.m_Models.Count(), 2u);
  EXPECT_EQ(listItems()[1], "Accelerometer (2)");
}

TEST_F(TrsDialogs, NewModelDialogValidatesItsInput) {
  TPointTrsTypeList types;
  ASSERT_EQ(types.Load(static_cast<IObjectContainer*>(container.get())), S_OK);
  IUnknown* unk = static_cast<IObjectContainer*>(container.get());
  {
    // With -1 no type is chosen, so the unit box is empty and disabled. The box of output units
    // does not depend on the type and is filled from the start.
    TNewTrsModel d(nullptr, -1, &types, unk);
    EXPECT_EQ(d.windowTitle(), "Transducer model");
    EXPECT_EQ(d.lbMesUnit->text(), "Sensitivity meas.unit:");
    EXPECT_EQ(d.bnOK->text(), "OK");
    EXPECT_EQ(d.bnCancel->text(), "Cancel");
    EXPECT_EQ(d.cbType->count(), 7);
    EXPECT_EQ(d.cbType->currentIndex(), -1);
    EXPECT_EQ(d.cbUnit->count(), 0);
    EXPECT_FALSE(d.cbUnit->isEnabled());
    EXPECT_EQ(d.cbMesUnit->count(), 2);
    EXPECT_EQ(d.cbMesUnit->currentText(), "mV");
    d.edName->setText("Name");
    EXPECT_FALSE(d.bnOK->isEnabled());
    // A type whose group has no units, chosen first: no units, OK stays disabled.
    d.cbType->setCurrentIndex(5);
    EXPECT_TRUE(d.cbUnit->isEnabled());
    EXPECT_EQ(d.cbUnit->count(), 0);
    EXPECT_FALSE(d.bnOK->isEnabled());
    // Name, type and unit are now all given, and only then is OK enabled. The unit is not chosen
    // here: the first one loaded, "Hz", is selected by itself.
    d.cbType->setCurrentIndex(4);
    EXPECT_EQ(d.cbUnit->count(), 2);
    EXPECT_EQ(d.cbUnit->currentText(), "Hz");
    EXPECT_TRUE(d.bnOK->isEnabled());
    // Another type without units keeps the units loaded last.
    d.cbType->setCurrentIndex(6);
    EXPECT_EQ(d.cbUnit->count(), 2);
    // A name of blanks counts as empty, although the two units are still there.
    d.edName->setText("   ");
    EXPECT_FALSE(d.bnOK->isEnabled());
    TRSModel result;
    d.reject();
    EXPECT_FALSE(d.GetResult(result));
  }
  {
    // The second argument is a place in the type list: 1 is "Accelerometer", and its units are
    // loaded at once.
    TNewTrsModel d(nullptr, 1, &types, unk);
    EXPECT_EQ(d.cbType->currentText(), "Accelerometer");
    EXPECT_EQ(d.cbUnit->currentText(), "m/s2");
    d.edName->setText("  Shock 1 ");
    d.cbUnit->setCurrentIndex(1);
    d.cbMesUnit->setCurrentIndex(1);
    EXPECT_TRUE(d.bnOK->isEnabled());
    TRSModel result;
    EXPECT_FALSE(d.GetResult(result));  // not closed with OK yet
    d.bnOK->click();
    ASSERT_TRUE(d.GetResult(result));
    // Blanks are ignored only when the dialog decides whether there is a name. The result keeps
    // them as typed.
    EXPECT_EQ(result.sName, u"  Shock 1 ");
    // The result carries ids and not places: type place 1 gives 3, unit place 1 gives 111, and
    // output unit place 1 gives 201.
    EXPECT_EQ(result.nType, 3);
    EXPECT_EQ(result.nUnit, 111);
    EXPECT_EQ(result.sUnitName, u"g");
    EXPECT_EQ(result.nOutputUnit, 201);
    EXPECT_EQ(result.sOutputUnitName, u"Hz");
  }
}

TEST_F(TrsDialogs, TheCommandRunsTheDialogModallyUntilExit) {
  addModel(u"A1", 1, 3, 101, 104);
  holder.Init(container.get(), nullptr);
  EXPECT_EQ(holder.m_nType, -1);
  EXPECT_EQ(holder.m_nRow, -1);
  editor.Init(container.get());
  editor.m_pModels = &holder.m_Models;
  QString seenTitle;
  QStringList seenRows;
  QTimer timer;
  timer.setInterval(5);
  // The timer fires inside the dialog's own event loop, while RunModelsEditor has not yet
  // returned. The captured locals are therefore still alive. Ticks that come before the dialog is
  // visible do nothing.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dlg || !dlg->isVisible()) return;
    // The timer stops before the click, so Exit is pressed once. Without that click the modal loop
    // would not end and the test would hang.
    timer.stop();
    seenTitle = dlg->windowTitle();
    seenRows = gridColumn(0);
    form()->btnCancel->click();
  });
  timer.start();
  holder.RunModelsEditor(&editor);
  EXPECT_EQ(seenTitle, "Transducer models editor");
  EXPECT_EQ(seenRows, QStringList{""});  // the first type, "Any", has no models
  // The form outlives its modal run, so its result can still be read here.
  EXPECT_EQ(form()->result(), QDialog::Rejected);
}
