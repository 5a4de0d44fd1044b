// Spectra of waveforms: closed forms, the committed numpy references (tests/data, written by
// make_reference.py), the sizing and reporting rules of both libraries, and bad input.
#include <gtest/gtest.h>

#include "qx/testing.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "fftplan.h"
#include "reference.h"
#include "qxmath/spectrum.h"

namespace {

using qxmath::Flavour;
using qxmath::SpectrumInfo;
using qxmath::SpectrumSettings;
using qxmath::WaveSettings;

// fs = 2.56 * fmax; line i stands for (i + 1) * fmax / L.
std::vector<float> sine(size_t n, double amplitude, double freq, double fmax, double phase = 0.3) {
  std::vector<float> w(n);
  // With n = 2.56 * lines samples the record lasts lines / fmax seconds, so its bins fall exactly
  // on the spectrum's lines: 1024 samples at fmax = 1000 are 0.4 s, a spacing of 2.5 Hz for 400
  // lines.
  const double fs = 2.56 * fmax;
  for (size_t j = 0; j < n; ++j)
    w[j] = static_cast<float>(amplitude * std::sin(2 * M_PI * freq * static_cast<double>(j) / fs + phase));
  return w;
}

SpectrumSettings settings(int32_t lines, float fmax, uint32_t window, int32_t avgType = 1, int32_t avgCount = 1,
                          uint32_t overlap = 0, uint32_t unit = 101) {
  // Attenuation and Status stay as the struct's default initialisation leaves them; a test that
  // depends on either sets it on the returned copy.
  SpectrumSettings s;
  s.UnitType = unit;
  s.Lines = lines;
  s.HighFrequency = fmax;
  s.LowFrequency = 0;
  s.WindowType = window;
  s.AverageType = avgType;
  s.AverageCount = avgCount;
  s.OverlapPercent = overlap;
  return s;
}

WaveSettings waveOf(size_t n, float fmax, int32_t unit = 101) {
  // The low frequency is 0 and the high one is the spectrum's own fmax, matching the rate of 2.56
  // * fmax that sine() samples at.
  return WaveSettings{unit, static_cast<int32_t>(n), fmax, 0.0f};
}

std::vector<float> zelt(const std::vector<float>& wave, const SpectrumSettings& s, HRESULT expect = S_OK,
                        SpectrumInfo* info = nullptr, int32_t waveUnit = 101) {
  // This overload takes the settings as const and sizes the vector itself, so adjustments come
  // back through info and the vector's length. The check is EXPECT rather than ASSERT because a
  // gtest ASSERT cannot be used in a function that returns a value.
  std::vector<float> lines;
  EXPECT_EQ(qxmath::WaveToSpectrum(wave, waveOf(wave.size(), s.HighFrequency, waveUnit), s, false, lines, info), expect);
  return lines;
}

TEST(WaveToSpectrum, RecordLayoutsOfTheQxeLibrary) {
  // Sizes are pinned as well as offsets: a field appended at the end would move no offset but
  // would still change the record that callers pass.
  EXPECT_EQ(sizeof(WaveSettings), 16u);
  EXPECT_EQ(offsetof(WaveSettings, Samples), 4u);
  EXPECT_EQ(offsetof(WaveSettings, LowFrequency), 12u);
  EXPECT_EQ(sizeof(SpectrumSettings), 44u);
  EXPECT_EQ(offsetof(SpectrumSettings, Lines), 4u);
  EXPECT_EQ(offsetof(SpectrumSettings, LowFrequency), 12u);
  EXPECT_EQ(offsetof(SpectrumSettings, WindowType), 16u);
  EXPECT_EQ(offsetof(SpectrumSettings, AverageCount), 24u);
  EXPECT_EQ(offsetof(SpectrumSettings, Attenuation), 28u);
  EXPECT_EQ(offsetof(SpectrumSettings, OverlapPercent), 36u);
  EXPECT_EQ(offsetof(SpectrumSettings, Status), 40u);
  EXPECT_EQ(sizeof(SpectrumInfo), 12u);
  // The cast is needed because the literal is unsigned, while an HRESULT with its top bit set is
  // negative and therefore counts as a failure code.
  EXPECT_EQ(qxmath::kSpectrumNeedsBuffer, static_cast<HRESULT>(0x8E010001u));
}

TEST(WaveToSpectrum, SineOnALineGivesItsRmsValue) {
  const double a = 2.0, fmax = 1000.0;
  for (int32_t lines : {25, 400, 3200}) {
    // The frame length that belongs to the line count: 64, 1024 and 8192 samples, all powers of
    // two.
    const size_t m = static_cast<size_t>(lines * 2.56);
    // The tone completes a whole number of periods in the frame, for example 6 in 64 samples, so
    // the rectangular window leaks nothing into the neighbouring line.
    const int bin = lines / 4;  // line bin - 1
    const std::vector<float> w = sine(m, a, bin * fmax / lines, fmax);
    const std::vector<float> rect = zelt(w, settings(lines, fmax, qxmath::kWindowRect));
    ASSERT_EQ(rect.size(), static_cast<size_t>(lines));
    EXPECT_NEAR(rect[bin - 1], a / std::sqrt(2.0), 1e-5 * a / std::sqrt(2.0)) << lines;
    EXPECT_LT(rect[bin], 1e-5) << lines;
    if (lines < 400) continue;  // short frames leak past the lines summed below
    for (uint32_t window : {qxmath::kWindowHann, qxmath::kWindowHamming}) {
      const std::vector<float> s = zelt(w, settings(lines, fmax, window));
      double energy = 0;
      // The window spreads the tone over nearby lines, so the squares of nine lines centred on
      // index bin - 1 are summed. Their root must return the RMS value, which holds only if the
      // window is scaled to keep energy rather than peak height.
      for (int i = bin - 5; i <= bin + 3; ++i) energy += double{s[i]} * s[i];
      EXPECT_NEAR(std::sqrt(energy), a / std::sqrt(2.0), 0.002 * a / std::sqrt(2.0)) << lines << " window " << window;
    }
  }
}

TEST(WaveToSpectrum, BandLimitedNoiseKeepsItsEnergy) {
  // Random amplitudes and phases on every line's bin and nothing else: the squares of the lines
  // add up to the mean square of the wave.
  const int32_t lines = 400;
  const size_t m = 1024;
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> x(m, 0.0);
  // Bins 1 to 400 of 1024 lie below the Nyquist bin 512 and leave out the mean, so the 400 lines
  // together account for the whole signal.
  for (int k = 1; k <= lines; ++k) {
    const double amp = u(gen), ph = 2 * M_PI * u(gen);
    for (size_t j = 0; j < m; ++j) x[j] += amp * std::cos(2 * M_PI * k * static_cast<double>(j) / m + ph);
  }
  std::vector<float> w(m);
  double meanSquare = 0;
  for (size_t j = 0; j < m; ++j) {
    // The mean square is taken from the rounded float samples, the same values the spectrum is
    // computed from.
    w[j] = static_cast<float>(x[j]);
    meanSquare += double{w[j]} * w[j] / m;
  }
  const std::vector<float> s = zelt(w, settings(lines, 1000, qxmath::kWindowRect));
  double sum = 0;
  for (float v : s) sum += double{v} * v;
  EXPECT_NEAR(sum, meanSquare, 1e-5 * meanSquare);
}

TEST(WaveToSpectrum, AveragesOfAStationarySineEqualOneFrameAndPeakHoldBoundsEveryFrame) {
  const int32_t lines = 400;
  // (4608 - 1024) / 512 + 1 = 8 frames, exactly the number requested below, which is why no flag
  // is expected.
  const size_t m = 1024, n = m * 9 / 2;  // eight frames at 50 %
  // The tone is 160 Hz at 2560 samples per second, a period of 16 samples. The step of 512 samples
  // is 32 whole periods, so all eight frames see the same waveform and differ by rounding at most.
  const std::vector<float> w = sine(n, 1.5, 64 * 1000.0 / lines, 1000.0);
  const std::vector<float> one = zelt(std::vector<float>(w.begin(), w.begin() + m), settings(lines, 1000, 2));
  for (int32_t type : {1, 2, 3}) {
    SpectrumSettings s = settings(lines, 1000, qxmath::kWindowHann, type, 8, 50);
    // With identical frames the weighting must cancel out, whatever the attenuation.
    s.Attenuation = 0.25f;
    SpectrumInfo info;
    const std::vector<float> avg = zelt(w, s, S_OK, &info);
    EXPECT_EQ(info.Flags, 0u);
    // The tolerance has an absolute part because the lines away from the tone are close to 0,
    // where a relative one would demand exact rounding.
    for (int i = 0; i < lines; ++i) ASSERT_NEAR(avg[i], one[i], 1e-5f + 1e-5f * one[i]) << "type " << type << " line " << i;
  }
  std::mt19937 gen(9);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<float> r(n);
  for (float& v : r) v = noise(gen);
  // An unknown averaging type keeps the first frame.
  const std::vector<float> first = zelt(std::vector<float>(r.begin(), r.begin() + m), settings(lines, 1000, 1));
  // Exact equality is intended: the same samples go through the same computation, with nothing
  // from the later frames mixed in.
  EXPECT_EQ(zelt(r, settings(lines, 1000, 1, 7, 8, 50)), first);
  const std::vector<float> peak = zelt(r, settings(lines, 1000, qxmath::kWindowHamming, 3, 8, 50));
  // Frame f starts at f * 512, and the last one ends at 7 * 512 + 1024 = 4608, the end of the
  // record. The small relative slack below covers rounding when the held peak comes from this very
  // frame.
  for (size_t f = 0; f < 8; ++f) {
    const std::vector<float> frame(r.begin() + f * m / 2, r.begin() + f * m / 2 + m);
    const std::vector<float> single = zelt(frame, settings(lines, 1000, qxmath::kWindowHamming));
    for (int i = 0; i < lines; ++i) ASSERT_GE(peak[i], single[i] * (1 - 1e-6f)) << "frame " << f << " line " << i;
  }
}

// ---- numpy references ----

TEST(WaveToSpectrum, MatchesTheNumpyReferences) {
  for (const char* name : {"zelt_hann_linear", "qxe_hamming_exponential", "zelt_rect_peak_velocity",
                           "qxe_hann_displacement_band"}) {
    SCOPED_TRACE(name);
    const qxmath_test::Reference r = qxmath_test::readReference(std::string("spectrum_") + name);
    // readReference() reports a missing file but still returns an empty reference. Stopping here
    // keeps the keys.at() calls below from throwing.
    ASSERT_FALSE(r.wave.empty());
    ASSERT_FALSE(r.lines.empty());
    auto num = [&](const char* k) { return std::stod(r.keys.at(k)); };
    const Flavour flavour = r.keys.at("flavour") == "qxe" ? Flavour::Qxe : Flavour::ZeltDict;
    WaveSettings ws{static_cast<int32_t>(num("wave_unit")), static_cast<int32_t>(num("samples")),
                    static_cast<float>(num("wave_high")), static_cast<float>(num("wave_low"))};
    SpectrumSettings s = settings(static_cast<int32_t>(num("lines")), static_cast<float>(num("fmax")),
                                  static_cast<uint32_t>(num("window")), static_cast<int32_t>(num("avg_type")),
                                  static_cast<int32_t>(num("avg_count")), static_cast<uint32_t>(num("overlap")),
                                  static_cast<uint32_t>(num("unit")));
    // settings() puts 0 here, so the reference's lower limit has to be set afterwards.
    s.LowFrequency = static_cast<float>(num("fmin"));
    s.Attenuation = static_cast<float>(num("attenuation"));
    // Lines are never negative, so an element the call failed to write would show up as -1.
    std::vector<float> out(r.lines.size(), -1.0f);
    ASSERT_EQ(qxmath::WaveToSpectrum(flavour, r.wave, ws, num("waveband") != 0, s, out), S_OK);
    float top = 0;
    for (float v : r.lines) top = std::max(top, v);
    // The tolerance is relative to the largest reference line, since single-precision rounding
    // from the strong lines also reaches the weak ones.
    for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], r.lines[i], 2e-6f * top) << "line " << i;
  }
}

// ---- sizes, frames, reporting ----

TEST(WaveToSpectrum, SizingFramingAndReportingCases) {
  // The flags are bits: 1 says the line count differs from the request, 2 says fewer averages were
  // made than requested. Lines and frame length are tied by the factor 2.56, and the number of
  // frames is the smaller of avgCount and what fits.
  struct Case {
    const char* what;
    Flavour flavour;
    size_t samples;
    int32_t lines, avgCount;
    uint32_t overlap;
    // expected
    HRESULT hr;
    int32_t usedLines;
    int64_t frameSize, step, frames;
    uint32_t flags;
  };
  // Worked cases: 500 lines would need 1280 samples, so all 4096 are used, giving 1600 lines. 32
  // samples give 32 / 2.56 = 12 lines and a frame of 12 * 2.56 = 30, both rounded down. An overlap
  // of 33 acts as 25 % in ZeltDict, step 768 and (4096 - 1024) / 768 + 1 = 5 frames, but as 0 % in
  // Qxe, step 1024 and 4 frames. At 75 % a frame of 2 samples would step by half a sample; the
  // step stays at 1.
  const Case cases[] = {
      {"400 lines, 4 averages of 1024 samples", Flavour::ZeltDict, 1024, 400, 4, 50, S_FALSE, 400, 1024, 512, 1, 2},
      {"400 lines, 4 averages (Qxe)", Flavour::Qxe, 1024, 400, 4, 50, S_OK, 400, 1024, 512, 1, 2},
      {"500 lines: not a power of two", Flavour::ZeltDict, 4096, 500, 1, 0, S_FALSE, 1600, 4096, 4096, 1, 1},
      {"0 lines with 8 averages", Flavour::ZeltDict, 4096, 0, 8, 50, S_FALSE, 1600, 4096, 2048, 1, 1},
      {"0 lines with 1 average", Flavour::ZeltDict, 4096, 0, 1, 50, S_OK, 1600, 4096, 2048, 1, 1},
      {"32 samples, automatic", Flavour::ZeltDict, 32, 0, 1, 0, S_OK, 12, 30, 30, 1, 1},
      {"overlap 33 (ZeltDict)", Flavour::ZeltDict, 4096, 400, 16, 33, S_FALSE, 400, 1024, 768, 5, 2},
      {"overlap 33 (Qxe)", Flavour::Qxe, 4096, 400, 16, 33, S_OK, 400, 1024, 1024, 4, 2},
      {"75 %, 8 frames", Flavour::ZeltDict, 1024 + 7 * 256, 400, 8, 75, S_OK, 400, 1024, 256, 8, 0},
      {"more lines than samples", Flavour::ZeltDict, 1000, 800, 1, 0, S_FALSE, 200, 512, 512, 1, 1},
      {"negative lines", Flavour::ZeltDict, 1024, -5, 1, 0, S_FALSE, 400, 1024, 1024, 1, 1},
      {"frames of 2 samples at 75 %", Flavour::ZeltDict, 4, 0, 1, 75, S_OK, 1, 2, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> wave = sine(c.samples, 1.0, 10.0, 1000.0);
    SpectrumSettings s = settings(c.lines, 1000.0f, qxmath::kWindowHann, 1, c.avgCount, c.overlap);
    qxmath::SpectrumPlan plan;
    // The plan is checked while s still holds the request; the Qxe call further down writes the
    // values it used back into s.
    ASSERT_EQ(qxmath::PlanSpectrum(c.flavour, wave, waveOf(c.samples, 1000), s, false, plan), S_OK);
    EXPECT_EQ(plan.lines, c.usedLines);
    EXPECT_EQ(plan.frameSize, c.frameSize);
    EXPECT_EQ(plan.step, c.step);
    EXPECT_EQ(plan.frames, c.frames);
    std::vector<float> out(static_cast<size_t>(c.usedLines), -1.0f);
    SpectrumInfo info{7, 0, 0};
    if (c.flavour == Flavour::ZeltDict) {
      ASSERT_EQ(qxmath::WaveToSpectrum(c.flavour, wave, waveOf(c.samples, 1000), false, s, out, &info), c.hr);
      EXPECT_EQ(info.Flags, c.flags);
      // The reported counts are compared only where their flag is set.
      if (c.flags & 1) {
        EXPECT_EQ(info.Lines, static_cast<uint32_t>(c.usedLines));
      }
      if (c.flags & 2) {
        EXPECT_EQ(info.Averages, static_cast<uint32_t>(c.frames));
      }
    } else {
      // A stale value that no case expects, to prove that the call overwrites Status.
      s.Status = 99;
      ASSERT_EQ(qxmath::WaveToSpectrum(c.flavour, wave, waveOf(c.samples, 1000), false, s, out), c.hr);
      EXPECT_EQ(s.Status, static_cast<int32_t>(c.flags));
      EXPECT_EQ(s.Lines, c.usedLines);
      // Qxe returns S_OK even after an adjustment, so the caller learns of it from s. AverageCount
      // is replaced only when flag 2 is set; otherwise the requested count stays.
      EXPECT_EQ(s.AverageCount, (c.flags & 2) ? c.frames : c.avgCount);
    }
    for (float v : out) ASSERT_TRUE(std::isfinite(v) && v >= 0.0f);
  }
}

TEST(WaveToSpectrum, QxeReportsTheLineCountBeforeItNeedsABuffer) {
  const std::vector<float> wave = sine(4096, 1.0, 100.0, 1000.0);
  SpectrumSettings s = settings(0, 1000.0f, qxmath::kWindowRect);
  s.Status = 5;
  // The empty output makes this a sizing call: 4096 / 2.56 = 1600 lines are written to s. The same
  // s then goes into the second call, where 1600 is an explicit request that can be met, so Status
  // drops from 1 to 0.
  ASSERT_EQ(qxmath::WaveToSpectrum(Flavour::Qxe, wave, waveOf(4096, 1000), false, s, {}), qxmath::kSpectrumNeedsBuffer);
  EXPECT_EQ(s.Lines, 1600);
  EXPECT_EQ(s.Status, 1);
  std::vector<float> out(1600, -1.0f);
  ASSERT_EQ(qxmath::WaveToSpectrum(Flavour::Qxe, wave, waveOf(4096, 1000), false, s, out), S_OK);
  EXPECT_EQ(s.Status, 0);
  // Lines are 1000 / 1600 = 0.625 Hz apart, so 100 Hz is the 160th line, index 159.
  EXPECT_NEAR(out[159], 1.0 / std::sqrt(2.0), 1e-5);
}

TEST(WaveToSpectrum, BandsWindowsAndUnits) {
  const size_t n = 1024;
  const std::vector<float> wave = sine(n, 1.0, 250.0, 1000.0);  // df = 2.5 Hz, line 99
  // Fmin = 10 Hz: lines 0 .. 2 are 0, line 3 (10 Hz) is the first kept.
  {
    SpectrumSettings s = settings(400, 1000, qxmath::kWindowRect);
    s.LowFrequency = 10.0f;
    std::vector<float> noisy(wave);
    for (size_t j = 0; j < n; ++j) noisy[j] += static_cast<float>(0.1 * std::sin(0.7 * j * j));
    const std::vector<float> l = zelt(noisy, s);
    EXPECT_EQ(l[0], 0.0f);
    EXPECT_EQ(l[2], 0.0f);
    EXPECT_GT(l[3], 0.0f);
  }
  // The wave's own band: lines from ceil(100/2.5) = 40 to floor(300/2.5) = 120.
  {
    SpectrumSettings s = settings(400, 1000, qxmath::kWindowRect);
    std::vector<float> out(400);
    std::vector<float> noisy(wave);
    for (size_t j = 0; j < n; ++j) noisy[j] += static_cast<float>(0.1 * std::sin(0.7 * j * j));
    // The high limit comes before the low one. The line spacing stays at 2.5 Hz because it follows
    // the settings' 1000 Hz, not the wave's 300 Hz.
    WaveSettings ws{101, static_cast<int32_t>(n), 300.0f, 100.0f};
    ASSERT_EQ(qxmath::WaveToSpectrum(Flavour::ZeltDict, noisy, ws, true, s, out), S_OK);
    EXPECT_EQ(out[38], 0.0f);
    EXPECT_GT(out[39], 0.0f);
    EXPECT_GT(out[119], 0.0f);
    EXPECT_EQ(out[120], 0.0f);
  }
  // Band limits on a line keep it, where the quotient rounds beside the integer: 100 lines of
  // 1.2 Hz, so Fmin = 1.2 Hz over df is 1.00000004 in double and the wave's 120 Hz is 99.99999
  // in single precision. Sines on the first and the last line.
  {
    const size_t m = 256;
    std::vector<float> edges(m);
    // Unit cosines on bins 1 and 100 of 256, which are indices 0 and 99. A plain ceil of
    // 1.00000004 would start at the second line and a plain floor of 99.99999 would stop at the
    // 99th, losing both tones.
    for (size_t j = 0; j < m; ++j)
      edges[j] = static_cast<float>(std::cos(2 * M_PI * static_cast<double>(j) / m) +
                                    std::cos(2 * M_PI * 100.0 * static_cast<double>(j) / m));
    for (const Flavour flavour : {Flavour::ZeltDict, Flavour::Qxe}) {
      SpectrumSettings s = settings(100, 120, qxmath::kWindowRect);
      s.LowFrequency = 1.2f;
      std::vector<float> out(100, -1.0f);
      const WaveSettings ws{101, static_cast<int32_t>(m), 120.0f, 1.2f};
      ASSERT_EQ(qxmath::WaveToSpectrum(flavour, edges, ws, true, s, out), S_OK);
      EXPECT_NEAR(out[0], 1.0 / std::sqrt(2.0), 1e-4) << (flavour == Flavour::Qxe ? "Qxe" : "ZeltDict");
      EXPECT_NEAR(out[99], 1.0 / std::sqrt(2.0), 1e-4) << (flavour == Flavour::Qxe ? "Qxe" : "ZeltDict");
    }
  }
  // Window type 4 gives zeros; type 0 is rectangular in ZeltDict and zeros in Qxe.
  for (auto [flavour, type, zero] : {std::tuple{Flavour::ZeltDict, 4u, true}, {Flavour::Qxe, 4u, true},
                                      {Flavour::ZeltDict, 0u, false}, {Flavour::Qxe, 0u, true}}) {
    SpectrumSettings s = settings(400, 1000, type);
    std::vector<float> out(400, -1.0f);
    ASSERT_EQ(qxmath::WaveToSpectrum(flavour, wave, waveOf(n, 1000), false, s, out), S_OK);
    if (zero)
      for (float v : out) ASSERT_EQ(v, 0.0f);
    else
      EXPECT_NEAR(out[99], 1.0 / std::sqrt(2.0), 1e-5);
  }
  // Acceleration in m/s² to velocity in mm/s: line i integrated at its own frequency (i+1) df,
  // also with Fmin = 10 Hz.
  for (float fmin : {0.0f, 10.0f}) {
    SpectrumSettings s = settings(400, 1000, qxmath::kWindowRect, 1, 1, 0, 102);
    s.LowFrequency = fmin;
    const std::vector<float> v = zelt(wave, s);
    // A 1 m/s² amplitude at 250 Hz is 1000 / (2 pi 250) = 0.637 mm/s, or 0.450 mm/s RMS. A lower
    // limit must clear lines without shifting the frequency that the remaining ones are integrated
    // at.
    EXPECT_NEAR(v[99], 1000.0 / (2 * M_PI * 250.0) / std::sqrt(2.0), 1e-5);
  }
  // g from mm/s cannot be had: E_INVALIDARG; Qxe leaves zeros in the buffer.
  {
    SpectrumSettings s = settings(400, 1000, qxmath::kWindowRect, 1, 1, 0, 111);
    std::vector<float> lines{1.0f};
    std::vector<float> l;
    EXPECT_EQ(qxmath::WaveToSpectrum(wave, waveOf(n, 1000, 102), s, false, l, nullptr), E_INVALIDARG);
    EXPECT_TRUE(l.empty());
    std::vector<float> out(400, -1.0f);
    EXPECT_EQ(qxmath::WaveToSpectrum(Flavour::Qxe, wave, waveOf(n, 1000, 102), false, s, out), E_INVALIDARG);
    for (float v : out) ASSERT_EQ(v, 0.0f);
  }
}

TEST(WaveToSpectrum, RefusesBadInputAndSurvivesNonFiniteSamples) {
  const std::vector<float> wave = sine(1024, 1.0, 100.0, 1000.0);
  std::vector<float> out(400);
  struct Case {
    const char* what;
    Flavour flavour;
    // The number of samples really passed, as opposed to the count that ws claims.
    size_t have;
    WaveSettings ws;
    float fmax, fmin;
  };
  const Case cases[] = {
      {"empty wave", Flavour::ZeltDict, 0, {101, 1024, 1000, 0}, 1000, 0},
      {"wave shorter than its samples", Flavour::ZeltDict, 1000, {101, 1024, 1000, 0}, 1000, 0},
      {"wave shorter than its samples (Qxe)", Flavour::Qxe, 1023, {101, 1024, 1000, 0}, 1000, 0},
      {"no samples", Flavour::Qxe, 1024, {101, 0, 1000, 0}, 1000, 0},
      {"3 samples", Flavour::ZeltDict, 1024, {101, 3, 1000, 0}, 1000, 0},
      {"Fmax below Fmin", Flavour::ZeltDict, 1024, {101, 1024, 1000, 0}, 100, 200},
      {"line spacing 0", Flavour::ZeltDict, 1024, {101, 1024, 1000, 0}, 0, 0},
      {"Fmax not a number", Flavour::ZeltDict, 1024, {101, 1024, 1000, 0}, NAN, 0},
      {"negative Fmin (Qxe)", Flavour::Qxe, 1024, {101, 1024, 1000, 0}, 1000, -1},
      {"negative wave low frequency (Qxe)", Flavour::Qxe, 1024, {101, 1024, 1000, -1}, 1000, 0},
      {"wave high below its low (Qxe)", Flavour::Qxe, 1024, {101, 1024, 10, 20}, 1000, 0},
  };
  for (const Case& c : cases) {
    SpectrumSettings s = settings(400, c.fmax, qxmath::kWindowHann);
    s.LowFrequency = c.fmin;
    EXPECT_EQ(qxmath::WaveToSpectrum(c.flavour, std::span(wave).first(c.have), c.ws, false, s, out), E_INVALIDARG)
        << c.what;
  }
  // An output too short for the lines.
  SpectrumSettings s = settings(400, 1000, qxmath::kWindowHann);
  // One element short of the 400 lines. A buffer that is present but too small is an invalid
  // argument here, unlike the empty one that Qxe answers with kSpectrumNeedsBuffer.
  std::vector<float> shortOut(399);
  EXPECT_EQ(qxmath::WaveToSpectrum(Flavour::ZeltDict, wave, waveOf(1024, 1000), false, s, shortOut), E_INVALIDARG);
  // NaN and infinite samples give NaN lines.
  for (float bad : {NAN, INFINITY}) {
    std::vector<float> w = wave;
    w[500] = bad;
    // zelt() expects S_OK: non-finite samples are not refused. One bad sample enters the sums of
    // all lines, and an infinite one ends as NaN because infinities of opposite sign meet there.
    const std::vector<float> l = zelt(w, s);
    EXPECT_TRUE(std::isnan(l[10]));
  }
}

// ---- the kernels for each instruction set agree ----

TEST(TransformKernels, EveryInstructionSetComputesTheSameTransform) {
  using namespace qxmath::detail;
  // The set picked for the running machine is compared with the generic one, so on a machine where
  // the generic set is chosen the two sides are the same code.
  const KernelSet& chosen = Kernels();
  for (unsigned log2n = 1; log2n <= 17; ++log2n) {
    const FftPlan* plan = PlanFor(log2n);
    ASSERT_NE(plan, nullptr);
    const size_t n = plan->n;
    std::mt19937 gen(log2n);
    std::uniform_real_distribution<float> d(-1, 1);
    // Four blocks of n floats: the input fills the first two, and the other two are the second
    // buffer that the transform may work in.
    std::vector<float> a(4 * n), b(4 * n);
    for (size_t j = 0; j < 2 * n; ++j) a[j] = b[j] = d(gen);
    const bool ia = chosen.split(*plan, a.data(), a.data() + n, a.data() + 2 * n, a.data() + 3 * n);
    const bool ib = generic::kKernels.split(*plan, b.data(), b.data() + n, b.data() + 2 * n, b.data() + 3 * n);
    // split() returns true when the result ended in the second buffer. Two kernel sets may finish
    // in different ones, so each side is located by its own return value.
    const float* ra = a.data() + (ia ? 2 * n : 0);
    const float* rb = b.data() + (ib ? 2 * n : 0);
    // The allowance grows with the size of the output, about sqrt(n) for random input, and with
    // the number of stages: for n = 1024 it is 1e-6 * 32 * 10 = 3.2e-4.
    const float tol = 1e-6f * std::sqrt(static_cast<float>(n)) * static_cast<float>(log2n);
    for (size_t j = 0; j < 2 * n; ++j) ASSERT_NEAR(ra[j], rb[j], tol) << chosen.name << " n=" << n << " j=" << j;
  }
}

}  // namespace
