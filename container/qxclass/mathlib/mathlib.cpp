/*
 * Forwards each calculation to a binding of the math library, chosen anew by Binding for every
 * call: the one set for testing if there is one, otherwise the installed library. The functions
 * add no checks of their own and return the library's result unchanged.
 */
#include "mathlib/mathlib.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "qxdao/mathlib.h"

namespace qxclass::math {

namespace {

// The installation's library, freed with this object when the class library unloads.
qx::dao::ZeltMath& installed() {
  // Built on the first call that needs it, so it is never constructed while calls are served by a
  // test binding from the start.
  static qx::dao::ZeltMath binding(qx::dao::ZeltMath::installedFile(), true);
  return binding;
}

// Null means the installed library. Being atomic, it lets Binding choose without taking a lock.
std::atomic<qx::dao::ZeltMath*> g_testBinding{nullptr};

// Every binding a test made stays until the class library unloads: a call may still run on one.
std::mutex g_testBindingsLock;
// Hold g_testBindingsLock when using the list. It stores pointers, so growing it does not move a
// binding another thread may be using.
std::vector<std::unique_ptr<qx::dao::ZeltMath>>& testBindings() {
  static std::vector<std::unique_ptr<qx::dao::ZeltMath>> all;
  return all;
}

}  // namespace

// The acquire load pairs with the release store below: a thread that sees the pointer also sees
// the finished binding.
qx::dao::ZeltMath& Binding() {
  qx::dao::ZeltMath* b = g_testBinding.load(std::memory_order_acquire);
  return b ? *b : installed();
}

// A null or empty path switches back to the installed library; a switch affects later calls, not
// those already running.
void UseLibraryForTesting(const char* pszAbsolutePath) {
  if (!pszAbsolutePath || !*pszAbsolutePath) {
    g_testBinding.store(nullptr, std::memory_order_release);
    return;
  }
  std::lock_guard<std::mutex> lock(g_testBindingsLock);
  // The list owns the binding before its address is published.
  testBindings().push_back(std::make_unique<qx::dao::ZeltMath>(pszAbsolutePath, true));
  g_testBinding.store(testBindings().back().get(), std::memory_order_release);
}

HRESULT WaveToSpectrum(IFloatArray* pWave, IZeltDict_WaveProp* pWaveProp, IZeltDict_SpectrumProp* pSpectrumProp,
                       IFloatArray** ppSpectrum, BYTE bUseWaveBand, qxmath::SpectrumInfo* pInfo) {
  return Binding().WaveToSpectrum(pWave, pWaveProp, pSpectrumProp, ppSpectrum, bUseWaveBand, pInfo);
}

// The upper limit comes before the lower one here, the reverse of ConvertAndFilterWave; both are
// plain floats, so the compiler will not notice a swap.
HRESULT CalculateSpectrumBand(IFloatArray* pSpectrum, IZeltDict_SpectrumProp* pProp, float fHigh, float fLow,
                              IFloatScalar** ppValue) {
  return Binding().CalculateSpectrumBand(pSpectrum, pProp, fHigh, fLow, ppValue);
}

HRESULT ConvertAndFilterWave(IFloatArray* pWave, IZeltDict_WaveProp* pProp, float fLow, float fHigh, LONG lMode,
                             LONG lUnit, IFloatArray** ppWave) {
  return Binding().ConvertAndFilterWave(pWave, pProp, fLow, fHigh, lMode, lUnit, ppWave);
}

HRESULT WaveCentring(ULONG nCount, float* pSamples) { return Binding().WaveCentring(nCount, pSamples); }

HRESULT ConvertUnits(IUnknown* pValue, LONG lFrom, LONG lTo, IUnknown** ppValue, BYTE bNewObject) {
  return Binding().ConvertUnits(pValue, lFrom, lTo, ppValue, bNewObject);
}

HRESULT SimpleCalculateWavePk_Pk(IFloatArray* pWave, IFloatScalar** ppValue) {
  return Binding().SimpleCalculateWavePk_Pk(pWave, ppValue);
}

HRESULT SimpleCalculateWavePeak(IFloatArray* pWave, IFloatScalar** ppValue) {
  return Binding().SimpleCalculateWavePeak(pWave, ppValue);
}

}  // namespace qxclass::math
