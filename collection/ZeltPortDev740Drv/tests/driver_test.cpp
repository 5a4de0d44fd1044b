// The driver's operations against the simulated analyzer: identity and route table, loading and
// deleting routes, and the measurement loop.
#include <cstring>
#include <ctime>

#include "fixture.h"
#include "qx/bytes.h"

namespace drk740drv::test {
namespace {

using M = SimulatedDrk740::Measurement;

// An entry is 86 bytes long: a 16-bit route number at 0, then the name from byte 2. The string is
// built up to the first zero byte, so the name must be terminated inside its field.
std::string entryName(const BYTE* e) { return std::string(reinterpret_cast<const char*>(e + 2)); }

TEST_F(Drk740, ConnectIdentifiesTheDeviceAndListsItsRoutes) {
  // Three slots give three entries, though not one for one. Slot 1, whose last argument is 0, is
  // left out, so South moves up to entry 1 at byte 86 and the out-of-route entry follows at byte
  // 172.
  device.setSlotCount(3);
  device.setSlot(0, 4, "North", 12);
  device.setSlot(1, 5, "empty", 0);
  device.setSlot(2, 6, "South", 3);
  // The out-of-route entry takes its words at 82 and 84 from bytes 78 and 80 of the device
  // information, so two different values show whether they were swapped.
  qx::putU16(device.info.data() + 78, 9);
  qx::putU16(device.info.data() + 80, 2);
  qx::ComPtr<IDRK740_DeviceData> data;
  testing::internal::CaptureStdout();
  ASSERT_EQ(driver->Connect(1001, 2, 3, IID_IDRK740_DeviceData, data.put_void()), S_OK);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ser=1001, hw=2, sw=3\n");
  const BYTE* info = data->GetHeader();
  EXPECT_EQ(qx::getU16(info + 60), 2);
  EXPECT_EQ(qx::getU16(info + 62), 3);
  ASSERT_EQ(data->GetCount(), 3u);
  const BYTE* e = data->GetRecords();
  EXPECT_EQ(qx::getU16(e), 4);
  EXPECT_EQ(entryName(e), "North");
  EXPECT_EQ(qx::getU16(e + 86), 6);
  const BYTE* out = e + 2 * 86;
  EXPECT_EQ(qx::getU16(out), 0xFFFF);
  EXPECT_EQ(entryName(out), "OUT OF ROUTE");
  EXPECT_EQ(qx::getU16(out + 82), 9);
  EXPECT_EQ(qx::getU16(out + 84), 2);
}

TEST_F(Drk740, ConnectToAnotherVersionAnswersOneWithTheLinkOpen) {
  qx::ComPtr<IDRK740_DeviceData> data;
  testing::internal::CaptureStdout();
  // The device answers as version 3 while 4 is asked for. That is S_FALSE and not a failure: the
  // data object is still handed over and the link stays usable, which the GetDeviceInfo below
  // proves.
  EXPECT_EQ(driver->Connect(1001, 2, 4, IID_IDRK740_DeviceData, data.put_void()), S_FALSE);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(data);
  qx::ComPtr<IDRK740_DeviceData> again;
  EXPECT_EQ(driver->GetDeviceInfo(IID_IDRK740_DeviceData, again.put_void()), S_OK);
  EXPECT_EQ(driver->Connect(1001, 2, 3, IID_IDRK740_DeviceData, nullptr), E_INVALIDARG);
}

TEST_F(Drk740, TheSlotCountIsUsedOnlyWithinTheTable) {
  // All 100 slots get a count of 1, so each slot the driver looks at adds an entry and the entry
  // count tells how far it read.
  for (size_t i = 0; i < 100; ++i) device.setSlot(i, static_cast<uint16_t>(i), "r", 1);
  struct Row {
    int16_t slots;
    ULONG entries;
  };
  // The expected count is the slots used plus the out-of-route entry: 2 gives 3, 300 is held to
  // 100 and gives 101, and 0 or -5 leaves the out-of-route entry alone.
  for (Row r : {Row{0, 1}, Row{300, 101}, Row{-5, 1}, Row{100, 101}, Row{2, 3}}) {
    device.setSlotCount(r.slots);
    qx::ComPtr<IDRK740_DeviceData> data = connect();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->GetCount(), r.entries) << r.slots;
    // The out-of-route entry comes last whatever the slot count; with 101 entries it starts at
    // byte 8600.
    EXPECT_EQ(qx::getU16(data->GetRecords() + 86 * (r.entries - 1)), 0xFFFF);
  }
}

TEST_F(Drk740, AShortDeviceInformationFailsAndConnectCloses) {
  // The reply is well formed as far as the link is concerned; only its payload is too short for
  // the device information. The check tested here is therefore the one made after the link has
  // accepted the reply.
  device.rawReplies[30] = Bytes(8689, 0);
  qx::ComPtr<IDRK740_DeviceData> data;
  testing::internal::CaptureStdout();
  EXPECT_EQ(driver->Connect(1001, 2, 3, IID_IDRK740_DeviceData, data.put_void()), kBadData);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(errorText(), u"Data reading error: Delivered data size less than expected one");
  EXPECT_FALSE(data);
  // Unlike a version mismatch, a failed read makes Connect close the link. The next call reports
  // an invalid handle and not the short data again, though the short reply is still set up.
  EXPECT_EQ(driver->GetDeviceInfo(IID_IDRK740_DeviceData, data.put_void()), E_FAIL);  // closed
  EXPECT_EQ(errorText(), u"Invalid device handle (FTD2XX API: INVALID_HANDLE)");
}

TEST_F(Drk740, DeviceInfoReadsTheVersionsAsConnectDoes) {
  device.setIdentity(77, 5, 9);
  qx::ComPtr<IDRK740_DeviceData> first, later;
  testing::internal::CaptureStdout();
  EXPECT_EQ(driver->Connect(77, 5, 9, IID_IDRK740_DeviceData, first.put_void()), S_OK);
  testing::internal::GetCapturedStdout();
  // The delete puts another command through the link between the two reads, and the header must
  // still come out identical.
  ASSERT_EQ(driver->DeleteRoute(0), S_OK);
  ASSERT_EQ(driver->GetDeviceInfo(IID_IDRK740_DeviceData, later.put_void()), S_OK);
  EXPECT_EQ(std::memcmp(first->GetHeader(), later->GetHeader(), kDeviceInfoSize), 0);
  // GetDeviceInfo is given no version numbers, so 5 and 9 can only have come from the device.
  EXPECT_EQ(qx::getU16(later->GetHeader() + 60), 5);
  EXPECT_EQ(qx::getU16(later->GetHeader() + 62), 9);
}

// Builds a route in which each part can be recognised: 7 at byte 12, the name at 14 to 53, bytes
// 54 to 93 holding their own offsets, and point i filled with i + 1. Whatever LoadRoute has to
// fill in itself starts as 0xEE, so a field it missed would show.
qx::ComPtr<IDRK740_RouteData> routeOf(size_t points) {
  qx::ComPtr<IDRK740_RouteData> route = makeRouteData();
  BYTE* h = route->GetHeader();
  std::memset(h, 0xEE, kRouteHeaderSize);  // what the route building left in the time fields
  qx::putU16(h + 12, 7);
  std::memset(h + 14, 'N', 40);  // a name filling its field: 39 characters go out
  for (int i = 54; i < 94; ++i) h[i] = static_cast<BYTE>(i);
  for (size_t i = 0; i < points; ++i) {
    DRK740_PointRec p;
    std::memset(p.bytes, static_cast<int>(i + 1), sizeof p.bytes);
    route->Add(p);
  }
  return route;
}

TEST_F(Drk740, LoadRouteSendsTheHeaderThenEveryPoint) {
  connect();
  // A route without points is valid: its header goes out alone, with a count of 0.
  for (size_t points : {0u, 3u}) {
    SCOPED_TRACE(points);
    device.commands.clear();
    device.loaded.clear();
    // The header carries the time of loading. Only year and month are compared, so a second or an
    // hour passing between this reading and the driver's own does not matter.
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    ASSERT_EQ(driver->LoadRoute(routeOf(points).get()), S_OK);
    // One command 31 carries the header and one command 32 carries each point: 31, 32, 32, 32 for
    // three points.
    Bytes expected(1, 31);
    expected.insert(expected.end(), points, 32);
    EXPECT_EQ(device.commands, expected);
    ASSERT_EQ(device.loaded.size(), points + 1);
    const Bytes& h = device.loaded[0];
    ASSERT_EQ(h.size(), kRouteHeaderSize);
    // The year is sent counted from 2000. For 2024, tm_year is 124 and the field holds 24.
    EXPECT_EQ(qx::getU16(h.data()), t.tm_year + 1900 - 2000);
    EXPECT_EQ(qx::getU16(h.data() + 2), t.tm_mon + 1);
    EXPECT_EQ(qx::getU16(h.data() + 12), 7);
    // The name was 40 characters with no terminator. Reading back exactly 39 shows that byte 53,
    // the last of the field, went out as zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.data() + 14)), std::string(39, 'N'));
    EXPECT_EQ(h[54], 54);
    EXPECT_EQ(h[93], 93);
    EXPECT_EQ(qx::getU16(h.data() + 94), points);
    for (size_t i = 0; i < points; ++i) EXPECT_EQ(device.loaded[i + 1], Bytes(kPointSize, static_cast<uint8_t>(i + 1)));
  }
}

// The header counts the points in 16 bits: a route of 65536 points would be announced as 0 points
// (and 65537 as 1) while all of them followed. Such a route is refused before anything is sent.
TEST_F(Drk740, ARouteOfMorePointsThanTheHeaderCanCountIsRefused) {
  connect();
  qx::ComPtr<IDRK740_RouteData> route = makeRouteData();
  ASSERT_EQ(route->Alloc(0x10000), S_OK);
  DRK740_PointRec p{};
  // Each Add must succeed, so the refusal below comes from LoadRoute and not from the route
  // object.
  for (ULONG i = 0; i < 0x10000; ++i) ASSERT_EQ(route->Add(p), S_OK);
  EXPECT_EQ(driver->LoadRoute(route.get()), E_INVALIDARG);
  EXPECT_FALSE(errorText().empty());
  EXPECT_TRUE(device.commands.empty());
}

TEST_F(Drk740, TheFirstFailingPointEndsTheLoad) {
  connect();
  // The device takes one fault step per command: the header and the first point pass, the second
  // point is answered with status 0xFE, and the third is never sent.
  device.faults = {{Fault::kNone}, {Fault::kNone}, {Fault::kStatus, 0xFE}};
  EXPECT_EQ(driver->LoadRoute(routeOf(3).get()), kBadData);
  EXPECT_EQ(errorText(), u"Device returned 'Execution command error' error");
  EXPECT_EQ(device.commands, (Bytes{31, 32, 32}));
  // This connect also clears the recorded commands, so the empty list at the end shows that
  // neither the wrong kind of object nor the null pointer caused anything to be sent.
  qx::ComPtr<IDRK740_DeviceData> notARoute = connect();
  EXPECT_EQ(driver->LoadRoute(notARoute.get()), E_INVALIDARG);
  EXPECT_EQ(driver->LoadRoute(nullptr), E_INVALIDARG);
  EXPECT_TRUE(device.commands.empty());
}

TEST_F(Drk740, ADeleteTheDeviceRejectsIsAnInvalidCommand) {
  connect();
  device.rejectDelete = {3};
  EXPECT_EQ(driver->DeleteRoute(3), kBadData);
  EXPECT_EQ(errorText(), u"Device returned 'Invalid command' error");
  EXPECT_TRUE(device.deleted.empty());
}

// One run of the loop: the measurements the simulated route holds, the mode handed to
// GetRouteData, and the records expected back in order. Indexes refer to positions in the list, so
// gaps in them are measurements that were not stored.
struct ReadCase {
  const char* name;
  std::vector<M> list;
  LONG mode;
  // Per stored record: its index, its error code (0: measured).
  std::vector<std::pair<uint16_t, HRESULT>> stored;
};

TEST_F(Drk740, TheMeasurementLoopStoresWhatTheDeviceSends) {
  M one{};
  M two{};
  two.channels = 2;
  two.blocks = 2;
  // These values are read back below through GetTachoMarks.
  two.values = {11, 22, 33};
  M overloaded{};
  overloaded.word438 = 1;
  M wrongLength{};
  // A reply whose length disagrees with its counts is stored as a failed record and does not end
  // the loop.
  wrongLength.lengthDelta = 4;
  M wrapping{};  // C = 65536, B = 2: C × B × 32768 is 0 in 32 bits
  wrapping.channels = 0;
  wrapping.blocks = 2;
  M exec{}, rom{}, empty{};
  exec.kind = M::kExecutionError;
  rom.kind = M::kRomError;
  empty.kind = M::kEmpty;
  // In the mixed case the empty measurement at index 1 leaves no record, yet its index is not
  // reused: the records carry 0, 2, 3, 4 and 5. Mode 1 drops the overloaded measurement in the
  // same way, while mode 0 keeps it as measured.
  const std::vector<ReadCase> cases = {
      {"no measurement", {}, 0, {}},
      {"mixed",
       {one, empty, exec, two, rom, wrongLength},
       0,
       {{0, 0}, {2, kBadData}, {3, 0}, {4, kBadData}, {5, kBadData}}},
      {"counts that wrap in 32 bits", {wrapping, one}, 0, {{0, kBadData}, {1, 0}}},
      {"overloaded in mode 0", {overloaded, one}, 0, {{0, 0}, {1, 0}}},
      {"overloaded in mode 1", {overloaded, one}, 1, {{1, 0}}},
  };
  connect();
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    device.routes[1] = c.list;
    qx::ComPtr<IDRK740_RouteDataPoints> data;
    // The call succeeds even if some measurements failed; their errors are found only in the
    // records.
    ASSERT_EQ(driver->GetRouteData(1, c.mode, IID_IDRK740_RouteDataPoints, data.put_void()), S_OK);
    ASSERT_EQ(data->GetCount(), c.stored.size());
    for (ULONG i = 0; i < c.stored.size(); ++i) {
      const BYTE* r = data->GetRecords() + i * kRecordSize;
      EXPECT_EQ(qx::getU16(r), c.stored[i].first);
      EXPECT_EQ(static_cast<HRESULT>(qx::getU32(r + kErrorCodeAt)), c.stored[i].second);
      // The measurement is looked up by the record's index and not by i, since the two part after
      // the first skipped one: record 1 of the mixed case is list item 2.
      const M& m = c.list[c.stored[i].first];
      if (c.stored[i].second) {
        // A failed record has no channels, so a reader that loops over them finds no samples to
        // fetch.
        EXPECT_EQ(qx::getU16(r + kChannelsAt), 0);
        const char* text = reinterpret_cast<const char*>(r + kErrorTextAt);
        EXPECT_STREQ(text, m.kind == M::kExecutionError ? "Device returned 'Execution command error' error"
                           : m.kind == M::kRomError     ? "Device returned 'Device ROM error' error"
                                                    : "Data reading error: Delivered data size less than expected one");
        continue;
      }
      ASSERT_EQ(qx::getU16(r + kChannelsAt), m.channels);
      ASSERT_EQ(qx::getU16(r + kBlocksAt), m.blocks);
      EXPECT_EQ(qx::getU32(r + kTableSlot), 1u);
      // The values slot is 1 only when the measurement brought values, otherwise 0; the table slot
      // is 1 for each measured record.
      EXPECT_EQ(qx::getU32(r + kValuesSlot), m.values.empty() ? 0u : 1u);
      for (ULONG k = 0; k < m.channels; ++k) {
        const LONG* s = nullptr;
        ULONG n = 0;
        ASSERT_EQ(data->GetChannelSamples(i, k, &s, &n), S_OK);
        // A block is 8192 samples per channel, so two blocks give 16384. Checking the first and
        // the last sample catches a channel that starts or ends at the wrong place.
        ASSERT_EQ(n, m.blocks * 8192u);
        EXPECT_EQ(s[0], SimulatedDrk740::sample(c.stored[i].first, static_cast<uint16_t>(k), 0));
        EXPECT_EQ(s[n - 1], SimulatedDrk740::sample(c.stored[i].first, static_cast<uint16_t>(k), n - 1));
      }
      const LONG* none = nullptr;
      ULONG n = 0;
      // Channels count from 0, so m.channels is the first index out of range.
      EXPECT_EQ(data->GetChannelSamples(i, m.channels, &none, &n), E_INVALIDARG);
      const ULONG* marks = nullptr;
      ASSERT_EQ(data->GetTachoMarks(i, &marks, &n), S_OK);
      // Without values the call still succeeds with n at 0, and the empty range equals the empty
      // list.
      EXPECT_EQ(std::vector<ULONG>(marks, marks + n), std::vector<ULONG>(m.values.begin(), m.values.end()));
    }
  }
}

TEST_F(Drk740, ALinkFailureInTheLoopEndsTheRead) {
  connect();
  M one{};
  device.routes[0] = {one, one};
  // The first measurement arrives whole and the second has a bad CRC. An error the device reports
  // becomes a record, but this one fails the whole call, and the measurement already read is not
  // handed over.
  device.faults = {{Fault::kNone}, {Fault::kBadCrc}};
  qx::ComPtr<IDRK740_RouteDataPoints> data;
  EXPECT_EQ(driver->GetRouteData(0, 0, IID_IDRK740_RouteDataPoints, data.put_void()), kBadData);
  EXPECT_EQ(errorText(), u"Data reading error: Invalid data CRC");
  EXPECT_FALSE(data);
  EXPECT_EQ(driver->GetRouteData(0, 0, IID_IDRK740_RouteDataPoints, nullptr), E_INVALIDARG);
}

TEST_F(Drk740, ADeviceThatNeverEndsTheListStopsAfterTheLastIndex) {
  qx::ComPtr<IDRK740_Driver> d;
  // The last argument is the highest measurement index the loop may ask for, so a device that
  // never ends its list is asked for 0 to 999, which makes 1000 commands.
  ASSERT_EQ(createDriver(bridges, shortWaits(), d.put(), 999), S_OK);
  qx::ComPtr<IDRK740_DeviceData> info;
  testing::internal::CaptureStdout();
  ASSERT_EQ(d->Connect(1001, 2, 3, IID_IDRK740_DeviceData, info.put_void()), S_OK);
  testing::internal::GetCapturedStdout();
  // This driver does not go through the fixture's connect(), so the command its Connect sent has
  // to be cleared here for the count to be exact.
  device.commands.clear();
  device.neverEnds = true;
  qx::ComPtr<IDRK740_RouteDataPoints> data;
  EXPECT_EQ(d->GetRouteData(0, 0, IID_IDRK740_RouteDataPoints, data.put_void()), kBadData);
  EXPECT_EQ(errorText(), u"Data reading error: Delivered data size less than expected one");
  EXPECT_FALSE(data);
  ASSERT_EQ(device.commands.size(), 1000u);
  EXPECT_EQ(device.commands.back(), 33);
}

}  // namespace
}  // namespace drk740drv::test
