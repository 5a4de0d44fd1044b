// Helpers of the value-object tests: making an object of the library's core, and its stream.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "qx/comptr.h"
#include "qx/teststreams.h"
#include "qxfw/unknown.h"

namespace valuetest {

using Bytes = std::vector<uint8_t>;

// A new object of class T, asked for I.
template <class T, class I>
qx::ComPtr<I> make() {
  TUnknown* obj = nullptr;
  EXPECT_EQ(CreateFrameworkObject<T>(nullptr, &obj), S_OK);
  qx::ComPtr<I> out;
  if (!obj) return out;
  if (SUCCEEDED(obj->Init())) {
    EXPECT_EQ(obj->NondelegatingQueryInterface(qx::InterfaceId<I>::value, out.put_void()), S_OK);
  }
  obj->NondelegatingRelease();
  return out;
}

inline qx::ComPtr<IMarshaledObject> mbv(IUnknown* p) {
  qx::ComPtr<IMarshaledObject> m;
  EXPECT_EQ(p->QueryInterface(IID_IMarshaledObject, m.put_void()), S_OK);
  return m;
}

// The stream the object writes; checks that GetStreamMaxSize names its exact size.
inline Bytes streamed(IUnknown* p) {
  qx::ComPtr<IMarshaledObject> m = mbv(p);
  qx::ComPtr<IStream> stm = qx::test::streamOf({});
  EXPECT_EQ(m->WriteStream(stm.get()), S_OK);
  Bytes b = qx::test::bytesOf(stm.get());
  EXPECT_EQ(m->GetStreamMaxSize(), b.size());
  return b;
}

inline HRESULT readInto(IUnknown* p, const Bytes& b) {
  qx::ComPtr<IStream> stm = qx::test::streamOf(b);
  return mbv(p)->ReadStream(stm.get());
}

template <class I>
qx::ComPtr<I> cloneOf(IUnknown* p) {
  qx::ComPtr<I> c;
  EXPECT_EQ(mbv(p)->Clone(qx::InterfaceId<I>::value, c.put_void()), S_OK);
  return c;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace valuetest
