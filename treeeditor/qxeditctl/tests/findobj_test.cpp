// The object search page: patterns and flags through the container, searches that only add,
// settings in the user text, the three layouts, rename and delete with the page's undo key.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QAbstractItemView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "findobj.h"
#include "pagefixture.h"
#include "qx/screenshot.h"
#include "qx/widgetcheck.h"
#include "qxclass/qxclass.h"
#include "qxeditctl/qxeditctl.h"

namespace {

using namespace pagetest;

// The two identities differ in the last byte only, so a comparison of just the first parts would
// confuse the classes.
const GUID kSearchPumpClass = {0x1A2B3C4D, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
const GUID kSearchMotorClass = {0x1A2B3C4D, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 9}};

// Two 16-pixel images: 0 red (the class "Pump"), 1 green (the icon location "lib,5").
class SearchImages final : public QxImageList {
 public:
  SearchImages() {
    // The order of the colours is the image index that SearchClassesInfo gives out. One solid
    // colour per image lets a test recognise it from a single pixel.
    for (Qt::GlobalColor c : {Qt::red, Qt::green}) {
      images_.emplace_back(16, 16, QImage::Format_ARGB32);
      images_.back().fill(c);
    }
  }
  int ImageSize() const override { return 16; }
  int Count() const override { return static_cast<int>(images_.size()); }
  // An index out of range gives null, among them the -1 that stands for "no image".
  const QImage* Image(int i) const override { return i >= 0 && i < Count() ? &images_[static_cast<size_t>(i)] : nullptr; }
  // Constant, because the images do not change after construction.
  unsigned Revision() const override { return 1; }

 private:
  std::vector<QImage> images_;
};

// Two structure-node classes, "Pump" and "Motor"; no other category has classes.
class SearchClassesInfo final : public qx::ComObject<SearchClassesInfo, IClassesInfo> {
 public:
  // GetImageList() hands out a pointer to this member, so the pointer is good only as long as this
  // object lives.
  SearchImages images;
  LPCWSTR GetClassName(REFCLSID c) override { return c == kSearchPumpClass ? u"Pump" : c == kSearchMotorClass ? u"Motor" : nullptr; }
  const CLSID* FindClassByName(LPCWSTR) override { return nullptr; }
  HICON LoadClassIcon(REFCLSID, LONG) override { return nullptr; }
  LPCWSTR GetClassIconLocation(REFCLSID) override { return u""; }
  HICON LoadIconFromLocation(LPCWSTR, LONG) override { return nullptr; }
  HIMAGELIST GetImageList(LONG size) override { return size == 16 ? &images : nullptr; }
  // "Motor" has no image on purpose, so that red in a picture can come from "Pump" alone.
  LONG GetClassImageIndex(REFCLSID c, LONG) override { return c == kSearchPumpClass ? 0 : -1; }
  // The one known location stands for a picture of an object's own;
  // RowsShowTheirClassImageOrTheirOwnPicture relies on it.
  LONG GetLocationImageIndex(LPCWSTR where, LONG) override { return std::u16string_view(where) == u"lib,5" ? 1 : -1; }
  LONG AddIcon(HICON, LONG) override { return -1; }
  HRESULT EnumClassViewers(REFCLSID, DWORD, const GUID*, GUID_BUFFER_tag*) override { return E_NOTIMPL; }
  HRESULT EnumCategories(GUID_BUFFER_tag*) override { return E_NOTIMPL; }
  // Other categories succeed with an empty buffer instead of failing. The array comes from
  // CoTaskMemAlloc because it passes to the caller. The order matters: the tests expect "Pump" at
  // item 1 and "Motor" at item 2 of the class box.
  HRESULT EnumCategoryClasses(REFGUID cat, GUID_BUFFER_tag* p) override {
    *p = GUID_BUFFER_tag{0, nullptr};
    if (cat != CATID_StructureNode) return S_OK;
    p->nCount = 2;
    p->aGuids = static_cast<GUID*>(CoTaskMemAlloc(2 * sizeof(GUID)));
    p->aGuids[0] = kSearchPumpClass;
    p->aGuids[1] = kSearchMotorClass;
    return S_OK;
  }
  HRESULT EnumViewers(DWORD, const GUID*, GUID_BUFFER_tag*) override { return E_NOTIMPL; }
  LPCWSTR GetClassDisplayName(REFCLSID c) override { return GetClassName(c); }
};

// Every test searches below the node "Site", which holds six objects. `ids` has them in the order
// they were added, so ids[4] is "Ahead" and ids[5] is "BAhead".
class FindObjTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    info = qx::makeObject<SearchClassesInfo>();
    // Registered before a page is opened, so that the page can fill its class box from it.
    frame->setService(SID_ClassesInfo, info.get());
    site = container->add(container->root(), u"Site", GUID_NULL);
    // Looking for "ump" catches both "Pump1" and "pump2" despite the different first letter. That
    // makes three objects of the class "Pump" and three of "Motor".
    for (const char16_t* n : {u"Pump1", u"pump2", u"Motor", u"Xpump", u"Ahead", u"BAhead"})
      ids.push_back(container->add(site, n, std::u16string_view(n).find(u"ump") != std::u16string_view::npos
                                                 ? kSearchPumpClass
                                                 : kSearchMotorClass));
    data = qx::fakes::FakePanelControlData::create();
  }
  void TearDown() override {
    // Withdrawn before the base fixture takes the frame down.
    frame->setService(SID_ClassesInfo, nullptr);
    PageTest::TearDown();
  }
  // The panel data is set before the control is created and updated, so the page has it from the
  // start. Pair it with closeSearch().
  TFindObj* openSearch() {
    auto* page = open<TFindObj>(site);
    page->SetPanelControlData(data.get());
    QWidget* w = nullptr;
    EXPECT_EQ(page->GetControl(&w, 0), S_OK);
    EXPECT_EQ(page->Command(F_EO_UPDATE), S_OK);
    return page;
  }
  void closeSearch(TFindObj* page) {
    // Takes the panel data away before the page closes, the reverse of openSearch(). The fixture
    // keeps `data`, so a test can still read from it for a second page.
    page->SetPanelControlData(nullptr);
    close(page);
  }
  // The names come in the order of the rows, so comparisons also check where new hits are added.
  static QStringList names(TFindObj* page) {
    QStringList out;
    for (int i = 0; i < page->form()->Objects->topLevelItemCount(); ++i)
      out << page->form()->Objects->topLevelItem(i)->text(0);
    return out;
  }

  qx::ComPtr<SearchClassesInfo> info;
  qx::ComPtr<qx::fakes::FakePanelControlData> data;
  OBJID site{};
  std::vector<OBJID> ids;
};

TEST_F(FindObjTest, PatternsMatchWholeNamesWithoutCase) {
  // "p*" leaves "Xpump" out because a pattern has to cover the name from its start, and "pump"
  // alone finds nothing because no name is just that. "?" stands for exactly one character:
  // "?head" takes "Ahead" but not "BAhead". An empty pattern finds all six, without "Site" itself.
  struct Case {
    const char* pattern;
    QStringList found;
  };
  const Case cases[] = {
      {"p*", {"Pump1", "pump2"}},
      {"?head", {"Ahead"}},
      {"*pump*", {"Pump1", "pump2", "Xpump"}},
      {"", {"Pump1", "pump2", "Motor", "Xpump", "Ahead", "BAhead"}},
      {"pump", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    // A new page for each pattern, because hits of an earlier search would stay in the list.
    auto* page = openSearch();
    page->form()->Name->setText(QString::fromUtf8(c.pattern));
    page->FindObjects();
    EXPECT_EQ(names(page), c.found);
    closeSearch(page);
  }
}

TEST_F(FindObjTest, ClassAndFlagsFilterAndASecondSearchAddsNothing) {
  auto* page = openSearch();
  ASSERT_EQ(page->form()->Class->count(), 7);  // five "any class" items and two classes
  page->form()->Class->setCurrentIndex(1);     // Pump
  EXPECT_EQ(page->selectedClassName(), u"Pump");
  page->FindObjects();
  EXPECT_EQ(names(page), (QStringList{"Pump1", "pump2", "Xpump"}));
  // The same search again: objects that are already listed get no second row.
  page->FindObjects();
  EXPECT_EQ(names(page), (QStringList{"Pump1", "pump2", "Xpump"}));
  page->form()->Class->setCurrentIndex(0);
  // Item 0 sets no class, so only the pattern counts now. The two new hits go behind the three
  // that are there.
  page->form()->Name->setText(QStringLiteral("*head"));
  page->FindObjects();  // a search only adds
  EXPECT_EQ(names(page), (QStringList{"Pump1", "pump2", "Xpump", "Ahead", "BAhead"}));

  // Flags: "All" gives no filter; unchecked with neither box checked as well.
  EXPECT_FALSE(page->form()->Runobj->isEnabled());
  EXPECT_EQ(page->searchFlags(), 0u);
  page->form()->AllFlags->setChecked(false);
  EXPECT_TRUE(page->form()->Runobj->isEnabled());
  EXPECT_EQ(page->searchFlags(), 0u);
  page->form()->Runobj->setChecked(true);
  page->form()->Trendstg->setChecked(true);
  // The two boxes give one bit each: 0x4000000 and 0x20000 together make 0x4020000.
  EXPECT_EQ(page->searchFlags(), 0x4020000u);
  // Needed because searches only add: with the old rows still there an empty result could not be
  // seen.
  page->ClearObjects();
  page->FindObjects();
  EXPECT_TRUE(names(page).isEmpty()) << "no object carries those flags";
  closeSearch(page);
}

TEST_F(FindObjTest, SettingsRoundTripThroughTheUserText) {
  auto* page = openSearch();
  page->form()->AllFlags->setChecked(false);
  page->form()->Trendstg->setChecked(true);
  page->form()->Name->setText(QStringLiteral("P?mp*"));
  page->form()->Class->setCurrentIndex(2);  // Motor
  // Applying writes the fields of the form into the panel data as text; F_EO_UPDATECONTROL further
  // down reads them back.
  ASSERT_EQ(page->Command(F_EO_APPLYCONTROL), S_OK);
  const char16_t* text = data->GetName(F_PCD_S_DATA);
  // Copied, because the text is needed after this page is closed, and guarded, because a string
  // must not be built from a null pointer.
  const std::u16string stored = text ? text : u"";
  EXPECT_NE(stored.find(u"OBJECT_FLAGS"), std::u16string::npos);
  closeSearch(page);

  // A new page starts with its default fields, so the values checked below can only come from the
  // stored text.
  page = openSearch();
  data->SetName(stored.c_str(), F_PCD_S_DATA);
  ASSERT_EQ(page->Command(F_EO_UPDATECONTROL), S_OK);
  EXPECT_FALSE(page->form()->AllFlags->isChecked());
  EXPECT_FALSE(page->form()->Runobj->isChecked());
  EXPECT_TRUE(page->form()->Trendstg->isChecked());
  EXPECT_EQ(page->searchFlags(), TFindObj::kTrendable);
  EXPECT_EQ(page->form()->Name->text(), QStringLiteral("P?mp*"));
  EXPECT_EQ(page->selectedClassName(), u"Motor");

  // A class that no longer exists leaves the selection; malformed texts give empty values.
  data->SetName(u"CLASS=\"Gone\"\r\nOBJECT_FLAGS=abc\r\n", F_PCD_S_DATA);
  // "Gone" is no known class, so "Motor" stays selected. The flags "abc" are no number and count
  // as 0, which checks "All" again, and the missing name empties its field.
  ASSERT_EQ(page->Command(F_EO_UPDATECONTROL), S_OK);
  EXPECT_EQ(page->selectedClassName(), u"Motor");
  EXPECT_TRUE(page->form()->AllFlags->isChecked());
  EXPECT_TRUE(page->form()->Name->text().isEmpty());
  // Without any class in the text the selection goes back to no class, unlike the unknown class
  // above, which left it alone.
  data->SetName(u"", F_PCD_S_DATA);
  ASSERT_EQ(page->Command(F_EO_UPDATECONTROL), S_OK);
  EXPECT_EQ(page->selectedClassName(), u"");
  closeSearch(page);
}

// The layouts form a row: SearchOnly, Both, ResultsOnly. MoveUp() goes one step towards the
// results and MoveDown() one step back; at either end a further step changes nothing, and the
// button for it is off.
TEST_F(FindObjTest, LayoutTransitions) {
  using L = TFindObj::Layout;
  auto* page = openSearch();
  EXPECT_EQ(page->layout(), L::SearchOnly);
  EXPECT_FALSE(page->form()->Down->isEnabled());
  page->MoveUp();
  EXPECT_EQ(page->layout(), L::Both);
  page->MoveUp();
  EXPECT_EQ(page->layout(), L::ResultsOnly);
  EXPECT_FALSE(page->form()->Up->isEnabled());
  page->MoveUp();
  EXPECT_EQ(page->layout(), L::ResultsOnly);
  page->MoveDown();
  EXPECT_EQ(page->layout(), L::Both);
  page->MoveDown();
  EXPECT_EQ(page->layout(), L::SearchOnly);
  page->MoveDown();
  EXPECT_EQ(page->layout(), L::SearchOnly);
  // A search skips the middle step and goes straight to the results; clearing goes straight back.
  page->FindObjects();
  EXPECT_EQ(page->layout(), L::ResultsOnly);
  page->ClearObjects();
  EXPECT_EQ(page->layout(), L::SearchOnly);
  EXPECT_EQ(page->form()->Objects->topLevelItemCount(), 0);
  closeSearch(page);
}

TEST_F(FindObjTest, RenameAndDeleteWithOneRefusal) {
  auto* page = openSearch();
  page->form()->Name->setText(QStringLiteral("*head"));
  page->FindObjects();
  ASSERT_EQ(names(page), (QStringList{"Ahead", "BAhead"}));
  QTreeWidget* list = page->form()->Objects;

  // Changing the text of the item takes the same way as editing it in place: the page tries the
  // rename and, when it is refused, shows one message and puts the old name back.
  list->topLevelItem(0)->setText(0, QStringLiteral("BAhead"));  // a sibling has that name
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("Ahead"));
  // A rename that succeeds has to bring the path in column 1 up to date as well.
  list->topLevelItem(0)->setText(0, QStringLiteral("Front"));
  EXPECT_EQ(list->topLevelItem(0)->text(1).endsWith(QStringLiteral("\\Front")), true);

  // "BAhead" vanished behind the page's back: its deletion fails, the other one's succeeds.
  ASSERT_EQ(container->DeleteTree(&ids[5], GUID_NULL), S_OK);
  // Drops the message of the refused rename, so that only the boxes of the deletion are counted.
  boxes.clear();
  list->selectAll();
  answer = IDYES;
  page->DeleteSelected();
  ASSERT_EQ(boxes.size(), 2u);  // the question, then the one message naming the failures
  EXPECT_NE(boxes[0].text.find(u"Front"), std::u16string::npos);
  EXPECT_NE(boxes[1].text.find(u"BAhead"), std::u16string::npos);
  EXPECT_EQ(boxes[1].text.find(u"Front"), std::u16string::npos);
  // The row whose deletion failed stays in the list; the deleted one goes.
  EXPECT_EQ(names(page), QStringList{"BAhead"});
  // ids[4] was added as "Ahead" and is "Front" by now: renaming kept its identity.
  EXPECT_NE(container->CheckObject(&ids[4]), S_OK) << "deleted";
  closeSearch(page);
}

TEST_F(FindObjTest, DragPutsTheSelectedRowsIntoTheSlot) {
  qx::ComPtr<IEditObjectDragDrop> slot;
  ASSERT_EQ(CoCreateInstance(CLSID_EditObjectDragDrop, nullptr, CLSCTX_INPROC_SERVER, IID_IEditObjectDragDrop,
                             slot.put_void()),
            S_OK);
  // The page reaches the slot through the frame's services, so the test can look into the same
  // slot from outside.
  frame->setService(CLSID_EditObjectDragDrop, slot.get());
  auto* page = openSearch();
  page->form()->Name->setText(QStringLiteral("*head"));
  page->FindObjects();
  page->form()->Objects->selectAll();
  // Called directly, without mouse events, so the test does not depend on the distance Qt wants
  // before a drag starts.
  page->StartDrag();
  qx::ComPtr<IDragOBJID> dragged;
  ASSERT_EQ(slot->QueryData(IID_IDragOBJID, dragged.put_void()), S_OK);
  ASSERT_EQ(dragged->GetCount(), 2);
  // Rows come in list order: the first is "Ahead", ids[4], and the second "BAhead", an object of
  // the class "Motor".
  EXPECT_EQ(*dragged->GetObjid(0), ids[4]);
  EXPECT_EQ(*dragged->GetClass(1), kSearchMotorClass);
  page->EndDrag();
  // The slot must be empty after the drag, or a later drop could still pick up the old objects.
  EXPECT_NE(slot->QueryData(IID_IDragOBJID, dragged.put_void()), S_OK);
  closeSearch(page);
  frame->setService(CLSID_EditObjectDragDrop, nullptr);
}

TEST_F(FindObjTest, RowsKeepTheirSelectionWhileTheMouseButtonIsHeld) {
  auto* page = openSearch();
  // Large enough to leave free space below the six rows, which the press further down needs.
  page->form()->resize(360, 420);
  page->form()->show();
  page->FindObjects();
  TFindObjListView* list = page->form()->Objects;
  ASSERT_EQ(list->topLevelItemCount(), 6);
  QWidget* area = list->viewport();
  const QPoint row1 = list->visualItemRect(list->topLevelItem(1)).center();
  const QPoint row3 = list->visualItemRect(list->topLevelItem(3)).center();
  // 40 pixels under the last row, where no item is hit; the ASSERT makes sure the point is still
  // inside the list.
  const QPoint empty(row1.x(), list->visualItemRect(list->topLevelItem(5)).bottom() + 40);
  ASSERT_LT(empty.y(), area->height());
  // Built by hand so that the event says the left button is held: a move has no button of its own,
  // only the state of the buttons, and QTest::mouseMove() takes no button argument.
  auto moveHeld = [&](QPoint to) {
    QMouseEvent move(QEvent::MouseMove, QPointF(to), area->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(area, &move);
  };

  // A click selects as usual; the button is held no longer afterwards.
  QTest::mouseClick(area, Qt::LeftButton, Qt::NoModifier, row1);
  EXPECT_EQ(list->selectedItems(), QList<QTreeWidgetItem*>{list->topLevelItem(1)});
  EXPECT_FALSE(list->held);
  EXPECT_EQ(list->pressed, nullptr);

  // Pressed below the rows and dragged over them: no row changes its state; the row whose state
  // would have changed is the row pressed until the button goes up.
  QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, empty);
  // Taken after the press, because the press on free space may change the selection by itself.
  // Only the moves are under test.
  const QList<QTreeWidgetItem*> before = list->selectedItems();
  EXPECT_TRUE(list->held);
  moveHeld(row3);
  moveHeld(row1);
  EXPECT_EQ(list->selectedItems(), before);
  EXPECT_NE(list->pressed, nullptr);
  QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, row1);
  EXPECT_FALSE(list->held);
  EXPECT_EQ(list->pressed, nullptr);
  EXPECT_EQ(list->selectedItems(), before);

  // With Ctrl a click switches just this row and leaves the others, so the count has to grow by
  // exactly one.
  QTest::mouseClick(area, Qt::LeftButton, Qt::ControlModifier, row3);
  EXPECT_EQ(list->selectedItems().size(), before.size() + 1) << "state changes are allowed again";
  closeSearch(page);
}

TEST_F(FindObjTest, RowsShowTheirClassImageOrTheirOwnPicture) {
  const OBJID own = container->add(site, u"Painted pump", kSearchPumpClass, F_OBJ_CREATED | 0x2000000);
  // SearchClassesInfo knows this location as image 1, green, while the class of the object would
  // give red. The colour therefore shows which of the two was used.
  container->setNote(own, u"lib,5");
  auto* page = openSearch();
  page->form()->Name->setText(QStringLiteral("*p*"));
  page->FindObjects();
  ASSERT_EQ(names(page), (QStringList{"Pump1", "pump2", "Xpump", "Painted pump"}));
  // Reads the pixel in the middle of the 16-pixel picture. A row without an icon gives an invalid
  // colour, which equals neither red nor green.
  auto colour = [&](int row) {
    const QIcon icon = page->form()->Objects->topLevelItem(row)->icon(0);
    return icon.isNull() ? QColor() : icon.pixmap(16, 16).toImage().pixelColor(8, 8);
  };
  EXPECT_EQ(colour(0), QColor(Qt::red));
  EXPECT_EQ(colour(2), QColor(Qt::red));
  EXPECT_EQ(colour(3), QColor(Qt::green)) << "an object with a picture of its own shows it";
  EXPECT_TRUE(page->form()->Objects->topLevelItem(0)->icon(1).isNull());
  EXPECT_TRUE(page->form()->Objects->topLevelItem(3)->text(1).endsWith(QStringLiteral("\\Site\\Painted pump")));
  closeSearch(page);
}

// Needs no page and no container: it paints one item into an image and looks at the pixels.
TEST(FindClassBox, ItemsDrawTheImageAndTheTextInTheirPlaces) {
  TFindClassCombo box;
  QImage red(16, 16, QImage::Format_ARGB32);
  red.fill(Qt::red);
  box.addItem(QString(), QVariant::fromValue<void*>(nullptr));
  box.addItem(QIcon(QPixmap::fromImage(red)), QStringLiteral("Pump"), QVariant::fromValue<void*>(nullptr));

  QPalette palette;
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Text, Qt::black);
  QImage canvas(200, TFindClassCombo::kItemHeight, QImage::Format_ARGB32);
  // Blue is used nowhere in the item, so a pixel that paintItem() leaves out stays visible.
  canvas.fill(Qt::blue);
  QPainter painter(&canvas);
  const QRect item = canvas.rect();
  const auto g = TFindClassCombo::itemGeometry(item, painter.fontMetrics());
  // The width of "i" is the gap before and after the image. If it is 3 pixels, the image covers x
  // = 3 to 18 and the text starts at 2 * 3 + 16 = 22.
  const int i = painter.fontMetrics().horizontalAdvance(QLatin1Char('i'));
  EXPECT_EQ(g.image, QRect(i, 1, 16, 16));
  EXPECT_EQ(g.textLeft, 2 * i + 16);
  TFindClassCombo::paintItem(&painter, item, box.itemIcon(1), box.itemText(1), palette, false);
  // The painter has to be finished before the pixels of its image are read.
  painter.end();
  EXPECT_EQ(canvas.pixelColor(0, 0), QColor(Qt::white)) << "the whole rectangle is filled";
  EXPECT_EQ(canvas.pixelColor(g.image.center()), QColor(Qt::red));
  EXPECT_EQ(canvas.pixelColor(g.image.left() - 1, g.image.center().y()), QColor(Qt::white));
  int firstInk = -1;  // the leftmost column of text pixels right of the image
  // Goes through the columns from left to right and stops at the first one with a pixel that is
  // not white.
  for (int x = g.image.right() + 1; x < canvas.width() && firstInk < 0; ++x)
    for (int y = 0; y < canvas.height(); ++y)
      if (canvas.pixelColor(x, y) != QColor(Qt::white)) {
        firstInk = x;
        break;
      }
  // Not an exact match, since a letter may begin a little right of its origin. If no text was
  // drawn, firstInk is still -1 and the check fails.
  EXPECT_GE(firstInk, g.textLeft);

  // The list's items have the box's fixed height and are drawn the same way.
  QStyleOptionViewItem option;
  option.initFrom(&box);
  EXPECT_EQ(box.itemDelegate()->sizeHint(option, box.model()->index(1, 0)).height(), TFindClassCombo::kItemHeight);
}

using ScreenshotFindObj = FindObjTest;

// Both parts after a search, as a person checks them: the search fields top down with the class
// drawn with its picture, the flags (only "All" open and checked), the bar with both buttons, and
// the hits of the class below with their pictures, names and paths.
TEST_F(ScreenshotFindObj, ResultsAndSearch) {
  namespace look = qx::test::look;
  auto* page = openSearch();
  TFindObjForm* f = page->form();
  f->resize(360, 420);
  page->MoveUp();  // both parts
  f->Class->setCurrentIndex(1);  // "Pump", drawn with its image
  f->Name->setText(QStringLiteral("*p*"));
  page->FindObjects();
  // The search has switched to the results alone; one step down shows both parts again.
  page->MoveDown();
  const QImage image = qx::test::screenshot(f, "find-objects");
  EXPECT_EQ(page->layout(), TFindObj::Layout::Both);
  EXPECT_EQ(look::joined(look::shownTexts(f->Panel)),
            look::joined({"Класс", "Pump", "Имя", "*p*", "Найти", "Очистить", "Дополнительно", "Все", "Запускаемые",
                          "Трендовые"}));
  for (QWidget* w : look::shown<QWidget>(f->Panel)) EXPECT_TRUE(look::wholly(f, w)) << w->metaObject()->className();
  EXPECT_TRUE(f->AllFlags->isChecked());
  EXPECT_TRUE(f->AllFlags->isEnabled());
  for (QCheckBox* b : {f->Runobj, f->Trendstg}) {
    EXPECT_FALSE(b->isEnabled());
    EXPECT_FALSE(b->isChecked());
  }
  EXPECT_TRUE(look::leftOf(f->Find, f->Clear, f));
  EXPECT_TRUE(look::above(f->Name, f->Find, f));
  // The class's picture in the box, left of its name.
  const QRect box = look::rectIn(f->Class, f);
  // The share times the area is the number of red pixels. At least 230 of the 256 in the image
  // have to be there.
  EXPECT_GE(look::colourShare(image, box, Qt::red) * box.width() * box.height(), 16 * 16 * 0.9);
  // With the left quarter of the box cut off hardly any red is left, so the picture stands in that
  // quarter.
  EXPECT_LT(look::colourShare(image, box.adjusted(box.width() / 4, 0, 0, 0), Qt::red), 0.01);
  // The search panel, the bar with both buttons open, the hits below.
  EXPECT_TRUE(look::above(f->Panel, f->Splitter, f));
  EXPECT_TRUE(look::above(f->Splitter, f->Objects, f));
  EXPECT_TRUE(look::wholly(f, f->Up));
  EXPECT_TRUE(look::wholly(f, f->Down));
  EXPECT_TRUE(f->Up->isEnabled());
  EXPECT_TRUE(f->Down->isEnabled());
  EXPECT_TRUE(look::shows(f, f->Objects));
  EXPECT_EQ(look::rectIn(f->Objects, f).bottom(), f->rect().bottom());
  QTreeWidget* list = f->Objects;
  EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("Имя"));
  EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("Путь"));
  EXPECT_EQ(list->columnWidth(0), 120);
  ASSERT_EQ(list->topLevelItemCount(), 3);
  const QStringList hits = {"Pump1", "pump2", "Xpump"};
  int lastTop = -1;
  for (int i = 0; i < 3; ++i) {
    QTreeWidgetItem* row = list->topLevelItem(i);
    SCOPED_TRACE(row->text(0).toStdString());
    EXPECT_EQ(row->text(0), hits[i]);
    EXPECT_TRUE(row->text(1).endsWith(QStringLiteral("\\Site\\") + hits[i]));
    // The row's rectangle counts from the viewport and is moved into the coordinates of the form,
    // which is what the picture shows.
    const QRect r = list->visualItemRect(row).translated(look::rectIn(list->viewport(), f).topLeft());
    EXPECT_GT(r.top(), lastTop);
    EXPECT_TRUE(f->rect().contains(r));
    lastTop = r.top();
    // The class's picture at the start of the row, the texts beside it.
    const QRect name(r.left(), r.top(), list->columnWidth(0), r.height());
    EXPECT_GE(look::colourShare(image, name, Qt::red) * name.width() * name.height(), 16 * 16 * 0.9);
    // Leaves out the first 24 pixels, where the picture stands. More than one colour in the rest
    // means that text was drawn on the background.
    EXPECT_GT(look::colourCount(image, name.adjusted(24, 0, 0, 0)), 1);
    EXPECT_GT(look::colourCount(image, QRect(name.right() + 1, r.top(), r.width() - name.width(), r.height())), 1);
  }
  closeSearch(page);
}

}  // namespace
