// The failure checks: what CHECK throws, what the exception carries and writes, and EVT_ERROR.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qxbasecf/xcheck.h"

namespace {

// Records the Error calls; every other kind of event fails the test.
struct Recorder final : IEventLogHelper {
  // One recorded Error call; the fields follow the parameter order, with nullText derived from
  // text.
  struct Call {
    DWORD msg;
    HRESULT hr;
    DWORD cat;
    // Tells a null text from an empty one, because both are stored as u"" in text.
    bool nullText;
    std::u16string text;
    DWORD v1;
    BYTE flag;
    DWORD v2, v3;
  };
  std::vector<Call> calls;
  HRESULT Info(DWORD, HRESULT hr, DWORD, LPCWSTR, DWORD, DWORD, DWORD) override { return unexpected(hr); }
  HRESULT InfoG1(DWORD, HRESULT hr, DWORD, LPCWSTR, DWORD, DWORD, DWORD) override { return unexpected(hr); }
  HRESULT Warning(DWORD, HRESULT hr, DWORD, LPCWSTR, DWORD, BYTE, DWORD, DWORD) override { return unexpected(hr); }
  HRESULT WarningG1(DWORD, HRESULT hr, DWORD, LPCWSTR, DWORD, BYTE, DWORD, DWORD) override { return unexpected(hr); }
  // Answers with the hr it was given, so a caller that passes the log's answer on still reports
  // the original failure.
  HRESULT Error(DWORD msg, HRESULT hr, DWORD cat, LPCWSTR text, DWORD v1, BYTE f, DWORD v2, DWORD v3) override {
    calls.push_back({msg, hr, cat, text == nullptr, text ? text : u"", v1, f, v2, v3});
    return hr;
  }
  HRESULT ErrorG1(DWORD, HRESULT hr, DWORD, LPCWSTR, DWORD, BYTE, DWORD, DWORD) override { return unexpected(hr); }
  HRESULT Other(DWORD, HRESULT hr, DWORD, LPCWSTR, DWORD, BYTE, DWORD, DWORD) override { return unexpected(hr); }
  HRESULT OtherG1(DWORD, HRESULT hr, DWORD, LPCWSTR, DWORD, BYTE, DWORD, DWORD) override { return unexpected(hr); }
  HRESULT Write(DWORD, DWORD, HRESULT hr, DWORD, LPCWSTR, DWORD, BYTE, DWORD, DWORD) override { return unexpected(hr); }
  // ADD_FAILURE marks the test as failed without leaving the function, so the code under test
  // still gets its result back and runs on.
  HRESULT unexpected(HRESULT hr) {
    ADD_FAILURE() << "only Error is expected";
    return hr;
  }
};

// Leaves an error object with that description on the calling thread.
void setThreadError(const char16_t* description) {
  // A failed ASSERT_ leaves this helper only; the calling test goes on without the new error
  // object.
  qx::ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.put()), S_OK);
  // SetDescription takes a pointer to writable characters, hence the local copy of the literal.
  std::u16string d = description;
  create->SetDescription(d.data());
  qx::ComPtr<IErrorInfo> info;
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, info.put_void()), S_OK);
  // The thread keeps its own reference, so the object outlives the two pointers of this function.
  ASSERT_EQ(SetErrorInfo(0, info.get()), S_OK);
}

// GetErrorInfo hands the object over and clears it from the thread, so asking also removes it: a
// second call in a row answers false.
bool threadHasError() {
  qx::ComPtr<IErrorInfo> info;
  return GetErrorInfo(0, info.put()) == S_OK && info;
}

TEST(XCheck, OnlyFailuresThrowAndCarryTheirResultIdsAndText) {
  // Success codes come back unchanged, S_FALSE and other positive values such as 2 included,
  // whichever form of the last argument is used.
  EXPECT_EQ(XCHECK::CHECK(S_OK, 501, 500, 0), S_OK);
  EXPECT_EQ(XCHECK::CHECK(S_FALSE, 501, 500, 0), S_FALSE);
  EXPECT_EQ(XCHECK::CHECK(2, 501, 500, u"text"), 2);

  struct Case {
    const char* name;
    bool threadError;
    int useErrorInfo;        // used when text is not given
    const char16_t* text;    // the caller's text
    bool withText;
    std::u16string expected;
  } cases[] = {
      {"no error info asked", true, 0, nullptr, false, u""},
      {"error object consumed", true, 1, nullptr, false, u"Disk is full"},
      {"no error object", false, 1, nullptr, false, u""},
      {"caller's text", false, 0, u"opening \"ELS\"", true, u"opening \"ELS\""},
      {"null text", false, 0, nullptr, true, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The threadHasError call at the end of each round empties the thread, so a case without
    // threadError starts with no error object left from the case before.
    if (c.threadError) setThreadError(u"Disk is full");
    try {
      // The type of the last argument picks the overload: c.text is a character pointer even when
      // null, so "null text" still tests the text form and not the flag form.
      if (c.withText)
        XCHECK::CHECK(E_OUTOFMEMORY, 502, 500, c.text);
      else
        XCHECK::CHECK(E_OUTOFMEMORY, 502, 500, c.useErrorInfo);
      ADD_FAILURE() << "no throw";
    } catch (const XCHECK::TXCheck& x) {
      EXPECT_EQ(x.hResult(), E_OUTOFMEMORY);
      EXPECT_EQ(x.MessageId(), 502u);
      EXPECT_EQ(x.CategoryId(), 500u);
      EXPECT_EQ(std::u16string(x.Text()), c.expected);
    }
    // The thread's error object is taken only when the check asks for it.
    EXPECT_EQ(threadHasError(), c.threadError && !c.useErrorInfo);
  }
}

TEST(XCheck, CopiesShareTheInformationAndWriteWithTheirOwnOrTheGivenCategory) {
  Recorder rec;
  try {
    XCHECK::_THROW_TXCheck(E_NOINTERFACE, 502, 500, u"IStorage");
  } catch (const XCHECK::TXCheck& thrown) {
    // Copies made by constructor and by assignment must all show the same result, ids and text; c
    // starts empty and takes its record from b.
    XCHECK::TXCheck a(thrown), b(thrown);
    XCHECK::TXCheck c;
    c = b;
    EXPECT_EQ(c.hResult(), E_NOINTERFACE);
    // Category 0 means the exception's own, here 500; the next call passes 900, which replaces it
    // for that event.
    EXPECT_EQ(a.WriteError(&rec, 0), E_NOINTERFACE);
    EXPECT_EQ(c.WriteError(&rec, 900), E_NOINTERFACE);
  }  // four holders of one information record: ASan reports a double free or a leak
  // A fatal check, because the lines below index into calls.
  ASSERT_EQ(rec.calls.size(), 2u);
  EXPECT_EQ(rec.calls[0].cat, 500u);
  EXPECT_EQ(rec.calls[1].cat, 900u);
  for (const auto& call : rec.calls) {
    EXPECT_EQ(call.msg, 502u);
    EXPECT_EQ(call.text, u"IStorage");
    EXPECT_FALSE(call.nullText);
    EXPECT_EQ(call.v1, 0u);
    EXPECT_EQ(call.flag, 1);
    EXPECT_EQ(call.v2, 0u);
    EXPECT_EQ(call.v3, 0u);
  }
  // An exception without a record has nothing to write, so even a null log is accepted and the
  // answer is S_OK.
  XCHECK::TXCheck empty;
  EXPECT_EQ(empty.WriteError(nullptr, 0), S_OK);
}

TEST(XCheck, EvtErrorWritesFailuresOnlyAndNeverThrows) {
  Recorder rec;
  EXPECT_EQ(XCHECK::EVT_ERROR(S_FALSE, &rec, 601, 600, 1), S_FALSE);
  EXPECT_TRUE(rec.calls.empty());
  // With the flag 0 no error object is asked for and the event gets a null text; with 1 and no
  // object on the thread it gets an empty one, as calls[2] shows.
  EXPECT_EQ(XCHECK::EVT_ERROR(E_FAIL, &rec, 601, 600, 0), E_FAIL);
  setThreadError(u"Access denied");
  EXPECT_EQ(XCHECK::EVT_ERROR(E_ACCESSDENIED, &rec, 601, 600, 1), E_ACCESSDENIED);
  EXPECT_EQ(XCHECK::EVT_ERROR(E_ACCESSDENIED, &rec, 601, 600, 1), E_ACCESSDENIED);  // consumed before
  // A null log is allowed: the result still comes back and nothing is recorded, so the count stays
  // at three.
  EXPECT_EQ(XCHECK::EVT_ERROR(E_FAIL, nullptr, 601, 600, 1), E_FAIL);
  ASSERT_EQ(rec.calls.size(), 3u);
  EXPECT_TRUE(rec.calls[0].nullText);
  EXPECT_EQ(rec.calls[0].hr, E_FAIL);
  EXPECT_EQ(rec.calls[1].text, u"Access denied");
  EXPECT_FALSE(rec.calls[2].nullText);
  EXPECT_EQ(rec.calls[2].text, u"");
}

}  // namespace
