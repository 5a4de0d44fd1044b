// Text export and import of the object container: a tree of 10,000 objects of the container's
// test classes (machines with their measuring points, each point with a note in its own text,
// and the transducer models) exported as text, and that text imported into an empty container.
// The goal is an import within 10x of the export ("import/export" <= 10), both measured in the
// same run. The set-up imports the text once and checks that every object came back.
// The container's trace lines go to stdout; the ratio line goes to stderr.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "components/qxconttest.h"
#include "container.h"
#include "multievent_standin.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/text.h"
#include "qxcont/objcont.h"
#include "qxcontsup/qxcontsup.h"
#include "qxfw/unknown.h"

using qx::ComPtr;

namespace {

constexpr int kTreeObjects = 10000;  // below the root
constexpr int kPointsPerMachine = 99;

struct TextWorld {
  std::filesystem::path home;
  ComPtr<IObjectContainer> source;
  std::u16string text;
  DWORD sourceCount = 0;  // objects of the source, its root included
  int copies = 0;
  std::string error;
  bool ok = false;
};

TextWorld& textWorld();
std::filesystem::path g_home;  // the private QX_HOME, set before the world is built

bool registerLibrary(const std::filesystem::path& lib) {
  void* h = qx::loadComponentLibrary(lib.string());
  auto reg = h ? reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer")) : nullptr;
  return reg && SUCCEEDED(reg());
}

// A new container in its own folder of the private QX_HOME.
ComPtr<IObjectContainer> newContainer(const std::u16string& name) {
  TUnknown* obj = nullptr;
  if (FAILED(Monitor::TObjectContainer::Create(nullptr, &obj))) return {};
  ComPtr<IPrivateContainer> priv;
  obj->NondelegatingQueryInterface(IID_IPrivateContainer, priv.put_void());
  obj->NondelegatingRelease();
  const std::u16string base = (g_home / std::filesystem::path(name)).u16string();
  if (!priv || FAILED(priv->InitContainer(nullptr, base.c_str(), qx::kContainerCreate, name.c_str()))) return {};
  ComPtr<IObjectContainer> c;
  priv->QueryInterface(IID_IObjectContainer, c.put_void());
  return c;
}

void closeAndRemove(ComPtr<IObjectContainer>& c, const std::u16string& name) {
  if (c) {
    ComPtr<IObjectContainer2> c2;
    if (SUCCEEDED(c->QueryInterface(IID_IObjectContainer2, c2.put_void()))) c2->Close();
  }
  c.reset();
  std::error_code ec;
  for (const char* ext : {".cfg", ".tnd"})
    std::filesystem::remove(g_home / std::filesystem::path(name + qx::toUtf16(ext)), ec);
}

OBJID rootOf(IObjectContainer* c) {
  OBJID r = INVALID_OBJID;
  c->GetRootObject(&r);
  return r;
}

OBJID addObject(IObjectContainer* c, const OBJID& parent, const std::u16string& name, const GUID& clsid) {
  OBJID id = INVALID_OBJID;
  if (FAILED(c->CreateObject(&parent, name.c_str(), &clsid, INVALID_GUID, &id))) return INVALID_OBJID;
  return id;
}

bool setNote(IObjectContainer* c, const OBJID& id, const std::u16string& note) {
  ComPtr<ITextProperty> tp;
  return SUCCEEDED(c->OpenObject(&id, nullptr, IID_ITextProperty, tp.put_void(), 0)) && tp &&
         SUCCEEDED(tp->SetTextProperty((u"Note = \"" + note + u"\"").c_str()));
}

// Objects of the container, its root included.
DWORD objectCount(IObjectContainer* c) {
  const OBJID r = rootOf(c);
  qx::ObjInfoHolder all;
  if (FAILED(c->FindSubChildren(&r, nullptr, nullptr, 0, F_OBJINFO_OBJID, all.get()))) return 0;
  return all->nCount;
}

HRESULT exportTree(IObjectContainer* c, std::u16string* out) {
  ComPtr<ITextProperty> tp;
  HRESULT hr = c->QueryInterface(IID_ITextProperty, tp.put_void());
  if (FAILED(hr)) return hr;
  qx::WStringHolder w;
  hr = tp->GetTextProperty(w.get());
  if (out) *out = w.text();
  return hr;
}

// An empty container to import into: only its transducer models' root, which an import needs.
ComPtr<IObjectContainer> emptyTarget(const std::u16string& name) {
  ComPtr<IObjectContainer> c = newContainer(name);
  if (c && !qx::isValidObjid(addObject(c.get(), rootOf(c.get()), u"Models", CLSID_TransducerModelsRootNode)))
    c.reset();
  return c;
}

HRESULT importTree(IObjectContainer* c, const std::u16string& text) {
  ComPtr<ITextProperty> tp;
  HRESULT hr = c->QueryInterface(IID_ITextProperty, tp.put_void());
  if (FAILED(hr)) return hr;
  return tp->SetTextProperty(text.c_str());
}

bool buildWorld(TextWorld& w) {
  char templ[] = "/tmp/qxcont-text-bench-XXXXXX";
  if (!mkdtemp(templ)) return w.error = "no temporary folder", false;
  w.home = g_home = templ;
  setenv("QX_HOME", templ, 1);
  std::atexit([] {
    TextWorld& tw = textWorld();
    tw.source.reset();
    std::error_code ec;
    std::filesystem::remove_all(tw.home, ec);
  });
  // The utilities library in <build>/lib/qx/, the test class library in <build>/tests/components/.
  std::error_code ec;
  const auto build = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
  if (!registerLibrary(build / "lib" / "qx" / "qxutilcls.so")) return w.error = "qxutilcls not registered", false;
  if (!registerLibrary(build / "tests" / "components" / "qxconttest.so"))
    return w.error = "qxconttest not registered", false;
  if (FAILED(qxtest::registerMultiEventStandIn())) return w.error = "no multi-event stand-in", false;

  w.source = newContainer(u"Source");
  if (!w.source) return w.error = "no source container", false;
  IObjectContainer* c = w.source.get();
  const OBJID top = rootOf(c);
  const OBJID models = addObject(c, top, u"Models", CLSID_TransducerModelsRootNode);
  if (!qx::isValidObjid(addObject(c, models, u"T1", CLSID_TransducerNode))) return w.error = "no models", false;
  int made = 2;
  for (int m = 0; made < kTreeObjects; ++m) {
    const OBJID machine = addObject(c, top, u"Machine" + qx::toUtf16(std::to_string(m)), CLSID_ContTestMachine);
    if (!qx::isValidObjid(machine)) return w.error = "machine not created", false;
    ++made;
    for (int p = 0; p < kPointsPerMachine && made < kTreeObjects; ++p, ++made) {
      const std::u16string n = qx::toUtf16(std::to_string(p));
      const OBJID point = addObject(c, machine, u"Point" + n, CLSID_ContTestPlain);
      if (!qx::isValidObjid(point) || !setNote(c, point, u"bearing 6205, point " + n))
        return w.error = "point not created", false;
    }
  }
  w.sourceCount = objectCount(c);
  if (w.sourceCount != kTreeObjects + 1) return w.error = "source tree incomplete", false;
  if (FAILED(exportTree(c, &w.text)) || w.text.empty()) return w.error = "export failed", false;

  // The import must reproduce the tree: every object, and the same text exported again (the
  // models' root made before the import keeps its own identity, the only line that differs).
  ComPtr<IObjectContainer> copy = emptyTarget(u"Check");
  if (!copy) return w.error = "no target container", false;
  if (importTree(copy.get(), w.text) != S_OK) return w.error = "import failed", false;
  const DWORD copied = objectCount(copy.get());
  std::u16string again;
  exportTree(copy.get(), &again);
  closeAndRemove(copy, u"Check");
  if (copied != w.sourceCount) {
    w.error = "import made " + std::to_string(copied) + " of " + std::to_string(w.sourceCount) + " objects";
    return false;
  }
  if (again.size() != w.text.size()) return w.error = "imported tree exports another text", false;
  return true;
}

TextWorld& textWorld() {
  static TextWorld w;
  static std::once_flag once;
  std::call_once(once, [] { w.ok = buildWorld(w); });
  return w;
}

void ExportTree10000(benchmark::State& state) {
  TextWorld& w = textWorld();
  if (!w.ok) return state.SkipWithError(w.error.c_str());
  for (auto _ : state) {
    std::u16string text;
    benchmark::DoNotOptimize(exportTree(w.source.get(), &text));
  }
  state.SetItemsProcessed(state.iterations() * kTreeObjects);
  state.counters["chars"] = static_cast<double>(w.text.size());
}
BENCHMARK(ExportTree10000)->Unit(benchmark::kMillisecond);

// Each import goes into a new empty container; making and removing it is not timed.
void ImportTree10000(benchmark::State& state) {
  TextWorld& w = textWorld();
  if (!w.ok) return state.SkipWithError(w.error.c_str());
  for (auto _ : state) {
    state.PauseTiming();
    const std::u16string name = u"Copy" + qx::toUtf16(std::to_string(w.copies++));
    ComPtr<IObjectContainer> c = emptyTarget(name);
    if (!c) return state.SkipWithError("no target container");
    state.ResumeTiming();
    const HRESULT hr = importTree(c.get(), w.text);
    state.PauseTiming();
    closeAndRemove(c, name);
    if (hr != S_OK) return state.SkipWithError("import failed");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kTreeObjects);
}
BENCHMARK(ImportTree10000)->Unit(benchmark::kMillisecond);

// Both in the same run, alternating, so that both see the same machine state.
void ImportExportRatio(benchmark::State& state) {
  TextWorld& w = textWorld();
  if (!w.ok) return state.SkipWithError(w.error.c_str());
  using Clock = std::chrono::steady_clock;
  Clock::duration exporting{}, importing{};
  for (auto _ : state) {
    state.PauseTiming();
    const std::u16string name = u"Copy" + qx::toUtf16(std::to_string(w.copies++));
    ComPtr<IObjectContainer> c = emptyTarget(name);
    if (!c) return state.SkipWithError("no target container");
    const auto t0 = Clock::now();
    std::u16string text;
    const HRESULT ex = exportTree(w.source.get(), &text);
    const auto t1 = Clock::now();
    const HRESULT im = importTree(c.get(), text);
    const auto t2 = Clock::now();
    closeAndRemove(c, name);
    if (ex != S_OK || im != S_OK) return state.SkipWithError("export or import failed");
    exporting += t1 - t0;
    importing += t2 - t1;
    state.ResumeTiming();
  }
  const double ratio =
      exporting.count() ? static_cast<double>(importing.count()) / static_cast<double>(exporting.count()) : 0;
  const double n = static_cast<double>(state.iterations());
  state.counters["export_ms"] = std::chrono::duration<double, std::milli>(exporting).count() / n;
  state.counters["import_ms"] = std::chrono::duration<double, std::milli>(importing).count() / n;
  state.counters["ratio"] = ratio;
  std::fprintf(stderr, "import / export of %d objects = %.2f (goal <= 10)\n", kTreeObjects, ratio);
}
BENCHMARK(ImportExportRatio)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
