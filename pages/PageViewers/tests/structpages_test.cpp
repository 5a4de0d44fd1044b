// Load and save of the plant and segment pages against stored objects.
#include <QAccessible>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>

#include "pagefixture.h"
#include "qx/ui/text.h"

using namespace pageviewers;
using namespace pvtest;

namespace {

// The object and the storage belong to the page shown last: each call of show() replaces both. A
// test that shows a second page and still needs the first one's counters or stored values must
// keep its own pointer to that storage.
class StructPages : public PageTest {
 protected:
  // A shown editor or viewer of `clsid` bound to a new object of `served`.
  PageRef show(const CLSID& clsid, const CLSID& served, REFIID iid, const StoredObject& values) {
    // The storage is filled before the page is bound, so the first show already finds the wanted
    // values. The object carries the same name in the container as in its stored record.
    object = addObject(container->root(), values.name.c_str(), served, iid, &storage);
    storage->stored = values;
    PageRef ref(clsid);
    EXPECT_EQ(ref.eo()->BindToObject(container.get(), &object, 0), S_OK);
    EXPECT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
    // Showing the page reads the template itself. The read counter starts again here, so a test
    // counts only the reads that its own steps cause.
    storage->gets = 0;
    return ref;
  }
  // The result is null when the page has no form or a form of another type. Tests in which the
  // form may be missing check this before they use it.
  static TStructForm* form(const PageRef& ref) { return dynamic_cast<TStructForm*>(ref.page->PageForm()); }
  // Only S_OK counts as modified. SUCCEEDED would not do here, as it would also accept S_FALSE.
  static bool modified(const PageRef& ref) { return ref.eo()->IsModified() == S_OK; }

  OBJID object;
  qx::ComPtr<TestStorage> storage;
};

// The values are chosen so that a conversion shows. The leading zeros of "0042" are lost when the
// code passes through a number, and the CR LF pair differs from the bare line feed that a Qt text
// field returns.
StoredObject plantValues() {
  StoredObject v;
  v.name = u"North plant";
  v.code = u"0042";
  v.comment = u"first line\r\nsecond line";
  return v;
}

}  // namespace

TEST_F(StructPages, EditorAndViewerShowTheStoredValues) {
  PageRef editor = show(CLSID_PlantPropEditor, CLSID_PlantNode, IID_IPlantTemplate, plantValues());
  TStructForm* e = form(editor);
  EXPECT_EQ(e->lblData->text(), "North plant");
  EXPECT_EQ(e->lblData->toolTip(), "North plant");
  EXPECT_EQ(e->edCode->text(), "42");  // the code field holds a number
  EXPECT_EQ(e->memoDataComment->toPlainText(), "first line\nsecond line");
  EXPECT_FALSE(modified(editor));  // filling is not the user's change

  PageRef viewer = show(CLSID_PlantPropViewer, CLSID_PlantNode, IID_IPlantTemplate, plantValues());
  TStructForm* v = form(viewer);
  EXPECT_EQ(v->lblDataCode->text(), "0042");  // verbatim
  EXPECT_EQ(v->lblDataCode->toolTip(), "0042");
  EXPECT_EQ(v->lblData->text(), "North plant");
  EXPECT_TRUE(v->memoDataComment->isReadOnly());
}

// A name or code that reads as markup ("<B>", "<I>" are tags) is shown as written, in the label
// and in its tool tip (as Qt shows a tool tip: markup is read as rich text).
TEST_F(StructPages, NamesAndCodesAreShownAsWritten) {
  // The accessible name is read because text() returns the string as it was set, whether or not
  // the label would render it as markup.
  auto shown = [](QLabel* label) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(label);
    return a ? a->text(QAccessible::Name) : QString();
  };
  // An escaped tool tip counts as rich text for Qt and comes back here unescaped, as the user
  // would see it. Raw markup would lose its tag in the document and fail the comparison.
  auto tip = [](QLabel* label) {
    QTextDocument doc;
    doc.setHtml(label->toolTip());
    return Qt::mightBeRichText(label->toolTip()) ? doc.toPlainText() : label->toolTip();
  };
  StoredObject values = plantValues();
  values.name = u"North <B>";
  values.code = u"<I>";
  for (const CLSID* clsid : {&CLSID_PlantPropEditor, &CLSID_PlantPropViewer}) {
    PageRef ref = show(*clsid, CLSID_PlantNode, IID_IPlantTemplate, values);
    TStructForm* f = form(ref);
    EXPECT_EQ(shown(f->lblData), "North <B>");
    EXPECT_EQ(tip(f->lblData), "North <B>");
    // Only the viewer has the code in a label. The editor turns it into a number, so "<I>" could
    // not appear there as written.
    if (*clsid == CLSID_PlantPropViewer) {
      EXPECT_EQ(shown(f->lblDataCode), "<I>");
      EXPECT_EQ(tip(f->lblDataCode), "<I>");
    }
  }
}

// The editor reads the stored code as a number from 1 to 999999999. Text that is not a number as a
// whole gives 1, so "12abc" is 1 and not 12. Blanks around the digits and a plus sign are
// accepted. A value above the range becomes the upper bound, even one with twenty digits, which no
// 64-bit integer holds.
TEST_F(StructPages, SegmentEditorShowsTheCodeAsABoundedNumber) {
  const struct {
    const char16_t* stored;
    const char* shown;
  } cases[] = {{u"0042", "42"},           {u"1234567890", "999999999"}, {u"99999999999999999999", "999999999"},
               {u"abc", "1"},             {u"12abc", "1"},              {u"-5", "1"},
               {u"999999999", "999999999"}, {u" 12 ", "12"},             {u"+7", "7"}};
  for (const auto& c : cases) {
    StoredObject v;
    v.code = c.stored;
    PageRef ref = show(CLSID_SegmentPropEditor, CLSID_SegmentNode, IID_ISegmentTemplate, v);
    EXPECT_EQ(form(ref)->edCode->text(), c.shown) << qx::toQString(c.stored).toStdString();
    // The viewer is checked with the same strings because it must not share the editor's
    // conversion: " 12 " keeps its blanks and "abc" stays "abc".
    PageRef viewer = show(CLSID_SegmentPropViewer, CLSID_SegmentNode, IID_ISegmentTemplate, v);
    EXPECT_EQ(form(viewer)->lblDataCode->text(), qx::toQString(c.stored));
  }
}

TEST_F(StructPages, SavingWithoutAChangeWritesNothing) {
  for (const CLSID* clsid : {&CLSID_PlantPropEditor, &CLSID_SegmentPropEditor}) {
    const bool plant = *clsid == CLSID_PlantPropEditor;
    PageRef ref = show(*clsid, plant ? CLSID_PlantNode : CLSID_SegmentNode,
                       plant ? IID_IPlantTemplate : IID_ISegmentTemplate, plantValues());
    // Saving fetches the template once to compare it with the form and then stops. The field holds
    // "42" and the stored code is "0042", yet this difference must not count as a change.
    EXPECT_EQ(ref.page->SaveData(), S_OK);  // the result of GetDataTemplate
    EXPECT_EQ(storage->gets, 1);
    EXPECT_EQ(storage->sets, 0);
    // The template is fetched even when nothing was changed, so a failing read must surface as the
    // result of the save.
    storage->failGet = E_ACCESSDENIED;
    EXPECT_EQ(ref.page->SaveData(), E_ACCESSDENIED);
  }
}

TEST_F(StructPages, DescriptionOnlyIsStoredAndAStoredCodeSurvives) {
  // Both codes differ from what the field shows. "0042" is shown as 42, and "AB-12" is no number,
  // so it falls back to 1. Writing the field back whenever the description changes would destroy
  // either of them.
  for (const char16_t* code : {u"0042", u"AB-12"}) {
    StoredObject v = plantValues();
    v.code = code;
    PageRef ref = show(CLSID_PlantPropEditor, CLSID_PlantNode, IID_IPlantTemplate, v);
    form(ref)->memoDataComment->setPlainText("new text\nline two");
    EXPECT_TRUE(modified(ref));
    EXPECT_EQ(ref.eo()->Command(F_EO_APPLY), S_OK);
    EXPECT_EQ(storage->sets, 1);
    // The comparison is for equality, so a change flag for the name or the code beside that of the
    // comment would fail the test.
    EXPECT_EQ(storage->lastChanged, CH_STRUCT_comment);  // one setter: SetComment
    EXPECT_EQ(storage->stored.comment, u"new text\r\nline two");
    EXPECT_EQ(storage->stored.code, code);  // the field showed a number; the stored code stays
    EXPECT_FALSE(modified(ref));
  }
}

TEST_F(StructPages, TypedCodeIsStoredAndCutToTheCompareLength) {
  PageRef ref = show(CLSID_SegmentPropEditor, CLSID_SegmentNode, IID_ISegmentTemplate, plantValues());
  // The typed value differs from the 42 that was shown, so the code is written this time, while
  // the untouched description leaves its flag unset.
  form(ref)->edCode->setText("777");
  EXPECT_EQ(ref.eo()->Command(F_EO_OK), S_OK);
  EXPECT_EQ(storage->lastChanged, CH_STRUCT_text_code);
  EXPECT_EQ(storage->stored.code, u"777");

  // A description longer than the compare length is rewritten only when its start differs.
  StoredObject v = plantValues();
  // 1100 characters are 76 more than the 1024 that are compared and written. An unchanged long
  // description must therefore not be saved, or merely opening and saving the page would cut off
  // its end.
  v.comment = std::u16string(1100, u'x');
  PageRef plant = show(CLSID_PlantPropEditor, CLSID_PlantNode, IID_IPlantTemplate, v);
  EXPECT_EQ(form(plant)->memoDataComment->toPlainText().size(), 1100);  // shown whole
  EXPECT_EQ(plant.page->SaveData(), S_OK);
  EXPECT_EQ(storage->sets, 0);
  // The text now differs from its first character, so it is written, but only up to the limit:
  // 1024 of the 1100 characters arrive in the storage.
  form(plant)->memoDataComment->setPlainText(QString(1100, u'y'));
  EXPECT_EQ(plant.page->SaveData(), S_OK);
  EXPECT_EQ(storage->stored.comment, std::u16string(1024, u'y'));
}

// A field the template refuses fails the save, though an earlier field was taken: nothing is
// stored.
TEST_F(StructPages, ARefusedFieldFailsTheSave) {
  struct Case {
    CLSID editor, served;
    IID iid;
  } cases[] = {{CLSID_PlantPropEditor, CLSID_PlantNode, IID_IPlantTemplate},
               {CLSID_SegmentPropEditor, CLSID_SegmentNode, IID_ISegmentTemplate}};
  for (const auto& c : cases) {
    PageRef ref = show(c.editor, c.served, c.iid, plantValues());
    // Both fields are changed so that one is accepted before the other is refused. With the
    // comment alone, the test could not show that a half-filled template is discarded.
    form(ref)->edCode->setText("777");
    form(ref)->memoDataComment->setPlainText("new text");
    storage->commentRefused = true;
    EXPECT_EQ(ref.page->SaveData(), E_OUTOFMEMORY);
    EXPECT_EQ(storage->sets, 0);
    // The accepted 777 existed only in the template that the save was filling. As that template
    // was not handed back to the storage, the old code is still there.
    EXPECT_EQ(storage->stored.code, u"0042");
  }
}

TEST_F(StructPages, CodeFieldTypingTable) {
  // Typing follows other rules than loading a stored code. "12abc" keeps its leading digits and
  // gives 12, where the stored string gives 1. "1234567890" is cut to its first nine digits, where
  // the stored string becomes 999999999. Zero, negative and empty input end at the lower bound 1.
  const struct {
    const char* typed;
    const char* plant;    // MaxLength 9
  } cases[] = {{"abc", "1"}, {"0", "1"}, {"-5", "1"}, {"12abc", "12"}, {"1234567890", "123456789"}, {"", "1"}};
  PageRef ref = show(CLSID_PlantPropEditor, CLSID_PlantNode, IID_IPlantTemplate, plantValues());
  for (const auto& c : cases) {
    // Setting the text runs the field's handler, which corrects the value at once, so the next
    // line already reads the corrected text. One page serves the whole table, each entry replacing
    // the one before.
    form(ref)->edCode->setText(QString::fromUtf8(c.typed));
    EXPECT_EQ(form(ref)->edCode->text(), c.plant) << c.typed;
    EXPECT_TRUE(modified(ref));
  }
}

TEST_F(StructPages, EmptyCodeIsRefusedWithOneWarningAndTheInputStays) {
  PageRef ref = show(CLSID_SegmentPropEditor, CLSID_SegmentNode, IID_ISegmentTemplate, plantValues());
  form(ref)->memoDataComment->setPlainText("typed");
  {
    // With its signals on, the cleared field would go back to "1", as the typing table shows, and
    // the check on saving would never meet an empty code. The block ends with this scope, before
    // the command runs.
    const QSignalBlocker block(form(ref)->edCode);  // a field emptied past its handler
    form(ref)->edCode->clear();
  }
  boxes.clear();
  // The literal has its top bit set, so it is unsigned and needs the cast to compare with the
  // signed HRESULT. The same bit makes it a failure, which the frame gets back from OK.
  EXPECT_EQ(ref.eo()->Command(F_EO_OK), static_cast<HRESULT>(0x8000000Au));
  ASSERT_EQ(boxes.size(), 1u);  // the page's warning only, no error box of the base after it
  EXPECT_EQ(boxes[0].text, u"Code is incorrect. Enter digital code!");
  EXPECT_EQ(boxes[0].caption, u"Warning");
  EXPECT_EQ(boxes[0].icon, qx::ui::MessageBoxIcon::Warning);
  // The code is checked before the storage is touched: there is neither a read nor a write.
  EXPECT_EQ(storage->gets + storage->sets, 0);
  EXPECT_EQ(form(ref)->memoDataComment->toPlainText(), "typed");
  EXPECT_TRUE(modified(ref));
}

TEST_F(StructPages, FailuresGoBackToTheFrameWhichKeepsTheInput) {
  PageRef ref = show(CLSID_PlantPropEditor, CLSID_PlantNode, IID_IPlantTemplate, plantValues());
  form(ref)->memoDataComment->setPlainText("kept");
  // Reading the template still works, so the save gets as far as handing it back and fails only
  // there.
  storage->failSet = E_FAIL;
  boxes.clear();
  EXPECT_EQ(ref.eo()->Command(F_EO_APPLY), E_FAIL);
  EXPECT_EQ(boxes.size(), 1u);  // the frame's error box
  EXPECT_EQ(form(ref)->memoDataComment->toPlainText(), "kept");
  // The page stays modified after the failed write, so the user can apply the same input again.
  EXPECT_TRUE(modified(ref));

  // Without a storage: S_FALSE; a template that cannot be had leaves the form as built.
  const OBJID bare = container->add(container->root(), u"Bare", CLSID_PlantNode);
  PageRef none(CLSID_PlantPropEditor);
  none.eo()->BindToObject(container.get(), &bare, 0);
  none.eo()->Command(F_EO_SHOW);
  // S_FALSE is a success code: having nowhere to save to is not reported as an error.
  EXPECT_EQ(none.page->SaveData(), S_FALSE);
  StoredObject v = plantValues();
  const OBJID broken = addObject(container->root(), u"Broken", CLSID_PlantNode, IID_IPlantTemplate, &storage);
  // The failure is set before the page is first shown, so this page has not loaded any values. The
  // label keeps the text it was built with, and no message box appears.
  storage->failGet = E_OUTOFMEMORY;
  PageRef silent(CLSID_PlantPropViewer);
  silent.eo()->BindToObject(container.get(), &broken, 0);
  boxes.clear();
  silent.eo()->Command(F_EO_SHOW);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(form(silent)->lblDataCode->text(), "<no data loaded>");
}

TEST_F(StructPages, RenameReachesTheEditorAtOnceAndTheViewerAtItsNextShow) {
  PageRef editor = show(CLSID_SegmentPropEditor, CLSID_SegmentNode, IID_ISegmentTemplate, plantValues());
  qx::ComPtr<TestStorage> editorStorage = storage;
  // The viewer is built by hand because show() would add another object. Both pages must be bound
  // to the same one for a single notification to concern them both.
  PageRef viewer(CLSID_SegmentPropViewer);
  ASSERT_EQ(viewer.eo()->BindToObject(container.get(), &object, 0), S_OK);
  viewer.eo()->Command(F_EO_SHOW);
  // The stored name is changed before the notification goes out. The container still holds the old
  // name, so "Renamed" can only come from the storage, which the editor reads while it handles the
  // notification.
  editorStorage->stored.name = u"Renamed";
  container->notify(object, 0x4000);
  EXPECT_EQ(form(editor)->lblData->text(), "Renamed");
  EXPECT_EQ(form(editor)->lblData->toolTip(), "Renamed");
  EXPECT_EQ(form(viewer)->lblData->text(), "North plant");
  viewer.eo()->Command(F_EO_SHOW);
  EXPECT_EQ(form(viewer)->lblData->text(), "Renamed");

  // Before the first show nothing happens.
  PageRef fresh(CLSID_SegmentPropEditor);
  ASSERT_EQ(fresh.eo()->BindToObject(container.get(), &object, 0), S_OK);
  container->notify(object, 0x4000);
  // The notification must not build the form of a page that is bound but not yet shown.
  EXPECT_EQ(fresh.page->PageForm(), nullptr);
}

TEST_F(StructPages, RebindingBuildsANewFormFromTheNewObject) {
  PageRef ref = show(CLSID_PlantPropEditor, CLSID_PlantNode, IID_IPlantTemplate, plantValues());
  StoredObject other = plantValues();
  other.name = u"South plant";
  // From here on the storage is that of the second object. The page is still bound to the first
  // one until it is unbound below.
  const OBJID second = addObject(container->root(), u"South plant", CLSID_PlantNode, IID_IPlantTemplate, &storage);
  storage->stored = other;
  ref.eo()->UnbindFromObject();
  // Unbinding drops the form with its old values. Binding alone does not fill a page, so the show
  // command after it has to build a new form.
  EXPECT_EQ(ref.page->PageForm(), nullptr);
  ASSERT_EQ(ref.eo()->BindToObject(container.get(), &second, 0), S_OK);
  ref.eo()->Command(F_EO_SHOW);
  ASSERT_NE(form(ref), nullptr);
  EXPECT_EQ(form(ref)->lblData->text(), "South plant");
}
