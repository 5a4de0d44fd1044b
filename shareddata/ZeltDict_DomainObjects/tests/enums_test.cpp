// Enumeration wrappers: an aggregated IntEnum behind a typed interface, one identity, the inner
// object's packet as the wrapper's own.
#include "core/server.h"
#include "fixture.h"
#include "qx/bytes.h"

namespace zdo::test {
namespace {

using EnumWrappers = Dictionary;

// One row of the table below. The name feeds the expected ProgID and the trace text; the two ids
// feed CoCreateInstance.
struct WrapperCase {
  const char16_t* className;
  CLSID clsid;
  IID iid;
};
// The empty u"" literal joined to the stringized name makes the whole literal char16_t. A list
// entry (EN_UNIT_TYPES, IEN_UNIT_TYPES) would become {u"EN_UNIT_TYPES", CLSID_EN_UNIT_TYPES,
// IID_IEN_UNIT_TYPES}, and the trailing comma separates the rows.
#define ZDO_TEST_CASE(Class, Interface) WrapperCase{u"" #Class, CLSID_##Class, IID_##Interface},
const WrapperCase kWrappers[] = {ZELTDICT_ENUM_WRAPPERS(ZDO_TEST_CASE)};
#undef ZDO_TEST_CASE

TEST_F(EnumWrappers, EveryClassIsCreatedByProgIdWithTheInitialStateOfIntEnum) {
  // Pins the length of ZELTDICT_ENUM_WRAPPERS: adding a wrapper to the list means raising this
  // number too.
  EXPECT_EQ(std::size(kWrappers), 24u);
  for (const WrapperCase& w : kWrappers) {
    SCOPED_TRACE(qx::toUtf8(w.className));
    // The class table names each class ZeltDict_DomainObjects.<Class>.1.
    bool listed = false;
    // CLSID and ProgID must match in the same table entry; an entry with only one of them right
    // does not count.
    for (const qx::ServerClass& c : zdo::serverClasses())
      listed |= *c.clsid == w.clsid &&
                std::u16string(c.progId) == u"ZeltDict_DomainObjects." + std::u16string(w.className) + u".1";
    EXPECT_TRUE(listed);
    qx::ComPtr<IOLEIntEnum> e;
    // The pointer returned for the typed interface is used as an IOLEIntEnum. This works only
    // while each typed interface begins with the IOLEIntEnum methods in the same vtable slots.
    ASSERT_EQ(CoCreateInstance(w.clsid, nullptr, CLSCTX_INPROC_SERVER, w.iid, e.put_void()), S_OK);
    // Starts at 99 so that the zero expected below must have been written by the call.
    ULONG v = 99;
    EXPECT_EQ(e->OLE_GetValue(&v), S_OK);
    EXPECT_EQ(v, 0u);
    BSTR d = nullptr;
    EXPECT_EQ(e->OLE_GetDescription(&d), S_OK);
    // textOf maps a null BSTR and a zero-length one to the same empty string, so either passes
    // here.
    EXPECT_EQ(textOf(d), u"");
    SysFreeString(d);
  }
}

TEST_F(EnumWrappers, OneIdentityAcrossTheTypedInterfaceAndTheInnerObject) {
  auto w = make<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES);
  qx::ComPtr<IOLEIntEnum> inner;
  ASSERT_EQ(w->QueryInterface(IID_IOLEIntEnum, inner.put_void()), S_OK);
  qx::ComPtr<IEN_UNIT_TYPES> back;
  ASSERT_EQ(inner->QueryInterface(IID_IEN_UNIT_TYPES, back.put_void()), S_OK);
  // A query on the inner object goes back through the wrapper, so it yields the very pointer the
  // test started from and not a second object.
  EXPECT_EQ(back.get(), w.get());
  qx::ComPtr<IUnknown> u1, u2;
  ASSERT_EQ(w->QueryInterface(IID_IUnknown, u1.put_void()), S_OK);
  ASSERT_EQ(inner->QueryInterface(IID_IUnknown, u2.put_void()), S_OK);
  // COM defines identity by the IUnknown pointer: two interfaces belong to one object exactly when
  // these pointers are equal.
  EXPECT_EQ(u1.get(), u2.get());
  // IDispatch is the typed interface; the value set through one is read through the other.
  qx::ComPtr<IDispatch> disp;
  ASSERT_EQ(w->QueryInterface(IID_IDispatch, disp.put_void()), S_OK);
  // Going through void* compares the raw addresses, with no base-class conversion adjusting either
  // side.
  EXPECT_EQ(static_cast<void*>(disp.get()), static_cast<void*>(w.get()));
  // Minus one converts to 4294967295, the largest ULONG, so a path that narrows or limits the
  // value would show.
  EXPECT_EQ(w->OLE_SetValue(static_cast<ULONG>(-1)), S_OK);
  ULONG v = 0;
  EXPECT_EQ(inner->OLE_GetValue(&v), S_OK);
  EXPECT_EQ(v, 4294967295u);
  qx::ComPtr<IIntEnum> native;
  EXPECT_EQ(w->QueryInterface(IID_IIntEnum, native.put_void()), S_OK);
  qx::ComPtr<IUnknown> none;
  // The wrappers share an inner class, yet each answers only for its own typed interface and not
  // for that of a sibling.
  EXPECT_EQ(w->QueryInterface(IID_IEN_BAND_TYPES, none.put_void()), E_NOINTERFACE);
}

TEST_F(EnumWrappers, LateBoundCallsAreTheInnerObjects) {
  auto w = make<IEN_WINDOW_TYPE>(CLSID_EN_WINDOW_TYPE);
  qx::ComPtr<IDispatch> d;
  ASSERT_EQ(w->QueryInterface(IID_IDispatch, d.put_void()), S_OK);
  // The DISPID found by name here is the one called by number further down to read the value back.
  EXPECT_EQ(dispIdOf(d.get(), u"OLE_GetValue"), 2);
  EXPECT_EQ(dispIdOf(d.get(), u"OLE_SetDescription"), 4);
  VARIANT arg{};
  arg.vt = VT_I4;
  arg.lVal = EN_WINDOW_TYPE_Hamming;
  // The value goes in as a signed VT_I4 although the typed setter takes a ULONG.
  EXPECT_EQ(qx::dispCall(d.get(), 1, DISPATCH_METHOD, {arg}), S_OK);
  VARIANT r;
  VariantInit(&r);
  EXPECT_EQ(qx::dispCall(d.get(), 2, DISPATCH_METHOD, {}, &r), S_OK);
  EXPECT_EQ(r.ulVal, 3u);
}

TEST_F(EnumWrappers, MarshalledPacketIsTheIntEnumPacketUnderTheWrapperClass) {
  auto w = make<IEN_BAND_TYPES>(CLSID_EN_BAND_TYPES);
  ASSERT_EQ(w->OLE_SetValue(EN_BAND_TYPE_Peak_Peak), S_OK);
  qx::Bstr desc(u"Peak-peak");
  ASSERT_EQ(w->OLE_SetDescription(desc.get()), S_OK);
  // The payload is just the 32-bit value 5 and then the text, with no field of the wrapper's own.
  // The wrapper shows only in the class id that marshalPayload checks in the header.
  Bytes expected;
  appendU32(expected, 5);
  appendText(expected, u"Peak-peak");
  EXPECT_EQ(marshalPayload(w.get(), CLSID_EN_BAND_TYPES, IID_IEN_BAND_TYPES), expected);

  auto copy = roundTrip<IEN_BAND_TYPES>(w.get());
  ASSERT_TRUE(copy);
  // Marshalling is by value even inside one process, so the reader gets a new object.
  EXPECT_NE(copy.get(), w.get());
  ULONG v = 0;
  EXPECT_EQ(copy->OLE_GetValue(&v), S_OK);
  EXPECT_EQ(v, 5u);
  BSTR d = nullptr;
  EXPECT_EQ(copy->OLE_GetDescription(&d), S_OK);
  EXPECT_EQ(textOf(d), u"Peak-peak");
  SysFreeString(d);
  qx::ComPtr<IMarshal> m;
  ASSERT_EQ(copy->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  CLSID c{};
  EXPECT_EQ(m->GetUnmarshalClass(IID_IEN_BAND_TYPES, nullptr, MSHCTX_INPROC, nullptr, 0, &c), S_OK);
  // The copy names the wrapper class, not IntEnum, so a packet written from it is read as a
  // wrapper again.
  EXPECT_EQ(c, CLSID_EN_BAND_TYPES);
  EXPECT_EQ(m->GetUnmarshalClass(IID_IEN_BAND_TYPES, nullptr, MSHCTX_INPROC, nullptr, 0, nullptr), E_INVALIDARG);
  DWORD size = 0;
  EXPECT_EQ(m->GetMarshalSizeMax(IID_IEN_BAND_TYPES, nullptr, MSHCTX_INPROC, nullptr, 0, &size), S_OK);
  // An upper bound is enough here: the caller uses it to reserve room before the packet is
  // written.
  EXPECT_GE(size, expected.size());
}

// The typed calls read and set the same value and description whether the inner object is made
// before them or only afterwards (a later interface, the packet), by the inner object's rules.
TEST_F(EnumWrappers, TypedCallsAgreeBeforeAndAfterTheInnerObjectIsMade) {
  for (const bool innerFirst : {false, true}) {
    SCOPED_TRACE(innerFirst ? "inner object made first" : "inner object made afterwards");
    auto w = make<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES);
    qx::ComPtr<IIntEnum> native;
    if (innerFirst) {
      ASSERT_EQ(w->QueryInterface(IID_IIntEnum, native.put_void()), S_OK);
    }
    // In the pass with innerFirst false nothing has asked for the inner object yet, so the null
    // checks have to hold on that path as well.
    EXPECT_EQ(w->OLE_GetValue(nullptr), E_POINTER);
    EXPECT_EQ(w->OLE_GetDescription(nullptr), E_POINTER);
    // 4000000000 lies above 2147483647, the largest signed 32-bit value, so signed handling on
    // either path would show.
    ASSERT_EQ(w->OLE_SetValue(4000000000u), S_OK);
    BSTR withZero = SysAllocStringLen(u"mm/s\0x", 6);  // kept up to its zero
    ASSERT_EQ(w->OLE_SetDescription(withZero), S_OK);
    SysFreeString(withZero);
    BSTR d = nullptr;
    ASSERT_EQ(w->OLE_GetDescription(&d), S_OK);
    // SysStringLen reports the stored length and does not stop at a zero. Of the six characters
    // allocated, 4 shows that the zero and the x were dropped, not merely hidden.
    EXPECT_EQ(SysStringLen(d), 4u);
    EXPECT_EQ(textOf(d), u"mm/s");
    SysFreeString(d);
    ULONG v = 0;
    EXPECT_EQ(w->OLE_GetValue(&v), S_OK);
    EXPECT_EQ(v, 4000000000u);
    Bytes expected;
    appendU32(expected, 4000000000u);
    appendText(expected, u"mm/s");
    // With innerFirst false, marshalling is the first step that needs the inner object, so the
    // value and text set earlier have to be carried over into it.
    EXPECT_EQ(marshalPayload(w.get(), CLSID_EN_UNIT_TYPES, IID_IEN_UNIT_TYPES), expected);
    if (!innerFirst) {
      ASSERT_EQ(w->QueryInterface(IID_IIntEnum, native.put_void()), S_OK);
    }
    // Reads through the inner object's native interface, bypassing the typed calls, to see what it
    // really holds.
    EXPECT_EQ(native->GetValue(), 4000000000u);
    EXPECT_EQ(std::u16string(native->GetDescription()), u"mm/s");
    // A null description empties it; the inner object sees what the typed calls set.
    ASSERT_EQ(w->OLE_SetDescription(nullptr), S_OK);
    ASSERT_EQ(w->OLE_SetValue(7), S_OK);
    EXPECT_EQ(std::u16string(native->GetDescription()), u"");
    EXPECT_EQ(native->GetValue(), 7u);
  }
  // Made only for its packet: a description never set is the empty one.
  auto w = make<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES);
  ASSERT_EQ(w->OLE_SetValue(3), S_OK);
  Bytes expected;
  appendU32(expected, 3);
  appendText(expected, u"");
  EXPECT_EQ(marshalPayload(w.get(), CLSID_EN_UNIT_TYPES, IID_IEN_UNIT_TYPES), expected);
}

TEST_F(EnumWrappers, DamagedPacketsAreRefused) {
  auto w = make<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES);
  qx::Bstr desc(u"mm/s");
  ASSERT_EQ(w->OLE_SetDescription(desc.get()), S_OK);
  // The complete packet, header included, so the cuts below fall in the header, in the value and
  // in the text.
  const Bytes packet = packetOf(w.get(), IID_IEN_UNIT_TYPES);
  // Runs over each proper prefix, from no bytes at all to one byte short; the full packet is left
  // out because it would succeed.
  for (size_t cut = 0; cut < packet.size(); ++cut) {
    Bytes part(packet.begin(), packet.begin() + cut);
    qx::ComPtr<IEN_UNIT_TYPES> copy;
    EXPECT_TRUE(FAILED(CoUnmarshalInterface(streamOf(part).get(), IID_IEN_UNIT_TYPES, copy.put_void()))) << cut;
    EXPECT_FALSE(copy);
  }
  // An odd description length.
  Bytes odd = packetHeader(IID_IEN_UNIT_TYPES, CLSID_EN_UNIT_TYPES, 11);
  appendU32(odd, 1);
  // A length of 3 bytes cannot hold whole 16-bit characters. The header's 11 is 4 (value) + 4
  // (length) + 3 (text), so the sizes agree and only the odd length is wrong.
  appendU32(odd, 3);
  odd.insert(odd.end(), {0x41, 0, 0});
  qx::ComPtr<IEN_UNIT_TYPES> copy;
  EXPECT_EQ(CoUnmarshalInterface(streamOf(odd).get(), IID_IEN_UNIT_TYPES, copy.put_void()), RPC_E_INVALID_DATA);
}

TEST_F(EnumWrappers, AggregatedWrapperAnswersForItsOuter) {
  // A plain IntEnum-free outer: a memory stream object has no IEN_ interface of its own, so the
  // wrapper's inner unknown is what a real outer would hold.
  qx::ComPtr<IUnknown> inner;
  auto outer = make<IZeltDict_Description>(CLSID_Description);
  // Under aggregation COM hands out only IUnknown. This is the wrapper's own unknown, which
  // answers for the wrapper itself instead of passing queries to the outer.
  ASSERT_EQ(CoCreateInstance(CLSID_EN_SYNC_TYPE, outer.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, inner.put_void()),
            S_OK);
  qx::ComPtr<IEN_SYNC_TYPE> typed;
  ASSERT_EQ(inner->QueryInterface(IID_IEN_SYNC_TYPE, typed.put_void()), S_OK);
  qx::ComPtr<IZeltDict_Description> viaOuter;
  // The typed interface delegates its queries to the outer, so an interface that only the
  // Description has can be reached from the wrapper.
  EXPECT_EQ(typed->QueryInterface(IID_IZeltDict_Description, viaOuter.put_void()), S_OK);
  EXPECT_EQ(viaOuter.get(), outer.get());
  qx::ComPtr<IEN_SYNC_TYPE> refused;
  // Asking for anything but IUnknown together with an outer is refused, because the caller would
  // never get the unknown that controls the inner object's life.
  EXPECT_EQ(CoCreateInstance(CLSID_EN_SYNC_TYPE, outer.get(), CLSCTX_INPROC_SERVER, IID_IEN_SYNC_TYPE,
                             refused.put_void()),
            CLASS_E_NOAGGREGATION);
}

TEST_F(EnumWrappers, CreationFailsWithoutTheValueObjectsServer) {
  // The wrapper's inner object comes from this class. Without it the wrapper's creation reports
  // the same error as for an unregistered class.
  revoke(CLSID_IntEnum);
  qx::ComPtr<IEN_UNIT_TYPES> w;
  EXPECT_EQ(CoCreateInstance(CLSID_EN_UNIT_TYPES, nullptr, CLSCTX_INPROC_SERVER, IID_IEN_UNIT_TYPES, w.put_void()),
            REGDB_E_CLASSNOTREG);
  // A property that defaults to a wrapper stays empty; its owner is still created.
  auto attrs = make<IZeltDict_DataAttributes>(CLSID_DataAttributes);
  ASSERT_TRUE(attrs);
  qx::ComPtr<IEN_VALIDITY_DATA_TYPES> v;
  // The missing default is reported by the get, in the same way as a property that was never given
  // an object.
  EXPECT_EQ(attrs->get_Validity(v.put()), E_FAIL);
  EXPECT_FALSE(v);
}

}  // namespace
}  // namespace zdo::test
