// The editor module object against recording shell stand-ins: the actions it pushes at start,
// the mode switch with the container state word and the registry, the dispatch of its event
// sink, the settings pages and the settings text written back at unload.
#include <gtest/gtest.h>

#include <QDialog>
#include <QWidget>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "qx/com.h"
#include "qx/fakes/container.h"
#include "qx/fakes/userprops.h"
#include "qx/filelimit.h"
#include "qx/qt_app.h"
#include "qx/screenshot.h"
#include "qx/testing.h"
#include "qxclass/classids.h"
#include "qxfw/registry.h"
#include "deliveredconfig.h"
#include "settings.h"
#include "streeclasses.h"
#include "sizesetupform.h"
#include "treofakes.h"
#include "logeventhandler.h"
#include "userproperties.h"
#include "usertreo.h"
#include "ZeltValueObjects/ZeltValueObjects.h"

namespace {

using treedesk::UserTreo;
using treotest::u8;

// The language is stored for the machine, not the user, and the resource settings are read again
// at once so that the next start() sees it.
void setTreoLanguage(DWORD lang) {
  const std::u16string path = qx::fw::WorkKeyName() + u"\\Setup";
  tovik_win32::TRegKey key(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS, true);
  key.SetDword(u"LangID", lang);
  qx::fw::InitResourceDllSettings();
}

// The value stays in the registry until it is overwritten; neither SetUp nor TearDown removes it.
void setIsRT(const char16_t* value) {
  const std::u16string path = qx::fw::WorkKeyName() + u"\\Setup";
  tovik_win32::TRegKey key(HKEY_CURRENT_USER, path.c_str(), KEY_ALL_ACCESS, true);
  key.SetString(u"IsRT", value);
}

// The key is opened for reading with creation switched off, so asking does not itself bring the
// key into being.
bool userKeyExists(const std::u16string& sub) {
  const std::u16string path = qx::fw::WorkKeyName() + u"\\" + sub;
  tovik_win32::TRegKey key(HKEY_CURRENT_USER, path.c_str(), KEY_READ, false);
  return key.IsOpen();
}

// The module runs against fakes for the host, the actions, the status bar and the pages, each of
// which keeps a log, plus a fake main form writing to formLog. Tests adjust the fakes, call
// start(), clear the logs and compare what one operation adds. Table tests call SetUp and TearDown
// themselves for each row, so SetUp must not rely on a newly built fixture.
class TreoModule : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(qx::test::oncePerHome([] {
      return qx::test::registerComponents({"qxutilcls", "qxeditctl", "ZeltValueObjects", "qxdatcls"});
    }));
  }

  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    setTreoLanguage(1049);
    // Needed because SetUp is also called by hand for table rows, when both logs still hold the
    // previous row's entries.
    boxes.clear();
    formLog.clear();
    qx::fw::SetInternalErrorHook([this](const std::string& trace, bool fatal) { boxes.push_back({trace, fatal}); });
    host = qx::makeObject<treotest::Host>();
    actions = qx::makeObject<treotest::Actions>();
    common = qx::makeObject<treotest::Common>();
    pages = qx::makeObject<treotest::Pages>();
    // The module finds its partners by these names; a test that wants one to be absent erases the
    // entry after SetUp and before start().
    host->modules[u"CONFIG_ACTION"] = qx::ComPtr<IUnknown>(static_cast<IUserAction*>(actions.get()));
    host->modules[u"COMMON_VISUAL"] = qx::ComPtr<IUnknown>(static_cast<IUserCommonVisualObjects*>(common.get()));
    host->modules[u"PROPPAGES"] = qx::ComPtr<IUnknown>(static_cast<IUserPropPages*>(pages.get()));
    host->data = u"\"RESDLL\"=\"zeltrsrc\"\r\n\"CREATE_FILE\"=\"structs.txt\"\r\n";
    container = qx::fakes::FakeContainer::create();
    plants = container->add(container->root(), u"Plants", CLSID_PlantRootNode);
    storage = qx::fakes::FakeUserPropStorage::create();
    // The storage is tied to the plants root, which is where the container's state word lives;
    // stateWord() reads it back from here.
    container->setInstance(plants, storage.get());
    // The factory runs when the module creates its form, so startMode and printer must be set
    // before start(). The module owns the form; the fixture keeps only a plain pointer, which is
    // of no use once the module has let the form go.
    treedesk::SetMainFormFactory([this](QWidget*) {
      auto f = std::make_unique<treotest::Form>(&formLog);
      f->pContainer = container.get();
      f->m_objidRoot = container->root();
      f->m_nMode = startMode;
      f->printer = printer;
      form = f.get();
      return f;
    });
  }

  void TearDown() override {
    // Tests that unload the module themselves have reset this pointer, so the unloading is not
    // done twice.
    if (module) {
      module->BeforeDestroy();
      module.reset();
    }
    treedesk::SetMainFormFactory({});
    qx::fw::SetInternalErrorHook({});
    CoUninitialize();
  }

  void start() {
    module = qx::ComPtr<UserTreo>::attach(new UserTreo());
    host->AddRef();  // the module takes over the reference it is handed
    ASSERT_EQ(module->AfterCreate(nullptr, host.get()), S_OK);
  }

  // The state word of the plants root, or -1 when none is stored.
  long long stateWord() {
    // The result is wider than the stored word, so -1 for "none" cannot be mistaken for a value
    // such as 0x04000002.
    qx::ComPtr<IIntScalar> s;
    if (FAILED(storage->GetUserProp(0, 0, CLSID_IntScalar, IID_IIntScalar, s.put_void())) || !s) return -1;
    return s->GetValue();
  }

  struct Box {
    std::string trace;
    bool fatal;
  };
  std::vector<Box> boxes;
  std::vector<std::string> formLog;
  int startMode = 1;
  bool printer = false;
  treotest::Form* form = nullptr;
  qx::ComPtr<treotest::Host> host;
  qx::ComPtr<treotest::Actions> actions;
  qx::ComPtr<treotest::Common> common;
  qx::ComPtr<treotest::Pages> pages;
  qx::ComPtr<qx::fakes::FakeContainer> container;
  OBJID plants{};
  qx::ComPtr<qx::fakes::FakeUserPropStorage> storage;
  qx::ComPtr<UserTreo> module;
};

// The log expected from one start. Order matters, since it also fixes the ids that the pushes
// receive.
std::vector<std::string> expectedCreateActions(bool english, bool rt, bool printer) {
  std::vector<std::string> v = {"push TREE_SHOW", "enable TREE_SHOW", "hide TREE_SHOW", "push TREE_HIDE",
                                "enable TREE_HIDE", "push REGIME", "push ANALYSIS", "push CONFIG", "push GRAPH_VIEW"};
  // Without the real-time viewer the action is disabled but not pushed, so it uses up no id and
  // every later push gets a number one lower.
  v.push_back(rt ? "push RT_MODE" : "disable RT_MODE");
  v.push_back("push SETTINGS_METRICS");
  // The metrics settings are pushed in both languages, but outside English they are hidden at once
  // together with their separator.
  if (!english) v.insert(v.end(), {"hide SEPARATOR51", "hide SETTINGS_METRICS"});
  v.insert(v.end(), {"push HELP_ABOUT", "push HELP_USE", "disable HELP_USE", "push SHOW_LOG", "push SAVE_AS_ARCHIVE",
                     "push CREATE_FROM_ARCHIVE", "push CALC_BAND", "push CAPTURE_WINDOW", "push PRINT_SCREEN"});
  v.push_back(printer ? "enable PRINT_SCREEN" : "disable PRINT_SCREEN");
  v.insert(v.end(), {"push EDIT", "push FLUSH", "push REFRESH", "push UNDO"});
  return v;
}

TEST_F(TreoModule, CreatePushesTheActionsInTableOrder) {
  // The rows without IsRT have to come first, because a value written by a later row would stay in
  // the registry. The last row shows that the value is compared with case: "yes" does not count as
  // "Yes".
  const struct {
    DWORD lang;
    const char16_t* isRT;
    bool printer;
  } cases[] = {{1049, nullptr, false}, {1033, nullptr, true}, {1049, u"Yes", false}, {1033, u"Yes", true},
               {1033, u"yes", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.lang) + " " + (c.isRT ? u8(c.isRT) : "no IsRT"));
    setTreoLanguage(c.lang);
    if (c.isRT) setIsRT(c.isRT);
    printer = c.printer;
    actions->log.clear();
    // Numbering restarts for each row, so that the ids popped below can be given as fixed numbers.
    actions->nextId = 1;
    start();
    const bool rt = c.isRT && std::u16string(c.isRT) == u"Yes";
    EXPECT_EQ(actions->log, expectedCreateActions(c.lang == 1033, rt, c.printer));
    EXPECT_EQ(actions->locks, 1);
    EXPECT_TRUE(boxes.empty());

    // Unloading pops six actions: ANALYSIS with the last "shared" id, CONFIG with the last
    // "second" one.
    actions->log.clear();
    ASSERT_EQ(module->BeforeDestroy(), S_OK);
    module.reset();
    // Counting the pushes without RT_MODE gives SAVE_AS_ARCHIVE 11, PRINT_SCREEN 15, EDIT 16,
    // FLUSH 17, REFRESH 18 and UNDO 19. ANALYSIS is thus popped with the id of SAVE_AS_ARCHIVE and
    // CONFIG with that of PRINT_SCREEN. A pushed RT_MODE takes number 7 and moves all of these up
    // by one.
    const int shift = rt ? 1 : 0;
    const auto id = [&](int n) { return std::to_string(n + shift); };
    EXPECT_EQ(actions->log, (std::vector<std::string>{"pop UNDO " + id(19), "pop ANALYSIS " + id(11),
                                                      "pop CONFIG " + id(15), "pop EDIT " + id(16),
                                                      "pop FLUSH " + id(17), "pop REFRESH " + id(18)}));
    EXPECT_EQ(actions->locks, 0);
  }
}

TEST_F(TreoModule, CreateBindsFieldsAndAppendsThePages) {
  pages->pages.push_back(qx::makeObject<treotest::PageItem>(u"Size"));  // a page of an earlier editor
  start();
  EXPECT_EQ(formLog, (std::vector<std::string>{"ConfigureSystemOfUnitsOnStart", "ConfigureDefaultDevice", "Init"}));
  EXPECT_EQ(module->ResDll(), "zeltrsrc");
  EXPECT_EQ(common->locks, 1);
  EXPECT_EQ(common->fields[u"STATUS_EVENTLOG"]->handler, module->Handler());
  // Only the old Size page exists at first, so the count is 1 and Interv goes to position 1. Size
  // is then found and deleted, which leaves Interv alone, and the new Size again goes to position
  // 1. Device follows with a count of 2, which gives the order Interv, Size, Device.
  const std::vector<std::string> want = {"index Interv", "count", "insert 1 Interv", "state 1 0",
                                         "index Size",   "delete Size", "count", "insert 1 Size", "state 1 0",
                                         "index Device", "count", "insert 2 Device", "state 1 0"};
  EXPECT_EQ(pages->log, want);
  for (const char16_t* n : {u"Interv", u"Size", u"Device"}) {
    ASSERT_NE(pages->page(n), nullptr);
    EXPECT_EQ(pages->page(n)->handler, module->Handler()) << u8(n);
  }
  EXPECT_EQ(pages->locks, 1);
  module->BeforeDestroy();
  module.reset();
  // The earlier editor's Size page does not come back: it was replaced at start, and unloading
  // removes the three pages now present.
  EXPECT_TRUE(pages->pages.empty());
  EXPECT_EQ(pages->locks, 0);
  EXPECT_EQ(common->locks, 0);
}

TEST_F(TreoModule, MissingModulesAreFatalOrSkipped) {
  // Without the pages, the status bar and the logon module the editor still starts.
  host->modules.erase(u"PROPPAGES");
  start();
  EXPECT_TRUE(boxes.empty());
  EXPECT_NE(module->ModeField(), nullptr);
  module->BeforeDestroy();
  module.reset();

  // Each row sets exactly one of the first two fields; the other is null and leaves its part of
  // the setup complete.
  const struct {
    const char16_t* drop;       // a module the host lacks
    const char16_t* badAction;  // or an action the configuration lacks
    const char* detail;
  } fatal[] = {
      {u"CONFIG_ACTION", nullptr, "pMainObject->GetModuleInterface"},
      {u"COMMON_VISUAL", nullptr, "GetModuleIface( COMMON_VISUAL"},
      {nullptr, u"CALC_BAND", "VAction->PushAction( CALC_BAND "},
      {nullptr, u"RT_MODE", "VAction->DisableAction( RT_MODE "},
  };
  for (const auto& f : fatal) {
    SCOPED_TRACE(f.detail);
    SetUp();
    if (f.drop) host->modules.erase(f.drop);
    if (f.badAction) actions->unknown.insert(f.badAction);
    // AfterCreate has to answer S_OK even in these rows, because start() asserts it; the failure
    // shows only through the error hook, which records it here and lets the test go on.
    start();
    ASSERT_FALSE(boxes.empty());
    EXPECT_TRUE(boxes.back().fatal);
    EXPECT_NE(boxes.back().trace.find(f.detail), std::string::npos) << boxes.back().trace;
    module->BeforeDestroy();
    module.reset();
    TearDown();
  }
  // A missing field is fatal too; a hidden action that is unknown changes nothing.
  SetUp();
  common->fields.erase(u"STATUS_CONT");
  start();
  ASSERT_FALSE(boxes.empty());
  EXPECT_NE(boxes.back().trace.find("GetCommonObjectIface - STATUS_CONT"), std::string::npos);
  module->BeforeDestroy();
  module.reset();
  TearDown();
  SetUp();
  // SetUp chose 1049, where the separator is hidden at start, so the unknown name really is used.
  actions->unknown.insert(u"SEPARATOR51");
  start();
  EXPECT_TRUE(boxes.empty());
}

TEST_F(TreoModule, SetContainerModeTable) {
  // The rows stop at successive stages. A bad or already current mode, or a group without the
  // right, ends after Refresh; pages that refuse end it after ApplyPages. Leaving mode 3 goes
  // through SwitchGraphicsMode and touches no state word. In the last row the container has no
  // mode to set, which is found only after the form has been updated.
  const struct {
    int requested;
    int current;
    LONG group;
    bool refuseApply;
    bool containerHasMode;
    long long storedBefore;  // -1: no state word
    HRESULT result;
    std::vector<std::string> formCalls;
    // Only the mode in the low part changes while the high bits survive: 0x04000001 becomes
    // 0x04000002, and 0x02000002 becomes 0x02000001. With no word stored, a successful switch to 2
    // creates 0x00000002.
    long long stateAfter;
    // The key disappears only when mode 2 is really entered; switching back to 1 or failing on the
    // way leaves it in place.
    bool warningsKeyAfter;
  } cases[] = {
      {0, 1, 1, false, true, -1, E_INVALIDARG, {"LockCommands 10", "Refresh"}, -1, true},
      {3, 1, 1, false, true, -1, E_INVALIDARG, {"LockCommands 10", "Refresh"}, -1, true},
      {2, 2, 1, false, true, -1, S_FALSE, {"LockCommands 10", "Refresh"}, -1, true},
      {2, 1, 2, false, true, -1, E_ACCESSDENIED, {"LockCommands 10", "Refresh"}, -1, true},
      {2, 1, 1, true, true, -1, S_FALSE, {"LockCommands 10", "Refresh", "ApplyPages"}, -1, true},
      {2, 1, 1, false, true, -1, S_OK,
       {"LockCommands 10", "Refresh", "ApplyPages", "SetTreeList 0", "TreeFrameEvent 9"}, 0x00000002, false},
      {2, 1, 1, false, true, 0x04000001, S_OK,
       {"LockCommands 10", "Refresh", "ApplyPages", "SetTreeList 0", "TreeFrameEvent 9"}, 0x04000002, false},
      {1, 2, 2, false, true, 0x02000002, S_OK,
       {"LockCommands 10", "Refresh", "ApplyPages", "SetTreeList 0", "TreeFrameEvent 9"}, 0x02000001, true},
      {1, 3, 1, false, true, -1, S_OK, {"LockCommands 10", "Refresh", "ApplyPages", "SwitchGraphicsMode"}, -1, true},
      {1, 2, 1, false, false, -1, E_NOINTERFACE,
       {"LockCommands 10", "Refresh", "ApplyPages", "SetTreeList 0", "TreeFrameEvent 9"}, -1, true},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(row++));
    SetUp();
    const std::u16string warnings = qx::fw::WorkKeyName() + u"\\EditorWarningsOff\\Page";
    // Created again for each row, since a successful switch to mode 2 deletes it. The subkey Page
    // makes sure that a key with children is removed too.
    tovik_win32::TRegKey(HKEY_CURRENT_USER, warnings.c_str(), KEY_ALL_ACCESS, true);
    host->group = c.group;
    startMode = c.current;
    container->refuseMode(!c.containerHasMode);
    if (c.storedBefore >= 0) {
      // The word is put in place before start(), as if an earlier session had left it behind.
      qx::ComPtr<IIntScalar> s;
      ASSERT_EQ(CoCreateInstance(CLSID_IntScalar, nullptr, CLSCTX_INPROC_SERVER, IID_IIntScalar, s.put_void()), S_OK);
      s->SetValue(static_cast<ULONG>(c.storedBefore));
      storage->SetUserProp(0, 0, CLSID_IntScalar, s.get());
    }
    start();
    // The form exists only after start(), so its answer cannot be set any earlier; the calls made
    // during the start are then cleared away.
    form->applyAnswer = c.refuseApply ? E_FAIL : S_OK;
    formLog.clear();
    actions->log.clear();
    EXPECT_EQ(module->SetContainerMode(c.requested), c.result);
    EXPECT_EQ(formLog, c.formCalls);
    EXPECT_EQ(stateWord(), c.stateAfter);
    EXPECT_EQ(userKeyExists(u"EditorWarningsOff"), c.warningsKeyAfter);
    // Mode 3 is left out because that row hands the change to SwitchGraphicsMode, which the fake
    // form logs.
    if (c.result == S_OK && c.current != 3) {
      EXPECT_EQ(form->m_nMode, c.requested);
      EXPECT_EQ(container->modesSet().back(), static_cast<DWORD>(c.requested));
    }
    module->BeforeDestroy();
    module.reset();
    TearDown();
  }
}

TEST_F(TreoModule, UpdateModeActionsChecksTheItemsAndSetsTheModeField) {
  // Must precede start(): only with "Yes" is RT_MODE among the pushed actions that the mode change
  // then enables and disables.
  setIsRT(u"Yes");
  start();
  auto menu = qx::makeObject<treotest::MenuItem>(u"Configuration");
  auto drop = qx::makeObject<treotest::MenuItem>(u"Configuration (drop)");
  // An action can have several items, kept here under its name and a number from 1. Both get the
  // same flags, but the status field takes its caption from the first, which is why the two
  // captions differ.
  actions->items[{u"CONFIG", 1}] = menu;
  actions->items[{u"CONFIG", 2}] = drop;
  actions->log.clear();
  treotest::Field* field = common->fields[u"STATUS_MODE"].get();
  field->log.clear();
  EXPECT_EQ(module->UpdateModeActions(2), S_OK);
  EXPECT_EQ(actions->log, (std::vector<std::string>{"disable RT_MODE", "disable GRAPH_VIEW", "disable CREATE_FROM_ARCHIVE",
                                                    "enable CONFIG", "enable LOGON", "enable CREATE"}));
  EXPECT_EQ(menu->flags, 6);
  EXPECT_EQ(drop->flags, 6);
  EXPECT_EQ(field->log, (std::vector<std::string>{"caption Configuration", "hint Configuration",
                                                  "glyph zeltrsrc,BITMAP_MODE_CONFIG_S"}));

  actions->log.clear();
  field->log.clear();
  EXPECT_EQ(module->UpdateModeActions(1), S_OK);  // no items of ANALYSIS: only the picture
  // Analysis mirrors configuration: the three actions that mode 2 disabled come back and CREATE
  // goes. CONFIG and LOGON stay enabled in both modes.
  EXPECT_EQ(actions->log, (std::vector<std::string>{"enable RT_MODE", "enable GRAPH_VIEW", "enable CREATE_FROM_ARCHIVE",
                                                    "enable CONFIG", "enable LOGON", "disable CREATE"}));
  EXPECT_EQ(field->log, (std::vector<std::string>{"glyph zeltrsrc,BITMAP_MODE_ANALYSIS_S"}));
  field->log.clear();
  EXPECT_EQ(module->UpdateModeActions(3), S_OK);
  EXPECT_EQ(module->UpdateModeActions(4), S_OK);
  // Modes 3 and 4 are valid for the display although SetContainerMode refuses 3. Mode 5 is refused
  // before the field is touched, so the log below holds just two pictures.
  EXPECT_EQ(module->UpdateModeActions(5), E_INVALIDARG);
  EXPECT_EQ(field->log, (std::vector<std::string>{"glyph zeltrsrc,BITMAP_MODE_COMPARISON_S",
                                                  "glyph zeltrsrc,BITMAP_MODE_RT_S"}));
}

TEST_F(TreoModule, ConfigStaysDisabledOutsideTheConfigurationGroup) {
  host->group = 3;
  start();
  // The nine entries of a normal start shift here: positions 0 to 6 run from TREE_SHOW to ANALYSIS
  // as usual, position 7 pushes CONFIG, and the extra disable at 8 moves GRAPH_VIEW to 9.
  const std::vector<std::string> pushes(actions->log.begin() + 7, actions->log.begin() + 10);
  EXPECT_EQ(pushes, (std::vector<std::string>{"push CONFIG", "disable CONFIG", "push GRAPH_VIEW"}));
  actions->log.clear();
  module->UpdateModeActions(1);
  // Position 3 follows RT_MODE, GRAPH_VIEW and CREATE_FROM_ARCHIVE; every mode update settles
  // CONFIG anew, so it must ask for the group each time and not just at start.
  EXPECT_EQ(actions->log[3], "disable CONFIG");
  EXPECT_FALSE(module->MayConfigure());
}

TEST_F(TreoModule, OnEventDispatch) {
  start();
  // With analysis already current, the ANALYSIS row below runs into the early end of
  // SetContainerMode and logs only its first two calls.
  form->m_nMode = 1;
  const struct {
    const char16_t* action;
    bool menu;  // sent by a menu item rather than a button
    std::vector<std::string> calls;
  } cases[] = {
      {u"TREE_SHOW", false, {"ShowTree 1"}},
      {u"TREE_HIDE", true, {"ShowTree 0"}},
      {u"RT_MODE", false, {"btnRTModeClick"}},
      {u"GRAPH_VIEW", false, {"SwitchGraphicsMode"}},
      {u"HELP_ABOUT", true, {"ShowAbout"}},
      {u"HELP_USE", false, {"ShowHelp"}},
      {u"SHOW_LOG", false, {"ShowEventLog"}},
      {u"SAVE_AS_ARCHIVE", false, {"ExportInspections"}},
      {u"CREATE_FROM_ARCHIVE", false, {"btnInsertContainerData"}},
      {u"CALC_BAND", false, {"CalcBand"}},
      {u"CAPTURE_WINDOW", false, {"CaptureWindow"}},
      {u"PRINT_SCREEN", false, {"PrintScreen"}},
      {u"EDIT", false, {"btnText"}},
      {u"REFRESH", false, {"RefreshPages"}},
      {u"SETTINGS_METRICS", true, {"ConfigureSystemOfUnits"}},
      {u"ANALYSIS", false, {"LockCommands 10", "Refresh"}},  // already in analysis mode
      {u"REGIME", false, {}},
      {u"FLUSH", false, {}},
      {u"UNDO", false, {}},
      {u"UNKNOWN", false, {}},
  };
  IUserEventHandler* h = module->Handler();
  for (const auto& c : cases) {
    SCOPED_TRACE(u8(c.action));
    formLog.clear();
    // The sender must hold a reference of its own, because the holder returned by create() is gone
    // at the end of the statement.
    qx::ComPtr<IUnknown> sender;
    if (c.menu)
      sender = qx::ComPtr<IUnknown>(static_cast<IUserMenuItem*>(qx::fakes::FakeUserMenuItem::create(c.action).get()));
    else
      sender = qx::ComPtr<IUnknown>(static_cast<IUserButton*>(qx::fakes::FakeUserButton::create(c.action).get()));
    // The answer is S_OK for unknown names as well, so only the form's log tells whether an action
    // was carried out.
    EXPECT_EQ(h->OnEvent(sender.get(), 1, 0), S_OK);
    EXPECT_EQ(formLog, c.calls);
  }
  // GRAPH_VIEW in graphics mode does nothing.
  form->m_nMode = 3;
  formLog.clear();
  auto graph = qx::fakes::FakeUserButton::create(u"GRAPH_VIEW");
  h->OnEvent(static_cast<IUserButton*>(graph.get()), 1, 0);
  EXPECT_TRUE(formLog.empty());
  form->m_nMode = 1;

  // A double click on the event-log field opens the log only with a non-zero state.
  IUnknown* logField = static_cast<IUserStatusBarTextItem*>(common->fields[u"STATUS_EVENTLOG"].get());
  formLog.clear();
  EXPECT_EQ(h->OnEvent(logField, 4, 0), S_OK);
  EXPECT_TRUE(formLog.empty());
  // The same double click opened nothing a moment ago; the state shown by the log handler is the
  // only thing that changed.
  module->LogHandler()->ShowState(0x200);
  EXPECT_EQ(h->OnEvent(logField, 4, 0), S_OK);
  EXPECT_EQ(formLog, std::vector<std::string>{"ShowEventLog"});
  formLog.clear();
  // The event number alone is not enough: the same double click on the mode field must not open
  // the log.
  h->OnEvent(static_cast<IUserStatusBarTextItem*>(common->fields[u"STATUS_MODE"].get()), 4, 0);
  EXPECT_TRUE(formLog.empty());

  // The logon notification reopens the editor unless the pages refuse to apply.
  formLog.clear();
  EXPECT_EQ(h->OnEvent(nullptr, 0, treedesk::kLogonNotification), S_OK);
  EXPECT_EQ(formLog, (std::vector<std::string>{"ApplyPages", "FreeServer", "Init"}));
  form->applyAnswer = E_FAIL;
  formLog.clear();
  // The pages are asked first, so a refusal ends the reopening before FreeServer and the current
  // connection stays as it is.
  EXPECT_EQ(h->OnEvent(nullptr, 0, treedesk::kLogonNotification), S_FALSE);
  EXPECT_EQ(formLog, std::vector<std::string>{"ApplyPages"});
  // Put back for the rest of the test and for TearDown, where BeforeDestroy would otherwise be
  // refused.
  form->applyAnswer = S_OK;

  // OK and Apply of any page store all three pages (the interval refreshes the pages); Cancel
  // reloads them.
  for (const char16_t* page : {u"Size", u"Interv", u"Device"}) {
    for (LONG button : {USER_EVENT_PAGE_OK, USER_EVENT_PAGE_APPLY}) {
      SCOPED_TRACE(u8(page) + " " + std::to_string(button));
      formLog.clear();
      EXPECT_EQ(h->OnEvent(static_cast<IUserPropPageItem*>(pages->page(page)), 1, button), S_OK);
      // Although all three pages are stored, there is a single refresh, whichever page and button
      // sent the event.
      EXPECT_EQ(formLog, std::vector<std::string>{"RefreshPages"});
    }
    formLog.clear();
    EXPECT_EQ(h->OnEvent(static_cast<IUserPropPageItem*>(pages->page(page)), 1, USER_EVENT_PAGE_CANCEL), S_OK);
    EXPECT_TRUE(formLog.empty());
  }
}

TEST_F(TreoModule, UnloadRefusedWhilePagesRefuse) {
  start();
  form->applyAnswer = E_FAIL;
  EXPECT_EQ(module->CanUnload(), 1);
  // BeforeDestroy asks the pages itself and does not depend on a prior CanUnload. When refused it
  // must leave the module fully usable, with its form and its actions.
  EXPECT_EQ(module->BeforeDestroy(), E_FAIL);
  EXPECT_NE(module->MainForm(), nullptr);
  // A search limited to position 0 is a prefix test: the last logged call still belongs to the
  // start, so no action has been popped.
  EXPECT_TRUE(actions->log.back().rfind("push", 0) == 0 || actions->log.back().rfind("enable", 0) == 0 ||
              actions->log.back().rfind("disable", 0) == 0);
  form->applyAnswer = S_OK;
  EXPECT_EQ(module->CanUnload(), 0);
  formLog.clear();
  EXPECT_EQ(module->BeforeDestroy(), S_OK);
  // Applying comes before freeing, because the pages need the form that Free takes down.
  EXPECT_EQ(formLog, (std::vector<std::string>{"ApplyPages", "Free"}));
  EXPECT_EQ(module->MainForm(), nullptr);
  // A click that arrives after the module went does nothing.
  IUserEventHandler* h = module->Handler();
  // This extra reference lets the handler outlive the module, as it does when the shell still
  // holds it. It must be paired with the Release at the end.
  h->AddRef();
  module.reset();
  auto button = qx::fakes::FakeUserButton::create(u"TREE_SHOW");
  EXPECT_EQ(h->OnEvent(static_cast<IUserButton*>(button.get()), 1, 0), S_OK);
  h->Release();
}

TEST_F(TreoModule, WriteBackReplacesTheTwoSettingsAndKeepsTheRest) {
  // start() passes no shell window, so there is no configuration file to look beside and a
  // relative path is resolved against the current folder.
  const std::string cwd = std::filesystem::current_path().string();
  const struct {
    std::u16string data;
    std::string want;
    // The number of non-fatal error boxes expected at start, one for each of the two settings that
    // is absent.
    size_t boxes;
  } cases[] = {
      {u"\"RESDLL\"=\"zeltrsrc\"\r\n\"CREATE_FILE\"=\"sub/../structs.txt\"\r\n\"EXTRA\"=\"kept\"\r\n",
       "\"RESDLL\"=\"zeltrsrc\"\r\n\"CREATE_FILE\"=\"" + cwd + "/structs.txt\"\r\n\"EXTRA\"=\"kept\"\r\n", 0},
      // No CREATE_FILE: its box, and none is made up from the current directory.
      {u"\"RESDLL\"=\"lib\"\r\n", "\"RESDLL\"=\"lib\"\r\n", 1},
      // No RESDLL: its box, and it is written back empty.
      {u"\"CREATE_FILE\"=\"/abs/s.txt\"\r\n", "\"RESDLL\"=\"\"\r\n\"CREATE_FILE\"=\"/abs/s.txt\"\r\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    SetUp();
    host->data = c.data;
    start();
    EXPECT_EQ(boxes.size(), c.boxes);
    for (const Box& b : boxes) EXPECT_FALSE(b.fatal);
    ASSERT_EQ(module->BeforeDestroy(), S_OK);
    // The two settings come first and the other entries follow unchanged. The path is written back
    // absolute and tidied, so sub/../structs.txt ends up as structs.txt directly under the current
    // folder.
    EXPECT_EQ(u8(host->stored.c_str()), c.want);
    module.reset();
    TearDown();
  }
}

// An action the module pushes and the action module does not know ends the program: every name
// the module uses, in either language, with and without the real-time viewer and in both modes,
// has its record in the delivered action configuration and its place in the action module's list.
TEST_F(TreoModule, EveryActionItUsesIsInTheDeliveredConfiguration) {
  const treotest::DeliveredConfig delivered = treotest::DeliveredConfig::Read();
  // An unreadable or empty configuration stops the test here, before it would report every single
  // action as unknown.
  ASSERT_FALSE(delivered.captions.empty());
  std::set<std::string> used;
  for (const DWORD lang : {1033u, 1049u})
    for (const char16_t* isRT : {u"Yes", u""}) {
      SetUp();
      // SetUp puts the language back to 1049, so the choice has to be made after it and before
      // start().
      setTreoLanguage(lang);
      setIsRT(isRT);
      start();
      // The editor starts in mode 1, so going to 2 and back are two real switches, and the actions
      // touched only by a mode change, such as CREATE, enter the log.
      EXPECT_EQ(module->SetContainerMode(2), S_OK);
      EXPECT_EQ(module->SetContainerMode(1), S_OK);
      // The name is what follows the first space: "push EDIT" gives EDIT. Collecting has to happen
      // before unloading, since an entry like "pop UNDO 19" would give "UNDO 19".
      for (const std::string& call : actions->log) used.insert(call.substr(call.find(' ') + 1));
      module->BeforeDestroy();
      module.reset();
      TearDown();
    }
  // These names appear only under certain settings or modes; finding them proves that the loops
  // above really reached those branches and the check below is not hollow.
  for (const char* name : {"RT_MODE", "SEPARATOR51", "SETTINGS_METRICS", "LOGON", "CREATE"})
    EXPECT_EQ(used.count(name), 1u) << name << " is among the module's calls";
  for (const std::string& name : used) {
    SCOPED_TRACE(name);
    const std::u16string n = qx::toUtf16(name);
    EXPECT_EQ(delivered.captions.count(n), 1u) << "no record in Actions.cfg";
    EXPECT_TRUE(delivered.IsListed(n)) << "not in the action module's ACTIONS";
  }
  // The mode's main-menu entry names the mode in the status bar.
  for (const char16_t* mode : {u"ANALYSIS", u"CONFIG", u"GRAPH_VIEW", u"RT_MODE"})
    EXPECT_EQ(delivered.menuParent.count(mode), 1u) << u8(mode);
}

// The shell may be started from any folder: a relative structures file is found beside the
// shell's configuration file (the property of the host form), never in the current folder.
TEST_F(TreoModule, ARelativeCreateFileIsTakenBesideTheShellsConfigurationFile) {
  const std::filesystem::path dir = qx::test::makeTempDir("treoconfig");
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::copy_file(qx::test::sourceDir() / "treeeditor/TreeDesk/tests/data/creation_structures.txt",
                             dir / "sub" / "structs.txt");
  // If the test ran from the target folder, a lookup in the current folder would succeed too and
  // prove nothing.
  ASSERT_NE(std::filesystem::current_path(), dir / "sub");
  const struct {
    std::u16string given;
    std::filesystem::path want;
  } cases[] = {
      {u"sub/structs.txt", dir / "sub" / "structs.txt"},
      {u"./sub/../sub/structs.txt", dir / "sub" / "structs.txt"},
      {qx::toUtf16((dir / "sub" / "structs.txt").string()), dir / "sub" / "structs.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qx::toUtf8(c.given));
    SetUp();
    // Declared inside the loop body, so the window outlives the module, which is reset before the
    // end of each row.
    QWidget shell;
    // Only the folder part of this path matters; the test creates no Properties.cfg.
    shell.setProperty(qx::kConfigFileProperty, QString::fromStdString((dir / "Properties.cfg").string()));
    host->data = u"\"RESDLL\"=\"zeltrsrc\"\r\n\"CREATE_FILE\"=\"" + c.given + u"\"\r\n";
    // start() is not used here because it hands over no window, and the window's property is what
    // carries the path.
    module = qx::ComPtr<UserTreo>::attach(new UserTreo());
    host->AddRef();
    ASSERT_EQ(module->AfterCreate(&shell, host.get()), S_OK);
    EXPECT_EQ(module->CreateFileName(), c.want.u16string());
    const TCreateStructList* rules = nullptr;
    // S_OK shows that the file was found and read, not merely that its name was put together
    // correctly.
    EXPECT_EQ(module->AllClassesProp()->GetClassStruct(&treedesk::cls::kTreePlant, 0, &rules), S_OK);
    ASSERT_EQ(module->BeforeDestroy(), S_OK);
    // The resolved path is what gets stored, so a setting given as relative comes back absolute.
    EXPECT_NE(u8(host->stored.c_str()).find("\"CREATE_FILE\"=\"" + c.want.string() + "\""), std::string::npos);
    module.reset();
    TearDown();
  }
}

TEST_F(TreoModule, SettingsNeverReadAreHandedBackAsTheyCame) {
  host->data = u"\"RESDLL\"=\"zeltrsrc\"\r\n\"OTHER\"=\"x\"\r\n";
  module = qx::ComPtr<UserTreo>::attach(new UserTreo());
  host->AddRef();
  // The qualified call runs the base class's step alone, so the settings text is received but
  // never taken apart. Unloading must then return it untouched and not write a text rebuilt from
  // empty settings.
  ASSERT_EQ(module->BaseModule::AfterCreate(nullptr, host.get()), S_OK);  // no Create
  ASSERT_EQ(module->BeforeDestroy(), S_OK);
  EXPECT_EQ(host->stored, host->data);
  module.reset();
}

TEST_F(TreoModule, ScaleChangeResizesTheTreePanel) {
  start();
  formLog.clear();
  // The panel is scaled by the ratio of the new size to the old one. Biggest takes 200 at 100
  // percent to 300 at 150; Big then gives 300 * 125 / 150 = 250, and not 375 as it would if the
  // steps were multiplied.
  form->width = 200;
  treedesk::TSizeConfigPro& size = module->SizeConfig();
  ASSERT_NE(size.Form(), nullptr);
  size.Form()->Check(treedesk::SizeChoice::Biggest);
  module->OperatePropPageSize(true);
  EXPECT_EQ(form->width, 300);
  size.Form()->Check(treedesk::SizeChoice::Big);
  module->OperatePropPageSize(true);
  EXPECT_EQ(form->width, 250);
  DWORD stored = 0;
  tovik_win32::TRegKey key;
  ASSERT_EQ(OpenUserInterfaceRegistry(KEY_READ, key), S_OK);
  ASSERT_TRUE(key.GetDword(u"ScalePercent", stored));
  EXPECT_EQ(stored, 125u);
}

TEST_F(TreoModule, AFailedSettingsStoreIsToldAndAnsweredSoTheSheetKeepsThePages) {
  start();
  IUserEventHandler* h = module->Handler();
  IUnknown* page = static_cast<IUserPropPageItem*>(pages->page(u"Device"));
  std::vector<std::string> told;  // the texts of each box, joined
  // The handler for the box is set up before the event, because OnEvent returns only after the
  // modal box is closed. The callback notes the texts and rejects the dialog, without which the
  // test would hang.
  const auto press = [&](LONG button) {
    qx::test::whenModal([&](QWidget* box) {
      std::string texts;
      for (const std::string& t : qx::test::shownTexts(box)) texts += t + "|";
      told.push_back(texts);
      static_cast<QDialog*>(box)->reject();
    });
    return h->OnEvent(page, 1, button);
  };
  const auto toldText = [](HRESULT hr) { return qx::toUtf8(std::u16string(FormatHResultText(hr).view())); };

  // The view interval has nowhere to go in a container without a plants root.
  auto bare = qx::fakes::FakeContainer::create();
  // A container without a plants root has no place for the interval, so the store fails although
  // the button came from the Device page: any page stores all three.
  form->pContainer = bare.get();
  for (LONG button : {USER_EVENT_PAGE_OK, USER_EVENT_PAGE_APPLY}) {
    SCOPED_TRACE(button);
    told.clear();
    formLog.clear();
    EXPECT_EQ(press(button), E_ABORT);  // told: the sheet adds no box of its own
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(toldText(E_INTERV_NO_PLANTS_ROOT)), std::string::npos) << told[0];
    EXPECT_TRUE(formLog.empty());  // nothing changed, nothing refreshed
  }
  // The good container returns, so that the next failure can come from the registry alone.
  form->pContainer = container.get();

  // A registry that cannot grow, as on a full disk: the size choice is not written.
  DWORD before = 0;
  {
    tovik_win32::TRegKey key;
    ASSERT_EQ(OpenUserInterfaceRegistry(KEY_READ, key), S_OK);
    key.GetDword(u"ScalePercent", before);
  }
  // The choice must differ from the stored one, or there would be nothing to write: a stored 150
  // selects Big, anything else Biggest.
  module->SizeConfig().Form()->Check(before == 150 ? treedesk::SizeChoice::Big : treedesk::SizeChoice::Biggest);
  told.clear();
  HRESULT stored = S_OK;
  {
    // The limit holds only within this block; the registry reads below and the unloading run
    // without it.
    qx::test::FileSizeLimit full(1);
    EXPECT_EQ(press(USER_EVENT_PAGE_OK), E_ABORT);
    // Storing again under the same limit yields the failure code, whose text is then compared with
    // what the box showed, as OnEvent itself answers only E_ABORT.
    stored = module->SizeConfig().Store();  // the failure the box told
  }
  EXPECT_TRUE(FAILED(stored));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find(toldText(stored)), std::string::npos) << told[0];
  DWORD after = 0;
  tovik_win32::TRegKey key;
  ASSERT_EQ(OpenUserInterfaceRegistry(KEY_READ, key), S_OK);
  key.GetDword(u"ScalePercent", after);
  // A failed store must not leave the new percentage behind. If no value existed, both readings
  // stay 0.
  EXPECT_EQ(after, before);
}

}  // namespace
