// Structured storage on the heap: opening a child by name stays flat as a storage grows (goal
// under 1 us with 10,000 children), through the in-memory child index; filling a storage and
// renaming in it keep the index (they update it); and what building the index costs after a
// change that drops it. Deleting the children of a large storage one by one, and the whole
// storage at once, as deleting a machine with many stored items does.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "heap/heapdb.h"
#include "heapstg/heapstg.h"
#include "qx/comptr.h"
#include "qx/fileapi.h"
#include "qx/text.h"
#include "qxutilcls/heapstorage.h"

namespace {

// A heap file object on a new file in the temporary folder, removed again at the end.
class Heap {
 public:
  explicit Heap(const char* tag, DWORD granularity = 0) {
    path_ = std::filesystem::temp_directory_path() /
            ("heapstg_bench_" + std::to_string(getpid()) + tag + ".cfg");
    std::filesystem::remove(path_);
    TUnknown* obj = nullptr;
    if (FAILED(CreateFrameworkObject<THeapDbOnFile>(nullptr, &obj))) return;
    obj->NondelegatingQueryInterface(IID_IHeapInit, init_.put_void());
    obj->NondelegatingRelease();
    if (init_ && granularity) init_->SetGranularity(granularity);
    if (!init_ || FAILED(init_->Open(qx::toUtf16(path_.string()).c_str(), CREATE_ALWAYS, nullptr))) return;
    init_->QueryInterface(IID_IHeapStorage, stg.put_void());
  }
  ~Heap() {
    stg.reset();
    init_.reset();
    std::filesystem::remove(path_);
  }
  qx::ComPtr<IHeapStorage> stg;

 private:
  std::filesystem::path path_;
  qx::ComPtr<IHeapInit> init_;
};

std::u16string childName(int64_t i) { return qx::toUtf16("channel " + std::to_string(i)); }

// A storage holding n streams; returns its address and an IStorage on it.
HEAPENTRY fill(IHeapStorage* stg, int64_t n, IStorage** top) {
  HRESULT hr;
  HEAPENTRY r = stg->CreateStorage(0, u"root", top, nullptr, nullptr, 0, &hr);
  for (int64_t i = 0; i < n; ++i) {
    qx::ComPtr<IStream> s;
    (*top)->CreateStream(childName(i).c_str(), STGM_CREATE, 0, 0, s.put());
  }
  return r;
}

void BM_OpenChild(benchmark::State& state) {
  Heap h("open");
  qx::ComPtr<IStorage> top;
  fill(h.stg.get(), state.range(0), top.put());
  std::vector<std::u16string> names;
  for (int64_t i = 0; i < state.range(0); ++i) names.push_back(childName(i));
  size_t k = 0;
  for (auto _ : state) {
    IStream* s = nullptr;
    HRESULT hr = top->OpenStream(names[k++ % names.size()].c_str(), nullptr, 0, 0, &s);
    if (hr != S_OK) {
      state.SkipWithError("OpenStream failed");
      break;
    }
    s->Release();
  }
}
BENCHMARK(BM_OpenChild)->Arg(100)->Arg(10000);

void BM_FindChild(benchmark::State& state) {
  Heap h("find");
  qx::ComPtr<IStorage> top;
  HEAPENTRY r = fill(h.stg.get(), state.range(0), top.put());
  std::vector<std::u16string> names;
  for (int64_t i = 0; i < state.range(0); ++i) names.push_back(childName(i));
  size_t k = 0;
  for (auto _ : state) {
    HEAPENTRY c;
    benchmark::DoNotOptimize(h.stg->FindChild(r, names[k++ % names.size()].c_str(), &c, nullptr, nullptr));
  }
}
BENCHMARK(BM_FindChild)->Arg(100)->Arg(10000);

// Creating n streams in one storage, each after a lookup of its name.
void BM_CreateChildren(benchmark::State& state) {
  for (auto _ : state) {
    Heap h("create");
    qx::ComPtr<IStorage> top;
    fill(h.stg.get(), state.range(0), top.put());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CreateChildren)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A rename updates the parent's index; the lookup after it finds the index intact.
void BM_RenameThenOpen(benchmark::State& state) {
  Heap h("rename");
  qx::ComPtr<IStorage> top;
  fill(h.stg.get(), state.range(0), top.put());
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    top->RenameElement(flip ? u"channel 0" : u"renamed", flip ? u"renamed" : u"channel 0");
    IStream* s = nullptr;
    if (top->OpenStream(u"channel 1", nullptr, 0, 0, &s) != S_OK) {
      state.SkipWithError("OpenStream failed");
      break;
    }
    s->Release();
  }
}
BENCHMARK(BM_RenameThenOpen)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A write to the children array through the heap's own calls drops the index: the next lookup
// builds it again from the array (the cost of the first lookup in a storage, too).
void BM_OpenAfterArrayWrite(benchmark::State& state) {
  Heap h("rebuild");
  qx::ComPtr<IStorage> top;
  HEAPENTRY r = fill(h.stg.get(), state.range(0), top.put());
  qx::ComPtr<IHeapAccess> heap;
  h.stg->QueryInterface(IID_IHeapAccess, heap.put_void());
  HEAPSTG_DESCRIPTOR d{};
  h.stg->GetDescriptor(r, &d);
  uint8_t item[qx::heapstg::kChildItemSize];
  heap->ReadElement(d.children, 0, item);
  for (auto _ : state) {
    heap->WriteElement(d.children, 0, item);
    IStream* s = nullptr;
    if (top->OpenStream(u"channel 1", nullptr, 0, 0, &s) != S_OK) {
      state.SkipWithError("OpenStream failed");
      break;
    }
    s->Release();
  }
}
BENCHMARK(BM_OpenAfterArrayWrite)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// n small streams in one storage (granularity 4, as the configuration files use): half of them
// destroyed one by one, made again, then the whole storage deleted. Each phase is timed apart.
void BM_DeleteChildren(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::vector<std::u16string> names;
  for (int64_t i = 0; i < n; ++i) names.push_back(childName(i));
  double destroy = 0, recreate = 0, whole = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Heap h("delete", 4);
    qx::ComPtr<IStorage> top;
    HEAPENTRY r = fill(h.stg.get(), n, top.put());
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < n; i += 2) {
      if (top->DestroyElement(names[i].c_str()) != S_OK) {
        state.SkipWithError("DestroyElement failed");
        return;
      }
    }
    auto t1 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < n; i += 2) {
      qx::ComPtr<IStream> s;
      top->CreateStream(names[i].c_str(), STGM_CREATE, 0, 0, s.put());
    }
    auto t2 = std::chrono::steady_clock::now();
    top.reset();
    if (h.stg->DeleteElement(r, FALSE) != S_OK) {
      state.SkipWithError("DeleteElement failed");
      return;
    }
    auto t3 = std::chrono::steady_clock::now();
    destroy += std::chrono::duration<double>(t1 - t0).count();
    recreate += std::chrono::duration<double>(t2 - t1).count();
    whole += std::chrono::duration<double>(t3 - t2).count();
  }
  const double k = static_cast<double>(state.iterations());
  state.counters["destroy_half_s"] = destroy / k;
  state.counters["recreate_half_s"] = recreate / k;
  state.counters["delete_storage_s"] = whole / k;
}
BENCHMARK(BM_DeleteChildren)->Arg(2000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
