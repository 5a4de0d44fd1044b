// The exported functions of ZeltDict_Math: each reads its data objects and property objects,
// runs the kernel of qxmath and hands out new value objects. No state is kept between calls.
#include <cmath>
#include <new>
#include <span>
#include <vector>

#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltDict_DomainObjects/states.h"
#include "ZeltDict_DomainObjects/wave.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/module.h"
#include "qxmath/bands.h"
#include "qxmath/cepstrum.h"
#include "qxmath/filter.h"
#include "qxmath/orbit.h"
#include "qxmath/spectrum.h"
#include "qxmath/statistics.h"
#include "qxmath/units.h"

// Lets C callers run signal calculations on COM objects. A typical call checks its pointers,
// copies the property object's values into a plain struct, views the float array as a span and
// passes both to a qxmath kernel. The result then goes into a new FloatArray or FloatScalar whose
// single reference passes to the caller. Steps that can fail return their HRESULT at once, and
// smart pointers release whatever was made so far. WaveCentring and ConvertUnits can also change
// the caller's own data in place.
#define ZDM_EXPORT extern "C" QX_EXPORT

namespace {

using qxmath::Flavour;
// Goes to the kernel calls that take a flavour. The filter, envelope, unit-checked whole-wave
// statistics and similar overloads without that parameter do not depend on it.
constexpr Flavour kZelt = Flavour::ZeltDict;
// With both flags COM may create the value objects from a DLL in this process or from a separate
// local server.
constexpr DWORD kContext = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER;

// The values of a float array (a null pointer with a count is refused).
HRESULT valuesOf(IFloatArray* a, std::span<float>& out) {
  // The span is a view of the array's own storage, not a copy, and holds no reference. The array
  // must stay alive and keep its size while the span is in use, and a write through the span
  // changes the caller's object, which ConvertUnits relies on.
  if (!a) return E_INVALIDARG;
  const ULONG n = a->GetCount();
  // The storage is asked for only when there are elements, so an empty array succeeds with an
  // empty span. Callers that need data must test the size themselves or leave that to the kernel.
  float* p = n ? a->Ary() : nullptr;
  if (n && !p) return E_INVALIDARG;
  out = std::span<float>(p, n);
  return S_OK;
}

// The value of an enumeration property: get(&object) is called, the object read and released.
template <typename Enum, typename Get>
HRESULT enumValue(Get&& get, int32_t& value) {
  Enum* e = nullptr;
  const HRESULT getter = get(&e);
  // Ownership is taken before the getter's result is looked at, so the object is released on every
  // return below, even when a failing getter has set the pointer.
  const qx::ComPtr<Enum> own = qx::ComPtr<Enum>::attach(e);
  if (FAILED(getter)) return getter;
  // A getter may report success and still give no object; without this test the next call would go
  // through a null pointer.
  if (!e) return E_INVALIDARG;
  ULONG v = 0;
  if (HRESULT hr = e->OLE_GetValue(&v); FAILED(hr)) return hr;
  value = static_cast<int32_t>(v);
  return S_OK;
}

// Plain copy of a wave property object, filled by readWave. The sample count stays signed and is
// not range-checked there, so each user must test it before casting it to size_t. The low
// frequency stays 0 unless it was asked for and the object offers it.
struct WaveInfo {
  int32_t unit = 0;
  LONG samples = 0;
  float high = 0, low = 0, dt = 0, length = 0;
};

// Every getter's failure ends the call with it. The low frequency (of IZeltDict_WaveProp2, when
// the object has it) is read only where the wave's band is used.
HRESULT readWave(IZeltDict_WaveProp* w, WaveInfo& info, bool withLow = false) {
  if (!w) return E_INVALIDARG;
  if (HRESULT hr = enumValue<IEN_UNIT_TYPES>([&](IEN_UNIT_TYPES** p) { return w->get_UnitType(p); }, info.unit);
      FAILED(hr))
    return hr;
  if (HRESULT hr = w->get_Samples(&info.samples); FAILED(hr)) return hr;
  if (HRESULT hr = w->get_HighFrequency(&info.high); FAILED(hr)) return hr;
  if (HRESULT hr = w->Dt(&info.dt); FAILED(hr)) return hr;
  if (HRESULT hr = w->T(&info.length); FAILED(hr)) return hr;
  // An object without the second interface is not an error: the low frequency then keeps its 0.
  // Once the interface is there, though, a failing getter ends the call like the others.
  qx::ComPtr<IZeltDict_WaveProp2> w2;
  if (withLow && SUCCEEDED(w->QueryInterface(IID_IZeltDict_WaveProp2, w2.put_void())) && w2)
    if (HRESULT hr = w2->get_LowFrequency(&info.low); FAILED(hr)) return hr;
  return S_OK;
}

// Copies the spectrum settings, including those of the separate averaging object, into one struct.
// Values are not range-checked here, so callers test Lines before using it as a size. After a
// failure the struct may be half filled and must not be used.
HRESULT readSpectrum(IZeltDict_SpectrumProp* s, qxmath::SpectrumSettings& out) {
  if (!s) return E_INVALIDARG;
  // Clears anything left from an earlier use, so a field not read below holds its default.
  out = {};
  int32_t unit = 0, window = 0, averageType = 0;
  if (HRESULT hr = enumValue<IEN_UNIT_TYPES>([&](IEN_UNIT_TYPES** p) { return s->get_UnitType(p); }, unit); FAILED(hr))
    return hr;
  out.UnitType = static_cast<uint32_t>(unit);
  LONG lines = 0;
  if (HRESULT hr = s->get_Lines(&lines); FAILED(hr)) return hr;
  out.Lines = lines;
  if (HRESULT hr = s->get_HighFrequency(&out.HighFrequency); FAILED(hr)) return hr;
  if (HRESULT hr = s->get_LowFrequency(&out.LowFrequency); FAILED(hr)) return hr;
  if (HRESULT hr = enumValue<IEN_WINDOW_TYPE>([&](IEN_WINDOW_TYPE** p) { return s->get_WindowType(p); }, window);
      FAILED(hr))
    return hr;
  out.WindowType = static_cast<uint32_t>(window);
  // The averaging settings live in an object of their own; this pointer keeps it alive until its
  // four values are read.
  qx::ComPtr<IZeltDict_Averaging> avg;
  if (HRESULT hr = s->get_Averaging(avg.put()); FAILED(hr)) return hr;
  if (!avg) return E_INVALIDARG;
  if (HRESULT hr = enumValue<IEN_AVERAGE_TYPE>([&](IEN_AVERAGE_TYPE** p) { return avg->get_AverageType(p); },
                                                averageType);
      FAILED(hr))
    return hr;
  out.AverageType = averageType;
  LONG count = 0, overlap = 0;
  if (HRESULT hr = avg->get_AverageCount(&count); FAILED(hr)) return hr;
  if (HRESULT hr = avg->get_Attenuation(&out.Attenuation); FAILED(hr)) return hr;
  if (HRESULT hr = avg->get_OverlapPercent(&overlap); FAILED(hr)) return hr;
  out.AverageCount = count;
  out.OverlapPercent = static_cast<uint32_t>(overlap);
  return S_OK;
}

// The wave's first Samples values; an array holding fewer is refused.
HRESULT samplesOf(IFloatArray* wave, const WaveInfo& info, std::span<float>& out) {
  std::span<float> all;
  if (HRESULT hr = valuesOf(wave, all); FAILED(hr)) return hr;
  // The sign is tested first, because a negative count cast to size_t would become huge. With
  // Samples 1024, an array of 1500 values gives its first 1024, while an array of 1000 is refused.
  if (info.samples <= 0 || all.size() < static_cast<size_t>(info.samples)) return E_INVALIDARG;
  out = all.first(static_cast<size_t>(info.samples));
  return S_OK;
}

// A new float array of count values.
HRESULT newArray(size_t count, qx::ComPtr<IFloatArray>& a) {
  // Alloc takes a 32-bit count, so a larger size would be cut by the cast and give an array that
  // is too short.
  if (count > 0xFFFFFFFFu) return E_OUTOFMEMORY;
  if (HRESULT hr = CoCreateInstance(CLSID_FloatArray, nullptr, kContext, IID_IFloatArray, a.put_void()); FAILED(hr))
    return hr;
  if (!a) return E_UNEXPECTED;
  if (HRESULT hr = a->Alloc(static_cast<ULONG>(count)); FAILED(hr)) return hr;
  // Callers write count floats through Ary without checking again, so storage and size are
  // confirmed here. A count of 0 skips the test, as an empty array may have no storage.
  if (count && (!a->Ary() || a->GetCount() < count)) return E_OUTOFMEMORY;
  return S_OK;
}

// A new float array holding values, handed out through out (the caller owns the one reference).
HRESULT handOutArray(std::span<const float> values, IFloatArray** out) {
  // The local pointer owns the array until the copy is done. If any step fails it releases the
  // array and the caller's pointer is left untouched.
  qx::ComPtr<IFloatArray> a;
  if (HRESULT hr = newArray(values.size(), a); FAILED(hr)) return hr;
  if (!values.empty()) std::copy(values.begin(), values.end(), a->Ary());
  *out = a.detach();
  return S_OK;
}

// Leaves the scalar in the caller's smart pointer instead of handing it out, so functions with
// several results can make them all before giving any away. If SetValue fails, that pointer still
// releases the object.
HRESULT newScalar(float value, qx::ComPtr<IFloatScalar>& s) {
  if (HRESULT hr = CoCreateInstance(CLSID_FloatScalar, nullptr, kContext, IID_IFloatScalar, s.put_void()); FAILED(hr))
    return hr;
  if (!s) return E_UNEXPECTED;
  return s->SetValue(value);
}

// For functions with one result: out is written only after the scalar exists and holds its value.
HRESULT handOutScalar(float value, IFloatScalar** out) {
  qx::ComPtr<IFloatScalar> s;
  if (HRESULT hr = newScalar(value, s); FAILED(hr)) return hr;
  *out = s.detach();
  return S_OK;
}

// Runs body and turns an escaping exception into an HRESULT.
template <typename F>
HRESULT guarded(F&& body) noexcept {
  // The exports have C linkage and their callers expect an HRESULT, so no C++ exception may leave.
  // The vectors sized from input data can throw bad_alloc, which is caught first to keep its own
  // code; the catch-all would otherwise report it as unexpected.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Shared body of the exports that take t1 and t2. The array must hold exactly Samples values,
// which is stricter than samplesOf: with Samples 1024, an array of 1500 is refused here but
// accepted by WaveToSpectrum. The limits t1 and t2 are not checked here; the kernel gets them
// along with the time step and length.
HRESULT windowedStatistic(IFloatArray* wave, IZeltDict_WaveProp* props, float t1, float t2,
                          qxmath::WaveStatistic what, IFloatScalar** out) {
  return guarded([&] {
    if (!wave || !props || !out) return E_INVALIDARG;
    WaveInfo info;
    if (HRESULT hr = readWave(props, info); FAILED(hr)) return hr;
    std::span<float> all;
    if (HRESULT hr = valuesOf(wave, all); FAILED(hr)) return hr;
    // The settings must describe the given wave.
    if (info.samples <= 0 || all.size() != static_cast<size_t>(info.samples)) return E_INVALIDARG;
    float v = 0;
    if (HRESULT hr = qxmath::CalculateWaveStatistic(kZelt, all, info.dt, info.length, t1, t2, what, v); FAILED(hr))
      return hr;
    return handOutScalar(v, out);
  });
}

// Works without a property object, so there is no sample count to compare and the whole array is
// used. An empty array is passed on, and the kernel decides what it returns.
HRESULT wholeStatistic(IFloatArray* wave, qxmath::WaveStatistic what, IFloatScalar** out) {
  return guarded([&] {
    if (!wave || !out) return E_INVALIDARG;
    std::span<float> all;
    if (HRESULT hr = valuesOf(wave, all); FAILED(hr)) return hr;
    float v = 0;
    if (HRESULT hr = qxmath::CalculateWaveStatistic(all, what, v); FAILED(hr)) return hr;
    return handOutScalar(v, out);
  });
}

// The lines of a spectrum and the band and peak settings of its property object.
HRESULT lineModelOf(IZeltDict_SpectrumProp* props, qxmath::SpectrumSettings& ss, qxmath::SpectrumLineModel& m) {
  if (HRESULT hr = readSpectrum(props, ss); FAILED(hr)) return hr;
  // The members are filled by position, high frequency before low. Both are floats, so swapping
  // them would still compile and would turn the band round.
  m = {ss.Lines, ss.HighFrequency, ss.LowFrequency, ss.WindowType};
  return S_OK;
}

}  // namespace

// The library's entry: nothing to set up or tear down.
ZDM_EXPORT BOOL DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

// Works in two stages: PlanSpectrum tells how many lines the settings give, then the kernel writes
// that many into an array of exactly that size. Both calls must get the same samples, settings and
// band flag, or the plan would not fit the result.
ZDM_EXPORT HRESULT WaveToSpectrum(IFloatArray* wave, IZeltDict_WaveProp* waveProps, IZeltDict_SpectrumProp* specProps,
                                  IFloatArray** out, BYTE useWaveBand, qxmath::SpectrumInfo* info) {
  // Cleared before the arguments are checked, so a caller that passes info finds an empty report
  // after any failure, not old values.
  if (info) *info = {};
  return guarded([&] {
    if (!wave || !waveProps || !specProps || !out) return E_INVALIDARG;
    WaveInfo wi;
    // The low frequency is read only when the wave's band is in use; otherwise it goes into the
    // wave settings as 0.
    if (HRESULT hr = readWave(waveProps, wi, useWaveBand != 0); FAILED(hr)) return hr;
    qxmath::SpectrumSettings ss;
    if (HRESULT hr = readSpectrum(specProps, ss); FAILED(hr)) return hr;
    std::span<float> samples;
    if (HRESULT hr = samplesOf(wave, wi, samples); FAILED(hr)) return hr;
    const qxmath::WaveSettings ws{wi.unit, wi.samples, wi.high, wi.low};
    // The lines are computed straight into the result array, which is handed out only on success.
    qxmath::SpectrumPlan plan;
    if (HRESULT hr = qxmath::PlanSpectrum(kZelt, samples, ws, ss, useWaveBand != 0, plan); FAILED(hr)) return hr;
    qx::ComPtr<IFloatArray> result;
    if (HRESULT hr = newArray(static_cast<size_t>(plan.lines), result); FAILED(hr)) return hr;
    // The report is collected locally and copied to info only after the kernel has succeeded.
    qxmath::SpectrumInfo report;
    const HRESULT hr = qxmath::WaveToSpectrum(kZelt, samples, ws, useWaveBand != 0, ss,
                                              std::span<float>(result->Ary(), static_cast<size_t>(plan.lines)),
                                              &report);
    if (FAILED(hr)) return hr;
    *out = result.detach();
    if (info) *info = report;
    // The kernel's own code is returned instead of a plain S_OK, so a success code that differs
    // from S_OK still reaches the caller.
    return hr;
  });
}

ZDM_EXPORT HRESULT CalculateSpectrumBand(IFloatArray* spectrum, IZeltDict_SpectrumProp* props, float upper, float lower,
                                         IFloatScalar** out) {
  return guarded([&] {
    if (!spectrum || !props || !out) return E_INVALIDARG;
    qxmath::SpectrumSettings ss;
    qxmath::SpectrumLineModel m;
    if (HRESULT hr = lineModelOf(props, ss, m); FAILED(hr)) return hr;
    std::span<float> lines;
    if (HRESULT hr = valuesOf(spectrum, lines); FAILED(hr)) return hr;
    float v = 0;
    // The export takes the upper limit first but the kernel takes the lower one first, so the two
    // change places here. The array size is not compared with Lines at this point; the kernel
    // receives both.
    const HRESULT result = qxmath::CalculateSpectrumBand(kZelt, lines, m, lower, upper, v);
    if (FAILED(result)) return result;
    if (HRESULT hr = handOutScalar(v, out); FAILED(hr)) return hr;
    // Keeps the kernel's success code, which would be lost if the code from handOutScalar were
    // returned.
    return result;
  });
}

ZDM_EXPORT HRESULT ConvertSpectrumSVA(IFloatArray* spectrum, IZeltDict_SpectrumProp* props, LONG toUnit,
                                      IFloatArray** out) {
  return guarded([&] {
    if (!spectrum || !props || !out) return E_INVALIDARG;
    qxmath::SpectrumSettings ss;
    if (HRESULT hr = readSpectrum(props, ss); FAILED(hr)) return hr;
    std::span<float> lines;
    if (HRESULT hr = valuesOf(spectrum, lines); FAILED(hr)) return hr;
    // The array must match Lines exactly: 800 lines need 800 values. Zero lines with an empty
    // array pass and lead to an empty result array.
    if (ss.Lines < 0 || lines.size() != static_cast<size_t>(ss.Lines)) return E_INVALIDARG;
    // Converted straight into the result array, which is handed out only on success.
    qx::ComPtr<IFloatArray> result;
    if (HRESULT hr = newArray(lines.size(), result); FAILED(hr)) return hr;
    // Source and target are separate arrays, so the caller's spectrum is not changed.
    if (HRESULT hr = qxmath::ConvertSpectrumUnits(lines, std::span<float>(result->Ary(), lines.size()),
                                                  ss.LowFrequency, ss.HighFrequency,
                                                  static_cast<int32_t>(ss.UnitType), toUnit, kZelt);
        FAILED(hr))
      return hr;
    *out = result.detach();
    return S_OK;
  });
}

ZDM_EXPORT HRESULT ConvertAndFilterWave(IFloatArray* wave, IZeltDict_WaveProp* props, float low, float high, LONG mode,
                                        LONG toUnit, IFloatArray** out) {
  return guarded([&] {
    // A negative mode is refused before the cast to unsigned below, where -1 would turn into
    // 4294967295.
    if (!wave || !props || !out || mode < 0) return E_INVALIDARG;
    WaveInfo wi;
    if (HRESULT hr = readWave(props, wi); FAILED(hr)) return hr;
    std::span<float> samples;
    if (HRESULT hr = samplesOf(wave, wi, samples); FAILED(hr)) return hr;
    // Sized by the samples in use, not by the input array: with Samples 1024 and 1500 values
    // given, the result has 1024.
    std::vector<float> result(samples.size());
    if (HRESULT hr = qxmath::ConvertAndFilterWave(samples, wi.dt, wi.unit, toUnit, low, high,
                                                  static_cast<uint32_t>(mode), result);
        FAILED(hr))
      return hr;
    return handOutArray(result, out);
  });
}

// Changes the caller's buffer in place and creates no object. The buffer must hold at least count
// floats, which cannot be checked from a bare pointer. A null pointer or a count of 0 does nothing
// and still returns S_OK.
ZDM_EXPORT HRESULT WaveCentring(ULONG count, float* samples) {
  if (samples && count > 0) qxmath::WaveCentring(kZelt, std::span<float>(samples, count));
  return S_OK;
}

// Reading the settings, the exact size check and the new scalar are all done by windowedStatistic,
// as for the peak and peak-to-peak exports.
ZDM_EXPORT HRESULT CalculateWaveRMS(IFloatArray* wave, IZeltDict_WaveProp* props, float t1, float t2,
                                    IFloatScalar** out) {
  return windowedStatistic(wave, props, t1, t2, qxmath::WaveStatistic::Rms, out);
}

ZDM_EXPORT HRESULT RefinePeak(IFloatArray* spectrum, IZeltDict_SpectrumProp* props, float frequency, USHORT halfWidth,
                              IFloatScalar** outFrequency, IFloatScalar** outAmplitude) {
  return guarded([&] {
    if (!spectrum || !props || !outFrequency || !outAmplitude) return E_INVALIDARG;
    qxmath::SpectrumSettings ss;
    qxmath::SpectrumLineModel m;
    if (HRESULT hr = lineModelOf(props, ss, m); FAILED(hr)) return hr;
    std::span<float> lines;
    if (HRESULT hr = valuesOf(spectrum, lines); FAILED(hr)) return hr;
    float f = 0, a = 0;
    const HRESULT result = qxmath::RefinePeak(kZelt, lines, m, frequency, halfWidth, f, a);
    // Tests for S_OK itself, not for failure. A success code such as S_FALSE also ends the call
    // and is returned with neither result set, so callers must compare with S_OK before using the
    // two pointers; SUCCEEDED is not enough.
    if (result != S_OK) return result;
    // Both results or none.
    qx::ComPtr<IFloatScalar> fs, as;
    // Both scalars are held locally until the second one exists, so a failure there releases the
    // first.
    if (HRESULT hr = newScalar(f, fs); FAILED(hr)) return hr;
    if (HRESULT hr = newScalar(a, as); FAILED(hr)) return hr;
    *outFrequency = fs.detach();
    *outAmplitude = as.detach();
    return S_OK;
  });
}

// Needs no property object, because the band is given directly by centre and halfWidth. Neither is
// checked here; they reach the kernel as given, along with the full array.
ZDM_EXPORT HRESULT defineSpectrumBand(IFloatArray* spectrum, LONG centre, LONG halfWidth, IFloatScalar** out) {
  return guarded([&] {
    if (!spectrum || !out) return E_INVALIDARG;
    std::span<float> lines;
    if (HRESULT hr = valuesOf(spectrum, lines); FAILED(hr)) return hr;
    float v = 0;
    if (HRESULT hr = qxmath::DefineSpectrumBand(kZelt, lines, centre, halfWidth, v); FAILED(hr)) return hr;
    return handOutScalar(v, out);
  });
}

// Follows the same path as ConvertAndFilterWave but has no mode: the first Samples values go in
// and the result has as many.
ZDM_EXPORT HRESULT envelope(IFloatArray* wave, IZeltDict_WaveProp* props, float low, float high, LONG toUnit,
                            IFloatArray** out) {
  return guarded([&] {
    if (!wave || !props || !out) return E_INVALIDARG;
    WaveInfo wi;
    if (HRESULT hr = readWave(props, wi); FAILED(hr)) return hr;
    std::span<float> samples;
    if (HRESULT hr = samplesOf(wave, wi, samples); FAILED(hr)) return hr;
    std::vector<float> result(samples.size());
    if (HRESULT hr = qxmath::WaveEnvelope(samples, wi.dt, wi.unit, toUnit, low, high, result); FAILED(hr)) return hr;
    return handOutArray(result, out);
  });
}

ZDM_EXPORT HRESULT cepstrum(IFloatArray* spectrum, IZeltDict_SpectrumProp* props, IFloatArray** out) {
  return guarded([&] {
    if (!spectrum || !props || !out) return E_INVALIDARG;
    qxmath::SpectrumSettings ss;
    if (HRESULT hr = readSpectrum(props, ss); FAILED(hr)) return hr;
    std::span<float> lines;
    if (HRESULT hr = valuesOf(spectrum, lines); FAILED(hr)) return hr;
    // Lines must be positive before it sizes anything. Extra values are dropped: with 800 lines
    // and an array of 801, the first 800 are used.
    if (ss.Lines <= 0 || lines.size() < static_cast<size_t>(ss.Lines)) return E_INVALIDARG;
    lines = lines.first(static_cast<size_t>(ss.Lines));
    // The length of a cepstrum differs from the number of lines it comes from, so CepstrumSize
    // sets it and the kernel fills exactly this buffer.
    std::vector<float> result(static_cast<size_t>(qxmath::CepstrumSize(ss.Lines)));
    if (HRESULT hr = qxmath::SpectrumCepstrum(kZelt, lines, ss.LowFrequency, ss.HighFrequency, result); FAILED(hr))
      return hr;
    return handOutArray(result, out);
  });
}

// No property object is passed, so step, q1 and q2 come straight from the caller and are left to
// the kernel to judge.
ZDM_EXPORT HRESULT calculateCepstrumRMS(IFloatArray* values, float step, float q1, float q2, IFloatScalar** out) {
  return guarded([&] {
    if (!values || !out) return E_INVALIDARG;
    std::span<float> c;
    if (HRESULT hr = valuesOf(values, c); FAILED(hr)) return hr;
    float v = 0;
    if (HRESULT hr = qxmath::CalculateCepstrumRMS(kZelt, c, step, q1, q2, v); FAILED(hr)) return hr;
    return handOutScalar(v, out);
  });
}

// Takes spectrum settings but no wave settings, so there is no sample count and the whole array is
// used.
ZDM_EXPORT HRESULT waveToCepstrum(IFloatArray* wave, IZeltDict_SpectrumProp* props, IFloatArray** out) {
  return guarded([&] {
    if (!wave || !props || !out) return E_INVALIDARG;
    qxmath::SpectrumSettings ss;
    if (HRESULT hr = readSpectrum(props, ss); FAILED(hr)) return hr;
    std::span<float> samples;
    if (HRESULT hr = valuesOf(wave, samples); FAILED(hr)) return hr;
    // Only these four settings matter here, filled by position. The others were still read, so a
    // failing getter for, say, the unit ends the call too.
    const qxmath::WaveCepstrumSettings cs{ss.Lines, ss.WindowType, ss.AverageCount, ss.OverlapPercent};
    qxmath::WaveCepstrumPlan plan;
    // The plan depends on the number of samples as well as the settings and gives the result's
    // length, so it must come before the buffer is made.
    if (HRESULT hr = qxmath::PlanWaveCepstrum(kZelt, static_cast<int64_t>(samples.size()), cs, plan); FAILED(hr))
      return hr;
    std::vector<float> result(static_cast<size_t>(plan.values));
    if (HRESULT hr = qxmath::WaveToCepstrum(kZelt, samples, cs, result); FAILED(hr)) return hr;
    return handOutArray(result, out);
  });
}

// The pair of units decides whether a float array or a float scalar is expected, and the object
// must offer that interface. With newObject set, the input stays as it is and out gets a new
// object; otherwise the input itself is converted and out gets another reference to it.
ZDM_EXPORT HRESULT ConvertUnits(IUnknown* values, LONG fromUnit, LONG toUnit, IUnknown** out, BYTE newObject) {
  return guarded([&]() -> HRESULT {
    if (!values || !out) return E_INVALIDARG;
    // What converts, and on which kind of object (vibration pairs on float arrays, speed pairs on
    // float scalars): the one rule its callers match values with.
    qxmath::ValueKind kind{};
    if (!qxmath::UnitValueKindOf(fromUnit, toUnit, kind)) return E_INVALIDARG;
    double factor = 0;
    qx::ComPtr<IFloatArray> array;
    // All three conditions must hold. If one fails, control goes on to the scalar test, which
    // cannot match an array pair, and so ends in E_INVALIDARG.
    if (kind == qxmath::ValueKind::Array &&
        SUCCEEDED(values->QueryInterface(IID_IFloatArray, array.put_void())) && array &&
        SUCCEEDED(qxmath::UnitValueFactor(fromUnit, toUnit, kZelt, qxmath::ValueKind::Array, factor))) {
      std::span<float> v;
      if (HRESULT hr = valuesOf(array.get(), v); FAILED(hr)) return hr;
      if (newObject) {
        std::vector<float> converted(v.size());
        // The factor is a double, so the product is formed in double and rounded to float once.
        // With a factor of 1000, 2.5 becomes 2500.
        for (size_t i = 0; i < v.size(); ++i) converted[i] = static_cast<float>(v[i] * factor);
        qx::ComPtr<IFloatArray> result;
        if (HRESULT hr = handOutArray(converted, result.put()); FAILED(hr)) return hr;
        // QueryInterface adds the caller's reference and the local pointer then drops its own,
        // leaving the caller with exactly one.
        return result->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
      }
      // Writes through the view into the caller's array. Nothing records the new unit, so a second
      // call with the same units converts again: with a factor of 1000, 2.5 becomes 2500 and then
      // 2500000.
      for (float& x : v) x = static_cast<float>(x * factor);
      // Hands out the same object with one more reference, so the caller must release both this
      // pointer and the one it passed in.
      return array->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
    }
    qx::ComPtr<IFloatScalar> scalar;
    if (kind == qxmath::ValueKind::Scalar &&
        SUCCEEDED(values->QueryInterface(IID_IFloatScalar, scalar.put_void())) && scalar &&
        SUCCEEDED(qxmath::UnitValueFactor(fromUnit, toUnit, kZelt, qxmath::ValueKind::Scalar, factor))) {
      // Computed before the choice below, since a new scalar and the old one get the same value.
      const float converted = static_cast<float>(scalar->GetValue() * factor);
      if (newObject) {
        qx::ComPtr<IFloatScalar> result;
        if (HRESULT hr = newScalar(converted, result); FAILED(hr)) return hr;
        return result->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
      }
      // A failing setter ends the call before out is written.
      if (HRESULT hr = scalar->SetValue(converted); FAILED(hr)) return hr;
      return scalar->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
    }
    // Reached when the object does not offer the interface its unit pair needs, or when no factor
    // could be found.
    return E_INVALIDARG;
  });
}

ZDM_EXPORT HRESULT CalculateWavePk_Pk(IFloatArray* wave, IZeltDict_WaveProp* props, float t1, float t2,
                                      IFloatScalar** out) {
  return windowedStatistic(wave, props, t1, t2, qxmath::WaveStatistic::PeakToPeak, out);
}

ZDM_EXPORT HRESULT CalculateWavePeak(IFloatArray* wave, IZeltDict_WaveProp* props, float t1, float t2,
                                     IFloatScalar** out) {
  return windowedStatistic(wave, props, t1, t2, qxmath::WaveStatistic::Peak, out);
}

ZDM_EXPORT HRESULT CalcOrbitDeviation(IFloatArray* x, IFloatArray* y, IZeltDict_WaveProp* props, float t1, float t2,
                                      IFloatScalar** outRadius, IFloatScalar** outX, IFloatScalar** outY) {
  return guarded([&] {
    if (!x || !y || !props || !outRadius || !outX || !outY) return E_INVALIDARG;
    WaveInfo wi;
    if (HRESULT hr = readWave(props, wi); FAILED(hr)) return hr;
    std::span<float> xs, ys;
    if (HRESULT hr = valuesOf(x, xs); FAILED(hr)) return hr;
    if (HRESULT hr = valuesOf(y, ys); FAILED(hr)) return hr;
    // Both axes must hold exactly Samples values. Comparing y with x is enough, as x has already
    // been compared with the count.
    if (wi.samples <= 0 || xs.size() != static_cast<size_t>(wi.samples) || ys.size() != xs.size())
      return E_INVALIDARG;
    qxmath::OrbitDeviation d;
    if (HRESULT hr = qxmath::CalculateOrbitDeviation(kZelt, xs, ys, wi.dt, wi.length, t1, t2, d); FAILED(hr))
      return hr;
    // All three made before any is handed out.
    qx::ComPtr<IFloatScalar> r, dx, dy;
    if (HRESULT hr = newScalar(d.radius, r); FAILED(hr)) return hr;
    if (HRESULT hr = newScalar(d.deflectionX, dx); FAILED(hr)) return hr;
    if (HRESULT hr = newScalar(d.deflectionY, dy); FAILED(hr)) return hr;
    *outRadius = r.detach();
    *outX = dx.detach();
    *outY = dy.detach();
    return S_OK;
  });
}

// No property object is needed, as wholeStatistic takes every value in the array instead of a time
// window.
ZDM_EXPORT HRESULT SimpleCalculateWavePk_Pk(IFloatArray* wave, IFloatScalar** out) {
  return wholeStatistic(wave, qxmath::WaveStatistic::PeakToPeak, out);
}

ZDM_EXPORT HRESULT SimpleCalculateWavePeak(IFloatArray* wave, IFloatScalar** out) {
  return wholeStatistic(wave, qxmath::WaveStatistic::Peak, out);
}
