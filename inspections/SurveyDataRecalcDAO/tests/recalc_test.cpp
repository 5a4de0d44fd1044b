// The recalculation of stored inspections in real containers of the registered components: the
// archive on SQLite and on PostgreSQL, machines with stored parameters and waves, their own
// machine models with monitoring formulas, inspections written with the measurement builder, and
// the recalculation object as the container objects hand it out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FormulaObjectDO/formulaedit.h"
#include "FormulaObjects/formulaclasses.h"
#include "FormulaObjects/formulaobjects.h"
#include "SurveyDataRecalcDAO/SurveyDataRecalcDAO.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "archive_support.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/resource.h"
#include "qx/text.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcont/contsvc.h"
#include "qxdao/testing/measurements.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/trendfilters.h"
#include "qxdbobj/dbobjects.h"
#include "recalc.h"

namespace recalctest {
namespace {

using qx::dao::testing::MeasurementBuilder;
using qxclass_test::ArchiveRowsTest;
using qxclass_test::RecordingSink;

constexpr LONGLONG kT0 = 0x01DC7A6B00000000LL;  // 2026-01-01
constexpr LONGLONG kDay = 864000000000LL;

FILETIME fileTime(LONGLONG t) { return {static_cast<DWORD>(t), static_cast<DWORD>(static_cast<uint64_t>(t) >> 32)}; }
[[maybe_unused]] const FILETIME kFirstDay = fileTime(kT0);

std::vector<uint8_t> floatBytes(const std::vector<float>& v) {
  std::vector<uint8_t> b(v.size() * 4);
  if (!v.empty()) std::memcpy(b.data(), v.data(), b.size());
  return b;
}

// A record of the recalculation in the container's log.
struct Entry {
  LONG message;
  LONG source;
  HRESULT hr;
  std::string text;
  std::string place;
};

// The objects of a machine made by the fixture: its model (a point with a stored parameter and a
// wave, and monitoring formulas with one calculated parameter over the parameter) and the machine
// with the model's instance.
struct Machine {
  OBJID model = INVALID_OBJID, point = INVALID_OBJID, param = INVALID_OBJID, wave = INVALID_OBJID;
  OBJID formulas = INVALID_OBJID, calc = INVALID_OBJID;
  OBJID machine = INVALID_OBJID, instance = INVALID_OBJID, instanceCalc = INVALID_OBJID;
};

class RecalcTest : public ArchiveRowsTest {
 protected:
  RecalcTest() {
    extraLibraries_ = {"ZeltDict_DomainObjects", "FormulaObjectDO",   "FormulaObjectDbObj", "FormulaObjectsClass",
                       "StoreObjectPickerDO",    "FormulaObjectsSup", "SurveyDataShuttle",  "SurveyDataRecalcDAO",
                       "ZeltErrorInfo",          "ZeltDict_AutomationObjects", "QXScriptEngine"};
    for (Machine* m : {&m1_, &m2_})
      for (OBJID* id : {&m->model, &m->point, &m->param, &m->wave, &m->formulas, &m->calc, &m->machine, &m->instance,
                        &m->instanceCalc})
        kept_.push_back(id);
    for (OBJID* id : {&models_, &plant_, &fan_, &fanModel_, &idle_, &idleModel_, &bare_}) kept_.push_back(id);
  }

  void populate() override {
    models_ = add(root(), u"Models", CLSID_MachineRootNode);
    plant_ = add(root(), u"Plant", CLSID_PlantNode);
    m1_ = machine(u"Pump 1", u"Pump model", u"Result = P1 * 2");
    m2_ = machine(u"Pump 2", u"Pump model 2", u"Result = P1 * 3");
    // A model without formulas, and a machine without a model.
    fan_ = add(plant_, u"Fan", CLSID_MachineNode);
    ASSERT_EQ(update(fan_), S_OK);
    fanModel_ = add(fan_, u"Fan model", CLSID_MachineModelNode);
    idle_ = add(plant_, u"Idle", CLSID_MachineNode);
    ASSERT_EQ(update(idle_), S_OK);
    idleModel_ = add(idle_, u"Idle model", CLSID_MachineModelNode);
    bare_ = add(plant_, u"Bare", CLSID_MachineNode);
    ASSERT_EQ(update(bare_), S_OK);
    const qx::ComPtr<IARVConnection> conn = connection();
    MeasurementBuilder b(conn.get());
    for (int i = 0; i < 3; ++i) inspection(b, m1_, kT0 + i * kDay, 1.0f + i, {1.0f, 2.0f, 3.0f, 4.0f});
    for (int i = 0; i < 2; ++i) inspection(b, m2_, kT0 + i * kDay + 1000, 10.0f * (i + 1), {});
    for (int i = 0; i < 99; ++i) b.machineEvent(static_cast<LONG>(tagOf(fan_)), kT0 + i * 10000000LL);
    b.machineEvent(static_cast<LONG>(tagOf(bare_)), kT0);
    ASSERT_FALSE(b.failed()) << b.lastError();
  }
  void SetUp() override {
    qx::setResourceLanguage(1033);
    ArchiveRowsTest::SetUp();
  }
  void prepare() override { analysisMode(); }

  Machine machine(const std::u16string& name, const std::u16string& model, const char16_t* formula) {
    Machine m;
    m.model = add(models_, model, CLSID_MachineModelNode);
    m.point = add(m.model, u"Casing", CLSID_PointNode);
    m.param = add(m.point, u"Velocity", CLSID_RetentionParam);
    m.wave = add(m.point, u"Wave", CLSID_RetentionWave);
    m.formulas = add(m.model, u"Formulas", CLSID_MonitoringFormulas);
    m.calc = add(m.formulas, u"Double", CLSID_CalculatedParam);
    define(m.calc, formula, m.param);
    m.machine = add(plant_, name, CLSID_MachineNode);
    EXPECT_EQ(update(m.machine), S_OK);
    EXPECT_EQ(c_->CreateLink(&m.machine, model.c_str(), &m.model, INVALID_GUID, &m.instance), S_OK);
    EXPECT_EQ(c_->FindByPath((u"\\\\Plant\\" + name + u"\\" + model + u"\\Formulas\\Double").c_str(), nullptr,
                             &m.instanceCalc, nullptr),
              S_OK);
    return m;
  }
  void define(const OBJID& param, const char16_t* formula, const OBJID& source) {
    qx::ComPtr<IFormulaObject_Settings> s;
    auto ds = openObject<IDataStorage>(param, IID_IDataStorage);
    ASSERT_TRUE(ds);
    ASSERT_EQ(ds->GetDataTemplate(IID_IFormulaObject_Settings, s.put_void()), S_OK);
    qx::ComPtr<IZeltCommon_ObjectRefArray> list;
    ASSERT_EQ(CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltCommon_ObjectRefArray,
                               list.put_void()),
              S_OK);
    qx::ComPtr<IFormulaObject_Variable> v;
    ASSERT_EQ(CoCreateInstance(CLSID_CFormulaObject_Variable_DO_Impl, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IFormulaObject_Variable, v.put_void()),
              S_OK);
    v->SetName(u"P1");
    v->SetComment(u"");
    v->SetSourceId(&source);
    v->SetType(1);
    v->SetDimension(0);
    ASSERT_EQ(list->Add(v.get()), S_OK);
    ASSERT_EQ(s->SetVariables(list.get()), S_OK);
    ASSERT_EQ(s->SetFormula(formula), S_OK);
    ASSERT_EQ(ds->SetDataTemplate(s.get()), S_OK);
  }
  // One inspection of the machine: its event, the point's event, the parameter's value and the
  // wave's samples (none: no wave).
  void inspection(MeasurementBuilder& b, const Machine& m, LONGLONG time, float value,
                  const std::vector<float>& wave) {
    const LONG machineId = static_cast<LONG>(tagOf(m.machine));
    const LONG me = b.machineEvent(machineId, time);
    const LONG pe = b.pointEvent(static_cast<LONG>(tagOf(m.point)), machineId, time);
    b.linkMachinePoint(me, pe);
    b.paramValue(static_cast<LONG>(tagOf(m.param)), pe, value);
    if (!wave.empty()) b.wave(static_cast<LONG>(tagOf(m.wave)), pe, floatBytes(wave));
  }
  LONG pointSetting(const OBJID& point) {
    return std::stol(column(u"SELECT point_setting_id FROM tpoints WHERE point_id = " +
                                qx::toUtf16(std::to_string(tagOf(point))),
                            u"point_setting_id"));
  }
  qx::ComPtr<IARVConnection> connection() {
    qx::ComPtr<IDBConnectionSource> source;
    EXPECT_EQ(openObject<IUnknown>(archive_, IID_IUnknown)->QueryInterface(IID_IDBConnectionSource, source.put_void()),
              S_OK);
    qx::ComPtr<IARVConnection> conn;
    if (source) EXPECT_EQ(source->GetConnection(conn.put()), S_OK);
    return conn;
  }
  // The integers of the first column of every row.
  std::vector<LONG> longs(const std::u16string& sql) {
    std::vector<LONG> out;
    qx::ComPtr<IARVTransaction> t;
    EXPECT_EQ(connection()->GetSharedReadOnlyTransaction(t.put()), S_OK);
    qx::ComPtr<IARVDataSet> ds;
    EXPECT_EQ(t->NewQuery(sql.c_str(), ds.put()), S_OK);
    EXPECT_EQ(ds->Open(), S_OK);
    for (; ds->EndOfFile() == S_FALSE; ds->Next()) {
      LONG n = 0;
      ds->GetAsLONG(u"n", &n);
      out.push_back(n);
    }
    return out;
  }
  // The machine's inspections, oldest first.
  std::vector<LONG> eventsOf(const OBJID& machine) {
    return longs(u"SELECT machine_event_id AS n FROM tmachine_events WHERE machine_id = " +
                 qx::toUtf16(std::to_string(tagOf(machine))) + u" ORDER BY event_time");
  }
  // The calculated values of the parameter, by inspection in time order ("-" where none).
  std::string calculated(const Machine& m) {
    std::string out;
    for (const LONG me : eventsOf(m.machine)) {
      const std::string v = column(u"SELECT cv.calculated_param_value AS v FROM tcalculated_param_values cv JOIN "
                                   u"tmachine_point_event_links l ON l.point_event_id = cv.point_event_id WHERE "
                                   u"l.machine_event_id = " +
                                       qx::toUtf16(std::to_string(me)) + u" AND cv.calculated_param_setting_id = " +
                                       qx::toUtf16(std::to_string(tagOf(m.calc))),
                                   u"v");
      out += (out.empty() ? "" : " ") + (v == "<none>" ? std::string("-") : v);
    }
    return out;
  }

  qx::ComPtr<IQXPL_InspectionDataRecalculating2> recalc(const OBJID& attached) {
    auto object = openObject<IObjectInterface>(attached, IID_IObjectInterface);
    qx::ComPtr<IQXPL_InspectionDataRecalculating2> r;
    EXPECT_EQ(object ? object->GetObjectInterface(CLSID_SurveyDataRecalcDAO, IID_IQXPL_InspectionDataRecalculating2,
                                                  r.put_void())
                     : E_FAIL,
              S_OK);
    return r;
  }
  // "succeeded hr percent step" of GetStatus.
  static std::string status(IQXPL_InspectionDataRecalculating* r) {
    BOOL ok = TRUE;
    HRESULT hr = S_OK;
    qx::ComPtr<IIntEnum> e;
    if (r->GetStatus(&ok, &hr, IID_IIntEnum, e.put_void()) != S_OK) return "GetStatus failed";
    char b[32];
    std::snprintf(b, sizeof b, "%08X", static_cast<unsigned>(hr));
    return std::string(ok ? "ok " : "not ") + b + " " + std::to_string(e->GetValue()) + " " +
           qx::toUtf8(std::u16string(e->GetDescription()));
  }
  static qx::ComPtr<IUnknown> list(const std::vector<LONG>& ids) {
    qx::ComPtr<IIntArray> a;
    EXPECT_EQ(CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_INPROC_SERVER, IID_IIntArray, a.put_void()), S_OK);
    for (LONG id : ids) a->Add(static_cast<ULONG>(id));
    return qx::ComPtr<IUnknown>(a.get());
  }
  // The recalculation's records in the container's log, oldest first.
  std::vector<Entry> entries() {
    std::vector<Entry> out;
    qx::ComPtr<IContainerSystemObjects> sys;
    qx::ComPtr<IReadEventLog> reader;
    if (FAILED(c_->QueryInterface(IID_IContainerSystemObjects, sys.put_void())) ||
        FAILED(sys->GetSystemObject(CLSID_EventLog, IID_IReadEventLog, reader.put_void())) || !reader)
      return out;
    qx::ComPtr<IUnknown> any;
    if (FAILED(reader->Read(0x7FFFFFFFFFFFFFFFLL, 200, 0, 0xFFFFFF00, nullptr, 0, any.put())) || !any) return out;
    qx::ComPtr<IEventLog_EnumEvents> events;
    any->QueryInterface(IID_IEventLog_EnumEvents, events.put_void());
    for (DWORD i = events ? events->GetCount() : 0; i-- > 0;) {
      if (events->GetType(i) != 0x2400 || events->GetValue4(i) != 4301) continue;
      out.push_back({static_cast<LONG>(events->GetValue3(i)), static_cast<LONG>(events->GetValue4(i)),
                     static_cast<HRESULT>(events->GetValue2(i)),
                     qx::toUtf8(events->GetText1(i) ? events->GetText1(i) : u""),
                     qx::toUtf8(events->GetSource(i) ? events->GetSource(i) : u"")});
    }
    return out;
  }
  static std::vector<LONG> messages(const std::vector<Entry>& log) {
    std::vector<LONG> m;
    for (const Entry& e : log) m.push_back(e.message);
    return m;
  }
  DWORD stateOf(const OBJID& id) {
    qx::ComPtr<IObjectState> st;
    EXPECT_EQ(c_->QueryInterface(IID_IObjectState, st.put_void()), S_OK);
    DWORD s = 0xFFFF;
    EXPECT_EQ(st->GetState(&id, &s), S_OK);
    return s;
  }
  void setState(const OBJID& id, DWORD state) {
    qx::ComPtr<IObjectState> st;
    ASSERT_EQ(c_->QueryInterface(IID_IObjectState, st.put_void()), S_OK);
    ASSERT_EQ(st->SetState(&id, state), S_OK);
  }
  static OBJID machineOf(IUnknown* data) {
    qx::ComPtr<IObjidScalar> s;
    if (!data || FAILED(data->QueryInterface(IID_IObjidScalar, s.put_void()))) return INVALID_OBJID;
    return *s->GetValue();
  }

  Machine m1_, m2_;
  OBJID models_ = INVALID_OBJID, plant_ = INVALID_OBJID, fan_ = INVALID_OBJID, fanModel_ = INVALID_OBJID, idle_ = INVALID_OBJID;
  OBJID idleModel_ = INVALID_OBJID, bare_ = INVALID_OBJID;
};

TEST_P(RecalcTest, AWholeHistoryComputesTheFormulasOfEachMachinesOwnModel) {
  auto r = recalc(m1_.machine);
  ASSERT_TRUE(r);
  EXPECT_EQ(status(r.get()), "not 8000FFFF 0 ");
  RecordingSink sink;
  DWORD cookie = 0;
  qx::ComPtr<IEventSource> events;
  ASSERT_EQ(r->QueryInterface(IID_IEventSource, events.put_void()), S_OK);
  ASSERT_EQ(events->Advise(&sink, &cookie, 0, nullptr), S_OK);
  EXPECT_EQ(cookie, 1u);
  EXPECT_EQ(calculated(m1_), "- - -");
  EXPECT_EQ(r->Recalculate_TimeInterval(nullptr, nullptr), S_OK);
  EXPECT_EQ(status(r.get()), "ok 00000000 100 done");
  EXPECT_EQ(calculated(m1_), "2 4 6");
  EXPECT_EQ(sink.codes, (std::vector<DWORD>{0, 1, 33, 65, 97, 100}));
  for (const auto& d : sink.data) EXPECT_EQ(machineOf(d.get()), m1_.machine);
  EXPECT_TRUE(entries().empty());
}

QXCLASS_BACKENDS(RecalcTest);

}  // namespace
}  // namespace recalctest
