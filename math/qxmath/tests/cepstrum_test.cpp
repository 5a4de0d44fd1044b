// Cepstra of spectra and of waveforms, sizing calls and the cepstrum band value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "qxmath/cepstrum.h"
#include "qxmath/spectrum.h"
#include "reference.h"

namespace {

using qxmath::Flavour;
using qxmath::WaveCepstrumSettings;

TEST(Cepstrum, Sizes) {
  const std::pair<int64_t, int64_t> cases[] = {{400, 512}, {6400, 8192}, {25, 32}, {1, 2}, {500, 1024}, {0, 0}};
  for (auto [lines, values] : cases) EXPECT_EQ(qxmath::CepstrumSize(lines), values) << lines;
}

TEST(Cepstrum, MatchesTheNumpyCepstra) {
  for (const char* name : {"cepstrum_spectrum", "cepstrum_spectrum_from_100"}) {
    const qxmath_test::Reference r = qxmath_test::readReference(name);
    ASSERT_EQ(r.wave.size(), 400u) << name;
    for (Flavour flavour : {Flavour::ZeltDict, Flavour::Qxe}) {
      std::vector<float> c(512);
      int64_t count = 0;
      ASSERT_EQ(qxmath::SpectrumCepstrum(flavour, r.wave, static_cast<float>(r.number("fmin")),
                                         static_cast<float>(r.number("fmax")), c, &count),
                S_OK);
      EXPECT_EQ(count, 512);
      ASSERT_EQ(r.lines.size(), c.size());
      for (size_t i = 0; i < c.size(); ++i) ASSERT_NEAR(c[i], r.lines[i], 2e-3) << name << " value " << i;
    }
  }
  const qxmath_test::Reference r = qxmath_test::readReference("cepstrum_wave");
  WaveCepstrumSettings s;
  s.Lines = static_cast<int32_t>(r.number("lines"));
  s.OverlapPercent = static_cast<uint32_t>(r.number("overlap"));
  s.AverageCount = static_cast<int32_t>(r.number("averages"));
  s.WindowType = static_cast<uint32_t>(r.number("window"));
  std::vector<float> c(r.lines.size());
  ASSERT_EQ(qxmath::WaveToCepstrum(Flavour::ZeltDict, r.wave, s, c), S_OK);
  for (size_t i = 0; i < c.size(); ++i) ASSERT_NEAR(c[i], r.lines[i], 2e-3) << "wave cepstrum value " << i;
}

TEST(Cepstrum, HarmonicFamilyPeaksAtItsQuefrency) {
  // Harmonics every 10 lines of a 400-line spectrum: G = 1024 points, quefrency index 1024/10.
  std::vector<float> lines(400, 0.01f);
  for (size_t h = 10; h <= 400; h += 10) lines[h - 1] = 1.0f;
  std::vector<float> c(512);
  ASSERT_EQ(qxmath::SpectrumCepstrum(Flavour::ZeltDict, lines, 0.0f, 2000.0f, c), S_OK);
  const auto peak = std::max_element(c.begin() + 20, c.begin() + 200) - c.begin();
  EXPECT_NEAR(static_cast<double>(peak), 102.4, 1.0);
}

TEST(Cepstrum, EchoPeaksAtItsDelay) {
  // A spectrum |1 + 0.5 exp(-2 pi i f tau)| (an echo of half the amplitude after tau), 400 lines
  // at n df: its log ripple has the period 1/tau, so the cepstrum peaks at k = tau G df.
  const int l = 400;
  const float fmax = 1000.0f;
  const double df = fmax / l;
  for (Flavour flavour : {Flavour::ZeltDict, Flavour::Qxe})
    for (int k0 : {20, 57, 150}) {
      const double tau = k0 / (1024 * df);
      std::vector<float> lines(l);
      for (int i = 0; i < l; ++i) {
        const double ph = 2 * M_PI * (i + 1) * df * tau;
        lines[static_cast<size_t>(i)] = static_cast<float>(std::hypot(1 + 0.5 * std::cos(ph), 0.5 * std::sin(ph)));
      }
      std::vector<float> c(512);
      ASSERT_EQ(qxmath::SpectrumCepstrum(flavour, lines, 0.0f, fmax, c), S_OK);
      EXPECT_EQ(std::max_element(c.begin() + 5, c.end()) - c.begin(), k0);
      // 40 log10 |1 + a e^-ix| = (40 / ln 10) (a cos x - a^2/2 cos 2x + ..): the ripple's amplitude.
      EXPECT_NEAR(c[static_cast<size_t>(k0)], 40 / std::log(10.0) * 0.5 * l / 1024.0, 0.1) << k0;
    }
}

// A low frequency on the first line puts the lines where a low frequency of 0 does (1.2 Hz over
// lines of 1.2 Hz is 1.00000004 in double: the lines moved up by one element).
TEST(Cepstrum, LowFrequencyOnTheFirstLine) {
  std::vector<float> lines(100, 0.01f);
  for (size_t h = 10; h <= 100; h += 10) lines[h - 1] = 1.0f;
  std::vector<float> fromZero(128), fromFirst(128);
  ASSERT_EQ(qxmath::SpectrumCepstrum(Flavour::ZeltDict, lines, 0.0f, 120.0f, fromZero), S_OK);
  ASSERT_EQ(qxmath::SpectrumCepstrum(Flavour::ZeltDict, lines, 1.2f, 120.0f, fromFirst), S_OK);
  EXPECT_EQ(fromFirst, fromZero);
}

TEST(Cepstrum, ZeroLinesEnterAsMinus1200) {
  const std::vector<float> zeros(400, 0.0f);
  std::vector<float> c(512);
  ASSERT_EQ(qxmath::SpectrumCepstrum(Flavour::Qxe, zeros, 0.0f, 1000.0f, c), S_OK);
  EXPECT_NEAR(c[0], -1200.0 * 400 / 1024, 1e-3);  // the mean of the real parts
}

TEST(Cepstrum, SizingCallsAndBadInput) {
  const std::vector<float> lines(400, 1.0f);
  int64_t count = 0;
  EXPECT_EQ(qxmath::SpectrumCepstrum(Flavour::Qxe, lines, 0, 1000, {}, &count), qxmath::kSpectrumNeedsBuffer);
  EXPECT_EQ(count, 512);
  EXPECT_EQ(qxmath::SpectrumCepstrum(Flavour::ZeltDict, lines, 0, 1000, {}), E_INVALIDARG);
  std::vector<float> small(511);
  EXPECT_EQ(qxmath::SpectrumCepstrum(Flavour::Qxe, lines, 0, 1000, small), E_INVALIDARG);
  std::vector<float> c(512);
  struct Case {
    const char* name;
    size_t lines;
    float fmin, fmax;
  } cases[] = {{"no lines", 0, 0, 1000}, {"Fmax below Fmin", 400, 500, 100}, {"Fmin < 0", 400, -1, 1000},
               {"Fmax 0", 400, 0, 0}, {"NaN", 400, 0, std::nanf("")}};
  for (const Case& k : cases)
    for (Flavour flavour : {Flavour::ZeltDict, Flavour::Qxe})
      EXPECT_EQ(qxmath::SpectrumCepstrum(flavour, std::span(lines).first(k.lines), k.fmin, k.fmax, c), E_INVALIDARG)
          << k.name;
  // Fmin = Fmax puts the first line at L: still inside the buffer.
  EXPECT_EQ(qxmath::SpectrumCepstrum(Flavour::ZeltDict, lines, 1000, 1000, c), S_OK);
}

TEST(WaveToCepstrum, FramesAndSizing) {
  std::mt19937 gen(5);
  std::normal_distribution<float> nd;
  std::vector<float> wave(8192);
  for (float& v : wave) v = nd(gen);
  WaveCepstrumSettings s{400, 2, 4, 50};
  qxmath::WaveCepstrumPlan plan;
  ASSERT_EQ(qxmath::PlanWaveCepstrum(Flavour::ZeltDict, 8192, s, plan), S_OK);
  EXPECT_EQ(plan.frameSize, 1024);
  EXPECT_EQ(plan.step, 512);
  EXPECT_EQ((8192 - plan.frameSize) / plan.step + 1, 15);
  EXPECT_EQ(plan.values, 512);
  int64_t count = 0;
  EXPECT_EQ(qxmath::WaveToCepstrum(Flavour::Qxe, wave, s, {}, &count), qxmath::kSpectrumNeedsBuffer);
  EXPECT_EQ(count, 512);
  std::vector<float> c(512);
  EXPECT_EQ(qxmath::WaveToCepstrum(Flavour::ZeltDict, wave, s, c), S_OK);
  s.AverageCount = 15;
  EXPECT_EQ(qxmath::WaveToCepstrum(Flavour::ZeltDict, wave, s, c), S_OK);
  s.AverageCount = 16;
  EXPECT_EQ(qxmath::WaveToCepstrum(Flavour::ZeltDict, wave, s, c), E_INVALIDARG);
  // 1000 samples hold no frame of 1024.
  for (int32_t averages : {4, 1}) {
    s.AverageCount = averages;
    EXPECT_EQ(qxmath::WaveToCepstrum(Flavour::Qxe, std::span(wave).first(1000), s, c), E_INVALIDARG) << averages;
  }
  // A line count whose frame is no power of two is chosen from the samples: 8192 -> 3200 lines.
  s = {500, 2, 1, 0};
  ASSERT_EQ(qxmath::PlanWaveCepstrum(Flavour::ZeltDict, 8192, s, plan), S_OK);
  EXPECT_EQ(plan.lines, 3200);
  EXPECT_EQ(plan.values, 4096);
  // Full overlap averages the first frame: the same as one frame.
  std::vector<float> one(512), full(512);
  s = {400, 2, 1, 0};
  ASSERT_EQ(qxmath::WaveToCepstrum(Flavour::ZeltDict, wave, s, one), S_OK);
  s = {400, 2, 9, 100};
  ASSERT_EQ(qxmath::WaveToCepstrum(Flavour::ZeltDict, std::span(wave).first(1024), s, full), S_OK);
  for (size_t i = 0; i < one.size(); ++i) ASSERT_NEAR(full[i], one[i], 1e-3) << i;
  // Bad settings.
  const WaveCepstrumSettings bad[] = {{-1, 2, 1, 0}, {400, 2, 0, 0}, {400, 2, -2, 0}, {400, 2, 1, 101}};
  for (const WaveCepstrumSettings& b : bad) EXPECT_EQ(qxmath::WaveToCepstrum(Flavour::ZeltDict, wave, b, c), E_INVALIDARG);
  EXPECT_EQ(qxmath::WaveToCepstrum(Flavour::ZeltDict, {}, WaveCepstrumSettings{400, 2, 1, 0}, c), E_INVALIDARG);
  EXPECT_EQ(qxmath::WaveToCepstrum(Flavour::ZeltDict, wave, WaveCepstrumSettings{400, 2, 1, 0}, std::span(c).first(511)), E_INVALIDARG);
}

TEST(CepstrumRMS, RootOfTheSum) {
  const std::vector<float> c{1, 2, 3, 4, 5};
  struct Case {
    const char* name;
    Flavour flavour;
    float dq, q1, q2;
    HRESULT hr;
    double value;
  } cases[] = {
      {"values 1 .. 3", Flavour::ZeltDict, 0.5f, 0.5f, 1.5f, S_OK, std::sqrt(29.0)},
      {"values 1 .. 3", Flavour::Qxe, 0.5f, 0.5f, 1.5f, S_OK, std::sqrt(29.0)},
      {"ceil and floor", Flavour::Qxe, 0.5f, 0.6f, 1.4f, S_OK, 3.0},
      {"end limited", Flavour::ZeltDict, 0.5f, 1.0f, 100.0f, S_OK, std::sqrt(50.0)},
      {"window beyond the values", Flavour::ZeltDict, 0.5f, 10.0f, 100.0f, S_OK, 0.0},
      {"q2 = q1", Flavour::ZeltDict, 0.5f, 1.0f, 1.0f, E_INVALIDARG, 0},
      {"q2 = q1", Flavour::Qxe, 0.5f, 1.0f, 1.0f, S_OK, 3.0},
      {"q2 < q1", Flavour::Qxe, 0.5f, 1.0f, 0.5f, E_INVALIDARG, 0},
      {"q1 < 0", Flavour::Qxe, 0.5f, -1.0f, 1.0f, E_INVALIDARG, 0},
      {"dq 0", Flavour::ZeltDict, 0.0f, 0.0f, 1.0f, E_INVALIDARG, 0},
      {"dq below 1e-6", Flavour::Qxe, 1e-7f, 0.0f, 1e-7f, E_INVALIDARG, 0},
      {"dq below 1e-6", Flavour::ZeltDict, 1e-7f, 0.0f, 1e-7f, S_OK, std::sqrt(5.0)},
  };
  for (const Case& k : cases) {
    float v = -1;
    EXPECT_EQ(qxmath::CalculateCepstrumRMS(k.flavour, c, k.dq, k.q1, k.q2, v), k.hr) << k.name;
    if (k.hr == S_OK) {
      EXPECT_NEAR(v, k.value, 1e-5) << k.name;
    }
  }
  // Window ends on a value's quefrency take it, where q / dq rounds beside the integer: with
  // dq = 1/1280 s, 3/1280 s over dq is 3.00000007 and 5/1280 s is 4.9999999 (values 3 .. 5).
  const std::vector<float> c8{1, 2, 3, 4, 5, 6, 7, 8};
  for (const Flavour flavour : {Flavour::ZeltDict, Flavour::Qxe}) {
    float v = -1;
    ASSERT_EQ(qxmath::CalculateCepstrumRMS(flavour, c8, 1.0f / 1280, 3.0f / 1280, 5.0f / 1280, v), S_OK);
    EXPECT_NEAR(v, std::sqrt(77.0), 1e-5) << (flavour == Flavour::Qxe ? "Qxe" : "ZeltDict");
  }
  float v = 0;
  EXPECT_EQ(qxmath::CalculateCepstrumRMS(Flavour::Qxe, {}, 0.5f, 0, 1, v), E_INVALIDARG);
}

}  // namespace
