// FieldUnitsConverters: converting the DRK-740 route data of 100 two-channel records of 65,536
// samples each into route points, against loading the same samples (the records' own blocks) into
// data arrays with their own loading operation (one call per channel, the 200 arrays held until
// all are loaded, as the route points hold theirs), in the same run: goal x_load <= 1.5 (the
// converter copies no sample itself).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "ZeltDict_DomainObjects/dataarray.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "converter.h"
#include "core/server.h"  // ZeltDict_DomainObjects' class table
#include "drk740.h"
#include "fieldunits.h"
#include "objects.h"  // ZeltValueObjects' class table
#include "qx/com.h"
#include "qx/fakes/portdev.h"
#include "qx/server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRecords = 100;
constexpr uint16_t kBlocks = 8;  // 65,536 samples

double nsPer(Clock::time_point start, const benchmark::State& state) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
         static_cast<double>(state.iterations());
}

struct Route {
  qx::ServerModule domain{zdo::serverClasses(), zdo::serverInfo()};
  qx::ServerModule values{zvo::serverClasses(), zvo::serverInfo()};
  qx::ServerModule routes{zfu::serverClasses(), zfu::serverInfo()};
  qx::ComPtr<qx::fakes::FakeDrk740Measurements> data = qx::fakes::FakeDrk740Measurements::create();
  std::vector<LONG> samples = std::vector<LONG>(kBlocks * 8192);
  fuconv::TQXPLPortableDev_Converter* converter = nullptr;

  Route() {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    for (qx::ServerModule* m : {&domain, &values, &routes}) {
      for (const qx::ServerClass& c : m->classes()) {
        qx::ComPtr<IUnknown> f;
        m->getClassObject(*c.clsid, IID_IUnknown, f.put_void());
        DWORD cookie = 0;
        CoRegisterClassObject(*c.clsid, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
      }
    }
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<LONG>(i % 4096) - 2048;
    for (int i = 0; i < kRecords; ++i) {
      fuconv::drk740::Measurement m;
      m.sequence = static_cast<uint16_t>(i), m.channelMode = 1, m.channelsMeasured = 2, m.pointName = u"P";
      m.machineName = u"Pump", m.blocks = kBlocks, m.lowFrequency = 10, m.highFrequency = 1000, m.averages = 4;
      m.time[0] = 10, m.time[1] = 3, m.time[2] = 31, m.tag[0] = 1, m.tag[1] = 2;
      m.scaleA[0] = m.scaleA[1] = 0.01f;
      DRK740_MeasurementRec r{};
      fuconv::drk740::WriteMeasurement(m, r.bytes, 1251);
      data->addMeasured(r, {samples, samples}, {});
    }
    TUnknown* obj = nullptr;
    fuconv::CreateDRK740Converter(nullptr, &obj);
    converter = static_cast<fuconv::TQXPLPortableDev_Converter*>(obj);
    // Both runs take their 256-KiB blocks from the heap, which keeps what is freed: the figures
    // compare the work of the two, not how often the kernel maps and clears pages. One conversion
    // before the runs touches the memory both use.
    qx::ComPtr<IUnknown> list;
    converter->ConvertRouteData(static_cast<IDRK740_RouteDataPoints*>(data.get()), list.put(), nullptr, 0);
  }
};
Route& route() {
  static Route r;
  return r;
}

double g_loadNs = 0;

void BM_LoadIntoDataArrays(benchmark::State& state) {
  Route& r = route();
  const auto start = Clock::now();
  for (auto _ : state) {
    // The arrays are kept until all are loaded, as the route points keep theirs.
    std::vector<qx::ComPtr<IZeltDict_DataArrayRaw>> arrays(2 * kRecords);
    for (ULONG i = 0; i < arrays.size(); ++i) {
      const LONG* block = nullptr;
      ULONG count = 0;
      r.data->GetChannelSamples(i / 2, i % 2, &block, &count);  // the records' own blocks
      auto& a = arrays[i];
      CoCreateInstance(CLSID_DataArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_DataArrayRaw, a.put_void());
      a->SetDataInt32(0.01f, 0.0f, static_cast<LONG>(count), block);
      benchmark::DoNotOptimize(a.get());
    }
  }
  g_loadNs = nsPer(start, state);
}
BENCHMARK(BM_LoadIntoDataArrays)->Unit(benchmark::kMillisecond);

void BM_ConvertRouteData(benchmark::State& state) {
  Route& r = route();
  const auto start = Clock::now();
  for (auto _ : state) {
    qx::ComPtr<IUnknown> list;
    const HRESULT hr = r.converter->ConvertRouteData(static_cast<IDRK740_RouteDataPoints*>(r.data.get()), list.put(),
                                                     nullptr, 0);
    if (hr != S_OK) {
      char text[64];
      std::snprintf(text, sizeof text, "conversion failed: 0x%08X", static_cast<unsigned>(hr));
      state.SkipWithError(text);
      return;
    }
  }
  if (g_loadNs > 0) state.counters["x_load"] = nsPer(start, state) / g_loadNs;
}
BENCHMARK(BM_ConvertRouteData)->Unit(benchmark::kMillisecond);

}  // namespace
