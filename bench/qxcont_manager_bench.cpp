// The container manager: OpenContainer of a container that another client holds (per item: the
// time of a batch of 64 over 64), against a std::map lookup of the name plus one AddRef.
// The manager's trace lines go to stdout: run with stdout redirected, as the container server does.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "container.h"
#include "manager.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/text.h"
#include "multievent_standin.h"
#include "qxcontsup/qxcontsup.h"
#include "qxfw/unknown.h"

using qx::ComPtr;

namespace {

struct MgrWorld {
  std::filesystem::path home;
  ComPtr<IObjectContainer> c;
  ComPtr<IContainerManager> holder;  // the client that holds the container
  ComPtr<IContainerManager2> client;  // the client that opens it
  bool ok = false;
};

ComPtr<IContainerManager> newManager() {
  TUnknown* o = nullptr;
  Monitor::TContainerManager::Create(nullptr, &o);
  o->Init();
  ComPtr<IContainerManager> m;
  o->NondelegatingQueryInterface(IID_IContainerManager, m.put_void());
  o->NondelegatingRelease();
  return m;
}

MgrWorld& world() {
  static MgrWorld w;
  static std::once_flag once;
  std::call_once(once, [] {
    char templ[] = "/tmp/qxcont-mgr-bench-XXXXXX";
    if (!mkdtemp(templ)) return;
    w.home = templ;
    setenv("QX_HOME", templ, 1);
    std::atexit([] {
      w.client.reset();
      w.holder.reset();
      w.c.reset();
      std::error_code ec;
      std::filesystem::remove_all(w.home, ec);
    });
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    auto lib = exe.parent_path().parent_path() / "lib" / "qx" / "qxutilcls.so";
    void* h = qx::loadComponentLibrary(lib.string());
    auto reg = h ? reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer")) : nullptr;
    if (!reg || FAILED(reg())) return;
    qxtest::registerMultiEventStandIn();

    w.holder = newManager();
    auto* table = static_cast<Monitor::TContainerManager*>(w.holder.get())->Table();
    TUnknown* obj = nullptr;
    Monitor::TObjectContainer::Create(nullptr, &obj);
    ComPtr<IPrivateContainer> priv;
    obj->NondelegatingQueryInterface(IID_IPrivateContainer, priv.put_void());
    obj->NondelegatingRelease();
    const std::u16string base = (w.home / "Bench").u16string();
    if (FAILED(priv->InitContainer(static_cast<IPrivateContainerManager*>(table), base.c_str(), 1, u"Bench")))
      return;
    priv->QueryInterface(IID_IObjectContainer, w.c.put_void());
    // Open in the table, as the holder's.
    table->RegisterContainer(w.c.get(), u"Bench");
    w.client = newManager().query<IContainerManager2>();
    w.ok = true;
  });
  return w;
}

void OpenHeldContainer(benchmark::State& state) {
  MgrWorld& w = world();
  if (!w.ok) return state.SkipWithError("no container");
  // Batches of 64 opens; giving them back is not timed.
  constexpr int kBatch = 64;
  IObjectContainer* got[kBatch];
  for (auto _ : state) {
    for (auto& c : got) benchmark::DoNotOptimize(w.client->OpenContainer(u"bench", &c));
    state.PauseTiming();
    for (auto* c : got) {
      w.client->CloseContainer(c);
      c->Release();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(OpenHeldContainer);

void MapLookupAndAddRef(benchmark::State& state) {
  MgrWorld& w = world();
  if (!w.ok) return state.SkipWithError("no container");
  std::map<std::u16string, IObjectContainer*> names;
  for (int i = 0; i < 10; ++i) names[u"Name" + qx::toUtf16(std::to_string(i))] = w.c.get();
  names[u"BENCH"] = w.c.get();
  for (auto _ : state) {
    auto it = names.find(qx::toUpper(std::u16string_view(u"bench")));
    it->second->AddRef();
    benchmark::DoNotOptimize(it->second);
    it->second->Release();  // keeps the count level; cheaper than pausing the clock
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MapLookupAndAddRef);

}  // namespace

