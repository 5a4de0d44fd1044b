// One measured value through a parameter storage with an absolute-value alarm region below it
// (the data event, the classification, the currency query, the region value row and the state
// word) against the same value through a parameter storage without one, each with 10,000 values
// stored before, in a container whose archive is on SQLite. Goal: the region adds at most three
// times the storage's own PutData (the with-region run within 4x of the plain one).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "benchsupport.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxclass/qxclass.h"
#include "qxcont/guids.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/dbobjects.h"
#include "qxdbobj/qxdbobj.h"
#include "retentionbench.h"

using qx::ComPtr;

namespace {

constexpr DWORD kRegionBenchInspection = 0x20000000;
constexpr int kRegionBenchStored = 10'000;

struct RegionWorld {
  ComPtr<IObjectContainer> c;
  ComPtr<IDataStorage> plain;    // held: the objects stay open
  ComPtr<IDataStorage> watched;  // with the region below it
  ComPtr<IDataStorage> region;
  ComPtr<IObjectSet> record;
  bool ok = false;
};

RegionWorld& regionWorld() {
  static RegionWorld w;
  static std::once_flag once;
  std::call_once(once, [] {
    auto fail = [](int step) { std::fprintf(stderr, "region bench: set-up step %d failed\n", step); };
    const std::filesystem::path home = qxbench::benchHome("qxclass_region");
    std::atexit([] { w = RegionWorld{}; });
    if (!qxbench::registerContainerLibraries() || !qxbench::registerComponent("ArvDatabase") ||
        !qxbench::serveValueClasses({&CLSID_FloatScalar, &CLSID_IntEnum, &CLSID_IntScalar}))
      return fail(1);
    if (!qxbench::openPointStorage(home, u"Region", CLSID_RetentionParam, u"Velocity", w.c, w.plain)) return fail(2);
    OBJID root{}, archive{}, machine{}, point{}, plain{}, watched{}, region{};
    w.c->GetRootObject(&root);
    qx::ObjInfoHolder found;
    if (FAILED(w.c->FindSubChildren(&root, &CLSID_RetentionParam, nullptr, 0, F_OBJINFO_OBJID, found.get())) ||
        found->nCount != 1)
      return fail(3);
    plain = found->aObjectId[0];
    qx::ObjInfoHolder archives;
    if (FAILED(w.c->FindSubChildren(&root, &CLSID_Archive, nullptr, 0, F_OBJINFO_OBJID, archives.get())) ||
        archives->nCount != 1)
      return fail(3);
    archive = archives->aObjectId[0];
    if (FAILED(w.c->GetParent(&plain, &point)) || FAILED(w.c->GetParent(&point, &machine)) ||
        FAILED(w.c->CreateObject(&point, u"Watched", &CLSID_RetentionParam, INVALID_GUID, &watched)))
      return fail(4);
    for (const OBJID* id : {&archive, &machine, &point, &plain, &watched}) {
      ComPtr<IUnknownContainerObject> o;
      if (FAILED(w.c->OpenObject(id, nullptr, IID_IUnknownContainerObject, o.put_void(), 0))) return fail(5);
      o->UpdateProp();
    }
    if (FAILED(w.c->CreateObject(&watched, u"Region", &CLSID_ParamRegionAbsVal, INVALID_GUID, &region)) ||
        FAILED(w.c->OpenObject(&watched, nullptr, IID_IDataStorage, w.watched.put_void(), 0)) ||
        FAILED(w.c->OpenObject(&region, nullptr, IID_IDataStorage, w.region.put_void(), 0)))
      return fail(6);
    ComPtr<IParamRegionTemplate> t;
    if (FAILED(w.region->GetDataTemplate(IID_IParamRegionTemplate, t.put_void()))) return fail(7);
    t->GetPtr()->Flags = 0x3;
    t->GetPtr()->high_alarm_level = 10.0f;
    t->GetPtr()->high_warning_level = 5.0f;
    t->SetChanged(0);
    if (FAILED(w.region->SetDataTemplate(t.get()))) return fail(7);
    {
      ComPtr<IUnknownContainerObject> o;
      if (FAILED(w.region->QueryInterface(IID_IUnknownContainerObject, o.put_void())) || FAILED(o->UpdateProp()))
        return fail(7);
    }
    // One machine event that every value belongs to.
    ComPtr<IDBMachineEvent> events;
    ComPtr<IDBConnectableObject> connect;
    ComPtr<IUnknown> archiveObject;
    qx::ObjInfoHolder tags;
    LONG inspection = -1;
    if (FAILED(CoCreateInstance(CLSID_DBMachineEvent, nullptr, CLSCTX_ALL, IID_IDBMachineEvent, events.put_void())) ||
        FAILED(events->QueryInterface(IID_IDBConnectableObject, connect.put_void())) ||
        FAILED(w.c->OpenObject(&archive, nullptr, IID_IUnknown, archiveObject.put_void(), 0)) ||
        FAILED(connect->SetSource(archiveObject.get())) ||
        FAILED(w.c->GetObjectsInfo(&machine, 1, F_OBJINFO_TAG, tags.get())) || !tags->aTag ||
        FAILED(events->SetEventMachine(static_cast<LONG>(tags->aTag[0]))) ||
        events->InsertEvent(0x01DC7A6B00000000LL, u"", 8, 3, 0, &inspection) != S_OK)
      return fail(8);
    if (FAILED(CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_ALL, IID_IObjectSet, w.record.put_void())) ||
        FAILED(w.record->AddSchema(&CLSID_FloatScalar, &IID_IFloatScalar, &IID_IDbParamData)) ||
        FAILED(w.record->AddSchema(&CLSID_IntEnum, &IID_IIntEnum, &IID_IDbComment)))
      return fail(9);
    ComPtr<IFloatScalar> value;
    ComPtr<IDataAttr> attrPart;
    ComPtr<IInspData> inspPart;
    ComPtr<IArchId> arch;
    if (FAILED(w.record->GetMember(&IID_IDbParamData, IID_IFloatScalar, value.put_void())) ||
        FAILED(w.record->QueryInterface(IID_IDataAttr, attrPart.put_void())) ||
        FAILED(w.record->QueryInterface(IID_IInspData, inspPart.put_void())) ||
        FAILED(w.record->QueryInterface(IID_IArchId, arch.put_void())))
      return fail(9);
    value->SetValue(7.5f);
    DATAATTR_tag attr = qx::defaultDataAttr();
    attr.time = FILETIME{1000, 0x01DC7A6B};
    attr.value0 = kRegionBenchInspection;
    attrPart->SetAttr(&attr);
    INSPDATA_tag insp{attr.time, inspection, 0};
    inspPart->SetInspData(&insp);
    arch->SetArchId(u"RT");
    for (int i = 0; i < kRegionBenchStored; ++i)
      if (FAILED(w.plain->PutData(w.record.get(), 0)) || FAILED(w.watched->PutData(w.record.get(), 0)))
        return fail(10);
    w.ok = true;
  });
  return w;
}

void BM_ParameterPutData(benchmark::State& state) {
  RegionWorld& w = regionWorld();
  if (!w.ok) return state.SkipWithError("no container");
  for (auto _ : state) {
    if (FAILED(w.plain->PutData(w.record.get(), 0))) return state.SkipWithError("PutData failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParameterPutData);

void BM_ParameterPutDataWithAbsoluteRegion(benchmark::State& state) {
  RegionWorld& w = regionWorld();
  if (!w.ok) return state.SkipWithError("no container");
  for (auto _ : state) {
    if (FAILED(w.watched->PutData(w.record.get(), 0))) return state.SkipWithError("PutData failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParameterPutDataWithAbsoluteRegion);

}  // namespace
