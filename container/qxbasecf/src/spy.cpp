// The debug spy ("MonitorDebugSpy"): walks the class tables of the class libraries loaded in the
// process and asks every class factory for its open objects.
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/classdll.h"
#include "qxbasecf/libhelpers.h"
#include "qxbasecf/spy.h"
#include "qxfw/unknown.h"
#include "spy.h"

namespace {

struct Counter {
  const char16_t* name;  // at most 64 characters
  DWORD value;
};

// The class tables of the loaded class libraries, the factory of each table's first entry held
// meanwhile so that the libraries stay in use.
class TableWalk {
 public:
  TableWalk() : m_tables(TCFCounter::Tables()) {
    for (CLASSDLL_ENTRY_tag* t : m_tables)
      if (t && t->pClsid && t->pFactory) t->pFactory->AddRef();
  }
  ~TableWalk() {
    for (CLASSDLL_ENTRY_tag* t : m_tables)
      if (t && t->pClsid && t->pFactory) t->pFactory->Release();
  }
  TableWalk(const TableWalk&) = delete;
  TableWalk& operator=(const TableWalk&) = delete;

  // Calls visit(record) for every open object of every class, in table and list order, until it
  // returns false. The record's container reference is released after the visit.
  template <class Visit>
  void forEachOpenObject(Visit visit) {
    for (CLASSDLL_ENTRY_tag* t : m_tables) {
      for (CLASSDLL_ENTRY_tag* e = t; e && e->pClsid; ++e) {
        if (!e->pFactory) continue;
        DWORD n = e->pFactory->GetOpenObjects(nullptr, 0);
        if (n == 0) continue;
        std::vector<OPENOBJECT_tag> recs(n);
        // Objects may have closed since the count was taken: only the filled records count.
        DWORD got = std::min(n, e->pFactory->GetOpenObjects(recs.data(), n));
        bool go = true;
        for (DWORD i = 0; i < got; ++i) {
          if (go) go = visit(recs[i]);
          if (recs[i].pContainer) recs[i].pContainer->Release();
        }
        if (!go) return;
      }
    }
  }

 private:
  std::vector<CLASSDLL_ENTRY_tag*> m_tables;
};

std::u16string containerName(IObjectContainer* c) {
  qx::ComPtr<IPrivateContainer> priv;
  if (!c || FAILED(c->QueryInterface(IID_PPV_ARGS(&priv)))) return {};
  char16_t buf[256] = {};
  if (FAILED(priv->GetContainerName(256, buf))) return {};
  buf[255] = 0;
  return buf;
}

HRESULT multiString(const std::vector<std::u16string>& texts, WSTRING_tag* out) {
  DWORD length = 0;
  LPWSTR p = qx::allocMultiString(texts, &length);
  if (!p) return E_OUTOFMEMORY;
  out->nLength = length;
  out->pszText = p;
  return S_OK;
}

class TMonitorDebugSpy final : public TUnknownT<TUnknown, IMonitorDebugSpy> {
 public:
  using TUnknownT::TUnknownT;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMonitorDebugSpy) return ReturnInterface(static_cast<IMonitorDebugSpy*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }

  HRESULT GetContainers(WSTRING_tag* pNames, DWORD* pdwCount) override {
    if (!pNames || !pdwCount) return E_POINTER;
    *pNames = {};
    *pdwCount = 0;
    std::vector<IObjectContainer*> containers;  // distinct, counted
    {
      TableWalk walk;
      walk.forEachOpenObject([&](const OPENOBJECT_tag& r) {
        if (r.pContainer && std::find(containers.begin(), containers.end(), r.pContainer) == containers.end()) {
          r.pContainer->AddRef();
          containers.push_back(r.pContainer);
        }
        return true;
      });
    }
    std::vector<std::u16string> names;
    for (IObjectContainer* c : containers) {
      std::u16string name = containerName(c);
      // An empty name would end the list early; a container that gives none is left out.
      if (!name.empty()) names.push_back(std::move(name));
      c->Release();
    }
    HRESULT hr = multiString(names, pNames);
    if (SUCCEEDED(hr)) *pdwCount = static_cast<DWORD>(names.size());
    return hr;
  }

  HRESULT GetContainerObjects(LPCWSTR pszContainer, DWORD dwMask, OBJINFO_tag* pInfo, DWORD* pdwCount,
                              DWORD** paRefCounts) override {
    if (!pszContainer || !pInfo || !pdwCount || !paRefCounts) return E_POINTER;
    TableWalk walk;
    qx::ComPtr<IObjectContainer> found;
    walk.forEachOpenObject([&](const OPENOBJECT_tag& r) {
      if (wstrclass::CompareNoCase(containerName(r.pContainer).c_str(), pszContainer) != 0) return true;
      found = r.pContainer;
      return false;
    });
    if (!found) return S_OK;
    std::vector<OBJID> ids;
    std::vector<DWORD> refs;
    walk.forEachOpenObject([&](const OPENOBJECT_tag& r) {
      if (r.pContainer == found.get()) {
        ids.push_back(r.objid);
        refs.push_back(r.nRefCount);
      }
      return true;
    });
    DWORD* counts = nullptr;
    if (!refs.empty()) {
      counts = static_cast<DWORD*>(CoTaskMemAlloc(refs.size() * sizeof(DWORD)));
      if (!counts) return E_OUTOFMEMORY;
      std::copy(refs.begin(), refs.end(), counts);
    }
    HRESULT hr = found->GetObjectsInfo(ids.data(), static_cast<DWORD>(ids.size()), dwMask, pInfo);
    if (FAILED(hr)) {
      CoTaskMemFree(counts);
      return hr;
    }
    *pdwCount = static_cast<DWORD>(refs.size());
    *paRefCounts = counts;
    return hr;
  }

  HRESULT GetCounterNames(WSTRING_tag* pNames, DWORD* pdwCount) override {
    if (!pNames || !pdwCount) return E_POINTER;
    *pNames = {};
    *pdwCount = 0;
    std::vector<std::u16string> names;
    for (const Counter& c : m_counters) names.emplace_back(c.name);
    HRESULT hr = multiString(names, pNames);
    if (SUCCEEDED(hr)) *pdwCount = kCounterCount;
    return hr;
  }

  HRESULT GetCounterValues(DWORD n, const LPCWSTR* aNames, DWORD* aValues) override {
    if (n && (!aNames || !aValues)) return E_POINTER;
    // The values are taken afresh on every call, in a copy of the table: calls may come from
    // several threads at once.
    Counter counters[kCounterCount] = {m_counters[0], m_counters[1]};
    counters[0].value = 0;
    counters[1].value = static_cast<DWORD>(TUnknownContainerObject::ActiveComponents());
    for (DWORD i = 0; i < n; ++i) {
      aValues[i] = 0;
      if (!aNames[i]) continue;
      for (const Counter& c : counters)
        if (std::u16string_view(c.name) == aNames[i]) aValues[i] = c.value;
    }
    return S_OK;
  }

  HRESULT Reserved() override { return E_NOINTERFACE; }

 private:
  static constexpr DWORD kCounterCount = 2;
  const Counter m_counters[kCounterCount] = {{u"AllocCount", 0}, {u"ObjectCount", 0}};
};

}  // namespace

const tagFactoryData g_monitorDebugSpyClassEntry = {
    &CLSID_MonitorDebugSpy, CreateFrameworkObject<TMonitorDebugSpy>, u"MonitorDebugSpy", nullptr, u"Both",
    {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0};
