// Test helpers of ZeltPortDev740Drv: bridge lists of the tests' making with a simulated DRK-740
// behind them, short waits, the driver over them, and the error object's text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "drk740drv.h"
#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qx/fakes/drk740.h"
#include "qx/testing.h"

namespace drk740drv::test {

using Bytes = std::vector<uint8_t>;
using qx::fakes::SimulatedDrk740;
using Fault = SimulatedDrk740::Fault;

// An opened bridge: a simulated transport with the device's answers.
class TestBridge final : public Bridge {
 public:
  TestBridge(SimulatedDrk740* device, uint16_t modem, int* speed)
      : t(device ? device->peer() : qx::SimulatedTransport::Peer{}), modem_(modem), speed_(speed) {}
  qx::ByteTransport& transport() override { return t; }
  DWORD modemStatus(uint16_t* s) override { return *s = modem_, ERROR_SUCCESS; }
  DWORD setLinkSpeed(bool fast) override { return *speed_ = fast ? 1 : 0, ERROR_SUCCESS; }
  qx::SimulatedTransport t;

 private:
  uint16_t modem_;
  int* speed_;
};

// Bridges by index: their product strings and the device behind each (null: a bridge that never
// answers). Records what was opened.
class TestBridges final : public BridgeList {
 public:
  std::vector<std::string> productList;
  std::vector<SimulatedDrk740*> devices;
  DWORD openError = ERROR_SUCCESS;
  uint16_t modem = 0;
  int opened = -1;             // the index last opened
  int speed = -1;              // 1 fast, 0 slow, -1 not set
  TestBridge* last = nullptr;  // the bridge open now (owned by the link)

  DWORD products(std::vector<std::string>* out) override {
    *out = productList;
    return ERROR_SUCCESS;
  }
  DWORD open(size_t index, std::unique_ptr<Bridge>* out) override {
    if (openError) return openError;
    auto b = std::make_unique<TestBridge>(index < devices.size() ? devices[index] : nullptr, modem, &speed);
    if (DWORD e = b->t.open()) return e;
    opened = static_cast<int>(index);
    last = b.get();
    *out = std::move(b);
    return ERROR_SUCCESS;
  }
};

inline LinkTiming shortWaits() {
  LinkTiming t;
  t.settleMs = 0;
  t.drainReadMs = 1;
  t.payloadBaseMs = 20;
  t.bytesPerMs = 1000000;
  t.replyWaitMs = 15;
  return t;
}

// The thread's error object's description (and clears it); empty when there is none.
inline std::u16string errorText() {
  qx::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return {};
  BSTR d = nullptr;
  info->GetDescription(&d);
  std::u16string s = d ? std::u16string(d) : std::u16string();
  SysFreeString(d);
  return s;
}

// A driver over one simulated analyzer on the only bridge, English texts.
class Drk740 : public ::testing::Test {
 protected:
  void SetUp() override {
    bridges = std::make_shared<TestBridges>();
    bridges->productList = {kProductString};
    bridges->devices = {&device};
    ASSERT_EQ(createDriver(bridges, shortWaits(), driver.put()), S_OK);
    qx::ComPtr<IDRK740_DriverLocaleID> locale;
    ASSERT_EQ(driver->QueryInterface(IID_IDRK740_DriverLocaleID, locale.put_void()), S_OK);
    locale->SetLocaleID(1033);
  }
  void TearDown() override { setLanguage(1033); }

  // Connects with the device's identity; the device data object.
  qx::ComPtr<IDRK740_DeviceData> connect() {
    qx::ComPtr<IDRK740_DeviceData> data;
    testing::internal::CaptureStdout();
    EXPECT_EQ(driver->Connect(1001, 2, 3, IID_IDRK740_DeviceData, data.put_void()), S_OK);
    testing::internal::GetCapturedStdout();
    device.commands.clear();
    return data;
  }
  Bytes written() const { return bridges->last ? bridges->last->t.written() : Bytes{}; }

  SimulatedDrk740 device;
  std::shared_ptr<TestBridges> bridges;
  qx::ComPtr<IDRK740_Driver> driver;
};

}  // namespace drk740drv::test
