// A stand-in of the mathematics library for the pane tests: every export counts its calls and
// forwards them to the library bound with fwd_Bind, unless an answer was forced for its name, which
// it then returns without calling anything (the out-parameters stay empty).
#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

#include "qxdao/mathlib.h"

namespace {

// The two maps hold an entry only for names already counted or forced, so a missing key means "not
// called yet" or "forward the call".
struct State {
  std::mutex mutex;
  void* library = nullptr;
  std::map<std::string, long> counts;
  std::map<std::string, HRESULT> forced;
};

State& state() {
  // Built on first use, so an export called while other static objects are still being constructed
  // finds it ready.
  static State s;
  return s;
}

// Counts the call; true with the forced answer in *hr.
bool forcedAnswer(const char* name, HRESULT* hr) {
  State& s = state();
  const std::lock_guard<std::mutex> lock(s.mutex);
  // Counting comes before the lookup of a forced answer, so forced calls are counted too. A new
  // name starts at zero and becomes 1 here.
  ++s.counts[name];
  const auto it = s.forced.find(name);
  // *hr is written only when the result is true.
  if (it == s.forced.end()) return false;
  *hr = it->second;
  return true;
}

template <class F>
F target(const char* name) {
  // F has to be the pointer type of that very export, because dlsym gives an untyped address and
  // the cast checks nothing. Null means no bound library or no such symbol.
  void* library = state().library;
  return library ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
}

}  // namespace

extern "C" QX_EXPORT int fwd_Bind(const char* path) {
  State& s = state();
  // Once a library is open, later calls keep it and return 0 whatever their path; after a failure
  // the next call tries again. RTLD_LOCAL keeps the library's symbols, which share their names
  // with the exports below, out of the global scope.
  if (!s.library) s.library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  return s.library ? 0 : -1;
}

extern "C" QX_EXPORT void fwd_Force(const char* name, HRESULT hr) {
  const std::lock_guard<std::mutex> lock(state().mutex);
  // A second call for the same name replaces the earlier answer.
  state().forced[name] = hr;
}

extern "C" QX_EXPORT long fwd_Count(const char* name) {
  const std::lock_guard<std::mutex> lock(state().mutex);
  const auto it = state().counts.find(name);
  // Looked up with find, so asking about a name adds no entry.
  return it == state().counts.end() ? 0 : it->second;
}

// Forgets the counts and the forced answers.
extern "C" QX_EXPORT void fwd_Reset() {
  // The library stays bound, so nothing has to be bound again after a reset.
  const std::lock_guard<std::mutex> lock(state().mutex);
  state().counts.clear();
  state().forced.clear();
}

// The one name serves as the export, as the key of the counts and forced answers, as the symbol
// looked up, and as the function pointer type in qx::dao::zdm. Without a target the caller gets a
// failure code, not a crash.
#define QX_FORWARD(name, params, args)                                   \
  extern "C" QX_EXPORT HRESULT name params {                             \
    HRESULT hr = S_OK;                                                   \
    if (forcedAnswer(#name, &hr)) return hr;                             \
    const auto fn_ = target<qx::dao::zdm::name>(#name);                  \
    return fn_ ? fn_ args : static_cast<HRESULT>(0x8007007F);            \
  }

// The third argument is pasted after the function pointer, so it must list the parameter names in
// the order of the second.
QX_FORWARD(WaveToSpectrum,
           (IFloatArray * a, IZeltDict_WaveProp* b, IZeltDict_SpectrumProp* c, IFloatArray** d, BYTE e,
            qxmath::SpectrumInfo* f),
           (a, b, c, d, e, f))
QX_FORWARD(CalculateSpectrumBand, (IFloatArray * a, IZeltDict_SpectrumProp* b, float c, float d, IFloatScalar** e),
           (a, b, c, d, e))
QX_FORWARD(ConvertSpectrumSVA, (IFloatArray * a, IZeltDict_SpectrumProp* b, LONG c, IFloatArray** d), (a, b, c, d))
QX_FORWARD(ConvertAndFilterWave,
           (IFloatArray * a, IZeltDict_WaveProp* b, float c, float d, LONG e, LONG f, IFloatArray** g),
           (a, b, c, d, e, f, g))
QX_FORWARD(CalculateWaveRMS, (IFloatArray * a, IZeltDict_WaveProp* b, float c, float d, IFloatScalar** e),
           (a, b, c, d, e))
QX_FORWARD(CalculateWavePk_Pk, (IFloatArray * a, IZeltDict_WaveProp* b, float c, float d, IFloatScalar** e),
           (a, b, c, d, e))
QX_FORWARD(CalculateWavePeak, (IFloatArray * a, IZeltDict_WaveProp* b, float c, float d, IFloatScalar** e),
           (a, b, c, d, e))
QX_FORWARD(RefinePeak,
           (IFloatArray * a, IZeltDict_SpectrumProp* b, float c, USHORT d, IFloatScalar** e, IFloatScalar** f),
           (a, b, c, d, e, f))
QX_FORWARD(defineSpectrumBand, (IFloatArray * a, LONG b, LONG c, IFloatScalar** d), (a, b, c, d))
QX_FORWARD(envelope, (IFloatArray * a, IZeltDict_WaveProp* b, float c, float d, LONG e, IFloatArray** f),
           (a, b, c, d, e, f))
QX_FORWARD(cepstrum, (IFloatArray * a, IZeltDict_SpectrumProp* b, IFloatArray** c), (a, b, c))
QX_FORWARD(calculateCepstrumRMS, (IFloatArray * a, float b, float c, float d, IFloatScalar** e), (a, b, c, d, e))
QX_FORWARD(waveToCepstrum, (IFloatArray * a, IZeltDict_SpectrumProp* b, IFloatArray** c), (a, b, c))
