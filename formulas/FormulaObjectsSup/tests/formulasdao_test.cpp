// The formula data access in a real container with an archive (SQLite, and PostgreSQL when the test
// server runs): a machine model with its monitoring formulas (one parameter with two variables, a
// level region and a change region), an element model without formulas and a point.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FormulaObjectDO/formulaedit.h"
#include "FormulaObjects/formulaclasses.h"
#include "FormulaObjects/formulaobjects.h"
#include "FormulaObjectsSup/formulaobjectssup.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "archive_support.h"
#include "qx/comptr.h"
#include "qx/text.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcont/contsvc.h"
#include "qxcont/guids.h"
#include "qxdatcls/templates_settings.h"
#include "qxdatcls/trendfilters.h"

namespace fosup::daotest {
namespace {

using qxclass_test::ArchiveRowsTest;

// Takes over a string returned by a getter and frees it, so each returned pointer may be passed
// only once. Null gives an empty text.
std::string text(LPWSTR p) {
  std::string s = qx::toUtf8(p ? std::u16string(p) : std::u16string());
  CoTaskMemFree(p);
  return s;
}

// One log record, reduced to what the tests compare; entries() fills it from the event's numbered
// values and its source.
struct Entry {
  LONG message;
  LONG source;
  HRESULT hr;
  std::string path;
};

// Builds the same small model for each test. The tests edit what load() returns, save it through a
// newly requested dao(), and then check the result from outside: by the stored templates, the
// child names, the database rows or the log.
class FormulasDAOTest : public ArchiveRowsTest {
 protected:
  FormulasDAOTest() {
    extraLibraries_ = {"ZeltDict_DomainObjects", "FormulaObjectDO",   "FormulaObjectDbObj", "FormulaObjectsClass",
                       "StoreObjectPickerDO",    "FormulaObjectsSup", "ArvRegistry"};
    // Addresses, not values: the ids are still INVALID_OBJID here and get their values in
    // populate.
    kept_ = {&model_, &point_, &source_, &formulas_, &param_, &level_, &change_, &element_};
  }

  // Parents come first, since add needs the id of the object above. The model ends up with a
  // point, whose parameter serves as the data source, and a formulas node, whose parameter has two
  // regions.
  void populate() override {
    const OBJID models = add(root(), u"Models", CLSID_MachineRootNode);
    model_ = add(models, u"Pump model", CLSID_MachineModelNode);
    point_ = add(model_, u"Casing", CLSID_PointNode);
    source_ = add(point_, u"Velocity", CLSID_RetentionParam);
    formulas_ = add(model_, u"Monitoring Formulas", CLSID_MonitoringFormulas);
    param_ = add(formulas_, u"Power", CLSID_CalculatedParam);
    // The settings are read, edited and completed with the variables before SetDataTemplate writes
    // them back in one step.
    auto s = settings(param_);
    ASSERT_TRUE(s);
    s->SetComment(u"shaft power");
    s->SetFormula(u"A*2");
    // This 7 returns twice in the load test, as the parameter's unit and as the number of its
    // first variable.
    s->GetBlock()->unit_type_id = 7;
    qx::ComPtr<IZeltCommon_ObjectRefArray> vars;
    ASSERT_EQ(CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltCommon_ObjectRefArray,
                               vars.put_void()),
              S_OK);
    // The second variable gets an invalid source on purpose: loading must give it an empty path
    // and name and must not fail.
    const OBJID none = INVALID_OBJID;
    for (const OBJID* src : {static_cast<const OBJID*>(&source_), &none}) {
      qx::ComPtr<IFormulaObject_Variable> v;
      ASSERT_EQ(CoCreateInstance(CLSID_CFormulaObject_Variable_DO_Impl, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IFormulaObject_Variable, v.put_void()),
                S_OK);
      // The addresses are compared, so A belongs to the real source and B to the invalid one.
      v->SetName(src == &source_ ? u"A" : u"B");
      v->SetComment(u"c");
      v->SetType(1);
      v->SetDimension(0);
      v->SetSourceId(src);
      ASSERT_EQ(vars->Add(v.get()), S_OK);
    }
    ASSERT_EQ(s->SetVariables(vars.get()), S_OK);
    ASSERT_EQ(openObject<IDataStorage>(param_, IID_IDataStorage)->SetDataTemplate(s.get()), S_OK);
    level_ = add(param_, u"Levels", CLSID_ParamRegionAbsVal);
    // Only the high alarm of 10 and the high warning of 8 are set. The two zeros are not covered
    // by the mask and must be reported as missing, not as levels of 0.
    setRegion(level_, 0x01 | 0x02, {10.f, 8.f, 0.f, 0.f}, 0);
    change_ = add(param_, u"Change", CLSID_ParamRegionAbsDiff);
    // Only the low warning of 3 is set, the unusual case in which the editor has to take its
    // change level from there.
    setRegion(change_, 0x04, {0.f, 0.f, 3.f, 0.f}, 0);
    const OBJID elements = add(root(), u"Elements", CLSID_ElementRootNode);
    // Stays without a formulas node, for the test that loads and saves nothing.
    element_ = add(elements, u"Bearing model", CLSID_ElemModelNode);
  }

  qx::ComPtr<IFormulaObject_Settings> settings(const OBJID& param) {
    return retTemplate<IFormulaObject_Settings>(param, IID_IFormulaObject_Settings);
  }
  // Levels in record order: high alarm, high warning, low warning, low alarm.
  void setRegion(const OBJID& id, ULONG mask, std::vector<float> levels, LONG days) {
    auto t = retTemplate<IParamRegionTemplate>(id, IID_IParamRegionTemplate);
    ASSERT_TRUE(t);
    // GetPtr gives access to the template's own record, so the assignments below change it
    // directly; SetDataTemplate then stores it.
    PARAMREGIONREC_tag* r = t->GetPtr();
    r->high_alarm_level = levels[0];
    r->high_warning_level = levels[1];
    r->low_warning_level = levels[2];
    r->low_alarm_level = levels[3];
    r->time_interval = days;
    // The mask says which levels count: 0x01 the high alarm, 0x02 the high warning, 0x04 the low
    // warning. A level without its bit is regarded as not set, whatever its number.
    r->Flags = mask;
    t->SetChanged(0x3C | 0x40);
    ASSERT_EQ(openObject<IDataStorage>(id, IID_IDataStorage)->SetDataTemplate(t.get()), S_OK);
  }
  // Returns a copy. If the template cannot be read, the record is all zeros, and a test then fails
  // on its comparison instead of on a null pointer.
  PARAMREGIONREC_tag region(const OBJID& id) {
    auto t = retTemplate<IParamRegionTemplate>(id, IID_IParamRegionTemplate);
    return t ? *t->GetPtr() : PARAMREGIONREC_tag{};
  }

  // Requests the data access from the opened object, which binds it to that object.
  // CoCreateInstance gives an unbound one, as AnUnboundObjectAborts shows. An object that does not
  // open is reported through E_FAIL.
  qx::ComPtr<IMonitoringFormulasDAO> dao(const OBJID& id) {
    auto object = openObject<IObjectInterface>(id, IID_IObjectInterface);
    qx::ComPtr<IMonitoringFormulasDAO> d;
    EXPECT_EQ(object ? object->GetObjectInterface(CLSID_MonitoringFormulasDAO, IID_IMonitoringFormulasDAO, d.put_void())
                     : E_FAIL,
              S_OK);
    return d;
  }
  qx::ComPtr<IZeltCommon_ObjectRefArray> load(const OBJID& id) {
    qx::ComPtr<IZeltCommon_ObjectRefArray> a;
    EXPECT_EQ(dao(id)->LoadFormulas(IID_IZeltCommon_ObjectRefArray, a.put_void()), S_OK);
    return a;
  }
  // Takes the interface id from the type, so that the two cannot disagree.
  template <class I>
  static qx::ComPtr<I> at(IZeltCommon_ObjectRefArray* a, ULONG i) {
    qx::ComPtr<I> p;
    EXPECT_EQ(a->getAt(i, QX_UUIDOF(I), p.put_void()), S_OK);
    return p;
  }
  static LONG stateOf(IUnknown* o) {
    qx::ComPtr<IFormulaObjectsEdit_Object> e;
    // Remains -1 when the object has no edit interface.
    LONG s = -1;
    if (SUCCEEDED(o->QueryInterface(IID_IFormulaObjectsEdit_Object, e.put_void()))) e->GetState(&s);
    return s;
  }
  // The tests mark an edited object explicitly, and with an edited region also the parameter that
  // holds it.
  static void setState(IUnknown* o, LONG state) {
    qx::ComPtr<IFormulaObjectsEdit_Object> e;
    ASSERT_EQ(o->QueryInterface(IID_IFormulaObjectsEdit_Object, e.put_void()), S_OK);
    ASSERT_EQ(e->SetState(state), S_OK);
  }
  std::vector<std::string> childNames(const OBJID& id) {
    qx::ObjInfoHolder info;
    EXPECT_EQ(c_->EnumChildren(&id, F_OBJINFO_NAME, info.get()), S_OK);
    std::vector<std::string> out;
    for (const auto& n : info.names()) out.push_back(qx::toUtf8(n));
    return out;
  }
  // The records of the formula data access in the container's log, oldest first.
  std::vector<Entry> entries() {
    std::vector<Entry> out;
    qx::ComPtr<IContainerSystemObjects> sys;
    qx::ComPtr<IReadEventLog> reader;
    if (FAILED(c_->QueryInterface(IID_IContainerSystemObjects, sys.put_void())) ||
        FAILED(sys->GetSystemObject(CLSID_EventLog, IID_IReadEventLog, reader.put_void())) || !reader)
      return out;
    qx::ComPtr<IUnknown> any;
    if (FAILED(reader->Read(0x7FFFFFFFFFFFFFFFLL, 100, 0, 0xFFFFFF00, nullptr, 0, any.put())) || !any) return out;
    qx::ComPtr<IEventLog_EnumEvents> list;
    any->QueryInterface(IID_IEventLog_EnumEvents, list.put_void());
    // Runs from the last index down to 0, which turns the log's newest-first order around. The
    // test comes before the decrement, so the unsigned counter ends at 0 without a wrong access.
    for (DWORD i = list ? list->GetCount() : 0; i-- > 0;) {
      // The container's log also takes records of other types, which are left out here.
      if (list->GetType(i) != 0x2400) continue;
      out.push_back({list->GetValue3(i), list->GetValue4(i), list->GetValue2(i),
                     qx::toUtf8(list->GetSource(i) ? list->GetSource(i) : u"")});
    }
    return out;
  }

  OBJID model_ = INVALID_OBJID, point_ = INVALID_OBJID, source_ = INVALID_OBJID, formulas_ = INVALID_OBJID;
  OBJID param_ = INVALID_OBJID, level_ = INVALID_OBJID, change_ = INVALID_OBJID, element_ = INVALID_OBJID;
};

// Reads the fixture back and compares each part with what populate stored, including the parts
// that must be reported as missing.
TEST_P(FormulasDAOTest, LoadsParametersWithVariablesAndRegionsUnchanged) {
  auto params = load(model_);
  ASSERT_TRUE(params);
  ASSERT_EQ(params->GetCount(), 1u);
  auto p = at<IFormulaObjectsEdit_Param>(params.get(), 0);
  LPWSTR t = nullptr;
  p->GetName(&t);
  EXPECT_EQ(text(t), "Power");
  p->GetDisplayName(&t);
  // The display name is an icon name here, not the text "Power".
  EXPECT_EQ(text(t), "ICON_CALCULATED_PARAM");
  p->GetFormula(&t);
  EXPECT_EQ(text(t), "A*2");
  p->GetComment(&t);
  EXPECT_EQ(text(t), "shaft power");
  // Starts at 1, so that the 0 expected below proves the getter wrote it.
  LONG unit = 0, modified = 1;
  p->GetUnit(&unit);
  EXPECT_EQ(unit, 7);
  p->GetNameModified(&modified);
  EXPECT_EQ(modified, 0);
  EXPECT_EQ(stateOf(p.get()), EDIT_STATE_UNCHANGED);
  qx::ComPtr<IFormulaObjectsEdit_Object> edit;
  ASSERT_EQ(p->QueryInterface(IID_IFormulaObjectsEdit_Object, edit.put_void()), S_OK);
  OBJID id = INVALID_OBJID;
  edit->GetObjectId(&id);
  // The loaded object carries the id of the stored one.
  EXPECT_EQ(id, param_);

  qx::ComPtr<IZeltCommon_ObjectRefArray> vars;
  ASSERT_EQ(p->GetVariables(IID_IZeltCommon_ObjectRefArray, vars.put_void()), S_OK);
  ASSERT_EQ(vars->GetCount(), 2u);
  auto a = at<IFormulaObjectsEdit_Variable>(vars.get(), 0);
  a->GetSourcePath(&t);
  // The full path from the container's root, with two leading backslashes.
  EXPECT_EQ(text(t), "\\\\Models\\Pump model\\Casing\\Velocity");
  a->GetSourceName(&t);
  EXPECT_FALSE(text(t).empty());
  LONG number = 0;
  a->GetNumber(&number);
  EXPECT_EQ(number, 7);  // the settings block's fourth word
  EXPECT_EQ(stateOf(a.get()), EDIT_STATE_UNCHANGED);
  auto b = at<IFormulaObjectsEdit_Variable>(vars.get(), 1);  // the invalid source
  b->GetSourcePath(&t);
  EXPECT_EQ(text(t), "");
  b->GetSourceName(&t);
  EXPECT_EQ(text(t), "");

  qx::ComPtr<IFormulaObjectsEdit_AbsLevelRegion> level;
  ASSERT_EQ(p->GetAbsLevelRegion(IID_IFormulaObjectsEdit_AbsLevelRegion, level.put_void()), S_OK);
  FLOAT v = 0;
  EXPECT_EQ(level->GetHighAlarmLevel(&v), S_OK);
  EXPECT_EQ(v, 10.f);
  EXPECT_EQ(level->GetHighWarningLevel(&v), S_OK);
  EXPECT_EQ(v, 8.f);
  // The low alarm's bit is not in the mask, and E_POINTER is how a level that is not set is
  // reported.
  EXPECT_EQ(level->GetLowAlarmLevel(&v), E_POINTER);
  EXPECT_EQ(stateOf(level.get()), EDIT_STATE_UNCHANGED);
  // A change region with only a low warning level shows it as its change level.
  qx::ComPtr<IFormulaObjectsEdit_AbsDiffRegion> change;
  ASSERT_EQ(p->GetAbsDiffRegion(IID_IFormulaObjectsEdit_AbsDiffRegion, change.put_void()), S_OK);
  EXPECT_EQ(change->GetChangeLevel(&v), S_OK);
  EXPECT_EQ(v, 3.f);
  LONG days = 0;
  // The region was stored without an interval, so there is no number of days to return.
  EXPECT_EQ(change->GetDays(&days), E_POINTER);
  qx::ComPtr<IUnknown> none;
  // A region that does not exist at all is reported by the same code as a missing level.
  EXPECT_EQ(p->GetRelDiffRegion(IID_IUnknown, none.put_void()), E_POINTER);
}

TEST_P(FormulasDAOTest, WithoutFormulasLoadIsFalseAndAnEmptySaveLeavesNoNode) {
  auto d = dao(element_);
  // A marker that is never followed as a pointer. It shows that LoadFormulas with S_FALSE leaves
  // the caller's variable alone and does not even set it to null.
  void* untouched = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(d->LoadFormulas(IID_IUnknown, &untouched), S_FALSE);
  EXPECT_EQ(untouched, reinterpret_cast<void*>(0x1));
  qx::ComPtr<IZeltCommon_ObjectRefArray> empty;
  ASSERT_EQ(CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltCommon_ObjectRefArray,
                             empty.put_void()),
            S_OK);
  // Saving an empty list must not create a formulas node just to leave it empty.
  EXPECT_EQ(d->SaveFormulas(empty.get()), S_OK);
  EXPECT_TRUE(childNames(element_).empty());
  EXPECT_TRUE(entries().empty());
}

TEST_P(FormulasDAOTest, DeletingTheOnlyParameterRemovesTheFormulasNode) {
  auto params = load(model_);
  // The parameter stays in the array and is only marked; the save reads the deletion from the
  // state.
  setState(at<IUnknown>(params.get(), 0).get(), EDIT_STATE_DELETED);
  EXPECT_EQ(dao(model_)->SaveFormulas(params.get()), S_OK);
  // The formulas node goes with its last parameter, while the point next to it stays.
  EXPECT_EQ(childNames(model_), std::vector<std::string>{"Casing"});
  EXPECT_EQ(stateOf(at<IUnknown>(params.get(), 0).get()),
            EDIT_STATE_DELETED);  // passed in unchanged
}

TEST_P(FormulasDAOTest, ARenameAndAClearedWarningAreWrittenBack) {
  // Read before the edit, to show later that clearing the level changes its flag and not its
  // number.
  const float oldWarning = region(level_).high_warning_level;
  auto params = load(model_);
  auto p = at<IFormulaObjectsEdit_Param>(params.get(), 0);
  ASSERT_EQ(p->SetName(u"Shaft power"), S_OK);
  qx::ComPtr<IFormulaObjectsEdit_AbsLevelRegion> level;
  ASSERT_EQ(p->GetAbsLevelRegion(IID_IFormulaObjectsEdit_AbsLevelRegion, level.put_void()), S_OK);
  ASSERT_EQ(level->ClearHighWarningLevel(), S_OK);
  // Both marks are set: the region's for the cleared level and the parameter's for the new name.
  setState(level.get(), EDIT_STATE_MODIFIED);
  setState(p.get(), EDIT_STATE_MODIFIED);
  EXPECT_EQ(dao(model_)->SaveFormulas(params.get()), S_OK);
  EXPECT_EQ(childNames(formulas_), std::vector<std::string>{"Shaft power"});
  // The name is kept in two places, as the object's name in the container and in the settings
  // template. A rename has to reach both.
  EXPECT_EQ(qx::toUtf8(settings(param_)->GetName()), "Shaft power");
  const PARAMREGIONREC_tag r = region(level_);
  // The mask was 0x01 | 0x02 = 0x03; without the warning's bit 0x01 is left.
  EXPECT_EQ(r.Flags & 0x0F, 0x01u);
  EXPECT_EQ(r.high_warning_level, oldWarning);  // the word keeps its value
  EXPECT_EQ(r.high_alarm_level, 10.f);
}

// A change region stored with warning levels (the points grid keeps a change level D as W+ D and
// W- -D) keeps them when the editor writes its own change level: they are that tool's.
TEST_P(FormulasDAOTest, AWrittenChangeRegionKeepsTheLevelsOfOtherTools) {
  // Reads the row directly from the database table, without the record in the container, because
  // only there does a level that is not set show up as NULL.
  const std::u16string levels = u"SELECT high_alarm_level AS ha, high_warning_level AS hw, low_warning_level AS lw, "
                                u"low_alarm_level AS la FROM tparam_regions WHERE param_region_id = " +
                                qx::toUtf16(std::to_string(tagOf(change_)));
  // Joins the four columns into one text in the order high alarm, high warning, low warning, low
  // alarm.
  auto stored = [&] {
    return column(levels, u"ha") + " " + column(levels, u"hw") + " " + column(levels, u"lw") + " " +
           column(levels, u"la");
  };
  // The editor's new change level, then no change level at all.
  const std::pair<bool, std::string> cases[] = {{true, "7 5 -5 NULL"}, {false, "NULL 5 -5 NULL"}};
  for (const auto& [set, expected] : cases) {
    SCOPED_TRACE(set ? "a new level" : "the level cleared");
    // Puts the region back to the other tool's state, warnings of 5 and -5 and no alarm, so that
    // the second case does not see the 7 saved by the first.
    setRegion(change_, 0x02 | 0x04, {0.f, 5.f, -5.f, 0.f}, 0);
    ASSERT_EQ(update(change_), S_OK);
    auto params = load(model_);
    auto p = at<IFormulaObjectsEdit_Param>(params.get(), 0);
    qx::ComPtr<IFormulaObjectsEdit_AbsDiffRegion> change;
    ASSERT_EQ(p->GetAbsDiffRegion(IID_IFormulaObjectsEdit_AbsDiffRegion, change.put_void()), S_OK);
    ASSERT_EQ(set ? change->SetChangeLevel(7.f) : change->ClearChangeLevel(), S_OK);
    setState(change.get(), EDIT_STATE_MODIFIED);
    setState(p.get(), EDIT_STATE_MODIFIED);
    EXPECT_EQ(dao(model_)->SaveFormulas(params.get()), S_OK);
    // The editor's own change level is the high alarm. Setting it adds 0x01 to 0x06 and gives
    // 0x07; clearing it leaves the 0x06 of the warnings.
    EXPECT_EQ(region(change_).Flags & 0x0F, set ? 0x07u : 0x06u);
    EXPECT_EQ(stored(), expected);
    // Loaded again, the editor shows a level in force (the warning when its own is cleared).
    auto again = at<IFormulaObjectsEdit_Param>(load(model_).get(), 0);
    qx::ComPtr<IFormulaObjectsEdit_AbsDiffRegion> shown;
    ASSERT_EQ(again->GetAbsDiffRegion(IID_IFormulaObjectsEdit_AbsDiffRegion, shown.put_void()), S_OK);
    FLOAT v = 0;
    EXPECT_EQ(shown->GetChangeLevel(&v), S_OK);
    // With the alarm set its 7 is shown. Once it is cleared, the high warning of 5 takes its
    // place, so the region does not look empty.
    EXPECT_EQ(v, set ? 7.f : 5.f);
  }
}

// The page does not show a region's switch: saving the levels of regions switched off elsewhere
// leaves them off, in the record and in the database.
TEST_P(FormulasDAOTest, SavedLevelsLeaveARegionSwitchedOffOff) {
  // Switches off both regions before loading, in the record and, through update, in the database.
  for (const OBJID* id : {&level_, &change_}) {
    auto t = retTemplate<IParamRegionTemplate>(*id, IID_IParamRegionTemplate);
    ASSERT_TRUE(t);
    t->GetPtr()->is_active = 0;
    t->SetChanged(CH_PARAMREGION_is_active);
    ASSERT_EQ(openObject<IDataStorage>(*id, IID_IDataStorage)->SetDataTemplate(t.get()), S_OK);
    ASSERT_EQ(update(*id), S_OK);
  }
  auto params = load(model_);
  auto p = at<IFormulaObjectsEdit_Param>(params.get(), 0);
  qx::ComPtr<IFormulaObjectsEdit_AbsLevelRegion> level;
  ASSERT_EQ(p->GetAbsLevelRegion(IID_IFormulaObjectsEdit_AbsLevelRegion, level.put_void()), S_OK);
  // Only levels are edited from here on; the switch is not touched, so a save that wrote a default
  // for it would be noticed below.
  ASSERT_EQ(level->SetHighAlarmLevel(12.f), S_OK);
  setState(level.get(), EDIT_STATE_MODIFIED);
  qx::ComPtr<IFormulaObjectsEdit_AbsDiffRegion> change;
  ASSERT_EQ(p->GetAbsDiffRegion(IID_IFormulaObjectsEdit_AbsDiffRegion, change.put_void()), S_OK);
  ASSERT_EQ(change->SetChangeLevel(4.f), S_OK);
  setState(change.get(), EDIT_STATE_MODIFIED);
  setState(p.get(), EDIT_STATE_MODIFIED);
  EXPECT_EQ(dao(model_)->SaveFormulas(params.get()), S_OK);
  EXPECT_EQ(region(level_).high_alarm_level, 12.f);
  // The change level of 4 is stored as the high alarm.
  EXPECT_EQ(region(change_).high_alarm_level, 4.f);
  for (const OBJID* id : {&level_, &change_}) {
    EXPECT_EQ(region(*id).is_active, 0);
    const std::string active = column(u"SELECT is_active AS a FROM tparam_regions WHERE param_region_id = " +
                                          qx::toUtf16(std::to_string(tagOf(*id))),
                                      u"a");
    // The text of a false value depends on the database, so the usual spellings are all accepted.
    EXPECT_TRUE(active == "0" || active == "false" || active == "f") << active;
  }
  EXPECT_TRUE(entries().empty());
}

TEST_P(FormulasDAOTest, NamesPassedOnBetweenParametersAreSaved) {
  // A parameter may take the name another one gives up in the same save, whatever their order;
  // two that exchange their names too. Renamed in array order, the first rename met the name
  // still held by the other parameter and the save failed, every time.
  add(formulas_, u"Torque", CLSID_CalculatedParam);
  // With the fixture's "Power" there are now three parameters, loaded in the order Power, Torque,
  // Speed.
  add(formulas_, u"Speed", CLSID_CalculatedParam);
  struct Case {
    const char16_t* names[3];  // the new names in array order, each case from the last one's result
    std::vector<std::string> saved;
  } cases[] = {
      {{u"Torque", u"Flow", u"Speed"}, {"Torque", "Flow", "Speed"}},    // the first takes the second's name
      {{u"Power", u"Torque", u"Speed"}, {"Power", "Torque", "Speed"}},  // the second takes the first's
      {{u"Speed", u"Power", u"Torque"}, {"Speed", "Power", "Torque"}},  // a ring of three
      {{u"Power", u"Speed", u"Torque"}, {"Power", "Speed", "Torque"}},  // an exchange, one name kept
  };
  // The cases build on each other: the first starts from Power, Torque, Speed and leaves Torque,
  // Flow, Speed, from which the second starts. Changing their order would change which names
  // collide.
  for (const Case& c : cases) {
    auto params = load(model_);
    ASSERT_EQ(params->GetCount(), 3u);
    std::vector<std::string> before;
    for (ULONG i = 0; i < 3; ++i) {
      auto p = at<IFormulaObjectsEdit_Param>(params.get(), i);
      LPWSTR name = nullptr;
      p->GetName(&name);
      before.push_back(text(name));
      // Only a parameter whose name really changes is renamed and marked. The others go into the
      // save as unchanged, but still hold their names.
      if (qx::toUtf16(before.back()) != c.names[i]) {
        ASSERT_EQ(p->SetName(c.names[i]), S_OK);
        setState(p.get(), EDIT_STATE_MODIFIED);
      }
    }
    EXPECT_EQ(dao(model_)->SaveFormulas(params.get()), S_OK) << c.saved[0];
    auto again = load(model_);
    ASSERT_EQ(again->GetCount(), 3u);
    // Collected separately, from the loaded parameter and from the settings template of the same
    // object; both must follow the rename.
    std::vector<std::string> names, stored;
    for (ULONG i = 0; i < 3; ++i) {
      auto p = at<IFormulaObjectsEdit_Param>(again.get(), i);
      LPWSTR name = nullptr;
      p->GetName(&name);
      names.push_back(text(name));
      qx::ComPtr<IFormulaObjectsEdit_Object> edit;
      ASSERT_EQ(p->QueryInterface(IID_IFormulaObjectsEdit_Object, edit.put_void()), S_OK);
      OBJID id = INVALID_OBJID;
      edit->GetObjectId(&id);
      stored.push_back(qx::toUtf8(settings(id)->GetName()));
    }
    EXPECT_EQ(names, c.saved);
    EXPECT_EQ(stored, c.saved);
  }
  // No case may leave an error record in the log, not even for a collision that was resolved
  // afterwards.
  EXPECT_TRUE(entries().empty());
}

TEST_P(FormulasDAOTest, ANewParameterIsCreatedWithItsRegion) {
  auto params = load(model_);
  // Created on its own and not through the container, so it has no stored object until the save.
  qx::ComPtr<IFormulaObjectsEdit_Param> p;
  ASSERT_EQ(CoCreateInstance(CLSID_CFormulaObject_EditParam_Impl, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IFormulaObjectsEdit_Param, p.put_void()),
            S_OK);
  p->SetName(u"Torque");
  p->SetFormula(u"1");
  p->SetUnit(3);
  qx::ComPtr<IFormulaObjectsEdit_RelDiffRegion> rel;
  ASSERT_EQ(CoCreateInstance(CLSID_CFormulaObject_RelDiffRegion_Impl, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IFormulaObjectsEdit_RelDiffRegion, rel.put_void()),
            S_OK);
  // A relative change of 25 over a base of 30 days.
  rel->SetChangeLevel(25.f);
  rel->SetDays(30);
  // The region has a state of its own, and is marked as new just like the parameter that holds it.
  setState(rel.get(), EDIT_STATE_NEW);
  p->SetRelDiffRegion(rel.get());
  setState(p.get(), EDIT_STATE_NEW);
  // Added to the loaded array, so the same save receives the unchanged "Power" and the new
  // "Torque".
  ASSERT_EQ(params->Add(p.get()), S_OK);
  EXPECT_EQ(dao(model_)->SaveFormulas(params.get()), S_OK);
  EXPECT_EQ(childNames(formulas_), (std::vector<std::string>{"Power", "Torque"}));

  // The region is named with its string in the server's language (the user's without a setting).
  const OBJID torqueId = [&] {
    // The save assigns the id of the new object, so it is looked up by its path.
    OBJID id = INVALID_OBJID;
    EXPECT_EQ(c_->FindByPath(u"\\\\Models\\Pump model\\Monitoring Formulas\\Torque", nullptr, &id, nullptr), S_OK);
    return id;
  }();
  const std::vector<std::string> regionNames = childNames(torqueId);
  // Only the relative region was given; the other two kinds must not be created.
  ASSERT_EQ(regionNames.size(), 1u);
  // Either language is accepted, because the name depends on the settings of the machine that runs
  // the test.
  EXPECT_TRUE(regionNames[0] == "Relative change of alarm level" ||
              regionNames[0] == "Уставка на относительное изменение")
      << regionNames[0];
  // The region record keeps its base interval in seconds, as the region objects and the points
  // grid read it.
  OBJID regionId = INVALID_OBJID;
  ASSERT_EQ(c_->FindByPath((u"\\\\Models\\Pump model\\Monitoring Formulas\\Torque\\" + qx::toUtf16(regionNames[0])).c_str(),
                           nullptr, &regionId, nullptr),
            S_OK);
  EXPECT_EQ(region(regionId).is_active, 1);  // a region the page makes is in force
  // The editor counts in days and the record in seconds: 30 days become 2592000, and loading turns
  // them back into 30.
  EXPECT_EQ(region(regionId).time_interval, 30 * 86400);
  EXPECT_TRUE(region(regionId).Flags & PARAMREGION_FLAG_time_interval);
  auto again = load(model_);
  ASSERT_EQ(again->GetCount(), 2u);
  // The new parameter comes after "Power", which keeps index 0.
  auto torque = at<IFormulaObjectsEdit_Param>(again.get(), 1);
  LONG unit = 0;
  torque->GetUnit(&unit);
  EXPECT_EQ(unit, 3);
  qx::ComPtr<IFormulaObjectsEdit_RelDiffRegion> back;
  ASSERT_EQ(torque->GetRelDiffRegion(IID_IFormulaObjectsEdit_RelDiffRegion, back.put_void()), S_OK);
  FLOAT v = 0;
  LONG days = 0;
  EXPECT_EQ(back->GetChangeLevel(&v), S_OK);
  EXPECT_EQ(v, 25.f);
  EXPECT_EQ(back->GetDays(&days), S_OK);
  EXPECT_EQ(days, 30);
}

TEST_P(FormulasDAOTest, BadCallsFailWithOneRecordEach) {
  // The data access can be requested from a point too; the refusal comes only with the calls
  // themselves.
  auto d = dao(point_);  // neither a machine model nor an element model
  qx::ComPtr<IUnknown> out;
  EXPECT_EQ(d->LoadFormulas(IID_IUnknown, out.put_void()), E_INVALIDARG);
  EXPECT_EQ(d->SaveFormulas(nullptr), E_INVALIDARG);
  auto m = dao(model_);
  EXPECT_EQ(m->LoadFormulas(IID_IUnknown, nullptr), E_INVALIDARG);
  EXPECT_EQ(m->SaveFormulas(nullptr), E_INVALIDARG);
  const std::vector<Entry> e = entries();
  ASSERT_EQ(e.size(), 4u);
  for (size_t i = 0; i < e.size(); ++i) {
    // The first two records are those of the point, the other two those of the model. Since a null
    // save on the point gives 3914 like its load, the kind of object is checked before the
    // argument.
    EXPECT_EQ(e[i].message, i < 2 ? 3914 : 3906) << i;
    EXPECT_EQ(e[i].source, 3905) << i;
    EXPECT_EQ(e[i].hr, E_INVALIDARG) << i;
  }
  // On the point there is no formulas node to name, so the path is empty; on the model the record
  // names that node.
  EXPECT_EQ(e[0].path, "");
  EXPECT_EQ(e[2].path, "\\\\Models\\Pump model\\Monitoring Formulas");
}

TEST_P(FormulasDAOTest, AnUnboundObjectAborts) {
  qx::ComPtr<IMonitoringFormulasDAO> d;
  // Created directly by its class, so nothing has given it a container or an object.
  ASSERT_EQ(CoCreateInstance(CLSID_MonitoringFormulasDAO, nullptr, CLSCTX_INPROC_SERVER, IID_IMonitoringFormulasDAO,
                             d.put_void()),
            S_OK);
  qx::ComPtr<IUnknown> out;
  EXPECT_EQ(d->LoadFormulas(IID_IUnknown, out.put_void()), E_ABORT);
  // The argument is invalid as well, but E_ABORT shows that the binding is checked first.
  EXPECT_EQ(d->SaveFormulas(nullptr), E_ABORT);
}

// Supplies the parameter values for the TEST_P cases above; without them these tests would not be
// run.
QXCLASS_BACKENDS(FormulasDAOTest);

}  // namespace
}  // namespace fosup::daotest
