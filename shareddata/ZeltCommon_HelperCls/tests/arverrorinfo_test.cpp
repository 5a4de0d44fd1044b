// TARVErrorInfo: initial values, refusals, the stream form byte for byte, marshalling by value
// for its own interfaces only, damaged streams, and registration through qxregsvr.
#include <gtest/gtest.h>

#include <filesystem>

#include "arverrorinfo.h"
#include "qx/testing.h"
#include "qx/teststreams.h"
#include "qxplatform.h"

namespace arv {
namespace {

using qx::test::readClassesString;

using Bytes = std::vector<uint8_t>;
using qx::test::streamOf;

// Makes the class available inside the test process, so that CoCreateInstance and
// CoUnmarshalInterface find it without a registered library. Each test gets its own registration,
// and its end checks that no object is left alive.
class ErrorResults : public ::testing::Test {
 protected:
  void SetUp() override {
    // This pointer is released when SetUp returns; the registration holds its own reference to the
    // factory until CoRevokeClassObject.
    qx::ComPtr<IUnknown> factory;
    ASSERT_EQ(qx::fw::GetClassObject(classTable(), classTableSize(), CLSID_TARVErrorInfo, IID_IUnknown,
                                     factory.put_void()),
              S_OK);
    ASSERT_EQ(CoRegisterClassObject(CLSID_TARVErrorInfo, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie_),
              S_OK);
    // The library does this when it is loaded. The fixture works on the class table directly, so
    // it lists the class itself.
    qx::registerValueObjectClass(CLSID_TARVErrorInfo);
  }
  void TearDown() override {
    // Revoked before the count is taken, so that a reference held by the registration cannot pass
    // for a leak. The pointers local to a test body are already gone at this point.
    CoRevokeClassObject(cookie_);
    EXPECT_EQ(qx::fw::ModuleObjectCount(), 0) << "objects leaked";
  }
  // EXPECT rather than ASSERT, because the fatal macros need a function returning void.
  static qx::ComPtr<IARVSetErrorInfo> make() {
    qx::ComPtr<IARVSetErrorInfo> p;
    EXPECT_EQ(CoCreateInstance(CLSID_TARVErrorInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IARVSetErrorInfo,
                               p.put_void()),
              S_OK);
    return p;
  }

 private:
  DWORD cookie_ = 0;
};

// Takes over a buffer returned by a getter: copies the text, then frees it. Null becomes "<null>",
// so that it cannot be mistaken for an empty text.
std::u16string take(OLECHAR* s) {
  std::u16string r = s ? std::u16string(s) : u"<null>";
  CoTaskMemFree(s);
  return r;
}

// Marshals obj through COM and returns just the bytes its MarshalInterface wrote, with the packet
// header in front cut off.
Bytes payloadOf(IUnknown* obj, REFIID iid) {
  qx::ComPtr<IStream> stm;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stm.put()), S_OK);
  EXPECT_EQ(CoMarshalInterface(stm.get(), iid, obj, MSHCTX_DIFFERENTMACHINE, nullptr, MSHLFLAGS_NORMAL), S_OK);
  STATSTG st{};
  EXPECT_EQ(stm->Stat(&st, STATFLAG_NONAME), S_OK);
  Bytes all(static_cast<size_t>(st.cbSize.QuadPart));
  // Marshalling leaves the position behind the packet, so without the seek the read would find
  // nothing.
  EXPECT_EQ(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  ULONG got = 0;
  EXPECT_EQ(stm->Read(all.data(), static_cast<ULONG>(all.size()), &got), S_OK);
  // A packet shorter than its header gives an empty result, which keeps the reads below inside the
  // buffer and fails the caller's comparison.
  if (all.size() < kMarshalHeaderSize) return {};
  // The class at offset 24 of the header is the one GetUnmarshalClass supplied.
  EXPECT_EQ(qx::getGuid(all.data() + 24), CLSID_TARVErrorInfo);
  return Bytes(all.begin() + kMarshalHeaderSize, all.end());
}

TEST_F(ErrorResults, NewObjectAndRefusals) {
  qx::ComPtr<IARVSetErrorInfo> set = make();
  qx::ComPtr<IARVGetErrorInfo> get = set.query<IARVGetErrorInfo>();
  ASSERT_TRUE(get);
  // The variables start with values other than the expected ones (1 here, IID_IMarshal and 9
  // below), so a getter that returns S_OK without writing is noticed.
  HRESULT hr = 1;
  EXPECT_EQ(get->GetHR(&hr), S_OK);
  EXPECT_EQ(hr, 0);
  GUID g = IID_IMarshal;
  EXPECT_EQ(get->GetGUID(&g), S_OK);
  EXPECT_EQ(g, GUID_NULL);
  OLECHAR* s = nullptr;
  EXPECT_EQ(get->GetSource(&s), S_OK);
  EXPECT_EQ(take(s), u"");
  EXPECT_EQ(get->GetDescription(&s), S_OK);
  EXPECT_EQ(take(s), u"");
  EXPECT_EQ(get->GetHelpFile(&s), S_OK);
  EXPECT_EQ(take(s), u"");
  DWORD ctx = 9;
  EXPECT_EQ(get->GetHelpContext(&ctx), S_OK);
  EXPECT_EQ(ctx, 0u);

  // Setters taking a pointer and all getters answer null with E_INVALIDARG. SetHR and
  // SetHelpContext take plain values and have nothing to refuse.
  for (HRESULT r : {set->SetDescription(nullptr), set->SetSource(nullptr), set->SetHelpFile(nullptr),
                    set->SetGUID(nullptr), get->GetHR(nullptr), get->GetGUID(nullptr), get->GetSource(nullptr),
                    get->GetDescription(nullptr), get->GetHelpFile(nullptr), get->GetHelpContext(nullptr)})
    EXPECT_EQ(r, E_INVALIDARG);

  // Text outside ASCII comes back unchanged, and the refused null before it has not spoilt the
  // field.
  EXPECT_EQ(set->SetDescription(u"Нет связи"), S_OK);
  EXPECT_EQ(get->GetDescription(&s), S_OK);
  EXPECT_EQ(take(s), u"Нет связи");
  qx::ComPtr<IUnknown> none;
  EXPECT_EQ(set->QueryInterface(IID_IDispatch, none.put_void()), E_NOINTERFACE);
}

TEST_F(ErrorResults, StreamFormByteForByte) {
  qx::ComPtr<IARVSetErrorInfo> empty = make();
  // The smallest form: 4 + 16 + 3 x 6 + 4 = 42 bytes.
  EXPECT_EQ(payloadOf(empty.get(), IID_IARVGetErrorInfo),
            (Bytes{0, 0, 0, 0,                                      // hr
                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // GUID
                   1, 0, 0, 0, 0, 0,                                // source: count 1, one zero character
                   1, 0, 0, 0, 0, 0,                                // description
                   1, 0, 0, 0, 0, 0,                                // help file
                   0, 0, 0, 0}));                                   // help context

  qx::ComPtr<IARVSetErrorInfo> full = make();
  // Every byte of the GUID differs, so the expected bytes show that its first three parts are
  // stored little-endian and the last eight bytes as they stand.
  const GUID producer = {0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
  EXPECT_EQ(full->SetHR(static_cast<HRESULT>(0x80004005)), S_OK);
  EXPECT_EQ(full->SetGUID(&producer), S_OK);
  EXPECT_EQ(full->SetSource(u"ab"), S_OK);
  EXPECT_EQ(full->SetDescription(u"\u0416"), S_OK);
  EXPECT_EQ(full->SetHelpFile(u""), S_OK);
  EXPECT_EQ(full->SetHelpContext(0x11223344), S_OK);
  const Bytes expected = {0x05, 0x40, 0x00, 0x80,
                          0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x08, 0x07, 9, 10, 11, 12, 13, 14, 15, 16,
                          3, 0, 0, 0, 'a', 0, 'b', 0, 0, 0,
                          2, 0, 0, 0, 0x16, 0x04, 0, 0,
                          1, 0, 0, 0, 0, 0,
                          0x44, 0x33, 0x22, 0x11};
  // The interface asked for does not affect the payload: each one carries the whole object.
  EXPECT_EQ(payloadOf(full.get(), IID_IARVSetErrorInfo), expected);
  EXPECT_EQ(payloadOf(full.get(), IID_IUnknown), expected);

  qx::ComPtr<IMarshal> m = full.query<IMarshal>();
  DWORD size = 0;
  EXPECT_EQ(m->GetMarshalSizeMax(IID_IARVGetErrorInfo, nullptr, MSHCTX_LOCAL, nullptr, 0, &size), S_OK);
  // Three characters in the texts, two in "ab" and one in the description, give 48 bytes. Here the
  // maximum is also the exact size.
  EXPECT_EQ(size, 42u + 2u * 3u);
  EXPECT_EQ(size, expected.size());

  // Only its own interfaces travel by value.
  CLSID c{};
  // An empty stream is enough, since the interface is refused before anything is read or written.
  qx::ComPtr<IStream> stm = streamOf({});
  EXPECT_EQ(m->GetUnmarshalClass(IID_IDispatch, nullptr, MSHCTX_LOCAL, nullptr, 0, &c), E_INVALIDARG);
  EXPECT_EQ(m->GetMarshalSizeMax(IID_IDispatch, nullptr, MSHCTX_LOCAL, nullptr, 0, &size), E_INVALIDARG);
  EXPECT_EQ(m->MarshalInterface(stm.get(), IID_IDispatch, nullptr, MSHCTX_LOCAL, nullptr, 0), E_INVALIDARG);
  void* p = nullptr;
  EXPECT_EQ(m->UnmarshalInterface(stm.get(), IID_IDispatch, &p), E_INVALIDARG);
  // These two pass an accepted interface, so the refusal comes from the null pointer alone.
  EXPECT_EQ(m->GetUnmarshalClass(IID_IARVGetErrorInfo, nullptr, MSHCTX_LOCAL, nullptr, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(m->MarshalInterface(nullptr, IID_IUnknown, nullptr, MSHCTX_LOCAL, nullptr, 0), E_INVALIDARG);
}

TEST_F(ErrorResults, MarshalledByValue) {
  qx::ComPtr<IARVSetErrorInfo> set = make();
  EXPECT_EQ(set->SetHR(static_cast<HRESULT>(0x80004005)), S_OK);
  EXPECT_EQ(set->SetDescription(u"Transfer failed"), S_OK);
  EXPECT_EQ(set->SetSource(u"ZeltTools_FileTransfer"), S_OK);
  qx::ComPtr<IStream> stm = streamOf({});
  ASSERT_EQ(CoMarshalInterface(stm.get(), IID_IARVSetErrorInfo, set.get(), MSHCTX_DIFFERENTMACHINE, nullptr,
                               MSHLFLAGS_NORMAL),
            S_OK);
  // Unmarshalling starts at the current position, so the stream goes back to the start of the
  // packet.
  ASSERT_EQ(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  qx::ComPtr<IARVGetErrorInfo> copy;
  // Asks for another interface than the one marshalled. That works because the packet carries
  // values, and the new object offers both interfaces.
  ASSERT_EQ(CoUnmarshalInterface(stm.get(), IID_IARVGetErrorInfo, copy.put_void()), S_OK);
  // A different pointer shows that a second object was made, not a reference to the first.
  ASSERT_NE(copy.get(), set.query<IARVGetErrorInfo>().get());
  HRESULT hr = 0;
  EXPECT_EQ(copy->GetHR(&hr), S_OK);
  EXPECT_EQ(hr, static_cast<HRESULT>(0x80004005));
  OLECHAR* s = nullptr;
  EXPECT_EQ(copy->GetDescription(&s), S_OK);
  EXPECT_EQ(take(s), u"Transfer failed");
  EXPECT_EQ(copy->GetSource(&s), S_OK);
  EXPECT_EQ(take(s), u"ZeltTools_FileTransfer");
}

TEST_F(ErrorResults, DamagedStreamsAreRefused) {
  // 44 bytes: hr at 0, GUID at 4, source count at 20 with 'x' at 24 and its zero at 26,
  // description at 28, help file at 34, help context at 40. The cuts and patches below use these
  // offsets.
  const Bytes good = {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                      2, 0, 0, 0, 'x', 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 7, 0, 0, 0};
  ErrorResult r;
  ASSERT_EQ(decodeErrorResult(streamOf(good).get(), r), S_OK);
  EXPECT_EQ(r.hr, 5);
  EXPECT_EQ(r.source, u"x");
  EXPECT_EQ(r.helpContext, 7u);
  // Encoding the decoded values gives the same bytes again, so neither direction loses a field.
  EXPECT_EQ(encodeErrorResult(r), good);

  // Overwrites bytes in a copy and keeps the length, so a patched count no longer matches the data
  // behind it.
  auto patched = [&](size_t at, std::initializer_list<uint8_t> v) {
    Bytes b = good;
    std::copy(v.begin(), v.end(), b.begin() + static_cast<ptrdiff_t>(at));
    return b;
  };
  // The cut at 26 leaves two of the four bytes that the source announces. A count of 0xFFFF is
  // within kMaxTextChars but needs 131070 bytes where 20 are left, hence E_FAIL; 0xFFFFFFFF fails
  // the limit first and gets the other code.
  const struct {
    const char* what;
    Bytes bytes;
    HRESULT expected;
  } cases[] = {
      {"empty", {}, E_FAIL},
      {"cut in the GUID", Bytes(good.begin(), good.begin() + 10), E_FAIL},
      {"cut in a text", Bytes(good.begin(), good.begin() + 26), E_FAIL},
      {"no help context", Bytes(good.begin(), good.end() - 4), E_FAIL},
      {"count beyond the stream", patched(20, {0xFF, 0xFF, 0, 0}), E_FAIL},
      {"count beyond the limit", patched(20, {0xFF, 0xFF, 0xFF, 0xFF}), RPC_E_INVALID_DATA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ErrorResult keep;
    // A marker that must survive: the texts decoded before the failure may not reach the caller's
    // object.
    keep.description = u"keep";
    EXPECT_EQ(decodeErrorResult(streamOf(c.bytes).get(), keep), c.expected);
    EXPECT_EQ(keep.description, u"keep");
  }
}

// The class has no ProgID: it is created by its CLSID from the registered library.
TEST(ErrorResultServer, RegistersCreatesAndUnregisters) {
  // Works without the fixture: the class object comes from the built library, found through its
  // registration.
  const std::string lib = qx::test::componentPath("ZeltCommon_HelperCls").string();
  ASSERT_EQ(qx::test::runRegsvr({"-s", lib}), 0);
  const std::u16string k = u"CLSID\\{2B00FFB9-3D08-4112-8D71-0CDCC3C36F03}";
  EXPECT_EQ(readClassesString(k), u"TARVErrorInfo");
  // The registered path is compared with the canonical one, so links or relative parts in lib make
  // no difference.
  EXPECT_EQ(qx::toUtf8(readClassesString(k + u"\\InprocServer32")), std::filesystem::canonical(lib).string());
  EXPECT_EQ(readClassesString(k + u"\\InprocServer32", u"ThreadingModel"), u"Both");
  EXPECT_EQ(readClassesString(k + u"\\ProgID"), u"<missing>");

  qx::ComPtr<IARVSetErrorInfo> set;
  ASSERT_EQ(CoCreateInstance(CLSID_TARVErrorInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IARVSetErrorInfo,
                             set.put_void()),
            S_OK);
  // This test does not list the class itself; the library does so in a static initializer when
  // CoCreateInstance loads it. Unmarshalling below depends on it.
  EXPECT_TRUE(qx::isValueObjectClass(CLSID_TARVErrorInfo));
  EXPECT_EQ(set->SetHR(E_ABORT), S_OK);
  qx::ComPtr<IStream> stm = streamOf({});
  ASSERT_EQ(CoMarshalInterface(stm.get(), IID_IARVSetErrorInfo, set.get(), MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL),
            S_OK);
  ASSERT_EQ(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  qx::ComPtr<IARVGetErrorInfo> copy;
  ASSERT_EQ(CoUnmarshalInterface(stm.get(), IID_IARVGetErrorInfo, copy.put_void()), S_OK);
  HRESULT hr = 0;
  EXPECT_EQ(copy->GetHR(&hr), S_OK);
  EXPECT_EQ(hr, E_ABORT);
  // Both objects run code from the library, so they are released before it is unregistered.
  set.reset();
  copy.reset();

  ASSERT_EQ(qx::test::runRegsvr({"-u", "-s", lib}), 0);
  // The CLSID key itself must be gone, not just its values.
  EXPECT_EQ(readClassesString(k), u"<missing>");
}

}  // namespace
}  // namespace arv
