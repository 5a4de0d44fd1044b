// Loading a 10 MB text file into the editor window, against reading it with std::ifstream and
// setting the same text on a QPlainTextEdit directly. Goal: a ratio of at most 3, printed as the
// counter "ratio".
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <QApplication>
#include <QPlainTextEdit>

#include "benchsupport.h"
#include "texteditfrm.h"

namespace {

std::filesystem::path g_file;

void setUp() {
  static bool done = [] {
    qxbench::offscreenApp<QApplication>("noteedit_bench");
    g_file = std::filesystem::temp_directory_path() / ("noteedit_bench_" + std::to_string(getpid()) + ".txt");
    std::ofstream f(g_file, std::ios::binary);
    std::string line;
    for (int i = 0; f.tellp() < 10'000'000; ++i) {
      line = "  x" + std::to_string(i) + " = Sensor(\"Опора " + std::to_string(i % 97) + "\") * 1.25 ' line\r\n";
      f << line;
    }
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove(g_file, ec);
    });
    return true;
  }();
  (void)done;
}

void loadEditor(qx::textedit::TTextEditForm& form) {
  form.LoadFile(QString::fromStdString(g_file.string()));
}

void loadDirect(QPlainTextEdit& edit) {
  std::ifstream f(g_file, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string bytes = ss.str();
  edit.setPlainText(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

void BM_EditorLoad(benchmark::State& state) {
  setUp();
  qx::textedit::TTextEditForm form;
  for (auto _ : state) loadEditor(form);
}
BENCHMARK(BM_EditorLoad)->Unit(benchmark::kMillisecond);

void BM_DirectLoad(benchmark::State& state) {
  setUp();
  QPlainTextEdit edit;
  for (auto _ : state) loadDirect(edit);
}
BENCHMARK(BM_DirectLoad)->Unit(benchmark::kMillisecond);

// Both alternately in one run, so that the ratio is measured under the same load.
void BM_Ratio(benchmark::State& state) {
  setUp();
  qx::textedit::TTextEditForm form;
  QPlainTextEdit edit;
  using Clock = std::chrono::steady_clock;
  Clock::duration editor{}, direct{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    loadEditor(form);
    auto t1 = Clock::now();
    loadDirect(edit);
    auto t2 = Clock::now();
    editor += t1 - t0;
    direct += t2 - t1;
  }
  const double ratio = direct.count() ? static_cast<double>(editor.count()) / static_cast<double>(direct.count()) : 0;
  state.counters["ratio"] = ratio;
  std::printf("Editor load: %.2f times the direct load (goal: at most 3)\n", ratio);
}
BENCHMARK(BM_Ratio)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
