// DRK740_Driver_Impl: the six operations of the collector adapter over the commands of the
// analyzer (30 device information, 31 route header, 32 route point, 33 measurement, 4 delete).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "drk740drv.h"
#include "qx/bytes.h"
#include "qx/comobject.h"
#include "qxframework.h"

namespace drk740drv {

namespace {

// Route numbers, measurement indexes and counts travel in these commands as 16-bit little-endian
// words. Each command goes through Link::send, which sets the error object itself, so the methods
// below hand a link failure straight back and use systemFailure for their own.
constexpr uint8_t kCmdDeviceInfo = 30, kCmdRouteHeader = 31, kCmdRoutePoint = 32, kCmdMeasurement = 33,
                  kCmdDeleteRoute = 4;
constexpr DWORD kShortWaitMs = 10000, kLoadWaitMs = 30000;
// The slot table fills the device block exactly to its end: 90 + 100 × 86 = 8690 bytes.
constexpr size_t kSlotCountAt = 86, kSlotsAt = 90, kMaxSlots = 100;
// A reply of this length has no measurement for its index. It is below the 504-byte measurement
// header, so it must be tested before the short-data check or it would become an error record.
constexpr size_t kEmptyMeasurement = 416;

HRESULT systemFailure(HRESULT hr) {
  setError(hr, kMsgNone);
  return hr;
}

// The two version words as the device means them: it sends each value in the high byte.
void normaliseVersions(uint8_t* info) {
  // The high byte of the little-endian word becomes the whole value: bytes 00 05, read as 0x0500,
  // turn into 5. Run it once per reply, because a second pass would find a zero high byte and give
  // 0.
  qx::putU16(info + 60, info[61]);
  qx::putU16(info + 62, info[63]);
}

// Adapter between the COM interfaces and one Link. Replies lie in the link's buffer and last until
// the next send, so each method copies what it needs into a data object first.
class Driver final : public qx::ComObject<Driver, IDRK740_Driver, IDRK740_DriverLocaleID>, CountedObject {
 public:
  // The cap keeps each index within the 16 bits of the request and lets the loop in GetRouteData,
  // which runs while m <= lastIndex_, come to an end.
  Driver(std::shared_ptr<BridgeList> bridges, const LinkTiming& timing, uint32_t lastIndex)
      : link_(std::move(bridges), timing), lastIndex_(std::min<uint32_t>(lastIndex, 0xFFFF)) {}

  // Opens the link, reads the device block and compares its identity with the caller's. A
  // different device is not a failure: the result is S_FALSE, with the link open and the device
  // data delivered.
  HRESULT Connect(LONG serial, SHORT hw, SHORT sw, REFIID riid, void** ppv) override {
    if (!ppv) return systemFailure(E_INVALIDARG);
    *ppv = nullptr;
    link_.close();
    LinkResult r = link_.open();
    size_t n = 0;
    if (SUCCEEDED(r.hr)) r = deviceInfo(&n);
    if (FAILED(r.hr)) {
      link_.close();
      return r.hr;
    }
    uint8_t* info = const_cast<uint8_t*>(link_.reply());
    const uint32_t ser = qx::getU32(info + 56);
    const uint16_t hwv = qx::getU16(info + 60), swv = qx::getU16(info + 62);
    std::printf("ser=%d, hw=%d, sw=%d\n", static_cast<int>(ser), static_cast<int>(hwv), static_cast<int>(swv));
    std::fflush(stdout);
    // Any failure here, an unsupported riid included, closes the link and is reported as E_FAIL,
    // whereas GetDeviceInfo passes the code on and leaves the link open.
    if (FAILED(buildDeviceData(info, riid, ppv))) {
      link_.close();
      return systemFailure(E_FAIL);
    }
    // The signed arguments are compared by their bits, so hw = -1 matches a device word of 0xFFFF.
    const bool same =
        ser == static_cast<uint32_t>(serial) && hwv == static_cast<uint16_t>(hw) && swv == static_cast<uint16_t>(sw);
    return same ? S_OK : S_FALSE;
  }

  HRESULT GetDeviceInfo(REFIID riid, void** ppv) override {
    if (!ppv) return systemFailure(E_INVALIDARG);
    *ppv = nullptr;
    size_t n = 0;
    LinkResult r = deviceInfo(&n);
    if (FAILED(r.hr)) return r.hr;
    HRESULT hr = buildDeviceData(link_.reply(), riid, ppv);
    return FAILED(hr) ? systemFailure(hr) : S_OK;
  }

  // Sends the header first, then one command per 416-byte point. The first failing command ends
  // the load, and the points sent before it are not taken back.
  HRESULT LoadRoute(IUnknown* route) override {
    if (!route) return systemFailure(E_INVALIDARG);
    qx::ComPtr<IDRK740_RouteData> data;
    if (FAILED(route->QueryInterface(IID_IDRK740_RouteData, data.put_void()))) return systemFailure(E_INVALIDARG);
    const BYTE* held = data->GetHeader();
    const ULONG count = data->GetCount();
    // The header counts the points in 16 bits; more would be announced as another number.
    if (count > 0xFFFF) return systemFailure(E_INVALIDARG);
    // Layout of the 96 bytes: six clock words at 0, a word at 12, the name at 14 to 53, 40 bytes
    // at 54 and the point count at 94. Without a held header the parts between clock and count
    // stay zero.
    uint8_t header[kRouteHeaderSize] = {};
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    // The year is sent as its offset from 2000: for 2024 tm_year is 124, which gives 24.
    const int fields[6] = {t.tm_year + 1900 - 2000, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
    for (int i = 0; i < 6; ++i) qx::putU16(header + 2 * i, static_cast<uint16_t>(fields[i]));
    if (held) {
      // Copying starts at byte 12 because the first 12 bytes carry the present local time, not the
      // time stored in the route object.
      std::memcpy(header + 12, held + 12, 2);
      std::memcpy(header + 14, held + 14, 39);  // the name, at most 39 characters and its zero
      std::memcpy(header + 54, held + 54, 40);
    }
    qx::putU16(header + 94, static_cast<uint16_t>(count));
    size_t n = 0;
    LinkResult r = link_.send(kCmdRouteHeader, header, kLoadWaitMs, &n);
    if (FAILED(r.hr)) return r.hr;
    for (ULONG i = 0; i < count; ++i) {
      const BYTE* records = data->GetRecords();
      if (!records) break;
      r = link_.send(kCmdRoutePoint, std::span<const uint8_t>(records + size_t{i} * kPointSize, kPointSize),
                     kLoadWaitMs, &n);
      if (FAILED(r.hr)) return r.hr;
    }
    return S_OK;
  }

  // The index is sent as its 16 bits, so -1 goes out as 0xFFFF, the number buildDeviceData gives
  // to its extra entry.
  HRESULT DeleteRoute(SHORT index) override {
    uint8_t payload[2];
    qx::putU16(payload, static_cast<uint16_t>(index));
    size_t n = 0;
    return link_.send(kCmdDeleteRoute, payload, kShortWaitMs, &n).hr;
  }

  // Asks for index 0, 1, 2 and so on until the device answers with status -1, which is the normal
  // end of the list. Statuses -2 and -3 and malformed sizes become error records and the loop goes
  // on; any other link failure ends the call and drops what was collected.
  HRESULT GetRouteData(SHORT route, LONG mode, REFIID riid, void** ppv) override {
    if (!ppv) return systemFailure(E_INVALIDARG);
    *ppv = nullptr;
    qx::ComPtr<IDRK740_RouteDataPoints> data = makeMeasurements();
    if (!data) return systemFailure(E_OUTOFMEMORY);
    for (uint32_t m = 0; m <= lastIndex_; ++m) {
      uint8_t record[kRecordSize] = {};
      uint8_t payload[4];
      qx::putU16(payload, static_cast<uint16_t>(route));
      qx::putU16(payload + 2, static_cast<uint16_t>(m));
      size_t n = 0;
      const LinkResult r = link_.send(kCmdMeasurement, payload, kShortWaitMs, &n);
      // The status must be tested along with the code, since a CRC failure is also kBadData but
      // has status 0. If index 0 already ends the list, the caller gets an empty object and S_OK.
      if (r.hr == kBadData && r.status == -1) {
        const HRESULT hr = data->QueryInterface(riid, ppv);
        return FAILED(hr) ? systemFailure(hr) : S_OK;
      }
      if (r.hr == kBadData && (r.status == -2 || r.status == -3)) {
        HRESULT hr = addError(data.get(), m, r.hr, r.message);
        if (FAILED(hr)) return systemFailure(hr);
        continue;
      }
      if (FAILED(r.hr)) return r.hr;
      if (n == kEmptyMeasurement) continue;
      const uint8_t* reply = link_.reply();
      if (n < kMeasurementHeaderSize) {
        HRESULT hr = addError(data.get(), m, kBadData, kMsgShortData);
        if (FAILED(hr)) return systemFailure(hr);
        continue;
      }
      std::memcpy(record, reply, kMeasurementHeaderSize);
      // Mode 1 leaves out measurements with a 1 in either word. This comes before the size check,
      // so a skipped measurement yields no error record.
      if (mode == 1 && (qx::getU16(reply + 436) == 1 || qx::getU16(reply + 438) == 1)) continue;
      // The device's channel word is one less than the number of channels. The 64-bit arithmetic
      // keeps the largest product, 65536 × 65535 × 32768, from overflowing.
      const uint64_t c = uint64_t{qx::getU16(reply + 4)} + 1, b = qx::getU16(reply + 414),
                     values = qx::getU32(reply + kValueCountAt);
      const uint64_t channelBytes = c * b * kBlockBytes;
      // Two channels of one block and three values need 504 + 65536 + 12 = 66052 bytes. A channel
      // count of 65536 is refused because it would be stored as 0 in the 16-bit field.
      if (n != kMeasurementHeaderSize + channelBytes + values * 4 || c > 0xFFFF) {
        HRESULT hr = addError(data.get(), m, kBadData, kMsgShortData);
        if (FAILED(hr)) return systemFailure(hr);
        continue;
      }
      // These two words lie behind the 504 copied bytes, and addMeasurement takes the block sizes
      // from them, so they must be set before the call.
      qx::putU16(record + kChannelsAt, static_cast<uint16_t>(c));
      qx::putU16(record + kBlocksAt, static_cast<uint16_t>(b));
      const uint8_t* blocks = reply + kMeasurementHeaderSize;
      HRESULT hr = addMeasurement(data.get(), record, blocks, values ? blocks + channelBytes : nullptr);
      if (FAILED(hr)) return systemFailure(hr);
    }
    // Every index answered without the device ever ending the list.
    setError(kBadData, kMsgShortData);
    return kBadData;
  }

  HRESULT Disconnect() override {
    link_.close();
    return S_OK;
  }

  HRESULT SetLocaleID(LONG lang) override {
    setLanguage(static_cast<LANGID>(lang & 0xFFFF));
    return S_OK;
  }

 private:
  // Command 30; the reply must hold the whole device block.
  LinkResult deviceInfo(size_t* n) {
    LinkResult r = link_.send(kCmdDeviceInfo, {}, kShortWaitMs, n);
    if (FAILED(r.hr)) return r;
    if (*n < kDeviceInfoSize) {
      setError(kBadData, kMsgShortData);
      return {kBadData, 0, kMsgShortData};
    }
    // The words are corrected in the link's buffer itself, so both callers read the corrected
    // versions through reply().
    normaliseVersions(const_cast<uint8_t*>(link_.reply()));
    return r;
  }

  // Adds a record that has only an index, a code and a text. Its size fields stay zero, which is
  // why no blocks or values are passed.
  static HRESULT addError(IDRK740_RouteDataPoints* data, uint32_t m, HRESULT code, int message) {
    uint8_t record[kRecordSize] = {};
    qx::putU16(record, static_cast<uint16_t>(m));
    qx::putU32(record + kErrorCodeAt, static_cast<uint32_t>(code));
    const std::string text = qx::fw::DeviceTextFromWide(messageText(message), kErrorTextSize - 1);
    std::memcpy(record + kErrorTextAt, text.data(), text.size());
    return addMeasurement(data, record, nullptr, nullptr);
  }

  static HRESULT buildDeviceData(const uint8_t* info, REFIID riid, void** ppv) {
    qx::ComPtr<IDRK740_DeviceData> d = makeDeviceData();
    if (!d) return E_OUTOFMEMORY;
    IDRK740_DeviceData* data = d.get();
    std::memcpy(data->GetHeader(), info, kDeviceInfoSize);
    // The count is read as signed and clamped: 0xFFFF is -1 and gives 0 slots, 300 gives 100, so
    // the copy below stays within the device block.
    const int16_t slots = static_cast<int16_t>(qx::getU16(info + kSlotCountAt));
    const size_t used = slots < 0 ? 0 : std::min<size_t>(static_cast<size_t>(slots), kMaxSlots);
    for (size_t i = 0; i < used; ++i) {
      DRK740_RouteEntryRec entry;
      std::memcpy(entry.bytes, info + kSlotsAt + i * kEntrySize, kEntrySize);
      if (qx::getU16(entry.bytes + 82) == 0) continue;
      HRESULT hr = data->Add(entry);
      if (FAILED(hr)) return hr;
    }
    // One more entry, numbered 0xFFFF, follows the device's routes. Its words at 82 and 84 come
    // from bytes 78 and 80 of the device block, and it is added even when the word at 82 is zero,
    // unlike the slots above.
    DRK740_RouteEntryRec out{};
    qx::putU16(out.bytes, 0xFFFF);
    const std::string name = qx::fw::DeviceTextFromWide(messageText(kMsgOutOfRoute), 39);
    std::memcpy(out.bytes + 2, name.data(), name.size());
    std::memcpy(out.bytes + 82, info + 78, 2);
    std::memcpy(out.bytes + 84, info + 80, 2);
    HRESULT hr = data->Add(out);
    return FAILED(hr) ? hr : data->QueryInterface(riid, ppv);
  }

  Link link_;
  uint32_t lastIndex_;
};

}  // namespace

HRESULT createDriver(std::shared_ptr<BridgeList> bridges, const LinkTiming& timing, IDRK740_Driver** out,
                     uint32_t lastIndex) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // detach() hands the one reference to the caller, who must release it. Failures here return a
  // code without setting an error object.
  qx::ComPtr<Driver> d = qx::makeObject<Driver>(std::move(bridges), timing, lastIndex);
  if (!d) return E_OUTOFMEMORY;
  *out = d.detach();
  return S_OK;
}

}  // namespace drk740drv
