// The built SurveyGatherDO registered into the test's installation (with the template base, the
// value objects and the dictionary whose objects the settings carry), and the helpers of its tests.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/testing.h"
#include "qx/teststreams.h"
#include "qxplatform.h"
#include "surveygather.h"

namespace surveygather::test {

using Bytes = std::vector<uint8_t>;

// Creates the component's objects and moves them to and from bytes in two ways. streamed and
// readInto call the object's own IMarshal and so handle its bare payload, while packetOf and
// fromPacket go through COM, whose packet also names the interface and the unmarshal class; copyOf
// chains those two. SetUpTestSuite has to run before the first make, since CoCreateInstance finds
// the classes through its registrations.
class SurveyGather : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    ASSERT_TRUE(qx::test::registerComponents({"ZeltValueObjects", "ZeltDict_DomainObjects", "qxdatcls",
                                              "SurveyGatherDO"}));
    registerValueObjectClasses();
  }

  template <class I>
  static qx::ComPtr<I> make(REFCLSID clsid) {
    qx::ComPtr<I> p;
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void; after a failure
    // the caller gets an empty pointer.
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
    return p;
  }

  // What the object's own IMarshal writes, checked against its GetMarshalSizeMax.
  static Bytes streamed(IUnknown* obj, DWORD ctx = MSHCTX_LOCAL) {
    qx::ComPtr<IMarshal> m;
    EXPECT_EQ(obj->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
    auto stm = qx::test::streamOf({});
    EXPECT_EQ(m->MarshalInterface(stm.get(), IID_IUnknown, nullptr, ctx, nullptr, MSHLFLAGS_NORMAL), S_OK);
    Bytes b = qx::test::bytesOf(stm.get());
    DWORD max = 0;
    EXPECT_EQ(m->GetMarshalSizeMax(IID_IUnknown, nullptr, ctx, nullptr, 0, &max), S_OK);
    // The size is an upper bound for reserving room in a stream, so a larger value passes and a
    // smaller one fails.
    EXPECT_GE(max, b.size());
    return b;
  }

  // Reads into obj itself and returns the result unchecked, so tests can pass broken bytes and
  // compare the error.
  static HRESULT readInto(IUnknown* obj, const Bytes& bytes) {
    qx::ComPtr<IMarshal> m;
    EXPECT_EQ(obj->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
    auto stm = qx::test::streamOf(bytes);
    qx::ComPtr<IUnknown> out;
    return m->UnmarshalInterface(stm.get(), IID_IUnknown, out.put_void());
  }

  static Bytes packetOf(IUnknown* obj, REFIID iid, DWORD ctx = MSHCTX_LOCAL) {
    auto stm = qx::test::streamOf({});
    EXPECT_EQ(CoMarshalInterface(stm.get(), iid, obj, ctx, nullptr, MSHLFLAGS_NORMAL), S_OK);
    return qx::test::bytesOf(stm.get());
  }

  template <class I>
  static qx::ComPtr<I> fromPacket(const Bytes& packet) {
    auto in = qx::test::streamOf(packet);
    qx::ComPtr<I> copy;
    EXPECT_EQ(CoUnmarshalInterface(in.get(), QX_UUIDOF(I), copy.put_void()), S_OK);
    return copy;
  }

  template <class I>
  static qx::ComPtr<I> copyOf(I* obj, DWORD ctx = MSHCTX_LOCAL) {
    auto copy = fromPacket<I>(packetOf(obj, QX_UUIDOF(I), ctx));
    EXPECT_NE(copy.get(), obj);
    return copy;
  }

  // Little-endian whatever the host: 115200, which is 0x0001C200, gives 00 C2 01 00.
  static Bytes u32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
  static Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
};

}  // namespace surveygather::test
