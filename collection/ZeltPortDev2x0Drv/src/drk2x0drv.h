// ZeltPortDev2x0Drv: the drivers of the DRK-210 and DRK-220 data collectors and their data
// objects.
//
// The collectors are USB devices with two bulk pipes (IN 0x82, OUT 0x02). The link opens one of
// the attached collectors by its number and carries one command at a time: a 12-byte header
// (69 58, command, status, length, chunk size, 85 96), the payload as a transfer of its own, and
// the reply header followed by the reply payload in chunks of the size the device announces.
// There is no CRC. Failures are HRESULTs with localised texts in the thread's error object; the
// failures of the USB layer are carried as USBIO status codes (0xE000xxxx), whose low word is the
// number of their text.
//
// The collectors are reached through DeviceList, so that tests put simulated collectors behind a
// list of their making; usbCollectors() is the attached hardware.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ZeltPortDev/drivers.h"
#include "qx/comptr.h"
#include "qx/portdev/objects.h"
#include "qx/portdev/texts.h"
#include "qx/server.h"
#include "qx/transport.h"

namespace drk2x0drv {

// ---- Results, codes and texts ----

inline constexpr HRESULT kLinkFailed = static_cast<HRESULT>(0x80040500u);  // not found, not opened
inline constexpr HRESULT kDeviceFailed = static_cast<HRESULT>(0x80040501u);  // device statuses -1, -2, -3

// The library's own error codes; the low word is the number of the text.
inline constexpr uint32_t kErrUsbio = 0xE0001107;      // 4359, with a USBIO status
inline constexpr uint32_t kErrNoDevices = 0xE0001108;  // 4360
inline constexpr uint32_t kErrInvalidCommand = 0xE0001109;
inline constexpr uint32_t kErrExecution = 0xE000110A;
inline constexpr uint32_t kErrRom = 0xE000110B;
inline constexpr uint32_t kErrNotConnected = 0xE000110C;
inline constexpr uint32_t kErrInvalidData = 0xE000110D;
inline constexpr uint32_t kErrUnknownStatus = 0xE000110E;
inline constexpr uint32_t kErrOutOfRoute = 0xE000110F;  // the name of the out-of-route entry
inline constexpr uint32_t kErrUnit = 0xE0001110;
inline constexpr uint32_t kErrDirection = 0xE0001111;
inline constexpr uint32_t kErrWindow = 0xE0001112;

// USBIO statuses the link gives for the transport's failures.
inline constexpr uint32_t kUsbioDeviceGone = 0xE000100A;      // 4106
inline constexpr uint32_t kUsbioTimeout = 0xE000100C;         // 4108
inline constexpr uint32_t kUsbioDeviceNotFound = 0xE0001100;  // 4352

// What every link operation yields: the result, the error code (0 for none, an own code, or the
// HRESULT whose system text describes it) and, with kErrUsbio, the USBIO status.
struct LinkResult {
  HRESULT hr = S_OK;
  uint32_t code = 0;
  uint32_t usbio = 0;
};

// The texts of the string table (ZeltPortDev2x0Drv.qxres), in the language of SetLocaleID
// (process-wide, 0 until set), else the user's; Russian or neutral English.
inline qx::portdev::Texts g_texts{"ZeltPortDev2x0Drv.dll"};
inline void setLanguage(LANGID lang) { g_texts.setLanguage(lang); }
inline LANGID textLanguage() { return g_texts.language(); }
// Text n of the string table in textLanguage(), at most 259 characters.
inline std::u16string messageText(int n) { return g_texts.text(n); }
// The description of an error: the USBIO status's text for 4106, 4352 and 4356, "USBIO library
// error: <name>" for the other USBIO statuses, the text of an own code, the system's text of any
// other HRESULT.
std::u16string errorText(uint32_t code, uint32_t usbio);
// Sets a new error object for the thread with errorText(code, usbio).
void setError(uint32_t code, uint32_t usbio = 0);
// The USBIO status of a transport's Win32 error (ERROR_SUCCESS: 0).
uint32_t usbioStatusOf(DWORD win32Error);

// ---- Frames ----

inline constexpr size_t kHeaderSize = 12;
inline constexpr uint32_t kMaxChunk = 32768;
// The longest reply payload (a measurement of K = 1023 blocks is just below): a header announcing
// more is invalid data, refused before anything is reserved.
inline constexpr uint32_t kMaxReply = uint32_t{16} << 20;
inline constexpr DWORD kWriteWaitMs = 500, kChunkWaitMs = 500, kReplyWaitMs = 10000;

// The request header of a command with a payload of `length` bytes.
std::array<uint8_t, kHeaderSize> requestHeader(uint8_t command, uint32_t length);
// A reply header as read: the status byte, the payload length and the chunk size.
struct ReplyHeader {
  int8_t status = 0;
  uint32_t length = 0;
  uint32_t chunk = 0;
};
// Checks a reply header for the command: signature, trailer, echoed command, a chunk size of at
// most 32768 and, when a payload follows, at least 1, a length of at most kMaxReply. S_OK, else
// invalid data (E_FAIL).
LinkResult checkReplyHeader(const uint8_t* header, uint8_t command, ReplyHeader* out);
// The result of a reply's status byte.
LinkResult statusResult(int8_t status);

// ---- Collectors ----

// The attached collectors, by number.
class DeviceList {
 public:
  virtual ~DeviceList() = default;
  // The number of attached collectors.
  virtual size_t count() = 0;
  // Opens collector `index` (configured, both pipes bound); ERROR_FILE_NOT_FOUND when there is
  // none of that number.
  virtual DWORD open(size_t index, std::unique_ptr<qx::ByteTransport>* out) = 0;
};

// The USB ids the collectors are looked for by: Setup\DRK2X0UsbVendorId and
// Setup\DRK2X0UsbProductId under the work key (DWORDs, read at each call), each the default when
// it is not set, 0 or above 0xFFFF.
struct UsbIds {
  uint16_t vendor = 0, product = 0;
  bool operator==(const UsbIds&) const = default;
};
inline constexpr UsbIds kDefaultUsbIds{0x1209, 0x0001};
UsbIds collectorUsbIds();
// The attached collectors with collectorUsbIds().
std::shared_ptr<DeviceList> usbCollectors();

// A reply payload in task memory, so that a measurement's block can be taken over from it.
struct Reply {
  qx::portdev::TaskBlock data;
  size_t size = 0;
  std::span<const uint8_t> bytes() const { return {data.get(), size}; }
  bool empty() const { return size == 0; }
  void clear() {
    data.reset();
    size = 0;
  }
};

// The link to one collector (one per driver object, used by one thread at a time).
class Link {
 public:
  explicit Link(std::shared_ptr<DeviceList> devices) : devices_(std::move(devices)) {}
  ~Link() { close(); }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // The number of attached collectors (taken at each connect).
  size_t takeList() { return listed_ = devices_->count(); }
  void dropList() { listed_ = 0; }
  // Opens collector n of the list. The error object is set on failure.
  LinkResult open(size_t n);
  void close() noexcept { transport_.reset(); }
  bool isOpen() const noexcept { return transport_ != nullptr; }
  // One command and its reply. The reply payload (also with an error status) is handed over in
  // *reply; a null reply with a payload coming is E_POINTER, unless the status is an error, which
  // is the result then.
  LinkResult exchange(uint8_t command, std::span<const uint8_t> payload, Reply* reply);

 private:
  LinkResult transfer(DWORD e, size_t done, size_t asked);

  std::shared_ptr<DeviceList> devices_;
  std::unique_ptr<qx::ByteTransport> transport_;
  size_t listed_ = 0;
};

// ---- Records ----

inline constexpr size_t kDeviceHeaderSize = qx::portdev::kDrk2x0DeviceRecordSize;  // 104
inline constexpr size_t kEntrySize = qx::portdev::kDrk2x0RouteEntrySize;           // 126
inline constexpr size_t kRouteHeaderSize = qx::portdev::kDrk2x0RouteHeaderSize;    // 122
inline constexpr size_t kPointSize = qx::portdev::kDrk2x0PointRecordSize;          // 200
inline constexpr size_t kRecordSize = qx::portdev::kDrk2x0MeasurementSize;         // 224
inline constexpr size_t kInfoHeaderSize = 66, kInfoRouteSize = 7056;
inline constexpr size_t kWireRouteHeaderSize = 94, kWirePointSize = 164, kWireMeasurementHeaderSize = 162;
inline constexpr uint64_t kBlockBytes = 16384;
inline constexpr size_t kBlockCountAt = 212, kBlockSlot = 216;

// The device information reply checked: at least 66 bytes, R not negative, all R routes inside.
bool infoValid(std::span<const uint8_t> info);
// The device-data header (104 bytes) from a valid information reply.
void deviceHeaderOf(std::span<const uint8_t> info, uint8_t* header, UINT codePage);
// Route entry i (i < R) of a valid information reply.
DRK2X0_RouteEntryRec routeEntryOf(std::span<const uint8_t> info, size_t i, UINT codePage);
// The route header on the wire from the route object's header and the local time (year, month,
// day, hour, minute, second).
void wireRouteHeaderOf(const uint8_t* header, const uint16_t (&time)[6], uint8_t* wire, UINT codePage);
// The point on the wire, or the own code of the first wrong code (unit, direction, window).
uint32_t wirePointOf(const uint8_t* point, uint8_t* wire, UINT codePage);
// The measurement record (224 bytes, the block slot 0) of a command-3 reply, or invalid data: a
// reply shorter than 162 + 16384·K bytes, a word at 2 other than 0, a code out of range.
bool measurementOf(std::span<const uint8_t> reply, uint8_t* record, UINT codePage);
// The FILETIME of six 16-bit words (year, month, day, hour, minute, second); 0 when no date.
uint64_t fileTimeOf(const uint8_t* words);

// ---- Data objects ----

qx::ComPtr<IDRK2X0_DeviceData> makeDeviceData();
qx::ComPtr<IDRK2X0_RouteData> makeRouteData();
qx::ComPtr<IDRK2X0_RouteDataPoints> makeMeasurements();
// Adds to measurements of this library a record with its block of K × 16384 bytes (K at 212)
// lying at `offset` in `memory`, which the object takes over (freed when the record cannot be
// added: E_OUTOFMEMORY).
HRESULT addMeasurement(IDRK2X0_RouteDataPoints* m, const uint8_t* record, qx::portdev::TaskBlock memory,
                       size_t offset = 0);

// The library's live objects.
inline std::atomic<LONG> g_liveObjects{0};
struct CountedObject {
  CountedObject() { g_liveObjects.fetch_add(1, std::memory_order_relaxed); }
  ~CountedObject() { g_liveObjects.fetch_sub(1, std::memory_order_acq_rel); }
  CountedObject(const CountedObject&) = delete;
  CountedObject& operator=(const CountedObject&) = delete;
};

// The class table of the library (two drivers and the three data objects).
std::span<const qx::ServerClass> serverClasses();
const qx::ServerInfo& serverInfo();
LONG liveObjects();
// Puts the three data classes on the process's list of classes read by value.
void registerValueClasses();

// ---- Drivers ----

inline constexpr char kModelDrk210[] = "DRK-210";
inline constexpr char kModelDrk220[] = "DRK-220";

// What one GetRouteData takes from the collector at most: a collector that never ends the
// route's measurements is stopped there with invalid data (E_FAIL, the measurements released),
// holding no more than the bound and one reply.
struct ReadBound {
  uint32_t measurements = 65536;
  // The measurements' marshalled size (4 + 224 and K × 16384 a record), which their
  // GetMarshalSizeMax announces in 32 bits.
  uint64_t bytes = 0xFFFFFFFFu;
};

// A driver object looking for the model over the given collectors (the class factories use
// usbCollectors() and the default bound; tests lower it).
HRESULT createDriver(std::shared_ptr<DeviceList> devices, const char* model, IDRK2X0_Driver** out,
                     const ReadBound& bound = {});

}  // namespace drk2x0drv
