// The black-box viewer engine against plain references, in the same run:
// - the reduction by speed of 1,000,000 two-tag samples against copying the two arrays once
//   (goal Reduce <= 3 x Copy);
// - the file search over 20,000 files in 400 folders against a recursive_directory_iterator walk
//   with the same mask (goal Search <= 3 x Walk);
// - loading 32 marked files of 50,000 records (two tags) through the data worker against the
//   kind-5 read calls of the same files alone (goal Load <= 1.5 x Load_x_kind5).
//
// Measured in the gcc default tree (RelWithDebInfo) on the shared 13-core development machine
// (load average 7 to 11 from other builds), medians of repetitions:
//   Reduce 0.66-0.81 ms, Copy 0.24-0.28 ms: 2.9-3.4 x; the best of 400 runs of each on a quiet
//     core 0.46 / 0.18 ms, 2.5 x (before: 3.9 ms against 0.22 ms with the freeing of the copy
//     timed, 17 x; the earlier reduction's best 1.95 / 0.19 ms, 10 x). Most of the time is the
//     walk over the groups, one mispredicted branch per group (here a group per 16 samples),
//     which suffers most from a busy machine.
//   Search 30-40 ms, Walk 23-35 ms: 1.0-1.5 x (before: 108 / 31 ms, 3.5 x).
//   Load 300-625 ms, Load_x_kind5 290-667 ms: 0.9-1.2 x (before, each read call opening the
//     archive again: 2150 / 593 ms, 3.6 x). Both depend on the working copies written to the
//     temporary folder.
//   FileList/1000 2.0-3.0 ms, FileList/10000 34-45 ms: 11-18 x (load average 6 to 7). The
//     halving (over a compact array of the rows' times) is a small part; the rest grows with the rows
//     that the list widget moves for an insertion in the middle (its item array), and with the
//     machine's load.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <QApplication>

#include "bboxdata.h"
#include "bboxfiles.h"
#include "bboxload.h"
#include "bboxwindow.h"
#include "benchsupport.h"
#include "brem2tndfile.h"
#include "curvesrvdo.h"
#include "objects.h"
#include "qx/comptr.h"
#include "qx/server.h"
#include "qx/text.h"
#include "qxcontsup/qxcontsup.h"
#include "qxplatform.h"
#include "trendsets.h"

namespace {

namespace fs = std::filesystem;
constexpr size_t kSamples = 1'000'000;

bbox::BBoxTagData samples() {
  bbox::BBoxTagData d;
  d.first.resize(kSamples);
  d.second.resize(kSamples);
  for (size_t i = 0; i < kSamples; ++i) {
    // A run-up and run-down with jitter: groups of rising keys in the run-down.
    const size_t up = i < kSamples / 4 ? i : kSamples - i;
    d.first[i] = {static_cast<WORD>((up / 16 + (i % 3)) & 0xFFFF), 1};
    d.second[i] = {static_cast<WORD>(i & 0xFFFF), 1};
  }
  return d;
}

void BM_Reduce(benchmark::State& state) {
  const bbox::BBoxTagData source = samples();
  // The copy to reduce is made outside the timing into arrays of the run, so neither it nor the
  // freeing of its memory is measured (the copy reference writes into arrays of the run too).
  bbox::BBoxTagData d = source;
  for (auto _ : state) {
    state.PauseTiming();
    d.first.assign(source.first.begin(), source.first.end());
    d.second.assign(source.second.begin(), source.second.end());
    state.ResumeTiming();
    bbox::ReduceBySpeed(d);
    benchmark::DoNotOptimize(d.first.data());
  }
}
BENCHMARK(BM_Reduce)->Unit(benchmark::kMillisecond);

void BM_Copy(benchmark::State& state) {
  const bbox::BBoxTagData source = samples();
  std::vector<tData3> a(kSamples), b(kSamples);
  for (auto _ : state) {
    std::copy(source.first.begin(), source.first.end(), a.begin());
    std::copy(source.second.begin(), source.second.end(), b.begin());
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(b.data());
  }
}
BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond);

const fs::path& tree() {
  static const fs::path root = [] {
    fs::path r = fs::temp_directory_path() / "qx_bbox_bench";
    fs::remove_all(r);
    for (int f = 0; f < 400; ++f) {
      const fs::path dir = r / ("d" + std::to_string(f / 20)) / ("e" + std::to_string(f));
      fs::create_directories(dir);
      for (int i = 0; i < 50; ++i)
        std::ofstream(dir / ("BBD-u" + std::to_string(i) + "_20050312_1430_" + std::to_string(i % 2 ? 7 : 8) +
                             ".zip"));
    }
    return r;
  }();
  return root;
}

class CountingSink : public bbox::IBBoxSearchSink {
 public:
  void SearchDone(LONG, HRESULT, ULONG) override {
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  }
  void SearchStarted(ULONG) override {}
  void FileFound(const bbox::CBBoxFileEntry&) override { ++found; }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  size_t found = 0;
};

void BM_Search(benchmark::State& state) {
  CountingSink sink;
  bbox::CBBoxFileSearcher searcher(&sink);
  searcher.Start();
  const std::string root = tree().string();
  for (auto _ : state) {
    sink.done = false;
    searcher.StartSearch(root.c_str(), 7);
    std::unique_lock lock(sink.m);
    sink.cv.wait(lock, [&] { return sink.done; });
  }
  searcher.Stop();
}
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond);

void BM_Walk(benchmark::State& state) {
  const fs::path root = tree();
  for (auto _ : state) {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_regular_file() && bbox::MatchesBBoxMask(e.path().filename().string())) ++n;
    }
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond);

// ---- loading ----

constexpr uint32_t kFiles = 32;
constexpr uint32_t kRecords = 50'000;
constexpr uint64_t kT0 = 132539328000000000;  // 2021-01-01 00:00:00
constexpr uint64_t kStep = 10'000'000;        // one second

using qx::ComPtr;

void serve(const std::span<const tagFactoryData> table) {
  for (const tagFactoryData& e : table) {
    ComPtr<IUnknown> factory;
    if (FAILED(qx::fw::GetClassObject(table.data(), table.size(), *e.pClsid, IID_IUnknown, factory.put_void())))
      continue;
    DWORD cookie = 0;
    CoRegisterClassObject(*e.pClsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  }
}
void serve(qx::ServerModule& module) {
  for (const qx::ServerClass& c : module.classes()) {
    ComPtr<IUnknown> factory;
    if (FAILED(module.getClassObject(*c.clsid, IID_IUnknown, factory.put_void()))) continue;
    DWORD cookie = 0;
    CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  }
}

template <class I>
ComPtr<I> make(REFCLSID clsid) {
  ComPtr<I> p;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()))) std::abort();
  return p;
}

// Counts the answers of a write session.
class WriteWaiter final : public IEventHandler {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEventHandler) {
      *ppv = static_cast<IEventHandler*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT EvDataChanged(IUnknown*, DWORD type, IUnknown* data) override {
    if (type != 2) return S_OK;
    ComPtr<ITndFileError> e;
    std::lock_guard lock(m_);
    if (data && SUCCEEDED(data->QueryInterface(IID_ITndFileError, e.put_void()))) ++errors_;
    ++answers_;
    cv_.notify_all();
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  void waitFor(int n) {
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return answers_ >= n; }) || errors_) std::abort();
  }

 private:
  ~WriteWaiter() = default;
  std::atomic<ULONG> refs_{1};
  std::mutex m_;
  std::condition_variable cv_;
  int answers_ = 0;
  int errors_ = 0;
};

TTndFileTagMInfo tagInfo(USHORT number, float e1) {
  TTndFileTagMInfo t{};
  t.tag = number;
  t.rawMin = 0;
  t.rawMax = 65535;
  t.engMin = 0.f;
  t.engMax = e1;
  return t;
}

// The configuration of the files: machine 1.2.3.4.7, tags 1 (speed) and 2, one second apart.
const bbox::BBoxRecordConfig& baseConfig() {
  static const bbox::BBoxRecordConfig base = [] {
    bbox::BBoxRecordConfig b;
    b.tags = {tagInfo(1, 6000.f), tagInfo(2, 100.f)};
    b.machine.m_wszCompany.id = 1;
    b.machine.m_wszPlant.id = 2;
    b.machine.m_wszShop.id = 3;
    b.machine.m_wszMachineModel.id = 4;
    b.machine.m_wszMachine.id = 7;
    b.interval = 1000;
    return b;
  }();
  return base;
}

// The 32 black-box files of the run: one written through the write session, the others copies
// of it under their own names.
const std::vector<bbox::CBBoxFileEntry>& markedFiles() {
  static const std::vector<bbox::CBBoxFileEntry> files = [] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    static qx::ServerModule sets{ts::serverClasses(), ts::serverInfo()};
    static qx::ServerModule values{zvo::serverClasses(), zvo::serverInfo()};
    serve(tndfile::classTable());
    serve(curvesrv::classTable());
    serve(sets);
    serve(values);
    tndfile::registerValueObjectClasses();
    curvesrv::registerValueObjectClasses();

    std::string t = (fs::temp_directory_path() / "qx_bbox_loadXXXXXX").string();
    if (!mkdtemp(t.data())) std::abort();
    static const fs::path dir = t;
    fs::create_directories(dir / "tmp");
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(dir, ec);
    });

    const fs::path first = dir / "BBD-f0_20210101_0000_7.zip";
    auto accessor = make<ITndFileAccessor>(CLSID_CTndFileAccessor_Impl);
    ComPtr<ITndFileWriteSession> w;
    if (accessor->Open(qx::toUtf16(first.string()).c_str(), 0, IID_ITndFileWriteSession, w.put_void()) != S_OK)
      std::abort();
    auto* waiter = new WriteWaiter;
    if (w->Advise(waiter, 1000, 0) != S_OK) std::abort();
    int answers = 0;
    auto put = [&](INT section, const IID& iid, IUnknown* object) {
      if (w->Write(section, &iid, object) != S_OK) std::abort();
      waiter->waitFor(++answers);
    };
    auto common = make<ITndFileCommonInfo>(CLSID_CTndFileCommonInfo_Impl);
    TTndFileCommonInfo* c = common->GetRecord();
    c->recordCount = kRecords;
    const uint64_t last = kT0 + (kRecords - 1) * kStep;
    c->firstTime = {uint32_t(kT0), uint32_t(kT0 >> 32)};
    c->lastTime = {uint32_t(last), uint32_t(last >> 32)};
    put(0, IID_ITndFileCommonInfo, common.get());
    auto machine = make<ITndFileMachineInfo>(CLSID_CTndFileMachineInfo_Impl);
    *machine->GetRecord() = baseConfig().machine;
    put(1, IID_ITndFileMachineInfo, machine.get());
    auto tags = make<ITndFileTagMInfoArray>(CLSID_CTndFileTagMInfoArray_Impl);
    for (const TTndFileTagMInfo& tag : baseConfig().tags) tags->Add(&tag);
    put(2, IID_ITndFileTagMInfoArray, tags.get());
    put(3, IID_ITndFileBandTagMInfoArray, make<IUnknown>(CLSID_CTndFileBandTagMInfoArray_Impl).get());
    put(4, IID_ITndFileFamilyParamsArray, make<IUnknown>(CLSID_CTndFileFamilyParamsArray_Impl).get());
    auto list = make<ITagArray>(CLSID_CTagArray_Impl);
    for (USHORT number : {USHORT{1}, USHORT{2}}) list->Add(&number);
    put(5, IID_ITagArray, list.get());
    auto records = make<ITndFileDataRecordArray>(CLSID_CTndFileDataRecordArray_Impl);
    records->SetGrowStep(kRecords);
    for (uint32_t i = 0; i < kRecords; ++i) {
      auto v = make<ITndFileWordParamArray>(CLSID_CTndFileWordParamArray_Impl);
      // A run-up and run-down of the speed, a value following it.
      const uint32_t up = i < kRecords / 2 ? i : kRecords - i;
      for (WORD value : {WORD(up), WORD(up / 2 + i % 7)}) {
        TWordParam p{value, 1, 0};
        v->Add(&p);
      }
      const uint64_t time = kT0 + i * kStep;
      TTndFileDataRecord r{{uint32_t(time), uint32_t(time >> 32)}, v.detach()};
      records->Add(&r);
    }
    put(6, IID_ITndFileDataRecordArray, records.get());
    w->Unadvise();
    if (w->Close() != S_OK) std::abort();
    w.reset();
    waiter->Release();

    std::vector<bbox::CBBoxFileEntry> out;
    for (uint32_t f = 0; f < kFiles; ++f) {
      const fs::path p = dir / ("BBD-f" + std::to_string(f) + "_20210101_0000_7.zip");
      if (f) fs::copy_file(first, p);
      bbox::CBBoxFileEntry e;
      if (e.Init(p.string().c_str()) != S_OK) std::abort();
      out.push_back(e);
    }
    return out;
  }();
  return files;
}

class LoadSink : public bbox::IBBoxDataSink {
 public:
  void DataFileStarted(ULONG) override {}
  void DataFileFailed(ULONG, HRESULT, ITndFileError*) override { ++failed; }
  void DataDone(LONG) override {
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  }
  void DataStarted() override {}
  void DataReady(ULONG, bbox::BBoxTagData& data) override {
    ++ready;
    samples += data.first.size() + data.second.size();
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::atomic<int> failed{0}, ready{0};
  std::atomic<size_t> samples{0};
};

void BM_Load(benchmark::State& state) {
  const auto& files = markedFiles();
  LoadSink sink;
  bbox::CBBoxDataLoader loader(&sink);
  if (loader.Start() != S_OK) std::abort();
  for (const auto& f : files) loader.AddFile(&f);
  for (auto _ : state) {
    sink.done = false;
    sink.ready = 0;
    loader.Cancel();  // every request starts again at the first file
    loader.RequestTags(1, 2, baseConfig());
    std::unique_lock lock(sink.m);
    sink.cv.wait(lock, [&] { return sink.done; });
  }
  loader.Stop();
  if (sink.failed || sink.ready != int(kFiles)) state.SkipWithError("files failed");
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Load_x_kind5(benchmark::State& state) {
  const auto& files = markedFiles();
  bbox::CBBoxFileReader reader;
  FILETIME start{uint32_t(kT0), uint32_t(kT0 >> 32)};
  const uint64_t last = kT0 + (kRecords - 1) * kStep;
  FILETIME end{uint32_t(last), uint32_t(last >> 32)};
  const std::vector<USHORT> tags{1, 2};
  size_t samples = 0;
  for (auto _ : state) {
    for (const auto& f : files) {
      bbox::BBoxTagData data;
      reader.SetFile(&f);
      if (reader.ReadTagData(tags, start, end, &data) != S_OK) std::abort();
      samples += data.first.size();
    }
  }
  benchmark::DoNotOptimize(samples);
}
BENCHMARK(BM_Load_x_kind5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Entries of found files: one a minute from 2005 on, in a fixed shuffled order.
std::vector<bbox::CBBoxFileEntry> foundFiles(int n) {
  std::vector<bbox::CBBoxFileEntry> files;
  files.reserve(static_cast<size_t>(n));
  uint32_t x = 12345;
  for (int i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    const int k = static_cast<int>((x >> 8) % 500000u);
    char name[80];
    snprintf(name, sizeof name, "/d/BBD-a_2005%02d%02d_%02d%02d_7.zip", 1 + k / 40000 % 12, 1 + k / 1440 % 28,
             k / 60 % 24, k % 60);
    bbox::CBBoxFileEntry e;
    e.Init(name);
    files.push_back(e);
  }
  return files;
}

// The manager the list asks (its IUnknown is the control's).
struct ListManager final : bbox::CBBoxViewManager {
  HRESULT QueryInterface(REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
};

void BM_FileList(benchmark::State& state) {
  qxbench::offscreenApp<QApplication>("Brem2BBoxView_bench");
  ListManager manager;
  const std::vector<bbox::CBBoxFileEntry> files = foundFiles(static_cast<int>(state.range(0)));
  bbox::CBBoxFileListView list(&manager);
  for (auto _ : state) {
    list.ClearFiles();
    for (const bbox::CBBoxFileEntry& e : files) list.InsertFile(e);
  }
  benchmark::DoNotOptimize(list.count());
}
BENCHMARK(BM_FileList)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
