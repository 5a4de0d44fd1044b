// The prognosis of a parameter: straight lines fitted by least squares to the last 30, 122 and
// 363 days of its history before a reference time, checked for length, scatter and outliers, and
// combined into the time for which no alarm is to be expected and the earliest reliable crossing
// of the alarm level. Times are 100-ns ticks (signed 64-bit). Every step writes a line to the
// optional log stream; the values store passes none.
#pragma once

#include <cstdint>
#include <ostream>

namespace lsalin {

struct PrognosisSettings {
  double HorizonFactor;    // a crossing is reliable within this fraction of its window
  double SpanFraction;     // the data must cover this fraction of the window
  double DiscardFraction;  // at most this fraction of the points may be discarded
  double DeviationMultiple;  // an outlier's residual is at least this many s
  double ResidualFraction;   // s may be at most this fraction of the level
  double MinimumPoints;      // truncated to an unsigned integer
};

struct LinearModelLimits {
  double SpanFraction;
  double DiscardFraction;
  double DeviationMultiple;
  double ResidualFraction;
  uint32_t MinimumPoints;
};

struct LineFit {
  double a0, a1, SE_a0, SE_a1, r, s, MeanX, MeanY, t_a1;
};

inline constexpr int32_t kLinesCross = 1;
inline constexpr int32_t kLinesDoNotCross = 2;

struct LinearModelResult {
  int32_t Kind = 0;
  double X = 0;  // the crossing, in base intervals from the reference time
  double a0 = 0;
  double a1 = 0;
};

struct MachAlrm_Progn_single_res {
  bool Flag = false;  // reliable, or already reached
  int64_t Ticks = 0;  // 0 reached, -1 no crossing expected
};

struct MachAlrm_Progn_res {
  int64_t First = -1;
  int64_t Second = -1;
};

inline constexpr int64_t kTicksPerSecond = 10000000;
inline constexpr int64_t kTicksPerDay = kTicksPerSecond * 3600 * 24;
inline constexpr int64_t kWindows[3] = {30 * kTicksPerDay, 122 * kTicksPerDay, 363 * kTicksPerDay};
inline constexpr int64_t kBaseInterval = kWindows[2];
inline constexpr double kLongestForecast = 315360000.0;

void DefaultPrognosisSettings(PrognosisSettings& settings);

bool SafeDivide(double x, double a, double& q);

bool FitLeastSquaresLine(const double* x, const double* y, uint32_t n, LineFit& fit, std::ostream* log);

bool FitLinearModel(const double* x, const double* y, uint32_t n, double level, double nominalSpan,
                    const LinearModelLimits& limits, LinearModelResult& result, std::ostream* log);

bool EvaluateModelResult(const LinearModelResult& model, double level, double baseSeconds, uint32_t window,
                         double horizonFactor, MachAlrm_Progn_single_res& out);

void CombinePrognoses(MachAlrm_Progn_res& out, const PrognosisSettings& settings,
                      const MachAlrm_Progn_single_res* results, uint32_t count, std::ostream* log);

// times newest first, values matching.
bool BuildPrognosis(const PrognosisSettings& settings, int64_t referenceTime, double level, const int64_t* times,
                    const double* values, uint32_t count, MachAlrm_Progn_res& out, std::ostream* log);

}  // namespace lsalin
