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

// The stream and packet pieces of qx/teststreams.h.
using qx::test::append;
using qx::test::appendText;
using qx::test::appendU32;
using qx::test::marshalStream;
using qx::test::packetHeader;
using qx::test::packetOf;
using qx::test::roundTrip;
using qx::test::unmarshalPayload;

std::u16string textOf(BSTR s);

}  // namespace wsdo::test
