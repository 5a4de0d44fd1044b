// The Nyquist data access object over a container of points and bands and a measurement database,
// on SQLite and PostgreSQL.
#include <filesystem>
#include <string>
#include <vector>

#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltDict_DomainObjects/track.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "dbfixture.h"
#include "polarview.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qx/fakes/userprops.h"
#include "qx/testing.h"
#include "qxclass/qxclass.h"
#include "qxdao/evdata.h"
#include "qxdao/mathlib.h"
#include "qxdao/testing/fakestorage.h"
#include "qxdao/testing/measurements.h"
#include "qxdao/testing/refdata.h"
#include "qxdao/testing/window.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/dbobjects.h"
#include "qxfw/intervprofile.h"

namespace fs = std::filesystem;
using qx::dao::testing::FakeDataStorage;
using qx::dao::testing::ConnectionSource;
using qx::dao::testing::FrequencyRefData;
using qx::dao::testing::kUnitCpm;
using qx::dao::testing::kUnitHz;
using qx::dao::testing::kUnitRpm;
using qx::dao::testing::MeasurementBuilder;

namespace {

// The same key is the container tag of the machine and the machine column of the stored events, so
// the rows written here belong to the machine the object resolves from the container.
constexpr DWORD kMachineKey = 7;

// What a band of the container looks like.
struct BandSpec {
  // The defaults describe a band that passes the value type, band type and reference checks, but
  // all three keys are 0. A test that wants an offered band must therefore set amplitude,
  // frequency and phase keys.
  const char* name;
  ULONG valueType = 1;
  ULONG bandType = 2;
  DWORD amplitudeKey = 0;  // 0: the amplitude source has no readable key
  int references = 2;      // references of the band (the second is the rotation-frequency object)
  // False keeps the rotation object in the band's references but leaves it without references of
  // its own, so no frequency parameter can be reached through it.
  bool rotationRefs = true;
  // The unit goes into the parameter's settings, not into the database. Stored values must already
  // be in this unit, such as 1500 for 25 Hz in rpm.
  LONG frequencyUnit = kUnitHz;
  DWORD frequencyKey = 0;
  DWORD phaseKey = 0;  // 0: no CalcPhase
  // Null lets the container choose the id. A given pointer is read only while the band is being
  // added.
  const OBJID* identity = nullptr;
};

// Fixture that puts a small plant tree and a measurement database behind one object under test.
// Tests add bands to the point, store inspections under matching parameter keys, call bind, and
// then read results through bandParams and tracks. Container tags tie the two sides together: a
// value is found only when its parameter key equals the tag on the band's link source.
class PolarView : public arvtest::DbTest {
 protected:
  // Default parameter keys, shared by the bands and by inspection, so a band built with them finds
  // the inspection's values without further arguments.
  static constexpr DWORD kAmp = 101, kPhase = 102, kFreq = 103;

  PolarView() { schema_ = "qx_41_tsql.meta"; }  // the database starts migrated
  void SetUp() override {
    // Registered into the still empty home (a copy of an earlier registration), then the
    // database settings.
    ASSERT_EQ(qx::test::runRegsvr({"-s", fs::canonical(qx::test::componentPath("ZeltValueObjects")).string(),
                                   fs::canonical(qx::test::componentPath("ZeltDict_DomainObjects")).string(),
                                   fs::canonical(qx::test::componentPath("qxdatcls")).string()}),
              0);
    DbTest::SetUp();
    // The base set-up may skip the test or fail. Returning here keeps the rest from using a
    // connection that was not opened.
    if (IsSkipped() || HasFatalFailure()) return;
    data = std::make_unique<MeasurementBuilder>(conn_.get());

    // The tree is root, Plants, M1, and under M1 the points P1 and Tacho. Bands hang under P1,
    // while their link sources lie under Tacho, outside the children of the point.
    container = qx::fakes::FakeContainer::create();
    plants = container->add(container->root(), u"Plants", CLSID_PlantRootNode);
    machine = container->add(plants, u"M1", CLSID_MachineNode);
    container->setTag(machine, kMachineKey);
    point = container->add(machine, u"P1", CLSID_PointNode);
    pointObject = FakeDataStorage::create(container.get(), point);
    // Errors logged for the point end up in this fake log, where tests read them back through
    // events().
    pointObject->setEventLog(log.get());
    container->setInstance(point, pointObject->unknown());
    tacho = container->add(machine, u"Tacho", CLSID_PointNode);
    refData = qx::makeObject<FrequencyRefData>();
    container->setGlobal(CLSID_RefData, refData.get());
    // The object gets its database connection through the container's archive object, so it works
    // on the same connection the builder writes with.
    container->setGlobal(CLSID_Archive, qx::makeObject<ConnectionSource>(conn_.get()).get());

    math = std::make_unique<qx::dao::ZeltMath>(fs::canonical(qx::test::componentPath("ZeltDict_Math")));
    // The object keeps a reference to this context and the context holds plain pointers, so the
    // context, modules and math must outlive it. A test that swaps a member does so before bind.
    context = {1033, 1033, &modules, math.get()};
  }
  void TearDown() override {
    // The object can hold the connection it took from the container, so it and the kept storages
    // are released before the base class tears the database down.
    keep.clear();
    dao.reset();
    DbTest::TearDown();
  }

  // A parameter object whose link source carries the database key.
  OBJID parameter(const OBJID& parent, const std::u16string& name, DWORD key, LONG unit = kUnitHz) {
    // The key is not on the parameter itself but on a separate source object that it links to. Key
    // 0 makes reading the source's information fail, which differs from a readable key with the
    // value 0.
    OBJID source = container->add(tacho, name + u"Source", GUID_NULL);
    if (key)
      container->setTag(source, key);
    else
      container->failInfoOf(source, E_FAIL);
    OBJID p = container->add(parent, name, GUID_NULL);
    container->setLinkSource(p, source);
    qx::ComPtr<IParamTemplate> settings;
    EXPECT_EQ(CoCreateInstance(CLSID_ParamTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IParamTemplate,
                               settings.put_void()),
              S_OK);
    // The settings object stays shared with the storage, so a later change of the unit through
    // templates is seen by the next read.
    settings->GetPtr()->unit_type_id = unit;
    auto storage = FakeDataStorage::create(container.get(), p);
    storage->setTemplate(IID_IParamTemplate, settings.get());
    container->setInstance(p, storage->unknown());
    keep.push_back(storage->unknown());
    // One entry is added per parameter in order of creation, so back() is the frequency parameter
    // of the band added last.
    templates.push_back(settings);
    return p;
  }

  // Creates the enumeration object of the given class and sets its value, because the band
  // properties take their types as objects and not as numbers.
  template <class I>
  qx::ComPtr<I> enumOf(REFCLSID clsid, ULONG value) {
    qx::ComPtr<I> e;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, qx::InterfaceId<I>::value, e.put_void()), S_OK);
    EXPECT_EQ(e->OLE_SetValue(value), S_OK);
    return e;
  }

  // Builds a band in the shape the object walks: link source for the amplitude, property template
  // for the types, second reference for the rotation frequency, and a child of class CalcPhase for
  // the phase. Each field of the spec can break one of these links.
  OBJID addBand(const BandSpec& s) {
    std::u16string name = arvtest::u16(s.name);
    // A fixed id is needed only where two bands must share the 32-bit part; the container would
    // otherwise pick the ids itself.
    OBJID band = s.identity ? container->addWithId(point, *s.identity, name, CLSID_CalcBand)
                            : container->add(point, name, CLSID_CalcBand);
    OBJID amplitude = container->add(tacho, name + u"Amp", GUID_NULL);
    if (s.amplitudeKey)
      container->setTag(amplitude, s.amplitudeKey);
    else
      container->failInfoOf(amplitude, E_FAIL);
    container->setLinkSource(band, amplitude);

    qx::ComPtr<IZeltDict_BandProp> props;
    EXPECT_EQ(CoCreateInstance(CLSID_BandProp, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_BandProp, props.put_void()),
              S_OK);
    props->put_ValueType(enumOf<IEN_VALUE_TYPE>(CLSID_EN_VALUE_TYPE, s.valueType).get());
    props->put_BandType(enumOf<IEN_BAND_TYPES>(CLSID_EN_BAND_TYPES, s.bandType).get());
    auto storage = FakeDataStorage::create(container.get(), band);
    storage->setTemplate(IID_IZeltDict_BandProp, props.get());

    OBJID rotation = container->add(band, name + u"Rotation", GUID_NULL);
    auto rotationRefs = FakeDataStorage::create(container.get(), rotation);
    // The parameter is created only inside this branch. With rotationRefs false, frequencyKey and
    // frequencyUnit of the spec have no effect and templates gets no entry.
    if (s.rotationRefs) rotationRefs->setReferences({parameter(rotation, name + u"Freq", s.frequencyKey, s.frequencyUnit)});
    container->setInstance(rotation, rotationRefs->unknown());
    std::vector<OBJID> refs;
    // Ref0 is a filler that puts the rotation object at index 1. With references = 1 only the
    // filler remains, so the band has no rotation frequency even though the rotation object exists
    // as its child.
    if (s.references >= 1) refs.push_back(container->add(band, name + u"Ref0", GUID_NULL));
    if (s.references >= 2) refs.push_back(rotation);
    storage->setReferences(refs);
    container->setInstance(band, storage->unknown());
    // The phase is found as a child object and not as a reference, so a band without phase simply
    // lacks this child.
    if (s.phaseKey) {
      OBJID phase = container->add(band, name + u"Phase", CLSID_CalcPhase);
      OBJID phaseSource = container->add(tacho, name + u"PhaseSource", GUID_NULL);
      container->setTag(phaseSource, s.phaseKey);
      container->setLinkSource(phase, phaseSource);
    }
    keep.push_back(storage->unknown());
    keep.push_back(rotationRefs->unknown());
    return band;
  }

  // One machine event with the amplitude and phase on the point and the rotation frequency on
  // the tachometer point.
  LONG inspection(int64_t time, float amp, float phase, float freq, DWORD ampKey = kAmp, DWORD phaseKey = kPhase,
                  DWORD freqKey = kFreq) {
    // One machine event ties together two point events, 1 for the measuring point and 2 for the
    // tachometer. Without both links the amplitude and the frequency would not meet in one track.
    // The machine event's id is returned because tracks carry it as their id and context.
    LONG me = data->machineEvent(kMachineKey, time);
    LONG pe = data->pointEvent(1, kMachineKey, time);
    LONG pt = data->pointEvent(2, kMachineKey, time);
    data->linkMachinePoint(me, pe);
    data->linkMachinePoint(me, pt);
    data->paramValue(ampKey, pe, amp);
    data->paramValue(phaseKey, pe, phase);
    data->paramValue(freqKey, pt, freq);
    return me;
  }

  // Creates a fresh object and binds it in the required order: the container first, since
  // SetObject reads the machine's key through it. attach takes over the reference the new object
  // starts with, so none is left over.
  HRESULT bind() {
    dao = qx::ComPtr<CPolarViewDAO>::attach(new CPolarViewDAO(nullptr, context));
    HRESULT hr = dao->SetContainer(container.get());
    if (FAILED(hr)) return hr;
    return dao->SetObject(pointObject.get());
  }

  struct Params {
    HRESULT hr;
    std::vector<OBJID> bands;
    size_t props = 0;
  };
  Params bandParams() {
    Params p{};
    qx::ComPtr<IObjidArray> bands;
    qx::ComPtr<IZeltCommon_ObjectRefArray> props;
    p.hr = dao->GetBandParams(bands.put(), IID_IZeltCommon_ObjectRefArray, props.put_void());
    // The ids are copied out because the array is released on return. After a failed call the
    // pointers stay null and the result keeps an empty list and 0 properties.
    if (bands) p.bands.assign(bands->Ary(), bands->Ary() + bands->GetCount());
    if (props) p.props = props->GetCount();
    return p;
  }

  struct Track {
    LONG id;
    float amp, phase, freq;
    LONG context;
    DATE time;
    VARIANT_BOOL base;
  };
  HRESULT tracks(const OBJID& band, std::vector<Track>& out) {
    // Cleared first, so a failed request leaves an empty vector and not the tracks of an earlier
    // call.
    out.clear();
    qx::ComPtr<IZeltCommon_ObjectRefArray> list;
    HRESULT hr = dao->GetBandTracks(band, IID_IZeltCommon_ObjectRefArray, list.put_void());
    if (FAILED(hr)) return hr;
    for (ULONG i = 0; i < list->GetCount(); ++i) {
      qx::ComPtr<IZeltDict_TrackData> t;
      EXPECT_EQ(list->getAt(i, IID_IZeltDict_TrackData, t.put_void()), S_OK);
      Track r{};
      t->get_ID(&r.id);
      t->get_IsBase(&r.base);
      qx::ComPtr<IDispatch> recordsDisp, attrsDisp;
      t->get_Records(recordsDisp.put());
      t->get_Attributes(attrsDisp.put());
      qx::ComPtr<IZeltDict_TrackRecords> records;
      EXPECT_EQ(recordsDisp->QueryInterface(IID_IZeltDict_TrackRecords, records.put_void()), S_OK);
      // A track holds a single record here: one amplitude, phase and frequency per inspection.
      EXPECT_EQ(records->GetCount(), 1u);
      r.amp = records->Ary()[0].Ampl;
      r.phase = records->Ary()[0].Phase;
      r.freq = records->Ary()[0].Freq;
      qx::ComPtr<IZeltDict_DataAttributes> attrs;
      EXPECT_EQ(attrsDisp->QueryInterface(IID_IZeltDict_DataAttributes, attrs.put_void()), S_OK);
      attrs->get_ContextId(&r.context);
      attrs->get_DataTime(&r.time);
      out.push_back(r);
    }
    return hr;
  }

  // The window is stored at the Plants node, above the machine and the point. Calling this between
  // two track requests changes the second result without a new bind.
  void storeWindow(DWORD mode, FILETIME from, FILETIME to) {
    qx::dao::testing::StoreWindow(*container, plants, mode, from, to, keep);
  }

  // The hour defaults to noon, which keeps plain dates away from the day boundaries that the
  // window test probes on purpose.
  static int64_t at(int64_t y, int m, int d, int h = 12) { return qx::dao::testing::CivilTicks(y, m, d, h); }

  std::unique_ptr<MeasurementBuilder> data;
  qx::ComPtr<qx::fakes::FakeContainer> container;
  qx::ComPtr<qx::fakes::FakeEventLog> log = qx::fakes::FakeEventLog::create();
  qx::ComPtr<FakeDataStorage> pointObject;
  qx::ComPtr<FrequencyRefData> refData;
  OBJID plants{}, machine{}, point{}, tacho{};
  qx::dao::MessageModules modules{{u"QX_PolarDAO.dll"}};
  std::unique_ptr<qx::dao::ZeltMath> math;
  PolarServerContext context{};
  qx::ComPtr<CPolarViewDAO> dao;
  // References held until TearDown, so the storages live as long as the container entries that use
  // them.
  std::vector<qx::ComPtr<IUnknown>> keep;
  std::vector<qx::ComPtr<IParamTemplate>> templates;
};

bool sameObjid(const OBJID& a, const OBJID& b) { return a == b; }

}  // namespace

TEST_P(PolarView, BandsOfferedAndTheirTracks) {
  // Together the twins show that bands are told apart by the whole id. A map keyed on 0x500 alone
  // would let one twin overwrite the keys of the other.
  const OBJID twinA{{0x11111111, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}}, 0x500};
  const OBJID twinB{{0x22222222, 2, 2, {2, 2, 2, 2, 2, 2, 2, 2}}, 0x500};  // the same 32-bit part
  const BandSpec bands[] = {
      {.name = "relative", .amplitudeKey = kAmp, .frequencyKey = kFreq, .phaseKey = kPhase},
      {.name = "value type 2", .valueType = 2, .amplitudeKey = kAmp, .frequencyKey = kFreq, .phaseKey = kPhase},
      {.name = "absolute", .bandType = 1, .amplitudeKey = kAmp, .frequencyKey = kFreq, .phaseKey = kPhase},
      {.name = "peak", .bandType = 5, .amplitudeKey = kAmp, .frequencyKey = kFreq, .phaseKey = kPhase},
      {.name = "amplitude without key", .amplitudeKey = 0, .frequencyKey = kFreq, .phaseKey = kPhase},
      {.name = "one reference", .amplitudeKey = kAmp, .references = 1, .frequencyKey = kFreq, .phaseKey = kPhase},
      {.name = "rotation without references", .amplitudeKey = kAmp, .rotationRefs = false, .frequencyKey = kFreq,
       .phaseKey = kPhase},
      {.name = "no phase", .amplitudeKey = kAmp, .frequencyKey = kFreq, .phaseKey = 0},
      {.name = "rpm percent", .bandType = 3, .amplitudeKey = kAmp, .frequencyUnit = kUnitRpm, .frequencyKey = 203,
       .phaseKey = kPhase},
      {.name = "cpm", .amplitudeKey = kAmp, .frequencyUnit = kUnitCpm, .frequencyKey = 204, .phaseKey = kPhase},
      {.name = "twin A", .amplitudeKey = 301, .frequencyUnit = kUnitCpm, .frequencyKey = 204, .phaseKey = 302,
       .identity = &twinA},
      {.name = "twin B", .amplitudeKey = 401, .frequencyUnit = kUnitCpm, .frequencyKey = 204, .phaseKey = 402,
       .identity = &twinB},
  };
  std::vector<OBJID> ids;
  // Positions in ids follow the table, so ids[8] is the rpm band and ids[10] and ids[11] are the
  // twins.
  for (const BandSpec& b : bands) ids.push_back(addBand(b));

  // Two inspections, the later one stored first.
  LONG late = inspection(at(2025, 2, 1), 2.0f, 20.0f, 25.0f);
  LONG early = inspection(at(2025, 1, 1), 1.0f, 10.0f, 24.0f);
  // This inspection has no linked value under kFreq, so it gives no track to the first band
  // although amplitude and phase are there. The rpm, cpm and twin bands find their frequency under
  // 203 or 204.
  LONG meRpm = data->machineEvent(kMachineKey, at(2025, 1, 5));
  {
    LONG pe = data->pointEvent(1, kMachineKey, at(2025, 1, 5));
    LONG pt = data->pointEvent(2, kMachineKey, at(2025, 1, 5));
    data->linkMachinePoint(meRpm, pe);
    data->linkMachinePoint(meRpm, pt);
    data->paramValue(kAmp, pe, 3.0);
    data->paramValue(kPhase, pe, 30.0);
    data->paramValue(203, pt, 1500.0);  // rpm
    data->paramValue(204, pt, 3000.0);  // cpm
    data->paramValue(301, pe, 7.0);
    data->paramValue(302, pe, 70.0);
    data->paramValue(401, pe, 8.0);
    data->paramValue(402, pe, 80.0);
  }
  // Same machine and same time as the inspection above, but without a link to its machine event.
  // If events were matched by time alone, the first band would get a third track with frequency 0.
  data->paramValue(kFreq, data->pointEvent(2, kMachineKey, at(2025, 1, 5)), 0);  // unlinked: never read
  ASSERT_FALSE(data->failed()) << data->lastError();

  ASSERT_EQ(bind(), S_OK);
  Params p = bandParams();
  ASSERT_EQ(p.hr, S_OK);
  // Seven of the twelve bands drop out, each for one reason given by its name; the rest keep the
  // order in which they were added.
  const std::vector<OBJID> expected = {ids[0], ids[8], ids[9], ids[10], ids[11]};
  ASSERT_EQ(p.bands.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(sameObjid(p.bands[i], expected[i])) << i;
  EXPECT_EQ(p.props, expected.size());
  // A band that does not qualify is skipped silently; only failed steps are logged.
  EXPECT_TRUE(log->events().empty());

  std::vector<Track> t;
  ASSERT_EQ(tracks(ids[0], t), S_OK);
  ASSERT_EQ(t.size(), 2u);  // by event time: the earlier stored last comes first
  EXPECT_EQ(t[0].id, early);
  EXPECT_EQ(t[1].id, late);
  EXPECT_FLOAT_EQ(t[0].amp, 1.0f);
  EXPECT_FLOAT_EQ(t[0].phase, 10.0f);
  EXPECT_FLOAT_EQ(t[0].freq, 24.0f);  // Hz as stored
  EXPECT_EQ(t[0].context, early);
  EXPECT_EQ(t[0].base, VARIANT_FALSE);
  // OLE dates count days from 30 December 1899: 45658 is 1 January 2025 and the half day is noon.
  EXPECT_NEAR(t[0].time, 45658.5, 1e-6);  // 2025-01-01 12:00 as an OLE date

  ASSERT_EQ(tracks(ids[8], t), S_OK);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].id, meRpm);
  // Frequencies are delivered in Hz whatever the parameter's unit: 1500 / 60 = 25.
  EXPECT_NEAR(t[0].freq, 25.0f, 1e-4);  // 1500 rpm
  ASSERT_EQ(tracks(ids[9], t), S_OK);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_NEAR(t[0].freq, 50.0f, 1e-4);  // 3000 cpm

  // Equal 32-bit parts: each band keeps its own keys.
  ASSERT_EQ(tracks(twinA, t), S_OK);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_FLOAT_EQ(t[0].amp, 7.0f);
  ASSERT_EQ(tracks(twinB, t), S_OK);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_FLOAT_EQ(t[0].amp, 8.0f);

  // A band never offered: an empty array.
  ASSERT_EQ(tracks(ids[1], t), S_OK);
  // An unknown band is no error: the call succeeds, returns an array with no elements and logs
  // nothing.
  EXPECT_TRUE(t.empty());
  EXPECT_TRUE(log->events().empty());
}

TEST_P(PolarView, TimeWindowBothEndsIncluded) {
  OBJID band = addBand({.name = "b", .amplitudeKey = kAmp, .frequencyKey = kFreq, .phaseKey = kPhase});
  // Two events lie just inside the days from the 5th to the 7th and two just outside, one hour or
  // less from the boundary or exactly on it.
  inspection(at(2025, 3, 4, 23), 1, 1, 1);
  LONG first = inspection(at(2025, 3, 5, 0), 2, 2, 2);
  LONG last = inspection(at(2025, 3, 7, 23), 3, 3, 3);
  inspection(at(2025, 3, 8, 0), 4, 4, 4);
  ASSERT_FALSE(data->failed()) << data->lastError();
  ASSERT_EQ(bind(), S_OK);
  ASSERT_EQ(bandParams().hr, S_OK);

  std::vector<Track> t;
  ASSERT_EQ(tracks(band, t), S_OK);
  EXPECT_EQ(t.size(), 4u);  // no profile: all data

  const auto ft = qx::dao::testing::TicksToFileTime;
  // The end's time of day does not count: 08:00 on the 7th still admits the event at 23:00 that
  // day, while midnight of the 8th is out. The start at 00:00 is itself included.
  storeWindow(2, ft(at(2025, 3, 5, 0)), ft(at(2025, 3, 7, 8)));  // to 23:59:59 of the 7th
  ASSERT_EQ(tracks(band, t), S_OK);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].id, first);
  EXPECT_EQ(t[1].id, last);

  // In mode 1 the stored dates are ignored; the one-moment range would otherwise leave a single
  // track.
  storeWindow(1, ft(at(2025, 3, 5, 0)), ft(at(2025, 3, 5, 0)));  // all data
  ASSERT_EQ(tracks(band, t), S_OK);
  EXPECT_EQ(t.size(), 4u);
}

// One band with a unit that is no frequency fails the whole build, so the good band is not
// returned either. The failure must not be remembered as a finished build, or the second call
// could not succeed.
TEST_P(PolarView, FailedBuildIsLoggedAndTheNextCallBuildsAgain) {
  addBand({.name = "good", .amplitudeKey = kAmp, .frequencyKey = kFreq, .phaseKey = kPhase});
  addBand({.name = "not a frequency", .amplitudeKey = kAmp, .frequencyUnit = 104, .frequencyKey = kFreq,
           .phaseKey = kPhase});
  ASSERT_EQ(bind(), S_OK);
  Params p = bandParams();
  EXPECT_EQ(p.hr, E_FAIL);
  EXPECT_TRUE(p.bands.empty());
  auto events = log->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, 0x2400u);
  EXPECT_EQ(events[0].messageId, 4470u);
  EXPECT_EQ(events[0].categoryId, 4460u);
  EXPECT_EQ(events[0].hr, E_FAIL);
  EXPECT_EQ(events[0].source, u"\\\\Plants\\M1\\P1");  // the root has an empty name

  // Changes the settings of the band added last, the faulty one, in place. The same object is then
  // asked again without a new bind.
  templates.back()->GetPtr()->unit_type_id = kUnitHz;  // the parameter mended
  p = bandParams();
  EXPECT_EQ(p.hr, S_OK);
  EXPECT_EQ(p.bands.size(), 2u);
  EXPECT_EQ(p.props, 2u);
  // Still the one entry from the first call: the successful build adds none.
  EXPECT_EQ(log->events().size(), 1u);
}

// The lists belong to the object once built, so a band added afterwards is not offered by it.
TEST_P(PolarView, ListsAreBuiltOnce) {
  addBand({.name = "b", .amplitudeKey = kAmp, .frequencyKey = kFreq, .phaseKey = kPhase});
  ASSERT_EQ(bind(), S_OK);
  EXPECT_EQ(bandParams().bands.size(), 1u);
  addBand({.name = "later", .amplitudeKey = kAmp, .frequencyKey = kFreq, .phaseKey = kPhase});
  EXPECT_EQ(bandParams().bands.size(), 1u);
}

TEST_P(PolarView, WithoutTheMathematicsLibraryOnlyHzWorks) {
  OBJID hz = addBand({.name = "hz", .amplitudeKey = kAmp, .frequencyKey = kFreq, .phaseKey = kPhase});
  OBJID rpm =
      addBand({.name = "rpm", .amplitudeKey = kAmp, .frequencyUnit = kUnitRpm, .frequencyKey = 203, .phaseKey = kPhase});
  // The event gets a second tachometer row so that both bands have data: key 103 from inspection
  // and key 203 in rpm. The Hz band still gives one track, as only one row carries its key.
  LONG me = inspection(at(2025, 1, 1), 1, 2, 3);
  LONG pt = data->pointEvent(2, kMachineKey, at(2025, 1, 1));
  data->linkMachinePoint(me, pt);
  data->paramValue(203, pt, 60);  // rpm
  ASSERT_FALSE(data->failed()) << data->lastError();
  // The path points into a new temporary folder that holds no library, so loading fails when a
  // conversion first needs it.
  qx::dao::ZeltMath missing(qx::test::makeTempDir("nomath") / "lib" / "qx" / "ZeltDict_Math.so");
  context.math = &missing;
  ASSERT_EQ(bind(), S_OK);
  // Both bands are offered, since building the lists only reads the unit and converts nothing.
  ASSERT_EQ(bandParams().bands.size(), 2u);
  std::vector<Track> t;
  ASSERT_EQ(tracks(hz, t), S_OK);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].id, me);
  // The request fails with the code for a module that was not found, and does not hand out 60 rpm
  // as if it were Hz.
  EXPECT_EQ(tracks(rpm, t), static_cast<HRESULT>(0x8007007E));
  auto events = log->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].messageId, 4473u);
  EXPECT_EQ(events[0].hr, static_cast<HRESULT>(0x8007007E));
  // The context points to the local library object, so the object under test is released while
  // that is still alive.
  dao.reset();
}

TEST_P(PolarView, BadInput) {
  auto d = qx::ComPtr<CPolarViewDAO>::attach(new CPolarViewDAO(nullptr, context));
  EXPECT_EQ(d->SetContainer(nullptr), E_INVALIDARG);
  ASSERT_EQ(d->SetContainer(container.get()), S_OK);
  // SetContainer loads the unit names once, in the language of the context; the rejected null call
  // before it asked for nothing.
  EXPECT_EQ(refData->languages, std::vector<DWORD>{1033});
  EXPECT_EQ(d->SetObject(nullptr), E_INVALIDARG);
  auto machineObject = FakeDataStorage::create(container.get(), machine);
  // Only a measurement point is accepted; a machine is a valid object of the wrong kind.
  EXPECT_EQ(d->SetObject(machineObject.get()), E_NOTIMPL);
  container->failInfoOf(machine, E_FAIL);
  EXPECT_EQ(d->SetObject(pointObject.get()), E_FAIL);  // the machine's key cannot be read
  // Passing S_OK withdraws the failure. The same object then accepts the point, so a failed
  // SetObject does not block another try.
  container->failInfoOf(machine, S_OK);
  EXPECT_EQ(d->SetObject(pointObject.get()), S_OK);
  EXPECT_EQ(d->SetReserved(nullptr), S_OK);

  // A point without bands: two empty lists, and any band gives an empty array.
  dao = d;
  Params p = bandParams();
  EXPECT_EQ(p.hr, S_OK);
  EXPECT_TRUE(p.bands.empty());
  std::vector<Track> t;
  // The id of the point stands in for a band that was never offered.
  EXPECT_EQ(tracks(point, t), S_OK);
  EXPECT_TRUE(t.empty());

  // A logging failure never replaces the request's own code.
  addBand({.name = "x", .amplitudeKey = kAmp, .frequencyUnit = 104, .frequencyKey = kFreq, .phaseKey = kPhase});
  log->failWith(E_ACCESSDENIED);
  // A new object is used so that the outcome does not depend on what the first one kept from the
  // point without bands.
  dao = qx::ComPtr<CPolarViewDAO>::attach(new CPolarViewDAO(nullptr, context));
  ASSERT_EQ(dao->SetContainer(container.get()), S_OK);
  ASSERT_EQ(dao->SetObject(pointObject.get()), S_OK);
  // The caller sees the build's E_FAIL and not the log's E_ACCESSDENIED.
  EXPECT_EQ(bandParams().hr, E_FAIL);
}

// TEST_P cases run only for an instantiated suite; cases added above are picked up here without a
// change.
ARV_INSTANTIATE(PolarView);
