// The built curvesrvdo registered into the test's installation, and the helpers of its tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "curvesrvdo/curvesrvdo.h"
#include "qx/bytes.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/testing.h"
#include "qx/teststreams.h"
#include "qxplatform.h"

namespace curvesrv::test {

using Bytes = std::vector<uint8_t>;
using qx::test::bytesOf;
using qx::test::streamOf;

// Runs regsvr on the component once per suite, then lets tests create its objects by CLSID and
// carry them through byte vectors and back. One pair of helpers goes through the system's packets,
// with roundTrip reading what packetOf wrote; the other, streamed and readInto, calls the object's
// own IMarshal and so works without a header. A failed call inside a helper is recorded but does
// not end the test, so callers check a returned pointer before using it.
class Curvesrv : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("curvesrvdo").string()}), 0);
  }

  template <class I>
  static qx::ComPtr<I> make(REFCLSID clsid) {
    qx::ComPtr<I> p;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and this function
    // returns a pointer.
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
    return p;
  }

  // What the object's own IMarshal writes (no packet header).
  static Bytes streamed(IUnknown* obj, DWORD ctx = MSHCTX_DIFFERENTMACHINE) {
    qx::ComPtr<IMarshal> m;
    EXPECT_EQ(obj->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
    qx::ComPtr<IStream> stm = streamOf({});
    EXPECT_EQ(m->MarshalInterface(stm.get(), IID_IUnknown, nullptr, ctx, nullptr, MSHLFLAGS_NORMAL), S_OK);
    return bytesOf(stm.get());
  }

  static Bytes packetOf(IUnknown* obj, REFIID iid, DWORD ctx = MSHCTX_DIFFERENTMACHINE) {
    qx::ComPtr<IStream> stm = streamOf({});
    EXPECT_EQ(CoMarshalInterface(stm.get(), iid, obj, ctx, nullptr, MSHLFLAGS_NORMAL), S_OK);
    return bytesOf(stm.get());
  }

  template <class I>
  static qx::ComPtr<I> roundTrip(IUnknown* obj, DWORD ctx = MSHCTX_DIFFERENTMACHINE) {
    qx::ComPtr<IStream> stm = streamOf(packetOf(obj, QX_UUIDOF(I), ctx));
    qx::ComPtr<I> copy;
    EXPECT_EQ(CoUnmarshalInterface(stm.get(), QX_UUIDOF(I), copy.put_void()), S_OK);
    return copy;
  }

  // Reads bytes with a fresh object's UnmarshalInterface.
  static HRESULT readInto(IUnknown* fresh, const Bytes& bytes, REFIID iid = IID_IUnknown) {
    qx::ComPtr<IMarshal> m;
    EXPECT_EQ(fresh->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
    qx::ComPtr<IStream> stm = streamOf(bytes);
    qx::ComPtr<IUnknown> out;
    return m->UnmarshalInterface(stm.get(), iid, out.put_void());
  }
};

// Takes ownership: the text is freed here, so the caller's pointer is dead afterwards. Null
// becomes "<null>", which keeps it apart from an empty text.
inline std::string takeText(LPSTR text) {
  std::string s = text ? text : "<null>";
  CoTaskMemFree(text);
  return s;
}

}  // namespace curvesrv::test
