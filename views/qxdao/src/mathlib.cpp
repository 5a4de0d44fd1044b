/*
 * Binds the exports of a library on first use and forwards calls to them. Each ZeltMath entry asks
 * LazyLibrary::resolve for its slot: a bound slot is answered by one atomic read, an empty one
 * takes the mutex, loads the library if needed and looks the export up by name. Failures are not
 * remembered, so the next call starts again at the step that is still undone. ConvertValues is
 * built on the ConvertUnits entry and writes to the caller's values only after every conversion
 * has succeeded.
 */
#include "qxdao/mathlib.h"

#include <cstring>
#include <limits>
#include <vector>

#include "qx/com.h"
#include "qx/paths.h"
#include "qxmath/units.h"

namespace qx::dao {

// After the library is freed the addresses kept in exports_ are no longer valid, so no call may be
// running or follow.
LazyLibrary::~LazyLibrary() {
  HMODULE m = module_.load(std::memory_order_acquire);
  if (freeWithBinding_ && m) FreeLibrary(m);
}

// The slot indexes exports_ directly and must be below kMaxExports. *hr is written only when null
// is returned.
FARPROC LazyLibrary::resolve(size_t slot, const char* name, HRESULT* hr) {
  FARPROC p = exports_[slot].load(std::memory_order_acquire);
  if (p) return p;
  std::lock_guard lock(mutex_);
  // Another thread may have bound the slot while this one waited for the lock. The mutex already
  // orders the two, so relaxed reads are enough from here on.
  p = exports_[slot].load(std::memory_order_relaxed);
  if (p) return p;
  HMODULE m = module_.load(std::memory_order_relaxed);
  if (!m) {
    m = LoadLibraryA(file_.string().c_str());
    if (!m) {
      // The loader may leave no error code; 126 then gives 0x8007007E, so a null result never
      // comes with a success code.
      DWORD err = GetLastError();
      *hr = err ? HRESULT_FROM_WIN32(err) : HRESULT_FROM_WIN32(126);
      return nullptr;
    }
    module_.store(m, std::memory_order_release);  // bound exports stay valid while it is held
  }
  // The module stays loaded when the export is missing, so a later call repeats this lookup
  // without loading again.
  p = GetProcAddress(m, name);
  if (!p) {
    DWORD err = GetLastError();
    *hr = err ? HRESULT_FROM_WIN32(err) : HRESULT_FROM_WIN32(127);
    return nullptr;
  }
  // The release store pairs with the acquire read at the top, so a thread that skips the lock also
  // sees the loading that came before.
  exports_[slot].store(p, std::memory_order_release);
  return p;
}

std::filesystem::path ZeltMath::installedFile() { return qx::installDir() / "lib" / "qx" / "ZeltDict_Math.so"; }

ZeltMath& ZeltMath::installed() {
  // Made on the first call, and thread-safe as a local static. freeWithBinding stays false, so the
  // library is not freed when the program ends.
  static ZeltMath math(installedFile());
  return math;
}

// The name serves three times: as the method, as the export looked up and as the function type in
// zdm, so the three must be spelled alike. Each entry needs a slot of its own: with a shared one,
// the second entry would call the first one's export through the wrong type.
#define QX_ZDM_ENTRY(slot, name, params, args)                                             \
  HRESULT ZeltMath::name params {                                                          \
    HRESULT hr = E_FAIL;                                                                   \
    FARPROC p = lib_.resolve(slot, #name, &hr);                                            \
    if (!p) return hr;                                                                     \
    return reinterpret_cast<zdm::name>(reinterpret_cast<void (*)()>(p)) args;            \
  }

QX_ZDM_ENTRY(0, WaveToSpectrum,
             (IFloatArray * a, IZeltDict_WaveProp* b, IZeltDict_SpectrumProp* c, IFloatArray** d, BYTE e,
              qxmath::SpectrumInfo* f),
             (a, b, c, d, e, f))
QX_ZDM_ENTRY(1, CalculateSpectrumBand,
             (IFloatArray * a, IZeltDict_SpectrumProp* b, float c, float d, IFloatScalar** e), (a, b, c, d, e))
QX_ZDM_ENTRY(2, ConvertSpectrumSVA, (IFloatArray * a, IZeltDict_SpectrumProp* b, LONG c, IFloatArray** d),
             (a, b, c, d))
QX_ZDM_ENTRY(3, ConvertAndFilterWave,
             (IFloatArray * a, IZeltDict_WaveProp* b, float c, float d, LONG e, LONG f, IFloatArray** g),
             (a, b, c, d, e, f, g))
QX_ZDM_ENTRY(4, WaveCentring, (ULONG a, float* b), (a, b))
QX_ZDM_ENTRY(5, CalculateWaveRMS, (IFloatArray * a, IZeltDict_WaveProp* b, float c, float d, IFloatScalar** e),
             (a, b, c, d, e))
QX_ZDM_ENTRY(6, RefinePeak,
             (IFloatArray * a, IZeltDict_SpectrumProp* b, float c, USHORT d, IFloatScalar** e, IFloatScalar** f),
             (a, b, c, d, e, f))
QX_ZDM_ENTRY(7, defineSpectrumBand, (IFloatArray * a, LONG b, LONG c, IFloatScalar** d), (a, b, c, d))
QX_ZDM_ENTRY(8, envelope, (IFloatArray * a, IZeltDict_WaveProp* b, float c, float d, LONG e, IFloatArray** f),
             (a, b, c, d, e, f))
QX_ZDM_ENTRY(9, cepstrum, (IFloatArray * a, IZeltDict_SpectrumProp* b, IFloatArray** c), (a, b, c))
QX_ZDM_ENTRY(10, calculateCepstrumRMS, (IFloatArray * a, float b, float c, float d, IFloatScalar** e),
             (a, b, c, d, e))
QX_ZDM_ENTRY(11, waveToCepstrum, (IFloatArray * a, IZeltDict_SpectrumProp* b, IFloatArray** c), (a, b, c))
QX_ZDM_ENTRY(12, ConvertUnits, (IUnknown * a, LONG b, LONG c, IUnknown** d, BYTE e), (a, b, c, d, e))
QX_ZDM_ENTRY(13, CalculateWavePk_Pk, (IFloatArray * a, IZeltDict_WaveProp* b, float c, float d, IFloatScalar** e),
             (a, b, c, d, e))
QX_ZDM_ENTRY(14, SimpleCalculateWavePk_Pk, (IFloatArray * a, IFloatScalar** b), (a, b))
QX_ZDM_ENTRY(15, CalculateWavePeak, (IFloatArray * a, IZeltDict_WaveProp* b, float c, float d, IFloatScalar** e),
             (a, b, c, d, e))
QX_ZDM_ENTRY(16, SimpleCalculateWavePeak, (IFloatArray * a, IFloatScalar** b), (a, b))
QX_ZDM_ENTRY(17, CalcOrbitDeviation,
             (IFloatArray * a, IFloatArray* b, IZeltDict_WaveProp* c, float d, float e, IFloatScalar** f,
              IFloatScalar** g, IFloatScalar** h),
             (a, b, c, d, e, f, g, h))

#undef QX_ZDM_ENTRY

HRESULT ZeltMath::ConvertValues(float* values, size_t count, LONG from, LONG to) {
  // Tested before the pointer, so a null values with a count of 0 succeeds.
  if (from == to || count == 0) return S_OK;
  if (!values || count > std::numeric_limits<ULONG>::max()) return E_INVALIDARG;
  qxmath::ValueKind kind{};
  if (!qxmath::UnitValueKindOf(from, to, kind)) return E_INVALIDARG;
  if (kind == qxmath::ValueKind::Array) {
    qx::ComPtr<IFloatArray> a;
    HRESULT hr = CoCreateInstance(CLSID_FloatArray, nullptr, CLSCTX_INPROC_SERVER, IID_IFloatArray, a.put_void());
    if (FAILED(hr)) return hr;
    if (FAILED(hr = a->Alloc(static_cast<ULONG>(count)))) return hr;
    // The copy below writes count floats, so the array must really have that room even though
    // Alloc reported success.
    if (!a->Ary() || a->GetCount() != count) return E_OUTOFMEMORY;
    std::memcpy(a->Ary(), values, count * sizeof(float));
    qx::ComPtr<IUnknown> out;
    if (FAILED(hr = ConvertUnits(a.get(), from, to, out.put(), 0))) return hr;
    qx::ComPtr<IFloatArray> converted;
    // A success code alone is not relied on: a missing object, another interface or a different
    // count would make the copy back read wrong memory.
    if (!out || FAILED(out->QueryInterface(IID_IFloatArray, converted.put_void())) || !converted ||
        converted->GetCount() != count || !converted->Ary())
      return E_UNEXPECTED;
    std::memcpy(values, converted->Ary(), count * sizeof(float));
    return S_OK;
  }
  // Each value through a scalar; all of them converted before any is given back.
  std::vector<float> done(count);
  qx::ComPtr<IFloatScalar> s;
  HRESULT hr = CoCreateInstance(CLSID_FloatScalar, nullptr, CLSCTX_INPROC_SERVER, IID_IFloatScalar, s.put_void());
  if (FAILED(hr)) return hr;
  // The one input scalar is reused, while each result is a new object. If the second of three
  // values fails, done[0] is dropped and the caller's three values stay as they were.
  for (size_t i = 0; i < count; ++i) {
    if (FAILED(hr = s->SetValue(values[i]))) return hr;
    qx::ComPtr<IUnknown> out;
    if (FAILED(hr = ConvertUnits(s.get(), from, to, out.put(), 0))) return hr;
    qx::ComPtr<IFloatScalar> converted;
    if (!out || FAILED(out->QueryInterface(IID_IFloatScalar, converted.put_void())) || !converted)
      return E_UNEXPECTED;
    done[i] = converted->GetValue();
  }
  std::memcpy(values, done.data(), count * sizeof(float));
  return S_OK;
}

}  // namespace qx::dao
