/*
 * Holds measurement records in memory, answers the COM-style calls that read them, and registers
 * class factories for the device data and route objects. Both measurement fakes keep two parallel
 * lists, the fixed-size records and their variable-length blocks, and an index must mean the same
 * record in both. A test fills them through addMeasured, the getters hand out pointers into them,
 * and Alloc empties them. The two Classes types tie registration to their own lifetime, from
 * constructor to destructor.
 */
#include "qx/fakes/portdev.h"

#include <cstring>

#include "qx/com.h"

namespace qx::fakes {

qx::ComPtr<FakeDrk740DeviceData> FakeDrk740DeviceData::create() { return qx::makeObject<FakeDrk740DeviceData>(); }

qx::ComPtr<FakeDrk740Route> FakeDrk740Route::create() { return qx::makeObject<FakeDrk740Route>(); }

// ---- Measurements ----

namespace {
// A slot that tells whether the record has a block: 0 or 1, little-endian 32-bit.
void putFlag(BYTE* record, size_t at, bool present) {
  // Clears the whole slot first, since the incoming record may hold anything there. Setting the
  // lowest byte then gives 01 00 00 00 for a block that is present.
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
  // The flags must be worked out before the vectors are moved into blocks_ below; a moved-from
  // vector would no longer tell whether a block was given.
  putFlag(r.bytes, 504, !channels.empty());
  putFlag(r.bytes, 508, !marks.empty());
  records_.push_back(r);
  blocks_.push_back(Blocks{std::move(channels), std::move(marks)});
}

HRESULT FakeDrk740Measurements::Alloc(ULONG n) {
  // Leaves the list empty: n only reserves room. After Alloc(3) index 0 is still E_INVALIDARG
  // until a record is added.
  records_.clear();
  blocks_.clear();
  records_.reserve(n);
  return S_OK;
}

HRESULT FakeDrk740Measurements::Detach(ULONG i) {
  if (i >= records_.size()) return E_INVALIDARG;
  // Both lists lose the same entry, so later records move down by one together with their blocks.
  records_.erase(records_.begin() + i);
  blocks_.erase(blocks_.begin() + i);
  return S_OK;
}

HRESULT FakeDrk740Measurements::Add(DRK740_MeasurementRec record) {
  // A record added this way brings no blocks, so whatever the caller had in the two slots is
  // overwritten with 0 and an empty Blocks entry keeps the lists in step.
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
  // Channels 0 and 1 are valid even when the record lacks them. With one channel stored, channel 1
  // gives S_OK, null and 0, while channel 2 gives E_INVALIDARG.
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
  // No samples is not an error: the outputs stay null and 0. Otherwise the pointer leads into this
  // object's storage, so the caller must not free it or use it after the record is detached.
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
    // QueryInterface takes the caller's reference before the local one is dropped. If riid is not
    // supported, the new object dies here and *ppv stays null.
    return o ? o->QueryInterface(riid, ppv) : E_OUTOFMEMORY;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};
}  // namespace

Drk740Classes::Drk740Classes() {
  auto route = qx::makeObject<Factory<FakeDrk740Route>>();
  auto data = qx::makeObject<Factory<FakeDrk740DeviceData>>();
  // The registration holds its own reference to the factory, so the local pointers may go. The
  // cookie is what the destructor needs to revoke it.
  CoRegisterClassObject(CLSID_DRK740_RouteData, route.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &routeCookie_);
  CoRegisterClassObject(CLSID_DRK740_DeviceData, data.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &dataCookie_);
}

Drk740Classes::~Drk740Classes() {
  // A zero cookie means nothing was registered under it, so there is nothing to revoke.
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

}  // namespace qx::fakes
