// The converters in a real container with an archive (SQLite, and the PostgreSQL test server when
// one runs): the reference data of its database (system of units, unit table, unit group 13),
// the route data control initialised from it, and the error reports written into the event log of
// a collector object (the stand-in collector class of the container support classes' tests).
#include <gtest/gtest.h>

#include <string>

#include "FieldUnits/converters.h"
#include "ZeltDict_DomainObjects/units.h"
#include "archive_support.h"
#include "converter.h"
#include "fixtures.h"
#include "qx/text.h"
#include "qxcollectors/collectors.h"
#include "qxcont/objcont.h"
#include "qxdatcls/trendfilters.h"
#include "qxdbobj/dbservices.h"
#include "refdata/refdata.h"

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

}  // namespace
}  // namespace fuconv_test
