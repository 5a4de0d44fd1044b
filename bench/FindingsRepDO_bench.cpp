// The diagnostic report by value: a report of 50 segments x 20 machines, each machine with two
// series lists of 3 series of 100 samples, marshalled for another process and read back through
// one memory stream, against one memcpy of as many bytes as the stream holds (goal: within 3x,
// "x_memcpy"). The reference runs in the same program, before the measured code.
//
// Measured (gcc default tree, 13-core VM shared with other builds, December 2026): memcpy of the
// 8 MB stream 0.5-0.57 ms, the round trip 7.9-11.8 ms (16-18x): the goal is not met. The report
// is 8,051 objects whose payloads average 1 KB, so the cost is per object (making, reading the
// packet header through a payload window, releasing: malloc, free and the platform's creation
// of value objects take about half), not per byte; the series are written and read as one block.
// Later (15-core VM, memcpy 0.62-0.64 ms, the code before and after alternately, three runs):
// with the text fields moved as blocks, the marshalling's thread state reached with one look-up
// per call and a packet's header written with its position learnt in one call, 20% fewer
// instructions per round trip (callgrind: 25.1 million before, 19.9 million after); 5.4-6.5 ms
// (8.8-10.5x) before, 4.8-5.3 ms (7.5-8.4x) after; quieter, 4.9-5.2 ms (7.4-8.0x) before,
// 4.2-4.7 ms (6.1-6.7x) after. The goal is not met. Per round trip: allocating and freeing the 16,000 blocks of the copy
// about a fifth, the stream's lock (about 8 stream calls per object, each locked) an eighth, the
// bytes moved a tenth; the rest is the objects' own work (creation, interface look-ups,
// reference counts), each atomic count also waiting for the copies before it to drain.
// Later still (the code before and after alternately, three runs; memcpy 0.65-0.67 ms): with the
// lists and their arrays of up to 2 KiB in cached blocks, each block taken asking for the lines
// of the next one of its size, 4.12-4.39 ms (6.3-6.8x) before, 3.69-3.84 ms (5.6-5.9x) after;
// callgrind, the first round trip and one measured: 59.8 million instructions before, 55.3
// million after. The goal is not met. Most of the gain is the prefetch: a new object or array
// had waited for its own lines (out of the cache since the copy before was released) at its
// first locked reference count change. What is left waits on memory the same way: the marshal
// reads the source objects cold, and its locked calls wait for the stores into the stream; a
// cheaper lock for the memory stream, prefetching the next source object, the stream ahead of
// its position or the next object to release gave nothing measurable.
// Later (machine loaded 5-7; old and new binaries alternated, 22 rounds, each the least of 3
// repetitions; memcpy 0.59-0.74 ms): with the framework objects' count set back for their
// FinalRelease by a plain store (two full barriers less at the end of each of the 8,051
// objects), 3.16-6.03 ms (median 3.95), 5.3-8.1x (median 6.0x) before, 2.88-5.89 ms (median
// 3.76), 4.7-9.1x (median 5.7x) after. The goal is not met. The copies past the cache that
// help the big copies do not apply: this 8 MB stream is read back while in the cache (copies
// past it were about twice slower here).
// Later (machine loaded 19-30 on 15 cores throughout; old and new binaries alternated): with the
// nested packets of the report's own classes written and read in place through blocks of 8 KiB,
// the series of a copy kept as plain items until asked for (2,051 objects instead of 8,051) and
// the next series' items asked for while one is written, callgrind counts 21.4 million
// instructions for the first round trip and one measured, 55.4 million before (-61%). Timed per
// part outside the benchmark (40 runs each, medians): marshalling 4.0-4.4 ms before, 3.1-3.2 ms
// after; reading back 5.4-5.7 ms before, 3.4 ms after; releasing the copy 1.44-1.47 ms before,
// 0.88-0.89 ms after. Here (CPU time, least of 5 repetitions per run, memcpy 0.34-0.75 ms) the
// round trip mostly took 10.5-11.8 ms (once 5.0 ms; 13-24x) before and 7.1-7.5 ms (once
// 4.4 ms; 10-20x) after: the goal is not met. Most of what is left waits for memory: the copies themselves (source to stream, stream
// to the copy's blocks) are 43-62% of the samples, the rest mostly the first touch of each
// source object, new block and released block; the machine's shared cache is taken by the
// other builds, and the memcpy reference runs hot in it.
// Later (machine loaded 4-14; old and new trees alternated): releasing a machine list first asks
// for the lines of a run of 16 records' series lists, their entries and first series, level by
// level. Timed per part outside the benchmark (300 round trips a run, medians of five alternated
// runs): releasing the copy 0.80-0.90 ms before, 0.37-0.44 ms after; marshalling and reading back
// unchanged (2.6-3.6 ms each, within the noise). The round trip, 30 alternated pairs of one run
// each: median 7.63 ms before, 6.77 ms after (the new one quicker in 27 pairs, median ratio 0.91);
// least of 9 repetitions, eight runs each: 6.42-7.65 ms before, 5.58-6.41 ms after, 11.5-18x
// memcpy (0.33-0.57 ms): the goal is not met. Callgrind: the round trip unchanged (21.6 million
// instructions, first and one measured), a release 1.22 million before, 1.48 million after. The
// stream holds 8,339,468 bytes for 7,896,816 of records and samples, so the reference copies more
// than the payload. Two copies alone of the 6,000 series of 1.2 KB between scattered blocks and
// one buffer (a plain program, blocks reused as the cached blocks are) take 2.2-2.9x that memcpy
// here: the round trip cannot go far below the goal's 3x while it copies each sample twice. Tried
// without a measurable gain (or slower): the same rounds before marshalling (also with each
// object's three lines) and the next record's series items asked for while one is written;
// series items stored past the cache when read; a cached block asked for two takings ahead;
// series written straight to the stream past the 8 KiB block.
// Later (machine loaded 8-10; old and new binaries alternated): with the packet headers written
// and checked by the platform's functions and the byte layouts moved as whole words, callgrind
// counts 21.25 million instructions for the first round trip and one measured, 21.44 million
// before; 10 runs of the least of 9 repetitions: 5.22-7.34 ms before, 5.13-6.55 ms after (quicker
// in 7 runs), memcpy 0.35-0.59 ms: the goal is not met. Sampled (perf, cpu-clock), half the time
// is the copies themselves (source to the 8 KiB block to the stream, stream to the block to the
// copy's blocks, each waiting on the memory side); then the first touch of each source series
// object (6%), of each new block (5%) and the reading of the series lists (6%). Tried without a
// measurable gain: the series items of a copy in shared 64 KiB chunks (reference-counted by the
// entries in them) instead of a cached block each: 19.77 million instructions per two round
// trips and a tenth fewer per release, but the round trip's time unchanged (20 alternated runs,
// the least of 9 repetitions each: quicker in 13, geometric mean of the ratios 1.00): the chunks'
// memory is as cold as the blocks were, and the copies wait on memory, not on instructions.
// 2026-12-21 (machine loaded 5-7 on 15 cores; old and new binaries alternated): with the memory
// stream lending its block, the marshal writing the records and series straight into it and the
// reader copying them straight out of it (two copies of every byte instead of four), callgrind
// counts 21.24 -> 17.49 million instructions for the first round trip and one measured (-18%).
// Medians of 9 repetitions, 6 alternated runs: 4.90-7.28 ms (median 6.42) -> 4.50-6.61 ms (median
// 5.45), 6.7-10.0x -> 5.4-9.1x memcpy (medians 8.3x -> 6.1x); least of 9 repetitions (CPU time),
// 8 alternated runs: 3.71-5.70 ms (median 4.96) -> 3.10-5.86 ms (median 3.81), quicker in 6,
// 6.4-11.4x -> 4.6-8.1x memcpy (medians 8.1x -> 6.6x; memcpy 0.44-0.87 ms). The goal (3x) is
// not met. Sampled (perf, cpu-clock) the copies are 43% of the round trip, split evenly between
// writing (source series to the stream) and reading (stream to the copy's blocks); the size walk
// before each machine list's packet, which meets each source series object first, 12%; taking
// the copy's cached blocks 5%. What remains is a copy of each sample out of 6,000 scattered
// 1.2 KB blocks and one into as many, against the reference's one sequential copy of hot memory.
// 2026-12-21, later (machine loaded 5-17 on 15 cores; old and new binaries alternated): with each
// machine and shop record moved between its storage and the stream in one copy (written into the
// stream's room, read into the list's storage) instead of through a zeroed block and a record on
// the stack each way, callgrind counts 17.49 -> 16.60 million instructions for the first round
// trip and one measured (-5%). Timed, 28 alternated runs each, least of 7 repetitions: 2.29-6.17
// ms (median 3.42) -> 2.22-4.87 ms (median 3.08), medians 7.7x -> 7.8x memcpy (0.33-0.79 ms); the
// new one quicker in 15 of 28 pairs, so within the noise. The goal (3x) is not met, and not in
// reach: sampled (perf), marshalling is 49% of the round trip (the size walk, which meets each
// source series first, 12.5%; the series copied into the stream 23.6%), reading 42% (the series
// copied out 21.7%), releasing the copy 7%. The two copies alone in a plain program (6,000 series
// of 1,200 bytes out of scattered blocks into one buffer with the headers' gaps, then out into
// blocks taken as the cached blocks are, each asked for one ahead) take 2.35-2.87x the memcpy
// here; 3x would leave 0.1-0.6x (40-240 us) for the 2,051 objects made and released, 8,000 packet
// headers, 1,000 records and the walk over 6,000 source series, where each now waits on memory
// (about 1.7 ms in all). Tried without a measurable gain: the size walk asking for the lines of a
// run of 16 records' series lists, their entries and series, level by level, as releasing does.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "FindingsRep/FindingsRep.h"
#include "benchsupport.h"
#include "qx/com.h"
#include "qx/marshal.h"

using qx::ComPtr;

namespace {

constexpr int kSegments = 50, kMachines = 20, kSeries = 3, kSamples = 100;
using Clock = std::chrono::steady_clock;

bool setUp() {
  static bool ok = [] {
    qxbench::benchHome("FindingsRepDO");
    return qxbench::registerComponent("FindingsRepDO");
  }();
  return ok;
}

template <class I>
ComPtr<I> make(REFCLSID clsid) {
  ComPtr<I> p;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void());
  return p;
}

template <class I>
I* give(const ComPtr<I>& p) {
  p->AddRef();
  return p.get();
}

ComPtr<IFindingsRep_TndItemsArray> seriesList() {
  auto list = make<IFindingsRep_TndItemsArray>(CLSID_FindingsRep_TndItemsArray);
  for (int s = 0; s < kSeries; ++s) {
    auto items = make<IFindingsRep_TndItems>(CLSID_FindingsRep_TndItems);
    items->Alloc(kSamples);
    for (int i = 0; i < kSamples; ++i) {
      FindingsRep_TndItem_tag it{{static_cast<DWORD>(i), 1}, i % 4};
      items->Add(&it);
    }
    list->Add(give(items));
  }
  return list;
}

ComPtr<IFindingsRep_Shops> bigReport() {
  if (!setUp()) return {};
  auto report = make<IFindingsRep_Shops>(CLSID_FindingsRep);
  if (!report) return {};
  report->Alloc(kSegments);
  for (int s = 0; s < kSegments; ++s) {
    auto machines = make<IFindingsRep_Machines>(CLSID_FindingsRep_Machines);
    machines->Alloc(kMachines);
    for (int m = 0; m < kMachines; ++m) {
      FindingsRep_Machine_tag rec{};
      rec.MachineCode = m;
      rec.MachineName[0] = u'M';
      rec.States = give(seriesList());
      rec.Regimes = give(seriesList());
      machines->Add(&rec);
    }
    FindingsRep_Shop_tag shop{};
    shop.SegmentCode = static_cast<uint32_t>(s);
    shop.Machines = give(machines);
    report->Add(&shop);
  }
  return report;
}

HRESULT roundTrip(IStream* stm, IUnknown* obj, ComPtr<IFindingsRep_Shops>* copy) {
  LARGE_INTEGER zero{};
  stm->Seek(zero, STREAM_SEEK_SET, nullptr);
  HRESULT hr = CoMarshalInterface(stm, IID_IFindingsRep_Shops, obj, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL);
  if (FAILED(hr)) return hr;
  stm->Seek(zero, STREAM_SEEK_SET, nullptr);
  return CoUnmarshalInterface(stm, IID_IFindingsRep_Shops, copy->put_void());
}

uint64_t streamBytes() {
  static const uint64_t bytes = [] {
    auto r = bigReport();
    if (!r) return uint64_t{0};
    ComPtr<IStream> stm;
    CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
    if (FAILED(CoMarshalInterface(stm.get(), IID_IFindingsRep_Shops, r.get(), MSHCTX_LOCAL, nullptr, 0)))
      return uint64_t{0};
    ULARGE_INTEGER pos{};
    stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &pos);
    return static_cast<uint64_t>(pos.QuadPart);
  }();
  return bytes;
}

double nsPer(benchmark::State& state, Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(state.iterations());
}

std::atomic<double> g_memcpyNs{0};

void BM_MemcpyReportBytes(benchmark::State& state) {
  const uint64_t n = streamBytes();
  if (n == 0) {
    state.SkipWithError("no report");
    return;
  }
  std::vector<uint8_t> a(n, 1), b(n);
  auto start = Clock::now();
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), n);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  g_memcpyNs = nsPer(state, start);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_MemcpyReportBytes)->Unit(benchmark::kMicrosecond);

void BM_ReportRoundTrip(benchmark::State& state) {
  auto report = bigReport();
  ComPtr<IStream> stm;
  CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  ComPtr<IFindingsRep_Shops> copy;
  if (!report || FAILED(roundTrip(stm.get(), report.get(), std::addressof(copy))) || !copy ||
      copy->GetCount() != kSegments) {
    state.SkipWithError("round trip failed");
    return;
  }
  copy.reset();
  auto start = Clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(roundTrip(stm.get(), report.get(), std::addressof(copy)));
    copy.reset();
  }
  if (g_memcpyNs > 0) state.counters["x_memcpy"] = nsPer(state, start) / g_memcpyNs;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * streamBytes()));
}
BENCHMARK(BM_ReportRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
