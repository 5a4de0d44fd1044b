// The tag object: its 24-byte stream, accessors, aggregation, bad streams and registration.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "qx/bytes.h"
#include "qx/comptr.h"
#include "qx/testing.h"
#include "qx/teststreams.h"
#include "qxplatform.h"
#include "tagobjid.h"

// What the aggregating outer object answers of its own.
struct ITagTestOuter : IUnknown {
 protected:
  // Protected, so that nobody can delete an object through this interface; its life is ruled by
  // Release alone.
  ~ITagTestOuter() = default;
};
QX_DECLARE_IID(ITagTestOuter, 0x6E1B3C52, 0x0A7D, 0x4F19, 0x8C, 0x2E, 0x51, 0x93, 0x0B, 0x44, 0x7A, 0x61);

namespace cvdo::test {
namespace {

using Bytes = std::vector<uint8_t>;
using qx::test::bytesOf;
using qx::test::streamOf;

// All twenty bytes differ, so a swapped byte order or a misplaced field shows up in the
// comparison.
constexpr OBJID kSample = {{0x11223344u, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01}}, 0x0A0B0C0Du};

// Serves the class from this process without any registry entry: each test registers the class
// object, creates through COM, and must have let go of its objects by the end.
class TagObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    // One module serves all the tests of the fixture; only the class object registration is made
    // and revoked per test.
    static qx::ServerModule module(serverClasses(), serverInfo());
    qx::ComPtr<IUnknown> factory;
    ASSERT_EQ(module.getClassObject(CLSID_QX_TagObjid, IID_IUnknown, factory.put_void()), S_OK);
    ASSERT_EQ(CoRegisterClassObject(CLSID_QX_TagObjid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie_),
              S_OK);
    // CoUnmarshalInterface reads by-value packets only for listed classes, so the tests that read
    // packets depend on this.
    registerValueObjectClasses();
  }
  void TearDown() override {
    CoRevokeClassObject(cookie_);
    // The pointers local to a test body are gone by now, so a count above zero means a reference
    // that was never given back.
    EXPECT_EQ(liveObjectCount(), 0) << "tag objects leaked";
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failure
  // the caller gets an empty pointer.
  qx::ComPtr<IQXPL_RazAdid_TadObjidDO> make() {
    qx::ComPtr<IQXPL_RazAdid_TadObjidDO> p;
    EXPECT_EQ(CoCreateInstance(CLSID_QX_TagObjid, nullptr, CLSCTX_INPROC_SERVER, IID_IQXPL_RazAdid_TadObjidDO,
                               p.put_void()),
              S_OK);
    return p;
  }
  // Calls the object's IMarshal directly, not through CoMarshalInterface, so the result is the
  // bare 24 bytes without a packet header.
  static Bytes streamOfObject(IUnknown* obj) {
    qx::ComPtr<IMarshal> m;
    EXPECT_EQ(obj->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
    qx::ComPtr<IStream> stm = streamOf({});
    EXPECT_EQ(m->MarshalInterface(stm.get(), IID_IUnknown, nullptr, MSHCTX_DIFFERENTMACHINE, nullptr, 0), S_OK);
    return bytesOf(stm.get());
  }
  // Builds the packet by hand so that payloads the object would never write can be read too. The
  // signature is at 0, the flags at 4, the interface at 8, the class at 24 and the payload size at
  // 44; bytes 40 to 43 stay zero from the vector's initialisation. The size is that of the given
  // payload, so a shortened one is announced as short.
  static HRESULT unmarshal(const Bytes& payload, qx::ComPtr<IQXPL_RazAdid_TadObjidDO>* out) {
    Bytes packet(kMarshalHeaderSize + payload.size());
    qx::putU32(packet.data(), kObjRefSignature);
    qx::putU32(packet.data() + 4, kObjRefFlagsCustom);
    qx::putGuid(packet.data() + 8, IID_IQXPL_RazAdid_TadObjidDO);
    qx::putGuid(packet.data() + 24, CLSID_QX_TagObjid);
    qx::putU32(packet.data() + 44, static_cast<uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), packet.begin() + kMarshalHeaderSize);
    qx::ComPtr<IStream> stm = streamOf(packet);
    return CoUnmarshalInterface(stm.get(), IID_IQXPL_RazAdid_TadObjidDO, out->put_void());
  }

 private:
  DWORD cookie_ = 0;
};

TEST_F(TagObjects, NewAndFilledObjectsWriteTheirBytesAndReadThemBack) {
  // Integers are little-endian: the tag 0x12345678 becomes 78 56 34 12 and Data1 0x11223344
  // becomes 44 33 22 11. Data4 is a byte array and keeps its order.
  const Bytes filled = {0x78, 0x56, 0x34, 0x12,                                      // tag
                        0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x88, 0x77,              // Data1..3
                        0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01,              // Data4
                        0x0D, 0x0C, 0x0B, 0x0A};                                     // offset
  struct Case {
    const char* name;
    bool fill;
    Bytes want;
  } cases[] = {{"new", false, Bytes(24, 0)}, {"filled", true, filled}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = make();
    if (c.fill) {
      ASSERT_EQ(t->SetTag(0x12345678u), S_OK);
      ASSERT_EQ(t->SetObjid(kSample), S_OK);
    }
    EXPECT_EQ(streamOfObject(t.get()), c.want);
    qx::ComPtr<IMarshal> m;
    ASSERT_EQ(t->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
    DWORD size = 0;
    // The contexts and interfaces vary between these calls on purpose: size and class are the same
    // for all of them.
    EXPECT_EQ(m->GetMarshalSizeMax(IID_IUnknown, nullptr, MSHCTX_LOCAL, nullptr, 0, &size), S_OK);
    EXPECT_EQ(size, 24u);
    CLSID cls{};
    EXPECT_EQ(m->GetUnmarshalClass(IID_IMarshal, nullptr, MSHCTX_INPROC, nullptr, 0, &cls), S_OK);
    EXPECT_EQ(cls, CLSID_QX_TagObjid);
    // A null stream is accepted, as the packet holds plain values and no reference that would have
    // to be released.
    EXPECT_EQ(m->ReleaseMarshalData(nullptr), S_OK);
    EXPECT_EQ(m->DisconnectObject(0), S_OK);

    qx::ComPtr<IQXPL_RazAdid_TadObjidDO> copy;
    ASSERT_EQ(unmarshal(c.want, std::addressof(copy)), S_OK);
    // A copy by value must be a new object, not the original handed back.
    EXPECT_NE(copy.get(), t.get());
    EXPECT_EQ(streamOfObject(copy.get()), c.want);
  }
}

TEST_F(TagObjects, RoundTripThroughThePlatformGivesAnEqualNewObject) {
  auto t = make();
  ASSERT_EQ(t->SetTag(42), S_OK);
  ASSERT_EQ(t->SetObjid(kSample), S_OK);
  qx::ComPtr<IStream> stm = streamOf({});
  ASSERT_EQ(CoMarshalInterface(stm.get(), IID_IQXPL_RazAdid_TadObjidDO, t.get(), MSHCTX_LOCAL, nullptr, 0), S_OK);
  EXPECT_EQ(bytesOf(stm.get()).size(), kMarshalHeaderSize + 24u);
  // Marshalling leaves the position behind the packet; without the rewind the read would start at
  // the end of the stream.
  ASSERT_EQ(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  qx::ComPtr<IQXPL_RazAdid_TadObjidDO> copy;
  ASSERT_EQ(CoUnmarshalInterface(stm.get(), IID_IQXPL_RazAdid_TadObjidDO, copy.put_void()), S_OK);
  EXPECT_NE(copy.get(), t.get());
  ULONG tag = 0;
  OBJID id{};
  EXPECT_EQ(copy->GetTag(&tag), S_OK);
  EXPECT_EQ(copy->GetObjid(&id), S_OK);
  EXPECT_EQ(tag, 42u);
  EXPECT_EQ(id, kSample);
}

// Values are set first, so that the reads at the end can prove that the refused calls left the
// object as it was.
TEST_F(TagObjects, NullArgumentsAreRefusedAndChangeNothing) {
  auto t = make();
  ASSERT_EQ(t->SetTag(9), S_OK);
  ASSERT_EQ(t->SetObjid(kSample), S_OK);
  EXPECT_EQ(t->GetTag(nullptr), E_INVALIDARG);
  EXPECT_EQ(t->GetObjid(nullptr), E_INVALIDARG);
  qx::ComPtr<IMarshal> m;
  ASSERT_EQ(t->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  EXPECT_EQ(m->MarshalInterface(nullptr, IID_IUnknown, nullptr, MSHCTX_LOCAL, nullptr, 0), E_INVALIDARG);
  void* pv = nullptr;
  EXPECT_EQ(m->UnmarshalInterface(nullptr, IID_IUnknown, &pv), E_INVALIDARG);
  EXPECT_EQ(pv, nullptr);
  ULONG tag = 0;
  OBJID id{};
  EXPECT_EQ(t->GetTag(&tag), S_OK);
  EXPECT_EQ(t->GetObjid(&id), S_OK);
  EXPECT_EQ(tag, 9u);
  EXPECT_EQ(id, kSample);
}

// A stream cut anywhere inside the 24 bytes is a read fault, and no object comes out.
TEST_F(TagObjects, StreamCutAtEveryByteFailsWithoutAnObject) {
  Bytes full(24, 0x5A);
  // Cuts run from 0, an empty payload, to 23. At 23 the reader asks for 24 bytes, gets one too few
  // and reports the read fault.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    qx::ComPtr<IQXPL_RazAdid_TadObjidDO> copy;
    EXPECT_EQ(unmarshal(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)), std::addressof(copy)), STG_E_READFAULT);
    EXPECT_FALSE(copy);
  }
}

// Plays the outer object by hand to check the aggregation rules: which interface may be asked at
// creation, who answers QueryInterface, and who counts the references.
TEST_F(TagObjects, AggregatedObjectAnswersTheOutersInterfaces) {
  struct Outer final : ITagTestOuter {
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      // IUnknown must be answered by the outer itself, because that pointer is the identity of the
      // whole aggregate.
      if (riid == IID_IUnknown || riid == IID_ITagTestOuter) {
        *ppv = static_cast<ITagTestOuter*>(this);
        AddRef();
        return S_OK;
      }
      // Works only once inner has been set, after the creation below.
      return inner->QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return ++refs; }
    // Only counts: the object lives on the stack and must not delete itself.
    ULONG Release() override { return --refs; }
    // Starts at one for the test's own hold, the value expected again at the end.
    ULONG refs = 1;
    IUnknown* inner = nullptr;
  } outer;

  qx::ComPtr<IUnknown> bad;
  // With an outer object only IUnknown may be asked for; another interface would hide the inner
  // unknown that the outer needs.
  EXPECT_EQ(CoCreateInstance(CLSID_QX_TagObjid, &outer, CLSCTX_INPROC_SERVER, IID_IQXPL_RazAdid_TadObjidDO,
                             bad.put_void()),
            CLASS_E_NOAGGREGATION);
  // A raw pointer, so that the test can make the last Release itself and see its result.
  IUnknown* inner = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_QX_TagObjid, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&inner)),
            S_OK);
  outer.inner = inner;
  {
    // The block ends before the counts are checked, so that the pointers in it have given back
    // their references.
    qx::ComPtr<IQXPL_RazAdid_TadObjidDO> tag;
    ASSERT_EQ(outer.QueryInterface(IID_IQXPL_RazAdid_TadObjidDO, tag.put_void()), S_OK);
    qx::ComPtr<ITagTestOuter> back;
    // Asked through the inner object's interface, the question is delegated to the outer, which
    // answers for an interface the tag object does not know.
    EXPECT_EQ(tag->QueryInterface(IID_ITagTestOuter, back.put_void()), S_OK);
    EXPECT_EQ(back.get(), static_cast<ITagTestOuter*>(&outer));
    qx::ComPtr<IUnknown> identity;
    EXPECT_EQ(tag->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
    EXPECT_EQ(identity.get(), static_cast<IUnknown*>(static_cast<ITagTestOuter*>(&outer)));
  }
  // References taken through the tag interface are counted by the outer, not by the inner object,
  // and have all come back.
  EXPECT_EQ(outer.refs, 1u);
  EXPECT_EQ(inner->Release(), 0u);
}

// Stands outside the fixture because the class has to come from the registered library, not from a
// class object of this process.
TEST(TagObjidServer, RegistersAndUnregistersItsKeys) {
  using qx::test::hasClassesKey;
  using qx::test::readClassesString;
  const std::string lib = qx::test::componentPath("QX_CurveViewDO").string();
  ASSERT_EQ(qx::test::runRegsvr({"-s", lib}), 0);

  // The identifiers are written out as text, so the keys are held against fixed values and not
  // against the constants the server registers with.
  const std::u16string k = u"CLSID\\{1BAB2D68-AEDB-47CD-B75A-9F4DF49E687E}";
  const std::u16string appId = u"{DF464577-F598-4A6F-92F4-3128D426CB42}";
  const std::u16string libId = u"{70EC6DA4-8E92-4CCB-9480-14628A8BA61C}";
  EXPECT_EQ(readClassesString(k), u"QX_TagObjid Class");
  EXPECT_EQ(readClassesString(k + u"\\ProgID"), u"QX_WaveScopeDO.QX_TagObjid.1");
  EXPECT_EQ(readClassesString(k + u"\\VersionIndependentProgID"), u"QX_WaveScopeDO.QX_TagObjid");
  EXPECT_TRUE(hasClassesKey(k + u"\\Programmable"));
  EXPECT_EQ(qx::toUtf8(readClassesString(k + u"\\InprocServer32")), std::filesystem::canonical(lib).string());
  EXPECT_EQ(readClassesString(k + u"\\InprocServer32", u"ThreadingModel"), u"Both");
  EXPECT_EQ(readClassesString(k, u"AppID"), appId);
  EXPECT_EQ(readClassesString(k + u"\\TypeLib"), libId);
  for (const char16_t* progId : {u"QX_WaveScopeDO.QX_TagObjid.1", u"QX_WaveScopeDO.QX_TagObjid"}) {
    EXPECT_EQ(readClassesString(progId), u"QX_TagObjid Class");
    EXPECT_EQ(readClassesString(std::u16string(progId) + u"\\CLSID"), u"{1BAB2D68-AEDB-47CD-B75A-9F4DF49E687E}");
  }
  EXPECT_EQ(readClassesString(u"QX_WaveScopeDO.QX_TagObjid\\CurVer"), u"QX_WaveScopeDO.QX_TagObjid.1");
  EXPECT_EQ(readClassesString(u"AppID\\" + appId), u"QX_CurveViewDO");
  EXPECT_EQ(readClassesString(u"AppID\\QX_CurveViewDO.DLL", u"AppID"), appId);
  EXPECT_EQ(readClassesString(u"TypeLib\\" + libId + u"\\1.0"), u"QX_CurveViewDO 1.0 Type Library");

  // Created by ProgID from the registered library, and copied by value.
  CLSID c{};
  ASSERT_EQ(CLSIDFromProgID(u"QX_WaveScopeDO.QX_TagObjid", &c), S_OK);
  EXPECT_EQ(c, CLSID_QX_TagObjid);
  {
    // In a block of its own, so that the objects are released before the library is unregistered.
    qx::ComPtr<IQXPL_RazAdid_TadObjidDO> t;
    ASSERT_EQ(CoCreateInstance(c, nullptr, CLSCTX_INPROC_SERVER, IID_IQXPL_RazAdid_TadObjidDO, t.put_void()), S_OK);
    ASSERT_EQ(t->SetTag(5), S_OK);
    qx::ComPtr<IStream> stm = streamOf({});
    ASSERT_EQ(CoMarshalInterface(stm.get(), IID_IQXPL_RazAdid_TadObjidDO, t.get(), MSHCTX_LOCAL, nullptr, 0), S_OK);
    ASSERT_EQ(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
    qx::ComPtr<IQXPL_RazAdid_TadObjidDO> copy;
    ASSERT_EQ(CoUnmarshalInterface(stm.get(), IID_IQXPL_RazAdid_TadObjidDO, copy.put_void()), S_OK);
    ULONG tag = 0;
    EXPECT_EQ(copy->GetTag(&tag), S_OK);
    EXPECT_EQ(tag, 5u);
  }

  ASSERT_EQ(qx::test::runRegsvr({"-u", "-s", lib}), 0);
  EXPECT_FALSE(hasClassesKey(k));
  EXPECT_FALSE(hasClassesKey(u"QX_WaveScopeDO.QX_TagObjid.1"));
  EXPECT_FALSE(hasClassesKey(u"QX_WaveScopeDO.QX_TagObjid"));
  EXPECT_FALSE(hasClassesKey(u"AppID\\" + appId));
  EXPECT_FALSE(hasClassesKey(u"AppID\\QX_CurveViewDO.DLL"));
  EXPECT_FALSE(hasClassesKey(u"TypeLib\\" + libId));
  // The parent keys belong to other components too, so unregistering may remove only the library's
  // own entries beneath them.
  EXPECT_TRUE(hasClassesKey(u"CLSID"));
  EXPECT_TRUE(hasClassesKey(u"AppID"));
}

}  // namespace
}  // namespace cvdo::test
