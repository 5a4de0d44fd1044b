/*
 * Processes sampled waves in the frequency domain: one path converts between units and applies a
 * band filter, the other computes the envelope of a band. Both check their arguments, copy the
 * wave zero-padded into the thread's work buffer, transform it, edit the bins and transform back.
 * The filter path restores the mirrored upper half so that the result is real, while the envelope
 * path clears that half to get an analytic signal. Their forward transforms use opposite signs, so
 * the order 1 and -1 formulas differ in sign between them. The output is written only after the
 * last transform, so it may be the input wave itself.
 */
#include "qxmath/filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "edgeindex.h"
#include "scratch.h"
#include "qxmath/fft.h"
#include "qxmath/sizes.h"
#include "qxmath/units.h"

namespace qxmath {

namespace {

// Loads n samples as the real parts of P complex values, the rest zero; null when the buffer
// cannot be had.
float* loadPadded(std::span<const float> wave, size_t p) {
  // Needs p >= wave.size(); a smaller p would overrun the buffer and wrap the unsigned p - n
  // below.
  float* buf = detail::WorkBuffer(2 * p);
  if (!buf) return nullptr;
  const size_t n = wave.size();
  for (size_t i = 0; i < n; ++i) {
    buf[2 * i] = wave[i];
    buf[2 * i + 1] = 0.0f;
  }
  std::memset(buf + 2 * n, 0, 2 * (p - n) * sizeof(float));
  return buf;
}

bool validInterval(double dt) { return std::isfinite(dt) && dt > 0.0; }

}  // namespace

// 0.390625 is 1 / 2.56, so the sampling rate comes out as 2.56 times highFrequency.
float QxeSampleInterval(float highFrequency) { return 0.390625f / highFrequency; }

HRESULT ConvertAndFilterWave(std::span<const float> wave, double dt, int32_t from, int32_t to, double fLow,
                             double fHigh, uint32_t mode, std::span<float> out) {
  const size_t n = wave.size();
  if (n == 0 || !wave.data() || out.size() < n || !out.data() || !validInterval(dt) || std::isnan(fLow) ||
      std::isnan(fHigh) || fLow < 0.0 || fHigh < fLow || mode > kFilterBandStop)
    return E_INVALIDARG;
  int order = 0;
  double factor = 1.0;
  if (HRESULT hr = UnitPairOrderAndFactor(from, to, order, factor); FAILED(hr)) return hr;
  const size_t p = static_cast<size_t>(PaddedSize(n));
  if (p == 0) return E_INVALIDARG;
  const double nyquist = 0.5 / dt;
  const double df = nyquist * 2.0 / static_cast<double>(p);
  if (fLow < 0.0) fLow = 0.0;
  // The upper edge is limited first and the lower one then to it, which keeps them in order. With
  // dt = 0.001 the limit is 500, and a band of 600 to 800 becomes 500 to 500.
  if (fHigh > nyquist) fHigh = nyquist;
  if (fLow > fHigh) fLow = fHigh;

  float* buf = loadPadded(wave, p);
  if (!buf) return E_OUTOFMEMORY;
  // The last element takes the mean of the first and the second-to-last: half the first sample
  // behind padding, and in place of the last sample of a record of a power-of-two length.
  if (p >= 2) buf[2 * (p - 1)] = (buf[0] + buf[2 * (p - 2)]) / 2;
  std::span<float> pairs(buf, 2 * p);
  if (HRESULT hr = ComplexFft(pairs, 1); FAILED(hr)) return hr;

  const size_t half = p / 2;
  buf[0] = buf[1] = 0.0f;  // the mean is always removed
  if (order != 0) {
    const double dw = 2.0 * M_PI * df;
    // The part of the weight that does not depend on the bin; the loop multiplies it by k, or by k
    // squared for a double conversion.
    const double v = (order == 2 || order == -2) ? dw * dw / factor : dw / factor;
    for (size_t k = 1; k <= half; ++k) {
      const double kk = static_cast<double>(k);
      const double re = buf[2 * k], im = buf[2 * k + 1];
      double nr, ni;
      // After a forward transform with sign +1, bin k belongs to e^(-i w t). Differentiating
      // (negative orders) therefore multiplies by -i w and integrating (positive orders) by i / w;
      // the second orders apply this twice, which leaves a real factor of -w^2 or -1 / w^2.
      switch (order) {
        case -2: { const double w = v * kk * kk; nr = -w * re; ni = -w * im; break; }
        case -1: { const double w = v * kk; nr = w * im; ni = -w * re; break; }
        case 1: { const double w = v * kk; nr = -im / w; ni = re / w; break; }
        default: { const double w = v * kk * kk; nr = -re / w; ni = -im / w; break; }
      }
      buf[2 * k] = static_cast<float>(nr);
      buf[2 * k + 1] = static_cast<float>(ni);
    }
  }
  if (mode != kFilterNone) {
    // fLow <= fHigh <= nyquist, so both bins lie in 0 .. P/2.
    const size_t k1 = static_cast<size_t>(detail::EdgeFloor(fLow / df)),
                 k2 = static_cast<size_t>(detail::EdgeFloor(fHigh / df));
    // Both ends are included, and a > b clears nothing.
    auto clear = [&](size_t a, size_t b) {
      for (size_t k = a; k <= b && k <= half; ++k) buf[2 * k] = buf[2 * k + 1] = 0.0f;
    };
    if (mode == kFilterBandPass) {
      // k1 is unsigned: at 0, k1 - 1 would wrap to the largest value and clear the whole band.
      // With df = 1 and edges 10 and 20, bins 1 to 9 and those from 21 up go, and 10 to 20 stay.
      if (k1 > 1) clear(1, k1 - 1);
      clear(k2 + 1, half);
    } else {
      // Both edge bins are removed too: edges 10 and 20 at df = 1 clear 10 to 20.
      clear(k1, k2);
    }
  }
  // The edits touched only bins up to P/2, so the upper half is rebuilt as their conjugates. Bin
  // P/2 is its own mirror and is left out; an imaginary part there reaches only the imaginary
  // output, which is not read.
  for (size_t k = 1; k < half; ++k) {
    buf[2 * (p - k)] = buf[2 * k];
    buf[2 * (p - k) + 1] = -buf[2 * k + 1];
  }
  if (HRESULT hr = ComplexFft(pairs, -1); FAILED(hr)) return hr;
  // ComplexFft scales in neither direction, so the round trip is divided by P here.
  const float scale = 1.0f / static_cast<float>(p);
  for (size_t i = 0; i < n; ++i) out[i] = buf[2 * i] * scale;
  return S_OK;
}

HRESULT WaveEnvelope(std::span<const float> wave, double dt, int32_t from, int32_t to, double f1, double f2,
                     std::span<float> out) {
  const size_t n = wave.size();
  if (n == 0 || !wave.data() || out.size() < n || !out.data() || !validInterval(dt) || std::isnan(f1) ||
      std::isnan(f2) || f1 < 0.0 || f2 < f1)
    return E_INVALIDARG;
  int order = 0;
  double factor = 1.0;
  if (HRESULT hr = UnitPairOrderAndFactor(from, to, order, factor); FAILED(hr)) return hr;
  const size_t p = static_cast<size_t>(PaddedSize(n));
  if (p == 0) return E_INVALIDARG;
  float* buf = loadPadded(wave, p);
  if (!buf) return E_OUTOFMEMORY;
  std::span<float> pairs(buf, 2 * p);
  // The scaling happens in this direction, so the way back needs no division.
  if (HRESULT hr = ComplexFftScaled(pairs, -1); FAILED(hr)) return hr;

  const size_t half = p / 2;
  const double df = 1.0 / (static_cast<double>(p) * dt);
  if (order != 0) {
    buf[0] = buf[1] = 0.0f;
    buf[2 * half] = buf[2 * half + 1] = 0.0f;
    for (size_t k = 1; k < half; ++k) {
      const double g = 6.28318530717959 * static_cast<double>(k) * df;
      const double h = (order == 2 || order == -2) ? g * g / factor : g / factor;
      const double re = buf[2 * k], im = buf[2 * k + 1];
      double nr, ni;
      switch (order) {
        case 1: nr = im / h; ni = -re / h; break;
        case 2: nr = -re / h; ni = -im / h; break;
        case -1: nr = -im * h; ni = re * h; break;
        default: nr = -re * h; ni = -im * h; break;
      }
      buf[2 * k] = static_cast<float>(nr);
      buf[2 * k + 1] = static_cast<float>(ni);
      buf[2 * (p - k)] = static_cast<float>(nr);
      buf[2 * (p - k) + 1] = static_cast<float>(-ni);
    }
  }
  // Band limit, then the analytic signal: positive frequencies doubled, negative ones cleared.
  buf[2 * half] = buf[2 * half + 1] = 0.0f;
  // The mean stays only when the band starts at 0, and it is not doubled because it has no
  // negative counterpart.
  if (f1 > 0.0) buf[0] = buf[1] = 0.0f;
  // Bins lo .. hi (k at k * df, k1 <= k <= k2 within 1 .. P/2 - 1) are in the band; an edge on a
  // bin's frequency keeps it.
  const double k1 = std::max(1.0, detail::EdgeCeil(f1 / df)), k2 = detail::EdgeFloor(f2 / df);
  // Compared as doubles before the cast, so that an edge far above the spectrum, even an infinite
  // one, does not overflow the index.
  const size_t lo = k1 >= static_cast<double>(half) ? half : static_cast<size_t>(k1);
  // hi is one past the last kept bin and never below lo. With half = 512 and df = 1, edges 10 and
  // 20 give lo = 10 and hi = 21; a band from 600 gives 512 for both and keeps nothing.
  const size_t hi = k2 < static_cast<double>(lo)     ? lo
                    : k2 >= static_cast<double>(half) ? half
                                                      : static_cast<size_t>(k2) + 1;
  // Clears bins 1 to lo - 1. The test matters for a single point, where lo is 0 and lo - 1 would
  // wrap.
  if (half > 1) std::memset(buf + 2, 0, 2 * (lo - 1) * sizeof(float));
  for (size_t k = lo; k < hi; ++k) {
    buf[2 * k] *= 2.0f;
    buf[2 * k + 1] *= 2.0f;
  }
  if (hi < half) std::memset(buf + 2 * hi, 0, 2 * (half - hi) * sizeof(float));
  if (half > 1) std::memset(buf + 2 * (half + 1), 0, 2 * (half - 1) * sizeof(float));
  if (HRESULT hr = ComplexFftScaled(pairs, 1); FAILED(hr)) return hr;
  for (size_t i = 0; i < n; ++i) {
    const float re = buf[2 * i], im = buf[2 * i + 1];
    // The magnitude of the analytic signal is the envelope.
    out[i] = std::sqrt(re * re + im * im);
  }
  return S_OK;
}

}  // namespace qxmath
