/*
 * Drives the serial, simulated, USB bulk and FTDI transports through the calls they have in
 * common: open, write, read, purge and close. The serial test talks to a real pseudo-terminal
 * whose far end is served by a thread, while the simulated ones answer from a script, a callback
 * or fed bytes. The USB and FTDI transports are tested only for how they fail when no device is
 * there. Throughout, a read that times out counts as success with a short count, so the tests
 * check the byte count as well as the result.
 */
#include <gtest/gtest.h>

#include <latch>

#include <chrono>
#include <thread>
#include <vector>

#include "qxplatform.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// The steady clock keeps the measured time free of changes to the system time; the result is cut
// down to whole milliseconds.
long long msSinceStart(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

}  // namespace

TEST(SerialTransport, ExchangesOverAPseudoTerminalWithShortReadsOnTimeOut) {
  qx::PseudoTerminalPair pty;
  ASSERT_EQ(pty.open(), ERROR_SUCCESS);
  qx::SerialTransport link(pty.slavePath(), {19200, 8, MARKPARITY, ONESTOPBIT});
  EXPECT_EQ(link.description(), "serial " + pty.slavePath() + " 19200 8M1");
  ASSERT_EQ(link.open(), ERROR_SUCCESS) << link.lastErrorText();

  // The peer answers only once it has all three request bytes, so the purge before the write
  // cannot throw the reply away.
  std::thread peer([&] {
    uint8_t req[3];
    if (pty.peerRead(req, 3, 5000) == 3) pty.peerWrite("ACK", 3);
  });
  const Bytes req = {'G', 'E', 'T'};
  size_t n = 0;
  ASSERT_EQ(link.purge(), ERROR_SUCCESS);
  ASSERT_EQ(link.write(req, 1000, &n), ERROR_SUCCESS);
  EXPECT_EQ(n, 3u);
  uint8_t buf[16] = {};
  // Asks for more than comes: the reply arrives, then the time-out ends the read.
  const auto t0 = Clock::now();
  ASSERT_EQ(link.read(buf, sizeof buf, 200, &n), ERROR_SUCCESS);
  // The limit sits 10 ms under the time-out of 200, which leaves room for rounding in the timers
  // and in the measurement.
  EXPECT_GE(msSinceStart(t0), 190);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{'A', 'C', 'K'}));
  peer.join();
  // A time-out of 0 takes what is there: nothing.
  ASSERT_EQ(link.read(buf, sizeof buf, 0, &n), ERROR_SUCCESS);
  EXPECT_EQ(n, 0u);

  qx::SerialTransport missing("/dev/qx-no-such-port", {});
  EXPECT_EQ(missing.open(), ERROR_FILE_NOT_FOUND);
  EXPECT_NE(missing.lastErrorText().find("/dev/qx-no-such-port"), std::string::npos);
  EXPECT_EQ(missing.read(buf, 1, 0, &n), ERROR_INVALID_HANDLE);
  qx::SerialTransport badRate(pty.slavePath(), {10, 8, NOPARITY, ONESTOPBIT});
  // The first transport lets go of the pseudo-terminal before another one opens the same path, so
  // the error below comes from the rate of 10.
  link.close();
  EXPECT_EQ(badRate.open(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(badRate.isOpen());  // a refused line setting leaves the port closed
}

TEST(SimulatedTransport, ScriptedPeerAnswersAndRecordsMismatches) {
  qx::SimulatedTransport sim;
  sim.expect({0x69, 0x58, 0x1E}, {0x69, 0x58, 0x1E, 0x00});
  sim.expect({0x01}, {0xFF});
  size_t n = 0;
  uint8_t buf[8];
  // A write refused on a closed transport must leave no trace: the script still starts at its
  // first step below, and this byte is absent from written().
  EXPECT_EQ(sim.write(Bytes{1}, 100, &n), ERROR_INVALID_HANDLE);  // not open
  ASSERT_EQ(sim.open(), ERROR_SUCCESS);
  ASSERT_EQ(sim.write(Bytes{0x69, 0x58, 0x1E}, 100, &n), ERROR_SUCCESS);
  ASSERT_EQ(sim.read(buf, 4, 100, &n), ERROR_SUCCESS);
  EXPECT_EQ(Bytes(buf, buf + n), (Bytes{0x69, 0x58, 0x1E, 0x00}));
  EXPECT_FALSE(sim.scriptDone());

  // The wrong byte is recorded as one script error and still appears in written(), but it does not
  // complete the second step, so scriptDone() stays false.
  ASSERT_EQ(sim.write(Bytes{0x02}, 100, &n), ERROR_SUCCESS);  // not what the script expects
  ASSERT_EQ(sim.read(buf, 1, 20, &n), ERROR_SUCCESS);
  EXPECT_EQ(n, 0u);  // no answer: a time-out, a short read
  EXPECT_EQ(sim.scriptErrors().size(), 1u);
  EXPECT_FALSE(sim.scriptDone());
  EXPECT_EQ(sim.written(), (Bytes{0x69, 0x58, 0x1E, 0x02}));
}

TEST(SimulatedTransport, CallbackPeerFeedsAndTimeOuts) {
  // The peer answers each block with its length and, on "PUSH", keeps talking from a thread.
  qx::SimulatedTransport* self = nullptr;
  std::thread pusher;
  // The pusher speaks only after the write has queued its answer, whatever the scheduling.
  std::latch writeDone(1);
  qx::SimulatedTransport sim([&](std::span<const uint8_t> w) {
    if (w.size() == 4 && w[0] == 'P')
      pusher = std::thread([&] {
        writeDone.wait();
        self->feed(Bytes{'l', 'a', 't', 'e', 'r'});
      });
    // For "PUSH" this is the single byte 4. The latch keeps "later" behind it, which makes the
    // order of the six bytes read below certain.
    return Bytes{static_cast<uint8_t>(w.size())};
  });
  // Must be set before the first write, because the pusher thread reaches the transport through
  // this pointer.
  self = &sim;
  ASSERT_EQ(sim.open(), ERROR_SUCCESS);
  EXPECT_EQ(sim.open(), ERROR_ALREADY_INITIALIZED);
  size_t n = 0;
  uint8_t buf[16];
  const DWORD pushed = sim.write(Bytes{'P', 'U', 'S', 'H'}, 100, &n);
  // Released before the result is checked, so a failed write cannot leave the pusher waiting for
  // ever.
  writeDone.count_down();
  ASSERT_EQ(pushed, static_cast<DWORD>(ERROR_SUCCESS));
  // Waits across the feed from the other thread: 1 + 5 bytes, well before the limit.
  const auto t0 = Clock::now();
  ASSERT_EQ(sim.read(buf, 6, 10000, &n), ERROR_SUCCESS);
  EXPECT_LT(msSinceStart(t0), 9000);
  EXPECT_EQ(Bytes(buf, buf + n), (Bytes{4, 'l', 'a', 't', 'e', 'r'}));
  pusher.join();

  // Two of the five bytes are accepted, yet the write succeeds. The callback returns one byte
  // whatever length it is given, hence one pending byte.
  sim.limitWrite(2);
  ASSERT_EQ(sim.write(Bytes{1, 2, 3, 4, 5}, 100, &n), ERROR_SUCCESS);
  EXPECT_EQ(n, 2u);  // a short write
  EXPECT_EQ(sim.pendingInput(), 1u);
  ASSERT_EQ(sim.purge(), ERROR_SUCCESS);
  EXPECT_EQ(sim.pendingInput(), 0u);
}

TEST(SimulatedTransport, DisconnectWakesAWaitingReaderAndFailsOpen) {
  qx::SimulatedTransport sim;
  // The set failure is used up by one open: the second attempt succeeds.
  sim.failNextOpen(ERROR_ACCESS_DENIED);
  EXPECT_EQ(sim.open(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(sim.lastErrorText().empty());
  ASSERT_EQ(sim.open(), ERROR_SUCCESS);
  sim.feed(Bytes{7});
  // The loss may come before the read or during it, and both orders must give the same result. As
  // only one of four bytes is there, a read that missed the loss would wait the full 20 seconds.
  std::thread unplug([&] { sim.disconnect(); });
  uint8_t buf[4];
  size_t n = 0;
  // Bytes that came before the loss are still delivered; then the loss is reported.
  const auto t0 = Clock::now();
  EXPECT_EQ(sim.read(buf, 4, 20000, &n), ERROR_SUCCESS);
  EXPECT_LT(msSinceStart(t0), 10000);
  unplug.join();
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(sim.read(buf, 4, 20000, &n), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(sim.write(Bytes{1}, 100, &n), ERROR_DEVICE_NOT_CONNECTED);
  // Closing does not bring the device back: the open after it still reports the loss.
  sim.close();
  EXPECT_EQ(sim.open(), ERROR_DEVICE_NOT_CONNECTED);
}

TEST(DeviceTransports, UsbAndFtdiWithoutTheirDeviceFailClearly) {
  // Ids that no attached device carries.
  qx::UsbBulkSettings usb;
  usb.vendorId = 0xFFFE;
  usb.productId = 0x7A11;
  EXPECT_EQ(qx::UsbBulkTransport::countDevices(usb.vendorId, usb.productId), 0);
  qx::UsbBulkTransport bulk(usb);
  // The second attempt shows that a failed open leaves the object in a state where it can be tried
  // again with the same outcome.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(bulk.open(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(bulk.isOpen());
    EXPECT_NE(bulk.lastErrorText().find("fffe:7a11"), std::string::npos) << bulk.lastErrorText();
  }
  uint8_t buf[4];
  // Starts at 9 so that the zero below proves the failed read sets the count.
  size_t n = 9;
  EXPECT_EQ(bulk.read(buf, 4, 10, &n), ERROR_INVALID_HANDLE);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(bulk.write(Bytes{1}, 10, &n), ERROR_INVALID_HANDLE);
  EXPECT_EQ(bulk.purge(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(bulk.description(), "USB fffe:7a11 #0 interface 0 in 0x82 out 0x02");
  usb.inEndpoint = 0x02;  // an IN pipe needs the direction bit
  // The device is absent too, so this error instead of ERROR_FILE_NOT_FOUND shows that the
  // settings are checked before the search.
  EXPECT_EQ(qx::UsbBulkTransport(usb).open(), ERROR_INVALID_PARAMETER);

  qx::FtdiSettings ftdi;
  ftdi.vendorId = 0xFFFE;
  ftdi.productId = 0x7A12;
  ftdi.description = "DRK-740 Vibration Analyzer";
  qx::FtdiTransport bridge(ftdi);
  EXPECT_EQ(bridge.open(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(bridge.isOpen());
  EXPECT_NE(bridge.lastErrorText().find("DRK-740 Vibration Analyzer"), std::string::npos) << bridge.lastErrorText();
  EXPECT_EQ(bridge.read(buf, 4, 10, &n), ERROR_INVALID_HANDLE);
  EXPECT_EQ(bridge.setBaudRate(9600), ERROR_INVALID_HANDLE);
  uint16_t status = 0;
  EXPECT_EQ(bridge.modemStatus(&status), ERROR_INVALID_HANDLE);
  // Starts with one element, so an empty list afterwards proves that the call clears what it was
  // given.
  std::vector<qx::FtdiBridgeInfo> bridges(1);
  EXPECT_EQ(qx::FtdiTransport::listBridges(ftdi.vendorId, ftdi.productId, &bridges), ERROR_SUCCESS);
  EXPECT_TRUE(bridges.empty());
  ftdi.byteSize = 5;  // the bridge has 7 or 8 data bits
  EXPECT_EQ(qx::FtdiTransport(ftdi).open(), ERROR_INVALID_PARAMETER);
}
