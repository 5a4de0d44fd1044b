// Filling a tool-bar panel: 200 buttons with pictures inserted through the tool bar module and
// their controls made, against the same 200 QToolButtons with icons put on a QToolBar directly.
//   BM_ToolBarModuleButtons vs BM_ToolBarDirectButtons: goal within 3x.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QToolBar>
#include <QToolButton>
#include <fstream>
#include <string>

#include "qx/paths.h"
#include "qx/resource.h"
#include "toolbarmodule.h"

namespace {

constexpr int kButtons = 200;

// Encodes a solid 32 x 22 picture as PNG in memory; the direct benchmark uses the same size as its
// icon size.
std::vector<uint8_t> benchPng(QColor colour) {
  QImage image(32, 22, QImage::Format_ARGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return {bytes.begin(), bytes.end()};
}

// QApplication keeps references to argc and argv, so they are static like the application itself.
// The platform variable has to be set before the constructor runs, since that is where Qt picks
// its platform plugin.
QApplication& app() {
  static int argc = 1;
  static char name[] = "toolbar_bench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication a(argc, argv);
  static const bool written = [] {
    qx::ResourceData data;
    data.images["N"] = benchPng(Qt::green);
    data.images["D"] = benchPng(Qt::gray);
    data.images["H"] = benchPng(Qt::blue);
    const auto bytes = qx::encodeResourceFile(data);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a button asks for its pictures.
    std::ofstream(qx::resourceDir() / "QxToolBarBench.qxres", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return true;
  }();
  (void)written;
  return a;
}

void BM_ToolBarModuleButtons(benchmark::State& state) {
  app();
  for (auto _ : state) {
    auto* module = new UserToolBar(nullptr);
    IUserPanels* panels = module;
    IUserToolBar* bar = module;
    panels->CreatePanel(u"Bench", u"alTop");
    bar->SetCurrentPanel(u"Bench");
    for (int i = 0; i < kButtons; ++i) {
      // The two letters count in base 26, low digit first: 0 gives bAA, 27 gives bBB and 199 gives
      // bRH. Names stay distinct up to 676 buttons.
      const std::u16string name = u"b" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                  std::u16string(1, static_cast<char16_t>(u'A' + i / 26));
      IUserButton* b = nullptr;
      bar->Insert(i, name.c_str(), CLSID_UserButton, IID_IUserButton, reinterpret_cast<void**>(&b));
      // N, D and H are the image keys that app() wrote into the resource file.
      b->SetGlyph(u"QxToolBarBench.dll,N,D,H");
      b->SetFlags(3);
      b->CreateControl();
      b->Release();
    }
    // Releasing the module is part of the timed iteration, as destroying the QToolBar is on the
    // direct side.
    module->NondelegatingRelease();
  }
}
BENCHMARK(BM_ToolBarModuleButtons)->Unit(benchmark::kMillisecond);

void BM_ToolBarDirectButtons(benchmark::State& state) {
  app();
  // Encoding happens once outside the loop, so only decoding is timed: three pictures a button,
  // 600 an iteration.
  const std::vector<uint8_t> n = benchPng(Qt::green), d = benchPng(Qt::gray), h = benchPng(Qt::blue);
  for (auto _ : state) {
    QToolBar bar;
    bar.setIconSize(QSize(32, 22));
    for (int i = 0; i < kButtons; ++i) {
      QIcon icon;
      QImage a, b, c;
      a.loadFromData(n.data(), static_cast<int>(n.size()));
      b.loadFromData(d.data(), static_cast<int>(d.size()));
      c.loadFromData(h.data(), static_cast<int>(h.size()));
      icon.addPixmap(QPixmap::fromImage(a), QIcon::Normal);
      icon.addPixmap(QPixmap::fromImage(b), QIcon::Disabled);
      icon.addPixmap(QPixmap::fromImage(c), QIcon::Active);
      auto* button = new QToolButton();
      button->setIcon(icon);
      button->setText(QString::number(i));
      // The tool bar takes ownership of the button, which is deleted with it when the iteration
      // ends.
      bar.addWidget(button);
    }
  }
}
BENCHMARK(BM_ToolBarDirectButtons)->Unit(benchmark::kMillisecond);

}  // namespace
