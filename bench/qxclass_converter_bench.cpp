// The calculated spectrum: a new 8,192-sample waveform of a named trend handed to it as its
// waveform storage's data event (the calculation and the stored spectrum) against calculating the
// spectrum with WaveToSpectrum and storing it with a spectrum storage's PutData (x_direct):
// goal x_direct <= 2. Both store ordinary records (the benchmark's archive has no database of
// inspections), so the "ARCH" copy and the value row are not part of either side.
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

// Used for the template, the allocation and the fill loop alike, so the waveform's length matches
// what its storage is set up for.
constexpr size_t kSamples = 8192;
constexpr DWORD kNewData = 2;

// Keeps what both benchmarks need between runs. waveRecord is the shared input; waveView,
// spectrumView, spectrumRecord and spectrumStorage belong to the direct side, and converter with
// the wave storage to the event side. The direct side thus stores into a spectrum object separate
// from the calculated one.
struct ConverterWorld {
  ComPtr<IObjectContainer> c;
  ComPtr<IDataStorage> wave, spectrumStorage;
  ComPtr<ILocalEventHandler> converter;
  ComPtr<IZeltDict_WaveProp2> waveView;
  ComPtr<IZeltDict_SpectrumProp> spectrumView;
  ComPtr<IObjectSet> waveRecord, spectrumRecord;
  bool ok = false;
};

// Sets up once and hands out the same object on later calls. An early return from the lambda
// leaves ok false for the rest of the process, because std::call_once repeats a call only after an
// exception.
ConverterWorld& world() {
  static ConverterWorld w;
  static std::once_flag once;
  std::call_once(once, [] {
    auto fail = [](int step) { std::fprintf(stderr, "converter bench: set-up step %d failed\n", step); };
    const std::filesystem::path home = qxbench::benchHome("qxclass_converter");
    // The lambda can name w without a capture because w is static, and having no capture is what
    // lets it convert to the plain function pointer std::atexit takes.
    std::atexit([] { w = ConverterWorld{}; });
    if (!qxbench::registerCalculationLibraries(
            {&CLSID_FloatArray, &CLSID_IntScalar, &CLSID_IntArray, &CLSID_IntEnum, &CLSID_FloatScalar}))
      return fail(1);
    if (!qxbench::openPointStorage(home, u"Calc", CLSID_RetentionWave, u"Wave", w.c, w.wave)) return fail(2);
    if (!qxbench::setAnalysisMode(w.c.get())) return fail(3);
    OBJID root{}, refdata{}, machine{}, point{}, wave{}, spectrum{}, calc{};
    w.c->GetRootObject(&root);
    qx::ObjInfoHolder waves;
    if (FAILED(w.c->FindSubChildren(&root, &CLSID_RetentionWave, nullptr, 0, F_OBJINFO_OBJID, waves.get())) ||
        waves->nCount != 1)
      return fail(3);
    wave = waves->aObjectId[0];
    // Climbs two levels from the waveform, to its point and then to the machine above it. The
    // plain spectrum is created under the point, as a sibling of the waveform, whereas the
    // calculated one goes under the waveform itself.
    if (FAILED(w.c->GetParent(&wave, &point)) || FAILED(w.c->GetParent(&point, &machine)) ||
        FAILED(w.c->CreateObject(&root, u"Reference data", &CLSID_RefData, INVALID_GUID, &refdata)) ||
        FAILED(w.c->CreateObject(&point, u"Spectrum", &CLSID_RetentionSpectrum, INVALID_GUID, &spectrum)))
      return fail(4);
    // The waveform storage of 8,192 samples up to 1 kHz.
    ComPtr<IWaveTemplate> t;
    if (FAILED(w.wave->GetDataTemplate(IID_IWaveTemplate, t.put_void()))) return fail(5);
    // The template has to be stored through SetDataTemplate before the calculated spectrum is
    // created under this waveform and before waveView is fetched, so both come after the new
    // sample count and frequency.
    t->GetPtr()->samples = t->GetPtr()->samples_system = kSamples;
    t->GetPtr()->high_frequency_system = 1000.0f;
    t->SetChanged(0);
    if (FAILED(w.wave->SetDataTemplate(t.get()))) return fail(6);
    // The comma expression prints the HRESULT and then yields the void result of fail, so one
    // return statement leaves the lambda after both messages.
    if (HRESULT hr = w.c->CreateObject(&wave, u"Calculated", &CLSID_CalcSpectrum, INVALID_GUID, &calc); FAILED(hr))
      return std::fprintf(stderr, "converter bench: the calculated spectrum: 0x%08X\n", static_cast<unsigned>(hr)),
             fail(7);
    if (
        FAILED(w.c->OpenObject(&calc, nullptr, IID_ILocalEventHandler, w.converter.put_void(), 0)) ||
        FAILED(w.c->OpenObject(&spectrum, nullptr, IID_IDataStorage, w.spectrumStorage.put_void(), 0)))
      return fail(7);
    // The settings rows (a failed one is written again at the next update).
    for (const OBJID* id : {&machine, &point, &wave, &spectrum, &calc}) {
      ComPtr<IUnknownContainerObject> o;
      if (FAILED(w.c->OpenObject(id, nullptr, IID_IUnknownContainerObject, o.put_void(), 0))) return fail(8);
      o->UpdateProp();
    }
    if (FAILED(w.wave->GetDataTemplate(IID_IZeltDict_WaveProp2, w.waveView.put_void())) ||
        FAILED(w.spectrumStorage->GetDataTemplate(IID_IZeltDict_SpectrumProp, w.spectrumView.put_void())))
      return fail(9);
    const LONG inspection = -1;

    // Each entry pairs a class with its interface and a second identifier, by which GetMember and
    // AssignTo address the member later. Entries with nullptr have no such second identifier.
    w.waveRecord = qxbench::recordOf({{&CLSID_FloatArray, {&IID_IFloatArray, &IID_IDbWaveData}},
                                      {&CLSID_IntScalar, {&IID_IIntScalar, &IID_IDbDataValidity}},
                                      {&CLSID_IntArray, {&IID_IIntArray, nullptr}},
                                      {&CLSID_SyncArray, {&IID_ISyncArray, nullptr}},
                                      {&CLSID_IntEnum, {&IID_IIntEnum, &IID_IDbComment}}});
    w.spectrumRecord = qxbench::recordOf({{&CLSID_FloatArray, {&IID_IFloatArray, &IID_IDbSpectrumData}},
                                          {&CLSID_IntScalar, {&IID_IIntScalar, &IID_IDbDataValidity}},
                                          {&CLSID_IntEnum, {&IID_IIntEnum, &IID_IDbComment}}});
    ComPtr<IFloatArray> samples;
    // The null checks stand first because the calls after them dereference the records. Only the
    // waveform's array is allocated and filled; the spectrum record receives its array from
    // WaveToSpectrum on each pass.
    if (!w.waveRecord || !w.spectrumRecord ||
        FAILED(w.waveRecord->GetMember(&IID_IDbWaveData, IID_IFloatArray, samples.put_void())) ||
        FAILED(samples->Alloc(kSamples)) || !qxbench::setRouteAttributes(w.waveRecord.get(), inspection) ||
        !qxbench::setRouteAttributes(w.spectrumRecord.get(), inspection))
      return fail(11);
    // A sine advancing 0.05 rad per sample has a period of about 125.7 samples, so 8,192 samples
    // hold about 65.2 cycles, not a whole number. The sine is computed in double and narrowed only
    // when stored.
    for (size_t i = 0; i < kSamples; ++i) samples->Ary()[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    w.ok = true;
  });
  return w;
}

// Written by the direct benchmark and read by BM_CalculatedSpectrum; 0 means that no direct figure
// exists yet.
double g_directNs = 0;

void BM_WaveToSpectrumAndPutData(benchmark::State& state) {
  ConverterWorld& w = world();
  if (!w.ok) return state.SkipWithError("no container");
  ComPtr<IFloatArray> samples;
  // The samples are looked up once, before the clock starts, so the loop times the calculation and
  // the storing but not this lookup.
  w.waveRecord->GetMember(&IID_IDbWaveData, IID_IFloatArray, samples.put_void());
  const auto start = Clock::now();
  for (auto _ : state) {
    // Declared inside the loop, so each pass starts with an empty pointer and drops its own
    // reference to the result at the end.
    ComPtr<IFloatArray> spectrum;
    // The line count is put back to 0 before each calculation, so every pass starts from the same
    // setting whatever the previous one left in the view.
    if (FAILED(w.spectrumView->put_Lines(0)) ||
        FAILED(qxclass::math::WaveToSpectrum(samples.get(), w.waveView.get(), w.spectrumView.get(), spectrum.put(), 1,
                                             nullptr)) ||
        FAILED(w.spectrumRecord->AssignTo(&IID_IDbSpectrumData, spectrum.get())) ||
        FAILED(w.spectrumStorage->PutData(w.spectrumRecord.get(), 0)))
      return state.SkipWithError("calculation or PutData failed");
  }
  // Reached only when the loop ran to its end; a failed pass returns earlier and leaves the
  // previous figure in place.
  g_directNs = qxbench::nsPer(start, state);
}
// Has to stay above the registration of BM_CalculatedSpectrum, which divides by the time measured
// here.
BENCHMARK(BM_WaveToSpectrumAndPutData);

void BM_CalculatedSpectrum(benchmark::State& state) {
  ConverterWorld& w = world();
  if (!w.ok) return state.SkipWithError("no container");
  const auto start = Clock::now();
  for (auto _ : state) {
    // The handler is called directly with the waveform storage as the source and the same record
    // on each pass, so the loop measures the handler's work and not the delivery of an event. A
    // result other than S_OK stops the run.
    if (w.converter->EvDataChanged(w.wave.get(), kNewData, w.waveRecord.get()) != S_OK)
      return state.SkipWithError("the data event failed");
  }
  // If the direct side took 400,000 ns and the event takes 600,000 ns, x_direct is 1.5; the
  // counter is absent when the direct benchmark did not complete.
  if (g_directNs > 0) state.counters["x_direct"] = qxbench::nsPer(start, state) / g_directNs;
}
BENCHMARK(BM_CalculatedSpectrum);

}  // namespace
