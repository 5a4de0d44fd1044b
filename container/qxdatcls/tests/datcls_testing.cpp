/*
 * Registers the class objects of the library and of ZeltValueObjects in the test process, and puts
 * a filled value object through one set of round-trip checks. ServedClasses registers on
 * construction and revokes on destruction; the fixture holds one for each test and counts live
 * objects only after it is gone. expectValueClass takes the bytes the filled object writes as its
 * reference and compares reading, cloning, assigning and marshalling with them. Its fresh objects
 * come straight from the class table, so it needs registered classes for the marshal step alone.
 */
#include "datcls_testing.h"

#include "objects.h"  // ZeltValueObjects' classes
#include "parts/dataparts.h"
#include "qx/com.h"
#include "qx/marshal.h"
#include "qx/storage.h"

namespace qxdatcls::test {

size_t entryOf(const CLSID& clsid) {
  for (size_t i = 0; i < kClassCount; ++i)
    if (kClasses[i].clsid == clsid) return i;
  // Records a test failure and falls back to entry 0, so callers still index inside the table.
  ADD_FAILURE() << "not in the class table";
  return 0;
}

ServedClasses::ServedClasses() {
  // Static, so the module is built once in the process however many ServedClasses come and go.
  static qx::ServerModule zvoModule(zvo::serverClasses(), zvo::serverInfo());
  for (const qx::ServerClass& c : zvo::serverClasses()) {
    qx::ComPtr<IUnknown> factory;
    DWORD cookie = 0;
    if (SUCCEEDED(zvoModule.getClassObject(*c.clsid, IID_IUnknown, factory.put_void())) &&
        SUCCEEDED(CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie)))
      cookies_.push_back(cookie);
  }
  zvo::registerValueObjectClasses();
  installPartCreators();
  size_t n = 0;
  const tagFactoryData* t = servedClassTable(&n);
  for (size_t i = 0; i < n; ++i) {
    qx::ComPtr<IUnknown> factory;
    // A class that fails here or at registration is left out without a test failure; it shows
    // later, when creating it fails.
    if (FAILED(qx::fw::GetClassObject(t + i, 1, *t[i].pClsid, IID_IUnknown, factory.put_void()))) continue;
    DWORD cookie = 0;
    if (SUCCEEDED(CoRegisterClassObject(*t[i].pClsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                        &cookie)))
      cookies_.push_back(cookie);
  }
  listValueObjectClasses();
}

ServedClasses::~ServedClasses() {
  for (DWORD c : cookies_) CoRevokeClassObject(c);
}

Bytes streamBytes(IMarshaledObject* obj) {
  qx::ComPtr<IStream> stm = qx::test::streamOf({});
  EXPECT_EQ(obj->WriteStream(stm.get()), S_OK);
  Bytes b = qx::test::bytesOf(stm.get());
  EXPECT_EQ(b.size(), obj->GetStreamMaxSize()) << "GetStreamMaxSize must be exact";
  return b;
}

Bytes streamBytes(IUnknown* obj) {
  qx::ComPtr<IMarshaledObject> mo;
  EXPECT_EQ(obj->QueryInterface(IID_IMarshaledObject, mo.put_void()), S_OK);
  return mo ? streamBytes(mo.get()) : Bytes{};
}

HRESULT readInto(IUnknown* obj, const Bytes& b) {
  qx::ComPtr<IMarshaledObject> mo;
  HRESULT hr = obj->QueryInterface(IID_IMarshaledObject, mo.put_void());
  if (FAILED(hr)) return hr;
  return mo->ReadStream(qx::test::streamOf(b).get());
}

// Held by pointer so that TearDown can destroy it before counting.
void DatclsClasses::SetUp() { served_ = new ServedClasses(); }

void DatclsClasses::serve(REFCLSID clsid, IUnknown* factory) {
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  cookies_.push_back(cookie);
}

// Registrations hold references to class objects, so both sets of cookies are revoked before the
// live counts are read.
void DatclsClasses::TearDown() {
  for (DWORD c : cookies_) CoRevokeClassObject(c);
  cookies_.clear();
  delete served_;
  served_ = nullptr;
  EXPECT_EQ(qx::fw::ModuleObjectCount(), 0) << "objects of the library leaked";
  EXPECT_EQ(zvo::liveObjectCount(), 0) << "value objects leaked";
}

namespace {

qx::ComPtr<IMarshaledObject> fresh(IMarshaledObject* like) {
  return make<IMarshaledObject>(*like->GetClassId());
}

}  // namespace

void expectValueClass(IMarshaledObject* filled, const Bytes* expected) {
  ASSERT_NE(filled, nullptr);
  const Bytes bytes = streamBytes(filled);
  if (expected) {
    EXPECT_EQ(bytes, *expected);
  }

  // Read back into a fresh object.
  qx::ComPtr<IMarshaledObject> copy = fresh(filled);
  ASSERT_TRUE(copy);
  // What a new object writes, the state each refused read below must leave behind.
  const Bytes empty = streamBytes(copy.get());
  {
    qx::ComPtr<IStream> stm = qx::test::streamOf(bytes);
    ASSERT_EQ(copy->ReadStream(stm.get()), S_OK);
    EXPECT_EQ(streamBytes(copy.get()), bytes);
  }

  // Every shorter stream is refused and changes nothing.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    qx::ComPtr<IMarshaledObject> target = fresh(filled);
    qx::ComPtr<IStream> stm = qx::test::streamOf(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
    EXPECT_TRUE(FAILED(target->ReadStream(stm.get()))) << "stream cut at " << cut;
    EXPECT_EQ(streamBytes(target.get()), empty) << "stream cut at " << cut << " changed the object";
  }

  // Clone and Assign.
  {
    qx::ComPtr<IMarshaledObject> clone;
    ASSERT_EQ(filled->Clone(IID_IMarshaledObject, clone.put_void()), S_OK);
    EXPECT_EQ(streamBytes(clone.get()), bytes);
    qx::ComPtr<IMarshaledObject> target = fresh(filled);
    EXPECT_EQ(target->Assign(filled), S_OK);
    EXPECT_EQ(streamBytes(target.get()), bytes);
    EXPECT_EQ(target->Assign(nullptr), E_INVALIDARG);
  }

  // By value through a marshal packet.
  {
    // Unmarshalling creates the copy by class id, so the classes must be registered; the scope
    // ends that again.
    ServedClasses served;
    qx::ComPtr<IStream> stm = qx::test::streamOf({});
    ASSERT_EQ(CoMarshalInterface(stm.get(), IID_IMarshaledObject, filled, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL),
              S_OK);
    LARGE_INTEGER zero{};
    // Marshalling left the position behind the packet, so reading starts from the beginning again.
    stm->Seek(zero, STREAM_SEEK_SET, nullptr);
    qx::ComPtr<IMarshaledObject> back;
    ASSERT_EQ(CoUnmarshalInterface(stm.get(), IID_IMarshaledObject, back.put_void()), S_OK);
    // A different pointer proves a copy by value, not the same object handed back.
    EXPECT_NE(back.get(), filled);
    EXPECT_EQ(streamBytes(back.get()), bytes);
  }
}

}  // namespace qxdatcls::test
