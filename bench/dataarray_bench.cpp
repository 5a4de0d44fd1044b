// DataArray::AsFloat of 1,000,000 raw 16-bit samples with scaling (sample * A + B) and mean
// removal, into a new float array. Goal: under 5 ns per sample ("ns_per_sample"). A plain
// loop over the same samples that only scales them into a preallocated buffer ("scale_only")
// shows what the conversion itself costs; the rest is the array's allocation and the second
// pass of the mean removal.
#include <benchmark/benchmark.h>

#include <mutex>
#include <vector>

#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "core/server.h"
#include "dataarray/samples.h"
#include "objects.h"
#include "qxplatform.h"

using qx::ComPtr;

namespace {

constexpr ULONG kCount = 1'000'000;

void registerModule(qx::ServerModule& m) {
  for (const qx::ServerClass& c : m.classes()) {
    ComPtr<IUnknown> factory;
    m.getClassObject(*c.clsid, IID_IUnknown, factory.put_void());
    DWORD cookie = 0;
    CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  }
}

void registerOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    static qx::ServerModule vo(zvo::serverClasses(), zvo::serverInfo());
    static qx::ServerModule dict(zdo::serverClasses(), zdo::serverInfo());
    registerModule(vo);
    registerModule(dict);
    zvo::registerValueObjectClasses();
  });
}

std::vector<USHORT> rawSamples() {
  std::vector<USHORT> s(kCount);
  for (ULONG i = 0; i < kCount; ++i) s[i] = static_cast<USHORT>(32768 + (i * 7919) % 4096);
  return s;
}

void BM_AsFloatScaledMeanRemoved(benchmark::State& state) {
  registerOnce();
  ComPtr<IZeltDict_DataArray> a;
  if (FAILED(CoCreateInstance(CLSID_DataArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_DataArray,
                              a.put_void()))) {
    state.SkipWithError("DataArray cannot be created");
    return;
  }
  const std::vector<USHORT> raw = rawSamples();
  a->SetData(0.0125f, -409.6f, static_cast<LONG>(kCount), raw.data());
  for (auto _ : state) {
    ComPtr<IDispatch> out;
    if (FAILED(a->get_AsFloat(VARIANT_TRUE, out.put()))) {
      state.SkipWithError("AsFloat failed");
      return;
    }
    benchmark::DoNotOptimize(out.get());
  }
  state.counters["ns_per_sample"] =
      benchmark::Counter(static_cast<double>(kCount) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCount);
}
BENCHMARK(BM_AsFloatScaledMeanRemoved)->Unit(benchmark::kMillisecond);

void BM_ScaleOnly(benchmark::State& state) {
  const std::vector<USHORT> raw = rawSamples();
  std::vector<float> out(kCount);
  for (auto _ : state) {
    double sum = zdo::samples::scale(raw.data(), kCount, 0.0125f, -409.6f, out.data());
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns_per_sample"] =
      benchmark::Counter(static_cast<double>(kCount) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScaleOnly)->Unit(benchmark::kMillisecond);

}  // namespace
