// The prognosis: the windows, the checks of a fit, the evaluation of a line and the combination,
// through the log texts and the resulting ticks.
#include "lsalin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "qx/testing.h"

using namespace lsalin;

namespace {

constexpr int64_t kDay = kTicksPerDay;
// Far enough from zero that the oldest point used here, 360 days back, still has a positive time.
constexpr int64_t kRef = 1000 * kDay;

// Parallel arrays, newest first, as BuildPrognosis takes them.
struct Series {
  std::vector<int64_t> times;
  std::vector<double> values;
};

// Points at the given ages (days before the reference, newest first) on y = y0 - slope * age.
Series line(const std::vector<double>& ages, double y0, double slopePerDay) {
  // Age counts backwards, so a positive slope rises towards the reference: y0 = 9 with 0.05 a day
  // gives 8.5 at age 10.
  Series s;
  for (double a : ages) {
    s.times.push_back(kRef - static_cast<int64_t>(a * kDay));
    s.values.push_back(y0 - slopePerDay * a);
  }
  return s;
}
// The end is included when the step lands on it: days(0, 360, 3) gives 121 ages and days(0, 29)
// gives 30.
std::vector<double> days(int from, int to, int step = 1) {
  std::vector<double> v;
  for (int d = from; d <= to; d += step) v.push_back(d);
  return v;
}

struct Outcome {
  bool made;
  MachAlrm_Progn_res res;
  std::string log;
};
// Runs the whole prognosis with the default settings at the fixed reference time and keeps the
// log, which the tests compare or print on failure.
Outcome build(const Series& s, double level) {
  PrognosisSettings settings;
  DefaultPrognosisSettings(settings);
  std::ostringstream log;
  Outcome r{false, {}, {}};
  r.made = BuildPrognosis(settings, kRef, level, s.times.data(), s.values.data(),
                          static_cast<uint32_t>(s.times.size()), r.res, &log);
  r.log = log.str();
  return r;
}

const int64_t k9075Days = static_cast<int64_t>(363 * 86400 * 0.25) * kTicksPerSecond;
const int64_t k75Days = static_cast<int64_t>(30 * 86400 * 0.25) * kTicksPerSecond;

TEST(Prognosis, FewerThanThreePointsGiveNothingAndLogNothing) {
  const Series s = line({0, 1}, 1, 0.1);
  const Outcome r = build(s, 10);
  EXPECT_FALSE(r.made);
  EXPECT_EQ(r.log, "");
}

TEST(Prognosis, TheShortWindowWithOnePointFailsAndTheLongerOnesAreTried) {
  // Only age 0 lies within 30 days, while all ten points lie within 122. The logged base interval
  // is 30 / 363 = 0.082645.
  const Series s = line({0, 40, 50, 60, 70, 80, 90, 100, 110, 120}, 5, 0.0);
  const Outcome r = build(s, 10);
  EXPECT_NE(r.log.find("\nPrognoser: building prognose for 30 days\n\nLinear model: 1 points, Constant=10.000000, "
                       "base_interval=0.082645\nToo few points (1 < max(3, 6))\n"
                       "\nPrognoser: building prognose for 122 days\n\nLinear model: 10 points"),
            std::string::npos)
      << r.log;
  // The flat line of the longer windows does not cross: 90.75 days, and no reliable crossing.
  ASSERT_TRUE(r.made);
  // No expected crossing counts as later than every horizon, so the first result is the longest of
  // them.
  EXPECT_EQ(r.res.First, k9075Days);
  EXPECT_EQ(r.res.Second, -1);
}

// The first result is 0 when the level is already reached, otherwise a horizon of a quarter
// window. The second stays -1 without a reliable crossing.
TEST(Prognosis, OutcomesOfWholeSeries) {
  struct Case {
    const char* what;
    Series s;
    double level;
    bool made;
    int64_t first, second;
  } cases[] = {
      // Exactly on a rising line that is above the level now: reached.
      {"exact line above the level", line(days(0, 360, 3), 20, 0.01), 10, true, 0, 0},
      {"exact line at the level", line(days(0, 360, 3), 10, 0.01), 10, true, 0, 0},
      {"flat below the level", line(days(0, 360, 3), 5, 0), 10, true, k9075Days, -1},
      {"falling", line(days(0, 360, 3), 5, -0.01), 10, true, k9075Days, -1},
      // +5 at 1e-4 a day is more than 315360000 s ahead: no crossing.
      {"crossing too far ahead", line(days(0, 360, 3), 5, 1e-4), 10, true, k9075Days, -1},
      // Only the 30-day window holds enough: a crossing in 20 days is not within 7.5 days.
      {"unreliable crossing", line(days(0, 29), 9, 0.05), 10, true, k75Days, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = build(c.s, c.level);
    ASSERT_EQ(r.made, c.made) << r.log;
    EXPECT_EQ(r.res.First, c.first) << r.log;
    EXPECT_EQ(r.res.Second, c.second) << r.log;
  }
}

TEST(Prognosis, AReliableCrossingIsBothResults) {
  // 9.75 rising 0.05 a day reaches 10 in 5 days, within a quarter of the 30-day window.
  const Outcome r = build(line(days(0, 29), 9.75, 0.05), 10);
  ASSERT_TRUE(r.made) << r.log;
  EXPECT_EQ(r.res.First, r.res.Second);
  // The crossing comes out of a floating-point fit, so it is compared within a millionth of a day,
  // about 0.09 s.
  EXPECT_NEAR(static_cast<double>(r.res.First), 5.0 * kDay, 1e-6 * kDay);
  EXPECT_NE(r.log.find("combine result: "), std::string::npos);
}

// The permitted scatter is a fraction of the level, so a level of 0 permits none. Raising every
// second point by 0.01 makes the fit inexact.
TEST(Prognosis, ALevelOfZeroRejectsEveryScatteredFit) {
  Series s = line(days(0, 360, 3), 5, 0.01);
  for (size_t i = 0; i < s.values.size(); i += 2) s.values[i] += 0.01;
  const Outcome r = build(s, 0);
  EXPECT_FALSE(r.made);
  EXPECT_NE(r.log.find("Linear model: bad deviation ("), std::string::npos);
  EXPECT_NE(r.log.find(" > 0.000000)\n"), std::string::npos);
  // The last line has 41 characters with its newline, so this checks how the log ends.
  EXPECT_EQ(r.log.substr(r.log.size() - 41), "Prognoser: there were no valid prognoses\n");
}

TEST(Prognosis, TheLogOfACrossingIsTheGoldenOne) {
  Series s = line({0, 3, 6, 9, 12, 15, 18, 21, 24, 27}, 9, 0.05);
  // Moves the point 12 days old from 8.4 to 8.42, so that the logged deviations are not all zero.
  s.values[4] += 0.02;
  const Outcome r = build(s, 10);
  // Binary mode keeps the line ends as stored, since the log is compared byte for byte.
  std::ifstream f(std::string(QX_REPORTS_TEST_DATA) + "/prognosis_crossing.log", std::ios::binary);
  std::stringstream golden;
  golden << f.rdbuf();
  EXPECT_EQ(r.log, golden.str());
}

TEST(LinearModel, OneOutlierOfSevenIsTooManyToDiscard) {
  // With seven points on one line no residual can reach 3 s (at most sqrt(5) s), so the rule is
  // shown with a deviation multiple of 2.
  const double x[7] = {0, -0.01, -0.02, -0.03, -0.04, -0.05, -0.07};
  double y[7];
  for (int i = 0; i < 7; ++i) y[i] = 5 + 10 * x[i];
  // The outlier keeps a residual of about 0.857 against an s of 0.414, a ratio of 2.07, just over
  // the multiple of 2.
  y[3] += 1;
  // Only the discard rule should fail: 1 of 7 is 0.14, above 0.08, while six points still meet the
  // minimum. The data span 0.07 of the required 0.8 * 30 / 363 = 0.066, and the level of 100
  // permits an s of 20.
  const LinearModelLimits limits{0.8, 0.08, 2.0, 0.2, 6};
  LinearModelResult res;
  std::ostringstream log;
  EXPECT_FALSE(FitLinearModel(x, y, 7, 100, 30.0 / 363, limits, res, &log));
  EXPECT_NE(log.str().find("Linear model: discarded 1 points, 6 left\n"
                           "Linear model: discarded to many (1 of 7) points or to few (6) left\n"),
            std::string::npos)
      << log.str();
}

TEST(LinearModel, EqualTimesNaNAndOnePointFailWithoutCrash) {
  const LinearModelLimits limits{0.8, 0.08, 3.0, 0.2, 3};
  LinearModelResult res;
  // Equal times have no spread in x, so no slope can be computed. The nominal span of 0 asks for
  // no coverage, which keeps the span rule from being the reason.
  const double same[4] = {-0.5, -0.5, -0.5, -0.5}, y[4] = {1, 2, 3, 4};
  EXPECT_FALSE(FitLinearModel(same, y, 4, 10, 0.0, limits, res, nullptr));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double xn[4] = {0, nan, -0.5, -1}, yn[4] = {1, 2, nan, 4};
  EXPECT_FALSE(FitLinearModel(xn, yn, 4, 10, 1.0, limits, res, nullptr));
  EXPECT_FALSE(FitLinearModel(xn, yn, 1, 10, 1.0, limits, res, nullptr));
}

TEST(LeastSquares, MatchesTheExactReferenceFit) {
  // Reference from exact rational arithmetic on the same doubles.
  const double x[6] = {0, -0.1, -0.25, -0.4, -0.7, -0.9}, y[6] = {3.1, 2.9, 2.6, 2.75, 2.2, 1.9};
  LineFit fit{};
  ASSERT_TRUE(FitLeastSquaresLine(x, y, 6, fit, nullptr));
  // In the order of the LineFit fields; the array of results below must keep the same order.
  const double want[9] = {3.0621170864533697,  1.2437031994554119, 0.080411547645511898,
                          0.15910865498256601, 0.96879135501502776, 0.12447985722052357,
                          -0.39166666666666667, 2.5750000000000000, 7.8166910504754628};
  const double got[9] = {fit.a0, fit.a1, fit.SE_a0, fit.SE_a1, fit.r, fit.s, fit.MeanX, fit.MeanY, fit.t_a1};
  // The tolerance is relative to each value; the absolute value is needed because MeanX is
  // negative.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(got[i], want[i], 1e-12 * std::fabs(want[i])) << i;
  std::ostringstream log;
  // A line through two points leaves n - 2 = 0 degrees of freedom, so its scatter cannot be
  // estimated.
  EXPECT_FALSE(FitLeastSquaresLine(x, y, 2, fit, &log));
  EXPECT_EQ(log.str(), "Too few points (2 < 3)\n");
}

TEST(ModelResult, EvaluationInOrder) {
  const double base = 363.0 * 86400;
  struct Case {
    LinearModelResult m;
    uint32_t window;
    bool ok, flag;
    int64_t ticks;
  } cases[] = {
      {{kLinesDoNotCross, 0, 0, 0}, 0, true, false, -1},
      {{3, 0.1, 0, 1}, 0, false, false, 0},
      {{kLinesCross, -0.5, 12, -1}, 0, true, true, 0},   // at the level now, even falling
      {{kLinesCross, -0.5, 5, -1}, 0, true, false, -1},  // falling before a past crossing
      {{kLinesCross, -0.5, 5, 1}, 0, true, true, 0},     // crossed in the past
      {{kLinesCross, 10.1, 5, 1}, 2, true, false, -1},   // beyond 315360000 s
      {{kLinesCross, 0.25, 5, 1}, 2, true, true, static_cast<int64_t>(0.25 * base * 1e7)},
      {{kLinesCross, 0.26, 5, 1}, 2, true, false, static_cast<int64_t>(0.26 * base * 1e7)},
      {{kLinesCross, 0.25, 5, 1}, 1, true, false, static_cast<int64_t>(0.25 * base * 1e7)},
  };
  for (const Case& c : cases) {
    // The 7 is a marker: a model of unknown kind must be refused with the ticks left as they were.
    MachAlrm_Progn_single_res out{false, 7};
    EXPECT_EQ(EvaluateModelResult(c.m, 10, base, c.window, 0.25, out), c.ok);
    EXPECT_EQ(out.Flag, c.flag) << c.m.X;
    EXPECT_EQ(out.Ticks, c.ok ? c.ticks : 7) << c.m.X;
  }
}

// An unreliable earliest crossing lowers the first result to the longest horizon before it: 100
// days gives 90.75, 60 gives 30.5 and 10 gives 7.5. A later reliable crossing still becomes the
// second result. The log prints -1 as an unsigned 64-bit number.
TEST(Combine, FirstAndSecond) {
  PrognosisSettings settings;
  DefaultPrognosisSettings(settings);
  const int64_t d = kDay;
  const int64_t k305 = static_cast<int64_t>(122 * 86400 * 0.25) * kTicksPerSecond;
  struct Case {
    std::vector<MachAlrm_Progn_single_res> in;
    int64_t first, second;
    const char* log;
  } cases[] = {
      {{{false, -1}, {false, -1}}, k9075Days, -1, "combine result: 18446744073709551615, 18446744073709551615\n"},
      {{{true, 5 * d}, {false, 9 * d}}, 5 * d, 5 * d, "combine result: 4320000000000, 4320000000000\n"},
      {{{false, 100 * d}, {true, 200 * d}}, k9075Days, 200 * d, nullptr},
      {{{false, 60 * d}}, k305, -1, nullptr},
      {{{false, 10 * d}}, k75Days, -1, nullptr},
      {{{false, 5 * d}}, 5 * d, -1, nullptr},  // below every horizon
  };
  for (const Case& c : cases) {
    MachAlrm_Progn_res out;
    std::ostringstream log;
    CombinePrognoses(out, settings, c.in.data(), static_cast<uint32_t>(c.in.size()), &log);
    EXPECT_EQ(out.First, c.first);
    EXPECT_EQ(out.Second, c.second);
    if (c.log) {
      EXPECT_EQ(log.str(), c.log);
    }
  }
}

}  // namespace
