// The objects buffer over 20,000 element models of the fake container: the container's search
// alone, a refresh that fills the empty list, and a refresh that adds nothing (both should stay
// within 3x of the search: the list is matched by identity, never searched row by row).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeWidget>
#include <QWidget>

#include <string>

#include "benchsupport.h"
#include "objbuf.h"
#include "qx/fakes/container.h"
#include "qx/fakes/shell.h"
#include "qx/text.h"
#include "streeclasses.h"

namespace {

namespace cls = treedesk::cls;

// Every benchmark here calls this first. The component registration sits in a static initialiser,
// so it runs once per process and its result is kept: if it fails once, each later call skips its
// benchmark too.
bool bufferBenchSetUp(benchmark::State& state) {
  qxbench::offscreenApp<QApplication>("treedesk_objbuf_bench");
  static bool registered = [] {
    qxbench::benchHome("treedesk_objbuf");
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    return qxbench::registerComponent("qxeditctl");
  }();
  if (!registered) state.SkipWithError("component registration failed");
  return registered;
}

struct BufferBench {
  qx::ComPtr<qx::fakes::FakeContainer> container = qx::fakes::FakeContainer::create();
  // A frame that serves nothing and takes no events.
  qx::ComPtr<qx::fakes::FakeEditObjectFrame> frame = [] {
    auto f = qx::fakes::FakeEditObjectFrame::create();
    f->setAnswersEventHandler(false);
    return f;
  }();
  treedesk::TObjectsBuffer* buffer = nullptr;
  OBJID elements{};

  // Adds n models under one parent, named "Element 0" to "Element n-1". The parent's id is kept
  // because both the bare search and the binding in open() start from it.
  explicit BufferBench(int n) {
    elements = container->add(container->root(), u"Elements", cls::kElementModelsRoot);
    for (int i = 0; i < n; ++i)
      container->add(elements, u"Element " + qx::toUtf16(std::to_string(i)), cls::kElementModel);
  }
  bool open() {
    TUnknown* obj = nullptr;
    if (FAILED(treedesk::TObjectsBuffer::CreateVisualObjectsContainer(nullptr, &obj))) return false;
    // The pointer is stored before Init(), so the destructor also cleans up after a failure in any
    // later step.
    buffer = static_cast<treedesk::TObjectsBuffer*>(obj);
    if (FAILED(buffer->Init())) return false;
    buffer->SetFrame(frame.get(), FALSE);
    QWidget* control = nullptr;
    return SUCCEEDED(buffer->GetControl(&control, 0)) && SUCCEEDED(buffer->BindToObject(container.get(), &elements, 0));
  }
  // Needs a successful open(), since buffer is null before it.
  int rows() const { return buffer->form()->Objects->topLevelItemCount(); }
  // The body runs before the members are destroyed, so the buffer unbinds and drops its frame
  // while the container and the frame still exist.
  ~BufferBench() {
    if (!buffer) return;
    buffer->UnbindFromObject();
    buffer->SetFrame(nullptr, FALSE);
    buffer->NondelegatingRelease();
  }
};

void FindSubChildrenAlone(benchmark::State& state) {
  if (!bufferBenchSetUp(state)) return;
  BufferBench b(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The holder is made and destroyed inside the loop, so releasing each result counts towards
    // the search time.
    qx::ObjInfoHolder info;
    b.container->FindSubChildren(&b.elements, &cls::kElementModel, nullptr, 0, 331, info.get());
    benchmark::DoNotOptimize(info->nCount);
  }
}
BENCHMARK(FindSubChildrenAlone)->Arg(20000)->Unit(benchmark::kMillisecond);

void RefreshFillingTheList(benchmark::State& state) {
  if (!bufferBenchSetUp(state)) return;
  BufferBench b(static_cast<int>(state.range(0)));
  if (!b.open()) {
    state.SkipWithError("buffer not made");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    // Emptied with the timer paused, so each timed refresh has to add every row again and removing
    // the old rows is not counted.
    b.buffer->form()->Objects->clear();
    state.ResumeTiming();
    b.buffer->Refresh();
  }
  if (b.rows() != state.range(0)) state.SkipWithError("not every object was listed");
}
BENCHMARK(RefreshFillingTheList)->Arg(20000)->Unit(benchmark::kMillisecond);

void RefreshAddingNothing(benchmark::State& state) {
  if (!bufferBenchSetUp(state)) return;
  BufferBench b(static_cast<int>(state.range(0)));
  if (!b.open()) {
    state.SkipWithError("buffer not made");
    return;
  }
  // This untimed refresh fills the list, so the timed ones find a row already there for each
  // object.
  b.buffer->Refresh();
  for (auto _ : state) b.buffer->Refresh();
  // More than 20,000 rows would mean a repeated refresh had listed objects twice, fewer that some
  // were missed.
  if (b.rows() != state.range(0)) state.SkipWithError("not every object was listed");
}
BENCHMARK(RefreshAddingNothing)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
