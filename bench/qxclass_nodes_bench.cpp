// Opening existing machine nodes of a real container against reading their templates straight
// from their "DBObjStream" streams: 10,000 machines under one machine shop, each opened (open
// mode 2) and released again, against the same machines' templates read from their object
// storages. Opening does no database work, so it stays within a small factor of the reads.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "benchsupport.h"
#include "container.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/storage.h"
#include "qxclass/qxclass.h"
#include "qxcont/guids.h"
#include "qxcont/objcont.h"
#include "qxdatcls/templates_machine.h"
#include "qxfw/unknown.h"

using qx::ComPtr;

namespace {

constexpr int kMachines = 10000;

struct NodesWorld {
  std::filesystem::path home;
  ComPtr<IObjectContainer> c;
  ComPtr<IPrivateContainer> priv;
  std::vector<OBJID> machines;
  bool ok = false;
};

NodesWorld& nodesWorld() {
  static NodesWorld w;
  static std::once_flag once;
  std::call_once(once, [] {
    w.home = qxbench::benchHome("qxclass_nodes");
    // The world is let go before the home is removed.
    std::atexit([] { w = NodesWorld{}; });
    if (!qxbench::registerContainerLibraries()) return;
    TUnknown* obj = nullptr;
    Monitor::TObjectContainer::Create(nullptr, &obj);
    obj->NondelegatingQueryInterface(IID_IPrivateContainer, w.priv.put_void());
    obj->NondelegatingRelease();
    if (FAILED(w.priv->InitContainer(nullptr, (w.home / "Nodes").u16string().c_str(), 1, u"Nodes"))) return;
    w.priv->QueryInterface(IID_IObjectContainer, w.c.put_void());
    OBJID root{}, plant{}, shop{};
    w.c->GetRootObject(&root);
    if (FAILED(w.c->CreateObject(&root, u"Works", &CLSID_PlantNode, INVALID_GUID, &plant))) return;
    if (FAILED(w.c->CreateObject(&plant, u"Shop", &CLSID_SegmentNode, INVALID_GUID, &shop))) return;
    for (int i = 0; i < kMachines; ++i) {
      OBJID id{};
      const std::u16string name = u"M" + std::u16string(std::to_string(i).begin(), std::to_string(i).end());
      if (FAILED(w.c->CreateObject(&shop, name.c_str(), &CLSID_MachineNode, INVALID_GUID, &id))) return;
      w.machines.push_back(id);
    }
    w.ok = true;
  });
  return w;
}

// Each machine opened from its storages (nobody holds it, so every open is open mode 2).
void BM_OpenExistingMachines(benchmark::State& state) {
  NodesWorld& w = nodesWorld();
  if (!w.ok) return state.SkipWithError("no container");
  for (auto _ : state) {
    for (const OBJID& id : w.machines) {
      ComPtr<IDataStorage> ds;
      if (FAILED(w.c->OpenObject(&id, nullptr, IID_IDataStorage, ds.put_void(), 0)))
        return state.SkipWithError("a machine did not open");
      benchmark::DoNotOptimize(ds.get());
    }
  }
  state.SetItemsProcessed(state.iterations() * kMachines);
}
BENCHMARK(BM_OpenExistingMachines)->Unit(benchmark::kMillisecond);

// The same machines' templates read straight from their streams.
void BM_ReadMachineTemplates(benchmark::State& state) {
  NodesWorld& w = nodesWorld();
  if (!w.ok) return state.SkipWithError("no container");
  for (auto _ : state) {
    for (const OBJID& id : w.machines) {
      ComPtr<IStorage> storage;
      ComPtr<IStream> stream;
      ComPtr<IMarshaledObject> t;
      if (FAILED(w.priv->OpenObjectStorage(F_OBJ_SHARED_STORAGE, &id, storage.put())) ||
          FAILED(storage->OpenStream(u"DBObjStream", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, stream.put())) ||
          FAILED(CoCreateInstance(CLSID_MachineTemplate, nullptr, CLSCTX_ALL, IID_IMarshaledObject, t.put_void())) ||
          FAILED(t->ReadStream(stream.get())))
        return state.SkipWithError("a template did not read");
      benchmark::DoNotOptimize(t.get());
    }
  }
  state.SetItemsProcessed(state.iterations() * kMachines);
}
BENCHMARK(BM_ReadMachineTemplates)->Unit(benchmark::kMillisecond);

}  // namespace
