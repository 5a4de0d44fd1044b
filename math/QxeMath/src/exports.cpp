// The plain-buffer exports of QxeMath: argument checks of the library, then the kernels of qxmath
// in their Qxe flavour. No state is kept between calls; results go to the caller's buffers, and
// nothing is written to them when a call is refused.
#include "QxeMath/exports.h"

#include <cmath>
#include <new>
#include <span>

#include "qxmath/bands.h"
#include "qxmath/cepstrum.h"
#include "qxmath/filter.h"
#include "qxmath/orbit.h"
#include "qxmath/statistics.h"
#include "qxmath/units.h"

namespace {

using qxmath::Flavour;
using qxmath::WaveStatistic;
// Passed to each kernel call below that takes a flavour, so these exports don't mix the variants
// of one calculation.
constexpr Flavour kQxe = Flavour::Qxe;

// Runs a calculation; no exception leaves an export.
template <typename F>
HRESULT qxeGuard(F&& f) noexcept {
  // The function is noexcept, so an exception that got past these handlers would end the process.
  // The catch-all must stay last, or running out of memory would be reported as E_UNEXPECTED.
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Makes a view of the caller's memory without copying or owning it. The count must be checked
// before this: a negative one turns into a huge size, for example -1 becomes the largest size_t,
// and the kernel would read far past the buffer.
std::span<const float> qxeValues(const float* p, int64_t n) {
  return std::span<const float>(p, static_cast<size_t>(n));
}

// Carries over just the line count, the frequency range and the window type. Lines must match the
// length of the span passed beside the model, which is why callers build both from the same
// settings record.
qxmath::SpectrumLineModel qxeLineModel(const QxeSpectrumSettings& s) {
  qxmath::SpectrumLineModel m;
  m.Lines = s.Lines;
  m.HighFrequency = s.HighFrequency;
  m.LowFrequency = s.LowFrequency;
  m.WindowType = s.WindowType;
  return m;
}

// A windowed statistic: null pointers and N <= 0 refused here, the window by the kernel.
HRESULT qxeWindowed(const float* values, int count, float dt, float t1, float t2, WaveStatistic what, float* out) {
  // A count of 0 or less must stop here, before the cast to an unsigned size in qxeValues. The
  // time window t1 to t2 is not checked at this point.
  if (!values || count <= 0 || !out) return E_INVALIDARG;
  return qxeGuard([&] {
    // The kernel writes to a local, so the caller's out keeps its old value when the calculation
    // fails.
    float v = 0;
    const HRESULT hr = qxmath::CalculateWaveStatistic(kQxe, qxeValues(values, count), dt, 0, t1, t2, what, v);
    if (SUCCEEDED(hr)) *out = v;
    return hr;
  });
}

// A statistic of the whole record.
HRESULT qxeWhole(const float* values, int count, WaveStatistic what, float* out) {
  if (!values || count < 1 || !out) return E_INVALIDARG;
  return qxeGuard([&] {
    float v = 0;
    // This overload takes no interval or window, so it needs neither dt nor times from the caller.
    const HRESULT hr = qxmath::CalculateWaveStatistic(qxeValues(values, count), what, v);
    if (SUCCEEDED(hr)) *out = v;
    return hr;
  });
}

}  // namespace

extern "C" {

HRESULT WaveToSpectrum(const float* wave, QxeWaveSettings ws, BYTE useWaveBand, QxeSpectrumSettings* settings,
                       float* out) {
  if (!wave || ws.Samples <= 0 || !settings) return E_INVALIDARG;
  return qxeGuard([&] {
    const std::span<const float> samples = qxeValues(wave, ws.Samples);
    // The empty span marks this as the sizing call. The flag arrives as a BYTE, and any nonzero
    // value counts as true.
    if (!out) return qxmath::WaveToSpectrum(kQxe, samples, ws, useWaveBand != 0, *settings, {});
    // The caller's buffer holds the lines the plan chooses (it asked for their count first).
    qxmath::SpectrumPlan plan;
    // The plan is made before the output span because only it knows the length: the span must
    // cover plan.lines, which need not be the Lines the caller asked for. The plan and the
    // transform must receive the same samples, settings and flag, or the span could disagree with
    // what is written.
    if (HRESULT hr = qxmath::PlanSpectrum(kQxe, samples, ws, *settings, useWaveBand != 0, plan); FAILED(hr)) {
      // The transform isn't reached on this path, and a record reused from an earlier call may
      // still hold that call's Status; clearing it keeps a stale value from standing beside the
      // error.
      settings->Status = 0;
      return hr;
    }
    return qxmath::WaveToSpectrum(kQxe, samples, ws, useWaveBand != 0, *settings,
                                  std::span<float>(out, static_cast<size_t>(plan.lines)));
  });
}

HRESULT CalculateSpectrumBand(const float* spectrum, QxeSpectrumSettings settings, float fLower, float fUpper,
                              float* out) {
  // There is no separate count parameter, so settings.Lines serves as the spectrum's length and
  // has to be at least 1.
  if (!spectrum || !out || settings.Lines < 1) return E_INVALIDARG;
  return qxeGuard([&] {
    float v = 0;
    const HRESULT hr = qxmath::CalculateSpectrumBand(kQxe, qxeValues(spectrum, settings.Lines), qxeLineModel(settings),
                                                     fLower, fUpper, v);
    if (SUCCEEDED(hr)) *out = v;
    return hr;
  });
}

HRESULT ConvertSpectrumSVA(const float* spectrum, QxeSpectrumSettings settings, uint32_t toUnit, float* out) {
  if (!spectrum || !out || settings.Lines < 1) return E_INVALIDARG;
  return qxeGuard([&] {
    const size_t n = static_cast<size_t>(settings.Lines);
    // Input and output have the same length, one value for each line, and the kernel writes
    // straight into the caller's buffer. The frequency range goes along with the spectrum because
    // the unit alone doesn't tell the kernel which frequency a line stands for.
    return qxmath::ConvertSpectrumUnits(std::span<const float>(spectrum, n), std::span<float>(out, n),
                                        settings.LowFrequency, settings.HighFrequency,
                                        static_cast<int32_t>(settings.UnitType), static_cast<int32_t>(toUnit), kQxe);
  });
}

HRESULT ConvertAndFilterWave(const float* wave, QxeWaveSettings ws, float fLow, float fHigh, uint32_t mode,
                             uint32_t toUnit, float* out) {
  if (!wave || !out || ws.Samples <= 0) return E_INVALIDARG;
  return qxeGuard([&] {
    const size_t n = static_cast<size_t>(ws.Samples);
    // The interval in time comes from the record's HighFrequency through QxeSampleInterval.
    // WaveEnvelope derives it the same way, so a change to one should be made to both.
    return qxmath::ConvertAndFilterWave(qxeValues(wave, ws.Samples), qxmath::QxeSampleInterval(ws.HighFrequency),
                                        ws.UnitType, static_cast<int32_t>(toUnit), fLow, fHigh, mode,
                                        std::span<float>(out, n));
  });
}

HRESULT WaveCentring(float* values, int count) {
  if (!values || count < 1) return E_INVALIDARG;
  // The one span is both source and destination, so no second buffer is needed.
  return qxeGuard([&] { return qxmath::WaveCentring(kQxe, std::span<float>(values, static_cast<size_t>(count))); });
}

HRESULT CalculateWaveRMS(const float* values, int count, float dt, float t1, float t2, float* out) {
  return qxeWindowed(values, count, dt, t1, t2, WaveStatistic::Rms, out);
}

HRESULT RefinePeak(const float* spectrum, QxeSpectrumSettings settings, float frequency, int halfWidth,
                   float* outFrequency, float* outAmplitude) {
  if (!spectrum || !outFrequency || !outAmplitude || settings.Lines <= 0) return E_INVALIDARG;
  return qxeGuard([&] {
    float f = 0, a = 0;
    const HRESULT hr = qxmath::RefinePeak(kQxe, qxeValues(spectrum, settings.Lines), qxeLineModel(settings), frequency,
                                          halfWidth, f, a);
    // Tests for S_OK instead of SUCCEEDED: with another success code, such as S_FALSE, the outputs
    // stay untouched while the code still reaches the caller.
    if (hr == S_OK) {
      *outFrequency = f;
      *outAmplitude = a;
    }
    return hr;
  });
}

HRESULT DefineSpectrumBand(const float* spectrum, int count, int centre, int halfWidth, float* out) {
  // Unlike most exports here, a count of 0 is let through; the kernel then gets an empty span and
  // decides the answer. The centre and halfWidth also go to it unchecked.
  if (!spectrum || !out || count < 0) return E_INVALIDARG;
  return qxeGuard([&] {
    float v = 0;
    const HRESULT hr = qxmath::DefineSpectrumBand(kQxe, qxeValues(spectrum, count), centre, halfWidth, v);
    if (SUCCEEDED(hr)) *out = v;
    return hr;
  });
}

HRESULT WaveEnvelope(const float* wave, QxeWaveSettings ws, float fLow, float fHigh, uint32_t toUnit, float* out) {
  if (!wave || !out || ws.Samples <= 0) return E_INVALIDARG;
  return qxeGuard([&] {
    return qxmath::WaveEnvelope(qxeValues(wave, ws.Samples), qxmath::QxeSampleInterval(ws.HighFrequency), ws.UnitType,
                                static_cast<int32_t>(toUnit), fLow, fHigh,
                                std::span<float>(out, static_cast<size_t>(ws.Samples)));
  });
}

HRESULT Cepstrum(const float* spectrum, QxeSpectrumSettings settings, float* out, int* count) {
  // With both pointers null there would be nowhere to put a result, neither the values nor their
  // count.
  if (!spectrum || settings.Lines <= 0 || (!out && !count)) return E_INVALIDARG;
  return qxeGuard([&] {
    // The size follows from Lines alone. It becomes the length of the output span, so a caller's
    // buffer must hold at least that many floats; the call has no way to check it.
    const int64_t size = qxmath::CepstrumSize(settings.Lines);
    int64_t n = 0;
    const HRESULT hr = qxmath::SpectrumCepstrum(
        kQxe, qxeValues(spectrum, settings.Lines), settings.LowFrequency, settings.HighFrequency,
        out ? std::span<float>(out, static_cast<size_t>(size)) : std::span<float>(), &n);
    // The needs-buffer answer is tested by name so that the count is delivered on a sizing call as
    // well as on success. On any other failure the caller's count keeps its old value.
    if (count && (SUCCEEDED(hr) || hr == qxmath::kSpectrumNeedsBuffer)) *count = static_cast<int>(n);
    return hr;
  });
}

HRESULT CalculateCepstrumRMS(const float* cepstrum, int count, float step, float q1, float q2, float* out) {
  if (!cepstrum || !out || count <= 0) return E_INVALIDARG;
  return qxeGuard([&] {
    float v = 0;
    const HRESULT hr = qxmath::CalculateCepstrumRMS(kQxe, qxeValues(cepstrum, count), step, q1, q2, v);
    if (SUCCEEDED(hr)) *out = v;
    return hr;
  });
}

HRESULT WaveToCepstrum(const float* wave, int samples, QxeSpectrumSettings settings, float* out, int* count) {
  if (!wave || samples <= 0 || (!out && !count)) return E_INVALIDARG;
  return qxeGuard([&] {
    // Copies the four fields this path uses; the frequency range and the unit in the caller's
    // record have no effect.
    qxmath::WaveCepstrumSettings cs;
    cs.Lines = settings.Lines;
    cs.WindowType = settings.WindowType;
    cs.AverageCount = settings.AverageCount;
    cs.OverlapPercent = settings.OverlapPercent;
    qxmath::WaveCepstrumPlan plan;
    // Planning comes first even for a sizing call, so settings that can't be used are refused
    // before any transform. Its plan.values then gives the length of the output span, as
    // plan.lines does in WaveToSpectrum.
    if (HRESULT hr = qxmath::PlanWaveCepstrum(kQxe, samples, cs, plan); FAILED(hr)) return hr;
    int64_t n = 0;
    const HRESULT hr = qxmath::WaveToCepstrum(
        kQxe, qxeValues(wave, samples), cs,
        out ? std::span<float>(out, static_cast<size_t>(plan.values)) : std::span<float>(), &n);
    if (count && (SUCCEEDED(hr) || hr == qxmath::kSpectrumNeedsBuffer)) *count = static_cast<int>(n);
    return hr;
  });
}

// The windowed and the Easy form of a statistic differ only in the helper they call. Both must
// name the same WaveStatistic, or the two exports would measure different things.
HRESULT CalculateWavePkPk(const float* values, int count, float dt, float t1, float t2, float* out) {
  return qxeWindowed(values, count, dt, t1, t2, WaveStatistic::PeakToPeak, out);
}
HRESULT EasyCalculateWavePkPk(const float* values, int count, float* out) {
  return qxeWhole(values, count, WaveStatistic::PeakToPeak, out);
}
HRESULT CalculateWavePeak(const float* values, int count, float dt, float t1, float t2, float* out) {
  return qxeWindowed(values, count, dt, t1, t2, WaveStatistic::Peak, out);
}
HRESULT EasyCalculateWavePeak(const float* values, int count, float* out) {
  return qxeWhole(values, count, WaveStatistic::Peak, out);
}

HRESULT CalculateOrbitDeviation(const float* x, const float* y, int count, float dt, float t1, float t2,
                                float* outRadius, float* outX, float* outY) {
  // One count serves both axes, so x and y must each hold that many samples.
  if (!x || !y || count <= 0 || !outRadius || !outX || !outY) return E_INVALIDARG;
  return qxeGuard([&] {
    // The results are gathered in a local record, so the three outputs change together or not at
    // all.
    qxmath::OrbitDeviation d;
    const HRESULT hr = qxmath::CalculateOrbitDeviation(kQxe, qxeValues(x, count), qxeValues(y, count), dt, 0, t1, t2, d);
    if (SUCCEEDED(hr)) {
      *outRadius = d.radius;
      *outX = d.deflectionX;
      *outY = d.deflectionY;
    }
    return hr;
  });
}

HRESULT ConvertUnitValue(float value, uint32_t fromUnit, uint32_t toUnit, float* out) {
  return qxeGuard([&] {
    // The casts change only the type, not the 32 bits: a unit of 0xFFFFFFFF reaches the kernel as
    // -1.
    return qxmath::ConvertUnitValue(value, static_cast<int32_t>(fromUnit), static_cast<int32_t>(toUnit), out);
  });
}

HRESULT ConvertUnitArray(const float* values, int count, uint32_t fromUnit, uint32_t toUnit, float* out,
                         BYTE toOtherBuffer) {
  // A null out is refused only when the flag asks for a separate buffer, since otherwise it is
  // never used.
  if (!values || count <= 0 || (toOtherBuffer && !out)) return E_INVALIDARG;
  return qxeGuard([&] {
    const size_t n = static_cast<size_t>(count);
    // Without the flag the values are converted where they are, whatever out points to.
    float* target = toOtherBuffer ? out : const_cast<float*>(values);
    // In the in-place case both spans cover the same memory, so the kernel must read each value
    // before it overwrites it.
    return qxmath::ConvertUnitArray(std::span<const float>(values, n), std::span<float>(target, n),
                                    static_cast<int32_t>(fromUnit), static_cast<int32_t>(toUnit), kQxe);
  });
}

// The mean is taken over the whole record; this statistic has no windowed export.
HRESULT CalculateAverage(const float* values, int count, float* out) {
  return qxeWhole(values, count, WaveStatistic::Mean, out);
}

BYTE LinRegresMod_Calc(const double* x, const double* y, unsigned n, double limit, double spanUnit,
                       const QxeTrendTestSettings* settings, QxeTrendTestResult* result) {
  // Both pointers are dereferenced to make references for the kernel, so they must be checked
  // here; x, y and n are passed on as given.
  if (!settings || !result) return 0;
  try {
    // Has its own try block because qxeGuard reports exceptions as HRESULT values, while this
    // export answers 1 or 0. An exception therefore looks the same to the caller as a trend that
    // couldn't be calculated.
    return qxmath::PredictTrend(x, y, n, limit, spanUnit, *settings, *result) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

BYTE LSAlin(const double* x, const double* y, unsigned n, QxeLineFitResult* result) {
  if (!result) return 0;
  return qxmath::LineFit(x, y, n, *result) ? 1 : 0;
}

double linRegr_RunTest(const double* values, unsigned n, double reference) {
  return qxmath::RunsTest(values, n, reference);
}

HRESULT CalculateCorrelationCoeff(const float* x, const float* y, int n, float* r) {
  // At least two pairs are needed: a single point has no spread, and a correlation divides by the
  // spread of both series.
  if (!x || !y || !r || n <= 1) return E_INVALIDARG;
  return qxeGuard([&] { return qxmath::CorrelationCoefficient(qxeValues(x, n), qxeValues(y, n), *r); });
}

HRESULT CalculateWaveCrest(const float* values, int count, float dt, float t1, float t2, float* out) {
  return qxeWindowed(values, count, dt, t1, t2, WaveStatistic::Crest, out);
}
HRESULT EasyCalculateWaveCrest(const float* values, int count, float* out) {
  return qxeWhole(values, count, WaveStatistic::Crest, out);
}
HRESULT CalculateWaveKurtosis(const float* values, int count, float dt, float t1, float t2, float* out) {
  return qxeWindowed(values, count, dt, t1, t2, WaveStatistic::Kurtosis, out);
}
HRESULT EasyCalculateWaveKurtosis(const float* values, int count, float* out) {
  return qxeWhole(values, count, WaveStatistic::Kurtosis, out);
}
HRESULT CalculateWaveSkewness(const float* values, int count, float dt, float t1, float t2, float* out) {
  return qxeWindowed(values, count, dt, t1, t2, WaveStatistic::Skewness, out);
}
HRESULT EasyCalculateWaveSkewness(const float* values, int count, float* out) {
  return qxeWhole(values, count, WaveStatistic::Skewness, out);
}

HRESULT CalculateOrbitDeviationEx(const float* x, const float* y, int count, float dt, float t1, float t2,
                                  float* outRadius, float* outAngle, float* outX, float* outY, float* outRangeX,
                                  float* outRangeY, float* outRangeXY) {
  // The pointers are checked in one pass and cleared in a second, so a null among them is found
  // before anything is written. A call with a null output therefore changes nothing, while one
  // with a null x or a count of 0 leaves all seven results at 0.
  float* const outs[] = {outRadius, outAngle, outX, outY, outRangeX, outRangeY, outRangeXY};
  for (float* p : outs)
    if (!p) return E_INVALIDARG;
  // The seven results are 0 first, also when the arguments are refused.
  for (float* p : outs) *p = 0;
  if (!x || !y || count <= 0) return E_INVALIDARG;
  return qxeGuard([&] {
    qxmath::OrbitDeviationEx d;
    const HRESULT hr = qxmath::CalculateOrbitDeviationEx(qxeValues(x, count), qxeValues(y, count), dt, t1, t2, d);
    // If the kernel fails, the zeros written above stay in place, so old results can't be mistaken
    // for new ones.
    if (SUCCEEDED(hr)) {
      *outRadius = d.radius;
      *outAngle = d.angle;
      *outX = d.deflectionX;
      *outY = d.deflectionY;
      *outRangeX = d.rangeX;
      *outRangeY = d.rangeY;
      *outRangeXY = d.rangeXY;
    }
    return hr;
  });
}

HRESULT CalculateRotationPhase(const float* wave, int count, float dt, const uint32_t* marks, int markCount,
                               float tickRate, float minimum, float* out) {
  // The wave and the marks have separate lengths, and both must be positive. One mark is enough to
  // pass this check; whether it suffices for a phase is left to the kernel.
  if (!wave || count <= 0 || !marks || markCount <= 0 || !out) return E_INVALIDARG;
  return qxeGuard([&] {
    float phase = 0;
    const HRESULT hr = qxmath::CalculateRotationPhase(
        qxeValues(wave, count), dt, std::span<const uint32_t>(marks, static_cast<size_t>(markCount)), tickRate,
        minimum, phase);
    if (SUCCEEDED(hr)) *out = phase;
    return hr;
  });
}

}  // extern "C"
