// The point signal queries over a container of a machine, its element, a measured point and a
// tachometer point, and a measurement database, on SQLite and PostgreSQL.
#include "signalquery.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "dbfixture.h"
#include "floats.h"
#include "qx/comobject.h"
#include <array>

#include "qx/fakes/container.h"
#include "qx/fakes/userprops.h"
#include "qxfw/intervprofile.h"
#include "qx/testing.h"
#include "qxdao/mathlib.h"
#include "qxdao/testing/fakestorage.h"
#include "qxdao/testing/measurements.h"
#include "qxdao/testing/recalc.h"
#include "qxdao/testing/refdata.h"
#include "qxdao/testing/window.h"
#include "qxdao/wavescope.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/dbobjects.h"

namespace fs = std::filesystem;
using qx::dao::testing::FakeDataStorage;
using qx::dao::testing::ConnectionSource;
using qx::dao::testing::FakeRecalcMachine;
using qx::dao::testing::FrequencyRefData;
using qx::dao::testing::MeasurementBuilder;
using namespace wavescope;

namespace {

// These keys serve twice: as tags on the container objects and as key columns in the database
// rows, and a query finds rows only where both agree. The spectrum takes kSignalKey + 1 (22) and a
// second tachometer kTachoKey + 1 (13), so those values must stay free. Some SQL texts below
// repeat 12, 7, 3 and 501 as literals and have to change together with the constants.
constexpr LONG kMachineKey = 7, kElementKey = 3, kPointKey = 11, kSignalKey = 21, kTachoKey = 12;
constexpr LONG kRpmSetting = 501, kHzSetting = 502;
constexpr LONG kTachoNumber = 4, kTacho2Number = 5;
constexpr LONG kSignalState = 6;
// One day in ticks of 100 ns: 24 * 3600 * 10,000,000.
constexpr int64_t kDay = 864000000000LL;
// Read as a FILETIME count this falls in June 2022, which as an OLE DATE is about 44730. The
// single-wave test relies on that when it checks the returned time against 40000.
constexpr int64_t kT0 = 133000000000000000LL;

// Path of a math library that cannot be loaded, because its directory does not exist either. It
// makes a unit conversion fail on demand.
fs::path MissingMathLibrary() { return fs::temp_directory_path() / "no_such_dir" / "ZeltDict_Math.so"; }

using wavescope_test::FloatBytes;
using wavescope_test::FloatsOf;

// Lays the values out as a blob of four bytes each in the byte order of the host, so {10, 20}
// becomes 8 bytes. The copy is skipped for an empty vector, whose data() may be null, and memcpy
// does not allow a null pointer even for zero bytes.
std::vector<uint8_t> IntBytes(const std::vector<uint32_t>& v) {
  std::vector<uint8_t> b(v.size() * 4);
  if (!v.empty()) std::memcpy(b.data(), v.data(), b.size());
  return b;
}

template <class I>
qx::ComPtr<I> Make(REFCLSID clsid) {
  qx::ComPtr<I> p;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, qx::InterfaceId<I>::value, p.put_void()), S_OK);
  return p;
}

// Builds two matching halves of one machine: a container tree (Plants, Plant, Shop, M1, Model,
// Element, P1, then the two signals) whose tags are database keys, and rows written under the same
// keys. A query takes its keys from the tree and selects rows by them. Tests add tachometers and
// measurements first, then create a query, and check its results or count rows over the same
// connection.
class SignalQueries : public arvtest::DbTest {
 protected:
  // Set in the constructor so that the name is in place before any SetUp code runs.
  SignalQueries() { schema_ = "qx_41_tsql.meta"; }  // the database starts migrated
  void SetUp() override {
    // Registered into the still empty home (a copy of an earlier registration), then the
    // database settings.
    std::vector<std::string> args{"-s"};
    for (const char* c : {"ZeltValueObjects", "ZeltDict_DomainObjects", "qxdatcls", "WaveScopeDO", "qxdbobj"})
      args.push_back(fs::canonical(qx::test::componentPath(c)).string());
    // A fatal failure leaves SetUp at once. googletest then skips the test body but still calls
    // TearDown, so TearDown has to cope with a fixture that was only partly built.
    ASSERT_EQ(qx::test::runRegsvr(args), 0);
    DbTest::SetUp();
    // A skip or fatal failure inside the base SetUp ends only that function, not this one. Without
    // the check the lines below would go on without a usable connection.
    if (IsSkipped() || HasFatalFailure()) return;
    data = std::make_unique<MeasurementBuilder>(conn_.get());
    source = qx::makeObject<ConnectionSource>(conn_.get());

    // Parents are added before their children, since add() needs the identifier of the parent.
    container = qx::fakes::FakeContainer::create();
    plants = container->add(container->root(), u"Plants", CLSID_PlantRootNode);
    OBJID plant = container->add(plants, u"Plant", CLSID_PlantNode);
    OBJID shop = container->add(plant, u"Shop", CLSID_SegmentNode);
    machine = container->add(shop, u"M1", CLSID_MachineNode);
    container->setTag(machine, kMachineKey);
    // The test keeps its own pointer to the machine object so that it can look at the
    // recalculation requests that reach its service after a write.
    machineObject = qx::makeObject<FakeRecalcMachine>();
    container->setInstance(machine, machineObject.get());
    OBJID model = container->add(machine, u"Model", CLSID_MachineModelNode);
    element = container->add(model, u"Element", CLSID_ElemModelNode);
    container->setTag(element, kElementKey);
    container->setLinkSource(element, element);  // an ordinary object is its own source
    // Must come before the two addSignal calls, which hang the signals below the member point.
    point = addPoint(element, u"P1", kPointKey, 1);
    wave = addSignal(u"Wave", CLSID_RetentionWave, kSignalKey, true);
    spectrum = addSignal(u"Spectrum", CLSID_RetentionSpectrum, kSignalKey + 1, false);
    container->setGlobal(CLSID_RefData, qx::makeObject<FrequencyRefData>().get());
    // The same connection source is also passed to the constructor of the queries, so both routes
    // lead to the test database.
    container->setGlobal(CLSID_Archive, source.get());

    math = std::make_unique<qx::dao::ZeltMath>(fs::canonical(qx::test::componentPath("ZeltDict_Math")));
    // The context holds a plain pointer to the library that math owns. A test that wants another
    // library sets context.math before it creates its query.
    context = {1033, math.get()};
  }
  // Drops the kept storages and templates before the base class takes down what it set up.
  // Clearing an empty vector is harmless, so this also works after a SetUp that stopped early.
  void TearDown() override {
    keep.clear();
    DbTest::TearDown();
  }

  // Adds a measuring point with two separate numbers: key becomes the tag and matches
  // point_setting_id in the database, while number goes into the point properties and is what
  // callers of SetRunSpeed pass. The first tachometer, for example, has key 12 and number 4. The
  // properties are reached through a storage object set as the instance of the node.
  OBJID addPoint(const OBJID& parent, const std::u16string& name, LONG key, LONG number) {
    OBJID p = container->add(parent, name, CLSID_PointNode);
    container->setTag(p, static_cast<DWORD>(key));
    container->setLinkSource(p, p);
    auto props = Make<IZeltDict_PointProp>(CLSID_PointProp);
    props->put_PointNumber(number);
    auto storage = FakeDataStorage::create(container.get(), p);
    storage->setTemplate(IID_IZeltDict_PointProp, props.get());
    container->setInstance(p, storage->unknown());
    keep.push_back(storage->unknown());
    return p;
  }

  // Adds a signal below the member point, with its key as tag and kSignalState as the state that
  // GetSignalState is expected to return. The template must fit the kind of signal: wave
  // properties for a wave, spectrum properties otherwise.
  OBJID addSignal(const std::u16string& name, const CLSID& clsid, LONG key, bool isWave) {
    OBJID s = container->add(point, name, clsid);
    container->setTag(s, static_cast<DWORD>(key));
    container->setLinkSource(s, s);
    container->SetState(&s, kSignalState);
    auto storage = FakeDataStorage::create(container.get(), s);
    if (isWave) {
      auto props = Make<IZeltDict_WaveProp2>(CLSID_WaveProp);
      storage->setTemplate(IID_IZeltDict_WaveProp2, props.get());
    } else {
      auto props = Make<IZeltDict_SpectrumProp>(CLSID_SpectrumProp);
      storage->setTemplate(IID_IZeltDict_SpectrumProp, props.get());
    }
    container->setInstance(s, storage->unknown());
    keep.push_back(storage->unknown());
    return s;
  }

  // A tachometer point below the element with one rotation-speed parameter.
  void addTacho(const std::u16string& name, LONG pointKey, LONG number, LONG settingKey, LONG unit) {
    OBJID tacho = addPoint(element, name, pointKey, number);
    // The setting key is put only on this source object. The parameter below gets no tag of its
    // own and is linked here, so the key that runSpeedKeys() returns has to come through the link.
    OBJID paramSource = container->add(tacho, name + u"Source", GUID_NULL);
    container->setTag(paramSource, static_cast<DWORD>(settingKey));
    OBJID param = container->add(tacho, name + u"Speed", CLSID_RetentionParam);
    container->setLinkSource(param, paramSource);
    auto settings = Make<IParamTemplate>(CLSID_ParamTemplate);
    // The unit is stored in two places, in the parameter template here and in the parameter
    // properties below. Both get the same value so that the two descriptions never disagree.
    settings->GetPtr()->unit_type_id = unit;
    auto props = Make<IZeltDict_ParamProp>(CLSID_ParamProp);
    auto unitEnum = Make<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES);
    unitEnum->OLE_SetValue(static_cast<ULONG>(unit));
    props->put_UnitType(unitEnum.get());
    auto storage = FakeDataStorage::create(container.get(), param);
    storage->setTemplate(IID_IParamTemplate, settings.get());
    storage->setTemplate(IID_IZeltDict_ParamProp, props.get());
    container->setInstance(param, storage->unknown());
    keep.push_back(storage->unknown());
    keep.push_back(settings);
  }

  // One machine event with a wave of the point; returns the event key, the data key in *dataId.
  LONG measurement(int64_t time, const std::vector<uint8_t>& samples, LONG* dataId = nullptr, bool isWave = true) {
    LONG me = data->machineEvent(kMachineKey, time);
    LONG pe = data->pointEvent(kPointKey, kMachineKey, time, kElementKey);
    // The statements reach a point event only through this link table. Without the link row the
    // measurement would be missing from listings and from the signal data.
    data->linkMachinePoint(me, pe);
    LONG id = addData(pe, samples, isWave);
    if (dataId) *dataId = id;
    return me;
  }
  // A further data row of the point event linked to the event.
  LONG addData(LONG pointEvent, const std::vector<uint8_t>& samples, bool isWave = true) {
    if (isWave) {
      // The data row goes in first because its new key is needed by the value row, which ties
      // together the signal setting, the point event and the data.
      LONG id = data->run(u"INSERT INTO twave_data (wave_data, wave_validity) VALUES (:d, 1)", {}, {}, {},
                          {{u"d", samples}});
      data->run(u"INSERT INTO twave_values (wave_setting_id, point_event_id, wave_data_id) VALUES (:s, :pe, :d)",
                {{u"s", kSignalKey}, {u"pe", pointEvent}, {u"d", id}});
      return id;
    }
    LONG id = data->run(u"INSERT INTO tspectrum_data (spectrum_data, spectrum_validity) VALUES (:d, 1)", {}, {}, {},
                        {{u"d", samples}});
    // Uses kSignalKey + 1, the tag SetUp gave to the spectrum. With the key of the wave, a
    // spectrum query would not find the row.
    data->run(u"INSERT INTO tspectrum_values (spectrum_setting_id, point_event_id, spectrum_data_id) "
              u"VALUES (:s, :pe, :d)",
              {{u"s", kSignalKey + 1}, {u"pe", pointEvent}, {u"d", id}});
    return id;
  }
  // Adds a synchronisation row to a data row. The queries return tachoNumber as TachoNum and
  // precision as Resolution; a row with precision 0 is skipped when channels are filled. The point
  // key is always kTachoKey, even when tachoNumber belongs to no tachometer in the tree.
  void sync(LONG dataId, LONG precision, LONG tachoNumber, const std::vector<uint32_t>& ticks) {
    data->run(u"INSERT INTO tsync_data (sync_data, time_precision, rev_number, point_number, wave_data_id, count, "
              u"point_setting_id) VALUES (:d, :tp, 1, :n, :w, 1, :p)",
              {{u"tp", precision}, {u"n", tachoNumber}, {u"w", dataId}, {u"p", kTachoKey}}, {}, {},
              {{u"d", IntBytes(ticks)}});
  }
  // A rotation speed at a tachometer point event of the machine event; returns the point event.
  LONG runSpeed(LONG machineEvent, LONG tachoKey, LONG settingKey, double value, int64_t time) {
    // The speed gets a point event of its own at the tachometer. It shares only the machine event
    // with the wave, so that event is the way from a signal to its speed.
    LONG pt = data->pointEvent(tachoKey, kMachineKey, time, kElementKey);
    data->linkMachinePoint(machineEvent, pt);
    data->paramValue(settingKey, pt, value);
    return pt;
  }

  // Stores the time window on the Plants node, above the machine. Mode 2 limits the data to
  // from..to, mode 1 means all data. A query reads the window again when it lists, so a test can
  // change it without creating a new query.
  void storeWindow(DWORD mode, int64_t from, int64_t to) {
    using namespace qx::dao::testing;
    StoreWindow(*container, plants, mode, TicksToFileTime(from), TicksToFileTime(to), keep);
  }
  static int64_t at(int64_t y, int m, int d) { return qx::dao::testing::CivilTicks(y, m, d); }

  // Creates a query and binds it, so the tree and its tachometers must be complete before the
  // call. A test that expects Bind to fail, or needs a different connection, constructs the query
  // itself.
  template <class Q>
  std::unique_ptr<Q> query(const OBJID& signal) {
    auto q = std::make_unique<Q>(container.get(), conn_.get(), source.get(), point, signal, context);
    EXPECT_EQ(q->Bind(), S_OK);
    return q;
  }

  // Returns the event keys in list order with repeats kept. The call also has an effect on the
  // query: SetRunSpeed can create a new point event only for an event in the last listing, which
  // is why the write tests call this and ignore the result.
  std::vector<LONG> listEvents(SignalQuery& q) {
    qx::ComPtr<IZeltCommon_ObjectRefArray> list;
    EXPECT_EQ(q.ListMeasurements(list.put()), S_OK);
    std::vector<LONG> events;
    for (ULONG i = 0; list && i < list->GetCount(); ++i) {
      qx::ComPtr<IZeltDict_DataAttributes> a;
      EXPECT_EQ(list->getAt(i, IID_IZeltDict_DataAttributes, a.put_void()), S_OK);
      LONG e = 0;
      a->get_EventId(&e);
      events.push_back(e);
    }
    return events;
  }

  // The statement must name its result column n. A failed open leaves -1, so it cannot pass for an
  // expected count of 0.
  LONG count(const std::u16string& sql) {
    // Qualified because the query template of this class hides the base function of the same name.
    qx::ComPtr<IARVDataSet> ds = DbTest::query(conn_.get(), sql, false);
    LONG n = -1;
    if (ds && SUCCEEDED(ds->Open())) ds->GetAsLONG(u"n", &n);
    return n;
  }

  // A signal of a list result copied into plain values, so that tests can compare whole vectors.
  struct SignalRow {
    LONG ident = 0;
    std::vector<float> samples;
    std::vector<LONG> syncTachos;  // TachoNum of channels 1..3 (0 when empty)
    // Pairs of the tachometer's point number and the speed.
    std::vector<std::pair<LONG, float>> speeds;
  };
  // Reads a list result through its interfaces. A missing data array becomes an empty vector and
  // an empty channel becomes 0, so a test sees a gap as a value instead of a crash.
  std::vector<SignalRow> signalsOf(IUnknown* result) {
    std::vector<SignalRow> rows;
    qx::ComPtr<IZeltCommon_ObjectRefArray> list;
    EXPECT_EQ(result->QueryInterface(IID_IZeltCommon_ObjectRefArray, list.put_void()), S_OK);
    for (ULONG i = 0; list && i < list->GetCount(); ++i) {
      qx::ComPtr<ISgnView_SignalData> s;
      EXPECT_EQ(list->getAt(i, IID_ISgnView_SignalData, s.put_void()), S_OK);
      SignalRow r;
      s->get_Ident(&r.ident);
      qx::ComPtr<IOLEFloatArray> d;
      s->get_Data(d.put());
      if (d) r.samples = FloatsOf(d.get());
      // Channels are numbered from 1. The holder and the number start afresh on each pass, so an
      // empty channel cannot show the tachometer of the one before it.
      for (LONG c = 1; c <= 3; ++c) {
        qx::ComPtr<IZeltDict_SynhroWave_Data> sd;
        LONG tacho = 0;
        if (SUCCEEDED(s->get_Synchro(c, sd.put())) && sd) sd->get_TachoNum(&tacho);
        r.syncTachos.push_back(tacho);
      }
      qx::ComPtr<IZeltCommon_ObjectRefArray> speeds;
      s->get_RunSpeeds(speeds.put());
      for (ULONG k = 0; speeds && k < speeds->GetCount(); ++k) {
        qx::ComPtr<ISvo_RunSpeed> rs;
        EXPECT_EQ(speeds->getAt(k, IID_ISvo_RunSpeed, rs.put_void()), S_OK);
        LONG id = 0;
        float v = 0;
        rs->get_Ident(&id);
        rs->get_RunSpeed(&v);
        r.speeds.emplace_back(id, v);
      }
      rows.push_back(std::move(r));
    }
    return rows;
  }

  std::unique_ptr<MeasurementBuilder> data;
  qx::ComPtr<ConnectionSource> source;
  qx::ComPtr<qx::fakes::FakeContainer> container;
  qx::ComPtr<FakeRecalcMachine> machineObject;
  OBJID plants{}, machine{}, element{}, point{}, wave{}, spectrum{};
  std::unique_ptr<qx::dao::ZeltMath> math;
  QueryContext context;
  // Holds the storages and templates that helper functions create until TearDown, because the
  // helpers' local pointers end when they return.
  std::vector<qx::ComPtr<IUnknown>> keep;
};

// The expected keys are the tags set by the fixture; only the run-speed key comes from a linked
// source object.
TEST_P(SignalQueries, KeysOfTheSignalAndItsRotationSpeedParameters) {
  addTacho(u"Tacho", kTachoKey, kTachoNumber, kRpmSetting, kUnitRpm);
  auto q = query<WaveListQuery>(wave);
  EXPECT_EQ(q->pointKey(), kPointKey);
  EXPECT_EQ(q->signalKey(), kSignalKey);
  EXPECT_EQ(q->machineKey(), kMachineKey);
  EXPECT_EQ(q->subMachineKey(), kElementKey);
  EXPECT_EQ(q->runSpeedKeys(), std::vector<LONG>{kRpmSetting});
  LONG state = -1;
  EXPECT_EQ(q->GetSignalState(&state), S_OK);
  EXPECT_EQ(state, kSignalState);  // no time window: the window reaches the latest measurement

  // An element linked into the machine from an element model is a sub-machine of its own: its
  // key, not the model's, names the measured values.
  OBJID library = container->add(container->root(), u"Element model", CLSID_ElemModelNode);
  // A key of 503 differs from the element's 3, so a query that followed the link to the model
  // would return a visibly wrong sub-machine key.
  container->setTag(library, kElementKey + 500);
  container->setLinkSource(element, library);
  EXPECT_EQ(query<WaveListQuery>(wave)->subMachineKey(), kElementKey);
  // Puts the link back so that the Bind below can fail for one reason only, the refused
  // information about the wave.
  container->setLinkSource(element, element);

  // A signal whose source has no database key cannot be bound.
  container->failInfoOf(wave, E_FAIL);
  WaveQuery broken(container.get(), conn_.get(), source.get(), point, wave, context);
  EXPECT_EQ(broken.Bind(), E_FAIL);
}

// The first event is linked to point events at kT0 and two days later, the second to one a day
// after kT0. Newest first this gives first, second, first: the order follows the time of the point
// event, and an event appears once for each link.
TEST_P(SignalQueries, ListIsNewestFirstWithOneEntryPerLink) {
  LONG first = measurement(kT0, FloatBytes({1}));
  LONG second = measurement(kT0 + kDay, FloatBytes({2}));
  // A second point event of the same point and signal linked to the first event.
  LONG pe = data->pointEvent(kPointKey, kMachineKey, kT0 + 2 * kDay, kElementKey);
  data->linkMachinePoint(first, pe);
  addData(pe, FloatBytes({3}));
  ASSERT_FALSE(data->failed()) << data->lastError();
  auto q = query<WaveQuery>(wave);
  EXPECT_EQ(listEvents(*q), (std::vector<LONG>{first, second, first}));
  EXPECT_EQ(q->statements().back(), q->ListStatementText(false));
  EXPECT_EQ(q->ListStatementText(false).find(u"ORDER BY pe.point_event_time  DESC") != std::u16string::npos, true);

  // Shared map: the first listing fills it, a second one keeps only its events.
  std::map<LONG, qx::ComPtr<IZeltDict_DataAttributes>> shared;
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  ASSERT_EQ(q->ListMeasurements(list.put(), &shared), S_OK);
  EXPECT_EQ(list->GetCount(), 3u);
  // The map is keyed by event, so the two entries of the first event share one key: three list
  // entries, two map entries.
  EXPECT_EQ(shared.size(), 2u);
  // With this key gone, the next listing must drop the second event but keep both entries of the
  // first, which leaves 2.
  shared.erase(second);
  list.reset();
  ASSERT_EQ(q->ListMeasurements(list.put(), &shared), S_OK);
  EXPECT_EQ(list->GetCount(), 2u);
}

// Checks how several rows of one event are merged in a list result. The samples come from the
// later data row, while the synchronisation rows hang on the earlier one, so channels already
// filled must survive when the samples are replaced.
TEST_P(SignalQueries, WaveListKeepsLastRowThreeChannelsAndSpeedsInHz) {
  addTacho(u"Tacho", kTachoKey, kTachoNumber, kRpmSetting, kUnitRpm);
  addTacho(u"Tacho2", kTachoKey + 1, kTacho2Number, kHzSetting, kUnitHz);
  LONG firstData = 0;
  LONG me = measurement(kT0, FloatBytes({1, 1}), &firstData);
  // A second data row of the same event: the list keeps the last (by data key).
  LONG pe2 = data->pointEvent(kPointKey, kMachineKey, kT0, kElementKey);
  data->linkMachinePoint(me, pe2);
  LONG secondData = addData(pe2, FloatBytes({2, 2, 2}));
  sync(firstData, 0, 9, {1});  // no precision: skipped, uses no channel
  // Four usable rows compete for three channels. Tachometers 1, 2 and 3 get them in turn and the
  // fourth is left out.
  for (LONG n = 1; n <= 4; ++n) sync(firstData, 10, n, {10u * n, 20u * n});
  runSpeed(me, kTachoKey, kRpmSetting, 1800, kT0);
  runSpeed(me, kTachoKey + 1, kHzSetting, 25, kT0);
  LONG other = measurement(kT0 + kDay, FloatBytes({5}));
  ASSERT_FALSE(data->failed()) << data->lastError();
  // Guards the premise of the test: "last row" means the higher data key, so the second insert
  // must have received one.
  ASSERT_GT(secondData, firstData);

  auto q = query<WaveListQuery>(wave);
  listEvents(*q);
  // Reset after a listing must leave the query able to build signals.
  ASSERT_EQ(q->Reset(), S_OK);
  qx::ComPtr<IUnknown> result;
  ASSERT_EQ(q->BuildSignals({me, other}, result.put()), S_OK);
  auto rows = signalsOf(result.get());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].ident, me);
  EXPECT_EQ(rows[0].samples, (std::vector<float>{2, 2, 2}));
  EXPECT_EQ(rows[0].syncTachos, (std::vector<LONG>{1, 2, 3}));
  ASSERT_EQ(rows[0].speeds.size(), 2u);
  // Looked up by tachometer number, because the order of the speeds is not part of what is
  // checked.
  std::map<LONG, float> speeds(rows[0].speeds.begin(), rows[0].speeds.end());
  EXPECT_FLOAT_EQ(speeds[kTachoNumber], 30.0f);  // 1800 rpm
  EXPECT_FLOAT_EQ(speeds[kTacho2Number], 25.0f);
  EXPECT_EQ(rows[1].ident, other);
  EXPECT_EQ(rows[1].samples, std::vector<float>{5});
  // The second event has no speed of its own, and those of the first must not carry over to it.
  EXPECT_TRUE(rows[1].speeds.empty());

  qx::ComPtr<IUnknown> props;
  ASSERT_EQ(q->GetRunSpeedProps(props.put()), S_OK);
  qx::ComPtr<IZeltCommon_ObjectRefArray> propList;
  ASSERT_EQ(props->QueryInterface(IID_IZeltCommon_ObjectRefArray, propList.put_void()), S_OK);
  EXPECT_EQ(propList->GetCount(), 2u);

  // An empty request gives an empty list.
  ASSERT_EQ(q->Reset(), S_OK);
  result.reset();
  ASSERT_EQ(q->BuildSignals({}, result.put()), S_OK);
  EXPECT_TRUE(signalsOf(result.get()).empty());
}

// Uses the same kind of rows as the list test but expects the opposite choice: a single wave keeps
// the first data row, {1, 1}, and reports that row's key. Its speed also stays in the stored unit,
// 1800, where the list converts to 30 Hz.
TEST_P(SignalQueries, SingleWaveKeepsFirstRowThreeSyncsAndStoredUnit) {
  addTacho(u"Tacho", kTachoKey, kTachoNumber, kRpmSetting, kUnitRpm);
  LONG firstData = 0;
  LONG me = measurement(kT0, FloatBytes({1, 1}), &firstData);
  LONG pe2 = data->pointEvent(kPointKey, kMachineKey, kT0, kElementKey);
  data->linkMachinePoint(me, pe2);
  addData(pe2, FloatBytes({2, 2, 2}));
  sync(firstData, 0, 9, {1});
  for (LONG n = 1; n <= 4; ++n) sync(firstData, 10, n, {static_cast<uint32_t>(n)});
  runSpeed(me, kTachoKey, kRpmSetting, 1800, kT0);
  ASSERT_FALSE(data->failed()) << data->lastError();

  auto q = query<WaveQuery>(wave);
  qx::ComPtr<IUnknown> result;
  ASSERT_EQ(q->BuildSignals({me}, result.put()), S_OK);
  qx::ComPtr<IZeltDict_Wave2> w;
  ASSERT_EQ(result->QueryInterface(IID_IZeltDict_Wave2, w.put_void()), S_OK);
  qx::ComPtr<IDispatch> d;
  ASSERT_EQ(w->get_WaveData(d.put()), S_OK);
  qx::ComPtr<IZeltDict_DataArray> array;
  ASSERT_EQ(d->QueryInterface(IID_IZeltDict_DataArray, array.put_void()), S_OK);
  qx::ComPtr<IDispatch> floats;
  ASSERT_EQ(array->get_AsFloat(VARIANT_FALSE, floats.put()), S_OK);
  EXPECT_EQ(FloatsOf(floats.get()), (std::vector<float>{1, 1}));
  qx::ComPtr<IDispatch> attrsDisp;
  ASSERT_EQ(array->get_Attributes(attrsDisp.put()), S_OK);
  qx::ComPtr<IZeltDict_DataAttributes> attrs;
  ASSERT_EQ(attrsDisp->QueryInterface(IID_IZeltDict_DataAttributes, attrs.put_void()), S_OK);
  LONG eventId = 0, dataId = 0, contextId = 0;
  DATE when = 0;
  attrs->get_EventId(&eventId);
  attrs->get_DataId(&dataId);
  attrs->get_ContextId(&contextId);
  attrs->get_DataTime(&when);
  EXPECT_EQ(eventId, me);
  EXPECT_EQ(dataId, firstData);
  EXPECT_EQ(contextId, kPointKey);
  // An OLE DATE of 40000 lies in 2009 and the event in 2022, so this catches a time left at zero
  // without depending on exact rounding.
  EXPECT_GT(when, 40000.0);
  // The row with precision 0 and tachometer 9 was inserted first. If it took a channel, the
  // numbers here would be shifted by one.
  for (LONG i = 1; i <= 3; ++i) {
    qx::ComPtr<IDispatch> s;
    ASSERT_EQ(w->get_SyncData(i, s.put()), S_OK);
    qx::ComPtr<IZeltDict_SynhroWave_Data> sd;
    ASSERT_TRUE(s && SUCCEEDED(s->QueryInterface(IID_IZeltDict_SynhroWave_Data, sd.put_void())));
    LONG tacho = 0, resolution = 0;
    sd->get_TachoNum(&tacho);
    sd->get_Resolution(&resolution);
    EXPECT_EQ(tacho, i);
    EXPECT_EQ(resolution, 10);
  }
  qx::ComPtr<IDispatch> speedsDisp;
  ASSERT_EQ(w->get_RunSpeedsData(speedsDisp.put()), S_OK);
  qx::ComPtr<IZeltCommon_ObjectRefArray> speeds;
  ASSERT_EQ(speedsDisp->QueryInterface(IID_IZeltCommon_ObjectRefArray, speeds.put_void()), S_OK);
  ASSERT_EQ(speeds->GetCount(), 1u);
  qx::ComPtr<IZeltDict_Parameter> p;
  ASSERT_EQ(speeds->getAt(0, IID_IZeltDict_Parameter, p.put_void()), S_OK);
  float value = 0;
  EXPECT_EQ(p->get_ParamData(&value), S_OK);
  EXPECT_FLOAT_EQ(value, 1800.0f);  // single signal: the stored unit

  // Reset clears the speed; an event without a data row fails and hands nothing out.
  ASSERT_EQ(q->Reset(), S_OK);
  // p was obtained before the Reset, so this shows that the query clears the parameter object it
  // handed out. S_FALSE means that it holds no value.
  EXPECT_EQ(p->get_ParamData(&value), S_FALSE);
  LONG empty = data->machineEvent(kMachineKey, kT0 + kDay);
  // An address that is never used, only compared. It proves that a failed call leaves the output
  // alone and does not even write null. It is a raw pointer because a ComPtr would try to release
  // it.
  IUnknown* untouched = reinterpret_cast<IUnknown*>(0x1);
  EXPECT_EQ(q->BuildSignals({empty}, &untouched), E_FAIL);
  EXPECT_EQ(untouched, reinterpret_cast<IUnknown*>(0x1));
}

TEST_P(SignalQueries, OrbitChannelGivesSpeedsInHz) {
  addTacho(u"Tacho", kTachoKey, kTachoNumber, kRpmSetting, kUnitRpm);
  LONG me = measurement(kT0, FloatBytes({1}));
  runSpeed(me, kTachoKey, kRpmSetting, 3000, kT0);
  ASSERT_FALSE(data->failed()) << data->lastError();
  auto q = query<OrbitChannelQuery>(wave);
  qx::ComPtr<IUnknown> nothing;
  // For an orbit channel BuildSignals succeeds without a result object; the data comes from
  // LoadChannel and the speeds from runSpeedList().
  EXPECT_EQ(q->BuildSignals({me}, nothing.put()), S_OK);
  EXPECT_FALSE(nothing);
  qx::ComPtr<IDispatch> d;
  ASSERT_EQ(q->LoadChannel(me, d), S_OK);
  EXPECT_TRUE(d);
  qx::ComPtr<IZeltDict_Parameter> p;
  ASSERT_EQ(q->runSpeedList()->getAt(0, IID_IZeltDict_Parameter, p.put_void()), S_OK);
  float value = 0;
  EXPECT_EQ(p->get_ParamData(&value), S_OK);
  // 3000 rpm / 60 = 50 Hz.
  EXPECT_FLOAT_EQ(value, 50.0f);
  // The description names the unit the values come in.
  qx::ComPtr<IDispatch> propsDisp;
  ASSERT_EQ(p->get_ParamProperties(propsDisp.put()), S_OK);
  qx::ComPtr<IZeltDict_ParamProp> props;
  ASSERT_EQ(propsDisp->QueryInterface(IID_IZeltDict_ParamProp, props.put_void()), S_OK);
  qx::ComPtr<IEN_UNIT_TYPES> unit;
  ASSERT_EQ(props->get_UnitType(unit.put()), S_OK);
  ULONG u = 0;
  unit->OLE_GetValue(&u);
  // The tachometer was set up in rpm, so the unit in the description must have been changed
  // together with the value.
  EXPECT_EQ(u, static_cast<ULONG>(kUnitHz));
}

// No tachometer is added here, so a query has no run-speed keys and must leave out that statement
// altogether. A spectrum needs no synchronisation statement either, which leaves the data
// statement alone.
TEST_P(SignalQueries, SpectrumVariantsWithoutSpeedParametersReadNoSpeeds) {
  LONG me = measurement(kT0, FloatBytes({4, 5}), nullptr, false);
  ASSERT_FALSE(data->failed()) << data->lastError();
  auto single = query<SpectrumQuery>(spectrum);
  EXPECT_EQ(listEvents(*single), std::vector<LONG>{me});
  // Removes the listing's statement from the record so that the count below covers only
  // BuildSignals.
  single->clearStatements();
  qx::ComPtr<IUnknown> result;
  ASSERT_EQ(single->BuildSignals({me}, result.put()), S_OK);
  qx::ComPtr<IZeltDict_Spectrum2> s;
  ASSERT_EQ(result->QueryInterface(IID_IZeltDict_Spectrum2, s.put_void()), S_OK);
  ASSERT_EQ(single->statements().size(), 1u);  // the data statement only
  EXPECT_NE(single->statements()[0].find(u"TSPECTRUM_DATA sd"), std::u16string::npos);

  auto list = query<SpectrumListQuery>(spectrum);
  result.reset();
  ASSERT_EQ(list->BuildSignals({me}, result.put()), S_OK);
  auto rows = signalsOf(result.get());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].samples, (std::vector<float>{4, 5}));
  // The record was not cleared for this query, so the count of 1 also shows that Bind leaves no
  // statement in it.
  EXPECT_EQ(list->statements().size(), 1u);
}

TEST_P(SignalQueries, CorruptBlobFailsAndHandsNothingOut) {
  // Five bytes are not a whole number of four-byte floats, so the blob cannot be turned into
  // samples.
  LONG me = measurement(kT0, {1, 2, 3, 4, 5});
  ASSERT_FALSE(data->failed()) << data->lastError();
  // Runs the single and the list variant, since both have to refuse the blob. The number streamed
  // into the check tells which one failed.
  for (int variant = 0; variant < 2; ++variant) {
    std::unique_ptr<SignalQuery> q;
    if (variant == 0)
      q = query<WaveQuery>(wave);
    else
      q = query<WaveListQuery>(wave);
    IUnknown* untouched = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(q->BuildSignals({me}, &untouched), HRESULT_FROM_WIN32(ERROR_INVALID_DATA)) << variant;
    EXPECT_EQ(untouched, reinterpret_cast<IUnknown*>(0x1));
  }
}

// Asks for 3000 keys of which only 5 exist, to check that results from the separate statements are
// joined and that keys are bound as parameters, not written into the text.
TEST_P(SignalQueries, ThreeThousandKeysAreBoundInSeveralStatements) {
  addTacho(u"Tacho", kTachoKey, kTachoNumber, kHzSetting, kUnitHz);
  std::vector<LONG> events;
  for (int i = 0; i < 5; ++i) {
    LONG me = measurement(kT0 + i, FloatBytes({static_cast<float>(i)}));
    runSpeed(me, kTachoKey, kHzSetting, 10 + i, kT0 + i);
    events.push_back(me);
  }
  ASSERT_FALSE(data->failed()) << data->lastError();
  std::vector<LONG> keys;
  for (LONG k = 100000; keys.size() < 2995; ++k) keys.push_back(k);
  // Positions 1200 to 1204 lie in the third part of 500 keys, so the existing events are found
  // neither at the start nor at the end of the request.
  keys.insert(keys.begin() + 1200, events.begin(), events.end());
  ASSERT_EQ(keys.size(), 3000u);
  auto q = query<WaveListQuery>(wave);
  q->clearStatements();
  qx::ComPtr<IUnknown> result;
  ASSERT_EQ(q->BuildSignals(keys, result.put()), S_OK);
  auto rows = signalsOf(result.get());
  ASSERT_EQ(rows.size(), 5u);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].samples, std::vector<float>{static_cast<float>(i)});
    ASSERT_EQ(rows[i].speeds.size(), 1u);
    EXPECT_FLOAT_EQ(rows[i].speeds[0].second, 10.0f + static_cast<float>(i));
  }
  // Data, sync and run-speed statements: six parts of 500 keys for data and speeds, one sync.
  EXPECT_EQ(q->statements().size(), 6u + 1u + 6u);
  for (const auto& s : q->statements()) EXPECT_EQ(s.find(u"100000"), std::u16string::npos);
  // A long-lived query keeps only its last statements, not one more text per call.
  for (int i = 0; i < 5; ++i) {
    qx::ComPtr<IUnknown> again;
    ASSERT_EQ(q->BuildSignals(keys, again.put()), S_OK);
  }
  // By now 6 * 13 = 78 statements have run since the record was cleared, so the check means
  // something only while kKeptStatements is not above 78.
  EXPECT_EQ(q->statements().size(), q->kKeptStatements);
}

TEST_P(SignalQueries, TimeWindowLimitsRowsAndTheSignalState) {
  addTacho(u"Tacho", kTachoKey, kTachoNumber, kHzSetting, kUnitHz);
  LONG before = measurement(at(2025, 3, 4), FloatBytes({1}));
  LONG inside = measurement(at(2025, 3, 6), FloatBytes({2}));
  LONG latest = measurement(at(2025, 3, 10), FloatBytes({3}));
  // The speeds share a time inside the window on purpose. The run-speed statement compares the
  // time of the machine event, not of the tachometer's point event, so the events outside the
  // window still contribute nothing.
  for (LONG me : {before, inside, latest}) runSpeed(me, kTachoKey, kHzSetting, 5, at(2025, 3, 6));
  ASSERT_FALSE(data->failed()) << data->lastError();
  storeWindow(2, at(2025, 3, 5), at(2025, 3, 7));
  auto q = query<WaveListQuery>(wave);
  EXPECT_EQ(listEvents(*q), std::vector<LONG>{inside});
  LONG state = -1;
  q->GetSignalState(&state);
  EXPECT_EQ(state, 0);  // the window ends before the latest measurement
  qx::ComPtr<IUnknown> result;
  // Events are requested by key here, yet the window still applies and leaves one of the three.
  ASSERT_EQ(q->BuildSignals({before, inside, latest}, result.put()), S_OK);
  auto rows = signalsOf(result.get());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ident, inside);
  EXPECT_EQ(rows[0].speeds.size(), 1u);

  // The same query is used without a new Bind. The window now reaches past 10 March, so the latest
  // event is listed and the signal state is reported again.
  storeWindow(2, at(2025, 3, 5), at(2025, 3, 12));
  EXPECT_EQ(listEvents(*q), (std::vector<LONG>{latest, inside}));
  q->GetSignalState(&state);
  EXPECT_EQ(state, kSignalState);

  // Mode 1: all data, no condition and no t1/t2.
  storeWindow(1, at(2025, 3, 5), at(2025, 3, 5));
  EXPECT_EQ(listEvents(*q), (std::vector<LONG>{latest, inside, before}));
  EXPECT_EQ(q->statements().back().find(u":t1"), std::u16string::npos);
}

// Fixes the statements character by character, including double blanks and the numbering of the
// parameters. The number passed in sets how many :k placeholders appear, so 2 gives :k0 and :k1;
// true adds the conditions on :t1 and :t2.
TEST_P(SignalQueries, StatementTexts) {
  addTacho(u"Tacho", kTachoKey, kTachoNumber, kHzSetting, kUnitHz);
  auto wq = query<WaveListQuery>(wave);
  auto sq = query<SpectrumQuery>(spectrum);
  struct Case {
    std::u16string text;
    std::u16string expected;
  };
  for (const Case& c : std::vector<Case>{
           {wq->DataStatementText(2),
            u"select me.MACHINE_EVENT_ID ,pe.point_event_time AS measure_time, wd.WAVE_DATA as data ,wd.WAVE_DATA_ID "
            u"as data_id FROM TMACHINE_EVENTS me, TPOINT_EVENTS pe, TMACHINE_POINT_EVENT_LINKS mpe, TWAVE_VALUES wv, "
            u"TWAVE_DATA wd WHERE ( me.MACHINE_EVENT_ID IN( :k0, :k1 ) ) AND ( me.MACHINE_EVENT_ID = "
            u"mpe.MACHINE_EVENT_ID ) AND ( mpe.POINT_EVENT_ID = pe.POINT_EVENT_ID ) AND ( mpe.POINT_EVENT_ID = "
            u"wv.POINT_EVENT_ID ) AND ( wv.WAVE_DATA_ID = wd.WAVE_DATA_ID ) AND ( pe.sub_machine_id = :p2 ) AND ( "
            u"pe.machine_id = :p3 ) AND ( pe.point_setting_id = :p4 ) AND( wv.wave_setting_id =  :p5) "},
           {sq->DataStatementText(1),
            u"select me.MACHINE_EVENT_ID ,pe.point_event_time AS measure_time, sd.SPECTRUM_DATA as data "
            u",sd.SPECTRUM_DATA_ID as data_id FROM TMACHINE_EVENTS me, TPOINT_EVENTS pe, TMACHINE_POINT_EVENT_LINKS "
            u"mpe, TSPECTRUM_VALUES sv, TSPECTRUM_DATA sd WHERE ( me.MACHINE_EVENT_ID IN( :k0 ) ) AND ( "
            u"me.MACHINE_EVENT_ID = mpe.MACHINE_EVENT_ID ) AND ( mpe.POINT_EVENT_ID = pe.POINT_EVENT_ID ) AND ( "
            u"mpe.POINT_EVENT_ID = sv.POINT_EVENT_ID ) AND ( sv.SPECTRUM_DATA_ID = sd.SPECTRUM_DATA_ID ) AND ( "
            u"pe.sub_machine_id = :p2 ) AND ( pe.machine_id = :p3 ) AND ( pe.point_setting_id = :p4 ) AND( "
            u"sv.spectrum_setting_id =  :p5) "},
           {wq->RunSpeedStatementText(1, true),
            u"select me.MACHINE_EVENT_ID, pv.PARAM_VALUE_ID as data_id, pv.POINT_EVENT_ID as event_id, "
            u"pv.param_value  as data, pv.param_setting_id as setting_id FROM TMACHINE_EVENTS me, TPOINT_EVENTS pe, "
            u"TMACHINE_POINT_EVENT_LINKS mpe, TPARAM_VALUES pv WHERE ( me.MACHINE_EVENT_ID IN( :k0 ) ) AND ( "
            u"me.MACHINE_EVENT_ID = mpe.MACHINE_EVENT_ID ) AND ( mpe.POINT_EVENT_ID = pe.POINT_EVENT_ID ) AND ( "
            u"mpe.POINT_EVENT_ID = pv.POINT_EVENT_ID ) AND ( pv.param_setting_id  IN(:s0) )  AND ( me.event_time "
            u">=:t1) AND ( me.event_time <=:t2)"},
           {wq->SyncStatementText(2),
            u" SELECT   sd.sync_data AS data,   sd.count AS count,   sd.time_precision AS time_precision,   "
            u"sd.rev_number AS rev_number,   sd.point_number AS point_number,   sd.point_setting_id AS point_db_id,    "
            u"sd.wave_data_id as data_id  FROM  tsync_data sd  WHERE ( sd.wave_data_id  IN(:k0, :k1) ) ORDER BY "
            u"data_id"},
           {sq->ListStatementText(true),
            u"select me.MACHINE_EVENT_ID,pe.point_event_time AS measure_time, pe.comment, sv.spectrum_data_id AS "
            u"data_id FROM TPOINT_EVENTS pe, TMACHINE_EVENTS me, TMACHINE_POINT_EVENT_LINKS mpe, TSPECTRUM_VALUES sv "
            u"WHERE ( me.MACHINE_EVENT_ID = mpe.MACHINE_EVENT_ID ) AND ( mpe.point_event_id = sv.point_event_id ) "
            u"AND ( mpe.POINT_EVENT_ID = pe.POINT_EVENT_ID ) AND ( pe.sub_machine_id = :p1 ) AND ( pe.machine_id = "
            u":p2 ) AND ( pe.point_setting_id = :p3 ) AND ( sv.spectrum_setting_id =  :p4) AND ( me.event_time "
            u">=:t1)  AND ( me.event_time <=:t2) ORDER BY pe.point_event_time  DESC"}})
    EXPECT_EQ(arvtest::u8(c.text), arvtest::u8(c.expected));
}

TEST_P(SignalQueries, FailedConversionWritesNothing) {
  // The setting has to be in rpm: a value for a setting in Hz is written unchanged and would not
  // need the math library.
  addTacho(u"Tacho", kTachoKey, kTachoNumber, kRpmSetting, kUnitRpm);
  LONG me = measurement(kT0, FloatBytes({1}));
  ASSERT_FALSE(data->failed()) << data->lastError();
  // Declared before the query, so it is destroyed after it; the context only points to it.
  qx::dao::ZeltMath missing(MissingMathLibrary());
  context.math = &missing;
  auto q = query<WaveListQuery>(wave);
  listEvents(*q);
  HRESULT hr = q->SetRunSpeed(me, kTachoNumber, 10.0f);
  EXPECT_TRUE(FAILED(hr));
  // The one point event is that of the measurement. The conversion must therefore fail before
  // anything is inserted and before a recalculation is requested.
  EXPECT_EQ(count(u"SELECT COUNT(*) AS n FROM tpoint_events"), 1);
  EXPECT_EQ(count(u"SELECT COUNT(*) AS n FROM tparam_values"), 0);
  EXPECT_TRUE(machineObject->service->requests.empty());
}

// ---- Writing a rotation speed ----

TEST_P(SignalQueries, WriteInsertsOnceThenUpdatesAndAsksForRecalculation) {
  addTacho(u"Tacho", kTachoKey, kTachoNumber, kRpmSetting, kUnitRpm);
  // The extra 5 ticks return in the literal ...0005 below, which shows that the new point event
  // takes the time of the event exactly, with no rounding on the way.
  LONG me = measurement(kT0 + 5, FloatBytes({1}));
  ASSERT_FALSE(data->failed()) << data->lastError();
  auto q = query<WaveListQuery>(wave);
  listEvents(*q);

  EXPECT_EQ(q->SetRunSpeed(me, 99, 10.0f), E_FAIL);  // unknown point number
  // 10 Hz is stored as 10 * 60 = 600 in the unit of the setting, rpm.
  EXPECT_EQ(q->SetRunSpeed(me, kTachoNumber, 10.0f), S_OK);
  EXPECT_EQ(count(u"SELECT COUNT(*) AS n FROM tpoint_events WHERE point_setting_id = 12 AND machine_id = 7 AND "
                  u"sub_machine_id = 3 AND point_event_time = 133000000000000005 AND point_event_group_index IS NULL "
                  u"AND point_event_synchro_index = 0"),
            1);
  // Type 4 is the link that SetRunSpeed writes. The link of the measurement is of another type and
  // is not counted.
  EXPECT_EQ(count(u"SELECT COUNT(*) AS n FROM tmachine_point_event_links WHERE link_type_id = 4"), 1);
  EXPECT_EQ(count(u"SELECT COUNT(*) AS n FROM tparam_values WHERE param_setting_id = 501 AND param_value = 600 AND "
                  u"param_group_index IS NULL AND comment IS NULL"),
            1);
  EXPECT_EQ(q->SetRunSpeed(me, kTachoNumber, 20.0f), S_OK);
  // One point event from the measurement and one from the first write. The second write must add
  // none, and it replaces 600 by 20 * 60 = 1200 in the same value row.
  EXPECT_EQ(count(u"SELECT COUNT(*) AS n FROM tpoint_events"), 2);
  EXPECT_EQ(count(u"SELECT COUNT(*) AS n FROM tparam_values WHERE param_value = 1200"), 1);
  EXPECT_EQ(count(u"SELECT COUNT(*) AS n FROM tparam_values"), 1);
  // One request for each successful write. The call with the unknown point number 99 must not have
  // sent one.
  ASSERT_EQ(machineObject->service->requests.size(), 2u);
  EXPECT_EQ(machineObject->service->requests[1], std::vector<LONG>{me});

  // The value reads back in Hz.
  ASSERT_EQ(q->Reset(), S_OK);
  qx::ComPtr<IUnknown> result;
  ASSERT_EQ(q->BuildSignals({me}, result.put()), S_OK);
  auto rows = signalsOf(result.get());
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].speeds.size(), 1u);
  EXPECT_FLOAT_EQ(rows[0].speeds[0].second, 20.0f);

  // An event missing from the last listing cannot get a new point event.
  LONG unlisted = data->machineEvent(kMachineKey, kT0 + kDay);
  EXPECT_EQ(q->SetRunSpeed(unlisted, kTachoNumber, 1.0f), E_FAIL);
  EXPECT_EQ(count(u"SELECT COUNT(*) AS n FROM tpoint_events"), 2);
}

TEST_P(SignalQueries, WriteUpdatesAValueFoundAtAnotherPointEvent) {
  addTacho(u"Tacho", kTachoKey, kTachoNumber, kHzSetting, kUnitHz);
  LONG me = measurement(kT0, FloatBytes({1}));
  // The value stands at the measured point's own point event.
  LONG pe = data->pointEvent(kPointKey, kMachineKey, kT0, kElementKey);
  data->linkMachinePoint(me, pe);
  data->paramValue(kHzSetting, pe, 3);
  ASSERT_FALSE(data->failed()) << data->lastError();
  auto q = query<WaveListQuery>(wave);
  listEvents(*q);
  LONG valueKey = 0;
  // The search covers the point events linked to the machine event, so it finds a value that does
  // not stand at the tachometer.
  EXPECT_EQ(q->FindExistingRunSpeedValue(me, kTachoNumber, &valueKey), S_OK);
  EXPECT_GT(valueKey, 0);
  EXPECT_EQ(q->SetRunSpeed(me, kTachoNumber, 7.5f), S_OK);  // Hz: written unchanged
  EXPECT_EQ(count(u"SELECT COUNT(*) AS n FROM tparam_values WHERE param_value = 7.5"), 1);
  // Both point events were created by the test itself. A third would mean that the write had
  // inserted at the tachometer and not updated the existing value.
  EXPECT_EQ(count(u"SELECT COUNT(*) AS n FROM tpoint_events"), 2);
}

// The query's connection, which lets another writer write once, in full, when the query starts
// its write transaction.
class WriterBetween final : public qx::ComObject<WriterBetween, IARVConnection> {
 public:
  // A plain pointer that holds no reference, so the real connection must outlive this object.
  IARVConnection* target = nullptr;
  std::function<void()> before;
  HRESULT GetSharedReadOnlyTransaction(IARVTransaction** pp) override { return target->GetSharedReadOnlyTransaction(pp); }
  HRESULT StartTransaction(IARVTransaction** pp) override {
    // Empties the member before calling the function, so it runs once even if another transaction
    // is started meanwhile. It finishes before the real StartTransaction, so the other writer's
    // transaction is complete when this one begins.
    if (auto f = std::exchange(before, nullptr)) f();
    return target->StartTransaction(pp);
  }
  HRESULT Reserved5() override { return target->Reserved5(); }
  HRESULT Reserved6() override { return target->Reserved6(); }
  HRESULT StartTransactionEx(REFCLSID c, REFIID i, void** pp) override { return target->StartTransactionEx(c, i, pp); }
};

// Two writers of the same event's rotation speed at once: the second updates the value the first
// wrote, and no second value row stands beside it.
TEST_P(SignalQueries, AValueWrittenMeanwhileIsUpdated) {
  addTacho(u"Tacho", kTachoKey, kTachoNumber, kHzSetting, kUnitHz);
  LONG me = measurement(kT0, FloatBytes({1}));
  ASSERT_FALSE(data->failed()) << data->lastError();
  auto other = query<WaveListQuery>(wave);
  listEvents(*other);
  auto between = qx::makeObject<WriterBetween>();
  between->target = conn_.get();
  // Constructed by hand because the query helper passes conn_ directly, and this query has to go
  // through the connection in between. The other query keeps using conn_.
  auto q = std::make_unique<WaveListQuery>(container.get(), between.get(), source.get(), point, wave, context);
  ASSERT_EQ(q->Bind(), S_OK);
  listEvents(*q);
  // Runs inside the SetRunSpeed call below, when it starts its transaction. At the time of both
  // listings there was no value yet, so q must look for one again within its transaction; relying
  // on an earlier search would insert a second row.
  between->before = [&] { EXPECT_EQ(other->SetRunSpeed(me, kTachoNumber, 10.0f), S_OK); };
  EXPECT_EQ(q->SetRunSpeed(me, kTachoNumber, 20.0f), S_OK);
  // An empty function proves that the other write really took place, without which the counts
  // below would show nothing about two writers.
  EXPECT_FALSE(between->before);
  EXPECT_EQ(count(u"SELECT COUNT(*) AS n FROM tparam_values"), 1);
  EXPECT_EQ(count(u"SELECT COUNT(*) AS n FROM tparam_values WHERE param_value = 20"), 1);
  EXPECT_EQ(count(u"SELECT COUNT(*) AS n FROM tmachine_point_event_links WHERE link_type_id = 4"), 1);
}

TEST_P(SignalQueries, FailedLinkInsertLeavesNothingBehind) {
  addTacho(u"Tacho", kTachoKey, kTachoNumber, kHzSetting, kUnitHz);
  LONG me = measurement(kT0, FloatBytes({1}));
  ASSERT_FALSE(data->failed()) << data->lastError();
  // The trigger makes the database refuse the link that SetRunSpeed writes. PostgreSQL needs a
  // separate function for it, while SQLite takes the condition and the body in the trigger itself.
  // The test on link type 4 keeps other links unaffected.
  if (pg()) {
    exec(conn_.get(),
         u"CREATE FUNCTION refuse_link() RETURNS trigger AS $$ BEGIN IF NEW.link_type_id = 4 THEN RAISE EXCEPTION "
         u"'refused'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
    exec(conn_.get(),
         u"CREATE TRIGGER refuse_link BEFORE INSERT ON tmachine_point_event_links FOR EACH ROW EXECUTE FUNCTION "
         u"refuse_link()");
  } else {
    exec(conn_.get(),
         u"CREATE TRIGGER refuse_link BEFORE INSERT ON tmachine_point_event_links WHEN NEW.link_type_id = 4 BEGIN "
         u"SELECT RAISE(ABORT, 'refused'); END");
  }
  auto q = query<WaveListQuery>(wave);
  listEvents(*q);
  EXPECT_TRUE(FAILED(q->SetRunSpeed(me, kTachoNumber, 5.0f)));
  // Only the measurement's point event remains. Whatever the write had already inserted in its
  // transaction must have been rolled back, and no recalculation may be requested for it.
  EXPECT_EQ(count(u"SELECT COUNT(*) AS n FROM tpoint_events"), 1);
  EXPECT_EQ(count(u"SELECT COUNT(*) AS n FROM tparam_values"), 0);
  EXPECT_TRUE(machineObject->service->requests.empty());
}

}  // namespace

// The TEST_P bodies above run only for the parameters supplied by an instantiation, so without
// this line none of them would be executed.
ARV_INSTANTIATE(SignalQueries);
