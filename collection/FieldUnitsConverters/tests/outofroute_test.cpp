// The out-of-route data control over a simulated container: the list it prepares from the
// measurements of the DRK-740 converter, what it refuses to store, and its reports. The writes
// into a real container are in container_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FieldUnits/converters.h"
#include "FieldUnits/dataobjects.h"
#include "ValueObjects/ValueObjects.h"
#include "ZeltDict_DomainObjects/routepoint.h"
#include "ZeltErrorInfo/ZeltErrorInfo.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "converter.h"
#include "drk740.h"
#include "fixtures.h"
#include "qx/com.h"
#include "qx/errorinfo.h"
#include "qx/fakes/portdev.h"
#include "qx/oleauto.h"
#include "qxclass/classids.h"

namespace fuconv_test {

namespace {

// Each test gets a DRK-740 converter joined to a simulated container and collector, the data
// control obtained from it, and one machine with one point to assign data to. Tests fill data with
// measurements, call prepare() for the list, assign objects to its entries and pass it to
// WriteData.
class OutOfRouteControl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    registerComponents({"ZeltValueObjects", "ZeltDict_DomainObjects", "ZeltErrorInfo", "ZeltDict_FieldUnits",
                        "FieldUnitsDO", "StoreAccessDAO", "ArvRegistry"});
  }
  void SetUp() override {
    useMessageTable();
    writeLanguage(1033);
    fuconv::InitResourceDllSettings();
    SetErrorInfo(0, nullptr);
    TUnknown* obj = nullptr;
    // The factory returns an object with one reference. The query takes a reference for converter,
    // and only then may the creation reference be released. In the opposite order the object would
    // be gone before the query.
    ASSERT_EQ(fuconv::CreateDRK740Converter(nullptr, &obj), S_OK);
    ASSERT_EQ(obj->NondelegatingQueryInterface(IID_IQXPLPortableDev_Converter, converter.put_void()), S_OK);
    obj->NondelegatingRelease();
    auto init = converter.query<IAgregateableObjectConfig>();
    // The container and the collector are handed over before the data control is asked for, so the
    // control is made by a converter that already knows both.
    ASSERT_EQ(init->SetContainer(s.container.get()), S_OK);
    ASSERT_EQ(init->SetObject(static_cast<IUnknownContainerObject*>(s.collector.get())), S_OK);
    qx::ComPtr<IUnknown> made;
    ASSERT_EQ(converter->GetOutRouteDataControl(made.put()), S_OK);
    ASSERT_EQ(made->QueryInterface(IID_IQXPLPortableDev_DataControl, control.put_void()), S_OK);
    machine = s.container->add(s.container->root(), u"Pump 1", CLSID_MachineNode);
    point = s.container->add(machine, u"P1", CLSID_PointNode);
  }
  void TearDown() override {
    // The control is released before the converter it came from. The thread's error object is
    // cleared last, so nothing recorded during the test or the releases reaches the next one.
    control.reset();
    converter.reset();
    SetErrorInfo(0, nullptr);
  }
  // Reaches the implementation behind the interface so that tests can look at preparedPoints().
  // The cast is unchecked and holds because SetUp created exactly this class in the same process.
  fuconv::TQXPLPortableDev_ORDC* impl() {
    return static_cast<fuconv::TQXPLPortableDev_Converter*>(converter.get())->OutRouteDataControl();
  }
  // Runs PrepareData on the current measurements without the two optional outputs. It uses EXPECT
  // because ASSERT cannot be used in a function that returns a value, so a failure is reported and
  // the list comes back as it is.
  qx::ComPtr<IUnknown> prepare() {
    qx::ComPtr<IUnknown> list;
    EXPECT_EQ(control->PrepareData(static_cast<IDRK740_RouteDataPoints*>(data.get()), list.put(), nullptr, nullptr),
              S_OK);
    return list;
  }
  // Number and name of one list entry. The defaulted comparison lets whole vectors be compared
  // with EXPECT_EQ.
  struct Listed {
    ULONG number;
    std::u16string name;
    bool operator==(const Listed&) const = default;
  };
  std::vector<Listed> listed(IUnknown* list) {
    std::vector<Listed> out;
    qx::ComPtr<IZeltCommon_ObjectRefArray> a;
    EXPECT_EQ(list->QueryInterface(IID_IZeltCommon_ObjectRefArray, a.put_void()), S_OK);
    // The test of a in the loop condition keeps a failed query from being followed by a call
    // through a null pointer. The result is then an empty vector.
    for (ULONG i = 0; a && i < a->GetCount(); ++i) {
      qx::ComPtr<IQXPLPortableDevOutRoutePoint> p;
      EXPECT_EQ(a->getAt(i, IID_IQXPLPortableDevOutRoutePoint, p.put_void()), S_OK);
      Listed l{};
      qx::Bstr name;
      p->GetNumber(&l.number);
      p->GetPointName(name.put());
      l.name = name.get() ? std::u16string(name.get()) : u"";
      out.push_back(l);
    }
    return out;
  }

  // Declared first and therefore destroyed last, so the container and the collector outlive the
  // objects that were given pointers to them.
  Surroundings s;
  qx::ComPtr<IQXPLPortableDev_Converter> converter;
  qx::ComPtr<IQXPLPortableDev_DataControl> control;
  qx::ComPtr<qx::fakes::FakeDrk740Measurements> data = qx::fakes::FakeDrk740Measurements::create();
  OBJID machine = INVALID_OBJID, point = INVALID_OBJID;
};

// Checks the list against the route points the control kept from the same conversion, entry by
// entry. One single-channel and one two-channel measurement give 1 + 2 = 3 points, and the two of
// the second share the beginning "Bearing" but not the whole name.
TEST_F(OutOfRouteControl, OnePointPerRoutePointInTheDevicesOrder) {
  addMeasurement(*data, 0, 7, u"Fan");
  addMeasurement(*data, 1, 3, u"Bearing", 1);  // two channels: two points, names with suffixes
  // A recognisable value that is never dereferenced. If PrepareData wrote anything to the two
  // extra outputs, even null, the comparisons after the call would fail.
  IUnknown* const untouched = reinterpret_cast<IUnknown*>(0x1);
  IUnknown *second = untouched, *third = untouched;
  qx::ComPtr<IUnknown> list;
  ASSERT_EQ(control->PrepareData(static_cast<IDRK740_RouteDataPoints*>(data.get()), list.put(), &second, &third),
            S_OK);
  EXPECT_EQ(second, untouched);
  EXPECT_EQ(third, untouched);
  // The route points' numbers and names, in their order.
  std::vector<Listed> want;
  qx::ComPtr<IZeltCommon_ObjectRefArray> prepared;
  ASSERT_TRUE(impl()->preparedPoints());
  ASSERT_EQ(impl()->preparedPoints()->QueryInterface(IID_IZeltCommon_ObjectRefArray, prepared.put_void()), S_OK);
  for (ULONG i = 0; i < prepared->GetCount(); ++i) {
    qx::ComPtr<IZeltDict_RoutePoint> p;
    ASSERT_EQ(prepared->getAt(i, IID_IZeltDict_RoutePoint, p.put_void()), S_OK);
    Listed l{};
    qx::Bstr name;
    p->GetNumberInRoute(&l.number);
    p->GetPointName(name.put());
    l.name = name.get();
    want.push_back(l);
  }
  const auto got = listed(list.get());
  ASSERT_EQ(got.size(), 3u);  // two channels: two points, names with suffixes
  EXPECT_EQ(got, want);
  EXPECT_EQ(got[0].name, u"Fan");
  EXPECT_NE(got[1].name, got[2].name);
  EXPECT_EQ(got[1].name.substr(0, 7), u"Bearing");
  ASSERT_TRUE(impl()->preparedPoints());

  // No out-of-route points: an empty list, and writing it still runs the writer.
  data = qx::fakes::FakeDrk740Measurements::create();
  list = prepare();
  EXPECT_TRUE(listed(list.get()).empty());
  EXPECT_EQ(control->WriteData(list.get(), nullptr, nullptr), S_OK);
}

TEST_F(OutOfRouteControl, NothingAssignedIsSkippedAndTheWriterStillRuns) {
  addMeasurement(*data, 0, 7, u"Fan");
  addMeasurement(*data, 1, 8, u"Motor");
  auto list = prepare();
  EXPECT_EQ(control->WriteData(list.get(), nullptr, nullptr), S_OK);
  EXPECT_TRUE(s.log->events().empty());
}

// WriteData is all or nothing: entry 0 has a valid assignment and entry 1 a bad one, and the point
// must still have no children afterwards. Each refusal gives E_INVALIDARG, one event and an error
// record.
TEST_F(OutOfRouteControl, AssignmentsThatAreNoMachineOrPointOfTheContainerAreRefused) {
  struct Row {
    const char* what;
    OBJID object;
  };
  OBJID noPoint;
  std::memset(&noPoint, 0xFF, sizeof noPoint);
  // Starts from a valid id and shifts only its offset, which gives an id that looks plausible but
  // belongs to nothing in the container.
  OBJID elsewhere = point;
  elsewhere.offset += 1000;  // no object of this container
  addMeasurement(*data, 0, 7, u"Fan");
  addMeasurement(*data, 1, 8, u"Motor");
  qx::WStringHolder path;
  // The path of the collector is read once, as the source expected in each event.
  ASSERT_EQ(s.container->GetPathToSubParent(&s.collectorId, nullptr, nullptr, path.get()), S_OK);
  for (const Row& r : {Row{"no point", noPoint}, Row{"the collector", s.collectorId}, Row{"not in the container", elsewhere}}) {
    SCOPED_TRACE(r.what);
    auto list = prepare();
    assign(list.get(), 0, point);  // a good one first: nothing of it is written either
    assign(list.get(), 1, r.object);
    // The log keeps the events of earlier rows, so each pass counts from the size it finds.
    const size_t before = s.log->events().size();
    EXPECT_EQ(control->WriteData(list.get(), nullptr, nullptr), E_INVALIDARG);
    const auto events = s.log->events();
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().type, fuconv::kKindError);
    EXPECT_EQ(events.back().messageId, 4065u);
    EXPECT_EQ(events.back().categoryId, 4034u);
    EXPECT_EQ(events.back().hr, E_INVALIDARG);
    EXPECT_EQ(events.back().source, path.text());
    qx::ObjInfoHolder children;
    ASSERT_EQ(s.container->EnumChildren(&point, F_OBJINFO_OBJID, children.get()), S_OK);
    EXPECT_EQ(children->nCount, 0u);
    // Recorded where WriteData reports.
    qx::ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
    auto records = info.query<IErrorRecordList>();
    ASSERT_TRUE(records);
    DWORD count = 0;
    ASSERT_EQ(records->GetRecordCount(&count), S_OK);
    ASSERT_GE(count, 1u);
    ERROR_RECORD_tag rec{};
    // The record added last is the outermost caller, which must be WriteData. Deeper calls may
    // have added records before it, so the count is only required to be at least 1.
    ASSERT_EQ(records->GetRecord(count - 1, &rec), S_OK);
    EXPECT_EQ(rec.hr, E_INVALIDARG);
    EXPECT_EQ(rec.line, 241u);
    EXPECT_EQ(std::u16string(rec.function), u"TQXPLPortableDev_ORDC::WriteData");
    EXPECT_EQ(std::u16string(rec.sourceFile), u".\\QX_PortDev_ORDC_Impl");
    FreeErrorRecord(&rec);
  }
}

// The same null list gets different answers depending on the state. Before PrepareData it is
// E_POINTER and nothing is logged, afterwards it is E_INVALIDARG with an event. A failed
// PrepareData also drops the points of the earlier successful one, so preparedPoints() is null
// again.
TEST_F(OutOfRouteControl, BadCallsAndArguments) {
  // Before PrepareData: E_POINTER, nothing logged.
  EXPECT_EQ(control->WriteData(nullptr, nullptr, nullptr), E_POINTER);
  EXPECT_TRUE(s.log->events().empty());
  // Not a list: refused where the access object is made (4064, 4034).
  auto list = prepare();
  EXPECT_EQ(control->WriteData(nullptr, nullptr, nullptr), E_INVALIDARG);
  ASSERT_EQ(s.log->events().size(), 1u);
  EXPECT_EQ(s.log->events()[0].messageId, 4064u);
  // A route data object of the other family: the conversion fails (4061, 4033).
  auto other = qx::fakes::FakeDrk2x0Measurements::create();
  qx::ComPtr<IUnknown> out;
  EXPECT_TRUE(FAILED(
      control->PrepareData(static_cast<IDRK2X0_RouteDataPoints*>(other.get()), out.put(), nullptr, nullptr)));
  ASSERT_EQ(s.log->events().size(), 2u);
  EXPECT_EQ(s.log->events().back().source, s.log->events().front().source);  // the collector's path
  EXPECT_FALSE(impl()->preparedPoints());
  // Initialize with a null argument keeps nothing.
  auto* fresh = new fuconv::TQXPLPortableDev_ORDC(nullptr, nullptr);
  EXPECT_EQ(fresh->Initialize(s.containerUnknown(), nullptr), E_INVALIDARG);
  EXPECT_EQ(fresh->Initialize(nullptr, s.collector->unknown()), E_INVALIDARG);
  EXPECT_FALSE(fresh->container());
  EXPECT_FALSE(fresh->collector());
  static_cast<IQXPLPortableDev_DataControl*>(fresh)->Release();
}

}  // namespace
}  // namespace fuconv_test
