// The online device property page.
//
// BM_PropPageLoad: the first load of the page (F_EO_SHOW) for a DRK-411 of a machine with 2,000
// points of a fake container (waveforms, spectra and Hz parameters in turn), against the container
// calls the load cannot do without, made directly in the same run: the search for the machine's
// points and one template read per point (OpenObject as IDataStorage, GetDataTemplate of its
// IPointTemplate). Goal: a ratio of at most 3, printed as "ratio".
#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <memory>
#include <string>

#include "SurveyGather/onlinedevice.h"
#include "benchsupport.h"
#include "connectviewer.h"
#include "propeditor.h"
#include "qx/comobject.h"
#include "qx/fakes/onlinedevice.h"
#include "qx/resource.h"
#include "qxclass/classids.h"
#include "qxcont/records.h"
#include "qxdatcls/templates_point.h"
#include "qxeditctl/qxeditctl.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point t0, Clock::time_point t1) { return std::chrono::duration<double>(t1 - t0).count(); }

// Runs its body once per process: after the first call qApp is set and the rest is skipped. It has
// to come before any Plant, whose monitor creates a registered class.
void ensureApplication() {
  if (qApp) return;
  qxbench::benchHome("SurveyGatherView");
  qxbench::offscreenApp<QApplication>("SurveyGatherView_bench");
  qxbench::registerContainerLibraries();
  for (const char* c : {"SurveyGatherDO", "ZeltDict_HandBooks"}) qxbench::registerComponent(c);
  qx::setResourceLanguage(1033);
}

// The monitor object: its rates and its storage with the template.
class BenchMonitor final : public qx::ComObject<BenchMonitor, ICollectorOnLineDevice, IDataStorage> {
 public:
  // Plant's constructor and GetDataTemplate use templ without a null test, so the template class
  // must be creatable by now.
  BenchMonitor() {
    CoCreateInstance(CLSID_OnLineDeviceTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IOnLineDeviceTemplate,
                     templ.put_void());
  }
  HRESULT NoOperation() override { return S_OK; }
  HRESULT getBusinessObject(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetCfgByDeviceCannels(REFIID, void**) override { return E_NOTIMPL; }
  // Offers a single rate. The list is handed out with its reference, which the caller must
  // release; on failure *list is left untouched.
  HRESULT getEnumBaudRates(IEnumArray** list) override {
    qx::ComPtr<IEnumArray> a;
    HRESULT hr = CoCreateInstance(CLSID_EnumArray, nullptr, CLSCTX_INPROC_SERVER, IID_IEnumArray, a.put_void());
    if (FAILED(hr)) return hr;
    std::u16string text = u"115200";
    a->Add(115200, reinterpret_cast<LPWSTR>(text.data()));
    *list = a.detach();
    return S_OK;
  }
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  // Hands out the one shared template, so the page reads exactly what Plant wrote into it.
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override { return templ->QueryInterface(riid, ppv); }
  HRESULT SetDataTemplate(IUnknown*) override { return S_OK; }
  qx::ComPtr<IOnLineDeviceTemplate> templ;
};

// Member order matters: plant is built from container.get(), so container must be declared before
// it.
struct Plant {
  qx::ComPtr<qx::fakes::FakeContainer> container = qx::fakes::FakeContainer::create();
  qx::ComPtr<qx::fakes::FakeRefData> refData = qx::fakes::FakeRefData::create();
  std::unique_ptr<qx::fakes::FakePlant> plant = std::make_unique<qx::fakes::FakePlant>(container.get());
  qx::ComPtr<BenchMonitor> monitor = qx::makeObject<BenchMonitor>();
  OBJID machine{}, device{};

  explicit Plant(int points) {
    container->setGlobal(CLSID_RefData, refData.get());
    machine = container->add(container->root(), u"M", CLSID_MachineNode);
    const CLSID kinds[] = {CLSID_RetentionWave, CLSID_RetentionSpectrum, CLSID_RetentionParam};
    // Keeps the first point of each kind: p = 0 a waveform, 1 a spectrum, 2 a parameter. With
    // 2,000 points the kinds come to 667, 667 and 666.
    OBJID first[3]{};
    for (int p = 0; p < points; ++p) {
      const OBJID id = plant->point(machine, (u"P" + QString::number(p).toStdU16String()).c_str(), p + 1, kinds[p % 3]);
      if (p < 3) first[p] = id;
    }
    device = container->add(machine, u"DRK-411", CLSID_CollectorDRK411);
    IOnLineDeviceTemplate* t = monitor->templ.get();
    t->SetDeviceTypeID(7);
    t->SetVibroCount(16);
    t->SetTachoCount(3);
    t->SetParamsCount(6);
    // Channel 0 of each sort gets a real point, the first waveform for vibration and the first
    // parameter for tacho.
    t->GetVibroChannels()[0] = first[0];
    t->GetTachoChannels()[0] = first[2];
    // The cast picks one interface branch, because the monitor reaches IUnknown through two.
    container->setInstance(device, static_cast<ICollectorOnLineDevice*>(monitor.get()));
  }
};

// Builds a new page for each call, so every round times a first load. Creating, binding, unbinding
// and releasing stay outside the two clock readings.
double pageLoadSeconds(Plant& m) {
  const auto table = surveygatherview::classTable();
  TUnknown* obj = nullptr;
  table[0].pfnCreate(nullptr, &obj);
  obj->Init();
  // Unchecked cast: entry 0 of the class table must remain this editor.
  auto* page = static_cast<surveygatherview::TOnLineDevicePropEditor*>(obj);
  page->BindToObject(m.container.get(), &m.device, 0);
  const auto t0 = Clock::now();
  page->Command(F_EO_SHOW);
  const auto t1 = Clock::now();
  // A load that found too few points would look fast, so it ends the run instead of giving a
  // flattering ratio.
  if (page->Points().size() < 2000) std::abort();
  page->UnbindFromObject();
  obj->NondelegatingRelease();
  return seconds(t0, t1);
}

// The reference uses the same container and machine as the page load. Releasing each point's
// storage and template falls inside the measured time, as both go out of scope in the loop.
double directCallsSeconds(Plant& m) {
  const auto t0 = Clock::now();
  qx::ObjInfoHolder found;
  m.container->FindSubChildren(&m.machine, &CLSID_PointNode, nullptr, 0, F_OBJINFO_OBJID, found.get());
  size_t read = 0;
  for (DWORD i = 0; i < found.get()->nCount; ++i) {
    qx::ComPtr<IDataStorage> storage;
    qx::ComPtr<IPointTemplate> point;
    if (SUCCEEDED(m.container->OpenObject(&found.get()->aObjectId[i], nullptr, IID_IDataStorage, storage.put_void(), 0)) &&
        storage && SUCCEEDED(storage->GetDataTemplate(IID_IPointTemplate, point.put_void())) && point)
      ++read;
  }
  const auto t1 = Clock::now();
  // This limit and the one in pageLoadSeconds must follow the point count given to Plant in
  // BM_PropPageLoad.
  if (read < 2000) std::abort();
  return seconds(t0, t1);
}

// Both sides run in every round, so a change in machine load touches both. The time the library
// reports covers the whole round, page setup and direct calls included; only the counter separates
// them.
void BM_PropPageLoad(benchmark::State& state) {
  ensureApplication();
  Plant plant(2000);
  double page = 0, direct = 0;
  for (auto _ : state) {
    page += pageLoadSeconds(plant);
    direct += directCallsSeconds(plant);
  }
  // A ratio of sums, not a mean of ratios: 30 ms of page loads over 12 ms of direct calls gives
  // 2.5.
  state.counters["ratio"] = direct > 0 ? page / direct : 0;
}
BENCHMARK(BM_PropPageLoad)->Unit(benchmark::kMillisecond)->MinTime(0.2);

}  // namespace
