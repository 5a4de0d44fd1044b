/*
 * Turns a sampled wave into an averaged amplitude spectrum in two stages. PlanSpectrum checks the
 * settings and fixes the line count, frame size, band and frames without touching the output;
 * ComputeSpectrum then weights and transforms each frame, averages the powers, scales them to
 * root-mean-square values and converts the unit. The WaveToSpectrum overloads run both stages and
 * report what the plan had to change. Window weights are cached for all threads, while the
 * transform's working memory is the calling thread's Scratch buffer.
 */
#include "qxmath/spectrum.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <bit>
#include <cmath>
#include <new>

#include "edgeindex.h"
#include "fftplan.h"
#include "scratch.h"
#include "qxmath/fft.h"
#include "qxmath/sizes.h"
#include "qxmath/units.h"

namespace qxmath {

namespace {

bool isPowerOfTwo(int64_t v) { return v > 0 && std::has_single_bit(static_cast<uint64_t>(v)); }

// Energy corrections of the windows, in single precision: the mean square of Hann's weights is
// 3/8, of Hamming's 0.54^2 + 0.46^2/2 = 0.3974.
const float kHannGain = static_cast<float>(std::sqrt(8.0 / 3.0));
const float kHammingGain = static_cast<float>(1.0 / std::sqrt(0.3974));

// Distance between the starts of successive frames: for m = 1024, an overlap of 25 gives 768 and
// 75 gives 256. An unlisted percentage means no overlap under Qxe and 25 % otherwise.
int64_t frameStep(Flavour flavour, uint32_t overlap, int64_t m) {
  int64_t s;
  switch (overlap) {
    case 0: s = m; break;
    case 25: s = m - (m / 2) / 2; break;
    case 50: s = m / 2; break;
    case 75: s = (m / 2) / 2; break;
    default: s = flavour == Flavour::Qxe ? m : m - (m / 2) / 2; break;
  }
  return std::max<int64_t>(s, 1);  // frames below 4 samples at 75 %
}

// ceil or floor of a / b clamped to [lo, hi] (a NaN quotient gives lo); a frequency within
// rounding of a line's is on that line.
int64_t clampedQuotient(double q, bool up, int64_t lo, int64_t hi) {
  q = up ? detail::EdgeCeil(q) : detail::EdgeFloor(q);
  // The limits are compared in double before the cast, so a huge or infinite quotient is never
  // converted to an integer.
  if (!(q >= static_cast<double>(lo))) return lo;
  if (q > static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(q);
}

}  // namespace

HRESULT PlanSpectrum(Flavour flavour, std::span<const float> wave, const WaveSettings& ws,
                     const SpectrumSettings& ss, bool useWaveBand, SpectrumPlan& plan) {
  plan = SpectrumPlan{};
  plan.flavour = flavour;
  // 1. Checks.
  const int64_t n = ws.Samples;
  if (wave.empty() || !wave.data() || n <= 0 || static_cast<uint64_t>(n) > wave.size()) return E_INVALIDARG;
  const double fmax = ss.HighFrequency, fmin = ss.LowFrequency;
  if (!std::isfinite(fmax) || !std::isfinite(fmin) || fmax < fmin || fmax <= 0.0) return E_INVALIDARG;
  // Qxe checks the wave's own band even when useWaveBand is false and the band is not applied.
  const bool checkWave = flavour == Flavour::Qxe || useWaveBand;
  if (checkWave && (!std::isfinite(ws.LowFrequency) || !std::isfinite(ws.HighFrequency))) return E_INVALIDARG;
  if (flavour == Flavour::Qxe &&
      (ws.LowFrequency < 0.0f || ws.HighFrequency < ws.LowFrequency || fmin < 0.0))
    return E_INVALIDARG;

  // 2. Line count and frame size.
  int64_t lines = ss.Lines;
  plan.automatic = lines == 0;
  if (plan.automatic) {
    lines = LinesFromSamples(n, flavour);
    plan.linesChosen = true;
  } else {
    // A requested count stands only if its frame is a power of two that fits the record. 400 lines
    // need 1024 samples and pass with n = 4096; 500 need 1280 and are replaced, as are 400 when n
    // = 1000, which become 200.
    const int64_t m = FftSizeFromLines(lines);
    if (!isPowerOfTwo(m) || m > n) {
      lines = LinesFromSamples(n, flavour);
      plan.linesChosen = true;
      plan.inexact = true;
    }
  }
  // LinesFromSamples gives 0 for fewer than 4 samples, so such a record ends here.
  if (lines <= 0) return E_INVALIDARG;
  plan.lines = static_cast<int32_t>(lines);
  plan.frameSize = FftSizeFromLines(lines);

  // 3. Band.
  double df;
  if (flavour == Flavour::Qxe)
    df = static_cast<float>(ss.HighFrequency) / static_cast<float>(lines);
  else
    df = fmax / static_cast<double>(lines);
  if (!(df > 0.0)) return E_INVALIDARG;
  plan.lineSpacing = df;
  auto quotient = [&](double f) {
    return flavour == Flavour::Qxe ? static_cast<double>(static_cast<float>(f) / static_cast<float>(df)) : f / df;
  };
  plan.firstLine = std::max<int64_t>(1, clampedQuotient(quotient(fmin), true, 1, lines + 1));
  plan.lastLine = lines;
  if (useWaveBand) {
    plan.firstLine = std::max(plan.firstLine, clampedQuotient(quotient(ws.LowFrequency), true, 1, lines + 1));
    plan.lastLine = std::min(plan.lastLine, clampedQuotient(quotient(ws.HighFrequency), false, 0, lines));
  }

  // 4. Frames.
  const int64_t m = plan.frameSize;
  plan.step = frameStep(flavour, ss.OverlapPercent, m);
  // Only whole frames count: n = 4096, m = 1024 and a step of 512 fit 3072 / 512 + 1 = 7 frames,
  // so 10 requested averages become 7.
  const int64_t fit = (n - m) / plan.step + 1;
  const int64_t requested = std::max<int64_t>(1, ss.AverageCount);
  plan.frames = std::min(requested, fit);
  if (requested > fit) {
    plan.inexact = true;
    if (!plan.automatic) plan.averagesReduced = true;
  }
  // This comes after the comparison above, so an automatic plan uses one frame but is still marked
  // inexact if more averages were requested than fit.
  if (plan.automatic) plan.frames = 1;
  return S_OK;
}

namespace {

// The weights of one frame of m samples into w (Hann or Hamming): computed for the first half,
// the middle sample of an odd frame included, and mirrored.
void fillWindow(uint32_t type, int64_t m, float* w) {
  const float gain = type == kWindowHann ? kHannGain : kHammingGain;
  // Dividing by m - 1 puts the first and last samples at the two ends of the period, which makes
  // the window symmetric; a frame of one sample has no such divisor and uses 0.
  const double d = m > 1 ? 2.0 * M_PI / static_cast<double>(m - 1) : 0.0;
  for (int64_t i = 0; i <= (m - 1) / 2; ++i) {
    const double c = std::cos(d * static_cast<double>(i));
    const double v = type == kWindowHann ? 0.5 * (1.0 - c) : 0.54 - 0.46 * c;
    w[i] = w[m - 1 - i] = static_cast<float>(v) * gain;
  }
}

// Weights of frames whose size is a power of two, computed once per type and size and then
// shared by all calls and threads (like the transform plans).
const float* cachedWindow(uint32_t type, int64_t m) {
  constexpr unsigned kSizes = 41;
  static std::mutex lock;
  static std::unique_ptr<float[]> owned[2][kSizes];
  static std::atomic<const float*> ready[2][kSizes];
  const unsigned t = type == kWindowHann ? 0 : 1;
  // The exponent of m is the cache index, so m must be a power of two: for other sizes the
  // trailing zero count would pick a slot of the wrong length.
  const unsigned k = static_cast<unsigned>(std::countr_zero(static_cast<uint64_t>(m)));
  if (k >= kSizes) return nullptr;
  // The acquire load pairs with the release store below: a thread that sees the pointer also sees
  // the finished weights, and takes no lock.
  if (const float* w = ready[t][k].load(std::memory_order_acquire)) return w;
  std::lock_guard guard(lock);
  // Checked again under the lock, since another thread may have filled the slot meanwhile. After a
  // failed allocation the slot stays empty and a later call tries again.
  if (!owned[t][k]) {
    owned[t][k].reset(new (std::nothrow) float[static_cast<size_t>(m)]);
    if (!owned[t][k]) return nullptr;
    fillWindow(type, m, owned[t][k].get());
    ready[t][k].store(owned[t][k].get(), std::memory_order_release);
  }
  return owned[t][k].get();
}

// True for a window type the flavour does not know; computeLines then transforms nothing and the
// lines stay zero. Type 0 passes as unweighted under ZeltDict only.
bool zeroWindow(Flavour flavour, uint32_t type) {
  return !(type == kWindowRect || type == kWindowHann || type == kWindowHamming ||
           (type == 0 && flavour == Flavour::ZeltDict));
}

void accumulate(std::vector<double>& a, const float* p, int64_t frame, int64_t frames, int32_t type, double att) {
  const size_t l = a.size();
  // The first frame overwrites the accumulator, so exponential averaging and peak hold start from
  // real data and not from zero.
  if (frame == 0) {
    const double first = type == kAverageLinear ? 1.0 / static_cast<double>(frames) : 1.0;
    for (size_t i = 0; i < l; ++i) a[i] = p[i] * first;
    return;
  }
  switch (type) {
    case kAverageLinear: {
      const double inv = 1.0 / static_cast<double>(frames);
      for (size_t i = 0; i < l; ++i) a[i] += p[i] * inv;
      break;
    }
    case kAverageExponential:
      // The newest frame has the weight att: with att = 0.25, an average of 4 and a new power of 8
      // give 2 + 3 = 5.
      for (size_t i = 0; i < l; ++i) a[i] = att * p[i] + (1.0 - att) * a[i];
      break;
    case kAveragePeakHold:
      for (size_t i = 0; i < l; ++i)
        if (p[i] > a[i]) a[i] = p[i];
      break;
    default:
      break;
  }
}

HRESULT computeLines(const SpectrumPlan& plan, std::span<const float> wave, const SpectrumSettings& ss,
                     std::span<float> out) {
  const Flavour flavour = plan.flavour;
  const int64_t m = plan.frameSize;
  const size_t l = static_cast<size_t>(plan.lines);
  std::vector<double> acc(l, 0.0);
  std::vector<float> power;
  if (!isPowerOfTwo(m) || m < 8) power.resize(l);
  int64_t frames = plan.frames;
  // Further frames of an unknown averaging type change nothing.
  const int32_t avgType = ss.AverageType;
  if (avgType != kAverageLinear && avgType != kAverageExponential && avgType != kAveragePeakHold) frames = 1;
  const bool zero = zeroWindow(flavour, ss.WindowType);
  const bool weighted = ss.WindowType == kWindowHann || ss.WindowType == kWindowHamming;
  if (!zero && isPowerOfTwo(m) && m >= 8) {
    // A real frame of m samples through a complex transform of m/2 points.
    const float* wp = weighted ? cachedWindow(ss.WindowType, m) : nullptr;
    const size_t h = static_cast<size_t>(m / 2);
    const detail::FftPlan* fp = detail::PlanFor(static_cast<unsigned>(std::countr_zero(h)));
    // One block holds two complex arrays with split real and imaginary parts, 4 * h floats,
    // followed by the l line powers. It is this thread's shared buffer, so nothing called in the
    // loop may take Scratch.
    float* buf = detail::Scratch(4 * h + l);
    if (!fp || !buf || (weighted && !wp)) return E_OUTOFMEMORY;
    const detail::KernelSet& k = detail::Kernels();
    float* ar = buf;
    float* ai = ar + h;
    float* br = ai + h;
    float* bi = br + h;
    float* pw = bi + h;
    for (int64_t f = 0; f < frames; ++f) {
      k.packReal(wave.data() + f * plan.step, wp, h, ar, ai);
      // The return value tells which of the two array pairs holds the transform, and realPower
      // must read that one.
      const bool inB = k.split(*fp, ar, ai, br, bi);
      k.realPower(*fp, inB ? br : ar, inB ? bi : ai, l, pw);
      accumulate(acc, pw, f, frames, avgType, ss.Attenuation);
    }
  } else if (!zero) {
    // Small frames (a few samples, or a size that is not a power of two): the complex
    // transform of the frame's first 2^floor(log2 m) points.
    std::vector<float> w;
    // The cache is indexed by powers of two, so these weights are computed for the call: 12 lines,
    // for example, have frames of 30 samples.
    if (weighted) {
      w.resize(static_cast<size_t>(m));
      fillWindow(ss.WindowType, m, w.data());
    }
    // A buffer of its own, because ComplexFft takes Scratch itself. Real and imaginary parts
    // alternate, with the imaginary ones cleared again for each frame since the transform
    // overwrites them.
    std::vector<float> buf(static_cast<size_t>(2 * m));
    for (int64_t f = 0; f < frames; ++f) {
      const float* x = wave.data() + f * plan.step;
      for (int64_t i = 0; i < m; ++i) {
        buf[2 * i] = weighted ? x[i] * w[i] : x[i];
        buf[2 * i + 1] = 0.0f;
      }
      if (HRESULT hr = ComplexFft(buf, 1); FAILED(hr)) return hr;
      for (size_t i = 0; i < l; ++i) {
        // Output i is line i + 1; point 0, the constant part, is skipped.
        const float re = buf[2 * (i + 1)], im = buf[2 * (i + 1) + 1];
        power[i] = re * re + im * im;
      }
      accumulate(acc, power.data(), f, frames, avgType, ss.Attenuation);
    }
  }
  // 7. Root-mean-square scaling and band.
  const double scale = std::sqrt(2.0) / static_cast<double>(m);
  for (size_t i = 0; i < l; ++i) {
    const int64_t line = static_cast<int64_t>(i) + 1;
    out[i] = line >= plan.firstLine && line <= plan.lastLine ? static_cast<float>(std::sqrt(acc[i]) * scale) : 0.0f;
  }
  return S_OK;
}

}  // namespace

HRESULT ComputeSpectrum(const SpectrumPlan& plan, std::span<const float> wave, const WaveSettings& ws,
                        const SpectrumSettings& ss, std::span<float> out) {
  const size_t l = plan.lines > 0 ? static_cast<size_t>(plan.lines) : 0;
  // The plan is a caller's argument, so its frames are checked against this wave: the last one
  // starts at (frames - 1) * step and must end within it.
  if (l == 0 || out.size() < l || !out.data() || !wave.data() || plan.frames < 1 || plan.frameSize < 1 ||
      plan.step < 1 || static_cast<uint64_t>((plan.frames - 1) * plan.step + plan.frameSize) > wave.size())
    return E_INVALIDARG;
  out = out.first(l);
  try {
    if (HRESULT hr = computeLines(plan, wave, ss, out); FAILED(hr)) return hr;
    // 8. Unit: each line converted at its own frequency (i + 1) * df.
    const int32_t from = ws.UnitType, to = static_cast<int32_t>(ss.UnitType);
    if (from != to) {
      // The conversion reads from a copy because out is its destination. If it fails, out is left
      // all zero, not partly converted.
      std::vector<float> lines(out.begin(), out.end());
      std::fill(out.begin(), out.end(), 0.0f);
      if (HRESULT hr = ConvertLinesAtFrequencies(lines, out, from, to, plan.lineSpacing, plan.lineSpacing);
          FAILED(hr)) {
        std::fill(out.begin(), out.end(), 0.0f);
        return hr;
      }
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT WaveToSpectrum(Flavour flavour, std::span<const float> wave, const WaveSettings& ws, bool useWaveBand,
                       SpectrumSettings& ss, std::span<float> out, SpectrumInfo* info) {
  if (info) info->Flags = 0;
  if (flavour == Flavour::Qxe) ss.Status = 0;
  SpectrumPlan plan;
  if (HRESULT hr = PlanSpectrum(flavour, wave, ws, ss, useWaveBand, plan); FAILED(hr)) return hr;
  if (flavour == Flavour::Qxe) {
    if (plan.linesChosen) {
      ss.Lines = plan.lines;
      ss.Status |= static_cast<int32_t>(kSpectrumLinesChosen);
    }
    // An empty buffer is a query under Qxe: Lines and Status are already written, so the caller
    // can size the buffer and call again.
    if (out.empty()) return kSpectrumNeedsBuffer;
    if (plan.averagesReduced) {
      ss.AverageCount = static_cast<int32_t>(plan.frames);
      ss.Status |= static_cast<int32_t>(kSpectrumAveragesReduced);
    }
    return ComputeSpectrum(plan, wave, ws, ss, out);
  }
  if (HRESULT hr = ComputeSpectrum(plan, wave, ws, ss, out); FAILED(hr)) return hr;
  if (info) {
    info->Flags = (plan.linesChosen ? kSpectrumLinesChosen : 0u) | (plan.averagesReduced ? kSpectrumAveragesReduced : 0u);
    info->Lines = static_cast<uint32_t>(plan.lines);
    info->Averages = static_cast<uint32_t>(plan.frames);
  }
  // Success with S_FALSE means the spectrum is valid but the requested lines or averages could not
  // be met; an automatic line count alone does not cause it.
  return plan.inexact ? S_FALSE : S_OK;
}

HRESULT WaveToSpectrum(std::span<const float> wave, const WaveSettings& ws, const SpectrumSettings& ss,
                       bool useWaveBand, std::vector<float>& lines, SpectrumInfo* info) {
  if (info) info->Flags = 0;
  SpectrumPlan plan;
  // This plan only sizes the result; the call below plans again from the same inputs and so
  // reaches the same line count.
  if (HRESULT hr = PlanSpectrum(Flavour::ZeltDict, wave, ws, ss, useWaveBand, plan); FAILED(hr)) return hr;
  std::vector<float> result;
  try {
    result.resize(static_cast<size_t>(plan.lines));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  SpectrumSettings copy = ss;
  HRESULT hr = WaveToSpectrum(Flavour::ZeltDict, wave, ws, useWaveBand, copy, result, info);
  // The caller's vector changes only on success, S_FALSE included; after a failure it keeps its
  // old contents.
  if (SUCCEEDED(hr)) lines.swap(result);
  return hr;
}

}  // namespace qxmath
