// The calculated band: a new 3,200-line spectrum of a named trend handed to a type-1 band as its
// spectrum storage's data event (the band value and its storing) against CalculateSpectrumBand on
// the same spectrum and a parameter storage's PutData of the value (x_direct): goal x_direct <= 2.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltDict_DomainObjects/wave.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "benchsupport.h"
#include "mathlib/mathlib.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/objref.h"
#include "qxbasecf/trendstorage.h"
#include "ZeltDict_DomainObjects/common.h"
#include "qxclass/qxclass.h"
#include "qxclass/retention.h"
#include "qxcont/contsvc.h"
#include "qxcont/guids.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/bulkvalues.h"
#include "qxdbobj/qxdbobj.h"
#include "calcbench.h"
#include "retentionbench.h"

using qx::ComPtr;
using Clock = std::chrono::steady_clock;

namespace {

// Sets both the template's line count and the length of the value array, so the storage's settings
// and the record handed to it agree.
constexpr ULONG kLines = 3200;
constexpr DWORD kNewData = 2;

// Holds the container and the pieces the benchmarks reuse, so that set-up cost stays outside the
// timed loops. spectrumRecord is the input of both sides, while param, paramRecord and
// spectrumView serve the direct side. Until ok is true the other members may be only partly
// filled.
struct BandWorld {
  ComPtr<IObjectContainer> c;
  ComPtr<IDataStorage> spectrum, param;
  ComPtr<ILocalEventHandler> band;
  ComPtr<IZeltDict_SpectrumProp> spectrumView;
  ComPtr<IObjectSet> spectrumRecord, paramRecord;
  bool ok = false;
};

// Builds the world on the first call and returns the same object afterwards. A failed step prints
// its number and returns normally from the lambda, which std::call_once counts as done, so the
// set-up is not tried again and both benchmarks skip themselves because ok is still false.
BandWorld& world() {
  static BandWorld w;
  static std::once_flag once;
  std::call_once(once, [] {
    auto fail = [](int step) { std::fprintf(stderr, "band bench: set-up step %d failed\n", step); };
    const std::filesystem::path home = qxbench::benchHome("qxclass_calcband");
    // w was constructed before this handler is registered, so at exit the handler runs first and
    // w's own destructor then finds empty pointers.
    std::atexit([] { w = BandWorld{}; });
    if (!qxbench::registerCalculationLibraries(
            {&CLSID_FloatArray, &CLSID_IntScalar, &CLSID_IntArray, &CLSID_IntEnum, &CLSID_FloatScalar}))
      return fail(1);
    if (!qxbench::openPointStorage(home, u"Band", CLSID_RetentionSpectrum, u"Spectrum", w.c, w.spectrum)) return fail(2);
    if (!qxbench::setAnalysisMode(w.c.get())) return fail(3);
    OBJID root{}, refdata{}, point{}, spectrum{}, band{}, param{};
    w.c->GetRootObject(&root);
    qx::ObjInfoHolder found;
    // Exactly one match is required, which makes index 0 below valid. The count is read only after
    // the call has succeeded, since || stops at the first true operand.
    if (FAILED(w.c->FindSubChildren(&root, &CLSID_RetentionSpectrum, nullptr, 0, F_OBJINFO_OBJID, found.get())) ||
        found->nCount != 1)
      return fail(4);
    spectrum = found->aObjectId[0];
    if (FAILED(w.c->GetParent(&spectrum, &point)) ||
        FAILED(w.c->CreateObject(&root, u"Reference data", &CLSID_RefData, INVALID_GUID, &refdata)) ||
        FAILED(w.c->CreateObject(&point, u"Value", &CLSID_RetentionParam, INVALID_GUID, &param)))
      return fail(5);
    ComPtr<ISpectrumTemplate> t;
    if (FAILED(w.spectrum->GetDataTemplate(IID_ISpectrumTemplate, t.put_void()))) return fail(6);
    // 3,200 lines from 0 to 1000 give a spacing of 0.3125 per line. The plain and the _system
    // fields get equal values, and SetDataTemplate below hands them back to the storage.
    t->GetPtr()->lines = t->GetPtr()->lines_system = kLines;
    t->GetPtr()->high_frequency = t->GetPtr()->high_frequency_system = 1000.0f;
    t->GetPtr()->low_frequency = t->GetPtr()->low_frequency_system = 0.0f;
    t->SetChanged(0);
    if (FAILED(w.spectrum->SetDataTemplate(t.get()))) return fail(7);
    if (FAILED(w.c->CreateObject(&spectrum, u"Band", &CLSID_CalcBand, INVALID_GUID, &band)) ||
        FAILED(w.c->OpenObject(&band, nullptr, IID_ILocalEventHandler, w.band.put_void(), 0)) ||
        FAILED(w.c->OpenObject(&param, nullptr, IID_IDataStorage, w.param.put_void(), 0)))
      return fail(8);
    // Parents come before their children: the point, then the spectrum and the parameter under it,
    // then the band under the spectrum.
    for (const OBJID* id : {&point, &spectrum, &param, &band}) {
      ComPtr<IUnknownContainerObject> o;
      if (FAILED(w.c->OpenObject(id, nullptr, IID_IUnknownContainerObject, o.put_void(), 0))) return fail(9);
      o->UpdateProp();
    }
    if (FAILED(w.spectrum->GetDataTemplate(IID_IZeltDict_SpectrumProp, w.spectrumView.put_void()))) return fail(10);
    w.spectrumRecord = qxbench::recordOf({{&CLSID_FloatArray, {&IID_IFloatArray, &IID_IDbSpectrumData}},
                                          {&CLSID_IntScalar, {&IID_IIntScalar, &IID_IDbDataValidity}},
                                          {&CLSID_IntEnum, {&IID_IIntEnum, &IID_IDbComment}}});
    w.paramRecord = qxbench::recordOf({{&CLSID_FloatScalar, {&IID_IFloatScalar, &IID_IDbParamData}},
                                       {&CLSID_IntScalar, {&IID_IIntScalar, &IID_IDbDataValidity}},
                                       {&CLSID_IntEnum, {&IID_IIntEnum, &IID_IDbComment}}});
    ComPtr<IFloatArray> lines;
    // The order matters: null records are caught before they are dereferenced, and Alloc must
    // succeed before the loop below writes kLines elements. paramRecord gets no value here, since
    // the direct loop assigns one on each pass.
    if (!w.spectrumRecord || !w.paramRecord ||
        FAILED(w.spectrumRecord->GetMember(&IID_IDbSpectrumData, IID_IFloatArray, lines.put_void())) ||
        FAILED(lines->Alloc(kLines)) || !qxbench::setRouteAttributes(w.spectrumRecord.get(), -1) ||
        !qxbench::setRouteAttributes(w.paramRecord.get(), -1))
      return fail(11);
    // The values repeat from 1 to 13: i = 12 gives 13 and i = 13 gives 1 again, so no line is
    // zero.
    for (ULONG i = 0; i < kLines; ++i) lines->Ary()[i] = 1.0f + static_cast<float>(i % 13);
    w.ok = true;
  });
  return w;
}

// Carries the direct side's time over to BM_CalculatedBand. It stays 0 when no direct run has
// completed, for example when a filter leaves that benchmark out.
double g_directNs = 0;

void BM_CalculateSpectrumBandAndPutData(benchmark::State& state) {
  BandWorld& w = world();
  if (!w.ok) return state.SkipWithError("no container");
  ComPtr<IFloatArray> lines;
  w.spectrumRecord->GetMember(&IID_IDbSpectrumData, IID_IFloatArray, lines.put_void());
  const auto start = Clock::now();
  for (auto _ : state) {
    ComPtr<IFloatScalar> value;
    if (FAILED(w.spectrumView->put_Lines(static_cast<LONG>(lines->GetCount()))) ||
        FAILED(qxclass::math::CalculateSpectrumBand(lines.get(), w.spectrumView.get(), 1000.0f, 10.0f, value.put())) ||
        FAILED(w.paramRecord->AssignTo(&IID_IDbParamData, value.get())) ||
        FAILED(w.param->PutData(w.paramRecord.get(), 0)))
      return state.SkipWithError("calculation or PutData failed");
  }
  // The library may call this function several times with growing iteration counts, so the last
  // completed run overwrites the earlier figures.
  g_directNs = qxbench::nsPer(start, state);
}
// Must be registered ahead of BM_CalculatedBand: benchmarks run in registration order by default,
// and the ratio needs this result first.
BENCHMARK(BM_CalculateSpectrumBandAndPutData);

void BM_CalculatedBand(benchmark::State& state) {
  BandWorld& w = world();
  if (!w.ok) return state.SkipWithError("no container");
  const auto start = Clock::now();
  for (auto _ : state) {
    // Compared with S_OK instead of tested with FAILED, so another success code such as S_FALSE
    // also ends the run and is not timed as a stored value.
    if (w.band->EvDataChanged(w.spectrum.get(), kNewData, w.spectrumRecord.get()) != S_OK)
      return state.SkipWithError("the data event failed");
  }
  // With 50,000 ns for the direct side and 75,000 ns here the counter reads 1.5. Without a direct
  // figure it is left out, which also avoids a division by zero.
  if (g_directNs > 0) state.counters["x_direct"] = qxbench::nsPer(start, state) / g_directNs;
}
BENCHMARK(BM_CalculatedBand);

}  // namespace
