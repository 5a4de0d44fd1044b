// Waveforms through the frequency domain: conversion between acceleration, velocity and
// displacement with band pass or band stop filtering, and the demodulated envelope of a band.
#pragma once

#include <cstdint>
#include <span>

#include "qx/hresult.h"
#include "qxmath/flavour.h"

namespace qxmath {

// Filter modes of ConvertAndFilterWave.
inline constexpr uint32_t kFilterNone = 0;
inline constexpr uint32_t kFilterBandPass = 1;
inline constexpr uint32_t kFilterBandStop = 2;

// The sampling interval of the Qxe library's wave settings: 0.390625 / HighFrequency in single
// precision (the sampling rate is 2.56 times the high frequency).
float QxeSampleInterval(float highFrequency);

// Converts the n samples of wave (unit `from`, interval dt) to unit `to` and filters them, into
// out (n values; out may be wave). P is the smallest power of two not below n and df = 1/(P dt).
// The samples are zero-padded to P and the last element set to (x(0) + x(P-2))/2 (with n = P
// this replaces the last sample); the mean is always removed; bins k1 = trunc(fLow/df) ..
// k2 = trunc(fHigh/df) (an edge within rounding of a bin's frequency counts as on it) are kept (band pass, bins from 1) or cleared (band stop), fHigh above the
// Nyquist frequency taken as it and fLow above fHigh as fHigh.
// E_INVALIDARG for an empty wave, out shorter than wave, dt not a positive finite number,
// fLow < 0, fHigh < fLow, a mode above 2 or a unit pair that does not convert.
// E_OUTOFMEMORY when the working buffer cannot be had.
HRESULT ConvertAndFilterWave(std::span<const float> wave, double dt, int32_t from, int32_t to, double fLow,
                             double fHigh, uint32_t mode, std::span<float> out);

// The envelope of the band f1 .. f2 of wave (unit `from`, interval dt) after conversion to unit
// `to`: the magnitude of the analytic signal of the band, n values into out (out may be wave).
// A length that is not a power of two is zero-padded to the next one, P, with df = 1/(P dt).
// E_INVALIDARG for an empty wave, out shorter than wave, dt not a positive finite number, f1 < 0,
// f2 < f1 or a unit pair that does not convert; E_OUTOFMEMORY as above.
HRESULT WaveEnvelope(std::span<const float> wave, double dt, int32_t from, int32_t to, double f1, double f2,
                     std::span<float> out);

}  // namespace qxmath
