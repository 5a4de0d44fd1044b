// Internal: cached transform plans and the vectorised kernels that run them.
//
// A transform of N = 2^k points runs as radix-4 Stockham stages (self-sorting: no bit reversal)
// on split real and imaginary arrays, ping-ponging between two pairs of buffers, with a final
// radix-2 stage when k is odd. The kernels compute the e^(-2 pi i jk/N) transform; the other
// sign is its conjugate, taken when data enter and leave the split buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qxmath::detail {

// Twiddles of one radix-4 stage of length n: w^p, w^2p, w^3p for p < n/4, w = e^(-2 pi i / n).
struct StageTwiddles {
  const float* w1r;
  const float* w1i;
  const float* w2r;
  const float* w2i;
  const float* w3r;
  const float* w3i;
};

struct FftPlan {
  size_t n = 0;         // points, a power of two
  unsigned stages4 = 0; // radix-4 stages; a radix-2 stage follows when log2 n is odd
  bool radix2 = false;
  std::unique_ptr<StageTwiddles[]> stage;
  // e^(-2 pi i k / 2n) for k < n: the twiddles that turn a transform of n points into the
  // spectrum of 2n real samples.
  const float* realr = nullptr;
  const float* reali = nullptr;
  std::unique_ptr<float[]> storage;
};

// The plan for n = 2^log2n points, built on first use; null when it cannot be allocated.
const FftPlan* PlanFor(unsigned log2n);

// Kernels compiled once per instruction set; Kernels() picks the best the processor runs.
struct KernelSet {
  // Transforms (ar, ai) in place in the sense of the split arrays: the result ends in (ar, ai)
  // when it returns false, in (br, bi) when it returns true.
  bool (*split)(const FftPlan& plan, float* ar, float* ai, float* br, float* bi);
  // De-interleaves n pairs into split arrays; conj negates the imaginary parts.
  void (*load)(const float* pairs, size_t n, float* re, float* im, bool conj);
  // Interleaves n points back into pairs, negating the imaginary parts when conj, times scale.
  void (*store)(const float* re, const float* im, size_t n, float* pairs, bool conj, float scale);
  // Windowed real frame of 2n samples into split form: re[j] = x[2j] w[2j], im[j] = x[2j+1] w[2j+1];
  // w null takes the samples unchanged.
  void (*packReal)(const float* x, const float* w, size_t n, float* re, float* im);
  // |X(k)|^2 for k = 1 .. count of the 2n real samples whose packed transform is (zr, zi)
  // (count <= n), written to power[0 .. count-1].
  void (*realPower)(const FftPlan& plan, const float* zr, const float* zi, size_t count, float* power);
  const char* name;
};

const KernelSet& Kernels();

namespace generic { extern const KernelSet kKernels; }
#if defined(__x86_64__)
namespace avx2 { extern const KernelSet kKernels; }
#endif

}  // namespace qxmath::detail
