// The shell modules' binary buffer and named lists against the standard containers.
//   BM_BinaryBuffer vs BM_BinaryBufferReference: goal within 3x.
//   BM_NamedListLookup vs BM_NamedListLookupReference: goal within 3x.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <string>
#include <vector>

#include "namedlist.h"
#include "qxfwui/basemodule.h"

namespace {

constexpr int kItems = 100000;

// Both buffer benchmarks allocate blocks of several MiB per iteration. Left to itself the
// allocator maps and unmaps such blocks, and which of the two runs first decides who pays the
// fresh page faults; keeping them on its heap measures the code rather than the kernel.
const bool kAllocatorKeepsLargeBlocks = [] {
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  return true;
}();
const std::u16string kText(20, u'x');

void BM_BinaryBuffer(benchmark::State& state) {
  std::vector<char16_t> out;
  for (auto _ : state) {
    TBinaryBuffer b;
    for (int i = 0; i < kItems; ++i) {
      b.WriteString(kText);
      b.WriteUInt32(static_cast<uint32_t>(i));
    }
    std::u16string s;
    uint32_t v = 0;
    for (int i = 0; i < kItems; ++i) {
      b.ReadString(s);
      b.ReadUInt32(&v);
    }
    out.resize(b.GetSize());
    b.CopyTo(out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_BinaryBuffer)->Unit(benchmark::kMillisecond);

void BM_BinaryBufferReference(benchmark::State& state) {
  std::vector<char16_t> out;
  for (auto _ : state) {
    std::vector<char16_t> b;
    for (int i = 0; i < kItems; ++i) {
      b.push_back(static_cast<char16_t>(kText.size()));
      b.push_back(0);
      b.insert(b.end(), kText.begin(), kText.end());
      b.push_back(static_cast<char16_t>(i & 0xFFFF));
      b.push_back(static_cast<char16_t>(i >> 16));
    }
    std::u16string s;
    uint32_t v = 0;
    size_t pos = 0;
    for (int i = 0; i < kItems; ++i) {
      const uint32_t n = b[pos] | (uint32_t{b[pos + 1]} << 16);
      s.assign(b.data() + pos + 2, n);
      pos += 2 + n;
      v = b[pos] | (uint32_t{b[pos + 1]} << 16);
      pos += 2;
    }
    out.assign(b.begin(), b.end());
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_BinaryBufferReference)->Unit(benchmark::kMillisecond);

std::vector<std::string> listNames() {
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i) names.push_back("ITEM_NAME_" + std::to_string(i));
  return names;
}

struct BenchPayload {
  int value = 0;
};

void BM_NamedListLookup(benchmark::State& state) {
  const std::vector<std::string> names = listNames();
  TListBase<BenchPayload> list;
  for (size_t i = 0; i < names.size(); ++i) list.listInsert_T(static_cast<uint32_t>(i), names[i], true);
  for (auto _ : state)
    for (const std::string& n : names) benchmark::DoNotOptimize(list.listFind_T(n));
}
BENCHMARK(BM_NamedListLookup)->Unit(benchmark::kMillisecond);

void BM_NamedListLookupReference(benchmark::State& state) {
  const std::vector<std::string> names = listNames();
  const std::vector<std::string> list = names;
  for (auto _ : state)
    for (const std::string& n : names) benchmark::DoNotOptimize(std::find(list.begin(), list.end(), n));
}
BENCHMARK(BM_NamedListLookupReference)->Unit(benchmark::kMillisecond);

}  // namespace
