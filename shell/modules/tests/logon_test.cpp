// The logon: the container name rules, the check of a container against a fake container
// server (its result codes and their messages, version, access, update), making a new container,
// the start-up order (Shift, command line, history, dialog), the logon event and the actions.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLocale>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <gtest/gtest.h>

#include "logoncheck.h"
#include "logon_fakes.h"
#include "logonmodule.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/fakes/shell.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "qxcont/guids.h"
#include "qxcont/manager.h"
#include "qxcontsup/txtstruct.h"
#include "qxdbobj/dbservices.h"
#include "QXClientHelper/QXClientHelper.h"
#include "qxfw/registry.h"

namespace qx::shell::logon {
namespace {

using qx::ComPtr;


// Named computers: the remote layer hands out the same manager, or fails with a code.
class LogonFakeRemote final : public qx::RemoteActivator {
 public:
  explicit LogonFakeRemote(ComPtr<LogonFakeManager> m) : manager(std::move(m)) {}
  HRESULT getClassObject(REFCLSID, DWORD, const COSERVERINFO*, REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOTIMPL;
  }
  HRESULT createInstance(REFCLSID, DWORD, const COSERVERINFO* info, DWORD count, MULTI_QI* results) override {
    // The name is noted before the failure is answered, so servers also holds the attempts that
    // failed.
    if (info && info->pwszName) servers.push_back(info->pwszName);
    if (FAILED(failure)) return failure;
    // Each requested interface carries its own result; the call as a whole stays S_OK even when
    // the manager lacks one of them.
    for (DWORD i = 0; i < count; ++i)
      results[i].hr = manager->QueryInterface(*results[i].pIID, reinterpret_cast<void**>(&results[i].pItf));
    return S_OK;
  }
  ComPtr<LogonFakeManager> manager;
  HRESULT failure = S_OK;
  std::vector<std::u16string> servers;
};

// The root object's minimiser of a new container.
class LogonFakeRoot final : public qx::ComObject<LogonFakeRoot, IObjectInterface, IQXMinimizeContainer> {
 public:
  HRESULT GetObjectInterface(REFCLSID clsid, REFIID riid, void** ppv) override {
    if (!IsEqualGUID(clsid, CLSID_QXMinimizeContainer)) return E_NOINTERFACE;
    return QueryInterface(riid, ppv);
  }
  HRESULT Minimize() override {
    ++minimized;
    return result;
  }
  HRESULT result = S_OK;
  int minimized = 0;
};

// Keeps the last system of units set on the new container, so a test can compare it with what the
// units reader gave.
class LogonFakeUnits final : public qx::ComObject<LogonFakeUnits, IQX_SystemOfUnits> {
 public:
  HRESULT SetCurrentSystem(LONG n) override {
    stored = n;
    return S_OK;
  }
  HRESULT GetCurrentSystem(LONG* n) override {
    *n = stored;
    return S_OK;
  }
  HRESULT GetUnits(IDispatch**) override { return E_NOTIMPL; }
  HRESULT GetUnitsDiff(REFIID, void**) override { return E_NOTIMPL; }
  LONG stored = 0;
};

// Notes each event before giving its answer, so a refused event is recorded as well. The sender is
// kept as a bare pointer without a reference: compare it, but do not call through it later.
class LogonSubscriber final : public qx::ComObject<LogonSubscriber, IUserEventHandler> {
 public:
  HRESULT OnEvent(IUnknown* sender, LONG type, LONG data) override {
    events.push_back({sender, type, data});
    return answer;
  }
  struct Event {
    IUnknown* sender;
    LONG type, data;
  };
  std::vector<Event> events;
  HRESULT answer = S_OK;
};

// The language of the texts the resource library gives (1033 English, 1049 Russian).
void SetLogonLanguage(DWORD lang) {
  // The value is stored before InitResourceDllSettings runs, so the texts read afterwards are in
  // the new language. A failed ASSERT_TRUE leaves just this helper, not the calling test.
  tovik_win32::TRegKey k(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\QX-Standard\\Setup", KEY_ALL_ACCESS, true);
  ASSERT_TRUE(k.SetDword(u"LangID", lang));
  qx::fw::InitResourceDllSettings();
}

// Both ways to a server end at the same manager_: an empty computer name goes through the class
// object registered here, a named one through the remote activator. The test steers the outcome
// with the queues and results of the fakes and then reads the log, the shown texts and the exit
// codes.
class LogonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogonLanguage(1033);
    manager_ = qx::makeObject<LogonFakeManager>();
    auto factory = qx::makeObject<LogonManagerFactory>(manager_);
    ASSERT_EQ(CoRegisterClassObject(CLSID_ContainerServer, factory.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie_),
              S_OK);
    remote_ = std::make_shared<LogonFakeRemote>(manager_);
    qx::setRemoteActivator(remote_);
    root_ = qx::makeObject<LogonFakeRoot>();
    units_ = qx::makeObject<LogonFakeUnits>();
    // Making a container needs two objects from inside it: the root instance, which gives the
    // minimiser, and the global that takes the system of units. Both sit on the one shared
    // container, so they are there for any name.
    manager_->container->setInstance(manager_->container->root(), static_cast<IObjectInterface*>(root_.get()));
    manager_->container->setGlobal(CLSID_RefData, static_cast<IQX_SystemOfUnits*>(units_.get()));
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      shown_.push_back(o.text);
      captions_.push_back(o.caption);
      // With no answer queued, a box with just OK gets OK and any question gets No. A test that
      // forgets to queue IDYES therefore takes the refusing path instead of hanging on a box.
      if (answers_.empty()) return o.buttons == qx::ui::MessageBoxButtons::OK ? IDOK : IDNO;
      const int a = answers_.front();
      answers_.pop_front();
      return a;
    });
    SetShiftStateReader([this] { return shift_; });
    SetLogonExit([this](int code) { exits_.push_back(code); });
  }
  // The message box, Shift and exit hooks capture this fixture and are process-wide, so they must
  // be cleared before it is destroyed. The same goes for the command line and the units reader,
  // which would otherwise leak into the next test.
  void TearDown() override {
    qx::ui::setMessageBoxAutoAnswer({});
    SetShiftStateReader({});
    SetLogonExit({});
    SetLogonCommandLine(nullptr);
    SetSystemOfUnitsReader({});
    qx::setRemoteActivator(nullptr);
    // Stays 0 when the registration in SetUp failed; gtest still calls TearDown then, and there is
    // nothing to revoke.
    if (cookie_) CoRevokeClassObject(cookie_);
  }
  // The text of a message id up to its first placeholder.
  static std::u16string Lead(UINT id) {
    // For 1131 this is "Unable to find the '", the part before the first %s. In a text without a
    // placeholder find gives npos, and substr then returns the whole text.
    const std::u16string t = LogonText(id);
    return t.substr(0, t.find(u'%'));
  }
  static bool StartsWith(const std::u16string& s, const std::u16string& lead) { return s.rfind(lead, 0) == 0; }
  bool Opened(const std::string& name) const {
    return std::find(manager_->log.begin(), manager_->log.end(), "open " + name) != manager_->log.end();
  }
  static void WriteHistory(const std::vector<std::pair<int, std::u16string>>& values) {
    // An entry has the form computer\container, with nothing before the backslash for this
    // computer; {2, "SRV2\Main"} is stored as Container2. Numbers not passed keep their old
    // values, so a test that needs an empty history has to blank them itself.
    tovik_win32::TRegKey key(HKEY_CURRENT_USER, (qx::fw::WorkKeyName() + u"\\ClientLogon").c_str(), KEY_ALL_ACCESS,
                             true);
    for (const auto& [n, text] : values)
      key.SetString((u"Container" + qx::toUtf16(std::to_string(n))).c_str(), text.c_str());
  }

  ComPtr<LogonFakeManager> manager_;
  std::shared_ptr<LogonFakeRemote> remote_;
  ComPtr<LogonFakeRoot> root_;
  ComPtr<LogonFakeUnits> units_;
  DWORD cookie_ = 0;
  std::vector<std::u16string> shown_, captions_;
  std::deque<int> answers_;
  bool shift_ = false;
  std::vector<int> exits_;
};

// ---- name rules ----

TEST(LogonNameRules, CorrectsAndRefuses) {
  struct Case {
    std::u16string name;
    UINT message;  // 0: accepted
    std::u16string corrected;
  };
  const std::u16string len63(63, u'a'), len64(64, u'a'), len65(65, u'a');
  const std::u16string cyr31(31, u'\u0416'), cyr32(32, u'\u0416');  // 62 and 64 bytes of UTF-8
  // Message 1121 comes with a repaired name: leading digits and backslashes go, < and > become
  // brackets, | becomes !, a tab or dot becomes a blank, and the text is cut at the bell
  // character. 1123 (too long) and 1124 (reserved, in any case) leave the name as it was. Blanks
  // at the ends are removed without a message.
  const Case cases[] = {
      {u"9abc", 1121, u"abc"},
      {u"a<b>", 1121, u"a[b]"},
      {u"a|b", 1121, u"a!b"},
      {u"a\tb", 1121, u"a b"},
      {u"ab\acd", 1121, u"ab"},
      {u"Plant.db", 1121, u"Plant db"},
      {u"\\\\x", 1121, u"x"},
      {u"", 1121, u""},
      {u"   ", 1121, u""},
      {len65, 1123, len65},
      {u"MODEL", 1124, u"MODEL"},
      {u"tempdb", 1124, u"tempdb"},
      {u"Structure", 1124, u"Structure"},
      {len64, 1123, len64},  // the database name holds 63 bytes
      {cyr32, 1123, cyr32},
      {len63, 0, len63},
      {cyr31, 0, cyr31},
      {u"_Plant 2", 0, u"_Plant 2"},
      {u"\u0426\u0435\u0445", 0, u"\u0426\u0435\u0445"},
      {u"  Plant  ", 0, u"Plant"},
  };
  for (const Case& c : cases) {
    // A copy, because CheckContainerName repairs its argument in place while the row's own name is
    // still needed for the failure output.
    std::u16string name = c.name;
    const std::u16string message = CheckContainerName(name);
    EXPECT_EQ(message, c.message ? LogonText(c.message) : u"") << qx::toUtf8(c.name);
    EXPECT_EQ(name, c.corrected) << qx::toUtf8(c.name);
  }
  EXPECT_FALSE(IsValidContainerName(u"  Plant"));  // accepted only as it stands
  EXPECT_TRUE(IsValidContainerName(u"Plant"));
}

TEST(LogonCommandLine, ParsesOptions) {
  struct Case {
    QStringList args;
    bool given;
    std::u16string computer, container;
  };
  // Option names match in any case and the last of a repeated option wins. A lone container option
  // does not count as given, yet two of them do, with an empty computer. When the container is
  // absent or empty, the result is not Given and both outputs stay empty, even though a computer
  // was named.
  const Case cases[] = {
      {{"/netpath:SRV1", "/container:Plant"}, true, u"SRV1", u"Plant"},
      {{"/CONTAINER:Plant"}, false, u"", u""},
      {{"/CONTAINER:One", "/CONTAINER:Two"}, true, u"", u"Two"},
      {{"/NETPATH:SRV1", "/CFG:x"}, false, u"", u""},
      {{"/NETPATH:a", "/NETPATH:b", "/Container:Plant"}, true, u"b", u"Plant"},
      {{"/NETPATH:SRV1", "/CONTAINER:"}, false, u"", u""},
      {{}, false, u"", u""},
  };
  for (const Case& c : cases) {
    std::u16string computer, container;
    EXPECT_EQ(ParseLogonCommandLine(c.args, &computer, &container) == CommandLineLogon::Given, c.given)
        << c.args.join(' ').toStdString();
    EXPECT_EQ(computer, c.computer);
    EXPECT_EQ(container, c.container);
  }
}

// ---- the check against the server ----

TEST_F(LogonTest, TextsComeFromTheResourceLibraryInTheConfiguredLanguage) {
  EXPECT_EQ(LogonText(1131),
            u"Unable to find the '%s' database (server: %s)!\n\nDo you want to create a database with this name?");
  // The code goes after the reason in hexadecimal: E_ACCESSDENIED prints as 0x80070005.
  EXPECT_EQ(FormatLogonText(1132, {u"plant", u"Refused"}, E_ACCESSDENIED),
            u"Unable to connect to QX server (computer: plant) in order\r\nto work with the QX databases!\r\n\r\n"
            u"Refused (0x80070005)");
  EXPECT_EQ(ServerDisplayName(u""), u"Locally");
  for (UINT id : {1100u, 1101u, 1110u, 1111u, 1112u, 1121u, 1122u, 1123u, 1124u, 1125u, 1131u, 1132u, 1133u, 1134u,
                  1135u, 1136u, 1144u, 1145u, 3540u, 3541u, 4411u, 4412u, 4413u, 12700u, 12720u, 14021u, 17027u,
                  17312u, 10001u, 10002u})
    EXPECT_FALSE(LogonText(id).empty()) << id;
  SetLogonLanguage(1049);
  EXPECT_EQ(LogonText(1112), u"\u041B\u043E\u043A\u0430\u043B\u044C\u043D\u043E");  // "Lokal'no"
  EXPECT_EQ(LogonText(1100).substr(0, 7), u"\u041E\u0442\u043A\u0440\u044B\u0442\u044C");
  // The language is kept in the registry, beyond this test's objects, so English is put back.
  SetLogonLanguage(1033);
}

TEST_F(LogonTest, OpenFailuresShowTheirMessages) {
  // Pairs of the code the server's open gives and the message it must lead to. The last row,
  // E_FAIL, has the general text 1133.
  const std::pair<uint32_t, UINT> table[] = {
      {0x80040002u, 1131}, {0x80040400u, 1144}, {0x80040401u, 1145}, {0x80040405u, 4411},
      {0x80040406u, 4412}, {0x80040407u, 4413}, {0x800410D9u, 12720}, {0x80004005u, 1133},
  };
  for (const auto& [code, id] : table) {
    const HRESULT hr = static_cast<HRESULT>(code);
    EXPECT_EQ(OpenFailureMessage(hr), id);
    shown_.clear();
    manager_->openResults = {hr};
    EXPECT_EQ(CheckContainer(u"", u"Plant", nullptr, false), hr);  // 1131 answered No
    ASSERT_EQ(shown_.size(), 1u) << id;
    EXPECT_TRUE(StartsWith(shown_[0], Lead(id))) << id;
    shown_.clear();
    // Queued again because the first check used up the entry; without it "Plant" would be found
    // among the known names and open. In the quiet call the same code must come back with no
    // message.
    manager_->openResults = {hr};
    EXPECT_EQ(CheckContainer(u"", u"Plant", nullptr, true), hr);
    EXPECT_TRUE(shown_.empty()) << id;
  }
  manager_->openResults = {kNoContainer};
  shown_.clear();
  CheckContainer(u"", u"Plant", nullptr, false);
  EXPECT_EQ(shown_[0], FormatLogonText(1131, {u"Plant", u"Locally"}));
  // The question carries the title of the create dialog, not that of the open dialog.
  EXPECT_EQ(captions_.back(), LogonText(1101));
}

TEST_F(LogonTest, ServerVersionAccessAndNames) {
  // One below the accepted 22: the check has to stop at the version, before any open reaches the
  // manager.
  manager_->version = {21, 0, 0};
  EXPECT_EQ(CheckContainer(u"", u"Plant", nullptr, false), E_FAIL);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0], FormatLogonText(14021, {u"Locally"}));
  EXPECT_FALSE(Opened("Plant"));
  manager_->version = {22, 0, 0};

  shown_.clear();
  remote_->failure = E_ACCESSDENIED;
  EXPECT_EQ(CheckContainer(u"SRV1", u"Plant", nullptr, false), E_ACCESSDENIED);
  ASSERT_EQ(shown_.size(), 1u);
  // For a refused access the reason inside message 1132 is the logon's own text 17027, followed by
  // the code.
  EXPECT_NE(shown_[0].find(LogonText(17027)), std::u16string::npos);
  EXPECT_NE(shown_[0].find(u"(0x80070005)"), std::u16string::npos);
  EXPECT_TRUE(StartsWith(shown_[0], Lead(1132)));
  remote_->failure = S_OK;

  EXPECT_EQ(CheckContainer(u"SRV1", u"Plant", nullptr, true), S_OK);
  EXPECT_EQ(remote_->servers.back(), u"SRV1");

  // Names beyond the rules never reach the server.
  manager_->log.clear();
  // One name for each kind of refusal: forbidden characters, a leading digit, a reserved name in
  // lower case and a backslash. The probe repairs nothing, so "9abc" does not become "abc" here as
  // it does in the dialog.
  for (const char16_t* bad : {u"a<b>", u"9abc", u"model", u"a\\b"})
    EXPECT_FALSE(ProbeContainer(u"", bad)) << qx::toUtf8(bad);
  EXPECT_FALSE(ProbeContainer(u"", std::u16string(65, u'a')));
  EXPECT_FALSE(ProbeContainer(std::u16string(33, u'h'), u"Plant"));  // longer than the dialog takes
  EXPECT_TRUE(manager_->log.empty());
  EXPECT_TRUE(ProbeContainer(u"", u"Plant"));
}

TEST_F(LogonTest, UpdateQuestionEvenWhenQuietAndTheList) {
  // The top bit is clear, so this is a success code: the fake hands out the container with it. The
  // check must therefore look at the code itself, and must close the container once the update is
  // declined.
  manager_->openResults = {static_cast<HRESULT>(0x00040409)};
  EXPECT_EQ(CheckContainer(u"", u"Plant", nullptr, true), E_FAIL);  // answered No
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0], LogonText(17312));
  EXPECT_EQ(manager_->log.back(), "close");

  // Yes: the container must answer the update interface (the fake does not).
  answers_ = {IDYES};
  manager_->openResults = {static_cast<HRESULT>(0x00040409)};
  EXPECT_EQ(CheckContainer(u"", u"Plant", nullptr, true), E_NOINTERFACE);

  std::u16string list = u"old";
  // An empty container name asks for the list alone: no container is opened, and the old content
  // of the string is replaced, not extended.
  EXPECT_EQ(CheckContainer(u"", u"", &list, false), S_OK);
  EXPECT_EQ(list, u"Plant\r\nMain\r\n");
}

// ---- making a container ----

TEST_F(LogonTest, CreateDeletesOnlyWhatItMade) {
  SetSystemOfUnitsReader([](DWORD* s) {
    *s = 2;
    return S_OK;
  });
  struct Case {
    HRESULT create, minimize, units;
    HRESULT result;
    bool deleted;
    UINT reason;  // 0: the system's text
  };
  // Deletion is expected just in the rows where the create succeeded and a later step failed, here
  // the minimising or the reading of the units. When the create itself fails, a container of that
  // name may belong to someone else.
  const Case cases[] = {
      {S_OK, S_OK, S_OK, S_OK, false, 0},
      {QX_E_DATABASE_EXISTS, S_OK, S_OK, QX_E_DATABASE_EXISTS, false, 3540},
      {QX_E_DATABASE_FILE_EXISTS, S_OK, S_OK, QX_E_DATABASE_FILE_EXISTS, false, 3541},
      {E_FAIL, S_OK, S_OK, E_FAIL, false, 0},  // someone's container of that name stays
      {S_OK, E_UNEXPECTED, S_OK, E_UNEXPECTED, true, 0},
      {S_OK, S_OK, E_ACCESSDENIED, E_ACCESSDENIED, true, 0},
  };
  for (const Case& c : cases) {
    manager_->log.clear();
    shown_.clear();
    // Back to 0, so that the 2 checked below can come from this round alone.
    units_->stored = 0;
    manager_->createResult = c.create;
    root_->result = c.minimize;
    // Holds the row by reference. That is enough, as the next round replaces the reader and
    // TearDown clears it after the last one.
    SetSystemOfUnitsReader([&c](DWORD* s) {
      *s = 2;
      return c.units;
    });
    EXPECT_EQ(CreateNewContainer(manager_.get(), u"", u"Fresh"), c.result);
    const bool deleted =
        std::find(manager_->log.begin(), manager_->log.end(), "delete Fresh") != manager_->log.end();
    EXPECT_EQ(deleted, c.deleted) << std::hex << c.create << " " << c.minimize << " " << c.units;
    if (SUCCEEDED(c.result)) {
      EXPECT_TRUE(shown_.empty());
      EXPECT_EQ(units_->stored, 2);
      // The new container is closed and opened once more before the final close, so each open or
      // create has its matching close.
      EXPECT_EQ(manager_->log, (std::vector<std::string>{"create Fresh", "close", "open Fresh", "close"}));
    } else {
      ASSERT_EQ(shown_.size(), 1u);
      EXPECT_TRUE(StartsWith(shown_[0], Lead(1125)));
      if (c.reason) {
        EXPECT_NE(shown_[0].find(LogonText(c.reason)), std::u16string::npos);
      }
    }
  }
}

TEST_F(LogonTest, MissingContainerCreatedAfterYes) {
  answers_ = {IDYES};
  // Used up by the first open. The create then adds "Fresh" to the known names, so the open that
  // follows it succeeds without a second entry.
  manager_->openResults = {kNoContainer};
  EXPECT_EQ(CheckContainer(u"", u"Fresh", nullptr, false), S_OK);
  EXPECT_EQ(manager_->log.front(), "open Fresh");
  EXPECT_EQ(manager_->log[1], "create Fresh");
  EXPECT_EQ(root_->minimized, 1);
  EXPECT_EQ(units_->stored, 1);  // the installation's default
}

TEST_F(LogonTest, SystemOfUnitsFromTheUser) {
  DWORD system = 0;
  // Relies on the user key holding no value yet: the default is 1. Below, a stored 2 is taken as
  // it is, while 7 falls back to 1.
  EXPECT_EQ(ReadSystemOfUnits(&system), S_OK);
  EXPECT_EQ(system, 1u);
  // The value the tree editor's settings page keeps through the client helper library.
  tovik_win32::TRegKey user(HKEY_CURRENT_USER, qx::fw::WorkKeyName().c_str(), KEY_ALL_ACCESS, true);
  ASSERT_TRUE(user.SetDword(kSystemOfUnitsValue, 2));
  EXPECT_EQ(ReadSystemOfUnits(&system), S_OK);
  EXPECT_EQ(system, 2u);
  ASSERT_TRUE(user.SetDword(kSystemOfUnitsValue, 7));  // not a system: SI
  EXPECT_EQ(ReadSystemOfUnits(&system), S_OK);
  EXPECT_EQ(system, 1u);
}

// ---- the dialog ----

// The computer and container lists are sorted in the user's alphabetical order, Cyrillic as
// Latin: case does not part names, and "ё" goes with "е".
TEST_F(LogonTest, DialogListsInTheUsersAlphabeticalOrder) {
  // A default-constructed QLocale takes the current default. That default is process-wide, so it
  // is put back at the end of the test.
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  WriteHistory({{1, u"srv-b\\Main"}, {2, u"SRV-C\\Main"}, {3, u"main\\Main"}});
  // Chosen so that plain code order would fail: there capitals come before small letters, and "ё"
  // comes after the whole of "а" to "я". In the user's order "ёмкость" stands before "Емкость 2",
  // being the same word without the rest.
  manager_->known = {u"Насос", u"вентилятор", u"ёмкость", u"Двигатель", u"Емкость 2"};
  TLogonForm form;
  form.Prepare(kLogonOpen);
  form.edtComputer->setEditText("");
  form.chkLocal->setChecked(true);
  // Called directly, as no list is really dropped down here; it fills the box from the manager of
  // the computer chosen above.
  form.edtContainerDropDown();
  auto items = [](const QComboBox* box) {
    QStringList l;
    for (int i = 0; i < box->count(); ++i) l << box->itemText(i);
    return l.join(u'|').toStdString();
  };
  EXPECT_EQ(items(form.edtComputer), "main|srv-b|SRV-C");
  EXPECT_EQ(items(form.edtContainer), "вентилятор|Двигатель|ёмкость|Емкость 2|Насос");
  QLocale::setDefault(saved);
}

TEST_F(LogonTest, DialogComputerField) {
  TLogonForm form;
  form.Prepare(kLogonOpen);
  EXPECT_TRUE(form.chkLocal->isChecked());
  EXPECT_EQ(form.windowTitle().toStdU16String(), LogonText(1100));
  form.chkLocal->setChecked(false);
  // setChecked does not emit clicked, so the click handler has to be called by hand for the dialog
  // to react as it does to a user.
  form.chkLocalClick();
  // Typing this computer's name turns the choice back to local and empties the field, without
  // pressing OK.
  form.edtComputer->setEditText("localhost");
  EXPECT_TRUE(form.chkLocal->isChecked());
  EXPECT_TRUE(form.edtComputer->currentText().isEmpty());

  form.chkLocal->setChecked(false);
  form.chkLocalClick();
  shown_.clear();
  // The text is \\SRV1. The leading backslashes are removed during the edit itself, with a single
  // message, although setting the corrected text changes the field again.
  form.edtComputer->setEditText("\\\\SRV1");
  EXPECT_EQ(form.edtComputer->currentText(), "SRV1");
  EXPECT_EQ(shown_, std::vector<std::u16string>{LogonText(1134)});

  form.edtContainer->setEditText("9abc");
  shown_.clear();
  form.btnOkClick();
  EXPECT_EQ(shown_, std::vector<std::u16string>{LogonText(1121)});
  EXPECT_EQ(form.edtContainer->currentText(), "abc");
  // A result of 0 means the dialog was neither accepted nor rejected: it stays open with the
  // repaired name, so the user can look at it and press OK again.
  EXPECT_EQ(form.result(), 0);

  form.Prepare(kLogonCreate);
  EXPECT_EQ(form.windowTitle().toStdU16String(), LogonText(1101));
  EXPECT_GE(form.edtContainer->findText("Plant"), 0);  // the server's list
  form.edtContainer->setEditText("Plant");
  shown_.clear();
  // Creating under a name the server already has asks 1122. No keeps the dialog open, and nothing
  // may have been created.
  answers_ = {IDNO};
  form.btnOkClick();
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0], FormatLogonText(1122, {u"Plant", u"Locally"}));
  EXPECT_EQ(form.result(), 0);
  EXPECT_FALSE(std::count(manager_->log.begin(), manager_->log.end(), "create Plant"));
}

// ---- the module ----

class LogonModuleTest : public LogonTest {
 protected:
  void SetUp() override {
    LogonTest::SetUp();
    action_ = qx::fakes::FakeActionModule::create();
    host_ = qx::fakes::FakeModuleInteraction::create();
    // The module finds its action module through the host under this name, so it must be set
    // before Start.
    host_->setModule(u"CONFIG_ACTION", static_cast<IUserAction*>(action_.get()));
    subscriber_ = qx::makeObject<LogonSubscriber>();
  }
  void TearDown() override {
    // Still set when a test ended early or left the module to the fixture; tests that destroy it
    // themselves set it to null. It has to go before the base TearDown, which takes away the
    // server and the hooks it works with.
    if (module_) {
      module_->BeforeDestroy();
      module_->NondelegatingRelease();
    }
    LogonTest::TearDown();
  }
  // Creates the module with the subscriber set before the start-up logon, as the tree editor
  // does when it is loaded first.
  void Start(QStringList args, std::function<void(TLogonForm*)> dialog = {}) {
    SetLogonCommandLine(std::make_unique<QStringList>(std::move(args)));
    module_ = new UserLogOn(nullptr);
    // Must come before AfterCreate: the start-up logon runs inside that call, and its event would
    // otherwise find no subscriber.
    module_->SetHandler(subscriber_.get());
    OnDialog(std::move(dialog));
    host_->AddRef();  // the module takes this reference
    module_->AfterCreate(nullptr, host_.get());
    // A start that needed no dialog leaves the step armed; without this it would fire on a later,
    // unrelated dialog.
    armed_ = false;
  }
  // What the next dialog does once it shows: cancel, unless a step is given. A zero timer looks
  // for the dialog whenever an event loop runs (the dialog's own, once it is up).
  void OnDialog(std::function<void(TLogonForm*)> step) {
    step_ = std::move(step);
    armed_ = true;
    if (!poll_) {
      poll_ = std::make_unique<QTimer>();
      poll_->setInterval(0);
      QObject::connect(poll_.get(), &QTimer::timeout, [this] {
        // Null when no modal window is up, or when the top one is not the logon dialog; the step
        // then stays armed for the next timeout.
        auto* form = dynamic_cast<TLogonForm*>(QApplication::activeModalWidget());
        if (!armed_ || !form || !form->isVisible()) return;
        // Cleared before the step runs, so that a timeout during an event loop inside the step
        // cannot run it a second time.
        armed_ = false;
        dialogTitles_.push_back(form->windowTitle().toStdU16String());
        if (step_) step_(form);
        // A step that did not close the dialog, such as one whose OK was refused, ends in a
        // cancel. Otherwise the dialog's loop would never return and the test would hang.
        if (form->isVisible() && form->result() == 0) form->reject();
      });
      poll_->start();
    }
  }
  // Leaves the computer as the dialog has it, so it also serves a test that has typed a server
  // name first.
  static void ChooseLocal(TLogonForm* form, const char* container) {
    form->edtContainer->setEditText(container);
    form->btnOkClick();
  }
  std::u16string Param(const char16_t* name) {
    WSTRING_tag t{};
    if (module_->GetParamAsString(name, &t) != S_OK) return u"<none>";
    std::u16string s = t.pszText ? t.pszText : u"";
    CoTaskMemFree(t.pszText);
    return s;
  }

  ComPtr<qx::fakes::FakeActionModule> action_;
  ComPtr<qx::fakes::FakeModuleInteraction> host_;
  ComPtr<LogonSubscriber> subscriber_;
  // A plain pointer holding the creation reference: BeforeDestroy comes first, then
  // NondelegatingRelease gives the reference up.
  UserLogOn* module_ = nullptr;
  std::vector<std::u16string> dialogTitles_;
  std::function<void(TLogonForm*)> step_;
  bool armed_ = false;
  std::unique_ptr<QTimer> poll_;
};

TEST_F(LogonModuleTest, StartUpOrder) {
  struct Case {
    bool shift;
    QStringList args;
    std::vector<std::pair<int, std::u16string>> history;
    bool dialog;
    std::u16string computer, container;
    UINT message;
  };
  // Shift leads straight to the dialog, past a good command line. A command line that is given but
  // fails shows 1135 and goes to the dialog, even with a usable history entry. An incomplete one
  // is ignored in favour of the history. There, entries without a backslash are passed over: with
  // "x", "NoSlash" and "\Main", the third is opened. A history entry that fails shows 1136.
  const Case cases[] = {
      {false, {"/netpath:SRV1", "/container:Plant"}, {}, false, u"SRV1", u"Plant", 0},
      {true, {"/NETPATH:", "/CONTAINER:Plant"}, {}, true, u"", u"", 0},
      {false, {"/CONTAINER:Plant"}, {{2, u"SRV2\\Main"}}, false, u"SRV2", u"Main", 0},
      {false, {"/CONTAINER:Main", "/CONTAINER:Plant"}, {}, false, u"", u"Plant", 0},
      {false, {"/NETPATH:SRV1", "/CFG:x"}, {{1, u"x"}, {2, u"NoSlash"}, {3, u"\\Main"}}, false, u"", u"Main", 0},
      {false, {"/NETPATH:", "/CONTAINER:Missing"}, {{1, u"\\Main"}}, true, u"", u"", 1135},
      {false, {}, {{1, u"\\Missing"}}, true, u"", u"", 1136},
      {false, {"/NETPATH:", "/CONTAINER:9bad"}, {}, true, u"", u"", 1135},
      // Host names longer than 15 characters, as the dialog takes them (up to 32).
      {false, {}, {{1, u"monitoring-srv01\\Main"}}, false, u"monitoring-srv01", u"Main", 0},
      {false, {"/NETPATH:vibration.plant.example", "/CONTAINER:Plant"}, {}, false, u"vibration.plant.example",
       u"Plant", 0},
      {false, {}, {}, true, u"", u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    shift_ = c.shift;
    // Entries left by the rows before would otherwise decide this start, since WriteHistory
    // touches just the numbers it is given.
    WriteHistory({{1, u""}, {2, u""}, {3, u""}});
    WriteHistory(c.history);
    shown_.clear();
    exits_.clear();
    dialogTitles_.clear();
    manager_->log.clear();
    subscriber_->events.clear();
    Start(c.args);
    EXPECT_EQ(!dialogTitles_.empty(), c.dialog);
    EXPECT_FALSE(Opened("9bad"));
    if (c.dialog) {
      // Cancelling the start-up dialog asks for exit code 0, and no logon event is sent.
      EXPECT_EQ(exits_, std::vector<int>{0});  // cancelled
      EXPECT_TRUE(subscriber_->events.empty());
    } else {
      EXPECT_TRUE(exits_.empty());
      EXPECT_EQ(Param(u"Computer"), c.computer);
      EXPECT_EQ(Param(u"Container"), c.container);
      ASSERT_EQ(subscriber_->events.size(), 1u);
      EXPECT_EQ(subscriber_->events[0].sender, nullptr);
      EXPECT_EQ(subscriber_->events[0].type, 0);
      EXPECT_EQ(subscriber_->events[0].data, 386);
      // A difference, because action_ lives through all rounds and its counts add up; the actions
      // of earlier rounds were popped by their BeforeDestroy.
      EXPECT_EQ(action_->pushCount() - action_->popCount(), 2);  // LOGON and CREATE
    }
    if (c.message) {
      ASSERT_FALSE(shown_.empty());
      EXPECT_TRUE(StartsWith(shown_[0], Lead(c.message)));
    }
    module_->BeforeDestroy();
    module_->NondelegatingRelease();
    module_ = nullptr;
  }
  // Checked after the last module is gone: each round has to release the lock it took on the
  // action module.
  EXPECT_EQ(action_->referenceLocks(), 0);
}

TEST_F(LogonModuleTest, ParametersAndRefusals) {
  Start({}, [](TLogonForm* f) { ChooseLocal(f, "Plant"); });
  EXPECT_TRUE(exits_.empty());
  EXPECT_EQ(Param(u"Container"), u"Plant");
  EXPECT_EQ(Param(u"Computer"), u"");
  // Parameter names are matched exactly: another case or a trailing blank makes them unknown.
  EXPECT_EQ(Param(u"container"), u"<none>");
  EXPECT_EQ(Param(u"Computer "), u"<none>");
  EXPECT_EQ(module_->GetParamReserved(u"Computer", nullptr), S_FALSE);
  EXPECT_EQ(action_->log(), (std::vector<std::string>{"push LOGON", "push CREATE"}));
  module_->BeforeDestroy();
  EXPECT_EQ(action_->popCount(), 2);
  module_->NondelegatingRelease();
  module_ = nullptr;

  // A subscriber refusing the start-up logon ends the process with a failure.
  subscriber_->answer = E_FAIL;
  exits_.clear();
  Start({}, [](TLogonForm* f) { ChooseLocal(f, "Plant"); });
  // Unlike the 0 of a cancelled dialog, so the caller of the process can tell a refused logon from
  // a user who gave up.
  EXPECT_EQ(exits_, std::vector<int>{254});
}

TEST_F(LogonModuleTest, ActionsFromButtonsMenusNotStatusItems) {
  // Gives the start-up a container to open without a dialog, so the titles collected below come
  // from the actions alone.
  WriteHistory({{1, u"\\Main"}});
  Start({});
  ASSERT_TRUE(exits_.empty());
  subscriber_->events.clear();

  auto button = qx::fakes::FakeUserButton::create(u"LOGON");
  OnDialog([](TLogonForm* f) { ChooseLocal(f, "Plant"); });
  EXPECT_EQ(module_->OnEvent(static_cast<IUserButton*>(button.get()), 1, 0), S_OK);
  armed_ = false;
  EXPECT_EQ(dialogTitles_, std::vector<std::u16string>{LogonText(1100)});
  EXPECT_EQ(Param(u"Container"), u"Plant");
  EXPECT_EQ(subscriber_->events.size(), 1u);

  auto menu = qx::fakes::FakeUserMenuItem::create(u"CREATE");
  // Answers question 1122, as "Main" exists already: Yes accepts the dialog and opens that
  // container instead of making one.
  answers_ = {IDYES};  // open the existing one
  OnDialog([](TLogonForm* f) { ChooseLocal(f, "Main"); });
  EXPECT_EQ(module_->OnEvent(static_cast<IUserMenuItem*>(menu.get()), 1, 0), S_OK);
  armed_ = false;
  EXPECT_EQ(dialogTitles_.back(), LogonText(1101));
  EXPECT_EQ(Param(u"Container"), u"Main");

  OnDialog({});  // cancelled: nothing changes
  EXPECT_EQ(module_->OnEvent(static_cast<IUserMenuItem*>(menu.get()), 1, 0), S_FALSE);
  EXPECT_EQ(Param(u"Container"), u"Main");

  armed_ = false;
  dialogTitles_.clear();
  auto status = qx::fakes::FakeStatusText::create();
  // Three refusals follow, each with one thing wrong: the sender is a status item, the event type
  // is 2 instead of 1, and the item's name is not an action of this module. Each must give S_FALSE
  // and show no dialog.
  EXPECT_EQ(module_->OnEvent(static_cast<IUserStatusBarTextItem*>(status.get()), 1, 0), S_FALSE);
  EXPECT_EQ(module_->OnEvent(static_cast<IUserMenuItem*>(menu.get()), 2, 0), S_FALSE);
  auto other = qx::fakes::FakeUserMenuItem::create(u"EXIT");
  EXPECT_EQ(module_->OnEvent(static_cast<IUserMenuItem*>(other.get()), 1, 0), S_FALSE);
  EXPECT_TRUE(dialogTitles_.empty());
}

// The names handed on are the ones the dialog checked: blanks around them are gone, and the
// history then holds a name that the next start takes.
TEST_F(LogonModuleTest, HandsOnTheNamesItChecked) {
  Start({}, [](TLogonForm* f) { ChooseLocal(f, " Plant  "); });
  ASSERT_TRUE(exits_.empty());
  EXPECT_EQ(Param(u"Container"), u"Plant");

  auto menu = qx::fakes::FakeUserMenuItem::create(u"LOGON");
  OnDialog([](TLogonForm* f) {
    f->chkLocal->setChecked(false);
    f->chkLocalClick();
    // Blanks around the computer name must be gone both in the parameter and in the name passed to
    // the remote layer, not just in the dialog's own check.
    f->edtComputer->setEditText("  SRV1 ");
    ChooseLocal(f, "Main ");
  });
  EXPECT_EQ(module_->OnEvent(static_cast<IUserMenuItem*>(menu.get()), 1, 0), S_OK);
  armed_ = false;
  EXPECT_EQ(Param(u"Computer"), u"SRV1");
  EXPECT_EQ(Param(u"Container"), u"Main");
  EXPECT_EQ(remote_->servers.back(), u"SRV1");
}

}  // namespace
}  // namespace qx::shell::logon
