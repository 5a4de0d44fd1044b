// Helpers of the library's tests: objects made straight from the class table, every served class
// offered in-process for CoCreateInstance and unmarshalling, and the checks that every value
// class's stream must pass.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "mbv/marshaled.h"
#include "qx/bytes.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/teststreams.h"
#include "qxfw/unknown.h"
#include "table/classtable.h"

namespace qxdatcls::test {

using Bytes = std::vector<uint8_t>;
using qx::test::bytesOf;
using qx::test::streamOf;

// The index of a class in the class table.
size_t entryOf(const CLSID& clsid);

// Appends a wide string in its stream form: count of units with the terminating zero, the units.
inline void putText(qx::ByteWriter& w, std::u16string_view s) {
  w.u32(static_cast<uint32_t>(s.size() + 1));
  for (char16_t c : s) w.u16(c);
  w.u16(0);
}

// A new object of a served class, made by its create function and Init, queried for iid.
template <class I>
qx::ComPtr<I> make(const CLSID& clsid) {
  qx::ComPtr<I> out;
  const tagFactoryData& d = classTable()[entryOf(clsid)];
  EXPECT_NE(d.pfnCreate, nullptr) << "class not built";
  if (!d.pfnCreate) return out;
  TUnknown* obj = nullptr;
  EXPECT_EQ(d.pfnCreate(nullptr, &obj), S_OK);
  if (!obj) return out;
  HRESULT hr = obj->Init();
  EXPECT_EQ(hr, S_OK);
  if (SUCCEEDED(hr)) {
    EXPECT_EQ(obj->NondelegatingQueryInterface(QX_UUIDOF(I), out.put_void()), S_OK);
  }
  obj->NondelegatingRelease();
  return out;
}

// Registers the class objects of every served class of the library and of the shared value
// objects (IntScalar, EnumArray ...) in this process, installs the attached parts and puts the
// classes on the value-object list, so that CoCreateInstance and unmarshalling find them without
// the component libraries. Revoked when the object goes.
class ServedClasses {
 public:
  ServedClasses();
  ~ServedClasses();
  ServedClasses(const ServedClasses&) = delete;
  ServedClasses& operator=(const ServedClasses&) = delete;

 private:
  std::vector<DWORD> cookies_;
};

// A test whose classes are served as ServedClasses does; it checks at the end that no object of
// either library is left alive.
class DatclsClasses : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  template <class I>
  qx::ComPtr<I> make(REFCLSID clsid) {
    qx::ComPtr<I> p;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
    return p;
  }

  // Serves one more class object for the test.
  void serve(REFCLSID clsid, IUnknown* factory);

 private:
  ServedClasses* served_ = nullptr;
  std::vector<DWORD> cookies_;
};

// What the object writes, with a check that GetStreamMaxSize announced exactly that many bytes.
Bytes streamBytes(IMarshaledObject* obj);
Bytes streamBytes(IUnknown* obj);
// ReadStream of the bytes into obj.
HRESULT readInto(IUnknown* obj, const Bytes& b);

// CoMarshalInterface, then CoUnmarshalInterface from the same memory stream.
template <class I>
qx::ComPtr<I> marshalRoundTrip(IUnknown* obj) {
  qx::ComPtr<IStream> stm = qx::test::streamOf({});
  EXPECT_EQ(CoMarshalInterface(stm.get(), QX_UUIDOF(I), obj, MSHCTX_DIFFERENTMACHINE, nullptr, MSHLFLAGS_NORMAL),
            S_OK);
  EXPECT_EQ(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  qx::ComPtr<I> copy;
  EXPECT_EQ(CoUnmarshalInterface(stm.get(), QX_UUIDOF(I), copy.put_void()), S_OK);
  return copy;
}

// The checks every value class passes with a filled instance:
// - it writes exactly `expected` (when given) and announces that size;
// - a fresh object of its class reads the bytes back and writes them again unchanged;
// - the stream cut short at every length (and failing) is refused with an error, and the object
//   that read it keeps what it held;
// - Clone (IMarshaledObject) and Assign into a fresh object give the same bytes;
// - the marshal packet by value reads back as an equal object.
void expectValueClass(IMarshaledObject* filled, const Bytes* expected = nullptr);

}  // namespace qxdatcls::test
