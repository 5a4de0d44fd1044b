// The mathematics library ZeltDict_Math reached without linking it: each entry loads the library
// on its first call, by absolute path from the installation's library folder, binds its own
// export by name and from then on calls straight through. Without the library an entry answers
// 0x8007007E, without its export 0x8007007F, and tries again on the next call, so a library
// installed later is found without restarting. Once loaded the library stays loaded, unless its
// owner asked for it to be freed with the binding (a server library that frees it when unloaded).
#pragma once

#include <array>
#include <atomic>
#include <filesystem>
#include <mutex>

#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltDict_DomainObjects/wave.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/module.h"

namespace qxmath {
struct SpectrumInfo;
}

namespace qx::dao {

// The export types, exactly as the library defines them.
namespace zdm {
using WaveToSpectrum = HRESULT (*)(IFloatArray*, IZeltDict_WaveProp*, IZeltDict_SpectrumProp*, IFloatArray**, BYTE,
                                   qxmath::SpectrumInfo*);
using CalculateSpectrumBand = HRESULT (*)(IFloatArray*, IZeltDict_SpectrumProp*, float, float, IFloatScalar**);
using ConvertSpectrumSVA = HRESULT (*)(IFloatArray*, IZeltDict_SpectrumProp*, LONG, IFloatArray**);
using ConvertAndFilterWave = HRESULT (*)(IFloatArray*, IZeltDict_WaveProp*, float, float, LONG, LONG, IFloatArray**);
using WaveCentring = HRESULT (*)(ULONG, float*);
using CalculateWaveRMS = HRESULT (*)(IFloatArray*, IZeltDict_WaveProp*, float, float, IFloatScalar**);
using RefinePeak = HRESULT (*)(IFloatArray*, IZeltDict_SpectrumProp*, float, USHORT, IFloatScalar**, IFloatScalar**);
using defineSpectrumBand = HRESULT (*)(IFloatArray*, LONG, LONG, IFloatScalar**);
using envelope = HRESULT (*)(IFloatArray*, IZeltDict_WaveProp*, float, float, LONG, IFloatArray**);
using cepstrum = HRESULT (*)(IFloatArray*, IZeltDict_SpectrumProp*, IFloatArray**);
using calculateCepstrumRMS = HRESULT (*)(IFloatArray*, float, float, float, IFloatScalar**);
using waveToCepstrum = HRESULT (*)(IFloatArray*, IZeltDict_SpectrumProp*, IFloatArray**);
using ConvertUnits = HRESULT (*)(IUnknown*, LONG, LONG, IUnknown**, BYTE);
using CalculateWavePk_Pk = HRESULT (*)(IFloatArray*, IZeltDict_WaveProp*, float, float, IFloatScalar**);
using SimpleCalculateWavePk_Pk = HRESULT (*)(IFloatArray*, IFloatScalar**);
using CalculateWavePeak = HRESULT (*)(IFloatArray*, IZeltDict_WaveProp*, float, float, IFloatScalar**);
using SimpleCalculateWavePeak = HRESULT (*)(IFloatArray*, IFloatScalar**);
using CalcOrbitDeviation = HRESULT (*)(IFloatArray*, IFloatArray*, IZeltDict_WaveProp*, float, float, IFloatScalar**,
                                       IFloatScalar**, IFloatScalar**);
}  // namespace zdm

// One library file bound lazily. Loading and binding are serialised; a bound export is read
// without a lock.
class LazyLibrary {
 public:
  static constexpr size_t kMaxExports = 32;
  explicit LazyLibrary(std::filesystem::path file, bool freeWithBinding = false)
      : file_(std::move(file)), freeWithBinding_(freeWithBinding) {}
  ~LazyLibrary();
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // The export of that slot (each name has its own slot), loading the library first. Null with
  // *hr set to the loader's error as an HRESULT when the library or the export is missing.
  FARPROC resolve(size_t slot, const char* name, HRESULT* hr);
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  bool freeWithBinding_;
  std::mutex mutex_;  // guards loading and binding
  std::atomic<HMODULE> module_{nullptr};
  std::array<std::atomic<FARPROC>, kMaxExports> exports_{};
};

// The entries of ZeltDict_Math: the same arguments as the export, its result unchanged.
class ZeltMath {
 public:
  // The library of the installation: <installation>/lib/qx/ZeltDict_Math.so.
  static ZeltMath& installed();
  static std::filesystem::path installedFile();
  // freeWithBinding: the library is freed when this binding is destroyed (no entry may be
  // called after that).
  explicit ZeltMath(std::filesystem::path file, bool freeWithBinding = false)
      : lib_(std::move(file), freeWithBinding) {}

  HRESULT WaveToSpectrum(IFloatArray* a, IZeltDict_WaveProp* b, IZeltDict_SpectrumProp* c, IFloatArray** d, BYTE e,
                         qxmath::SpectrumInfo* f);
  HRESULT CalculateSpectrumBand(IFloatArray* a, IZeltDict_SpectrumProp* b, float c, float d, IFloatScalar** e);
  HRESULT ConvertSpectrumSVA(IFloatArray* a, IZeltDict_SpectrumProp* b, LONG c, IFloatArray** d);
  HRESULT ConvertAndFilterWave(IFloatArray* a, IZeltDict_WaveProp* b, float c, float d, LONG e, LONG f,
                               IFloatArray** g);
  HRESULT WaveCentring(ULONG a, float* b);
  HRESULT CalculateWaveRMS(IFloatArray* a, IZeltDict_WaveProp* b, float c, float d, IFloatScalar** e);
  HRESULT RefinePeak(IFloatArray* a, IZeltDict_SpectrumProp* b, float c, USHORT d, IFloatScalar** e,
                     IFloatScalar** f);
  HRESULT defineSpectrumBand(IFloatArray* a, LONG b, LONG c, IFloatScalar** d);
  HRESULT envelope(IFloatArray* a, IZeltDict_WaveProp* b, float c, float d, LONG e, IFloatArray** f);
  HRESULT cepstrum(IFloatArray* a, IZeltDict_SpectrumProp* b, IFloatArray** c);
  HRESULT calculateCepstrumRMS(IFloatArray* a, float b, float c, float d, IFloatScalar** e);
  HRESULT waveToCepstrum(IFloatArray* a, IZeltDict_SpectrumProp* b, IFloatArray** c);
  HRESULT ConvertUnits(IUnknown* a, LONG b, LONG c, IUnknown** d, BYTE e);
  HRESULT CalculateWavePk_Pk(IFloatArray* a, IZeltDict_WaveProp* b, float c, float d, IFloatScalar** e);
  HRESULT SimpleCalculateWavePk_Pk(IFloatArray* a, IFloatScalar** b);
  HRESULT CalculateWavePeak(IFloatArray* a, IZeltDict_WaveProp* b, float c, float d, IFloatScalar** e);
  HRESULT SimpleCalculateWavePeak(IFloatArray* a, IFloatScalar** b);
  HRESULT CalcOrbitDeviation(IFloatArray* a, IFloatArray* b, IZeltDict_WaveProp* c, float d, float e,
                             IFloatScalar** f, IFloatScalar** g, IFloatScalar** h);

  // The one path by which a value, a speed or a run of samples is converted from one unit into
  // another, in place: the values go to ConvertUnits in the kind of object it converts the pair
  // on (qxmath::UnitValueKindOf: one float array for the vibration pairs, a float scalar a value
  // for the speed pairs). S_OK with nothing changed for equal codes; E_INVALIDARG, before the
  // library is asked, for a pair it does not convert; the library's failure, with the values
  // unchanged.
  HRESULT ConvertValues(float* values, size_t count, LONG from, LONG to);

  LazyLibrary& library() { return lib_; }

 private:
  LazyLibrary lib_;
};

}  // namespace qx::dao
