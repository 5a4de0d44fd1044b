// FieldUnitsConverters: PrepareData of the route data control on a 500-point DRK-740 route (20
// machines of 25 points, one-channel waves of 8192 samples) over a simulated plant, against
// converting the same route data and copying each wave's samples once into a float array, in the
// same run: goal x_convert <= 2.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ZeltDict_DomainObjects/point.h"
#include "ZeltDict_DomainObjects/states.h"
#include "ZeltDict_DomainObjects/units.h"
#include "ZeltDict_DomainObjects/wave.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "converter.h"
#include "core/server.h"  // ZeltDict_DomainObjects' class table
#include "drk740.h"
#include "fieldunits.h"
#include "fieldunitsbench.h"
#include "fudo.h"
#include "objects.h"  // ZeltValueObjects' class table
#include "qx/com.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qx/fakes/portdev.h"
#include "qx/server.h"
#include "qxclass/classids.h"
#include "qxcollectors/collectors.h"
#include "qxdao/testing/fakestorage.h"
#include "qxdbobj/dbservices.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "routestore.h"
#include "surveyserial.h"
#include "table/classtable.h"

namespace {

using Clock = std::chrono::steady_clock;
// 20 machines of 25 points with one wave each make 500 records. The constructor names machines by
// adding the index to the letter A, so 20 of them run from A to T, and more than 26 would leave
// the alphabet.
constexpr int kMachines = 20;
constexpr int kPointsPerMachine = 25;
constexpr ULONG kSamples = 8192;

using namespace fubench;

// The plant is held twice and both halves must agree: as a tree of container nodes with their
// templates, and as measured records in data. A point's tag and number appear in both, and
// kSamples sizes both the wave templates and the sample vectors.
struct Plant {
  qx::ServerModule domain{zdo::serverClasses(), zdo::serverInfo()};
  qx::ServerModule values{zvo::serverClasses(), zvo::serverInfo()};
  qx::ServerModule routes{zfu::serverClasses(), zfu::serverInfo()};
  qx::ComPtr<qx::fakes::FakeContainer> container = qx::fakes::FakeContainer::create();
  qx::ComPtr<RefData> refData = RefData::create(true);
  // Keeps a reference to each storage for the life of the plant, so the plain pointer that node()
  // returns outlives the local smart pointer there.
  std::vector<qx::ComPtr<qx::fakes::FakeTemplateStorage>> storages;
  qx::ComPtr<qx::dao::testing::FakeDataStorage> collector;
  qx::ComPtr<qx::fakes::FakeDrk740Measurements> data = qx::fakes::FakeDrk740Measurements::create();
  qx::ComPtr<IQXPLPortableDev_Converter> converter;
  // Not owned: the constructor takes it from converter, which must stay alive as long as this is
  // used.
  fuconv::TQXPLPortableDev_RDC* rdc = nullptr;
  qx::ComPtr<IUnknown> control;
  // What the baseline copies for each wave: 8192 floats, or 32,768 bytes.
  std::vector<float> source = std::vector<float>(kSamples, 1.5f);

  // Adds a named node under parent and gives it a storage with a plant template. The new id goes
  // out through id, ready to be the parent of the next level. If the template can't be made, the
  // node still gets its storage, but without a name or code in it.
  qx::fakes::FakeTemplateStorage* node(const OBJID& parent, const std::u16string& name, const CLSID& cls,
                                       const char16_t* code, OBJID* id) {
    *id = container->add(parent, name, cls);
    auto s = qx::makeObject<qx::fakes::FakeTemplateStorage>();
    if (auto* t = s->make<IStructTemplate>(CLSID_PlantTemplate, IID_IStructTemplate)) {
      t->SetName(name.c_str());
      t->SetTextCode(code);
    }
    container->setInstance(*id, static_cast<IDataStorage*>(s.get()));
    storages.push_back(s);
    return s.get();
  }

  Plant() {
    // Registers each class of the three modules with COM, so that CoCreateInstance can find them,
    // such as the float arrays of the baseline. The cookies are dropped because nothing revokes
    // the registrations before the process ends.
    for (qx::ServerModule* m : {&domain, &values, &routes}) {
      for (const qx::ServerClass& c : m->classes()) {
        qx::ComPtr<IUnknown> f;
        m->getClassObject(*c.clsid, IID_IUnknown, f.put_void());
        DWORD cookie = 0;
        CoRegisterClassObject(*c.clsid, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
      }
    }
    // The call fills n, so it has to be a statement of its own before registerTable reads the
    // count.
    size_t n = 0;
    const tagFactoryData* datcls = qxdatcls::servedClassTable(&n);
    registerTable(datcls, n);
    const auto fu = fudo::classTable();
    registerTable(fu.data(), fu.size());
    const auto survey = survey::classTable();
    registerTable(survey.data(), survey.size());

    container->setGlobal(CLSID_RefData, static_cast<IQueryRefData*>(refData.get()));
    const OBJID collectorId = container->add(container->root(), u"DRK-740", CLSID_CollectorDRK740);
    collector = qx::dao::testing::FakeDataStorage::create(container.get(), collectorId);
    collector->setEventLog(qx::fakes::FakeEventLog::create().get());
    OBJID plant, shop;
    node(container->root(), u"Plant", CLSID_PlantNode, u"1", &plant);
    node(plant, u"Shop", CLSID_SegmentNode, u"2", &shop);
    // Runs on across the machines instead of restarting, so each point has its own tag, 1000 to
    // 1499. Point index 4 of machine index 3 gets 1000 + 3 * 25 + 4 = 1079.
    DWORD tag = 1000;
    for (int m = 0; m < kMachines; ++m) {
      OBJID machine;
      const std::u16string machineName = u"Machine " + std::u16string(1, char16_t(u'A' + m));
      node(shop, machineName, CLSID_MachineNode, std::u16string(std::to_string(m + 1).begin(),
                                                                 std::to_string(m + 1).end()).c_str(), &machine);
      for (int i = 0; i < kPointsPerMachine; ++i, ++tag) {
        // All points share the name P; within a machine the number i + 1 tells them apart, and
        // across machines the tag does.
        const OBJID p = container->add(machine, u"P", CLSID_PointNode);
        container->setTag(p, tag);
        auto s = qx::makeObject<qx::fakes::FakeTemplateStorage>();
        s->make<IPtLinkTemplate>(CLSID_PtLinkTemplate, IID_IPtLinkTemplate)->GetPtr()->point_number = i + 1;
        auto* pt = s->make<IPointTemplate>(CLSID_PointTemplate, IID_IPointTemplate);
        // The direction is given twice, in the template's record here and as an enumeration object
        // in the point's properties below. Both must stay at 10.
        pt->GetPtr()->direction_type_id = 10;
        pt->SetTextCode(u"V");
        auto* props = s->make<IZeltDict_PointProp>(CLSID_PointProp, IID_IZeltDict_PointProp);
        props->put_Channels(1);
        auto vertical = enumOf<IEN_DIRECTION_TYPES>(CLSID_EN_DIRECTION_TYPES, IID_IEN_DIRECTION_TYPES, 10);
        props->put_Direction(0, vertical.get());
        container->setInstance(p, static_cast<IDataStorage*>(s.get()));
        storages.push_back(s);
        const OBJID w = container->add(p, u"Wave", CLSID_RetentionWave);
        auto ws = qx::makeObject<qx::fakes::FakeTemplateStorage>();
        WAVEREC_tag* r = ws->make<IWaveTemplate>(CLSID_WaveTemplate, IID_IWaveTemplate)->GetPtr();
        // Unit type, sample count and high frequency are repeated in the wave's property object
        // below, so a change here needs the same change there.
        r->unit_type_id = 102;
        r->samples = r->samples_system = kSamples;
        r->high_frequency = r->high_frequency_system = 1000;
        auto* settings = ws->make<IZeltDict_WaveProp2>(CLSID_WaveProp, IID_IZeltDict_WaveProp2);
        settings->put_Samples(kSamples);
        settings->put_HighFrequency(1000);
        settings->put_UnitType(enumOf<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES, IID_IEN_UNIT_TYPES, 102).get());
        auto avg = make<IZeltDict_Averaging>(CLSID_Averaging, IID_IZeltDict_Averaging);
        avg->put_AverageType(enumOf<IEN_AVERAGE_TYPE>(CLSID_EN_AVERAGE_TYPE, IID_IEN_AVERAGE_TYPE, 1).get());
        settings->put_Averaging(avg.get());
        container->setInstance(w, static_cast<IDataStorage*>(ws.get()));
        storages.push_back(ws);

        fuconv::drk740::Measurement rec;
        // The sequence counts from 0 over the whole route while the point number restarts at 1 in
        // each machine: tag 1079 gives sequence 79 and point number 5.
        rec.sequence = static_cast<uint16_t>(tag - 1000), rec.pointNumber = static_cast<int16_t>(i + 1);
        rec.tag[0] = tag, rec.machineName = machineName, rec.pointName = u"P";
        rec.averages = 1, rec.lowFrequency = 10, rec.highFrequency = 1000, rec.blocks = 1;
        const uint16_t time[6] = {26, 3, 31, 12, 0, 0};
        std::memcpy(rec.time, time, sizeof time);
        rec.dimension[0] = 1, rec.scaleA[0] = 0.5f, rec.channelsMeasured = 1;
        // Zeroed first, so that bytes WriteMeasurement doesn't set have a known value.
        DRK740_MeasurementRec bytes{};
        fuconv::drk740::WriteMeasurement(rec, bytes.bytes, 1251);
        data->addMeasured(bytes, {std::vector<LONG>(kSamples, 3)}, {});
      }
    }
    TUnknown* obj = nullptr;
    fuconv::CreateDRK740Converter(nullptr, &obj);
    // The query comes before the release: converter must hold its own reference before the one
    // from creation is given up.
    obj->NondelegatingQueryInterface(IID_IQXPLPortableDev_Converter, converter.put_void());
    obj->NondelegatingRelease();
    auto init = converter.query<IAgregateableObjectConfig>();
    init->SetContainer(container.get());
    init->SetObject(static_cast<IUnknownContainerObject*>(collector.get()));
    converter->GetRouteDataControl(control.put());
    // An unchecked cast, valid because CreateDRK740Converter made this object. It reaches
    // PrepareData and store(), which the benchmark calls on the class itself.
    rdc = static_cast<fuconv::TQXPLPortableDev_Converter*>(converter.get())->RouteDataControl();
  }
};

// Built on the first call and shared by both benchmarks. Each calls it before reading its start
// time, so the set-up isn't measured.
Plant& plant() {
  static Plant p;
  return p;
}

// Stays 0 until the baseline has run. The baseline is registered first for that reason; if a
// filter leaves it out, x_convert isn't reported.
double g_convertNs = 0;

void BM_ConvertAndCopySamples(benchmark::State& state) {
  Plant& p = plant();
  auto* impl = static_cast<fuconv::TQXPLPortableDev_Converter*>(p.converter.get());
  const auto start = Clock::now();
  for (auto _ : state) {
    qx::ComPtr<IUnknown> list;
    impl->ConvertRouteData(static_cast<IDRK740_RouteDataPoints*>(p.data.get()), list.put(), nullptr, FALSE);
    std::vector<qx::ComPtr<IFloatArray>> copies(kMachines * kPointsPerMachine);
    // One new array per wave, 500 in each iteration, freed again inside the timed loop. Alloc must
    // come before Ary, which gives the memory to copy into.
    for (auto& c : copies) {
      CoCreateInstance(CLSID_FloatArray, nullptr, CLSCTX_INPROC_SERVER, IID_IFloatArray, c.put_void());
      c->Alloc(kSamples);
      std::memcpy(c->Ary(), p.source.data(), kSamples * sizeof(float));
    }
    benchmark::DoNotOptimize(copies.data());
  }
  g_convertNs = nsPer(start, state);
}
BENCHMARK(BM_ConvertAndCopySamples)->Unit(benchmark::kMillisecond);

void BM_PrepareData(benchmark::State& state) {
  Plant& p = plant();
  const auto start = Clock::now();
  for (auto _ : state) {
    qx::ComPtr<IUnknown> checks, rotations, params;
    const HRESULT hr = p.rdc->PrepareData(static_cast<IDRK740_RouteDataPoints*>(p.data.get()), checks.put(),
                                          rotations.put(), params.put());
    // Anything but S_OK counts as failure, and store() is tested before it is followed. A wrong
    // machine count also stops the run, and then the text shows 0x00000000 because the call itself
    // succeeded.
    if (hr != S_OK || !p.rdc->store() || p.rdc->store()->setRecord()->Machines->GetCount() != kMachines) {
      char text[64];
      std::snprintf(text, sizeof text, "preparation failed: 0x%08X", static_cast<unsigned>(hr));
      state.SkipWithError(text);
      return;
    }
  }
  // Both times are per iteration, so differing iteration counts don't matter: 30 ms against 20 ms
  // gives 1.5.
  if (g_convertNs > 0) state.counters["x_convert"] = nsPer(start, state) / g_convertNs;
}
BENCHMARK(BM_PrepareData)->Unit(benchmark::kMillisecond);

}  // namespace
