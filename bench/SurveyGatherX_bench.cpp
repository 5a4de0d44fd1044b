// The collector controls.
//
// BM_ComparisonRender: rendering the comparison dialog's two lists (16 vibration and 3 tacho rows
// with their colours and the exclamation image) into a QImage against rendering plain
// QTableViews of a QStandardItemModel with the same texts and sizes in the same run. Goal: a
// ratio of at most 2, printed as "ratio".
//
// BM_OnData: 1,000 orbit objects handed to the real-time control's task processor on a worker
// thread and delivered through OnData to a sink on the GUI thread, against posting the same
// objects from a worker with a queued Qt call. Goal: a ratio of at most 5, printed as "ratio".
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QTableView>
#include <atomic>
#include <chrono>
#include <thread>

#include "benchsupport.h"
#include "controls.h"
#include "qx/text.h"
#include "qxfwui/eventsink.h"

namespace {

using namespace surveygatherx;
using namespace surveygathertasks;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point t0, Clock::time_point t1) { return std::chrono::duration<double>(t1 - t0).count(); }

void ensureApplication() {
  if (qApp) return;
  qxbench::benchHome("SurveyGatherX");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "SurveyGatherX_bench";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

struct SetCfg final : CfgProcessor {
  const ConfigurationSet& GetConfiguration() const override { return set; }
  HRESULT CompareUnits(LONG p, LONG d) override { return p == d ? S_OK : S_FALSE; }
  ConfigurationSet set;
};

void renderLists(QWidget* dialog, QImage* image) {
  for (QTableView* list : dialog->findChildren<QTableView*>()) {
    QPainter p(image);
    list->render(&p);
  }
}

void BM_ComparisonRender(benchmark::State& state) {
  ensureApplication();
  SetCfg cfg;
  cfg.set.unitNames.add(101, u"mm/s");
  cfg.set.unitNames.add(201, u"rpm");
  for (ULONG ch = 1; ch <= 16; ++ch) {
    cfg.set.programVibration.add(ch, {101, 1000.0f, 1024, u"P" + qx::toUtf16(std::to_string(ch)), u"Bearing"});
    cfg.set.deviceVibration.add(ch, {101, ch % 3 ? 1000.0f : 1000.5f, 1024});
  }
  for (ULONG ch = 1; ch <= 3; ++ch) {
    cfg.set.programTacho.add(ch, {201, u"T", u"Shaft"});
    cfg.set.deviceTacho.add(ch, 201);
  }
  CConfigComparisonDialog dialog;
  dialog.SetLanguage(1033);
  dialog.CompareConfigurations(&cfg);
  QDialog* ours = dialog.Create(nullptr);
  ours->show();

  // The reference: plain tables with the same texts, widths and sizes.
  QWidget plain;
  auto makeTable = [&](QTableView* like) {
    auto* model = new QStandardItemModel(like->model()->rowCount(), like->model()->columnCount(), &plain);
    for (int r = 0; r < model->rowCount(); ++r)
      for (int c = 0; c < model->columnCount(); ++c)
        model->setItem(r, c, new QStandardItem(like->model()->index(r, c).data().toString()));
    auto* t = new QTableView(&plain);
    t->setModel(model);
    t->resize(like->size());
    for (int c = 0; c < model->columnCount(); ++c) t->horizontalHeader()->resizeSection(c, like->columnWidth(c));
  };
  for (QTableView* list : ours->findChildren<QTableView*>()) makeTable(list);
  plain.resize(ours->size());
  plain.show();
  QApplication::processEvents();

  QImage image(ours->size(), QImage::Format_ARGB32);
  double mine = 0, reference = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    renderLists(ours, &image);
    const auto t1 = Clock::now();
    renderLists(&plain, &image);
    const auto t2 = Clock::now();
    mine += seconds(t0, t1);
    reference += seconds(t1, t2);
  }
  state.counters["ratio"] = reference > 0 ? mine / reference : 0;
  delete ours;
}
BENCHMARK(BM_ComparisonRender)->Unit(benchmark::kMillisecond);

class CountingSink final : public qx::fwui::TEventDispatcher<CountingSink> {
 public:
  CountingSink() : TEventDispatcher(DIID__IRTCollectorXEvents) {}
  HRESULT HandleEvent(DISPID id, VARIANT*, UINT) {
    if (id == DISPID_RT_DATA) ++count;
    return S_OK;
  }
  int count = 0;
};

class Orbit final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = riid == IID_IUnknown ? this : nullptr;
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }  // lives on the stack
  std::atomic<ULONG> refs{1};
};

void BM_OnData(benchmark::State& state) {
  ensureApplication();
  constexpr int kObjects = 1000;
  qx::ComPtr<ISurveyGatherX_Mgr> control;
  CRTCollectorXCtl::create(nullptr, IID_ISurveyGatherX_Mgr, control.put_void());
  auto* rt = static_cast<CRTCollectorXCtl*>(control.get());
  auto sink = CountingSink::make();
  sink->Connect(control.get());
  Orbit orbit;
  QObject relay;
  std::atomic<int> posted{0};
  double mine = 0, reference = 0;
  for (auto _ : state) {
    sink->count = 0;
    const auto t0 = Clock::now();
    std::thread([&] {
      for (int i = 0; i < kObjects; ++i) rt->Processor().OnDataReceived(2, &orbit);
    }).join();
    while (sink->count < kObjects) QCoreApplication::processEvents();
    const auto t1 = Clock::now();
    posted = 0;
    std::thread([&] {
      for (int i = 0; i < kObjects; ++i) {
        qx::ComPtr<IUnknown> held(&orbit);
        QMetaObject::invokeMethod(
            &relay, [held, &posted] { ++posted; }, Qt::QueuedConnection);
      }
    }).join();
    while (posted < kObjects) QCoreApplication::processEvents();
    const auto t2 = Clock::now();
    mine += seconds(t0, t1);
    reference += seconds(t1, t2);
  }
  state.counters["ratio"] = reference > 0 ? mine / reference : 0;
  sink->Disconnect(control.get());
}
BENCHMARK(BM_OnData)->Unit(benchmark::kMillisecond);

}  // namespace
