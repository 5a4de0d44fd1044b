// The inspections editor's data access in real containers of the registered components: the
// archive on SQLite and on PostgreSQL, a machine whose model has a point with two stored
// parameters (one of a unit of the first list), inspections written with the measurement
// builder, and the data access as the machine hands it out.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTableWidget>
#include <QTreeWidget>

#include <cstring>
#include <string>
#include <vector>

#include "SurveyEditDAO/SurveyEditDAO.h"
#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "archive_support.h"
#include "qx/com.h"
#include "qx/oleauto.h"
#include "qx/proxystub.h"
#include "qx/qt_app.h"
#include "qx/testing.h"
#include "qx/resource.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "qxbasecf/qxbasecf.h"
#include "qxbasecf/userprop.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxdao/testing/measurements.h"
#include "qxdao/timewindow.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/dbobjects.h"
#include "qxfw/intervprofile.h"
#include "qxfw/registry.h"
#include "inspeditor.h"
#include "surveyedit.h"

namespace surveyedittest {
namespace {

using qx::dao::testing::MeasurementBuilder;
using qxclass_test::ArchiveRowsTest;

// One day in the 100 ns ticks of a FILETIME. Fractions of it serve as times of day below: kDay / 2
// is noon and kDay / 3 is 08:00.
const LONGLONG kDay = tovik_interval::kTicksPerDay;
// Days are days of January 2026. The high half is widened to 64 bits before the shift, because
// shifting a 32-bit DWORD by 32 is undefined.
LONGLONG ticks(int day, LONGLONG timeOfDay = 0) {
  const FILETIME t = tovik_interval::FromCivil(2026, 1, day, timeOfDay);
  return static_cast<LONGLONG>((uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime);
}
// The inverse of ticks(). FILETIME holds its low half first, so the narrowing cast that keeps the
// low 32 bits comes first and the shifted high half second.
FILETIME fileTime(LONGLONG t) { return {static_cast<DWORD>(t), static_cast<DWORD>(static_cast<uint64_t>(t) >> 32)}; }

// One inspection as listed: id, comment, date.
struct Listed {
  LONG id;
  // Holds "<no user data>" when the entry carried no readable user data, so that a missing object
  // is told apart from an empty comment.
  std::string comment;
  DATE time;
};

// The fixture's ids come by two routes. The object ids are set in populate() and registered in
// kept_ by the constructor; the event ids are plain LONGs outside that list, so SetUp() reads them
// back from the database for each test.
class SurveyEditTest : public ArchiveRowsTest {
 protected:
  SurveyEditTest() {
    extraLibraries_ = {"ZeltDict_DomainObjects", "FormulaObjectDO",   "FormulaObjectDbObj", "FormulaObjectsClass",
                       "StoreObjectPickerDO",    "FormulaObjectsSup", "SurveyDataShuttle",  "SurveyDataRecalcDAO",
                       "SurveyEditDAO",          "ZeltErrorInfo",     "ZeltDict_AutomationObjects", "QXScriptEngine"};
    // Registered by address, so populate() can fill the members later. An object id newly assigned
    // in populate() and used by the tests belongs in this list too.
    for (OBJID* id : {&plants_, &plant_, &models_, &model_, &point_, &speed_, &level_, &machine_, &empty_})
      kept_.push_back(id);
  }

  // Order matters here: the model gets its point and parameters before the machine is linked to
  // it, and the event rows come last because they need the database keys of the objects. An ASSERT
  // that fails returns from this method only, so SetUp() has to check for it.
  void populate() override {
    add(root(), u"Reference data", CLSID_RefData);
    // Unit and group texts are stored per language, so the rows are written under the language id
    // the resource loader reports.
    const std::u16string lang = qx::toUtf16(std::to_string(TResLoader().Language()));
    struct Unit {
      const char16_t *id, *group, *name, *abbrev;
    };
    // The group decides the array a parameter is read into: the first array takes the units of
    // group 13. Speed, in unit 201 (Hz), therefore lands in the first array, and Level, in unit
    // 102 (mm/s) of group 22, in the second.
    for (const Unit& u : {Unit{u"102", u"22", u"Velocity", u"mm/s"}, Unit{u"201", u"13", u"Frequency", u"Hz"}}) {
      execute(std::u16string(u"INSERT INTO tunit_types (unit_type_id, locale_id, unit_type_name, unit_type_abbrev) "
                             u"VALUES (") +
              u.id + u", " + lang + u", '" + u.name + u"', '" + u.abbrev + u"')");
      execute(std::u16string(u"INSERT INTO tunit_type_group_links (unit_type_id, unit_group_type_id) VALUES (") +
              u.id + u", " + u.group + u")");
      execute(std::u16string(u"INSERT INTO tunit_type_notation_links (unit_type_id, notation_type_id) VALUES (") +
              u.id + u", 1)");
    }
    for (const char16_t* group : {u"13", u"22"})
      execute(std::u16string(u"INSERT INTO tunit_group_types (unit_group_type_id, locale_id, unit_group_type_name, "
                             u"unit_group_type_symbol) VALUES (") +
              group + u", " + lang + u", 'Group " + group + u"', 'g')");
    plants_ = add(root(), u"Plants", CLSID_PlantRootNode);
    models_ = add(root(), u"Models", CLSID_MachineRootNode);
    model_ = add(models_, u"Pump model", CLSID_MachineModelNode);
    point_ = add(model_, u"Casing", CLSID_PointNode);
    speed_ = param(u"Speed", 201);
    level_ = param(u"Level", 102);
    plant_ = add(plants_, u"Plant", CLSID_PlantNode);
    machine_ = add(plant_, u"Pump", CLSID_MachineNode);
    ASSERT_EQ(update(machine_), S_OK);
    OBJID instance{};
    // The machine has no points of its own; it gets Casing with Speed and Level through this link.
    // The Idle machine below is left without a link and so stands for a machine without points.
    ASSERT_EQ(c_->CreateLink(&machine_, u"Pump model", &model_, INVALID_GUID, &instance), S_OK);
    empty_ = add(plant_, u"Idle", CLSID_MachineNode);
    ASSERT_EQ(update(empty_), S_OK);

    const qx::ComPtr<IARVConnection> conn = connection();
    MeasurementBuilder b(conn.get());
    // The tag of an object id is the database key its rows go by. The same tag is what SetUp()
    // selects on and what the tests expect in point_setting_id and param_setting_id.
    const LONG m = static_cast<LONG>(tagOf(machine_));
    // The four times are picked for the window tests: day 1 at 00:00:00, day 2 at noon, day 3 at
    // 23:59:59 and day 4 at 00:00:00. With a window from day 1 to day 3 the first lies on the
    // lower bound, the third in the last second, and the fourth one second after the third.
    e1_ = b.machineEvent(m, ticks(1));
    e2_ = b.machineEvent(m, ticks(2, kDay / 2));
    e3_ = b.machineEvent(m, ticks(3, kDay - tovik_interval::kTicksPerSecond));
    e4_ = b.machineEvent(m, ticks(4));
    // An event that exists but is stored under the plant's key, so it is no inspection of the
    // machine. The tests use it to see that writes to another owner's event are refused.
    other_ = b.machineEvent(static_cast<LONG>(tagOf(plant_)), ticks(2));
    // The first inspection has the level's value, the second a comment.
    const LONG pe = b.pointEvent(static_cast<LONG>(tagOf(point_)), m, ticks(1));
    // A value hangs on an inspection through a chain: machine event, link row, point event, value
    // row. The point event is made first because both the link and the value name its id.
    b.linkMachinePoint(e1_, pe);
    b.paramValue(static_cast<LONG>(tagOf(level_)), pe, 2.5);
    // The named parameters are passed in separate lists by type: the integer id goes in the first
    // list and the text in the last, with three empty ones between.
    b.run(u"UPDATE tmachine_events SET comment = :c WHERE machine_event_id = :e", {{u"e", e2_}}, {}, {}, {},
          {{u"c", u"checked"}});
    ASSERT_FALSE(b.failed()) << b.lastError();
  }
  void SetUp() override {
    // Set ahead of the base SetUp, so that the language is fixed before any of its work runs. 1033
    // is the language id of US English.
    qx::setResourceLanguage(1033);
    ArchiveRowsTest::SetUp();
    // A skipped or fatally failed base SetUp only returns to here. Without this check the queries
    // below would run with no usable archive behind them.
    if (IsSkipped() || HasFatalFailure()) return;
    // The inspections' ids, in time order (the kept container keeps no test variables).
    const std::u16string byTime = u" ORDER BY event_time";
    // populate() made the events in ascending time, so sorting by event_time gives back e1_ to e4_
    // in their numbering.
    const auto m = eventIds(u"SELECT machine_event_id AS n FROM tmachine_events WHERE machine_id = " +
                            qx::toUtf16(std::to_string(tagOf(machine_))) + byTime);
    ASSERT_EQ(m.size(), 4u);
    e1_ = m[0], e2_ = m[1], e3_ = m[2], e4_ = m[3];
    const auto o = eventIds(u"SELECT machine_event_id AS n FROM tmachine_events WHERE machine_id = " +
                            qx::toUtf16(std::to_string(tagOf(plant_))) + byTime);
    ASSERT_EQ(o.size(), 1u);
    other_ = o[0];
  }
  // Runs a query whose one column must be named n. Since the method returns a value it can only
  // use EXPECT, not ASSERT, which needs a void function.
  std::vector<LONG> eventIds(const std::u16string& sql) {
    std::vector<LONG> out;
    qx::ComPtr<IARVTransaction> t;
    EXPECT_EQ(connection()->GetSharedReadOnlyTransaction(t.put()), S_OK);
    qx::ComPtr<IARVDataSet> ds;
    EXPECT_EQ(t->NewQuery(sql.c_str(), ds.put()), S_OK);
    EXPECT_EQ(ds->Open(), S_OK);
    // EndOfFile answers S_FALSE while there is a row. Comparing with exactly that value also ends
    // the loop on an error code, where a test for "not S_OK" would go on.
    for (; ds->EndOfFile() == S_FALSE; ds->Next()) {
      LONG n = 0;
      ds->GetAsLONG(u"n", &n);
      out.push_back(n);
    }
    return out;
  }

  OBJID param(const std::u16string& name, LONG unit) { return param(point_, name, unit); }
  // Makes a parameter under the point and gives it its unit through the object's data template.
  // The returned id's tag is the setting id that the readings show and the value rows carry.
  OBJID param(const OBJID& point, const std::u16string& name, LONG unit) {
    const OBJID p = add(point, name, CLSID_RetentionParam);
    auto ds = openObject<IDataStorage>(p, IID_IDataStorage);
    qx::ComPtr<IParamTemplate> t;
    EXPECT_EQ(ds->GetDataTemplate(IID_IParamTemplate, t.put_void()), S_OK);
    // GetPtr() gives the record itself, so this assignment passes by any setter. The field is
    // therefore flagged as changed by hand before the template goes back to the storage.
    t->GetPtr()->unit_type_id = unit;
    t->SetChanged(CH_PARAM_unit_type_id);
    EXPECT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    EXPECT_EQ(update(p), S_OK);
    return p;
  }
  // The connection is asked of the archive object. On a failure the expectation is recorded and a
  // null pointer returned, so the check of source keeps the helper itself from calling through
  // null.
  qx::ComPtr<IARVConnection> connection() {
    qx::ComPtr<IDBConnectionSource> source;
    EXPECT_EQ(openObject<IUnknown>(archive_, IID_IUnknown)->QueryInterface(IID_IDBConnectionSource, source.put_void()),
              S_OK);
    qx::ComPtr<IARVConnection> conn;
    if (source) {
      EXPECT_EQ(source->GetConnection(conn.put()), S_OK);
    }
    return conn;
  }
  // Gets the data access from the machine object, already bound to it, unlike BindsToAMachineOnly,
  // which creates the class bare and binds it by hand. An object that cannot be opened counts as
  // E_FAIL, so the expectation fails without a call through null.
  qx::ComPtr<IQXPL_SurveyEdit_MachineInspectionsDAO> dao(const OBJID& machine) {
    auto object = openObject<IObjectInterface>(machine, IID_IObjectInterface);
    qx::ComPtr<IQXPL_SurveyEdit_MachineInspectionsDAO> d;
    EXPECT_EQ(object ? object->GetObjectInterface(CLSID_QXPL_SurveyEdit_MachineInspectionsDAO,
                                                  IID_IQXPL_SurveyEdit_MachineInspectionsDAO, d.put_void())
                     : E_FAIL,
              S_OK);
    return d;
  }
  // Listing has a lasting effect on the data access: it remembers the listed events, and
  // SetInspectionParams refuses an inspection that is not among them. That is why several tests
  // call this and drop the result.
  static std::vector<Listed> listed(IQXPL_SurveyEdit_MachineInspectionsDAO* d) {
    std::vector<Listed> out;
    qx::ComPtr<IZeltCommon_ObjectRefArray> list;
    EXPECT_EQ(d->GetInspections(IID_IZeltCommon_ObjectRefArray, list.put_void()), S_OK);
    for (ULONG i = 0; list && i < list->GetCount(); ++i) {
      qx::ComPtr<IZeltDict_DataAttributes> a;
      EXPECT_EQ(list->getAt(i, IID_IZeltDict_DataAttributes, a.put_void()), S_OK);
      Listed l{};
      a->get_EventId(&l.id);
      a->get_DataTime(&l.time);
      // The comment has no attribute of its own. It travels as the description of an IIntEnum
      // object in the entry's user data.
      qx::ComPtr<IDispatch> user;
      a->get_UserData(user.put());
      qx::ComPtr<IIntEnum> e;
      if (user && SUCCEEDED(user->QueryInterface(IID_IIntEnum, e.put_void())))
        l.comment = qx::toUtf8(std::u16string(e->GetDescription()));
      else
        l.comment = "<no user data>";
      out.push_back(l);
    }
    return out;
  }
  static std::vector<LONG> ids(const std::vector<Listed>& l) {
    std::vector<LONG> out;
    for (const Listed& x : l) out.push_back(x.id);
    return out;
  }
  // The parameters of the inspection as "point|setting|unit code|unit name|value" per array.
  struct Read {
    // Kept with the arrays so that a test can assert success before it looks into them.
    HRESULT hr;
    qx::ComPtr<IZeltCommon_ObjectRefArray> first, second;
  };
  // Besides filling the arrays, a reading leaves its settings in the data access, and a later
  // write looks its parameters up there. A test therefore reads and writes through the same
  // object.
  static Read read(IQXPL_SurveyEdit_MachineInspectionsDAO* d, LONG event) {
    Read r{};
    r.hr = d->GetInspectionParams(event, IID_IZeltCommon_ObjectRefArray, r.first.put_void(),
                                  IID_IZeltCommon_ObjectRefArray, r.second.put_void());
    return r;
  }
  // Gives the parameter object that the array itself holds, not a copy. The tests depend on this:
  // put_ParamData on the result changes what SetInspectionParams later collects from the array.
  static qx::ComPtr<IZeltDict_Parameter> at(IZeltCommon_ObjectRefArray* a, ULONG i) {
    qx::ComPtr<IZeltDict_Parameter> p;
    EXPECT_EQ(a->getAt(i, IID_IZeltDict_Parameter, p.put_void()), S_OK);
    return p;
  }
  // Writes the parameters in array order, separated by spaces, so one comparison checks count,
  // order and content. The level with its stored value gives "Casing|<setting id>|102|mm/s|2.5".
  static std::string describe(IZeltCommon_ObjectRefArray* a) {
    std::string out;
    for (ULONG i = 0; i < a->GetCount(); ++i) {
      auto p = at(a, i);
      qx::ComPtr<IDispatch> d;
      p->get_Point(d.put());
      qx::ComPtr<IZeltDict_PointProp> point;
      d->QueryInterface(IID_IZeltDict_PointProp, point.put_void());
      qx::ComPtr<IZeltDict_Description> desc;
      point->get_Description(desc.put());
      BSTR name = nullptr;
      desc->get_Name(&name);
      // The setting id sits in the description of the parameter's point, beside the point's name.
      // RefusesUnlistedInspectionsUnreadParametersAndOtherArrays plants an unknown id in the same
      // place.
      LONG ident = 0;
      desc->get_Ident(&ident);
      d.reset();
      p->get_ParamProperties(d.put());
      qx::ComPtr<IZeltDict_ParamProp> prop;
      d->QueryInterface(IID_IZeltDict_ParamProp, prop.put_void());
      qx::ComPtr<IEN_UNIT_TYPES> unit;
      prop->get_UnitType(unit.put());
      ULONG code = 0;
      unit->OLE_GetValue(&code);
      BSTR unitName = nullptr;
      unit->OLE_GetDescription(&unitName);
      float value = 0;
      // Only S_OK means that there is a value; other answers are shown as "-". This keeps a
      // parameter without a value apart from one whose value is 0.
      const HRESULT has = p->get_ParamData(&value);
      char v[32];
      std::snprintf(v, sizeof v, "%g", static_cast<double>(value));
      out += (out.empty() ? "" : " ") + qx::toUtf8(name ? std::u16string(name) : u"") + "|" + std::to_string(ident) +
             "|" + std::to_string(code) + "|" + qx::toUtf8(unitName ? std::u16string(unitName) : u"") + "|" +
             (has == S_OK ? std::string(v) : "-");
      // The getters hand over ownership of the strings, so they are freed here. SysFreeString
      // accepts null, which covers a name that was never set.
      SysFreeString(name);
      SysFreeString(unitName);
    }
    return out;
  }
  std::string setting(const OBJID& p) { return std::to_string(tagOf(p)); }
  // "value|comment" of the setting's row in the inspection (whole numbers), "<none>" for none.
  std::string value(LONG event, const OBJID& p) {
    // The join over the link table is needed because a value row names only its point event, not
    // the inspection. Values come out as whole numbers, so the stored 2.5 of the level reads "2".
    return rowOf(u"SELECT pv.param_value AS v, pv.comment AS c FROM tparam_values pv JOIN "
                 u"tmachine_point_event_links l ON l.point_event_id = pv.point_event_id WHERE l.machine_event_id = " +
                     qx::toUtf16(std::to_string(event)) + u" AND pv.param_setting_id = " +
                     qx::toUtf16(std::to_string(tagOf(p))),
                 {u"v", u"c"});
  }
  std::string count(const char16_t* table) {
    return column(std::u16string(u"SELECT COUNT(*) AS n FROM ") + table, u"n");
  }
  // Sets a fixed time window as a user property of the Plants root. The listing of a machine
  // further down the tree follows it, so no property is set on the machine itself.
  void setWindow(LONGLONG from, LONGLONG to) {
    qx::ComPtr<IIntervConfigProfile> p;
    ASSERT_EQ(CoCreateInstance(CLSID_IntervConfigProfile, nullptr, CLSCTX_INPROC_SERVER, IID_IIntervConfigProfile,
                               p.put_void()),
              S_OK);
    tagIntervProfile rec{};
    // Defaults first, so that the fields not set here are filled too before the record is encoded.
    SetDefaultIntervProfile(&rec);
    rec.mode = kIntervModeFixed;
    rec.from = fileTime(from);
    rec.to = fileTime(to);
    uint8_t bytes[kIntervProfileSize];
    // The profile object holds the record in its encoded form of kIntervProfileSize bytes, so the
    // struct is encoded before it is copied in.
    qx::fw::encodeIntervProfile(rec, bytes);
    std::memcpy(p->GetPtr(), bytes, sizeof bytes);
    auto props = openObject<IUserPropStorage>(plants_, IID_IUserPropStorage);
    ASSERT_TRUE(props);
    ASSERT_EQ(props->SetUserProp(0, 0, CLSID_IntervConfigProfile, p.get()), S_OK);
  }

  OBJID plants_ = INVALID_OBJID, models_ = INVALID_OBJID, model_ = INVALID_OBJID, point_ = INVALID_OBJID;
  OBJID speed_ = INVALID_OBJID, level_ = INVALID_OBJID, machine_ = INVALID_OBJID, empty_ = INVALID_OBJID;
  OBJID plant_ = INVALID_OBJID;
  // e1_ to e4_ are the machine's inspections in ascending time; other_ is the event stored under
  // the plant's key.
  LONG e1_ = 0, e2_ = 0, e3_ = 0, e4_ = 0, other_ = 0;
};

// Runs the unbounded listing first, while no window is set, and then sets one and lists again
// through the same data access, which shows that the window is looked up anew for a listing.
TEST_P(SurveyEditTest, ListsEveryInspectionNewestFirstWithoutAWindowAndBothBoundsWithOne) {
  auto d = dao(machine_);
  ASSERT_TRUE(d);
  const auto all = listed(d.get());
  EXPECT_EQ(ids(all), (std::vector<LONG>{e4_, e3_, e2_, e1_}));
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[2].comment, "checked");
  EXPECT_EQ(all[3].comment, "");  // NULL
  EXPECT_DOUBLE_EQ(all[3].time, qx::dao::OleDateOf(fileTime(ticks(1))));
  // From the first day's midnight to the third day (to its last second): the first and the third
  // inspection lie on the bounds.
  setWindow(ticks(1), ticks(3, kDay / 3));
  // The upper bound was given as 08:00 on day 3, yet the inspection at 23:59:59 that day is
  // listed: the bound is taken to the end of its day. The one at midnight of day 4 is left out.
  EXPECT_EQ(ids(listed(d.get())), (std::vector<LONG>{e3_, e2_, e1_}));
  // A machine without inspections lists none.
  EXPECT_TRUE(listed(dao(empty_).get()).empty());
}

// Times are kept to the tick: an inspection within the window's last second (half a second
// before the third day ends) is listed, the next day's midnight is not.
TEST_P(SurveyEditTest, TheWindowHoldsItsLastSecondWhole) {
  const qx::ComPtr<IARVConnection> conn = connection();
  MeasurementBuilder b(conn.get());
  // Moves the third inspection to 23:59:59.5. An upper bound of exactly 23:59:59 would drop it,
  // and one that reached midnight would let in the fourth.
  b.run(u"UPDATE tmachine_events SET event_time = :t WHERE machine_event_id = :e", {{u"e", e3_}},
        {{u"t", ticks(3, kDay - tovik_interval::kTicksPerSecond / 2)}});
  ASSERT_FALSE(b.failed()) << b.lastError();
  auto d = dao(machine_);
  ASSERT_TRUE(d);
  setWindow(ticks(1), ticks(3, kDay / 3));
  EXPECT_EQ(ids(listed(d.get())), (std::vector<LONG>{e3_, e2_, e1_}));
}

TEST_P(SurveyEditTest, BindsToAMachineOnly) {
  qx::ComPtr<IObjectInterfaceInit> init;
  ASSERT_EQ(CoCreateInstance(CLSID_QXPL_SurveyEdit_MachineInspectionsDAO, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IObjectInterfaceInit, init.put_void()),
            S_OK);
  qx::ComPtr<IQXPL_SurveyEdit_MachineInspectionsDAO> d;
  ASSERT_EQ(init->QueryInterface(IID_IQXPL_SurveyEdit_MachineInspectionsDAO, d.put_void()), S_OK);
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  EXPECT_EQ(d->GetInspections(IID_IZeltCommon_ObjectRefArray, list.put_void()), E_FAIL);  // no container
  EXPECT_EQ(init->SetContainer(nullptr), E_INVALIDARG);
  EXPECT_EQ(init->SetObject(nullptr), E_INVALIDARG);
  EXPECT_EQ(init->SetContainer(c_.get()), S_OK);
  // A point is refused with E_NOTIMPL, and the refusal does no lasting harm: the same object
  // accepts the machine right after and lists its four inspections.
  EXPECT_EQ(init->SetObject(openObject<IUnknownContainerObject>(point_, IID_IUnknownContainerObject).get()),
            E_NOTIMPL);
  EXPECT_EQ(init->SetObject(openObject<IUnknownContainerObject>(machine_, IID_IUnknownContainerObject).get()), S_OK);
  EXPECT_EQ(ids(listed(d.get())).size(), 4u);
  EXPECT_EQ(init->SetReserved(nullptr), S_OK);
  // Both result pointers are null here, which is answered with E_POINTER.
  EXPECT_EQ(d->GetInspectionParams(e1_, IID_IUnknown, nullptr, IID_IUnknown, nullptr), E_POINTER);
}

TEST_P(SurveyEditTest, ReadsTheParametersIntoTheirUnitListsWithTheirValues) {
  auto d = dao(machine_);
  ASSERT_TRUE(d);
  // Reading needs no listing; this one is for the write further down, which refuses an inspection
  // that was not listed.
  listed(d.get());
  Read r = read(d.get(), e1_);
  ASSERT_EQ(r.hr, S_OK);
  // The speed is shown although the inspection has no value for it: the parameters come from the
  // machine's points, and stored values are only filled in.
  EXPECT_EQ(describe(r.first.get()), "Casing|" + setting(speed_) + "|201|Hz|-");
  EXPECT_EQ(describe(r.second.get()), "Casing|" + setting(level_) + "|102|mm/s|2.5");
  r = read(d.get(), e2_);
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(describe(r.second.get()), "Casing|" + setting(level_) + "|102|mm/s|-");
  // A stored value that is NULL (a value that was not a number, as SQLite keeps it) is no value:
  // not 0, and not written back as 0.
  execute(u"UPDATE tparam_values SET param_value = NULL WHERE param_setting_id = " +
          qx::toUtf16(std::to_string(tagOf(level_))));
  r = read(d.get(), e1_);
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(describe(r.second.get()), "Casing|" + setting(level_) + "|102|mm/s|-");
  // Storing is followed by a recalculation, which refuses to run outside analysis mode and would
  // turn the S_OK expected below into E_UNEXPECTED.
  analysisMode();
  EXPECT_EQ(d->SetInspectionParams(e1_, r.first.get(), r.second.get()), S_OK);
  // The first NULL is the value, the second the comment: the row is still there and still without
  // a number.
  EXPECT_EQ(value(e1_, level_), "NULL|NULL");
  // A machine without points: two empty arrays.
  r = read(dao(empty_).get(), e1_);
  ASSERT_EQ(r.hr, S_OK);
  // The inspection read here belongs to the other machine. The reading still succeeds, with
  // nothing in it, because the Idle machine has no points to give parameters.
  EXPECT_EQ(r.first->GetCount() + r.second->GetCount(), 0u);
}

TEST_P(SurveyEditTest, ValueRowsOfSettingsNotReadSetNothing) {
  auto d = dao(machine_);
  ASSERT_TRUE(d);
  // The inspection also holds values of settings the machine no longer has: one below, one between
  // and one above the settings read, in a point event of their own and in one with a value read.
  {
    const qx::ComPtr<IARVConnection> conn = connection();
    MeasurementBuilder b(conn.get());
    const LONG speed = static_cast<LONG>(tagOf(speed_)), level = static_cast<LONG>(tagOf(level_));
    // The test does not count on which of the two settings got the smaller id; it takes the range
    // from the ids themselves.
    const LONG low = std::min(speed, level), high = std::max(speed, level);
    const LONG pe = b.pointEvent(static_cast<LONG>(tagOf(point_)), static_cast<LONG>(tagOf(machine_)), ticks(1));
    b.linkMachinePoint(e1_, pe);
    b.paramValue(speed, pe, 7.5);
    // The strays lie directly beside the range: with settings 10 and 12 they are 9 and 13. They
    // share a point event with the speed's real value, which must still be found.
    for (const LONG stray : {low - 1, high + 1}) b.paramValue(stray, pe, 99);
    const LONG other = b.pointEvent(static_cast<LONG>(tagOf(point_)), static_cast<LONG>(tagOf(machine_)), ticks(1));
    b.linkMachinePoint(e1_, other);
    // An id between the two exists only if they are not neighbours. With 10 and 11, low + 1 would
    // be the higher setting itself, and 98 would become a value of a setting that is read.
    if (high - low > 1) b.paramValue(low + 1, other, 98);
    b.paramValue(high + 100, other, 97);
    ASSERT_FALSE(b.failed()) << b.lastError();
  }
  Read r = read(d.get(), e1_);
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(describe(r.first.get()), "Casing|" + setting(speed_) + "|201|Hz|7.5");
  EXPECT_EQ(describe(r.second.get()), "Casing|" + setting(level_) + "|102|mm/s|2.5");
}

// Settings met out of id order (a point's setting made after the next point's) and met twice (the
// model linked twice): each is read once with its value, and a write finds it.
TEST_P(SurveyEditTest, SettingsMetOutOfIdOrderOrTwiceAreReadOnceAndWritten) {
  analysisMode();
  // Temp under Bearing is made before Flow under Casing, so its id is smaller, while a reading
  // reaches Casing first. This gives the order of ids and the order of reading that the test needs
  // to differ.
  const OBJID bearing = add(model_, u"Bearing", CLSID_PointNode);
  const OBJID temp = param(bearing, u"Temp", 102);
  const OBJID flow = param(u"Flow", 102);
  // Guards the premise: if the ids did not come out in this order, the rest would prove nothing.
  ASSERT_LT(tagOf(temp), tagOf(flow));
  OBJID again{};
  // A second link to the same model brings the same points and settings to the machine again.
  ASSERT_EQ(c_->CreateLink(&machine_, u"Pump model again", &model_, INVALID_GUID, &again), S_OK);
  {
    const qx::ComPtr<IARVConnection> conn = connection();
    MeasurementBuilder b(conn.get());
    const LONG m = static_cast<LONG>(tagOf(machine_));
    const LONG pe = b.pointEvent(static_cast<LONG>(tagOf(bearing)), m, ticks(1));
    b.linkMachinePoint(e1_, pe);
    b.paramValue(static_cast<LONG>(tagOf(temp)), pe, 3.5);
    const LONG casing = b.pointEvent(static_cast<LONG>(tagOf(point_)), m, ticks(1));
    b.linkMachinePoint(e1_, casing);
    b.paramValue(static_cast<LONG>(tagOf(flow)), casing, 1.5);
    ASSERT_FALSE(b.failed()) << b.lastError();
  }
  auto d = dao(machine_);
  ASSERT_TRUE(d);
  listed(d.get());
  Read r = read(d.get(), e1_);
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(describe(r.first.get()), "Casing|" + setting(speed_) + "|201|Hz|-");
  // The array keeps the order of the points, not of the ids: Flow comes before Temp despite its
  // larger id. Each setting appears once although the model is linked twice. It is an ASSERT
  // because the indexes below rest on it.
  ASSERT_EQ(describe(r.second.get()), "Casing|" + setting(level_) + "|102|mm/s|2.5 Casing|" + setting(flow) +
                                          "|102|mm/s|1.5 Bearing|" + setting(temp) + "|102|mm/s|3.5");
  ASSERT_EQ(at(r.second.get(), 1)->put_ParamData(6.0f), S_OK);
  ASSERT_EQ(at(r.second.get(), 2)->put_ParamData(4.0f), S_OK);
  EXPECT_EQ(d->SetInspectionParams(e1_, r.first.get(), r.second.get()), S_OK);
  EXPECT_EQ(value(e1_, flow), "6|NULL");
  EXPECT_EQ(value(e1_, temp), "4|NULL");
  // The level was not touched but was in the array, so it is written back with its own value. 2.5
  // shows as 2 because value() gives whole numbers.
  EXPECT_EQ(value(e1_, level_), "2|NULL");
}

TEST_P(SurveyEditTest, WritesANewValueWithItsEventAndLinkThenUpdatesIt) {
  analysisMode();
  auto d = dao(machine_);
  ASSERT_TRUE(d);
  listed(d.get());
  Read r = read(d.get(), e2_);
  ASSERT_EQ(r.hr, S_OK);
  // The counts before the write are kept as text and compared as differences, so the test does not
  // depend on how many rows the fixture already has.
  const std::string events = count(u"tpoint_events"), links = count(u"tmachine_point_event_links");
  ASSERT_EQ(at(r.second.get(), 0)->put_ParamData(4.0f), S_OK);
  EXPECT_EQ(d->SetInspectionParams(e2_, r.first.get(), r.second.get()), S_OK);
  EXPECT_EQ(value(e2_, level_), "4|NULL");
  EXPECT_EQ(count(u"tpoint_events"), std::to_string(std::stol(events) + 1));
  EXPECT_EQ(count(u"tmachine_point_event_links"), std::to_string(std::stol(links) + 1));
  EXPECT_EQ(column(u"SELECT link_type_id AS t FROM tmachine_point_event_links WHERE machine_event_id = " +
                       qx::toUtf16(std::to_string(e2_)),
                   u"t"),
            "4");
  // The new point event is the point's in this machine and of no element: NULL, which is what the
  // point's trends select for a point outside any element (an element id of 0 would hide the value
  // from them).
  EXPECT_EQ(rowOf(u"SELECT pe.point_setting_id AS p, pe.machine_id AS m, pe.sub_machine_id AS s FROM tpoint_events "
                  u"pe JOIN tmachine_point_event_links l ON l.point_event_id = pe.point_event_id WHERE "
                  u"l.machine_event_id = " +
                      qx::toUtf16(std::to_string(e2_)),
                  {u"p", u"m", u"s"}),
            setting(point_) + "|" + setting(machine_) + "|NULL");
  // Again: the row is updated (its comment cleared), nothing new is made.
  execute(u"UPDATE tparam_values SET comment = 'note' WHERE param_setting_id = " +
          qx::toUtf16(std::to_string(tagOf(level_))));
  // Reads again so that the array carries the stored 4. The note was put on the level's rows of
  // both inspections, which lets the test see that only the written one loses it.
  r = read(d.get(), e2_);
  ASSERT_EQ(describe(r.second.get()), "Casing|" + setting(level_) + "|102|mm/s|4");
  ASSERT_EQ(at(r.second.get(), 0)->put_ParamData(-2.0f), S_OK);
  EXPECT_EQ(d->SetInspectionParams(e2_, r.first.get(), r.second.get()), S_OK);
  EXPECT_EQ(value(e2_, level_), "-2|NULL");
  EXPECT_EQ(value(e1_, level_), "2|note");  // another inspection's row stays
  EXPECT_EQ(count(u"tpoint_events"), std::to_string(std::stol(events) + 1));
}

// A point of an element: its new point event names the element of this machine (its sub-machine
// row), which the point's trends select, not the element model the machine was made from.
TEST_P(SurveyEditTest, AValueOfAPointInAnElementNamesTheMachinesOwnElement) {
  analysisMode();
  const OBJID fanModel = add(models_, u"Fan model", CLSID_MachineModelNode);
  const OBJID rotor = add(fanModel, u"Rotor", CLSID_ElemModelNode);
  ASSERT_EQ(update(rotor), S_OK);
  const OBJID bearing = add(rotor, u"Bearing", CLSID_PointNode);
  const OBJID level = param(bearing, u"Level", 102);
  const OBJID fan = add(plant_, u"Fan", CLSID_MachineNode);
  ASSERT_EQ(update(fan), S_OK);
  OBJID instance{};
  ASSERT_EQ(c_->CreateLink(&fan, u"Fan model", &fanModel, INVALID_GUID, &instance), S_OK);
  const std::u16string fanKey = qx::toUtf16(std::to_string(tagOf(fan)));
  // The machine's own element row, present once the machine is linked to the model.
  const std::string element = column(u"SELECT sub_machine_id AS s FROM tsub_machines WHERE machine_id = " + fanKey, u"s");
  ASSERT_NE(element, "<none>");
  // The element's id must differ from the model element's, or the last expectation could not tell
  // which of the two was stored.
  ASSERT_NE(element, setting(rotor));

  const LONG event = MeasurementBuilder(connection().get()).machineEvent(static_cast<LONG>(tagOf(fan)), ticks(5));
  auto d = dao(fan);
  ASSERT_TRUE(d);
  listed(d.get());
  Read r = read(d.get(), event);
  ASSERT_EQ(r.hr, S_OK);
  ASSERT_EQ(describe(r.second.get()), "Bearing|" + setting(level) + "|102|mm/s|-");
  ASSERT_EQ(at(r.second.get(), 0)->put_ParamData(7.0f), S_OK);
  EXPECT_EQ(d->SetInspectionParams(event, r.first.get(), r.second.get()), S_OK);
  EXPECT_EQ(rowOf(u"SELECT pe.point_setting_id AS p, pe.machine_id AS m, pe.sub_machine_id AS s FROM tpoint_events "
                  u"pe JOIN tmachine_point_event_links l ON l.point_event_id = pe.point_event_id WHERE "
                  u"l.machine_event_id = " +
                      qx::toUtf16(std::to_string(event)),
                  {u"p", u"m", u"s"}),
            setting(bearing) + "|" + setting(fan) + "|" + element);
}

TEST_P(SurveyEditTest, RefusesUnlistedInspectionsUnreadParametersAndOtherArrays) {
  analysisMode();
  auto d = dao(machine_);
  ASSERT_TRUE(d);
  // The reading works without a listing, so the refusal below comes from the missing listing
  // alone.
  Read r = read(d.get(), e2_);
  ASSERT_EQ(r.hr, S_OK);
  ASSERT_EQ(at(r.second.get(), 0)->put_ParamData(1.0f), S_OK);
  EXPECT_EQ(d->SetInspectionParams(e2_, r.first.get(), r.second.get()), E_FAIL);  // not listed
  listed(d.get());
  EXPECT_EQ(d->SetInspectionParams(other_, r.first.get(), r.second.get()), E_FAIL);  // another machine's
  // A parameter of another reading (its setting unknown here).
  qx::ComPtr<IZeltCommon_ObjectRefArray> foreign;
  ASSERT_EQ(CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltCommon_ObjectRefArray,
                             foreign.put_void()),
            S_OK);
  qx::ComPtr<IZeltDict_Parameter> p;
  ASSERT_EQ(CoCreateInstance(CLSID_Parameter, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_Parameter, p.put_void()),
            S_OK);
  qx::ComPtr<IZeltDict_PointProp> point;
  qx::ComPtr<IZeltDict_Description> desc;
  ASSERT_EQ(CoCreateInstance(CLSID_PointProp, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_PointProp,
                             point.put_void()),
            S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_Description, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_Description,
                             desc.put_void()),
            S_OK);
  // A parameter built by hand with an id that belongs to no setting of the last reading. The id
  // has to go into the point's description, where the data access looks for it.
  desc->put_Ident(987654);
  point->put_Description(desc.get());
  qx::ComPtr<IDispatch> pd;
  point->QueryInterface(IID_IDispatch, pd.put_void());
  p->put_Point(pd.get());
  p->put_ParamData(3.0f);
  foreign->Add(p.get());
  EXPECT_EQ(d->SetInspectionParams(e2_, r.first.get(), foreign.get()), E_FAIL);
  // Not object-reference arrays, or none.
  qx::ComPtr<IIntArray> ints;
  ASSERT_EQ(CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_INPROC_SERVER, IID_IIntArray, ints.put_void()), S_OK);
  // An array of integers is a valid object but lacks the interface needed, so the answer differs
  // from that for a null array.
  EXPECT_EQ(d->SetInspectionParams(e2_, ints.get(), r.second.get()), E_NOINTERFACE);
  EXPECT_EQ(d->SetInspectionParams(e2_, r.first.get(), nullptr), E_INVALIDARG);
  // None of the refused calls left a row for the level.
  EXPECT_EQ(value(e2_, level_), "<none>");
}

TEST_P(SurveyEditTest, ARecalculationThatFailsIsAnsweredAfterTheValuesWereStored) {
  // Outside analysis mode the recalculation refuses to run.
  auto d = dao(machine_);
  ASSERT_TRUE(d);
  listed(d.get());
  Read r = read(d.get(), e3_);
  ASSERT_EQ(r.hr, S_OK);
  ASSERT_EQ(at(r.first.get(), 0)->put_ParamData(50.0f), S_OK);
  // A failure code here does not mean that nothing was written: the values are stored before the
  // recalculation starts, as the next line shows.
  EXPECT_EQ(d->SetInspectionParams(e3_, r.first.get(), r.second.get()), E_UNEXPECTED);
  EXPECT_EQ(value(e3_, speed_), "50|NULL");
}

TEST_P(SurveyEditTest, AWriteThatFailsHalfwayLeavesNoPointEventWithoutItsValue) {
  analysisMode();
  auto d = dao(machine_);
  ASSERT_TRUE(d);
  listed(d.get());
  Read r = read(d.get(), e4_);
  ASSERT_EQ(r.hr, S_OK);
  ASSERT_EQ(at(r.first.get(), 0)->put_ParamData(7.0f), S_OK);
  ASSERT_EQ(at(r.second.get(), 0)->put_ParamData(8.0f), S_OK);
  const std::string events = count(u"tpoint_events");
  // With the value table out of reach under its name, a write fails when it comes to the values,
  // while the tables for point events and links still work.
  execute(u"ALTER TABLE tparam_values RENAME TO tparam_values_away");
  EXPECT_TRUE(FAILED(d->SetInspectionParams(e4_, r.first.get(), r.second.get())));
  // Renamed back before the checks, since value() below reads this table.
  execute(u"ALTER TABLE tparam_values_away RENAME TO tparam_values");
  // An unchanged count shows that a point event made on the way was undone together with the
  // failed values.
  EXPECT_EQ(count(u"tpoint_events"), events);
  EXPECT_EQ(value(e4_, speed_), "<none>");
}

TEST_P(SurveyEditTest, SetsTheCommentOfOneInspection) {
  auto d = dao(machine_);
  ASSERT_TRUE(d);
  qx::Bstr text(u"bearing noise 'loud'");
  // Setting a comment needs no listing first, unlike writing values. The quotes in the text show
  // that it is stored exactly as given.
  EXPECT_EQ(d->SetInspectionComment(e1_, text.get()), S_OK);
  const auto l = listed(d.get());
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[3].comment, "bearing noise 'loud'");
  EXPECT_EQ(l[2].comment, "checked");
  // A null string clears the comment, which is then listed as empty.
  EXPECT_EQ(d->SetInspectionComment(e1_, nullptr), S_OK);
  EXPECT_EQ(listed(d.get())[3].comment, "");
  // Another machine's inspection and one that is gone store nothing and say so.
  const std::u16string otherComment =
      u"SELECT comment AS c FROM TMACHINE_EVENTS WHERE MACHINE_EVENT_ID = " + qx::toUtf16(std::to_string(other_));
  const std::string before = column(otherComment, u"c");
  EXPECT_EQ(d->SetInspectionComment(other_, text.get()), E_FAIL);
  EXPECT_EQ(column(otherComment, u"c"), before);
  // The sum is larger than both e4_ and other_, the last events the fixture made, so it names no
  // event.
  EXPECT_EQ(d->SetInspectionComment(e4_ + other_ + 1000, text.get()), E_FAIL);
}

// The machine's inspections page over the real data access: it lists the inspections and saves
// a value typed into the parameter grid.
TEST_P(SurveyEditTest, ThePageListsAndSavesThroughTheMachinesDataAccess) {
  analysisMode();
  int boxes = 0;
  // Answers each message box with OK and counts it, so that an error shown by the page neither
  // blocks the test nor goes unseen. The handler refers to the local counter and is taken away at
  // the end.
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions&) { return ++boxes, IDOK; });
  TUnknown* object = nullptr;
  ASSERT_EQ(surveyeditview::classTable()[0].pfnCreate(nullptr, &object), S_OK);
  ASSERT_EQ(object->Init(), S_OK);
  qx::ComPtr<IUnknown> keep;
  ASSERT_EQ(object->NondelegatingQueryInterface(IID_IUnknown, keep.put_void()), S_OK);
  // Drops the reference from creation. From here on keep alone holds the page alive, and the raw
  // pointers object and page are valid only as long as it does.
  object->NondelegatingRelease();
  auto* page = static_cast<surveyeditview::TMachineInspectionsEditor*>(object);
  // The page is bound to the machine first, then loaded, and unbound only after the last check.
  ASSERT_EQ(page->BindToObject(c_.get(), &machine_, 0), S_OK);
  ASSERT_EQ(page->LoadData(), S_OK);
  EXPECT_EQ(page->Form()->lblHeader2InspCount->text().toStdString(), "4");
  QTreeWidget* list = page->Form()->lvInspections;
  ASSERT_EQ(list->topLevelItemCount(), 4);
  EXPECT_EQ(list->topLevelItem(2)->text(1).toStdString(), "checked");
  // The current item decides which inspection EditParams() works on. The list runs from newest to
  // oldest, so index 2 is e2_, the one with the comment "checked".
  list->setCurrentItem(list->topLevelItem(2));  // the second inspection
  // Stands in for showing the dialog. If it is not the parameter dialog or does not have two rows,
  // it answers Rejected, nothing is saved, and the value check below fails.
  surveyeditview::SetDialogRunner([](QDialog* d) {
    auto* p = dynamic_cast<surveyeditview::TEditParamValuesForm*>(d);
    if (!p || p->gridParams->rowCount() != 2) return int(QDialog::Rejected);
    // Rows follow the arrays, the first before the second: row 0 is the speed and row 1 the level.
    // Column 1 holds the value.
    p->gridParams->item(1, 1)->setText(QStringLiteral("6"));  // the level
    return int(QDialog::Accepted);
  });
  page->EditParams();
  surveyeditview::SetDialogRunner({});
  EXPECT_EQ(value(e2_, level_), "6|NULL");
  // No message box means that the page met nothing it had to report while listing and saving.
  EXPECT_EQ(boxes, 0);
  page->UnbindFromObject();
  qx::ui::setMessageBoxAutoAnswer({});
}

// Runs each TEST_P above once on SQLite and once on PostgreSQL. The proxy/stub test below is a
// plain TEST and runs once.
INSTANTIATE_TEST_SUITE_P(Backends, SurveyEditTest,
                         ::testing::Values(qxclass_test::Backend::Sqlite, qxclass_test::Backend::Postgres),
                         qxclass_test::backendName);

// The proxy/stub library: registered by interface, and loaded when a call names the interface.
TEST(SurveyEditProxyStub, RegistersTheInterfaceAndIsLoadedForIt) {
  // The registration has to come first: both checks below depend on the entries it writes.
  ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("SurveyEditPS").string()}), 0);
  // A GUID in text form has 38 characters with its braces, and the end mark makes 39, so 40 is
  // enough.
  char16_t iid[40] = {};
  StringFromGUID2(IID_IQXPL_SurveyEdit_MachineInspectionsDAO, iid, 40);
  // The class id registered for the proxy/stub is the interface's own id, so one string serves as
  // the key and as the expected value.
  EXPECT_EQ(qx::test::readClassesString(u"Interface\\" + std::u16string(iid) + u"\\ProxyStubClsid32"), iid);
  EXPECT_TRUE(qx::remote::loadProxyStubLibrary(IID_IQXPL_SurveyEdit_MachineInspectionsDAO));
}

}  // namespace
}  // namespace surveyedittest
