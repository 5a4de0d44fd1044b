// The scalars: their streams byte for byte, Clone and Assign, refused reads, and the time
// scalar's conversions and text forms.
#include <gtest/gtest.h>

#include <string>

#include "qx/com.h"
#include "qx/datefmt.h"
#include "qx/oleauto.h"
#include "qx/text.h"
#include "scalars/scalars.h"
#include "valuetest.h"

using namespace valuetest;

namespace {

// All sixteen bytes differ, so a swapped or shifted byte shows in the stream. The first three
// fields go out low byte first, 0x11223344 as 44 33 22 11, while the last eight bytes keep their
// order.
const GUID kGuid = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01}};
const Bytes kGuidBytes = {0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x88, 0x77,
                          0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01};

// Takes over the text that Format allocates and frees it with CoTaskMemFree once it is copied. The
// length starts at 99 so that a call that leaves it alone is noticed; nLength counts the closing
// zero, so a lone space gives 2.
std::u16string formatted(ITimeScalar* t, DWORD flags) {
  WSTRING_tag out{99, nullptr};
  EXPECT_EQ(t->Format(flags, &out), S_OK);
  std::u16string s(out.pszText ? out.pszText : u"");
  EXPECT_EQ(out.nLength, s.size() + 1);
  CoTaskMemFree(out.pszText);
  return s;
}

}  // namespace

// An OBJID is a 16-byte GUID and a 4-byte offset, hence 20 bytes; the array mapping is three
// 32-bit values, hence 12.
TEST(Scalars, NewObjectsStreamZeroValuesOfTheirSize) {
  EXPECT_EQ(streamed(make<TTimeScalar, ITimeScalar>().get()), Bytes(8, 0));
  EXPECT_EQ(streamed(make<TGuidScalar, IGuidScalar>().get()), Bytes(16, 0));
  EXPECT_EQ(streamed(make<TObjidScalar, IObjidScalar>().get()), Bytes(20, 0));
  EXPECT_EQ(streamed(make<TArrayMapping, IArrayMapping>().get()), Bytes(12, 0));
}

TEST(Scalars, ValuesStreamByteForByteAndReadBack) {
  auto t = make<TTimeScalar, ITimeScalar>();
  ASSERT_EQ(t->SetValue(0x01D1000000000000ull), S_OK);
  EXPECT_EQ(streamed(t.get()), (Bytes{0, 0, 0, 0, 0, 0, 0xD1, 0x01}));
  auto t2 = make<TTimeScalar, ITimeScalar>();
  ASSERT_EQ(readInto(t2.get(), {1, 2, 3, 4, 5, 6, 7, 8}), S_OK);
  EXPECT_EQ(t2->GetValue(), 0x0807060504030201ull);

  auto g = make<TGuidScalar, IGuidScalar>();
  ASSERT_EQ(g->SetValue(&kGuid), S_OK);
  EXPECT_EQ(streamed(g.get()), kGuidBytes);

  auto o = make<TObjidScalar, IObjidScalar>();
  const OBJID id{kGuid, 0xA1B2C3D4};
  ASSERT_EQ(o->SetValue(&id), S_OK);
  EXPECT_EQ(streamed(o.get()), concat({kGuidBytes, {0xD4, 0xC3, 0xB2, 0xA1}}));
  auto o2 = make<TObjidScalar, IObjidScalar>();
  ASSERT_EQ(readInto(o2.get(), streamed(o.get())), S_OK);
  EXPECT_EQ(o2->GetValue()->guid, kGuid);
  EXPECT_EQ(o2->GetValue()->offset, 0xA1B2C3D4u);

  auto m = make<TArrayMapping, IArrayMapping>();
  *m->GetPtr() = {1, 0x02030405, 0xFFFFFFFF};
  EXPECT_EQ(streamed(m.get()), (Bytes{1, 0, 0, 0, 5, 4, 3, 2, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(Scalars, ShortStreamIsReportedAndKeepsTheValue) {
  auto t = make<TTimeScalar, ITimeScalar>();
  t->SetValue(42);
  EXPECT_EQ(readInto(t.get(), {1, 2, 3}), STG_E_READFAULT);
  EXPECT_EQ(t->GetValue(), 42u);

  auto o = make<TObjidScalar, IObjidScalar>();
  const OBJID id{kGuid, 7};
  o->SetValue(&id);
  // One byte short of 20: the GUID part is complete and only the offset is cut, yet the read must
  // fail as a whole.
  EXPECT_EQ(readInto(o.get(), Bytes(19, 0xEE)), STG_E_READFAULT);
  EXPECT_EQ(o->GetValue()->offset, 7u);

  auto m = make<TArrayMapping, IArrayMapping>();
  m->GetPtr()->value1 = 5;
  // The first four zero bytes would turn value1 into 0 if members were stored as they arrive, so
  // the 5 that remains shows that nothing is stored before the whole record is read.
  EXPECT_EQ(readInto(m.get(), Bytes(11, 0)), STG_E_READFAULT);
  EXPECT_EQ(m->GetPtr()->value1, 5u);
}

TEST(Scalars, CloneAndAssignCopyTheValueAndRefuseOtherKinds) {
  auto m = make<TArrayMapping, IArrayMapping>();
  *m->GetPtr() = {7, 8, 9};
  auto mc = cloneOf<IArrayMapping>(m.get());
  EXPECT_NE(mc.get(), m.get());
  // value2 is the third member in the order of initialization, so it holds 9 and not 8.
  EXPECT_EQ(mc->GetPtr()->value2, 9u);
  auto m2 = make<TArrayMapping, IArrayMapping>();
  EXPECT_EQ(mbv(m2.get())->Assign(m.get()), S_OK);
  EXPECT_EQ(streamed(m2.get()), streamed(m.get()));

  auto t = make<TTimeScalar, ITimeScalar>();
  t->SetValue(123456789);
  EXPECT_EQ(cloneOf<ITimeScalar>(t.get())->GetValue(), 123456789u);
  auto t2 = make<TTimeScalar, ITimeScalar>();
  EXPECT_EQ(mbv(t2.get())->Assign(t.get()), S_OK);
  EXPECT_EQ(t2->GetValue(), 123456789u);

  auto g = make<TGuidScalar, IGuidScalar>();
  g->SetValue(&kGuid);
  auto o = make<TObjidScalar, IObjidScalar>();
  // An OBJID contains a GUID, but the kinds are told apart by interface and not by layout, so
  // neither direction is accepted and the target keeps its value.
  EXPECT_EQ(mbv(g.get())->Assign(o.get()), E_NOINTERFACE);
  EXPECT_EQ(*g->GetValue(), kGuid);
  EXPECT_EQ(mbv(o.get())->Assign(g.get()), E_NOINTERFACE);
  EXPECT_EQ(mbv(t.get())->Assign(m.get()), E_NOINTERFACE);
  EXPECT_EQ(t->GetValue(), 123456789u);
  auto g2 = make<TGuidScalar, IGuidScalar>();
  EXPECT_EQ(mbv(g2.get())->Assign(g.get()), S_OK);
  EXPECT_EQ(*g2->GetValue(), kGuid);
}

TEST(TimeScalar, SystemTimeConversions) {
  auto t = make<TTimeScalar, ITimeScalar>();
  // The weekday is given as 0, Sunday, which the conversion to a FILETIME ignores. On the way back
  // it is worked out from the date, so it comes out as 6.
  const SYSTEMTIME in{2001, 2, 0, 3, 4, 5, 6, 7};
  ASSERT_EQ(t->FromSystemTime(&in), S_OK);
  FILETIME ft{};
  ASSERT_TRUE(SystemTimeToFileTime(&in, &ft));
  EXPECT_EQ(t->GetValue(), qx::fileTimeToU64(ft));
  SYSTEMTIME out{}, out2{};
  ASSERT_EQ(t->ToSystemTime(&out), S_OK);
  ASSERT_EQ(t->ToSystemTime2(&out2), S_OK);
  EXPECT_EQ(out.wYear, 2001);
  EXPECT_EQ(out.wDayOfWeek, 6);  // Saturday
  EXPECT_EQ(out.wMilliseconds, 7);
  EXPECT_EQ(out2.wSecond, out.wSecond);

  // A value without a calendar date is an error, not success, and the output is not touched.
  t->SetValue(0x8000000000000000ull);
  SYSTEMTIME keep{1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(t->ToSystemTime(&keep), E_INVALIDARG);
  EXPECT_EQ(t->ToSystemTime2(&keep), E_INVALIDARG);
  EXPECT_EQ(keep.wYear, 1);
  const SYSTEMTIME bad{2001, 13, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(t->FromSystemTime(&bad), E_INVALIDARG);
  EXPECT_EQ(t->GetValue(), 0x8000000000000000ull);

  EXPECT_EQ(t->ReservedTimeCall(5), E_NOTIMPL);
  EXPECT_EQ(t->GetValue(), 0x8000000000000000ull);

  FILETIME before{}, after{};
  // The clock moves between calls, so SetNow can't be compared with one exact value; it has to lie
  // between a reading taken just before and one taken just after.
  GetSystemTimeAsFileTime(&before);
  ASSERT_EQ(t->SetNow(), S_OK);
  GetSystemTimeAsFileTime(&after);
  EXPECT_GE(t->GetValue(), qx::fileTimeToU64(before));
  EXPECT_LE(t->GetValue(), qx::fileTimeToU64(after));
}

TEST(TimeScalar, FormatFollowsTheFlagsInThePinnedLocale) {
  ASSERT_TRUE(qx::setUserDefaultLocale(1033));
  auto t = make<TTimeScalar, ITimeScalar>();
  const SYSTEMTIME st{2001, 2, 0, 3, 4, 5, 6, 7};
  ASSERT_EQ(t->FromSystemTime(&st), S_OK);
  struct Case {
    DWORD flags;
    const char16_t* text;
  };
  // The space between date and time stays even when a half is left out: 0x011 drops both and
  // leaves only the space, 0x081 ends with it and 0x018 begins with it. With 0x100 the time comes
  // first, so in 0x110 the space follows the time. Rows with 0x008 carry the milliseconds, as
  // 0x002 against 0x00A shows.
  const Case cases[] = {
      {0x011, u" "},
      {0x028, u"2/3/2001 04-05-06.007"},
      {0x128, u"04-05-06.007 2/3/2001"},
      {0x000, u"2/3/2001 4:05:06 AM"},
      {0x002, u"2/3/2001 4:05 AM"},
      {0x00A, u"2/3/2001 4:05 AM.007"},
      {0x00C, u"2/3/2001 4:05:06 AM.007"},
      {0x081, u"Saturday, February 3, 2001 "},
      {0x0C1, u"2/3/2001 "},
      {0x110, u"4:05:06 AM "},
      {0x018, u" 04-05-06.007"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(formatted(t.get(), c.flags), c.text);
    WSTRING_tag out{};
    ASSERT_EQ(t->Format2(c.flags, &out), S_OK);
    EXPECT_EQ(std::u16string(out.pszText), c.text);
    CoTaskMemFree(out.pszText);
  }

  ASSERT_TRUE(qx::setUserDefaultLocale(1049));
  EXPECT_EQ(formatted(t.get(), 0x080), u"3 февраля 2001 г. 4:05:06");

  // A value without a calendar date gives an error and no text.
  t->SetValue(0xFFFFFFFFFFFFFFFFull);
  // The length starts at 5 to show that a failed call resets it, so the caller isn't left with a
  // length that has no text behind it.
  WSTRING_tag out{5, nullptr};
  EXPECT_EQ(t->Format(0, &out), E_INVALIDARG);
  EXPECT_EQ(out.nLength, 0u);
  EXPECT_EQ(out.pszText, nullptr);
}
