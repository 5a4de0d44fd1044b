// Stand-ins for the tests of the reference collection and the event-following objects: a data
// object, an event source with current data, the object-identity scalar class, a data-event
// sink, and the creation of the library's own classes.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qxbasecf/objref.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/qxdatcls.h"
#include "ZeltValueObjects/IMarshaledObject.h"

// The container library's own entry point (it is linked into the test).
extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

namespace objref_test {

DEFINE_GUID(kDataClass, 0x5A1D0001, 0x2B3C, 0x4D5E, 0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0x01);

// A data object holding one number; Clone makes a new object with the same number.
class TestData final : public qx::ComObject<TestData, IMarshaledObject> {
 public:
  explicit TestData(DWORD v) : value(v) {}
  const CLSID* GetClassId() override { return &kDataClass; }
  ULONG GetStreamMaxSize() override { return 4; }
  HRESULT ReadStream(IStream*) override { return E_NOTIMPL; }
  HRESULT WriteStream(IStream*) override { return E_NOTIMPL; }
  HRESULT Clone(REFIID iid, void** ppv) override {
    return qx::makeObject<TestData>(value)->QueryInterface(iid, ppv);
  }
  HRESULT Assign(IUnknown*) override { return E_NOTIMPL; }
  DWORD value;
};

inline DWORD valueOf(IUnknown* p) {
  qx::ComPtr<IMarshaledObject> m;
  if (!p || FAILED(p->QueryInterface(IID_PPV_ARGS(&m)))) return 0;
  return static_cast<TestData*>(m.get())->value;
}

// An event source that records its subscriptions and answers the current data.
class TestEventSource final : public qx::ComObject<TestEventSource, IEventSource, IDataStorage> {
 public:
  struct Sub {
    qx::ComPtr<IEventHandler> sink;
    DWORD flags;
    OBJID subscriber;  // the scalar's identity for a filtered advise, else INVALID_OBJID
  };
  HRESULT Advise(IEventHandler* pHandler, DWORD* pdwCookie, DWORD dwFlags, IUnknown* pSubscriber) override {
    std::lock_guard lk(mutex);
    OBJID who = INVALID_OBJID;
    qx::ComPtr<IObjidScalar> scalar;
    if (pSubscriber && SUCCEEDED(pSubscriber->QueryInterface(IID_PPV_ARGS(&scalar)))) who = *scalar->GetValue();
    DWORD cookie = next++;
    subs[cookie] = Sub{qx::ComPtr<IEventHandler>(pHandler), dwFlags, who};
    *pdwCookie = cookie;
    ++advises;
    return S_OK;
  }
  HRESULT Unadvise(DWORD dwCookie) override {
    Sub dropped;
    std::lock_guard lk(mutex);
    unadvised.push_back(dwCookie);
    auto it = subs.find(dwCookie);
    if (it == subs.end()) return S_FALSE;
    dropped = it->second;
    subs.erase(it);
    return S_OK;
  }
  HRESULT SetHandlerParam(DWORD, REFGUID, DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT GetTrend(REFIID riid, void** ppv) override {
    if (!current) return E_FAIL;
    return current->QueryInterface(riid, ppv);
  }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetDataTemplate(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }

  void fire(DWORD value) {
    std::vector<qx::ComPtr<IEventHandler>> sinks;
    {
      std::lock_guard lk(mutex);
      for (auto& [c, s] : subs) sinks.push_back(s.sink);
    }
    auto data = qx::makeObject<TestData>(value);
    for (auto& s : sinks)
      s->EvDataChanged(static_cast<IEventSource*>(this), 0, static_cast<IMarshaledObject*>(data.get()));
  }
  void terminate() {
    std::vector<qx::ComPtr<IEventHandler>> sinks;
    {
      std::lock_guard lk(mutex);
      for (auto& [c, s] : subs) sinks.push_back(s.sink);
    }
    for (auto& s : sinks) s->EvSourceTerminated(static_cast<IEventSource*>(this));
  }

  std::mutex mutex;
  std::map<DWORD, Sub> subs;
  std::vector<DWORD> unadvised;
  DWORD next = 0x1A0;  // cookies with hexadecimal letters
  int advises = 0;
  qx::ComPtr<TestData> current;
};

// The object-identity scalar class, registered in process while it lives.
class TestObjidScalar final : public qx::ComObject<TestObjidScalar, IObjidScalar> {
 public:
  OBJID* GetValue() override { return &value; }
  HRESULT SetValue(const OBJID* p) override {
    if (!p) return E_POINTER;
    value = *p;
    return S_OK;
  }
  OBJID value = INVALID_OBJID;
};

class ScalarFactory final : public qx::ComObject<ScalarFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto object = qx::makeObject<TestObjidScalar>();
    if (!object) return E_OUTOFMEMORY;
    return object->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

class ScalarClass {
 public:
  ScalarClass() {
    EXPECT_EQ(CoRegisterClassObject(CLSID_ObjidScalar, qx::makeObject<ScalarFactory>().get(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
  }
  ~ScalarClass() { CoRevokeClassObject(cookie_); }

 private:
  DWORD cookie_ = 0;
};

// The owner's data-event sink: records what the collection forwards.
class TestSink final : public qx::ComObject<TestSink, ILocalEventHandler> {
 public:
  struct Event {
    qx::ComPtr<IUnknown> sender;
    DWORD value;
    DWORD data;
  };
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwValue, IUnknown* pData) override {
    std::lock_guard lk(mutex);
    events.push_back({qx::ComPtr<IUnknown>(pSender), dwValue, valueOf(pData)});
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override {
    std::lock_guard lk(mutex);
    ++terminated;
    return S_OK;
  }
  std::mutex mutex;
  std::vector<Event> events;
  int terminated = 0;
};

// A new object of one of the library's classes, not aggregated.
template <class I>
qx::ComPtr<I> createOwn(REFCLSID clsid) {
  qx::ComPtr<IClassFactory> factory;
  EXPECT_EQ(DllGetClassObject(clsid, IID_PPV_ARGS(&factory)), S_OK);
  qx::ComPtr<I> out;
  if (factory) {
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&out)), S_OK);
  }
  return out;
}

}  // namespace objref_test
