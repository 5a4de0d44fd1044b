// The inspection report page's notifications: 100,000 progress notifications sent from a builder
// thread through a report object's relay to the page and handled on the user-interface thread,
// against posting as many empty queued calls from a thread to the user-interface thread.
//   Goal: a ratio of at most 5, printed as "ratio".
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QObject>

#include <chrono>
#include <thread>

#include "benchsupport.h"
#include "insppage.h"
#include "inspreport.h"
#include "qx/fakes/insprep.h"

namespace {

constexpr int kNotifications = 100000;

void inspPageSetUp() {
  static bool done = [] {
    qxbench::benchHome("PageViewers_insppage");
    qxbench::offscreenApp<QApplication>("PageViewers_insppage_bench");
    return true;
  }();
  (void)done;
}

void pumpUntil(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

void BM_InspProgressNotifications(benchmark::State& state) {
  inspPageSetUp();
  double notified = 0, plain = 0;
  for (auto _ : state) {
    TUnknown* obj = nullptr;
    for (size_t i = 0; i < pageviewers::kPageClassTableSize; ++i)
      if (*pageviewers::kPageClassTable[i].pClsid == pageviewers::CLSID_InspReportViewer)
        pageviewers::kPageClassTable[i].pfnCreate(nullptr, &obj);
    if (!obj) {
      state.SkipWithError("no page");
      return;
    }
    obj->Init();
    auto* page = dynamic_cast<pageviewers::TInspReportViewer*>(obj);
    pageviewers::TInspReport report;
    report.Relay()->SetTarget(page->NotifySink());
    auto value = qx::makeObject<qx::fakes::FakeIntScalar>(50);
    IEventHandler* relay = report.Relay();

    const auto t0 = std::chrono::steady_clock::now();
    std::thread builder([&] {
      for (int i = 0; i < kNotifications; ++i) relay->EvDataChanged(nullptr, 3, value.get());
    });
    pumpUntil([&] { return page->NotificationsHandled() >= kNotifications; });
    builder.join();
    const auto t1 = std::chrono::steady_clock::now();

    QObject receiver;
    int handled = 0;
    std::thread poster([&] {
      for (int i = 0; i < kNotifications; ++i)
        QMetaObject::invokeMethod(&receiver, [&handled] { ++handled; }, Qt::QueuedConnection);
    });
    pumpUntil([&] { return handled >= kNotifications; });
    poster.join();
    const auto t2 = std::chrono::steady_clock::now();

    report.Relay()->SetTarget(nullptr);
    obj->NondelegatingRelease();
    notified += std::chrono::duration<double>(t1 - t0).count();
    plain += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["ratio"] = plain > 0 ? notified / plain : 0;
}
BENCHMARK(BM_InspProgressNotifications)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
