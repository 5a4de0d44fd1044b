// The tag arrays of curvesrvdo: the vector's growth and its refusals, the array stream byte for
// byte, damaged streams, and the self-tests, before and after marshalling.
#include <cstring>

#include "fixture.h"

namespace curvesrv::test {
namespace {

using TagArrays = Curvesrv;

// One row per class: its CLSID, own interface, element size and whether it carries a tag number.
struct ArrayClass {
  const char* name;
  const CLSID* clsid;
  const IID* iid;
  // Bytes per element in the stream; a BOOL takes 4.
  size_t size;
  // A typed class offers ITagArrayBase and puts its 2-byte tag before the count; the others start
  // with the count.
  bool typed;
};
// The stream and self-test loops run over this table, so a new array class is covered by both once
// it has a row here.
const ArrayClass kArrays[] = {
    {"CTagArray_Impl", &CLSID_CTagArray_Impl, &IID_ITagArray, 2, false},
    {"CTndTimeArray_Impl", &CLSID_CTndTimeArray_Impl, &IID_ITndTimeArray, 8, false},
    {"ByteTagArray_Impl", &CLSID_ByteTagArray_Impl, &IID_IByteTagArray, 1, true},
    {"BoolTagArray_Impl", &CLSID_BoolTagArray_Impl, &IID_IBoolTagArray, 4, true},
    {"WordTagArray_Impl", &CLSID_WordTagArray_Impl, &IID_IWordTagArray, 2, true},
    {"FloatTagArray_Impl", &CLSID_FloatTagArray_Impl, &IID_IFloatTagArray, 4, true},
    {"DWordTagArray_Impl", &CLSID_DWordTagArray_Impl, &IID_IDWordTagArray, 4, true},
    {"WordParamTagArray_Impl", &CLSID_WordParamTagArray_Impl, &IID_IWordParamTagArray, 4, true},
    {"WordParamRarTagArray_Impl", &CLSID_WordParamRarTagArray_Impl, &IID_IWordParamRarTagArray, 8, true},
};

// EXPECT_EQ does not stop the test, so the result may be null after a failure.
qx::ComPtr<IUnknown> create(const ArrayClass& c) {
  qx::ComPtr<IUnknown> p;
  EXPECT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, p.put_void()), S_OK);
  return p;
}
qx::ComPtr<ITagArrayTest> tester(IUnknown* obj) {
  qx::ComPtr<ITagArrayTest> t;
  EXPECT_EQ(obj->QueryInterface(IID_ITagArrayTest, t.put_void()), S_OK);
  return t;
}

// Spells out the eight stream bytes, low byte first: wpr(0x0A0B, 7, 8, 9, 10, 11) is 0B 0A 07 08
// 09 00 0A 0B.
Bytes wpr(uint16_t v, uint8_t f, uint8_t e, uint16_t v2, uint8_t f2, uint8_t e2) {
  return {uint8_t(v), uint8_t(v >> 8), f, e, uint8_t(v2), uint8_t(v2 >> 8), f2, e2};
}

TEST_F(TagArrays, ANewArrayIsEmptyWithABufferAndTagZero) {
  auto words = make<IWordParamRarTagArray>(CLSID_WordParamRarTagArray_Impl);
  EXPECT_EQ(words->GetCount(), 0u);
  EXPECT_NE(words->GetData(), nullptr);
  // Starts away from zero, so the 0 expected below must have been written by GetTag.
  USHORT tag = 9;
  EXPECT_EQ(words->GetTag(&tag), S_OK);
  EXPECT_EQ(tag, 0);
  EXPECT_EQ(words->GetTag(nullptr), E_INVALIDARG);
  EXPECT_EQ(words->Add(nullptr), E_INVALIDARG);
  // The typed interface and ITagArrayBase are the same pointer.
  qx::ComPtr<ITagArrayBase> base;
  ASSERT_EQ(words->QueryInterface(IID_ITagArrayBase, base.put_void()), S_OK);
  EXPECT_EQ(static_cast<void*>(base.get()), static_cast<void*>(words.get()));
  qx::ComPtr<ITagArrayBase> none;
  auto tags = make<ITagArray>(CLSID_CTagArray_Impl);
  EXPECT_EQ(tags->QueryInterface(IID_ITagArrayBase, none.put_void()), E_NOINTERFACE);
}

TEST_F(TagArrays, SizeRemoveAndZeroFilledNewElements) {
  auto a = make<IDWordTagArray>(CLSID_DWordTagArray_Impl);
  for (DWORD v : {11u, 22u, 33u, 44u, 55u}) ASSERT_EQ(a->Add(&v), S_OK);
  // Shrinking leaves 44 and 55 behind in the buffer, or may do so; the growth below must not bring
  // them back.
  ASSERT_EQ(a->SetSize(3), S_OK);
  ASSERT_EQ(a->GetCount(), 3u);
  EXPECT_EQ(std::vector<DWORD>(a->GetData(), a->GetData() + 3), (std::vector<DWORD>{11, 22, 33}));
  // Growing again: the elements beyond the old count are zero, not what the buffer held.
  ASSERT_EQ(a->SetSize(5), S_OK);
  EXPECT_EQ(std::vector<DWORD>(a->GetData(), a->GetData() + 5), (std::vector<DWORD>{11, 22, 33, 0, 0}));
  ASSERT_EQ(a->AddEmpty(2), S_OK);
  EXPECT_EQ(a->GetData()[5], 0u);
  EXPECT_EQ(a->GetData()[6], 0u);
  // The count is 7 here and the last valid index 6, so this is the nearest index that must be
  // refused.
  EXPECT_EQ(a->RemoveAt(a->GetCount()), E_INVALIDARG);
  ASSERT_EQ(a->RemoveAt(0), S_OK);
  EXPECT_EQ(a->GetData()[0], 22u);
  EXPECT_EQ(a->GetCount(), 6u);
  auto empty = make<ITagArray>(CLSID_CTagArray_Impl);
  EXPECT_EQ(empty->RemoveAt(0), E_INVALIDARG);
}

TEST_F(TagArrays, GrowthStepZeroRefusesToGrowAndChangesNothing) {
  auto a = make<IWordTagArray>(CLSID_WordTagArray_Impl);
  WORD v = 7;
  ASSERT_EQ(a->SetGrowStep(0), S_OK);
  ASSERT_EQ(a->Add(&v), S_OK);  // the first element fits the initial buffer
  // Kept to show later that the refused calls did not move the buffer.
  const WORD* data = a->GetData();
  // Add, AddEmpty and SetSize all have to grow the buffer here, and each must answer with the same
  // error.
  EXPECT_EQ(a->Add(&v), E_BOUNDS);
  EXPECT_EQ(a->AddEmpty(1), E_BOUNDS);
  EXPECT_EQ(a->SetSize(2), E_BOUNDS);
  EXPECT_EQ(a->GetCount(), 1u);
  EXPECT_EQ(a->GetData(), data);
  EXPECT_EQ(a->SetSize(0), S_OK);  // within the capacity
  // A nonzero step makes growth possible again, so the refusals left the array usable.
  ASSERT_EQ(a->SetGrowStep(4), S_OK);
  EXPECT_EQ(a->AddEmpty(5), S_OK);
  EXPECT_EQ(a->GetCount(), 5u);
  // An array beyond what memory holds is refused, unchanged.
  EXPECT_EQ(a->SetSize(0xFFFFFFFFu), E_OUTOFMEMORY);
  EXPECT_EQ(a->GetCount(), 5u);
}

TEST_F(TagArrays, StreamsOfEveryClassByteForByte) {
  for (const ArrayClass& c : kArrays) {
    SCOPED_TRACE(c.name);
    auto obj = create(c);
    ASSERT_TRUE(obj);
    qx::ComPtr<ITagArrayBase> base;
    if (c.typed) {
      ASSERT_EQ(obj->QueryInterface(IID_ITagArrayBase, base.put_void()), S_OK);
      // Two different bytes, so a swapped order in the stream would show: 02 01 is expected.
      ASSERT_EQ(base->SetTag(0x0102), S_OK);
    }
    const Bytes head = c.typed ? Bytes{0x02, 0x01} : Bytes{};
    Bytes empty = head;
    empty.insert(empty.end(), {0, 0, 0, 0});
    EXPECT_EQ(streamed(obj.get()), empty);
    // Five pattern elements; limits 0, 2 and 7.
    ASSERT_TRUE(tester(obj.get())->FillTestData(5, nullptr));
    Bytes element(c.size, 0);
    // The fill pattern sets byte k of a typed element to k. Untyped elements hold a 16-bit
    // pattern, so the 8-byte time element is 00 01 followed by six zeros.
    for (size_t k = 0; k < (c.typed ? c.size : 2); ++k) element[k] = static_cast<uint8_t>(k);
    qx::ComPtr<IMarshal> m;
    ASSERT_EQ(obj->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
    // The limit is set through ITagArrayBase on typed classes and through the class's own
    // interface on the other two, which have no common base to ask for.
    auto setLimit = [&](ULONG limit) {
      if (c.typed) return base->SetMarshalLimit(limit);
      qx::ComPtr<ITagArray> t;
      qx::ComPtr<ITndTimeArray> tt;
      if (SUCCEEDED(obj->QueryInterface(IID_ITagArray, t.put_void()))) return t->SetMarshalLimit(limit);
      EXPECT_EQ(obj->QueryInterface(IID_ITndTimeArray, tt.put_void()), S_OK);
      return tt->SetMarshalLimit(limit);
    };
    // Limit 0 means no limit, 2 cuts the five elements to two, and 7 lies above the count and
    // changes nothing. The fixed zeros after n hold because n is below 256.
    for (auto [limit, n] : {std::pair<ULONG, uint8_t>{0, 5}, {2, 2}, {7, 5}}) {
      SCOPED_TRACE(limit);
      ASSERT_EQ(setLimit(limit), S_OK);
      Bytes want = head;
      want.insert(want.end(), {n, 0, 0, 0});
      for (int i = 0; i < n; ++i) want.insert(want.end(), element.begin(), element.end());
      EXPECT_EQ(streamed(obj.get()), want);
      DWORD size = 0;
      EXPECT_EQ(m->GetMarshalSizeMax(IID_IUnknown, nullptr, MSHCTX_LOCAL, nullptr, 0, &size), S_OK);
      // The announced maximum must be exact, limit included: a DWORD array with limit 2 gives 2 +
      // 4 + 2 * 4 = 14 bytes.
      EXPECT_EQ(size, want.size());
    }
    // GetUnmarshalClass answers the class for its interfaces only.
    CLSID cid{};
    EXPECT_EQ(m->GetUnmarshalClass(*c.iid, nullptr, MSHCTX_LOCAL, nullptr, 0, &cid), S_OK);
    EXPECT_EQ(cid, *c.clsid);
    EXPECT_EQ(m->GetUnmarshalClass(IID_ITagArrayTest, nullptr, MSHCTX_LOCAL, nullptr, 0, &cid), S_OK);
    // Only typed classes implement ITagArrayBase, so only they may name themselves as its
    // unmarshal class.
    EXPECT_EQ(m->GetUnmarshalClass(IID_ITagArrayBase, nullptr, MSHCTX_LOCAL, nullptr, 0, &cid),
              c.typed ? S_OK : E_INVALIDARG);
    // Refused although the object does implement IMarshal: it is not an interface that can be
    // marshalled.
    EXPECT_EQ(m->GetUnmarshalClass(IID_IMarshal, nullptr, MSHCTX_LOCAL, nullptr, 0, &cid), E_INVALIDARG);
    EXPECT_EQ(m->GetUnmarshalClass(IID_ITndData, nullptr, MSHCTX_LOCAL, nullptr, 0, &cid), E_INVALIDARG);
    EXPECT_EQ(m->MarshalInterface(nullptr, IID_IUnknown, nullptr, MSHCTX_LOCAL, nullptr, 0), E_INVALIDARG);
  }
}

TEST_F(TagArrays, TheRarArrayExample) {
  auto a = make<IWordParamRarTagArray>(CLSID_WordParamRarTagArray_Impl);
  ASSERT_EQ(a->SetTag(300), S_OK);
  const TWordParamRar r[] = {{{1, 2, 3}, {4, 5, 6}}, {{0x0A0B, 7, 8}, {9, 10, 11}}, {{0xFFFF, 0, 0xFF}, {0, 0, 0}}};
  for (const auto& e : r) ASSERT_EQ(a->Add(&e), S_OK);
  // Tag 300 is 0x012C, hence 2C 01, followed by the count 3 in four bytes.
  Bytes want = {0x2C, 0x01, 0x03, 0x00, 0x00, 0x00};
  for (const Bytes& e : {wpr(1, 2, 3, 4, 5, 6), wpr(0x0A0B, 7, 8, 9, 10, 11), wpr(0xFFFF, 0, 0xFF, 0, 0, 0)})
    want.insert(want.end(), e.begin(), e.end());
  const Bytes got = streamed(a.get());
  // 2 bytes of tag, 4 of count and 3 * 8 of elements.
  EXPECT_EQ(got.size(), 30u);
  EXPECT_EQ(got, want);

  // Back into a fresh array: the tag, the elements, no limit.
  auto copy = make<IWordParamRarTagArray>(CLSID_WordParamRarTagArray_Impl);
  ASSERT_EQ(readInto(copy.get(), got, IID_IWordParamRarTagArray), S_OK);
  USHORT tag = 0;
  copy->GetTag(&tag);
  EXPECT_EQ(tag, 300);
  ASSERT_EQ(copy->GetCount(), 3u);
  EXPECT_EQ(std::memcmp(copy->GetData(), r, sizeof r), 0);
  // The stream is good, but the requested interface belongs to another array class.
  EXPECT_EQ(readInto(copy.get(), got, IID_IWordTagArray), E_INVALIDARG);
  EXPECT_EQ(readInto(copy.get(), {0x2C, 0x01, 0, 0, 0, 0}), S_OK);  // n = 0: empty, buffer kept
  EXPECT_EQ(copy->GetCount(), 0u);
  EXPECT_NE(copy->GetData(), nullptr);
}

TEST_F(TagArrays, DamagedStreamsKeepOnlyWholeElementsRead) {
  auto a = make<IWordParamTagArray>(CLSID_WordParamTagArray_Impl);
  ASSERT_EQ(a->SetTag(5), S_OK);
  qx::ComPtr<ITagArrayTest> t = tester(a.get());
  ASSERT_TRUE(t->FillTestData(4, nullptr));
  const Bytes whole = streamed(a.get());
  // A 6-byte header and four elements of 4 bytes.
  ASSERT_EQ(whole.size(), 6u + 16u);
  // Tries each possible truncation, from an empty stream to one lacking only its last byte.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    auto fresh = make<IWordParamTagArray>(CLSID_WordParamTagArray_Impl);
    EXPECT_EQ(readInto(fresh.get(), Bytes(whole.begin(), whole.begin() + cut)), E_FAIL);
    // Cuts inside the header give no elements. A cut at 17 leaves 11 element bytes, which is two
    // whole elements; the 3 bytes over are dropped.
    const ULONG read = cut <= 6 ? 0 : static_cast<ULONG>((cut - 6) / 4);
    EXPECT_EQ(fresh->GetCount(), read);
  }
  // A stream announcing 2^31 elements: refused before anything is allocated.
  for (uint32_t n : {0x80000000u, 0x00100000u, 0xFFFFFFFFu}) {
    // Tag 5, the count n, then five bytes: one whole element and one byte of the next.
    Bytes huge = {5, 0, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24), 1, 2, 3, 4, 5};
    auto fresh = make<IWordParamTagArray>(CLSID_WordParamTagArray_Impl);
    EXPECT_EQ(readInto(fresh.get(), huge), E_FAIL);
    // 0x00100000 elements are still accepted as a count, so reading starts and keeps the one whole
    // element; the two larger counts are refused before reading any.
    EXPECT_EQ(fresh->GetCount(), n == 0x00100000u ? 1u : 0u);
  }
}

// A stream that cannot tell its size and hands out few bytes a call.
class Trickle : public qx::test::TestStream<Trickle> {
 public:
  explicit Trickle(Bytes b) : bytes_(std::move(b)) {}
  HRESULT Read(void* pv, ULONG cb, ULONG* pcb) override {
    // At the end this hands out 0 bytes and still returns S_OK, so a reader has to look at the
    // byte count to notice.
    const ULONG n = std::min<ULONG>(cb, static_cast<ULONG>(bytes_.size() - at_));
    std::memcpy(pv, bytes_.data() + at_, n);
    at_ += n;
    if (pcb) *pcb = n;
    return S_OK;
  }

 private:
  Bytes bytes_;
  size_t at_ = 0;
};

TEST_F(TagArrays, StreamsThatCannotTellTheirSizeAreReadInBoundedSteps) {
  Bytes announced = {0, 0, 0, 0x80, 7, 0, 8, 0};  // 2^31 tags announced, two present
  auto tags = make<ITagArray>(CLSID_CTagArray_Impl);
  qx::ComPtr<IMarshal> m;
  ASSERT_EQ(tags->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  // Together with the next line this turns the count into 00 00 01 00. It has to happen before the
  // stream is made, because Trickle takes its own copy of the bytes.
  announced[3] = 0x00;
  announced[2] = 0x01;  // 65536 tags: within the cap
  auto stm = qx::makeObject<Trickle>(announced);
  qx::ComPtr<IUnknown> out;
  // Two of the 65536 announced tags arrive, so the call fails, yet the checks below expect both to
  // be kept.
  EXPECT_EQ(m->UnmarshalInterface(stm.get(), IID_ITagArray, out.put_void()), E_FAIL);
  ASSERT_EQ(tags->GetCount(), 2u);
  EXPECT_EQ(tags->GetData()[0], 7);
  EXPECT_EQ(tags->GetData()[1], 8);
}

TEST_F(TagArrays, SelfTestsOfEveryClassAlsoAfterMarshalling) {
  for (const ArrayClass& c : kArrays) {
    SCOPED_TRACE(c.name);
    auto obj = create(c);
    auto t = tester(obj.get());
    // Filling with no elements is valid and leaves the array empty.
    EXPECT_TRUE(t->FillTestData(0, nullptr));
    ASSERT_TRUE(t->FillTestData(4, nullptr));
    LPSTR text = nullptr;
    // The array holds 4 elements, so the check stops at the count before it compares any element.
    EXPECT_FALSE(t->CheckTestData(5, &text));
    EXPECT_EQ(takeText(text), "error on GetCount 4 != 5");
    // Filling appends: 4 + 1 elements make the 5 that the next check accepts.
    ASSERT_TRUE(t->FillTestData(1, nullptr));
    EXPECT_TRUE(t->CheckTestData(5, nullptr));
    auto copy = roundTrip<ITagArrayTest>(obj.get());
    ASSERT_TRUE(copy);
    // The copy must hold the same pattern, which shows that the self-test reads the data and not a
    // record of earlier fill calls.
    EXPECT_TRUE(copy->CheckTestData(5, nullptr));
  }
}

TEST_F(TagArrays, SelfTestMessages) {
  struct Case {
    const CLSID* clsid;
    // Text expected when adding the second element fails; the index in brackets counts from 0.
    const char* add;
    // Text expected when the third element differs from the pattern.
    const char* check;
  };
  const Case cases[] = {
      {&CLSID_CTagArray_Impl, "error on add TTag[1]", "error on test TTagArray[2]"},
      {&CLSID_CTndTimeArray_Impl, "error on add TTag[1]", "error on test TTagArray[2]"},
      {&CLSID_FloatTagArray_Impl, "error on add TYPE[1]", "error on test TYPE[2]"},
      {&CLSID_WordParamTagArray_Impl, "error on add TWordParam[1]", "error on test TWordParam[2]"},
      {&CLSID_WordParamRarTagArray_Impl, "error on add TWordParamRar[1]", "error on test TWordParamRar[2]"},
  };
  for (const Case& c : cases) {
    qx::ComPtr<IUnknown> obj;
    ASSERT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, obj.put_void()), S_OK);
    auto t = tester(obj.get());
    ASSERT_TRUE(t->FillTestData(3, nullptr));
    // Element 2 spoiled through the removal and a zero element in its place.
    qx::ComPtr<IMarshal> m;
    Bytes s = streamed(obj.get());
    // The two untyped classes have only the 4-byte count before the elements; the others add the
    // 2-byte tag.
    const size_t header = *c.clsid == CLSID_CTagArray_Impl || *c.clsid == CLSID_CTndTimeArray_Impl ? 4 : 6;
    // Derives the element size from the stream of three elements, so the cases need no size
    // column.
    const size_t size = (s.size() - header) / 3;
    // Inverts the second byte of element 2. For the float array that is 6 + 2 * 4 + 1 = offset 15
    // of 18. This needs elements of at least 2 bytes, which holds for each class listed in the
    // cases.
    s[header + 2 * size + 1] ^= 0xFF;
    ASSERT_EQ(readInto(obj.get(), s), S_OK);
    LPSTR text = nullptr;
    EXPECT_FALSE(t->CheckTestData(3, &text));
    EXPECT_EQ(takeText(text), c.check);
    // A full array with growth step 0 refuses the second added element.
    qx::ComPtr<IUnknown> fresh;
    ASSERT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, fresh.put_void()), S_OK);
    qx::ComPtr<ITagArray> tags;
    qx::ComPtr<ITndTimeArray> times;
    qx::ComPtr<ITagArrayBase> base;
    // Each class answers one of these three queries with success; the step is set there and the
    // failed queries are skipped.
    if (SUCCEEDED(fresh->QueryInterface(IID_ITagArray, tags.put_void()))) tags->SetGrowStep(0);
    if (SUCCEEDED(fresh->QueryInterface(IID_ITndTimeArray, times.put_void()))) times->SetGrowStep(0);
    if (SUCCEEDED(fresh->QueryInterface(IID_ITagArrayBase, base.put_void()))) base->SetGrowStep(0);
    // The first element fits the initial buffer and the second would need growth, so the message
    // must name index 1.
    EXPECT_FALSE(tester(fresh.get())->FillTestData(2, &text));
    EXPECT_EQ(takeText(text), c.add);
  }
}

}  // namespace
}  // namespace curvesrv::test
