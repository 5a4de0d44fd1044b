// The simulated portable collector object.
#include "qx/fakes/collectors.h"

#include <algorithm>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/fakes/userprops.h"
#include "qxclass/classids.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/templates_devices.h"
#include "qxdatcls/templates_point.h"

namespace qx::fakes {
namespace {

// Turns UTF-16 text into plain ASCII for the call log. Each UTF-16 unit from 0x80 up becomes one
// '?', so "Pömp" is logged as "P?mp" and a surrogate pair gives two marks.
std::string narrow(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// A read-only array of the items it is given.
class ItemArray final : public qx::ComObject<ItemArray, IObjectArray> {
 public:
  // Kept in the order they are added; an index passed to GetItem is a position in this list.
  std::vector<qx::ComPtr<IUnknown>> items;
  HRESULT Alloc(DWORD) override { return E_NOTIMPL; }
  HRESULT Expand(DWORD) override { return E_NOTIMPL; }
  HRESULT Detach(DWORD) override { return E_NOTIMPL; }
  DWORD GetCount() override { return static_cast<DWORD>(items.size()); }
  HRESULT SetAutoExpandDelta(DWORD) override { return S_OK; }
  HRESULT SetCountToTransmit(DWORD) override { return S_OK; }
  HRESULT AddSchema(const CLSID*, const IID*, const GUID*) override { return E_NOTIMPL; }
  // The pointer comes out of QueryInterface, so it carries a reference the caller must release. An
  // index past the end, an empty slot and an item lacking the asked interface all give null.
  IUnknown* GetItem(DWORD nIndex, REFIID riid) override {
    if (nIndex >= items.size() || !items[nIndex]) return nullptr;
    void* p = nullptr;
    if (FAILED(items[nIndex]->QueryInterface(riid, &p))) return nullptr;
    return static_cast<IUnknown*>(p);
  }
  IUnknown* AddItem(const IID*) override { return nullptr; }
  HRESULT AssignTo(DWORD, const GUID*, IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetCopy(DWORD, const GUID*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetMember(DWORD, const GUID*, REFIID, void**) override { return E_NOTIMPL; }
  DWORD GetItemsStreamSize() override { return 0; }
  HRESULT ReadItems(IStream*) override { return E_NOTIMPL; }
  HRESULT WriteItems(IStream*) override { return E_NOTIMPL; }
};

// A text value as the collector's name arrays carry it.
class TextItem final : public qx::ComObject<TextItem, IIntEnum> {
 public:
  std::u16string text;
  ULONG GetValue() override { return 0; }
  HRESULT SetValue(ULONG) override { return S_OK; }
  // Points into this item's own buffer, so it stays usable until the next SetDescription or the
  // end of the item.
  LPWSTR GetDescription() override { return text.data(); }
  HRESULT SetDescription(LPWSTR value) override {
    // A null text is stored as the empty string, because a string can't be assigned from a null
    // pointer.
    text = value ? value : u"";
    return S_OK;
  }
};

}  // namespace

qx::ComPtr<FakeCollector> FakeCollector::create(Model model) {
  auto p = qx::makeObject<FakeCollector>(model);
  // Every collector starts with its own property storage; setUserProps can swap it or take it away
  // later.
  if (p) p->props_ = FakeUserPropStorage::create();
  return p;
}

// The object that Connect, SetDeviceInfo and GetDeviceInfo hand out. With null set, those calls
// still succeed but give a null status.
void FakeCollector::setStatus(IUnknown* status) {
  std::lock_guard<std::mutex> g(mutex_);
  status_ = qx::ComPtr<IUnknown>(status);
}

// The name is the bare operation passed to enter(), without arguments. The old entry is dropped
// first, so an operation has one setting at most and S_OK clears it. The code becomes what
// GetLastErrorCode reports after the failing call.
void FakeCollector::fail(const std::string& op, HRESULT hr, LONG code) {
  std::lock_guard<std::mutex> g(mutex_);
  std::erase_if(failures_, [&](const auto& f) { return f.first == op; });
  if (hr != S_OK) failures_.push_back({op, Failure{hr, code}});
}

// Read by CreateRoutePoints alone, which takes the first entry for an index.
void FakeCollector::failPoint(LONG index, HRESULT hr, LONG code) {
  std::lock_guard<std::mutex> g(mutex_);
  pointFailures_.push_back({index, Failure{hr, code}});
}

void FakeCollector::setRoutes(std::vector<Route> routes) {
  std::lock_guard<std::mutex> g(mutex_);
  routes_ = std::move(routes);
}

// Makes GetRoutes answer S_FALSE with no array. That differs from an empty route list, which gives
// S_OK and an array of zero items.
void FakeCollector::setNoRouteList(bool none) {
  std::lock_guard<std::mutex> g(mutex_);
  noRouteList_ = none;
}

// These points become visible to GetPointCount and GetPointInfo after a successful
// ReadRouteData(0), which copies them into readPoints_.
void FakeCollector::setOutPoints(std::vector<OutPoint> points) {
  std::lock_guard<std::mutex> g(mutex_);
  outPoints_ = std::move(points);
}

// Event types that a successful ReadRouteData fires, in this order, before its closing -1.
void FakeCollector::setProgress(std::vector<LONG> types) {
  std::lock_guard<std::mutex> g(mutex_);
  progress_ = std::move(types);
}

// The hook runs inside enter() on the calling thread with the lock released, so it may call back
// into this object.
void FakeCollector::setCallHook(std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> g(mutex_);
  hook_ = std::move(hook);
}

void FakeCollector::setDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> g(mutex_);
  delay_ = delay;
}

// LoadRoute asks this container for names and CreateRoutePoints creates objects in it. It must
// stay alive during CreateRoutePoints, which uses a plain pointer once the lock is gone.
void FakeCollector::setContainer(IObjectContainer* container) {
  std::lock_guard<std::mutex> g(mutex_);
  container_ = container;
}

// Refusals add up, and they affect later QueryInterface calls; pointers already handed out keep
// working.
void FakeCollector::refuse(REFIID iid) {
  std::lock_guard<std::mutex> g(mutex_);
  refused_.push_back(iid);
}

// With null, GetUserProp and SetUserProp answer E_NOINTERFACE.
void FakeCollector::setUserProps(IUserPropStorage* props) {
  std::lock_guard<std::mutex> g(mutex_);
  props_ = qx::ComPtr<IUserPropStorage>(props);
}

std::vector<std::string> FakeCollector::calls() const {
  std::lock_guard<std::mutex> g(mutex_);
  return calls_;
}

// A default thread id stands for no call yet, so the answer is false until enter() has run once.
// CreateRoutePoints does not pass through enter() and leaves the thread unchanged.
bool FakeCollector::lastCallOffThread(std::thread::id ui) const {
  std::lock_guard<std::mutex> g(mutex_);
  return lastThread_ != std::thread::id{} && lastThread_ != ui;
}

size_t FakeCollector::advisedHandlers() const {
  std::lock_guard<std::mutex> g(mutex_);
  return handlers_.size();
}

bool FakeCollector::connected() const {
  std::lock_guard<std::mutex> g(mutex_);
  return connected_;
}

std::vector<FakeCollector::Route> FakeCollector::routes() const {
  std::lock_guard<std::mutex> g(mutex_);
  return routes_;
}

// The object carries the interfaces of both models, so those of the other model have to be hidden
// here before the base class can find them.
HRESULT FakeCollector::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  {
    std::lock_guard<std::mutex> g(mutex_);
    // For example, a Pcx45 collector refuses IID_ICollectorPcx25 and its route points interface,
    // while any other model refuses the three Pcx45 ones.
    const bool other = model_ == Model::Pcx45
                           ? (riid == IID_ICollectorPcx25 || riid == IID_ICollectorPcx25RoutePoints)
                           : (riid == IID_ICollectorPcx45 || riid == IID_ICollectorPcx45Vibro ||
                              riid == IID_ICollectorPcx45RoutePoints);
    if (other || std::find(refused_.begin(), refused_.end(), riid) != refused_.end()) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
  }
  return ComObject::QueryInterface(riid, ppv);
}

// Common start of most device calls: log the call, run the hook, wait, then look up an injected
// failure. The failure is read last, so a hook can still call fail() for the very call it is
// seeing.
HRESULT FakeCollector::enter(const std::string& op, const std::string& args) {
  std::function<void(const std::string&)> hook;
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard<std::mutex> g(mutex_);
    // Gives entries such as "DeleteRoute 3", or the bare operation name when there are no
    // arguments.
    calls_.push_back(args.empty() ? op : op + " " + args);
    lastThread_ = std::this_thread::get_id();
    hook = hook_;
    delay = delay_;
  }
  // Hook and delay run on copies without the lock; otherwise a hook that touches this object would
  // deadlock and other threads could not query it during the wait.
  if (hook) hook(op);
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  std::lock_guard<std::mutex> g(mutex_);
  // Each call starts with a clean error code, so GetLastErrorCode speaks of the latest operation
  // and not of an earlier failure.
  state_ = 0;
  for (const auto& f : failures_) {
    if (f.first != op) continue;
    state_ = f.second.code;
    return f.second.hr;
  }
  return S_OK;
}

// Calls a snapshot of the handlers with the lock released, so a handler may advise or unadvise
// from its callback. One removed meanwhile can still receive this event. Type -1 arrives as
// 0xFFFFFFFF.
void FakeCollector::fire(LONG type) {
  std::vector<qx::ComPtr<IEventHandler>> handlers;
  {
    std::lock_guard<std::mutex> g(mutex_);
    for (const auto& h : handlers_) handlers.push_back(h.second);
  }
  for (const auto& h : handlers) h->EvDataChanged(sender(), static_cast<DWORD>(type), nullptr);
}

// Takes the lock itself, so callers must not hold it. The added reference belongs to the caller.
HRESULT FakeCollector::statusOut(IUnknown** ppStatus) {
  std::lock_guard<std::mutex> g(mutex_);
  *ppStatus = status_.get();
  if (*ppStatus) (*ppStatus)->AddRef();
  return S_OK;
}

// The connected flag and the status are set before the event goes out, so a handler already sees
// the result. The event is fired after a failed attempt too.
HRESULT FakeCollector::Connect(LPCWSTR pszPort, LONG nSpeed, IUnknown** ppStatus) {
  if (!ppStatus) return E_POINTER;
  *ppStatus = nullptr;
  HRESULT hr = enter("Connect", narrow(pszPort ? pszPort : u"") + " " + std::to_string(nSpeed));
  if (SUCCEEDED(hr)) {
    std::lock_guard<std::mutex> g(mutex_);
    connected_ = true;
  }
  if (SUCCEEDED(hr)) statusOut(ppStatus);
  fire(-1);
  return hr;
}

HRESULT FakeCollector::Disconnect() {
  HRESULT hr = enter("Disconnect");
  std::lock_guard<std::mutex> g(mutex_);
  // The collector counts as disconnected even when a failure was injected for this call.
  connected_ = false;
  return hr;
}

// Does not go through enter(): it neither clears the code it reads nor appears in the call log.
HRESULT FakeCollector::GetLastErrorCode(LONG* pCode) {
  if (!pCode) return E_POINTER;
  std::lock_guard<std::mutex> g(mutex_);
  *pCode = state_;
  return S_OK;
}

HRESULT FakeCollector::SetDeviceInfo(LONG nValue, IUnknown** ppStatus) {
  if (!ppStatus) return E_POINTER;
  *ppStatus = nullptr;
  // The value is kept nowhere but in the call log, for example "SetDeviceInfo 5".
  HRESULT hr = enter("SetDeviceInfo", std::to_string(nValue));
  if (FAILED(hr)) return hr;
  return statusOut(ppStatus);
}

HRESULT FakeCollector::GetDeviceInfo(IUnknown** ppStatus) {
  if (!ppStatus) return E_POINTER;
  *ppStatus = nullptr;
  HRESULT hr = enter("GetDeviceInfo");
  if (FAILED(hr)) return hr;
  return statusOut(ppStatus);
}

HRESULT FakeCollector::GetRoutes(IUnknown** ppRoutes) {
  if (!ppRoutes) return E_POINTER;
  *ppRoutes = nullptr;
  HRESULT hr = enter("GetRoutes");
  if (FAILED(hr)) return hr;
  std::vector<Route> routes;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (noRouteList_) return S_FALSE;
    // Copied so that the COM objects below are created without holding the lock.
    routes = routes_;
  }
  auto array = qx::makeObject<ItemArray>();
  for (const Route& r : routes) {
    qx::ComPtr<IPCX45RouteTemplate> t;
    hr = CoCreateInstance(CLSID_PCX45RouteTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IPCX45RouteTemplate,
                          t.put_void());
    // The half-filled array is released on return and the caller's pointer is still null, so no
    // partial list gets out.
    if (FAILED(hr)) return hr;
    t->SetName(r.name.c_str());
    t->GetPtr()->RouteNumber = r.number;
    t->GetPtr()->PointCount = r.points;
    t->GetPtr()->MeasurementCount = r.measurements;
    array->items.push_back(qx::ComPtr<IUnknown>(t.get()));
  }
  *ppRoutes = static_cast<IObjectArray*>(array.detach());
  return S_OK;
}

HRESULT FakeCollector::LoadRoute(const OBJID* pRoute) {
  if (!pRoute) return E_POINTER;
  HRESULT hr = enter("LoadRoute");
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> g(mutex_);
  // Stands as the name when there is no container or it can't supply one.
  std::u16string name(u"Route");
  if (container_) {
    char16_t buf[256] = {};
    DWORD n = 0;
    if (SUCCEEDED(container_->GetObjectName(pRoute, 256, buf, &n))) name = buf;
  }
  // Completes the entry that enter() has just added, since the name is not known until then:
  // "LoadRoute" becomes "LoadRoute Pump".
  calls_.back() += " " + narrow(name);
  // Numbers come from a running counter, so deleting a route does not free its number for the next
  // one.
  routes_.push_back(Route{name, nextRoute_++, 0, 0});
  return S_OK;
}

HRESULT FakeCollector::DeleteRoute(LONG nRoute) {
  HRESULT hr = enter("DeleteRoute", std::to_string(nRoute));
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> g(mutex_);
  auto it = std::find_if(routes_.begin(), routes_.end(), [&](const Route& r) { return r.number == nRoute; });
  // Deleting a route that isn't there counts as success.
  if (it == routes_.end()) return S_OK;
  // Route 0 holds the out-of-route points: it is emptied but stays in the list. Points already
  // read remain available through readPoints_.
  if (nRoute == 0) {
    it->points = it->measurements = 0;
    outPoints_.clear();
  } else {
    routes_.erase(it);
  }
  return S_OK;
}

HRESULT FakeCollector::ReadRouteData(LONG n) {
  HRESULT hr = enter("ReadRouteData", std::to_string(n));
  std::vector<LONG> progress;
  {
    std::lock_guard<std::mutex> g(mutex_);
    // Taken under the lock so that the events can be fired without it.
    progress = progress_;
    // Route 0 of a PCX-45 and flag 0 of a PCX-25 read the out-of-route points.
    if (SUCCEEDED(hr) && n == 0) readPoints_ = outPoints_;
  }
  if (SUCCEEDED(hr))
    for (LONG t : progress) fire(t);
  // Marks the end on success and failure alike, so a handler waiting for it is released either
  // way.
  fire(-1);
  return hr;
}

// Counts the points last read, not those set by setOutPoints, and bypasses enter(), so it isn't
// logged or failed.
HRESULT FakeCollector::GetPointCount(LONG* pCount) {
  if (!pCount) return E_POINTER;
  std::lock_guard<std::mutex> g(mutex_);
  *pCount = static_cast<LONG>(readPoints_.size());
  return S_OK;
}

HRESULT FakeCollector::GetPointInfo(LONG nIndex, LONG* pNumber, LONG* pChannels, LONG* pKind, LONGLONG* pTime,
                                    IUnknown** ppNames, IUnknown** ppPoint1, IUnknown** ppPoint2) {
  if (!pNumber || !pChannels || !pKind || !pTime || !ppNames || !ppPoint1 || !ppPoint2) return E_POINTER;
  *ppNames = *ppPoint1 = *ppPoint2 = nullptr;
  HRESULT hr = enter("GetPointInfo", std::to_string(nIndex));
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> g(mutex_);
  // An index outside the list is reported as S_FALSE, a success code, with the reason left for
  // GetLastErrorCode. With two points, indexes 0 and 1 are valid, and the point numbers returned
  // are 1 and 2.
  if (nIndex < 0 || static_cast<size_t>(nIndex) >= readPoints_.size()) {
    state_ = 14;
    return S_FALSE;
  }
  const OutPoint& p = readPoints_[static_cast<size_t>(nIndex)];
  *pNumber = nIndex + 1;
  *pChannels = p.channels;
  *pKind = p.kind;
  *pTime = 0;
  // The order is fixed: item 0 is the machine text, left empty here, and item 1 is the point name.
  auto names = qx::makeObject<ItemArray>();
  auto machine = qx::makeObject<TextItem>();
  auto point = qx::makeObject<TextItem>();
  point->text = p.name;
  names->items.push_back(qx::ComPtr<IUnknown>(static_cast<IIntEnum*>(machine.get())));
  names->items.push_back(qx::ComPtr<IUnknown>(static_cast<IIntEnum*>(point.get())));
  *ppNames = static_cast<IObjectArray*>(names.detach());
  return S_OK;
}

HRESULT FakeCollector::GetPointData(LONG, LONG, IUnknown**, IUnknown**) { return E_NOTIMPL; }

// Logs under the same name as the longer overload, so fail("GetPointInfo") affects both. This one
// returns the name inside a point template.
HRESULT FakeCollector::GetPointInfo(LONG nIndex, LONGLONG* pTime, IUnknown** ppPoint) {
  if (!pTime || !ppPoint) return E_POINTER;
  *ppPoint = nullptr;
  HRESULT hr = enter("GetPointInfo", std::to_string(nIndex));
  if (FAILED(hr)) return hr;
  std::u16string name;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= readPoints_.size()) {
      state_ = 6;
      return S_FALSE;
    }
    // Copied out so that the template is created with the lock released.
    name = readPoints_[static_cast<size_t>(nIndex)].name;
  }
  *pTime = 0;
  qx::ComPtr<IPointTemplate> t;
  hr = CoCreateInstance(CLSID_PointTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IPointTemplate, t.put_void());
  if (FAILED(hr)) return hr;
  t->SetName(name.c_str());
  *ppPoint = t.detach();
  return S_OK;
}

HRESULT FakeCollector::GetPointData(LONG, IUnknown**, IUnknown**) { return E_NOTIMPL; }

HRESULT FakeCollector::Advise(IEventHandler* pHandler, DWORD* pdwCookie, DWORD, IUnknown*) {
  if (!pHandler || !pdwCookie) return E_POINTER;
  std::lock_guard<std::mutex> g(mutex_);
  *pdwCookie = nextCookie_++;
  handlers_.push_back({*pdwCookie, qx::ComPtr<IEventHandler>(pHandler)});
  return S_OK;
}

HRESULT FakeCollector::Unadvise(DWORD dwCookie) {
  // Declared before the guard and therefore destroyed after it, so a handler whose last release
  // calls back here finds the lock free.
  qx::ComPtr<IEventHandler> gone;  // released outside the lock
  std::lock_guard<std::mutex> g(mutex_);
  for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
    if (it->first != dwCookie) continue;
    gone = it->second;
    handlers_.erase(it);
    return S_OK;
  }
  return E_INVALIDARG;
}

HRESULT FakeCollector::GetUserProp(DWORD dwPropId, DWORD dwReserved, REFCLSID rclsid, REFIID riid, void** ppv) {
  qx::ComPtr<IUserPropStorage> props;
  {
    std::lock_guard<std::mutex> g(mutex_);
    // The local reference keeps the storage alive during the call below, even if setUserProps
    // replaces it meanwhile.
    props = props_;
  }
  if (!props) return E_NOINTERFACE;
  return props->GetUserProp(dwPropId, dwReserved, rclsid, riid, ppv);
}

HRESULT FakeCollector::SetUserProp(DWORD dwPropId, DWORD dwReserved, REFCLSID rclsid, IUnknown* pValue) {
  qx::ComPtr<IUserPropStorage> props;
  {
    std::lock_guard<std::mutex> g(mutex_);
    props = props_;
  }
  if (!props) return E_NOINTERFACE;
  return props->SetUserProp(dwPropId, dwReserved, rclsid, pValue);
}

// Works outside enter(): the hook, the delay and fail() have no effect here, and failures come
// from failPoint(). The new point is placed under the given parent, with its class chosen from the
// point that was read.
HRESULT FakeCollector::CreateRoutePoints(LONG nIndex, const OBJID* pParent, LPCWSTR pszName) {
  if (!pParent || !pszName) return E_POINTER;
  IObjectContainer* container = nullptr;
  CLSID cls = CLSID_PointNode;
  {
    std::lock_guard<std::mutex> g(mutex_);
    calls_.push_back("CreateRoutePoints " + std::to_string(nIndex) + " " + narrow(pszName));
    state_ = 0;
    // Checked before the range test, so a failure can be injected for an index that has no point.
    for (const auto& f : pointFailures_) {
      if (f.first != nIndex) continue;
      state_ = f.second.code;
      return f.second.hr;
    }
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= readPoints_.size()) return E_INVALIDARG;
    container = container_;
    // A channels value of exactly 1 selects CLSID_MultiChanelPointNode; 0 or 2, for example, gives
    // CLSID_PointNode.
    cls = readPoints_[static_cast<size_t>(nIndex)].channels == 1 ? CLSID_MultiChanelPointNode : CLSID_PointNode;
  }
  if (!container) return E_UNEXPECTED;
  OBJID created;
  // Called without the lock because creating an object can notify subscribers, who may ask this
  // collector something. INVALID_GUID names no undo group.
  return container->CreateObject(pParent, pszName, &cls, INVALID_GUID, &created);
}

}  // namespace qx::fakes
