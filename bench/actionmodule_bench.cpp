// EnableAction of a 500-action list against an std::unordered_map lookup of the same name.
//   BM_ActionEnable vs BM_ActionMapLookup: goal within 5x.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <string>
#include <unordered_map>

#include "actionconfig.h"

namespace {

// Both benchmarks fill their container with ACTION_0 to ACTION_499 before the timed loop, then
// look up ACTION_321 repeatedly, so only successful lookups are timed.
constexpr int kBenchActions = 500;

// QApplication keeps references to argc and argv, so they are static like the application itself;
// the platform variable must be set before construction.
QApplication& actionApp() {
  static int argc = 1;
  static char name[] = "actionmodule_bench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication a(argc, argv);
  return a;
}

void BM_ActionEnable(benchmark::State& state) {
  actionApp();
  UserActionConfig* config = new UserActionConfig(nullptr);
  for (int i = 0; i < kBenchActions; ++i) {
    ActionStruct a;
    a.Visible = a.Enabled = true;
    config->ActionList().ListInsert("ACTION_" + std::to_string(i), a);
  }
  // The interface takes UTF-16, though the list was filled with narrow names.
  const std::u16string name = u"ACTION_321";
  IUserAction* actions = config;
  for (auto _ : state) benchmark::DoNotOptimize(actions->EnableAction(name.c_str()));
  config->NondelegatingRelease();
}
BENCHMARK(BM_ActionEnable);

void BM_ActionMapLookup(benchmark::State& state) {
  std::unordered_map<std::string, int> map;
  for (int i = 0; i < kBenchActions; ++i) map["ACTION_" + std::to_string(i)] = i;
  // Built outside the loop, so that constructing the key is not timed.
  const std::string name = "ACTION_321";
  for (auto _ : state) benchmark::DoNotOptimize(map.find(name));
}
BENCHMARK(BM_ActionMapLookup);

}  // namespace
