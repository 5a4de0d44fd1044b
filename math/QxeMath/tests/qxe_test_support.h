// Shared by the QxeMath tests: the library registered into the test's own installation, objects
// created by class id, and calls by name through IDispatch as a script makes them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "QxeMath/QxeMath.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/dispatch.h"
#include "qx/testing.h"
#include "qx/text.h"

namespace qxe_test {

inline void registerQxeMath() {
  namespace fs = std::filesystem;
  ASSERT_EQ(qx::test::runRegsvr({"-s", fs::canonical(qx::test::componentPath("QxeMath")).string()}), 0);
}

template <typename I>
qx::ComPtr<I> createQxe(REFCLSID clsid, REFIID iid) {
  qx::ComPtr<I> p;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, p.put_void()), S_OK);
  return p;
}

inline VARIANT qxeI4(LONG v) {
  VARIANT r{};
  r.vt = VT_I4;
  r.lVal = v;
  return r;
}
inline VARIANT qxeR4(float v) {
  VARIANT r{};
  r.vt = VT_R4;
  r.fltVal = v;
  return r;
}
inline VARIANT qxeR8(double v) {
  VARIANT r{};
  r.vt = VT_R8;
  r.dblVal = v;
  return r;
}

inline DISPID qxeDispId(IDispatch* d, const char16_t* name) {
  std::u16string n = name;
  LPOLESTR names[] = {n.data()};
  DISPID id = DISPID_UNKNOWN;
  EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << qx::toUtf8(name);
  return id;
}

// Calls a member by name as a script does (a method, or a property get when asked).
inline HRESULT qxeCall(IDispatch* d, const char16_t* name, std::initializer_list<VARIANT> args, VARIANT* result = nullptr,
                       WORD flags = DISPATCH_METHOD) {
  return qx::dispCall(d, qxeDispId(d, name), flags, args, result);
}

}  // namespace qxe_test
