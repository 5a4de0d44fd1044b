// Values of a shaft orbit from two synchronous displacement waveforms (X and Y at right angles)
// and the phase of the once-per-revolution component of a waveform against revolution marks.
#pragma once

#include <cstdint>
#include <span>

#include "qx/hresult.h"
#include "qxmath/flavour.h"

namespace qxmath {

struct OrbitDeviation {
  float radius = 0;       // sqrt(max(x^2 + y^2))
  float deflectionX = 0;  // max |x|
  float deflectionY = 0;  // max |y|
};

// Over the samples of the window t1 .. t2 (as WaveTimeWindow of statistics.h, T the record
// length of the ZeltDict flavour), starting from the values at the window's first sample.
// E_INVALIDARG for x and y of different or zero counts, the window's errors, and (ZeltDict) a
// window holding no sample; the Qxe flavour gives the values of the first sample then.
HRESULT CalculateOrbitDeviation(Flavour flavour, std::span<const float> x, std::span<const float> y, double dt,
                                double recordLength, double t1, double t2, OrbitDeviation& out);

struct OrbitDeviationEx {
  float radius = 0;       // sqrt of the largest x^2 + y^2
  float angle = 0;        // degrees, -180 .. 180, of the first sample with that radius
  float deflectionX = 0;  // max |x|
  float deflectionY = 0;  // max |y|
  float rangeX = 0;       // max x - min x, both extremes starting from 0
  float rangeY = 0;
  float rangeXY = 0;      // sqrt(rangeX^2 + rangeY^2)
};

// The extended values of the Qxe library over the window t1 .. t2 (Qxe rules); all zero for a
// window holding no sample. out is zeroed first, also when an argument is refused.
HRESULT CalculateOrbitDeviationEx(std::span<const float> x, std::span<const float> y, double dt, double t1, double t2,
                                  OrbitDeviationEx& out);

// The phase in degrees (0 .. 360) of the once-per-revolution component of wave (interval dt)
// against revolution marks in ticks of tickRate per second: marks[0] is the time of the first
// mark after the record's start, each further value the length of the next revolution. Samples
// from the first mark on are weighted with the cosine and sine of their angle in their revolution;
// the sample at each later mark is used by none. phase = (atan2(S/h, C/h)/pi + 1) * 180.
// S_FALSE with phase 0 when no sample was summed or both sums are 0 (also for a single mark).
// E_INVALIDARG for an empty wave, dt < 1e-6, no marks, a tick rate that is not a positive finite
// number, minimum below 0.01, or a revolution of zero length before the loop reaches the record's
// end. Sample indices are computed in double and limited to the record before use.
HRESULT CalculateRotationPhase(std::span<const float> wave, float dt, std::span<const uint32_t> marks, float tickRate,
                               float minimum, float& phase);

}  // namespace qxmath
