/*
 * Drives one portable device through the driver that matches its type and hands the results out
 * through a converter supplied by the caller. Initialize reads the type, registers the converter
 * and creates the driver. Connect then fills state_, the device data that LoadRoute and
 * GetRouteData need; DeleteRoute and LoadRoute drop it before they send the device a command and
 * read it again afterwards. GetRouteData leaves a data control in control_, which one
 * WriteRouteData or WriteOutRouteData call uses up. The driver's or the adapter's error text is
 * saved around converter calls, so the caller sees that text with the result.
 */
#include "adapter.h"

#include <atomic>
#include <mutex>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/datefmt.h"
#include "qx/marshal.h"
#include "qxfw/registry.h"

namespace fuadapter {

namespace {

// Raised in the adapter's constructor and lowered in its destructor; the module information
// publishes it through LiveObjects.
std::atomic<LONG> g_liveObjects{0};

constexpr HRESULT kDeviceWarning = qx::portdev::kDeviceWarning;

// Offsets in the collector's records.
constexpr size_t kSettingsHwVersionAt = 0;  // low half of CollectorVersion
constexpr size_t kSettingsSerialAt = 4;     // CollectorSerNum
constexpr size_t kSettingsSwVersionAt = 8;  // low half of SoftVer0
constexpr size_t kDescriptionTypeAt = 4;    // CollectorType
// Offsets in the drivers' device records and route table entries.
constexpr size_t kDrk740MaxRoutesAt = 86, kDrk740MarkerAt = 42;
constexpr size_t kDrk2x0MaxRoutesAt = 102, kDrk2x0OccupiedAt = 2, kDrk2x0MarkerAt = 84;
// The value getU32 yields for the four marker characters in memory order: bytes 40 51 58 23 become
// 0x23585140, so one integer comparison replaces a string comparison.
constexpr uint32_t kRouteMarker = '@' | 'Q' << 8 | 'X' << 16 | static_cast<uint32_t>('#') << 24;  // "@QX#"

// Reads low byte first, one byte at a time, so the record needs no alignment: bytes 05 01 give
// 0x0105, 261. There is no length check; the caller must know that at + 1 lies inside the record.
uint16_t getU16(const BYTE* p, size_t at) { return static_cast<uint16_t>(p[at] | p[at + 1] << 8); }
// Starts at the highest byte and shifts down to the lowest: bytes 04 03 02 01 give 0x01020304. As
// with getU16, the caller answers for the bounds.
uint32_t getU32(const BYTE* p, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | p[at + i];
  return v;
}

// The lock guards both fields. The flag is needed besides the language because 0 is a valid stored
// result, meaning that no language is configured.
struct Settings {
  std::mutex lock;
  bool read = false;
  LANGID language = 0;
};
// A function-local static is built on first use, and the language guarantees that concurrent first
// calls build it once.
Settings& settings() {
  static Settings s;
  return s;
}

// The thread's error information, taken after the driver's work and put back before returning,
// so that the converter's calls in between cannot replace what the driver or the adapter said.
class SavedErrorInfo {
 public:
  // GetErrorInfo removes the object from the thread and answers S_FALSE when there is none. That
  // counts as taken with a null pointer, so "no error information" is remembered as well.
  void take() {
    info_.reset();
    taken_ = SUCCEEDED(GetErrorInfo(0, info_.put()));
  }
  // With a null pointer this clears the thread's error information, which wipes out whatever the
  // converter set after a driver call that left none.
  void putBack() {
    if (taken_) SetErrorInfo(0, info_.get());
  }

 private:
  qx::ComPtr<IErrorInfo> info_;
  bool taken_ = false;
};

// A new error object with the adapter's text as the thread's error information; failures are
// ignored (the caller's result stands).
void setDescription(UINT id, const long* number = nullptr) {
  qx::ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.put())) || !create) return;
  std::u16string text = AdapterText(id, ConfiguredLanguage());
  // Only texts that carry a number go through the formatter; for the others a percent sign in the
  // string table stays as it is.
  if (number) text = FormatNumber(text, *number);
  create->SetDescription(text.data());
  qx::ComPtr<IErrorInfo> info;
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.put_void()))) SetErrorInfo(0, info.get());
}

HRESULT globalTable(qx::ComPtr<IGlobalInterfaceTable>& git) {
  return CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                          git.put_void());
}

// The entry count of a device's route object reached through interface T.
template <class T>
HRESULT countThrough(IUnknown* object, REFIID iid, ULONG& count) {
  // On a failed query the count is left alone, so the callers set it to 0 first.
  qx::ComPtr<T> r;
  HRESULT hr = object->QueryInterface(iid, r.put_void());
  if (FAILED(hr)) return hr;
  count = r->GetCount();
  return S_OK;
}

}  // namespace

// ---- Settings and texts ----

void ReadSettings() {
  // Reads again even if a language is already stored; later calls of ConfiguredLanguage then see
  // the new value. The lock is held during the read so that a concurrent first read cannot
  // interleave with it.
  Settings& s = settings();
  std::lock_guard lock(s.lock);
  s.language = qx::fw::ReadResourceDllSettings().language;
  s.read = true;
}

LANGID ConfiguredLanguage() {
  Settings& s = settings();
  LANGID lang = 0;
  {
    std::lock_guard lock(s.lock);
    if (!s.read) {
      s.language = qx::fw::ReadResourceDllSettings().language;
      s.read = true;
    }
    lang = s.language;
  }
  // The fallback is not stored, so the user's locale is asked for at each call while nothing is
  // configured. The cast keeps the low 16 bits of the locale id, which hold the language:
  // 0x00000409 gives 1033.
  return lang ? lang : static_cast<LANGID>(GetUserDefaultLCID());
}

std::u16string AdapterText(UINT id, LANGID language) {
  // The string table is the library's resource library, FieldUnitsAdapter.qxres.
  const TResLoader loader("FieldUnitsAdapter.dll", language);
  // Copied into a string of its own because the loader ends with this function.
  return std::u16string(loader.w(id).view());
}

// One pass over the text: "at most %d routes (100%%)" with 5 gives "at most 5 routes (100%)".
// Characters that form no known conversion are copied unchanged, so a malformed text still comes
// out readable.
std::u16string FormatNumber(std::u16string_view format, long number) {
  std::u16string out;
  bool done = false;
  for (size_t i = 0; i < format.size(); ++i) {
    // A percent sign at the very end has no following character to look at and is copied like
    // ordinary text.
    if (format[i] != u'%' || i + 1 == format.size()) {
      out.push_back(format[i]);
      continue;
    }
    const char16_t c = format[i + 1];
    if (c == u'%') {
      out.push_back(u'%');
      ++i;
    } else if (!done && (c == u'd' || c == u'u' || c == u'i')) {
      for (char ch : std::to_string(c == u'u' ? static_cast<long>(static_cast<unsigned long>(number)) : number))
        out.push_back(static_cast<char16_t>(ch));
      // There is one number to give, so later conversions stay literal: "%d of %d" with 5 becomes
      // "5 of %d".
      done = true;
      ++i;
    } else {
      // Copies only the percent sign; the character after it is handled by the next pass of the
      // loop.
      out.push_back(format[i]);
    }
  }
  return out;
}

// ---- Adapter ----

QXPL_PortDev_Adapter::QXPL_PortDev_Adapter(IUnknown* outer) : Aggregatable(outer) {
  g_liveObjects.fetch_add(1, std::memory_order_relaxed);
}

// The partners are released while this object still counts as alive, so the count cannot reach
// zero while the adapter is still calling into them.
QXPL_PortDev_Adapter::~QXPL_PortDev_Adapter() {
  releasePartners();
  g_liveObjects.fetch_sub(1, std::memory_order_acq_rel);
}

// Shared by the destructor and a repeated Initialize. It ends with type_ at 0, which knownType
// refuses, so a failed Initialize cannot leave the previous device's type behind.
void QXPL_PortDev_Adapter::releasePartners() {
  state_.reset();
  control_.reset();
  drk740_.reset();
  drk2x0_.reset();
  // The table holds its own reference to the converter until the cookie is revoked; without this
  // the converter would outlive the adapter. Cookie 0 stands for "nothing registered".
  if (cookie_) {
    qx::ComPtr<IGlobalInterfaceTable> git;
    if (SUCCEEDED(globalTable(git))) git->RevokeInterfaceFromGlobal(cookie_);
    cookie_ = 0;
  }
  devData_.reset();
  type_ = 0;
}

// Gets a pointer that is valid in the calling thread's apartment. That is why the converter is
// kept as a cookie and not as a member pointer, and why the result should not be stored beyond the
// call.
HRESULT QXPL_PortDev_Adapter::converter(qx::ComPtr<IQXPLPortableDev_Converter>& out) {
  out.reset();
  if (!cookie_) return E_POINTER;
  qx::ComPtr<IGlobalInterfaceTable> git;
  HRESULT hr = globalTable(git);
  if (FAILED(hr)) return hr;
  hr = git->GetInterfaceFromGlobal(cookie_, IID_IQXPLPortableDev_Converter, out.put_void());
  if (SUCCEEDED(hr) && !out) hr = E_POINTER;
  return hr;
}

// Expects state_ to be set. The converter answers with a plain IUnknown, and the interface the
// caller asked for is queried from it; a success without an object is turned into E_POINTER.
HRESULT QXPL_PortDev_Adapter::convertState(IQXPLPortableDev_Converter* conv, REFIID riid, void** ppvObject) {
  qx::ComPtr<IUnknown> info;
  HRESULT hr = conv->ConvertDeviceInfo(state_.get(), info.put());
  if (FAILED(hr)) return hr;
  if (!info) return E_POINTER;
  return info->QueryInterface(riid, ppvObject);
}

// Binds in a fixed order: device data, converter, type, driver, driver language. A failure part
// way keeps what is already bound, and the next Initialize or the destructor releases it.
HRESULT QXPL_PortDev_Adapter::Initialize(IUnknown* pDevInfo, IUnknown* pConverter) {
  if (!pDevInfo || !pConverter) return E_INVALIDARG;
  // A second Initialize starts from nothing: what the first one bound is let go first.
  releasePartners();
  HRESULT hr = pDevInfo->QueryInterface(IID_IQXPLPortableDevData, devData_.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IQXPLPortableDev_Converter> conv;
  hr = pConverter->QueryInterface(IID_IQXPLPortableDev_Converter, conv.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IGlobalInterfaceTable> git;
  hr = globalTable(git);
  if (FAILED(hr)) return hr;
  DWORD cookie = 0;
  hr = git->RegisterInterfaceInGlobal(conv.get(), IID_IQXPLPortableDev_Converter, &cookie);
  if (FAILED(hr)) return hr;
  cookie_ = cookie;
  // From here on the table's reference keeps the converter alive.
  conv.reset();

  BYTE* description = nullptr;
  hr = devData_->GetDescription(&description);
  if (FAILED(hr)) return hr;
  if (!description) return E_POINTER;
  // Stored before a driver is chosen, so it can be read back even when no driver exists for it.
  type_ = getU32(description, kDescriptionTypeAt);

  const LONG language = ConfiguredLanguage();
  if (type_ == kTypeDrk740) {
    hr = CoCreateInstance(CLSID_DRK740_Driver, nullptr, CLSCTX_ALL, IID_IDRK740_Driver, drk740_.put_void());
    if (FAILED(hr)) return hr;
    qx::ComPtr<IDRK740_DriverLocaleID> locale;
    hr = drk740_->QueryInterface(IID_IDRK740_DriverLocaleID, locale.put_void());
    // The language call decides the result of Initialize: if it fails, the caller gets that
    // failure although the driver has been created.
    return FAILED(hr) ? hr : locale->SetLocaleID(language);
  }
  if (type_ == kTypeDrk210 || type_ == kTypeDrk220) {
    const CLSID& clsid = type_ == kTypeDrk210 ? CLSID_DRK210_Driver : CLSID_DRK220_Driver;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDRK2X0_Driver, drk2x0_.put_void());
    if (FAILED(hr)) return hr;
    qx::ComPtr<IDRK2X0_DriverLocaleID> locale;
    hr = drk2x0_->QueryInterface(IID_IDRK2X0_DriverLocaleID, locale.put_void());
    return FAILED(hr) ? hr : locale->SetLocaleID(language);
  }
  return E_INVALIDARG;  // the type stays stored
}

// Passes the serial number and versions from the collector's settings to the driver. S_OK and
// S_FALSE both lead to a converted description of the device that was found, and the driver's own
// code is returned, so the caller can tell the two apart.
HRESULT QXPL_PortDev_Adapter::Connect(REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_INVALIDARG;
  *ppvObject = nullptr;
  if (!knownType() || !devData_) return E_UNEXPECTED;
  BYTE* s = nullptr;
  HRESULT hr = devData_->GetSettings(&s);
  if (FAILED(hr)) return hr;
  if (!s) return E_POINTER;
  // Dropped before the driver is asked, so a failed Connect cannot leave the data of an earlier
  // device for LoadRoute to check against.
  state_.reset();
  const auto serial = static_cast<LONG>(getU32(s, kSettingsSerialAt));
  // The casts keep the 16 bits and change only their reading: 0xFFFF is passed as -1.
  const auto hw = static_cast<SHORT>(getU16(s, kSettingsHwVersionAt));
  const auto sw = static_cast<SHORT>(getU16(s, kSettingsSwVersionAt));
  const HRESULT result =
      withDriver([&](auto* d) { return d->Connect(serial, hw, sw, IID_IUnknown, state_.put_void()); });
  // Nothing has touched the thread's error information since the driver returned, so it needs no
  // saving on this path.
  if (FAILED(result)) return result;
  SavedErrorInfo saved;
  saved.take();
  if (result != S_OK && result != S_FALSE) {
    saved.putBack();
    return result;
  }
  qx::ComPtr<IQXPLPortableDev_Converter> conv;
  hr = converter(conv);
  // Failures of the converter return without putBack, so the error information that goes with them
  // is the converter's.
  if (FAILED(hr)) return hr;
  hr = convertState(conv.get(), riid, ppvObject);
  if (FAILED(hr)) return hr;
  saved.putBack();
  return result;
}

// Unlike LoadRoute it needs no earlier device state, only a driver. After success or a device
// warning the device is read again and described, so the caller sees its present content.
HRESULT QXPL_PortDev_Adapter::DeleteRoute(USHORT wRouteNumber, REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_INVALIDARG;
  *ppvObject = nullptr;
  if (!knownType()) return E_UNEXPECTED;
  state_.reset();
  // The caller counts routes from 1, the driver from 0: route 3 is index 2, and route 0 becomes
  // -1.
  const auto index = static_cast<SHORT>(wRouteNumber - 1);
  const HRESULT result = withDriver([&](auto* d) { return d->DeleteRoute(index); });
  if (result == S_OK || result == kDeviceWarning) {
    HRESULT hr = withDriver([&](auto* d) { return d->GetDeviceInfo(IID_IUnknown, state_.put_void()); });
    // state_ is empty at this point, so LoadRoute and GetRouteData answer E_UNEXPECTED until a
    // later call reads the device again.
    if (FAILED(hr)) return hr;
  }
  SavedErrorInfo saved;
  saved.take();
  if (result != S_OK && result != kDeviceWarning) {
    saved.putBack();
    return result;
  }
  qx::ComPtr<IQXPLPortableDev_Converter> conv;
  HRESULT hr = converter(conv);
  if (FAILED(hr)) return hr;
  hr = convertState(conv.get(), riid, ppvObject);
  if (FAILED(hr)) return hr;
  saved.putBack();
  return result;
}

// Compares the routes in state_ with the maximum in the device header. The DRK-740 counts each
// entry of its table, the DRK-2X0 only the entries whose occupied field is not zero. Needs state_
// and a known type, which LoadRoute checks first.
HRESULT QXPL_PortDev_Adapter::routeLimit(bool& reached, long& maximum) {
  reached = false;
  maximum = 0;
  ULONG count = 0;
  if (type_ == kTypeDrk740) {
    qx::ComPtr<IDRK740_DeviceData> data;
    HRESULT hr = state_->QueryInterface(IID_IDRK740_DeviceData, data.put_void());
    if (FAILED(hr)) return hr;
    const BYTE* header = data->GetHeader();
    if (!header) return E_POINTER;
    count = data->GetCount();
    // Read as a signed value here, while the DRK-2X0 field below is read as unsigned.
    maximum = static_cast<int16_t>(getU16(header, kDrk740MaxRoutesAt));
  } else {
    qx::ComPtr<IDRK2X0_DeviceData> data;
    HRESULT hr = state_->QueryInterface(IID_IDRK2X0_DeviceData, data.put_void());
    if (FAILED(hr)) return hr;
    const BYTE* header = data->GetHeader();
    if (!header) return E_POINTER;
    // Without a table the count stays 0.
    if (const BYTE* entries = data->GetRecords()) {
      for (ULONG i = 0, n = data->GetCount(); i < n; ++i)
        if (getU16(entries + i * qx::portdev::kDrk2x0RouteEntrySize, kDrk2x0OccupiedAt) != 0) ++count;
    }
    maximum = getU16(header, kDrk2x0MaxRoutesAt);
  }
  // A device holding its maximum still takes the route: only a count above it stops here.
  reached = static_cast<long>(count) > maximum;
  return S_OK;
}

HRESULT QXPL_PortDev_Adapter::pointCount(IUnknown* route, ULONG& count) {
  count = 0;
  if (!route) return E_POINTER;
  if (type_ == kTypeDrk740) return countThrough<IDRK740_RouteData>(route, IID_IDRK740_RouteData, count);
  return countThrough<IDRK2X0_RouteData>(route, IID_IDRK2X0_RouteData, count);
}

// Checks the route limit, converts the route, refuses an empty one, sends it and reads the device
// again. Refusals on the way become a device warning with a text, and the caller still receives a
// device description with it.
HRESULT QXPL_PortDev_Adapter::LoadRoute(IUnknown* pRoute, REFIID riid, void** ppvObject) {
  if (!pRoute || !ppvObject) return E_INVALIDARG;
  *ppvObject = nullptr;
  // Tested before the state, so an adapter without a converter answers E_POINTER and not
  // E_UNEXPECTED.
  if (!cookie_) return E_POINTER;
  // Without a device state (no successful Connect, or an operation that could not read the
  // device again) there is nothing to check the route limit against.
  if (!state_ || !knownType()) return E_UNEXPECTED;
  qx::ComPtr<IQXPLPortableDev_Converter> conv;
  HRESULT hr = converter(conv);
  if (FAILED(hr)) return hr;

  bool reached = false;
  long maximum = 0;
  hr = routeLimit(reached, maximum);
  if (FAILED(hr)) return hr;
  HRESULT result = S_OK;
  if (reached) {
    setDescription(kTextRouteLimit, &maximum);
    result = kDeviceWarning;  // the device state is kept
  } else {
    // From here the old data may no longer match the device. The returns below that skip the
    // reread therefore leave no state instead of an outdated one.
    state_.reset();
    qx::ComPtr<IUnknown> route;
    if (FAILED(conv->GetRouteInfo(pRoute, route.put()))) {
      result = kDeviceWarning;  // the converter said why
    } else {
      ULONG points = 0;
      hr = pointCount(route.get(), points);
      if (FAILED(hr)) return hr;
      if (points == 0) {
        setDescription(kTextRouteEmpty);
        result = kDeviceWarning;
      } else {
        result = withDriver([&](auto* d) { return d->LoadRoute(route.get()); });
        // Replaces the driver's error text with the adapter's; other results keep what the driver
        // said.
        if (result == kDeviceWarning) setDescription(type_ == kTypeDrk740 ? kTextRefused740 : kTextRefused2x0);
      }
    }
    // The device is read again even if nothing was sent, because state_ was dropped above and the
    // description is made from it.
    if (result == S_OK || result == kDeviceWarning) {
      hr = withDriver([&](auto* d) { return d->GetDeviceInfo(IID_IUnknown, state_.put_void()); });
      if (FAILED(hr)) return hr;
    }
  }
  // Taken after the reread and before convertState, so it holds the text belonging to the result
  // and not one from the conversion.
  SavedErrorInfo saved;
  saved.take();
  if (result != S_OK && result != kDeviceWarning) {
    saved.putBack();
    return result;
  }
  hr = convertState(conv.get(), riid, ppvObject);
  if (FAILED(hr)) return hr;
  saved.putBack();
  return result;
}

// Looks for the route's index in the table of state_ and compares the first four marker bytes. An
// index that is not in the table leaves known false, which is not an error.
HRESULT QXPL_PortDev_Adapter::knownRoute(USHORT wRouteNumber, bool& known) {
  known = false;
  const auto index = static_cast<int16_t>(wRouteNumber - 1);
  const BYTE* entries = nullptr;
  ULONG count = 0;
  size_t entrySize = 0, markerAt = 0;
  // Both pointers are declared outside the branches because entries points into the object's data,
  // which must stay alive until the loop is done.
  qx::ComPtr<IDRK740_DeviceData> d740;
  qx::ComPtr<IDRK2X0_DeviceData> d2x0;
  if (type_ == kTypeDrk740) {
    HRESULT hr = state_->QueryInterface(IID_IDRK740_DeviceData, d740.put_void());
    if (FAILED(hr)) return hr;
    entries = d740->GetRecords();
    count = d740->GetCount();
    entrySize = qx::portdev::kDrk740RouteEntrySize;
    markerAt = kDrk740MarkerAt;
  } else {
    HRESULT hr = state_->QueryInterface(IID_IDRK2X0_DeviceData, d2x0.put_void());
    if (FAILED(hr)) return hr;
    entries = d2x0->GetRecords();
    count = d2x0->GetCount();
    entrySize = qx::portdev::kDrk2x0RouteEntrySize;
    markerAt = kDrk2x0MarkerAt;
  }
  // A table of no entries is an empty one; entries counted without a table are a fault.
  if (!entries) return count ? E_FAIL : S_OK;
  // The last entry of the route's index decides.
  for (ULONG i = 0; i < count; ++i) {
    const BYTE* e = entries + i * entrySize;
    // Assigned, not accumulated: if index 2 appears first with the marker and later without it,
    // the route ends up unknown.
    if (static_cast<int16_t>(getU16(e, 0)) == index) known = getU32(e, markerAt) == kRouteMarker;
  }
  return S_OK;
}

HRESULT QXPL_PortDev_Adapter::measurementCount(IUnknown* routeData, ULONG& count) {
  count = 0;
  if (!routeData) return E_POINTER;
  if (type_ == kTypeDrk740)
    return countThrough<IDRK740_RouteDataPoints>(routeData, IID_IDRK740_RouteDataPoints, count);
  return countThrough<IDRK2X0_RouteDataPoints>(routeData, IID_IDRK2X0_RouteDataPoints, count);
}

// Reads the route from the device, picks the data control by the route's marker and lets it
// prepare up to three objects. The control stays in control_ for the write call that follows.
HRESULT QXPL_PortDev_Adapter::GetRouteData(USHORT wRouteNumber, IUnknown* pParams, REFIID riid, void** ppvObject,
                                           REFIID riidRotationFreq, void** ppvRotationFreq, REFIID riidParams,
                                           void** ppvParams) {
  if (!ppvObject) return E_INVALIDARG;
  *ppvObject = nullptr;
  if (!knownType()) return E_UNEXPECTED;
  // The route table of the device state tells whether the route is one of ours: without it
  // nothing is read.
  if (!state_) return E_UNEXPECTED;
  // Without a parameter object the driver is given mode 0.
  LONG readMode = 0;
  if (pParams) {
    qx::ComPtr<IIntScalar> mode;
    HRESULT hr = pParams->QueryInterface(IID_IIntScalar, mode.put_void());
    if (FAILED(hr)) return hr;
    readMode = static_cast<LONG>(mode->GetValue());
  }
  const auto index = static_cast<SHORT>(wRouteNumber - 1);
  qx::ComPtr<IUnknown> data;
  HRESULT hr =
      withDriver([&](auto* d) { return d->GetRouteData(index, readMode, IID_IUnknown, data.put_void()); });
  if (FAILED(hr)) return hr;
  bool known = false;
  hr = knownRoute(wRouteNumber, known);
  if (FAILED(hr)) return hr;
  ULONG measurements = 0;
  hr = measurementCount(data.get(), measurements);
  if (FAILED(hr)) return hr;
  // Leaves before the converter is involved, so no new data control is made for an empty route.
  if (measurements == 0) {
    setDescription(kTextNoMeasurements);
    return kDeviceWarning;
  }
  SavedErrorInfo saved;
  saved.take();
  qx::ComPtr<IQXPLPortableDev_Converter> conv;
  hr = converter(conv);
  if (FAILED(hr)) return hr;

  // Route 0 becomes index -1, and a table entry of that index may carry the marker too. The test
  // of the number keeps it out-of-route all the same.
  const bool routeOfOurs = wRouteNumber != 0 && known;
  qx::ComPtr<IUnknown> made;
  hr = routeOfOurs ? conv->GetRouteDataControl(made.put()) : conv->GetOutRouteDataControl(made.put());
  if (FAILED(hr)) return hr;
  if (!made) return E_POINTER;
  control_.reset();
  hr = made->QueryInterface(IID_IQXPLPortableDev_DataControl, control_.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IUnknown> first, second, third;
  hr = control_->PrepareData(data.get(), first.put(), second.put(), third.put());
  if (FAILED(hr)) return hr;
  if (!first) return E_POINTER;
  hr = first->QueryInterface(riid, ppvObject);
  if (FAILED(hr)) return hr;
  // For an out-of-route read the two extra out pointers are not written, so the caller must set
  // them beforehand if it means to look at them.
  if (routeOfOurs) {
    if (second) {
      hr = second->QueryInterface(riidRotationFreq, ppvRotationFreq);
      if (FAILED(hr)) return hr;
    }
    if (third) {
      hr = third->QueryInterface(riidParams, ppvParams);
      if (FAILED(hr)) return hr;
    }
  }
  saved.putBack();
  return S_OK;
}

// With fSave 0 the data are discarded without a write. In both cases, and also after a failed
// write, the control is released, so another write needs a new GetRouteData.
HRESULT QXPL_PortDev_Adapter::WriteRouteData(LONG fSave, IUnknown* pRotationFreq, IUnknown* pParams) {
  if (!control_) return E_POINTER;
  const HRESULT hr = fSave ? control_->WriteData(nullptr, pRotationFreq, pParams) : S_OK;
  control_.reset();
  return hr;
}

HRESULT QXPL_PortDev_Adapter::WriteOutRouteData(LONG fSave, IUnknown* pOutRoute) {
  // Checked before the control is touched: a call with a null route leaves it in place, and the
  // caller can try again.
  if (!pOutRoute) return E_INVALIDARG;
  if (!control_) return E_POINTER;
  const HRESULT hr = fSave ? control_->WriteData(pOutRoute, nullptr, nullptr) : S_OK;
  control_.reset();
  return hr;
}

// Passes on the driver's answer; state_ and control_ are left as they are.
HRESULT QXPL_PortDev_Adapter::Disconnect() {
  return withDriver([](auto* d) { return d->Disconnect(); });
}

// ---- Class table ----

HRESULT CreateAdapter(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // COM rule: an outer object may ask only for the inner IUnknown while creating, because other
  // interfaces would hand their reference counting to the outer object.
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  auto* obj = new (std::nothrow) QXPL_PortDev_Adapter(outer);
  if (!obj) return E_OUTOFMEMORY;
  IUnknown* inner = obj->innerUnknown();
  const HRESULT hr = inner->QueryInterface(riid, ppv);
  // Gives up the creation reference. After a successful query the caller's reference keeps the
  // object alive; after a failed one this destroys it.
  inner->Release();
  return hr;
}

// The acquire read pairs with the release in the destructor's decrement.
LONG LiveObjects() { return g_liveObjects.load(std::memory_order_acquire); }

namespace {

const qx::ServerClass kClasses[] = {
    {&CLSID_QXPL_PortDev_Adapter, u"QXPL.PortDev.Adapter.1", u"QXPL.PortDev.Adapter", u"QXPL_PortDev_Adapter Class",
     u"Both", &CreateAdapter},
};

const qx::ServerInfo kInfo = {
    .appId = &APPID_QXPL_PortDev_Adapter,
    .appIdName = u"Adapter",
    .moduleName = u"FieldUnitsAdapter.DLL",
    .typeLibId = &LIBID_QXPL_PortDev_AdapterLib,
    .typeLibVersion = u"1.0",
    .typeLibName = u"QXPL_PortDev_Adapter 1.0 Type Library",
    .liveObjects = &LiveObjects,
};

}  // namespace

std::span<const qx::ServerClass> serverClasses() { return kClasses; }
const qx::ServerInfo& serverInfo() { return kInfo; }

}  // namespace fuadapter
