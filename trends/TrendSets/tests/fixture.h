// Test helpers of TrendSets: its classes served as class objects of the test process, stream
// bytes and round trips.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "TrendSets/TrendSets.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/oledrag.h"
#include "qx/teststreams.h"
#include "qxplatform.h"

namespace ts::test {

using Bytes = std::vector<uint8_t>;
using qx::test::bytesOf;
using qx::test::streamOf;

// Registers the classes as class objects of this process and on the value-object list; at the
// end revokes them and checks that no object is left alive.
class TrendObjects : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  template <class I>
  qx::ComPtr<I> make(REFCLSID clsid) {
    qx::ComPtr<I> p;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
    return p;
  }
  // A family header object of format (format, argType).
  qx::ComPtr<IFamilyHeader> header(ULONG format, ULONG argType);
  // A family with a header of (format, argType).
  qx::ComPtr<ITrendSets> family(ULONG format, ULONG argType);
  // A trend with tag id `tag` and `samples` samples in the array of `iid` (IID_NULL: no data).
  qx::ComPtr<ITrend> trend(ULONG tag, REFIID iid, ULONG samples = 3);

 private:
  std::vector<DWORD> cookies_;
};

// The stream and packet pieces of qx/teststreams.h.
using qx::test::append;
using qx::test::appendU32;
using qx::test::marshalStream;
using qx::test::packetHeader;
using qx::test::roundTrip;
using qx::test::unmarshalPayload;
template <class T>
Bytes bytesOfRecord(const T& r) {
  Bytes b(sizeof(T));
  std::memcpy(b.data(), &r, sizeof(T));
  return b;
}

}  // namespace ts::test
