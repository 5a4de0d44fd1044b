// Trend rings as the trend storages use them: appending a 40-byte record to a ring and reading
// the newest record back (target: under 2 microseconds each). The capacity-1 ring is the default
// trend of every object; the larger ring shows the cost of keeping time order when full.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "heap/heapdb.h"
#include "qx/comptr.h"
#include "qx/fileapi.h"
#include "qx/text.h"
#include "qxutilcls/trenddb.h"

namespace {

struct Ring {
  explicit Ring(DWORD capacity) {
    path = std::filesystem::temp_directory_path() / ("qx_trend_bench_" + std::to_string(::getpid()) + ".tnd");
    std::filesystem::remove(path);
    TUnknown* obj = nullptr;
    CreateFrameworkObject<THeapDbOnFile>(nullptr, &obj);
    obj->NondelegatingQueryInterface(IID_IHeapInit, reinterpret_cast<void**>(init.put()));
    obj->NondelegatingRelease();
    init->Open(qx::toUtf16(path.string()).c_str(), OPEN_ALWAYS, nullptr);
    init->QueryInterface(IID_ITrendDatabase, reinterpret_cast<void**>(db.put()));
    address = db->CreateTrend(0, capacity, 40);
    db->OpenTrend(&address, 0, access.put());
  }
  ~Ring() {
    access = nullptr;
    db = nullptr;
    init = nullptr;
    std::filesystem::remove(path);
  }
  std::filesystem::path path;
  qx::ComPtr<IHeapInit> init;
  qx::ComPtr<ITrendDatabase> db;
  HEAPENTRY address{};
  qx::ComPtr<ITrendAccess> access;
};

void BM_TrendRingAppend(benchmark::State& state) {
  Ring ring(static_cast<DWORD>(state.range(0)));
  uint8_t rec[40] = {};
  int64_t t = 1;
  for (auto _ : state) {
    ++t;
    std::memcpy(rec + 32, &t, 4);
    benchmark::DoNotOptimize(
        ring.access->AddRecord(static_cast<DWORD>(t), static_cast<LONG>(t >> 32), sizeof rec, rec, nullptr));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrendRingAppend)->Arg(1)->Arg(16);

void BM_TrendRingReadNewest(benchmark::State& state) {
  Ring ring(static_cast<DWORD>(state.range(0)));
  uint8_t rec[40] = {1};
  for (DWORD t = 1; t <= 16; ++t) ring.access->AddRecord(t, 0, sizeof rec, rec, nullptr);
  uint8_t out[40];
  for (auto _ : state) {
    ring.access->Lock(TRUE);
    LONGLONG time = 0;
    const void* p = ring.access->GetRecordPtr(0, &time);
    if (p) std::memcpy(out, p, sizeof out);
    ring.access->Lock(FALSE);
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(time);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrendRingReadNewest)->Arg(1)->Arg(16);

}  // namespace
