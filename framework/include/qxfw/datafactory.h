// TDataFactory: the class object of one class, fetched on first use and kept, so that objects
// made in bulk (the members of every row of a query result) never go through the registry per
// object. Crc32WStringBytes: the CRC-32 of a wide text's UTF-16LE units.
#pragma once

#include <atomic>
#include <mutex>

#include "qx/com.h"
#include "qx/unknown.h"

class TDataFactory {
 public:
  explicit TDataFactory(const CLSID* pClsid = nullptr) : m_clsid(pClsid ? *pClsid : GUID_NULL) {}
  TDataFactory(const TDataFactory&) = delete;
  TDataFactory& operator=(const TDataFactory&) = delete;
  ~TDataFactory() {
    if (IClassFactory* f = m_pFactory.load(std::memory_order_acquire)) f->Release();
  }

  // Creates an object of the class. The class object is fetched with CoGetClassObject in the
  // given context on first use (a failure is returned and the next call tries again). Once
  // fetched, it is kept (with its reference) until the factory object dies, so later calls use
  // it without a lock or a reference of their own.
  HRESULT CreateInstance(REFIID riid, void** ppv, IUnknown* pUnkOuter = nullptr,
                         DWORD dwClsContext = CLSCTX_INPROC_SERVER) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = m_pFactory.load(std::memory_order_acquire);
    if (!factory) {
      std::lock_guard<std::mutex> lock(m_lock);
      factory = m_pFactory.load(std::memory_order_relaxed);
      if (!factory) {
        HRESULT hr = CoGetClassObject(m_clsid, dwClsContext, nullptr, IID_IClassFactory,
                                      reinterpret_cast<void**>(&factory));
        if (FAILED(hr) || !factory) return FAILED(hr) ? hr : E_UNEXPECTED;
        m_pFactory.store(factory, std::memory_order_release);
      }
    }
    return factory->CreateInstance(pUnkOuter, riid, ppv);
  }

  const CLSID& Clsid() const { return m_clsid; }

 private:
  std::mutex m_lock;
  CLSID m_clsid;
  std::atomic<IClassFactory*> m_pFactory{nullptr};
};

// CRC-32 (IEEE 802.3) over the UTF-16LE units of a text without its terminator; 0 for null.
DWORD Crc32WStringBytes(const char16_t* text);
