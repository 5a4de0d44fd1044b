// The container support classes: one data event fanned out to 100 live subscribers, against a
// loop that adds a reference to each of the same handlers, calls it and releases it; and the
// region state over a ten-level chain whose words all change, against the same GetParent,
// EnumChildren, GetState and SetState calls made directly on the container.
#include <benchmark/benchmark.h>

#include <vector>

#include "multievent.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/fakes/container.h"
#include "qxbasecf/qxbasecf.h"
#include "qxdatcls/qxdatcls.h"
#include "regionstate.h"

namespace {

// Adds up the event types it is sent, so each call has a small visible effect and costs little
// beside the dispatch being measured.
class CountingHandler final : public qx::ComObject<CountingHandler, IEventHandler> {
 public:
  HRESULT EvDataChanged(IUnknown*, DWORD dwType, IUnknown*) override {
    sum_ += dwType;
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  DWORD sum_ = 0;
};

// The owner: keeps the sink its local event source is given.
class BenchOwner final : public qx::ComObject<BenchOwner, ILocalEventSource> {
 public:
  // Hands out the fixed cookie 1, which Unadvise ignores, because the owner holds one sink at a
  // time; a second Advise would replace the first.
  HRESULT Advise(IEventHandler* pSink, DWORD* pdwCookie, DWORD, DWORD) override {
    sink_ = pSink;
    if (pdwCookie) *pdwCookie = 1;
    return S_OK;
  }
  HRESULT Unadvise(DWORD) override {
    sink_.reset();
    return S_OK;
  }
  HRESULT SetParam(DWORD, DWORD, DWORD, DWORD) override { return S_OK; }
  qx::ComPtr<IEventHandler> sink_;
};

// One iteration is one event, hence 100 handler calls, the same amount of work as one iteration of
// BM_DirectLoopOver100.
void BM_FanOutTo100(benchmark::State& state) {
  auto owner = qx::makeObject<BenchOwner>();
  TUnknown* inner = nullptr;
  // The owner is passed in as the local event source, and its Advise is what fills sink_.
  CreateFrameworkObject<qxcontsup::TMultiEventSource>(static_cast<ILocalEventSource*>(owner.get()), &inner);
  qx::ComPtr<IEventSource> src;
  inner->NondelegatingQueryInterface(IID_IEventSource, src.put_void());
  std::vector<qx::ComPtr<CountingHandler>> handlers;
  for (int i = 0; i < 100; ++i) {
    handlers.push_back(qx::makeObject<CountingHandler>());
    DWORD cookie = 0;
    src->Advise(handlers.back().get(), &cookie, 0, nullptr);
  }
  // Read only after the subscriptions and used without a null check, so the owner's Advise must
  // have run by now.
  IEventHandler* sink = owner->sink_.get();
  for (auto _ : state) sink->EvDataChanged(nullptr, 1, nullptr);
  // The interface pointer and the owner's sink go first, then the reference that creation returned
  // in inner.
  src.reset();
  owner->sink_.reset();
  inner->NondelegatingRelease();
}
BENCHMARK(BM_FanOutTo100);

void BM_DirectLoopOver100(benchmark::State& state) {
  std::vector<qx::ComPtr<CountingHandler>> handlers;
  // Borrowed pointers; the handlers vector holds the references that keep them valid.
  std::vector<IEventHandler*> raw;
  for (int i = 0; i < 100; ++i) {
    handlers.push_back(qx::makeObject<CountingHandler>());
    raw.push_back(handlers.back().get());
  }
  for (auto _ : state) {
    for (IEventHandler* h : raw) {
      h->AddRef();
      h->EvDataChanged(nullptr, 1, nullptr);
      h->Release();
    }
  }
}
BENCHMARK(BM_DirectLoopOver100);

class BenchScalar final : public qx::ComObject<BenchScalar, IObjidScalar> {
 public:
  explicit BenchScalar(const OBJID& id) : id_(id) {}
  // Points into this object, so the result is valid only while the scalar lives, and a later
  // SetValue shows through it.
  OBJID* GetValue() override { return &id_; }
  HRESULT SetValue(const OBJID* p) override {
    id_ = *p;
    return S_OK;
  }

 private:
  OBJID id_;
};

// The region state's owner object: GetObjectInfo is answered by the container for this node's id,
// and the other calls return E_NOTIMPL.
class BenchNode final : public qx::ComObject<BenchNode, IUnknownContainerObject> {
 public:
  BenchNode(IObjectContainer* c, const OBJID& id) : c_(c), id_(id) {}
  HRESULT GetObjectInfo(DWORD dwMask, OBJINFO_tag* pInfo) override { return c_->GetObjectsInfo(&id_, 1, dwMask, pInfo); }
  HRESULT QueryObject(REFCLSID, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetObjectStatusCode(DWORD*) override { return E_NOTIMPL; }
  HRESULT SetObjectStatusCode(DWORD) override { return E_NOTIMPL; }
  HRESULT ChildSetStatusCode(const OBJID*, DWORD) override { return E_NOTIMPL; }
  HRESULT UpdateProp() override { return E_NOTIMPL; }
  HRESULT QueryEventLog(LPCSTR, REFIID, void**) override { return E_NOTIMPL; }

 private:
  // A plain pointer that holds no reference: the container must outlive the node. In the benchmark
  // the chain is declared first and so destroyed last.
  IObjectContainer* c_;
  OBJID id_;
};

DEFINE_GUID(CLSID_BenchChainNode, 0x5A1D0201, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x68, 0x01);

// A chain of ten parents above a leaf; the owner is the top one.
struct Chain {
  qx::ComPtr<qx::fakes::FakeContainer> c = qx::fakes::FakeContainer::create();
  std::vector<OBJID> levels;  // levels[0] the owner ... levels[9], then the leaf
  OBJID leaf{};
  Chain() {
    OBJID p = c->root();
    for (int i = 0; i < 10; ++i) {
      // A single digit is enough for ten levels: i = 0 gives L0 and i = 9 gives L9.
      p = c->add(p, u"L" + std::u16string(1, char16_t(u'0' + i)), CLSID_BenchChainNode);
      levels.push_back(p);
    }
    // Here p is levels[9], the leaf's direct parent; the leaf's id is kept in its own field and
    // not pushed to levels.
    leaf = c->add(p, u"Leaf", CLSID_BenchChainNode);
  }
};

void BM_RegionStateTenLevels(benchmark::State& state) {
  Chain chain;
  auto owner = qx::makeObject<BenchNode>(static_cast<IObjectContainer*>(chain.c.get()), chain.levels.front());
  TUnknown* obj = nullptr;
  CreateFrameworkObject<qxcontsup::TRegionState>(nullptr, &obj);
  qx::ComPtr<IAgregateableObjectConfig> rs;
  obj->NondelegatingQueryInterface(IID_IAgregateableObjectConfig, rs.put_void());
  // rs now holds its own reference, so the one from creation can be given up at once.
  obj->NondelegatingRelease();
  rs->SetContainer(chain.c.get());
  rs->SetObject(owner.get());
  auto scalar = qx::makeObject<BenchScalar>(chain.leaf);
  DWORD word = 2;
  for (auto _ : state) {
    word = word == 2 ? 6 : 2;  // every level changes each time
    chain.c->SetState(&chain.leaf, word);
    // Timed together with the SetState on the leaf, which BM_DirectTenLevels makes in its loop as
    // well.
    rs->SetReserved(scalar.get());
  }
}
BENCHMARK(BM_RegionStateTenLevels);

void BM_DirectTenLevels(benchmark::State& state) {
  Chain chain;
  IObjectContainer* c = chain.c.get();
  IObjectState* states = chain.c.get();
  DWORD word = 2;
  for (auto _ : state) {
    word = word == 2 ? 6 : 2;
    chain.c->SetState(&chain.leaf, word);
    OBJID cur = chain.leaf;
    // Climbs one parent a round: i = 0 writes levels[9], i = 9 writes levels[0], and the root
    // above is left alone.
    for (int i = 0; i < 10; ++i) {
      OBJID parent{};
      c->GetParent(&cur, &parent);
      qx::ObjInfoHolder children;
      c->EnumChildren(&parent, F_OBJINFO_CLSID | F_OBJINFO_STATE, children.get());
      DWORD old = 0;
      states->GetState(&parent, &old);
      // Each parent in the chain has exactly one child, so entry 0 is the whole list and its word
      // can be copied up unmerged: a leaf set to 6 puts 6 in levels[9], then in levels[8], and so
      // on.
      states->SetState(&parent, children->aState[0]);
      cur = parent;
    }
  }
}
BENCHMARK(BM_DirectTenLevels);

}  // namespace
