// Byte transports: one small interface over the links to the system's devices (serial ports,
// USB bulk pipes, FTDI bridges) so that device drivers can be tested against a simulated peer.
//
// Every call returns a Win32 error code (ERROR_SUCCESS = 0). A read or write that runs out of
// time is no error: it succeeds with fewer bytes than asked (possibly none), as a serial port
// does on Windows. Errors: ERROR_INVALID_HANDLE (not open), ERROR_FILE_NOT_FOUND (no such
// device), ERROR_ACCESS_DENIED (no permission), ERROR_BUSY (the device is held by another
// program), ERROR_DEVICE_NOT_CONNECTED (the device went away), ERROR_INVALID_PARAMETER,
// ERROR_NOT_SUPPORTED, ERROR_GEN_FAILURE; lastErrorText() says more, for logs.
// A transport is used by one thread at a time (SimulatedTransport's peer side excepted).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "qx/serial.h"
#include "qx/types.h"

namespace qx {

// A time-out that never ends.
inline constexpr DWORD kNoTimeout = 0xFFFFFFFF;

class ByteTransport {
 public:
  virtual ~ByteTransport() = default;

  virtual DWORD open() = 0;
  virtual void close() noexcept = 0;
  virtual bool isOpen() const noexcept = 0;
  // Sends the bytes, or as many as fit in the time-out; `written` (optional) gets the count.
  virtual DWORD write(std::span<const uint8_t> data, DWORD timeoutMs, size_t* written) = 0;
  // Receives until `max` bytes have arrived or the time-out has passed; on a packet link
  // (USB bulk) also when the device ends a transfer with a short packet. A time-out of 0
  // takes what has arrived already. `got` gets the count.
  virtual DWORD read(uint8_t* buffer, size_t max, DWORD timeoutMs, size_t* got) = 0;
  // Drops received bytes not yet read and bytes not yet sent.
  virtual DWORD purge() = 0;
  // What the transport talks to, for logs and messages ("serial /dev/ttyUSB0 19200 8E1").
  virtual std::string description() const = 0;
  virtual std::string lastErrorText() const { return {}; }
};

// --- Serial port ---------------------------------------------------------------------------

class SerialTransport : public ByteTransport {
 public:
  SerialTransport(std::string devicePath, SerialSettings settings);

  DWORD open() override;
  void close() noexcept override;
  bool isOpen() const noexcept override { return port_.isOpen(); }
  DWORD write(std::span<const uint8_t> data, DWORD timeoutMs, size_t* written) override;
  DWORD read(uint8_t* buffer, size_t max, DWORD timeoutMs, size_t* got) override;
  DWORD purge() override;
  std::string description() const override;
  std::string lastErrorText() const override { return errorText_; }

  // The port itself, for modem lines and settings changes while open.
  SerialPort& port() noexcept { return port_; }

 private:
  DWORD check(BOOL ok, const char* what);

  std::string path_;
  SerialSettings settings_;
  SerialPort port_;
  std::string errorText_;
};

// --- USB bulk pipes (libusb-1.0) -----------------------------------------------------------

struct UsbBulkSettings {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  // The n-th attached device with these ids (0 = the first).
  int deviceIndex = 0;
  // Configuration value to select; 0 keeps the device's current configuration.
  int configuration = 0;
  int interfaceNumber = 0;
  int alternateSetting = 0;
  uint8_t inEndpoint = 0x82;
  uint8_t outEndpoint = 0x02;
  // Largest single bulk transfer; longer reads and writes are split.
  size_t maxTransferSize = 32768;
};

// Opening with no matching device attached fails with ERROR_FILE_NOT_FOUND. There is no
// host-side buffer to purge: purge() succeeds and does nothing. A time-out of 0 waits 1 ms
// (a bulk transfer can not poll).
class UsbBulkTransport : public ByteTransport {
 public:
  explicit UsbBulkTransport(UsbBulkSettings settings);
  ~UsbBulkTransport() override;

  DWORD open() override;
  void close() noexcept override;
  bool isOpen() const noexcept override;
  DWORD write(std::span<const uint8_t> data, DWORD timeoutMs, size_t* written) override;
  DWORD read(uint8_t* buffer, size_t max, DWORD timeoutMs, size_t* got) override;
  DWORD purge() override;
  std::string description() const override;
  std::string lastErrorText() const override;

  // The number of attached devices with these ids (0 when USB is not available).
  static int countDevices(uint16_t vendorId, uint16_t productId);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// --- FTDI serial bridge (libftdi1) ---------------------------------------------------------

struct FtdiSettings {
  uint16_t vendorId = 0x0403;
  uint16_t productId = 0x6001;
  // When not empty, the device's USB product string (exact, case-sensitive) or serial number
  // must match.
  std::string description;
  std::string serialNumber;
  int deviceIndex = 0;  // the n-th matching device
  int baudRate = 115200;
  BYTE byteSize = 8;  // 7 or 8
  BYTE parity = NOPARITY;
  BYTE stopBits = ONESTOPBIT;  // ONE5STOPBITS is kept: the bridge has it
  bool rtsCtsFlowControl = false;
  uint8_t latencyTimerMs = 16;  // 1-255
  uint32_t readChunkSize = 0;   // 0 keeps the library's default
  uint32_t writeChunkSize = 0;
};

// An attached bridge as the USB bus lists it.
struct FtdiBridgeInfo {
  std::string product;       // the USB product string (empty when it cannot be read)
  std::string serialNumber;
};

// Opening with no matching bridge attached fails with ERROR_FILE_NOT_FOUND.
class FtdiTransport : public ByteTransport {
 public:
  explicit FtdiTransport(FtdiSettings settings);
  ~FtdiTransport() override;

  DWORD open() override;
  void close() noexcept override;
  bool isOpen() const noexcept override;
  DWORD write(std::span<const uint8_t> data, DWORD timeoutMs, size_t* written) override;
  DWORD read(uint8_t* buffer, size_t max, DWORD timeoutMs, size_t* got) override;
  DWORD purge() override;
  std::string description() const override;
  std::string lastErrorText() const override;

  // Changes while open.
  DWORD setBaudRate(int baud);
  DWORD setFlowControl(bool rtsCts);
  DWORD setLatencyTimer(uint8_t ms);
  // The bridge's modem status word: the low byte carries CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80.
  DWORD modemStatus(uint16_t* status);

  // The attached bridges with these ids, in the order of deviceIndex when description and serial
  // number are empty. No USB bus or no bridge: success with an empty list.
  static DWORD listBridges(uint16_t vendorId, uint16_t productId, std::vector<FtdiBridgeInfo>* out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// --- Simulated peer for tests ----------------------------------------------------------------

// A transport whose device is simulated in the process. The peer answers what is written:
// either a callback (gets each written block, returns the bytes the device sends back) or a
// script of expected requests and their replies. Bytes can also be fed at any time from any
// thread (a device that talks on its own). Reads wait on a condition variable with the
// time-out, so a test can feed bytes from another thread while a driver waits.
class SimulatedTransport : public ByteTransport {
 public:
  using Peer = std::function<std::vector<uint8_t>(std::span<const uint8_t> written)>;

  explicit SimulatedTransport(Peer peer = {}, std::string description = "simulated device");

  DWORD open() override;
  void close() noexcept override;
  bool isOpen() const noexcept override;
  DWORD write(std::span<const uint8_t> data, DWORD timeoutMs, size_t* written) override;
  DWORD read(uint8_t* buffer, size_t max, DWORD timeoutMs, size_t* got) override;
  DWORD purge() override;
  std::string description() const override { return description_; }
  std::string lastErrorText() const override;

  // Scripted peer: the next write must equal `request` and is answered with `reply`. A write
  // that does not match is recorded as a script error and answered with nothing.
  void expect(std::vector<uint8_t> request, std::vector<uint8_t> reply);
  bool scriptDone() const;
  std::vector<std::string> scriptErrors() const;

  // Bytes the device sends now, whatever was written (thread-safe).
  void feed(std::span<const uint8_t> bytes);
  // Everything written so far, in order.
  std::vector<uint8_t> written() const;
  size_t pendingInput() const;

  // Faults: the next open fails with `error`; the device goes away (every call then fails with
  // ERROR_DEVICE_NOT_CONNECTED, waiting readers wake up); writes accept at most `bytes` per
  // call (0 = no limit), to give short writes.
  void failNextOpen(DWORD error);
  void disconnect();
  void limitWrite(size_t bytes);

 private:
  struct Step {
    std::vector<uint8_t> request;
    std::vector<uint8_t> reply;
  };

  Peer peer_;
  std::string description_;
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable arrived_;
  bool open_ = false;
  bool disconnected_ = false;
  DWORD openError_ = 0;
  size_t writeLimit_ = 0;
  std::deque<uint8_t> input_;
  std::vector<uint8_t> written_;
  std::deque<Step> script_;
  std::vector<std::string> scriptErrors_;
  std::string errorText_;
};

}  // namespace qx
