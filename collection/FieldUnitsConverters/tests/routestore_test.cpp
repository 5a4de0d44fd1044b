// The route data store over a simulated plant tree (templates of the data classes in fake
// storages): the set header, the numbers and names of plant objects, machines and point records,
// point headers and the wave, band and parameter items.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <cmath>
#include <cstring>
#include <string>

#include "FieldUnits/converters.h"
#include "FieldUnits/routes.h"
#include "ZeltDict_DomainObjects/dataarray.h"
#include "ZeltDict_DomainObjects/measure.h"
#include "ZeltDict_DomainObjects/point.h"
#include "converter.h"
#include "SurveySerial/SurveySerial.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltDict_DomainObjects/states.h"
#include "ZeltDict_DomainObjects/wave.h"
#include "fixtures.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "routestore.h"
#include "qx/fakes/onlinedevice.h"
#include "qxcontsup/txtstruct.h"
#include "qxcollectors/portabledev.h"
#include "qxcollectors/inspexchange.h"

namespace fuconv_test {
namespace {

using fuconv::EvData;
using fuconv::TRouteDataStore;

// Reads a fixed-width field up to its first zero or to the given width, whichever comes first, so
// a field without a terminator never makes it run past the end. A terminator written too early
// shows up as a shorter string.
std::u16string text(const WCHAR* field, size_t width) {
  std::u16string out;
  for (size_t i = 0; i < width && field[i]; ++i) out.push_back(field[i]);
  return out;
}

// Splits a 64-bit tick count into the two halves of a FILETIME: the first cast drops the upper 32
// bits, the shift delivers them. For example 0x1'8000'0000 becomes high 1 and low 0x80000000.
FILETIME at(uint64_t t) { return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}; }

// Builds a small plant tree for the tests: Plant 12, Station 5, Shop 7, Pump 300 and the point 1V
// with one wave below it. The object ids stay in members, so a test can hang further nodes into
// the tree. The later fixtures derive from this one and extend its SetUp and TearDown.
class RouteStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    registerComponents({"ZeltValueObjects", "ZeltDict_DomainObjects", "qxdatcls", "SurveySerial"});
  }
  void SetUp() override {
    plant_ = node(env_.container->root(), u"Plant", CLSID_PlantNode, u"12");
    // The code has blanks on both sides, and the header test still expects the number 5 from it.
    station_ = node(plant_, u"Station", CLSID_StationNode, u" 5 ");
    shop_ = node(station_, u"Shop", CLSID_SegmentNode, u"7");
    machine_ = node(shop_, u"Pump", CLSID_MachineNode, u"300");
    point_ = point(machine_, u"1V", 11, 10);
  }
  void TearDown() override { storages_.clear(); }

  // Adds an object to the container and gives it a storage whose template holds its name and text
  // code, which is where the store's numbers and names come from. An object added with the
  // container's add() alone has no such storage, and the tests use that for objects that do not
  // open.
  OBJID node(const OBJID& parent, const char16_t* name, const CLSID& cls, const char16_t* code) {
    const OBJID id = env_.container->add(parent, name, cls);
    auto s = qx::makeObject<qx::fakes::FakeTemplateStorage>();
    if (auto* t = s->make<IStructTemplate>(CLSID_PlantTemplate, IID_IStructTemplate)) {
      t->SetName(name);
      t->SetTextCode(code);
    }
    // The container gets a plain interface pointer here; the fixture keeps a counted reference of
    // its own in storages_ until TearDown.
    env_.container->setInstance(id, static_cast<IDataStorage*>(s.get()));
    storages_.push_back(s);
    return id;
  }
  // Adds a one-channel point together with a wave below it. The direction is stored twice, as the
  // id in the point template and as the direction of channel 0 in the point properties, and both
  // must agree because the tests read one or the other. Each call pushes two storages, first the
  // point's and then the wave's.
  OBJID point(const OBJID& parent, const char16_t* suffix, LONG number, LONG direction) {
    const OBJID id = env_.container->add(parent, suffix, CLSID_PointNode);
    auto s = qx::makeObject<qx::fakes::FakeTemplateStorage>();
    s->make<IPtLinkTemplate>(CLSID_PtLinkTemplate, IID_IPtLinkTemplate)->GetPtr()->point_number = number;
    auto* pt = s->make<IPointTemplate>(CLSID_PointTemplate, IID_IPointTemplate);
    pt->GetPtr()->direction_type_id = direction;
    pt->SetTextCode(suffix);
    auto* props = s->make<IZeltDict_PointProp>(CLSID_PointProp, IID_IZeltDict_PointProp);
    props->put_Channels(1);
    qx::ComPtr<IEN_DIRECTION_TYPES> d;
    CoCreateInstance(CLSID_EN_DIRECTION_TYPES, nullptr, CLSCTX_INPROC_SERVER, IID_IEN_DIRECTION_TYPES, d.put_void());
    d->OLE_SetValue(static_cast<ULONG>(direction));
    props->put_Direction(0, d.get());
    env_.container->setInstance(id, static_cast<IDataStorage*>(s.get()));
    storages_.push_back(s);
    // Each call overwrites wave_, so the member names the wave of the point made last. A test that
    // needs the wave of point_ must use it before it adds another point.
    wave_ = env_.container->add(id, u"Wave", CLSID_RetentionWave);
    auto ws = qx::makeObject<qx::fakes::FakeTemplateStorage>();
    WAVEREC_tag* w = ws->make<IWaveTemplate>(CLSID_WaveTemplate, IID_IWaveTemplate)->GetPtr();
    w->unit_type_id = 102;
    // The record keeps a requested and a system value for both frequency and samples: 1000 against
    // 1250 Hz and 1024 against 2048 samples. Different numbers let the wave item test tell which
    // one lands in which field.
    w->high_frequency = 1000;
    w->samples = 1024;
    w->high_frequency_system = 1250;
    w->samples_system = 2048;
    w->average_type_id = 2;
    w->average_attenuation = 0.5f;
    w->average_number = 4;
    w->average_sync_type_id = 3;
    // The settings the route's waves have (8192 samples up to 1000 Hz in mm/s).
    auto* settings = ws->make<IZeltDict_WaveProp2>(CLSID_WaveProp, IID_IZeltDict_WaveProp2);
    settings->put_Samples(8192);
    settings->put_HighFrequency(1000.0f);
    qx::ComPtr<IEN_UNIT_TYPES> u;
    CoCreateInstance(CLSID_EN_UNIT_TYPES, nullptr, CLSCTX_INPROC_SERVER, IID_IEN_UNIT_TYPES, u.put_void());
    u->OLE_SetValue(102);
    settings->put_UnitType(u.get());
    qx::ComPtr<IZeltDict_Averaging> averaging;
    CoCreateInstance(CLSID_Averaging, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_Averaging, averaging.put_void());
    qx::ComPtr<IEN_AVERAGE_TYPE> linear;
    CoCreateInstance(CLSID_EN_AVERAGE_TYPE, nullptr, CLSCTX_INPROC_SERVER, IID_IEN_AVERAGE_TYPE, linear.put_void());
    // The properties say average type 1 while the record above says 2. The wave item test expects
    // 2, which shows that the item takes its averaging from the record and not from these
    // properties.
    linear->OLE_SetValue(1);
    averaging->put_AverageType(linear.get());
    settings->put_Averaging(averaging.get());
    env_.container->setInstance(wave_, static_cast<IDataStorage*>(ws.get()));
    storages_.push_back(ws);
    return id;
  }
  // Runs the call and hands back the EvData it throws, so a test can look at its code, message and
  // stage. If nothing is thrown the result carries S_OK, and a comparison with an error code then
  // fails instead of passing unnoticed. Exceptions of other types go on to the test framework.
  template <class F>
  static EvData raised(F&& f) {
    try {
      f();
    } catch (const EvData& e) {
      return e;
    }
    return EvData(0, S_OK, 0, 0);
  }

  // Declared before the storages and therefore destroyed after them, so the container outlives the
  // references held below.
  Surroundings env_;
  std::vector<qx::ComPtr<qx::fakes::FakeTemplateStorage>> storages_;
  OBJID plant_{}, station_{}, shop_{}, machine_{}, point_{}, wave_{};
};

TEST_F(RouteStore, TheHeaderOfAShopWithAndWithoutStation) {
  TRouteDataStore store(env_.container.get());
  ASSERT_TRUE(store.inspection());
  ASSERT_EQ(store.SetHeader(shop_), S_OK);
  const TInspection2_struct& r = *store.setRecord();
  // The names shift by one level: the plant node fills the company fields, the station fills the
  // plant fields, and the shop keeps its own.
  EXPECT_EQ(r.CompanyID, 12u);
  EXPECT_EQ(r.PlantID, 5u);
  EXPECT_EQ(r.ShopID, 7u);
  EXPECT_EQ(text(r.CompanyName, 255), u"Plant");
  EXPECT_EQ(text(r.PlantName, 255), u"Station");
  EXPECT_EQ(text(r.ShopName, 255), u"Shop");
  EXPECT_EQ(r.CodePage, 65001u);
  EXPECT_EQ(r.bias, 0u);
  // The machine array exists as soon as the header is set, but it is empty; machines enter it with
  // their first point record.
  ASSERT_TRUE(r.Machines);
  EXPECT_EQ(r.Machines->GetCount(), 0u);
  EXPECT_TRUE(store.stationFound());

  // This shop hangs directly below the plant. With no station in between, the plant's number and
  // name go into the plant fields, so PlantID is 12, and stationFound() tells the two cases apart.
  const OBJID shop2 = node(plant_, u"Shop 2", CLSID_SegmentNode, u"8");
  TRouteDataStore plain(env_.container.get());
  ASSERT_EQ(plain.SetHeader(shop2), S_OK);
  EXPECT_EQ(plain.setRecord()->PlantID, 12u);
  EXPECT_EQ(text(plain.setRecord()->PlantName, 255), u"Plant");
  EXPECT_FALSE(plain.stationFound());

  // A shop with no plant above it cannot fill the company fields, so SetHeader raises an error
  // instead of returning one.
  const OBJID orphan = node(env_.container->root(), u"Loose shop", CLSID_SegmentNode, u"9");
  TRouteDataStore none(env_.container.get());
  const EvData e = raised([&] { none.SetHeader(orphan); });
  EXPECT_EQ(e.hr(), fieldunits::kErrNoPlantAbovePoint);
  EXPECT_EQ(e.message(), 4057u);
  EXPECT_EQ(e.stage(), 4031u);
  EXPECT_EQ(e.kind(), 0x2400u);
}

TEST_F(RouteStore, NumbersFromTextCodes) {
  // Blanks around the digits are accepted, while letters before or after them, an empty code and a
  // sign are refused. 4294967296 is 2^32, one more than a ULONG can hold, and must be refused
  // rather than wrap round to 0.
  struct Case {
    const char16_t* code;
    ULONG number;  // 0: 0xEE000007 raised
  } cases[] = {{u"12", 12}, {u" 12 ", 12}, {u" 12a", 0}, {u"a12", 0}, {u"", 0}, {u"-1", 0}, {u"4294967296", 0}};
  for (const Case& c : cases) {
    // Copying the char16_t code into a narrow string one unit at a time is enough here, as the
    // codes are plain ASCII.
    SCOPED_TRACE(std::string(c.code, c.code + std::char_traits<char16_t>::length(c.code)));
    const OBJID id = node(env_.container->root(), u"Object", CLSID_PlantNode, c.code);
    ULONG number = 0;
    std::u16string name;
    if (c.number) {
      EXPECT_EQ(TRouteDataStore::ReadNumberAndName(env_.container.get(), id, &number, &name), S_OK);
      EXPECT_EQ(number, c.number);
      EXPECT_EQ(name, u"Object");
    } else {
      const EvData e = raised([&] { TRouteDataStore::ReadNumberAndName(env_.container.get(), id, &number, &name); });
      EXPECT_EQ(e.hr(), fieldunits::kErrNodeIdMissing);
      EXPECT_EQ(e.message(), 4054u);
    }
  }
  // An object that does not open: S_FALSE, nothing raised; the header turns it into 0xEE000005.
  const OBJID bare = env_.container->add(env_.container->root(), u"Bare", CLSID_SegmentNode);
  ULONG number = 0;
  EXPECT_EQ(TRouteDataStore::ReadNumberAndName(env_.container.get(), bare, &number, nullptr), S_FALSE);
  TRouteDataStore store(env_.container.get());
  EXPECT_EQ(raised([&] { store.SetHeader(bare); }).hr(), fieldunits::kErrNoNodeProperties);
}

// Names are cut to what the inspection file's field holds: 254 characters, and 254 bytes of UTF-8
// (a longer Cyrillic name made the route's file refused).
TEST_F(RouteStore, NamesAreCutToTheFilesField) {
  WCHAR field[255];
  // Filling the field with x first makes the last check meaningful: field[2] can only be zero if
  // CopyField wrote the terminator itself.
  std::fill(std::begin(field), std::end(field), WCHAR(u'x'));
  const std::u16string name(300, u'n');
  // Of 300 characters 254 remain, which leaves the last of the 255 places for the terminator.
  fuconv::CopyField(field, 255, name.c_str());
  EXPECT_EQ(text(field, 255), std::u16string(254, u'n'));
  // U+041D takes two bytes in UTF-8, so the limit of 254 bytes is reached after 127 letters, long
  // before the limit of 254 characters.
  fuconv::CopyField(field, 255, std::u16string(300, u'\u041d').c_str());
  EXPECT_EQ(text(field, 255), std::u16string(127, u'\u041d'));
  fuconv::CopyField(field, 255, u"ab");
  EXPECT_EQ(text(field, 255), u"ab");
  EXPECT_EQ(field[2], 0);
}

TEST_F(RouteStore, OneMachineRecordWhoseTimesOnlyMoveForward) {
  TRouteDataStore store(env_.container.get());
  ASSERT_EQ(store.SetHeader(shop_), S_OK);
  TInspPoint_struct header{};
  // The header is filled from the point's templates: number 11, direction code 10 with its short
  // name V, and the suffix as abbreviation. It carries no time or item yet; AddPointRecord is
  // given those separately.
  ASSERT_EQ(store.ReadPointHeader(point_, &header), S_OK);
  EXPECT_EQ(header.PointNum, 11);
  EXPECT_EQ(header.DirCode, 10u);
  EXPECT_EQ(text(header.Abbrev, 16), u"1V");
  EXPECT_EQ(text(header.Dir, 5), u"V");

  qx::ComPtr<IInspParam> item;
  ASSERT_EQ(store.CreateParam(201, item.put()), S_OK);
  EXPECT_EQ(item->GetData()->UnitTypeCode, 201u);
  // Times above 2^32 compared as 64-bit unsigned values.
  const uint64_t times[] = {0x1'0000'0005ull, 0x2'0000'0000ull, 0x1'8000'0000ull};
  // The header and item are the same in each round, yet each call appends a record of its own. The
  // machine's record is made in the first round and found again in the other two.
  for (uint64_t t : times) ASSERT_EQ(store.AddPointRecord(machine_, header, item.get(), at(t)), S_OK);

  IInspMachineArray* machines = store.setRecord()->Machines;
  ASSERT_EQ(machines->GetCount(), 1u);
  const TInspMachine_struct& m = machines->GetBuffer()[0];
  EXPECT_EQ(m.MachineID, 300);
  EXPECT_EQ(text(m.Name, 255), u"Pump");
  EXPECT_EQ(m.WaveCodeMin, 0u);
  EXPECT_EQ(m.WaveCodeMax, 0xFFFFu);
  EXPECT_EQ(m.SpectrumCodeMin, 0u);
  EXPECT_EQ(m.SpectrumCodeMax, 0xFFFFu);
  // Both machine times follow the latest point. The second time, 0x2'0000'0000, moves them
  // forward, and the third, 0x1'8000'0000, is earlier and does not pull them back. Comparing the
  // low halves alone would go wrong here, because the largest time has a low half of 0.
  EXPECT_EQ(m.StartTimeLocal.dwHighDateTime, 2u);
  EXPECT_EQ(m.StopTimeLocal.dwHighDateTime, 2u);
  EXPECT_EQ(m.StopTimeLocal.dwLowDateTime, 0u);
  // Starts at 9, a value neither check below expects, so a getter that leaves its output untouched
  // is noticed.
  ULONG v = 9;
  ASSERT_TRUE(m.InspectionStatus && m.ConnectionStatus && m.regime);
  EXPECT_EQ(m.InspectionStatus->GetValue(), 0u);
  EXPECT_EQ(m.ConnectionStatus->OLE_GetValue(&v), S_OK);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(m.regime->OLE_GetValue(&v), S_OK);
  EXPECT_EQ(v, 0u);
  ASSERT_EQ(m.Points->GetCount(), 3u);
  // Index 1 is the second record added, so its time has the high half 2. Its Item is the very
  // object passed in, not a copy.
  const TInspPoint_struct& p = m.Points->GetBuffer()[1];
  EXPECT_EQ(p.PointNum, 11);
  EXPECT_EQ(text(p.Abbrev, 16), u"1V");
  EXPECT_EQ(p.Time.dwHighDateTime, 2u);
  EXPECT_EQ(p.Item, item.get());
  // Unlike the machine's times, lastTime() is that of the record added last, even though an
  // earlier record has a later time.
  EXPECT_EQ(store.lastTime().dwHighDateTime, 1u);
  EXPECT_EQ(store.lastTime().dwLowDateTime, 0x80000000u);

  // A second machine gets a record of its own.
  const OBJID other = node(shop_, u"Fan", CLSID_MachineNode, u"301");
  TInspMachine_struct* rec = nullptr;
  // The returned pointer leads to the new record, whose number 301 comes from the fan's text code.
  // Looking up a machine adds its record even though no point is stored for it.
  ASSERT_EQ(store.FindOrAddMachine(other, &rec, at(1)), S_OK);
  EXPECT_EQ(machines->GetCount(), 2u);
  EXPECT_EQ(rec->MachineID, 301);
}

TEST_F(RouteStore, PointHeaderFailures) {
  TRouteDataStore store(env_.container.get());
  TInspPoint_struct header{};
  // No direction name in the directory: the ten bytes stay zero.
  const OBJID odd = point(machine_, u"2X", 12, 77);
  ASSERT_EQ(store.ReadPointHeader(odd, &header), S_OK);
  EXPECT_EQ(header.Dir[0], 0);
  // A point that does not open.
  const OBJID bare = env_.container->add(machine_, u"Bare", CLSID_PointNode);
  const EvData e = raised([&] { store.ReadPointHeader(bare, &header); });
  // The exact code is left open, as long as it is a failure; the message number 4058 is what
  // identifies the case.
  EXPECT_TRUE(FAILED(e.hr()));
  EXPECT_EQ(e.message(), 4058u);
  // A suffix of more than 15 characters is cut.
  const OBJID longer = point(machine_, u"ABCDEFGHIJKLMNOPQRS", 13, 9);
  ASSERT_EQ(store.ReadPointHeader(longer, &header), S_OK);
  EXPECT_EQ(text(header.Abbrev, 16), u"ABCDEFGHIJKLMNO");
}

TEST_F(RouteStore, PointEntries) {
  TRouteDataStore store(env_.container.get());
  fuconv::PointEntry e;
  // Asking for a key that was never set gives an entry of zeros, not an error.
  store.GetPointEntry(5, &e);
  EXPECT_EQ(e.header.PointNum, 0);
  EXPECT_EQ(e.time.dwLowDateTime, 0u);
  TInspPoint_struct header{};
  header.PointNum = 4;
  // The key 5 is independent of the point number 4 in the header. The last two arguments are the
  // low and the high half of the time, in that order, as the checks below show.
  ASSERT_EQ(store.SetPointEntry(5, machine_, header, 7, 8), S_OK);
  store.GetPointEntry(5, &e);
  EXPECT_EQ(e.header.PointNum, 4);
  EXPECT_TRUE(fuconv::SameObjId(e.machine, machine_));
  EXPECT_EQ(e.time.dwLowDateTime, 7u);
  EXPECT_EQ(e.time.dwHighDateTime, 8u);
}

TEST_F(RouteStore, WaveItemsFromTheContainersSettings) {
  TRouteDataStore store(env_.container.get());
  // The first round leaves the unit of the route's properties unset, and the item keeps 102 from
  // the wave record. The second sets 112, which then replaces the container's unit. The other
  // settings come from the container in both rounds.
  for (bool unitChanged : {false, true}) {
    SCOPED_TRACE(unitChanged);
    qx::ComPtr<IZeltDict_WaveProp2> route;
    ASSERT_EQ(CoCreateInstance(CLSID_WaveProp, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_WaveProp2,
                               route.put_void()),
              S_OK);
    if (unitChanged) {
      qx::ComPtr<IEN_UNIT_TYPES> unit;
      ASSERT_EQ(CoCreateInstance(CLSID_EN_UNIT_TYPES, nullptr, CLSCTX_INPROC_SERVER, IID_IEN_UNIT_TYPES,
                                 unit.put_void()),
                S_OK);
      unit->OLE_SetValue(112);
      ASSERT_EQ(route->put_UnitType(unit.get()), S_OK);
    }
    qx::ComPtr<IInspWave2> item;
    ASSERT_EQ(store.CreateWave(wave_, route.get(), item.put()), S_OK);
    const TInspWave2_struct& w = *item->GetData();
    EXPECT_EQ(w.UnitTypeCode, unitChanged ? 112u : 102u);
    // The "Setting" fields take the requested values of the record and the plain fields the system
    // values, so 1000 and 1024 go with the former and 1250 and 2048 with the latter.
    EXPECT_EQ(w.HighFreqSetting, 1000.0f);
    EXPECT_EQ(w.HighFreq, 1250.0f);
    EXPECT_EQ(w.SamplesSetting, 1024u);
    EXPECT_EQ(w.Samples, 2048u);
    EXPECT_EQ(w.AverageType, 2u);
    EXPECT_EQ(w.AverageNumber, 4);
    EXPECT_EQ(w.AverageAttenuation, 0.5f);
    EXPECT_EQ(w.AverageSyncType, 3u);
    // CreateWave fills in the settings alone. The measured values and the synchronisation are
    // missing at this stage; the items that AddWave stores do have them.
    EXPECT_FALSE(w.Values);
    EXPECT_FALSE(w.Sync);
    EXPECT_EQ(w.UnitType[0], 0);
  }
}

TEST_F(RouteStore, BandItemsByBandType) {
  // Only type 2 of these three keeps its frequency range and gets a band type. Types 5 and 6 are
  // told apart by their value type, 3 and 2, and their range stays zero.
  struct Case {
    LONG type;
    ULONG valueType, bandType;
    float low, high;
  } cases[] = {{5, 3, 0, 0, 0}, {6, 2, 0, 0, 0}, {2, 1, 2, 10, 1000}};
  TRouteDataStore store(env_.container.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    qx::ComPtr<IZeltDict_BandProp> band;
    ASSERT_EQ(CoCreateInstance(CLSID_BandProp, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_BandProp,
                               band.put_void()),
              S_OK);
    qx::ComPtr<IEN_BAND_TYPES> type;
    ASSERT_EQ(CoCreateInstance(CLSID_EN_BAND_TYPES, nullptr, CLSCTX_INPROC_SERVER, IID_IEN_BAND_TYPES,
                               type.put_void()),
              S_OK);
    type->OLE_SetValue(static_cast<ULONG>(c.type));
    ASSERT_EQ(band->put_BandType(type.get()), S_OK);
    qx::ComPtr<IEN_UNIT_TYPES> unit;
    ASSERT_EQ(CoCreateInstance(CLSID_EN_UNIT_TYPES, nullptr, CLSCTX_INPROC_SERVER, IID_IEN_UNIT_TYPES,
                               unit.put_void()),
              S_OK);
    unit->OLE_SetValue(102);
    ASSERT_EQ(band->put_UnitType(unit.get()), S_OK);
    // The range is set for all three types, so the zeros expected for types 5 and 6 show that
    // CreateBand leaves it out on purpose of the type, not because it was absent.
    band->put_LowBandRange(10);
    band->put_HighBandRange(1000);
    qx::ComPtr<IInspBand> item;
    ASSERT_EQ(store.CreateBand(band.get(), 0, 4.5f, item.put()), S_OK);
    const TInspBand_struct& b = *item->GetData();
    EXPECT_EQ(b.ValueType, c.valueType);
    EXPECT_EQ(b.BandType, c.bandType);
    EXPECT_EQ(b.Flow, c.low);
    EXPECT_EQ(b.Fhigh, c.high);
    EXPECT_EQ(b.FreqType, 1u);
    EXPECT_EQ(b.Fc, 0.0f);
    EXPECT_EQ(b.UnitTypeCode, 102u);
    EXPECT_EQ(b.Value, 4.5f);
    EXPECT_EQ(b.TachoPointNum, 0);
  }
}

// ---- The route data control's checks ----

template <class I>
qx::ComPtr<I> make(REFCLSID clsid) {
  // A failed creation is recorded as a test failure and the result is null, since ASSERT cannot be
  // used in a function that returns a value. Callers that cannot go on without the object have to
  // check it themselves.
  qx::ComPtr<I> p;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
  return p;
}

template <class E>
qx::ComPtr<E> enumOf(REFCLSID clsid, ULONG value) {
  auto e = make<E>(clsid);
  // make() has already reported a failure, so a null object is passed on without being touched.
  if (e) e->OLE_SetValue(value);
  return e;
}

// Adds a converter and its route data control to the plant tree, with the container and the
// collector attached. Tests call the control's steps directly through rdc_ and read the check
// messages from results_.
class RouteControl : public RouteStore {
 protected:
  // This hides the function of the same name in RouteStore, so the framework calls this one for
  // the derived suite. The list therefore repeats the base components before adding its own.
  static void SetUpTestSuite() {
    registerComponents({"ZeltValueObjects", "ZeltDict_DomainObjects", "qxdatcls", "SurveySerial", "ZeltErrorInfo",
                        "FieldUnitsDO", "ZeltDict_FieldUnits"});
  }
  void SetUp() override {
    // The tree has to exist first, as the tests of the control work on its points. Language 1033
    // is US English, and ShaftSpeedsOfTachoPoints compares one message with its English text.
    RouteStore::SetUp();
    useMessageTable();
    writeLanguage(1033);
    fuconv::InitResourceDllSettings();
    TUnknown* obj = nullptr;
    ASSERT_EQ(fuconv::CreateDRK740Converter(nullptr, &obj), S_OK);
    // Creation hands out one reference. After the query converter_ holds its own, so the creation
    // reference is released and the converter lives as long as the smart pointers do.
    obj->NondelegatingQueryInterface(IID_IQXPLPortableDev_Converter, converter_.put_void());
    obj->NondelegatingRelease();
    auto init = converter_.query<IAgregateableObjectConfig>();
    // The container and then the collector are attached before the control is requested.
    // MadeRoutes::SetUp follows the same order for its own converter.
    ASSERT_EQ(init->SetContainer(env_.container.get()), S_OK);
    ASSERT_EQ(init->SetObject(static_cast<IUnknownContainerObject*>(env_.collector.get())), S_OK);
    ASSERT_EQ(converter_->GetRouteDataControl(control_.put()), S_OK);
    rdc_ = static_cast<fuconv::TQXPLPortableDev_Converter*>(converter_.get())->RouteDataControl();
    ASSERT_TRUE(rdc_);
    results_ = make<IQXPLPortableCheckResults>(CLSID_QXPLPortableCheckResults);
    ASSERT_TRUE(results_);
  }
  // Undoes SetUp in reverse: first the borrowed pointer, then the control and its converter, and
  // the tree's storages last.
  void TearDown() override {
    rdc_ = nullptr;
    control_.reset();
    converter_.reset();
    RouteStore::TearDown();
  }

  // The check records: message number (by its text), codes.
  std::vector<std::tuple<std::u16string, ULONG, ULONG>> records() {
    std::vector<std::tuple<std::u16string, ULONG, ULONG>> out;
    ULONG n = 0;
    results_->GetCount(&n);
    for (ULONG i = 0; i < n; ++i) {
      QXPL_PORTABLE_CHECK_RECORD c{};
      results_->GetRecord(i, &c);
      out.emplace_back(c.bstrMessage ? c.bstrMessage : u"", c.nCode1, c.nCode2);
      SysFreeString(c.bstrPointName);
      SysFreeString(c.bstrMachineName);
      SysFreeString(c.bstrMessage);
    }
    return out;
  }
  // Expected texts are looked up by number in the resources, so the tests do not depend on the
  // wording. A text that cannot be found gives "?".
  static std::u16string msg(UINT id) { return fuconv::ResourceString(id, u"?"); }

  // A tacho point with a parameter of the unit (none: no parameter) and its point number.
  OBJID tacho(LONG unit, LONG number, DWORD tag) {
    // point() also moves wave_ to the new tacho point's wave, so wave_ no longer belongs to point_
    // after this call.
    const OBJID id = point(machine_, u"T", number, 9);
    env_.container->setTag(id, tag);
    // With unit 0 the point gets no parameter below it, which is the case CheckShaftSpeed passes
    // over without a message.
    if (unit) {
      const OBJID param = env_.container->add(id, u"Speed", CLSID_RetentionParam);
      auto s = qx::makeObject<qx::fakes::FakeTemplateStorage>();
      s->make<IParamTemplate>(CLSID_ParamTemplate, IID_IParamTemplate)->GetPtr()->unit_type_id = unit;
      env_.container->setInstance(param, static_cast<IDataStorage*>(s.get()));
      storages_.push_back(s);
    }
    return id;
  }
  qx::ComPtr<IZeltDict_RoutePointShaftSpeed> speed(DWORD tag, float value, const GUID* id = nullptr) {
    auto s = make<IZeltDict_RoutePointShaftSpeed>(CLSID_ZeltDict_RoutePointShaftSpeed);
    // Without a GUID the report is identified by its tag alone.
    if (id) s->SetID(*id);
    s->SetIntID(tag);
    s->SetShaftSpeed(value);
    return s;
  }
  // A route wave of the samples (count set) and high frequency, with data values and sync data.
  qx::ComPtr<IZeltDict_Wave> routeWave(LONG samples, float high, size_t values, bool sync) {
    auto w = make<IZeltDict_Wave>(CLSID_Wave);
    auto p = make<IZeltDict_WaveProp2>(CLSID_WaveProp);
    // The sample count in the settings and the number of values are separate arguments, so a test
    // can build a wave whose data is shorter than its settings promise.
    p->put_Samples(samples);
    p->put_HighFrequency(high);
    w->put_WaveProperties(p.query<IDispatch>().get());
    auto data = make<IZeltDict_DataArrayRaw>(CLSID_DataArray);
    std::vector<LONG> v(values);
    // The raw values count up from 0, which makes each converted value predictable: with the scale
    // 0.5 and the offset 1 below, raw value i stands for 0.5 * i + 1.
    for (size_t i = 0; i < values; ++i) v[i] = static_cast<LONG>(i);
    data->SetDataInt32(0.5f, 1.0f, static_cast<LONG>(values), v.data());
    w->put_WaveData(data.query<IDispatch>().get());
    // The synchronisation has the resolution 7 and two marks; the store test looks for exactly
    // these in the stored item.
    if (sync) {
      auto s = make<IZeltDict_SynhroWave_Data>(CLSID_SyncroWave_Data);
      s->put_Resolution(7);
      auto marks = make<IOLEIntArray>(CLSID_IntArray);
      marks->OLE_Add(10);
      marks->OLE_Add(20);
      s->put_Val(marks.get());
      w->put_SyncData(1, s.query<IDispatch>().get());
    }
    return w;
  }

  qx::ComPtr<IQXPLPortableDev_Converter> converter_;
  qx::ComPtr<IUnknown> control_;
  // Borrowed pointer to the object behind control_, needed for functions its interface does not
  // offer. It must not be used after control_ and converter_ are released.
  fuconv::TQXPLPortableDev_RDC* rdc_ = nullptr;
  qx::ComPtr<IQXPLPortableCheckResults> results_;
};

TEST_F(RouteControl, PointsByGuidAndTagAreOfThePointClassAndCached) {
  env_.container->setTag(point_, 41);
  env_.container->setTag(machine_, 42);
  // The first three rows search by GUID, the others by tag with a null GUID. A machine is found in
  // the container but is not of the point class, so it gives the same answer 1 and invalid id as
  // an unknown object.
  struct Case {
    const GUID* guid;
    DWORD tag;
    HRESULT answer;
    const OBJID* found;
  } cases[] = {{&point_.guid, 0, S_OK, &point_},   {&machine_.guid, 0, 1, nullptr}, {&CLSID_Wave, 0, 1, nullptr},
               {&GUID_NULL, 41, S_OK, &point_},    {&GUID_NULL, 42, 1, nullptr},    {&GUID_NULL, 43, 1, nullptr}};
  for (const Case& c : cases) {
    OBJID found{};
    EXPECT_EQ(rdc_->FindContainerPoint(c.guid, &c.tag, &found), c.answer) << c.tag;
    if (c.found) {
      EXPECT_TRUE(fuconv::SameObjId(found, *c.found));
    } else {
      EXPECT_TRUE(fuconv::SameObjId(found, INVALID_OBJID));
    }
  }
  // Later lookups are answered from the caches, the container (closed now) is not asked again.
  env_.container->setClosed(true);
  OBJID found{};
  const DWORD tag = 41;
  EXPECT_EQ(rdc_->FindContainerPoint(&point_.guid, nullptr, &found), S_OK);
  EXPECT_EQ(rdc_->FindContainerPoint(&GUID_NULL, &tag, &found), S_OK);
  // With the caches emptied and the container still closed, the same lookup now fails. This proves
  // that the two answers before it came from the caches.
  rdc_->ClearCaches();
  EXPECT_EQ(rdc_->FindContainerPoint(&point_.guid, nullptr, &found), 1);
  env_.container->setClosed(false);
}

TEST_F(RouteControl, ShaftSpeedsOfTachoPoints) {
  // Three tacho points: one whose parameter has the unit 201 and is usable, one with the
  // unsuitable unit 102, and one with no parameter. The reports below reach them by the tags 51,
  // 52 and 53.
  const OBJID hz = tacho(201, 3, 51);
  tacho(102, 4, 52);
  tacho(0, 5, 53);
  fuconv::CheckRecord record(results_.get());
  USHORT number = 99;
  // Five reports of one tacho point: the first fixes the time and the tacho number.
  for (int i = 0; i < 5; ++i) {
    // All five speeds are collected in the order they arrive, but the time kept is that of the
    // first report, 100, not the latest, 104. The answer 0 means the report was accepted.
    ASSERT_EQ(rdc_->CheckShaftSpeed(speed(51, 10.0f + static_cast<float>(i)).get(), at(100 + i), record, &number), 0);
    EXPECT_EQ(number, 3);
  }
  ASSERT_EQ(rdc_->speedSamples().count(hz), 1u);
  EXPECT_EQ(rdc_->speedSamples().at(hz), (std::vector<float>{10, 11, 12, 13, 14}));
  EXPECT_EQ(rdc_->firstSpeedTimes().at(hz).dwLowDateTime, 100u);
  EXPECT_TRUE(records().empty());

  // Tag 0xFFFFFFFF with no GUID counts as no identity, 60 is unknown, 52 has the wrong unit and 53
  // has no parameter. All four are turned down with 1 and the tacho number set back to 0, but the
  // last leaves no record.
  struct Case {
    DWORD tag;
    std::u16string message;  // empty: no record
  } cases[] = {{0xFFFFFFFF, msg(4019)}, {60, msg(4016)}, {52, msg(4017)}, {53, u""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    results_->Clear();
    EXPECT_EQ(rdc_->CheckShaftSpeed(speed(c.tag, 1.0f).get(), at(1), record, &number), 1);
    EXPECT_EQ(number, 0);
    if (c.message.empty()) {
      EXPECT_TRUE(records().empty());
    } else {
      EXPECT_EQ(records(), (std::vector<std::tuple<std::u16string, ULONG, ULONG>>{{c.message, 2, 1}}));
    }
  }
  EXPECT_EQ(msg(4019), u"The route point ID not specified");
  // No report is not an error: the check answers 0, as it does for an accepted one.
  EXPECT_EQ(rdc_->CheckShaftSpeed(nullptr, at(1), record, &number), 0);
}

TEST_F(RouteControl, WaveSettingsAndDirections) {
  auto container = make<IZeltDict_WaveProp2>(CLSID_WaveProp);
  container->put_Samples(1024);
  container->put_HighFrequency(1000.0f);
  container->put_UnitType(enumOf<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES, 102).get());
  // A difference of 0.005 Hz is tolerated and 0.02 Hz is not. A missing sample count differs,
  // while a missing unit is not compared. Units 102 and 112 count as equal, 104 does not. NaN must
  // count as different, which a plain "difference greater than tolerance" would miss, since
  // comparisons with NaN are false.
  struct Case {
    const char* what;
    LONG samples;  // 0: not set
    float high;
    ULONG unit;  // 0: not set
    HRESULT differ;
  } cases[] = {{"same", 1024, 1000.005f, 0, 0},  {"0.02 Hz", 1024, 1000.02f, 0, 1}, {"no samples", 0, 1000.0f, 0, 1},
               {"samples", 2048, 1000.0f, 0, 1}, {"NaN", 1024, NAN, 0, 1},          {"in/s", 1024, 1000.0f, 112, 0},
               {"mV", 1024, 1000.0f, 104, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto route = make<IZeltDict_WaveProp2>(CLSID_WaveProp);
    if (c.samples) route->put_Samples(c.samples);
    route->put_HighFrequency(c.high);
    if (c.unit) route->put_UnitType(enumOf<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES, c.unit).get());
    EXPECT_EQ(rdc_->WaveSettingsDiffer(container.get(), route.get()), c.differ);
  }

  auto inDb = make<IZeltDict_PointProp>(CLSID_PointProp);
  inDb->put_Channels(1);
  inDb->put_Direction(0, enumOf<IEN_DIRECTION_TYPES>(CLSID_EN_DIRECTION_TYPES, 10).get());
  // These properties have no channel and so no direction; a route that states none cannot
  // contradict the database.
  auto unmarked = make<IZeltDict_PointProp>(CLSID_PointProp);
  EXPECT_EQ(rdc_->DirectionDiffers(inDb.get(), unmarked.get()), 0);
  for (ULONG direction : {10u, 9u}) {
    auto route = make<IZeltDict_PointProp>(CLSID_PointProp);
    route->put_Channels(1);
    route->put_Direction(0, enumOf<IEN_DIRECTION_TYPES>(CLSID_EN_DIRECTION_TYPES, direction).get());
    EXPECT_EQ(rdc_->DirectionDiffers(inDb.get(), route.get()), direction == 10 ? 0 : 1);
  }
}

TEST_F(RouteControl, WaveMeasurementsOfPoints) {
  auto wave = routeWave(1024, 1000, 1024, false);
  OBJID found{};
  // With neither a wave nor a spectrum there is nothing to look for. That is a failure, unlike the
  // answer 1 for a point that has no matching measurement, and the id is set to invalid in both
  // cases.
  EXPECT_EQ(rdc_->FindWaveMeasurement(point_, nullptr, nullptr, &found), E_FAIL);
  EXPECT_TRUE(fuconv::SameObjId(found, INVALID_OBJID));
  // The wave is found although the route has 1024 samples and the container's properties say 8192.
  // Differing settings are the business of WaveSettingsDiffer.
  EXPECT_EQ(rdc_->FindWaveMeasurement(point_, wave.get(), nullptr, &found), 0);
  EXPECT_TRUE(fuconv::SameObjId(found, wave_));
  const OBJID bare = env_.container->add(machine_, u"No wave", CLSID_PointNode);
  EXPECT_EQ(rdc_->FindWaveMeasurement(bare, wave.get(), nullptr, &found), 1);
  EXPECT_TRUE(fuconv::SameObjId(found, INVALID_OBJID));
}

TEST_F(RouteControl, WavesGoIntoTheStoreWithTheirSynchronisation) {
  rdc_->ClearCaches();
  ASSERT_TRUE(rdc_->NewStore(shop_));
  fuconv::CheckRecord record(results_.get());
  // A data array shorter than the sample count: a check record, no point record.
  EXPECT_EQ(rdc_->AddWave(point_, wave_, routeWave(1024, 1000, 1000, true).get(), 3, at(5), record), S_FALSE);
  EXPECT_EQ(records(), (std::vector<std::tuple<std::u16string, ULONG, ULONG>>{{msg(4021), 2, 1}}));
  IInspMachineArray* machines = rdc_->store()->setRecord()->Machines;
  EXPECT_EQ(machines->GetCount(), 0u);

  // A wave gets its synchronisation only if there is both a tacho number and sync data, as in the
  // second and fourth rows. Those are numbered 0 and 1. The short wave before had both as well,
  // yet it used up no number.
  struct Case {
    USHORT tacho;
    bool sync;
    int syncIndex;  // -1: no synchronous wave
  } cases[] = {{0, true, -1}, {3, true, 0}, {3, false, -1}, {3, true, 1}};
  for (const Case& c : cases) {
    ASSERT_EQ(rdc_->AddWave(point_, wave_, routeWave(1024, 1000, 1024, c.sync).get(), c.tacho, at(6), record), S_OK);
  }
  ASSERT_EQ(machines->GetCount(), 1u);
  IInspPointArray* points = machines->GetBuffer()[0].Points;
  ASSERT_EQ(points->GetCount(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const TInspPoint_struct& p = points->GetBuffer()[i];
    EXPECT_EQ(p.PointNum, 11);
    qx::ComPtr<IInspWave2> w;
    // A point's item can be of different kinds, so it is asked for the wave interface before its
    // data is read.
    ASSERT_EQ(p.Item->QueryInterface(IID_IInspWave2, w.put_void()), S_OK);
    const TInspWave2_struct& r = *w->GetData();
    qx::ComPtr<IFloatArray> values;
    ASSERT_TRUE(r.Values);
    ASSERT_EQ(r.Values->QueryInterface(IID_IFloatArray, values.put_void()), S_OK);
    ASSERT_EQ(values->GetCount(), 1024u);
    // The stored values are already converted: the last raw value is 1023, and 1023 * 0.5 + 1
    // gives 512.5. Scale and offset are still kept beside them.
    EXPECT_EQ(values->Ary()[1023], 512.5f);
    EXPECT_EQ(r.Scale, 0.5f);
    EXPECT_EQ(r.Offset, 1.0f);
    if (cases[i].syncIndex < 0) {
      EXPECT_FALSE(r.Sync);
    } else {
      ASSERT_TRUE(r.Sync);
      ASSERT_EQ(r.Sync->GetCount(), 1u);
      const TInspSyncWave2_struct& s = r.Sync->GetBuffer()[0];
      EXPECT_EQ(s.PointNum, 3);
      EXPECT_EQ(s.SyncID, cases[i].syncIndex);
      EXPECT_EQ(s.Resolution, 7u);
      ASSERT_TRUE(s.Numbers);
      EXPECT_EQ(s.Numbers->GetCount(), 2u);
    }
  }
  EXPECT_EQ(rdc_->syncCounter(), 2);
}

TEST_F(RouteControl, BandsGoIntoTheStoreAndFailuresRaise) {
  ASSERT_TRUE(rdc_->NewStore(shop_));
  fuconv::CheckRecord record(results_.get());
  auto band = make<IZeltDict_BandProp>(CLSID_BandProp);
  band->put_BandType(enumOf<IEN_BAND_TYPES>(CLSID_EN_BAND_TYPES, 5).get());
  band->put_UnitType(enumOf<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES, 102).get());
  ASSERT_EQ(rdc_->AddBand(point_, at(7), record, band.get(), 2.5f), S_OK);
  IInspMachineArray* machines = rdc_->store()->setRecord()->Machines;
  ASSERT_EQ(machines->GetCount(), 1u);
  ASSERT_EQ(machines->GetBuffer()[0].Points->GetCount(), 1u);
  // A point without its templates, or no band settings: raised, nothing appended.
  const OBJID bare = env_.container->add(machine_, u"Bare", CLSID_PointNode);
  // Both pairs must have the same type for the list to be deduced, hence the cast of the null
  // pointer.
  for (const auto& c : {std::pair{bare, band.get()}, std::pair{point_, static_cast<IZeltDict_BandProp*>(nullptr)}}) {
    const EvData e = raised([&] { rdc_->AddBand(c.first, at(8), record, c.second, 1.0f); });
    EXPECT_TRUE(FAILED(e.hr()));
    EXPECT_EQ(e.message(), 4054u);
    EXPECT_EQ(e.stage(), 4031u);
  }
  EXPECT_EQ(machines->GetBuffer()[0].Points->GetCount(), 1u);
}

TEST_F(RouteControl, RotationFrequencyEntries) {
  ASSERT_TRUE(rdc_->NewStore(shop_));
  ASSERT_EQ(rdc_->QueryUnitTable(), S_OK);
  // The parameter's unit is 202, but the entries built from it are expected in unit 201, named Hz.
  const OBJID rotation = tacho(202, 6, 61);
  // Sets the machine's identifier beforehand, so the number in the entry's user data is known to
  // be 77.
  rdc_->machineIdentifiers()[machine_] = 77;
  auto list = make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
  ASSERT_TRUE(list);
  // Five speeds give their mean; none gives no value.
  const std::vector<float> speeds = {24.0f, 25.0f, 25.5f, 26.0f, 24.5f};
  ASSERT_EQ(rdc_->BuildRotationParameter({rotation, at(9)}, speeds, at(3), list.get()), S_OK);
  ASSERT_EQ(rdc_->BuildRotationParameter({rotation, at(9)}, {}, at(9), list.get()), S_OK);
  ASSERT_EQ(list->GetCount(), 2u);
  for (ULONG i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    qx::ComPtr<IZeltDict_Parameter> p;
    ASSERT_EQ(list->getAt(i, IID_IZeltDict_Parameter, p.put_void()), S_OK);
    FLOAT value = -1;
    // An entry without speeds is still added to the list, but reading its value gives S_FALSE, so
    // "no value" can be told from a measured zero.
    EXPECT_EQ(p->get_ParamData(&value), i == 0 ? S_OK : S_FALSE);
    if (i == 0) {
      EXPECT_FLOAT_EQ(value, 25.0f);
    }
    qx::ComPtr<IDispatch> props;
    ASSERT_EQ(p->get_ParamProperties(props.put()), S_OK);
    auto paramProp = props.query<IZeltDict_ParamProp>();
    qx::ComPtr<IEN_UNIT_TYPES> unit;
    ASSERT_EQ(paramProp->get_UnitType(unit.put()), S_OK);
    ULONG code = 0;
    unit->OLE_GetValue(&code);
    EXPECT_EQ(code, 201u);
    BSTR unitName = nullptr;
    unit->OLE_GetDescription(&unitName);
    EXPECT_EQ(std::u16string(unitName ? unitName : u""), u"Hz");
    SysFreeString(unitName);
    qx::ComPtr<IDispatch> point;
    ASSERT_EQ(p->get_Point(point.put()), S_OK);
    auto pointProp = point.query<IZeltDict_PointProp>();
    qx::ComPtr<IZeltDict_Description> d;
    ASSERT_EQ(pointProp->get_Description(d.put()), S_OK);
    BSTR name = nullptr;
    d->get_Name(&name);
    EXPECT_EQ(std::u16string(name ? name : u""), u"T");
    SysFreeString(name);
    LONG ident = 0;
    d->get_Ident(&ident);
    // The ident is the point's tag 61, the same key under which the store's point entry is found
    // below. It links a list entry back to its machine and header.
    EXPECT_EQ(ident, 61);
    qx::ComPtr<IDispatch> user;
    // The user data carries the machine: its identifier as the value and its name as the
    // description.
    ASSERT_EQ(pointProp->get_UserData(user.put()), S_OK);
    auto machine = user.query<IIntEnum>();
    ASSERT_TRUE(machine);
    EXPECT_EQ(machine->GetValue(), 77u);
    EXPECT_EQ(std::u16string(machine->GetDescription()), u"Pump");
  }
  // The point's entry in the store: its header under its machine with the last time given.
  fuconv::PointEntry e;
  rdc_->store()->GetPointEntry(61, &e);
  EXPECT_EQ(e.header.PointNum, 6);
  EXPECT_TRUE(fuconv::SameObjId(e.machine, machine_));
  EXPECT_EQ(e.time.dwLowDateTime, 9u);
}

// ---- Preparation of a whole route ----

// A one-channel DRK-740 measurement of one block (8192 samples, 1000 Hz, mm/s, vertical).
void measurement(qx::fakes::FakeDrk740Measurements& data, uint16_t sequence, uint32_t tag, const std::u16string& name,
                 uint8_t minute) {
  fuconv::drk740::Measurement m;
  // The tag is what ties a measurement to a point in the container; the names only turn up in the
  // check records.
  m.sequence = sequence, m.pointNumber = 1, m.tag[0] = tag;
  m.machineName = u"Pump", m.pointName = name, m.direction[0] = 0;
  m.averages = 1, m.lowFrequency = 10, m.highFrequency = 1000, m.blocks = 1;
  // Callers pass rising minutes, which gives the measurements of a route rising times.
  const uint16_t time[6] = {26, 3, 31, 12, minute, 0};
  std::memcpy(m.time, time, sizeof time);
  m.dimension[0] = 1;
  m.scaleA[0] = 0.5f;
  m.channelsMeasured = 1;
  DRK740_MeasurementRec r{};
  fuconv::drk740::WriteMeasurement(m, r.bytes, 1251);
  // The 8192 values match the sample count in the properties of the waves that point() makes, so a
  // route wave and its container wave agree.
  data.addMeasured(r, {std::vector<LONG>(8192, 2)}, {});
}

class RoutePreparation : public RouteControl {
 protected:
  // One check record in comparable form. The defaulted comparison lets a test compare the whole
  // list, including its order, in one step.
  struct Check {
    LONG number;
    std::u16string point, machine;
    ULONG code2;
    std::u16string message;
    bool operator==(const Check&) const = default;
  };
  std::vector<Check> checks(IUnknown* results) {
    std::vector<Check> out;
    auto r = qx::ComPtr<IUnknown>(results).query<IQXPLPortableCheckResults>();
    ULONG n = 0;
    r->GetCount(&n);
    for (ULONG i = 0; i < n; ++i) {
      QXPL_PORTABLE_CHECK_RECORD c{};
      r->GetRecord(i, &c);
      out.push_back({c.nNumberInRoute, c.bstrPointName, c.bstrMachineName, c.nCode2, c.bstrMessage});
      // The first code is 2 in the records of all these tests, so it is checked here and left out
      // of Check.
      EXPECT_EQ(c.nCode1, 2u);
      SysFreeString(c.bstrPointName);
      SysFreeString(c.bstrMachineName);
      SysFreeString(c.bstrMessage);
    }
    return out;
  }
  static ULONG countOf(IUnknown* list) {
    return qx::ComPtr<IUnknown>(list).query<IZeltCommon_ObjectRefArray>()->GetCount();
  }
  HRESULT prepare() {
    // Drops the objects of an earlier run first, so what a test sees afterwards comes from this
    // call.
    results_.reset(), rotations_.reset(), params_.reset();
    return rdc_->PrepareData(static_cast<IDRK740_RouteDataPoints*>(data_.get()), results_.put(), rotations_.put(),
                             params_.put());
  }
  qx::ComPtr<qx::fakes::FakeDrk740Measurements> data_ = qx::fakes::FakeDrk740Measurements::create();
  // This results_ hides the member of the same name in RouteControl. records() still reads the
  // base's object, so these tests use checks() instead.
  qx::ComPtr<IUnknown> results_, rotations_, params_;
};

TEST_F(RoutePreparation, ARouteOfGoodAndBadPoints) {
  // Tags tie the measurements to the tree: 1001 is the pump's vertical point, 1002 the pump
  // itself, 1003 its horizontal point and 1004 a point in another shop.
  env_.container->setTag(point_, 1001);
  env_.container->setTag(machine_, 1002);
  const OBJID horizontal = point(machine_, u"1H", 12, 9);
  env_.container->setTag(horizontal, 1003);
  const OBJID shop2 = node(plant_, u"Shop 2", CLSID_SegmentNode, u"8");
  const OBJID fan = node(shop2, u"Fan", CLSID_MachineNode, u"301");
  env_.container->setTag(point(fan, u"2V", 21, 10), 1004);
  tacho(202, 6, 61);  // the machine's rotation frequency
  // A parameter of another unit at the point: to be confirmed.
  const OBJID param = env_.container->add(point_, u"Temperature", CLSID_RetentionParam);
  auto ps = qx::makeObject<qx::fakes::FakeTemplateStorage>();
  ps->make<IParamTemplate>(CLSID_ParamTemplate, IID_IParamTemplate)->GetPtr()->unit_type_id = 104;
  env_.container->setInstance(param, static_cast<IDataStorage*>(ps.get()));
  storages_.push_back(ps);

  // The first and the last are good measurements of the same point. Of the others, 9999 is
  // unknown, 1004 lies outside the shop of the set, 1002 is not a point, and 1003 is a horizontal
  // point measured vertically.
  measurement(*data_, 0, 1001, u"P1", 1);
  measurement(*data_, 1, 9999, u"Unknown", 2);
  measurement(*data_, 2, 1004, u"Other shop", 3);
  measurement(*data_, 3, 1002, u"Machine", 4);
  measurement(*data_, 4, 1003, u"Horizontal", 5);
  measurement(*data_, 5, 1001, u"P1 again", 6);
  const HRESULT prepared = prepare();
  EXPECT_TRUE(env_.log->events().empty());
  ASSERT_EQ(prepared, S_OK);
  // The records carry the numbers 1 to 4, while the good points 0 and 5 leave none. The machine's
  // name is filled in where a point was found, as with Fan and Pump, and is empty where none was.
  EXPECT_EQ(checks(results_.get()), (std::vector<Check>{{1, u"Unknown", u"", 1, msg(4010)},
                                                        {2, u"Other shop", u"Fan", 1, msg(4012)},
                                                        {3, u"Machine", u"", 1, msg(4010)},
                                                        {4, u"Horizontal", u"Pump", 3, msg(4011)}}));
  EXPECT_EQ(countOf(rotations_.get()), 1u);
  // The point was measured twice, but its parameter is offered for confirmation once.
  EXPECT_EQ(countOf(params_.get()), 1u);
  const TInspection2_struct& set = *rdc_->store()->setRecord();
  EXPECT_EQ(set.ShopID, 7u);
  ASSERT_EQ(set.Machines->GetCount(), 1u);
  const TInspMachine_struct& m = set.Machines->GetBuffer()[0];
  EXPECT_EQ(m.MachineID, 300);
  ASSERT_EQ(m.Points->GetCount(), 2u);
  // Joins the two halves of a time into one number, so that times compare correctly across the
  // 32-bit boundary.
  auto ticks = [](const FILETIME& t) { return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
  EXPECT_GT(ticks(m.Points->GetBuffer()[1].Time), ticks(m.Points->GetBuffer()[0].Time));
  // The machine's times are those of its latest point.
  EXPECT_EQ(ticks(m.StopTimeLocal), ticks(m.Points->GetBuffer()[1].Time));

  // A second preparation starts afresh.
  data_ = qx::fakes::FakeDrk740Measurements::create();
  ASSERT_EQ(prepare(), S_OK);
  EXPECT_TRUE(checks(results_.get()).empty());
  EXPECT_EQ(countOf(rotations_.get()), 0u);
  // A route without points is prepared with S_OK and empty lists, but no store is left, not even
  // the one from the run before.
  EXPECT_EQ(rdc_->store(), nullptr);
}

TEST_F(RoutePreparation, AMachineThatDoesNotOpenEndsThePreparation) {
  // The machine is added without a storage, so its point is found by tag while the machine's own
  // number and name cannot be read.
  const OBJID bare = env_.container->add(shop_, u"Bare", CLSID_MachineNode);
  env_.container->setTag(point(bare, u"3V", 31, 10), 1005);
  measurement(*data_, 0, 1005, u"P3", 1);
  // Clears the thread's error object, so the one found after the call must have been set by it.
  SetErrorInfo(0, nullptr);
  const HRESULT hr = prepare();
  EXPECT_TRUE(FAILED(hr));
  ASSERT_EQ(env_.log->events().size(), 1u);
  EXPECT_EQ(env_.log->events()[0].hr, hr);
  EXPECT_EQ(env_.log->events()[0].messageId, 4060u);
  qx::ComPtr<IErrorInfo> info;
  EXPECT_EQ(GetErrorInfo(0, info.put()), S_OK);
  EXPECT_TRUE(info);
  EXPECT_TRUE(results_);  // the check results stay
}

// WriteData: the confirmed values added to the prepared set, the set handed to the container's
// exchange collector and saved as zipped inspection files in the collector's folder.
class RouteWriting : public RoutePreparation {
 protected:
  void SetUp() override {
    RoutePreparation::SetUp();
    processor_ = qx::fakes::FakeProcessor::create();
    // The fake processor takes the place of the exchange collector and remembers the sets it
    // receives. TearDown removes it from the container again.
    env_.container->setGlobal(CLSID_XMLConverter, static_cast<IProcessInspectionData*>(processor_.get()));
    env_.container->setInstance(env_.collectorId, env_.collector->unknown());
    settings_ = make<IQXPLPortableDevTemplate3>(CLSID_QXPortableDevTemplate);
    ASSERT_TRUE(settings_);
    env_.collector->setTemplate(IID_IQXPLPortableDevTemplate3, settings_.get());
    // The process id in the name keeps test processes that run at the same time apart, and
    // leftovers of an earlier process with the same id are deleted first.
    folder_ = std::filesystem::path(::testing::TempDir()) / ("insp-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    env_.container->setGlobal(CLSID_XMLConverter, nullptr);
    std::filesystem::remove_all(folder_);
    RoutePreparation::TearDown();
  }
  // A route of one measured point of the pump (the parameter of another unit to confirm).
  void prepareRoute() {
    env_.container->setTag(point_, 1001);
    const OBJID param = env_.container->add(point_, u"Temperature", CLSID_RetentionParam);
    auto ps = qx::makeObject<qx::fakes::FakeTemplateStorage>();
    ps->make<IParamTemplate>(CLSID_ParamTemplate, IID_IParamTemplate)->GetPtr()->unit_type_id = 104;
    env_.container->setInstance(param, static_cast<IDataStorage*>(ps.get()));
    storages_.push_back(ps);
    measurement(*data_, 0, 1001, u"P1", 1);
    // A failed ASSERT returns from this helper only; the calling test carries on after it.
    ASSERT_EQ(prepare(), S_OK);
    ASSERT_EQ(countOf(params_.get()), 1u);
  }
  std::vector<std::string> files() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder_)) out.push_back(e.path().filename().string());
    // The order of a directory listing is unspecified, so the names are sorted before tests
    // address them by index.
    std::sort(out.begin(), out.end());
    return out;
  }
  qx::ComPtr<qx::fakes::FakeProcessor> processor_;
  qx::ComPtr<IQXPLPortableDevTemplate3> settings_;
  std::filesystem::path folder_;
};

TEST_F(RouteWriting, NothingPreparedIsOnlyLogged) {
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(rdc_->WriteData(nullptr, nullptr, nullptr), S_FALSE);
  ASSERT_EQ(env_.log->events().size(), 1u);
  EXPECT_EQ(env_.log->events()[0].hr, fieldunits::kErrNoDataToWrite);
  EXPECT_EQ(env_.log->events()[0].messageId, 4056u);
  qx::ComPtr<IErrorInfo> info;
  // S_FALSE means there is no error object: having nothing to write goes into the log but is not
  // passed to the caller as an error.
  EXPECT_EQ(GetErrorInfo(0, info.put()), S_FALSE);
  EXPECT_TRUE(processor_->sets.empty());
}

TEST_F(RouteWriting, ConfirmedValuesProcessedAndSavedOncePerWrite) {
  prepareRoute();
  auto list = qx::ComPtr<IUnknown>(params_).query<IZeltCommon_ObjectRefArray>();
  qx::ComPtr<IZeltDict_Parameter> parameter;
  ASSERT_EQ(list->getAt(0, IID_IZeltDict_Parameter, parameter.put_void()), S_OK);
  // Plays the user's part: the list from the preparation is handed back with the value filled in.
  ASSERT_EQ(parameter->put_ParamData(36.5f), S_OK);
  const TInspMachine_struct& m = rdc_->store()->setRecord()->Machines->GetBuffer()[0];
  const ULONG before = m.Points->GetCount();
  // Without the files flag: processed, no file.
  EXPECT_EQ(rdc_->WriteData(nullptr, rotations_.get(), params_.get()), S_OK);
  ASSERT_EQ(processor_->sets.size(), 1u);
  EXPECT_EQ(processor_->advised, 0);
  // The confirmed value became one more point of the same machine, added to the prepared set
  // behind the measured points.
  ASSERT_EQ(m.Points->GetCount(), before + 1);
  qx::ComPtr<IInspParam> added;
  ASSERT_EQ(m.Points->GetBuffer()[before].Item->QueryInterface(IID_IInspParam, added.put_void()), S_OK);
  EXPECT_EQ(added->GetData()->Value, 36.5f);
  EXPECT_EQ(added->GetData()->UnitTypeCode, 104u);
  EXPECT_TRUE(files().empty());
  // With it, into the folder (a trailing separator is accepted): two writes, two files.
  settings_->SetIsInspToFile(1);
  settings_->SetInspFilePath(qx::toUtf16(folder_.string() + "/").c_str());
  EXPECT_EQ(rdc_->WriteData(nullptr, rotations_.get(), params_.get()), S_OK);
  EXPECT_EQ(rdc_->WriteData(nullptr, rotations_.get(), params_.get()), S_OK);
  const auto names = files();
  ASSERT_EQ(names.size(), 2u);
  // The name is built from the numbers in the header: company 12, plant 5 and shop 7, followed by
  // the date and time.
  EXPECT_EQ(names[0].rfind("insp-P12S5W7_", 0), 0u) << names[0];
  EXPECT_EQ(names[0].size(), std::string("insp-P12S5W7_20260101_0000.zip").size()) << names[0];
  // The second file would have the same name, so it gets the ending _2. It sorts behind the first
  // because "." comes before "_" in ASCII.
  EXPECT_NE(names[1].find("_2.zip"), std::string::npos) << names[1];
  // The folder gone, or none given: the file step fails and is reported.
  for (const std::u16string& folder : {qx::toUtf16((folder_ / "gone").string()), std::u16string()}) {
    env_.log->Clear();
    settings_->SetInspFilePath(folder.c_str());
    EXPECT_EQ(rdc_->WriteData(nullptr, rotations_.get(), params_.get()), static_cast<HRESULT>(0x80070003u));
    ASSERT_EQ(env_.log->events().size(), 1u);
    EXPECT_EQ(env_.log->events()[0].messageId, 4056u);
  }
  // No exchange collector in the container.
  env_.container->setGlobal(CLSID_XMLConverter, nullptr);
  EXPECT_TRUE(FAILED(rdc_->WriteData(nullptr, rotations_.get(), params_.get())));
}

// A converter whose route data reader hands out the list a test made.
class ListConverter final : public fuconv::TQXPLPortableDev_Converter {
 public:
  using TQXPLPortableDev_Converter::TQXPLPortableDev_Converter;
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  // Ignores its source and hands out the list, giving the caller a reference of its own through
  // detach(). This is why MadeRoutes can call PrepareData with a null source.
  HRESULT ConvertRouteData(IUnknown*, IUnknown** pp, IUnknown*, BOOL) override {
    *pp = qx::ComPtr<IUnknown>(static_cast<IUnknown*>(list.get())).detach();
    return S_OK;
  }

 private:
  const char* sourceFile() const override { return ".\\ListConverter"; }
  const char* className() const override { return "ListConverter"; }
};

class MadeRoutes : public RouteControl {
 protected:
  void SetUp() override {
    RouteControl::SetUp();
    // The object is created directly, not through the factory function, so that the overridden
    // reader is in place. As in RouteControl, the creation reference is released once the smart
    // pointer holds its own.
    auto* obj = new ListConverter(nullptr);
    obj->NondelegatingQueryInterface(IID_IQXPLPortableDev_Converter, listConverter_.put_void());
    obj->NondelegatingRelease();
    auto init = listConverter_.query<IAgregateableObjectConfig>();
    ASSERT_EQ(init->SetContainer(env_.container.get()), S_OK);
    ASSERT_EQ(init->SetObject(static_cast<IUnknownContainerObject*>(env_.collector.get())), S_OK);
    ASSERT_EQ(listConverter_->GetRouteDataControl(listControl_.put()), S_OK);
    made_ = static_cast<ListConverter*>(listConverter_.get());
    made_->list = make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
  }
  void TearDown() override {
    listControl_.reset();
    listConverter_.reset();
    RouteControl::TearDown();
  }
  // A route point of the number and tag with the measurement (none: without).
  void add(ULONG number, DWORD tag, IUnknown* measure) {
    auto p = make<IZeltDict_RoutePoint>(CLSID_ZeltDict_RoutePoint);
    p->SetNumberInRoute(number);
    p->SetPointName(qx::Bstr(u"R").get());
    // The null GUID leaves the tag as the point's sole identity, so the tag 0xFFFFFFFF makes a
    // point with none at all.
    p->SetID(GUID_NULL);
    p->SetIntID(tag);
    p->SetTime(at(number));
    if (measure) p->SetMeasureData(measure);
    made_->list->Add(p.get());
  }
  HRESULT prepare(qx::ComPtr<IUnknown>& results) {
    qx::ComPtr<IUnknown> rotations, params;
    // Takes the control of the list converter; rdc_ belongs to the ordinary converter of the base
    // fixture and would not see the list.
    auto* control = static_cast<fuconv::TQXPLPortableDev_Converter*>(listConverter_.get())->RouteDataControl();
    return control->PrepareData(nullptr, results.put(), rotations.put(), params.put());
  }
  qx::ComPtr<IQXPLPortableDev_Converter> listConverter_;
  qx::ComPtr<IUnknown> listControl_;
  ListConverter* made_ = nullptr;
};

TEST_F(MadeRoutes, PointsWithoutIdentityOrDataAndASpectrum) {
  env_.container->setTag(point_, 1001);
  add(1, 0xFFFFFFFF, nullptr);  // no identity
  add(2, 1001, nullptr);        // no wave, no spectrum
  qx::ComPtr<IUnknown> results;
  ASSERT_EQ(prepare(results), S_OK);
  auto r = results.query<IQXPLPortableCheckResults>();
  ULONG n = 0;
  r->GetCount(&n);
  ASSERT_EQ(n, 2u);
  QXPL_PORTABLE_CHECK_RECORD c{};
  r->GetRecord(0, &c);
  EXPECT_EQ(std::u16string(c.bstrMessage), msg(4019));
  EXPECT_EQ(c.nCode2, 1u);
  // The same record variable is filled again below, so its strings are freed before their pointers
  // are overwritten.
  SysFreeString(c.bstrPointName), SysFreeString(c.bstrMachineName), SysFreeString(c.bstrMessage);
  r->GetRecord(1, &c);
  EXPECT_EQ(std::u16string(c.bstrMessage), msg(4018));
  EXPECT_EQ(c.nCode2, 3u);
  EXPECT_EQ(std::u16string(c.bstrMachineName), u"Pump");
  SysFreeString(c.bstrPointName), SysFreeString(c.bstrMachineName), SysFreeString(c.bstrMessage);

  // A spectrum at a point with its wave measurement ends the preparation: E_NOTIMPL, 4055 logged.
  storages_[storages_.size() - 1]->make<IZeltDict_SpectrumProp>(CLSID_SpectrumProp, IID_IZeltDict_SpectrumProp);
  // A new list, so the two points already checked do not come up again.
  made_->list = make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
  auto spectrum = make<IZeltDict_Spectrum>(CLSID_Spectrum);
  auto props = make<IZeltDict_PointProp>(CLSID_PointProp);
  spectrum->put_Point(props.query<IDispatch>().get());
  spectrum->put_SpectrumProperties(make<IDispatch>(CLSID_SpectrumProp).get());
  add(3, 1001, spectrum.get());
  env_.log->Clear();
  EXPECT_EQ(prepare(results), E_NOTIMPL);
  ASSERT_EQ(env_.log->events().size(), 1u);
  EXPECT_EQ(env_.log->events()[0].messageId, 4055u);
  // The check results are handed out even though the preparation failed.
  EXPECT_TRUE(results);
}

}  // namespace
}  // namespace fuconv_test
