// Transform plans (cached per size, built once under a lock and then read without one), the
// choice of kernels for the running processor, and the two public transforms.
#include "qxmath/fft.h"

#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <mutex>
#include <new>

#include "fftplan.h"
#include "scratch.h"

namespace qxmath {

namespace detail {

namespace {

// The largest log2 size with a slot in the two arrays below; PlanFor refuses anything above it
// before indexing.
constexpr unsigned kMaxLog2 = 40;

// Guards g_plans, which owns the plans; g_planCache holds the same pointers for readers that take
// no lock.
std::mutex g_planLock;
std::array<std::unique_ptr<FftPlan>, kMaxLog2 + 1> g_plans;
std::array<std::atomic<const FftPlan*>, kMaxLog2 + 1> g_planCache{};

// e^(-2 pi i j / n) in double, rounded once to float.
void twiddle(size_t j, size_t n, float& re, float& im) {
  const double a = 2.0 * M_PI * static_cast<double>(j % n) / static_cast<double>(n);
  re = static_cast<float>(std::cos(a));
  im = static_cast<float>(-std::sin(a));
}

// Puts all tables of a plan in one allocation: six quarter-length arrays for each radix-4 stage,
// then two arrays of n floats for realr and reali. For 32 points log2n is 5, so there are two
// radix-4 stages and a radix-2 stage, and the count is 64 + 6 * 8 + 6 * 2 = 124 floats.
std::unique_ptr<FftPlan> buildPlan(unsigned log2n) {
  auto plan = std::unique_ptr<FftPlan>(new (std::nothrow) FftPlan);
  if (!plan) return nullptr;
  const size_t n = size_t{1} << log2n;
  plan->n = n;
  plan->stages4 = log2n / 2;
  plan->radix2 = (log2n & 1u) != 0;
  size_t floats = 2 * n;
  for (unsigned k = 0; k < plan->stages4; ++k) floats += 6 * ((n >> (2 * k)) / 4);
  plan->storage.reset(new (std::nothrow) float[floats]);
  plan->stage.reset(new (std::nothrow) StageTwiddles[plan->stages4 + 1]);
  if (!plan->storage || !plan->stage) return nullptr;
  float* at = plan->storage.get();
  for (unsigned k = 0; k < plan->stages4; ++k) {
    const size_t m = (n >> (2 * k)) / 4;
    const size_t step = size_t{1} << (2 * k);  // w of this stage is e^(-2 pi i step / n)
    float* w[6];
    for (float*& p : w) {
      p = at;
      at += m;
    }
    for (size_t p = 0; p < m; ++p) {
      twiddle(p * step, n, w[0][p], w[1][p]);
      twiddle(2 * p * step, n, w[2][p], w[3][p]);
      twiddle(3 * p * step, n, w[4][p], w[5][p]);
    }
    plan->stage[k] = StageTwiddles{w[0], w[1], w[2], w[3], w[4], w[5]};
  }
  float* rr = at;
  float* ri = at + n;
  for (size_t k = 0; k < n; ++k) twiddle(k, 2 * n, rr[k], ri[k]);
  plan->realr = rr;
  plan->reali = ri;
  return plan;
}

}  // namespace

// The release store pairs with the acquire load, so a thread that finds the pointer without the
// lock also sees finished tables. A stored plan is not replaced; a failed build leaves the slot
// empty and the next call tries again.
const FftPlan* PlanFor(unsigned log2n) {
  if (log2n > kMaxLog2) return nullptr;
  if (const FftPlan* p = g_planCache[log2n].load(std::memory_order_acquire)) return p;
  std::lock_guard lock(g_planLock);
  // Tested again under the lock, since another thread may have built this size after the load
  // above.
  if (!g_plans[log2n]) {
    g_plans[log2n] = buildPlan(log2n);
    g_planCache[log2n].store(g_plans[log2n].get(), std::memory_order_release);
  }
  return g_plans[log2n].get();
}

const KernelSet& Kernels() {
  static const KernelSet* chosen = [] {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return &avx2::kKernels;
#endif
    return &generic::kKernels;
  }();
  return *chosen;
}

// The buffer belongs to the calling thread and only grows. Growing drops the old contents and
// invalidates pointers handed out before; a failed allocation returns null and resets capacity, so
// the next call tries again.
float* Scratch(size_t floats) {
  thread_local std::unique_ptr<float[]> buffer;
  thread_local size_t capacity = 0;
  if (capacity < floats) {
    buffer.reset(new (std::nothrow) float[floats]);
    capacity = buffer ? floats : 0;
  }
  return buffer.get();
}

// Kept apart from Scratch because callers pass this buffer to the transforms, which fill Scratch
// meanwhile; sharing one buffer would overwrite the input.
float* WorkBuffer(size_t floats) {
  thread_local std::unique_ptr<float[]> buffer;
  thread_local size_t capacity = 0;
  if (capacity < floats) {
    buffer.reset(new (std::nothrow) float[floats]);
    capacity = buffer ? floats : 0;
  }
  return buffer.get();
}

}  // namespace detail

size_t LargestPowerOfTwo(size_t n) { return n == 0 ? 0 : std::bit_floor(n); }

namespace {

// Transforms the leading power-of-two number of pairs and leaves the rest untouched: of 12 pairs,
// the first 8.
HRESULT transform(std::span<float> pairs, int sign, bool scaled) {
  if ((sign != 1 && sign != -1) || pairs.size() % 2 != 0 || (!pairs.data() && !pairs.empty()))
    return E_INVALIDARG;
  const size_t p = LargestPowerOfTwo(pairs.size() / 2);
  if (p < 2) return S_OK;  // one point is its own transform (divided by 1)
  const detail::FftPlan* plan = detail::PlanFor(static_cast<unsigned>(std::countr_zero(p)));
  float* scratch = plan ? detail::Scratch(4 * p) : nullptr;
  if (!scratch) return E_OUTOFMEMORY;
  const detail::KernelSet& k = detail::Kernels();
  float* ar = scratch;
  float* ai = scratch + p;
  float* br = scratch + 2 * p;
  float* bi = scratch + 3 * p;
  const bool conj = sign > 0;  // the kernels compute the negative exponent
  k.load(pairs.data(), p, ar, ai, conj);
  const bool inB = k.split(*plan, ar, ai, br, bi);
  // Only the negative sign is scaled, so a scaled -1 followed by +1 gives back the input without a
  // further division.
  const float scale = scaled && sign < 0 ? 1.0f / static_cast<float>(p) : 1.0f;
  k.store(inB ? br : ar, inB ? bi : ai, p, pairs.data(), conj, scale);
  return S_OK;
}

}  // namespace

HRESULT ComplexFft(std::span<float> pairs, int direction) { return transform(pairs, direction, false); }

HRESULT ComplexFftScaled(std::span<float> pairs, int sign) { return transform(pairs, sign, true); }

}  // namespace qxmath
