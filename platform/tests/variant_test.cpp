/*
 * Checks how VARIANT values are freed, copied and dereferenced, with ownership made visible
 * through reference counts, pointer inequality and result codes. Each test reuses one or two
 * variants from step to step, so what an earlier step leaves in them is the starting state of the
 * next. A CountedUnknown on the stack starts with one reference of its own, and every count
 * expected above 1 comes from a variant or array element holding it.
 */
#include <gtest/gtest.h>

#include "oleauto_fakes.h"
#include "qxplatform.h"

using qx::test::CountedUnknown;

TEST(Variant, ClearFreesOwnedValuesAndRejectsUnknownTypes) {
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(VariantClear(&v), S_OK);

  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"text");  // freed by the clear (ASan would report a leak)
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);

  CountedUnknown obj;
  v.vt = VT_UNKNOWN;
  v.punkVal = &obj;
  // Gives the variant a reference of its own: the count goes from 1 to 2 here, and the clear
  // brings it back to 1.
  obj.AddRef();
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(obj.refs, 1u);

  v.vt = VT_ARRAY | VT_BSTR;
  v.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
  // The vector has lower bound 0 and two elements, so index 1 is the last one; element 0 is never
  // set, and the clear must cope with that too.
  LONG i = 1;
  BSTR put = SysAllocString(u"element");
  ASSERT_EQ(SafeArrayPutElement(v.parray, &i, put), S_OK);  // the array keeps its own copy
  SysFreeString(put);
  EXPECT_EQ(VariantClear(&v), S_OK);

  // A locked array cannot be destroyed, so the variant stays as it was.
  v.vt = VT_ARRAY | VT_I4;
  v.parray = SafeArrayCreateVector(VT_I4, 0, 1);
  SafeArrayLock(v.parray);
  EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(v.vt, VT_ARRAY | VT_I4);
  SafeArrayUnlock(v.parray);
  EXPECT_EQ(VariantClear(&v), S_OK);

  // By-reference variants own nothing.
  BSTR owned = SysAllocString(u"mine");
  v.vt = VT_BSTR | VT_BYREF;
  v.pbstrVal = &owned;
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(std::u16string(owned), u"mine");
  SysFreeString(owned);

  // Only the type changes in this loop. The union still holds the address of a string pointer
  // already freed, so each type must be rejected without following it.
  for (VARTYPE bad : {VARTYPE(0x7F), VARTYPE(VT_VARIANT), VARTYPE(VT_EMPTY | VT_BYREF), VARTYPE(VT_I4 | VT_VECTOR),
                      VARTYPE(VT_NULL | VT_ARRAY), VARTYPE(VT_RECORD)}) {
    v.vt = bad;
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE) << bad;
  }
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(Variant, CopyIsDeep) {
  VARIANT src, dst;
  VariantInit(&src);
  VariantInit(&dst);

  src.vt = VT_BSTR;
  // Three bytes are not a whole number of UTF-16 units, so a copy that counted characters would
  // lose the last byte.
  src.bstrVal = SysAllocStringByteLen("abc", 3);
  dst.vt = VT_BSTR;
  dst.bstrVal = SysAllocString(u"old");  // replaced and freed by the copy
  ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
  EXPECT_NE(dst.bstrVal, src.bstrVal);
  EXPECT_EQ(SysStringByteLen(dst.bstrVal), 3u);
  // Four bytes are compared: the three of the text and the zero that follows them.
  EXPECT_EQ(std::memcmp(dst.bstrVal, "abc", 4), 0);
  EXPECT_EQ(VariantCopy(&src, &src), S_OK);  // self-copy keeps the value
  EXPECT_EQ(SysStringByteLen(src.bstrVal), 3u);
  VariantClear(&src);

  CountedUnknown obj;
  src.vt = VT_DISPATCH;  // the test object stands in for a dispatch object: only IUnknown is used
  // src borrows the object without AddRef, so it is later overwritten, not cleared; a clear would
  // take the count from 1 to 0.
  src.punkVal = &obj;
  ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
  EXPECT_EQ(obj.refs, 2u);
  VariantClear(&dst);
  EXPECT_EQ(obj.refs, 1u);

  src.vt = VT_ARRAY | VT_VARIANT;
  src.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  VARIANT elem;
  VariantInit(&elem);
  elem.vt = VT_UNKNOWN;
  elem.punkVal = &obj;
  LONG i = 0;
  // The array element takes its own reference (1 to 2) while elem only borrows. The deep copy adds
  // a third, and the two clears below give both back.
  ASSERT_EQ(SafeArrayPutElement(src.parray, &i, &elem), S_OK);
  EXPECT_EQ(obj.refs, 2u);
  ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
  EXPECT_NE(dst.parray, src.parray);
  EXPECT_EQ(obj.refs, 3u);
  VariantClear(&dst);
  VariantClear(&src);
  EXPECT_EQ(obj.refs, 1u);

  // The copy must fail before it touches dst, whose type is checked afterwards.
  src.vt = 0x7F;
  dst.vt = VT_I4;
  EXPECT_EQ(VariantCopy(&dst, &src), DISP_E_BADVARTYPE);
  EXPECT_EQ(dst.vt, VT_I4);
}

TEST(Variant, CopyIndDereferences) {
  VARIANT dst;
  VariantInit(&dst);
  VARIANT ref;
  VariantInit(&ref);

  double d = 2.5;
  ref.vt = VT_R8 | VT_BYREF;
  ref.pdblVal = &d;
  ASSERT_EQ(VariantCopyInd(&dst, &ref), S_OK);
  EXPECT_EQ(dst.vt, VT_R8);
  EXPECT_EQ(dst.dblVal, 2.5);

  BSTR s = SysAllocString(u"by ref");
  ref.vt = VT_BSTR | VT_BYREF;
  ref.pbstrVal = &s;
  ASSERT_EQ(VariantCopyInd(&dst, &ref), S_OK);
  EXPECT_EQ(dst.vt, VT_BSTR);
  EXPECT_NE(dst.bstrVal, s);
  EXPECT_EQ(std::u16string(dst.bstrVal), u"by ref");
  VariantClear(&dst);

  // In place: the reference is replaced by a copy of the value, the referenced string survives.
  ASSERT_EQ(VariantCopyInd(&ref, &ref), S_OK);
  EXPECT_EQ(ref.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(ref.bstrVal), u"by ref");
  // Frees only the copy now held in ref; s is still a separate string and is freed on its own.
  VariantClear(&ref);
  SysFreeString(s);

  VARIANT inner;
  VariantInit(&inner);
  inner.vt = VT_I2;
  inner.iVal = -7;
  ref.vt = VT_VARIANT | VT_BYREF;
  ref.pvarVal = &inner;
  // Both levels are resolved: dst gets the inner type VT_I2, not VT_VARIANT.
  ASSERT_EQ(VariantCopyInd(&dst, &ref), S_OK);
  EXPECT_EQ(dst.vt, VT_I2);
  EXPECT_EQ(dst.iVal, -7);

  SAFEARRAY* arr = SafeArrayCreateVector(VT_UI1, 0, 3);
  ref.vt = VT_ARRAY | VT_UI1 | VT_BYREF;
  ref.pparray = &arr;
  ASSERT_EQ(VariantCopyInd(&dst, &ref), S_OK);
  EXPECT_EQ(dst.vt, VT_ARRAY | VT_UI1);
  EXPECT_NE(dst.parray, arr);
  EXPECT_EQ(dst.parray->rgsabound[0].cElements, 3u);
  VariantClear(&dst);
  SafeArrayDestroy(arr);

  ref.vt = VT_I4 | VT_BYREF;
  ref.plVal = nullptr;
  EXPECT_EQ(VariantCopyInd(&dst, &ref), E_INVALIDARG);
}
