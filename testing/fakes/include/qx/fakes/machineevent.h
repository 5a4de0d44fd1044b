// The database machine event of the collectors (CLSID_DBMachineEvent) as a class factory hands it
// out: it counts its rows and keeps the last values in statics.
#pragma once

#include "SurveyGather/SurveyGather.h"
#include "qx/comobject.h"
#include "qxdbobj/qxdbobj.h"

namespace qx::fakes {

// A database machine event that counts its rows.
class FakeMachineEvent final : public qx::ComObject<FakeMachineEvent, IDBMachineEvent, IDBConnectableObject> {
 public:
  static inline int rows = 0;
  static inline LONG machine = 0, group = 0, value = 0;
  static inline HRESULT failure = S_OK;
  static inline bool hadSource = false;
  HRESULT SetEventMachine(LONG id) override {
    machine = id;
    return S_OK;
  }
  HRESULT InsertEvent(LONGLONG, LPCWSTR, LONG g, LONG v, LONG, LONG* id) override {
    if (FAILED(failure)) return failure;
    group = g;
    value = v;
    *id = 100 + ++rows;
    return S_OK;
  }
  HRESULT SetSource(IUnknown* s) override {
    hadSource = s != nullptr;
    return S_OK;
  }
  HRESULT GetConnection(IARVConnection**) override { return E_NOTIMPL; }
  HRESULT SetConnection(IARVConnection*) override { return E_NOTIMPL; }
};

class FakeEventFactory final : public qx::ComObject<FakeEventFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    auto e = qx::makeObject<FakeMachineEvent>();
    return static_cast<IDBMachineEvent*>(e.get())->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// CLSID_DBMachineEvent served by a FakeEventFactory while this lives, the counters reset first.
class ScopedFakeMachineEvents {
 public:
  ScopedFakeMachineEvents() {
    FakeMachineEvent::rows = 0;
    FakeMachineEvent::failure = S_OK;
    registered = CoRegisterClassObject(CLSID_DBMachineEvent, qx::makeObject<FakeEventFactory>().get(),
                                       CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
  }
  ~ScopedFakeMachineEvents() {
    if (SUCCEEDED(registered)) CoRevokeClassObject(cookie_);
  }
  ScopedFakeMachineEvents(const ScopedFakeMachineEvents&) = delete;
  ScopedFakeMachineEvents& operator=(const ScopedFakeMachineEvents&) = delete;
  HRESULT registered = E_FAIL;

 private:
  DWORD cookie_ = 0;
};

}  // namespace qx::fakes
