// The logon on the real container manager (SQLite under the test's QX_HOME): the first run of the
// shell on a computer (the logon dialog, a new container name, the question whether to create it
// answered Yes, the manager served in-process; the new container then opens), and a named
// computer reached through its container server program over TLS.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <QComboBox>
#include <QDialog>

#include "logoncheck.h"
#include "logonmodule.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/qt_app.h"
#include "qx/registry.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "qxcont/guids.h"
#include "qxcont/manager.h"
#include "qxfw/registry.h"
#include "remotingsettings.h"
#include "serverprocess.h"

namespace {

namespace fs = std::filesystem;

class FirstRunLogon : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qx::test::oncePerHome([] {
      qx::test::registerInstallation();
      tovik_win32::TRegKey k(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\QX-Standard\\Setup", KEY_ALL_ACCESS, true);
      return k.SetDword(u"LangID", 1033);
    });
  }
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    qx::fw::InitResourceDllSettings();
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      shown_.push_back(o.text);
      return o.buttons == qx::ui::MessageBoxButtons::OK ? IDOK : answer_;
    });
    if (std::string(::testing::UnitTest::GetInstance()->current_test_suite()->name()) == "LocalServerLogon") {
      tovik_win32::TRegKey key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\QX-Standard\\Remoting", KEY_ALL_ACCESS,
                               true);
      ASSERT_TRUE(key.SetDword(u"LocalServer", 1));
    }
    qx::shell::logon::RegisterEmbeddedContainerServer();
  }
  void TearDown() override {
    qx::ui::setMessageBoxAutoAnswer({});
    CoUninitialize();
  }
  std::vector<std::u16string> shown_;
  int answer_ = IDYES;
};

// A name of this computer that is not one of its own names, from /etc/hosts ("" when none).
using qx::contsrv::test::otherNameOfLoopback;

TEST_F(FirstRunLogon, ANewNameConfirmedAtTheQuestionCreatesTheContainerAndItOpens) {
  using namespace qx::shell::logon;
  TLogonForm form;
  form.Prepare(kLogonOpen);
  form.edtContainer->setEditText("Plant");
  form.btnOkClick();
  // The only message is the question whether to create the missing container.
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0], FormatLogonText(1131, {u"Plant", u"Locally"}));
  EXPECT_EQ(form.result(), QDialog::Accepted);

  // The container is there for the manager of this computer and opens.
  qx::ComPtr<IContainerManager> manager;
  ASSERT_EQ(CreateRemoteContainerManager(u"", manager.put()), S_OK);
  qx::ComPtr<IContainerManager2> manager2;
  ASSERT_EQ(manager->QueryInterface(IID_IContainerManager2, manager2.put_void()), S_OK);
  qx::ComPtr<IObjectContainer> opened;
  ASSERT_EQ(manager2->OpenContainer(u"Plant", opened.put()), S_OK);
  ASSERT_TRUE(opened);
  EXPECT_EQ(manager2->CloseContainer(opened.get()), S_OK);
  opened.reset();
  EXPECT_TRUE(ProbeContainer(u"", u"Plant"));
  // Its name is in the manager's list.
  DWORD count = 0;
  WSTRING_tag names{};
  ASSERT_EQ(manager->EnumContainers(&count, &names), S_OK);
  ASSERT_NE(names.pszText, nullptr);
  EXPECT_NE(std::u16string(names.pszText).find(u"Plant\r\n"), std::u16string::npos);
  CoTaskMemFree(names.pszText);
  // A second start finds it without asking.
  shown_.clear();
  EXPECT_EQ(CheckContainer(u"", u"Plant", nullptr, false), S_OK);
  EXPECT_TRUE(shown_.empty());
}

// With the remoting setting "LocalServer", this computer's containers go to the container server
// program, and the shell serves none itself.
using LocalServerLogon = FirstRunLogon;

TEST_F(LocalServerLogon, TheSettingSendsThisComputersContainersToTheServerProgram) {
  using namespace qx::shell::logon;
  // Set-up made this process's embedded server already: this suite checks the setting in a
  // process of its own, so its first registration call is the one below.
  qx::contsrv::test::ServerProcess server;
  ASSERT_TRUE(server.start({"-service"}));
  ASSERT_TRUE(server.waitReady()) << server.wait() << " " << server.standardError();
  // Served by the program: a new container is made there, and listed.
  qx::ComPtr<IContainerManager> manager;
  ASSERT_EQ(CreateRemoteContainerManager(u"", manager.put()), S_OK);
  qx::ComPtr<IObjectContainer> made;
  ASSERT_EQ(manager->CreateContainer(u"Line", made.put()), S_OK);
  made.reset();
  manager.reset();
  std::u16string list;
  EXPECT_EQ(CheckContainer(u"", u"", &list, true), S_OK);
  EXPECT_EQ(list, u"Line\r\n");
  EXPECT_TRUE(ProbeContainer(u"", u"Line"));
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 0);
  // Without the program nothing serves this computer's containers in the shell.
  EXPECT_FALSE(ProbeContainer(u"", u"Line"));
}

TEST_F(FirstRunLogon, ANamedComputerIsReachedThroughItsContainerServer) {
  using namespace qx::shell::logon;
  const std::string name = otherNameOfLoopback();
  if (name.empty()) GTEST_SKIP() << "no other name of this computer in /etc/hosts";
  const std::u16string computer = qx::toUtf16(name);
  // The installation's remoting settings: one certificate naming the computer for both sides.
  qx::contsrv::test::ServerProcess server;
  ASSERT_EQ(qx::contsrv::test::startNamedServer(name, server), "");
  {
    qx::ComPtr<IContainerManager> manager;
    ASSERT_EQ(CreateRemoteContainerManager(computer, manager.put()), S_OK);
    EXPECT_TRUE(IsServerVersionSupported(manager.get()));
    qx::ComPtr<IObjectContainer> made;
    ASSERT_EQ(manager->CreateContainer(u"Plant", made.put()), S_OK);
    qx::ComPtr<IContainerManager2> manager2;
    ASSERT_EQ(manager->QueryInterface(IID_IContainerManager2, manager2.put_void()), S_OK);
    EXPECT_EQ(manager2->CloseContainer(made.get()), S_OK);
  }
  // The start-up check of a pair from the command line or the history, and the dialog's check
  // with the list of the server's containers.
  EXPECT_TRUE(ProbeContainer(computer, u"Plant"));
  std::u16string list;
  EXPECT_EQ(CheckContainer(computer, u"Plant", &list, false), S_OK);
  EXPECT_EQ(list, u"Plant\r\n");
  EXPECT_TRUE(shown_.empty());
  // A missing container on that computer: the question names the computer.
  answer_ = IDNO;
  EXPECT_EQ(CheckContainer(computer, u"Other", nullptr, false), QX_E_CONTAINER_MISSING);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0], FormatLogonText(1131, {u"Other", computer}));

  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 0);
  // The server gone: message 1132 naming the computer.
  shown_.clear();
  EXPECT_FALSE(ProbeContainer(computer, u"Plant", false));
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].rfind(FormatLogonText(1132, {computer}).substr(0, 40), 0), 0u) << qx::toUtf8(shown_[0]);
}

}  // namespace
