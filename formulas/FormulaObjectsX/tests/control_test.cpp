// The formula editor control: registration, the states of the manager interface, the persisted
// extent, the layout and the error display.
#include "fixture.h"

#include <algorithm>

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include "parts.h"
#include "qx/storage.h"

namespace formulas::test {
namespace {

TEST(FormulaControlModule, RegistrationKeys) {
  ASSERT_TRUE(qx::test::oncePerHome([] { return qx::test::registerComponents({"ZeltValueObjects", "FormulaObjectsX"}); }));
  using qx::test::readClassesString;
  const std::u16string key = u"CLSID\\{76ABE3C9-A9A1-4FF4-BE80-EC0A841A38E2}";
  EXPECT_EQ(readClassesString(key), u"FormulaObjectsX Class");
  EXPECT_EQ(readClassesString(key + u"\\ProgID"), u"FormulaObjectsX.CalcObjectsXMgr.1");
  EXPECT_EQ(readClassesString(key + u"\\VersionIndependentProgID"), u"FormulaObjectsX.CalcObjectsXMgr");
  EXPECT_EQ(readClassesString(u"FormulaObjectsX.CalcObjectsXMgr\\CurVer"), u"FormulaObjectsX.CalcObjectsXMgr.1");
  EXPECT_TRUE(qx::test::hasClassesKey(key + u"\\Control"));
  EXPECT_TRUE(qx::test::hasClassesKey(key + u"\\Programmable"));
  EXPECT_EQ(readClassesString(key + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
  EXPECT_EQ(readClassesString(key + u"\\MiscStatus"), u"0");
  // The subkey 1 holds the status for DVASPECT_CONTENT and takes precedence over the general value
  // 0 in the key above it.
  EXPECT_EQ(readClassesString(key + u"\\MiscStatus\\1"), u"131473");
  // Just the resource number at the end is looked for, because the module path before it depends
  // on where the library is installed.
  EXPECT_NE(readClassesString(key + u"\\ToolboxBitmap32").find(u", 103"), std::u16string::npos);
  EXPECT_EQ(readClassesString(key + u"\\TypeLib"), u"{7E533FFF-580D-40ED-9B5C-2561747F68A2}");
  EXPECT_EQ(readClassesString(key + u"\\Version"), u"1.0");
  EXPECT_EQ(readClassesString(key, u"AppID"), u"{3F6E4576-933C-41FA-BCFA-AD03AFCF252C}");
  EXPECT_EQ(readClassesString(u"AppID\\{3F6E4576-933C-41FA-BCFA-AD03AFCF252C}"), u"FormulaObjectsX");
  EXPECT_EQ(readClassesString(u"AppID\\FormulaObjectsX.DLL", u"AppID"), u"{3F6E4576-933C-41FA-BCFA-AD03AFCF252C}");
  CLSID clsid{};
  // The name without a version has to resolve through the COM lookup as well, and to the class id
  // this test was compiled with.
  ASSERT_EQ(CLSIDFromProgID(u"FormulaObjectsX.CalcObjectsXMgr", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_FormulaObjectsX);
}

// Takes one control through both modes in turn, so the second pass also proves that Finalize
// leaves nothing behind that would block another Initialize. State 0 means not initialized, 1
// comes from mode 0 and 2 from the other mode.
TEST_F(ControlTest, InitializeRefusalsAndStates) {
  addStored(u"Alpha");
  // No window yet.
  EXPECT_EQ(init(), E_FAIL);
  activate();
  auto* groups = static_cast<IFormulaObjectsEdit_UnitTypeGroups*>(units.get());
  auto* tree = static_cast<ISelectorTreeNode*>(root.get());
  const auto module = reinterpret_cast<LONG_PTR>(iconModule());
  for (LONG mode : {EN_FORMULA_OBJECTS_X_MODE_READONLY, EN_FORMULA_OBJECTS_X_MODE_EDITING}) {
    // Leaves out one of the three required objects per call. The fifth argument is null in the
    // successful init() too, so it cannot be the cause of the refusal.
    EXPECT_EQ(mgr->Initialize(mode, nullptr, groups, tree, nullptr, module, 1033), E_INVALIDARG);
    EXPECT_EQ(mgr->Initialize(mode, params.get(), nullptr, tree, nullptr, module, 1033), E_INVALIDARG);
    EXPECT_EQ(mgr->Initialize(mode, params.get(), groups, nullptr, nullptr, module, 1033), E_INVALIDARG);
    EXPECT_EQ(control->State(), 0);
    EXPECT_EQ(control->Grid(), nullptr);
    ASSERT_EQ(init(mode), S_OK);
    EXPECT_EQ(control->State(), mode == 0 ? 1 : 2);
    // Twice: refused, nothing changes.
    EXPECT_EQ(init(mode), E_FAIL);
    EXPECT_EQ(control->State(), mode == 0 ? 1 : 2);
    ULONG style = 0;
    VARIANT_BOOL large = 0;
    // The button properties are not implemented in the editing mode, while mode 0 answers them
    // with E_FAIL, the same code as a control that is not initialized.
    const HRESULT buttons = mode == 0 ? E_FAIL : E_NOTIMPL;
    EXPECT_EQ(mgr->put_BtnTextStyle(1), buttons);
    EXPECT_EQ(mgr->get_BtnTextStyle(&style), buttons);
    EXPECT_EQ(mgr->put_BtnImageSize(-1), buttons);
    EXPECT_EQ(mgr->get_BtnImageSize(&large), buttons);
    EXPECT_EQ(mgr->Lock(), mode == 0 ? E_FAIL : S_OK);
    EXPECT_EQ(mgr->Unlock(), mode == 0 ? E_FAIL : S_OK);
    // S_FALSE counts as success for SUCCEEDED, so a caller has to compare the result with S_OK to
    // learn whether something changed.
    EXPECT_EQ(mgr->IsDirty(), S_FALSE);
    EXPECT_EQ(control->ToolBar() != nullptr, mode != 0);
    EXPECT_EQ(mgr->Finalize(), S_OK);
    EXPECT_EQ(control->State(), 0);
    EXPECT_EQ(control->Grid(), nullptr);
    // Finalize on a control already reset succeeds. The fixture's TearDown depends on this, as it
    // calls Finalize again after tests that have done so themselves.
    EXPECT_EQ(mgr->Finalize(), S_OK);
  }
  // Before Initialize and after Finalize.
  ULONG style = 0;
  EXPECT_EQ(mgr->get_BtnTextStyle(&style), E_FAIL);
  EXPECT_EQ(mgr->Lock(), E_FAIL);
  EXPECT_EQ(mgr->Unlock(), E_FAIL);
  EXPECT_EQ(mgr->IsDirty(), S_FALSE);
}

TEST_F(ControlTest, StoredDataTheModelRefusesLeavesItReset) {
  // The window has to exist first; without it Initialize would give E_FAIL and the stored names
  // would not be what is tested.
  activate();
  addStored(u"Alpha");
  addStored(u"alpha");  // not unique
  // The two names differ in case alone and still count as duplicates. The model's refusal comes
  // out of Initialize as E_INVALIDARG, with no grid or hint panel left over.
  EXPECT_EQ(init(), E_INVALIDARG);
  EXPECT_EQ(control->State(), 0);
  EXPECT_EQ(control->Grid(), nullptr);
  EXPECT_EQ(control->HintPanel(), nullptr);
}

// Three attempts on the same control and the same stored parameter: a bad variable type, an
// unknown unit, then sound data. The final S_OK shows that neither failure spoils the control for
// later use.
TEST_F(ControlTest, AFailureAfterTheResetLeavesItReset) {
  activate();
  addStored(u"Alpha", 1);
  // The array handed to Initialize refers to this same object, so changing the field here is
  // enough and the parameter need not be stored again.
  variables[0]->type.value = 3;  // not a type the model knows
  EXPECT_EQ(init(), E_INVALIDARG);
  EXPECT_EQ(control->State(), 0);
  EXPECT_EQ(control->Grid(), nullptr);
  // The unit type groups cannot name the parameter's unit: their code, the control reset.
  variables[0]->type.value = 1;
  // addStored gives the parameter unit 101. With 326 as the sole unit left, looking up 101 has to
  // fail.
  units->groups = {{1, u"Relative", {{326, u"%"}}}};
  const HRESULT hr = init();
  // The exact code belongs to the unit groups object, so the test asks for failure in general and
  // not for one value.
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(control->State(), 0);
  EXPECT_EQ(control->Grid(), nullptr);
  // With unit 101 back in a group, the unchanged parameter is accepted.
  units->groups = {{2, u"Speed", {{101, u"mm/s"}}}};
  EXPECT_EQ(init(), S_OK);
}

TEST_F(ControlTest, IsDirtyIsTheModelsAndLockCommitsThePendingEdit) {
  activate();
  addStored(u"Alpha");
  ASSERT_EQ(init(), S_OK);
  EXPECT_EQ(mgr->IsDirty(), S_FALSE);
  CFormulaGrid* g = grid();
  // Row 1 shows the first stored parameter, stored[0], whose name is checked below.
  ASSERT_TRUE(g->setCurrentCell(1, kColName));
  ASSERT_TRUE(g->startEdit(1, kColName));
  auto* e = qobject_cast<QLineEdit*>(g->editor());
  ASSERT_NE(e, nullptr);
  e->setText(QStringLiteral("Beta"));
  // Nothing has ended the cell edit yet, so it is Lock that carries the typed text from the line
  // edit through the model into the stored object.
  EXPECT_EQ(mgr->Lock(), S_OK);
  EXPECT_FALSE(g->isEditing());
  EXPECT_EQ(stored[0]->name.value, u"Beta");
  // Closing the cell editor is not enough: the model's own edit of the parameter must have ended
  // too.
  EXPECT_FALSE(control->Model().paramEditOpen());
  EXPECT_EQ(mgr->Unlock(), S_OK);
  EXPECT_EQ(mgr->IsDirty(), S_OK);
  // A refused edit: E_ABORT, the cell still editing with the typed text.
  ASSERT_TRUE(g->startEdit(1, kColName));
  // An empty name is the refused input. The message box it causes does not block the test, because
  // the fixture records it in boxes and answers IDOK.
  qobject_cast<QLineEdit*>(g->editor())->setText(QString());
  EXPECT_EQ(mgr->Lock(), E_ABORT);
  ASSERT_TRUE(g->isEditing());
  EXPECT_EQ(qobject_cast<QLineEdit*>(g->editor())->text(), QString());
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().text, "Parameter name cannot be empty");
  // The stored object still has the name of the first, accepted commit; the refused text never
  // reached it.
  EXPECT_EQ(stored[0]->name.value, u"Beta");
}

TEST_F(ControlTest, ReadOnlyIsNeverDirty) {
  activate();
  addStored(u"Alpha");
  ASSERT_EQ(init(EN_FORMULA_OBJECTS_X_MODE_READONLY), S_OK);
  EXPECT_FALSE(grid()->startEdit(1, kColName));
  // The command goes straight to the grid, as this mode has no tool bar to send it. The count
  // staying at 1 shows that the grid itself ignores it.
  grid()->OnCommand(ID_ADD_FORMULA_OBJECT);
  EXPECT_EQ(control->Model().GetParamCount(), 1);
  EXPECT_EQ(mgr->IsDirty(), S_FALSE);
}

TEST_F(ControlTest, ContentsAreTheExtentIn12Bytes) {
  qx::ComPtr<IPersistStreamInit> persist;
  ASSERT_EQ(ole->QueryInterface(IID_IPersistStreamInit, persist.put_void()), S_OK);
  SIZEL extent{1234, 5678};
  ASSERT_EQ(ole->SetExtent(DVASPECT_CONTENT, &extent), S_OK);
  qx::ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
  ASSERT_EQ(persist->Save(stream.get(), TRUE), S_OK);
  STATSTG stat{};
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 12u);
  LARGE_INTEGER zero{};
  // Save leaves the stream position behind the last byte written, so it is moved back to the start
  // before reading.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  BYTE b[12] = {};
  ULONG read = 0;
  ASSERT_EQ(stream->Read(b, 12, &read), S_OK);
  // Three 32-bit values, low byte first: the version 0x0710, then 1234 = 0x04D2 as D2 04, then
  // 5678 = 0x162E as 2E 16.
  const BYTE expected[12] = {0x10, 0x07, 0, 0, 0xD2, 0x04, 0, 0, 0x2E, 0x16, 0, 0};
  EXPECT_EQ(std::vector<BYTE>(b, b + 12), std::vector<BYTE>(expected, expected + 12));
  // Loading gives the extent back; a later version is refused.
  extent = {1, 1};
  // Overwrites the extent with 1 by 1, so that 1234 by 5678 can come back from the stream alone.
  ole->SetExtent(DVASPECT_CONTENT, &extent);
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(persist->Load(stream.get()), S_OK);
  ole->GetExtent(DVASPECT_CONTENT, &extent);
  EXPECT_EQ(extent.cx, 1234);
  EXPECT_EQ(extent.cy, 5678);
  // Raises the low byte of the version from 0x0710 to 0x0711, one above what Save writes, and
  // leaves the extent bytes as they were.
  b[0] = 0x11;
  qx::ComPtr<IStream> later;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, later.put()), S_OK);
  later->Write(b, 12, nullptr);
  later->Seek(zero, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(persist->Load(later.get()), E_FAIL);
  ULARGE_INTEGER size{};
  EXPECT_EQ(persist->GetSizeMax(&size), S_OK);
  EXPECT_EQ(size.QuadPart, 12u);
}

TEST_F(ControlTest, LayoutAndTheErrorDisplay) {
  activate();
  addStored(u"Alpha");
  ASSERT_EQ(init(), S_OK);
  QWidget* w = control->Window();
  ASSERT_NE(w, nullptr);
  w->resize(800, 400);
  QWidget* bar = control->ToolBar();
  ASSERT_NE(bar, nullptr);
  // Taken from the bar instead of being fixed, so the expected rectangles below hold for whatever
  // height it has.
  const int barHeight = bar->height();
  EXPECT_GT(barHeight, 0);
  // The hint panel takes the bottom 45 pixels and a gap of 20 lies under the bar. With a bar of
  // 50, the grid starts at 70 and is 400 - 45 - 50 - 20 = 285 high, ending at 355 where the panel
  // begins.
  EXPECT_EQ(grid()->geometry(), QRect(0, barHeight + 20, 800, 400 - 45 - barHeight - 20));
  EXPECT_EQ(control->HintPanel()->geometry(), QRect(0, 355, 800, 45));
  // A failure the grid reports: the editor goes, the warning and the text come.
  control->Site().ShowMessage(0, QStringLiteral("Broken"));
  EXPECT_TRUE(control->ErrorShown());
  EXPECT_TRUE(grid()->isHidden());
  EXPECT_TRUE(control->HintPanel()->isHidden());
  EXPECT_TRUE(bar->isHidden());
  EXPECT_FALSE(control->ErrorIcon()->isHidden());
  EXPECT_EQ(control->ErrorText()->text(), QStringLiteral("Broken"));
  // Resized while the error is shown, because this display has a layout of its own that must
  // follow the window.
  w->resize(500, 300);
  EXPECT_EQ(control->ErrorIcon()->geometry(), QRect(0, 0, 48, 48));
  // A QRect made from two points includes both, so 499 and 299 are the last pixel column and row
  // of a 500 by 300 window. The text starts 20 to the right of the 48 pixel icon.
  EXPECT_EQ(control->ErrorText()->geometry(), QRect(QPoint(68, 20), QPoint(499, 299)));
  // Lock succeeds without checking anything; Finalize ends the display.
  EXPECT_EQ(mgr->Lock(), S_OK);
  EXPECT_EQ(mgr->Finalize(), S_OK);
  EXPECT_FALSE(control->ErrorShown());
}

TEST_F(ControlTest, ValidationMessagesGoToTheMessageDialog) {
  activate();
  addStored(u"Alpha");
  ASSERT_EQ(init(), S_OK);
  // The first argument selects the way of showing: 1 opens a message box and leaves the editor in
  // place, where 0 in the layout test replaced the editor.
  control->Site().ShowMessage(1, QStringLiteral("First"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Monitoring Formulas Editor");
  EXPECT_EQ(boxes[0].check, "Don't show anymore");
  EXPECT_EQ(boxes[0].icon, qx::ui::MessageBoxIcon::Warning);
  EXPECT_FALSE(control->ErrorShown());
  // Not ticked: the next one is shown too.
  control->Site().ShowMessage(1, QStringLiteral("Second"));
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].text, "Second");
}

// A label wider than its button goes onto two lines at a word break, each within the button; the
// tool tip keeps the whole label.
TEST_F(ControlTest, ToolBarLabelsFitTheirButtons) {
  activate();
  // Runs with the Russian texts, whose longer labels make the wrapping happen. No parameter is
  // stored, which Initialize accepts.
  ASSERT_EQ(init(EN_FORMULA_OBJECTS_X_MODE_EDITING, 1049), S_OK);
  QToolBar* bar = static_cast<qx::grid::CChevronReBar*>(control->ToolBar())->band();
  ASSERT_NE(bar, nullptr);
  QStringList shown;
  for (QAction* a : bar->actions()) {
    if (a->isSeparator()) continue;
    auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(a));
    ASSERT_NE(button, nullptr);
    // The wrapped text is set on the button and not on the action, so the action's text is still
    // the whole label to compare with.
    EXPECT_EQ(a->toolTip(), a->text());
    const QStringList lines = button->text().split(QChar(u'\n'));
    EXPECT_LE(lines.size(), 2);
    for (const QString& line : lines)
      EXPECT_LE(button->fontMetrics().horizontalAdvance(line), button->width() - 6) << line.toStdString();
    shown << button->text();
  }
  ASSERT_EQ(shown.size(), 9);
  EXPECT_EQ(shown[0], QStringLiteral("Добавить"));
  // The fourth label breaks after its first word. Its second line is compared by its beginning
  // only.
  EXPECT_TRUE(shown[3].startsWith(QStringLiteral("Добавить\nперемен"))) << shown[3].toStdString();
}

TEST_F(ControlTest, ToolBarButtonsAndTheChevron) {
  activate();
  addStored(u"Alpha");
  ASSERT_EQ(init(), S_OK);
  QWidget* w = control->Window();
  auto* rebar = static_cast<qx::grid::CChevronReBar*>(control->ToolBar());
  QToolBar* bar = rebar->band();
  ASSERT_NE(bar, nullptr);
  std::vector<QAction*> buttons;
  std::vector<int> separators;
  const auto actions = bar->actions();
  for (int i = 0; i < actions.size(); ++i) {
    if (actions[i]->isSeparator())
      separators.push_back(i);
    else
      buttons.push_back(actions[i]);
  }
  ASSERT_EQ(buttons.size(), 9u);
  // Positions count separators as well: buttons at 0 to 2, 4 and 5, 7 to 9, and 11, which makes
  // groups of 3, 2, 3 and 1, nine in all.
  EXPECT_EQ(separators, (std::vector<int>{3, 6, 10}));
  EXPECT_EQ(buttons[0]->text(), QStringLiteral("Add"));
  EXPECT_EQ(buttons[8]->text(), QStringLiteral("Verify"));
  for (QAction* a : buttons) EXPECT_EQ(bar->widgetForAction(a)->width(), 74) << a->text().toStdString();
  // Each button has a picture of its own: no two alike but for their colours, none a bare frame.
  std::vector<std::vector<int>> shapes;
  for (QAction* a : buttons) {
    const QImage image = a->icon().pixmap(29, 28).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(29, 28));
    std::vector<QRgb> colours;
    // The picture with its colours replaced by numbers in order of first appearance and -1 for
    // transparent. Red, red, blue gives 0, 0, 1, and so does green, green, white, so a mere
    // recolouring counts as the same picture.
    std::vector<int> shape;
    QRect opaque;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QRgb c = image.pixel(x, y);
        if (qAlpha(c) == 0) {
          shape.push_back(-1);
          continue;
        }
        // Grows to the smallest rectangle around the pixels that are not fully transparent.
        opaque |= QRect(x, y, 1, 1);
        const auto at = std::find(colours.begin(), colours.end(), c);
        // For a new colour the search ends at end(), whose distance is the number the colour is
        // about to get. The colour must be appended after this, since appending invalidates the
        // iterator.
        shape.push_back(static_cast<int>(at - colours.begin()));
        if (at == colours.end()) colours.push_back(c);
      }
    // A bare frame has one colour all along its outermost pixels and one colour inside. Both sides
    // must exceed 2, or nothing remains inside to look at.
    bool frameOnly = opaque.width() > 2 && opaque.height() > 2;
    const QRect inside = opaque.adjusted(1, 1, -1, -1);
    for (int y = opaque.top(); frameOnly && y <= opaque.bottom(); ++y)
      for (int x = opaque.left(); frameOnly && x <= opaque.right(); ++x) {
        const QRgb c = image.pixel(x, y);
        // Inner pixels are compared with the inner corner and border pixels with the outer one, so
        // a plain filled rectangle counts as a bare frame too.
        const QRgb like = inside.contains(x, y) ? image.pixel(inside.topLeft()) : image.pixel(opaque.topLeft());
        frameOnly = qAlpha(c) != 0 && c == like;
      }
    EXPECT_FALSE(frameOnly) << a->text().toStdString();
    EXPECT_EQ(std::find(shapes.begin(), shapes.end(), shape), shapes.end()) << a->text().toStdString();
    shapes.push_back(std::move(shape));
  }
  // The grid's states arrived: Add on; Copy, Paste and Verify never.
  EXPECT_TRUE(buttons[0]->isEnabled());
  for (int i : {5, 6, 8}) EXPECT_FALSE(buttons[static_cast<size_t>(i)]->isEnabled());
  grid()->setCurrentCell(1, kColName);
  // The disabled buttons are checked again with a selection, since that is what turns on
  // buttons[7].
  grid()->Select(1, 1);
  for (int i : {5, 6, 8}) EXPECT_FALSE(buttons[static_cast<size_t>(i)]->isEnabled());
  EXPECT_TRUE(buttons[7]->isEnabled());
  // Narrowed until the last four buttons do not fit: the pop-up holds those four in one row.
  int width = 0;
  for (QAction* a : buttons) width = std::max(width, bar->widgetForAction(a)->geometry().right());
  const int fifthRight = bar->widgetForAction(buttons[4])->geometry().right();
  // Leaves room for buttons 0 to 4, the chevron and 8 pixels more, so 9 - 5 = 4 buttons go to the
  // pop-up.
  w->resize(fifthRight + rebar->chevron()->sizeHint().width() + 8, 400);
  // Lets pending layout events run first, because the pop-up is filled according to which buttons
  // fit.
  QApplication::processEvents();
  qx::grid::CChevronPopup* popup = rebar->ChevronPushed();
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->buttonCount(), 4);
  EXPECT_EQ(popup->rows(), 1);
  popup->close();
  // A click on Add adds a parameter.
  buttons[0]->trigger();
  EXPECT_EQ(control->Model().GetParamCount(), 2);
}

}  // namespace
}  // namespace formulas::test
