// Helpers of the user-interface tests: a fake control that records what the list, menus and tool
// bar tell it, and a fixture with the options over a signal array built from a host tree.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "qx/qt_app.h"
#include "svodata.h"
#include "uioptions.h"

namespace svotest {

struct FakeControl final : svo::CSV_ControlWindow {
  void OnSetActiveSignal(QWidget*, svo::CSV_DOSignal* s) override { active.push_back(s); }
  void OnDeleteSignal(LONG id) override { deleted.push_back(id); }
  void OnRefreshView() override { ++refreshed; }
  void OnCommand(int c) override { commands.push_back(c); }
  void OnDropDown(int c) override { dropDowns.push_back(c); }
  void OnChangeYUnit(int unit) override { unitChanges.push_back(unit); }
  void OnRunSpeedValueChanged(LONG dataId, LONG ident, float rpm) override {
    runSpeedChanges.push_back({dataId, ident, rpm});
  }
  void OnSignalSortChanged() override { ++sortChanged; }
  void OnSignalTypeChanged() override { ++typeChanged; }
  void OnUnitTypeChanged() override { ++unitChanged; }
  int sortChanged = 0, typeChanged = 0, unitChanged = 0;

  std::vector<svo::CSV_DOSignal*> active;
  std::vector<LONG> deleted;
  int refreshed = 0;
  std::vector<int> commands;
  std::vector<int> dropDowns;
  std::vector<int> unitChanges;
  struct RunSpeedChange {
    LONG dataId, ident;
    float rpm;
  };
  std::vector<RunSpeedChange> runSpeedChanges;
};

// The options (English texts, the fake control) bound to a signal array.
class SignalUi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    classes_ = new DictionaryClasses;
    math_ = new BuiltMath;
  }
  static void TearDownTestSuite() {
    delete math_;
    delete classes_;
  }
  void SetUp() override {
    options_ = std::make_unique<svo::CSV_UIOptions>();
    options_->SetLanguage(1033);
    options_->SetControlWindow(&control_);
    options_->BindSignalArray(&array_);
  }
  void TearDown() override {
    options_.reset();
    array_.Clear();
  }
  // Builds the array from the tree.
  void build(HostTree& tree) { ASSERT_EQ(array_.Build(tree.machines.get()), S_OK); }
  // A second channel of the tree's point (a channel holds signals of one type).
  static qx::ComPtr<ISvo_SignalArray> secondChannel(HostTree& tree) {
    qx::ComPtr<IZeltDict_PointProp> ps = tree.pointSettings();
    ps->put_Channels(2);
    qx::ComPtr<ISvo_SignalArray> second;
    EXPECT_EQ(tree.point->get_Signals(1, second.put()), S_OK);
    return second;
  }
  static void setDate(ISvo_Signal* s, double date) {
    qx::ComPtr<IZeltDict_DataAttributes> a;
    ASSERT_EQ(s->get_Attributes(a.put()), S_OK);
    a->put_DataTime(date);
  }

  FakeControl control_;
  svo::CSV_DOSignalArray array_;
  std::unique_ptr<svo::CSV_UIOptions> options_;
  static DictionaryClasses* classes_;
  static BuiltMath* math_;
};
inline DictionaryClasses* SignalUi::classes_ = nullptr;
inline BuiltMath* SignalUi::math_ = nullptr;

}  // namespace svotest
