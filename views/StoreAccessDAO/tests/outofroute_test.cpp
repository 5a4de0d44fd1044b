// The out-of-route data writer over a FakeContainer: route points of the dictionary's real
// waveform and spectrum objects, the landed point and waveform templates, and a measurement
// object's storage that keeps the measurement records it is given.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ZeltDict_DomainObjects/common.h"
#include "ZeltDict_DomainObjects/dataarray.h"
#include "ZeltDict_DomainObjects/measure.h"
#include "ZeltDict_DomainObjects/point.h"
#include "ZeltDict_DomainObjects/routepoint.h"
#include "ZeltDict_DomainObjects/states.h"
#include "ZeltDict_DomainObjects/units.h"
#include "ZeltDict_DomainObjects/wave.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/comobject.h"
#include "qx/errorinfo.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qx/oleauto.h"
#include "qxbasecf/trendstorage.h"
#include "qxclass/classids.h"
#include "qxdao/evdata.h"
#include "qxdao/mathlib.h"
#include "qxdao/testing/fakestorage.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/dbservices.h"
#include "routefakes.h"
#include "storefixture.h"

using namespace storetest;
using namespace routetest;

namespace {

// Runs the out-of-route data writer against in-memory fakes and checks what it leaves in the
// container tree, in the point and waveform storages and in the event log. The fixture makes two
// machine objects and binds the writer to the first. Its openers create a storage when a point or
// waveform object is first opened and keep it by object id, so a test can look at it after Write.
// Tests queue route points with AddPointData, call Write, then find the results by name through
// folder, child, waveOf and pointStorage. A new writer gets SetContainer and SetObject before
// either call.
class OutOfRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterServers();
    // Error info belongs to the thread and outlives a test, so it is cleared here; otherwise a
    // check with GetErrorInfo could pass on an object left by earlier code.
    SetErrorInfo(0, nullptr);
    container = qx::fakes::FakeContainer::create();
    const OBJID plants = container->add(container->root(), u"Plants", CLSID_PlantRootNode);
    machine = bound(plants, u"Machine A");
    other = bound(plants, u"Machine B");
    refData = qx::makeObject<TestRefData>();
    // TestRefData implements two interfaces, so the cast names the one that is handed over.
    container->setGlobal(CLSID_RefData, static_cast<IQueryRefData*>(refData.get()));
    container->setOpener(CLSID_PointNode, [this](const CREATEDATA_tag& c, REFIID riid, void** ppv) {
      // The index operator makes an empty entry the first time an id is seen. Later opens of the
      // same object get the same storage, so the test sees the template and records the writer
      // worked on.
      auto& s = points[c.objid];
      if (!s) {
        s = qx::dao::testing::FakeDataStorage::create(container.get(), c.objid);
        s->storeResult(S_OK);
        // Each point starts from its own new template, so a field found changed afterwards was set
        // by the writer.
        auto t = NewTemplate<IPointTemplate>(CLSID_PointTemplate, IID_IPointTemplate);
        s->setTemplate(IID_IPointTemplate, t.get());
      }
      return s->unknown()->QueryInterface(riid, ppv);
    });
    container->setOpener(CLSID_RetentionWave, [this](const CREATEDATA_tag& c, REFIID riid, void** ppv) {
      auto& s = waves[c.objid];
      if (!s) s = qx::makeObject<TestWaveStorage>();
      return static_cast<IDataStorage*>(s.get())->QueryInterface(riid, ppv);
    });
    // attach takes over the reference that new returns instead of adding one, so setting writer to
    // null in TearDown drops the fixture's only reference.
    writer = qx::ComPtr<TDataAccessObjects_OutOfRouteData_DAO>::attach(
        new TDataAccessObjects_OutOfRouteData_DAO(nullptr, context));
    ASSERT_EQ(writer->SetContainer(container.get()), S_OK);
    ASSERT_EQ(writer->SetObject(boundStorage.get()), S_OK);
  }
  void TearDown() override {
    writer = nullptr;
    points.clear();
    waves.clear();
    SetErrorInfo(0, nullptr);
  }
  // Makes a machine object with a storage of its own, kept alive in objects and logging to the one
  // shared event log. The first call also fills boundStorage, the storage given to SetObject, so
  // machine has to be made before other.
  OBJID bound(const OBJID& parent, const std::u16string& name) {
    OBJID id = container->add(parent, name, CLSID_MachineNode);
    auto s = qx::dao::testing::FakeDataStorage::create(container.get(), id);
    s->setEventLog(log.get());
    container->setInstance(id, s->unknown());
    if (!boundStorage) boundStorage = s;
    objects.push_back(s);
    return id;
  }
  qx::ComPtr<IUnknown> routePoint(const std::u16string& name, qx::ComPtr<IUnknown> data) {
    auto p = qx::makeObject<TestRoutePoint>();
    p->name = name;
    // The low part comes first and all bytes differ from a default time, so the record header can
    // be compared byte by byte: stored little-endian this is EF CD AB 89 00 00 D9 01.
    p->time = FILETIME{0x89ABCDEFu, 0x01D90000u};
    p->data = std::move(data);
    qx::ComPtr<IUnknown> u;
    p->QueryInterface(IID_IUnknown, u.put_void());
    return u;
  }
  // The children of an object: name and class.
  std::vector<std::pair<std::u16string, CLSID>> children(const OBJID& parent) {
    std::vector<std::pair<std::u16string, CLSID>> out;
    qx::ObjInfoHolder info;
    container->EnumChildren(&parent, F_OBJINFO_OBJID | F_OBJINFO_CLSID | F_OBJINFO_NAME, info.get());
    auto names = info.names();
    for (DWORD i = 0; i < info->nCount; ++i) out.emplace_back(names[i], info->aClassId[i]);
    return out;
  }
  // Gives the first child with exactly this name, or INVALID_OBJID when there is none. Tests
  // compare with that value to tell whether an object was made.
  OBJID child(const OBJID& parent, const std::u16string& name) {
    qx::ObjInfoHolder info;
    container->EnumChildren(&parent, F_OBJINFO_OBJID | F_OBJINFO_NAME, info.get());
    auto names = info.names();
    for (DWORD i = 0; i < info->nCount; ++i)
      if (names[i] == name) return info->aObjectId[i];
    return INVALID_OBJID;
  }
  std::vector<std::u16string> names(const OBJID& parent) {
    std::vector<std::u16string> out;
    for (auto& [n, c] : children(parent)) out.push_back(n);
    return out;
  }
  OBJID folder(const OBJID& object) { return child(object, u"Out-of-route points"); }
  // Null until the waveform object has been opened, because only the opener fills waves. A
  // non-null result therefore proves that the writer got as far as opening the object.
  TestWaveStorage* waveOf(const OBJID& point) {
    auto it = waves.find(child(point, u"Waveform"));
    return it == waves.end() ? nullptr : it->second.get();
  }
  qx::dao::testing::FakeDataStorage* pointStorage(const OBJID& point) {
    auto it = points.find(point);
    return it == points.end() ? nullptr : it->second.get();
  }
  // The last event logged: message and source ids, HRESULT.
  std::tuple<DWORD, DWORD, HRESULT> lastEvent() {
    auto events = log->events();
    // With an empty log the result is message 0 and S_OK, so a comparison with an expected event
    // fails cleanly instead of calling back() on an empty list.
    if (events.empty()) return {0, 0, S_OK};
    return {events.back().messageId, events.back().categoryId, events.back().hr};
  }

  struct Less {
    // Orders ids by their raw bytes. The order means nothing in itself; the maps only need it to
    // be consistent.
    bool operator()(const OBJID& a, const OBJID& b) const { return std::memcmp(&a, &b, sizeof(OBJID)) < 0; }
  };
  // context is initialized with the address of modules, so modules stands above it and is
  // destroyed after it.
  qx::dao::MessageModules modules{std::vector<std::u16string>{}};
  StoreAccessServerContext context{1033, 1033, &modules, &qx::dao::ZeltMath::installed()};
  qx::ComPtr<qx::fakes::FakeContainer> container;
  qx::ComPtr<qx::fakes::FakeEventLog> log = qx::fakes::FakeEventLog::create();
  qx::ComPtr<TestRefData> refData;
  qx::ComPtr<qx::dao::testing::FakeDataStorage> boundStorage;
  std::vector<qx::ComPtr<qx::dao::testing::FakeDataStorage>> objects;
  std::map<OBJID, qx::ComPtr<qx::dao::testing::FakeDataStorage>, Less> points;
  std::map<OBJID, qx::ComPtr<TestWaveStorage>, Less> waves;
  qx::ComPtr<TDataAccessObjects_OutOfRouteData_DAO> writer;
  OBJID machine{}, other{};
};

// The additions alternate between the objects on purpose: both measurements of machine must land
// in one folder, in the order they were added, although one for other lies between them.
TEST_F(OutOfRoute, MeasurementsOfOneObjectShareItsFolderInOrderWithNumberedNames) {
  ASSERT_EQ(writer->AddPointData(machine, routePoint(u"N", MakeWave({})).get()), S_OK);
  ASSERT_EQ(writer->AddPointData(other, routePoint(u"X", MakeSpectrum()).get()), S_OK);
  ASSERT_EQ(writer->AddPointData(machine, routePoint(u"N", MakeSpectrum()).get()), S_OK);
  ASSERT_EQ(writer->Write(), S_OK);
  EXPECT_EQ(names(machine), std::vector<std::u16string>{u"Out-of-route points"});
  // Both points ask for the name N; the second finds it taken and gets the first number, N1.
  EXPECT_EQ(names(folder(machine)), (std::vector<std::u16string>{u"N", u"N1"}));
  EXPECT_EQ(names(folder(other)), std::vector<std::u16string>{u"X"});
  // The spectrum gets its point and direction only.
  const OBJID n1 = child(folder(machine), u"N1");
  EXPECT_TRUE(names(n1).empty());
  qx::ComPtr<IPointTemplate> pt;
  ASSERT_EQ(pointStorage(n1)->GetDataTemplate(IID_IPointTemplate, pt.put_void()), S_OK);
  // 12 is the direction that PointProps puts on channel 0. The changed bit is checked too, since
  // the value alone does not show that the field was marked for storing.
  EXPECT_EQ(pt->GetPtr()->direction_type_id, 12);
  EXPECT_EQ(pt->GetChanged() & CH_POINT_direction_type_id, CH_POINT_direction_type_id);
  EXPECT_EQ(writer->pending(), 0u);
}

TEST_F(OutOfRoute, AWaveformIsStoredAsOneMeasurementRecord) {
  WaveInput input;
  // Without this MakeWave sets no averaging object; with it the count is 4 and the type 2, the two
  // values expected in the template below.
  input.averaging = true;
  ASSERT_EQ(writer->AddPointData(machine, routePoint(u"Bearing 1", MakeWave(input)).get()), S_OK);
  ASSERT_EQ(writer->Write(), S_OK);
  const OBJID point = child(folder(machine), u"Bearing 1");
  TestWaveStorage* wave = waveOf(point);
  ASSERT_NE(wave, nullptr);
  const WAVEREC_tag* rec = wave->templ->GetPtr();
  EXPECT_EQ(rec->unit_type_id, 101);
  EXPECT_EQ(rec->samples, 8);
  EXPECT_EQ(rec->samples_system, 8);
  EXPECT_FLOAT_EQ(rec->high_frequency, 1000.0f);
  EXPECT_FLOAT_EQ(rec->high_frequency_system, 1000.0f);
  EXPECT_EQ(rec->average_number, 4);
  EXPECT_EQ(rec->average_type_id, 2);
  // All of the low 24 changed bits must be set, not just those of the fields compared above.
  EXPECT_EQ(wave->templ->GetChanged() & 0xFFFFFFu, 0xFFFFFFu);

  ASSERT_EQ(wave->records.size(), 1u);
  EXPECT_EQ(wave->records[0].first, u"ARCH");
  IObjectSet* record = wave->records[0].second.get();
  qx::ComPtr<IDataAttr> header;
  ASSERT_EQ(record->QueryInterface(IID_IDataAttr, header.put_void()), S_OK);
  DATAATTR_tag attr{};
  header->GetAttr(&attr);
  // The first eight bytes are the time of the route point, low part first. The comparison covers
  // the whole structure, which the assertion on its size below ties to 32 bytes.
  const unsigned char expected[32] = {0xEF, 0xCD, 0xAB, 0x89, 0x00, 0x00, 0xD9, 0x01, 0, 0, 0, 0, 0, 0, 0, 0,
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  static_assert(sizeof(attr) == 32);
  EXPECT_EQ(std::memcmp(&attr, expected, 32), 0);
  qx::ComPtr<IFloatArray> samples;
  const GUID key = {0x99744105, 0xC8D2, 0x11D3, {0xAD, 0xA3, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48}};
  ASSERT_EQ(record->GetMember(&key, IID_IFloatArray, samples.put_void()), S_OK);
  ASSERT_EQ(samples->GetCount(), 8u);
  // The offset (mean 4.5) is removed.
  EXPECT_FLOAT_EQ(samples->Ary()[0], -3.5f);
  // The default values 1 to 8 add up to 36, so the mean is 36 / 8 = 4.5; the first value becomes 1
  // - 4.5 = -3.5 and the last 8 - 4.5 = 3.5.
  EXPECT_FLOAT_EQ(samples->Ary()[7], 3.5f);
  qx::ComPtr<IIntScalar> scalar;
  const GUID scalarKey = {0x3CCE71E1, 0x12CB, 0x11D5, {0x80, 0x2B, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C}};
  // Only the presence of this member is checked, not its value.
  EXPECT_EQ(record->GetMember(&scalarKey, IID_IIntScalar, scalar.put_void()), S_OK);
}

TEST_F(OutOfRoute, AnUnknownUnitIsStoredInTheFirstKnownConvertibleUnit) {
  WaveInput input;
  // TestRefData puts 111 in one convertible group with 101, so the writer has a unit to change to.
  input.unit = kUnknownUnit;
  ASSERT_EQ(writer->AddPointData(machine, routePoint(u"P", MakeWave(input)).get()), S_OK);
  ASSERT_EQ(writer->Write(), S_OK);
  TestWaveStorage* wave = waveOf(child(folder(machine), u"P"));
  ASSERT_NE(wave, nullptr);
  EXPECT_EQ(wave->templ->GetPtr()->unit_type_id, 101);
  qx::ComPtr<IFloatArray> samples;
  const GUID key = {0x99744105, 0xC8D2, 0x11D3, {0xAD, 0xA3, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48}};
  ASSERT_EQ(wave->records.at(0).second->GetMember(&key, IID_IFloatArray, samples.put_void()), S_OK);
  // The samples are converted along with the unit: the first one without its offset is -3.5, and
  // times 9.80665 that is about -34.3233. The tolerance allows for float rounding.
  EXPECT_NEAR(samples->Ary()[0], -3.5 * 9.80665, 1e-4);
}

TEST_F(OutOfRoute, BadWaveformsFailWithTheirMessageAfterThePointWasMade) {
  struct Case {
    const char* what;
    WaveInput input;
    DWORD message;
  };
  std::vector<Case> cases;
  cases.push_back({"no unit", WaveInput{}, 4122});
  // Zero makes MakeWave leave the property out altogether, so this tests a missing unit rather
  // than a unit numbered 0.
  cases.back().input.unit = 0;
  cases.push_back({"no samples", WaveInput{}, 4123});
  cases.back().input.samples = 0;
  cases.push_back({"no upper frequency", WaveInput{}, 4124});
  cases.back().input.upper = 0;
  cases.push_back({"1023 values for 1024 samples", WaveInput{}, 4128});
  cases.back().input.samples = 1024;
  // The announced sample count and the data length are set separately, which makes this mismatch
  // of one value possible.
  cases.back().input.values.assign(1023, 1.0f);
  cases.push_back({"no direction", WaveInput{}, 4121});
  cases.back().input.direction = false;
  cases.push_back({"unit nobody knows", WaveInput{}, 4122});
  // 1104 is in no convertible group of TestRefData, unlike kUnknownUnit, so no replacement is
  // found and the message is the same as for a missing unit.
  cases.back().input.unit = 104 + 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case text is also the point name. Since the names differ, no case is numbered and each
    // can be looked up afterwards.
    const std::u16string name = qx::toUtf16(c.what);
    ASSERT_EQ(writer->AddPointData(machine, routePoint(name, MakeWave(c.input)).get()), S_OK);
    EXPECT_EQ(writer->Write(), E_FAIL);
    EXPECT_EQ(lastEvent(), std::make_tuple(c.message, DWORD{4101}, E_FAIL));
    EXPECT_NE(child(folder(machine), name), INVALID_OBJID) << "the point stays";
    qx::ComPtr<IErrorInfo> info;
    // GetErrorInfo also removes the object from the thread, so the next case has to report an
    // error of its own.
    EXPECT_EQ(GetErrorInfo(0, info.put()), S_OK) << "the failure is reported with its position";
    // A failed measurement stays pending and would be tried again by the next Write, ahead of the
    // next case. A new writer starts with an empty queue.
    writer = qx::ComPtr<TDataAccessObjects_OutOfRouteData_DAO>::attach(
        new TDataAccessObjects_OutOfRouteData_DAO(nullptr, context));
    writer->SetContainer(container.get());
    writer->SetObject(boundStorage.get());
  }
  // The 1024/1023 case made its waveform object before failing.
  EXPECT_NE(waveOf(child(folder(machine), u"1023 values for 1024 samples")), nullptr);
}

TEST_F(OutOfRoute, ASecondWriteWritesOnlyWhatFailed) {
  ASSERT_EQ(writer->AddPointData(machine, routePoint(u"A", MakeWave({})).get()), S_OK);
  ASSERT_EQ(writer->AddPointData(machine, routePoint(u"B", MakeWave({})).get()), S_OK);
  ASSERT_EQ(writer->Write(), S_OK);
  // Nothing is pending any more, so this call succeeds without making A1 or B1.
  ASSERT_EQ(writer->Write(), S_OK);
  EXPECT_EQ(names(folder(machine)), (std::vector<std::u16string>{u"A", u"B"})) << "no duplicates";

  // From here on opening a waveform object fails, while points can still be made.
  container->setOpener(CLSID_RetentionWave, [](const CREATEDATA_tag&, REFIID, void**) { return E_ACCESSDENIED; });
  ASSERT_EQ(writer->AddPointData(machine, routePoint(u"C", MakeWave({})).get()), S_OK);
  EXPECT_EQ(writer->Write(), E_ACCESSDENIED);
  EXPECT_EQ(lastEvent(), std::make_tuple(DWORD{4125}, DWORD{4101}, E_ACCESSDENIED));
  // The measurement that failed is kept for another try; A and B are long gone from the queue.
  EXPECT_EQ(writer->pending(), 1u);
  container->setOpener(CLSID_RetentionWave, [this](const CREATEDATA_tag& c, REFIID riid, void** ppv) {
    auto& s = waves[c.objid];
    if (!s) s = qx::makeObject<TestWaveStorage>();
    return static_cast<IDataStorage*>(s.get())->QueryInterface(riid, ppv);
  });
  EXPECT_EQ(writer->Write(), S_OK);
  // The failed attempt left its point C behind and the retry does not reuse it. It makes a new
  // point, finds the name taken and ends up with C1.
  EXPECT_EQ(names(folder(machine)), (std::vector<std::u16string>{u"A", u"B", u"C", u"C1"}));
  EXPECT_EQ(writer->pending(), 0u);
}

TEST_F(OutOfRoute, AnObjectThatIsNoRoutePointIsRefused) {
  // A bare spectrum is measurement data without the route point around it, so the query for the
  // route point interface fails.
  auto notPoint = MakeSpectrum();
  EXPECT_EQ(writer->AddPointData(machine, notPoint.get()), E_NOINTERFACE);
  // The refusal comes from AddPointData and is logged under source 4100, whereas failures in Write
  // use 4101.
  EXPECT_EQ(lastEvent(), std::make_tuple(DWORD{4130}, DWORD{4100}, E_NOINTERFACE));
  EXPECT_EQ(writer->pending(), 0u);
  EXPECT_EQ(writer->Write(), S_OK);
  EXPECT_TRUE(names(machine).empty()) << "nothing to write makes no folder";
}

TEST_F(OutOfRoute, PointNamesAreCleanedAndNumberedWithinBounds) {
  // The backslash, the tab and the character 1 are each replaced by one underscore, so the length
  // stays the same.
  EXPECT_EQ(TDataAccessObjects_OutOfRouteData_DAO::CleanPointName(u"a\\b\tc\x01"), u"a_b_c_");
  EXPECT_EQ(TDataAccessObjects_OutOfRouteData_DAO::CleanPointName(std::u16string(300, u'x')).size(), 255u);

  ASSERT_EQ(writer->AddPointData(machine, routePoint(u"..\\up\nline", MakeSpectrum()).get()), S_OK);
  const std::u16string longName(300, u'L');
  ASSERT_EQ(writer->AddPointData(machine, routePoint(longName, MakeSpectrum()).get()), S_OK);
  ASSERT_EQ(writer->AddPointData(machine, routePoint(longName, MakeSpectrum()).get()), S_OK);
  ASSERT_EQ(writer->Write(), S_OK);
  // Dots are kept. The second long name is cut by one more character to make room for its number:
  // 254 + 1 = 255, still within the limit.
  EXPECT_EQ(names(folder(machine)),
            (std::vector<std::u16string>{u".._up_line", std::u16string(255, u'L'), std::u16string(254, u'L') + u"1"}));
}

TEST_F(OutOfRoute, TheNumberedRetryStopsAfterAThousandNames) {
  // A container that refuses every name as taken.
  const OBJID f = container->add(machine, u"Out-of-route points", CLSID_OutRoute);
  container->add(f, u"Q", CLSID_PointNode);
  // Together with Q itself this takes 1001 names, Q and Q1 to Q1000, so the writer has to give up
  // rather than go on to Q1001.
  for (int i = 1; i <= 1000; ++i) container->add(f, u"Q" + qx::toUtf16(std::to_string(i)), CLSID_PointNode);
  ASSERT_EQ(writer->AddPointData(machine, routePoint(u"Q", MakeSpectrum()).get()), S_OK);
  EXPECT_EQ(writer->Write(), static_cast<HRESULT>(0x80040050u));
  EXPECT_EQ(lastEvent(), std::make_tuple(DWORD{4114}, DWORD{4101}, static_cast<HRESULT>(0x80040050u)));
}

TEST_F(OutOfRoute, WithoutTheUnitReferenceSetAWaveformFails) {
  container->setGlobal(CLSID_RefData, nullptr);
  // SetUp has already passed the container while the reference set was there, so it is passed
  // again after the global was removed. That still succeeds; the lack shows only in Write.
  ASSERT_EQ(writer->SetContainer(container.get()), S_OK);
  ASSERT_EQ(writer->AddPointData(machine, routePoint(u"W", MakeWave({})).get()), S_OK);
  EXPECT_EQ(writer->Write(), E_FAIL);
  // Without the set even the normally known unit 101 cannot be resolved, hence the same message as
  // for a waveform without a unit.
  EXPECT_EQ(lastEvent(), std::make_tuple(DWORD{4122}, DWORD{4101}, E_FAIL));
}

}  // namespace
