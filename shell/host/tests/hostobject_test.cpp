// The host object of a module: its interfaces, the settings text read from the file at each
// call, the user, and unloading.
#include "shell_fixture.h"

#include "qx/errorinfo.h"
#include "qxcont/records.h"

namespace qx::shell::test {
namespace {

using ::testing::ElementsAre;

// Takes over the text, which the caller of the host's methods owns and frees with CoTaskMemFree.
// The record is cleared so that the freed pointer is not used again; a null text gives an empty
// string.
std::string take(WSTRING_tag& s) {
  std::string t = s.pszText ? qx::toUtf8(std::u16string(s.pszText)) : std::string();
  CoTaskMemFree(s.pszText);
  s = {};
  return t;
}

class HostObjectTest : public ShellTest {
 protected:
  qx::ComPtr<UserHostMain> host(const std::string& name, const std::filesystem::path& cfg) {
    // attach takes over the reference the new object starts with; adding another would keep the
    // object alive after the test.
    return qx::ComPtr<UserHostMain>::attach(new UserHostMain(name, "QxTestModule1.0", cfg.string(), {}));
  }
};

TEST_F(HostObjectTest, AnswersItsFourInterfacesOnly) {
  auto h = host("A", writeConfig(config("")));
  struct Case {
    const IID* iid;
    HRESULT expected;
  };
  const Case cases[] = {{&IID_IUnknown, S_OK},           {&IID_ISupportErrorInfo, S_OK}, {&IID_IUserModuleInteraction, S_OK},
                        {&IID_IUserLogin, S_OK},         {&IID_IUserModule, E_NOINTERFACE},
                        {&IID_IUserModuleReferenses, E_NOINTERFACE}, {&IID_IClassFactory, E_NOINTERFACE}};
  for (const auto& c : cases) {
    // Starts non-null, so that the null found after E_NOINTERFACE must have been put there by the
    // call.
    void* p = this;
    EXPECT_EQ(h->QueryInterface(*c.iid, &p), c.expected) << qx::guidToStringUtf8(*c.iid);
    // A successful query hands out a reference, which has to be given back here.
    if (c.expected == S_OK)
      static_cast<IUnknown*>(p)->Release();
    else
      EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(h->InterfaceSupportsErrorInfo(IID_IUserModuleInteraction), S_OK);
  // S_FALSE although the object does answer IUserLogin: error information is promised for
  // IUserModuleInteraction and not for this one.
  EXPECT_EQ(h->InterfaceSupportsErrorInfo(IID_IUserLogin), S_FALSE);
  EXPECT_EQ(h->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);
}

TEST_F(HostObjectTest, ModuleDataIsReadFromTheFileAtEachCall) {
  const auto cfg = writeConfig(config(moduleEntry("A", "\"K\"=\"one\"")));
  auto h = host("A", cfg);
  WSTRING_tag first{}, second{}, third{};
  ASSERT_EQ(h->GetModuleData(&first), S_OK);
  ASSERT_EQ(h->SetModuleData(u"\"K\"=\"set\"\r\n"), S_OK);  // stored nowhere
  ASSERT_EQ(h->GetModuleData(&second), S_OK);
  // Compared before take(), which clears the records.
  EXPECT_EQ(second.nLength, first.nLength);
  const std::string a = take(first);
  EXPECT_EQ(a, take(second));
  EXPECT_NE(a.find("\"K\"=\"one\""), std::string::npos) << a;
  EXPECT_EQ(readFile(cfg).find("set"), std::string::npos);  // the file is never written

  // The same host object is asked again, so the new value shows that it keeps no text between
  // calls.
  writeConfig(config(moduleEntry("A", "\"K\"=\"two\"")));
  ASSERT_EQ(h->GetModuleData(&third), S_OK);
  EXPECT_NE(take(third).find("\"K\"=\"two\""), std::string::npos);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(HostObjectTest, ModuleDataCountsTheTerminatorAndLeavesTheRecordWhenNothingIsThere) {
  // E has an empty DATA, N has none. The two must differ: E yields an allocated text of length 1,
  // N leaves the caller's record alone.
  const auto cfg = writeConfig(config(std::string("   \"E\"={\r\n      \"CLASS\"=\"x\"\r\n      \"DATA\"={}\r\n   }\r\n") + "   \"N\"={\r\n      \"CLASS\"=\"x\"\r\n   }\r\n"));
  WSTRING_tag empty{};
  ASSERT_EQ(host("E", cfg)->GetModuleData(&empty), S_OK);
  EXPECT_EQ(empty.nLength, 1u);  // an empty text: the terminator alone
  ASSERT_NE(empty.pszText, nullptr);
  EXPECT_EQ(empty.pszText[0], u'\0');
  CoTaskMemFree(empty.pszText);

  char16_t mark[] = u"caller";
  for (const char* name : {"N", "missing"}) {  // no DATA; no section
    // 7 is "caller" with its terminator. The text is a local array, so this record must not go to
    // CoTaskMemFree.
    WSTRING_tag rec{7, mark};
    EXPECT_EQ(host(name, cfg)->GetModuleData(&rec), S_OK) << name;
    EXPECT_EQ(rec.nLength, 7u) << name;
    EXPECT_EQ(rec.pszText, mark) << name;
  }
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(HostObjectTest, ModuleDataOfAnUnreadableFileShowsTheErrorAndAnswersOk) {
  WSTRING_tag rec{};
  // The failure is not in the answer: a module gets S_OK and has to see from the record that there
  // is no text.
  EXPECT_EQ(host("A", dir_ / "gone.cfg")->GetModuleData(&rec), S_OK);
  EXPECT_EQ(rec.nLength, 0u);
  EXPECT_EQ(boxes_.size(), 1u);
}

TEST_F(HostObjectTest, UserIsTheAccountRunningTheShell) {
  auto h = host("A", writeConfig(config("")));
  WSTRING_tag name{};
  ASSERT_EQ(h->GetUserName(&name), S_OK);
  const std::u16string expected = currentUserName();
  EXPECT_FALSE(expected.empty());
  // The length counts the terminator: a name of five characters gives 6.
  EXPECT_EQ(name.nLength, expected.size() + 1);
  EXPECT_EQ(std::u16string(name.pszText), expected);
  EXPECT_NE(std::u16string(name.pszText), u"Admin");
  CoTaskMemFree(name.pszText);
  LONG group = 0;
  ASSERT_EQ(h->GetUserGroup(&group), S_OK);
  EXPECT_EQ(group, 1);
}

TEST_F(ShellTest, UnloadModuleTwiceAnswersFalseTheSecondTime) {
  createForm(writeConfig(config(moduleEntry("A", "\"ID\"=\"A\""))));
  // The module's own unload at close answers S_OK once it was listed.
  form_->close();
  EXPECT_THAT(logOf("A"), ::testing::Contains("UnloadModule 00000000"));
  // A host object of a module that is no longer listed answers S_FALSE.
  auto h = qx::ComPtr<UserHostMain>::attach(new UserHostMain("A", "x", form_->ConfigPath(), {}));
  // S_FALSE is a success code that FAILED() does not catch, so a caller must compare with S_OK to
  // tell the two answers apart.
  EXPECT_EQ(h->UnloadModule(), S_FALSE);
}

}  // namespace
}  // namespace qx::shell::test
