// Test-only. A component library of the build loaded as the system loads it, with its entry
// points by name (each a failed expectation when missing).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "qx/comptr.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxplatform.h"

namespace qx::dao::testing {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using NoArgsFn = HRESULT (*)();

class ComponentLibrary {
 public:
  explicit ComponentLibrary(const char* name)
      : path(std::filesystem::canonical(qx::test::componentPath(name)).string()) {
    handle = LoadLibraryA(path.c_str());
  }
  ~ComponentLibrary() {
    if (handle) FreeLibrary(handle);
  }
  ComponentLibrary(const ComponentLibrary&) = delete;
  ComponentLibrary& operator=(const ComponentLibrary&) = delete;

  template <class F>
  F entry(const char* name) {
    FARPROC p = GetProcAddress(handle, name);
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
  }
  HRESULT registerServer() { return entry<NoArgsFn>("DllRegisterServer")(); }
  HRESULT unregisterServer() { return entry<NoArgsFn>("DllUnregisterServer")(); }

  std::string path;
  HMODULE handle = nullptr;
};

// One class a library serves: its id, its registered description and an interface its objects answer.
struct ClassRow {
  const CLSID* clsid;
  const char16_t* description;
  const IID* iid;
};

// "CLSID\\{...}": the registry key of a class.
inline std::u16string ClassKey(REFCLSID clsid) {
  char16_t text[40];
  StringFromGUID2(clsid, text, 40);
  return std::u16string(u"CLSID\\") + text;
}

// The registration of a class served in process by the library at path: its description, the
// server path with the threading model "Both", and no icon, ProgID or local server.
inline void ExpectInProcClass(const std::u16string& key, const char16_t* description, const std::string& path) {
  SCOPED_TRACE(qx::toUtf8(key));
  EXPECT_EQ(qx::test::readClassesString(key), description);
  EXPECT_EQ(qx::test::readClassesString(key + u"\\InProcServer32"), qx::toUtf16(path));
  EXPECT_EQ(qx::test::readClassesString(key + u"\\InProcServer32", u"ThreadingModel"), u"Both");
  for (const char16_t* absent : {u"\\DefaultIcon", u"\\ProgID", u"\\VersionIndependentProgID", u"\\LocalServer32"})
    EXPECT_FALSE(qx::test::hasClassesKey(key + absent)) << qx::toUtf8(absent);
}

// The library registers every class of rows in process (ExpectInProcClass) and unregisters them
// all again.
template <size_t N>
void ExpectRegistersInProc(ComponentLibrary& lib, const ClassRow (&rows)[N]) {
  ASSERT_NE(lib.handle, nullptr);
  ASSERT_EQ(lib.registerServer(), S_OK);
  for (const ClassRow& row : rows) ExpectInProcClass(ClassKey(*row.clsid), row.description, lib.path);
  ASSERT_EQ(lib.unregisterServer(), S_OK);
  for (const ClassRow& row : rows) EXPECT_FALSE(qx::test::hasClassesKey(ClassKey(*row.clsid))) << qx::toUtf8(row.description);
}

// The class factory of clsid refuses aggregation and hands out an object answering iid, which
// keeps the library loaded (canUnload S_FALSE) while it lives.
inline void CreateThroughFactory(GetClassObjectFn getClassObject, NoArgsFn canUnload, REFCLSID clsid, REFIID iid,
                                 qx::ComPtr<IUnknown>& object) {
  qx::ComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject(clsid, IID_IClassFactory, factory.put_void()), S_OK);
  qx::ComPtr<IUnknown> outer, inner;
  ASSERT_EQ(factory->QueryInterface(IID_IUnknown, outer.put_void()), S_OK);
  EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IUnknown, inner.put_void()), CLASS_E_NOAGGREGATION);
  ASSERT_EQ(factory->CreateInstance(nullptr, iid, object.put_void()), S_OK);
  EXPECT_EQ(canUnload(), S_FALSE);
}

}  // namespace qx::dao::testing
