// FieldUnitsConverters: building the DRK-740 route of 500 one-channel points (each with a wave,
// in one machine) against the container reads that building cannot avoid (per point: the point
// and its link template, its first wave and the wave's settings, the machine's name), on the
// same simulated plant in the same run: goal x_reads <= 2.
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
#include "converter.h"
#include "core/server.h"
#include "fieldunitsbench.h"
#include "fudo.h"
#include "objects.h"  // ZeltValueObjects' class table
#include "qx/com.h"
#include "qx/fakes/container.h"
#include "qx/fakes/portdev.h"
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
// The count reaches both runs through the one shared Plant, so their times per iteration can be
// divided without any scaling per point.
constexpr int kPoints = 500;

using namespace fubench;

struct Plant : Drk740Plant {
  Plant() : Drk740Plant(kPoints) {}
};

// The static is built on the first call. Both benchmarks call this before they take their start
// time, so building the plant is never timed.
Plant& plant() {
  static Plant p;
  return p;
}

// Carries the time of BM_UnavoidableReads over to BM_BuildRoute. It stays 0 when a filter leaves
// the reads out, and x_reads is then not reported.
double g_readsNs = 0;

// Must be registered ahead of BM_BuildRoute, because benchmarks run in registration order and the
// ratio needs this result first.
void BM_UnavoidableReads(benchmark::State& state) {
  Plant& p = plant();
  IObjectContainer* c = p.container.get();
  const auto start = Clock::now();
  for (auto _ : state) {
    for (const OBJID& point : p.points) {
      qx::ComPtr<IDataStorage> ds;
      c->OpenObject(&point, nullptr, IID_IDataStorage, ds.put_void(), 0);
      qx::ComPtr<IPtLinkTemplate> link;
      ds->GetDataTemplate(IID_IPtLinkTemplate, link.put_void());
      benchmark::DoNotOptimize(link->GetPtr()->point_id);
      qx::ObjInfoHolder waves;
      // Only the first entry of the answer is used below, which relies on each point of the plant
      // having a wave.
      c->FindSubChildren(&point, &CLSID_RetentionWave, nullptr, 0, F_OBJINFO_OBJID, waves.get());
      qx::ComPtr<IDataStorage> ws;
      c->OpenObject(&waves->aObjectId[0], nullptr, IID_IDataStorage, ws.put_void(), 0);
      qx::ComPtr<IZeltDict_WaveProp2> wave;
      ws->GetDataTemplate(IID_IZeltDict_WaveProp2, wave.put_void());
      LONG samples = 0;
      wave->get_Samples(&samples);
      benchmark::DoNotOptimize(samples);
      OBJID machine;
      c->FindSubParent(&point, &CLSID_MachineNode, nullptr, &machine);
      char16_t name[256];
      DWORD cch = 256;
      c->GetObjectName(&machine, 256, name, &cch);
      benchmark::DoNotOptimize(name[0]);
    }
  }
  // The framework may call this function several times with growing iteration counts; each call
  // overwrites the value, so the last one stays.
  g_readsNs = nsPer(start, state);
}
BENCHMARK(BM_UnavoidableReads)->Unit(benchmark::kMillisecond);

void BM_BuildRoute(benchmark::State& state) {
  Plant& p = plant();
  auto identity = qx::makeObject<RouteIdentity>();
  identity->id = p.route;
  // The identity object is made before the clock starts and reused, so only the building and the
  // release of each route count.
  const auto start = Clock::now();
  for (auto _ : state) {
    qx::ComPtr<IUnknown> r;
    const HRESULT hr = p.converter->GetRouteInfo(static_cast<IQXPL_ValueObjects_OBJID*>(identity.get()), r.put());
    if (hr != S_OK) {
      char text[64];
      std::snprintf(text, sizeof text, "route building failed: 0x%08X", static_cast<unsigned>(hr));
      state.SkipWithError(text);
      // Leaving here also skips the ratio, so a failed build never reports an x_reads figure.
      return;
    }
  }
  // With reads at 20 ms and building at 30 ms per iteration, x_reads is 1.5.
  if (g_readsNs > 0) state.counters["x_reads"] = nsPer(start, state) / g_readsNs;
}
BENCHMARK(BM_BuildRoute)->Unit(benchmark::kMillisecond);

}  // namespace
