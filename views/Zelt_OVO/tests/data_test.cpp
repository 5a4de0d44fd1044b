// The data of the orbit view with the real dictionary objects and the built ZeltDict_Math: the
// loading table (codes, run speeds, marks), display arrays per unit kind and filter, the filter
// list following, the unit fit and the channel names.
#include "data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "ovodata.h"
#include "ovotest.h"
#include "qx/testing.h"
#include "settings.h"

namespace {

using namespace ovo;
using namespace ovotest;

// The view side of the controller: records the notifications.
struct View {
  std::vector<HRESULT> notified;
  HRESULT OnDataChanged(HRESULT hr) {
    notified.push_back(hr);
    return FAILED(hr) ? hr : S_OK;
  }
};

class OrbitData : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    classes_ = new DictionaryClasses;
    math_ = new qx::dao::ZeltMath(std::filesystem::canonical(qx::test::componentPath("ZeltDict_Math")));
  }
  static void TearDownTestSuite() {
    delete math_;
    delete classes_;
  }
  void SetUp() override { useMathForTesting(math_); }
  void TearDown() override { useMathForTesting(nullptr); }

  HRESULT load(const OrbitSpec& s) {
    qx::ComPtr<IOrbitVO_Data> data;
    EXPECT_EQ(controller_.GetDataInterface(data.put()), S_OK);
    auto orbit = build(s);
    return data->Load(dispatchOf(orbit.get()).get());
  }
  COV_DOWavePair& pair() { return controller_.Pair(); }

  static DictionaryClasses* classes_;
  static qx::dao::ZeltMath* math_;
  View view_;
  COV_DOController<View> controller_{&view_};
};
DictionaryClasses* OrbitData::classes_ = nullptr;
qx::dao::ZeltMath* OrbitData::math_ = nullptr;

TEST_F(OrbitData, LoadReadsThePointTheWavesAndTheRunSpeeds) {
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  COV_DOWavePair& p = pair();
  EXPECT_EQ(p.pointIdent, 20);
  EXPECT_EQ(p.pointName, u"P1");
  EXPECT_EQ(p.pointVisibleName, u"Point 1");
  EXPECT_EQ(p.pointNumber, 12);
  EXPECT_EQ(p.directions[0], 2);
  EXPECT_EQ(p.directions[1], 1);
  EXPECT_EQ(p.suffix, u"a");
  EXPECT_EQ(p.unit, 103);
  EXPECT_EQ(p.samples, 1024);
  EXPECT_FLOAT_EQ(p.highFrequency, 500.0f);
  EXPECT_NEAR(p.Dt, 1.0 / 1280.0, 1e-9);
  EXPECT_NEAR(p.T, 1024 / 1280.0, 1e-6);
  EXPECT_EQ(p.dataTime, 46000.25);
  EXPECT_EQ(p.WavesWithData(), 2);
  EXPECT_EQ(p.Wave(0)->Type(), 1);
  EXPECT_EQ(p.Wave(1)->Type(), 2);
  EXPECT_EQ(p.Wave(2), nullptr);
  ASSERT_EQ(p.runSpeeds.size(), 2u);
  EXPECT_EQ(p.runSpeeds[0].tacho, 7);
  EXPECT_EQ(p.runSpeeds[0].name, u"Shaft");
  EXPECT_FLOAT_EQ(p.runSpeeds[0].frequency, 25.0f);
  EXPECT_EQ(p.runSpeeds[0].markInterval, 0.25);
  ASSERT_EQ(p.runSpeeds[0].markCount, 3);
  EXPECT_EQ(p.runSpeeds[0].marks[1], 210u);
  EXPECT_EQ(p.runSpeeds[1].frequency, -1.0f);  // no value
  EXPECT_EQ(p.runSpeeds[1].markCount, 0);
  EXPECT_EQ(view_.notified, std::vector<HRESULT>{S_OK});
  EXPECT_NE(controller_.Orbit(), nullptr);
  // Tachometer selection.
  EXPECT_EQ(p.SelectTacho(8), S_OK);
  EXPECT_EQ(p.SelectedRunSpeed()->name, u"Fan");
  EXPECT_EQ(p.SelectTacho(99), OVO_E_NO_TACHO);
  EXPECT_EQ(p.selectedTacho, 8);
  // The DC offset: kept until the next load, then the waves come centred.
  EXPECT_NEAR(p.Wave(0)->Samples()->Ary()[0], 0.5, 1e-6);
  p.SetRemoveDcOffset(true);
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  double mean = 0;
  for (ULONG i = 0; i < 1024; ++i) mean += p.Wave(0)->Samples()->Ary()[i];
  EXPECT_NEAR(mean / 1024, 0.0, 1e-4);
}

TEST_F(OrbitData, LoadCodesAndEmptyViews) {
  struct Case {
    const char* what;
    OrbitSpec spec;
    HRESULT expected;
    int waves;
    size_t runSpeeds;
  };
  auto with = [](auto change) {
    OrbitSpec s;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"one channel", with([](OrbitSpec& s) { s.channels = 1; }), OVO_E_CHANNELS, 0, 0},
      {"mils under SI", with([](OrbitSpec& s) { s.unit = 113; }), OVO_E_UNIT, 0, 0},
      {"millivolts fit", with([](OrbitSpec& s) { s.unit = 104; }), S_OK, 2, 2},
      {"resolution 0", with([](OrbitSpec& s) { s.resolution = 0; }), OVO_E_RESOLUTION, 0, 0},
      {"no second wave", with([](OrbitSpec& s) { s.lengthY = -1; }), E_INVALIDARG, 0, 0},
      {"unknown tachometer skipped", with([](OrbitSpec& s) { s.syncTacho = 3; }), S_OK, 2, 2},
      {"no run speeds", with([](OrbitSpec& s) { s.runSpeeds = false; }), S_OK, 2, 0},
      {"no synchronous data", with([](OrbitSpec& s) { s.sync = false; }), S_OK, 2, 2},
      {"waves of different lengths", with([](OrbitSpec& s) { s.lengthY = 1000; }), E_INVALIDARG, 0, 0},
      {"waves shorter than Samples", with([](OrbitSpec& s) { s.samples = 2048; }), E_INVALIDARG, 0, 0},
  };
  for (const Case& c : cases) {
    view_.notified.clear();
    EXPECT_EQ(load(c.spec), c.expected) << c.what;
    EXPECT_EQ(pair().WavesWithData(), c.waves) << c.what;
    EXPECT_EQ(pair().runSpeeds.size(), c.runSpeeds) << c.what;
    EXPECT_EQ(view_.notified, std::vector<HRESULT>{c.expected}) << c.what;  // redrawn after every load
  }
  // Null: cleared, S_FALSE; an object that is no orbit: its query's error.
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  qx::ComPtr<IOrbitVO_Data> data;
  ASSERT_EQ(controller_.GetDataInterface(data.put()), S_OK);
  EXPECT_EQ(data->Load(nullptr), S_FALSE);
  EXPECT_EQ(pair().WavesWithData(), 0);
  EXPECT_EQ(controller_.Orbit(), nullptr);
  auto notOrbit = create<IZeltDict_PointProp>(CLSID_PointProp);
  EXPECT_EQ(data->Load(dispatchOf(notOrbit.get()).get()), E_NOINTERFACE);
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  view_.notified.clear();
  EXPECT_EQ(data->Remove(), S_OK);
  EXPECT_EQ(pair().WavesWithData(), 0);
  EXPECT_EQ(view_.notified, std::vector<HRESULT>{S_OK});
}

TEST_F(OrbitData, DisplayArraysPerKindAndFilter) {
  COV_WaveAttr filters;
  pair().SetFilterSettings(&filters);
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  COV_DOWave* x = pair().Wave(0);
  // Displacement of a wave in micrometres: the library's conversion into 103 over the whole band.
  const WaveDisplayRecord* r = x->GetDisplayRecord(kUnitDisplacement);
  ASSERT_NE(r, nullptr);
  qx::ComPtr<IFloatArray> direct;
  ASSERT_EQ(ovoMath().ConvertAndFilterWave(x->Samples(), pair().waveProp.get(), 0.0f, 500.0f, 1, 103, direct.put()),
            S_OK);
  ASSERT_EQ(r->count, static_cast<LONG>(direct->GetCount()));
  for (LONG i = 0; i < r->count; i += 97) EXPECT_EQ(r->data->Ary()[i], direct->Ary()[i]) << i;
  EXPECT_NEAR(r->step, 1.0 / 1280.0, 1e-9);
  EXPECT_EQ(x->GetDisplayRecord(kUnitDisplacement), r);  // built once
  EXPECT_EQ(x->GetDisplayRecord(kUnitDisplacement)->data.get(), r->data.get());
  // Velocity: another array, built from the same samples.
  const WaveDisplayRecord* v = x->GetDisplayRecord(kUnitVelocity);
  ASSERT_NE(v, nullptr);
  EXPECT_NE(v->data.get(), r->data.get());
  // An unknown key fails; a filter of the list gets its record once the pair follows the list.
  const GUID inside{1, 0, 0, {1}}, outside{2, 0, 0, {2}};
  EXPECT_EQ(x->GetDisplayRecord(kUnitDisplacement, inside), nullptr);
  filters.Filters().push_back({inside, true, 40, 60, "in", false});
  filters.Filters().push_back({outside, true, 900, 1000, "out", false});
  filters.Flags().filtersChanged = 1;
  pair().SyncFilters();
  EXPECT_EQ(filters.Flags().filtersChanged, 0);
  EXPECT_EQ(x->Records(kUnitDisplacement).size(), 3u);
  const WaveDisplayRecord* band = x->GetDisplayRecord(kUnitDisplacement, inside);
  ASSERT_NE(band, nullptr);
  EXPECT_EQ(band->count, 1024);
  // A band outside the measurement band: zeros of the full sample count.
  const WaveDisplayRecord* zeros = x->GetDisplayRecord(kUnitDisplacement, outside);
  ASSERT_NE(zeros, nullptr);
  ASSERT_EQ(zeros->count, 1024);
  for (LONG i = 0; i < zeros->count; ++i) ASSERT_EQ(zeros->data->Ary()[i], 0.0f) << i;
  // A changed filter loses its array; a removed one its record.
  IFloatArray* before = band->data.get();
  filters.Filters()[0].changed = true;
  filters.Filters().erase(filters.Filters().begin() + 1);
  filters.Flags().filtersChanged = 1;
  pair().SyncFilters();
  EXPECT_FALSE(filters.Filters()[0].changed);
  ASSERT_EQ(x->Records(kUnitDisplacement).size(), 2u);
  EXPECT_EQ(x->Records(kUnitDisplacement)[1].data.get(), nullptr);
  EXPECT_NE(x->GetDisplayRecord(kUnitDisplacement, inside), nullptr);
  (void)before;
  EXPECT_EQ(x->GetDisplayRecord(kUnitDisplacement, outside), nullptr);
  // Without samples nothing is built.
  pair().ClearPair();
  EXPECT_EQ(x->GetDisplayRecord(kUnitDisplacement), nullptr);
  pair().SetFilterSettings(nullptr);
}

TEST_F(OrbitData, MilsUnderTheImperialSystem) {
  pair().ApplySystemOfUnits(2);
  OrbitSpec s;
  s.unit = 113;
  ASSERT_EQ(load(s), S_OK);
  const WaveDisplayRecord* r = pair().Wave(1)->GetDisplayRecord(kUnitDisplacement);
  ASSERT_NE(r, nullptr);
  qx::ComPtr<IFloatArray> direct;
  ASSERT_EQ(ovoMath().ConvertAndFilterWave(pair().Wave(1)->Samples(), pair().waveProp.get(), 0.0f, 500.0f, 1, 113,
                                           direct.put()),
            S_OK);
  EXPECT_EQ(r->data->Ary()[5], direct->Ary()[5]);
  // Back to SI: the unit does not fit, the pair is cleared.
  EXPECT_EQ(pair().ApplySystemOfUnits(1), OVO_E_UNITS_CHANGED);
  EXPECT_EQ(pair().WavesWithData(), 0);
  EXPECT_EQ(pair().ApplySystemOfUnits(1), S_FALSE);
}

// The unit each kind is shown in: the vibration units by the system of units, any other unit as
// it stands; the records are those of the library called with that target.
TEST_F(OrbitData, TargetUnitsOfTheKinds) {
  struct Case {
    LONG system, unit;
    LONG targets[4];
  };
  // Kind 3 of a vibration wave asks for millivolts, which the library does not convert into (0).
  const Case cases[] = {{1, 103, {103, 102, 101, 0}}, {2, 112, {113, 112, 111, 0}}, {1, 104, {104, 104, 104, 104}}};
  for (const Case& c : cases) {
    pair().ApplySystemOfUnits(c.system);
    OrbitSpec s;
    s.unit = c.unit;
    ASSERT_EQ(load(s), S_OK) << c.unit;
    COV_DOWave* y = pair().Wave(1);
    for (int kind = 0; kind < 4; ++kind) {
      const WaveDisplayRecord* r = y->GetDisplayRecord(kind);
      if (c.targets[kind] == 0) {
        EXPECT_EQ(r, nullptr) << c.unit << " kind " << kind;
        continue;
      }
      ASSERT_NE(r, nullptr) << c.unit << " kind " << kind;
      qx::ComPtr<IFloatArray> direct;
      ASSERT_EQ(ovoMath().ConvertAndFilterWave(y->Samples(), pair().waveProp.get(), 0.0f, 500.0f, 1, c.targets[kind],
                                               direct.put()),
                S_OK);
      for (LONG i : {3, 300, 1000}) EXPECT_EQ(r->data->Ary()[i], direct->Ary()[i]) << c.unit << " kind " << kind;
    }
  }
  pair().ApplySystemOfUnits(1);
  // A run speed at 0.00001 Hz counts as none.
  OrbitSpec slow;
  slow.runSpeed = 0.00001f;
  ASSERT_EQ(load(slow), S_OK);
  EXPECT_EQ(pair().runSpeeds[0].frequency, -1.0f);
}

TEST(OrbitDataUnits, FitAndChannelNames) {
  struct Fit {
    LONG unit;
    bool si, fps;
  };
  for (Fit f : {Fit{101, true, false}, Fit{103, true, false}, Fit{111, false, true}, Fit{113, false, true},
                Fit{104, true, true}, Fit{0, true, true}, Fit{201, true, true}}) {
    EXPECT_EQ(UnitFitsSystem(f.unit, 1), f.si) << f.unit;
    EXPECT_EQ(UnitFitsSystem(f.unit, 2), f.fps) << f.unit;
  }
  COV_DOWavePair p;
  p.pointNumber = 12;
  p.directions = {2, 0};
  p.suffix.push_back(u'a');  // assigning the literal trips a false -Wrestrict of gcc 12
  EXPECT_EQ(p.ChannelName(1, 1033).toStdString(), "12 Rv a");
  EXPECT_EQ(p.ChannelName(2, 1033).toStdString(), "12   a");  // direction 0: two blanks
  p.directions = {16, 17};
  EXPECT_EQ(p.ChannelName(1, 1033).toStdString(), "12 Y a");
  EXPECT_EQ(p.ChannelName(2, 1033).toStdString(), "12   a");
  EXPECT_EQ(p.ChannelName(3, 1033).toStdString(), "");
  p.directions = {1, 11};
  EXPECT_EQ(p.ChannelName(1, 1049).toStdString(), "12 Рг a");
  EXPECT_EQ(p.ChannelName(2, 1049).toStdString(), "12 О a");
  // The wave refuses a type or pair it cannot use.
  COV_DOWave w;
  EXPECT_EQ(w.SetSamples(3, &p, nullptr), E_INVALIDARG);
  EXPECT_EQ(w.GetDisplayRecord(0), nullptr);
}

TEST(OrbitDataUpdate, ALinkThatIsGoneAnswersNotImplemented) {
  qx::ComPtr<IOrbitVO_Data> data;
  {
    COV_DOControllerBase controller;
    EXPECT_EQ(controller.GetDataInterface(nullptr), E_INVALIDARG);
    ASSERT_EQ(controller.GetDataInterface(data.put()), S_OK);
    qx::ComPtr<IOrbitVO_Data> again;
    ASSERT_EQ(controller.GetDataInterface(again.put()), S_OK);
    EXPECT_EQ(again.get(), data.get());
    EXPECT_EQ(data->Remove(), S_OK);
  }
  EXPECT_EQ(data->Load(nullptr), E_NOTIMPL);
  EXPECT_EQ(data->Remove(), E_NOTIMPL);
}

}  // namespace
