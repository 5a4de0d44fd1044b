/*
 * Exercises qx::SerialPort on the slave end of a pseudo-terminal while the test acts as the device
 * on the master end, so no serial hardware is needed. Settings made through the port are checked
 * against the terminal's own termios, and data is checked with peerWrite and peerRead. The pair
 * must be open before the port, because it supplies the path that the port opens. Time-out tests
 * compare measured times with bounds that tell one limit from another. The last two tests do
 * without the fixture: one parses mode texts, the other maps COM numbers to devices through
 * registry values.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "../src/devices/serial_termios.h"
#include "qx/testing.h"
#include "qxplatform.h"

namespace {

using Clock = std::chrono::steady_clock;

// The cast drops fractions, so 190.9 ms counts as 190; lower bounds in the tests sit slightly
// under the nominal wait.
long long msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

class SerialPortTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can rely on an open port.
  void SetUp() override {
    ASSERT_EQ(pty.open(), ERROR_SUCCESS);
    ASSERT_TRUE(port.open(pty.slavePath())) << port.lastError();
  }

  // Reads through the pair's own descriptor, not the port's, so it shows what really reached the
  // terminal. If tcgetattr fails, the test is marked failed and zeroed attributes come back.
  termios slaveTermios() {
    termios t{};
    EXPECT_EQ(tcgetattr(pty.slaveFd(), &t), 0);
    return t;
  }

  // Waits (bounded) until the port has input to read.
  bool inputArrives() {
    // poll gives 0 when the 5 seconds pass without input, and 1 for a hang-up as well as for data.
    pollfd p{port.fd(), POLLIN, 0};
    return ::poll(&p, 1, 5000) == 1;
  }

  // Members are destroyed in reverse order, so the port closes before the pair it was opened on.
  qx::PseudoTerminalPair pty;
  qx::SerialPort port;
};

// One row: the settings to apply and the termios values they must turn into.
struct LineCase {
  qx::SerialSettings s;
  tcflag_t size;
  tcflag_t parityBits;  // of PARENB | PARODD | CMSPAR
  bool twoStopBits;
  speed_t speed;
};

}  // namespace

TEST_F(SerialPortTest, LineSettingsReachTheTerminal) {
  const LineCase cases[] = {
      {{19200, 8, EVENPARITY, ONESTOPBIT}, CS8, PARENB, false, B19200},
      {{9600, 8, MARKPARITY, ONESTOPBIT}, CS8, PARENB | PARODD | CMSPAR, false, B9600},
      {{115200, 7, ODDPARITY, TWOSTOPBITS}, CS7, PARENB | PARODD, true, B115200},
      {{4800, 6, SPACEPARITY, ONE5STOPBITS}, CS6, PARENB | CMSPAR, true, B4800},  // 1.5 becomes 2
      {{921600, 5, NOPARITY, ONESTOPBIT}, CS5, 0, false, B921600},
      {{230400, 8, NOPARITY, ONESTOPBIT, false, true}, CS8, 0, false, B230400},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.s.baudRate);
    // The conversion is checked by itself first, because the terminal drops some of these bits. It
    // starts from the live attributes, so fields it does not touch hold real values.
    termios want = slaveTermios();
    ASSERT_TRUE(qx::devices::termiosFromSettings(c.s, want));
    EXPECT_EQ(want.c_cflag & CSIZE, c.size);
    EXPECT_EQ(want.c_cflag & (PARENB | PARODD | CMSPAR), c.parityBits);

    ASSERT_TRUE(port.setSettings(c.s)) << port.lastError();
    // The terminal keeps what a pseudo-terminal can hold (it forces CS8 and clears PARENB).
    const termios t = slaveTermios();
    // PARENB is left out since the terminal clears it. Even parity therefore expects 0 here, while
    // mark parity still expects PARODD | CMSPAR.
    EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.parityBits & (PARODD | CMSPAR));
    // termios has a single stop-bit flag, so 1.5 and 2 stop bits both show up as CSTOPB.
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.s.rtsCtsFlowControl);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(t.c_iflag & INPCK, 0u);  // received parity is not checked unless asked
    // Raw: no line editing, echo or translation.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    qx::SerialSettings back;
    ASSERT_TRUE(port.getSettings(back));
    EXPECT_EQ(back.baudRate, c.s.baudRate);
    // For even parity the terminal is left with no parity flag at all, yet the port must still
    // report EVENPARITY; the terminal's flags alone could not tell it from NOPARITY.
    EXPECT_EQ(back.parity, c.s.parity);
  }
}

TEST_F(SerialPortTest, RatesWithoutATermiosConstantUseTheFreeRateSetting) {
  // The standard rate must come last: the check after the loop expects B115200 to have replaced
  // the free rate.
  for (DWORD baud : {250000u, 14400u, 115200u}) {
    SCOPED_TRACE(baud);
    ASSERT_TRUE(port.setSettings({baud, 8, EVENPARITY, ONESTOPBIT})) << port.lastError();
    DWORD held = 0;
    ASSERT_EQ(qx::devices::getCustomBaudRate(pty.slaveFd(), &held), 0);
    EXPECT_EQ(held, baud);
  }
  // Back on a standard rate, the termios constant is in place again.
  EXPECT_EQ(cfgetospeed(&static_cast<const termios&>(slaveTermios())), B115200);
  EXPECT_FALSE(qx::isStandardBaudRate(250000));
  EXPECT_TRUE(qx::isStandardBaudRate(921600));
}

TEST_F(SerialPortTest, BadSettingsAndCallsAreRefusedAndChangeNothing) {
  // A known good state, so that the checks after the loop can show that no refused call altered
  // it.
  ASSERT_TRUE(port.setSettings({19200, 8, EVENPARITY, ONESTOPBIT}));
  // Each row has one bad field: a rate out of range, a data size just outside 5 to 8, or a parity
  // or stop code one past the last defined constant.
  const qx::SerialSettings bad[] = {
      {0, 8, NOPARITY, ONESTOPBIT},
      {49, 8, NOPARITY, ONESTOPBIT},
      {4000001, 8, NOPARITY, ONESTOPBIT},
      {9600, 4, NOPARITY, ONESTOPBIT},
      {9600, 9, NOPARITY, ONESTOPBIT},
      {9600, 8, 5, ONESTOPBIT},
      {9600, 8, NOPARITY, 3},
  };
  for (const auto& s : bad) {
    EXPECT_FALSE(port.setSettings(s));
    EXPECT_EQ(port.lastError(), ERROR_INVALID_PARAMETER);
  }
  // Both the terminal and the port's own answer must still say 19200.
  EXPECT_EQ(cfgetospeed(&static_cast<const termios&>(slaveTermios())), B19200);
  qx::SerialSettings now;
  ASSERT_TRUE(port.getSettings(now));
  EXPECT_EQ(now.baudRate, 19200u);

  // The four PURGE flags use bits 1, 2, 4 and 8, so 0x10 is an unknown flag.
  EXPECT_FALSE(port.purge(0x10));
  EXPECT_EQ(port.lastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(port.escapeCommFunction(99));
  EXPECT_EQ(port.lastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(port.read(nullptr, 4, nullptr));
  EXPECT_EQ(port.lastError(), ERROR_INVALID_PARAMETER);
  // MAXDWORD for interval and multiplier is a valid mode with a smaller constant, as
  // ImmediateAndFirstByteReadModes shows; with the constant at MAXDWORD too it is refused.
  EXPECT_FALSE(port.setTimeouts({MAXDWORD, MAXDWORD, MAXDWORD, 0, 0}));
  // A pseudo-terminal has no modem lines: a clear refusal, and the port stays usable.
  EXPECT_FALSE(port.setDtr(true));
  EXPECT_EQ(port.lastError(), ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(port.setRts(false));
  EXPECT_EQ(port.lastError(), ERROR_NOT_SUPPORTED);
  DWORD written = 0;
  EXPECT_TRUE(port.write("ok", 2, &written));
  EXPECT_EQ(written, 2u);
}

TEST_F(SerialPortTest, OpenErrorsFollowWindows) {
  qx::SerialPort other;
  EXPECT_FALSE(other.open(pty.slavePath()));  // held exclusively
  EXPECT_EQ(other.lastError(), ERROR_ACCESS_DENIED);
  // Opening the same object twice gives a different error from opening a device that another
  // object holds.
  EXPECT_FALSE(port.open(pty.slavePath()));
  EXPECT_EQ(port.lastError(), ERROR_ALREADY_INITIALIZED);

  EXPECT_FALSE(other.open((qx::test::home() / "no-such-tty").string()));
  EXPECT_EQ(other.lastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(other.open(""));
  EXPECT_EQ(other.lastError(), ERROR_INVALID_PARAMETER);
  // The file has to exist, so that the open fails for not being a terminal rather than for a
  // missing path. The temporary stream closes at the end of its statement.
  const auto plain = qx::test::home() / "plain-file";
  std::ofstream(plain) << "x";
  EXPECT_FALSE(other.open(plain.string()));
  EXPECT_EQ(other.lastError(), ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(other.isOpen());
  // Zero bytes into a null buffer still fails on a closed port, with the handle error and not the
  // parameter error.
  EXPECT_FALSE(other.read(nullptr, 0, nullptr));
  EXPECT_EQ(other.lastError(), ERROR_INVALID_HANDLE);

  // Closed, the port can be opened again (at a new rate, as a device dialogue does).
  port.close();
  // This works only after port.close() has given up the exclusive hold; the failed opens above
  // must not have spoiled the object.
  ASSERT_TRUE(other.open(pty.slavePath())) << other.lastError();
  EXPECT_TRUE(other.setSettings({57600, 8, NOPARITY, ONESTOPBIT}));
}

TEST_F(SerialPortTest, ExchangeWithASimulatedPeer) {
  ASSERT_TRUE(port.setSettings({19200, 8, EVENPARITY, ONESTOPBIT}));
  // The order is read interval, read per-byte, read constant, write per-byte, write constant: here
  // up to 5 s for a read and 1 s for a write.
  ASSERT_TRUE(port.setTimeouts({0, 0, 5000, 0, 1000}));
  // The peer answers every 4-byte request with its bytes reversed, twice.
  std::thread peer([&] {
    for (int i = 0; i < 2; ++i) {
      uint8_t req[4];
      // The wait is bounded, so the thread ends even when a request never arrives in full.
      if (pty.peerRead(req, 4, 5000) != 4) return;
      const uint8_t reply[4] = {req[3], req[2], req[1], req[0]};
      pty.peerWrite(reply, 4);
    }
  });
  for (int i = 0; i < 2; ++i) {
    // The last byte differs per round: the second request 1, 2, 3, 0xF1 must come back as 0xF1, 3,
    // 2, 1, so a leftover first reply would be noticed.
    const uint8_t req[4] = {1, 2, 3, uint8_t(0xF0 + i)};
    DWORD n = 0;
    // Clearing input has to come before the write; afterwards it could throw away the reply
    // itself.
    ASSERT_TRUE(port.purge(PURGE_RXCLEAR));
    ASSERT_TRUE(port.write(req, 4, &n));
    ASSERT_EQ(n, 4u);
    uint8_t reply[4] = {};
    ASSERT_TRUE(port.read(reply, 4, &n)) << port.lastError();
    ASSERT_EQ(n, 4u);
    EXPECT_EQ(reply[0], 0xF0 + i);
    EXPECT_EQ(reply[3], 1);
  }
  peer.join();
}

TEST_F(SerialPortTest, TotalTimeOutEndsAReadShortAndSucceeds) {
  ASSERT_TRUE(port.setTimeouts({0, 10, 100, 0, 0}));  // 10 ms per byte + 100 ms
  pty.peerWrite("abc", 3);
  char buf[10] = {};
  // A value no read here can produce, which shows that the call really stores its count.
  DWORD n = 99;
  const auto t0 = Clock::now();
  EXPECT_TRUE(port.read(buf, 10, &n));
  const auto took = msSince(t0);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::memcmp(buf, "abc", 3), 0);
  EXPECT_GE(took, 190);  // waited for the whole limit: 10 * 10 + 100
  EXPECT_LT(took, 3000);

  // Nothing at all arrives: still TRUE, with no bytes.
  ASSERT_TRUE(port.setTimeouts({0, 0, 50, 0, 0}));
  // The count still holds 3 from the read before, so 0 must have been written by this call.
  EXPECT_TRUE(port.read(buf, 1, &n));
  EXPECT_EQ(n, 0u);
}

TEST_F(SerialPortTest, IntervalTimeOutStartsWithTheFirstByte) {
  // A long total limit and a short gap limit: the read ends at the gap after the first bytes.
  ASSERT_TRUE(port.setTimeouts({50, 0, 20000, 0, 0}));
  // The mutex guards release. The peer holds back its second pair of bytes until the first read
  // has been checked, or 20 seconds at most.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::thread peer([&] {
    pty.peerWrite("12", 2);
    std::unique_lock lock(m);
    // The predicate makes a notification sent before the wait starts harmless, since the flag is
    // already set.
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
    pty.peerWrite("34", 2);
  });
  char buf[8] = {};
  DWORD n = 0;
  const auto t0 = Clock::now();
  EXPECT_TRUE(port.read(buf, 8, &n));
  // Ten seconds lies far from both limits: a read ended by the 50 ms gap stays well below it, one
  // that ran to the 20 s total does not.
  EXPECT_LT(msSince(t0), 10000);
  EXPECT_EQ(n, 2u);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  // After the join, "34" has certainly been written, which the next read relies on.
  peer.join();

  // With no byte yet, the gap limit does not run: the read waits for the total limit.
  ASSERT_TRUE(port.setTimeouts({50, 0, 300, 0, 0}));
  ASSERT_TRUE(port.read(buf, 2, &n));
  EXPECT_EQ(n, 2u);  // "34" was already there
  const auto t1 = Clock::now();
  EXPECT_TRUE(port.read(buf, 2, &n));
  EXPECT_EQ(n, 0u);
  // If the gap limit ran from the start of the call, this read would end after about 50 ms instead
  // of 300.
  EXPECT_GE(msSince(t1), 290);
}

TEST_F(SerialPortTest, ImmediateAndFirstByteReadModes) {
  char buf[8];
  DWORD n = 99;
  // MAXDWORD interval alone: what is there, at once.
  ASSERT_TRUE(port.setTimeouts({MAXDWORD, 0, 0, 0, 0}));
  auto t0 = Clock::now();
  EXPECT_TRUE(port.read(buf, 8, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_LT(msSince(t0), 1000);
  pty.peerWrite("x", 1);
  // This mode never waits, so a read straight after peerWrite could find nothing if the byte had
  // not come through yet.
  ASSERT_TRUE(inputArrives());
  EXPECT_TRUE(port.read(buf, 8, &n));
  EXPECT_EQ(n, 1u);

  // MAXDWORD interval and multiplier: waits up to the constant for the first byte and returns
  // as soon as it is there.
  ASSERT_TRUE(port.setTimeouts({MAXDWORD, MAXDWORD, 10000, 0, 0}));
  // The byte may be written before or after the read begins; either order must give the same
  // result.
  std::thread peer([&] { pty.peerWrite("z", 1); });
  t0 = Clock::now();
  EXPECT_TRUE(port.read(buf, 8, &n));
  peer.join();
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(buf[0], 'z');
  // Eight bytes were asked for and one came; staying below 9 s shows that the read did not sit out
  // its 10 s limit.
  EXPECT_LT(msSince(t0), 9000);
  ASSERT_TRUE(port.setTimeouts({MAXDWORD, MAXDWORD, 60, 0, 0}));
  t0 = Clock::now();
  EXPECT_TRUE(port.read(buf, 8, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_GE(msSince(t0), 55);
}

TEST_F(SerialPortTest, PurgeDropsUnreadInput) {
  pty.peerWrite("stale", 5);
  // Without this wait the purge could run before the bytes arrive, and the read below would then
  // find them.
  ASSERT_TRUE(inputArrives());
  ASSERT_TRUE(port.purge(PURGE_RXCLEAR | PURGE_RXABORT));
  ASSERT_TRUE(port.setTimeouts({MAXDWORD, 0, 0, 0, 0}));
  char buf[8];
  DWORD n = 99;
  EXPECT_TRUE(port.read(buf, 8, &n));
  EXPECT_EQ(n, 0u);
  // Purging output succeeds even when nothing is waiting to be sent.
  EXPECT_TRUE(port.purge(PURGE_TXCLEAR | PURGE_TXABORT));
}

TEST_F(SerialPortTest, WriteTimeOutGivesAShortWrite) {
  // Nobody reads the peer's side: the terminal's buffer fills up.
  ASSERT_TRUE(port.setTimeouts({0, 0, 0, 0, 100}));
  // 4 << 20 is 4,194,304 bytes, far more than the terminal buffers, so the write must stall and
  // run into its 100 ms limit.
  std::vector<uint8_t> big(4 << 20, 0x55);
  DWORD n = 0;
  const auto t0 = Clock::now();
  // As with reads, a time-out is not a failure: the call returns TRUE and the count tells how much
  // went out.
  EXPECT_TRUE(port.write(big.data(), static_cast<DWORD>(big.size()), &n));
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, big.size());
  EXPECT_LT(msSince(t0), 5000);
}

TEST_F(SerialPortTest, PeerGoingAwayIsAnErrorNotAHang) {
  ASSERT_TRUE(port.setTimeouts({0, 0, 5000, 0, 0}));
  pty.closeMaster();
  char buf[4];
  DWORD n = 0;
  const auto t0 = Clock::now();
  // A lost peer gives FALSE, unlike a time-out, which gives TRUE with no bytes. It must also be
  // noticed before the 5 s read limit, hence the 4 s bound.
  EXPECT_FALSE(port.read(buf, 4, &n));
  EXPECT_EQ(port.lastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_LT(msSince(t0), 4000);
  EXPECT_FALSE(port.write("x", 1, &n));
  EXPECT_EQ(port.lastError(), ERROR_DEVICE_NOT_CONNECTED);
}

TEST_F(SerialPortTest, Rs485ModeOnAPseudoTerminalSendsPlainly) {
  // A pseudo-terminal has neither the driver's RS-485 mode nor an RTS line: the port sends as is.
  ASSERT_TRUE(port.setRs485(true)) << port.lastError();
  // The mode counts as on although the driver does not handle it; rs485ByDriver() tells the two
  // cases apart.
  EXPECT_TRUE(port.rs485());
  EXPECT_FALSE(port.rs485ByDriver());
  DWORD n = 0;
  ASSERT_TRUE(port.write("\x68\x03", 2, &n));
  EXPECT_EQ(n, 2u);
  char got[2] = {};
  ASSERT_EQ(pty.peerRead(got, 2, 1000), 2u);
  EXPECT_EQ(got[0], '\x68');
  ASSERT_TRUE(port.setRs485(false));
  EXPECT_FALSE(port.rs485());
  port.close();
  EXPECT_FALSE(port.setRs485(true));
  EXPECT_EQ(port.lastError(), ERROR_INVALID_HANDLE);
}

TEST(SerialModeText, BuildCommDcbReadsTheModeTexts) {
  struct Case {
    const char* mode;
    DWORD baud;
    BYTE parity, data, stop;
    bool cts;
  };
  // The later rows cover extra blanks, a tab, mixed case and texts that name only some of the
  // settings.
  for (const Case& c : {Case{"baud=19200 parity=M data=8 stop=1 octs=off", 19200, MARKPARITY, 8, ONESTOPBIT, false},
                        Case{"baud=9600 parity=N data=8 stop=1 octs=off", 9600, NOPARITY, 8, ONESTOPBIT, false},
                        Case{"baud=230400 parity=N data=8 stop=1 octs=off", 230400, NOPARITY, 8, ONESTOPBIT, false},
                        Case{"  BAUD=4800\tParity=e data=7 stop=2 OCTS=ON ", 4800, EVENPARITY, 7, TWOSTOPBITS, true},
                        Case{"parity=o stop=1.5", 1200, ODDPARITY, 6, ONE5STOPBITS, false},
                        Case{"parity=s", 1200, SPACEPARITY, 6, ONESTOPBIT, false}}) {
    qx::SerialSettings s;
    // Rate and size are preset so that keys missing from the text can be seen to keep their
    // values: "parity=s" must leave 1200 and 6.
    s.baudRate = 1200;
    s.byteSize = 6;
    ASSERT_TRUE(qx::BuildCommDCB(c.mode, &s)) << c.mode;
    EXPECT_EQ(s.baudRate, c.baud) << c.mode;
    EXPECT_EQ(s.parity, c.parity) << c.mode;
    EXPECT_EQ(s.byteSize, c.data) << c.mode;
    EXPECT_EQ(s.stopBits, c.stop) << c.mode;
    EXPECT_EQ(s.rtsCtsFlowControl, c.cts) << c.mode;
  }
  // Bad texts change nothing. "baud=0" is no rate.
  for (const char* bad : {"", "   ", "baud=0 parity=N", "baud=96OO", "baud=99999999", "parity=x", "data=9", "stop=3",
                          "octs=maybe", "speed=9600", "baud", "baud= parity=N", "=1"}) {
    qx::SerialSettings s;
    // Clears the thread's last error, so the code checked below must come from this call.
    SetLastError(0);
    EXPECT_FALSE(qx::BuildCommDCB(bad, &s)) << bad;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << bad;
    // 9600 without parity is what a fresh SerialSettings holds, so even a text with a valid part,
    // such as "baud=0 parity=N", must not be applied in part.
    EXPECT_EQ(s.baudRate, 9600u) << bad;
    EXPECT_EQ(s.parity, NOPARITY) << bad;
  }
  qx::SerialSettings s;
  EXPECT_FALSE(qx::BuildCommDCB(nullptr, &s));
  EXPECT_FALSE(qx::BuildCommDCB("baud=9600", nullptr));
}

TEST(SerialPortNumbers, ComNamesAndTheirDevices) {
  struct Case {
    std::u16string_view name;
    DWORD number;
  };
  // Accepted are 1 to 256 in either letter case, without leading zeros or trailing characters; 0
  // means the name is not a COM port.
  for (const Case& c : {Case{u"COM1", 1}, Case{u"com12", 12}, Case{u"COM256", 256}, Case{u"COM257", 0},
                        Case{u"COM0", 0}, Case{u"COM01", 0}, Case{u"COM", 0}, Case{u"COM1 ", 0},
                        Case{u"LPT1", 0}, Case{u"/dev/ttyS0", 0}})
    EXPECT_EQ(qx::serialPortNumber(c.name), c.number) << qx::toUtf8(c.name);

  qx::PseudoTerminalPair pty;
  ASSERT_EQ(pty.open(), ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, qx::kSerialPortsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and includes the terminating null: "ttyUSB0" has 7 characters, so (7 + 1)
  // * 2 = 16. A failed ASSERT leaves only this lambda, not the test.
  auto set = [&](const char16_t* name, const std::string& value) {
    const std::u16string v = qx::toUtf16(value);
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                             static_cast<DWORD>((v.size() + 1) * 2)),
              ERROR_SUCCESS);
  };
  set(u"COM3", pty.slavePath());
  set(u"COM4", "ttyUSB0");                 // not an absolute path
  const std::string file = (qx::test::makeTempDir() / "x").string();
  { std::ofstream(file) << "x"; }
  set(u"COM5", file);  // a regular file
  set(u"COM6", "/dev/nothing-here");
  RegCloseKey(key);

  std::string path;
  EXPECT_EQ(qx::serialDevicePath(3, &path), ERROR_SUCCESS);
  EXPECT_EQ(path, pty.slavePath());
  EXPECT_EQ(qx::serialDevicePath(4, &path), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(qx::serialDevicePath(5, &path), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qx::serialDevicePath(6, &path), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(qx::serialDevicePath(0, &path), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(qx::serialDevicePath(257, &path), ERROR_INVALID_PARAMETER);
  // The successful lookup of COM3 had filled the path, so a failed lookup must empty it.
  EXPECT_TRUE(path.empty());
  // Without a value the port is the n-1st standard serial device.
  if (qx::serialDevicePath(200, &path) == ERROR_SUCCESS) {
    // Checked only if the lookup succeeds, as a machine need not have that many serial devices.
    EXPECT_EQ(path, "/dev/ttyS199");
  }

  qx::SerialPort port, other;
  ASSERT_TRUE(port.openPort(3)) << port.lastError();
  EXPECT_EQ(port.path(), pty.slavePath());
  EXPECT_FALSE(other.openPort(3));  // held exclusively
  EXPECT_EQ(other.lastError(), ERROR_ACCESS_DENIED);
  // The lookup's own error has to come through lastError(), the same code serialDevicePath gave
  // for COM5.
  EXPECT_FALSE(other.openPort(5));
  EXPECT_EQ(other.lastError(), ERROR_NOT_SUPPORTED);
}
