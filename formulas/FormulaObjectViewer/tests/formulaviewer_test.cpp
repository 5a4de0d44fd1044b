// The calculated object viewer page offscreen with a stand-in of the formula editor control:
// the class table as registered; the unit type groups over a fake container's reference data;
// and, in a real container with an archive (SQLite, and PostgreSQL when the test server runs),
// the mode of the page, the loading of machine models, model elements, machines and monitoring
// formulas nodes through the formula data access, the apply table with the user's answers, a
// failed save that keeps the page, and the control's end when the form goes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTableView>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FormulaObjectDO/formulaedit.h"
#include "FormulaObjects/formulaclasses.h"
#include "FormulaObjects/formulaobjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "archive_support.h"
#include "formulaviewer.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/fakes/container.h"
#include "qx/fakes/formulaobjectsx.h"
#include "qx/qt_app.h"
#include "qx/resource.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcont/contsvc.h"
#include "qxdatcls/refdata.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/dbobjects.h"
#include "qxdbobj/dbservices.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfw/registry.h"
#include "refseed.h"

namespace formulaviewer::test {
namespace {

using qx::fakes::FakeFormulaObjectsXClass;

// Takes over the string: it is copied and then freed, so p must not be used afterwards. Null gives
// an empty string, and CoTaskMemFree accepts null.
std::string text(LPWSTR p) {
  std::string s = qx::toUtf8(p ? std::u16string(p) : std::u16string());
  CoTaskMemFree(p);
  return s;
}

// A box the page showed: caption, text, details, icon and buttons.
struct Box {
  std::string caption, text, details;
  qx::ui::MessageBoxIcon icon;
  std::vector<int> buttons;
};

// Answers every box with `answer` and keeps what it showed, for the life of the object.
class BoxRecorder {
 public:
  BoxRecorder() {
    // The handler keeps a pointer to this recorder, so it must be taken out again by the
    // destructor before the recorder is gone.
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back({qx::toUtf8(o.caption), qx::toUtf8(o.text), qx::toUtf8(o.details), o.icon,
                       qx::ui::messageBoxButtonIds(o)});
      // The member is read anew for each box, so a test can change the answer between two steps.
      return answer;
    });
  }
  ~BoxRecorder() { qx::ui::setMessageBoxAutoAnswer({}); }
  // The starting value is not one of the buttons of the save question. Apply would treat it as No,
  // so a test that wants a save has to set IDYES.
  int answer = IDOK;
  std::vector<Box> boxes;
};

// A page object of the class table's first entry, as the framework's factory makes it.
struct Page {
  Page() {
    TUnknown* object = nullptr;
    EXPECT_EQ(classTable()[0].pfnCreate(nullptr, &object), S_OK);
    EXPECT_EQ(object->Init(), S_OK);
    // The page is held through its own IUnknown. Once that reference is taken, the one from the
    // creation is given back, and releasing `unknown` ends the object.
    EXPECT_EQ(object->NondelegatingQueryInterface(IID_IUnknown, unknown.put_void()), S_OK);
    object->NondelegatingRelease();
    // The cast holds because the first table entry creates exactly this class. The pointer owns
    // nothing and is valid only while `unknown` is held.
    viewer = static_cast<TFormulaObjectViewer*>(object);
  }
  ~Page() {
    // Unbinding comes first, while the object is still referenced, so the form and its control go
    // before the viewer itself does.
    if (viewer) viewer->UnbindFromObject();
    viewer = nullptr;
    unknown.reset();
  }
  TFormulaObjectViewer* viewer = nullptr;
  qx::ComPtr<IUnknown> unknown;
};

ULONG countOf(IUnknown* list) {
  qx::ComPtr<IZeltCommon_ObjectRefArray> a;
  // The largest ULONG stands for "no list at all", so that a missing list cannot be mistaken for
  // an empty one, which gives 0.
  if (!list || FAILED(list->QueryInterface(IID_IZeltCommon_ObjectRefArray, a.put_void()))) return 0xFFFFFFFF;
  return a->GetCount();
}

// The groups of a unit type groups object: id, name and the unit types as "id=name".
struct Group {
  LONG id;
  std::string name;
  std::vector<std::string> units;
  // With this comparison a test can check the whole vector, order included, in one EXPECT_EQ.
  bool operator==(const Group&) const = default;
};
std::vector<Group> groupsOf(IUnknown* object) {
  std::vector<Group> out;
  qx::ComPtr<IFormulaObjectsEdit_UnitTypeGroups> g;
  if (!object || FAILED(object->QueryInterface(IID_IFormulaObjectsEdit_UnitTypeGroups, g.put_void()))) return out;
  LONG n = 0;
  g->GetGroupCount(&n);
  for (LONG i = 0; i < n; ++i) {
    Group group{};
    LPWSTR name = nullptr;
    LONG count = 0;
    LONG* ids = nullptr;
    LPWSTR* names = nullptr;
    // A group that cannot be read is left out, so it shows up as a missing entry in the caller's
    // comparison.
    if (FAILED(g->GetGroup(i, &group.id, &name, &count, &ids, &names))) continue;
    group.name = text(name);
    // GetGroup hands out memory the caller frees: text() frees the group's name and each unit's
    // name, and the two arrays are freed after the loop.
    for (LONG k = 0; k < count; ++k) group.units.push_back(std::to_string(ids[k]) + "=" + text(names[k]));
    CoTaskMemFree(ids);
    CoTaskMemFree(names);
    out.push_back(group);
  }
  return out;
}

// ---- the class table as registered ----

TEST(FormulaViewerRegistration, TwoEntriesServeTheirClassesAsViewerAndEditor) {
  // First the table in memory is checked, then what registration writes from it. The two entries
  // share one class id, so in the registry they meet under one key.
  const auto table = classTable();
  ASSERT_EQ(table.size(), 2u);
  for (const tagFactoryData& e : table) {
    EXPECT_EQ(*e.pClsid, CLSID_FormulaObjectViewer);
    EXPECT_EQ(std::u16string(e.pszDescription), u"Calculated Object Viewer Page");
    EXPECT_EQ(std::u16string(e.pszIcon), u",ICON_MONITORING_FORMULAS");
    EXPECT_EQ(std::u16string(e.pszThreadingModel), u"Both");
    EXPECT_EQ(e.pszProgId, nullptr);
    EXPECT_EQ(e.dwLocaleNameId, 3890u);
    EXPECT_EQ(e.dwViewerGroupNumber, 1u);
  }
  EXPECT_EQ(table[0].dwViewerPriority, 1400u);
  EXPECT_EQ(table[1].dwViewerPriority, 4999u);

  ASSERT_TRUE(qx::test::registerComponents({"FormulaObjectViewer"}));
  const std::u16string page = qx::guidToString(CLSID_FormulaObjectViewer);
  // The viewer entry and the editor entry each bring their own category. All three are expected
  // under the page's key, so the second entry must not wipe out what the first one wrote.
  for (const CATID* cat : {&CATID_ARV_Viewer, &CATID_EditObjectViewer, &CATID_EditObjectEditor})
    EXPECT_TRUE(qx::test::hasClassesKey(u"CLSID\\" + page + u"\\Implemented Categories\\" + qx::guidToString(*cat)));
  // The priority is stored under the served class, below DefaultViewer and the page's id, so each
  // class can have a value of its own.
  auto priority = [&](const GUID& cls) {
    return qx::test::readClassesDword(u"CLSID\\" + qx::guidToString(cls) + u"\\DefaultViewer\\" + page,
                                      u"ViewerPriority");
  };
  // The machine model is served by the viewer entry alone; the editor entry, written after it,
  // gives the classes it shares its own priority.
  EXPECT_EQ(priority(CLSID_MachineModelNode), 1400u);
  EXPECT_EQ(priority(CLSID_MachineNode), 4999u);
  EXPECT_EQ(priority(CLSID_ElemModelNode), 4999u);
  EXPECT_EQ(priority(CLSID_MonitoringFormulas), 4999u);
  EXPECT_EQ(qx::test::readClassesDword(u"CLSID\\" + qx::guidToString(CLSID_ElemModelNode) + u"\\DefaultViewer\\" + page,
                                       u"ViewerGroupNumber"),
            1u);
  EXPECT_EQ(qx::test::readClassesDword(u"CLSID\\" + page, u"LocaleNameId"), 3890u);
}

// ---- the unit type groups ----

// A reference table of (id, description) rows.
class GroupTable final : public qx::ComObject<GroupTable, IODRefDataDescShort> {
 public:
  struct Row {
    LONG id;
    const char16_t* name;
  };
  // Only the reading methods answer with data, as the groups are built from GetCount, GetId and
  // GetDesc. The methods that would change the table refuse.
  explicit GroupTable(std::vector<Row> rows) : rows_(std::move(rows)) {}
  ULONG GetCount() override { return static_cast<ULONG>(rows_.size()); }
  LONG GetId(ULONG i) override { return i < rows_.size() ? rows_[i].id : -1; }
  ULONG FindId(LONG) override { return 0xFFFFFFFF; }
  // A null name in a row is passed on as it is. This lets a test reach the branch that turns a
  // missing description into an empty name.
  LPCWSTR GetDesc(ULONG i) override { return i < rows_.size() ? rows_[i].name : nullptr; }
  HRESULT SetDesc(ULONG, LPCWSTR) override { return E_NOTIMPL; }
  LPCWSTR GetShort(ULONG) override { return nullptr; }
  HRESULT SetShort(ULONG, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT Add(LONG, LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }

 private:
  std::vector<Row> rows_;
};

// Reference data answering the group table and, per group of the filter, its unit table (a
// group without one fails its query).
class RefData final : public qx::ComObject<RefData, IQueryRefData> {
 public:
  qx::ComPtr<GroupTable> groups;
  std::map<ULONG, std::vector<qx::fakes::UnitRow>> units;
  HRESULT QueryRefData(DWORD, DWORD, IUnknown* filter, REFGUID kind, void** ppv) override {
    *ppv = nullptr;
    // The group table is asked for without a filter, so the filter is not looked at for this kind.
    if (kind == REFDATA_UNIT_GROUP_TYPES) return groups->QueryInterface(IID_IODRefDataDescShort, ppv);
    qx::ComPtr<IIntArray> f;
    // Exactly one id is required. If the code under test used one filter for several groups, the
    // second query would carry two ids, get E_INVALIDARG, and its group would be missing from the
    // result.
    if (kind != REFDATA_UNIT_TYPES || !filter || FAILED(filter->QueryInterface(IID_IIntArray, f.put_void())) ||
        f->GetCount() != 1)
      return E_INVALIDARG;
    auto it = units.find(f->Ary()[0]);
    if (it == units.end()) return E_FAIL;
    // The table made here is a temporary. The reference taken by QueryInterface keeps it alive for
    // the caller.
    return qx::fakes::makeUnitTable(it->second)->QueryInterface(IID_IODRefDataDescShortSymbol, ppv);
  }
};

class UnitTypeGroupsTest : public ::testing::Test {
 protected:
  // The groups object and the filter arrays are made through CoCreateInstance, so their libraries
  // have to be registered before the first test. Once for the suite is enough.
  static void SetUpTestSuite() { qx::test::registerComponents({"ZeltValueObjects", "FormulaObjectDO"}); }
  // GoogleTest makes a new fixture for each test, so reference data set in one test is not seen by
  // the next.
  qx::ComPtr<qx::fakes::FakeContainer> container = qx::fakes::FakeContainer::create();
};

TEST_F(UnitTypeGroupsTest, GroupsInAscendingIdsWithTheirUnitsAFailingGroupLeftOut) {
  auto ref = qx::makeObject<RefData>();
  // The ids are out of order on purpose, 12 has no name, and 13 gets no unit table below. The
  // expected result is therefore 12 with an empty name, then 21 with its two units in table order;
  // the query for 13 fails and the group is skipped.
  ref->groups = qx::makeObject<GroupTable>(
      std::vector<GroupTable::Row>{{21, u"Acceleration"}, {12, nullptr}, {13, u"Frequency"}});
  ref->units[21] = {{2, u"m/s2", u"m/s2", 21}, {3, u"g", u"g", 21}};
  ref->units[12] = {{1, u"mm/s", u"mm/s", 12}};
  container->setGlobal(CLSID_RefData, ref.get());
  qx::ComPtr<IUnknown> groups;
  ASSERT_EQ(BuildUnitTypeGroups(container.get(), 1033, groups.put()), S_OK);
  EXPECT_EQ(groupsOf(groups.get()),
            (std::vector<Group>{{12, "", {"1=mm/s"}}, {21, "Acceleration", {"2=m/s2", "3=g"}}}));
}

TEST_F(UnitTypeGroupsTest, AnEmptyGroupListFailsAndNoReferenceDataGivesNoGroups) {
  qx::ComPtr<IUnknown> groups;
  // A container that cannot open the reference data and a null container both give a valid but
  // empty groups object, not a null pointer.
  ASSERT_EQ(BuildUnitTypeGroups(container.get(), 1033, groups.put()), S_OK);  // no reference data
  EXPECT_TRUE(groupsOf(groups.get()).empty());
  ASSERT_EQ(BuildUnitTypeGroups(nullptr, 1033, groups.put()), S_OK);
  EXPECT_TRUE(groupsOf(groups.get()).empty());
  auto ref = qx::makeObject<RefData>();
  // Now the reference data is there but its table has no rows, which is the one empty case that
  // counts as an error.
  ref->groups = qx::makeObject<GroupTable>(std::vector<GroupTable::Row>{});
  container->setGlobal(CLSID_RefData, ref.get());
  EXPECT_EQ(BuildUnitTypeGroups(container.get(), 1033, groups.put()), E_FAIL);
  // The pointer held an object from the call before, so this also shows that a failed call does
  // not leave the old one behind.
  EXPECT_FALSE(groups);
  EXPECT_EQ(BuildUnitTypeGroups(container.get(), 1033, nullptr), E_POINTER);
}

// ---- the mode where the container's mode cannot be read ----

TEST(FormulaViewerMode, AContainerWithoutAReadableModeIsReadOnly) {
  qx::test::registerComponents({"ZeltValueObjects"});
  auto container = qx::fakes::FakeContainer::create();
  const OBJID models = container->add(container->root(), u"Models", CLSID_MachineRootNode);
  const OBJID model = container->add(models, u"Pump model", CLSID_MachineModelNode);
  // The mode is set to 2 because 1 would make the page read-only by itself, and the checks below
  // could not tell the reasons apart.
  ASSERT_EQ(container->setMode(2), S_OK);
  Page page;
  ASSERT_EQ(page.viewer->BindToObject(container.get(), &model, 0), S_OK);
  // ComputeMode needs only the binding, so no page is loaded here. This first check proves that
  // the object is editable, so the later read-only answers come from the mode alone.
  EXPECT_EQ(page.viewer->ComputeMode(), EN_FORMULA_OBJECTS_X_MODE_EDITING);
  container->failFrom("getMode", 1, E_FAIL);
  EXPECT_EQ(page.viewer->ComputeMode(), EN_FORMULA_OBJECTS_X_MODE_READONLY);
  // The first failure is taken back before the second is set up, so that the last check depends on
  // refuseMode only.
  container->failFrom("getMode", 1, S_OK);
  container->refuseMode(true);
  EXPECT_EQ(page.viewer->ComputeMode(), EN_FORMULA_OBJECTS_X_MODE_READONLY);
}

// ---- in a real container ----

class FormulaViewerTest : public qxclass_test::ArchiveRowsTest {
 protected:
  FormulaViewerTest() {
    extraLibraries_ = {"ZeltDict_DomainObjects", "FormulaObjectDO",     "FormulaObjectDbObj",
                       "FormulaObjectsClass",    "StoreObjectPickerDO", "FormulaObjectsSup",
                       "ArvRegistry",            "FormulaObjectViewer"};
    // The list holds the addresses of the members, since the ids get their values only in
    // populate(), after this constructor has run.
    kept_ = {&model_,   &point_,        &formulas_, &param_,      &looseModel_,
             &element_, &looseElement_, &machine_,  &bareMachine_, &rotorFormulas_};
  }

  void populate() override {
    // The tree has one object for each case of the page: a model and an element below their roots,
    // one of each outside them, a machine with a linked model and one without.
    const OBJID models = add(root(), u"Models", CLSID_MachineRootNode);
    model_ = add(models, u"Pump model", CLSID_MachineModelNode);
    point_ = add(model_, u"Casing", CLSID_PointNode);
    add(point_, u"Velocity", CLSID_RetentionParam);
    formulas_ = add(model_, u"Monitoring Formulas", CLSID_MonitoringFormulas);
    param_ = add(formulas_, u"Power", CLSID_CalculatedParam);
    // The parameter gets a stored formula, so that loading and saving work on a parameter with
    // settings and not on a bare node.
    auto s = retTemplate<IFormulaObject_Settings>(param_, IID_IFormulaObject_Settings);
    ASSERT_TRUE(s);
    s->SetFormula(u"2");
    ASSERT_EQ(openObject<IDataStorage>(param_, IID_IDataStorage)->SetDataTemplate(s.get()), S_OK);
    // An element of the model with monitoring formulas of its own.
    const OBJID rotor = add(model_, u"Rotor", CLSID_ElemModelNode);
    rotorFormulas_ = add(rotor, u"Monitoring Formulas", CLSID_MonitoringFormulas);
    add(rotorFormulas_, u"Rotor speed", CLSID_CalculatedParam);
    looseModel_ = add(root(), u"Loose model", CLSID_MachineModelNode);
    const OBJID elements = add(root(), u"Elements", CLSID_ElementRootNode);
    element_ = add(elements, u"Bearing model", CLSID_ElemModelNode);
    looseElement_ = add(root(), u"Loose element", CLSID_ElemModelNode);
    const OBJID plants = add(root(), u"Plants", CLSID_PlantRootNode);
    const OBJID plant = add(plants, u"Plant", CLSID_PlantNode);
    const OBJID shop = add(plant, u"Shop", CLSID_SegmentNode);
    machine_ = add(shop, u"Pump", CLSID_MachineNode);
    OBJID link = INVALID_OBJID;
    // The machine reaches its model through a link only, as LoadFormulas searches for linked
    // children. The second machine gets no link and so has no model to show.
    ASSERT_EQ(c_->CreateLink(&machine_, nullptr, &model_, INVALID_GUID, &link), S_OK);
    bareMachine_ = add(shop, u"Fan", CLSID_MachineNode);
    // The reference tables of a new container, the unit type groups among them.
    add(root(), u"RefData", CLSID_RefData);
    auto source = openObject<IDBConnectionSource>(archive_, IID_IDBConnectionSource);
    ASSERT_TRUE(source);
    qx::ComPtr<IARVConnection> connection;
    ASSERT_EQ(source->GetConnection(connection.put()), S_OK);
    // The reference data object exists in this container, so an empty group table would make each
    // load fail with E_FAIL. The tables are filled for that reason.
    ASSERT_TRUE(SUCCEEDED(qxcontsup::FillReferenceTables(connection.get())));
  }

  void SetUp() override {
    // The tests compare English texts such as "Save the changes?", so the language is fixed before
    // anything is loaded.
    qx::setResourceLanguage(1033);
    ArchiveRowsTest::SetUp();
  }
  void TearDown() override {
    // The page is bound to the container and holds its objects, so it goes before the base class
    // takes the container down.
    page_.reset();
    ArchiveRowsTest::TearDown();
  }

  void setMode(DWORD mode) {
    qx::ComPtr<IContainerMode> m;
    ASSERT_EQ(c_->QueryInterface(IID_IContainerMode, m.put_void()), S_OK);
    ASSERT_EQ(m->setMode(mode), S_OK);
  }
  // A new page bound to the object and loaded; the load's result in loaded_.
  TFormulaObjectViewer* open(const OBJID& id) {
    // The old page is ended before the new one is made. Without this line the assignment below
    // would build the second page while the first was still alive, and the calls of the two would
    // mix in the log.
    page_.reset();
    page_ = std::make_unique<Page>();
    EXPECT_EQ(page_->viewer->BindToObject(c_.get(), &id, 0), S_OK);
    // The result is kept and not checked here, because several tests open objects whose load is
    // meant to fail or to give S_FALSE.
    loaded_ = page_->viewer->LoadData();
    return page_->viewer;
  }
  qx::fakes::FakeFormulaObjectsXLog& log() { return control_->log(); }
  std::vector<std::string> calls() {
    auto c = log().calls;
    // Reading the log also empties it, so each check sees only the calls since the one before.
    // Many tests call this just to drop the calls of the load.
    log().calls.clear();
    return c;
  }
  std::vector<std::string> childNames(const OBJID& id) {
    // The names come from the container itself, so they show what was really stored and not what
    // the control holds.
    qx::ObjInfoHolder info;
    EXPECT_EQ(c_->EnumChildren(&id, F_OBJINFO_NAME, info.get()), S_OK);
    std::vector<std::string> out;
    for (const auto& n : info.names()) out.push_back(qx::toUtf8(n));
    return out;
  }
  // The first parameter the control was handed.
  qx::ComPtr<IFormulaObjectsEdit_Param> firstParam() {
    // The result is the object in the control's list, not a copy, so a change made through it is
    // an edit that Apply will save. It is empty when the control has no list or the list has no
    // entries.
    qx::ComPtr<IZeltCommon_ObjectRefArray> a;
    qx::ComPtr<IFormulaObjectsEdit_Param> p;
    if (log().params && SUCCEEDED(log().params->QueryInterface(IID_IZeltCommon_ObjectRefArray, a.put_void())))
      a->getAt(0, IID_IFormulaObjectsEdit_Param, p.put_void());
    return p;
  }
  static void setState(IUnknown* o, LONG state) {
    qx::ComPtr<IFormulaObjectsEdit_Object> e;
    ASSERT_EQ(o->QueryInterface(IID_IFormulaObjectsEdit_Object, e.put_void()), S_OK);
    ASSERT_EQ(e->SetState(state), S_OK);
  }

  // The stand-in of the editor control; a fixture of the real control resets it.
  std::unique_ptr<FakeFormulaObjectsXClass> control_ = std::make_unique<FakeFormulaObjectsXClass>();
  BoxRecorder boxes_;
  std::unique_ptr<Page> page_;
  // Starts with a failure code, so a test that forgets to open a page cannot pass a check for
  // success.
  HRESULT loaded_ = E_UNEXPECTED;
  OBJID model_ = INVALID_OBJID, point_ = INVALID_OBJID, formulas_ = INVALID_OBJID, param_ = INVALID_OBJID;
  OBJID looseModel_ = INVALID_OBJID, element_ = INVALID_OBJID, looseElement_ = INVALID_OBJID;
  OBJID machine_ = INVALID_OBJID, bareMachine_ = INVALID_OBJID, rotorFormulas_ = INVALID_OBJID;
};

TEST_P(FormulaViewerTest, ModesByObjectAndContainerMode) {
  ASSERT_EQ(control_->result(), S_OK);
  struct Case {
    const char* what;
    OBJID* object;
    DWORD containerMode;
    LONG mode;
  };
  const Case cases[] = {
      {"model below the models root", &model_, 2, EN_FORMULA_OBJECTS_X_MODE_EDITING},
      {"the same in analysis mode", &model_, 1, EN_FORMULA_OBJECTS_X_MODE_READONLY},
      {"model outside the models root", &looseModel_, 2, EN_FORMULA_OBJECTS_X_MODE_READONLY},
      {"element below the elements root", &element_, 2, EN_FORMULA_OBJECTS_X_MODE_EDITING},
      {"the same in analysis mode", &element_, 1, EN_FORMULA_OBJECTS_X_MODE_READONLY},
      {"element outside the elements root", &looseElement_, 2, EN_FORMULA_OBJECTS_X_MODE_READONLY},
      {"machine", &machine_, 2, EN_FORMULA_OBJECTS_X_MODE_READONLY},
      {"monitoring formulas node", &formulas_, 2, EN_FORMULA_OBJECTS_X_MODE_READONLY},
  };
  for (const Case& k : cases) {
    // The container's mode is read once, during the load, so it has to be set before the page is
    // opened.
    setMode(k.containerMode);
    TFormulaObjectViewer* v = open(*k.object);
    EXPECT_EQ(v->Mode(), k.mode) << k.what;
    // The control is handed the page's mode.
    if (log().mode != -1) {
      EXPECT_EQ(log().mode, k.mode) << k.what;
    }
    // The value -1 means that no control was initialised. Setting it back after each case keeps
    // the mode of one case from being checked against the next.
    log().mode = -1;
  }
}

TEST_P(FormulaViewerTest, AModelIsLoadedIntoTheControlOnce) {
  setMode(2);
  TFormulaObjectViewer* v = open(model_);
  EXPECT_EQ(loaded_, S_OK);
  EXPECT_TRUE(boxes_.boxes.empty());
  // The control is activated (-4) before it is initialised, and each happens once.
  EXPECT_EQ(calls(), (std::vector<std::string>{"DoVerb -4", "Initialize"}));
  EXPECT_TRUE(v->IsControlLoaded());
  EXPECT_EQ(log().mode, EN_FORMULA_OBJECTS_X_MODE_EDITING);
  // The model's own parameter is the only one counted. The speed of the rotor inside it belongs to
  // the rotor and is not listed.
  EXPECT_EQ(countOf(log().params.get()), 1u);
  // It must be the same object, as Apply saves the viewer's list and relies on the control having
  // edited that very one.
  EXPECT_EQ(log().params.get(), v->Params());
  EXPECT_TRUE(log().treeNode);
  EXPECT_FALSE(log().selectorTreeNode);
  EXPECT_NE(log().module, 0);
  EXPECT_EQ(log().language, static_cast<LONG>(TResLoader().Language()));
  // The groups of the container's reference data, in ascending ids.
  const auto groups = groupsOf(log().unitTypeGroups.get());
  ASSERT_FALSE(groups.empty());
  for (size_t i = 1; i < groups.size(); ++i) EXPECT_LT(groups[i - 1].id, groups[i].id);
  EXPECT_TRUE(v->Form()->ErrorLabel->isHidden());
  // Showing the page again loads nothing.
  EXPECT_EQ(v->LoadData(), S_OK);
  EXPECT_TRUE(calls().empty());
  // The second LoadData returned early: no further control was made, and the user's edits in the
  // first would have been kept.
  EXPECT_EQ(log().made, 1);
}

TEST_P(FormulaViewerTest, MachinesFormulasNodesAndElementsFindTheirModel) {
  setMode(2);
  struct Case {
    const char* what;
    OBJID* object;
    HRESULT loaded;
    ULONG params;  // 0xFFFFFFFF: no Initialize
    const char* first = "";  // the first parameter's name
  };
  const Case cases[] = {
      {"machine with its model", &machine_, S_OK, 1, "Power"},
      {"machine without a model", &bareMachine_, S_FALSE, 0xFFFFFFFF},
      {"monitoring formulas node of the model", &formulas_, S_OK, 1, "Power"},
      {"monitoring formulas node of an element of the model", &rotorFormulas_, S_OK, 1, "Rotor speed"},
      {"element without formulas: an empty list", &element_, S_OK, 0},
      {"an object of another class", &point_, S_FALSE, 0xFFFFFFFF},
  };
  for (const Case& k : cases) {
    // The list of the case before is dropped, so that an object which loads nothing cannot be
    // judged by old data.
    log().params.reset();
    calls();
    TFormulaObjectViewer* v = open(*k.object);
    EXPECT_EQ(loaded_, k.loaded) << k.what;
    const auto c = calls();
    // The log also holds the calls that ended the page of the case before, so only the presence of
    // Initialize is checked and not the whole list.
    const bool initialised = std::find(c.begin(), c.end(), "Initialize") != c.end();
    EXPECT_EQ(initialised, k.params != 0xFFFFFFFF) << k.what;
    if (initialised) {
      EXPECT_EQ(countOf(log().params.get()), k.params) << k.what;
      EXPECT_EQ(log().mode, v->Mode()) << k.what;
      // For the element without formulas the list is empty and no parameter comes back, so the
      // name is checked only where there is one.
      if (auto p = firstParam()) {
        LPWSTR name = nullptr;
        p->GetName(&name);
        EXPECT_EQ(text(name), k.first) << k.what;
      }
    }
    // The two S_FALSE cases are not errors, so they must not bring up a box either.
    EXPECT_TRUE(boxes_.boxes.empty()) << k.what;
  }
  TFormulaObjectViewer* v = open(bareMachine_);
  // The reason replaces the control: the label is visible with its text while the container is
  // hidden, although the control in it was created.
  EXPECT_EQ(v->Form()->ErrorLabel->text().toStdString(), "Machine Model is not chosen.");
  EXPECT_FALSE(v->Form()->ErrorLabel->isHidden());
  EXPECT_TRUE(v->Form()->CalcObjsOCX->isHidden());
}

TEST_P(FormulaViewerTest, FailedLoadingStepsShowTheInternalErrorBox) {
  setMode(2);
  // The failure is placed in the last step of the load, after all data was read, to show that the
  // flags are set only when Initialize succeeds.
  log().initResult = E_INVALIDARG;
  TFormulaObjectViewer* v = open(model_);
  EXPECT_EQ(loaded_, E_INVALIDARG);
  EXPECT_FALSE(v->IsControlLoaded());
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].caption, "Internal error");
  EXPECT_EQ(boxes_.boxes[0].text.rfind("An internal error occurred.", 0), 0u) << boxes_.boxes[0].text;
  // 0x80070057 is the value of E_INVALIDARG. The code may stand in the text or in the details of
  // the box, so both are searched together.
  EXPECT_NE((boxes_.boxes[0].text + boxes_.boxes[0].details).find("0x80070057"), std::string::npos);
  EXPECT_EQ(boxes_.boxes[0].icon, qx::ui::MessageBoxIcon::Error);
  EXPECT_EQ(v->Apply(), S_OK);  // not loaded: nothing to apply
  log().initResult = S_OK;

  // A control that cannot be made, or answers no manager; an object that is gone.
  log().createFailure = REGDB_E_CLASSNOTREG;
  open(model_);
  EXPECT_EQ(loaded_, REGDB_E_CLASSNOTREG);
  log().createFailure = S_OK;
  log().withoutManager = true;
  open(model_);
  EXPECT_EQ(loaded_, E_NOINTERFACE);
  log().withoutManager = false;
  // The boxes are never cleared in this test, so the count adds up: one for each of the three
  // failed loads so far.
  EXPECT_EQ(boxes_.boxes.size(), 3u);
  const OBJID gone = looseElement_;
  ASSERT_EQ(c_->DeleteTree(&gone, INVALID_GUID), S_OK);
  // The binding is still expected to succeed for the deleted object; it is the load that fails
  // when it works with the id.
  open(gone);
  EXPECT_TRUE(FAILED(loaded_));
  EXPECT_EQ(boxes_.boxes.size(), 4u);
  page_.reset();
  // Counts the controls still alive. None of the failed loads may leave one behind once its page
  // is gone.
  EXPECT_EQ(log().alive, 0);
}

TEST_P(FormulaViewerTest, ApplyTable) {
  struct Case {
    const char* what;
    HRESULT lock, unlock, dirty;
    int answer;
    HRESULT result;
    std::vector<std::string> calls;
    size_t boxes;
  };
  // The calls show how far Apply came in each row, and a box count of 1 means that the question
  // was reached. When Lock is refused nothing follows it; when Unlock is refused the last call is
  // DoVerb -3, which hides the control.
  const std::vector<Case> cases = {
      {"Lock refused", E_ABORT, S_OK, S_OK, IDYES, E_PENDING, {"Lock"}, 0},
      {"Unlock refused", S_OK, E_FAIL, S_OK, IDYES, E_FAIL, {"Lock", "Unlock", "DoVerb -3"}, 0},
      {"nothing changed", S_OK, S_OK, S_FALSE, IDYES, S_OK, {"Lock", "Unlock", "IsDirty"}, 0},
      {"Cancel", S_OK, S_OK, S_OK, IDCANCEL, E_PENDING, {"Lock", "Unlock", "IsDirty"}, 1},
      {"No", S_OK, S_OK, S_OK, IDNO, S_OK, {"Lock", "Unlock", "IsDirty"}, 1},
  };
  setMode(2);
  for (const Case& k : cases) {
    TFormulaObjectViewer* v = open(model_);
    ASSERT_TRUE(v->IsControlLoaded()) << k.what;
    // The calls and boxes of the load are dropped, so that the row is compared with the apply
    // alone.
    calls();
    boxes_.boxes.clear();
    // The results are set after the load, as they concern only the calls Apply makes.
    log().lockResult = k.lock;
    log().unlockResult = k.unlock;
    log().dirtyResult = k.dirty;
    boxes_.answer = k.answer;
    EXPECT_EQ(v->Command(F_EO_APPLY), k.result) << k.what;
    EXPECT_EQ(calls(), k.calls) << k.what;
    ASSERT_EQ(boxes_.boxes.size(), k.boxes) << k.what;
    if (k.boxes) {
      EXPECT_EQ(boxes_.boxes[0].text, "Save the changes?");
      EXPECT_EQ(boxes_.boxes[0].caption, "Monitoring Formulas");
      EXPECT_EQ(boxes_.boxes[0].icon, qx::ui::MessageBoxIcon::Question);
      EXPECT_EQ(boxes_.boxes[0].buttons, (std::vector<int>{IDYES, IDNO, IDCANCEL}));
    }
  }
  log().lockResult = log().unlockResult = S_OK;
  log().dirtyResult = S_OK;
  // No row answers Yes to a question that was asked, so the stored parameter must still have its
  // first name.
  EXPECT_EQ(childNames(formulas_), std::vector<std::string>{"Power"});  // nothing was saved

  // A read-only page asks nothing; a page without a binding has nothing to do.
  setMode(1);
  TFormulaObjectViewer* v = open(model_);
  calls();
  EXPECT_EQ(v->Command(F_EO_OK), S_OK);
  // Apply returns for the read-only mode before it touches the control, so not even Lock is in the
  // log.
  EXPECT_TRUE(calls().empty());
  v->UnbindFromObject();
  // After the unbinding there is neither container nor form, and S_FALSE tells this apart from a
  // page with nothing to save.
  EXPECT_EQ(v->Apply(), S_FALSE);
}

TEST_P(FormulaViewerTest, YesWritesTheEditsBackAndBuildsThePageAgain) {
  setMode(2);
  TFormulaObjectViewer* v = open(model_);
  auto p = firstParam();
  ASSERT_TRUE(p);
  ASSERT_EQ(p->SetName(u"Shaft power"), S_OK);
  // The changed name alone does not say what is to be done with the object. The state marks it for
  // the save as modified.
  setState(p.get(), EDIT_STATE_MODIFIED);
  log().dirtyResult = S_OK;
  boxes_.answer = IDYES;
  calls();
  EXPECT_EQ(v->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(childNames(formulas_), std::vector<std::string>{"Shaft power"});
  // The old control went, a new one holds the stored objects.
  EXPECT_EQ(calls(), (std::vector<std::string>{"Lock", "Unlock", "IsDirty", "DoVerb -3", "Finalize", "Close",
                                               "DoVerb -4", "Initialize"}));
  EXPECT_EQ(log().made, 2);
  // Two controls were made in all, but only the second is still alive.
  EXPECT_EQ(log().alive, 1);
  // The pointer p still refers to an object of the first load. The parameter has to be fetched
  // again to see what the new control was given.
  auto again = firstParam();
  ASSERT_TRUE(again);
  LPWSTR name = nullptr;
  again->GetName(&name);
  EXPECT_EQ(text(name), "Shaft power");
  LONG state = -1;
  qx::ComPtr<IFormulaObjectsEdit_Object> e;
  ASSERT_EQ(again->QueryInterface(IID_IFormulaObjectsEdit_Object, e.put_void()), S_OK);
  e->GetState(&state);
  // The reloaded object carries no mark, so a second apply would not write the same change again.
  EXPECT_EQ(state, EDIT_STATE_UNCHANGED);
  EXPECT_EQ(boxes_.boxes.size(), 1u);
}

TEST_P(FormulaViewerTest, AFailedSaveShowsTheErrorAndKeepsThePageWithTheEdits) {
  setMode(2);
  TFormulaObjectViewer* v = open(model_);
  auto p = firstParam();
  ASSERT_TRUE(p);
  ASSERT_EQ(p->SetName(u"Shaft power"), S_OK);
  setState(p.get(), EDIT_STATE_MODIFIED);
  // The parameter is gone from the container meanwhile: the save cannot write it.
  const OBJID param = param_;
  // The object still held by the control now points to a parameter that no longer exists. This
  // makes SaveFormulas fail without any change to the code that is tested.
  ASSERT_EQ(c_->DeleteTree(&param, INVALID_GUID), S_OK);
  log().dirtyResult = S_OK;
  boxes_.answer = IDYES;
  calls();
  EXPECT_EQ(v->Command(F_EO_APPLY), E_PENDING);
  // The first box is the question and is answered with Yes. The second comes from ShowError, whose
  // answer is not used.
  ASSERT_EQ(boxes_.boxes.size(), 2u);  // the question, then the error
  EXPECT_EQ(boxes_.boxes[1].caption, "Internal error");
  EXPECT_EQ(boxes_.boxes[1].icon, qx::ui::MessageBoxIcon::Error);
  // The same control with the same objects: the user's edits are still there.
  EXPECT_EQ(calls(), (std::vector<std::string>{"Lock", "Unlock", "IsDirty"}));
  EXPECT_TRUE(v->IsControlLoaded());
  EXPECT_EQ(log().made, 1);
  auto same = firstParam();
  LPWSTR name = nullptr;
  same->GetName(&name);
  EXPECT_EQ(text(name), "Shaft power");
  // The user gives up the edits.
  boxes_.answer = IDNO;
  EXPECT_EQ(v->Command(F_EO_APPLY), S_OK);
}

TEST_P(FormulaViewerTest, TheFormGoingHidesFinalizesAndDestroysTheControl) {
  setMode(2);
  TFormulaObjectViewer* v = open(model_);
  calls();
  EXPECT_EQ(v->UnbindFromObject(), S_OK);
  // The same order as in FormDestroy: hide, finalize, then destroy. Finalize must reach the
  // control while it still exists.
  EXPECT_EQ(calls(), (std::vector<std::string>{"DoVerb -3", "Finalize", "Close"}));
  EXPECT_EQ(log().alive, 0);
  EXPECT_EQ(v->Form(), nullptr);
  // FormDestroy cleared the loaded flags. If they stayed set, the viewer would claim a control
  // that is gone.
  EXPECT_FALSE(v->IsControlLoaded());
  // Bound again, the page is built anew.
  ASSERT_EQ(v->BindToObject(c_.get(), &element_, 0), S_OK);
  EXPECT_EQ(v->LoadData(), S_OK);
  // Only the start of the new control is logged, since the old one had ended with the unbinding
  // and its calls were read above.
  EXPECT_EQ(calls(), (std::vector<std::string>{"DoVerb -4", "Initialize"}));
  page_.reset();
  EXPECT_EQ(log().alive, 0);
}

// A TEST_P body runs only when its suite is instantiated, which is done here once the tests of
// this fixture are defined.
QXCLASS_BACKENDS(FormulaViewerTest);

// ---- with the real editor control ----

class RealControlViewerTest : public FormulaViewerTest {
 protected:
  RealControlViewerTest() {
    control_.reset();
    extraLibraries_.push_back("ZeltValueObjects");
    extraLibraries_.push_back("FormulaObjectsX");
  }
};

TEST_P(RealControlViewerTest, ThePageHostsTheEditorControl) {
  setMode(2);
  TFormulaObjectViewer* v = open(model_);
  ASSERT_EQ(loaded_, S_OK);
  EXPECT_TRUE(boxes_.boxes.empty());
  EXPECT_TRUE(v->IsControlLoaded());
  ASSERT_NE(v->Form()->Manager(), nullptr);
  qx::ComPtr<IOleObject> ole;
  ASSERT_EQ(v->Form()->Manager()->QueryInterface(IID_IOleObject, ole.put_void()), S_OK);
  CLSID clsid{};
  EXPECT_EQ(ole->GetUserClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_FormulaObjectsX);
  EXPECT_TRUE(v->Form()->ErrorLabel->isHidden());
  // The editor shows the model's parameter, ready for editing.
  auto* grid = v->Form()->findChild<QTableView*>(QStringLiteral("FormulaGrid"));
  ASSERT_NE(grid, nullptr);
  // The model has one parameter but the grid has two rows: the parameter is expected in the
  // second, at index 1.
  ASSERT_EQ(grid->model()->rowCount(), 2);
  EXPECT_EQ(grid->model()->index(1, 2).data().toString(), QStringLiteral("Power"));
  EXPECT_NE(v->Form()->findChild<QWidget*>(QStringLiteral("FormulaToolBar")), nullptr);
  EXPECT_EQ(v->Form()->Manager()->Lock(), S_OK);
  EXPECT_EQ(v->Form()->Manager()->Unlock(), S_OK);
  // Loading the formulas must not count as an edit, or the user would be asked to save a page that
  // was only looked at.
  EXPECT_EQ(v->Form()->Manager()->IsDirty(), S_FALSE);
  // Read-only in analysis mode: no tool bar.
  setMode(1);
  v = open(model_);
  ASSERT_EQ(loaded_, S_OK);
  EXPECT_EQ(v->Form()->findChild<QWidget*>(QStringLiteral("FormulaToolBar")), nullptr);
  // The real control refuses Lock when it is read-only. Apply returns for this mode before it
  // calls Lock, so the refusal does not turn into E_PENDING.
  EXPECT_EQ(v->Form()->Manager()->Lock(), E_FAIL);
  EXPECT_EQ(v->UnbindFromObject(), S_OK);
  EXPECT_EQ(v->Form(), nullptr);
}

QXCLASS_BACKENDS(RealControlViewerTest);

}  // namespace
}  // namespace formulaviewer::test
