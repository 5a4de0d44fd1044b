// Records, header objects, typed arrays and the by-value streams of every class.
#include <cmath>
#include <memory>

#include "fixture.h"

namespace ts::test {
namespace {

// Checks the scaling of raw values and the time axis on plain records, with no COM object
// involved.
TEST(TrendRecords, ValueAndTimeRules) {
  tTagHeader tag{};
  tag.fIntMin = 0, tag.fIntMax = 65535, tag.fFloatMin = 0, tag.fFloatMax = 100;
  // The top of the raw range maps to the top of the float range: 65535 of 0..65535 reads as 100.
  EXPECT_DOUBLE_EQ(trendRawValue(tag, 65535), 100.0);
  // 32768 / 65535 * 100 is 50.00076, a little above the middle; the tolerance absorbs the rounding
  // of the expected constant.
  EXPECT_NEAR(trendRawValue(tag, 32768), 50.0008, 1e-4);
  // 2000-01-01 00:00 as a FILETIME, 360000 hundredths later is 01:00 (OLE date 36526 + 1/24).
  tTrendSetsHeader h{};
  const uint64_t base = 125911584000000000ull;
  // The cast keeps the low 32 bits of the tick count, the shift below it yields the high 32.
  h.fBaseTime.dwLowDateTime = static_cast<DWORD>(base);
  h.fBaseTime.dwHighDateTime = static_cast<DWORD>(base >> 32);
  EXPECT_NEAR(trendArgumentDays(h, 360000), 36526.0 + 1.0 / 24, 1e-9);
}

// The one place the engine, the export and the archive's family builder take their value and time
// conversions from.
TEST(TrendRecords, TagScalesAndFileTimes) {
  // Each row is a linear map from the integer range to the float range. The second one: (50 + 100)
  // / 200 * 2 - 1 = 0.5, which also covers a range that starts below zero.
  const struct {
    LONG intMin, intMax;
    float floatMin, floatMax;
    double raw, value;
  } scales[] = {
      {0, 65535, 0, 100, 65535, 100},
      {-100, 100, -1, 1, 50, 0.5},
      {1000, 3000, 20, 40, 2000, 30},
      {7, 7, 5, 9, 123, 5},  // an empty integer range reads as the range's minimum, never NaN
  };
  for (const auto& c : scales) {
    tTagHeader tag{};
    tag.fIntMin = c.intMin, tag.fIntMax = c.intMax, tag.fFloatMin = c.floatMin, tag.fFloatMax = c.floatMax;
    EXPECT_NEAR(trendScaledValue(tag, c.raw), c.value, 1e-9) << c.intMin << ".." << c.intMax;
  }
  // 2000-01-01 01:02:03.456789 as a FILETIME: days through whole milliseconds, or whole seconds.
  const uint64_t t = 125911584000000000ull + ((3600 + 2 * 60 + 3) * 1000 + 456) * 10000ull + 7890;
  // t lies 3723 seconds, 456 milliseconds and 7890 ticks of 100 ns (0.789 ms) after the start of
  // the day.
  FILETIME ft{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
  // The 0.789 ms must be cut off: kept, they would add about 9e-9 days, far more than the
  // tolerance of 1e-10.
  EXPECT_NEAR(trendFileTimeDays(ft), 36526.0 + (3723.456 / 86400.0), 1e-10);
  // Here the 456 ms drop out too, so that 3723 seconds remain.
  EXPECT_NEAR(trendFileTimeWholeSecondDays(ft), 36526.0 + (3723.0 / 86400.0), 1e-10);
  // 8640000 hundredths are 86400 seconds, exactly one day after the start.
  EXPECT_NEAR(trendArgumentDays(36526.0, 8640000), 36527.0, 1e-12);
}

// One row per class: the interface a client works with, its IOLE twin for automation, and the
// stream length of an object nobody has filled.
struct ClassCase {
  const char* name;
  const CLSID* clsid;
  const IID* native;
  const IID* twin;
  size_t newSize;
};
// A header streams its bare record, so the sizes nest: 16 + 616 = 632 for the trend sets header
// and 3084 + 632 = 3716 for the family header. An empty array is just its u32 count. An empty
// trend is five words of 4 bytes, an empty trend set four.
const ClassCase kClasses[] = {
    {"TagHeader", &CLSID_TagHeader, &IID_ITagHeader, &IID_IOLETagHeader, 616},
    {"UnitHeader", &CLSID_UnitHeader, &IID_IUnitHeader, &IID_IOLEUnitHeader, 78},
    {"FamilyHeader", &CLSID_FamilyHeader, &IID_IFamilyHeader, &IID_IOLEFamilyHeader, 3716},
    {"TrendSetsHeader", &CLSID_TrendSetsHeader, &IID_ITrendSetsHeader, &IID_IOLETrendSetsHeader, 632},
    {"TagHeaderArray", &CLSID_TagHeaderArray, &IID_ITagHeaderArray, &IID_IOLETagHeaderArray, 4},
    {"UnitHeaderArray", &CLSID_UnitHeaderArray, &IID_IUnitHeaderArray, &IID_IOLEUnitHeaderArray, 4},
    {"UnitPropArray", &CLSID_UnitPropArray, &IID_IUnitPropArray, &IID_IOLEUnitPropArray, 4},
    {"TagID_Array", &CLSID_TagID_Array, &IID_ITagID_Array, &IID_IOLETagID_Array, 4},
    {"Data1_1_Array", &CLSID_Data1_1_Array, &IID_IData1_1_Array, &IID_IOLEData1_1_Array, 4},
    {"Data1_2_Array", &CLSID_Data1_2_Array, &IID_IData1_2_Array, &IID_IOLEData1_2_Array, 4},
    {"Data2_Array", &CLSID_Data2_Array, &IID_IData2_Array, &IID_IOLEData2_Array, 4},
    {"Data3_Array", &CLSID_Data3_Array, &IID_IData3_Array, &IID_IOLEData3_Array, 4},
    {"Arg3_Array", &CLSID_Arg3_Array, &IID_IArg3_Array, &IID_IOLEArg3_Array, 4},
    {"Trend", &CLSID_Trend, &IID_ITrend, &IID_IOLETrend, 20},
    {"TrendSets", &CLSID_TrendSets, &IID_ITrendSets, &IID_IOLETrendSets, 16},
};

// Runs the same identity, marshalling and aggregation checks over every row of kClasses; a new
// class is covered by adding its row there.
TEST_F(TrendObjects, EveryClassIdentityStreamAndCopy) {
  for (const ClassCase& c : kClasses) {
    SCOPED_TRACE(c.name);
    qx::ComPtr<IUnknown> obj;
    ASSERT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, *c.native, obj.put_void()), S_OK);
    // The native interface is the identity.
    qx::ComPtr<IUnknown> unk;
    ASSERT_EQ(obj->QueryInterface(IID_IUnknown, unk.put_void()), S_OK);
    // COM compares objects by their IUnknown pointer, so this one must equal the native
    // interface's address.
    EXPECT_EQ(unk.get(), obj.get());
    for (const IID* iid : {c.twin, &IID_IDispatch, &IID_ISupportErrorInfo, &IID_IMarshal}) {
      qx::ComPtr<IUnknown> p;
      EXPECT_EQ(obj->QueryInterface(*iid, p.put_void()), S_OK);
    }
    qx::ComPtr<IUnknown> none;
    // Refused by every class in the table, the array classes included.
    EXPECT_EQ(obj->QueryInterface(IID_IBaseArray2, none.put_void()), E_NOINTERFACE);
    auto sei = obj.query<ISupportErrorInfo>();
    // Rich error information is promised for the automation twin and denied for the native
    // interface, hence S_FALSE rather than an error.
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(*c.twin), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(*c.native), S_FALSE);
    // Own CLSID for every context; exact size; ReleaseMarshalData leaves the stream.
    auto m = obj.query<IMarshal>();
    // The answer may not depend on the destination context, or the object would travel by
    // reference in some of them.
    for (DWORD ctx : {MSHCTX_INPROC, MSHCTX_LOCAL, MSHCTX_DIFFERENTMACHINE}) {
      CLSID cls{};
      EXPECT_EQ(m->GetUnmarshalClass(*c.native, nullptr, ctx, nullptr, MSHLFLAGS_TABLESTRONG, &cls), S_OK);
      EXPECT_EQ(cls, *c.clsid);
    }
    DWORD size = 0;
    EXPECT_EQ(m->GetMarshalSizeMax(*c.native, nullptr, MSHCTX_INPROC, nullptr, 0, &size), S_OK);
    EXPECT_EQ(size, c.newSize);
    // The promised size is exact, not merely an upper bound, so the written stream must have the
    // same length.
    const Bytes bytes = marshalStream(obj.get());
    EXPECT_EQ(bytes.size(), c.newSize);
    qx::ComPtr<IStream> stm = streamOf(bytes);
    EXPECT_EQ(m->ReleaseMarshalData(stm.get()), S_OK);
    ULARGE_INTEGER pos{};
    stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &pos);
    // The position is still at the start: releasing does not read the packet's payload.
    EXPECT_EQ(pos.QuadPart, 0u);
    // A copy with a new identity, equal in bytes; a riid the class lacks after reading all.
    qx::ComPtr<IUnknown> copy = roundTrip<IUnknown>(obj.get());
    ASSERT_TRUE(copy);
    // By-value marshalling yields another object, even within one process.
    EXPECT_NE(copy.get(), obj.get());
    // Marshalling the copy again and comparing the streams proves that no part of the state was
    // lost on the way.
    EXPECT_EQ(marshalStream(copy.get()), bytes);
    qx::ComPtr<IMarshal> fresh;
    // Unmarshalling is called by hand on a new object's IMarshal, to see the stream position after
    // a failure.
    ASSERT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMarshal, fresh.put_void()), S_OK);
    stm = streamOf(bytes);
    void* pv = nullptr;
    // The requested interface is one the class does not offer, so the final query fails after the
    // payload has been read.
    EXPECT_EQ(fresh->UnmarshalInterface(stm.get(), IID_IDropTarget == *c.native ? IID_ITrend : IID_IClassFactory, &pv),
              E_NOINTERFACE);
    stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &pos);
    // The stream must stand behind the payload even on failure, since a caller may have more data
    // after it.
    EXPECT_EQ(pos.QuadPart, bytes.size());
    // Aggregation only for IUnknown.
    qx::ComPtr<IUnknown> agg;
    // An outer object is given together with a riid other than IUnknown, which the COM aggregation
    // rules forbid.
    EXPECT_EQ(CoCreateInstance(*c.clsid, unk.get(), CLSCTX_INPROC_SERVER, *c.native, agg.put_void()),
              CLASS_E_NOAGGREGATION);
  }
}

// Checks the two kinds of IUnknown in an aggregate: the inner object's own one, and the one its
// interfaces delegate to the outer object.
TEST_F(TrendObjects, AggregatedObjectDelegatesToItsOuter) {
  auto outer = make<IUnknown>(CLSID_TagHeaderArray);  // any object stands for the outer
  // Declared after outer and therefore released before it, as an aggregated object holds no
  // reference on its outer.
  qx::ComPtr<IUnknown> inner;
  ASSERT_EQ(CoCreateInstance(CLSID_TagHeader, outer.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, inner.put_void()), S_OK);
  qx::ComPtr<ITagHeader> tag;
  // The inner IUnknown answers for the inner object itself, so ITagHeader is found although the
  // outer object knows nothing of it.
  ASSERT_EQ(inner->QueryInterface(IID_ITagHeader, tag.put_void()), S_OK);
  qx::ComPtr<IUnknown> identity;
  // The same question asked through ITagHeader goes to the outer object, and its identity comes
  // back.
  ASSERT_EQ(tag->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
  EXPECT_EQ(identity.get(), outer.get());
}

TEST_F(TrendObjects, HeaderRecordsByPointerAndByValue) {
  auto tag = make<ITagHeader>(CLSID_TagHeader);
  auto ole = tag.query<IOLETagHeader>();
  tTagHeader r;
  // Filled with a nonzero byte first, so that the zeros expected below can only have come from
  // get_Data.
  std::memset(&r, 0xAB, sizeof r);
  EXPECT_EQ(ole->get_Data(&r), S_OK);
  EXPECT_EQ(bytesOfRecord(r), Bytes(616, 0));
  // Byte i becomes i * 7 modulo 256 (byte 40 is 280 - 256 = 24), so shifted or swapped parts show
  // up in the comparison.
  for (size_t i = 0; i < sizeof r; ++i) reinterpret_cast<uint8_t*>(&r)[i] = static_cast<uint8_t>(i * 7);
  r.fTagName[0] = 0;  // bytes after the terminator travel along
  EXPECT_EQ(ole->put_Data(r), S_OK);
  EXPECT_EQ(std::memcmp(tag->getDataPtr(), &r, sizeof r), 0);
  // The stream is the record as it lies in memory, without a prefix or a suffix.
  EXPECT_EQ(marshalStream(tag.get()), bytesOfRecord(r));
  EXPECT_EQ(ole->get_Data(nullptr), E_INVALIDARG);

  auto sets = make<ITrendSetsHeader>(CLSID_TrendSetsHeader);
  // The argument tag starts 16 bytes into the header record; 16 + 616 gives the 632 bytes listed
  // in kClasses.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(sets->getArgTagPtr()) - reinterpret_cast<uint8_t*>(sets->getDataPtr()), 16);
  // These fields lie outside the embedded tag and must survive the put_ArgTag that follows.
  sets->getDataPtr()->fDataFormatID = 3, sets->getDataPtr()->fArgTypeID = 1, sets->getDataPtr()->fBaseTime = {5, 6};
  EXPECT_EQ(sets.query<IOLETrendSetsHeader>()->put_ArgTag(r), S_OK);
  EXPECT_EQ(sets->getDataPtr()->fDataFormatID, 3u);
  EXPECT_EQ(sets->getDataPtr()->fBaseTime.dwHighDateTime, 6u);
  EXPECT_EQ(std::memcmp(sets->getArgTagPtr(), &r, sizeof r), 0);

  auto fam = make<IFamilyHeader>(CLSID_FamilyHeader);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(fam->getTrendSetsHeaderPtr()) - reinterpret_cast<uint8_t*>(fam->getDataPtr()),
            3084);
  // A marker outside the embedded trend sets header, to show that put_TrendSetsHeader writes its
  // own part alone.
  fam->getDataPtr()->fMachineID = 77;
  tTrendSetsHeader th;
  std::memset(&th, 0x5C, sizeof th);
  EXPECT_EQ(fam.query<IOLEFamilyHeader>()->put_TrendSetsHeader(th), S_OK);
  EXPECT_EQ(fam->getDataPtr()->fMachineID, 77u);
  EXPECT_EQ(std::memcmp(fam->getTrendSetsHeaderPtr(), &th, sizeof th), 0);
  tTrendSetsHeader back{};
  EXPECT_EQ(fam.query<IOLEFamilyHeader>()->get_TrendSetsHeader(&back), S_OK);
  EXPECT_EQ(std::memcmp(&back, &th, sizeof th), 0);
}

// Clients read the name fields as UTF-16 texts through the record pointer: the records lie at an
// 8-byte boundary in every header object.
TEST_F(TrendObjects, HeaderRecordsLieAtAnEightByteBoundary) {
  // Tests the numeric address; nothing is read through the pointer.
  const auto aligned = [](const void* p) { return reinterpret_cast<uintptr_t>(p) % 8 == 0; };
  for (int i = 0; i < 4; ++i) {  // a few objects each, as the heap hands them out
    EXPECT_TRUE(aligned(make<ITagHeader>(CLSID_TagHeader)->getDataPtr()));
    EXPECT_TRUE(aligned(make<IUnitHeader>(CLSID_UnitHeader)->getDataPtr()));
    EXPECT_TRUE(aligned(make<ITrendSetsHeader>(CLSID_TrendSetsHeader)->getDataPtr()));
    EXPECT_TRUE(aligned(make<IFamilyHeader>(CLSID_FamilyHeader)->getDataPtr()));
  }
}

// Covers capacity, removal, argument checks, transmission and automation names of the typed
// arrays.
TEST_F(TrendObjects, ArrayCapacityRemovalAndAutomation) {
  auto a = make<IData1_2_Array>(CLSID_Data1_2_Array);
  EXPECT_EQ(a->GetCount(), 0u);
  EXPECT_EQ(a->first(), nullptr);
  // On an empty array even index 0 is out of range.
  EXPECT_EQ(a->Detach(0), E_INVALIDARG);
  auto ole = a.query<IOLEData1_2_Array>();
  tData1_2 out{};
  EXPECT_EQ(ole->get_OLE_GetAt(0, &out), E_INVALIDARG);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(ole->OLE_Add(tData1_2{float(i), float(-i)}), S_OK);
  // Alloc discards the five elements and makes room for ten: the count falls to 0 while the
  // capacity is 10.
  EXPECT_EQ(a->Alloc(10), S_OK);
  EXPECT_EQ(a->GetCount(), 0u);
  tData1_2 s{1, 2};
  ASSERT_EQ(a->add(&s), S_OK);
  // The address after the first add. It must hold through ten elements, because the room was
  // allocated beforehand.
  tData1_2* const kept = a->first();
  for (int i = 1; i < 10; ++i) ASSERT_EQ(a->add(&s), S_OK);
  EXPECT_EQ(a->first(), kept);
  EXPECT_EQ(a->Expand(3), S_OK);  // capacity 10 already
  EXPECT_EQ(a->first(), kept);
  EXPECT_EQ(a->add(nullptr), E_INVALIDARG);
  // Automation passes signed numbers, so a negative one must be refused before it is taken as a
  // huge unsigned count or index.
  for (LONG bad : {-1}) {
    EXPECT_EQ(ole->OLE_Alloc(bad), E_INVALIDARG);
    EXPECT_EQ(ole->OLE_Detach(bad), E_INVALIDARG);
    EXPECT_EQ(ole->OLE_Expand(bad), E_INVALIDARG);
    EXPECT_EQ(ole->get_OLE_GetAt(bad, &out), E_INVALIDARG);
  }
  EXPECT_EQ(ole->OLE_GetCount(nullptr), E_INVALIDARG);
  // (a, b, c) less index 1 is (a, c); the last removed leaves the others.
  auto ids = make<ITagID_Array>(CLSID_TagID_Array);
  for (ULONG v : {10u, 20u, 30u}) ids->add(&v);
  EXPECT_EQ(ids->Detach(1), S_OK);
  EXPECT_EQ((std::vector<ULONG>(ids->first(), ids->first() + ids->GetCount())), (std::vector<ULONG>{10, 30}));
  // The list is (10, 30) now, so index 1 is its last element.
  EXPECT_EQ(ids->Detach(1), S_OK);
  EXPECT_EQ(ids->GetCount(), 1u);
  EXPECT_EQ(ids->first()[0], 10u);
  // Count to transmit is ignored: all five travel.
  auto d3 = make<IData3_Array>(CLSID_Data3_Array);
  for (int i = 0; i < 5; ++i) d3.query<IOLEData3_Array>()->OLE_Add(tData3{WORD(i), 1});
  EXPECT_EQ(d3->SetCountToTransmit(2), S_OK);
  EXPECT_EQ(roundTrip<IData3_Array>(d3.get())->GetCount(), 5u);
  // 1000 samples are 3004 bytes: count, then the records as they lie.
  d3->Alloc(0);
  // Each sample takes 3 bytes, which gives 4 + 1000 * 3 = 3004.
  for (int i = 0; i < 1000; ++i) {
    tData3 v{WORD(i), BYTE(i & 1)};
    d3->add(&v);
  }
  const Bytes b = marshalStream(d3.get());
  ASSERT_EQ(b.size(), 3004u);
  EXPECT_EQ(std::memcmp(b.data() + 4, d3->first(), 3000), 0);
  // Automation through Invoke for the scalar members.
  DISPID id = 0;
  // GetIDsOfNames takes a non-const name pointer, hence the cast.
  LPOLESTR name = const_cast<LPOLESTR>(u"OLE_GetCount");
  ASSERT_EQ(d3.query<IDispatch>()->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 4);
}

// Feeds damaged payloads to the classes; each must end in an error code.
TEST_F(TrendObjects, BadStreamsAreRefused) {
  // Each class's stream cut at every byte is refused with nothing handed out.
  auto f = family(1, 1);
  ASSERT_EQ(f->AddTrend(IID_ITrend, trend(7, IID_IData1_1_Array, 4).get()), S_OK);
  const Bytes whole = marshalStream(f.get());
  // Runs from the empty stream up to one byte short of the whole.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    const Bytes part(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut));
    EXPECT_TRUE(FAILED(unmarshalPayload(CLSID_TrendSets, part))) << cut;
  }
  qx::ComPtr<IUnknown> ok;
  // The control case: the uncut payload is accepted, so the failures above are due to the cuts.
  EXPECT_EQ(unmarshalPayload(CLSID_TrendSets, whole, std::addressof(ok)), S_OK);
  // Counts beyond the stream, or that overflow, before anything is allocated.
  for (uint32_t n : {0xFFFFFFFFu, 0x80000000u, 0x15555556u, 2u}) {
    Bytes b;
    appendU32(b, n);
    b.resize(b.size() + 12);
    EXPECT_EQ(unmarshalPayload(CLSID_Data1_1_Array, b), n == 2 ? STG_E_READFAULT : RPC_E_INVALID_DATA) << n;
    Bytes t;
    appendU32(t, n);
    EXPECT_TRUE(FAILED(unmarshalPayload(CLSID_TrendSets, t))) << n;
  }
  // A presence word with garbage after it, and a nested packet naming no value object.
  Bytes garbage;
  appendU32(garbage, 1);
  garbage.resize(garbage.size() + 60, 0x11);
  EXPECT_TRUE(FAILED(unmarshalPayload(CLSID_Trend, garbage)));
  Bytes foreign;
  appendU32(foreign, 1);
  append(foreign, packetHeader(IID_ITagHeader, IID_IClassFactory, 0));
  EXPECT_EQ(unmarshalPayload(CLSID_Trend, foreign), E_ACCESSDENIED);
  // A trend list with an empty record, and a trend with two data slots.
  Bytes hole;
  // One trend is announced, but its presence word is 0. The three further zero words complete the
  // layout, so that the hole is the sole reason for the refusal.
  appendU32(hole, 1);
  appendU32(hole, 0);
  for (int i = 0; i < 3; ++i) appendU32(hole, 0);
  EXPECT_EQ(unmarshalPayload(CLSID_TrendSets, hole), RPC_E_INVALID_DATA);
  Bytes twoSlots;
  // Layout of a trend: a presence word for the header, then four data slots with one each. Here
  // the header is absent, and the first and third slots are filled.
  appendU32(twoSlots, 0);
  auto d11 = make<IUnknown>(CLSID_Data1_1_Array);
  auto d2 = make<IUnknown>(CLSID_Data2_Array);
  appendU32(twoSlots, 1);
  {
    qx::ComPtr<IStream> s = streamOf({});
    // Writes a full marshal packet; its bytes follow the slot's presence word.
    CoMarshalInterface(s.get(), IID_IData1_1_Array, d11.get(), MSHCTX_INPROC, nullptr, 0);
    append(twoSlots, bytesOf(s.get()));
  }
  appendU32(twoSlots, 0);
  appendU32(twoSlots, 1);
  {
    qx::ComPtr<IStream> s = streamOf({});
    CoMarshalInterface(s.get(), IID_IData2_Array, d2.get(), MSHCTX_INPROC, nullptr, 0);
    append(twoSlots, bytesOf(s.get()));
  }
  appendU32(twoSlots, 0);
  // Both packets are well formed; it is the second filled slot that makes the stream invalid.
  EXPECT_EQ(unmarshalPayload(CLSID_Trend, twoSlots), RPC_E_INVALID_DATA);
}

}  // namespace
}  // namespace ts::test
