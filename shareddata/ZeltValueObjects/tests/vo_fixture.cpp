/*
 * Sets up the library's classes for one test at a time and turns their objects into byte vectors.
 * SetUp keeps one registration cookie per class; TearDown hands these back before it expects the
 * count of live objects to be zero, so pointers held by a test must be gone by then. The two
 * capture functions write an object to a memory stream and return its bytes, while the stream
 * built at the end can break off with a chosen error.
 */
#include "vo_fixture.h"

#include <cstring>

namespace zvo::test {

void ValueObjects::SetUp() {
  // Static, so later tests reuse the module; the registrations below are made afresh for each
  // test.
  static qx::ServerModule module(serverClasses(), serverInfo());
  for (const qx::ServerClass& c : serverClasses()) {
    qx::ComPtr<IUnknown> factory;
    // A failed assertion leaves SetUp early, yet TearDown still runs and revokes the cookies
    // gathered so far.
    ASSERT_EQ(module.getClassObject(*c.clsid, IID_IUnknown, factory.put_void()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    cookies_.push_back(cookie);
  }
  registerValueObjectClasses();
}

void ValueObjects::TearDown() {
  for (DWORD c : cookies_) CoRevokeClassObject(c);
  EXPECT_EQ(liveObjectCount(), 0) << "objects leaked";
}

Bytes writeStream(IUnknown* obj) {
  qx::ComPtr<IMarshaledObject> mo;
  EXPECT_EQ(obj->QueryInterface(IID_IMarshaledObject, mo.put_void()), S_OK);
  qx::ComPtr<IStream> stm = streamOf({});
  EXPECT_EQ(mo->WriteStream(stm.get()), S_OK);
  return bytesOf(stm.get());
}

Bytes marshalPayload(IUnknown* obj, REFCLSID clsid) {
  qx::ComPtr<IStream> stm = streamOf({});
  EXPECT_EQ(CoMarshalInterface(stm.get(), IID_IUnknown, obj, MSHCTX_DIFFERENTMACHINE, nullptr, MSHLFLAGS_NORMAL), S_OK);
  Bytes all = bytesOf(stm.get());
  // The header fields read below reach up to byte 47, so a shorter packet has to stop here.
  if (all.size() < kMarshalHeaderSize) {
    ADD_FAILURE() << "packet too short";
    return {};
  }
  EXPECT_EQ(qx::getU32(all.data()), kObjRefSignature);
  EXPECT_EQ(qx::getGuid(all.data() + 24), clsid);
  // The length at offset 44 counts the payload alone: a 4-byte payload makes a 52-byte packet
  // holding 4 here.
  EXPECT_EQ(qx::getU32(all.data() + 44), all.size() - kMarshalHeaderSize);
  return Bytes(all.begin() + kMarshalHeaderSize, all.end());
}

namespace {

class OpaqueStream final : public qx::test::TestStream<OpaqueStream> {
 public:
  OpaqueStream(Bytes b, HRESULT failWith, size_t failAfter) : b_(std::move(b)), fail_(failWith), after_(failAfter) {}
  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    size_t n = std::min<size_t>(cb, b_.size() - pos_);
    // A read crossing the limit fails whole and delivers nothing. With a limit of 5, a first
    // 4-byte read succeeds and the next one fails, since 4 + 4 > 5.
    if (FAILED(fail_) && pos_ + n > after_) {
      if (pcbRead) *pcbRead = 0;
      return fail_;
    }
    if (n) std::memcpy(pv, b_.data() + pos_, n);
    pos_ += n;
    if (pcbRead) *pcbRead = static_cast<ULONG>(n);
    return S_OK;
  }
  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (FAILED(fail_) && written_ + cb > after_) {
      if (pcbWritten) *pcbWritten = 0;
      return fail_;
    }
    const auto* p = static_cast<const uint8_t*>(pv);
    b_.insert(b_.end(), p, p + cb);
    written_ += cb;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
  }

 private:
  Bytes b_;
  HRESULT fail_;
  size_t after_;
  size_t pos_ = 0;
  size_t written_ = 0;
};

}  // namespace

qx::ComPtr<IStream> opaqueStream(const Bytes& b, HRESULT failWith, size_t failAfter) {
  return qx::makeObject<OpaqueStream>(b, failWith, failAfter);
}

}  // namespace zvo::test
