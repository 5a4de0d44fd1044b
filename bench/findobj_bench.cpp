// The search page's "Find" on a subtree with 20,000 hits against the container's FindSubChildren
// call alone, in the same run: goal the search within 3 x the call, and a repeated search that
// adds nothing (every hit already listed) within the same bound.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeWidget>

#include <string>

#include "findobj.h"
#include "qx/comptr.h"
#include "qx/text.h"
#include "qx/fakes/container.h"
#include "qx/fakes/shell.h"

namespace {

constexpr int kHits = 20000;

// QApplication keeps references to argc and argv for its whole life, so both are static. It must
// exist before a page creates widgets.
QApplication& app() {
  static int argc = 1;
  static char name[] = "findobj_bench";
  static char* argv[] = {name, nullptr};
  static QApplication a(argc, argv);
  return a;
}

// One "Site" object with the hits directly below it, "Pump 0" to "Pump 19999".
struct SearchTree {
  qx::ComPtr<qx::fakes::FakeContainer> container = qx::fakes::FakeContainer::create();
  OBJID root{};
  SearchTree() {
    root = container->add(container->root(), u"Site", GUID_NULL);
    for (int i = 0; i < kHits; ++i) container->add(root, u"Pump " + qx::toUtf16(std::to_string(i)), GUID_NULL);
  }
};

// Brings the page up as a host would and takes it down in its destructor. The tree has to outlive
// it, so the benchmarks declare the tree first.
struct SearchPage {
  qx::ComPtr<qx::fakes::FakeEditObjectFrame> frame = qx::fakes::FakeEditObjectFrame::create();
  TFindObj* page = new TFindObj();
  explicit SearchPage(SearchTree& tree) {
    page->Init();
    page->SetFrame(frame.get(), FALSE);
    page->BindToObject(tree.container.get(), &tree.root, 0);
    QWidget* control = nullptr;
    page->GetControl(&control, 0);
    page->Command(F_EO_UPDATE);
  }
  ~SearchPage() {
    page->UnbindFromObject();
    page->SetFrame(nullptr, FALSE);
    page->NondelegatingRelease();
  }
};

// The baseline, with the same info mask the page defines. The holder lives inside the loop, so
// freeing the results is timed too.
void BM_FindSubChildrenAlone(benchmark::State& state) {
  SearchTree tree;
  for (auto _ : state) {
    qx::ObjInfoHolder info;
    tree.container->FindSubChildren(&tree.root, nullptr, nullptr, 0, TFindObj::kFindInfoMask, info.get());
    benchmark::DoNotOptimize(info->nCount);
  }
}

void BM_SearchAdding20000Rows(benchmark::State& state) {
  app();
  SearchTree tree;
  SearchPage search(tree);
  for (auto _ : state) {
    state.PauseTiming();
    // Empties the list off the clock; otherwise each iteration after the first would measure a
    // search that adds nothing.
    search.page->ClearObjects();
    state.ResumeTiming();
    search.page->FindObjects();
    benchmark::DoNotOptimize(search.page->form()->Objects->topLevelItemCount());
  }
}

void BM_RepeatedSearchAddingNothing(benchmark::State& state) {
  app();
  SearchTree tree;
  SearchPage search(tree);
  // Fills the list before timing starts, so every timed search finds its hits already listed.
  search.page->FindObjects();
  for (auto _ : state) {
    search.page->FindObjects();
    benchmark::DoNotOptimize(search.page->form()->Objects->topLevelItemCount());
  }
}

}  // namespace

// No ratio is computed here: the 3 x bound is checked by setting the two search times against this
// one.
BENCHMARK(BM_FindSubChildrenAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchAdding20000Rows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepeatedSearchAddingNothing)->Unit(benchmark::kMillisecond);
