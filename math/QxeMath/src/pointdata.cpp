// The point-data calculator: one waveform with its rotation frequencies, a lazily computed
// spectrum and values of both, every calculation one of the library's exports.
//
// Locking: the calculator's fields are guarded by its own mutex; the arrays it hands out are
// read and written only through their own locked operations (whole copies taken under the
// array's lock), so a client that changes them on another thread meanwhile can make a result
// stale but never makes the calculator read freed or foreign memory. Lock order: calculator,
// then array; arrays never call back.
#include <cmath>
#include <new>
#include <string>
#include <utility>

#include "QxeMath/exports.h"
#include "ZeltDict_AutomationObjects/ZeltDict_AutomationObjects.h"
#include "objects.h"
#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qx/module.h"
#include "qx/resource.h"

namespace qxe {
namespace {

constexpr uint32_t kPointUnitVelocity = 102;  // mm/s
constexpr uint32_t kPointUnitAcceleration = 101;
constexpr uint32_t kPointUnitDisplacement = 103;  // µm
constexpr LANGID kPointDefaultLanguage = 1049;
constexpr size_t kPointMessageMax = 1024;

// The array behind an interface pointer this library created.
FloatParamArray* newPointArray(HRESULT& hr) {
  void* p = nullptr;
  hr = createFloatParamArray(nullptr, IID_IQxeFloatParamArray, &p);
  if (FAILED(hr)) return nullptr;
  return static_cast<FloatParamArray*>(static_cast<IQxeFloatParamArray*>(p));
}

// The text of a message of this library in one language, at most 1024 characters; empty when
// the language has none.
std::u16string pointMessage(DWORD id, LANGID language) {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&createPointData), &self))
    return {};
  LPWSTR buffer = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS |
                                     FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                 self, id, language, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::u16string text;
  if (buffer) {
    text.assign(buffer, std::min<size_t>(n, kPointMessageMax));
    LocalFree(buffer);
  }
  return text;
}

// Makes an error object (source = name, help file "-", the message) the thread's error information.
void setPointError(const std::u16string& name, DWORD id, LANGID language) {
  qx::ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.put())) || !create) return;
  std::u16string source = name, help = u"-", text = pointMessage(id, language);
  create->SetSource(source.data());
  create->SetHelpFile(help.data());
  create->SetDescription(text.data());
  qx::ComPtr<IErrorInfo> info;
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.put_void()))) SetErrorInfo(0, info.get());
}

// The values of a one-dimensional SAFEARRAY of 4-byte elements with data and at least one element.
bool pointArrayUsable(SAFEARRAY* sa) {
  return sa && SafeArrayGetDim(sa) == 1 && SafeArrayGetElemsize(sa) == 4 && sa->pvData && sa->rgsabound[0].cElements != 0;
}

HRESULT pointArrayValues(SAFEARRAY* sa, std::vector<float>& out) {
  if (!pointArrayUsable(sa)) return E_INVALIDARG;
  void* data = nullptr;
  if (HRESULT hr = SafeArrayAccessData(sa, &data); FAILED(hr)) return hr;
  const ULONG n = sa->rgsabound[0].cElements;
  HRESULT hr = S_OK;
  try {
    out.assign(static_cast<const float*>(data), static_cast<const float*>(data) + n);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  SafeArrayUnaccessData(sa);
  return hr;
}

class PointData final : public qx::DispatchImpl<PointData, IQxePointData>,
                        public IQxePointDataInit,
                        public qx::Aggregatable<PointData>,
                        private QxeLiveObject {
 public:
  explicit PointData(IUnknown* outer) : qx::Aggregatable<PointData>(outer) {}
  ~PointData() {
    for (FloatParamArray* a : {wave_, saved_, spectrum_, envelope_})
      if (a) static_cast<IQxeFloatParamArray*>(a)->Release();
  }

  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) {
    if (riid == IID_IQxePointData) return static_cast<IQxePointData*>(this);
    if (riid == IID_IDispatch) return static_cast<IDispatch*>(this);
    if (riid == IID_IQxePointDataInit) return static_cast<IQxePointDataInit*>(this);
    return nullptr;
  }
  static qx::DispTable<IQxePointData> dispTable();

  HRESULT init() {
    HRESULT hr = S_OK;
    if (!(wave_ = newPointArray(hr))) return hr;
    if (!(saved_ = newPointArray(hr))) return hr;
    if (!(spectrum_ = newPointArray(hr))) return hr;
    try {
      rotations_.reserve(10);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  // ---- IQxePointDataInit ----
  HRESULT LoadWave(SAFEARRAY* sa, FLOAT fUpperFreq) override {
    if (!pointArrayUsable(sa)) return E_INVALIDARG;
    void* data = nullptr;
    if (HRESULT hr = SafeArrayAccessData(sa, &data); FAILED(hr)) return hr;
    HRESULT hr = S_OK;
    {
      std::lock_guard lock(mutex_);
      hr = finishLoad(std::span<const float>(static_cast<const float*>(data), sa->rgsabound[0].cElements), fUpperFreq);
    }
    SafeArrayUnaccessData(sa);
    return hr;
  }
  HRESULT LoadSpectrum(SAFEARRAY* sa) override {
    std::vector<float> values;
    if (HRESULT hr = pointArrayValues(sa, values); FAILED(hr)) return hr;
    std::lock_guard lock(mutex_);
    // The record describes the loaded lines: their count over the wave's band.
    settings_ = spectrumSettingsFor(upper_);
    settings_.Lines = static_cast<int32_t>(values.size());
    spectrum_->assign(std::move(values));
    return S_OK;
  }
  HRESULT LoadRotation(LONG n, FLOAT value, ULONG validity) override {
    if (n < 1) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    return setRotation(n, value, validity);
  }
  HRESULT GenerateTest(LONG k) override {
    std::lock_guard lock(mutex_);
    return generate(k);
  }
  HRESULT SetName(BSTR name) override {
    try {
      std::u16string copy = name ? std::u16string(name, SysStringLen(name)) : std::u16string();
      std::lock_guard lock(mutex_);
      name_.swap(copy);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT SetLanguage(ULONG language) override {
    std::lock_guard lock(mutex_);
    language_ = language;
    return S_OK;
  }

  // ---- IQxePointData ----
  HRESULT SetWave(IDispatch* source, FLOAT fUpperFreq) override {
    if (!source) {
      // The frequency argument is taken as the number of rotations of a test signal; a failed
      // generation is reported, not answered as success.
      const float rotations = std::trunc(fUpperFreq);
      std::lock_guard lock(mutex_);
      if (!(rotations > 0)) return generate(0);  // also NaN
      return generate(rotations >= 2147483648.0f ? 0x7FFFFFFF : static_cast<LONG>(rotations));
    }
    // The source is read before anything changes, so a failing item leaves the calculator as it was.
    qx::ComPtr<IDoubleParamArray> doubles;
    if (HRESULT hr = source->QueryInterface(IID_IDoubleParamArray, doubles.put_void()); FAILED(hr)) return hr;
    LONG n = 0;
    if (HRESULT hr = doubles->count(&n); FAILED(hr)) return hr;
    std::vector<float> values;
    try {
      values.resize(static_cast<size_t>(std::max<LONG>(n, 0)));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    for (LONG i = 0; i < n; ++i) {
      double d = 0;
      if (HRESULT hr = doubles->item(i, &d); FAILED(hr)) return hr;
      values[static_cast<size_t>(i)] = static_cast<float>(d);
    }
    std::lock_guard lock(mutex_);
    return finishLoad(values, fUpperFreq);
  }
  HRESULT SetN(LONG n, FLOAT value) override { return LoadRotation(n, value, ROTVAL_VALIDITY_OK); }
  HRESULT get_Wave(IDispatch** pp) override { return handOut(wave_, pp); }
  HRESULT get_Spectrum(IDispatch** pp) override {
    if (!pp) return E_INVALIDARG;
    {
      std::lock_guard lock(mutex_);
      if (HRESULT hr = ensureSpectrum(); FAILED(hr)) return hr;
    }
    return handOut(spectrum_, pp);
  }
  HRESULT Filter(FLOAT lo, FLOAT hi, VARIANT_BOOL cut, IDispatch** pp) override {
    if (!pp) return E_INVALIDARG;
    if (lo < 0 || hi < 0 || lo > hi) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    std::vector<float> wave, out;
    QxeWaveSettings ws;
    if (HRESULT hr = waveCopy(wave, ws, &out); FAILED(hr)) return hr;
    if (HRESULT hr = ::ConvertAndFilterWave(wave.data(), ws, lo, hi, cut == VARIANT_TRUE ? 2u : 1u, waveUnit_,
                                            out.data());
        FAILED(hr))
      return hr;
    HRESULT hr = S_OK;
    FloatParamArray* result = newPointArray(hr);
    if (!result) return hr;
    result->assign(std::move(out));
    *pp = static_cast<IDispatch*>(result);  // the creation's reference goes to the caller
    return S_OK;
  }
  HRESULT AbsRMS(FLOAT lo, FLOAT hi, FLOAT* p) override {
    if (!p) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    return band(lo, hi, p);
  }
  HRESULT RelHzRMS(FLOAT lb, FLOAT ub, LONG n, FLOAT coeff, FLOAT* p) override {
    return relative(lb, ub, n, coeff, p, false);
  }
  HRESULT RelPercentRMS(FLOAT lb, FLOAT ub, LONG n, FLOAT coeff, FLOAT* p) override {
    return relative(lb, ub, n, coeff, p, true);
  }
  HRESULT Ampl(FLOAT, FLOAT* p) override {
    if (!p) return E_INVALIDARG;
    *p = -1.0f;  // not implemented
    return S_OK;
  }
  HRESULT MaxAmpl(FLOAT, FLOAT, FLOAT* p) override {
    if (!p) return E_INVALIDARG;
    *p = -1.0f;  // not implemented
    return S_OK;
  }
  HRESULT Peak(FLOAT t1, FLOAT t2, FLOAT* p) override { return timeValue(&::CalculateWavePeak, t1, t2, p); }
  HRESULT PkPk(FLOAT t1, FLOAT t2, FLOAT* p) override { return timeValue(&::CalculateWavePkPk, t1, t2, p); }
  HRESULT Crest(FLOAT t1, FLOAT t2, FLOAT* p) override { return timeValue(&::CalculateWaveCrest, t1, t2, p); }
  HRESULT Kurtosis(FLOAT t1, FLOAT t2, FLOAT* p) override { return timeValue(&::CalculateWaveKurtosis, t1, t2, p); }
  HRESULT Skewness(FLOAT t1, FLOAT t2, FLOAT* p) override { return timeValue(&::CalculateWaveSkewness, t1, t2, p); }
  HRESULT get_Average(FLOAT* p) override {
    if (!p) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    if (samples_ <= 0) return E_PENDING;
    std::vector<float> wave;
    QxeWaveSettings ws;
    if (HRESULT hr = waveCopy(wave, ws); FAILED(hr)) return hr;
    long double sum = 0;
    for (int32_t i = 0; i < ws.Samples; ++i) sum += wave[static_cast<size_t>(i)];
    *p = static_cast<float>(sum / ws.Samples);
    return S_OK;
  }
  HRESULT N(LONG n, FLOAT* p) override {
    if (!p || n < 1) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    if (HRESULT hr = checkRotation(n); hr != S_OK) return hr;
    *p = rotations_[static_cast<size_t>(n - 1)].first;
    return S_OK;
  }
  HRESULT EnvelopeSpectrum(FLOAT lo, FLOAT hi, IDispatch** pp) override {
    if (!pp) return E_INVALIDARG;
    if (lo < 0 || hi < 0 || lo > hi) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    HRESULT hr = S_OK;
    if (!envelope_ && !(envelope_ = newPointArray(hr))) return hr;
    std::vector<float> wave, env;
    QxeWaveSettings ws;
    if (hr = waveCopy(wave, ws, &env); FAILED(hr)) return hr;
    if (hr = ::WaveEnvelope(wave.data(), ws, lo, hi, waveUnit_, env.data()); FAILED(hr)) return hr;
    QxeSpectrumSettings s = spectrumSettingsFor(upper_);
    std::vector<float> lines;
    if (hr = computeSpectrum(env.data(), ws, s, lines); FAILED(hr)) return hr;
    envelope_->assign(std::move(lines));
    static_cast<IQxeFloatParamArray*>(envelope_)->AddRef();
    *pp = static_cast<IDispatch*>(envelope_);
    return S_OK;
  }
  HRESULT ApplyDif() override { return inPlace(kPointUnitAcceleration, 0, 0, 0); }
  HRESULT ApplyInt() override { return inPlace(kPointUnitDisplacement, 0, 0, 0); }
  HRESULT ApplyFilter(FLOAT lo, FLOAT hi) override {
    std::lock_guard lock(mutex_);
    return inPlaceLocked(waveUnit_, lo, hi, 1);
  }
  HRESULT Reset() override {
    std::lock_guard lock(mutex_);
    if (wave_->size() == 0) return S_FALSE;
    std::vector<float> saved;
    if (HRESULT hr = saved_->copyOut(saved); FAILED(hr)) return hr;
    wave_->overwrite(saved);
    waveUnit_ = kPointUnitVelocity;  // the saved copy holds the wave as loaded
    spectrum_->empty();
    return S_OK;
  }

 private:
  // ---- under mutex_ ----
  // The common ending of every load: the values become the working wave and its saved copy. A
  // loaded wave is a velocity.
  HRESULT finishLoad(std::span<const float> values, float upper) {
    if (HRESULT hr = wave_->assign(values); FAILED(hr)) return hr;
    if (HRESULT hr = saved_->assign(values); FAILED(hr)) return hr;
    samples_ = static_cast<int32_t>(values.size());
    upper_ = upper;
    waveUnit_ = kPointUnitVelocity;
    spectrum_->empty();
    return S_OK;
  }

  HRESULT setRotation(LONG n, float value, ULONG validity) {
    try {
      if (rotations_.size() < static_cast<size_t>(n)) rotations_.resize(n, {-1.0f, ROTVAL_VALIDITY_UNDEFINED});
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    rotations_[static_cast<size_t>(n - 1)] = {value, validity};
    return S_OK;
  }

  // S_OK for a rotation of validity 0; else its code with error information set.
  HRESULT checkRotation(LONG n) {
    ULONG code = ROTVAL_VALIDITY_OK;
    if (n < 1 || static_cast<size_t>(n) > rotations_.size()) code = ROTVAL_VALIDITY_UNDEFINED;
    else code = rotations_[static_cast<size_t>(n - 1)].second;
    if (code == ROTVAL_VALIDITY_OK) return S_OK;
    setPointError(name_, code, static_cast<LANGID>(language_));
    return static_cast<HRESULT>(code);
  }

  HRESULT generate(LONG k) {
    if (k < 0) k = 0;
    std::vector<float> wave;
    try {
      rotations_.clear();
      rotations_.reserve(static_cast<size_t>(k));
      for (LONG i = 1; i <= k; ++i) rotations_.emplace_back(static_cast<float>(50 + 10 * (i - 1)), ROTVAL_VALIDITY_OK);
      wave.resize(8192);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    constexpr double kStep = 0.0006135923242974945;     // 2 pi / 10240
    constexpr double kFifty = 0.030679616214874725;     // 50 times that
    for (int n = 0; n < 8192; ++n) {
      float s = 0;
      for (LONG j = 1; j <= k; ++j) {
        const float sine = static_cast<float>(std::sin(rotations_[static_cast<size_t>(j - 1)].first * kStep * n));
        s += 6.0f * sine / static_cast<float>(j);
      }
      if (s == 0) s = static_cast<float>(std::sin(n * kFifty));
      wave[static_cast<size_t>(n)] = s;
    }
    return finishLoad(wave, 4000.0f);
  }

  QxeSpectrumSettings spectrumSettingsFor(float upper) const {
    QxeSpectrumSettings s;
    s.UnitType = waveUnit_;
    s.Lines = 0;
    s.HighFrequency = upper;
    s.LowFrequency = lower_;
    s.WindowType = 1;
    s.AverageType = 0;
    s.AverageCount = 0;
    s.Attenuation = 0;
    s.AverageSyncType = 1;
    s.OverlapPercent = 0;
    return s;
  }

  // A copy of the working wave taken under its lock, with the settings of its first
  // min(samples, held) values; E_PENDING when there is none. out, when given, is sized to them.
  HRESULT waveCopy(std::vector<float>& wave, QxeWaveSettings& ws, std::vector<float>* out = nullptr) {
    if (HRESULT hr = wave_->copyOut(wave); FAILED(hr)) return hr;
    const size_t n = std::min(wave.size(), static_cast<size_t>(std::max(samples_, 0)));
    if (n == 0) return E_PENDING;
    ws = QxeWaveSettings{static_cast<int32_t>(waveUnit_), static_cast<int32_t>(n), upper_, lower_};
    if (out) {
      try {
        out->assign(n, 0.0f);
      } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
      }
    }
    return S_OK;
  }

  // The spectrum of values by the sizing call and the computing call.
  static HRESULT computeSpectrum(const float* values, const QxeWaveSettings& ws, QxeSpectrumSettings& s,
                                 std::vector<float>& lines) {
    // A wave the calculation refuses (too short for any line) answers the calculation's failure.
    if (HRESULT hr = ::WaveToSpectrum(values, ws, 1, &s, nullptr); hr != QXE_E_NEEDS_BUFFER)
      return FAILED(hr) ? hr : E_UNEXPECTED;
    if (s.Lines <= 0) return E_UNEXPECTED;
    try {
      lines.assign(static_cast<size_t>(s.Lines), 0.0f);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return ::WaveToSpectrum(values, ws, 1, &s, lines.data());
  }

  // Computes the spectrum of the working wave (under the wave's lock) when the spectrum array
  // holds no lines; the settings record then describes it.
  HRESULT ensureSpectrum() {
    if (spectrum_->size() != 0) return S_OK;
    QxeSpectrumSettings fresh = spectrumSettingsFor(upper_);
    // The lines are computed straight into the spectrum array, under both locks.
    const HRESULT hr = wave_->withValues([&](std::span<const float> wave) -> HRESULT {
      const size_t n = std::min(wave.size(), static_cast<size_t>(std::max(samples_, 0)));
      if (n == 0) return E_PENDING;
      const QxeWaveSettings ws{static_cast<int32_t>(waveUnit_), static_cast<int32_t>(n), upper_, lower_};
      if (HRESULT hr = ::WaveToSpectrum(wave.data(), ws, 1, &fresh, nullptr); hr != QXE_E_NEEDS_BUFFER)
        return FAILED(hr) ? hr : E_UNEXPECTED;
      if (fresh.Lines <= 0) return E_UNEXPECTED;
      return spectrum_->withResized(static_cast<size_t>(fresh.Lines), [&](std::span<float> lines) {
        return ::WaveToSpectrum(wave.data(), ws, 1, &fresh, lines.data());
      });
    });
    if (FAILED(hr)) return hr;
    settings_ = fresh;
    return S_OK;
  }

  // The value of a band of the spectrum (computed first when needed); a band the calculation
  // refuses is its failure, never a value. Lines that the record counts but the array no longer
  // holds read as 0, so no band reads beyond the array.
  HRESULT band(float lo, float hi, FLOAT* p) {
    if (HRESULT hr = ensureSpectrum(); FAILED(hr)) return hr;
    const QxeSpectrumSettings s = settings_;
    float v = 0;
    HRESULT hr = spectrum_->withValues([&](std::span<const float> lines) -> HRESULT {
      if (s.Lines <= 0 || lines.size() >= static_cast<size_t>(s.Lines))
        return ::CalculateSpectrumBand(lines.data(), s, lo, hi, &v);
      std::vector<float> padded;
      try {
        padded.assign(static_cast<size_t>(s.Lines), 0.0f);
      } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
      }
      std::copy(lines.begin(), lines.end(), padded.begin());
      return ::CalculateSpectrumBand(padded.data(), s, lo, hi, &v);
    });
    if (FAILED(hr)) return hr;
    *p = v;
    return S_OK;
  }

  HRESULT relative(float lb, float ub, LONG n, float coeff, FLOAT* p, bool percent) {
    if (!p) return E_INVALIDARG;
    if (lb < 0 || ub < 0 || coeff < 0 || n < 1) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    if (HRESULT hr = checkRotation(n); hr != S_OK) return hr;
    const float a = static_cast<float>(coeff * rotations_[static_cast<size_t>(n - 1)].first);
    return percent ? band(a - lb * a / 100, a + ub * a / 100, p) : band(a - lb, a + ub, p);
  }

  // A statistic of a time window of the working wave: E_PENDING without a wave, and a window
  // the calculation refuses is its failure, never a value.
  using TimeFn = decltype(&::CalculateWavePeak);
  HRESULT timeValue(TimeFn fn, float t1, float t2, FLOAT* p) {
    if (!p) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    std::vector<float> wave;
    HRESULT hr = wave_->copyOut(wave);
    if (FAILED(hr)) return hr;
    const int32_t n = static_cast<int32_t>(std::min(wave.size(), static_cast<size_t>(std::max(samples_, 0))));
    if (n == 0) return E_PENDING;
    const float dt = 0.390625f / upper_;
    if (t2 == 0) t2 = static_cast<float>(samples_ - 1) * dt;
    float v = 0;
    hr = fn(wave.data(), n, dt, t1, t2, &v);
    if (FAILED(hr)) return hr;
    *p = v;
    return S_OK;
  }

  HRESULT inPlace(uint32_t to, float lo, float hi, uint32_t mode) {
    std::lock_guard lock(mutex_);
    return inPlaceLocked(to, lo, hi, mode);
  }
  // Converts the working wave into unit `to` (filtered by mode); the unit follows the data, so the
  // spectra computed afterwards carry it and a second conversion into the same unit changes
  // nothing but the filtering.
  HRESULT inPlaceLocked(uint32_t to, float lo, float hi, uint32_t mode) {
    std::vector<float> wave, out;
    QxeWaveSettings ws;
    if (HRESULT hr = waveCopy(wave, ws, &out); FAILED(hr)) return hr;
    if (HRESULT hr = ::ConvertAndFilterWave(wave.data(), ws, lo, hi, mode, to, out.data()); FAILED(hr)) return hr;
    wave_->overwrite(out);
    waveUnit_ = to;
    spectrum_->empty();
    return S_OK;
  }

  HRESULT handOut(FloatParamArray* a, IDispatch** pp) {
    if (!pp) return E_INVALIDARG;
    static_cast<IQxeFloatParamArray*>(a)->AddRef();
    *pp = static_cast<IDispatch*>(a);
    return S_OK;
  }

  std::mutex mutex_;  // guards every field below (the arrays' contents have their own locks)
  FloatParamArray* wave_ = nullptr;
  FloatParamArray* saved_ = nullptr;
  FloatParamArray* spectrum_ = nullptr;
  FloatParamArray* envelope_ = nullptr;
  uint32_t waveUnit_ = kPointUnitVelocity;  // the unit of the working wave's values
  int32_t samples_ = 0;
  float upper_ = 0;
  float lower_ = 0;
  QxeSpectrumSettings settings_;
  std::vector<std::pair<float, ULONG>> rotations_;
  std::u16string name_;
  ULONG language_ = kPointDefaultLanguage;
};

using PointD = qx::DispBuilder<IQxePointData>;
constexpr auto kPointDataTable =
    qx::makeDispTable<IQxePointData>(
        PointD::method<&IQxePointData::SetWave>(u"SetWave", 0),
        PointD::method<&IQxePointData::SetN>(u"SetN", 1),
        PointD::get<&IQxePointData::get_Wave>(u"Wave", 2),
        PointD::get<&IQxePointData::get_Spectrum>(u"Spectrum", 3),
        PointD::method<&IQxePointData::Filter>(u"Filter", 4)
            .args(qx::arg(u"fLowerFreq"), qx::arg(u"fUpperFreq"), qx::arg(VT_BOOL).named(u"vbCut")),
        PointD::method<&IQxePointData::AbsRMS>(u"AbsRMS", 5),
        PointD::method<&IQxePointData::RelHzRMS>(u"RelHzRMS", 6),
        PointD::method<&IQxePointData::RelPercentRMS>(u"RelPercentRMS", 7),
        PointD::method<&IQxePointData::Ampl>(u"Ampl", 8),
        PointD::method<&IQxePointData::MaxAmpl>(u"MaxAmpl", 9),
        PointD::method<&IQxePointData::Peak>(u"Peak", 10),
        PointD::method<&IQxePointData::PkPk>(u"PkPk", 11),
        PointD::get<&IQxePointData::get_Average>(u"Average", 12),
        PointD::method<&IQxePointData::N>(u"N", 13),
        PointD::method<&IQxePointData::EnvelopeSpectrum>(u"EnvelopeSpectrum", 14),
        PointD::method<&IQxePointData::Crest>(u"Crest", 15),
        PointD::method<&IQxePointData::Kurtosis>(u"Kurtosis", 16),
        PointD::method<&IQxePointData::Skewness>(u"Skewness", 17),
        PointD::method<&IQxePointData::ApplyDif>(u"ApplyDif", 18),
        PointD::method<&IQxePointData::ApplyInt>(u"ApplyInt", 19),
        PointD::method<&IQxePointData::ApplyFilter>(u"ApplyFilter", 20),
        PointD::method<&IQxePointData::Reset>(u"Reset", 21))
        .withTypeInfo(u"IQxePointData");

qx::DispTable<IQxePointData> PointData::dispTable() { return kPointDataTable; }

}  // namespace

HRESULT createPointData(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  PointData* obj = new (std::nothrow) PointData(outer);
  if (!obj) return E_OUTOFMEMORY;
  IUnknown* inner = obj->innerUnknown();
  HRESULT hr = obj->init();
  if (SUCCEEDED(hr)) hr = inner->QueryInterface(riid, ppv);
  inner->Release();
  return hr;
}

const qx::ServerClass kQxeClasses[] = {
    {&CLSID_QxePointData, u"QxeMath.QxePointData.1", u"QxeMath.QxePointData", u"QxePointData Class", u"Both",
     &createPointData},
    {&CLSID_QxeFloatParamArray, u"QxeMath.QxeFloatParamArray.1", u"QxeMath.QxeFloatParamArray",
     u"QxeFloatParamArray Class", u"Both", &createFloatParamArray},
};

std::span<const qx::ServerClass> serverClasses() { return kQxeClasses; }

const qx::ServerInfo& serverInfo() {
  static const qx::ServerInfo info{
      .appId = &APPID_QxeMath,
      .appIdName = u"QxeMath",
      .moduleName = u"QxeMath.DLL",
      .typeLibId = &LIBID_QxeMathLib,
      .typeLibVersion = u"1.0",
      .typeLibName = u"QxeMath 1.0 Type Library",
      .programmable = true,
      .liveObjects = &qxeLiveObjects,
  };
  return info;
}

}  // namespace qxe
