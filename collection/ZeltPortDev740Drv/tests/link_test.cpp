// The link: frames byte for byte, the reply checks with their codes and texts, retries, the
// larger buffer, finding the analyzer among the bridges, and what opening leaves alone.
#include <sched.h>
#include <sys/resource.h>

#include <cstring>

#include "fixture.h"
#include "qx/bytes.h"

namespace drk740drv::test {
namespace {

// A frame is a 12-byte header, followed by payload and CRC only when there is a payload. The
// length at byte 4 counts both: the 2-byte route number gives 2 + 4 = 6, while the empty request
// has length 0 and no CRC at all.
TEST(Drk740Frames, CrcAndRequestFramesAreByteExact) {
  const char* check = "123456789";
  // This is the usual CRC-32 check string, but the result is the bitwise complement of the common
  // 0xCBF43926: the final inversion is not done.
  EXPECT_EQ(frameCrc(reinterpret_cast<const uint8_t*>(check), 9), 0x340BC6D9u);
  EXPECT_EQ(buildFrame(30, {}), (Bytes{0x69, 0x58, 0x1E, 0, 0, 0, 0, 0, 0, 0, 0x85, 0x96}));
  const uint8_t route[2] = {2, 0};
  EXPECT_EQ(buildFrame(4, route),
            (Bytes{0x69, 0x58, 0x04, 0, 0x06, 0, 0, 0, 0, 0, 0x85, 0x96, 0x02, 0x00, 0x82, 0x8F, 0x10, 0x8C}));
}

TEST_F(Drk740, CommandsGoOutAsTheirFrames) {
  connect();
  // The bridge keeps all bytes written since it was opened, and connect() clears only the device's
  // command list. The expected bytes therefore begin with the 12-byte frame of command 30,
  // followed by the 18-byte delete.
  ASSERT_EQ(driver->DeleteRoute(2), S_OK);
  // Connect's command 30, then the delete.
  EXPECT_EQ(written(), (Bytes{0x69, 0x58, 0x1E, 0, 0, 0, 0, 0,    0,    0,    0x85, 0x96, 0x69, 0x58, 0x04,
                              0,    0x06, 0,    0, 0, 0, 0, 0x85, 0x96, 0x02, 0x00, 0x82, 0x8F, 0x10, 0x8C}));
  EXPECT_EQ(device.deleted, std::vector<uint16_t>{2});
  EXPECT_EQ(device.badRequests, 0);
}

// One way a reply can go wrong and what the caller sees of it. The attempts count the commands
// that reached the device, so 1 means the fault was not retried.
struct ReplyCase {
  const char* name;
  std::vector<SimulatedDrk740::FaultStep> faults;
  HRESULT hr;
  std::u16string text;
  size_t attempts;
};

// Every reply fault through GetDeviceInfo (command 30): its result, its text, how often it was sent.
TEST_F(Drk740, ReplyFaultsGiveTheirCodesTextsAndRetries) {
  const std::u16string header = u"Device input-output error (FTD2XX API: IO_ERROR)";
  const std::u16string shortData = u"Data reading error: Delivered data size less than expected one";
  // Each command uses up one fault, and after the last one the device answers normally. A complete
  // header with wrong contents, an error status or a bad CRC ends the call at once. Silence and
  // incomplete replies are asked for again, up to five sends, so silence, silence and a cut reply
  // still succeed on the fourth. Lengths 2 and 3 are refused because a length other than 0 must
  // cover the 4 CRC bytes.
  const std::vector<ReplyCase> cases = {
      {"good", {}, S_OK, u"", 1},
      {"length 2", {{Fault::kLength, 2}}, kLinkFailed, header, 1},
      {"length 3", {{Fault::kLength, 3}}, kLinkFailed, header, 1},
      {"signature", {{Fault::kSignature}}, kLinkFailed, header, 1},
      {"command", {{Fault::kCommand}}, kLinkFailed, header, 1},
      {"reserved", {{Fault::kReserved}}, kLinkFailed, header, 1},
      {"trailer", {{Fault::kTrailer}}, kLinkFailed, header, 1},
      {"status FF", {{Fault::kStatus, 0xFF}}, kBadData, u"Device returned 'Invalid command' error", 1},
      {"status FE", {{Fault::kStatus, 0xFE}}, kBadData, u"Device returned 'Execution command error' error", 1},
      {"status FD", {{Fault::kStatus, 0xFD}}, kBadData, u"Device returned 'Device ROM error' error", 1},
      {"status 01", {{Fault::kStatus, 0x01}}, S_OK, u"", 1},
      {"bad CRC", {{Fault::kBadCrc}}, kBadData, u"Data reading error: Invalid data CRC", 1},
      {"silence", std::vector<SimulatedDrk740::FaultStep>(5, {Fault::kSilence}), kNoReply,
       u"Command execution error: Timeout", 5},
      {"short header", std::vector<SimulatedDrk740::FaultStep>(5, {Fault::kShortHeader}), kNoReply, shortData, 5},
      {"cut reply", std::vector<SimulatedDrk740::FaultStep>(5, {Fault::kCut}), kNoReply, shortData, 5},
      {"silence then an answer", {{Fault::kSilence}, {Fault::kSilence}, {Fault::kCut}}, S_OK, u"", 4},
  };
  connect();
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    device.commands.clear();
    device.faults.assign(c.faults.begin(), c.faults.end());
    qx::ComPtr<IDRK740_DeviceData> data;
    // Reading the text clears the error object, so a text left by the previous case cannot pass
    // for this one.
    errorText();
    EXPECT_EQ(driver->GetDeviceInfo(IID_IDRK740_DeviceData, data.put_void()), c.hr);
    if (FAILED(c.hr)) {
      EXPECT_EQ(errorText(), c.text);
    }
    EXPECT_EQ(device.commands.size(), c.attempts);
    EXPECT_EQ(data != nullptr, c.hr == S_OK);
    // No fault may be left over, or it would strike the first command of the next case.
    EXPECT_TRUE(device.faults.empty());
  }
}

TEST_F(Drk740, AnEmptyReplyReadsNothingMore) {
  connect();
  // A second link opens its own bridge from the same list, and from then on bridges->last is that
  // bridge, which the check of pending input relies on.
  Link link(bridges, shortWaits());
  ASSERT_EQ(link.open().hr, S_OK);
  // Starts at a value the call cannot give here, so the 0 below must have been written by send.
  size_t n = 99;
  const uint8_t route[2] = {7, 0};
  EXPECT_EQ(link.send(4, route, 1000, &n).hr, S_OK);
  EXPECT_EQ(n, 0u);
  // With length 0 the reply is its header alone; no CRC is waited for, and no bytes stay behind to
  // be mistaken for the next reply.
  EXPECT_EQ(bridges->last->t.pendingInput(), 0u);
}

TEST_F(Drk740, ALargerReplyGrowsTheBufferAndIsAskedForAgain) {
  Link link(bridges, shortWaits());
  ASSERT_EQ(link.open().hr, S_OK);
  EXPECT_EQ(link.bufferSize(), kReceiveBufferSize);
  // The 4 CRC bytes count towards the length, so this payload announces exactly 1000000, the size
  // the buffer is expected to grow to.
  Bytes big(1000000 - 4);
  // Neighbouring bytes differ, so a reply stored at a shifted position fails the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31 + 7);
  device.rawReplies[30] = big;
  size_t n = 0;
  ASSERT_EQ(link.send(30, {}, 1000, &n).hr, S_OK);
  EXPECT_EQ(link.bufferSize(), 1000000u);
  ASSERT_EQ(n, big.size());
  EXPECT_EQ(std::memcmp(link.reply(), big.data(), n), 0);
  // The first reply only tells the size needed; the data is taken from the second, which is read
  // into the grown buffer.
  EXPECT_EQ(device.commands, (Bytes{30, 30}));

  // The larger reply cut short: drained and asked for again, into the grown buffer (on a link
  // grown before, and on one that grows for it).
  device.commands.clear();
  device.faults = {{Fault::kCut}};
  ASSERT_EQ(link.send(30, {}, 1000, &n).hr, S_OK);
  EXPECT_EQ(n, big.size());
  EXPECT_EQ(device.commands, (Bytes{30, 30}));
  device.commands.clear();
  Link fresh(bridges, shortWaits());
  ASSERT_EQ(fresh.open().hr, S_OK);
  // The first answer makes the buffer grow, the second is cut short and the third is whole.
  // Growing the buffer must not use up the retry that a cut reply needs, hence three commands.
  device.faults = {{Fault::kNone}, {Fault::kCut}};
  ASSERT_EQ(fresh.send(30, {}, 1000, &n).hr, S_OK);
  EXPECT_EQ(n, big.size());
  EXPECT_EQ(device.commands, (Bytes{30, 30, 30}));

  // Still too large when asked again: insufficient resources, not sent a third time.
  device.commands.clear();
  // The buffer grows for the first length, but the second answer asks for still more. One send
  // enlarges the buffer once, so a device that keeps raising its length cannot hold the caller in
  // a loop.
  device.faults = {{Fault::kLength, 2000000}, {Fault::kLength, 3000000}};
  EXPECT_EQ(link.send(30, {}, 1000, &n).hr, kBadData);
  EXPECT_EQ(errorText(), u"Insufficient resources (FTD2XX API: INSUFFICIENT_RESOURCES)");
  EXPECT_EQ(device.commands, (Bytes{30, 30}));

  // More than the buffer ever grows to: refused at once, nothing allocated for it.
  device.commands.clear();
  // Taken here because the step before may have changed the size.
  const size_t before = link.bufferSize();
  device.faults = {{Fault::kLength, 0xF95A0000u}};
  EXPECT_EQ(link.send(30, {}, 1000, &n).hr, kBadData);
  EXPECT_EQ(errorText(), u"Insufficient resources (FTD2XX API: INSUFFICIENT_RESOURCES)");
  EXPECT_EQ(device.commands, (Bytes{30}));
  EXPECT_EQ(link.bufferSize(), before);
}

TEST_F(Drk740, PayloadsAreLimitedToTheScratchBlock) {
  Link link(bridges, shortWaits());
  size_t n = 0;
  // The open check comes first and reports the same invalid handle as a driver that is not
  // connected.
  EXPECT_EQ(link.send(32, {}, 1000, &n).hr, E_FAIL);  // not open
  EXPECT_EQ(errorText(), u"Invalid device handle (FTD2XX API: INVALID_HANDLE)");
  ASSERT_EQ(link.open().hr, S_OK);
  Bytes payload(kMaxPayload + 1, 0x5A);
  EXPECT_EQ(link.send(32, payload, 1000, &n).hr, E_INVALIDARG);
  EXPECT_FALSE(errorText().empty());
  EXPECT_TRUE(device.commands.empty());
  // Dropping one byte gives exactly kMaxPayload, the largest payload that is accepted, so both
  // sides of the limit are tested.
  payload.pop_back();
  EXPECT_EQ(link.send(32, payload, 1000, &n).hr, S_OK);
  // One entry only: the oversized payload never reached the device, not even in part.
  ASSERT_EQ(device.loaded.size(), 1u);
  EXPECT_EQ(device.loaded[0], payload);
}

// A list of bridges and what Connect makes of it; opened is the index of the bridge that was
// opened, or -1 when none was.
struct BridgeCase {
  const char* name;
  std::vector<std::string> products;
  DWORD openError;
  HRESULT hr;
  std::u16string text;
  int opened;
};

TEST_F(Drk740, TheAnalyzerIsFoundByItsProductString) {
  const std::vector<BridgeCase> cases = {
      {"second of two", {"FT232R USB UART", kProductString}, 0, S_OK, u"", 1},
      {"none", {}, 0, E_FAIL, u"Device not found (FTD2XX API: DEVICE_NOT_FOUND)", -1},
      {"another description", {"drk-740 vibration analyzer"}, 0, E_FAIL, u"Connected device is not DRK-740", -1},
      {"held by another program",
       {kProductString},
       ERROR_BUSY,
       kLinkFailed,
       u"Connection setup error (FTD2XX API: DEVICE_NOT_OPENED)",
       -1},
  };
  for (const BridgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = std::make_shared<TestBridges>();
    list->productList = c.products;
    // Both bridges lead to a working analyzer, so Connect would succeed on the wrong one too; only
    // the recorded index shows that the product string decided.
    list->devices = {&device, &device};
    // With an error set, the list returns it before recording an index. The busy bridge is thus
    // found by its product string, yet opened stays -1.
    list->openError = c.openError;
    qx::ComPtr<IDRK740_Driver> d;
    ASSERT_EQ(createDriver(list, shortWaits(), d.put()), S_OK);
    qx::ComPtr<IDRK740_DeviceData> data;
    errorText();
    testing::internal::CaptureStdout();
    EXPECT_EQ(d->Connect(1001, 2, 3, IID_IDRK740_DeviceData, data.put_void()), c.hr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(errorText(), c.text);
    EXPECT_EQ(list->opened, c.opened);
  }
}

TEST_F(Drk740, AShortWriteIsNotRetried) {
  connect();
  // Only 5 of the frame's 12 bytes are taken. Unlike a missing reply, this is not sent again.
  bridges->last->t.limitWrite(5);
  qx::ComPtr<IDRK740_DeviceData> data;
  EXPECT_EQ(driver->GetDeviceInfo(IID_IDRK740_DeviceData, data.put_void()), E_FAIL);
  EXPECT_EQ(errorText(), u"Command sending error: Transmitted data size less than expected one");
  EXPECT_EQ(written().size(), 12u + 5u);  // Connect's frame, then the 5 bytes that went out once
  EXPECT_EQ(driver->Connect(1001, 2, 3, IID_IDRK740_DeviceData, nullptr), E_INVALIDARG);
  EXPECT_EQ(errorText(), u"The parameter is incorrect.");
}

TEST_F(Drk740, TheLinkSpeedFollowsCts) {
  // The test bridge copies the modem status when it is opened, so the value must be set before
  // connect(). Bit 0x10 is CTS: set, it selects the fast link, and clear, the slow one. The second
  // connect also shows that the speed is chosen anew for each opening.
  bridges->modem = 0x10;
  connect();
  EXPECT_EQ(bridges->speed, 1);
  bridges->modem = 0;
  connect();
  EXPECT_EQ(bridges->speed, 0);
}

TEST_F(Drk740, OpeningLeavesTheProcessAffinityAndPrioritiesAlone) {
  cpu_set_t before, after;
  // A pid of 0 means the caller, so these readings before and after connect() would show a change
  // that opening made to the calling thread.
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  const int niceBefore = getpriority(PRIO_PROCESS, 0);
  const int policyBefore = sched_getscheduler(0);
  connect();
  ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
  EXPECT_TRUE(CPU_EQUAL(&before, &after));
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), niceBefore);
  EXPECT_EQ(sched_getscheduler(0), policyBefore);
}

TEST(Drk740Status, TransportErrorsMapThroughTheStatusTable) {
  struct Row {
    int ft;
    HRESULT hr;
    int message;
  };
  // Status numbers above 18 share the entry of 18, so 40 gives E_FAIL with message 18. The message
  // is the number of the text, which is why it otherwise equals the status.
  const Row rows[] = {{0, S_OK, 0},       {1, E_FAIL, 1},     {2, kLinkFailed, 2}, {4, kLinkFailed, 4},
                      {5, kBadData, 5},   {6, kBadData, 6},   {7, E_FAIL, 7},      {15, E_FAIL, 15},
                      {16, kBadData, 16}, {17, kBadData, 17}, {18, E_FAIL, 18},    {40, E_FAIL, 18}};
  for (const Row& r : rows) {
    const LinkResult got = statusResult(r.ft);
    EXPECT_EQ(got.hr, r.hr) << r.ft;
    EXPECT_EQ(got.message, r.message) << r.ft;
  }
  // System error codes are first turned into status numbers and then go through the table above:
  // ERROR_INVALID_HANDLE becomes 1, which gives E_FAIL.
  EXPECT_EQ(ftStatusOf(ERROR_INVALID_HANDLE), 1);
  EXPECT_EQ(ftStatusOf(ERROR_FILE_NOT_FOUND), 2);
  EXPECT_EQ(ftStatusOf(ERROR_DEVICE_NOT_CONNECTED), 4);
  EXPECT_EQ(ftStatusOf(ERROR_INVALID_PARAMETER), 6);
  EXPECT_EQ(ftStatusOf(ERROR_NOT_SUPPORTED), 17);
}

TEST_F(Drk740, TextsFollowTheLanguageSetForTheProcess) {
  qx::ComPtr<IDRK740_DriverLocaleID> locale;
  ASSERT_EQ(driver->QueryInterface(IID_IDRK740_DriverLocaleID, locale.put_void()), S_OK);
  // 0x7F0419 cut to 16 bits is 0x0419, the identifier of Russian.
  EXPECT_EQ(locale->SetLocaleID(0x7F0419), S_OK);  // only the low 16 bits count
  EXPECT_EQ(textLanguage(), LANG_RUSSIAN_RUSSIA);
  qx::ComPtr<IDRK740_DeviceData> data;
  // Nothing is connected yet, so this fails without the device and gives a text to check. Only the
  // sentence is translated; the FTD2XX name in brackets stays as it is.
  EXPECT_EQ(driver->GetDeviceInfo(IID_IDRK740_DeviceData, data.put_void()), E_FAIL);
  EXPECT_EQ(errorText(), u"Неверный дескриптор устройства (FTD2XX API: INVALID_HANDLE)");
  // The out-of-route entry's name in the device code page (1251).
  qx::ComPtr<IDRK740_DeviceData> info = connect();
  ASSERT_TRUE(info);
  // No slots are set up here, so the out-of-route entry is the first record.
  const BYTE* out = info->GetRecords();
  // One byte per character, 12 in all, and the closing zero. The name follows the language in
  // force when the device information is read, so the locale has to be set before connect().
  const Bytes cp1251 = {0xC2, 0xCD, 0xC5, 0x20, 0xCC, 0xC0, 0xD0, 0xD8, 0xD0, 0xD3, 0xD2, 0xC0, 0};
  EXPECT_EQ(Bytes(out + 2, out + 2 + cp1251.size()), cp1251);
  // The language belongs to the process and not to this driver, which is why the fixture sets it
  // back to 1033 after each test.
  locale->SetLocaleID(1031);  // any other language: English
  EXPECT_EQ(textLanguage(), 1033);
}

}  // namespace
}  // namespace drk740drv::test
