// Values of a magnitude spectrum: the overall value of a frequency band, the value of a band of
// lines around a centre line, and the refinement of a peak by interpolation between lines.
// Sums of squares are kept in double precision.
#pragma once

#include <cstdint>
#include <span>

#include "qx/hresult.h"
#include "qxmath/flavour.h"

namespace qxmath {

// What the band and peak calculations read of a spectrum's settings.
struct SpectrumLineModel {
  int32_t Lines = 0;          // L
  float HighFrequency = 0;    // Fmax, Hz
  float LowFrequency = 0;     // Fmin, Hz
  uint32_t WindowType = 0;    // 1 rectangular, 2 Hann (peak refinement only)
};

// Root of the sum of squares of lines n1 .. n2 (line n at n * df, df = Fmax/L, stored at index
// n - 1), n1 = ceil(fLower/df), n2 = floor(fUpper/df), clipped to 1 .. L; an edge within
// rounding of a line's frequency counts as on it.
// ZeltDict: df in double; n1 > n2 before clipping, Fmax < Fmin, Fmin < 0, Fmax = 0, L < 1 or a line
// count other than L refused; S_FALSE when either end was clipped.
// Qxe: df in single precision; fLower > fUpper, L < 1, Fmin < 0, Fmax < Fmin, Fmax = 0 or fewer
// lines than L refused; clipping is silent (S_OK).
// Both refuse a band that holds no line after clipping and NaN edges: E_INVALIDARG.
HRESULT CalculateSpectrumBand(Flavour flavour, std::span<const float> lines, const SpectrumLineModel& settings,
                              float fLower, float fUpper, float& out);

// Root mean square of the lines centre - halfWidth .. centre + halfWidth clipped to the array.
// ZeltDict: a negative centre or half-width or centre >= count refused, half-width 0 accepted.
// Qxe: centre < 0, centre > count or half-width <= 0 refused. Both refuse a range holding no line.
HRESULT DefineSpectrumBand(Flavour flavour, std::span<const float> lines, int64_t centre, int64_t halfWidth,
                           float& out);

// Refines the peak near frequency f, searching halfWidth lines either side.
// ZeltDict line model: df = (Fmax - Fmin)/(L - 1), t = trunc(Fmin/df + 0.49); when the array's
// count C differs from L, L becomes C + t (minus 1 when t != 0) and df, t follow from it.
// Qxe: df = Fmax/L in single precision, t = trunc(Fmin/df + 0.49); array index j stands for
// (j + 1) * df, where the library's spectra put line j + 1.
// ZeltDict: array index j stands for Fmin + j * df. The search never leaves the array; a maximum at the
// array's first or last index, or one not above both neighbours, is not refined.
// S_OK with frequency and amplitude written, S_FALSE (nothing written) when not refined.
// E_INVALIDARG for f < 0, halfWidth <= 0, a window other than rectangular or Hann, an empty array,
// L <= 0 and a line model without a positive finite spacing (ZeltDict: L = 1 or Fmax = Fmin).
HRESULT RefinePeak(Flavour flavour, std::span<const float> lines, const SpectrumLineModel& settings, float f,
                   int64_t halfWidth, float& frequency, float& amplitude);

// The interpolation of a peak r with neighbours u (above) and v (below) for window type 1 or 2:
// the two estimates of the offset from the peak's line and whether they are accepted
// (rectangular: |d1 - d2| <= 0.5; Hann: |d1 - d2| >= 0.1), and the amplitude at offset delta.
struct PeakEstimate {
  double delta1 = 0, delta2 = 0;
  bool accepted = false;
};
PeakEstimate EstimatePeakOffset(uint32_t windowType, double r, double u, double v);
bool AcceptPeakOffsets(uint32_t windowType, double delta1, double delta2);
double PeakAmplitude(uint32_t windowType, double r, double delta);

}  // namespace qxmath
