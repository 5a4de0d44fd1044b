// What the status bar, main menu and tool-bar tests share: a main window, the host objects of the
// modules (the main menu finds "STATUSBAR" through its host), the internal-error traces, a picture
// library in the installation's resource folder, an event recorder and the set-up trees as text.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QMainWindow>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "hostmain.h"
#include "mainmenumodule.h"
#include "modules_site.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/paths.h"
#include "qx/resource.h"
#include "qx/testing.h"
#include "statusbarmodule.h"
#include "toolbarmodule.h"
#include "toolbarsetup.h"

namespace qx::shell::bars_test {

// "A(C,D) B": the nodes of a tool-bar set-up tree with their children, by action name.
inline std::string SetupTreeText(QTreeWidgetItem* node) {
  std::string s = node->data(0, kActionNameRole).toString().toStdString();
  if (node->childCount() == 0) return s;
  for (int i = 0; i < node->childCount(); ++i) s += (i ? "," : "(") + SetupTreeText(node->child(i));
  return s + ")";
}
inline std::string SetupTreeText(QTreeWidget* tree) {
  std::string s;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) s += (i ? " " : "") + SetupTreeText(tree->topLevelItem(i));
  return s;
}

inline std::u16string TakeText(WSTRING_tag& t) {
  std::u16string s = t.pszText ? std::u16string(t.pszText) : std::u16string();
  CoTaskMemFree(t.pszText);
  t = {};
  return s;
}

inline std::vector<uint8_t> SolidPng(QColor colour, int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return {bytes.begin(), bytes.end()};
}

// Writes a resource library into the installation's resource folder. Test processes run side by
// side and read the library while others write it: each writes its own file and renames it into
// place, so a reader always sees a whole library.
inline void WriteResourceLibrary(const char* fileName, const qx::ResourceData& data) {
  const auto bytes = qx::encodeResourceFile(data);
  const auto target = qx::resourceDir() / fileName;
  auto own = target;
  own += "." + std::to_string(getpid());
  std::ofstream(own, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  std::filesystem::rename(own, target);
}

// "QxBarsGlyphs.dll": ON (green 16 x 12), OFF (grey 16 x 12), WIDE (blue 24 x 12).
inline constexpr const char16_t* kBarsLib = u"QxBarsGlyphs.dll";
inline const QColor kOnColour(0, 160, 0), kOffColour(128, 128, 128), kWideColour(0, 0, 200);
inline void WriteBarsLibrary() {
  static const bool written = [] {
    qx::ResourceData data;
    data.images["ON"] = SolidPng(kOnColour, 16, 12);
    data.images["OFF"] = SolidPng(kOffColour, 16, 12);
    data.images["WIDE"] = SolidPng(kWideColour, 24, 12);
    WriteResourceLibrary("QxBarsGlyphs.qxres", data);
    return true;
  }();
  (void)written;
}

// Records "event TYPE DATA" for every event, with the sender's item name.
class BarsRecorder final : public qx::ComObject<BarsRecorder, IUserEventHandler> {
 public:
  HRESULT OnEvent(IUnknown* pSender, LONG type, LONG data) override {
    std::string what = "event " + std::to_string(type) + " " + std::to_string(data);
    qx::ComPtr<IUserControlCreator> item;
    if (pSender && pSender->QueryInterface(IID_IUserControlCreator, item.put_void()) == S_OK) {
      WSTRING_tag t{};
      if (item->GetName(&t) == S_OK) what += " " + QString::fromStdU16String(TakeText(t)).toStdString();
    }
    log.push_back(what);
    if (onEvent) onEvent();
    return result;
  }
  std::vector<std::string> log;
  HRESULT result = S_OK;
  std::function<void()> onEvent;
};

// Serves the status bar module to the host objects of the other modules.
class BarsSite final : public THostSite {
 public:
  TListsModules* Modules() override { return nullptr; }
  bool LoadModuleOnDemand(const char16_t* name, REFIID riid, void** ppv, HRESULT* result) override {
    if (!statusBar || std::u16string(name) != u"STATUSBAR") return false;
    *result = statusBar->QueryInterface(riid, ppv);
    return true;
  }
  UserStatusBar* statusBar = nullptr;
};

class BarsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::vector<std::string> args = {"-s", std::filesystem::canonical(qx::test::componentPath("qxutilcls")).string()};
    ASSERT_EQ(qx::test::runRegsvr(args), 0);
    WriteBarsLibrary();
  }
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    qx::fw::SetInternalErrorHook([this](const std::string& trace, bool fatal) {
      traces_.push_back((fatal ? "fatal " : "shown ") + trace);
    });
    site_ = std::make_shared<BarsSite>();
    form_ = std::make_unique<QMainWindow>();
    form_->resize(800, 600);
    form_->show();
  }
  void TearDown() override {
    if (menu_) menu_->NondelegatingRelease();
    menu_ = nullptr;
    if (bar_) bar_->NondelegatingRelease();
    bar_ = nullptr;
    form_.reset();
    qx::fw::SetInternalErrorHook({});
    CoUninitialize();
  }
  std::string configWith(const char* module, const std::string& data) {
    const auto cfg = qx::test::makeTempDir("bars") / "Properties.cfg";
    std::ofstream(cfg, std::ios::binary) << "\"MODULES\"={\r\n   \"" << module
                                         << "\"={\r\n      \"CLASS\"=\"x\"\r\n      \"DATA\"={\r\n" << data
                                         << "      }\r\n   }\r\n}\r\n";
    return cfg.string();
  }
  // The status bar hosted by the shell's host object over a configuration with that DATA body.
  UserStatusBar* hostBar(const std::string& data = "         \"HEIGHT\"=int: 40\r\n         \"ALIGN\"=\"BOTTOM\"\r\n") {
    bar_ = new UserStatusBar(nullptr);
    site_->statusBar = bar_;
    auto* hostObject = new UserHostMain("STATUSBAR", "x", configWith("STATUSBAR", data), site_);
    EXPECT_EQ(bar_->AfterCreate(form_.get(), hostObject), S_OK);
    return bar_;
  }
  UserMainMenu* hostMenu() {
    if (!bar_) hostBar();
    menu_ = new UserMainMenu(nullptr);
    auto* hostObject = new UserHostMain("MAINMENU", "x", configWith("MAINMENU", ""), site_);
    EXPECT_EQ(menu_->AfterCreate(form_.get(), hostObject), S_OK);
    return menu_;
  }
  // The main menu and a tool bar with a "Main" panel (shown when `showPanel`), both served by
  // name through `modules`; the caller owns the tool bar.
  UserToolBar* hostToolBarAndMenu(modules_test::NamedModulesSite& modules, bool showPanel = false) {
    hostMenu();
    auto* toolBar = new UserToolBar(nullptr);
    auto* toolHost = new UserHostMain("TOOLBAR", "x", configWith("TOOLBAR", ""), site_);
    EXPECT_EQ(toolBar->AfterCreate(form_.get(), toolHost), S_OK);
    EXPECT_EQ(static_cast<IUserPanels*>(toolBar)->CreatePanel(u"Main", u"alTop"), S_OK);
    if (showPanel) {
      EXPECT_EQ(static_cast<IUserPanels*>(toolBar)->ShowPanel(u"Main"), S_OK);
    }
    modules.modules[u"TOOLBAR"] = static_cast<IUserToolBar*>(toolBar);
    modules.modules[u"MAINMENU"] = static_cast<IUserMenu*>(menu_);
    return toolBar;
  }
  IUserStatusBar* items() { return static_cast<IUserStatusBar*>(bar_); }
  qx::ComPtr<IUserStatusBarTextItem> insertText(LONG index, const char16_t* name, HRESULT expected = S_OK) {
    qx::ComPtr<IUserStatusBarTextItem> item;
    EXPECT_EQ(items()->Insert(index, name, CLSID_UserStatusBarTextItem, IID_IUnknown, item.put_void()), expected);
    return item;
  }
  qx::ComPtr<IUserStatusBarProgressItem> insertProgress(LONG index, const char16_t* name, HRESULT expected = S_OK) {
    qx::ComPtr<IUserStatusBarProgressItem> item;
    EXPECT_EQ(items()->Insert(index, name, CLSID_UserStatusBarProgressItem, IID_IUnknown, item.put_void()), expected);
    return item;
  }

  std::unique_ptr<QMainWindow> form_;
  std::shared_ptr<BarsSite> site_;
  UserStatusBar* bar_ = nullptr;
  UserMainMenu* menu_ = nullptr;
  std::vector<std::string> traces_;
};

}  // namespace qx::shell::bars_test
