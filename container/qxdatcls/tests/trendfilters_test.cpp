// The time trend filter's record and set bits, and the event list: stream byte for byte, exact
// stream size, checked indexes, Clone and Assign; and the classes through the component.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/marshal.h"
#include "qx/testing.h"
#include "qxdatcls/scalars.h"
#include "trendfilters/trendfilters.h"
#include "valuetest.h"

extern char** environ;

using namespace valuetest;

TEST(TimeTrendFilter, RecordAndSetBits) {
  auto f = make<TTimeTrendFilter, ITimeTrendFilter>();
  FILETIME ft{};
  // Starts at 1 so the check for 0 proves that the getter writes its output even when it answers
  // S_FALSE.
  LONG v = 1;
  EXPECT_EQ(f->GetEndTime(&ft), S_FALSE);
  EXPECT_EQ(f->GetBeginTime(&ft), S_FALSE);
  EXPECT_EQ(f->GetFilterValue(&v), S_FALSE);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(streamed(f.get()), Bytes(32, 0));

  // The low half of the time comes first, then the high half, matching the order of the FILETIME
  // fields.
  ASSERT_EQ(f->SetEndTime(0x11223344, 0x01D10000), S_OK);
  ASSERT_EQ(f->SetBeginTime(0x55667788, 0x01D00000), S_OK);
  ASSERT_EQ(f->SetFilterValue(-2), S_OK);
  // Byte 0 is the mask: 3 means both ends are set. The end time is at offset 8, the begin time at
  // 16 and the value -2 at 24, each low byte first; the remaining bytes are zero. The filter value
  // has no bit in the mask.
  const Bytes record = {3,    0,    0,    0,    0,    0,    0,    0,    0x44, 0x33, 0x22,
                        0x11, 0x00, 0x00, 0xD1, 0x01, 0x88, 0x77, 0x66, 0x55, 0x00, 0x00,
                        0xD0, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0};
  EXPECT_EQ(streamed(f.get()), record);
  auto g = make<TTimeTrendFilter, ITimeTrendFilter>();
  ASSERT_EQ(readInto(g.get(), record), S_OK);
  EXPECT_EQ(streamed(g.get()), record);
  EXPECT_EQ(streamed(cloneOf<ITimeTrendFilter>(f.get()).get()), record);
  // One byte short of the 32-byte record. The read fails as a whole and the filter keeps its
  // earlier contents, as the next check shows.
  EXPECT_EQ(readInto(g.get(), Bytes(31, 0)), STG_E_READFAULT);
  EXPECT_EQ(streamed(g.get()), record);

  // Clear unsets both ends but keeps what was stored.
  ASSERT_EQ(f->Clear(), S_OK);
  EXPECT_EQ(f->GetBeginTime(&ft), S_FALSE);
  // The getter hands out the stored time even with S_FALSE, so callers must test the result and
  // not the output.
  EXPECT_EQ(ft.dwLowDateTime, 0x55667788u);
  // The value -2 survives Clear. Its S_OK depends on the value being nonzero, since a fresh filter
  // with 0 answers S_FALSE.
  EXPECT_EQ(f->GetFilterValue(&v), S_OK);
}

TEST(TimeTrendFilter, AssignCopiesWhatIsSet) {
  auto src = make<TTimeTrendFilter, ITimeTrendFilter>();
  src->SetBeginTime(100, 0);
  auto dst = make<TTimeTrendFilter, ITimeTrendFilter>();
  dst->SetEndTime(7, 0);
  dst->SetBeginTime(8, 0);
  dst->SetFilterValue(9);
  ASSERT_EQ(mbv(dst.get())->Assign(src.get()), S_OK);
  // The source's mask replaces the target's, so the end bit drops out although the source has no
  // end time to copy. Only the begin time, 100, is carried over.
  EXPECT_EQ(static_cast<TTimeTrendFilter*>(dst.get())->Mask(), TTimeTrendFilter::kBeginSet);
  FILETIME ft{};
  EXPECT_EQ(dst->GetEndTime(&ft), S_FALSE);
  EXPECT_EQ(ft.dwLowDateTime, 7u);  // stored, not set
  EXPECT_EQ(dst->GetBeginTime(&ft), S_OK);
  EXPECT_EQ(ft.dwLowDateTime, 100u);
  LONG v = 0;
  EXPECT_EQ(dst->GetFilterValue(&v), S_OK);  // a source value of 0 leaves this one
  EXPECT_EQ(v, 9);
  EXPECT_EQ(mbv(dst.get())->Assign(make<TEventLog_EnumEvents, IEventLog_EnumEvents>().get()), E_NOINTERFACE);
}

namespace {

Bytes wstr(std::u16string_view s) {
  Bytes b;
  qx::ByteWriter w(b);
  // The count includes the terminator. "z" becomes 2, 'z', 0, which is 4 + 2 + 2 = 8 bytes, and an
  // empty text takes 6.
  w.u32(static_cast<uint32_t>(s.size() + 1));
  for (char16_t c : s) w.u16(c);
  w.u16(0);
  return b;
}

}  // namespace

TEST(EventList, StreamSizeAndIndexes) {
  auto list = make<TEventLog_EnumEvents, IEventLog_EnumEvents>();
  // An empty list is just its 32-bit event count.
  EXPECT_EQ(streamed(list.get()), Bytes(4, 0));
  // Events are added and cleared through this second interface of the same object, while the list
  // interface is used for reading.
  qx::ComPtr<IEventLog_EnumEventsInit> init = list.query<IEventLog_EnumEventsInit>();
  ASSERT_TRUE(init);

  ASSERT_EQ(init->AddEvent(1, 2, 3, 4, 5, 6, nullptr, nullptr, nullptr, 7, nullptr), S_OK);
  const Bytes empty = streamed(list.get());
  // One event with empty texts is six 32-bit fields (24), four texts of 6 bytes (24) and the fifth
  // value (4), 52 in all after the 4-byte count.
  EXPECT_EQ(empty.size(), 4u + 52u);  // the size it reports is what it writes
  EXPECT_EQ(std::u16string(list->GetText1(0)), u"");
  EXPECT_EQ(std::u16string(list->GetSource(0)), u"");
  EXPECT_EQ(std::u16string(list->GetText4(0)), u"");

  ASSERT_EQ(init->AddEvent(0x89ABCDEF, 0x01D10000, -256, 2, 3, 4, u"first", u"src", u"", 5, u"z"), S_OK);
  Bytes b;
  qx::ByteWriter w(b);
  w.u32(2);
  w.u32(1), w.u32(2), w.i32(3), w.i32(4), w.i32(5), w.i32(6);
  // The fifth value sits between the third and fourth text, in the same order as the AddEvent
  // arguments. The null texts of the first event are written like empty ones.
  b = concat({b, wstr(u""), wstr(u""), wstr(u""), {7, 0, 0, 0}, wstr(u"")});
  Bytes second;
  qx::ByteWriter w2(second);
  w2.u32(0x89ABCDEF), w2.u32(0x01D10000), w2.i32(-256), w2.i32(2), w2.i32(3), w2.i32(4);
  const Bytes expected = concat({b, second, wstr(u"first"), wstr(u"src"), wstr(u""), {5, 0, 0, 0}, wstr(u"z")});
  EXPECT_EQ(streamed(list.get()), expected);

  EXPECT_EQ(list->GetCount(), 2u);
  // The two halves join as high × 2^32 + low, so 0x01D10000 and 0x89ABCDEF give this 64-bit time.
  EXPECT_EQ(list->GetTime(1), 0x01D1000089ABCDEFull);
  EXPECT_EQ(list->GetType(1), -256);
  EXPECT_EQ(list->GetValue5(1), 5);
  // Outside the list: zeros and empty texts, never a read past the records.
  EXPECT_EQ(list->GetTime(2), 0u);
  EXPECT_EQ(list->GetValue3(99), 0);
  EXPECT_EQ(std::u16string(list->GetText3(2)), u"");
  EXPECT_EQ(std::u16string(list->GetSource(0xFFFFFFFF)), u"");

  auto back = make<TEventLog_EnumEvents, IEventLog_EnumEvents>();
  ASSERT_EQ(readInto(back.get(), expected), S_OK);
  EXPECT_EQ(streamed(back.get()), expected);
  EXPECT_EQ(std::u16string(back->GetText1(1)), u"first");

  // Damaged streams are reported and the list stays as it was.
  const Bytes cut(expected.begin(), expected.end() - 3);
  EXPECT_EQ(readInto(back.get(), cut), STG_E_READFAULT);
  // Claims 0x7FFFFFFF events with no bytes behind the count. This is reported as invalid data, not
  // as a short read.
  EXPECT_EQ(readInto(back.get(), {0xFF, 0xFF, 0xFF, 0x7F}), RPC_E_INVALID_DATA);
  // One event with its 24 bytes of fixed fields intact, then a first text claiming 0xFFFFFFFF
  // units with 20 bytes left.
  const Bytes hugeText = concat({{1, 0, 0, 0}, Bytes(24, 0), {0xFF, 0xFF, 0xFF, 0xFF}, Bytes(20, 0)});
  EXPECT_EQ(readInto(back.get(), hugeText), RPC_E_INVALID_DATA);
  // Three failed reads in a row have not replaced the two events loaded earlier.
  EXPECT_EQ(back->GetCount(), 2u);
  EXPECT_EQ(std::u16string(back->GetSource(1)), u"src");

  ASSERT_EQ(init->Clear(), S_OK);
  EXPECT_EQ(list->GetCount(), 0u);
}

TEST(EventList, CloneAndAssignCopyEveryEvent) {
  auto a = make<TEventLog_EnumEvents, IEventLog_EnumEvents>();
  auto init = a.query<IEventLog_EnumEventsInit>();
  init->AddEvent(1, 0, 1, 0, 0, 0, u"one", u"s1", nullptr, 0, nullptr);
  init->AddEvent(2, 0, 2, 0, 0, 0, u"two", u"s2", nullptr, 0, nullptr);
  auto c = cloneOf<IEventLog_EnumEvents>(a.get());
  // Emptying the original after cloning shows that the clone owns its events and texts.
  init->Clear();
  EXPECT_EQ(c->GetCount(), 2u);
  EXPECT_EQ(std::u16string(c->GetText1(1)), u"two");

  auto d = make<TEventLog_EnumEvents, IEventLog_EnumEvents>();
  // Gives the target an event of its own, so a count of 2 after Assign proves replacement;
  // appending would give 3.
  d.query<IEventLog_EnumEventsInit>()->AddEvent(9, 0, 9, 0, 0, 0, u"old", nullptr, nullptr, 0, nullptr);
  ASSERT_EQ(mbv(d.get())->Assign(c.get()), S_OK);
  EXPECT_EQ(d->GetCount(), 2u);
  EXPECT_EQ(std::u16string(d->GetSource(0)), u"s1");
  EXPECT_EQ(d->GetTime(1), 2u);
  EXPECT_EQ(mbv(d.get())->Assign(d.get()), S_OK);  // itself: unchanged
  EXPECT_EQ(d->GetCount(), 2u);
  EXPECT_EQ(mbv(d.get())->Assign(make<TTimeTrendFilter, ITimeTrendFilter>().get()), E_NOINTERFACE);
  EXPECT_EQ(d->GetCount(), 2u);
}

// The classes are served by the component and travel by value.
TEST(ScalarsAndArraysComponent, CreatedByClassAndCopiedAcrossAMarshal) {
  const std::string lib = std::filesystem::canonical(qx::test::componentPath("qxdatcls")).string();
  // Registration has to come first, because CoCreateInstance finds the component through its
  // registered class ids.
  ASSERT_EQ(qx::test::runRegsvr({"-s", lib}), 0);

  for (const CLSID* clsid : {&CLSID_GuidScalar, &CLSID_ObjidScalar, &CLSID_TimeScalar, &CLSID_GuidArray,
                             &CLSID_ObjidArray, &CLSID_SyncArray, &CLSID_TimeArray, &CLSID_FloatTrend,
                             &CLSID_ArrayMapping, &CLSID_TimeTrendFilter, &CLSID_EventLog_EnumEvents}) {
    qx::ComPtr<IMarshaledObject> obj;
    // A failed class is recorded without ending the test, so the loop still tries the rest. The
    // null check below keeps such a failure from being dereferenced.
    EXPECT_EQ(CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMarshaledObject, obj.put_void()), S_OK);
    if (obj) {
      EXPECT_EQ(*obj->GetClassId(), *clsid);
    }
  }

  qx::ComPtr<IFloatTrend> trend;
  ASSERT_EQ(CoCreateInstance(CLSID_FloatTrend, nullptr, CLSCTX_INPROC_SERVER, IID_IFloatTrend, trend.put_void()), S_OK);
  trend->Add(1.5f, 10, 1);
  trend->Add(2.5f, 20, 2);
  qx::ComPtr<IStream> stm = qx::test::streamOf({});
  ASSERT_EQ(CoMarshalInterface(stm.get(), IID_IFloatTrend, trend.get(), MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL), S_OK);
  LARGE_INTEGER zero{};
  // Marshalling leaves the stream position behind the data it wrote. Without the rewind,
  // unmarshalling would start reading at the end.
  stm->Seek(zero, STREAM_SEEK_SET, nullptr);
  qx::ComPtr<IFloatTrend> copy;
  ASSERT_EQ(CoUnmarshalInterface(stm.get(), IID_IFloatTrend, copy.put_void()), S_OK);
  // Standard marshalling within one apartment would give back the original pointer. A different
  // one shows that the object was rebuilt from its contents.
  EXPECT_NE(copy.get(), trend.get());
  ASSERT_EQ(copy->GetCount(), 2u);
  EXPECT_EQ(copy->Values()[1], 2.5f);
  EXPECT_EQ(copy->Times()[1], 20);
}
