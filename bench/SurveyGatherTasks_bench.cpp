// 10,000 clock steps posted to the task processor while it is not connected (each finds its
// state wrong and does nothing) and run on its worker, against running the same step directly
// on one thread (goal: within 20x, "x_direct").
#include <benchmark/benchmark.h>

#include "ZeltDict_DomainObjects/units.h"
#include "qx/comobject.h"
#include "qxplatform.h"
#include "surveygathertasks.h"

namespace surveygathertasks {
struct TaskProcessorProbe {
  static void clock(CTaskProcessor &p) { p.SetupTimeStep(nullptr); }
};
}  // namespace surveygathertasks

namespace {

using namespace surveygathertasks;
constexpr int kSteps = 10000;

// A manager that is never called (the steps find the processor unconnected).
class Manager final : public qx::ComObject<Manager, ISurveyGather_EventSource, ISurveyGather_Control2> {
 public:
  HRESULT Advise(ULONG, IEventHandler *) override { return S_OK; }
  HRESULT Unadvise(ULONG) override { return S_OK; }
  HRESULT Connect() override { return S_OK; }
  HRESULT SetupTime() override { return S_OK; }
  HRESULT CollectInspection() override { return S_OK; }
  HRESULT Disconnect() override { return S_OK; }
  HRESULT Cancel() override { return S_OK; }
  HRESULT ReadTrend(IUnknown *) override { return S_OK; }
  HRESULT ReadOrbit(IUnknown *) override { return S_OK; }
};

// The units difference is only kept; no unit names; a program without channels.
class UnitsDiff final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void **ppv) override {
    if (riid != IID_IUnknown && riid != IID_IZeltDict_SystemOfUnitsDiff) return E_NOINTERFACE;
    *ppv = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
};
class Units final : public qx::ComObject<Units, IEnumArray> {
 public:
  HRESULT Alloc(ULONG) override { return S_OK; }
  HRESULT Expand(ULONG) override { return S_OK; }
  HRESULT Detach(ULONG) override { return S_OK; }
  ULONG GetCount() override { return 0; }
  HRESULT SetAutoExpandDelta(ULONG) override { return S_OK; }
  HRESULT SetCountToTransmit(ULONG) override { return S_OK; }
  ULONG *Ary() override { return nullptr; }
  LPWSTR Desc(ULONG) override { return nullptr; }
  HRESULT SetDesc(ULONG, LPWSTR) override { return S_OK; }
  HRESULT Add(ULONG, LPWSTR) override { return S_OK; }
};
class Program final : public qx::ComObject<Program, ISurveyGather_SysCfg> {
 public:
  HRESULT SetVibroChannel(ULONG, IUnknown *) override { return S_OK; }
  HRESULT GetVibroChannel(ULONG, REFIID, void **) override { return E_POINTER; }
  HRESULT SetTachoChannel(ULONG, IUnknown *) override { return S_OK; }
  HRESULT GetTachoChannel(ULONG, REFIID, void **) override { return E_POINTER; }
};

// Signals when the worker reports a failed step: the marker posted after the steps.
class Processor final : public CTaskProcessor {
 public:
  ~Processor() override { Finalize(); }
  void OnStateChanged(LONG) override {}
  void OnConfigurationRead() override {}
  void OnTaskCanceled() override {}
  void OnConnectAvailable() override { SetEvent(done); }
  void OnCommandsAvailable() override {}
  void OnConnected() override {}
  void OnDisconnected() override {}
  void OnDataReceived(LONG, IUnknown *) override {}
  void OnDeviceState(const DeviceState &) override {}
  void OnStatus(const TaskStatus &) override {}
  void OnProgress(LONG) override {}
  void OnConnectError(const std::u16string &) override {}
  void OnTaskError(const std::u16string &) override {}
  void OnFinalized() override {}
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
};

bool initialize(Processor &p) {
  static UnitsDiff diff;
  auto manager = qx::makeObject<Manager>();
  auto units = qx::makeObject<Units>();
  auto program = qx::makeObject<Program>();
  return p.Initialize(static_cast<ISurveyGather_EventSource *>(manager.get()), &diff, units.get(), program.get()) ==
         S_OK;
}

void BM_DirectSteps(benchmark::State &state) {
  Processor p;
  if (!initialize(p)) {
    state.SkipWithError("Initialize failed");
    return;
  }
  for (auto _ : state)
    for (int i = 0; i < kSteps; ++i) TaskProcessorProbe::clock(p);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSteps);
}
BENCHMARK(BM_DirectSteps)->Unit(benchmark::kMicrosecond);

void BM_PostedSteps(benchmark::State &state) {
  Processor p;
  if (!initialize(p)) {
    state.SkipWithError("Initialize failed");
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < kSteps; ++i) p.SetupTime();
    p.PutEvent(nullptr);  // fails on the worker after the steps: the marker
    WaitForSingleObject(p.done, INFINITE);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSteps);
}
BENCHMARK(BM_PostedSteps)->Unit(benchmark::kMicrosecond);

}  // namespace
