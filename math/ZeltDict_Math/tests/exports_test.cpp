// ZeltDict_Math as its callers use it: loaded by absolute path from the build tree's installation,
// each export bound by name, with the shared data objects created from the test's registry.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltDict_DomainObjects/states.h"
#include "ZeltDict_DomainObjects/wave.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/module.h"
#include "qx/testing.h"
#include "qxmath/spectrum.h"

namespace {

// The completion record is the library's own type, so the bound export has the library's type.
using qxmath::SpectrumInfo;

using WaveToSpectrumFn = HRESULT (*)(IFloatArray*, IZeltDict_WaveProp*, IZeltDict_SpectrumProp*, IFloatArray**, BYTE,
                                     SpectrumInfo*);
using BandFn = HRESULT (*)(IFloatArray*, IZeltDict_SpectrumProp*, float, float, IFloatScalar**);
using SvaFn = HRESULT (*)(IFloatArray*, IZeltDict_SpectrumProp*, LONG, IFloatArray**);
using FilterFn = HRESULT (*)(IFloatArray*, IZeltDict_WaveProp*, float, float, LONG, LONG, IFloatArray**);
using CentringFn = HRESULT (*)(ULONG, float*);
using WindowedFn = HRESULT (*)(IFloatArray*, IZeltDict_WaveProp*, float, float, IFloatScalar**);
using RefineFn = HRESULT (*)(IFloatArray*, IZeltDict_SpectrumProp*, float, USHORT, IFloatScalar**, IFloatScalar**);
using DefineBandFn = HRESULT (*)(IFloatArray*, LONG, LONG, IFloatScalar**);
using EnvelopeFn = HRESULT (*)(IFloatArray*, IZeltDict_WaveProp*, float, float, LONG, IFloatArray**);
using CepstrumFn = HRESULT (*)(IFloatArray*, IZeltDict_SpectrumProp*, IFloatArray**);
using CepstrumRmsFn = HRESULT (*)(IFloatArray*, float, float, float, IFloatScalar**);
using ConvertUnitsFn = HRESULT (*)(IUnknown*, LONG, LONG, IUnknown**, BYTE);
using OrbitFn = HRESULT (*)(IFloatArray*, IFloatArray*, IZeltDict_WaveProp*, float, float, IFloatScalar**,
                            IFloatScalar**, IFloatScalar**);
using SimpleFn = HRESULT (*)(IFloatArray*, IFloatScalar**);

// Set by SetUpTestSuite and cleared by TearDownTestSuite; bind reads it, so exports can be bound
// only inside a running test of the Library suite.
HMODULE g_library = nullptr;

// Only records a failure when the name is missing and still returns null, so callers assert on the
// bound pointers before the first call through them.
template <typename F>
F bind(const char* name) {
  FARPROC p = GetProcAddress(g_library, name);
  EXPECT_NE(p, nullptr) << name;
  // The step through void (*)() is the neutral function type that lets the cast to F pass without
  // a function-type mismatch warning.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
}

// Allocates exactly v.size() elements and fills them in place. An empty vector becomes an array of
// count 0, which the empty-input row relies on. The returned pointer owns the object, and tests
// lend it out with get().
qx::ComPtr<IFloatArray> floats(const std::vector<float>& v) {
  qx::ComPtr<IFloatArray> a;
  EXPECT_EQ(CoCreateInstance(CLSID_FloatArray, nullptr, CLSCTX_INPROC_SERVER, IID_IFloatArray, a.put_void()), S_OK);
  EXPECT_EQ(a->Alloc(static_cast<ULONG>(v.size())), S_OK);
  std::copy(v.begin(), v.end(), a->Ary());
  return a;
}

// Enumerated settings are COM objects too, so a plain number has to be wrapped before a put_ call.
// Callers pass a temporary whose reference ends with the statement; a property object that keeps
// the pointer needs a reference of its own.
template <typename I>
qx::ComPtr<I> enumOf(REFCLSID clsid, REFIID iid, ULONG value) {
  qx::ComPtr<I> e;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, e.put_void()), S_OK);
  EXPECT_EQ(e->OLE_SetValue(value), S_OK);
  return e;
}

// A wave of n samples up to fmax Hz (dt = 1/(2.56 fmax)).
qx::ComPtr<IZeltDict_WaveProp> waveProps(LONG n, float fmax, ULONG unit = 101) {
  // With fmax = 1000 the rate is 2560 samples per second, so 1024 samples last 0.4 s. The time
  // windows in the rows below are chosen against that length.
  qx::ComPtr<IZeltDict_WaveProp> w;
  EXPECT_EQ(CoCreateInstance(CLSID_WaveProp, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_WaveProp, w.put_void()), S_OK);
  EXPECT_EQ(w->put_Samples(n), S_OK);
  EXPECT_EQ(w->put_HighFrequency(fmax), S_OK);
  EXPECT_EQ(w->put_UnitType(enumOf<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES, IID_IEN_UNIT_TYPES, unit).get()), S_OK);
  return w;
}

// Window 2 is Hann and 1 rectangular. Rows that expect an exact line value pass 1, because a sine
// with whole periods in the frame then stays in a single line.
qx::ComPtr<IZeltDict_SpectrumProp> spectrumProps(LONG lines, float fmax, float fmin = 0, ULONG window = 2,
                                                 LONG averages = 1, LONG overlap = 0, ULONG unit = 101) {
  qx::ComPtr<IZeltDict_SpectrumProp> s;
  EXPECT_EQ(CoCreateInstance(CLSID_SpectrumProp, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_SpectrumProp,
                             s.put_void()),
            S_OK);
  EXPECT_EQ(s->put_Lines(lines), S_OK);
  EXPECT_EQ(s->put_HighFrequency(fmax), S_OK);
  EXPECT_EQ(s->put_LowFrequency(fmin), S_OK);
  EXPECT_EQ(s->put_UnitType(enumOf<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES, IID_IEN_UNIT_TYPES, unit).get()), S_OK);
  EXPECT_EQ(s->put_WindowType(enumOf<IEN_WINDOW_TYPE>(CLSID_EN_WINDOW_TYPE, IID_IEN_WINDOW_TYPE, window).get()), S_OK);
  // The averaging object is attached even for a single average: the waveToCepstrum row that
  // removes it expects E_FAIL.
  qx::ComPtr<IZeltDict_Averaging> a;
  EXPECT_EQ(CoCreateInstance(CLSID_Averaging, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_Averaging, a.put_void()),
            S_OK);
  EXPECT_EQ(a->put_AverageType(enumOf<IEN_AVERAGE_TYPE>(CLSID_EN_AVERAGE_TYPE, IID_IEN_AVERAGE_TYPE, 1).get()), S_OK);
  EXPECT_EQ(a->put_AverageCount(averages), S_OK);
  EXPECT_EQ(a->put_OverlapPercent(overlap), S_OK);
  EXPECT_EQ(s->put_Averaging(a.get()), S_OK);
  return s;
}

std::vector<float> sine(size_t n, double amplitude, double freq, double fmax) {
  std::vector<float> w(n);
  for (size_t i = 0; i < n; ++i)
    w[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * freq * static_cast<double>(i) / (2.56 * fmax)));
  return w;
}

// The values of a result the caller owns, checking that exactly one reference is held, and
// releasing it.
std::vector<float> take(IFloatArray* a) {
  // The values are copied before Release, since the memory behind Ary() belongs to the array
  // object.
  std::vector<float> v(a->Ary(), a->Ary() + a->GetCount());
  // Release returns the references left, so 0 proves the export handed over one reference and kept
  // none. The pointer is dead afterwards.
  EXPECT_EQ(a->Release(), 0u) << "the caller holds exactly one reference";
  return v;
}
float take(IFloatScalar* s) {
  const float v = s->GetValue();
  EXPECT_EQ(s->Release(), 0u) << "the caller holds exactly one reference";
  return v;
}

// Registration and loading happen once for the suite, not per test. The component classes have to
// be registered before a test calls CoCreateInstance, and the library stays loaded until the last
// test has ended.
class Library : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    namespace fs = std::filesystem;
    ASSERT_EQ(qx::test::runRegsvr({"-s", fs::canonical(qx::test::componentPath("ZeltValueObjects")).string(),
                                   fs::canonical(qx::test::componentPath("ZeltDict_DomainObjects")).string()}),
              0);
    g_library = LoadLibraryA(fs::canonical(qx::test::componentPath("ZeltDict_Math")).string().c_str());
    ASSERT_NE(g_library, nullptr);
  }
  static void TearDownTestSuite() {
    // Teardown can run after a setup that stopped before the library was loaded, hence the null
    // test.
    if (g_library) FreeLibrary(g_library);
    g_library = nullptr;
  }
};

// One export call with its expected outcome. The call appends what it received to the vector, and
// the loop at the end of the test compares it with values element by element, so both must use the
// same order.
struct Row {
  const char* name;
  std::function<HRESULT(std::vector<float>&)> call;  // fills the results it received
  HRESULT expected;
  // Empty for refused calls, which makes the size check prove that no result was handed out.
  std::vector<float> values;
  // Absolute, not relative; 0 demands exact equality and is used for counts, flags and whole
  // numbers.
  float tolerance;
};

// Binds the exports, builds inputs shared by the rows, then runs the rows in order. The row
// lambdas capture those inputs by reference, so they are valid only within this test body.
TEST_F(Library, TableOfExportCalls) {
  const auto waveToSpectrum = bind<WaveToSpectrumFn>("WaveToSpectrum");
  const auto band = bind<BandFn>("CalculateSpectrumBand");
  const auto sva = bind<SvaFn>("ConvertSpectrumSVA");
  const auto filter = bind<FilterFn>("ConvertAndFilterWave");
  const auto centring = bind<CentringFn>("WaveCentring");
  const auto rms = bind<WindowedFn>("CalculateWaveRMS");
  const auto refine = bind<RefineFn>("RefinePeak");
  const auto defineBand = bind<DefineBandFn>("defineSpectrumBand");
  const auto env = bind<EnvelopeFn>("envelope");
  const auto cep = bind<CepstrumFn>("cepstrum");
  const auto cepRms = bind<CepstrumRmsFn>("calculateCepstrumRMS");
  const auto waveCep = bind<CepstrumFn>("waveToCepstrum");
  const auto convert = bind<ConvertUnitsFn>("ConvertUnits");
  const auto pkpk = bind<WindowedFn>("CalculateWavePk_Pk");
  const auto peak = bind<WindowedFn>("CalculateWavePeak");
  const auto orbit = bind<OrbitFn>("CalcOrbitDeviation");
  const auto simplePkPk = bind<SimpleFn>("SimpleCalculateWavePk_Pk");
  const auto simplePeak = bind<SimpleFn>("SimpleCalculateWavePeak");
  ASSERT_TRUE(waveToSpectrum && band && sva && filter && centring && rms && refine && defineBand && env && cep &&
              cepRms && waveCep && convert && pkpk && peak && orbit && simplePkPk && simplePeak);

  // A 2 V sine on line 100 of 400 (250 Hz up to 1000 Hz), 1024 samples.
  const auto wave = floats(sine(1024, 2.0, 250.0, 1000.0));
  // 24 samples fewer than the 1024 that props announces and that one 400-line frame needs, which
  // makes it the wrong-length input of several rows.
  const auto shortWave = floats(sine(1000, 2.0, 250.0, 1000.0));
  const auto props = waveProps(1024, 1000.0f);
  const auto spectrumSettings = spectrumProps(400, 1000.0f, 0.0f, 1);
  // Small enough to check by hand: the squares of 1 to 10 add up to 385.
  const auto ramp = floats({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  const auto rampSettings = spectrumProps(10, 100.0f, 0.0f, 1);
  // Negative on purpose, so a peak of 2.5 shows that the magnitude is taken.
  const auto one = floats({-2.5f});
  const auto empty = floats({});
  qx::ComPtr<IFloatScalar> speed;
  ASSERT_EQ(CoCreateInstance(CLSID_FloatScalar, nullptr, CLSCTX_INPROC_SERVER, IID_IFloatScalar, speed.put_void()),
            S_OK);
  speed->SetValue(3000.0f);

  // The result pointers are taken by reference: they are read after the call.
  auto array = [](HRESULT hr, IFloatArray*& a, std::vector<float>& out, size_t keep) {
    // Appends the first keep values and then the total count, so keep = 1 on a 1024-element result
    // gives {first, 1024}. Argument evaluation order is not fixed: a pointer passed by value could
    // be copied while still null. A null result adds nothing.
    if (a) {
      std::vector<float> v = take(a);
      out.insert(out.end(), v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(keep, v.size())));
      out.push_back(static_cast<float>(v.size()));
    }
    return hr;
  };
  // For exports with several results it is called once per pointer with the same hr, so each
  // non-null result is released and lands in a fixed order.
  auto scalar = [](HRESULT hr, IFloatScalar*& s, std::vector<float>& out) {
    if (s) out.push_back(take(s));
    return hr;
  };
  // A spectrum line carries the RMS value of a sine, not its amplitude: 2 / sqrt(2) = 1.414.
  const float lineRms = static_cast<float>(2.0 / std::sqrt(2.0));
  const Row rows[] = {
      {"WaveToSpectrum: line 100, 400 lines",
       [&](auto& out) {
         IFloatArray* a = nullptr;
         // Starts at 9 so that an expected Flags of 0 must have been written by the call and
         // cannot be a leftover.
         SpectrumInfo info{9, 9, 9};
         HRESULT hr = waveToSpectrum(wave.get(), props.get(), spectrumSettings.get(), &a, 0, &info);
         if (a) {
           std::vector<float> v = take(a);
           out = {v[99], static_cast<float>(v.size()), static_cast<float>(info.Flags)};
         }
         return hr;
       },
       S_OK, {lineRms, 400, 0}, 1e-4f},
      {"WaveToSpectrum: 500 lines replaced, reported",
       [&](auto& out) {
         // The substitution is a success with a notice: S_FALSE, a result of 400 values, and a
         // record holding flag 1, 400 lines and 1 average.
         auto settings500 = spectrumProps(500, 1000.0f, 0.0f, 1);
         IFloatArray* a = nullptr;
         SpectrumInfo info{9, 9, 9};
         HRESULT hr = waveToSpectrum(wave.get(), props.get(), settings500.get(), &a, 0, &info);
         array(hr, a, out, 0);
         out.insert(out.end(), {float(info.Flags), float(info.Lines), float(info.Averages)});
         return hr;
       },
       S_FALSE, {400, 1, 400, 1}, 0},
      {"WaveToSpectrum: the wave's band from 300 Hz (IZeltDict_WaveProp2)",
       [&](auto& out) {
         auto banded = waveProps(1024, 1000.0f);
         // The lower frequency is set through the second interface of the same object, which is
         // then passed on as an ordinary IZeltDict_WaveProp.
         qx::ComPtr<IZeltDict_WaveProp2> w2;
         EXPECT_EQ(banded->QueryInterface(IID_IZeltDict_WaveProp2, w2.put_void()), S_OK);
         EXPECT_EQ(w2->put_LowFrequency(300.0f), S_OK);
         // 250 Hz (line 100) and 500 Hz (line 200).
         std::vector<float> two = sine(1024, 2.0, 250.0, 1000.0), high = sine(1024, 2.0, 500.0, 1000.0);
         for (size_t i = 0; i < two.size(); ++i) two[i] += high[i];
         auto twoWave = floats(two);
         IFloatArray* a = nullptr;
         // The only spectrum call here that passes 1 for the BYTE argument. The 250 Hz line at
         // index 99 is expected to vanish below the 300 Hz edge, while 500 Hz at index 199 keeps
         // its full 1.414.
         HRESULT hr = waveToSpectrum(twoWave.get(), banded.get(), spectrumSettings.get(), &a, 1, nullptr);
         if (a) {
           std::vector<float> v = take(a);
           out = {v[99], v[199]};
         }
         return hr;
       },
       S_OK, {0.0f, lineRms}, 1e-4f},
      {"WaveToSpectrum: null SpectrumInfo",
       [&](auto& out) {
         IFloatArray* a = nullptr;
         return array(waveToSpectrum(wave.get(), props.get(), spectrumSettings.get(), &a, 0, nullptr), a, out, 0);
       },
       S_OK, {400}, 0},
      {"WaveToSpectrum: wave shorter than Samples",
       [&](auto& out) {
         IFloatArray* a = nullptr;
         return array(waveToSpectrum(shortWave.get(), props.get(), spectrumSettings.get(), &a, 0, nullptr), a, out, 0);
       },
       E_INVALIDARG, {}, 0},
      {"CalculateSpectrumBand: whole spectrum, upper edge first",
       [&](auto& out) {
         IFloatScalar* s = nullptr;
         return scalar(band(ramp.get(), rampSettings.get(), 100.0f, 0.0f, &s), s, out);
       },
       S_FALSE, {std::sqrt(385.0f)}, 1e-4f},
      {"CalculateSpectrumBand: lower edge passed first",
       [&](auto& out) {
         IFloatScalar* s = nullptr;
         // Read as upper 20 and lower 50, this gives n1 = 5 and n2 = 2, a reversed range that is
         // refused instead of swapped.
         return scalar(band(ramp.get(), rampSettings.get(), 20.0f, 50.0f, &s), s, out);
       },
       E_INVALIDARG, {}, 0},
      {"ConvertSpectrumSVA: acceleration to velocity, line 0 at df = 100/9 Hz",
       [&](auto& out) {
         IFloatArray* a = nullptr;
         // The first element is expected to be converted at one line spacing, 100/9 = 11.11 Hz, so
         // 1 becomes 1000 / (2 * pi * 11.11) = 14.32. The spacing divides by L - 1 here, unlike
         // the 10 Hz of the band rows.
         return array(sva(ramp.get(), rampSettings.get(), 102, &a), a, out, 1);
       },
       S_OK, {static_cast<float>(1000 / (2 * M_PI * 100 / 9)), 10}, 1e-3f},
      {"ConvertSpectrumSVA: a line count other than Lines",
       [&](auto& out) {
         IFloatArray* a = nullptr;
         return array(sva(ramp.get(), spectrumSettings.get(), 102, &a), a, out, 1);
       },
       E_INVALIDARG, {}, 0},
      {"ConvertSpectrumSVA: 102 to 112 refused",
       [&](auto& out) {
         IFloatArray* a = nullptr;
         return array(sva(ramp.get(), rampSettings.get(), 112, &a), a, out, 1);
       },
       E_INVALIDARG, {}, 0},
      {"ConvertAndFilterWave: mean removed",
       [&](auto& out) {
         IFloatArray* a = nullptr;
         return array(filter(wave.get(), props.get(), 0.0f, 1000.0f, 0, 101, &a), a, out, 1);
       },
       S_OK, {0.0f, 1024}, 1e-3f},
      {"ConvertAndFilterWave: mode 3",
       [&](auto& out) {
         IFloatArray* a = nullptr;
         return array(filter(wave.get(), props.get(), 0.0f, 1000.0f, 3, 101, &a), a, out, 1);
       },
       E_INVALIDARG, {}, 0},
      {"WaveCentring: count first, always 0",
       [&](auto& out) {
         float v[] = {1, 2, 6};
         const HRESULT hr = centring(3, v);
         out = {v[0], v[1], v[2]};
         // S_OK is 0, so the OR stays S_OK only if both calls return it; a null pointer with count
         // 5 must be accepted too. The mean of 1, 2, 6 is 3, giving -2, -1, 3 in place.
         return hr | centring(5, nullptr);
       },
       S_OK, {-2, -1, 3}, 1e-6f},
      {"CalculateWaveRMS: whole record",
       [&](auto& out) {
         IFloatScalar* s = nullptr;
         // The window from -1 s to 100 s reaches past both ends of the 0.4 s record and is
         // expected to be limited to it, not refused.
         return scalar(rms(wave.get(), props.get(), -1.0f, 100.0f, &s), s, out);
       },
       S_OK, {lineRms}, 1e-4f},
      {"waveToCepstrum: a settings getter that fails (no averaging object) ends the call",
       [&](auto& out) {
         auto bare = spectrumProps(400, 1000.0f, 0.0f, 1);
         // Otherwise the same input as the one-frame row that succeeds, so the missing averaging
         // object alone accounts for E_FAIL.
         EXPECT_EQ(bare->put_Averaging(nullptr), S_OK);
         IFloatArray* a = nullptr;
         return array(waveCep(wave.get(), bare.get(), &a), a, out, 0);
       },
       E_FAIL, {}, 0},
      {"CalculateWaveRMS: Samples differ from the count",
       [&](auto& out) {
         IFloatScalar* s = nullptr;
         return scalar(rms(shortWave.get(), props.get(), 0.0f, 1.0f, &s), s, out);
       },
       E_INVALIDARG, {}, 0},
      {"RefinePeak: Hann estimates 0.2 and 0.4",
       [&](auto& out) {
         // Ten lines up to 9 Hz are 1 Hz apart, with index 3 at 3 Hz. The neighbour 0.8 above
         // gives an offset of 0.2, the 0.3 below gives 0.4. They differ by 0.2, at least the 0.1
         // Hann needs, and their mean puts the peak at 3.3 Hz.
         auto lines = floats({0.05f, 0.05f, 0.3f, 1.2f, 0.8f, 0.05f, 0.05f, 0.05f, 0.05f, 0.05f});
         auto settings = spectrumProps(10, 9.0f, 0.0f, 2);
         IFloatScalar* f = nullptr;
         IFloatScalar* a = nullptr;
         HRESULT hr = refine(lines.get(), settings.get(), 3.0f, 2, &f, &a);
         scalar(hr, f, out);
         return scalar(hr, a, out);
       },
       S_OK, {3.3f, 1.2f / (static_cast<float>(std::sqrt(8.0 / 3)) * std::sin(0.3f * float(M_PI)) *
                                (1 / (0.6f * float(M_PI)) - 1 / (4 * (1.3f * float(M_PI))) +
                                 1 / (4 * (0.7f * float(M_PI)))))},
       1e-4f},
      {"RefinePeak: half-width 0",
       [&](auto& out) {
         IFloatScalar* f = nullptr;
         IFloatScalar* a = nullptr;
         HRESULT hr = refine(ramp.get(), rampSettings.get(), 30.0f, 0, &f, &a);
         scalar(hr, f, out);
         return scalar(hr, a, out);
       },
       E_INVALIDARG, {}, 0},
      {"defineSpectrumBand: lines 3 .. 5",
       [&](auto& out) {
         IFloatScalar* s = nullptr;
         // The centre is a zero-based index: 3 with half-width 1 takes indexes 2 to 4, the values
         // 3, 4, 5. This is a mean, 50 / 3 under the root, where CalculateSpectrumBand takes the
         // plain sum.
         return scalar(defineBand(ramp.get(), 3, 1, &s), s, out);
       },
       S_OK, {std::sqrt(50.0f / 3)}, 1e-5f},
      {"envelope: constant in the band's mean bin",
       [&](auto& out) {
         auto c = floats(std::vector<float>(1024, 2.0f));
         IFloatArray* a = nullptr;
         return array(env(c.get(), props.get(), 0.0f, 100.0f, 101, &a), a, out, 1);
       },
       S_OK, {2.0f, 1024}, 1e-4f},
      {"cepstrum: 400 lines give 512 values",
       [&](auto& out) {
         // A zero line has no finite logarithm; the expected value counts each of the 400 lines as
         // -1200, so the first element is -1200 * 400 / 1024 = -468.75.
         auto zeros = floats(std::vector<float>(400, 0.0f));
         IFloatArray* a = nullptr;
         return array(cep(zeros.get(), spectrumSettings.get(), &a), a, out, 1);
       },
       S_OK, {-1200.0f * 400 / 1024, 512}, 1e-3f},
      {"calculateCepstrumRMS: root of the sum",
       [&](auto& out) {
         IFloatScalar* s = nullptr;
         // With a step of 0.5 the range 0.5 to 1.5 covers indexes 1 to 3, the values 2, 3, 4: 4 +
         // 9 + 16 = 29, not divided by the count.
         return scalar(cepRms(ramp.get(), 0.5f, 0.5f, 1.5f, &s), s, out);
       },
       S_OK, {std::sqrt(29.0f)}, 1e-5f},
      {"waveToCepstrum: too few samples",
       [&](auto& out) {
         IFloatArray* a = nullptr;
         return array(waveCep(shortWave.get(), spectrumSettings.get(), &a), a, out, 0);
       },
       E_INVALIDARG, {}, 0},
      {"waveToCepstrum: one frame of 1024",
       [&](auto& out) {
         IFloatArray* a = nullptr;
         return array(waveCep(wave.get(), spectrumSettings.get(), &a), a, out, 0);
       },
       S_OK, {512}, 0},
      {"ConvertUnits: 0.5 g to m/s2 in a new array",
       [&](auto& out) {
         auto g = floats({0.5f});
         IUnknown* u = nullptr;
         // The last argument 1 asks for a new object: 0.5 * 9.80665 = 4.903325 in the result,
         // while the source is read back as 0.5.
         HRESULT hr = convert(g.get(), 111, 101, &u, 1);
         if (u) {
           qx::ComPtr<IFloatArray> a;
           u->QueryInterface(IID_IFloatArray, a.put_void());
           out = {a->Ary()[0], g->Ary()[0]};
           // The queried interface holds its own reference and must go first, or the Release below
           // would return 1.
           a = nullptr;
           EXPECT_EQ(u->Release(), 0u);
         }
         return hr;
       },
       S_OK, {4.903325f, 0.5f}, 1e-5f},
      {"ConvertUnits: in place, the same object with one more reference",
       [&](auto& out) {
         IUnknown* u = nullptr;
         // With the last argument 0 the shared speed object itself changes from 3000 to 50, a
         // division by 60. Rows placed after this one see 50.
         HRESULT hr = convert(speed.get(), 202, 201, &u, 0);
         if (u) {
           qx::ComPtr<IUnknown> given;
           // COM identity is decided on IUnknown pointers: only those obtained through
           // QueryInterface may be compared to tell whether two interfaces belong to one object.
           speed->QueryInterface(IID_IUnknown, given.put_void());
           EXPECT_EQ(u, given.get());
           given = nullptr;
           out = {speed->GetValue()};
           EXPECT_EQ(u->Release(), 1u) << "one reference added for the caller";
         }
         return hr;
       },
       S_OK, {50.0f}, 1e-4f},
      {"ConvertUnits: a scalar from 101 to 111",
       [&](auto& out) {
         IUnknown* u = nullptr;
         HRESULT hr = convert(speed.get(), 101, 111, &u, 1);
         // A result that should not exist is recorded as a value, so the size check reports it,
         // and is released.
         if (u) out.push_back(1), u->Release();
         return hr;
       },
       E_INVALIDARG, {}, 0},
      {"ConvertUnits: an array from 201 to 202",
       [&](auto& out) {
         IUnknown* u = nullptr;
         // The unit pair accepted for a scalar above is refused for an array, just as the previous
         // row refuses an array's pair for a scalar.
         HRESULT hr = convert(ramp.get(), 201, 202, &u, 1);
         if (u) out.push_back(1), u->Release();
         return hr;
       },
       E_INVALIDARG, {}, 0},
      {"CalculateWavePk_Pk",
       [&](auto& out) {
         IFloatScalar* s = nullptr;
         // The 100 periods spread over 1024 samples reach 256 distinct phases, including both
         // crests, so the sampled extremes are +2 and -2.
         return scalar(pkpk(wave.get(), props.get(), 0.0f, 1.0f, &s), s, out);
       },
       S_OK, {4.0f}, 1e-3f},
      {"CalculateWavePeak: t2 <= t1",
       [&](auto& out) {
         IFloatScalar* s = nullptr;
         // Both times lie inside the 0.4 s record, so their order is the sole reason for refusal.
         return scalar(peak(wave.get(), props.get(), 0.2f, 0.1f, &s), s, out);
       },
       E_INVALIDARG, {}, 0},
      {"CalcOrbitDeviation: radius, X, Y",
       [&](auto& out) {
         // The points (3,0), (0,4), (-1,0), (0,-1) have radii 3, 4, 1, 1, so the largest is 4. X
         // and Y give 3 and 4, the largest magnitudes from zero; neither the mean nor the
         // peak-to-peak value is used.
         auto x = floats({3, 0, -1, 0}), y = floats({0, 4, 0, -1});
         auto p = waveProps(4, 1000.0f);
         IFloatScalar *r = nullptr, *dx = nullptr, *dy = nullptr;
         HRESULT hr = orbit(x.get(), y.get(), p.get(), 0.0f, 1.0f, &r, &dx, &dy);
         scalar(hr, r, out);
         scalar(hr, dx, out);
         return scalar(hr, dy, out);
       },
       S_OK, {4, 3, 4}, 1e-6f},
      {"CalcOrbitDeviation: counts differ",
       [&](auto& out) {
         auto x = floats({3, 0, -1, 0}), y = floats({0, 4, 0});
         auto p = waveProps(4, 1000.0f);
         IFloatScalar *r = nullptr, *dx = nullptr, *dy = nullptr;
         HRESULT hr = orbit(x.get(), y.get(), p.get(), 0.0f, 1.0f, &r, &dx, &dy);
         scalar(hr, r, out);
         scalar(hr, dx, out);
         return scalar(hr, dy, out);
       },
       E_INVALIDARG, {}, 0},
      {"SimpleCalculateWavePk_Pk",
       [&](auto& out) {
         IFloatScalar* s = nullptr;
         return scalar(simplePkPk(ramp.get(), &s), s, out);
       },
       S_OK, {9.0f}, 0},
      {"SimpleCalculateWavePeak: one element",
       [&](auto& out) {
         IFloatScalar* s = nullptr;
         return scalar(simplePeak(one.get(), &s), s, out);
       },
       S_OK, {2.5f}, 0},
      {"SimpleCalculateWavePeak: empty",
       [&](auto& out) {
         IFloatScalar* s = nullptr;
         return scalar(simplePeak(empty.get(), &s), s, out);
       },
       E_INVALIDARG, {}, 0},
      {"SimpleCalculateWavePeak: null out",
       [&](auto&) { return simplePeak(one.get(), nullptr); },
       E_INVALIDARG, {}, 0},
  };
  for (const Row& row : rows) {
    std::vector<float> got;
    EXPECT_EQ(row.call(got), row.expected) << row.name;
    // Stops the whole test on a size mismatch, because the loop below indexes both vectors by
    // got.size(). The return code above is only an expectation, so a wrong code does not hide the
    // values.
    ASSERT_EQ(got.size(), row.values.size()) << row.name << (FAILED(row.expected) ? ": nothing handed out" : "");
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], row.values[i], row.tolerance) << row.name << " #" << i;
  }
}

// Computes four spectra one after another, then the same four on parallel threads, and requires
// equal results; state shared between calls inside the library could show up as a difference.
TEST_F(Library, ThreadsComputeSpectraAtOnce) {
  const auto waveToSpectrum = bind<WaveToSpectrumFn>("WaveToSpectrum");
  ASSERT_NE(waveToSpectrum, nullptr);
  // Builds its own COM objects on each call, so threads share only the library. Amplitude and
  // frequency depend on the seed, which makes data mixed between threads visible.
  auto run = [&](unsigned seed) {
    std::vector<float> w = sine(8192, 1.0 + seed, 100.0 + 10 * seed, 1000.0);
    auto wave = floats(w);
    auto props = waveProps(8192, 1000.0f);
    // Eight Hann frames of 1024 samples with 50 percent overlap need 1024 + 7 * 512 = 4608
    // samples, well within the 8192 supplied.
    auto settings = spectrumProps(400, 1000.0f, 0.0f, 2, 8, 50);
    IFloatArray* a = nullptr;
    EXPECT_EQ(waveToSpectrum(wave.get(), props.get(), settings.get(), &a, 0, nullptr), S_OK);
    return a ? take(a) : std::vector<float>{};
  };
  // Sized beforehand, so each thread writes its own element and the vector never reallocates while
  // threads run.
  std::vector<std::vector<float>> alone(4), together(4);
  for (unsigned i = 0; i < 4; ++i) alone[i] = run(i);
  std::vector<std::thread> threads;
  // The index is captured by value, since the loop variable moves on while earlier threads are
  // still starting.
  for (unsigned i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      // Each thread joins the multithreaded apartment before run creates objects. Those objects
      // are released when run returns, ahead of CoUninitialize.
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      together[i] = run(i);
      CoUninitialize();
    });
  // Joining comes before the results are read and before the locals the threads refer to go out of
  // scope.
  for (std::thread& t : threads) t.join();
  for (unsigned i = 0; i < 4; ++i) {
    ASSERT_EQ(alone[i].size(), 400u);
    // Exact float equality is intended: the same input through the same code must give the same
    // values, whichever thread runs it.
    EXPECT_EQ(together[i], alone[i]) << "thread " << i;
  }
}

}  // namespace
