// The data settings: the three bodies at their defaults byte for byte, round trips, the repair of
// a group read with bound mode 0, copies, and the loads of a missing, foreign, too old or cut
// stream.
#include "dataattr.h"

#include <gtest/gtest.h>

#include "apbytes.h"
#include "tvotest.h"

namespace {

using namespace tvo;
using namespace tvotest;

// One group: data range (0, 1), bounds, view (0, 1), bound mode, range mode.
void putGroup(Bytes& b, double low, double high, uint32_t boundMode = 1, uint32_t rangeMode = 1) {
  // A group takes 56 bytes: six doubles make 48 and two 32-bit words make 8. The readers take
  // fields by position, so the order here has to stay data range, bounds, view, then the two
  // modes.
  for (double d : {0.0, 1.0, low, high, 0.0, 1.0}) putDouble(b, d);
  put32(b, boundMode);
  put32(b, rangeMode);
}
// The order of the four groups is part of the format: the frequency group with bound 800 comes
// first and the amplitude group with bound 20 second. Together they fill 4 * 56 = 224 bytes.
Bytes defaultGroups() {
  Bytes b;
  putGroup(b, 0, 800);
  putGroup(b, 0, 20);
  putGroup(b, 0, 360);
  putGroup(b, 0, 20);
  return b;
}

// The word after the groups is the x unit, 0 by default, which brings the body to 224 + 4 = 228
// bytes.
Bytes bodeDefaults() {
  Bytes b = defaultGroups();
  put32(b, 0);
  return b;
}

// After the 224 bytes of groups come a word, twelve single bytes and a double: 224 + 4 + 12 + 8 =
// 248 bytes.
Bytes nyquistDefaults() {
  Bytes b = defaultGroups();
  put32(b, 0);
  for (uint8_t v : {1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0}) b.push_back(v);
  putDouble(b, 10.0);
  return b;
}

// The body adds up to 70 bytes: 8 for the two leading words, 6 flags, 2 * 12 for the label sets,
// then 4 + 4 + 4 + 2 + 2 + 16. A field added to the settings has to be added here at the same
// position.
Bytes userDefaults() {
  Bytes b;
  put32(b, 1);   // diagram type
  put32(b, 75);  // list extent
  for (uint8_t v : {0, 0, 0, 1, 0, 0}) b.push_back(v);
  for (int labels = 0; labels < 2; ++labels) {
    put32(b, 0);
    put32(b, 0);
    for (uint8_t v : {1, 1, 0, 0}) b.push_back(v);
  }
  for (uint8_t v : {1, 1, 0, 0}) b.push_back(v);
  put32(b, 10);
  for (uint8_t v : {1, 0, 0, 0}) b.push_back(v);
  put16(b, 2);
  put16(b, 9);
  for (int i = 0; i < 4; ++i) put32(b, 0);
  return b;
}

// The three settings share one storage because they save under different stream names. The sizes
// are compared with the constants before the streams, so a wrong expectation built here shows up
// apart from a wrong byte written by Save.
TEST(TvoDataAttr, DefaultBodiesByteForByte) {
  auto stg = memoryStorage();
  CTV_BodeAttr bode;
  CTV_NyquistAttr nyquist;
  CTV_UserAttr user;
  ASSERT_EQ(bode.Save(stg.get()), S_OK);
  ASSERT_EQ(nyquist.Save(stg.get()), S_OK);
  ASSERT_EQ(user.Save(stg.get()), S_OK);
  EXPECT_EQ(bodeDefaults().size(), kBodeBodyBytes);
  EXPECT_EQ(nyquistDefaults().size(), kNyquistBodyBytes);
  EXPECT_EQ(userDefaults().size(), kUserBodyBytes);
  EXPECT_EQ(streamBytes(stg.get(), u"BodeAttr"), envelope(1, bodeDefaults()));
  EXPECT_EQ(streamBytes(stg.get(), u"NyquistAttr"), envelope(1, nyquistDefaults()));
  EXPECT_EQ(streamBytes(stg.get(), u"UserAttr"), envelope(1, userDefaults()));
  EXPECT_EQ(bode.GetKind(), 1176);
  EXPECT_EQ(nyquist.GetKind(), 1177);
  EXPECT_EQ(user.GetKind(), 1178);
}

// The values set here differ from the defaults, so a field that Save or Load dropped would come
// back as its default and fail. The phase group has 2 as its seventh member, since a 0 there would
// be repaired on loading.
TEST(TvoDataAttr, RoundTripsKeepEveryField) {
  auto stg = memoryStorage();
  CTV_BodeAttr bode;
  bode.Group(kGroupPhase) = {1, 2, 3, 4, 5, 6, 2, 2};
  bode.xUnit = 1;
  CTV_NyquistAttr nyquist;
  nyquist.Group(kGroupAmpl2).viewMax = 7.5;
  nyquist.labelKind = 1;
  nyquist.showChangeVector = 1;
  nyquist.hysteresis = 2.5;
  CTV_UserAttr user;
  user.diagramType = 2;
  user.listExtent = 120;
  user.nyquistCursor = {1, 1, 1};
  user.bodeLabels.kind = 1;
  user.bodeLabels.options.showArgument = 0;
  user.cursorOptions.count = 4;
  user.pageSetup.paperSize = 8;
  user.pageSetup.bottom = 1500;
  ASSERT_EQ(bode.Save(stg.get()), S_OK);
  ASSERT_EQ(nyquist.Save(stg.get()), S_OK);
  ASSERT_EQ(user.Save(stg.get()), S_OK);

  CTV_BodeAttr bode2;
  CTV_NyquistAttr nyquist2;
  CTV_UserAttr user2;
  ASSERT_EQ(bode2.Load(stg.get()), S_OK);
  ASSERT_EQ(nyquist2.Load(stg.get()), S_OK);
  ASSERT_EQ(user2.Load(stg.get()), S_OK);
  EXPECT_EQ(bode2.Group(kGroupPhase).viewMin, 5);
  EXPECT_EQ(bode2.Group(kGroupPhase).rangeMode, 2);
  EXPECT_EQ(bode2.xUnit, 1);
  EXPECT_EQ(nyquist2.Group(kGroupAmpl2).viewMax, 7.5);
  EXPECT_EQ(nyquist2.labelKind, 1);
  EXPECT_EQ(nyquist2.showChangeVector, 1);
  EXPECT_EQ(nyquist2.hysteresis, 2.5);
  EXPECT_EQ(user2.diagramType, 2);
  EXPECT_EQ(user2.listExtent, 120);
  EXPECT_EQ(user2.nyquistCursor, (TV_CursorState{1, 1, 1}));
  EXPECT_EQ(user2.bodeLabels.kind, 1);
  EXPECT_EQ(user2.bodeLabels.options.showArgument, 0);
  EXPECT_EQ(user2.cursorOptions.count, 4);
  EXPECT_EQ(user2.GetPageSetup()->paperSize, 8);
  EXPECT_EQ(user2.GetPageSetup()->bottom, 1500);
  // Saved again, the bytes are the same.
  auto stg2 = memoryStorage();
  // Comparing the second save with the first covers the user fields that are not checked one by
  // one above.
  ASSERT_EQ(user2.Save(stg2.get()), S_OK);
  EXPECT_EQ(streamBytes(stg2.get(), u"UserAttr"), streamBytes(stg.get(), u"UserAttr"));
}

// The second group is written with bounds 100 to 200 and bound mode 0. After loading, its bounds
// are the data range 2 to 9 and the mode is 1, while the view stays as written. The stream's bound
// mode is the record's rangeMode, and its range mode is the record's viewMode.
TEST(TvoDataAttr, BoundModeZeroIsRepairedAfterReading) {
  Bytes body;
  putGroup(body, 0, 800);
  for (double d : {2.0, 9.0, 100.0, 200.0, 3.0, 4.0}) putDouble(body, d);  // group 2, bound mode 0
  put32(body, 0);
  put32(body, 2);
  putGroup(body, 0, 360);
  putGroup(body, 0, 20);
  put32(body, 1);
  auto stg = memoryStorage();
  putStream(stg.get(), u"BodeAttr", envelope(1, body));
  CTV_BodeAttr bode;
  ASSERT_EQ(bode.Load(stg.get()), S_OK);
  const auto& g = bode.Group(kGroupAmpl);
  EXPECT_EQ(g.rangeMode, 1);
  EXPECT_EQ(g.manualMin, 2.0);
  EXPECT_EQ(g.manualMax, 9.0);
  EXPECT_EQ(g.viewMin, 3.0);
  EXPECT_EQ(g.viewMode, 2);
  EXPECT_EQ(bode.Group(kGroupFreq).manualMax, 800.0);  // bound mode 1: left alone
  EXPECT_EQ(bode.xUnit, 1);
}

// The assignment through the reference has the same object on both sides, so an operator that
// cleared its target before copying would lose the values.
TEST(TvoDataAttr, CopiesTakeEverythingAndACopyOntoItselfChangesNothing) {
  CTV_NyquistAttr a;
  a.Group(kGroupFreq).viewMax = 55;
  a.hysteresis = 3;
  a.labelKind = 1;
  CTV_NyquistAttr b;
  b = a;
  EXPECT_EQ(b.Group(kGroupFreq).viewMax, 55);
  EXPECT_EQ(b.hysteresis, 3);
  EXPECT_EQ(b.labelKind, 1);
  CTV_BodeAttr bode;
  bode.xUnit = 1;
  bode.Group(kGroupAmpl).manualMax = 4;
  CTV_BodeAttr& same = bode;
  bode = same;
  EXPECT_EQ(bode.xUnit, 1);
  EXPECT_EQ(bode.Group(kGroupAmpl).manualMax, 4);
  EXPECT_EQ(bode.GetStreamName(), u"BodeAttr");
}

// A missing stream answers S_FALSE, while a stream that is present but unreadable answers
// TVO_E_STG_READ. The cut body of 100 bytes ends inside the second group, as the first takes 56.
TEST(TvoDataAttr, UnreadableStreamsGiveTheDefaultsAndTheEnvelopeCodes) {
  Bytes foreign = envelope(1, bodeDefaults());
  foreign[0] = 'X';
  Bytes cut = bodeDefaults();
  cut.resize(100);
  struct Case {
    const char* what;
    bool present;
    Bytes stream;
    HRESULT answer;
  } cases[] = {
      {"missing", false, {}, S_FALSE},
      {"foreign header", true, foreign, TVO_E_STG_READ},
      {"version 0", true, envelope(0, bodeDefaults()), TVO_E_STG_READ},
      {"body cut short", true, envelope(1, cut), TVO_E_STG_READ},
      {"envelope only", true, envelope(1, {}), TVO_E_STG_READ},
  };
  for (const Case& c : cases) {
    auto stg = memoryStorage();
    if (c.present) putStream(stg.get(), u"BodeAttr", c.stream);
    // The object is filled with other values first, so finding the defaults afterwards shows that
    // the failed Load reset it and did not merely leave it alone.
    CTV_BodeAttr bode;
    bode.xUnit = 1;
    bode.Group(kGroupFreq) = {5, 6, 7, 8, 9, 10, 2, 2};
    EXPECT_EQ(bode.Load(stg.get()), c.answer) << c.what;
    EXPECT_EQ(bode.xUnit, 0) << c.what;
    EXPECT_EQ(bode.Group(kGroupFreq).manualMax, 800.0) << c.what;
    EXPECT_EQ(bode.Group(kGroupFreq).dataMin, 0.0) << c.what;
    EXPECT_EQ(bode.Group(kGroupFreq).rangeMode, 1) << c.what;
  }
  // A cut user body is not half-read either.
  Bytes userCut = userDefaults();
  // Byte 0 belongs to the diagram type, whose default is 1. With 2 in it, a reader that kept the
  // fields before the cut would leave 2 behind. The 30 bytes end inside the second label set,
  // which starts at 26.
  userCut[0] = 2;
  userCut.resize(30);
  auto stg = memoryStorage();
  putStream(stg.get(), u"UserAttr", envelope(1, userCut));
  CTV_UserAttr user;
  EXPECT_EQ(user.Load(stg.get()), TVO_E_STG_READ);
  EXPECT_EQ(user.diagramType, 1);
}

}  // namespace
