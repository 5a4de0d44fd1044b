// The action configuration module object: its interfaces, the item flag operations, its states,
// the developer code and the setup forms it makes on the real property pages module.
#include <QTabWidget>

#include "actionconfig.h"
#include "bars_fixture.h"
#include "modules_site.h"
#include "proppagesmodule.h"
#include "qx/fakes/shell.h"
#include "qxutilcls/textcoder.h"
#include "toolbarsetup.h"

namespace qx::shell::bars_test {
namespace {

// An item that keeps its flags and counts how often they were set.
#define FLAG_ITEM_METHODS                                             \
  HRESULT GetFlags(LONG* p) override {                                \
    *p = flags;                                                       \
    return S_OK;                                                      \
  }                                                                   \
  HRESULT SetFlags(LONG f) override {                                 \
    flags = f;                                                        \
    ++sets;                                                           \
    return S_OK;                                                      \
  }                                                                   \
  HRESULT GetGlyph(WSTRING_tag*) override { return E_NOTIMPL; }       \
  HRESULT SetGlyph(LPCWSTR) override { return E_NOTIMPL; }            \
  LONG flags = 0;                                                     \
  int sets = 0;

// The macro supplies the flag storage for this class and FlagMenuItem; the interfaces' other calls
// answer E_NOTIMPL, so a flag operation has only GetFlags and SetFlags to work with here.
class FlagButton final : public qx::fakes::UnusedControlCreator<qx::ComObject<FlagButton, IUserButton>> {
 public:
  FLAG_ITEM_METHODS
  HRESULT CreatePopupMenu(IUserMenuItem**) override { return E_NOTIMPL; }
  HRESULT GetToolBar(IUnknown**) override { return E_NOTIMPL; }
};
class FlagMenuItem final : public qx::fakes::UnusedControlCreator<qx::ComObject<FlagMenuItem, IUserMenuItem>> {
 public:
  FLAG_ITEM_METHODS
  HRESULT GetShortCut(WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT SetShortCut(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT GetGroupIndex(LONG*) override { return E_NOTIMPL; }
  HRESULT SetGroupIndex(LONG) override { return E_NOTIMPL; }
  HRESULT GetParentItem(IUserMenuItem**) override { return E_NOTIMPL; }
  HRESULT CopySubMenu(void*) override { return E_NOTIMPL; }
};
#undef FLAG_ITEM_METHODS

// A text encoder that refuses every line, so that each setting written at unload is reported.
class RefusingEncoder final : public qx::ComObject<RefusingEncoder, ITextEncoder> {
 public:
  HRESULT Clear() override { return E_FAIL; }
  HRESULT AddValue(DWORD, LPCWSTR, DWORD, const void*, LPCWSTR) override { return E_FAIL; }
  HRESULT AddLine(LPCWSTR) override { return E_FAIL; }
  HRESULT GetText(WSTRING_tag*) override { return E_FAIL; }
  HRESULT AddValueDword(LPCWSTR, DWORD) override { return E_FAIL; }
  HRESULT AddValueString(LPCWSTR, LPCWSTR) override { return E_FAIL; }
  HRESULT AddComment(LPCWSTR) override { return E_FAIL; }
  HRESULT AddHeader(LPCWSTR) override { return E_FAIL; }
  // This call returns a pointer and not an HRESULT, so null is its way of refusing.
  ITextEncoder* CreateEncoder() override { return nullptr; }
  HRESULT AddSubHeader(LPCWSTR, ITextEncoder*) override { return E_FAIL; }
  HRESULT AddSubHeaderText(LPCWSTR, LPCWSTR) override { return E_FAIL; }
  HRESULT AddValueFloat(LPCWSTR, float, LPCWSTR) override { return E_FAIL; }
  HRESULT AddValueLong(LPCWSTR, LONG) override { return E_FAIL; }
};

// Registered under CLSID_TextEncoder, it makes each creation through the registration yield a
// fresh RefusingEncoder.
class RefusingEncoderFactory final : public qx::ComObject<RefusingEncoderFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    // The temporary's own reference goes at the end of the statement, so the one QueryInterface
    // takes for the caller is what keeps the encoder alive.
    return qx::makeObject<RefusingEncoder>()->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// Hosts the action module over modules_ and, on request, the real property pages module over
// pagesSite_. Both modules are raw pointers whose creation reference belongs to the fixture until
// TearDown, or a test, releases it.
class ActionConfigTest : public BarsTest {
 protected:
  void TearDown() override {
    // The action module goes first because it is the one that uses the property pages module. The
    // null check covers tests that hosted neither module or released one themselves.
    if (config_) config_->NondelegatingRelease();
    config_ = nullptr;
    if (pages_) pages_->NondelegatingRelease();
    pages_ = nullptr;
    // The base comes last: both modules were created over form_, which belongs to it.
    BarsTest::TearDown();
  }
  // Makes a module with an empty DATA text and leaves it in config_. A second call in the same
  // test overwrites that pointer, so the earlier module must be released first. Whatever the
  // module is to find on modules_ should be there before this call.
  UserActionConfig* hostConfig() {
    config_ = new UserActionConfig(nullptr);
    auto* hostObject = new UserHostMain("CONFIG_ACTION", "x", configWith("CONFIG_ACTION", ""), modules_);
    EXPECT_EQ(config_->AfterCreate(form_.get(), hostObject), S_OK);
    traces_.clear();  // the set-up reports the settings and files the empty DATA text lacks
    return config_;
  }
  // The property pages module, served to the action module as "PROPPAGES".
  void hostPages() {
    // The fake is put on the site before the pages module is created, so it is already there for
    // anything that module asks for during its set-up.
    action_ = qx::fakes::FakeActionModule::create();
    pagesSite_->modules[u"CONFIG_ACTION"] = static_cast<IUserAction*>(action_.get());
    pages_ = new UserPropPages(nullptr);
    auto* hostObject = new UserHostMain("PROPPAGES", "x",
                                        configWith("PROPPAGES", "         \"HEIGHT\"=int: 300\r\n         \"WIDTH\"=int: 400\r\n"
                                                                "         \"RESDLL\"=\"\"\r\n"),
                                        pagesSite_);
    // A failure here leaves only this helper, not the calling test; modules_ then has no PROPPAGES
    // entry. Tests call hostPages before hostConfig, whose clearing of traces_ also drops whatever
    // this set-up reported.
    ASSERT_EQ(pages_->AfterCreate(form_.get(), hostObject), S_OK);
    modules_->modules[u"PROPPAGES"] = static_cast<IUserPropPages*>(pages_);
  }

  std::shared_ptr<qx::shell::modules_test::NamedModulesSite> modules_ =
      std::make_shared<qx::shell::modules_test::NamedModulesSite>();
  // Kept apart from modules_ so that the pages module finds the fake under CONFIG_ACTION, while
  // the module under test is served the real pages module.
  std::shared_ptr<qx::shell::modules_test::NamedModulesSite> pagesSite_ =
      std::make_shared<qx::shell::modules_test::NamedModulesSite>();
  qx::ComPtr<qx::fakes::FakeActionModule> action_;
  UserActionConfig* config_ = nullptr;
  UserPropPages* pages_ = nullptr;
};

TEST_F(ActionConfigTest, AnswersTheActionInterfaceButNotItsCreateFace) {
  hostConfig();
  qx::ComPtr<IUnknown> p;
  EXPECT_EQ(config_->NondelegatingQueryInterface(IID_IUserAction, p.put_void()), S_OK);
  EXPECT_EQ(config_->NondelegatingQueryInterface(IID_IUserModule, p.put_void()), S_OK);
  EXPECT_EQ(config_->NondelegatingQueryInterface(IID_IUserModuleReferenses, p.put_void()), S_OK);
  EXPECT_EQ(config_->NondelegatingQueryInterface(IID_IUserCreateVCLComponent, p.put_void()), E_NOINTERFACE);
  EXPECT_EQ(config_->InterfaceSupportsErrorInfo(IID_IUserAction), S_OK);
  qx::ComPtr<IUserEventHandler> handler(config_->SetupHandler());
  ASSERT_TRUE(handler);
  EXPECT_EQ(handler->OnEvent(nullptr, 1, 1), S_FALSE);  // the setup page's changes take effect at once
  // The module's owner face: its own IUserAction and the setup page the set-up made.
  EXPECT_EQ(config_->UserAction(), static_cast<IUserAction*>(config_));
  // The two accessors give the same object under different types; the cast moves the form pointer
  // to its ActionSetupPage part so that the addresses can be compared.
  EXPECT_EQ(config_->SetupPage(), static_cast<ActionSetupPage*>(config_->SetupForm()));
}

// Both operations are static and work on an entry alone, so no module is hosted here.
TEST_F(ActionConfigTest, FlagMasksGoIntoEveryItemOfTheAction) {
  struct Case {
    bool set;
    LONG mask, before, after;
  };
  // Setting mask 2 on 1 gives 1 | 2 = 3, and clearing mask 1 from 3 gives 3 & ~1 = 2. The rows
  // whose bits already stand as wanted tell this from a toggle: setting 2 on 3 must leave 3, where
  // XOR would give 1, and clearing 2 from 1 must leave 1, where XOR would give 3.
  const Case cases[] = {
      {true, 2, 1, 3}, {true, 1, 2, 3}, {true, 2, 3, 3},  // OR
      {false, 2, 3, 1}, {false, 2, 1, 1}, {false, 1, 3, 2}, {false, 3, 1, 0},  // bits taken out
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.set) + " " + std::to_string(c.mask) + " " + std::to_string(c.before));
    auto button = qx::makeObject<FlagButton>();
    auto item = qx::makeObject<FlagMenuItem>();
    auto drop = qx::makeObject<FlagMenuItem>();
    // All three items start alike, so an item the operation passed over shows up as one still
    // holding the old value wherever the mask changes something.
    button->flags = item->flags = drop->flags = c.before;
    ListItemConfig entry;
    entry.Button = button.get();
    entry.MenuItem = item.get();
    entry.DropItem = drop.get();
    const HRESULT hr = c.set ? UserActionConfig::SetActionFlags(entry, c.mask) : UserActionConfig::ClearActionFlags(entry, c.mask);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(button->flags, c.after);
    EXPECT_EQ(item->flags, c.after);
    EXPECT_EQ(drop->flags, c.after);
  }
  // Only a main-menu entry: S_OK; no item at all: S_FALSE and nothing happens.
  auto only = qx::makeObject<FlagMenuItem>();
  ListItemConfig menuOnly;
  // Button and DropItem stay empty, so the operation has to step over absent items and still reach
  // this one: 0 | 2 = 2.
  menuOnly.MenuItem = only.get();
  EXPECT_EQ(UserActionConfig::SetActionFlags(menuOnly, 2), S_OK);
  EXPECT_EQ(only->flags, 2);
  ListItemConfig none;
  // S_FALSE is a success code, so a caller using FAILED() cannot tell this from S_OK; it must
  // compare the value itself.
  EXPECT_EQ(UserActionConfig::SetActionFlags(none, 2), S_FALSE);
  EXPECT_EQ(UserActionConfig::ClearActionFlags(none, 2), S_FALSE);
}

TEST_F(ActionConfigTest, DeveloperCodeIsMatchedExactly) {
  struct Case {
    const char16_t* value;
    bool developer;
  };
  // One exact match, then changes of case, a space at either end, a missing last letter and the
  // empty text, each of which must fail.
  for (const Case& c : {Case{u"quartz", true}, Case{u"Quartz", false}, Case{u"QUARTZ", false}, Case{u"quartz ", false},
                        Case{u" quartz", false}, Case{u"quart", false}, Case{u"", false}}) {
    SCOPED_TRACE(QString::fromUtf16(c.value).toStdString());
    // The module is never hosted: the developer setting and the state queries work without
    // AfterCreate.
    UserActionConfig module(nullptr);
    module.ApplyDeveloperSetting(c.value);
    EXPECT_EQ(module.DeveloperMode(), c.developer);
    // Needed before the next check: a module built from the texts may rewrite files whatever its
    // mode, so only the cached state makes the answer depend on the developer code.
    module.SetBuiltFromCache(true);
    EXPECT_EQ(module.CanRewriteFiles(), c.developer);
  }
  // The installation's own code replaces the delivered one.
  const std::u16string key = qx::fw::WorkKeyName() + u"\\" + qx::shell::kActionSetupKey;
  {
    // The block closes the key before the code is looked up again.
    tovik_win32::TRegKey k(HKEY_LOCAL_MACHINE, key.c_str(), KEY_ALL_ACCESS, true);
    ASSERT_TRUE(k.SetString(qx::shell::kDeveloperCodeValue, u"granite"));
  }
  EXPECT_TRUE(qx::shell::IsDeveloperCode(u"granite"));
  // The installed value takes the place of the delivered code and is not accepted beside it.
  EXPECT_FALSE(qx::shell::IsDeveloperCode(u"quartz"));
  {
    tovik_win32::TRegKey k(HKEY_LOCAL_MACHINE, key.c_str(), KEY_ALL_ACCESS, false);
    k.DeleteValue(qx::shell::kDeveloperCodeValue);
  }
  // With the value gone the delivered code counts again, so the lookup follows the registry within
  // one run. The removal also keeps the value from reaching later tests.
  EXPECT_TRUE(qx::shell::IsDeveloperCode(u"quartz"));
}

// The traces of a failed write-back (shown in the internal-error box) never hold the developer
// code, the delivered one or the installation's own.
TEST_F(ActionConfigTest, NoTraceShowsTheDeveloperCode) {
  auto factory = qx::makeObject<RefusingEncoderFactory>();
  DWORD cookie = 0;
  // REGCLS_MULTIPLEUSE lets this one registration serve the creations of both rounds below.
  ASSERT_EQ(CoRegisterClassObject(CLSID_TextEncoder, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  const std::u16string key = qx::fw::WorkKeyName() + u"\\" + qx::shell::kActionSetupKey;
  // The null round runs with the delivered code, the second with an installed one. The cast gives
  // both list elements one type; a bare nullptr would leave the loop's list type undeducible.
  for (const char16_t* installed : {static_cast<const char16_t*>(nullptr), u"granite"}) {
    if (installed) {
      tovik_win32::TRegKey k(HKEY_LOCAL_MACHINE, key.c_str(), KEY_ALL_ACCESS, true);
      ASSERT_TRUE(k.SetString(qx::shell::kDeveloperCodeValue, installed));
    }
    const std::u16string code = qx::shell::DeveloperCode();
    const std::string code8 = QString::fromStdU16String(code).toStdString();
    SCOPED_TRACE(code8);
    // This also empties traces_, so each round judges only what its own module reports from here
    // on.
    hostConfig();
    config_->ApplyDeveloperSetting(code);
    ASSERT_TRUE(config_->DeveloperMode());
    // The write-back happens here, and each line the encoder refuses becomes a trace.
    ASSERT_EQ(config_->BeforeDestroy(), S_OK);
    // Guards against an empty success: if the DEVELOPER setting were never reported, the search
    // for the code would find nothing and prove nothing.
    bool developerReported = false;
    for (const std::string& t : traces_) {
      EXPECT_EQ(t.find(code8), std::string::npos) << t;
      developerReported = developerReported || t.find("L\"DEVELOPER\"") != std::string::npos;
    }
    EXPECT_TRUE(developerReported);
    // Released inside the loop because the next hostConfig overwrites the pointer; the null
    // afterwards keeps TearDown from releasing it twice.
    config_->NondelegatingRelease();
    config_ = nullptr;
  }
  {
    tovik_win32::TRegKey k(HKEY_LOCAL_MACHINE, key.c_str(), KEY_ALL_ACCESS, false);
    k.DeleteValue(qx::shell::kDeveloperCodeValue);
  }
  // Without this, later tests in the process would still get the refusing encoder.
  CoRevokeClassObject(cookie);
}

TEST_F(ActionConfigTest, TheTwoBuildStatesAndWhatTheyAllow) {
  struct Case {
    bool fromCache;
    const char16_t* developer;
    bool writing, saving;
  };
  // The cache is written exactly when the module was not built from it. Files may be rewritten
  // when it was not built from the cache or the developer code is set: from the cache with the
  // code gives writing false, saving true.
  for (const Case& c : {Case{false, u"", true, true}, Case{true, u"", false, false}, Case{true, u"quartz", false, true},
                        Case{false, u"quartz", true, true}}) {
    SCOPED_TRACE(std::to_string(c.fromCache) + QString::fromUtf16(c.developer).toStdString());
    UserActionConfig module(nullptr);
    module.ApplyDeveloperSetting(c.developer);
    module.SetBuiltFromCache(c.fromCache);
    EXPECT_EQ(module.RunsFromCache(), c.fromCache);
    EXPECT_EQ(module.WritingCache(), c.writing);
    EXPECT_EQ(module.CanRewriteFiles(), c.saving);
  }
}

TEST_F(ActionConfigTest, ClosingFlagStopsPanelChanges) {
  hostConfig();
  EXPECT_FALSE(config_->Closing());
  EXPECT_EQ(config_->ShowPanel(u"Main"), S_FALSE);  // no tool bar module
  ASSERT_EQ(config_->BeforeDestroy(), S_OK);
  EXPECT_TRUE(config_->Closing());
  // There is still no tool bar module, yet the answer changes from S_FALSE to S_OK: once closing,
  // the call is accepted without any panel to act on.
  EXPECT_EQ(config_->ShowPanel(u"Main"), S_OK);
  EXPECT_EQ(config_->HidePanel(u"Main"), S_OK);
}

TEST_F(ActionConfigTest, DeveloperModePutsTheSetupFormOnAPropertyPage) {
  hostPages();
  hostConfig();
  // The DATA text is empty, so the mode is set by hand, and before MakeSetupForms, which decides
  // by it where the form goes.
  config_->ApplyDeveloperSetting(u"quartz");
  ASSERT_EQ(config_->LockShellModules(), S_OK);
  ASSERT_EQ(config_->MakeSetupForms("none.cfg"), S_OK);
  ASSERT_NE(config_->SetupForm(), nullptr);
  EXPECT_EQ(config_->SetupPage(), static_cast<ActionSetupPage*>(config_->SetupForm()));
  QTabWidget* tabs = pages_->Pages();
  // Must hold before widget(0) is used, which is null when there is no page.
  ASSERT_EQ(tabs->count(), 1);
  EXPECT_EQ(tabs->widget(0)->objectName(), "ActionSetupPage");
  EXPECT_EQ(tabs->tabText(0).toStdU16String(), config_->ResourceText(1014));
  EXPECT_EQ(config_->SetupForm()->parentWidget(), tabs->widget(0));
  ASSERT_NE(config_->PropertiesForm(), nullptr);
  EXPECT_EQ(config_->PropertiesForm()->ConfigFileName, "none.cfg");
  // The page's handler is the module's: the dialog's buttons change nothing on the setup page.
  IUserEventHandler* handler = nullptr;
  config_->SetupPropPage()->GetHandler(&handler);
  EXPECT_EQ(handler, config_->SetupHandler());
  EXPECT_TRUE(traces_.empty());
}

TEST_F(ActionConfigTest, OutsideDeveloperModeTheSetupFormStaysHiddenAndParentless) {
  hostPages();
  hostConfig();
  // One capital letter is the only difference from the developer's set-up above; the same calls
  // succeed, and the form is still made.
  config_->ApplyDeveloperSetting(u"Quartz");
  ASSERT_EQ(config_->LockShellModules(), S_OK);
  ASSERT_EQ(config_->MakeSetupForms("none.cfg"), S_OK);
  ASSERT_NE(config_->SetupForm(), nullptr);
  EXPECT_EQ(config_->SetupForm()->parentWidget(), nullptr);
  EXPECT_FALSE(config_->SetupForm()->isVisible());
  // The pages module is present and served, so the missing page comes from the mode and not from a
  // missing module.
  EXPECT_EQ(pages_->Pages()->count(), 0);
}

}  // namespace
}  // namespace qx::shell::bars_test
