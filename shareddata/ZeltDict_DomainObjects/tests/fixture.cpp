#include "fixture.h"

#include <bit>

#include "core/server.h"
#include "objects.h"  // ZeltValueObjects' class table
#include "qx/bytes.h"

namespace zdo::test {

void Dictionary::SetUp() {
  static qx::ServerModule values(zvo::serverClasses(), zvo::serverInfo());
  static qx::ServerModule dictionary(zdo::serverClasses(), zdo::serverInfo());
  auto add = [&](qx::ServerModule& m) {
    for (const qx::ServerClass& c : m.classes()) {
      qx::ComPtr<IUnknown> factory;
      ASSERT_EQ(m.getClassObject(*c.clsid, IID_IUnknown, factory.put_void()), S_OK);
      DWORD cookie = 0;
      ASSERT_EQ(CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
                S_OK);
      cookies_.emplace_back(*c.clsid, cookie);
    }
  };
  add(values);
  add(dictionary);
  zvo::registerValueObjectClasses();
}

void Dictionary::TearDown() {
  for (auto& [clsid, c] : cookies_)
    if (c) CoRevokeClassObject(c);
  EXPECT_EQ(zdo::liveObjectCount(), 0) << "dictionary objects leaked";
  EXPECT_EQ(zvo::liveObjectCount(), 0) << "value objects leaked";
}

void Dictionary::revoke(REFCLSID clsid) {
  for (auto& [c, cookie] : cookies_) {
    if (c == clsid && cookie) {
      EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
      cookie = 0;
    }
  }
}

Bytes packetOf(IUnknown* obj, REFIID iid) {
  qx::ComPtr<IStream> stm = streamOf({});
  EXPECT_EQ(CoMarshalInterface(stm.get(), iid, obj, MSHCTX_DIFFERENTMACHINE, nullptr, MSHLFLAGS_NORMAL), S_OK);
  return bytesOf(stm.get());
}

Bytes marshalPayload(IUnknown* obj, REFCLSID clsid, REFIID iid) {
  Bytes all = packetOf(obj, iid);
  if (all.size() < kMarshalHeaderSize) {
    ADD_FAILURE() << "packet too short";
    return {};
  }
  EXPECT_EQ(qx::getGuid(all.data() + 24), clsid);
  EXPECT_EQ(qx::getU32(all.data() + 44), all.size() - kMarshalHeaderSize);
  return Bytes(all.begin() + kMarshalHeaderSize, all.end());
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

void appendU32(Bytes& b, uint32_t v) {
  uint8_t x[4];
  qx::putU32(x, v);
  b.insert(b.end(), x, x + 4);
}

void appendF32(Bytes& b, float f) { appendU32(b, std::bit_cast<uint32_t>(f)); }

void appendObject(Bytes& b, IUnknown* obj, REFIID iid) {
  appendU32(b, 1);
  append(b, packetOf(obj, iid));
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

DISPID dispIdOf(IDispatch* d, const char16_t* name, HRESULT* hr) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  HRESULT r = d->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  if (hr) *hr = r;
  return id;
}

HRESULT dispGet(IDispatch* d, DISPID id, VARIANT* result) {
  VariantInit(result);
  return qx::dispCall(d, id, DISPATCH_PROPERTYGET, {}, result);
}

HRESULT dispPut(IDispatch* d, DISPID id, const VARIANT& value) {
  return qx::dispCall(d, id, DISPATCH_PROPERTYPUT, {value});
}

std::u16string textOf(BSTR s) { return s ? std::u16string(s, SysStringLen(s)) : std::u16string(); }

uint32_t flagWordOf(IUnknown* obj, REFCLSID clsid) {
  Bytes p = marshalPayload(obj, clsid);
  if (p.size() < 4) return UINT32_MAX;
  const uint32_t n = qx::getU32(p.data());
  uint32_t f = 0;
  for (uint32_t i = 0; i < n && 4 + i / 8 < p.size(); ++i)
    if ((p[4 + i / 8] >> (i % 8)) & 1) f |= 1u << i;
  return f;
}

}  // namespace zdo::test
