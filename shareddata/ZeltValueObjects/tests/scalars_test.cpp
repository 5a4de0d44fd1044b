// Scalars and IntEnum: values, automation checks, descriptions.
#include <cmath>

#include "vo_fixture.h"

namespace zvo::test {
namespace {

class Scalars : public ValueObjects {};

TEST_F(Scalars, NewScalarsHoldZero) {
  EXPECT_EQ(make<IIntScalar>(CLSID_IntScalar)->GetValue(), 0u);
  EXPECT_EQ(make<IWordScalar>(CLSID_WordScalar)->GetValue(), 0u);
  EXPECT_EQ(make<IByteScalar>(CLSID_ByteScalar)->GetValue(), 0u);
  EXPECT_EQ(make<IFloatScalar>(CLSID_FloatScalar)->GetValue(), 0.0f);
  qx::ComPtr<IIntEnum> e = make<IIntEnum>(CLSID_IntEnum);
  EXPECT_EQ(e->GetValue(), 0u);
  // A std::u16string cannot be built from a null pointer, so a new enum must return a real empty
  // string.
  EXPECT_EQ(std::u16string(e->GetDescription()), u"");
}

TEST_F(Scalars, AutomationChecks) {
  qx::ComPtr<IOLEFloatScalar> f = make<IOLEFloatScalar>(CLSID_FloatScalar);
  EXPECT_EQ(f->OLE_SetValue(std::nanf("")), E_INVALIDARG);
  // Starting at 1 proves that the 0 read back comes from the object, which the refused NaN left
  // unchanged.
  FLOAT fv = 1;
  EXPECT_EQ(f->OLE_GetValue(&fv), S_OK);
  EXPECT_EQ(fv, 0.0f);

  qx::ComPtr<IOLEWordScalar> w = make<IOLEWordScalar>(CLSID_WordScalar);
  // The automation side passes a LONG, so the range 0 to 65535 has to be checked before narrowing:
  // cut to 16 bits, 65536 would become 0 and -1 would become 65535.
  EXPECT_EQ(w->OLE_SetValue(65536), E_INVALIDARG);
  EXPECT_EQ(w->OLE_SetValue(-1), E_INVALIDARG);
  EXPECT_EQ(w->OLE_SetValue(65535), S_OK);
  LONG wv = 0;
  EXPECT_EQ(w->OLE_GetValue(&wv), S_OK);
  EXPECT_EQ(wv, 65535);
  EXPECT_EQ(w.query<IWordScalar>()->GetValue(), 65535u);

  // Through IDispatch: DISPID 1 sets, 2 gets.
  qx::ComPtr<IDispatch> d = make<IDispatch>(CLSID_ByteScalar);
  VARIANT v{};
  v.vt = VT_UI1;
  // 200 lies above 127, so a signed byte anywhere on the way would bring it back as -56.
  v.bVal = 200;
  EXPECT_EQ(qx::dispCall(d.get(), 1, DISPATCH_METHOD, {v}), S_OK);
  VARIANT r{};
  EXPECT_EQ(qx::dispCall(d.get(), 2, DISPATCH_METHOD, {}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_UI1);
  EXPECT_EQ(r.bVal, 200);
}

TEST_F(Scalars, IntEnumDescription) {
  qx::ComPtr<IIntEnum> e = make<IIntEnum>(CLSID_IntEnum);
  qx::ComPtr<IOLEIntEnum> ole = e.query<IOLEIntEnum>();
  char16_t text[] = u"m/s\u00B2";
  EXPECT_EQ(e->SetDescription(text), S_OK);
  text[0] = u'X';  // the object keeps its own copy
  EXPECT_EQ(std::u16string(e->GetDescription()), u"m/s\u00B2");
  EXPECT_EQ(e->SetDescription(nullptr), S_OK);
  // Null is stored as an empty string, not as null, so callers can read the description without a
  // null check.
  ASSERT_NE(e->GetDescription(), nullptr);
  EXPECT_EQ(std::u16string(e->GetDescription()), u"");
  qx::Bstr b;
  EXPECT_EQ(ole->OLE_GetDescription(b.put()), S_OK);
  // COM lets a null BSTR stand for an empty string, but this getter must hand out an allocated
  // one.
  ASSERT_NE(b.get(), nullptr);
  EXPECT_EQ(b.length(), 0u);
  qx::Bstr in(u"rpm");
  EXPECT_EQ(ole->OLE_SetDescription(in.get()), S_OK);
  // Both interfaces work on the same state, and setting the value leaves the description "rpm"
  // alone.
  EXPECT_EQ(ole->OLE_SetValue(202), S_OK);
  EXPECT_EQ(e->GetValue(), 202u);
  EXPECT_EQ(std::u16string(e->GetDescription()), u"rpm");
  // A null BSTR clears the description, just as a null pointer does through SetDescription.
  EXPECT_EQ(ole->OLE_SetDescription(nullptr), S_OK);
  EXPECT_EQ(std::u16string(e->GetDescription()), u"");

  // The enumeration value is also an IntScalar for its callers.
  for (const IID* iid : {&IID_IIntScalar, &IID_IIntEnum, &IID_IOLEIntScalar, &IID_IOLEIntEnum, &IID_IDispatch,
                         &IID_IMarshaledObject, &IID_IMarshal}) {
    qx::ComPtr<IUnknown> p;
    EXPECT_EQ(e->QueryInterface(*iid, p.put_void()), S_OK);
  }
}

}  // namespace
}  // namespace zvo::test
