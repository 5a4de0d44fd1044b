// Connection points and their enumerators.
#include "qx/connpt.h"

#include <algorithm>
#include <new>

#include "qx/comobject.h"

namespace qx {
namespace {

// An enumerator over a snapshot taken when it was made; clones share the snapshot and copy the
// position. Out(item, slot) hands one item to the caller with a reference.
template <class IEnum, class Item, class Slot, void (*Out)(const Item&, Slot*)>
class SnapshotEnum final : public ComObject<SnapshotEnum<IEnum, Item, Slot, Out>, IEnum> {
 public:
  using Items = std::vector<Item>;
  SnapshotEnum(std::shared_ptr<const Items> items, size_t pos) : items_(std::move(items)), pos_(pos) {}

  HRESULT Next(ULONG celt, Slot* rg, ULONG* pcFetched) override {
    if (pcFetched) *pcFetched = 0;
    if (celt == 0) return S_OK;
    if (!rg) return E_POINTER;
    // Without pcFetched a caller asking for several items could not tell how many slots were
    // filled after S_FALSE.
    if (celt > 1 && !pcFetched) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    // With five items and pos_ at 3, a request for 4 fills two slots, leaves pos_ at 5 and returns
    // S_FALSE. Slots past the fetched count are not written.
    ULONG n = 0;
    while (n < celt && pos_ < items_->size()) Out((*items_)[pos_++], &rg[n++]);
    if (pcFetched) *pcFetched = n;
    return n == celt ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG celt) override {
    std::lock_guard lock(mutex_);
    size_t left = items_->size() - pos_;
    // Limiting the step to what is left keeps pos_ from passing the end, which Next and this
    // subtraction rely on. Skipping 4 with two items left moves by 2 and returns S_FALSE.
    size_t step = std::min<size_t>(celt, left);
    pos_ += step;
    return step == celt ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    std::lock_guard lock(mutex_);
    pos_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnum** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    // Held so that the position copied is not one that a concurrent Next or Skip is changing.
    std::lock_guard lock(mutex_);
    *ppEnum = new (std::nothrow) SnapshotEnum(items_, pos_);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // Private, so that outside code cannot put the object on the stack or delete it past its
  // reference count.
  ~SnapshotEnum() = default;

  std::shared_ptr<const Items> items_;
  std::mutex mutex_;  // guards pos_
  size_t pos_;
};

// The counted pointer keeps a sink alive for as long as a snapshot lists it, even if it is
// unadvised meanwhile.
struct ConnectionItem {
  ComPtr<IUnknown> sink;
  DWORD cookie;
};
// The caller receives its own reference in pUnk and has to release it.
void outConnection(const ConnectionItem& item, CONNECTDATA* slot) {
  slot->pUnk = item.sink.get();
  if (slot->pUnk) slot->pUnk->AddRef();
  slot->dwCookie = item.cookie;
}
using ConnectionEnum = SnapshotEnum<IEnumConnections, ConnectionItem, CONNECTDATA, &outConnection>;

void outPoint(const ComPtr<IConnectionPoint>& item, IConnectionPoint** slot) { item.CopyTo(slot); }
using PointEnum = SnapshotEnum<IEnumConnectionPoints, ComPtr<IConnectionPoint>, IConnectionPoint*, &outPoint>;

}  // namespace

// ---- ConnectionPoint ----

ConnectionPoint::ConnectionPoint(IConnectionPointContainer& container, REFIID iid) : container_(container), iid_(iid) {}

ConnectionPoint::~ConnectionPoint() = default;

// A connection point has an identity apart from its container: asking it for a container interface
// fails, and GetConnectionPointContainer is the way across.
HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
    *ppv = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// The point has no count of its own. The container owns it, so a reference to the point is counted
// on the container and keeps both alive.
ULONG ConnectionPoint::AddRef() { return container_.AddRef(); }
ULONG ConnectionPoint::Release() { return container_.Release(); }

HRESULT ConnectionPoint::GetConnectionInterface(IID* pIID) {
  if (!pIID) return E_POINTER;
  *pIID = iid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
  if (!ppCPC) return E_POINTER;
  *ppCPC = &container_;
  container_.AddRef();
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
  if (!pdwCookie) return E_POINTER;
  *pdwCookie = 0;
  if (!pUnkSink) return E_POINTER;
  // The sink is queried before the mutex is taken, so its code does not run under our lock. The
  // pointer kept is the one for iid_; viewing it as IUnknown works because every COM interface
  // begins with those methods.
  void* pv = nullptr;
  if (FAILED(pUnkSink->QueryInterface(iid_, &pv)) || !pv) return CONNECT_E_CANNOTCONNECT;
  // Takes over the reference QueryInterface returned, so each later failure or Unadvise releases
  // it exactly once.
  auto sink = ComPtr<IUnknown>::attach(static_cast<IUnknown*>(pv));
  std::lock_guard lock(mutex_);
  DWORD cookie = nextCookie_;
  // After 2^32 - 1 advises the counter wraps; 0 is never a cookie, and one still in use is skipped.
  auto inUse = [&](DWORD c) {
    return std::any_of(connections_.begin(), connections_.end(), [c](const Connection& x) { return x.cookie == c; });
  };
  while (cookie == 0 || inUse(cookie)) ++cookie;
  // May become 0 after cookie 0xFFFFFFFF; the loop above then moves the next Advise on to 1, or to
  // the first free number after it.
  nextCookie_ = cookie + 1;
  Connection c{cookie, std::move(sink)};
  // Keep cookie order even after a wrap, so Unadvise can search by cookie.
  auto at = std::upper_bound(connections_.begin(), connections_.end(), cookie,
                             [](DWORD k, const Connection& x) { return k < x.cookie; });
  connections_.insert(at, std::move(c));
  *pdwCookie = cookie;
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD dwCookie) {
  ComPtr<IUnknown> released;  // released after the lock: the sink's Release may call back in
  {
    std::lock_guard lock(mutex_);
    auto at = std::lower_bound(connections_.begin(), connections_.end(), dwCookie,
                               [](const Connection& x, DWORD k) { return x.cookie < k; });
    // lower_bound finds the first cookie not below the one asked for, so equality must be checked:
    // among 3, 5 and 9, a request for 6 lands on 9 and is refused.
    if (dwCookie == 0 || at == connections_.end() || at->cookie != dwCookie) return CONNECT_E_NOCONNECTION;
    released = std::move(at->sink);
    connections_.erase(at);
  }
  return S_OK;
}

// The list is copied under the lock and the enumerator works on that copy, so later Advise and
// Unadvise calls do not affect it.
HRESULT ConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  auto items = std::make_shared<std::vector<ConnectionItem>>();
  {
    std::lock_guard lock(mutex_);
    items->reserve(connections_.size());
    for (const Connection& c : connections_) items->push_back({c.sink, c.cookie});
  }
  *ppEnum = new (std::nothrow) ConnectionEnum(std::move(items), 0);
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

// The count may be out of date by the time the caller uses it.
size_t ConnectionPoint::connectionCount() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

// Returns counted copies so that the caller can call sinks without holding the lock. A sink
// unadvised after the copy may therefore still be called once more.
std::vector<ComPtr<IUnknown>> ConnectionPoint::sinks() const {
  std::vector<ComPtr<IUnknown>> out;
  std::lock_guard lock(mutex_);
  out.reserve(connections_.size());
  for (const Connection& c : connections_) out.push_back(c.sink);
  return out;
}

void ConnectionPoint::unadviseAll() {
  // Declared outside the locked block so that the sinks are released after the mutex is free, and
  // a sink may call back in. nextCookie_ is not reset, so old cookies do not start matching new
  // connections straight away.
  std::vector<Connection> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(connections_);
  }
}

// Arguments are given in declaration order; dispCall reverses them for rgvarg and refuses more
// than kMaxDispParams.
HRESULT ConnectionPoint::fireDispatch(DISPID id, std::span<const VARIANT> args) const {
  return fire<IDispatch>([&](IDispatch* sink) { return dispCall(sink, id, DISPATCH_METHOD, args); });
}

// ---- ConnectionPointContainer ----

ConnectionPointContainer::~ConnectionPointContainer() = default;

// The snapshot holds counted pointers to the points, and a point's count is its container's, so a
// live enumerator keeps the container alive.
HRESULT ConnectionPointContainer::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  auto items = std::make_shared<std::vector<ComPtr<IConnectionPoint>>>();
  {
    std::lock_guard lock(mutex_);
    items->reserve(points_.size());
    for (const auto& p : points_) items->emplace_back(p.get());
  }
  *ppEnum = new (std::nothrow) PointEnum(std::move(items), 0);
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

HRESULT ConnectionPointContainer::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  if (!ppCP) return E_POINTER;
  *ppCP = nullptr;
  ConnectionPoint* p = connectionPoint(riid);
  if (!p) return CONNECT_E_NOCONNECTION;
  *ppCP = p;
  // connectionPoint() returns an uncounted pointer, so the caller's reference is added here.
  p->AddRef();
  return S_OK;
}

// Keeps one point per IID: a repeated call returns the existing one. Search and insertion share
// one lock, so two threads cannot both add it. The reference stays good as points_ grows, because
// the vector holds pointers and the points themselves do not move.
ConnectionPoint& ConnectionPointContainer::addConnectionPoint(REFIID iid) {
  std::lock_guard lock(mutex_);
  for (const auto& p : points_)
    if (p->iid() == iid) return *p;
  points_.push_back(std::make_unique<ConnectionPoint>(*this, iid));
  return *points_.back();
}

// The pointer is borrowed: it adds no reference and is usable only while the container lives. Null
// means no point was added for this IID.
ConnectionPoint* ConnectionPointContainer::connectionPoint(REFIID iid) const {
  std::lock_guard lock(mutex_);
  for (const auto& p : points_)
    if (p->iid() == iid) return p.get();
  return nullptr;
}

}  // namespace qx
