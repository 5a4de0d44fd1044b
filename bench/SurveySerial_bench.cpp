// The inspection objects: a set of 16 machines x 100 points, each point a waveform of 8192
// 16-bit samples, marshalled by value and read back through a memory stream, against one memcpy
// of as many bytes as the stream holds (goal: within 3x, "x_memcpy"); 100,000 point records added
// one at a time to a point array against std::vector::push_back of the native record (goal:
// within 3x, "x_push_back"). The set goes once into a stream kept between rounds and once into a
// new stream each round.
//
// Inspection files of 100 machines x 16 points (8 waves of 8192 samples and 8 spectra of 3200
// lines each, as floats): loading one against reading its bytes and their crc32 (goal: within 3x,
// "x_read_crc"); saving one against quantizing the floats and writing as many bytes (goal: within
// 2x, "x_quantize_write"). One machine with 16 waveforms of 65,536 samples exported to a workbook
// against libxlsxwriter's own calls writing the same values in a plain loop (goal: within 1.5x,
// "x_xlsx_loop"). The references run in the same program, before the measured code.
//
// Measured (gcc default tree, 13-core VM shared with other builds; medians of three runs of three
// repetitions, the code before and after alternately, December 2026): memcpy of the 26 MB set
// 2.7-3.7 ms; the round trip into a kept stream, before 11.8-13.0 ms (3.6-3.7x), now 10.1-11.7
// ms (3.1-3.2x); into a new stream, before 11.5-14.3 ms (3.6-4.0x), now 11.2-12.1 ms (3.2-3.6x);
// 100,000 point records added one at a time 1.9-2.5 ms, 1.9-2.9x push_back (when these run
// without the round trips before them both are page-fault bound, about 13 ms, 1.0x). Of a round
// trip about 60% is the two copies of the samples themselves (into the stream and out of it into
// the copy's arrays, 16 KiB at a time: each 1.1-1.3x a memcpy of one 26 MB block, which glibc
// makes with streaming stores), so the copies alone take about 2.5x the reference here; the rest
// is making, filling and releasing the 3,200 objects of the copy.
// Measured again (same tree and machine, busier, December 2026, 3 runs): memcpy 1.9-2.2 ms, the
// round trip 7.7-11.4 ms, 3.8-5.5x into a kept stream and 3.9-5.6x into a new one: the goal is
// not met. The two copies alone in a plain loop take 2.4-3.3x the memcpy, the objects alone
// (16-sample waves) 0.7x (docs/decisions.md).
// Looked at again (machine loaded 4-5, 3 runs): no page faults in a round ("faults"), in either
// round trip; BM_SamplesCopiedTwice 2.2-2.8x the memcpy, the round trip 3.8-4.9x into a kept
// stream, 3.6-5.5x into a new one.
// Later (machine loaded 5-7; old and new binaries alternated, 22 rounds, each the least of 3
// repetitions): the arrays of a copy of 16 MiB or more read their samples past the cache with
// whole-line stores, the writing side unchanged. memcpy 1.9-2.3 ms; the round trip into a kept
// stream 7.7-14.2 ms (median 12.1), 4.1-6.6x (median 5.8x) before, 6.1-12.8 ms (median 9.3),
// 3.2-5.4x (median 4.2x) after. Of a round trip about a third is the copy into the stream, a
// fifth the copy out of it, the rest the 3,200 objects (13.9 million instructions outside the
// copies, unchanged); the goal is not met. Streaming stores on the writing side too gave nothing
// measurable on top. Tried again with qx::WritePartOfBigCopy for the arrays' elements (machine
// loaded 15-20, 8 rounds alternated): the round trip 7.6-12.1 ms before, 8.9-14.7 ms after, no
// gain: the 26 MB stream fits the 32 MiB last-level cache, where the reader finds much of it.
// Later still (machine loaded 11-18, old and new alternately, 10 rounds, each the median of 3
// repetitions): a copy read by one reader with the set's own nested packets read in place, and
// the arrays' element blocks written past the cache. Round trip into a kept stream 11.0-12.4 ms
// (median 11.9), 3.0-4.5x (median 3.5x) before, 9.3-12.2 ms (median 10.3), 2.1-3.8x (median
// 3.1x) after; 14.1 M to 12.1 M instructions a round trip outside the copies (callgrind). Alone
// (12 pairs, load 9-13) the writes past the cache took the median from 11.9 to 11.25 ms. Points
// added one at a time 1.7-2.9x push_back. On the loaded machine the goal is not met clearly.
// On the same machine quiet (load under 1, 4 runs of 5 repetitions, the same tree): memcpy
// 2.4-2.9 ms; the round trip into a kept stream 5.7-7.0 ms, 2.2-2.5x; into a new stream
// 6.8-8.1 ms, 2.6-3.0x; the two copies alone 1.9-2.6x; loaded 4-7, 2.3-2.9x into a kept stream.
#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "benchsupport.h"
#include "qx/bytes.h"
#include "qx/text.h"
#include "surveyserial.h"

using qx::ComPtr;

namespace {

constexpr int kMachines = 16;
constexpr int kPoints = 100;
constexpr ULONG kSamples = 8192;
constexpr int kRecords = 100'000;
using Clock = std::chrono::steady_clock;

bool setUp() {
  static bool ok = [] {
    qxbench::benchHome("SurveySerial");
    if (!qxbench::registerComponent("ZeltValueObjects") || !qxbench::registerComponent("ZeltDict_DomainObjects"))
      return false;
    const auto table = survey::classTable();
    for (const tagFactoryData& e : table) {
      ComPtr<IUnknown> factory;
      if (FAILED(qx::fw::GetClassObject(table.data(), table.size(), *e.pClsid, IID_IUnknown, factory.put_void())))
        return false;
      DWORD cookie = 0;
      CoRegisterClassObject(*e.pClsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    }
    survey::registerValueObjectClasses();
    return true;
  }();
  return ok;
}

template <class I>
ComPtr<I> make(REFCLSID clsid) {
  ComPtr<I> p;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void());
  return p;
}

ComPtr<IInspection2Data> bigSet() {
  auto set = make<IInspection2Data>(CLSID_CInspection2);
  auto machines = make<IInspMachineArray>(CLSID_CInspMachineArray);
  if (!set || !machines) return nullptr;
  for (int m = 0; m < kMachines; ++m) {
    auto points = make<IInspPointArray>(CLSID_CInspPointArray);
    for (int p = 0; p < kPoints; ++p) {
      auto wave = make<IInspWave2>(CLSID_CInspWave2);
      auto values = make<IWordArray>(CLSID_WordArray);
      if (!wave || !values || FAILED(values->Alloc(kSamples))) return nullptr;
      for (ULONG i = 0; i < kSamples; ++i) values->Ary()[i] = static_cast<USHORT>(i * 7 + p);
      TInspWave2_struct* w = wave->GetData();
      w->Samples = kSamples;
      w->Scale = 0.01f;
      w->Values = values.detach();
      TInspPoint_struct rec{};
      rec.PointNum = static_cast<USHORT>(p);
      rec.Item = wave.detach();
      points->Add(&rec);
    }
    TInspMachine_struct rec{};
    rec.MachineID = static_cast<USHORT>(m);
    rec.Points = points.detach();
    machines->Add(&rec);
  }
  TInspection2_struct* s = nullptr;
  set->GetData(&s);
  s->Machines = machines.detach();
  return set;
}

HRESULT roundTrip(IStream* stm, IUnknown* obj, ComPtr<IInspection2Data>* copy) {
  HRESULT hr = stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = CoMarshalInterface(stm, IID_IInspection2Data, obj, MSHCTX_LOCAL, nullptr, 0);
  if (SUCCEEDED(hr)) hr = stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = CoUnmarshalInterface(stm, IID_IInspection2Data, copy->put_void());
  return hr;
}

uint64_t streamBytes() {
  static uint64_t bytes = [] {
    if (!setUp()) return uint64_t{0};
    auto set = bigSet();
    ComPtr<IStream> stm;
    CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
    if (!set || FAILED(CoMarshalInterface(stm.get(), IID_IInspection2Data, set.get(), MSHCTX_LOCAL, nullptr, 0)))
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

// Page faults of the process so far (the round trips report theirs per round: memory a round
// asks for anew is faulted in and zeroed by the system, the reference's buffers are not).
long pageFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt + u.ru_majflt;
}

std::atomic<double> g_memcpyNs{0};
std::atomic<double> g_pushBackNs{0};

void BM_MemcpySetBytes(benchmark::State& state) {
  const uint64_t n = streamBytes();
  if (n == 0) {
    state.SkipWithError("no set");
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
BENCHMARK(BM_MemcpySetBytes)->Unit(benchmark::kMillisecond);

void BM_SetRoundTrip(benchmark::State& state) {
  if (!setUp()) {
    state.SkipWithError("no classes");
    return;
  }
  auto set = bigSet();
  ComPtr<IStream> stm;
  CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  ComPtr<IInspection2Data> copy;
  if (!set || FAILED(roundTrip(stm.get(), set.get(), std::addressof(copy)))) {
    state.SkipWithError("round trip failed");
    return;
  }
  copy.reset();
  const long faults = pageFaults();
  auto start = Clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(roundTrip(stm.get(), set.get(), std::addressof(copy)));
    copy.reset();
  }
  if (g_memcpyNs > 0) state.counters["x_memcpy"] = nsPer(state, start) / g_memcpyNs;
  state.counters["faults"] = double(pageFaults() - faults) / double(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * streamBytes()));
}
BENCHMARK(BM_SetRoundTrip)->Unit(benchmark::kMillisecond);

// The same into a new memory stream each time, as a caller that marshals a set does: the stream
// grows from nothing while the set is written.
void BM_SetRoundTripNewStream(benchmark::State& state) {
  if (!setUp()) {
    state.SkipWithError("no classes");
    return;
  }
  auto set = bigSet();
  if (!set) {
    state.SkipWithError("no set");
    return;
  }
  ComPtr<IInspection2Data> copy;
  const long faults = pageFaults();
  auto start = Clock::now();
  for (auto _ : state) {
    ComPtr<IStream> stm;
    CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
    benchmark::DoNotOptimize(roundTrip(stm.get(), set.get(), std::addressof(copy)));
    copy.reset();
  }
  if (g_memcpyNs > 0) state.counters["x_memcpy"] = nsPer(state, start) / g_memcpyNs;
  state.counters["faults"] = double(pageFaults() - faults) / double(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * streamBytes()));
}
BENCHMARK(BM_SetRoundTripNewStream)->Unit(benchmark::kMillisecond);

// For comparison, the least a copy through a stream costs: the samples alone, copied as the
// round trip copies them, from 1,600 blocks of their own into a kept buffer of the stream's size
// (one block after the other, as far apart as the waves' packets lie), then out of it into 1,600
// new blocks that are freed at the end of the round, as the copy's arrays are. Nothing else is
// made or read. The reference copies its bytes once between two buffers; the trip goes through
// three regions of that size (the set, the stream, the copy), which this shows too.
void BM_SamplesCopiedTwice(benchmark::State& state) {
  const uint64_t total = streamBytes();
  if (total == 0) {
    state.SkipWithError("no set");
    return;
  }
  constexpr size_t kWaves = size_t{kMachines} * kPoints, kBytes = size_t{kSamples} * 2;
  const size_t stride = static_cast<size_t>(total / kWaves);
  std::vector<std::unique_ptr<USHORT[]>> from(kWaves);
  for (auto& b : from) {
    b.reset(new USHORT[kSamples]);
    std::fill_n(b.get(), kSamples, USHORT{7});
  }
  std::vector<uint8_t> stream(total, 0);
  std::vector<std::unique_ptr<USHORT[]>> to(kWaves);
  const long faults = pageFaults();
  auto start = Clock::now();
  for (auto _ : state) {
    for (size_t i = 0; i < kWaves; ++i) std::memcpy(stream.data() + i * stride, from[i].get(), kBytes);
    benchmark::ClobberMemory();
    for (size_t i = 0; i < kWaves; ++i) {
      to[i].reset(new USHORT[kSamples]);
      std::memcpy(to[i].get(), stream.data() + i * stride, kBytes);
    }
    benchmark::ClobberMemory();
    for (auto& b : to) b.reset();
  }
  if (g_memcpyNs > 0) state.counters["x_memcpy"] = nsPer(state, start) / g_memcpyNs;
  state.counters["faults"] = double(pageFaults() - faults) / double(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_SamplesCopiedTwice)->Unit(benchmark::kMillisecond);

void BM_VectorPushBack(benchmark::State& state) {
  auto start = Clock::now();
  for (auto _ : state) {
    std::vector<TInspPoint_struct> v;
    TInspPoint_struct rec{};
    for (int i = 0; i < kRecords; ++i) {
      rec.PointNum = static_cast<USHORT>(i);
      v.push_back(rec);
    }
    benchmark::DoNotOptimize(v.data());
  }
  g_pushBackNs = nsPer(state, start);
}
BENCHMARK(BM_VectorPushBack)->Unit(benchmark::kMicrosecond);

void BM_PointArrayAdd(benchmark::State& state) {
  if (!setUp()) {
    state.SkipWithError("no classes");
    return;
  }
  auto start = Clock::now();
  for (auto _ : state) {
    auto points = make<IInspPointArray>(CLSID_CInspPointArray);
    TInspPoint_struct rec{};
    for (int i = 0; i < kRecords; ++i) {
      rec.PointNum = static_cast<USHORT>(i);
      points->Add(&rec);
    }
    benchmark::DoNotOptimize(points->GetBuffer());
  }
  if (g_pushBackNs > 0) state.counters["x_push_back"] = nsPer(state, start) / g_pushBackNs;
}
BENCHMARK(BM_PointArrayAdd)->Unit(benchmark::kMicrosecond);

// ---- inspection files ----
constexpr int kFileMachines = 100;
constexpr ULONG kLines = 3200;

template <class E>
E* enumOf(REFCLSID clsid) {
  ComPtr<E> e = make<E>(clsid);
  return e.detach();
}

ComPtr<IInspection2Data> fileSet() {
  auto set = make<IInspection2Data>(CLSID_CInspection2);
  auto machines = make<IInspMachineArray>(CLSID_CInspMachineArray);
  if (!set || !machines) return nullptr;
  for (int m = 0; m < kFileMachines; ++m) {
    auto points = make<IInspPointArray>(CLSID_CInspPointArray);
    for (int p = 0; p < 16; ++p) {
      const bool isWave = p < 8;
      const ULONG n = isWave ? kSamples : kLines;
      auto values = make<IFloatArray>(CLSID_FloatArray);
      if (!values || FAILED(values->Alloc(n))) return nullptr;
      for (ULONG i = 0; i < n; ++i) values->Ary()[i] = std::sin(0.01f * float(i + p)) * 5;
      TInspPoint_struct rec{};
      rec.PointNum = static_cast<USHORT>(p);
      if (isWave) {
        auto wave = make<IInspWave>(CLSID_CInspWave);
        wave->GetData()->Samples = static_cast<USHORT>(n);
        wave->GetData()->Values = values.detach();
        rec.Item = wave.detach();
      } else {
        auto spectrum = make<IInspSpectrum>(CLSID_CInspSpectrum);
        spectrum->GetData()->LineCount = static_cast<USHORT>(n);
        spectrum->GetData()->Lines = values.detach();
        spectrum->GetData()->Rotations = make<IInspRotationArray>(CLSID_CInspRotationArray).detach();
        rec.Item = spectrum.detach();
      }
      points->Add(&rec);
    }
    TInspMachine_struct rec{};
    rec.MachineID = static_cast<USHORT>(m);
    rec.WaveCodeMax = rec.SpectrumCodeMax = 65535;
    rec.InspectionStatus = enumOf<IEN_INSPECTION_STATUS>(CLSID_CoEN_INSPECTION_STATUS);
    rec.ConnectionStatus = enumOf<IEN_DEVICE_CONNECTION_STATUS>(CLSID_EN_DEVICE_CONNECTION_STATUS);
    rec.regime = enumOf<IEN_MACHINE_REGIME_TYPES>(CLSID_EN_MACHINE_REGIME_TYPES);
    rec.Points = points.detach();
    machines->Add(&rec);
  }
  TInspection2_struct* s = nullptr;
  set->GetData(&s);
  s->Machines = machines.detach();
  return set;
}

struct FileFixture {
  ComPtr<IInspection2Data> set;
  ComPtr<IHubx2_InspectionFormatter2> formatter;
  std::filesystem::path base;
  std::u16string dat;
  uint64_t bytes = 0;
};

FileFixture* fileFixture() {
  static FileFixture* f = [] {
    if (!setUp()) return static_cast<FileFixture*>(nullptr);
    auto* x = new FileFixture;
    x->set = fileSet();
    x->formatter = make<IHubx2_InspectionFormatter2>(CLSID_CInspectionFormatter2);
    x->base = qxbench::benchHome("SurveySerial") / "insp";
    TInspection2_struct* s = nullptr;
    if (!x->set || !x->formatter || FAILED(x->set->GetData(&s))) return static_cast<FileFixture*>(nullptr);
    const std::u16string base = qx::toUtf16(x->base.string());
    if (FAILED(x->formatter->Save(s, base.c_str(), FALSE))) return static_cast<FileFixture*>(nullptr);
    x->dat = base + u".dat";
    x->bytes = std::filesystem::file_size(x->base.string() + ".dat");
    return x;
  }();
  return f;
}

std::atomic<double> g_readCrcNs{0};
std::atomic<double> g_quantizeWriteNs{0};

void BM_ReadFileAndCrc(benchmark::State& state) {
  FileFixture* f = fileFixture();
  if (!f) {
    state.SkipWithError("no file");
    return;
  }
  std::vector<uint8_t> buf(f->bytes);
  const std::string path = f->base.string() + ".dat";
  auto start = Clock::now();
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY);
    const ssize_t n = read(fd, buf.data(), buf.size());
    close(fd);
    benchmark::DoNotOptimize(crc32_z(crc32(0, nullptr, 0), buf.data(), static_cast<size_t>(n > 0 ? n : 0)));
  }
  g_readCrcNs = nsPer(state, start);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f->bytes));
}
BENCHMARK(BM_ReadFileAndCrc)->Unit(benchmark::kMillisecond);

void BM_LoadInspectionFile(benchmark::State& state) {
  FileFixture* f = fileFixture();
  if (!f) {
    state.SkipWithError("no file");
    return;
  }
  auto start = Clock::now();
  for (auto _ : state) {
    ComPtr<IInspection2Data> loaded;
    if (FAILED(f->formatter->Load(f->dat.c_str(), loaded.put()))) state.SkipWithError("load failed");
  }
  if (g_readCrcNs > 0) state.counters["x_read_crc"] = nsPer(state, start) / g_readCrcNs;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f->bytes));
}
BENCHMARK(BM_LoadInspectionFile)->Unit(benchmark::kMillisecond);

void BM_QuantizeAndWrite(benchmark::State& state) {
  FileFixture* f = fileFixture();
  if (!f) {
    state.SkipWithError("no file");
    return;
  }
  std::vector<uint8_t> out(f->bytes);
  const std::string path = f->base.string() + ".ref";
  TInspection2_struct* s = nullptr;
  f->set->GetData(&s);
  auto start = Clock::now();
  for (auto _ : state) {
    size_t at = 0;
    for (ULONG m = 0; m < s->Machines->GetCount(); ++m) {
      IInspPointArray* points = s->Machines->GetBuffer()[m].Points;
      for (ULONG p = 0; p < points->GetCount(); ++p) {
        ComPtr<IInspWave> w;
        ComPtr<IInspSpectrum> sp;
        IUnknown* values = nullptr;
        if (SUCCEEDED(points->GetBuffer()[p].Item->QueryInterface(IID_IInspWave, w.put_void())))
          values = w->GetData()->Values;
        else if (SUCCEEDED(points->GetBuffer()[p].Item->QueryInterface(IID_IInspSpectrum, sp.put_void())))
          values = sp->GetData()->Lines;
        ComPtr<IFloatArray> fa;
        values->QueryInterface(IID_IFloatArray, fa.put_void());
        const FLOAT* v = fa->Ary();
        const ULONG n = fa->GetCount();
        const auto [mn, mx] = std::minmax_element(v, v + n);
        const float scale = (*mx - *mn) / 65535.0f;
        for (ULONG i = 0; i < n && at + 2 <= out.size(); ++i, at += 2) {
          const double c = std::clamp(std::ceil((double(v[i]) - *mn) / scale), 0.0, 65535.0);
          qx::putU16(out.data() + at, static_cast<uint16_t>(c));
        }
      }
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    benchmark::DoNotOptimize(write(fd, out.data(), out.size()));
    close(fd);
  }
  g_quantizeWriteNs = nsPer(state, start);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f->bytes));
}
BENCHMARK(BM_QuantizeAndWrite)->Unit(benchmark::kMillisecond);

void BM_SaveInspectionFile(benchmark::State& state) {
  FileFixture* f = fileFixture();
  if (!f) {
    state.SkipWithError("no file");
    return;
  }
  TInspection2_struct* s = nullptr;
  f->set->GetData(&s);
  const std::u16string base = qx::toUtf16(f->base.string() + "-save");
  auto start = Clock::now();
  for (auto _ : state)
    if (FAILED(f->formatter->Save(s, base.c_str(), FALSE))) state.SkipWithError("save failed");
  if (g_quantizeWriteNs > 0) state.counters["x_quantize_write"] = nsPer(state, start) / g_quantizeWriteNs;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f->bytes));
}
BENCHMARK(BM_SaveInspectionFile)->Unit(benchmark::kMillisecond);

// ---- workbooks ----
constexpr int kSheetWaves = 16;
constexpr ULONG kSheetSamples = 65536;

struct SheetFixture {
  ComPtr<IInspection2Data> set;
  ComPtr<IHubx2_InspectionFormatter3> formatter;
  std::string base;
};

SheetFixture* sheetFixture() {
  static SheetFixture* f = [] {
    if (!setUp()) return static_cast<SheetFixture*>(nullptr);
    auto* x = new SheetFixture;
    x->set = make<IInspection2Data>(CLSID_CInspection2);
    x->formatter = make<IHubx2_InspectionFormatter3>(CLSID_CInspectionFormatter2);
    auto machines = make<IInspMachineArray>(CLSID_CInspMachineArray);
    auto points = make<IInspPointArray>(CLSID_CInspPointArray);
    if (!x->set || !x->formatter || !machines || !points) return static_cast<SheetFixture*>(nullptr);
    for (int p = 0; p < kSheetWaves; ++p) {
      auto values = make<IFloatArray>(CLSID_FloatArray);
      values->Alloc(kSheetSamples);
      for (ULONG i = 0; i < kSheetSamples; ++i) values->Ary()[i] = 0.001f * float(i);
      auto wave = make<IInspWave2>(CLSID_CInspWave2);
      wave->GetData()->Samples = kSheetSamples;
      wave->GetData()->Values = values.detach();
      TInspPoint_struct rec{};
      rec.PointNum = static_cast<USHORT>(p);
      rec.Item = wave.detach();
      points->Add(&rec);
    }
    TInspMachine_struct m{};
    m.InspectionStatus = enumOf<IEN_INSPECTION_STATUS>(CLSID_CoEN_INSPECTION_STATUS);
    m.regime = enumOf<IEN_MACHINE_REGIME_TYPES>(CLSID_EN_MACHINE_REGIME_TYPES);
    m.Points = points.detach();
    machines->Add(&m);
    TInspection2_struct* s = nullptr;
    x->set->GetData(&s);
    s->Machines = machines.detach();
    x->base = (qxbench::benchHome("SurveySerial") / "book").string();
    return x;
  }();
  return f;
}

std::atomic<double> g_xlsxLoopNs{0};

void BM_XlsxPlainLoop(benchmark::State& state) {
  SheetFixture* f = sheetFixture();
  if (!f) {
    state.SkipWithError("no set");
    return;
  }
  TInspection2_struct* s = nullptr;
  f->set->GetData(&s);
  IInspPointArray* points = s->Machines->GetBuffer()[0].Points;
  const std::string path = f->base + "-loop.xlsx";
  auto start = Clock::now();
  for (auto _ : state) {
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_format* value = workbook_add_format(wb);
    format_set_num_format(value, "0.00");
    for (int p = 0; p < kSheetWaves; ++p) {
      lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
      ComPtr<IInspWave2> w;
      points->GetBuffer()[p].Item->QueryInterface(IID_IInspWave2, w.put_void());
      ComPtr<IFloatArray> v;
      w->GetData()->Values->QueryInterface(IID_IFloatArray, v.put_void());
      for (ULONG i = 0; i < v->GetCount(); ++i) worksheet_write_number(ws, i + 1, 15, v->Ary()[i], value);
    }
    benchmark::DoNotOptimize(workbook_close(wb));
  }
  g_xlsxLoopNs = nsPer(state, start);
}
BENCHMARK(BM_XlsxPlainLoop)->Unit(benchmark::kMillisecond);

void BM_ExportMachineToWorkbook(benchmark::State& state) {
  SheetFixture* f = sheetFixture();
  if (!f) {
    state.SkipWithError("no set");
    return;
  }
  TInspection2_struct* s = nullptr;
  f->set->GetData(&s);
  const std::u16string path = qx::toUtf16(f->base + "-export");
  auto start = Clock::now();
  for (auto _ : state) {
    f->formatter->BeginSheetExport();
    if (FAILED(f->formatter->ExportInspectionToSheet(s, nullptr, path.c_str(), 0))) state.SkipWithError("failed");
    f->formatter->EndSheetExport();
  }
  if (g_xlsxLoopNs > 0) state.counters["x_xlsx_loop"] = nsPer(state, start) / g_xlsxLoopNs;
}
BENCHMARK(BM_ExportMachineToWorkbook)->Unit(benchmark::kMillisecond);

}  // namespace
