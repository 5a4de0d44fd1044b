// Band values and peak refinement of magnitude spectra in both libraries' forms.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "qxmath/bands.h"
#include "qxmath/spectrum.h"

namespace {

using qxmath::Flavour;
using qxmath::SpectrumLineModel;

constexpr Flavour kZ = Flavour::ZeltDict;
constexpr Flavour kQ = Flavour::Qxe;

// Lines 1, 2, .. 10 at 10, 20, .. 100 Hz.
std::vector<float> ramp() {
  std::vector<float> l(10);
  for (size_t i = 0; i < l.size(); ++i) l[i] = static_cast<float>(i + 1);
  return l;
}

TEST(SpectrumBand, TableOfBandsInBothLibraries) {
  const std::vector<float> lines = ramp();
  // Nine values against a model of ten lines, for the cases where the array and the settings
  // disagree.
  const std::vector<float> short9(lines.begin(), lines.end() - 1);
  // Ten lines up to 100 Hz, so the spacing is 10 Hz and line n lies at n * 10 Hz.
  const SpectrumLineModel base{10, 100.0f, 0.0f, 1};
  struct Case {
    const char* name;
    Flavour flavour;
    SpectrumLineModel s;
    const std::vector<float>* lines;
    float lower, upper;
    HRESULT hr;
    double value;
  } cases[] = {
      {"whole spectrum: first line clipped", kZ, base, &lines, 0, 100, S_FALSE, std::sqrt(385.0)},
      {"whole spectrum, silent", kQ, base, &lines, 0, 100, S_OK, std::sqrt(385.0)},
      {"lines 2 .. 5", kZ, base, &lines, 20, 50, S_OK, std::sqrt(54.0)},
      {"lines 2 .. 5", kQ, base, &lines, 20, 50, S_OK, std::sqrt(54.0)},
      {"ceil and floor: lines 3 .. 4", kZ, base, &lines, 25, 49, S_OK, 5.0},
      {"upper edge beyond Fmax", kZ, base, &lines, 85, 150, S_FALSE, std::sqrt(181.0)},
      {"upper edge beyond Fmax", kQ, base, &lines, 85, 150, S_OK, std::sqrt(181.0)},
      {"reversed edges", kZ, base, &lines, 50, 20, E_INVALIDARG, 0},
      {"reversed edges", kQ, base, &lines, 50, 20, E_INVALIDARG, 0},
      {"no line between the edges", kZ, base, &lines, 21, 29, E_INVALIDARG, 0},
      {"no line between the edges", kQ, base, &lines, 21, 29, E_INVALIDARG, 0},
      {"band below the first line", kZ, base, &lines, 0, 5, E_INVALIDARG, 0},
      {"band above the last line", kQ, base, &lines, 120, 150, E_INVALIDARG, 0},
      {"count differs from L", kZ, base, &short9, 20, 50, E_INVALIDARG, 0},
      {"fewer lines than L", kQ, base, &short9, 20, 50, E_INVALIDARG, 0},
      {"more lines than L", kQ, {9, 90.0f, 0.0f, 1}, &lines, 20, 50, S_OK, std::sqrt(54.0)},
      {"Fmax 0", kZ, {10, 0.0f, 0.0f, 1}, &lines, 0, 0, E_INVALIDARG, 0},
      {"Fmax 0", kQ, {10, 0.0f, 0.0f, 1}, &lines, 0, 0, E_INVALIDARG, 0},
      {"Fmin above Fmax", kQ, {10, 100.0f, 200.0f, 1}, &lines, 20, 50, E_INVALIDARG, 0},
      {"Fmin below 0", kZ, {10, 100.0f, -1.0f, 1}, &lines, 20, 50, E_INVALIDARG, 0},
      {"no lines", kZ, {0, 100.0f, 0.0f, 1}, &lines, 20, 50, E_INVALIDARG, 0},
  };
  for (const Case& c : cases) {
    float v = -1.0f;
    EXPECT_EQ(qxmath::CalculateSpectrumBand(c.flavour, *c.lines, c.s, c.lower, c.upper, v), c.hr)
        << c.name << (c.flavour == kZ ? " (ZeltDict)" : " (Qxe)");
    // SUCCEEDED also lets S_FALSE through, so the value of a clipped band is checked as well.
    if (SUCCEEDED(c.hr)) {
      EXPECT_NEAR(v, c.value, 1e-5) << c.name;
    }
  }
}

// An edge on a line's frequency takes that line, also where the quotient edge / spacing rounds
// beside the integer: 100 lines of 1.2 Hz, so 120 Hz / 1.2 Hz is 99.99999 in single precision
// and 8.4 Hz (as a float, a little below) over 1.2 Hz is 6.9999997.
TEST(SpectrumBand, EdgesOnALineTakeTheLine) {
  // With every line at 1 the band value is the root of the number of lines taken, so one line too
  // many or too few shows up directly.
  const std::vector<float> ones(100, 1.0f);
  const SpectrumLineModel s{100, 120.0f, 0.0f, 1};
  // The field lines is the expected count, not an index: 30 .. 60 Hz runs from 30 / 1.2 = 25 to 60
  // / 1.2 = 50, both ends included, which makes 26.
  struct Case {
    Flavour flavour;
    float lower, upper;
    HRESULT hr;
    double lines;
  } cases[] = {
      {kQ, 0.0f, 120.0f, S_OK, 100},  // the top line at Fmax
      {kZ, 0.0f, 120.0f, S_FALSE, 100},
      {kQ, 30.0f, 60.0f, S_OK, 26},  // lines 25 .. 50
      {kZ, 30.0f, 60.0f, S_OK, 26},
      {kQ, 8.4f, 8.4f, S_OK, 1},  // line 7 alone
      {kZ, 8.4f, 8.4f, S_OK, 1},
      {kZ, 8.5f, 9.5f, E_INVALIDARG, 0},  // between lines 7 and 8: still no line
  };
  for (const Case& c : cases) {
    float v = -1.0f;
    EXPECT_EQ(qxmath::CalculateSpectrumBand(c.flavour, ones, s, c.lower, c.upper, v), c.hr)
        << c.lower << " .. " << c.upper << (c.flavour == kZ ? " (ZeltDict)" : " (Qxe)");
    if (SUCCEEDED(c.hr)) {
      EXPECT_NEAR(v, std::sqrt(c.lines), 1e-5) << c.lower << " .. " << c.upper;
    }
  }
}

// Here the value is a root mean square over the lines kept, and the centre is an index from 0.
// Centre 3 with half-width 1 takes indices 2 .. 4, which hold 3, 4 and 5: (9 + 16 + 25) / 3.
TEST(SpectrumBand, LinesAroundACentre) {
  const std::vector<float> lines = ramp();
  // Clipping shrinks the divisor too: centre 0 with half-width 3 keeps four lines, 30 / 4. The
  // libraries differ at two limits: half-width 0 is a single line for ZeltDict and an error for
  // Qxe, while a centre equal to the count is an error for ZeltDict and leaves indices 8 and 9 for
  // Qxe.
  struct Case {
    const char* name;
    Flavour flavour;
    int64_t centre, halfWidth;
    HRESULT hr;
    double value;
  } cases[] = {
      {"lines 3 .. 5", kZ, 3, 1, S_OK, std::sqrt(50.0 / 3)},
      {"lines 3 .. 5", kQ, 3, 1, S_OK, std::sqrt(50.0 / 3)},
      {"half-width 0", kZ, 0, 0, S_OK, 1.0},
      {"half-width 0", kQ, 0, 0, E_INVALIDARG, 0},
      {"clipped at the start", kZ, 0, 3, S_OK, std::sqrt(30.0 / 4)},
      {"clipped at the end", kQ, 9, 2, S_OK, std::sqrt((64.0 + 81 + 100) / 3)},
      {"centre = count", kZ, 10, 2, E_INVALIDARG, 0},
      {"centre = count", kQ, 10, 2, S_OK, std::sqrt((81.0 + 100) / 2)},
      {"centre beyond", kQ, 11, 2, E_INVALIDARG, 0},
      {"negative centre", kZ, -1, 2, E_INVALIDARG, 0},
      {"negative half-width", kZ, 2, -1, E_INVALIDARG, 0},
  };
  for (const Case& c : cases) {
    float v = -1.0f;
    EXPECT_EQ(qxmath::DefineSpectrumBand(c.flavour, lines, c.centre, c.halfWidth, v), c.hr) << c.name;
    if (SUCCEEDED(c.hr)) {
      EXPECT_NEAR(v, c.value, 1e-5) << c.name;
    }
  }
  float v = 0;
  EXPECT_EQ(qxmath::DefineSpectrumBand(kQ, {}, 0, 1, v), E_INVALIDARG);  // nothing to average
}

TEST(RefinePeak, EstimatesOfBothWindows) {
  // Rectangular: a sinc peak at offset 0.3 gives two equal estimates.
  const double d = 0.3, r = std::sin(M_PI * d) / (M_PI * d), u = std::sin(M_PI * (1 - d)) / (M_PI * (1 - d)),
               v = std::sin(M_PI * (1 + d)) / (M_PI * (1 + d));
  // The sinc is negative at 1.3, so the far neighbour enters as a magnitude, as it would in a
  // spectrum. The ratios to the peak line are d / (1 - d) = 3/7 and d / (1 + d) = 3/13, and each
  // alone leads back to 0.3.
  const qxmath::PeakEstimate rect = qxmath::EstimatePeakOffset(1, r, u, std::fabs(v));
  EXPECT_NEAR(rect.delta1, 0.3, 1e-12);
  EXPECT_NEAR(rect.delta2, 0.3, 1e-12);
  EXPECT_TRUE(rect.accepted);
  // The line r is the sinc at 0.3 of a tone of amplitude 1, so the correction has to return 1.
  EXPECT_NEAR(qxmath::PeakAmplitude(1, r, 0.3), 1.0, 1e-12);
  // Hann: estimates closer than 0.1 are rejected, further apart accepted.
  EXPECT_FALSE(qxmath::AcceptPeakOffsets(2, 0.25, 0.27));
  EXPECT_TRUE(qxmath::AcceptPeakOffsets(2, 0.2, 0.4));
  // For window 1 it is the wide gap that is refused: estimates 0.6 apart fail, 0.4 apart pass.
  EXPECT_FALSE(qxmath::AcceptPeakOffsets(1, 0.1, 0.7));
  EXPECT_TRUE(qxmath::AcceptPeakOffsets(1, 0.1, 0.5));
  // The limits at offset 0.
  EXPECT_DOUBLE_EQ(qxmath::PeakAmplitude(1, 3.0, 0.0), 3.0);
  // Hann at offset 0 is the formula's own limit, r / (0.5 sqrt(8/3)), as just beside 0 (2r, the
  // limit without the window's energy correction, made the value jump by a factor 1.63).
  EXPECT_NEAR(qxmath::PeakAmplitude(2, 3.0, 0.0), 3.0 / (0.5 * std::sqrt(8.0 / 3.0)), 1e-12);
  // Checks that the special case at offset 0 joins the general formula without a step.
  EXPECT_NEAR(qxmath::PeakAmplitude(2, 3.0, 0.0), qxmath::PeakAmplitude(2, 3.0, 1e-4), 1e-6);
  // Halfway between two lines the sinc is 2 / pi, so the correction is its inverse.
  EXPECT_NEAR(qxmath::PeakAmplitude(1, 1.0, 0.5), M_PI / 2, 1e-12);
}

TEST(RefinePeak, TableOfPeaks) {
  // Index j stands for j + 1 Hz in the Qxe model (Fmax 20, 20 lines) and for j Hz in the
  // ZeltDict model (Fmin 0, Fmax 19, 20 lines: df = 1).
  auto spectrum = [](std::initializer_list<std::pair<int, float>> values) {
    // Unnamed lines get a low background of 0.05, below every named value, so the peak is always
    // one of the named lines.
    std::vector<float> l(20, 0.05f);
    for (auto [i, v] : values) l[static_cast<size_t>(i)] = v;
    return l;
  };
  // A Hann neighbour at ratio q to the peak gives (2q - 1) / (q + 1) on the right and (1 - 2q) /
  // (1 + q) on the left. Here 0.8 / 1.2 gives 0.2 and 0.3 / 1.2 gives 0.4; their mean 0.3 is the
  // offset the table expects.
  const std::vector<float> hann = spectrum({{7, 0.3f}, {8, 1.2f}, {9, 0.8f}});          // estimates 0.2, 0.4
  // The estimates differ by only 0.02, under the 0.1 that a Hann peak needs, so the result is
  // S_FALSE.
  const std::vector<float> hannClose = spectrum({{7, 0.321585f}, {8, 1.0f}, {9, 0.714286f}});  // 0.27, 0.25
  // This peak and the next one sit on the outermost lines and lack a neighbour on one side, so
  // there is nothing to interpolate with.
  const std::vector<float> atStart = spectrum({{0, 2.0f}, {1, 1.0f}});
  const std::vector<float> atEnd = spectrum({{19, 2.0f}, {18, 1.0f}});
  const std::vector<float> plateau = spectrum({{8, 1.0f}, {9, 1.0f}});
  // The estimates are 0.138 apart, enough to be accepted, and their mean is 0: the frequency stays
  // on the line at 9 Hz.
  const std::vector<float> symmetric = spectrum({{7, 0.45f}, {8, 1.0f}, {9, 0.45f}});  // estimates -0.069, 0.069
  const SpectrumLineModel qxeHann{20, 20.0f, 0.0f, 2}, zeltHann{20, 19.0f, 0.0f, 2};
  const SpectrumLineModel qxeRect{20, 20.0f, 0.0f, 1};
  // Taken from the library itself, so the table checks that RefinePeak applies the mean offset to
  // the highest line; the formula has its own checks in the test above.
  const double hannAmplitude = qxmath::PeakAmplitude(2, 1.2, 0.3);
  // The half-width counts lines around f. From 5 Hz a half-width of 4 just reaches the peak line
  // at 9 Hz, whereas 2 lines from 3 Hz end at 5 Hz and find no peak. The last two fields are read
  // for S_OK only.
  struct Case {
    const char* name;
    Flavour flavour;
    const std::vector<float>* lines;
    SpectrumLineModel s;
    float f;
    int64_t halfWidth;
    HRESULT hr;
    double frequency, amplitude;
  } cases[] = {
      {"Hann, delta 0.3", kQ, &hann, qxeHann, 8.0f, 3, S_OK, 9.3, hannAmplitude},
      {"Hann, delta 0.3", kZ, &hann, zeltHann, 8.0f, 3, S_OK, 8.3, hannAmplitude},
      {"Hann estimates too close", kQ, &hannClose, qxeHann, 8.0f, 3, S_FALSE, 0, 0},
      {"search reaches the peak from afar", kQ, &hann, qxeHann, 5.0f, 4, S_OK, 9.3, hannAmplitude},
      {"peak outside the search", kQ, &hann, qxeHann, 3.0f, 2, S_FALSE, 0, 0},
      {"peak at the first line", kQ, &atStart, qxeRect, 1.0f, 3, S_FALSE, 0, 0},
      {"peak at the last line (search reaching past it)", kQ, &atEnd, qxeRect, 19.4f, 5, S_FALSE, 0, 0},
      {"search from Fmax", kQ, &atEnd, qxeRect, 20.0f, 1, S_FALSE, 0, 0},
      {"plateau", kQ, &plateau, qxeRect, 8.0f, 2, S_FALSE, 0, 0},
      {"Hann, symmetric peak: delta 0", kQ, &symmetric, qxeHann, 8.0f, 3, S_OK, 9.0, 1.0 / (0.5 * std::sqrt(8.0 / 3.0))},
      {"f < 0", kQ, &hann, qxeHann, -1.0f, 3, E_INVALIDARG, 0, 0},
      {"half-width 0", kZ, &hann, zeltHann, 8.0f, 0, E_INVALIDARG, 0, 0},
      {"Hamming window", kQ, &hann, {20, 20.0f, 0.0f, 3}, 8.0f, 3, E_INVALIDARG, 0, 0},
      {"no lines", kQ, &hann, {0, 20.0f, 0.0f, 2}, 8.0f, 3, E_INVALIDARG, 0, 0},
      {"one line: no spacing", kZ, &hann, {1, 20.0f, 0.0f, 2}, 8.0f, 3, E_INVALIDARG, 0, 0},
      {"Fmax = Fmin", kZ, &hann, {20, 5.0f, 5.0f, 2}, 8.0f, 3, E_INVALIDARG, 0, 0},
      {"Fmax 0", kQ, &hann, {20, 0.0f, 0.0f, 2}, 8.0f, 3, E_INVALIDARG, 0, 0},
      // The array holds 20 lines, the settings say 39 (df 0.5): L becomes 20 and df 1.
      {"count differs from L", kZ, &hann, {39, 19.0f, 0.0f, 2}, 8.0f, 3, S_OK, 8.3, hannAmplitude},
  };
  for (const Case& c : cases) {
    // Neither a frequency nor a magnitude can be -1, so an output that still holds it was not
    // written.
    float f = -1.0f, a = -1.0f;
    EXPECT_EQ(qxmath::RefinePeak(c.flavour, *c.lines, c.s, c.f, c.halfWidth, f, a), c.hr) << c.name;
    // Compared with S_OK and not through SUCCEEDED, because S_FALSE here means that no peak was
    // refined and the outputs stay as they were.
    if (c.hr == S_OK) {
      EXPECT_NEAR(f, c.frequency, 1e-4) << c.name;
      EXPECT_NEAR(a, c.amplitude, 1e-5) << c.name;
    } else {
      EXPECT_EQ(f, -1.0f) << c.name << ": nothing handed out";
      EXPECT_EQ(a, -1.0f) << c.name;
    }
  }
}

TEST(RefinePeak, ToneOfTheLibrarysOwnSpectrum) {
  // A sine on line 41 and one between lines 41 and 42 of a 400-line rectangular spectrum of 1024
  // samples (line n at n df), with the band from 0 and from 10 Hz: the refined frequency is the
  // tone's.
  const int lines = 400;
  const float fmax = 1000.0f;
  const double df = fmax / lines, a = 2.0;
  const std::pair<float, double> tones[] = {{0.0f, 41.0}, {0.0f, 41.3}, {10.0f, 41.0}, {10.0f, 41.3}};
  for (const auto& [fmin, line] : tones) {
    const double f0 = line * df;
    std::vector<float> wave(1024);
    for (size_t i = 0; i < wave.size(); ++i)
      wave[i] = static_cast<float>(a * std::sin(2 * M_PI * f0 * static_cast<double>(i) / (2.56 * fmax)));
    qxmath::SpectrumSettings s;
    // The same unit code as in the wave's description below, so the amplitude can be compared
    // without a conversion factor.
    s.UnitType = 101;
    s.Lines = lines;
    s.HighFrequency = fmax;
    s.LowFrequency = fmin;
    s.WindowType = qxmath::kWindowRect;
    s.AverageType = qxmath::kAverageLinear;
    s.AverageCount = 1;
    std::vector<float> spectrum(lines);
    ASSERT_EQ(qxmath::WaveToSpectrum(kQ, wave, {101, 1024, fmax, 0}, false, s, spectrum), S_OK) << line;
    float f = 0, amp = 0;
    ASSERT_EQ(qxmath::RefinePeak(kQ, spectrum, {lines, fmax, fmin, 1}, static_cast<float>(f0), 3, f, amp), S_OK)
        << line;
    // Measured in lines, so the tolerance of 0.05 is 0.125 Hz.
    EXPECT_NEAR(f / df, line, 0.05) << fmin;
    // The spectrum holds RMS values: a sine of amplitude 2 reads 1.414, here within 0.06.
    EXPECT_NEAR(amp, a / std::sqrt(2.0), 0.03 * a) << line;
  }
}

}  // namespace
