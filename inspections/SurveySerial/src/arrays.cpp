// The record arrays: machines, points, rotations and synchronous waves. Records lie in a
// std::vector (growing geometrically; the growth step of SetAutoExpandDelta is kept as a value
// only), records added by Alloc and Expand are zero, and the array releases the interfaces of
// every record it holds when it goes.
//
// Array stream: u32 n, then n times the record's image followed by its present nested objects
// (n = the count, or SetCountToTransmit's when that is not 0 and smaller).
#include <algorithm>
#include <new>
#include <vector>

#include "surveyserial.h"

namespace survey {
namespace {

template <class Itf>
struct ArrayInterfaces : Itf, IMarshal {};

template <class Itf, class R, const CLSID& Clsid>
class TInspArray : public TUnknownT<TUnknown, ArrayInterfaces<Itf>> {
  using Base = TUnknownT<TUnknown, ArrayInterfaces<Itf>>;

 public:
  using Base::Base;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv) {
      if (riid == QX_UUIDOF(Itf)) return handOut(static_cast<Itf*>(this), ppv);
      if (riid == IID_IMarshal) return handOut(static_cast<IMarshal*>(this), ppv);
    }
    return Base::NondelegatingQueryInterface(riid, ppv);
  }

  void FinalRelease() override {
    clearAll();
    Base::FinalRelease();
  }

  // ---- IBaseArray ----
  // The records emptied release what they held (records dropped without their references would
  // leak them).
  HRESULT Alloc(ULONG n) override {
    clearAll();
    return Expand(n);
  }
  HRESULT Expand(ULONG n) override {
    try {
      records_.resize(records_.size() + n);  // value-initialised: zero
    } catch (const std::exception&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT Detach(ULONG i) override {
    if (i >= records_.size()) return E_INVALIDARG;
    records_.erase(records_.begin() + i);
    return S_OK;
  }
  ULONG GetCount() override { return static_cast<ULONG>(records_.size()); }
  HRESULT SetAutoExpandDelta(ULONG d) override {
    step_ = d;
    return S_OK;
  }
  HRESULT SetCountToTransmit(ULONG n) override {
    transmit_ = n;
    return S_OK;
  }
  R* GetBuffer() override { return records_.data(); }
  HRESULT Add(const R* p) override {
    if (!p) return E_INVALIDARG;
    return append(*p);
  }

  // ---- IMarshal ----
  HRESULT GetUnmarshalClass(REFIID riid, void*, DWORD, void*, DWORD, CLSID* pCid) override {
    if (!accepts(riid) || !pCid) return E_INVALIDARG;
    *pCid = Clsid;
    return S_OK;
  }
  HRESULT GetMarshalSizeMax(REFIID, void*, DWORD ctx, void* pvDest, DWORD flags, DWORD* pSize) override {
    if (!pSize) return E_INVALIDARG;
    const Layout& l = layoutOf<R>();
    uint64_t total = 4;
    for (ULONG i = 0; i < sendCount(); ++i) {
      uint64_t nested = 0;
      HRESULT hr = survey::nestedSize(l, &records_[i], ctx, pvDest, flags, &nested);
      if (FAILED(hr)) return hr;
      total += l.wireSize + nested;
    }
    *pSize = clampSize(total);
    return S_OK;
  }
  HRESULT MarshalInterface(IStream* stm, REFIID, void*, DWORD ctx, void* pvDest, DWORD flags) override {
    if (!stm) return E_INVALIDARG;
    const Layout& l = layoutOf<R>();
    const ULONG n = sendCount();
    HRESULT hr = S_OK;
    // Every record checked before anything is written; the IIDs chosen are written as they are.
    std::vector<NestedIids> iids;
    try {
      iids.resize(n);
    } catch (const std::exception&) {
      return E_OUTOFMEMORY;
    }
    for (ULONG i = 0; i < n; ++i)
      if (FAILED(hr = checkSendable(l, &records_[i], &iids[i]))) return hr;
    if (FAILED(hr = writeU32(stm, n))) return hr;
    for (ULONG i = 0; i < n; ++i)
      if (FAILED(hr = writeRecord(stm, l, &records_[i], iids[i], ctx, pvDest, flags))) return hr;
    return S_OK;
  }
  HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) override {
    return unmarshalInto(this, stm, riid, ppv);
  }
  // The count, then each record's image and its nested objects.
  HRESULT readPayload(Reader& in) {
    const Layout& l = layoutOf<R>();
    clearAll();
    transmit_ = 0;
    uint32_t n = 0;
    HRESULT hr = in.readU32(&n);
    if (FAILED(hr)) return hr;
    if (n > kMaxRecords) return E_INVALIDARG;
    if (in.known()) {
      if (uint64_t{n} * l.wireSize > in.left()) return E_FAIL;
      try {
        records_.reserve(n);
      } catch (const std::exception&) {
        return E_OUTOFMEMORY;
      }
    }
    uint8_t image[564];
    for (uint32_t i = 0; i < n; ++i) {
      if (FAILED(hr = in.read(image, l.wireSize))) return hr;
      R scratch{};
      decode(l, image, &scratch);
      if (FAILED(hr = readNested(in, l, image, &scratch))) {
        releaseNested(l, &scratch);
        return hr;
      }
      if (FAILED(hr = append(scratch))) {
        releaseNested(l, &scratch);
        return hr;
      }
    }
    return S_OK;
  }
  static bool accepts(REFIID riid) { return riid == QX_UUIDOF(Itf) || riid == IID_IUnknown; }
  HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
  HRESULT DisconnectObject(DWORD) override { return S_OK; }

 protected:
  HRESULT append(const R& r) {
    try {
      records_.push_back(r);
    } catch (const std::exception&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

 private:
  ULONG sendCount() const {
    const auto count = static_cast<ULONG>(records_.size());
    return transmit_ == 0 ? count : std::min(transmit_, count);
  }
  void clearAll() {
    for (R& r : records_) releaseNested(layoutOf<R>(), &r);
    records_.clear();
  }

  std::vector<R> records_;
  ULONG step_ = 1;
  ULONG transmit_ = 0;
};

template <class Itf, class R, const CLSID& Clsid>
class TArray final : public TInspArray<Itf, R, Clsid> {
 public:
  using TInspArray<Itf, R, Clsid>::TInspArray;
};

using CInspMachineArray = TArray<IInspMachineArray, TInspMachine_struct, CLSID_CInspMachineArray>;
using CInspPointArray = TArray<IInspPointArray, TInspPoint_struct, CLSID_CInspPointArray>;
using CInspRotationArray = TArray<IInspRotationArray, TInspRotation_struct, CLSID_CInspRotationArray>;

class CInspSyncArray final : public TInspArray<IInspSyncArray, TInspSyncWave2_struct, CLSID_CInspSyncArray> {
 public:
  using TInspArray::TInspArray;

  HRESULT AddSyncWave(const TInspSyncMask_struct* p, ULONG resolution) override {
    if (!p) return E_POINTER;
    TInspSyncWave2_struct rec{};
    rec.PointNum = p->PointNum;
    rec.SyncID = p->SyncID;
    rec.Resolution = resolution;
    qx::ComPtr<IIntArray> numbers;
    HRESULT hr = S_OK;
    if (p->Mask) {
      hr = CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_INPROC_SERVER, IID_IIntArray, numbers.put_void());
      if (FAILED(hr)) return hr;
      if (FAILED(hr = scanMask(p, numbers.get()))) return hr;
    }
    rec.Numbers = numbers.get();
    if (FAILED(hr = append(rec))) return hr;
    rec.Numbers = numbers.detach();  // the record holds it now
    if (p->Mask) p->Mask->Release();
    return S_OK;
  }

 private:
  // The sample numbers of the rising edges: the level starts low, a zero byte while low with at
  // least 8 bits to go is skipped whole. The mask's own bytes bound the scan.
  static HRESULT scanMask(const TInspSyncMask_struct* p, IIntArray* numbers) {
    const BYTE* bytes = p->Mask->Ary();
    const ULONG byteCount = bytes ? p->Mask->GetCount() : 0;
    ULONG left = p->BitCount;
    ULONG sample = 0;
    bool high = false;
    for (ULONG k = 0; k < byteCount && left > 0; ++k) {
      const BYTE b = bytes[k];
      if (b == 0 && !high && left >= 8) {
        sample += 8;
        left -= 8;
        continue;
      }
      for (int bit = 0; bit < 8 && left > 0; ++bit, ++sample, --left) {
        const bool level = (b >> bit) & 1;
        if (level == high) continue;
        high = level;
        if (high)
          if (HRESULT hr = numbers->Add(sample); FAILED(hr)) return hr;
      }
    }
    return S_OK;
  }
};

}  // namespace

HRESULT createMachineArray(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<CInspMachineArray>(o, p); }
HRESULT createPointArray(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<CInspPointArray>(o, p); }
HRESULT createRotationArray(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<CInspRotationArray>(o, p); }
HRESULT createSyncArray(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<CInspSyncArray>(o, p); }

InPlaceRead arrayReaderOf(REFCLSID clsid) {
  if (clsid == CLSID_CInspPointArray) return &readNewObject<CInspPointArray>;
  if (clsid == CLSID_CInspMachineArray) return &readNewObject<CInspMachineArray>;
  if (clsid == CLSID_CInspSyncArray) return &readNewObject<CInspSyncArray>;
  if (clsid == CLSID_CInspRotationArray) return &readNewObject<CInspRotationArray>;
  return nullptr;
}

}  // namespace survey
