// Cepstra: of a magnitude spectrum and of a waveform (averaged frames), and the root of the sum
// of squares of a cepstrum over a quefrency window.
#pragma once

#include <cstdint>
#include <span>

#include "qx/hresult.h"
#include "qxmath/flavour.h"

namespace qxmath {

// Values of the cepstrum of a spectrum of `lines` lines: G/2, G the smallest power of two not
// below 2.56 * lines (400 -> 512). 0 for lines <= 0.
int64_t CepstrumSize(int64_t lines);

// The cepstrum of the spectrum `lines` (L = its count) spanning fmin .. fmax, CepstrumSize(L)
// values into out. count, when given, receives that number first.
// Qxe: an empty out answers kSpectrumNeedsBuffer (0x8E010001) once count is set.
// E_INVALIDARG for no lines, fmin < 0, fmax < fmin, fmax = 0 or NaN limits, and (ZeltDict, or Qxe
// with a buffer) an out shorter than the count. Line values of 0 enter as -1200 dB.
HRESULT SpectrumCepstrum(Flavour flavour, std::span<const float> lines, float fmin, float fmax,
                         std::span<float> out, int64_t* count = nullptr);

// What the cepstrum of a waveform reads of the spectrum settings.
struct WaveCepstrumSettings {
  int32_t Lines = 0;            // L; 0, or a count whose trunc(2.56 L) is no power of two, chooses it
  uint32_t WindowType = 0;      // 2 weights the frames with a periodic Hann window
  int32_t AverageCount = 0;     // frames averaged
  uint32_t OverlapPercent = 0;  // 0 .. 100
};

// Frame size, step and result count of the cepstrum of n samples; E_INVALIDARG for every
// argument error (see WaveToCepstrum).
struct WaveCepstrumPlan {
  int64_t lines = 0, frameSize = 0, step = 0, values = 0;
};
HRESULT PlanWaveCepstrum(Flavour flavour, int64_t samples, const WaveCepstrumSettings& settings,
                         WaveCepstrumPlan& plan);

// The cepstrum of a waveform: AverageCount frames of M = L*256/100 samples, step
// (100 - OverlapPercent)*M/100 (a step of 0 averages the first frame), their averaged power in dB,
// transformed again; M/2 values into out. count as for SpectrumCepstrum, and the Qxe sizing call.
// E_INVALIDARG for an empty wave, negative Lines, AverageCount <= 0, OverlapPercent above 100,
// fewer frames than AverageCount, and an out shorter than the count.
HRESULT WaveToCepstrum(Flavour flavour, std::span<const float> wave, const WaveCepstrumSettings& settings,
                       std::span<float> out, int64_t* count = nullptr);

// Root of the sum of squares of cepstrum values ceil(q1/dq) .. floor(q2/dq) (the last limited to
// the count). ZeltDict refuses dq <= 0, q1 < 0 and q2 <= q1; Qxe dq < 1e-6, q1 < 0 and q2 < q1;
// both refuse an empty cepstrum and NaN arguments. A window beyond the values gives 0.
HRESULT CalculateCepstrumRMS(Flavour flavour, std::span<const float> cepstrum, float dq, float q1, float q2,
                             float& out);

}  // namespace qxmath
