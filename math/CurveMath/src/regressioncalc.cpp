// The regression calculator: the least-squares line of a trend with its figures, the fitted line
// rendered as a trend, and its extrapolation past the end of the data.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "calculators.h"
#include "leastsquares.h"
#include "qx/com.h"

namespace curvemath {
namespace {

// Result objects come from whichever server the registry names for their class.
constexpr DWORD kResultContext = CLSCTX_SERVER;
constexpr double kTicksPerSecond = 1e7;

// trunc(v) when it is finite and fits the 32-bit unsigned range (values in (-1, 0) give 0).
bool TruncToU32(double v, uint32_t& out) {
  // Converting an out-of-range double to an integer is undefined in C++, so the range is tested
  // before the cast. The lower bound is -1 because -0.9 still truncates to 0.
  if (!std::isfinite(v) || v <= -1.0 || v >= 4294967296.0) return false;
  out = static_cast<uint32_t>(std::trunc(v) < 0 ? 0 : std::trunc(v));
  return true;
}
bool TruncToI32(double v, int32_t& out) {
  if (!std::isfinite(v) || v <= -2147483649.0 || v >= 2147483648.0) return false;
  out = static_cast<int32_t>(std::trunc(v));
  return true;
}
bool TruncToI64(double v, int64_t& out) {
  // A double cannot hold -2^63 - 1, so the bound is -2^63 itself and that single value is refused
  // too.
  if (!std::isfinite(v) || v <= -9223372036854775808.0 || v >= 9223372036854775808.0) return false;
  out = static_cast<int64_t>(std::trunc(v));
  return true;
}
// start + ticks without signed overflow (the time wraps like the 64-bit counter it is).
int64_t AddTicks(int64_t start, int64_t ticks) {
  return static_cast<int64_t>(static_cast<uint64_t>(start) + static_cast<uint64_t>(ticks));
}
// The time of abscissa x (seconds from the start): start + trunc(x * 10^7); false when that does
// not fit a 64-bit count.
bool TimeAt(int64_t start, double x, int64_t& time) {
  int64_t ticks = 0;
  if (!TruncToI64(x * kTicksPerSecond, ticks)) return false;
  time = AddTicks(start, ticks);
  return true;
}
// Seconds between two times, from the signed 64-bit difference.
double SecondsBetween(int64_t from, int64_t to) {
  // The unsigned subtraction cannot overflow, and the cast back to signed makes an earlier `to`
  // negative, which ValueAt relies on to recognise a time before the end of the data.
  return static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(to) - static_cast<uint64_t>(from))) /
         kTicksPerSecond;
}

template <typename I>
HRESULT CreateResult(const CLSID& clsid, REFIID iid, qx::ComPtr<I>& out) {
  // Anything but S_OK counts as no object: other success codes become S_FALSE and whatever was
  // handed out is released. Callers therefore compare with S_OK, since FAILED would let S_FALSE
  // through with an empty pointer.
  const HRESULT hr = CoCreateInstance(clsid, nullptr, kResultContext, iid, out.put_void());
  if (hr != S_OK) {
    out.reset();
    return FAILED(hr) ? hr : S_FALSE;
  }
  return out ? S_OK : E_UNEXPECTED;
}

// A new trend of n points filled by fill(values, times); every status word 0.
template <typename Fill>
HRESULT NewTrend(ULONG n, Fill&& fill, qx::ComPtr<IFloatTrend>& out) {
  // The trend is built in a local pointer and moved out at the very end, so a failure on the way
  // releases it and leaves `out` as it was.
  qx::ComPtr<IFloatTrend> trend;
  if (HRESULT hr = CreateResult(CLSID_FloatTrend, IID_IFloatTrend, trend); hr != S_OK) return hr;
  if (HRESULT hr = trend->Alloc(n); FAILED(hr)) return hr;
  if (n > 0) {
    FLOAT* values = trend->Values();
    int64_t* times = trend->Times();
    LONG* words = trend->Words();
    // The object may come from another server, so its buffers and its size are checked before n
    // elements are written into them.
    if (!values || !times || !words || trend->GetCount() < n) return E_UNEXPECTED;
    if (HRESULT hr = fill(values, times); FAILED(hr)) return hr;
    std::fill(words, words + n, 0);
  }
  out = std::move(trend);
  return S_OK;
}

}  // namespace

// Both regression class ids create the same class and differ in the id passed to it, so a change
// to TRegressionCalc affects both.
HRESULT CreateLinearRegressionCalc(IUnknown* pUnkOuter, TUnknown** ppObj) {
  if (!ppObj) return E_POINTER;
  *ppObj = new (std::nothrow) TRegressionCalc(pUnkOuter, CLSID_LinearRegressionCalc);
  return *ppObj ? S_OK : E_OUTOFMEMORY;
}

HRESULT CreateExpRegressionCalc(IUnknown* pUnkOuter, TUnknown** ppObj) {
  if (!ppObj) return E_POINTER;
  *ppObj = new (std::nothrow) TRegressionCalc(pUnkOuter, CLSID_ExpRegressionCalc);
  return *ppObj ? S_OK : E_OUTOFMEMORY;
}

HRESULT TRegressionCalc::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_ITrendCalculation) return ReturnInterface(static_cast<ITrendCalculation*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

void TRegressionCalc::FinalRelease() {
  // The input trend is held between calls so that it can be rendered again; its reference is
  // dropped before the base class finishes the teardown.
  trend_.reset();
  TUnknownT::FinalRelease();
}

// With a trend, keeps it and fits it; with null, renders the kept fit again. A null ppResult gives
// the outcome without a rendering. S_FALSE still delivers the line: it reports too few points or,
// for a new fit, figures outside the accepted range.
HRESULT TRegressionCalc::Calculate(IUnknown* pTrend, IUnknown* pParams, ULONG dwCount, IFloatTrend** ppResult) {
  if (ppResult) *ppResult = nullptr;
  // The evenly spaced rendering divides by dwCount - 1, so a single point is refused, but just
  // when a rendering is wanted.
  if (ppResult && dwCount == 1) return E_INVALIDARG;
  if (!pParams) return E_INVALIDARG;
  {
    // Element 0 is the threshold and element 1 the minimum point count, truncated, so 5.9 gives 5.
    // Both are stored before the trend is looked at and stay changed even when a later step fails.
    qx::ComPtr<IFloatArray> params;
    if (FAILED(pParams->QueryInterface(IID_IFloatArray, params.put_void())) || !params) return E_INVALIDARG;
    if (params->GetCount() != 2 || !params->Ary()) return E_INVALIDARG;
    const float threshold = params->Ary()[0];
    int32_t minPoints = 0;
    if (!TruncToI32(params->Ary()[1], minPoints)) return E_INVALIDARG;
    settings_.SetThreshold(threshold);
    settings_.SetMinPoints(minPoints);
  }

  const bool newFit = pTrend != nullptr;
  if (newFit) {
    // Cleared before the new trend is checked, so after a failed fit span_ is 0 and
    // PrepareForecast refuses to extrapolate from older data.
    span_ = limit_ = horizon_ = 0;
    qx::ComPtr<IFloatTrend> trend;
    if (FAILED(pTrend->QueryInterface(IID_IFloatTrend, trend.put_void())) || !trend) return E_FAIL;
    trend_ = std::move(trend);
  } else if (!trend_) {
    return E_FAIL;
  }

  const ULONG n = trend_->GetCount();
  if (n <= 1) return E_FAIL;
  // The cast makes a negative minimum huge (-1 becomes 4294967295), so it gives S_FALSE. The fit
  // goes on regardless; too few points affect the return code alone.
  HRESULT outcome = n < static_cast<ULONG>(settings_.GetMinPoints()) ? S_FALSE : S_OK;
  const FLOAT* values = trend_->Values();
  const int64_t* times = trend_->Times();
  if (!values || !times) return E_FAIL;

  std::vector<float> x(n);
  // Abscissae are seconds from the first point, because a float has about seven significant digits
  // and could not tell neighbouring absolute times apart.
  for (ULONG i = 0; i < n; ++i) x[i] = static_cast<float>(SecondsBetween(times[0], times[i]));
  uint32_t span = 0;
  if (!TruncToU32(x[n - 1], span)) return E_INVALIDARG;
  // The span is in whole seconds, so data covering less than one second ends here as well as data
  // at a single time.
  if (span == 0) return E_FAIL;
  start_ = times[0];
  span_ = span;

  if (newFit) {
    // The mean and Sxx are kept next to the fit because PrepareForecast derives the limit of
    // extrapolation from them.
    const float inverseN = 1.0f / static_cast<float>(n);
    float meanX = 0;
    for (ULONG i = 0; i < n; ++i) meanX += inverseN * x[i];
    float sxx = 0;
    for (ULONG i = 0; i < n; ++i) sxx += (x[i] - meanX) * (x[i] - meanX);
    const float* regressors[] = {x.data()};
    tagCalcRegRes fit{};
    // The result needs no check: K is 2, n is at least 2 by now, and both pointers are set.
    LeastSquaresFit(2, regressors, values, n, fit);
    meanX_ = meanX;
    sxx_ = sxx;
    result_ = fit;
    a0_ = fit.Coef[0];
    a1_ = fit.Coef[1];
    // The fit is already stored when its figures are judged. Three points 1, 2, 4 at equal steps
    // have a DW of 3 and give S_FALSE, yet can be rendered and extrapolated. Rendering again with
    // a null trend skips this test.
    if (fit.F > 1000.0f || fit.R > 1.0f || fit.DW < 1.5f || fit.DW > 2.5f) outcome = S_FALSE;
  }

  if (!ppResult) return outcome;
  const float a0 = a0_, a1 = a1_;
  const int64_t start = start_;
  qx::ComPtr<IFloatTrend> rendered;
  HRESULT hr = S_OK;
  // Count 0 gives one fitted value per input point at that point's own time; the other counts
  // ignore the spacing of the input.
  if (dwCount == 0) {
    hr = NewTrend(
        n,
        [&](FLOAT* v, int64_t* t) {
          for (ULONG i = 0; i < n; ++i) {
            v[i] = a0 + a1 * x[i];
            t[i] = times[i];
          }
          return S_OK;
        },
        rendered);
  } else if (dwCount == 2) {
    const int64_t first = times[0], last = times[n - 1];
    const float xLast = x[n - 1];
    hr = NewTrend(
        2,
        [&](FLOAT* v, int64_t* t) {
          v[0] = a0;
          t[0] = first;
          v[1] = a1 * xLast + a0;
          t[1] = last;
          return S_OK;
        },
        rendered);
  } else {
    // dwCount points enclose dwCount - 1 steps: 20 s and 5 points give a step of 5 s and abscissae
    // 0, 5, 10, 15 and 20.
    const float delta = x[n - 1] / static_cast<float>(dwCount - 1);
    hr = NewTrend(
        dwCount,
        [&](FLOAT* v, int64_t* t) {
          for (ULONG j = 0; j < dwCount; ++j) {
            const float tau = static_cast<float>(j) * delta;
            v[j] = tau * a1 + a0;
            if (!TimeAt(start, tau, t[j])) return E_INVALIDARG;
          }
          return S_OK;
        },
        rendered);
  }
  // S_FALSE from a creation must leave here too, since `rendered` is empty then; *ppResult is
  // still null from the start.
  if (hr != S_OK) return hr;
  *ppResult = rendered.detach();
  return outcome;
}

// Merges the parameters with the kept ones and derives limit_ and horizon_ for Forecast and
// ValueAt. It works on copies, so a refused call changes no member.
HRESULT TRegressionCalc::PrepareForecast(float p1, float p2, float p3) {
  if (span_ == 0 || !trend_) return E_FAIL;
  float newP1 = p1_, newP2 = p2_, newP3 = p3_;
  bool changed = false;
  auto take = [&changed](float p, float& kept) {
    // Zero means "keep the previous value", so a parameter cannot be set back to zero through this
    // call.
    if (p != 0 && p != kept) {
      kept = p;
      changed = true;
    }
  };
  take(p1, newP1);
  take(p2, newP2);
  take(p3, newP3);

  uint32_t limit = limit_;
  if (changed) {
    // The abscissa at which 1/N + (x - mean)^2 / Sxx reaches P2; none below 1/N.
    const float inverseN = 1.0f / static_cast<float>(trend_->GetCount());
    // For x = 0, 10, 20 the mean is 10 and Sxx 200; P2 = 0.84 gives (0.84 - 0.333) * 200 = 101.3,
    // whose root 10.07 puts the limit at 20.
    const float radicand = (newP2 - inverseN) * sxx_;
    // Written as a negation so that a NaN is refused along with negative values.
    if (!(radicand >= 0)) return E_INVALIDARG;
    if (!TruncToU32(meanX_ + std::sqrt(radicand), limit)) return E_INVALIDARG;
  } else if (limit_ == 0) {
    return E_INVALIDARG;
  }
  // P3 is a fraction of the span: 100 s and 0.4 give a horizon of 40 s, cut to the limit below.
  const float reach = static_cast<float>(span_) * newP3;
  uint32_t horizon = 0;
  if (std::isnan(reach) || reach <= -1.0f) return E_INVALIDARG;
  // A horizon too long for 32 bits is beyond the limit as well.
  if (!TruncToU32(reach, horizon)) horizon = limit;
  if (limit < horizon) horizon = limit;

  // Members are written from here on, after the last check that can refuse the call.
  p1_ = newP1;
  p2_ = newP2;
  p3_ = newP3;
  limit_ = limit;
  horizon_ = horizon;
  return S_OK;
}

HRESULT TRegressionCalc::Forecast(FLOAT fP1, FLOAT fP2, FLOAT fP3, ULONG dwCount, LONG, LONG* pLimit,
                                  IFloatTrend** ppResult, uint64_t) {
  if (ppResult) *ppResult = nullptr;
  // Runs before the count is checked, so even a call refused for count 0 or 1 has stored its
  // parameters and reported the limit. A caller can use that to set the limit without asking for a
  // trend.
  if (HRESULT hr = PrepareForecast(fP1, fP2, fP3); FAILED(hr)) return hr;
  if (pLimit) *pLimit = static_cast<LONG>(limit_);
  if (dwCount == 0) return E_NOTIMPL;
  if (dwCount == 1) return E_INVALIDARG;
  if (!ppResult) return S_OK;

  const float a0 = a0_, a1 = a1_;
  const int64_t start = start_;
  const double span = span_, horizon = horizon_;
  qx::ComPtr<IFloatTrend> forecast;
  HRESULT hr = S_OK;
  if (dwCount == 2) {
    hr = NewTrend(
        2,
        [&](FLOAT* v, int64_t* t) {
          // The forecast starts at the whole-second span, so for data ending at 20.7 s the first
          // point lies at 20 s.
          const double ends[2] = {span, span + horizon};
          for (int j = 0; j < 2; ++j) {
            v[j] = static_cast<float>(ends[j]) * a1 + a0;
            if (!TimeAt(start, ends[j], t[j])) return E_INVALIDARG;
          }
          return S_OK;
        },
        forecast);
  } else {
    // A horizon of 40 s and 5 points give steps of 10 s, with both the end of the data and the
    // horizon included.
    const float step = static_cast<float>(horizon) / static_cast<float>(dwCount - 1);
    hr = NewTrend(
        dwCount,
        [&](FLOAT* v, int64_t* t) {
          for (ULONG j = 0; j < dwCount; ++j) {
            const float x = static_cast<float>(span) + static_cast<float>(j) * step;
            v[j] = x * a1 + a0;
            if (!TimeAt(start, x, t[j])) return E_INVALIDARG;
          }
          return S_OK;
        },
        forecast);
  }
  if (hr != S_OK) return hr;
  *ppResult = forecast.detach();
  return S_OK;
}

HRESULT TRegressionCalc::ValueAt(FLOAT fP1, FLOAT fP2, IUnknown* pTime, IFloatScalar** ppResult, uint64_t) {
  if (ppResult) *ppResult = nullptr;
  // Passing p3_ back keeps the horizon fraction, while P1 and P2 may still move the limit.
  if (HRESULT hr = PrepareForecast(fP1, fP2, p3_); FAILED(hr)) return hr;
  if (!pTime) return E_INVALIDARG;
  qx::ComPtr<ITimeScalar> time;
  if (HRESULT hr = pTime->QueryInterface(IID_ITimeScalar, time.put_void()); FAILED(hr)) return hr;
  if (!time) return E_NOINTERFACE;
  // Whole seconds past the end of the data; a time before the end, or too far for 32 bits, lies
  // beyond the limit.
  const double past = std::trunc(SecondsBetween(start_, static_cast<int64_t>(time->GetValue())) - span_);
  uint32_t d = 0;
  // Data of 20 s and a time 30.5 s from the start give past = 10.5, truncated to 10, which is then
  // compared with limit_.
  const HRESULT outcome = (past < 0 || !TruncToU32(past, d) || d > limit_) ? S_FALSE : S_OK;
  if (!ppResult) return outcome;
  qx::ComPtr<IFloatScalar> scalar;
  if (HRESULT hr = CreateResult(CLSID_FloatScalar, IID_IFloatScalar, scalar); hr != S_OK) return hr;
  // The line is evaluated for S_FALSE too, at the truncated second: 30.5 s from the start is read
  // at x = 30.
  const float x = static_cast<float>(static_cast<double>(span_) + past);
  if (HRESULT hr = scalar->SetValue(result_.Coef[0] + result_.Coef[1] * x); FAILED(hr)) return hr;
  *ppResult = scalar.detach();
  return outcome;
}

HRESULT TRegressionCalc::TimeToLevel(LONG, FLOAT fLevel, IFloatArray** ppResult) {
  if (!ppResult) return E_POINTER;
  *ppResult = nullptr;
  // A flat line has no single crossing time, and the division below would fail; before the first
  // fit the slope is zero as well.
  if (a1_ == 0) return E_FAIL;
  // Solves level = a0 + a1 * tau in seconds from the first point: a0 = 1, a1 = 0.1 and level 4
  // give 30.
  const float tau = (fLevel - a0_) / a1_;
  qx::ComPtr<IFloatArray> array;
  if (HRESULT hr = CreateResult(CLSID_FloatArray, IID_IFloatArray, array); hr != S_OK) return hr;
  if (HRESULT hr = array->Alloc(3); FAILED(hr)) return hr;
  if (array->GetCount() < 3 || !array->Ary()) return E_UNEXPECTED;
  array->Ary()[0] = tau;
  array->Ary()[1] = 0;
  array->Ary()[2] = 0;
  // A level reached beyond the limit of extrapolation (or too far for 32 bits) gives S_FALSE.
  uint32_t whole = 0;
  // While limit_ is 0 no limit is known and the answer is S_OK. Once it is set, a crossing a
  // second or more before the start does not convert and gives S_FALSE.
  const HRESULT outcome = (limit_ != 0 && (!TruncToU32(tau, whole) || limit_ < whole)) ? S_FALSE : S_OK;
  *ppResult = array.detach();
  return outcome;
}

}  // namespace curvemath
