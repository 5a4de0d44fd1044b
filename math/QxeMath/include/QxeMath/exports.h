// The plain-buffer exports of QxeMath: what a caller binds by name. Every export uses the C
// calling convention; the settings records are the kernels' own (WaveSettings 16 bytes,
// SpectrumSettings 44 bytes) and pass by value as the C ABI passes such records. A caller that
// binds an export declares its pointer type with decltype of the declaration here.
#pragma once

#include <cstdint>

#include "qx/hresult.h"
#include "qx/types.h"
#include "qxmath/spectrum.h"
#include "qxmath/trend.h"

using QxeWaveSettings = qxmath::WaveSettings;
using QxeSpectrumSettings = qxmath::SpectrumSettings;
using QxeLineFitResult = qxmath::LineFitResult;
using QxeTrendTestSettings = qxmath::TrendTestSettings;
using QxeTrendTestResult = qxmath::TrendTestResult;

// The answer of a call without an output buffer: the count to allocate has been written.
inline constexpr HRESULT QXE_E_NEEDS_BUFFER = static_cast<HRESULT>(0x8E010001u);

// Default visibility keeps these symbols in the library's dynamic symbol table even when the rest
// is built with hidden visibility; without it, lookup by name could fail. The attribute is GCC and
// Clang syntax.
#define QXE_MATH_EXPORT __attribute__((visibility("default")))

extern "C" {

// The settings record goes in by pointer because the call also writes to it. Pass a null out first
// to ask for the line count, then call again with the same wave and settings and a buffer that
// holds that many floats.
QXE_MATH_EXPORT HRESULT WaveToSpectrum(const float* wave, QxeWaveSettings waveSettings, BYTE useWaveBand,
                       QxeSpectrumSettings* settings, float* out);
QXE_MATH_EXPORT HRESULT CalculateSpectrumBand(const float* spectrum, QxeSpectrumSettings settings, float fLower, float fUpper,
                              float* out);
QXE_MATH_EXPORT HRESULT ConvertSpectrumSVA(const float* spectrum, QxeSpectrumSettings settings, uint32_t toUnit, float* out);
// There is no dt parameter: the sample interval is derived from waveSettings.HighFrequency. The
// out buffer needs room for waveSettings.Samples floats.
QXE_MATH_EXPORT HRESULT ConvertAndFilterWave(const float* wave, QxeWaveSettings waveSettings, float fLow, float fHigh, uint32_t mode,
                             uint32_t toUnit, float* out);
// Works in place, so the caller must keep a copy if the original samples are still needed.
QXE_MATH_EXPORT HRESULT WaveCentring(float* values, int count);
QXE_MATH_EXPORT HRESULT CalculateWaveRMS(const float* values, int count, float dt, float t1, float t2, float* out);
// The two outputs are written together, and only when the answer is exactly S_OK; test for that
// rather than for any success code.
QXE_MATH_EXPORT HRESULT RefinePeak(const float* spectrum, QxeSpectrumSettings settings, float frequency, int halfWidth,
                   float* outFrequency, float* outAmplitude);
QXE_MATH_EXPORT HRESULT DefineSpectrumBand(const float* spectrum, int count, int centre, int halfWidth, float* out);
QXE_MATH_EXPORT HRESULT WaveEnvelope(const float* wave, QxeWaveSettings waveSettings, float fLow, float fHigh, uint32_t toUnit,
                     float* out);
// Either out or count may be null, but not both. The count is output only: it doesn't tell the
// call how large out is, so the caller must size the buffer from an earlier call with a null out.
QXE_MATH_EXPORT HRESULT Cepstrum(const float* spectrum, QxeSpectrumSettings settings, float* out, int* count);
QXE_MATH_EXPORT HRESULT CalculateCepstrumRMS(const float* cepstrum, int count, float step, float q1, float q2, float* out);
// Of the settings only Lines, WindowType, AverageCount and OverlapPercent are used; the sizing
// call works as for Cepstrum.
QXE_MATH_EXPORT HRESULT WaveToCepstrum(const float* wave, int samples, QxeSpectrumSettings settings, float* out, int* count);
QXE_MATH_EXPORT HRESULT CalculateWavePkPk(const float* values, int count, float dt, float t1, float t2, float* out);
QXE_MATH_EXPORT HRESULT EasyCalculateWavePkPk(const float* values, int count, float* out);
QXE_MATH_EXPORT HRESULT CalculateWavePeak(const float* values, int count, float dt, float t1, float t2, float* out);
QXE_MATH_EXPORT HRESULT EasyCalculateWavePeak(const float* values, int count, float* out);
QXE_MATH_EXPORT HRESULT CalculateOrbitDeviation(const float* x, const float* y, int count, float dt, float t1, float t2,
                                float* outRadius, float* outX, float* outY);
QXE_MATH_EXPORT HRESULT ConvertUnitValue(float value, uint32_t fromUnit, uint32_t toUnit, float* out);
// When toOtherBuffer is 0 the results overwrite values despite its const, so that memory must be
// writable and out is ignored.
QXE_MATH_EXPORT HRESULT ConvertUnitArray(const float* values, int count, uint32_t fromUnit, uint32_t toUnit, float* out,
                         BYTE toOtherBuffer);
QXE_MATH_EXPORT HRESULT CalculateAverage(const float* values, int count, float* out);
// Returns 1 for success and 0 for failure, the reverse of an HRESULT, where S_OK is 0. Don't test
// this answer with SUCCEEDED.
QXE_MATH_EXPORT BYTE LinRegresMod_Calc(const double* x, const double* y, unsigned n, double limit, double spanUnit,
                       const QxeTrendTestSettings* settings, QxeTrendTestResult* result);
QXE_MATH_EXPORT BYTE LSAlin(const double* x, const double* y, unsigned n, QxeLineFitResult* result);
// The result is the return value itself, so there is no separate status to check.
QXE_MATH_EXPORT double linRegr_RunTest(const double* values, unsigned n, double reference);
QXE_MATH_EXPORT HRESULT CalculateCorrelationCoeff(const float* x, const float* y, int n, float* r);
QXE_MATH_EXPORT HRESULT CalculateWaveCrest(const float* values, int count, float dt, float t1, float t2, float* out);
QXE_MATH_EXPORT HRESULT EasyCalculateWaveCrest(const float* values, int count, float* out);
QXE_MATH_EXPORT HRESULT CalculateWaveKurtosis(const float* values, int count, float dt, float t1, float t2, float* out);
QXE_MATH_EXPORT HRESULT EasyCalculateWaveKurtosis(const float* values, int count, float* out);
QXE_MATH_EXPORT HRESULT CalculateWaveSkewness(const float* values, int count, float dt, float t1, float t2, float* out);
QXE_MATH_EXPORT HRESULT EasyCalculateWaveSkewness(const float* values, int count, float* out);
// All seven output pointers are required, even when the caller wants only one of the results.
QXE_MATH_EXPORT HRESULT CalculateOrbitDeviationEx(const float* x, const float* y, int count, float dt, float t1, float t2,
                                  float* outRadius, float* outAngle, float* outX, float* outY, float* outRangeX,
                                  float* outRangeY, float* outRangeXY);
QXE_MATH_EXPORT HRESULT CalculateRotationPhase(const float* wave, int count, float dt, const uint32_t* marks, int markCount,
                               float tickRate, float minimum, float* out);

}  // extern "C"
