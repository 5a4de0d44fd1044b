// The property page's channel model: the link edits' clamp, the maps filled from stored
// channels, the user's changes and the channel arrays written back.
#include <gtest/gtest.h>

#include <vector>

#include "qxcont/objcont.h"
#include "channelmap.h"

namespace surveygatherview {
namespace {

TEST(LinkEditClamp, AddressStaysWithinTheStationsAMonitorCanHave) {
  struct Case {
    const char* text;
    int maximum;
    const char* expected;
  };
  const Case cases[] = {
      {"0", kMaxDeviceAddress, "1"},     {"500", kMaxDeviceAddress, "124"}, {"x", kMaxDeviceAddress, "1"},
      {"125", kMaxDeviceAddress, "124"}, {"124", kMaxDeviceAddress, "124"}, {"-7", kMaxDeviceAddress, "1"},
      {"12ab", kMaxDeviceAddress, "12"}, {"99999999999999", kMaxDeviceAddress, "124"},
      {"500", kMaxPortNumber, "128"},    {"", kMaxPortNumber, "1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClampLinkEditText(QString::fromLatin1(c.text), c.maximum), QString::fromLatin1(c.expected)) << c.text;
}

OBJID id(unsigned n) {
  OBJID o{};
  o.guid.Data1 = n;
  o.offset = n;
  return o;
}

struct ChannelModel : ::testing::Test {
  // Points 1 and 2 vibration, 3 tacho.
  std::vector<PointInfo> points{{false, kPointVibration, id(1), u"P1", u"1"},
                                {false, kPointVibration, id(2), u"P2", u"2"},
                                {false, kPointTacho, id(3), u"T3", u"3"}};
};

TEST_F(ChannelModel, StoredLinksOfOwnKindOtherKindAndOutsideTheScope) {
  // Channel 0: own kind; 1: a tacho point in the vibration set; 2: a point not offered; 3: free.
  OBJID stored[] = {id(2), id(3), id(9), INVALID_OBJID};
  ChannelMap map;
  FillChannelMap(map, points, stored, 4, kPointVibration);
  EXPECT_EQ(map.entries, (std::vector<ULONG>{2, 0, 0, 0}));
  EXPECT_FALSE(points[0].used);
  EXPECT_TRUE(points[1].used);
  EXPECT_FALSE(points[2].used);
  // A second fill of a filled map changes nothing.
  FillChannelMap(map, points, stored, 4, kPointVibration);
  EXPECT_EQ(map.entries.size(), 4u);

  // Saved untouched: the links the page does not show survive.
  OBJID saved[4];
  std::copy(std::begin(stored), std::end(stored), saved);
  StoreChannelMap(map, points, saved, 4);
  EXPECT_EQ(saved[0], id(2));
  EXPECT_EQ(saved[1], id(3));
  EXPECT_EQ(saved[2], id(9));
  EXPECT_EQ(saved[3], INVALID_OBJID);
}

TEST_F(ChannelModel, UserChangesAreSavedAndPointsUsedOnce) {
  OBJID stored[] = {id(2), id(9), INVALID_OBJID};
  ChannelMap map;
  FillChannelMap(map, points, stored, 3, kPointVibration);
  // A used point cannot be given again; a free one moves the old point back to the menu.
  EXPECT_FALSE(AssignChannel(map, points, 2, 1));
  EXPECT_TRUE(AssignChannel(map, points, 0, 0));
  EXPECT_TRUE(points[0].used);
  EXPECT_FALSE(points[1].used);
  // The user gives channel 1 a point over its hidden link, and frees channel 2 (free already).
  EXPECT_TRUE(AssignChannel(map, points, 1, 1));
  EXPECT_FALSE(FreeChannel(map, points, 2));
  EXPECT_FALSE(AssignChannel(map, points, 7, 2));
  OBJID saved[3];
  std::copy(std::begin(stored), std::end(stored), saved);
  StoreChannelMap(map, points, saved, 3);
  EXPECT_EQ(saved[0], id(1));
  EXPECT_EQ(saved[1], id(2));
  EXPECT_EQ(saved[2], INVALID_OBJID);
  // Freed by the user: the link goes.
  EXPECT_TRUE(FreeChannel(map, points, 1));
  EXPECT_FALSE(points[1].used);
  StoreChannelMap(map, points, saved, 3);
  EXPECT_EQ(saved[1], INVALID_OBJID);
}

TEST_F(ChannelModel, DeleteOnAFreeChannelKeepsItsHiddenLink) {
  OBJID stored[] = {id(9)};
  ChannelMap map;
  FillChannelMap(map, points, stored, 1, kPointVibration);
  // Delete on the free channel changes nothing, so the hidden link stays.
  EXPECT_FALSE(FreeChannel(map, points, 0));
  OBJID saved[] = {id(9)};
  StoreChannelMap(map, points, saved, 1);
  EXPECT_EQ(saved[0], id(9));
}

}  // namespace
}  // namespace surveygatherview
