// The class library's way to the mathematics library ZeltDict_Math: seven forwarding functions
// with the exports' arguments and results. The library is not linked; it is loaded by absolute
// path from the installation's library folder on the first call, each export is bound on its own
// first call, and the library is freed when the class library unloads. A failed load or lookup
// is answered as the loader's error (0x8007007E without the library, 0x8007007F without the
// export) and retried on the next call. The binding itself is qx::dao::ZeltMath's.
#pragma once

#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltDict_DomainObjects/wave.h"
#include "ZeltValueObjects/ZeltValueObjects.h"

namespace qxmath {
struct SpectrumInfo;
}
namespace qx::dao {
class ZeltMath;
}

namespace qxclass::math {

HRESULT WaveToSpectrum(IFloatArray* pWave, IZeltDict_WaveProp* pWaveProp, IZeltDict_SpectrumProp* pSpectrumProp,
                       IFloatArray** ppSpectrum, BYTE bUseWaveBand, qxmath::SpectrumInfo* pInfo);
HRESULT CalculateSpectrumBand(IFloatArray* pSpectrum, IZeltDict_SpectrumProp* pProp, float fHigh, float fLow,
                              IFloatScalar** ppValue);
HRESULT ConvertAndFilterWave(IFloatArray* pWave, IZeltDict_WaveProp* pProp, float fLow, float fHigh, LONG lMode,
                             LONG lUnit, IFloatArray** ppWave);
HRESULT WaveCentring(ULONG nCount, float* pSamples);
HRESULT ConvertUnits(IUnknown* pValue, LONG lFrom, LONG lTo, IUnknown** ppValue, BYTE bNewObject);
HRESULT SimpleCalculateWavePk_Pk(IFloatArray* pWave, IFloatScalar** ppValue);
HRESULT SimpleCalculateWavePeak(IFloatArray* pWave, IFloatScalar** ppValue);

// The binding the functions go through: the installation's library (freed when the class library
// unloads) unless a test pointed them at another file. An empty path restores the installation's.
// Tests reach the class library's own copy through its export QxClassUseMathLibraryForTesting.
qx::dao::ZeltMath& Binding();
void UseLibraryForTesting(const char* pszAbsolutePath);

}  // namespace qxclass::math
