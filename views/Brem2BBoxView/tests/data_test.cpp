// Conversion of samples to the base scale and the reduction by speed.
#include <gtest/gtest.h>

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

}  // namespace
