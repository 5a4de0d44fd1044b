// SurveySerial_ps: the proxies and stubs of IInspection2Data and of the inspection formatter's
// two interfaces, registered by interface (ProxyStubClsid32) so that a process meeting one of them
// in a call loads this library.
//
// Their records hold interface pointers, which the generator cannot carry, so the wire forms are
// written here:
// - the set record: CompanyID, PlantID, ShopID, CodePage, bias (u32 each), CompanyName,
//   PlantName, ShopName (255 UTF-16 units each, as they lie in the record), then Machines as an
//   interface pointer under IID_IInspMachineArray (the array travels by value with everything
//   below it);
// - the machine record: MachineID (u16), WaveCodeMin, WaveCodeMax, SpectrumCodeMin,
//   SpectrumCodeMax (u32), StartTimeLocal, StopTimeLocal (u32 low, u32 high), Name (255 units),
//   then InspectionStatus, ConnectionStatus, regime and Points as interface pointers;
// - a record argument that may be null is a u32 presence (0 or 1) followed by the record.
//
// IInspection2Data slot 0 GetData: reply the set. IHubx2_InspectionFormatter2 slot 0 Save (the
// set or null, the path as a text, zip as u32), slot 1 Load (the path; reply the set object as an
// interface pointer). IHubx2_InspectionFormatter3 slot 0 BeginSheetExport, slot 1
// ExportInspectionToSheet (the set or null, the machine or null, the path, reserved as i32),
// slot 2 EndSheetExport.
//
// Ownership: the in-process object's record lives as long as the object, and so does the proxy's.
// The first successful GetData of a proxy fetches the set once and keeps the record (and the
// reference on its machine array) until the proxy goes; later calls answer the same address.
// A failed fetch keeps nothing and the next call asks again.
#include <memory>
#include <mutex>
#include <string>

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

bool readText(WireReader& r, std::u16string* s, bool* isNull) { return r.text(s, isNull); }

void writeText(WireWriter& w, LPCWSTR s) {
  if (!s) {
    w.text(nullptr, 0);
    return;
  }
  size_t n = 0;
  while (s[n]) ++n;
  w.text(s, static_cast<uint32_t>(n));
}

void writeTime(WireWriter& w, const FILETIME& t) {
  w.u32(t.dwLowDateTime);
  w.u32(t.dwHighDateTime);
}

bool readTime(WireReader& r, FILETIME* t) { return r.u32(&t->dwLowDateTime) && r.u32(&t->dwHighDateTime); }

// An interface field of a record read from the wire.
template <class I>
HRESULT readIface(WireReader& r, REFIID iid, I** field) {
  void* p = nullptr;
  HRESULT hr = r.iface(iid, &p);
  if (SUCCEEDED(hr)) *field = static_cast<I*>(p);
  return hr;
}

HRESULT writeMachine(WireWriter& w, const TInspMachine_struct& m) {
  w.u16(m.MachineID);
  w.u32(m.WaveCodeMin);
  w.u32(m.WaveCodeMax);
  w.u32(m.SpectrumCodeMin);
  w.u32(m.SpectrumCodeMax);
  writeTime(w, m.StartTimeLocal);
  writeTime(w, m.StopTimeLocal);
  writeUnits(w, m.Name);
  HRESULT hr = w.iface(IID_IEN_INSPECTION_STATUS, m.InspectionStatus);
  if (SUCCEEDED(hr)) hr = w.iface(IID_IEN_DEVICE_CONNECTION_STATUS, m.ConnectionStatus);
  if (SUCCEEDED(hr)) hr = w.iface(IID_IEN_MACHINE_REGIME_TYPES, m.regime);
  if (SUCCEEDED(hr)) hr = w.iface(IID_IInspPointArray, m.Points);
  return hr;
}

void releaseMachine(TInspMachine_struct* m) {
  if (m->InspectionStatus) m->InspectionStatus->Release();
  if (m->ConnectionStatus) m->ConnectionStatus->Release();
  if (m->regime) m->regime->Release();
  if (m->Points) m->Points->Release();
  m->InspectionStatus = nullptr;
  m->ConnectionStatus = nullptr;
  m->regime = nullptr;
  m->Points = nullptr;
}

// *m zero on entry; on failure nothing stays held.
HRESULT readMachine(WireReader& r, TInspMachine_struct* m) {
  if (!r.u16(&m->MachineID) || !r.u32(&m->WaveCodeMin) || !r.u32(&m->WaveCodeMax) || !r.u32(&m->SpectrumCodeMin) ||
      !r.u32(&m->SpectrumCodeMax) || !readTime(r, &m->StartTimeLocal) || !readTime(r, &m->StopTimeLocal) ||
      !readUnits(r, m->Name))
    return RPC_E_INVALID_DATA;
  HRESULT hr = readIface(r, IID_IEN_INSPECTION_STATUS, &m->InspectionStatus);
  if (SUCCEEDED(hr)) hr = readIface(r, IID_IEN_DEVICE_CONNECTION_STATUS, &m->ConnectionStatus);
  if (SUCCEEDED(hr)) hr = readIface(r, IID_IEN_MACHINE_REGIME_TYPES, &m->regime);
  if (SUCCEEDED(hr)) hr = readIface(r, IID_IInspPointArray, &m->Points);
  if (FAILED(hr)) releaseMachine(m);
  return hr;
}

// The set record; fails (writing nothing usable) when the machine array cannot be sent.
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
  return readIface(r, IID_IInspMachineArray, &s->Machines);
}

// A record argument that may be null, and its reading into storage the stub owns.
template <class R>
HRESULT writeOptional(WireWriter& w, const R* rec, HRESULT (*write)(WireWriter&, const R&)) {
  w.u32(rec ? 1 : 0);
  return rec ? write(w, *rec) : S_OK;
}

struct HeldSet {
  TInspection2_struct rec{};
  bool given = false;
  ~HeldSet() {
    if (rec.Machines) rec.Machines->Release();
  }
  const TInspection2_struct* get() const { return given ? &rec : nullptr; }
};

struct HeldMachine {
  TInspMachine_struct rec{};
  bool given = false;
  ~HeldMachine() { releaseMachine(&rec); }
  const TInspMachine_struct* get() const { return given ? &rec : nullptr; }
};

template <class Held, class R>
HRESULT readOptional(WireReader& r, Held* held, HRESULT (*read)(WireReader&, R*)) {
  uint32_t present = 0;
  if (!r.u32(&present) || present > 1) return RPC_E_INVALID_DATA;
  held->given = present == 1;
  return held->given ? read(r, &held->rec) : S_OK;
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

HRESULT formatter2Stub(IUnknown* object, uint16_t slot, WireReader& in, WireWriter& out) {
  auto* f = static_cast<IHubx2_InspectionFormatter2*>(object);
  std::u16string path;
  bool nullPath = false;
  switch (slot) {
    case 0: {
      HeldSet set;
      uint32_t zip = 0;
      HRESULT hr = readOptional(in, &set, readSet);
      if (FAILED(hr)) return hr;
      if (!readText(in, &path, &nullPath) || !in.u32(&zip) || !in.finished()) return RPC_E_INVALID_DATA;
      return f->Save(set.get(), nullPath ? nullptr : path.c_str(), zip ? TRUE : FALSE);
    }
    case 1: {
      if (!readText(in, &path, &nullPath) || !in.finished()) return RPC_E_INVALID_DATA;
      qx::ComPtr<IInspection2Data> loaded;
      HRESULT hr = f->Load(nullPath ? nullptr : path.c_str(), loaded.put());
      if (FAILED(hr)) return hr;
      HRESULT hrOut = out.iface(IID_IInspection2Data, loaded.get());
      return FAILED(hrOut) ? hrOut : hr;
    }
    default: return qx::remote::kRpcProcNumOutOfRange;
  }
}

HRESULT formatter3Stub(IUnknown* object, uint16_t slot, WireReader& in, WireWriter&) {
  auto* f = static_cast<IHubx2_InspectionFormatter3*>(object);
  switch (slot) {
    case 0: return in.finished() ? f->BeginSheetExport() : RPC_E_INVALID_DATA;
    case 1: {
      HeldSet set;
      HeldMachine machine;
      HRESULT hr = readOptional(in, &set, readSet);
      if (SUCCEEDED(hr)) hr = readOptional(in, &machine, readMachine);
      if (FAILED(hr)) return hr;
      std::u16string path;
      bool nullPath = false;
      int32_t reserved = 0;
      if (!readText(in, &path, &nullPath) || !in.i32(&reserved) || !in.finished()) return RPC_E_INVALID_DATA;
      return f->ExportInspectionToSheet(set.get(), machine.get(), nullPath ? nullptr : path.c_str(), reserved);
    }
    case 2: return in.finished() ? f->EndSheetExport() : RPC_E_INVALID_DATA;
    default: return qx::remote::kRpcProcNumOutOfRange;
  }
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
      WireReply reply;
      HRESULT hr = object_->call(IID_IInspection2Data, kSlotGetData, WireWriter{}, &reply);
      if (FAILED(hr)) return hr;
      auto s = std::make_unique<TInspection2_struct>();
      WireReader r = reply.reader();
      HRESULT hrRead = readSet(r, s.get());
      if (SUCCEEDED(hrRead) && !r.finished()) hrRead = RPC_E_INVALID_DATA;
      if (FAILED(hrRead)) {
        if (s->Machines) s->Machines->Release();
        return hrRead;
      }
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

class Formatter2Proxy final : public IHubx2_InspectionFormatter2, public InterfaceProxy {
 public:
  Formatter2Proxy(IUnknown* manager, RemoteObject* object) : manager_(manager), object_(object) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return manager_->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return manager_->AddRef(); }
  ULONG Release() override { return manager_->Release(); }
  void* interfacePointer() override { return static_cast<IHubx2_InspectionFormatter2*>(this); }

  HRESULT Save(const TInspection2_struct* pData, LPCWSTR path, BOOL zip) override {
    WireWriter w;
    HRESULT hr = writeOptional(w, pData, writeSet);
    if (FAILED(hr)) return hr;
    writeText(w, path);
    w.u32(zip ? 1 : 0);
    WireReply reply;
    return object_->call(IID_IHubx2_InspectionFormatter2, 0, w, &reply);
  }

  // A missing out pointer is the method's own E_INVALIDARG, as in process.
  HRESULT Load(LPCWSTR path, IInspection2Data** ppData) override {
    if (!ppData) return E_INVALIDARG;
    WireWriter w;
    writeText(w, path);
    WireReply reply;
    HRESULT hr = object_->call(IID_IHubx2_InspectionFormatter2, 1, w, &reply);
    if (FAILED(hr)) return hr;
    WireReader r = reply.reader();
    IInspection2Data* loaded = nullptr;
    HRESULT hrRead = readIface(r, IID_IInspection2Data, &loaded);
    if (SUCCEEDED(hrRead) && (!r.finished() || !loaded)) hrRead = RPC_E_INVALID_DATA;
    if (FAILED(hrRead)) {
      if (loaded) loaded->Release();
      return hrRead;
    }
    *ppData = loaded;
    return hr;
  }

 private:
  IUnknown* manager_;
  RemoteObject* object_;
};

class Formatter3Proxy final : public IHubx2_InspectionFormatter3, public InterfaceProxy {
 public:
  Formatter3Proxy(IUnknown* manager, RemoteObject* object) : manager_(manager), object_(object) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return manager_->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return manager_->AddRef(); }
  ULONG Release() override { return manager_->Release(); }
  void* interfacePointer() override { return static_cast<IHubx2_InspectionFormatter3*>(this); }

  HRESULT BeginSheetExport() override { return callWith(0, WireWriter{}); }
  HRESULT ExportInspectionToSheet(const TInspection2_struct* pData, const TInspMachine_struct* pMachine,
                                  LPCWSTR path, LONG reserved) override {
    WireWriter w;
    HRESULT hr = writeOptional(w, pData, writeSet);
    if (SUCCEEDED(hr)) hr = writeOptional(w, pMachine, writeMachine);
    if (FAILED(hr)) return hr;
    writeText(w, path);
    w.i32(reserved);
    return callWith(1, w);
  }
  HRESULT EndSheetExport() override { return callWith(2, WireWriter{}); }

 private:
  HRESULT callWith(uint16_t slot, const WireWriter& w) {
    WireReply reply;
    return object_->call(IID_IHubx2_InspectionFormatter3, slot, w, &reply);
  }
  IUnknown* manager_;
  RemoteObject* object_;
};

template <class Proxy>
std::unique_ptr<InterfaceProxy> makeProxyOf(IUnknown* manager, RemoteObject* object) {
  return std::make_unique<Proxy>(manager, object);
}

// The class of the library is the first interface's IID.
const qx::remote::ProxyStubInterface kSurveySerialInterfaces[] = {
    {&IID_IInspection2Data, u"IInspection2Data"},
    {&IID_IHubx2_InspectionFormatter2, u"IHubx2_InspectionFormatter2"},
    {&IID_IHubx2_InspectionFormatter3, u"IHubx2_InspectionFormatter3"},
};

}  // namespace

void registerSurveySerialRemoting() {
  qx::remote::registerStub(IID_IInspection2Data, inspectionDataStub);
  qx::remote::registerProxy(IID_IInspection2Data, makeInspectionDataProxy);
  qx::remote::registerStub(IID_IHubx2_InspectionFormatter2, formatter2Stub);
  qx::remote::registerProxy(IID_IHubx2_InspectionFormatter2, makeProxyOf<Formatter2Proxy>);
  qx::remote::registerStub(IID_IHubx2_InspectionFormatter3, formatter3Stub);
  qx::remote::registerProxy(IID_IHubx2_InspectionFormatter3, makeProxyOf<Formatter3Proxy>);
}

// The packets of a set name the inspection classes, the value arrays and the dictionary's
// enumerations: their libraries list them for reading when they load, with this one.
QX_PROXY_STUB_LIBRARY(registerSurveySerialRemoting, IID_IInspection2Data, kSurveySerialInterfaces,
                      &CLSID_CInspection2, &CLSID_WordArray, &CLSID_EN_UNIT_TYPES)
