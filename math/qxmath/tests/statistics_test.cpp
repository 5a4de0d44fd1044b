// Waveform statistics: closed forms, the scipy reference of kurtosis and skewness, time windows
// of both libraries, centring and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "qxmath/statistics.h"
#include "reference.h"

namespace {

using qxmath::Flavour;
using qxmath::WaveStatistic;

// Checks qxmath's waveform statistics in three stages: values over whole records, the sample range
// a time window selects, and values taken over such a window. The helper stat serves the
// whole-record tests: it expects S_OK and starts from -999, so a call that writes nothing shows up
// as a wrong value. Window cases name a Flavour because the two libraries differ on negative
// starts, equal ends and record length. Centring is tested last, since it changes its vector in
// place.
float stat(const std::vector<float>& w, WaveStatistic what) {
  float v = -999.0f;
  EXPECT_EQ(qxmath::CalculateWaveStatistic(w, what, v), S_OK);
  return v;
}

// Peak is the largest magnitude, so the single sample -2.5 gives 2.5. Kurtosis is the excess form:
// a sine has a fourth moment of 1.5 times the squared variance, and 1.5 - 3 = -1.5. A record
// without variance is defined as 0 - 3 = -3, and the crest of an all-zero record as 0, instead of
// 0 / 0.
TEST(WaveStatistics, ClosedForms) {
  // A sine of amplitude 2 over ten whole periods of 100 samples.
  std::vector<float> sine(1000);
  // With 100 samples a period, sample 25 falls on the crest and sample 75 on the trough, so the
  // sampled peak reaches the full amplitude of 2.
  for (size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<float>(2.0 * std::sin(2 * M_PI * i / 100.0));
  const std::vector<float> constant(17, -3.0f), zeros(9, 0.0f), one{-2.5f};
  // The table keeps pointers to the vectors above, which must therefore outlive it.
  struct Case {
    const char* name;
    const std::vector<float>* wave;
    WaveStatistic what;
    double expected;
  } cases[] = {
      {"sine rms", &sine, WaveStatistic::Rms, std::sqrt(2.0)},
      {"sine peak", &sine, WaveStatistic::Peak, 2.0},
      {"sine peak-to-peak", &sine, WaveStatistic::PeakToPeak, 4.0},
      {"sine crest", &sine, WaveStatistic::Crest, std::sqrt(2.0)},
      {"sine kurtosis", &sine, WaveStatistic::Kurtosis, -1.5},
      {"sine skewness", &sine, WaveStatistic::Skewness, 0.0},
      {"sine mean", &sine, WaveStatistic::Mean, 0.0},
      {"constant kurtosis", &constant, WaveStatistic::Kurtosis, -3.0},
      {"constant skewness", &constant, WaveStatistic::Skewness, 0.0},
      {"constant crest", &constant, WaveStatistic::Crest, 1.0},
      {"constant peak-to-peak", &constant, WaveStatistic::PeakToPeak, 0.0},
      {"constant mean", &constant, WaveStatistic::Mean, -3.0},
      {"zeros crest", &zeros, WaveStatistic::Crest, 0.0},
      {"zeros kurtosis", &zeros, WaveStatistic::Kurtosis, -3.0},
      {"one sample peak", &one, WaveStatistic::Peak, 2.5},
      {"one sample rms", &one, WaveStatistic::Rms, 2.5},
      {"one sample peak-to-peak", &one, WaveStatistic::PeakToPeak, 0.0},
  };
  // The tolerance is absolute because several expected values are 0, where a relative one would
  // shrink to nothing.
  for (const Case& c : cases) EXPECT_NEAR(stat(*c.wave, c.what), c.expected, 1e-5) << c.name;
}

TEST(WaveStatistics, MatchScipyOnSkewedData) {
  const qxmath_test::Reference r = qxmath_test::readReference("statistics_gamma");
  ASSERT_EQ(r.wave.size(), 1003u);  // not a multiple of four: the remainder is summed too
  // Kurtosis and skewness can be negative, and fabs keeps the relative tolerance positive.
  EXPECT_NEAR(stat(r.wave, WaveStatistic::Kurtosis), r.number("kurtosis"), 1e-5 * std::fabs(r.number("kurtosis")));
  EXPECT_NEAR(stat(r.wave, WaveStatistic::Skewness), r.number("skewness"), 1e-5 * std::fabs(r.number("skewness")));
  EXPECT_NEAR(stat(r.wave, WaveStatistic::Rms), r.number("rms"), 1e-6 * r.number("rms"));
  EXPECT_NEAR(stat(r.wave, WaveStatistic::Mean), r.number("mean"), 1e-6);
}

// A comparison with NaN is false, so a plain search for the largest value would step over a NaN in
// the middle and return 5. The extremes must report it just as the sums do.
TEST(WaveStatistics, NaNSamplesGiveNaN) {
  std::vector<float> w{1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN(), 4.0f, 5.0f};
  for (WaveStatistic what : {WaveStatistic::Rms, WaveStatistic::Peak, WaveStatistic::PeakToPeak, WaveStatistic::Crest,
                             WaveStatistic::Kurtosis, WaveStatistic::Skewness, WaveStatistic::Mean})
    EXPECT_TRUE(std::isnan(stat(w, what))) << static_cast<int>(what);
  w.assign(4, 0.0f);
  w[0] = std::numeric_limits<float>::quiet_NaN();  // NaN first, where the extremes start
  EXPECT_TRUE(std::isnan(stat(w, WaveStatistic::Peak)));
}

TEST(WaveStatistics, TimeWindows) {
  // The fields first and last are inclusive sample indices. The window runs from the first sample
  // at or after t1 to the last at or before t2: 0.105 s / 0.01 s = 10.5 gives 11, and 0.209 / 0.01
  // = 20.9 gives 20. With 0.101 and 0.109 the same rule gives 11 and 10, an empty range, which is
  // refused.
  struct Case {
    const char* name;
    Flavour flavour;
    double dt, recordLength, t1, t2;
    HRESULT hr;
    int64_t first, last;
  } cases[] = {
      // 100 samples at 10 ms.
      {"whole record", Flavour::ZeltDict, 0.01, 0.99, 0.0, 0.99, S_OK, 0, 99},
      {"t1 negative starts at 0, t2 beyond T clipped", Flavour::ZeltDict, 0.01, 0.99, -1.0, 5.0, S_OK, 0, 99},
      {"ceil and floor", Flavour::ZeltDict, 0.01, 0.99, 0.105, 0.209, S_OK, 11, 20},
      {"T shorter than the samples", Flavour::ZeltDict, 0.01, 0.5, 0.1, 3.0, S_OK, 10, 50},
      {"after the last sample, before T", Flavour::ZeltDict, 0.01, 1.0, 0.995, 1.0, E_INVALIDARG, 0, 0},
      {"t2 = t1", Flavour::ZeltDict, 0.01, 0.99, 0.5, 0.5, E_INVALIDARG, 0, 0},
      {"t2 < t1", Flavour::ZeltDict, 0.01, 0.99, 0.5, 0.25, E_INVALIDARG, 0, 0},
      {"no sample between", Flavour::ZeltDict, 0.01, 0.99, 0.101, 0.109, E_INVALIDARG, 0, 0},
      {"dt 0", Flavour::ZeltDict, 0.0, 0.99, 0.1, 0.2, E_INVALIDARG, 0, 0},
      {"qxe window", Flavour::Qxe, 0.01, 0, 0.105, 0.209, S_OK, 11, 20},
      {"qxe t2 = t1", Flavour::Qxe, 0.01, 0, 0.5, 0.5, S_OK, 50, 50},
      {"qxe end limited", Flavour::Qxe, 0.01, 0, 0.9, 9.0, S_OK, 90, 99},
      {"qxe window on the last sample", Flavour::Qxe, 0.01, 0, 0.99, 9.0, S_OK, 99, 99},
      {"qxe window after the last sample", Flavour::Qxe, 0.01, 0, 0.995, 9.0, E_INVALIDARG, 0, 0},
      {"qxe window beyond the record", Flavour::Qxe, 0.01, 0, 5.0, 9.0, E_INVALIDARG, 0, 0},
      {"qxe 0.5 .. 0.25", Flavour::Qxe, 0.01, 0, 0.5, 0.25, E_INVALIDARG, 0, 0},
      {"qxe t1 < 0", Flavour::Qxe, 0.01, 0, -0.1, 0.25, E_INVALIDARG, 0, 0},
      {"qxe dt 0", Flavour::Qxe, 0.0, 0, 0.1, 0.25, E_INVALIDARG, 0, 0},
      {"qxe dt below 1e-6", Flavour::Qxe, 5e-7, 0, 0.0, 1e-5, E_INVALIDARG, 0, 0},
      {"NaN time", Flavour::Qxe, 0.01, 0, std::nan(""), 0.25, E_INVALIDARG, 0, 0},
  };
  // Ends on a sample's time take that sample, also where time / dt rounds beside the integer:
  // dt = 0.390625 / 500 s, so 0.15 s / dt is 191.99999999999997 in double and 0.325 s / dt is
  // 415.99997 in single precision.
  const Case onSamples[] = {
      {"end on sample 192", Flavour::ZeltDict, 0.390625 / 500, 1.0, 0.075, 0.15, S_OK, 96, 192},
      {"qxe end on sample 416", Flavour::Qxe, 0.390625f / 500.0f, 0, 0.325, 0.325, S_OK, 416, 416},
  };
  for (const Case& c : cases) {
    int64_t first = -1, last = -1;
    EXPECT_EQ(qxmath::WaveTimeWindow(c.flavour, 100, c.dt, c.recordLength, c.t1, c.t2, first, last), c.hr) << c.name;
    // The zeros in the refused rows are placeholders; the indices are compared just for accepted
    // windows.
    if (c.hr == S_OK) {
      EXPECT_EQ(first, c.first) << c.name;
      EXPECT_EQ(last, c.last) << c.name;
    }
  }
  for (const Case& c : onSamples) {
    int64_t first = -1, last = -1;
    ASSERT_EQ(qxmath::WaveTimeWindow(c.flavour, 2000, c.dt, c.recordLength, c.t1, c.t2, first, last), c.hr) << c.name;
    EXPECT_EQ(first, c.first) << c.name;
    EXPECT_EQ(last, c.last) << c.name;
  }
  // Far into a long record a window between two samples still holds none.
  int64_t first = -1, last = -1;
  // Single precision has a step of 1 near 1e7, so these times would round to 10000000 and 10000001
  // and seem to hold two samples. A rounding allowance that grows with the index would fail here
  // too.
  EXPECT_EQ(qxmath::WaveTimeWindow(Flavour::ZeltDict, 20000000, 1.0, 2e7, 1e7 + 0.4, 1e7 + 0.6, first, last),
            E_INVALIDARG);
}

TEST(WaveStatistics, WindowedValuesUseTheWindowsSamples) {
  std::vector<float> w(100);
  // Each sample equals its own index, so a result shows which samples were used.
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>(i);
  float v = 0;
  // Samples 10 .. 20.
  ASSERT_EQ(qxmath::CalculateWaveStatistic(Flavour::Qxe, w, 0.01, 0, 0.1, 0.2, WaveStatistic::PeakToPeak, v), S_OK);
  EXPECT_FLOAT_EQ(v, 10.0f);
  ASSERT_EQ(qxmath::CalculateWaveStatistic(Flavour::ZeltDict, w, 0.01, 0.99, -3, 0.2, WaveStatistic::Peak, v), S_OK);
  EXPECT_FLOAT_EQ(v, 20.0f);
  // The start is sample 50 and the end is clipped to sample 99, so the mean is (50 + 99) / 2 =
  // 74.5.
  ASSERT_EQ(qxmath::CalculateWaveStatistic(Flavour::ZeltDict, w, 0.01, 0.99, 0.5, 99, WaveStatistic::Mean, v), S_OK);
  EXPECT_FLOAT_EQ(v, 74.5f);
  EXPECT_EQ(qxmath::CalculateWaveStatistic(Flavour::ZeltDict, w, 0.01, 0.99, 0.2, 0.1, WaveStatistic::Rms, v),
            E_INVALIDARG);
  EXPECT_EQ(qxmath::CalculateWaveStatistic(Flavour::Qxe, {}, 0.01, 0, 0.1, 0.2, WaveStatistic::Rms, v), E_INVALIDARG);
  // 2 .. 3 s of a 1 s record holds no sample: no value (it was the last sample's, 99).
  v = -1;
  // The -1 set just before must survive: a refused window leaves the output alone.
  EXPECT_EQ(qxmath::CalculateWaveStatistic(Flavour::Qxe, w, 0.01, 0, 2, 3, WaveStatistic::Peak, v), E_INVALIDARG);
  EXPECT_EQ(v, -1);
  EXPECT_EQ(qxmath::CalculateWaveStatistic({}, WaveStatistic::Peak, v), E_INVALIDARG);
}

// Centring subtracts the mean in place: the five values sum to 20, their mean is 4, and 1 becomes
// -3.
TEST(WaveStatistics, Centring) {
  for (Flavour flavour : {Flavour::ZeltDict, Flavour::Qxe}) {
    std::vector<float> w{1, 2, 3, 6, 8};
    EXPECT_EQ(qxmath::WaveCentring(flavour, w), S_OK);
    EXPECT_EQ(w, (std::vector<float>{-3, -2, -1, 2, 4}));
  }
  // A long record with a large offset and a length that is no multiple of the lanes: every sample
  // within a few single-precision steps of the exact difference from the double-precision mean.
  std::vector<float> w(8192 + 13);
  // The reference sum needs double. It grows to about 8.2 million, where single precision has
  // steps of 0.5 and would round at each addition.
  double sum = 0;
  for (size_t i = 0; i < w.size(); ++i) {
    w[i] = 1000.0f + static_cast<float>(std::sin(0.37 * static_cast<double>(i))) * 3.0f;
    sum += w[i];
  }
  const double mean = sum / static_cast<double>(w.size());
  // The call overwrites w, so the differences need this copy of the input.
  const std::vector<float> before = w;
  ASSERT_EQ(qxmath::WaveCentring(Flavour::ZeltDict, w), S_OK);
  double worst = 0;
  for (size_t i = 0; i < w.size(); ++i)
    worst = std::max(worst, std::fabs(static_cast<double>(w[i]) - (static_cast<double>(before[i]) - mean)));
  EXPECT_LT(worst, 2e-4);  // 1000 is 6e-5 a step
  // The two libraries disagree on an empty record: ZeltDict accepts it as nothing to do, Qxe
  // refuses it.
  std::vector<float> none;
  EXPECT_EQ(qxmath::WaveCentring(Flavour::ZeltDict, none), S_OK);
  EXPECT_EQ(qxmath::WaveCentring(Flavour::Qxe, none), E_INVALIDARG);
}

}  // namespace
