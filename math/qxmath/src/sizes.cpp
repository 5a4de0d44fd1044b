/*
 * Converts between spectrum line counts and transform sizes at 2.56 samples a line, and rounds
 * sizes up to powers of two.
 */
#include "qxmath/sizes.h"

#include <bit>

#include "qxmath/fft.h"

namespace qxmath {

int64_t FftSizeFromLines(int64_t lines) { return static_cast<int64_t>(static_cast<double>(lines) * 2.56); }

// 1000 samples round down to 512, which gives 200 lines; 32 samples give 12.5, cut to 12.
int64_t LinesFromSamples(int64_t samples, Flavour flavour) {
  if (samples < 4) return 0;
  const uint64_t p = std::bit_floor(static_cast<uint64_t>(samples));
  if (flavour == Flavour::Qxe) return static_cast<int64_t>(static_cast<float>(p) / 2.56f);
  return static_cast<int64_t>(static_cast<double>(p) * 0.390625);
}

uint64_t PaddedSize(uint64_t n) {
  if (n > (uint64_t{1} << 63)) return 0;  // beyond the largest power of two
  return n <= 1 ? 1 : std::bit_ceil(n);
}

}  // namespace qxmath
