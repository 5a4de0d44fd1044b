// The module base against a recording host and against the shell's own host object: lock
// counts, the settings text, the release order at BeforeDestroy, error information and the
// fatal-error report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "hostmain.h"
#include "qx/com.h"
#include "qx/qt_app.h"
#include "qx/comobject.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "qxfwui/basemodule.h"

namespace {

using CallLog = std::shared_ptr<std::vector<std::string>>;

// Reads the current count without changing it: AddRef raises it by one and the matching Release
// returns what is left. Tests use it at the end to show that only their own pointer still holds an
// object, which reads as 1.
ULONG referencesOf(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

// A host object that records every call; its settings text and answers are set by the test.
class RecordingHost final : public qx::ComObject<RecordingHost, IUserModuleInteraction> {
 public:
  RecordingHost(CallLog log, std::u16string data, bool hasData) : log_(std::move(log)), data_(std::move(data)), hasData_(hasData) {}
  // The call is logged before the lookup, so a miss is recorded too. An unknown name answers
  // S_FALSE and leaves *ppv as it was. A known one goes through QueryInterface, so the caller gets
  // a reference of its own.
  HRESULT GetModuleInterface(LPCWSTR pszModuleName, REFIID riid, void** ppv) override {
    log_->push_back("GetModuleInterface " + qx::toUtf8(pszModuleName));
    auto it = modules_.find(pszModuleName);
    if (it == modules_.end()) return S_FALSE;
    return it->second->QueryInterface(riid, ppv);
  }
  // Text and answer are independent. With hasData_ false the tag stays as the caller prepared it
  // while dataResult is still returned, and a failing dataResult can come together with a filled
  // tag.
  HRESULT GetModuleData(WSTRING_tag* pData) override {
    log_->push_back("GetModuleData");
    if (hasData_) MakeWStringTag(data_, pData);
    return dataResult;
  }
  HRESULT SetModuleData(LPCWSTR pszData) override {
    // The brackets keep an empty text visible in the log: it is recorded as "SetModuleData []".
    log_->push_back("SetModuleData [" + qx::toUtf8(pszData) + "]");
    return setResult;
  }
  HRESULT UnloadModule() override {
    log_->push_back("UnloadModule");
    return S_OK;
  }
  // Looked up by exact name. Each entry holds a reference to its object, so a test has to clear
  // the map before it counts references.
  std::map<std::u16string, qx::ComPtr<IUnknown>> modules_;
  HRESULT dataResult = S_OK;
  HRESULT setResult = S_OK;

 private:
  CallLog log_;
  std::u16string data_;
  bool hasData_;
};

// Another module that this one locks: logs its lock calls.
class LockedModule final : public qx::ComObject<LockedModule, IUserModuleReferenses> {
 public:
  LockedModule(CallLog log, std::string name) : log_(std::move(log)), name_(std::move(name)) {}
  // Keeps no count and only logs, so the order and number of calls can be read from the log shared
  // with the host.
  HRESULT Lock() override {
    log_->push_back("Lock " + name_);
    return S_OK;
  }
  HRESULT ReleaseReference() override {
    log_->push_back("ReleaseReference " + name_);
    return S_OK;
  }

 private:
  CallLog log_;
  std::string name_;
};

// An object that is not a module.
class NotAModule final : public qx::ComObject<NotAModule, IUserLogin> {
 public:
  HRESULT GetUserName(WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT GetUserGroup(LONG*) override { return E_NOTIMPL; }
};

// The module base as a module of its own, able to record any object as locked.
class ProbeModule final : public BaseModule {
 public:
  using BaseModule::BaseModule;
  // Puts an object straight into the list of locked modules, without going through LockModule and
  // the host. The entry owns the reference taken here, and BeforeDestroy is expected to give it
  // back.
  void recordLocked(IUnknown* p) {
    p->AddRef();
    m_aLockedModules.Add(tagLockModuleItem{p});
  }
};

// Owns the one reference a new module is born with and gives it back at the end of the scope.
// Tests declare it before the host pointer, so the test's host reference goes first and the module
// goes last.
struct ModuleHolder {
  ProbeModule* module = new ProbeModule();
  ~ModuleHolder() { module->NondelegatingRelease(); }
};

// Gives each test a call log shared with its fakes and collects internal errors as text instead of
// letting them show a box.
class ModuleBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hook captures this fixture, so it must not outlive the test; TearDown replaces it with
    // an empty one.
    qx::fw::SetInternalErrorHook([this](const std::string& trace, bool fatal) {
      // The prefix keeps the two kinds apart: a fatal error is stored as "fatal ..." and one that
      // is merely reported as "shown ...".
      traces_.push_back((fatal ? "fatal " : "shown ") + trace);
    });
  }
  void TearDown() override { qx::fw::SetInternalErrorHook({}); }

  // A recording host; the module takes over the reference that AfterCreate hands over.
  qx::ComPtr<RecordingHost> makeHost(std::u16string data = u"\"K\"=\"v\"\r\n", bool hasData = true) {
    // Only the shared pointer is copied, so what the host logs shows up in the fixture's log_.
    return qx::makeObject<RecordingHost>(log_, std::move(data), hasData);
  }
  HRESULT attach(ProbeModule* m, RecordingHost* host, void* form = nullptr) {
    // AfterCreate keeps the reference it is given, so one is added for it here; the caller's own
    // pointer stays valid and still has to be released.
    host->AddRef();
    return m->AfterCreate(form, host);
  }

  CallLog log_ = std::make_shared<std::vector<std::string>>();
  std::vector<std::string> traces_;
};

TEST_F(ModuleBaseTest, AnswersItsInterfacesAndErrorInfoWithoutABox) {
  ModuleHolder h;
  struct Case {
    const IID* iid;
    HRESULT query;
    HRESULT supports;
  };
  // Being answered by QueryInterface and supporting error information are separate:
  // ISupportErrorInfo and IUnknown can be queried, yet InterfaceSupportsErrorInfo says S_FALSE for
  // them. The last row is the host's interface, which the module does not answer at all.
  const Case cases[] = {{&IID_IUserModule, S_OK, S_OK},
                        {&IID_IUserModuleReferenses, S_OK, S_OK},
                        {&IID_ISupportErrorInfo, S_OK, S_FALSE},
                        {&IID_IUnknown, S_OK, S_FALSE},
                        {&IID_IUserModuleInteraction, E_NOINTERFACE, S_FALSE}};
  qx::ComPtr<ISupportErrorInfo> info;
  ASSERT_EQ(h.module->NondelegatingQueryInterface(IID_ISupportErrorInfo, info.put_void()), S_OK);
  for (const Case& c : cases) {
    qx::ComPtr<IUnknown> p;
    EXPECT_EQ(h.module->NondelegatingQueryInterface(*c.iid, p.put_void()), c.query);
    EXPECT_EQ(info->InterfaceSupportsErrorInfo(*c.iid), c.supports);
  }
  EXPECT_EQ(h.module->NondelegatingQueryInterface(IID_IUserModule, nullptr), E_POINTER);
  EXPECT_TRUE(traces_.empty());  // no box on any call
  // info still holds a reference to the module. Without this reset the count below would be 2, not
  // the 1 that belongs to the holder.
  info.reset();
  EXPECT_EQ(h.module->RefCount(), 1);
}

// The lock count runs 0, 1, 2, 1, 0 here, and only the step from 1 to 0 may reach the host. A
// release at zero, before or after, changes nothing.
TEST_F(ModuleBaseTest, AsksTheHostToUnloadOnceWhenTheLastLockGoes) {
  ModuleHolder h;
  auto host = makeHost();
  ASSERT_EQ(attach(h.module, host.get()), S_OK);
  // Hosting already made calls on the host; they are dropped so that the log holds only what the
  // locks cause.
  log_->clear();
  EXPECT_EQ(h.module->ReleaseReference(), S_OK);  // below zero: nothing
  EXPECT_EQ(h.module->Lock(), S_OK);
  EXPECT_EQ(h.module->Lock(), S_OK);
  EXPECT_EQ(h.module->CanUnload(), S_OK);  // even while locked
  EXPECT_EQ(h.module->ReleaseReference(), S_OK);
  EXPECT_TRUE(log_->empty());
  EXPECT_FALSE(h.module->IsClosing());
  // The count goes from 1 to 0: the host is asked to unload and the module counts as closing from
  // now on.
  EXPECT_EQ(h.module->ReleaseReference(), S_OK);
  EXPECT_EQ(*log_, std::vector<std::string>{"UnloadModule"});
  EXPECT_TRUE(h.module->IsClosing());
  EXPECT_EQ(h.module->ReleaseReference(), S_OK);
  EXPECT_EQ(log_->size(), 1u);
  EXPECT_EQ(h.module->ModuleReferenceCount(), 0);
}

// Each row hosts a module, compares the text it took over, then destroys it and compares the text
// handed back. The host's result is passed on by both AfterCreate and BeforeDestroy.
TEST_F(ModuleBaseTest, KeepsTheSettingsTextAndTheHostAnswers) {
  struct Case {
    const char* name;
    std::u16string data;
    bool hasData;
    HRESULT dataResult;
    std::u16string expected;
  };
  // In the last row the host fills in "x" and still returns E_FAIL. The module keeps the text,
  // reports the failure and later hands "x" back all the same.
  const Case cases[] = {{"text", u"\"K\"=\"v\"\r\n", true, S_OK, u"\"K\"=\"v\"\r\n"},
                        {"no DATA: the record stays empty", u"", false, S_OK, u""},
                        {"empty DATA", u"", true, S_OK, u""},
                        {"the host fails", u"x", true, E_FAIL, u"x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleHolder h;
    auto host = makeHost(c.data, c.hasData);
    host->dataResult = c.dataResult;
    QWidget form;
    // The form travels as void*, so it must go in as exactly the QWidget* that HostForm gives out
    // again; a pointer to another base could have a different address.
    EXPECT_EQ(attach(h.module, host.get(), static_cast<QWidget*>(&form)), c.dataResult);
    EXPECT_EQ(h.module->HostForm(), &form);
    EXPECT_EQ(std::u16string(h.module->ConfigText().view()), c.expected);
    // SetModuleData gets the row's answer too, so the failing row shows that BeforeDestroy returns
    // the host's result and not a fixed S_OK.
    host->setResult = c.dataResult;
    log_->clear();
    EXPECT_EQ(h.module->BeforeDestroy(), c.dataResult);
    EXPECT_EQ(*log_, std::vector<std::string>{"SetModuleData [" + qx::toUtf8(c.expected) + "]"});
  }
  ModuleHolder h;
  EXPECT_EQ(h.module->AfterCreate(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(h.module->BeforeDestroy(), S_OK);  // never hosted: nobody to hand the text to
}

TEST_F(ModuleBaseTest, BeforeDestroyReleasesTheLockedModulesInOrderThenHandsBackTheText) {
  ModuleHolder h;
  auto host = makeHost(u"A=1");
  auto first = qx::makeObject<LockedModule>(log_, "first");
  auto second = qx::makeObject<LockedModule>(log_, "second");
  host->modules_[u"FIRST"] = qx::ComPtr<IUnknown>(static_cast<IUserModuleReferenses*>(first.get()));
  host->modules_[u"SECOND"] = qx::ComPtr<IUnknown>(static_cast<IUserModuleReferenses*>(second.get()));
  ASSERT_EQ(attach(h.module, host.get()), S_OK);
  for (const char16_t* name : {u"FIRST", u"SECOND"}) {
    // Released at the end of each round, so afterwards the module's own record is what keeps the
    // lock.
    qx::ComPtr<IUserModuleReferenses> p;
    ASSERT_EQ(h.module->LockModule(name, IID_IUserModuleReferenses, p.put_void()), S_OK);
  }
  qx::ComPtr<IUnknown> none;
  // The host's S_FALSE for an unknown name comes through unchanged and nothing is recorded as
  // locked: the log expected below has two releases, not three.
  EXPECT_EQ(h.module->LockModule(u"NONE", IID_IUnknown, none.put_void()), S_FALSE);
  EXPECT_EQ(h.module->LockModule(u"NONE", IID_IUnknown, nullptr), E_POINTER);
  // Drops the host's references to both modules, so the counts at the end show only the test's
  // pointer and any reference the module failed to give back.
  host->modules_.clear();
  // A text different from the one received shows that BeforeDestroy hands back the current
  // settings.
  h.module->SetConfigText(u"A=2");
  log_->clear();
  ASSERT_EQ(h.module->BeforeDestroy(), S_OK);
  // The modules are released in the order they were locked, and the settings go to the host only
  // after the last of them.
  const std::vector<std::string> expected = {"ReleaseReference first", "ReleaseReference second", "SetModuleData [A=2]"};
  EXPECT_EQ(*log_, expected);
  EXPECT_EQ(referencesOf(static_cast<IUserModuleReferenses*>(first.get())), 1u);  // every reference of the module is given back
  EXPECT_EQ(referencesOf(static_cast<IUserModuleReferenses*>(second.get())), 1u);
  EXPECT_TRUE(traces_.empty());
}

TEST_F(ModuleBaseTest, ALockedObjectThatIsNoModuleIsFatal) {
  ModuleHolder h;
  auto host = makeHost();
  ASSERT_EQ(attach(h.module, host.get()), S_OK);
  auto stranger = qx::makeObject<NotAModule>();
  h.module->recordLocked(static_cast<IUserLogin*>(stranger.get()));
  log_->clear();
  // With the hook installed a fatal error returns to its caller, so BeforeDestroy can be seen to
  // stop with E_FAIL. Without a hook the process would end, as the death test below shows.
  EXPECT_EQ(h.module->BeforeDestroy(), E_FAIL);
  EXPECT_EQ(traces_, std::vector<std::string>{
                         "fatal [HostMain.exe [BaseModule.cpp [BaseModule::BeforeDestroy] ] ] -  "
                         "m_aLockedModules[i].pmodule->QueryInterface "});
  EXPECT_TRUE(log_->empty());  // the settings are not handed back
  // The failing path also gives back the reference that recordLocked added.
  EXPECT_EQ(referencesOf(static_cast<IUserLogin*>(stranger.get())), 1u);
}

// Without a hook, a fatal failure shows the box and ends the process with 254.
TEST(ModuleBaseDeathTest, FatalFailureEndsWithTheHostsFatalCode) {
  // The threadsafe style starts the test program afresh for the child process instead of going on
  // from a fork of a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in a child process, so neither the automatic answer nor the exit touches
  // the other tests. The expected text is a regular expression, hence the escaped brackets.
  EXPECT_EXIT(
      {
        qx::ui::setMessageBoxAutoAnswer([](const qx::ui::MessageBoxOptions& o) {
          // Only the child's error output reaches the matcher, so the box's caption and details
          // are printed there.
          fprintf(stderr, "box [%s] [%s]\n", qx::toUtf8(o.caption).c_str(), qx::toUtf8(o.details).c_str());
          return 1;
        });
        qx::fw::FatalInternalError("[Lib [Unit [Class::Method] ] ] - what");
      },
      ::testing::ExitedWithCode(254), "\\[Lib \\[Unit \\[Class::Method\\] \\] \\] - what");
}

TEST(ModuleBaseTexts, WStringTagCountsCharactersAndTheTerminator) {
  struct Case {
    const char* ansi;
    std::u16string expected;
  };
  // The length includes the terminator: "abc" gives 4, and both the empty and the null text give 1
  // with a valid empty string. The Cyrillic word has six letters and gives 7, so characters are
  // counted and not the bytes of the source text.
  const Case cases[] = {{"abc", u"abc"}, {"", u""}, {nullptr, u""}, {"Отмена", u"Отмена"}};
  for (const Case& c : cases) {
    WSTRING_tag s{0, nullptr};
    ASSERT_EQ(CharToWStringTag(c.ansi, &s), S_OK);
    EXPECT_EQ(s.nLength, c.expected.size() + 1);
    EXPECT_EQ(std::u16string(s.pszText), c.expected);
    // The text comes from the COM task allocator and belongs to the caller, who must free it with
    // CoTaskMemFree.
    CoTaskMemFree(s.pszText);
  }
  EXPECT_EQ(CharToWStringTag("a", nullptr), E_POINTER);
  EXPECT_EQ(MakeWStringTag(u"a", nullptr), E_POINTER);

  EXPECT_EQ(std::u16string(BaseModule::_MakeWString(nullptr).view()), u"");
  EXPECT_EQ(std::u16string(BaseModule::_MakeWString(u"x").view()), u"x");
  // "b/.." cancels out and "." is dropped, which leaves /a/c/d.dll. A relative name, tested next,
  // is completed with the current directory.
  EXPECT_EQ(std::u16string(BaseModule::_GetFullNamePath(u"/a/b/../c/./d.dll").view()), u"/a/c/d.dll");
  const std::u16string relative(BaseModule::_GetFullNamePath(u"r.dll").view());
  EXPECT_EQ(relative, qx::toUtf16((std::filesystem::current_path() / "r.dll").string()));
}

// The module base hosted by the shell's own host object over a configuration file.
TEST_F(ModuleBaseTest, RunsOnTheShellsHostObject) {
  // canonical gives an absolute path and throws if the library does not exist, so a wrong path
  // ends the test here.
  const std::vector<std::string> args = {"-s", std::filesystem::canonical(qx::test::componentPath("qxutilcls")).string()};
  ASSERT_EQ(qx::test::runRegsvr(args), 0);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const auto cfg = qx::test::makeTempDir("cfg") / "Properties.cfg";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the host opens it. Binary mode keeps the \r\n line ends as written.
  std::ofstream(cfg, std::ios::binary) << "\"MODULES\"={\r\n   \"M\"={\r\n      \"CLASS\"=\"x\"\r\n      \"DATA\"={\r\n"
                                          "         \"KEY\"=\"value\"\r\n      }\r\n   }\r\n}\r\n";
  ModuleHolder h;
  auto* host = new UserHostMain("M", "x", cfg.string(), {});
  ASSERT_EQ(h.module->AfterCreate(nullptr, host), S_OK);  // the module owns the reference now
  // Searches for the entry instead of comparing the whole text, so the indentation and line ends
  // around it do not matter.
  EXPECT_NE(std::u16string(h.module->ConfigText().view()).find(u"\"KEY\"=\"value\""), std::u16string::npos);
  EXPECT_EQ(h.module->Lock(), S_OK);
  EXPECT_EQ(h.module->ReleaseReference(), S_OK);  // not listed in a shell: the host answers S_FALSE
  EXPECT_TRUE(h.module->IsClosing());
  EXPECT_EQ(h.module->BeforeDestroy(), S_OK);
  CoUninitialize();
}

}  // namespace
