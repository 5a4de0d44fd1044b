// The scheduled collection program's search for the online devices of a container.
//
// BM_FindOnlineDevices: CScheduledRun::FindOnlineDevices over a container of 1,000 machines, each
// with a model holding one online device. BM_DirectContainerCalls: the container calls that search
// needs made directly (the machines with FindSubChildren, each machine's and each model's children
// with EnumChildren, the device with OpenObject and its online-device interface). Goal: the search
// within 1.5 times the direct calls. The container is the fake one and the devices answer from
// memory, so what is timed is the search's own work on top of the container's.
#include <benchmark/benchmark.h>

#include <string>

#include "SurveyGather/onlinedevice.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/text.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/classids.h"
#include "qxcont/records.h"
#include "surveygathertimed.h"

namespace {

constexpr int kMachines = 1000;

// An online device that answers from memory: its configuration and its manager are stand-ins.
class BenchDevice final : public qx::ComObject<BenchDevice, IUnknownContainerObject, ICollectorOnLineDevice> {
 public:
  HRESULT GetObjectInfo(DWORD, OBJINFO_tag*) override { return E_NOTIMPL; }
  HRESULT QueryObject(REFCLSID, REFIID, void**) override { return E_INVALIDARG; }
  HRESULT GetObjectStatusCode(DWORD*) override { return E_NOTIMPL; }
  HRESULT SetObjectStatusCode(DWORD) override { return E_NOTIMPL; }
  HRESULT ChildSetStatusCode(const OBJID*, DWORD) override { return E_NOTIMPL; }
  HRESULT UpdateProp() override { return S_OK; }
  HRESULT QueryEventLog(LPCSTR, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT NoOperation() override { return S_OK; }
  // The manager is only held by the search: the device stands in for it.
  HRESULT getBusinessObject(REFIID riid, void** ppv) override {
    if (riid != IID_ISurveyGather_Mgr) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IUnknownContainerObject*>(this);
    return S_OK;
  }
  HRESULT GetCfgByDeviceCannels(REFIID riid, void** ppv) override {
    return static_cast<IUnknownContainerObject*>(this)->QueryInterface(riid, ppv);
  }
  HRESULT getEnumBaudRates(IEnumArray**) override { return E_NOTIMPL; }
};

struct BenchContainer {
  qx::ComPtr<qx::fakes::FakeContainer> container = qx::fakes::FakeContainer::create();
  BenchContainer() {
    const OBJID plants = container->add(container->root(), u"Plants", CLSID_PlantRootNode);
    const OBJID shop = container->add(plants, u"Shop", CLSID_SegmentNode);
    for (int i = 0; i < kMachines; ++i) {
      const OBJID machine = container->add(shop, u"M" + qx::toUtf16(std::to_string(i)), CLSID_MachineNode);
      container->add(machine, u"Point", CLSID_PointNode);
      const OBJID model = container->add(machine, u"Model", CLSID_MachineModelNode);
      const OBJID device = container->add(model, u"DRK", CLSID_CollectorDRK411);
      container->setInstance(device, static_cast<IUnknownContainerObject*>(qx::makeObject<BenchDevice>().get()));
    }
  }
};

BenchContainer& benchContainer() {
  static BenchContainer c;
  return c;
}

void BM_FindOnlineDevices(benchmark::State& state) {
  BenchContainer& c = benchContainer();
  sgtimed::CScheduledRun run(1033);
  for (auto _ : state) {
    run.FindOnlineDevices(c.container.get());
    if (run.Devices().size() != static_cast<size_t>(kMachines)) {
      state.SkipWithError("devices missing");
      break;
    }
  }
}
BENCHMARK(BM_FindOnlineDevices)->Unit(benchmark::kMillisecond);

void BM_DirectContainerCalls(benchmark::State& state) {
  BenchContainer& c = benchContainer();
  IObjectContainer* container = c.container.get();
  for (auto _ : state) {
    OBJID root{};
    container->GetRootObject(&root);
    qx::ObjInfoHolder machines;
    container->FindSubChildren(&root, &CLSID_MachineNode, nullptr, 0, F_OBJINFO_OBJID, machines.get());
    size_t found = 0;
    for (DWORD m = 0; m < machines->nCount; ++m) {
      qx::ObjInfoHolder children;
      container->EnumChildren(&machines->aObjectId[m], F_OBJINFO_OBJID | F_OBJINFO_CLSID, children.get());
      for (DWORD i = 0; i < children->nCount; ++i) {
        if (children->aClassId[i] != CLSID_MachineModelNode) continue;
        qx::ObjInfoHolder parts;
        container->EnumChildren(&children->aObjectId[i], F_OBJINFO_OBJID, parts.get());
        qx::ComPtr<IUnknownContainerObject> device;
        if (parts->nCount &&
            SUCCEEDED(container->OpenObject(&parts->aObjectId[0], nullptr, IID_IUnknownContainerObject,
                                            device.put_void(), 0)) &&
            device.query<ICollectorOnLineDevice>())
          ++found;
        break;
      }
    }
    if (found != static_cast<size_t>(kMachines)) {
      state.SkipWithError("devices missing");
      break;
    }
  }
}
BENCHMARK(BM_DirectContainerCalls)->Unit(benchmark::kMillisecond);

}  // namespace
