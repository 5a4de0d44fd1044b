#include "qx/fakes/portdev.h"

#include <algorithm>
#include <cstring>

#include "qx/com.h"
#include "qx/errorinfo.h"

namespace qx::fakes {

qx::ComPtr<FakeDrk740DeviceData> FakeDrk740DeviceData::create() { return qx::makeObject<FakeDrk740DeviceData>(); }

qx::ComPtr<FakeDrk740Route> FakeDrk740Route::create() { return qx::makeObject<FakeDrk740Route>(); }

// ---- Measurements ----

namespace {
// A slot that tells whether the record has a block: 0 or 1, little-endian 32-bit.
void putFlag(BYTE* record, size_t at, bool present) {
  std::memset(record + at, 0, 4);
  record[at] = present ? 1 : 0;
}
}  // namespace

qx::ComPtr<FakeDrk740Measurements> FakeDrk740Measurements::create() {
  return qx::makeObject<FakeDrk740Measurements>();
}

void FakeDrk740Measurements::addMeasured(const DRK740_MeasurementRec& record, std::vector<std::vector<LONG>> channels,
                                         std::vector<ULONG> marks) {
  DRK740_MeasurementRec r = record;
  putFlag(r.bytes, 504, !channels.empty());
  putFlag(r.bytes, 508, !marks.empty());
  records_.push_back(r);
  blocks_.push_back(Blocks{std::move(channels), std::move(marks)});
}

HRESULT FakeDrk740Measurements::Alloc(ULONG n) {
  records_.clear();
  blocks_.clear();
  records_.reserve(n);
  return S_OK;
}

HRESULT FakeDrk740Measurements::Detach(ULONG i) {
  if (i >= records_.size()) return E_INVALIDARG;
  records_.erase(records_.begin() + i);
  blocks_.erase(blocks_.begin() + i);
  return S_OK;
}

HRESULT FakeDrk740Measurements::Add(DRK740_MeasurementRec record) {
  putFlag(record.bytes, 504, false);
  putFlag(record.bytes, 508, false);
  records_.push_back(record);
  blocks_.emplace_back();
  return S_OK;
}

HRESULT FakeDrk740Measurements::GetChannelSamples(ULONG nRecord, ULONG nChannel, const LONG** ppSamples,
                                                  ULONG* pCount) {
  if (!ppSamples || !pCount) return E_POINTER;
  *ppSamples = nullptr;
  *pCount = 0;
  if (nRecord >= records_.size() || nChannel > 1) return E_INVALIDARG;
  const auto& channels = blocks_[nRecord].channels;
  if (nChannel < channels.size() && !channels[nChannel].empty()) {
    *ppSamples = channels[nChannel].data();
    *pCount = static_cast<ULONG>(channels[nChannel].size());
  }
  return S_OK;
}

HRESULT FakeDrk740Measurements::GetTachoMarks(ULONG nRecord, const ULONG** ppMarks, ULONG* pCount) {
  if (!ppMarks || !pCount) return E_POINTER;
  *ppMarks = nullptr;
  *pCount = 0;
  if (nRecord >= records_.size()) return E_INVALIDARG;
  const auto& marks = blocks_[nRecord].marks;
  if (!marks.empty()) {
    *ppMarks = marks.data();
    *pCount = static_cast<ULONG>(marks.size());
  }
  return S_OK;
}

qx::ComPtr<FakeDrk2x0Measurements> FakeDrk2x0Measurements::create() {
  return qx::makeObject<FakeDrk2x0Measurements>();
}

void FakeDrk2x0Measurements::addMeasured(const DRK2X0_MeasurementRec& record, std::vector<USHORT> samples) {
  DRK2X0_MeasurementRec r = record;
  putFlag(r.bytes, 216, !samples.empty());
  records_.push_back(r);
  samples_.push_back(std::move(samples));
}

HRESULT FakeDrk2x0Measurements::Alloc(ULONG n) {
  records_.clear();
  samples_.clear();
  records_.reserve(n);
  return S_OK;
}

HRESULT FakeDrk2x0Measurements::Detach(ULONG i) {
  if (i >= records_.size()) return E_INVALIDARG;
  records_.erase(records_.begin() + i);
  samples_.erase(samples_.begin() + i);
  return S_OK;
}

HRESULT FakeDrk2x0Measurements::Add(DRK2X0_MeasurementRec record) {
  putFlag(record.bytes, 216, false);
  records_.push_back(record);
  samples_.emplace_back();
  return S_OK;
}

HRESULT FakeDrk2x0Measurements::GetSamples(ULONG nRecord, const USHORT** ppSamples, ULONG* pCount) {
  if (!ppSamples || !pCount) return E_POINTER;
  *ppSamples = nullptr;
  *pCount = 0;
  if (nRecord >= records_.size()) return E_INVALIDARG;
  if (!samples_[nRecord].empty()) {
    *ppSamples = samples_[nRecord].data();
    *pCount = static_cast<ULONG>(samples_[nRecord].size());
  }
  return S_OK;
}

// ---- DRK-2X0 device information and route ----

qx::ComPtr<FakeDrk2x0DeviceData> FakeDrk2x0DeviceData::create() { return qx::makeObject<FakeDrk2x0DeviceData>(); }

qx::ComPtr<FakeDrk2x0Route> FakeDrk2x0Route::create() { return qx::makeObject<FakeDrk2x0Route>(); }

namespace {
template <class T>
class Factory final : public qx::ComObject<Factory<T>, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto o = qx::makeObject<T>();
    return o ? o->QueryInterface(riid, ppv) : E_OUTOFMEMORY;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};
}  // namespace

Drk740Classes::Drk740Classes() {
  auto route = qx::makeObject<Factory<FakeDrk740Route>>();
  auto data = qx::makeObject<Factory<FakeDrk740DeviceData>>();
  CoRegisterClassObject(CLSID_DRK740_RouteData, route.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &routeCookie_);
  CoRegisterClassObject(CLSID_DRK740_DeviceData, data.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &dataCookie_);
}

Drk740Classes::~Drk740Classes() {
  if (routeCookie_) CoRevokeClassObject(routeCookie_);
  if (dataCookie_) CoRevokeClassObject(dataCookie_);
}

Drk2x0Classes::Drk2x0Classes() {
  auto route = qx::makeObject<Factory<FakeDrk2x0Route>>();
  auto data = qx::makeObject<Factory<FakeDrk2x0DeviceData>>();
  CoRegisterClassObject(CLSID_DRK2X0_RouteData, route.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &routeCookie_);
  CoRegisterClassObject(CLSID_DRK2X0_DeviceData, data.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &dataCookie_);
}

Drk2x0Classes::~Drk2x0Classes() {
  if (routeCookie_) CoRevokeClassObject(routeCookie_);
  if (dataCookie_) CoRevokeClassObject(dataCookie_);
}

// ---- Drivers ----

void SetErrorText(const std::u16string& text) {
  qx::ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.put())) || !create) return;
  std::u16string copy = text;
  create->SetDescription(copy.data());
  qx::ComPtr<IErrorInfo> info;
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.put_void()))) SetErrorInfo(0, info.get());
}

HRESULT FakeDriverBase::forced(const std::string& command) {
  auto it = forced_.find(command);
  if (it == forced_.end()) return S_OK;
  SetErrorText(it->second.second);
  return it->second.first;
}

SHORT FakeDriverBase::nextIndex() const {
  for (const FakeDeviceState::Route& r : device.routes)
    if (!r.occupied) return r.index;
  SHORT next = 0;
  for (const FakeDeviceState::Route& r : device.routes) next = std::max<SHORT>(next, static_cast<SHORT>(r.index + 1));
  return next;
}

namespace {

void putU16(BYTE* p, size_t at, uint16_t v) {
  p[at] = static_cast<BYTE>(v);
  p[at + 1] = static_cast<BYTE>(v >> 8);
}
void putU32(BYTE* p, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[at + i] = static_cast<BYTE>(v >> (8 * i));
}
uint16_t getU16(const BYTE* p, size_t at) { return static_cast<uint16_t>(p[at] | p[at + 1] << 8); }

void putUtf16(BYTE* p, size_t at, std::u16string_view text, size_t chars) {
  for (size_t i = 0; i < text.size() && i < chars; ++i) putU16(p, at + 2 * i, text[i]);
}
std::u16string getUtf16(const BYTE* p, size_t at, size_t chars) {
  std::u16string out;
  for (size_t i = 0; i < chars; ++i) {
    const char16_t c = getU16(p, at + 2 * i);
    if (!c) break;
    out.push_back(c);
  }
  return out;
}

template <class Driver, class Data>
HRESULT handOut(Driver& d, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  qx::ComPtr<Data> data = d.deviceData();
  return data ? data->QueryInterface(riid, ppv) : E_OUTOFMEMORY;
}

template <class Measurements>
HRESULT routeData(FakeDeviceState& device, SHORT index, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  auto it = device.measurements.find(index);
  if (it != device.measurements.end() && it->second) return it->second->QueryInterface(riid, ppv);
  return Measurements::create()->QueryInterface(riid, ppv);
}

bool removeRoute(FakeDeviceState& device, SHORT index, bool keepSlot) {
  for (auto it = device.routes.begin(); it != device.routes.end(); ++it) {
    if (it->index != index || !it->occupied) continue;
    if (keepSlot) {
      *it = FakeDeviceState::Route{index, {}, {}, 0, false};
    } else {
      device.routes.erase(it);
    }
    device.measurements.erase(index);
    return true;
  }
  return false;
}

constexpr size_t kLabelWidth = 40;

}  // namespace

// ---- DRK-2X0 ----

qx::ComPtr<FakeDrk2x0Driver> FakeDrk2x0Driver::create() { return qx::makeObject<FakeDrk2x0Driver>(); }

qx::ComPtr<FakeDrk2x0DeviceData> FakeDrk2x0Driver::deviceData() const {
  auto data = FakeDrk2x0DeviceData::create();
  BYTE* h = data->header();
  putUtf16(h, 0, u"DRK-220", 39);
  putU32(h, 80, device.serial);
  putU16(h, 84, device.hwVersion);
  putU16(h, 86, device.swVersion);
  putU16(h, 102, static_cast<uint16_t>(device.maxRoutes));
  data->withoutTable = device.noTable;
  for (const FakeDeviceState::Route& r : device.routes) {
    DRK2X0_RouteEntryRec e{};
    putU16(e.bytes, 0, static_cast<uint16_t>(r.index));
    putU16(e.bytes, 2, r.occupied ? 1 : 0);
    putUtf16(e.bytes, 4, r.name, kLabelWidth);
    std::memcpy(e.bytes + 84, r.label.data(), std::min(r.label.size(), kLabelWidth));
    data->Add(e);
  }
  return data;
}

HRESULT FakeDrk2x0Driver::Connect(LONG nSerial, SHORT nHw, SHORT nSw, REFIID riid, void** ppDeviceData) {
  calls.push_back("Connect " + std::to_string(static_cast<ULONG>(nSerial)) + " " +
                  std::to_string(static_cast<USHORT>(nHw)) + " " + std::to_string(static_cast<USHORT>(nSw)));
  if (HRESULT hr = forced("Connect"); hr != S_OK) return hr;
  HRESULT hr = handOut<FakeDrk2x0Driver, FakeDrk2x0DeviceData>(*this, riid, ppDeviceData);
  if (FAILED(hr)) return hr;
  if (static_cast<uint32_t>(nSerial) != device.serial || static_cast<uint16_t>(nHw) != device.hwVersion ||
      static_cast<uint16_t>(nSw) != device.swVersion) {
    SetErrorText(kOtherDeviceText);
    return S_FALSE;
  }
  return S_OK;
}

HRESULT FakeDrk2x0Driver::GetDeviceInfo(REFIID riid, void** ppDeviceData) {
  calls.push_back("GetDeviceInfo");
  if (HRESULT hr = forced("GetDeviceInfo"); hr != S_OK) return hr;
  return handOut<FakeDrk2x0Driver, FakeDrk2x0DeviceData>(*this, riid, ppDeviceData);
}

HRESULT FakeDrk2x0Driver::LoadRoute(IUnknown* pRoute) {
  qx::ComPtr<IDRK2X0_RouteData> route;
  if (!pRoute || FAILED(pRoute->QueryInterface(IID_IDRK2X0_RouteData, route.put_void()))) {
    calls.push_back("LoadRoute ?");
    return E_INVALIDARG;
  }
  calls.push_back("LoadRoute " + std::to_string(route->GetCount()));
  if (HRESULT hr = forced("LoadRoute"); hr != S_OK) return hr;
  const BYTE* h = route->GetHeader();
  FakeDeviceState::Route r;
  r.index = nextIndex();
  r.name = getUtf16(h, 2, 20);
  r.label.assign(reinterpret_cast<const char*>(h + 82), kLabelWidth);
  r.points = route->GetCount();
  auto slot = std::find_if(device.routes.begin(), device.routes.end(),
                           [&](const FakeDeviceState::Route& e) { return e.index == r.index; });
  if (slot != device.routes.end()) {
    *slot = r;
  } else {
    device.routes.push_back(r);
  }
  loaded.push_back(route);
  return S_OK;
}

HRESULT FakeDrk2x0Driver::DeleteRoute(SHORT nRouteIndex) {
  calls.push_back("DeleteRoute " + std::to_string(nRouteIndex));
  if (HRESULT hr = forced("DeleteRoute"); hr != S_OK) return hr;
  if (!removeRoute(device, nRouteIndex, true)) {
    SetErrorText(u"No such route");
    return qx::portdev::kDeviceWarning;
  }
  return S_OK;
}

HRESULT FakeDrk2x0Driver::GetRouteData(SHORT nRouteIndex, LONG nReadMode, REFIID riid, void** ppRouteData) {
  calls.push_back("GetRouteData " + std::to_string(nRouteIndex) + " " + std::to_string(nReadMode));
  if (nReadMode != 0 && nReadMode != 1) return E_INVALIDARG;
  if (HRESULT hr = forced("GetRouteData"); hr != S_OK) return hr;
  return routeData<FakeDrk2x0Measurements>(device, nRouteIndex, riid, ppRouteData);
}

HRESULT FakeDrk2x0Driver::Disconnect() {
  calls.push_back("Disconnect");
  return forced("Disconnect");
}

HRESULT FakeDrk2x0Driver::SetLocaleID(LONG nLanguage) {
  calls.push_back("SetLocaleID " + std::to_string(nLanguage));
  locale = nLanguage;
  return forced("SetLocaleID");
}

// ---- Driver classes ----

namespace {
// Hands out the object it was given (no aggregation), counting the creations.
class HeldObjectFactory final : public qx::ComObject<HeldObjectFactory, IClassFactory> {
 public:
  HeldObjectFactory(qx::ComPtr<IUnknown> object, int* created) : object_(std::move(object)), created_(created) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    ++*created_;
    return object_->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  qx::ComPtr<IUnknown> object_;
  int* created_;
};
}  // namespace

DriverClasses::DriverClasses() {
  auto reg = [&](const CLSID& clsid, IUnknown* object) {
    qx::ComPtr<IUnknown> held(object);
    auto f = qx::makeObject<HeldObjectFactory>(held, &created);
    DWORD cookie = 0;
    if (SUCCEEDED(CoRegisterClassObject(clsid, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie)))
      cookies_.push_back(cookie);
  };
  reg(CLSID_DRK210_Driver, static_cast<IDRK2X0_Driver*>(drk2x0.get()));
  reg(CLSID_DRK220_Driver, static_cast<IDRK2X0_Driver*>(drk2x0.get()));
}

DriverClasses::~DriverClasses() {
  for (DWORD cookie : cookies_) CoRevokeClassObject(cookie);
}

}  // namespace qx::fakes
