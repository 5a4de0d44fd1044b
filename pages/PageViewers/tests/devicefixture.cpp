/*
 * Builds the scene for the collector page tests: a plant tree in the fake container, a simulated
 * PCX-25 or PCX-45 bound to a node in it, and message boxes that are recorded and answered
 * automatically. A test calls build first, which fills the object ids and notes the model;
 * showPage relies on both to choose the page class and bind it. The status helpers supply the
 * record the simulated device starts with, and childrenOf reads the tree back so a test can see
 * what a page saved.
 */
#include "devicefixture.h"

#include <cstring>

namespace pvtest {

void CollectorPageTest::SetUp() {
  PageTest::SetUp();
  // The answer member is read when a box appears, so a test can change it at any time. It applies
  // to Yes/No boxes only; others get IDOK.
  qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
    boxes.push_back(o);
    return o.buttons == qx::ui::MessageBoxButtons::YesNo ? answer : IDOK;
  });
  container->setGlobal(CLSID_RefData, qx::fakes::FakeRefData::create().get());
}

// The device was given the container's pointer in build, so it is released before the base fixture
// is torn down.
void CollectorPageTest::TearDown() {
  device.reset();
  PageTest::TearDown();
}

void CollectorPageTest::build(qx::fakes::FakeCollector::Model model) {
  const OBJID root = container->root();
  plants = container->add(root, u"Plants", CLSID_PlantRootNode);
  plant = container->add(plants, u"North", CLSID_PlantNode);
  segment = container->add(plant, u"Shop 1", CLSID_SegmentNode);
  machine1 = container->add(segment, u"Pump", CLSID_MachineNode);
  // The name contains one backslash, x\y, so the tests also cover a machine name with that
  // character.
  machine2 = container->add(segment, u"x\\y", CLSID_MachineNode);
  pcx25 = model == qx::fakes::FakeCollector::Model::Pcx25;
  deviceId = container->add(segment, pcx25 ? u"Collector" : u"Analyzer",
                            pcx25 ? CLSID_CollectorPCX25 : CLSID_CollectorPCX45);
  route1 = container->add(deviceId, u"Morning", CLSID_RouteNode);
  route2 = container->add(deviceId, u"Evening", CLSID_RouteNode);
  device = qx::fakes::FakeCollector::create(model);
  device->setContainer(container.get());
  // The cast picks one interface of the fake for both models, the PCX-25 included.
  container->setInstance(deviceId, static_cast<ICollectorPcx45Vibro*>(device.get()));
  if (pcx25)
    device->setStatus(pcx25Status("PCX-25 #7", 12, 5).get());
  else
    device->setStatus(pcx45Status(3, 1234, 58572).get());
}

// The page is bound to the device before it is shown. Failures are only expected, not asserted,
// since an asserting macro cannot be used in a function that returns a value.
PageRef CollectorPageTest::showPage() {
  PageRef ref(pcx25 ? CLSID_CollectorPCX25ConnectionViewer : CLSID_CollectorPCX45ConnectionViewer);
  EXPECT_EQ(ref.eo()->BindToObject(container.get(), &deviceId, 0), S_OK);
  EXPECT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
  return ref;
}

qx::ComPtr<IUnknown> CollectorPageTest::pcx45Status(LONG version, LONG serial, ULONG freeBytes) {
  qx::ComPtr<IPCX45StatusTemplate> t;
  EXPECT_EQ(CoCreateInstance(CLSID_PCX45StatusTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IPCX45StatusTemplate,
                             t.put_void()),
            S_OK);
  // If creation failed, the test is already marked as failed and an empty pointer is returned
  // instead of dereferencing null.
  if (!t) return {};
  SYSTEMTIME st{};
  st.wYear = 2024;
  st.wMonth = 3;
  st.wDay = 9;
  st.wHour = 7;
  st.wMinute = 5;
  SystemTimeToFileTime(&st, &t->GetPtr()->DeviceTime);
  t->GetPtr()->Version = version;
  t->GetPtr()->SerialNumber = serial;
  t->GetPtr()->FreeMemory = freeBytes;
  return qx::ComPtr<IUnknown>(t.get());
}

qx::ComPtr<IUnknown> CollectorPageTest::pcx25Status(const char* name, LONG points, LONG measured) {
  qx::ComPtr<IPCX25StatusTemplate> t;
  EXPECT_EQ(CoCreateInstance(CLSID_PCX25StatusTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IPCX25StatusTemplate,
                             t.put_void()),
            S_OK);
  if (!t) return {};
  PCX25STATUSREC_tag* r = t->GetPtr();
  // The buffer is zeroed first because the copy leaves out the terminating zero.
  std::memset(r->DeviceName, 0, sizeof r->DeviceName);
  std::memcpy(r->DeviceName, name, std::strlen(name));
  r->Version = 2;
  r->SerialNumber = 77;
  r->FreeMemoryFactor1 = 25;
  r->FreeMemoryFactor2 = 1024;
  r->PointCount = points;
  r->MeasuredPointCount = measured;
  SYSTEMTIME st{};
  st.wYear = 2023;
  st.wMonth = 12;
  st.wDay = 31;
  st.wHour = 23;
  st.wMinute = 59;
  SystemTimeToFileTime(&st, &r->DeviceTime);
  return qx::ComPtr<IUnknown>(t.get());
}

// Returns the children of one class with their ids, in the container's order. A failed enumeration
// gives the same empty list as a parent without such children.
std::vector<std::pair<OBJID, std::u16string>> CollectorPageTest::childrenOf(const OBJID& parent, const CLSID& clsid) {
  std::vector<std::pair<OBJID, std::u16string>> out;
  qx::ObjInfoHolder info;
  if (FAILED(container->EnumChildren(&parent, F_OBJINFO_OBJID | F_OBJINFO_CLSID | F_OBJINFO_NAME, info.get())))
    return out;
  const auto names = info.names();
  for (DWORD i = 0; i < info->nCount; ++i)
    if (info->aClassId[i] == clsid) out.emplace_back(info->aObjectId[i], names[i]);
  return out;
}

}  // namespace pvtest
