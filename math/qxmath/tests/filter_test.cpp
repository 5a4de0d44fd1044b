// Conversion and filtering of waveforms, and envelopes: closed forms, the rules of the last
// element and the mean, band edges, the committed Hilbert envelopes, bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

#include "qxmath/fft.h"
#include "qxmath/filter.h"
#include "reference.h"

namespace {

using qxmath::kFilterBandPass;
using qxmath::kFilterBandStop;
using qxmath::kFilterNone;

constexpr double kDt = 1.0 / 2560;  // 1024 samples: df = 2.5 Hz, Nyquist 1280 Hz

std::vector<float> sines(size_t n, std::initializer_list<std::pair<double, double>> freqAmp, double dt = kDt) {
  std::vector<float> w(n);
  for (size_t i = 0; i < n; ++i) {
    double v = 0;
    for (auto [f, a] : freqAmp) v += a * std::sin(2 * M_PI * f * static_cast<double>(i) * dt);
    w[i] = static_cast<float>(v);
  }
  return w;
}

std::vector<float> filter(const std::vector<float>& in, int32_t from, int32_t to, double lo, double hi, uint32_t mode,
                          double dt = kDt) {
  std::vector<float> out(in.size(), -7.0f);
  EXPECT_EQ(qxmath::ConvertAndFilterWave(in, dt, from, to, lo, hi, mode, out), S_OK);
  return out;
}

// Magnitudes of bins 0 .. n/2 of a power-of-two record, in double.
std::vector<double> binMagnitudes(const std::vector<float>& x) {
  const size_t n = x.size();
  std::vector<double> m(n / 2 + 1);
  for (size_t k = 0; k <= n / 2; ++k) {
    std::complex<double> s = 0;
    for (size_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * std::polar(1.0, -2 * M_PI * double(k * i % n) / n);
    m[k] = std::abs(s) / static_cast<double>(n);
  }
  return m;
}

TEST(ConvertAndFilterWave, IntegratesVelocityToDisplacement) {
  const double a = 10.0, w = 2 * M_PI * 50;  // mm/s
  const std::vector<float> v = sines(1024, {{50, a}});
  const std::vector<float> d = filter(v, 102, 103, 0, 1280, kFilterNone);  // to um
  // -a/w cos(wt), in um; the last sample's replacement leaves a trace of 0.0002 a.
  double worst = 0;
  for (size_t i = 0; i < d.size(); ++i)
    worst = std::max(worst, std::fabs(d[i] + 1000 * a / w * std::cos(w * static_cast<double>(i) * kDt)));
  EXPECT_LT(worst, 1e-3 * 1000 * a / w);
  // And back: the derivative returns the input. The last sample of d is replaced once more,
  // a step of 0.24 um that differentiation turns into ringing around the record's ends.
  const std::vector<float> back = filter(d, 103, 102, 0, 1280, kFilterNone);
  for (size_t i = 64; i < v.size() - 64; ++i) ASSERT_NEAR(back[i], v[i], 2e-3 * a) << i;
  // Twice: acceleration in m/s^2 from displacement.
  const std::vector<float> acc = filter(d, 103, 101, 0, 1280, kFilterNone);
  for (size_t i = 100; i < 110; ++i) EXPECT_NEAR(acc[i], a / 1000 * w * std::cos(w * i * kDt), 2e-3 * a / 1000 * w);
}

TEST(ConvertAndFilterWave, RemovesTheMeanAndReplacesTheLastElement) {
  std::mt19937 gen(3);
  std::normal_distribution<float> nd(1.5f, 1.0f);
  // 1000 samples pad to 1024: element 1023 takes x(0)/2 and enters the mean.
  std::vector<float> x(1000);
  for (float& v : x) v = nd(gen);
  std::vector<float> y = filter(x, 101, 101, 0, 1280, kFilterNone);
  double sum = x[0] / 2.0;
  for (float v : x) sum += v;
  for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], x[i] - sum / 1024, 2e-5) << i;
  // 1024 samples: the last sample itself is replaced by (x(0) + x(1022))/2.
  x.resize(1024, 0.5f);
  y = filter(x, 101, 101, 0, 1280, kFilterNone);
  std::vector<float> z = x;
  z[1023] = (x[0] + x[1022]) / 2;
  sum = 0;
  for (float v : z) sum += v;
  for (size_t i = 0; i < z.size(); ++i) ASSERT_NEAR(y[i], z[i] - sum / 1024, 2e-5) << i;
  // In place.
  std::vector<float> same = x;
  ASSERT_EQ(qxmath::ConvertAndFilterWave(same, kDt, 101, 101, 0, 1280, kFilterNone, same), S_OK);
  EXPECT_EQ(same, y);
}

TEST(ConvertAndFilterWave, BandPassAndBandStop) {
  // Sines on bins 2, 4, 20, 40, 41 and 120 (5, 10, 50, 100, 102.5 and 300 Hz).
  const std::vector<float> x = sines(1024, {{5, 1}, {10, 1}, {50, 1}, {100, 1}, {102.5, 1}, {300, 1}});
  const std::vector<double> pass = binMagnitudes(filter(x, 101, 101, 10, 100, kFilterBandPass));
  const std::vector<double> stop = binMagnitudes(filter(x, 101, 101, 10, 100, kFilterBandStop));
  for (size_t k : {2, 4, 20, 40, 41, 120}) {
    const bool inBand = k >= 4 && k <= 40;
    EXPECT_NEAR(pass[k], inBand ? 0.5 : 0.0, 0.01) << "band pass, bin " << k;
    EXPECT_NEAR(stop[k], inBand ? 0.0 : 0.5, 0.01) << "band stop, bin " << k;
  }
  for (size_t k = 0; k < pass.size(); ++k) {
    if (k < 4 || k > 40) {
      ASSERT_LT(pass[k], 1e-5) << "band pass, bin " << k;
    }
    if (k >= 4 && k <= 40) {
      ASSERT_LT(stop[k], 1e-5) << "band stop, bin " << k;
    }
  }
}

// Edges on a bin's frequency, with the Qxe sampling interval of a 5000 Hz record (bins of
// 50.000001 Hz, so 100 Hz / df is 1.99999996 and 1000 Hz / df 19.9999996): the band 100 .. 1000 Hz
// is bins 2 .. 20, as it is in exact arithmetic.
TEST(ConvertAndFilterWave, EdgesOnABinTakeTheBin) {
  const double dt = qxmath::QxeSampleInterval(5000.0f);
  const double df = 1.0 / (256 * dt);
  const std::vector<float> x = sines(256, {{df, 1}, {2 * df, 1}, {20 * df, 1}, {21 * df, 1}}, dt);
  const std::vector<double> pass = binMagnitudes(filter(x, 101, 101, 100, 1000, kFilterBandPass, dt));
  const std::vector<double> stop = binMagnitudes(filter(x, 101, 101, 100, 1000, kFilterBandStop, dt));
  for (size_t k : {1, 2, 20, 21}) {
    const bool inBand = k >= 2 && k <= 20;
    EXPECT_NEAR(pass[k], inBand ? 0.5 : 0.0, 0.02) << "band pass, bin " << k;
    EXPECT_NEAR(stop[k], inBand ? 0.0 : 0.5, 0.02) << "band stop, bin " << k;
  }
}

TEST(ConvertAndFilterWave, EdgesAreClipped) {
  const std::vector<float> x = sines(1024, {{50, 1}, {1000, 1}, {1280, 0.5}});
  // fHigh beyond Nyquist is Nyquist.
  EXPECT_EQ(filter(x, 101, 101, 40, 5000, kFilterBandPass), filter(x, 101, 101, 40, 1280, kFilterBandPass));
  // fLow beyond fHigh (after clipping) is fHigh: only the Nyquist bin remains.
  EXPECT_EQ(filter(x, 101, 101, 2000, 3000, kFilterBandPass), filter(x, 101, 101, 1280, 1280, kFilterBandPass));
  // The Qxe wave settings give dt from the high frequency: 1000 Hz -> 2560 samples per second.
  EXPECT_FLOAT_EQ(qxmath::QxeSampleInterval(1000.0f), 0.000390625f);
}

TEST(ConvertAndFilterWave, BadInput) {
  const std::vector<float> x = sines(64, {{50, 1}});
  std::vector<float> out(64), shortOut(63);
  struct Case {
    const char* name;
    std::vector<float> in;
    double dt;
    int32_t from, to;
    double lo, hi;
    uint32_t mode;
  } cases[] = {
      {"103 to 111", x, kDt, 103, 111, 0, 100, 0},
      {"unknown unit", x, kDt, 101, 201, 0, 100, 0},
      {"mode 3", x, kDt, 101, 101, 0, 100, 3},
      {"fLow < 0", x, kDt, 101, 101, -1, 100, 1},
      {"fHigh < fLow", x, kDt, 101, 101, 50, 10, 1},
      {"dt 0", x, 0.0, 101, 101, 0, 100, 0},
      {"dt < 0", x, -kDt, 101, 101, 0, 100, 0},
      {"dt infinite (Qxe high frequency 0)", x, 0.390625f / 0.0f, 101, 101, 0, 100, 0},
      {"NaN edge", x, kDt, 101, 101, std::nan(""), 100, 0},
      {"empty wave", {}, kDt, 101, 101, 0, 100, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qxmath::ConvertAndFilterWave(c.in, c.dt, c.from, c.to, c.lo, c.hi, c.mode, out), E_INVALIDARG) << c.name;
    // The envelope has no mode: only its other checks apply.
    EXPECT_EQ(qxmath::WaveEnvelope(c.in, c.dt, c.from, c.to, c.lo, c.hi, out), c.mode == 3 ? S_OK : E_INVALIDARG)
        << "envelope, " << c.name;
  }
  EXPECT_EQ(qxmath::ConvertAndFilterWave(x, kDt, 101, 101, 0, 100, 0, shortOut), E_INVALIDARG);
  EXPECT_EQ(qxmath::WaveEnvelope(x, kDt, 101, 101, 0, 100, shortOut), E_INVALIDARG);
  // NaN samples give NaN, nothing worse.
  std::vector<float> nan = x;
  nan[5] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(qxmath::ConvertAndFilterWave(nan, kDt, 101, 102, 0, 100, 1, out), S_OK);
  EXPECT_TRUE(std::isnan(out[0]));
  EXPECT_EQ(qxmath::WaveEnvelope(nan, kDt, 101, 102, 0, 100, out), S_OK);
  // One sample: nothing but the (removed) mean.
  std::vector<float> one{3.0f}, oneOut{9.0f};
  EXPECT_EQ(qxmath::ConvertAndFilterWave(one, kDt, 101, 101, 0, 100, 0, oneOut), S_OK);
  EXPECT_EQ(oneOut[0], 0.0f);
}

TEST(WaveEnvelope, MatchesTheHilbertEnvelopes) {
  for (const char* name : {"envelope_velocity", "envelope_displacement_1000"}) {
    const qxmath_test::Reference r = qxmath_test::readReference(name);
    ASSERT_FALSE(r.wave.empty()) << name;
    ASSERT_EQ(r.wave.size(), r.lines.size()) << name;
    std::vector<float> env(r.wave.size());
    ASSERT_EQ(qxmath::WaveEnvelope(r.wave, r.number("dt"), static_cast<int32_t>(r.number("from")),
                                   static_cast<int32_t>(r.number("to")), r.number("f1"), r.number("f2"), env),
              S_OK)
        << name;
    const double scale = *std::max_element(r.lines.begin(), r.lines.end());
    for (size_t i = 0; i < env.size(); ++i) ASSERT_NEAR(env[i], r.lines[i], 1e-4 * scale) << name << " sample " << i;
  }
}

TEST(WaveEnvelope, CarrierModulatedAt30Hz) {
  // 1 kHz carrier, 50 % modulation at 30 Hz, 5120 samples per second.
  const size_t n = 4096;
  const double dt = 1.0 / 5120;
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) * dt;
    x[i] = static_cast<float>((1 + 0.5 * std::cos(2 * M_PI * 30 * t)) * std::sin(2 * M_PI * 1000 * t));
  }
  std::vector<float> env(n);
  ASSERT_EQ(qxmath::WaveEnvelope(x, dt, 101, 101, 500, 1500, env), S_OK);
  // Away from the record's ends the envelope follows 1 + 0.5 cos(2 pi 30 t).
  for (size_t i = 512; i < n - 512; ++i)
    ASSERT_NEAR(env[i], 1 + 0.5 * std::cos(2 * M_PI * 30 * static_cast<double>(i) * dt), 0.02) << i;
}

// A tone on the bin of a band edge is in the band (the bin frequencies of the Qxe interval of a
// 5000 Hz record lie a little above the multiples of 50 Hz).
TEST(WaveEnvelope, ToneOnABandEdge) {
  const double dt = qxmath::QxeSampleInterval(5000.0f);
  const double df = 1.0 / (256 * dt);
  for (const double f : {100.0, 1000.0}) {
    const std::vector<float> x = sines(256, {{std::round(f / 50) * df, 1}}, dt);
    std::vector<float> env(256);
    ASSERT_EQ(qxmath::WaveEnvelope(x, dt, 101, 101, 100, 1000, env), S_OK);
    for (float v : env) ASSERT_NEAR(v, 1.0f, 1e-3) << "tone at " << f << " Hz";
  }
}

// Bands that hold no bin, and records of one and two samples (no bin between the mean and the
// Nyquist bin): nothing of the tone remains, nothing outside the buffer is touched.
TEST(WaveEnvelope, BandsWithoutBins) {
  const std::vector<float> x = sines(256, {{100, 1}});
  std::vector<float> env(256);
  for (auto [f1, f2] : {std::pair{1300.0, 2000.0}, {101.0, 104.0}, {1e30, 1e30}}) {
    ASSERT_EQ(qxmath::WaveEnvelope(x, kDt, 101, 101, f1, f2, env), S_OK);
    for (float v : env) ASSERT_NEAR(v, 0.0f, 1e-6) << f1 << " .. " << f2;
  }
  for (const std::vector<float>& tiny : {std::vector<float>{3.0f}, std::vector<float>{3.0f, 1.0f}}) {
    std::vector<float> out(tiny.size(), -1.0f);
    ASSERT_EQ(qxmath::WaveEnvelope(tiny, kDt, 101, 101, 0, 1000, out), S_OK);
    // One sample: its only bin is also the Nyquist bin, cleared; two: the mean remains.
    EXPECT_NEAR(out[0], tiny.size() == 1 ? 0.0f : 2.0f, 1e-6);
  }
}

TEST(WaveEnvelope, MeanBinWithLowEdgeZero) {
  const std::vector<float> c(256, 2.0f);
  std::vector<float> env(256);
  ASSERT_EQ(qxmath::WaveEnvelope(c, kDt, 102, 102, 0, 100, env), S_OK);
  for (float v : env) ASSERT_NEAR(v, 2.0f, 1e-5);  // order 0 keeps the mean
  ASSERT_EQ(qxmath::WaveEnvelope(c, kDt, 102, 103, 0, 100, env), S_OK);
  for (float v : env) ASSERT_NEAR(v, 0.0f, 1e-5);  // integration removes it
  ASSERT_EQ(qxmath::WaveEnvelope(c, kDt, 102, 102, 1, 100, env), S_OK);
  for (float v : env) ASSERT_NEAR(v, 0.0f, 1e-5);  // a low edge above 0 removes it
}

}  // namespace
