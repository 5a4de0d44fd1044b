// Showing a 1 MiB scheme picture on the machine page's picture control, against decoding the
// same bytes with QImage::loadFromData. Goal: a ratio of at most 1.5, printed as "ratio".
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include "scheme.h"

namespace {

void pvSetUp() {
  static bool done = [] {
    static int argc = 1;
    static char name[] = "PageViewers_bench";
    static char* argv[] = {name, nullptr};
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    new QApplication(argc, argv);  // lives as long as the process
    return true;
  }();
  (void)done;
}

// A 24-bit BMP of about 1 MiB.
QByteArray megabyteBmp() {
  QImage image(592, 590, QImage::Format_RGB888);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x & 255, y & 255, (x ^ y) & 255));
  return pageviewers::EncodeSchemeBmp(image);
}

void BM_SchemeShow(benchmark::State& state) {
  pvSetUp();
  const QByteArray bytes = megabyteBmp();
  pageviewers::TSchemeImage control;
  double page = 0, plain = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    control.setImage(pageviewers::DecodeSchemeBmp(bytes));
    auto t1 = std::chrono::steady_clock::now();
    QImage reference;
    reference.loadFromData(bytes);
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(reference);
    page += std::chrono::duration<double>(t1 - t0).count();
    plain += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.counters["ratio"] = plain > 0 ? page / plain : 0;
}
BENCHMARK(BM_SchemeShow)->Unit(benchmark::kMillisecond);

}  // namespace
