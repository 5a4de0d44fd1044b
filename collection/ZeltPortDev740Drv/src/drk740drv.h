// ZeltPortDev740Drv: the driver of the DRK-740 vibration analyzer and its data objects.
//
// The analyzer sits behind an FTDI USB-serial bridge. The link finds it among the attached
// bridges by its USB product string, configures the bridge and carries one command at a time:
// a 12-byte header (69 58, command, status, length, reserved, 85 96), the payload and a CRC-32 of
// the payload (reflected 0xEDB88320, start 0xFFFFFFFF, no final inversion). Every failure is an
// HRESULT with a localised text in the thread's error object.
//
// The bridges are reached through BridgeList, so that tests put a simulated analyzer behind a
// list of their making; ftdiBridges() is the attached hardware.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ZeltPortDev/drivers.h"
#include "qx/comptr.h"
#include "qx/portdev/texts.h"
#include "qx/server.h"
#include "qx/transport.h"

namespace drk740drv {

// ---- Results and texts ----

inline constexpr HRESULT kLinkFailed = static_cast<HRESULT>(0x80040500u);  // not found, I/O, bad header
inline constexpr HRESULT kBadData = static_cast<HRESULT>(0x80040501u);     // device status, CRC, resources
inline constexpr HRESULT kNoReply = static_cast<HRESULT>(0x80040502u);     // time-out or short read (retried)

// Text numbers of the string table (ZeltPortDev740Drv.qxres).
enum Message : int {
  kMsgNone = 0,
  kMsgInvalidHandle = 1,
  kMsgNotFound = 2,
  kMsgIoError = 4,
  kMsgResources = 5,
  kMsgInvalidCommand = 21,
  kMsgExecutionError = 22,
  kMsgRomError = 23,
  kMsgShortData = 24,
  kMsgBadCrc = 25,
  kMsgShortWrite = 26,
  kMsgOutOfRoute = 27,
  kMsgNotDrk740 = 28,
  kMsgTimeout = 29,
};

// What every link operation yields: the result, the device status (-1, -2, -3 for the errors the
// device reports, else 0) and the text number (0 for none).
struct LinkResult {
  HRESULT hr = S_OK;
  int status = 0;
  int message = kMsgNone;
};

// The texts of the string table (ZeltPortDev740Drv.qxres), in the language of SetLocaleID
// (process-wide, 0 until set), else the user's; Russian or neutral English.
inline qx::portdev::Texts g_texts{"ZeltPortDev740Drv.dll"};
inline void setLanguage(LANGID lang) { g_texts.setLanguage(lang); }
inline LANGID textLanguage() { return g_texts.language(); }
// Text n of the string table in textLanguage(), at most 259 characters; none for kMsgNone.
inline std::u16string messageText(int n) { return n > kMsgNone ? g_texts.text(n) : std::u16string(); }
// Sets a new error object for the thread: text n, or (n = 0) the system's text of hr.
void setError(HRESULT hr, int message);

// The result of a D2XX-style status (0 OK, 1 invalid handle, ... 18 other error), with the text
// of that number (18 for every status above).
LinkResult statusResult(int ftStatus);
// The D2XX status of a transport's Win32 error.
int ftStatusOf(DWORD win32Error);

// ---- Frames ----

inline constexpr size_t kHeaderSize = 12;
inline constexpr size_t kScratchSize = 65535;
inline constexpr size_t kMaxPayload = kScratchSize - kHeaderSize - 4;  // 65519
inline constexpr size_t kReceiveBufferSize = 716800;
// The largest reply the receive buffer grows to; a device announcing more is refused (resources).
inline constexpr size_t kMaxReply = size_t{64} << 20;
inline constexpr char kProductString[] = "DRK-740 Vibration Analyzer";

// CRC-32 of the frames: the complement of the standard CRC-32 of the same bytes.
uint32_t frameCrc(const uint8_t* data, size_t n);
// The request frame of a command: header, then payload and its CRC when there is a payload.
std::vector<uint8_t> buildFrame(uint8_t command, std::span<const uint8_t> payload);
// Checks a reply header for the command: S_OK with the length after the header and the status
// byte, or the header or status failure.
LinkResult checkReplyHeader(const uint8_t* header, uint8_t command, uint32_t* length, int8_t* status);

// ---- Bridges ----

// One opened bridge: its byte transport and the two line controls the link needs.
class Bridge {
 public:
  virtual ~Bridge() = default;
  virtual qx::ByteTransport& transport() = 0;
  // The modem status word (CTS is 0x10).
  virtual DWORD modemStatus(uint16_t* status) = 0;
  // Fast: RTS/CTS flow control and divisor 0 (3,000,000 bit/s); else no flow control and divisor
  // 2 (1,500,000 bit/s).
  virtual DWORD setLinkSpeed(bool fast) = 0;
};

// The attached bridges, by index.
class BridgeList {
 public:
  virtual ~BridgeList() = default;
  // The USB product string of every attached bridge, by index.
  virtual DWORD products(std::vector<std::string>* out) = 0;
  // Opens bridge `index` (8 data bits, 2 stop bits, no parity, latency timer 2 ms).
  virtual DWORD open(size_t index, std::unique_ptr<Bridge>* out) = 0;
};

// The FTDI bridges of the USB ids in the settings (Setup\DRK740UsbVendorId and
// Setup\DRK740UsbProductId under the product key; 0403:6001 when not set).
std::shared_ptr<BridgeList> ftdiBridges();

// The waits of the link; tests shorten them.
struct LinkTiming {
  DWORD settleMs = 1000;             // after configuring the bridge, before the first purge
  DWORD drainReadMs = 10000;         // each read while draining
  DWORD payloadBaseMs = 1000;        // the payload read waits length / bytesPerMs + this
  DWORD bytesPerMs = 75;             // also the wait before asking again for a larger reply
  std::optional<DWORD> replyWaitMs;  // the header read's wait; none: the command's time-out
};

// The link to one analyzer (one per driver object, used by one thread at a time).
class Link {
 public:
  Link(std::shared_ptr<BridgeList> bridges, LinkTiming timing);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Finds the analyzer by its product string and opens it. The error object is set on failure.
  LinkResult open();
  void close() noexcept;
  bool isOpen() const noexcept { return bridge_ != nullptr; }
  // Runs one command (with retries and a larger buffer when the reply needs one). On success the
  // reply payload, without its CRC, lies at reply() and is *replyLength bytes long.
  LinkResult send(uint8_t command, std::span<const uint8_t> payload, DWORD timeoutMs, size_t* replyLength);
  const uint8_t* reply() const noexcept { return buffer_.data(); }
  size_t bufferSize() const noexcept { return buffer_.size(); }

 private:
  LinkResult exchange(uint8_t command, std::span<const uint8_t> payload, DWORD timeoutMs, size_t* replyLength,
                      uint32_t* required);
  LinkResult exchangeWithRetries(uint8_t command, std::span<const uint8_t> payload, DWORD timeoutMs,
                                 size_t* replyLength, uint32_t* required);
  LinkResult transportFailure(DWORD win32Error);
  void drain();
  void wait(DWORD ms);

  std::shared_ptr<BridgeList> bridges_;
  LinkTiming timing_;
  std::unique_ptr<Bridge> bridge_;
  std::vector<uint8_t> buffer_;
};

// ---- Data objects ----

inline constexpr size_t kDeviceInfoSize = qx::portdev::kDrk740DeviceRecordSize;  // 8690
inline constexpr size_t kEntrySize = qx::portdev::kDrk740RouteEntrySize;         // 86
inline constexpr size_t kRouteHeaderSize = qx::portdev::kDrk740RouteHeaderSize;  // 96
inline constexpr size_t kPointSize = qx::portdev::kDrk740PointRecordSize;        // 416
inline constexpr size_t kRecordSize = qx::portdev::kDrk740MeasurementSize;       // 776
inline constexpr size_t kMeasurementHeaderSize = 504;
inline constexpr uint64_t kBlockBytes = 32768;  // one block of a channel: 8192 samples

// Measurement record fields.
inline constexpr size_t kTableSlot = 504, kValuesSlot = 508, kChannelsAt = 512, kBlocksAt = 514, kErrorCodeAt = 516,
                        kErrorTextAt = 520, kErrorTextSize = 256, kValueCountAt = 500;

// New objects of this library.
qx::ComPtr<IDRK740_DeviceData> makeDeviceData();
qx::ComPtr<IDRK740_RouteData> makeRouteData();
qx::ComPtr<IDRK740_RouteDataPoints> makeMeasurements();
// The room (records that fit before the next growth) of a record array of this library.
size_t roomOf(IDRK740_DeviceData* d);
size_t roomOf(IDRK740_RouteData* r);
// Adds to measurements of this library a measurement whose C channel blocks (B × 32768 bytes
// each, one after the other) and N values lie in the caller's memory; the object keeps its own
// copies. The record's words at 512 and 514 and the value count at 500 give the sizes.
HRESULT addMeasurement(IDRK740_RouteDataPoints* m, const uint8_t* record, const uint8_t* channels,
                       const uint8_t* values);

// The library's live objects.
inline std::atomic<LONG> g_liveObjects{0};
struct CountedObject {
  CountedObject() { g_liveObjects.fetch_add(1, std::memory_order_relaxed); }
  ~CountedObject() { g_liveObjects.fetch_sub(1, std::memory_order_acq_rel); }
  CountedObject(const CountedObject&) = delete;
  CountedObject& operator=(const CountedObject&) = delete;
};

// The class table of the library (driver and the three data objects).
std::span<const qx::ServerClass> serverClasses();
const qx::ServerInfo& serverInfo();
LONG liveObjects();
// Puts the three data classes on the process's list of classes read by value.
void registerValueClasses();

// ---- Driver ----

// A driver object over the given bridges and waits (the class factory uses ftdiBridges() and
// the default waits). GetRouteData asks for measurement indexes 0 to lastIndex at most (tests
// lower it; the device's indexes are 16-bit).
HRESULT createDriver(std::shared_ptr<BridgeList> bridges, const LinkTiming& timing, IDRK740_Driver** out,
                     uint32_t lastIndex = 0xFFFF);

}  // namespace drk740drv
