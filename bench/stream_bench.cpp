// Memory stream throughput: writing and reading back a 4 MB block (1,000,000 floats) through an
// IStream, against two memcpy calls of the same size. The goal is within 3x of memcpy; the ratio
// is printed as the counter "x_memcpy" of the stream benchmarks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "qxplatform.h"

namespace {

constexpr size_t kBytes = 1'000'000 * sizeof(float);

double g_memcpyNs = 0;  // per iteration, measured by BM_Memcpy

std::vector<uint8_t> source() {
  std::vector<uint8_t> v(kBytes);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 31);
  return v;
}

void reportRatio(benchmark::State& state, double ns) {
  if (g_memcpyNs > 0) state.counters["x_memcpy"] = ns / g_memcpyNs;
}

void BM_Memcpy(benchmark::State& state) {
  auto src = source();
  std::vector<uint8_t> mid(kBytes), dst(kBytes);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::memcpy(mid.data(), src.data(), kBytes);
    benchmark::ClobberMemory();
    std::memcpy(dst.data(), mid.data(), kBytes);
    benchmark::DoNotOptimize(dst.data());
  }
  g_memcpyNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
               static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kBytes));
}
BENCHMARK(BM_Memcpy);

// The stream is reused: its block already has the capacity, as when a stream is rewound.
void BM_StreamWriteRead(benchmark::State& state) {
  auto src = source();
  std::vector<uint8_t> dst(kBytes);
  qx::ComPtr<IStream> s;
  CreateStreamOnHGlobal(nullptr, TRUE, s.put());
  LARGE_INTEGER zero{};
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    s->Write(src.data(), kBytes, nullptr);
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    s->Read(dst.data(), kBytes, nullptr);
    benchmark::DoNotOptimize(dst.data());
  }
  reportRatio(state, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                         static_cast<double>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kBytes));
}
BENCHMARK(BM_StreamWriteRead);

// A new stream each time, written in 4-byte fields as a marshaller writes an array of floats.
void BM_StreamFreshFieldByField(benchmark::State& state) {
  auto src = source();
  std::vector<uint8_t> dst(kBytes);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    qx::ComPtr<IStream> s;
    CreateStreamOnHGlobal(nullptr, TRUE, s.put());
    for (size_t i = 0; i < kBytes; i += 4) s->Write(src.data() + i, 4, nullptr);
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    s->Read(dst.data(), kBytes, nullptr);
    benchmark::DoNotOptimize(dst.data());
  }
  reportRatio(state, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                         static_cast<double>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kBytes));
}
BENCHMARK(BM_StreamFreshFieldByField);

// A new stream each time, one block write: includes the block's growth.
void BM_StreamFreshBlock(benchmark::State& state) {
  auto src = source();
  std::vector<uint8_t> dst(kBytes);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    qx::ComPtr<IStream> s;
    CreateStreamOnHGlobal(nullptr, TRUE, s.put());
    s->Write(src.data(), kBytes, nullptr);
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    s->Read(dst.data(), kBytes, nullptr);
    benchmark::DoNotOptimize(dst.data());
  }
  reportRatio(state, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                         static_cast<double>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kBytes));
}
BENCHMARK(BM_StreamFreshBlock);

}  // namespace
