// The built SurveySerial registered into the test's installation (with the value objects and the
// dictionary it nests), and the helpers of its tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SurveySerial/SurveySerial.h"
#include "qx/bytes.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/testing.h"
#include "qx/teststreams.h"
#include "qxplatform.h"

namespace survey::test {

using Bytes = std::vector<uint8_t>;
using qx::test::bytesOf;
using qx::test::streamOf;

// Gives the tests of the library their objects, streams and expected bytes. Objects are created by
// class id, then written either by their own IMarshal, which yields the bare image, or by
// CoMarshalInterface, which adds the packet header and can be read back into a copy. The free
// functions below fill text fields and build the images that the streams are compared with.
class Survey : public ::testing::Test {
 public:
  // Runs once before the first test of a suite, as creation by class id needs the components
  // registered.
  static void SetUpTestSuite() {
    ASSERT_TRUE(qx::test::registerComponents({"ZeltValueObjects", "ZeltDict_DomainObjects", "SurveySerial"}));
  }

  // A failed creation is recorded but does not stop the test, so callers receive the pointer
  // either way.
  template <class I>
  static qx::ComPtr<I> make(REFCLSID clsid) {
    qx::ComPtr<I> p;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
    return p;
  }

  // What the object's own IMarshal writes (no packet header).
  static Bytes streamed(IUnknown* obj, HRESULT expect = S_OK) {
    qx::ComPtr<IMarshal> m;
    EXPECT_EQ(obj->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
    qx::ComPtr<IStream> stm = streamOf({});
    // With a failure expected, the bytes written before it are still returned.
    EXPECT_EQ(m->MarshalInterface(stm.get(), IID_IUnknown, nullptr, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL), expect);
    return bytesOf(stm.get());
  }

  static Bytes packetOf(IUnknown* obj, REFIID iid, DWORD ctx = MSHCTX_LOCAL) {
    qx::ComPtr<IStream> stm = streamOf({});
    EXPECT_EQ(CoMarshalInterface(stm.get(), iid, obj, ctx, nullptr, MSHLFLAGS_NORMAL), S_OK);
    return bytesOf(stm.get());
  }

  template <class I>
  static qx::ComPtr<I> roundTrip(IUnknown* obj, DWORD ctx = MSHCTX_LOCAL) {
    // The packet is copied into a new stream, so reading starts at its first byte.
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
    // The result is returned unchecked because callers also feed in bytes that must be refused; an
    // object handed out is released on return.
    return m->UnmarshalInterface(stm.get(), iid, out.put_void());
  }

  static qx::ComPtr<IWordArray> words(std::initializer_list<USHORT> values) {
    auto a = make<IWordArray>(CLSID_WordArray);
    for (USHORT v : values) a->Add(v);
    return a;
  }
  static qx::ComPtr<IFloatArray> floats(std::initializer_list<FLOAT> values) {
    auto a = make<IFloatArray>(CLSID_FloatArray);
    for (FLOAT v : values) a->Add(v);
    return a;
  }
};

// Sets a fixed text field.
template <size_t N>
void setText(WCHAR (&field)[N], const char16_t* text) {
  size_t i = 0;
  // Stops one short of the field to leave room for the zero: a field of 4 takes three characters.
  // What lies behind the zero is left as it was.
  for (; text[i] && i + 1 < N; ++i) field[i] = text[i];
  field[i] = 0;
}

// Little-endian byte builders of the expected images.
inline void put16(Bytes& b, size_t at, uint16_t v) { qx::putU16(b.data() + at, v); }
inline void put32(Bytes& b, size_t at, uint32_t v) { qx::putU32(b.data() + at, v); }
// Writes the bits of the float, not its rounded value: 1.0f becomes 00 00 80 3F.
inline void putF(Bytes& b, size_t at, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  qx::putU32(b.data() + at, u);
}
// Writes no terminator, so the image must already be zeroed there and long enough for the text.
inline void putText(Bytes& b, size_t at, const char16_t* t) {
  for (size_t i = 0; t[i]; ++i) qx::putU16(b.data() + at + 2 * i, t[i]);
}
inline Bytes slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

}  // namespace survey::test
