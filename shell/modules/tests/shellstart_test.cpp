// The shell with its delivered configuration: the host program's main form, in this process,
// creates every module of this library from a copy of the delivered files (the editors' modules,
// of other libraries, left out), which build the menu bar, the tool-bar panels and the status
// items. First start (cache made), second start (cache used), a changed byte (cache rebuilt),
// EXIT from a menu entry and from a button (the close sequence destroys every module), and a
// picture of the whole window for a person to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QToolBar>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <memory>

#include "actionconfig.h"
#include "errors.h"
#include "logon_fakes.h"
#include "mainform.h"
#include "qx/com.h"
#include "qx/paths.h"
#include "qx/screenshot.h"
#include "qx/testing.h"
#include "qx/ui/messagebox.h"
#include "qxcont/guids.h"
#include "qxfw/logonhistory.h"

namespace qx::shell::delivered_test {
namespace {

namespace fs = std::filesystem;

class DeliveredShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(qx::test::registerComponents({"qxutilcls", "qxmodules"}));
  }
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    setOwnResourcePath(OwnResources());
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes_.push_back(qx::toUtf8(o.text) + " | " + qx::toUtf8(o.details));
      const int esc = qx::ui::messageBoxEscapeResult(o);
      return esc ? esc : qx::ui::messageBoxButtonIds(o).front();
    });
    qx::fw::SetInternalErrorHook([this](const std::string& trace, bool) { boxes_.push_back(trace); });
    // The logon opens the last container, "Demo" on this computer, from a fake server.
    manager_ = qx::makeObject<qx::shell::logon::LogonFakeManager>();
    manager_->known = {u"Demo"};
    auto factory = qx::makeObject<qx::shell::logon::LogonManagerFactory>(manager_);
    ASSERT_EQ(CoRegisterClassObject(CLSID_ContainerServer, factory.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                    &serverCookie_),
              S_OK);
    tovik_win32::TLogonHistory().Add({"", "Demo"});
    dir_ = qx::test::makeTempDir("delivered");
    for (const char* f : {"Properties.cfg", "Actions.cfg", "Structure.cfg"})
      fs::copy_file(qx::test::sourceDir() / "shell" / "modules" / "config" / f, dir_ / f);
    std::string props;
    {
      std::ifstream in(dir_ / "Properties.cfg", std::ios::binary);
      props.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (const char* editor : {"TEXT_EDIT", "TREE"}) {
      const size_t from = props.find(std::string("   \"") + editor + "\"={\r\n");
      ASSERT_NE(from, std::string::npos) << editor;
      const std::string end = "\r\n   }\r\n";
      props.erase(from, props.find(end, from) + end.size() - from);
    }
    std::ofstream(dir_ / "Properties.cfg", std::ios::binary | std::ios::trunc) << props;
  }
  void TearDown() override {
    if (form_ && !form_->IsClosed()) form_->close();
    form_.reset();
    qx::fw::SetInternalErrorHook({});
    qx::ui::setMessageBoxAutoAnswer({});
    if (serverCookie_) CoRevokeClassObject(serverCookie_);
    CoUninitialize();
  }
  static std::string OwnResources() {
    return (qx::test::buildDir() / "share" / "qx" / "resources" / "QX.qxres").string();
  }

  TMainUserForm& Start() {
    if (form_ && !form_->IsClosed()) form_->close();
    form_.reset();
    ShellSettings s;
    s.programDir = dir_.string() + "/";
    s.params = {"/CFG:" + (dir_ / "Properties.cfg").string()};
    s.ownResourcePath = OwnResources();
    form_ = std::make_unique<TMainUserForm>(std::move(s));
    form_->FormCreate();
    form_->resize(1280, 480);
    form_->show();
    QApplication::processEvents();
    return *form_;
  }
  // The action module the shell made (built from this library's sources, like the test).
  UserActionConfig* Actions() const {
    const ListItemModules* entry = form_->Modules() ? form_->Modules()->First() : nullptr;
    while (entry && entry->name != "CONFIG_ACTION") entry = entry->next;
    if (!entry) return nullptr;
    qx::ComPtr<IUserAction> action;
    if (entry->module->QueryInterface(IID_IUserAction, action.put_void()) != S_OK) return nullptr;
    return static_cast<UserActionConfig*>(action.get());
  }
  std::string CacheBytes() const {
    std::ifstream in(qx::shell::ActionCacheFile((dir_ / "Properties.cfg").string()), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  QToolButton* Button(const char* name) const { return form_->findChild<QToolButton*>(QString::fromLatin1(name)); }

  fs::path dir_;
  qx::ComPtr<qx::shell::logon::LogonFakeManager> manager_;
  DWORD serverCookie_ = 0;
  std::vector<std::string> boxes_;
  std::unique_ptr<TMainUserForm> form_;
};

TEST_F(DeliveredShellTest, FirstStartMakesTheCacheTheSecondUsesItAChangedByteRebuildsIt) {
  Start();
  ASSERT_NE(Actions(), nullptr);
  EXPECT_FALSE(Actions()->RunsFromCache());
  const std::string first = CacheBytes();
  ASSERT_GT(first.size(), 8u);
  // The modules of the configuration (the logon had the action module made on demand, and the
  // action module the bars); the logon opened the last container.
  std::vector<std::string> listed;
  for (const ListItemModules* p = form_->Modules()->First(); p; p = p->next) listed.push_back(p->name);
  EXPECT_EQ(listed, (std::vector<std::string>{"LOGON", "CONFIG_ACTION", "TOOLBAR", "MAINMENU", "STATUSBAR",
                                              "PROPPAGES", "COMMON_VISUAL"}));
  EXPECT_EQ(manager_->log, (std::vector<std::string>{"open Demo", "close"}));
  ASSERT_TRUE(form_->close());
  EXPECT_TRUE(form_->IsClosed());

  Start();
  EXPECT_TRUE(Actions()->RunsFromCache());
  EXPECT_EQ(CacheBytes(), first);
  ASSERT_NE(Button("EXIT"), nullptr);
  ASSERT_TRUE(form_->close());

  std::string structure;
  {
    std::ifstream in(dir_ / "Structure.cfg", std::ios::binary);
    structure.assign(std::istreambuf_iterator<char>(in), {});
  }
  structure[structure.find("\"BWIDTH\"=int: 1") + 14] = '2';
  std::ofstream(dir_ / "Structure.cfg", std::ios::binary | std::ios::trunc) << structure;
  Start();
  EXPECT_FALSE(Actions()->RunsFromCache());
  EXPECT_NE(CacheBytes(), first);
  EXPECT_TRUE(boxes_.empty()) << ::testing::PrintToString(boxes_);
}

// The main window as a person sees it (saved as a picture when the run asks for it).
using ScreenshotDeliveredShell = DeliveredShellTest;

TEST_F(ScreenshotDeliveredShell, TheWindowShowsTheMenuTheVisiblePanelsButtonsAndTheStatusItems) {
  Start();
  // The menu bar's entries, with the captions of the default resource library.
  QMenuBar* bar = form_->menuBar();
  ASSERT_NE(bar, nullptr);
  QStringList entries;
  for (QAction* a : bar->actions())
    if (a->isVisible()) entries << a->text();
  EXPECT_EQ(entries, (QStringList{QString::fromUtf8("Файл"), QString::fromUtf8("Правка"), QString::fromUtf8("Вид"),
                                  QString::fromUtf8("Режим"), QString::fromUtf8("Сервис"),
                                  QString::fromUtf8("Настройки"), QString::fromUtf8("Справка")}));
  auto* exit = form_->findChild<QAction*>(QStringLiteral("EXIT"));
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));

  // The standard panel, shown from the start, holds the buttons of the shell's own actions with
  // their pictures.
  const QImage image = qx::test::screenshot(form_.get(), QStringLiteral("shell-main-window"));
  for (const char* name : {"LOGON", "CREATE", "EXIT"}) {
    SCOPED_TRACE(name);
    QToolButton* b = Button(name);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->isVisibleTo(form_.get()));
    EXPECT_FALSE(b->icon().isNull());
    EXPECT_FALSE(b->text().isEmpty());
  }
  // The three panels shown from the start stand side by side in the top row, in the file's
  // order; the bottom bar, whose panels start hidden, is not shown.
  int right = 0;
  for (const char* name : {"STANDART", "FRAMESCTR", "EVENTLOG"}) {
    SCOPED_TRACE(name);
    auto* panel = form_->findChild<QToolBar*>(QString::fromLatin1(name));
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(panel->parentWidget(), nullptr);
    EXPECT_EQ(panel->parentWidget()->objectName(), "TopControl");
    EXPECT_TRUE(panel->isVisibleTo(form_.get()));
    EXPECT_GT(panel->x(), right);
    right = panel->x() + panel->width() - 1;
  }
  EXPECT_LE(right, form_->width());
  auto* bottom = form_->findChild<QToolBar*>(QStringLiteral("BottomControl"));
  ASSERT_NE(bottom, nullptr);
  EXPECT_FALSE(bottom->isVisibleTo(form_.get()));
  // The EXIT button's picture is in the grabbed window: its red arrow.
  const QRect exitRect(Button("EXIT")->mapTo(form_.get(), QPoint(0, 0)), Button("EXIT")->size());
  const qreal ratio = image.devicePixelRatio();
  bool red = false;
  for (int y = exitRect.top(); y <= exitRect.bottom() && !red; ++y)
    for (int x = exitRect.left(); x <= exitRect.right() && !red; ++x) {
      const QColor c = image.pixelColor(static_cast<int>(x * ratio), static_cast<int>(y * ratio));
      red = c.red() > 180 && c.green() < 40 && c.blue() < 40;
    }
  EXPECT_TRUE(red);

  // The six shared status items stand on the status bar.
  for (const char* name :
       {"STATUS_PATH", "STATUS_TEXT", "STATUS_PBAR", "STATUS_MODE", "STATUS_EVENTLOG", "STATUS_CONT"}) {
    SCOPED_TRACE(name);
    auto* frame = form_->findChild<QWidget*>(QString::fromLatin1(name) + QStringLiteral("_Frame"));
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isVisibleTo(form_.get()));
  }
  EXPECT_NE(form_->findChild<QProgressBar*>(QStringLiteral("STATUS_PBAR")), nullptr);

  EXPECT_TRUE(boxes_.empty()) << ::testing::PrintToString(boxes_);
}

TEST_F(DeliveredShellTest, ExitFromTheMenuOrAButtonRunsTheCloseSequence) {
  for (const bool fromMenu : {true, false}) {
    SCOPED_TRACE(fromMenu ? "menu entry" : "button");
    Start();
    ASSERT_FALSE(form_->IsClosed());
    if (fromMenu) {
      auto* exit = form_->findChild<QAction*>(QStringLiteral("EXIT"));
      ASSERT_NE(exit, nullptr);
      exit->trigger();
    } else {
      ASSERT_NE(Button("EXIT"), nullptr);
      Button("EXIT")->click();
    }
    EXPECT_FALSE(form_->IsClosed());  // the click returns first
    QApplication::processEvents();
    EXPECT_TRUE(form_->IsClosed());
    EXPECT_EQ(form_->Modules(), nullptr);  // every module destroyed
    EXPECT_FALSE(form_->isVisible());
  }
  EXPECT_TRUE(boxes_.empty()) << ::testing::PrintToString(boxes_);
}

}  // namespace
}  // namespace qx::shell::delivered_test
