// Crafted and damaged streams: texts with bad lengths, a synchronisation vector of the wrong
// size, member packets of classes that are not value objects, streams cut at every byte, and
// members that cannot be marshalled.
#include <memory>

#include "fixture.h"

namespace wsdo::test {
namespace {

class BadInput : public DataObjects {
 protected:
  // A machine stream whose first text (ShopName) announces n bytes, followed by `tail`.
  static Bytes machineWithText(uint32_t n, const Bytes& tail) {
    Bytes b;
    appendU32(b, 0);  // no settings
    appendU32(b, n);
    append(b, tail);
    return b;
  }
  // The rest of a valid machine stream after ShopName.
  static Bytes machineRest() {
    Bytes b;
    appendText(b, u"");
    appendU32(b, 0);
    appendText(b, u"");
    appendU32(b, 0);
    appendText(b, u"");
    appendU32(b, 0);
    appendText(b, u"");
    appendU32(b, 0);
    return b;
  }
};

TEST_F(BadInput, TextLengthsAreChecked) {
  struct Case {
    const char* name;
    uint32_t n;
    Bytes tail;
    HRESULT want;
  } cases[] = {
      {"N = 1", 1, Bytes(64, 0), RPC_E_INVALID_DATA},
      {"odd N", 5, Bytes(64, 0), RPC_E_INVALID_DATA},
      {"N beyond the stream", 40, Bytes(10, 0x41), STG_E_READFAULT},
      {"N = 2^31", 0x80000000u, Bytes(64, 0), RPC_E_INVALID_DATA},
      {"N past the cap", (uint32_t{1} << 25) + 2, Bytes(64, 0), RPC_E_INVALID_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unmarshalPayload(CLSID_Svo_Machine, machineWithText(c.n, c.tail)), c.want);
  }
}

// N = 0 is a null text; the stored terminator is not trusted: the text keeps its N/2 - 1
// characters and ends with its own zero.
TEST_F(BadInput, NullTextAndForeignTerminator) {
  Bytes ab = {'a', 0, 'b', 0, 'X', 0};
  append(ab, machineRest());
  qx::ComPtr<IUnknown> obj;
  ASSERT_EQ(unmarshalPayload(CLSID_Svo_Machine, machineWithText(6, ab), std::addressof(obj)), S_OK);
  qx::ComPtr<ISvo_Machine> m = obj.query<ISvo_Machine>();
  BSTR s = nullptr;
  ASSERT_EQ(m->get_ShopName(&s), S_OK);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(textOf(s), u"ab");
  EXPECT_EQ(s[2], u'\0');
  SysFreeString(s);

  ASSERT_EQ(unmarshalPayload(CLSID_Svo_Machine, machineWithText(0, machineRest()), std::addressof(obj)), S_OK);
  m = obj.query<ISvo_Machine>();
  s = SysAllocString(u"x");
  BSTR old = s;
  ASSERT_EQ(m->get_ShopName(&s), S_OK);
  EXPECT_EQ(s, nullptr);
  SysFreeString(old);
}

TEST_F(BadInput, SynchroVectorHoldsExactlyThree) {
  for (uint32_t count : {0u, 2u, 4u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(count);
    Bytes b(12, 0);  // Ident, no Data, no RunSpeeds
    appendU32(b, count);
    append(b, Bytes(4 * 8, 0));
    EXPECT_EQ(unmarshalPayload(CLSID_SgnView_SignalData, b), RPC_E_INVALID_DATA);
  }
}

// A member packet is read by the platform, which creates only value-object classes.
TEST_F(BadInput, MemberPacketOfAClassThatIsNoValueObject) {
  static constexpr CLSID kNotAValueObject = {
      0x0D3C2B1A, 0x4E5F, 0x4A6B, {0x8C, 0x7D, 0x6E, 0x5F, 0x40, 0x31, 0x22, 0x13}};
  Bytes b(4, 0);
  appendU32(b, 1);
  append(b, packetHeader(IID_IOLEFloatArray, kNotAValueObject, 8));
  append(b, Bytes(8, 0));
  appendU32(b, 0);
  appendU32(b, 3);
  append(b, Bytes(12, 0));
  EXPECT_EQ(unmarshalPayload(CLSID_SgnView_SignalData, b), E_ACCESSDENIED);

  // A presence word other than 1 still announces a packet.
  Bytes p;
  appendU32(p, 0x80000000u);
  append(p, packetHeader(IID_IZeltDict_Description, kNotAValueObject, 0));
  EXPECT_EQ(unmarshalPayload(CLSID_Svo_RunSpeedProp, p), E_ACCESSDENIED);
}

TEST_F(BadInput, StreamCutAtEveryByteGivesNoObject) {
  auto sd = make<ISgnView_SignalData>(CLSID_SgnView_SignalData);
  auto data = make<IOLEFloatArray>(CLSID_FloatArray);
  ASSERT_EQ(data->OLE_Add(2.5f), S_OK);
  auto speeds = make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
  ASSERT_EQ(speeds->Add(make<IUnknown>(CLSID_Svo_RunSpeed).get()), S_OK);
  ASSERT_EQ(sd->putref_Data(data.get()), S_OK);
  ASSERT_EQ(sd->putref_RunSpeeds(speeds.get()), S_OK);
  ASSERT_EQ(sd->put_Synchro(2, make<IUnknown>(CLSID_SyncroWave_Data).get()), S_OK);

  auto m = make<ISvo_Machine>(CLSID_Svo_Machine);
  ASSERT_EQ(m->putref_settings(make<IZeltDict_MachineProp>(CLSID_MachineProp).get()), S_OK);
  qx::Bstr shop(u"Цех");
  ASSERT_EQ(m->put_ShopName(shop.get()), S_OK);

  auto prop = make<ISvo_RunSpeedProp>(CLSID_Svo_RunSpeedProp);
  ASSERT_EQ(prop->put_Description(make<IZeltDict_Description>(CLSID_Description).get()), S_OK);

  auto speed = make<IUnknown>(CLSID_Svo_RunSpeed);
  const std::pair<const CLSID*, IUnknown*> objects[] = {{&CLSID_SgnView_SignalData, sd.get()},
                                                        {&CLSID_Svo_Machine, m.get()},
                                                        {&CLSID_Svo_RunSpeed, speed.get()},
                                                        {&CLSID_Svo_RunSpeedProp, prop.get()}};
  for (auto [clsid, obj] : objects) {
    const Bytes full = marshalStream(obj);
    ASSERT_EQ(unmarshalPayload(*clsid, full), S_OK);
    for (size_t cut = 0; cut < full.size(); ++cut) {
      SCOPED_TRACE(cut);
      EXPECT_EQ(unmarshalPayload(*clsid, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut))),
                STG_E_READFAULT);
    }
  }
}

TEST_F(BadInput, NullStreamsAreRefused) {
  for (const CLSID* clsid : {&CLSID_SgnView_SignalData, &CLSID_Svo_Machine, &CLSID_Svo_RunSpeed,
                             &CLSID_Svo_RunSpeedProp}) {
    auto m = make<IMarshal>(*clsid);
    EXPECT_EQ(m->MarshalInterface(nullptr, IID_IUnknown, nullptr, MSHCTX_LOCAL, nullptr, 0), E_INVALIDARG);
    void* pv = nullptr;
    EXPECT_EQ(m->UnmarshalInterface(nullptr, IID_IUnknown, &pv), E_INVALIDARG);
    EXPECT_EQ(pv, nullptr);
  }
}

// A description that only travels by reference: within the process it marshals as a token;
// to another computer (no remoting layer here) it cannot, and the size query says so.
class LocalDescription final : public qx::ComObject<LocalDescription, IZeltDict_Description> {
 public:
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_Name(BSTR) override { return E_NOTIMPL; }
  HRESULT get_VisibleName(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_VisibleName(BSTR) override { return E_NOTIMPL; }
  HRESULT get_Description(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_Description(BSTR) override { return E_NOTIMPL; }
  HRESULT get_Ident(LONG*) override { return E_NOTIMPL; }
  HRESULT put_Ident(LONG) override { return E_NOTIMPL; }
  HRESULT get_TextCode(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_TextCode(BSTR) override { return E_NOTIMPL; }
};

TEST_F(BadInput, MemberThatCannotTravelFailsTheSizeAndTheWrite) {
  auto prop = make<ISvo_RunSpeedProp>(CLSID_Svo_RunSpeedProp);
  auto local = qx::makeObject<LocalDescription>();
  ASSERT_EQ(prop->put_Description(local.get()), S_OK);
  qx::ComPtr<IMarshal> m = prop.query<IMarshal>();
  DWORD size = 0;
  EXPECT_EQ(m->GetMarshalSizeMax(IID_IUnknown, nullptr, MSHCTX_DIFFERENTMACHINE, nullptr, 0, &size),
            CO_E_NOT_SUPPORTED);
  qx::ComPtr<IStream> stm = streamOf({});
  EXPECT_EQ(m->MarshalInterface(stm.get(), IID_IUnknown, nullptr, MSHCTX_DIFFERENTMACHINE, nullptr, 0),
            CO_E_NOT_SUPPORTED);
  // Within the process the member travels as a token, and the size is the presence word and the
  // token packet.
  ULONG token = 0;
  ASSERT_EQ(CoGetMarshalSizeMax(&token, IID_IZeltDict_Description, local.get(), MSHCTX_INPROC, nullptr, 0), S_OK);
  ASSERT_EQ(m->GetMarshalSizeMax(IID_IUnknown, nullptr, MSHCTX_INPROC, nullptr, 0, &size), S_OK);
  EXPECT_EQ(size, 4 + token);
  ASSERT_EQ(prop->put_Description(nullptr), S_OK);
}

}  // namespace
}  // namespace wsdo::test
