// The daily archive: a file of 32 tags x 86,400 evenly spaced packed samples in its ZIP archive.
//   - decoding it (ZIP read in memory, layout interpreter, packed values), goal within 3x of
//     inflating the same ZIP entry with zlib alone;
//   - building a 32-tag family of it, goal within 2x of sorting the union of its time offsets
//     with std::sort.
// "x_inflate" and "x_sort" are the ratios to the references measured in this run.
//
// Measured (gcc default tree, 15-core VM shared with other builds, load 5; three runs, December
// 2026):
//   inflating the 2.4 MB entry with zlib alone      2.6 ms
//   decoding, before: 12.3-13.5 ms (4.7-5.1x); now: 6.5-6.8 ms (2.5-2.6x)
//   the same on a warm heap, before: 7.7-8.5 ms (2.9-3.2x); now: 6.4-6.7 ms (2.5-2.6x)
//   building the family: 115-119 ms, 1.61-1.63x the sort (goal 2x)
// The 22 MB of timed values (32 x 86,400 x 8 bytes) go into memory the process gets anew on every
// round; in 4 KiB pages their faults cost about 6 ms here, more than the decoding itself. The
// decoder puts a file's lists into 2 MiB-aligned chunks of their own advised for huge pages, so
// the kernel zeroes them a huge page at a time (about 2 ms, the largest part of what is left
// above inflating), and grows the lists without zeroing them first; the entry is inflated straight
// into a buffer the decoder keeps, its CRC is folded by carry-less multiplication, and the packed
// values are read by a loop of each width, several fields from one eight-byte window. Since the
// lists no longer come from the heap, the two decoding figures are now the same.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <vector>

#include "acmfdecoder.h"
#include "acmfwriter.h"
#include "qx/bytes.h"
#include "qxplatform.h"
#include "trendsets.h"
#include "trendsetsbuilder.h"

namespace {

constexpr uint16_t kTags = 32;
constexpr uint32_t kSamples = 86'400;

using Clock = std::chrono::steady_clock;
std::atomic<double> g_inflateNs{0}, g_sortNs{0};

double perIteration(benchmark::State& state, Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(state.iterations());
}

struct Fixture {
  ac24::test::Bytes file, zip;
  ac24::CAC24MMachineData data;
  GUID family{};
  Fixture() {
    ac24::test::AcmfWriter w;
    std::mt19937 rng(7);
    ac24::test::FamilyRecord f{1, "All", {}};
    for (uint16_t t = 1; t <= kTags; ++t) {
      ac24::test::TagRecord tag;
      tag.id = t;
      tag.unitType = 201;
      tag.maxInteger = 65535;
      tag.maxFloat = 100;
      w.tags.push_back(tag);
      std::vector<int64_t> values(kSamples);
      int64_t v = 30000;
      for (int64_t& x : values) x = v += int64_t(rng() % 61) - 30;
      w.blocks.push_back({t, ac24::test::evenlySpacedBlock(ac24::test::systemTime(2024, 5, 17), 1000, kSamples,
                                                           ac24::test::packValues(values))});
      f.tags.push_back(t);
    }
    w.families = {f};
    file = w.file();
    zip = ac24::test::zipOf(file);
    ac24::CACMFDecoderTT().Decode(zip, data);
    if (!data.families().empty()) family = data.families().begin()->first;
  }
};

const Fixture& fixture() {
  static Fixture f;
  return f;
}

void registerOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    static qx::ServerModule module(ts::serverClasses(), ts::serverInfo());
    for (const qx::ServerClass& c : ts::serverClasses()) {
      qx::ComPtr<IUnknown> factory;
      module.getClassObject(*c.clsid, IID_IUnknown, factory.put_void());
      DWORD cookie = 0;
      CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    }
  });
}

// The entry's deflated bytes inflated with zlib alone into a buffer of its size.
void BM_InflateEntryWithZlib(benchmark::State& state) {
  const Fixture& f = fixture();
  const uint8_t* local = f.zip.data();
  const size_t packed = qx::getU32(local + 18), at = 30 + qx::getU16(local + 26) + qx::getU16(local + 28);
  std::vector<uint8_t> out(f.file.size());
  auto start = Clock::now();
  for (auto _ : state) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(local + at);
    z.avail_in = static_cast<uInt>(packed);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
    inflateEnd(&z);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  g_inflateNs = perIteration(state, start);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * int64_t(f.file.size()));
}
BENCHMARK(BM_InflateEntryWithZlib)->Unit(benchmark::kMillisecond);

void BM_DecodeArchive(benchmark::State& state) {
  const Fixture& f = fixture();
  ac24::CACMFDecoderTT decoder;
  auto start = Clock::now();
  for (auto _ : state) {
    ac24::CAC24MMachineData d;
    if (decoder.Decode(f.zip, d) != 0) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(d.m_mTagsTimedValues.size());
  }
  const double ns = perIteration(state, start);
  if (g_inflateNs > 0) state.counters["x_inflate"] = ns / g_inflateNs;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTags * kSamples);
}
BENCHMARK(BM_DecodeArchive)->Unit(benchmark::kMillisecond);

// The time offsets of all the family's tags, copied and sorted.
void BM_SortOffsetsUnion(benchmark::State& state) {
  const Fixture& f = fixture();
  std::vector<uint32_t> offsets;
  for (const auto& [tag, values] : f.data.m_mTagsTimedValues)
    for (uint64_t v : values) offsets.push_back(ac24::timedOffset(v));
  std::vector<uint32_t> work;
  auto start = Clock::now();
  for (auto _ : state) {
    work = offsets;
    std::sort(work.begin(), work.end());
    benchmark::DoNotOptimize(work.data());
  }
  g_sortNs = perIteration(state, start);
}
BENCHMARK(BM_SortOffsetsUnion)->Unit(benchmark::kMillisecond);

void BM_BuildFamily(benchmark::State& state) {
  registerOnce();
  const Fixture& f = fixture();
  ac24::CTrendSetsBuilderTT builder;
  auto start = Clock::now();
  for (auto _ : state) {
    qx::ComPtr<IUnknown> family;
    if (builder.Build(f.data, f.family, family) != 0) state.SkipWithError("building failed");
    benchmark::DoNotOptimize(family.get());
  }
  const double ns = perIteration(state, start);
  if (g_sortNs > 0) state.counters["x_sort"] = ns / g_sortNs;
}
BENCHMARK(BM_BuildFamily)->Unit(benchmark::kMillisecond);

// The decoding again, the process's heap now keeping the memory freed (registered last: the
// setting stays): what the heap gives the decoder (the lists under 64 KiB, the buffers of the
// interpreter) lands in pages the process already has; the long lists are in chunks of their own.
void BM_DecodeArchiveOnAWarmHeap(benchmark::State& state) {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  BM_DecodeArchive(state);
}
BENCHMARK(BM_DecodeArchiveOnAWarmHeap)->Unit(benchmark::kMillisecond);

}  // namespace
