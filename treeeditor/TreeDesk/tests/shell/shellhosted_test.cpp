// The editor module hosted by the real shell: the host program's main form, in this process,
// loads the delivered configuration as it is (the editors' libraries registered into the test's
// home). The editor module is created with the others, pushes its actions and goes with the
// close sequence. Every internal error of any module library lands in the test's hook, so a
// failure is reported, not an exit.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <algorithm>

#include "errors.h"
#include "logon_fakes.h"
#include "mainform.h"
#include "qx/com.h"
#include "qx/fakes/userprops.h"
#include "qx/filelimit.h"
#include "qx/qt_app.h"
#include "qx/testing.h"
#include "qx/ui/messagebox.h"
#include "qxclass/classids.h"
#include "qxcont/guids.h"
#include "standin_panes.h"
#include "QXClientHelper/QXClientHelper.h"
#include "qxfw/logonhistory.h"
#include "qxfw/registry.h"

namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ShellHostedTreo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(qx::test::oncePerHome([] {
      return qx::test::registerComponents({"qxutilcls", "qxmodules", "NoteEdit", "qxeditctl", "ZeltValueObjects",
                                           "qxdatcls", "qxcont", "TreeDesk"});
    }));
  }
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    qx::shell::setOwnResourcePath(OwnResources());
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes_.push_back(qx::toUtf8(o.text) + " | " + qx::toUtf8(o.details));
      const int esc = qx::ui::messageBoxEscapeResult(o);
      return esc ? esc : qx::ui::messageBoxButtonIds(o).front();
    });
    // Reaches the framework copy inside the editor's library too.
    qx::fw::SetInternalErrorHook(
        [this](const std::string& trace, bool fatal) { boxes_.push_back((fatal ? "fatal: " : "") + trace); });
    manager_ = qx::makeObject<qx::shell::logon::LogonFakeManager>();
    manager_->known = {u"Demo"};
    const OBJID plants = manager_->container->add(manager_->container->root(), u"Plants", CLSID_PlantRootNode);
    plantProps_ = qx::fakes::FakeUserPropStorage::create();
    manager_->container->setInstance(plants, plantProps_.get());
    manager_->container->add(manager_->container->root(), u"Graphics", CLSID_ZELTGraphics);
    panes_ = std::make_unique<treotest::StandInPanes>(&paneLog_);
    // Served in this process, as the shell serves this computer's containers.
    auto factory = qx::makeObject<qx::shell::logon::LogonManagerFactory>(manager_);
    ASSERT_EQ(CoRegisterClassObject(CLSID_ContainerServer, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &serverCookie_),
              S_OK);
    tovik_win32::TLogonHistory().Add({"", "Demo"});
    // The start-up settings are stored already: the editor asks for nothing.
    {
      tovik_win32::TRegKey devices(HKEY_LOCAL_MACHINE, (qx::fw::WorkKeyName() + u"\\Devices").c_str(), KEY_ALL_ACCESS,
                                   true);
      devices.SetDword(u"DefaultDevice", 10);
      tovik_win32::TRegKey user(HKEY_CURRENT_USER, qx::fw::WorkKeyName().c_str(), KEY_ALL_ACCESS, true);
      user.SetDword(kSystemOfUnitsValue, 1);
    }
    dir_ = qx::test::makeTempDir("treohosted");
    for (const char* f : {"Properties.cfg", "Actions.cfg", "Structure.cfg", "CreateStruct.cfg"})
      fs::copy_file(qx::test::sourceDir() / "shell" / "modules" / "config" / f, dir_ / f);
  }
  void TearDown() override {
    if (form_ && !form_->IsClosed()) form_->close();
    form_.reset();
    panes_.reset();
    qx::fw::SetInternalErrorHook({});
    qx::ui::setMessageBoxAutoAnswer({});
    if (serverCookie_) CoRevokeClassObject(serverCookie_);
    CoUninitialize();
  }
  static std::string OwnResources() {
    return (qx::test::buildDir() / "share" / "qx" / "resources" / "QX.qxres").string();
  }
  TMainUserForm& Start() {
    qx::shell::ShellSettings s;
    s.programDir = dir_.string() + "/";
    s.params = {"/CFG:" + (dir_ / "Properties.cfg").string()};
    s.ownResourcePath = OwnResources();
    form_ = std::make_unique<TMainUserForm>(std::move(s));
    form_->FormCreate();
    form_->resize(1024, 600);
    form_->show();
    QApplication::processEvents();
    return *form_;
  }

  fs::path dir_;
  qx::ComPtr<qx::shell::logon::LogonFakeManager> manager_;
  DWORD serverCookie_ = 0;
  std::vector<std::string> boxes_;
  std::unique_ptr<TMainUserForm> form_;
  qx::ComPtr<qx::fakes::FakeUserPropStorage> plantProps_;
  treotest::PaneLog paneLog_;
  std::unique_ptr<treotest::StandInPanes> panes_;
};

TEST_F(ShellHostedTreo, TheShellCreatesTheEditorModuleWithItsActionsAndUnloadsItOnClose) {
  Start();
  ASSERT_NE(form_->Modules(), nullptr);
  std::vector<std::string> listed;
  for (const ListItemModules* p = form_->Modules()->First(); p; p = p->next) listed.push_back(p->name);
  for (const char* editor : {"TEXT_EDIT", "TREE"})
    EXPECT_NE(std::find(listed.begin(), listed.end(), editor), listed.end()) << ::testing::PrintToString(listed);
  EXPECT_TRUE(boxes_.empty()) << ::testing::PrintToString(boxes_);

  // The module pushed its actions: the tree is shown, so TREE_HIDE is offered and TREE_SHOW not;
  // HELP_USE is disabled.
  auto button = [&](const char* name) { return form_->findChild<QToolButton*>(QString::fromLatin1(name)); };
  ASSERT_NE(button("TREE_HIDE"), nullptr);
  ASSERT_NE(button("TREE_SHOW"), nullptr);
  EXPECT_TRUE(button("TREE_HIDE")->isVisibleTo(form_.get()));
  EXPECT_FALSE(button("TREE_SHOW")->isVisibleTo(form_.get()));
  auto* help = form_->findChild<QAction*>(QStringLiteral("HELP_USE"));
  ASSERT_NE(help, nullptr);
  EXPECT_FALSE(help->isEnabled());

  // The editor's window opened the logon's container and placed its panes in its panels.
  auto* treePanel = form_->findChild<QWidget*>(QStringLiteral("TreePanel"));
  ASSERT_NE(treePanel, nullptr);
  EXPECT_NE(treePanel->findChild<QWidget*>(QStringLiteral("tree")), nullptr);
  EXPECT_NE(form_->findChild<QWidget*>(QStringLiteral("PagesPanel"))->findChild<QWidget*>(QStringLiteral("pages")),
            nullptr);

  // The status bar follows the interface font size in points (the scale 100 % of the design 8).
  auto* statusBar = form_->findChild<QWidget*>(QStringLiteral("StatusBar"));
  ASSERT_NE(statusBar, nullptr);
  EXPECT_EQ(statusBar->font().pointSize(), 8);
  // The editor's window fills the main window's central area above the status bar, below the
  // menu and the tool bars.
  auto* editor = form_->findChild<QWidget*>(QStringLiteral("TMainForm"));
  ASSERT_NE(editor, nullptr);
  ASSERT_NE(form_->centralWidget(), nullptr);
  EXPECT_EQ(editor->parentWidget(), form_->centralWidget());
  EXPECT_EQ(editor->geometry().topLeft(), QPoint(0, 0));
  EXPECT_EQ(editor->width(), form_->centralWidget()->width());
  EXPECT_LT(editor->geometry().bottom(), statusBar->geometry().top());
  EXPECT_GE(editor->geometry().bottom() + 1 + 2, statusBar->geometry().top());  // the bar's 2-pixel spacer

  // The module's fields stand on the status bar.
  for (const char* name : {"STATUS_MODE", "STATUS_EVENTLOG", "STATUS_CONT"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(form_->findChild<QWidget*>(QString::fromLatin1(name) + QStringLiteral("_Frame")), nullptr);
  }

  // The commands locked by the start are free at the first idle moment, and then the window
  // may close (the event loop waits, the editor's idle handler posts its unlock).
  while (!treePanel->isEnabled()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  ASSERT_TRUE(form_->close());
  QApplication::processEvents();
  EXPECT_TRUE(form_->IsClosed());
  EXPECT_EQ(form_->Modules(), nullptr);  // every module, the editor's included, destroyed
  // The editor wrote its settings back into the configuration: the resource library kept.
  const std::string props = readAll(dir_ / "Properties.cfg");
  const size_t tree = props.find("\"TREE\"={");
  ASSERT_NE(tree, std::string::npos);
  EXPECT_NE(props.find("\"RESDLL\"=\"ZeltRsrc.dll\"", tree), std::string::npos);
  EXPECT_TRUE(boxes_.empty()) << ::testing::PrintToString(boxes_);
}

// OK in the settings dialog when a setting cannot be stored (the registry cannot grow, as on a
// full disk): one box tells why, and the dialog stays open with the user's choices.
TEST_F(ShellHostedTreo, ASettingsStoreThatFailsIsToldInOneBox) {
  Start();
  QPushButton* ok = nullptr;
  for (QWidget* w : QApplication::allWidgets())
    if (w->objectName() == QStringLiteral("OkButton")) ok = static_cast<QPushButton*>(w);
  ASSERT_NE(ok, nullptr);
  QWidget* dialog = ok->window();
  dialog->show();
  QApplication::processEvents();
  boxes_.clear();
  {
    qx::test::FileSizeLimit full(1);
    ok->click();
  }
  EXPECT_EQ(boxes_.size(), 1u) << ::testing::PrintToString(boxes_);
  EXPECT_TRUE(dialog->isVisible());
  dialog->hide();
  auto* treePanel = form_->findChild<QWidget*>(QStringLiteral("TreePanel"));
  ASSERT_NE(treePanel, nullptr);
  while (!treePanel->isEnabled()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  EXPECT_TRUE(form_->close());
}

}  // namespace
