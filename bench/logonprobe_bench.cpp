// The quiet container check of the logon on a real container (SQLite under a QX_HOME of its own,
// the container manager served in-process as the shell serves it) against creating the container
// manager and opening and closing the same container through it directly.
//   BM_LogonProbe vs BM_ManagerOpenClose: goal within 2x.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "logoncheck.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxcont/guids.h"
#include "qxcont/manager.h"

namespace {

namespace fs = std::filesystem;

// A home with every component library registered and one container "Plant"; false when that
// could not be made (the benchmarks then report an error).
bool probeBenchWorld() {
  static bool ok = [] {
    char templ[] = "/tmp/qxlogonprobe-XXXXXX";
    if (!mkdtemp(templ)) return false;
    static fs::path home = templ;
    setenv("QX_HOME", templ, 1);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(home, ec);
    });
    const fs::path build = QX_BENCH_BUILD_DIR;
    std::string command = "'" + (build / "bin" / "qxregsvr").string() + "' -s";
    for (const auto& entry : fs::directory_iterator(build / "lib" / "qx"))
      if (entry.path().extension() == ".so") command += " '" + fs::canonical(entry.path()).string() + "'";
    command += " >/dev/null 2>&1";
    if (std::system(command.c_str()) == -1) return false;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    qx::ComPtr<IContainerManager> manager;
    if (FAILED(CoCreateInstance(CLSID_ContainerManager, nullptr, CLSCTX_INPROC_SERVER, IID_IContainerManager,
                                manager.put_void())))
      return false;
    qx::ComPtr<IObjectContainer> plant;
    if (FAILED(manager->CreateContainer(u"Plant", plant.put()))) return false;
    qx::ComPtr<IContainerManager2> manager2;
    manager->QueryInterface(IID_IContainerManager2, manager2.put_void());
    if (!manager2 || FAILED(manager2->CloseContainer(plant.get()))) return false;
    qx::shell::logon::RegisterEmbeddedContainerServer();
    return true;
  }();
  return ok;
}

void BM_LogonProbe(benchmark::State& state) {
  if (!probeBenchWorld()) return state.SkipWithError("no container");
  for (auto _ : state) {
    if (!qx::shell::logon::ProbeContainer(u"", u"Plant")) return state.SkipWithError("the probe failed");
  }
}
BENCHMARK(BM_LogonProbe)->Unit(benchmark::kMicrosecond);

void BM_ManagerOpenClose(benchmark::State& state) {
  if (!probeBenchWorld()) return state.SkipWithError("no container");
  for (auto _ : state) {
    qx::ComPtr<IContainerManager2> manager;
    CoCreateInstance(CLSID_ContainerManager, nullptr, CLSCTX_INPROC_SERVER, IID_IContainerManager2,
                     manager.put_void());
    qx::ComPtr<IObjectContainer> container;
    if (!manager || FAILED(manager->OpenContainer(u"Plant", container.put())))
      return state.SkipWithError("the open failed");
    manager->CloseContainer(container.get());
  }
}
BENCHMARK(BM_ManagerOpenClose)->Unit(benchmark::kMicrosecond);

}  // namespace
