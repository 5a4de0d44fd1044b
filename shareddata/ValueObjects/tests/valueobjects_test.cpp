// The object identity value objects: stream forms byte for byte, by-value round trips, cloning,
// damaged streams, and registration through qxregsvr.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qx/bytes.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/testing.h"
#include "qx/teststreams.h"
#include "qx/text.h"
#include "qxplatform.h"
#include "valueobjects.h"

namespace {

using qx::test::hasClassesKey;
using qx::test::readClassesString;

using Bytes = std::vector<uint8_t>;
using qx::test::streamOf;
using qx::test::bytesOf;

// Checks the two value objects through COM calls, against bytes written out by hand. The fixture
// serves both classes from this process and lists them for by-value reading; its end revokes them
// and then counts the objects left. packetOf marshals an object into a stream, payloadOf strips
// the header, and roundTrip reads the packet back into a copy. The last test uses no fixture: it
// registers the built library, creates objects from it and unregisters it.
const OBJID kSample = {{0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}}, 0xA1B2C3D4};
// The stream form of kSample: the first three GUID fields go low byte first (0x0506 becomes 06
// 05), the eight single bytes keep their order, and the offset closes the block low byte first.
const Bytes kSampleBytes = {0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x08, 0x07, 0x09, 0x0A,
                            0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0xD4, 0xC3, 0xB2, 0xA1};

// The stream starts empty, so what it holds afterwards is the whole packet and nothing else.
Bytes packetOf(IUnknown* obj, DWORD ctx = MSHCTX_DIFFERENTMACHINE) {
  qx::ComPtr<IStream> stm = streamOf({});
  EXPECT_EQ(CoMarshalInterface(stm.get(), IID_IUnknown, obj, ctx, nullptr, MSHLFLAGS_NORMAL), S_OK);
  return bytesOf(stm.get());
}

// The payload after the 48-byte packet header, which must name clsid.
Bytes payloadOf(IUnknown* obj, REFCLSID clsid) {
  Bytes all = packetOf(obj);
  if (all.size() < kMarshalHeaderSize) {
    ADD_FAILURE() << "packet too short";
    return {};
  }
  // Offset 24 holds the id of the class that reads the packet, offset 44 the payload length: an
  // identity packet of 68 bytes has 20 there. The size check above keeps both reads inside the
  // buffer.
  EXPECT_EQ(qx::getGuid(all.data() + 24), clsid);
  EXPECT_EQ(qx::getU32(all.data() + 44), all.size() - kMarshalHeaderSize);
  return Bytes(all.begin() + kMarshalHeaderSize, all.end());
}

template <class I>
qx::ComPtr<I> roundTrip(IUnknown* obj, DWORD ctx = MSHCTX_DIFFERENTMACHINE) {
  qx::ComPtr<IStream> stm = streamOf(packetOf(obj, ctx));
  qx::ComPtr<I> copy;
  EXPECT_EQ(CoUnmarshalInterface(stm.get(), QX_UUIDOF(I), copy.put_void()), S_OK);
  return copy;
}

// A null BSTR becomes the visible text <null>, which keeps a missing text apart from an empty one.
// The length comes from SysStringLen, so zero characters inside the text count.
std::u16string textOf(BSTR s) { return s ? std::u16string(s, SysStringLen(s)) : std::u16string(u"<null>"); }

void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
// Low byte first on every machine: 1 is appended as 01 00 00 00.
void appendU32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Both classes served by this process (CoCreateInstance and CoUnmarshalInterface find them);
// every object is gone at the end.
class ValueObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const tagFactoryData& e : qxvo::classTable()) {
      qx::ComPtr<IUnknown> factory;
      const auto table = qxvo::classTable();
      // Each class gets its own factory, registered under its id. A failed ASSERT leaves SetUp
      // early; the cookies gathered so far are still revoked, since TearDown runs even then.
      ASSERT_EQ(qx::fw::GetClassObject(table.data(), table.size(), *e.pClsid, IID_IUnknown, factory.put_void()), S_OK);
      DWORD cookie = 0;
      ASSERT_EQ(CoRegisterClassObject(*e.pClsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
                S_OK);
      cookies_.push_back(cookie);
    }
    qxvo::registerValueObjectClasses();
  }
  void TearDown() override {
    // Registrations go before the count, so factories held by COM cannot blur it. The locals of
    // the test body are already destroyed, so their smart pointers have released what they held.
    revokeAll();
    EXPECT_EQ(qx::fw::ModuleObjectCount(), 0) << "value objects leaked";
  }
  void revokeAll() {
    // Zeroed cookies make a second call do nothing: ClonesAndAssigns revokes in the middle of the
    // test, and TearDown comes here again.
    for (DWORD& c : cookies_) {
      if (c) CoRevokeClassObject(c);
      c = 0;
    }
  }
  // Creation goes through the factories that SetUp registered, the way a COM client would reach
  // the classes, and not through the create functions.
  template <class I>
  qx::ComPtr<I> make(REFCLSID clsid) {
    qx::ComPtr<I> p;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
    return p;
  }
  qx::ComPtr<IQXPL_ValueObjects_OBJID> identity(const OBJID& id) {
    auto p = make<IQXPL_ValueObjects_OBJID>(CLSID_QXPL_ValueObjects_OBJID);
    if (p) {
      EXPECT_EQ(p->Set(id), S_OK);
    }
    return p;
  }

 private:
  std::vector<DWORD> cookies_;
};

using IdentityObject = ValueObjects;

// IdentityObject is another name for the fixture class, so these tests form their own suite with
// the same setup.
TEST_F(IdentityObject, HoldsTwentyBytesAndStreamsThemAsTheyAre) {
  auto id = make<IQXPL_ValueObjects_OBJID>(CLSID_QXPL_ValueObjects_OBJID);
  ASSERT_TRUE(id);
  const OBJID* held = id->Get();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(*held, OBJID{});
  ASSERT_EQ(id->Set(kSample), S_OK);
  EXPECT_EQ(id->Get(), held);  // the same storage for the object's life
  EXPECT_EQ(*held, kSample);

  qx::ComPtr<IMarshaledObject> mo;
  ASSERT_EQ(id->QueryInterface(IID_IMarshaledObject, mo.put_void()), S_OK);
  EXPECT_EQ(*mo->GetClassId(), CLSID_QXPL_ValueObjects_OBJID);
  EXPECT_EQ(mo->GetStreamMaxSize(), 20u);
  qx::ComPtr<IStream> stm = streamOf({});
  ASSERT_EQ(mo->WriteStream(stm.get()), S_OK);
  EXPECT_EQ(bytesOf(stm.get()), kSampleBytes);
  // Marshalling must carry the same 20 bytes as WriteStream, as both end in writeObjid.
  EXPECT_EQ(payloadOf(id.get(), CLSID_QXPL_ValueObjects_OBJID), kSampleBytes);

  qx::ComPtr<IMarshal> m;
  ASSERT_EQ(id->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  DWORD size = 0;
  EXPECT_EQ(m->GetMarshalSizeMax(IID_IUnknown, nullptr, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL, &size), S_OK);
  // The size covers the payload alone; the whole packet is 48 bytes longer.
  EXPECT_EQ(size, 20u);
  CLSID cls{};
  // The object does not offer IDispatch, yet the call succeeds: the class named does not hinge on
  // the interface asked for.
  EXPECT_EQ(m->GetUnmarshalClass(IID_IDispatch, nullptr, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL, &cls), S_OK);
  EXPECT_EQ(cls, CLSID_QXPL_ValueObjects_OBJID);
  EXPECT_EQ(m->GetUnmarshalClass(IID_IUnknown, nullptr, 0, nullptr, 0, nullptr), E_INVALIDARG);
  // An identity packet is plain data with no tie to its source, so there is nothing to release or
  // disconnect, and even a null stream is accepted.
  EXPECT_EQ(m->ReleaseMarshalData(nullptr), S_OK);
  EXPECT_EQ(m->DisconnectObject(0), S_OK);
  EXPECT_EQ(m->MarshalInterface(nullptr, IID_IUnknown, nullptr, 0, nullptr, 0), E_INVALIDARG);

  qx::ComPtr<IUnknown> other;
  EXPECT_EQ(id->QueryInterface(IID_IDispatch, other.put_void()), E_NOINTERFACE);

  // Read back into a fresh object; a short stream changes nothing.
  auto fresh = make<IMarshaledObject>(CLSID_QXPL_ValueObjects_OBJID);
  // One byte short of the block. The full 20 bytes are later read into the same object, which
  // shows that a failed read does not spoil it.
  ASSERT_EQ(fresh->ReadStream(streamOf(Bytes(kSampleBytes.begin(), kSampleBytes.begin() + 19)).get()),
            STG_E_READFAULT);
  qx::ComPtr<IQXPL_ValueObjects_OBJID> freshId;
  ASSERT_EQ(fresh->QueryInterface(IID_IQXPL_ValueObjects_OBJID, freshId.put_void()), S_OK);
  EXPECT_EQ(*freshId->Get(), OBJID{});
  ASSERT_EQ(fresh->ReadStream(streamOf(kSampleBytes).get()), S_OK);
  EXPECT_EQ(*freshId->Get(), kSample);
}

TEST_F(IdentityObject, TravelsByValueToAnyDestination) {
  auto id = identity(kSample);
  for (DWORD ctx : {MSHCTX_LOCAL, MSHCTX_NOSHAREDMEM, MSHCTX_DIFFERENTMACHINE}) {
    SCOPED_TRACE(ctx);
    auto copy = roundTrip<IQXPL_ValueObjects_OBJID>(id.get(), ctx);
    ASSERT_TRUE(copy);
    // Reader and writer share this process, where a packet written by reference would give back
    // the original pointer; a different pointer shows that a copy was made.
    EXPECT_NE(copy.get(), id.get());
    EXPECT_EQ(*copy->Get(), kSample);
  }
}

TEST_F(IdentityObject, ClonesAndAssigns) {
  auto id = identity(kSample);
  qx::ComPtr<IMarshaledObject> mo;
  ASSERT_EQ(id->QueryInterface(IID_IMarshaledObject, mo.put_void()), S_OK);
  qx::ComPtr<IQXPL_ValueObjects_OBJID> clone;
  ASSERT_EQ(mo->Clone(IID_IQXPL_ValueObjects_OBJID, clone.put_void()), S_OK);
  ASSERT_TRUE(clone);
  EXPECT_NE(clone.get(), id.get());
  EXPECT_EQ(*clone->Get(), kSample);
  ASSERT_EQ(id->Set(OBJID{}), S_OK);
  EXPECT_EQ(*clone->Get(), kSample);  // independent
  EXPECT_EQ(mo->Clone(IID_IUnknown, nullptr), E_INVALIDARG);
  qx::ComPtr<IUnknown> none;
  // The refusal comes from the QueryInterface at the end of Clone, when the copy is already made
  // and filled. The leak count in TearDown shows that this copy was released.
  EXPECT_EQ(mo->Clone(IID_IDispatch, none.put_void()), E_NOINTERFACE);
  EXPECT_FALSE(none);

  // id was set to zero above, so kSample can only come back from the clone.
  EXPECT_EQ(mo->Assign(clone.get()), S_OK);
  EXPECT_EQ(*id->Get(), kSample);
  auto named = make<IUnknown>(CLSID_QXPL_ValueObjects_ContainerObjectID);
  // The named reference lacks the identity interface, hence E_FAIL; a null argument has its own
  // code. Neither refusal may change the value held.
  EXPECT_EQ(mo->Assign(named.get()), E_FAIL);
  EXPECT_EQ(mo->Assign(nullptr), E_INVALIDARG);
  EXPECT_EQ(*id->Get(), kSample);

  // Cloning creates by class: without a server of the class it fails.
  revokeAll();
  // Objects that exist live on after the revocation; only the CoCreateInstance inside Clone fails,
  // and its code is passed on unchanged.
  EXPECT_EQ(mo->Clone(IID_IUnknown, none.put_void()), REGDB_E_CLASSNOTREG);
}

using ContainerObjectId = ValueObjects;

TEST_F(ContainerObjectId, GettersSettersAndTheirRefusals) {
  auto ref = make<IQXPL_ValueObjects_ContainerObjectID>(CLSID_QXPL_ValueObjects_ContainerObjectID);
  ASSERT_TRUE(ref);
  qx::ComPtr<IUnknown> obj;
  // E_POINTER says that no object is held, E_INVALIDARG that the argument is null. As SetObject
  // refuses null, an object once set can be replaced through it but not cleared.
  EXPECT_EQ(ref->GetObject(obj.put()), E_POINTER);
  EXPECT_EQ(ref->GetObject(nullptr), E_INVALIDARG);
  EXPECT_EQ(ref->SetObject(nullptr), E_INVALIDARG);
  // A non-null start value that must not be freed or read: GetName has to overwrite it, because an
  // unset text is reported as S_OK with a null BSTR.
  BSTR s = reinterpret_cast<BSTR>(1);
  ASSERT_EQ(ref->GetName(&s), S_OK);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(ref->GetName(nullptr), E_INVALIDARG);
  EXPECT_EQ(ref->GetInfo(nullptr), E_INVALIDARG);

  auto id = identity(kSample);
  ASSERT_EQ(ref->SetObject(id.get()), S_OK);
  ASSERT_EQ(ref->GetObject(obj.put()), S_OK);
  qx::ComPtr<IUnknown> idUnknown;
  ASSERT_EQ(id->QueryInterface(IID_IUnknown, idUnknown.put_void()), S_OK);
  // Object identity is compared through IUnknown, since pointers to other interfaces of the same
  // object may differ.
  EXPECT_EQ(obj.get(), idUnknown.get());

  // Texts are copied with their byte length; the held text given back changes nothing.
  qx::Bstr name(u"Pump 1");
  ASSERT_EQ(ref->SetName(name.get()), S_OK);
  BSTR held = nullptr;
  ASSERT_EQ(ref->GetName(&held), S_OK);
  // The getter hands out a copy of its own, which the caller frees.
  EXPECT_NE(held, name.get());
  EXPECT_EQ(textOf(held), u"Pump 1");
  SysFreeString(held);
  // Three bytes are one and a half characters. SysStringLen would round this down to 1, so only
  // the byte length shows that the odd byte survived both copies.
  BSTR odd = SysAllocStringByteLen("abc", 3);
  ASSERT_EQ(ref->SetInfo(odd), S_OK);
  ASSERT_EQ(ref->GetInfo(&held), S_OK);
  EXPECT_EQ(SysStringByteLen(held), 3u);
  SysFreeString(held);
  SysFreeString(odd);
  // Null clears a text, unlike SetObject, where null is refused.
  ASSERT_EQ(ref->SetName(nullptr), S_OK);
  ASSERT_EQ(ref->GetName(&held), S_OK);
  EXPECT_EQ(held, nullptr);
}

TEST_F(ContainerObjectId, StreamFormByteForByteAndRoundTrip) {
  auto ref = make<IQXPL_ValueObjects_ContainerObjectID>(CLSID_QXPL_ValueObjects_ContainerObjectID);
  // Nothing held: two empty texts and no object.
  EXPECT_EQ(payloadOf(ref.get(), CLSID_QXPL_ValueObjects_ContainerObjectID), Bytes(12, 0));
  qx::ComPtr<IMarshal> m;
  ASSERT_EQ(ref->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  DWORD size = 0;
  ASSERT_EQ(m->GetMarshalSizeMax(IID_IUnknown, nullptr, MSHCTX_DIFFERENTMACHINE, nullptr, MSHLFLAGS_NORMAL, &size),
            S_OK);
  // Three 32-bit words of 4 bytes each: two text counts and the presence word.
  EXPECT_EQ(size, 12u);

  // A name, no second text, an identity object.
  auto id = identity(kSample);
  ASSERT_EQ(ref->SetObject(id.get()), S_OK);
  // Seven characters give a count of 2 x 7 + 2 = 16, the 0x10 that opens the expected bytes. With
  // its 4 count bytes the name takes 20 bytes.
  ASSERT_EQ(ref->SetName(qx::Bstr(u"\u041D\u0430\u0441\u043E\u0441 A").get()), S_OK);  // "Насос A"
  Bytes expected = {0x10, 0, 0, 0, 0x1D, 0x04, 0x30, 0x04, 0x41, 0x04, 0x3E, 0x04, 0x41, 0x04, 0x20, 0, 0x41, 0, 0, 0};
  appendU32(expected, 0);  // no second text
  appendU32(expected, 1);  // an object follows
  // The nested packet is complete with its own header: 48 + 20 = 68 bytes. The payload is then 20
  // for the name, 4 for the missing text, 4 for the presence word and 68, in all 96 bytes, and the
  // size reported below must match that.
  Bytes inner = packetOf(id.get());
  ASSERT_EQ(inner.size(), kMarshalHeaderSize + 20);
  EXPECT_EQ(Bytes(inner.end() - 20, inner.end()), kSampleBytes);
  append(expected, inner);
  EXPECT_EQ(payloadOf(ref.get(), CLSID_QXPL_ValueObjects_ContainerObjectID), expected);
  ASSERT_EQ(m->GetMarshalSizeMax(IID_IUnknown, nullptr, MSHCTX_DIFFERENTMACHINE, nullptr, MSHLFLAGS_NORMAL, &size),
            S_OK);
  EXPECT_EQ(size, expected.size());

  auto copy = roundTrip<IQXPL_ValueObjects_ContainerObjectID>(ref.get());
  ASSERT_TRUE(copy);
  BSTR s = nullptr;
  ASSERT_EQ(copy->GetName(&s), S_OK);
  EXPECT_EQ(textOf(s), u"\u041D\u0430\u0441\u043E\u0441 A");
  SysFreeString(s);
  ASSERT_EQ(copy->GetInfo(&s), S_OK);
  EXPECT_EQ(s, nullptr);
  qx::ComPtr<IUnknown> obj;
  ASSERT_EQ(copy->GetObject(obj.put()), S_OK);
  qx::ComPtr<IQXPL_ValueObjects_OBJID> copiedId;
  ASSERT_EQ(obj->QueryInterface(IID_IQXPL_ValueObjects_OBJID, copiedId.put_void()), S_OK);
  // The nested packet travels by value too, so the copy refers to a new identity object and not to
  // id.
  EXPECT_NE(copiedId.get(), id.get());
  EXPECT_EQ(*copiedId->Get(), kSample);

  // An empty name (not a missing one) is a count of 2 and one zero character.
  ASSERT_EQ(ref->SetName(qx::Bstr(u"").get()), S_OK);
  const Bytes payload = payloadOf(ref.get(), CLSID_QXPL_ValueObjects_ContainerObjectID);
  EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 6), (Bytes{2, 0, 0, 0, 0, 0}));
  copy = roundTrip<IQXPL_ValueObjects_ContainerObjectID>(ref.get());
  ASSERT_EQ(copy->GetName(&s), S_OK);
  // A count of 0 reads back as null, a count of 2 as a BSTR of 2 - 2 = 0 bytes, so missing and
  // empty stay distinct across the round trip.
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 0u);
  SysFreeString(s);
}

TEST_F(ContainerObjectId, DamagedStreamsAreRefused) {
  struct Case {
    const char* what;
    Bytes payload;
    HRESULT expected;
  };
  Bytes noObject(12, 0);
  // Two empty texts and a presence word of 1, then only four bytes where a whole packet should
  // stand, so the data runs out inside the header.
  Bytes badPacket = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'M', 'E', 'O', 'W'};
  // The counts fail at different checks: 3 is odd and 1 is below the terminator; 0x1000 is even,
  // but only 4 bytes follow it; 0xFFFFFFFE is even and breaks the text limit. In the second-text
  // case the count word itself is cut after two bytes.
  const Case cases[] = {
      {"odd text count", {3, 0, 0, 0, 'a', 0, 0}, RPC_E_INVALID_DATA},
      {"count shorter than a terminator", {1, 0, 0, 0, 0}, RPC_E_INVALID_DATA},
      {"count beyond the stream", {0x00, 0x10, 0, 0, 'a', 0, 0, 0}, STG_E_READFAULT},
      {"count above the text limit", {0xFE, 0xFF, 0xFF, 0xFF}, RPC_E_INVALID_DATA},
      {"stream ends in the second text", {0, 0, 0, 0, 4, 0}, STG_E_READFAULT},
      {"no presence word", {0, 0, 0, 0, 0, 0, 0, 0}, STG_E_READFAULT},
      {"broken object packet", badPacket, STG_E_READFAULT},
      {"complete", noObject, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Members are read straight into the object, so a failure in a later one can leave an earlier
    // one replaced. A new object for each case keeps that out of the next.
    auto fresh = make<IMarshal>(CLSID_QXPL_ValueObjects_ContainerObjectID);
    qx::ComPtr<IUnknown> out;
    EXPECT_EQ(fresh->UnmarshalInterface(streamOf(c.payload).get(), IID_IUnknown, out.put_void()), c.expected);
    // The out pointer is filled exactly when the read succeeds; a half-read object is not handed
    // out.
    EXPECT_EQ(static_cast<bool>(out), c.expected == S_OK);
  }
  auto fresh = make<IMarshal>(CLSID_QXPL_ValueObjects_ContainerObjectID);
  qx::ComPtr<IUnknown> out;
  EXPECT_EQ(fresh->UnmarshalInterface(nullptr, IID_IUnknown, out.put_void()), E_INVALIDARG);
  EXPECT_EQ(fresh->UnmarshalInterface(streamOf(noObject).get(), IID_IUnknown, nullptr), E_INVALIDARG);
}

// ---- The library registered into a fresh installation ----

TEST(IdentityServer, RegistersThroughQxregsvrAndCreatesFromTheLibrary) {
  // Without the fixture no factory is registered in this process, so creation has to go through
  // the registry to the library file.
  const std::string lib = qx::test::componentPath("ValueObjects").string();
  ASSERT_EQ(qx::test::runRegsvr({"-s", lib}), 0);
  for (const tagFactoryData& e : qxvo::classTable()) {
    const std::u16string k = u"CLSID\\" + qx::guidToString(*e.pClsid);
    SCOPED_TRACE(qx::toUtf8(k));
    EXPECT_EQ(readClassesString(k), e.pszDescription);
    // The registered path is compared with the canonical one, so links and relative parts in the
    // component path do not matter.
    EXPECT_EQ(qx::toUtf8(readClassesString(k + u"\\InprocServer32")), std::filesystem::canonical(lib).string());
    EXPECT_EQ(readClassesString(k + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    // Both rows of the class table have no ProgID, so registration must not write one.
    EXPECT_FALSE(hasClassesKey(k + u"\\ProgID"));
  }

  // Created from the registered library, which lists its classes as value objects when it
  // loads: a packet of a named reference holding an identity reads back here.
  {
    // The inner scope releases these objects before the library is unregistered.
    qx::ComPtr<IQXPL_ValueObjects_ContainerObjectID> ref;
    ASSERT_EQ(CoCreateInstance(CLSID_QXPL_ValueObjects_ContainerObjectID, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IQXPL_ValueObjects_ContainerObjectID, ref.put_void()),
              S_OK);
    qx::ComPtr<IQXPL_ValueObjects_OBJID> id;
    ASSERT_EQ(CoCreateInstance(CLSID_QXPL_ValueObjects_OBJID, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IQXPL_ValueObjects_OBJID, id.put_void()),
              S_OK);
    ASSERT_EQ(id->Set(kSample), S_OK);
    ASSERT_EQ(ref->SetObject(id.get()), S_OK);
    EXPECT_TRUE(qx::isValueObjectClass(CLSID_QXPL_ValueObjects_OBJID));
    // Both class ids in the packet, the outer one and the nested one, have to be found for this
    // read to succeed.
    auto copy = roundTrip<IQXPL_ValueObjects_ContainerObjectID>(ref.get());
    ASSERT_TRUE(copy);
    qx::ComPtr<IUnknown> obj;
    ASSERT_EQ(copy->GetObject(obj.put()), S_OK);
    qx::ComPtr<IQXPL_ValueObjects_OBJID> copiedId;
    ASSERT_EQ(obj->QueryInterface(IID_IQXPL_ValueObjects_OBJID, copiedId.put_void()), S_OK);
    EXPECT_EQ(*copiedId->Get(), kSample);
  }

  ASSERT_EQ(qx::test::runRegsvr({"-u", "-s", lib}), 0);
  for (const tagFactoryData& e : qxvo::classTable())
    EXPECT_FALSE(hasClassesKey(u"CLSID\\" + qx::guidToString(*e.pClsid)));
  // Unregistering removes the keys of the two classes but must leave their parent, which other
  // classes share.
  EXPECT_TRUE(hasClassesKey(u"CLSID"));
}

}  // namespace
