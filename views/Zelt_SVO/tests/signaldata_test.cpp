// Signal data objects over real dictionary and value objects and the built mathematics library:
// units and labels, identities, spectra of waveforms and measured spectra, cepstra, bands,
// filtered waves and envelopes, and the library missing and installed later.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "dataattr.h"
#include "svodata.h"

namespace svo {
namespace {

using svotest::HostTree;

QString Q(const char16_t* s) { return QString::fromUtf16(s); }

const std::vector<ElementRunSpeed> kElementSpeeds = {{100, u"Shaft"}, {101, u"Fan"}};

class SignalData : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    classes_ = new svotest::DictionaryClasses;
    math_ = new svotest::BuiltMath;
  }
  static void TearDownTestSuite() {
    delete math_;
    delete classes_;
  }
  void TearDown() override {
    EXPECT_EQ(liveObjects(), 0) << "tree objects leaked";
    EXPECT_EQ(zdo::liveObjectCount(), 0) << "dictionary objects leaked";
  }

  static std::unique_ptr<CSV_DOWave> waveObject(HostTree& t, ISvo_Wave* w, HRESULT expect = S_OK) {
    auto o = std::make_unique<CSV_DOWave>();
    EXPECT_EQ(o->Init(w, t.machine.get(), &kElementSpeeds, t.elementDescription().get(), t.pointSettings().get(), 0),
              expect);
    return o;
  }
  static std::unique_ptr<CSV_DOSpectrum> spectrumObject(HostTree& t, ISvo_Spectrum* s) {
    auto o = std::make_unique<CSV_DOSpectrum>();
    EXPECT_EQ(o->Init(s, t.machine.get(), &kElementSpeeds, t.elementDescription().get(), t.pointSettings().get(), 0),
              S_OK);
    return o;
  }

  static svotest::DictionaryClasses* classes_;
  static svotest::BuiltMath* math_;
};
svotest::DictionaryClasses* SignalData::classes_ = nullptr;
svotest::BuiltMath* SignalData::math_ = nullptr;

TEST(SignalUnits, TablesOfTheFourFunctions) {
  struct Kind {
    int code, kind;
  };
  for (Kind k : {Kind{101, 2}, {111, 2}, {102, 1}, {112, 1}, {103, 0}, {113, 0}, {104, 3}, {0, 3}, {999, 3}})
    EXPECT_EQ(UnitKindOfCode(k.code), k.kind) << k.code;
  struct Code {
    int kind, system, code;
  };
  for (Code c : {Code{0, 1, 103}, {1, 1, 102}, {2, 1, 101}, {3, 1, 104}, {0, 2, 113}, {1, 2, 112}, {2, 2, 111},
                 {7, 2, 104}, {1, 3, 0}})
    EXPECT_EQ(UnitCodeOfKind(c.kind, c.system), c.code) << c.kind << "/" << c.system;
  EXPECT_TRUE(IsUnitOfSystem(101, 1));
  EXPECT_FALSE(IsUnitOfSystem(101, 2));
  EXPECT_FALSE(IsUnitOfSystem(111, 1));
  EXPECT_TRUE(IsUnitOfSystem(113, 2));
  EXPECT_TRUE(IsUnitOfSystem(104, 2));
  EXPECT_FALSE(IsOtherUnit(0));
  EXPECT_FALSE(IsOtherUnit(112));
  EXPECT_TRUE(IsOtherUnit(104));
  EXPECT_TRUE(IsOtherUnit(5));
}

TEST(SignalUnits, UnitTextsInBothLanguages) {
  struct Row {
    LANGID lang;
    int code, kind, system;
    const char16_t* text;
  };
  for (Row r : {Row{1033, 101, 0, 1, u"mkm"}, {1033, 101, 1, 1, u"mm/s"}, {1033, 101, 2, 1, u"m/s2"},
                {1033, 111, 0, 2, u"mils"}, {1033, 111, 1, 2, u"in/s"}, {1033, 111, 2, 2, u"g"},
                {1033, 101, 3, 1, u"mV"}, {1033, 104, 0, 1, u"mV"}, {1033, 105, 2, 1, u""},
                {1049, 102, 0, 1, u"мкм"}, {1049, 102, 1, 1, u"мм/с"}, {1049, 102, 2, 1, u"м/с2"},
                {1049, 112, 1, 2, u"in/s"}, {1049, 104, 1, 1, u"мВ"}})
    EXPECT_EQ(UnitText(r.lang, r.code, r.kind, r.system), QString::fromUtf16(r.text)) << r.code << " " << r.kind;
}

TEST_F(SignalData, IdentityTextsAndRunSpeedsOfAWave) {
  HostTree t;
  auto w = t.addWave(77);
  HostTree::addRunSpeed(w.get(), 100, 25.0f);
  auto o = waveObject(t, w.get());
  EXPECT_EQ(o->dataId(), 77);
  EXPECT_EQ(o->signalKind(), 1);
  EXPECT_EQ(o->unitCode(), 101);
  EXPECT_EQ(o->machineIdent(), 1);
  EXPECT_EQ(o->elementIdent(), 10);
  EXPECT_EQ(o->pointIdent(), 20);
  EXPECT_EQ(o->machineName(), u"M1");
  EXPECT_EQ(o->elementName(), u"E1");
  EXPECT_EQ(o->pointName(), u"P1");
  EXPECT_EQ(o->shopName(), u"Shop 3");
  EXPECT_EQ(o->prefix(0), u"");
  EXPECT_EQ(o->code(3), 42u);
  EXPECT_EQ(o->pointNumber(), 7);
  EXPECT_EQ(o->direction(), 9);
  EXPECT_EQ(o->suffix(), u"a");
  EXPECT_DOUBLE_EQ(o->dateTime(), 46000.5);
  ASSERT_EQ(o->runSpeeds().size(), 1u);
  EXPECT_EQ(o->runSpeeds()[0].name, u"Shaft");
  EXPECT_FLOAT_EQ(o->runSpeeds()[0].rpm, 1500.0f);  // 25 rev/s
  EXPECT_DOUBLE_EQ(o->MaxRunSpeed(), 1500.0);
  EXPECT_EQ(o->GetCount(), 8192);
  EXPECT_NEAR(o->GetStepX(), 1.0 / 2560, 1e-9);
  EXPECT_NEAR(o->GetEndX(), 8192.0 / 2560, 1e-5);
  EXPECT_EQ(o->GetRawData(), svotest::rawOf(w.get())->Ary());
  EXPECT_EQ(o->GetLabel(1033), Q(u"7 H a"));
  EXPECT_EQ(o->GetLabel(1049), Q(u"7 Г a"));
}

TEST_F(SignalData, LabelsOfEveryDirectionInBothLanguages) {
  const char16_t* en[16] = {u"Rh", u"Rv", u"Rr", u"Rl", u"Th", u"Tv", u"Tr", u"Tl",
                            u"H",  u"V",  u"A",  u"-",  u"T",  u"R",  u"X",  u"Y"};
  const char16_t* ru[16] = {u"Рг", u"Рв", u"Рп", u"Рл", u"Тг", u"Тв", u"Тп", u"Тл",
                            u"Г",  u"В",  u"О",  u"-",  u"Т",  u"Р",  u"X",  u"Y"};
  HostTree t;
  auto w = t.addWave(1);
  auto ps = t.pointSettings();
  for (LONG d = 0; d <= 17; ++d) {
    svotest::setEnum<IEN_DIRECTION_TYPES>([&](IEN_DIRECTION_TYPES** p) { return ps->get_Direction(0, p); }, d);
    auto o = waveObject(t, w.get());
    if (d >= 1 && d <= 16) {
      EXPECT_EQ(o->GetLabel(1033), Q(u"7 ") + Q(en[d - 1]) + Q(u" a")) << d;
      EXPECT_EQ(o->GetLabel(1049), Q(u"7 ") + Q(ru[d - 1]) + Q(u" a")) << d;
    } else {
      EXPECT_EQ(o->GetLabel(1033), Q(u"7   a")) << d;
    }
  }
}

TEST_F(SignalData, InitialisationRefusals) {
  HostTree t;
  auto w = t.addWave(1);
  HostTree::addRunSpeed(w.get(), 55, 10.0f);  // not a run speed of the element
  waveObject(t, w.get(), SVO_E_RUNSPEED);
  CSV_DOWave o;
  EXPECT_EQ(o.Init(nullptr, t.machine.get(), &kElementSpeeds, t.elementDescription().get(), t.pointSettings().get(), 0),
            E_INVALIDARG);
  EXPECT_EQ(o.Init(w.get(), t.machine.get(), nullptr, t.elementDescription().get(), t.pointSettings().get(), 0),
            E_INVALIDARG);
  EXPECT_EQ(o.Init(w.get(), t.machine.get(), &kElementSpeeds, nullptr, t.pointSettings().get(), 0), E_INVALIDARG);
  const DataRecord* r = nullptr;
  EXPECT_FALSE(o.GetData(0, 2, &r, GUID_NULL));  // no data
}

TEST_F(SignalData, SpectrumOfAnAutomaticWaveIsTruncatedAndKept) {
  HostTree t;
  auto w = t.addWave(1);
  const double before = svotest::checksum(svotest::rawOf(w.get()).get());
  auto o = waveObject(t, w.get());
  qx::chart::FourierParams automatic;  // automatic on
  o->setSpectrumParams(&automatic);
  ASSERT_TRUE(o->ApplySpectrumParameters());
  LONG lines = -1;
  ASSERT_EQ(o->spectrumSettings()->get_Lines(&lines), S_OK);
  EXPECT_EQ(lines, 0);  // left to the library

  const DataRecord* r = nullptr;
  ASSERT_TRUE(o->GetData(0, 2, &r, GUID_NULL));
  ASSERT_EQ(o->spectrumSettings()->get_Lines(&lines), S_OK);
  EXPECT_EQ(lines, 3200);  // chosen by the library and written back
  FLOAT low = 0;
  o->spectrumSettings()->get_LowFrequency(&low);
  EXPECT_FLOAT_EQ(low, 1000.0f / 3200);
  const double df = 1000.0 / 3200;
  EXPECT_DOUBLE_EQ(r->dx, df);
  EXPECT_DOUBLE_EQ(r->x0, 7 * df);            // line ceil(max(wave low 2, 2 df) / df) = 7
  EXPECT_EQ(r->count, 3200 - 7 + 1);          // from line 7
  EXPECT_EQ(r->data->GetCount(), 3194u);
  EXPECT_EQ(r->full->GetCount(), 3200u);
  EXPECT_EQ(r->data->Ary()[0], r->full->Ary()[6]);
  const float* peak = std::max_element(r->data->Ary(), r->data->Ary() + r->count);
  EXPECT_NEAR(r->x0 + (peak - r->data->Ary()) * r->dx, 100.0, 1e-9);
  IFloatArray* first = r->data.get();
  ASSERT_TRUE(o->GetData(0, 2, &r, GUID_NULL));
  EXPECT_EQ(r->data.get(), first);  // computed once
  EXPECT_DOUBLE_EQ(svotest::checksum(svotest::rawOf(w.get()).get()), before);

  // Velocity: converted from the native spectrum and truncated alike, its whole spectrum kept
  // for the band values.
  ASSERT_TRUE(o->GetData(0, 1, &r, GUID_NULL));
  EXPECT_EQ(r->count, 3194);
  EXPECT_DOUBLE_EQ(r->x0, 7 * df);
  ASSERT_TRUE(r->full);
  EXPECT_EQ(r->full->GetCount(), 3200u);
  EXPECT_EQ(r->data->Ary()[0], r->full->Ary()[6]);
  // The cepstrum's step.
  const DataRecord* c = nullptr;
  ASSERT_TRUE(o->GetCepstrum(2, &c));
  EXPECT_DOUBLE_EQ(c->x0, 0.0);
  EXPECT_NEAR(c->dx, 1.0 / 2560, 1e-12);  // the sampling interval
  EXPECT_GT(c->count, 0);
}

// The lines of a waveform's spectrum stand at their own frequencies whatever the band's lower
// edge: a tone on a line is drawn at the tone's frequency, in the native unit and converted.
TEST_F(SignalData, SpectrumLinesOfAWaveStandAtTheirFrequencies) {
  struct Case {
    float low;
    double tone;
  };
  // 8192 samples at 2560 per second: lines of 0.3125 Hz; 2 and 3 Hz fall between lines, 10 Hz on one.
  // Each kind asked first: the native one cut out later from the whole spectrum the conversion
  // read.
  for (Case c : {Case{2.0f, 100.0}, {3.0f, 100.0}, {3.0f, 250.0}, {10.0f, 100.0}, {0.0f, 40.0}}) {
    for (std::array<int, 2> kinds : {std::array{2, 1}, std::array{1, 2}}) {
      HostTree t;
      auto w = t.addWave(1, 101, 8192, 1000.0f, c.low, c.tone);
      auto o = waveObject(t, w.get());
      qx::chart::FourierParams automatic;
      o->setSpectrumParams(&automatic);
      ASSERT_TRUE(o->ApplySpectrumParameters());
      for (int kind : kinds) {
        const DataRecord* r = nullptr;
        ASSERT_TRUE(o->GetData(0, kind, &r, GUID_NULL)) << c.low;
        ASSERT_GT(r->count, 0);
        EXPECT_GE(r->x0, std::max(static_cast<double>(c.low), 2 * r->dx) - 1e-12) << c.low;
        const float* peak = std::max_element(r->data->Ary(), r->data->Ary() + r->count);
        EXPECT_NEAR(r->x0 + (peak - r->data->Ary()) * r->dx, c.tone, 1e-9) << c.low << " " << c.tone << " " << kind;
      }
    }
  }
}

// A lower band edge beyond every line (or no number at all, as a stored row may hold) leaves no
// line to show: the spectrum is refused, not cut at a line computed from it.
TEST_F(SignalData, AWaveLowFrequencyBeyondTheLinesGivesNoSpectrum) {
  for (float low : {std::nanf(""), 1e30f, std::numeric_limits<float>::infinity(), 5000.0f}) {
    HostTree t;
    auto w = t.addWave(1, 101, 8192, 1000.0f, low, 100.0);
    auto o = waveObject(t, w.get());
    qx::chart::FourierParams automatic;
    o->setSpectrumParams(&automatic);
    ASSERT_TRUE(o->ApplySpectrumParameters());
    const DataRecord* r = nullptr;
    EXPECT_FALSE(o->GetData(0, 1, &r, GUID_NULL)) << low;  // converted from the native kind
    EXPECT_FALSE(o->GetData(0, 2, &r, GUID_NULL)) << low;
  }
}

// An envelope spectrum is the library's whole spectrum: its first value is line 1, at one line
// spacing, also when the library had to replace the line count it was given.
TEST_F(SignalData, EnvelopeSpectrumStartsAtItsFirstLine) {
  for (int32_t given : {3200, 6400}) {
    HostTree t;
    auto w = t.addWave(1);
    auto o = waveObject(t, w.get());
    CSV_WaveAttr attr;
    const GUID env{2, 0, 0, {2}};
    attr.Envelopes().push_back({env, true, 50.0, 400.0, "env", false});
    o->setWaveAttr(&attr);
    qx::chart::FourierParams fixed;
    fixed.isDefault = 0;
    fixed.lines = given;
    o->setSpectrumParams(&fixed);
    ASSERT_TRUE(o->ApplySpectrumParameters());
    ASSERT_TRUE(o->SyncEnvelopes());
    const DataRecord* spectrum = nullptr;
    ASSERT_TRUE(o->GetData(0, 2, &spectrum, env)) << given;
    LONG lines = 0;
    o->spectrumSettings()->get_Lines(&lines);
    EXPECT_EQ(spectrum->count, lines) << given;
    EXPECT_DOUBLE_EQ(spectrum->dx, 1000.0 / lines) << given;
    EXPECT_DOUBLE_EQ(spectrum->x0, spectrum->dx) << given;
  }
}

// A cepstrum's quefrency axis: an echo 25 ms late in a waveform (2560 samples a second), and a
// measured spectrum whose log rippled with a period of 40 Hz, give their peak at 25 ms.
TEST_F(SignalData, CepstrumPeakStandsAtTheEchoDelay) {
  for (bool wave : {true, false}) {
    HostTree t;
    std::unique_ptr<CSV_DOSignal> o;
    qx::ComPtr<ISvo_Wave> w;
    qx::ComPtr<ISvo_Spectrum> sp;
    if (wave) {
      w = t.addWave(1);
      qx::ComPtr<IFloatArray> raw = svotest::rawOf(w.get());
      std::vector<double> noise(8192 + 64);
      uint64_t seed = 88172645463325252ull;
      for (double& n : noise) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        n = static_cast<double>(seed % 20001) / 10000.0 - 1.0;
      }
      for (LONG i = 0; i < 8192; ++i) raw->Ary()[i] = static_cast<float>(noise[i + 64] + 0.6 * noise[i]);
      auto wo = waveObject(t, w.get());
      qx::chart::FourierParams automatic;
      wo->setSpectrumParams(&automatic);
      ASSERT_TRUE(wo->ApplySpectrumParameters());
      o = std::move(wo);
    } else {
      sp = t.addSpectrum(2, 101, 400, 1000.0f, 0.0f);  // lines of 2.5 Hz
      qx::ComPtr<IFloatArray> raw = svotest::rawOf(sp.get());
      for (LONG i = 0; i < 400; ++i)
        raw->Ary()[i] = static_cast<float>(std::pow(10.0, 0.5 * std::cos(2 * M_PI * (i + 1) * 2.5 * 0.025)));
      o = spectrumObject(t, sp.get());
    }
    const DataRecord* c = nullptr;
    ASSERT_TRUE(o->GetCepstrum(2, &c)) << wave;
    ASSERT_GT(c->dx, 0);
    // The largest value from 15 ms on (below it the band's own shape dominates).
    int best = -1;
    for (int i = 0; i < c->count; ++i)
      if (c->x0 + i * c->dx >= 0.015 && (best < 0 || c->data->Ary()[i] > c->data->Ary()[best])) best = i;
    ASSERT_GE(best, 0);
    EXPECT_NEAR(c->x0 + best * c->dx, 0.025, 0.51 * c->dx) << wave;  // at the step nearest the delay
  }
}

TEST_F(SignalData, SpectrumParametersApplyOnlyToTheSamplesTheyWereMadeFor) {
  HostTree t;
  auto w = t.addWave(1);
  auto o = waveObject(t, w.get());
  ASSERT_TRUE(o->ApplySpectrumParameters());
  struct Row {
    int32_t samples;
    uint8_t automatic;
    LONG lines, window, averages;
  };
  for (Row row : {Row{4096, 0, 0, 1, 1}, Row{8192, 1, 0, 1, 1}, Row{8192, 0, 1600, 2, 2}}) {
    qx::chart::FourierParams p{row.samples, 1600, 25, 2, 1, row.automatic, 1};
    o->setSpectrumParams(&p);
    const DataRecord* r = nullptr;
    ASSERT_TRUE(o->GetData(0, 2, &r, GUID_NULL));  // a spectrum made before
    ASSERT_TRUE(o->ApplySpectrumParameters());
    EXPECT_FALSE(o->spectrumRecord(2).data) << "derived spectra dropped";
    IZeltDict_SpectrumProp* s = o->spectrumSettings();
    LONG lines = -1;
    s->get_Lines(&lines);
    EXPECT_EQ(lines, row.lines) << row.samples;
    qx::ComPtr<IEN_WINDOW_TYPE> win;
    s->get_WindowType(win.put());
    ULONG v = 0;
    win->OLE_GetValue(&v);
    EXPECT_EQ(static_cast<LONG>(v), row.window);
    qx::ComPtr<IZeltDict_Averaging> avg;
    s->get_Averaging(avg.put());
    LONG count = 0, overlap = -1;
    avg->get_AverageCount(&count);
    avg->get_OverlapPercent(&overlap);
    EXPECT_EQ(count, row.averages);
    EXPECT_EQ(overlap, row.lines ? 25 : 0);
    FLOAT low = -1;
    s->get_LowFrequency(&low);
    EXPECT_FLOAT_EQ(low, row.lines ? 1000.0f / row.lines : 0.0f);
  }
}

TEST_F(SignalData, MeasuredSpectrumSuppressesItsFirstLineInItsOwnCopy) {
  HostTree t;
  auto s = t.addSpectrum(5, 102, 400, 1000.0f, 2.5f);  // low = high / lines
  auto raw = svotest::rawOf(s.get());
  const double before = svotest::checksum(raw.get());
  auto o = spectrumObject(t, s.get());
  const DataRecord* r = nullptr;
  ASSERT_TRUE(o->GetData(0, 1, &r, GUID_NULL));
  EXPECT_EQ(r->count, 400);
  EXPECT_DOUBLE_EQ(r->x0, 2.5);
  EXPECT_DOUBLE_EQ(r->dx, 2.5);
  EXPECT_EQ(r->data->Ary()[0], 0.0f);
  EXPECT_EQ(r->data->Ary()[1], 2.0f);
  EXPECT_EQ(raw->Ary()[0], 1.0f);  // the host's array untouched
  EXPECT_DOUBLE_EQ(svotest::checksum(raw.get()), before);
  EXPECT_EQ(o->GetRawData()[0], 0.0f);
  EXPECT_FALSE(o->GetData(1, 1, &r, GUID_NULL));  // no waveform of a spectrum
  ASSERT_TRUE(o->GetData(0, 2, &r, GUID_NULL));     // converted to acceleration
  EXPECT_EQ(r->count, 400);
  EXPECT_DOUBLE_EQ(r->x0, 2.5);
  EXPECT_TRUE(o->SyncFilters());
  EXPECT_TRUE(o->SyncEnvelopes());
  EXPECT_TRUE(o->filteredWaves(1).empty());
  std::vector<const DataRecord*> waves{r};
  o->CollectWaves(1, waves);
  EXPECT_TRUE(waves.empty());

  // A low frequency away from the resolution keeps the host's lines as they are.
  HostTree t2;
  auto s2 = t2.addSpectrum(6, 102, 400, 1000.0f, 0.0f);
  auto o2 = spectrumObject(t2, s2.get());
  EXPECT_EQ(o2->GetRawData(), svotest::rawOf(s2.get())->Ary());
  EXPECT_EQ(o2->spectrumRecord(1).x0, 2.5);
}

TEST_F(SignalData, FiltersAndEnvelopes) {
  HostTree t;
  auto w = t.addWave(1);
  auto o = waveObject(t, w.get());
  CSV_WaveAttr attr;
  attr.Block().showSource = 1;
  attr.Block().showFilters = 1;
  attr.Block().showEnvelopes = 1;
  const GUID fa{1, 0, 0, {1}}, eb{2, 0, 0, {2}}, ec{3, 0, 0, {3}};
  attr.Filters().push_back({fa, true, 2000.0, 5000.0, "high", false});
  attr.Envelopes().push_back({eb, true, 50.0, 400.0, "env", false});
  o->setWaveAttr(&attr);
  qx::chart::FourierParams automatic;
  o->setSpectrumParams(&automatic);
  ASSERT_TRUE(o->ApplySpectrumParameters());
  ASSERT_TRUE(o->SyncFilters());
  ASSERT_TRUE(o->SyncEnvelopes());
  ASSERT_EQ(o->filteredWaves(2).size(), 2u);
  EXPECT_EQ(o->filteredWaves(2)[0].id, GUID_NULL);

  std::vector<const DataRecord*> curves;
  o->CollectWaves(2, curves);
  ASSERT_EQ(curves.size(), 3u);  // plain, filter, envelope
  EXPECT_EQ(curves[1]->count, 8192);  // 2000..5000 Hz on a 1000 Hz wave: an empty band, zeros
  EXPECT_TRUE(std::all_of(curves[1]->data->Ary(), curves[1]->data->Ary() + 8192, [](float v) { return v == 0; }));
  EXPECT_EQ(curves[0]->count, 8192);
  EXPECT_GT(*std::max_element(curves[0]->data->Ary(), curves[0]->data->Ary() + 8192), 0.5f);

  // Show flags and each definition's flag.
  attr.Block().showSource = 0;
  attr.Filters()[0].shown = false;
  o->CollectWaves(2, curves);
  EXPECT_EQ(curves.size(), 1u);
  attr.Block().showEnvelopes = 0;
  o->CollectWaves(2, curves);
  EXPECT_TRUE(curves.empty());

  // Envelope spectra are not truncated: they start at the settings' low frequency.
  const DataRecord* spectrum = nullptr;
  ASSERT_TRUE(o->GetData(0, 2, &spectrum, eb));
  FLOAT low = 0;
  LONG lines = 0;
  o->spectrumSettings()->get_LowFrequency(&low);
  o->spectrumSettings()->get_Lines(&lines);
  EXPECT_DOUBLE_EQ(spectrum->x0, low);
  EXPECT_EQ(spectrum->count, lines);

  // A second envelope; changing its band recomputes it alone.
  attr.Envelopes().push_back({ec, true, 100.0, 300.0, "env2", false});
  ASSERT_TRUE(o->SyncEnvelopes());
  const DataRecord* second = nullptr;
  ASSERT_TRUE(o->GetData(0, 2, &second, ec));
  ASSERT_TRUE(o->GetData(1, 2, &second, ec));
  IFloatArray* keptWave = nullptr;
  ASSERT_TRUE(o->GetData(1, 2, &spectrum, eb));
  keptWave = spectrum->data.get();
  attr.Envelopes()[1].changed = true;
  ASSERT_TRUE(o->SyncEnvelopes());
  for (int g = 0; g < 2; ++g) {
    ASSERT_EQ(o->envelopes(g, 2).size(), 2u);
    EXPECT_TRUE(o->envelopes(g, 2)[0].data) << g;
    EXPECT_FALSE(o->envelopes(g, 2)[1].data) << g;
  }
  EXPECT_EQ(o->envelopes(1, 2)[0].data.get(), keptWave);

  // The spectra handed to the panes: the plain one (a copy with the null identifier) or an envelope's.
  std::vector<const DataRecord*> spectra;
  o->CollectSpectra(2, 1, spectra, GUID_NULL);
  ASSERT_EQ(spectra.size(), 1u);
  EXPECT_EQ(spectra[0]->data.get(), o->spectrumRecord(2).data.get());
  o->CollectSpectra(2, 2, spectra, eb);
  ASSERT_EQ(spectra.size(), 1u);
  EXPECT_EQ(spectra[0]->data.get(), o->envelopes(0, 2)[0].data.get());
  const GUID unknown{9, 9, 9, {9}};
  o->CollectSpectra(2, 2, spectra, unknown);
  EXPECT_TRUE(spectra.empty());
  EXPECT_FALSE(o->GetData(1, 2, &spectrum, unknown));

  // Removing the filter leaves the plain records of every kind.
  attr.Filters().clear();
  ASSERT_TRUE(o->SyncFilters());
  for (int k = 0; k < kUnitKinds; ++k) {
    ASSERT_EQ(o->filteredWaves(k).size(), 1u) << k;
    EXPECT_EQ(o->filteredWaves(k)[0].id, GUID_NULL);
  }
  EXPECT_TRUE(o->filteredWaves(2)[0].data);  // the plain wave keeps its data
}

TEST_F(SignalData, TheLibraryMissingThenInstalled) {
  namespace fs = std::filesystem;
  const fs::path root = qx::test::makeTempDir("svomath");
  const fs::path file = root / "ZeltDict_Math.so";
  qx::dao::ZeltMath missing(file);
  useMathForTesting(&missing);
  HostTree t;
  auto w = t.addWave(1);
  auto o = waveObject(t, w.get());
  qx::chart::FourierParams automatic;
  o->setSpectrumParams(&automatic);
  ASSERT_TRUE(o->ApplySpectrumParameters());
  const DataRecord* r = nullptr;
  EXPECT_FALSE(o->GetData(0, 2, &r, GUID_NULL));
  EXPECT_FALSE(o->spectrumRecord(2).data);  // nothing cached
  fs::copy_file(fs::canonical(qx::test::componentPath("ZeltDict_Math")), file);
  EXPECT_TRUE(o->GetData(0, 2, &r, GUID_NULL));  // found at the next call
  delete math_;
  math_ = new svotest::BuiltMath;
}

}  // namespace
}  // namespace svo
