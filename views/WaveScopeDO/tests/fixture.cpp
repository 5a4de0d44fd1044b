#include "fixture.h"

#include <algorithm>

#include "core/server.h"
#include "objects.h"  // ZeltValueObjects' class table
#include "qx/bytes.h"
#include "wavescopedo.h"

namespace wsdo::test {

void DataObjects::SetUp() {
  static qx::ServerModule values(zvo::serverClasses(), zvo::serverInfo());
  static qx::ServerModule dictionary(zdo::serverClasses(), zdo::serverInfo());
  static qx::ServerModule own(wsdo::serverClasses(), wsdo::serverInfo());
  for (qx::ServerModule* m : {&values, &dictionary, &own}) {
    for (const qx::ServerClass& c : m->classes()) {
      qx::ComPtr<IUnknown> factory;
      ASSERT_EQ(m->getClassObject(*c.clsid, IID_IUnknown, factory.put_void()), S_OK);
      DWORD cookie = 0;
      ASSERT_EQ(CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
                S_OK);
      cookies_.push_back(cookie);
    }
  }
  zvo::registerValueObjectClasses();
  wsdo::registerValueObjectClasses();
}

void DataObjects::TearDown() {
  for (DWORD c : cookies_) CoRevokeClassObject(c);
  EXPECT_EQ(wsdo::liveObjectCount(), 0) << "data objects leaked";
  EXPECT_EQ(zdo::liveObjectCount(), 0) << "dictionary objects leaked";
  EXPECT_EQ(zvo::liveObjectCount(), 0) << "value objects leaked";
}

Bytes marshalStream(IUnknown* obj, DWORD ctx) {
  qx::ComPtr<IMarshal> m;
  EXPECT_EQ(obj->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  if (!m) return {};
  qx::ComPtr<IStream> stm = streamOf({});
  EXPECT_EQ(m->MarshalInterface(stm.get(), IID_IUnknown, nullptr, ctx, nullptr, MSHLFLAGS_NORMAL), S_OK);
  return bytesOf(stm.get());
}

Bytes packetOf(IUnknown* obj, REFIID iid, DWORD ctx) {
  qx::ComPtr<IStream> stm = streamOf({});
  EXPECT_EQ(CoMarshalInterface(stm.get(), iid, obj, ctx, nullptr, MSHLFLAGS_NORMAL), S_OK);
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
  packet.resize(kMarshalHeaderSize + payload.size());
  std::copy(payload.begin(), payload.end(), packet.begin() + kMarshalHeaderSize);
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

void appendText(Bytes& b, std::u16string_view s) {
  appendU32(b, static_cast<uint32_t>(s.size() * 2 + 2));
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
}

void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

std::u16string textOf(BSTR s) { return s ? std::u16string(s, SysStringLen(s)) : std::u16string(); }

}  // namespace wsdo::test
