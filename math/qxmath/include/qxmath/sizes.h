// How transform sizes and line counts follow from each other.
#pragma once

#include <cstdint>

#include "qxmath/flavour.h"

namespace qxmath {

// Transform size of a spectrum of `lines` lines: trunc(lines * 2.56), computed in double
// (25 -> 64, 400 -> 1024, 6400 -> 16384).
int64_t FftSizeFromLines(int64_t lines);

// Line count chosen for a wave of `samples` samples: P * 0.390625 (ZeltDict) or P / 2.56 in
// single precision (Qxe), truncated, P the largest power of two not above samples; 0 below 4
// samples. Both forms give the same count for every power of two.
int64_t LinesFromSamples(int64_t samples, Flavour flavour = Flavour::ZeltDict);

// The smallest power of two not below n (n itself when it is one); 1 for n <= 1.
// Computed in integers: 1024 -> 1024, 1025 -> 2048; 0 beyond 2^63.
uint64_t PaddedSize(uint64_t n);

}  // namespace qxmath
