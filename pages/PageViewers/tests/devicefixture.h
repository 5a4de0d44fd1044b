// Fixture of the portable collector pages: a plant tree in the fake container with a simulated
// PCX-45 or PCX-25 device object below a segment, its routes in the container, machines to save
// out-of-route points to, and message boxes answered Yes (or as a test sets).
#pragma once

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "devices.h"
#include "pagefixture.h"
#include "qx/com.h"
#include "qx/fakes/collectors.h"
#include "qx/fakes/userprops.h"
#include "qxclass/classids.h"
#include "qxdatcls/templates_devices.h"

namespace pvtest {

// Runs fn on the user-interface thread and waits (from another thread) until it has run; false
// when the user-interface thread did not get to it within 20 s.
inline bool runOnGuiAndWait(std::function<void()> fn) {
  struct State {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto state = std::make_shared<State>();
  QMetaObject::invokeMethod(
      qApp,
      [state, fn = std::move(fn)] {
        fn();
        std::lock_guard<std::mutex> g(state->m);
        state->done = true;
        state->cv.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> l(state->m);
  return state->cv.wait_for(l, std::chrono::seconds(20), [&] { return state->done; });
}

class CollectorPageTest : public PageTest {
 protected:
  static void SetUpTestSuite() {
    registerTemplates();
    ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("ZeltValueObjects").string()}), 0);
  }
  void SetUp() override;
  void TearDown() override;

  // The plant tree and a device object of the model with its simulated collector.
  void build(qx::fakes::FakeCollector::Model model);
  // A shown communication page bound to the device.
  PageRef showPage();
  static pageviewers::TCollectorConnectionViewer* page(const PageRef& ref) {
    return dynamic_cast<pageviewers::TCollectorConnectionViewer*>(ref.page);
  }
  static pageviewers::TDeviceConnectionViewerForm* form(const PageRef& ref) { return page(ref)->Form(); }
  // A status object of the model's template with the record given.
  qx::ComPtr<IUnknown> pcx45Status(LONG version, LONG serial, ULONG freeBytes);
  qx::ComPtr<IUnknown> pcx25Status(const char* name, LONG points, LONG measured);
  // The children (names) of an object of one class.
  std::vector<std::pair<OBJID, std::u16string>> childrenOf(const OBJID& parent, const CLSID& clsid);

  qx::ComPtr<qx::fakes::FakeCollector> device;
  OBJID plants, plant, segment, deviceId, machine1, machine2, route1, route2;
  int answer = IDYES;  // the answer to question boxes
  bool pcx25 = false;
};

}  // namespace pvtest
