// The DRK-2X0 data objects: the device information (104-byte header, 126-byte route entries), the
// route to load (122-byte header, 200-byte points) and the measurements of a route (224-byte
// records, each with its block of K × 16384 bytes). Each marshals itself by value under its own
// class id.
//
// Streams (little-endian):
//   device information  the 104-byte header, u32 count, count × 126-byte entries
//   route               the 122-byte header, u32 count, count × 200-byte points
//   measurements        u32 count (the count to transmit when it is nonzero and smaller), then
//                       per record its 224 bytes and, when its word at 216 is nonzero, the
//                       K × 16384 bytes of its block (K at 212)
// The word at 216 of a measurement record says whether it has its block (0 or 1); the block lies
// beside the record.
#include <cstring>
#include <new>

#include "drk2x0drv.h"
#include "qx/bytes.h"

namespace drk2x0drv {

namespace {

using qx::portdev::checkLeft;
using qx::portdev::clamp32;
using qx::portdev::readAll;
using qx::portdev::readBlock;
using qx::portdev::readU32;
using qx::portdev::TaskBlock;
using qx::portdev::writeAll;
using qx::portdev::writeU32;

template <class Derived, class Interface, class Record, size_t HeaderSize>
using HeaderArrayObject = qx::portdev::HeaderArrayObject<Derived, Interface, Record, HeaderSize, CountedObject>;

uint64_t blockSize(const uint8_t* rec) { return uint64_t{qx::getU32(rec + kBlockCountAt)} * kBlockBytes; }

}  // namespace

class DeviceData final
    : public HeaderArrayObject<DeviceData, IDRK2X0_DeviceData, DRK2X0_RouteEntryRec, kDeviceHeaderSize> {
 public:
  static const CLSID& classId() { return CLSID_DRK2X0_DeviceData; }
};

class RouteData final : public HeaderArrayObject<RouteData, IDRK2X0_RouteData, DRK2X0_PointRec, kRouteHeaderSize> {
 public:
  static const CLSID& classId() { return CLSID_DRK2X0_RouteData; }
};

class Measurements final : public qx::ComObject<Measurements, IDRK2X0_RouteDataPoints, IMarshal>, CountedObject {
 public:
  HRESULT Alloc(ULONG) override { return E_NOTIMPL; }
  HRESULT Expand(ULONG) override { return E_NOTIMPL; }
  HRESULT Detach(ULONG) override { return E_NOTIMPL; }
  ULONG GetCount() override { return static_cast<ULONG>(records_.size()); }
  HRESULT SetAutoExpandDelta(ULONG d) override { return room_.setStep(d), S_OK; }
  HRESULT SetCountToTransmit(ULONG n) override { return transmit_ = n, S_OK; }
  BYTE* GetRecords() override { return records_.empty() ? nullptr : records_.front().bytes; }
  // A record by value carries no block: it is kept with its word at 216 cleared.
  HRESULT Add(DRK2X0_MeasurementRec r) override { return push(r, nullptr); }
  HRESULT GetSamples(ULONG i, const USHORT** pp, ULONG* pCount) override {
    if (!pp || !pCount) return E_POINTER;
    *pp = nullptr;
    *pCount = 0;
    if (i >= records_.size()) return E_INVALIDARG;
    if (!blocks_[i]) return S_OK;
    *pp = reinterpret_cast<const USHORT*>(blocks_[i].at());
    *pCount = static_cast<ULONG>(blockSize(records_[i].bytes) / 2);
    return S_OK;
  }

  // IMarshal
  HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* pCid) override {
    if (!pCid) return E_INVALIDARG;
    *pCid = CLSID_DRK2X0_RouteDataPoints;
    return S_OK;
  }
  HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* pSize) override {
    if (!pSize) return E_INVALIDARG;
    uint64_t n = 4;
    for (size_t i = 0; i < transmitted(); ++i) n += kRecordSize + (blocks_[i] ? blockSize(records_[i].bytes) : 0);
    *pSize = clamp32(n);
    return S_OK;
  }
  HRESULT MarshalInterface(IStream* stm, REFIID, void*, DWORD, void*, DWORD) override {
    if (!stm) return E_INVALIDARG;
    const size_t n = transmitted();
    HRESULT hr = writeU32(stm, static_cast<uint32_t>(n));
    for (size_t i = 0; SUCCEEDED(hr) && i < n; ++i) {
      hr = writeAll(stm, records_[i].bytes, kRecordSize);
      if (SUCCEEDED(hr) && blocks_[i]) hr = writeAll(stm, blocks_[i].at(), blockSize(records_[i].bytes));
    }
    return hr;
  }
  HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) override {
    if (!stm || !ppv) return E_INVALIDARG;
    *ppv = nullptr;
    if (riid != IID_IDRK2X0_RouteDataPoints && riid != IID_IUnknown) return E_INVALIDARG;
    uint32_t n = 0;
    HRESULT hr = readU32(stm, &n);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = checkLeft(stm, uint64_t{n} * kRecordSize))) return hr;
    std::vector<Block> blocks;
    std::vector<DRK2X0_MeasurementRec> records;
    try {
      blocks.reserve(n);
      records.reserve(n);
      for (uint32_t i = 0; i < n; ++i) {
        DRK2X0_MeasurementRec r;
        if (FAILED(hr = readAll(stm, r.bytes, kRecordSize))) return hr;
        TaskBlock b;
        if (FAILED(hr = readBlock(stm, qx::getU32(r.bytes + kBlockSlot) != 0, blockSize(r.bytes), &b))) return hr;
        qx::putU32(r.bytes + kBlockSlot, b ? 1 : 0);
        records.push_back(r);
        blocks.push_back(Block{std::move(b), 0});
      }
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    blocks_.swap(blocks);
    records_.swap(records);
    room_.atLeast(records_.size());
    return QueryInterface(riid, ppv);
  }
  HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
  HRESULT DisconnectObject(DWORD) override { return S_OK; }

  // Takes the memory of the block over; it is freed when the record cannot be added.
  HRESULT push(const DRK2X0_MeasurementRec& record, TaskBlock memory, size_t offset = 0) {
    if (!room_.makeRoom(records_.size())) return E_OUTOFMEMORY;
    DRK2X0_MeasurementRec r = record;
    qx::putU32(r.bytes + kBlockSlot, memory ? 1 : 0);
    try {
      qx::portdev::reserveAtLeast(records_, room_.room());
      qx::portdev::reserveAtLeast(blocks_, room_.room());
      records_.push_back(r);
      blocks_.push_back(Block{std::move(memory), offset});
    } catch (const std::bad_alloc&) {
      if (records_.size() > blocks_.size()) records_.pop_back();
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  size_t room() const { return room_.room(); }

 private:
  size_t transmitted() const { return transmit_ && transmit_ < records_.size() ? transmit_ : records_.size(); }

  std::vector<DRK2X0_MeasurementRec> records_;  // one after the other for GetRecords
  // A record's block: task memory, the block at an offset in it (a reply taken over).
  struct Block {
    TaskBlock memory;
    size_t offset = 0;
    explicit operator bool() const { return memory != nullptr; }
    const uint8_t* at() const { return memory.get() + offset; }
  };
  std::vector<Block> blocks_;  // beside records_
  qx::portdev::Room room_;
  ULONG transmit_ = 0;
};

qx::ComPtr<IDRK2X0_DeviceData> makeDeviceData() {
  return qx::ComPtr<IDRK2X0_DeviceData>::attach(qx::makeObject<DeviceData>().detach());
}
qx::ComPtr<IDRK2X0_RouteData> makeRouteData() {
  return qx::ComPtr<IDRK2X0_RouteData>::attach(qx::makeObject<RouteData>().detach());
}
qx::ComPtr<IDRK2X0_RouteDataPoints> makeMeasurements() {
  return qx::ComPtr<IDRK2X0_RouteDataPoints>::attach(qx::makeObject<Measurements>().detach());
}

HRESULT addMeasurement(IDRK2X0_RouteDataPoints* m, const uint8_t* record, TaskBlock memory, size_t offset) {
  DRK2X0_MeasurementRec r;
  std::memcpy(r.bytes, record, kRecordSize);
  return static_cast<Measurements*>(m)->push(r, std::move(memory), offset);
}

LONG liveObjects() { return g_liveObjects.load(std::memory_order_acquire); }

namespace {
template <class T>
HRESULT createObject(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  qx::ComPtr<T> obj = qx::makeObject<T>();
  if (!obj) return E_OUTOFMEMORY;
  return obj->QueryInterface(riid, ppv);
}

template <const char* Model>
HRESULT createDriverObject(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  qx::ComPtr<IDRK2X0_Driver> d;
  HRESULT hr = createDriver(usbCollectors(), Model, d.put());
  return SUCCEEDED(hr) ? d->QueryInterface(riid, ppv) : hr;
}

const qx::ServerClass kClasses[] = {
    {&CLSID_DRK210_Driver, nullptr, nullptr, u"DRK210_Driver_Impl", u"Both", &createDriverObject<kModelDrk210>},
    {&CLSID_DRK220_Driver, nullptr, nullptr, u"DRK220_Driver_Impl", u"Both", &createDriverObject<kModelDrk220>},
    {&CLSID_DRK2X0_DeviceData, nullptr, nullptr, u"DRK2X0_DeviceData_Impl", u"Both", &createObject<DeviceData>},
    {&CLSID_DRK2X0_RouteData, nullptr, nullptr, u"DRK2X0_RouteData_Impl", u"Both", &createObject<RouteData>},
    {&CLSID_DRK2X0_RouteDataPoints, nullptr, nullptr, u"DRK2X0_RouteDataPoints_Impl", u"Both",
     &createObject<Measurements>},
};

const qx::ServerInfo kInfo = {.liveObjects = &liveObjects};
}  // namespace

std::span<const qx::ServerClass> serverClasses() { return kClasses; }
const qx::ServerInfo& serverInfo() { return kInfo; }

void registerValueClasses() {
  qx::registerValueObjectClass(CLSID_DRK2X0_DeviceData);
  qx::registerValueObjectClass(CLSID_DRK2X0_RouteData);
  qx::registerValueObjectClass(CLSID_DRK2X0_RouteDataPoints);
}

}  // namespace drk2x0drv
