// The machine editor's data objects.
//
// BM_SnapshotRoundTrip: writing a machine of 5 elements x 200 two-channel points x 10 parameters
// into a snapshot and reading it back into the element array (as UndoToInitial does), against
// memcpy of the same byte count in the same run. Goal: a ratio of at most 4, printed as "ratio".
//
// BM_RowLayout: the row layout and point numbering of a machine ten times larger (50 elements),
// against the same work on the machine above. Goal: a ratio of at most 12, printed as "ratio".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "snapshot.h"

namespace {

using namespace rigeditor;
using Clock = std::chrono::steady_clock;

qx::ComPtr<CElementArray> machine(int elements, int points, int parameters) {
  qx::ComPtr<CElementArray> a = CElementArray::create();
  for (int e = 0; e < elements; ++e) {
    qx::ComPtr<CElement> el = CElement::create();
    for (int p = 0; p < points; ++p) {
      qx::ComPtr<CPoint> pt = CPoint::create();
      pt->record().channels = 2;
      pt->setName("Point");
      const BYTE key[20] = {1};
      pt->SetUserData(key, sizeof key);
      for (int k = 0; k < parameters; ++k) {
        qx::ComPtr<CParameter> par = CParameter::create();
        par->setName("Band");
        par->record().highAlarm = 4.5f;
        pt->parameters()->append(par);
      }
      el->appendPoint(pt);
    }
    a->append(el);
  }
  return a;
}

double seconds(Clock::time_point t0, Clock::time_point t1) { return std::chrono::duration<double>(t1 - t0).count(); }

// The row layout runs first, on a heap as a newly started editor has it: after the snapshot's
// rounds the freed blocks scatter the large machine's objects, and the ratio measures that.
void BM_RowLayout(benchmark::State& state) {
  qx::ComPtr<CElementArray> small = machine(5, 200, 10);
  qx::ComPtr<CElementArray> large = machine(50, 200, 10);
  double smallTime = 0, largeTime = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(small->layoutRows());
    small->numberPoints();
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(large->layoutRows());
    large->numberPoints();
    const auto t2 = Clock::now();
    smallTime += seconds(t0, t1);
    largeTime += seconds(t1, t2);
  }
  state.counters["ratio"] = smallTime > 0 ? largeTime / smallTime : 0;
}
BENCHMARK(BM_RowLayout)->Unit(benchmark::kMillisecond);

void BM_SnapshotRoundTrip(benchmark::State& state) {
  qx::ComPtr<CElementArray> m = machine(5, 200, 10);
  double ours = 0, reference = 0;
  std::vector<uint8_t> source, target;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    MemStream w;
    if (!writeElementArray(*m, w)) state.SkipWithError("write failed");
    MemStream r = MemStream::reader(std::span<const uint8_t>(w.data(), w.size()));
    if (!readElementArray(*m, r)) state.SkipWithError("read failed");
    const auto t1 = Clock::now();
    if (source.size() != w.size()) {
      source.assign(w.data(), w.data() + w.size());
      target.assign(w.size(), 0);
    }
    const auto t2 = Clock::now();
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
    const auto t3 = Clock::now();
    ours += seconds(t0, t1);
    reference += seconds(t2, t3);
  }
  state.counters["bytes"] = static_cast<double>(source.size());
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
}
BENCHMARK(BM_SnapshotRoundTrip)->Unit(benchmark::kMillisecond);


}  // namespace
