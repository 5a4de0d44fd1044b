// The common visual objects module on the real status bar, main menu and property pages
// modules and a recording action module: the status items of its settings, made in order and
// handed out by exact name and kind; the settings it writes back; closing; the "EXIT" action.
#include <QStatusBar>

#include "bars_fixture.h"
#include "commonvisual.h"
#include "proppagesmodule.h"
#include "qx/fakes/shell.h"
#include "qxutilcls/textcoder.h"

namespace qx::shell::bars_test {
namespace {

// Four entries, three of which become items. GAUGE is an unknown TYPE placed third, so STATUS_MODE
// behind it shows that a skipped entry leaves no gap on the bar. STATUS_PBAR has no MIN_WIDTH and
// shows the default.
const char* const kCommonStatus =
    "         \"COMMON_STATUS\"={\r\n"
    "            \"STATUS_TEXT\"={\r\n               \"TYPE\"=\"LABEL\"\r\n               \"ALIGN\"=\"LEFT\"\r\n"
    "               \"MIN_WIDTH\"=int: 120\r\n            }\r\n"
    "            \"STATUS_PBAR\"={\r\n               \"TYPE\"=\"PROGRESS\"\r\n               \"ALIGN\"=\"CLIENT\"\r\n"
    "            }\r\n"
    "            \"STATUS_GAUGE\"={\r\n               \"TYPE\"=\"GAUGE\"\r\n               \"ALIGN\"=\"LEFT\"\r\n"
    "               \"MIN_WIDTH\"=int: 7\r\n            }\r\n"
    "            \"STATUS_MODE\"={\r\n               \"TYPE\"=\"LABEL\"\r\n               \"ALIGN\"=\"RIGHT\"\r\n"
    "               \"MIN_WIDTH\"=int: 60\r\n            }\r\n"
    "         }\r\n";

// Surrounds the module with the four others it works with and lets it find them by name through
// modules_. A test calls Start, talks to the module through objects() and either calls Destroy or
// leaves that to TearDown.
class CommonVisualTest : public BarsTest {
 protected:
  void SetUp() override {
    // Has to run first: the form and the bar used below belong to the base fixture.
    BarsTest::SetUp();
    action_ = qx::fakes::FakeActionModule::create();
    modules_->modules[u"CONFIG_ACTION"] = static_cast<IUserAction*>(action_.get());
    // Sets up the main menu, so it must precede the line that enters menu_ under its name.
    hostMenu();
    modules_->modules[u"MAINMENU"] = static_cast<IUserMenu*>(menu_);
    modules_->modules[u"STATUSBAR"] = static_cast<IUserStatusBar*>(bar_);
    pages_ = new UserPropPages(nullptr);
    auto* pagesHost = new UserHostMain(
        "PROPPAGES", "x",
        configWith("PROPPAGES", "         \"HEIGHT\"=int: 300\r\n         \"WIDTH\"=int: 400\r\n         \"RESDLL\"=\"\"\r\n"),
        modules_);
    // As with the other modules, the host's first reference passes to the module, which is why
    // pagesHost is not released here.
    ASSERT_EQ(pages_->AfterCreate(form_.get(), pagesHost), S_OK);
    modules_->modules[u"PROPPAGES"] = static_cast<IUserPropPages*>(pages_);
    // Forgets what the setup made the action module record, so the log shows what the module under
    // test does.
    action_->clearLog();
  }
  void TearDown() override {
    // This module goes before the pages and the base fixture's modules because it holds locks on
    // them. The null check covers tests that gave it back themselves, and destroyed_ prevents a
    // second BeforeDestroy.
    if (visual_) {
      if (!destroyed_) visual_->BeforeDestroy();
      visual_->NondelegatingRelease();
    }
    if (pages_) {
      pages_->BeforeDestroy();
      pages_->NondelegatingRelease();
    }
    BarsTest::TearDown();
  }
  // Takes the lock counts first, so that AddedLocks can later subtract what the other modules
  // already held, and then creates and hosts the module. A further call is allowed once the
  // previous module has been given back.
  UserCommonVisualObjects* Start(const std::string& data = kCommonStatus) {
    // The locks the other modules hold on each other.
    locksBefore_ = {action_->referenceLocks(), menu_->ModuleReferenceCount(), bar_->ModuleReferenceCount(),
                    pages_->ModuleReferenceCount()};
    visual_ = new UserCommonVisualObjects(nullptr);
    // The host looks names up in the shared modules_, so a module erased from it before this point
    // is missing for the new one.
    auto* host = new UserHostMain("COMMON_VISUAL", "x", configWith("COMMON_VISUAL", data), modules_);
    EXPECT_EQ(visual_->AfterCreate(form_.get(), host), S_OK);
    return visual_;
  }
  IUserCommonVisualObjects* objects() const { return static_cast<IUserCommonVisualObjects*>(visual_); }
  void Destroy() {
    EXPECT_EQ(visual_->BeforeDestroy(), S_OK);
    destroyed_ = true;
  }
  std::u16string Written() const {
    const wstrclass::wstring& t = visual_->ConfigText();
    // c_str() can be null for an empty text, and a std::u16string must not be built from null, so
    // that case becomes an empty string.
    return t.c_str() ? std::u16string(t.c_str()) : std::u16string();
  }

  qx::ComPtr<qx::fakes::FakeActionModule> action_;
  std::shared_ptr<modules_test::NamedModulesSite> modules_ = std::make_shared<modules_test::NamedModulesSite>();
  UserPropPages* pages_ = nullptr;
  UserCommonVisualObjects* visual_ = nullptr;
  bool destroyed_ = false;
  // The order is action, menu, status bar, pages. AddedLocks subtracts by index and has to use the
  // same order.
  std::vector<LONG> locksBefore_;
  // What this module adds to the locks of the action, menu, status bar and pages modules.
  std::vector<LONG> AddedLocks() const {
    return {action_->referenceLocks() - locksBefore_[0], menu_->ModuleReferenceCount() - locksBefore_[1],
            bar_->ModuleReferenceCount() - locksBefore_[2], pages_->ModuleReferenceCount() - locksBefore_[3]};
  }
};

TEST_F(CommonVisualTest, ObjectsAreMadeInOrderAndHandedOutByExactNameAndKind) {
  Start();
  // The unknown TYPE is reported and makes no item.
  ASSERT_EQ(traces_.size(), 1u);
  EXPECT_NE(traces_[0].find("TYPE"), std::string::npos);
  // The items stand on the bar at 0, 1, 2 in the order of the settings.
  LONG count = 0;
  items()->GetCount(&count);
  ASSERT_EQ(count, 3);
  const char16_t* order[] = {u"STATUS_TEXT", u"STATUS_PBAR", u"STATUS_MODE"};
  // Position 2 must be STATUS_MODE, the fourth entry of the settings, because the third made no
  // item.
  for (LONG i = 0; i < 3; ++i) {
    WSTRING_tag t{};
    items()->GetName(i, &t);
    EXPECT_EQ(TakeText(t), order[i]);
  }
  // Width, alignment, flags and caption as set up.
  qx::ComPtr<IUserStatusBarTextItem> text;
  ASSERT_EQ(objects()->GetCommonObjectIface(u"STATUS_TEXT", CLSID_UserStatusBarTextItem, IID_IUserStatusBarTextItem,
                                            text.put_void()),
            S_OK);
  LONG width = 0, align = 0, flags = 0;
  text->GetWidth(&width);
  // Parameter 1 is where the alignment is read: LEFT comes back as 3 and, for the progress item
  // below, CLIENT as 5.
  text->GetParam(1, &align);
  text->GetFlags(&flags);
  WSTRING_tag caption{};
  text->GetCaption(&caption);
  EXPECT_EQ(width, 120);
  EXPECT_EQ(align, 3);
  EXPECT_EQ(flags, 3);
  // The caption starts as a single blank, not as an empty text.
  EXPECT_EQ(TakeText(caption), u" ");
  qx::ComPtr<IUserStatusBarProgressItem> bar;
  ASSERT_EQ(objects()->GetCommonObjectIface(u"STATUS_PBAR", CLSID_UserStatusBarProgressItem,
                                            IID_IUserStatusBarProgressItem, bar.put_void()),
            S_OK);
  bar->GetWidth(&width);
  bar->GetParam(1, &align);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(align, 5);

  // lookup is the answer for name and kind together; is holds for the name alone and also for
  // GetCommonObjectKind.
  struct Case {
    const char16_t* name;
    const GUID* kind;
    HRESULT lookup, is;
  };
  // The second row has a known name with the wrong kind: the lookup fails although the object
  // exists. Lower case does not match, STATUS_GAUGE was never made, and STATUS_EVENTLOG is not in
  // the settings.
  const Case cases[] = {
      {u"STATUS_TEXT", &CLSID_UserStatusBarTextItem, S_OK, S_OK},
      {u"STATUS_TEXT", &CLSID_UserStatusBarProgressItem, E_INVALIDARG, S_OK},
      {u"STATUS_MODE", &CLSID_UserStatusBarTextItem, S_OK, S_OK},
      {u"status_text", &CLSID_UserStatusBarTextItem, E_INVALIDARG, E_INVALIDARG},
      {u"STATUS_GAUGE", &IID_IUnknown, E_INVALIDARG, E_INVALIDARG},
      {u"STATUS_EVENTLOG", &CLSID_UserStatusBarTextItem, E_INVALIDARG, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromStdU16String(c.name).toStdString());
    qx::ComPtr<IUnknown> out;
    EXPECT_EQ(objects()->GetCommonObjectIface(c.name, *c.kind, IID_IUnknown, out.put_void()), c.lookup);
    EXPECT_EQ(objects()->IsCommonObject(c.name), c.is);
    // Starts as neither of the two kinds, so a successful call that wrote nothing would fail the
    // comparison below.
    GUID kind = IID_IUnknown;
    EXPECT_EQ(objects()->GetCommonObjectKind(c.name, &kind), c.is);
    if (c.is == S_OK) {
      // The view makes this a comparison of text; two bare pointers would compare addresses.
      EXPECT_TRUE(IsEqualGUID(kind, c.name == std::u16string_view(u"STATUS_PBAR") ? CLSID_UserStatusBarProgressItem
                                                                                  : CLSID_UserStatusBarTextItem));
    }
  }
  // The item's own interface answers: another one is the item's answer.
  qx::ComPtr<IUserButton> wrong;
  // Name and kind are right, so the module passes the request on, and the refusal is E_NOINTERFACE
  // and not the module's own E_INVALIDARG.
  EXPECT_EQ(objects()->GetCommonObjectIface(u"STATUS_TEXT", CLSID_UserStatusBarTextItem, IID_IUserButton,
                                            wrong.put_void()),
            E_NOINTERFACE);

  // "EXIT" is taken, the four modules are locked.
  EXPECT_EQ(action_->log(), std::vector<std::string>{"push EXIT"});
  EXPECT_EQ(AddedLocks(), (std::vector<LONG>{1, 1, 1, 1}));
}

TEST_F(CommonVisualTest, BeforeDestroyWritesOnlyTheCommonStatusAndGivesEverythingBack) {
  // A second entry in front of COMMON_STATUS, which must be missing from the text written back.
  Start("         \"OTHER\"=int: 5\r\n" + std::string(kCommonStatus));
  // Start has reported the unknown TYPE; it is dropped so that the check at the end covers only
  // closing and reading back.
  traces_.clear();
  Destroy();
  EXPECT_EQ(action_->popCount(), 1);
  // Each of the four locks taken by Start has been given back, so the counts are those from before
  // it.
  EXPECT_EQ(AddedLocks(), (std::vector<LONG>{0, 0, 0, 0}));

  qx::ComPtr<ITextDecoder> written;
  // The text is decoded again instead of compared as a string, so only names, values and their
  // order count.
  ASSERT_EQ(CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextDecoder, written.put_void()), S_OK);
  ASSERT_EQ(written->SetText(Written().c_str()), S_OK);
  DWORD count = 0;
  written->GetCount(&count);
  EXPECT_EQ(count, 1u);  // COMMON_STATUS alone
  qx::ComPtr<ITextDecoder> status;
  ASSERT_EQ(written->GetSubHeader(u"COMMON_STATUS", status.put()), S_OK);
  struct Entry {
    const char16_t *name, *type, *align;
    LONG width;
  };
  // STATUS_GAUGE made no item but keeps its place, its TYPE and its width 7; its ALIGN reads back
  // empty. STATUS_PBAR had no MIN_WIDTH and reads back as 0.
  const Entry entries[] = {{u"STATUS_TEXT", u"LABEL", u"LEFT", 120},
                           {u"STATUS_PBAR", u"PROGRESS", u"CLIENT", 0},
                           {u"STATUS_GAUGE", u"GAUGE", u"", 7},
                           {u"STATUS_MODE", u"LABEL", u"RIGHT", 60}};
  status->GetCount(&count);
  ASSERT_EQ(count, std::size(entries));
  for (DWORD i = 0; i < count; ++i) {
    WSTRING_tag name{};
    qx::ComPtr<ITextDecoder> entry;
    ASSERT_EQ(status->GetSubHeaderAt(i, &name, entry.put()), S_OK);
    EXPECT_EQ(TakeText(name), entries[i].name);
    WSTRING_tag type{}, align{};
    // Starts at -1, so a width of 0 must come from the read itself.
    LONG width = -1;
    entry->GetValueString(u"TYPE", &type);
    entry->GetValueString(u"ALIGN", &align);
    entry->GetValueLong(u"MIN_WIDTH", &width);
    EXPECT_EQ(TakeText(type), entries[i].type);
    EXPECT_EQ(TakeText(align), entries[i].align);
    EXPECT_EQ(width, entries[i].width);
  }
  EXPECT_TRUE(traces_.empty());
}

TEST_F(CommonVisualTest, ClosingRefusesEveryLookup) {
  Start();
  EXPECT_EQ(objects()->IsCommonObject(u"STATUS_TEXT"), S_OK);
  // Taking the count from 0 to 1 and back to 0 starts the closing while the items still exist. The
  // name that was found a moment ago is now refused with E_ACCESSDENIED, not with the E_INVALIDARG
  // of an unknown name.
  visual_->Lock();
  visual_->ReleaseReference();
  ASSERT_TRUE(visual_->IsClosing());
  qx::ComPtr<IUnknown> out;
  GUID kind{};
  EXPECT_EQ(objects()->GetCommonObjectIface(u"STATUS_TEXT", CLSID_UserStatusBarTextItem, IID_IUnknown, out.put_void()),
            E_ACCESSDENIED);
  EXPECT_EQ(objects()->IsCommonObject(u"STATUS_TEXT"), E_ACCESSDENIED);
  EXPECT_EQ(objects()->GetCommonObjectKind(u"STATUS_TEXT", &kind), E_ACCESSDENIED);
}

TEST_F(CommonVisualTest, ExitFromAButtonOrAMenuItemClosesTheMainFormOnceTheClickReturns) {
  Start();
  // Takes the handler that the module registered for "EXIT" from the action module, as a click
  // would reach it; the check below shows that it is the module itself.
  qx::ComPtr<IUserEventHandler> exit = action_->handler(u"EXIT");
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit.get(), static_cast<IUserEventHandler*>(visual_));
  qx::ComPtr<IUserStatusBarTextItem> text;
  ASSERT_EQ(objects()->GetCommonObjectIface(u"STATUS_TEXT", CLSID_UserStatusBarTextItem, IID_IUserStatusBarTextItem,
                                            text.put_void()),
            S_OK);
  auto button = qx::fakes::FakeUserButton::create(u"EXIT");
  auto menuItem = qx::fakes::FakeUserMenuItem::create(u"EXIT");
  struct Case {
    const char* what;
    IUnknown* sender;
    LONG type;
    HRESULT result;
    bool closes;
  };
  // Sender and event type decide together: a button closes the form with type 1 but not with type
  // 4, and a status item does not close it even with type 1. Refused events answer S_FALSE.
  const Case cases[] = {
      {"a status item", text.get(), 1, S_FALSE, false},
      {"a button's double click", static_cast<IUserButton*>(button.get()), 4, S_FALSE, false},
      {"no sender", nullptr, 1, S_FALSE, false},
      {"a menu item", static_cast<IUserMenuItem*>(menuItem.get()), 1, S_OK, true},
      {"a button", static_cast<IUserButton*>(button.get()), 1, S_OK, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An earlier row may have closed the form, so it is shown again for each one.
    form_->show();
    EXPECT_EQ(exit->OnEvent(c.sender, c.type, 0), c.result);
    EXPECT_TRUE(form_->isVisible());  // nothing closes inside the click
    // The handler only schedules the closing; it happens here, when the event loop runs after
    // OnEvent has returned.
    QCoreApplication::processEvents();
    EXPECT_EQ(form_->isVisible(), !c.closes);
  }
}

TEST_F(CommonVisualTest, MissingModulesAndMalformedSettingsAreReportedNotFatal) {
  struct Case {
    const char* what;
    std::string data;
    std::vector<const char16_t*> missing;
    size_t reports;
    LONG items;
  };
  // The full settings alone give one report, for the unknown TYPE. A missing status bar adds one
  // and leaves no items; three missing modules add three, which makes 4, and the items are still
  // made. In the third row the loose value is reported and the object beside it is made, even
  // without ALIGN and MIN_WIDTH.
  const std::vector<Case> cases = {
      {"COMMON_STATUS missing", "         \"OTHER\"=int: 5\r\n", {}, 1, 0},
      {"COMMON_STATUS a plain value", "         \"COMMON_STATUS\"=\"STATUS_TEXT\"\r\n", {}, 1, 0},
      {"plain values among the objects",
       "         \"COMMON_STATUS\"={\r\n            \"LOOSE\"=int: 1\r\n            \"STATUS_TEXT\"={\r\n"
       "               \"TYPE\"=\"LABEL\"\r\n            }\r\n         }\r\n",
       {}, 1, 1},
      {"no status bar", kCommonStatus, {u"STATUSBAR"}, 2, 0},
      {"no action module, menu or pages", kCommonStatus, {u"CONFIG_ACTION", u"MAINMENU", u"PROPPAGES"}, 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy of the whole map, put back at the end of the round so that the next case starts with
    // all modules present.
    auto saved = modules_->modules;
    for (const char16_t* m : c.missing) modules_->modules.erase(m);
    traces_.clear();
    Start(c.data);
    EXPECT_EQ(traces_.size(), c.reports) << ::testing::PrintToString(traces_);
    // rfind with position 0 matches only at the start, so each report must be of the "shown" kind;
    // a single fatal one fails the test.
    for (const auto& t : traces_) EXPECT_EQ(t.rfind("shown ", 0), 0u);
    LONG count = 0;
    items()->GetCount(&count);
    EXPECT_EQ(count, c.items);
    EXPECT_EQ(objects()->IsCommonObject(u"STATUS_TEXT"), c.items ? S_OK : E_INVALIDARG);
    Destroy();
    // Each round gives its module back itself and resets both members, so the next Start begins
    // afresh and TearDown finds nothing left to destroy.
    visual_->NondelegatingRelease();
    visual_ = nullptr;
    destroyed_ = false;
    // The bar lets the items go with their last use.
    for (const char16_t* name : {u"STATUS_TEXT", u"STATUS_PBAR", u"STATUS_MODE"}) items()->Delete(name);
    modules_->modules = saved;
  }
}

}  // namespace
}  // namespace qx::shell::bars_test
