// The recalculation of stored inspections in real containers of the registered components: the
// archive on SQLite and on PostgreSQL, machines with stored parameters and waves, their own
// machine models with monitoring formulas, inspections written with the measurement builder, and
// the recalculation object as the container objects hand it out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "FormulaObjectDO/formulaedit.h"
#include "FormulaObjects/formulaclasses.h"
#include "FormulaObjects/formulaobjects.h"
#include "FormulaObjectsSup/formulaobjectssup.h"
#include "SurveyDataRecalcDAO/SurveyDataRecalcDAO.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "archive_support.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/errorinfo.h"
#include "qx/resource.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcont/contsvc.h"
#include "qxdao/testing/measurements.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/templates_settings.h"
#include "qxdatcls/trendfilters.h"
#include "qxdbobj/dbobjects.h"
#include "datacmds.h"
#include "qx/ui/messagebox.h"
#include "recalc.h"

namespace recalctest {
namespace {

using qx::dao::testing::MeasurementBuilder;
using qxclass_test::ArchiveRowsTest;
using qxclass_test::RecordingSink;

// Divides evenly by 10,000,000, the 100 ns ticks in a second, so small offsets added to it stay
// within that second. The interval test needs this for its bounds 500 and 1500 ticks past it.
constexpr LONGLONG kT0 = 134116688890000000LL;  // 2026-01-01, on a whole second
// One day in FILETIME ticks of 100 ns: 86,400 s times 10,000,000.
constexpr LONGLONG kDay = 864000000000LL;

// Splits a tick count into the two halves of a FILETIME, low half first. The cast to DWORD keeps
// the lower 32 bits, and the shift is done on the unsigned value so that no sign bit is drawn in.
FILETIME fileTime(LONGLONG t) { return {static_cast<DWORD>(t), static_cast<DWORD>(static_cast<uint64_t>(t) >> 32)}; }
[[maybe_unused]] const FILETIME kFirstDay = fileTime(kT0);

// The samples as the raw bytes of 4-byte floats in host order, the form in which the tests store a
// waveform: four samples give 16 bytes. The copy is skipped for an empty vector, whose data
// pointer may be null.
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
  // The identifiers on this line and the next belong to the model, which is where settings are
  // defined. Stored values are looked up by these, through tagOf(), and not by the instance's.
  OBJID model = INVALID_OBJID, point = INVALID_OBJID, param = INVALID_OBJID, wave = INVALID_OBJID;
  OBJID formulas = INVALID_OBJID, calc = INVALID_OBJID, band = INVALID_OBJID;
  // The machine's own side: the node, the model as linked below it, and the calculated parameter
  // reached through that link. Alarm states are read on this side, while values are keyed by the
  // model's settings.
  OBJID machine = INVALID_OBJID, instance = INVALID_OBJID, instanceCalc = INVALID_OBJID;
};

class RecalcTest : public ArchiveRowsTest {
 protected:
  // The identifiers are still INVALID_OBJID here, so kept_ receives their addresses, 10 for each
  // of the two machines and 9 single ones. A new OBJID member that populate() fills has to be
  // entered here as well.
  RecalcTest() {
    extraLibraries_ = {"ZeltDict_DomainObjects", "FormulaObjectDO",   "FormulaObjectDbObj", "FormulaObjectsClass",
                       "StoreObjectPickerDO",    "FormulaObjectsSup", "SurveyDataShuttle",  "SurveyDataRecalcDAO",
                       "ZeltErrorInfo",          "ZeltDict_AutomationObjects", "QXScriptEngine"};
    for (Machine* m : {&m1_, &m2_})
      for (OBJID* id : {&m->model, &m->point, &m->param, &m->wave, &m->formulas, &m->calc, &m->band, &m->machine,
                        &m->instance, &m->instanceCalc})
        kept_.push_back(id);
    for (OBJID* id : {&models_, &region_, &plant_, &line_, &fan_, &fanModel_, &idle_, &idleModel_, &bare_})
      kept_.push_back(id);
  }

  // Builds the tree and then the measurements. The order in which the machines are added below the
  // plant (Pump 1, Pump 2, Fan, Idle, Bare) is the order the listed run over the plant expects in
  // its notifications, so moving an add() changes that test.
  void populate() override {
    models_ = add(root(), u"Models", CLSID_MachineRootNode);
    plant_ = add(root(), u"Plant", CLSID_PlantNode);
    line_ = add(plant_, u"Line", CLSID_SegmentNode);
    // Pump 1 stores 1, 2, 3 and doubles them to 2, 4, 6; Pump 2 stores 10, 20 and triples them to
    // 30, 60. The two results share no number, so a value computed with the wrong machine's
    // formula shows up at once.
    m1_ = machine(u"Pump 1", u"Pump model", u"Result = P1 * 2");
    m2_ = machine(u"Pump 2", u"Pump model 2", u"Result = P1 * 3");
    // A high alarm of the first model's parameter from 2.5: only the latest inspection of Pump 1
    // (3) reaches it.
    region_ = add(m1_.param, u"Level", CLSID_ParamRegionAbsVal);
    {
      auto ds = openObject<IDataStorage>(region_, IID_IDataStorage);
      qx::ComPtr<IParamRegionTemplate> t;
      ASSERT_EQ(ds->GetDataTemplate(IID_IParamRegionTemplate, t.put_void()), S_OK);
      PARAMREGIONREC_tag& rec = *t->GetPtr();
      rec.Flags = PARAMREGION_FLAG_high_alarm_level;
      rec.high_alarm_level = 2.5f;
      rec.is_active = 1;
      // The change mask names the two columns set just above; the template is then handed back to
      // the data storage, and update() writes the region.
      t->SetChanged(CH_PARAMREGION_is_active | CH_PARAMREGION_high_alarm_level);
      ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
      ASSERT_EQ(update(region_), S_OK);
    }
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
    // Pump 1 gets three inspections a day apart with k = 1, 2, 3. Parameter and samples both scale
    // with k, so a result computed from another inspection's data differs from the expected one.
    for (int i = 0; i < 3; ++i) {
      const float k = 1.0f + i;
      inspection(b, m1_, kT0 + i * kDay, k, {k, 2 * k, 3 * k, 4 * k});
    }
    // Pump 2's inspections lie 1000 ticks (0.1 ms) after Pump 1's on the same days and carry no
    // waveform. The offset lets the interval test tell a comparison by tick from one by whole
    // second.
    for (int i = 0; i < 2; ++i) inspection(b, m2_, kT0 + i * kDay + 1000, 10.0f * (i + 1), {});
    // 99 bare machine events one second apart, without points or values. The number is one above
    // 98, the largest count for which each inspection still moves the progress by a whole percent;
    // the progress tests use both sides of that limit.
    for (int i = 0; i < 99; ++i) b.machineEvent(static_cast<LONG>(tagOf(fan_)), kT0 + i * 10000000LL);
    // This machine does have an inspection, so a run over it that ends after the first percent
    // ends for want of a model, not for want of inspections.
    b.machineEvent(static_cast<LONG>(tagOf(bare_)), kT0);
    ASSERT_FALSE(b.failed()) << b.lastError();
  }
  void SetUp() override {
    // Set before the base fixture starts, because tests compare text that comes from resources,
    // such as the operation name "Saving Inspection data". 1033 is US English.
    qx::setResourceLanguage(1033);
    ArchiveRowsTest::SetUp();
  }
  // Puts the container into analysis mode, in which the recalculation works. Tests that need
  // another mode switch it themselves after this.
  void prepare() override { analysisMode(); }

  // Builds a model below Models and a machine below the line, then links the two. The checks
  // inside are non-fatal because the function returns a value, so after a failure it goes on and
  // may return identifiers that are still invalid.
  Machine machine(const std::u16string& name, const std::u16string& model, const char16_t* formula) {
    Machine m;
    m.model = add(models_, model, CLSID_MachineModelNode);
    m.point = add(m.model, u"Casing", CLSID_PointNode);
    m.param = add(m.point, u"Velocity", CLSID_RetentionParam);
    m.wave = add(m.point, u"Wave", CLSID_RetentionWave);
    {
      // Four samples a waveform, and under it the peak-to-peak value as a computed band.
      auto ds = openObject<IDataStorage>(m.wave, IID_IDataStorage);
      qx::ComPtr<IWaveTemplate> t;
      EXPECT_EQ(ds->GetDataTemplate(IID_IWaveTemplate, t.put_void()), S_OK);
      // Matches the four samples that inspection() is given for Pump 1's waveforms.
      t->GetPtr()->samples = t->GetPtr()->samples_system = 4;
      t->GetPtr()->high_frequency = t->GetPtr()->high_frequency_system = 1000.0f;
      t->GetPtr()->unit_type_id = 101;
      t->SetChanged(0);
      EXPECT_EQ(ds->SetDataTemplate(t.get()), S_OK);
      const OBJID set = add(m.wave, u"Bands", CLSID_CalcBandsSet);
      m.band = add(set, u"Pk-Pk", CLSID_CalcBand);
      auto bs = openObject<IDataStorage>(m.band, IID_IDataStorage);
      qx::ComPtr<IParamTemplate> b;
      EXPECT_EQ(bs->GetDataTemplate(IID_IParamTemplate, b.put_void()), S_OK);
      b->GetPtr()->band_type_id = 5;
      b->SetChanged(CH_PARAM_band_type_id);
      EXPECT_EQ(bs->SetDataTemplate(b.get()), S_OK);
    }
    m.formulas = add(m.model, u"Formulas", CLSID_MonitoringFormulas);
    m.calc = add(m.formulas, u"Double", CLSID_CalculatedParam);
    // The formula's variable points at the parameter of the model, not of a machine. The run over
    // a machine has to resolve it to that machine's own stored values.
    define(m.calc, formula, m.param);
    m.machine = add(line_, name, CLSID_MachineNode);
    EXPECT_EQ(update(m.machine), S_OK);
    // The link carries the model's name, which is why the model's objects are then found under the
    // machine, for example at Plant, Line, Pump 1, Pump model, Formulas, Double. The link returns
    // the instance's identifier, kept apart from the model's.
    EXPECT_EQ(c_->CreateLink(&m.machine, model.c_str(), &m.model, INVALID_GUID, &m.instance), S_OK);
    EXPECT_EQ(c_->FindByPath((u"\\\\Plant\\Line\\" + name + u"\\" + model + u"\\Formulas\\Double").c_str(), nullptr,
                             &m.instanceCalc, nullptr),
              S_OK);
    return m;
  }
  // Gives a calculated parameter its formula and its single variable. It returns void so that the
  // fatal checks can be used; a failed one leaves only this function, and the caller continues.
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
    // Has to be the very name used in the formula text, as in "Result = P1 * 2".
    v->SetName(u"P1");
    v->SetComment(u"");
    v->SetSourceId(&source);
    v->SetType(1);
    v->SetDimension(0);
    ASSERT_EQ(list->Add(v.get()), S_OK);
    ASSERT_EQ(s->SetVariables(list.get()), S_OK);
    ASSERT_EQ(s->SetFormula(formula), S_OK);
    // Variables and formula were set on the template only; this hands them to the parameter's data
    // storage.
    ASSERT_EQ(ds->SetDataTemplate(s.get()), S_OK);
  }
  // One inspection of the machine: its event, the point's event, the parameter's value and the
  // wave's samples (none: no wave).
  void inspection(MeasurementBuilder& b, const Machine& m, LONGLONG time, float value,
                  const std::vector<float>& wave) {
    // The machine is named by its own identifier, while point, parameter and waveform below are
    // named by the model's settings.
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
  // Asks the archive object for its connection. When the archive offers no connection source, the
  // test is marked failed and the pointer returned is null.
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
  // The integers of the first column of every row.
  std::vector<LONG> longs(const std::u16string& sql) {
    std::vector<LONG> out;
    qx::ComPtr<IARVTransaction> t;
    EXPECT_EQ(connection()->GetSharedReadOnlyTransaction(t.put()), S_OK);
    qx::ComPtr<IARVDataSet> ds;
    EXPECT_EQ(t->NewQuery(sql.c_str(), ds.put()), S_OK);
    EXPECT_EQ(ds->Open(), S_OK);
    // EndOfFile() answers S_FALSE while a row is at hand, so the loop body does not run for an
    // empty result.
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

  // The stored values of the setting by inspection of the machine in time order ("-" where none).
  std::string storedValues(const OBJID& machine, const OBJID& setting) {
    std::string out;
    for (const LONG me : eventsOf(machine)) {
      const std::string v = column(u"SELECT pv.param_value AS v FROM tparam_values pv JOIN "
                                   u"tmachine_point_event_links l ON l.point_event_id = pv.point_event_id WHERE "
                                   u"l.machine_event_id = " +
                                       qx::toUtf16(std::to_string(me)) + u" AND pv.param_setting_id = " +
                                       qx::toUtf16(std::to_string(tagOf(setting))),
                                   u"v");
      out += (out.empty() ? "" : " ") + (v == "<none>" ? std::string("-") : v);
    }
    return out;
  }
  // Gets the recalculation object through the container object it is to work on, and that object
  // sets the scope: a machine, or a node such as the plant with the machines below it. If the
  // object cannot be opened, the check fails and null is returned, which callers test before use.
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
  // The array comes back as a smart pointer. Tests pass list(...).get() straight into a call,
  // which works because the temporary lives until the end of the full expression and so through
  // the call.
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
    // Walks from the last index down, as the reader hands out the newest record first. Testing
    // before decrementing lets the unsigned index reach 0 and stop there; without events the count
    // is 0.
    for (DWORD i = events ? events->GetCount() : 0; i-- > 0;) {
      // Keeps only the records of the recalculation; 4301 is kSourceId in recalc.h.
      if (events->GetType(i) != 0x2400 || events->GetValue4(i) != 4301) continue;
      out.push_back({static_cast<LONG>(events->GetValue3(i)), static_cast<LONG>(events->GetValue4(i)),
                     static_cast<HRESULT>(events->GetValue2(i)),
                     qx::toUtf8(events->GetText1(i) ? events->GetText1(i) : u""),
                     qx::toUtf8(events->GetSource(i) ? events->GetSource(i) : u"")});
    }
    return out;
  }
  // The message ids alone, so a test can compare the whole sequence of records in one check before
  // it looks into single ones.
  static std::vector<LONG> messages(const std::vector<Entry>& log) {
    std::vector<LONG> m;
    for (const Entry& e : log) m.push_back(e.message);
    return m;
  }
  // Starts from a value that no test expects as a state, so a failed read cannot pass for a real
  // one.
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
  std::vector<DWORD> progressOf(const OBJID& machine, const std::vector<LONG>& listed);
  // Takes a path from the root without the leading backslashes, which are added here. A path that
  // is not found marks the test failed and returns INVALID_OBJID.
  OBJID find(const std::u16string& path) {
    OBJID found = INVALID_OBJID;
    EXPECT_EQ(c_->FindByPath((u"\\\\" + path).c_str(), nullptr, &found, nullptr), S_OK) << qx::toUtf8(path);
    return found;
  }
  // The machine a notification is about, taken from its data object. The identifier is copied out
  // before the interface is released; missing data, or data of another kind, gives INVALID_OBJID.
  static OBJID machineOf(IUnknown* data) {
    qx::ComPtr<IObjidScalar> s;
    if (!data || FAILED(data->QueryInterface(IID_IObjidScalar, s.put_void()))) return INVALID_OBJID;
    return *s->GetValue();
  }

  Machine m1_, m2_;
  OBJID models_ = INVALID_OBJID, region_ = INVALID_OBJID, plant_ = INVALID_OBJID, line_ = INVALID_OBJID;
  OBJID fan_ = INVALID_OBJID, fanModel_ = INVALID_OBJID, idle_ = INVALID_OBJID;
  OBJID idleModel_ = INVALID_OBJID, bare_ = INVALID_OBJID;
};

TEST_P(RecalcTest, AWholeHistoryComputesTheFormulasOfEachMachinesOwnModel) {
  auto r = recalc(m1_.machine);
  ASSERT_TRUE(r);
  // The state of an object that has not run: the header's defaults of E_UNEXPECTED, 0 percent and
  // an empty step.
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
  // The band's value follows each inspection's waveform.
  EXPECT_EQ(storedValues(m1_.machine, m1_.band), "2 4 6");
  // The measured values are input only: a full run leaves them as they were stored.
  EXPECT_EQ(storedValues(m1_.machine, m1_.param), "1 2 3");
  // 0 opens the machine, 1 follows once its inspections are known, and 100 closes it. In between,
  // the percents fit a step of 98 / n in whole numbers added to 1: for three inspections 98 / 3 =
  // 32, giving 33, 65, 97.
  EXPECT_EQ(sink.codes, (std::vector<DWORD>{0, 1, 33, 65, 97, 100}));
  for (const auto& d : sink.data) EXPECT_EQ(machineOf(d.get()), m1_.machine);
  EXPECT_TRUE(entries().empty());
}

TEST_P(RecalcTest, AListedRunOverTwoMachinesTakesEachMachinesOwnInspections) {
  const auto e1 = eventsOf(m1_.machine), e2 = eventsOf(m2_.machine);
  ASSERT_EQ(e1.size(), 3u);
  ASSERT_EQ(e2.size(), 2u);
  auto r = recalc(plant_);
  ASSERT_TRUE(r);
  RecordingSink sink;
  qx::ComPtr<IEventSource> events;
  ASSERT_EQ(r->QueryInterface(IID_IEventSource, events.put_void()), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(events->Advise(&sink, &cookie, 0, nullptr), S_OK);
  // The list mixes both machines, and Pump 2's entry stands first. Each machine must pick out its
  // own entries: the first and third inspection for Pump 1, the second for Pump 2.
  EXPECT_EQ(r->Recalculate_MachineEvents(list({e2[1], e1[0], e1[2]}).get()), S_OK);
  EXPECT_EQ(status(r.get()), "ok 00000000 100 done");
  // Each machine with its own model's formula, on its own inspections only.
  EXPECT_EQ(calculated(m1_), "2 - 6");
  EXPECT_EQ(calculated(m2_), "- 60");
  // No value of the one machine's setting at the other's inspections.
  EXPECT_EQ(column(u"SELECT COUNT(*) AS n FROM tcalculated_param_values", u"n"), "3");
  // Per machine in the order found: Pump 1 two inspections, Pump 2 one, the fan none of the list,
  // the idle machine none at all, the bare machine no model.
  std::vector<std::pair<OBJID, DWORD>> got;
  for (size_t i = 0; i < sink.codes.size(); ++i) got.emplace_back(machineOf(sink.data[i].get()), sink.codes[i]);
  // Two listed inspections step by 98 / 2 = 49 to 50 and 99, a single one by 98 straight to 99.
  // The fan has 99 inspections in the archive but none in the list, so it goes from 0 to 100 just
  // like the idle machine, which has none.
  const std::vector<std::pair<OBJID, DWORD>> want = {
      {m1_.machine, 0}, {m1_.machine, 1}, {m1_.machine, 50}, {m1_.machine, 99}, {m1_.machine, 100},
      {m2_.machine, 0}, {m2_.machine, 1}, {m2_.machine, 99}, {m2_.machine, 100},
      {fan_, 0},        {fan_, 100},      {idle_, 0},        {idle_, 100},      {bare_, 0}};
  // Fatal, because the loop below indexes both vectors by the length of the expected one.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(std::memcmp(&got[i].first, &want[i].first, sizeof(OBJID)), 0) << i;
    EXPECT_EQ(got[i].second, want[i].second) << i;
  }
  EXPECT_TRUE(entries().empty());
}

TEST_P(RecalcTest, IntervalsAreClosedAndEitherSideMayBeOpen) {
  struct Case {
    int from, to;  // day of the first and last bound; -1: open
    const char* values;
    std::vector<DWORD> codes;
  };
  // In the first case both bounds equal the time of the first inspection, which must still be
  // taken. In the last one the interval lies past the third inspection: nothing is computed, yet
  // the run counts as successful and sends 0 and 100.
  const Case cases[] = {
      {0, 0, "2 - -", {0, 1, 99, 100}},
      {1, -1, "- 4 6", {0, 1, 50, 99, 100}},
      {-1, 1, "2 4 -", {0, 1, 50, 99, 100}},
      {5, 6, "- - -", {0, 100}},
  };
  auto r = recalc(m1_.machine);
  ASSERT_TRUE(r);
  RecordingSink sink;
  qx::ComPtr<IEventSource> events;
  ASSERT_EQ(r->QueryInterface(IID_IEventSource, events.put_void()), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(events->Advise(&sink, &cookie, 0, nullptr), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to));
    // Clears the results of the case before, so that values expected in this case can only come
    // from this run. The sink is emptied for the same reason, as it stays registered throughout.
    execute(u"DELETE FROM tcalculated_param_values");
    sink.codes.clear();
    sink.data.clear();
    // For an open side the bound computed here has no meaning; the call below passes null in its
    // place.
    const FILETIME from = fileTime(kT0 + c.from * kDay), to = fileTime(kT0 + c.to * kDay);
    EXPECT_EQ(r->Recalculate_TimeInterval(c.from < 0 ? nullptr : &from, c.to < 0 ? nullptr : &to), S_OK);
    EXPECT_EQ(status(r.get()), "ok 00000000 100 done");
    EXPECT_EQ(calculated(m1_), c.values);
    EXPECT_EQ(sink.codes, c.codes);
  }
  // Bounds within a second of the inspections (Pump 2's lie 0.1 ms past the day): compared to the
  // tick, not to the whole second.
  auto r2 = recalc(m2_.machine);
  ASSERT_TRUE(r2);
  // Pump 2's inspections lie at 1000 ticks past each day. The interval from 500 to a day plus 1500
  // holds both, giving "30 60". The one from 1500 to a day plus 500 holds neither, although cut to
  // whole seconds its bounds would include both.
  const struct {
    LONGLONG from, to;
    const char* values;
  } near[] = {{kT0 + 500, kT0 + kDay + 1500, "30 60"}, {kT0 + 1500, kT0 + kDay + 500, "- -"}};
  for (const auto& c : near) {
    execute(u"DELETE FROM tcalculated_param_values");
    const FILETIME from = fileTime(c.from), to = fileTime(c.to);
    EXPECT_EQ(r2->Recalculate_TimeInterval(&from, &to), S_OK);
    EXPECT_EQ(calculated(m2_), c.values) << c.from - kT0 << ".." << c.to - kT0;
  }
}

// The percents sent by a run over the machine (the whole history, or the listed inspections).
std::vector<DWORD> RecalcTest::progressOf(const OBJID& machine, const std::vector<LONG>& listed) {
  auto r = recalc(machine);
  if (!r) return {};
  RecordingSink sink;
  qx::ComPtr<IEventSource> events;
  EXPECT_EQ(r->QueryInterface(IID_IEventSource, events.put_void()), S_OK);
  DWORD cookie = 0;
  EXPECT_EQ(events->Advise(&sink, &cookie, 0, nullptr), S_OK);
  EXPECT_EQ(listed.empty() ? r->Recalculate_TimeInterval(nullptr, nullptr)
                           : r->Recalculate_MachineEvents(list(listed).get()),
            S_OK);
  EXPECT_EQ(status(r.get()), "ok 00000000 100 done");
  return sink.codes;
}

// Both runs count as successful, as progressOf() checks. Only the missing model keeps the closing
// 100 from being sent.
TEST_P(RecalcTest, WithoutAModelNodeOnlyTheFirstPercentWithoutInspectionsTheLast) {
  EXPECT_EQ(progressOf(bare_, {}), (std::vector<DWORD>{0}));
  EXPECT_EQ(progressOf(idle_, {}), (std::vector<DWORD>{0, 100}));
}

// The steps follow from the count alone; the many inspections are run on one backend.
TEST_P(RecalcTest, NinetyEightInspectionsStepOneApart) {
  if (GetParam() != qxclass_test::Backend::Sqlite) GTEST_SKIP() << "the steps do not depend on the backend";
  auto fan = eventsOf(fan_);
  ASSERT_EQ(fan.size(), 99u);
  // Drops the newest of the 99 events and leaves 98, for which the step 98 / 98 is exactly 1.
  fan.pop_back();
  std::vector<DWORD> want = {0, 1};
  // Inspection n ends at n + 1 percent, so the first gives 2 and the last 99, just before the
  // closing 100.
  for (DWORD n = 1; n <= 98; ++n) want.push_back(n + 1);
  want.push_back(100);
  EXPECT_EQ(progressOf(fan_, fan), want);
}

// Past 98 inspections the percents rise in proportion: each of 1 .. 99 is reached, in order.
TEST_P(RecalcTest, NinetyNineInspectionsRiseToNinetyNine) {
  if (GetParam() != qxclass_test::Backend::Sqlite) GTEST_SKIP() << "the steps do not depend on the backend";
  const std::vector<DWORD> got = progressOf(fan_, {});
  // The opening 0 and 1, one notification for each of the 99 inspections, and the closing 100: 102
  // in all.
  ASSERT_EQ(got.size(), 2u + 99u + 1u);
  EXPECT_EQ(got[0], 0u);
  EXPECT_EQ(got[1], 1u);
  EXPECT_EQ(got.back(), 100u);
  EXPECT_EQ(got[got.size() - 2], 99u);
  // The difference is unsigned, so a step back would wrap to a huge number and fail this check
  // too. From 1 to 99 there are 99 notifications for 98 percent, hence exactly one of them repeats
  // the percent before it.
  for (size_t i = 2; i < got.size(); ++i) EXPECT_LE(got[i] - got[i - 1], 1u) << i;  // never back, no leap
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
}

TEST_P(RecalcTest, OutsideAnalysisModeNothingIsReadWrittenOrReset) {
  qx::ComPtr<IContainerMode> mode;
  ASSERT_EQ(c_->QueryInterface(IID_IContainerMode, mode.put_void()), S_OK);
  ASSERT_EQ(mode->setMode(2), S_OK);
  // An arbitrary state set beforehand, to show later that the refused calls did not reset it.
  setState(m1_.machine, 5);
  auto r = recalc(m1_.machine);
  ASSERT_TRUE(r);
  RecordingSink sink;
  qx::ComPtr<IEventSource> events;
  ASSERT_EQ(r->QueryInterface(IID_IEventSource, events.put_void()), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(events->Advise(&sink, &cookie, 0, nullptr), S_OK);
  // Here the call itself reports the failure. A run that starts and then fails answers S_OK and
  // shows the failure in GetStatus only.
  EXPECT_EQ(r->Recalculate_TimeInterval(nullptr, nullptr), E_UNEXPECTED);
  EXPECT_EQ(r->RecalculateRegions_MachineEvents(list(eventsOf(m1_.machine)).get()), E_UNEXPECTED);
  EXPECT_EQ(status(r.get()), "not 8000FFFF 0 init");
  const auto log = entries();
  // One record for each of the two refused calls.
  EXPECT_EQ(messages(log), (std::vector<LONG>{4315, 4315}));
  EXPECT_EQ(log[0].hr, E_UNEXPECTED);
  EXPECT_TRUE(sink.codes.empty());
  EXPECT_EQ(calculated(m1_), "- - -");
  EXPECT_EQ(stateOf(m1_.machine), 5u);
  // No container operation was left open.
  qx::ComPtr<IObjectContainerOpMgr> ops;
  ASSERT_EQ(c_->QueryInterface(IID_IObjectContainerOpMgr, ops.put_void()), S_OK);
  qx::Bstr name(u"test");
  BSTR current = nullptr;
  // Opening an operation succeeds only if the refused calls left none behind. It is ended again
  // right away, so this check leaves nothing open itself.
  EXPECT_EQ(ops->BeginOperation(name.get(), 1, &current), S_OK);
  SysFreeString(current);
  ops->EndOperation(1);
}

// A formulas node and its parameter opened in configuration mode and kept open (by a page, say)
// across the switch to analysis calculate in analysis: the mode that counts is the one at the
// calculation.
TEST_P(RecalcTest, ObjectsKeptOpenAcrossTheSwitchToAnalysisCalculate) {
  qx::ComPtr<IContainerMode> mode;
  ASSERT_EQ(c_->QueryInterface(IID_IContainerMode, mode.put_void()), S_OK);
  ASSERT_EQ(mode->setMode(2), S_OK);
  const OBJID formulas = find(u"Plant\\Line\\Pump 1\\Pump model\\Formulas");
  const OBJID param = find(u"Plant\\Line\\Pump 1\\Pump model\\Formulas\\Double");
  // These references are held until the end of the test, so the run meets objects that were opened
  // before the mode changed.
  auto heldNode = openObject<IUnknown>(formulas, IID_IUnknown);
  auto heldParam = openObject<IUnknown>(param, IID_IUnknown);
  ASSERT_TRUE(heldNode && heldParam);
  ASSERT_EQ(mode->setMode(F_MODE_ANALYSIS), S_OK);
  auto r = recalc(m1_.machine);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Recalculate_TimeInterval(nullptr, nullptr), S_OK);
  EXPECT_EQ(status(r.get()), "ok 00000000 100 done");
  EXPECT_EQ(calculated(m1_), "2 4 6");
  EXPECT_TRUE(entries().empty());
}

// States are set to known values, then checked after a run that must not touch them and again
// after one that must. The region's limit is 2.5, so the last inspection's 3 gives state 6, while
// 1 and 2 stay below it.
TEST_P(RecalcTest, AlarmStatesFromTheLatestInspectionOnly) {
  const OBJID point = find(u"Plant\\Line\\Pump 1\\Pump model\\Casing");
  const OBJID param = find(u"Plant\\Line\\Pump 1\\Pump model\\Casing\\Velocity");
  const OBJID formulas = find(u"Plant\\Line\\Pump 1\\Pump model\\Formulas");
  struct Row {
    const char* name;
    OBJID id;
    // The values 7 and 1 set beforehand are neither the expected result nor 0, so a state that was
    // not rewritten is noticed.
    DWORD before, after;
  };
  // Looked up through the machine, since states belong to the instance; region_ is the region of
  // the model.
  const OBJID region = find(u"Plant\\Line\\Pump 1\\Pump model\\Casing\\Velocity\\Level");
  // The machine, its model, points and what lies inside points and formulas are reset; the
  // region's high alarm of the latest inspection raises its path up to the machine; the line and
  // the plant take the largest state of their children compared as unsigned numbers.
  const std::vector<Row> rows = {
      {"machine", m1_.machine, 7, 6},        {"model", m1_.instance, 7, 6},
      {"point", point, 7, 6},                {"param", param, 7, 6},
      {"region", region, 7, 6},              {"formulas", formulas, 7, 0},
      {"calc", m1_.instanceCalc, 7, 0},      {"other machine", m2_.machine, 3, 3},
      {"fan", fan_, 0x80000001, 0x80000001}, {"idle", idle_, 2, 2},
      {"line", line_, 1, 6},                 {"plant", plant_, 1, 0x80000001},
  };
  // Each row is set before the first run. For the line and the plant the test expects the largest
  // child state: the line gets 6 over Pump 2's 3. The plant gets the fan's 0x80000001, which as a
  // signed number would be negative and lose to 6.
  for (const Row& row : rows) setState(row.id, row.before);
  auto r = recalc(m1_.machine);
  ASSERT_TRUE(r);
  // A range short of the latest inspection leaves every state as it was.
  const FILETIME to = fileTime(kT0 + kDay);
  EXPECT_EQ(r->Recalculate_TimeInterval(nullptr, &to), S_OK);
  for (const Row& row : rows) EXPECT_EQ(stateOf(row.id), row.before) << row.name;
  EXPECT_EQ(r->RecalculateRegions_TimeInterval(nullptr, nullptr), S_OK);
  EXPECT_EQ(status(r.get()), "ok 00000000 100 done");
  for (const Row& row : rows) EXPECT_EQ(stateOf(row.id), row.after) << row.name;
  // The regions-only run recomputed the region values of every inspection and no other value.
  EXPECT_EQ(column(u"SELECT COUNT(*) AS n FROM tparam_region_values", u"n"), "3");
  EXPECT_EQ(column(u"SELECT MAX(alarm_enum_id) AS n FROM tparam_region_values", u"n"), "6");
  // The 2 and 4 come from the first, full run. The regions-only run did cover the third inspection
  // but computed no formula there, hence the dash.
  EXPECT_EQ(calculated(m1_), "2 4 -");
}

// A calculated parameter's levels set in the formula editor, saved through the formula data
// access, give the recalculated values their alarm states (the recalculation replaces the region
// values of every inspection; levels not in force got none, and lost those stored on import).
TEST_P(RecalcTest, AFormulasLevelsGiveTheRecalculatedValuesTheirStates) {
  {
    // Works on the model, where the formulas are defined. The block releases the editing objects
    // before the recalculation starts.
    auto model = openObject<IObjectInterface>(m1_.model, IID_IObjectInterface);
    qx::ComPtr<IMonitoringFormulasDAO> dao;
    ASSERT_EQ(model->GetObjectInterface(CLSID_MonitoringFormulasDAO, IID_IMonitoringFormulasDAO, dao.put_void()),
              S_OK);
    qx::ComPtr<IZeltCommon_ObjectRefArray> params;
    ASSERT_EQ(dao->LoadFormulas(IID_IZeltCommon_ObjectRefArray, params.put_void()), S_OK);
    qx::ComPtr<IFormulaObjectsEdit_Param> p;
    ASSERT_EQ(params->getAt(0, IID_IFormulaObjectsEdit_Param, p.put_void()), S_OK);
    qx::ComPtr<IFormulaObjectsEdit_AbsLevelRegion> levels;
    ASSERT_EQ(CoCreateInstance(CLSID_CFormulaObject_AbsLevelRegion_Impl, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IFormulaObjectsEdit_AbsLevelRegion, levels.put_void()),
              S_OK);
    levels->SetHighAlarmLevel(6.0f);  // reached exactly by the last inspection's 6
    // Equality counts here as well: the values 2, 4 and 6 are expected to give the states 2
    // (neither level reached), 4 (warning) and 6 (alarm). That the states look like the values is
    // a coincidence of the chosen numbers.
    levels->SetHighWarningLevel(4.0f);
    auto state = [](IUnknown* o, LONG s) {
      qx::ComPtr<IFormulaObjectsEdit_Object> e;
      ASSERT_EQ(o->QueryInterface(IID_IFormulaObjectsEdit_Object, e.put_void()), S_OK);
      ASSERT_EQ(e->SetState(s), S_OK);
    };
    // The levels are marked as new and the parameter that holds them as modified, both before
    // SaveFormulas() is called with the list.
    state(levels.get(), EDIT_STATE_NEW);
    ASSERT_EQ(p->SetAbsLevelRegion(levels.get()), S_OK);
    state(p.get(), EDIT_STATE_MODIFIED);
    ASSERT_EQ(dao->SaveFormulas(params.get()), S_OK);
  }
  qx::ObjInfoHolder regions;
  // The region did not exist when the fixture was built, so its identifier has to be looked up
  // after the save. Exactly one is required before the first entry is used.
  ASSERT_EQ(c_->FindSubChildren(&m1_.calc, &CLSID_ParamRegionAbsVal, nullptr, 0, F_OBJINFO_OBJID, regions.get()),
            S_OK);
  ASSERT_EQ(regions->nCount, 1u);
  const std::u16string states = u"SELECT rv.alarm_enum_id AS n FROM tparam_region_values rv JOIN "
                                u"tmachine_point_event_links l ON l.point_event_id = rv.point_event_id JOIN "
                                u"tmachine_events me ON me.machine_event_id = l.machine_event_id WHERE "
                                u"rv.param_region_id = " +
                                qx::toUtf16(std::to_string(tagOf(regions->aObjectId[0]))) +
                                u" ORDER BY me.event_time";
  auto r = recalc(m1_.machine);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Recalculate_TimeInterval(nullptr, nullptr), S_OK);
  EXPECT_EQ(calculated(m1_), "2 4 6");
  // The comparison covers the number of rows too: three inspections, one region value each.
  EXPECT_EQ(longs(states), (std::vector<LONG>{2, 4, 6}));
  // A regions-only run keeps them.
  EXPECT_EQ(r->RecalculateRegions_TimeInterval(nullptr, nullptr), S_OK);
  EXPECT_EQ(longs(states), (std::vector<LONG>{2, 4, 6}));
  EXPECT_TRUE(entries().empty());
}

// Two inspections at the latest time: the one made later is the latest, on either backend and
// whichever way the rows lie (a row that grows out of its page moves behind the later one's on
// PostgreSQL), and it sets the alarm states.
TEST_P(RecalcTest, OfTwoInspectionsAtOneTimeTheLaterMadeIsTheLatest) {
  const OBJID region = find(u"Plant\\Line\\Pump 1\\Pump model\\Casing\\Velocity\\Level");
  // In each round the two inspections at the latest time would give opposite results. First the
  // stored 3 meets a new 1, so the state must be 2; then that 1 meets a new 3, so it must be 6.
  // Picking the older one fails in both rounds.
  for (float value : {1.0f, 3.0f}) {  // below and above the region's high alarm
    SCOPED_TRACE(value);
    const std::u16string machineId = qx::toUtf16(std::to_string(tagOf(m1_.machine)));
    // Read before the new inspection is written, so it names the newest one made so far: the
    // fixture's in the first round, the one added by the first round in the second.
    const LONG before = longs(u"SELECT MAX(machine_event_id) AS n FROM tmachine_events WHERE machine_id = " +
                              machineId + u" AND event_time = " + qx::toUtf16(std::to_string(kT0 + 2 * kDay)))[0];
    {
      const qx::ComPtr<IARVConnection> conn = connection();
      MeasurementBuilder b(conn.get());
      inspection(b, m1_, kT0 + 2 * kDay, value, {});
      ASSERT_FALSE(b.failed()) << b.lastError();
    }
    // The inspection made before gets a comment too long for its row's page.
    std::u16string text;
    // A fixed seed gives the same text on each run, and mixed letters leave little to compress, so
    // the row really becomes long. The unsigned arithmetic wraps by definition. The result holds
    // only a to z, so it can stand inside a quoted SQL literal.
    uint32_t x = 12345;
    for (int i = 0; i < 1900; ++i) {
      x = x * 1103515245u + 12345u;
      text.push_back(static_cast<char16_t>(u'a' + (x >> 16) % 26));
    }
    execute(u"UPDATE tmachine_events SET comment = '" + text + u"' WHERE machine_event_id = " +
            qx::toUtf16(std::to_string(before)));
    // A state that neither round expects, so the run must have set what is read afterwards.
    for (const OBJID& id : {m1_.machine, region}) setState(id, 7);
    auto r = recalc(m1_.machine);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->RecalculateRegions_TimeInterval(nullptr, nullptr), S_OK);
    EXPECT_EQ(status(r.get()), "ok 00000000 100 done");
    const DWORD expected = value > 2.5f ? 6 : 2;
    EXPECT_EQ(stateOf(region), expected);
    EXPECT_EQ(stateOf(m1_.machine), expected);
  }
}

// The second of three inspections gets a damaged waveform. The first one's result stays stored,
// the second has none and the third is not reached, hence "2 - -".
TEST_P(RecalcTest, AFailureInTheMiddleKeepsWhatWasSaved) {
  const auto e1 = eventsOf(m1_.machine);
  const auto wave = longs(u"SELECT wv.wave_data_id AS n FROM twave_values wv JOIN tmachine_point_event_links l ON "
                          u"l.point_event_id = wv.point_event_id WHERE l.machine_event_id = " +
                          qx::toUtf16(std::to_string(e1[1])));
  ASSERT_EQ(wave.size(), 1u);
  {
    const qx::ComPtr<IARVConnection> conn = connection();
    MeasurementBuilder b(conn.get());
    // Five bytes cannot be split into 4-byte samples, so loading the waveform fails with
    // ERROR_INVALID_DATA.
    b.run(u"UPDATE twave_data SET wave_data = :d WHERE wave_data_id = :id", {{u"id", wave[0]}}, {}, {},
          {{u"d", std::vector<uint8_t>{1, 2, 3, 4, 5}}});  // no whole number of samples
    ASSERT_FALSE(b.failed()) << b.lastError();
  }
  auto r = recalc(m1_.machine);
  ASSERT_TRUE(r);
  // The call succeeds although the run failed; only the status tells.
  EXPECT_EQ(r->Recalculate_TimeInterval(nullptr, nullptr), S_OK);
  EXPECT_EQ(status(r.get()), "not 8000FFFF 0 init");
  EXPECT_EQ(calculated(m1_), "2 - -");
  const auto log = entries();
  // Two records for one failure: first that of the inner operation that read the data, then that
  // of the pass over the machine, both with the same code. The check is fatal because the entries
  // are indexed below.
  ASSERT_EQ(messages(log), (std::vector<LONG>{4338, 4309}));
  const HRESULT invalidData = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  EXPECT_EQ(log[0].hr, invalidData);
  EXPECT_EQ(log[1].hr, invalidData);
  // Tests for a prefix: rfind with start 0 can match at the beginning only. The line number is
  // left out of the expected text, so edits to recalc.cpp do not break the test.
  EXPECT_EQ(log[0].text.rfind("(recalc.cpp:", 0), 0u) << log[0].text;
  EXPECT_NE(log[0].text.find(") \"IQXPL_InspectionDataReader::getData\" (clsid=CLSID_RetentionWave)"),
            std::string::npos)
      << log[0].text;
  EXPECT_NE(log[1].text.find(") \"LoadInspData\" ()"), std::string::npos) << log[1].text;
  EXPECT_EQ(log[1].place, "\\\\Plant\\Line\\Pump 1");
}

TEST_P(RecalcTest, AnInspectionWithoutTheSourcesValueGetsNoCalculatedValue) {
  const auto e1 = eventsOf(m1_.machine);
  // Only the measured value goes; the inspection, its point event and its waveform stay. A missing
  // input is therefore no failure of the run, which still ends as done.
  execute(u"DELETE FROM tparam_values WHERE point_event_id IN (SELECT point_event_id FROM "
          u"tmachine_point_event_links WHERE machine_event_id = " +
          qx::toUtf16(std::to_string(e1[1])) + u")");
  auto r = recalc(m1_.machine);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Recalculate_TimeInterval(nullptr, nullptr), S_OK);
  EXPECT_EQ(status(r.get()), "ok 00000000 100 done");
  // The parameter's value was cleared for the second inspection: nothing computed there, and the
  // first inspection's result is not saved for it.
  EXPECT_EQ(calculated(m1_), "2 - 6");
}

TEST_P(RecalcTest, ContractsOfTheObject) {
  auto r = recalc(models_);
  ASSERT_TRUE(r);
  // Neither a machine nor above one.
  EXPECT_EQ(r->Recalculate_TimeInterval(nullptr, nullptr), S_OK);
  EXPECT_EQ(status(r.get()), "not 8000FFFF 0 init");
  auto log = entries();
  ASSERT_EQ(messages(log), (std::vector<LONG>{4343}));
  EXPECT_EQ(log[0].hr, E_INVALIDARG);
  EXPECT_EQ(log[0].place, "\\\\Models");
  // Null lists, the slots without a meaning, null status pointers.
  EXPECT_EQ(r->Recalculate_MachineEvents(nullptr), E_INVALIDARG);
  EXPECT_EQ(r->RecalculateRegions_MachineEvents(nullptr), E_INVALIDARG);
  EXPECT_EQ(r->Reserved(nullptr), E_NOTIMPL);
  BOOL ok = FALSE;
  HRESULT hr = S_OK;
  qx::ComPtr<IUnknown> st;
  EXPECT_EQ(r->GetStatus(nullptr, &hr, IID_IUnknown, st.put_void()), E_INVALIDARG);
  EXPECT_EQ(r->GetStatus(&ok, nullptr, IID_IUnknown, st.put_void()), E_INVALIDARG);
  EXPECT_EQ(r->GetStatus(&ok, &hr, IID_IUnknown, nullptr), E_INVALIDARG);
  qx::ComPtr<IAgregateableObjectConfig> config;
  ASSERT_EQ(r->QueryInterface(IID_IAgregateableObjectConfig, config.put_void()), S_OK);
  EXPECT_EQ(config->SetReserved(nullptr), E_NOTIMPL);
  qx::ComPtr<IQXPL_InspectionDataRecalculating> first;
  ASSERT_EQ(r->QueryInterface(IID_IQXPL_InspectionDataRecalculating, first.put_void()), S_OK);
  EXPECT_EQ(static_cast<void*>(first.get()), static_cast<void*>(r.get()));  // one table for both
  // Still only the record from the run over Models: the refused arguments since then wrote none.
  EXPECT_EQ(entries().size(), 1u);

  // One progress handler: a second registration changes nothing.
  auto m = recalc(m2_.machine);
  ASSERT_TRUE(m);
  qx::ComPtr<IEventSource> events;
  ASSERT_EQ(m->QueryInterface(IID_IEventSource, events.put_void()), S_OK);
  EXPECT_EQ(events->SetHandlerParam(1, GUID_EventHandlerFlags, 0, 0), E_NOTIMPL);
  RecordingSink a, b;
  // The value 77 is a marker: the second Advise answers S_OK but must leave the cookie alone.
  DWORD cookie = 0, second = 77;
  ASSERT_EQ(events->Advise(&a, &cookie, 0, nullptr), S_OK);
  ASSERT_EQ(events->Advise(&b, &second, 0, nullptr), S_OK);
  EXPECT_EQ(second, 77u);
  EXPECT_EQ(m->Recalculate_TimeInterval(nullptr, nullptr), S_OK);
  EXPECT_EQ(a.codes, (std::vector<DWORD>{0, 1, 50, 99, 100}));
  EXPECT_TRUE(b.codes.empty());
  EXPECT_EQ(calculated(m2_), "30 60");
  // Dropped whatever the number: the next run notifies nobody.
  ASSERT_EQ(events->Unadvise(5), S_OK);
  EXPECT_EQ(m->Recalculate_TimeInterval(nullptr, nullptr), S_OK);
  EXPECT_EQ(a.codes.size(), 5u);
  // Back to the test's own reference, so the object let go of the handler when it was
  // unregistered.
  EXPECT_EQ(a.refs.load(), 1u);
}

// A handler that, at the first notification, starts a second call on the same object from another
// thread and waits until that call blocks on the run lock.
class SecondCaller final : public IEventHandler {
 public:
  explicit SecondCaller(IQXPL_InspectionDataRecalculating* r) : r_(r) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IEventHandler) return E_NOINTERFACE;
    *ppv = static_cast<IEventHandler*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // The first notification starts the second call; later ones find the thread present and only
  // record their code. It waits until the second call is blocked, not until it has finished, as
  // that call can proceed only after this run ends and waiting for it here would hang.
  HRESULT EvDataChanged(IUnknown*, DWORD code, IUnknown*) override {
    codes.push_back(code);
    if (!second.joinable()) {
      std::atomic<int> tid{0};
      second = std::thread([&] {
        // The thread's last use of this local variable. The handler does not go on until the
        // number is set and stays in scope while reading it, so the reference captured by the
        // thread does not outlive its target.
        tid = qx::test::currentThreadId();
        secondResult = r_->Recalculate_TimeInterval(nullptr, nullptr);
        secondDone = true;
      });
      while (!tid) std::this_thread::yield();
      blocked = qx::test::waitUntilBlocked(tid);
      doneWhileFirstRan = secondDone.load();
    }
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }

  std::vector<DWORD> codes;
  std::thread second;
  std::atomic<bool> secondDone{false};
  // Both start with the failing value, so the test cannot pass if the handler was never called.
  bool blocked = false, doneWhileFirstRan = true;
  HRESULT secondResult = E_FAIL;

 private:
  IQXPL_InspectionDataRecalculating* r_;
};

TEST_P(RecalcTest, ASecondCallWaitsForTheRunningOne) {
  auto r = recalc(m2_.machine);
  ASSERT_TRUE(r);
  SecondCaller handler(r.get());
  qx::ComPtr<IEventSource> events;
  ASSERT_EQ(r->QueryInterface(IID_IEventSource, events.put_void()), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(events->Advise(&handler, &cookie, 0, nullptr), S_OK);
  EXPECT_EQ(r->Recalculate_TimeInterval(nullptr, nullptr), S_OK);
  // Joined before the results are read: secondResult is a plain member written by the other
  // thread, and the codes of the second run are complete only then.
  handler.second.join();
  EXPECT_TRUE(handler.blocked);
  EXPECT_FALSE(handler.doneWhileFirstRan);
  EXPECT_EQ(handler.secondResult, S_OK);
  // The second run's notifications follow the first's whole.
  EXPECT_EQ(handler.codes, (std::vector<DWORD>{0, 1, 50, 99, 100, 0, 1, 50, 99, 100}));
  EXPECT_EQ(status(r.get()), "ok 00000000 100 done");
  // Needed before the test ends: the handler is declared after the recalculation object and so
  // destroyed before it, which would leave the object with a pointer to a dead handler.
  ASSERT_EQ(events->Unadvise(cookie), S_OK);
}

// A handler that, at each machine's first notification, tries to open a container operation.
class OperationProbe final : public IEventHandler {
 public:
  explicit OperationProbe(IObjectContainer* c) { c->QueryInterface(IID_IObjectContainerOpMgr, ops_.put_void()); }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IEventHandler) return E_NOINTERFACE;
    *ppv = static_cast<IEventHandler*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT EvDataChanged(IUnknown*, DWORD code, IUnknown*) override {
    if (code != 0 || !ops_) return S_OK;
    qx::Bstr name(u"Probe");
    BSTR current = nullptr;
    // If another operation is open, this fails and hands back the name of that one, which becomes
    // "held by" plus the name. Otherwise the entry is "free", and the probe's own operation is
    // ended at once so that it does not block the run.
    const HRESULT hr = ops_->BeginOperation(name.get(), 1, &current);
    seen.push_back((hr == S_OK ? std::string("free") : "held by ") +
                   (current ? qx::toUtf8(std::u16string(current)) : std::string()));
    SysFreeString(current);
    if (hr == S_OK) ops_->EndOperation(1);
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  std::vector<std::string> seen;

 private:
  qx::ComPtr<IObjectContainerOpMgr> ops_;
};

TEST_P(RecalcTest, AFullRunHoldsTheContainerOperationARegionsOnlyRunDoesNot) {
  auto r = recalc(m2_.machine);
  ASSERT_TRUE(r);
  OperationProbe probe(c_.get());
  qx::ComPtr<IEventSource> events;
  ASSERT_EQ(r->QueryInterface(IID_IEventSource, events.put_void()), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(events->Advise(&probe, &cookie, 0, nullptr), S_OK);
  // A listed run that is not regions-only, so it is a full run and must hold the operation.
  EXPECT_EQ(r->Recalculate_MachineEvents(list(eventsOf(m2_.machine)).get()), S_OK);
  EXPECT_EQ(r->RecalculateRegions_TimeInterval(nullptr, nullptr), S_OK);
  EXPECT_EQ(probe.seen, (std::vector<std::string>{"held by Saving Inspection data", "free"}));
  // Closed when the call returned.
  qx::ComPtr<IObjectContainerOpMgr> ops;
  ASSERT_EQ(c_->QueryInterface(IID_IObjectContainerOpMgr, ops.put_void()), S_OK);
  qx::Bstr name(u"After");
  BSTR current = nullptr;
  EXPECT_EQ(ops->BeginOperation(name.get(), 1, &current), S_OK);
  SysFreeString(current);
  ops->EndOperation(1);
  // As the probe is destroyed before the recalculation object, it has to be unregistered here.
  ASSERT_EQ(events->Unadvise(cookie), S_OK);
}

TEST_P(RecalcTest, TheTreeEditorsCommandRecalculatesTheWholeHistoryOfEachMachine) {
  std::vector<std::string> boxes;
  // Answers the command's message boxes with Yes so that the test does not wait for a user.
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
    boxes.push_back(qx::toUtf8(o.text));
    return IDYES;
  });
  const auto result = treedesk::CalcBandsFor(c_.get(), nullptr, line_, nullptr, [] { return true; });
  // Removes the answering function, which refers to the local vector, before that vector goes out
  // of scope.
  qx::ui::setMessageBoxAutoAnswer({});
  EXPECT_TRUE(result.asked);
  // The line has two machines below it, Pump 1 and Pump 2; the others hang directly below the
  // plant.
  EXPECT_EQ(result.calculated, 2);
  EXPECT_EQ(qx::toUtf8(result.failures), "");
  EXPECT_EQ(calculated(m1_), "2 4 6");
  EXPECT_EQ(calculated(m2_), "30 60");
  EXPECT_TRUE(entries().empty());
}

// A machine whose run fails (its call answers S_OK, its status does not) is a failure of the
// command, named in the closing box, and the other machine is still recalculated.
TEST_P(RecalcTest, TheTreeEditorsCommandReportsAMachineWhoseRunFailed) {
  const auto e1 = eventsOf(m1_.machine);
  {
    const qx::ComPtr<IARVConnection> conn = connection();
    MeasurementBuilder b(conn.get());
    // Damages the waveform of the second inspection with five bytes, as in the test of a failure
    // in the middle of a run, but finds it with a subquery.
    b.run(u"UPDATE twave_data SET wave_data = :d WHERE wave_data_id IN (SELECT wv.wave_data_id FROM twave_values wv "
          u"JOIN tmachine_point_event_links l ON l.point_event_id = wv.point_event_id WHERE l.machine_event_id = :e)",
          {{u"e", e1[1]}}, {}, {}, {{u"d", std::vector<uint8_t>{1, 2, 3, 4, 5}}});  // no whole number of samples
    ASSERT_FALSE(b.failed()) << b.lastError();
  }
  std::vector<qx::ui::MessageBoxOptions> boxes;
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
    boxes.push_back(o);
    return IDYES;
  });
  const auto result = treedesk::CalcBandsFor(c_.get(), nullptr, line_, nullptr, [] { return true; });
  qx::ui::setMessageBoxAutoAnswer({});
  EXPECT_EQ(result.calculated, 1);
  EXPECT_NE(qx::toUtf8(result.failures).find("Pump 1"), std::string::npos) << qx::toUtf8(result.failures);
  EXPECT_EQ(qx::toUtf8(result.failures).find("Pump 2"), std::string::npos) << qx::toUtf8(result.failures);
  EXPECT_EQ(calculated(m2_), "30 60");
  // Fatal, because the last box is read next.
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().icon, qx::ui::MessageBoxIcon::Warning);  // the closing box with the failures
}

// Parameterised tests run only once their fixture is instantiated, and that holds for each fixture
// class by itself. The derived fixture further down therefore has its own line.
QXCLASS_BACKENDS(RecalcTest);

// A machine whose model holds one bearing model twice: each bearing's point has its own stored
// temperature, and each bearing's copy of the bearing model's calculated parameter is computed
// from its own bearing's temperature.
class RecalcCopiesTest : public RecalcTest {
 protected:
  void populate() override {
    // Comes first because the models folder and the line used below are created there.
    RecalcTest::populate();
    const OBJID elements = add(root(), u"Elements", CLSID_ElementRootNode);
    const OBJID bearing = add(elements, u"Bearing model", CLSID_ElemModelNode);
    const OBJID housing = add(bearing, u"Housing", CLSID_PointNode);
    const OBJID temperature = add(housing, u"Temperature", CLSID_RetentionParam);
    const OBJID formulas = add(bearing, u"Formulas", CLSID_MonitoringFormulas);
    define(add(formulas, u"Wear", CLSID_CalculatedParam), u"Result = P1 + 100", temperature);
    const OBJID model = add(models_, u"Drive model", CLSID_MachineModelNode);
    // Two links to the same bearing model under different names. Both copies share one temperature
    // setting and one calculated setting, so only the copy tells them apart, which is what the
    // second field of ObjectKey in recalc.h is for.
    for (const char16_t* name : {u"Bearing", u"Bearing 2"}) {
      OBJID copy = INVALID_OBJID;
      ASSERT_EQ(c_->CreateLink(&model, name, &bearing, INVALID_GUID, &copy), S_OK);
    }
    drive_ = add(line_, u"Drive", CLSID_MachineNode);
    ASSERT_EQ(update(drive_), S_OK);
    OBJID instance = INVALID_OBJID;
    ASSERT_EQ(c_->CreateLink(&drive_, u"Drive model", &model, INVALID_GUID, &instance), S_OK);
  }
  OBJID drive_ = INVALID_OBJID;
};

TEST_P(RecalcCopiesTest, EachBearingOfAModelHoldingABearingModelTwiceGetsItsOwnCalculatedValues) {
  const std::u16string model = u"Plant\\Line\\Drive\\Drive model\\";
  // The two bearings are looked up below the machine, as they identify the copies. The settings
  // that follow are looked up in the bearing model, because both copies share them.
  const OBJID bearings[] = {find(model + u"Bearing"), find(model + u"Bearing 2")};
  const OBJID temperature = find(u"Elements\\Bearing model\\Housing\\Temperature");
  const OBJID housing = find(u"Elements\\Bearing model\\Housing");
  const OBJID wear = find(u"Elements\\Bearing model\\Formulas\\Wear");
  const LONG drive = static_cast<LONG>(tagOf(drive_));
  {
    const qx::ComPtr<IARVConnection> conn = connection();
    MeasurementBuilder b(conn.get());
    for (int i = 0; i < 2; ++i) {
      const LONG me = b.machineEvent(drive, kT0 + i * kDay);
      for (int k = 0; k < 2; ++k) {
        // Each inspection gets two events of the same point, told apart by the last argument, the
        // bearing's identifier. It is stored as sub_machine_id, by which the query below filters.
        const LONG pe =
            b.pointEvent(static_cast<LONG>(tagOf(housing)), drive, kT0 + i * kDay, static_cast<LONG>(tagOf(bearings[k])));
        b.linkMachinePoint(me, pe);
        // Gives 30 and 31 for the first bearing and 40 and 41 for the second. The four numbers
        // differ, so mixing up either bearings or inspections changes a result.
        b.paramValue(static_cast<LONG>(tagOf(temperature)), pe, 30.0f + 10.0f * k + i);
      }
    }
    ASSERT_FALSE(b.failed()) << b.lastError();
  }
  auto r = recalc(drive_);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Recalculate_TimeInterval(nullptr, nullptr), S_OK);
  EXPECT_EQ(status(r.get()), "ok 00000000 100 done");
  // Each bearing's values at its own point events, by inspection in time order: its temperature
  // plus 100.
  const auto valuesOf = [&](const OBJID& bearing) {
    std::string out;
    for (const LONG me : eventsOf(drive_)) {
      const std::string v = column(
          u"SELECT cv.calculated_param_value AS v FROM tcalculated_param_values cv JOIN tmachine_point_event_links l "
          u"ON l.point_event_id = cv.point_event_id JOIN tpoint_events pe ON pe.point_event_id = cv.point_event_id "
          u"WHERE l.machine_event_id = " + qx::toUtf16(std::to_string(me)) +
              u" AND cv.calculated_param_setting_id = " + qx::toUtf16(std::to_string(tagOf(wear))) +
              u" AND pe.sub_machine_id = " + qx::toUtf16(std::to_string(tagOf(bearing))),
          u"v");
      out += (out.empty() ? "" : " ") + (v == "<none>" ? std::string("-") : v);
    }
    return out;
  };
  EXPECT_EQ(valuesOf(bearings[0]), "130 131");
  EXPECT_EQ(valuesOf(bearings[1]), "140 141");
  // Prints the place and text of each unexpected record, where a check for an empty log would only
  // say that there were some.
  for (const Entry& e : entries()) ADD_FAILURE() << e.place << ": " << e.text;
}

QXCLASS_BACKENDS(RecalcCopiesTest);

// ---- the texts of the records ----

TEST(RecalcRecordText, ClassNamesAndTheOperationOrTheThreadsDescription) {
  const std::pair<const CLSID*, const char*> names[] = {
      {&CLSID_RetentionWave, "CLSID_RetentionWave"},
      {&CLSID_CalculatedParam, "CLSID_CalculatedParam"},
      {&CLSID_MultiChanelPointNode, "CLSID_MultiChanelPointNode"},
      {&CLSID_ParamRegionLifeRem, "A7CCE4D3-28F0-11D5-8053-008048B7577C"},  // not in the table
  };
  for (const auto& [clsid, name] : names) EXPECT_EQ(qx::toUtf8(recalcdao::ClassName(*clsid)), name);

  recalcdao::CHResError e;
  e.hr = E_FAIL;
  e.operation = u"getData";
  // A path with slashes here and one with backslashes below: both must be cut to the bare file
  // name.
  e.file = "/src/inspections/SurveyDataRecalcDAO/src/recalc.cpp";
  e.line = 42;
  e.detail = u"clsid=CLSID_CalcBand";
  EXPECT_EQ(qx::toUtf8(recalcdao::RecordText(e)), "(recalc.cpp:42) \"getData\" (clsid=CLSID_CalcBand)");
  e.file = "C:\\build\\recalc.cpp";
  // Without a detail the parentheses remain, empty.
  e.detail.clear();
  EXPECT_EQ(qx::toUtf8(recalcdao::RecordText(e)), "(recalc.cpp:42) \"getData\" ()");
  // A database call: the layer's description stands for the operation, once there is one.
  e.useErrorInfo = true;
  // The flag alone changes nothing: as long as the thread has no error description, the operation
  // stays in double quotes. This has to be checked before a description is set below.
  EXPECT_EQ(qx::toUtf8(recalcdao::RecordText(e)), "(recalc.cpp:42) \"getData\" ()");
  qx::ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.put()), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(u"no such table"));
  qx::ComPtr<IErrorInfo> info;
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, info.put_void()), S_OK);
  // Sets the description for the calling thread, the one on which RecordText() then looks for it.
  // It replaces the operation text and stands in square brackets instead of quotes.
  ASSERT_EQ(SetErrorInfo(0, info.get()), S_OK);
  EXPECT_EQ(qx::toUtf8(recalcdao::RecordText(e)), "(recalc.cpp:42) [no such table] ()");
}

}  // namespace
}  // namespace recalctest
