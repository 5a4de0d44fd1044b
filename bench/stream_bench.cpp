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

using Clock = std::chrono::steady_clock;

double nsPerIteration(const benchmark::State& state, Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
         static_cast<double>(state.iterations());
}

// Every benchmark here moves the block twice an iteration (in and out).
void reportBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kBytes));
}

void reportRatio(benchmark::State& state, Clock::time_point start) {
  if (g_memcpyNs > 0) state.counters["x_memcpy"] = nsPerIteration(state, start) / g_memcpyNs;
  reportBytes(state);
}

void BM_Memcpy(benchmark::State& state) {
  auto src = source();
  std::vector<uint8_t> mid(kBytes), dst(kBytes);
  auto start = Clock::now();
  for (auto _ : state) {
    std::memcpy(mid.data(), src.data(), kBytes);
    benchmark::ClobberMemory();
    std::memcpy(dst.data(), mid.data(), kBytes);
    benchmark::DoNotOptimize(dst.data());
  }
  g_memcpyNs = nsPerIteration(state, start);
  reportBytes(state);
}
BENCHMARK(BM_Memcpy);

// The stream is reused: its block already has the capacity, as when a stream is rewound.
void BM_StreamWriteRead(benchmark::State& state) {
  auto src = source();
  std::vector<uint8_t> dst(kBytes);
  qx::ComPtr<IStream> s;
  CreateStreamOnHGlobal(nullptr, TRUE, s.put());
  LARGE_INTEGER zero{};
  auto start = Clock::now();
  for (auto _ : state) {
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    s->Write(src.data(), kBytes, nullptr);
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    s->Read(dst.data(), kBytes, nullptr);
    benchmark::DoNotOptimize(dst.data());
  }
  reportRatio(state, start);
}
BENCHMARK(BM_StreamWriteRead);

// A new stream each time, written in writes of `chunk` bytes: includes the block's growth.
void freshStream(benchmark::State& state, size_t chunk) {
  auto src = source();
  std::vector<uint8_t> dst(kBytes);
  auto start = Clock::now();
  for (auto _ : state) {
    qx::ComPtr<IStream> s;
    CreateStreamOnHGlobal(nullptr, TRUE, s.put());
    for (size_t i = 0; i < kBytes; i += chunk) s->Write(src.data() + i, static_cast<ULONG>(chunk), nullptr);
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    s->Read(dst.data(), kBytes, nullptr);
    benchmark::DoNotOptimize(dst.data());
  }
  reportRatio(state, start);
}

// In 4-byte fields, as a marshaller writes an array of floats.
void BM_StreamFreshFieldByField(benchmark::State& state) { freshStream(state, 4); }
BENCHMARK(BM_StreamFreshFieldByField);

// In one block write.
void BM_StreamFreshBlock(benchmark::State& state) { freshStream(state, kBytes); }
BENCHMARK(BM_StreamFreshBlock);

}  // namespace
