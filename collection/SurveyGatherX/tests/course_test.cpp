// The collector control on the real collector manager of a DRK-411 on the simulated monitor:
// Connect pressed, the device information shown, Collect pressed and the status dialog with the
// success text.
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "controls.h"
#include "qxfwui/olecontainer.h"
#include "sgx_fixture.h"
#include "surveygatherob_fixture.h"
#include "tasks_fixture.h"

namespace surveygatherx::test {
namespace {

using P = CCollectorPanel;

class ControlCourse : public sgob::test::ManagerFixture {
 protected:
  static void SetUpTestSuite() {
    ManagerFixture::SetUpTestSuite();
    sgtasks::test::registerDataObjects();
  }
  void SetUp() override {
    qx::setResourceLanguage(1033);
    ManagerFixture::SetUp();
  }
  void TearDown() override {
    closer.stop();
    ole = nullptr;
    ManagerFixture::TearDown();
  }

  // The modal status dialog: every text it shows is noted; a finished one is closed.
  void watchDialogs() {
    closer.callOnTimeout([this] {
      CStatusDialog& d = control->Panel().StatusDialog();
      if (!d.IsOpen()) return;
      const std::string text = child<QLabel>(d.Window(), CStatusDialog::kMessageId)->text().toStdString();
      if (shown.empty() || shown.back() != text) shown.push_back(text);
      if (d.Finished()) d.EndDialog(0);
    });
    closer.start(5);
  }
  bool shownStarting(const std::string& prefix) const {
    for (const std::string& s : shown)
      if (s.rfind(prefix, 0) == 0) return true;
    return false;
  }

  qx::ComPtr<ISurveyGatherX_Mgr> ole;
  CSurveyGatherXCtl* control = nullptr;
  QTimer closer;
  std::vector<std::string> shown;
};

TEST_F(ControlCourse, ConnectShowCollect) {
  ASSERT_TRUE(start(quick(), 1033, 200, false));
  ASSERT_EQ(mgr.query<ISurveyGather_EventSource>()->Advise(SURVEYGATHER_HANDLER_SERVER, server.get()), S_OK);
  ASSERT_EQ(CSurveyGatherXCtl::create(nullptr, IID_ISurveyGatherX_Mgr, ole.put_void()), S_OK);
  control = static_cast<CSurveyGatherXCtl*>(ole.get());
  QWidget host;
  host.resize(640, 440);
  QWidget* panel = control->Panel().Create(&host);
  host.show();
  // The program's channel 1 as the monitor has it (2000 Hz, 8192 samples), with the names of its
  // units (the tacho channel's too).
  auto config = sgtasks::test::make<ISurveyGather_SysCfg>(CLSID_CSurveyGather_SysCfg_Impl);
  ASSERT_EQ(config->SetVibroChannel(1, sgtasks::test::vibroChannel(11, 101, 2000.0f, 8192).get()), S_OK);
  auto units = sgtasks::test::make<IEnumArray>(CLSID_EnumArray);
  for (auto [id, name] : {std::pair{101, u"mm/s"}, std::pair{102, u"um"}, std::pair{201, u"rpm"}}) {
    std::u16string n = name;
    units->Add(id, n.data());
  }
  std::u16string text = u"COM: simulated";
  ASSERT_EQ(ole->Initialize(mgr.get(), sgtasks::test::unitsDiff().get(), units.get(), config.get(), text.data(), 1033),
            S_OK);
  EXPECT_EQ(child<QLabel>(panel, P::kChannelLine)->text(), "COM: simulated");
  watchDialogs();
  child<QPushButton>(panel, P::kConnect)->click();
  ASSERT_TRUE(qx::test::pumpUntil([&] { return child<QLabel>(panel, P::kModel)->text() == "DRK-411"; }, 20000));
  EXPECT_TRUE(shownStarting("Device connection established")) << ::testing::PrintToString(shown);
  EXPECT_TRUE(child<QLabel>(panel, P::kModel)->isVisible());
  EXPECT_EQ(control->Panel().StatusColour(), kConnectedColour);
  ASSERT_TRUE(qx::test::pumpUntil([&] { return !child<QLabel>(panel, P::kTime)->text().isEmpty(); }, 20000))
      << "the monitor's state polled";
  ASSERT_TRUE(qx::test::pumpUntil([&] { return child<QPushButton>(panel, P::kCollect)->isEnabled(); }, 20000))
      << "the configurations match";
  EXPECT_TRUE(child<QPushButton>(panel, P::kShowConfiguration)->isEnabled());
  const auto rows = control->Panel().ComparisonDialog().Comparison().VibrationRows();
  ASSERT_EQ(rows.size(), 16u);
  EXPECT_EQ(rows[0].deviceHighFrequency, u"2000");
  EXPECT_EQ(rows[0].flags, 0u);

  // Collect: the status dialog ends with the success text, the inspection in the container.
  shown.clear();
  child<QPushButton>(panel, P::kCollect)->click();
  ASSERT_TRUE(qx::test::pumpUntil([&] { return shownStarting("Inspection data loaded successfully."); }, 20000))
      << ::testing::PrintToString(shown);
  EXPECT_EQ(handedOver().size(), 1u);
  ASSERT_EQ(ole->Finalize(), S_OK);
  ASSERT_TRUE(qx::test::pumpUntil([&] { return child<QLabel>(panel, P::kChannelLine)->text() == "No data"; }));
  EXPECT_FALSE(child<QPushButton>(panel, P::kConnect)->isEnabled());
}

}  // namespace
}  // namespace surveygatherx::test
