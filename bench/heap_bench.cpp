// Heap file speed: lookups by GUID stay flat as the directory grows (an in-memory index, not a
// scan); growth remaps a few times for many allocations; record writes against a plain memcpy.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "heap/heapengine.h"
#include "qx/fileapi.h"
#include "qx/text.h"

namespace {

std::u16string tempHeap(const char* tag) {
  auto p = std::filesystem::temp_directory_path() / ("heap_bench_" + std::to_string(getpid()) + tag + ".tnd");
  std::filesystem::remove(p);
  return qx::toUtf16(p.string());
}

void BM_FindEntry(benchmark::State& state) {
  qx::heap::setHeapLogSink([](const std::string&) {});
  qx::heap::HeapFile h;
  auto name = tempHeap("find");
  h.open(name, CREATE_ALWAYS, nullptr);
  std::vector<GUID> ids;
  for (int64_t i = 0; i < state.range(0); ++i) ids.push_back(h.newEntry(16).guid);
  size_t k = 0;
  for (auto _ : state) {
    HEAPENTRY e;
    benchmark::DoNotOptimize(h.findEntry(&ids[k++ % ids.size()], &e));
  }
  h.close();
  std::filesystem::remove(qx::toUtf8(name));
}
BENCHMARK(BM_FindEntry)->Arg(100)->Arg(10000);

void BM_AllocFree(benchmark::State& state) {
  qx::heap::HeapFile h;
  auto name = tempHeap("alloc");
  h.open(name, CREATE_ALWAYS, nullptr);
  std::vector<uint32_t> live(256, qx::heap::kNone);
  size_t k = 0;
  for (auto _ : state) {
    uint32_t& slot = live[k++ % live.size()];
    if (slot != qx::heap::kNone) h.free(slot);
    slot = h.alloc(static_cast<uint32_t>(16 + (k * 37) % 512));
  }
  h.close();
  std::filesystem::remove(qx::toUtf8(name));
}
BENCHMARK(BM_AllocFree);

// Filling 64 MiB in 1 KiB blocks: geometric growth keeps the number of remaps small.
void BM_GrowTo64MiB(benchmark::State& state) {
  for (auto _ : state) {
    qx::heap::HeapFile h;
    auto name = tempHeap("grow");
    h.open(name, CREATE_ALWAYS, nullptr);
    for (int i = 0; i < 65536; ++i) benchmark::DoNotOptimize(h.alloc(1000));
    h.close();
    std::filesystem::remove(qx::toUtf8(name));
  }
}
BENCHMARK(BM_GrowTo64MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Write4KiB(benchmark::State& state) {
  qx::heap::HeapFile h;
  auto name = tempHeap("write");
  h.open(name, CREATE_ALWAYS, nullptr);
  uint32_t a = h.alloc(4096);
  std::vector<uint8_t> src(4096, 1);
  for (auto _ : state) benchmark::DoNotOptimize(h.write(a, 0, 4096, src.data()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
  h.close();
  std::filesystem::remove(qx::toUtf8(name));
}
BENCHMARK(BM_Write4KiB);

void BM_Memcpy4KiB(benchmark::State& state) {
  std::vector<uint8_t> src(4096, 1), dst(4096);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), 4096);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_Memcpy4KiB);

}  // namespace
