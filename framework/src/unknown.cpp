// Reference counting, aggregation and class factories of the framework.
#include "qxfw/unknown.h"

namespace {
// Interlocked module counters: DllCanUnloadNow reads them without a lock.
std::atomic<LONG> g_liveObjects{0};
std::atomic<LONG> g_serverLocks{0};
}  // namespace

TUnknown::TUnknown(IUnknown* pUnkOuter) : m_cRef(1), m_pUnkOuter(pUnkOuter ? pUnkOuter : &m_inner), m_inner(this) {
  g_liveObjects.fetch_add(1);
}

TUnknown::~TUnknown() { g_liveObjects.fetch_sub(1); }

HRESULT TUnknown::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown) {
    NondelegatingAddRef();
    *ppv = static_cast<IUnknown*>(&m_inner);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG TUnknown::NondelegatingAddRef() { return static_cast<ULONG>(m_cRef.fetch_add(1) + 1); }

ULONG TUnknown::NondelegatingRelease() {
  LONG n = m_cRef.fetch_sub(1) - 1;
  if (n != 0) return static_cast<ULONG>(n);
  // A fall to 0 while FinalRelease runs comes from an unbalanced release by the teardown: the
  // object is already being destroyed by the outer call.
  if (m_bReleasing) return 0;
  m_bReleasing = true;
  // Only this thread may reach the object now (its count fell to 0 here): the guard against a
  // release during FinalRelease is a plain store, not a full barrier on every object's end.
  m_cRef.store(1, std::memory_order_relaxed);
  FinalRelease();
  delete this;
  return 0;
}

HRESULT TUnknown::Init() { return S_OK; }

void TUnknown::FinalRelease() { m_cRef.store(1, std::memory_order_relaxed); }

// ---- TFactory ----

HRESULT TFactory::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IClassFactory) {
    AddRef();
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG TFactory::AddRef() { return static_cast<ULONG>(m_cRef.fetch_add(1) + 1); }

ULONG TFactory::Release() {
  LONG n = m_cRef.fetch_sub(1) - 1;
  if (n == 0) {
    delete this;
    return 0;
  }
  return static_cast<ULONG>(n);
}

HRESULT TFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // An aggregated object hands its outer object only the non-delegating IUnknown.
  if (pUnkOuter && (riid != IID_IUnknown || m_pData->flags.noAggregation)) return CLASS_E_NOAGGREGATION;
  if (!m_pData->pfnCreate) return E_UNEXPECTED;
  TUnknown* obj = nullptr;
  HRESULT hr = m_pData->pfnCreate(pUnkOuter, &obj);
  if (FAILED(hr)) return hr;
  if (!obj) return E_OUTOFMEMORY;
  hr = obj->Init();
  if (FAILED(hr)) {
    obj->NondelegatingRelease();
    return hr;
  }
  // The query adds the caller's reference; the release gives back the one of the construction,
  // so a query for an interface the object lacks destroys it.
  hr = obj->NondelegatingQueryInterface(riid, ppv);
  obj->NondelegatingRelease();
  return hr;
}

HRESULT TFactory::LockServer(BOOL fLock) {
  if (fLock)
    g_serverLocks.fetch_add(1);
  else
    g_serverLocks.fetch_sub(1);
  return S_OK;
}

namespace qx::fw {

LONG ModuleObjectCount() { return g_liveObjects.load(); }
LONG ModuleLockCount() { return g_serverLocks.load(); }

std::string ModuleFileName() { return qx::moduleFilePath(reinterpret_cast<const void*>(&ModuleFileName)); }

HRESULT GetClassObject(const tagFactoryData* table, size_t count, REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  for (size_t i = 0; i < count; ++i) {
    if (table[i].pClsid && *table[i].pClsid == rclsid) {
      TFactory* f = new (std::nothrow) TFactory(&table[i]);
      if (!f) return E_OUTOFMEMORY;
      *ppv = static_cast<IClassFactory*>(f);  // born with its count of 1: no further AddRef
      return S_OK;
    }
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CanUnloadNow() { return (g_liveObjects.load() != 0 || g_serverLocks.load() > 0) ? S_FALSE : S_OK; }

}  // namespace qx::fw
