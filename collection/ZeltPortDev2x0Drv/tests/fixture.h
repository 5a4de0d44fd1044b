// Test helpers of ZeltPortDev2x0Drv: simulated collectors behind a device list of the test's
// making, the drivers over them, English texts, and the error object's text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "drk2x0drv.h"
#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qx/fakes/drk2x0.h"
#include "qx/fakes/drk2x0driver.h"
#include "qx/testing.h"

namespace drk2x0drv::test {

using Bytes = std::vector<uint8_t>;
using qx::fakes::SimulatedCollectors;
using qx::fakes::SimulatedDrk2x0;

// The thread's error object's description (and clears it); empty when there is none.
inline std::u16string lastErrorText() {
  qx::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return {};
  BSTR d = nullptr;
  info->GetDescription(&d);
  std::u16string s = d ? std::u16string(d) : std::u16string();
  SysFreeString(d);
  return s;
}

inline Bytes hexBytes(const char* hex) {
  Bytes b;
  for (const char* p = hex; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    b.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return b;
}

// A driver (DRK-210 unless told) over the collectors of the test, English texts.
class Drk2x0 : public ::testing::Test {
 protected:
  void SetUp() override {
    collectors = std::make_shared<SimulatedCollectors>();
    setLanguage(1033);
    makeDriver(kModelDrk210);
  }
  void TearDown() override { setLanguage(1033); }

  void makeDriver(const char* model, const ReadBound& bound = {}) {
    driver = nullptr;
    ASSERT_EQ(createDriver(collectors, model, driver.put(), bound), S_OK);
  }
  // Connects to the only collector with its identity; the device data object.
  qx::ComPtr<IDRK2X0_DeviceData> connect(HRESULT expected = S_OK) {
    qx::ComPtr<IDRK2X0_DeviceData> data;
    testing::internal::CaptureStdout();
    EXPECT_EQ(driver->Connect(1001, 2, 3, IID_IDRK2X0_DeviceData, data.put_void()), expected);
    stdoutText = testing::internal::GetCapturedStdout();
    return data;
  }
  // What went over the wire to the open collector.
  Bytes written() const { return collectors->last ? collectors->last->t.written() : Bytes{}; }

  std::shared_ptr<SimulatedCollectors> collectors;
  qx::ComPtr<IDRK2X0_Driver> driver;
  std::string stdoutText;
};

}  // namespace drk2x0drv::test
