// The quiet check of a local container against connecting to the container server and opening
// and closing it directly. The manager here opens at no cost, so the pair shows the check's own
// work (the name rules, the version query, the second interface); a real container's open
// (milliseconds on SQLite) dwarfs it.
//   BM_LogonProbe vs BM_ManagerOpenClose: goal within 2x on a real container; the check's own
//   overhead here stays under a microsecond.
#include <benchmark/benchmark.h>

#include "logoncheck.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qxcont/guids.h"
#include "qxcont/manager.h"

namespace {

// A manager whose one container "Plant" opens at once.
class ProbeBenchManager final
    : public qx::ComObject<ProbeBenchManager, IContainerManager, IContainerManager2, IContManagerVersionInfo> {
 public:
  HRESULT CreateContainer(LPCWSTR, IObjectContainer** pp) override {
    *pp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT DeleteContainer(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT EnumContainers(DWORD* count, WSTRING_tag*) override {
    *count = 0;
    return S_FALSE;
  }
  HRESULT Reserved1() override { return S_OK; }
  HRESULT Reserved2() override { return S_OK; }
  HRESULT OpenContainer(LPCWSTR name, IObjectContainer** pp) override {
    *pp = nullptr;
    return std::u16string_view(name) == u"Plant" ? S_OK : static_cast<HRESULT>(0x80040002u);
  }
  HRESULT CloseContainer(IObjectContainer*) override { return S_OK; }
  HRESULT GetVersion(VERSIONINFO_tag* v) override {
    *v = {3, 2, 2};
    return S_OK;
  }
  HRESULT GetProtocolVersion(VERSIONINFO_tag* v) override {
    *v = {22, 0, 0};
    return S_OK;
  }
};

class ProbeBenchFactory final : public qx::ComObject<ProbeBenchFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    auto m = qx::makeObject<ProbeBenchManager>();
    return m->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

DWORD probeBenchServer() {
  static DWORD cookie = [] {
    DWORD c = 0;
    auto f = qx::makeObject<ProbeBenchFactory>();
    CoRegisterClassObject(CLSID_ContainerServer, f.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &c);
    return c;
  }();
  return cookie;
}

void BM_LogonProbe(benchmark::State& state) {
  probeBenchServer();
  for (auto _ : state) benchmark::DoNotOptimize(qx::shell::logon::ProbeContainer(u"", u"Plant"));
}
BENCHMARK(BM_LogonProbe);

void BM_ManagerOpenClose(benchmark::State& state) {
  probeBenchServer();
  for (auto _ : state) {
    qx::ComPtr<IContainerManager2> manager;
    CoCreateInstance(CLSID_ContainerServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IContainerManager2, manager.put_void());
    qx::ComPtr<IObjectContainer> container;
    benchmark::DoNotOptimize(manager->OpenContainer(u"Plant", container.put()));
    manager->CloseContainer(container.get());
  }
}
BENCHMARK(BM_ManagerOpenClose);

}  // namespace
