// FieldUnitsAdapter: LoadRoute of the adapter for a DRK-740 route of 200 one-channel points (each
// with a wave, in one machine) on the DRK-740 driver over a simulated analyzer, against the calls
// it makes done directly
// (the converter's GetRouteInfo, the driver's LoadRoute and GetDeviceInfo, the converter's
// ConvertDeviceInfo) on the same simulated plant in the same run: goal x_direct <= 1.2.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ValueObjects/ValueObjects.h"
#include "ZeltDict_DomainObjects/point.h"
#include "ZeltDict_DomainObjects/structure.h"
#include "ZeltDict_DomainObjects/units.h"
#include "ZeltDict_DomainObjects/wave.h"
#include "FieldUnits/adapter.h"
#include "adapter.h"
#include "converter.h"
#include "core/server.h"
#include "fieldunits.h"  // ZeltDict_FieldUnits' class table
#include "fieldunitsbench.h"
#include "fudo.h"
#include "objects.h"  // ZeltValueObjects' class table
#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/fakes/container.h"
#include "qx/fakes/drk740driver.h"
#include "qx/server.h"
#include "qxbasecf/objref.h"
#include "qxclass/classids.h"
#include "qxcollectors/collectors.h"
#include "qxcollectors/portabledev.h"
#include "qxcontsup/route.h"
#include "qxdao/testing/fakestorage.h"
#include "qxdatcls/templates_point.h"
#include "qxdbobj/dbservices.h"
#include "table/classtable.h"

namespace {

using Clock = std::chrono::steady_clock;
using qx::dao::testing::FakeDataStorage;
constexpr int kPoints = 200;

using namespace fubench;

struct Plant : Drk740Plant {
  qx::ServerModule routes{zfu::serverClasses(), zfu::serverInfo()};
  qx::fakes::SimulatedDrk740Driver drk740;
  qx::ComPtr<IDRK740_Driver> driver;  // for the direct calls
  qx::ComPtr<fuadapter::QXPL_PortDev_Adapter> adapter;
  qx::ComPtr<RouteIdentity> identity = qx::makeObject<RouteIdentity>();
  HRESULT ready = E_FAIL;

  Plant() : Drk740Plant(kPoints) {
    serve(routes);
    converter.query<IAgregateableObjectConfig>()->SetObject(static_cast<IUnknownContainerObject*>(collectorStorage));
    identity->id = route;

    // The adapter over the driver, connected to the analyzer its settings expect (serial 1001,
    // versions 2 and 3), whose table never fills.
    qx::putU16(drk740.analyzer.info.data() + 86, 1000);
    const uint16_t hw = 2, sw = 3;
    const uint32_t serial = 1001;
    tmpl->GetDescription()[4] = 11;
    std::memcpy(tmpl->GetSettings() + 0, &hw, 2);
    std::memcpy(tmpl->GetSettings() + 4, &serial, 4);
    std::memcpy(tmpl->GetSettings() + 8, &sw, 2);
    adapter = qx::ComPtr<fuadapter::QXPL_PortDev_Adapter>::attach(new fuadapter::QXPL_PortDev_Adapter(nullptr));
    ready = adapter->Initialize(tmpl.get(), converter.get());
    qx::ComPtr<IUnknown> info;
    if (SUCCEEDED(ready)) ready = adapter->Connect(IID_IUnknown, info.put_void());
    if (SUCCEEDED(ready))
      ready = CoCreateInstance(CLSID_DRK740_Driver, nullptr, CLSCTX_INPROC_SERVER, IID_IDRK740_Driver,
                               driver.put_void());
    qx::ComPtr<IUnknown> direct;
    if (SUCCEEDED(ready)) ready = driver->Connect(1001, 2, 3, IID_IUnknown, direct.put_void());
  }
  // The device as it was before the route went in (the same work in both measurements).
  void forgetRoutes() {
    qx::fakes::SimulatedDrk740& a = drk740.analyzer;
    for (size_t i = 0; i < 100; ++i) a.setSlot(i, 0, "", 0);
    a.loaded.clear();
    a.commands.clear();
    a.payloads.clear();
  }
};

Plant& plant() {
  static Plant p;
  return p;
}

void fail(benchmark::State& state, const char* what, HRESULT hr) {
  char text[80];
  std::snprintf(text, sizeof text, "%s failed: 0x%08X", what, static_cast<unsigned>(hr));
  state.SkipWithError(text);
}

// The calls LoadRoute makes, done directly.
HRESULT directCalls(Plant& p) {
  IDRK740_Driver* driver = p.driver.get();
  qx::ComPtr<IUnknown> route;
  HRESULT hr = p.converter->GetRouteInfo(static_cast<IQXPL_ValueObjects_OBJID*>(p.identity.get()), route.put());
  if (hr == S_OK) hr = driver->LoadRoute(route.get());
  qx::ComPtr<IUnknown> deviceState, info;
  if (hr == S_OK) hr = driver->GetDeviceInfo(IID_IUnknown, deviceState.put_void());
  if (hr == S_OK) hr = p.converter->ConvertDeviceInfo(deviceState.get(), info.put());
  return hr;
}

HRESULT adapterLoadRoute(Plant& p) {
  qx::ComPtr<IUnknown> info;
  return p.adapter->LoadRoute(static_cast<IQXPL_ValueObjects_OBJID*>(p.identity.get()), IID_IUnknown,
                              info.put_void());
}

void BM_DirectCalls(benchmark::State& state) {
  Plant& p = plant();
  if (p.ready != S_OK) return fail(state, "connecting", p.ready);
  for (auto _ : state) {
    if (HRESULT hr = directCalls(p); hr != S_OK) return fail(state, "the direct calls", hr);
    p.forgetRoutes();
  }
}
BENCHMARK(BM_DirectCalls)->Unit(benchmark::kMillisecond);

// The adapter's LoadRoute, each one followed by the direct calls (timed apart), so that both
// meet the same load of the machine: x_direct is the ratio of their totals.
void BM_AdapterLoadRoute(benchmark::State& state) {
  Plant& p = plant();
  if (p.ready != S_OK) return fail(state, "connecting", p.ready);
  Clock::duration adapter{}, direct{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (HRESULT hr = adapterLoadRoute(p); hr != S_OK) return fail(state, "LoadRoute", hr);
    auto t1 = Clock::now();
    p.forgetRoutes();
    state.PauseTiming();
    auto t2 = Clock::now();
    if (HRESULT hr = directCalls(p); hr != S_OK) return fail(state, "the direct calls", hr);
    auto t3 = Clock::now();
    p.forgetRoutes();
    state.ResumeTiming();
    adapter += t1 - t0;
    direct += t3 - t2;
  }
  if (direct.count() > 0)
    state.counters["x_direct"] = std::chrono::duration<double>(adapter) / std::chrono::duration<double>(direct);
}
BENCHMARK(BM_AdapterLoadRoute)->Unit(benchmark::kMillisecond);

}  // namespace
