// The editor's main window with its frame, run by the real module object against the shell fakes,
// a fake container server in this process and stand-in panes: opening a container (the calls the
// panes get, compared whole), the mode a container opens in, the fatal cases, the frame's event
// routing, the command lock and the window's close, a lost connection and the reconnection.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "logon_fakes.h"
#include "mainwin.h"
#include "qx/com.h"
#include "qx/comcat.h"
#include "qxdatcls/qxdatcls.h"
#include "qxeditctl/qxeditctl.h"
#include "systemofunits.h"
#include "qx/fakes/userprops.h"
#include "qx/filelimit.h"
#include "qx/qt_app.h"
#include "qx/screenshot.h"
#include "qx/testing.h"
#include "qx/ui/messagebox.h"
#include "qxclass/classids.h"
#include "qxcont/guids.h"
#include "qxfw/registry.h"
#include "qxshell/qxshell.h"
#include "standin_panes.h"
#include "treofakes.h"
#include "usertreo.h"
#include "ZeltValueObjects/ZeltValueObjects.h"

namespace {

using treedesk::TMainForm;
using treedesk::UserTreo;

// The logon module's parameters: the computer and the container chosen at logon.
class LogonParams final : public qx::ComObject<LogonParams, IUserLoadParams, IUserModuleReferenses> {
 public:
  std::u16string computer, container = u"Demo";
  int locks = 0;
  HRESULT GetParamAsString(LPCWSTR name, WSTRING_tag* value) override {
    const std::u16string n(name);
    if (n == u"Computer") return MakeWStringTag(computer, value);
    if (n == u"Container") return MakeWStringTag(container, value);
    return S_FALSE;
  }
  HRESULT GetParamReserved(LPCWSTR, void*) override { return S_FALSE; }
  HRESULT SetHandler(IUserEventHandler*) override { return S_OK; }
  HRESULT Lock() override { return ++locks, S_OK; }
  HRESULT ReleaseReference() override { return --locks, S_OK; }
};

class TreoMainWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(qx::test::oncePerHome([] {
      return qx::test::registerComponents({"qxutilcls", "qxeditctl", "ZeltValueObjects", "qxdatcls", "qxcont"});
    }));
  }

  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    boxes.clear();
    questions.clear();
    qx::fw::SetInternalErrorHook([this](const std::string& trace, bool fatal) {
      boxes.push_back((fatal ? "fatal " : "") + trace);
    });
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      questions.push_back(qx::toUtf8(o.text));
      return answer;
    });
    host = qx::makeObject<treotest::Host>();
    actions = qx::makeObject<treotest::Actions>();
    common = qx::makeObject<treotest::Common>();
    pagesModule = qx::makeObject<treotest::Pages>();
    logon = qx::makeObject<LogonParams>();
    host->modules[u"CONFIG_ACTION"] = qx::ComPtr<IUnknown>(static_cast<IUserAction*>(actions.get()));
    host->modules[u"COMMON_VISUAL"] = qx::ComPtr<IUnknown>(static_cast<IUserCommonVisualObjects*>(common.get()));
    host->modules[u"PROPPAGES"] = qx::ComPtr<IUnknown>(static_cast<IUserPropPages*>(pagesModule.get()));
    host->modules[u"LOGON"] = qx::ComPtr<IUnknown>(static_cast<IUserLoadParams*>(logon.get()));
    host->data = u"\"RESDLL\"=\"zeltrsrc\"\r\n\"CREATE_FILE\"=\"structs.txt\"\r\n";
    manager = qx::makeObject<qx::shell::logon::LogonFakeManager>();
    manager->known = {u"Demo"};
    container = manager->container;
    plants = container->add(container->root(), u"Plants", CLSID_PlantRootNode);
    graphics = container->add(container->root(), u"Graphics", CLSID_ZELTGraphics);
    storage = qx::fakes::FakeUserPropStorage::create();
    container->setInstance(plants, storage.get());
    auto factory = qx::makeObject<qx::shell::logon::LogonManagerFactory>(manager);
    ASSERT_EQ(CoRegisterClassObject(CLSID_ContainerServer, factory.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                    &serverCookie),
              S_OK);
    panes = std::make_unique<treotest::StandInPanes>(&log);
    dialogs.clear();
    TMainForm::SetDialogRunner([this](QDialog& d) {
      dialogs.push_back(dynamic_cast<treedesk::TDefaultSystemOfUnitsForm*>(&d) ? "units" : "device");
      return dialogAnswer;
    });
  }

  void TearDown() override {
    if (module) {
      module->BeforeDestroy();
      module.reset();
    }
    panes.reset();
    TMainForm::SetDialogRunner({});
    if (serverCookie) CoRevokeClassObject(serverCookie);
    qx::fw::SetInternalErrorHook({});
    qx::ui::setMessageBoxAutoAnswer({});
    CoUninitialize();
  }

  void setStateWord(ULONG value) {
    qx::ComPtr<IIntScalar> s;
    ASSERT_EQ(CoCreateInstance(CLSID_IntScalar, nullptr, CLSCTX_INPROC_SERVER, IID_IIntScalar, s.put_void()), S_OK);
    s->SetValue(value);
    storage->SetUserProp(0, 0, CLSID_IntScalar, s.get());
  }

  void start() {
    module = qx::ComPtr<UserTreo>::attach(new UserTreo());
    host->AddRef();  // the module takes over the reference it is handed
    ASSERT_EQ(module->AfterCreate(nullptr, host.get()), S_OK);
  }
  TMainForm* window() const { return static_cast<TMainForm*>(module->MainForm()); }

  std::vector<std::string> boxes, questions, dialogs;
  int dialogAnswer = 1;
  int answer = IDYES;
  qx::ComPtr<treotest::Host> host;
  qx::ComPtr<treotest::Actions> actions;
  qx::ComPtr<treotest::Common> common;
  qx::ComPtr<treotest::Pages> pagesModule;
  qx::ComPtr<LogonParams> logon;
  qx::ComPtr<qx::shell::logon::LogonFakeManager> manager;
  qx::ComPtr<qx::fakes::FakeContainer> container;
  OBJID plants{}, graphics{};
  qx::ComPtr<qx::fakes::FakeUserPropStorage> storage;
  DWORD serverCookie = 0;
  treotest::PaneLog log;
  std::unique_ptr<treotest::StandInPanes> panes;
  qx::ComPtr<UserTreo> module;
};

std::string paneName(IPanelControlData* d, DWORD i) { return treotest::u8(d->GetName(i)); }

TEST_F(TreoMainWindow, OpeningAContainerPlacesBindsAndShowsThePanesInOrder) {
  setStateWord(1);
  start();
  ASSERT_TRUE(boxes.empty()) << ::testing::PrintToString(boxes);
  TMainForm* w = window();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->m_nMode, treedesk::kModeAnalysis);
  EXPECT_EQ(logon->locks, 1);  // the module's own hold; the window's hold while reading is given back
  const std::vector<std::string> expected = {
      "pages SetFrame frame", "pages GetPanelControlData", "tree SetFrame frame", "tree GetPanelControlData",
      "view SetFrame frame", "view GetPanelControlData", "view OnFrameEvent 0x1 data",
      "tree BindToObject", "pages BindToObject", "view BindToObject",
      "tree Command 8", "pages Command 8", "view Command 8",
      // The module switches into the stored mode: the pages keep their data, the tree gets the
      // analysis trees and the root.
      "pages Command 3", "tree SetListCLSID 0", "tree OnFrameEvent 0x9 data"};
  EXPECT_EQ(log.calls, expected);
  // Placement: names, parents and event sources.
  {
    auto* frame = w->pDefaultFrame.get();
    ASSERT_NE(frame, nullptr);
    IPanelControlData* pages = static_cast<treotest::StandInPane*>(frame->pObjectViewPages)->data();
    IPanelControlData* tree = static_cast<treotest::StandInPane*>(frame->pTreePages)->data();
    IPanelControlData* view = static_cast<treotest::StandInPane*>(frame->pObjectView)->data();
    EXPECT_EQ(paneName(pages, F_PCD_S_CONTROLNAME), "Pages");
    EXPECT_EQ(paneName(pages, F_PCD_S_PARENTNAME), "RightPanel");
    EXPECT_EQ(paneName(pages, F_PCD_S_EVENTSRC), "TreeViewPages");
    EXPECT_EQ(pages->GetValue(F_PCD_D_ALIGN), 5);
    EXPECT_EQ(paneName(tree, F_PCD_S_CONTROLNAME), "TreeViewPages");
    EXPECT_EQ(paneName(tree, F_PCD_S_PARENTNAME), "LeftPanel");
    EXPECT_EQ(paneName(tree, F_PCD_S_OBJECT), "\\");
    EXPECT_EQ(paneName(tree, F_PCD_S_EVENTSRC), "Pages");
    EXPECT_EQ(paneName(view, F_PCD_S_CONTROLNAME), "View");
    EXPECT_EQ(paneName(view, F_PCD_S_EVENTSRC), "Pages");
    EXPECT_FALSE(view->IsValueSet(F_PCD_D_ALIGN));
    // The placed controls stand in their panels.
    EXPECT_EQ(w->PagesPanel()->findChild<QWidget*>(QStringLiteral("pages")) != nullptr, true);
    EXPECT_EQ(w->TreePanel()->findChild<QWidget*>(QStringLiteral("tree")) != nullptr, true);
  }
  EXPECT_EQ(manager->log, (std::vector<std::string>{"open Demo"}));
  EXPECT_TRUE(boxes.empty()) << ::testing::PrintToString(boxes);
}

TEST_F(TreoMainWindow, TheStateWordAndTheRequestedModeGiveTheMode) {
  struct Case {
    long long state;  // -1: no state word stored
    int requested;
    LONG group;
    int mode;
  } cases[] = {{-1, 0, 1, 2},         {1, 0, 1, 1},          {2, 0, 1, 2},        {3, 0, 1, 2},
               {0x00050001, 0, 1, 1}, {0x00010000, 0, 1, 2}, {0xFFFF, 0, 1, 2},   {1, 2, 1, 2},
               {2, 1, 1, 1},          {2, 0, 5, 1},          {-1, 0, 5, 1},       {1, 7, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "state " << c.state << " requested " << c.requested << " group " << c.group);
    host->group = c.group;
    if (c.state >= 0) setStateWord(static_cast<ULONG>(c.state));
    start();
    TMainForm* w = window();
    ASSERT_NE(w, nullptr);
    if (c.requested) {
      w->m_nMode = c.requested;
      w->FreeServer();
      ASSERT_TRUE(w->LoadContainer("", "Demo"));
    }
    EXPECT_EQ(w->m_nMode, c.mode);
    module->BeforeDestroy();
    module.reset();
    storage = qx::fakes::FakeUserPropStorage::create();
    container->setInstance(plants, storage.get());
    log = {};
  }
  EXPECT_TRUE(boxes.empty()) << ::testing::PrintToString(boxes);
}

TEST_F(TreoMainWindow, AContainerWithoutAGraphicsRootOrAnotherComputerEndsInTheFatalBox) {
  start();
  TMainForm* w = window();
  ASSERT_NE(w, nullptr);
  boxes.clear();
  log = {};
  auto other = qx::fakes::FakeContainer::create(u"Bare");
  other->add(other->root(), u"Plants", CLSID_PlantRootNode);
  manager->container = other;
  EXPECT_FALSE(w->LoadContainer("", "Demo"));
  EXPECT_EQ(boxes, (std::vector<std::string>{
                       "fatal [TreeDesk.dll [mainwin [TMainForm::LoadContainer] ] ] -   CLSID_PlantRootNode or "
                       "CLSID_ZELTGraphics not found "}));
  EXPECT_TRUE(log.calls.empty());  // no pane touched

  // Another computer is asked through the remote layer (this home names no port to reach it by).
  boxes.clear();
  EXPECT_FALSE(w->LoadContainer("far-away-computer", "Demo"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("CoCreateInstanceEx( CLSID_ContainerManager )"), std::string::npos);
  EXPECT_NE(boxes[0].find("far-away-computer"), std::string::npos);
  manager->container = container;
}

TEST_F(TreoMainWindow, TheFrameRoutesEventsByCodeAndMode) {
  start();
  TMainForm* w = window();
  auto* frame = w->pDefaultFrame.get();
  ASSERT_NE(frame, nullptr);
  qx::ComPtr<IDragOBJIDInit> drag;
  ASSERT_EQ(CoCreateInstance(CLSID_DragOBJID, nullptr, CLSCTX_INPROC_SERVER, IID_IDragOBJIDInit, drag.put_void()), S_OK);
  drag->SetInitInfo(&plants, &CLSID_PlantRootNode);
  struct Case {
    DWORD code;
    int mode;
    bool payload;
    bool treeVisible;
    std::string delivered;  // the call a pane got, empty for none
    HRESULT result;
  } cases[] = {
      {0x4010, 1, true, true, "pages OnFrameEvent 0x4010 data", S_OK},
      {0x6013, 1, false, true, "tree OnFrameEvent 0x6013 null", S_OK},
      {0x400C, 1, false, true, "pages OnFrameEvent 0x400D null", S_OK},
      {0x400D, 1, false, false, "pages OnFrameEvent 0x400C null", S_OK},
      {0x500C, 1, false, true, "pages OnFrameEvent 0x400D null", S_OK},
      {0x4001, 3, true, true, "pages OnFrameEvent 0x5001 data", S_OK},
      {1, 3, true, true, "pages OnFrameEvent 0x5001 data", S_OK},
      {12, 1, false, true, "", S_FALSE},
      {18, 1, false, true, "", S_FALSE},
      {5, 1, false, true, "", S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.code << " mode " << c.mode);
    w->m_nMode = c.mode;
    w->m_bTreeVisible = c.treeVisible;
    w->m_nLocks = 0;
    log.calls.clear();
    EXPECT_EQ(frame->EvDataChanged(nullptr, c.code, c.payload ? drag.get() : nullptr), c.result);
    std::vector<std::string> delivered;
    for (const std::string& call : log.calls)
      if (call.find("OnFrameEvent") != std::string::npos) delivered.push_back(call);
    if (c.delivered.empty()) EXPECT_TRUE(delivered.empty()) << ::testing::PrintToString(delivered);
    else EXPECT_EQ(delivered, std::vector<std::string>{c.delivered});
  }
  // Type 18 took the lock; 17 releases it with force.
  w->m_nLocks = 3;
  EXPECT_EQ(frame->EvDataChanged(nullptr, 17, nullptr), S_FALSE);
  EXPECT_EQ(w->m_nLocks, 0);
  // A selection the pages refuse to leave goes back to the tree.
  w->m_nMode = 1;
  log.applyResult = E_ABORT;
  EXPECT_EQ(frame->EvDataChanged(nullptr, 1, drag.get()), E_ABORT);
  log.applyResult = S_OK;
  // Data without IDragOBJID is not an event of the frame.
  EXPECT_EQ(frame->EvDataChanged(nullptr, 1, static_cast<IUnknown*>(static_cast<IEditObject*>(
                                                  static_cast<treotest::StandInPane*>(frame->pTreePages)))),
            S_FALSE);
  // Services and panes by name.
  QWidget* control = reinterpret_cast<QWidget*>(1);
  EXPECT_EQ(frame->FindPanelControl(u"ViewPanel", &control, 0), S_OK);
  EXPECT_EQ(control, nullptr);
  EXPECT_EQ(frame->FindPanelControl(u"RightPanel", &control, 0), S_OK);
  EXPECT_EQ(control, w->PagesPanel());
  qx::ComPtr<IEditObject> found;
  EXPECT_EQ(frame->FindPanelObject(u"pages", IID_IEditObject, found.put_void()), E_FAIL);
  EXPECT_EQ(frame->FindPanelObject(u"Pages", IID_IEditObject, found.put_void()), S_OK);
  qx::ComPtr<IUnknown> service;
  EXPECT_EQ(frame->QueryObject(IID_IUnknown, IID_IUnknown, service.put_void()), E_NOINTERFACE);
  EXPECT_EQ(frame->QueryObject(CLSID_TreoPages, IID_IObjectPages, service.put_void()), S_OK);
  EXPECT_EQ(frame->QueryObject(CLSID_ClassesInfo, IID_IClassesInfo, service.put_void()), S_OK);
  EXPECT_EQ(frame->QueryObject(SID_UserProperties, IID_IUserPropertiesExchange, service.put_void()), S_OK);
  EXPECT_EQ(frame->QueryObject(GUID_NULL, IID_IEventHandler, service.put_void()), S_OK);
  EXPECT_TRUE(boxes.empty()) << ::testing::PrintToString(boxes);
}

// A pane that asks its question while it goes runs an event loop: the idle moments inside it do not
// start the panes' renewal again (it recursed until the stack ran out, quitting graphics mode with
// a comparison to save).
TEST_F(TreoMainWindow, AQuestionWhileThePanesGoDoesNotStartTheirRenewalAgain) {
  start();
  TMainForm* w = window();
  ASSERT_NE(w, nullptr);
  while (w->m_nLocks > 0) w->IdleHandler();
  int unbinds = 0;
  log.onUnbind = [&] {
    if (++unbinds > 20) return;  // a renewal that recursed stops here
    w->RequestIdle();
    QApplication::processEvents();
  };
  w->m_bInitialised = false;  // as a lost connection leaves it
  w->IdleHandler();
  log.onUnbind = nullptr;
  EXPECT_TRUE(w->m_bInitialised);
  EXPECT_LE(unbinds, 3) << "each pane goes once";
  EXPECT_GE(unbinds, 1);
  QApplication::processEvents();
  EXPECT_TRUE(w->m_bInitialised);
  // The panes going with the window (its end, quitting): nothing comes again inside.
  unbinds = 0;
  log.onUnbind = [&] {
    if (++unbinds > 20) return;
    w->RequestIdle();
    QApplication::processEvents();
  };
  w->Free();
  log.onUnbind = nullptr;
  EXPECT_LE(unbinds, 3) << "each pane goes once";
  EXPECT_FALSE(w->m_bInitialised);
  EXPECT_EQ(w->pDefaultFrame.get(), nullptr);
}

TEST_F(TreoMainWindow, OnlyTheFirstLockAndTheLastUnlockChangeTheWindow) {
  start();
  TMainForm* w = window();
  ASSERT_NE(w, nullptr);
  // Idle moments release the module's own lock of the start.
  while (w->m_nLocks > 0) w->IdleHandler();
  auto events = [&] {
    int n = 0;
    for (const std::string& c : log.calls) n += c == "tree OnFrameEvent 0x6013 null";
    return n;
  };
  struct Step {
    bool lock, force;
    int locks;
    bool treeEnabled;
    int events;  // 0x6013 sent so far
    bool canClose;
  } steps[] = {{true, false, 1, false, 0, false}, {true, false, 2, false, 0, false},
               {false, false, 1, false, 0, false}, {false, false, 0, true, 1, true},
               {false, false, 0, true, 2, true},   {true, false, 1, false, 2, false},
               {true, false, 2, false, 2, false},  {true, false, 3, false, 2, false},
               {false, true, 0, true, 3, true}};
  log.calls.clear();
  actions->log.clear();
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << (s.lock ? "lock" : "unlock") << (s.force ? " force" : "") << " -> " << s.locks);
    w->LockCommands(s.lock, s.force);
    EXPECT_EQ(w->m_nLocks, s.locks);
    EXPECT_EQ(w->TreePanel()->isEnabled(), s.treeEnabled);
    EXPECT_EQ(events(), s.events);
    EXPECT_EQ(w->CanClose(), s.canClose);
  }
  EXPECT_EQ(actions->log, (std::vector<std::string>{"disable REGIME", "enable REGIME", "enable REGIME", "disable REGIME",
                                                    "enable REGIME"}));
  // The window's close is refused while locked or while a long command runs.
  auto closes = [&] {
    QCloseEvent close;
    QApplication::sendEvent(w->Widget(), &close);
    return close.isAccepted();
  };
  w->LockCommands(true, false);
  EXPECT_FALSE(closes());
  w->LockCommands(false, false);
  EXPECT_TRUE(closes());
  {
    treedesk::TCloseDisabler busy;
    EXPECT_FALSE(w->CanClose());
    EXPECT_FALSE(closes());
  }
  EXPECT_TRUE(w->CanClose());
}

TEST_F(TreoMainWindow, ALostConnectionIsAskedOnceAndReconnectsAtTheNextIdleMoment) {
  start();
  TMainForm* w = window();
  auto* frame = w->pDefaultFrame.get();
  ASSERT_NE(frame, nullptr);
  questions.clear();
  // A live container answers INVALID_OBJID with an error: alive.
  qx::ComPtr<IUnknown> service;
  EXPECT_EQ(frame->QueryObject(CLSID_ClassesInfo, IID_IClassesInfo, service.put_void()), S_OK);
  // The server goes away (any transport failure counts).
  container->failFrom("CheckObject", 1, static_cast<HRESULT>(0x80010108u));
  answer = IDYES;
  EXPECT_EQ(frame->QueryObject(CLSID_ClassesInfo, IID_IClassesInfo, service.put_void()), E_FAIL);
  ASSERT_EQ(questions.size(), 1u);
  // The user's language is Russian: the question is the library's Russian text.
  EXPECT_EQ(questions[0].rfind("Потеряно соединение с сервером базы данных!\r\n", 0), 0u) << questions[0];
  EXPECT_FALSE(w->m_bInitialised);
  EXPECT_EQ(manager->log, (std::vector<std::string>{"open Demo"}));  // not inside the call
  // Asked once: further lookups answer without checking.
  EXPECT_EQ(frame->QueryObject(CLSID_ClassesInfo, IID_IClassesInfo, service.put_void()), S_OK);
  EXPECT_EQ(questions.size(), 1u);
  service.reset();
  container->failFrom("CheckObject", 1, S_OK);
  log.calls.clear();
  QApplication::processEvents();  // the idle moment
  EXPECT_TRUE(w->m_bInitialised);
  EXPECT_EQ(manager->log, (std::vector<std::string>{"open Demo", "open Demo"}));
  ASSERT_NE(w->pDefaultFrame.get(), nullptr);
  EXPECT_EQ(log.made, 4);  // the panes were made anew
  EXPECT_TRUE(w->pDefaultFrame->m_bCheckConnection);
  EXPECT_FALSE(log.calls.empty());
  EXPECT_TRUE(boxes.empty()) << ::testing::PrintToString(boxes);
}

TEST_F(TreoMainWindow, ViewerRegistrationIsReadWithoutMakingKeys) {
  const GUID objectClass = CLSID_PlantNode;
  const GUID viewerA = CLSID_TreoSimpleView, viewerB = CLSID_TreoPages;
  const std::u16string base = u"CLSID\\" + qx::guidToString(objectClass) + u"\\DefaultViewer\\";
  {
    tovik_win32::TRegKey k(HKEY_CLASSES_ROOT, (base + qx::guidToString(viewerA)).c_str(), KEY_ALL_ACCESS, true);
    k.SetDword(u"ViewerGroupNumber", 3);
    k.SetDword(u"ViewerPriority", 7);
  }
  DWORD group = 9, priority = 9;
  treedesk::TDefaultFrame::ViewerRegistration(objectClass, viewerA, group, priority);
  EXPECT_EQ(group, 3u);
  EXPECT_EQ(priority, 7u);
  treedesk::TDefaultFrame::ViewerRegistration(objectClass, viewerB, group, priority);
  EXPECT_EQ(group, 0u);
  EXPECT_EQ(priority, 0u);
  tovik_win32::TRegKey missing(HKEY_CLASSES_ROOT, (base + qx::guidToString(viewerB)).c_str(), KEY_READ, false);
  EXPECT_FALSE(missing.IsOpen());
  // Values of another type count as 0.
  const GUID viewerC = CLSID_TreoTreeAnalysis;
  {
    tovik_win32::TRegKey k(HKEY_CLASSES_ROOT, (base + qx::guidToString(viewerC)).c_str(), KEY_ALL_ACCESS, true);
    k.SetString(u"ViewerGroupNumber", u"3");
    k.SetDword(u"ViewerPriority", 4);
  }
  treedesk::TDefaultFrame::ViewerRegistration(objectClass, viewerC, group, priority);
  EXPECT_EQ(group, 0u);
  EXPECT_EQ(priority, 4u);
}

using ScreenshotTreoMainWindow = TreoMainWindow;

TEST_F(ScreenshotTreoMainWindow, TheWindowShowsTheTreeAndThePagesSideBySide) {
  start();
  TMainForm* w = window();
  ASSERT_NE(w, nullptr);
  while (w->m_nLocks > 0) w->IdleHandler();  // the start's lock ends at the first idle moment
  QWidget* widget = w->Widget();
  widget->resize(671, 387);
  widget->show();
  QApplication::processEvents();
  const QImage image = qx::test::screenshot(widget, QStringLiteral("treedesk-main-window"));
  // The tree pane in the left panel, 230 wide, a 3-pixel splitter, the object pages in the rest;
  // both panels the window's full height, the tree usable once the start's lock is over.
  QWidget* tree = w->TreePanel();
  QWidget* pages = w->PagesPanel();
  EXPECT_EQ(qx::test::rectIn(widget, tree), QRect(0, 0, 230, 387));
  EXPECT_EQ(qx::test::rectIn(widget, pages), QRect(233, 0, 671 - 233, 387));
  EXPECT_EQ(tree->minimumSize(), QSize(200, 170));
  EXPECT_EQ(pages->minimumSize(), QSize(200, 170));
  EXPECT_TRUE(tree->isEnabled());
  EXPECT_EQ(qx::test::shownTexts(widget), (std::vector<std::string>{"tree", "pages"}));
  for (auto [name, panel] : {std::pair{"tree", tree}, std::pair{"pages", pages}}) {
    QLabel* pane = qx::test::findShown<QLabel>(widget, name);
    ASSERT_NE(pane, nullptr) << name;
    EXPECT_EQ(pane->parentWidget(), panel) << name;
    EXPECT_EQ(qx::test::rectIn(widget, pane), qx::test::rectIn(widget, panel)) << name;
    // The pane's own drawing is in its panel.
    EXPECT_FALSE(qx::test::inkRect(image, qx::test::rectIn(widget, pane).adjusted(2, 2, -2, -2)).isEmpty()) << name;
  }
  // Hiding the tree leaves the pages the whole window.
  w->ShowTree(false);
  QApplication::processEvents();
  EXPECT_FALSE(w->m_bTreeVisible);
  EXPECT_FALSE(tree->isVisible());
  EXPECT_EQ(qx::test::rectIn(widget, pages), QRect(0, 0, 671, 387));
  EXPECT_EQ(qx::test::shownTexts(widget), (std::vector<std::string>{"pages"}));
}

void setLanguage(DWORD lang) {
  const std::u16string path = qx::fw::WorkKeyName() + u"\\Setup";
  tovik_win32::TRegKey key(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS, true);
  key.SetDword(u"LangID", lang);
  qx::fw::InitResourceDllSettings();
}

TEST_F(TreoMainWindow, TheStartInEnglishAsksForTheUnitsAndTheDeviceOnce) {
  setLanguage(1033);
  start();
  EXPECT_EQ(dialogs, (std::vector<std::string>{"units", "device"}));
  treedesk::TSystemOfUnitsConfig after;
  EXPECT_EQ(after.Read(), S_OK);
  EXPECT_EQ(after.Value(), 1u);
  module->BeforeDestroy();
  module.reset();
  dialogs.clear();
  log = {};
  start();
  EXPECT_TRUE(dialogs.empty()) << ::testing::PrintToString(dialogs);
  setLanguage(1049);
}

TEST_F(TreoMainWindow, TheStartInAnotherLanguageStoresTheUnitsWithoutAsking) {
  setLanguage(1049);
  start();
  EXPECT_EQ(dialogs, (std::vector<std::string>{"device"}));
  treedesk::TSystemOfUnitsConfig after;
  EXPECT_EQ(after.Read(), S_OK);
  EXPECT_EQ(after.Value(), 1u);
}

TEST_F(TreoMainWindow, AUnitsChoiceThatCannotBeWrittenIsToldAndOfferedAgain) {
  setLanguage(1033);
  start();
  questions.clear();
  // The user picks the imperial units twice: the first OK meets a registry that cannot grow.
  std::unique_ptr<qx::test::FileSizeLimit> full;
  int shown = 0;
  TMainForm::SetDialogRunner([&](QDialog& d) {
    ++shown;
    auto* form = dynamic_cast<treedesk::TDefaultSystemOfUnitsForm*>(&d);
    EXPECT_NE(form, nullptr);
    if (!form) return 2;
    if (shown == 2) {
      EXPECT_TRUE(form->RadioButton2->isChecked());  // still the user's choice
    }
    form->RadioButton2->setChecked(true);
    if (shown == 1) {
      full = std::make_unique<qx::test::FileSizeLimit>(1);
    } else {
      full.reset();
    }
    return treedesk::kResultOK;
  });
  window()->ConfigureSystemOfUnits();
  full.reset();
  EXPECT_EQ(shown, 2);
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[1].rfind("The settings will be used", 0), 0u) << questions[1];
  EXPECT_EQ(questions[0].find("The settings will be used"), std::string::npos) << questions[0];
  treedesk::TSystemOfUnitsConfig after;
  EXPECT_EQ(after.Read(), S_OK);
  EXPECT_EQ(after.Value(), 2u);
  after.SetValue(1);
  EXPECT_EQ(after.Write(), S_OK);
  setLanguage(1049);
}

// A requester of the frame's selection: records what the frame hands back.
class Requester final : public qx::ComObject<Requester, IUserEventHandler> {
 public:
  std::vector<std::pair<IUnknown*, LONG>> got;
  HRESULT OnEvent(IUnknown* sender, LONG type, LONG) override {
    got.push_back({sender, type});
    return S_OK;
  }
};

TEST_F(TreoMainWindow, TheDepositedArrayPassesToTheRequesterExactlyOnce) {
  start();
  auto* frame = window()->pDefaultFrame.get();
  ASSERT_NE(frame, nullptr);
  qx::ComPtr<IObjectArray> array;
  ASSERT_EQ(CoCreateInstance(CLSID_ObjectArray, nullptr, CLSCTX_INPROC_SERVER, IID_IObjectArray, array.put_void()), S_OK);
  auto requester = qx::makeObject<Requester>();
  EXPECT_EQ(frame->OnEvent(array.get(), 16, kFrameDeposit), S_OK);
  EXPECT_EQ(frame->pObjectArray, array.get());
  // Type 32 with the value 1 asks for nothing; other types are not the frame's.
  EXPECT_EQ(frame->OnEvent(requester.get(), 32, 1), S_OK);
  EXPECT_EQ(frame->OnEvent(requester.get(), 5, 0), S_OK);
  EXPECT_TRUE(requester->got.empty());
  // The hand-over: the array and its reference go to the requester, the frame forgets it.
  EXPECT_EQ(frame->OnEvent(requester.get(), 16, 1), S_OK);
  ASSERT_EQ(requester->got.size(), 1u);
  EXPECT_EQ(requester->got[0].first, static_cast<IUnknown*>(array.get()));
  EXPECT_EQ(frame->pObjectArray, nullptr);
  array->Release();  // the requester's reference
  // A second request gets nothing.
  EXPECT_EQ(frame->OnEvent(requester.get(), 16, 1), S_OK);
  ASSERT_EQ(requester->got.size(), 2u);
  EXPECT_EQ(requester->got[1].first, nullptr);
  // The current selection holder.
  EXPECT_EQ(frame->OnEvent(requester.get(), 32, 0), S_OK);
  ASSERT_EQ(requester->got.size(), 3u);
  EXPECT_EQ(requester->got[2].first, static_cast<IUnknown*>(frame->m_pSelObject));
  // Types 1 and 20 without objects are ignored; every other event drops a deposited array.
  log.calls.clear();
  EXPECT_EQ(frame->EvDataChanged(nullptr, 1, nullptr), S_OK);
  EXPECT_EQ(frame->EvDataChanged(nullptr, 20, nullptr), S_OK);
  EXPECT_TRUE(log.calls.empty()) << ::testing::PrintToString(log.calls);
}

// The class information answering EnumClassViewers from a table.
class ViewerTable final : public qx::ComObject<ViewerTable, IClassesInfo> {
 public:
  std::vector<std::pair<GUID, std::vector<GUID>>> viewers;
  std::vector<GUID> categoriesAsked;
  LPCWSTR GetClassName(REFCLSID) override { return nullptr; }
  const CLSID* FindClassByName(LPCWSTR) override { return nullptr; }
  HICON LoadClassIcon(REFCLSID, LONG) override { return nullptr; }
  LPCWSTR GetClassIconLocation(REFCLSID) override { return nullptr; }
  HICON LoadIconFromLocation(LPCWSTR, LONG) override { return nullptr; }
  HIMAGELIST GetImageList(LONG) override { return nullptr; }
  LONG GetClassImageIndex(REFCLSID, LONG) override { return -1; }
  LONG GetLocationImageIndex(LPCWSTR, LONG) override { return -1; }
  LONG AddIcon(HICON, LONG) override { return -1; }
  HRESULT EnumClassViewers(REFCLSID clsid, DWORD n, const GUID* cats, GUID_BUFFER_tag* list) override {
    if (n) categoriesAsked.push_back(cats[0]);
    *list = {0, nullptr};
    for (const auto& [c, v] : viewers)
      if (c == clsid && !v.empty()) {
        list->nCount = static_cast<DWORD>(v.size());
        list->aGuids = static_cast<GUID*>(CoTaskMemAlloc(v.size() * sizeof(GUID)));
        std::memcpy(list->aGuids, v.data(), v.size() * sizeof(GUID));
      }
    return S_OK;
  }
  HRESULT EnumCategories(GUID_BUFFER_tag*) override { return E_NOTIMPL; }
  HRESULT EnumCategoryClasses(REFGUID, GUID_BUFFER_tag*) override { return E_NOTIMPL; }
  HRESULT EnumViewers(DWORD, const GUID*, GUID_BUFFER_tag*) override { return E_NOTIMPL; }
  LPCWSTR GetClassDisplayName(REFCLSID) override { return nullptr; }
};

TEST_F(TreoMainWindow, ASelectionListsTheViewersOfEveryObjectWithTheirOwnGroupsAndPriorities) {
  // Three viewers: A of the plant, B of the plant and the machine (multi-object), C of the
  // machine and the point (single object).
  const GUID A = {0x11111111, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}};
  const GUID B = {0x22222222, 2, 2, {2, 2, 2, 2, 2, 2, 2, 2}};
  const GUID C = {0x33333333, 3, 3, {3, 3, 3, 3, 3, 3, 3, 3}};
  const GUID point = CLSID_TreoTreeAnalysis;  // any class without registration
  auto reg = [](const GUID& cls, const GUID& viewer, DWORD group, DWORD priority) {
    const std::u16string path =
        u"CLSID\\" + qx::guidToString(cls) + u"\\DefaultViewer\\" + qx::guidToString(viewer);
    tovik_win32::TRegKey k(HKEY_CLASSES_ROOT, path.c_str(), KEY_ALL_ACCESS, true);
    k.SetDword(u"ViewerGroupNumber", group);
    k.SetDword(u"ViewerPriority", priority);
  };
  reg(CLSID_PlantNode, A, 1, 10);
  reg(CLSID_PlantNode, B, 2, 20);
  reg(CLSID_MachineNode, B, 3, 30);
  reg(CLSID_MachineNode, C, 4, 40);
  {
    qx::ComPtr<ICatRegister> cats;
    ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister,
                               cats.put_void()),
              S_OK);
    CATID multi = CATID_MultiObjectViewer;
    ASSERT_EQ(cats->RegisterClassImplCategories(B, 1, &multi), S_OK);
  }
  start();
  TMainForm* w = window();
  auto* frame = w->pDefaultFrame.get();
  ASSERT_NE(frame, nullptr);
  auto table = qx::makeObject<ViewerTable>();
  table->viewers = {{CLSID_PlantNode, {A, B}}, {CLSID_MachineNode, {B, C}}, {point, {C}}};
  frame->pClassesInfo->Release();
  frame->pClassesInfo = table.get();
  table->AddRef();

  const OBJID plant = container->add(plants, u"Plant", CLSID_PlantNode);
  const OBJID machine = container->add(plant, u"Machine", CLSID_MachineNode);
  const OBJID pt = container->add(machine, u"Point", point);
  qx::ComPtr<IDragOBJIDInit> drag;
  ASSERT_EQ(CoCreateInstance(CLSID_DragOBJID, nullptr, CLSCTX_INPROC_SERVER, IID_IDragOBJIDInit, drag.put_void()), S_OK);
  drag->SetInitInfo(&plant, &CLSID_PlantNode);
  drag->SetInitInfo(&machine, &CLSID_MachineNode);
  drag->SetInitInfo(&pt, &point);

  while (w->m_nLocks > 0) w->IdleHandler();
  for (const int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    w->m_nMode = mode;
    log.calls.clear();
    actions->log.clear();
    const size_t setsBefore = container->modesSet().size();
    ASSERT_EQ(frame->EvDataChanged(nullptr, 1, drag.get()), S_OK);
    // A and B of the plant; B again for the machine (multi-object) with the machine's own
    // registration; C of the machine and of the point left out (single object).
    EXPECT_EQ(log.classes, (std::vector<GUID>{A, B, B}));
    EXPECT_EQ(log.groups, (std::vector<DWORD>{1, 2, 3}));
    EXPECT_EQ(log.priorities, (std::vector<DWORD>{10, 20, 30}));
    EXPECT_EQ(table->categoriesAsked.back(), mode == 2 ? CATID_EditObjectEditor : CATID_EditObjectViewer);
    const std::vector<std::string> pagesCalls = {"pages Command 3", "pages SetListCLSID 3", "pages OnFrameEvent 0x1 data"};
    std::vector<std::string> got;
    for (const std::string& c : log.calls)
      if (c.rfind("pages ", 0) == 0) got.push_back(c);
    EXPECT_EQ(got, pagesCalls);
    // The container mode follows the window's, set only when it differs.
    const std::vector<DWORD> sets = container->modesSet();
    EXPECT_LE(sets.size() - setsBefore, 1u);
    DWORD now = 0;
    qx::ComPtr<IContainerMode> cm;
    container->QueryInterface(IID_IContainerMode, cm.put_void());
    cm->getMode(&now);
    EXPECT_EQ(now, mode == 2 ? 2u : 1u);
    // A plant offers the archive, and the band for its machine, in analysis mode only.
    EXPECT_EQ(actions->log, (mode == 1 ? std::vector<std::string>{"disable REGIME", "enable SAVE_AS_ARCHIVE", "enable CALC_BAND"}
                                       : std::vector<std::string>{"disable REGIME", "disable SAVE_AS_ARCHIVE", "disable CALC_BAND"}));
    while (w->m_nLocks > 0) w->IdleHandler();
  }
  // The lookup made no key for a viewer without registration.
  tovik_win32::TRegKey none(HKEY_CLASSES_ROOT,
                            (u"CLSID\\" + qx::guidToString(point) + u"\\DefaultViewer").c_str(), KEY_READ, false);
  EXPECT_FALSE(none.IsOpen());
  EXPECT_TRUE(boxes.empty()) << ::testing::PrintToString(boxes);
}

TEST_F(TreoMainWindow, RealTimeModeShowsTheViewerOfTheLibraryOrTellsWhyNot) {
  start();
  TMainForm* w = window();
  ASSERT_NE(w, nullptr);
  // Without the library: string 17671 with the system's text, nothing else.
  TMainForm::SetRtViewerPath((std::filesystem::path(qx::test::makeTempDir("nort")) / "QXRTViewer.so").string());
  questions.clear();
  w->btnRTModeClick();
  EXPECT_EQ(questions.size(), 1u);
  // With the library: the form gets the container and the selection, is shown once and goes.
  const std::string library = std::filesystem::canonical(qx::test::componentPath("QXRTViewerTest")).string();
  TMainForm::SetRtViewerPath(library);
  HMODULE lib = LoadLibraryA(library.c_str());  // kept loaded to read what the form saw
  ASSERT_NE(lib, nullptr);
  questions.clear();
  log.calls.clear();
  w->btnRTModeClick();
  EXPECT_TRUE(questions.empty()) << ::testing::PrintToString(questions);
  ASSERT_FALSE(log.calls.empty());
  EXPECT_EQ(log.calls.front(), "pages Command 2");  // the analysis pages cancel first
  struct Seen {
    IObjectContainer* container;
    IClassesInfo* info;
    OBJID selected;
    int shown;
    int destroyed;
  };
  using LastProc = const void* (*)();
  auto last = reinterpret_cast<LastProc>(reinterpret_cast<void*>(GetProcAddress(lib, "RtViewerLast")));
  ASSERT_NE(last, nullptr);
  const Seen* seen = static_cast<const Seen*>(last());
  EXPECT_EQ(seen->container, w->pContainer);
  EXPECT_EQ(seen->info, w->pDefaultFrame->pClassesInfo);
  EXPECT_EQ(seen->shown, 1);
  EXPECT_EQ(seen->destroyed, 1);
  FreeLibrary(lib);
  TMainForm::SetRtViewerPath({});
  EXPECT_TRUE(boxes.empty()) << ::testing::PrintToString(boxes);
}

// The shell's window: counts the About requests it gets.
class ShellWindow final : public QWidget, public qx::ui::MessageTarget {
 public:
  ShellWindow() : MessageTarget(this) {}
  int abouts = 0;
  LRESULT onWindowMessage(UINT msg, WPARAM, LPARAM, bool& handled) override {
    if (msg == RegisterWindowMessageW(qx::kAboutRequestMessageName)) ++abouts;
    else handled = false;
    return 0;
  }
};

TEST_F(TreoMainWindow, HelpOpensTheInstalledDocumentationAndAboutAsksTheShell) {
  std::vector<std::string> opened;
  TMainForm::SetHelpOpener([&](const std::string& path) {
    opened.push_back(path);
    return true;
  });
  ShellWindow shell;
  TMainForm w(&shell);
  w.ShowHelp();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(std::filesystem::path(opened[0]).is_absolute());
  EXPECT_EQ(std::filesystem::path(opened[0]),
            std::filesystem::path(TMainForm::InstallDir()) / "Documentation" / "qx.html");
  TMainForm::SetHelpOpener({});
  w.ShowAbout();
  EXPECT_EQ(shell.abouts, 1);
}

TEST_F(TreoMainWindow, WithoutReferenceDataTheContainerOpensAndTheReadWarningTells) {
  // A reference-data object that is not one: it cannot be opened as such.
  qx::ComPtr<IDragOBJIDInit> notRefData;
  ASSERT_EQ(CoCreateInstance(CLSID_DragOBJID, nullptr, CLSCTX_INPROC_SERVER, IID_IDragOBJIDInit, notRefData.put_void()),
            S_OK);
  container->setGlobal(CLSID_RefData, notRefData.get());
  answer = IDOK;
  start();
  TMainForm* w = window();
  ASSERT_NE(w, nullptr);
  // The new container is open and the panes are bound to it.
  EXPECT_EQ(w->pContainer, static_cast<IObjectContainer*>(container.get()));
  EXPECT_NE(std::find(log.calls.begin(), log.calls.end(), "pages BindToObject"), log.calls.end());
  ASSERT_FALSE(questions.empty());
  EXPECT_NE(questions[0].find("Demo"), std::string::npos) << questions[0];
  EXPECT_TRUE(boxes.empty()) << ::testing::PrintToString(boxes);
}

TEST_F(TreoMainWindow, AHiddenTreeStaysHiddenAcrossLoads) {
  start();
  TMainForm* w = window();
  ASSERT_NE(w, nullptr);
  w->Widget()->show();
  w->ShowTree(false);
  EXPECT_FALSE(w->TreePanel()->isVisible());
  w->FreeServer();
  ASSERT_TRUE(w->LoadContainer("", "Demo"));
  EXPECT_FALSE(w->m_bTreeVisible);
  EXPECT_FALSE(w->TreePanel()->isVisible());
  // A tree-visibility event re-applies the stored state; with 0x4000 it reaches the pages.
  log.calls.clear();
  EXPECT_EQ(w->pDefaultFrame->EvDataChanged(nullptr, 13, nullptr), S_FALSE);
  EXPECT_FALSE(w->TreePanel()->isVisible());
  w->ShowTree(true);
  EXPECT_TRUE(w->TreePanel()->isVisible());
  EXPECT_EQ(log.calls, (std::vector<std::string>{"pages OnFrameEvent 0x400D null"}));
}

TEST_F(TreoMainWindow, GraphicsModeShowsTheGraphicsRootAndGoesBackToTheSelection) {
  setStateWord(1);
  start();
  TMainForm* w = window();
  ASSERT_NE(w, nullptr);
  auto* frame = w->pDefaultFrame.get();
  while (w->m_nLocks > 0) w->IdleHandler();
  const GUID viewer = CLSID_TreoSimpleView;
  frame->m_pSelObject->SetInitInfo(&plants, &CLSID_PlantRootNode);
  frame->m_clsidActiveViewer = viewer;
  auto first = [](IDragOBJIDInit* holder, OBJID& id, GUID& cls) {
    qx::ComPtr<IDragOBJID> d;
    holder->QueryInterface(IID_IDragOBJID, d.put_void());
    if (!d || d->GetCount() < 1) return false;
    id = *d->GetObjid(0);
    cls = *d->GetClass(0);
    return true;
  };

  // Entering: the selection to return to is kept, the graphics root selected.
  log.calls.clear();
  ASSERT_EQ(w->SwitchGraphicsMode(), S_OK);
  EXPECT_EQ(w->m_nMode, treedesk::kModeGraphics);
  OBJID id{};
  GUID cls{};
  ASSERT_TRUE(first(frame->m_pSelObjectReturn, id, cls));
  EXPECT_EQ(std::memcmp(&id, &plants, sizeof id), 0);
  EXPECT_EQ(cls, viewer);
  EXPECT_NE(std::find(log.calls.begin(), log.calls.end(), "pages OnFrameEvent 0x1 data"), log.calls.end());

  // Leaving while the tree has no analysis page: only the mode changes.
  log.calls.clear();
  ASSERT_EQ(w->SwitchGraphicsMode(), S_OK);
  EXPECT_EQ(w->m_nMode, treedesk::kModeAnalysis);
  EXPECT_TRUE(log.calls.empty()) << ::testing::PrintToString(log.calls);

  // Leaving with the analysis page: the selection comes back to the pages and the tree.
  auto analysis = qx::makeObject<treotest::StandInPane>(&log, "analysis");
  log.analysisPage = analysis.get();
  ASSERT_EQ(w->SwitchGraphicsMode(), S_OK);
  while (w->m_nLocks > 0) w->IdleHandler();
  log.calls.clear();
  ASSERT_EQ(w->SwitchGraphicsMode(), S_OK);
  EXPECT_EQ(w->m_nMode, treedesk::kModeAnalysis);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"pages OnFrameEvent 0x4010 data", "tree OnFrameEvent 0x600E null",
                                                 "analysis Command 5"}));
  ASSERT_TRUE(first(frame->m_pSelObject, id, cls));
  EXPECT_EQ(std::memcmp(&id, &plants, sizeof id), 0);
  log.analysisPage = nullptr;

  // From configuration mode through analysis mode.
  ASSERT_EQ(module->SetContainerMode(treedesk::kModeConfig), S_OK);
  EXPECT_EQ(w->m_nMode, treedesk::kModeConfig);
  ASSERT_EQ(w->SwitchGraphicsMode(), S_OK);
  EXPECT_EQ(w->m_nMode, treedesk::kModeGraphics);
  EXPECT_TRUE(boxes.empty()) << ::testing::PrintToString(boxes);
}

TEST_F(TreoMainWindow, ALongOperationIsAskedInTheUsersLanguageAndGoesOnUnlessTheUserAnswersNo) {
  TMainForm w(nullptr);
  // The operation's name (string 1065, "Export inspections...") goes in without its dots.
  const std::pair<DWORD, const char*> cases[] = {
      {1049, "Начинается операция 'Экспорт обследований'.\nОперация может занять несколько минут.\n\nПродолжить?"},
      {1033, "'Export inspections' operation is about to start,\nThe operation may take several minutes.\n\nContinue?"}};
  for (const auto& [language, text] : cases) {
    setLanguage(language);
    for (const auto& [button, goes] : {std::pair{IDYES, true}, std::pair{IDNO, false}}) {
      SCOPED_TRACE(::testing::Message() << language << " " << button);
      answer = button;
      questions.clear();
      EXPECT_EQ(w.ConfirmLongOperation(1065, 929), goes);
      EXPECT_EQ(questions, std::vector<std::string>{text});
    }
  }
  setLanguage(1049);
}

}  // namespace
