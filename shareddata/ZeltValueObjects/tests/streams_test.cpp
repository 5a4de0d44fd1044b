// Stream forms of every class: the marshal packet payload and the IMarshaledObject stream byte
// for byte, round trips, copies, and the refusal of damaged or hostile streams.
#include <cmath>
#include <functional>

#include "qx/coldread.h"
#include "vo_fixture.h"

namespace zvo::test {
namespace {

using Maker = std::function<qx::ComPtr<IUnknown>()>;

struct FormCase {
  const char* name;
  const CLSID* clsid;
  Maker make;
  Bytes packet;  // IMarshal payload
  Bytes stream;  // IMarshaledObject::WriteStream; empty: same as packet
};

template <class I>
qx::ComPtr<IUnknown> create(REFCLSID clsid) {
  qx::ComPtr<IUnknown> p;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, p.put_void()), S_OK);
  return p;
}

template <class I, class F>
Maker maker(REFCLSID clsid, F fill) {
  return [&clsid, fill] {
    qx::ComPtr<IUnknown> p = create<I>(clsid);
    fill(p.query<I>().get());
    return p;
  };
}

std::vector<FormCase> formCases() {
  return {
      {"EmptyIntArray", &CLSID_IntArray, maker<IIntArray>(CLSID_IntArray, [](IIntArray*) {}), {0, 0, 0, 0}, {}},
      {"IntArray", &CLSID_IntArray, maker<IIntArray>(CLSID_IntArray, [](IIntArray* a) { a->Add(0x01020304); }),
       {1, 0, 0, 0, 4, 3, 2, 1}, {}},
      // The count to transmit plays no part: all three elements travel.
      {"IntArrayCountToTransmit", &CLSID_IntArray,
       maker<IIntArray>(CLSID_IntArray,
                        [](IIntArray* a) {
                          a->Add(1), a->Add(2), a->Add(3);
                          a->SetCountToTransmit(1);
                        }),
       {3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}, {}},
      {"WordArray", &CLSID_WordArray, maker<IWordArray>(CLSID_WordArray, [](IWordArray* a) { a->Add(1), a->Add(2); }),
       {2, 0, 0, 0, 1, 0, 2, 0}, {}},
      {"ByteArray", &CLSID_ByteArray,
       maker<IByteArray>(CLSID_ByteArray, [](IByteArray* a) { a->Add(7), a->Add(255), a->Add(0); }),
       {3, 0, 0, 0, 7, 255, 0}, {}},
      {"FloatArray", &CLSID_FloatArray,
       maker<IFloatArray>(CLSID_FloatArray, [](IFloatArray* a) { a->Add(1.0f), a->Add(-2.5f); }),
       {2, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0}, {}},
      {"BSTRArray", &CLSID_BSTRArray,
       maker<IOLEBSTRArray>(CLSID_BSTRArray,
                            [](IOLEBSTRArray* a) {
                              qx::Bstr s(u"abc");
                              a->OLE_Add(s.get());
                            }),
       {1, 0, 0, 0, 8, 0, 0, 0, 0x61, 0, 0x62, 0, 0x63, 0, 0, 0}, {}},
      {"BSTRArrayCyrillicAndEmpty", &CLSID_BSTRArray,
       maker<IOLEBSTRArray>(CLSID_BSTRArray,
                            [](IOLEBSTRArray* a) {
                              qx::Bstr s(u"\u0416");
                              a->OLE_Add(s.get());
                              a->OLE_Add(nullptr);
                            }),
       {2, 0, 0, 0, 4, 0, 0, 0, 0x16, 0x04, 0, 0, 2, 0, 0, 0, 0, 0}, {}},
      {"IntScalar", &CLSID_IntScalar, maker<IIntScalar>(CLSID_IntScalar, [](IIntScalar* s) { s->SetValue(0x11223344); }),
       {0x44, 0x33, 0x22, 0x11}, {}},
      {"WordScalar", &CLSID_WordScalar, maker<IWordScalar>(CLSID_WordScalar, [](IWordScalar* s) { s->SetValue(0xBEEF); }),
       {0xEF, 0xBE}, {}},
      {"ByteScalar", &CLSID_ByteScalar, maker<IByteScalar>(CLSID_ByteScalar, [](IByteScalar* s) { s->SetValue(0x5A); }),
       {0x5A}, {}},
      {"FloatScalar", &CLSID_FloatScalar,
       maker<IFloatScalar>(CLSID_FloatScalar, [](IFloatScalar* s) { s->SetValue(1.5f); }), {0x00, 0x00, 0xC0, 0x3F}, {}},
      {"IntEnumEmpty", &CLSID_IntEnum, maker<IIntEnum>(CLSID_IntEnum, [](IIntEnum* e) { e->SetValue(5); }),
       {5, 0, 0, 0, 2, 0, 0, 0, 0, 0}, {}},
      {"IntEnumText", &CLSID_IntEnum,
       maker<IIntEnum>(CLSID_IntEnum,
                       [](IIntEnum* e) {
                         e->SetValue(201);
                         char16_t hz[] = u"Hz";
                         e->SetDescription(hz);
                       }),
       {201, 0, 0, 0, 6, 0, 0, 0, 0x48, 0, 0x7A, 0, 0, 0}, {}},
      // The packet holds the identifiers first, the stream the descriptions first.
      {"EnumArray", &CLSID_EnumArray,
       maker<IEnumArray>(CLSID_EnumArray,
                         [](IEnumArray* a) {
                           char16_t x[] = u"x";
                           a->Add(7, x);
                         }),
       {1, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0x78, 0, 0, 0},
       {1, 0, 0, 0, 4, 0, 0, 0, 0x78, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0}},
      {"EmptyEnumArray", &CLSID_EnumArray, maker<IEnumArray>(CLSID_EnumArray, [](IEnumArray*) {}),
       {0, 0, 0, 0, 0, 0, 0, 0}, {}},
      {"EmptyObjectRefArray", &CLSID_ObjectRefArray,
       maker<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray, [](IZeltCommon_ObjectRefArray*) {}), {0, 0, 0, 0}, {}},
  };
}

class StreamForms : public ValueObjects {};

TEST_F(StreamForms, PacketAndStreamBytes) {
  for (const FormCase& c : formCases()) {
    SCOPED_TRACE(c.name);
    qx::ComPtr<IUnknown> obj = c.make();
    const Bytes& stream = c.stream.empty() ? c.packet : c.stream;
    EXPECT_EQ(marshalPayload(obj.get(), *c.clsid), c.packet);
    EXPECT_EQ(writeStream(obj.get()), stream);

    // Sizes: the stream size is exact, the packet size is what CoGetMarshalSizeMax announces.
    auto mo = obj.query<IMarshaledObject>();
    EXPECT_EQ(mo->GetStreamMaxSize(), stream.size());
    EXPECT_EQ(*mo->GetClassId(), *c.clsid);
    ULONG packetMax = 0;
    EXPECT_EQ(CoGetMarshalSizeMax(&packetMax, IID_IUnknown, obj.get(), MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL), S_OK);
    EXPECT_EQ(packetMax, kMarshalHeaderSize + c.packet.size());
  }
}

TEST_F(StreamForms, RoundTrips) {
  for (const FormCase& c : formCases()) {
    SCOPED_TRACE(c.name);
    qx::ComPtr<IUnknown> obj = c.make();
    const Bytes& stream = c.stream.empty() ? c.packet : c.stream;

    qx::ComPtr<IUnknown> copy = roundTrip<IUnknown>(obj.get());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), obj.get());
    EXPECT_EQ(writeStream(copy.get()), stream);

    // ReadStream into a new object of the class, and Clone.
    qx::ComPtr<IMarshaledObject> fresh = make<IMarshaledObject>(*c.clsid);
    qx::ComPtr<IStream> stm = streamOf(stream);
    EXPECT_EQ(fresh->ReadStream(stm.get()), S_OK);
    EXPECT_EQ(writeStream(fresh.get()), stream);
    qx::ComPtr<IUnknown> clone;
    EXPECT_EQ(obj.query<IMarshaledObject>()->Clone(IID_IUnknown, clone.put_void()), S_OK);
    EXPECT_EQ(writeStream(clone.get()), stream);
  }
}

// A stream cut anywhere fails with an error and leaves the object it was read into as it was,
// through both mechanisms.
TEST_F(StreamForms, TruncatedStreamsFailAndChangeNothing) {
  for (const FormCase& c : formCases()) {
    SCOPED_TRACE(c.name);
    qx::ComPtr<IUnknown> obj = c.make();
    const Bytes stream = writeStream(obj.get());
    for (size_t cut = 0; cut < stream.size(); ++cut) {
      SCOPED_TRACE(cut);
      qx::ComPtr<IUnknown> target = c.make();
      qx::ComPtr<IStream> stm = streamOf(Bytes(stream.begin(), stream.begin() + cut));
      HRESULT hr = target.query<IMarshaledObject>()->ReadStream(stm.get());
      EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
      EXPECT_EQ(writeStream(target.get()), stream);

      // The same cut in an opaque stream (no size known).
      qx::ComPtr<IStream> opaque = opaqueStream(Bytes(stream.begin(), stream.begin() + cut));
      EXPECT_TRUE(FAILED(target.query<IMarshaledObject>()->ReadStream(opaque.get())));
      EXPECT_EQ(writeStream(target.get()), stream);
    }

    // The packet cut inside its payload: the unmarshaller reads past its window and fails.
    qx::ComPtr<IStream> full = streamOf({});
    ASSERT_EQ(CoMarshalInterface(full.get(), IID_IUnknown, obj.get(), MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL), S_OK);
    Bytes packet = bytesOf(full.get());
    if (packet.size() > kMarshalHeaderSize) {
      qx::putU32(packet.data() + 44, static_cast<uint32_t>(packet.size() - kMarshalHeaderSize - 1));
      packet.pop_back();
      qx::ComPtr<IStream> cutStm = streamOf(packet);
      qx::ComPtr<IUnknown> none;
      EXPECT_TRUE(FAILED(CoUnmarshalInterface(cutStm.get(), IID_IUnknown, none.put_void())));
      EXPECT_FALSE(none);
    }
  }
}

struct Hostile {
  const char* name;
  const CLSID* clsid;
  Bytes bytes;
  HRESULT known;   // from a memory stream
  HRESULT opaque;  // from a stream that cannot tell its size
};

// Counts and lengths are checked before anything is allocated.
TEST_F(StreamForms, HostileCountsAndLengthsAreRefused) {
  const Hostile cases[] = {
      // 0x40000000 ints = 4 GiB: beyond the block limit.
      {"HugeIntCount", &CLSID_IntArray, {0, 0, 0, 0x40, 1, 2, 3, 4}, RPC_E_INVALID_DATA, RPC_E_INVALID_DATA},
      // 16 M ints: within the limit, beyond what the stream holds.
      {"LargeIntCount", &CLSID_IntArray, {0, 0, 0, 0x01, 1, 2, 3, 4}, STG_E_READFAULT, STG_E_READFAULT},
      // 1000 floats announced, 8 bytes there.
      {"ShortFloatBlock", &CLSID_FloatArray, {0xE8, 0x03, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, STG_E_READFAULT,
       STG_E_READFAULT},
      {"ManyStrings", &CLSID_BSTRArray, {0xFF, 0xFF, 0xFF, 0x7F, 2, 0, 0, 0, 0, 0}, RPC_E_INVALID_DATA,
       RPC_E_INVALID_DATA},
      {"StringsBeyondStream", &CLSID_BSTRArray, {0x10, 0, 0, 0, 2, 0, 0, 0, 0, 0}, STG_E_READFAULT, STG_E_READFAULT},
      {"OddLength", &CLSID_BSTRArray, {1, 0, 0, 0, 3, 0, 0, 0, 0x61, 0, 0}, RPC_E_INVALID_DATA, RPC_E_INVALID_DATA},
      {"LengthOne", &CLSID_BSTRArray, {1, 0, 0, 0, 1, 0, 0, 0, 0}, RPC_E_INVALID_DATA, RPC_E_INVALID_DATA},
      {"HugeLength", &CLSID_IntEnum, {5, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0}, RPC_E_INVALID_DATA,
       RPC_E_INVALID_DATA},
      {"LengthBeyondStream", &CLSID_IntEnum, {5, 0, 0, 0, 0x00, 0x10, 0, 0, 0x61, 0}, STG_E_READFAULT,
       STG_E_READFAULT},
      {"ManyObjects", &CLSID_ObjectRefArray, {0xFF, 0xFF, 0xFF, 0xFF}, RPC_E_INVALID_DATA, RPC_E_INVALID_DATA},
      {"ObjectsBeyondStream", &CLSID_ObjectRefArray, {9, 0, 0, 0, 1, 0, 0, 0}, STG_E_READFAULT, STG_E_READFAULT},
      // Every entry holds an object: a record without one is refused.
      {"NullObject", &CLSID_ObjectRefArray, {1, 0, 0, 0, 0, 0, 0, 0}, RPC_E_INVALID_DATA, RPC_E_INVALID_DATA},
      // The two blocks of an EnumArray must agree on the count.
      {"EnumBlocksDisagree", &CLSID_EnumArray, {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, RPC_E_INVALID_DATA,
       RPC_E_INVALID_DATA},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    qx::ComPtr<IMarshaledObject> obj = make<IMarshaledObject>(*c.clsid);
    const Bytes before = writeStream(obj.get());
    qx::ComPtr<IStream> stm = streamOf(c.bytes);
    EXPECT_EQ(obj->ReadStream(stm.get()), c.known);
    qx::ComPtr<IStream> opaque = opaqueStream(c.bytes);
    EXPECT_EQ(obj->ReadStream(opaque.get()), c.opaque);
    EXPECT_EQ(writeStream(obj.get()), before);
  }
}

// A marshal packet whose EnumArray blocks disagree is refused as well.
TEST_F(StreamForms, UnmarshalRefusesDisagreeingEnumBlocks) {
  qx::ComPtr<IEnumArray> a = make<IEnumArray>(CLSID_EnumArray);
  char16_t x[] = u"x";
  a->Add(7, x);
  qx::ComPtr<IStream> stm = streamOf({});
  ASSERT_EQ(CoMarshalInterface(stm.get(), IID_IEnumArray, a.get(), MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL), S_OK);
  Bytes packet = bytesOf(stm.get());
  packet[kMarshalHeaderSize] = 0;  // identifier count 0, description count 1 ...
  packet.erase(packet.begin() + kMarshalHeaderSize + 4, packet.begin() + kMarshalHeaderSize + 8);
  qx::putU32(packet.data() + 44, static_cast<uint32_t>(packet.size() - kMarshalHeaderSize));
  qx::ComPtr<IStream> bad = streamOf(packet);
  qx::ComPtr<IEnumArray> copy;
  EXPECT_EQ(CoUnmarshalInterface(bad.get(), IID_IEnumArray, copy.put_void()), RPC_E_INVALID_DATA);
}

// ReadStream and WriteStream report what the stream answered.
TEST_F(StreamForms, StreamFailuresAreReported) {
  qx::ComPtr<IFloatArray> a = make<IFloatArray>(CLSID_FloatArray);
  a->Add(1.0f), a->Add(2.0f);
  auto mo = a.query<IMarshaledObject>();
  const Bytes good = writeStream(a.get());

  qx::ComPtr<IStream> failingWrite = opaqueStream({}, STG_E_MEDIUMFULL, 4);
  EXPECT_EQ(mo->WriteStream(failingWrite.get()), STG_E_MEDIUMFULL);
  qx::ComPtr<IStream> failingRead = opaqueStream(good, STG_E_ACCESSDENIED, 5);
  EXPECT_EQ(mo->ReadStream(failingRead.get()), STG_E_ACCESSDENIED);
  EXPECT_EQ(writeStream(a.get()), good);
  EXPECT_EQ(mo->ReadStream(nullptr), E_INVALIDARG);
  EXPECT_EQ(mo->WriteStream(nullptr), E_INVALIDARG);

  // The marshaller reports the failure through CoMarshalInterface.
  qx::ComPtr<IStream> failing = opaqueStream({}, STG_E_MEDIUMFULL, 50);
  EXPECT_EQ(CoMarshalInterface(failing.get(), IID_IUnknown, a.get(), MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL),
            STG_E_MEDIUMFULL);
}

// An IntEnum record of length 0 carries no characters: ReadStream keeps the description, the
// marshal reader (a new object) gets an empty one. Characters after a zero are dropped.
TEST_F(StreamForms, IntEnumDescriptionRecords) {
  qx::ComPtr<IIntEnum> e = make<IIntEnum>(CLSID_IntEnum);
  char16_t keep[] = u"keep";
  e->SetDescription(keep);
  qx::ComPtr<IStream> zeroLength = streamOf({9, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(e.query<IMarshaledObject>()->ReadStream(zeroLength.get()), S_OK);
  EXPECT_EQ(e->GetValue(), 9u);
  EXPECT_EQ(std::u16string(e->GetDescription()), u"keep");

  qx::ComPtr<IStream> embedded = streamOf({1, 0, 0, 0, 8, 0, 0, 0, 0x61, 0, 0, 0, 0x62, 0, 0, 0});
  EXPECT_EQ(e.query<IMarshaledObject>()->ReadStream(embedded.get()), S_OK);
  EXPECT_EQ(std::u16string(e->GetDescription()), u"a");
}

// Large arrays travel through streams that cannot tell their size, chunk by chunk.
TEST_F(StreamForms, LargeArrayThroughOpaqueStream) {
  qx::ComPtr<IFloatArray> a = make<IFloatArray>(CLSID_FloatArray);
  const ULONG n = 700'000;
  ASSERT_EQ(a->Alloc(n), S_OK);
  for (ULONG i = 0; i < n; ++i) a->Ary()[i] = static_cast<float>(i) * 0.25f;
  const Bytes stream = writeStream(a.get());
  ASSERT_EQ(stream.size(), 4 + n * 4);
  qx::ComPtr<IFloatArray> b = make<IFloatArray>(CLSID_FloatArray);
  qx::ComPtr<IStream> opaque = opaqueStream(stream);
  ASSERT_EQ(b.query<IMarshaledObject>()->ReadStream(opaque.get()), S_OK);
  ASSERT_EQ(b->GetCount(), n);
  EXPECT_EQ(std::memcmp(a->Ary(), b->Ary(), n * 4), 0);
}

// Arrays inside a big stream (one of a big copy, whose arrays write and read their elements past
// the cache): the same elements and count arrive, for blocks below, at and above the size that
// does so.
TEST_F(StreamForms, ArraysOfABigStreamArriveWhole) {
  for (ULONG n : {1023u, 1024u, 1025u, 5000u}) {
    SCOPED_TRACE(n);
    qx::ComPtr<IFloatArray> a = make<IFloatArray>(CLSID_FloatArray);
    ASSERT_EQ(a->Alloc(n), S_OK);
    for (ULONG i = 0; i < n; ++i) a->Ary()[i] = static_cast<float>(i) * 0.5f + 1;
    qx::ComPtr<IStream> stm;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stm.put()), S_OK);
    ULARGE_INTEGER size{};
    size.QuadPart = qx::kBigCopyBytes;
    ASSERT_EQ(stm->SetSize(size), S_OK);
    LARGE_INTEGER odd{};
    odd.QuadPart = 5;  // off every line
    ASSERT_EQ(stm->Seek(odd, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(CoMarshalInterface(stm.get(), IID_IFloatArray, a.get(), MSHCTX_LOCAL, nullptr, 0), S_OK);
    ASSERT_EQ(a.query<IMarshaledObject>()->WriteStream(stm.get()), S_OK);
    ASSERT_EQ(stm->Seek(odd, STREAM_SEEK_SET, nullptr), S_OK);
    qx::ComPtr<IFloatArray> copy;
    ASSERT_EQ(CoUnmarshalInterface(stm.get(), IID_IFloatArray, copy.put_void()), S_OK);
    qx::ComPtr<IFloatArray> read = make<IFloatArray>(CLSID_FloatArray);
    ASSERT_EQ(read.query<IMarshaledObject>()->ReadStream(stm.get()), S_OK);
    for (IFloatArray* b : {copy.get(), read.get()}) {
      ASSERT_EQ(b->GetCount(), n);
      EXPECT_EQ(std::memcmp(a->Ary(), b->Ary(), n * 4), 0);
    }
  }
}

TEST_F(StreamForms, CloneGivesIndependentCopy) {
  qx::ComPtr<IFloatArray> a = make<IFloatArray>(CLSID_FloatArray);
  a->Add(1.0f), a->Add(2.0f);
  qx::ComPtr<IFloatArray> copy;
  ASSERT_EQ(a.query<IMarshaledObject>()->Clone(IID_IFloatArray, copy.put_void()), S_OK);
  copy->Ary()[0] = 9.0f;
  copy->Add(3.0f);
  EXPECT_EQ(a->GetCount(), 2u);
  EXPECT_EQ(a->Ary()[0], 1.0f);
  EXPECT_EQ(a.query<IMarshaledObject>()->Clone(IID_IFloatArray, nullptr), E_INVALIDARG);
  qx::ComPtr<IUnknown> none;
  EXPECT_EQ(a.query<IMarshaledObject>()->Clone(IID_IIntArray, none.put_void()), E_NOINTERFACE);
}

TEST_F(StreamForms, AssignFromAnotherClassOrWithoutRoomChangesNothing) {
  qx::ComPtr<IFloatArray> f = make<IFloatArray>(CLSID_FloatArray);
  f->Add(4.0f);
  qx::ComPtr<IIntArray> i = make<IIntArray>(CLSID_IntArray);
  i->Add(1), i->Add(2), i->Add(3);
  auto fm = f.query<IMarshaledObject>();
  EXPECT_EQ(fm->Assign(i.get()), E_NOINTERFACE);
  EXPECT_EQ(fm->Assign(nullptr), E_INVALIDARG);
  EXPECT_EQ(f->GetCount(), 1u);

  // Growth delta 0 and too little capacity: no room for the source's elements.
  qx::ComPtr<IIntArray> target = make<IIntArray>(CLSID_IntArray);
  target->Add(42);
  target->SetAutoExpandDelta(0);
  EXPECT_EQ(target.query<IMarshaledObject>()->Assign(i.get()), kNoRoom);
  ASSERT_EQ(target->GetCount(), 1u);
  EXPECT_EQ(target->Ary()[0], 42u);
  qx::ComPtr<IStream> stm = streamOf(writeStream(i.get()));
  EXPECT_EQ(target.query<IMarshaledObject>()->ReadStream(stm.get()), kNoRoom);
  EXPECT_EQ(target->Ary()[0], 42u);

  // Each class copies its own kind.
  qx::ComPtr<IEnumArray> e1 = make<IEnumArray>(CLSID_EnumArray), e2 = make<IEnumArray>(CLSID_EnumArray);
  char16_t a[] = u"a";
  e1->Add(3, a);
  e1->Add(9, nullptr);
  ASSERT_EQ(e2.query<IMarshaledObject>()->Assign(e1.get()), S_OK);
  EXPECT_EQ(writeStream(e2.get()), writeStream(e1.get()));
  qx::ComPtr<IIntEnum> n1 = make<IIntEnum>(CLSID_IntEnum), n2 = make<IIntEnum>(CLSID_IntEnum);
  n1->SetValue(3);
  n1->SetDescription(a);
  ASSERT_EQ(n2.query<IMarshaledObject>()->Assign(n1.get()), S_OK);
  EXPECT_EQ(writeStream(n2.get()), writeStream(n1.get()));
  EXPECT_EQ(n2.query<IMarshaledObject>()->Assign(f.get()), E_NOINTERFACE);
}

}  // namespace
}  // namespace zvo::test
