/*
 * Makes the classes of both servers creatable through COM for the length of one test, and turns
 * marshalled objects into bytes that tests can compare. SetUp stores one cookie per class; revoke
 * zeroes a cookie it has used, so TearDown skips it. marshalPayload checks and strips the packet
 * header, and flagWordOf decodes the start of what remains.
 */
#include "fixture.h"

#include <bit>

#include "core/server.h"
#include "objects.h"  // ZeltValueObjects' class table
#include "qx/bytes.h"

namespace zdo::test {

void Dictionary::SetUp() {
  // Static, so one pair of modules serves the tests of the process while the registrations are
  // renewed for each test.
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
  // The test body's pointers are gone by now, so a count above zero means a reference was never
  // released.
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

Bytes marshalPayload(IUnknown* obj, REFCLSID clsid, REFIID iid) {
  Bytes all = packetOf(obj, iid);
  if (all.size() < kMarshalHeaderSize) {
    ADD_FAILURE() << "packet too short";
    return {};
  }
  // The class id follows the signature, flags and interface id (4 + 4 + 16 = 24); the last header
  // word, at 44, counts the payload bytes.
  EXPECT_EQ(qx::getGuid(all.data() + 24), clsid);
  EXPECT_EQ(qx::getU32(all.data() + 44), all.size() - kMarshalHeaderSize);
  return Bytes(all.begin() + kMarshalHeaderSize, all.end());
}

void appendF32(Bytes& b, float f) { appendU32(b, std::bit_cast<uint32_t>(f)); }

void appendObject(Bytes& b, IUnknown* obj, REFIID iid) {
  appendU32(b, 1);
  append(b, packetOf(obj, iid));
}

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
  // Flag i is bit i % 8 of byte 4 + i / 8. Bytes 05 00 00 00 0D give five flags, of which 0, 2 and
  // 3 are set.
  for (uint32_t i = 0; i < n && 4 + i / 8 < p.size(); ++i)
    if ((p[4 + i / 8] >> (i % 8)) & 1) f |= 1u << i;
  return f;
}

}  // namespace zdo::test
