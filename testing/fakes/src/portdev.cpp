#include "qx/fakes/portdev.h"

#include "qx/com.h"

namespace qx::fakes {

qx::ComPtr<FakeDrk740DeviceData> FakeDrk740DeviceData::create() { return qx::makeObject<FakeDrk740DeviceData>(); }

HRESULT FakeDrk740DeviceData::Alloc(ULONG n) {
  entries_.clear();
  entries_.reserve(n);
  return S_OK;
}

HRESULT FakeDrk740DeviceData::Detach(ULONG i) {
  if (i >= entries_.size()) return E_INVALIDARG;
  entries_.erase(entries_.begin() + i);
  return S_OK;
}

HRESULT FakeDrk740DeviceData::Add(DRK740_RouteEntryRec entry) {
  entries_.push_back(entry);
  return S_OK;
}

qx::ComPtr<FakeDrk740Route> FakeDrk740Route::create() { return qx::makeObject<FakeDrk740Route>(); }

HRESULT FakeDrk740Route::Alloc(ULONG n) {
  records_.clear();
  records_.reserve(n);
  return S_OK;
}

HRESULT FakeDrk740Route::Detach(ULONG i) {
  if (i >= records_.size()) return E_INVALIDARG;
  records_.erase(records_.begin() + i);
  return S_OK;
}

HRESULT FakeDrk740Route::Add(DRK740_PointRec record) {
  records_.push_back(record);
  return S_OK;
}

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

}  // namespace qx::fakes
