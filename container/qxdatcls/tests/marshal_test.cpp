// The marshal-by-value base: the packet of a value object byte for byte, reading it back in this
// process, the refusals of packets that name other classes or do not read completely, the
// attached parts in the stream, Clone and the marshaler of a value object.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mbv/marshaled.h"
#include "mbv/streamio.h"
#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/storage.h"
#include "table/classtable.h"

namespace {

using Bytes = std::vector<uint8_t>;

// {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}
constexpr CLSID kProbeClsid = {0x0F1E2D3C, 0x4B5A, 0x6978, {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0}};
// {11223344-5566-7788-99AA-BBCCDDEEFF00}: a value class with a data-attributes and an archive-id part.
constexpr CLSID kPartsClsid = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};
// {A0A0A0A0-B1B1-C2C2-D3D3-E4E4E4E4E4E4}: listed as a value class but without IMarshaledObject.
constexpr CLSID kImpostorClsid = {0xA0A0A0A0, 0xB1B1, 0xC2C2, {0xD3, 0xD3, 0xE4, 0xE4, 0xE4, 0xE4, 0xE4, 0xE4}};

// A small value object: a GUID and a text.
class TProbe : public TMarshaledObject {
 public:
  explicit TProbe(IUnknown* outer = nullptr) : TMarshaledObject(outer) {}
  const CLSID* GetClassId() override { return &kProbeClsid; }
  // Must equal what WriteStream puts out, since the packet test compares the marshal size exactly.
  // For "Pump" it is 16 for the GUID plus 14 for the text (a 4-byte count and 5 units of 2 bytes),
  // 30 in all; the base adds the sizes of attached parts.
  ULONG GetStreamMaxSize() override {
    return TMarshaledObject::GetStreamMaxSize() + 16 + static_cast<ULONG>(qxdatcls::wstringSize(text));
  }
  // Reads in the order WriteStream writes: the base with its parts, the GUID, the text. Both
  // values go into locals first, so a stream that ends inside the text leaves id and text as they
  // were.
  HRESULT ReadStream(IStream* s) override {
    HRESULT hr = TMarshaledObject::ReadStream(s);
    if (FAILED(hr)) return hr;
    GUID g{};
    std::u16string t;
    if (FAILED(hr = qxdatcls::readGuid(s, &g)) || FAILED(hr = qxdatcls::readWString(s, &t))) return hr;
    id = g;
    text = t;
    return S_OK;
  }
  // The base goes first because ReadStream expects the parts ahead of the object's own fields. The
  // first failure stops the chain and is returned.
  HRESULT WriteStream(IStream* s) override {
    HRESULT hr = TMarshaledObject::WriteStream(s);
    if (SUCCEEDED(hr)) hr = qxdatcls::writeGuid(s, id);
    if (SUCCEEDED(hr)) hr = qxdatcls::writeWString(s, text);
    return hr;
  }
  // The copy is filled before HandOutClone sees it, as that call decides whether the caller gets
  // an interface. For an unsupported interface the Clone test expects a null result and no object
  // left over.
  HRESULT Clone(REFIID iid, void** ppobj) override {
    auto* copy = new TProbe();
    copy->id = id;
    copy->text = text;
    return HandOutClone(copy, iid, ppobj);
  }
  GUID id{};
  std::u16string text;
};

class TPartsProbe : public TProbe {
 public:
  // Parts have to be requested in the constructor, before the object is handed out. Building them
  // is part of creation: with a null creator for ArchId, CoCreateInstance of this class returns
  // E_NOTIMPL.
  explicit TPartsProbe(IUnknown* outer = nullptr) : TProbe(outer) {
    RequestPart(qxdatcls::PartKind::DataAttr);
    RequestPart(qxdatcls::PartKind::ArchId);
  }
  const CLSID* GetClassId() override { return &kPartsClsid; }
};

// An attached part writing one 32-bit marker.
class TMarkerPart : public TMarshaledObject {
 public:
  TMarkerPart(IUnknown* outer, uint32_t v) : TMarshaledObject(outer), value(v) {}
  // Matches the one 32-bit value that the two stream methods move. The owner adds this to its own
  // size, so two markers account for 8 bytes.
  ULONG GetStreamMaxSize() override { return 4; }
  HRESULT WriteStream(IStream* s) override { return qxdatcls::writeU32(s, value); }
  HRESULT ReadStream(IStream* s) override { return qxdatcls::readU32(s, &value); }
  uint32_t value;
};
// The new part goes to the caller with its first reference, tied to the outer object it serves.
// 0xDA appears in the stream as DA 00 00 00, which tells this part from the other one.
HRESULT createDataAttrMarker(IUnknown* outer, TMarshaledObject** part) {
  *part = new TMarkerPart(outer, 0xDA);
  return S_OK;
}
// A value different from the DataAttr marker, so a swapped part order shows up in the stream
// comparison.
HRESULT createArchIdMarker(IUnknown* outer, TMarshaledObject** part) {
  *part = new TMarkerPart(outer, 0xA1);
  return S_OK;
}

// Returns the whole content wherever the stream stood. The position is left at the end, so a
// caller that wants to unmarshal from the same stream has to seek back to zero first.
Bytes read(IStream* stm) {
  STATSTG st{};
  stm->Stat(&st, STATFLAG_NONAME);
  LARGE_INTEGER zero{};
  stm->Seek(zero, STREAM_SEEK_SET, nullptr);
  Bytes b(static_cast<size_t>(st.cbSize.QuadPart));
  ULONG got = 0;
  stm->Read(b.data(), static_cast<ULONG>(b.size()), &got);
  // A short read gives a shorter vector, which then fails the caller's comparison instead of
  // passing with zero padding.
  b.resize(got);
  return b;
}

// Gives a stream positioned at its first byte. With empty input it serves as an empty target to
// write into. TRUE ties the memory to the stream, so the last release frees both.
qx::ComPtr<IStream> packetStream(const Bytes& b) {
  qx::ComPtr<IStream> stm;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stm.put()), S_OK);
  if (!b.empty()) stm->Write(b.data(), static_cast<ULONG>(b.size()), nullptr);
  LARGE_INTEGER zero{};
  stm->Seek(zero, STREAM_SEEK_SET, nullptr);
  return stm;
}

// The payload of a packet: class identifier, probe GUID, text.
Bytes probePayload(const CLSID& clsid, const GUID& id, std::u16string_view text) {
  Bytes b;
  qx::ByteWriter w(b);
  w.guid(clsid);
  w.guid(id);
  // The count includes the terminator: "Pump" is written as 5 and an empty text as 1, followed by
  // one zero unit. A payload with "Pump" is therefore 16 + 16 + 4 + 10 = 46 bytes.
  w.u32(static_cast<uint32_t>(text.size() + 1));
  for (char16_t c : text) w.u16(c);
  w.u16(0);
  return b;
}

// Builds the expected custom object reference by hand, independently of the marshaler. The header
// takes 4 + 4 + 16 + 16 + 4 + 4 = 48 bytes, so the payload starts at offset 48. Its second GUID
// names the class that COM creates to read the payload.
Bytes packet(const IID& iid, const Bytes& payload) {
  Bytes b;
  qx::ByteWriter w(b);
  w.u32(kObjRefSignature);
  w.u32(kObjRefFlagsCustom);
  w.guid(iid);
  w.guid(CLSID_DefaultObjectMarshaler);
  w.u32(0);
  // Taken from the payload as passed in, so a payload cut short by a test still carries a matching
  // length and the refusal has to come from reading the content.
  w.u32(static_cast<uint32_t>(payload.size()));
  w.bytes(payload.data(), payload.size());
  return b;
}

// Every byte differs, so a wrong byte order in any field is visible: the first four bytes go out
// as 04 03 02 01.
constexpr GUID kSomeId = {0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};

// The default marshaler from the library's table and the probe classes from this process, all
// served in-process; the probe classes are on the value-object list.
class MarshalByValue : public ::testing::Test {
 protected:
  void SetUp() override {
    serve(CLSID_DefaultObjectMarshaler, qxdatcls::classTable()[0]);
    // Static, because the addresses of these records go to GetClassObject and the factories made
    // from them stay registered after SetUp returns.
    static const tagFactoryData probe = entry(&kProbeClsid, &CreateFrameworkObject<TProbe>);
    static const tagFactoryData parts = entry(&kPartsClsid, &CreateFrameworkObject<TPartsProbe>);
    static const tagFactoryData impostor = entry(&kImpostorClsid, &CreateFrameworkObject<TUnknown>);
    serve(kProbeClsid, probe);
    serve(kPartsClsid, parts);
    serve(kImpostorClsid, impostor);
    qxdatcls::listValueObjectClasses();
    // The impostor is listed on purpose: its packet has to get past the list check and be refused
    // for the interface it lacks.
    for (const CLSID* c : {&kProbeClsid, &kPartsClsid, &kImpostorClsid}) qx::registerValueObjectClass(*c);
    // Set again for each test, since the parts test replaces the ArchId creator with null.
    qxdatcls::setPartCreator(qxdatcls::PartKind::DataAttr, &createDataAttrMarker);
    qxdatcls::setPartCreator(qxdatcls::PartKind::ArchId, &createArchIdMarker);
    // Taken last, with all classes served, so a test can compare its own object count with this
    // state.
    baseline_ = qx::fw::ModuleObjectCount();
  }
  // The test body's smart pointers are gone by now. Revoking the registrations drops the factories
  // they hold, and after that no framework object may be left.
  void TearDown() override {
    for (DWORD c : cookies_) CoRevokeClassObject(c);
    EXPECT_EQ(qx::fw::ModuleObjectCount(), 0) << "objects leaked";
  }
  // Value initialization leaves the fields not set here at zero or null, so the record has no
  // category, program identifier or flags.
  static tagFactoryData entry(const CLSID* clsid, TCreateFunction fn) {
    tagFactoryData d{};
    d.pClsid = clsid;
    d.pfnCreate = fn;
    d.pszThreadingModel = u"Both";
    return d;
  }
  // Makes a factory from a table of one record and registers it for this process. The registration
  // keeps the factory alive after the local pointer goes; the cookie lets TearDown end it.
  void serve(const CLSID& clsid, const tagFactoryData& d) {
    qx::ComPtr<IUnknown> factory;
    ASSERT_EQ(qx::fw::GetClassObject(&d, 1, clsid, IID_IUnknown, factory.put_void()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    cookies_.push_back(cookie);
  }
  // The returned pointer owns the object; raw is borrowed and valid while that pointer lives. T
  // must be the class registered under clsid, because the cast is not checked. In-process
  // activation gives the object itself and not a proxy, which the cast relies on.
  template <class T>
  qx::ComPtr<IMarshaledObject> make(const CLSID& clsid, T** raw) {
    qx::ComPtr<IMarshaledObject> obj;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMarshaledObject, obj.put_void()), S_OK);
    *raw = static_cast<T*>(obj.get());
    return obj;
  }
  std::vector<DWORD> cookies_;
  LONG baseline_ = 0;
};

TEST_F(MarshalByValue, PacketIsClassIdThenStreamAndReadsBackAsAnIndependentCopy) {
  TProbe* probe = nullptr;
  auto obj = make(kProbeClsid, &probe);
  probe->id = kSomeId;
  probe->text = u"Pump";

  ULONG size = 0;
  ASSERT_EQ(CoGetMarshalSizeMax(&size, IID_IMarshaledObject, obj.get(), MSHCTX_DIFFERENTMACHINE, nullptr,
                                MSHLFLAGS_NORMAL),
            S_OK);
  const Bytes payload = probePayload(kProbeClsid, kSomeId, u"Pump");
  // The marshaler adds the 16-byte class identifier to the object's stream size: for "Pump" 16 +
  // 30 = 46 bytes behind the header.
  EXPECT_EQ(size, kMarshalHeaderSize + payload.size());

  auto stm = packetStream({});
  ASSERT_EQ(CoMarshalInterface(stm.get(), IID_IMarshaledObject, obj.get(), MSHCTX_DIFFERENTMACHINE, nullptr,
                               MSHLFLAGS_NORMAL),
            S_OK);
  const Bytes written = read(stm.get());
  ASSERT_EQ(written, packet(IID_IMarshaledObject, payload));
  // 3C 2D 1E 0F | 5A 4B | 78 69 | 87 96 A5 B4 C3 D2 E1 F0, then the GUID, then 5 units "Pump\0".
  EXPECT_EQ((Bytes(written.begin() + 48, written.begin() + 56)), (Bytes{0x3C, 0x2D, 0x1E, 0x0F, 0x5A, 0x4B, 0x78, 0x69}));
  // Offset 80 is the 48-byte header plus the class identifier and the GUID. The count there is 5,
  // four letters and the terminator.
  EXPECT_EQ((Bytes(written.begin() + 80, written.begin() + 86)), (Bytes{5, 0, 0, 0, 'P', 0}));

  LARGE_INTEGER zero{};
  // Marshaling and read() both leave the position at the end, and unmarshaling starts at the
  // current position.
  stm->Seek(zero, STREAM_SEEK_SET, nullptr);
  qx::ComPtr<IMarshaledObject> copy;
  ASSERT_EQ(CoUnmarshalInterface(stm.get(), IID_IMarshaledObject, copy.put_void()), S_OK);
  ASSERT_NE(copy.get(), obj.get());
  EXPECT_EQ(*copy->GetClassId(), kProbeClsid);
  auto a = packetStream({});
  auto b = packetStream({});
  ASSERT_EQ(obj->WriteStream(a.get()), S_OK);
  ASSERT_EQ(copy->WriteStream(b.get()), S_OK);
  EXPECT_EQ(read(a.get()), read(b.get()));
  // Changing the original after the copy was made shows that the two share no text.
  probe->text = u"changed";
  EXPECT_EQ(static_cast<TProbe*>(copy.get())->text, u"Pump");
}

TEST_F(MarshalByValue, RefusedPacketsGiveNoObject) {
  struct Case {
    const char* what;
    Bytes payload;
    HRESULT expected;
  };
  constexpr CLSID kUnlisted = {0x99999999, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  Bytes cut = probePayload(kProbeClsid, kSomeId, u"Pump");
  // The payload shrinks from 46 to 42 bytes while the count still says 5, so three of the five
  // units remain.
  cut.resize(cut.size() - 4);  // the text's count promises more than the packet holds
  Bytes huge = probePayload(kProbeClsid, kSomeId, u"");
  // Offset 32 is the text's count, behind two GUIDs. The different error code shows that the limit
  // is applied to the count itself, not found out by running off the stream.
  qx::putU32(huge.data() + 32, 0xFFFFFFFFu);
  Bytes onlyClass = probePayload(kProbeClsid, kSomeId, u"");
  onlyClass.resize(16);
  // The error tells how far reading got. The unlisted class is not served either, yet the answer
  // is E_ACCESSDENIED and not an activation error, so the list is checked before anything is
  // created.
  const Case cases[] = {
      {"class not on the value-object list", probePayload(kUnlisted, kSomeId, u""), E_ACCESSDENIED},
      {"the marshaler itself", probePayload(CLSID_DefaultObjectMarshaler, kSomeId, u""), E_ACCESSDENIED},
      {"not a value object", probePayload(kImpostorClsid, kSomeId, u""), E_NOINTERFACE},
      {"class identifier cut short", Bytes{1, 2, 3}, STG_E_READFAULT},
      {"stream of the object cut short", cut, STG_E_READFAULT},
      {"text count beyond any limit", huge, RPC_E_INVALID_DATA},
      {"no stream after the class", onlyClass, STG_E_READFAULT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto stm = packetStream(packet(IID_IMarshaledObject, c.payload));
    // A non-null start value proves that the failing call itself clears the result.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoUnmarshalInterface(stm.get(), IID_IMarshaledObject, &out), c.expected);
    EXPECT_EQ(out, nullptr);
    // Some cases fail after the object was created and partly read; it must have been released by
    // then.
    EXPECT_EQ(qx::fw::ModuleObjectCount(), baseline_);
  }
  // A listed class that nobody serves: the activation error.
  constexpr CLSID kUnserved = {0x77777777, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  qx::registerValueObjectClass(kUnserved);
  auto stm = packetStream(packet(IID_IMarshaledObject, probePayload(kUnserved, kSomeId, u"")));
  qx::ComPtr<IUnknown> out;
  EXPECT_EQ(CoUnmarshalInterface(stm.get(), IID_IMarshaledObject, out.put_void()), REGDB_E_CLASSNOTREG);
}

TEST_F(MarshalByValue, PartsComeFirstInTheStreamAndInTheSize) {
  TPartsProbe* probe = nullptr;
  auto obj = make(kPartsClsid, &probe);
  ASSERT_NE(probe->Part(qxdatcls::PartKind::DataAttr), nullptr);
  EXPECT_EQ(probe->Part(qxdatcls::PartKind::InspData), nullptr);
  probe->id = kSomeId;
  probe->text = u"";
  // Two markers of 4 bytes, the GUID, and 6 bytes for an empty text: the count 1 and the
  // terminator.
  EXPECT_EQ(obj->GetStreamMaxSize(), 4u + 4u + 16u + 6u);
  auto stm = packetStream({});
  ASSERT_EQ(obj->WriteStream(stm.get()), S_OK);
  Bytes want{0xDA, 0, 0, 0, 0xA1, 0, 0, 0};
  const Bytes own = probePayload(kProbeClsid, kSomeId, u"");
  // The class identifier is skipped because the marshaler writes it, not the object's WriteStream.
  want.insert(want.end(), own.begin() + 16, own.end());
  EXPECT_EQ(read(stm.get()), want);

  // A part that cannot be built fails the creation.
  qxdatcls::setPartCreator(qxdatcls::PartKind::ArchId, nullptr);
  qx::ComPtr<IUnknown> none;
  EXPECT_EQ(CoCreateInstance(kPartsClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, none.put_void()), E_NOTIMPL);
}

TEST_F(MarshalByValue, MarshalerIsKeptCloneAnswersOrLeavesNothing) {
  TProbe* probe = nullptr;
  auto obj = make(kProbeClsid, &probe);
  qx::ComPtr<IMarshal> m1, m2;
  ASSERT_EQ(obj->QueryInterface(IID_IMarshal, m1.put_void()), S_OK);
  ASSERT_EQ(obj->QueryInterface(IID_IMarshal, m2.put_void()), S_OK);
  EXPECT_EQ(m1.get(), m2.get());
  CLSID cid{};
  // The by-value marshaler is named even for a call within the process and with a table flag.
  EXPECT_EQ(m1->GetUnmarshalClass(IID_IUnknown, nullptr, MSHCTX_INPROC, nullptr, MSHLFLAGS_TABLESTRONG, &cid), S_OK);
  EXPECT_EQ(cid, CLSID_DefaultObjectMarshaler);
  // The marshaler answers for its object.
  qx::ComPtr<IMarshaledObject> back;
  ASSERT_EQ(m1->QueryInterface(IID_IMarshaledObject, back.put_void()), S_OK);
  EXPECT_EQ(back.get(), obj.get());

  // Counted here and not taken from baseline_, since the probe and its marshaler already exist.
  const LONG before = qx::fw::ModuleObjectCount();
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(obj->Clone(IID_IClassFactory, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(qx::fw::ModuleObjectCount(), before);
  probe->text = u"x";
  qx::ComPtr<IMarshaledObject> copy;
  ASSERT_EQ(obj->Clone(IID_IMarshaledObject, copy.put_void()), S_OK);
  EXPECT_EQ(static_cast<TProbe*>(copy.get())->text, u"x");
}

TEST_F(MarshalByValue, BaseAndOwnerlessMarshaler) {
  auto* bare = new TMarshaledObject();
  qx::ComPtr<IMarshal> m;
  // The object was made with new and not by a factory, so the test uses the nondelegating calls
  // and gives up the first reference itself.
  ASSERT_EQ(bare->NondelegatingQueryInterface(IID_IMarshal, m.put_void()), S_OK);
  DWORD size = 0;
  EXPECT_EQ(m->GetMarshalSizeMax(IID_IUnknown, nullptr, MSHCTX_LOCAL, nullptr, 0, &size), S_OK);
  // Just the class identifier, as the base without parts writes nothing.
  EXPECT_EQ(size, 16u);  // an object with an empty stream
  void* out = nullptr;
  EXPECT_EQ(bare->Clone(IID_IUnknown, &out), E_NOTIMPL);
  m = nullptr;
  bare->NondelegatingRelease();

  qx::ComPtr<IMarshal> own;
  ASSERT_EQ(CoCreateInstance(CLSID_DefaultObjectMarshaler, nullptr, CLSCTX_INPROC_SERVER, IID_IMarshal,
                             own.put_void()),
            S_OK);
  auto stm = packetStream({});
  // Without an owner there is nothing to measure or write, so both calls are refused. Releasing
  // packet data and disconnecting have nothing to undo and succeed.
  EXPECT_EQ(own->GetMarshalSizeMax(IID_IUnknown, nullptr, MSHCTX_LOCAL, nullptr, 0, &size), E_NOTIMPL);
  EXPECT_EQ(own->MarshalInterface(stm.get(), IID_IUnknown, nullptr, MSHCTX_LOCAL, nullptr, 0), E_NOTIMPL);
  EXPECT_EQ(own->ReleaseMarshalData(stm.get()), S_OK);
  EXPECT_EQ(own->DisconnectObject(0), S_OK);
}

TEST(StreamEncodings, WideStringsGuidsAndObjids) {
  auto stm = packetStream({});
  ASSERT_EQ(qxdatcls::writeWString(stm.get(), u""), S_OK);
  ASSERT_EQ(qxdatcls::writeWString(stm.get(), u"Ab"), S_OK);
  OBJID id{kSomeId, 0x11223344};
  ASSERT_EQ(qxdatcls::writeObjid(stm.get(), id), S_OK);
  // 36 bytes: 6 for the empty text, 10 for "Ab", 16 for the GUID and 4 for the offset, each number
  // with its low byte first.
  Bytes want{1, 0, 0, 0, 0, 0, 3, 0, 0, 0, 'A', 0, 'b', 0, 0, 0, 4, 3, 2, 1, 6, 5, 8, 7,
             9, 10, 11, 12, 13, 14, 15, 16, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(read(stm.get()), want);

  LARGE_INTEGER zero{};
  stm->Seek(zero, STREAM_SEEK_SET, nullptr);
  // Starts non-empty, so reading the empty text has to replace the old content.
  std::u16string a = u"old", b;
  OBJID back{};
  ASSERT_EQ(qxdatcls::readWString(stm.get(), &a), S_OK);
  ASSERT_EQ(qxdatcls::readWString(stm.get(), &b), S_OK);
  ASSERT_EQ(qxdatcls::readObjid(stm.get(), &back), S_OK);
  EXPECT_EQ(a, u"");
  EXPECT_EQ(b, u"Ab");
  EXPECT_EQ(back.guid, kSomeId);
  EXPECT_EQ(back.offset, 0x11223344u);
  // The last unit of a count is the terminator's place, even when the stream holds a letter there.
  std::u16string cut;
  ASSERT_EQ(qxdatcls::readWString(packetStream({3, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0}).get(), &cut), S_OK);
  EXPECT_EQ(cut, u"ab");

  // Counts: beyond the stream, beyond the limit, and an array whose byte size needs 64 bits.
  std::u16string keep = u"keep";
  // A count of 9 asks for 18 bytes where 2 follow.
  EXPECT_EQ(qxdatcls::readWString(packetStream({9, 0, 0, 0, 'x', 0}).get(), &keep), STG_E_READFAULT);
  // The bytes give 0x02000000, or 33,554,432 units. Nothing follows the count, yet the answer is
  // the limit error, so the limit is tested before the stream's length.
  EXPECT_EQ(qxdatcls::readWString(packetStream({0, 0, 0, 2}).get(), &keep), RPC_E_INVALID_DATA);
  EXPECT_EQ(keep, u"keep");
  uint32_t n = 0;
  bool known = false;
  // 4,294,967,295 elements of 20 bytes make 85,899,345,900 bytes.
  EXPECT_EQ(qxdatcls::readArrayCount(packetStream({0xFF, 0xFF, 0xFF, 0xFF}).get(), 20, qxdatcls::kMaxArrayBytes, &n,
                                     &known),
            RPC_E_INVALID_DATA);
  // Two elements of 4 bytes need 8 where 4 remain; the next call asks for one element, which fits
  // exactly.
  EXPECT_EQ(qxdatcls::readArrayCount(packetStream({2, 0, 0, 0, 1, 2, 3, 4}).get(), 4, qxdatcls::kMaxArrayBytes, &n,
                                     &known),
            STG_E_READFAULT);
  ASSERT_EQ(qxdatcls::readArrayCount(packetStream({1, 0, 0, 0, 1, 2, 3, 4}).get(), 4, qxdatcls::kMaxArrayBytes, &n,
                                     &known),
            S_OK);
  EXPECT_EQ(n, 1u);
}

}  // namespace
