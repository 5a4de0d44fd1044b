// The machine pages: the model link, the model list and the machine's own values.
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>

#include "pagefixture.h"
#include "qx/ui/text.h"
#include "qxcont/records.h"
#include "scheme.h"

using namespace pageviewers;
using namespace pvtest;

namespace {

// Puts one machine, "Pump 7", into the container, with its values in machineStorage. A test adds a
// library and models as it needs them, calls show() and works the form's widgets. It then compares
// three places that can differ: the form, the links the container keeps and the values stored.
class MachinePages : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    plants = container->add(container->root(), u"Plants", CLSID_PlantRootNode);
    machine = addObject(plants, u"Pump 7", CLSID_MachineNode, IID_IMachineTemplate, &machineStorage);
    // This code is no plain number. The editor page shows it as 1, the viewer page shows it as it
    // stands, and a save must leave it alone unless the user typed a new one.
    machineStorage->stored.code = u"AB-12";
    machineStorage->stored.serial = u"SN-1";
    machineStorage->stored.comment = u"machine notes";
  }
  // Kept out of SetUp because one test starts without a models root. It gives library its value,
  // so it has to run before addModel(library, ...).
  void makeLibrary() { library = container->add(container->root(), u"Models", CLSID_MachineRootNode); }
  OBJID addModel(const OBJID& parent, const char16_t* name, const char16_t* comment = u"model description") {
    TestStorage* raw = nullptr;
    const OBJID id = addObject(parent, name, CLSID_MachineModelNode, IID_IModelTemplate, &raw);
    // attach takes over the reference in raw without adding one. The vector below then holds the
    // storage, so a test reaches it by order of adding: models[0] is the first model.
    qx::ComPtr<TestStorage> s = qx::ComPtr<TestStorage>::attach(raw);
    s->stored.comment = comment;
    s->stored.manufacturer = u"Maker Ltd";
    models.push_back(s);
    return id;
  }
  // The machine's link to a model, as the container keeps it.
  void linkTo(const OBJID& model) { ASSERT_EQ(container->CreateLink(&machine, nullptr, &model, INVALID_GUID, nullptr), S_OK); }

  // Binds first and shows second, since the form is filled from the bound object. The checks are
  // EXPECT because ASSERT returns without a value, which a function returning a page can't do.
  PageRef show(const CLSID& clsid) {
    PageRef ref(clsid);
    EXPECT_TRUE(SUCCEEDED(ref.eo()->BindToObject(container.get(), &machine, 0)));
    EXPECT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
    return ref;
  }
  // Ask again after choosing a model: the form is replaced then, and a pointer fetched earlier no
  // longer points to a living form.
  static TMachineForm* form(const PageRef& ref) { return dynamic_cast<TMachineForm*>(ref.page->PageForm()); }
  static TMachinePropEditor* editor(const PageRef& ref) { return dynamic_cast<TMachinePropEditor*>(ref.page); }
  static QStringList items(const QComboBox* c) {
    QStringList l;
    for (int i = 0; i < c->count(); ++i) l << c->itemText(i);
    return l;
  }
  // Returns the ids of the link objects, not of the models they lead to. Class and flag are both
  // tested, so a child of another kind, or a model node that is no link, isn't counted.
  std::vector<OBJID> linksOfMachine() {
    std::vector<OBJID> links;
    qx::ObjInfoHolder info;
    // The loop reads three arrays, ids, classes and flags, so the call asks for all three.
    EXPECT_EQ(container->EnumChildren(&machine, F_OBJINFO_OBJID | F_OBJINFO_CLSID | F_OBJINFO_FLAGS, info.get()), S_OK);
    for (DWORD i = 0; i < info->nCount; ++i)
      if (info->aClassId[i] == CLSID_MachineModelNode && (info->aFlags[i] & kModelLinkFlag))
        links.push_back(info->aObjectId[i]);
    return links;
  }

  OBJID plants, machine, library;
  qx::ComPtr<TestStorage> machineStorage;
  std::vector<qx::ComPtr<TestStorage>> models;
};

}  // namespace

TEST_F(MachinePages, WithoutAModelTheListOffersTheLibraryAndNoModel) {
  makeLibrary();
  addModel(library, u"Fan");
  addModel(library, u"Pump");
  PageRef ref = show(CLSID_MachinePropEditor);
  TMachineForm* f = form(ref);
  EXPECT_EQ(items(f->cbbDataModelName), QStringList({"Fan", "Pump", "< no model >"}));
  // "< no model >" comes after the models, so with two models it is entry 2, and it is selected
  // while the machine has no link.
  EXPECT_EQ(f->cbbDataModelName->currentIndex(), 2);
  EXPECT_TRUE(f->cbbDataModelName->isEnabled());
  EXPECT_TRUE(f->pnlSettings->isHidden());
  EXPECT_EQ(f->lblDataMachineName->text(), "Pump 7");
  EXPECT_EQ(f->edDataMachineCode->text(), "1");  // "AB-12" made a number
  // Showing "AB-12" as 1 must not count as an edit, or merely opening the page would mark it
  // changed.
  EXPECT_EQ(ref.eo()->IsModified(), S_FALSE);

  // "< no model >" again does nothing.
  emit f->cbbDataModelName->activated(2);
  EXPECT_TRUE(linksOfMachine().empty());
  // The same form object is still there, so no rebuild took place.
  EXPECT_EQ(form(ref), f);
}

TEST_F(MachinePages, ChoosingAModelLinksItAtOnceAndRebuildsAfterTheHandler) {
  makeLibrary();
  addModel(library, u"Fan");
  const OBJID pump = addModel(library, u"Pump", u"centrifugal");
  PageRef ref = show(CLSID_MachinePropEditor);
  // QPointer turns null when Qt deletes the form, so the test can watch for the rebuild without
  // touching freed memory.
  QPointer<TMachineForm> old = form(ref);
  // setCurrentIndex doesn't emit activated, which Qt keeps for a choice made by the user, so the
  // signal is emitted by hand on the next line.
  old->cbbDataModelName->setCurrentIndex(1);
  emit old->cbbDataModelName->activated(1);
  // Linked in the container at once; the old form is still there while the handler returns.
  const std::vector<OBJID> links = linksOfMachine();
  ASSERT_EQ(links.size(), 1u);
  OBJID source = INVALID_OBJID;
  // The link has an id of its own; GetLinkSource leads from it back to the model it stands for.
  EXPECT_EQ(container->GetLinkSource(&links[0], &source, TRUE), S_OK);
  EXPECT_TRUE(source == pump);
  ASSERT_FALSE(old.isNull());
  // The old list is already disabled, so no second model can be picked while the form waits to be
  // replaced.
  EXPECT_FALSE(old->cbbDataModelName->isEnabled());
  // The replacement comes through the event loop, so events have to run before the new form can be
  // fetched.
  ASSERT_TRUE(qx::test::pumpUntil([&] { return old.isNull(); }));
  TMachineForm* f = form(ref);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->pnlSettings->isHidden());
  EXPECT_EQ(f->memoCommentModel->toPlainText(), "centrifugal");
  EXPECT_EQ(f->lblDataManufacturer->text(), "Maker Ltd");
  EXPECT_FALSE(f->cbbDataModelName->isEnabled());
  EXPECT_EQ(f->cbbDataModelName->currentText(), "Pump");
  // Once the machine has a model, "< no model >" is no longer offered.
  EXPECT_EQ(items(f->cbbDataModelName), QStringList({"Fan", "Pump"}));
  EXPECT_FALSE(f->lblNoScheme->isHidden());  // the model has no picture
}

// What the user typed before choosing a model stays in the rebuilt form and is saved.
TEST_F(MachinePages, TypedValuesOutliveChoosingAModel) {
  makeLibrary();
  addModel(library, u"Pump");
  PageRef ref = show(CLSID_MachinePropEditor);
  QPointer<TMachineForm> old = form(ref);
  old->memoCommentMachine->setPlainText("typed notes");
  old->edDataSerialNumber->setText("SN-2");
  old->edDataMachineCode->setText("42");
  // "Pump" is the only model, so it is entry 0 and "< no model >" would be entry 1.
  emit old->cbbDataModelName->activated(0);
  ASSERT_TRUE(qx::test::pumpUntil([&] { return old.isNull(); }));
  TMachineForm* f = form(ref);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->memoCommentMachine->toPlainText(), "typed notes");
  EXPECT_EQ(f->edDataSerialNumber->text(), "SN-2");
  EXPECT_EQ(f->edDataMachineCode->text(), "42");
  // The changed state has to survive the rebuild along with the texts, as the values are still
  // waiting for apply.
  EXPECT_EQ(ref.eo()->IsModified(), S_OK);
  EXPECT_EQ(ref.eo()->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(machineStorage->stored.comment, u"typed notes");
  EXPECT_EQ(machineStorage->stored.serial, u"SN-2");
  EXPECT_EQ(machineStorage->stored.code, u"42");
}

TEST_F(MachinePages, ModelListEdgeCases) {
  // No models root: only "< no model >".
  {
    PageRef ref = show(CLSID_MachinePropEditor);
    EXPECT_EQ(items(form(ref)->cbbDataModelName), QStringList({"< no model >"}));
    // Index 0 is "< no model >" here, as no model stands before it. With models in the list, 0 is
    // the first model.
    EXPECT_EQ(editor(ref)->ModelIndex(), 0);
  }
  makeLibrary();
  const OBJID first = addModel(library, u"Twin", u"first");
  // Both names match when case is ignored, so index 0 and the description "first" below show which
  // one was taken.
  addModel(library, u"TWIN", u"second");
  // Two models of one name: the machine's model is the first of them, found without case.
  linkTo(first);
  {
    PageRef ref = show(CLSID_MachinePropEditor);
    EXPECT_EQ(editor(ref)->ModelIndex(), 0);
    EXPECT_FALSE(form(ref)->cbbDataModelName->isEnabled());
    EXPECT_EQ(form(ref)->memoCommentModel->toPlainText(), "first");
    PageRef viewer = show(CLSID_MachinePropViewer);
    EXPECT_EQ(form(viewer)->lblDataModelName->text(), "Twin");
    EXPECT_EQ(form(viewer)->lblDataMachineCode->text(), "AB-12");  // verbatim
    EXPECT_EQ(form(viewer)->lblDataSerialNumber->text(), "SN-1");
  }
  // A model outside the library: no entry of the list is it.
  container->DeleteTree(&linksOfMachine()[0], INVALID_GUID);
  const OBJID elsewhere = addModel(plants, u"Stray");
  linkTo(elsewhere);
  {
    PageRef ref = show(CLSID_MachinePropEditor);
    // -1 means that the machine's model isn't in the list. The list is still locked, because the
    // lock depends on the link and not on finding an entry.
    EXPECT_EQ(editor(ref)->ModelIndex(), -1);
    EXPECT_EQ(form(ref)->cbbDataModelName->currentIndex(), -1);
    EXPECT_FALSE(form(ref)->cbbDataModelName->isEnabled());
  }
}

TEST_F(MachinePages, FailingLinkLeavesTheMachineWithoutAModelAndSaysNothing) {
  makeLibrary();
  addModel(library, u"Fan");
  PageRef ref = show(CLSID_MachinePropEditor);
  // Set after the page is shown, so the failure meets the link made by the choice below.
  container->failFrom("CreateLink", 0, E_FAIL);
  QPointer<TMachineForm> old = form(ref);
  boxes.clear();
  emit old->cbbDataModelName->activated(0);
  // The form is rebuilt even though linking failed, which brings the list back to "< no model >"
  // and enables it again.
  ASSERT_TRUE(qx::test::pumpUntil([&] { return old.isNull(); }));
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(linksOfMachine().empty());
  EXPECT_EQ(ref.page->DataStorage() != nullptr, true);
  EXPECT_EQ(editor(ref)->ModelStorage(), nullptr);
  EXPECT_EQ(form(ref)->cbbDataModelName->currentText(), "< no model >");
  EXPECT_TRUE(form(ref)->cbbDataModelName->isEnabled());
}

TEST_F(MachinePages, SaveWritesOnlyWhatTheUserChanged) {
  makeLibrary();
  linkTo(addModel(library, u"Fan"));
  PageRef ref = show(CLSID_MachinePropEditor);
  TMachineForm* f = form(ref);
  EXPECT_EQ(f->edDataMachineCode->text(), "1");
  machineStorage->gets = 0;
  EXPECT_EQ(ref.page->SaveData(), S_OK);  // nothing changed
  EXPECT_EQ(machineStorage->sets, 0);

  f->memoCommentMachine->setPlainText("new notes");
  f->edDataSerialNumber->setText("SN-2");
  EXPECT_EQ(ref.eo()->Command(F_EO_APPLY), S_OK);
  // The bits name just the two fields typed above. The code differs between form and storage, 1
  // against "AB-12", yet its bit is not set.
  EXPECT_EQ(machineStorage->lastChanged, CH_STRUCT_comment | CH_MACHINE_serial_number);
  EXPECT_EQ(machineStorage->stored.code, u"AB-12");  // never typed: kept
  EXPECT_EQ(machineStorage->stored.serial, u"SN-2");

  f->edDataMachineCode->setText("99999999999");  // MaxLength 10, then at most 1000000000
  // The text has 11 digits. Cut to 10 it is 9999999999, still above the limit, so the field ends
  // at 1000000000.
  EXPECT_EQ(f->edDataMachineCode->text(), "1000000000");
  EXPECT_EQ(ref.eo()->Command(F_EO_OK), S_OK);
  // Comment and serial number went out with the apply before, so this save carries the code alone.
  EXPECT_EQ(machineStorage->lastChanged, CH_STRUCT_text_code);
  EXPECT_EQ(machineStorage->stored.code, u"1000000000");

  {
    // With signals blocked the field is emptied without its change handlers running, so the save
    // itself meets an empty code. The block ends with the scope, before the comment is edited.
    const QSignalBlocker block(f->edDataMachineCode);
    f->edDataMachineCode->clear();
  }
  f->memoCommentMachine->setPlainText("x");
  boxes.clear();
  // An empty code stops the save with this result and one message box.
  EXPECT_EQ(ref.eo()->Command(F_EO_OK), static_cast<HRESULT>(0x8000000Au));
  EXPECT_EQ(boxes.size(), 1u);
}

// A field the template refuses fails the save, though a later field was taken: nothing is stored.
TEST_F(MachinePages, ARefusedFieldFailsTheSave) {
  PageRef ref = show(CLSID_MachinePropEditor);
  TMachineForm* f = form(ref);
  f->memoCommentMachine->setPlainText("new notes");
  f->edDataSerialNumber->setText("SN-2");
  // Set after the page is shown, so the form loads as usual and the refusal meets only the save.
  machineStorage->commentRefused = true;
  EXPECT_EQ(ref.page->SaveData(), E_OUTOFMEMORY);
  EXPECT_EQ(machineStorage->sets, 0);
  EXPECT_EQ(machineStorage->stored.serial, u"SN-1");
  EXPECT_EQ(machineStorage->stored.comment, u"machine notes");
}

TEST_F(MachinePages, RenameAndAModelWithoutTemplate) {
  makeLibrary();
  const OBJID fan = addModel(library, u"Fan");
  linkTo(fan);
  PageRef ref = show(CLSID_MachinePropEditor);
  machineStorage->stored.name = u"Pump 8";
  // The page reads the name again on this notification; the line before changed only the storage.
  container->notify(machine, 0x4000);
  EXPECT_EQ(form(ref)->lblDataMachineName->text(), "Pump 8");

  // models[0] is "Fan". Only the model's template fails; the machine's own storage still answers.
  models[0]->failGet = E_FAIL;
  PageRef editorPage = show(CLSID_MachinePropEditor);
  PageRef viewerPage = show(CLSID_MachinePropViewer);
  // Both stop after building the form: the machine's values are not filled in.
  EXPECT_NE(form(editorPage)->lblDataMachineName->text(), "Pump 8");
  EXPECT_EQ(form(viewerPage)->lblDataMachineName->text(), "");
}

TEST_F(MachinePages, SchemeOfTheModelIsShown) {
  makeLibrary();
  const OBJID fan = addModel(library, u"Fan");
  QImage picture(40, 20, QImage::Format_RGB32);
  picture.fill(qRgb(200, 10, 10));
  models[0]->stored.picture = EncodeSchemeBmp(picture);
  models[0]->stored.pictureType = u"bmp";
  linkTo(fan);
  PageRef ref = show(CLSID_MachinePropViewer);
  TMachineForm* f = form(ref);
  EXPECT_TRUE(f->lblNoScheme->isHidden());
  EXPECT_FALSE(f->Panel1->isHidden());
  EXPECT_FALSE(f->imgScheme->isHidden());
  EXPECT_EQ(f->imgScheme->image().size(), QSize(40, 20));
  // Drawn at the widget's own size onto white, so a red pixel can come only from the picture.
  QImage drawn(f->imgScheme->size(), QImage::Format_RGB32);
  drawn.fill(Qt::white);
  f->imgScheme->render(&drawn);
  // The picture covers 40 by 20 pixels: (5, 5) lies inside it and (100, 100) outside. The second
  // check would fail if the picture were stretched over the whole widget.
  EXPECT_EQ(drawn.pixel(5, 5), qRgb(200, 10, 10));
  EXPECT_NE(drawn.pixel(100, 100), qRgb(200, 10, 10));  // beyond the picture
}
