// Rebuilding a tool-bar panel from the setup page's tree: 100 buttons, each with a drop-down
// entry, taken off and made again by RebuildPanelItems, against making the same buttons and
// entries once through the action list's item operations.
//   BM_SetupRebuildPanelItems vs BM_SetupItemsMadeOnce: goal within 3x.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

#include "actionconfig.h"
#include "toolbarmodule.h"
#include "toolbarsetup.h"

namespace {

constexpr int kSetupButtons = 100;

QApplication& setupApp() {
  static int argc = 1;
  static char name[] = "setuppage_bench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication a(argc, argv);
  return a;
}

std::string ButtonName(int i) { return "b" + std::to_string(1000 + i); }
std::string EntryName(int i) { return "d" + std::to_string(1000 + i); }

// A tool bar module with one panel and an action module over it, with the setup form and the
// 200 actions listed.
struct SetupBench {
  SetupBench() {
    setupApp();
    toolBar = new UserToolBar(nullptr);
    static_cast<IUserPanels*>(toolBar)->CreatePanel(u"Bench", u"alTop");
    static_cast<IUserToolBar*>(toolBar)->SetCurrentPanel(u"Bench");
    config = new UserActionConfig(nullptr);
    config->UseShellModules(static_cast<IUserToolBar*>(toolBar), nullptr);
    config->MakeSetupForms("");
    TListsConfig& list = config->ActionList();
    list.Panels->Add(u"Bench", 0);
    list.CurrentList = list.Panels->Find(u"Bench");
    for (int i = 0; i < kSetupButtons; ++i) {
      ActionStruct a;
      a.bfVisible = a.bfEnabled = a.mfVisible = a.mfEnabled = true;
      list.ListInsert(ButtonName(i), a);
      list.ListInsert(EntryName(i), a);
    }
  }
  ~SetupBench() {
    config->NondelegatingRelease();
    toolBar->NondelegatingRelease();
  }
  UserToolBar* toolBar;
  UserActionConfig* config;
};

void BM_SetupItemsMadeOnce(benchmark::State& state) {
  SetupBench bench;
  TListsConfig& list = bench.config->ActionList();
  for (auto _ : state) {
    for (int i = 0; i < kSetupButtons; ++i) {
      list.CreateButtonFromAction(ButtonName(i), i);
      list.CreateDownMenuItem(EntryName(i), 0, ButtonName(i));
    }
    state.PauseTiming();
    for (int i = 0; i < kSetupButtons; ++i) {
      list.DeleteButtonFormAction(EntryName(i));
      list.DeleteButtonFormAction(ButtonName(i));
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SetupItemsMadeOnce)->Unit(benchmark::kMillisecond);

void BM_SetupRebuildPanelItems(benchmark::State& state) {
  SetupBench bench;
  TToolBarSetupForm* form = bench.config->SetupForm();
  form->PageMode = 0;
  for (int i = 0; i < kSetupButtons; ++i) {
    QTreeWidgetItem* button = form->AddEnableAction(ButtonName(i), QString::fromStdString(ButtonName(i)), nullptr, i, "");
    form->AddEnableAction(EntryName(i), QString::fromStdString(EntryName(i)), button, 0, "");
  }
  QTreeWidgetItem* first = form->ActiveAction()->topLevelItem(0);
  for (auto _ : state) form->RebuildPanelItems(first);
}
BENCHMARK(BM_SetupRebuildPanelItems)->Unit(benchmark::kMillisecond);

}  // namespace
