// A settings database object that stands in for the real one (registered for a settings class
// of the database objects) and fails updates on request: the tests of the retried row update.
#pragma once

#include <atomic>

#include "qx/com.h"
#include "arvdb/arvdb.h"
#include "qxdbobj/dbobjects.h"
#include "qxdbobj/qxdbobj.h"

namespace qxclass_test {

// Supplies an aggregatable COM object whose database calls do no work beyond counting inserts and
// updates, and the factory that makes it. The object's own interfaces pass their IUnknown calls to
// outer_, which is the aggregating object or, without one, inner_; inner_ holds the object's
// reference count and deletes it at zero. The counters are static, so a test can read and set them
// without reaching an instance, and their values carry over from one object to the next.
class StandInSetting final : public IDBStructObject, public IDBConnectableObject {
 public:
  static inline std::atomic<int> inserts{0}, updates{0}, failUpdates{0};

  // outer_ is kept without a reference, as aggregation requires: a counted one would form a cycle
  // with the outer object's hold on the inner unknown.
  explicit StandInSetting(IUnknown* outer) : inner_(this), outer_(outer ? outer : &inner_) {}
  IUnknown* Inner() { return &inner_; }

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return outer_->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return outer_->AddRef(); }
  ULONG Release() override { return outer_->Release(); }

  HRESULT AttachTemplate(IUnknown*) override { return S_OK; }
  HRESULT QueryTemplate(REFIID, void** ppv) override { return *ppv = nullptr, E_FAIL; }
  HRESULT Insert() override {
    ++inserts;
    return S_OK;
  }
  HRESULT Update() override {
    ++updates;
    // failUpdates is the number of updates still to fail: set to 2, the first two calls answer
    // E_FAIL and the third S_OK, while updates counts all three.
    if (failUpdates > 0) {
      --failUpdates;
      return E_FAIL;
    }
    return S_OK;
  }
  HRESULT Delete() override { return S_OK; }
  HRESULT Load() override { return S_OK; }
  HRESULT ReadFields(IARVDataSet*) override { return S_OK; }
  HRESULT SetSource(IUnknown*) override { return S_OK; }
  HRESULT GetConnection(IARVConnection** pp) override { return *pp = nullptr, E_FAIL; }
  HRESULT SetConnection(IARVConnection*) override { return S_OK; }

 private:
  struct InnerUnknown final : IUnknown {
    explicit InnerUnknown(StandInSetting* o) : owner(o) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      if (riid == IID_IUnknown) *ppv = static_cast<IUnknown*>(this);
      else if (riid == IID_IDBStructObject) *ppv = static_cast<IDBStructObject*>(owner);
      else if (riid == IID_IDBConnectableObject) *ppv = static_cast<IDBConnectableObject*>(owner);
      else return *ppv = nullptr, E_NOINTERFACE;
      // Counts through the pointer handed out: for the two database interfaces this reaches
      // outer_, for IUnknown the inner count.
      static_cast<IUnknown*>(*ppv)->AddRef();
      return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override {
      const ULONG n = --refs;
      if (n == 0) delete owner;
      return n;
    }
    StandInSetting* owner;
    std::atomic<ULONG> refs{1};
  };
  InnerUnknown inner_;
  IUnknown* outer_;
};

class StandInSettingFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return *ppv = nullptr, E_NOINTERFACE;
    *ppv = this;
    return S_OK;
  }
  // The counts are constants: the factory does not manage its own lifetime, so whoever creates it
  // must keep it alive while it is in use.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer && riid != IID_IUnknown) return *ppv = nullptr, CLASS_E_NOAGGREGATION;
    auto* o = new StandInSetting(outer);
    const HRESULT hr = o->Inner()->QueryInterface(riid, ppv);
    // Gives up the creation reference. After a successful query the count goes 1, 2, 1 and the
    // caller owns the object; after a failed one it goes 1, 0 and the object is deleted.
    o->Inner()->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

}  // namespace qxclass_test
