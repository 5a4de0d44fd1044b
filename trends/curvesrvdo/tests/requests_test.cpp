// The trend requests and the output data type: fields, streams byte for byte, round trips with
// nested packets, damaged streams and the self-tests.
#include <cstring>

#include "fixture.h"

namespace curvesrv::test {
namespace {

using Requests = Curvesrv;

// Checks five request classes through their setters, then through the exact bytes their
// marshalling writes. Expected streams are built by le() and compared with what streamed()
// returns; roundTrip() and readInto() cover the way back, the latter with truncated or altered
// bytes. Tags and the output data type are separate objects, so a request's stream holds a
// presence number for them and, when present, a nested packet. This table and kTexts are walked
// with one index and must keep the same order.
const CLSID* const kRequests[] = {&CLSID_CTndRequestAbsInterval_Impl, &CLSID_CTndRequestRelTime_Impl,
                                  &CLSID_CTndRequestRelTimeRar_Impl, &CLSID_CTndRequestSrc_Impl,
                                  &CLSID_CTndRequestSrcRar_Impl};
// The texts CheckTestData hands out on failure. They name FillTestData although the check reports
// them.
const char* const kTexts[] = {"CTndRequestAbsInterval_Impl::FillTestData", "CTndRequestRelTime_Impl::FillTestData",
                              "CTndRequestRelTimeRar_Impl::FillTestData", "CTndRequestSrc_Impl::FillTestData",
                              "CTndRequestSrcRar_Impl::FillTestData"};

qx::ComPtr<ITagArray> tagsOf(std::initializer_list<TTag> tags) {
  auto a = Curvesrv::make<ITagArray>(CLSID_CTagArray_Impl);
  for (TTag t : tags) EXPECT_EQ(a->Add(&t), S_OK);
  return a;
}

void le(Bytes& b, uint64_t v, int n) {
  // Lowest byte first, n bytes in all: le(b, 0x66, 2) appends 0x66, 0x00.
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

TEST_F(Requests, CommonMethodsAndTheirErrors) {
  auto r = make<ITndRequestAbsInterval>(CLSID_CTndRequestAbsInterval_Impl);
  qx::ComPtr<ITagArray> tags;
  // A new request has no tag array, and asking for it is an error rather than a null result with
  // S_OK.
  EXPECT_EQ(r->GetTags(tags.put()), E_FAIL);
  INT64 p = 5;
  EXPECT_EQ(r->GetParam(&p), S_OK);
  EXPECT_EQ(p, 0);
  EXPECT_EQ(r->GetParam(nullptr), E_INVALIDARG);
  auto held = tagsOf({1, 2});
  ASSERT_EQ(r->SetTags(held.get()), S_OK);
  EXPECT_EQ(r->SetTags(nullptr), E_INVALIDARG);
  ASSERT_EQ(r->GetTags(tags.put()), S_OK);
  // The request keeps the caller's array itself, not a copy, and the refused null just above did
  // not clear it.
  EXPECT_EQ(tags.get(), held.get());
  EXPECT_EQ(r->GetTags(nullptr), E_INVALIDARG);
  ASSERT_EQ(r->SetInterval(900, 100), S_OK);  // stored as given
  INT64 b = 0, e = 0;
  EXPECT_EQ(r->GetInterval(&b, nullptr), E_INVALIDARG);
  ASSERT_EQ(r->GetInterval(&b, &e), S_OK);
  // Begin after end is accepted: no ordering or swapping takes place, so users of the interval
  // cannot rely on begin <= end.
  EXPECT_EQ(b, 900);
  EXPECT_EQ(e, 100);
  qx::ComPtr<ITndOutputDataType> type;
  ASSERT_EQ(r->QueryInterface(IID_ITndOutputDataType, type.put_void()), S_OK);
  // Starts from another GUID, so GUID_NULL afterwards proves that GetType wrote it.
  GUID g = IID_ITndData;
  ASSERT_EQ(type->GetType(&g), S_OK);
  EXPECT_EQ(g, GUID_NULL);
  EXPECT_EQ(type->SetType(nullptr), E_INVALIDARG);
  // The aggregated object answers for the request.
  qx::ComPtr<IUnknown> a, b2;
  ASSERT_EQ(type->QueryInterface(IID_IUnknown, a.put_void()), S_OK);
  ASSERT_EQ(r->QueryInterface(IID_IUnknown, b2.put_void()), S_OK);
  // COM identity: asking for IUnknown through any interface of one object must give the same
  // pointer, also through the aggregated type object.
  EXPECT_EQ(a.get(), b2.get());
  auto src = make<ITndRequestSrc>(CLSID_CTndRequestSrc_Impl);
  // Source requests carry no output data type, which is why their streams have no presence number
  // for one.
  EXPECT_EQ(src->QueryInterface(IID_ITndOutputDataType, type.put_void()), E_NOINTERFACE);
}

TEST_F(Requests, TheSourceRequestExample) {
  auto r = make<ITndRequestSrc>(CLSID_CTndRequestSrc_Impl);
  ASSERT_EQ(r->SetSource(7), S_OK);
  // Four bytes for absent tags, two for source 7, eight for parameter 0: 14 bytes, the size
  // GetMarshalSizeMax reports below.
  const Bytes want = {0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(streamed(r.get()), want);
  qx::ComPtr<IMarshal> m;
  ASSERT_EQ(r->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  DWORD size = 0;
  ASSERT_EQ(m->GetMarshalSizeMax(IID_IUnknown, nullptr, MSHCTX_LOCAL, nullptr, 0, &size), S_OK);
  EXPECT_EQ(size, 14u);
  CLSID cid{};
  EXPECT_EQ(m->GetUnmarshalClass(IID_ITndRequestSrc, nullptr, MSHCTX_LOCAL, nullptr, 0, &cid), S_OK);
  EXPECT_EQ(m->GetUnmarshalClass(IID_ITndTestData, nullptr, MSHCTX_LOCAL, nullptr, 0, &cid), S_OK);
  // Just the interfaces the class really offers are accepted; the type interface and that of the
  // sibling request are refused.
  EXPECT_EQ(m->GetUnmarshalClass(IID_ITndOutputDataType, nullptr, MSHCTX_LOCAL, nullptr, 0, &cid), E_INVALIDARG);
  EXPECT_EQ(m->GetUnmarshalClass(IID_ITndRequestSrcRar, nullptr, MSHCTX_LOCAL, nullptr, 0, &cid), E_INVALIDARG);
}

TEST_F(Requests, FieldOrderOfEveryStream) {
  // Fixed parts without tags and output type, the fields filled with distinct values.
  auto abs = make<ITndRequestAbsInterval>(CLSID_CTndRequestAbsInterval_Impl);
  auto rel = make<ITndRequestRelTime>(CLSID_CTndRequestRelTime_Impl);
  auto relRar = make<ITndRequestRelTimeRar>(CLSID_CTndRequestRelTimeRar_Impl);
  auto src = make<ITndRequestSrc>(CLSID_CTndRequestSrc_Impl);
  auto srcRar = make<ITndRequestSrcRar>(CLSID_CTndRequestSrcRar_Impl);
  // Different values per field make a swapped pair visible in the bytes; equal or zero values
  // would hide it.
  abs->SetInterval(0x11, 0x22);
  abs->SetParam(0x33);
  rel->SetRelTime(0x11, 0x22, 0x44);
  rel->SetParam(0x33);
  relRar->SetRelTime(0x11, 0x22, 0x44);
  relRar->SetParam(0x33);
  relRar->SetRar(0x55);
  src->SetSource(0x66);
  src->SetParam(0x33);
  srcRar->SetSource(0x66);
  srcRar->SetParam(0x33);
  srcRar->SetRar(0x55);
  // The output data type objects are present in the first two: their packets follow.
  auto fixedPart = [](const Bytes& s, size_t n) { return Bytes(s.begin(), s.begin() + std::min(n, s.size())); };
  Bytes w;
  // Tags, begin, end, parameter, type presence: 4 + 8 + 8 + 8 + 4 = 32 bytes.
  le(w, 0, 4), le(w, 0x11, 8), le(w, 0x22, 8), le(w, 0x33, 8), le(w, 1, 4);
  const Bytes absBytes = streamed(abs.get());
  EXPECT_EQ(fixedPart(absBytes, 32), w);
  // After the fixed part comes the type object's packet: a header and the 16 bytes of its GUID.
  EXPECT_EQ(absBytes.size(), 32u + kMarshalHeaderSize + 16);
  w.clear();
  // The two times are written in the reverse order of SetRelTime's arguments: 0x22 goes out before
  // 0x11.
  le(w, 0, 4), le(w, 0x22, 8), le(w, 0x11, 8), le(w, 0x44, 4), le(w, 0x33, 8), le(w, 1, 4);
  EXPECT_EQ(fixedPart(streamed(rel.get()), 36), w);
  w.clear();
  // Here 0x55 comes directly after the tags, whereas the source variant below writes it last. With
  // no type object the stream ends at the parameter, after 40 bytes.
  le(w, 0, 4), le(w, 0x55, 8), le(w, 0x22, 8), le(w, 0x11, 8), le(w, 0x44, 4), le(w, 0x33, 8);
  EXPECT_EQ(streamed(relRar.get()), w);
  w.clear();
  le(w, 0, 4), le(w, 0x66, 2), le(w, 0x33, 8);
  EXPECT_EQ(streamed(src.get()), w);
  w.clear();
  le(w, 0, 4), le(w, 0x66, 2), le(w, 0x33, 8), le(w, 0x55, 8);
  EXPECT_EQ(streamed(srcRar.get()), w);

  // The output data type object alone: its 16 GUID bytes.
  auto type = make<ITndOutputDataType>(CLSID_COutputDataType_Impl);
  type->SetType(&IID_ITndData);
  Bytes g(16);
  qx::putGuid(g.data(), IID_ITndData);
  EXPECT_EQ(streamed(type.get()), g);
  // The type was not set, so the nested object contributes sixteen zero bytes, the null GUID.
  EXPECT_EQ(Bytes(absBytes.end() - 16, absBytes.end()), Bytes(16, 0));
}

TEST_F(Requests, AnIntervalRequestCrossesToAnotherApartmentWithItsTagsAndType) {
  auto r = make<ITndRequestAbsInterval>(CLSID_CTndRequestAbsInterval_Impl);
  auto tags = tagsOf({205, 20200, 7});
  r->SetTags(tags.get());
  // A negative value and the largest 64-bit one show that sign and full width survive the stream.
  r->SetInterval(-5, 0x7FFFFFFFFFFFFFFF);
  r->SetParam(42);
  qx::ComPtr<ITndOutputDataType> type;
  ASSERT_EQ(r->QueryInterface(IID_ITndOutputDataType, type.put_void()), S_OK);
  type->SetType(&IID_ITagArray);
  const Bytes s = streamed(r.get());
  ASSERT_GE(s.size(), 4u);
  EXPECT_EQ(qx::getU32(s.data()), 1u);  // presence written as 1
  qx::ComPtr<IMarshal> m;
  r->QueryInterface(IID_IMarshal, m.put_void());
  DWORD max = 0;
  ASSERT_EQ(m->GetMarshalSizeMax(IID_IUnknown, nullptr, MSHCTX_DIFFERENTMACHINE, nullptr, 0, &max), S_OK);
  // The reported maximum is exact even with two nested packets, so it must include their sizes as
  // well.
  EXPECT_EQ(max, s.size());

  for (DWORD ctx : {MSHCTX_INPROC, MSHCTX_LOCAL}) {
    auto copy = roundTrip<ITndRequestAbsInterval>(r.get(), ctx);
    ASSERT_TRUE(copy);
    // Unmarshalling builds a new object even within the process; the original is not handed back.
    EXPECT_NE(copy.get(), r.get());
    INT64 b = 0, e = 0, p = 0;
    copy->GetInterval(&b, &e);
    copy->GetParam(&p);
    EXPECT_EQ(b, -5);
    EXPECT_EQ(e, 0x7FFFFFFFFFFFFFFF);
    EXPECT_EQ(p, 42);
    qx::ComPtr<ITagArray> got;
    ASSERT_EQ(copy->GetTags(got.put()), S_OK);
    ASSERT_EQ(got->GetCount(), 3u);
    // Order and duplicates matter in a tag list, so the elements are compared as a sequence and
    // not as a set.
    EXPECT_EQ(std::vector<TTag>(got->GetData(), got->GetData() + 3), (std::vector<TTag>{205, 20200, 7}));
    qx::ComPtr<ITndOutputDataType> t2;
    ASSERT_EQ(copy->QueryInterface(IID_ITndOutputDataType, t2.put_void()), S_OK);
    GUID g{};
    t2->GetType(&g);
    EXPECT_EQ(g, IID_ITagArray);
  }
}

TEST_F(Requests, DamagedStreamsAndForeignPackets) {
  auto r = make<ITndRequestRelTime>(CLSID_CTndRequestRelTime_Impl);
  auto tags = tagsOf({1, 2, 3});
  r->SetTags(tags.get());
  r->SetRelTime(1, 2, 3);
  const Bytes whole = streamed(r.get());
  // Cuts at each length from 0 to one byte short of the whole, which falls inside the presence
  // numbers, the fixed fields and both nested packets.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    auto fresh = make<ITndRequestRelTime>(CLSID_CTndRequestRelTime_Impl);
    EXPECT_TRUE(FAILED(readInto(fresh.get(), Bytes(whole.begin(), whole.begin() + cut))));
  }
  // The bytes are complete here, so the refusal is due to the interface requested.
  EXPECT_EQ(readInto(r.get(), whole, IID_ITndRequestSrc), E_INVALIDARG);
  // A time array's packet where the tag array belongs, and a packet of an unlisted class.
  auto times = make<ITndTimeArray>(CLSID_CTndTimeArray_Impl);
  // The presence number 1 announces a tag array, and a packet follows at once.
  Bytes foreign = {1, 0, 0, 0};
  const Bytes packet = packetOf(times.get(), IID_IUnknown);
  foreign.insert(foreign.end(), packet.begin(), packet.end());
  // Adds the 32 zero bytes that the rest of the fixed part needs: 8 + 8 + 4 + 8 + 4. The stream is
  // then long enough, and the error comes from the packet's class and not from a missing end.
  foreign.resize(foreign.size() + 32);
  auto fresh = make<ITndRequestRelTime>(CLSID_CTndRequestRelTime_Impl);
  EXPECT_EQ(readInto(fresh.get(), foreign), E_INVALIDARG);  // the time array refuses ITagArray
  Bytes unlisted = foreign;
  // Skips the presence number, then the packet's signature (4), flags (4) and interface id (16) to
  // overwrite the class id. The class is one of this component's own, yet it is not accepted
  // inside a request.
  qx::putGuid(unlisted.data() + 4 + 24, CLSID_CTndSrvCfg_Impl);
  EXPECT_EQ(readInto(fresh.get(), unlisted), E_ACCESSDENIED);
}

TEST_F(Requests, SelfTestsOfEveryRequestAlsoAfterMarshalling) {
  for (size_t i = 0; i < std::size(kRequests); ++i) {
    SCOPED_TRACE(kTexts[i]);
    auto t = make<ITndTestData>(*kRequests[i]);
    LPSTR text = nullptr;
    // CheckTestData returns a truth value, not an HRESULT, and allocates the text that takeText
    // frees. Passing null for the text is allowed too.
    EXPECT_FALSE(t->CheckTestData(&text));  // no tags yet
    EXPECT_EQ(takeText(text), kTexts[i]);
    EXPECT_FALSE(t->CheckTestData(nullptr));
    text = nullptr;
    ASSERT_TRUE(t->FillTestData(&text));
    // Success leaves the text pointer alone, so there is nothing to free.
    EXPECT_EQ(text, nullptr);
    EXPECT_TRUE(t->CheckTestData(&text));
    auto copy = roundTrip<ITndTestData>(t.get());
    ASSERT_TRUE(copy);
    // The copy passes the same check, so the tags and fields it compares came through the stream.
    EXPECT_TRUE(copy->CheckTestData(nullptr));
    ASSERT_TRUE(copy->FillTestData(nullptr));  // filled again: overwritten
    EXPECT_TRUE(copy->CheckTestData(nullptr));
  }
  auto src = make<ITndRequestSrc>(CLSID_CTndRequestSrc_Impl);
  qx::ComPtr<ITndTestData> t;
  src->QueryInterface(IID_ITndTestData, t.put_void());
  ASSERT_TRUE(t->FillTestData(nullptr));
  // Alters one field after filling: the check has to compare the stored values and not merely note
  // that tags exist.
  src->SetSource(112);
  LPSTR text = nullptr;
  EXPECT_FALSE(t->CheckTestData(&text));
  EXPECT_EQ(takeText(text), "CTndRequestSrc_Impl::FillTestData");
}

}  // namespace
}  // namespace curvesrv::test
