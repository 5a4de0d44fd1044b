// A recording sink of the black-box viewer control's events, for the control's tests and its hosts'.
#pragma once

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Brem2BBoxView/Brem2BBoxView.h"
#include "qx/text.h"
#include "qxplatform.h"

namespace bbox::test {

// Records the control's events; checks that each comes as a method call with the user's
// default locale and its arguments' types, on the control's thread.
class RecordingSink final : public IDispatch {
 public:
  // The reference count starts at 1: the creator owns the sink and must call Release. The answer
  // is what Invoke returns, so E_FAIL makes a sink that records its events but reports failure.
  explicit RecordingSink(HRESULT answer = S_OK) : answer_(answer) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__IBrem2BBoxViewEvents) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because refs_ is gone after the delete.
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    // A mismatch is counted here and not reported, since Invoke may run on a foreign thread; tests
    // compare bad with 0 at the end.
    if (flags != DISPATCH_METHOD || lcid != 0x400 || QThread::currentThread() != QCoreApplication::instance()->thread()) ++bad;
    std::string e;
    auto text = [](const VARIANT& v) { return v.vt == VT_BSTR ? qx::toUtf8(v.bstrVal) : std::string("?"); };
    if (id == DISPID_STATE && p->cArgs == 1 && p->rgvarg[0].vt == VT_I4) {
      e = "state " + std::to_string(p->rgvarg[0].lVal);
    } else if (id == DISPID_NEXT_FILE && p->cArgs == 1) {
      // Just the file name is kept, so expectations do not depend on the test's folder.
      e = "file " + std::filesystem::path(text(p->rgvarg[0])).filename().string();
    } else if (id == DISPID_ERROR && p->cArgs == 2 && p->rgvarg[1].vt == VT_I4) {
      // Arguments come last first.
      e = "error " + text(p->rgvarg[0]);
    } else {
      e = "other " + std::to_string(id);
    }
    // The lock is still held while onEvent runs, and the mutex is not recursive: a hook must not
    // call Events, Count or Clear of the same sink.
    std::lock_guard lock(m_);
    events_.push_back(e);
    if (onEvent) onEvent(e);
    return answer_;
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(m_);
    return events_;
  }
  size_t Count(const std::string& prefix) {
    std::lock_guard lock(m_);
    size_t n = 0;
    // rfind at position 0 is a starts-with test, and its result adds 0 or 1.
    for (const auto& e : events_) n += e.rfind(prefix, 0) == 0;
    return n;
  }
  void Clear() {
    std::lock_guard lock(m_);
    events_.clear();
  }
  std::atomic<int> bad{0};
  std::function<void(const std::string&)> onEvent;

 private:
  // Private, so that a sink ends through Release and cannot live on the stack.
  ~RecordingSink() = default;
  std::atomic<ULONG> refs_{1};
  HRESULT answer_;
  std::mutex m_;
  std::vector<std::string> events_;
};

}  // namespace bbox::test
