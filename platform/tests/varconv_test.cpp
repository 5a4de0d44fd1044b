/*
 * Checks VariantChangeType and VariantChangeTypeEx, mainly through a table of conversions. Each
 * row holds a source value, a target type, flags and the expected result; the parameterized test
 * builds real VARIANTs from it, converts, and compares either the new value or the untouched
 * destination. The tests after the table cover what a row cannot express: conversion in place,
 * sources held by reference, arrays and interface pointers. Those are mostly about ownership, that
 * is, who frees a string, an array or a reference, and that a failure changes nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "oleauto_fakes.h"
#include "qxplatform.h"

namespace {

// A value of the conversion table: the type and whichever field that type uses.
struct Val {
  VARTYPE vt = VT_EMPTY;
  int64_t i = 0;  // signed integers, BOOL, CY (scaled)
  uint64_t u = 0;
  double d = 0;   // R4, R8, DATE
  std::u16string s;
};

// The values follow the field order of Val: vt, i, u, d, s. The rows also use this for VT_ERROR
// and for the undefined type 0x7F, which have no helper of their own.
Val I(VARTYPE vt, int64_t v) { return Val{vt, v, 0, 0, {}}; }
Val U(VARTYPE vt, uint64_t v) { return Val{vt, 0, v, 0, {}}; }
// Serves VT_DATE too, where the whole part counts days from 1899-12-30 and the fraction is the
// time of day. The fraction runs forward even for negative dates: -1.25 is day -1 plus a quarter
// of a day, 1899-12-29 06:00.
Val D(VARTYPE vt, double v) { return Val{vt, 0, 0, v, {}}; }
Val S(std::u16string v) { return Val{VT_BSTR, 0, 0, 0, std::move(v)}; }
// Takes the amount already multiplied by 10,000, so Cy(12345) stands for 1.2345. In the table, the
// text "1.00005" is 10000.5 units and goes to the even 10000, while "1.00015" is 10001.5 and goes
// to 10002.
Val Cy(int64_t scaled) { return I(VT_CY, scaled); }
// True is -1, all bits set, because the table test compares the stored bits and 1 would not match.
Val Bool(bool b) { return I(VT_BOOL, b ? -1 : 0); }
Val Empty() { return Val{}; }
Val Null() { return Val{VT_NULL, 0, 0, 0, {}}; }

// Builds the VARIANT a row describes, for sources and expected values alike. A VT_BSTR result owns
// a newly allocated string, so the caller has to pass it to VariantClear. Types without a case,
// such as VT_EMPTY, VT_NULL or 0x7F, get only their vt, which is how the rows with bad types reach
// the converter.
VARIANT make(const Val& v) {
  VARIANT r;
  VariantInit(&r);
  r.vt = v.vt;
  switch (v.vt) {
    case VT_I1: r.cVal = static_cast<CHAR>(v.i); break;
    case VT_I2: r.iVal = static_cast<SHORT>(v.i); break;
    case VT_I4: r.lVal = static_cast<LONG>(v.i); break;
    case VT_INT: r.intVal = static_cast<INT>(v.i); break;
    case VT_I8: r.llVal = v.i; break;
    case VT_UI1: r.bVal = static_cast<BYTE>(v.u); break;
    case VT_UI2: r.uiVal = static_cast<USHORT>(v.u); break;
    case VT_UI4: r.ulVal = static_cast<ULONG>(v.u); break;
    case VT_UINT: r.uintVal = static_cast<UINT>(v.u); break;
    case VT_UI8: r.ullVal = v.u; break;
    case VT_BOOL: r.boolVal = static_cast<VARIANT_BOOL>(v.i); break;
    case VT_CY: r.cyVal.int64 = v.i; break;
    // Narrowing here gives the expected value the same float bits as a converted one: 0.1 as a
    // double would not match.
    case VT_R4: r.fltVal = static_cast<float>(v.d); break;
    case VT_R8: r.dblVal = v.d; break;
    case VT_DATE: r.date = v.d; break;
    case VT_ERROR: r.scode = static_cast<SCODE>(v.i); break;
    // Passing the length makes an empty text an allocated string of length 0 and not a null
    // pointer.
    case VT_BSTR: r.bstrVal = SysAllocStringLen(v.s.data(), static_cast<UINT>(v.s.size())); break;
    default: break;
  }
  return r;
}

// Text for failure messages only; no check depends on it. Types without a case, among them EMPTY,
// NULL and references, show just their number.
std::string describe(const VARIANT& r) {
  switch (r.vt) {
    case VT_I1: return "I1 " + std::to_string(r.cVal);
    case VT_I2: return "I2 " + std::to_string(r.iVal);
    case VT_I4: return "I4 " + std::to_string(r.lVal);
    case VT_INT: return "INT " + std::to_string(r.intVal);
    case VT_I8: return "I8 " + std::to_string(r.llVal);
    case VT_UI1: return "UI1 " + std::to_string(r.bVal);
    case VT_UI2: return "UI2 " + std::to_string(r.uiVal);
    case VT_UI4: return "UI4 " + std::to_string(r.ulVal);
    case VT_UINT: return "UINT " + std::to_string(r.uintVal);
    case VT_UI8: return "UI8 " + std::to_string(r.ullVal);
    case VT_BOOL: return "BOOL " + std::to_string(r.boolVal);
    // Shows the scaled integer, so 1.2345 reads as "CY 12345".
    case VT_CY: return "CY " + std::to_string(r.cyVal.int64);
    case VT_R4: return "R4 " + std::to_string(r.fltVal);
    // std::to_string prints six decimals, so two doubles that differ only further down look the
    // same in a message although the comparison failed.
    case VT_R8: return "R8 " + std::to_string(r.dblVal);
    case VT_DATE: return "DATE " + std::to_string(r.date);
    case VT_BSTR: return "BSTR \"" + qx::toUtf8(std::u16string_view(r.bstrVal, SysStringLen(r.bstrVal))) + "\"";
    default: return "vt " + std::to_string(r.vt);
  }
}

// One row of the table. The flags go to the call unchanged; VARIANT_ALPHABOOL, for instance, turns
// the text for true from "-1" into "True".
struct Case {
  Val from;
  VARTYPE to;
  USHORT flags;
  HRESULT hr;
  Val want;  // checked when hr is S_OK
};

// Takes the target type from the expected value, so the two cannot disagree within a row.
Case ok(Val from, Val want, USHORT flags = 0) { return Case{from, want.vt, flags, S_OK, want}; }
// The expected value stays EMPTY and is not looked at, since after a failure the test checks the
// old destination instead.
Case fails(Val from, VARTYPE to, HRESULT hr) { return Case{from, to, 0, hr, Val{}}; }

// Every ordered comparison with NaN is false, so a range check that only asks whether a value is
// too small or too large would let it through. The row that uses it expects an overflow.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Some rows sit right at an edge. 255.5 rounds to 256 and overflows VT_UI1, whereas -0.5 rounds to
// 0 and fits, and -0.6 rounds to -1 and fails. The text "2.500000000000000000001" must give 3: the
// nearest double is 2.5, which would round to 2, so integers cannot be read from text by way of a
// double. 1e400 is an overflow, but 1e-400 quietly becomes 0. 3.5e38 fits a double and exceeds the
// largest float, so it fails only for VT_R4.
const Case kCases[] = {
    // Floating point to integers: half to even, range checked after rounding.
    ok(D(VT_R8, 2.5), I(VT_I4, 2)),
    ok(D(VT_R8, 3.5), I(VT_I4, 4)),
    ok(D(VT_R8, -2.5), I(VT_I4, -2)),
    ok(D(VT_R8, -3.5), I(VT_I2, -4)),
    ok(D(VT_R4, 2.6), U(VT_UI1, 3)),
    ok(D(VT_R8, 255.4), U(VT_UI1, 255)),
    fails(D(VT_R8, 255.5), VT_UI1, DISP_E_OVERFLOW),
    ok(D(VT_R8, -0.5), U(VT_UI1, 0)),
    fails(D(VT_R8, -0.6), VT_UI1, DISP_E_OVERFLOW),
    ok(D(VT_R8, 2147483647.4), I(VT_I4, 2147483647)),
    fails(D(VT_R8, 2147483648.0), VT_INT, DISP_E_OVERFLOW),
    fails(D(VT_R8, kNaN), VT_I4, DISP_E_OVERFLOW),
    ok(D(VT_R8, 1e19), U(VT_UI8, 10000000000000000000ull)),
    fails(D(VT_R8, 2e19), VT_UI8, DISP_E_OVERFLOW),
    ok(D(VT_DATE, 2.75), I(VT_I4, 3)),
    // Integer ranges.
    fails(I(VT_I4, -1), VT_UI4, DISP_E_OVERFLOW),
    fails(I(VT_I4, -1), VT_UINT, DISP_E_OVERFLOW),
    ok(I(VT_I4, 65535), U(VT_UI2, 65535)),
    fails(I(VT_I4, 32768), VT_I2, DISP_E_OVERFLOW),
    ok(I(VT_I4, -128), I(VT_I1, -128)),
    fails(I(VT_I2, -129), VT_I1, DISP_E_OVERFLOW),
    fails(U(VT_UI8, UINT64_MAX), VT_I8, DISP_E_OVERFLOW),
    ok(I(VT_I8, INT64_MAX), U(VT_UI8, uint64_t(INT64_MAX))),
    ok(U(VT_UI8, UINT64_MAX), D(VT_R8, 18446744073709551616.0)),
    ok(U(VT_UINT, 4000000000u), I(VT_I8, 4000000000)),
    // Booleans: true is -1; text "True"/"False" in any case, or a number.
    ok(Bool(true), I(VT_I4, -1)),
    ok(I(VT_I4, 5), Bool(true)),
    ok(D(VT_R8, 0.0), Bool(false)),
    ok(Cy(1), Bool(true)),
    ok(Bool(true), S(u"-1")),
    ok(Bool(false), S(u"0")),
    ok(Bool(true), S(u"True"), VARIANT_ALPHABOOL),
    ok(Bool(false), S(u"False"), VARIANT_ALPHABOOL),
    ok(S(u" TRUE "), Bool(true)),
    ok(S(u"false"), Bool(false)),
    ok(S(u"0"), Bool(false)),
    ok(S(u"2.5"), Bool(true)),
    ok(S(u"-1"), Bool(true)),
    fails(S(u"yes"), VT_BOOL, DISP_E_TYPEMISMATCH),
    fails(S(u"True"), VT_I4, DISP_E_TYPEMISMATCH),
    // Text to numbers, C locale, spaces around allowed.
    ok(S(u" 42 "), I(VT_I4, 42)),
    ok(S(u"+7"), I(VT_I2, 7)),
    ok(S(u"-2.5"), I(VT_I4, -2)),
    ok(S(u"1.5"), I(VT_I4, 2)),
    ok(S(u"0.5"), I(VT_I4, 0)),
    ok(S(u"2.500000000000000000001"), I(VT_I4, 3)),
    ok(S(u"1e3"), I(VT_I2, 1000)),
    ok(S(u"12.5E-1"), I(VT_I4, 1)),
    ok(S(u"9223372036854775807"), I(VT_I8, INT64_MAX)),
    ok(S(u"18446744073709551615"), U(VT_UI8, UINT64_MAX)),
    fails(S(u"-9223372036854775809"), VT_I8, DISP_E_OVERFLOW),
    fails(S(u"40000"), VT_I2, DISP_E_OVERFLOW),
    fails(S(u"1e400"), VT_I4, DISP_E_OVERFLOW),
    fails(S(u"12abc"), VT_I4, DISP_E_TYPEMISMATCH),
    fails(S(u""), VT_I4, DISP_E_TYPEMISMATCH),
    fails(S(u"   "), VT_R8, DISP_E_TYPEMISMATCH),
    fails(S(u"1,5"), VT_R8, DISP_E_TYPEMISMATCH),
    fails(S(u"1 5"), VT_R8, DISP_E_TYPEMISMATCH),
    fails(S(u"inf"), VT_R8, DISP_E_TYPEMISMATCH),
    fails(S(u"1e"), VT_R8, DISP_E_TYPEMISMATCH),
    fails(S(u"."), VT_R8, DISP_E_TYPEMISMATCH),
    ok(S(u"1.5"), D(VT_R8, 1.5)),
    ok(S(u" -1.25E+2 "), D(VT_R8, -125.0)),
    ok(S(u".5"), D(VT_R8, 0.5)),
    ok(S(u"0.1"), D(VT_R4, double(0.1f))),
    fails(S(u"1e400"), VT_R8, DISP_E_OVERFLOW),
    fails(S(u"3.5e38"), VT_R4, DISP_E_OVERFLOW),
    ok(S(u"1e-400"), D(VT_R8, 0.0)),
    // Numbers to text: R8 with 15 significant digits, R4 with 7.
    ok(D(VT_R8, 0.1), S(u"0.1")),
    ok(D(VT_R8, 1.0 / 3), S(u"0.333333333333333")),
    ok(D(VT_R8, -2.5), S(u"-2.5")),
    ok(D(VT_R8, 100.0), S(u"100")),
    ok(D(VT_R8, 1e20), S(u"1E+20")),
    ok(D(VT_R8, 1e-5), S(u"1E-05")),
    ok(D(VT_R8, 0.0001), S(u"0.0001")),
    ok(D(VT_R8, 123456789012345.0), S(u"123456789012345")),
    ok(D(VT_R8, 1234567890123456.0), S(u"1.23456789012346E+15")),
    ok(D(VT_R4, 0.1), S(u"0.1")),
    ok(D(VT_R4, 1234567.0), S(u"1234567")),
    ok(D(VT_R4, 16777216.0), S(u"1.677722E+07")),
    ok(I(VT_I8, INT64_MIN), S(u"-9223372036854775808")),
    ok(U(VT_UI8, UINT64_MAX), S(u"18446744073709551615")),
    ok(I(VT_I1, -5), S(u"-5")),
    // Currency: scaled by 10,000; from floating point half to even, from text exactly.
    ok(D(VT_R8, 2.00005), Cy(20000)),
    ok(D(VT_R8, 0.00025), Cy(2)),
    ok(D(VT_R8, -1.5), Cy(-15000)),
    ok(S(u"1.00005"), Cy(10000)),
    ok(S(u"1.00015"), Cy(10002)),
    ok(S(u"-1.00005"), Cy(-10000)),
    ok(S(u"0.000051"), Cy(1)),
    ok(S(u"922337203685477.5807"), Cy(INT64_MAX)),
    fails(S(u"922337203685477.5808"), VT_CY, DISP_E_OVERFLOW),
    fails(I(VT_I8, INT64_MAX), VT_CY, DISP_E_OVERFLOW),
    ok(I(VT_I4, 5), Cy(50000)),
    ok(Cy(25000), I(VT_I4, 2)),
    ok(Cy(35000), I(VT_I4, 4)),
    ok(Cy(-25000), I(VT_I4, -2)),
    ok(Cy(-25001), I(VT_I4, -3)),
    ok(Cy(12345), D(VT_R8, 1.2345)),
    ok(Cy(12345), S(u"1.2345")),
    ok(Cy(10000), S(u"1")),
    ok(Cy(-5000), S(u"-0.5")),
    ok(Cy(-15000), S(u"-1.5")),
    // Dates: numbers are the day count; text is "YYYY-MM-DD[ HH:MM[:SS]]".
    ok(D(VT_R8, 2.25), D(VT_DATE, 2.25)),
    ok(D(VT_DATE, 2.75), D(VT_R8, 2.75)),
    ok(D(VT_DATE, 2.25), S(u"1900-01-01 06:00:00")),
    ok(D(VT_DATE, 2.0), S(u"1900-01-01")),
    ok(D(VT_DATE, -1.25), S(u"1899-12-29 06:00:00")),
    ok(D(VT_DATE, 0.0), S(u"1899-12-30")),
    ok(S(u"1900-01-01 06:00:00"), D(VT_DATE, 2.25)),
    ok(S(u" 1899-12-29 06:00 "), D(VT_DATE, -1.25)),
    ok(S(u"1900-01-01T18:00:00"), D(VT_DATE, 2.75)),
    ok(S(u"1899-12-30"), D(VT_DATE, 0.0)),
    fails(S(u"2023-02-29"), VT_DATE, DISP_E_TYPEMISMATCH),
    fails(S(u"2024-01-01 24:00"), VT_DATE, DISP_E_TYPEMISMATCH),
    fails(S(u"yesterday"), VT_DATE, DISP_E_TYPEMISMATCH),
    fails(D(VT_R8, 1e7), VT_DATE, DISP_E_OVERFLOW),
    fails(D(VT_DATE, 3e6), VT_BSTR, DISP_E_OVERFLOW),
    // EMPTY and NULL.
    ok(Empty(), I(VT_I4, 0)),
    ok(Empty(), S(u"")),
    ok(Empty(), D(VT_R8, 0.0)),
    ok(Empty(), Bool(false)),
    ok(Empty(), Cy(0)),
    ok(Empty(), Null()),
    ok(Null(), Null()),
    ok(Null(), Empty()),
    ok(I(VT_I4, 3), Empty()),
    fails(Null(), VT_I4, DISP_E_TYPEMISMATCH),
    fails(Null(), VT_BSTR, DISP_E_TYPEMISMATCH),
    fails(Null(), VT_BOOL, DISP_E_TYPEMISMATCH),
    fails(I(VT_I4, 3), VT_NULL, DISP_E_TYPEMISMATCH),
    // Impossible pairs and bad types.
    fails(I(VT_ERROR, 5), VT_I4, DISP_E_TYPEMISMATCH),
    fails(I(VT_I4, 5), VT_ERROR, DISP_E_TYPEMISMATCH),
    fails(Empty(), VT_UNKNOWN, DISP_E_TYPEMISMATCH),
    fails(I(VT_I4, 5), VT_DISPATCH, DISP_E_TYPEMISMATCH),
    fails(I(VT_I4, 5), VT_ARRAY | VT_I4, DISP_E_TYPEMISMATCH),
    fails(I(VT_I4, 5), 0x7F, DISP_E_BADVARTYPE),
    fails(I(VT_I4, 5), VT_VARIANT, DISP_E_BADVARTYPE),
    fails(I(0x7F, 5), VT_I4, DISP_E_BADVARTYPE),
};

// Needs no state of its own; it only ties the row type to the parameterized test.
class ChangeType : public ::testing::TestWithParam<Case> {};

TEST_P(ChangeType, Converts) {
  const Case& c = GetParam();
  VARIANT src = make(c.from);
  VARIANT dst;
  VariantInit(&dst);
  // A known value in the destination lets the failure branch tell an untouched VARIANT from one
  // that was cleared or half written.
  dst.vt = VT_I2;
  dst.iVal = 99;  // must survive a failure untouched
  HRESULT hr = VariantChangeType(&dst, &src, c.flags, c.to);
  // Stops the test on a wrong result, because the checks below choose their branch by it and would
  // only add misleading failures.
  ASSERT_EQ(hr, c.hr) << describe(src) << " -> vt " << c.to << " gave " << describe(dst);
  if (FAILED(hr)) {
    EXPECT_EQ(dst.vt, VT_I2);
    EXPECT_EQ(dst.iVal, 99);
  } else {
    // The expected value goes through the same builder as the source, so both sides share the same
    // casts and layout.
    VARIANT want = make(c.want);
    ASSERT_EQ(dst.vt, want.vt) << describe(dst);
    if (want.vt == VT_BSTR) {
      // Strings are compared by content, since the two VARIANTs hold different pointers. Using the
      // stored length also catches characters after an embedded zero.
      EXPECT_EQ(std::u16string(dst.bstrVal, SysStringLen(dst.bstrVal)), c.want.s) << describe(dst);
    } else {
      // Compares all eight bytes of the value, even for a type that fills only one or two, so the
      // unused bytes have to agree as well. For doubles this is stricter than ==: -0.0 would not
      // pass for 0.0.
      EXPECT_EQ(std::memcmp(&dst.llVal, &want.llVal, sizeof(dst.llVal)), 0)
          << describe(src) << " gave " << describe(dst) << ", want " << describe(want);
    }
    VariantClear(&want);
  }
  VariantClear(&dst);
  VariantClear(&src);
}

// Each row becomes a test of its own, named by its position: Table/ChangeType.Converts/0 is the
// first. A row inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, ChangeType, ::testing::ValuesIn(kCases));

}  // namespace

TEST(VariantChangeType, InPlaceReplacesTheSourceAndFailureKeepsIt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u" 12 ");
  // Source and destination are the same VARIANT, so the text has to be read before it is freed and
  // overwritten.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);  // the string is freed (ASan checks)
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 12);
  // The variant with a locale id gives the same plain digits; the new string belongs to v and is
  // freed at the end.
  ASSERT_EQ(VariantChangeTypeEx(&v, &v, 1049, 0, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string(v.bstrVal), u"12");

  VARIANT bad;
  VariantInit(&bad);
  bad.vt = VT_BSTR;
  bad.bstrVal = SysAllocString(u"twelve");
  // After the failure the VARIANT still owns its string, which the next lines read and
  // VariantClear then frees once.
  EXPECT_EQ(VariantChangeType(&bad, &bad, 0, VT_I4), DISP_E_TYPEMISMATCH);
  ASSERT_EQ(bad.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(bad.bstrVal), u"twelve");
  VariantClear(&bad);
  VariantClear(&v);
}

TEST(VariantChangeType, ByRefSourcesAreDereferenced) {
  VARIANT ref, dst;
  VariantInit(&ref);
  VariantInit(&dst);
  LONG l = 7;
  ref.vt = VT_I4 | VT_BYREF;
  // The VARIANT only points at the local variable and owns nothing.
  ref.plVal = &l;
  ASSERT_EQ(VariantChangeType(&dst, &ref, 0, VT_R8), S_OK);
  EXPECT_EQ(dst.vt, VT_R8);
  EXPECT_EQ(dst.dblVal, 7.0);

  VARIANT inner;
  VariantInit(&inner);
  inner.vt = VT_BSTR;
  inner.bstrVal = SysAllocString(u"3.5");
  // Two steps lead to the value here: the reference to inner, then the string inside it. "3.5"
  // lies halfway and rounds to the even 4.
  ref.vt = VT_VARIANT | VT_BYREF;
  ref.pvarVal = &inner;
  ASSERT_EQ(VariantChangeType(&ref, &ref, 0, VT_I2), S_OK);  // in place on a reference
  EXPECT_EQ(ref.vt, VT_I2);
  EXPECT_EQ(ref.iVal, 4);
  EXPECT_EQ(std::u16string(inner.bstrVal), u"3.5");  // the referenced value is not touched
  // inner is cleared separately, because ref only pointed at it and the conversion replaced that
  // pointer with a number.
  VariantClear(&inner);

  // dst holds 7.0, which would convert to VT_I4 without trouble; it is the VT_BYREF flag in the
  // target type that is refused.
  EXPECT_EQ(VariantChangeType(&dst, &dst, 0, VT_I4 | VT_BYREF), DISP_E_TYPEMISMATCH);
}

TEST(VariantChangeType, ArraysConvertOnlyToTheirOwnType) {
  VARIANT a, dst;
  VariantInit(&a);
  VariantInit(&dst);
  a.vt = VT_ARRAY | VT_UI1;
  a.parray = SafeArrayCreateVector(VT_UI1, 0, 4);
  ASSERT_EQ(VariantChangeType(&dst, &a, 0, VT_ARRAY | VT_UI1), S_OK);
  // The result has to be a copy: each VARIANT destroys its own array below, and a shared one would
  // be destroyed twice.
  EXPECT_NE(dst.parray, a.parray);
  EXPECT_EQ(dst.parray->rgsabound[0].cElements, 4u);
  // The element type must match too. Bytes are not widened to VT_I4, although a single VT_UI1
  // value could be.
  EXPECT_EQ(VariantChangeType(&dst, &a, 0, VT_ARRAY | VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VariantChangeType(&dst, &a, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
  VariantClear(&dst);
  VariantClear(&a);
}

namespace {

// Answers IID_IDispatch with itself (only the IUnknown part is ever called here).
class DispatchLike : public qx::test::CountedUnknown {
 public:
  // Hands out itself for IID_IDispatch with a reference added for the caller, as COM requires, and
  // counts the request. Other ids go to the base class.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IDispatch) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      ++dispatchQueries;
      return S_OK;
    }
    return CountedUnknown::QueryInterface(riid, ppv);
  }
  int dispatchQueries = 0;
};

}  // namespace

TEST(VariantChangeType, InterfacesGoThroughQueryInterface) {
  DispatchLike obj;
  VARIANT u, dst;
  VariantInit(&u);
  VariantInit(&dst);
  u.vt = VT_UNKNOWN;
  // The pointer is stored without AddRef, so u merely borrows the object. That is why u is never
  // cleared: doing so would release a reference it does not hold.
  u.punkVal = &obj;
  ASSERT_EQ(VariantChangeType(&dst, &u, 0, VT_DISPATCH), S_OK);
  EXPECT_EQ(dst.vt, VT_DISPATCH);
  EXPECT_EQ(obj.dispatchQueries, 1);
  // One reference is the object's own and one belongs to dst.
  EXPECT_EQ(obj.refs, 2u);
  // Converting in place takes a new reference and drops the old one, so the count stays at 2. A
  // missed release would show as 3.
  ASSERT_EQ(VariantChangeType(&dst, &dst, 0, VT_UNKNOWN), S_OK);
  EXPECT_EQ(dst.vt, VT_UNKNOWN);
  EXPECT_EQ(obj.refs, 2u);
  EXPECT_EQ(VariantChangeType(&dst, &u, 0, VT_I4), DISP_E_TYPEMISMATCH);
  VariantClear(&dst);
  EXPECT_EQ(obj.refs, 1u);

  qx::test::CountedUnknown plain;
  u.punkVal = &plain;
  // The refusal of QueryInterface comes back as it is, not as a type mismatch, and the count of 1
  // below shows that no reference was left behind.
  EXPECT_EQ(VariantChangeType(&dst, &u, 0, VT_DISPATCH), E_NOINTERFACE);
  EXPECT_EQ(plain.refs, 1u);
}
