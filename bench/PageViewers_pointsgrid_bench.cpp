// Loading a machine element model into the points grid page on the fake container and the
// recording editor fake: 1,000 two-channel points with five bands on each channel, against 100
// such points. Goal: a ratio of at most 12 (linear: no quadratic name or OBJID look-ups),
// printed as "ratio".
#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "benchsupport.h"
#include "hrcheck.h"
#include "pointsgrid.h"
#include "qx/fakes/container.h"
#include "qx/fakes/rigeditor.h"
#include "qx/ui/messagebox.h"
#include "qxclass/classids.h"
#include "qxdatcls/templates_model.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "TreeDesk/TreeDesk.h"

namespace {

class PgBenchStorage final : public qx::ComObject<PgBenchStorage, IDataStorage> {
 public:
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto it = templates.find(riid);
    return it == templates.end() ? E_NOINTERFACE : it->second->QueryInterface(riid, ppv);
  }
  HRESULT SetDataTemplate(IUnknown*) override { return S_OK; }
  std::map<GUID, qx::ComPtr<IUnknown>> templates;
};

void pgSetUp() {
  static bool done = [] {
    qxbench::benchHome("PageViewers_pointsgrid");
    qxbench::offscreenApp<QApplication>("PageViewers_pointsgrid_bench");
    qxbench::registerComponent("ZeltValueObjects");
    qxbench::registerComponent("qxdatcls");
    pageviewers::SetHrCheckPolicy([](const std::u16string&) { return pageviewers::HrDecision::GoOn; });
    pageviewers::SetHrCheckLog([](const std::u16string&) {});
    qx::ui::setMessageBoxAutoAnswer([](const qx::ui::MessageBoxOptions&) { return IDOK; });
    return true;
  }();
  (void)done;
}

struct PgModel {
  qx::ComPtr<qx::fakes::FakeContainer> container = qx::fakes::FakeContainer::create();
  OBJID elem;

  OBJID add(const OBJID& parent, const std::u16string& name, const CLSID& clsid) {
    const OBJID id = container->add(parent, name, clsid);
    auto s = qx::makeObject<PgBenchStorage>();
    container->setInstance(id, static_cast<IDataStorage*>(s.get()));
    storage = s;
    return id;
  }
  template <class T>
  T* templ(const CLSID& clsid, REFIID iid) {
    qx::ComPtr<T> t;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, t.put_void());
    storage->templates[iid] = qx::ComPtr<IUnknown>(static_cast<IUnknown*>(t.get()));
    return t.get();
  }
  qx::ComPtr<PgBenchStorage> storage;

  explicit PgModel(int points) {
    const OBJID machine = container->add(container->root(), u"M", CLSID_MachineNode);
    const OBJID model = add(machine, u"Model", CLSID_MachineModelNode);
    templ<IModelTemplate>(CLSID_ModelTemplate, IID_IModelTemplate)->GetPtr()->data_source = 2;
    elem = add(model, u"E", CLSID_ElemModelNode);
    templ<IModelTemplate>(CLSID_ModelTemplate, IID_IModelTemplate)->GetPtr()->data_source = 2;
    for (int p = 0; p < points; ++p) {
      const OBJID mp = add(elem, u"P" + std::u16string(QString::number(p).toStdU16String()), CLSID_MultiChanelPointNode);
      for (int ch = 0; ch < 2; ++ch) {
        const OBJID cp = add(mp, ch ? u"Y" : u"X", CLSID_PointNode);
        templ<IPointTemplate>(CLSID_PointTemplate, IID_IPointTemplate)->GetPtr()->direction_type_id = 15 + ch;
        templ<IPtLinkTemplate>(CLSID_PtLinkTemplate, IID_IPtLinkTemplate)->GetPtr()->point_number = p + 1;
        const OBJID w = add(cp, u"Wave", CLSID_RetentionWave);
        templ<IWaveTemplate>(CLSID_WaveTemplate, IID_IWaveTemplate)->GetPtr()->samples = 8192;
        for (int b = 0; b < 5; ++b) {
          add(w, u"Band " + std::u16string(1, char16_t(u'A' + b)), CLSID_CalcBand);
          auto* t = templ<IParamTemplate>(CLSID_ParamTemplate, IID_IParamTemplate);
          t->GetPtr()->band_type_id = 2;
          t->SetBandCentralFrequency(u"$2*N1");
        }
      }
    }
  }
};

double pgLoadSeconds(PgModel& m) {
  pageviewers::TPointsGrid* page = nullptr;
  TUnknown* obj = nullptr;
  CreateFrameworkObject<pageviewers::TPointsGrid>(nullptr, &obj);
  obj->Init();
  page = dynamic_cast<pageviewers::TPointsGrid*>(obj);
  auto* eo = static_cast<IEditObject*>(page);
  eo->BindToObject(m.container.get(), &m.elem, 0);
  const auto t0 = std::chrono::steady_clock::now();
  eo->Command(F_EO_SHOW);
  const auto t1 = std::chrono::steady_clock::now();
  eo->UnbindFromObject();
  obj->NondelegatingRelease();
  return std::chrono::duration<double>(t1 - t0).count();
}

void BM_PointsGridLoad(benchmark::State& state) {
  pgSetUp();
  qx::fakes::RigEditorClasses classes;
  PgModel small(100);
  PgModel large(1000);
  double s = 0, l = 0;
  for (auto _ : state) {
    s += pgLoadSeconds(small);
    l += pgLoadSeconds(large);
  }
  state.counters["ratio"] = s > 0 ? l / s : 0;
}
BENCHMARK(BM_PointsGridLoad)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
