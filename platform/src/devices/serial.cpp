// Serial ports over termios. Reads and writes run non-blocking descriptors through poll() with
// deadlines computed from the Windows time-out values (VMIN/VTIME can not express a total
// limit, nor the interval limit that starts with the first byte).
#include "qx/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include <linux/serial.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>
#include <string>
#include <string_view>

#include "devices/device_errors.h"
#include "devices/serial_termios.h"
#include "qx/registry.h"
#include "qx/sync.h"
#include "qx/text.h"

namespace qx {

namespace {

using Clock = std::chrono::steady_clock;

// The B constants are codes whose numbers need not equal the rate, so each rate is stored beside
// its code.
struct RateCode {
  DWORD baud;
  speed_t code;
};

// Searched in both directions, by speedCode and baudOf. A rate missing here, such as 250000, is
// not an error: setSettings sends it to the driver through setCustomBaudRate instead.
constexpr RateCode kRates[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600},
};

std::optional<speed_t> speedCode(DWORD baud) {
  for (const auto& r : kRates)
    if (r.baud == baud) return r.code;
  return std::nullopt;
}

// 0 means that the code has no entry in the table; open() then asks the driver for the rate in
// numbers.
DWORD baudOf(speed_t code) {
  for (const auto& r : kRates)
    if (r.code == code) return r.baud;
  return 0;
}

// Milliseconds left until the deadline, rounded up (a wait never ends before its time-out) and
// clamped to what poll() takes; -1 for none.
int msLeft(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  // With 0.2 ms left this gives 1. Rounding down would give 0, which read() and writeRaw() take as
  // the deadline having passed.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  // A deadline in the past must not come out negative, because poll() takes a negative time-out as
  // a wait without end.
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left, INT_MAX));
}

std::optional<Clock::time_point> deadlineAfter(uint64_t ms) {
  return Clock::now() + std::chrono::milliseconds(ms);
}

// Waits for the descriptor to be ready; 1 ready, 0 time-out, -1 error (errno set; a hang-up
// without data counts as EIO).
int waitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r;
    // Tested before the error bits: when a hang-up arrives together with POLLIN, the bytes still
    // queued can be read first.
    if (p.revents & events) return 1;
    // poll() reports these conditions in revents and leaves errno alone, so a value is set here
    // for the callers that translate errno.
    errno = (p.revents & POLLNVAL) ? EBADF : EIO;
    return -1;
  }
}

// A pseudo-terminal forces 8 data bits and no parity enable; the C library then reports the
// change as EINVAL. Tests run ports on pseudo-terminals, so there the call counts as done when
// the terminal holds everything else that was asked.
bool heldByPseudoTerminal(int fd, const termios& wanted) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned int major = ::major(st.st_rdev);
  if (major < 136 || major > 143) return false;  // the Unix98 pseudo-terminal slaves
  termios held{};
  if (::tcgetattr(fd, &held) != 0) return false;
  // Leaves out just the two fields that the pseudo-terminal overrides. A request for 7 data bits
  // with even parity therefore passes although the terminal holds 8 bits without parity, while a
  // difference in stop bits still fails.
  const tcflag_t mask = ~static_cast<tcflag_t>(CSIZE | PARENB);
  return (held.c_cflag & mask) == (wanted.c_cflag & mask) && held.c_iflag == wanted.c_iflag &&
         held.c_oflag == wanted.c_oflag && held.c_lflag == wanted.c_lflag;
}

}  // namespace

bool isStandardBaudRate(DWORD baud) noexcept { return speedCode(baud).has_value(); }

SerialPort::~SerialPort() { close(); }

// The error is kept in the object, and FALSE is returned so that a caller can record the code and
// leave in one statement.
BOOL SerialPort::fail(DWORD error) noexcept {
  lastError_ = error;
  return FALSE;
}

BOOL SerialPort::ok() noexcept {
  lastError_ = ERROR_SUCCESS;
  return TRUE;
}

BOOL SerialPort::open(const std::string& devicePath) {
  // A port that is open is not replaced; the caller has to close() it first.
  if (fd_ >= 0) return fail(ERROR_ALREADY_INITIALIZED);
  // An embedded NUL would end the C string early, and the device opened would not be the one that
  // path_ names.
  if (devicePath.empty() || devicePath.find('\0') != std::string::npos) return fail(ERROR_INVALID_PARAMETER);
  // O_NONBLOCK also keeps the open from waiting for a carrier, O_NOCTTY keeps the port from
  // becoming the controlling terminal, and O_CLOEXEC keeps started programs from inheriting the
  // descriptor and, with it, the flock.
  int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(devices::win32FromErrno(errno));
  // fd_ stays -1 until every step has worked, so a failure only has to close the local descriptor.
  // The error argument is computed before the lambda runs, so ::close can not disturb the errno it
  // came from.
  auto giveUp = [&](DWORD error) {
    ::close(fd);
    return fail(error);
  };
  if (!::isatty(fd)) return giveUp(ERROR_NOT_SUPPORTED);
  // Exclusive use: the flock keeps out other instances of this layer (also those running as
  // root, which TIOCEXCL does not stop); TIOCEXCL keeps out other programs.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return giveUp(ERROR_ACCESS_DENIED);
  // A device that does not know this request is still accepted, with the flock alone guarding it.
  if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL) return giveUp(devices::win32FromErrno(errno));

  termios t{};
  if (::tcgetattr(fd, &t) != 0) return giveUp(devices::win32FromErrno(errno));
  ::cfmakeraw(&t);
  // CLOCAL makes the driver ignore the carrier line, which many three-wire cables leave
  // unconnected; CREAD turns the receiver on.
  t.c_cflag |= CLOCAL | CREAD;
  // cfmakeraw sets 8 bits without parity but leaves stop bits and RTS/CTS as the previous user had
  // them, so they are cleared here to start from a known line.
  t.c_cflag &= ~(CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
  // With software flow control on, the data bytes 0x11 and 0x13 would by default be taken as start
  // and stop signals.
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
  // With VMIN 1 a non-blocking read without data fails with EAGAIN, and 0 means a hang-up
  // (with VMIN 0 both would read 0). Waiting is done by poll(), never by the driver.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return giveUp(devices::win32FromErrno(errno));

  fd_ = fd;
  path_ = devicePath;
  settings_ = SerialSettings{};
  // The rate is the one setting taken over from the device; the other fields keep the defaults of
  // SerialSettings.
  settings_.baudRate = baudOf(::cfgetospeed(&t));
  if (settings_.baudRate == 0) {
    DWORD custom = 0;
    if (devices::getCustomBaudRate(fd, &custom) == 0) settings_.baudRate = custom;
  }
  // Time-outs set during an earlier open do not carry over.
  timeouts_ = COMMTIMEOUTS{};
  return ok();
}

void SerialPort::close() noexcept {
  // Makes a second call harmless, as when the destructor follows an explicit close().
  if (fd_ < 0) return;
  // The exclusive flag belongs to the terminal, not to this descriptor: clear it so that the
  // port can be opened again while other descriptors keep the terminal alive.
  ::ioctl(fd_, TIOCNXCL);
  // Only this mode is stored in the driver and would outlast the descriptor. It has to be turned
  // off while fd_ is still open.
  if (rs485_ == Rs485::Driver) {
    serial_rs485 off{};
    ::ioctl(fd_, TIOCSRS485, &off);
  }
  ::close(fd_);  // also releases the flock
  fd_ = -1;
  rs485_ = Rs485::Off;
  path_.clear();
}

namespace devices {

bool termiosFromSettings(const SerialSettings& s, termios& out) {
  // The size check also guards the table below: kSizes is indexed with byteSize - 5, so 4 would
  // reach before its start.
  if (s.baudRate < kMinBaudRate || s.baudRate > kMaxBaudRate || s.byteSize < 5 || s.byteSize > 8 ||
      s.parity > SPACEPARITY || s.stopBits > TWOSTOPBITS)
    return false;
  termios t = out;
  if (const auto speed = speedCode(s.baudRate)) {
    ::cfsetispeed(&t, *speed);
    ::cfsetospeed(&t, *speed);
  }
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // CSIZE covers several bits, so the old size is cleared before the new one is added. A byteSize
  // of 7 picks kSizes[2], which is CS7.
  t.c_cflag = (t.c_cflag & ~CSIZE) | kSizes[s.byteSize - 5];
  // All three go first; otherwise a change from odd to even would leave PARODD set and the parity
  // would stay odd.
  t.c_cflag &= ~(PARENB | PARODD | CMSPAR);
  switch (s.parity) {
    case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: t.c_cflag |= PARENB; break;
    case MARKPARITY: t.c_cflag |= PARENB | CMSPAR | PARODD; break;  // the parity bit always 1
    case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;          // the parity bit always 0
    default: break;
  }
  if (s.stopBits == ONESTOPBIT) {
    t.c_cflag &= ~CSTOPB;
  } else {
    t.c_cflag |= CSTOPB;
  }
  // INPCK governs the checking of received bytes only. With checkParity off, PARENB still adds the
  // parity bit to what is sent.
  if (s.parity != NOPARITY && s.checkParity) {
    t.c_iflag |= INPCK;
  } else {
    t.c_iflag &= ~INPCK;
  }
  if (s.rtsCtsFlowControl) {
    t.c_cflag |= CRTSCTS;
  } else {
    t.c_cflag &= ~CRTSCTS;
  }
  out = t;
  return true;
}

}  // namespace devices

BOOL SerialPort::setSettings(const SerialSettings& s) {
  if (fd_ < 0) return fail(ERROR_INVALID_HANDLE);
  // Starting from the flags in force keeps the raw mode, CLOCAL and VMIN that open() chose.
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) return fail(devices::win32FromErrno(errno));
  if (!devices::termiosFromSettings(s, t)) return fail(ERROR_INVALID_PARAMETER);
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
    // Saved because the system calls in heldByPseudoTerminal can overwrite errno.
    const int e = errno;
    if (!(e == EINVAL && heldByPseudoTerminal(fd_, t))) return fail(devices::win32FromErrno(e));
  }
  // Has to follow tcsetattr: for such a rate `t` still carries the previous speed, and writing it
  // afterwards would undo the new one.
  if (!speedCode(s.baudRate)) {
    // The driver refuses a rate it can not make with EINVAL.
    if (int e = devices::setCustomBaudRate(fd_, s.baudRate)) return fail(devices::win32FromErrno(e));
  }
  // Reached only when every step has succeeded, so getSettings keeps reporting the last settings
  // accepted in full.
  settings_ = s;
  return ok();
}

BOOL SerialPort::getSettings(SerialSettings& s) {
  if (fd_ < 0) return fail(ERROR_INVALID_HANDLE);
  // Answers from the stored copy rather than from the terminal, since a pseudo-terminal would
  // report 8 bits without parity whatever was set.
  s = settings_;
  return ok();
}

BOOL SerialPort::setTimeouts(const COMMTIMEOUTS& t) {
  if (fd_ < 0) return fail(ERROR_INVALID_HANDLE);
  // Windows refuses MAXDWORD in both read time-outs with MAXDWORD as constant.
  if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
      t.ReadTotalTimeoutConstant == MAXDWORD)
    return fail(ERROR_INVALID_PARAMETER);
  // Nothing goes to the driver; read() and writeRaw() work out their deadlines from this copy on
  // each call.
  timeouts_ = t;
  return ok();
}

BOOL SerialPort::getTimeouts(COMMTIMEOUTS& t) {
  if (fd_ < 0) return fail(ERROR_INVALID_HANDLE);
  t = timeouts_;
  return ok();
}

// The time-outs select one of three behaviours: take what is queued, wait for the first bytes
// only, or collect toRead bytes under a total and an interval limit. Running out of time counts as
// success with a smaller *done, so callers must compare the count.
BOOL SerialPort::read(void* buffer, DWORD toRead, DWORD* done) {
  if (done) *done = 0;
  if (fd_ < 0) return fail(ERROR_INVALID_HANDLE);
  // Comes before the buffer check, so a request for zero bytes may pass a null buffer.
  if (toRead == 0) return ok();
  if (!buffer) return fail(ERROR_INVALID_PARAMETER);
  auto* out = static_cast<uint8_t*>(buffer);
  const COMMTIMEOUTS& t = timeouts_;
  DWORD got = 0;

  // Reads what is there without waiting; false on a failure (lastError_ set).
  auto drain = [&]() -> bool {
    while (got < toRead) {
      ssize_t r = ::read(fd_, out + got, toRead - got);
      if (r > 0) {
        got += static_cast<DWORD>(r);
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      // An empty queue is the normal end of a drain; `got` may then still be below toRead.
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      lastError_ = r == 0 ? ERROR_DEVICE_NOT_CONNECTED : devices::win32FromErrno(errno);
      return false;
    }
    return true;
  };
  // The count is reported on failure too, so bytes taken before a hang-up are not lost. On failure
  // lastError_ keeps what was set before the call.
  auto finish = [&](bool good) {
    if (done) *done = got;
    return good ? ok() : FALSE;
  };

  const bool intervalMax = t.ReadIntervalTimeout == MAXDWORD;
  // Returns at once, and an empty queue gives TRUE with 0 bytes.
  if (intervalMax && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) return finish(drain());
  if (intervalMax && t.ReadTotalTimeoutMultiplier == MAXDWORD) {
    // What is there, or the first byte to come within the constant.
    if (!drain()) return finish(false);
    // Bytes already queued end the call even if there are fewer than toRead.
    if (got > 0) return finish(true);
    int w = waitFor(fd_, POLLIN, msLeft(deadlineAfter(t.ReadTotalTimeoutConstant)));
    if (w < 0) {
      lastError_ = devices::win32FromErrno(errno);
      return finish(false);
    }
    // A time-out skips the drain and counts as success with 0 bytes.
    return finish(w == 0 || drain());
  }

  std::optional<Clock::time_point> total;
  // Both members at 0 leave `total` empty, which means no limit. A multiplier of 2 and a constant
  // of 50 give 2 * 100 + 50 = 250 ms for 100 bytes, counted from here. The product is widened to
  // 64 bits because it can exceed a DWORD.
  if (t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0)
    total = deadlineAfter(uint64_t(t.ReadTotalTimeoutMultiplier) * toRead + t.ReadTotalTimeoutConstant);
  // An interval of MAXDWORD that matched neither special case above sets no gap limit; the total
  // alone applies.
  const bool useInterval = t.ReadIntervalTimeout != 0 && !intervalMax;
  std::optional<Clock::time_point> interval;  // starts with the first byte
  for (;;) {
    const DWORD before = got;
    if (!drain()) return finish(false);
    if (got == toRead) return finish(true);
    // Restarts only when this turn brought bytes. With an interval of 20 ms and bytes at 0 and 15
    // ms, the deadline moves from 20 to 35 ms and the read then ends short.
    if (useInterval && got != before) interval = deadlineAfter(t.ReadIntervalTimeout);
    int wait = msLeft(total);
    const int waitInterval = msLeft(interval);
    // Takes the nearer deadline, with -1 standing for none: 100 and 20 give 20, -1 and 20 give 20,
    // and -1 with -1 stays an endless wait.
    if (wait < 0 || (waitInterval >= 0 && waitInterval < wait)) wait = waitInterval;
    if (wait == 0) return finish(true);  // out of time: a short read
    // A time-out needs no branch of its own: the next turn drains once more, picking up bytes that
    // came at the last moment, and then finds the deadline passed.
    int w = waitFor(fd_, POLLIN, wait);
    if (w < 0) {
      lastError_ = devices::win32FromErrno(errno);
      return finish(false);
    }
  }
}

BOOL SerialPort::setRs485(bool on) {
  if (fd_ < 0) return fail(ERROR_INVALID_HANDLE);
  serial_rs485 conf{};
  // RTS is raised while sending and dropped afterwards. With `on` false the zeroed structure turns
  // the mode off.
  if (on) conf.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
  if (::ioctl(fd_, TIOCSRS485, &conf) == 0) {
    rs485_ = on ? Rs485::Driver : Rs485::Off;
    return ok();
  }
  // Only an unsupported request leads to the fallback; other errors are reported and rs485_ stays
  // as it was.
  if (errno != ENOTTY && errno != EINVAL) return fail(devices::win32FromErrno(errno));
  if (!on) {
    rs485_ = Rs485::Off;
    return ok();
  }
  // No RS-485 mode in the driver: switch RTS around each write, where the device has the line.
  int rts = TIOCM_RTS;
  // Clearing RTS puts the line into receive and at the same time tests whether it can be switched.
  // If it can not, write() sends without touching RTS.
  rs485_ = ::ioctl(fd_, TIOCMBIC, &rts) == 0 ? Rs485::Manual : Rs485::Plain;
  return ok();
}

BOOL SerialPort::write(const void* data, DWORD toWrite, DWORD* done) {
  // An empty write must not pulse RTS, and a closed port gets its error from writeRaw.
  if (rs485_ != Rs485::Manual || fd_ < 0 || toWrite == 0) return writeRaw(data, toWrite, done);
  int rts = TIOCM_RTS;
  // If RTS can not be raised nothing is sent, since the bytes would not reach the bus.
  if (::ioctl(fd_, TIOCMBIS, &rts) != 0) {
    if (done) *done = 0;
    return fail(devices::win32FromErrno(errno));
  }
  // The result is held back: even a failed or short write may have queued bytes, so the drain and
  // the return to receive follow in either case.
  BOOL good = writeRaw(data, toWrite, done);
  const DWORD error = lastError_;
  // The direction may turn only once the last bit is on the line.
  while (::tcdrain(fd_) != 0 && errno == EINTR) {
  }
  ::ioctl(fd_, TIOCMBIC, &rts);
  lastError_ = error;
  return good;
}

// Success means that the driver has taken the bytes into its queue, not that they have left the
// line; write() adds a tcdrain where that matters.
BOOL SerialPort::writeRaw(const void* data, DWORD toWrite, DWORD* done) {
  if (done) *done = 0;
  if (fd_ < 0) return fail(ERROR_INVALID_HANDLE);
  if (toWrite == 0) return ok();
  if (!data) return fail(ERROR_INVALID_PARAMETER);
  const auto* in = static_cast<const uint8_t*>(data);
  std::optional<Clock::time_point> total;
  // As in read(), two zeros mean no limit. A multiplier of 1 and a constant of 100 allow 164 ms
  // for 64 bytes.
  if (timeouts_.WriteTotalTimeoutMultiplier != 0 || timeouts_.WriteTotalTimeoutConstant != 0)
    total = deadlineAfter(uint64_t(timeouts_.WriteTotalTimeoutMultiplier) * toWrite +
                          timeouts_.WriteTotalTimeoutConstant);
  DWORD sent = 0;
  while (sent < toWrite) {
    ssize_t r = ::write(fd_, in + sent, toWrite - sent);
    if (r > 0) {
      sent += static_cast<DWORD>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    // A real failure still reports how much was accepted before it, so the caller knows where to
    // resume.
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      if (done) *done = sent;
      return fail(devices::win32FromErrno(errno));
    }
    const int wait = msLeft(total);
    // The deadline is looked at only when the queue takes nothing more. The short write returns
    // TRUE, so callers must compare *done with toWrite.
    if (wait == 0) break;  // out of time: a short write
    int w = waitFor(fd_, POLLOUT, wait);
    if (w < 0) {
      if (done) *done = sent;
      return fail(devices::win32FromErrno(errno));
    }
  }
  if (done) *done = sent;
  return ok();
}

BOOL SerialPort::purge(DWORD flags) {
  if (fd_ < 0) return fail(ERROR_INVALID_HANDLE);
  if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) return fail(ERROR_INVALID_PARAMETER);
  // Only the clear flags reach tcflush. The abort flags are accepted, and alone they leave both
  // queues as they are.
  const bool rx = flags & PURGE_RXCLEAR, tx = flags & PURGE_TXCLEAR;
  if (rx || tx) {
    if (::tcflush(fd_, rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH) != 0)
      return fail(devices::win32FromErrno(errno));
  }
  return ok();
}

BOOL SerialPort::escapeCommFunction(DWORD function) {
  if (fd_ < 0) return fail(ERROR_INVALID_HANDLE);
  int bits = 0;
  unsigned long request = 0;
  switch (function) {
    case SETRTS: bits = TIOCM_RTS; request = TIOCMBIS; break;
    case CLRRTS: bits = TIOCM_RTS; request = TIOCMBIC; break;
    case SETDTR: bits = TIOCM_DTR; request = TIOCMBIS; break;
    case CLRDTR: bits = TIOCM_DTR; request = TIOCMBIC; break;
    default: return fail(ERROR_INVALID_PARAMETER);
  }
  // TIOCMBIS and TIOCMBIC change just the named line, so setting RTS leaves DTR alone. In the
  // manual RS-485 mode the next non-empty write moves RTS again.
  if (::ioctl(fd_, request, &bits) != 0) {
    // A device without modem lines (a pseudo-terminal) answers ENOTTY or EINVAL.
    return fail(errno == ENOTTY || errno == EINVAL ? ERROR_NOT_SUPPORTED : devices::win32FromErrno(errno));
  }
  return ok();
}

BOOL SerialPort::getModemStatus(DWORD* status) {
  if (fd_ < 0) return fail(ERROR_INVALID_HANDLE);
  if (!status) return fail(ERROR_INVALID_PARAMETER);
  // *status is written only after the lines have been read, so a failure leaves the caller's value
  // alone.
  int bits = 0;
  if (::ioctl(fd_, TIOCMGET, &bits) != 0)
    return fail(errno == ENOTTY || errno == EINVAL ? ERROR_NOT_SUPPORTED : devices::win32FromErrno(errno));
  *status = ((bits & TIOCM_CTS) ? MS_CTS_ON : 0) | ((bits & TIOCM_DSR) ? MS_DSR_ON : 0) |
            ((bits & TIOCM_RI) ? MS_RING_ON : 0) | ((bits & TIOCM_CD) ? MS_RLSD_ON : 0);
  return ok();
}

// --- Mode texts ------------------------------------------------------------------------------

BOOL BuildCommDCB(const char* mode, SerialSettings* settings) {
  auto refuse = [] {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  };
  if (!mode || !settings) return refuse();
  auto lower = [](std::string_view v) {
    std::string out(v);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
  };
  // Parsing works on a copy: a refused text changes nothing for the caller, and keys not named
  // keep their values. "baud=9600 parity=e" changes two fields; of a repeated key the last one
  // counts.
  SerialSettings s = *settings;
  bool any = false;
  std::string_view text(mode);
  while (!text.empty()) {
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    // The last item has no blank after it; min() turns npos into the length of the text.
    const size_t end = std::min(text.find_first_of(" \t"), text.size());
    const std::string item = lower(text.substr(0, end));
    text.remove_prefix(end);
    const size_t eq = item.find('=');
    // Refuses "baud", "=9600" and "baud=". "baud= 9600" fails as well, because the blank ends the
    // item.
    if (eq == std::string::npos || eq == 0 || eq + 1 == item.size()) return refuse();
    const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    if (key == "baud") {
      // Seven digits at most keep the number within a DWORD, so stoul can not throw for range.
      if (value.size() > 7 || value.find_first_not_of("0123456789") != std::string::npos) return refuse();
      const DWORD baud = static_cast<DWORD>(std::stoul(value));
      if (baud < kMinBaudRate || baud > kMaxBaudRate) return refuse();
      s.baudRate = baud;
    } else if (key == "parity") {
      // The order matters: the position of the letter is the Windows parity code, from n = 0
      // through e = 2 to s = 4.
      static constexpr std::string_view kLetters = "noems";
      if (value.size() != 1 || kLetters.find(value[0]) == std::string_view::npos) return refuse();
      s.parity = static_cast<BYTE>(kLetters.find(value[0]));
    } else if (key == "data") {
      if (value.size() != 1 || value[0] < '5' || value[0] > '8') return refuse();
      s.byteSize = static_cast<BYTE>(value[0] - '0');
    } else if (key == "stop") {
      if (value == "1") {
        s.stopBits = ONESTOPBIT;
      } else if (value == "1.5") {
        s.stopBits = ONE5STOPBITS;
      } else if (value == "2") {
        s.stopBits = TWOSTOPBITS;
      } else {
        return refuse();
      }
    } else if (key == "octs") {
      if (value != "on" && value != "off") return refuse();
      s.rtsCtsFlowControl = value == "on";
    } else {
      return refuse();
    }
    any = true;
  }
  // A text that is empty or all blanks is refused rather than accepted as no change.
  if (!any) return refuse();
  *settings = s;
  return TRUE;
}

// --- Port numbers ----------------------------------------------------------------------------

DWORD serialPortNumber(std::u16string_view name) noexcept {
  // Leaves room for one to three digits after the prefix, so the sum below can not overflow.
  if (name.size() < 4 || name.size() > 6) return 0;
  for (size_t i = 0; i < 3; ++i) {
    const char16_t c = name[i] >= u'a' && name[i] <= u'z' ? char16_t(name[i] - 32) : name[i];
    if (c != u"COM"[i]) return 0;
  }
  // Refuses COM0 and also COM01, so that a port has one number spelling only.
  if (name[3] == u'0') return 0;
  DWORD n = 0;
  for (size_t i = 3; i < name.size(); ++i) {
    if (name[i] < u'0' || name[i] > u'9') return 0;
    n = n * 10 + DWORD(name[i] - u'0');
  }
  return n <= kMaxPortNumber ? n : 0;
}

DWORD serialDevicePath(DWORD portNumber, std::string* path) {
  if (!path) return ERROR_INVALID_PARAMETER;
  path->clear();
  if (portNumber == 0 || portNumber > kMaxPortNumber) return ERROR_INVALID_PARAMETER;
  // The default mapping, COM1 to /dev/ttyS0. It stands unless the registry holds a usable value
  // for this port.
  std::string device = "/dev/ttyS" + std::to_string(portNumber - 1);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialPortsKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    const std::u16string name = u"COM" + qx::toUtf16(std::to_string(portNumber));
    DWORD type = 0, bytes = 0;
    // The first query fetches only type and size, so the buffer can be made to fit.
    LSTATUS st = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &bytes);
    if (st == ERROR_SUCCESS && type == REG_SZ && bytes >= 2 && bytes <= 8192) {
      std::u16string value(bytes / 2, u'\0');
      st = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes);
      if (st == ERROR_SUCCESS) {
        value.resize(std::min<size_t>(value.size(), bytes / 2));
        // A registry string may or may not be stored with its terminator. "/dev/ttyUSB0" stored
        // with one has 13 units and is cut to 12 here.
        if (const size_t zero = value.find(u'\0'); zero != std::u16string::npos) value.resize(zero);
        device = qx::toUtf8(value);
        // A mapping that is not an absolute path is an error; falling back to the default would
        // open a different device than configured.
        if (device.empty() || device[0] != '/') {
          RegCloseKey(key);
          return ERROR_INVALID_PARAMETER;
        }
      }
    }
    RegCloseKey(key);
  }
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0) return devices::win32FromErrno(errno);
  if (!S_ISCHR(st.st_mode)) return ERROR_NOT_SUPPORTED;
  *path = std::move(device);
  return ERROR_SUCCESS;
}

BOOL SerialPort::openPort(DWORD portNumber) {
  // Checked before the lookup, so that an open port gives this error and not one about the device
  // path.
  if (fd_ >= 0) return fail(ERROR_ALREADY_INITIALIZED);
  std::string device;
  if (DWORD e = serialDevicePath(portNumber, &device); e != ERROR_SUCCESS) return fail(e);
  return open(device);
}

// --- Pseudo-terminal pair --------------------------------------------------------------------

PseudoTerminalPair::~PseudoTerminalPair() { close(); }

DWORD PseudoTerminalPair::open() {
  close();
  int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) return devices::win32FromErrno(errno);
  char name[128];
  if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name, sizeof name) != 0) {
    // Translated before ::close, which could change errno.
    const DWORD e = devices::win32FromErrno(errno);
    ::close(m);
    return e;
  }
  // The pair keeps its own slave descriptor, so the master does not see a hang-up while no port
  // has the slave open.
  int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s < 0) {
    const DWORD e = devices::win32FromErrno(errno);
    ::close(m);
    return e;
  }
  // Raw on both sides: no echo, no line editing, no character translation.
  for (int fd : {m, s}) {
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(fd, TCSANOW, &t);
    }
  }
  master_ = m;
  slave_ = s;
  slavePath_ = name;
  return ERROR_SUCCESS;
}

// Acts as pulling the cable: a port open on slavePath_ sees a hang-up, while the pair's slave
// descriptor stays open until close().
void PseudoTerminalPair::closeMaster() noexcept {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

void PseudoTerminalPair::close() noexcept {
  closeMaster();
  if (slave_ >= 0) ::close(slave_);
  slave_ = -1;
  slavePath_.clear();
}

// The master is a blocking descriptor, so this may wait for room. An error shows only as a count
// below `size`.
size_t PseudoTerminalPair::peerWrite(const void* data, size_t size) {
  if (master_ < 0 || (!data && size)) return 0;
  const auto* p = static_cast<const uint8_t*>(data);
  size_t sent = 0;
  while (sent < size) {
    ssize_t r = ::write(master_, p + sent, size - sent);
    if (r > 0) {
      sent += static_cast<size_t>(r);
    } else if (!(r < 0 && errno == EINTR)) {
      break;
    }
  }
  return sent;
}

size_t PseudoTerminalPair::peerRead(void* buffer, size_t size, int timeoutMs) {
  if (master_ < 0 || (!buffer && size)) return 0;
  auto* p = static_cast<uint8_t*>(buffer);
  // One deadline covers the whole call, however many pieces arrive. A negative time-out counts as
  // 0, which still collects what is already there.
  const auto deadline = deadlineAfter(static_cast<uint64_t>(std::max(timeoutMs, 0)));
  size_t got = 0;
  while (got < size) {
    int w = waitFor(master_, POLLIN, msLeft(deadline));
    if (w <= 0) break;
    ssize_t r = ::read(master_, p + got, size - got);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (!(r < 0 && errno == EINTR)) {
      break;
    }
  }
  return got;
}

}  // namespace qx
