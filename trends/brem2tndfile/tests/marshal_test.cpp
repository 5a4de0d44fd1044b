// The info objects marshalled by value: round trips of every class, the stream layouts, the
// interfaces each class marshals for, and streams that are cut or lie about their counts.
#include <cstring>

#include "fixture.h"
#include "qx/marshal.h"
#include "qx/testing.h"
#include "qx/teststreams.h"

namespace tndfile::test {
namespace {

using qx::test::bytesOf;
using qx::test::streamOf;

// The helpers work at two levels. streamed and readInto call the object's own IMarshal, so byte
// offsets in the tests start at the object's data. roundTrip goes through CoMarshalInterface and
// CoUnmarshalInterface, which add the packet header and create the receiving object from the class
// named in it.
class Marshal : public TndFile {
 protected:
  // What the object's own IMarshal writes (no packet header).
  static Bytes streamed(IUnknown* obj) {
    qx::ComPtr<IMarshal> m;
    EXPECT_EQ(obj->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
    qx::ComPtr<IStream> stm = streamOf({});
    EXPECT_EQ(m->MarshalInterface(stm.get(), IID_IUnknown, nullptr, MSHCTX_DIFFERENTMACHINE, nullptr,
                                  MSHLFLAGS_NORMAL),
              S_OK);
    return bytesOf(stm.get());
  }
  static qx::ComPtr<IUnknown> roundTrip(IUnknown* obj, REFIID iid = IID_IUnknown) {
    qx::ComPtr<IStream> stm = streamOf({});
    EXPECT_EQ(CoMarshalInterface(stm.get(), iid, obj, MSHCTX_DIFFERENTMACHINE, nullptr, MSHLFLAGS_NORMAL), S_OK);
    // The packet is read from a second stream built from the written bytes, because the first
    // stream's position stands at its end after writing.
    qx::ComPtr<IStream> back = streamOf(bytesOf(stm.get()));
    qx::ComPtr<IUnknown> copy;
    EXPECT_EQ(CoUnmarshalInterface(back.get(), iid, copy.put_void()), S_OK);
    return copy;
  }
  // Reads bytes with a fresh object's UnmarshalInterface.
  static HRESULT readInto(IUnknown* fresh, const Bytes& bytes) {
    // The result is returned and not checked here, since callers expect failure for cut streams
    // and success for whole ones. Whatever interface comes back is released on return.
    qx::ComPtr<IMarshal> m;
    EXPECT_EQ(fresh->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
    qx::ComPtr<IStream> stm = streamOf(bytes);
    qx::ComPtr<IUnknown> out;
    return m->UnmarshalInterface(stm.get(), IID_IUnknown, out.put_void());
  }
};

// Every class filled with its test pattern arrives whole, through its main interface and through
// IUnknown; a second object of the class reads the same stream again.
TEST_F(Marshal, EveryClassRoundTrips) {
  // The array flag selects the test interface: ITagArrayTest takes a record count, ITndTestData
  // does not.
  struct Case {
    const CLSID* clsid;
    const IID* main;
    bool array;
  } cases[] = {
      {&CLSID_CTagMInfo_Impl, &IID_ITagMInfo, false},
      {&CLSID_CTndFileMachineInfo_Impl, &IID_ITndFileMachineInfo, false},
      {&CLSID_CTndFileTagMInfo_Impl, &IID_ITndFileTagMInfo, false},
      {&CLSID_CTndFileBandTagMInfo_Impl, &IID_ITndFileBandTagMInfo, false},
      {&CLSID_CTndFileCommonInfo_Impl, &IID_ITndFileCommonInfo, false},
      {&CLSID_CTagDataMInfo_Impl, &IID_ITagDataMInfo, false},
      {&CLSID_CTndFileTagMInfoArray_Impl, &IID_ITndFileTagMInfoArray, true},
      {&CLSID_CTndFileBandTagMInfoArray_Impl, &IID_ITndFileBandTagMInfoArray, true},
      {&CLSID_CTndFileWordParamArray_Impl, &IID_ITndFileWordParamArray, true},
      {&CLSID_CTndFileDataRecordArray_Impl, &IID_ITndFileDataRecordArray, true},
      {&CLSID_CTndFileFamilyParamsArray_Impl, &IID_ITndFileFamilyParamsArray, true},
      {&CLSID_CTndFileData3TagArray_Impl, &IID_ITagArrayBase, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::guidToStringUtf8(*c.clsid));
    auto obj = make<IUnknown>(*c.clsid);
    if (c.array) {
      qx::ComPtr<ITagArrayTest> t;
      ASSERT_EQ(obj->QueryInterface(IID_ITagArrayTest, t.put_void()), S_OK);
      ASSERT_TRUE(t->FillTestData(5, nullptr));
    } else {
      qx::ComPtr<ITndTestData> t;
      ASSERT_EQ(obj->QueryInterface(IID_ITndTestData, t.put_void()), S_OK);
      ASSERT_TRUE(t->FillTestData(nullptr));
    }
    qx::ComPtr<IMarshal> m;
    ASSERT_EQ(obj->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
    CLSID cls{};
    // The class returned here is the one COM creates on the receiving side to read the stream.
    // Marshalling by value needs it to be the object's own class.
    EXPECT_EQ(m->GetUnmarshalClass(*c.main, nullptr, MSHCTX_DIFFERENTMACHINE, nullptr, 0, &cls), S_OK);
    EXPECT_EQ(cls, *c.clsid);
    DWORD size = 0;
    EXPECT_EQ(m->GetMarshalSizeMax(IID_IUnknown, nullptr, MSHCTX_DIFFERENTMACHINE, nullptr, 0, &size), S_OK);
    // COM may reserve the buffer from this figure before marshalling, so it may be too large but
    // must not be smaller than what is written.
    EXPECT_GE(size, streamed(obj.get()).size());
    for (const IID* iid : {c.main, &IID_IUnknown}) {
      qx::ComPtr<IUnknown> copy = roundTrip(obj.get(), *iid);
      ASSERT_TRUE(copy);
      // Standard marshalling inside one apartment would hand back the original pointer. A
      // different pointer shows that the object was really rebuilt from the stream.
      EXPECT_NE(copy.get(), obj.get());
      if (c.array) {
        qx::ComPtr<ITagArrayTest> t;
        ASSERT_EQ(copy->QueryInterface(IID_ITagArrayTest, t.put_void()), S_OK);
        LPSTR text = nullptr;
        // The text stays null unless the check reports something, and streaming a null char
        // pointer is not allowed, hence the fallback. CoTaskMemFree accepts null.
        EXPECT_TRUE(t->CheckTestData(5, &text)) << (text ? text : "");
        CoTaskMemFree(text);
      } else {
        qx::ComPtr<ITndTestData> t;
        ASSERT_EQ(copy->QueryInterface(IID_ITndTestData, t.put_void()), S_OK);
        EXPECT_TRUE(t->CheckTestData(nullptr));
      }
    }
  }
}

TEST_F(Marshal, InterfacesMarshalledOnlyThroughTheMainOne) {
  // The first three rows name a secondary interface that the class still accepts. The next two
  // name interfaces their objects do answer in QueryInterface but refuse to marshal for, and the
  // last names the interface of another class.
  struct Case {
    const CLSID* clsid;
    const IID* iid;
    HRESULT hr;
  } cases[] = {
      {&CLSID_CTndFileBandTagMInfo_Impl, &IID_ITndFileTagMInfo, S_OK},
      {&CLSID_CTndFileBandTagMInfo_Impl, &IID_ITndTestData, S_OK},
      {&CLSID_CTndFileData3TagArray_Impl, &IID_IData3_Array, S_OK},
      {&CLSID_CTndFileFamilyParamsArray_Impl, &IID_IShopViewTagArray, E_INVALIDARG},
      {&CLSID_CTndFileBandTagMInfoArray_Impl, &IID_ITndFileTagMInfoArray, E_INVALIDARG},
      {&CLSID_CTndFileCommonInfo_Impl, &IID_ITndFileMachineInfo, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    auto obj = make<IMarshal>(*c.clsid);
    CLSID cls{};
    EXPECT_EQ(obj->GetUnmarshalClass(*c.iid, nullptr, MSHCTX_DIFFERENTMACHINE, nullptr, 0, &cls), c.hr)
        << qx::guidToStringUtf8(*c.clsid) << " " << qx::guidToStringUtf8(*c.iid);
    // The class identifier is compared on success alone; after a refusal the test expects nothing
    // of its content.
    if (c.hr == S_OK) { EXPECT_EQ(cls, *c.clsid); }
  }
  auto m = make<IMarshal>(CLSID_CTndFileCommonInfo_Impl);
  // Releasing and disconnecting succeed even without a stream, while the two calls that have to
  // read or write one refuse null.
  EXPECT_EQ(m->ReleaseMarshalData(nullptr), S_OK);
  EXPECT_EQ(m->DisconnectObject(0), S_OK);
  qx::ComPtr<IUnknown> out;
  EXPECT_EQ(m->UnmarshalInterface(nullptr, IID_IUnknown, out.put_void()), E_INVALIDARG);
  EXPECT_EQ(m->MarshalInterface(nullptr, IID_IUnknown, nullptr, MSHCTX_DIFFERENTMACHINE, nullptr, 0), E_INVALIDARG);
}

TEST_F(Marshal, StreamLayouts) {
  // A single record: its bytes.
  auto common = make<ITndFileCommonInfo>(CLSID_CTndFileCommonInfo_Impl);
  *common->GetRecord() = TTndFileCommonInfo{{1, 2}, {3, 4}, 5, 6, 7};
  const Bytes c = streamed(common.get());
  // Two pairs of 4-byte values and three more make 8 + 8 + 12 = 28 bytes, with no count or other
  // prefix in front.
  ASSERT_EQ(c.size(), 28u);
  EXPECT_EQ(std::memcmp(c.data(), common->GetRecord(), 28), 0);

  // A plain array sends at most its marshal limit.
  auto words = make<ITndFileWordParamArray>(CLSID_CTndFileWordParamArray_Impl);
  for (uint16_t i = 0; i < 5; ++i) {
    TWordParam w{uint16_t(0x100 + i), 1, 2};
    ASSERT_EQ(words->Add(&w), S_OK);
  }
  ASSERT_EQ(words->SetMarshalLimit(2), S_OK);
  // The leading count is the limit, 2, and not the 5 records held. Each record takes 4 bytes with
  // its word in little-endian order: 0x100 becomes 00 01, followed by 1 and 2. The whole stream is
  // 4 + 2 * 4 = 12 bytes.
  EXPECT_EQ(streamed(words.get()), (Bytes{2, 0, 0, 0, 0x00, 0x01, 1, 2, 0x01, 0x01, 1, 2}));
  qx::ComPtr<ITndFileWordParamArray> two;
  ASSERT_EQ(roundTrip(words.get())->QueryInterface(IID_ITndFileWordParamArray, two.put_void()), S_OK);
  EXPECT_EQ(two->GetCount(), 2u);

  // Data records: the time, a presence word of 1 or 0 (not the pointer), then the values.
  auto records = make<ITndFileDataRecordArray>(CLSID_CTndFileDataRecordArray_Impl);
  auto values = make<ITndFileWordParamArray>(CLSID_CTndFileWordParamArray_Impl);
  // detach gives up the smart pointer's reference so that Add can take it over. Passing get() here
  // would leave two owners for one reference.
  TTndFileDataRecord r1{{0x11111111, 0x22222222}, values.detach()};
  TTndFileDataRecord r2{{0x33333333, 0x44444444}, nullptr};
  ASSERT_EQ(records->Add(&r1), S_OK);
  ASSERT_EQ(records->Add(&r2), S_OK);
  const Bytes rb = streamed(records.get());
  // The minimum is the 4-byte count and two 12-byte record heads. The first record's values add a
  // nested part of a size the test does not fix, so no exact total is checked.
  ASSERT_GE(rb.size(), 4u + 12 + 12);
  EXPECT_EQ(Bytes(rb.begin(), rb.begin() + 16), (Bytes{2, 0, 0, 0, 0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22,
                                                         1, 0, 0, 0}));
  // The second record has no values, so nothing follows its 12 bytes and they end the stream.
  // Reading from the end avoids depending on the length of the nested part before them.
  EXPECT_EQ(Bytes(rb.end() - 12, rb.end()), (Bytes{0x33, 0x33, 0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0, 0, 0, 0}));
  qx::ComPtr<ITndFileDataRecordArray> back;
  ASSERT_EQ(roundTrip(records.get())->QueryInterface(IID_ITndFileDataRecordArray, back.put_void()), S_OK);
  ASSERT_EQ(back->GetCount(), 2u);
  EXPECT_NE(back->GetData()[0].values, nullptr);
  EXPECT_EQ(back->GetData()[1].values, nullptr);

  // Family parameters: 524 bytes a record with its presence word, the shop tags, the two values.
  auto family = make<ITndFileFamilyParamsArray>(CLSID_CTndFileFamilyParamsArray_Impl);
  TFamilyParams f{};
  f.id = 0x01020304;
  f.extra = 0x0A0B0C0D;
  ASSERT_EQ(family->Add(&f), S_OK);
  qx::ComPtr<IShopViewTagArray> shop;
  ASSERT_EQ(family->QueryInterface(IID_IShopViewTagArray, shop.put_void()), S_OK);
  ASSERT_EQ(shop->SetFirstValue(7), S_OK);
  ASSERT_EQ(shop->SetSecondValue(8), S_OK);
  const Bytes fb = streamed(family.get());
  // The sum is 4 for the count, 524 for the one record, 4 for the empty shop tag array's count and
  // 8 for the two values, 540 bytes in all.
  ASSERT_EQ(fb.size(), 4u + 524 + 4 + 8);
  EXPECT_EQ(Bytes(fb.begin(), fb.begin() + 8), (Bytes{1, 0, 0, 0, 4, 3, 2, 1}));
  // Offset 520 is byte 516 of the record, where the zero presence word stands. The extra field
  // follows as 0D 0C 0B 0A, then the zero tag count, then 7 and 8.
  EXPECT_EQ(Bytes(fb.begin() + 4 + 516, fb.end()),
            (Bytes{0, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 0, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0}));

  // The tag data pair: two presence words, then each present slot's identifier and object.
  auto pair = make<ITagDataMInfo>(CLSID_CTagDataMInfo_Impl);
  // The temporary object's own reference ends with this statement, so the pair has to hold one
  // itself for the marshalling below to work.
  ASSERT_EQ(pair->SetInfo(IID_ITagMInfo, make<IUnknown>(CLSID_CTagMInfo_Impl).get()), S_OK);
  const Bytes pb = streamed(pair.get());
  ASSERT_GE(pb.size(), 8u + 16);
  // The words 0 and 1 show that this identifier fills the second slot. An absent slot adds nothing
  // after the words, so the 16-byte identifier starts at offset 8.
  EXPECT_EQ(Bytes(pb.begin(), pb.begin() + 8), (Bytes{0, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(std::memcmp(pb.data() + 8, &IID_ITagMInfo, 16), 0);
}

// A stream cut anywhere, or announcing more records than it holds, fails with nothing of it kept.
TEST_F(Marshal, CutAndLyingStreamsFail) {
  for (const CLSID* clsid : {&CLSID_CTndFileBandTagMInfo_Impl, &CLSID_CTndFileDataRecordArray_Impl,
                             &CLSID_CTndFileFamilyParamsArray_Impl, &CLSID_CTndFileBandTagMInfoArray_Impl,
                             &CLSID_CTndFileData3TagArray_Impl, &CLSID_CTagDataMInfo_Impl}) {
    auto obj = make<IUnknown>(*clsid);
    qx::ComPtr<ITagArrayTest> at;
    qx::ComPtr<ITndTestData> rt;
    // Arrays are recognised by ITagArrayTest and the single objects by ITndTestData. One of the
    // two must answer, or the cuts below would run over an unfilled object.
    if (SUCCEEDED(obj->QueryInterface(IID_ITagArrayTest, at.put_void()))) {
      ASSERT_TRUE(at->FillTestData(3, nullptr));
    } else if (SUCCEEDED(obj->QueryInterface(IID_ITndTestData, rt.put_void()))) {
      ASSERT_TRUE(rt->FillTestData(nullptr));
    }
    const Bytes whole = streamed(obj.get());
    // Every cut of the fixed parts, and a sample of cuts inside the nested packets.
    for (size_t cut = 0; cut < whole.size(); cut += cut < 64 ? 1 : 97) {
      // A new object for each cut keeps the outcome of one failed read from influencing the next.
      auto fresh = make<IUnknown>(*clsid);
      EXPECT_TRUE(FAILED(readInto(fresh.get(), Bytes(whole.begin(), whole.begin() + cut))))
          << qx::guidToStringUtf8(*clsid) << " cut at " << cut;
    }
    // The uncut stream must be accepted. Without this, a reader that refused all input would pass
    // the loop above.
    auto fresh = make<IUnknown>(*clsid);
    EXPECT_EQ(readInto(fresh.get(), whole), S_OK);
  }
  // 2^31 records announced in a few bytes: refused without allocating them.
  for (const CLSID* clsid : {&CLSID_CTndFileTagMInfoArray_Impl, &CLSID_CTndFileDataRecordArray_Impl,
                             &CLSID_CTndFileFamilyParamsArray_Impl}) {
    auto fresh = make<IUnknown>(*clsid);
    // The first four bytes are 0x80000000 in little-endian order. Such a count also tests the size
    // arithmetic: 2^31 times the 524 bytes of a family record is a multiple of 2^32, which 32 bits
    // would hold as 0.
    EXPECT_TRUE(FAILED(readInto(fresh.get(), Bytes{0, 0, 0, 0x80, 1, 2, 3, 4, 5, 6, 7, 8})))
        << qx::guidToStringUtf8(*clsid);
  }
}

}  // namespace
}  // namespace tndfile::test
