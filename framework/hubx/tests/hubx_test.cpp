// The error support of the trend components: the throw helpers, error information and the trace
// lines of errors, captured through the trace sink; and the trace itself.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hubx/hubx.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/paths.h"
#include "qx/registry.h"
#include "qx/trace.h"
#include "qxplatform.h"

namespace {

// Collects the trace lines of one test.
class Captured {
 public:
  // The sink holds a pointer to this object, so the object has to stay in place and alive until
  // the destructor removes the sink. Each line is copied out of the string_view, and levels[i]
  // belongs to lines[i].
  Captured() {
    qx::setTraceSink([this](BYTE level, std::string_view line) {
      levels.push_back(level);
      lines.emplace_back(line);
    });
  }
  // Sets an empty sink and does not restore an earlier one; WithoutASinkLinesGoToTheTraceFile
  // needs none to be left.
  ~Captured() { qx::setTraceSink({}); }
  std::vector<BYTE> levels;
  std::vector<std::string> lines;
};

// An object that says whether its interface leaves error information.
class Supporting : public qx::ComObject<Supporting, ISupportErrorInfo> {
 public:
  explicit Supporting(bool supports) : supports_(supports) {}
  // Only IID_IStream can get S_OK; S_FALSE is the refusal, though it still passes SUCCEEDED.
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return supports_ && riid == IID_IStream ? S_OK : S_FALSE;
  }

 private:
  bool supports_;
};

// A failed ASSERT here leaves this helper only, not the calling test. SetErrorInfo takes its own
// reference, so the local pointers may go.
void setThreadError(const char16_t* desc, const char16_t* src) {
  qx::ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.put()), S_OK);
  if (desc) create->SetDescription(const_cast<LPOLESTR>(desc));
  if (src) create->SetSource(const_cast<LPOLESTR>(src));
  qx::ComPtr<IErrorInfo> info;
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, info.put_void()), S_OK);
  ASSERT_EQ(SetErrorInfo(0, info.get()), S_OK);
}

// Copies the caught exception out, so the test can examine it after the handler has ended. If
// nothing is thrown, the failure is recorded and an S_OK error lets the caller go on.
hubx::CComError caught(HRESULT hr, IUnknown* object, REFIID iid) {
  try {
    hubx::ThrowIfComFailed(hr, object, iid, "x.cpp", 1);
  } catch (const hubx::CComError& e) {
    return e;
  }
  ADD_FAILURE() << "nothing thrown";
  return hubx::CComError(S_OK, nullptr);
}

// Knows one code only. Its text carries conversion signs and a line end, so a trace shows both
// that the text is passed as an argument and that messageOf trims it.
bool percentText(DWORD code, LANGID, std::u16string* text) {
  if (code != 0x80001234u) return false;
  *text = u"100%d done %s\r\n";
  return true;
}

TEST(HubxThrow, ComFailuresTakeErrorInformationOnlyFromObjectsThatSupportIt) {
  EXPECT_NO_THROW(hubx::ThrowIfComFailed(S_FALSE, nullptr, IID_NULL, "a.cpp", 1));
  EXPECT_NO_THROW(hubx::ThrowIfComFailed(S_OK));

  // One thread error serves both calls: the object that answers S_FALSE must leave it untouched,
  // or the second call would have nothing to take.
  setThreadError(u"bad stream", u"Src.1");
  auto without = qx::makeObject<Supporting>(false);
  hubx::CComError e = caught(E_FAIL, without.get(), IID_IStream);
  EXPECT_EQ(e.Error(), E_FAIL);
  EXPECT_EQ(e.ErrorInfo(), nullptr);
  std::u16string text = u"x";
  EXPECT_EQ(e.Description(&text), S_OK);
  EXPECT_EQ(text, u"");

  auto with = qx::makeObject<Supporting>(true);
  hubx::CComError e2 = caught(E_ACCESSDENIED, with.get(), IID_IStream);
  ASSERT_NE(e2.ErrorInfo(), nullptr);
  hubx::CComError copy = e2;  // the copy holds its own reference
  EXPECT_EQ(copy.Description(&text), S_OK);
  EXPECT_EQ(text, u"bad stream");
  EXPECT_EQ(copy.Source(&text), S_OK);
  EXPECT_EQ(text, u"Src.1");
  // The thread's information was handed over.
  qx::ComPtr<IErrorInfo> left;
  EXPECT_EQ(GetErrorInfo(0, left.put()), S_FALSE);
}

TEST(HubxThrow, HResultAndNullFailures) {
  EXPECT_NO_THROW(hubx::ThrowIfFailed(S_FALSE, u"t", "f.cpp", 3));
  try {
    hubx::ThrowIfFailed(E_OUTOFMEMORY, u"no room", "dir\\f.cpp", 42, 7, 8);
    FAIL() << "nothing thrown";
  } catch (const hubx::CHResError& e) {
    EXPECT_EQ(e.Error(), E_OUTOFMEMORY);
    EXPECT_EQ(e.Text(), u"no room");
    EXPECT_EQ(e.File(), "dir\\f.cpp");
    EXPECT_EQ(e.Line(), 42);
    EXPECT_EQ(e.Value1(), 7);
    EXPECT_EQ(e.Value2(), 8);
  }
  int value = 1;
  EXPECT_EQ(hubx::ThrowIfNull(&value, 5), &value);
  try {
    hubx::ThrowIfNull<int>(nullptr, 1450);
    FAIL() << "nothing thrown";
  } catch (const hubx::CWinError& e) {
    EXPECT_EQ(e.Error(), 1450u);
  }
}

TEST(HubxErrorInfo, SourceOnlyForAClassWithAProgId) {
  const CLSID withProgId = {0x1A2B3C4D, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  // Differs from withProgId by one in the first field and gets no registry key, so ProgIDFromCLSID
  // has nothing to find for it.
  const CLSID without = {0x1A2B3C4E, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  const std::u16string key = u"CLSID\\" + std::u16string(qx::guidToString(withProgId)) + u"\\ProgID";
  ASSERT_EQ(RegSetValueW(HKEY_CLASSES_ROOT, key.c_str(), REG_SZ, u"Trend.Thing.1", 0), ERROR_SUCCESS);
  const IID iid = {0x11111111, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};

  ASSERT_EQ(hubx::SetErrorInfoEx(u"went wrong", iid, withProgId, u"help.chm", 77), S_OK);
  qx::ComPtr<IErrorInfo> info;
  // Reading also clears the thread's error, so the later GetErrorInfo can only return what the
  // second SetErrorInfoEx call set.
  ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
  hubx::CComError e(E_FAIL, info.get());
  std::u16string text;
  GUID guid{};
  DWORD context = 0;
  EXPECT_EQ(e.Description(&text), S_OK);
  EXPECT_EQ(text, u"went wrong");
  e.Source(&text);
  EXPECT_EQ(text, u"Trend.Thing.1");
  e.HelpFile(&text);
  EXPECT_EQ(text, u"help.chm");
  e.HelpContext(&context);
  EXPECT_EQ(context, 77u);
  e.Guid(&guid);
  EXPECT_EQ(guid, iid);

  ASSERT_EQ(hubx::SetErrorInfoEx(u"other", iid, without), S_OK);
  ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
  hubx::CComError e2(E_FAIL, info.get());
  // The variable still holds help.chm here, so the empty result proves the clearing too.
  e2.Source(&text);
  EXPECT_EQ(text, u"");
  e2.HelpFile(&text);
  EXPECT_EQ(text, u"");
}

TEST(HubxGuids, OrderByFourUnsignedWords) {
  const GUID a = {0x00000001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  const GUID high = {0x80000000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  const GUID b = {0x00000001, 0, 1, {0, 0, 0, 0, 0, 0, 0, 0}};   // second word 0x00010000
  const GUID c = {0x00000001, 0xFFFF, 0, {0, 0, 0, 0, 0, 0, 0, 0}};  // second word 0x0000FFFF
  const GUID d = {0x00000001, 0, 0, {0, 0, 0, 0, 0xFF, 0, 0, 0}};  // fourth word
  EXPECT_EQ(hubx::CompareGuids(a, a), 0);
  EXPECT_EQ(hubx::CompareGuids(a, high), -1);  // unsigned: 0x80000000 is large
  EXPECT_EQ(hubx::CompareGuids(high, a), 1);
  // Data3 is the high half of the word and outweighs Data2: 0x0000FFFF is below 0x00010000, though
  // a field-by-field comparison would say the opposite.
  EXPECT_EQ(hubx::CompareGuids(c, b), -1);
  EXPECT_EQ(hubx::CompareGuids(a, d), -1);
  // The second word decides, 0 against 0x0000FFFF, before the larger fourth word of d is reached.
  EXPECT_EQ(hubx::CompareGuids(d, c), -1);
}

// ---- trace lines ----

struct TraceCase {
  const char* name;
  std::function<void()> trace;
  const char* line;
};

class HubxTrace : public ::testing::Test {
 protected:
  // Replaces the machine's message texts, so the expected lines do not depend on the installed
  // system; TearDown puts the former source back for tests that need it.
  void SetUp() override { previous_ = hubx::SetSystemTextSource(&percentText); }
  void TearDown() override { hubx::SetSystemTextSource(previous_); }

 private:
  hubx::SystemTextSource previous_ = nullptr;
};

TEST_F(HubxTrace, LinesOfEveryFunction) {
  setThreadError(u"disk \"D\"", u"Store.1");
  qx::ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
  const hubx::CComError withInfo(E_FAIL, info.get());
  const hubx::CComError noInfo(E_NOTIMPL, nullptr);
  const hubx::CHResError percent(static_cast<HRESULT>(0x80001234u), u"read tag", "C:\\src\\tnd\\reader.cpp", 17);
  // percentText has no text for this code, so the bracketed part must vanish; the lone percent
  // sign in the error's text must print as it is.
  const hubx::CHResError noText(static_cast<HRESULT>(0x80001235u), u"100%", "reader.cpp", 18);
  const char* dir = "C:\\work\\curvesrvdo\\request.cpp";
  // The quotes inside the description are printed unescaped. 2.25 under %05.1f gives 002.2: the
  // exact tie rounds to the even digit and zeros pad to width five. With a/b.cpp the path stays
  // whole, since only backslashes are cut.
  const TraceCase cases[] = {
      {"com error with information", [&] { hubx::TraceComError(3, withInfo, dir, 10); },
       "[request.cpp(10)]: CComError occured: hr=0x80004005 desc=\"disk \"D\"\" src=\"Store.1\""},
      {"com error without information", [&] { hubx::TraceComError(3, noInfo, "plain.cpp", 11); },
       "[plain.cpp(11)]: CComError occured: hr=0x80004001 desc=\"\" src=\"\""},
      {"com error, user text", [&] { hubx::TraceComError(3, noInfo, dir, 12, u"tag %d of %s", 5, u"Насос"); },
       "[tag 5 of Насос] [request.cpp(12)]: CComError occured: hr=0x80004001 desc=\"\" src=\"\""},
      {"hresult error, system text holding %d",
       [&] { hubx::TraceHResError(4, percent); },
       "[reader.cpp(17)]: error occured: hr=0x80001234( 100%d done %s) \"read tag\""},
      {"hresult error without system text, user text", [&] { hubx::TraceHResError(4, noText, u"u%c", u'!'); },
       "[u!] [reader.cpp(18)]: error occured: hr=0x80001235 \"100%\""},
      {"hresult", [&] { hubx::TraceHResult(5, E_INVALIDARG, "a\\b\\c.cpp", 1); }, "[c.cpp(1)]: hr=0x80070057"},
      {"hresult, user text", [&] { hubx::TraceHResult(5, S_FALSE, "a/b.cpp", 2, u"%05.1f", 2.25); },
       "[002.2] [a/b.cpp(2)]: hr=0x00000001"},
      {"system error, the source has no text", [&] { hubx::TraceWinError(6, 2, dir, 30); },
       "[request.cpp(30)]: API-error: 0x2 \"\""},
      {"system error, user text", [&] { hubx::TraceWinError(6, 0x10, "w.cpp", 31, u"open %S", "f.dat"); },
       "[open f.dat] [w.cpp(31)]: API-error: 0x10 \"\""},
  };
  for (const TraceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Captured cap;
    c.trace();
    ASSERT_EQ(cap.lines.size(), 1u);
    EXPECT_EQ(cap.lines[0], c.line);
  }
}

// Uses no fixture, so messageOf falls back to FormatMessageW with language 1033.
TEST(HubxTraceSystem, SystemTextsAreEnglishWithoutLineBreaks) {
  Captured cap;
  hubx::TraceHResError(1, hubx::CHResError(E_NOTIMPL, u"x", "f.cpp", 1));
  hubx::TraceHResError(1, hubx::CHResError(static_cast<HRESULT>(0x80030002u), u"x", "f.cpp", 2));
  ASSERT_EQ(cap.lines.size(), 2u);
  EXPECT_EQ(cap.lines[0], "[f.cpp(1)]: error occured: hr=0x80004001( Not implemented) \"x\"");
  // A system text with an insert keeps it as it stands.
  EXPECT_EQ(cap.lines[1], "[f.cpp(2)]: error occured: hr=0x80030002( %1 could not be found.) \"x\"");
  EXPECT_EQ(cap.levels, (std::vector<BYTE>{1, 1}));
}

TEST(Trace, FormatsNarrowAndWideTexts) {
  Captured cap;
  // The precision in %.2S cuts xyz to xy, %-4x pads ab on the right, and a null %s argument prints
  // as (null).
  Trace(2, "%s|%S|%5d|%-4x|%08X|%lld|%c|%%|%.2S|%s", "ab", u"Вал", -3, 0xAB, 0xBEEFu, -5LL, 'q', u"xyz",
        static_cast<const char*>(nullptr));
  TraceLine(9, "C:\\a\\b.cpp", 77, "n=%u", 5u);
  // Unlike the error traces, TraceLine cuts the path at a forward slash as well.
  TraceLine(9, "/src/x.cpp", 78, "%s", "t");
  ASSERT_EQ(cap.lines.size(), 3u);
  EXPECT_EQ(cap.lines[0], "ab|Вал|   -3|ab  |0000BEEF|-5|q|%|xy|(null)");
  EXPECT_EQ(cap.lines[1], "[b.cpp(77)]: n=5");
  EXPECT_EQ(cap.lines[2], "[x.cpp(78)]: t");
  EXPECT_EQ(cap.levels, (std::vector<BYTE>{2, 9, 9}));
}

TEST(Trace, WithoutASinkLinesGoToTheTraceFile) {
  // No sink is set here, so both lines go to the file, each led by its level. The whole file is
  // compared, so a further line from elsewhere would fail the test.
  Trace(4, "first %d", 1);
  Trace(5, "second");
  std::ifstream f(qx::dataDir() / "logs" / "trace.log");
  std::stringstream all;
  all << f.rdbuf();
  EXPECT_EQ(all.str(), "4 first 1\n5 second\n");
}

}  // namespace
