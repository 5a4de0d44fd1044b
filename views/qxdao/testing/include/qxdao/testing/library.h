// Test-only. A component library of the build loaded as the system loads it, with its entry
// points by name (each a failed expectation when missing).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qx/testing.h"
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

}  // namespace qx::dao::testing
