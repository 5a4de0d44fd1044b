// Graphs: binning into the columns, points, drawing, value ranges and the extremum search; labels.
#include "qxchart/graph.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qx::chart {

namespace {

constexpr int kBlock = 64;

bool finite(double v) { return std::isfinite(v); }

int saturate(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The eight-lane extremes of p[0, n) (n a multiple of 8; lane k takes the samples k, k + 8, ...)
// and the lanes' exponent flags (the high bit set where a lane met a sample that is not finite).
// Lane for lane, a later sample replaces an extreme only when strictly beyond it.
inline void LaneExtremes(const float* p, int64_t n, float lmn[8], float lmx[8], uint32_t flags[8]) {
  constexpr float inf = std::numeric_limits<float>::infinity();
#if defined(__SSE2__)
  // Two registers of four: minps(v, m) is v < m ? v : m and maxps(v, m) is v > m ? v : m, lane
  // for lane (equal values, zeros of both signs and NaN alike).
  __m128 mn0 = _mm_set1_ps(inf), mn1 = mn0, mx0 = _mm_set1_ps(-inf), mx1 = mx0;
  __m128i f0 = _mm_setzero_si128(), f1 = f0;
  const __m128i exponent = _mm_set1_epi32(0x7F800000), one = _mm_set1_epi32(0x00800000);
  for (int64_t j = 0; j < n; j += 8) {
    const __m128 v0 = _mm_loadu_ps(p + j), v1 = _mm_loadu_ps(p + j + 4);
    mn0 = _mm_min_ps(v0, mn0), mn1 = _mm_min_ps(v1, mn1);
    mx0 = _mm_max_ps(v0, mx0), mx1 = _mm_max_ps(v1, mx1);
    f0 = _mm_or_si128(f0, _mm_add_epi32(_mm_and_si128(_mm_castps_si128(v0), exponent), one));
    f1 = _mm_or_si128(f1, _mm_add_epi32(_mm_and_si128(_mm_castps_si128(v1), exponent), one));
  }
  _mm_storeu_ps(lmn, mn0), _mm_storeu_ps(lmn + 4, mn1);
  _mm_storeu_ps(lmx, mx0), _mm_storeu_ps(lmx + 4, mx1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(flags), f0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(flags + 4), f1);
#else
  for (int k = 0; k < 8; ++k) lmn[k] = inf, lmx[k] = -inf, flags[k] = 0;
  for (int64_t j = 0; j < n; j += 8)
    for (int k = 0; k < 8; ++k) {
      const float v = p[j + k];
      uint32_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      lmn[k] = v < lmn[k] ? v : lmn[k];
      lmx[k] = v > lmx[k] ? v : lmx[k];
      flags[k] |= (bits & 0x7F800000u) + 0x00800000u;
    }
#endif
}

// The lanes folded in lane order (the first of equal extremes kept); false when a lane met a
// sample that is not finite.
inline bool FoldLanes(const float lmn[8], const float lmx[8], const uint32_t flags[8], float& mn, float& mx) {
  uint32_t all = 0;
  for (int k = 0; k < 8; ++k) {
    mn = lmn[k] < mn ? lmn[k] : mn;
    mx = lmx[k] > mx ? lmx[k] : mx;
    all |= flags[k];
  }
  return (all & 0x80000000u) == 0;
}

// A full block's finite extremes and the number of its finite samples, as the summary's first
// level keeps them; bad when the block holds a sample that is not finite.
struct BlockExtremes {
  float min, max;
  uint32_t count;
  bool bad;
};
inline BlockExtremes ReduceBlock(const float* p) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  float mn = inf, mx = -inf, lmn[8], lmx[8];
  uint32_t flags[8];
  LaneExtremes(p, kBlock, lmn, lmx, flags);
  const bool bad = !FoldLanes(lmn, lmx, flags, mn, mx);
  if (!bad) return {mn, mx, static_cast<uint32_t>(kBlock), false};
  mn = inf, mx = -inf;
  uint32_t c = 0;
  for (int j = 0; j < kBlock; ++j) {
    const float v = p[j];
    if (!std::isfinite(v)) continue;
    mn = std::min(mn, v);
    mx = std::max(mx, v);
    ++c;
  }
  return {mn, mx, c, true};
}

// The samples [a, b) of a column, and the mean of their X values (as a scan of them finds it
// when all are finite; the same for every graph of the grid).
struct ColumnRun {
  int32_t column;
  int64_t begin, end;
  double mean;
};

// The extremes (the first of equal ones), count and index sum of the finite samples of [a, b),
// as the summary answers for them.
// (Without the finite test a sample when the caller knows all of [a, b) finite.)
template <bool kAllFinite = false, class T>
[[gnu::always_inline]] inline SampleSummary::Result ScanSamples(const T* data, int64_t a, int64_t b) {
  SampleSummary::Result r;
  // The extremes start beyond every finite value, so the first finite sample sets both; the
  // samples left out (rare) are counted and their indexes taken off the sum of all indexes, which
  // is exact in double precision as the running sum is.
  constexpr float inf = std::numeric_limits<float>::infinity();
  float mn = inf, mx = -inf;
  int64_t mnIndex = -1, mxIndex = -1, skipped = 0, skippedSum = 0;
  for (int64_t i = a; i < b; ++i) {
    const auto v = static_cast<float>(data[i]);
    if (!kAllFinite && !(std::fabs(v) < inf)) [[unlikely]] {
      ++skipped;
      skippedSum += i;
      continue;
    }
    if (v > mx) mx = v, mxIndex = i;
    if (v < mn) mn = v, mnIndex = i;
  }
  const int64_t count = b > a ? b - a - skipped : 0;
  if (count <= 0) return r;
  r.min = mn, r.max = mx;
  r.minIndex = mnIndex, r.maxIndex = mxIndex;
  r.count = count;
  r.indexSum = static_cast<double>((a + b - 1) * (b - a) / 2 - skippedSum);
  return r;
}

// The extremes of a run [a, b) of finite floats (b > a) and the first index of each, as
// ScanSamples<true> finds them: the first four samples are reduced in lanes and the first lane
// equal to an extreme names its sample (equal values, zeros of both signs alike, keep the first);
// the samples after them are taken one by one, a later one only when strictly beyond.
struct RunExtremes {
  float min, max;
  int64_t minIndex, maxIndex;
};
[[gnu::always_inline]] inline RunExtremes ScanFiniteRun(const float* data, int64_t a, int64_t b) {
  RunExtremes r;
  int64_t i = a + 1;
#if defined(__SSE2__)
  if (b - a >= 4) {
    const __m128 v = _mm_loadu_ps(data + a);
    __m128 hi = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
    __m128 lo = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
    hi = _mm_max_ps(hi, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 0, 3, 2)));
    lo = _mm_min_ps(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 0, 3, 2)));
    r.maxIndex = a + __builtin_ctz(static_cast<unsigned>(_mm_movemask_ps(_mm_cmpeq_ps(v, hi))));
    r.minIndex = a + __builtin_ctz(static_cast<unsigned>(_mm_movemask_ps(_mm_cmpeq_ps(v, lo))));
    r.max = data[r.maxIndex];
    r.min = data[r.minIndex];
    i = a + 4;
  } else
#endif
  {
    r.min = r.max = data[a];
    r.minIndex = r.maxIndex = a;
  }
  for (; i < b; ++i) {
    const float v = data[i];
    if (v > r.max) r.max = v, r.maxIndex = i;
    if (v < r.min) r.min = v, r.minIndex = i;
  }
  return r;
}

// The positions of two values by a linear rule, both in one pair of lanes: the same operations
// as LinearPosRule::Pos, value for value; false when either lies outside the range of positions
// (or is NaN), where Pos answers its own way. The rule's constants are set up once.
class PosPairs {
 public:
  explicit PosPairs(const LinearPosRule& rule) : kind_(rule.kind) {
#if defined(__SSE2__)
    factor_ = _mm_set1_pd(rule.factor);
    origin_ = _mm_set1_pd(rule.origin);
    width_ = _mm_set1_pd(rule.width);
#endif
  }
  bool operator()(double a, double b, int* pa, int* pb) const {
#if defined(__SSE2__)
    __m128d v = _mm_set_pd(b, a);
    if (kind_ == LinearPosRule::kDivide) v = _mm_div_pd(v, factor_);
    else if (kind_ == LinearPosRule::kMultiply) v = _mm_mul_pd(v, factor_);
    const __m128d q = _mm_div_pd(_mm_sub_pd(v, origin_), width_);
    const __m128d in = _mm_and_pd(_mm_cmpgt_pd(q, _mm_set1_pd(kPosMin)), _mm_cmplt_pd(q, _mm_set1_pd(kPosMax)));
    if (_mm_movemask_pd(in) != 3) return false;
    // Inside the range floor is the truncation less one where the truncation lies above.
    const __m128i t = _mm_cvttpd_epi32(q);
    const int above = _mm_movemask_pd(_mm_cmpgt_pd(_mm_cvtepi32_pd(t), q));
    *pa = _mm_cvtsi128_si32(t) - (above & 1);
    *pb = _mm_cvtsi128_si32(_mm_shuffle_epi32(t, 1)) - (above >> 1);
    return true;
#else
    (void)a, (void)b, (void)pa, (void)pb;
    return false;
#endif
  }

 private:
  LinearPosRule::Kind kind_;
#if defined(__SSE2__)
  __m128d factor_, origin_, width_;
#endif
};

// Whether every float of p[a, b) is finite: four exponents tested a step.
inline bool AllFinite(const float* p, int64_t a, int64_t b) {
  int64_t i = a;
  bool bad = false;
#if defined(__SSE2__)
  const __m128i exponent = _mm_set1_epi32(0x7F800000);
  __m128i any = _mm_setzero_si128();
  for (; i + 4 <= b; i += 4) {
    const __m128i e = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), exponent);
    any = _mm_or_si128(any, _mm_cmpeq_epi32(e, exponent));
  }
  bad = _mm_movemask_epi8(any) != 0;
#endif
  for (; i < b; ++i) bad |= !std::isfinite(p[i]);
  return !bad;
}

// saturate(p + offset), the sum in int when it fits.
inline int offsetPos(int p, int offset) {
  int sum = 0;
  if (!__builtin_add_overflow(p, offset, &sum)) [[likely]]
    return sum;
  return offset > 0 ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min();
}

// The logical position of a value on an axis plus an offset.
int axisPos(const CAxe* axe, double value, int offset) {
  int p = 0;
  axe->ValueToPos(value, &p);
  return saturate(static_cast<int64_t>(p) + offset);
}

}  // namespace

// --- cells and columns ---------------------------------------------------------------------

void SetColumnSample(double y, double x, ColumnCell* cell) {
  if (!cell) return;
  cell->min = cell->max = y;
  cell->minX = cell->maxX = x;
  cell->mean = x;
  cell->count = 1;
}

CSampleColumns::CSampleColumns(int n) : size_(std::max(n, 0)), cells_(new ColumnCell*[std::max(n, 0)]()) {}

CSampleColumns::~CSampleColumns() { FreeOwnCells(); }

void CSampleColumns::FreeOwnCells() {
  if (!rawCells_) return;
  ColumnCell** cells = cells_.get();
  for (int i = 0; i < size_; ++i)
    if (cells[i] && !InBlock(cells[i])) delete cells[i];
}

void CSampleColumns::Clear() {
  ColumnCell** cells = cells_.get();
  if (rawCells_) {
    FreeOwnCells();
    std::fill_n(cells, size_, nullptr);
  } else if (touchedLo_ <= touchedHi_) {
    // Only block cells, all within the range BlockCell set.
    std::fill(cells + touchedLo_, cells + touchedHi_ + 1, nullptr);
  }
  rawCells_ = false;
  touchedLo_ = INT32_MAX;
  touchedHi_ = -1;
  first_ = last_ = -1;
}

void CSampleColumns::Resize(int n) {
  Clear();
  size_ = std::max(n, 0);
  cells_.reset(new ColumnCell*[size_]());
  block_.reset();
  cursor_ = -1;
}

void CSampleColumns::MakeBlock() {
  block_.reset(static_cast<ColumnCell*>(::operator new(sizeof(ColumnCell) * static_cast<size_t>(size_))));
}

void CSampleColumns::UpdateBounds() {
  first_ = last_ = -1;
  for (int i = 0; i < size_; ++i)
    if (cells_[i]) {
      if (first_ < 0) first_ = i;
      last_ = i;
    }
}

void CSampleColumns::FinishMeans() {
  for (int i = 0; i < size_; ++i)
    if (cells_[i] && cells_[i]->count > 1) cells_[i]->mean /= cells_[i]->count;
}

int CSampleColumns::PrevFilled() {
  for (int i = std::min(cursor_, size_) - 1; i >= 0; --i)
    if (cells_[i]) return cursor_ = i;
  return -1;
}

int CSampleColumns::NextFilled() {
  for (int i = std::max(cursor_ + 1, 0); i < size_; ++i)
    if (cells_[i]) return cursor_ = i;
  return -1;
}

int CSampleColumns::NearestFilled(int index) {
  if (size_ <= 0) return -1;
  index = std::clamp(index, 0, size_ - 1);
  if (cells_[index]) return cursor_ = index;
  int prev = -1, next = -1;
  for (int i = index - 1; i >= 0; --i)
    if (cells_[i]) {
      prev = i;
      break;
    }
  for (int i = index + 1; i < size_; ++i)
    if (cells_[i]) {
      next = i;
      break;
    }
  int pick = next;
  if (prev >= 0 && (next < 0 || index - prev < next - index)) pick = prev;
  if (pick >= 0) cursor_ = pick;
  return pick;
}

bool CSampleColumns::GetValue(int index, double* value, bool useMax) const {
  if (index < 0 || index >= size_) return false;
  auto pick = [useMax](const ColumnCell* c) { return useMax ? c->max : c->min; };
  if (cells_[index]) {
    if (value) *value = pick(cells_[index]);
    return true;
  }
  int a = -1, b = -1;
  for (int i = index - 1; i >= 0; --i)
    if (cells_[i]) {
      a = i;
      break;
    }
  for (int i = index + 1; i < size_; ++i)
    if (cells_[i]) {
      b = i;
      break;
    }
  if (a < 0 || b < 0) return false;
  const double va = pick(cells_[a]), vb = pick(cells_[b]);
  if (value) *value = va + (vb - va) * (index - a) / static_cast<double>(b - a);
  return true;
}


// --- the summary ---------------------------------------------------------------------------

void SampleSummary::Build(const float* data, int64_t count) {
  data_ = data;
  count_ = data ? std::max<int64_t>(count, 0) : 0;
  levels_.clear();
}

SampleSummary::Result SampleSummary::Whole() const {
  Result r;
  if (!levels_.empty()) {
    r = Query(0, count_);
    r.minIndex = r.maxIndex = -1;
    r.indexSum = 0;
    return r;
  }
  // Finite extremes other than zero have one bit pattern a value, so where every sample is finite
  // and neither extreme is a zero, one pass in any order gives Query's answer.
  if (count_ >= 8) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const int64_t n8 = count_ & ~int64_t{7};
    float mn = inf, mx = -inf, lmn[8], lmx[8];
    uint32_t flags[8];
    LaneExtremes(data_, n8, lmn, lmx, flags);
    bool finite = FoldLanes(lmn, lmx, flags, mn, mx);
    for (int64_t i = n8; i < count_ && finite; ++i) {
      const float v = data_[i];
      finite = std::isfinite(v);
      mn = v < mn ? v : mn;
      mx = v > mx ? v : mx;
    }
    if (finite && mn != 0.0f && mx != 0.0f) {
      r.min = mn, r.max = mx;
      r.count = count_;
      return r;
    }
  }
  // Query's order: the full blocks one after the other (the first of equal block extremes kept),
  // each reduced as the summary reduces it, then the samples after the last full block.
  const int64_t full = count_ / kBlock;
  for (int64_t b = 0; b < full; ++b) {
    const BlockExtremes e = ReduceBlock(data_ + b * kBlock);
    if (e.count == 0) continue;
    if (r.count == 0 || e.max > r.max) r.max = e.max;
    if (r.count == 0 || e.min < r.min) r.min = e.min;
    r.count += e.count;
  }
  for (int64_t i = full * kBlock; i < count_; ++i) {
    const float v = data_[i];
    if (!std::isfinite(v)) continue;
    if (r.count == 0) {
      r.min = r.max = v;
    } else {
      if (v > r.max) r.max = v;
      if (v < r.min) r.min = v;
    }
    ++r.count;
  }
  return r;
}

void SampleSummary::MakeLevels() const {
  if (count_ == 0 || !levels_.empty()) return;
  const float* data = data_;
  Level l0;
  const int64_t nb = (count_ + kBlock - 1) / kBlock;
  l0.min.resize(nb);
  l0.max.resize(nb);
  l0.count.resize(nb);
  l0.indexSum.resize(nb);
  constexpr float inf = std::numeric_limits<float>::infinity();
  for (int64_t b = 0; b < nb; ++b) {
    const int64_t s = b * kBlock;
    const int len = static_cast<int>(std::min<int64_t>(kBlock, count_ - s));
    const float* p = data + s;
    float mn = inf, mx = -inf;
    bool bad = false;
    if (len == kBlock) {
      const BlockExtremes e = ReduceBlock(p);
      mn = e.min, mx = e.max, bad = e.bad;
    } else {
      for (int j = 0; j < len; ++j) {
        const float v = p[j];
        mn = v < mn ? v : mn;
        mx = v > mx ? v : mx;
        bad |= !std::isfinite(v);
      }
    }
    if (!bad) {
      l0.count[b] = static_cast<uint32_t>(len);
      l0.indexSum[b] = static_cast<double>(len) * static_cast<double>(s) + len * (len - 1) / 2.0;
    } else {
      mn = inf, mx = -inf;
      uint32_t c = 0;
      double sum = 0;
      for (int j = 0; j < len; ++j) {
        const float v = p[j];
        if (!std::isfinite(v)) continue;
        mn = std::min(mn, v);
        mx = std::max(mx, v);
        ++c;
        sum += static_cast<double>(s + j);
      }
      l0.count[b] = c;
      l0.indexSum[b] = sum;
    }
    l0.min[b] = mn;
    l0.max[b] = mx;
  }
  levels_.push_back(std::move(l0));
  while (levels_.back().min.size() > 1) {
    const Level& c = levels_.back();
    const int64_t nc = static_cast<int64_t>(c.min.size());
    const int64_t np = (nc + kBlock - 1) / kBlock;
    Level l;
    l.min.assign(np, inf);
    l.max.assign(np, -inf);
    l.count.assign(np, 0);
    l.indexSum.assign(np, 0.0);
    for (int64_t i = 0; i < nc; ++i) {
      const int64_t q = i / kBlock;
      l.min[q] = std::min(l.min[q], c.min[i]);
      l.max[q] = std::max(l.max[q], c.max[i]);
      l.count[q] += c.count[i];
      l.indexSum[q] += c.indexSum[i];
    }
    levels_.push_back(std::move(l));
  }
}

void SampleSummary::Scan(Result& r, Pending& p, int64_t a, int64_t b) const {
  for (int64_t i = a; i < b; ++i) {
    const float v = data_[i];
    if (!std::isfinite(v)) continue;
    if (r.count == 0) {
      r.min = r.max = v;
      r.minIndex = r.maxIndex = i;
      p.minLevel = p.maxLevel = -1;
    } else {
      if (v > r.max) r.max = v, r.maxIndex = i, p.maxLevel = -1;
      if (v < r.min) r.min = v, r.minIndex = i, p.minLevel = -1;
    }
    ++r.count;
    r.indexSum += static_cast<double>(i);
  }
}

// Units [a, b) of a level; the unit holding an extreme is kept, and resolved to its first sample
// by FindFirst once the whole range is taken (only the last one found counts).
void SampleSummary::Take(Result& r, Pending& p, int level, int64_t a, int64_t b) const {
  if (level < 0) return Scan(r, p, a, b);
  const Level& l = levels_[static_cast<size_t>(level)];
  for (int64_t u = a; u < b; ++u) {
    if (l.count[u] == 0) continue;
    const double mn = l.min[u], mx = l.max[u];
    if (r.count == 0 || mx > r.max) r.max = mx, p.maxLevel = level, p.maxUnit = u;
    if (r.count == 0 || mn < r.min) r.min = mn, p.minLevel = level, p.minUnit = u;
    r.count += l.count[u];
    r.indexSum += l.indexSum[u];
  }
}

void SampleSummary::Range(Result& r, Pending& p, int level, int64_t a, int64_t b) const {
  if (a >= b) return;
  const size_t parent = static_cast<size_t>(level + 1);
  if (parent < levels_.size()) {
    const int64_t pa = (a + kBlock - 1) / kBlock, pb = b / kBlock;
    if (pa < pb) {
      Take(r, p, level, a, pa * kBlock);
      Range(r, p, level + 1, pa, pb);
      Take(r, p, level, pb * kBlock, b);
      return;
    }
  }
  Take(r, p, level, a, b);
}

int64_t SampleSummary::FindFirst(int level, int64_t unit, float value, bool isMax) const {
  while (level >= 0) {
    const int64_t c0 = unit * kBlock;
    if (level == 0) {
      const int64_t c1 = std::min(c0 + kBlock, count_);
      for (int64_t i = c0; i < c1; ++i)
        if (data_[i] == value) return i;
      return c0;
    }
    const Level& l = levels_[static_cast<size_t>(level - 1)];
    const int64_t c1 = std::min<int64_t>(c0 + kBlock, static_cast<int64_t>(l.min.size()));
    int64_t next = c0;
    for (int64_t i = c0; i < c1; ++i)
      if (l.count[i] && (isMax ? l.max[i] == value : l.min[i] == value)) {
        next = i;
        break;
      }
    unit = next;
    --level;
  }
  return unit;
}

SampleSummary::Result SampleSummary::Query(int64_t a, int64_t b) const {
  Result r;
  a = std::max<int64_t>(a, 0);
  b = std::min(b, count_);
  if (!data_ || a >= b) return r;
  // A range shorter than a block is read sample by sample in any case.
  if (b - a >= kBlock) MakeLevels();
  Pending p;
  Range(r, p, -1, a, b);
  if (p.maxLevel >= 0) r.maxIndex = FindFirst(p.maxLevel, p.maxUnit, static_cast<float>(r.max), true);
  if (p.minLevel >= 0) r.minIndex = FindFirst(p.minLevel, p.minUnit, static_cast<float>(r.min), false);
  return r;
}

// --- CGraph --------------------------------------------------------------------------------

CGraph::CGraph(CAxe* axeX, CAxe* axeY, CUIOptions* attributes) : axeX_(axeX), axeY_(axeY), attrs_(attributes) {}

CGraph::~CGraph() {
  if (labels_)
    for (CLabel* l : *labels_) delete l;
  CGraph::Clear();
}

bool CGraph::IsValid() const { return axeX_ && axeY_ && attrs_; }

void CGraph::Clear() {
  columns_.Clear();
  points_.clear();
  before_.reset();
  after_.reset();
  beforePt_.reset();
  afterPt_.reset();
  filled_ = 0;
}

bool CGraph::FirstX(double*) { return false; }
bool CGraph::FirstY(double*) { return false; }
bool CGraph::NextX(double*) { return false; }
bool CGraph::NextY(double*) { return false; }
bool CGraph::PrevX(double*) { return false; }
bool CGraph::PrevY(double*) { return false; }
bool CGraph::GetYRange(double, double, double*, double*) const { return false; }
bool CGraph::OnPointsBuilt(int, int) { return true; }
void CGraph::DrawExtra(ChartDC*, bool) {}
void CGraph::GetExtents(int, double*, double*, double*, double*) {}
bool CGraph::FindExtremums(std::vector<ExtremumRec>*, bool, int) const { return false; }

void CGraph::SetBefore(double y, double x) {
  before_ = std::make_unique<ColumnCell>();
  SetColumnSample(y, x, before_.get());
}

void CGraph::SetAfter(double y, double x) {
  after_ = std::make_unique<ColumnCell>();
  SetColumnSample(y, x, after_.get());
}

void CGraph::FinishColumns(int filled) {
  filled_ = filled;
  columns_.UpdateBounds();
  columns_.FinishMeans();
}

bool CGraph::Prepare(int xOffset, int yOffset) {
  if (!IsValid()) return false;
  if (state_ >= kStateBuilt) return true;
  xOffset_ = xOffset;
  yOffset_ = yOffset;
  Clear();
  double y = 0, x = 0;
  if (!visible_ || GetCount() <= 0 || !FirstY(&y) || !FirstX(&x)) {
    state_ = kStateBuilt;
    return true;
  }
  const double xmin = axeX_->GetViewMin(), xmax = axeX_->GetViewMax();
  int filled = 0;
  bool havePrev = false;
  double py = 0, px = 0;
  for (;;) {
    if (finite(y)) {
      if (x > xmax) {
        SetAfter(y, x);
        if (filled == 0 && havePrev) SetBefore(py, px);
        break;
      }
      if (!(x < xmin)) {
        if (filled == 0 && havePrev) SetBefore(py, px);
        int pos = 0;
        axeX_->ValueToPos(x, &pos);
        const int64_t column = static_cast<int64_t>(pos) + xOffset;
        if (column >= 0 && column < columns_.Size() &&
            AddColumnSample(y, x, columns_.Cells(), static_cast<int>(column)))
          ++filled;
      }
      havePrev = true;
      py = y;
      px = x;
    }
    if (!NextY(&y) || !NextX(&x)) break;
  }
  FinishColumns(filled);
  return true;
}

bool CGraph::BuildPoints(int xOffset, int yOffset) {
  if (!IsValid() || !Prepare(xOffset, yOffset)) return false;
  if (state_ >= kStateBuilt) return true;
  if (!axeX_ || !axeY_) return false;
  // A linear Y axis places the extremes by its rule, without a call a value.
  LinearPosRule rule;
  const bool linear = axeY_->GetLinearPosRule(&rule);
  auto yPos = [&](double v) {
    if (!linear) return axisPos(axeY_, v, yOffset);
    return saturate(static_cast<int64_t>(rule.Pos(v)) + yOffset);
  };
  auto pointOf = [&](const ColumnCell& c, int x) {
    PointRec p;
    p.x = x;
    p.ymax = yPos(c.max);
    p.ymin = yPos(c.min);
    return p;
  };
  // The rule's position before it is held to the int range (the held one on other axes).
  auto exactY = [&](double v, int held) {
    if (!linear) return static_cast<double>(held);
    const double q = std::floor((rule.AxeValue(v) - rule.origin) / rule.width) + yOffset;
    return std::isfinite(q) ? q : static_cast<double>(held);
  };
  if (before_) {
    beforePt_ = std::make_unique<PointRec>(pointOf(*before_, axisPos(axeX_, before_->mean, xOffset)));
    beforeY_ = exactY(before_->max, beforePt_->ymax);
  }
  if (after_) {
    afterPt_ = std::make_unique<PointRec>(pointOf(*after_, axisPos(axeX_, after_->mean, xOffset)));
    afterY_ = exactY(after_->max, afterPt_->ymax);
  }
  points_.clear();
  if (filled_ == 0) {
    state_ = kStateBuilt;
    return true;
  }
  const int low = axisPos(axeY_, axeY_->GetViewMin(), yOffset);
  const int high = axisPos(axeY_, axeY_->GetViewMax(), yOffset);
  points_.reserve(static_cast<size_t>(filled_));
  const PosPairs posPair(rule);
  // The slots and bounds read once (the points written could otherwise be taken to move them).
  ColumnCell* const* const cells = columns_.CellSlots();
  const int first = columns_.First(), last = std::min(columns_.Last(), columns_.Size() - 1);
  for (int c = first; c >= 0 && c <= last; ++c) {
    const ColumnCell* cell = cells[c];
    if (!cell) continue;
    PointRec p;
    int pmax = 0, pmin = 0;
    if (linear && posPair(cell->max, cell->min, &pmax, &pmin)) {
      p.x = c;
      p.ymax = offsetPos(pmax, yOffset);
      p.ymin = offsetPos(pmin, yOffset);
    } else {
      p = pointOf(*cell, c);
    }
    p.minOut = p.ymin < low || p.ymin > high;
    p.maxOut = p.ymax < low || p.ymax > high;
    p.spanOut = p.ymax < low || p.ymin > high;
    points_.push_back(p);
  }
  if (OnPointsBuilt(xOffset, yOffset)) state_ = kStateBuilt;
  return true;
}

IPictAttr* CGraph::PictAttr() const { return attrs_ ? attrs_->GetPictAttr() : nullptr; }

IGrLineAttr* CGraph::GetLineAttr() const {
  IPictAttr* p = PictAttr();
  return p ? p->GetLineAttr() : nullptr;
}

COLORREF CGraph::GetFillColor() const {
  IGrLineAttr* l = GetLineAttr();
  if (!l || !l->GetFillSignalPen()) return RGB(127, 127, 127);
  return l->GetFillSignalPen()->GetLogPen().lopnColor;
}

namespace {

// Draws the piece inside the band of the line through two points between left and right.
// Positions of samples far outside a zoomed view lie beyond the int range: they are doubles.
struct LineEnd {
  double x, y;
};
void drawClippedLine(ChartDC* dc, int left, int right, int top, int bottom, LineEnd a, LineEnd b) {
  if (a.x == b.x || left >= right) return;
  const double slope = (b.y - a.y) / (b.x - a.x);
  const double intercept = a.y - slope * a.x;
  int x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  if (!ClipLineToBand(left, top, right, bottom, slope, intercept, &x1, &x2, &y1, &y2)) return;
  dc->MoveTo(x1, y1);
  dc->LineTo(x2, y2);
}

// The end p of segment p-q moved along it into [bottom, top].
POINT moveToEdge(POINT p, POINT q, int bottom, int top) {
  const int y = std::clamp(static_cast<int>(p.y), bottom, top);
  if (y == p.y || q.x == p.x || q.y == p.y) return {p.x, y};
  const double slope = static_cast<double>(q.y - p.y) / (q.x - p.x);
  return {p.x + static_cast<int>((y - p.y) / slope), y};
}

}  // namespace

void CGraph::Draw(ChartDC* dc, const RECT& clip, int a, int b, bool withHooks, bool active) {
  if (state_ != kStateBuilt || !dc) return;
  clip_ = clip;
  drawA_ = a;
  drawB_ = b;
  if (!visible_) {
    state_ = kStateDrawn;
    return;
  }
  if (!withHooks && active) DrawExtra(dc, false);
  IGrLineAttr* la = GetLineAttr();
  CGrPen* pen = la ? (active ? la->GetActiveSignalPen() : la->GetSignalPen()) : nullptr;
  const LOGPEN line = pen && pen->IsCreated() ? pen->GetLogPen() : LOGPEN{};
  const int bottom = std::min(clip.bottom, clip.top), top = std::max(clip.bottom, clip.top);

  // Column strokes: one-pixel spans filled in device space.
  if (QPainter* p = dc->painter(); p && p->isActive()) {
    const QColor colour = toQColor(line.lopnColor);
    const bool xorPen = dc->GetROP2() == R2_XORPEN;
    // An opaque span on a 32-bit screen image of the context's own is written straight into its
    // pixels (within the painter's clip rectangle): the same pixels as filling it through the
    // painter, without the painter's cost a span.
    QImage* image = dc->image();
    const QImage::Format f = image ? image->format() : QImage::Format_Invalid;
    QRect clipBox = image ? image->rect() : QRect();
    bool direct = !xorPen && image && image->isDetached() && p->device() == image &&
                  (f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 ||
                   f == QImage::Format_ARGB32_Premultiplied) &&
                  colour.alpha() == 255 && p->worldTransform().isIdentity() &&
                  p->compositionMode() == QPainter::CompositionMode_SourceOver;
    if (direct && p->hasClipping()) {
      const QRegion clip = p->clipRegion();
      direct = clip.rectCount() == 1;
      clipBox = clipBox.intersected(clip.boundingRect());
    }
    if (!direct)
      p->setCompositionMode(xorPen ? QPainter::RasterOp_SourceXorDestination : QPainter::CompositionMode_SourceOver);
    const QRgb pixel = colour.rgba();
    uchar* bits = direct ? image->bits() : nullptr;
    const qsizetype stride = direct ? image->bytesPerLine() : 0;
    // The device ends by toDevice's rule, looked up for the logical grid.
    const int* const gx = dc->DeviceGridX();
    const int* const gy = dc->DeviceGridY();
    const POINT org = dc->GetViewportOrg();
    constexpr auto kGrid = static_cast<unsigned>(ChartDC::kScaleTable);
    auto device = [&](int x, int y) {
      if (static_cast<unsigned>(x) < kGrid && static_cast<unsigned>(y) < kGrid) [[likely]]
        return POINT{gx[x] + org.x, gy[y] + org.y};
      return dc->toDevice(x, y);
    };
    // The device box of the spans written (each one pixel wide and not empty).
    int wx0 = INT_MAX, wx1 = INT_MIN, wy0 = INT_MAX, wy1 = INT_MIN;
    const int clipLeft = clipBox.left(), clipRight = clipBox.right();
    const int clipTop = clipBox.top(), clipBottom = clipBox.bottom();
    for (const PointRec& pt : points_) {
      if (pt.ymin == pt.ymax) continue;
      int lo = std::min(pt.ymin, pt.ymax), hi = std::max(pt.ymin, pt.ymax);
      if (hi < bottom || lo > top) continue;
      lo = std::max(lo, bottom);
      hi = std::min(hi, top);
      if (hi <= lo) continue;
      const POINT d0 = device(pt.x, lo), d1 = device(pt.x, hi);
      const int y0 = std::min(d0.y, d1.y), y1 = std::max(d0.y, d1.y);
      if (!direct) {
        p->fillRect(QRect(d0.x, y0, 1, y1 - y0 + 1), colour);
        continue;
      }
      if (d0.x < clipLeft || d0.x > clipRight) continue;
      const int from = std::max(y0, clipTop), to = std::min(y1, clipBottom);
      if (from > to) continue;
      uchar* at = bits + from * stride + static_cast<qsizetype>(d0.x) * 4;
      for (int y = from; y <= to; ++y, at += stride) *reinterpret_cast<QRgb*>(at) = pixel;
      wx0 = std::min(wx0, static_cast<int>(d0.x)), wx1 = std::max(wx1, static_cast<int>(d0.x));
      wy0 = std::min(wy0, from), wy1 = std::max(wy1, to);
    }
    if (wx0 <= wx1) dc->Touch(QRect(QPoint(wx0, wy0), QPoint(wx1, wy1)));
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
  }

  const LOGPEN old = dc->SelectPen(line);
  if (points_.empty()) {
    if (beforePt_ && afterPt_ && beforePt_->x != afterPt_->x)
      drawClippedLine(dc, clip.left, clip.right, top, bottom, {static_cast<double>(beforePt_->x), beforeY_},
                      {static_cast<double>(afterPt_->x), afterY_});
  } else {
    const PointRec& f = points_.front();
    const PointRec& l = points_.back();
    if (beforePt_ && !f.maxOut && beforePt_->x != f.x)
      drawClippedLine(dc, clip.left, f.x, top, bottom, {static_cast<double>(beforePt_->x), beforeY_},
                      {static_cast<double>(f.x), static_cast<double>(f.ymax)});
    if (afterPt_ && !l.maxOut && afterPt_->x != l.x)
      drawClippedLine(dc, l.x, clip.right, top, bottom, {static_cast<double>(l.x), static_cast<double>(l.ymax)},
                      {static_cast<double>(afterPt_->x), afterY_});

    // The polyline through the middles, runs of joined segments drawn at once.
    // A run holds at most every point and the moved start of its first segment.
    std::unique_ptr<POINT[]> room(new POINT[points_.size() + 1]);
    POINT* const run = room.get();
    size_t n = 0;
    auto flush = [&] {
      if (n >= 2) dc->Polyline(run, static_cast<int>(n));
      n = 0;
    };
    int prevClass = 0;
    POINT prev{};
    // The points and their count read once (a flushed run is drawn in between).
    const PointRec* const points = points_.data();
    const size_t count = points_.size();
    // Where every point lies in the band (the common case) the walk below joins them all into one
    // run of their clamped middles: that run is made straight, and the walk is left for the rest.
    size_t inside = 0;
    for (; inside < count; ++inside) {
      const PointRec& pt = points[inside];
      if (pt.ymax < bottom || pt.ymin > top) break;
      const int middle = static_cast<int>((static_cast<int64_t>(pt.ymin) + pt.ymax) / 2);
      run[inside] = POINT{pt.x, middle < bottom ? bottom : middle > top ? top : middle};
    }
    const size_t from = inside == count ? count : 0;
    if (from == count) n = count;
    for (size_t i = from; i < count; ++i) {
      const PointRec& pt = points[i];
      int y = 0;
      const int cls = ClassifyRangeAgainstRect(pt, bottom, top, &y);
      const POINT cur{pt.x, cls == 1 ? y : saturate((static_cast<int64_t>(pt.ymin) + pt.ymax) / 2)};
      if (i > 0 && !(prevClass == cls && cls != 1)) {
        POINT s = prev, e = cur;
        if (prevClass != cls) {
          if (prevClass != 1) s = moveToEdge(prev, cur, bottom, top);
          if (cls != 1) e = moveToEdge(cur, prev, bottom, top);
        }
        if (n == 0 || run[n - 1].x != s.x || run[n - 1].y != s.y) {
          flush();
          run[n++] = s;
        }
        run[n++] = e;
      }
      prev = cur;
      prevClass = cls;
    }
    flush();
  }
  dc->SelectPen(old);
  if (withHooks && active) DrawExtra(dc, true);
  state_ = kStateDrawn;
}

bool CGraph::GetColumnY(int column, int* y) const {
  if (!visible_ || filled_ == 0 || !axeY_ || column < 0 || column >= kColumnCount) return false;
  double v = 0;
  if (!columns_.GetValue(column, &v, true)) return false;
  if (y) axeY_->ValueToPos(v, y);
  return true;
}

CLabel* CGraph::AddLabel(double value, double argument, int kind) {
  if (!labels_) labels_ = std::make_unique<std::vector<CLabel*>>();
  labels_->push_back(new CLabel(value, argument, kind, attrs_));
  return labels_->back();
}

void CGraph::RemoveLabel(ChartDC* dc, int index) {
  if (index < 0 || !labels_ || index >= static_cast<int>(labels_->size())) return;
  CLabel* l = (*labels_)[static_cast<size_t>(index)];
  if (dc) l->Draw(dc, nullptr, QString(), QString(), false, false);
  delete l;
  labels_->erase(labels_->begin() + index);
}

void CGraph::RemoveLabel(ChartDC* dc, CLabel* label) { RemoveLabel(dc, FindLabel(label)); }

int CGraph::FindLabel(const CLabel* label) const {
  if (!labels_) return -1;
  auto it = std::find(labels_->begin(), labels_->end(), label);
  return it == labels_->end() ? -1 : static_cast<int>(it - labels_->begin());
}

CLabel* CGraph::FindNearestLabel(double x) const {
  if (!labels_) return nullptr;
  CLabel* best = nullptr;
  double dist = 0;
  for (CLabel* l : *labels_) {
    const double d = std::fabs(l->GetArgument() - x);
    if (!best || d < dist) best = l, dist = d;
  }
  return best;
}

std::unique_ptr<std::vector<CLabel*>> CGraph::DetachLabels() { return std::move(labels_); }

void CGraph::AttachLabels(std::unique_ptr<std::vector<CLabel*>> labels) {
  if (labels_)
    for (CLabel* l : *labels_) delete l;
  labels_ = std::move(labels);
}

void CGraph::GetIdentityKey(uint32_t key[5]) const {
  key[0] = static_cast<uint32_t>(signalKey_);
  key[1] = waveId_.Data1;
  key[2] = static_cast<uint32_t>(waveId_.Data2) | (static_cast<uint32_t>(waveId_.Data3) << 16);
  key[3] = 0;
  key[4] = 0;
  for (int i = 0; i < 4; ++i) key[3] |= static_cast<uint32_t>(waveId_.Data4[i]) << (8 * i);
  for (int i = 0; i < 4; ++i) key[4] |= static_cast<uint32_t>(waveId_.Data4[4 + i]) << (8 * i);
}

// --- CGraphT -------------------------------------------------------------------------------

template <class T>
CGraphT<T>::CGraphT(CAxe* axeX, CAxe* axeY, const T* data, int count, CUIOptions* attributes)
    : CGraph(axeX, axeY, attributes), count_(count), begin_(data) {
  end_ = begin_ && count_ > 0 ? begin_ + count_ : begin_;
  iter_ = begin_;
  summary_.Build(begin_, begin_ ? std::max(count_, 0) : 0);
  // With a block of samples or more a column, the first layout reads the levels.
  if (count_ >= kBlock * kColumnCount) summary_.MakeLevels();
  ComputeRange();
}

template <class T>
CGraphT<T>::~CGraphT() {
  if (ownsData_) delete[] begin_;
}

template <class T>
bool CGraphT<T>::ComputeRange() {
  if (!begin_ || count_ <= 0) return false;
  const SampleSummary::Result r = summary_.Whole();
  if (r.count == 0) {
    minY_ = 0.0;
    maxY_ = 1e-6;
    return false;
  }
  minY_ = r.min;
  maxY_ = r.max;
  if (maxY_ - minY_ < 1e-6) maxY_ = minY_ + 1e-6;
  return true;
}

template <class T>
bool CGraphT<T>::FirstY(double* y) {
  iter_ = begin_;
  if (!begin_ || begin_ == end_) return false;
  if (y) *y = *iter_;
  return true;
}

template <class T>
bool CGraphT<T>::NextY(double* y) {
  if (!begin_ || iter_ + 1 >= end_) return false;
  ++iter_;
  if (y) *y = *iter_;
  return true;
}

template <class T>
bool CGraphT<T>::PrevY(double* y) {
  if (!begin_ || iter_ <= begin_) return false;
  --iter_;
  if (y) *y = *iter_;
  return true;
}

// --- CSimpleDataGraphT ---------------------------------------------------------------------

template <class T, class X>
CSimpleDataGraphT<T, X>::CSimpleDataGraphT(CAxe* axeX, CAxe* axeY, const T* data, int count, X start, X step,
                                           CUIOptions* attributes)
    : CGraphT<T>(axeX, axeY, data, count, attributes), start_(start), step_(step) {
  end_ = static_cast<X>(start_ + static_cast<X>(std::max(count, 0)) * step_);
  xIter_ = start_;
}

template <class T, class X>
double CSimpleDataGraphT<T, X>::XAt(int64_t i) const {
  if constexpr (std::is_integral_v<X>)
    return static_cast<double>(static_cast<int64_t>(start_) + i * static_cast<int64_t>(step_));
  else
    return start_ + static_cast<double>(i) * step_;
}

template <class T, class X>
bool CSimpleDataGraphT<T, X>::FirstX(double* x) {
  xIndex_ = 0;
  xIter_ = start_;
  if (this->count_ <= 0) return false;
  if (x) *x = XAt(0);
  return true;
}

template <class T, class X>
bool CSimpleDataGraphT<T, X>::NextX(double* x) {
  if (xIndex_ + 1 >= this->count_) return false;
  ++xIndex_;
  xIter_ = static_cast<X>(XAt(xIndex_));
  if (x) *x = XAt(xIndex_);
  return true;
}

template <class T, class X>
bool CSimpleDataGraphT<T, X>::PrevX(double* x) {
  if (xIndex_ <= 0) return false;
  --xIndex_;
  xIter_ = static_cast<X>(XAt(xIndex_));
  if (x) *x = XAt(xIndex_);
  return true;
}

template <class T, class X>
bool CSimpleDataGraphT<T, X>::Prepare(int xOffset, int yOffset) {
  if (!IsValid()) return false;
  if (this->state_ >= kStateBuilt) return true;
  this->xOffset_ = xOffset;
  this->yOffset_ = yOffset;
  this->Clear();
  const int64_t n = this->count_;
  const T* data = this->begin_;
  if (!this->visible_ || n <= 0 || !data) {
    this->state_ = kStateBuilt;
    return true;
  }
  CAxe* ax = this->axeX_;
  const double xmin = ax->GetViewMin(), xmax = ax->GetViewMax();
  const double step = static_cast<double>(step_), start = static_cast<double>(start_);
  auto estimate = [&](double v, bool up) {
    const double k = (v - start) / step;
    if (!(k > -1.0)) return int64_t{0};
    if (!(k < static_cast<double>(n))) return n;
    return static_cast<int64_t>(up ? std::ceil(k) : std::floor(k));
  };
  // i0: the first sample not left of the view; i1: the last one not right of it.
  int64_t i0 = estimate(xmin, true);
  while (i0 > 0 && !(XAt(i0 - 1) < xmin)) --i0;
  while (i0 < n && XAt(i0) < xmin) ++i0;
  int64_t i1 = std::min(estimate(xmax, false), n - 1);
  while (i1 + 1 < n && !(XAt(i1 + 1) > xmax)) ++i1;
  while (i1 >= 0 && XAt(i1) > xmax) --i1;

  // On a linear axis the samples are placed by its rule, without a call a sample.
  LinearPosRule rule;
  const bool linear = ax->GetLinearPosRule(&rule) && rule.Increasing();
  auto column = [&](int64_t i) {
    int p = 0;
    if (linear) p = rule.Pos(XAt(i));
    else ax->ValueToPos(XAt(i), &p);
    return static_cast<int64_t>(p) + xOffset;
  };
  // The first index in (lo, hi] whose column passes the test, hi + 1 when none (columns grow).
  auto firstWhere = [&](int64_t lo, int64_t hi, auto test) {
    int64_t step2 = 1, good = hi + 1, bad = lo;
    while (lo + step2 <= hi) {
      if (test(column(lo + step2))) {
        good = lo + step2;
        break;
      }
      bad = lo + step2;
      step2 *= 2;
    }
    while (good - bad > 1) {
      const int64_t mid = bad + (good - bad) / 2;
      if (test(column(mid))) good = mid;
      else bad = mid;
    }
    return good;
  };
  auto isFinite = [&](int64_t i) { return std::isfinite(static_cast<double>(data[i])); };
  // The mean X of count samples whose indices add up to indexSum.
  auto meanX = [&](int32_t count, double indexSum) {
    double mean = static_cast<double>(count) * start + step * indexSum;
    if (count > 1) mean /= count;
    return mean;
  };
  const int size = this->columns_.Size();

  // The runs of samples of the columns 0 .. size-1, in column order. Graphs of one sample grid on
  // one linear axis have the same runs: those of the last grid and rule are kept.
  struct RunKey {
    LinearPosRule rule;
    double start = 0, step = 0;
    int64_t n = 0, i0 = 0, i1 = 0;
    int xOffset = 0, size = 0;
    bool operator==(const RunKey&) const = default;
  };
  struct RunCache {
    bool valid = false;
    RunKey key;
    std::vector<ColumnRun> runs;
    bool allShort = true;  // every run shorter than a block
  };
  thread_local RunCache cache;
  const RunKey key{rule, start, step, n, i0, i1, xOffset, size};
  if (!linear || !cache.valid || !(cache.key == key)) {
    cache.valid = false;
    std::vector<ColumnRun>& runs = cache.runs;
    runs.clear();
    // The first index after i whose column is beyond c: on a linear axis from the rule's
    // inverse, checked (and moved) against the columns on both sides.
    auto nextColumn = [&](int64_t i, int64_t c) {
      auto beyond = [c](int64_t v) { return v > c; };
      if (!linear) return firstWhere(i, i1, beyond);
      const double u = rule.origin + static_cast<double>(c + 1 - xOffset) * rule.width;
      const double v = rule.kind == LinearPosRule::kDivide     ? u * rule.factor
                       : rule.kind == LinearPosRule::kMultiply ? u / rule.factor
                                                                : u;
      const double k = std::ceil((v - start) / step);
      int64_t j = !(k > static_cast<double>(i)) ? i + 1 : !(k <= static_cast<double>(i1)) ? i1 + 1 : static_cast<int64_t>(k);
      int moves = 0;
      while (j > i + 1 && column(j - 1) > c) {
        --j;
        if (++moves > 3) return firstWhere(i, j, beyond);
      }
      while (j <= i1 && column(j) <= c) {
        ++j;
        if (++moves > 3) return firstWhere(j - 1, i1, beyond);
      }
      return j;
    };
    for (int64_t i = i0; i <= i1;) {
      const int64_t c = column(i);
      if (c >= size) break;
      if (c < 0) {
        i = firstWhere(i, i1, [](int64_t v) { return v >= 0; });
        continue;
      }
      const int64_t j = nextColumn(i, c);
      const double mean = meanX(static_cast<int32_t>(j - i), static_cast<double>((i + j - 1) * (j - i) / 2));
      runs.push_back({static_cast<int32_t>(c), i, j, mean});
      i = j;
    }
    cache.allShort = std::all_of(runs.begin(), runs.end(), [](const ColumnRun& r) { return r.end - r.begin < kBlock; });
    cache.key = key;
    cache.valid = linear;
  }

  const SampleSummary& sum = this->summary_;
  int filled = 0, firstColumn = -1, lastColumn = -1;
  int64_t firstLanded = -1;
  // Samples read now for the runs' span: when all are finite the short scans test none.
  bool finiteSpan = false;
  if constexpr (std::is_same_v<T, float>)
    finiteSpan = !cache.runs.empty() && AllFinite(data, cache.runs.front().begin, cache.runs.back().end);
  if (finiteSpan && cache.allShort) {
    // Every run fills its column's cell (the columns rise run by run, all were just cleared):
    // the cells are made straight in the columns' block.
    ColumnCell* const block = this->columns_.Block();
    ColumnCell** const cells = this->columns_.BlockSlots();
    for (const ColumnRun& run : cache.runs) {
      RunExtremes r;
      if constexpr (std::is_same_v<T, float>) {
        r = ScanFiniteRun(data, run.begin, run.end);
      } else {
        const SampleSummary::Result s = ScanSamples<true>(data, run.begin, run.end);
        r = {static_cast<float>(s.min), static_cast<float>(s.max), s.minIndex, s.maxIndex};
      }
      cells[run.column] = new (block + run.column) ColumnCell{
          r.min, r.max, run.mean, XAt(r.minIndex), XAt(r.maxIndex), static_cast<int32_t>(run.end - run.begin)};
    }
    filled = static_cast<int>(cache.runs.size());
    firstColumn = cache.runs.front().column;
    lastColumn = cache.runs.back().column;
    this->columns_.MarkBlockCells(firstColumn, lastColumn);
    firstLanded = cache.runs.front().begin;
  } else {
    for (const ColumnRun& run : cache.runs) {
      // A short run is read directly (the summary's own answer for it).
      const SampleSummary::Result r = run.end - run.begin >= kBlock ? sum.Query(run.begin, run.end)
                                      : finiteSpan ? ScanSamples<true>(data, run.begin, run.end)
                                                   : ScanSamples(data, run.begin, run.end);
      if (r.count > 0) {
        const auto count = static_cast<int32_t>(r.count);
        this->columns_.BlockCell(run.column, ColumnCell{r.min, r.max, meanX(count, r.indexSum), XAt(r.minIndex),
                                                        XAt(r.maxIndex), count});
        if (firstColumn < 0 || run.column < firstColumn) firstColumn = run.column;
        if (run.column > lastColumn) lastColumn = run.column;
        ++filled;
        if (firstLanded < 0) {
          firstLanded = run.begin;
          while (!isFinite(firstLanded)) ++firstLanded;
        }
      }
    }
  }
  // The samples before and after the view, as the walk over the samples takes them.
  int64_t firstFinite = 0;
  while (firstFinite < n && !isFinite(firstFinite)) ++firstFinite;
  auto prevFinite = [&](int64_t k) {
    for (int64_t m = k - 1; m >= 0; --m)
      if (isFinite(m)) return m;
    return int64_t{-1};
  };
  int64_t after = std::max<int64_t>(i1 + 1, 0);
  while (after < n && !isFinite(after)) ++after;
  if (after < n) this->SetAfter(data[after], XAt(after));
  int64_t before = -1;
  if (firstLanded >= 0) {
    if (firstLanded != firstFinite) before = prevFinite(firstLanded);
  } else if (after < n) {
    if (after != firstFinite) before = prevFinite(after);
  } else {
    int64_t last = i1;
    while (last >= i0 && last >= 0 && !isFinite(last)) --last;
    if (last >= i0 && last >= 0 && last != firstFinite) before = prevFinite(last);
  }
  if (before >= 0) this->SetBefore(data[before], XAt(before));
  // The cells filled here are the only ones (the columns were cleared), their means finished above.
  this->filled_ = filled;
  this->columns_.SetBounds(firstColumn, lastColumn);
  return true;
}

template <class T, class X>
bool CSimpleDataGraphT<T, X>::GetYRange(double x1, double x2, double* min, double* max) const {
  const int64_t n = this->count_;
  if (!this->begin_ || n <= 0 || x1 > x2 || x1 > static_cast<double>(end_) || x2 < static_cast<double>(start_))
    return false;
  const double step = static_cast<double>(step_), start = static_cast<double>(start_);
  const double f = std::floor((x1 - start) / step);
  const int64_t first = f >= 1 ? static_cast<int64_t>(std::min(f, static_cast<double>(n - 1))) : 0;
  const double l = std::ceil((x2 - start) / step);
  const int64_t last = l < static_cast<double>(n - 1) ? static_cast<int64_t>(std::max(l, 0.0)) : n - 1;
  const SampleSummary::Result r = this->summary_.Query(first, last + 1);
  if (r.count == 0) return false;
  if (min) *min = r.min;
  if (max) *max = r.max;
  return true;
}

template <class T, class X>
bool CSimpleDataGraphT<T, X>::FindExtremums(std::vector<ExtremumRec>* list, bool maxima, int n) const {
  if (!IsValid() || !list || n <= 0 || !this->visible_ || this->count_ <= 0 || !this->begin_ ||
      this->state_ <= kStateRangeBuilt)
    return false;
  const int64_t count = this->count_;
  list->clear();
  list->reserve(static_cast<size_t>(count / 2));
  const double step = static_cast<double>(step_), start = static_cast<double>(start_);
  const double lo = this->axeX_->GetViewMin(), hi = this->axeX_->GetViewMax();
  const double f = std::floor((lo - start) / step), c = std::ceil((hi - start) / step);
  const int64_t first = f > 0 ? static_cast<int64_t>(std::min(f, static_cast<double>(count))) : 0;
  const int64_t last = c < static_cast<double>(count - 1) ? static_cast<int64_t>(c) : count - 1;
  std::vector<int64_t> idx;
  for (int64_t i = first; i <= last; ++i)
    if (std::isfinite(static_cast<double>(this->begin_[i]))) idx.push_back(i);
  const size_t m = idx.size();
  auto v = [&](size_t k) { return static_cast<double>(this->begin_[idx[k]]); };
  auto above = [maxima](double a, double b) { return maxima ? a - b > 1e-12 : b - a > 1e-12; };
  auto equal = [](double a, double b) { return std::fabs(a - b) <= 1e-12; };
  auto add = [&](size_t k) {
    list->push_back(ExtremumRec{static_cast<uint8_t>(maxima), v(k), XAt(idx[k])});
  };
  if (m >= 2) {
    int64_t plateau = -1;
    if (above(v(0), v(1))) add(0);
    else if (equal(v(0), v(1))) plateau = 0;
    for (size_t k = 1; k + 1 < m; ++k) {
      if (plateau >= 0) {
        if (above(v(k), v(k + 1))) {
          add(static_cast<size_t>(plateau));
          plateau = -1;
        } else if (above(v(k + 1), v(k))) {
          plateau = -1;
        }
      } else if (above(v(k), v(k - 1))) {
        if (above(v(k), v(k + 1))) add(k);
        else if (equal(v(k), v(k + 1))) plateau = static_cast<int64_t>(k);
      }
    }
    if (plateau >= 0) add(static_cast<size_t>(plateau));
    else if (above(v(m - 1), v(m - 2))) add(m - 1);
  }
  const size_t top = std::min(list->size(), static_cast<size_t>(n));
  std::partial_sort(list->begin(), list->begin() + static_cast<std::ptrdiff_t>(top), list->end(),
                    [maxima](const ExtremumRec& a, const ExtremumRec& b) {
                      return maxima ? a.value > b.value : a.value < b.value;
                    });
  return true;
}

template class CGraphT<float>;
template class CSimpleDataGraphT<float, double>;
template class CSimpleDataGraphT<float, int>;

// --- CLabel --------------------------------------------------------------------------------

CLabel::CLabel(double value, double argument, int kind, CUIOptions* attributes)
    : value_(value), argument_(argument), kind_(kind), attrs_(attributes) {}

CLabel::~CLabel() { CLabel::FreeBackground(); }

void CLabel::FreeBackground() {
  saved_ = QImage();
  hasSaved_ = false;
}

QString CLabel::BuildText(const QString& valueText, const QString& argumentText) const {
  LabelOptions* o = attrs_ ? attrs_->GetLabelOptions() : nullptr;
  QString text;
  if (!o || o->showValue) text = valueText;
  if (!o || o->showArgument) {
    if (!text.isEmpty()) text += QStringLiteral("  ");
    text += argumentText;
  }
  return text;
}

QString CLabel::FormatValue(double value) { return QString::asprintf("%.3f", value); }
QString CLabel::FormatArgument(double argument) { return QString::asprintf("%.3f", argument); }

void CLabel::DrawMark(ChartDC* dc) {
  if (!dc || !attrs_) return;
  IPictAttr* pa = attrs_->GetPictAttr();
  if (!pa) return;
  ILabelAttr* la = kind_ == 1 ? pa->GetAutoLabelAttr() : pa->GetHandLabelAttr();
  IPaneAttr* pane = pa->GetPaneAttr();
  QPainter* p = dc->painter();
  if (!la || !p || !p->isActive()) return;
  const COLORREF mark = la->GetMarkPen() ? la->GetMarkPen()->GetLogPen().lopnColor : 0;
  const COLORREF back = pane ? pane->GetBackColor() : 0xFFFFFF;
  const POINT d = dc->toDevice(box_.left, box_.bottom);
  p->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  p->fillRect(QRect(d.x, d.y - 3, 1, 7), toQColor(back ^ mark));
  dc->Touch(QRect(d.x, d.y - 3, 1, 7));
  p->setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void CLabel::Draw(ChartDC* dc, const POINT* position, const QString& valueText, const QString& argumentText,
                  bool draw, bool active) {
  if (!dc) return;
  if (draw && (!attrs_ || !position)) return;
  QPainter* p = dc->painter();
  if (hasSaved_) {
    if (!draw) {
      DrawMark(dc);
      if (p && p->isActive()) {
        p->setCompositionMode(QPainter::CompositionMode_Source);
        p->drawImage(savedAt_, saved_);
        dc->Touch(QRect(savedAt_, saved_.size()));
        p->setCompositionMode(QPainter::CompositionMode_SourceOver);
      }
    }
    FreeBackground();
  }
  if (!draw) return;
  IPictAttr* pa = attrs_->GetPictAttr();
  ILabelAttr* la = pa ? (kind_ == 1 ? pa->GetAutoLabelAttr() : pa->GetHandLabelAttr()) : nullptr;
  if (!la || !la->GetFont()) return;
  const LabelOptions* o = attrs_->GetLabelOptions();
  const bool vertical = o && o->orientation == 1;
  CGrFont font(*la->GetFont());
  GetFontForDC(dc, font);
  if (vertical) font.SetEscapement(270);
  const int saved = dc->SaveDC();
  dc->SelectObject(font);
  dc->SetTextColor(font.GetColor());
  dc->SetBkColor(la->GetBackColor());
  const QString text = BuildText(valueText, argumentText);
  // Margins of 5 device pixels and the text, both in logical units.
  const double sx = std::fabs(dc->scaleX()), sy = std::fabs(dc->scaleY());
  const int mx = static_cast<int>(std::lround(5 / sx)), my = static_cast<int>(std::lround(5 / sy));
  const QSize px = text.isEmpty() ? QSize(0, 0) : textMetrics().extent(dc->currentQFont(), text);
  int w, h;
  if (vertical) {
    w = mx + static_cast<int>(std::lround(px.height() / sx));
    h = my + static_cast<int>(std::lround(px.width() / sy));
  } else {
    w = mx + static_cast<int>(std::lround(px.width() / sx));
    h = my + static_cast<int>(std::lround(px.height() / sy));
  }
  box_ = RECT{position->x, position->y + h, position->x + w, position->y};
  const QRect dev = dc->toDeviceRect(box_);
  if (QImage* img = dc->image(); img && p && p->isActive() && !dev.isEmpty()) {
    saved_ = img->copy(dev);
    savedAt_ = dev.topLeft();
    hasSaved_ = true;
  }
  if (p && p->isActive()) {
    dc->Touch(dev);
    p->fillRect(dev, toQColor(active ? la->GetActiveBackColor() : la->GetBackColor()));
    if (!text.isEmpty()) {
      p->save();
      p->setClipRect(dev);
      RECT tr = box_;
      const int d = vertical ? 1 : -1;
      tr.left += d, tr.right += d, tr.top += d, tr.bottom += d;
      dc->SetBkMode(TRANSPARENT);
      dc->DrawText(text, &tr, vertical ? 0 : (DT_CENTER | DT_SINGLELINE | DT_VCENTER));
      p->restore();
    }
  }
  dc->RestoreDC(saved);
  DrawMark(dc);
}

}  // namespace qx::chart
