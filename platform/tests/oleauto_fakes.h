// A counted object for tests of the automation types: it records its references so tests can
// check that copies AddRef and clears Release.
#pragma once

#include <atomic>

#include "qxplatform.h"

namespace qx::test {

class CountedUnknown : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }  // lives on the test's stack

  std::atomic<ULONG> refs{1};
};

}  // namespace qx::test
