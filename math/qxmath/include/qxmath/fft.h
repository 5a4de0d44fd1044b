// Fourier transforms of single-precision complex data: pairs (real, imaginary) stored one after
// the other. Both transforms work on the first P = 2^floor(log2 n) points of the n given and
// leave the points beyond P as they were. Twiddle factors are computed in double precision once
// per size and shared by all threads.
#pragma once

#include <cstddef>
#include <span>

#include "qx/hresult.h"

namespace qxmath {

// The largest power of two not above n (0 for n = 0).
size_t LargestPowerOfTwo(size_t n);

// X(k) = sum over j < P of x(j) * e^(direction * 2 pi i j k / P), unscaled.
// pairs holds n points (2n floats; an odd float count is refused). direction is +1 or -1.
// E_INVALIDARG for another direction, an odd count or a null buffer with a count.
HRESULT ComplexFft(std::span<float> pairs, int direction);

// The same transform with the sign of sign (+1 or -1); with sign -1 every result is divided by P.
// sign -1 followed by sign +1 returns the input (to rounding).
HRESULT ComplexFftScaled(std::span<float> pairs, int sign);

}  // namespace qxmath
