// IDispatch::Invoke through a static dispatch table against a direct virtual call of the same
// member. Goal: Invoke costs at most 20 times the direct call. The ratio is printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "qx/dispatch.h"

struct IBenchGauge : IDispatch {
  virtual HRESULT Add(LONG a, double b, LONG* result) = 0;
  virtual HRESULT get_Level(LONG* v) = 0;
};
QX_DECLARE_IID(IBenchGauge, 0x5B7C9E31, 0x0A4D, 0x4F26, 0x8C, 0x13, 0x2E, 0x90, 0x6A, 0x7B, 0x11, 0x01);

namespace {

using D = qx::DispBuilder<IBenchGauge>;
// A table of realistic size, so the lookup is not a one-entry scan.
constexpr auto kGaugeTable = qx::makeDispTable<IBenchGauge>(
    D::get<&IBenchGauge::get_Level>(u"Level", 0x60020000), D::method<&IBenchGauge::Add>(u"Add", 0x60020001),
    D::get<&IBenchGauge::get_Level>(u"Level2", 0x60020002), D::get<&IBenchGauge::get_Level>(u"Level3", 0x60020003),
    D::get<&IBenchGauge::get_Level>(u"Level4", 0x60020004), D::get<&IBenchGauge::get_Level>(u"Level5", 0x60020005),
    D::get<&IBenchGauge::get_Level>(u"Level6", 0x60020006), D::get<&IBenchGauge::get_Level>(u"Level7", 0x60020007),
    D::get<&IBenchGauge::get_Level>(u"Level8", 0x60020008), D::get<&IBenchGauge::get_Level>(u"Level9", 0x60020009),
    D::get<&IBenchGauge::get_Level>(u"Level10", 0x6002000A), D::get<&IBenchGauge::get_Level>(u"Level11", 0x6002000B),
    D::get<&IBenchGauge::get_Level>(u"Level12", 0x6002000C), D::get<&IBenchGauge::get_Level>(u"Level13", 0x6002000D),
    D::get<&IBenchGauge::get_Level>(u"Level14", 0x6002000E), D::get<&IBenchGauge::get_Level>(u"Level15", 0x6002000F));

class Gauge final : public qx::DispatchImpl<Gauge, IBenchGauge> {
 public:
  HRESULT QueryInterface(REFIID, void** ppv) override { return *ppv = this, S_OK; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // Out of line, so neither path is inlined into the loop.
  [[gnu::noinline]] HRESULT Add(LONG a, double b, LONG* result) override {
    level_ += a;
    *result = level_ + static_cast<LONG>(b);
    return S_OK;
  }
  [[gnu::noinline]] HRESULT get_Level(LONG* v) override {
    *v = level_;
    return S_OK;
  }
  static qx::DispTable<IBenchGauge> dispTable() { return kGaugeTable; }

 private:
  LONG level_ = 0;
};

double gDirectNs = 0;
double gInvokeNs = 0;

void BM_DirectVirtualCall(benchmark::State& state) {
  Gauge g;
  IBenchGauge* p = &g;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);  // hides the dynamic type: the call stays virtual
    LONG r = 0;
    p->Add(1, 2.0, &r);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirectVirtualCall);

void BM_InvokeThroughTable(benchmark::State& state) {
  Gauge g;
  IDispatch* d = &g;
  VARIANT args[2] = {};
  args[0].vt = VT_R8;  // reversed: the last argument first
  args[0].dblVal = 2.0;
  args[1].vt = VT_I4;
  args[1].lVal = 1;
  DISPPARAMS dp{args, nullptr, 2, 0};
  for (auto _ : state) {
    benchmark::DoNotOptimize(d);
    VARIANT r;
    r.vt = VT_EMPTY;
    d->Invoke(0x60020001, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr);
    benchmark::DoNotOptimize(r.lVal);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InvokeThroughTable);

// Same call with arguments that need coercion (text and integer to double), for reference.
void BM_InvokeWithCoercion(benchmark::State& state) {
  Gauge g;
  IDispatch* d = &g;
  VARIANT args[2] = {};
  args[0].vt = VT_I2;
  args[0].iVal = 2;
  args[1].vt = VT_R8;
  args[1].dblVal = 1;
  DISPPARAMS dp{args, nullptr, 2, 0};
  for (auto _ : state) {
    VARIANT r;
    r.vt = VT_EMPTY;
    d->Invoke(0x60020001, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr);
    benchmark::DoNotOptimize(r.lVal);
  }
}
BENCHMARK(BM_InvokeWithCoercion);

double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Times both paths once more outside the framework's reporting to print the ratio.
template <class F>
double nsPerCall(F&& f) {
  constexpr int kCalls = 2'000'000;
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    auto t0 = seconds();
    for (int i = 0; i < kCalls; ++i) f();
    double ns = (seconds() - t0) * 1e9 / kCalls;
    if (ns < best) best = ns;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  Gauge g;
  IBenchGauge* p = &g;
  IDispatch* d = &g;
  gDirectNs = nsPerCall([&] {
    benchmark::DoNotOptimize(p);
    LONG r = 0;
    p->Add(1, 2.0, &r);
    benchmark::DoNotOptimize(r);
  });
  VARIANT args[2] = {};
  args[0].vt = VT_R8;
  args[0].dblVal = 2.0;
  args[1].vt = VT_I4;
  args[1].lVal = 1;
  DISPPARAMS dp{args, nullptr, 2, 0};
  gInvokeNs = nsPerCall([&] {
    benchmark::DoNotOptimize(d);
    VARIANT r;
    r.vt = VT_EMPTY;
    d->Invoke(0x60020001, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr);
    benchmark::DoNotOptimize(r.lVal);
  });
  double ratio = gInvokeNs / gDirectNs;
  std::printf("direct virtual call %.2f ns, Invoke through table %.2f ns, ratio %.1f (goal <= 20) %s\n", gDirectNs,
              gInvokeNs, ratio, ratio <= 20 ? "OK" : "OVER");
  return 0;
}
