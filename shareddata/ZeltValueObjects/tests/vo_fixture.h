// Test helpers: the library's classes registered in the test process, and streams as bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "objects.h"
#include "qx/teststreams.h"
#include "qx/comptr.h"
#include "qxplatform.h"

namespace zvo::test {

using Bytes = std::vector<uint8_t>;

// Registers every class of the library as a class object of this process (so CoCreateInstance,
// Clone and CoUnmarshalInterface find it) and on the value-object list; revokes them at the end.
class ValueObjects : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  template <class I>
  qx::ComPtr<I> make(REFCLSID clsid) {
    qx::ComPtr<I> p;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
    return p;
  }

 private:
  std::vector<DWORD> cookies_;
};

using qx::test::bytesOf;
using qx::test::streamOf;
// What IMarshaledObject::WriteStream writes.
Bytes writeStream(IUnknown* obj);
// The payload of the by-value packet CoMarshalInterface writes (after its 48-byte header); the
// header is checked to name the object's class.
Bytes marshalPayload(IUnknown* obj, REFCLSID clsid);
// CoMarshalInterface then CoUnmarshalInterface through one memory stream.
using qx::test::roundTrip;

// A stream over fixed bytes that cannot tell its size or position (Stat and Seek fail), and
// can be told to fail reads or writes after some bytes.
qx::ComPtr<IStream> opaqueStream(const Bytes& b, HRESULT failWith = S_OK, size_t failAfter = SIZE_MAX);

}  // namespace zvo::test
