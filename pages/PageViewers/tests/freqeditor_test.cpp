// The rotation frequency editor: the three modes, creating, naming, commenting and deleting
// frequencies, the cells it draws, and linking frequencies to measurement points.
#include <QAction>
#include <QApplication>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QImage>
#include <QPainter>
#include <QToolButton>
#include <QTreeWidget>

#include "freqeditor.h"
#include "freqfakes.h"
#include "pagefixture.h"
#include "qx/ui/text.h"
#include "qxcont/objcont.h"

using namespace pageviewers;
using namespace pvtest;

namespace {

// Uses the raw bytes of the id as a map key. The length is passed explicitly because an id may
// contain zero bytes, which would otherwise end the string early.
std::string freqKey(const OBJID& id) { return std::string(reinterpret_cast<const char*>(&id), sizeof(OBJID)); }

// Page and test share the objects of the fake container: the opener and obj() look them up in the
// same map. A test can therefore set a comment or subscriber count before show() and read
// afterwards what the page stored.
class FreqEditorTest : public PageTest {
 protected:
  static void SetUpTestSuite() {
    // FreqModelObject creates its templates with CoCreateInstance, which needs registered classes,
    // so registration comes before the first test.
    registerTemplates();
    ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("ZeltValueObjects").string()}), 0);
  }
  void SetUp() override {
    PageTest::SetUp();
    // The class id picks the kind when the page is the first to open an object. Of the three
    // classes registered below, the one not named here is the frequency.
    auto opener = [this](const CREATEDATA_tag& d, REFIID riid, void** ppv) {
      FreqModelObject::Kind kind = d.clsid == CLSID_ElemModelNode    ? FreqModelObject::Element
                               : d.clsid == CLSID_RetentionParam ? FreqModelObject::Parameter
                                                                 : FreqModelObject::Frequency;
      return obj(d.objid, kind)->QueryInterface(riid, ppv);
    };
    for (const GUID& cls : {CLSID_ElemModelNode, CLSID_RetentionParam, CLSID_ModelVariableNode})
      container->setOpener(cls, opener);
    refData = qx::makeObject<FreqRefData>();
    container->setGlobal(CLSID_RefData, static_cast<IQueryRefData*>(refData.get()));
    library = container->add(container->root(), u"Elements", CLSID_ElementRootNode);
  }
  // The objects hold a plain pointer to the container, so they are dropped before the base fixture
  // is torn down.
  void TearDown() override {
    objects.clear();
    PageTest::TearDown();
  }
  // Creates the object on first use and returns the same one from then on. The kind counts only in
  // that first call: an element or parameter that a test touches before the page opens it must be
  // given its kind here, or it stays a frequency.
  FreqModelObject* obj(const OBJID& id, FreqModelObject::Kind kind = FreqModelObject::Frequency) {
    auto& p = objects[freqKey(id)];
    if (!p) p = qx::makeObject<FreqModelObject>(container.get(), id, kind);
    return p.get();
  }
  // Sets the comment before any page is bound, so the page finds it on its first read.
  OBJID addFreq(const OBJID& elem, const char16_t* name, const char16_t* comment = u"") {
    const OBJID id = container->add(elem, name, CLSID_ModelVariableNode);
    obj(id)->comment = comment;
    return id;
  }
  // Binds a new page to the element and shows it.
  void show(const OBJID& elem) {
    // The new page is created before the assignment destroys the old one, so a test may call
    // show() repeatedly. The page pointer and whatever was fetched through it are stale after
    // that.
    ref = std::make_unique<PageRef>(CLSID_ModelFreqEditor);
    ASSERT_EQ(ref->eo()->BindToObject(container.get(), &elem, 0), S_OK);
    ASSERT_EQ(ref->eo()->Command(F_EO_SHOW), S_OK);
    page = dynamic_cast<TModelFreqEditor*>(ref->page);
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->Form(), nullptr);
  }
  TUserStringGrid* grid() const { return page->Form()->m_pGrid; }
  // Takes the column first, while QTableWidget::item takes the row first. A cell without an item
  // reads as empty, so a comparison with "" doesn't tell the two apart.
  QString cell(int col, int row) const {
    const QTableWidgetItem* it = grid()->item(row, col);
    return it ? it->text() : QString();
  }
  // The cell must already have an item. This changes the grid text only; nothing reaches the
  // container until Enter, loss of focus or saving.
  void setCell(int col, int row, const QString& text) { grid()->item(row, col)->setText(text); }
  // Reads the names from the container and not from the grid, so it shows what was really stored.
  std::vector<std::u16string> childNames(const OBJID& parent) {
    qx::ObjInfoHolder info;
    container->EnumChildren(&parent, F_OBJINFO_NAME, info.get());
    return info.names();
  }

  qx::ComPtr<FreqRefData> refData;
  std::map<std::string, qx::ComPtr<FreqModelObject>> objects;
  OBJID library;
  std::unique_ptr<PageRef> ref;
  TModelFreqEditor* page = nullptr;
};

}  // namespace

TEST_F(FreqEditorTest, NewFrequenciesTakeTheNextFreeNumber) {
  const OBJID gear = container->add(library, u"Gear", CLSID_ElemModelNode);
  show(gear);
  // Mode 1 is the editing mode of an element below the library root: frequencies can be created
  // and deleted, but not connected.
  EXPECT_EQ(page->EditMode(), 1);
  // An element without frequencies still has one blank row. It stands for no frequency, which is
  // why Delete is disabled.
  EXPECT_EQ(grid()->rowCount(), 1);
  EXPECT_FALSE(page->Form()->miDelete->isEnabled());
  EXPECT_TRUE(page->Form()->miNew->isVisible());
  EXPECT_FALSE(page->Form()->miConnect->isVisible());
  page->OnNewFrequency();  // the empty row is used
  ASSERT_EQ(grid()->rowCount(), 1);
  EXPECT_EQ(cell(0, 0), "N1");
  page->OnNewFrequency();
  ASSERT_EQ(grid()->rowCount(), 2);
  EXPECT_EQ(cell(0, 1), "N2");
  EXPECT_EQ(childNames(gear), (std::vector<std::u16string>{u"N1", u"N2"}));
  EXPECT_TRUE(page->Form()->miDelete->isEnabled());
  // The frequencies are already in the container at this point, yet the page still reports itself
  // as modified.
  EXPECT_EQ(ref->eo()->IsModified(), S_OK);

  // N1, N7 and X give N8; a taken N8 moves on to N9.
  const OBJID pump = container->add(library, u"Pump", CLSID_ElemModelNode);
  for (const char16_t* n : {u"N1", u"N7", u"X"}) addFreq(pump, n);
  // The point shares the name space of the element but gets no row, as the count of 3 below shows.
  // The page learns that N8 is taken only when the container refuses it.
  container->add(pump, u"N8", CLSID_PointNode);
  show(pump);
  ASSERT_EQ(grid()->rowCount(), 3);
  page->OnNewFrequency();
  ASSERT_EQ(grid()->rowCount(), 4);
  EXPECT_EQ(cell(0, 3), "N9");
  EXPECT_TRUE(boxes.empty());

  // A larger font scales rows, columns and sections.
  page->Form()->SetScaleSize(10);
  // Widths scale from size 8 in whole numbers: 129 * 10 / 8 = 161. The header section is one pixel
  // wider than its column, here 162.
  EXPECT_EQ(grid()->rowHeight(3), 21);
  EXPECT_EQ(grid()->columnWidth(0), 129 * 10 / 8);
  EXPECT_EQ(page->Form()->HeaderControl1->section(0).width, 129 * 10 / 8 + 1);
}

// The number has to follow the N directly or after blanks, may have a sign, and ends at the first
// other character. Anything else counts as 0. A huge number is cut to a limit that leaves room
// below the int maximum for twice the retry count.
TEST(FrequencyNames, NumbersAreReadAsTheNamesGiveThem) {
  const struct {
    const char* name;
    int number;
  } cases[] = {{"N7", 7}, {"N 12x", 12}, {"N-3", -3}, {"N", 0}, {"Nx5", 0}, {"X9", 0},
               {"N99999999999999999999", std::numeric_limits<int>::max() - 2 * kMaxNameRetries}};
  for (const auto& c : cases) EXPECT_EQ(FrequencyNumberOf(QString::fromLatin1(c.name)), c.number) << c.name;
}

TEST_F(FreqEditorTest, AFailingCreationShowsTheErrorAndAddsNoRow) {
  const OBJID gear = container->add(library, u"Gear", CLSID_ElemModelNode);
  addFreq(gear, u"N1");
  show(gear);
  // A closed container lets the creation fail with E_FAIL, the 0x80004005 expected in the details.
  container->setClosed(true);
  page->OnNewFrequency();
  container->setClosed(false);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(qx::toQString(boxes[0].text), resText(930));
  EXPECT_EQ(qx::toQString(boxes[0].caption), resText(929));
  EXPECT_NE(qx::toQString(boxes[0].details).indexOf("CreateObject: HRESULT = 0x80004005"), -1);
  EXPECT_EQ(grid()->rowCount(), 1);
  // The page's own list must stay in step with the rows, so a failed creation adds to neither.
  EXPECT_EQ(page->Vars().size(), 1u);

  // Taken names are tried at most a thousand times more.
  for (int n = 2; n <= 1002; ++n) container->add(gear, QStringLiteral("N%1").arg(n).toStdU16String(), CLSID_PointNode);
  boxes.clear();
  page->OnNewFrequency();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(qx::toQString(boxes[0].details).indexOf("0x80040050"), -1);
  EXPECT_EQ(grid()->rowCount(), 1);
  EXPECT_EQ(childNames(gear).size(), 1002u);
}

TEST_F(FreqEditorTest, OnlyTheLastUnusedFrequencyIsDeleted) {
  const OBJID gear = container->add(library, u"Gear", CLSID_ElemModelNode);
  const OBJID n1 = addFreq(gear, u"N1", u"first");
  const OBJID n2 = addFreq(gear, u"N2");
  show(gear);
  // The row comes first here, unlike in OnGridGetEditText. Row 0 is not the last frequency, so
  // Delete is disabled; row 1 is.
  page->OnGridMouseDown(Qt::RightButton, 0, 1);
  EXPECT_FALSE(page->Form()->miDelete->isEnabled());
  page->OnGridMouseDown(Qt::RightButton, 1, 1);
  EXPECT_TRUE(page->Form()->miDelete->isEnabled());

  // The count is what GetPersistentCount reports. While it isn't zero, the deletion is refused
  // with a message, and both the row and the object stay.
  obj(n2)->subscribers = 1;  // a relative band uses it
  page->OnDeleteFrequency();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(qx::toQString(boxes[0].text), resText(IDS_FREQ_USED));
  EXPECT_EQ(qx::toQString(boxes[0].caption), resText(IDS_MESSAGE));
  EXPECT_EQ(grid()->rowCount(), 2);
  EXPECT_EQ(childNames(gear).size(), 2u);

  obj(n2)->subscribers = 0;
  page->OnDeleteFrequency();
  EXPECT_EQ(grid()->rowCount(), 1);
  EXPECT_EQ(childNames(gear), (std::vector<std::u16string>{u"N1"}));
  // Comments edited after a refused deletion are still saved.
  page->OnGridGetEditText(1, 0);
  setCell(1, 0, "edited");
  EXPECT_EQ(ref->eo()->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(obj(n1)->comment, u"edited");

  // Qt takes row, then column, so this selects row 0. Deleting the only frequency blanks its row
  // instead of removing it, and editing is switched off because the row has no object to write to.
  grid()->setCurrentCell(0, 1);
  page->OnDeleteFrequency();
  EXPECT_EQ(grid()->rowCount(), 1);
  EXPECT_EQ(cell(0, 0), "");
  EXPECT_FALSE(page->Form()->miDelete->isEnabled());
  EXPECT_EQ(grid()->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_TRUE(childNames(gear).empty());
}

TEST_F(FreqEditorTest, NamesAndCommentsAreWrittenByEnterOrSaving) {
  const OBJID gear = container->add(library, u"Gear", CLSID_ElemModelNode);
  const OBJID n1 = addFreq(gear, u"N1");
  const OBJID n2 = addFreq(gear, u"N2", u"belt");
  show(gear);
  EXPECT_EQ(cell(1, 0), " ");  // an empty comment shows one blank
  EXPECT_EQ(cell(1, 1), "belt");
  // Column 0 cannot be selected: the focus moves to column 1 of the row.
  page->OnGridSelectCell(0, 1);
  EXPECT_EQ(page->CurrentCol(), 1);
  EXPECT_EQ(grid()->currentColumn(), 1);

  // A duplicate name is refused and the old name restored.
  page->OnGridGetEditText(0, 1);
  setCell(0, 1, "N1");
  // 13 is the Enter key, which writes the row. The container refuses N1 because names are unique
  // within an element, so the cell must return to the stored name or the grid would show one that
  // doesn't exist.
  page->OnGridKeyPress(13);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(qx::toQString(boxes[0].text), resText(IDS_BAD_NAME));
  EXPECT_EQ(cell(0, 1), "N2");
  EXPECT_EQ(childNames(gear), (std::vector<std::u16string>{u"N1", u"N2"}));

  // Enter renames; the untouched blank comment stays empty.
  setCell(0, 1, "Main");
  page->OnGridKeyPress(13);
  EXPECT_EQ(childNames(gear), (std::vector<std::u16string>{u"N1", u"Main"}));
  EXPECT_EQ(obj(n2)->comment, u"belt");
  // Leaving the grid writes the row too.
  page->OnGridGetEditText(1, 1);
  setCell(1, 1, "belt drive");
  // The event is sent straight to the grid, so the test doesn't depend on the window really having
  // the focus.
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(grid(), &out);
  EXPECT_EQ(obj(n2)->comment, u"belt drive");
  // Escape puts back the stored comment.
  page->OnGridGetEditText(1, 0);
  setCell(1, 0, "typed");
  // 27 is the Escape key. The stored comment of this row is empty, and it comes back as an empty
  // text, not as the single blank shown after loading.
  page->OnGridKeyPress(27);
  EXPECT_EQ(cell(1, 0), "");
  // Saving writes what is left and rebuilds the grid from the container.
  setCell(1, 0, "drive");
  EXPECT_EQ(ref->eo()->Command(F_EO_OK), S_OK);
  EXPECT_EQ(obj(n1)->comment, u"drive");
  // Counts the calls of SetDataTemplate on N1. One call means that only the final save wrote it,
  // and that neither Escape nor the work on the other row did.
  EXPECT_EQ(obj(n1)->sets, 1);
  EXPECT_EQ(cell(1, 0), "drive");
  EXPECT_EQ(cell(0, 1), "Main");
}

// A rename the container refuses fails the save, though a comment stored after it succeeds
// (the failure was hidden and the name silently kept).
TEST_F(FreqEditorTest, ARefusedRenameFailsTheSave) {
  const OBJID gear = container->add(library, u"Gear", CLSID_ElemModelNode);
  // The point occupies the name the test will ask for. It gets no row, so the clash shows only
  // when the container refuses the rename.
  container->add(gear, u"Shaft", CLSID_PointNode);
  const OBJID n1 = addFreq(gear, u"N1");
  const OBJID n2 = addFreq(gear, u"N2");
  // The order of the rounds matters. In the first, the comment of the same row is stored after the
  // refused rename. In the second, that comment is unchanged and the successful write comes from
  // the next row. Neither success may replace the error.
  for (const bool laterRowStored : {false, true}) {
    SCOPED_TRACE(laterRowStored ? "a later row stored" : "the row's comment stored");
    show(gear);
    page->OnGridGetEditText(1, 0);
    setCell(0, 0, "Shaft");
    setCell(1, 0, "first");  // stored by the first round: the second changes only the name
    if (laterRowStored) {
      page->OnGridGetEditText(1, 1);
      setCell(1, 1, "second");
    }
    boxes.clear();
    // The save returns the container's own code for a taken name, the same one that creating a
    // taken name reports.
    EXPECT_EQ(ref->eo()->Command(F_EO_OK), static_cast<HRESULT>(0x80040050u));
    EXPECT_EQ(boxes.size(), 1u);
    // The page stays modified after the failure, so the rename isn't taken as saved.
    EXPECT_EQ(ref->eo()->IsModified(), S_OK);
    EXPECT_EQ(childNames(gear), (std::vector<std::u16string>{u"Shaft", u"N1", u"N2"}));
    // The comment is stored although the save as a whole fails: one refused name doesn't hold back
    // the other values.
    EXPECT_EQ(laterRowStored ? obj(n2)->comment : obj(n1)->comment, laterRowStored ? u"second" : u"first");
  }
}

TEST_F(FreqEditorTest, ModesFollowWhereTheElementStands) {
  const OBJID model = container->add(container->root(), u"Pump", CLSID_MachineModelNode);
  // Both elements are created alike, as links below a machine model. Only partOfMachine separates
  // them: without it the page offers connections (mode 3), with it the page is for viewing only
  // (mode 2).
  const OBJID linked = container->add(model, u"Motor", CLSID_ElemModelNode, F_OBJ_CREATED | kModelLinkFlag);
  const OBJID machinePart = container->add(model, u"Part", CLSID_ElemModelNode, F_OBJ_CREATED | kModelLinkFlag);
  // The kind must be given because this call creates the object before the page opens it; the
  // default would make it a frequency without the machine template.
  obj(machinePart, FreqModelObject::Element)->partOfMachine = true;
  addFreq(machinePart, u"N1");
  const struct {
    OBJID elem;
    int mode;
    bool connect;
  } cases[] = {{linked, 3, true}, {machinePart, 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    show(c.elem);
    EXPECT_EQ(page->EditMode(), c.mode);
    ASSERT_EQ(page->Columns().Count(), 4);
    const int widths[] = {80, 150, 120, 120};
    const UINT captions[] = {IDS_FUNDAMENTAL_FREQUENCY, IDS_COMMENT, IDS_MEASUREMENT_POINT, IDS_LOCATION};
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(page->Columns().At(k).width, widths[k]);
      EXPECT_EQ(page->Form()->HeaderControl1->section(k).text, resText(captions[k]));
      // Each grid column is one pixel narrower than its header section, for example 79 under a
      // section of 80.
      EXPECT_EQ(grid()->columnWidth(k), widths[k] - 1);
    }
    EXPECT_FALSE(page->Form()->miNew->isVisible());
    EXPECT_FALSE(page->Form()->miDelete->isVisible());
    EXPECT_EQ(page->Form()->miConnect->isVisible(), c.connect);
    EXPECT_EQ(page->Form()->miDeleteConnection->isVisible(), c.connect);
    // The connection form exists only in mode 3, so code that uses it in another mode has to
    // expect null.
    EXPECT_EQ(page->ConnectForm() != nullptr, c.connect);
    EXPECT_EQ(grid()->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(page->SaveData(), c.mode == 2 ? S_OK : S_OK);
  }
  // The loop ends with the machine part, so this reads the page in mode 2: its frequencies are
  // shown although they can't be edited.
  EXPECT_EQ(cell(0, 0), "N1");
}

TEST_F(FreqEditorTest, CellsAreDrawnInTheirColoursWithTheTextOffset) {
  // The text starts 4 pixels from the left. The vertical results fit (height - 11) / 2 in whole
  // numbers, less one if that is above zero: 19 gives 4 - 1 = 3 and so 43, while 12 gives 0 and
  // stays at 40.
  EXPECT_EQ(CellTextOrigin(QRect(10, 40, 100, 19), 19, -11), QPoint(14, 43));
  EXPECT_EQ(CellTextOrigin(QRect(10, 40, 100, 19), 12, -11), QPoint(14, 40));
  EXPECT_EQ(CellTextOrigin(QRect(0, 0, 100, 19), 13, -11), QPoint(4, 0));  // offset 1: one up
  // Points become pixels at 96 dpi: 8 * 96 / 72 = 10.67 gives 11, and 10 points give 13.33 and so
  // 13. In Windows fonts a negative height means the character height without the internal
  // leading.
  EXPECT_EQ(FormFontHeight(8), -11);
  EXPECT_EQ(FormFontHeight(10), -13);

  const OBJID gear = container->add(library, u"Gear", CLSID_ElemModelNode);
  addFreq(gear, u"N1");
  addFreq(gear, u"N2");
  show(gear);
  EXPECT_EQ(grid()->rowHeight(0), 19);
  // Row 1, column 1 becomes the current cell and gets the highlight colour. Column 0 has the
  // button colour even in the current row, and other cells have the window colour.
  grid()->setCurrentCell(1, 1);
  QImage image(60, 19, QImage::Format_RGB32);
  const struct {
    int col, row;
    QColor back;
  } cases[] = {{0, 1, kClBtnFace}, {1, 1, kClInfoBk}, {1, 0, kClWindow}};
  for (const auto& c : cases) {
    // Red is none of the expected backgrounds, so a spot the page leaves unpainted is noticed.
    image.fill(Qt::red);
    {
      // The painter lives in its own block so that it has finished with the image before the
      // pixels are read.
      QPainter p(&image);
      page->OnGridDrawCell(&p, QRect(0, 0, 60, 19), c.col, c.row);
    }
    // The far corner and a pixel near the origin together show that the background fills the cell
    // and not just the area behind the text.
    EXPECT_EQ(image.pixelColor(59, 18), c.back) << c.col << c.row;
    EXPECT_EQ(image.pixelColor(1, 1), c.back);
    // The text begins below the offset row and right of the 4-pixel margin.
    bool ink = false;
    for (int y = 0; y < 19; ++y)
      for (int x = 0; x < 60; ++x)
        if (image.pixelColor(x, y) != c.back) {
          ink = true;
          EXPECT_GE(x, 4);
          EXPECT_GE(y, 3);
        }
    EXPECT_EQ(ink, c.col == 0);  // the comments are blanks
  }
}

// ---- links ----

namespace {

// Adds a machine model with two linked elements, so that show() opens the page in mode 3, where
// frequencies are connected to points.
class FreqLinkTest : public FreqEditorTest {
 protected:
  void SetUp() override {
    FreqEditorTest::SetUp();
    model = container->add(container->root(), u"Pump", CLSID_MachineModelNode);
    motor = container->add(model, u"Motor", CLSID_ElemModelNode, F_OBJ_CREATED | kModelLinkFlag);
    fan = container->add(model, u"Fan", CLSID_ElemModelNode, F_OBJ_CREATED | kModelLinkFlag);
    p1 = addPoint(motor, u"P1", {201});
    // Unit 101 is missing from the table of FreqRefData, while 201 and 202 are in it. P2 is
    // therefore judged by its first parameter and left out, although its second would fit.
    p2 = addPoint(fan, u"P2", {101, 201});  // only a later parameter measures a frequency
    p3 = addPoint(fan, u"P3", {202});
    freq = addFreq(motor, u"N1");
    // A link of the frequency that follows it, and one that does not.
    linkOn = container->add(fan, u"N1 link", CLSID_ModelVariableNode);
    container->setLinkSource(linkOn, freq);
    // Removing the flag makes this a link that doesn't follow its source, so changes of the
    // frequency must not reach it.
    linkOff = container->add(fan, u"N1 copy", CLSID_ModelVariableNode, F_OBJ_CREATED & ~kFollowingLinkFlag);
    container->setLinkSource(linkOff, freq);
  }
  // Collects the parameters in the order of creation: params[0] is Par0 of P1, then come the two
  // of P2 and the one of P3. The digit in the name works for up to ten units.
  OBJID addPoint(const OBJID& elem, const char16_t* name, std::vector<LONG> units) {
    const OBJID p = container->add(elem, name, CLSID_PointNode);
    int i = 0;
    for (LONG u : units) {
      const OBJID par = container->add(p, u"Par" + std::u16string(1, char16_t(u'0' + i++)), CLSID_RetentionParam);
      obj(par, FreqModelObject::Parameter)->unit = u;
      params.push_back(par);
    }
    return p;
  }
  std::vector<QString> treeRows() {
    std::vector<QString> rows;
    QTreeWidget* tree = page->ConnectForm()->TreeView1;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
      // The leading blanks give the depth: none for the model, one for an element and two for
      // anything deeper.
      QString indent((*it)->parent() ? ((*it)->parent()->parent() ? 2 : 1) : 0, u' ');
      rows.push_back(indent + (*it)->text(0));
    }
    return rows;
  }
  void pick(const QString& pointName) {
    QTreeWidget* tree = page->ConnectForm()->TreeView1;
    // Selects the item and then reports the double-click, which acts on the current item. A name
    // that isn't in the tree leaves the previous selection in force.
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
      if ((*it)->text(0) == pointName) tree->setCurrentItem(*it);
    page->OnTreeDblClick();
  }
  OBJID model, motor, fan, p1, p2, p3, freq, linkOn, linkOff;
  std::vector<OBJID> params;
};

}  // namespace

TEST_F(FreqLinkTest, TheTreeOffersPointsWhoseFirstParameterMeasuresAFrequency) {
  show(motor);
  ASSERT_EQ(page->EditMode(), 3);
  EXPECT_EQ(treeRows(), (std::vector<QString>{"Pump", " Motor", "  P1", " Fan", "  P3"}));
  EXPECT_EQ(TLogicFreqConnectForm::InfoOf(page->ConnectForm()->TreeView1->topLevelItem(0)).nKind,
            page->ConnectForm()->nModelKind);
  EXPECT_TRUE(page->ConnectForm()->TreeView1->topLevelItem(0)->isExpanded());

  // Without frequency units no point is offered.
  container->setGlobal(CLSID_RefData, nullptr);
  show(motor);
  EXPECT_EQ(treeRows(), (std::vector<QString>{"Pump", " Motor", " Fan"}));
}

TEST_F(FreqLinkTest, ALinkIsReadFromTheFirstReference) {
  // The path leads to a parameter, while the cells show the point above it and that point's
  // element. The page also keeps the id of the point, not of the parameter.
  obj(freq)->link = u"\\Pump\\Motor\\P1\\Par0";
  show(motor);
  EXPECT_EQ(cell(2, 0), "P1");
  EXPECT_EQ(cell(3, 0), "Motor");
  EXPECT_EQ(page->Vars()[0]->objidPoint, p1);
  // An unresolved path leaves the cells empty.
  obj(freq)->link = u"\\Pump\\Gone\\P9\\Par0";
  show(motor);
  EXPECT_EQ(cell(2, 0), "");
  EXPECT_EQ(cell(3, 0), "");
  EXPECT_EQ(page->Vars()[0]->objidPoint, INVALID_OBJID);
}

TEST_F(FreqLinkTest, TheDropDownSpansColumnsTwoAndThreeOfTheRow) {
  show(motor);
  page->OnConnectSelectCell(1, 0);
  EXPECT_TRUE(page->Form()->DownBtn->isVisibleTo(page->Form()));
  // Two sections of 120 give columns of 119, and one more pixel covers the line between them: 119
  // + 119 + 1 = 239.
  EXPECT_EQ(page->DropDownWidth(), 119 + 119 + 1);
  page->ShowConnectDropDown();
  TLogicFreqConnectForm* drop = page->ConnectForm();
  // isVisibleTo asks whether the widget would show if its ancestor did, so the result doesn't
  // depend on the window being on screen.
  EXPECT_TRUE(drop->isVisibleTo(grid()));
  EXPECT_EQ(drop->x(), grid()->columnViewportPosition(2));
  // The form starts just below the row, after its grid line: 19 + 1 = 20.
  EXPECT_EQ(drop->y(), grid()->rowHeight(0) + 1);
  EXPECT_EQ(drop->width(), 239);
  EXPECT_EQ(drop->height(), 237);
  // A section dragged wider: the drop-down follows.
  page->Form()->HeaderControl1->resizeSection(1, 170);
  EXPECT_EQ(grid()->columnWidth(1), 169);
  EXPECT_EQ(drop->x(), grid()->columnViewportPosition(2));
  // The wider last section adds its 20 pixels to the form: 119 + 139 + 1 = 259.
  page->Form()->HeaderControl1->resizeSection(3, 140);
  EXPECT_EQ(drop->width(), 259);
  // Double-clicking an element node changes nothing.
  pick("Fan");
  EXPECT_EQ(cell(2, 0), "");
  EXPECT_TRUE(drop->isVisibleTo(grid()));
  // A click on the panel, the grid or a header section hides it.
  const auto clickOn = [](QWidget* w) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), w->mapToGlobal(QPointF(1, 1)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
  };
  // The grid is clicked through its viewport, because that is the widget which receives the mouse
  // in a Qt scroll area. Each round opens the form again, since the click before has hidden it.
  for (QWidget* w : std::initializer_list<QWidget*>{page->Form()->Panel1, grid()->viewport(),
                                                    page->Form()->HeaderControl1}) {
    page->ShowConnectDropDown();
    ASSERT_TRUE(drop->isVisibleTo(grid()));
    clickOn(w);
    EXPECT_FALSE(drop->isVisibleTo(grid())) << w->metaObject()->className();
  }
}

TEST_F(FreqLinkTest, SavingSendsTheLastPointOrNoSourceToTheFrequencyAndItsLinks) {
  show(motor);
  grid()->setCurrentCell(0, 2);
  page->ShowConnectDropDown();
  pick("P3");
  EXPECT_EQ(cell(2, 0), "P3");
  EXPECT_EQ(cell(3, 0), "Fan");
  EXPECT_FALSE(page->ConnectForm()->isVisibleTo(grid()));
  EXPECT_TRUE(page->Form()->miDeleteConnection->isEnabled());
  pick("P1");  // linked twice before saving: the last one counts
  EXPECT_EQ(ref->eo()->IsModified(), S_OK);
  EXPECT_EQ(ref->eo()->Command(F_EO_APPLY), S_OK);
  // The source sent is the first parameter of P1, not the point. The base is the original
  // frequency, also in the message to the link. The single entry shows that the earlier choice of
  // P3 was never sent.
  const std::vector<std::pair<OBJID, OBJID>> toP1{{params[0], freq}};
  EXPECT_EQ(obj(freq)->changes, toP1);
  EXPECT_EQ(obj(linkOn)->changes, toP1);
  EXPECT_TRUE(obj(linkOff)->changes.empty());

  page->ClearConnection();
  EXPECT_EQ(cell(2, 0), "");
  EXPECT_FALSE(page->Form()->miDeleteConnection->isEnabled());
  // Empties the record of the first save, so that the comparison below sees the second one alone.
  obj(freq)->changes.clear();
  obj(linkOn)->changes.clear();
  EXPECT_EQ(page->SaveData(), S_OK);
  // An invalid id as the source tells the frequency and its following link that they have no
  // source any more.
  const std::vector<std::pair<OBJID, OBJID>> cleared{{INVALID_OBJID, freq}};
  EXPECT_EQ(obj(freq)->changes, cleared);
  EXPECT_EQ(obj(linkOn)->changes, cleared);
}
