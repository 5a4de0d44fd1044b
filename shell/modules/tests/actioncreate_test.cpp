// The set-up of the action configuration module from real configuration and structure files on
// the real tool bar and main menu modules: the first start decodes the texts and writes the
// cache, the next replays it; edited texts, a structure without a main menu, damaged caches,
// missing files and a cache folder that cannot be written.
#include <QTabWidget>
#include <filesystem>
#include <fstream>

#include "actionconfig.h"
#include "bars_fixture.h"
#include "modules_site.h"
#include "qx/paths.h"
#include "toolbarmodule.h"
#include "toolbarsetup.h"

namespace qx::shell::bars_test {
namespace {

namespace fs = std::filesystem;

const char* const kCreateActions =
    "\"OPEN\"={\r\n   \"CAPTION\"=int: 0\r\n   \"ACTIVE\"=\"TRUE\"\r\n   \"BUTTON\"={\r\n      \"GLYPH\"=\"\"\r\n"
    "      \"INDEX\"=int: 0\r\n      \"FLAGS\"=\" bfVisible bfEnabled    \"\r\n   }\r\n   \"ITEM\"={\r\n"
    "      \"GLYPH\"=\"\"\r\n      \"FLAGS\"=\" mfVisible mfEnabled  \"\r\n      \"ITEMCAPTION\"=int: 0\r\n"
    "      \"SHORTCUT\"=\"Ctrl+O\"\r\n      \"GROUPINDEX\"=int: 0\r\n   }\r\n}\r\n"
    "\"SAVE\"={\r\n   \"CAPTION\"=int: 0\r\n   \"ACTIVE\"=\"TRUE\"\r\n   \"BUTTON\"={\r\n      \"GLYPH\"=\"\"\r\n"
    "      \"INDEX\"=int: 0\r\n      \"FLAGS\"=\" bfVisible bfEnabled    \"\r\n   }\r\n   \"ITEM\"={\r\n"
    "      \"GLYPH\"=\"\"\r\n      \"FLAGS\"=\" mfVisible mfEnabled  \"\r\n      \"ITEMCAPTION\"=int: 0\r\n"
    "      \"SHORTCUT\"=\"\"\r\n      \"GROUPINDEX\"=int: 0\r\n   }\r\n}\r\n"
    "\"FILE\"={\r\n   \"CAPTION\"=int: 0\r\n   \"ACTIVE\"=\"TRUE\"\r\n   \"BUTTON\"={\r\n      \"GLYPH\"=\"\"\r\n"
    "      \"INDEX\"=int: 0\r\n      \"FLAGS\"=\" bfVisible bfEnabled    \"\r\n   }\r\n   \"ITEM\"={\r\n"
    "      \"GLYPH\"=\"\"\r\n      \"FLAGS\"=\" mfVisible mfEnabled  \"\r\n      \"ITEMCAPTION\"=int: 0\r\n"
    "      \"SHORTCUT\"=\"\"\r\n      \"GROUPINDEX\"=int: 0\r\n   }\r\n}\r\n";

const char* const kCreatePanel =
    "\"Main\"={\r\n   \"CAPTION\"=int: 0\r\n   \"ALIGN\"=\"alTop\"\r\n   \"BWIDTH\"=int: 1\r\n"
    "   \"SHOWCAPT\"=int: 1\r\n   \"LIST\"=int: 0\r\n   \"VISIBLE\"=int: 1\r\n"
    "   \"OPEN\"={\r\n      \"SAVE\"={\r\n      }\r\n   }\r\n   \"FILE\"={\r\n   }\r\n}\r\n";
const char* const kCreateMenu =
    "\"MAINMENU\"={\r\n   \"FILE\"={\r\n      \"OPEN\"={\r\n      }\r\n      \"SAVE\"={\r\n      }\r\n   }\r\n}\r\n";

class ActionCreateTest : public BarsTest {
 protected:
  void SetUp() override {
    BarsTest::SetUp();
    dir_ = qx::test::makeTempDir("actioncreate");
    Write("actions.cfg", kCreateActions);
    Write("struct.cfg", std::string(kCreateMenu) + kCreatePanel);
  }
  void TearDown() override {
    Stop();
    BarsTest::TearDown();
  }
  void Write(const char* name, const std::string& text) { std::ofstream(dir_ / name, std::ios::binary) << text; }

  // One start of the shell's modules: tool bar, main menu and the action module over the files.
  HRESULT Start(const std::string& confName = "actions.cfg") {
    Stop();
    hostMenu();
    toolBar_ = new UserToolBar(nullptr);
    auto* toolHost = new UserHostMain("TOOLBAR", "x", configWith("TOOLBAR", ""), site_);
    EXPECT_EQ(toolBar_->AfterCreate(form_.get(), toolHost), S_OK);
    modules_->modules[u"TOOLBAR"] = static_cast<IUserToolBar*>(toolBar_);
    modules_->modules[u"MAINMENU"] = static_cast<IUserMenu*>(menu_);
    config_ = new UserActionConfig(nullptr);
    const std::string data = "         \"RESDLL\"=\"\"\r\n         \"DEVELOPER\"=\"\"\r\n         \"CONF_FILE\"=\"" +
                             (dir_ / confName).string() + "\"\r\n         \"STRUCT_FILE\"=\"" +
                             (dir_ / "struct.cfg").string() + "\"\r\n         \"ACTIONS\"={\r\n" +
                             "            \"OPEN\"=\"\"\r\n         }\r\n";
    auto* host = new UserHostMain("CONFIG_ACTION", "x", configWith("CONFIG_ACTION", data), modules_);
    EXPECT_EQ(config_->AfterCreate(form_.get(), host), S_OK);
    return config_->CreateResult();
  }
  void Stop() {
    if (config_) {
      config_->BeforeDestroy();
      config_->NondelegatingRelease();
    }
    config_ = nullptr;
    if (toolBar_) toolBar_->NondelegatingRelease();
    toolBar_ = nullptr;
    if (menu_) menu_->NondelegatingRelease();
    menu_ = nullptr;
  }
  // What a start built: each action's items (b button, m menu entry, d drop-down entry), the
  // setup pages with their captions.
  std::string Built() const {
    std::string s;
    for (ListItemConfig* e = config_->ActionList().First; e; e = e->Next)
      s += e->name + ":" + (e->Button ? "b" : "") + (e->MenuItem ? "m" : "") + (e->DropItem ? "d" : "") + " ";
    if (QTabWidget* tabs = config_->SetupForm() ? config_->SetupForm()->Panels() : nullptr)
      for (int i = 0; i < tabs->count(); ++i)
        s += "[" + tabs->widget(i)->objectName().toStdString() + "|" + tabs->tabText(i).toStdString() + "]";
    return s;
  }
  std::string CacheBytes() const {
    std::ifstream in(config_->CacheFile(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static uint32_t Le32(const std::string& b, size_t at) {
    return uint32_t{static_cast<uint8_t>(b[at])} | uint32_t{static_cast<uint8_t>(b[at + 1])} << 8 |
           uint32_t{static_cast<uint8_t>(b[at + 2])} << 16 | uint32_t{static_cast<uint8_t>(b[at + 3])} << 24;
  }
  static bool ReadOnly(const fs::path& p) {
    const fs::perms w = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    return (fs::status(p).permissions() & w) == fs::perms::none;
  }

  // The whole structure: the main-menu page shows string 1016 ("Main menu") of the library.
  std::string Expected() const {
    const std::string menu = NarrowOf(config_->ResourceText(1016));
    EXPECT_FALSE(menu.empty());
    return "OPEN:bm SAVE:md FILE:bm [Main|Main][MAINMENU|" + menu + "]";
  }

  UserToolBar* toolBar_ = nullptr;
  UserActionConfig* config_ = nullptr;
  std::shared_ptr<qx::shell::modules_test::NamedModulesSite> modules_ =
      std::make_shared<qx::shell::modules_test::NamedModulesSite>();
  fs::path dir_;
};


TEST_F(ActionCreateTest, FirstStartWritesTheCacheTheNextReplaysIt) {
  ASSERT_EQ(Start(), S_OK);
  EXPECT_FALSE(config_->RunsFromCache());
  const std::string fromTexts = Built();
  EXPECT_EQ(fromTexts, Expected());
  const fs::path cache = config_->CacheFile();
  EXPECT_EQ(cache.parent_path(), qx::dataDir() / "cache");
  ASSERT_TRUE(fs::exists(cache));
  EXPECT_TRUE(ReadOnly(cache));
  const std::string firstBytes = CacheBytes();
  ASSERT_GE(firstBytes.size(), 12u);
  const std::string conf = kCreateActions, str = std::string(kCreateMenu) + kCreatePanel;
  EXPECT_EQ(Le32(firstBytes, 0), ConfigFold(conf) ^ ConfigFold(str));
  EXPECT_EQ(size_t{Le32(firstBytes, 4)} * 2, firstBytes.size() - 8);
  // The units begin with the settings as the DATA text gave them: RESDLL empty, DEVELOPER empty.
  EXPECT_EQ(Le32(firstBytes, 8), 0u);
  EXPECT_EQ(Le32(firstBytes, 12), 0u);
  const auto written = fs::last_write_time(cache);
  Stop();

  ASSERT_EQ(Start(), S_OK);
  EXPECT_TRUE(config_->RunsFromCache());
  EXPECT_EQ(Built(), fromTexts);
  EXPECT_EQ(fs::last_write_time(cache), written);  // not written again
  EXPECT_EQ(CacheBytes(), firstBytes);
  // The items work as those made from the texts: the menu entry of SAVE sits under FILE.
  auto h = qx::makeObject<BarsRecorder>();
  LONG cookie = 0;
  ASSERT_EQ(config_->PushAction(u"SAVE", u"", h.get(), &cookie), S_OK);
  EXPECT_EQ(config_->ClickAction(u"SAVE", 1), S_OK);
  EXPECT_EQ(h->log, std::vector<std::string>{"event 1 0 SAVE"});
  EXPECT_EQ(config_->PopAction(u"SAVE", cookie), S_OK);
  EXPECT_TRUE(traces_.empty());
}

TEST_F(ActionCreateTest, AnEditedTextRewritesTheCache) {
  ASSERT_EQ(Start(), S_OK);
  const fs::path cache = config_->CacheFile();
  const std::string before = CacheBytes();
  Stop();
  Write("struct.cfg", std::string(kCreatePanel) + kCreateMenu);  // same content, other order
  ASSERT_EQ(Start(), S_OK);
  const std::string after = CacheBytes();
  EXPECT_NE(Le32(after, 0), Le32(before, 0));
  EXPECT_TRUE(ReadOnly(cache));
  EXPECT_EQ(Built(), Expected());
  EXPECT_TRUE(traces_.empty());
}

TEST_F(ActionCreateTest, WithoutAMainMenuNoCacheIsWritten) {
  Write("struct.cfg", kCreatePanel);
  ASSERT_EQ(Start(), S_OK);
  EXPECT_FALSE(config_->RunsFromCache());
  EXPECT_FALSE(fs::exists(config_->CacheFile()));
  EXPECT_EQ(Built(), "OPEN:b SAVE:d FILE:b [Main|Main]");
  EXPECT_TRUE(traces_.empty());
}

TEST_F(ActionCreateTest, DamagedCachesAreIgnoredAndRewritten) {
  ASSERT_EQ(Start(), S_OK);
  const fs::path cache = config_->CacheFile();
  const std::string good = CacheBytes();
  Stop();
  auto put32 = [](std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  };
  std::vector<std::pair<const char*, std::string>> damaged;
  damaged.emplace_back("short", good.substr(0, 6));
  damaged.emplace_back("cut", good.substr(0, good.size() - 2));
  std::string more = good;
  put32(more, 4, Le32(good, 4) + 1);
  damaged.emplace_back("announces more", more);
  std::string huge = good;
  put32(huge, 4, 0xFFFFFFFFu);
  damaged.emplace_back("announces 2^32-1", huge);
  std::string runs = good;
  put32(runs, 8, 0x7FFFFFFFu);  // the RESDLL text runs past the end; size and check hold
  damaged.emplace_back("text past the end", runs);
  std::string wraps = good;
  put32(wraps, 8, 0xFFFFFFFFu);
  damaged.emplace_back("length that wraps", wraps);
  std::string check = good;
  put32(check, 0, Le32(good, 0) ^ 1);
  damaged.emplace_back("check value", check);
  for (const auto& [what, bytes] : damaged) {
    SCOPED_TRACE(what);
    fs::permissions(cache, fs::perms::owner_write, fs::perm_options::add);
    std::ofstream(cache, std::ios::binary | std::ios::trunc) << bytes;
    ASSERT_EQ(Start(), S_OK);
    EXPECT_EQ(Built(), Expected());
    EXPECT_EQ(CacheBytes(), good);
    EXPECT_TRUE(ReadOnly(cache));
    Stop();
  }
  EXPECT_TRUE(traces_.empty());
}

TEST_F(ActionCreateTest, MissingFilesAndAnUnwritableCacheFolder) {
  EXPECT_EQ(Start("missing.cfg"), E_FAIL);
  EXPECT_EQ(config_->ActionList().First, nullptr);
  Stop();
  fs::remove(dir_ / "struct.cfg");
  EXPECT_EQ(Start(), E_FAIL);
  EXPECT_EQ(config_->ActionList().First, nullptr);
  Stop();
  EXPECT_FALSE(fs::exists(qx::dataDir() / "cache") && !fs::is_empty(qx::dataDir() / "cache"));

  // The cache folder's place is taken by a file: nothing is cached, no box.
  Write("struct.cfg", std::string(kCreateMenu) + kCreatePanel);
  fs::remove_all(qx::dataDir() / "cache");
  std::ofstream(qx::dataDir() / "cache") << "not a folder";
  ASSERT_EQ(Start(), S_OK);
  EXPECT_FALSE(config_->RunsFromCache());
  EXPECT_EQ(Built(), Expected());
  EXPECT_TRUE(fs::is_regular_file(qx::dataDir() / "cache"));
  EXPECT_TRUE(traces_.empty());
  fs::remove(qx::dataDir() / "cache");
}

}  // namespace
}  // namespace qx::shell::bars_test
