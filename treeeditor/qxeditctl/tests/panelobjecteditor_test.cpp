// The panel editor and viewer: the property text, naming, dropping, removal, renaming, storing,
// the frame interface and the layout-mode events of its controls.
#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "pagefixture.h"
#include "panelobjecteditor.h"
#include "panelprops.h"
#include "qx/screenshot.h"
#include "qx/widgetcheck.h"
#include "qxfwui/controls.h"
#include "qxcont/guids.h"
#include "qxdatcls/paneldata.h"

namespace {

using namespace pagetest;

// Makes a record of the real data class, unlike the fakes of the property text tests. The default
// GUID_NULL is enough where just the list of records matters; a test that needs the widget passes
// a class such as CLSID_TextEditPage.
qx::ComPtr<IPanelControlData> newRecord(const std::u16string& name, const GUID& cls = GUID_NULL) {
  qx::ComPtr<IPanelControlData> rec;
  EXPECT_EQ(CoCreateInstance(CLSID_PanelControlData, nullptr, CLSCTX_SERVER, IID_IPanelControlData, rec.put_void()),
            S_OK);
  if (!rec) return rec;
  rec->SetControlClass(&cls);
  rec->SetName(name.c_str(), F_PCD_S_CONTROLNAME);
  rec->SetValue(50, F_PCD_D_WIDTH);
  rec->SetValue(50, F_PCD_D_HEIGHT);
  rec->SetValue(1, F_PCD_D_VISIBLE);
  rec->SetValue(1, F_PCD_D_ENABLE);
  rec->SetValue(1, F_PCD_D_ACCEPTCHILD);
  return rec;
}

// A null record and a null text both become an empty string, so the result can be compared without
// further checks.
std::u16string recName(IPanelControlData* rec, DWORD index) {
  const char16_t* t = rec ? rec->GetName(index) : nullptr;
  return t ? t : u"";
}

// The panel object of the container, with the list it hands out and the answer to a store.
class FakePanelObject final : public qx::ComObject<FakePanelObject, IPanelObject> {
 public:
  // EXPECT_EQ is used because the ASSERT macros return a value-less return, which a constructor of
  // a test helper cannot rely on to report failure to its caller.
  FakePanelObject() {
    EXPECT_EQ(CoCreateInstance(CLSID_EnumPanelControlData, nullptr, CLSCTX_SERVER, IID_IEnumPanelControlData,
                               list.put_void()),
              S_OK);
  }
  // The caller gets a separate list filled from the stored one, so controls added to or removed
  // from the page's list do not change the stored list before SetControls. detach passes the only
  // reference to the caller.
  HRESULT GetControls(IEnumPanelControlData** ppList) override {
    qx::ComPtr<IEnumPanelControlData> copy;
    HRESULT hr = CoCreateInstance(CLSID_EnumPanelControlData, nullptr, CLSCTX_SERVER, IID_IEnumPanelControlData,
                                  copy.put_void());
    if (FAILED(hr)) return hr;
    copy->AddFrom(list.get(), TRUE, TRUE);
    *ppList = copy.detach();
    return S_OK;
  }
  // The attempt is counted before the result is chosen, so stores includes refused ones. A refusal
  // leaves the stored list as it was.
  HRESULT SetControls(IEnumPanelControlData* pList) override {
    ++stores;
    if (FAILED(storeResult)) return storeResult;
    return list->AddFrom(pList, TRUE, TRUE);
  }
  std::vector<std::u16string> names() {
    std::vector<std::u16string> out;
    // The list keeps its own position, so a walk has to start with Reset; without it a second call
    // would begin where the last one stopped. Next hands out a reference for each record, which is
    // released after the name is copied.
    list->Reset();
    IPanelControlData* item = nullptr;
    ULONG n = 0;
    while (list->Next(1, &item, &n) == S_OK && n == 1) {
      out.push_back(recName(item, 0));
      item->Release();
    }
    return out;
  }
  qx::ComPtr<IEnumPanelControlData> list;
  HRESULT storeResult = S_OK;
  int stores = 0;
};

// Gives each control as its name, the sign < and its parent's name, in list order: B placed on
// Main is "B<Main", and a control directly on the panel is "Other<". A page without a list gives
// an empty result.
std::vector<std::u16string> controlNames(TPanelObjectEditor* editor) {
  std::vector<std::u16string> out;
  IEnumPanelControlData* list = editor->controls();
  if (!list) return out;
  // This moves the position of the page's own list, not of a copy.
  list->Reset();
  IPanelControlData* item = nullptr;
  ULONG n = 0;
  while (list->Next(1, &item, &n) == S_OK && n == 1) {
    out.push_back(recName(item, 0) + u"<" + recName(item, 1));
    item->Release();
  }
  return out;
}

// Adds a third object, one that answers IPanelObject, to the container of PageTest. openPanel
// makes a page on it, either as editor or as viewer, and the inherited close ends that page.
class PanelEditorTest : public PageTest {
 protected:
  void SetUp() override {
    // The base has to run first because it creates the container used below.
    PageTest::SetUp();
    panelObject = qx::makeObject<FakePanelObject>();
    panelId = container->add(container->root(), u"Panel", GUID_NULL);
    container->setInstance(panelId, static_cast<IPanelObject*>(panelObject.get()));
  }
  void TearDown() override {
    // Done before the base TearDown, which ends with CoUninitialize.
    container->setInstance(panelId, nullptr);
    PageTest::TearDown();
  }
  // Does the work of open for a page whose constructor also takes the mode: 1 gives the editor
  // with its inspector, 0 the viewer. F_EO_UPDATE then loads the controls, so records a test wants
  // to see at the start must already be in the panel object's list. The test ends the page with
  // close.
  TPanelObjectEditor* openPanel(BYTE editor) {
    auto* page = new TPanelObjectEditor(nullptr, editor);
    EXPECT_EQ(page->Init(), S_OK);
    page->SetFrame(frame.get(), FALSE);
    page->BindToObject(container.get(), &panelId, 0);
    page->Command(F_EO_UPDATE);
    return page;
  }
  void dropButton(TPanelObjectEditor* page, QPoint at) {
    // The template's control name is the base from which the editor forms the name of the new
    // control. A failed ASSERT here leaves just this helper, not the test.
    auto tmpl = newRecord(u"PCPanelButton");
    ASSERT_EQ(page->DropOnPanel(tmpl.get(), at), S_OK);
  }

  // The class-information service over the registered classes.
  static qx::ComPtr<IClassesInfo> classesInfo() {
    // The enumerator supplies the classes and the service is initialised with it. The chained
    // conditions stop at the first failure, so no call goes through a pointer that an earlier step
    // did not fill. The result is then null, which the tests assert against.
    qx::ComPtr<IUnknown> classes;
    qx::ComPtr<IClassesInfo> info;
    qx::ComPtr<IClassesInfoInit> init;
    if (FAILED(CoCreateInstance(CLSID_ClassEnumerator, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, classes.put_void())) ||
        FAILED(CoCreateInstance(CLSID_ClassesInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IClassesInfo, info.put_void())) ||
        FAILED(info->QueryInterface(IID_IClassesInfoInit, init.put_void())) || FAILED(init->CreateObject(classes.get())))
      return {};
    return info;
  }

  qx::ComPtr<FakePanelObject> panelObject;
  OBJID panelId{};
};

// The control name, the parent and the alignment have no key in the property text. They are set
// beforehand to prove that applying a text leaves them as they are.
TEST(PanelPropertyText, KeysAreReadByNameWithCaseIgnored) {
  struct Case {
    const char* text;
    long left, top, width, height;
    const char16_t* caption;
    const char16_t* object;
  };
  // The last row has a line without an equals sign, one with an empty key and a known key without
  // a value; none of them sets anything or stops the reading.
  const Case cases[] = {
      {"CAPTION=Pump\nOBJECT=A\\B\nEVENTSRC=x\nLEFT=5\nTOP=6\nWIDTH=7\nHEIGHT=8\n", 5, 6, 7, 8, u"Pump", u"A\\B"},
      {"left=12\ncaption=low\ntop=3\n", 12, 3, 0, 0, u"low", u""},
      {"LEFT=abc\nWIDTH=40\n", 0, 0, 40, 0, u"", u""},  // not a number, no TOP
      {"LEFT=1\nLEFT=2\nCAPTION=a=b\n", 1, 0, 0, 0, u"a=b", u""},  // first match; rest of the line
      {"garbage\n=\nOBJECT\n", 0, 0, 0, 0, u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto rec = qx::makeObject<qx::fakes::FakePanelControlData>();
    rec->SetName(u"Keep", F_PCD_S_CONTROLNAME);
    rec->SetName(u"Parent", F_PCD_S_PARENTNAME);
    rec->SetValue(3, F_PCD_D_ALIGN);
    qx::editctl::ApplyPanelProperties(rec.get(), QString::fromUtf8(c.text));
    EXPECT_EQ(rec->GetValue(F_PCD_D_LEFT), c.left);
    EXPECT_EQ(rec->GetValue(F_PCD_D_TOP), c.top);
    EXPECT_EQ(rec->GetValue(F_PCD_D_WIDTH), c.width);
    EXPECT_EQ(rec->GetValue(F_PCD_D_HEIGHT), c.height);
    EXPECT_EQ(recName(rec.get(), F_PCD_S_CAPTION), c.caption);
    EXPECT_EQ(recName(rec.get(), F_PCD_S_OBJECT), c.object);
    EXPECT_EQ(recName(rec.get(), F_PCD_S_CONTROLNAME), u"Keep");
    EXPECT_EQ(recName(rec.get(), F_PCD_S_PARENTNAME), u"Parent");
    EXPECT_EQ(rec->GetValue(F_PCD_D_ALIGN), 3);
  }
}

// The caption has 600 characters to show that the text is not cut, and TOP is -2 to show that the
// sign is kept. The final line ends with a newline like the others.
TEST(PanelPropertyText, SevenLinesWithoutLengthLimit) {
  auto rec = qx::makeObject<qx::fakes::FakePanelControlData>();
  const std::u16string longCaption(600, u'x');
  rec->SetName(longCaption.c_str(), F_PCD_S_CAPTION);
  rec->SetName(u"Obj", F_PCD_S_OBJECT);
  rec->SetName(u"A;B", F_PCD_S_EVENTSRC);
  rec->SetValue(1, F_PCD_D_LEFT);
  rec->SetValue(-2, F_PCD_D_TOP);
  rec->SetValue(30, F_PCD_D_WIDTH);
  rec->SetValue(40, F_PCD_D_HEIGHT);
  const QString text = qx::editctl::FormatPanelProperties(rec.get());
  EXPECT_EQ(text, QStringLiteral("CAPTION=") + QString(600, u'x') +
                      QStringLiteral("\nOBJECT=Obj\nEVENTSRC=A;B\nLEFT=1\nTOP=-2\nWIDTH=30\nHEIGHT=40\n"));
}

// The first button takes the bare name and the second gets 0 appended. Once the first is removed,
// the next drop takes the bare name again, and the one after it gets 1 because 0 is still in use.
// New controls go to the end of the list, hence the order PCPanelButton0, PCPanelButton,
// PCPanelButton1.
TEST_F(PanelEditorTest, NamesCountFromZeroAndFreedNamesAreTakenAgain) {
  auto* page = openPanel(1);
  dropButton(page, {5, 6});
  dropButton(page, {10, 10});
  EXPECT_EQ(controlNames(page), (std::vector<std::u16string>{u"PCPanelButton<", u"PCPanelButton0<"}));
  // FindControl is used throughout as a borrowed pointer that the tests do not release, so it is
  // not used any more once the control has been removed.
  IPanelControlData* first = page->FindControl(QStringLiteral("PCPanelButton"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetValue(F_PCD_D_LEFT), 5);
  EXPECT_EQ(first->GetValue(F_PCD_D_TOP), 6);
  page->RemoveControl(first);
  dropButton(page, {1, 1});
  dropButton(page, {1, 1});
  EXPECT_EQ(controlNames(page),
            (std::vector<std::u16string>{u"PCPanelButton0<", u"PCPanelButton<", u"PCPanelButton1<"}));
  // This is a flag and not a count: four drops and a removal still give 1.
  EXPECT_EQ(page->modified(), 1);
  close(page);
}

TEST_F(PanelEditorTest, RemovalTakesEverythingPlacedOnTheControl) {
  auto* page = openPanel(1);
  // B and Q stand on P, and C stands on Q. C names P nowhere, so it goes just if the removal also
  // follows the children of children.
  for (auto [name, parent] : {std::pair{u"P", u""}, {u"B", u"P"}, {u"Q", u"P"}, {u"C", u"Q"}, {u"Other", u""}}) {
    auto rec = newRecord(name);
    rec->SetName(parent, F_PCD_S_PARENTNAME);
    ASSERT_EQ(page->AddControl(rec.get()), S_OK);
  }
  page->RemoveControl(page->FindControl(QStringLiteral("P")));
  EXPECT_EQ(controlNames(page), (std::vector<std::u16string>{u"Other<"}));
  close(page);
}

// The picture takes no children, so the drop point is moved into the coordinates of its parent: 30
// + 3 = 33 and 40 + 4 = 44. The host's own 100 and 200 must not be added, because the new
// control's position is relative to the host.
TEST_F(PanelEditorTest, ADropOnAControlThatTakesNoneLandsOnItsParentAtTheOffsetPoint) {
  auto* page = openPanel(1);
  auto host = newRecord(u"Host");
  host->SetValue(100, F_PCD_D_LEFT);
  host->SetValue(200, F_PCD_D_TOP);
  ASSERT_EQ(page->AddControl(host.get()), S_OK);
  auto picture = newRecord(u"Pic");
  picture->SetName(u"Host", F_PCD_S_PARENTNAME);
  // Newly made records accept children, so this is what sends the drop on to the parent.
  picture->SetValue(0, F_PCD_D_ACCEPTCHILD);
  picture->SetValue(30, F_PCD_D_LEFT);
  picture->SetValue(40, F_PCD_D_TOP);
  ASSERT_EQ(page->AddControl(picture.get()), S_OK);

  // The dropping control's edit object carries the picture's record.
  auto sender = qx::ComPtr<IEditObject>();
  ASSERT_EQ(CoCreateInstance(CLSID_TextEditPage, nullptr, CLSCTX_SERVER, IID_IEditObject, sender.put_void()), S_OK);
  sender->SetPanelControlData(picture.get());
  auto button = newRecord(u"PCPanelButton");
  button->SetValue(3, F_PCD_D_LEFT);
  button->SetValue(4, F_PCD_D_TOP);
  // Event 7 is the drop notice a control sends to its frame; the template carries the point within
  // that control.
  ASSERT_EQ(page->EvDataChanged(sender.get(), 7, button.get()), S_OK);
  // Takes the record away from the sender before both local pointers go.
  sender->SetPanelControlData(nullptr);
  IPanelControlData* added = page->FindControl(QStringLiteral("PCPanelButton"));
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(recName(added, F_PCD_S_PARENTNAME), u"Host");
  EXPECT_EQ(added->GetValue(F_PCD_D_LEFT), 33);
  EXPECT_EQ(added->GetValue(F_PCD_D_TOP), 44);
  // The template itself is untouched (a copy was added).
  EXPECT_EQ(button->GetValue(F_PCD_D_LEFT), 3);
  close(page);
}

TEST_F(PanelEditorTest, ARenameTakesTheChildrenAlongAndADuplicateNameIsRefused) {
  auto* page = openPanel(1);
  // B stands on P, so it has to follow the rename, while Other supplies the name that is already
  // taken in the second half.
  for (auto [name, parent] : {std::pair{u"P", u""}, {u"B", u"P"}, {u"Other", u""}}) {
    auto rec = newRecord(name);
    rec->SetName(parent, F_PCD_S_PARENTNAME);
    ASSERT_EQ(page->AddControl(rec.get()), S_OK);
  }
  TObjectPanelToolForm* tool = page->inspector();
  ASSERT_NE(tool, nullptr);
  page->ShowInInspector(page->FindControl(QStringLiteral("P")));
  // A record that was never given texts still lists all seven keys, and the 50s come from
  // newRecord.
  EXPECT_EQ(tool->DefEditor->toPlainText(),
            QStringLiteral("CAPTION=\nOBJECT=\nEVENTSRC=\nLEFT=0\nTOP=0\nWIDTH=50\nHEIGHT=50\n"));
  tool->ControlName->setEditText(QStringLiteral("Main"));
  // Uses a lower-case key and leaves out most of the others, so one apply shows both that case is
  // ignored and that a missing WIDTH overwrites the 50 with 0.
  tool->DefEditor->setPlainText(QStringLiteral("caption=Top\nLEFT=7\n"));
  tool->UserEditor->setPlainText(QStringLiteral("STRETCH=1"));
  // The edits above have opened the Apply button.
  EXPECT_TRUE(tool->btnApply->isEnabled());
  // Renames P to Main and takes the other fields over in the same step. B's parent name has to
  // change with it, or B would refer to a control that no longer exists.
  EXPECT_EQ(page->ApplyInspector(), S_OK);
  EXPECT_EQ(controlNames(page), (std::vector<std::u16string>{u"Main<", u"B<Main", u"Other<"}));
  IPanelControlData* main = page->FindControl(QStringLiteral("Main"));
  EXPECT_EQ(recName(main, F_PCD_S_CAPTION), u"Top");
  EXPECT_EQ(recName(main, F_PCD_S_DATA), u"STRETCH=1");
  EXPECT_EQ(main->GetValue(F_PCD_D_LEFT), 7);
  EXPECT_EQ(main->GetValue(F_PCD_D_WIDTH), 0);  // missing keys apply 0

  tool->ControlName->setEditText(QStringLiteral("Other"));
  // A name in use is refused as a whole: one message box appears, the name field goes back to
  // Main, and the list keeps its names and parents.
  EXPECT_EQ(page->ApplyInspector(), E_FAIL);
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(tool->ControlName->currentText(), QStringLiteral("Main"));
  EXPECT_EQ(controlNames(page), (std::vector<std::u16string>{u"Main<", u"B<Main", u"Other<"}));
  close(page);
}

TEST_F(PanelEditorTest, StoreFailureIsShownAndThePageStaysModified) {
  auto* page = openPanel(1);
  dropButton(page, {1, 2});
  // From here SetControls refuses, until the test sets the result back to S_OK.
  panelObject->storeResult = E_ACCESSDENIED;
  // The store's own error code comes back from the command, and the modified flag stays so that
  // the same change can be stored later.
  EXPECT_EQ(page->Command(F_EO_APPLY), E_ACCESSDENIED);
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(page->modified(), 1);
  panelObject->storeResult = S_OK;
  EXPECT_EQ(page->Command(F_EO_OK), S_OK);
  EXPECT_EQ(page->modified(), 0);
  // Reads the panel object's list and not the page's, so it proves that the change arrived there.
  EXPECT_EQ(panelObject->names(), (std::vector<std::u16string>{u"PCPanelButton"}));
  // Cancel reloads the stored list.
  dropButton(page, {1, 2});
  page->Command(F_EO_CANCEL);
  // The second drop would have been listed as PCPanelButton0. It is gone because Cancel fetched
  // the stored list again.
  EXPECT_EQ(controlNames(page), (std::vector<std::u16string>{u"PCPanelButton<"}));
  close(page);
}

TEST_F(PanelEditorTest, ViewerHasNoInspectorAndStoresNothing) {
  auto stored = newRecord(u"Shown");
  // Put into the stored list before the page opens, because the page fetches the list in
  // openPanel.
  panelObject->list->Add(stored.get());
  auto* page = openPanel(0);
  EXPECT_EQ(page->inspector(), nullptr);
  EXPECT_EQ(controlNames(page), (std::vector<std::u16string>{u"Shown<"}));
  // In the viewer such a notice must not lead to a store, which the count below confirms.
  page->EvDataChanged(nullptr, 6, page->FindControl(QStringLiteral("Shown")));
  // The command succeeds although nothing is stored, so a frame can send it to a viewer without
  // handling an error.
  EXPECT_EQ(page->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(panelObject->stores, 0);
  close(page);
}

// The frame interface is asked of the page itself. The reserved name <FRAME> stands for the page,
// an empty name for the panel widget, and an unknown name gives a failure.
TEST_F(PanelEditorTest, FrameInterfaceAnswersTheFrameNameAndThePanel) {
  auto* page = openPanel(1);
  qx::ComPtr<IEditObjectFrame> frameItf;
  ASSERT_EQ(page->NondelegatingQueryInterface(IID_IEditObjectFrame, frameItf.put_void()), S_OK);
  qx::ComPtr<IEditObject> self;
  EXPECT_EQ(frameItf->FindPanelObject(u"<FRAME>", IID_IEditObject, self.put_void()), S_OK);
  EXPECT_EQ(self.get(), static_cast<IEditObject*>(page));
  // Gives up the reference to the page, so the test does not hold one when close runs.
  self = nullptr;
  QWidget* control = nullptr;
  EXPECT_EQ(frameItf->FindPanelControl(u"", &control, 0), S_OK);
  EXPECT_EQ(control, page->panel());
  qx::ComPtr<IEditObject> missing;
  EXPECT_TRUE(FAILED(frameItf->FindPanelObject(u"Nobody", IID_IEditObject, missing.put_void())));
  // frameItf is deliberately kept past this call. The object behind it must survive the page and
  // answer E_FAIL instead of reaching for a page that is gone.
  close(page);
  // The controls' frame outlives the editor without pointing at it.
  EXPECT_EQ(frameItf->FindPanelControl(u"", &control, 0), E_FAIL);
}

TEST_F(PanelEditorTest, MovingAControlInEditModeMarksThePanelModified) {
  auto* page = openPanel(1);
  QWidget* panel = nullptr;
  page->GetControl(&panel, 0);
  panel->resize(400, 300);
  panel->show();
  // A real class is needed here, since the test works on the widget created for the record.
  auto rec = newRecord(u"Text", CLSID_TextEditPage);
  rec->SetValue(10, F_PCD_D_LEFT);
  rec->SetValue(20, F_PCD_D_TOP);
  rec->SetValue(100, F_PCD_D_WIDTH);
  rec->SetValue(60, F_PCD_D_HEIGHT);
  ASSERT_EQ(page->AddControl(rec.get()), S_OK);
  // Storing clears the modified flag that AddControl set, so the flag seen after the drag belongs
  // to the drag.
  page->Command(F_EO_OK);
  ASSERT_EQ(page->modified(), 0);
  frame->clearEvents();
  IPanelControlData* shown = page->FindControl(QStringLiteral("Text"));
  qx::ComPtr<IEditObject> edit;
  // The record leads to the edit object of its control, and that one to the widget.
  ASSERT_EQ(shown->QueryObject(IID_IEditObject, edit.put_void()), S_OK);
  QWidget* control = nullptr;
  ASSERT_EQ(edit->GetControl(&control, 0), S_OK);
  ASSERT_EQ(control->parentWidget(), panel);
  EXPECT_EQ(control->geometry(), QRect(10, 20, 100, 60));
  // A drag from the middle moves it.
  QWidget* target = control;
  // The point (30, 30) lies well inside the 100 by 60 control, away from its edges, so the gesture
  // moves the control. The pointer then travels 15 to the right and 10 down.
  QTest::mousePress(target, Qt::LeftButton, {}, QPoint(30, 30));
  QTest::mouseMove(target, QPoint(45, 40));
  QTest::mouseRelease(target, Qt::LeftButton, {}, QPoint(45, 40));
  // Lets posted events run before the flag and the notices are read.
  QApplication::processEvents();
  EXPECT_EQ(page->modified(), 1);
  EXPECT_GE(modifiedNotices(), 1);
  // The extra reference is dropped before the next command; the widget pointer is still used
  // below.
  edit = nullptr;
  page->Command(F_EO_APPLY);
  // The apply has written the widget's position into the record. It is compared with the widget
  // and not with fixed numbers, so the exact distance of the move does not matter.
  EXPECT_EQ(shown->GetValue(F_PCD_D_LEFT), control->x());
  EXPECT_EQ(shown->GetValue(F_PCD_D_TOP), control->y());
  // Without this check the two comparisons above would also hold for a control that had not moved.
  EXPECT_NE(control->pos(), QPoint(10, 20));
  close(page);
}

TEST_F(PanelEditorTest, ATemplateDroppedThroughTheSlotIsAddedAtThePoint) {
  qx::ComPtr<IEditObjectDragDrop> slot;
  ASSERT_EQ(CoCreateInstance(CLSID_EditObjectDragDrop, nullptr, CLSCTX_SERVER, IID_IEditObjectDragDrop, slot.put_void()),
            S_OK);
  frame->setService(CLSID_EditObjectDragDrop, slot.get());
  // Editor and viewer both accept the drag but differ in the drop: the editor adds a control, the
  // viewer passes the drop on to its frame.
  for (BYTE editor : {BYTE{1}, BYTE{0}}) {
    SCOPED_TRACE(int(editor));
    auto* page = openPanel(editor);
    QWidget* panel = nullptr;
    page->GetControl(&panel, 0);
    auto tmpl = newRecord(u"PCPicture");
    slot->SetData(tmpl.get());
    // The mime data are empty because the template travels in the slot.
    QMimeData mime;
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    QCoreApplication::sendEvent(panel, &enter);
    EXPECT_TRUE(enter.isAccepted());
    frame->clearEvents();
    QDropEvent drop(QPointF(21, 13), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(panel, &drop);
    if (editor) {
      IPanelControlData* added = page->FindControl(QStringLiteral("PCPicture"));
      ASSERT_NE(added, nullptr);
      // The panel holds a copy, so the template can be used for another drop.
      EXPECT_NE(added, tmpl.get());
      EXPECT_EQ(added->GetValue(F_PCD_D_LEFT), 21);
      EXPECT_EQ(added->GetValue(F_PCD_D_TOP), 13);
    } else {
      // The viewer adds nothing; the frame hears of the drop with the point in the template.
      EXPECT_TRUE(controlNames(page).empty());
      const auto events = frame->events();
      // There must be exactly one event before the first is read; the enter event's traces were
      // cleared above.
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].type, 7u);
      EXPECT_EQ(tmpl->GetValue(F_PCD_D_LEFT), 21);
    }
    slot->SetData(nullptr);
    // An empty slot is refused.
    QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // The mime data are the same ones that were accepted before. The refusal shows that the drop
    // ended that drag and that the slot was asked again.
    QCoreApplication::sendEvent(panel, &refused);
    EXPECT_FALSE(refused.isAccepted());
    close(page);
  }
  frame->setService(CLSID_EditObjectDragDrop, nullptr);
}

// The panel looks into the slot when a drag first enters and keeps that answer as long as the
// drag's mime data exist. The test changes the slot in the middle of a drag to tell a kept verdict
// from a new one. The mime data object is what identifies a drag.
TEST_F(PanelEditorTest, TheDragVerdictHoldsForTheWholeDrag) {
  qx::ComPtr<IEditObjectDragDrop> slot;
  ASSERT_EQ(CoCreateInstance(CLSID_EditObjectDragDrop, nullptr, CLSCTX_SERVER, IID_IEditObjectDragDrop, slot.put_void()),
            S_OK);
  frame->setService(CLSID_EditObjectDragDrop, slot.get());
  auto* page = openPanel(1);
  QWidget* panel = nullptr;
  page->GetControl(&panel, 0);
  auto tmpl = newRecord(u"PCPanelButton");
  // Clears the accept flag before sending, so the result is the panel's own answer.
  auto enters = [&](const QMimeData* drag) {
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, drag, Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    QCoreApplication::sendEvent(panel, &enter);
    return enter.isAccepted();
  };
  auto moves = [&](const QMimeData* drag) {
    QDragMoveEvent move(QPoint(9, 9), Qt::CopyAction, drag, Qt::LeftButton, Qt::NoModifier);
    move.setAccepted(false);
    QCoreApplication::sendEvent(panel, &move);
    return move.isAccepted();
  };

  // Lives to the end of the test, so its accepted verdict must not spill over to the drags that
  // follow.
  QMimeData first;
  slot->SetData(tmpl.get());
  EXPECT_TRUE(enters(&first));
  QDragLeaveEvent leave;
  QCoreApplication::sendEvent(panel, &leave);
  // With the slot empty, an accepted re-entry can come just from the remembered verdict.
  slot->SetData(nullptr);
  EXPECT_TRUE(enters(&first)) << "the same drag coming back keeps the verdict of its first entry";
  EXPECT_TRUE(moves(&first));

  {
    // Declared in a block of its own because its destruction at the closing brace is what ends
    // this drag.
    QMimeData second;
    EXPECT_FALSE(enters(&second)) << "a new drag is asked again";
    // The opposite case: a template appears after the refusal, and the refusal still holds for
    // moves and for a new entry.
    slot->SetData(tmpl.get());
    EXPECT_FALSE(moves(&second)) << "and its verdict holds while it lasts";
    QCoreApplication::sendEvent(panel, &leave);
    EXPECT_FALSE(enters(&second));
  }
  // That drag is over (its data are gone): the next one is asked again.
  QMimeData third;
  // The third object may get the address the second one had, so a verdict remembered by address
  // alone could wrongly be found again here.
  EXPECT_TRUE(enters(&third));
  slot->SetData(nullptr);
  close(page);
  frame->setService(CLSID_EditObjectDragDrop, nullptr);
}

TEST_F(PanelEditorTest, PaletteListsThePanelControlClassesWithTheirImages) {
  const qx::ComPtr<IClassesInfo> info = classesInfo();
  ASSERT_TRUE(info);
  // Has to be set before the page opens, because the palette is filled from this service while the
  // page is being set up.
  frame->setService(SID_ClassesInfo, info.get());

  auto* page = openPanel(1);
  QListWidget* palette = page->inspector()->ListView;
  // A lower bound, since the registered libraries may supply more panel-control classes than the
  // tests name.
  ASSERT_GE(page->paletteCount(), 4);
  ASSERT_EQ(palette->count(), page->paletteCount());
  int found = 0;
  for (int i = 0; i < palette->count(); ++i) {
    IPanelControlData* tmpl = page->paletteTemplate(i);
    const std::u16string name = recName(tmpl, F_PCD_S_CONTROLNAME);
    EXPECT_EQ(palette->item(i)->text().toStdU16String(), name);
    // The size and the accept flag are the defaults a control dropped from the palette starts
    // with.
    EXPECT_EQ(tmpl->GetValue(F_PCD_D_WIDTH), 50);
    EXPECT_EQ(tmpl->GetValue(F_PCD_D_HEIGHT), 50);
    EXPECT_EQ(tmpl->GetValue(F_PCD_D_ACCEPTCHILD), 1);
    // Image and class are compared for two known classes. The counter makes sure that both were
    // really met, as otherwise the loop could pass without having compared a picture.
    if (name != u"PCPanelButton" && name != u"PCPicture") continue;
    ++found;
    SCOPED_TRACE(palette->item(i)->text().toStdString());
    EXPECT_EQ(*tmpl->GetControlClass(), name == u"PCPicture" ? CLSID_PCPicture : CLSID_PCPanelButton);
    // The class's own image from the service's 16-pixel list (the palette shows small icons).
    const LONG index = info->GetClassImageIndex(*tmpl->GetControlClass(), 16);
    ASSERT_GE(index, 0);
    const QIcon icon = palette->item(i)->icon();
    ASSERT_FALSE(icon.isNull());
    // Both images are brought to one pixel format first, because the icon's pixmap and the list's
    // image may be stored differently.
    EXPECT_EQ(icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32),
              info->GetImageList(16)->Image(index)->convertToFormat(QImage::Format_ARGB32));
  }
  EXPECT_EQ(found, 2);
  close(page);
  frame->setService(SID_ClassesInfo, nullptr);
}

using ScreenshotPanelEditor = PanelEditorTest;

// The editor with one control placed: the control at its place on the panel and nothing else
// drawn there; the inspector on its properties page with the control's name, parent, alignment
// and property text, and of its buttons only Delete open.
TEST_F(ScreenshotPanelEditor, EditorWithInspector) {
  namespace look = qx::test::look;
  auto* page = openPanel(1);
  QWidget* panel = nullptr;
  page->GetControl(&panel, 0);
  panel->resize(420, 260);
  auto rec = newRecord(u"Notes", CLSID_TextEditPage);
  rec->SetValue(10, F_PCD_D_LEFT);
  rec->SetValue(10, F_PCD_D_TOP);
  rec->SetValue(200, F_PCD_D_WIDTH);
  rec->SetValue(120, F_PCD_D_HEIGHT);
  ASSERT_EQ(page->AddControl(rec.get()), S_OK);
  page->ShowInInspector(page->FindControl(QStringLiteral("Notes")));
  // Taken after the control has been added and shown in the inspector, so the picture has the same
  // state as the checks below.
  const QImage image = qx::test::screenshot(panel, "panel-editor");
  QWidget* notes = nullptr;
  ASSERT_EQ(page->FindPanelControl(u"Notes", &notes, 0), S_OK);
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->parentWidget(), panel);
  EXPECT_EQ(notes->geometry(), QRect(10, 10, 200, 120));
  EXPECT_TRUE(look::wholly(panel, notes));
  // More than two colours mean that more than a plain area with a one-coloured outline was drawn
  // there.
  EXPECT_GT(look::colourCount(image, notes->geometry()), 2);
  // The control spans x from 10 to 209, so this strip runs from 219 to 399 on the 420 wide panel.
  // The margins keep the edges of the control and the panel out of it.
  const QRect right(notes->geometry().right() + 10, 20, panel->width() - notes->geometry().right() - 30, 200);
  // The control ends at y 129, so this area runs from 139 to 239 on the 260 high panel. One colour
  // in both areas means that nothing else was drawn.
  const QRect below(20, notes->geometry().bottom() + 10, 360, panel->height() - notes->geometry().bottom() - 30);
  EXPECT_EQ(look::colourCount(image, right), 1);
  EXPECT_EQ(look::colourCount(image, below), 1);

  TObjectPanelToolForm* tool = page->inspector();
  ASSERT_NE(tool, nullptr);
  const QImage toolImage = qx::test::screenshot(tool, "panel-inspector");
  EXPECT_EQ(tool->windowTitle(), QStringLiteral("Редактор панели"));
  ASSERT_EQ(tool->PageControl->count(), 2);
  EXPECT_EQ(tool->PageControl->tabText(0), QStringLiteral("Новый объект"));
  EXPECT_EQ(tool->PageControl->tabText(1), QStringLiteral("Редактор"));
  EXPECT_EQ(tool->PageControl->currentIndex(), 1);
  QWidget* props = tool->PageControl->currentWidget();
  // The two memos are not part of this list and are checked separately below.
  EXPECT_EQ(look::joined(look::shownTexts(props)),
            look::joined({"Имя", "Notes", "Родитель", "Выравнивание", "alNone", "Применить", "Удалить", "Отмена"}));
  EXPECT_EQ(tool->ControlParent->text(), QString());
  QStringList aligns;
  for (int i = 0; i < tool->AlignControl->count(); ++i) aligns << tool->AlignControl->itemText(i);
  EXPECT_EQ(look::joined(aligns), look::joined({"alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient"}));
  // The text ends with a newline, so the split would otherwise yield an empty last piece.
  EXPECT_EQ(look::joined(tool->DefEditor->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts)),
            look::joined({"CAPTION=", "OBJECT=", "EVENTSRC=", "LEFT=10", "TOP=10", "WIDTH=200", "HEIGHT=120"}));
  EXPECT_EQ(tool->UserEditor->toPlainText(), QString());
  // The fields in their order from top to bottom; each is compared with the one before it, so the
  // order of this array matters.
  QWidget* const column[] = {tool->ControlName, tool->ControlParent, tool->AlignControl,
                             tool->DefEditor,   tool->UserEditor,    tool->btnApply};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(look::wholly(tool, column[i]));
    if (i > 0) {
      EXPECT_TRUE(look::above(column[i - 1], column[i], tool));
    }
  }
  EXPECT_TRUE(look::leftOf(tool->btnApply, tool->btnDelete, tool));
  EXPECT_TRUE(look::leftOf(tool->btnDelete, tool->btnCancel, tool));
  // Nothing has been edited since the control was shown, so there is nothing to apply or cancel,
  // while the shown control can be deleted.
  EXPECT_FALSE(tool->btnApply->isEnabled());
  EXPECT_TRUE(tool->btnDelete->isEnabled());
  EXPECT_FALSE(tool->btnCancel->isEnabled());
  // The property text is drawn in its memo.
  EXPECT_GT(look::colourCount(toolImage, look::rectIn(tool->DefEditor->viewport(), tool)), 2);
  close(page);
}

// The palette page: one item per panel-control class, in the class service's order, each named by
// its class and drawn with the class's picture before the name.
TEST_F(ScreenshotPanelEditor, PaletteWithClassImages) {
  namespace look = qx::test::look;
  const qx::ComPtr<IClassesInfo> info = classesInfo();
  ASSERT_TRUE(info);
  frame->setService(SID_ClassesInfo, info.get());
  auto* page = openPanel(1);
  ASSERT_GT(page->paletteCount(), 0);
  TObjectPanelToolForm* tool = page->inspector();
  // The palette page has to be in front before the picture is taken, or its list would not be
  // drawn.
  tool->PageControl->setCurrentIndex(0);
  const QImage image = qx::test::screenshot(tool, "panel-palette");
  QListWidget* list = tool->ListView;
  EXPECT_EQ(tool->PageControl->currentWidget(), list);
  ASSERT_EQ(list->count(), page->paletteCount());
  QStringList names;
  // Starts below zero so that a first row at the very top passes the comparison.
  int lastTop = -1;
  for (int i = 0; i < list->count(); ++i) {
    SCOPED_TRACE(i);
    const QString name = QString::fromStdU16String(recName(page->paletteTemplate(i), 0));
    EXPECT_EQ(list->item(i)->text(), name);
    names << name;
    // The item's rectangle is relative to the list's viewport, while the screenshot shows the
    // whole form, so it is shifted by the viewport's position in the form.
    const QRect r = list->visualItemRect(list->item(i)).translated(look::rectIn(list->viewport(), tool).topLeft());
    EXPECT_GT(r.top(), lastTop);
    lastTop = r.top();
    // Text and order are checked for all rows, the drawing just for those that lie within the
    // form.
    if (!tool->rect().contains(r)) continue;  // scrolled out of sight
    // The class's picture at the start of the row, the name after it.
    const LONG index = info->GetClassImageIndex(*page->paletteTemplate(i)->GetControlClass(), 16);
    ASSERT_GE(index, 0);
    // The 16-pixel image is looked for within the first 24 pixels of the row. More than one colour
    // in the rest of the row shows that the name was drawn there.
    EXPECT_TRUE(look::drawnIn(image, *info->GetImageList(16)->Image(index), QRect(r.left(), r.top(), 24, r.height())));
    EXPECT_GT(look::colourCount(image, r.adjusted(24, 0, 0, 0)), 1);
  }
  // Just asks that these names are present, so further classes in the palette do no harm.
  for (const char* n : {"PCPanel", "PCPanelButton", "PCPicture", "PCPanelSplitter", "TextEditPage", "FindObj"})
    EXPECT_TRUE(names.contains(QString::fromUtf8(n))) << n;
  close(page);
  frame->setService(SID_ClassesInfo, nullptr);
}

// The viewer of a panel holding a sub-panel with a button: the sub-panel at its place with its
// caption drawn in its middle, the button on it at its place with its text; no inspector.
TEST_F(ScreenshotPanelEditor, ViewerWithPanelControls) {
  namespace look = qx::test::look;
  auto box = newRecord(u"Box", CLSID_PCPanel);
  box->SetName(u"Pump station", F_PCD_S_CAPTION);
  box->SetValue(10, F_PCD_D_LEFT);
  box->SetValue(10, F_PCD_D_TOP);
  box->SetValue(260, F_PCD_D_WIDTH);
  box->SetValue(140, F_PCD_D_HEIGHT);
  auto go = newRecord(u"Go", CLSID_PCPanelButton);
  go->SetName(u"Box", F_PCD_S_PARENTNAME);
  go->SetName(u"Show", F_PCD_S_CAPTION);
  // The position is relative to Box, which stands at (10, 10), so on the panel the button begins
  // at (30, 100).
  go->SetValue(20, F_PCD_D_LEFT);
  go->SetValue(90, F_PCD_D_TOP);
  go->SetValue(90, F_PCD_D_WIDTH);
  go->SetValue(28, F_PCD_D_HEIGHT);
  // Both records go into the stored list before the viewer opens and fetches it.
  panelObject->list->Add(box.get());
  panelObject->list->Add(go.get());
  auto* page = openPanel(0);
  QWidget* panel = nullptr;
  page->GetControl(&panel, 0);
  panel->resize(300, 180);
  EXPECT_EQ(controlNames(page), (std::vector<std::u16string>{u"Box<", u"Go<Box"}));
  const QImage image = qx::test::screenshot(panel, "panel-viewer");
  EXPECT_EQ(page->inspector(), nullptr);
  QWidget* boxWidget = nullptr;
  QWidget* goWidget = nullptr;
  ASSERT_EQ(page->FindPanelControl(u"Box", &boxWidget, 0), S_OK);
  ASSERT_EQ(page->FindPanelControl(u"Go", &goWidget, 0), S_OK);
  ASSERT_TRUE(boxWidget && goWidget);
  EXPECT_EQ(boxWidget->parentWidget(), panel);
  EXPECT_EQ(boxWidget->geometry(), QRect(10, 10, 260, 140));
  EXPECT_EQ(goWidget->parentWidget(), boxWidget);
  EXPECT_EQ(goWidget->geometry(), QRect(20, 90, 90, 28));
  EXPECT_TRUE(look::wholly(panel, boxWidget));
  EXPECT_TRUE(look::wholly(panel, goWidget));
  // The caption of the sub-panel is not among the shown texts, so it is checked through caption()
  // and in the picture.
  EXPECT_EQ(look::joined(look::shownTexts(panel)), look::joined({"Show"}));
  EXPECT_TRUE(goWidget->isEnabled());
  auto* boxPanel = dynamic_cast<qx::fwui::TPanel*>(boxWidget);
  ASSERT_NE(boxPanel, nullptr);
  EXPECT_EQ(boxPanel->caption(), QStringLiteral("Pump station"));
  // The caption in the sub-panel's middle, above the button; the rest of the sub-panel plain.
  const QRect b = look::rectIn(boxWidget, panel);
  // With Box from y 10 to 149 the centre is 79, so this strip covers 67 to 90 and ends above the
  // button's top at 100. Colours found in it therefore belong to the caption.
  const QRect middle(b.left() + 40, b.center().y() - 12, b.width() - 80, 24);
  EXPECT_GT(look::colourCount(image, middle), 1);
  EXPECT_LT(middle.bottom(), look::rectIn(goWidget, panel).top());
  EXPECT_GT(look::colourCount(image, look::rectIn(goWidget, panel)), 2);
  // This area lies to the right of the button, which ends at x 119, and the next one above the
  // caption strip. One colour in each shows that neither the caption nor the button reaches into
  // them.
  EXPECT_EQ(look::colourCount(image, QRect(b.left() + 140, b.top() + 100, 100, 30)), 1);
  EXPECT_EQ(look::colourCount(image, QRect(b.left() + 10, b.top() + 8, 200, 30)), 1);
  close(page);
}

}  // namespace
