// Drawing the About picture with its four texts (the dialog's own drawing, clipped per text)
// against the same painter calls on a bare image. Goal: a ratio of at most 2, printed as the
// counter "ratio".
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>

#include <QApplication>
#include <QPainter>

#include "benchsupport.h"
#include "aboutdialog.h"

namespace {

using qx::about::TextPlaces;

AboutInfo g_info{};

QApplication& app() {
  return qxbench::offscreenApp<QApplication>("aboutdlg_bench");
}

void setUp() {
  app();
  g_info.dwLanguage = 1033;
  g_info.pszTopText = u"Vibration monitoring and diagnostics of rotating machinery in industrial plants";
  g_info.pszHeadline = u"Standard";
  g_info.pszVersion = u"Version: 3.02.02.0053";
  g_info.pszLegal = u"(c) Kelvora. All rights reserved.";
}

const QImage& base() {
  static const QImage img = [] {
    QImage i = qx::about::LoadPicture(qx::about::kPictureOther);
    if (i.isNull()) {
      i = QImage(qx::about::kPictureWidth, qx::about::kPictureHeight, QImage::Format_RGB32);
      i.fill(Qt::white);
    }
    return i;
  }();
  return img;
}

void drawDialog() {
  QImage img = base().copy();
  qx::about::DrawTexts(img, g_info);
  benchmark::DoNotOptimize(img.constBits());
}

void drawBare() {
  QImage img = base().copy();
  QPainter p(&img);
  p.setPen(QColor::fromRgb(qx::about::kTextColour));
  const char16_t* texts[4] = {g_info.pszTopText, g_info.pszHeadline, g_info.pszVersion, g_info.pszLegal};
  QFont f = QApplication::font();
  f.setBold(true);
  f.setStyleStrategy(QFont::NoAntialias);
  for (int i = 0; i < 4; ++i) {
    f.setPixelSize(TextPlaces()[i].pixelHeight);
    p.setFont(f);
    p.drawText(TextPlaces()[i].rect, TextPlaces()[i].flags, QString::fromUtf16(texts[i]));
  }
  p.end();
  benchmark::DoNotOptimize(img.constBits());
}

void BM_AboutPicture(benchmark::State& state) {
  setUp();
  for (auto _ : state) drawDialog();
}
BENCHMARK(BM_AboutPicture)->Unit(benchmark::kMicrosecond);

void BM_BareImage(benchmark::State& state) {
  setUp();
  for (auto _ : state) drawBare();
}
BENCHMARK(BM_BareImage)->Unit(benchmark::kMicrosecond);

// Both alternately in one run, so that the ratio is measured under the same load.
void BM_Ratio(benchmark::State& state) {
  setUp();
  using Clock = std::chrono::steady_clock;
  Clock::duration dialog{}, bare{};
  for (int i = 0; i < 20; ++i) {  // warm the font caches
    drawDialog();
    drawBare();
  }
  for (auto _ : state) {
    auto t0 = Clock::now();
    drawDialog();
    auto t1 = Clock::now();
    drawBare();
    auto t2 = Clock::now();
    dialog += t1 - t0;
    bare += t2 - t1;
  }
  const double ratio = bare.count() ? static_cast<double>(dialog.count()) / static_cast<double>(bare.count()) : 0;
  state.counters["ratio"] = ratio;
  std::printf("About picture: %.2f times the bare painter calls (goal: at most 2)\n", ratio);
}
BENCHMARK(BM_Ratio)->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace
