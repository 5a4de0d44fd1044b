/*
 * Exercises the error slot behind SetErrorInfo and GetErrorInfo, and the object that
 * CreateErrorInfo makes. The object is filled through ICreateErrorInfo and read through
 * IErrorInfo, two interfaces of one object, so a value set later shows through a reader obtained
 * earlier. A successful GetErrorInfo empties the slot, and tests on the main thread share that
 * thread's slot, so a test that fills it must leave it empty for the next one.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "qxplatform.h"

namespace {

// The local creator pointer is released on return, so the result holds the only reference; the
// counting test at the end relies on that.
qx::ComPtr<IErrorInfo> makeError(const char16_t* description, DWORD helpContext = 0) {
  qx::ComPtr<ICreateErrorInfo> create;
  EXPECT_EQ(CreateErrorInfo(&create), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(description));
  create->SetHelpContext(helpContext);
  return create.query<IErrorInfo>();
}

// Takes the length from SysStringLen rather than from a terminator; a null BSTR has length 0 and
// gives an empty string.
std::u16string description(IErrorInfo* info) {
  BSTR b = nullptr;
  EXPECT_EQ(info->GetDescription(&b), S_OK);
  std::u16string s(b ? b : u"", SysStringLen(b));
  SysFreeString(b);
  return s;
}

}  // namespace

TEST(ErrorInfo, FieldsComeBackAsBstrs) {
  qx::ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  qx::ComPtr<IErrorInfo> info = create.query<IErrorInfo>();
  ASSERT_TRUE(info);

  // Starts from a non-null value so that the check proves GetSource stored null.
  BSTR b = reinterpret_cast<BSTR>(1);
  ASSERT_EQ(info->GetSource(&b), S_OK);  // never set: null
  EXPECT_EQ(b, nullptr);
  GUID g{};
  ASSERT_EQ(info->GetGUID(&g), S_OK);
  EXPECT_EQ(g, GUID_NULL);

  const GUID iid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  create->SetGUID(iid);
  create->SetSource(const_cast<LPOLESTR>(u"Контейнер.Объект"));
  create->SetDescription(const_cast<LPOLESTR>(u"Нет связи"));
  create->SetHelpFile(const_cast<LPOLESTR>(u"help.html"));
  create->SetHelpContext(1049);

  ASSERT_EQ(info->GetGUID(&g), S_OK);
  EXPECT_EQ(g, iid);
  ASSERT_EQ(info->GetSource(&b), S_OK);
  // The length is in UTF-16 units, not bytes: 9 + 1 + 6 = 16.
  EXPECT_EQ(SysStringLen(b), 16u);
  EXPECT_EQ(std::u16string(b), u"Контейнер.Объект");
  SysFreeString(b);
  EXPECT_EQ(description(info.get()), u"Нет связи");
  ASSERT_EQ(info->GetHelpFile(&b), S_OK);
  EXPECT_EQ(std::u16string(b), u"help.html");
  SysFreeString(b);
  DWORD ctx = 0;
  ASSERT_EQ(info->GetHelpContext(&ctx), S_OK);
  EXPECT_EQ(ctx, 1049u);

  EXPECT_EQ(info->GetDescription(nullptr), E_INVALIDARG);
  void* none = nullptr;
  EXPECT_EQ(info->QueryInterface(IID_ISupportErrorInfo, &none), E_NOINTERFACE);
  EXPECT_EQ(CreateErrorInfo(nullptr), E_INVALIDARG);
}

TEST(ErrorInfo, ReadingHandsTheObjectOverAndClearsTheSlot) {
  IErrorInfo* got = reinterpret_cast<IErrorInfo*>(1);
  EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
  EXPECT_EQ(got, nullptr);

  // This reference keeps the first object usable after the slot has dropped it; it is set again
  // further down.
  qx::ComPtr<IErrorInfo> first = makeError(u"first");
  ASSERT_EQ(SetErrorInfo(0, first.get()), S_OK);
  // The temporary pointer dies at the end of this statement, so the slot must hold a reference of
  // its own.
  ASSERT_EQ(SetErrorInfo(0, makeError(u"second").get()), S_OK);  // replaces and releases the first

  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(description(got), u"second");
  got->Release();  // the caller owned the slot's reference (ASan reports a leak otherwise)
  EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
  EXPECT_EQ(got, nullptr);

  ASSERT_EQ(SetErrorInfo(0, first.get()), S_OK);
  ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);  // clears
  EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
  EXPECT_EQ(SetErrorInfo(1, first.get()), E_INVALIDARG);
  EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);
}

TEST(ErrorInfo, EachThreadHasItsOwnSlot) {
  ASSERT_EQ(SetErrorInfo(0, makeError(u"main").get()), S_OK);
  std::u16string seenByA, seenByB;
  // Differs from the expected S_FALSE, so the check cannot pass unless the call stored its result.
  HRESULT emptyInA = E_FAIL;
  std::thread a([&] {
    IErrorInfo* p = nullptr;
    emptyInA = GetErrorInfo(0, &p);  // the main thread's error is not visible here
    SetErrorInfo(0, makeError(u"A").get());
    GetErrorInfo(0, &p);
    if (p) {
      seenByA = description(p);
      p->Release();
    }
  });
  std::thread b([&] {
    SetErrorInfo(0, makeError(u"B").get());
    IErrorInfo* p = nullptr;
    GetErrorInfo(0, &p);
    if (p) {
      seenByB = description(p);
      p->Release();
    }
    SetErrorInfo(0, makeError(u"left at exit").get());  // released when the thread ends
  });
  a.join();
  b.join();
  EXPECT_EQ(emptyInA, S_FALSE);
  EXPECT_EQ(seenByA, u"A");
  EXPECT_EQ(seenByB, u"B");
  // Set before both threads started, so finding it here shows that neither thread replaced or
  // cleared it.
  IErrorInfo* mine = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &mine), S_OK);
  EXPECT_EQ(description(mine), u"main");
  mine->Release();
}

TEST(ErrorInfo, ReferenceCountingIsThreadSafe) {
  qx::ComPtr<IErrorInfo> info = makeError(u"shared");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&info] {
      for (int i = 0; i < 10000; ++i) {
        // Each pair is balanced and the outer pointer holds one reference throughout, so the count
        // never reaches zero; a lost update would show in the final value.
        info->AddRef();
        info->Release();
      }
    });
  for (auto& t : threads) t.join();
  info->AddRef();
  // One reference from makeError plus the one just added make 2, so Release returns 1.
  EXPECT_EQ(info->Release(), 1u);
}
