// Set-up shared by the benchmarks: a private QX_HOME for the run, component libraries of the
// build registered, server modules served as class objects of this process, and reading a trend
// iterator to its end.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/module.h"
#include "qx/paths.h"
#include "qx/server.h"

namespace qxbench {

// A fresh folder "<name>_bench_<pid>" under the temporary folder, made QX_HOME on the first call
// and removed when the process ends. Later calls answer the same folder.
inline const std::filesystem::path& benchHome(const char* name) {
  static std::filesystem::path dir;
  if (dir.empty()) {
    namespace fs = std::filesystem;
    dir = fs::temp_directory_path() / (std::string(name) + "_bench_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    setenv("QX_HOME", dir.c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
  }
  return dir;
}

// Loads the build's component library lib/qx/<name>.so and runs its DllRegisterServer.
inline bool registerComponent(const char* name) {
  HMODULE m = LoadLibraryA((qx::installDir() / "lib" / "qx" / (std::string(name) + ".so")).c_str());
  if (!m) return false;
  auto reg = reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(m, "DllRegisterServer")));
  return reg && reg() == S_OK;
}

// Registers the container's class libraries of the build (in lib/qx/ or, built as plain shared
// libraries, in lib/), as the container's own tests do.
inline bool registerContainerLibraries() {
  namespace fs = std::filesystem;
  const fs::path lib = qx::installDir() / "lib";
  for (const char* name : {"qxutilcls", "qxbasecf", "qxcontsup", "qxdatcls", "ZeltValueObjects", "qxclass", "qxdbobj"}) {
    fs::path p = lib / "qx" / (std::string(name) + ".so");
    for (const fs::path& other : {lib / (std::string(name) + ".so"), lib / ("lib" + std::string(name) + ".so")})
      if (!fs::exists(p) && fs::exists(other)) p = other;
    HMODULE m = LoadLibraryA(p.c_str());
    if (!m) return false;
    auto reg = reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(m, "DllRegisterServer")));
    if (!reg || FAILED(reg())) return false;
  }
  return true;
}

// Every class of the modules as a class object of this process.
inline void serveModules(std::initializer_list<qx::ServerModule*> modules) {
  for (qx::ServerModule* m : modules) {
    for (const qx::ServerClass& c : m->classes()) {
      qx::ComPtr<IUnknown> factory;
      m->getClassObject(*c.clsid, IID_IUnknown, factory.put_void());
      DWORD cookie = 0;
      CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    }
  }
}

// Reads an opened trend iterator (ITrendDataIterator) to its end in batches of `batch` rows and
// answers the number of rows, or -1 when a batch fails.
template <class Iterator, class Array>
long readAll(Iterator* it, DWORD batch) {
  long n = 0;
  for (;;) {
    qx::ComPtr<Array> a;
    HRESULT hr = it->Next(batch, QX_UUIDOF(Array), a.put_void());
    if (FAILED(hr)) return -1;
    n += static_cast<long>(a->GetCount());
    if (hr != S_OK) return n;
  }
}

// The process's application, made on the first call and kept for the life of the process, named
// `name` and offscreen unless QT_QPA_PLATFORM says otherwise. App is QApplication (a parameter so
// that this header needs no Qt).
template <class App>
App& offscreenApp(const char* name) {
  static std::string appName = name;
  static int argc = 1;
  static char* argv[] = {appName.data(), nullptr};
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static App* app = new App(argc, argv);  // lives as long as the process
  return *app;
}

// An in-process object of the class through interface I; empty when it cannot be made.
template <class I>
qx::ComPtr<I> make(REFCLSID clsid) {
  qx::ComPtr<I> p;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void());
  return p;
}

}  // namespace qxbench
