// Transforms against FFTW: double precision as the truth, FFTW's own single-precision transform
// as the yardstick of rounding error.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <thread>
#include <vector>

#include "qxmath/fft.h"
#include "qxmath/sizes.h"

namespace {

using qxmath::ComplexFft;
using qxmath::ComplexFftScaled;

// Returns n complex points as 2n floats, real and imaginary parts alternating. A fixed seed gives
// the same data on every run.
std::vector<float> randomPairs(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(2 * n);
  for (float& x : v) x = d(gen);
  return v;
}

// The first p points of pairs transformed in double precision (sign of the exponent as given).
std::vector<std::complex<double>> referenceDouble(const std::vector<float>& pairs, size_t p, int sign) {
  std::vector<std::complex<double>> io(p);
  for (size_t j = 0; j < p; ++j) io[j] = {pairs[2 * j], pairs[2 * j + 1]};
  // std::complex<double> has the memory layout of fftw_complex, so the vector can be transformed
  // in place without a copy.
  auto* d = reinterpret_cast<fftw_complex*>(io.data());
  // A positive sign is FFTW's backward transform, and neither direction is scaled. FFTW_ESTIMATE
  // matters because the data is already in the array: a measuring plan would overwrite it.
  fftw_plan plan = fftw_plan_dft_1d(static_cast<int>(p), d, d, sign > 0 ? FFTW_BACKWARD : FFTW_FORWARD, FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  return io;
}

// The same transform in single precision; its error against the double result sets the scale for
// the tolerance.
std::vector<float> referenceSingle(const std::vector<float>& pairs, size_t p, int sign) {
  std::vector<float> io(pairs.begin(), pairs.begin() + 2 * p);
  auto* d = reinterpret_cast<fftwf_complex*>(io.data());
  fftwf_plan plan = fftwf_plan_dft_1d(static_cast<int>(p), d, d, sign > 0 ? FFTW_BACKWARD : FFTW_FORWARD, FFTW_ESTIMATE);
  fftwf_execute(plan);
  fftwf_destroy_plan(plan);
  return io;
}

// Relative root-mean-square error of the first p points against the double result.
double relError(const std::vector<float>& got, const std::vector<std::complex<double>>& ref, double scale = 1.0) {
  double e = 0, r = 0;
  for (size_t j = 0; j < ref.size(); ++j) {
    const std::complex<double> want = ref[j] * scale;
    e += std::norm(std::complex<double>(got[2 * j], got[2 * j + 1]) - want);
    r += std::norm(want);
  }
  // With a reference of all zeros the ratio would be 0 / 0, so the absolute error is returned
  // instead.
  return r > 0 ? std::sqrt(e / r) : std::sqrt(e);
}

TEST(ComplexFft, MatchesFftwWithinItsOwnRoundingAndLeavesTheTail) {
  // Sizes that are no power of two transform only their leading part: 3 uses 2 points, 30 uses 16
  // and 1025 uses 1024. The rest is the tail that must stay as it was.
  for (size_t n : {size_t{1}, size_t{2}, size_t{3}, size_t{30}, size_t{1024}, size_t{1025}, size_t{1} << 17}) {
    const size_t p = qxmath::LargestPowerOfTwo(n);
    for (int sign : {+1, -1}) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " direction=" << sign);
      const std::vector<float> input = randomPairs(n, static_cast<unsigned>(n * 7 + (sign > 0)));
      const auto truth = referenceDouble(input, p, sign);
      const double fftwErr = relError(referenceSingle(input, p, sign), truth);
      for (bool scaled : {false, true}) {
        std::vector<float> data = input;
        ASSERT_EQ(scaled ? ComplexFftScaled(data, sign) : ComplexFft(data, sign), S_OK);
        // Only the negative direction is scaled, by 1 / p; with +1 both functions must give the
        // same unscaled result.
        const double s = scaled && sign < 0 ? 1.0 / static_cast<double>(p) : 1.0;
        // The added 1e-7 keeps the bound above zero where FFTW has no rounding error at all, as
        // with a single point.
        EXPECT_LE(relError(data, truth, s), 4.0 * fftwErr + 1e-7) << "scaled=" << scaled;
        for (size_t j = 2 * p; j < 2 * n; ++j) ASSERT_EQ(data[j], input[j]) << "tail float " << j;
      }
    }
  }
}

TEST(ComplexFft, ImpulseGivesOnesAndScaledRoundTripReturnsTheInput) {
  for (size_t n : {size_t{2}, size_t{16}, size_t{4096}, size_t{1} << 15}) {
    std::vector<float> d(2 * n, 0.0f);
    // A single 1 at index 0 has a transform of exactly 1 + 0i at every point, which allows
    // comparison without a tolerance.
    d[0] = 1.0f;
    std::vector<float> s = d;
    ASSERT_EQ(ComplexFft(d, 1), S_OK);
    ASSERT_EQ(ComplexFftScaled(s, -1), S_OK);
    for (size_t j = 0; j < n; ++j) {
      ASSERT_EQ(d[2 * j], 1.0f);
      ASSERT_EQ(d[2 * j + 1], 0.0f);
      ASSERT_FLOAT_EQ(s[2 * j], 1.0f / static_cast<float>(n));
      ASSERT_EQ(s[2 * j + 1], 0.0f);
    }
    const std::vector<float> input = randomPairs(n, 3);
    std::vector<float> r = input;
    ASSERT_EQ(ComplexFftScaled(r, -1), S_OK);
    // The factor 1 / n was applied on the way out, so the unscaled way back restores the input.
    ASSERT_EQ(ComplexFftScaled(r, +1), S_OK);
    for (size_t j = 0; j < 2 * n; ++j) ASSERT_NEAR(r[j], input[j], 1e-5f) << j;
  }
}

TEST(ComplexFft, ThreadsThatFirstUseASizeTogetherGetTheSameResult) {
  const size_t n = size_t{1} << 18;  // a size no other test of this process uses
  const std::vector<float> input = randomPairs(n, 11);
  // All copies exist before the first thread starts, so the vector does not grow while threads
  // hold references to its elements.
  std::vector<std::vector<float>> results(6, input);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&r] { EXPECT_EQ(ComplexFft(r, -1), S_OK); });
  for (auto& t : threads) t.join();
  // Exact equality: every thread has to compute with the same factors, whichever of them came
  // first.
  for (const auto& r : results) ASSERT_EQ(r, results[0]);
  EXPECT_LE(relError(results[0], referenceDouble(input, n, -1)), 1e-6);
}

TEST(ComplexFft, RefusesBadArgumentsAndAcceptsEmptyData) {
  std::vector<float> d(8, 1.0f);
  const std::vector<float> before = d;
  for (int sign : {0, 2, -2}) {
    EXPECT_EQ(ComplexFft(d, sign), E_INVALIDARG);
    EXPECT_EQ(ComplexFftScaled(d, sign), E_INVALIDARG);
  }
  // Seven floats are no whole number of pairs.
  EXPECT_EQ(ComplexFft(std::span<float>(d.data(), 7), 1), E_INVALIDARG);
  EXPECT_EQ(d, before);
  EXPECT_EQ(ComplexFft(std::span<float>(), 1), S_OK);
  EXPECT_EQ(ComplexFftScaled(std::span<float>(), -1), S_OK);
}

TEST(TransformSizes, FollowTheRulesOfLinesSamplesAndPadding) {
  struct LinesCase { int64_t lines, size; };
  // The size is 2.56 times the lines with the fraction dropped: 400 gives 1024 and 12 gives 30.72,
  // so 30. It need not be a power of two, as 500 with 1280 shows.
  for (auto c : {LinesCase{25, 64}, {50, 128}, {100, 256}, {200, 512}, {400, 1024}, {800, 2048}, {1600, 4096},
                 {3200, 8192}, {6400, 16384}, {25600, 65536}, {12, 30}, {500, 1280}, {0, 0}})
    EXPECT_EQ(qxmath::FftSizeFromLines(c.lines), c.size) << c.lines;
  struct SamplesCase { int64_t samples, lines; };
  // The samples are first cut to a power of two and then divided by 2.56: 1000 becomes 512 and 200
  // lines, and 65535 drops to 32768 and 12800 lines. Below 4 samples not even one line is left.
  for (auto c : {SamplesCase{0, 0}, {1, 0}, {3, 0}, {4, 1}, {8, 3}, {32, 12}, {1000, 200}, {1024, 400},
                 {4096, 1600}, {8192, 3200}, {65536, 25600}, {65535, 12800}})
    for (auto f : {qxmath::Flavour::ZeltDict, qxmath::Flavour::Qxe})
      EXPECT_EQ(qxmath::LinesFromSamples(c.samples, f), c.lines) << c.samples;
  // The two forms agree on every power of two.
  for (int k = 2; k < 62; ++k)
    ASSERT_EQ(qxmath::LinesFromSamples(int64_t{1} << k, qxmath::Flavour::ZeltDict),
              qxmath::LinesFromSamples(int64_t{1} << k, qxmath::Flavour::Qxe)) << k;
  struct PadCase { uint64_t n, padded; };
  // Sizes round up to a power of two, and 0 becomes 1. Above 2^63 the next power does not fit into
  // 64 bits, which is reported as 0.
  for (auto c : {PadCase{0, 1}, {1, 1}, {2, 2}, {3, 4}, {1023, 1024}, {1024, 1024}, {1025, 2048},
                 {65536, 65536}, {65537, 131072}, {(uint64_t{1} << 63) + 1, 0}})
    EXPECT_EQ(qxmath::PaddedSize(c.n), c.padded) << c.n;
}

}  // namespace
