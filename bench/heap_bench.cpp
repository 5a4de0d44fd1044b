// Heap file speed: lookups by GUID stay flat as the directory grows (an in-memory index, not a
// scan; goal under 1 us at 100,000 entries); growth remaps a few times for many allocations;
// record writes against a plain memcpy; opening a 1 GB heap with its full check (goal under 1 s).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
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
BENCHMARK(BM_FindEntry)->Arg(100)->Arg(10000)->Arg(100000);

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

// A heap file of QX_BENCH_HEAP_MB megabytes (default 1024), built once per run in the temporary
// folder and removed at exit. Its blocks are sized as a trend database's are: many small ones
// (descriptors, names, arrays) and fewer large ones (records), some of them directory entries,
// with every 100th block freed so that the free queue is not empty.
class BigHeap {
 public:
  static BigHeap& get() {
    static BigHeap h;
    return h;
  }
  ~BigHeap() {
    if (!path_.empty()) std::filesystem::remove(path_);
  }
  const std::u16string& name() const { return name_; }
  uint64_t blocks() const { return blocks_; }
  const std::string& path() const { return path_; }
  bool ok() const { return ok_; }

 private:
  BigHeap() {
    qx::heap::setHeapLogSink([](const std::string&) {});
    uint64_t mb = 1024;
    if (const char* v = std::getenv("QX_BENCH_HEAP_MB")) mb = std::max<uint64_t>(1, std::strtoull(v, nullptr, 10));
    const uint64_t target = std::min<uint64_t>(mb << 20, qx::heap::kMaxHeapSize - (64u << 20));
    name_ = tempHeap("big");
    path_ = qx::toUtf8(name_);
    qx::heap::HeapFile h;
    if (FAILED(h.open(name_, CREATE_ALWAYS, nullptr))) return;
    // One block of the whole size, freed again, sizes the file once: growth by halves would
    // overshoot the size asked for by up to a half.
    uint32_t all = h.alloc(static_cast<uint32_t>(target - (1u << 20)));
    if (all == qx::heap::kNone || FAILED(h.free(all))) return;
    std::vector<uint32_t> made;
    uint64_t used = 0, seed = 12345;
    // A margin is left free: a block that does not fit the rest would grow the heap by half.
    while (used < target - target / 32 - (1u << 20)) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      uint32_t r = static_cast<uint32_t>(seed >> 33);
      // 70% small blocks of 32..512 bytes, 30% records of 4..32 KiB: about 5.6 KiB a block.
      uint32_t size = r % 10 < 7 ? 32 + r % 481 : 4096 + r % 28673;
      uint32_t b = (r % 50 == 0) ? h.newEntry(size).handle : h.alloc(size);
      if (b == qx::heap::kNone) return;
      made.push_back(b);
      used += (size + 31) / 32 * 32 + qx::heap::kBlockHeader;
    }
    for (size_t i = 50; i < made.size(); i += 100) h.free(made[i]);
    blocks_ = made.size();
    ok_ = SUCCEEDED(h.close());
  }
  std::u16string name_;
  std::string path_;
  uint64_t blocks_ = 0;
  bool ok_ = false;
};

// Sets the open mark at offset 24 as a process that died with the file open leaves it.
bool markUnclean(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const uint8_t one[4] = {1, 0, 0, 0};
  bool ok = ::pwrite(fd, one, 4, 24) == 4;
  ::close(fd);
  return ok;
}

// Open (which checks bounds, alignment, the allocated blocks and the free queue) of the big heap,
// after a clean close (arg 0) or an unclean one (arg 1). The file is in the page cache: this is
// the check's own cost, not the disk's.
void BM_OpenBigHeap(benchmark::State& state) {
  BigHeap& big = BigHeap::get();
  if (!big.ok()) {
    state.SkipWithError("building the big heap file failed");
    return;
  }
  const bool unclean = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (unclean && !markUnclean(big.path())) {
      state.SkipWithError("cannot set the open mark");
      break;
    }
    auto h = std::make_unique<qx::heap::HeapFile>();
    state.ResumeTiming();
    HRESULT hr = h->open(big.name(), OPEN_EXISTING, nullptr);
    state.PauseTiming();
    if (hr != S_OK || h->lastOpenWasUnclean() != unclean) {
      state.SkipWithError("open failed or the open mark was not seen");
      break;
    }
    h->close();
    h.reset();
    state.ResumeTiming();
  }
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(big.path()) >> 20);
  state.counters["blocks"] = static_cast<double>(big.blocks());
}
BENCHMARK(BM_OpenBigHeap)->ArgName("unclean")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
