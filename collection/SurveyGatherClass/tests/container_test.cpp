// A DRK-411 object in a real container: its channel configuration from linked points
// with their waveforms (a point with two waveforms is left out, its link kept); outside the
// working mode (container modes 0 and 2) the devices are made, stored, reopened and copied, their
// links following the copy, and no collection manager is made.
#include "SurveyGather/SurveyGather.h"
#include "SurveyGather/onlinedevice.h"
#include "archive_support.h"
#include "devices.h"
#include "qx/text.h"
#include "qxbasecf/parts.h"
#include "qxclass/classids.h"
#include "qxcont/contsvc.h"
#include "qxcontsup/txtstruct.h"
#include "qxdatcls/templates.h"

namespace qxclass_test {
namespace {

class OnlineDeviceContainerTest : public ArchiveRowsTest {
 protected:
  OnlineDeviceContainerTest() { extraLibraries_ = {"ZeltDict_DomainObjects", "SurveyGatherDO", "SurveyGatherClass"}; }
  void setMode(DWORD mode) {
    qx::ComPtr<IContainerMode> modes;
    ASSERT_EQ(c_->QueryInterface(IID_IContainerMode, modes.put_void()), S_OK);
    ASSERT_EQ(modes->setMode(mode), S_OK);
  }
  OBJID child(const OBJID& parent, const std::u16string& name) {
    qx::ObjInfoHolder info;
    EXPECT_EQ(c_->EnumChildren(&parent, F_OBJINFO_OBJID | F_OBJINFO_NAME, info.get()), S_OK);
    const auto names = info.names();
    for (DWORD i = 0; i < info->nCount; ++i)
      if (names[i] == name) return info->aObjectId[i];
    return INVALID_OBJID;
  }
  qx::ComPtr<IOnLineDeviceTemplate> device(const OBJID& id) {
    auto ds = openObject<IDataStorage>(id, IID_IDataStorage);
    qx::ComPtr<IOnLineDeviceTemplate> t;
    if (ds) {
      EXPECT_EQ(ds->GetDataTemplate(IID_PPV_ARGS(&t)), S_OK);
    }
    return t;
  }
};

TEST_P(OnlineDeviceContainerTest, TheConfigurationTakesPointsWithOneWaveform) {
  const OBJID machine = add(root(), u"Pump", CLSID_MachineNode);
  ASSERT_EQ(update(machine), S_OK);
  const OBJID one = add(machine, u"One", CLSID_PointNode);
  ASSERT_EQ(update(one), S_OK);
  add(one, u"W", CLSID_RetentionWave);
  const OBJID two = add(machine, u"Two", CLSID_PointNode);
  ASSERT_EQ(update(two), S_OK);
  add(two, u"W1", CLSID_RetentionWave);
  add(two, u"W2", CLSID_RetentionWave);
  const OBJID dev = add(machine, u"DRK", CLSID_CollectorDRK411);
  auto ds = openObject<IDataStorage>(dev, IID_IDataStorage);
  ASSERT_TRUE(ds);
  qx::ComPtr<IOnLineDeviceTemplate> t;
  ASSERT_EQ(ds->GetDataTemplate(IID_PPV_ARGS(&t)), S_OK);
  EXPECT_EQ(t->GetDeviceTypeID(), 7);
  EXPECT_EQ(t->GetLink()->BaudRate, 115200u);
  t->GetVibroChannels()[0] = one;
  t->GetVibroChannels()[1] = two;
  ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
  qx::ComPtr<ICollectorOnLineDevice> device;
  ASSERT_EQ(ds->QueryInterface(IID_PPV_ARGS(&device)), S_OK);
  qx::ComPtr<ISurveyGather_SysCfg> cfg;
  ASSERT_EQ(device->GetCfgByDeviceCannels(IID_PPV_ARGS(&cfg)), S_OK);
  qx::ComPtr<IUnknown> first, second;
  EXPECT_EQ(cfg->GetVibroChannel(1, IID_IUnknown, first.put_void()), S_OK);
  EXPECT_TRUE(first);
  cfg->GetVibroChannel(2, IID_IUnknown, second.put_void());
  EXPECT_FALSE(second);
  qx::ComPtr<IOnLineDeviceTemplate> after;
  ASSERT_EQ(ds->GetDataTemplate(IID_PPV_ARGS(&after)), S_OK);
  EXPECT_EQ(after->GetVibroChannels()[1], two);
}

// Modes 0 and 2: a shop monitor below a machine coded " 12 " takes 12 as its address; a
// DRK-411's links and port are stored and read back with the container; a copy of the machine has
// a DRK-411 whose links are the copy's points and whose link settings start anew; no manager is
// made in these modes.
TEST_P(OnlineDeviceContainerTest, OutsideTheWorkingModeDevicesAreStoredAndCopiedWithoutAManager) {
  for (DWORD mode : {0u, 2u}) {
    SCOPED_TRACE(mode);
    setMode(mode);
    const std::u16string name = u"Pump " + qx::toUtf16(std::to_string(mode));
    const OBJID machine = add(root(), name, CLSID_MachineNode);
    {
      auto t = retTemplate<IStructTemplate>(machine, IID_IStructTemplate);
      ASSERT_TRUE(t);
      t->SetTextCode(u" 12 ");
      ASSERT_EQ(openObject<IDataStorage>(machine, IID_IDataStorage)->SetDataTemplate(t.get()), S_OK);
      ASSERT_EQ(update(machine), S_OK);
    }
    const OBJID vibration = add(machine, u"Bearing", CLSID_PointNode);
    ASSERT_EQ(update(vibration), S_OK);
    add(vibration, u"W", CLSID_RetentionWave);
    const OBJID tacho = add(machine, u"Tacho", CLSID_PointNode);
    ASSERT_EQ(update(tacho), S_OK);
    add(tacho, u"Speed", CLSID_RetentionParam);
    // The machine-shop monitor takes the machine's number as its address, the DRK-411 its own.
    const OBJID monitor = add(machine, u"Monitor", CLSID_CollectorQXSCADA);
    ASSERT_TRUE(device(monitor));
    EXPECT_EQ(device(monitor)->GetLink()->Address, 12u);
    const OBJID dev = add(machine, u"DRK", CLSID_CollectorDRK411);
    {
      auto t = device(dev);
      ASSERT_TRUE(t);
      EXPECT_EQ(t->GetLink()->Address, 1u);
      EXPECT_EQ(t->GetLink()->Port, 1u);
      t->GetLink()->Port = 4;
      t->GetVibroChannels()[0] = vibration;
      t->GetTachoChannels()[0] = tacho;
      ASSERT_EQ(openObject<IDataStorage>(dev, IID_IDataStorage)->SetDataTemplate(t.get()), S_OK);
      auto d = openObject<ICollectorOnLineDevice>(dev, IID_ICollectorOnLineDevice);
      ASSERT_TRUE(d);
      qx::ComPtr<IUnknown> mgr;
      EXPECT_EQ(d->getBusinessObject(IID_IUnknown, mgr.put_void()), E_NOTIMPL);
      EXPECT_FALSE(mgr);
    }
    close();
    ASSERT_EQ(open(3), S_OK);
    setMode(mode);
    {
      auto t = device(dev);
      ASSERT_TRUE(t);
      EXPECT_EQ(t->GetLink()->Port, 4u);
      EXPECT_EQ(t->GetVibroChannels()[0], vibration);
      EXPECT_EQ(t->GetTachoChannels()[0], tacho);
    }
    OBJID copy = INVALID_OBJID;
    const OBJID top = root();
    ASSERT_EQ(c_->CopyObject(&machine, (name + u" copy").c_str(), &top, 2, INVALID_GUID, &copy), S_OK);
    const OBJID copied = child(copy, u"DRK");
    ASSERT_FALSE(copied == INVALID_OBJID);
    auto t = device(copied);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->GetVibroChannels()[0], child(copy, u"Bearing"));
    EXPECT_EQ(t->GetTachoChannels()[0], child(copy, u"Tacho"));
    EXPECT_EQ(t->GetLink()->Port, 1u);  // a copy's link starts anew
    // The copied monitor's address is the number of the machine it is in now.
    auto code = retTemplate<IStructTemplate>(copy, IID_IStructTemplate);
    ASSERT_TRUE(code);
    EXPECT_EQ(device(child(copy, u"Monitor"))->GetLink()->Address,
              static_cast<ULONG>(surveygatherclass::MachineNumberOf(code->GetTextCode())));
    auto d = openObject<ICollectorOnLineDevice>(copied, IID_ICollectorOnLineDevice);
    ASSERT_TRUE(d);
    qx::ComPtr<IUnknown> mgr;
    EXPECT_EQ(d->getBusinessObject(IID_IUnknown, mgr.put_void()), E_NOTIMPL);
  }
}

// A monitor moved to another machine keeps the link the user set (port, address, segment, baud
// rate), in the container and after it is opened again; a copy of it starts anew.
TEST_P(OnlineDeviceContainerTest, AMovedMonitorKeepsItsLink) {
  const OBJID from = add(root(), u"Pump", CLSID_MachineNode), to = add(root(), u"Fan", CLSID_MachineNode);
  ASSERT_EQ(update(from), S_OK);
  ASSERT_EQ(update(to), S_OK);
  const OBJID dev = add(from, u"DRK", CLSID_CollectorDRK410);
  const TOnLineDeviceLink set{3, 5, 2, 19200};
  {
    auto t = device(dev);
    ASSERT_TRUE(t);
    ASSERT_NE(t->GetLink()->BaudRate, set.BaudRate);
    *t->GetLink() = set;
    ASSERT_EQ(openObject<IDataStorage>(dev, IID_IDataStorage)->SetDataTemplate(t.get()), S_OK);
  }
  const auto linkOf = [this](const OBJID& id) {
    auto t = device(id);
    const TOnLineDeviceLink none{};
    const TOnLineDeviceLink& l = t ? *t->GetLink() : none;
    return std::vector<ULONG>{l.Port, l.Address, l.Segment, l.BaudRate};
  };
  const std::vector<ULONG> expected{set.Port, set.Address, set.Segment, set.BaudRate};
  OBJID moved = INVALID_OBJID;
  ASSERT_EQ(c_->MoveObject(&dev, nullptr, &to, 2, INVALID_GUID, &moved), S_OK);
  ASSERT_EQ(child(to, u"DRK"), moved);
  EXPECT_EQ(linkOf(moved), expected);
  close();
  ASSERT_EQ(open(3), S_OK);
  EXPECT_EQ(linkOf(moved), expected);
  OBJID copy = INVALID_OBJID;
  ASSERT_EQ(c_->CopyObject(&moved, nullptr, &from, 2, INVALID_GUID, &copy), S_OK);
  EXPECT_EQ(linkOf(copy)[0], 1u);  // a copy's link starts anew
  EXPECT_EQ(linkOf(copy)[2], 0u);
}

// A device's type and machine-shop flag are its class's for good: after the container is opened
// again, the text of a device of another class changes the rest (its serial number) but not them,
// then and after the container is opened once more.
TEST_P(OnlineDeviceContainerTest, ATextImportAfterAReopenKeepsTheDeviceType) {
  const OBJID machine = add(root(), u"Pump", CLSID_MachineNode);
  ASSERT_EQ(update(machine), S_OK);
  const OBJID drk = add(machine, u"DRK", CLSID_CollectorDRK411);
  const OBJID monitor = add(machine, u"Monitor", CLSID_CollectorQXSCADA);
  for (const auto& [id, serial] : {std::pair{drk, u"S-DRK"}, std::pair{monitor, u"S-MON"}}) {
    auto t = device(id);
    ASSERT_TRUE(t);
    t->SetSerialNumber(serial);
    ASSERT_EQ(openObject<IDataStorage>(id, IID_IDataStorage)->SetDataTemplate(t.get()), S_OK);
  }
  const auto state = [this](const OBJID& id) {
    auto t = device(id);
    if (!t) return std::tuple{LONG{-1}, false, std::u16string()};
    return std::tuple{t->GetDeviceTypeID(), t->GetIsInWorkShopSystem() != FALSE, std::u16string(t->GetSerialNumber())};
  };
  ASSERT_EQ(state(drk), std::tuple(LONG{7}, false, std::u16string(u"S-DRK")));
  ASSERT_EQ(state(monitor), std::tuple(LONG{13}, true, std::u16string(u"S-MON")));
  close();
  ASSERT_EQ(open(3), S_OK);
  const auto textOf = [this](const OBJID& id) {
    auto tp = openObject<ITextProperty>(id, IID_ITextProperty);
    qx::WStringHolder text;
    EXPECT_TRUE(tp && tp->GetTextProperty(text.get()) == S_OK);
    return text.text();
  };
  const std::u16string drkText = textOf(drk), monitorText = textOf(monitor);
  ASSERT_NE(drkText.find(u"DeviceTypeID"), std::u16string::npos);
  auto into = [this](const OBJID& id, const std::u16string& text) {
    auto tp = openObject<ITextProperty>(id, IID_ITextProperty);
    return tp ? tp->SetTextProperty(text.c_str()) : E_NOINTERFACE;
  };
  ASSERT_EQ(into(drk, monitorText), S_OK);
  ASSERT_EQ(into(monitor, drkText), S_OK);
  for (int reopened = 0; reopened < 2; ++reopened) {
    SCOPED_TRACE(reopened);
    EXPECT_EQ(state(drk), std::tuple(LONG{7}, false, std::u16string(u"S-MON")));
    EXPECT_EQ(state(monitor), std::tuple(LONG{13}, true, std::u16string(u"S-DRK")));
    close();
    ASSERT_EQ(open(3), S_OK);
  }
}

// Monitors made as the tree editor makes them (configuration mode, the tree's undo key, the
// properties updated), their link set as the property page sets it: below a machine in the plant
// tree its link is stored and read back; in a machine model (the model tree) it has no link of its
// own, and the link to that model below a machine keeps the link the page gives it there.
TEST_P(OnlineDeviceContainerTest, AMonitorMadeByTheEditorStoresItsLinkInsideAMachine) {
  static const GUID kPlantTree = {0x01C0A87E, 0xCBF3, 0x45B6, {0x99, 0x25, 0x25, 0x3C, 0x26, 0x7A, 0x16, 0x58}};
  static const GUID kModelTree = {0x1B338F67, 0x4A4C, 0x40D8, {0x93, 0x90, 0x83, 0xB7, 0x4F, 0x65, 0x73, 0xAC}};
  setMode(2);
  const auto make = [this](const OBJID& parent, const GUID& clsid, const GUID& key) {
    OBJID id = INVALID_OBJID;
    EXPECT_EQ(c_->CreateObject(&parent, u"DRK", &clsid, key, &id), S_OK);
    if (auto o = openObject<IUnknownContainerObject>(id, IID_IUnknownContainerObject)) o->UpdateProp();
    return id;
  };
  const auto setLink = [this](const OBJID& id, const TOnLineDeviceLink& link) {
    auto t = device(id);
    ASSERT_TRUE(t);
    *t->GetLink() = link;
    ASSERT_EQ(openObject<IDataStorage>(id, IID_IDataStorage)->SetDataTemplate(t.get()), S_OK);
  };
  const auto linkOf = [this](const OBJID& id) {
    auto t = device(id);
    const TOnLineDeviceLink none{};
    const TOnLineDeviceLink& l = t ? *t->GetLink() : none;
    return std::vector<ULONG>{l.Port, l.Address, l.Segment, l.BaudRate};
  };
  const OBJID pump = add(root(), u"Pump", CLSID_MachineNode);
  ASSERT_EQ(update(pump), S_OK);
  const OBJID onMachine = make(pump, CLSID_CollectorDRK410, kPlantTree);
  setLink(onMachine, {3, 5, 2, 19200});

  const OBJID model = add(root(), u"Model", CLSID_MachineModelNode);
  ASSERT_EQ(update(model), S_OK);
  const OBJID inModel = make(model, CLSID_CollectorDRK411, kModelTree);
  const std::vector<ULONG> fresh = linkOf(inModel);
  setLink(inModel, {6, 7, 1, 9600});  // not inside a machine: nothing of it is kept
  const OBJID fan = add(root(), u"Fan", CLSID_MachineNode);
  ASSERT_EQ(update(fan), S_OK);
  OBJID machineModel = INVALID_OBJID;
  ASSERT_EQ(c_->CreateLink(&fan, nullptr, &model, kPlantTree, &machineModel), S_OK);
  const OBJID installed = child(machineModel, u"DRK");
  ASSERT_FALSE(installed == INVALID_OBJID);
  setLink(installed, {4, 9, 3, 19200});

  close();
  ASSERT_EQ(open(3), S_OK);
  setMode(2);
  EXPECT_EQ(linkOf(onMachine), (std::vector<ULONG>{3, 5, 2, 19200}));
  EXPECT_EQ(linkOf(installed), (std::vector<ULONG>{4, 9, 3, 19200}));
  EXPECT_EQ(linkOf(inModel), fresh);
}

INSTANTIATE_TEST_SUITE_P(Backends, OnlineDeviceContainerTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         backendName);

}  // namespace
}  // namespace qxclass_test
