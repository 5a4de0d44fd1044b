// Test helpers of FieldUnitsDO: the components its objects need (the default object marshaler of
// the data classes, the value objects) registered in the test's installation, objects made in the
// test program, and the byte pieces of expected streams.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "fudo.h"
#include "mbv/marshaled.h"
#include "qx/bytes.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/oleauto.h"
#include "qx/teststreams.h"
#include "qx/testing.h"

namespace fudo::test {

using Bytes = std::vector<uint8_t>;
using qx::test::appendU32;
using qx::test::appendUnits;
using qx::test::bytesOf;
using qx::test::marshalBytes;
using qx::test::streamOf;

inline void registerComponents() {
  const bool done = qx::test::oncePerHome(
      [] { return qx::test::registerComponents({"qxdatcls", "ZeltValueObjects", "FieldUnitsDO"}); });
  ASSERT_TRUE(done);
  fudo::registerValueObjectClasses();
}

class FieldUnitsDO : public ::testing::Test {
 protected:
  void SetUp() override {
    registerComponents();
    objectsBefore_ = qx::fw::ModuleObjectCount();
  }
  void TearDown() override {
    EXPECT_EQ(qx::fw::ModuleObjectCount(), objectsBefore_) << "objects of this library leaked";
  }

 private:
  LONG objectsBefore_ = 0;
};

// A new object of this program's copy of the library (so that ModuleObjectCount sees it).
template <class I>
qx::ComPtr<I> make(HRESULT (*create)(IUnknown*, TUnknown**)) {
  TUnknown* obj = nullptr;
  EXPECT_EQ(create(nullptr, &obj), S_OK);
  qx::ComPtr<I> p;
  if (obj) {
    EXPECT_EQ(obj->Init(), S_OK);
    EXPECT_EQ(obj->NondelegatingQueryInterface(QX_UUIDOF(I), p.put_void()), S_OK);
    obj->NondelegatingRelease();
  }
  return p;
}

// The object's own IMarshal::UnmarshalInterface over the bytes; a failure hands out nothing.
inline HRESULT unmarshalBytes(IUnknown* obj, const Bytes& b, REFIID iid = IID_IUnknown) {
  qx::ComPtr<IMarshal> m;
  EXPECT_EQ(obj->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  if (!m) return E_NOINTERFACE;
  qx::ComPtr<IStream> stm = streamOf(b);
  qx::ComPtr<IUnknown> self;
  const HRESULT hr = m->UnmarshalInterface(stm.get(), iid, self.put_void());
  EXPECT_EQ(SUCCEEDED(hr), self != nullptr);
  return hr;
}

// CoMarshalInterface then CoUnmarshalInterface through one memory stream, between computers.
template <class I>
qx::ComPtr<I> roundTrip(IUnknown* obj, REFIID iid = QX_UUIDOF(I)) {
  qx::ComPtr<IStream> stm = streamOf({});
  EXPECT_EQ(CoMarshalInterface(stm.get(), iid, obj, MSHCTX_DIFFERENTMACHINE, nullptr, MSHLFLAGS_NORMAL), S_OK);
  EXPECT_EQ(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  qx::ComPtr<I> copy;
  EXPECT_EQ(CoUnmarshalInterface(stm.get(), QX_UUIDOF(I), copy.put_void()), S_OK);
  return copy;
}

// A template text: the count of units with the zero, the units, the zero.
inline void appendText(Bytes& b, std::u16string_view s) {
  appendU32(b, static_cast<uint32_t>(s.size() + 1));
  appendUnits(b, s);
  b.push_back(0);
  b.push_back(0);
}
// A BSTR field: 0 for null, else the byte length + 2, the text and its zero unit.
inline void appendBstr(Bytes& b, const char16_t* s) {
  if (!s) return appendU32(b, 0);
  const std::u16string_view v(s);
  appendU32(b, static_cast<uint32_t>(2 * v.size() + 2));
  appendUnits(b, v);
  b.push_back(0);
  b.push_back(0);
}
// The COM marshal packet of an object's IUnknown, as an object field carries it.
inline Bytes packetOf(IUnknown* obj, DWORD ctx = MSHCTX_INPROC) {
  qx::ComPtr<IStream> stm = streamOf({});
  EXPECT_EQ(CoMarshalInterface(stm.get(), IID_IUnknown, obj, ctx, nullptr, MSHLFLAGS_NORMAL), S_OK);
  return bytesOf(stm.get());
}

}  // namespace fudo::test
