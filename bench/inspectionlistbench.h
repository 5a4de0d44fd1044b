// The inspection-list benchmark shared by the signal and orbit pages: a page over 10,000
// inspections against one over 1,000, the list in ascending order (each newer inspection inserted
// above the others), the page's "ratio" counter the time of the large load over the small one.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QString>
#include <chrono>
#include <cstdio>

#include "benchsupport.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/ui/messagebox.h"
#include "qxdao/testing/refdata.h"
#include "qxdbobj/dbservices.h"
#include "qxfw/registry.h"
#include "qxfw/unknown.h"

namespace qxbench {

// The reference data of the pages' fake containers: frequency units and the system of units.
class BenchRefData final : public qx::ComObject<BenchRefData, IQueryRefData, IQX_SystemOfUnits> {
 public:
  HRESULT QueryRefData(DWORD language, DWORD mode, IUnknown* filter, REFGUID kind, void** ppv) override {
    return units_->QueryRefData(language, mode, filter, kind, ppv);
  }
  HRESULT SetCurrentSystem(LONG) override { return S_OK; }
  HRESULT GetCurrentSystem(LONG* p) override { return p ? (*p = 1, S_OK) : E_POINTER; }
  HRESULT GetUnits(IDispatch** pp) override { return pp ? (*pp = nullptr, E_NOTIMPL) : E_NOTIMPL; }
  HRESULT GetUnitsDiff(REFIID, void** ppv) override { return ppv ? (*ppv = nullptr, E_NOTIMPL) : E_NOTIMPL; }

 private:
  qx::ComPtr<qx::dao::testing::FrequencyRefData> units_ = qx::makeObject<qx::dao::testing::FrequencyRefData>();
};


// Creates the page from its class-table row, binds it to the point and loads it: the seconds the
// load took, or a negative number when it failed or `listed(viewer)` differs from `expected`.
template <class Viewer, class Container, class Listed>
double timePageLoad(const tagFactoryData& row, Container* container, OBJID* point, int expected, Listed listed) {
  TUnknown* object = nullptr;
  if (FAILED(row.pfnCreate(nullptr, &object)) || FAILED(object->Init())) return -1;
  qx::ComPtr<IUnknown> page;
  object->NondelegatingQueryInterface(IID_IUnknown, page.put_void());
  object->NondelegatingRelease();
  auto* viewer = static_cast<Viewer*>(object);
  double seconds = -1;
  if (viewer->BindToObject(container, point, 0) == S_OK && viewer->Ascending()) {
    const auto t0 = std::chrono::steady_clock::now();
    const HRESULT hr = viewer->LoadData();
    const auto t1 = std::chrono::steady_clock::now();
    if (hr == S_OK && listed(viewer) == expected) seconds = std::chrono::duration<double>(t1 - t0).count();
  }
  viewer->UnbindFromObject();
  return seconds;
}

// The benchmark's body: `name` names the bench home and the application, `control` the view
// control's component, `orderValue` the page's list-order value; `load(tree, n)` times one load.
template <class Tree, class Load>
void runInspectionListBench(benchmark::State& state, const char* name, const char* control,
                            const char16_t* orderValue, Load load) {
  benchHome(name);
  offscreenApp<QApplication>((std::string(name) + "_bench").c_str());
  static const bool registered = registerComponent("ZeltValueObjects") &&
                                 registerComponent("ZeltDict_DomainObjects") && registerComponent("qxdatcls") &&
                                 registerComponent(control) && registerComponent("ArvRegistry");
  if (!registered) {
    state.SkipWithError("components not registered");
    return;
  }
  // A failure report never waits for a user.
  qx::ui::setMessageBoxAutoAnswer([](const qx::ui::MessageBoxOptions& o) {
    fprintf(stderr, "%s\n", QString::fromStdU16String(o.details).toUtf8().constData());
    return IDOK;
  });
  // The list in ascending order: the newest inspection at the bottom.
  tovik_win32::TRegKey key;
  if (key.Open(HKEY_CURRENT_USER, qx::fw::WorkKeyName().c_str(), KEY_ALL_ACCESS, true))
    key.SetDword(orderValue, 1);
  Tree small(1000), large(10000);
  double smallTime = 0, largeTime = 0;
  for (auto _ : state) {
    const double s = load(small, 1000), l = load(large, 10000);
    if (s < 0 || l < 0) {
      state.SkipWithError("the page did not load its inspections");
      break;
    }
    smallTime += s;
    largeTime += l;
  }
  state.counters["ratio"] = smallTime > 0 ? largeTime / smallTime : 0;
  qx::ui::setMessageBoxAutoAnswer({});
}

}  // namespace qxbench
