// The global interface table: one per process, built in as CLSID_StdGlobalInterfaceTable. Every
// thread of the process uses interface pointers directly, so a cookie maps to the registered
// pointer itself, kept alive by one reference until it is revoked.
#include <mutex>
#include <unordered_map>
#include <utility>

#include "com/builtin.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/marshal.h"

namespace {

using qx::ComPtr;

// The table lives as long as the process: references are not counted.
class GlobalInterfaceTable final : public qx::com::StaticObject<GlobalInterfaceTable, IGlobalInterfaceTable> {
 public:
  HRESULT RegisterInterfaceInGlobal(IUnknown* pUnk, REFIID riid, DWORD* pdwCookie) override {
    if (!pdwCookie) return E_INVALIDARG;
    *pdwCookie = 0;
    if (!pUnk) return E_INVALIDARG;
    ComPtr<IUnknown> itf;
    HRESULT hr = pUnk->QueryInterface(riid, itf.put_void());
    if (FAILED(hr)) return hr;
    std::lock_guard lock(mutex_);
    if (next_ == 0) return E_OUTOFMEMORY;  // every cookie handed out once: never reuse one
    DWORD cookie = next_++;
    entries_.emplace(cookie, std::move(itf));
    *pdwCookie = cookie;
    return S_OK;
  }

  HRESULT RevokeInterfaceFromGlobal(DWORD dwCookie) override {
    ComPtr<IUnknown> released;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(dwCookie);
      if (it == entries_.end()) return E_INVALIDARG;
      released = std::move(it->second);
      entries_.erase(it);
    }
    return S_OK;  // the reference is released here, outside the lock: its object may use the table
  }

  HRESULT GetInterfaceFromGlobal(DWORD dwCookie, REFIID riid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    ComPtr<IUnknown> itf;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(dwCookie);
      if (it == entries_.end()) return E_INVALIDARG;
      itf = it->second;
    }
    return itf->QueryInterface(riid, ppv);
  }

 private:
  std::mutex mutex_;  // guards entries_ and next_
  std::unordered_map<DWORD, ComPtr<IUnknown>> entries_;
  DWORD next_ = 1;
};

// Never destroyed: pointers still registered at exit may belong to libraries already unloaded.
GlobalInterfaceTable& table() {
  static GlobalInterfaceTable* t = new GlobalInterfaceTable;
  return *t;
}

const bool g_gitRegistered = qx::com::registerStaticClass<CLSID_StdGlobalInterfaceTable, &table>();

}  // namespace
