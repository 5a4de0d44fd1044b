// SurveySerial_ps: the proxy and stub of IInspection2Data, registered by interface
// (ProxyStubClsid32) so that a process meeting the interface in a call loads this library.
//
// GetData hands out the address of a record that holds an interface pointer, which the generator
// cannot carry, so its wire form is written here. The reply of slot 0 is the set record field by
// field: CompanyID, PlantID, ShopID, CodePage, bias (u32 each), CompanyName, PlantName, ShopName
// (255 UTF-16 units each, as they lie in the record), then Machines as an interface pointer under
// IID_IInspMachineArray (the machine array travels by value with everything below it).
//
// Ownership: the in-process object's record lives as long as the object, and so does the proxy's.
// The first successful GetData of a proxy fetches the set once and keeps the record (and the
// reference on its machine array) until the proxy goes; later calls answer the same address.
// A failed fetch keeps nothing and the next call asks again.
#include <memory>
#include <mutex>

#include "SurveySerial/SurveySerial.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/proxystub.h"
#include "qx/remote.h"

namespace {

using qx::remote::InterfaceProxy;
using qx::remote::RemoteObject;
using qx::remote::WireReader;
using qx::remote::WireReply;
using qx::remote::WireWriter;

constexpr uint16_t kSlotGetData = 0;

template <size_t N>
void writeUnits(WireWriter& w, const WCHAR (&field)[N]) {
  for (size_t i = 0; i < N; ++i) w.u16(static_cast<uint16_t>(field[i]));
}

template <size_t N>
bool readUnits(WireReader& r, WCHAR (&field)[N]) {
  for (size_t i = 0; i < N; ++i) {
    uint16_t u = 0;
    if (!r.u16(&u)) return false;
    field[i] = static_cast<WCHAR>(u);
  }
  field[N - 1] = 0;  // a text ends within its field whatever the peer sent
  return true;
}

// The set record of the reply; fails (writing nothing usable) when the machine array cannot be
// sent.
HRESULT writeSet(WireWriter& w, const TInspection2_struct& s) {
  w.u32(s.CompanyID);
  w.u32(s.PlantID);
  w.u32(s.ShopID);
  w.u32(s.CodePage);
  w.u32(s.bias);
  writeUnits(w, s.CompanyName);
  writeUnits(w, s.PlantName);
  writeUnits(w, s.ShopName);
  return w.iface(IID_IInspMachineArray, s.Machines);
}

// *s zero on entry; on failure nothing stays held.
HRESULT readSet(WireReader& r, TInspection2_struct* s) {
  if (!r.u32(&s->CompanyID) || !r.u32(&s->PlantID) || !r.u32(&s->ShopID) || !r.u32(&s->CodePage) ||
      !r.u32(&s->bias) || !readUnits(r, s->CompanyName) || !readUnits(r, s->PlantName) ||
      !readUnits(r, s->ShopName))
    return RPC_E_INVALID_DATA;
  void* machines = nullptr;
  HRESULT hr = r.iface(IID_IInspMachineArray, &machines);
  if (FAILED(hr)) return hr;
  s->Machines = static_cast<IInspMachineArray*>(machines);
  if (!r.finished()) {
    if (s->Machines) s->Machines->Release();
    s->Machines = nullptr;
    return RPC_E_INVALID_DATA;
  }
  return S_OK;
}

HRESULT inspectionDataStub(IUnknown* object, uint16_t slot, WireReader& in, WireWriter& out) {
  if (slot != kSlotGetData) return qx::remote::kRpcProcNumOutOfRange;
  if (!in.finished()) return RPC_E_INVALID_DATA;
  TInspection2_struct* s = nullptr;
  HRESULT hr = static_cast<IInspection2Data*>(object)->GetData(&s);
  if (FAILED(hr)) return hr;
  if (!s) return E_UNEXPECTED;
  HRESULT hrOut = writeSet(out, *s);
  return FAILED(hrOut) ? hrOut : hr;
}

// The packets of a set name the inspection classes, the value arrays and the dictionary's
// enumerations: their libraries list them for reading when they load.
void loadNestedClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const CLSID* clsid : {&CLSID_CInspection2, &CLSID_WordArray, &CLSID_EN_UNIT_TYPES}) {
      qx::ComPtr<IUnknown> factory;
      CoGetClassObject(*clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IUnknown, factory.put_void());
    }
  });
}

class InspectionDataProxy final : public IInspection2Data, public InterfaceProxy {
 public:
  InspectionDataProxy(IUnknown* manager, RemoteObject* object) : manager_(manager), object_(object) {}
  ~InspectionDataProxy() override {
    if (set_ && set_->Machines) set_->Machines->Release();
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return manager_->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return manager_->AddRef(); }
  ULONG Release() override { return manager_->Release(); }
  void* interfacePointer() override { return static_cast<IInspection2Data*>(this); }

  HRESULT GetData(TInspection2_struct** ppData) override {
    if (!ppData) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (!set_) {
      loadNestedClasses();
      WireReply reply;
      HRESULT hr = object_->call(IID_IInspection2Data, kSlotGetData, WireWriter{}, &reply);
      if (FAILED(hr)) return hr;
      auto s = std::make_unique<TInspection2_struct>();
      WireReader r = reply.reader();
      HRESULT hrRead = readSet(r, s.get());
      if (FAILED(hrRead)) return hrRead;
      set_ = std::move(s);
    }
    *ppData = set_.get();
    return S_OK;
  }

 private:
  IUnknown* manager_;
  RemoteObject* object_;
  std::mutex mutex_;
  std::unique_ptr<TInspection2_struct> set_;  // guarded by mutex_; its Machines holds a reference
};

std::unique_ptr<InterfaceProxy> makeInspectionDataProxy(IUnknown* manager, RemoteObject* object) {
  return std::make_unique<InspectionDataProxy>(manager, object);
}

// The class of the library is the first interface's IID.
const qx::remote::ProxyStubInterface kSurveySerialInterfaces[] = {
    {&IID_IInspection2Data, u"IInspection2Data"},
};

}  // namespace

void registerSurveySerialRemoting() {
  qx::remote::registerStub(IID_IInspection2Data, inspectionDataStub);
  qx::remote::registerProxy(IID_IInspection2Data, makeInspectionDataProxy);
}

QX_PROXY_STUB_LIBRARY(registerSurveySerialRemoting, IID_IInspection2Data, kSurveySerialInterfaces)
