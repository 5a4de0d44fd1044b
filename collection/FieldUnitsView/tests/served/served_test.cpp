// The communication page of a collector in a real container that this computer's container server
// program serves to a workstation over TLS under another of its names (SQLite and PostgreSQL
// archives): the page reaches the collector, its routes, the machines and its converter through
// the remote layer, as a workstation whose container is served by another process does.
#include <gtest/gtest.h>
#include <signal.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QWidget>

#include <filesystem>
#include <string>
#include <vector>

#include "FieldUnits/collector.h"
#include "FieldUnits/converters.h"
#include "ValueObjects/ValueObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "archive_support.h"
#include "pages.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/fakes/drk740driver.h"
#include "qx/qt_app.h"
#include "qx/resource.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "qxclass/classids.h"
#include "qxcollectors/collectors.h"
#include "qxcont/manager.h"
#include "qxcontlogon/contlogon.h"
#include "remotingsettings.h"
#include "serverprocess.h"

namespace {

using qx::ComPtr;

// The connection page's buttons of the collector control.
constexpr int kConnectButton = 201, kDisconnectButton = 202;

// Builds a container with the archive fixture, hands it to a server process and opens it again
// through a remote manager, so page and collector talk across processes. The calls go in a fixed
// order: objects are added first, then serve() closes the container and fills manager_ and
// served_, and only then can communication() bind a page.
class ServedCollector : public qxclass_test::ArchiveTest {
 protected:
  // Set in the constructor so that the list is complete before ArchiveTest::SetUp runs.
  ServedCollector() {
    extraLibraries_ = {"qxcont", "qxpl_proxyst", "ValueObjects", "ZeltDict_DomainObjects", "FieldUnitsDO",
                       "ZeltDict_HandBooks", "ZeltDict_FieldUnits", "ZeltErrorInfo", "FieldUnitsConverters",
                       "FieldUnitsClass", "FieldUnitsX", "FieldUnitsAdapter", "FieldUnitsView", "FieldUnitsPS",
                       "ZeltPortDev740Drv", "ZeltPortDev2x0Drv"};
  }
  void SetUp() override {
    ArchiveTest::SetUp();
    // A skip or a fatal failure in the base only ends the base's own function, so it has to be
    // asked for here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    qx::setResourceLanguage(1033);
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      // The texts are kept, so that a failing test can say what the user would have read.
      boxes_.push_back(qx::toUtf8(o.text));
      return IDOK;
    });
  }
  // Taken down from the outside in: the page lets go of the collector, the container is closed
  // through its manager, the remote pointers are released, and only then is the server stopped.
  // Ending the server earlier would leave those releases without a partner.
  void TearDown() override {
    if (page_) {
      ComPtr<IEditObject> eo;
      if (SUCCEEDED(page_->QueryInterface(IID_IEditObject, eo.put_void()))) eo->UnbindFromObject();
    }
    page_.reset();
    if (served_ && manager_) manager_->CloseContainer(served_.get());
    served_.reset();
    manager_.reset();
    // A skipped test, or one that failed before the server started, has no process to stop.
    if (server_.pid() > 0) {
      server_.signal(SIGTERM);
      // The exit code is part of the test: the server must end with 0 after SIGTERM, and otherwise
      // its error output is shown.
      EXPECT_EQ(server_.wait(), 0) << server_.standardError();
    }
    qx::ui::setMessageBoxAutoAnswer({});
    ArchiveTest::TearDown();
  }
  // The container closed and moved among this computer's containers, then opened through the
  // server program as the computer `name`'s.
  void serve(const std::string& name) {
    // The container must be closed here before its files are moved and another process opens it.
    close();
    qx::contsrv::test::moveAmongServedContainers(dir_, name_);
    // An empty string means that the server started; otherwise the text is the reason. The ASSERTs
    // leave only this function, so the caller wraps the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(qx::contsrv::test::startNamedServer(name, server_), "");
    ComPtr<IContainerManager> m;
    ASSERT_EQ(qx::shell::logon::CreateRemoteContainerManager(qx::toUtf16(name), m.put()), S_OK);
    ASSERT_EQ(m->QueryInterface(IID_IContainerManager2, manager_.put_void()), S_OK);
    ASSERT_EQ(manager_->OpenContainer(name_.c_str(), served_.put()), S_OK);
  }
  // Makes the page from row 0 of the class table, binds it to the served container and puts its
  // form into the host window. page_ holds the one reference that keeps the returned pointer
  // valid, so a test makes one page.
  fuview::TCollectorDRKXCommunication* communication(const OBJID& id) {
    TUnknown* object = nullptr;
    EXPECT_EQ(fuview::classTable()[0].pfnCreate(nullptr, &object), S_OK);
    EXPECT_EQ(object->Init(), S_OK);
    EXPECT_EQ(object->NondelegatingQueryInterface(IID_IUnknown, page_.put_void()), S_OK);
    // The creation reference is given back once page_ holds the object.
    object->NondelegatingRelease();
    auto* p = static_cast<fuview::TCollectorDRKXCommunication*>(object);
    EXPECT_EQ(p->BindToObject(served_.get(), &id, 0), S_OK);
    EXPECT_EQ(p->Command(F_EO_SHOW), S_OK);
    if (p->ContainerForm()) p->ContainerForm()->setParent(&host_);
    host_.resize(700, 620);
    host_.show();
    QCoreApplication::processEvents();
    return p;
  }
  QAbstractButton* button(fuview::TCollectorDRKXCommunication* p, int id) {
    return p->Form() ? p->Form()->findChild<QAbstractButton*>(QString::number(id)) : nullptr;
  }

  qx::fakes::SimulatedDrk740Driver drk740_;
  qx::contsrv::test::ServerProcess server_;
  ComPtr<IContainerManager2> manager_;
  ComPtr<IObjectContainer> served_;
  ComPtr<IUnknown> page_;
  QWidget host_;
  std::vector<std::string> boxes_;
};

TEST_P(ServedCollector, TheCommunicationPageTalksToTheAnalyzerThroughTheServedCollector) {
  // The server is addressed by a name other than the usual one, so the machine must have a second
  // name for the loopback address; without one the test is skipped and not failed.
  const std::string name = qx::contsrv::test::otherNameOfLoopback();
  if (name.empty()) GTEST_SKIP() << "no other name of this computer in /etc/hosts (add one for 127.0.0.1)";
  add(root(), u"Reference data", CLSID_RefData);
  const OBJID plants = add(root(), u"Plants", CLSID_PlantRootNode);
  const OBJID plant = add(plants, u"Plant", CLSID_PlantNode);
  const OBJID shop = add(plant, u"Shop", CLSID_SegmentNode);
  // The fan and the collector share a parent, and the route lies under the collector. These places
  // decide what the two lists below must contain.
  const OBJID fan = add(shop, u"Fan", CLSID_MachineNode);
  const OBJID drk = add(shop, u"DRK-740", CLSID_CollectorDRK740);
  const OBJID route = add(drk, u"Route A", CLSID_RouteNode);
  // Comes after the last add(), because serve() closes the local container.
  ASSERT_NO_FATAL_FAILURE(serve(name));

  // The collector's lists come back as copies this process reads; the converter stays there.
  ComPtr<ICollectorDRKX> collector;
  ASSERT_EQ(served_->OpenObject(&drk, nullptr, IID_ICollectorDRKX, collector.put_void(), 0), S_OK);
  // Both getters have the same signature, so member pointers let one loop check them: the route
  // list must name the route and the machine list the fan.
  for (const auto& [list, expected] : {std::pair{&ICollectorDRKX::GetRouteList, route},
                                      std::pair{&ICollectorDRKX::GetMachineList, fan}}) {
    ComPtr<IUnknown> unk;
    ASSERT_EQ((collector.get()->*list)(unk.put()), S_OK);
    ComPtr<IZeltCommon_ObjectRefArray> refs;
    ASSERT_EQ(unk->QueryInterface(IID_IZeltCommon_ObjectRefArray, refs.put_void()), S_OK);
    // Exactly one entry, so neither the collector itself nor another node of the tree may slip
    // into the list.
    ASSERT_EQ(refs->GetCount(), 1u);
    ComPtr<IQXPL_ValueObjects_ContainerObjectID> entry;
    ASSERT_EQ(refs->getAt(0, IID_IQXPL_ValueObjects_ContainerObjectID, entry.put_void()), S_OK);
    ComPtr<IUnknown> object;
    ASSERT_EQ(entry->GetObject(object.put()), S_OK);
    ComPtr<IQXPL_ValueObjects_OBJID> id;
    ASSERT_EQ(object->QueryInterface(IID_IQXPL_ValueObjects_OBJID, id.put_void()), S_OK);
    // The id is reached in steps, from entry to object to OBJID; Get() is checked because it is
    // dereferenced next.
    ASSERT_TRUE(id->Get());
    EXPECT_EQ(*id->Get(), expected);
  }
  ComPtr<IUnknown> converter;
  ASSERT_EQ(collector->GetConverter(converter.put()), S_OK);
  ComPtr<IQXPLPortableDev_Converter> conv;
  ASSERT_EQ(converter->QueryInterface(IID_IQXPLPortableDev_Converter, conv.put_void()), S_OK);
  ComPtr<IUnknown> control;
  // Asking the converter for its control shows that the remote pointer can be called, not merely
  // obtained.
  ASSERT_EQ(conv->GetRouteDataControl(control.put()), S_OK);
  ComPtr<IQXPLPortableDev_DataControl> data;
  EXPECT_EQ(control->QueryInterface(IID_IQXPLPortableDev_DataControl, data.put_void()), S_OK);
  // Let go before the page is made, so the page has to open the collector for itself.
  collector.reset();

  // The page as the workstation opens it: the control initialised, the adapter over the driver.
  drk740_.analyzer.setIdentity(1, 1, 1);
  fuview::TCollectorDRKXCommunication* p = communication(drk);
  ASSERT_TRUE(p->Form());
  EXPECT_EQ(p->LoadResult(), S_OK);
  EXPECT_TRUE(p->Adapter());
  QAbstractButton* connect = button(p, kConnectButton);
  ASSERT_TRUE(connect);
  ASSERT_TRUE(connect->isEnabled());
  connect->click();
  ASSERT_TRUE(button(p, kDisconnectButton));
  // Events are pumped until the button is enabled, because the connection may finish only after
  // click() has returned.
  EXPECT_TRUE(qx::test::pumpUntil([&] { return button(p, kDisconnectButton)->isEnabled(); }));
  EXPECT_EQ(drk740_.created, 1);
  // The message is built only when the check fails, so front() is not reached on an empty list.
  EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// The same test runs once for each archive backend, with the backend's name in the test name.
INSTANTIATE_TEST_SUITE_P(Backends, ServedCollector,
                         ::testing::Values(qxclass_test::Backend::Sqlite, qxclass_test::Backend::Postgres),
                         qxclass_test::backendName);

}  // namespace
