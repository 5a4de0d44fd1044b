// Delivering 10,000 progress events through an event sender of the collector manager to a
// handler in the process (queued by the caller, delivered on the sender's thread), against
// calling the handler directly on one thread (goal: within 20x, "x_direct").
#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

#include "qx/comobject.h"
#include "qxplatform.h"
#include "surveygatherob.h"

namespace {

constexpr ULONG kEvents = 10000;

// A progress value: an object of its own for each event, as the manager sends them.
class Value final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown) return E_NOINTERFACE;
    AddRef();
    *ppv = this;
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return --refs_; }  // owned by the benchmark

 private:
  std::atomic<ULONG> refs_{1};
};

// Counts the events; signals `done` at the target.
class Counter final : public qx::ComObject<Counter, IEventHandler> {
 public:
  HRESULT EvDataChanged(IUnknown*, DWORD, IUnknown* data) override {
    if (data) benchmark::DoNotOptimize(data);
    if (count.fetch_add(1) + 1 == target) SetEvent(done);
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  std::atomic<ULONG> count{0};
  ULONG target = kEvents;
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
};

void BM_DirectCalls(benchmark::State& state) {
  auto handler = qx::makeObject<Counter>();
  IEventHandler* h = handler.get();
  std::vector<Value> values(kEvents);
  for (auto _ : state) {
    for (ULONG i = 0; i < kEvents; ++i) h->EvDataChanged(nullptr, 3, &values[i]);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEvents);
}
BENCHMARK(BM_DirectCalls)->Unit(benchmark::kMicrosecond);

void BM_ThroughASender(benchmark::State& state) {
  auto handler = qx::makeObject<Counter>();
  surveygatherob::ManagerSettings settings;
  auto* sender = new surveygatherob::CEventSender(settings);
  if (sender->start(handler.get()) != S_OK) {
    state.SkipWithError("the sender did not start");
    sender->Release();
    return;
  }
  std::vector<Value> values(kEvents);
  for (auto _ : state) {
    handler->count = 0;
    for (ULONG i = 0; i < kEvents; ++i) sender->send(3, &values[i]);
    WaitForSingleObject(handler->done, INFINITE);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEvents);
  sender->stop(false);
  sender->join();
  sender->Release();
}
BENCHMARK(BM_ThroughASender)->Unit(benchmark::kMicrosecond);

}  // namespace
