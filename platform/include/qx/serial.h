// Serial ports over termios, with the Windows line settings, time-out model and error codes
// that the system's device code expects; and a pseudo-terminal pair that lets tests run a
// simulated peer behind a port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qx/types.h"

inline constexpr DWORD MAXDWORD = 0xFFFFFFFF;

// Parity (DCB::Parity).
inline constexpr BYTE NOPARITY = 0;
inline constexpr BYTE ODDPARITY = 1;
inline constexpr BYTE EVENPARITY = 2;
inline constexpr BYTE MARKPARITY = 3;
inline constexpr BYTE SPACEPARITY = 4;
// Stop bits (DCB::StopBits).
inline constexpr BYTE ONESTOPBIT = 0;
inline constexpr BYTE ONE5STOPBITS = 1;
inline constexpr BYTE TWOSTOPBITS = 2;
// PurgeComm flags.
inline constexpr DWORD PURGE_TXABORT = 0x1;
inline constexpr DWORD PURGE_RXABORT = 0x2;
inline constexpr DWORD PURGE_TXCLEAR = 0x4;
inline constexpr DWORD PURGE_RXCLEAR = 0x8;
// EscapeCommFunction codes.
inline constexpr DWORD SETRTS = 3;
inline constexpr DWORD CLRRTS = 4;
inline constexpr DWORD SETDTR = 5;
inline constexpr DWORD CLRDTR = 6;
// GetCommModemStatus bits.
inline constexpr DWORD MS_CTS_ON = 0x10;
inline constexpr DWORD MS_DSR_ON = 0x20;
inline constexpr DWORD MS_RING_ON = 0x40;
inline constexpr DWORD MS_RLSD_ON = 0x80;

// Time-outs in milliseconds, with the Windows meaning:
// - Read: the total limit is ReadTotalTimeoutMultiplier * bytes asked + ReadTotalTimeoutConstant
//   (both 0: no total limit); ReadIntervalTimeout limits the gap between two bytes once the
//   first has arrived (0: no limit). All three 0: the read waits until every byte asked for
//   has arrived. ReadIntervalTimeout MAXDWORD with both others 0: the read returns at once with
//   what has arrived. ReadIntervalTimeout and ReadTotalTimeoutMultiplier MAXDWORD with a
//   constant between 0 and MAXDWORD: returns what has arrived, or waits up to the constant for
//   the first byte and returns as soon as one arrives.
// - Write: the limit is WriteTotalTimeoutMultiplier * bytes + WriteTotalTimeoutConstant
//   (both 0: no limit).
// A read or write that runs out of time succeeds with fewer bytes than asked, as on Windows.
struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
};

namespace qx {

// The line settings of a port (the DCB fields that matter here).
struct SerialSettings {
  // bit/s, kMinBaudRate to kMaxBaudRate. The standard rates (50 ... 921600) are set through
  // termios; others through the driver's free rate setting, and a driver that can not make
  // the rate refuses it (ERROR_INVALID_PARAMETER).
  DWORD baudRate = 9600;
  BYTE byteSize = 8;  // 5 to 8
  BYTE parity = NOPARITY;
  // ONE5STOPBITS becomes two stop bits: termios has no 1.5.
  BYTE stopBits = ONESTOPBIT;
  // Check the parity of received bytes (DCB::fParity); off, a parity bit is sent and ignored.
  bool checkParity = false;
  // RTS/CTS hardware flow control.
  bool rtsCtsFlowControl = false;
};

inline constexpr DWORD kMinBaudRate = 50;
inline constexpr DWORD kMaxBaudRate = 4000000;

// Whether a rate has a termios constant (50 ... 921600).
bool isStandardBaudRate(DWORD baud) noexcept;

// A serial port. Methods return TRUE or FALSE and leave a Win32 error code in lastError():
// ERROR_FILE_NOT_FOUND (no such device), ERROR_ACCESS_DENIED (no permission, or the port is
// held by another handle: ports are opened exclusively), ERROR_INVALID_PARAMETER (bad settings
// or arguments), ERROR_INVALID_HANDLE (not open), ERROR_NOT_SUPPORTED (not a serial device, or
// a call the device does not support, such as modem lines on a pseudo-terminal),
// ERROR_DEVICE_NOT_CONNECTED (the device went away), ERROR_GEN_FAILURE (other failures).
// One thread uses a port at a time.
class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens the device exclusively in raw mode: 8 data bits, no parity, one stop bit, no flow
  // control, at the device's current rate; time-outs all zero. A second open of an open port
  // fails with ERROR_ALREADY_INITIALIZED.
  BOOL open(const std::string& devicePath);
  // Opens port number n on the device that serialDevicePath maps it to (its error otherwise).
  BOOL openPort(DWORD portNumber);
  void close() noexcept;
  bool isOpen() const noexcept { return fd_ >= 0; }
  const std::string& path() const noexcept { return path_; }
  int fd() const noexcept { return fd_; }

  // SetCommState / GetCommState. get returns what was last set (the device's rate after open).
  BOOL setSettings(const SerialSettings& settings);
  BOOL getSettings(SerialSettings& settings);
  BOOL setTimeouts(const COMMTIMEOUTS& timeouts);
  BOOL getTimeouts(COMMTIMEOUTS& timeouts);

  // ReadFile / WriteFile. `done` (optional) receives the count, also on failure.
  BOOL read(void* buffer, DWORD toRead, DWORD* done);
  BOOL write(const void* data, DWORD toWrite, DWORD* done);
  // PurgeComm: PURGE_RXCLEAR drops unread input, PURGE_TXCLEAR unsent output; the ABORT flags
  // have nothing to abort (no operation runs in the background) and are accepted.
  BOOL purge(DWORD flags);
  // EscapeCommFunction (SETRTS, CLRRTS, SETDTR, CLRDTR) and its shorthands.
  BOOL escapeCommFunction(DWORD function);
  BOOL setDtr(bool on) { return escapeCommFunction(on ? SETDTR : CLRDTR); }
  BOOL setRts(bool on) { return escapeCommFunction(on ? SETRTS : CLRRTS); }
  // GetCommModemStatus: MS_* bits.
  BOOL getModemStatus(DWORD* status);
  // RS-485 send mode (an RS-485 converter that turns the line on RTS): RTS is raised while the
  // port sends. The driver's RS-485 mode (TIOCSRS485) does it where the driver has one; else each
  // write raises RTS, writes, waits until the bytes left the line (tcdrain) and drops RTS. A
  // device with neither (a pseudo-terminal) sends plainly. Off again: plain sending.
  BOOL setRs485(bool on);
  // Whether RS-485 mode is on, and whether the driver switches RTS itself.
  bool rs485() const noexcept { return rs485_ != Rs485::Off; }
  bool rs485ByDriver() const noexcept { return rs485_ == Rs485::Driver; }

  DWORD lastError() const noexcept { return lastError_; }

 private:
  BOOL fail(DWORD error) noexcept;
  BOOL ok() noexcept;

  enum class Rs485 { Off, Driver, Manual, Plain };
  BOOL writeRaw(const void* data, DWORD toWrite, DWORD* done);

  int fd_ = -1;
  Rs485 rs485_ = Rs485::Off;
  std::string path_;
  SerialSettings settings_{};
  COMMTIMEOUTS timeouts_{};
  DWORD lastError_ = 0;
};

// BuildCommDCB: changes `settings` by a mode text of the Windows mode command, keys separated by
// blanks, in any order, without regard to case: "baud=<rate>" (decimal bit/s, kMinBaudRate to
// kMaxBaudRate), "parity=n|o|e|m|s", "data=5|6|7|8", "stop=1|1.5|2", "octs=on|off" (CTS flow
// control). Keys not given keep their value. TRUE, or FALSE with ERROR_INVALID_PARAMETER
// (GetLastError) for a null or empty text, an unknown key or a bad value; `settings` is then
// untouched.
BOOL BuildCommDCB(const char* mode, SerialSettings* settings);

// Port numbers: the device behind "COMn". The string value "COMn" of the key
// HKEY_LOCAL_MACHINE\SOFTWARE\Kelvora\QX-Standard\Devices\SerialPorts, when present, names it
// (an absolute path); otherwise port n is /dev/ttyS<n-1>. The path must be a character device.
// ERROR_SUCCESS with *path; ERROR_INVALID_PARAMETER for port 0, above kMaxPortNumber or a value
// that is not an absolute path; ERROR_FILE_NOT_FOUND when the device does not exist;
// ERROR_NOT_SUPPORTED when it is not a character device.
inline constexpr DWORD kMaxPortNumber = 256;
inline constexpr const char16_t* kSerialPortsKey = u"SOFTWARE\\Kelvora\\QX-Standard\\Devices\\SerialPorts";
DWORD serialDevicePath(DWORD portNumber, std::string* path);
// The number n of a port name "COMn" (case-insensitive, n 1 to kMaxPortNumber, no leading
// zero, nothing else); 0 for any other text.
DWORD serialPortNumber(std::u16string_view name) noexcept;

// A pseudo-terminal pair for tests: the port opens slavePath(); a simulated peer talks through
// the master side. Both sides are raw. The pair keeps a descriptor of the slave open so that
// the port can be closed and opened again (the master would otherwise see a hang-up) and so
// that tests can read the slave's termios while the port holds it exclusively.
class PseudoTerminalPair {
 public:
  PseudoTerminalPair() = default;
  ~PseudoTerminalPair();
  PseudoTerminalPair(const PseudoTerminalPair&) = delete;
  PseudoTerminalPair& operator=(const PseudoTerminalPair&) = delete;

  // Returns a Win32 error code (ERROR_SUCCESS when the pair is ready).
  DWORD open();
  void close() noexcept;
  // Closes the master side: the port then sees its device go away.
  void closeMaster() noexcept;

  int masterFd() const noexcept { return master_; }
  int slaveFd() const noexcept { return slave_; }
  const std::string& slavePath() const noexcept { return slavePath_; }

  // The peer's side: write all bytes, and read until `size` bytes arrived or the time-out
  // passed. Both return the count moved (less on time-out or error).
  size_t peerWrite(const void* data, size_t size);
  size_t peerRead(void* buffer, size_t size, int timeoutMs);

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

}  // namespace qx
