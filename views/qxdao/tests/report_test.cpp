// Reporting a failure with its source position into the thread's error information.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "ZeltErrorInfo/ZeltErrorInfo.h"
#include "qx/com.h"
#include "qx/errorinfo.h"
#include "qx/testing.h"
#include "qxdao/evdata.h"
#include "qxdao/report.h"

using qx::dao::MessageModules;
using qx::dao::ReportFailure;

namespace {

struct ReportFixture : ::testing::Test {
  MessageModules modules{{u"QX_NoSuchModule.dll"}};
  // ReportFailure's record lists come from this component, so it is registered once before the
  // tests of the suite.
  static void SetUpTestSuite() {
    ASSERT_EQ(qx::test::runRegsvr(
                  {"-s", std::filesystem::canonical(qx::test::componentPath("ZeltErrorInfo")).string()}),
              0);
  }
  // The error object belongs to the thread and outlives a test, so it is cleared before and after
  // each one.
  void SetUp() override { SetErrorInfo(0, nullptr); }
  void TearDown() override { SetErrorInfo(0, nullptr); }

  // The records of the thread's error object (the object is put back).
  std::vector<ERROR_RECORD_tag> records() {
    std::vector<ERROR_RECORD_tag> out;
    qx::ComPtr<IErrorInfo> info;
    // Reading takes the object off the thread; with none there the list stays empty.
    if (GetErrorInfo(0, info.put()) != S_OK) return out;
    // Put back at once, before the early return below, so that a later ReportFailure can still
    // extend the same chain.
    SetErrorInfo(0, info.get());
    qx::ComPtr<IErrorRecordList> list;
    if (FAILED(info->QueryInterface(IID_IErrorRecordList, list.put_void()))) return out;
    DWORD n = 0;
    list->GetRecordCount(&n);
    for (DWORD i = 0; i < n; ++i) {
      ERROR_RECORD_tag r{};
      list->GetRecord(i, &r);
      out.push_back(r);
    }
    return out;
  }
  // Releases what the records hold but leaves the vector's size alone, so call it once, after the
  // last read of rs.
  static void Free(std::vector<ERROR_RECORD_tag>& rs) {
    for (auto& r : rs) FreeErrorRecord(&r);
  }
};

TEST_F(ReportFixture, SuccessCodesLeaveTheThreadUntouched) {
  for (HRESULT hr : {S_OK, S_FALSE}) {
    // The braces give the source position: line, file, function.
    EXPECT_EQ(ReportFailure({10, "f", "F"}, hr, modules, 1033), hr);
    qx::ComPtr<IErrorInfo> info;
    EXPECT_EQ(GetErrorInfo(0, info.put()), S_FALSE);
  }
}

TEST_F(ReportFixture, WithoutCalleeInformationANewChainStarts) {
  EXPECT_EQ(ReportFailure({125, "FamilyFinder_DAO_Impl", "TQXPL_FamilyFinderDAO::FindFamilies"}, E_INVALIDARG, modules,
                          1033),
            E_INVALIDARG);
  auto rs = records();
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].hr, E_INVALIDARG);
  EXPECT_EQ(rs[0].line, 125u);
  EXPECT_EQ(rs[0].threadId, GetCurrentThreadId());
  EXPECT_EQ(std::u16string(rs[0].sourceFile), u"FamilyFinder_DAO_Impl");
  EXPECT_EQ(std::u16string(rs[0].function), u"TQXPL_FamilyFinderDAO::FindFamilies");
  EXPECT_NE(rs[0].description, nullptr) << "the system's text of 0x80070057";
  Free(rs);

  // Null names must be accepted; they are recorded as empty strings, not as null pointers.
  EXPECT_EQ(ReportFailure({1, nullptr, nullptr}, E_FAIL, modules, 1033), E_FAIL);
  rs = records();
  // The new record goes to the end: the first failure stays at index 0 and this one is at index 1.
  ASSERT_EQ(rs.size(), 2u) << "the object on the thread is extended";
  EXPECT_EQ(std::u16string(rs[1].sourceFile), u"");
  EXPECT_EQ(std::u16string(rs[1].function), u"");
  Free(rs);
}

TEST_F(ReportFixture, PlainCalleeInformationIsPutBackUnchanged) {
  qx::ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.put()), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(u"callee"));
  qx::ComPtr<IErrorInfo> callee;
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, callee.put_void()), S_OK);
  // A plain system error object, which carries no record list to extend.
  SetErrorInfo(0, callee.get());

  EXPECT_EQ(ReportFailure({5, "a", "b"}, E_FAIL, modules, 1033), E_FAIL);
  qx::ComPtr<IErrorInfo> now;
  ASSERT_EQ(GetErrorInfo(0, now.put()), S_OK);
  // Compares the pointers: the very same object must be back on the thread, not a copy with the
  // same text.
  EXPECT_EQ(now.get(), callee.get());
}

}  // namespace
