// Caption changes of a created status bar text item against QLabel::setText on the same label.
//   BM_StatusTextItemCaption vs BM_StatusLabelSetText: goal within 2x (10,000 changes each).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <string>
#include <vector>

#include "statusbarmodule.h"

namespace {

constexpr int kChanges = 10000;

QApplication& statusApp() {
  static int argc = 1;
  static char name[] = "statusbar_bench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication a(argc, argv);
  return a;
}

// The texts, made once: both sides convert the same wide texts.
const std::vector<std::u16string>& captions() {
  static const std::vector<std::u16string> texts = [] {
    std::vector<std::u16string> v;
    for (int i = 0; i < kChanges; ++i) v.push_back(u"Object " + QString::number(i).toStdU16String());
    return v;
  }();
  return texts;
}

// A bar panel on a form with one created text item on it, as the module's Insert makes it.
struct StatusBench {
  QWidget form;
  qx::fwui::TPanel* bar = new qx::fwui::TPanel(&form);
  UserStatusBarTextItem* object = new UserStatusBarTextItem(nullptr, QStringLiteral("TEXT"), bar);
  IUserStatusBarTextItem* item = object;
  StatusBench() {
    form.resize(600, 200);
    bar->resize(600, 24);
    item->SetWidth(300);
    item->SetFlags(3);
    item->CreateControl();
  }
  ~StatusBench() { item->Release(); }
};

void BM_StatusTextItemCaption(benchmark::State& state) {
  statusApp();
  StatusBench bench;
  const auto& texts = captions();
  for (auto _ : state)
    for (const auto& t : texts) bench.item->SetCaption(t.c_str());
  state.SetItemsProcessed(state.iterations() * kChanges);
}
BENCHMARK(BM_StatusTextItemCaption)->Unit(benchmark::kMillisecond);

void BM_StatusLabelSetText(benchmark::State& state) {
  statusApp();
  StatusBench bench;
  QLabel* label = bench.object->TextPanel();
  const auto& texts = captions();
  for (auto _ : state)
    for (const auto& t : texts) label->setText(QString::fromStdU16String(t));
  state.SetItemsProcessed(state.iterations() * kChanges);
}
BENCHMARK(BM_StatusLabelSetText)->Unit(benchmark::kMillisecond);

}  // namespace
