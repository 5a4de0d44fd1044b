// Sample conversions of DataArray: raw samples to physical values, and removal of the mean.
//
// These run over every sample of a signal (a million and more), so they work on plain buffers
// with no call per element: the caller hands in the destination buffer of the result array.
#pragma once

#include <cstdint>

#include "qx/types.h"

namespace zdo::samples {

// out[i] = float(in[i]) * a + b, each sample taken with its own signedness. Returns the sum of
// the results (in double, for the mean).
double scale(const USHORT* in, ULONG n, float a, float b, float* out) noexcept;
double scale(const SHORT* in, ULONG n, float a, float b, float* out) noexcept;
double scale(const LONG* in, ULONG n, float a, float b, float* out) noexcept;
double scale(const ULONG* in, ULONG n, float a, float b, float* out) noexcept;
// out[i] = in[i]; returns the sum.
double copy(const float* in, ULONG n, float* out) noexcept;

// v[i] = v[i] - mean, with mean = sum / n (n > 0), rounded to float once per element.
void subtractMean(float* v, ULONG n, double sum) noexcept;

// Integer mean removal: v[i] becomes the integer part (toward zero) of v[i] - mean + 0.5, as
// a two's complement pattern of the element width. The mean is exact (integer sum). A
// difference beyond the signed range of the width is held at the range's limit rather than
// wrapped into the opposite sign. Returns whether any result is negative (stored wrapped).
bool removeMean(USHORT* v, ULONG n) noexcept;
bool removeMean(ULONG* v, ULONG n) noexcept;

}  // namespace zdo::samples
