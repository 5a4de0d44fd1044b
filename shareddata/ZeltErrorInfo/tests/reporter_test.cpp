// The error reporter: message texts in Russian and English with their inserts, the language
// fallback, the system's texts, records of several layers, a code without a text, an error
// object of another kind on the thread, and the message-module search.
#include <fstream>
#include <thread>

#include "ZeltErrorInfo/ErrorReporter.h"
#include "fixture.h"
#include "qx/testing.h"

ZELT_ERROR_REPORTER_MODULES(u"ZeltErrorInfoTest.dll")

namespace zerr::test {
namespace {

// The message module of the tests: the host's texts with one insert of each kind, and one text
// that exists in English only.
void writeMessageModule(const std::filesystem::path& file) {
  qx::ResourceData d;
  auto msg = [&](LANGID l, uint32_t id, const char16_t* t) { d.messages[{l, id}] = t; };
  msg(1033, 0xEE000002, u"An error occurred while working with QXScript Engine : \"%1!ls!\"(hr=0x%2!lx!)\r\n");
  msg(1049, 0xEE000002, u"Ошибка при работе с QXScript Engine : \"%1!ls!\"(hr=0x%2!lx!)\r\n");
  msg(1033, 0xEE00000B,
      u"Formula error:%n Error code=0x%1!lx! Source=\"%2!ls!\" Description=\"%3!ls!\" %n Code string=\"%4!ls!\" "
      u"String number=%5!lu! String position number %6!li!\r\n");
  msg(1049, 0xEE00000B,
      u"Ошибка в формуле:%n Код ошибки=0x%1!lx! Источник=\"%2!ls!\" Описание=\"%3!ls!\" %n Строка кода=\"%4!ls!\" "
      u"Номер строки=%5!lu! Номер позиции в строке %6!li!\r\n");
  msg(1033, 0xEE00000F, u"Script execution timeout expired (%1!li! ms)\r\n");
  const std::vector<uint8_t> bytes = qx::encodeResourceFile(d);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

class Reporter : public ErrorObjects {
 protected:
  void SetUp() override {
    ErrorObjects::SetUp();
    dir_ = qx::test::makeTempDir("msg");
    writeMessageModule(dir_ / "ZeltErrorInfoTest.qxres");
    LibraryErrorReporter().SetModuleFile(dir_ / "Reporting.so");  // the reporting library's folder
    qx::setResourceLanguage(1049);
  }
  // The thread's error object (taken from the thread).
  static qx::ComPtr<IErrorInfo> takeError() {
    qx::ComPtr<IErrorInfo> e;
    EXPECT_EQ(GetErrorInfo(0, e.put()), S_OK);
    return e;
  }
  std::filesystem::path dir_;
};

TEST_F(Reporter, TextsInBothLanguagesWithInserts) {
  const char16_t* kName = u"Result";
  const struct {
    LANGID language;
    HRESULT code;
    Inserts inserts;
    std::u16string text;
  } cases[] = {
      {1033, static_cast<HRESULT>(0xEE000002), Inserts(kName, static_cast<HRESULT>(0x80020009)),
       u"An error occurred while working with QXScript Engine : \"Result\"(hr=0x80020009)\r\n"},
      {1049, static_cast<HRESULT>(0xEE000002), Inserts(kName, static_cast<HRESULT>(0x80020009)),
       u"Ошибка при работе с QXScript Engine : \"Result\"(hr=0x80020009)\r\n"},
      {1033, static_cast<HRESULT>(0xEE00000B),
       Inserts(0x800A000D, u"VBScript", u"Type mismatch", u"Result = x +", 3u, -1),
       u"Formula error:\r\n Error code=0x800a000d Source=\"VBScript\" Description=\"Type mismatch\" \r\n"
       u" Code string=\"Result = x +\" String number=3 String position number -1\r\n"},
      {1049, static_cast<HRESULT>(0xEE00000B),
       Inserts(0x800A000D, u"VBScript", u"Type mismatch", u"Result = x +", 3u, 12),
       u"Ошибка в формуле:\r\n Код ошибки=0x800a000d Источник=\"VBScript\" Описание=\"Type mismatch\" \r\n"
       u" Строка кода=\"Result = x +\" Номер строки=3 Номер позиции в строке 12\r\n"},
      // Inserts the caller left out read as zero, never beyond the arguments.
      {1033, static_cast<HRESULT>(0xEE000002), Inserts(),
       u"An error occurred while working with QXScript Engine : \"(null)\"(hr=0x0)\r\n"},
      // The system's texts for codes no message module has.
      {1033, E_FAIL, Inserts(), u"Unspecified error"},
      {1049, E_FAIL, Inserts(), u"Неопознанная ошибка"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qx::toUtf8(c.text));
    LibraryErrorReporter().SetLocale(c.language);
    LibraryErrorReporter().SetErrorInfoForCode(c.inserts, c.code, 1, "u", "f");
    qx::ComPtr<IErrorInfo> e = takeError();
    ASSERT_TRUE(e);
    const std::u16string got = descriptionOf(e.get());
    EXPECT_EQ(got.substr(0, c.text.size()), c.text);
  }
  EXPECT_EQ(LibraryErrorReporter().LoadedModuleCount(), 1u);
}

TEST_F(Reporter, LanguageFallsBackToTheUsersOnly) {
  ErrorReporter& r = LibraryErrorReporter();
  const Inserts timeout(5000);
  BSTR text = nullptr;
  // English only: asked in Russian, found in the user's language when that is English.
  qx::setResourceLanguage(1033);
  ASSERT_TRUE(r.FormatMessageText(static_cast<HRESULT>(0xEE00000F), timeout, &text, 1049));
  EXPECT_EQ(std::u16string(text), u"Script execution timeout expired (5000 ms)\r\n");
  SysFreeString(text);
  // The user's language is Russian too: no text anywhere.
  qx::setResourceLanguage(1049);
  EXPECT_FALSE(r.FormatMessageText(static_cast<HRESULT>(0xEE00000F), timeout, &text, 1049));
  EXPECT_EQ(text, nullptr);
  EXPECT_FALSE(r.FormatMessageText(static_cast<HRESULT>(0xEE00000F), timeout, nullptr, 1049));
  // A code of facility 8 is looked up by its low 16 bits among the system's texts.
  ASSERT_TRUE(r.FormatMessageText(static_cast<HRESULT>(0x80080005), Inserts(), &text, 1033));
  EXPECT_EQ(std::u16string(text).substr(0, 16), u"Access is denied");
  SysFreeString(text);
}

TEST_F(Reporter, LayersRecordedInnermostFirst) {
  LibraryErrorReporter().SetLocale(1033);
  EXPECT_EQ(ReturnWithErrorInfo(ZERR_LOCATION("u", "C::ok"), S_FALSE, u"x"), S_FALSE);
  qx::ComPtr<IErrorInfo> none;
  EXPECT_EQ(GetErrorInfo(0, none.put()), S_FALSE);  // a success reports nothing

  const DWORD line = __LINE__ + 1;
  HRESULT inner = ReturnWithErrorInfo(ZERR_LOCATION(".\\inner_unit", "CInner::Run"), E_FAIL);
  EXPECT_EQ(inner, E_FAIL);
  HRESULT outer = ReturnWithErrorInfo(ZERR_LOCATION(".\\qxscriptengine_impl", "CQXScriptEngine_Impl::Execute"),
                                      static_cast<HRESULT>(0xEE000002), u"Result", inner);
  EXPECT_EQ(outer, static_cast<HRESULT>(0xEE000002));

  qx::ComPtr<IErrorInfo> e = takeError();
  ASSERT_TRUE(e);
  EXPECT_EQ(descriptionOf(e.get()),
            u"An error occurred while working with QXScript Engine : \"Result\"(hr=0x80004005)\r\n");
  const std::string tid = std::to_string(GetCurrentThreadId());
  EXPECT_EQ(recordAt(e.get(), 0).substr(0, 9 + std::to_string(line).size() + tid.size() + 2),
            "80004005|" + std::to_string(line) + "|" + tid + "|");
  EXPECT_NE(recordAt(e.get(), 0).find("|CInner::Run|.\\inner_unit"), std::string::npos);
  EXPECT_NE(recordAt(e.get(), 1).find("|CQXScriptEngine_Impl::Execute|.\\qxscriptengine_impl"), std::string::npos);
  EXPECT_EQ(recordAt(e.get(), 2), "<no record>");
}

// The reporter is used from any thread: each thread's layers go to its own error object, with
// its own thread id, while the message module is loaded once for all.
TEST_F(Reporter, ThreadsReportAtOnceEachIntoItsOwnErrorObject) {
  LibraryErrorReporter().SetLocale(1033);
  constexpr int kThreads = 4, kRounds = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::u16string name = u"Result" + qx::toUtf16(std::to_string(t));
      const std::string tid = std::to_string(GetCurrentThreadId());
      for (int i = 0; i < kRounds; ++i) {
        HRESULT inner = ReturnWithErrorInfo(ZERR_LOCATION("u", "Inner"), E_FAIL);
        HRESULT outer =
            ReturnWithErrorInfo(ZERR_LOCATION("u", "Outer"), static_cast<HRESULT>(0xEE000002), name.c_str(), inner);
        ASSERT_EQ(outer, static_cast<HRESULT>(0xEE000002));
        qx::ComPtr<IErrorInfo> e = takeError();
        ASSERT_TRUE(e);
        EXPECT_EQ(descriptionOf(e.get()), u"An error occurred while working with QXScript Engine : \"" + name +
                                              u"\"(hr=0x80004005)\r\n");
        for (int layer : {0, 1}) {
          const std::string rec = recordAt(e.get(), layer);
          EXPECT_NE(rec.find("|" + tid + "|"), std::string::npos) << rec;
        }
        EXPECT_EQ(recordAt(e.get(), 2), "<no record>");
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(LibraryErrorReporter().LoadedModuleCount(), 1u);
}

TEST_F(Reporter, CodeWithoutTextStillRecorded) {
  qx::setResourceLanguage(1049);
  LibraryErrorReporter().SetLocale(1049);
  const HRESULT code = static_cast<HRESULT>(0xEE0000F0);
  EXPECT_EQ(ReturnWithErrorInfo(ZERR_LOCATION("u", "C::m"), code, u"ignored"), code);
  qx::ComPtr<IErrorInfo> e = takeError();
  ASSERT_TRUE(e);
  BSTR b = nullptr;
  EXPECT_EQ(e->GetDescription(&b), E_POINTER);
  EXPECT_EQ(recordAt(e.get(), 0).substr(0, 9), "EE0000F0|");
  EXPECT_NE(recordAt(e.get(), 0).find("|<none>|C::m|u"), std::string::npos);
}

// An error object of another kind already on the thread: its text becomes the first record of a
// new error-information object and the new error follows, so neither is lost.
TEST_F(Reporter, ForeignErrorObjectIsKeptAsFirstRecord) {
  LibraryErrorReporter().SetLocale(1033);
  qx::ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.put()), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(u"earlier failure"));
  ASSERT_EQ(SetErrorInfo(0, create.query<IErrorInfo>().get()), S_OK);

  EXPECT_EQ(ReturnWithErrorInfo(ZERR_LOCATION("u", "C::m"), E_FAIL), E_FAIL);
  qx::ComPtr<IErrorInfo> e = takeError();
  ASSERT_TRUE(e);
  ASSERT_TRUE(e.query<IErrorRecordList>());
  EXPECT_NE(recordAt(e.get(), 0).find("00000000|0|"), std::string::npos);
  EXPECT_NE(recordAt(e.get(), 0).find("|earlier failure|"), std::string::npos);
  EXPECT_EQ(recordAt(e.get(), 1).substr(0, 9), "80004005|");
  EXPECT_EQ(descriptionOf(e.get()).substr(0, 17), u"Unspecified error");
}

// Without the error-information class the system's standard error object carries the text.
TEST_F(Reporter, StandardErrorObjectWhenTheClassIsMissing) {
  revoke();
  LibraryErrorReporter().SetLocale(1033);
  EXPECT_EQ(ReturnWithErrorInfo(ZERR_LOCATION("u", "C::m"), E_FAIL), E_FAIL);
  qx::ComPtr<IErrorInfo> e = takeError();
  ASSERT_TRUE(e);
  EXPECT_FALSE(e.query<IErrorRecordList>());
  EXPECT_EQ(descriptionOf(e.get()).substr(0, 17), u"Unspecified error");
}

// Modules that load nowhere are skipped; while none loaded, the list is tried again.
TEST(ReporterModules, MissingModulesSkippedAndRetried) {
  const std::filesystem::path dir = qx::test::makeTempDir("mods");
  ErrorReporter r({u"Absent.dll", u"Later.dll", u"../Escape.dll"});
  r.SetModuleFile(dir / "lib.so");
  r.LoadMessageModules();
  EXPECT_EQ(r.LoadedModuleCount(), 0u);
  writeMessageModule(dir / "Later.qxres");
  r.SetLocale(1049);
  BSTR text = nullptr;
  ASSERT_TRUE(r.FormatMessageText(static_cast<HRESULT>(0xEE000002), Inserts(u"p", 1), &text, 1049));
  EXPECT_EQ(std::u16string(text), u"Ошибка при работе с QXScript Engine : \"p\"(hr=0x1)\r\n");
  SysFreeString(text);
  EXPECT_EQ(r.LoadedModuleCount(), 1u);
}

}  // namespace
}  // namespace zerr::test
