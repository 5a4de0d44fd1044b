// The connection page bound to the online monitor objects of a real container (SQLite and
// PostgreSQL) in analysis mode: the real collector control created by its class id in the page,
// initialised with the DRK-411's collector manager on the simulated monitor, connected from its
// panel and disconnected when the page is left; a machine-shop monitor, which has no manager of
// its own, leaves the control uninitialised.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "SurveyGather/onlinedevice.h"
#include "archive_support.h"
#include "connectviewer.h"
#include "qx/qt_app.h"
#include "qx/ui/messagebox.h"
#include "qxclass/classids.h"
#include "qxdatcls/trendfilters.h"
#include "qxeditctl/qxeditctl.h"
#include "surveygatherob_fixture.h"
#include "tasks_fixture.h"

namespace surveygatherview {
namespace {

using qx::ComPtr;

class ConnectOnContainer : public qxclass_test::ArchiveRowsTest {
 protected:
  ConnectOnContainer() {
    extraLibraries_ = {"ZeltErrorInfo",          "ZeltDict_DomainObjects", "SurveyGatherDO",       "SurveyGatherClass",
                       "ZeltOnlineDev_Profibus", "ZeltOnlineDev_DO",       "ZeltOnlineDev_41xdrv", "SurveyGatherSup",
                       "SurveyGatherOb",         "SurveySerial",           "qxpl_proxyst",         "SurveyGatherX"};
  }
  void SetUp() override {
    ArchiveRowsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(sgtasks::test::loadStrings());
    qx::setResourceLanguage(1033);
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back(o.text);
      return IDOK;
    });
    add(root(), u"Reference data", CLSID_RefData);
    const OBJID plants = add(root(), u"Plants", CLSID_PlantRootNode);
    ASSERT_EQ(update(plants), S_OK);
    const OBJID plant = add(plants, u"Plant", CLSID_PlantNode);
    ASSERT_EQ(update(plant), S_OK);
    shop = add(plant, u"Shop", CLSID_SegmentNode);
    ASSERT_EQ(update(shop), S_OK);
    machine = add(shop, u"Pump", CLSID_MachineNode);
    ASSERT_EQ(update(machine), S_OK);
  }
  void TearDown() override {
    closer.stop();
    if (page) {
      ComPtr<IEditObject> eo;
      if (SUCCEEDED(page->QueryInterface(IID_IEditObject, eo.put_void()))) eo->UnbindFromObject();
      page.reset();
    }
    qx::ui::setMessageBoxAutoAnswer({});
    ArchiveRowsTest::TearDown();
    monitor.reset();
  }
  // A monitor object of the class below the machine (or the parent given) on the simulated
  // monitor's port and station.
  OBJID device(REFCLSID clsid, const char16_t* name, OBJID parent = INVALID_OBJID) {
    const OBJID dev = add(qx::isValidObjid(parent) ? parent : machine, name, clsid);
    auto ds = openObject<IDataStorage>(dev, IID_IDataStorage);
    ComPtr<IOnLineDeviceTemplate> t;
    EXPECT_TRUE(ds && ds->GetDataTemplate(IID_PPV_ARGS(&t)) == S_OK);
    if (!t) return dev;
    t->GetLink()->Port = sgob::test::kPort;
    t->GetLink()->Address = sgob::test::kStation;
    baudRate = t->GetLink()->BaudRate;
    EXPECT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    return dev;
  }
  TOnLineDeviceConnectViewer* open(const OBJID& target) {
    for (const tagFactoryData& row : classTable()) {
      if (*row.pClsid != CLSID_OnLineDeviceConnectViewer) continue;
      TUnknown* object = nullptr;
      EXPECT_EQ(row.pfnCreate(nullptr, &object), S_OK);
      EXPECT_EQ(object->Init(), S_OK);
      EXPECT_EQ(object->NondelegatingQueryInterface(IID_IUnknown, page.put_void()), S_OK);
      object->NondelegatingRelease();
      auto* v = static_cast<TOnLineDeviceConnectViewer*>(object);
      viewer = v;
      EXPECT_EQ(v->BindToObject(c_.get(), &target, 0), S_OK);
      return v;
    }
    return nullptr;
  }
  template <class T>
  static T* control(TOnLineDeviceConnectViewer* v, int id) {
    return v->Form()->OleContainer1->findChild<T*>(QString::number(id));
  }

  // The control's modal status dialog of the connection: its texts noted, closed (without a
  // cancel) once the page has seen the control connected; a dialog still open after 20 s is
  // cancelled, so that the test fails instead of waiting.
  void watchDialogs() {
    watched.start();
    closer.callOnTimeout([this] {
      auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!modal) return;
      if (auto* text = modal->findChild<QLabel*>(QStringLiteral("235")))
        if (shown.empty() || shown.back() != text->text().toStdString()) shown.push_back(text->text().toStdString());
      if (viewer->Form() && viewer->Form()->collectorState == SurveyGatherXState_Connected) {
        modal->done(0);
      } else if (watched.elapsed() > 20000) {
        if (auto* button = modal->findChild<QPushButton*>(QStringLiteral("2"))) button->click();
      }
    });
    closer.start(5);
  }

  TOnLineDeviceConnectViewer* viewer = nullptr;
  // The container's error records.
  size_t errorRecords() {
    ComPtr<IContainerSystemObjects> sys;
    EXPECT_EQ(c_->QueryInterface(IID_IContainerSystemObjects, sys.put_void()), S_OK);
    ComPtr<IReadEventLog> log;
    EXPECT_EQ(sys->GetSystemObject(CLSID_EventLog, IID_IReadEventLog, log.put_void()), S_OK);
    ComPtr<IUnknown> list;
    if (!log || log->Read(0x7FFFFFFFFFFFFFFFLL, 1000, 0, 0xFFFFFF00u, nullptr, 0, list.put()) != S_OK) return 0;
    auto events = list.query<IEventLog_EnumEvents>();
    size_t n = 0;
    for (DWORD i = 0; i < events->GetCount(); ++i) n += (events->GetType(i) & 0x0400) != 0;
    return n;
  }

  OBJID shop = INVALID_OBJID;
  OBJID machine = INVALID_OBJID;
  ULONG baudRate = 0;
  QTimer closer;
  QElapsedTimer watched;
  std::vector<std::string> shown;
  qx::PseudoTerminalPair pty;
  std::unique_ptr<sgob::test::SimulatedMonitor> monitor;
  ComPtr<IUnknown> page;
  std::vector<std::u16string> boxes;
};

constexpr int kConnectButton = 201;
constexpr int kChannelLine = 215;

TEST_P(ConnectOnContainer, ConnectedDrk411IsDisconnectedWhenThePageIsLeft) {
  const OBJID dev = device(CLSID_CollectorDRK411, u"DRK-411");
  analysisMode();
  ASSERT_NO_FATAL_FAILURE(sgob::test::startMonitor(pty, &monitor));
  TOnLineDeviceConnectViewer* v = open(dev);
  ASSERT_EQ(v->Command(F_EO_SHOW), S_OK);
  ASSERT_NE(v->Form(), nullptr);
  EXPECT_EQ(v->LoadResult(), S_OK);
  EXPECT_TRUE(boxes.empty()) << qx::toUtf8(boxes.front());
  ASSERT_TRUE(qx::test::pumpUntil([&] { return v->Form()->collectorState == SurveyGatherXState_Initialized; }));
  QLabel* line = control<QLabel>(v, kChannelLine);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(), QStringLiteral("Address:%1   Port:%2   Baudrate:%3")
                              .arg(sgob::test::kStation)
                              .arg(sgob::test::kPort)
                              .arg(baudRate));

  QPushButton* connect = control<QPushButton>(v, kConnectButton);
  ASSERT_NE(connect, nullptr);
  watchDialogs();
  connect->click();
  ASSERT_TRUE(qx::test::pumpUntil([&] { return v->Form()->collectorState == SurveyGatherXState_Connected; }, 20000))
      << ::testing::PrintToString(shown);
  ASSERT_TRUE(qx::test::pumpUntil([] { return QApplication::activeModalWidget() == nullptr; }, 20000));
  // Leaving the page: the control disconnects within the wait.
  EXPECT_EQ(v->Command(F_EO_CANCEL), S_OK);
  EXPECT_EQ(v->Form()->collectorState, SurveyGatherXState_Initialized);
  // Left again, unconnected: nothing more is asked.
  EXPECT_EQ(v->Command(F_EO_CANCEL), S_OK);
}

TEST_P(ConnectOnContainer, MachineShopMonitorWithoutManagerLeavesTheControlUninitialised) {
  const OBJID dev = device(CLSID_CollectorQXSCADA, u"Shop monitor");
  analysisMode();
  TOnLineDeviceConnectViewer* v = open(dev);
  ASSERT_EQ(v->Command(F_EO_SHOW), S_OK);
  ASSERT_NE(v->Form(), nullptr);
  EXPECT_TRUE(v->Form()->OleContainer1->HasObject());
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(v->Form()->collectorState, SurveyGatherXState_NotInitialized);
  EXPECT_EQ(v->Command(F_EO_CANCEL), S_OK);
}

// A DRK-410 placed under the machine shop, not in a machine: showing its page sets the control
// up on its manager, every time, and writes no error record.
TEST_P(ConnectOnContainer, Drk410OutsideEveryMachineIsSetUpWithoutAnErrorRecord) {
  const OBJID dev = device(CLSID_CollectorDRK410, u"DRK-410", shop);
  analysisMode();
  for (int shown = 0; shown < 2; ++shown) {
    SCOPED_TRACE(shown);
    TOnLineDeviceConnectViewer* v = open(dev);
    ASSERT_EQ(v->Command(F_EO_SHOW), S_OK);
    ASSERT_NE(v->Form(), nullptr);
    EXPECT_EQ(v->LoadResult(), S_OK);
    EXPECT_TRUE(boxes.empty()) << qx::toUtf8(boxes.front());
    EXPECT_TRUE(qx::test::pumpUntil([&] { return v->Form()->collectorState == SurveyGatherXState_Initialized; }));
    EXPECT_EQ(v->Command(F_EO_CANCEL), S_OK);
    ComPtr<IEditObject> eo;
    ASSERT_EQ(page->QueryInterface(IID_IEditObject, eo.put_void()), S_OK);
    eo->UnbindFromObject();
    page.reset();
  }
  EXPECT_EQ(errorRecords(), 0u);
}

// A monitor none of whose channels is linked to a point: its page says so above the control,
// before any connection; one linked channel and the notice is gone.
TEST_P(ConnectOnContainer, AMonitorWithoutLinkedChannelsSaysSoBeforeConnecting) {
  const OBJID point = add(machine, u"Bearing", CLSID_PointNode);
  ASSERT_EQ(update(point), S_OK);
  const OBJID dev = device(CLSID_CollectorDRK411, u"DRK-411");
  analysisMode();
  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked);
    if (linked) {
      auto ds = openObject<IDataStorage>(dev, IID_IDataStorage);
      ComPtr<IOnLineDeviceTemplate> t;
      ASSERT_TRUE(ds && ds->GetDataTemplate(IID_PPV_ARGS(&t)) == S_OK && t);
      t->GetVibroChannels()[0] = point;
      ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    }
    TOnLineDeviceConnectViewer* v = open(dev);
    ASSERT_EQ(v->Command(F_EO_SHOW), S_OK);
    ASSERT_NE(v->Form(), nullptr);
    EXPECT_EQ(v->LoadResult(), S_OK);
    EXPECT_NE(v->Form()->collectorState, SurveyGatherXState_Connected) << "nothing connects by itself";
    EXPECT_EQ(v->Form()->NoChannelsNotice->isVisibleTo(v->Form()), !linked);
    if (!linked) {
      EXPECT_EQ(v->Form()->NoChannelsNotice->text().toStdString(),
                "No channel of this monitor is linked to a measurement point: link its channels on its Properties "
                "page before connecting.");
      EXPECT_GE(v->Form()->OleContainer1->y(), v->Form()->NoChannelsNotice->geometry().bottom());
    }
    EXPECT_EQ(v->Command(F_EO_CANCEL), S_OK);
    ComPtr<IEditObject> eo;
    ASSERT_EQ(page->QueryInterface(IID_IEditObject, eo.put_void()), S_OK);
    eo->UnbindFromObject();
    page.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ConnectOnContainer,
                         ::testing::Values(qxclass_test::Backend::Sqlite, qxclass_test::Backend::Postgres),
                         qxclass_test::backendName);

}  // namespace
}  // namespace surveygatherview
