// The trend sources of a point (with the phase settings read from the measurement database, on
// SQLite and PostgreSQL) and of a point or formulas folder with names and icons.
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "dbfixture.h"
#include "fixture.h"
#include "qxclass/qxclass.h"
#include "qxdao/testing/measurements.h"
#include "qxdao/testing/refdata.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/dbobjects.h"

using namespace curvetest;
using qx::dao::testing::MeasurementBuilder;

namespace {

// ---- Children trend source ----

class ChildrenTrends : public ::testing::Test, public CurveFixture {
 protected:
  // Asks a new DAO for the trends below node and copies the answer into items. The object set on
  // the DAO is the model's storage whatever the node is, so the node reaches it through the
  // reference alone. The result code is returned instead of asserted, which lets a test expect a
  // failure.
  HRESULT children(const OBJID& node, std::vector<Item>& items) {
    auto dao = qx::ComPtr<TQXPL_ChildrenTrendsSourceDAO>::attach(new TQXPL_ChildrenTrendsSourceDAO(nullptr));
    EXPECT_EQ(dao->SetContainer(container.get()), S_OK);
    EXPECT_EQ(dao->SetObject(storage(model)), S_OK);
    qx::ComPtr<IZeltCommon_ObjectRefArray> result;
    HRESULT hr = dao->GetChildrenTrends(Reference(node).get(), result.put());
    items = ReadItems(result.get());
    return hr;
  }
};

// The expected order follows the kind of source, not plain tree order: 11, its first phase 21,
// then 12, 31 and 42. Phases 22 and 23 of the first band and the unnamed parameter 41 must be
// missing.
TEST_F(ChildrenTrends, BandsWithTheirFirstPhaseThenCalculatedThenParameters) {
  OBJID point = object(model, u"P1", CLSID_PointNode);
  OBJID band1 = source(point, u"b1", CLSID_CalcBand, 11, u"1x");
  // The expected icon is the part of the note after the comma: "lib,bandicon" has to come out as
  // "bandicon".
  container->setNote(band1, u"lib,bandicon");
  OBJID phase1 = source(band1, u"ph1", CLSID_CalcPhase, 21, u"1x phase");
  container->setNote(phase1, u"lib,phaseicon");
  source(band1, u"ph2", CLSID_CalcPhase, 22, u"second");
  source(band1, u"ph3", CLSID_CalcPhase, 23, u"third");
  OBJID band2 = source(point, u"b2", CLSID_CalcBand, 12, u"2x");
  // This note must not show up in the result. The second band is expected with "bandicon", the
  // icon from the note of the first band.
  container->setNote(band2, u"not used");
  OBJID calc = source(point, u"c", CLSID_CalculatedParam, 31, u"Sum");
  source(point, u"unnamed", CLSID_RetentionParam, 41, u"");
  OBJID rms = source(point, u"r", CLSID_RetentionParam, 42, u"RMS");

  std::vector<Item> items;
  ASSERT_EQ(children(point, items), S_OK);
  struct Expected {
    OBJID objid;
    ULONG tag;
    const char16_t* name;
    const char16_t* icon;
  };
  const Expected expected[] = {{band1, 11, u"1x", u"bandicon"}, {phase1, 21, u"1x phase", u"phaseicon"},
                               {band2, 12, u"2x", u"bandicon"}, {calc, 31, u"Sum", u""},
                               {rms, 42, u"RMS", u""}};
  // A fatal check, because the loop below indexes expected by the size of items and would read
  // past its end if more came back.
  ASSERT_EQ(items.size(), std::size(expected)) << "only a band's first phase; a source without a name is skipped";
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(items[i].tagged);
    EXPECT_EQ(items[i].objid, expected[i].objid);
    EXPECT_EQ(items[i].tag, expected[i].tag);
    EXPECT_EQ(items[i].name, expected[i].name);
    EXPECT_EQ(items[i].icon, expected[i].icon);
  }
}

// A formulas folder is accepted as a node like a point. The rest of the test separates a node with
// nothing to offer, which succeeds with an empty list, from a source that cannot be read, which
// fails the whole call.
TEST_F(ChildrenTrends, FormulasFolderOtherClassesAndFailures) {
  OBJID formulas = object(model, u"Formulas", CLSID_MonitoringFormulas);
  OBJID calc = source(formulas, u"c", CLSID_CalculatedParam, 31, u"Sum");
  std::vector<Item> items;
  ASSERT_EQ(children(formulas, items), S_OK);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].objid, calc);

  // The model is neither a point nor a formulas folder, yet the answer is S_OK. The list still
  // holds the item of the call before, so an empty list also shows that children() replaced it.
  ASSERT_EQ(children(model, items), S_OK);
  EXPECT_TRUE(items.empty());

  OBJID point = object(model, u"P1", CLSID_PointNode);
  OBJID keyless = source(point, u"b", CLSID_CalcBand, 0, u"1x");
  container->failInfoOf(keyless, E_FAIL);
  EXPECT_EQ(children(point, items), E_FAIL) << "a source without a database key";

  // The helper passes a valid container, reference and result pointer, so the null arguments need
  // a DAO driven by hand.
  auto dao = qx::ComPtr<TQXPL_ChildrenTrendsSourceDAO>::attach(new TQXPL_ChildrenTrendsSourceDAO(nullptr));
  EXPECT_EQ(dao->SetContainer(nullptr), E_INVALIDARG);
  // The refused null container must leave the DAO usable: the same instance takes a valid one
  // here, and the two argument checks below then run against it.
  ASSERT_EQ(dao->SetContainer(container.get()), S_OK);
  qx::ComPtr<IZeltCommon_ObjectRefArray> result;
  EXPECT_EQ(dao->GetChildrenTrends(nullptr, result.put()), E_INVALIDARG);
  EXPECT_EQ(dao->GetChildrenTrends(Reference(point).get(), nullptr), E_INVALIDARG);
}

// ---- Point trend source ----

constexpr DWORD kMachineKey = 7, kOtherMachineKey = 8, kPointKey = 1;

// Joins a test database with the in-memory object tree. The two sides meet in the numeric keys: a
// phase is expected as a trend if the database holds values under its setting key from events of
// the machine the point belongs to.
class PointTrends : public arvtest::DbTest, public CurveFixture {
 protected:
  PointTrends() { schema_ = "qx_41_tsql.meta"; }  // the database starts migrated
  void SetUp() override {
    DbTest::SetUp();
    // A skip or fatal failure inside the base SetUp returns from that function but does not stop
    // this one. Without this line the code below would go on with a connection that may not exist.
    if (IsSkipped() || HasFatalFailure()) return;
    data = std::make_unique<MeasurementBuilder>(conn_.get());
    auto refData = qx::makeObject<qx::dao::testing::FrequencyRefData>();
    refData->requiredMode = 1;
    // The DAO depends on this global: BadInput replaces it with null and expects SetContainer to
    // fail.
    container->setGlobal(CLSID_RefData, refData.get());
    container->setGlobal(CLSID_Archive, qx::makeObject<qx::dao::testing::ConnectionSource>(conn_.get()).get());
    // Plants \ M1 (machine 7) \ Model \ P1, a link to the point setting 1.
    machine = object(plants, u"M1", CLSID_MachineNode, kMachineKey);
    modelHere = object(machine, u"Model", CLSID_MachineModelNode);
    sources = object(plants, u"Sources", GUID_NULL);
    point = object(modelHere, u"P1", CLSID_PointNode);
    // The point node is created without a key of its own. Key 1 sits on the linked setting object,
    // and the events in the database refer to that key.
    container->setLinkSource(point, object(sources, u"P1 setting", GUID_NULL, kPointKey));
  }
  void TearDown() override {
    // The builder works on the raw pointer of the connection, so it goes before the base class
    // tears down. The templates are released before that too.
    data.reset();
    templates.clear();
    DbTest::TearDown();
  }

  // Creates a phase on both sides: a node linked to a setting object with settingKey, and the rows
  // describing that setting in the database. It stores no measured value, so a phase made here
  // stays out of the trends until the test adds one with paramValue.
  OBJID phase(const OBJID& band, const std::u16string& name, DWORD settingKey) {
    OBJID p = object(band, name, CLSID_CalcPhase);
    container->setLinkSource(p, object(sources, name + u" setting", GUID_NULL, settingKey));
    data->paramSetting(static_cast<LONG>(settingKey), kPointKey, 0);
    data->run(u"INSERT INTO tphase_settings_ex (phase_setting_id, band_setting_id) VALUES (:p, 0)",
              {{u"p", static_cast<LONG>(settingKey)}});
    return p;
  }
  // Puts the parameter under the machine's model, beside the point and not below it. The unit
  // decides whether it is expected among the point's trends.
  OBJID machineParameter(const std::u16string& name, LONG unit) {
    OBJID p = object(modelHere, name, CLSID_RetentionParam);
    qx::ComPtr<IParamTemplate> settings;
    EXPECT_EQ(CoCreateInstance(CLSID_ParamTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IParamTemplate,
                               settings.put_void()),
              S_OK);
    settings->GetPtr()->unit_type_id = unit;
    storage(p)->setTemplate(IID_IParamTemplate, settings.get());
    // Keeps a reference to the settings until TearDown, so they outlive this function whatever the
    // storage does with the pointer.
    templates.push_back(settings);
    return p;
  }
  // Runs one query on a new DAO and reduces the result to object ids, in order. A failure while
  // setting up returns early and leaves out untouched, so callers check the result before they
  // compare.
  HRESULT trends(const OBJID& p, std::vector<OBJID>& out) {
    auto dao = qx::ComPtr<TQXPL_PointTrendsSourceDAO>::attach(new TQXPL_PointTrendsSourceDAO(nullptr, context));
    HRESULT hr = dao->SetContainer(container.get());
    if (FAILED(hr)) return hr;
    if (FAILED(hr = dao->SetObject(storage(p)))) return hr;
    qx::ComPtr<IZeltCommon_ObjectRefArray> result;
    hr = dao->GetPointTrends(Reference(p).get(), result.put());
    out.clear();
    for (const Item& i : ReadItems(result.get())) out.push_back(i.objid);
    return hr;
  }

  std::unique_ptr<MeasurementBuilder> data;
  std::vector<qx::ComPtr<IParamTemplate>> templates;
  OBJID machine{}, modelHere{}, sources{}, point{};
};

// Phase 22 has settings but no value, and Temperature has another unit, so both drop out. What
// remains is the band, phase 21 and Speed, in that order.
TEST_P(PointTrends, BandsPhasesWithValuesAndFrequencyParameters) {
  OBJID band = object(point, u"1x", CLSID_CalcBand, 11);
  OBJID stored = phase(band, u"stored", 21);
  phase(band, u"never measured", 22);
  OBJID speed = machineParameter(u"Speed", qx::dao::testing::kUnitCpm);
  machineParameter(u"Temperature", 104);  // not a frequency unit
  LONG here = data->pointEvent(kPointKey, kMachineKey, 1000);
  data->paramValue(21, here, 1.0);
  // Checked before the query, so that a failed insert is not mistaken for a trend the DAO left
  // out.
  ASSERT_FALSE(data->failed()) << data->lastError();

  std::vector<OBJID> got;
  ASSERT_EQ(trends(point, got), S_OK);
  EXPECT_EQ(got, (std::vector<OBJID>{band, stored, speed}));
}

// Phase 21 does have a value, but from an event of machine 8 while the point hangs below machine
// 7. The phase drops out and its band stays, since a band needs no values.
TEST_P(PointTrends, PhasesNeedEventsOfThisMachine) {
  OBJID band = object(point, u"1x", CLSID_CalcBand, 11);
  phase(band, u"elsewhere", 21);
  LONG there = data->pointEvent(kPointKey, kOtherMachineKey, 1000);
  data->paramValue(21, there, 1.0);
  ASSERT_FALSE(data->failed()) << data->lastError();
  std::vector<OBJID> got;
  ASSERT_EQ(trends(point, got), S_OK);
  EXPECT_EQ(got, (std::vector<OBJID>{band}));
}

TEST_P(PointTrends, PhaseKeysWithManyEventsAreListedOnce) {
  OBJID band = object(point, u"1x", CLSID_CalcBand, 11);
  OBJID p1 = phase(band, u"a", 21);
  OBJID p2 = phase(band, u"b", 23);
  // Twenty events with a value for both phases make 40 rows, which must still come down to one
  // entry for 21 and one for 23.
  for (int i = 0; i < 20; ++i) {
    LONG e = data->pointEvent(kPointKey, kMachineKey, 1000 + i);
    data->paramValue(21, e, i);
    data->paramValue(23, e, i);
  }
  ASSERT_FALSE(data->failed()) << data->lastError();
  std::vector<OBJID> got;
  ASSERT_EQ(trends(point, got), S_OK);
  EXPECT_EQ(got, (std::vector<OBJID>{band, p1, p2}));
}

TEST_P(PointTrends, BadInput) {
  auto dao = qx::ComPtr<TQXPL_PointTrendsSourceDAO>::attach(new TQXPL_PointTrendsSourceDAO(nullptr, context));
  EXPECT_EQ(dao->SetContainer(nullptr), E_INVALIDARG);
  ASSERT_EQ(dao->SetContainer(container.get()), S_OK);
  EXPECT_EQ(dao->SetObject(nullptr), E_INVALIDARG);
  qx::ComPtr<IZeltCommon_ObjectRefArray> result;
  EXPECT_EQ(dao->GetPointTrends(nullptr, result.put()), E_INVALIDARG);
  EXPECT_EQ(dao->GetPointTrends(Reference(point).get(), nullptr), E_INVALIDARG);

  // The addresses of two ints serve as two distinct pointers. They are no COM objects, so this
  // works only as long as the DAO stores the pointer and makes no call through it, not even AddRef
  // or Release.
  int a = 0, b = 0;
  EXPECT_EQ(dao->SetReserved(reinterpret_cast<IUnknown*>(&a)), S_OK);
  EXPECT_EQ(dao->SetReserved(reinterpret_cast<IUnknown*>(&b)), S_OK);
  EXPECT_EQ(dao->reserved(), reinterpret_cast<IUnknown*>(&a)) << "stored once";

  container->setGlobal(CLSID_RefData, nullptr);
  // A second DAO is needed because the first took its container while the reference data was still
  // there.
  auto other = qx::ComPtr<TQXPL_PointTrendsSourceDAO>::attach(new TQXPL_PointTrendsSourceDAO(nullptr, context));
  EXPECT_TRUE(FAILED(other->SetContainer(container.get()))) << "without reference data";
}

// Cases written with TEST_P do not run until their suite is instantiated.
ARV_INSTANTIATE(PointTrends);

}  // namespace
