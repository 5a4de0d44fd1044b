// DRK210_Driver_Impl and DRK220_Driver_Impl: one implementation of the six operations of the
// collector adapter over the commands of the collectors (0 device information, 1 route header,
// 2 route point or the end of the route, 3 next measurement, 4 delete route), differing only in
// the model name they look for.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "drk2x0drv.h"
#include "qx/bytes.h"
#include "qx/comobject.h"
#include "qxframework.h"

namespace drk2x0drv {

namespace {

constexpr uint8_t kCmdDeviceInfo = 0, kCmdRouteHeader = 1, kCmdRoutePoint = 2, kCmdMeasurement = 3,
                  kCmdDeleteRoute = 4;

// Sets the thread's error object before handing hr back, so a failing method can report and return
// in one expression. Results of Link::open and Link::exchange are returned without it, because the
// link has already set their text.
HRESULT fail(HRESULT hr, uint32_t code) {
  setError(code);
  return hr;
}

// The HRESULT doubles as the error code: E_INVALIDARG, 0x80070057, lies outside 0xE000xxxx, so
// errorText takes the system's text for it.
HRESULT systemFailure(HRESULT hr) { return fail(hr, static_cast<uint32_t>(hr)); }

// Whether the object is connected is recorded only by link_.isOpen(). An exact match in Connect is
// what leaves the link open; the other operations, SetLocaleID apart, refuse with E_ABORT while it
// is closed.
class Driver final : public qx::ComObject<Driver, IDRK2X0_Driver, IDRK2X0_DriverLocaleID>, CountedObject {
 public:
  Driver(std::shared_ptr<DeviceList> devices, const char* model, const ReadBound& bound)
      : link_(std::move(devices)), model_(model), bound_(bound) {}

  // A null ppv is refused before the link is touched, so that call leaves an earlier connection
  // standing; any later failure has already dropped it.
  HRESULT Connect(LONG serial, SHORT hw, SHORT sw, REFIID riid, void** ppv) override {
    if (!ppv) return systemFailure(E_INVALIDARG);
    *ppv = nullptr;
    link_.close();
    if (link_.takeList() == 0) return end(fail(kLinkFailed, kErrNoDevices));
    Reply info;
    // First pass: the collector of the model, serial number and versions.
    for (size_t n = 0;; ++n) {
      // No count is tested here: open(n) fails once n reaches the number taken by takeList(), so
      // with two collectors listed open(2) ends the pass. An open that fails earlier ends it as
      // well.
      if (FAILED(link_.open(n).hr)) break;
      if (!deviceInfo(&info)) {
        link_.close();
        continue;
      }
      const uint8_t* p = info.data.get();
      const uint32_t ser = qx::getU32(p + 40);
      const uint16_t hwv = qx::getU16(p + 44), swv = qx::getU16(p + 46);
      std::printf("num=%d model=%s ser=%d, hw=%d, sw=%d\n", static_cast<int>(n), modelOf(info).c_str(),
                  static_cast<int>(ser), static_cast<int>(hwv), static_cast<int>(swv));
      std::fflush(stdout);
      // The casts compare bit patterns, since the caller's types are signed and the reply's fields
      // are not: hw = -1 matches a version word of 0xFFFF.
      if (modelOf(info) == model_ && ser == static_cast<uint32_t>(serial) && hwv == static_cast<uint16_t>(hw) &&
          swv == static_cast<uint16_t>(sw)) {
        HRESULT hr = buildDeviceData(info.bytes(), riid, ppv);
        // A match whose data object could not be built must not leave the object looking
        // connected.
        if (FAILED(hr)) link_.close();
        return end(hr);
      }
      link_.close();
    }
    // Second pass: the model alone; the device data are given, the link is closed.
    for (size_t n = 0;; ++n) {
      if (FAILED(link_.open(n).hr)) {
        link_.close();
        return end(kLinkFailed);  // the open's text stays
      }
      if (!deviceInfo(&info)) {
        link_.close();
        continue;
      }
      if (modelOf(info) == model_) {
        HRESULT hr = buildDeviceData(info.bytes(), riid, ppv);
        // With the link closed, a GetDeviceInfo or LoadRoute after S_FALSE returns E_ABORT,
        // although the caller holds device data.
        link_.close();
        return end(FAILED(hr) ? hr : S_FALSE);
      }
      link_.close();
    }
  }

  HRESULT GetDeviceInfo(REFIID riid, void** ppv) override {
    if (!ppv) return systemFailure(E_INVALIDARG);
    *ppv = nullptr;
    if (!link_.isOpen()) return fail(E_ABORT, kErrNotConnected);
    Reply info;
    LinkResult r = link_.exchange(kCmdDeviceInfo, {}, &info);
    if (FAILED(r.hr)) return r.hr;
    if (!infoValid(info.bytes())) return fail(E_FAIL, kErrInvalidData);
    return buildDeviceData(info.bytes(), riid, ppv);
  }

  // Sends the header, one command 2 for each point, then a command 2 without payload as the end
  // mark. Each exchange waits for its reply before the next starts, and a failed one returns at
  // once.
  HRESULT LoadRoute(IUnknown* route) override {
    if (!route) return systemFailure(E_INVALIDARG);
    if (!link_.isOpen()) return fail(E_ABORT, kErrNotConnected);
    qx::ComPtr<IDRK2X0_RouteData> data;
    if (HRESULT hr = route->QueryInterface(IID_IDRK2X0_RouteData, data.put_void()); FAILED(hr))
      return systemFailure(hr);
    const UINT cp = qx::fw::DeviceCodePage();
    uint8_t held[kRouteHeaderSize] = {};
    // A route object without a header sends zeros in these fields, since held is cleared
    // beforehand.
    if (const BYTE* h = data->GetHeader()) std::memcpy(held, h, kRouteHeaderSize);
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    const uint16_t time[6] = {static_cast<uint16_t>(t.tm_year + 1900), static_cast<uint16_t>(t.tm_mon + 1),
                              static_cast<uint16_t>(t.tm_mday),        static_cast<uint16_t>(t.tm_hour),
                              static_cast<uint16_t>(t.tm_min),         static_cast<uint16_t>(t.tm_sec)};
    uint8_t header[kWireRouteHeaderSize];
    wireRouteHeaderOf(held, time, header, cp);
    LinkResult r = link_.exchange(kCmdRouteHeader, header, nullptr);
    if (FAILED(r.hr)) return r.hr;
    const ULONG count = data->GetCount();
    const BYTE* points = data->GetRecords();
    // A null record pointer counts as no points: just the header and the end mark go out.
    for (ULONG i = 0; points && i < count; ++i) {
      uint8_t wire[kWirePointSize];
      const uint32_t wrong = wirePointOf(points + size_t{i} * kPointSize, wire, cp);
      if (wrong) return fail(E_INVALIDARG, wrong);
      r = link_.exchange(kCmdRoutePoint, wire, nullptr);
      if (FAILED(r.hr)) return r.hr;
    }
    return link_.exchange(kCmdRoutePoint, {}, nullptr).hr;
  }

  HRESULT DeleteRoute(SHORT index) override {
    if (!link_.isOpen()) return fail(E_ABORT, kErrNotConnected);
    uint8_t payload[2];
    qx::putU16(payload, static_cast<uint16_t>(index));
    return link_.exchange(kCmdDeleteRoute, payload, nullptr).hr;
  }

  HRESULT GetRouteData(SHORT route, LONG mode, REFIID riid, void** ppv) override {
    if (!ppv) return systemFailure(E_INVALIDARG);
    *ppv = nullptr;
    if (!link_.isOpen()) return fail(E_ABORT, kErrNotConnected);
    if (mode != 0 && mode != 1) return systemFailure(E_INVALIDARG);
    qx::ComPtr<IDRK2X0_RouteDataPoints> data = makeMeasurements();
    if (!data) return systemFailure(E_OUTOFMEMORY);
    const UINT cp = qx::fw::DeviceCodePage();
    uint8_t payload[6];
    qx::putU16(payload, static_cast<uint16_t>(route));
    qx::putU16(payload + 4, static_cast<uint16_t>(mode));
    uint32_t taken = 0;
    // Starts at the 4 bytes ahead of the records and grows with each one: a single record with K =
    // 2 makes 4 + 224 + 32768 = 32996. The 64-bit sum cannot wrap before it is compared with a
    // bound near 2^32.
    uint64_t bytes = 4;
    for (bool first = true;; first = false) {
      // Only this word changes between requests: 1 on the first, 0 on all later ones. Route and
      // mode stay in the payload.
      qx::putU16(payload + 2, first ? 1 : 0);
      Reply reply;
      const LinkResult r = link_.exchange(kCmdMeasurement, payload, &reply);
      if (FAILED(r.hr)) return r.hr;
      // An empty reply ends the list, so a route without measurements yields S_OK and an object
      // with no records.
      if (reply.empty()) {
        HRESULT hr = data->QueryInterface(riid, ppv);
        return FAILED(hr) ? systemFailure(E_FAIL) : S_OK;
      }
      uint8_t record[kRecordSize];
      if (!measurementOf(reply.bytes(), record, cp)) return fail(E_FAIL, kErrInvalidData);
      // A collector that never sends the end of the list is stopped at the bound.
      bytes += kRecordSize + qx::getU32(record + kBlockCountAt) * kBlockBytes;
      // Checked before the record is added, so the object never grows past the bound: with 65536
      // allowed, the 65537th measurement fails. Returning releases what was collected.
      if (++taken > bound_.measurements || bytes > bound_.bytes) return fail(E_FAIL, kErrInvalidData);
      // The block is taken over where it arrived, after the 162 bytes of the measurement.
      qx::portdev::TaskBlock block;
      // measurementOf has already copied its fields into record, so the reply's memory may be
      // moved away. With K = 0 block stays empty and the reply frees its buffer at the end of this
      // turn.
      if (qx::getU32(record + kBlockCountAt)) block = std::move(reply.data);
      HRESULT hr = addMeasurement(data.get(), record, std::move(block), kWireMeasurementHeaderSize);
      if (FAILED(hr)) return systemFailure(hr);
    }
  }

  HRESULT Disconnect() override {
    if (!link_.isOpen()) return fail(E_ABORT, kErrNotConnected);
    link_.close();
    return S_OK;
  }

  HRESULT SetLocaleID(LONG lang) override {
    // The low 16 bits of a locale id are its language: 0x00010407 gives 0x0407.
    setLanguage(static_cast<LANGID>(lang & 0xFFFF));
    return S_OK;
  }

 private:
  // The end of a connect: the device list is dropped.
  HRESULT end(HRESULT hr) {
    link_.dropList();
    return hr;
  }

  // Command 0 and a reply the device data can be built from.
  bool deviceInfo(Reply* info) {
    // One Reply can serve many collectors because exchange clears it first. True guarantees at
    // least 66 bytes, which Connect relies on when it reads up to byte 47.
    if (FAILED(link_.exchange(kCmdDeviceInfo, {}, info).hr)) return false;
    if (!infoValid(info->bytes())) {
      setError(kErrInvalidData);
      return false;
    }
    return true;
  }

  static std::string modelOf(const Reply& info) {
    // The model field may fill all 40 bytes without a terminator, hence the bounded length.
    const auto* p = reinterpret_cast<const char*>(info.data.get());
    return std::string(p, strnlen(p, 40));
  }

  static HRESULT buildDeviceData(std::span<const uint8_t> info, REFIID riid, void** ppv) {
    qx::ComPtr<IDRK2X0_DeviceData> d = makeDeviceData();
    if (!d) return systemFailure(E_FAIL);
    const UINT cp = qx::fw::DeviceCodePage();
    deviceHeaderOf(info, d->GetHeader(), cp);
    const size_t routes = qx::getU16(info.data() + 64);
    for (size_t i = 0; i < routes; ++i)
      if (FAILED(d->Add(routeEntryOf(info, i, cp)))) return systemFailure(E_FAIL);
    // One entry more than the collector's routes closes the list: with R = 3 the indexes are 0, 1,
    // 2 and 0xFFFF, while the count in the device header stays 3.
    DRK2X0_RouteEntryRec out{};
    qx::putU16(out.bytes, 0xFFFF);
    qx::putU16(out.bytes + 2, 1);
    const std::u16string name = messageText(static_cast<int>(kErrOutOfRoute & 0xFFFF));
    // At most 39 units are copied, so the 40th unit of the field keeps the zero from out{} as
    // terminator.
    for (size_t i = 0; i < name.size() && i < 39; ++i) qx::putU16(out.bytes + 4 + 2 * i, name[i]);
    qx::putU16(out.bytes + 124, qx::getU16(info.data() + 62));
    if (FAILED(d->Add(out))) return systemFailure(E_FAIL);
    return FAILED(d->QueryInterface(riid, ppv)) ? systemFailure(E_FAIL) : S_OK;
  }

  Link link_;
  std::string model_;
  ReadBound bound_;
};

}  // namespace

HRESULT createDriver(std::shared_ptr<DeviceList> devices, const char* model, IDRK2X0_Driver** out,
                     const ReadBound& bound) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The new object's reference passes to the caller through detach().
  qx::ComPtr<Driver> d = qx::makeObject<Driver>(std::move(devices), model, bound);
  if (!d) return E_OUTOFMEMORY;
  *out = d.detach();
  return S_OK;
}

}  // namespace drk2x0drv
