// The DRK-740 data objects: the device information (device block and route entries), the route to
// load (route header and point records) and the measurements of a route (776-byte records with
// their blocks). Each marshals itself by value under its own class id.
//
// Streams (little-endian):
//   device information  the 8690-byte block, u32 count, count × 86-byte entries
//   route               the 96-byte header, u32 count, count × 416-byte points
//   measurements        u32 count (the count to transmit when it is nonzero and smaller), then
//                       per record its 776 bytes, the C × B × 32768 bytes of its channels when
//                       its word at 504 is nonzero, the N × 4 bytes of its values when its word
//                       at 508 is nonzero (C at 512, B at 514, N at 500)
// The words at 504 and 508 of a measurement record say whether it has those blocks (0 or 1); the
// blocks lie beside the record. Readers check every count and block size against what is left
// of the stream before allocating; a stream that ends early fails with E_FAIL and the object
// keeps what it held.
#include <algorithm>
#include <cstring>
#include <new>

#include "drk740drv.h"
#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/marshal.h"
#include "qx/storage.h"
#include "qx/portdev/objects.h"
#include "qx/streamleft.h"

namespace drk740drv {

namespace {

using qx::portdev::checkLeft;
using qx::portdev::clamp32;
using qx::portdev::readAll;
using qx::portdev::readBlock;
using qx::portdev::readU32;
using qx::portdev::TaskBlock;
using qx::portdev::taskCopy;
using qx::portdev::writeAll;
using qx::portdev::writeU32;

// Fixes the last argument to CountedObject, the base that Measurements takes directly, so the
// three data objects share it.
template <class Derived, class Interface, class Record, size_t HeaderSize>
using HeaderArrayObject = qx::portdev::HeaderArrayObject<Derived, Interface, Record, HeaderSize, CountedObject>;

// Sizes that follow from a record's counts. They say nothing about whether the blocks are there: a
// record may state counts and have no blocks.
struct MeasurementSizes {
  uint64_t channels = 0;  // bytes of all channel blocks
  uint64_t values = 0;
};

// The products are formed in 64 bits because the counts may come from a stream: C = B = 65535
// gives about 1.4e14 bytes, far beyond 32 bits. An ordinary case is C = 2, B = 3: 2 * 3 * 32768 =
// 196608 bytes.
MeasurementSizes sizesOf(const uint8_t* rec) {
  const uint64_t c = qx::getU16(rec + kChannelsAt), b = qx::getU16(rec + kBlocksAt);
  return {c * b * kBlockBytes, uint64_t{qx::getU32(rec + kValueCountAt)} * 4};
}

void putFlag(uint8_t* rec, size_t at, bool present) { qx::putU32(rec + at, present ? 1 : 0); }

}  // namespace

// Adds only the class id; the header, the entries and the marshaling come from the base template,
// which is given the record type and the header size.
class DeviceData final
    : public HeaderArrayObject<DeviceData, IDRK740_DeviceData, DRK740_RouteEntryRec, kDeviceInfoSize> {
 public:
  static const CLSID& classId() { return CLSID_DRK740_DeviceData; }
};

class RouteData final : public HeaderArrayObject<RouteData, IDRK740_RouteData, DRK740_PointRec, kRouteHeaderSize> {
 public:
  static const CLSID& classId() { return CLSID_DRK740_RouteData; }
};

// items_ and records_ run in parallel: entry i of one belongs to entry i of the other, so whatever
// changes the length of one must change both. No block size is stored; it is worked out from the
// counts in the record whenever it is needed.
class Measurements final : public qx::ComObject<Measurements, IDRK740_RouteDataPoints, IMarshal>, CountedObject {
 public:
  // Drops all measurements and makes room for n, so the count is 0 afterwards. The first
  // reservation is made in a local vector, and its failure leaves the object as it was; a failure
  // of the second leaves it empty, with both vectors still of equal length.
  HRESULT Alloc(ULONG n) override {
    try {
      std::vector<Item> fresh;
      fresh.reserve(n);
      items_.swap(fresh);
      records_.clear();
      records_.reserve(n);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  // n is the total room wanted, not an addition, and a value below the present room changes
  // nothing. Growth may move the records, after which a pointer from GetRecords no longer holds.
  HRESULT Expand(ULONG n) override {
    try {
      items_.reserve(n);
      records_.reserve(n);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  // The blocks go with the item, and the records behind it move down by one, so indices above i
  // change.
  HRESULT Detach(ULONG i) override {
    if (i >= items_.size()) return E_INVALIDARG;
    items_.erase(items_.begin() + i);
    records_.erase(records_.begin() + i);
    return S_OK;
  }
  ULONG GetCount() override { return static_cast<ULONG>(items_.size()); }
  // Accepted without effect: the vectors grow by themselves.
  HRESULT SetAutoExpandDelta(ULONG) override { return S_OK; }
  HRESULT SetCountToTransmit(ULONG n) override { return transmit_ = n, S_OK; }
  // The records lie one after the other from this address. It holds only until the next call that
  // adds, removes, replaces or makes room for records.
  BYTE* GetRecords() override { return records_.empty() ? nullptr : records_.front().bytes; }
  // A record by value carries no blocks: it is kept with its words at 504 and 508 cleared.
  HRESULT Add(DRK740_MeasurementRec r) override {
    // A word left at 1 would go into the stream with no block behind it, and a reader would take
    // the following bytes for samples.
    putFlag(r.bytes, kTableSlot, false);
    putFlag(r.bytes, kValuesSlot, false);
    return push(r, Item{});
  }
  HRESULT GetChannelSamples(ULONG i, ULONG k, const LONG** pp, ULONG* pCount) override {
    if (!pp || !pCount) return E_POINTER;
    *pp = nullptr;
    *pCount = 0;
    // i is tested first, since the channel count is read from record i.
    if (i >= items_.size() || k >= qx::getU16(records_[i].bytes + kChannelsAt)) return E_INVALIDARG;
    const Item& it = items_[i];
    // A record without a channel block is no error: the caller gets S_OK with a null pointer and a
    // count of 0.
    if (!it.channels) return S_OK;
    // Channels lie one after the other, B blocks each. With B = 2, channel 1 starts at byte 65536
    // and has 65536 / 4 = 16384 samples. The pointer leads into the object's own block, not to a
    // copy, so the caller must not free it or use it once the measurement is gone.
    const uint64_t perChannel = uint64_t{qx::getU16(records_[i].bytes + kBlocksAt)} * kBlockBytes;
    *pp = reinterpret_cast<const LONG*>(it.channels.get() + k * perChannel);
    *pCount = static_cast<ULONG>(perChannel / 4);
    return S_OK;
  }
  HRESULT GetTachoMarks(ULONG i, const ULONG** pp, ULONG* pCount) override {
    if (!pp || !pCount) return E_POINTER;
    *pp = nullptr;
    *pCount = 0;
    if (i >= items_.size()) return E_INVALIDARG;
    // As with the samples, a record that states a value count but has no block gives S_OK, null
    // and 0.
    if (!items_[i].values) return S_OK;
    *pp = reinterpret_cast<const ULONG*>(items_[i].values.get());
    *pCount = qx::getU32(records_[i].bytes + kValueCountAt);
    return S_OK;
  }

  // IMarshal
  HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* pCid) override {
    if (!pCid) return E_INVALIDARG;
    *pCid = CLSID_DRK740_RouteDataPoints;
    return S_OK;
  }
  HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* pSize) override {
    if (!pSize) return E_INVALIDARG;
    uint64_t n = 4;
    // Must add up exactly what MarshalInterface writes. One record with C = 1, B = 1, N = 10 and
    // both blocks takes 4 + 776 + 32768 + 40 = 33588 bytes. The sum is kept in 64 bits until
    // clamp32 brings it into a DWORD.
    for (size_t i = 0; i < transmitted(); ++i) n += kRecordSize + blockBytes(i);
    *pSize = clamp32(n);
    return S_OK;
  }
  // The record goes out before its blocks because the reader needs its counts and its two words to
  // know what follows. The first failed write ends the loop, and what was already written stays in
  // the stream.
  HRESULT MarshalInterface(IStream* stm, REFIID, void*, DWORD, void*, DWORD) override {
    if (!stm) return E_INVALIDARG;
    const size_t n = transmitted();
    HRESULT hr = writeU32(stm, static_cast<uint32_t>(n));
    for (size_t i = 0; SUCCEEDED(hr) && i < n; ++i) {
      const uint8_t* rec = records_[i].bytes;
      const MeasurementSizes s = sizesOf(rec);
      hr = writeAll(stm, rec, kRecordSize);
      if (SUCCEEDED(hr) && items_[i].channels) hr = writeAll(stm, items_[i].channels.get(), s.channels);
      if (SUCCEEDED(hr) && items_[i].values) hr = writeAll(stm, items_[i].values.get(), s.values);
    }
    return hr;
  }
  HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) override {
    if (!stm || !ppv) return E_INVALIDARG;
    *ppv = nullptr;
    // The interface is checked before anything is read, so a wrong request leaves both the stream
    // and the object untouched.
    if (riid != IID_IDRK740_RouteDataPoints && riid != IID_IUnknown) return E_INVALIDARG;
    uint32_t n = 0;
    HRESULT hr = readU32(stm, &n);
    if (FAILED(hr)) return hr;
    // A lower bound taken before memory is reserved: n records need at least n * 776 bytes,
    // whatever blocks follow. The product is 64-bit, so a count of 0xFFFFFFFF cannot wrap round to
    // a small size.
    if (FAILED(hr = checkLeft(stm, uint64_t{n} * kRecordSize))) return hr;
    // Everything is read into these locals, so any early return leaves the object's own
    // measurements alone.
    std::vector<Item> items;
    std::vector<DRK740_MeasurementRec> records;
    try {
      items.reserve(n);
      records.reserve(n);
      for (uint32_t i = 0; i < n; ++i) {
        DRK740_MeasurementRec r;
        if (FAILED(hr = readAll(stm, r.bytes, kRecordSize))) return hr;
        const MeasurementSizes s = sizesOf(r.bytes);
        Item it;
        // Channels come before values, as they were written. Each block is read only when its word
        // is nonzero, with the size taken from the counts of the record just read.
        if (FAILED(hr = readBlock(stm, qx::getU32(r.bytes + kTableSlot) != 0, s.channels, &it.channels))) return hr;
        if (FAILED(hr = readBlock(stm, qx::getU32(r.bytes + kValuesSlot) != 0, s.values, &it.values))) return hr;
        // The stream may hold any nonzero value here. The stored word is made 1 or 0 from the
        // block actually held, so a later marshal describes its own stream correctly.
        putFlag(r.bytes, kTableSlot, it.channels != nullptr);
        putFlag(r.bytes, kValuesSlot, it.values != nullptr);
        records.push_back(r);
        items.push_back(std::move(it));
      }
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    // Reached only after the whole stream was read. The former measurements leave with the locals;
    // transmit_ is not changed.
    items_.swap(items);
    records_.swap(records);
    return QueryInterface(riid, ppv);
  }
  HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
  HRESULT DisconnectObject(DWORD) override { return S_OK; }

  // Adds a record with copies of its blocks, so the caller keeps its buffers. A non-null channels
  // must point to C * B * 32768 bytes and a non-null values to N * 4, by the counts in the record.
  // A null pointer or a size of 0 means no block, and the words at 504 and 508 are set
  // accordingly, whatever the record held. If a copy fails, nothing is added.
  HRESULT addWithBlocks(const uint8_t* record, const uint8_t* channels, const uint8_t* values) {
    DRK740_MeasurementRec r;
    std::memcpy(r.bytes, record, kRecordSize);
    const MeasurementSizes s = sizesOf(r.bytes);
    Item it;
    if (channels && s.channels) {
      it.channels = taskCopy(channels, s.channels);
      if (!it.channels) return E_OUTOFMEMORY;
    }
    if (values && s.values) {
      it.values = taskCopy(values, s.values);
      if (!it.values) return E_OUTOFMEMORY;
    }
    putFlag(r.bytes, kTableSlot, it.channels != nullptr);
    putFlag(r.bytes, kValuesSlot, it.values != nullptr);
    return push(r, std::move(it));
  }

 private:
  struct Item {
    TaskBlock channels;  // C × B × 32768 bytes
    TaskBlock values;    // N × 4 bytes
  };

  // 0 means all. With five measurements, 3 sends the first three, and 8 sends five. The size and
  // the stream both use this, so they agree.
  size_t transmitted() const { return transmit_ && transmit_ < items_.size() ? transmit_ : items_.size(); }
  // Counts only blocks that are held; a record from Add may state counts and still contributes 0.
  uint64_t blockBytes(size_t i) const {
    const MeasurementSizes s = sizesOf(records_[i].bytes);
    return (items_[i].channels ? s.channels : 0) + (items_[i].values ? s.values : 0);
  }
  // Adds to both vectors or to neither: if the item cannot be stored, the record just added is
  // taken back, and the rethrown exception becomes E_OUTOFMEMORY in the outer handler.
  HRESULT push(const DRK740_MeasurementRec& r, Item it) {
    try {
      records_.push_back(r);
      try {
        items_.push_back(std::move(it));
      } catch (...) {
        records_.pop_back();
        throw;
      }
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  std::vector<Item> items_;
  std::vector<DRK740_MeasurementRec> records_;  // beside items_, one after the other for GetRecords
  // Set only by SetCountToTransmit, so it outlives Alloc and UnmarshalInterface.
  ULONG transmit_ = 0;
};

// detach() and attach() pass the one reference from the class pointer to the interface pointer, so
// the count stays as it was.
qx::ComPtr<IDRK740_DeviceData> makeDeviceData() {
  return qx::ComPtr<IDRK740_DeviceData>::attach(qx::makeObject<DeviceData>().detach());
}
qx::ComPtr<IDRK740_RouteData> makeRouteData() {
  return qx::ComPtr<IDRK740_RouteData>::attach(qx::makeObject<RouteData>().detach());
}
qx::ComPtr<IDRK740_RouteDataPoints> makeMeasurements() {
  return qx::ComPtr<IDRK740_RouteDataPoints>::attach(qx::makeObject<Measurements>().detach());
}

// The cast is unchecked: d must be an object of this file's DeviceData, not another implementation
// of the interface or a proxy. The same holds for the route below and for addMeasurement.
size_t roomOf(IDRK740_DeviceData* d) { return static_cast<DeviceData*>(d)->room(); }
size_t roomOf(IDRK740_RouteData* r) { return static_cast<RouteData*>(r)->room(); }

HRESULT addMeasurement(IDRK740_RouteDataPoints* m, const uint8_t* record, const uint8_t* channels,
                       const uint8_t* values) {
  return static_cast<Measurements*>(m)->addWithBlocks(record, channels, values);
}

LONG liveObjects() { return g_liveObjects.load(std::memory_order_acquire); }

namespace {
// The object starts with the reference held by obj. If the requested interface is not supported,
// that reference is the last one and the object is destroyed on return.
template <class T>
HRESULT createObject(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  qx::ComPtr<T> obj = qx::makeObject<T>();
  if (!obj) return E_OUTOFMEMORY;
  return obj->QueryInterface(riid, ppv);
}

// Unlike the data objects, the driver needs parts to work with: it is created over the FTDI
// bridges with the default timing.
HRESULT createDriverObject(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  qx::ComPtr<IDRK740_Driver> d;
  HRESULT hr = createDriver(ftdiBridges(), LinkTiming{}, d.put());
  return SUCCEEDED(hr) ? d->QueryInterface(riid, ppv) : hr;
}

// The data classes must be creatable by class id, not just through the driver: when COM unmarshals
// one by value, it makes an empty object of the class that GetUnmarshalClass named and calls
// UnmarshalInterface on it.
const qx::ServerClass kClasses[] = {
    {&CLSID_DRK740_Driver, nullptr, nullptr, u"DRK740_Driver_Impl", u"Both", &createDriverObject},
    {&CLSID_DRK740_DeviceData, nullptr, nullptr, u"DRK740_DeviceData_Impl", u"Both", &createObject<DeviceData>},
    {&CLSID_DRK740_RouteData, nullptr, nullptr, u"DRK740_RouteData_Impl", u"Both", &createObject<RouteData>},
    {&CLSID_DRK740_RouteDataPoints, nullptr, nullptr, u"DRK740_RouteDataPoints_Impl", u"Both",
     &createObject<Measurements>},
};

const qx::ServerInfo kInfo = {.liveObjects = &liveObjects};
}  // namespace

std::span<const qx::ServerClass> serverClasses() { return kClasses; }
const qx::ServerInfo& serverInfo() { return kInfo; }

// Lists the three classes that marshal themselves by value; the driver's class is not among them.
// A new data object of this kind needs a line here as well as an entry in kClasses.
void registerValueClasses() {
  qx::registerValueObjectClass(CLSID_DRK740_DeviceData);
  qx::registerValueObjectClass(CLSID_DRK740_RouteData);
  qx::registerValueObjectClass(CLSID_DRK740_RouteDataPoints);
}

}  // namespace drk740drv
