// The object container against its heap file: a path of six levels resolved in a tree of
// 100,000 objects, against the six child lookups made on the heap storage directly; the
// children of an object with 10,000 children listed with identities, names and flags, against
// reading their descriptors and names directly; and 10,000 objects created under the root of a
// new container, each creation one journaled change of the heap file (goal: within 2x of the
// same work on the heap without its journal, measured on the tree before it).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "container.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/text.h"
#include "multievent_standin.h"
#include "qxcontsup/qxcontsup.h"
#include "qxfw/unknown.h"

using qx::ComPtr;

namespace {

struct World {
  std::filesystem::path home;
  ComPtr<IObjectContainer> c;
  Monitor::TObjectContainer* cont = nullptr;
  std::u16string path;
  OBJID levels[7];
  OBJID wide;
  bool ok = false;
};

// The run's QX_HOME with the utilities library and the multi-event stand-in registered; empty
// when that failed.
const std::filesystem::path& benchHome() {
  static std::filesystem::path home;
  static std::once_flag once;
  std::call_once(once, [] {
    char templ[] = "/tmp/qxcont-bench-XXXXXX";
    if (!mkdtemp(templ)) return;
    setenv("QX_HOME", templ, 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(home, ec);
    });
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    auto lib = exe.parent_path().parent_path() / "lib" / "qx" / "qxutilcls.so";
    void* h = qx::loadComponentLibrary(lib.string());
    auto reg = h ? reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer")) : nullptr;
    if (!reg || FAILED(reg())) return;
    qxtest::registerMultiEventStandIn();
    home = templ;
  });
  return home;
}

// A new container Name in its own folder of the run's home.
ComPtr<IObjectContainer> newContainer(const std::string& folder) {
  std::filesystem::create_directories(benchHome() / folder);
  TUnknown* obj = nullptr;
  Monitor::TObjectContainer::Create(nullptr, &obj);
  ComPtr<IPrivateContainer> priv;
  obj->NondelegatingQueryInterface(IID_IPrivateContainer, priv.put_void());
  obj->NondelegatingRelease();
  const std::u16string base = (benchHome() / folder / "Bench").u16string();
  ComPtr<IObjectContainer> c;
  if (SUCCEEDED(priv->InitContainer(nullptr, base.c_str(), 1, u"Bench"))) priv->QueryInterface(IID_IObjectContainer, c.put_void());
  return c;
}

World& world() {
  static World w;
  static std::once_flag once;
  std::call_once(once, [] {
    if (benchHome().empty()) return;
    w.home = benchHome();
    std::atexit([] { w.c.reset(); });
    w.c = newContainer("world");
    if (!w.c) return;
    w.cont = static_cast<Monitor::TObjectContainer*>(static_cast<IObjectContainer*>(w.c.get()));
    // Six levels; every level holds 16,666 siblings of the path's object (100,000 objects).
    w.c->GetRootObject(&w.levels[0]);
    for (int level = 1; level <= 6; ++level) {
      for (int i = 0; i < 16666; ++i) {
        const std::u16string n = u"N" + qx::toUtf16(std::to_string(i));
        OBJID id;
        w.c->CreateObject(&w.levels[level - 1], n.c_str(), nullptr, INVALID_GUID, &id);
        if (i == 8333) w.levels[level] = id;
      }
      w.path += u"\\N8333";
    }
    w.path = u"\\" + w.path;
    // An object with 10,000 children.
    w.c->CreateObject(&w.levels[0], u"Wide", nullptr, INVALID_GUID, &w.wide);
    for (int i = 0; i < 10000; ++i) {
      const std::u16string n = u"C" + qx::toUtf16(std::to_string(i));
      OBJID id;
      w.c->CreateObject(&w.wide, n.c_str(), nullptr, INVALID_GUID, &id);
    }
    w.ok = true;
  });
  return w;
}

void FindByPath6Levels(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("no container");
  for (auto _ : state) {
    OBJID found;
    benchmark::DoNotOptimize(w.c->FindByPath(w.path.c_str(), nullptr, &found, nullptr));
  }
}
BENCHMARK(FindByPath6Levels);

void SixChildLookupsOnTheHeap(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("no container");
  IHeapStorage* st = w.cont->heapStorage();
  for (auto _ : state) {
    HEAPENTRY_tag cur = qxcont::toEntry(w.levels[0]);
    for (int i = 0; i < 6; ++i) {
      HEAPENTRY_tag next;
      st->FindChild(cur, u"N8333", &next, nullptr, nullptr);
      cur = next;
    }
    benchmark::DoNotOptimize(cur);
  }
}
BENCHMARK(SixChildLookupsOnTheHeap);

void EnumChildren10000(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("no container");
  for (auto _ : state) {
    qx::ObjInfoHolder info;
    benchmark::DoNotOptimize(w.c->EnumChildren(&w.wide, 0x45, info.get()));
  }
}
BENCHMARK(EnumChildren10000);

void DescriptorsAndNamesOnTheHeap(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("no container");
  IHeapStorage* st = w.cont->heapStorage();
  IHeapAccess* a = w.cont->heapAccess();
  for (auto _ : state) {
    HEAPSTG_DESCRIPTOR_tag d{};
    st->GetDescriptor(qxcont::toEntry(w.wide), &d);
    const DWORD n = a->ArrayCount(d.children);
    size_t chars = 0;
    BYTE item[24];
    for (DWORD i = 0; i < n; ++i) {
      a->ReadElement(d.children, i, item);
      HEAPENTRY_tag e;
      std::memcpy(&e, item, 20);
      HEAPSTG_DESCRIPTOR_tag cd{};
      st->GetDescriptor(e, &cd);
      LPCWSTR name = a->StringData(cd.name);
      if (name) chars += std::char_traits<char16_t>::length(name);
      benchmark::DoNotOptimize(cd);
    }
    benchmark::DoNotOptimize(chars);
  }
}
BENCHMARK(DescriptorsAndNamesOnTheHeap);

// Each round creates 10,000 objects under the root of a new container; making the container and
// closing it (which syncs both heap files) are not timed.
void CreateObjects10000(benchmark::State& state) {
  if (benchHome().empty()) return state.SkipWithError("no registration");
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ComPtr<IObjectContainer> c = newContainer("create" + std::to_string(round++));
    if (!c) return state.SkipWithError("no container");
    OBJID root{};
    c->GetRootObject(&root);
    state.ResumeTiming();
    for (int i = 0; i < 10000; ++i) {
      const std::u16string n = u"O" + qx::toUtf16(std::to_string(i));
      OBJID id;
      if (FAILED(c->CreateObject(&root, n.c_str(), nullptr, INVALID_GUID, &id))) return state.SkipWithError("create failed");
    }
    state.PauseTiming();
    ComPtr<IObjectContainer2> c2;
    if (SUCCEEDED(c->QueryInterface(IID_IObjectContainer2, c2.put_void()))) c2->Close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(CreateObjects10000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
