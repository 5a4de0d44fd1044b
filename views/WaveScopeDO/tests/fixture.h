// Test helpers of WaveScopeDO: its classes and the member classes of the landed value-object
// libraries served in the test process, byte pieces of expected streams.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "WaveScopeDO/WaveScopeDO.h"
#include "qx/comptr.h"
#include "qx/teststreams.h"
#include "qxplatform.h"

namespace wsdo::test {

using Bytes = std::vector<uint8_t>;
using qx::test::bytesOf;
using qx::test::streamOf;

// Registers the classes of WaveScopeDO, ZeltValueObjects and ZeltDict_DomainObjects as class
// objects of this process and on the value-object list; at the end revokes them and checks
// that no object of any of the three is left alive.
class DataObjects : public ::testing::Test {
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

// What IMarshal::MarshalInterface of the object writes (the by-value stream, no packet header).
Bytes marshalStream(IUnknown* obj, DWORD ctx = MSHCTX_DIFFERENTMACHINE);
// The whole packet CoMarshalInterface writes for the object.
Bytes packetOf(IUnknown* obj, REFIID iid, DWORD ctx = MSHCTX_DIFFERENTMACHINE);
// A packet header naming clsid and iid for a payload of the given size.
Bytes packetHeader(REFIID iid, REFCLSID clsid, uint32_t payloadSize);
// CoMarshalInterface then CoUnmarshalInterface through one memory stream.
template <class I>
qx::ComPtr<I> roundTrip(IUnknown* obj) {
  qx::ComPtr<IStream> stm = streamOf({});
  EXPECT_EQ(CoMarshalInterface(stm.get(), QX_UUIDOF(I), obj, MSHCTX_DIFFERENTMACHINE, nullptr, MSHLFLAGS_NORMAL), S_OK);
  EXPECT_EQ(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  qx::ComPtr<I> copy;
  EXPECT_EQ(CoUnmarshalInterface(stm.get(), QX_UUIDOF(I), copy.put_void()), S_OK);
  return copy;
}
// CoUnmarshalInterface of a packet of class clsid carrying the payload; the result of the call
// and, on success, the object.
HRESULT unmarshalPayload(REFCLSID clsid, const Bytes& payload, qx::ComPtr<IUnknown>* out = nullptr);

void appendU32(Bytes& b, uint32_t v);
void appendText(Bytes& b, std::u16string_view s);  // N, the characters and the terminator
void append(Bytes& b, const Bytes& more);

std::u16string textOf(BSTR s);

}  // namespace wsdo::test
