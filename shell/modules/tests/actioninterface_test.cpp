// The action interface of the action configuration module on the real tool bar and main menu
// modules of an offscreen main form: handler stacks with their cookies, hints and handlers on
// every item, the flag operations, item look-ups, clicks, drop-down menus and glyphs, and the
// settings written back at unload.
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <filesystem>

#include "actionconfig.h"
#include "bars_fixture.h"
#include "modules_site.h"
#include "qxutilcls/textcoder.h"
#include "toolbarmodule.h"
#include "toolbarsetup.h"

namespace qx::shell::bars_test {
namespace {

// The hint and handler of one item, as "hint@handler" (handler "-" when none).
struct ItemState {
  std::u16string hint;
  IUserEventHandler* handler = nullptr;
  LONG flags = 0;
};

class ActionInterfaceTest : public BarsTest {
 protected:
  void SetUp() override {
    BarsTest::SetUp();
    toolBar_ = hostToolBarAndMenu(*modules_);
    dir_ = qx::test::makeTempDir("actioniface");
  }
  void TearDown() override {
    // As the host does: BeforeDestroy before the release (the drop-down entries let go of it).
    if (config_ && !config_->Closing()) config_->BeforeDestroy();
    if (config_) config_->NondelegatingRelease();
    config_ = nullptr;
    if (toolBar_) toolBar_->NondelegatingRelease();
    toolBar_ = nullptr;
    BarsTest::TearDown();
  }

  // The module over a DATA text, with the actions A (button, menu entry, drop-down entry under
  // B), B (button, menu entry), C (drop-down entry under A) and D (no item).
  void Build(const std::string& data = "", bool withToolBar = true) {
    if (!withToolBar) modules_->modules.erase(u"TOOLBAR");
    config_ = new UserActionConfig(nullptr);
    auto* host = new UserHostMain("CONFIG_ACTION", "x", configWith("CONFIG_ACTION", data), modules_);
    ASSERT_EQ(config_->AfterCreate(form_.get(), host), S_OK);
    traces_.clear();  // the set-up reports the settings and files the DATA text lacks
    ASSERT_EQ(config_->LockShellModules(), S_OK);
    ASSERT_EQ(config_->MakeSetupForms((dir_ / "actions.cfg").string()), S_OK);
    TToolBarSetupForm* setup = config_->SetupForm();
    TListsConfig& list = config_->ActionList();
    for (const char* name : {"A", "B", "C", "D"}) {
      ActionStruct a;
      a.bfVisible = a.bfEnabled = a.mfVisible = a.mfEnabled = true;
      a.Visible = a.Enabled = true;
      ASSERT_TRUE(list.ListInsert(name, a));
    }
    list.Panels->Add(u"Main", 0);
    setup->AddPanelPage("Main", "Main");
    setup->AddMenuPage("Main menu");
    list.CurrentList = list.Panels->Find(u"Main");
    if (withToolBar) {
      static_cast<IUserToolBar*>(toolBar_)->SetCurrentPanel(u"Main");
      QTreeWidgetItem* a = setup->AddEnableAction("A", "A", nullptr, 0, "");
      QTreeWidgetItem* b = setup->AddEnableAction("B", "B", nullptr, 1, "");
      setup->AddEnableAction("C", "C", a, 0, "");
      setup->AddEnableAction("A", "A", b, 0, "");
    }
    setup->PageMode = 1;
    setup->AddEnableAction("A", "A", nullptr, 0, "");
    setup->AddEnableAction("B", "B", nullptr, 1, "");
    setup->PageMode = 0;
  }
  IUserAction* actions() const { return static_cast<IUserAction*>(config_); }
  // The item of that kind (1 menu entry, 2 drop-down entry, 3 button), or null.
  qx::ComPtr<IUserControlCreator> Item(const char16_t* name, LONG kind) {
    qx::ComPtr<IUserControlCreator> item;
    actions()->GetActionItem(name, IID_IUserControlCreator, kind, item.put_void());
    return item;
  }
  ItemState State(const char16_t* name, LONG kind) {
    ItemState s;
    qx::ComPtr<IUserControlCreator> item = Item(name, kind);
    if (!item) return s;
    WSTRING_tag t{};
    item->GetHint(&t);
    s.hint = TakeText(t);
    item->GetEventHandler(&s.handler);
    item->GetFlags(&s.flags);
    return s;
  }

  UserToolBar* toolBar_ = nullptr;
  UserActionConfig* config_ = nullptr;
  std::shared_ptr<qx::shell::modules_test::NamedModulesSite> modules_ =
      std::make_shared<qx::shell::modules_test::NamedModulesSite>();
  std::filesystem::path dir_;
};

TEST_F(ActionInterfaceTest, HandlerStacksHandCookiesAndTheTopToEveryItem) {
  Build();
  auto h0 = qx::makeObject<BarsRecorder>();
  auto h1 = qx::makeObject<BarsRecorder>();
  auto h2 = qx::makeObject<BarsRecorder>();
  IUserEventHandler* handlers[] = {h0.get(), h1.get(), h2.get()};
  const char16_t* hints[] = {u"zero|first", u"one|second", u""};
  // A step pushes handler `push` (>= 0) or pops the cookie of step `pop`; then the items show
  // the handler `top` (-1: none).
  struct Step {
    int push, pop;
    LONG cookie;
    HRESULT result;
    int top;
  };
  const std::vector<std::vector<Step>> tables = {
      // push, push, pop, pop, push, push: 0, 1, 0, 2
      {{0, -1, 0, S_OK, 0}, {1, -1, 1, S_OK, 1}, {-1, 1, 0, S_OK, 0}, {-1, 0, 0, S_OK, -1},
       {2, -1, 0, S_OK, 2}, {0, -1, 2, S_OK, 0}},
      // popping below the top changes nothing; a cookie popped twice is not found
      {{0, -1, 0, S_OK, 0}, {1, -1, 1, S_OK, 1}, {2, -1, 2, S_OK, 2}, {-1, 0, 0, S_OK, 2},
       {-1, 0, 0, S_FALSE, 2}, {-1, 2, 0, S_OK, 1}, {-1, 1, 0, S_OK, -1}},
  };
  const char16_t* names[] = {u"A", u"B"};
  for (size_t t = 0; t < tables.size(); ++t) {
    const char16_t* name = names[t];
    std::vector<LONG> cookies;
    for (size_t i = 0; i < tables[t].size(); ++i) {
      const Step& s = tables[t][i];
      SCOPED_TRACE("table " + std::to_string(t) + " step " + std::to_string(i));
      LONG cookie = -7;
      if (s.push >= 0) {
        EXPECT_EQ(actions()->PushAction(name, hints[s.push], handlers[s.push], &cookie), s.result);
        EXPECT_EQ(cookie, s.cookie);
      } else {
        EXPECT_EQ(actions()->PopAction(name, cookies[static_cast<size_t>(s.pop)]), s.result);
      }
      cookies.push_back(cookie);
      for (LONG kind : {1, 2, 3}) {
        if (!Item(name, kind)) continue;
        const ItemState st = State(name, kind);
        EXPECT_EQ(st.handler, s.top >= 0 ? handlers[s.top] : nullptr) << "kind " << kind;
        EXPECT_EQ(st.hint, s.top >= 0 ? hints[s.top] : u"") << "kind " << kind;
      }
    }
  }
  // A click of any item reaches the top handler only.
  LONG c0 = 0, c1 = 0;
  ASSERT_EQ(actions()->PushAction(u"A", u"", h0.get(), &c0), S_OK);
  ASSERT_EQ(actions()->PushAction(u"A", u"", h1.get(), &c1), S_OK);
  h0->log.clear();
  h1->log.clear();
  EXPECT_EQ(actions()->ClickAction(u"A", 3), S_OK);
  EXPECT_EQ(actions()->ClickAction(u"A", 1), S_OK);
  EXPECT_EQ(h1->log, (std::vector<std::string>{"event 1 0 A", "event 1 0 A"}));
  EXPECT_TRUE(h0->log.empty());
  EXPECT_EQ(actions()->PopAction(u"A", c1), S_OK);
  EXPECT_EQ(actions()->ClickAction(u"A", 3), S_OK);
  EXPECT_EQ(h0->log, std::vector<std::string>{"event 1 0 A"});
  EXPECT_EQ(actions()->PopAction(u"A", c0), S_OK);
  // Unknown names, in any case but their own, change nothing and show nothing.
  LONG untouched = 42;
  EXPECT_EQ(actions()->PushAction(u"a", u"", h0.get(), &untouched), S_FALSE);
  EXPECT_EQ(untouched, 42);
  EXPECT_EQ(actions()->PopAction(u"NONE", 0), S_FALSE);
  EXPECT_EQ(actions()->PopAction(nullptr, 0), S_FALSE);
  EXPECT_TRUE(traces_.empty());
}

TEST_F(ActionInterfaceTest, APusherReleasedWithoutPoppingStaysAliveUntilTheModuleGoes) {
  Build();
  struct Counted final : qx::ComObject<Counted, IUserEventHandler> {
    explicit Counted(int* gone) : gone_(gone) {}
    ~Counted() { ++*gone_; }
    HRESULT OnEvent(IUnknown*, LONG, LONG) override {
      ++clicks;
      return S_OK;
    }
    int* gone_;
    int clicks = 0;
  };
  int gone = 0;
  Counted* raw = nullptr;
  {
    auto pusher = qx::makeObject<Counted>(&gone);
    raw = pusher.get();
    LONG cookie = -1;
    ASSERT_EQ(actions()->PushAction(u"A", u"", pusher.get(), &cookie), S_OK);
  }
  // The stack's reference keeps it: the items still call a live handler.
  EXPECT_EQ(gone, 0);
  EXPECT_EQ(actions()->ClickAction(u"A", 3), S_OK);
  EXPECT_EQ(raw->clicks, 1);
  // Popped: the reference is given back with the entry.
  int gone2 = 0;
  {
    auto other = qx::makeObject<Counted>(&gone2);
    LONG cookie = -1;
    ASSERT_EQ(actions()->PushAction(u"B", u"", other.get(), &cookie), S_OK);
    ASSERT_EQ(actions()->PopAction(u"B", cookie), S_OK);
    EXPECT_EQ(gone2, 0);
  }
  EXPECT_EQ(gone2, 1);
  // The module gives the rest back when it goes; the items no longer point at the handler.
  qx::ComPtr<IUserControlCreator> button = Item(u"A", 3);
  config_->BeforeDestroy();
  config_->NondelegatingRelease();
  config_ = nullptr;
  EXPECT_EQ(gone, 1);
  IUserEventHandler* left = nullptr;
  button->GetEventHandler(&left);
  EXPECT_EQ(left, nullptr);
}

TEST_F(ActionInterfaceTest, FlagOperationsRewriteEveryItem) {
  Build();
  struct Case {
    const char16_t* name;
    int items;
  };
  const Case cases[] = {{u"D", 0}, {u"C", 1}, {u"B", 2}, {u"A", 3}};
  using Op = HRESULT (IUserAction::*)(LPCWSTR);
  struct OpCase {
    Op op;
    LONG set, clear;
    const char* what;
  };
  const OpCase ops[] = {{&IUserAction::DisableAction, 0, 2, "disable"},
                        {&IUserAction::DisableAction, 0, 2, "disable again"},
                        {&IUserAction::HideAction, 0, 1, "hide"},
                        {&IUserAction::EnableAction, 2, 0, "enable"},
                        {&IUserAction::ShowAction, 1, 0, "show"},
                        {&IUserAction::ShowAction, 1, 0, "show again"}};
  for (const Case& c : cases) {
    int count = 0;
    for (LONG kind : {1, 2, 3}) count += Item(c.name, kind) ? 1 : 0;
    ASSERT_EQ(count, c.items) << QString::fromStdU16String(c.name).toStdString();
    for (const OpCase& o : ops) {
      SCOPED_TRACE(QString::fromStdU16String(c.name).toStdString() + " " + o.what);
      std::vector<LONG> before;
      for (LONG kind : {1, 2, 3}) before.push_back(State(c.name, kind).flags);
      EXPECT_EQ((actions()->*o.op)(c.name), c.items ? S_OK : S_FALSE);
      for (LONG kind : {1, 2, 3}) {
        if (!Item(c.name, kind)) continue;
        EXPECT_EQ(State(c.name, kind).flags, (before[static_cast<size_t>(kind - 1)] | o.set) & ~o.clear);
      }
    }
    // The record keeps the state: shown and enabled again, a click goes through.
    ListItemConfig e;
    ASSERT_TRUE(config_->ActionList().GetListItem(NarrowOf(c.name), e));
    EXPECT_TRUE(e.ListItem.Visible && e.ListItem.Enabled);
  }
  // An action without items still keeps its flags.
  EXPECT_EQ(actions()->DisableAction(u"D"), S_FALSE);
  ListItemConfig d;
  ASSERT_TRUE(config_->ActionList().GetListItem("D", d));
  EXPECT_FALSE(d.ListItem.Enabled);
  EXPECT_EQ(actions()->EnableAction(u"a"), S_FALSE);  // names are case-sensitive
  EXPECT_EQ(actions()->EnableAction(nullptr), S_FALSE);

  // Hidden or disabled: no click.
  auto h = qx::makeObject<BarsRecorder>();
  LONG cookie = 0;
  ASSERT_EQ(actions()->PushAction(u"A", u"", h.get(), &cookie), S_OK);
  EXPECT_EQ(actions()->HideAction(u"A"), S_OK);
  EXPECT_EQ(actions()->ClickAction(u"A", 3), S_FALSE);
  EXPECT_EQ(actions()->ShowAction(u"A"), S_OK);
  EXPECT_EQ(actions()->DisableAction(u"A"), S_OK);
  EXPECT_EQ(actions()->ClickAction(u"A", 3), S_FALSE);
  EXPECT_EQ(actions()->EnableAction(u"A"), S_OK);
  EXPECT_TRUE(h->log.empty());
  EXPECT_EQ(actions()->ClickAction(u"A", 3), S_OK);
  EXPECT_EQ(actions()->ClickAction(u"C", 3), S_OK);  // no button: nothing to click
  EXPECT_EQ(actions()->ClickAction(u"A", 0), S_OK);
  EXPECT_EQ(h->log.size(), 1u);

  // Closing: the flags stay, GetActionItem fails, only PopAction changes the stack.
  const LONG flagsBefore = State(u"A", 3).flags;
  ASSERT_EQ(config_->BeforeDestroy(), S_OK);
  for (Op op : {&IUserAction::EnableAction, &IUserAction::DisableAction, &IUserAction::ShowAction,
                &IUserAction::HideAction})
    EXPECT_EQ((actions()->*op)(u"A"), S_OK);
  qx::ComPtr<IUnknown> item;
  EXPECT_EQ(actions()->GetActionItem(u"A", IID_IUnknown, 3, item.put_void()), E_FAIL);
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(actions()->ShowPanel(u"Main"), S_OK);
  EXPECT_EQ(actions()->CopyActionGlyph(u"A", u"B"), S_OK);
  EXPECT_EQ(actions()->PopAction(u"A", cookie), S_OK);
  EXPECT_EQ(actions()->PopAction(u"A", cookie), S_FALSE);
  ListItemConfig a;
  ASSERT_TRUE(config_->ActionList().GetListItem("A", a));
  LONG flagsAfter = 0;
  a.Button->GetFlags(&flagsAfter);
  EXPECT_EQ(flagsAfter, flagsBefore);
  EXPECT_TRUE(traces_.empty());
}

TEST_F(ActionInterfaceTest, ItemsPanelsDropDownsAndGlyphs) {
  Build();
  qx::ComPtr<IUnknown> item;
  for (LONG kind : {0, 4, -1}) {
    EXPECT_EQ(actions()->GetActionItem(u"A", IID_IUnknown, kind, item.put_void()), S_FALSE);
    EXPECT_EQ(item, nullptr);
  }
  EXPECT_EQ(actions()->GetActionItem(u"B", IID_IUserMenuItem, 2, item.put_void()), S_FALSE);  // none
  EXPECT_EQ(actions()->GetActionItem(u"A", IID_IUserMenuItem, 3, item.put_void()), S_FALSE);  // a button
  EXPECT_EQ(actions()->GetActionItem(u"A", IID_IUserButton, 3, item.put_void()), S_OK);
  EXPECT_NE(item, nullptr);
  EXPECT_EQ(actions()->GetActionItem(u"A", IID_IUnknown, 3, nullptr), E_POINTER);

  // Panels through the tool bar module.
  QToolBar* bar = toolBar_->Panels().FindToolBar("Main");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(actions()->ShowPanel(u"Main"), S_OK);
  EXPECT_FALSE(bar->isHidden());
  EXPECT_EQ(actions()->HidePanel(u"Main"), S_OK);
  EXPECT_TRUE(bar->isHidden());
  EXPECT_EQ(actions()->ShowPanel(u"Nowhere"), S_FALSE);

  // The whole glyph text reaches the target's button, however long.
  const std::u16string longGlyph = u"QxBarsGlyphs.dll,ON,OFF," + std::u16string(400, u'x');
  qx::ComPtr<IUserButton> b;
  ASSERT_EQ(actions()->GetActionItem(u"B", IID_IUserButton, 3, b.put_void()), S_OK);
  ASSERT_EQ(b->SetGlyph(longGlyph.c_str()), S_OK);
  EXPECT_EQ(actions()->CopyActionGlyph(u"A", u"B"), S_OK);
  qx::ComPtr<IUserButton> a;
  ASSERT_EQ(actions()->GetActionItem(u"A", IID_IUserButton, 3, a.put_void()), S_OK);
  WSTRING_tag t{};
  ASSERT_EQ(a->GetGlyph(&t), S_OK);
  EXPECT_EQ(TakeText(t), longGlyph);
  // Without a button the source's configured glyph is taken.
  config_->ActionList().Find("C")->ListItem.BtnGlyph = "QxBarsGlyphs.dll,OFF,OFF,OFF";
  EXPECT_EQ(actions()->CopyActionGlyph(u"A", u"C"), S_OK);
  ASSERT_EQ(a->GetGlyph(&t), S_OK);
  EXPECT_EQ(TakeText(t), u"QxBarsGlyphs.dll,OFF,OFF,OFF");
  EXPECT_EQ(actions()->CopyActionGlyph(u"A", u"NONE"), S_FALSE);
  // The long hot picture's name is no picture of the library: each button says so once.
  EXPECT_EQ(traces_.size(), 2u);
  traces_.clear();

  // A drop-down menu goes into every item of the action; null clears.
  QMenu source;
  source.addAction("One");
  source.addAction("Two");
  EXPECT_EQ(actions()->SetActionDropDown(u"B", &source), S_OK);
  // The button's drop-down menu now holds the copies.
  QToolButton* bButton = nullptr;
  for (QAction* act : bar->actions())
    if (auto* tb = qobject_cast<QToolButton*>(bar->widgetForAction(act)); tb && tb->text() == "B") bButton = tb;
  ASSERT_NE(bButton, nullptr);
  ASSERT_NE(bButton->menu(), nullptr);
  QStringList texts;
  for (QAction* act : bButton->menu()->actions()) texts << act->text();
  EXPECT_EQ(texts, (QStringList{"One", "Two"}));
  EXPECT_EQ(actions()->SetActionDropDown(u"NONE", &source), S_FALSE);
  EXPECT_EQ(traces_, std::vector<std::string>{});
}

// The DATA text handed back at unload, compared whole.
TEST_F(ActionInterfaceTest, SettingsWrittenBackAtUnload) {
  struct Case {
    bool fromCache;
    const char* developer;
    bool toolBar;
    bool written;
  };
  const Case cases[] = {{false, "", true, true},
                        {true, "", true, false},
                        {true, "quartz", true, true},
                        {false, "Quartz", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.developer) + (c.fromCache ? " cache" : " texts") + (c.toolBar ? "" : " no tool bar"));
    const std::string data = "         \"RESDLL\"=\"\"\r\n         \"DEVELOPER\"=\"" + std::string(c.developer) +
                             "\"\r\n         \"OTHER\"=\"kept only when not written\"\r\n";
    Build(data, c.toolBar);
    config_->ApplyDeveloperSetting(WideOf(c.developer));
    config_->SetBuiltFromCache(c.fromCache);
    config_->SetStructFile((dir_ / "struct.cfg").string());
    const std::u16string given = config_->ConfigText().c_str();
    ASSERT_EQ(config_->BeforeDestroy(), S_OK);
    const std::u16string back = config_->ConfigText().c_str();
    if (!c.written) {
      EXPECT_EQ(back, given);
    } else {
      const std::string expected = "\"RESDLL\"=\"\"\r\n\"CONF_FILE\"=\"" + (dir_ / "actions.cfg").string() +
                                   "\"\r\n\"STRUCT_FILE\"=\"" + (dir_ / "struct.cfg").string() +
                                   "\"\r\n\"DEVELOPER\"=\"" + c.developer +
                                   "\"\r\n\"ACTIONS\"={\r\n   \"A\"=\"\"\r\n   \"B\"=\"\"\r\n   \"C\"=\"\"\r\n"
                                   "   \"D\"=\"\"\r\n}\r\n";
      EXPECT_EQ(NarrowOf(back), expected);
    }
    // The modules it held are given back; the buttons are gone from the tool bar.
    EXPECT_EQ(toolBar_->ModuleReferenceCount(), 0);
    EXPECT_EQ(menu_->ModuleReferenceCount(), 0);
    QToolBar* bar = toolBar_->Panels().FindToolBar("Main");
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->actions().isEmpty());
    config_->NondelegatingRelease();
    config_ = nullptr;
    modules_->modules[u"TOOLBAR"] = static_cast<IUserToolBar*>(toolBar_);
  }
  EXPECT_TRUE(traces_.empty());
}

TEST_F(ActionInterfaceTest, AddActionAppendsAMissingRecordOnce) {
  Build();
  const auto file = dir_ / "actions.cfg";
  { std::ofstream(file, std::ios::binary) << "\"OLD\"={\r\n   \"CAPTION\"=int: 3\r\n}\r\n"; }
  auto read = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = read();
  EXPECT_EQ(actions()->AddAction(u"OLD"), S_OK);
  EXPECT_EQ(read(), before);
  EXPECT_EQ(actions()->AddAction(u"NEW"), S_OK);
  const std::string after = read();
  EXPECT_EQ(after.rfind(before, 0), 0u);
  EXPECT_NE(after.find("\"NEW\"={"), std::string::npos);
  EXPECT_EQ(actions()->AddAction(u"NEW"), S_OK);
  EXPECT_EQ(read(), after);
  // Built from the cache: the file is never read nor written.
  config_->SetBuiltFromCache(true);
  EXPECT_EQ(actions()->AddAction(u"OTHER"), S_OK);
  EXPECT_EQ(read(), after);
  EXPECT_TRUE(traces_.empty());
}

}  // namespace
}  // namespace qx::shell::bars_test
