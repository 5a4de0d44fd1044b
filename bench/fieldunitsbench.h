// Set-up shared by the benchmarks of the field units converters and adapter: class tables
// registered in-process, objects created by class id, and the simulated route node, route
// identity and reference data of the plant the routes are built on.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "ValueObjects/ValueObjects.h"
#include "ZeltDict_DomainObjects/point.h"
#include "ZeltDict_DomainObjects/structure.h"
#include "ZeltDict_DomainObjects/units.h"
#include "ZeltDict_DomainObjects/wave.h"
#include "converter.h"
#include "core/server.h"
#include "fudo.h"
#include "objects.h"  // ZeltValueObjects' class table
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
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

namespace fubench {

// Nanoseconds per iteration since start.
inline double nsPer(std::chrono::steady_clock::time_point start, const benchmark::State& state) {
  // Call it after the benchmark loop: the iteration count is the divisor, and everything since
  // start, including work between start and the loop, is in the sum.
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
         static_cast<double>(state.iterations());
}

// Registers the classes of a class table in this process.
inline void registerTable(const tagFactoryData* table, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    qx::ComPtr<IUnknown> f;
    // A class whose factory cannot be had is skipped without a message. It shows up later, when
    // make returns null for its id.
    if (FAILED(qx::fw::GetClassObject(table, n, *table[i].pClsid, IID_IUnknown, f.put_void()))) continue;
    DWORD cookie = 0;
    // The cookie is dropped, so the class stays registered until the process ends.
    CoRegisterClassObject(*table[i].pClsid, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  }
}

// An object of class clsid through iid (null when it cannot be created).
template <class I>
qx::ComPtr<I> make(const CLSID& clsid, REFIID iid) {
  qx::ComPtr<I> p;
  // The result code is not looked at; a null pointer is the sign of failure. The class must have
  // been registered before, by registerTable or serve.
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, p.put_void());
  return p;
}
// An enumeration value object of class clsid holding value.
template <class E>
qx::ComPtr<E> enumOf(const CLSID& clsid, REFIID iid, ULONG value) {
  auto e = make<E>(clsid, iid);
  if (e) e->OLE_SetValue(value);
  return e;
}

// The route node: its elements in order, no synchro points, rotate points or transducers.
class RouteNode final
    : public qx::ComObject<RouteNode, IObjectRefCollectionInit, IRouteSynchroPoints, IRouteTransducer, IRouteRotate> {
 public:
  // Filled by the owner of the node; GetData reads it afresh on each call, so a later change shows
  // in the next answer.
  std::vector<OBJID> elements;
  HRESULT Init(IUnknown*, IUnknown*, IStorage*, const OBJID*, DWORD, LPCWSTR) override { return S_OK; }
  HRESULT Detach() override { return S_OK; }
  HRESULT DeleteData() override { return E_NOTIMPL; }
  HRESULT GetData(OBJREF_COLLECTION_DATA_tag* pData) override {
    std::vector<qx::ObjRefRow> rows;
    // A row carries just the identity: both texts are empty and the number is 0, so whoever needs
    // a name has to look the element up by its id.
    for (const OBJID& e : elements) rows.push_back(qx::ObjRefRow{u"", u"", 0, e});
    return qx::fillObjRefCollectionData(rows, true, pData);
  }
  HRESULT SetData(const OBJREF_COLLECTION_DATA_tag*) override { return E_NOTIMPL; }
  HRESULT SetChangeNotify(IObjectRefCollectionChangeNotifyHandler*) override { return S_OK; }
  HRESULT SetCustomRotationRreq(LONG) override { return S_OK; }
  HRESULT GetCustomRotationRreq(LONG* p) override { return *p = 0, S_OK; }
  HRESULT SetCustomRegimeParams(LONG) override { return S_OK; }
  HRESULT GetCustomRegimeParams(LONG* p) override { return *p = 0, S_OK; }
  HRESULT AddSynchroPoint(OBJID, OBJID) override { return E_NOTIMPL; }
  // Success with INVALID_OBJID is how the node says that a point has none; GetRotatePoint and
  // GetTransducer answer in the same way.
  HRESULT GetSynchroPoint(OBJID, OBJID* p) override { return *p = INVALID_OBJID, S_OK; }
  HRESULT SetRotatePoint(OBJID, OBJID) override { return E_NOTIMPL; }
  HRESULT GetRotatePoint(OBJID, OBJID* p) override { return *p = INVALID_OBJID, S_OK; }
  HRESULT SetTransducer(OBJID, const ROUTE_TRANSDUCER_tag*) override { return E_NOTIMPL; }
  // Sets the transducer id alone; the other fields of the structure keep what the caller had in
  // them.
  HRESULT GetTransducer(OBJID, ROUTE_TRANSDUCER_tag* t) override { return t->transducer = INVALID_OBJID, S_OK; }
};

// The route identity a converter is given.
class RouteIdentity final : public qx::ComObject<RouteIdentity, IQXPL_ValueObjects_OBJID> {
 public:
  OBJID id = INVALID_OBJID;
  // Points at the member and not at a copy, so the pointer lives as long as this object and shows
  // the value of a later Set.
  const OBJID* Get() override { return &id; }
  HRESULT Set(OBJID v) override { return id = v, S_OK; }
};

// The reference data of the plant: the one unit the points use, and on request the direction
// types of the fakes.
class RefData final : public qx::ComObject<RefData, IQueryRefData, IQX_SystemOfUnits> {
 public:
  // Without directions, a request for direction types goes to the unit table like any other kind.
  static qx::ComPtr<RefData> create(bool directions = false) {
    auto r = qx::makeObject<RefData>();
    r->directions_ = directions;
    return r;
  }

  HRESULT QueryRefData(DWORD dwLanguage, DWORD dwArgument, IUnknown* filter, REFGUID kind, void** ppv) override {
    if (directions_ && kind == REFDATA_DIRECTION_TYPES)
      return qx::fakes::FakeRefData::create()->QueryRefData(dwLanguage, dwArgument, filter, kind, ppv);
    // The kind doubles as the interface id the table is asked for, so a kind the table does not
    // implement ends in the failure code of QueryInterface. A new table is made on each call; the
    // reference placed in ppv keeps it alive after the temporary pointer is gone.
    return qx::fakes::makeUnitTable({{201, u"Hertz", u"Hz", 13}})->QueryInterface(kind, ppv);
  }
  HRESULT SetCurrentSystem(LONG) override { return S_OK; }
  HRESULT GetCurrentSystem(LONG* p) override { return *p = 1, S_OK; }
  HRESULT GetUnits(IDispatch**) override { return E_NOTIMPL; }
  HRESULT GetUnitsDiff(REFIID riid, void** ppv) override {
    // The new object is used without a null test, so CLSID_SystemOfUnitsDiff must be registered
    // before this is called.
    return make<IUnknown>(CLSID_SystemOfUnitsDiff, IID_IUnknown)->QueryInterface(riid, ppv);
  }

 private:
  bool directions_ = false;
};

// A DRK-740 collector with a route over one machine of `points` points, each with a 16384-sample
// wave, on the fake container, and a DRK-740 converter bound to the collector.
struct Drk740Plant {
  // Members are destroyed in reverse order, so the modules, declared first, outlive the container,
  // the storages and the converter made after them. Keep them at the top.
  qx::ServerModule domain{zdo::serverClasses(), zdo::serverInfo()};
  qx::ServerModule values{zvo::serverClasses(), zvo::serverInfo()};
  qx::fakes::Drk740Classes driver;
  qx::ComPtr<qx::fakes::FakeContainer> container = qx::fakes::FakeContainer::create();
  qx::ComPtr<RefData> refData = RefData::create();
  qx::ComPtr<RouteNode> node = qx::makeObject<RouteNode>();
  // Owns the storages that object() creates; collectorStorage and the pointers object() returns
  // are borrowed from here. They stay valid when the vector grows, since that moves the smart
  // pointers and not the storages.
  std::vector<qx::ComPtr<qx::dao::testing::FakeDataStorage>> storages;
  OBJID route = INVALID_OBJID, machine = INVALID_OBJID;
  // Parallel lists: waves[i] is the wave under points[i].
  std::vector<OBJID> points, waves;
  qx::ComPtr<IQXPLPortableDev_Converter> converter;
  qx::ComPtr<IQXPLPortableDevTemplate2> tmpl;
  qx::dao::testing::FakeDataStorage* collectorStorage = nullptr;

  // Adds a node under parent, gives it a storage and makes that storage the node's instance. The
  // id comes first because the storage is created for it. The returned pointer is not owned by the
  // caller.
  qx::dao::testing::FakeDataStorage* object(const OBJID& parent, const std::u16string& name, const CLSID& cls,
                                            OBJID* id) {
    *id = container->add(parent, name, cls);
    storages.push_back(qx::dao::testing::FakeDataStorage::create(container.get(), *id));
    container->setInstance(*id, storages.back()->unknown());
    return storages.back().get();
  }

  static void serve(qx::ServerModule& m) {
    for (const qx::ServerClass& c : m.classes()) {
      qx::ComPtr<IUnknown> f;
      m.getClassObject(*c.clsid, IID_IUnknown, f.put_void());
      DWORD cookie = 0;
      CoRegisterClassObject(*c.clsid, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    }
  }

  // Works in an order the steps depend on: register the classes, since make needs them, then build
  // the tree, then hand the points to the route node, and create the converter last. A pointCount
  // of 0 gives a plant with an empty route.
  explicit Drk740Plant(int pointCount) {
    serve(domain);
    serve(values);
    size_t n = 0;
    const tagFactoryData* datcls = qxdatcls::servedClassTable(&n);
    registerTable(datcls, n);
    const auto fu = fudo::classTable();
    registerTable(fu.data(), fu.size());

    // Set before any node is added, so the reference data can be found through the container from
    // the start.
    container->setGlobal(CLSID_RefData, static_cast<IQueryRefData*>(refData.get()));
    OBJID collector;
    collectorStorage = object(container->root(), u"DRK-740", CLSID_CollectorDRK740, &collector);
    tmpl = make<IQXPLPortableDevTemplate2>(CLSID_QXPortableDevTemplate, IID_IQXPLPortableDevTemplate2);
    const LONG unit = -1;
    // Overwrites bytes 2080 to 2083 of the settings block with -1, so the block must have at least
    // 2084 bytes. memcpy puts no demand on the alignment of that position.
    std::memcpy(tmpl->GetSettings() + 2080, &unit, 4);
    collectorStorage->setTemplate(IID_IQXPLPortableDevTemplate2, tmpl.get());
    route = container->add(collector, u"Route", CLSID_RouteNode);
    // The route's instance is the RouteNode and not a storage, so it is added by hand and not
    // through object().
    container->setInstance(route, static_cast<IObjectRefCollectionInit*>(node.get()));
    // The machine hangs under the root, beside the collector; the route refers to its points by id
    // and does not contain them.
    auto* ms = object(container->root(), u"Pump", CLSID_MachineNode, &machine);
    auto m = make<IZeltDict_MachineProp>(CLSID_MachineProp, IID_IZeltDict_MachineProp);
    ms->setTemplate(IID_IZeltDict_MachineProp, m.get());
    for (int i = 0; i < pointCount; ++i) {
      OBJID p, w;
      // Names repeat after 26 points: i = 0 and i = 26 both give "Point A". The ids, not the
      // names, tell points apart.
      const std::u16string name = u"Point " + std::u16string(1, char16_t(u'A' + i % 26));
      auto* ps = object(machine, name, CLSID_PointNode, &p);
      auto prop = make<IZeltDict_PointProp>(CLSID_PointProp, IID_IZeltDict_PointProp);
      // One channel, whose direction is then set under index 0.
      prop->put_Channels(1);
      // The enumeration object is a temporary that lives to the end of this statement; the call
      // gets a borrowed pointer.
      prop->put_Direction(0, enumOf<IEN_DIRECTION_TYPES>(CLSID_EN_DIRECTION_TYPES, IID_IEN_DIRECTION_TYPES, 9).get());
      ps->setTemplate(IID_IZeltDict_PointProp, prop.get());
      ps->setTemplate(IID_IPtLinkTemplate, make<IPtLinkTemplate>(CLSID_PtLinkTemplate, IID_IPtLinkTemplate).get());
      auto* ws = object(p, u"Wave", CLSID_RetentionWave, &w);
      auto wave = make<IZeltDict_WaveProp2>(CLSID_WaveProp, IID_IZeltDict_WaveProp2);
      wave->put_Samples(16384);
      wave->put_HighFrequency(1000);
      wave->put_UnitType(enumOf<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES, IID_IEN_UNIT_TYPES, 102).get());
      auto avg = make<IZeltDict_Averaging>(CLSID_Averaging, IID_IZeltDict_Averaging);
      avg->put_AverageSyncType(enumOf<IEN_SYNC_TYPE>(CLSID_EN_SYNC_TYPE, IID_IEN_SYNC_TYPE, 1).get());
      // Each object is filled before it is passed on, the averaging before it goes into the wave
      // and the wave before it becomes a template. That way it makes no difference whether the
      // receiver copies or keeps a reference.
      wave->put_Averaging(avg.get());
      ws->setTemplate(IID_IZeltDict_WaveProp2, wave.get());
      points.push_back(p);
      waves.push_back(w);
    }
    // A copy, made after the loop: points added to the plant later do not reach the route unless
    // this is repeated.
    node->elements = points;
    TUnknown* obj = nullptr;
    fuconv::CreateDRK740Converter(nullptr, &obj);
    // converter takes its own reference here, and the release below gives back the one from
    // creation, leaving converter as the owner.
    obj->NondelegatingQueryInterface(IID_IQXPLPortableDev_Converter, converter.put_void());
    obj->NondelegatingRelease();
    // The container is handed over last, when the collector, route, machine and points are all in
    // it.
    converter.query<IAgregateableObjectConfig>()->SetContainer(container.get());
  }
};

}  // namespace fubench
