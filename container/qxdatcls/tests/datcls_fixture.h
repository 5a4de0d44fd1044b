// A fixture serving the library's classes from the core linked into the test, the value classes
// of ZeltValueObjects (IntScalar, FloatScalar ...) from their core, and the attached parts, all
// in-process; it checks at the end that no object of either library is left alive.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "objects.h"  // ZeltValueObjects' classes
#include "parts/dataparts.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/teststreams.h"
#include "table/classtable.h"

namespace qxdatcls::test {

using Bytes = std::vector<uint8_t>;
using qx::test::bytesOf;
using qx::test::streamOf;

class DatclsClasses : public ::testing::Test {
 protected:
  void SetUp() override {
    static qx::ServerModule zvoModule(zvo::serverClasses(), zvo::serverInfo());
    for (const qx::ServerClass& c : zvo::serverClasses()) {
      qx::ComPtr<IUnknown> factory;
      ASSERT_EQ(zvoModule.getClassObject(*c.clsid, IID_IUnknown, factory.put_void()), S_OK);
      serve(*c.clsid, factory.get());
    }
    zvo::registerValueObjectClasses();
    size_t n = 0;
    const tagFactoryData* table = servedClassTable(&n);
    for (size_t i = 0; i < n; ++i) {
      qx::ComPtr<IUnknown> factory;
      ASSERT_EQ(qx::fw::GetClassObject(table + i, 1, *table[i].pClsid, IID_IUnknown, factory.put_void()), S_OK);
      serve(*table[i].pClsid, factory.get());
    }
    installPartCreators();
    listValueObjectClasses();
  }
  void TearDown() override {
    for (DWORD c : cookies_) CoRevokeClassObject(c);
    EXPECT_EQ(qx::fw::ModuleObjectCount(), 0) << "objects of the library leaked";
    EXPECT_EQ(zvo::liveObjectCount(), 0) << "value objects leaked";
  }
  void serve(REFCLSID clsid, IUnknown* factory) {
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    cookies_.push_back(cookie);
  }
  template <class I>
  qx::ComPtr<I> make(REFCLSID clsid) {
    qx::ComPtr<I> p;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
    return p;
  }

  std::vector<DWORD> cookies_;
};

// What IMarshaledObject::WriteStream writes.
inline Bytes streamBytes(IUnknown* obj) {
  qx::ComPtr<IMarshaledObject> mo;
  EXPECT_EQ(obj->QueryInterface(IID_IMarshaledObject, mo.put_void()), S_OK);
  if (!mo) return {};
  auto stm = streamOf({});
  EXPECT_EQ(mo->WriteStream(stm.get()), S_OK);
  return bytesOf(stm.get());
}

// ReadStream of the bytes into obj.
inline HRESULT readInto(IUnknown* obj, const Bytes& b) {
  qx::ComPtr<IMarshaledObject> mo;
  HRESULT hr = obj->QueryInterface(IID_IMarshaledObject, mo.put_void());
  if (FAILED(hr)) return hr;
  auto stm = streamOf(b);
  return mo->ReadStream(stm.get());
}

// CoMarshalInterface, then CoUnmarshalInterface from the same memory stream.
template <class I>
qx::ComPtr<I> marshalRoundTrip(IUnknown* obj) {
  qx::ComPtr<IStream> stm = streamOf({});
  EXPECT_EQ(CoMarshalInterface(stm.get(), QX_UUIDOF(I), obj, MSHCTX_DIFFERENTMACHINE, nullptr, MSHLFLAGS_NORMAL),
            S_OK);
  EXPECT_EQ(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  qx::ComPtr<I> copy;
  EXPECT_EQ(CoUnmarshalInterface(stm.get(), QX_UUIDOF(I), copy.put_void()), S_OK);
  return copy;
}

}  // namespace qxdatcls::test
