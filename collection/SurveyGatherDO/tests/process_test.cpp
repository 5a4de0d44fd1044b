// Copies to a child process of the test binary: the child reads the packets the parent wrote,
// and writes back what it read, which must be the same bytes.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "ZeltDict_DomainObjects/point.h"
#include "fixture.h"

namespace surveygather::test {
namespace {

Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// The packets: an event, a system configuration holding a waveform-point settings object that
// carries a dictionary point property object, and a template.
const char* const kPackets[] = {"event", "syscfg", "template"};
const IID* const kIids[] = {&IID_ISurveyGather_Event, &IID_ISurveyGather_SysCfg, &IID_IOnLineDeviceTemplate};

TEST_F(SurveyGather, CopiesReachAChildProcess) {
  auto ev = make<ISurveyGather_Event>(CLSID_CSurveyGather_Event_Impl);
  ev->SetKind(SURVEYGATHER_EVENT_PROGRESS);
  ev->SetText(u"42 %");
  auto props = make<IZeltDict_PointProp>(CLSID_PointProp);
  auto settings = make<ISurveyGather_WavePoint_Settings>(CLSID_CSurveyGather_WavePoint_Settings_Impl);
  settings->SetPointProps(props.get());
  auto cfg = make<ISurveyGather_SysCfg>(CLSID_CSurveyGather_SysCfg_Impl);
  cfg->SetVibroChannel(4, settings.get());
  auto tpl = make<IOnLineDeviceTemplate>(CLSID_OnLineDeviceTemplate);
  tpl->SetVibroCount(6);
  tpl->SetSerialNumber(u"A-1");
  IUnknown* objects[] = {ev.get(), cfg.get(), tpl.get()};

  const std::string dir = qx::test::makeTempDir().string();
  Bytes sent[3];
  for (int i = 0; i < 3; ++i) {
    sent[i] = packetOf(objects[i], *kIids[i], MSHCTX_LOCAL);
    writeFile(dir + "/" + kPackets[i] + ".in", sent[i]);
  }
  ASSERT_EQ(qx::test::runSelfChild(
                "SurveyGatherChild.ReadsAndWritesBack",
                {{"QX_SURVEYGATHER_CHILD_DIR", dir},
                 {"QX_SURVEYGATHER_PARENT_HOME", qx::test::home().string()}}),
            0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(readFile(dir + "/" + kPackets[i] + ".out"), sent[i]) << kPackets[i];
}

// Runs only as the child of the test above.
TEST(SurveyGatherChild, ReadsAndWritesBack) {
  const char* dir = std::getenv("QX_SURVEYGATHER_CHILD_DIR");
  if (!dir) GTEST_SKIP() << "runs as a child of CopiesReachAChildProcess";
  setenv("QX_HOME", std::getenv("QX_SURVEYGATHER_PARENT_HOME"), 1);  // the parent's registrations
  registerValueObjectClasses();
  // The dictionary's library is loaded, as in every process that handles point properties.
  qx::ComPtr<IUnknown> loaded;
  ASSERT_EQ(CoCreateInstance(CLSID_PointProp, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, loaded.put_void()), S_OK);
  for (int i = 0; i < 3; ++i) {
    const std::string base = std::string(dir) + "/" + kPackets[i];
    qx::ComPtr<IUnknown> obj = SurveyGather::fromPacket<IUnknown>(readFile(base + ".in"));
    ASSERT_TRUE(obj) << kPackets[i];
    writeFile(base + ".out", SurveyGather::packetOf(obj.get(), *kIids[i], MSHCTX_LOCAL));
  }
}

}  // namespace
}  // namespace surveygather::test
