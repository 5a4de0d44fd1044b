// The kernels for processors with AVX2 and FMA (this file is compiled with -mavx2 -mfma; it is
// only called after the processor has been asked, see Kernels()). The radix-4 stages are
// written with intrinsics, eight butterflies at a time; the other loops are those of
// fftkernels.inc, vectorised by the compiler.
#include <immintrin.h>

#include "fftplan.h"

namespace qxmath::detail::avx2 {
#include "fftkernels.inc"

namespace {

// Eight complex numbers with real and imaginary parts in separate registers, matching the split
// arrays.
struct V2 {
  __m256 r, i;
};

inline V2 load8(const float* re, const float* im) { return {_mm256_loadu_ps(re), _mm256_loadu_ps(im)}; }
inline void store8(float* re, float* im, V2 v) {
  _mm256_storeu_ps(re, v.r);
  _mm256_storeu_ps(im, v.i);
}
// (wr + i wi)(x)
inline V2 mul(__m256 wr, __m256 wi, V2 x) {
  // The real part is wr * x.r - wi * x.i and the imaginary part wr * x.i + wi * x.r; each fused
  // operation takes in one of the two products without rounding it first.
  return {_mm256_fmsub_ps(wr, x.r, _mm256_mul_ps(wi, x.i)), _mm256_fmadd_ps(wr, x.i, _mm256_mul_ps(wi, x.r))};
}

// The butterfly of eight groups at once; y0 .. y3 are the four outputs before storing.
struct Butterfly {
  V2 y0, y1, y2, y3;
};
// Multiplying b - d by -i only swaps its parts and changes a sign, so t1 = (a - c) - i(b - d) and
// t3 = (a - c) + i(b - d) need no multiplication. With b = 1 and the other inputs 0, t1 is -i, the
// factor of a quarter turn in the negative exponent. The first output has no twiddle.
inline Butterfly butterfly(V2 a, V2 b, V2 c, V2 d, __m256 w1r, __m256 w1i, __m256 w2r, __m256 w2i, __m256 w3r,
                           __m256 w3i) {
  const V2 apc{_mm256_add_ps(a.r, c.r), _mm256_add_ps(a.i, c.i)};
  const V2 amc{_mm256_sub_ps(a.r, c.r), _mm256_sub_ps(a.i, c.i)};
  const V2 bpd{_mm256_add_ps(b.r, d.r), _mm256_add_ps(b.i, d.i)};
  const V2 bmd{_mm256_sub_ps(b.r, d.r), _mm256_sub_ps(b.i, d.i)};
  const V2 t1{_mm256_add_ps(amc.r, bmd.i), _mm256_sub_ps(amc.i, bmd.r)};
  const V2 t2{_mm256_sub_ps(apc.r, bpd.r), _mm256_sub_ps(apc.i, bpd.i)};
  const V2 t3{_mm256_sub_ps(amc.r, bmd.i), _mm256_add_ps(amc.i, bmd.r)};
  return {{_mm256_add_ps(apc.r, bpd.r), _mm256_add_ps(apc.i, bpd.i)}, mul(w1r, w1i, t1), mul(w2r, w2i, t2),
          mul(w3r, w3i, t3)};
}

// Stride 1: eight consecutive groups; their four outputs interleave by four on the way out.
void stageFirst(size_t n, const StageTwiddles& tw, const float* xr, const float* xi, float* yr, float* yi) {
  // m is a power of two, so from 8 upwards it is a multiple of 8 and the loop below ends exactly
  // at m. Shorter stages, below 32 points, go to the scalar loop.
  const size_t m = n / 4;
  if (m < 8) {
    radix4First(n, tw, xr, xi, yr, yi);
    return;
  }
  // Transposes four registers of eight into eight groups of four. The unpacks and shuffles work
  // inside each 128-bit half, so u0 holds groups 0 and 4, u1 groups 1 and 5, u2 groups 2 and 6, u3
  // groups 3 and 7. The permutes then join the low halves for groups 0 to 3 and the high halves
  // for 4 to 7, which puts the groups in ascending order.
  auto out4 = [](float* y, __m256 v0, __m256 v1, __m256 v2, __m256 v3) {
    const __m256 t0 = _mm256_unpacklo_ps(v0, v1), t1 = _mm256_unpackhi_ps(v0, v1);
    const __m256 t2 = _mm256_unpacklo_ps(v2, v3), t3 = _mm256_unpackhi_ps(v2, v3);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    _mm256_storeu_ps(y, _mm256_permute2f128_ps(u0, u1, 0x20));
    _mm256_storeu_ps(y + 8, _mm256_permute2f128_ps(u2, u3, 0x20));
    _mm256_storeu_ps(y + 16, _mm256_permute2f128_ps(u0, u1, 0x31));
    _mm256_storeu_ps(y + 24, _mm256_permute2f128_ps(u2, u3, 0x31));
  };
  for (size_t p = 0; p < m; p += 8) {
    // The four inputs of a butterfly lie m apart, and at stride 1 each lane is a group of its own,
    // so the twiddles are loaded as eight different values.
    const Butterfly o = butterfly(load8(xr + p, xi + p), load8(xr + p + m, xi + p + m),
                                  load8(xr + p + 2 * m, xi + p + 2 * m), load8(xr + p + 3 * m, xi + p + 3 * m),
                                  _mm256_loadu_ps(tw.w1r + p), _mm256_loadu_ps(tw.w1i + p), _mm256_loadu_ps(tw.w2r + p),
                                  _mm256_loadu_ps(tw.w2i + p), _mm256_loadu_ps(tw.w3r + p), _mm256_loadu_ps(tw.w3i + p));
    out4(yr + 4 * p, o.y0.r, o.y1.r, o.y2.r, o.y3.r);
    out4(yi + 4 * p, o.y0.i, o.y1.i, o.y2.i, o.y3.i);
  }
}

// Stride 4: two groups at once, four butterflies each.
void stageFour(size_t n, const StageTwiddles& tw, const float* xr, const float* xi, float* yr, float* yi) {
  // sm is the distance between the four inputs of a butterfly. With m = 1 there is no second group
  // to fill the upper half of a register, so the scalar loop runs.
  const size_t m = n / 4, sm = 4 * m;
  if (m < 2) {
    radix4<4>(n, 4, tw, xr, xi, yr, yi);
    return;
  }
  // The lower four lanes get the twiddle of group p and the upper four that of group p + 1.
  auto pairOf = [](const float* w, size_t p) {
    return _mm256_set_m128(_mm_set1_ps(w[p + 1]), _mm_set1_ps(w[p]));
  };
  // A group writes four outputs of four values, 16 in all, so the upper half belongs 16 floats
  // further on, at the same output of the next group.
  auto out = [](float* y, __m256 v) {
    _mm_storeu_ps(y, _mm256_castps256_ps128(v));
    _mm_storeu_ps(y + 16, _mm256_extractf128_ps(v, 1));
  };
  for (size_t p = 0; p < m; p += 2) {
    const float* ar = xr + 4 * p;
    const float* ai = xi + 4 * p;
    const Butterfly o = butterfly(load8(ar, ai), load8(ar + sm, ai + sm), load8(ar + 2 * sm, ai + 2 * sm),
                                  load8(ar + 3 * sm, ai + 3 * sm), pairOf(tw.w1r, p), pairOf(tw.w1i, p),
                                  pairOf(tw.w2r, p), pairOf(tw.w2i, p), pairOf(tw.w3r, p), pairOf(tw.w3i, p));
    float* y0r = yr + 16 * p;
    float* y0i = yi + 16 * p;
    out(y0r, o.y0.r), out(y0i, o.y0.i);
    out(y0r + 4, o.y1.r), out(y0i + 4, o.y1.i);
    out(y0r + 8, o.y2.r), out(y0i + 8, o.y2.i);
    out(y0r + 12, o.y3.r), out(y0i + 12, o.y3.i);
  }
}

// Stride 8 and more: eight butterflies of one group at once.
void stageWide(size_t n, size_t s, const StageTwiddles& tw, const float* xr, const float* xi, float* yr, float* yi) {
  // Needs s to be a multiple of 8, or the inner loop would run past the group. Input j of group p
  // starts at s * p + j * sm and its output j at s * (4 * p + j); the whole group shares one set
  // of twiddles, hence the broadcasts.
  const size_t m = n / 4, sm = s * m;
  for (size_t p = 0; p < m; ++p) {
    const __m256 w1r = _mm256_broadcast_ss(tw.w1r + p), w1i = _mm256_broadcast_ss(tw.w1i + p);
    const __m256 w2r = _mm256_broadcast_ss(tw.w2r + p), w2i = _mm256_broadcast_ss(tw.w2i + p);
    const __m256 w3r = _mm256_broadcast_ss(tw.w3r + p), w3i = _mm256_broadcast_ss(tw.w3i + p);
    const float* ar = xr + s * p;
    const float* ai = xi + s * p;
    float* y0r = yr + 4 * s * p;
    float* y0i = yi + 4 * s * p;
    for (size_t q = 0; q < s; q += 8) {
      const Butterfly o = butterfly(load8(ar + q, ai + q), load8(ar + q + sm, ai + q + sm),
                                    load8(ar + q + 2 * sm, ai + q + 2 * sm), load8(ar + q + 3 * sm, ai + q + 3 * sm),
                                    w1r, w1i, w2r, w2i, w3r, w3i);
      store8(y0r + q, y0i + q, o.y0);
      store8(y0r + q + s, y0i + q + s, o.y1);
      store8(y0r + q + 2 * s, y0i + q + 2 * s, o.y2);
      store8(y0r + q + 3 * s, y0i + q + 3 * s, o.y3);
    }
  }
}

// Sums and differences of points s apart, with no twiddles because only length 2 is left. Here s
// is half the transform: 1 or 4 for 2 or 8 points, which the scalar loop takes, and 16 for 32
// points.
void lastRadix2(size_t s, const float* xr, const float* xi, float* yr, float* yi) {
  if (s < 8) {
    radix2Last(s, xr, xi, yr, yi);
    return;
  }
  for (size_t q = 0; q < s; q += 8) {
    const V2 a = load8(xr + q, xi + q), b = load8(xr + q + s, xi + q + s);
    store8(yr + q, yi + q, {_mm256_add_ps(a.r, b.r), _mm256_add_ps(a.i, b.i)});
    store8(yr + q + s, yi + q + s, {_mm256_sub_ps(a.r, b.r), _mm256_sub_ps(a.i, b.i)});
  }
}

// Each stage reads one pair of buffers and writes the other, so both are overwritten and the
// result's place depends on the number of stages. For 32 points the strides are 1 and 4, then the
// radix-2 stage runs at 16; three changes of side leave the result in (br, bi) and the return
// value is true.
bool splitAvx2(const FftPlan& plan, float* ar, float* ai, float* br, float* bi) {
  size_t n = plan.n, s = 1;
  bool inB = false;
  for (unsigned k = 0; k < plan.stages4; ++k) {
    const float* xr = inB ? br : ar;
    const float* xi = inB ? bi : ai;
    float* yr = inB ? ar : br;
    float* yi = inB ? ai : bi;
    // The stride goes 1, 4, 16, 64, so stageWide gets only multiples of 8.
    if (s == 1)
      stageFirst(n, plan.stage[k], xr, xi, yr, yi);
    else if (s == 4)
      stageFour(n, plan.stage[k], xr, xi, yr, yi);
    else
      stageWide(n, s, plan.stage[k], xr, xi, yr, yi);
    inB = !inB;
    n /= 4;
    s *= 4;
  }
  if (plan.radix2) {
    if (inB)
      lastRadix2(s, br, bi, ar, ai);
    else
      lastRadix2(s, ar, ai, br, bi);
    inB = !inB;
  }
  return inB;
}

}  // namespace

// The initialisers follow the member order of KernelSet. The extern declaration in fftplan.h gives
// this constant external linkage, which a namespace-scope const otherwise lacks.
const KernelSet kKernels = {splitAvx2, load, store, packReal, realPower, "avx2"};

}  // namespace qxmath::detail::avx2
