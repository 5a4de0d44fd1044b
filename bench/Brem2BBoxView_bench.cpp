// The black-box viewer engine against plain references, in the same run:
// - the reduction by speed of 1,000,000 two-tag samples against copying the two arrays once
//   (goal Reduce <= 3 x Copy);
// - the file search over 20,000 files in 400 folders against a recursive_directory_iterator walk
//   with the same mask (goal Search <= 3 x Walk).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "bboxdata.h"
#include "bboxfiles.h"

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
  for (auto _ : state) {
    state.PauseTiming();
    bbox::BBoxTagData d = source;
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

}  // namespace
