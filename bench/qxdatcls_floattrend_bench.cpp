// A float trend of 1,000,000 points written to and read back from a memory stream, against
// copying the same bytes with memcpy (the floor for moving the stream form).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "arrays/arrays.h"
#include "qx/comptr.h"
#include "qxplatform.h"

namespace {

constexpr ULONG kPoints = 1'000'000;

// Also used with 0 points, to get an empty trend as the target of a read.
qx::ComPtr<IFloatTrend> makeTrend(ULONG points) {
  TUnknown* obj = nullptr;
  CreateFrameworkObject<TFloatTrend>(nullptr, &obj);
  qx::ComPtr<IFloatTrend> t;
  // The query comes before the release: it gives t its own reference, so dropping the creation
  // reference leaves t as the owner instead of destroying the object.
  obj->NondelegatingQueryInterface(IID_IFloatTrend, t.put_void());
  obj->NondelegatingRelease();
  t->Alloc(points);
  for (ULONG i = 0; i < points; ++i) {
    t->Values()[i] = static_cast<float>(i) * 0.5f;
    // Points lie 10,000,000 ticks apart. The index is widened first because the 32-bit product
    // would wrap from i = 430 on (4,300,000,000 is above 4,294,967,295).
    t->Times()[i] = 0x01D1000000000000 + int64_t{i} * 10'000'000;
    t->Words()[i] = 0;
  }
  return t;
}

// The stream gets its full size up front, so the timed writes do not have to grow its memory.
qx::ComPtr<IStream> newStream(ULONG bytes) {
  qx::ComPtr<IStream> stm;
  CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  ULARGE_INTEGER size{};
  size.QuadPart = bytes;
  stm->SetSize(size);
  return stm;
}

// Needed before each pass: a write leaves the position behind the data, so the next write would
// append and the next read would find nothing.
void rewind(IStream* stm) {
  LARGE_INTEGER zero{};
  stm->Seek(zero, STREAM_SEEK_SET, nullptr);
}

void BM_FloatTrendWriteStream(benchmark::State& state) {
  auto trend = makeTrend(kPoints);
  qx::ComPtr<IMarshaledObject> m = trend.query<IMarshaledObject>();
  auto stm = newStream(m->GetStreamMaxSize());
  for (auto _ : state) {
    rewind(stm.get());
    if (m->WriteStream(stm.get()) != S_OK) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * m->GetStreamMaxSize());
}
BENCHMARK(BM_FloatTrendWriteStream)->Unit(benchmark::kMicrosecond);

void BM_FloatTrendReadStream(benchmark::State& state) {
  auto trend = makeTrend(kPoints);
  qx::ComPtr<IMarshaledObject> m = trend.query<IMarshaledObject>();
  auto stm = newStream(m->GetStreamMaxSize());
  m->WriteStream(stm.get());
  // Starts empty and is reused, so the first pass fills an empty trend and later ones overwrite a
  // full one.
  auto target = makeTrend(0);
  qx::ComPtr<IMarshaledObject> t = target.query<IMarshaledObject>();
  for (auto _ : state) {
    rewind(stm.get());
    if (t->ReadStream(stm.get()) != S_OK) state.SkipWithError("read failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * m->GetStreamMaxSize());
}
BENCHMARK(BM_FloatTrendReadStream)->Unit(benchmark::kMicrosecond);

// The same bytes moved with memcpy: into a buffer (as the write does) and out of it into a
// freshly allocated one (as the read does).
void BM_MemcpyWriteSameBytes(benchmark::State& state) {
  // 16 bytes per point plus 4 gives 16,000,004 bytes. The points are widened to size_t before the
  // multiplication.
  const size_t bytes = 4 + size_t{kPoints} * 16;
  std::vector<char> src(bytes, 1), dst(bytes);
  // Both buffers exist before the loop, so only the copy is timed.
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_MemcpyWriteSameBytes)->Unit(benchmark::kMicrosecond);

void BM_MemcpyReadSameBytes(benchmark::State& state) {
  const size_t bytes = 4 + size_t{kPoints} * 16;
  std::vector<char> src(bytes, 1);
  for (auto _ : state) {
    // Allocated inside the loop on purpose. The vector also zeroes its 16 MB before the copy, so
    // that cost is part of this figure.
    std::vector<char> dst(bytes);
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_MemcpyReadSameBytes)->Unit(benchmark::kMicrosecond);

}  // namespace
