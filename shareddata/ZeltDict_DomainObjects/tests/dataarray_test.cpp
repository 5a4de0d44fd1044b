// DataArray: sample kinds and conversions, mean removal, refusals, flags, stream form and the
// combined dispatcher.
#include <cmath>

#include "dictb_support.h"

namespace zdo::test {
namespace {

// Helpers that read a DataArray back as plain vectors, so that a test can compare whole results at
// once. They return values, and gtest's ASSERT macros need a void function, which is why they use
// EXPECT.
class DataArrayTest : public DictObjects {
 protected:
  qx::ComPtr<IZeltDict_DataArrayRaw> fresh() { return make<IZeltDict_DataArrayRaw>(CLSID_DataArray); }

  // expected is the result code wanted from get_AsFloat. When no array comes back the vector is
  // empty; otherwise the samples are copied, so the result outlives the released array.
  static std::vector<float> floats(IZeltDict_DataArray* a, bool removeDc, HRESULT expected = S_OK) {
    qx::ComPtr<IDispatch> d;
    EXPECT_EQ(a->get_AsFloat(removeDc ? VARIANT_TRUE : VARIANT_FALSE, d.put()), expected);
    if (!d) return {};
    qx::ComPtr<IFloatArray> f;
    EXPECT_EQ(d->QueryInterface(IID_IFloatArray, f.put_void()), S_OK);
    return std::vector<float>(f->Ary(), f->Ary() + f->GetCount());
  }
  // For data stored by SetData, whose integer form is an IWordArray. 32-bit data needs ints
  // instead, as the array then has another interface.
  static std::vector<USHORT> words(IZeltDict_DataArray* a, bool removeDc, HRESULT expected = S_OK) {
    qx::ComPtr<IDispatch> d;
    EXPECT_EQ(a->get_AsInt(removeDc ? VARIANT_TRUE : VARIANT_FALSE, d.put()), expected);
    if (!d) return {};
    qx::ComPtr<IWordArray> w;
    EXPECT_EQ(d->QueryInterface(IID_IWordArray, w.put_void()), S_OK);
    return std::vector<USHORT>(w->Ary(), w->Ary() + w->GetCount());
  }
  // The counterpart of words for data stored by SetDataUInt32, whose integer form is an IIntArray.
  static std::vector<ULONG> ints(IZeltDict_DataArray* a, bool removeDc, HRESULT expected = S_OK) {
    qx::ComPtr<IDispatch> d;
    EXPECT_EQ(a->get_AsInt(removeDc ? VARIANT_TRUE : VARIANT_FALSE, d.put()), expected);
    if (!d) return {};
    qx::ComPtr<IIntArray> w;
    EXPECT_EQ(d->QueryInterface(IID_IIntArray, w.put_void()), S_OK);
    return std::vector<ULONG>(w->Ary(), w->Ary() + w->GetCount());
  }
  // Takes the getter as a member pointer. Getters of the base IZeltDict_ModFlags, such as
  // get_Changed, fit too, because a pointer to a base member converts to one of the derived
  // interface.
  static bool flag(IZeltDict_DataArray* a, HRESULT (IZeltDict_DataArray_ModFlags::*get)(VARIANT_BOOL*)) {
    qx::ComPtr<IZeltDict_DataArray_ModFlags> f;
    EXPECT_EQ(a->QueryInterface(IID_IZeltDict_DataArray_ModFlags, f.put_void()), S_OK);
    VARIANT_BOOL v = 0;
    EXPECT_EQ((f.get()->*get)(&v), S_OK);
    return v != 0;
  }
};

// Before any data is set, reading samples gives E_POINTER, while a null out pointer gives
// E_INVALIDARG, so a caller can tell the two apart. A of 1 and B of 0 leave values unscaled, and
// the default attributes object does not count as a change.
TEST_F(DataArrayTest, FreshObject) {
  auto a = fresh();
  IDispatch* d = nullptr;
  EXPECT_EQ(a->get_AsFloat(VARIANT_FALSE, &d), E_POINTER);
  EXPECT_EQ(a->get_AsInt(VARIANT_FALSE, &d), E_POINTER);
  EXPECT_EQ(a->get_AsFloat(VARIANT_FALSE, nullptr), E_INVALIDARG);
  FLOAT v = 0;
  EXPECT_EQ(a->get_A(&v), S_OK);
  EXPECT_EQ(v, 1.0f);
  EXPECT_EQ(a->get_B(&v), S_OK);
  EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(a->get_A(nullptr), E_INVALIDARG);
  EXPECT_FALSE(flag(a.get(), &IZeltDict_ModFlags::get_Changed));
  qx::ComPtr<IDispatch> attributes;
  ASSERT_EQ(a->get_Attributes(attributes.put()), S_OK);
  qx::ComPtr<IZeltDict_DataAttributes> typed;
  EXPECT_EQ(attributes->QueryInterface(IID_IZeltDict_DataAttributes, typed.put_void()), S_OK);
  // One identity: the native and automation interfaces are the same pointer.
  qx::ComPtr<IZeltDict_DataArray> automation;
  ASSERT_EQ(a->QueryInterface(IID_IZeltDict_DataArray, automation.put_void()), S_OK);
  EXPECT_EQ(static_cast<IZeltDict_DataArray*>(a.get()), automation.get());
}

// One object is reused for all kinds, so each setter must also replace the kind and the samples
// left by the one before.
TEST_F(DataArrayTest, SampleKindsConvertWithScaleAndOffset) {
  auto a = fresh();
  const USHORT u16[] = {0, 2, 65535};
  ASSERT_EQ(a->SetData(0.5f, 10.0f, 3, u16), S_OK);
  // Each value is A * x + B: 0.5 * 2 + 10 = 11 and 0.5 * 65535 + 10 = 32777.5. AsInt below returns
  // the raw words without scale or offset.
  EXPECT_EQ(floats(a.get(), false), (std::vector<float>{10.0f, 11.0f, 32777.5f}));
  EXPECT_EQ(words(a.get(), false), (std::vector<USHORT>{0, 2, 65535}));

  const SHORT i16[] = {-2, 2};
  ASSERT_EQ(a->SetDataInt16(1.0f, 0.0f, 2, i16), S_OK);
  EXPECT_EQ(floats(a.get(), false), (std::vector<float>{-2.0f, 2.0f}));
  IDispatch* none = nullptr;
  // Signed samples have no integer form: both the 16-bit and the 32-bit signed kind answer
  // E_NOINTERFACE, though their float form works.
  EXPECT_EQ(a->get_AsInt(VARIANT_FALSE, &none), E_NOINTERFACE);

  const LONG i32[] = {-5, 7};
  ASSERT_EQ(a->SetDataInt32(2.0f, 1.0f, 2, i32), S_OK);
  EXPECT_EQ(floats(a.get(), false), (std::vector<float>{-9.0f, 15.0f}));
  EXPECT_EQ(a->get_AsInt(VARIANT_FALSE, &none), E_NOINTERFACE);

  // Chosen above the signed 32-bit limit of 2147483647; read as signed it would turn into
  // -294967296. 4e9 is exact in a float, so plain equality is fine.
  const ULONG u32[] = {4000000000u, 1};
  ASSERT_EQ(a->SetDataUInt32(1.0f, 0.0f, 2, u32), S_OK);
  EXPECT_EQ(floats(a.get(), false), (std::vector<float>{4e9f, 1.0f}));  // taken as unsigned
  EXPECT_EQ(ints(a.get(), false), (std::vector<ULONG>{4000000000u, 1}));

  // Leaves A = 2 and B = 5 behind on purpose. The float samples that follow must come back
  // unscaled, and A must still read 2 afterwards.
  ASSERT_EQ(a->SetData(2.0f, 5.0f, 1, u16 + 1), S_OK);
  const FLOAT f[] = {0.25f, -3.0f};
  ASSERT_EQ(a->SetDataFloat(2, f), S_OK);
  EXPECT_EQ(floats(a.get(), false), (std::vector<float>{0.25f, -3.0f}));  // A and B not applied
  FLOAT scale = 0;
  EXPECT_EQ(a->get_A(&scale), S_OK);
  EXPECT_EQ(scale, 2.0f);
}

// Mean removal works on the copy that is returned. Integer results are rounded by adding 0.5 and
// truncating, then stored as two's complement bits in the unsigned array.
TEST_F(DataArrayTest, MeanRemoval) {
  auto a = fresh();
  const USHORT ramp[] = {1, 2, 3, 6};
  // The sum is 12 over 4 samples, so the mean is 3.
  ASSERT_EQ(a->SetData(1.0f, 0.0f, 4, ramp), S_OK);
  EXPECT_EQ(floats(a.get(), true), (std::vector<float>{-2.0f, -1.0f, 0.0f, 3.0f}));
  // The stored data stays as it was.
  EXPECT_EQ(words(a.get(), false), (std::vector<USHORT>{1, 2, 3, 6}));

  // Words 10 and 20: -4.5 + 0.5 truncates to -4 (the pattern 65532), 5.5 to 5. The result says
  // that an element holds a negative value (S_FALSE).
  const USHORT pair[] = {10, 20};
  // The mean is 15 and the differences are -5 and 5. Truncation goes toward zero, so the added
  // half lifts -5 to -4 but leaves 5 as it is; the two sides are not symmetric.
  ASSERT_EQ(a->SetData(1.0f, 0.0f, 2, pair), S_OK);
  EXPECT_EQ(words(a.get(), true, S_FALSE), (std::vector<USHORT>{65532, 5}));
  const USHORT flat[] = {7, 7};
  // Every difference is 0, so nothing is negative and the result is S_OK.
  ASSERT_EQ(a->SetData(1.0f, 0.0f, 2, flat), S_OK);
  EXPECT_EQ(words(a.get(), true, S_OK), (std::vector<USHORT>{0, 0}));
  // Differences beyond the signed range are held at its limit, never wrapped into the other sign.
  const USHORT extremes[] = {0, 65535};
  // The mean is 32767.5. The low end gives -32767.5 + 0.5 = -32767, which is 0x8001 and still in
  // range; the high end gives 32768, one too many, and is held at 0x7FFF.
  ASSERT_EQ(a->SetData(1.0f, 0.0f, 2, extremes), S_OK);
  EXPECT_EQ(words(a.get(), true, S_FALSE), (std::vector<USHORT>{0x8001, 0x7FFF}));
  const ULONG wide[] = {0, 0xFFFFFFFFu, 10};
  // The mean is about 1431655768.33. The first element becomes -1431655767 (0xAAAAAAA9), the third
  // -1431655757 (0xAAAAAAB3), and the second, about 2863311527, is held at 0x7FFFFFFF.
  ASSERT_EQ(a->SetDataUInt32(1.0f, 0.0f, 3, wide), S_OK);
  EXPECT_EQ(ints(a.get(), true, S_FALSE), (std::vector<ULONG>{0xAAAAAAA9u, 0x7FFFFFFFu, 0xAAAAAAB3u}));
}

TEST_F(DataArrayTest, RefusedDataLeavesTheObjectAsItWas) {
  auto a = fresh();
  const USHORT u16[] = {3, 4};
  ASSERT_EQ(a->SetData(1.0f, 1.0f, 2, u16), S_OK);
  qx::ComPtr<IZeltDict_DataArray_ModFlags> f;
  ASSERT_EQ(a->QueryInterface(IID_IZeltDict_DataArray_ModFlags, f.put_void()), S_OK);
  // Cleared first, so that a refused call which still raised a flag would show at the end.
  ASSERT_EQ(f->put_Changed(VARIANT_FALSE), S_OK);
  const LONG i32[] = {1};
  // The refused calls cover a count of 0, a negative count and a null pointer. They pass a scale
  // and offset of 5, so a partly applied call would change the floats from 4 and 5.
  EXPECT_EQ(a->SetData(5.0f, 5.0f, 0, u16), E_INVALIDARG);
  EXPECT_EQ(a->SetDataInt32(5.0f, 5.0f, -1, i32), E_INVALIDARG);
  EXPECT_EQ(a->SetDataFloat(1, nullptr), E_INVALIDARG);
  EXPECT_EQ(floats(a.get(), false), (std::vector<float>{4.0f, 5.0f}));
  EXPECT_FALSE(flag(a.get(), &IZeltDict_ModFlags::get_Changed));
}

TEST_F(DataArrayTest, FlagsFollowPuts) {
  auto a = fresh();
  const USHORT u16[] = {1};
  ASSERT_EQ(a->SetData(1.0f, 0.0f, 1, u16), S_OK);
  EXPECT_TRUE(flag(a.get(), &IZeltDict_DataArray_ModFlags::get_Data_changed));
  EXPECT_FALSE(flag(a.get(), &IZeltDict_DataArray_ModFlags::get_Attributes_changed));
  ASSERT_EQ(a->put_Attributes(nullptr), S_OK);  // null empties the property and sets its flag
  EXPECT_TRUE(flag(a.get(), &IZeltDict_DataArray_ModFlags::get_Attributes_changed));
  IDispatch* d = nullptr;
  EXPECT_EQ(a->get_Attributes(&d), E_FAIL);
  EXPECT_EQ(d, nullptr);
  qx::ComPtr<IZeltDict_DataArray_ModFlags> f;
  ASSERT_EQ(a->QueryInterface(IID_IZeltDict_DataArray_ModFlags, f.put_void()), S_OK);
  // Lowers one flag alone. Attributes_changed is still set, and so the summary flag Changed stays
  // true.
  ASSERT_EQ(f->put_Data_changed(VARIANT_FALSE), S_OK);
  EXPECT_TRUE(flag(a.get(), &IZeltDict_ModFlags::get_Changed));
  // Writing Changed acts on the individual flags as well: false lowers them and true raises them,
  // even where no put has happened since.
  ASSERT_EQ(f->put_Changed(VARIANT_FALSE), S_OK);
  EXPECT_FALSE(flag(a.get(), &IZeltDict_DataArray_ModFlags::get_Attributes_changed));
  ASSERT_EQ(f->put_Changed(VARIANT_TRUE), S_OK);
  EXPECT_TRUE(flag(a.get(), &IZeltDict_DataArray_ModFlags::get_Data_changed));
}

// An object that held kind 1 and then kind 3: the kind-1 list travels empty.
TEST_F(DataArrayTest, StreamFormAndRoundTrip) {
  auto a = fresh();
  const USHORT u16[] = {7, 8};
  const LONG i32[] = {0x01020304};
  ASSERT_EQ(a->SetData(1.0f, 0.0f, 2, u16), S_OK);
  ASSERT_EQ(a->SetDataInt32(2.0f, -1.0f, 1, i32), S_OK);
  ASSERT_EQ(a->put_Attributes(nullptr), S_OK);
  // The byte 0x03 holds both raised flags, and the 0 after it is the emptied Attributes. Then come
  // A, B, the kind number and five sample lists, each led by its count; only the third has an
  // element, written low byte first.
  const Bytes expected = cat({u32le(2), {0x03}, u32le(0), f32le(2.0f), f32le(-1.0f), u32le(3), u32le(0), u32le(0),
                              u32le(1), {0x04, 0x03, 0x02, 0x01}, u32le(0), u32le(0)});
  EXPECT_EQ(payloadOf(a.get()), expected);
  // Cuts the valid payload at every length from 0 up, so each field is tested for a stream that
  // ends inside or just before it.
  expectPrefixesRefused(CLSID_DataArray, expected);

  auto copy = roundTrip<IZeltDict_DataArray>(a.get());
  ASSERT_TRUE(copy);
  // The exact value 33818119 does not fit a float, whose steps are 4 at this size, so both sides
  // become 33818120.
  EXPECT_EQ(floats(copy.get(), false), (std::vector<float>{2.0f * 0x01020304 - 1.0f}));
  EXPECT_TRUE(flag(copy.get(), &IZeltDict_DataArray_ModFlags::get_Attributes_changed));
  IDispatch* d = nullptr;
  EXPECT_EQ(copy->get_Attributes(&d), E_FAIL);

  // The default attributes object travels by value with the samples.
  auto b = fresh();
  const FLOAT f[] = {1.5f};
  ASSERT_EQ(b->SetDataFloat(1, f), S_OK);
  auto bcopy = roundTrip<IZeltDict_DataArray>(b.get());
  ASSERT_TRUE(bcopy);
  qx::ComPtr<IDispatch> attributes;
  ASSERT_EQ(bcopy->get_Attributes(attributes.put()), S_OK);
  EXPECT_EQ(floats(bcopy.get(), false), (std::vector<float>{1.5f}));
}

TEST_F(DataArrayTest, InconsistentStreamsAreRefused) {
  const Bytes head = cat({u32le(2), {0x02}, u32le(0), f32le(1.0f), f32le(0.0f)});
  const Bytes emptyLists = cat({u32le(0), u32le(0), u32le(0), u32le(0), u32le(0)});
  qx::ComPtr<IUnknown> obj;
  // The baseline: kind 0 with five empty lists is accepted. This shows that the refusals below
  // come from the one thing changed in each stream and not from the common head.
  EXPECT_EQ(readPayload(CLSID_DataArray, cat({head, u32le(0), emptyLists}), IID_IUnknown, obj.put_void()), S_OK);
  obj = nullptr;
  EXPECT_EQ(readPayload(CLSID_DataArray, cat({head, u32le(6), emptyLists}), IID_IUnknown, obj.put_void()),
            RPC_E_INVALID_DATA);
  // Kind 1 with samples in the kind-3 list.
  EXPECT_EQ(readPayload(CLSID_DataArray,
                        cat({head, u32le(1), u32le(0), u32le(0), u32le(1), u32le(5), u32le(0), u32le(0)}),
                        IID_IUnknown, obj.put_void()),
            RPC_E_INVALID_DATA);
  // A sample count beyond the stream.
  EXPECT_EQ(readPayload(CLSID_DataArray, cat({head, u32le(1), u32le(0x10000)}), IID_IUnknown, obj.put_void()),
            STG_E_READFAULT);
  EXPECT_FALSE(obj);
}

TEST_F(DataArrayTest, CombinedDispatcherReachesBothInterfaces) {
  auto a = fresh();
  const USHORT u16[] = {1, 4};
  ASSERT_EQ(a->SetData(1.0f, 0.0f, 2, u16), S_OK);
  qx::ComPtr<IDispatch> d;
  // The pointer from this query is the combined dispatcher. It finds Data_changed, a name of the
  // flags interface, as well as AsFloat from the data interface.
  ASSERT_EQ(a->QueryInterface(IID_IDispatch, d.put_void()), S_OK);
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"Data_changed")};
  DISPID id = 0;
  ASSERT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 8);
  VARIANT r{};
  ASSERT_EQ(qx::dispCall(d.get(), 8, DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_BOOL);
  EXPECT_EQ(r.boolVal, VARIANT_TRUE);
  // AsFloat with its optional argument left out, then with mean removal.
  ASSERT_EQ(callByName(d.get(), u"AsFloat", DISPATCH_PROPERTYGET, {}, &r), S_OK);
  ASSERT_EQ(r.vt, VT_DISPATCH);
  // Releases the array held in the variant, which must happen before r is reused for the next
  // result.
  VariantClear(&r);
  ASSERT_EQ(callByName(d.get(), u"AsFloat", DISPATCH_PROPERTYGET, {vBool(true)}, &r), S_OK);
  qx::ComPtr<IFloatArray> f;
  ASSERT_EQ(r.pdispVal->QueryInterface(IID_IFloatArray, f.put_void()), S_OK);
  // The samples 1 and 4 have the mean 2.5, so the first becomes -1.5. f holds its own reference,
  // so the variant can be cleared afterwards.
  EXPECT_EQ(f->Ary()[0], -1.5f);
  VariantClear(&r);
  // Late-bound callers read integer arrays as unsigned: a mean-removed result with negative
  // values is refused rather than handed out wrapped; one without is given.
  EXPECT_EQ(callByName(d.get(), u"AsInt", DISPATCH_PROPERTYGET, {vBool(true)}, &r), DISP_E_OVERFLOW);
  EXPECT_EQ(callByName(d.get(), u"AsInt", DISPATCH_PROPERTYGET, {vBool(false)}, &r), S_OK);
  VariantClear(&r);
  const USHORT flat[] = {9, 9};
  ASSERT_EQ(a->SetData(1.0f, 0.0f, 2, flat), S_OK);
  EXPECT_EQ(callByName(d.get(), u"AsInt", DISPATCH_PROPERTYGET, {vBool(true)}, &r), S_OK);
  VariantClear(&r);
  EXPECT_EQ(qx::dispCall(d.get(), 0x4242, DISPATCH_PROPERTYGET, {}, &r), DISP_E_MEMBERNOTFOUND);
  // The dual interfaces' own IDispatch parts answer for themselves alone.
  EXPECT_EQ(a->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
}

}  // namespace
}  // namespace zdo::test
