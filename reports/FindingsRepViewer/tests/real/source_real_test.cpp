// The diagnostic report viewer with two real containers of this computer in the test's QX_HOME
// (SQLite and PostgreSQL archives): the working container whose plant names its report database,
// and the report database, filled through the writer, that the viewer opens through this
// computer's container manager as the logon makes it, or through the remote layer as a named
// computer's; the report shown comes from there. Also the report database of another computer:
// this computer's container server program reached over TLS under another of its names.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "FindingsReport/FindingsReport.h"
#include "ZeltCommon_HelperCls/ZeltCommon_HelperCls.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/oleauto.h"
#include "qx/qt_app.h"
#include "qx/resource.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "qxbasecf/userprop.h"
#include "qxclass/classids.h"
#include "qxcont/guids.h"
#include "qxcont/manager.h"
#include "qxcontlogon/contlogon.h"
#include "qxcontsup/qxcontsup.h"
#include "qxfw/registry.h"
#include "reporttree.h"
#include "remotingsettings.h"
#include "serverprocess.h"
#include "viewer.h"

namespace {

using findingsrep_tree::fileTime;
using findingsrep_tree::WriteData;
using findingsrepviewer::TDiagnostReportViewer;

// The remote layer of a named computer: it hands out this process's container manager and keeps
// the names it was asked for.
class NamedComputers final : public qx::RemoteActivator {
 public:
  HRESULT getClassObject(REFCLSID, DWORD, const COSERVERINFO*, REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOTIMPL;
  }
  HRESULT createInstance(REFCLSID clsid, DWORD, const COSERVERINFO* info, DWORD count, MULTI_QI* results) override {
    if (info && info->pwszName) servers.push_back(reinterpret_cast<const char16_t*>(info->pwszName));
    if (clsid != CLSID_ContainerServer) return REGDB_E_CLASSNOTREG;
    qx::ComPtr<IUnknown> manager;
    const HRESULT hr =
        CoCreateInstance(CLSID_ContainerManager, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, manager.put_void());
    if (FAILED(hr)) return hr;
    for (DWORD i = 0; i < count; ++i)
      results[i].hr = manager->QueryInterface(*results[i].pIID, reinterpret_cast<void**>(&results[i].pItf));
    return S_OK;
  }
  std::vector<std::u16string> servers;
};

class RealSource : public findingsrep_tree::ReportTreeTest {
 protected:
  RealSource() {
    extraLibraries_.insert(extraLibraries_.end(), {"qxcont", "ZeltValueObjects", "FindingsRepViewer", "qxpl_proxyst",
                                                   "FindingsRepPS"});
  }
  void SetUp() override {
    ReportTreeTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    qx::setResourceLanguage(1033);
    // This computer's container manager in this process, as the programs serve it.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    comInitialized = true;
    qx::shell::logon::RegisterEmbeddedContainerServer();
    qx::report::setDefaultPrinterFunction([] { return QStringLiteral("Office"); });
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back(qx::toUtf8(o.text));
      return IDOK;
    });
  }
  void TearDown() override {
    // The remote layer's own activator stays for the process once a fake replaced it.
    if (fakeActivator) qx::setRemoteActivator(nullptr);
    closePage();
    if (work && manager) manager->CloseContainer(work.get());
    work.reset();
    manager.reset();
    qx::report::setDefaultPrinterFunction({});
    qx::ui::setMessageBoxAutoAnswer({});
    ReportTreeTest::TearDown();
    if (comInitialized) CoUninitialize();
  }
  // A report of the last hours into the archive: the machine warned, states normal, alarm.
  void writeReport() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    FILETIME t{};
    SystemTimeToFileTime(&now, &t);
    const uint64_t start = ((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) - 3 * 36'000'000'000ULL;
    auto data = pumpReport(start, {0, 2, 2}, {1, 1, 1});
    data->list.e[0].Warning = 1;
    ASSERT_NO_FATAL_FAILURE(writeAtPlants(data.get()));
  }
  // The report database closed and moved among this computer's containers (the folder the
  // manager keeps them in, where its SQLite database already is), under its own name.
  void makeItAContainerOfThisComputer() {
    close();
    const std::filesystem::path containers = qx::test::home() / "containers";
    std::filesystem::create_directories(containers);
    const std::string prefix = qx::toUtf8(name_) + ".";
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      if (e.path().filename().string().rfind(prefix, 0) == 0) files.push_back(e.path());
    ASSERT_FALSE(files.empty());
    for (const auto& f : files) std::filesystem::rename(f, containers / f.filename());
  }
  OBJID make(const OBJID& parent, const char16_t* name, const CLSID& cls) {
    OBJID id = INVALID_OBJID;
    EXPECT_EQ(work->CreateObject(&parent, name, &cls, INVALID_GUID, &id), S_OK) << qx::toUtf8(name);
    return id;
  }
  // The working container "Work" made by this computer's manager: the same plant tree, the plant
  // naming the report database of this computer ("", the database, locally).
  void makeWorkingContainer() {
    qx::ComPtr<IContainerManager> m;
    ASSERT_EQ(qx::shell::logon::CreateRemoteContainerManager(u"", m.put()), S_OK);
    ASSERT_EQ(m->QueryInterface(IID_IContainerManager2, manager.put_void()), S_OK);
    ASSERT_EQ(m->CreateContainer(u"Work", work.put()), S_OK);
    OBJID root{};
    ASSERT_EQ(work->GetRootObject(&root), S_OK);
    const OBJID plants = make(root, u"Plants", CLSID_PlantRootNode);
    workPlant = make(plants, u"Works", CLSID_PlantNode);
    const OBJID shop = make(workPlant, u"Pumps", CLSID_StationNode);
    workLine = make(shop, u"Line", CLSID_SegmentNode);
    storeSource(u"\r\n" + name_ + u"\r\n1\r\n");
  }
  // The page on the object; with a report expected, the events are turned until it is shown.
  // The plant's stored source: computer, database, locally.
  void storeSource(const std::u16string& text) {
    qx::ComPtr<IIntEnum> e;
    ASSERT_EQ(CoCreateInstance(CLSID_IntEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IIntEnum, e.put_void()), S_OK);
    std::u16string copy = text;
    e->SetDescription(reinterpret_cast<LPWSTR>(copy.data()));
    qx::ComPtr<IUserPropStorage> props;
    ASSERT_EQ(work->OpenObject(&workPlant, nullptr, IID_IUserPropStorage, props.put_void(), 0), S_OK);
    ASSERT_EQ(props->SetUserProp(0, 0, CLSID_IntEnum, e.get()), S_OK);
  }
  void closePage() {
    if (viewer) viewer->UnbindFromObject();
    viewer = nullptr;
    page.reset();
  }
  TDiagnostReportViewer* open(const OBJID& object, bool expectReport = true) {
    TUnknown* obj = nullptr;
    EXPECT_EQ(findingsrepviewer::classTable()[0].pfnCreate(nullptr, &obj), S_OK);
    EXPECT_EQ(obj->Init(), S_OK);
    EXPECT_EQ(obj->NondelegatingQueryInterface(IID_IUnknown, page.put_void()), S_OK);
    obj->NondelegatingRelease();
    viewer = static_cast<TDiagnostReportViewer*>(obj);
    viewer->m_nDataWaitMs = expectReport ? 20000 : 200;
    EXPECT_EQ(viewer->BindToObject(work.get(), &object, 0), S_OK);
    EXPECT_EQ(viewer->LoadData(), S_OK);
    QElapsedTimer t;
    t.start();
    while (expectReport && !viewer->Shown() && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return viewer;
  }

  qx::ComPtr<IContainerManager2> manager;
  qx::ComPtr<IObjectContainer> work;
  OBJID workPlant = INVALID_OBJID, workLine = INVALID_OBJID;
  qx::ComPtr<IUnknown> page;
  TDiagnostReportViewer* viewer = nullptr;
  std::vector<std::string> boxes;
  bool comInitialized = false;
  bool fakeActivator = false;
};

TEST_P(RealSource, TheReportComesFromTheDatabaseTheSourceNames) {
  writeReport();
  ASSERT_FALSE(HasFatalFailure());
  makeItAContainerOfThisComputer();
  ASSERT_FALSE(HasFatalFailure());
  makeWorkingContainer();
  ASSERT_FALSE(HasFatalFailure());

  TDiagnostReportViewer* v = open(workLine);
  EXPECT_TRUE(boxes.empty()) << boxes.front();
  ASSERT_TRUE(v->Source().opened);
  EXPECT_FALSE(v->Source().error);
  EXPECT_EQ(v->Source().databaseName, name_);
  EXPECT_EQ(v->Source().mappedPlant, plant_);
  EXPECT_EQ(v->Source().target, line_);
  ASSERT_TRUE(v->Shown());
  const findingsreport::TCommonReportData* m = v->Report()->data();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->plants.size(), 1u);
  ASSERT_EQ(m->plants[0]->shops.size(), 1u);
  EXPECT_EQ(m->plants[0]->shops[0]->name, QStringLiteral("Line"));
  ASSERT_EQ(m->plants[0]->shops[0]->units.size(), 1u);
  EXPECT_EQ(m->plants[0]->shops[0]->units[0]->name, QStringLiteral("Pump"));
  EXPECT_EQ(m->plants[0]->shops[0]->units[0]->warningMark, QStringLiteral("B"));
  EXPECT_EQ(m->plants[0]->shops[0]->units[0]->runHours, QStringLiteral("40"));

  // A named computer: its manager through the remote layer, asked by the name stored.
  closePage();
  auto remote = std::make_shared<NamedComputers>();
  qx::setRemoteActivator(remote);
  fakeActivator = true;
  storeSource(u"plant-srv.local\r\n" + name_ + u"\r\n0\r\n");
  v = open(workLine);
  qx::setRemoteActivator(nullptr);
  EXPECT_EQ(remote->servers, (std::vector<std::u16string>{u"plant-srv.local"}));
  EXPECT_TRUE(v->Source().opened);
  EXPECT_EQ(v->Source().target, line_);
  EXPECT_TRUE(v->Shown());
  EXPECT_TRUE(boxes.empty());

  // A database the manager does not have: its message, and the report of the working container.
  closePage();
  storeSource(u"\r\nMissing\r\n1\r\n");
  v = open(workLine, false);
  EXPECT_FALSE(v->Source().opened);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0],
            findingsreport::arText(13686).replace(QStringLiteral("%s"), QStringLiteral("Missing")).toStdString());
}

// A name of this computer that is not one of its own names, from /etc/hosts ("" when none): it
// stands for another computer.
using qx::contsrv::test::otherNameOfLoopback;

// The report database of another computer: a suite of its own, so that it runs in a process
// whose remote layer no fake has replaced.
class RemoteSource : public RealSource {};

// The end event of a request, as the data access object sends it from the other computer.
class EndSink final : public qx::ComObject<EndSink, IEventHandler> {
 public:
  HRESULT EvDataChanged(IUnknown*, DWORD type, IUnknown* data) override {
    qx::ComPtr<IFindingsRep_Shops> shops;
    if (type == 2 && data) data->QueryInterface(IID_IFindingsRep_Shops, shops.put_void());
    if (type == 3 && data) {
      qx::ComPtr<IIntScalar> progress;
      if (SUCCEEDED(data->QueryInterface(IID_IIntScalar, progress.put_void()))) return S_OK;
    }
    qx::ComPtr<IARVGetErrorInfo> error;
    HRESULT failure = S_OK;
    if (type == 3 && data && SUCCEEDED(data->QueryInterface(IID_IARVGetErrorInfo, error.put_void())))
      error->GetHR(&failure);
    std::lock_guard lock(mutex_);
    ended_ = true;
    failure_ = failure;
    result_ = std::move(shops);
    changed_.notify_all();
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  // The report of the request (null after a failure or without an end within 20 s).
  qx::ComPtr<IFindingsRep_Shops> waitEnd() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [this] { return ended_; });
    ended_ = false;
    return std::move(result_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
  qx::ComPtr<IFindingsRep_Shops> result_;

 public:
  HRESULT failure_ = S_OK;  // the code of a failed request
};

// The state samples of the first machine of the first record of a report.
ULONG StateSamplesOf(IFindingsRep_Shops* report) {
  if (report->GetCount() == 0 || !report->Ary() || !report->Ary()[0].Machines) return 0;
  IFindingsRep_Machines* machines = report->Ary()[0].Machines;
  if (machines->GetCount() == 0 || !machines->Ary() || !machines->Ary()[0].States) return 0;
  IFindingsRep_TndItemsArray* states = machines->Ary()[0].States;
  ULONG samples = 0;
  for (ULONG i = 0; i < states->GetCount(); ++i) {
    qx::ComPtr<IFindingsRep_TndItems> items;
    if (states->GetItem(i, items.put()) == S_OK && items) samples += items->GetCount();
  }
  return samples;
}

TEST_P(RemoteSource, AReportDatabaseOfAnotherComputerIsReadThroughItsContainerServer) {
  const std::string name = otherNameOfLoopback();
  if (name.empty()) GTEST_SKIP() << "no other name of this computer in /etc/hosts (add one for 127.0.0.1)";
  const std::u16string computer = qx::toUtf16(name);
  writeReport();
  ASSERT_FALSE(HasFatalFailure());
  makeItAContainerOfThisComputer();
  ASSERT_FALSE(HasFatalFailure());
  makeWorkingContainer();
  ASSERT_FALSE(HasFatalFailure());

  // The server program of "the other computer" with its certificate, listening on a free port.
  qx::contsrv::test::ServerProcess server;
  ASSERT_EQ(qx::contsrv::test::startNamedServer(name, server), "");

  // The viewer: the plant names the database of that computer; the report shown comes from there.
  storeSource(computer + u"\r\n" + name_ + u"\r\n0\r\n");
  TDiagnostReportViewer* v = open(workLine);
  EXPECT_TRUE(boxes.empty()) << boxes.front();
  EXPECT_TRUE(v->Source().opened);
  EXPECT_FALSE(v->Source().error);
  EXPECT_EQ(v->Source().target, line_);
  ASSERT_TRUE(v->Shown());
  const findingsreport::TCommonReportData* m = v->Report()->data();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->plants.size(), 1u);
  ASSERT_EQ(m->plants[0]->shops.size(), 1u);
  ASSERT_EQ(m->plants[0]->shops[0]->units.size(), 1u);
  EXPECT_EQ(m->plants[0]->shops[0]->units[0]->name, QStringLiteral("Pump"));
  EXPECT_EQ(m->plants[0]->shops[0]->units[0]->warningMark, QStringLiteral("B"));
  closePage();


  // The data access object over the same kind of connection: the request made here crosses by
  // value (its filter decides what the other computer reads), the report comes back by value as
  // the report classes of this process read it (loaded by the report object above), not as a
  // reference to the other computer's.
  qx::ComPtr<IContainerManager> remote;
  ASSERT_EQ(qx::shell::logon::CreateRemoteContainerManager(computer, remote.put()), S_OK);
  qx::ComPtr<IContainerManager2> remote2;
  ASSERT_EQ(remote->QueryInterface(IID_IContainerManager2, remote2.put_void()), S_OK);
  qx::ComPtr<IObjectContainer> reports;
  ASSERT_EQ(remote2->OpenContainer(name_.c_str(), reports.put()), S_OK);
  qx::ComPtr<IObjectInterface> plant;
  ASSERT_EQ(reports->OpenObject(&plant_, nullptr, IID_IObjectInterface, plant.put_void(), 0), S_OK);
  qx::ComPtr<IFindingsRep_ReqPrms> request;
  ASSERT_EQ(CoCreateInstance(CLSID_FindingsRep_ReqPrms, nullptr, CLSCTX_INPROC_SERVER, IID_IFindingsRep_ReqPrms,
                             request.put_void()),
            S_OK);
  SYSTEMTIME now{};
  GetLocalTime(&now);
  FILETIME t{};
  SystemTimeToFileTime(&now, &t);
  const uint64_t end = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  const FILETIME from = fileTime(end - 24 * 36'000'000'000ULL), to = fileTime(end);
  ASSERT_EQ(request->SetInterval(&from, &to), S_OK);
  {
    // The request writes itself for another computer: its own class, not a reference.
    qx::ComPtr<IMarshal> own;
    ASSERT_EQ(request->QueryInterface(IID_IMarshal, own.put_void()), S_OK);
    CLSID cls{};
    EXPECT_EQ(own->GetUnmarshalClass(IID_IUnknown, request.get(), MSHCTX_DIFFERENTMACHINE, nullptr, 0, &cls), S_OK);
    EXPECT_EQ(cls, CLSID_FindingsRep_ReqPrms);
  }
  // The machine only warned: asking for alarms reads none of its samples, asking for warnings all.
  for (const auto& [filter, samples] : {std::pair{DWORD{1}, ULONG{0}}, std::pair{DWORD{2}, ULONG{3}}}) {
    SCOPED_TRACE(filter);
    qx::ComPtr<IFindingsRep_DAO> dao;
    ASSERT_EQ(plant->GetObjectInterface(CLSID_FindingsRep_DAO, IID_IFindingsRep_DAO, dao.put_void()), S_OK);
    qx::ComPtr<IMarshal> marshal;
    EXPECT_EQ(dao->QueryInterface(IID_IMarshal, marshal.put_void()), E_NOINTERFACE) << "the object stays there";
    auto sink = qx::makeObject<EndSink>();
    DWORD cookie = 0;
    ASSERT_EQ(dao->Advise(sink.get(), 1000, &cookie, nullptr), S_OK);
    EXPECT_NE(cookie, 0u);
    DWORD again = 0;
    EXPECT_EQ(dao->Advise(sink.get(), 1000, &again, nullptr), S_FALSE);
    EXPECT_EQ(again, 0u);
    ASSERT_EQ(request->SetAlarmFilter(filter), S_OK);
    ASSERT_EQ(dao->Start(cookie, request.get()), S_OK);
    qx::ComPtr<IFindingsRep_Shops> report = sink->waitEnd();
    ASSERT_TRUE(report) << "no report came back: " << std::hex << sink->failure_;
    qx::ComPtr<IMarshal> byValue;
    ASSERT_EQ(report->QueryInterface(IID_IMarshal, byValue.put_void()), S_OK) << "a proxy would answer no IMarshal";
    CLSID cls{};
    EXPECT_EQ(byValue->GetUnmarshalClass(IID_IFindingsRep_Shops, report.get(), MSHCTX_DIFFERENTMACHINE, nullptr, 0,
                                         &cls),
              S_OK);
    EXPECT_EQ(cls, CLSID_FindingsRep);
    ASSERT_EQ(report->GetCount(), 1u);
    EXPECT_EQ(std::u16string(report->Ary()[0].SegmentName), u"Line");
    EXPECT_EQ(StateSamplesOf(report.get()), samples);
    EXPECT_EQ(dao->Cancel(cookie), S_OK);
    EXPECT_EQ(dao->Unadvise(cookie), S_OK);
  }
  plant.reset();
  EXPECT_EQ(remote2->CloseContainer(reports.get()), S_OK);
  reports.reset();
  remote2.reset();
  remote.reset();

  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 0) << server.standardError();
}

INSTANTIATE_TEST_SUITE_P(Backends, RealSource,
                         ::testing::Values(qxclass_test::Backend::Sqlite, qxclass_test::Backend::Postgres),
                         qxclass_test::backendName);

INSTANTIATE_TEST_SUITE_P(Backends, RemoteSource,
                         ::testing::Values(qxclass_test::Backend::Sqlite, qxclass_test::Backend::Postgres),
                         qxclass_test::backendName);

}  // namespace
