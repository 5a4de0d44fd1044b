// The link to the DRK-2X0 collectors: texts and error objects, frames, the USB collectors, the
// exchange, and the conversions between the device's records and the data objects' records.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "drk2x0drv.h"
#include "qx/bytes.h"
#include "qx/datefmt.h"
#include "qx/oleauto.h"
#include "qx/portdev/errors.h"
#include "qx/portdev/settings.h"
#include "qx/resource.h"
#include "qxframework.h"

namespace drk2x0drv {

// ---- Texts and error objects ----

using qx::portdev::kMaxText;

std::u16string errorText(uint32_t code, uint32_t usbio) {
  // This test must come before the one for own codes: kErrUsbio is itself 0xE000xxxx and would
  // otherwise give text 4359 with its %s unfilled.
  if (code == kErrUsbio) {
    const int low = static_cast<int>(usbio & 0xFFFF);
    // These three texts stand on their own and are not wrapped in the general USBIO sentence.
    if (low == 4106 || low == 4352 || low == 4356) return messageText(low);
    std::u16string text = messageText(4359);
    std::u16string name;
    if (usbio) {
      name = messageText(low);
      // A status without a text of its own is shown as a number, such as 0xE0008000. With usbio 0
      // the name stays empty and the placeholder just disappears.
      if (name.empty()) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(usbio));
        name.assign(hex, hex + std::strlen(hex));
      }
    }
    const size_t at = text.find(u"%s");
    if (at != std::u16string::npos) text.replace(at, 2, name);
    return text;
  }
  if ((code & 0xFFFF0000u) == 0xE0000000u) return messageText(static_cast<int>(code & 0xFFFF));
  return qx::portdev::systemText(static_cast<HRESULT>(code), textLanguage(), kMaxText);
}

void setError(uint32_t code, uint32_t usbio) { qx::portdev::setErrorText(errorText(code, usbio)); }

// Every nonzero error yields a nonzero status, through the default if need be, so a failure cannot
// turn into 0. ERROR_BUSY, for one, becomes 0xE0000400, and errorText then looks up text 0x0400 =
// 1024.
uint32_t usbioStatusOf(DWORD e) {
  switch (e) {
    case ERROR_SUCCESS: return 0;
    case ERROR_DEVICE_NOT_CONNECTED: return kUsbioDeviceGone;
    case ERROR_FILE_NOT_FOUND: return kUsbioDeviceNotFound;
    case ERROR_TIMEOUT:
    case ERROR_SEM_TIMEOUT:
    case WAIT_TIMEOUT: return kUsbioTimeout;
    case ERROR_INVALID_HANDLE: return 0xE0001102;  // USBIO_DEVICE_NOT_OPEN
    case ERROR_BUSY: return 0xE0000400;            // USBIO_ERROR_BUSY
    case ERROR_NOT_ENOUGH_MEMORY: return 0xE0001003;  // USBIO_OUT_OF_MEMORY
    case ERROR_INVALID_PARAMETER: return 0xE0001018;  // USBIO_INVALID_PARAM
    case ERROR_NOT_SUPPORTED: return 0xE0000E00;      // USBIO_NOT_SUPPORTED
    case ERROR_ACCESS_DENIED:                         // USBIO_REQUEST_FAILED
    case ERROR_GEN_FAILURE: return 0xE0000500;
    default: return 0xE0008000;  // USBIO_STATUS_NOT_MAPPED
  }
}

// ---- Frames ----

std::array<uint8_t, kHeaderSize> requestHeader(uint8_t command, uint32_t length) {
  // The status byte and the chunk size stay zero in a request. Command 4 with a 2-byte payload
  // gives 69 58 04 00 02 00 00 00 00 00 85 96.
  std::array<uint8_t, kHeaderSize> h{};
  qx::putU16(h.data(), 0x5869);
  h[2] = command;
  qx::putU32(h.data() + 4, length);
  qx::putU16(h.data() + 10, 0x9685);
  return h;
}

// Fills *out before checking, so its values count only when the result is S_OK. The error object
// is left to the caller.
LinkResult checkReplyHeader(const uint8_t* h, uint8_t command, ReplyHeader* out) {
  out->status = static_cast<int8_t>(h[3]);
  out->length = qx::getU32(h + 4);
  out->chunk = qx::getU16(h + 8);
  // A chunk size of 0 with a payload would make exchange ask for 0 bytes forever; without a
  // payload it is harmless and accepted. The length limit holds the later allocation to 16 MiB.
  if (qx::getU16(h) != 0x5869 || qx::getU16(h + 10) != 0x9685 || h[2] != command || out->chunk > kMaxChunk ||
      (out->length > 0 && out->chunk == 0) || out->length > kMaxReply)
    return {E_FAIL, kErrInvalidData};
  return {};
}

// The byte is taken as signed: 0xFF on the wire is -1, 0xFE is -2. Like checkReplyHeader, it sets
// no error object.
LinkResult statusResult(int8_t status) {
  switch (status) {
    case 0: return {};
    case -1: return {kDeviceFailed, kErrInvalidCommand};
    case -2: return {kDeviceFailed, kErrExecution};
    case -3: return {kDeviceFailed, kErrRom};
    default: return {E_FAIL, kErrUnknownStatus};
  }
}

// ---- USB collectors ----

namespace {

// Keeps the ids it was made with. An id of 0 means no collectors: count() gives 0 and open() finds
// nothing.
class UsbCollectors final : public DeviceList {
 public:
  UsbCollectors(uint16_t vid, uint16_t pid) : vid_(vid), pid_(pid) {}
  size_t count() override {
    if (!vid_ || !pid_) return 0;
    const int n = qx::UsbBulkTransport::countDevices(vid_, pid_);
    // A negative count is treated as no devices, as the cast to size_t would turn it into a huge
    // number.
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  DWORD open(size_t index, std::unique_ptr<qx::ByteTransport>* out) override {
    if (!vid_ || !pid_) return ERROR_FILE_NOT_FOUND;
    qx::UsbBulkSettings s;
    s.vendorId = vid_;
    s.productId = pid_;
    s.deviceIndex = static_cast<int>(index);
    auto t = std::make_unique<qx::UsbBulkTransport>(s);
    // *out is assigned only after a successful open; on failure the transport is destroyed here.
    if (DWORD e = t->open()) return e;
    *out = std::move(t);
    return ERROR_SUCCESS;
  }

 private:
  uint16_t vid_, pid_;
};

// Sets the error object for a result that has not been reported yet. Results of transfer() have
// been through it already, so exchange returns those as they are and passes only the others here.
LinkResult failed(LinkResult r) {
  setError(r.code, r.usbio);
  return r;
}

}  // namespace

UsbIds collectorUsbIds() {
  return {qx::portdev::setupUsbId(u"DRK2X0UsbVendorId", kDefaultUsbIds.vendor),
          qx::portdev::setupUsbId(u"DRK2X0UsbProductId", kDefaultUsbIds.product)};
}

std::shared_ptr<DeviceList> usbCollectors() {
  // The settings are read once per list; a changed id takes effect with the next list made.
  const UsbIds ids = collectorUsbIds();
  return std::make_shared<UsbCollectors>(ids.vendor, ids.product);
}

// ---- Link ----

LinkResult Link::open(size_t n) {
  // The old transport goes first, so a failed open always leaves the link closed.
  close();
  // listed_ is 0 before takeList() and after dropList(), so open works only between the two.
  if (n >= listed_) return failed({E_FAIL, kErrUsbio, kUsbioDeviceNotFound});
  std::unique_ptr<qx::ByteTransport> t;
  if (DWORD e = devices_->open(n, &t)) return failed({E_FAIL, kErrUsbio, usbioStatusOf(e)});
  transport_ = std::move(t);
  return {};
}

// A transfer that failed, timed out (nothing moved) or ended short.
LinkResult Link::transfer(DWORD e, size_t done, size_t asked) {
  if (e) return failed({E_FAIL, kErrUsbio, usbioStatusOf(e)});
  // A transfer that reports no error but moved nothing counts as a timeout, unless nothing was
  // asked for.
  if (done == 0 && asked > 0) return failed({E_FAIL, kErrUsbio, kUsbioTimeout});
  // A part of the data is a broken frame, not a timeout: 7 of 12 header bytes give invalid data.
  if (done < asked) return failed({E_FAIL, kErrInvalidData});
  return {};
}

// Runs strictly in order: request header, payload, reply header, reply chunks, then the status.
// The status is judged last so that the payload has left the pipe even when the device refuses the
// command.
LinkResult Link::exchange(uint8_t command, std::span<const uint8_t> payload, Reply* reply) {
  // Cleared before any failure can return, so the caller never finds the payload of an earlier
  // command.
  if (reply) reply->clear();
  if (!transport_) return failed({E_ABORT, kErrNotConnected});
  qx::ByteTransport& t = *transport_;
  const auto header = requestHeader(command, static_cast<uint32_t>(payload.size()));
  // Each transfer is done before its count is looked at.
  size_t done = 0;
  DWORD e = t.write(header, kWriteWaitMs, &done);
  LinkResult r = transfer(e, done, kHeaderSize);
  if (FAILED(r.hr)) return r;
  // An empty payload gets no transfer of its own; the length 0 in the header tells the device so.
  if (!payload.empty()) {
    done = 0;
    e = t.write(payload, kWriteWaitMs, &done);
    r = transfer(e, done, payload.size());
    if (FAILED(r.hr)) return r;
  }
  uint8_t in[kHeaderSize];
  done = 0;
  // This wait is 10 seconds instead of half a second, as it also spans the collector's work on the
  // command.
  e = t.read(in, kHeaderSize, kReplyWaitMs, &done);
  r = transfer(e, done, kHeaderSize);
  if (FAILED(r.hr)) return r;
  ReplyHeader h;
  r = checkReplyHeader(in, command, &h);
  if (FAILED(r.hr)) return failed(r);
  if (h.length > 0) {
    // The header's check bounds the length: the buffer is reserved at it.
    qx::portdev::TaskBlock data(static_cast<uint8_t*>(CoTaskMemAlloc(h.length)));
    if (!data) return failed({E_OUTOFMEMORY, static_cast<uint32_t>(E_OUTOFMEMORY)});
    size_t have = 0;
    while (have < h.length) {
      // The last chunk is cut to what is left: 70000 bytes in chunks of 32768 are read as 32768,
      // 32768 and 4464.
      const size_t ask = std::min<size_t>(h.chunk, h.length - have);
      done = 0;
      e = t.read(data.get() + have, ask, kChunkWaitMs, &done);
      r = transfer(e, done, ask);
      if (FAILED(r.hr)) return r;
      // Adding ask instead of done is right because transfer() has refused a short read.
      have += ask;
    }
    // A caller without a place for the reply still has it read, so that the next exchange
    // starts at a reply header; a refusal of the device is its own error all the same.
    if (!reply) {
      r = statusResult(h.status);
      return failed(FAILED(r.hr) ? r : LinkResult{E_POINTER, static_cast<uint32_t>(E_POINTER)});
    }
    reply->data = std::move(data);
    reply->size = have;
  }
  r = statusResult(h.status);
  return FAILED(r.hr) ? failed(r) : r;
}

// ---- Records ----

namespace {

// A wide field of `chars` UTF-16 units at p (its terminator or its end).
std::u16string wideAt(const uint8_t* p, size_t chars) {
  // Stops at the first zero unit or after chars units, so a field without a terminator is not read
  // past its end.
  std::u16string s;
  for (size_t i = 0; i < chars; ++i) {
    const char16_t c = static_cast<char16_t>(qx::getU16(p + 2 * i));
    if (!c) break;
    s.push_back(c);
  }
  return s;
}

// The device's text field in a 40-unit wide field (at most 39 units and the terminator).
void putWide(uint8_t* p, const uint8_t* field, size_t size, UINT codePage) {
  std::u16string s = qx::fw::DeviceTextToWide(reinterpret_cast<const char*>(field), size, codePage);
  // The cut to 39 units keeps the last of the 40 zero; clearing all 80 bytes first leaves no
  // remains behind a short text.
  if (s.size() > 39) s.resize(39);
  std::memset(p, 0, 80);
  for (size_t i = 0; i < s.size(); ++i) qx::putU16(p + 2 * i, s[i]);
}

// A wide field into the device's field of `size` bytes (at most size - 1 and a zero).
void putDevice(uint8_t* p, const uint8_t* wide, size_t size, UINT codePage) {
  // The source is always a 40-unit field, whatever the size of the target. The copy below relies
  // on the conversion keeping to size - 1 bytes, which leaves the final zero in place.
  const std::string s = qx::fw::DeviceTextFromWide(wideAt(wide, 40), size - 1, codePage);
  std::memset(p, 0, size);
  std::memcpy(p, s.data(), s.size());
}

}  // namespace

uint64_t fileTimeOf(const uint8_t* w) {
  // Weekday and milliseconds stay 0. No time zone is applied, so the result keeps the clock
  // reading of the six words.
  SYSTEMTIME st{};
  st.wYear = qx::getU16(w);
  st.wMonth = qx::getU16(w + 2);
  st.wDay = qx::getU16(w + 4);
  st.wHour = qx::getU16(w + 6);
  st.wMinute = qx::getU16(w + 8);
  st.wSecond = qx::getU16(w + 10);
  FILETIME ft{};
  // Words that form no date, such as a month of 0, make the conversion fail and give 0.
  if (!SystemTimeToFileTime(&st, &ft)) return 0;
  return (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
}

bool infoValid(std::span<const uint8_t> info) {
  if (info.size() < kInfoHeaderSize) return false;
  // Read as signed, so 0x8000 and above are refused instead of counting as 32768 routes or more.
  const int16_t routes = static_cast<int16_t>(qx::getU16(info.data() + 64));
  // The product is taken in 64 bits. Two routes need 66 + 2 × 7056 = 14178 bytes; a longer reply
  // passes too.
  return routes >= 0 && kInfoHeaderSize + uint64_t{static_cast<uint16_t>(routes)} * kInfoRouteSize <= info.size();
}

void deviceHeaderOf(std::span<const uint8_t> info, uint8_t* h, UINT codePage) {
  // Reads without checking the size, so infoValid must have accepted info first.
  const uint8_t* p = info.data();
  std::memset(h, 0, kDeviceHeaderSize);
  putWide(h, p, 40, codePage);
  qx::putU32(h + 80, qx::getU32(p + 40));
  qx::putU16(h + 84, qx::getU16(p + 44));
  qx::putU16(h + 86, qx::getU16(p + 46));
  qx::putU16(h + 88, qx::getU16(p + 48));
  const uint64_t ft = fileTimeOf(p + 50);
  // The 64-bit time is stored as two 32-bit halves, low half first, at an offset that is not a
  // multiple of 8.
  qx::putU32(h + 92, static_cast<uint32_t>(ft));
  qx::putU32(h + 96, static_cast<uint32_t>(ft >> 32));
  qx::putU16(h + 100, qx::getU16(p + 62));
  qx::putU16(h + 102, qx::getU16(p + 64));
}

DRK2X0_RouteEntryRec routeEntryOf(std::span<const uint8_t> info, size_t i, UINT codePage) {
  DRK2X0_RouteEntryRec e{};
  // Route blocks follow the 66-byte header without gaps: route 1 starts at 66 + 7056 = 7122. An i
  // of R or more would read past what infoValid checked.
  const uint8_t* r = info.data() + kInfoHeaderSize + i * kInfoRouteSize;
  qx::putU16(e.bytes, static_cast<uint16_t>(i));
  qx::putU16(e.bytes + 2, qx::getU16(r));
  putWide(e.bytes + 4, r + 2, 40, codePage);
  // These 40 bytes are copied as they are, without the code page conversion the name goes through.
  std::memcpy(e.bytes + 84, r + 42, 40);
  qx::putU16(e.bytes + 124, qx::getU16(r + 82));
  return e;
}

void wireRouteHeaderOf(const uint8_t* header, const uint16_t (&time)[6], uint8_t* w, UINT codePage) {
  // The fields fill the 94 bytes exactly: 12 of time, a word, 40 of converted text and 40 raw
  // bytes.
  std::memset(w, 0, kWireRouteHeaderSize);
  for (int i = 0; i < 6; ++i) qx::putU16(w + 2 * i, time[i]);
  qx::putU16(w + 12, qx::getU16(header));
  putDevice(w + 14, header + 2, 40, codePage);
  std::memcpy(w + 54, header + 82, 40);
}

uint32_t wirePointOf(const uint8_t* p, uint8_t* w, UINT codePage) {
  const uint32_t unit = qx::getU32(p + 192), direction = qx::getU32(p + 172), window = qx::getU32(p + 180);
  // All three codes are checked before w is written, so a refused point leaves it untouched; the
  // first wrong one decides the error. The limits also make the later narrowing to 16 bits
  // lossless.
  if (unit > 2) return kErrUnit;
  if (direction > 2) return kErrDirection;
  if (window > 1) return kErrWindow;
  // Wire bytes with no counterpart in the point, such as 0 to 3 and 12 to 19, go out as zeros.
  std::memset(w, 0, kWirePointSize);
  qx::putU32(w + 4, qx::getU32(p));
  qx::putU32(w + 8, qx::getU32(p + 4));
  putDevice(w + 20, p + 8, 40, codePage);
  putDevice(w + 60, p + 88, 80, codePage);
  qx::putU16(w + 140, qx::getU16(p + 168));
  qx::putU16(w + 142, static_cast<uint16_t>(direction));
  qx::putU16(w + 146, qx::getU16(p + 176));
  qx::putU16(w + 148, static_cast<uint16_t>(window));
  qx::putU32(w + 152, qx::getU32(p + 184));
  qx::putU16(w + 160, static_cast<uint16_t>(unit));
  qx::putU16(w + 162, qx::getU16(p + 188));
  return 0;
}

bool measurementOf(std::span<const uint8_t> reply, uint8_t* rec, UINT codePage) {
  if (reply.size() < kWireMeasurementHeaderSize) return false;
  const uint8_t* m = reply.data();
  const uint16_t k = qx::getU16(m + 118);
  // K comes from the device, so the reply must really hold the blocks it claims: K = 2 needs 162 +
  // 32768 = 32930 bytes. This is what lets GetRouteData pass the buffer on as the block.
  if (reply.size() < kWireMeasurementHeaderSize + k * kBlockBytes) return false;
  const uint16_t c1 = qx::getU16(m + 100), c2 = qx::getU16(m + 106), c3 = qx::getU16(m + 116);
  // Refused before rec is written, so on false the caller's record is unchanged.
  if (qx::getU16(m + 2) != 0 || c1 > 2 || c2 > 1 || c3 > 2) return false;
  std::memset(rec, 0, kRecordSize);
  qx::putU16(rec, qx::getU16(m));
  qx::putU32(rec + 8, qx::getU32(m + 4));
  qx::putU32(rec + 12, qx::getU32(m + 8));
  putWide(rec + 16, m + 20, 40, codePage);
  putWide(rec + 96, m + 60, 40, codePage);
  qx::putU32(rec + 176, c1);
  qx::putU16(rec + 180, qx::getU16(m + 104));
  qx::putU32(rec + 184, c2);
  qx::putU32(rec + 188, qx::getU32(m + 108));
  qx::putU32(rec + 192, c3);
  const uint64_t ft = fileTimeOf(m + 120);
  qx::putU32(rec + 196, static_cast<uint32_t>(ft));
  qx::putU32(rec + 200, static_cast<uint32_t>(ft >> 32));
  qx::putU16(rec + 204, qx::getU16(m + 132));
  qx::putU32(rec + 208, qx::getU32(m + 136));
  // GetRouteData reads K back from here for its byte total and to decide whether a block is handed
  // over.
  qx::putU32(rec + kBlockCountAt, k);
  return true;
}

}  // namespace drk2x0drv
