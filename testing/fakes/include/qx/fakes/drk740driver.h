// The DRK-740 driver of ZeltPortDev740Drv over a simulated analyzer, registered as
// CLSID_DRK740_Driver in this process for the object's life: whoever creates the driver gets the
// real one, its bridge list holding the one simulated analyzer (short waits). Header-only: a test
// that uses it links ZeltPortDev740Drv_core.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "drk740drv.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/fakes/drk740.h"

namespace qx::fakes {

class SimulatedDrk740Driver {
 public:
  SimulatedDrk740Driver() {
    auto factory = qx::makeObject<Factory>(this);
    CoRegisterClassObject(CLSID_DRK740_Driver, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
  }
  ~SimulatedDrk740Driver() { CoRevokeClassObject(cookie_); }
  SimulatedDrk740Driver(const SimulatedDrk740Driver&) = delete;
  SimulatedDrk740Driver& operator=(const SimulatedDrk740Driver&) = delete;

  SimulatedDrk740 analyzer;
  // The product strings of the attached bridges (none: no bridge attached); the analyzer sits
  // behind the one that names it.
  std::vector<std::string> products{drk740drv::kProductString};
  int created = 0;

 private:
  class Bridges final : public drk740drv::BridgeList {
   public:
    explicit Bridges(SimulatedDrk740Driver* owner) : owner_(owner) {}
    DWORD products(std::vector<std::string>* out) override {
      *out = owner_->products;
      return ERROR_SUCCESS;
    }
    DWORD open(size_t, std::unique_ptr<drk740drv::Bridge>* out) override {
      auto b = std::make_unique<Bridge>(&owner_->analyzer);
      if (DWORD e = b->t.open()) return e;
      *out = std::move(b);
      return ERROR_SUCCESS;
    }

   private:
    struct Bridge final : drk740drv::Bridge {
      explicit Bridge(SimulatedDrk740* d) : t(d->peer()) {}
      qx::ByteTransport& transport() override { return t; }
      DWORD modemStatus(uint16_t* s) override { return *s = 0x10, ERROR_SUCCESS; }
      DWORD setLinkSpeed(bool) override { return ERROR_SUCCESS; }
      qx::SimulatedTransport t;
    };
    SimulatedDrk740Driver* owner_;
  };

  class Factory final : public qx::ComObject<Factory, IClassFactory> {
   public:
    explicit Factory(SimulatedDrk740Driver* owner) : owner_(owner) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      *ppv = nullptr;
      if (outer) return CLASS_E_NOAGGREGATION;
      drk740drv::LinkTiming t;
      t.settleMs = 0;
      t.drainReadMs = 1;
      t.payloadBaseMs = 50;
      t.replyWaitMs = 50;
      qx::ComPtr<IDRK740_Driver> d;
      HRESULT hr = drk740drv::createDriver(std::make_shared<Bridges>(owner_), t, d.put());
      if (FAILED(hr)) return hr;
      ++owner_->created;
      return d->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

   private:
    SimulatedDrk740Driver* owner_;
  };

  DWORD cookie_ = 0;
};

}  // namespace qx::fakes
