// The task processor on the collector manager of a DRK-411 object in a real container
// (working mode): the program side from the device object's channel configuration, the device
// side from the simulated monitor; closing the container ends the manager of a device object
// that is still open.
#include <filesystem>
#include <thread>

#include "SurveyGather/onlinedevice.h"
#include "archive_support.h"
#include "qxclass/classids.h"
#include "surveygatherob_fixture.h"
#include "tasks_fixture.h"

namespace sgtasks::test {
namespace {

class DeviceInContainer : public qxclass_test::ArchiveRowsTest {
 protected:
  DeviceInContainer() {
    extraLibraries_ = {"ZeltErrorInfo",          "ZeltDict_DomainObjects", "SurveyGatherDO",       "SurveyGatherClass",
                       "ZeltOnlineDev_Profibus", "ZeltOnlineDev_DO",       "ZeltOnlineDev_41xdrv", "SurveyGatherSup",
                       "SurveyGatherOb",         "SurveySerial",           "qxpl_proxyst"};
  }
  void SetUp() override {
    ArchiveRowsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(loadStrings());
    qx::setResourceLanguage(1033);
    ASSERT_NO_FATAL_FAILURE(sgob::test::startMonitor(pty, &monitor));
  }
  void TearDown() override {
    tp.reset();
    device = nullptr;
    ArchiveRowsTest::TearDown();
    monitor.reset();
  }
  // A plant tree node with its text code.
  OBJID node(const OBJID& parent, const char16_t* name, REFCLSID clsid, const char16_t* code) {
    const OBJID id = add(parent, name, clsid);
    EXPECT_EQ(update(id), S_OK);
    auto ds = openObject<IDataStorage>(id, IID_IDataStorage);
    ComPtr<IStructTemplate> t;
    if (ds) {
      EXPECT_EQ(ds->GetDataTemplate(IID_IStructTemplate, t.put_void()), S_OK);
    }
    if (t) {
      t->SetTextCode(code);
      EXPECT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    }
    return id;
  }

  // The monitor dev wired to the simulated station (its first vibration channel on point, when
  // one is given), and the test's device its object.
  void wireToStation(const OBJID& dev, const OBJID* point = nullptr) {
    auto ds = openObject<IDataStorage>(dev, IID_IDataStorage);
    ASSERT_TRUE(ds);
    ComPtr<IOnLineDeviceTemplate> t;
    ASSERT_EQ(ds->GetDataTemplate(IID_PPV_ARGS(&t)), S_OK);
    t->GetLink()->Port = sgob::test::kPort;
    t->GetLink()->Address = sgob::test::kStation;
    if (point) t->GetVibroChannels()[0] = *point;
    ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    ASSERT_EQ(ds->QueryInterface(IID_PPV_ARGS(&device)), S_OK);
  }

  qx::PseudoTerminalPair pty;
  std::unique_ptr<sgob::test::SimulatedMonitor> monitor;
  ComPtr<ICollectorOnLineDevice> device;
  CallLog log;
  std::unique_ptr<Recording> tp;
};

TEST_P(DeviceInContainer, TheDeviceObjectsManagerConnectsWithTheContainersChannels) {
  add(root(), u"Reference data", CLSID_RefData);
  analysisMode();
  const OBJID plant = node(root(), u"Plant", CLSID_PlantNode, u"3");
  const OBJID shop = node(plant, u"Shop", CLSID_SegmentNode, u"12");
  const OBJID machine = node(shop, u"Pump", CLSID_MachineNode, u"7");
  const OBJID point = add(machine, u"Bearing", CLSID_PointNode);
  ASSERT_EQ(update(point), S_OK);
  ASSERT_EQ(update(add(point, u"W", CLSID_RetentionWave)), S_OK);
  const OBJID dev = add(machine, u"DRK", CLSID_CollectorDRK411);
  wireToStation(dev, &point);
  ASSERT_TRUE(device);

  ComPtr<IUnknown> manager;
  ASSERT_EQ(device->getBusinessObject(IID_IUnknown, manager.put_void()), S_OK);
  ComPtr<ISurveyGather_SysCfg> program;
  ASSERT_EQ(device->GetCfgByDeviceCannels(IID_PPV_ARGS(&program)), S_OK);
  tp = std::make_unique<Recording>(&log);
  ASSERT_EQ(tp->Initialize(manager.get(), unitsDiff().get(), unitList().get(), program.get()), S_OK);
  const ConfigurationSet& s = tp->GetCfgProcessor()->GetConfiguration();
  ASSERT_EQ(s.programVibration.size(), 1u);
  EXPECT_EQ(s.programVibration.begin()->first, 1u);
  EXPECT_EQ(s.programVibration.begin()->second.pointName, u"Bearing");

  ASSERT_EQ(tp->Connect(), S_OK);
  ASSERT_TRUE(log.waitFor("ConfigurationRead")) << ::testing::PrintToString(log.entries());
  EXPECT_EQ(s.deviceModel, u"DRK-411");
  EXPECT_EQ(s.deviceVibration.size(), 2u);
  log.clear();
  ASSERT_EQ(tp->Disconnect(), S_OK);
  ASSERT_TRUE(log.waitFor("StateChanged(1)"));
  tp->Finalize();
  EXPECT_EQ(log.entries(), (Log{"Disconnected", "StateChanged(1)", "Finalized", "StateChanged(0)"}));
}

// Threads of the process.
size_t threadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The count once it is down to `expected`, or after a bounded number of looks: a thread that was
// waited for has finished its work but may still be leaving the process.
size_t threadCountOnceDownTo(size_t expected) {
  size_t n = threadCount();
  for (int i = 0; i < 20000 && n > expected; ++i) {
    std::this_thread::yield();
    n = threadCount();
  }
  return n;
}

// The manager holds the device object through its converters and writer: with every reference
// of the test given back, closing the container still lets the manager go, and its threads end
// (they had kept the manager and the device object reachable, so no leak check saw them).
TEST_P(DeviceInContainer, ClosingTheContainerEndsTheManagerOfAnOpenMonitor) {
  add(root(), u"Reference data", CLSID_RefData);
  analysisMode();
  const OBJID plant = node(root(), u"Plant", CLSID_PlantNode, u"3");
  const OBJID machine = node(node(plant, u"Shop", CLSID_SegmentNode, u"12"), u"Pump", CLSID_MachineNode, u"7");
  const OBJID dev = add(machine, u"DRK", CLSID_CollectorDRK411);
  const size_t before = threadCount();
  {
    wireToStation(dev);
    ASSERT_TRUE(device);
    ComPtr<IUnknown> manager;
    ASSERT_EQ(device->getBusinessObject(IID_IUnknown, manager.put_void()), S_OK);
    EXPECT_GT(threadCount(), before);
    device = nullptr;
  }
  close();
  EXPECT_EQ(threadCountOnceDownTo(before), before);
}

INSTANTIATE_TEST_SUITE_P(Backends, DeviceInContainer,
                         ::testing::Values(qxclass_test::Backend::Sqlite, qxclass_test::Backend::Postgres),
                         qxclass_test::backendName);

}  // namespace
}  // namespace sgtasks::test
