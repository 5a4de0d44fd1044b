// The route data store over a simulated plant tree (templates of the data classes in fake
// storages): the set header, the numbers and names of plant objects, machines and point records,
// point headers and the wave, band and parameter items.
#include <gtest/gtest.h>

#include <string>

#include "FieldUnits/converters.h"
#include "SurveySerial/SurveySerial.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltDict_DomainObjects/wave.h"
#include "fixtures.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "routestore.h"

namespace fuconv_test {
namespace {

using fuconv::EvData;
using fuconv::TRouteDataStore;

std::u16string text(const WCHAR* field, size_t width) {
  std::u16string out;
  for (size_t i = 0; i < width && field[i]; ++i) out.push_back(field[i]);
  return out;
}

FILETIME at(uint64_t t) { return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}; }

class RouteStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    registerComponents({"ZeltValueObjects", "ZeltDict_DomainObjects", "qxdatcls", "SurveySerial"});
  }
  void SetUp() override {
    plant_ = node(env_.container->root(), u"Plant", CLSID_PlantNode, u"12");
    station_ = node(plant_, u"Station", CLSID_StationNode, u" 5x");
    shop_ = node(station_, u"Shop", CLSID_SegmentNode, u"7");
    machine_ = node(shop_, u"Pump", CLSID_MachineNode, u"300");
    point_ = point(machine_, u"1V", 11, 10);
  }
  void TearDown() override { storages_.clear(); }

  OBJID node(const OBJID& parent, const char16_t* name, const CLSID& cls, const char16_t* code) {
    const OBJID id = env_.container->add(parent, name, cls);
    auto s = qx::makeObject<qx::fakes::FakeTemplateStorage>();
    if (auto* t = s->make<IStructTemplate>(CLSID_PlantTemplate, IID_IStructTemplate)) {
      t->SetName(name);
      t->SetTextCode(code);
    }
    env_.container->setInstance(id, static_cast<IDataStorage*>(s.get()));
    storages_.push_back(s);
    return id;
  }
  OBJID point(const OBJID& parent, const char16_t* suffix, LONG number, LONG direction) {
    const OBJID id = env_.container->add(parent, suffix, CLSID_PointNode);
    auto s = qx::makeObject<qx::fakes::FakeTemplateStorage>();
    s->make<IPtLinkTemplate>(CLSID_PtLinkTemplate, IID_IPtLinkTemplate)->GetPtr()->point_number = number;
    auto* pt = s->make<IPointTemplate>(CLSID_PointTemplate, IID_IPointTemplate);
    pt->GetPtr()->direction_type_id = direction;
    pt->SetTextCode(suffix);
    env_.container->setInstance(id, static_cast<IDataStorage*>(s.get()));
    storages_.push_back(s);
    wave_ = env_.container->add(id, u"Wave", CLSID_RetentionWave);
    auto ws = qx::makeObject<qx::fakes::FakeTemplateStorage>();
    WAVEREC_tag* w = ws->make<IWaveTemplate>(CLSID_WaveTemplate, IID_IWaveTemplate)->GetPtr();
    w->unit_type_id = 102;
    w->high_frequency = 1000;
    w->samples = 1024;
    w->high_frequency_system = 1250;
    w->samples_system = 2048;
    w->average_type_id = 2;
    w->average_attenuation = 0.5f;
    w->average_number = 4;
    w->average_sync_type_id = 3;
    env_.container->setInstance(wave_, static_cast<IDataStorage*>(ws.get()));
    storages_.push_back(ws);
    return id;
  }
  template <class F>
  static EvData raised(F&& f) {
    try {
      f();
    } catch (const EvData& e) {
      return e;
    }
    return EvData(0, S_OK, 0, 0);
  }

  Surroundings env_;
  std::vector<qx::ComPtr<qx::fakes::FakeTemplateStorage>> storages_;
  OBJID plant_{}, station_{}, shop_{}, machine_{}, point_{}, wave_{};
};

TEST_F(RouteStore, TheHeaderOfAShopWithAndWithoutStation) {
  TRouteDataStore store(env_.container.get());
  ASSERT_TRUE(store.inspection());
  ASSERT_EQ(store.SetHeader(shop_), S_OK);
  const TInspection2_struct& r = *store.setRecord();
  EXPECT_EQ(r.CompanyID, 12u);
  EXPECT_EQ(r.PlantID, 5u);
  EXPECT_EQ(r.ShopID, 7u);
  EXPECT_EQ(text(r.CompanyName, 255), u"Plant");
  EXPECT_EQ(text(r.PlantName, 255), u"Station");
  EXPECT_EQ(text(r.ShopName, 255), u"Shop");
  EXPECT_EQ(r.CodePage, 65001u);
  EXPECT_EQ(r.bias, 0u);
  ASSERT_TRUE(r.Machines);
  EXPECT_EQ(r.Machines->GetCount(), 0u);
  EXPECT_TRUE(store.stationFound());

  const OBJID shop2 = node(plant_, u"Shop 2", CLSID_SegmentNode, u"8");
  TRouteDataStore plain(env_.container.get());
  ASSERT_EQ(plain.SetHeader(shop2), S_OK);
  EXPECT_EQ(plain.setRecord()->PlantID, 12u);
  EXPECT_EQ(text(plain.setRecord()->PlantName, 255), u"Plant");
  EXPECT_FALSE(plain.stationFound());

  const OBJID orphan = node(env_.container->root(), u"Loose shop", CLSID_SegmentNode, u"9");
  TRouteDataStore none(env_.container.get());
  const EvData e = raised([&] { none.SetHeader(orphan); });
  EXPECT_EQ(e.hr(), fieldunits::kErrNoPlantAbovePoint);
  EXPECT_EQ(e.message(), 4057u);
  EXPECT_EQ(e.stage(), 4031u);
  EXPECT_EQ(e.kind(), 0x2400u);
}

TEST_F(RouteStore, NumbersFromTextCodes) {
  struct Case {
    const char16_t* code;
    ULONG number;  // 0: 0xEE000007 raised
  } cases[] = {{u"12", 12}, {u" 12a", 12}, {u"a12", 0}, {u"", 0}};
  for (const Case& c : cases) {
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

TEST_F(RouteStore, NamesAreCutTo254Characters) {
  WCHAR field[255];
  std::fill(std::begin(field), std::end(field), WCHAR(u'x'));
  const std::u16string name(300, u'n');
  fuconv::CopyField(field, 255, name.c_str());
  EXPECT_EQ(text(field, 255), std::u16string(254, u'n'));
  fuconv::CopyField(field, 255, u"ab");
  EXPECT_EQ(text(field, 255), u"ab");
  EXPECT_EQ(field[2], 0);
}

TEST_F(RouteStore, OneMachineRecordWhoseTimesOnlyMoveForward) {
  TRouteDataStore store(env_.container.get());
  ASSERT_EQ(store.SetHeader(shop_), S_OK);
  TInspPoint_struct header{};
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
  EXPECT_EQ(m.StartTimeLocal.dwHighDateTime, 2u);
  EXPECT_EQ(m.StopTimeLocal.dwHighDateTime, 2u);
  EXPECT_EQ(m.StopTimeLocal.dwLowDateTime, 0u);
  ULONG v = 9;
  ASSERT_TRUE(m.InspectionStatus && m.ConnectionStatus && m.regime);
  EXPECT_EQ(m.InspectionStatus->GetValue(), 0u);
  EXPECT_EQ(m.ConnectionStatus->OLE_GetValue(&v), S_OK);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(m.regime->OLE_GetValue(&v), S_OK);
  EXPECT_EQ(v, 0u);
  ASSERT_EQ(m.Points->GetCount(), 3u);
  const TInspPoint_struct& p = m.Points->GetBuffer()[1];
  EXPECT_EQ(p.PointNum, 11);
  EXPECT_EQ(text(p.Abbrev, 16), u"1V");
  EXPECT_EQ(p.Time.dwHighDateTime, 2u);
  EXPECT_EQ(p.Item, item.get());
  EXPECT_EQ(store.lastTime().dwHighDateTime, 1u);
  EXPECT_EQ(store.lastTime().dwLowDateTime, 0x80000000u);

  // A second machine gets a record of its own.
  const OBJID other = node(shop_, u"Fan", CLSID_MachineNode, u"301");
  TInspMachine_struct* rec = nullptr;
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
  store.GetPointEntry(5, &e);
  EXPECT_EQ(e.header.PointNum, 0);
  EXPECT_EQ(e.time.dwLowDateTime, 0u);
  TInspPoint_struct header{};
  header.PointNum = 4;
  ASSERT_EQ(store.SetPointEntry(5, machine_, header, 7, 8), S_OK);
  store.GetPointEntry(5, &e);
  EXPECT_EQ(e.header.PointNum, 4);
  EXPECT_TRUE(fuconv::SameObjId(e.machine, machine_));
  EXPECT_EQ(e.time.dwLowDateTime, 7u);
  EXPECT_EQ(e.time.dwHighDateTime, 8u);
}

TEST_F(RouteStore, WaveItemsFromTheContainersSettings) {
  TRouteDataStore store(env_.container.get());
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
    EXPECT_EQ(w.HighFreqSetting, 1000.0f);
    EXPECT_EQ(w.HighFreq, 1250.0f);
    EXPECT_EQ(w.SamplesSetting, 1024u);
    EXPECT_EQ(w.Samples, 2048u);
    EXPECT_EQ(w.AverageType, 2u);
    EXPECT_EQ(w.AverageNumber, 4);
    EXPECT_EQ(w.AverageAttenuation, 0.5f);
    EXPECT_EQ(w.AverageSyncType, 3u);
    EXPECT_FALSE(w.Values);
    EXPECT_FALSE(w.Sync);
    EXPECT_EQ(w.UnitType[0], 0);
  }
}

TEST_F(RouteStore, BandItemsByBandType) {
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

}  // namespace
}  // namespace fuconv_test
