// Scalar values of a waveform over a time window or over the whole record: root mean square,
// peak, peak-to-peak, crest factor, kurtosis, skewness, mean, and the removal of the mean.
// Sums are kept in double precision, four running sums over blocks of four samples and then the
// remainder. NaN samples give NaN values.
#pragma once

#include <cstdint>
#include <span>

#include "qx/hresult.h"
#include "qxmath/flavour.h"

namespace qxmath {

enum class WaveStatistic {
  Rms,         // sqrt(sum x^2 / n)
  Peak,        // max |x|
  PeakToPeak,  // max x - min x
  Crest,       // peak / RMS; 0 when RMS <= 0
  Kurtosis,    // m4 / m2^2 - 3 (excess); -3 when m2 <= 0
  Skewness,    // m3 / m2^1.5; 0 when m2 <= 0
  Mean,        // sum x / n
};

// The smallest sampling interval the Qxe library accepts.
inline constexpr float kQxeMinimumDt = 1e-6f;

// A time window t1 .. t2 in seconds as the sample indices first .. last.
// ZeltDict: t1 <= 0 becomes 0, t2 at or beyond the record length T becomes T; t2 <= t1 is refused;
// first = ceil(t1/dt), last = floor(t2/dt) limited to samples - 1; a time within
// rounding of a sample's counts as on it.
// Qxe: dt < 1e-6, t1 < 0 or t2 < t1 are refused; first and last as above in single precision,
// each limited to samples - 1.
// Both refuse a sampling interval that is not a positive finite number, NaN times, no samples
// and, unless allowEmpty, a window holding no sample (last < first, or a window starting after
// the last sample): E_INVALIDARG.
HRESULT WaveTimeWindow(Flavour flavour, int64_t samples, double dt, double recordLength, double t1, double t2,
                       int64_t& first, int64_t& last, bool allowEmpty = false);

// The value over all given samples. E_INVALIDARG for an empty span or a null pointer.
HRESULT CalculateWaveStatistic(std::span<const float> wave, WaveStatistic what, float& out);

// The value over the samples of the window t1 .. t2 (see WaveTimeWindow; T is the record length
// the ZeltDict library reads from its wave settings and is unused by the Qxe flavour).
HRESULT CalculateWaveStatistic(Flavour flavour, std::span<const float> wave, double dt, double recordLength,
                               double t1, double t2, WaveStatistic what, float& out);

// Subtracts the mean of all samples from every sample, in place: the mean is summed in blocks of
// single-precision lanes joined in double precision, rounded to single precision and subtracted in
// single precision (no conversion a sample).
// ZeltDict answers S_OK in every case (nothing changes for an empty or null wave); Qxe refuses a
// null or empty wave with E_INVALIDARG.
HRESULT WaveCentring(Flavour flavour, std::span<float> wave);

}  // namespace qxmath
