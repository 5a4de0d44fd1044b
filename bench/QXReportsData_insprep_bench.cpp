// An inspection-results report of 200 machines, each with 40 points of 5 parameters and 3
// rotations, written to a memory stream and read back into another report, against copying the
// same bytes with memcpy (the floor for moving the stream form). The goal: within 3 times it.
//
// Measured (gcc default tree, 15-core VM shared with other builds, December 2026; the code before
// and after alternately, three runs each): the 39.5 MB report, memcpy 2.9-3.9 ms on a quiet
// machine, written then read back before 28-31 ms (9.2-10x), then 19-22 ms (5.0-6.5x); with the
// machine loaded (memcpy 6.4-7.1 ms) before 34-40 ms (5.0-5.7x), then 23-26 ms (3.3-3.8x). The
// read goes into one mapping in 2 MiB pages (it was 8,000 heap blocks faulted in 4 KiB pages,
// which alone cost as much as BM_InspRepMemcpyIntoNewMemory).
// Later: the mapping's pages are kept when the last list of a copy lets go and serve the next
// big read (no zeroing, no faults), the records are read with stores past the cache, and the
// library's own nested lists are written without a reference round trip. Quiet machine
// (memcpy 3.1-3.4 ms): 22.4-24.9 ms before, 12.7-13.7 ms after (4.0-4.3x); loaded (memcpy
// 6.5-8.7 ms): 26-32 ms before (3.5-4.0x), 16.5-20.8 ms after (2.2-2.6x). The goal (3x) is met
// only when the reference itself is slowed by the load. What is left is memory traffic: the write
// copies about 8,400 blocks into the stream and the read copies them out again, about 2.3-2.6
// times the one memcpy in a plain loop of the same copies on this machine; the objects made for
// the copy (8,400 lists) take the rest.
// Looked at again (machine loaded 4-6, 3 runs): no page faults in a round ("faults"); memcpy
// 3.1-4.2 ms, BM_InspRepRecordsCopiedTwice 11.1-14.3 ms (3.1-3.6x), the round trip 13.7-16.0 ms
// (3.8-4.4x).
// Later (machine loaded 5-7; old and new binaries alternated, 22 rounds, each the least of 3
// repetitions): the records read past the cache with whole-line stores in place of four 16-byte
// stores a line: memcpy 3.3-8.2 ms (slowed by the load), the round trip 14.3-19.7 ms (median
// 16.5) before, 14.6-21.3 ms (median 16.4) after: no measurable change; BM_InspRepRecordsCopiedTwice
// stays above the 3x goal when the machine is quiet.
// Later (machine loaded 15-29, old and new binaries alternated, 30 rounds in three series, each
// the least of 3 repetitions): the record blocks written into the stream past the cache too
// (qx::WritePartOfBigCopy; the stream outgrows the 32 MiB last-level cache, so the plain stores
// first fetched every line they overwrote). CPU time, 12 rounds: memcpy 4.9-6.6 ms, the round
// trip 13.0-17.3 ms (median 15.2, 2.3-3.2x, median 2.6x) before, 9.4-16.1 ms (median 14.2,
// 1.8-2.8x, median 2.4x) after, faster in 10 of the 12 pairs; the other series 8 of 8 and 8 of
// 10 (2 even). Tried and not kept: the lists read from a big stream made in its arena in front
// of their records (2.8% fewer instructions per round trip, no measurable time).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "qx/comptr.h"
#include "qxplatform.h"
#include "qxreportsdata.h"

namespace {

constexpr int kMachines = 200, kPoints = 40, kParams = 5, kRotations = 3;

template <class I>
qx::ComPtr<I> make(HRESULT (*create)(IUnknown*, TUnknown**)) {
  TUnknown* obj = nullptr;
  create(nullptr, &obj);
  obj->Init();
  qx::ComPtr<I> p;
  obj->NondelegatingQueryInterface(QX_UUIDOF(I), p.put_void());
  obj->NondelegatingRelease();
  return p;
}

template <size_t N>
void setText(char16_t (&field)[N], const char16_t* text) {
  size_t i = 0;
  for (; text[i] && i + 1 < N; ++i) field[i] = text[i];
  for (; i < N; ++i) field[i] = 0;
}

qx::ComPtr<IMarshaledObject> makeReport() {
  auto rep = make<IInspRep_Machines>(qxreportsdata::createReport);
  for (int m = 0; m < kMachines; ++m) {
    TInspRep_Machine_tag rec{};
    setText(rec.PlantName, u"North plant");
    setText(rec.Path, u"Division 1\\Station 4");
    setText(rec.SegmentName, u"Compressor shop");
    setText(rec.MachineName, u"Pump 12");
    rep->Add(&rec);
    auto rot = make<IInspRep_RotItems>(qxreportsdata::createRotItems);
    for (int r = 0; r < kRotations; ++r) {
      TInspRep_RotItem_tag item{};
      setText(item.PointCode, u"1 V Bearing");
      setText(item.Name, u"Motor shaft");
      item.Value = 1480.f;
      item.HasValue = 1;
      setText(item.Unit, u"rpm");
      rot->Add(&item);
    }
    auto pts = make<IInspRep_Points>(qxreportsdata::createPoints);
    for (int p = 0; p < kPoints; ++p) {
      TInspRep_Point_tag pt{};
      setText(pt.Name, u"12 V Bearing 2");
      pts->Add(&pt);
      auto params = make<IInspRep_ParamItems>(qxreportsdata::createParamItems);
      for (int k = 0; k < kParams; ++k) {
        TInspRep_ParamItem_tag item{};
        setText(item.Name, u"Velocity RMS 10-1000 Hz");
        item.Value = 2.5f;
        item.HasValue = 1;
        setText(item.Unit, u"mm/s");
        item.Prognosis.Status = 1;
        setText(item.Region1WarningText, u"4.5");
        setText(item.Region1AlarmText, u"7.1");
        params->Add(&item);
      }
      pts->SetParamItems(ULONG(p), params.get());
    }
    rep->SetLists(ULONG(m), rot.get(), pts.get(), nullptr);
  }
  return rep.query<IMarshaledObject>();
}

qx::ComPtr<IStream> newStream(ULONG bytes) {
  qx::ComPtr<IStream> stm;
  CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  ULARGE_INTEGER size{};
  size.QuadPart = bytes;
  stm->SetSize(size);
  return stm;
}

void rewind(IStream* stm) { stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr); }

// Page faults of the process so far (the round trip reports its own per round: memory a round
// asks for anew is faulted in and zeroed by the system, the reference's buffers are not).
long pageFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt + u.ru_majflt;
}

// As a copy travels: written, then read into a new report (made, as the unmarshaller makes it,
// inside the measurement). Letting the copy go is not measured.
void BM_InspRepWriteThenRead(benchmark::State& state) {
  auto report = makeReport();
  const ULONG size = report->GetStreamMaxSize();
  auto stm = newStream(size);
  const long faults = pageFaults();
  for (auto _ : state) {
    rewind(stm.get());
    if (report->WriteStream(stm.get()) != S_OK) state.SkipWithError("write failed");
    rewind(stm.get());
    auto copy = make<IMarshaledObject>(qxreportsdata::createReport);
    if (copy->ReadStream(stm.get()) != S_OK) state.SkipWithError("read failed");
    state.PauseTiming();
    copy.reset();
    state.ResumeTiming();
  }
  state.counters["faults"] = double(pageFaults() - faults) / double(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
}
BENCHMARK(BM_InspRepWriteThenRead)->Unit(benchmark::kMillisecond);

// The floor: the report's bytes copied once.
void BM_InspRepMemcpy(benchmark::State& state) {
  const ULONG size = makeReport()->GetStreamMaxSize();
  std::vector<char> from(size, 1), to(size);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), size);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
}
BENCHMARK(BM_InspRepMemcpy)->Unit(benchmark::kMillisecond);

// For comparison: the same bytes copied into memory asked for anew each time, as a copy that
// arrives must be (the pages the system hands out are part of it).
void BM_InspRepMemcpyIntoNewMemory(benchmark::State& state) {
  const ULONG size = makeReport()->GetStreamMaxSize();
  std::vector<char> from(size, 1);
  for (auto _ : state) {
    std::unique_ptr<char[]> to(new char[size]);
    std::memcpy(to.get(), from.data(), size);
    benchmark::DoNotOptimize(to.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
}
BENCHMARK(BM_InspRepMemcpyIntoNewMemory)->Unit(benchmark::kMillisecond);

// For comparison, the least a copy through a stream costs: the report's record blocks alone
// (the machines, then per machine its rotations, its points and each point's parameters), each
// in a block of its own as the lists keep them, copied one after the other into a kept buffer of
// the stream's size, then out of it into another kept buffer, as a big copy's records are read
// into reused pages. Nothing else is made or read. The reference copies its bytes once between
// two buffers; the trip goes through three regions of that size (the report, the stream, the
// copy), which this shows too.
void BM_InspRepRecordsCopiedTwice(benchmark::State& state) {
  const ULONG size = makeReport()->GetStreamMaxSize();
  std::vector<size_t> sizes{kMachines * sizeof(TInspRep_Machine_tag)};
  for (int m = 0; m < kMachines; ++m) {
    sizes.push_back(kRotations * sizeof(TInspRep_RotItem_tag));
    sizes.push_back(kPoints * sizeof(TInspRep_Point_tag));
    for (int p = 0; p < kPoints; ++p) sizes.push_back(kParams * sizeof(TInspRep_ParamItem_tag));
  }
  std::vector<std::unique_ptr<char[]>> from;
  for (size_t n : sizes) {
    from.emplace_back(new char[n]);
    std::memset(from.back().get(), 1, n);
  }
  std::vector<char> stream(size), to(size);
  for (auto _ : state) {
    size_t at = 0;
    for (size_t i = 0; i < sizes.size(); at += sizes[i] + 4, ++i) std::memcpy(stream.data() + at, from[i].get(), sizes[i]);
    benchmark::ClobberMemory();
    at = 0;
    for (size_t i = 0; i < sizes.size(); at += sizes[i] + 4, ++i) std::memcpy(to.data() + at, stream.data() + at, sizes[i]);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
}
BENCHMARK(BM_InspRepRecordsCopiedTwice)->Unit(benchmark::kMillisecond);

}  // namespace
