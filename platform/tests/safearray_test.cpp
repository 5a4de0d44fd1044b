/*
 * Exercises the SAFEARRAY calls on arrays of numbers, strings, interfaces and variants. Each test
 * creates an array, goes through its elements by index or through pvData, and destroys it.
 * Ownership is the common thread: the array holds its own copies or references, and what a caller
 * reads out must be released by the caller. CountedUnknown makes the references visible, while
 * strings are compared by address and content.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "oleauto_fakes.h"
#include "qxplatform.h"

using qx::test::CountedUnknown;

// Interface arrays carry FADF_HAVEIID in place of FADF_HAVEVARTYPE, yet SafeArrayGetVartype must
// still answer for them, as the loop checks for each kind.
TEST(SafeArray, CreateSetsFeaturesAndKeepsTheElementType) {
  struct Kind {
    VARTYPE vt;
    ULONG size;
    USHORT features;
  };
  const Kind kinds[] = {
      {VT_UI1, 1, FADF_HAVEVARTYPE},
      {VT_I2, 2, FADF_HAVEVARTYPE},
      {VT_BOOL, 2, FADF_HAVEVARTYPE},
      {VT_I4, 4, FADF_HAVEVARTYPE},
      {VT_R8, 8, FADF_HAVEVARTYPE},
      {VT_CY, 8, FADF_HAVEVARTYPE},
      {VT_BSTR, sizeof(BSTR), FADF_BSTR | FADF_HAVEVARTYPE},
      {VT_VARIANT, sizeof(VARIANT), FADF_VARIANT | FADF_HAVEVARTYPE},
      {VT_UNKNOWN, sizeof(void*), FADF_UNKNOWN | FADF_HAVEIID},
      {VT_DISPATCH, sizeof(void*), FADF_DISPATCH | FADF_HAVEIID},
  };
  for (const Kind& k : kinds) {
    SAFEARRAY* psa = SafeArrayCreateVector(k.vt, 0, 3);
    ASSERT_NE(psa, nullptr) << k.vt;
    EXPECT_EQ(psa->fFeatures, k.features) << k.vt;
    EXPECT_EQ(SafeArrayGetElemsize(psa), k.size) << k.vt;
    EXPECT_EQ(SafeArrayGetDim(psa), 1u);
    VARTYPE vt = 0;
    EXPECT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
    EXPECT_EQ(vt, k.vt);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
  }
  // A valid bound, so the null results below come from the element type, the dimension count or
  // the missing bounds.
  SAFEARRAYBOUND b{1, 0};
  EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, &b), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_NULL, 1, &b), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &b), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);
  // 2^31 × 2^31 elements of 8 bytes make 2^65 bytes, which wraps to 0 in 64 bits. Without an
  // overflow check the array would look tiny and be created.
  SAFEARRAYBOUND huge[2] = {{0x80000000u, 0}, {0x80000000u, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_R8, 2, huge), nullptr);

  // An empty vector with lower bound 0 still hands out its data.
  SAFEARRAY* empty = SafeArrayCreateVector(VT_UI1, 0, 0);
  ASSERT_NE(empty, nullptr);
  LONG lb = -1, ub = -1;
  EXPECT_EQ(SafeArrayGetLBound(empty, 1, &lb), S_OK);
  // The upper bound is lower bound + count - 1, so an empty vector starting at 0 ends at -1.
  EXPECT_EQ(SafeArrayGetUBound(empty, 1, &ub), S_OK);
  EXPECT_EQ(lb, 0);
  EXPECT_EQ(ub, -1);
  void* data = nullptr;
  EXPECT_EQ(SafeArrayAccessData(empty, &data), S_OK);
  EXPECT_NE(data, nullptr);
  SafeArrayUnaccessData(empty);
  SafeArrayDestroy(empty);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArray, BoundsAreStoredLastDimensionFirstAndIndicesGoFirstDimensionFirst) {
  // Two rows (-1..0) by three columns (10..12).
  SAFEARRAYBOUND bounds[2] = {{2, -1}, {3, 10}};
  SAFEARRAY* psa = SafeArrayCreate(VT_I4, 2, bounds);
  ASSERT_NE(psa, nullptr);
  EXPECT_EQ(psa->rgsabound[0].cElements, 3u);  // the last dimension
  EXPECT_EQ(psa->rgsabound[0].lLbound, 10);
  EXPECT_EQ(psa->rgsabound[1].cElements, 2u);  // the first dimension
  EXPECT_EQ(psa->rgsabound[1].lLbound, -1);

  LONG v = 0;
  EXPECT_EQ(SafeArrayGetLBound(psa, 1, &v), S_OK);
  EXPECT_EQ(v, -1);
  EXPECT_EQ(SafeArrayGetUBound(psa, 1, &v), S_OK);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(SafeArrayGetLBound(psa, 2, &v), S_OK);
  EXPECT_EQ(v, 10);
  EXPECT_EQ(SafeArrayGetUBound(psa, 2, &v), S_OK);
  EXPECT_EQ(v, 12);
  EXPECT_EQ(SafeArrayGetLBound(psa, 0, &v), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(psa, 3, &v), DISP_E_BADINDEX);

  // The first index varies fastest: element (i, j) is at (i - lb1) + (j - lb2) * rows.
  for (LONG j = 10; j <= 12; ++j)
    for (LONG i = -1; i <= 0; ++i) {
      LONG idx[2] = {i, j};
      // Gives each cell its own value that tells its indices: (-1, 10) holds -90 and (0, 10) holds
      // 10. Read straight from memory, these come first and second, which shows the order of
      // storage.
      LONG value = i * 100 + j;
      ASSERT_EQ(SafeArrayPutElement(psa, idx, &value), S_OK);
    }
  const auto* data = static_cast<const LONG*>(psa->pvData);
  const LONG expected[6] = {-90, 10, -89, 11, -88, 12};
  EXPECT_EQ(std::memcmp(data, expected, sizeof expected), 0);

  LONG idx[2] = {0, 11};
  void* p = nullptr;
  ASSERT_EQ(SafeArrayPtrOfIndex(psa, idx, &p), S_OK);
  // Element (0, 11) is at (0 + 1) + (11 - 10) * 2 = 3, where the expected list has 11.
  EXPECT_EQ(p, data + 3);
  LONG got = 0;
  ASSERT_EQ(SafeArrayGetElement(psa, idx, &got), S_OK);
  EXPECT_EQ(got, 11);

  // Each pair steps just outside one bound: the first index below and above, then the second below
  // and above. Checking the flat offset alone would miss some of these, as (1, 10) would land on
  // the cell of (-1, 11).
  for (auto bad : {std::pair<LONG, LONG>{-2, 10}, {1, 10}, {0, 9}, {0, 13}}) {
    LONG b[2] = {bad.first, bad.second};
    EXPECT_EQ(SafeArrayGetElement(psa, b, &got), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayPutElement(psa, b, &got), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayPtrOfIndex(psa, b, &p), DISP_E_BADINDEX);
  }
  SafeArrayDestroy(psa);
}

// Locks are counted, and SafeArrayAccessData takes one just as SafeArrayLock does, so both must be
// undone before the array can be destroyed or resized. A refused destroy leaves the array intact,
// and an unlock beyond zero is an error rather than a wrap of the counter.
TEST(SafeArray, LocksBlockDestroyAndRedim) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, 0, 2);
  EXPECT_EQ(SafeArrayUnlock(psa), E_UNEXPECTED);
  ASSERT_EQ(SafeArrayLock(psa), S_OK);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
  EXPECT_EQ(psa->cLocks, 2u);
  EXPECT_EQ(data, psa->pvData);
  EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
  SAFEARRAYBOUND nb{5, 0};
  EXPECT_EQ(SafeArrayRedim(psa, &nb), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
  EXPECT_EQ(SafeArrayUnlock(psa), S_OK);
  EXPECT_EQ(SafeArrayUnlock(psa), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, ElementsAreCopiedInAndOut) {
  SAFEARRAY* strings = SafeArrayCreateVector(VT_BSTR, 1, 2);
  // Three bytes are not a whole number of UTF-16 units, so a copy that counted characters instead
  // of bytes would lose the last one.
  BSTR s = SysAllocStringByteLen("odd", 3);
  LONG i = 1;
  // For strings and interfaces the value itself is passed, not its address as for numbers and
  // variants. The array stores a copy, so s is still the caller's to free.
  ASSERT_EQ(SafeArrayPutElement(strings, &i, s), S_OK);
  BSTR* slots = static_cast<BSTR*>(strings->pvData);
  EXPECT_NE(slots[0], s);
  EXPECT_EQ(SysStringByteLen(slots[0]), 3u);
  SysFreeString(s);
  BSTR out = nullptr;
  ASSERT_EQ(SafeArrayGetElement(strings, &i, &out), S_OK);
  EXPECT_NE(out, slots[0]);
  // Comparing four bytes takes in the zero that must follow the three bytes of data.
  EXPECT_EQ(std::memcmp(out, "odd", 4), 0);
  SysFreeString(out);
  i = 2;
  ASSERT_EQ(SafeArrayGetElement(strings, &i, &out), S_OK);  // never set: null
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(SafeArrayDestroy(strings), S_OK);

  // The objects start with one reference, which belongs to the test. Storing one adds a reference,
  // reading it out adds another for the caller, and replacing it or destroying the array gives the
  // stored one back.
  CountedUnknown a, b;
  SAFEARRAY* objs = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
  i = 0;
  ASSERT_EQ(SafeArrayPutElement(objs, &i, &a), S_OK);
  EXPECT_EQ(a.refs, 2u);
  ASSERT_EQ(SafeArrayPutElement(objs, &i, &b), S_OK);  // replaces: a released
  EXPECT_EQ(a.refs, 1u);
  EXPECT_EQ(b.refs, 2u);
  IUnknown* got = nullptr;
  ASSERT_EQ(SafeArrayGetElement(objs, &i, &got), S_OK);
  EXPECT_EQ(got, &b);
  EXPECT_EQ(b.refs, 3u);
  got->Release();
  SafeArrayDestroy(objs);
  EXPECT_EQ(b.refs, 1u);

  SAFEARRAY* vars = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"in a variant");
  ASSERT_EQ(SafeArrayPutElement(vars, &i, &v), S_OK);
  // Clearing the source frees its string, so the read that follows can succeed only if the array
  // made its own copy.
  VariantClear(&v);
  ASSERT_EQ(SafeArrayGetElement(vars, &i, &v), S_OK);
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(v.bstrVal), u"in a variant");
  VariantClear(&v);
  SafeArrayDestroy(vars);
}

TEST(SafeArray, CopyIsDeep) {
  CountedUnknown obj;
  SAFEARRAYBOUND bounds[2] = {{2, 1}, {2, 0}};
  SAFEARRAY* src = SafeArrayCreate(VT_VARIANT, 2, bounds);
  LONG idx[2] = {2, 1};
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  // v borrows the object without adding a reference, so its fields can be overwritten below
  // without VariantClear; clearing it here would drop a reference the test still owns.
  v.punkVal = &obj;
  SafeArrayPutElement(src, idx, &v);
  LONG idx2[2] = {1, 0};
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"s");
  SafeArrayPutElement(src, idx2, &v);
  VariantClear(&v);

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(src, &copy), S_OK);
  // One reference for the test, one for the source array and one for the copy. Destroying the
  // arrays one after the other brings the count to 2 and then 1.
  EXPECT_EQ(obj.refs, 3u);
  EXPECT_EQ(copy->cDims, 2u);
  EXPECT_EQ(copy->fFeatures, src->fFeatures);
  EXPECT_EQ(std::memcmp(copy->rgsabound, src->rgsabound, 2 * sizeof(SAFEARRAYBOUND)), 0);
  VARTYPE vt = 0;
  EXPECT_EQ(SafeArrayGetVartype(copy, &vt), S_OK);
  EXPECT_EQ(vt, VT_VARIANT);
  ASSERT_EQ(SafeArrayGetElement(copy, idx2, &v), S_OK);
  EXPECT_EQ(std::u16string(v.bstrVal), u"s");
  VariantClear(&v);
  SafeArrayDestroy(src);
  EXPECT_EQ(obj.refs, 2u);
  SafeArrayDestroy(copy);
  EXPECT_EQ(obj.refs, 1u);

  // Starts from a pointer that is not null, so the check proves that copying a null array writes
  // null to the result.
  SAFEARRAY* none = reinterpret_cast<SAFEARRAY*>(1);
  EXPECT_EQ(SafeArrayCopy(nullptr, &none), S_OK);
  EXPECT_EQ(none, nullptr);
}

// Resizing keeps the elements by position, not by index: "a" is at index 0 at first and at index 5
// once the lower bound moves to 5, but stays in slot 0.
TEST(SafeArray, RedimChangesTheLastDimension) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 3);
  for (LONG i = 0; i < 3; ++i) {
    BSTR s = SysAllocString(i == 0 ? u"a" : i == 1 ? u"b" : u"c");
    SafeArrayPutElement(psa, &i, s);
    SysFreeString(s);
  }
  SAFEARRAYBOUND shrink{1, 5};
  ASSERT_EQ(SafeArrayRedim(psa, &shrink), S_OK);  // "b" and "c" freed (ASan checks)
  LONG lb = 0, ub = 0;
  SafeArrayGetLBound(psa, 1, &lb);
  SafeArrayGetUBound(psa, 1, &ub);
  EXPECT_EQ(lb, 5);
  EXPECT_EQ(ub, 5);
  SAFEARRAYBOUND grow{4, 5};
  ASSERT_EQ(SafeArrayRedim(psa, &grow), S_OK);
  BSTR* slots = static_cast<BSTR*>(psa->pvData);
  EXPECT_EQ(std::u16string(slots[0]), u"a");
  // Slots gained by growing must be null, because SafeArrayDestroy frees what they hold; the old
  // "b" and "c" must not reappear.
  for (int i = 1; i < 4; ++i) EXPECT_EQ(slots[i], nullptr);
  SafeArrayDestroy(psa);

  // In two dimensions the last one grows: existing columns keep their place.
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {1, 0}};
  SAFEARRAY* m = SafeArrayCreate(VT_I2, 2, bounds);
  // With two rows, element (1, 0) is at offset 1 + 0 * 2 = 1 whatever the number of columns, so
  // adding columns only extends the data at its end.
  LONG idx[2] = {1, 0};
  SHORT seven = 7;
  SafeArrayPutElement(m, idx, &seven);
  SAFEARRAYBOUND more{3, 0};
  ASSERT_EQ(SafeArrayRedim(m, &more), S_OK);
  SHORT got = 0;
  ASSERT_EQ(SafeArrayGetElement(m, idx, &got), S_OK);
  EXPECT_EQ(got, 7);
  LONG last[2] = {1, 2};
  ASSERT_EQ(SafeArrayGetElement(m, last, &got), S_OK);
  // got held 7 from the read before, so a 0 shows that the new column was zeroed and really read.
  EXPECT_EQ(got, 0);
  LONG ubound = 0;
  SafeArrayGetUBound(m, 2, &ubound);
  EXPECT_EQ(ubound, 2);
  SafeArrayDestroy(m);
}
