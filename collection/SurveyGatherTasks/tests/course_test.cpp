// The task processor driving the real collector manager of a DRK-411 on the simulated monitor:
// connect with the configuration into the comparison, collect, cancel while collecting, and
// the monitor lost.
#include "surveygatherob_fixture.h"
#include "tasks_fixture.h"

namespace sgtasks::test {
namespace {

class Course : public sgob::test::ManagerFixture {
 protected:
  static void SetUpTestSuite() {
    ManagerFixture::SetUpTestSuite();
    registerDataObjects();
  }
  void SetUp() override {
    qx::setResourceLanguage(1033);
    ManagerFixture::SetUp();
  }
  void TearDown() override {
    tp.reset();
    ManagerFixture::TearDown();
  }
  // A manager with the whole chain and its server handler; the processor initialised on it and
  // connected (the configuration read).
  void begin(const surveygatherob::ManagerSettings& s = quick()) {
    ASSERT_TRUE(start(s, 1033, 200, false));
    ASSERT_EQ(mgr.query<ISurveyGather_EventSource>()->Advise(SURVEYGATHER_HANDLER_SERVER, server.get()), S_OK);
    tp = std::make_unique<Recording>(&log);
    ASSERT_EQ(tp->Initialize(mgr.get(), unitsDiff().get(), unitList().get(), programConfig({1}, {}).get()), S_OK);
    ASSERT_EQ(tp->Connect(), S_OK);
    ASSERT_TRUE(log.waitFor("ConfigurationRead"));
  }
  // The log without progress: the callbacks that make the course.
  Log course() {
    Log out;
    for (auto& e : log.entries())
      if (e.rfind("Progress(", 0) != 0 && e.rfind("Status(3,", 0) != 0 && e.rfind("DeviceState(", 0) != 0 &&
          e != "DataReceived(1)")
        out.push_back(e);
    return out;
  }
  static bool startsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }
  bool waitPrefix(const std::string& prefix) {
    const auto until = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < until) {
      for (auto& e : log.entries())
        if (startsWith(e, prefix)) return true;
      log.waitCount(log.entries().size() + 1);
    }
    return false;
  }

  CallLog log;
  std::unique_ptr<Recording> tp;
};

TEST_F(Course, ConnectCollectAndDisconnect) {
  begin();
  Log c = course();
  ASSERT_EQ(c.size(), 7u) << ::testing::PrintToString(c);
  EXPECT_EQ(c[0], "StateChanged(1)");
  EXPECT_EQ(c[1], "StateChanged(2)");
  EXPECT_TRUE(startsWith(c[2], "Status(0,Device connection established (Statistics: Requests - ")) << c[2];
  EXPECT_EQ(Log(c.begin() + 3, c.end()),
            (Log{"Connected", "CommandsAvailable", "StateChanged(3)", "ConfigurationRead"}));
  EXPECT_TRUE(log.waitFor("Status(3,Connecting to the device...\r\n,2)"));
  // The device side of the comparison from the monitor's configuration: channels 1 and 16,
  // tacho 2.
  const ConfigurationSet& s = tp->GetCfgProcessor()->GetConfiguration();
  EXPECT_EQ(s.deviceModel, u"DRK-411");
  std::vector<ULONG> channels;
  for (auto& [n, ch] : s.deviceVibration) channels.push_back(n);
  EXPECT_EQ(channels, (std::vector<ULONG>{1, 16}));
  EXPECT_EQ(s.deviceVibration.find(1)->highFrequency, 2000.0f);
  EXPECT_TRUE(s.deviceTacho.contains(2));
  EXPECT_TRUE(s.programVibration.contains(1));

  // The monitor's state, polled while connected.
  ASSERT_TRUE(log.waitFor("DataReceived(1)"));
  ASSERT_TRUE(waitPrefix("DeviceState("));

  log.clear();
  ASSERT_EQ(tp->CollectInspection(), S_OK);
  ASSERT_TRUE(log.waitFor("StateChanged(3)"));
  c = course();
  ASSERT_EQ(c.size(), 4u) << ::testing::PrintToString(c);
  EXPECT_EQ(c[0], "StateChanged(5)");
  EXPECT_TRUE(startsWith(c[1], "Status(0,Inspection data loaded successfully.")) << c[1];
  EXPECT_EQ(c[2], "CommandsAvailable");
  EXPECT_EQ(handedOver().size(), 1u) << "the inspection went to the container";

  log.clear();
  ASSERT_EQ(tp->Disconnect(), S_OK);
  ASSERT_TRUE(log.waitFor("StateChanged(1)"));
  EXPECT_EQ(course(), (Log{"Disconnected", "StateChanged(1)"}));
  EXPECT_EQ(state(), EN_COMPONENT_STATE_INITIALIZED);
  EXPECT_TRUE(s.deviceVibration.empty());
  // The client slot is free again: a new connect advises a new handler.
  ASSERT_EQ(tp->Connect(), S_OK);
  ASSERT_TRUE(log.waitFor("ConfigurationRead"));
  tp->Finalize();
  EXPECT_EQ(state(), EN_COMPONENT_STATE_INITIALIZED);
}

TEST_F(Course, CancelWhileCollecting) {
  begin();
  processor->pending = 1 << 30;  // the database stays busy
  log.clear();
  ASSERT_EQ(tp->CollectInspection(), S_OK);
  ASSERT_TRUE(waitPrefix("Status(3,The server is busy with other data processing operations."));
  ASSERT_EQ(tp->Cancel(), S_OK);
  ASSERT_TRUE(log.waitFor("StateChanged(3)"));
  EXPECT_EQ(course(), (Log{"StateChanged(5)", "TaskCanceled", "CommandsAvailable", "StateChanged(3)"}));
  processor->pending = 0;
  EXPECT_EQ(state(), EN_COMPONENT_STATE_CONNECTED);
}

TEST_F(Course, TheMonitorLost) {
  surveygatherob::ManagerSettings s = quick();
  s.stallMs = 300;
  begin(s);
  log.clear();
  sgob::test::SimulatedMonitor::Faults busy;
  busy.busyCommands = -1;
  monitor->setFaults(busy);
  ASSERT_TRUE(log.waitFor("StateChanged(1)"));
  const Log c = course();
  ASSERT_EQ(c.size(), 4u) << ::testing::PrintToString(c);
  EXPECT_TRUE(startsWith(c[0], "Status(1,")) << c[0];
  EXPECT_TRUE(startsWith(c[1], "TaskError(")) << c[1];
  EXPECT_EQ(Log(c.begin() + 2, c.end()), (Log{"Disconnected", "StateChanged(1)"}));
  monitor->setFaults({});
  EXPECT_EQ(state(), EN_COMPONENT_STATE_INITIALIZED);
}

}  // namespace
}  // namespace sgtasks::test
