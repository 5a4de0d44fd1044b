#include "bboxdata.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Brem2BBoxView/Brem2BBoxView.h"

namespace bbox {

const TTndFileTagMInfo* FindTagDescription(const std::vector<TTndFileTagMInfo>& tags, USHORT tag) {
  for (auto it = tags.rbegin(); it != tags.rend(); ++it) {
    if (it->tag == tag) return &*it;
  }
  return nullptr;
}

HRESULT RescaleSamples(std::vector<tData3>& samples, const TTndFileTagMInfo& file, const TTndFileTagMInfo& base) {
  if (file.rawMin == base.rawMin && file.rawMax == base.rawMax && file.engMin == base.engMin &&
      file.engMax == base.engMax)
    return S_OK;
  // Written so that a range that is no number (a damaged description) lies within none.
  if (!(file.engMin >= base.engMin) || !(file.engMax <= base.engMax)) return BBOX_E_TAG_RANGE;
  const double fRaw = static_cast<USHORT>(file.rawMax - file.rawMin);
  const double bRaw = static_cast<USHORT>(base.rawMax - base.rawMin);
  const double fEng = static_cast<double>(file.engMax) - file.engMin;
  const double bEng = static_cast<double>(base.engMax) - base.engMin;
  for (tData3& s : samples) {
    // Engineering value of the sample; an empty raw range gives the engineering minimum.
    double eng = file.engMin;
    if (fRaw != 0) eng = (static_cast<int>(s.fData) - static_cast<int>(file.rawMin)) / fRaw * fEng + file.engMin;
    // Raw value of the base scale; an empty engineering range gives the raw minimum.
    double raw = base.rawMin;
    if (bEng != 0) raw = (eng - base.engMin) / bEng * bRaw + base.rawMin;
    if (!(raw >= 0)) raw = 0;  // also NaN
    if (raw > 65535) raw = 65535;
    s.fData = static_cast<WORD>(std::trunc(raw));
  }
  return S_OK;
}

namespace {

// The unsigned average of g values summing to sum.
inline WORD average(uint64_t sum, uint64_t g) { return static_cast<WORD>(g == 1 ? sum : sum / g); }

// Position of the last largest key among n > 0 (keys compared as unsigned 16-bit values). The
// keys are scanned in blocks for the block's largest key alone; the block holding the last
// maximum is searched for its position at the end.
constexpr size_t kMaxBlock = 512;  // samples of a block, a multiple of 16

#if defined(__SSE2__)
// The largest key of the 16 * count samples at p. The three 16-byte vectors of 16 samples (48
// bytes) hold the keys at byte offsets 0, 3, ..., 45: those at even offsets are 16-bit lanes of the
// vectors themselves, those at odd offsets lanes of the vectors shifted by one byte; the other
// lanes are masked out. The keys are biased by 0x8000 for the signed comparison.
unsigned blockMaximum(const tData3* p, size_t count) {
  const __m128i masks[6] = {
      _mm_setr_epi16(-1, 0, 0, -1, 0, 0, -1, 0), _mm_setr_epi16(0, -1, 0, 0, -1, 0, 0, -1),
      _mm_setr_epi16(0, 0, -1, 0, 0, -1, 0, 0),  _mm_setr_epi16(0, -1, 0, 0, -1, 0, 0, -1),
      _mm_setr_epi16(0, 0, -1, 0, 0, -1, 0, 0),  _mm_setr_epi16(-1, 0, 0, -1, 0, 0, -1, 0)};
  const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  __m128i x0 = bias, x1 = bias, x2 = bias;
  for (size_t c = 0; c < count; ++c, b += 48) {
    const __m128i e0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i e1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16));
    const __m128i e2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 32));
    const __m128i o0 = _mm_or_si128(_mm_srli_si128(e0, 1), _mm_slli_si128(e1, 15));
    const __m128i o1 = _mm_or_si128(_mm_srli_si128(e1, 1), _mm_slli_si128(e2, 15));
    const __m128i o2 = _mm_srli_si128(e2, 1);
    // The keys of vector v: its own lanes of masks[v] and the shifted ones of masks[v + 3], biased.
    auto keys = [&](__m128i e, __m128i o, int v) {
      return _mm_xor_si128(_mm_or_si128(_mm_and_si128(e, masks[v]), _mm_and_si128(o, masks[v + 3])), bias);
    };
    x0 = _mm_max_epi16(x0, keys(e0, o0, 0));
    x1 = _mm_max_epi16(x1, keys(e1, o1, 1));
    x2 = _mm_max_epi16(x2, keys(e2, o2, 2));
  }
  __m128i x = _mm_max_epi16(_mm_max_epi16(x0, x1), x2);
  x = _mm_max_epi16(x, _mm_shuffle_epi32(x, 0x4E));
  x = _mm_max_epi16(x, _mm_shuffle_epi32(x, 0xB1));
  x = _mm_max_epi16(x, _mm_shufflelo_epi16(x, 0xB1));
  return (static_cast<unsigned>(_mm_cvtsi128_si32(x)) & 0xFFFF) ^ 0x8000;
}

// The largest high byte of the keys of the 16 * count samples at p (bytes 1, 4, ..., 46 of each
// 48), a quarter of the work of the keys themselves.
unsigned blockHighMaximum(const tData3* p, size_t count) {
  const __m128i masks[3] = {
      _mm_setr_epi8(0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0),
      _mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1),
      _mm_setr_epi8(0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0)};
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  __m128i x0 = _mm_setzero_si128(), x1 = x0, x2 = x0;
  for (size_t c = 0; c < count; ++c, b += 48) {
    x0 = _mm_max_epu8(x0, _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), masks[0]));
    x1 = _mm_max_epu8(x1, _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16)), masks[1]));
    x2 = _mm_max_epu8(x2, _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 32)), masks[2]));
  }
  __m128i x = _mm_max_epu8(_mm_max_epu8(x0, x1), x2);
  x = _mm_max_epu8(x, _mm_srli_si128(x, 8));
  x = _mm_max_epu8(x, _mm_srli_si128(x, 4));
  x = _mm_max_epu8(x, _mm_srli_si128(x, 2));
  x = _mm_max_epu8(x, _mm_srli_si128(x, 1));
  return static_cast<unsigned>(_mm_cvtsi128_si32(x)) & 0xFF;
}
#else
unsigned blockMaximum(const tData3* p, size_t count) {
  unsigned a0 = 0, a1 = 0, a2 = 0, a3 = 0;
  for (size_t i = 0; i < 16 * count; i += 4) {
    a0 = std::max<unsigned>(a0, p[i].fData);
    a1 = std::max<unsigned>(a1, p[i + 1].fData);
    a2 = std::max<unsigned>(a2, p[i + 2].fData);
    a3 = std::max<unsigned>(a3, p[i + 3].fData);
  }
  return std::max(std::max(a0, a1), std::max(a2, a3));
}
#endif

size_t lastMaximum(const tData3* key, size_t n) {
  unsigned top = 0;
  size_t block = 0;
  bool found = false;
  const size_t blocks = n / kMaxBlock;
  constexpr size_t kSegment = 4096;  // blocks whose high bytes are gathered first
  for (size_t first = 0; first < blocks; first += kSegment) {
    const size_t count = std::min(kSegment, blocks - first);
#if defined(__SSE2__)
    // Only the blocks whose largest high byte is the segment's can hold the segment's largest
    // key, and none can reach top when that byte is below top's.
    unsigned char high[kSegment];
    unsigned segmentHigh = 0;
    for (size_t b = 0; b < count; ++b) {
      high[b] = static_cast<unsigned char>(blockHighMaximum(key + (first + b) * kMaxBlock, kMaxBlock / 16));
      segmentHigh = std::max<unsigned>(segmentHigh, high[b]);
    }
    if (segmentHigh < (top >> 8)) continue;
#endif
    for (size_t b = first; b < first + count; ++b) {
#if defined(__SSE2__)
      if (high[b - first] != segmentHigh) continue;
#endif
      const unsigned largest = blockMaximum(key + b * kMaxBlock, kMaxBlock / 16);
      if (largest >= top) {
        top = largest;
        block = b;
        found = true;
      }
    }
  }
  // The samples after the last whole block, one by one.
  size_t m = 0;
  bool inTail = false;
  for (size_t i = blocks * kMaxBlock; i < n; ++i) {
    if (key[i].fData >= top) {
      top = key[i].fData;
      m = i;
      inTail = true;
    }
  }
  if (inTail || !found) return m;
  for (size_t i = (block + 1) * kMaxBlock; i-- > block * kMaxBlock;) {
    if (key[i].fData == top) return i;
  }
  return m;  // not reached: the block holds its largest key
}

// The grouping walk over the n > 0 elements of the key and the NV value arrays starting at from,
// writing to the front; the number written. A group is an element s with the following elements
// whose keys are not below key[s]: it is written as key[s], each value the unsigned average of the
// group's values with the flag of s. A group of one element is the element unchanged. Writing
// never overtakes reading: the output position stays at or before the group's first element,
// which is taken before it is written.
template <size_t NV>
size_t groupRising(tData3* key, tData3* const* values, size_t from, size_t n) {
  const tData3* k = key + from;
  const tData3* v[NV];
  for (size_t j = 0; j < NV; ++j) v[j] = values[j] + from;
  size_t out = 0;
  size_t s = 0;
  while (s < n) {
    const tData3 first = k[s];
    // 64-bit sums: a group of more than 65537 samples cannot wrap.
    uint64_t sums[NV];
    BYTE flags[NV];
    for (size_t j = 0; j < NV; ++j) {
      sums[j] = v[j][s].fData;
      flags[j] = v[j][s].fOK;
    }
    size_t i = s + 1;
    while (i < n && k[i].fData >= first.fData) {
      for (size_t j = 0; j < NV; ++j) sums[j] += v[j][i].fData;
      ++i;
    }
    const uint64_t g = i - s;
    key[out] = first;
    for (size_t j = 0; j < NV; ++j) values[j][out] = {average(sums[j], g), flags[j]};
    ++out;
    s = i;
  }
  return out;
}

// The walk of two-tag data over n > 0 elements from from, where the element after them exists (the
// last sample, which two-tag data does not keep): it holds key 0 during the walk, which ends every
// group of a key above 0 there; a group of key 0 takes all the elements left.
size_t groupRisingTwo(tData3* key, tData3* value, size_t from, size_t n) {
  const tData3* k = key + from;
  const tData3* v = value + from;
  const tData3 saved = key[from + n];
  key[from + n].fData = 0;
  size_t out = 0;
  size_t s = 0;
  while (s < n) {
    const tData3 first = k[s];
    const WORD f = first.fData;
    const BYTE flag = v[s].fOK;
    uint64_t sum = v[s].fData;
    size_t i = s + 1;
    if (f == 0) {
      for (; i < n; ++i) sum += v[i].fData;
    } else {
      while (k[i].fData >= f) {
        sum += v[i].fData;
        ++i;
      }
    }
    const uint64_t g = i - s;
    key[out] = first;
    value[out] = {average(sum, g), flag};
    ++out;
    s = i;
  }
  key[from + n] = saved;
  return out;
}

// Reverses the order of the eight 3-byte samples in the 24 bytes of in (as little-endian words).
void reverseEight(const uint64_t* in, uint64_t* out) {
  constexpr uint64_t m = 0xFFFFFF;
  const uint64_t x0 = in[0] & m, x1 = (in[0] >> 24) & m, x2 = ((in[0] >> 48) | (in[1] << 16)) & m;
  const uint64_t x3 = (in[1] >> 8) & m, x4 = (in[1] >> 32) & m, x5 = ((in[1] >> 56) | (in[2] << 8)) & m;
  const uint64_t x6 = (in[2] >> 16) & m, x7 = in[2] >> 40;
  out[0] = x7 | (x6 << 24) | (x5 << 48);
  out[1] = (x5 >> 16) | (x4 << 8) | (x3 << 32) | (x2 << 56);
  out[2] = (x2 >> 8) | (x1 << 16) | (x0 << 40);
}

// Reverses the first n elements of a: eight from each end at a time in words, the middle ones
// one by one.
void reverseFront(tData3* a, size_t n) {
  size_t i = 0, j = n;
  if constexpr (std::endian::native == std::endian::little) {
    auto* b = reinterpret_cast<unsigned char*>(a);
    for (; j - i >= 16; i += 8, j -= 8) {
      uint64_t front[3], back[3], frontOut[3], backOut[3];
      std::memcpy(front, b + 3 * i, 24);
      std::memcpy(back, b + 3 * (j - 8), 24);
      reverseEight(front, backOut);
      reverseEight(back, frontOut);
      std::memcpy(b + 3 * i, frontOut, 24);
      std::memcpy(b + 3 * (j - 8), backOut, 24);
    }
  }
  for (; i + 1 < j--; ++i) std::swap(a[i], a[j]);
}

}  // namespace

void ReduceBySpeed(BBoxTagData& data) {
  std::vector<tData3>& key = data.first;
  size_t n = key.size();
  if (n == 0) return;
  const bool four = !data.third.empty() && !data.fourth.empty();
  std::vector<tData3>* arrays[3] = {&data.second, &data.third, &data.fourth};
  const size_t count = four ? 3 : 1;
  // Value arrays shorter than the key array are read as zero samples beyond their end.
  tData3* values[3] = {};
  for (size_t j = 0; j < count; ++j) {
    if (arrays[j]->size() < n) arrays[j]->resize(n, tData3{0, 0});
    values[j] = arrays[j]->data();
  }

  // Two-tag data keeps the n - m - 1 samples from the last maximum m on (up to, not including, the
  // last sample); the walk reads them in place. With none left, element 0 alone is the result.
  size_t from = 0;
  if (!four) {
    const size_t m = lastMaximum(key.data(), n);
    from = m;
    n = n - m - 1;
    if (n == 0) {
      from = 0;
      n = 1;
    }
  }

  size_t out = 0;
  if (four) {
    out = groupRising<3>(key.data(), values, from, n);
  } else if (from + n < key.size()) {
    out = groupRisingTwo(key.data(), values[0], from, n);
  } else {
    out = groupRising<1>(key.data(), values, from, n);
  }
  key.resize(out);
  reverseFront(key.data(), out);
  for (size_t j = 0; j < count; ++j) {
    arrays[j]->resize(out);
    reverseFront(arrays[j]->data(), out);
  }
}

}  // namespace bbox
