// The DRK-210 and DRK-220 drivers of ZeltPortDev2x0Drv over simulated collectors.
//
// SimulatedCollectors is a device list of the test's making: collector n is the SimulatedDrk2x0
// at devices[n] (null: a collector that never answers); it records what was opened and the sizes
// every read asked for, and can make the writes time out. SimulatedDrk2x0Drivers registers
// CLSID_DRK210_Driver and CLSID_DRK220_Driver in this process for the object's life: whoever
// creates a driver gets the real one over these collectors. Header-only: a test that uses it
// links ZeltPortDev2x0Drv_core.
#pragma once

#include <memory>
#include <vector>

#include "drk2x0drv.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/fakes/drk2x0.h"

namespace qx::fakes {

class SimulatedCollectors final : public drk2x0drv::DeviceList {
 public:
  // A simulated transport that records the reads' sizes and can refuse to move any written byte.
  class Transport final : public qx::ByteTransport {
   public:
    Transport(SimulatedDrk2x0* device, SimulatedCollectors* owner)
        : t(device ? device->peer() : qx::SimulatedTransport::Peer{}), owner_(owner) {}
    ~Transport() override {
      if (owner_->last == this) owner_->last = nullptr;
    }
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;
    DWORD open() override { return t.open(); }
    void close() noexcept override { t.close(); }
    bool isOpen() const noexcept override { return t.isOpen(); }
    DWORD write(std::span<const uint8_t> data, DWORD timeoutMs, size_t* written) override {
      if (owner_->writesTimeOut) {
        if (written) *written = 0;
        return ERROR_SUCCESS;
      }
      return t.write(data, timeoutMs, written);
    }
    DWORD read(uint8_t* buffer, size_t max, DWORD, size_t* got) override {
      owner_->reads.push_back(max);
      return t.read(buffer, max, 0, got);  // the device has answered already: no waiting
    }
    DWORD purge() override { return t.purge(); }
    std::string description() const override { return t.description(); }
    std::string lastErrorText() const override { return t.lastErrorText(); }
    qx::SimulatedTransport t;

   private:
    SimulatedCollectors* owner_;
  };

  std::vector<SimulatedDrk2x0*> devices;
  std::vector<size_t> opened;  // the numbers opened, in order
  std::vector<size_t> reads;   // the sizes asked for by every read
  DWORD openError = ERROR_SUCCESS;
  bool writesTimeOut = false;
  Transport* last = nullptr;  // the transport open now (owned by the link; null once closed)

  size_t count() override { return devices.size(); }
  DWORD open(size_t index, std::unique_ptr<qx::ByteTransport>* out) override {
    if (index >= devices.size()) return ERROR_FILE_NOT_FOUND;
    if (openError) return openError;
    auto t = std::make_unique<Transport>(devices[index], this);
    if (DWORD e = t->open()) return e;
    opened.push_back(index);
    last = t.get();
    *out = std::move(t);
    return ERROR_SUCCESS;
  }
};

class SimulatedDrk2x0Drivers {
 public:
  SimulatedDrk2x0Drivers() {
    reg(CLSID_DRK210_Driver, drk2x0drv::kModelDrk210);
    reg(CLSID_DRK220_Driver, drk2x0drv::kModelDrk220);
  }
  ~SimulatedDrk2x0Drivers() {
    for (DWORD c : cookies_) CoRevokeClassObject(c);
  }
  SimulatedDrk2x0Drivers(const SimulatedDrk2x0Drivers&) = delete;
  SimulatedDrk2x0Drivers& operator=(const SimulatedDrk2x0Drivers&) = delete;

  std::shared_ptr<SimulatedCollectors> collectors = std::make_shared<SimulatedCollectors>();
  int created = 0;

 private:
  class Factory final : public qx::ComObject<Factory, IClassFactory> {
   public:
    Factory(SimulatedDrk2x0Drivers* owner, const char* model) : owner_(owner), model_(model) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      *ppv = nullptr;
      if (outer) return CLASS_E_NOAGGREGATION;
      qx::ComPtr<IDRK2X0_Driver> d;
      HRESULT hr = drk2x0drv::createDriver(owner_->collectors, model_, d.put());
      if (FAILED(hr)) return hr;
      ++owner_->created;
      return d->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

   private:
    SimulatedDrk2x0Drivers* owner_;
    const char* model_;
  };

  void reg(const CLSID& clsid, const char* model) {
    auto factory = qx::makeObject<Factory>(this, model);
    DWORD cookie = 0;
    CoRegisterClassObject(clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    cookies_.push_back(cookie);
  }
  std::vector<DWORD> cookies_;
};

}  // namespace qx::fakes
