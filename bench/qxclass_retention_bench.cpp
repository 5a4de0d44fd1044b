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
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/trendstorage.h"
#include "qxclass/qxclass.h"
#include "qxcont/guids.h"
#include "qxcont/objcont.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdbobj/qxdbobj.h"
#include "retentionbench.h"

using qx::ComPtr;

namespace {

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
    if (!qxbench::registerContainerLibraries() || !qxbench::registerComponent("ArvDatabase") ||
        !qxbench::serveValueClasses({&CLSID_FloatScalar, &CLSID_IntEnum}))
      return;
    if (!qxbench::openPointStorage(home, u"Retention", CLSID_RetentionParam, u"Velocity", w.c, w.storage) ||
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
