// Collecting the machines of an inspection export with their plant, station and segment codes,
// against the one FindSubChildren that lists them: 2,000 machines in 20 segments of one plant on
// the fake container (the collection should stay within 3x of the listing; both ask for the
// machines with their parents and paths, as the collection does).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "archiveexport.h"
#include "../treeeditor/TreeDesk/tests/codestorage.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/templates.h"

namespace {

struct BenchPlant {
  qx::ComPtr<qx::fakes::FakeContainer> c = qx::fakes::FakeContainer::create();
  OBJID plant{};
  std::vector<qx::ComPtr<treedesk_test::CodeStorage>> storages;

  BenchPlant() {
    plant = add(c->root(), u"Plant", CLSID_PlantNode, u"1");
    for (int s = 0; s < 20; ++s) {
      const OBJID segment = add(plant, u"Shop " + num(s), CLSID_SegmentNode, num(s + 1));
      for (int m = 0; m < 100; ++m) add(segment, u"M" + num(m), CLSID_MachineNode, num(s * 100 + m + 1));
    }
  }
  static std::u16string num(int n) {
    const std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
  }
  OBJID add(const OBJID& parent, std::u16string name, const CLSID& cls, std::u16string code) {
    const OBJID id = c->add(parent, std::move(name), cls);
    storages.push_back(qx::makeObject<treedesk_test::CodeStorage>(std::move(code)));
    c->setInstance(id, static_cast<IDataStorage*>(storages.back().get()));
    return id;
  }
};

BenchPlant& benchPlant() {
  static BenchPlant p;
  return p;
}

void BM_ListMachines(benchmark::State& state) {
  BenchPlant& p = benchPlant();
  for (auto _ : state) {
    OBJINFO_tag info{};
    p.c->FindSubChildren(&p.plant, &CLSID_MachineNode, nullptr, 0, F_OBJINFO_OBJID | F_OBJINFO_PARENT | F_OBJINFO_PATH,
                         &info);
    benchmark::DoNotOptimize(info.nCount);
    qx::freeObjInfo(&info);
  }
}
BENCHMARK(BM_ListMachines)->Unit(benchmark::kMillisecond);

void BM_CollectExportMachines(benchmark::State& state) {
  BenchPlant& p = benchPlant();
  for (auto _ : state) {
    auto machines = treedesk::CollectExportMachines(p.c.get(), p.plant);
    benchmark::DoNotOptimize(machines.size());
  }
}
BENCHMARK(BM_CollectExportMachines)->Unit(benchmark::kMillisecond);

}  // namespace
