// Test helpers: the dictionary's and the value objects' classes registered in the test process,
// byte streams, late-bound calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "qx/teststreams.h"
#include "qx/comptr.h"
#include "qxplatform.h"

namespace zdo::test {

using Bytes = std::vector<uint8_t>;

// Registers every class of both servers as class objects of this process (so CoCreateInstance
// and CoUnmarshalInterface find them) and on the value-object list; revokes them at the end and
// checks that no object of the dictionary is left alive.
class Dictionary : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  template <class I>
  qx::ComPtr<I> make(REFCLSID clsid) {
    qx::ComPtr<I> p;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
    return p;
  }

  // Takes one class out of this process (its creation then fails as for an unregistered class).
  void revoke(REFCLSID clsid);

 private:
  std::vector<std::pair<CLSID, DWORD>> cookies_;
};

// A memory stream holding the bytes, positioned at its start.
using qx::test::bytesOf;
using qx::test::streamOf;
// The payload of the by-value packet CoMarshalInterface writes for iid (after the 48-byte
// header, which is checked to name clsid).
Bytes marshalPayload(IUnknown* obj, REFCLSID clsid, REFIID iid = IID_IUnknown);
// Packets, round trips and little-endian pieces of expected streams (qx/teststreams.h).
using qx::test::append;
using qx::test::appendText;
using qx::test::appendU32;
using qx::test::packetHeader;
using qx::test::packetOf;
using qx::test::roundTrip;
void appendF32(Bytes& b, float f);
// An object field: marker 1, then the held object's packet for iid.
void appendObject(Bytes& b, IUnknown* obj, REFIID iid);

// Late-bound helpers over IDispatch.
DISPID dispIdOf(IDispatch* d, const char16_t* name, HRESULT* hr = nullptr);
HRESULT dispGet(IDispatch* d, DISPID id, VARIANT* result);
HRESULT dispPut(IDispatch* d, DISPID id, const VARIANT& value);

std::u16string textOf(BSTR s);
// The object's flag set as an integer (bit i: flag i), read through the flags interface's
// `_changed` accessors is class specific; this reads it from the marshalled packet instead.
uint32_t flagWordOf(IUnknown* obj, REFCLSID clsid);

}  // namespace zdo::test
