// The structure text export and import against the container's own text operations, on a plant
// tree of 5,000 objects (one plant, 50 divisions of 99 machines):
//   - exporting the plant tree root against the container's subtree text of it plus its UTF-8
//     conversion (target: within 2x);
//   - importing the exported file into a minimised container against the container's own
//     SetTextProperty of the same text (the file's sections, which the import re-roots under
//     roots of the same names) into another minimised container (target: within 3x). The
//     sections are selected and copied in time linear in the file;
//   - importing a plant of 1,000 machines (10 divisions of 100), each object one journaled
//     change of the heap files (goal: within 1.5x of the same import on the heap without its
//     journal, measured on the tree before it).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "qx/text.h"
#include "qxcont/runobj.h"
#include "structbench.h"

using qx::ComPtr;
using namespace structbench;

namespace {

constexpr int kDivisions = 50, kMachinesPerDivision = 99;

struct StructWorld {
  std::filesystem::path home;
  Box src;
  OBJID plants{};
  std::string file;  // the exported plant tree
  std::string name;  // of the source's folder; the import targets' folders start with it
  int boxes = 0;
  bool ok = false;
};

// A plant of divisions x machines in a new minimised container in folder, exported as w.file.
bool buildSource(StructWorld& w, const char* folder, int divisions, int machines) {
  w.name = folder;
  if (!minimisedBox(w.home / folder, w.src)) return false;
  IObjectContainer* c = w.src.c.get();
  w.plants = childOf(c, w.src.root, CLSID_PlantRootNode);
  OBJID plant{};
  if (FAILED(c->CreateObject(&w.plants, u"Plant", &CLSID_PlantNode, INVALID_GUID, &plant))) return false;
  for (int d = 0; d < divisions; ++d) {
    OBJID division{};
    const std::string dn = "D" + std::to_string(d);
    if (FAILED(c->CreateObject(&plant, qx::toUtf16(dn).c_str(), &CLSID_DivisionNode, INVALID_GUID, &division)))
      return false;
    for (int m = 0; m < machines; ++m) {
      OBJID machine{};
      const std::string mn = "M" + std::to_string(m);
      if (FAILED(c->CreateObject(&division, qx::toUtf16(mn).c_str(), &CLSID_MachineNode, INVALID_GUID, &machine)))
        return false;
    }
  }
  auto file = qx::makeObject<MemoryFile>();
  auto target = qx::makeObject<MemoryTarget>(file.get());
  auto e = helperOf<IExportStruct>(c, w.plants, CLSID_ExpTxtStruct, IID_IExportStruct);
  if (!e || FAILED(e->Export(target.get()))) return false;
  w.file = file->bytes;
  return true;
}

bool registered() { return structbench::registered("qxcontsup_struct"); }

// A source container built once per process and closed at its end.
template <int Divisions, int MachinesPerDivision>
StructWorld& sourceWorld(const char* name) {
  static StructWorld w;
  static std::once_flag once;
  std::call_once(once, [name] {
    w.home = qxbench::benchHome("qxcontsup_struct");
    std::atexit([] {
      w.src.close();
      w = StructWorld{};
    });
    w.ok = registered() && buildSource(w, name, Divisions, MachinesPerDivision);
  });
  return w;
}

StructWorld& structWorld() { return sourceWorld<kDivisions, kMachinesPerDivision>("src"); }

// The plant of 1,000 machines.
StructWorld& machines1000() { return sourceWorld<10, 100>("src1000"); }

void BM_ExportPlantTree(benchmark::State& state) {
  StructWorld& w = structWorld();
  if (!w.ok) return state.SkipWithError("no container");
  auto e = helperOf<IExportStruct>(w.src.c.get(), w.plants, CLSID_ExpTxtStruct, IID_IExportStruct);
  for (auto _ : state) {
    auto file = qx::makeObject<MemoryFile>();
    auto target = qx::makeObject<MemoryTarget>(file.get());
    if (FAILED(e->Export(target.get()))) return state.SkipWithError("export failed");
    benchmark::DoNotOptimize(file->bytes.size());
  }
}
BENCHMARK(BM_ExportPlantTree)->Unit(benchmark::kMillisecond);

void BM_ContainerSubtreeTextAndUtf8(benchmark::State& state) {
  StructWorld& w = structWorld();
  if (!w.ok) return state.SkipWithError("no container");
  ComPtr<IObjectContainerText> text;
  w.src.c->QueryInterface(IID_IObjectContainerText, text.put_void());
  for (auto _ : state) {
    qx::WStringHolder t;
    if (FAILED(text->GetTreeText(&w.plants, t.get()))) return state.SkipWithError("no text");
    std::string bytes = qx::toUtf8(t.text());
    benchmark::DoNotOptimize(bytes.size());
  }
}
BENCHMARK(BM_ContainerSubtreeTextAndUtf8)->Unit(benchmark::kMillisecond);

void importPlant(benchmark::State& state, StructWorld& w) {
  if (!w.ok) return state.SkipWithError("no container");
  for (auto _ : state) {
    state.PauseTiming();
    Box box;
    const bool made = minimisedBox(w.home / (w.name + "-imp" + std::to_string(++w.boxes)), box);
    ComPtr<IImportStruct> imp;
    if (made)
      imp = helperOf<IImportStruct>(box.c.get(), childOf(box.c.get(), box.root, CLSID_PlantRootNode),
                                    CLSID_ImpTxtStruct, IID_IImportStruct);
    auto file = qx::makeObject<MemoryFile>();
    file->bytes = w.file;
    state.ResumeTiming();
    if (!imp || imp->Import(file.get()) != S_OK) return state.SkipWithError("import failed");
    state.PauseTiming();
    box.close();
    state.ResumeTiming();
  }
}
void BM_ImportPlantTree(benchmark::State& state) { importPlant(state, structWorld()); }
BENCHMARK(BM_ImportPlantTree)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportMachines1000(benchmark::State& state) { importPlant(state, machines1000()); }
BENCHMARK(BM_ImportMachines1000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ContainerSetTextProperty(benchmark::State& state) {
  StructWorld& w = structWorld();
  if (!w.ok) return state.SkipWithError("no container");
  // The file's sections as the container takes them: the header and the leading "{" left out.
  const std::string bytes = w.file.substr(w.file.find("\r\n\r\n") + 4);
  const std::u16string text = qx::toUtf16(bytes);
  for (auto _ : state) {
    state.PauseTiming();
    Box box;
    const bool made = minimisedBox(w.home / ("own" + std::to_string(++w.boxes)), box);
    ComPtr<ITextProperty> tp;
    if (made) box.c->QueryInterface(IID_ITextProperty, tp.put_void());
    state.ResumeTiming();
    if (!tp || tp->SetTextProperty(text.c_str()) != S_OK) return state.SkipWithError("text not applied");
    state.PauseTiming();
    box.close();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ContainerSetTextProperty)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
