// Saving the route data of 1,000 route points (4.7 MB of records, each written field by field)
// against writing the same number of bytes to a memory stream in one call. The goal: within 2x.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "qx/comptr.h"
#include "qx/storage.h"
#include "routepoints.h"

namespace {

constexpr int kRoutePoints = 1000;

qx::ComPtr<IStream> routeBenchStream() {
  qx::ComPtr<IStream> s;
  CreateStreamOnHGlobal(nullptr, TRUE, s.put());
  return s;
}

void rewind(IStream* s) {
  LARGE_INTEGER zero{};
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
}

void BM_SaveRoute1000(benchmark::State& state) {
  std::vector<std::unique_ptr<qxcontsup::TRoutePoint>> points;
  for (int i = 0; i < kRoutePoints; ++i) {
    auto rp = std::make_unique<qxcontsup::TRoutePoint>();
    qxcontsup::ResetRoutePoint(*rp);
    rp->point.offset = static_cast<DWORD>(i);
    rp->channel[0].transducer.transducer_sense = 1.5f;
    points.push_back(std::move(rp));
  }
  auto s = routeBenchStream();
  for (auto _ : state) {
    rewind(s.get());
    benchmark::DoNotOptimize(qxcontsup::WriteRoutePoints(points, s.get()));
  }
  state.SetBytesProcessed(state.iterations() * (8 + kRoutePoints * static_cast<int64_t>(qx::route::kRoutePointSize)));
}
BENCHMARK(BM_SaveRoute1000);

void BM_WriteSameBytesInOneCall(benchmark::State& state) {
  std::vector<uint8_t> bytes(8 + kRoutePoints * qx::route::kRoutePointSize, 0x5A);
  auto s = routeBenchStream();
  for (auto _ : state) {
    rewind(s.get());
    ULONG written = 0;
    benchmark::DoNotOptimize(s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_WriteSameBytesInOneCall);

}  // namespace
