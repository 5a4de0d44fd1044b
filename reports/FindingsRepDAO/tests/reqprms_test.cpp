// The request of the diagnostic report: its 24-byte stream, the interval as given, the interfaces
// it marshals for, and short streams.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "findingsrepdao.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/teststreams.h"
#include "qx/testing.h"
#include "qx/text.h"

namespace frdao::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Each test gets a fresh request object through req, so values set in one test cannot reach the
// stream checked in another.
class Request : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qx::test::oncePerHome([] { return qx::test::registerComponents({"FindingsRepDAO"}); }));
    registerValueObjectClasses();
    // createReqPrms hands back the object's nondelegating unknown with one reference. The query
    // gives req a reference of its own, so releasing the first leaves req as the owner that keeps
    // the object alive.
    TUnknown* obj = nullptr;
    ASSERT_EQ(createReqPrms(nullptr, &obj), S_OK);
    ASSERT_EQ(obj->NondelegatingQueryInterface(IID_IFindingsRep_ReqPrms, req.put_void()), S_OK);
    obj->NondelegatingRelease();
  }
  qx::ComPtr<IFindingsRep_ReqPrms> req;
};

// The library's three classes: description, threading model, no ProgID.
TEST_F(Request, TheClassesAreRegistered) {
  struct Row {
    const CLSID* clsid;
    const char16_t* description;
  };
  for (const Row& r : {Row{&CLSID_FindingsRep_DAO, u"FindingsRep_DAO"},
                       Row{&CLSID_FindingsRep_ReqPrms, u"FindingsRep_ReqPrms"},
                       Row{&CLSID_FindingsRep_WriteReport, u"FindingsRep_WriteReport"}}) {
    const std::u16string key = u"CLSID\\" + qx::guidToString(*r.clsid);
    EXPECT_EQ(qx::test::readClassesString(key), r.description);
    EXPECT_EQ(qx::test::readClassesString(key + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    EXPECT_FALSE(qx::test::hasClassesKey(key + u"\\ProgID"));
  }
}

// The stream is six little-endian DWORDs: alarm filter, locale, then the low and high halves of
// the start and of the end. A new request has only the locale set, 0x0800, seen as the bytes 0, 8,
// 0, 0.
TEST_F(Request, StreamByteForByte) {
  EXPECT_EQ(qx::test::marshalBytes(req.get()),
            (Bytes{0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // An end before the start is kept and travels as it is.
  const FILETIME start{0x11223344, 5}, end{1, 2};
  ASSERT_EQ(req->SetInterval(&start, &end), S_OK);
  ASSERT_EQ(req->SetAlarmFilter(3), S_OK);
  // The locale is set through a second interface of the same object, yet lands in the same stream:
  // 1049 is 0x0419, so bytes 4 to 7 become 0x19, 4, 0, 0.
  qx::ComPtr<IQXLocaleInfo> loc;
  ASSERT_EQ(req->QueryInterface(IID_IQXLocaleInfo, loc.put_void()), S_OK);
  ASSERT_EQ(loc->SetLocaleID(1049), S_OK);
  EXPECT_EQ(qx::test::marshalBytes(req.get()),
            (Bytes{3, 0, 0, 0, 0x19, 4, 0, 0, 0x44, 0x33, 0x22, 0x11, 5, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}));
  auto copy = qx::test::roundTrip<IFindingsRep_ReqPrms>(req.get());
  ASSERT_TRUE(copy);
  FILETIME a{}, b{};
  ASSERT_EQ(copy->GetInterval(&a, &b), S_OK);
  // One half of each time is enough to show that start and end were not swapped on the way: the
  // start's low half and the end's high half differ from their counterparts.
  EXPECT_EQ(a.dwLowDateTime, 0x11223344u);
  EXPECT_EQ(b.dwHighDateTime, 2u);
  DWORD v = 0;
  EXPECT_EQ(copy->GetAlarmFilter(&v), S_OK);
  EXPECT_EQ(v, 3u);
  EXPECT_EQ(copy->GetAlarmFilter(nullptr), E_INVALIDARG);
}

TEST_F(Request, InterfacesAndBadStreams) {
  qx::ComPtr<IFindingsRep_Header> h;
  ASSERT_EQ(req->QueryInterface(IID_IFindingsRep_Header, h.put_void()), S_OK);
  const FILETIME t{7, 0};
  // Both ends must be given, but they may be equal: an interval of zero length is accepted.
  EXPECT_EQ(h->SetInterval(&t, nullptr), E_INVALIDARG);
  EXPECT_EQ(h->SetInterval(&t, &t), S_OK);
  qx::ComPtr<IMarshal> m;
  ASSERT_EQ(req->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  DWORD size = 0;
  // The object answers QueryInterface for IQXLocaleInfo but refuses to marshal for it, both here
  // and through CoMarshalInterface below. IUnknown is accepted, with the full 24 bytes as its
  // size.
  EXPECT_EQ(m->GetMarshalSizeMax(IID_IQXLocaleInfo, nullptr, 0, nullptr, 0, &size), E_INVALIDARG);
  EXPECT_EQ(m->GetMarshalSizeMax(IID_IUnknown, nullptr, 0, nullptr, 0, &size), S_OK);
  EXPECT_EQ(size, 24u);
  qx::ComPtr<IStream> stm = qx::test::streamOf({});
  EXPECT_EQ(CoMarshalInterface(stm.get(), IID_IQXLocaleInfo, req.get(), MSHCTX_LOCAL, nullptr, 0), E_INVALIDARG);
  // The cuts are an empty stream, one that ends after the first field, and one a single byte short
  // of 24.
  for (size_t cut : {0u, 4u, 23u}) {
    qx::ComPtr<IUnknown> out;
    EXPECT_EQ(qx::test::unmarshalPayload(CLSID_FindingsRep_ReqPrms, Bytes(cut, 0), std::addressof(out)),
              HRESULT_FROM_WIN32(ERROR_BAD_LENGTH))
        << cut;
  }
  // SetUp calls the creating function directly; this goes through the class registration, so it
  // depends on the components registered there.
  qx::ComPtr<IUnknown> byClass;
  EXPECT_EQ(CoCreateInstance(CLSID_FindingsRep_ReqPrms, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             byClass.put_void()),
            S_OK);
}

}  // namespace
}  // namespace frdao::test
