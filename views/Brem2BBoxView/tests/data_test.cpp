// Conversion of samples to the base scale and the reduction by speed.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <utility>
#include <string>
#include <vector>

#include "Brem2BBoxView/Brem2BBoxView.h"
#include "bboxdata.h"

namespace {

using bbox::BBoxTagData;

std::vector<tData3> samples(const std::vector<WORD>& values, BYTE ok = 1) {
  std::vector<tData3> out;
  for (WORD v : values) out.push_back({v, ok});
  return out;
}
std::vector<WORD> values(const std::vector<tData3>& s) {
  std::vector<WORD> out;
  for (const tData3& d : s) out.push_back(d.fData);
  return out;
}

TTndFileTagMInfo tag(USHORT number, USHORT r0, USHORT r1, float e0, float e1) {
  TTndFileTagMInfo t{};
  t.tag = number;
  t.rawMin = r0;
  t.rawMax = r1;
  t.engMin = e0;
  t.engMax = e1;
  return t;
}

TEST(BBoxRescale, EqualNarrowerWiderAndEmptyRanges) {
  const TTndFileTagMInfo base = tag(1, 0, 1000, 0.f, 100.f);
  // Equal ranges: unchanged, flags kept.
  auto s = samples({0, 500, 1000}, 0);
  ASSERT_EQ(bbox::RescaleSamples(s, base, base), S_OK);
  EXPECT_EQ(values(s), (std::vector<WORD>{0, 500, 1000}));
  // Narrower engineering range: 0..1000 raw for 20..70 maps to 200..700.
  s = samples({0, 500, 1000}, 0);
  ASSERT_EQ(bbox::RescaleSamples(s, tag(1, 0, 1000, 20.f, 70.f), base), S_OK);
  EXPECT_EQ(values(s), (std::vector<WORD>{200, 450, 700}));
  EXPECT_EQ(s[1].fOK, 0);
  // Wider: refused.
  s = samples({1});
  EXPECT_EQ(bbox::RescaleSamples(s, tag(1, 0, 1000, -1.f, 100.f), base), BBOX_E_TAG_RANGE);
  EXPECT_EQ(bbox::RescaleSamples(s, tag(1, 0, 1000, 0.f, 101.f), base), BBOX_E_TAG_RANGE);
  // A range that is no number (a damaged description, of the file or of the base) lies within no
  // range: refused, not delivered as zeros.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const auto& [file, scale] : {std::pair{tag(1, 0, 1000, nan, 100.f), base}, std::pair{tag(1, 0, 1000, 0.f, nan), base},
                                    std::pair{tag(1, 0, 1000, 20.f, 70.f), tag(1, 0, 1000, nan, 100.f)}}) {
    s = samples({500});
    EXPECT_EQ(bbox::RescaleSamples(s, file, scale), BBOX_E_TAG_RANGE);
    EXPECT_EQ(values(s), std::vector<WORD>{500});
  }
  // An empty raw range of the file maps every sample to its engineering minimum.
  s = samples({0, 7, 65535});
  ASSERT_EQ(bbox::RescaleSamples(s, tag(1, 5, 5, 50.f, 50.f), base), S_OK);
  EXPECT_EQ(values(s), (std::vector<WORD>{500, 500, 500}));
  // An empty engineering range of the base maps to its raw minimum.
  const TTndFileTagMInfo flat = tag(1, 30, 40, 5.f, 5.f);
  s = samples({3});
  ASSERT_EQ(bbox::RescaleSamples(s, tag(1, 0, 10, 5.f, 5.f), flat), S_OK);
  EXPECT_EQ(values(s), std::vector<WORD>{30});
  // Results are clamped to 16 bits: raw values below the file's raw minimum go to 0, above to 65535.
  s = samples({0, 65535});
  ASSERT_EQ(bbox::RescaleSamples(s, tag(1, 100, 200, 0.f, 100.f), tag(1, 0, 65535, 0.f, 100.f)), S_OK);
  EXPECT_EQ(values(s), (std::vector<WORD>{0, 65535}));
}

// Every loaded file's measured values pass here: scales whose raw ranges do not start at 0, on the
// file's side and on the base's.
TEST(BBoxRescale, RawRangesAwayFromZero) {
  const struct {
    TTndFileTagMInfo file, base;
    std::vector<WORD> in, out;
  } cases[] = {
      // 0..1000 raw for 20..70 onto 1000..3000 raw for 0..100: 20 -> 1400, 45 -> 1900, 70 -> 2400.
      {tag(1, 0, 1000, 20.f, 70.f), tag(1, 1000, 3000, 0.f, 100.f), {0, 500, 1000}, {1400, 1900, 2400}},
      // The same values from a file whose raw range starts at 200.
      {tag(1, 200, 1200, 20.f, 70.f), tag(1, 1000, 3000, 0.f, 100.f), {200, 700, 1200}, {1400, 1900, 2400}},
      // Equal engineering ranges, other raw ranges: 50 of 0..100 is 2000 of 1000..3000.
      {tag(1, 0, 100, 0.f, 100.f), tag(1, 1000, 3000, 0.f, 100.f), {0, 50, 100}, {1000, 2000, 3000}},
      // A base of -50..50 on 10000..20000: 0 (the file's raw 500 of 0..1000 for -50..50) is 15000.
      {tag(1, 0, 1000, -50.f, 50.f), tag(1, 10000, 20000, -50.f, 50.f), {0, 500, 1000}, {10000, 15000, 20000}},
  };
  for (const auto& c : cases) {
    auto s = samples(c.in);
    ASSERT_EQ(bbox::RescaleSamples(s, c.file, c.base), S_OK);
    EXPECT_EQ(values(s), c.out) << c.file.rawMin << ".." << c.file.rawMax << " onto " << c.base.rawMin << ".."
                                << c.base.rawMax;
  }
}

TEST(BBoxRescale, FindsTheLastDescriptionOfATag) {
  std::vector<TTndFileTagMInfo> tags{tag(1, 0, 1, 0, 1), tag(2, 0, 2, 0, 1), tag(1, 0, 3, 0, 1)};
  ASSERT_NE(bbox::FindTagDescription(tags, 1), nullptr);
  EXPECT_EQ(bbox::FindTagDescription(tags, 1)->rawMax, 3);
  EXPECT_EQ(bbox::FindTagDescription(tags, 9), nullptr);
}

TEST(BBoxSpeedReduction, TwoAndFourTagTable) {
  struct Case {
    const char* what;
    std::vector<WORD> key, value;
    bool four;
    std::vector<WORD> outKey, outValue;
  };
  const Case cases[] = {
      {"example", {100, 300, 300, 250, 260, 200}, {1, 2, 3, 4, 6, 8}, false, {250, 300}, {5, 3}},
      {"equal keys", {5, 5, 5, 5, 1}, {1, 2, 3, 4, 9}, false, {5}, {4}},
      {"n = 0", {}, {}, false, {}, {}},
      {"n = 1", {10}, {4}, false, {10}, {4}},
      {"n = 2", {10, 20}, {4, 6}, false, {10}, {4}},
      {"maximum last", {10, 20, 30}, {1, 2, 3}, false, {10}, {1}},  // nothing kept: element 0 stays
      {"four tags keep all", {100, 300, 300, 250, 260, 200}, {1, 2, 3, 4, 6, 8}, true, {100}, {4}},
      {"four tags, falling", {300, 200, 250, 100}, {2, 4, 6, 8}, true, {100, 200, 300}, {8, 5, 2}},
  };
  for (const Case& c : cases) {
    BBoxTagData d;
    d.first = samples(c.key);
    d.second = samples(c.value);
    if (c.four) {
      d.third = samples(c.value);
      d.fourth = samples(c.value);
    }
    bbox::ReduceBySpeed(d);
    EXPECT_EQ(values(d.first), c.outKey) << c.what;
    EXPECT_EQ(values(d.second), c.outValue) << c.what;
    if (c.four) {
      EXPECT_EQ(values(d.third), c.outValue) << c.what;
      EXPECT_EQ(values(d.fourth), c.outValue) << c.what;
    } else {
      EXPECT_TRUE(d.third.empty()) << c.what;
    }
  }
}

// The reduction written step by step, as a reference for the fast one: the move of the samples from
// the last maximum, the walk over the open group and the reversal.
void referenceReduce(BBoxTagData& d) {
  std::vector<tData3>& key = d.first;
  size_t n = key.size();
  if (n == 0) return;
  const bool four = !d.third.empty() && !d.fourth.empty();
  std::vector<std::vector<tData3>*> vals{&d.second};
  if (four) {
    vals.push_back(&d.third);
    vals.push_back(&d.fourth);
  }
  for (auto* v : vals) {
    if (v->size() < n) v->resize(n, tData3{0, 0});
  }
  if (!four) {
    size_t m = 0;
    for (size_t i = 1; i < n; ++i) {
      if (key[i].fData >= key[m].fData) m = i;
    }
    const size_t keep = n - m - 1;
    if (keep) {
      key.erase(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(m));
      for (auto* v : vals) v->erase(v->begin(), v->begin() + static_cast<std::ptrdiff_t>(m));
    }
    n = keep;
  }
  std::vector<tData3> outKey;
  std::vector<std::vector<tData3>> outVals(vals.size());
  auto element = [&](size_t i) {
    outKey.push_back(key[i]);
    for (size_t k = 0; k < vals.size(); ++k) outVals[k].push_back((*vals[k])[i]);
  };
  if (n <= 1) {
    element(0);
  } else {
    bool open = false;
    size_t s = 0;
    uint64_t g = 0;
    std::vector<uint64_t> sums(vals.size());
    auto group = [&] {
      outKey.push_back(key[s]);
      for (size_t k = 0; k < vals.size(); ++k)
        outVals[k].push_back({static_cast<WORD>(sums[k] / g), (*vals[k])[s].fOK});
    };
    for (size_t i = 1; i < n; ++i) {
      const WORD reference = open ? key[s].fData : key[i - 1].fData;
      if (key[i].fData >= reference) {
        if (!open) {
          open = true;
          s = i - 1;
          g = 1;
          for (size_t k = 0; k < vals.size(); ++k) sums[k] = (*vals[k])[s].fData;
        }
        for (size_t k = 0; k < vals.size(); ++k) sums[k] += (*vals[k])[i].fData;
        ++g;
      } else if (open) {
        group();
        open = false;
      } else {
        element(i - 1);
      }
    }
    if (open) {
      group();
    } else {
      element(n - 1);
    }
  }
  key.assign(outKey.rbegin(), outKey.rend());
  for (size_t k = 0; k < vals.size(); ++k) vals[k]->assign(outVals[k].rbegin(), outVals[k].rend());
}

bool same(const std::vector<tData3>& a, const std::vector<tData3>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].fData != b[i].fData || a[i].fOK != b[i].fOK) return false;
  }
  return true;
}

TEST(BBoxSpeedReduction, FastWalkAgreesWithTheReference) {
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  // Key patterns: speed 0 throughout, all at the maximum, rising, falling, noise over a few
  // values, noise over the whole range, a run-up and run-down with jitter, and high speeds rising
  // and falling with equal peaks in several blocks (over the blocks of the maximum search, which
  // looks at the high bytes first); lengths around the search's block of 512 samples.
  auto keyOf = [&](int pattern, size_t i, size_t n) -> WORD {
    switch (pattern) {
      case 0:
        return 0;
      case 1:
        return 65535;
      case 2:
        return static_cast<WORD>(i);
      case 3:
        return static_cast<WORD>(n - i);
      case 4:
        return static_cast<WORD>(next() % 4);
      case 5:
        return static_cast<WORD>(next());
      case 6:
        return static_cast<WORD>((i < n / 3 ? i : n - i) / 8 + next() % 3);
      default:
        return static_cast<WORD>(60000 + (i % 700 < 350 ? i % 700 : 700 - i % 700) * 15);
    }
  };
  for (size_t n : {size_t{1}, size_t{2}, size_t{3}, size_t{15}, size_t{16}, size_t{17}, size_t{511}, size_t{512},
                   size_t{513}, size_t{1024}, size_t{1500}, size_t{5000}}) {
    for (int pattern = 0; pattern < 8; ++pattern) {
      for (bool four : {false, true}) {
        BBoxTagData fast;
        for (size_t i = 0; i < n; ++i) {
          fast.first.push_back({keyOf(pattern, i, n), static_cast<BYTE>(next() % 2)});
          fast.second.push_back({static_cast<WORD>(next()), static_cast<BYTE>(next() % 2)});
          if (four) {
            fast.third.push_back({static_cast<WORD>(next()), static_cast<BYTE>(next() % 2)});
            fast.fourth.push_back({static_cast<WORD>(next()), static_cast<BYTE>(next() % 2)});
          }
        }
        // Value arrays shorter than the key array read as zero samples beyond their end.
        if (pattern == 5) fast.second.resize(n / 2);
        BBoxTagData reference = fast;
        bbox::ReduceBySpeed(fast);
        referenceReduce(reference);
        const std::string what =
            "n " + std::to_string(n) + " pattern " + std::to_string(pattern) + (four ? " four" : "");
        EXPECT_TRUE(same(fast.first, reference.first)) << what;
        EXPECT_TRUE(same(fast.second, reference.second)) << what;
        EXPECT_TRUE(same(fast.third, reference.third)) << what;
        EXPECT_TRUE(same(fast.fourth, reference.fourth)) << what;
      }
    }
  }
}

TEST(BBoxSpeedReduction, LongGroupsAverageWithoutWrapping) {
  // 70,000 samples of one rising group at the largest value: their sum exceeds 32 bits.
  BBoxTagData d;
  d.first.assign(70000, tData3{1, 1});
  d.second.assign(70000, tData3{65535, 1});
  d.third.assign(70000, tData3{65534, 0});
  d.fourth.assign(70000, tData3{1, 1});
  bbox::ReduceBySpeed(d);
  ASSERT_EQ(d.first.size(), 1u);
  EXPECT_EQ(d.second[0].fData, 65535);
  EXPECT_EQ(d.third[0].fData, 65534);
  EXPECT_EQ(d.third[0].fOK, 0);
  EXPECT_EQ(d.fourth[0].fData, 1);
}

}  // namespace
