// Loading a machine element model into the points grid page on the fake container and the
// recording editor fake: 1,000 two-channel points with five bands on each channel, against 100
// such points. Goal: a ratio of at most 12 (linear: no quadratic name or OBJID look-ups),
// printed as "ratio".
// BM_PointsGridStore: storing an element of 200 such points after renaming every point and band,
// against 20 such points. Goal: a ratio of at most 12 (no quadratic look-ups when deleting,
// renaming or renumbering), printed as "ratio".
#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <optional>
#include <string>

#include "benchsupport.h"
#include "pageviewersbench.h"
#include "hrcheck.h"
#include "pointsgrid.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "pointsgridform.h"
#include "qx/fakes/rigeditor.h"
#include "qx/oleauto.h"
#include "qx/ui/messagebox.h"
#include "qxclass/classids.h"
#include "qxdatcls/templates_model.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "TreeDesk/TreeDesk.h"

namespace {

// Builds a machine element tree in memory, lets a new grid page show or store it, and times that
// one step at two sizes ten times apart. PgModel fills the container, pgLoadSeconds clocks the
// show command, and pgStoreSeconds edits the grid's own objects before clocking the save. The load
// benchmark reuses its two models in each round, while the store benchmark builds a new one per
// call because saving works on changed names. In both, the page is created, initialised and bound
// before the clock starts, and unbound before it is released.
struct PgModel {
  qx::ComPtr<qx::fakes::FakeContainer> container = qx::fakes::FakeContainer::create();
  OBJID elem;

  // Gives the new object an empty template storage of its own and makes that storage the current
  // one. Later templ() calls therefore fill the object added last, so its templates must be made
  // before the next add().
  OBJID add(const OBJID& parent, const std::u16string& name, const CLSID& clsid) {
    const OBJID id = container->add(parent, name, clsid);
    auto s = qx::makeObject<qx::fakes::FakeTemplateStorage>();
    container->setInstance(id, static_cast<IDataStorage*>(s.get()));
    storage = s;
    return id;
  }
  template <class T>
  T* templ(const CLSID& clsid, REFIID iid) {
    return storage->make<T>(clsid, iid);
  }
  // Storage of the object added last, null until the first add(). The machine goes straight into
  // the container without one, so templ() must not be called before the model is added.
  qx::ComPtr<qx::fakes::FakeTemplateStorage> storage;

  explicit PgModel(int points) {
    container->allowMoves(true);
    const OBJID machine = container->add(container->root(), u"M", CLSID_MachineNode);
    const OBJID model = add(machine, u"Model", CLSID_MachineModelNode);
    templ<IModelTemplate>(CLSID_ModelTemplate, IID_IModelTemplate)->GetPtr()->data_source = 2;
    elem = add(model, u"E", CLSID_ElemModelNode);
    templ<IModelTemplate>(CLSID_ModelTemplate, IID_IModelTemplate)->GetPtr()->data_source = 2;
    for (int p = 0; p < points; ++p) {
      // Names count from 0 but point numbers from 1: p = 0 gives "P0" with number 1. Each pass
      // adds 17 objects: the point, then for each of two channels a point node, a wave, a band set
      // and five bands.
      const OBJID mp = add(elem, u"P" + std::u16string(QString::number(p).toStdU16String()), CLSID_MultiChanelPointNode);
      for (int ch = 0; ch < 2; ++ch) {
        const OBJID cp = add(mp, ch ? u"Y" : u"X", CLSID_PointNode);
        // Channel 0 is "X" with direction 15 and channel 1 is "Y" with direction 16. Both channels
        // of a point get the same point number below.
        templ<IPointTemplate>(CLSID_PointTemplate, IID_IPointTemplate)->GetPtr()->direction_type_id = 15 + ch;
        templ<IPtLinkTemplate>(CLSID_PtLinkTemplate, IID_IPtLinkTemplate)->GetPtr()->point_number = p + 1;
        const OBJID w = add(cp, u"Wave", CLSID_RetentionWave);
        templ<IWaveTemplate>(CLSID_WaveTemplate, IID_IWaveTemplate)->GetPtr()->samples = 8192;
        const OBJID set = add(w, u"Calculated bands", CLSID_CalcBandsSet);
        // Called only to put the template into the band set's storage; no field of it is changed.
        templ<ISpectrumTemplate>(CLSID_SpectrumTemplate, IID_ISpectrumTemplate);
        for (int b = 0; b < 5; ++b) {
          // b runs from 0 to 4, so each set holds "Band A" to "Band E". The same names come back
          // in every set, so a band's name is unique only within its own set.
          add(set, u"Band " + std::u16string(1, char16_t(u'A' + b)), CLSID_CalcBand);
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
  // The creation reference is held through obj, and page and eo are only other views of the same
  // object, so neither is released separately.
  CreateFrameworkObject<pageviewers::TPointsGrid>(nullptr, &obj);
  obj->Init();
  page = dynamic_cast<pageviewers::TPointsGrid*>(obj);
  auto* eo = static_cast<IEditObject*>(page);
  eo->BindToObject(m.container.get(), &m.elem, 0);
  const auto t0 = std::chrono::steady_clock::now();
  // Only this command lies between the two clock readings; making, binding and releasing the page
  // do not count towards the ratio.
  eo->Command(F_EO_SHOW);
  const auto t1 = std::chrono::steady_clock::now();
  // Unbinding comes first, while the page still exists; the release below gives up the creation
  // reference, after which page and eo must not be used.
  eo->UnbindFromObject();
  obj->NondelegatingRelease();
  return std::chrono::duration<double>(t1 - t0).count();
}

void BM_PointsGridLoad(benchmark::State& state) {
  qxbench::pageViewersSetUp("PageViewers_pointsgrid");
  // Nothing below refers to this object. It is declared ahead of the models, so it lives through
  // every round and is destroyed after them.
  qx::fakes::RigEditorClasses classes;
  PgModel small(100);
  PgModel large(1000);
  double s = 0, l = 0;
  for (auto _ : state) {
    s += pgLoadSeconds(small);
    l += pgLoadSeconds(large);
  }
  // A ratio of summed times, with 0 reported if nothing was measured. Ten times the points gives
  // about 10 for linear work and about 100 for quadratic work, so a limit of 12 leaves a little
  // room for noise.
  state.counters["ratio"] = s > 0 ? l / s : 0;
}
BENCHMARK(BM_PointsGridLoad)->Unit(benchmark::kMillisecond)->Iterations(2);

// Shows the element, renames every point and band as a user would, and times the store.
double pgStoreSeconds(int points) {
  // Built anew for each call, so every store starts from the original names and not from those
  // saved in the round before.
  PgModel m(points);
  TUnknown* obj = nullptr;
  CreateFrameworkObject<pageviewers::TPointsGrid>(nullptr, &obj);
  obj->Init();
  auto* page = dynamic_cast<pageviewers::TPointsGrid*>(obj);
  auto* eo = static_cast<IEditObject*>(page);
  eo->BindToObject(m.container.get(), &m.elem, 0);
  eo->Command(F_EO_SHOW);
  qx::ComPtr<IElementArray> elements;
  qx::ComPtr<IElement> element;
  qx::ComPtr<IPointArray> pts;
  page->GridForm()->get_grid()->GetElementsArray(elements.put());
  // The page is bound to a single element, so its points are taken from the first entry of the
  // grid.
  elements->GetAt(0, element.put());
  element->GetPoints(pts.put());
  LONG n = 0;
  pts->GetSize(&n);
  for (LONG i = 0; i < n; ++i) {
    qx::ComPtr<IPoint> p;
    pts->GetAt(i, p.put());
    // Numbered by position, so no two points of the element get the same new name. The band names
    // below restart at 0 for every point and repeat between points.
    const std::u16string name = u"Renamed " + std::u16string(QString::number(i).toStdU16String());
    p->put_Name(qx::Bstr(name.data(), static_cast<UINT>(name.size())).get());
    p->SetChanged(EN_TR_POINT_NAME);
    qx::ComPtr<IParameterArray> control;
    p->Control(control.put());
    LONG k = 0;
    control->GetSize(&k);
    for (LONG j = 0; j < k; ++j) {
      qx::ComPtr<IParameter> par;
      control->GetAt(j, par.put());
      const std::u16string band = u"Renamed band " + std::u16string(QString::number(j).toStdU16String());
      par->put_Name(qx::Bstr(band.data(), static_cast<UINT>(band.size())).get());
      par->SetChanged(0x2);
    }
  }
  // The edits above were made directly on the grid's objects, so the page's changed state is set
  // by hand, before the clock starts.
  page->Callback()->SetChanged(TRUE);
  const auto t0 = std::chrono::steady_clock::now();
  page->SaveData();
  const auto t1 = std::chrono::steady_clock::now();
  eo->UnbindFromObject();
  obj->NondelegatingRelease();
  return std::chrono::duration<double>(t1 - t0).count();
}

void BM_PointsGridStore(benchmark::State& state) {
  qxbench::pageViewersSetUp("PageViewers_pointsgrid");
  qx::fakes::RigEditorClasses classes;
  // Any question asked during the store is answered with yes, so no dialog can stop the run or add
  // waiting time.
  qx::ui::setMessageBoxAutoAnswer([](const qx::ui::MessageBoxOptions&) { return IDYES; });
  double s = 0, l = 0;
  for (auto _ : state) {
    s += pgStoreSeconds(20);
    l += pgStoreSeconds(200);
  }
  // The handler would outlast this function, so the yes answer is replaced by a plain OK for
  // whatever runs next in the process.
  qx::ui::setMessageBoxAutoAnswer([](const qx::ui::MessageBoxOptions&) { return IDOK; });
  state.counters["ratio"] = s > 0 ? l / s : 0;
}
BENCHMARK(BM_PointsGridStore)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
