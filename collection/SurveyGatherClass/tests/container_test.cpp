// A DRK-411 object in a real container on SQLite: its channel configuration from linked points
// with their waveforms (a point with two waveforms is left out, its link kept).
#include "SurveyGather/SurveyGather.h"
#include "SurveyGather/onlinedevice.h"
#include "archive_support.h"
#include "qxclass/classids.h"

namespace qxclass_test {
namespace {

class OnlineDeviceContainerTest : public ArchiveRowsTest {
 protected:
  OnlineDeviceContainerTest() { extraLibraries_ = {"ZeltDict_DomainObjects", "SurveyGatherDO", "SurveyGatherClass"}; }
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

INSTANTIATE_TEST_SUITE_P(Sqlite, OnlineDeviceContainerTest, ::testing::Values(Backend::Sqlite), backendName);

}  // namespace
}  // namespace qxclass_test
