/*
 * Answers route point queries from a process-wide table, through two COM classes that share one
 * implementation and differ in the route point interface they expose. A test first fills the table
 * with SetEntries; a point call then copies one entry out and builds new template and value
 * objects from it. The data template handed out is also kept in a global, so that LastDataTemplate
 * can show the same object after its receiver has changed it. InitObject creates the aggregated
 * part and FinalRelease lets it go.
 */
#include "qxcontsupcollector.h"

#include <mutex>
#include <vector>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/classdll.h"
#include "qxcollectors/collectors.h"
#include "qxcont/objcont.h"
#include "qxcontsup/qxcontsup.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"

namespace {

// Guards both g_entries and g_lastTemplate. It is not recursive, so no function here may call
// another one that locks it while holding it.
std::mutex g_lock;
std::vector<SupCollectorEntry> g_entries;
IUnknown* g_lastTemplate = nullptr;

// Copies the entry out, so callers create their COM objects without the lock and a SetEntries in
// between cannot invalidate what they read. With three entries, indexes 0 to 2 succeed; -1 and 3
// return false and leave out alone.
bool entryAt(LONG index, SupCollectorEntry& out) {
  std::lock_guard lk(g_lock);
  if (index < 0 || static_cast<size_t>(index) >= g_entries.size()) return false;
  out = g_entries[static_cast<size_t>(index)];
  return true;
}

HRESULT pointTemplate(LONG direction, IUnknown** pp) {
  qx::ComPtr<IPointTemplate> t;
  HRESULT hr = CoCreateInstance(CLSID_PointTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IPointTemplate, t.put_void());
  if (FAILED(hr)) return hr;
  t->GetPtr()->direction_type_id = direction;
  t->GetPtr()->point_group_index = 7;  // not copied by the part
  *pp = t.detach();
  return S_OK;
}

// Kind 0 gives a wave template; other kinds give a spectrum template, marked as envelope only for
// kind 2. The channel is added to the id and the size, which makes the two channels' templates
// differ: 400 lines on channel 1 give id 901 and 401 lines.
HRESULT dataTemplate(const SupCollectorEntry& e, LONG channel, IUnknown** pp) {
  qx::ComPtr<IUnknown> out;
  if (e.kind == 0) {
    qx::ComPtr<IWaveTemplate> t;
    HRESULT hr = CoCreateInstance(CLSID_WaveTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IWaveTemplate, t.put_void());
    if (FAILED(hr)) return hr;
    t->SetId(900 + channel);
    t->GetPtr()->samples = e.lines + channel;
    t->GetPtr()->high_frequency = 1000.0f;
    t->GetPtr()->acq_option2 = 77;
    out = t;
  } else {
    qx::ComPtr<ISpectrumTemplate> t;
    HRESULT hr =
        CoCreateInstance(CLSID_SpectrumTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_ISpectrumTemplate, t.put_void());
    if (FAILED(hr)) return hr;
    t->SetId(900 + channel);
    t->GetPtr()->lines = e.lines + channel;
    t->GetPtr()->is_envelope = e.kind == 2;
    t->GetPtr()->high_frequency = 500.0f;
    t->GetPtr()->data_source = 77;
    out = t;
  }
  {
    // The global takes a reference of its own before out passes its one to the caller, so the
    // template outlives the caller's release.
    std::lock_guard lk(g_lock);
    if (g_lastTemplate) g_lastTemplate->Release();
    g_lastTemplate = out.get();
    g_lastTemplate->AddRef();
  }
  *pp = out.detach();
  return S_OK;
}

HRESULT valuesOf(const SupCollectorEntry& e, LONG channel, IUnknown** pp) {
  qx::ComPtr<IFloatArray> a;
  HRESULT hr = CoCreateInstance(CLSID_FloatArray, nullptr, CLSCTX_INPROC_SERVER, IID_IFloatArray, a.put_void());
  if (FAILED(hr)) return hr;
  // The channel shifts the values by 100: first 1.5 and count 3 on channel 1 give 101.5, 102.5 and
  // 103.5.
  for (LONG i = 0; i < e.count; ++i) a->Add(e.first + 100.0f * static_cast<float>(channel) + static_cast<float>(i));
  *pp = a.detach();
  return S_OK;
}

// The collector: the route points part is made in InitObject with this object as its outer
// object and answers ICollectorRoutePoints.
class TSupCollector : public TUnknownContainerObject,
                      public ICollectorPcx25RoutePoints,
                      public ICollectorPcx45RoutePoints,
                      public ISupTestCollector {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // part_ is the part's own IUnknown, so this query reaches the part itself and does not come
    // back here. Until InitObject has made the part, the request falls through to the base class.
    if (riid == IID_ICollectorRoutePoints && part_) return part_->QueryInterface(riid, ppv);
    IUnknown* p = nullptr;
    if (riid == IID_ISupTestCollector) p = static_cast<ISupTestCollector*>(this);
    // Both classes inherit both interfaces, so Pcx25() decides which one is admitted; a request
    // for the other goes to the base class.
    if (riid == IID_ICollectorPcx25RoutePoints && Pcx25()) p = static_cast<ICollectorPcx25RoutePoints*>(this);
    if (riid == IID_ICollectorPcx45RoutePoints && !Pcx25()) p = static_cast<ICollectorPcx45RoutePoints*>(this);
    if (p) {
      NondelegatingAddRef();
      *ppv = p;
      return S_OK;
    }
    return TUnknownContainerObject::NondelegatingQueryInterface(riid, ppv);
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return NondelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() override { return NondelegatingAddRef(); }
  ULONG Release() override { return NondelegatingRelease(); }

  HRESULT InitObject(DWORD dwMode) override {
    HRESULT hr = TUnknownContainerObject::InitObject(dwMode);
    if (FAILED(hr)) return hr;
    // The cast names one base because the class inherits IUnknown along several paths. COM lets an
    // aggregated object be created only with IID_IUnknown, and that pointer controls the part's
    // lifetime.
    IUnknown* outer = static_cast<IUnknownContainerObject*>(this);
    hr = CoCreateInstance(CLSID_CollectorRoutePoints, outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                          reinterpret_cast<void**>(&part_));
    if (FAILED(hr)) return hr;
    qx::ComPtr<IAgregateableObjectConfig> config;
    if (FAILED(hr = part_->QueryInterface(IID_IAgregateableObjectConfig, config.put_void()))) return hr;
    auto c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
    if (FAILED(hr = config->SetContainer(c.get()))) return hr;
    return config->SetObject(static_cast<IUnknownContainerObject*>(this));
  }
  void FinalRelease() override {
    // part_ is null if InitObject failed before making the part.
    if (part_) part_->Release();
    part_ = nullptr;
    TUnknownContainerObject::FinalRelease();
  }

  // ---- PCX-25 ----
  HRESULT STDMETHODCALLTYPE GetPointCount(LONG* pCount) override {
    std::lock_guard lk(g_lock);
    *pCount = static_cast<LONG>(g_entries.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPointInfo(LONG nIndex, LONGLONG* pTime, IUnknown** ppPoint) override {
    SupCollectorEntry e{};
    // An index outside the table gives S_FALSE, not an error code, and leaves the outputs
    // untouched.
    if (!entryAt(nIndex, e)) return S_FALSE;
    *pTime = e.time;
    return pointTemplate(e.direction[0], ppPoint);
  }
  HRESULT STDMETHODCALLTYPE GetPointData(LONG nIndex, IUnknown** ppWave, IUnknown** ppSamples) override {
    SupCollectorEntry e{};
    if (!entryAt(nIndex, e)) return S_FALSE;
    // Changes only the local copy: PCX-25 hands out a wave whatever the entry's kind.
    e.kind = 0;
    HRESULT hr = dataTemplate(e, 0, ppWave);
    return FAILED(hr) ? hr : valuesOf(e, 0, ppSamples);
  }

  // ---- PCX-45 ----
  HRESULT STDMETHODCALLTYPE GetPointInfo(LONG nIndex, LONG* pNumber, LONG* pChannels, LONG* pKind, LONGLONG* pTime,
                                         IUnknown** ppNames, IUnknown** ppPoint1, IUnknown** ppPoint2) override {
    // The number is one-based and the channel output is a code, not a count: index 0 with two
    // channels gives number 1 and code 1, while a one-channel entry gives code 0 and a null second
    // point.
    SupCollectorEntry e{};
    if (!entryAt(nIndex, e)) return S_FALSE;
    *pNumber = nIndex + 1;
    *pChannels = e.channels == 2 ? 1 : 0;
    *pKind = e.kind;
    *pTime = e.time;
    *ppNames = nullptr;
    HRESULT hr = pointTemplate(e.direction[0], ppPoint1);
    if (FAILED(hr)) return hr;
    *ppPoint2 = nullptr;
    return e.channels == 2 ? pointTemplate(e.direction[1], ppPoint2) : S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPointData(LONG nIndex, LONG nChannel, IUnknown** ppMeasurement,
                                         IUnknown** ppData) override {
    SupCollectorEntry e{};
    if (!entryAt(nIndex, e)) return S_FALSE;
    if (nChannel < 0 || nChannel >= e.channels) return E_INVALIDARG;
    HRESULT hr = dataTemplate(e, nChannel, ppMeasurement);
    return FAILED(hr) ? hr : valuesOf(e, nChannel, ppData);
  }

  // ---- test control ----
  HRESULT SetEntries(const SupCollectorEntry* pEntries, LONG nCount) override {
    std::lock_guard lk(g_lock);
    g_entries.assign(pEntries, pEntries + nCount);
    return S_OK;
  }
  HRESULT LastDataTemplate(IUnknown** ppTemplate) override {
    // The caller gets its own reference to the shared object, not a copy. Before the first
    // template is made the output is null and the result S_FALSE.
    std::lock_guard lk(g_lock);
    *ppTemplate = g_lastTemplate;
    if (g_lastTemplate) g_lastTemplate->AddRef();
    return g_lastTemplate ? S_OK : S_FALSE;
  }

 protected:
  virtual bool Pcx25() const = 0;

 private:
  IUnknown* part_ = nullptr;
};

class TSupPcx25 final : public TSupCollector {
  bool Pcx25() const override { return true; }
};
class TSupPcx45 final : public TSupCollector {
  bool Pcx25() const override { return false; }
};

CLASSDLL_ENTRY_tag g_collectorClasses[] = {
    {&CLSID_CollectorPCX25, nullptr, nullptr, u"PCX25", nullptr, CreateContainerObject<TSupPcx25>, 0, nullptr,
     nullptr},
    {&CLSID_CollectorPCX45, nullptr, nullptr, u"PCX45", nullptr, CreateContainerObject<TSupPcx45>, 0, nullptr,
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace

QX_BASE_CLASS_DLL(g_collectorClasses)
