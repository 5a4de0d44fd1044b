// A point's data template: a linked point in a model of 1,000 linked points takes its number from
// the model's map, filled once per open of the model, so asking it for its template stays within
// a small factor of asking an unlinked point of the same model.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "container.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/storage.h"
#include "qxclass/qxclass.h"
#include "qxcont/guids.h"
#include "qxcont/objcont.h"
#include "qxdatcls/templates_point.h"
#include "qxfw/unknown.h"

using qx::ComPtr;

namespace {

constexpr int kLinkedPoints = 1000;

struct ModelsWorld {
  std::filesystem::path home;
  ComPtr<IObjectContainer> c;
  ComPtr<IUnknown> model;  // held, so its point-number map stays filled
  ComPtr<IDataStorage> linked;
  ComPtr<IDataStorage> unlinked;
  bool ok = false;
};

ModelsWorld& modelsWorld() {
  static ModelsWorld w;
  static std::once_flag once;
  std::call_once(once, [] {
    w.home = qxbench::benchHome("qxclass_models");
    // The world is let go before the home is removed.
    std::atexit([] { w = ModelsWorld{}; });
    if (!qxbench::registerContainerLibraries()) return;
    TUnknown* obj = nullptr;
    ComPtr<IPrivateContainer> priv;
    Monitor::TObjectContainer::Create(nullptr, &obj);
    obj->NondelegatingQueryInterface(IID_IPrivateContainer, priv.put_void());
    obj->NondelegatingRelease();
    if (FAILED(priv->InitContainer(nullptr, (w.home / "Models").u16string().c_str(), 1, u"Models"))) return;
    priv->QueryInterface(IID_IObjectContainer, w.c.put_void());
    OBJID root{}, library{}, source{}, sourcePoint{}, big{}, own{};
    w.c->GetRootObject(&root);
    if (FAILED(w.c->CreateObject(&root, u"Library", &CLSID_MachineModelNode, INVALID_GUID, &library)) ||
        FAILED(w.c->CreateObject(&library, u"Source", &CLSID_PointNode, INVALID_GUID, &sourcePoint)) ||
        FAILED(w.c->CreateObject(&root, u"Big", &CLSID_MachineModelNode, INVALID_GUID, &big)) ||
        FAILED(w.c->CreateObject(&big, u"Own", &CLSID_PointNode, INVALID_GUID, &own)))
      return;
    (void)source;
    OBJID last{};
    for (int i = 0; i < kLinkedPoints; ++i) {
      const std::string n = "P" + std::to_string(i);
      const std::u16string name(n.begin(), n.end());
      if (FAILED(w.c->CreateLink(&big, name.c_str(), &sourcePoint, INVALID_GUID, &last))) return;
    }
    if (FAILED(w.c->OpenObject(&big, nullptr, IID_IUnknown, w.model.put_void(), 0)) ||
        FAILED(w.c->OpenObject(&last, nullptr, IID_IDataStorage, w.linked.put_void(), 0)) ||
        FAILED(w.c->OpenObject(&own, nullptr, IID_IDataStorage, w.unlinked.put_void(), 0)))
      return;
    w.ok = true;
  });
  return w;
}

void askPlace(benchmark::State& state, IDataStorage* point) {
  for (auto _ : state) {
    ComPtr<IPtLinkTemplate> t;
    if (FAILED(point->GetDataTemplate(IID_IPtLinkTemplate, t.put_void())))
      return state.SkipWithError("no template");
    benchmark::DoNotOptimize(t.get());
  }
}

// The last of 1,000 linked points of one model: its number comes from the model's map.
void BM_LinkedPointTemplate(benchmark::State& state) {
  ModelsWorld& w = modelsWorld();
  if (!w.ok) return state.SkipWithError("no container");
  askPlace(state, w.linked.get());
}
BENCHMARK(BM_LinkedPointTemplate);

// An unlinked point of the same model.
void BM_UnlinkedPointTemplate(benchmark::State& state) {
  ModelsWorld& w = modelsWorld();
  if (!w.ok) return state.SkipWithError("no container");
  askPlace(state, w.unlinked.get());
}
BENCHMARK(BM_UnlinkedPointTemplate);

}  // namespace
