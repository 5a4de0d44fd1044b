// The set-up of the action configuration module from real configuration and structure files on
// the real tool bar and main menu modules: the first start decodes the texts and writes the
// cache, the next replays it; edited texts, a structure without a main menu, damaged caches,
// missing files and a cache folder that cannot be written.
#include <QTabWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <sys/stat.h>
#include <chrono>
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

  // The settings of one start; CONF_FILE and STRUCT_FILE as written (relative names are taken
  // beside the configuration file the main form names).
  struct Settings {
    std::string resDll, developer, conf = "actions.cfg", structure = "struct.cfg";
    std::string actions = "            \"OPEN\"=\"\"\r\n";
    bool absolute = true;
  };
  std::string DataText(const Settings& s) const {
    auto path = [&](const std::string& name) { return s.absolute ? (dir_ / name).string() : name; };
    return "         \"RESDLL\"=\"" + s.resDll + "\"\r\n         \"DEVELOPER\"=\"" + s.developer +
           "\"\r\n         \"CONF_FILE\"=\"" + path(s.conf) + "\"\r\n         \"STRUCT_FILE\"=\"" +
           path(s.structure) + "\"\r\n         \"ACTIONS\"={\r\n" + s.actions + "         }\r\n";
  }

  // One start of the shell's modules: tool bar, main menu and the action module over the files.
  HRESULT Start(const std::string& confName = "actions.cfg") {
    Settings s;
    s.conf = confName;
    return Start(s);
  }
  HRESULT Start(const Settings& s, bool withToolBar = true, bool withMenu = true) {
    Stop();
    hostMenu();
    form_->setProperty(qx::kConfigFileProperty, QString::fromStdString((dir_ / "Properties.cfg").string()));
    toolBar_ = new UserToolBar(nullptr);
    auto* toolHost = new UserHostMain("TOOLBAR", "x", configWith("TOOLBAR", ""), site_);
    EXPECT_EQ(toolBar_->AfterCreate(form_.get(), toolHost), S_OK);
    modules_->modules.clear();
    if (withToolBar) modules_->modules[u"TOOLBAR"] = static_cast<IUserToolBar*>(toolBar_);
    if (withMenu) modules_->modules[u"MAINMENU"] = static_cast<IUserMenu*>(menu_);
    config_ = new UserActionConfig(nullptr);
    auto* host = new UserHostMain("CONFIG_ACTION", "x", configWith("CONFIG_ACTION", DataText(s)), modules_);
    EXPECT_EQ(config_->AfterCreate(form_.get(), host), S_OK);
    const wstrclass::wstring& text = config_->ConfigText();
    data_ = NarrowOf(text.c_str() ? std::u16string_view(text.c_str()) : std::u16string_view());
    return config_->CreateResult();
  }
  void Stop() {
    if (config_) {
      config_->BeforeDestroy();
      const wstrclass::wstring& text = config_->ConfigText();
      writtenBack_ = NarrowOf(text.c_str() ? std::u16string_view(text.c_str()) : std::u16string_view());
      config_->NondelegatingRelease();
    }
    config_ = nullptr;
    if (toolBar_) toolBar_->NondelegatingRelease();
    toolBar_ = nullptr;
    if (menu_) menu_->NondelegatingRelease();
    menu_ = nullptr;
  }
  // Whether the last start handed new settings back at its end (they came back rewritten).
  bool SettingsWrittenBack() const { return writtenBack_.find("\"ACTIONS\"") != std::string::npos &&
                                            writtenBack_.find(dir_.string() + "/actions.cfg\"") != std::string::npos &&
                                            writtenBack_ != data_; }
  // A panel's tool bar is shown on the form.
  bool PanelShown(const char* name) const {
    auto* bar = form_->findChild<QToolBar*>(QString::fromLatin1(name));
    return bar && !bar->isHidden();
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
  std::string data_, writtenBack_;
};


TEST_F(ActionCreateTest, FirstStartWritesTheCacheTheNextReplaysIt) {
  ASSERT_EQ(Start(), S_OK);
  EXPECT_FALSE(config_->RunsFromCache());
  const std::string fromTexts = Built();
  EXPECT_EQ(fromTexts, Expected());
  // One folder of this configuration file in the data folder's cache, only the user's.
  const fs::path cache = config_->CacheFile();
  EXPECT_EQ(cache.filename(), "config.bin");
  EXPECT_EQ(cache.parent_path().parent_path(), qx::dataDir() / "cache");
  EXPECT_EQ(qx::shell::ActionCacheFile((dir_ / "Properties.cfg").string()), cache);
  ASSERT_TRUE(fs::exists(cache));
  EXPECT_EQ(fs::status(cache.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all, fs::perms::owner_read);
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
  EXPECT_TRUE(SettingsWrittenBack());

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
  // From the cache, AddAction adds nothing and the settings are not handed back.
  const std::string actionsBefore = TListsConfig::LoadActionStructToFile((dir_ / "actions.cfg").string());
  EXPECT_EQ(config_->AddAction(u"NEWONE"), S_OK);
  EXPECT_EQ(TListsConfig::LoadActionStructToFile((dir_ / "actions.cfg").string()), actionsBefore);
  Stop();
  EXPECT_EQ(writtenBack_, data_);
  EXPECT_TRUE(traces_.empty());
}

TEST_F(ActionCreateTest, AChangedByteOrSettingRebuildsTheCache) {
  ASSERT_EQ(Start(), S_OK);
  const fs::path cache = config_->CacheFile();
  std::string before = CacheBytes();
  Stop();
  // One byte of the structure file: the panel's border width 1 becomes 2.
  std::string edited = std::string(kCreateMenu) + kCreatePanel;
  edited[edited.find("int: 1")+5] = '2';
  Write("struct.cfg", edited);
  ASSERT_EQ(Start(), S_OK);
  EXPECT_FALSE(config_->RunsFromCache());
  std::string after = CacheBytes();
  EXPECT_NE(Le32(after, 0), Le32(before, 0));
  EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all, fs::perms::owner_read);
  EXPECT_EQ(Built(), Expected());
  Stop();
  ASSERT_EQ(Start(), S_OK);
  EXPECT_TRUE(config_->RunsFromCache());
  Stop();

  // A setting the cache holds, changed while the files stay the same: the cache is not used.
  struct Case {
    const char* what;
    Settings settings;
  };
  std::vector<Case> cases(4);
  cases[0].what = "RESDLL";
  cases[0].settings.resDll = "ZeltRsrc.dll";
  cases[1].what = "DEVELOPER";
  cases[1].settings.developer = "someone";
  cases[2].what = "CONF_FILE and STRUCT_FILE written relative";
  cases[2].settings.absolute = false;
  cases[3].what = "back to the first";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Start(c.settings), S_OK);
    EXPECT_FALSE(config_->RunsFromCache());
    EXPECT_EQ(Built(), Expected());
    EXPECT_NE(CacheBytes(), after);
    after = CacheBytes();
    Stop();
    ASSERT_EQ(Start(c.settings), S_OK);
    EXPECT_TRUE(config_->RunsFromCache());
    EXPECT_EQ(Built(), Expected());
    Stop();
  }
  EXPECT_TRUE(traces_.empty());
}

// The check value folds the texts' words by XOR, so some edits keep it: here the panel's
// captions go to the right of its buttons and its border goes: two digits at the same place of
// their 4-byte words, each changed by the same bit. A text changed after the cache was written rebuilds it all the same.
TEST_F(ActionCreateTest, AnEditThatKeepsTheCheckValueRebuildsTheCache) {
  ASSERT_EQ(Start(), S_OK);
  const fs::path cache = config_->CacheFile();
  EXPECT_EQ(toolBar_->IsCaptionsRight(u"Main"), S_FALSE);
  Stop();
  std::string edited = std::string(kCreateMenu) + kCreatePanel;
  edited[edited.find("\"LIST\"=int: 0") + 12] = '1';
  edited[edited.find("\"BWIDTH\"=int: 1") + 14] = '0';
  ASSERT_EQ(ConfigFold(edited), ConfigFold(std::string(kCreateMenu) + kCreatePanel));
  Write("struct.cfg", edited);
  // The cache was made before the edit (here the two may share one clock tick of file times).
  fs::last_write_time(cache, fs::last_write_time(dir_ / "struct.cfg") - std::chrono::seconds(2));

  ASSERT_EQ(Start(), S_OK);
  EXPECT_FALSE(config_->RunsFromCache());
  EXPECT_EQ(toolBar_->IsCaptionsRight(u"Main"), S_OK);
  LONG border = -1;
  EXPECT_EQ(toolBar_->GetBorderWidth(u"Main", &border), S_OK);
  EXPECT_EQ(border, 0);
  Stop();
  ASSERT_EQ(Start(), S_OK);  // the cache written for the edited text serves the next start
  EXPECT_TRUE(config_->RunsFromCache());
  EXPECT_EQ(toolBar_->IsCaptionsRight(u"Main"), S_OK);
  EXPECT_TRUE(traces_.empty());
}

TEST_F(ActionCreateTest, TheSetupPageShowsWhatTheStartBuilt) {
  // From the texts, then from the cache: the start fills no tree of the setup page; shown, the
  // page lists every action and shows the structure of the page in front.
  for (bool fromCache : {false, true}) {
    SCOPED_TRACE(fromCache ? "from the cache" : "from the texts");
    ASSERT_EQ(Start(), S_OK);
    EXPECT_EQ(config_->RunsFromCache(), fromCache);
    TToolBarSetupForm* setup = config_->SetupForm();
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->ActiveAction()->topLevelItemCount(), 0);
    for (ListItemConfig* e = config_->ActionList().First; e; e = e->Next) EXPECT_EQ(e->TreeNode, nullptr);
    setup->show();
    EXPECT_EQ(SetupTreeText(setup->DisActionList()), "FILE OPEN SAVE");
    EXPECT_EQ(SetupTreeText(setup->ActiveAction()), "OPEN(SAVE) FILE");
    ListItemConfig save;
    ASSERT_TRUE(config_->ActionList().GetListItem("SAVE", save));
    ASSERT_NE(save.TreeNode, nullptr);
    EXPECT_EQ(save.TreeNode->parent(), setup->ActiveAction()->topLevelItem(0));
    setup->Panels()->setCurrentIndex(1);
    EXPECT_EQ(SetupTreeText(setup->ActiveAction()), "FILE(OPEN,SAVE)");
    // An action inserted once the page lists them joins the list at once.
    ASSERT_TRUE(config_->ActionList().ListInsert("CLOSE", ActionStruct{}));
    EXPECT_EQ(SetupTreeText(setup->DisActionList()), "CLOSE FILE OPEN SAVE");
    Stop();
  }
  EXPECT_TRUE(traces_.empty());
}

TEST_F(ActionCreateTest, RelativeNamesAreTakenBesideTheConfigurationFile) {
  const fs::path elsewhere = qx::test::makeTempDir("elsewhere");
  const fs::path cwd = fs::current_path();
  fs::current_path(elsewhere);
  std::ofstream(elsewhere / "actions.cfg") << "";  // a decoy in the current folder
  Settings s;
  s.absolute = false;
  const HRESULT hr = Start(s);
  fs::current_path(cwd);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(Built(), Expected());
  EXPECT_EQ(config_->StructFile(), (dir_ / "struct.cfg").string());
  EXPECT_EQ(config_->PropertiesForm()->ConfigFileName, (dir_ / "actions.cfg").string());
  EXPECT_TRUE(traces_.empty());
}

TEST_F(ActionCreateTest, PanelsComeInFileOrderBeforeTheMenuPage) {
  const std::string view =
      "\"VIEW\"={\r\n   \"CAPTION\"=int: 1017\r\n   \"ALIGN\"=\"alLeft\"\r\n   \"BWIDTH\"=int: 0\r\n"
      "   \"SHOWCAPT\"=int: 2\r\n   \"VISIBLE\"=int: 0\r\n   \"SAVE\"={\r\n   }\r\n}\r\n";
  Write("struct.cfg", std::string(kCreateMenu) + kCreatePanel + view);
  ASSERT_EQ(Start(), S_OK);
  // VIEW has no LIST: reported, captions below.
  ASSERT_EQ(traces_.size(), 1u);
  EXPECT_NE(traces_[0].find("L\"LIST\""), std::string::npos);
  traces_.clear();
  const std::string menu = NarrowOf(config_->ResourceText(1016));
  const std::string viewCaption = NarrowOf(config_->ResourceText(1017));
  const std::string expected =
      "OPEN:bm SAVE:bmd FILE:bm [Main|Main][VIEW|" + viewCaption + "][MAINMENU|" + menu + "]";
  EXPECT_EQ(Built(), expected);
  EXPECT_TRUE(PanelShown("Main"));
  EXPECT_FALSE(PanelShown("VIEW"));  // VISIBLE 0: never shown
  EXPECT_TRUE(config_->ActionList().Panels->IsVisible(u"Main"));
  EXPECT_FALSE(config_->ActionList().Panels->IsVisible(u"VIEW"));
  qx::ComPtr<IUserPanels> panels;
  ASSERT_EQ(static_cast<IUserToolBar*>(toolBar_)->QueryInterface(IID_IUserPanels, panels.put_void()), S_OK);
  EXPECT_EQ(panels->IsShowCaptions(u"VIEW"), S_FALSE);
  EXPECT_EQ(panels->IsCaptionsRight(u"VIEW"), S_FALSE);
  EXPECT_EQ(panels->IsShowCaptions(u"Main"), S_OK);
  panels.reset();
  Stop();
  // The cache gives the same: the count it holds covers both panels and the menu.
  ASSERT_EQ(Start(), S_OK);
  EXPECT_TRUE(config_->RunsFromCache());
  EXPECT_EQ(Built(), expected);
  EXPECT_FALSE(PanelShown("VIEW"));
  EXPECT_TRUE(traces_.empty());
}

TEST_F(ActionCreateTest, ExtraMenusAndRepeatedPanelsAreReportedAndLeftOut) {
  const std::string otherMenu = "\"MAINMENU\"={\r\n   \"OPEN\"={\r\n   }\r\n}\r\n";
  Write("struct.cfg", std::string(kCreatePanel) + kCreateMenu + kCreatePanel + otherMenu);
  ASSERT_EQ(Start(), S_OK);
  EXPECT_EQ(Built(), Expected());
  ASSERT_EQ(traces_.size(), 2u);
  EXPECT_NE(traces_[0].find("StrLst.Add"), std::string::npos);
  EXPECT_NE(traces_[1].find("( MAINMENU )"), std::string::npos);
  traces_.clear();
  Stop();
  ASSERT_EQ(Start(), S_OK);
  EXPECT_TRUE(config_->RunsFromCache());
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

TEST_F(ActionCreateTest, ListedActionsGetDefaultRecordsBeforeTheFileIsRead) {
  Settings s;
  s.actions = "            \"OPEN\"=\"\"\r\n            \"NEWONE\"=\"\"\r\n            \"NESTED\"={\r\n            }\r\n";
  ASSERT_EQ(Start(s), S_OK);
  // NEWONE is listed among the actions (no item: it is placed nowhere); the sub-header is no name.
  EXPECT_EQ(Built().substr(0, 30), "OPEN:bm SAVE:md FILE:bm NEWONE");
  const std::string file = TListsConfig::LoadActionStructToFile((dir_ / "actions.cfg").string());
  EXPECT_EQ(file.find("\"OPEN\"", 10), std::string::npos);  // OPEN has its record already
  EXPECT_NE(file.find("\"NEWONE\"={"), std::string::npos);
  EXPECT_EQ(file.find("NESTED"), std::string::npos);
  // The default record has no INDEX: the reader says so.
  ASSERT_EQ(traces_.size(), 1u);
  EXPECT_NE(traces_[0].find("L\"INDEX\""), std::string::npos);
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
  damaged.emplace_back("empty", std::string());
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
    EXPECT_FALSE(config_->RunsFromCache());
    EXPECT_EQ(Built(), Expected());
    EXPECT_EQ(CacheBytes(), good);
    EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all, fs::perms::owner_read);
    Stop();
  }

  // A whole cache that others could have written, or that is a link, is not trusted.
  const std::vector<std::pair<const char*, fs::perms>> modes = {
      {"group-writable", fs::perms::owner_read | fs::perms::group_write},
      {"world-writable", fs::perms::owner_read | fs::perms::others_write}};
  for (const auto& [what, mode] : modes) {
    SCOPED_TRACE(what);
    fs::permissions(cache, mode, fs::perm_options::replace);
    ASSERT_EQ(Start(), S_OK);
    EXPECT_FALSE(config_->RunsFromCache());
    EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all, fs::perms::owner_read);
    Stop();
  }
  const fs::path planted = dir_ / "planted.bin";
  fs::copy_file(cache, planted);
  fs::remove(cache);
  fs::create_symlink(planted, cache);
  ASSERT_EQ(Start(), S_OK);
  EXPECT_FALSE(config_->RunsFromCache());
  EXPECT_FALSE(fs::is_symlink(cache));  // replaced by a file of its own
  Stop();
  if (geteuid() == 0) {
    // Owned by someone else.
    ASSERT_EQ(chown(cache.c_str(), 4242, 4242), 0);
    ASSERT_EQ(Start(), S_OK);
    EXPECT_FALSE(config_->RunsFromCache());
    Stop();
  }
  ASSERT_EQ(Start(), S_OK);
  EXPECT_TRUE(config_->RunsFromCache());
  EXPECT_TRUE(traces_.empty());
}

TEST_F(ActionCreateTest, UnreadableFilesAreReportedAndNothingIsCached) {
  Settings missing;
  missing.conf = "missing.cfg";
  missing.actions.clear();
  EXPECT_EQ(Start(missing), S_OK);
  ASSERT_EQ(traces_.size(), 1u);
  EXPECT_NE(traces_[0].find("LoadActionStructToFile"), std::string::npos);
  EXPECT_EQ(config_->ActionList().First, nullptr);
  EXPECT_FALSE(fs::exists(config_->CacheFile()));
  Stop();
  EXPECT_EQ(writtenBack_, data_);  // the settings go back as they came
  traces_.clear();
  fs::remove(dir_ / "struct.cfg");
  EXPECT_EQ(Start(), S_OK);
  EXPECT_EQ(traces_.size(), 1u) << ::testing::PrintToString(traces_);
  // The actions are read; no panel, no menu.
  EXPECT_EQ(Built(), "OPEN: SAVE: FILE: ");
  EXPECT_FALSE(fs::exists(config_->CacheFile()));
  Stop();
  traces_.clear();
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

TEST_F(ActionCreateTest, MissingShellModulesAreReportedAndTheRestIsBuilt) {
  // No tool bar: no panels, the main menu is built; nothing is cached.
  ASSERT_EQ(Start(Settings{}, false, true), S_OK);
  ASSERT_EQ(traces_.size(), 1u);
  EXPECT_NE(traces_[0].find("Creation and adjustment corresponding panels"), std::string::npos);
  EXPECT_EQ(Built(), "OPEN:m SAVE:m FILE:m [MAINMENU|" + NarrowOf(config_->ResourceText(1016)) + "]");
  EXPECT_FALSE(fs::exists(config_->CacheFile()));
  Stop();
  traces_.clear();
  // No main menu: the panels are built, the menu is reported.
  ASSERT_EQ(Start(Settings{}, true, false), S_OK);
  ASSERT_EQ(traces_.size(), 1u);
  EXPECT_NE(traces_[0].find("MAINMENU"), std::string::npos);
  EXPECT_EQ(Built(), "OPEN:b SAVE:d FILE:b [Main|Main]");
  EXPECT_FALSE(fs::exists(config_->CacheFile()));
  Stop();
  traces_.clear();
  // A cache made with every module is not replayed without them.
  ASSERT_EQ(Start(), S_OK);
  Stop();
  ASSERT_EQ(Start(Settings{}, false, true), S_OK);
  EXPECT_FALSE(config_->RunsFromCache());
  EXPECT_EQ(traces_.size(), 1u);
}

}  // namespace
}  // namespace qx::shell::bars_test
