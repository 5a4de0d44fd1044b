// The event-log configuration editor over a copy of a container object's configuration.
#include "qx/qt_app.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTreeWidget>

#include "eventlogedit.h"
#include "eventlogedit_form.h"
#include "pagefixture.h"
#include "qx/screenshot.h"

namespace {

using namespace qx::editctl;
using pagetest::TestLog;

// The mask and the five boxes are converted by two separate functions, so each row is checked in
// both directions. The single bits add up: System 0x2000, User 0x1000, Info 0x100 and Warnings
// 0x200 give 0x3300. All five boxes together do not give the sum 0x3700 but 0xFFFFFF00.
TEST(EventLogEditRules, FilterMaskBothWays) {
  using F = std::array<bool, 5>;  // System, User, Info, Warnings, Errors
  const struct {
    F boxes;
    DWORD mask;
  } rows[] = {
      {{true, true, true, true, true}, 0xFFFFFF00},
      {{false, false, false, false, false}, 0},
      {{true, false, false, false, false}, 0x2000},
      {{false, true, false, false, false}, 0x1000},
      {{false, false, true, false, false}, 0x100},
      {{false, false, false, true, false}, 0x200},
      {{false, false, false, false, true}, 0x400},
      {{true, true, true, true, false}, 0x3300},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(EventLogMaskFromFilters(r.boxes), r.mask) << std::hex << r.mask;
    EXPECT_EQ(EventLogFiltersFromMask(r.mask), r.boxes) << std::hex << r.mask;
  }
  // A stored 0x3700 has the bits of all five boxes and ticks them all, but it is written back as
  // 0xFFFFFF00. The round trip therefore keeps the boxes and not the number.
  EXPECT_EQ(EventLogFiltersFromMask(0x3700), (F{true, true, true, true, true}));
  EXPECT_EQ(EventLogMaskFromFilters(EventLogFiltersFromMask(0x3700)), 0xFFFFFF00u) << "stored as everything";
}

// A name is refused when it is empty, contains an angle bracket or is already listed. The
// comparison respects case, so "alarms" passes beside "Alarms", and a space inside a name is
// allowed.
TEST(EventLogEditRules, RenameRefusals) {
  const std::vector<std::u16string> listed = {u"<default>", u"Alarms", u"LOG2"};
  const struct {
    const char16_t* name;
    bool refused;
  } rows[] = {{u"", true},          {u"A<b", true},   {u"b>", true},  {u"<default>", true}, {u"Alarms", true},
              {u"LOG2", true},      {u"alarms", false}, {u"Trips", false}, {u"LOG 3", false}};
  for (const auto& r : rows) EXPECT_EQ(EventLogNameRefused(r.name, listed), r.refused) << qx::toUtf8(r.name);
}

// The fixture gives the object a configuration of two protocols and a log for each. The page edits
// its own copy of that configuration, so the tests look at page->config() for what was edited and
// at object->config for what was applied.
class EventLogEdit : public pagetest::PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    // Each entry is name, filter mask, kind and path. The entry with the empty name is the one the
    // list shows as "<default>"; Alarms has only the Errors bit and kind 4 with a path.
    object->config = pagetest::makeConfig({{u"", 0xFFFFFF00, 2, u""}, {u"Alarms", 0x400, 4, u"..\\Log"}});
    defaultLog = qx::makeObject<TestLog>();
    alarms = qx::makeObject<TestLog>();
    // The sizes differ from each other so that a record count shown for the wrong log would be
    // noticed.
    defaultLog->size = 64;
    alarms->size = 128;
    // The logs are found by protocol name, with the empty name for the default one, to match the
    // configuration above.
    object->logs[""] = defaultLog;
    object->logs["Alarms"] = alarms;
  }
  void TearDown() override {
    // The object drops its references to the logs before the base class takes the rest down.
    object->logs.clear();
    PageTest::TearDown();
  }
  TEventLogEdit* show() {
    auto* page = open<TEventLogEdit>(objid);
    QWidget* control = nullptr;
    EXPECT_EQ(page->GetControl(&control, 0), S_OK);
    EXPECT_EQ(page->Command(F_EO_UPDATE), S_OK);
    return page;
  }
  // Making a row current is what brings its settings into the panel, just as a click by the user
  // would.
  static void select(TEventLogEdit* page, int row) {
    page->form()->ListView->setCurrentItem(page->form()->ListView->topLevelItem(row));
  }
  static QStringList captions(TEventLogEdit* page) {
    QStringList c;
    for (int i = 0; i < page->form()->ListView->topLevelItemCount(); ++i)
      c << page->form()->ListView->topLevelItem(i)->text(0);
    return c;
  }
  qx::ComPtr<TestLog> defaultLog, alarms;
};

TEST_F(EventLogEdit, ShowsTheProtocolsAndTheSelectedSettings) {
  auto* page = show();
  EXPECT_EQ(captions(page), (QStringList{QStringLiteral("<default>"), QStringLiteral("Alarms")}));
  select(page, 1);
  auto* form = page->form();
  EXPECT_FALSE(form->Panel->isHidden());
  EXPECT_EQ(form->kind(), 4);
  EXPECT_FALSE(form->edtObjectPath->isHidden()) << "kind 4 shows the path";
  EXPECT_EQ(form->edtObjectPath->text(), QStringLiteral("..\\Log"));
  // The entry's mask 0x400 is the Errors bit alone, the last of the five.
  EXPECT_EQ(form->filters(), (std::array<bool, 5>{false, false, false, false, true}));
  EXPECT_EQ(form->edtRecordCount->value(), 128);
  EXPECT_EQ(page->IsModified(), S_FALSE) << "showing a row changes nothing";
  form->kindItems[2]->click();
  EXPECT_TRUE(form->edtObjectPath->isHidden());
  EXPECT_EQ(page->IsModified(), S_OK);
  // Each entry has two fields. The one under IID_IEventLogConfigData has the kind as its value and
  // the path as its description; the one under IID_IEventLogNameData has the mask and the name.
  EXPECT_EQ(pagetest::configField(page->config(), 1, IID_IEventLogConfigData)->GetValue(), 2u);
  EXPECT_EQ(pagetest::configField(object->config.get(), 1, IID_IEventLogConfigData)->GetValue(), 4u)
      << "the object's configuration is untouched before Apply";
  // Errors is ticked already, so these four complete the set and the mask becomes the full
  // 0xFFFFFF00 and not 0x3700.
  for (QCheckBox* b : {form->FilterSystem, form->FilterUser, form->FilterInfo, form->FilterWarning}) b->setChecked(true);
  EXPECT_EQ(pagetest::configField(page->config(), 1, IID_IEventLogNameData)->GetValue(), 0xFFFFFF00u);
  ASSERT_EQ(page->Command(F_EO_APPLY), S_OK);
  // Apply has carried the copy over to the object, and the page counts as unmodified again.
  EXPECT_EQ(pagetest::configField(object->config.get(), 1, IID_IEventLogNameData)->GetValue(), 0xFFFFFF00u);
  EXPECT_EQ(page->IsModified(), S_FALSE);
  close(page);
}

TEST_F(EventLogEdit, AddingAfterTwoEntriesNamesLog2AndDefaultCannotBeDeleted) {
  auto* page = show();
  // The list has two entries, so the new one is named LOG2. It starts with all filters on and kind
  // 2, as the checks below read from the copy at index 2.
  ASSERT_EQ(page->AddProtocol(), S_OK);
  EXPECT_EQ(captions(page).last(), QStringLiteral("LOG2"));
  EXPECT_EQ(pagetest::configField(page->config(), 2, IID_IEventLogNameData)->GetValue(), 0xFFFFFF00u);
  EXPECT_EQ(pagetest::configField(page->config(), 2, IID_IEventLogConfigData)->GetValue(), 2u);
  // The record counts are kept in step with the entries, one for each, so a new protocol needs its
  // own.
  EXPECT_EQ(page->readCounts().size(), 3u);
  EXPECT_EQ(page->IsModified(), S_OK);
  select(page, 0);
  // The default protocol stays whatever the user does: the call is refused and the list keeps its
  // three rows.
  EXPECT_EQ(page->DeleteProtocol(), E_ACCESSDENIED);
  EXPECT_EQ(captions(page).size(), 3);
  select(page, 1);
  EXPECT_EQ(page->DeleteProtocol(), S_OK);
  EXPECT_EQ(captions(page), (QStringList{QStringLiteral("<default>"), QStringLiteral("LOG2")}));
  close(page);
}

TEST_F(EventLogEdit, RenamesAreCheckedAndTheDefaultRowKeepsItsName) {
  auto* page = show();
  // "Main" would be a valid name elsewhere; here the row itself is the reason for the refusal.
  EXPECT_FALSE(page->RenameRow(0, u"Main"));
  EXPECT_FALSE(page->RenameRow(1, u"<default>"));
  EXPECT_FALSE(page->RenameRow(1, u"A>B"));
  EXPECT_EQ(captions(page), (QStringList{QStringLiteral("<default>"), QStringLiteral("Alarms")}));
  // A refused rename must not mark the page, or Apply would be offered with nothing to write.
  EXPECT_EQ(page->IsModified(), S_FALSE);
  // An in-place edit of the caption goes through the same check.
  page->form()->ListView->topLevelItem(1)->setText(0, QStringLiteral(""));
  // The empty text was already in the cell when the check ran, so a refusal also has to put the
  // old caption back.
  EXPECT_EQ(captions(page).last(), QStringLiteral("Alarms"));
  page->form()->ListView->topLevelItem(1)->setText(0, QStringLiteral("Trips"));
  // An accepted name goes into the description of the name field in the page's copy.
  EXPECT_EQ(std::u16string(pagetest::configField(page->config(), 1, IID_IEventLogNameData)->GetDescription()), u"Trips");
  EXPECT_EQ(page->IsModified(), S_OK);
  close(page);
}

TEST_F(EventLogEdit, ApplyWritesOnlyChangedRecordCounts) {
  auto* page = show();
  // Both rows are shown once, so both counts have been on screen. The default log's missing write
  // then shows that viewing a count does not make it a change.
  select(page, 0);
  select(page, 1);
  page->form()->edtRecordCount->setValue(256);
  EXPECT_EQ(page->IsModified(), S_OK);
  // OK writes as Apply does and the page stays open, so the test can go on editing.
  ASSERT_EQ(page->Command(F_EO_OK), S_OK);
  EXPECT_TRUE(defaultLog->sizesSet.empty()) << "the default log's count did not change";
  // sizesSet records every size written, in order, so a repeated write would show as a further
  // element.
  EXPECT_EQ(alarms->sizesSet, std::vector<DWORD>{256});
  // The count set back to the one first read is a change of the stored 256: marked and written.
  page->form()->edtRecordCount->setValue(128);
  EXPECT_EQ(page->IsModified(), S_OK);
  ASSERT_EQ(page->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(alarms->sizesSet, (std::vector<DWORD>{256, 128}));
  ASSERT_EQ(page->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(alarms->sizesSet, (std::vector<DWORD>{256, 128})) << "nothing changed since";
  close(page);
}

TEST_F(EventLogEdit, FailedSetConfigIsShownAndTheEditsStay) {
  // Makes the object refuse the new configuration until the result is set back below.
  object->setConfigResult = E_ACCESSDENIED;
  auto* page = show();
  ASSERT_EQ(page->AddProtocol(), S_OK);
  EXPECT_EQ(page->Command(F_EO_APPLY), E_ACCESSDENIED);
  EXPECT_EQ(boxes.size(), 1u);
  // The refused edits stay marked and listed, so the user can try again without entering them a
  // second time.
  EXPECT_EQ(page->IsModified(), S_OK);
  EXPECT_EQ(captions(page).size(), 3);
  object->setConfigResult = S_OK;
  // The same edits go through on the second attempt, and the object then has the two original
  // entries and the added one.
  EXPECT_EQ(page->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(object->config->GetCount(), 3u);
  close(page);
}

TEST_F(EventLogEdit, FailedReloadEmptiesTheListAndHidesTheSettings) {
  auto* page = show();
  select(page, 1);
  EXPECT_FALSE(page->form()->Panel->isHidden());
  // Binds the page to another object, for which the reload fails. The rows and the panel of the
  // first object must not remain, as they would then describe the wrong one.
  page->BindToObject(container.get(), &plainId, 0);
  page->Command(F_EO_UPDATE);
  EXPECT_EQ(page->form()->ListView->topLevelItemCount(), 0);
  EXPECT_TRUE(page->form()->Panel->isHidden());
  // With no configuration loaded there is nothing to add an entry to.
  EXPECT_EQ(page->AddProtocol(), E_FAIL);
  close(page);
}

TEST_F(EventLogEdit, DroppedObjectGivesTheRelativePath) {
  // The object to drop lies at the container's root, outside the edited object, so the path must
  // be worked out relative to objid.
  const OBJID log = container->add(container->root(), u"Log", GUID_NULL);
  qx::ComPtr<IEditObjectDragDrop> slot;
  ASSERT_EQ(CoCreateInstance(CLSID_EditObjectDragDrop, nullptr, CLSCTX_INPROC_SERVER, IID_IEditObjectDragDrop,
                             slot.put_void()),
            S_OK);
  frame->setService(CLSID_EditObjectDragDrop, slot.get());
  auto* page = open<TEventLogEdit>(objid);
  QWidget* control = nullptr;
  page->GetControl(&control, 0);
  page->Command(F_EO_UPDATE);
  select(page, 1);
  EXPECT_FALSE(page->PathDropAccepted()) << "an empty slot";
  slot->SetObjid(&log, &GUID_NULL);
  EXPECT_TRUE(page->PathDropAccepted());
  ASSERT_EQ(page->DropOnPath(1, 1), S_OK);
  // Without this check two empty texts would count as a match in the comparison below.
  EXPECT_FALSE(page->form()->edtObjectPath->text().isEmpty());
  WSTRING_tag expected{0, nullptr};
  // The expected path comes from the container itself, so the test does not fix how such a path is
  // written.
  ASSERT_EQ(container->GetRelativePath(&objid, &log, 0, &expected), S_OK);
  EXPECT_EQ(page->form()->edtObjectPath->text().toStdU16String(), qx::wstringText(expected));
  // The text was allocated for the caller, who has to free it.
  CoTaskMemFree(expected.pszText);
  // The dropped path must reach the configuration copy as well as the edit field, or Apply would
  // not write it.
  EXPECT_EQ(std::u16string(pagetest::configField(page->config(), 1, IID_IEventLogConfigData)->GetDescription()),
            page->form()->edtObjectPath->text().toStdU16String());
  // This test registered the slot itself and the fixture knows nothing of it, so it is emptied and
  // removed here.
  slot->SetData(nullptr);
  frame->setService(CLSID_EditObjectDragDrop, nullptr);
  close(page);
}

using ScreenshotEventLogEdit = EventLogEdit;

TEST_F(ScreenshotEventLogEdit, EditorWithASelectedProtocol) {
  // The window in Russian, the product's first language, whatever the tests before configured.
  const LANGID before = pagetest::useLanguage(1049);
  // The page is opened after the language is set, so its texts are made in that language.
  auto* page = show();
  auto* form = page->form();
  form->resize(560, 360);
  select(page, 1);
  const QImage image = qx::test::screenshot(form, QStringLiteral("qxeditctl_eventlogedit"));
  ASSERT_FALSE(image.isNull());
  using qx::test::rectIn;

  // The protocols on the left, the selected one's settings on the right.
  EXPECT_EQ(form->ListView->headerItem()->text(0), QStringLiteral("Протокол"));
  EXPECT_EQ(captions(page), (QStringList{QStringLiteral("<default>"), QStringLiteral("Alarms")}));
  ASSERT_TRUE(form->Panel->isVisibleTo(form));
  // right() is the last pixel inside a rectangle, so a strict comparison with the next left()
  // means the two do not overlap.
  EXPECT_LT(rectIn(form, form->ListView).right(), rectIn(form, form->Panel).left());

  // Top to bottom: the object group (five kinds, the path under the fifth), the filters, the
  // record count; every control enabled.
  EXPECT_EQ(form->rgEventLogType->title(), QStringLiteral("Объект"));
  EXPECT_EQ(form->Filters->title(), QStringLiteral("Фильтры"));
  EXPECT_LT(rectIn(form, form->rgEventLogType).bottom(), rectIn(form, form->Filters).top());
  EXPECT_LT(rectIn(form, form->Filters).bottom(), rectIn(form, form->LabelLogSize).top());
  const QStringList kinds = {QStringLiteral("Нет"), QStringLiteral("Внутренний"), QStringLiteral("Системный"),
                             QStringLiteral("Дочерний"), QStringLiteral("Указанный")};
  // Gathers the eleven controls in the order in which they should stand: five kinds, the path and
  // five filters. One loop then checks the whole layout.
  std::vector<QWidget*> column;
  for (int i = 0; i < 5; ++i) {
    QRadioButton* b = form->kindItems[static_cast<size_t>(i)];
    EXPECT_EQ(b->text(), kinds[i]);
    // Alarms has kind 4, which is the fifth button.
    EXPECT_EQ(b->isChecked(), i == 4) << i;
    column.push_back(b);
  }
  ASSERT_TRUE(form->edtObjectPath->isVisibleTo(form));
  EXPECT_EQ(form->edtObjectPath->text(), QStringLiteral("..\\Log"));
  column.push_back(form->edtObjectPath);
  const QStringList filters = {QStringLiteral("Системные"), QStringLiteral("Пользовательские"),
                               QStringLiteral("Информация"), QStringLiteral("Предупреждения"),
                               QStringLiteral("Ошибки")};
  QCheckBox* const boxes[] = {form->FilterSystem, form->FilterUser, form->FilterInfo, form->FilterWarning,
                              form->FilterError};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(boxes[i]->text(), filters[i]);
    // Only Errors is ticked, from the mask 0x400, and it is the last box in the array.
    EXPECT_EQ(boxes[i]->isChecked(), i == 4) << i;
    column.push_back(boxes[i]);
  }
  // Each control must end above the start of the next. The limit i + 1 keeps the last comparison
  // inside the vector.
  for (size_t i = 0; i + 1 < column.size(); ++i)
    EXPECT_LT(rectIn(form, column[i]).bottom(), rectIn(form, column[i + 1]).top()) << i;
  EXPECT_EQ(form->LabelLogSize->text(), QStringLiteral("Число записей"));
  EXPECT_EQ(form->edtRecordCount->value(), 128);
  EXPECT_LT(rectIn(form, form->LabelLogSize).right(), rectIn(form, form->edtRecordCount).left());
  for (QWidget* w : column) EXPECT_TRUE(w->isEnabled()) << w->metaObject()->className();
  EXPECT_TRUE(form->edtRecordCount->isEnabled());

  // In the picture: the selected protocol is highlighted where it stands, the other row is not;
  // the checked filter's box shows its mark, an unchecked one's box is empty.
  const auto rowRect = [&](int i) {
    const QRect r = form->ListView->visualItemRect(form->ListView->topLevelItem(i));
    return QRect(form->ListView->viewport()->mapTo(form, r.topLeft()), r.size());
  };
  const QColor highlight = form->ListView->palette().color(QPalette::Highlight);
  const auto highlighted = [&](const QColor& c) { return qx::test::near(c, highlight); };
  // More than half of the row is enough, because the caption's letters cover part of the
  // highlight.
  EXPECT_GT(qx::test::countPixels(image, rowRect(1), highlighted), rowRect(1).width() * rowRect(1).height() / 2);
  EXPECT_EQ(qx::test::countPixels(image, rowRect(0), highlighted), 0);
  // Asks the box's own style where the mark is drawn, so the check fits whatever style is in use.
  // Two pixels are taken off each side, because a dark frame would otherwise count as a mark.
  const auto indicator = [&](QCheckBox* box) {
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect r = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    return QRect(box->mapTo(form, r.topLeft()), r.size()).adjusted(2, 2, -2, -2);  // inside the frame
  };
  const auto dark = [](const QColor& c) { return c.lightness() < 100; };
  // A mark is thin and smoothed at its edges, so a few dark pixels are enough for the ticked box,
  // while the empty one must have none.
  EXPECT_GT(qx::test::countPixels(image, indicator(form->FilterError), dark), 4);
  EXPECT_EQ(qx::test::countPixels(image, indicator(form->FilterSystem), dark), 0);
  close(page);
  // The language holds beyond this test, so the earlier one is put back for those that follow.
  pagetest::useLanguage(before);
}

}  // namespace
