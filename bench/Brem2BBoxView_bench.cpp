// The black-box viewer engine against plain references, in the same run:
// - the reduction by speed of 1,000,000 two-tag samples against copying the two arrays once
//   (goal Reduce <= 3 x Copy);
// - the file search over 20,000 files in 400 folders against a recursive_directory_iterator walk
//   with the same mask (goal Search <= 3 x Walk);
// - loading 32 marked files of 50,000 records (two tags) through the data worker against the
//   kind-5 read calls of the same files alone (goal Load <= 1.5 x Load_x_kind5).
// - the trends over shaft speed page adding one file's trend of 200,000 samples (a new family,
//   the trend, the family published to the registered trend chart) against filling the same
//   Data2_Array alone (goal SpeedPage_AddFileData <= 2 x SpeedPage_x_Data2Fill); the chart's own
//   reload of that family apart (SpeedPage_x_ChartLoad);
// - the amplitude-phase page adding one track of 200,000 samples to the registered amplitude-phase
//   view control against scaling and sorting the same records alone (goal TrackPage_AddFileData
//   <= 2 x TrackPage_x_ScaleSort).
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
//   FileList/1000 0.25-0.26 ms, FileList/10000 3.0-3.1 ms: 12.2 x (medians of 5 repetitions, 3
//     runs; before, with a list widget whose item array moved every later row for an insertion in
//     the middle: 1.26-1.35 / 21.7-22.3 ms, 16.5-17.2 x; earlier 2.0-3.0 / 34-45 ms, 11-18 x).
//   SpeedPage_AddFileData 4.2-5.9 ms, SpeedPage_x_Data2Fill 1.3-1.5 ms, SpeedPage_x_ChartLoad
//     3.1-3.6 ms: the page's own part (without the chart's reload, which draws the 200,000 points
//     again) at most 2.8 ms, 1.8 x; with it 3.0-3.8 x.
//   TrackPage_AddFileData 3.4-3.8 ms, TrackPage_x_ScaleSort 2.8-3.4 ms: 1.1-1.2 x (before, the
//     records built in a list of their own and added one by one to the track: 8.1 ms, 2.4 x).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <QApplication>

#include "bboxdata.h"
#include "bboxfiles.h"
#include "bboxload.h"
#include "bboxobjects.h"
#include "bboxpages.h"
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

// The classes of the trend file components, the trend families and the value objects, served
// by this process (once).
void serveClasses() {
  static const bool served = [] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    static qx::ServerModule sets{ts::serverClasses(), ts::serverInfo()};
    static qx::ServerModule values{zvo::serverClasses(), zvo::serverInfo()};
    serve(tndfile::classTable());
    serve(curvesrv::classTable());
    serve(sets);
    serve(values);
    tndfile::registerValueObjectClasses();
    curvesrv::registerValueObjectClasses();
    return true;
  }();
  (void)served;
}

// A fresh folder of the run under the temporary folder, removed when the process ends; its
// "tmp" becomes TMPDIR (the readers' working copies).
const fs::path& runDir() {
  static const fs::path dir = [] {
    std::string t = (fs::temp_directory_path() / "qx_bbox_loadXXXXXX").string();
    if (!mkdtemp(t.data())) std::abort();
    fs::create_directories(fs::path(t) / "tmp");
    setenv("TMPDIR", (fs::path(t) / "tmp").c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(runDir(), ec);
    });
    return fs::path(t);
  }();
  return dir;
}

// Writes a black-box file of the configuration's machine and tags through the write session:
// records one second apart from kT0, value(i, j) the raw value of tag j in record i.
void writeFile(const fs::path& file, const bbox::BBoxRecordConfig& config, uint32_t count,
               const std::function<WORD(uint32_t, size_t)>& value) {
  auto accessor = make<ITndFileAccessor>(CLSID_CTndFileAccessor_Impl);
  ComPtr<ITndFileWriteSession> w;
  if (accessor->Open(qx::toUtf16(file.string()).c_str(), 0, IID_ITndFileWriteSession, w.put_void()) != S_OK)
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
  c->recordCount = count;
  const uint64_t last = kT0 + (count - 1) * kStep;
  c->firstTime = {uint32_t(kT0), uint32_t(kT0 >> 32)};
  c->lastTime = {uint32_t(last), uint32_t(last >> 32)};
  put(0, IID_ITndFileCommonInfo, common.get());
  auto machine = make<ITndFileMachineInfo>(CLSID_CTndFileMachineInfo_Impl);
  *machine->GetRecord() = config.machine;
  put(1, IID_ITndFileMachineInfo, machine.get());
  auto tags = make<ITndFileTagMInfoArray>(CLSID_CTndFileTagMInfoArray_Impl);
  for (const TTndFileTagMInfo& tag : config.tags) tags->Add(&tag);
  put(2, IID_ITndFileTagMInfoArray, tags.get());
  put(3, IID_ITndFileBandTagMInfoArray, make<IUnknown>(CLSID_CTndFileBandTagMInfoArray_Impl).get());
  put(4, IID_ITndFileFamilyParamsArray, make<IUnknown>(CLSID_CTndFileFamilyParamsArray_Impl).get());
  auto list = make<ITagArray>(CLSID_CTagArray_Impl);
  for (const TTndFileTagMInfo& tag : config.tags) {
    USHORT number = tag.tag;
    list->Add(&number);
  }
  put(5, IID_ITagArray, list.get());
  auto records = make<ITndFileDataRecordArray>(CLSID_CTndFileDataRecordArray_Impl);
  records->SetGrowStep(count);
  for (uint32_t i = 0; i < count; ++i) {
    auto v = make<ITndFileWordParamArray>(CLSID_CTndFileWordParamArray_Impl);
    for (size_t j = 0; j < config.tags.size(); ++j) {
      TWordParam p{value(i, j), 1, 0};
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
}

// The 32 black-box files of the run: one written through the write session, the others copies
// of it under their own names.
const std::vector<bbox::CBBoxFileEntry>& markedFiles() {
  static const std::vector<bbox::CBBoxFileEntry> files = [] {
    serveClasses();
    const fs::path dir = runDir();
    const fs::path first = dir / "BBD-f0_20210101_0000_7.zip";
    // A run-up and run-down of the speed, a value following it.
    writeFile(first, baseConfig(), kRecords, [](uint32_t i, size_t j) {
      const uint32_t up = i < kRecords / 2 ? i : kRecords - i;
      return j == 0 ? WORD(up) : WORD(up / 2 + i % 7);
    });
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


// ---- the record pages ----

constexpr size_t kPageSamples = 200'000;
constexpr BYTE kLogic = 1;
constexpr ULONG kDirection = 2;

TTndFileTagMInfo pageTag(USHORT number, const char16_t* name, DWORD unit, float e1, BYTE logic = kLogic,
                         ULONG direction = kDirection) {
  TTndFileTagMInfo t = tagInfo(number, e1);
  std::u16string n(name);
  n.resize(256);
  std::memcpy(static_cast<void*>(&t.m_wszTagName), n.data(), sizeof t.m_wszTagName);
  t.unitCode = unit;
  t.logicalNumber = logic;
  t.directionId = direction;
  return t;
}

// The record of the pages' file: speed 206 (rpm), the point's parameter 300, amplitude 21005 and
// phase 21206 of shaft 2, order 2.
const bbox::BBoxRecordConfig& pageConfig() {
  static const bbox::BBoxRecordConfig c = [] {
    bbox::BBoxRecordConfig b = baseConfig();
    b.tags = {pageTag(206, u"n2", 202, 6000.f, 0, 0), pageTag(300, u"a", 102, 100.f), pageTag(21005, u"b", 102, 10.f),
              pageTag(21206, u"c", 501, 360.f)};
    return b;
  }();
  return c;
}

// The manager of the pages' runs. The data hook keeps the data worker waiting in it for good, so
// the viewer stays in the data loading state while the runs hand data to the pages.
class PageManager final : public bbox::CBBoxViewManager {
 public:
  HRESULT QueryInterface(REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // The file whose data arrived, once they did (10 s at most); 0 when none came.
  ULONG WaitForData() {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return fileId_ != 0; });
    return fileId_;
  }

 protected:
  void OnDataReady(ULONG fileId, bbox::BBoxTagData&) override {
    std::unique_lock lock(m_);
    fileId_ = fileId;
    cv_.notify_all();
    cv_.wait(lock, [] { return false; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  ULONG fileId_ = 0;
};

// 200,000 samples of a run-up: rising speed (raw), the parameter, amplitude and phase following.
bbox::BBoxTagData pageSamples() {
  bbox::BBoxTagData d;
  d.first.resize(kPageSamples);
  d.second.resize(kPageSamples);
  d.third.resize(kPageSamples);
  for (size_t i = 0; i < kPageSamples; ++i) {
    d.first[i] = {static_cast<WORD>(i * 65535 / kPageSamples), 1};
    d.second[i] = {static_cast<WORD>((i * 7) % 60000 + 1000), 1};
    d.third[i] = {static_cast<WORD>((i * 13) % 65536), 1};
  }
  d.fourth = d.third;
  d.startTime = 44197.0;
  return d;
}

struct PageRun {
  PageManager* manager = nullptr;  // kept to the end of the process with its worker waiting
  bbox::CBBoxSpeedTrendPage* speed = nullptr;
  bbox::CBBoxTrackPage* track = nullptr;
  ULONG fileId = 0;
  bbox::BBoxTagData data = pageSamples();
  std::string error;
};

// The speed and amplitude-phase pages over their registered charts, for the manager's point;
// one file of the record marked and its data worker held in the data loading state.
PageRun& pageRun() {
  static PageRun run = [] {
    PageRun r;
    qxbench::benchHome("Brem2BBoxView");
    qxbench::offscreenApp<QApplication>("Brem2BBoxView_bench");
    serveClasses();
    for (const char* c : {"ZeltDict_DomainObjects", "Zelt_TVO", "CurveView"}) {
      if (!qxbench::registerComponent(c)) {
        r.error = std::string(c) + " not registered";
        return r;
      }
    }
    const fs::path dir = runDir() / "pages";
    fs::create_directories(dir);
    writeFile(dir / "BBD-p_20210101_0000_7.zip", pageConfig(), 5,
              [](uint32_t i, size_t j) { return WORD(j == 0 ? 1000 * (i + 1) : 100 + i); });
    r.manager = new PageManager;
    auto machine = qx::makeObject<bbox::CBrem2BBoxView_Machine>();
    machine->setBBoxDataPath(qx::toUtf16(dir.string()).c_str());
    machine->setMachineID(7);
    auto point = qx::makeObject<bbox::CBrem2BBoxView_Point>();
    point->setLogicNum(kLogic);
    point->setDirectionID(kDirection);
    point->setSuffix(u"");
    if (r.manager->Initialize(nullptr, nullptr, 1033) != S_OK ||
        r.manager->OpenMachineView(static_cast<IBrem2BBoxView_Machine*>(machine.get()), nullptr) != S_OK) {
      r.error = "no machine view";
      return r;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(r.manager->ConfigurationLoaded() && r.manager->State() == bbox::BBoxState_Work)) {
      if (std::chrono::steady_clock::now() > end) {
        r.error = "no configuration";
        return r;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (r.manager->OpenPointView(static_cast<IBrem2BBoxView_Point*>(point.get()), nullptr) != S_OK) {
      r.error = "no point view";
      return r;
    }
    const bbox::BBoxPoint p{kLogic, kDirection, u""};
    r.speed = new bbox::CBBoxSpeedTrendPage(r.manager);
    r.track = new bbox::CBBoxTrackPage(r.manager);
    if (!r.speed->HasChart() || !r.track->HasChart()) {
      r.error = "no chart";
      return r;
    }
    bbox::BBoxRecordConfig bands = r.manager->Configuration();
    bands.bandTags = {bands.tags[2]};
    TTndFileBandTagMInfo band{};
    band.kind = 3;
    band.order = 2.0f;
    band.shaft = 2;
    bands.bandRecords = {band};
    r.track->OpenPoint(p, bands);
    r.manager->SetSelectedTags(206, 300, 0xFFFF, 0xFFFF);
    r.speed->OpenPoint(p, r.manager->Configuration());  // the last request: (206, 300)
    if (r.speed->ParameterTag() != 300 || r.track->Selection()[1] != 21005) r.error = "no parameter";
    const std::vector<bbox::CBBoxFileEntry> files = r.manager->Files();
    if (files.size() != 1 || !r.manager->SetFileLoaded(files[0].Id(), true)) {
      r.error = "no file";
      return r;
    }
    r.fileId = r.manager->WaitForData();
    if (!r.fileId || r.manager->State() != bbox::BBoxState_DataLoading) r.error = "no data loading";
    return r;
  }();
  return run;
}

// F(n): one file's trend of 200,000 samples added to a new family of the page, published to the
// chart (goal: within 2 x of BM_SpeedPage_x_Data2Fill).
void BM_SpeedPage_AddFileData(benchmark::State& state) {
  PageRun& r = pageRun();
  if (!r.error.empty()) {
    state.SkipWithError(r.error.c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (r.speed->Rebuild() != S_OK) state.SkipWithError("no family");
    state.ResumeTiming();
    const int hr = r.speed->AddTagData(r.speed->ParameterTag(), r.data, r.fileId);
    if (hr != 0) {
      char b[64];
      std::snprintf(b, sizeof b, "no trend %08X", static_cast<unsigned>(hr));
      state.SkipWithError(b);
      break;
    }
  }
}
BENCHMARK(BM_SpeedPage_AddFileData)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same samples into a Data2_Array alone.
void BM_SpeedPage_x_Data2Fill(benchmark::State& state) {
  PageRun& r = pageRun();
  if (!r.error.empty()) {
    state.SkipWithError(r.error.c_str());
    return;
  }
  for (auto _ : state) {
    auto samples = make<IData2_Array>(CLSID_Data2_Array);
    samples->Alloc(static_cast<ULONG>(r.data.first.size()));
    for (size_t i = 0; i < r.data.first.size(); ++i) {
      tData2 d{r.data.second[i].fData, r.data.first[i].fData};
      samples->add(&d);
    }
    benchmark::DoNotOptimize(samples.get());
  }
}
BENCHMARK(BM_SpeedPage_x_Data2Fill)->Unit(benchmark::kMillisecond)->UseRealTime();

// The chart's own part of the above: loading the page's family with that one trend again (the
// chart redraws its 200,000 points).
void BM_SpeedPage_x_ChartLoad(benchmark::State& state) {
  PageRun& r = pageRun();
  if (!r.error.empty()) {
    state.SkipWithError(r.error.c_str());
    return;
  }
  if (r.speed->Rebuild() != S_OK || r.speed->AddTagData(r.speed->ParameterTag(), r.data, r.fileId) != 0) {
    state.SkipWithError("no trend");
    return;
  }
  ComPtr<ITrendsFamily> chart;
  if (FAILED(r.speed->ChartHost()->QueryControl(IID_ITrendsFamily, chart.put_void()))) {
    state.SkipWithError("no chart");
    return;
  }
  const ComPtr<ITrendSets> family = r.speed->Family();
  for (auto _ : state) {
    if (FAILED(chart->loadFamily(family.get()))) state.SkipWithError("not loaded");
  }
}
BENCHMARK(BM_SpeedPage_x_ChartLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

// Amplitude-phase: one file's track of 200,000 samples made, sorted and added to the chart
// (goal: within 2 x of BM_TrackPage_x_ScaleSort).
void BM_TrackPage_AddFileData(benchmark::State& state) {
  PageRun& r = pageRun();
  if (!r.error.empty()) {
    state.SkipWithError(r.error.c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    r.track->ShowPageMessage(std::string());  // the chart's tracks go
    state.ResumeTiming();
    r.track->AddFileData(r.fileId, r.data);
  }
  if (r.track->TrackIndexes().size() != 1) state.SkipWithError("no track");
}
BENCHMARK(BM_TrackPage_AddFileData)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same records scaled (rpm to Hz) and sorted by frequency alone.
void BM_TrackPage_x_ScaleSort(benchmark::State& state) {
  PageRun& r = pageRun();
  if (!r.error.empty()) {
    state.SkipWithError(r.error.c_str());
    return;
  }
  const TTndFileTagMInfo& speed = pageConfig().tags[0];
  const TTndFileTagMInfo& amplitude = pageConfig().tags[2];
  const TTndFileTagMInfo& phase = pageConfig().tags[3];
  auto scale = [](const TTndFileTagMInfo& t, WORD raw) {
    return t.engMin + static_cast<float>(raw - t.rawMin) / static_cast<float>(t.rawMax - t.rawMin) * (t.engMax - t.engMin);
  };
  for (auto _ : state) {
    std::vector<TrackRecord_tag> records(r.data.first.size());
    for (size_t i = 0; i < records.size(); ++i) {
      records[i] = {scale(amplitude, r.data.second[i].fData), scale(phase, r.data.third[i].fData),
                    scale(speed, r.data.first[i].fData) * 0.016666668f};
    }
    std::sort(records.begin(), records.end(),
              [](const TrackRecord_tag& a, const TrackRecord_tag& b) { return a.Freq < b.Freq; });
    benchmark::DoNotOptimize(records.data());
  }
}
BENCHMARK(BM_TrackPage_x_ScaleSort)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
