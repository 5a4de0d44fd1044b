// The inspections page offscreen over a fake data access reached through a fake machine of the
// fake container: filling, the order toggle, the comment and parameter dialogs, and the sort flag
// kept in the registry of the test's fresh home.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>

#include <map>
#include <string>
#include <vector>

#include "inspeditor.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/fakes/userprops.h"
#include "qx/oleauto.h"
#include "qx/resource.h"
#include "qx/qt_app.h"
#include "qx/testing.h"
#include "qx/ui/messagebox.h"
#include "qxfwui/viewerreport.h"
#include "qxclass/classids.h"
#include "qxfw/intervprofile.h"
#include "qxfw/registry.h"

namespace {

using surveyeditview::TMachineInspectionsEditor;

// The data access: a list of inspections (id, date, comment), two parameters per inspection
// (one without value), the calls it was given.
class FakeDao final : public qx::ComObject<FakeDao, IQXPL_SurveyEdit_MachineInspectionsDAO> {
 public:
  // The comment is held here as plain text; GetInspections turns it into the description of an
  // enumeration object attached to the inspection.
  struct Row {
    LONG id;
    DATE date;
    std::u16string comment;
  };
  std::vector<Row> rows;  // newest first, as the data access lists them
  // A failing value makes GetInspections return before it builds a list or touches the out
  // pointer.
  HRESULT listResult = S_OK;
  // Both write methods record their call first and answer this afterwards, so a refused write
  // still appears in comments or writes.
  HRESULT writeResult = S_OK;
  bool noParams = false;
  // Read anew by each GetInspectionParams, so a test may change it while the page stays open and
  // the next dialog gets the new value.
  float speed = 12.5f;  // the first parameter's value
  std::vector<std::pair<LONG, std::u16string>> comments;
  std::vector<std::pair<LONG, std::vector<std::string>>> writes;  // the values of each write
  qx::ComPtr<IZeltCommon_ObjectRefArray> first, second;

  // Creates an object through its registered class, which is why SetUpTestSuite has to register
  // the component libraries first. A failed creation is only recorded by EXPECT_EQ, and the
  // pointer is returned regardless.
  template <class I>
  static qx::ComPtr<I> make(REFCLSID c) {
    qx::ComPtr<I> p;
    EXPECT_EQ(CoCreateInstance(c, nullptr, CLSCTX_INPROC_SERVER, qx::InterfaceId<I>::value, p.put_void()), S_OK);
    return p;
  }
  // Builds a new list of new objects on each call, in the order of rows; nothing is sorted here,
  // so the tests have to supply the rows newest first.
  HRESULT GetInspections(REFIID riid, void** out) override {
    if (FAILED(listResult)) return listResult;
    auto list = make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
    // The reference is not const because SetDescription takes a writable string pointer, which
    // data() gives only for a mutable string.
    for (Row& r : rows) {
      auto a = make<IZeltDict_DataAttributes>(CLSID_DataAttributes);
      a->put_DataTime(r.date);
      a->put_EventId(r.id);
      auto e = make<IIntEnum>(CLSID_IntEnum);
      e->SetDescription(reinterpret_cast<LPWSTR>(r.comment.data()));
      qx::ComPtr<IDispatch> d;
      e->QueryInterface(IID_IDispatch, d.put_void());
      a->put_UserData(d.get());
      list->Add(a.get());
    }
    // QueryInterface gives the caller a reference of its own, so the array outlives the local
    // pointer released on return.
    return list->QueryInterface(riid, out);
  }
  // A parameter's texts lie several objects deep: the name is the description of its point's
  // description object, the unit the description of the unit type inside its properties. With a
  // null value ParamData is never set, and reading it back later does not give S_OK.
  static qx::ComPtr<IZeltDict_Parameter> parameter(const char16_t* name, const char16_t* unit, const float* value) {
    auto p = make<IZeltDict_Parameter>(CLSID_Parameter);
    auto point = make<IZeltDict_PointProp>(CLSID_PointProp);
    auto desc = make<IZeltDict_Description>(CLSID_Description);
    qx::Bstr n(name);
    desc->put_Description(n.get());
    point->put_Description(desc.get());
    qx::ComPtr<IDispatch> d;
    point->QueryInterface(IID_IDispatch, d.put_void());
    p->put_Point(d.get());
    auto prop = make<IZeltDict_ParamProp>(CLSID_ParamProp);
    auto u = make<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES);
    qx::Bstr un(unit);
    u->OLE_SetDescription(un.get());
    prop->put_UnitType(u.get());
    // The pointer still holds the point from above and is emptied before it receives the
    // properties object.
    d.reset();
    prop->QueryInterface(IID_IDispatch, d.put_void());
    p->put_ParamProperties(d.get());
    if (value) p->put_ParamData(*value);
    return p;
  }
  // The inspection's id is ignored, so every inspection has the same two parameters. They are made
  // anew on each call, so values stored into them in one dialog do not reach the next.
  HRESULT GetInspectionParams(LONG, REFIID r1, void** p1, REFIID r2, void** p2) override {
    first = make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
    second = make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
    if (!noParams) {
      first->Add(parameter(u"Casing speed", u"Hz", &speed).get());
      second->Add(parameter(u"Casing level", u"mm/s", nullptr).get());
    }
    first->QueryInterface(r1, p1);
    return second->QueryInterface(r2, p2);
  }
  // Flattens both arrays into one list, the first array's parameters before the second's, which is
  // also the order of the grid's rows. The values are read from the objects passed in, so the list
  // shows what the page stored into them.
  HRESULT SetInspectionParams(LONG id, IUnknown* a1, IUnknown* a2) override {
    std::vector<std::string> values;
    for (IUnknown* u : {a1, a2}) {
      qx::ComPtr<IZeltCommon_ObjectRefArray> a;
      u->QueryInterface(IID_IZeltCommon_ObjectRefArray, a.put_void());
      for (ULONG i = 0; i < a->GetCount(); ++i) {
        qx::ComPtr<IZeltDict_Parameter> p;
        a->getAt(i, IID_IZeltDict_Parameter, p.put_void());
        float v = 0;
        // std::to_string gives six decimals, so a stored 7.13 is recorded as "7.130000"; a
        // parameter without a value is recorded as "-".
        values.push_back(p->get_ParamData(&v) == S_OK ? std::to_string(v) : "-");
      }
    }
    writes.push_back({id, values});
    return writeResult;
  }
  HRESULT SetInspectionComment(LONG id, BSTR comment) override {
    // A null BSTR is a valid empty string in COM, so it is recorded as an empty comment.
    comments.push_back({id, comment ? std::u16string(comment) : u""});
    return writeResult;
  }
};

// The machine object of the fake container: hands out the fake data access.
class FakeMachine final : public qx::ComObject<FakeMachine, IObjectInterface> {
 public:
  explicit FakeMachine(FakeDao* dao) : dao_(dao) {}
  // Only the data access class is answered, and each request reaches the same fake. That lets a
  // test change the fake's results after the page was bound.
  HRESULT GetObjectInterface(REFCLSID clsid, REFIID riid, void** ppv) override {
    if (clsid != CLSID_QXPL_SurveyEdit_MachineInspectionsDAO) return REGDB_E_CLASSNOTREG;
    return dao_->QueryInterface(riid, ppv);
  }

 private:
  qx::ComPtr<FakeDao> dao_;
};

// Minutes and seconds stay zero, so hour 10 appears in the page as "10:00:00".
DATE dateOf(int day, int hour) {
  SYSTEMTIME st{};
  st.wYear = 2026;
  st.wMonth = 3;
  st.wDay = static_cast<WORD>(day);
  st.wHour = static_cast<WORD>(hour);
  DATE d = 0;
  SystemTimeToVariantTime(&st, &d);
  return d;
}

// Each test gets a new container, machine and data access. The page is opened by the test itself,
// so that it can first change the fake's rows, its results or the stored interval.
class InspectionsPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qx::test::registerComponents({"ZeltValueObjects", "ZeltDict_DomainObjects"});
  }
  void SetUp() override {
    ASSERT_NE(qApp, nullptr);
    // Several tests compare resource texts such as "Date/Time" and "Error! ", so the language is
    // fixed before a page is made.
    qx::setResourceLanguage(1033);
    // Message boxes are answered at once, as a modal one would block the run, and their details
    // are kept for the test. The handler captures the fixture, so TearDown has to remove it.
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back(o.details);
      return IDOK;
    });
    container = qx::fakes::FakeContainer::create();
    machine = container->add(container->root(), u"Pump", CLSID_MachineNode);
    dao = qx::makeObject<FakeDao>();
    // The three comments cover trailing blanks, no text and plain text; the list shows them
    // unchanged, while the comment dialog drops the trailing blanks.
    dao->rows = {{3, dateOf(3, 10), u"late  "}, {2, dateOf(2, 9), u""}, {1, dateOf(1, 8), u"first"}};
    container->setInstance(machine, qx::makeObject<FakeMachine>(dao.get()).get());
  }
  void TearDown() override {
    // The page goes first, while the container and the data access it was bound to still exist.
    // The dialog runner is cleared after it, since runners capture locals of a test body that has
    // already ended.
    close();
    surveyeditview::SetDialogRunner({});
    qx::ui::setMessageBoxAutoAnswer({});
  }
  // Unbinds and lets the page object go, as the shell does.
  void close() {
    // Unbinding needs a live object, so it comes before the last reference is dropped. With no
    // page open this does nothing, which open() and TearDown rely on.
    if (editor_) editor_->UnbindFromObject();
    editor_ = nullptr;
    page.reset();
  }
  // A page object bound to the machine and loaded.
  TMachineInspectionsEditor* open() {
    // A test may open a second page; the first is unbound and released before the new one is
    // created.
    close();
    TUnknown* object = nullptr;
    // The object is made straight from the class table, without the registry, and entry 0 has to
    // be the page's class for the static_cast below to hold.
    EXPECT_EQ(surveyeditview::classTable()[0].pfnCreate(nullptr, &object), S_OK);
    EXPECT_EQ(object->Init(), S_OK);
    page.reset();
    EXPECT_EQ(object->NondelegatingQueryInterface(IID_IUnknown, page.put_void()), S_OK);
    // Drops the reference from creation, leaving page as the fixture's only owner; the editor
    // pointers from here on are borrowed.
    object->NondelegatingRelease();
    auto* editor = static_cast<TMachineInspectionsEditor*>(object);
    EXPECT_EQ(editor->BindToObject(container.get(), &machine, 0), S_OK);
    EXPECT_EQ(editor->LoadData(), S_OK);
    editor_ = editor;
    return editor;
  }
  static std::vector<std::string> column(TMachineInspectionsEditor* e, int c) {
    std::vector<std::string> out;
    QTreeWidget* l = e->Form()->lvInspections;
    for (int i = 0; i < l->topLevelItemCount(); ++i) out.push_back(l->topLevelItem(i)->text(c).toStdString());
    return out;
  }
  // Gives -1 when the list has no current item.
  static int currentRow(TMachineInspectionsEditor* e) {
    QTreeWidget* l = e->Form()->lvInspections;
    return l->indexOfTopLevelItem(l->currentItem());
  }
  // Qt keeps the selection apart from the current item, so the tests check both.
  static std::vector<int> selectedRows(TMachineInspectionsEditor* e) {
    std::vector<int> out;
    QTreeWidget* l = e->Form()->lvInspections;
    for (int i = 0; i < l->topLevelItemCount(); ++i)
      if (l->topLevelItem(i)->isSelected()) out.push_back(i);
    return out;
  }

  qx::ComPtr<qx::fakes::FakeContainer> container;
  OBJID machine{};
  qx::ComPtr<FakeDao> dao;
  qx::ComPtr<IUnknown> page;
  std::vector<std::u16string> boxes;
  // Borrowed from page and valid only while page holds the object; close() clears both.
  TMachineInspectionsEditor* editor_ = nullptr;
};

TEST_F(InspectionsPageTest, FillsNewestFirstWithTheCountAndNoIntervalForTheWholeTime) {
  TMachineInspectionsEditor* e = open();
  auto* f = e->Form();
  EXPECT_EQ(column(e, 1), (std::vector<std::string>{"late  ", "", "first"}));
  EXPECT_EQ(f->lblHeader2InspCount->text().toStdString(), "3");
  // isHidden tells whether the label itself was hidden. isVisible would be false for every label
  // here, because the form is never shown.
  EXPECT_TRUE(f->lblHeader4TimeInterval->isHidden());  // no stored interval: the whole time
  EXPECT_TRUE(f->lblHeader3Middle->isHidden());
  EXPECT_EQ(currentRow(e), 0);
  EXPECT_EQ(selectedRows(e), (std::vector<int>{0}));
  EXPECT_TRUE(f->btnEditComments->isEnabled());
  EXPECT_EQ(f->lvInspections->headerItem()->text(0).toStdString(), "Date/Time");
  // Only the time is compared; the short date in front of it is left open.
  EXPECT_TRUE(column(e, 0)[0].find("10:00:00") != std::string::npos);
  EXPECT_FALSE(f->iconSortDown.isNull());
  EXPECT_FALSE(f->lvInspections->headerItem()->icon(0).isNull());
}

TEST_F(InspectionsPageTest, AStoredIntervalIsShownWithItsBounds) {
  const OBJID plants = container->add(container->root(), u"Plants", CLSID_PlantRootNode);
  auto storage = qx::fakes::FakeUserPropStorage::create();
  container->setInstance(plants, storage.get());
  tagIntervProfile rec{};
  // Fills the fields the test does not set, before the mode and the two bounds are replaced.
  SetDefaultIntervProfile(&rec);
  rec.mode = kIntervModeFixed;
  rec.from = tovik_interval::FromCivil(2026, 3, 1);
  rec.to = tovik_interval::FromCivil(2026, 3, 31);
  // The encoded record is copied to the front of a larger zeroed buffer, so kIntervProfileSize
  // must not exceed 32.
  std::array<uint8_t, 32> bytes{};
  uint8_t raw[kIntervProfileSize];
  qx::fw::encodeIntervProfile(rec, raw);
  std::copy(std::begin(raw), std::end(raw), bytes.begin());
  auto profile = qx::fakes::FakeIntervConfigProfile::create(bytes);
  // The profile has to be in the storage before open(), which loads the page and fills its header.
  ASSERT_EQ(storage->SetUserProp(0, 0, CLSID_IntervConfigProfile, profile.get()), S_OK);
  TMachineInspectionsEditor* e = open();
  EXPECT_FALSE(e->Form()->lblHeader4TimeInterval->isHidden());
  EXPECT_FALSE(e->Form()->lblHeader3Middle->isHidden());
  const std::string text = e->Form()->lblHeader4TimeInterval->text().toStdString();
  // With a start position of 0, rfind can match only at the beginning, so this checks a prefix.
  EXPECT_EQ(text.rfind("from ", 0), 0u) << text;
  EXPECT_NE(text.find(" to "), std::string::npos) << text;
}

TEST_F(InspectionsPageTest, AFailedListingShowsTheErrorAndAnEmptyPage) {
  dao->listResult = E_ACCESSDENIED;
  TMachineInspectionsEditor* e = open();
  // Only the fixed prefix is compared, not the text that follows it. LoadData itself still
  // succeeds, as open() expects S_OK even when the listing fails.
  EXPECT_EQ(e->Form()->lblHeader2InspCount->text().left(7).toStdString(), "Error! ");
  EXPECT_EQ(e->Form()->lvInspections->topLevelItemCount(), 0);
  EXPECT_FALSE(e->Form()->btnEditParams->isEnabled());
}

TEST_F(InspectionsPageTest, AMachineWithoutInspectionsShowsNoneAndTheButtonsDoNothing) {
  dao->rows.clear();
  TMachineInspectionsEditor* e = open();
  EXPECT_EQ(e->Form()->lblHeader2InspCount->text().toStdString(), "0");
  int dialogs = 0;
  // The runner answers Accepted, so a dialog run by mistake would be counted and could also lead
  // to a recorded write.
  surveyeditview::SetDialogRunner([&](QDialog*) { return ++dialogs, QDialog::Accepted; });
  e->Form()->btnEditComments->click();
  e->Form()->btnEditParams->click();
  EXPECT_EQ(dialogs, 0);
  EXPECT_TRUE(dao->comments.empty());
  EXPECT_TRUE(dao->writes.empty());
}

TEST_F(InspectionsPageTest, TogglingTheOrderTwiceRestoresRowsSelectionAndFocus) {
  TMachineInspectionsEditor* e = open();
  QTreeWidget* l = e->Form()->lvInspections;
  l->setCurrentItem(l->topLevelItem(1));  // the middle row, selected and focused
  const auto before = column(e, 1);
  e->ColumnClicked(1);  // other columns do nothing
  EXPECT_EQ(column(e, 1), before);
  EXPECT_FALSE(e->Ascending());
  e->ColumnClicked(0);
  EXPECT_TRUE(e->Ascending());
  EXPECT_EQ(column(e, 1), (std::vector<std::string>{"first", "", "late  "}));
  // The row with the comment "first" is at index 0 in ascending order. After the next toggle it is
  // at index 2, so focus and selection must follow the inspection and not the index.
  l->setCurrentItem(l->topLevelItem(0));
  EXPECT_EQ(column(e, 1)[static_cast<size_t>(currentRow(e))], "first");
  e->ColumnClicked(0);
  EXPECT_EQ(column(e, 1), before);
  EXPECT_EQ(currentRow(e), 2);  // the row "first" kept the focus
  EXPECT_EQ(selectedRows(e), (std::vector<int>{2}));
}

TEST_F(InspectionsPageTest, TheSortFlagIsKeptAcrossPageObjects) {
  TMachineInspectionsEditor* e = open();
  EXPECT_FALSE(e->Ascending());
  e->ColumnClicked(0);
  // The flag reaches the registry only when the page object is destroyed, so the first page must
  // be gone before the second one reads it.
  close();  // written when the page object goes
  e = open();
  EXPECT_TRUE(e->Ascending());
  EXPECT_EQ(column(e, 1), (std::vector<std::string>{"first", "", "late  "}));  // oldest first
  tovik_win32::TRegKey key;
  // Starts at a value that is neither order, so a read that leaves it untouched cannot pass for a
  // stored flag.
  DWORD v = 7;
  ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, qx::fw::WorkKeyName().c_str(), KEY_READ, false));
  ASSERT_TRUE(key.GetDword(surveyeditview::kOrderValue, v));
  EXPECT_EQ(v, 1u);
}

TEST_F(InspectionsPageTest, TheCommentDialogEditsTheFocusedRowsCommentWithoutTrailingBlanks) {
  TMachineInspectionsEditor* e = open();
  QString shown;
  QTreeWidget* l = e->Form()->lvInspections;
  const QRect row = l->visualItemRect(l->topLevelItem(0));
  // QRect::bottom() is the last pixel inside the row, so with a top of 0 and a height of 20 it is
  // 19 and the dialog is expected at 21. The point is mapped to the screen because a dialog's
  // position is in screen coordinates.
  const QPoint below = l->viewport()->mapToGlobal(QPoint(row.left(), row.bottom() + 2));
  surveyeditview::SetDialogRunner([&](QDialog* d) {
    auto* c = dynamic_cast<surveyeditview::TEditCommentsForm*>(d);
    EXPECT_EQ(d->pos(), below);  // just below the row
    EXPECT_EQ(c->lblHeaderDate->text(), l->topLevelItem(0)->text(0));
    // The row holds "late" with two trailing blanks, and the edit must open without them.
    shown = c->edtComments->text();
    EXPECT_EQ(c->edtComments->maxLength(), 1024);
    c->edtComments->setText(QStringLiteral("bearing noise"));
    return QDialog::Accepted;
  });
  e->EditComments();
  EXPECT_EQ(shown.toStdString(), "late");
  ASSERT_EQ(dao->comments.size(), 1u);
  EXPECT_EQ(dao->comments[0].first, 3);
  EXPECT_EQ(dao->comments[0].second, u"bearing noise");
  EXPECT_EQ(column(e, 1)[0], "bearing noise");
  // Cancel changes nothing.
  surveyeditview::SetDialogRunner([](QDialog*) { return QDialog::Rejected; });
  // A rejected dialog must not reach the data access, so the count stays at the one call from
  // before.
  e->EditComments();
  EXPECT_EQ(dao->comments.size(), 1u);
}

TEST_F(InspectionsPageTest, TheGridLimitsRestoresAndSavesValues) {
  TMachineInspectionsEditor* e = open();
  struct Case {
    int row;
    const char* typed;
    const char* shown;
  };
  // Runs inside EditParams, after the grid was filled and before the values are stored, so the
  // cells can be edited here as a user would.
  surveyeditview::SetDialogRunner([&](QDialog* d) {
    auto* p = dynamic_cast<surveyeditview::TEditParamValuesForm*>(d);
    QTableWidget* g = p->gridParams;
    EXPECT_EQ(g->rowCount(), 2);
    EXPECT_EQ(g->columnWidth(0), 179);
    EXPECT_EQ(g->item(0, 0)->text().toStdString(), "Casing speed");
    EXPECT_EQ(g->item(0, 1)->text().toStdString(), "12.50");
    EXPECT_EQ(g->item(0, 2)->text().toStdString(), "Hz");
    EXPECT_EQ(g->item(1, 1)->text().toStdString(), "");
    // 2e12 is cut to the limit of 1e10. "abc" and "-3,5" are no numbers in the C locale and bring
    // back 12.50, the parameter's own value, because leaving a cell does not yet store into the
    // parameter. 7.125 is read despite its blanks and shown as 7.13.
    for (const Case& c : {Case{0, "2e12", "10000000000.00"}, Case{0, "abc", "12.50"}, Case{0, "-3,5", "12.50"},
                          Case{0, " 7.125 ", "7.13"}, Case{1, "", ""}, Case{1, "-2e12", "-10000000000.00"}}) {
      // setText signals the change synchronously, so the cell already holds its checked text on
      // the next line.
      g->item(c.row, 1)->setText(QString::fromLatin1(c.typed));  // the edit ends: the cell is checked
      EXPECT_EQ(g->item(c.row, 1)->text().toStdString(), c.shown) << c.typed;
    }
    g->item(1, 1)->setText(QString());  // cleared: refilled from the parameter, which has none
    EXPECT_EQ(g->item(1, 1)->text().toStdString(), "");
    return QDialog::Accepted;
  });
  e->EditParams();
  ASSERT_EQ(dao->writes.size(), 1u);
  EXPECT_EQ(dao->writes[0].first, 3);
  // The value saved is the one shown, 7.13, and not the 7.125 typed. The emptied second cell is
  // skipped, so its parameter still has no value.
  EXPECT_EQ(dao->writes[0].second, (std::vector<std::string>{"7.130000", "-"}));
  EXPECT_TRUE(boxes.empty());
}

// A value the grid's two decimals or its limit cannot hold is written as stored while its cell
// shows what it was loaded with.
TEST_F(InspectionsPageTest, UntouchedValuesBeyondTheGridAreSavedAsStored) {
  TMachineInspectionsEditor* e = open();
  // 0.123456 would be shown as 0.12 and 2e10 as the limit 1e10, so saving from the cell text would
  // change either of them.
  for (const float stored : {0.123456f, 2e10f}) {
    dao->speed = stored;
    dao->writes.clear();
    surveyeditview::SetDialogRunner([&](QDialog* d) {
      QTableWidget* g = dynamic_cast<surveyeditview::TEditParamValuesForm*>(d)->gridParams;
      // Editing the other row makes the save carry a real change, which shows that edited and
      // untouched cells are told apart within one save.
      g->item(1, 1)->setText(QStringLiteral("4"));
      return QDialog::Accepted;
    });
    e->EditParams();
    ASSERT_EQ(dao->writes.size(), 1u);
    EXPECT_EQ(dao->writes[0].second, (std::vector<std::string>{std::to_string(stored), "4.000000"}));
  }
}

TEST_F(InspectionsPageTest, FailuresAreReportedWithTheUnitAndTheCommentStays) {
  TMachineInspectionsEditor* e = open();
  dao->writeResult = E_ACCESSDENIED;
  surveyeditview::SetDialogRunner([](QDialog* d) {
    // One runner serves both dialogs: the cast gives null for the parameter dialog, which is then
    // accepted unchanged.
    if (auto* c = dynamic_cast<surveyeditview::TEditCommentsForm*>(d)) c->edtComments->setText(QStringLiteral("x"));
    return QDialog::Accepted;
  });
  e->EditComments();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find(u"MachineInspectionsEditor_class ("), std::u16string::npos);
  // This is the numeric form of E_ACCESSDENIED, the result the fake returns.
  EXPECT_NE(boxes[0].find(u"0x80070005"), std::u16string::npos);
  EXPECT_EQ(column(e, 1)[0], "late  ");  // not written into the row
  e->EditParams();
  EXPECT_EQ(boxes.size(), 2u);
  // The fake records the call before it fails, so one write here means that the page tried once
  // and did not retry.
  EXPECT_EQ(dao->writes.size(), 1u);
}

TEST_F(InspectionsPageTest, NoParametersShowNoDialog) {
  TMachineInspectionsEditor* e = open();
  // Both arrays are still returned but are empty, the case in which SetParameters answers false.
  dao->noParams = true;
  int dialogs = 0;
  surveyeditview::SetDialogRunner([&](QDialog*) { return ++dialogs, QDialog::Accepted; });
  e->EditParams();
  EXPECT_EQ(dialogs, 0);
  EXPECT_TRUE(dao->writes.empty());
}

TEST_F(InspectionsPageTest, ThePageIsRegisteredAsAViewerOfMachines) {
  ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("SurveyEditView").string()}), 0);
  // A GUID in braces takes 38 characters plus the terminator, so 40 is enough.
  char16_t page[40] = {}, cls[40] = {};
  StringFromGUID2(CLSID_MachineInspectionsEditor, page, 40);
  StringFromGUID2(CLSID_MachineNode, cls, 40);
  const std::u16string viewerKey = u"CLSID\\" + std::u16string(cls) + u"\\DefaultViewer\\" + page;
  // The viewer is registered beneath the machine's class, under the page's own class id. If the
  // key cannot be opened, the read of the group number below fails.
  tovik_win32::TRegKey key(HKEY_CLASSES_ROOT, viewerKey.c_str(), KEY_READ, false);
  DWORD group = 0;
  EXPECT_TRUE(key.GetDword(u"ViewerGroupNumber", group));
  EXPECT_EQ(group, 1u);
  // The tab shows the page's name in the user's language.
  tovik_win32::TRegKey classKey(HKEY_CLASSES_ROOT, (u"CLSID\\" + std::u16string(page)).c_str(), KEY_READ, false);
  DWORD name = 0;
  // The registry holds the number of a string resource and not the text, so the same number gives
  // the name in whichever language is set.
  EXPECT_TRUE(classKey.GetDword(u"LocaleNameId", name));
  EXPECT_EQ(ResString(name), QStringLiteral("Machine Inspections"));
  qx::setResourceLanguage(1049);
  EXPECT_EQ(ResString(name), QStringLiteral("Обследования машины"));
  qx::setResourceLanguage(1033);
  qx::ComPtr<IEditObject> eo;
  // Goes through the registration just written, unlike open(), which takes the class from the
  // table directly.
  EXPECT_EQ(CoCreateInstance(CLSID_MachineInspectionsEditor, nullptr, CLSCTX_INPROC_SERVER, IID_IEditObject,
                             eo.put_void()),
            S_OK);
}

TEST_F(InspectionsPageTest, NumbersAreFormattedAndReadInTheCLocale) {
  const QLocale saved;
  // German writes the decimal point as a comma, so code that used the default locale would give
  // "1234,50" and accept "1,5".
  QLocale::setDefault(QLocale(QLocale::German));
  EXPECT_EQ(surveyeditview::FormatValue(1234.5).toStdString(), "1234.50");
  EXPECT_EQ(surveyeditview::ParseValue(QStringLiteral("1234.5")).value_or(-1), 1234.5);
  EXPECT_FALSE(surveyeditview::ParseValue(QStringLiteral("1,5")).has_value());
  EXPECT_FALSE(surveyeditview::ParseValue(QStringLiteral("nan")).has_value());
  // Infinity is limited like any large number, whereas NaN cannot be ordered against the limits
  // and counts as no number.
  EXPECT_EQ(surveyeditview::ParseValue(QStringLiteral("inf")).value_or(0), 1e10);
  // The default locale is global to the process, so it is put back for the tests that follow.
  QLocale::setDefault(saved);
}

}  // namespace
