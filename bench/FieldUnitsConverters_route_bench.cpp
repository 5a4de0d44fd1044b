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
constexpr int kPoints = 500;

using namespace fubench;

struct Plant {
  qx::ServerModule domain{zdo::serverClasses(), zdo::serverInfo()};
  qx::ServerModule values{zvo::serverClasses(), zvo::serverInfo()};
  qx::fakes::Drk740Classes driver;
  qx::ComPtr<qx::fakes::FakeContainer> container = qx::fakes::FakeContainer::create();
  qx::ComPtr<RefData> refData = RefData::create();
  qx::ComPtr<RouteNode> node = qx::makeObject<RouteNode>();
  std::vector<qx::ComPtr<FakeDataStorage>> storages;
  OBJID route = INVALID_OBJID, machine = INVALID_OBJID;
  std::vector<OBJID> points, waves;
  qx::ComPtr<IQXPLPortableDev_Converter> converter;

  FakeDataStorage* object(const OBJID& parent, const std::u16string& name, const CLSID& cls, OBJID* id) {
    *id = container->add(parent, name, cls);
    storages.push_back(FakeDataStorage::create(container.get(), *id));
    container->setInstance(*id, storages.back()->unknown());
    return storages.back().get();
  }

  Plant() {
    for (qx::ServerModule* m : {&domain, &values}) {
      for (const qx::ServerClass& c : m->classes()) {
        qx::ComPtr<IUnknown> f;
        m->getClassObject(*c.clsid, IID_IUnknown, f.put_void());
        DWORD cookie = 0;
        CoRegisterClassObject(*c.clsid, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
      }
    }
    size_t n = 0;
    const tagFactoryData* datcls = qxdatcls::servedClassTable(&n);
    registerTable(datcls, n);
    const auto fu = fudo::classTable();
    registerTable(fu.data(), fu.size());

    container->setGlobal(CLSID_RefData, static_cast<IQueryRefData*>(refData.get()));
    OBJID collector;
    FakeDataStorage* cs = object(container->root(), u"DRK-740", CLSID_CollectorDRK740, &collector);
    auto tmpl = make<IQXPLPortableDevTemplate2>(CLSID_QXPortableDevTemplate, IID_IQXPLPortableDevTemplate2);
    const LONG unit = -1;
    std::memcpy(tmpl->GetSettings() + 2080, &unit, 4);
    cs->setTemplate(IID_IQXPLPortableDevTemplate2, tmpl.get());
    route = container->add(collector, u"Route", CLSID_RouteNode);
    container->setInstance(route, static_cast<IObjectRefCollectionInit*>(node.get()));
    FakeDataStorage* ms = object(container->root(), u"Pump", CLSID_MachineNode, &machine);
    auto m = make<IZeltDict_MachineProp>(CLSID_MachineProp, IID_IZeltDict_MachineProp);
    ms->setTemplate(IID_IZeltDict_MachineProp, m.get());
    for (int i = 0; i < kPoints; ++i) {
      OBJID p, w;
      const std::u16string name = u"Point " + std::u16string(1, char16_t(u'A' + i % 26));
      FakeDataStorage* ps = object(machine, name, CLSID_PointNode, &p);
      auto prop = make<IZeltDict_PointProp>(CLSID_PointProp, IID_IZeltDict_PointProp);
      prop->put_Channels(1);
      prop->put_Direction(0, enumOf<IEN_DIRECTION_TYPES>(CLSID_EN_DIRECTION_TYPES, IID_IEN_DIRECTION_TYPES, 9).get());
      ps->setTemplate(IID_IZeltDict_PointProp, prop.get());
      ps->setTemplate(IID_IPtLinkTemplate, make<IPtLinkTemplate>(CLSID_PtLinkTemplate, IID_IPtLinkTemplate).get());
      FakeDataStorage* ws = object(p, u"Wave", CLSID_RetentionWave, &w);
      auto wave = make<IZeltDict_WaveProp2>(CLSID_WaveProp, IID_IZeltDict_WaveProp2);
      wave->put_Samples(16384);
      wave->put_HighFrequency(1000);
      wave->put_UnitType(enumOf<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES, IID_IEN_UNIT_TYPES, 102).get());
      auto avg = make<IZeltDict_Averaging>(CLSID_Averaging, IID_IZeltDict_Averaging);
      avg->put_AverageSyncType(enumOf<IEN_SYNC_TYPE>(CLSID_EN_SYNC_TYPE, IID_IEN_SYNC_TYPE, 1).get());
      wave->put_Averaging(avg.get());
      ws->setTemplate(IID_IZeltDict_WaveProp2, wave.get());
      points.push_back(p);
      waves.push_back(w);
    }
    node->elements = points;
    TUnknown* obj = nullptr;
    fuconv::CreateDRK740Converter(nullptr, &obj);
    obj->NondelegatingQueryInterface(IID_IQXPLPortableDev_Converter, converter.put_void());
    obj->NondelegatingRelease();
    converter.query<IAgregateableObjectConfig>()->SetContainer(container.get());
  }
};

Plant& plant() {
  static Plant p;
  return p;
}

double g_readsNs = 0;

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
  g_readsNs = nsPer(start, state);
}
BENCHMARK(BM_UnavoidableReads)->Unit(benchmark::kMillisecond);

void BM_BuildRoute(benchmark::State& state) {
  Plant& p = plant();
  auto identity = qx::makeObject<RouteIdentity>();
  identity->id = p.route;
  const auto start = Clock::now();
  for (auto _ : state) {
    qx::ComPtr<IUnknown> r;
    const HRESULT hr = p.converter->GetRouteInfo(static_cast<IQXPL_ValueObjects_OBJID*>(identity.get()), r.put());
    if (hr != S_OK) {
      char text[64];
      std::snprintf(text, sizeof text, "route building failed: 0x%08X", static_cast<unsigned>(hr));
      state.SkipWithError(text);
      return;
    }
  }
  if (g_readsNs > 0) state.counters["x_reads"] = nsPer(start, state) / g_readsNs;
}
BENCHMARK(BM_BuildRoute)->Unit(benchmark::kMillisecond);

}  // namespace
