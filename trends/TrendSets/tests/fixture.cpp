#include "fixture.h"

#include <algorithm>

#include "qx/bytes.h"
#include "trendsets.h"

namespace ts::test {

void TrendObjects::SetUp() {
  static qx::ServerModule own(ts::serverClasses(), ts::serverInfo());
  for (const qx::ServerClass& c : own.classes()) {
    qx::ComPtr<IUnknown> factory;
    ASSERT_EQ(own.getClassObject(*c.clsid, IID_IUnknown, factory.put_void()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    cookies_.push_back(cookie);
  }
  ts::registerValueObjectClasses();
}

void TrendObjects::TearDown() {
  for (DWORD c : cookies_) CoRevokeClassObject(c);
  EXPECT_EQ(ts::liveObjectCount(), 0) << "trend objects leaked";
}

qx::ComPtr<IFamilyHeader> TrendObjects::header(ULONG format, ULONG argType) {
  auto h = make<IFamilyHeader>(CLSID_FamilyHeader);
  h->getTrendSetsHeaderPtr()->fDataFormatID = format;
  h->getTrendSetsHeaderPtr()->fArgTypeID = argType;
  return h;
}

qx::ComPtr<ITrendSets> TrendObjects::family(ULONG format, ULONG argType) {
  auto f = make<ITrendSets>(CLSID_TrendSets);
  EXPECT_EQ(f->setHeader(IID_IFamilyHeader, header(format, argType).get()), S_OK);
  return f;
}

qx::ComPtr<ITrend> TrendObjects::trend(ULONG tag, REFIID iid, ULONG samples) {
  auto t = make<ITrend>(CLSID_Trend);
  auto h = make<ITagHeader>(CLSID_TagHeader);
  h->getDataPtr()->fTagID = tag;
  EXPECT_EQ(t->setHeader(IID_ITagHeader, h.get()), S_OK);
  const CLSID* clsid = iid == IID_IData1_1_Array   ? &CLSID_Data1_1_Array
                       : iid == IID_IData1_2_Array ? &CLSID_Data1_2_Array
                       : iid == IID_IData2_Array   ? &CLSID_Data2_Array
                       : iid == IID_IData3_Array   ? &CLSID_Data3_Array
                                                   : nullptr;
  if (!clsid) return t;
  qx::ComPtr<IBaseArray> a = make<IBaseArray>(*clsid);
  qx::ComPtr<IUnknown> u;
  a->QueryInterface(IID_IUnknown, u.put_void());
  for (ULONG i = 0; i < samples; ++i) {
    if (iid == IID_IData1_1_Array) {
      tData1_1 s{float(i), {i, 0}};
      u.query<IData1_1_Array>()->add(&s);
    } else if (iid == IID_IData1_2_Array) {
      tData1_2 s{float(i), float(i) * 2};
      u.query<IData1_2_Array>()->add(&s);
    } else if (iid == IID_IData2_Array) {
      tData2 s{WORD(i), i * 10};
      u.query<IData2_Array>()->add(&s);
    } else {
      tData3 s{WORD(i), 1};
      u.query<IData3_Array>()->add(&s);
    }
  }
  EXPECT_EQ(t->setData(iid, u.get()), S_OK);
  return t;
}

Bytes marshalStream(IUnknown* obj, DWORD ctx) {
  qx::ComPtr<IMarshal> m;
  EXPECT_EQ(obj->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  if (!m) return {};
  qx::ComPtr<IStream> stm = streamOf({});
  EXPECT_EQ(m->MarshalInterface(stm.get(), IID_IUnknown, nullptr, ctx, nullptr, MSHLFLAGS_NORMAL), S_OK);
  return bytesOf(stm.get());
}

Bytes packetHeader(REFIID iid, REFCLSID clsid, uint32_t payloadSize) {
  Bytes b(kMarshalHeaderSize);
  qx::putU32(b.data(), kObjRefSignature);
  qx::putU32(b.data() + 4, kObjRefFlagsCustom);
  qx::putGuid(b.data() + 8, iid);
  qx::putGuid(b.data() + 24, clsid);
  qx::putU32(b.data() + 40, 0);
  qx::putU32(b.data() + 44, payloadSize);
  return b;
}

HRESULT unmarshalPayload(REFCLSID clsid, const Bytes& payload, qx::ComPtr<IUnknown>* out) {
  Bytes packet = packetHeader(IID_IUnknown, clsid, static_cast<uint32_t>(payload.size()));
  append(packet, payload);
  qx::ComPtr<IStream> stm = streamOf(packet);
  qx::ComPtr<IUnknown> obj;
  HRESULT hr = CoUnmarshalInterface(stm.get(), IID_IUnknown, obj.put_void());
  if (FAILED(hr)) {
    EXPECT_FALSE(obj) << "a failed read handed out an object";
  }
  if (out) *out = std::move(obj);
  return hr;
}

void appendU32(Bytes& b, uint32_t v) {
  uint8_t x[4];
  qx::putU32(x, v);
  b.insert(b.end(), x, x + 4);
}

void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

}  // namespace ts::test
