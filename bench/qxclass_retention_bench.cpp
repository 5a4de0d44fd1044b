// Storing a parameter record (kind 0, the unnamed real-time trend) through the parameter data
// storage of a point in a container whose archive is on SQLite, against writing the same record
// straight through the object's trend writer (ITrendWriteData). The storage copies the record and
// reads its attribute parts before the same write, so it stays within 2x of the direct write.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "benchsupport.h"
#include "container.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/trendstorage.h"
#include "qxclass/qxclass.h"
#include "qxcont/guids.h"
#include "qxcont/objcont.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdbobj/qxdbobj.h"
#include "qxfw/unknown.h"

using qx::ComPtr;

namespace {

// The record's member classes as class objects of this process, straight from their library.
bool serveValueClasses() {
  HMODULE m = LoadLibraryA((qx::installDir() / "lib" / "qx" / "ZeltValueObjects.so").c_str());
  if (!m) return false;
  using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
  auto get = reinterpret_cast<GetClassObject>(reinterpret_cast<void (*)()>(GetProcAddress(m, "DllGetClassObject")));
  if (!get) return false;
  for (const CLSID* clsid : {&CLSID_FloatScalar, &CLSID_IntEnum}) {
    ComPtr<IUnknown> factory;
    DWORD cookie = 0;
    if (FAILED(get(*clsid, IID_IUnknown, factory.put_void())) ||
        FAILED(CoRegisterClassObject(*clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie)))
      return false;
  }
  return true;
}

struct RetentionWorld {
  ComPtr<IObjectContainer> c;
  ComPtr<IDataStorage> storage;  // held: the object stays open
  ComPtr<ITrendWriteData> writer;
  ComPtr<IObjectSet> record;
  bool ok = false;
};

RetentionWorld& retentionWorld() {
  static RetentionWorld w;
  static std::once_flag once;
  std::call_once(once, [] {
    const std::filesystem::path home = qxbench::benchHome("qxclass_retention");
    // The world is let go before the home is removed.
    std::atexit([] { w = RetentionWorld{}; });
    if (!qxbench::registerContainerLibraries() || !qxbench::registerComponent("ArvDatabase") || !serveValueClasses())
      return;
    TUnknown* obj = nullptr;
    Monitor::TObjectContainer::Create(nullptr, &obj);
    ComPtr<IPrivateContainer> priv;
    obj->NondelegatingQueryInterface(IID_IPrivateContainer, priv.put_void());
    obj->NondelegatingRelease();
    if (FAILED(priv->InitContainer(nullptr, (home / "Retention").u16string().c_str(), 1, u"Retention"))) return;
    priv->QueryInterface(IID_IObjectContainer, w.c.put_void());
    OBJID root{}, archive{}, machine{}, point{}, param{};
    w.c->GetRootObject(&root);
    // The archive makes its SQLite database at its first property update.
    if (FAILED(w.c->CreateObject(&root, u"Archive", &CLSID_Archive, INVALID_GUID, &archive))) return;
    if (FAILED(w.c->CreateObject(&root, u"Pump", &CLSID_MachineNode, INVALID_GUID, &machine)) ||
        FAILED(w.c->CreateObject(&machine, u"Casing", &CLSID_PointNode, INVALID_GUID, &point)) ||
        FAILED(w.c->CreateObject(&point, u"Velocity", &CLSID_RetentionParam, INVALID_GUID, &param)))
      return;
    if (FAILED(w.c->OpenObject(&param, nullptr, IID_IDataStorage, w.storage.put_void(), 0)) ||
        FAILED(w.storage->QueryInterface(IID_ITrendWriteData, w.writer.put_void())))
      return;
    if (FAILED(CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_ALL, IID_IObjectSet, w.record.put_void())) ||
        FAILED(w.record->AddSchema(&CLSID_FloatScalar, &IID_IFloatScalar, &IID_IDbParamData)) ||
        FAILED(w.record->AddSchema(&CLSID_IntEnum, &IID_IIntEnum, &IID_IDbComment)))
      return;
    ComPtr<IFloatScalar> value;
    if (SUCCEEDED(w.record->GetMember(&IID_IDbParamData, IID_IFloatScalar, value.put_void()))) value->SetValue(4.5f);
    w.ok = true;
  });
  return w;
}

void BM_PutDataParameter(benchmark::State& state) {
  RetentionWorld& w = retentionWorld();
  if (!w.ok) return state.SkipWithError("no container");
  for (auto _ : state) {
    if (FAILED(w.storage->PutData(w.record.get(), 0))) return state.SkipWithError("PutData failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PutDataParameter);

void BM_TrendWriteDirect(benchmark::State& state) {
  RetentionWorld& w = retentionWorld();
  if (!w.ok) return state.SkipWithError("no container");
  for (auto _ : state) {
    if (FAILED(w.writer->WriteData(nullptr, w.record.get()))) return state.SkipWithError("WriteData failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrendWriteDirect);

}  // namespace
