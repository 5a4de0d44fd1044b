// Shared pieces of the support classes tests: the library registered into the test's own
// installation, and an owner object that aggregates the multi-event source the way event-aware
// container objects do (its local event source holds the sink with a reference).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/fakes/container.h"
#include "qx/testing.h"
#include "qxbasecf/objref.h"
#include "qxcontsup/qxcontsup.h"
#include "qxdatcls/qxdatcls.h"
#include "qxutilcls/threadpool.h"

namespace qxcontsup_test {

inline void registerLibraries() {
  ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("qxutilcls").string(),
                                 qx::test::componentPath("qxcontsup").string()}),
            0);
}

// One call a recording handler received.
struct Received {
  std::string who;
  DWORD type;  // 0xFFFFFFFF: source terminated
  IUnknown* sender;
};

class Journal {
 public:
  void add(Received r) {
    std::lock_guard lk(m_);
    calls_.push_back(std::move(r));
  }
  std::vector<Received> calls() const {
    std::lock_guard lk(m_);
    return calls_;
  }
  std::vector<std::string> who() const {
    std::vector<std::string> w;
    for (const Received& r : calls()) w.push_back(r.who + ":" + std::to_string(r.type));
    return w;
  }
  void clear() {
    std::lock_guard lk(m_);
    calls_.clear();
  }

 private:
  mutable std::mutex m_;
  std::vector<Received> calls_;
};

inline constexpr DWORD kTerminated = 0xFFFFFFFFu;

// A live subscriber; an optional action runs inside its data event (advise or unadvise there).
class RecordingHandler final : public qx::ComObject<RecordingHandler, IEventHandler, ILocalEventHandler> {
 public:
  RecordingHandler(Journal* j, std::string name) : j_(j), name_(std::move(name)) {}
  std::function<void()> onData;
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown*) override {
    j_->add({name_, dwType, pSender});
    if (onData) onData();
    return E_FAIL;  // failures of subscribers are ignored
  }
  HRESULT EvSourceTerminated(IUnknown* pSender) override {
    j_->add({name_, kTerminated, pSender});
    return S_OK;
  }

 private:
  Journal* j_;
  std::string name_;
};

// The owner: answers ILocalEventSource itself and IEventSource, IEventSourceInfo and
// IAgregateInit through the aggregated multi-event source.
class TestOwner final : public qx::ComObject<TestOwner, ILocalEventSource> {
 public:
  explicit TestOwner(std::atomic<int>* alive = nullptr) : alive_(alive) {
    if (alive_) ++*alive_;
  }
  // Creates the multi-event source aggregated; the result of CoCreateInstance.
  HRESULT aggregate() {
    return CoCreateInstance(CLSID_MultiEventSource, static_cast<ILocalEventSource*>(this), CLSCTX_INPROC_SERVER,
                            IID_IUnknown, inner_.put_void());
  }
  IUnknown* inner() { return inner_.get(); }
  template <class I>
  qx::ComPtr<I> as(REFIID riid) {
    qx::ComPtr<I> p;
    QueryInterface(riid, p.put_void());
    return p;
  }

  // ---- ILocalEventSource: one sink, held with a reference ----
  HRESULT Advise(IEventHandler* pSink, DWORD* pdwCookie, DWORD, DWORD) override {
    std::lock_guard lk(m_);
    if (pSink) pSink->AddRef();
    if (sink_) sink_->Release();
    sink_ = pSink;
    ++advises_;
    if (pdwCookie) *pdwCookie = 100 + advises_;
    return S_OK;
  }
  HRESULT Unadvise(DWORD) override {
    IEventHandler* old = nullptr;
    {
      std::lock_guard lk(m_);
      old = sink_;
      sink_ = nullptr;
      ++unadvises_;
    }
    if (old) old->Release();
    return S_OK;
  }
  HRESULT SetParam(DWORD, DWORD, DWORD, DWORD) override { return S_OK; }

  bool subscribed() const {
    std::lock_guard lk(m_);
    return sink_ != nullptr;
  }
  int advises() const { return advises_; }
  int unadvises() const { return unadvises_; }
  void fire(DWORD type, IUnknown* data = nullptr) {
    qx::ComPtr<IEventHandler> s = sink();
    if (s) s->EvDataChanged(static_cast<ILocalEventSource*>(this), type, data);
  }
  void terminate() {
    qx::ComPtr<IEventHandler> s = sink();
    if (s) s->EvSourceTerminated(static_cast<ILocalEventSource*>(this));
  }
  // Lets the source go (an owner's final release), then the sink it had advised.
  ~TestOwner() override {
    inner_.reset();
    if (sink_) sink_->Release();
    if (alive_) --*alive_;
  }

 protected:
  void* queryOther(REFIID riid) override {
    if (!inner_ || !(riid == IID_IEventSource || riid == IID_IEventSourceInfo || riid == IID_IAgregateInit))
      return nullptr;
    void* p = nullptr;
    if (FAILED(inner_->QueryInterface(riid, &p))) return nullptr;
    Release();  // the query counted this object; the caller adds the reference
    return p;
  }

 private:
  qx::ComPtr<IEventHandler> sink() {
    std::lock_guard lk(m_);
    return qx::ComPtr<IEventHandler>(sink_);
  }
  std::atomic<int>* alive_;
  qx::ComPtr<IUnknown> inner_;
  mutable std::mutex m_;
  IEventHandler* sink_ = nullptr;
  int advises_ = 0;
  int unadvises_ = 0;
};

// An object-identity scalar for persistent advises.
class Scalar final : public qx::ComObject<Scalar, IObjidScalar> {
 public:
  explicit Scalar(const OBJID& id) : id_(id) {}
  OBJID* GetValue() override { return &id_; }
  HRESULT SetValue(const OBJID* p) override {
    if (!p) return E_POINTER;
    id_ = *p;
    return S_OK;
  }

 private:
  OBJID id_;
};

}  // namespace qxcontsup_test
