// Refreshing the editor's event log window on a log of 100,000 records against the same on a
// log of 256 records, in the same run: goal the large log within 2 x the small one's time, since
// the window asks the log for the newest 256 records only.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeWidget>

#include <string>
#include <vector>

#include "logview.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/fakes/container.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/trendfilters.h"

namespace {

class LogBenchList final : public qx::ComObject<LogBenchList, IEventLog_EnumEvents> {
 public:
  explicit LogBenchList(std::vector<uint64_t> t) : times_(std::move(t)) {}
  DWORD GetCount() override { return static_cast<DWORD>(times_.size()); }
  uint64_t GetTime(DWORD i) override { return times_[i]; }
  LONG GetType(DWORD) override { return 0x100; }
  LONG GetValue2(DWORD) override { return 0; }
  LPCWSTR GetSource(DWORD) override { return u"Plant/Pump"; }
  LONG GetValue3(DWORD) override { return 0; }
  LONG GetValue4(DWORD) override { return 0; }
  LPCWSTR GetText1(DWORD) override { return u"Container opened"; }
  LPCWSTR GetText3(DWORD) override { return u""; }
  LONG GetValue5(DWORD) override { return 0; }
  LPCWSTR GetText4(DWORD) override { return u""; }

 private:
  std::vector<uint64_t> times_;
};

// A log of that many records, oldest first; a read hands out the newest asked for.
class LogBenchLog final : public qx::ComObject<LogBenchLog, IReadEventLog> {
 public:
  explicit LogBenchLog(size_t n) {
    for (size_t i = 0; i < n; ++i) times_.push_back(133000000000000000ull + i * 10000000ull);
  }
  HRESULT Read(LONGLONG, DWORD count, DWORD, DWORD, const LPCWSTR*, DWORD, IUnknown** pp) override {
    const size_t n = std::min<size_t>(count, times_.size());
    std::vector<uint64_t> out(times_.rbegin(), times_.rbegin() + static_cast<std::ptrdiff_t>(n));
    auto list = qx::makeObject<LogBenchList>(std::move(out));
    *pp = static_cast<IEventLog_EnumEvents*>(list.get());
    (*pp)->AddRef();
    return S_OK;
  }
  HRESULT GetLastTime(LONGLONG* p) override {
    *p = static_cast<LONGLONG>(times_.back());
    return S_OK;
  }
  HRESULT GetSize(DWORD* p) override {
    *p = static_cast<DWORD>(times_.size());
    return S_OK;
  }

 private:
  std::vector<uint64_t> times_;
};

QApplication& logBenchApp() {
  static int argc = 1;
  static char name[] = "treedesk_logview_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

void refreshLog(benchmark::State& state, size_t records) {
  logBenchApp();
  auto container = qx::fakes::FakeContainer::create();
  auto log = qx::makeObject<LogBenchLog>(records);
  container->setSystemObject(CLSID_EventLog, static_cast<IReadEventLog*>(log.get()));
  treedesk::TForm_LogView form;
  form.OpenEventLog(container.get());
  for (auto _ : state) {
    form.btnRefreshClick();
    benchmark::DoNotOptimize(form.ListView->topLevelItemCount());
  }
  form.ResetLog();
  container->setSystemObject(CLSID_EventLog, nullptr);
}

void BM_LogWindowRefresh256(benchmark::State& state) { refreshLog(state, 256); }
void BM_LogWindowRefresh100000(benchmark::State& state) { refreshLog(state, 100000); }

}  // namespace

BENCHMARK(BM_LogWindowRefresh256);
BENCHMARK(BM_LogWindowRefresh100000);
