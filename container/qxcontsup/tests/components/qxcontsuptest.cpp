/*
 * Serves two container classes: a bare root, and an event object that works at both ends of the
 * event traffic. Fire calls the sink last given to Advise, while EvDataChanged counts what arrives
 * and Received reports that count. A mutex in each object guards its sink and counters; the number
 * of live objects is an atomic shared by the whole process.
 */
#include "qxcontsuptest.h"

#include <atomic>
#include <mutex>

#include "qx/com.h"
#include "qxbasecf/classdll.h"
#include "qxbasecf/evtobj.h"
#include "qxclass/qxclass.h"
#include "qxcont/guids.h"
#include "qxcontsup/qxcontsup.h"

namespace {

// Moved only by TSupEventObject's constructor and destructor, so it is back at 0 once every event
// object is destroyed.
std::atomic<LONG> g_alive{0};

class TSupRoot final : public TUnknownContainerObject {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return NondelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() override { return NondelegatingAddRef(); }
  ULONG Release() override { return NondelegatingRelease(); }
};

class TSupEventObject final : public TEventContainerObject, public ISupTestEventObject {
 public:
  TSupEventObject() { ++g_alive; }
  ~TSupEventObject() override { --g_alive; }
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_ISupTestEventObject) {
      AddRef();
      *ppv = static_cast<ISupTestEventObject*>(this);
      return S_OK;
    }
    return TEventContainerObject::NondelegatingQueryInterface(riid, ppv);
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return NondelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() override { return NondelegatingAddRef(); }
  ULONG Release() override { return NondelegatingRelease(); }

  // The local event source holds the sink; the object only remembers it.
  HRESULT Advise(IEventHandler* pSink, DWORD* pdwCookie) override {
    std::lock_guard lk(m_);
    // No reference is taken, so the sink must stay alive until Unadvise. A second Advise replaces
    // the first, and the cookie is 1 each time, so Unadvise ignores its argument.
    sink_ = pSink;
    if (pdwCookie) *pdwCookie = 1;
    return S_OK;
  }
  HRESULT Unadvise(DWORD) override {
    std::lock_guard lk(m_);
    sink_ = nullptr;
    return S_OK;
  }
  HRESULT EvDataChanged(IUnknown*, DWORD dwValue, IUnknown*) override {
    std::lock_guard lk(m_);
    ++received_;
    lastType_ = dwValue;
    return S_OK;
  }

  HRESULT Fire(DWORD dwType) override {
    IEventHandler* sink = nullptr;
    {
      // The sink is copied and referenced under the lock but called after the lock is dropped: the
      // mutex is not recursive, so a handler calling Unadvise or Received on this object from the
      // same thread would otherwise deadlock.
      std::lock_guard lk(m_);
      sink = sink_;
      if (sink) sink->AddRef();
    }
    if (!sink) return S_FALSE;
    ILocalEventSource* self = nullptr;
    QueryInterface(IID_ILocalEventSource, reinterpret_cast<void**>(&self));
    HRESULT hr = sink->EvDataChanged(self, dwType, nullptr);
    if (self) self->Release();
    sink->Release();
    return hr;
  }
  HRESULT Received(DWORD* pdwCount, DWORD* pdwLastType) override {
    std::lock_guard lk(m_);
    if (pdwCount) *pdwCount = received_;
    if (pdwLastType) *pdwLastType = lastType_;
    return S_OK;
  }
  HRESULT Alive(LONG* plCount) override {
    if (!plCount) return E_POINTER;
    *plCount = g_alive.load();
    return S_OK;
  }

 private:
  std::mutex m_;
  IEventHandler* sink_ = nullptr;
  DWORD received_ = 0;
  DWORD lastType_ = 0;
};

CLASSDLL_ENTRY_tag g_classes[] = {
    {&CLSID_RootNode, nullptr, nullptr, u"RootNode", nullptr, CreateContainerObject<TSupRoot>, 0, nullptr, nullptr},
    {&CLSID_SupTestEventObject, nullptr, nullptr, u"SupEvent", nullptr, CreateContainerObject<TSupEventObject>, 0,
     nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace

QX_BASE_CLASS_DLL(g_classes)
