// The drivers over simulated collectors: the two-pass search, the device data, routes to the
// wire byte for byte, measurements from the wire, and the operations' errors.
#include <cstring>

#include "fixture.h"
#include "qx/bytes.h"
#include "qx/oleauto.h"

namespace drk2x0drv::test {
namespace {

// Stops at the first zero or after chars characters, because text that fills its 40-character
// field has no terminator.
std::u16string wideAt(const BYTE* p, size_t chars = 40) {
  std::u16string s;
  for (size_t i = 0; i < chars && qx::getU16(p + 2 * i); ++i)
    s.push_back(static_cast<char16_t>(qx::getU16(p + 2 * i)));
  return s;
}
// Writes no terminator, so the destination must already be zeroed.
void putWide(BYTE* p, std::u16string_view s) {
  for (size_t i = 0; i < s.size(); ++i) qx::putU16(p + 2 * i, s[i]);
}

// "Насос №1" in code page 1251.
const std::string kPumpCp1251 = "\xCD\xE0\xF1\xEE\xF1 \xB9\x31";
// The same eight characters take 8 bytes on the wire and 16 in the records, so comparing the two
// forms tests the conversion in both directions.
const std::u16string kPump = u"Насос №1";

TEST_F(Drk2x0, SecondCollectorIsTheExpectedOne) {
  SimulatedDrk2x0 other("DRK-210", 2002), expected("DRK-210", 1001);
  collectors->devices = {&other, &expected};
  auto data = connect(S_OK);
  ASSERT_TRUE(data);
  // The first pass asks each collector in turn and stops at the matching serial number, so each is
  // opened once.
  EXPECT_EQ(collectors->opened, (std::vector<size_t>{0, 1}));
  // One line is printed for each collector that answers, including those that do not match.
  EXPECT_EQ(stdoutText, "num=0 model=DRK-210 ser=2002, hw=2, sw=3\nnum=1 model=DRK-210 ser=1001, hw=2, sw=3\n");
  EXPECT_EQ(qx::getU32(data->GetHeader() + 80), 1001u);
  // Connected to the second one.
  qx::ComPtr<IDRK2X0_DeviceData> again;
  EXPECT_EQ(driver->GetDeviceInfo(IID_IDRK2X0_DeviceData, again.put_void()), S_OK);
  // Command 0 asks for the information: once during the search and once for GetDeviceInfo. The
  // other collector got only the search's request, so the open connection is to the second.
  EXPECT_EQ(expected.commands, (Bytes{0, 0}));
  EXPECT_EQ(other.commands, (Bytes{0}));
}

TEST_F(Drk2x0, OtherSerialIsFoundInTheSecondPassAndLeftClosed) {
  SimulatedDrk2x0 device("DRK-210", 777);
  collectors->devices = {&device};
  // S_FALSE means a collector of the right model but another serial number: its data is returned,
  // but no connection is kept.
  auto data = connect(S_FALSE);
  ASSERT_TRUE(data);
  EXPECT_EQ(qx::getU32(data->GetHeader() + 80), 777u);
  // The same collector is opened twice, first to look for serial 1001 and then, as nothing
  // matched, to accept the model alone.
  EXPECT_EQ(collectors->opened, (std::vector<size_t>{0, 0}));
  EXPECT_EQ(collectors->last, nullptr);  // closed
  qx::ComPtr<IDRK2X0_DeviceData> again;
  EXPECT_EQ(driver->GetDeviceInfo(IID_IDRK2X0_DeviceData, again.put_void()), E_ABORT);
  EXPECT_EQ(lastErrorText(), u"Device not connected");
}

TEST_F(Drk2x0, ConnectFailures) {
  SimulatedDrk2x0 a("DRK-210", 1001), b("DRK-210", 1002);
  // A DRK-220 driver with only DRK-210s attached.
  collectors->devices = {&a, &b};
  // Even the second pass insists on the model, so two attached collectors of the other model still
  // give an error, with a text different from the one for no collectors at all.
  makeDriver(kModelDrk220);
  connect(kLinkFailed);
  EXPECT_EQ(lastErrorText(), u"Device not found");
  // None attached.
  collectors->devices.clear();
  connect(kLinkFailed);
  EXPECT_EQ(lastErrorText(), u"No devices found");
  // A null out pointer.
  EXPECT_EQ(driver->Connect(1001, 2, 3, IID_IDRK2X0_DeviceData, nullptr), E_INVALIDARG);
}

TEST_F(Drk2x0, CollectorThatFailsItsInformationIsPassedOver) {
  SimulatedDrk2x0 failing("DRK-210", 1001), silent("DRK-210", 1001), good("DRK-210", 1001);
  // All four carry the expected serial, so only their answers tell them apart: an error status, an
  // empty reply, a record that is too short, and a good one.
  failing.statuses[0] = -2;
  silent.scripted.push_back({});
  SimulatedDrk2x0 shortInfo("DRK-210", 1001);
  // 65 bytes cut the word at offset 64 in half.
  shortInfo.scripted.push_back(SimulatedDrk2x0::replyFrame(0, 0, Bytes(65)));
  collectors->devices = {&failing, &silent, &shortInfo, &good};
  EXPECT_TRUE(connect(S_OK));
  // The good one is reached in the first pass, since no collector is opened a second time.
  EXPECT_EQ(collectors->opened, (std::vector<size_t>{0, 1, 2, 3}));
}

TEST_F(Drk2x0, DeviceDataFromTheInformationRecord) {
  SimulatedDrk2x0 device;
  device.word48 = 0x4848;
  device.outOfRouteCount = 17;
  // The second label fills all 40 bytes, which leaves no room for a terminator.
  device.routes = {{5, kPumpCp1251, "LABEL-A", 12}, {9, "Fan", std::string(40, 'x'), 3}};
  collectors->devices = {&device};
  // Must come before connecting, because the name of the extra entry is fetched as text in this
  // language when the data is built.
  setLanguage(1049);
  auto data = connect(S_OK);
  ASSERT_TRUE(data);
  const BYTE* h = data->GetHeader();
  EXPECT_EQ(wideAt(h), u"DRK-210");
  EXPECT_EQ(qx::getU32(h + 80), 1001u);
  // The words at 84 and 86 are the versions that the search prints as hw and sw.
  EXPECT_EQ(qx::getU16(h + 84), 2);
  EXPECT_EQ(qx::getU16(h + 86), 3);
  EXPECT_EQ(qx::getU16(h + 88), 0x4848);
  // The day of the week is left 0 because SystemTimeToFileTime ignores it.
  SYSTEMTIME st{2026, 12, 0, 19, 10, 20, 30, 0};
  FILETIME ft{};
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  // The 64-bit time is stored as two halves, the low one first.
  EXPECT_EQ(qx::getU32(h + 92), ft.dwLowDateTime);
  EXPECT_EQ(qx::getU32(h + 96), ft.dwHighDateTime);
  EXPECT_EQ(qx::getU16(h + 100), 17);
  EXPECT_EQ(qx::getU16(h + 102), 2);
  // Two routes and one added entry for measurements taken outside a route. The word at header
  // offset 102 counts the routes alone, so it stays 2.
  ASSERT_EQ(data->GetCount(), 3u);
  const BYTE* e = data->GetRecords();
  // Entries start with their position from 0, followed by the number the device gave the route: 0
  // and 5 here.
  EXPECT_EQ(qx::getU16(e), 0);
  EXPECT_EQ(qx::getU16(e + 2), 5);
  EXPECT_EQ(wideAt(e + 4), kPump);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 84), 7), "LABEL-A");
  EXPECT_EQ(qx::getU16(e + 124), 12);
  e += kEntrySize;
  EXPECT_EQ(qx::getU16(e), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 84), 40), std::string(40, 'x'));
  e += kEntrySize;
  Bytes out(e, e + kEntrySize), expected(kEntrySize);
  // The added entry has 0xFFFF in place of a position, and its count of 17 is the one in the
  // header at 100. Comparing the whole entry also proves that its label is zero.
  qx::putU16(expected.data(), 0xFFFF);
  qx::putU16(expected.data() + 2, 1);
  putWide(expected.data() + 4, u"ВНЕ МАРШРУТА");
  qx::putU16(expected.data() + 124, 17);
  EXPECT_EQ(out, expected);
}

TEST_F(Drk2x0, ClockWithoutADateGivesFileTimeZero) {
  SimulatedDrk2x0 device;
  // Month 0 is not a date. The time becomes 0, and the connection succeeds all the same.
  std::fill(std::begin(device.clock), std::end(device.clock), 0);
  collectors->devices = {&device};
  auto data = connect(S_OK);
  ASSERT_TRUE(data);
  EXPECT_EQ(qx::getU32(data->GetHeader() + 92), 0u);
  EXPECT_EQ(qx::getU32(data->GetHeader() + 96), 0u);
}

TEST_F(Drk2x0, MalformedInformationIsInvalidData) {
  SimulatedDrk2x0 device;
  collectors->devices = {&device};
  // Connects on a good record first, so that the scripted replies below go to GetDeviceInfo and
  // not to the search.
  ASSERT_TRUE(connect(S_OK));
  Bytes negative = device.infoPayload();
  // Read as a signed word this count is -1, so a check against an upper limit alone would let it
  // through.
  qx::putU16(negative.data() + 64, 0xFFFF);
  device.routes = {{1, "A", "", 1}};
  Bytes past = device.infoPayload();
  // The record announces one route but ends one byte before that route does.
  past.pop_back();
  for (const Bytes& info : {Bytes(65), negative, past}) {
    device.scripted.push_back(SimulatedDrk2x0::replyFrame(0, 0, info));
    const LONG before = liveObjects();
    qx::ComPtr<IDRK2X0_DeviceData> data;
    EXPECT_EQ(driver->GetDeviceInfo(IID_IDRK2X0_DeviceData, data.put_void()), E_FAIL);
    EXPECT_EQ(lastErrorText(), u"Invalid data when communicating with device");
    EXPECT_FALSE(data);
    // The half-built data object must be released on the error path, not merely withheld from the
    // caller.
    EXPECT_EQ(liveObjects(), before);
  }
}

// A route of n points with the given codes.
qx::ComPtr<IDRK2X0_RouteData> route(size_t n, uint32_t unit = 1, uint32_t direction = 2, uint32_t window = 1) {
  auto r = makeRouteData();
  BYTE* h = r->GetHeader();
  // Many test values repeat their own offset, such as 0x1680 at 168 and 0x1760 at 176, so a field
  // copied from the wrong place is easy to recognise.
  qx::putU16(h, 0x0102);
  putWide(h + 2, kPump);
  for (int i = 0; i < 40; ++i) h[82 + i] = static_cast<BYTE>(0xA0 + i);
  for (size_t i = 0; i < n; ++i) {
    DRK2X0_PointRec p{};
    // Numbers the points: the first begins with 0x11111111, the second with 0x22222222.
    qx::putU32(p.bytes, 0x11111111u * static_cast<uint32_t>(i + 1));
    qx::putU32(p.bytes + 4, 0xCAFEBABE);
    putWide(p.bytes + 8, u"Подшипник");
    putWide(p.bytes + 88, std::u16string(40, u'Ж'));  // fills its field: no terminator
    qx::putU16(p.bytes + 168, 0x1680);
    qx::putU32(p.bytes + 172, direction);
    qx::putU16(p.bytes + 176, 0x1760);
    qx::putU32(p.bytes + 180, window);
    qx::putU32(p.bytes + 184, 0x18401840);
    qx::putU16(p.bytes + 188, 0x1880);
    qx::putU32(p.bytes + 192, unit);
    r->Add(p);
  }
  return r;
}

TEST_F(Drk2x0, RouteOfThreePointsByteForByte) {
  SimulatedDrk2x0 device;
  collectors->devices = {&device};
  ASSERT_TRUE(connect(S_OK));
  device.commands.clear();
  ASSERT_EQ(driver->LoadRoute(route(3).get()), S_OK);
  // Command 1 carries the header and command 2 one point. Three points need four of them, because
  // an empty one ends the list.
  EXPECT_EQ(device.commands, (Bytes{1, 2, 2, 2, 2}));
  ASSERT_EQ(device.loaded.size(), 5u);
  const Bytes& h = device.loaded[0];
  // 12 bytes of time, a 2-byte word, 40 bytes of name and 40 bytes copied unchanged: 94 in all.
  ASSERT_EQ(h.size(), 94u);
  // The time is that of the loading, so only its range can be tested.
  EXPECT_GE(qx::getU16(h.data()), 2024);  // the full year
  EXPECT_LE(qx::getU16(h.data() + 2), 12);
  EXPECT_EQ(qx::getU16(h.data() + 12), 0x0102);
  // The rest of the name field must be zero, so the eight converted bytes are compared within a
  // full field of 40.
  Bytes name(40);
  std::memcpy(name.data(), kPumpCp1251.data(), kPumpCp1251.size());
  EXPECT_EQ(Bytes(h.begin() + 14, h.begin() + 54), name);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(h[54 + i], 0xA0 + i);

  // Built for the second point. The bytes not set below, 0 to 3 and 12 to 19 among them, must go
  // out as zero.
  Bytes p(164);
  qx::putU32(p.data() + 4, 0x22222222);
  qx::putU32(p.data() + 8, 0xCAFEBABE);
  const std::string bearing = "\xCF\xEE\xE4\xF8\xE8\xEF\xED\xE8\xEA";  // "Подшипник"
  std::memcpy(p.data() + 20, bearing.data(), bearing.size());
  std::memset(p.data() + 60, 0xC6, 40);  // 'Ж' × 40: the wire field takes 79 bytes
  qx::putU16(p.data() + 140, 0x1680);
  // The codes are 32 bits wide in the record and 16 on the wire: direction 2 here, window 1 at 148
  // and unit 1 at 160.
  qx::putU16(p.data() + 142, 2);
  qx::putU16(p.data() + 146, 0x1760);
  qx::putU16(p.data() + 148, 1);
  qx::putU32(p.data() + 152, 0x18401840);
  qx::putU16(p.data() + 160, 1);
  qx::putU16(p.data() + 162, 0x1880);
  EXPECT_EQ(device.loaded[2], p);
  EXPECT_EQ(device.loaded[1].size(), 164u);
  EXPECT_EQ(device.loaded[3].size(), 164u);
  EXPECT_TRUE(device.loaded[4].empty());
  // The wire: the empty point is one 12-byte write.
  const Bytes w = written();
  EXPECT_EQ(Bytes(w.end() - 12, w.end()), hexBytes("69 58 02 00 00 00 00 00 00 00 85 96"));
}

TEST_F(Drk2x0, WrongPointCodesStopTheLoadingBeforeThatPoint) {
  SimulatedDrk2x0 device;
  collectors->devices = {&device};
  ASSERT_TRUE(connect(S_OK));
  // The unit is checked first, then the direction, then the window. The last row uses unit 2 and
  // direction 2, which are both accepted, so that the window is what fails.
  struct Case {
    uint32_t unit, direction, window;
    const char16_t* text;
  } cases[] = {
      {3, 0, 0, u"Incorrect measurement unit"},
      {3, 3, 2, u"Incorrect measurement unit"},  // unit first
      {0, 3, 2, u"Incorrect measurement direction"},
      {2, 2, 2, u"Incorrect window type"},
  };
  for (const Case& c : cases) {
    device.commands.clear();
    // A valid point goes first, to show that points are checked one at a time as they are sent and
    // not all in advance.
    auto r = route(1);
    DRK2X0_PointRec bad{};
    qx::putU32(bad.bytes + 192, c.unit);
    qx::putU32(bad.bytes + 172, c.direction);
    qx::putU32(bad.bytes + 180, c.window);
    r->Add(bad);
    EXPECT_EQ(driver->LoadRoute(r.get()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), c.text);
    // The empty point that ends the list is not sent either. The next case loads again over the
    // same connection, so a refused route does not break it.
    EXPECT_EQ(device.commands, (Bytes{1, 2}));  // the header and the first point only
  }
}

TEST_F(Drk2x0, DeleteRouteSendsTheIndex) {
  SimulatedDrk2x0 device;
  collectors->devices = {&device};
  ASSERT_TRUE(connect(S_OK));
  EXPECT_EQ(driver->DeleteRoute(0x0203), S_OK);
  EXPECT_EQ(device.deleted, (std::vector<uint16_t>{0x0203}));
  // The simulated status for command 4, the deletion. The driver turns each device status into its
  // own text: -3 here, -2 below.
  device.statuses[4] = -3;
  EXPECT_EQ(driver->DeleteRoute(1), kDeviceFailed);
  EXPECT_EQ(lastErrorText(), u"Device ROM error");
  // A refusal that carries a payload is the device's error too.
  device.scripted.push_back(SimulatedDrk2x0::replyFrame(4, -2, Bytes(20, 0x5A), 8));
  EXPECT_EQ(driver->DeleteRoute(1), kDeviceFailed);
  EXPECT_EQ(lastErrorText(), u"An error occurred while executing the command");
}

TEST_F(Drk2x0, MeasurementsFromTheWire) {
  SimulatedDrk2x0 device;
  SimulatedDrk2x0::Measurement m;
  m.word0 = 0x0A0B;
  m.value4 = 0x04040404;
  m.value8 = 0x08080808;
  m.text1 = kPumpCp1251;
  m.text2 = "Axial";
  m.code100 = 2;
  m.word104 = 0x0104;
  m.code106 = 1;
  m.value108 = 0x01080108;
  m.code116 = 1;
  m.blocks = 2;
  m.word132 = 0x0132;
  m.value136 = 0x01360136;
  SimulatedDrk2x0::Measurement empty;
  // Zero blocks is a valid measurement without samples, not the end of the list.
  empty.blocks = 0;
  std::fill(std::begin(empty.time), std::end(empty.time), 0);
  device.measurements[4] = {m, empty};
  collectors->devices = {&device};
  ASSERT_TRUE(connect(S_OK));
  device.payloads.clear();
  qx::ComPtr<IDRK2X0_RouteDataPoints> data;
  ASSERT_EQ(driver->GetRouteData(4, 1, IID_IDRK2X0_RouteDataPoints, data.put_void()), S_OK);
  // Two measurements take three requests, as the end is known only from the reply to the last one.
  ASSERT_EQ(device.payloads.size(), 3u);
  // Three little-endian words: the route 4, a word that is 1 in the first request and 0
  // afterwards, and a last word that stays 1.
  EXPECT_EQ(device.payloads[0], hexBytes("04 00 01 00 01 00"));
  EXPECT_EQ(device.payloads[1], hexBytes("04 00 00 00 01 00"));
  EXPECT_EQ(device.payloads[2], hexBytes("04 00 00 00 01 00"));
  ASSERT_EQ(data->GetCount(), 2u);
  const BYTE* r = data->GetRecords();
  // The record is laid out differently from the wire: value4 moves to offset 8, the texts become
  // UTF-16, and the codes widen to 32 bits. Bytes not set here must be zero.
  Bytes expected(224);
  uint8_t* e = expected.data();
  qx::putU16(e, 0x0A0B);
  qx::putU32(e + 8, 0x04040404);
  qx::putU32(e + 12, 0x08080808);
  putWide(e + 16, kPump);
  putWide(e + 96, u"Axial");
  qx::putU32(e + 176, 2);
  qx::putU16(e + 180, 0x0104);
  qx::putU32(e + 184, 1);
  qx::putU32(e + 188, 0x01080108);
  qx::putU32(e + 192, 1);
  SYSTEMTIME st{2026, 3, 0, 14, 9, 26, 53, 0};
  FILETIME ft{};
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  qx::putU32(e + 196, ft.dwLowDateTime);
  qx::putU32(e + 200, ft.dwHighDateTime);
  qx::putU16(e + 204, 0x0132);
  qx::putU32(e + 208, 0x01360136);
  qx::putU32(e + 212, 2);
  // Slot 1 says that the block is present; the line before gives its size as 2 blocks.
  qx::putU32(e + 216, 1);
  EXPECT_EQ(Bytes(r, r + 224), expected);
  const USHORT* samples = nullptr;
  ULONG count = 0;
  ASSERT_EQ(data->GetSamples(0, &samples, &count), S_OK);
  ASSERT_EQ(count, 16384u);
  EXPECT_EQ(samples[0], SimulatedDrk2x0::sample(0, 0));
  // The last sample lies in the second block, so this also shows that both were joined in order.
  EXPECT_EQ(samples[16383], SimulatedDrk2x0::sample(0, 16383));
  // K = 0 and no date: no block, FILETIME 0.
  r += 224;
  EXPECT_EQ(qx::getU32(r + 196), 0u);
  EXPECT_EQ(qx::getU32(r + 216), 0u);
  ASSERT_EQ(data->GetSamples(1, &samples, &count), S_OK);
  EXPECT_EQ(count, 0u);
}

TEST_F(Drk2x0, MalformedMeasurementsAndStatusesEndTheRead) {
  SimulatedDrk2x0 device;
  collectors->devices = {&device};
  ASSERT_TRUE(connect(S_OK));
  // Each of these differs from a good measurement in one respect, so no other check can cause the
  // failure. For example, code100 is accepted as 2 in the test above and refused as 3 here.
  SimulatedDrk2x0::Measurement word2, code100, code106, code116, shortReply;
  word2.word2 = 1;
  code100.code100 = 3;
  code106.code106 = 2;
  code116.code116 = 3;
  shortReply.lengthDelta = -1;
  for (const auto& bad : {word2, code100, code106, code116, shortReply}) {
    SimulatedDrk2x0::Measurement good;
    // The bad one stands second, so a measurement already read must be released and the good one
    // after it must not rescue the read.
    device.measurements[0] = {good, bad, good};
    const LONG before = liveObjects();
    qx::ComPtr<IDRK2X0_RouteDataPoints> data;
    EXPECT_EQ(driver->GetRouteData(0, 0, IID_IDRK2X0_RouteDataPoints, data.put_void()), E_FAIL);
    EXPECT_EQ(lastErrorText(), u"Invalid data when communicating with device");
    EXPECT_FALSE(data);
    EXPECT_EQ(liveObjects(), before);
  }
  // A device status ends the read: no skipping.
  device.measurements[0] = {SimulatedDrk2x0::Measurement{}};
  device.statuses[3] = -2;
  device.commands.clear();
  qx::ComPtr<IDRK2X0_RouteDataPoints> data;
  EXPECT_EQ(driver->GetRouteData(0, 0, IID_IDRK2X0_RouteDataPoints, data.put_void()), kDeviceFailed);
  EXPECT_EQ(lastErrorText(), u"An error occurred while executing the command");
  // One request and no retry or further measurement after the device's error.
  EXPECT_EQ(device.commands, (Bytes{3}));
  EXPECT_FALSE(data);
}

// A collector that never sends the end of the list is stopped at the bound, the measurements
// released; a route that reaches the bound exactly is read whole.
TEST_F(Drk2x0, ReadIsBoundedInMeasurementsAndBytes) {
  SimulatedDrk2x0 device;
  collectors->devices = {&device};
  SimulatedDrk2x0::Measurement small, block;
  small.blocks = 0;
  block.blocks = 1;
  // Counted as in the object's stream: 4 for the count, then 224 for each record and 16384 for its
  // block, 49828 in all.
  const uint64_t threeBlocks = 4 + 3 * (224 + 16384);
  struct Case {
    const char* name;
    ReadBound bound;
    std::vector<SimulatedDrk2x0::Measurement> route;
    bool neverEnds;
    HRESULT hr;
    // One more than the bound allows: after 100 measurements, request 101 brings either the end,
    // which is success, or another measurement, which is the failure.
    size_t asked;  // commands 3 sent
  } cases[] = {
      {"never ends, 100 measurements", {100, 0xFFFFFFFFu}, {small}, true, E_FAIL, 101},
      {"never ends, three blocks' bytes", {65536, threeBlocks}, {block}, true, E_FAIL, 4},
      {"never ends, 65536 measurements", {}, {small}, true, E_FAIL, 65537},
      {"100 measurements", {100, 0xFFFFFFFFu}, std::vector(100, small), false, S_OK, 101},
      {"three blocks", {65536, threeBlocks}, {block, block, block}, false, S_OK, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bound belongs to the driver, so each case makes a new one and has to connect again.
    makeDriver(kModelDrk210, c.bound);
    ASSERT_TRUE(connect(S_OK));
    device.measurements[0] = c.route;
    // Set in each case because all of them share one device, which would otherwise keep the
    // previous setting.
    device.neverEnds = c.neverEnds;
    device.commands.clear();
    const LONG before = liveObjects();
    qx::ComPtr<IDRK2X0_RouteDataPoints> data;
    EXPECT_EQ(driver->GetRouteData(0, 0, IID_IDRK2X0_RouteDataPoints, data.put_void()), c.hr);
    // The list was cleared after connecting, so the information request of the search is not
    // counted.
    EXPECT_EQ(device.commands.size(), c.asked);
    if (FAILED(c.hr)) {
      EXPECT_EQ(lastErrorText(), u"Invalid data when communicating with device");
      EXPECT_FALSE(data);
      EXPECT_EQ(liveObjects(), before);
    } else {
      ASSERT_TRUE(data);
      // Reaching the bound exactly must not drop the last measurement.
      EXPECT_EQ(data->GetCount(), c.route.size());
    }
  }
}

TEST_F(Drk2x0, ReadModeOtherThanZeroOrOneIsRefusedWithoutExchange) {
  SimulatedDrk2x0 device;
  collectors->devices = {&device};
  ASSERT_TRUE(connect(S_OK));
  device.commands.clear();
  qx::ComPtr<IDRK2X0_RouteDataPoints> data;
  // The mode is checked before anything is sent, although the driver is connected.
  EXPECT_EQ(driver->GetRouteData(0, 2, IID_IDRK2X0_RouteDataPoints, data.put_void()), E_INVALIDARG);
  EXPECT_EQ(driver->GetRouteData(0, -1, IID_IDRK2X0_RouteDataPoints, data.put_void()), E_INVALIDARG);
  EXPECT_TRUE(device.commands.empty());
}

TEST_F(Drk2x0, EveryOperationButConnectNeedsAConnection) {
  SimulatedDrk2x0 device;
  collectors->devices = {&device};
  qx::ComPtr<IUnknown> out;
  auto r = route(1);
  // The calls run in the order written, so the text checked after the loop is the one left by
  // Disconnect.
  const HRESULT results[] = {
      driver->GetDeviceInfo(IID_IDRK2X0_DeviceData, out.put_void()),
      driver->LoadRoute(r.get()),
      driver->DeleteRoute(0),
      driver->GetRouteData(0, 0, IID_IDRK2X0_RouteDataPoints, out.put_void()),
      driver->Disconnect(),
  };
  for (HRESULT hr : results) EXPECT_EQ(hr, E_ABORT);
  EXPECT_EQ(lastErrorText(), u"Device not connected");
  // None of these operations tries to connect by itself.
  EXPECT_TRUE(collectors->opened.empty());
  ASSERT_TRUE(connect(S_OK));
  EXPECT_EQ(driver->Disconnect(), S_OK);
  // Disconnect returns the driver to its first state, where operations are refused again.
  EXPECT_EQ(driver->DeleteRoute(0), E_ABORT);
}

TEST_F(Drk2x0, LocaleIsProcessWide) {
  qx::ComPtr<IDRK2X0_DriverLocaleID> locale;
  ASSERT_EQ(driver->QueryInterface(IID_IDRK2X0_DriverLocaleID, locale.put_void()), S_OK);
  // The low word 0x0419 is the language, 1049. The high word is a sort order and must be dropped,
  // or no text would match.
  EXPECT_EQ(locale->SetLocaleID(0x00010419), S_OK);
  EXPECT_EQ(textLanguage(), 1049);
  // Any refused operation would do; this one needs no collector and leaves a text in the new
  // language.
  EXPECT_EQ(driver->Disconnect(), E_ABORT);
  EXPECT_EQ(lastErrorText(), u"Нет соединения с прибором");
}

}  // namespace
}  // namespace drk2x0drv::test
