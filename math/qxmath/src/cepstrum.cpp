#include "qxmath/cepstrum.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "edgeindex.h"
#include "scratch.h"
#include "qxmath/fft.h"
#include "qxmath/sizes.h"
#include "qxmath/spectrum.h"

namespace qxmath {

namespace {

constexpr int64_t kMaxCepstrumLines = std::numeric_limits<int32_t>::max();

// Decibels of a magnitude (40 log10) or of a power (20 log10), with 1e-30 as the floor.
double cepstrumDecibels(double value, double scale) { return scale * std::log10(std::max(value, 1e-30)); }

// Periodic Hann weights of m samples times 1.632993161855452, kept per thread for the last size.
const float* periodicHann(int64_t m) {
  thread_local std::unique_ptr<float[]> weights;
  thread_local int64_t size = 0;
  if (size != m) {
    weights.reset(new (std::nothrow) float[static_cast<size_t>(m)]);
    size = weights ? m : 0;
    if (!weights) return nullptr;
    const double step = 2.0 * M_PI / static_cast<double>(m);
    for (int64_t i = 0; i < m; ++i)
      weights[i] = static_cast<float>((0.5 - 0.5 * std::cos(step * static_cast<double>(i))) * 1.632993161855452);
  }
  return weights.get();
}

// Halves of the forward transform of g points in buf as the result: value 0 the real part of
// element 0, value i twice the real part of element i.
void foldCepstrum(const float* buf, int64_t values, std::span<float> out) {
  out[0] = buf[0];
  for (int64_t i = 1; i < values; ++i) out[static_cast<size_t>(i)] = 2.0f * buf[2 * i];
}

}  // namespace

int64_t CepstrumSize(int64_t lines) {
  if (lines <= 0 || lines > kMaxCepstrumLines) return 0;
  const uint64_t g = PaddedSize(static_cast<uint64_t>((lines * 256 + 99) / 100));
  return static_cast<int64_t>(g / 2);
}

HRESULT SpectrumCepstrum(Flavour flavour, std::span<const float> lines, float fmin, float fmax,
                         std::span<float> out, int64_t* count) {
  const int64_t l = static_cast<int64_t>(lines.size());
  if (l == 0 || !lines.data() || l > kMaxCepstrumLines || !std::isfinite(fmin) || !std::isfinite(fmax) ||
      fmin < 0.0f || fmax < fmin || fmax <= 0.0f)
    return E_INVALIDARG;
  const int64_t values = CepstrumSize(l);
  const int64_t g = 2 * values;
  if (count) *count = values;
  if (flavour == Flavour::Qxe && out.empty()) return kSpectrumNeedsBuffer;
  if (out.size() < static_cast<uint64_t>(values) || !out.data()) return E_INVALIDARG;

  const double df = flavour == Flavour::Qxe ? static_cast<double>(fmax / static_cast<float>(l))
                                            : static_cast<double>(fmax) / static_cast<double>(l);
  // fmin <= fmax puts d at most at L (one more by rounding); the limit keeps every index inside
  // the buffer whatever the rounding.
  int64_t d = static_cast<int64_t>(std::max(1.0, detail::EdgeCeil(fmin / df)));
  d = std::min(d, g - l);
  float* buf = detail::WorkBuffer(static_cast<size_t>(2 * g));
  if (!buf) return E_OUTOFMEMORY;
  std::memset(buf, 0, static_cast<size_t>(2 * g) * sizeof(float));
  // The lines go to the real parts only: the real part of the transform is then the sum of
  // v cos(2 pi k n / G), an even function of the line position whose peak lies at the ripple's
  // quefrency. (A copy in the imaginary parts of the mirrored elements added a sum of sines that
  // moved every peak one quefrency step early.)
  for (int64_t i = 0; i < l; ++i)
    buf[2 * (d + i)] = static_cast<float>(cepstrumDecibels(lines[static_cast<size_t>(i)], 40.0));
  if (HRESULT hr = ComplexFftScaled(std::span<float>(buf, static_cast<size_t>(2 * g)), -1); FAILED(hr)) return hr;
  foldCepstrum(buf, values, out);
  return S_OK;
}

HRESULT PlanWaveCepstrum(Flavour flavour, int64_t samples, const WaveCepstrumSettings& s, WaveCepstrumPlan& plan) {
  plan = WaveCepstrumPlan{};
  if (samples < 1 || s.Lines < 0 || s.AverageCount <= 0 || s.OverlapPercent > 100) return E_INVALIDARG;
  int64_t lines = s.Lines;
  const int64_t given = FftSizeFromLines(lines);
  if (lines == 0 || given <= 0 || !std::has_single_bit(static_cast<uint64_t>(given)))
    lines = LinesFromSamples(samples, flavour);
  if (lines <= 0) return E_INVALIDARG;
  const int64_t m = lines * 256 / 100;
  const int64_t step = static_cast<int64_t>(100 - s.OverlapPercent) * m / 100;
  if (m < 2 || m > samples) return E_INVALIDARG;  // no frame fits
  // A step of 0 (full overlap) averages the first frame as often as asked.
  if (step > 0 && (samples - m) / step + 1 < s.AverageCount) return E_INVALIDARG;
  plan.lines = lines;
  plan.frameSize = m;
  plan.step = step;
  plan.values = m / 2;
  return S_OK;
}

HRESULT WaveToCepstrum(Flavour flavour, std::span<const float> wave, const WaveCepstrumSettings& s,
                       std::span<float> out, int64_t* count) {
  if (wave.empty() || !wave.data()) return E_INVALIDARG;
  WaveCepstrumPlan plan;
  if (HRESULT hr = PlanWaveCepstrum(flavour, static_cast<int64_t>(wave.size()), s, plan); FAILED(hr)) return hr;
  if (count) *count = plan.values;
  if (flavour == Flavour::Qxe && out.empty()) return kSpectrumNeedsBuffer;
  if (out.size() < static_cast<uint64_t>(plan.values) || !out.data()) return E_INVALIDARG;

  const int64_t m = plan.frameSize;
  const size_t um = static_cast<size_t>(m);
  const float* w = nullptr;
  if (s.WindowType == 2 && !(w = periodicHann(m))) return E_OUTOFMEMORY;
  float* buf = detail::WorkBuffer(2 * um);
  std::unique_ptr<double[]> acc(new (std::nothrow) double[um]());
  if (!buf || !acc) return E_OUTOFMEMORY;
  std::span<float> pairs(buf, 2 * um);
  for (int64_t f = 0; f < s.AverageCount; ++f) {
    const float* x = wave.data() + f * plan.step;
    for (size_t i = 0; i < um; ++i) {
      buf[2 * i] = w ? x[i] * w[i] : x[i];
      buf[2 * i + 1] = 0.0f;
    }
    if (HRESULT hr = ComplexFftScaled(pairs, -1); FAILED(hr)) return hr;
    for (size_t k = 0; k < um; ++k) {
      const double re = buf[2 * k], im = buf[2 * k + 1];
      acc[k] += re * re + im * im;
    }
  }
  const double inv = 1.0 / static_cast<double>(s.AverageCount);
  for (size_t k = 0; k < um; ++k) {
    buf[2 * k] = static_cast<float>(cepstrumDecibels(acc[k] * inv, 20.0));
    buf[2 * k + 1] = 0.0f;
  }
  if (HRESULT hr = ComplexFftScaled(pairs, -1); FAILED(hr)) return hr;
  foldCepstrum(buf, plan.values, out);
  return S_OK;
}

HRESULT CalculateCepstrumRMS(Flavour flavour, std::span<const float> cepstrum, float dq, float q1, float q2,
                             float& out) {
  if (cepstrum.empty() || !cepstrum.data() || std::isnan(dq) || std::isnan(q1) || std::isnan(q2) || q1 < 0.0f)
    return E_INVALIDARG;
  if (flavour == Flavour::Qxe ? (dq < 1e-6f || q2 < q1) : (dq <= 0.0f || q2 <= q1)) return E_INVALIDARG;
  const double last = static_cast<double>(cepstrum.size() - 1);
  // Ends within rounding of a value's quefrency take that value.
  const double first = detail::EdgeCeil(static_cast<double>(q1) / dq);
  const double end = std::min(detail::EdgeFloor(static_cast<double>(q2) / dq), last);
  double sum = 0.0;
  if (first <= end)
    for (size_t i = static_cast<size_t>(first); i <= static_cast<size_t>(end); ++i) {
      const double c = cepstrum[i];
      sum += c * c;
    }
  out = static_cast<float>(std::sqrt(sum));
  return S_OK;
}

}  // namespace qxmath
