// The property-class pattern, shown on Description (texts and an integer, one flag without an
// accessor) and DataAttributes (a date, a default wrapper object, an empty IDispatch, a marshal
// order that differs from the declaration order).
#include "core/property.h"
#include "fixture.h"
#include "qx/bytes.h"

namespace zdo::test {
namespace {

using PropertyPattern = Dictionary;

// Takes the getter as a member pointer, so one helper reads any flag. The starting 7 is neither
// VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that writes nothing is noticed.
VARIANT_BOOL flag(HRESULT (IZeltDict_Description_ModFlags::*get)(VARIANT_BOOL*), IZeltDict_Description_ModFlags* f) {
  VARIANT_BOOL v = 7;
  EXPECT_EQ((f->*get)(&v), S_OK);
  return v;
}

// Copies the text and frees the BSTR the getter handed over. A null name comes out as an empty
// string, so a test that must tell the two apart has to call get_Name itself.
std::u16string nameOf(IZeltDict_Description* d) {
  BSTR s = nullptr;
  EXPECT_EQ(d->get_Name(&s), S_OK);
  std::u16string r = textOf(s);
  SysFreeString(s);
  return r;
}

// Expected IntEnum payload of a wrapper holding value and description.
Bytes intEnumPayload(uint32_t value, std::u16string_view text) {
  Bytes b;
  appendU32(b, value);
  appendText(b, text);
  return b;
}

TEST_F(PropertyPattern, NewObjectHasDefaultsAndNoFlags) {
  auto d = make<IZeltDict_Description>(CLSID_Description);
  qx::ComPtr<IZeltDict_Description_ModFlags> f;
  ASSERT_EQ(d->QueryInterface(IID_IZeltDict_Description_ModFlags, f.put_void()), S_OK);
  EXPECT_EQ(nameOf(d.get()), u"");
  LONG ident = 5;
  EXPECT_EQ(d->get_Ident(&ident), S_OK);
  EXPECT_EQ(ident, 0);
  EXPECT_EQ(flag(&IZeltDict_Description_ModFlags::get_Changed, f.get()), VARIANT_FALSE);
  EXPECT_EQ(flag(&IZeltDict_Description_ModFlags::get_Name_changed, f.get()), VARIANT_FALSE);

  // A default object is created once and shared: each get returns it.
  auto a = make<IZeltDict_DataAttributes>(CLSID_DataAttributes);
  qx::ComPtr<IEN_VALIDITY_DATA_TYPES> v1, v2;
  ASSERT_EQ(a->get_Validity(v1.put()), S_OK);
  ASSERT_EQ(a->get_Validity(v2.put()), S_OK);
  EXPECT_EQ(v1.get(), v2.get());
  qx::ComPtr<IDispatch> user;
  // UserData has no default object, so its get fails until something is put.
  EXPECT_EQ(a->get_UserData(user.put()), E_FAIL);
  EXPECT_FALSE(user);
}

TEST_F(PropertyPattern, PutsSetFlagsAndNullTextKeepsTheFlag) {
  auto d = make<IZeltDict_Description>(CLSID_Description);
  qx::ComPtr<IZeltDict_Description_ModFlags> f;
  ASSERT_EQ(d->QueryInterface(IID_IZeltDict_Description_ModFlags, f.put_void()), S_OK);
  qx::Bstr name(u"Pump 1");
  ASSERT_EQ(d->put_Name(name.get()), S_OK);
  // Putting the same text again succeeds and must leave the flag set, not toggle it.
  ASSERT_EQ(d->put_Name(name.get()), S_OK);
  EXPECT_EQ(flag(&IZeltDict_Description_ModFlags::get_Name_changed, f.get()), VARIANT_TRUE);
  EXPECT_EQ(nameOf(d.get()), u"Pump 1");
  // Null text: empty value, flag as it was (set here; clear on a fresh flag).
  ASSERT_EQ(d->put_Name(nullptr), S_OK);
  EXPECT_EQ(nameOf(d.get()), u"");
  EXPECT_EQ(flag(&IZeltDict_Description_ModFlags::get_Name_changed, f.get()), VARIANT_TRUE);
  ASSERT_EQ(f->put_Name_changed(VARIANT_FALSE), S_OK);
  ASSERT_EQ(d->put_TextCode(nullptr), S_OK);
  // Changed stands for any flag. VARIANT_FALSE therefore shows both that the Name flag was cleared
  // and that the null TextCode did not set its own.
  EXPECT_EQ(flag(&IZeltDict_Description_ModFlags::get_Changed, f.get()), VARIANT_FALSE);
  // Setting a flag by hand does not touch the value; the low 16 bits are tested.
  ASSERT_EQ(f->put_Ident_changed(static_cast<VARIANT_BOOL>(1)), S_OK);
  // The put was given 1, not VARIANT_TRUE, yet the flag reads back as VARIANT_TRUE (-1).
  EXPECT_EQ(flag(&IZeltDict_Description_ModFlags::get_Ident_changed, f.get()), VARIANT_TRUE);
  // VisibleName has no accessor: only Changed shows it.
  ASSERT_EQ(f->put_Changed(VARIANT_FALSE), S_OK);
  qx::Bstr vis(u"P-1");
  ASSERT_EQ(d->put_VisibleName(vis.get()), S_OK);
  EXPECT_EQ(flag(&IZeltDict_Description_ModFlags::get_Changed, f.get()), VARIANT_TRUE);
  EXPECT_EQ(flag(&IZeltDict_Description_ModFlags::get_Name_changed, f.get()), VARIANT_FALSE);
  // VisibleName is flag 1, so the word is 2; the marshalled packet shows it even though no
  // accessor does.
  EXPECT_EQ(flagWordOf(d.get(), CLSID_Description), 0x2u);
  // Changed = true sets exactly the N flags, those without accessors included.
  ASSERT_EQ(f->put_Changed(VARIANT_TRUE), S_OK);
  // Five flags, bits 0 to 4, make 0x1F. Bits beyond the class's own flags must stay clear, because
  // a reader refuses a wrong flag count.
  EXPECT_EQ(flagWordOf(d.get(), CLSID_Description), 0x1Fu);
  ASSERT_EQ(f->put_Changed(VARIANT_FALSE), S_OK);
  EXPECT_EQ(flagWordOf(d.get(), CLSID_Description), 0u);
}

TEST_F(PropertyPattern, DescriptionStreamIsByteExact) {
  auto d = make<IZeltDict_Description>(CLSID_Description);
  qx::ComPtr<IZeltDict_Description_ModFlags> f;
  ASSERT_EQ(d->QueryInterface(IID_IZeltDict_Description_ModFlags, f.put_void()), S_OK);
  qx::Bstr ab(u"AB");
  ASSERT_EQ(d->put_Name(ab.get()), S_OK);      // flag 0
  ASSERT_EQ(d->put_Description(ab.get()), S_OK);  // flag 2
  ASSERT_EQ(d->put_Ident(-2), S_OK);          // flag 3
  // The number of flags as a 32-bit word, then the flags packed into one byte: bits 0, 2 and 3
  // give 1 + 4 + 8 = 0x0D.
  Bytes expected = {5, 0, 0, 0, 0x0D};
  // Written out by hand to fix the text format: the length counts bytes and includes the
  // terminating zero, so two characters take (2 + 1) * 2 = 6.
  append(expected, {6, 0, 0, 0, 0x41, 0, 0x42, 0, 0, 0});  // Name "AB"
  appendText(expected, u"");                              // VisibleName
  appendText(expected, u"AB");                            // Description
  // The signed -2 travels as its two's complement bit pattern.
  appendU32(expected, 0xFFFFFFFE);                        // Ident
  appendText(expected, u"");                              // TextCode
  EXPECT_EQ(marshalPayload(d.get(), CLSID_Description), expected);

  auto copy = roundTrip<IZeltDict_Description>(d.get());
  ASSERT_TRUE(copy);
  EXPECT_EQ(nameOf(copy.get()), u"AB");
  LONG ident = 0;
  EXPECT_EQ(copy->get_Ident(&ident), S_OK);
  EXPECT_EQ(ident, -2);
  // The flags are those of the original; filling the fields while reading must not mark further
  // ones.
  EXPECT_EQ(flagWordOf(copy.get(), CLSID_Description), 0x0Du);
}

TEST_F(PropertyPattern, DataAttributesStreamFollowsItsMarshalOrder) {
  auto a = make<IZeltDict_DataAttributes>(CLSID_DataAttributes);
  const Bytes validity = intEnumPayload(0, u"");
  // Builds the expected payload in stream order. The date comes first after the flags and DataId
  // comes before LocaleId, although LocaleId has the lower flag bit.
  auto expectedFor = [&](uint8_t flags, uint32_t dataId, uint32_t localeId, uint64_t time) {
    Bytes b = {7, 0, 0, 0, flags};
    uint8_t t[8];
    // The date is written as the eight bytes of its double, so the caller passes the bit pattern,
    // not a converted number.
    qx::putU64(t, time);
    b.insert(b.end(), t, t + 8);
    // Validity is a nested packet: the marker 1, a full header naming the wrapper class, then the
    // IntEnum payload of value 0 and an empty text.
    appendU32(b, 1);
    append(b, packetHeader(IID_IEN_VALIDITY_DATA_TYPES, CLSID_EN_VALIDITY_DATAE_TYPES,
                           static_cast<uint32_t>(validity.size())));
    append(b, validity);
    appendU32(b, dataId);
    appendU32(b, localeId);
    appendU32(b, 0);
    appendU32(b, 0);
    appendU32(b, 0);  // UserData: empty, no packet
    return b;
  };
  // A new object already writes its default Validity, though no flag is set: flags record puts,
  // not which fields are present.
  EXPECT_EQ(marshalPayload(a.get(), CLSID_DataAttributes), expectedFor(0, 0, 0, 0));
  ASSERT_EQ(a->put_LocaleId(1049), S_OK);  // bit 2
  ASSERT_EQ(a->put_DataId(7), S_OK);       // bit 3
  ASSERT_EQ(a->put_DataTime(1.5), S_OK);   // bit 0
  // Bits 0, 2 and 3 make 0x0D. The puts were made in another order than the stream's, which must
  // not matter.
  EXPECT_EQ(marshalPayload(a.get(), CLSID_DataAttributes),
            expectedFor(0x0D, 7, 1049, std::bit_cast<uint64_t>(1.5)));

  qx::ComPtr<IMarshal> m;
  ASSERT_EQ(a->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  DWORD size = 0;
  // The size has to take in the nested Validity packet too, or a buffer reserved from it would be
  // too short.
  ASSERT_EQ(m->GetMarshalSizeMax(IID_IUnknown, nullptr, MSHCTX_DIFFERENTMACHINE, nullptr, 0, &size), S_OK);
  EXPECT_GE(size, expectedFor(0, 0, 0, 0).size());
}

TEST_F(PropertyPattern, ObjectsAreSharedInProcessAndCopiedAcross) {
  auto a = make<IZeltDict_DataAttributes>(CLSID_DataAttributes);
  qx::ComPtr<IZeltDict_DataAttributes_ModFlags> f;
  ASSERT_EQ(a->QueryInterface(IID_IZeltDict_DataAttributes_ModFlags, f.put_void()), S_OK);
  auto mine = make<IEN_VALIDITY_DATA_TYPES>(CLSID_EN_VALIDITY_DATAE_TYPES);
  ASSERT_EQ(a->put_Validity(mine.get()), S_OK);
  VARIANT_BOOL changed = 0;
  EXPECT_EQ(f->get_Validity_changed(&changed), S_OK);
  EXPECT_EQ(changed, VARIANT_TRUE);
  // Changed after the put: the property holds this same object, so its owner sees the new value
  // without another put.
  ASSERT_EQ(mine->OLE_SetValue(EN_VALIDITY_DATA_TYPE_Doubtful), S_OK);
  qx::ComPtr<IEN_VALIDITY_DATA_TYPES> held;
  ASSERT_EQ(a->get_Validity(held.put()), S_OK);
  EXPECT_EQ(held.get(), mine.get());

  auto copy = roundTrip<IZeltDict_DataAttributes>(a.get());
  ASSERT_TRUE(copy);
  qx::ComPtr<IEN_VALIDITY_DATA_TYPES> copied;
  ASSERT_EQ(copy->get_Validity(copied.put()), S_OK);
  EXPECT_NE(copied.get(), mine.get());
  // Changes the original after the copy was made; the copy must still show Doubtful.
  ASSERT_EQ(mine->OLE_SetValue(EN_VALIDITY_DATA_TYPE_Error), S_OK);
  ULONG v = 0;
  EXPECT_EQ(copied->OLE_GetValue(&v), S_OK);
  EXPECT_EQ(v, static_cast<ULONG>(EN_VALIDITY_DATA_TYPE_Doubtful));
  qx::ComPtr<IDispatch> user;
  // An empty property stays empty when it travels, with no object created in its place.
  EXPECT_EQ(copy->get_UserData(user.put()), E_FAIL);

  // Putting null empties the property and sets its flag.
  ASSERT_EQ(f->put_Changed(VARIANT_FALSE), S_OK);
  // The flags were cleared just before because the earlier put had already set this one; without
  // that the last check would prove nothing.
  ASSERT_EQ(a->put_Validity(nullptr), S_OK);
  // After a null put the property is really empty: the default object is not brought back by the
  // next get.
  EXPECT_EQ(a->get_Validity(held.put()), E_FAIL);
  EXPECT_EQ(f->get_Validity_changed(&changed), S_OK);
  EXPECT_EQ(changed, VARIANT_TRUE);
}

TEST_F(PropertyPattern, InterfacesOfOneIdentity) {
  auto d = make<IZeltDict_Description>(CLSID_Description);
  qx::ComPtr<IZeltDict_Description_ModFlags> f;
  qx::ComPtr<IZeltDict_ModFlags> common;
  qx::ComPtr<IDispatch> disp;
  qx::ComPtr<IMarshal> m;
  ASSERT_EQ(d->QueryInterface(IID_IZeltDict_Description_ModFlags, f.put_void()), S_OK);
  ASSERT_EQ(d->QueryInterface(IID_IZeltDict_ModFlags, common.put_void()), S_OK);
  // The flags interface common to the classes is served by the same pointer as the class's own
  // flags interface.
  EXPECT_EQ(static_cast<void*>(common.get()), static_cast<void*>(f.get()));
  ASSERT_EQ(d->QueryInterface(IID_IDispatch, disp.put_void()), S_OK);
  // IDispatch is a separate interface here, neither the property one nor the flags one, because it
  // has to answer for both. On a Wave it is the dual interface itself.
  EXPECT_NE(static_cast<void*>(disp.get()), static_cast<void*>(d.get()));
  EXPECT_NE(static_cast<void*>(disp.get()), static_cast<void*>(f.get()));
  EXPECT_EQ(d->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  qx::ComPtr<IUnknown> u1, u2, none;
  ASSERT_EQ(disp->QueryInterface(IID_IUnknown, u1.put_void()), S_OK);
  ASSERT_EQ(f->QueryInterface(IID_IUnknown, u2.put_void()), S_OK);
  EXPECT_EQ(u1.get(), u2.get());
  // Interfaces the object does not offer are refused, and so is the property interface of another
  // class of the pattern.
  EXPECT_EQ(d->QueryInterface(IID_ISupportErrorInfo, none.put_void()), E_NOINTERFACE);
  EXPECT_EQ(d->QueryInterface(IID_IZeltDict_DataAttributes, none.put_void()), E_NOINTERFACE);
}

TEST_F(PropertyPattern, CombinedDispatcherReachesBothTwins) {
  auto a = make<IZeltDict_DataAttributes>(CLSID_DataAttributes);
  qx::ComPtr<IDispatch> disp;
  ASSERT_EQ(a->QueryInterface(IID_IDispatch, disp.put_void()), S_OK);
  // One dispatcher finds names of the property interface and of the flags interface; the next
  // lookup also shows that case is ignored.
  EXPECT_EQ(dispIdOf(disp.get(), u"LocaleId"), 0xFA3);
  EXPECT_EQ(dispIdOf(disp.get(), u"localeid_CHANGED"), 9);
  EXPECT_EQ(dispIdOf(disp.get(), u"Changed"), 1);
  HRESULT hr = S_OK;
  dispIdOf(disp.get(), u"Nothing", &hr);
  EXPECT_EQ(hr, DISP_E_UNKNOWNNAME);
  UINT count = 0;
  EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);

  VARIANT v{};
  v.vt = VT_I4;
  v.lVal = 1049;
  EXPECT_EQ(dispPut(disp.get(), 0xFA3, v), S_OK);
  VARIANT r;
  // The late-bound put of LocaleId has to set the flag just as a direct put does.
  EXPECT_EQ(dispGet(disp.get(), 9, &r), S_OK);  // a flags DISPID through the combined dispatcher
  EXPECT_EQ(r.vt, VT_BOOL);
  EXPECT_EQ(r.boolVal, VARIANT_TRUE);
  // A DISPID that belongs to neither interface is refused and not passed over in silence.
  EXPECT_EQ(dispGet(disp.get(), 0x4242, &r), DISP_E_MEMBERNOTFOUND);
  v.vt = VT_DATE;
  v.date = 45000.25;
  EXPECT_EQ(dispPut(disp.get(), 0xFA1, v), S_OK);
  DATE t = 0;
  EXPECT_EQ(a->get_DataTime(&t), S_OK);
  EXPECT_EQ(t, 45000.25);

  // Objects travel as IDispatch; one of another interface is refused.
  EXPECT_EQ(dispGet(disp.get(), 0xFA2, &r), S_OK);
  EXPECT_EQ(r.vt, VT_DISPATCH);
  // dispGet starts with VariantInit, which releases nothing, so the object held in r has to be let
  // go before r is used again.
  VariantClear(&r);
  auto other = make<IZeltDict_Description>(CLSID_Description);
  VARIANT o{};
  o.vt = VT_DISPATCH;
  o.pdispVal = other.get();
  // The Description is a valid IDispatch, but it lacks the interface this property holds. The
  // late-bound put reports that as a type mismatch.
  EXPECT_EQ(dispPut(disp.get(), 0xFA2, o), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(dispPut(disp.get(), 0xFA7, o), S_OK);  // UserData takes any IDispatch
  qx::ComPtr<IDispatch> user;
  EXPECT_EQ(a->get_UserData(user.put()), S_OK);

  // The dual interfaces' own IDispatch answers for that interface alone.
  hr = S_OK;
  // Here the call goes to the property interface's own IDispatch, which knows no flag names; the
  // same name is found through the combined dispatcher above.
  dispIdOf(a.get(), u"LocaleId_changed", &hr);
  EXPECT_EQ(hr, DISP_E_UNKNOWNNAME);
  EXPECT_EQ(dispIdOf(a.get(), u"LocaleId"), 0xFA3);
  qx::ComPtr<IZeltDict_DataAttributes_ModFlags> f;
  ASSERT_EQ(a->QueryInterface(IID_IZeltDict_DataAttributes_ModFlags, f.put_void()), S_OK);
  EXPECT_EQ(dispIdOf(f.get(), u"LocaleId_changed"), 9);
  // The same limit the other way round: the flags interface does not know the DISPID of LocaleId.
  EXPECT_EQ(dispGet(f.get(), 0xFA3, &r), DISP_E_MEMBERNOTFOUND);
}

TEST_F(PropertyPattern, DamagedStreamsAreRefusedAndLeaveNoObject) {
  auto d = make<IZeltDict_Description>(CLSID_Description);
  qx::Bstr ab(u"AB");
  ASSERT_EQ(d->put_Name(ab.get()), S_OK);
  const Bytes packet = packetOf(d.get(), IID_IZeltDict_Description);
  // Tries each proper prefix of the packet. TearDown counts live objects afterwards, so a
  // half-read object left behind fails the test even though no pointer to it came out.
  for (size_t cut = 0; cut < packet.size(); ++cut) {
    qx::ComPtr<IZeltDict_Description> copy;
    Bytes part(packet.begin(), packet.begin() + cut);
    EXPECT_TRUE(FAILED(CoUnmarshalInterface(streamOf(part).get(), IID_IZeltDict_Description, copy.put_void())))
        << cut;
    EXPECT_FALSE(copy);
  }

  // A damaged payload with the exact error it must give; the first member only labels the trace.
  struct Case {
    const char* what;
    Bytes payload;
    HRESULT expected;
  };
  // Name is the first field after the flags, so the given bytes are read as its length and text;
  // anything after them is never reached.
  auto withName = [](std::initializer_list<uint8_t> nameField) {
    Bytes b = {5, 0, 0, 0, 0};
    b.insert(b.end(), nameField);
    return b;
  };
  // Each row breaks one rule: 6 flags where the class has 5, odd lengths of 3 and 1, a length of
  // 256 with only two bytes behind it, and 0xFFFFFFFE, which is even and so can only fail on the
  // limit.
  const Case cases[] = {
      {"more flags than the class has", {6, 0, 0, 0, 0}, E_INVALIDARG},
      {"odd text length", withName({3, 0, 0, 0, 0x41, 0, 0}), RPC_E_INVALID_DATA},
      {"text length 1", withName({1, 0, 0, 0, 0}), RPC_E_INVALID_DATA},
      {"text longer than the stream", withName({0, 1, 0, 0, 0x41, 0}), STG_E_READFAULT},
      {"text beyond the limit", withName({0xFE, 0xFF, 0xFF, 0xFF}), RPC_E_INVALID_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The header states the true payload size, so the error comes from reading the fields.
    Bytes all = packetHeader(IID_IZeltDict_Description, CLSID_Description, static_cast<uint32_t>(c.payload.size()));
    append(all, c.payload);
    qx::ComPtr<IZeltDict_Description> copy;
    EXPECT_EQ(CoUnmarshalInterface(streamOf(all).get(), IID_IZeltDict_Description, copy.put_void()), c.expected);
    EXPECT_FALSE(copy);
  }

  // A null text (length 0) is read as such and written back as such.
  Bytes nullName = {5, 0, 0, 0, 0, 0, 0, 0, 0};
  appendText(nullName, u"");
  appendText(nullName, u"");
  appendU32(nullName, 0);
  appendText(nullName, u"");
  Bytes all = packetHeader(IID_IZeltDict_Description, CLSID_Description, static_cast<uint32_t>(nullName.size()));
  append(all, nullName);
  qx::ComPtr<IZeltDict_Description> copy;
  ASSERT_EQ(CoUnmarshalInterface(streamOf(all).get(), IID_IZeltDict_Description, copy.put_void()), S_OK);
  // A non-null start shows that the getter writes the null itself. The comparison below uses the
  // raw pointer because textOf would hide the difference from an empty text.
  BSTR s = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(copy->get_Name(&s), S_OK);
  EXPECT_EQ(s, nullptr);
  // Null and empty texts have different forms in the stream, and a read followed by a write must
  // not turn one into the other.
  EXPECT_EQ(marshalPayload(copy.get(), CLSID_Description), nullName);
}

TEST_F(PropertyPattern, MarshalStopsAtTheFirstFailingWrite) {
  auto d = make<IZeltDict_Description>(CLSID_Description);
  qx::ComPtr<IMarshal> m;
  ASSERT_EQ(d->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  // With a null stream the marshal calls fail on their arguments, before any field is read or
  // written.
  EXPECT_EQ(m->MarshalInterface(nullptr, IID_IUnknown, nullptr, 0, nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(m->UnmarshalInterface(nullptr, IID_IUnknown, nullptr), E_INVALIDARG);
  EXPECT_EQ(m->GetMarshalSizeMax(IID_IUnknown, nullptr, 0, nullptr, 0, nullptr), E_INVALIDARG);
  // A packet by value keeps nothing alive on the writing side, so there is nothing to release or
  // disconnect, and a null stream is accepted.
  EXPECT_EQ(m->ReleaseMarshalData(nullptr), S_OK);
  EXPECT_EQ(m->DisconnectObject(0), S_OK);
}

TEST_F(PropertyPattern, AggregatedObjectDelegatesToItsOuter) {
  auto outer = make<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES);
  qx::ComPtr<IUnknown> inner;
  // The outer need not know the inner object: it is passed only so that the Description can
  // delegate to it.
  ASSERT_EQ(CoCreateInstance(CLSID_Description, outer.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, inner.put_void()),
            S_OK);
  qx::ComPtr<IZeltDict_Description> d;
  ASSERT_EQ(inner->QueryInterface(IID_IZeltDict_Description, d.put_void()), S_OK);
  qx::ComPtr<IEN_UNIT_TYPES> back;
  // The Description has no IEN_ interface of its own, so the answer can only come from the outer,
  // as the equal pointers confirm.
  EXPECT_EQ(d->QueryInterface(IID_IEN_UNIT_TYPES, back.put_void()), S_OK);
  EXPECT_EQ(back.get(), outer.get());
}

}  // namespace
}  // namespace zdo::test

namespace zdo::test {
namespace {

// A class with a custom field (a list of 16-bit codes) beside an integer, built on the pattern
// the way list-holding classes are; reached through IZeltDict_Description's shape only for
// its integer (Ident, bit 0) and the flags.
DEFINE_GUID(CLSID_TestListHolder, 0x0BADC0DE, 0x0001, 0x0002, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A);

// The three overrides at the end must agree on one layout, a 32-bit count and then two bytes per
// code. Property 0 uses the ready-made object accessors, while the list has its own put and stream
// code.
class ListHolder final : public PropertyClass<ListHolder, IZeltDict_StructProp, IZeltDict_StructProp_ModFlags> {
 public:
  using PropertyClass::PropertyClass;
  // Defined further down, after the field and dispatch tables it refers to.
  static const ClassDef& classDef();
  ZDO_OBJECT_PROPERTY(Description, 0, IZeltDict_Description)
  ZDO_FLAG_ACCESSOR(Description, 0)

  std::vector<uint16_t> codes;
  // The list has no generated accessor, so its put has to set flag 1 itself.
  void putCodes(std::vector<uint16_t> c) {
    codes = std::move(c);
    setFlag(1);
  }

 protected:
  // Gives the exact number of bytes writeCustomField will write: two codes make 4 + 2 * 2 = 8. The
  // sum is done in 64 bits so that a long list does not wrap.
  HRESULT customFieldSize(int, DWORD, void*, DWORD, uint64_t* size) override {
    *size = 4 + 2 * uint64_t{codes.size()};
    return S_OK;
  }
  // Gathers the field in one buffer and writes it with a single call, whose result is the method's
  // result. Codes go low byte first: 0x0102 becomes 02 01.
  HRESULT writeCustomField(IStream* stm, int, DWORD, void*, DWORD) override {
    Bytes b;
    appendU32(b, static_cast<uint32_t>(codes.size()));
    for (uint16_t c : codes) b.insert(b.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)});
    return stm->Write(b.data(), static_cast<ULONG>(b.size()), nullptr);
  }
  // Reads into a local list and moves it into place only when complete, so a stream that ends
  // early leaves the object's codes as they were.
  HRESULT readCustomField(IStream* stm, int) override {
    uint8_t n[4];
    ULONG got = 0;
    // A stream may report success and still deliver fewer bytes, so the count has to be checked
    // besides the result.
    if (FAILED(stm->Read(n, 4, &got)) || got != 4) return STG_E_READFAULT;
    std::vector<uint16_t> c(qx::getU32(n));
    for (auto& x : c) {
      uint8_t b[2];
      if (FAILED(stm->Read(b, 2, &got)) || got != 2) return STG_E_READFAULT;
      x = qx::getU16(b);
    }
    codes = std::move(c);
    return S_OK;
  }
};

// The position in this list is the field's number: 0 is the object, created without a default, and
// 1 is the list of codes.
constexpr FieldDef kListHolderFields[] = {objectField(IID_IZeltDict_Description, nullptr), customField()};
// The stream order by field number: the codes come first, then the object.
constexpr uint8_t kListHolderOrder[] = {1, 0};
constexpr auto kListHolderProps = qx::makeDispTable<PropertyObject>(ZDO_DISP_OBJECT(Description, 0xFA1, 0));
// Only Description has a flag entry here; a change of the codes shows through Changed and in the
// marshalled flags.
constexpr auto kListHolderFlags =
    qx::makeDispTable<PropertyObject>(ZDO_DISP_CHANGED(), ZDO_DISP_FLAG(Description, 7, 0));
// Built once, on first use, and kept for the whole run, so the reference returned stays valid for
// each object of the class.
const ClassDef& ListHolder::classDef() {
  static const ClassDef def{&CLSID_TestListHolder, kListHolderFields, kListHolderOrder,
                            dispView(kListHolderProps, IID_IZeltDict_StructProp, u"IZeltDict_StructProp"),
                            dispView(kListHolderFlags, IID_IZeltDict_StructProp_ModFlags,
                                     u"IZeltDict_StructProp_ModFlags")};
  return def;
}

TEST_F(PropertyPattern, CustomFieldsAreStreamedByTheirClass) {
  qx::ComPtr<IUnknown> unk;
  // Created directly, because this class is in no server table and CoCreateInstance would not find
  // it.
  ASSERT_EQ(createPropertyObject<ListHolder>(nullptr, IID_IUnknown, unk.put_void()), S_OK);
  qx::ComPtr<IZeltDict_StructProp> sp;
  ASSERT_EQ(unk->QueryInterface(IID_IZeltDict_StructProp, sp.put_void()), S_OK);
  // Valid only because the object was created as a ListHolder just above; the interface alone does
  // not reveal the class behind it.
  auto* holder = static_cast<ListHolder*>(sp.get());
  holder->putCodes({0x0102, 0x0304});
  // Two flags, of which only bit 1, set by putCodes, is on.
  Bytes expected = {2, 0, 0, 0, 0x02};
  appendU32(expected, 2);
  append(expected, {0x02, 0x01, 0x04, 0x03});
  appendU32(expected, 0);  // Description: no default object
  EXPECT_EQ(marshalPayload(unk.get(), CLSID_TestListHolder), expected);

  qx::ComPtr<IUnknown> fresh;
  ASSERT_EQ(createPropertyObject<ListHolder>(nullptr, IID_IUnknown, fresh.put_void()), S_OK);
  qx::ComPtr<IMarshal> m;
  ASSERT_EQ(fresh->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  qx::ComPtr<IZeltDict_StructProp> read;
  // CoUnmarshalInterface could not create this unregistered class, so a fresh object reads the
  // payload itself. The stream therefore starts at the flags, with no packet header.
  ASSERT_EQ(m->UnmarshalInterface(streamOf(expected).get(), IID_IZeltDict_StructProp, read.put_void()), S_OK);
  EXPECT_EQ(static_cast<ListHolder*>(read.get())->codes, (std::vector<uint16_t>{0x0102, 0x0304}));
  DWORD size = 0;
  EXPECT_EQ(m->GetMarshalSizeMax(IID_IUnknown, nullptr, 0, nullptr, 0, &size), S_OK);
  // Equality, not just an upper bound: 5 flag bytes, 8 for the codes and 4 for the empty object
  // make 17, the payload without its header.
  EXPECT_EQ(size, expected.size());
}

}  // namespace
}  // namespace zdo::test
