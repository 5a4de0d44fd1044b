// QxeMath as its callers use it: loaded by absolute path and bound export by export, each bound
// pointer typed by the library's own declaration. The results are compared with the kernels on
// the same buffers, so the settings records are checked to cross the C ABI field by field.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "QxeMath/exports.h"
#include "qx/module.h"
#include "qx/testing.h"
#include "qxmath/bands.h"
#include "qxmath/filter.h"
#include "qxmath/statistics.h"
#include "qxmath/units.h"

namespace {

// Set by the suite's set-up and cleared by its tear-down, so bindExport can look names up only
// between the two.
HMODULE g_qxe = nullptr;

// A failed lookup is recorded as a non-fatal failure and a null pointer is returned, so calling
// the result straight away would then crash the program.
template <typename F>
F bindExport(const char* name) {
  FARPROC p = GetProcAddress(g_qxe, name);
  EXPECT_NE(p, nullptr) << name;
  // The step through void (*)() is the neutral function type that GCC accepts without a warning
  // about incompatible function casts. The pointer must be called as F, the type the export really
  // has.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
}
// One token gives both the type and the name looked up, so the two cannot drift apart. The operand
// of decltype is not evaluated, so this program needs no link to the export itself.
#define QXE_BIND(name) bindExport<decltype(&::name)>(#name)

// A 4096-sample wave up to 1000 Hz: 100 Hz of amplitude 2, 310 Hz of amplitude 0.5 and an offset.
std::vector<float> qxeTestWave(int n = 4096, float fmax = 1000) {
  std::vector<float> w(n);
  // The rate is 2.56 times fmax: for 1000 Hz that is 2560 samples a second. 4096 samples then last
  // 1.6 s and hold 160 whole periods of 100 Hz and 496 of 310 Hz, so both tones fall exactly on
  // spectrum lines.
  const double dt = 0.390625 / fmax;
  for (int i = 0; i < n; ++i)
    w[i] = static_cast<float>(0.3 + 2 * std::sin(2 * M_PI * 100 * i * dt) + 0.5 * std::cos(2 * M_PI * 310 * i * dt));
  return w;
}

class QxeExports : public ::testing::Test {
 protected:
  // The library is loaded once for the whole suite. A path that does not exist makes canonical
  // throw, and a failed load stops at the assertion.
  static void SetUpTestSuite() {
    g_qxe = LoadLibraryA(std::filesystem::canonical(qx::test::componentPath("QxeMath")).string().c_str());
    ASSERT_NE(g_qxe, nullptr);
  }
  static void TearDownTestSuite() {
    // The handle is still null when the load failed, hence the test before it is freed.
    if (g_qxe) FreeLibrary(g_qxe);
    g_qxe = nullptr;
  }
};

TEST_F(QxeExports, EveryExportIsThere) {
  // Looking the names up in plain form also proves that they are exported without C++ mangling. A
  // new export has to be added to this list by hand.
  for (const char* name :
       {"WaveToSpectrum", "CalculateSpectrumBand", "ConvertSpectrumSVA", "ConvertAndFilterWave", "WaveCentring",
        "CalculateWaveRMS", "RefinePeak", "DefineSpectrumBand", "WaveEnvelope", "Cepstrum", "CalculateCepstrumRMS",
        "WaveToCepstrum", "CalculateWavePkPk", "EasyCalculateWavePkPk", "CalculateWavePeak", "EasyCalculateWavePeak",
        "CalculateOrbitDeviation", "ConvertUnitValue", "ConvertUnitArray", "CalculateAverage", "LinRegresMod_Calc",
        "LSAlin", "linRegr_RunTest", "CalculateCorrelationCoeff", "CalculateWaveCrest", "EasyCalculateWaveCrest",
        "CalculateWaveKurtosis", "EasyCalculateWaveKurtosis", "CalculateWaveSkewness", "EasyCalculateWaveSkewness",
        "CalculateOrbitDeviationEx", "CalculateRotationPhase"})
    EXPECT_NE(GetProcAddress(g_qxe, name), nullptr) << name;
  // The kernels stay inside the library.
  EXPECT_EQ(GetProcAddress(g_qxe, "_ZN6qxmath10ComplexFftEPfli"), nullptr);
}

TEST_F(QxeExports, SpectrumSizingProtocol) {
  auto toSpectrum = QXE_BIND(WaveToSpectrum);
  const auto wave = qxeTestWave();
  // The record holds the unit 102, 4096 samples and the upper frequency 1000 Hz. Later calls vary
  // one field or argument at a time, so a refusal can be traced to that one change.
  const QxeWaveSettings ws{102, 4096, 1000, 0};
  QxeSpectrumSettings ss;
  ss.UnitType = 102;
  ss.HighFrequency = 1000;
  ss.WindowType = 1;
  // With no output buffer the call only fills in the record: 4096 / 2.56 = 1600 lines over 1000
  // Hz. The caller allocates from Lines and calls again with the same record.
  EXPECT_EQ(toSpectrum(wave.data(), ws, 1, &ss, nullptr), QXE_E_NEEDS_BUFFER);
  EXPECT_EQ(ss.Lines, 1600);
  EXPECT_EQ(ss.Status, 1);
  // This has to follow the sizing call, which is what sets Lines.
  std::vector<float> lines(ss.Lines);
  EXPECT_EQ(toSpectrum(wave.data(), ws, 1, &ss, lines.data()), S_OK);
  // 100 Hz is line 160 (0.625 Hz apart), index 159: the RMS amplitude of 2, sqrt(2).
  EXPECT_NEAR(lines[159], std::sqrt(2.0f), 1e-3);
  // The same as the kernel on the same buffers.
  QxeSpectrumSettings again = ss;
  std::vector<float> kernel(ss.Lines);
  // The kernel gets a copy of the record because it takes it by reference. The assertion keeps an
  // unfilled buffer out of the comparison below.
  ASSERT_EQ(qxmath::WaveToSpectrum(qxmath::Flavour::Qxe, wave, ws, true, again, kernel), S_OK);
  // Equality is exact on purpose: the export and the kernel are to give the same floats, so a
  // tolerance could hide a settings field read from the wrong place.
  EXPECT_EQ(lines, kernel);
  EXPECT_EQ(toSpectrum(nullptr, ws, 1, &ss, lines.data()), E_INVALIDARG);
  EXPECT_EQ(toSpectrum(wave.data(), ws, 1, nullptr, lines.data()), E_INVALIDARG);
  EXPECT_EQ(toSpectrum(wave.data(), QxeWaveSettings{102, 0, 1000, 0}, 1, &ss, lines.data()), E_INVALIDARG);

  // Band values and peak refinement read the record passed by value.
  float band = 0;
  // The band holds the 100 Hz line and leaves out 310 Hz, so its value is again close to sqrt(2).
  EXPECT_EQ(QXE_BIND(CalculateSpectrumBand)(lines.data(), ss, 95, 105, &band), S_OK);
  EXPECT_NEAR(band, std::sqrt(2.0f), 1e-2);
  EXPECT_EQ(QXE_BIND(CalculateSpectrumBand)(lines.data(), ss, 105, 95, &band), E_INVALIDARG);
  float f = 0, a = 0;
  EXPECT_EQ(QXE_BIND(RefinePeak)(lines.data(), ss, 100, 3, &f, &a), S_OK);
  float kf = 0, ka = 0;
  // The kernel takes this model instead of the record. It is filled by position, with the high
  // frequency before the low one.
  qxmath::SpectrumLineModel model{ss.Lines, ss.HighFrequency, ss.LowFrequency, ss.WindowType};
  EXPECT_EQ(qxmath::RefinePeak(qxmath::Flavour::Qxe, lines, model, 100, 3, kf, ka), S_OK);
  EXPECT_EQ(f, kf);
  EXPECT_EQ(a, ka);
  // The same call with 0 in place of 3 is refused.
  EXPECT_EQ(QXE_BIND(RefinePeak)(lines.data(), ss, 100, 0, &f, &a), E_INVALIDARG);
  float rms = 0;
  // This export takes the line count itself instead of the record. A position of 1601 among 1600
  // lines is refused.
  EXPECT_EQ(QXE_BIND(DefineSpectrumBand)(lines.data(), ss.Lines, 159, 2, &rms), S_OK);
  EXPECT_EQ(QXE_BIND(DefineSpectrumBand)(lines.data(), ss.Lines, ss.Lines + 1, 2, &rms), E_INVALIDARG);

  // Spectral conversion to displacement: every line divided by 2 pi f (one order).
  std::vector<float> disp(ss.Lines);
  // The source unit, 102, comes from the record's UnitType, while the kernel below is given both
  // units outright. A target of 5 is no unit the conversion accepts.
  EXPECT_EQ(QXE_BIND(ConvertSpectrumSVA)(lines.data(), ss, 103, disp.data()), S_OK);
  std::vector<float> kdisp(ss.Lines);
  ASSERT_EQ(qxmath::ConvertSpectrumUnits(lines, kdisp, ss.LowFrequency, ss.HighFrequency, 102, 103, qxmath::Flavour::Qxe),
            S_OK);
  EXPECT_EQ(disp, kdisp);
  EXPECT_EQ(QXE_BIND(ConvertSpectrumSVA)(lines.data(), ss, 5, disp.data()), E_INVALIDARG);
}

TEST_F(QxeExports, CepstrumSizing) {
  auto cepstrum = QXE_BIND(Cepstrum);
  std::vector<float> lines(400, 0.01f);
  for (size_t i = 9; i < lines.size(); i += 10) lines[i] = 1;
  QxeSpectrumSettings ss;
  ss.Lines = 400;
  ss.HighFrequency = 1000;
  // Starts at a value no size can have, so the check below shows that the sizing call wrote it.
  int count = -1;
  EXPECT_EQ(cepstrum(lines.data(), ss, nullptr, &count), QXE_E_NEEDS_BUFFER);
  EXPECT_EQ(count, 512);  // G = 1024 for 400 lines
  // The filler makes it visible that the second call really wrote to the buffer.
  std::vector<float> c(count, -7.0f);
  EXPECT_EQ(cepstrum(lines.data(), ss, c.data(), &count), S_OK);
  EXPECT_NE(c[0], -7.0f);
  float cr = 0;
  EXPECT_EQ(QXE_BIND(CalculateCepstrumRMS)(c.data(), count, 0.001f, 0.005f, 0.02f, &cr), S_OK);
  EXPECT_EQ(QXE_BIND(CalculateCepstrumRMS)(c.data(), count, 0, 0.005f, 0.02f, &cr), E_INVALIDARG);
  // A record without lines is refused even when only the size is asked for.
  ss.Lines = 0;
  EXPECT_EQ(cepstrum(lines.data(), ss, nullptr, &count), E_INVALIDARG);

  auto fromWave = QXE_BIND(WaveToCepstrum);
  const auto wave = qxeTestWave(8192);
  // Despite its short name this is a spectrum record: it says how the wave is to be cut, windowed
  // and averaged. The size again follows from its 400 lines.
  QxeSpectrumSettings ws;
  ws.Lines = 400;
  ws.WindowType = 2;
  ws.AverageCount = 4;
  ws.OverlapPercent = 50;
  EXPECT_EQ(fromWave(wave.data(), 8192, ws, nullptr, &count), QXE_E_NEEDS_BUFFER);
  EXPECT_EQ(count, 512);
  std::vector<float> wc(count);
  EXPECT_EQ(fromWave(wave.data(), 8192, ws, wc.data(), &count), S_OK);
  EXPECT_EQ(fromWave(nullptr, 8192, ws, wc.data(), &count), E_INVALIDARG);
}

TEST_F(QxeExports, Waveforms) {
  const auto wave = qxeTestWave();
  const QxeWaveSettings ws{102, 4096, 1000, 0};
  std::vector<float> out(4096), kernel(4096);
  EXPECT_EQ(QXE_BIND(ConvertAndFilterWave)(wave.data(), ws, 50, 200, 1, 103, out.data()), S_OK);
  // The kernel is handed the sample interval directly, while the export has only the record. Equal
  // results show that the export derives the same interval from the 1000 Hz in it.
  ASSERT_EQ(qxmath::ConvertAndFilterWave(wave, qxmath::QxeSampleInterval(1000), 102, 103, 50, 200, 1, kernel), S_OK);
  EXPECT_EQ(out, kernel);
  // Three refusals, each with one argument changed: 3 where 1 was accepted, the band limits
  // reversed, and no output.
  EXPECT_EQ(QXE_BIND(ConvertAndFilterWave)(wave.data(), ws, 50, 200, 3, 103, out.data()), E_INVALIDARG);
  EXPECT_EQ(QXE_BIND(ConvertAndFilterWave)(wave.data(), ws, 200, 50, 1, 103, out.data()), E_INVALIDARG);
  EXPECT_EQ(QXE_BIND(ConvertAndFilterWave)(wave.data(), ws, 50, 200, 1, 103, nullptr), E_INVALIDARG);

  // The band surrounds the 310 Hz component and leaves out the one at 100 Hz. The unit stays 102,
  // so no conversion is asked for.
  EXPECT_EQ(QXE_BIND(WaveEnvelope)(wave.data(), ws, 250, 350, 102, out.data()), S_OK);
  ASSERT_EQ(qxmath::WaveEnvelope(wave, qxmath::QxeSampleInterval(1000), 102, 102, 250, 350, kernel), S_OK);
  EXPECT_EQ(out, kernel);
  EXPECT_EQ(QXE_BIND(WaveEnvelope)(wave.data(), ws, 350, 250, 102, out.data()), E_INVALIDARG);

  // Centring works in place, so it gets a copy. The mean of the wave is its offset, 0.3, before
  // the call and 0 after it.
  std::vector<float> centred = wave;
  EXPECT_EQ(QXE_BIND(WaveCentring)(centred.data(), 4096), S_OK);
  // Starts away from 0, so a mean that was never written would fail the check.
  float mean = 1;
  EXPECT_EQ(QXE_BIND(CalculateAverage)(centred.data(), 4096, &mean), S_OK);
  EXPECT_NEAR(mean, 0, 1e-5);
  EXPECT_EQ(QXE_BIND(WaveCentring)(centred.data(), 0), E_INVALIDARG);
}

TEST_F(QxeExports, Statistics) {
  using Windowed = decltype(&::CalculateWaveRMS);
  using Whole = decltype(&::EasyCalculateWavePeak);
  // A null whole name marks a statistic that has no form for the entire wave; here that is the RMS
  // alone.
  struct Case {
    const char* windowed;
    const char* whole;
    qxmath::WaveStatistic what;
  };
  const std::vector<float> x{1, -2, 3, -4, 5, -1, 0.5f, 2};
  // The names are run-time strings, so QXE_BIND cannot type them. Every windowed export is cast to
  // the type of CalculateWaveRMS, and every whole one to that of EasyCalculateWavePeak; an export
  // with another signature must not join this table.
  for (const Case c : {Case{"CalculateWaveRMS", nullptr, qxmath::WaveStatistic::Rms},
                       Case{"CalculateWavePkPk", "EasyCalculateWavePkPk", qxmath::WaveStatistic::PeakToPeak},
                       Case{"CalculateWavePeak", "EasyCalculateWavePeak", qxmath::WaveStatistic::Peak},
                       Case{"CalculateWaveCrest", "EasyCalculateWaveCrest", qxmath::WaveStatistic::Crest},
                       Case{"CalculateWaveKurtosis", "EasyCalculateWaveKurtosis", qxmath::WaveStatistic::Kurtosis},
                       Case{"CalculateWaveSkewness", "EasyCalculateWaveSkewness", qxmath::WaveStatistic::Skewness}}) {
    SCOPED_TRACE(c.windowed);
    const auto windowed = bindExport<Windowed>(c.windowed);
    float expected = 0, v = -100;
    // Samples 2 to 5 are {3, -4, 5, -1}, so the peak to peak, for example, is 5 - (-4) = 9. Both
    // ends of the time window are included.
    ASSERT_EQ(qxmath::CalculateWaveStatistic(std::span(x).subspan(2, 4), c.what, expected), S_OK);
    // dt 0.5 s: samples 2 .. 5 are the window 1 s .. 2.5 s.
    EXPECT_EQ(windowed(x.data(), 8, 0.5f, 1.0f, 2.5f, &v), S_OK);
    EXPECT_FLOAT_EQ(v, expected);
    // Reset after the successful call, so that one check at the end covers the refusals below:
    // reversed window, zero interval, interval too small, no wave, no samples and no output.
    v = -100;
    EXPECT_EQ(windowed(x.data(), 8, 0.5f, 0.5f, 0.25f, &v), E_INVALIDARG);
    EXPECT_EQ(windowed(x.data(), 8, 0, 0, 1, &v), E_INVALIDARG);
    EXPECT_EQ(windowed(x.data(), 8, 1e-7f, 0, 1, &v), E_INVALIDARG);
    EXPECT_EQ(windowed(nullptr, 8, 0.5f, 0, 1, &v), E_INVALIDARG);
    EXPECT_EQ(windowed(x.data(), 0, 0.5f, 0, 1, &v), E_INVALIDARG);
    EXPECT_EQ(windowed(x.data(), 8, 0.5f, 0, 1, nullptr), E_INVALIDARG);
    EXPECT_EQ(v, -100) << "a refused call writes nothing";
    if (c.whole) {
      const auto whole = bindExport<Whole>(c.whole);
      // The expected value is computed anew, because the whole form covers all eight samples and
      // takes neither interval nor window.
      ASSERT_EQ(qxmath::CalculateWaveStatistic(x, c.what, expected), S_OK);
      EXPECT_EQ(whole(x.data(), 8, &v), S_OK);
      EXPECT_FLOAT_EQ(v, expected);
      EXPECT_EQ(whole(x.data(), 0, &v), E_INVALIDARG);
    }
  }
}

TEST_F(QxeExports, Orbits) {
  const int n = 1000;
  std::vector<float> x(n), y(n);
  // A circle of radius 2 with 100 samples to a turn: ten whole turns in the 1 s window.
  for (int i = 0; i < n; ++i) {
    x[i] = static_cast<float>(2 * std::cos(2 * M_PI * i / 100.0));
    y[i] = static_cast<float>(2 * std::sin(2 * M_PI * i / 100.0));
  }
  float r = 0, dx = 0, dy = 0;
  EXPECT_EQ(QXE_BIND(CalculateOrbitDeviation)(x.data(), y.data(), n, 0.001f, 0, 1, &r, &dx, &dy), S_OK);
  EXPECT_NEAR(r, 2, 1e-5);
  EXPECT_NEAR(dx, 2, 1e-5);
  EXPECT_EQ(QXE_BIND(CalculateOrbitDeviation)(x.data(), y.data(), n, 0.001f, 0, 1, &r, nullptr, &dy), E_INVALIDARG);
  float v[7];
  EXPECT_EQ(QXE_BIND(CalculateOrbitDeviationEx)(x.data(), y.data(), n, 0.001f, 0, 1, &v[0], &v[1], &v[2], &v[3],
                                                &v[4], &v[5], &v[6]),
            S_OK);
  // The x values run from -2 to 2, a width of 4. The last output is the diagonal of both widths,
  // sqrt(4² + 4²) = 4 sqrt(2).
  EXPECT_NEAR(v[4], 4, 1e-4);
  EXPECT_NEAR(v[6], 4 * std::sqrt(2.0f), 1e-4);
  // The filler shows that a refused window sets all seven outputs to 0, unlike the waveform
  // statistics, which leave theirs untouched.
  for (float& f : v) f = 9;
  EXPECT_EQ(QXE_BIND(CalculateOrbitDeviationEx)(x.data(), y.data(), n, 0.001f, 1, 0.5f, &v[0], &v[1], &v[2], &v[3],
                                                &v[4], &v[5], &v[6]),
            E_INVALIDARG);
  for (float f : v) EXPECT_EQ(f, 0);

  // A 50 Hz cosine of phase 0 against a mark every revolution (R = 10000 ticks a second): 180 degrees.
  std::vector<float> w(2000);
  for (int i = 0; i < 2000; ++i) w[i] = static_cast<float>(std::cos(2 * M_PI * 50 * i * 0.0001));
  // The entries are intervals in ticks, not running times: 200 ticks at 10000 a second are 0.02 s,
  // one period of 50 Hz. The first entry is 0, so the eight marks span seven revolutions, 0.14 s
  // of the 0.2 s wave.
  std::vector<uint32_t> marks(8, 200);
  marks[0] = 0;
  float phase = 0;
  EXPECT_EQ(QXE_BIND(CalculateRotationPhase)(w.data(), 2000, 0.0001f, marks.data(), 8, 10000, 0.01f, &phase), S_OK);
  EXPECT_NEAR(phase, 180, 0.5);
  EXPECT_EQ(QXE_BIND(CalculateRotationPhase)(w.data(), 2000, 0.0001f, marks.data(), 8, 10000, 0.005f, &phase),
            E_INVALIDARG);
  // A single mark bounds no revolution, which is answered with S_FALSE and not as an invalid
  // argument.
  EXPECT_EQ(QXE_BIND(CalculateRotationPhase)(w.data(), 2000, 0.0001f, marks.data(), 1, 10000, 0.01f, &phase), S_FALSE);
}

TEST_F(QxeExports, UnitConversions) {
  float v = 0;
  EXPECT_EQ(QXE_BIND(ConvertUnitValue)(2, 334, 103, &v), S_OK);
  EXPECT_FLOAT_EQ(v, 2000);
  // Equal units are refused, not passed through, so a caller has to skip the call when nothing is
  // to be converted.
  EXPECT_EQ(QXE_BIND(ConvertUnitValue)(2, 103, 103, &v), E_INVALIDARG);
  EXPECT_EQ(QXE_BIND(ConvertUnitValue)(2, 334, 103, nullptr), E_INVALIDARG);
  auto array = QXE_BIND(ConvertUnitArray);
  std::vector<float> in{1, 2, 3}, out{0, 0, 0};
  // Without the flag the input is converted in place although an output is given.
  EXPECT_EQ(array(in.data(), 3, 334, 103, out.data(), 0), S_OK);
  EXPECT_EQ(in, (std::vector<float>{1000, 2000, 3000}));
  EXPECT_EQ(out, (std::vector<float>{0, 0, 0}));
  // The input holds 1000, 2000, 3000 from the call before, so the order of these calls matters.
  // With the flag set, the result goes to the output and the input stays as it is.
  EXPECT_EQ(array(in.data(), 3, 103, 334, out.data(), 1), S_OK);
  EXPECT_EQ(out, (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(in[0], 1000);
  EXPECT_EQ(array(in.data(), 3, 103, 334, nullptr, 1), E_INVALIDARG);
  EXPECT_EQ(array(in.data(), 3, 103, 5, out.data(), 1), E_INVALIDARG);
}

TEST_F(QxeExports, TrendStatistics) {
  const std::vector<double> x{0, 1, 2, 3, 4, 5}, y{2, 5, 8, 11, 14, 17};
  QxeLineFitResult fit;
  // The trend exports answer 1 for success and 0 for refusal, the reverse of a test against S_OK.
  // The points lie exactly on y = 3x + 2, and for such a perfect fit SlopeRatio is NaN.
  ASSERT_EQ(QXE_BIND(LSAlin)(x.data(), y.data(), 6, &fit), 1);
  EXPECT_DOUBLE_EQ(fit.Slope, 3);
  EXPECT_DOUBLE_EQ(fit.Intercept, 2);
  EXPECT_DOUBLE_EQ(fit.Correlation, 1);
  EXPECT_TRUE(std::isnan(fit.SlopeRatio));
  EXPECT_EQ(QXE_BIND(LSAlin)(x.data(), y.data(), 2, &fit), 0);
  EXPECT_EQ(QXE_BIND(LSAlin)(x.data(), y.data(), 6, nullptr), 0);

  QxeTrendTestSettings s;
  s.MinSpanFactor = 1;
  s.MaxOutlierShare = 0.2;
  s.OutlierBandFactor = 2;
  s.MaxDeviationFactor = 1;
  s.MinPoints = 3;
  // The line is y = 2 + 0.5x, which reaches the level 10 at x = 16.
  const std::vector<double> half{2, 2.5, 3, 3.5, 4, 4.5};
  QxeTrendTestResult r;
  ASSERT_EQ(QXE_BIND(LinRegresMod_Calc)(x.data(), half.data(), 6, 10, 1, &s, &r), 1);
  EXPECT_EQ(r.Status, 1);
  EXPECT_DOUBLE_EQ(r.Crossing, 16);
  EXPECT_EQ(QXE_BIND(LinRegresMod_Calc)(x.data(), half.data(), 6, 10, 1, nullptr, &r), 0);

  // Four values above 0 and four below form 4 runs. Chance would give 2·4·4 / 8 + 1 = 5 with a
  // variance of 12/7, so the result is (4 - 5) / sqrt(12/7), about -0.76.
  const std::vector<double> runs{1, 1, -1, -1, 1, 1, -1, -1};
  EXPECT_DOUBLE_EQ(QXE_BIND(linRegr_RunTest)(runs.data(), 8, 0), -1 / std::sqrt(12.0 / 7));
  EXPECT_TRUE(std::isnan(QXE_BIND(linRegr_RunTest)(runs.data(), 1, 0)));

  auto corr = QXE_BIND(CalculateCorrelationCoeff);
  // Around the mean of 2.5 the products of a and b add up to 4 and the squares of each to 5, so
  // the coefficient is 4 / 5. The flat series has no variance: the answer is S_FALSE and the
  // result is not written.
  const std::vector<float> a{1, 2, 3, 4}, b{1, 3, 2, 4}, flat{2, 2, 2, 2};
  float c = 42;
  EXPECT_EQ(corr(a.data(), b.data(), 4, &c), S_OK);
  EXPECT_NEAR(c, 0.8f, 1e-6);
  c = 42;
  EXPECT_EQ(corr(a.data(), flat.data(), 4, &c), S_FALSE);
  EXPECT_EQ(c, 42);
  EXPECT_EQ(corr(a.data(), b.data(), 1, &c), E_INVALIDARG);
  EXPECT_EQ(corr(a.data(), nullptr, 4, &c), E_INVALIDARG);
}

}  // namespace
