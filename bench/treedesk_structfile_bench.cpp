// Reading a structure text file for the import's header check: the bounded reader (pieces of
// 64 KiB, UTF-8 checked as the import checks it) against reading the whole file into memory and
// decoding it at once (QFile::readAll and Qt's local 8-bit decoding, as the check once read),
// for a small file and a large plant's file. Goal: x_whole <= 1.2.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QString>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "benchsupport.h"
#include "structfile.h"

namespace {

using Clock = std::chrono::steady_clock;

// A structure text of about `bytes` bytes: sections of objects with Cyrillic names.
const std::filesystem::path& structFile(size_t bytes) {
  static std::filesystem::path small, large;
  std::filesystem::path& p = bytes < (1u << 20) ? small : large;
  if (p.empty()) {
    p = qxbench::benchHome("treedesk_structfile") / ("struct_" + std::to_string(bytes) + ".txt");
    std::string text = "{[HEADER]\r\n\"SIGNATURE\"=\"QX-STANDARD\"\r\n\"VER_MAJOR\"=dword: 0x16\r\n";
    for (int i = 0; text.size() < bytes; ++i)
      text += "[\\\\Завод\\Цех " + std::to_string(i) + "]\r\n\"CLSNAME\"=\"Plant\"\r\n\"OBJID\"=guid:" +
              "6B29FC40-CA47-1067-B31D-00DD010662DA\r\n\"TAG\"=dword: 0x0\r\n#OBJDATA\r\n\r\n";
    std::ofstream(p, std::ios::binary) << text;
  }
  return p;
}

double g_wholeNs[2] = {0, 0};

double nsPer(Clock::time_point start, const benchmark::State& state) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
         static_cast<double>(state.iterations());
}

void WholeFileAtOnce(benchmark::State& state) {
  const auto& path = structFile(static_cast<size_t>(state.range(0)));
  const auto start = Clock::now();
  for (auto _ : state) {
    QFile f(QString::fromStdString(path.string()));
    if (!f.open(QIODevice::ReadOnly)) return state.SkipWithError("no file");
    const QByteArray bytes = f.readAll();
    std::u16string text = QString::fromLocal8Bit(bytes).toStdU16String();
    if (!text.empty() && text.front() == u'{') text.erase(0, 1);
    benchmark::DoNotOptimize(text);
  }
  g_wholeNs[state.range(0) < (1 << 20) ? 0 : 1] = nsPer(start, state);
}
BENCHMARK(WholeFileAtOnce)->Arg(30 << 10)->Arg(8 << 20)->Unit(benchmark::kMicrosecond);

void BoundedReadOfTheHeaderCheck(benchmark::State& state) {
  const auto& path = structFile(static_cast<size_t>(state.range(0)));
  const auto start = Clock::now();
  for (auto _ : state) {
    std::u16string text;
    if (FAILED(treedesk::ReadTextFile(path.u16string(), text))) return state.SkipWithError("not read");
    benchmark::DoNotOptimize(text);
  }
  const double whole = g_wholeNs[state.range(0) < (1 << 20) ? 0 : 1];
  if (whole > 0) state.counters["x_whole"] = nsPer(start, state) / whole;
}
BENCHMARK(BoundedReadOfTheHeaderCheck)->Arg(30 << 10)->Arg(8 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
