// The converters in a real container with an archive (SQLite, and the PostgreSQL test server when
// one runs): the reference data of its database (system of units, unit table, unit group 13),
// the route data control initialised from it, the error reports written into the event log of
// a collector object (the stand-in collector class of the container support classes' tests), and
// the DRK-740 route of a plant of the real object classes under a DRK-740 collector.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "FieldUnits/adapter.h"
#include "FieldUnits/converters.h"
#include "FieldUnits/routes.h"
#include "SurveySerial/SurveySerial.h"
#include "ValueObjects/ValueObjects.h"
#include "ZeltPortDev/drivers.h"
#include "ZeltDict_DomainObjects/measure.h"
#include "ZeltDict_DomainObjects/units.h"
#include "archive_support.h"
#include "converter.h"
#include "fixtures.h"
#include "qx/com.h"
#include "qx/fakes/drk2x0driver.h"
#include "qx/fakes/drk740driver.h"
#include "qx/fakes/portdev.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxbasecf/objref.h"
#include "qxclass/classids.h"
#include "qxcollectors/collectors.h"
#include "qxcollectors/portabledev.h"
#include "qxcont/objcont.h"
#include "qxcontsup/txtstruct.h"
#include "qxcontsup/route.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "qxdatcls/templates_transducer.h"
#include "qxdatcls/trendfilters.h"
#include "qxdbobj/bulkvalues.h"
#include "qxdbobj/dbservices.h"
#include "refdata/refdata.h"
#include "routestore.h"

namespace fuconv_test {
namespace {

class ConverterContainer : public qxclass_test::ArchiveRowsTest {
 protected:
  ConverterContainer() {
    extraLibraries_ = {"qxcontsupcollector", "ZeltDict_DomainObjects", "ZeltErrorInfo"};
    kept_ = {&collector_};
  }
  void populate() override {
    add(root(), u"Reference data", CLSID_RefData);
    collector_ = add(root(), u"PCX-25", CLSID_CollectorPCX25);
    // The texts in the language the converters ask in (SetUp configures it).
    const std::u16string lang = u"1033";
    struct Unit {
      const char16_t* id;
      const char16_t* group;
      const char16_t* abbrev;
      std::vector<const char16_t*> systems;  // the systems of units that have it
    };
    for (const Unit& u : {Unit{u"102", u"22", u"mm/s", {u"1"}}, Unit{u"112", u"22", u"in/s", {u"2"}},
                          Unit{u"104", u"24", u"mV", {u"1", u"2"}}, Unit{u"201", u"13", u"Hz", {u"1", u"2"}},
                          Unit{u"202", u"13", u"rpm", {u"1", u"2"}}}) {
      execute(std::u16string(u"INSERT INTO tunit_types (unit_type_id, locale_id, unit_type_name, unit_type_abbrev) "
                             u"VALUES (") +
              u.id + u", " + lang + u", '" + u.abbrev + u"', '" + u.abbrev + u"')");
      execute(std::u16string(u"INSERT INTO tunit_type_group_links (unit_type_id, unit_group_type_id) VALUES (") +
              u.id + u", " + u.group + u")");
      for (const char16_t* system : u.systems)
        execute(std::u16string(u"INSERT INTO tunit_type_notation_links (unit_type_id, notation_type_id) VALUES (") +
                u.id + u", " + system + u")");
    }
    execute(u"INSERT INTO tunit_group_types (unit_group_type_id, locale_id, unit_group_type_name, "
            u"unit_group_type_symbol) VALUES (13, " +
            lang + u", 'Frequency', 'f')");
    auto units = refData<IQX_SystemOfUnits>(IID_IQX_SystemOfUnits);
    ASSERT_TRUE(units);
    ASSERT_EQ(units->SetCurrentSystem(2), S_OK);
  }
  void SetUp() override {
    ArchiveRowsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    useMessageTable();
    SetErrorInfo(0, nullptr);
    writeLanguage(1033);
    fuconv::InitResourceDllSettings();
  }
  void TearDown() override {
    SetErrorInfo(0, nullptr);
    ArchiveRowsTest::TearDown();
  }

  template <class I>
  qx::ComPtr<I> refData(REFIID riid) {
    qx::ComPtr<IObjectContainerGlobals> globals;
    qx::ComPtr<I> q;
    EXPECT_EQ(c_->QueryInterface(IID_IObjectContainerGlobals, globals.put_void()), S_OK);
    if (globals) {
      EXPECT_EQ(globals->OpenGlobalObject(CLSID_RefData, riid, q.put_void()), S_OK);
    }
    return q;
  }
  IUnknown* container() { return c_.get(); }

  OBJID collector_ = INVALID_OBJID;
};

TEST_P(ConverterContainer, TheReferenceDataOfTheContainersDatabase) {
  LONG system = 0;
  ASSERT_EQ(fuconv::GetSystemOfUnits(container(), &system), S_OK);
  EXPECT_EQ(system, 2);
  qx::ComPtr<IZeltDict_SystemOfUnitsDiff> table;
  ASSERT_EQ(fuconv::GetUnitsTable(container(), table.put()), S_OK);
  float out = 0;
  qx::dao::ZeltMath math(qx::test::componentPath("ZeltDict_Math"));
  fuconv::ConvertToSystemOfUnits(system, table.get(), 102, 25.4f, &out, math);
  EXPECT_NEAR(out, 1.0f, 1e-5);
  fuconv::ConvertToSystemOfUnits(system, table.get(), 104, 3.0f, &out, math);  // no other unit in its group
  EXPECT_EQ(out, 3.0f);

  qx::ComPtr<IODRefDataDescShortSymbol> rotation;
  ASSERT_EQ(fuconv::QueryReferenceDataById(container(), 13, REFDATA_UNIT_TYPES, rotation.put_void()), S_OK);
  ASSERT_TRUE(rotation);
  EXPECT_EQ(rotation->GetCount(), 2u);
  EXPECT_LT(rotation->FindId(201), rotation->GetCount());
  EXPECT_GE(rotation->FindId(102), rotation->GetCount());
}

TEST_P(ConverterContainer, ARouteDataControlOfAConverterInTheContainer) {
  TUnknown* obj = nullptr;
  ASSERT_EQ(fuconv::CreateDRK740Converter(nullptr, &obj), S_OK);
  qx::ComPtr<IQXPLPortableDev_Converter> c;
  ASSERT_EQ(obj->NondelegatingQueryInterface(IID_IQXPLPortableDev_Converter, c.put_void()), S_OK);
  obj->NondelegatingRelease();
  auto object = openObject<IUnknownContainerObject>(collector_, IID_IUnknownContainerObject);
  ASSERT_TRUE(object);
  auto init = c.query<IAgregateableObjectConfig>();
  ASSERT_EQ(init->SetContainer(c_.get()), S_OK);
  ASSERT_EQ(init->SetObject(object.get()), S_OK);
  qx::ComPtr<IUnknown> control;
  ASSERT_EQ(c->GetRouteDataControl(control.put()), S_OK);
  auto* rdc = static_cast<fuconv::TQXPLPortableDev_Converter*>(c.get())->RouteDataControl();
  ASSERT_TRUE(rdc);
  EXPECT_TRUE(rdc->unitsDiff());
  EXPECT_TRUE(rdc->rotationUnits());
  EXPECT_TRUE(fuconv::SameObjId(rdc->collectorId(), collector_));
  EXPECT_EQ(rdc->collector(), object.get());
  c.reset();
}

TEST_P(ConverterContainer, AnErrorReportGoesIntoTheCollectorsEventLog) {
  writeLanguage(1033);
  fuconv::InitResourceDllSettings();
  auto object = openObject<IUnknown>(collector_, IID_IUnknown);
  ASSERT_TRUE(object);
  qx::WStringHolder path;
  ASSERT_EQ(c_->GetPathToSubParent(&collector_, nullptr, nullptr, path.get()), S_OK);
  fuconv::EvData e(fuconv::kKindError, fieldunits::kErrNoPlantAbovePoint, fuconv::kMessageError,
                   fuconv::kStageNotFound);
  ASSERT_EQ(e.Report(object.get(), path.text().c_str()), S_OK);

  qx::ComPtr<IContainerSystemObjects> sys;
  ASSERT_EQ(c_->QueryInterface(IID_IContainerSystemObjects, sys.put_void()), S_OK);
  qx::ComPtr<IReadEventLog> log;
  ASSERT_EQ(sys->GetSystemObject(CLSID_EventLog, IID_IReadEventLog, log.put_void()), S_OK);
  const std::u16string pattern = path.text();
  qx::ComPtr<IUnknown> out;
  ASSERT_EQ(log->Read(0x7FFFFFFFFFFFFFFFLL, 1000, 0, 0xFFFFFF00u, nullptr, 0, out.put()), S_OK);
  qx::ComPtr<IEventLog_EnumEvents> list;
  ASSERT_EQ(out->QueryInterface(IID_IEventLog_EnumEvents, list.put_void()), S_OK);
  bool found = false;
  for (DWORD i = 0; i < list->GetCount(); ++i) {
    if (list->GetValue3(i) != 3301) continue;
    found = true;
    EXPECT_EQ(list->GetType(i), 0x2400);
    EXPECT_EQ(list->GetValue4(i), 302);
    EXPECT_EQ(static_cast<HRESULT>(list->GetValue2(i)), fieldunits::kErrNoPlantAbovePoint);
    EXPECT_EQ(std::u16string(list->GetText1(i)), u"Cannot find a Plant node above the current Point node\r\n");
    EXPECT_EQ(std::u16string(list->GetSource(i)), pattern);
  }
  EXPECT_TRUE(found);
}

QXCLASS_BACKENDS(ConverterContainer);

// ---- The DRK-740 route of a plant in a real container ----

namespace drk {

void u16(std::vector<BYTE>& b, size_t at, uint16_t v) {
  b[at] = static_cast<BYTE>(v);
  b[at + 1] = static_cast<BYTE>(v >> 8);
}
void u32(std::vector<BYTE>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<BYTE>(v >> (8 * i));
}
void f32(std::vector<BYTE>& b, size_t at, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  u32(b, at, u);
}
void text(std::vector<BYTE>& b, size_t at, const std::string& s) { std::memcpy(b.data() + at, s.data(), s.size()); }
std::string firstDifference(const std::vector<BYTE>& got, const std::vector<BYTE>& want) {
  for (size_t i = 0; i < want.size() && i < got.size(); ++i)
    if (got[i] != want[i])
      return "byte " + std::to_string(i) + ": " + std::to_string(got[i]) + " instead of " + std::to_string(want[i]);
  return got.size() == want.size() ? "" : "size " + std::to_string(got.size());
}

class RouteIdentity final : public qx::ComObject<RouteIdentity, IQXPL_ValueObjects_OBJID> {
 public:
  OBJID id = INVALID_OBJID;
  const OBJID* Get() override { return &id; }
  HRESULT Set(OBJID v) override { return id = v, S_OK; }
};

}  // namespace drk

// The plant of the real object classes under a machine, a route node under the DRK-740
// collector, and the DRK-740 converter over them (the driver's route object simulated).
class Drk740RouteContainer : public qxclass_test::ArchiveRowsTest {
 protected:
  Drk740RouteContainer() {
    extraLibraries_ = {"FieldUnitsClass", "ZeltDict_DomainObjects", "ZeltErrorInfo", "ZeltValueObjects",
                       "ZeltDict_FieldUnits", "FieldUnitsDO", "SurveySerial"};
  }
  void populate() override {
    add(root(), u"Reference data", CLSID_RefData);
    const std::u16string lang = u"1033";
    execute(u"INSERT INTO tdirection_types VALUES (9, " + lang + u", 'Vertical', 'V', 'v')");
    execute(u"INSERT INTO tdirection_types VALUES (10, " + lang + u", 'Horizontal', 'H', 'h')");
    // Hz, the one rotation unit (group 13).
    execute(u"INSERT INTO tunit_types (unit_type_id, locale_id, unit_type_name, unit_type_abbrev) VALUES (201, " +
            lang + u", 'Hz', 'Hz')");
    execute(u"INSERT INTO tunit_type_group_links (unit_type_id, unit_group_type_id) VALUES (201, 13)");
    for (const char16_t* system : {u"1", u"2"})
      execute(std::u16string(u"INSERT INTO tunit_type_notation_links (unit_type_id, notation_type_id) VALUES (201, ") +
              system + u")");
    execute(u"INSERT INTO tunit_group_types (unit_group_type_id, locale_id, unit_group_type_name, "
            u"unit_group_type_symbol) VALUES (13, " +
            lang + u", 'Frequency', 'f')");
    collector_ = add(root(), u"DRK-740", CLSID_CollectorDRK740);
    // The collector's regular transducer: no plug-and-play sensor, sensitivities 2.5 and 3.5, no
    // unit (-1).
    {
      auto ds = openObject<IDataStorage>(collector_, IID_IDataStorage);
      ASSERT_TRUE(ds);
      qx::ComPtr<IQXPLPortableDevTemplate3> t;
      ASSERT_EQ(ds->GetDataTemplate(IID_IQXPLPortableDevTemplate3, t.put_void()), S_OK);
      const ULONG pnp = 0;
      const float sens1 = 2.5f, sens2 = 3.5f;
      const LONG unit = -1;
      std::memcpy(t->GetTransducers(), &pnp, 4);
      std::memcpy(t->GetSettings() + 2072, &sens1, 4);
      std::memcpy(t->GetSettings() + 2076, &sens2, 4);
      std::memcpy(t->GetSettings() + 2080, &unit, 4);
      ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    }
    ASSERT_EQ(update(collector_), S_OK);
    route_ = add(collector_, u"Route", CLSID_RouteNode);
    machine_ = add(root(), u"Pump 1", CLSID_MachineNode);
    ASSERT_EQ(update(machine_), S_OK);
    // The machine's model: a model of the library linked below the machine.
    const OBJID library = add(root(), u"Models", CLSID_MachineRootNode);
    model_ = add(library, u"Pump model", CLSID_MachineModelNode);
    OBJID linked = INVALID_OBJID;
    ASSERT_EQ(c_->CreateLink(&machine_, u"Pump model", &model_, INVALID_GUID, &linked), S_OK);
    ASSERT_EQ(update(linked), S_OK);
  }
  // The vibration units in both languages (the exchange writer reads them in its own).
  void vibrationUnits() {
    for (const char16_t* id : {u"101", u"102", u"103"}) {
      for (const char16_t* locale : {u"1033", u"1049"})
        execute(std::u16string(u"INSERT INTO tunit_types (unit_type_id, locale_id, unit_type_name, unit_type_abbrev) "
                               u"VALUES (") +
                id + u", " + locale + u", 'u" + id + u"', 'u" + id + u"')");
      execute(std::u16string(u"INSERT INTO tunit_type_group_links (unit_type_id, unit_group_type_id) VALUES (") + id +
              u", 22)");
      execute(std::u16string(u"INSERT INTO tunit_type_notation_links (unit_type_id, notation_type_id) VALUES (") +
              id + u", 1)");
    }
  }
  std::string rows(const char* table) {
    return column(qx::toUtf16("SELECT COUNT(*) AS n FROM " + std::string(table)), u"n");
  }
  // The point's number on its machine.
  void number(const OBJID& id, LONG n) {
    auto ds = openObject<IDataStorage>(id, IID_IDataStorage);
    qx::ComPtr<IPtLinkTemplate> link;
    ASSERT_EQ(ds->GetDataTemplate(IID_IPtLinkTemplate, link.put_void()), S_OK);
    link->GetPtr()->point_number = n;
    link->SetChanged(CH_PTLINK_point_number);
    ASSERT_EQ(ds->SetDataTemplate(link.get()), S_OK);
    ASSERT_EQ(update(id), S_OK);
  }
  LONG modelId() {
    auto t = retTemplate<IStructTemplate>(model_, IID_IStructTemplate);
    return t ? t->GetId() : -1;
  }
  void SetUp() override {
    ArchiveRowsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    useMessageTable();
    SetErrorInfo(0, nullptr);
    writeLanguage(1033);
    fuconv::InitResourceDllSettings();
    TUnknown* obj = nullptr;
    ASSERT_EQ(fuconv::CreateDRK740Converter(nullptr, &obj), S_OK);
    ASSERT_EQ(obj->NondelegatingQueryInterface(IID_IQXPLPortableDev_Converter, converter_.put_void()), S_OK);
    obj->NondelegatingRelease();
    auto init = converter_.query<IAgregateableObjectConfig>();
    ASSERT_EQ(init->SetContainer(c_.get()), S_OK);
    // The converter does not hold the object that aggregates it: the test keeps it.
    collectorObject_ = openObject<IUnknownContainerObject>(collector_, IID_IUnknownContainerObject);
    ASSERT_EQ(init->SetObject(collectorObject_.get()), S_OK);
    refs_ = openObject<IObjectRefCollection>(route_, IID_IObjectRefCollection);
    ASSERT_TRUE(refs_);
  }
  void TearDown() override {
    refs_.reset();
    converter_.reset();
    collectorObject_.reset();
    SetErrorInfo(0, nullptr);
    ArchiveRowsTest::TearDown();
  }

  // A point with its direction and a wave of 16384 samples up to 1000.7 Hz in mm/s, 8 averages
  // of sync type 2.
  OBJID point(const OBJID& parent, const char16_t* name, LONG direction, OBJID* wave = nullptr) {
    const OBJID id = add(parent, name, CLSID_PointNode);
    auto ds = openObject<IDataStorage>(id, IID_IDataStorage);
    qx::ComPtr<IPointTemplate> p;
    EXPECT_EQ(ds->GetDataTemplate(IID_IPointTemplate, p.put_void()), S_OK);
    if (!p) return id;
    p->GetPtr()->direction_type_id = direction;
    p->SetChanged(CH_POINT_direction_type_id);
    EXPECT_EQ(ds->SetDataTemplate(p.get()), S_OK);
    EXPECT_EQ(update(id), S_OK);
    const OBJID w = add(id, u"Wave", CLSID_RetentionWave);
    if (wave) *wave = w;
    auto ws = openObject<IDataStorage>(w, IID_IDataStorage);
    qx::ComPtr<IWaveTemplate> t;
    EXPECT_EQ(ws->GetDataTemplate(IID_IWaveTemplate, t.put_void()), S_OK);
    if (!t) return id;
    WAVEREC_tag& r = *t->GetPtr();
    r.samples = r.samples_system = 16384;
    r.high_frequency = r.high_frequency_system = 1000.7f;
    r.unit_type_id = 102;
    r.average_number = 8;
    r.average_sync_type_id = 2;
    r.Flags |= WAVE_FLAG_average_number | WAVE_FLAG_average_sync_type_id;
    t->SetChanged(0);
    EXPECT_EQ(ws->SetDataTemplate(t.get()), S_OK);
    EXPECT_EQ(update(w), S_OK);
    return id;
  }
  // A measured band of type 5 in mm/s in a band set below the wave, with a region of those alarm and warning
  // levels.
  void band(const OBJID& wave, float alarm, float warning) {
    // The band set's spectrum starts at 10 Hz: the wave's low frequency.
    const OBJID set = add(wave, u"Bands", CLSID_CalcBandsSet);
    auto ss = openObject<IDataStorage>(set, IID_IDataStorage);
    ASSERT_TRUE(ss);
    qx::ComPtr<ISpectrumTemplate> st;
    ASSERT_EQ(ss->GetDataTemplate(IID_ISpectrumTemplate, st.put_void()), S_OK);
    st->GetPtr()->low_frequency = st->GetPtr()->low_frequency_system = 10.0f;
    st->SetChanged(0);
    ASSERT_EQ(ss->SetDataTemplate(st.get()), S_OK);
    ASSERT_EQ(update(set), S_OK);
    const OBJID id = add(set, u"Band", CLSID_CalcBand);
    auto ds = openObject<IDataStorage>(id, IID_IDataStorage);
    ASSERT_TRUE(ds);
    qx::ComPtr<IParamTemplate> t;
    ASSERT_EQ(ds->GetDataTemplate(IID_IParamTemplate, t.put_void()), S_OK);
    t->GetPtr()->Attributes |= SETTING_ATTR_measured;
    t->GetPtr()->band_type_id = 5;
    t->GetPtr()->unit_type_id = 102;
    t->SetChanged(CH_PARAM_band_type_id | CH_PARAM_unit_type_id);
    ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    ASSERT_EQ(update(id), S_OK);
    const OBJID r = add(id, u"Region", CLSID_ParamRegionAbsVal);
    auto rs = openObject<IDataStorage>(r, IID_IDataStorage);
    ASSERT_TRUE(rs);
    qx::ComPtr<IParamRegionTemplate> rt;
    ASSERT_EQ(rs->GetDataTemplate(IID_IParamRegionTemplate, rt.put_void()), S_OK);
    rt->GetPtr()->high_alarm_level = alarm;
    rt->GetPtr()->high_warning_level = warning;
    rt->SetChanged(0);
    ASSERT_EQ(rs->SetDataTemplate(rt.get()), S_OK);
    ASSERT_EQ(update(r), S_OK);
  }
  // A tacho point with its rotation frequency parameter (Hz).
  OBJID tacho() {
    const OBJID id = add(machine_, u"Tacho", CLSID_PointNode);
    EXPECT_EQ(update(id), S_OK);
    const OBJID speed = add(id, u"Speed", CLSID_RetentionParam);
    auto ds = openObject<IDataStorage>(speed, IID_IDataStorage);
    qx::ComPtr<IParamTemplate> t;
    EXPECT_EQ(ds->GetDataTemplate(IID_IParamTemplate, t.put_void()), S_OK);
    if (!t) return id;
    t->GetPtr()->unit_type_id = 201;
    t->SetChanged(CH_PARAM_unit_type_id);
    EXPECT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    EXPECT_EQ(update(speed), S_OK);
    return id;
  }
  // A transducer model measuring mm/s.
  OBJID transducer() {
    const OBJID models = add(root(), u"Transducers", CLSID_TransducerModelsRootNode);
    const OBJID id = add(models, u"Velocity sensor", CLSID_TransducerNode);
    auto ds = openObject<IDataStorage>(id, IID_IDataStorage);
    qx::ComPtr<ITransducerModelTemplate> t;
    EXPECT_EQ(ds->GetDataTemplate(IID_ITransducerModelTemplate, t.put_void()), S_OK);
    if (!t) return id;
    t->GetPtr()->unit_type_id = 102;
    t->SetChanged(CH_TRANSDUCER_MODEL_unit_type_id);
    EXPECT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    EXPECT_EQ(update(id), S_OK);
    return id;
  }
  void addToRoute(const OBJID& id) {
    qx::WStringHolder path;
    ASSERT_EQ(c_->GetRelativePath(&route_, &id, 1, path.get()), S_OK);
    ASSERT_EQ(refs_->Add(u"", path.text().c_str(), F_OBJREF_RELATIVE, 0), S_OK);
  }
  PTLINKREC_tag link(const OBJID& id) {
    auto t = retTemplate<IPtLinkTemplate>(id, IID_IPtLinkTemplate);
    return t && t->GetPtr() ? *t->GetPtr() : PTLINKREC_tag{};
  }
  HRESULT build(qx::ComPtr<qx::fakes::FakeDrk740Route>& out) {
    auto identity = qx::makeObject<drk::RouteIdentity>();
    identity->id = route_;
    qx::ComPtr<IUnknown> r;
    const HRESULT hr = converter_->GetRouteInfo(static_cast<IQXPL_ValueObjects_OBJID*>(identity.get()), r.put());
    out.reset();
    if (r) {
      auto q = r.query<IDRK740_RouteData>();
      out = qx::ComPtr<qx::fakes::FakeDrk740Route>(static_cast<qx::fakes::FakeDrk740Route*>(q.get()));
    }
    EXPECT_EQ(SUCCEEDED(hr), static_cast<bool>(out));
    return hr;
  }
  // The record of a point of one or two channels (the second with its link).
  std::vector<BYTE> expected(uint16_t sequence, const std::string& name, const PTLINKREC_tag& first,
                             const PTLINKREC_tag* second) {
    std::vector<BYTE> b(416, 0);
    drk::u16(b, 0, sequence);
    drk::u16(b, 2, static_cast<uint16_t>(first.point_number));
    drk::u16(b, 4, second ? 1 : 0);
    drk::u32(b, 8, static_cast<uint32_t>(first.point_id));
    drk::u32(b, 128, static_cast<uint32_t>(modelId()));
    drk::text(b, 132, "Pump 1");
    drk::text(b, 172, name);
    drk::u16(b, 372, 1);  // vertical
    drk::f32(b, 376, 2.5f);
    if (second) {
      drk::u32(b, 48, static_cast<uint32_t>(second->point_id));
      drk::u16(b, 374, 0);  // horizontal
      drk::f32(b, 380, 3.5f);
    }
    drk::u16(b, 384, 1);
    drk::u16(b, 386, 1);
    drk::u16(b, 390, 1);
    for (size_t at : {392, 396, 400, 404}) drk::f32(b, at, -1.0f);
    drk::u16(b, 408, 8);
    drk::u16(b, 412, 1000);
    drk::u16(b, 414, 2);
    return b;
  }

  // A plant-tree object with its text code.
  OBJID coded(const OBJID& parent, const char16_t* name, const CLSID& cls, const char16_t* code) {
    const OBJID id = add(parent, name, cls);
    auto t = retTemplate<IStructTemplate>(id, IID_IStructTemplate);
    EXPECT_TRUE(t);
    if (t) {
      t->SetTextCode(code);
      EXPECT_EQ(openObject<IDataStorage>(id, IID_IDataStorage)->SetDataTemplate(t.get()), S_OK);
    }
    EXPECT_EQ(update(id), S_OK);
    return id;
  }
  // Plant 3, shop 5, machine 7 "Pump 2" and its point P1 (horizontal) with a wave up to 1000 Hz.
  OBJID shopPoint() {
    const OBJID plant = coded(root(), u"Plant", CLSID_PlantNode, u"3");
    const OBJID shop = coded(plant, u"Shop", CLSID_SegmentNode, u"5");
    const OBJID machine = coded(shop, u"Pump 2", CLSID_MachineNode, u"7");
    OBJID wave = INVALID_OBJID;
    const OBJID p = point(machine, u"P1", 10, &wave);
    // The device measures whole hertz.
    auto ws = openObject<IDataStorage>(wave, IID_IDataStorage);
    qx::ComPtr<IWaveTemplate> t;
    EXPECT_EQ(ws->GetDataTemplate(IID_IWaveTemplate, t.put_void()), S_OK);
    if (!t) return p;
    t->GetPtr()->high_frequency = t->GetPtr()->high_frequency_system = 1000.0f;
    t->SetChanged(0);
    EXPECT_EQ(ws->SetDataTemplate(t.get()), S_OK);
    EXPECT_EQ(update(wave), S_OK);
    return p;
  }
  // One measurement of the point as the device reads it (16384 samples, 1000 Hz, mm/s).
  qx::ComPtr<qx::fakes::FakeDrk740Measurements> measuredAt(const OBJID& p) {
    auto data = qx::fakes::FakeDrk740Measurements::create();
    fuconv::drk740::Measurement m;
    m.pointNumber = 1, m.tag[0] = tagOf(p), m.machineName = u"Pump 2", m.pointName = u"P1";
    m.averages = 8, m.lowFrequency = 10, m.highFrequency = 1000, m.blocks = 2, m.dimension[0] = 1;
    const uint16_t time[6] = {26, 3, 31, 12, 0, 0};
    std::memcpy(m.time, time, sizeof time);
    m.scaleA[0] = 0.5f, m.channelsMeasured = 1;
    DRK740_MeasurementRec rec{};
    fuconv::drk740::WriteMeasurement(m, rec.bytes, 1251);
    data->addMeasured(rec, {std::vector<LONG>(16384, 4)}, {});
    return data;
  }

  // An adapter initialized with the converter and a portable device template of the device type
  // (byte 4 of its description) whose settings hold hardware version 2, the serial number and
  // software version 3.
  void initAdapter(WCHAR type, uint32_t serialNumber, qx::ComPtr<IQXPL_PortDev_Adapter>& adapter) {
    qx::ComPtr<IQXPLPortableDevTemplate3> tmpl;
    ASSERT_EQ(CoCreateInstance(CLSID_QXPortableDevTemplate, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IQXPLPortableDevTemplate3, tmpl.put_void()),
              S_OK);
    tmpl->GetDescription()[4] = type;
    BYTE* settings = tmpl->GetSettings();
    const uint16_t hw = 2, sw = 3;
    std::memcpy(settings + 0, &hw, 2);
    std::memcpy(settings + 4, &serialNumber, 4);
    std::memcpy(settings + 8, &sw, 2);
    ASSERT_EQ(CoCreateInstance(CLSID_QXPL_PortDev_Adapter, nullptr, CLSCTX_INPROC_SERVER, IID_IQXPL_PortDev_Adapter,
                               adapter.put_void()),
              S_OK);
    ASSERT_EQ(adapter->Initialize(tmpl.get(), converter_.get()), S_OK);
  }
  // The route loaded into the connected device through the adapter; info is the device's answer.
  void loadRoute(IQXPL_PortDev_Adapter* adapter, qx::ComPtr<IZeltDict_PortableDeviceInfo>& info) {
    auto identity = qx::makeObject<drk::RouteIdentity>();
    identity->id = route_;
    info.reset();
    ASSERT_EQ(adapter->LoadRoute(static_cast<IQXPL_ValueObjects_OBJID*>(identity.get()),
                                 IID_IZeltDict_PortableDeviceInfo, info.put_void()),
              S_OK);
  }

  OBJID collector_ = INVALID_OBJID, route_ = INVALID_OBJID, machine_ = INVALID_OBJID, model_ = INVALID_OBJID;
  qx::fakes::Drk740Classes driver_;
  qx::ComPtr<IQXPLPortableDev_Converter> converter_;
  qx::ComPtr<IObjectRefCollection> refs_;
  qx::ComPtr<IUnknownContainerObject> collectorObject_;
};

TEST_P(Drk740RouteContainer, TheRouteOfPointsPairsAndMultichannelPoints) {
  OBJID wave = INVALID_OBJID;
  const OBJID p1 = point(machine_, u"P1", 9, &wave);
  band(wave, 7.5f, 4.5f);
  const OBJID p2 = point(machine_, u"P2", 9);
  const OBJID p3 = point(machine_, u"P3", 10);
  const OBJID bearing = add(machine_, u"Bearing", CLSID_MultiChanelPointNode);
  const OBJID x = point(bearing, u"X", 9);
  const OBJID y = point(bearing, u"Y", 10);
  for (const OBJID& id : {p1, p2, p3, bearing}) addToRoute(id);
  auto sync = refs_.query<IRouteSynchroPoints>();
  ASSERT_TRUE(sync);
  ASSERT_EQ(sync->AddSynchroPoint(p2, p3), S_OK);
  // P1 with its tacho, P2 with a transducer of the route.
  const OBJID rotation = tacho();
  ASSERT_EQ(refs_.query<IRouteRotate>()->SetRotatePoint(p1, rotation), S_OK);
  ROUTE_TRANSDUCER_tag sensor{};
  sensor.transducer = transducer();
  sensor.transducer_sense = 100.0f;
  ASSERT_EQ(refs_.query<IRouteTransducer>()->SetTransducer(p2, &sensor), S_OK);

  qx::ComPtr<qx::fakes::FakeDrk740Route> r;
  ASSERT_EQ(build(r), S_OK);
  ASSERT_EQ(r->records().size(), 3u);
  const PTLINKREC_tag l1 = link(p1), l2 = link(p2), l3 = link(p3), lx = link(x), ly = link(y);
  EXPECT_GT(l1.point_id, 0);
  EXPECT_GT(modelId(), 0);
  std::vector<BYTE> want[] = {expected(0, "P1", l1, nullptr), expected(1, "P2 + P3", l2, &l3),
                              expected(2, "Bearing", lx, &ly)};
  // P1's band: the device computes it (kind 2), with the region's levels.
  drk::text(want[0], 252, "#QX_BAND");
  drk::u16(want[0], 388, 2);
  drk::u16(want[0], 410, 10);
  drk::u32(want[0], 88, tagOf(rotation));
  drk::text(want[0], 212, "Tacho");
  drk::f32(want[1], 376, 100.0f);
  for (size_t at : {392, 396}) drk::f32(want[0], at, 4.5f);
  for (size_t at : {400, 404}) drk::f32(want[0], at, 7.5f);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const BYTE* got = r->records()[i].bytes;
    EXPECT_EQ(drk::firstDifference(std::vector<BYTE>(got, got + 416), want[i]), "");
  }
  std::vector<BYTE> header(96, 0);
  char16_t guid[40] = {};
  StringFromGUID2(route_.guid, guid, 40);
  drk::text(header, 14, "Route");
  drk::text(header, 54, "@QX#" + std::string(guid + 1, guid + 37));
  EXPECT_EQ(drk::firstDifference(std::vector<BYTE>(r->header(), r->header() + 96), header), "");
}

QXCLASS_BACKENDS(Drk740RouteContainer);

// A route read back from the DRK-740 prepared against a plant of the real object classes: plant,
// shop, machine and a point with its wave, found by its tag; the store's inspection set.
TEST_P(Drk740RouteContainer, APreparedRouteInTheContainer) {
  const OBJID p = shopPoint();
  auto data = measuredAt(p);

  qx::ComPtr<IUnknown> control;
  ASSERT_EQ(converter_->GetRouteDataControl(control.put()), S_OK);
  auto* rdc = static_cast<fuconv::TQXPLPortableDev_Converter*>(converter_.get())->RouteDataControl();
  qx::ComPtr<IUnknown> results, rotations, params;
  ASSERT_EQ(rdc->PrepareData(static_cast<IDRK740_RouteDataPoints*>(data.get()), results.put(), rotations.put(),
                             params.put()),
            S_OK);
  ULONG checks = 9;
  results.query<IQXPLPortableCheckResults>()->GetCount(&checks);
  EXPECT_EQ(checks, 0u);
  ASSERT_TRUE(rdc->store());
  const TInspection2_struct& set = *rdc->store()->setRecord();
  EXPECT_EQ(set.CompanyID, 3u);
  EXPECT_EQ(set.PlantID, 3u);
  EXPECT_EQ(set.ShopID, 5u);
  ASSERT_EQ(set.Machines->GetCount(), 1u);
  const TInspMachine_struct& mr = set.Machines->GetBuffer()[0];
  EXPECT_EQ(mr.MachineID, 7);
  ASSERT_EQ(mr.Points->GetCount(), 1u);
  const TInspPoint_struct& pr = mr.Points->GetBuffer()[0];
  EXPECT_EQ(pr.DirCode, 10u);
  EXPECT_EQ(std::u16string(pr.Dir), u"H");  // the directory of this archive
  qx::ComPtr<IInspWave2> w;
  ASSERT_EQ(pr.Item->QueryInterface(IID_IInspWave2, w.put_void()), S_OK);
  EXPECT_EQ(w->GetData()->Samples, 16384u);
  EXPECT_EQ(w->GetData()->UnitTypeCode, 102u);
}

// The DRK-2X0 route of the same plant: the route header and the point records.
class Drk2x0RouteContainer : public Drk740RouteContainer {
 protected:
  void SetUp() override {
    Drk740RouteContainer::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    TUnknown* obj = nullptr;
    ASSERT_EQ(fuconv::CreateDRK2x0Converter(nullptr, &obj), S_OK);
    ASSERT_EQ(obj->NondelegatingQueryInterface(IID_IQXPLPortableDev_Converter, converter_.put_void()), S_OK);
    obj->NondelegatingRelease();
    auto init = converter_.query<IAgregateableObjectConfig>();
    ASSERT_EQ(init->SetContainer(c_.get()), S_OK);
    ASSERT_EQ(init->SetObject(collectorObject_.get()), S_OK);
  }
  qx::fakes::Drk2x0Classes driver2x0_;
};

TEST_P(Drk2x0RouteContainer, TheRouteOfTwoPoints) {
  const OBJID p1 = point(machine_, u"P1", 9);
  const OBJID p2 = point(machine_, u"P2", 10);
  for (const OBJID& id : {p1, p2}) addToRoute(id);
  ASSERT_EQ(refs_.query<IRouteSynchroPoints>()->SetCustomRegimeParams(1), S_OK);
  auto identity = qx::makeObject<drk::RouteIdentity>();
  identity->id = route_;
  qx::ComPtr<IUnknown> out;
  ASSERT_EQ(converter_->GetRouteInfo(static_cast<IQXPL_ValueObjects_OBJID*>(identity.get()), out.put()), S_OK);
  auto route = qx::ComPtr<IUnknown>(out).query<IDRK2X0_RouteData>();
  auto* r = static_cast<qx::fakes::FakeDrk2x0Route*>(route.get());
  ASSERT_EQ(r->records().size(), 2u);
  auto utf16 = [](std::vector<BYTE>& b, size_t at, const std::u16string& t) {
    for (size_t i = 0; i < t.size(); ++i) drk::u16(b, at + 2 * i, t[i]);
  };
  std::vector<BYTE> header(122, 0);
  utf16(header, 2, u"Route");
  char16_t guid[40] = {};
  StringFromGUID2(route_.guid, guid, 40);
  drk::text(header, 82, ("@QX#R" + std::string(guid + 1, guid + 37)).substr(0, 40));
  EXPECT_EQ(drk::firstDifference(std::vector<BYTE>(r->header(), r->header() + 122), header), "");
  const OBJID ids[] = {p1, p2};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const PTLINKREC_tag l = link(ids[i]);
    std::vector<BYTE> want(200, 0);
    drk::u32(want, 0, static_cast<uint32_t>(l.point_id));
    utf16(want, 8, u"Pump 1");
    utf16(want, 88, i ? u"P2" : u"P1");
    drk::u16(want, 168, static_cast<uint16_t>(l.point_number));
    drk::u32(want, 172, i ? 1 : 0);  // vertical 1, horizontal 0
    drk::u16(want, 176, 1000);
    drk::u16(want, 188, 2);
    drk::u32(want, 192, 1);
    const BYTE* got = r->records()[i].bytes;
    EXPECT_EQ(drk::firstDifference(std::vector<BYTE>(got, got + 200), want), "");
  }
}

QXCLASS_BACKENDS(Drk2x0RouteContainer);

// The adapter component over the DRK-210 driver on a simulated collector and the DRK-2X0
// converter of the container: the converter's records reach the wire as the collector takes them.
class Drk2x0EndToEnd : public Drk2x0RouteContainer {
 protected:
  Drk2x0EndToEnd() {
    extraLibraries_.insert(extraLibraries_.end(), {"StoreAccessDAO", "FieldUnitsAdapter", "ArvRegistry"});
    drivers_.collectors->devices = {&collector_};
  }
  qx::fakes::SimulatedDrk2x0 collector_{"DRK-210", 4711};
  qx::fakes::SimulatedDrk2x0Drivers drivers_;
};

TEST_P(Drk2x0EndToEnd, ConnectLoadAndDeleteARoute) {
  const OBJID p1 = point(machine_, u"P1", 9);
  const OBJID p2 = point(machine_, u"P2", 10);
  for (const OBJID& id : {p1, p2}) addToRoute(id);
  collector_.routes.assign(4, qx::fakes::SimulatedDrk2x0::Route{});  // four free slots

  const uint32_t serialNumber = 4711;
  qx::ComPtr<IQXPL_PortDev_Adapter> adapter;
  ASSERT_NO_FATAL_FAILURE(initAdapter(9, serialNumber, adapter));

  qx::ComPtr<IZeltDict_PortableDeviceInfo> info;
  testing::internal::CaptureStdout();
  ASSERT_EQ(adapter->Connect(IID_IZeltDict_PortableDeviceInfo, info.put_void()), S_OK);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "num=0 model=DRK-210 ser=4711, hw=2, sw=3\n");
  ULONG serial = 0;
  info->GetDeviceNumber(&serial);
  EXPECT_EQ(serial, serialNumber);

  ASSERT_NO_FATAL_FAILURE(loadRoute(adapter.get(), info));
  EXPECT_EQ(collector_.commands, (std::vector<uint8_t>{0, 1, 2, 2, 2, 0}));
  ASSERT_EQ(collector_.loaded.size(), 4u);
  // The header: its name and the route's label; the points: text, name, number, direction, unit.
  const std::vector<uint8_t>& header = collector_.loaded[0];
  ASSERT_EQ(header.size(), 94u);
  EXPECT_EQ(std::string(header.begin() + 14, header.begin() + 20), std::string("Route\0", 6));
  EXPECT_EQ(std::string(header.begin() + 54, header.begin() + 58), "@QX#");
  const OBJID ids[] = {p1, p2};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint8_t>& w = collector_.loaded[1 + i];
    ASSERT_EQ(w.size(), 164u);
    const PTLINKREC_tag l = link(ids[i]);
    EXPECT_EQ(static_cast<uint32_t>(w[4] | w[5] << 8 | w[6] << 16 | w[7] << 24), static_cast<uint32_t>(l.point_id));
    EXPECT_EQ(std::string(w.begin() + 20, w.begin() + 27), std::string("Pump 1\0", 7));
    EXPECT_EQ(std::string(w.begin() + 60, w.begin() + 63), std::string(i ? "P2" : "P1") + '\0');
    EXPECT_EQ(w[140] | w[141] << 8, static_cast<uint16_t>(l.point_number));
    EXPECT_EQ(w[142] | w[143] << 8, i ? 1 : 0);  // direction
    EXPECT_EQ(w[146] | w[147] << 8, 1000);
    EXPECT_EQ(w[160] | w[161] << 8, 1);  // unit
    EXPECT_EQ(w[162] | w[163] << 8, 2);
  }
  EXPECT_TRUE(collector_.loaded[3].empty());

  info.reset();
  ASSERT_EQ(adapter->DeleteRoute(3, IID_IZeltDict_PortableDeviceInfo, info.put_void()), S_OK);
  EXPECT_EQ(collector_.deleted, std::vector<uint16_t>{2});
  EXPECT_EQ(adapter->Disconnect(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Backends, Drk2x0EndToEnd, ::testing::Values(qxclass_test::Backend::Sqlite),
                         qxclass_test::backendName);

// ---- End to end on the simulated DRK-740 ----

// The adapter component over the DRK-740 driver on a simulated analyzer and the DRK-740
// converter of the container: a route of the plant loaded and deleted, out-of-route points read
// and two of them stored under the container's points by the out-of-route data writer.
class Drk740EndToEnd : public Drk740RouteContainer {
 protected:
  Drk740EndToEnd() {
    extraLibraries_.insert(extraLibraries_.end(), {"StoreAccessDAO", "FieldUnitsAdapter", "ArvRegistry"});
  }
  // A one-channel measurement of one block, point number and name as given, as the analyzer
  // keeps it outside routes.
  void measureOutOfRoute(uint16_t sequence, uint16_t number, const std::u16string& name) {
    auto one = qx::fakes::FakeDrk740Measurements::create();
    addMeasurement(*one, sequence, number, name);
    qx::fakes::SimulatedDrk740::Measurement m;
    m.header.assign(one->records()[0].bytes, one->records()[0].bytes + 504);
    analyzer_.routes[0xFFFF].push_back(m);
  }
  void populate() override {
    Drk740RouteContainer::populate();
    vibrationUnits();
  }
  std::vector<std::u16string> names(const OBJID& parent, const CLSID* cls = nullptr) {
    std::vector<std::u16string> out;
    qx::ObjInfoHolder info;
    EXPECT_EQ(c_->EnumChildren(&parent, F_OBJINFO_OBJID | F_OBJINFO_CLSID | F_OBJINFO_NAME, info.get()), S_OK);
    auto n = info.names();
    for (DWORD i = 0; i < info->nCount; ++i)
      if (!cls || info->aClassId[i] == *cls) out.push_back(n[i]);
    return out;
  }
  OBJID child(const OBJID& parent, const CLSID& cls) {
    qx::ObjInfoHolder info;
    EXPECT_EQ(c_->EnumChildren(&parent, F_OBJINFO_OBJID | F_OBJINFO_CLSID, info.get()), S_OK);
    for (DWORD i = 0; i < info->nCount; ++i)
      if (info->aClassId[i] == cls) return info->aObjectId[i];
    return INVALID_OBJID;
  }
  qx::fakes::SimulatedDrk740Driver driver740_;
  qx::fakes::SimulatedDrk740& analyzer_ = driver740_.analyzer;
};

TEST_P(Drk740EndToEnd, ConnectLoadDeleteAndStoreOutOfRoutePoints) {
  const OBJID p1 = point(machine_, u"P1", 9);
  const OBJID p2 = point(machine_, u"P2", 10);
  for (const OBJID& id : {p1, p2}) addToRoute(id);

  // The settings expect the simulated device.
  analyzer_.setIdentity(4711, 2, 3);
  const uint32_t serialNumber = 4711;
  qx::ComPtr<IQXPL_PortDev_Adapter> adapter;
  ASSERT_NO_FATAL_FAILURE(initAdapter(11, serialNumber, adapter));

  qx::ComPtr<IZeltDict_PortableDeviceInfo> info;
  ASSERT_EQ(adapter->Connect(IID_IZeltDict_PortableDeviceInfo, info.put_void()), S_OK);
  ULONG serial = 0;
  info->GetDeviceNumber(&serial);
  EXPECT_EQ(serial, serialNumber);

  // The route of the plant into the device, and out again.
  ASSERT_NO_FATAL_FAILURE(loadRoute(adapter.get(), info));
  // Its header (the label in the second text, two points) and its two points went out.
  ASSERT_EQ(analyzer_.loaded.size(), 3u);
  const std::vector<uint8_t>& header = analyzer_.loaded[0];
  EXPECT_EQ(std::string(header.begin() + 54, header.begin() + 58), "@QX#");
  EXPECT_EQ(header[94] | header[95] << 8, 2);
  EXPECT_EQ(analyzer_.commands, (std::vector<uint8_t>{30, 31, 32, 32, 30}));
  info.reset();
  ASSERT_EQ(adapter->DeleteRoute(1, IID_IZeltDict_PortableDeviceInfo, info.put_void()), S_OK);
  EXPECT_EQ(analyzer_.deleted, std::vector<uint16_t>{0});
  EXPECT_EQ(analyzer_.info[90 + 82], 0);  // its slot free again

  // Three points measured outside routes; the first renamed and stored under P1, the third
  // under P2, the second left unassigned.
  measureOutOfRoute(0, 1, u"Q0");
  measureOutOfRoute(1, 2, u"Q1");
  measureOutOfRoute(2, 3, u"Q2");
  qx::ComPtr<IUnknown> list;
  ASSERT_EQ(adapter->GetRouteData(0, nullptr, IID_IUnknown, list.put_void(), IID_IUnknown, nullptr, IID_IUnknown,
                                  nullptr),
            S_OK);
  EXPECT_EQ(list.query<IZeltCommon_ObjectRefArray>()->GetCount(), 3u);
  assign(list.get(), 0, p1, u"Renamed");
  assign(list.get(), 2, p2);
  const std::string before = rows("twave_data");
  ASSERT_EQ(adapter->WriteOutRouteData(1, list.get()), S_OK);
  EXPECT_EQ(std::stoi(rows("twave_data")), std::stoi(before) + 2);
  EXPECT_EQ(names(child(p1, CLSID_OutRoute), &CLSID_PointNode), std::vector<std::u16string>{u"Renamed"});
  EXPECT_EQ(names(child(p2, CLSID_OutRoute), &CLSID_PointNode), std::vector<std::u16string>{u"Q2"});
  EXPECT_EQ(adapter->WriteOutRouteData(1, list.get()), E_POINTER);  // the control went with the write

  // A machine, as the collector control's matching ties the points: stored in its folder.
  const OBJID machine = add(root(), u"Fan 2", CLSID_MachineNode);
  ASSERT_EQ(update(machine), S_OK);
  list.reset();
  ASSERT_EQ(adapter->GetRouteData(0, nullptr, IID_IUnknown, list.put_void(), IID_IUnknown, nullptr, IID_IUnknown,
                                  nullptr),
            S_OK);
  assign(list.get(), 1, machine);
  EXPECT_EQ(adapter->WriteOutRouteData(1, list.get()), S_OK);
  EXPECT_EQ(std::stoi(rows("twave_data")), std::stoi(before) + 3);
  EXPECT_EQ(names(child(machine, CLSID_OutRoute), &CLSID_PointNode), std::vector<std::u16string>{u"Q1"});

  // Any other object is no place for measurements: refused, nothing stored.
  list.reset();
  ASSERT_EQ(adapter->GetRouteData(0, nullptr, IID_IUnknown, list.put_void(), IID_IUnknown, nullptr, IID_IUnknown,
                                  nullptr),
            S_OK);
  assign(list.get(), 1, route_);
  EXPECT_EQ(adapter->WriteOutRouteData(1, list.get()), E_INVALIDARG);
  EXPECT_EQ(std::stoi(rows("twave_data")), std::stoi(before) + 3);

  // A list shorter than the prepared one: its elements are the prepared ones of their places.
  list.reset();
  ASSERT_EQ(adapter->GetRouteData(0, nullptr, IID_IUnknown, list.put_void(), IID_IUnknown, nullptr, IID_IUnknown,
                                  nullptr),
            S_OK);
  qx::ComPtr<IZeltCommon_ObjectRefArray> shorter;
  ASSERT_EQ(CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltCommon_ObjectRefArray,
                             shorter.put_void()),
            S_OK);
  qx::ComPtr<IUnknown> first;
  ASSERT_EQ(list.query<IZeltCommon_ObjectRefArray>()->getAt(0, IID_IUnknown, first.put_void()), S_OK);
  ASSERT_EQ(shorter->Add(first.get()), S_OK);
  assign(shorter.get(), 0, p2);
  ASSERT_EQ(adapter->WriteOutRouteData(1, shorter.get()), S_OK);
  EXPECT_EQ(std::stoi(rows("twave_data")), std::stoi(before) + 4);
  EXPECT_EQ(names(child(p2, CLSID_OutRoute), &CLSID_PointNode), (std::vector<std::u16string>{u"Q2", u"Q0"}));
  EXPECT_EQ(adapter->Disconnect(), S_OK);
}

// A known route read back through the adapter: its route data prepared against the container.
TEST_P(Drk740EndToEnd, AKnownRouteIsPreparedThroughTheAdapter) {
  const OBJID p = shopPoint();
  addToRoute(p);
  qx::ComPtr<IQXPL_PortDev_Adapter> adapter;
  ASSERT_NO_FATAL_FAILURE(initAdapter(11, 1001, adapter));  // the simulated analyzer's serial number
  qx::ComPtr<IZeltDict_PortableDeviceInfo> info;
  ASSERT_EQ(adapter->Connect(IID_IZeltDict_PortableDeviceInfo, info.put_void()), S_OK);
  ASSERT_NO_FATAL_FAILURE(loadRoute(adapter.get(), info));
  ASSERT_EQ(analyzer_.info[90 + 82], 1);  // the route took slot 0, its index
  qx::fakes::SimulatedDrk740::Measurement m;
  m.blocks = 2;
  auto measured = measuredAt(p);
  m.header.assign(measured->records()[0].bytes, measured->records()[0].bytes + 504);
  analyzer_.routes[0] = {m};
  qx::ComPtr<IUnknown> checks, rotations, params;
  ASSERT_EQ(adapter->GetRouteData(1, nullptr, IID_IUnknown, checks.put_void(), IID_IUnknown, rotations.put_void(),
                                  IID_IUnknown, params.put_void()),
            S_OK);
  ULONG n = 9;
  ASSERT_TRUE(checks);
  checks.query<IQXPLPortableCheckResults>()->GetCount(&n);
  EXPECT_EQ(n, 0u);
  ASSERT_TRUE(rotations && params);
  EXPECT_EQ(rotations.query<IZeltCommon_ObjectRefArray>()->GetCount(), 0u);
  EXPECT_EQ(params.query<IZeltCommon_ObjectRefArray>()->GetCount(), 0u);
  auto* rdc = static_cast<fuconv::TQXPLPortableDev_Converter*>(converter_.get())->RouteDataControl();
  ASSERT_TRUE(rdc && rdc->store());
  EXPECT_EQ(rdc->store()->setRecord()->Machines->GetCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Backends, Drk740EndToEnd, ::testing::Values(qxclass_test::Backend::Sqlite),
                         qxclass_test::backendName);

// The main road: a route of plant 3, shop 5, machine 7 loaded into the simulated DRK-740 through
// the adapter, measured, read back and prepared against the container; the machine's rotation
// frequency and parameter confirmed; written into the container's database by its exchange
// collector and saved as a zipped inspection file in the collector's folder.
class Drk740MainRoad : public Drk740EndToEnd {
 protected:
  Drk740MainRoad() { extraLibraries_.push_back("qxcollectors"); }
  void populate() override {
    Drk740EndToEnd::populate();
    analysisMode();
    xml_ = add(root(), u"XML", CLSID_XMLConverter);
  }
  void plantTree() {
    const OBJID plants = add(root(), u"Plants", CLSID_PlantRootNode);
    const OBJID plant = coded(plants, u"Plant", CLSID_PlantNode, u"3");
    const OBJID shop = coded(plant, u"Shop", CLSID_SegmentNode, u"5");
    pump_ = coded(shop, u"Pump 2", CLSID_MachineNode, u"7");
    point_ = point(pump_, u"P1", 10, &wave_);
    number(point_, 1);
    {
      auto ws = openObject<IDataStorage>(wave_, IID_IDataStorage);
      qx::ComPtr<IWaveTemplate> t;
      ASSERT_EQ(ws->GetDataTemplate(IID_IWaveTemplate, t.put_void()), S_OK);
      t->GetPtr()->high_frequency = t->GetPtr()->high_frequency_system = 1000.0f;
      t->SetChanged(0);
      ASSERT_EQ(ws->SetDataTemplate(t.get()), S_OK);
      ASSERT_EQ(update(wave_), S_OK);
    }
    // A velocity measured by hand at a point outside the route (a point with a parameter storage
    // is no route point), and the tacho point's rotation frequency.
    const OBJID bearing = add(pump_, u"P2", CLSID_PointNode);
    ASSERT_EQ(update(bearing), S_OK);
    number(bearing, 2);
    velocity_ = parameter(bearing, u"Velocity", 102);
    const OBJID tacho = add(pump_, u"Tacho", CLSID_PointNode);
    ASSERT_EQ(update(tacho), S_OK);
    number(tacho, 3);
    speed_ = parameter(tacho, u"Speed", 201);
  }
  OBJID parameter(const OBJID& parent, const char16_t* name, LONG unit) {
    const OBJID id = add(parent, name, CLSID_RetentionParam);
    auto ds = openObject<IDataStorage>(id, IID_IDataStorage);
    qx::ComPtr<IParamTemplate> t;
    EXPECT_EQ(ds->GetDataTemplate(IID_IParamTemplate, t.put_void()), S_OK);
    if (!t) return id;
    t->GetPtr()->unit_type_id = unit;
    t->SetChanged(CH_PARAM_unit_type_id);
    EXPECT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    EXPECT_EQ(update(id), S_OK);
    return id;
  }
  // The collector saves its inspection files into the folder.
  void inspectionFiles(const std::filesystem::path& folder) {
    auto ds = openObject<IDataStorage>(collector_, IID_IDataStorage);
    qx::ComPtr<IQXPLPortableDevTemplate3> t;
    ASSERT_EQ(ds->GetDataTemplate(IID_IQXPLPortableDevTemplate3, t.put_void()), S_OK);
    ASSERT_EQ(t->SetIsInspToFile(1), S_OK);
    ASSERT_EQ(t->SetInspFilePath(qx::toUtf16(folder.string()).c_str()), S_OK);
    ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    ASSERT_EQ(update(collector_), S_OK);
  }
  // The first of the list's parameters given its value.
  static void confirm(IUnknown* list, FLOAT value) {
    qx::ComPtr<IZeltDict_Parameter> p;
    ASSERT_EQ(qx::ComPtr<IUnknown>(list).query<IZeltCommon_ObjectRefArray>()->getAt(0, IID_IZeltDict_Parameter,
                                                                                      p.put_void()),
              S_OK);
    ASSERT_EQ(p->put_ParamData(value), S_OK);
  }
  // Connects to the simulated DRK-740 through an adapter, loads the route, lets the device measure
  // its point and reads the route back: no check result, one rotation frequency and one parameter
  // to confirm.
  void readRoute(qx::ComPtr<IQXPL_PortDev_Adapter>& adapter, qx::ComPtr<IUnknown>& rotations,
                 qx::ComPtr<IUnknown>& params) {
    ASSERT_NO_FATAL_FAILURE(initAdapter(11, 1001, adapter));  // the simulated analyzer's serial number
    qx::ComPtr<IZeltDict_PortableDeviceInfo> info;
    ASSERT_EQ(adapter->Connect(IID_IZeltDict_PortableDeviceInfo, info.put_void()), S_OK);
    ASSERT_NO_FATAL_FAILURE(loadRoute(adapter.get(), info));
    // The device measures the route's point.
    ASSERT_EQ(analyzer_.loaded.size(), 2u);
    qx::fakes::SimulatedDrk740::Measurement m;
    m.blocks = 2;
    auto measured = measuredAt(point_);
    m.header.assign(measured->records()[0].bytes, measured->records()[0].bytes + 504);
    analyzer_.routes[0] = {m};
    qx::ComPtr<IUnknown> checks;
    ASSERT_EQ(adapter->GetRouteData(1, nullptr, IID_IUnknown, checks.put_void(), IID_IUnknown, rotations.put_void(),
                                    IID_IUnknown, params.put_void()),
              S_OK);
    ULONG n = 9;
    checks.query<IQXPLPortableCheckResults>()->GetCount(&n);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(rotations.query<IZeltCommon_ObjectRefArray>()->GetCount(), 1u);
    ASSERT_EQ(params.query<IZeltCommon_ObjectRefArray>()->GetCount(), 1u);
  }

  OBJID xml_ = INVALID_OBJID, pump_ = INVALID_OBJID, point_ = INVALID_OBJID, wave_ = INVALID_OBJID;
  OBJID velocity_ = INVALID_OBJID, speed_ = INVALID_OBJID;
};

// A set as text: its header, machines, points and values (a waveform's settings and its number of
// samples; the file keeps samples as 16-bit steps of its own scale), so that two sets compare as a
// whole.
std::string describe(const TInspection2_struct& s) {
  std::ostringstream out;
  auto text = [](const WCHAR* p, size_t n) {
    size_t k = 0;
    while (k < n && p[k]) ++k;
    return qx::toUtf8(std::u16string(reinterpret_cast<const char16_t*>(p), k));
  };
  out << "P" << s.CompanyID << " S" << s.PlantID << " W" << s.ShopID << " bias " << s.bias << " "
      << text(s.CompanyName, 255) << "/" << text(s.PlantName, 255) << "/" << text(s.ShopName, 255) << "\n";
  const ULONG n = s.Machines ? s.Machines->GetCount() : 0;
  for (ULONG i = 0; i < n; ++i) {
    const TInspMachine_struct& m = s.Machines->GetBuffer()[i];
    out << " machine " << m.MachineID << " " << text(m.Name, 255) << " at " << m.StartTimeLocal.dwHighDateTime << ":"
        << m.StartTimeLocal.dwLowDateTime << "\n";
    const ULONG k = m.Points ? m.Points->GetCount() : 0;
    for (ULONG j = 0; j < k; ++j) {
      const TInspPoint_struct& p = m.Points->GetBuffer()[j];
      out << "  point " << p.PointNum << " dir " << p.DirCode << " " << text(p.Abbrev, 16) << "/" << text(p.Dir, 5)
          << " at " << p.Time.dwHighDateTime << ":" << p.Time.dwLowDateTime << ": ";
      // Both layouts of a waveform read alike.
      auto wave = [&](const auto& w) {
        out << "wave " << w.UnitTypeCode << " " << w.HighFreqSetting << " " << w.Samples << " " << w.AverageType << " "
            << w.AverageNumber << " " << w.AverageSyncType;
      };
      qx::ComPtr<IInspParam> param;
      qx::ComPtr<IInspWave> wave1;
      qx::ComPtr<IInspWave2> wave2;
      if (p.Item && SUCCEEDED(p.Item->QueryInterface(IID_IInspParam, param.put_void())) && param) {
        out << "param " << param->GetData()->UnitTypeCode << " " << param->GetData()->Value;
      } else if (p.Item && SUCCEEDED(p.Item->QueryInterface(IID_IInspWave2, wave2.put_void())) && wave2) {
        wave(*wave2->GetData());
      } else if (p.Item && SUCCEEDED(p.Item->QueryInterface(IID_IInspWave, wave1.put_void())) && wave1) {
        wave(*wave1->GetData());
      } else {
        out << (p.Item ? "other" : "none");
      }
      out << "\n";
    }
  }
  return out.str();
}

TEST_P(Drk740MainRoad, ARouteMeasuredConfirmedAndWritten) {
  plantTree();
  addToRoute(point_);
  const std::filesystem::path folder = qx::test::makeTempDir("mainroad");

  qx::ComPtr<IQXPL_PortDev_Adapter> adapter;
  qx::ComPtr<IUnknown> rotations, params;
  readRoute(adapter, rotations, params);
  if (HasFatalFailure()) return;
  auto* rdc = static_cast<fuconv::TQXPLPortableDev_Converter*>(converter_.get())->RouteDataControl();
  ASSERT_TRUE(rdc && rdc->store());
  // The prepared set, kept beyond the control that the write releases.
  qx::ComPtr<IInspection2Data> prepared(rdc->store()->inspection());
  ASSERT_TRUE(prepared);

  // The user confirms the rotation frequency and the parameter; the route is written.
  confirm(rotations.get(), 24.5f);
  confirm(params.get(), 3.25f);
  inspectionFiles(folder);
  const std::string waves = rows("twave_data");
  ASSERT_EQ(adapter->WriteRouteData(1, rotations.get(), params.get()), S_OK);
  ASSERT_EQ(adapter->Disconnect(), S_OK);

  // The values in the database: the wave and both confirmed values.
  EXPECT_EQ(std::stoi(rows("twave_data")), std::stoi(waves) + 1);
  for (auto [storage, value] : {std::pair{velocity_, "325"}, std::pair{speed_, "2450"}})
    EXPECT_EQ(column(u"SELECT CAST(param_value * 100 AS INTEGER) AS v FROM tparam_values WHERE param_setting_id = " +
                         qx::toUtf16(std::to_string(tagOf(storage))),
                     u"v"),
              value);
  TInspection2_struct* set = nullptr;
  ASSERT_EQ(prepared->GetData(&set), S_OK);
  ASSERT_EQ(set->Machines->GetCount(), 1u);
  ASSERT_EQ(set->Machines->GetBuffer()[0].Points->GetCount(), 3u);  // the wave, the two confirmed values

  // The zipped file: plant 3 without station, shop 5, the set as prepared and confirmed.
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_EQ(name.rfind("insp-P3W5_", 0), 0u) << name;
  EXPECT_EQ(files[0].extension(), ".zip");
  qx::ComPtr<IHubx2_InspectionFormatter2> formatter;
  ASSERT_EQ(CoCreateInstance(CLSID_CInspectionFormatter2, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IHubx2_InspectionFormatter2, formatter.put_void()),
            S_OK);
  qx::ComPtr<IInspection2Data> loaded;
  ASSERT_EQ(formatter->Load(qx::toUtf16(files[0].string()).c_str(), loaded.put()), S_OK);
  TInspection2_struct* saved = nullptr;
  ASSERT_EQ(loaded->GetData(&saved), S_OK);
  EXPECT_EQ(describe(*saved), describe(*set));
  // The samples within one step of the file's scale.
  auto samplesOf = [](const TInspection2_struct& from, float* step) {
    const TInspPoint_struct& p = from.Machines->GetBuffer()[0].Points->GetBuffer()[0];
    qx::ComPtr<IInspWave> w1;
    qx::ComPtr<IInspWave2> w2;
    IUnknown* values = nullptr;
    if (SUCCEEDED(p.Item->QueryInterface(IID_IInspWave2, w2.put_void())) && w2)
      values = w2->GetData()->Values, *step = w2->GetData()->Scale;
    else if (SUCCEEDED(p.Item->QueryInterface(IID_IInspWave, w1.put_void())) && w1)
      values = w1->GetData()->Values, *step = w1->GetData()->Scale;
    qx::ComPtr<IFloatArray> f;
    if (!values || FAILED(values->QueryInterface(IID_IFloatArray, f.put_void())) || !f) return std::vector<float>();
    return std::vector<float>(f->Ary(), f->Ary() + f->GetCount());
  };
  float step = 0, ignored = 0;
  const std::vector<float> stored = samplesOf(*saved, &step), measuredSamples = samplesOf(*set, &ignored);
  ASSERT_EQ(stored.size(), 16384u);
  ASSERT_EQ(measuredSamples.size(), stored.size());
  EXPECT_GT(step, 0.0f);
  for (size_t i = 0; i < stored.size(); ++i)
    ASSERT_LE(std::fabs(stored[i] - measuredSamples[i]), step * 1.001f) << i;
  std::filesystem::remove_all(folder);
}

// A value that no storage takes when the set is written (the waveform storage now takes other
// samples): the others are written, the file is saved, and the write answers S_FALSE.
TEST_P(Drk740MainRoad, AValueSkippedByTheContainerIsReported) {
  plantTree();
  addToRoute(point_);
  const std::filesystem::path folder = qx::test::makeTempDir("mainroad-skip");
  qx::ComPtr<IQXPL_PortDev_Adapter> adapter;
  qx::ComPtr<IUnknown> rotations, params;
  readRoute(adapter, rotations, params);
  if (HasFatalFailure()) return;
  confirm(rotations.get(), 24.5f);
  confirm(params.get(), 3.25f);
  inspectionFiles(folder);
  {
    auto ws = openObject<IDataStorage>(wave_, IID_IDataStorage);
    qx::ComPtr<IWaveTemplate> t;
    ASSERT_EQ(ws->GetDataTemplate(IID_IWaveTemplate, t.put_void()), S_OK);
    t->GetPtr()->samples = t->GetPtr()->samples_system = 8192;
    t->SetChanged(0);
    ASSERT_EQ(ws->SetDataTemplate(t.get()), S_OK);
    ASSERT_EQ(update(wave_), S_OK);
  }
  const std::string waves = rows("twave_data");
  EXPECT_EQ(adapter->WriteRouteData(1, rotations.get(), params.get()), S_FALSE);
  EXPECT_EQ(rows("twave_data"), waves);
  EXPECT_EQ(column(u"SELECT CAST(param_value * 100 AS INTEGER) AS v FROM tparam_values WHERE param_setting_id = " +
                       qx::toUtf16(std::to_string(tagOf(velocity_))),
                   u"v"),
            "325");
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) files += e.path().extension() == ".zip";
  EXPECT_EQ(files, 1u);
  std::filesystem::remove_all(folder);
}

// The same route read back and written twice: the second write finds every value in the archive
// and stores nothing again (one waveform, one value of each confirmed parameter, one machine event).
TEST_P(Drk740MainRoad, ARouteReadBackTwiceIsStoredOnce) {
  plantTree();
  addToRoute(point_);
  qx::ComPtr<IQXPL_PortDev_Adapter> adapter;
  qx::ComPtr<IUnknown> rotations, params;
  readRoute(adapter, rotations, params);
  if (HasFatalFailure()) return;
  const std::string waves = rows("twave_data"), values = rows("tparam_values"), events = rows("tmachine_events");
  confirm(rotations.get(), 24.5f);
  confirm(params.get(), 3.25f);
  ASSERT_EQ(adapter->WriteRouteData(1, rotations.get(), params.get()), S_OK);
  const std::string wavesOnce = rows("twave_data"), valuesOnce = rows("tparam_values"),
                    eventsOnce = rows("tmachine_events");
  EXPECT_EQ(std::stoi(wavesOnce), std::stoi(waves) + 1);
  EXPECT_EQ(std::stoi(valuesOnce), std::stoi(values) + 2);

  qx::ComPtr<IUnknown> checks, rotations2, params2;
  ASSERT_EQ(adapter->GetRouteData(1, nullptr, IID_IUnknown, checks.put_void(), IID_IUnknown, rotations2.put_void(),
                                  IID_IUnknown, params2.put_void()),
            S_OK);
  ASSERT_EQ(rotations2.query<IZeltCommon_ObjectRefArray>()->GetCount(), 1u);
  ASSERT_EQ(params2.query<IZeltCommon_ObjectRefArray>()->GetCount(), 1u);
  confirm(rotations2.get(), 24.5f);
  confirm(params2.get(), 3.25f);
  EXPECT_EQ(adapter->WriteRouteData(1, rotations2.get(), params2.get()), S_FALSE) << "nothing new";
  EXPECT_EQ(rows("twave_data"), wavesOnce);
  EXPECT_EQ(rows("tparam_values"), valuesOnce);
  EXPECT_EQ(rows("tmachine_events"), eventsOnce);
  EXPECT_EQ(std::stoi(eventsOnce), std::stoi(events) + 1);
  ASSERT_EQ(adapter->Disconnect(), S_OK);
}

QXCLASS_BACKENDS(Drk740MainRoad);

// ---- A DRK-2X0 route walked and read back ----

// A route of plant 3, shop 5 over three machines of three points each, loaded into the simulated
// DRK-210 through the adapter, measured by the device (as the fixture's tests tell it), read back
// after the collector is plugged in again, prepared against the container and written into its
// database by the exchange collector.
class Drk2x0MainRoad : public Drk2x0EndToEnd {
 protected:
  Drk2x0MainRoad() { extraLibraries_.push_back("qxcollectors"); }
  void populate() override {
    Drk2x0EndToEnd::populate();
    vibrationUnits();
    analysisMode();
    add(root(), u"XML", CLSID_XMLConverter);
  }
  struct Measured {
    size_t point;      // index into points_
    uint16_t minute;   // minutes after 9:00 by the device's clock
    float scale;
  };
  void plantTree() {
    const OBJID plants = add(root(), u"Plants", CLSID_PlantRootNode);
    const OBJID plant = coded(plants, u"Plant", CLSID_PlantNode, u"3");
    const OBJID shop = coded(plant, u"Shop", CLSID_SegmentNode, u"5");
    const char16_t* names[] = {u"Pump A", u"Pump B", u"Fan C"};
    const char16_t* codes[] = {u"7", u"8", u"9"};
    for (int m = 0; m < 3; ++m) {
      const OBJID machine = coded(shop, names[m], CLSID_MachineNode, codes[m]);
      for (int k = 1; k <= 3; ++k) {
        OBJID wave = INVALID_OBJID;
        const std::u16string name = u"P" + qx::toUtf16(std::to_string(k));
        points_.push_back(point(machine, name.c_str(), k % 2 ? 9 : 10, &wave));
        number(points_.back(), k);
        waves_.push_back(wave);
        // The device measures whole hertz.
        auto ws = openObject<IDataStorage>(wave, IID_IDataStorage);
        qx::ComPtr<IWaveTemplate> t;
        ASSERT_EQ(ws->GetDataTemplate(IID_IWaveTemplate, t.put_void()), S_OK);
        t->GetPtr()->high_frequency = t->GetPtr()->high_frequency_system = 1000.0f;
        t->SetChanged(0);
        ASSERT_EQ(ws->SetDataTemplate(t.get()), S_OK);
        ASSERT_EQ(update(wave), S_OK);
      }
    }
    for (const OBJID& id : points_) addToRoute(id);
  }
  // Loads the route and keeps it in the device's first slot, as the collector lists it after.
  void loadIntoDevice() {
    collector_.routes.assign(4, qx::fakes::SimulatedDrk2x0::Route{});
    ASSERT_NO_FATAL_FAILURE(initAdapter(9, 4711, adapter_));
    qx::ComPtr<IZeltDict_PortableDeviceInfo> info;
    ASSERT_NO_FATAL_FAILURE(connect(info));
    ASSERT_NO_FATAL_FAILURE(loadRoute(adapter_.get(), info));
    ASSERT_EQ(adapter_->Disconnect(), S_OK);
    ASSERT_EQ(collector_.loaded.size(), points_.size() + 2);
    const std::vector<uint8_t>& header = collector_.loaded[0];
    qx::fakes::SimulatedDrk2x0::Route& r = collector_.routes[0];
    r.number = 1;  // the collector numbers the routes it takes
    r.name = "Route";
    r.label.assign(header.begin() + 54, header.begin() + 94);
    r.count = static_cast<uint16_t>(points_.size());
  }
  // The collector plugged in (the driver names it on standard output).
  void connect(qx::ComPtr<IZeltDict_PortableDeviceInfo>& info) {
    info.reset();
    testing::internal::CaptureStdout();
    const HRESULT hr = adapter_->Connect(IID_IZeltDict_PortableDeviceInfo, info.put_void());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(hr, S_OK);
  }
  // What the device keeps of a measurement of loaded point i.
  qx::fakes::SimulatedDrk2x0::Measurement measurement(const Measured& what) {
    const std::vector<uint8_t>& w = collector_.loaded[1 + what.point];
    qx::fakes::SimulatedDrk2x0::Measurement m;
    m.word0 = static_cast<uint16_t>(what.point);
    m.value4 = static_cast<uint32_t>(w[4] | w[5] << 8 | w[6] << 16 | w[7] << 24);
    m.text1.assign(w.begin() + 20, std::find(w.begin() + 20, w.begin() + 60, 0));
    m.text2.assign(w.begin() + 60, std::find(w.begin() + 60, w.begin() + 100, 0));
    m.code100 = static_cast<uint16_t>(w[142] | w[143] << 8);  // direction
    m.word104 = static_cast<uint16_t>(w[146] | w[147] << 8);  // high frequency
    m.code116 = static_cast<uint16_t>(w[160] | w[161] << 8);  // unit
    m.blocks = static_cast<uint16_t>(w[162] | w[163] << 8);
    std::memcpy(&m.value108, &what.scale, 4);
    const uint16_t time[6] = {2026, 3, 14, static_cast<uint16_t>(9 + what.minute / 60),
                              static_cast<uint16_t>(what.minute % 60), 0};
    std::memcpy(m.time, time, sizeof time);
    return m;
  }
  // Seconds after 2026-03-14 9:00 of the point's stored waves, in time order ("" without any).
  std::string storedTimes(size_t i) {
    std::string out;
    const std::u16string wave = qx::toUtf16(std::to_string(tagOf(waves_[i])));
    const std::u16string point = qx::toUtf16(std::to_string(tagOf(points_[i])));
    const std::string n = column(u"SELECT COUNT(*) AS n FROM twave_values wv JOIN tpoint_events pe ON "
                                 u"pe.point_event_id = wv.point_event_id WHERE wv.wave_setting_id = " +
                                     wave + u" AND pe.point_setting_id = " + point,
                                 u"n");
    std::string after = "-1";
    for (int k = 0; k < std::stoi(n); ++k) {
      after = column(u"SELECT MIN((pe.point_event_time - " + qx::toUtf16(std::to_string(base())) +
                         u") / 10000000) AS s FROM twave_values wv JOIN tpoint_events pe ON pe.point_event_id = "
                         u"wv.point_event_id WHERE wv.wave_setting_id = " +
                         wave + u" AND (pe.point_event_time - " + qx::toUtf16(std::to_string(base())) +
                         u") / 10000000 > " + qx::toUtf16(after),
                     u"s");
      out += (out.empty() ? "" : " ") + after;
    }
    return out;
  }
  // The samples of the point's wave stored at that many seconds after 9:00.
  std::vector<float> storedSamples(size_t i, int seconds) {
    qx::ComPtr<IARVTransaction> t;
    EXPECT_EQ(connection()->GetSharedReadOnlyTransaction(t.put()), S_OK);
    qx::ComPtr<IARVDataSet> ds;
    const std::u16string sql =
        u"SELECT wd.wave_data FROM twave_data wd JOIN twave_values wv ON wv.wave_data_id = wd.wave_data_id JOIN "
        u"tpoint_events pe ON pe.point_event_id = wv.point_event_id WHERE wv.wave_setting_id = " +
        qx::toUtf16(std::to_string(tagOf(waves_[i]))) + u" AND pe.point_event_time = " +
        qx::toUtf16(std::to_string(base() + int64_t{seconds} * 10000000));
    if (!t || t->NewQuery(sql.c_str(), ds.put()) != S_OK || ds->Open() != S_OK || ds->EndOfFile() == S_OK) return {};
    BYTE_BUFFER_tag b{0, nullptr};
    EXPECT_EQ(ds->GetAsBinary(u"wave_data", &b), S_OK);
    std::vector<float> out(b.nSize / 4);
    if (b.pData) std::memcpy(out.data(), b.pData, out.size() * 4);
    CoTaskMemFree(b.pData);
    return out;
  }
  static int64_t base() {
    SYSTEMTIME st{};
    st.wYear = 2026, st.wMonth = 3, st.wDay = 14, st.wHour = 9;
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return static_cast<int64_t>((uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime);
  }

  std::vector<OBJID> points_, waves_;
  qx::ComPtr<IQXPL_PortDev_Adapter> adapter_;
};

// Points skipped on the walk keep no value, a point measured twice keeps both at their times, a
// point deleted since loading is reported by name and keeps nothing, every other wave lands on its
// own point at the device's time with the device's samples; a collector falling silent half-way
// through the read-back leaves nothing prepared, and reading again gets the whole route once.
TEST_P(Drk2x0MainRoad, AWalkedRouteLandsOnItsPointsAtTheDevicesTimes) {
  plantTree();
  if (HasFatalFailure()) return;
  ASSERT_NO_FATAL_FAILURE(loadIntoDevice());
  // The walk: the P3 of machines 7 and 9 skipped, machine 8's P2 measured again at the end.
  std::vector<Measured> walk;
  for (size_t i = 0; i < points_.size(); ++i)
    if (i != 2 && i != 8) walk.push_back({i, static_cast<uint16_t>(2 * i), 0.001f * static_cast<float>(i + 1)});
  walk.push_back({4, 75, 0.5f});
  for (const Measured& m : walk) collector_.measurements[0].push_back(measurement(m));
  // Machine 9's P1 deleted in the container meanwhile.
  ASSERT_EQ(c_->DeleteTree(&points_[6], INVALID_GUID), S_OK);

  qx::ComPtr<IZeltDict_PortableDeviceInfo> info;
  ASSERT_NO_FATAL_FAILURE(connect(info));
  const std::string wavesBefore = rows("twave_values"), eventsBefore = rows("tpoint_events");

  // Silent after three measurements.
  for (uint16_t k = 0; k < 3; ++k)
    collector_.scripted.push_back(qx::fakes::SimulatedDrk2x0::replyFrame(
        3, 0, qx::fakes::SimulatedDrk2x0::measurementPayload(k, collector_.measurements[0][k])));
  collector_.scripted.push_back({});
  {
    qx::ComPtr<IUnknown> checks, rotations, params;
    EXPECT_TRUE(FAILED(adapter_->GetRouteData(1, nullptr, IID_IUnknown, checks.put_void(), IID_IUnknown,
                                              rotations.put_void(), IID_IUnknown, params.put_void())));
    EXPECT_FALSE(checks);
    EXPECT_EQ(adapter_->WriteRouteData(1, nullptr, nullptr), E_POINTER) << "nothing to write";
  }
  EXPECT_EQ(rows("twave_values"), wavesBefore);
  // Plugged in again and read whole.
  ASSERT_EQ(adapter_->Disconnect(), S_OK);
  ASSERT_NO_FATAL_FAILURE(connect(info));
  qx::ComPtr<IUnknown> checks, rotations, params;
  ASSERT_EQ(adapter_->GetRouteData(1, nullptr, IID_IUnknown, checks.put_void(), IID_IUnknown, rotations.put_void(),
                                   IID_IUnknown, params.put_void()),
            S_OK);
  auto results = checks.query<IQXPLPortableCheckResults>();
  ULONG n = 0;
  ASSERT_EQ(results->GetCount(&n), S_OK);
  ASSERT_EQ(n, 1u) << "the deleted point";
  QXPL_PORTABLE_CHECK_RECORD r{};
  ASSERT_EQ(results->GetRecord(0, &r), S_OK);
  EXPECT_EQ(std::u16string(r.bstrPointName ? r.bstrPointName : u""), u"P1");
  EXPECT_EQ(r.nNumberInRoute, 6);
  SysFreeString(r.bstrPointName), SysFreeString(r.bstrMachineName), SysFreeString(r.bstrMessage);

  // The prepared set: one machine record per machine, machine 8's with its repeated point.
  auto* rdc = static_cast<fuconv::TQXPLPortableDev_Converter*>(converter_.get())->RouteDataControl();
  ASSERT_TRUE(rdc && rdc->store());
  const TInspection2_struct& set = *rdc->store()->setRecord();
  ASSERT_EQ(set.Machines->GetCount(), 3u);
  EXPECT_EQ(set.Machines->GetBuffer()[1].MachineID, 8);
  EXPECT_EQ(set.Machines->GetBuffer()[1].Points->GetCount(), 4u);

  EXPECT_EQ(adapter_->WriteRouteData(1, rotations.get(), params.get()), S_OK);
  ASSERT_EQ(adapter_->Disconnect(), S_OK);
  EXPECT_EQ(std::stoi(rows("twave_values")), std::stoi(wavesBefore) + 7);
  for (size_t i = 0; i < points_.size(); ++i) {
    SCOPED_TRACE(i);
    if (i == 6) continue;  // deleted
    std::string want = std::to_string(120 * i);
    if (i == 2 || i == 8) want = "";
    if (i == 4) want += " 4500";
    EXPECT_EQ(storedTimes(i), want);
  }
  // The stored samples are the device's: its scale × the 16-bit steps it sent for that measurement,
  // less their mean (a wave is stored without it).
  struct Stored {
    size_t point;
    int seconds;
    uint16_t measurement;  // in the device's order
    float scale;
  };
  for (const Stored& w : {Stored{3, 360, 2, 0.004f}, Stored{4, 480, 3, 0.005f}, Stored{4, 4500, 7, 0.5f}}) {
    SCOPED_TRACE(w.seconds);
    const std::vector<float> samples = storedSamples(w.point, w.seconds);
    ASSERT_EQ(samples.size(), 16384u);
    std::vector<double> sent(samples.size());
    for (uint32_t k = 0; k < sent.size(); ++k)
      sent[k] = double{w.scale} * qx::fakes::SimulatedDrk2x0::sample(w.measurement, k);
    const double mean = std::accumulate(sent.begin(), sent.end(), 0.0) / static_cast<double>(sent.size());
    for (uint32_t k : {0u, 1u, 8191u, 16383u}) EXPECT_NEAR(samples[k], sent[k] - mean, 0.01) << k;
  }
}

QXCLASS_BACKENDS(Drk2x0MainRoad);

}  // namespace
}  // namespace fuconv_test
