// Test helpers: the error object's class registered in the test process, streams as bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "errorobject.h"
#include "qx/teststreams.h"
#include "qx/comptr.h"
#include "qxplatform.h"

namespace zerr::test {

using Bytes = std::vector<uint8_t>;
using qx::test::streamOf;
using qx::test::bytesOf;

// Registers CBrem2Error_Impl as a class object of this process and as a value-object class.
class ErrorObjects : public ::testing::Test {
 protected:
  // Registering the factory with the runtime lets CoCreateInstance find the class without a
  // registry entry. The runtime takes its own reference, so the local pointer may go at the end.
  void SetUp() override {
    qx::ComPtr<IUnknown> factory;
    ASSERT_EQ(qx::fw::GetClassObject(errorInfoClassTable(), errorInfoClassTableSize(), CLSID_CBrem2Error_Impl,
                                     IID_IUnknown, factory.put_void()),
              S_OK);
    ASSERT_EQ(CoRegisterClassObject(CLSID_CBrem2Error_Impl, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie_),
              S_OK);
    qx::registerValueObjectClass(CLSID_CBrem2Error_Impl);
  }
  void TearDown() override {
    // The thread's error object and the registered factory may both keep objects alive, so they
    // are released before the count is checked. A cookie of zero means there is nothing to revoke.
    SetErrorInfo(0, nullptr);
    if (cookie_) CoRevokeClassObject(cookie_);
    EXPECT_EQ(qx::fw::ModuleObjectCount(), 0) << "objects leaked";
  }
  void revoke() {
    // Lets a test run without the class. Clearing the cookie keeps TearDown from revoking it a
    // second time.
    CoRevokeClassObject(cookie_);
    cookie_ = 0;
  }
  static qx::ComPtr<IErrorRecordList> make() {
    qx::ComPtr<IErrorRecordList> p;
    EXPECT_EQ(CoCreateInstance(CLSID_CBrem2Error_Impl, nullptr, CLSCTX_INPROC_SERVER, IID_IErrorRecordList,
                               p.put_void()),
              S_OK);
    return p;
  }

 private:
  DWORD cookie_ = 0;
};

inline uint64_t position(IStream* stm) {
  ULARGE_INTEGER pos{};
  EXPECT_EQ(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &pos), S_OK);
  return pos.QuadPart;
}

// A record's texts as UTF-8 ("<none>" for an absent one) and its numbers, for comparisons.
inline std::string describe(const ERROR_RECORD_tag& r) {
  // SysStringLen takes the length from the BSTR itself, and null is kept apart from an empty
  // string.
  auto t = [](BSTR b) { return b ? qx::toUtf8(std::u16string(b, SysStringLen(b))) : std::string("<none>"); };
  char head[64];
  // At most 31 characters: 8 hex digits, two numbers of up to 10 digits and three bars.
  std::snprintf(head, sizeof head, "%08X|%u|%u|", static_cast<unsigned>(r.hr), r.line, r.threadId);
  return head + t(r.description) + "|" + t(r.function) + "|" + t(r.sourceFile);
}

inline std::string recordAt(IUnknown* obj, DWORD i) {
  qx::ComPtr<IErrorRecordList> list;
  EXPECT_EQ(obj->QueryInterface(IID_IErrorRecordList, list.put_void()), S_OK);
  // GetRecord hands over strings that the caller must free, so the text is built before
  // FreeErrorRecord runs.
  ERROR_RECORD_tag r{};
  if (list->GetRecord(i, &r) != S_OK) return "<no record>";
  std::string s = describe(r);
  FreeErrorRecord(&r);
  return s;
}

inline std::u16string descriptionOf(IErrorInfo* e) {
  qx::Bstr b;
  if (e->GetDescription(b.put()) != S_OK) return u"<none>";
  return std::u16string(b.get(), b.length());
}

}  // namespace zerr::test
