// Opening a container in the tree editor's main window: a local container of 100 objects against
// one of 100,000 (opening looks at the root's children only, so both cost about the same). The
// container is the fake one, served by a container server class object of this process; the
// panes are the test's stand-ins.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "benchsupport.h"
#include "logon_fakes.h"
#include "mainwin.h"
#include "qx/fakes/userprops.h"
#include "qxclass/classids.h"
#include "qxcont/guids.h"
#include "qxfwui/basemodule.h"
#include "standin_panes.h"

namespace {

struct LoadFixture {
  qx::ComPtr<qx::shell::logon::LogonFakeManager> manager;
  qx::ComPtr<qx::fakes::FakeUserPropStorage> props;
  treotest::PaneLog log;
  std::unique_ptr<treotest::StandInPanes> panes;
  std::unique_ptr<treedesk::TMainForm> window;
  DWORD cookie = 0;

  explicit LoadFixture(int objects) {
    manager = qx::makeObject<qx::shell::logon::LogonFakeManager>();
    manager->known = {u"Demo"};
    auto& c = manager->container;
    const OBJID plants = c->add(c->root(), u"Plants", CLSID_PlantRootNode);
    c->add(c->root(), u"Graphics", CLSID_ZELTGraphics);
    props = qx::fakes::FakeUserPropStorage::create();
    c->setInstance(plants, props.get());
    // The objects under the plants root: plants of machines of points.
    OBJID parent = plants;
    for (int i = 0; i < objects; ++i) {
      const OBJID id = c->add(parent, u"Object " + qx::toUtf16(std::to_string(i)), CLSID_PlantNode);
      if (i % 100 == 0) parent = id;
    }
    auto factory = qx::makeObject<qx::shell::logon::LogonManagerFactory>(manager);
    CoRegisterClassObject(CLSID_ContainerServer, factory.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    panes = std::make_unique<treotest::StandInPanes>(&log);
    window = std::make_unique<treedesk::TMainForm>(nullptr);
  }
  ~LoadFixture() {
    window.reset();
    panes.reset();
    CoRevokeClassObject(cookie);
  }
};

void LoadContainer(benchmark::State& state) {
  qxbench::offscreenApp<QApplication>("treedesk_load_bench");
  static bool registered = [] {
    qxbench::benchHome("treedesk_load");
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    for (const char* lib : {"qxutilcls", "qxeditctl", "qxdatcls", "ZeltValueObjects", "qxcont"})
      if (!qxbench::registerComponent(lib)) return false;
    return true;
  }();
  if (!registered) {
    state.SkipWithError("component registration failed");
    return;
  }
  bool failed = false;
  qx::fw::SetInternalErrorHook([&](const std::string&, bool) { failed = true; });
  LoadFixture fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (!fixture.window->LoadContainer("", "Demo")) {
      state.SkipWithError("opening failed");
      break;
    }
    fixture.log.calls.clear();
  }
  qx::fw::SetInternalErrorHook({});
  if (failed) state.SkipWithError("internal error reported");
}
BENCHMARK(LoadContainer)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
