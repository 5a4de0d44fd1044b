// TDataFactory: the class object of one class, fetched on first use and kept, so that objects
// made in bulk (the members of every row of a query result) never go through the registry per
// object. Crc32WStringBytes: the CRC-32 of a wide text's UTF-16LE units.
#pragma once

#include <mutex>

#include "qx/com.h"
#include "qx/unknown.h"

class TDataFactory {
 public:
  explicit TDataFactory(const CLSID* pClsid = nullptr) : m_clsid(pClsid ? *pClsid : GUID_NULL) {}
  TDataFactory(const TDataFactory&) = delete;
  TDataFactory& operator=(const TDataFactory&) = delete;
  ~TDataFactory() {
    if (m_pFactory) m_pFactory->Release();
  }

  // Creates an object of the class. The class object is fetched with CoGetClassObject in the
  // given context on first use (a failure is returned and the next call tries again).
  HRESULT CreateInstance(REFIID riid, void** ppv, IUnknown* pUnkOuter = nullptr,
                         DWORD dwClsContext = CLSCTX_INPROC_SERVER) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (!m_pFactory) {
        HRESULT hr = CoGetClassObject(m_clsid, dwClsContext, nullptr, IID_IClassFactory,
                                      reinterpret_cast<void**>(&m_pFactory));
        if (FAILED(hr)) {
          m_pFactory = nullptr;
          return hr;
        }
      }
      factory = m_pFactory;
      factory->AddRef();
    }
    HRESULT hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    return hr;
  }

  const CLSID& Clsid() const { return m_clsid; }

 private:
  std::mutex m_lock;
  CLSID m_clsid;
  IClassFactory* m_pFactory = nullptr;
};

// CRC-32 (IEEE 802.3) over the UTF-16LE units of a text without its terminator; 0 for null.
DWORD Crc32WStringBytes(const char16_t* text);
