// The stationary device in a real container (SQLite, and the PostgreSQL test server when one
// runs): made in a machine model as the tree editor makes it, and installed in a machine through
// the machine's model, where its page gives the installed device its ID code and serial number;
// both are stored with the installed device, read back after the container is opened again, and
// the model's own device keeps its record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_support.h"
#include "qx/com.h"
#include "qx/text.h"
#include "qxclass/classids.h"
#include "qxcollectors/statdevice.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_devices.h"

namespace {

using qx::ComPtr;

class StatDeviceContainer : public qxclass_test::ArchiveRowsTest {
 protected:
  StatDeviceContainer() { extraLibraries_ = {"qxcollectors", "ZeltDict_DomainObjects"}; }
  ComPtr<IStatDeviceTemplate> record(const OBJID& id) {
    auto ds = openObject<IDataStorage>(id, IID_IDataStorage);
    ComPtr<IStatDeviceTemplate> t;
    if (ds) {
      EXPECT_EQ(ds->GetDataTemplate(IID_IStatDeviceTemplate, t.put_void()), S_OK);
    }
    return t;
  }
};

TEST_P(StatDeviceContainer, TheInstalledDeviceKeepsItsIdCodeAndSerialNumber) {
  static const GUID kModelTree = {0x1B338F67, 0x4A4C, 0x40D8, {0x93, 0x90, 0x83, 0xB7, 0x4F, 0x65, 0x73, 0xAC}};
  static const GUID kPlantTree = {0x01C0A87E, 0xCBF3, 0x45B6, {0x99, 0x25, 0x25, 0x3C, 0x26, 0x7A, 0x16, 0x58}};
  const OBJID models = add(root(), u"Models", CLSID_MachineRootNode);
  const OBJID model = add(models, u"Pump model", CLSID_MachineModelNode);
  ASSERT_EQ(update(model), S_OK);
  OBJID device = INVALID_OBJID;
  ASSERT_EQ(c_->CreateObject(&model, u"Device", &CLSID_CollectorStatDevice, kModelTree, &device), S_OK);
  if (auto o = openObject<IUnknownContainerObject>(device, IID_IUnknownContainerObject)) o->UpdateProp();
  const OBJID pump = add(root(), u"Pump", CLSID_MachineNode);
  ASSERT_EQ(update(pump), S_OK);
  OBJID machineModel = INVALID_OBJID;
  ASSERT_EQ(c_->CreateLink(&pump, nullptr, &model, kPlantTree, &machineModel), S_OK);
  qx::ObjInfoHolder found;
  ASSERT_EQ(c_->FindSubChildren(&pump, &CLSID_CollectorStatDevice, nullptr, 0, F_OBJINFO_OBJID, found.get()), S_OK);
  ASSERT_EQ(found->nCount, 1u);
  const OBJID installed = found->aObjectId[0];
  {
    auto t = record(installed);
    ASSERT_TRUE(t);
    t->SetNumberInZELT(417);
    t->SetSerialNumber(u"SN-0042");
    ASSERT_EQ(openObject<IDataStorage>(installed, IID_IDataStorage)->SetDataTemplate(t.get()), S_OK);
  }
  close();
  ASSERT_EQ(open(3), S_OK);
  auto t = record(installed);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->GetNumberInZELT(), 417);
  EXPECT_EQ(std::u16string(t->GetSerialNumber()), u"SN-0042");
  auto own = record(device);
  ASSERT_TRUE(own);
  EXPECT_NE(own->GetNumberInZELT(), 417);  // the model's device is not the installed one
}

INSTANTIATE_TEST_SUITE_P(Backends, StatDeviceContainer,
                         ::testing::Values(qxclass_test::Backend::Sqlite, qxclass_test::Backend::Postgres),
                         qxclass_test::backendName);

}  // namespace
