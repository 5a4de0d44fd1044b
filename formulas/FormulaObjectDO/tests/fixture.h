// Test helpers of FormulaObjectDO: the components its objects create (the object reference
// array, the default object marshaler) registered in the test's installation, objects made in
// the test program, and the byte pieces of expected streams.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "fodo.h"
#include "mbv/marshaled.h"
#include "qx/bytes.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/teststreams.h"
#include "qx/testing.h"

namespace fodo::test {

using Bytes = std::vector<uint8_t>;
using qx::test::appendU32;
using qx::test::appendUnits;
using qx::test::bytesOf;
using qx::test::marshalBytes;
using qx::test::streamOf;

// Registers this library and the ones its objects create objects of, once in each test home.
inline void registerComponents() {
  const bool done = qx::test::oncePerHome(
      [] { return qx::test::registerComponents({"qxdatcls", "ZeltValueObjects", "FormulaObjectDO"}); });
  ASSERT_TRUE(done);
  fodo::registerValueObjectClasses();
}

class FormulaObjects : public ::testing::Test {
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
    EXPECT_EQ(obj->NondelegatingQueryInterface(QX_UUIDOF(I), p.put_void()), S_OK);
    obj->NondelegatingRelease();
  }
  return p;
}

inline qx::ComPtr<IZeltCommon_ObjectRefArray> newList() {
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  EXPECT_EQ(CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltCommon_ObjectRefArray,
                             list.put_void()),
            S_OK);
  return list;
}

// What the object's WriteStream writes.
inline Bytes streamBytes(IUnknown* obj) {
  qx::ComPtr<IMarshaledObject> m;
  EXPECT_EQ(obj->QueryInterface(IID_IMarshaledObject, m.put_void()), S_OK);
  if (!m) return {};
  qx::ComPtr<IStream> stm = streamOf({});
  EXPECT_EQ(m->WriteStream(stm.get()), S_OK);
  return bytesOf(stm.get());
}

// The object's ReadStream over the bytes.
inline HRESULT readBytes(IUnknown* obj, const Bytes& b) {
  qx::ComPtr<IMarshaledObject> m;
  EXPECT_EQ(obj->QueryInterface(IID_IMarshaledObject, m.put_void()), S_OK);
  if (!m) return E_NOINTERFACE;
  qx::ComPtr<IStream> stm = streamOf(b);
  return m->ReadStream(stm.get());
}

// The object's own IMarshal::UnmarshalInterface over the bytes (the field-table classes).
inline HRESULT unmarshalBytes(IUnknown* obj, const Bytes& b) {
  qx::ComPtr<IMarshal> m;
  EXPECT_EQ(obj->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  if (!m) return E_NOINTERFACE;
  qx::ComPtr<IStream> stm = streamOf(b);
  qx::ComPtr<IUnknown> self;
  return m->UnmarshalInterface(stm.get(), IID_IUnknown, self.put_void());
}

// CoMarshalInterface into a stream, positioned at its start for CoUnmarshalInterface.
inline qx::ComPtr<IStream> marshalled(IUnknown* obj, DWORD ctx = MSHCTX_DIFFERENTMACHINE) {
  qx::ComPtr<IStream> stm = streamOf({});
  EXPECT_EQ(CoMarshalInterface(stm.get(), IID_IUnknown, obj, ctx, nullptr, MSHLFLAGS_NORMAL), S_OK);
  EXPECT_EQ(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  return stm;
}

// A text of the marshaled objects: u32 units with the terminator, the units, the zero unit.
inline void appendText(Bytes& b, std::u16string_view s) {
  appendU32(b, static_cast<uint32_t>(s.size() + 1));
  appendUnits(b, s);
  b.push_back(0);
  b.push_back(0);
}
// A BSTR member: byte length + 2, the units, the zero unit.
inline void appendBstr(Bytes& b, std::u16string_view s) {
  appendU32(b, static_cast<uint32_t>(s.size() * 2 + 2));
  appendUnits(b, s);
  b.push_back(0);
  b.push_back(0);
}
inline void appendGuid(Bytes& b, const GUID& g) {
  uint8_t x[16];
  qx::putGuid(x, g);
  b.insert(b.end(), x, x + 16);
}
inline void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

inline std::u16string takeText(LPWSTR p) {
  std::u16string s = p ? std::u16string(reinterpret_cast<const char16_t*>(p)) : u"<null>";
  CoTaskMemFree(p);
  return s;
}

}  // namespace fodo::test
