// The formula editor control, offscreen, over stand-ins of the editable objects.
//
// BM_Initialize: Initialize (model and grid) with 2,000 parameters of 5 variables against the same
// with 1,000 in the same run. Goal: a ratio of at most 2.5, printed as "ratio".
//
// BM_LevelCommit: a W+ level committed into the current cell among 1,000 parameters against the
// same among 10 in the same run. Goal: a ratio of at most 2, printed as "ratio".
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include <chrono>
#include <memory>
#include <string>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "benchsite.h"
#include "benchsupport.h"
#include "control.h"
#include "objects.h"
#include "qx/comobject.h"
#include "qx/fakes/formulaedit.h"
#include "qx/server.h"
#include "qx/text.h"
#include "qxcontrol/qxcontrol.h"

namespace {

using Clock = std::chrono::steady_clock;
using formulas::CCalcObjectsXMgr;

double seconds(Clock::time_point t0, Clock::time_point t1) { return std::chrono::duration<double>(t1 - t0).count(); }

// benchHome comes before the application is made; later calls return the same application.
QApplication& app() {
  qxbench::benchHome("FormulaObjectsX");
  return qxbench::offscreenApp<QApplication>("FormulaObjectsXControl_bench");
}

// Registers what the editors need to create their objects. The module is static because the
// registered factory comes from it and is used until the program ends.
struct Classes {
  qx::fakes::FormulaEditClasses classes;
  DWORD cookie = 0;
  Classes() {
    static qx::ServerModule module(zvo::serverClasses(), zvo::serverInfo());
    qx::ComPtr<IUnknown> factory;
    module.getClassObject(CLSID_ObjectRefArray, IID_IUnknown, factory.put_void());
    CoRegisterClassObject(CLSID_ObjectRefArray, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  }
};
// Built on first use and then shared, so the classes are registered once however many editors
// exist.
Classes& classes() {
  static Classes c;
  return c;
}

qx::ComPtr<IZeltCommon_ObjectRefArray2> newArray() {
  qx::ComPtr<IZeltCommon_ObjectRefArray2> a;
  CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltCommon_ObjectRefArray2,
                   a.put_void());
  return a;
}

// n parameters of `vars` variables and a control in place over them.
struct Editor {
  // Members are initialised in the order of declaration; below params, this would come too late
  // for the CoCreateInstance in newArray.
  Classes& registered = classes();  // before the arrays below
  qx::ComPtr<IZeltCommon_ObjectRefArray2> params = newArray();
  qx::ComPtr<qx::fakes::FakeUnitTypeGroups> units = qx::makeObject<qx::fakes::FakeUnitTypeGroups>();
  qx::ComPtr<qx::fakes::FakeSelectorNode> root = qx::makeObject<qx::fakes::FakeSelectorNode>();
  std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
  qx::ComPtr<IOleObject> ole;
  qx::ComPtr<IFormulaObjectsX_Mgr> mgr;
  qx::ComPtr<qxbench::HostSite> site;

  Editor(int n, int vars) {
    units->groups = {{1, u"Relative", {{326, u"%"}}}};
    for (int i = 0; i < n; ++i) {
      auto p = qx::makeObject<qx::fakes::FakeEditParam>();
      p->objid = qx::fakes::objidOf(100 + static_cast<uint32_t>(i));
      p->name.value = u"P" + qx::toUtf16(std::to_string(i));
      p->unit.value = 326;
      p->formula.value = u"Result = v0";
      // The tree gets the same object id and name as the parameter, so that the two can be
      // matched.
      root->add(p->objid, p->name.value);
      // With vars at 0 the parameter keeps its variables unset instead of getting an empty array.
      if (vars) {
        auto a = newArray();
        for (int j = 0; j < vars; ++j) {
          auto v = qx::makeObject<qx::fakes::FakeEditVariable>();
          v->name.value = u"v" + qx::toUtf16(std::to_string(j));
          v->type.value = 1;
          a->Add(static_cast<IFormulaObjectsEdit_Variable*>(v.get()));
        }
        p->variables.value = qx::ComPtr<IUnknown>(static_cast<IZeltCommon_ObjectRefArray*>(a.get()));
      }
      params->Add(static_cast<IFormulaObjectsEdit_Param*>(p.get()));
    }
    host->resize(900, 600);
    CCalcObjectsXMgr::create(nullptr, IID_IOleObject, ole.put_void());
    ole->QueryInterface(IID_IFormulaObjectsX_Mgr, mgr.put_void());
    site = qx::makeObject<qxbench::HostSite>(host.get());
    // The site must be set before DoVerb, as in-place activation asks the site for its window.
    ole->SetClientSite(site.get());
    RECT r{0, 0, 900, 600};
    ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, &r);
  }
  // Finalize comes before Close, while the control is still in place. After initOnce it is a
  // repeated call, so Finalize has to bear being called twice.
  ~Editor() {
    mgr->Finalize();
    ole->Close(OLECLOSE_NOSAVE);
  }
  HRESULT init() {
    return mgr->Initialize(1, params.get(), static_cast<IFormulaObjectsEdit_UnitTypeGroups*>(units.get()),
                           static_cast<ISelectorTreeNode*>(root.get()), nullptr, 0, 1033);
  }
  // The downcast holds because mgr was queried from an object made by CCalcObjectsXMgr::create.
  CCalcObjectsXMgr* control() const { return static_cast<CCalcObjectsXMgr*>(mgr.get()); }
};

// Only Initialize is timed. Finalize follows outside the timing, so the next pass starts from an
// emptied control. A failure is just printed, and its time still counts.
double initOnce(Editor& e) {
  const auto t0 = Clock::now();
  const HRESULT hr = e.init();
  const auto t1 = Clock::now();
  if (hr != S_OK) std::fprintf(stderr, "Initialize failed: 0x%x\n", static_cast<unsigned>(hr));
  e.mgr->Finalize();
  return seconds(t0, t1);
}

// Small and large take turns within each iteration, so a change in machine load touches both sums
// about equally.
void BM_Initialize(benchmark::State& state) {
  app();
  Editor small(1000, 5), large(2000, 5);
  double a = 0, b = 0;
  for (auto _ : state) {
    a += initOnce(small);
    b += initOnce(large);
  }
  state.counters["ratio"] = b / a;
}

// The value runs from 10 to 59 and starts again: i = 49 gives 59, i = 50 gives 10. Two commits in
// a row thus never carry the same text, and each has something to change.
double commitOnce(Editor& e, int i) {
  formulas::CFormulaGrid* g = e.control()->Grid();
  const auto t0 = Clock::now();
  g->CommitCellText(QString::number(10 + (i % 50)));
  const auto t1 = Clock::now();
  return seconds(t0, t1);
}

void BM_LevelCommit(benchmark::State& state) {
  app();
  Editor small(10, 1), large(1000, 1);
  small.init();
  large.init();
  for (Editor* e : {&small, &large}) {
    formulas::CFormulaGrid* g = e->control()->Grid();
    // The group is opened first, so that its parameters have rows to select.
    g->SetGroupCollapsed(0, false);
    // The middle parameter's W+ cell.
    const int row = g->RowAt(1).valid() ? 1 + (e->control()->Model().GetParamCount() / 2) : 1;
    // Row 1 + count / 2 is row 6 for 10 parameters and row 501 for 1,000. The cell is set once,
    // before the timing, because CommitCellText takes no position and writes to the current cell.
    g->setCurrentCell(row, formulas::kColWarningHigh);
  }
  double a = 0, b = 0;
  int i = 0;
  for (auto _ : state) {
    // Both editors get the same i and so the same value, which leaves the number of parameters as
    // the difference.
    a += commitOnce(small, i);
    b += commitOnce(large, i);
    ++i;
  }
  state.counters["ratio"] = b / a;
}

}  // namespace

// No iteration count is fixed here; the ratio stays comparable because both sums grow with each
// pass.
BENCHMARK(BM_Initialize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LevelCommit)->Unit(benchmark::kMicrosecond);
