// The options of the orbit view: initial values, the host setters and their modified flags, the
// allowed commands, the unit-system conversion of the stored ranges, the data unit and the two
// storages (loads, merged answers, the refresh message).
#include "uioptions.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "data.h"
#include "module.h"
#include "ovotest.h"
#include "qx/ui/window.h"

namespace {

using namespace ovo;
using namespace ovotest;

// A widget that can be installed as the options' owner window and counts the refresh messages that
// reach it. It is its own message target, so a test can read the count right after a load, without
// a real orbit view behind the options.
class MessageCounter final : public QWidget, public qx::ui::MessageTarget {
 public:
  MessageCounter() : MessageTarget(this) {}
  // Every message is answered with 0 and only the refresh message is counted, so other messages
  // sent to the owner cannot disturb the expected numbers.
  LRESULT onWindowMessage(UINT msg, WPARAM, LPARAM, bool&) override {
    if (msg == ovoMessages().refreshView) ++refreshes;
    return 0;
  }
  int refreshes = 0;
};

TEST(OrbitOptions, InitialValues) {
  COV_UIOptions o;
  EXPECT_EQ(o.AllowedActions(), 0x3FFu);
  EXPECT_EQ(o.Panels(), 7u);
  EXPECT_EQ(o.ButtonTextStyle(), 1u);
  EXPECT_FALSE(o.LargeImages());
  EXPECT_TRUE(o.PopupMenu());
  EXPECT_TRUE(o.DragDropAdd());
  EXPECT_TRUE(o.DragDropDelete());
  EXPECT_EQ(o.MinWaveWidth(), 0);
  EXPECT_EQ(o.MinOrbitWidth(), 0);
  EXPECT_TRUE(o.FrequencyInHz());
  EXPECT_EQ(o.OrbitUnit(), 0);
  EXPECT_EQ(o.UnitSystem(), 1);
  EXPECT_EQ(o.ViewDialogDevice(), 0);
  EXPECT_EQ(o.WaveDialogPage(), 0);
  EXPECT_EQ(o.ScreenAttr().GetDeviceKind(), 0);
  EXPECT_EQ(o.PrinterAttr().Pane().v.backColor, kPrinterBackColor);
  EXPECT_EQ(o.WaveAttr().Block().y[0].manualMin, -20);
  EXPECT_EQ(o.UserAttr().valueC, 350);
  for (int m = 0; m < COV_UIOptions::kModCount; ++m) EXPECT_FALSE(o.IsModified(COV_UIOptions::Modified(m)));
  // The image lists of the resource library, by size.
  EXPECT_EQ(o.ToolImages().size, 16);
  EXPECT_EQ(o.ToolImages().count(), 13);  // the eight buttons, then the split commands
  EXPECT_EQ(o.OverflowImages().size, 20);
  EXPECT_EQ(o.OverflowImages().count(), 4);  // normal, pushed, focused, disabled
  o.SetLargeImages(true);
  EXPECT_EQ(o.ToolHotImages().size, 24);
  EXPECT_EQ(o.ToolHotImages().count(), 13);
  EXPECT_EQ(o.MenuImages().count(), 11);
  // The attributes of the output mode.
  EXPECT_EQ(o.GetPictAttr(), &o.ScreenAttr());
  // Mode 1 switches GetPictAttr from the screen attributes to the printer attributes. Both checks
  // compare addresses, so the options must hand out their own object and not a copy.
  o.SetOutputMode(1);
  EXPECT_EQ(o.GetPictAttr(), &o.PrinterAttr());
  EXPECT_EQ(o.GetPageParams()->paperSize, 9);
  EXPECT_EQ(o.GetLabelOptions()->showValue, 1);
}

TEST(OrbitOptions, SettersAnswerUnchangedOrChangedAndMarkTheirFlag) {
  COV_UIOptions o;
  // One row per setter: same passes the value the options already hold, other passes a different
  // one. All rows share one options object, so a row relies on no earlier row having touched its
  // setting.
  struct Case {
    const char* name;
    std::function<int()> same;
    std::function<int()> other;
    int flag;  // -1: none
  };
  const Case cases[] = {
      {"panels", [&] { return o.SetPanels(7); }, [&] { return o.SetPanels(3); }, COV_UIOptions::kModPanels},
      {"actions", [&] { return o.SetAllowedActions(0x3FF); }, [&] { return o.SetAllowedActions(1); },
       COV_UIOptions::kModActions},
      {"text style", [&] { return o.SetButtonTextStyle(1); }, [&] { return o.SetButtonTextStyle(2); },
       COV_UIOptions::kModTextStyle},
      {"large", [&] { return o.SetLargeImages(false); }, [&] { return o.SetLargeImages(true); },
       COV_UIOptions::kModLargeImages},
      {"min wave", [&] { return o.SetMinWaveWidth(0); }, [&] { return o.SetMinWaveWidth(120); },
       COV_UIOptions::kModMinWave},
      {"min orbit", [&] { return o.SetMinOrbitWidth(0); }, [&] { return o.SetMinOrbitWidth(80); },
       COV_UIOptions::kModMinOrbit},
      {"popup", [&] { return o.SetPopupMenu(true); }, [&] { return o.SetPopupMenu(false); }, COV_UIOptions::kModPopup},
      {"drag add", [&] { return o.SetDragDropAdd(true); }, [&] { return o.SetDragDropAdd(false); },
       COV_UIOptions::kModDragAdd},
      {"drag delete", [&] { return o.SetDragDropDelete(true); }, [&] { return o.SetDragDropDelete(false); },
       COV_UIOptions::kModDragDelete},
      {"hertz", [&] { return o.SetFrequencyInHz(true); }, [&] { return o.SetFrequencyInHz(false); }, -1},
  };
  for (const Case& c : cases) {
    // Without this the flag raised by the previous row would still be set and would fail the check
    // that an unchanged value marks nothing.
    o.ClearModified();
    EXPECT_EQ(c.same(), 1) << c.name;
    for (int m = 0; m < COV_UIOptions::kModCount; ++m) EXPECT_FALSE(o.IsModified(COV_UIOptions::Modified(m))) << c.name;
    EXPECT_EQ(c.other(), 0) << c.name;
    // Exactly one flag may be set, the row's own. With flag -1 no m matches, so the loop then
    // demands that all flags stay clear.
    for (int m = 0; m < COV_UIOptions::kModCount; ++m)
      EXPECT_EQ(o.IsModified(COV_UIOptions::Modified(m)), m == c.flag) << c.name << " flag " << m;
    // The second call with the same other value now meets the stored value, so it answers 1 where
    // the first answered 0.
    EXPECT_EQ(c.other(), 1) << c.name;
  }
  EXPECT_FALSE(o.FrequencyInHz());
  EXPECT_EQ(o.MinOrbitWidth(), 80);
  // Centering goes to the data controller's pair.
  EXPECT_EQ(o.SetWavesCentering(true), 1);  // no controller
  COV_DOControllerBase data;
  o.SetDataController(&data);
  // The pair works on the options' own wave attributes by address, so a later change to the filter
  // list is visible to it without being handed over again.
  EXPECT_EQ(data.Pair().FilterSettings(), &o.WaveAttr());
  EXPECT_EQ(o.SetWavesCentering(true), 0);
  EXPECT_TRUE(data.Pair().RemoveDcOffset());
  EXPECT_EQ(o.SetWavesCentering(true), 1);
}

TEST(OrbitOptions, AllowedCommands) {
  struct Case {
    ULONG actions;
    UINT id;
    bool allowed;
  };
  // For the ids allowed here the bit is the id less 0x800A: 0x8011 gives bit 7, so 0x80 allows it
  // and 0x37F, which is 0x3FF without 0x80, does not. 0x8012 would be bit 8 but is refused even
  // with all bits set. Id 0 needs no bit, and 0x10000 cut to 16 bits is 0 as well.
  const Case cases[] = {
      {0, 0, true},          {0, 0x800A, false},      {1, 0x800A, true},       {0x3FE, 0x800A, false},
      {0x80, 0x8011, true},  {0x37F, 0x8011, false},  {0x3FF, 0x8012, false},  {0xFFFFFFFF, 0x8012, false},
      {0x10, 0x800E, true},  {0x3FF, 0x10000, true},  // the 16-bit id 0
  };
  for (const Case& c : cases) {
    COV_UIOptions o;
    o.SetAllowedActions(c.actions);
    EXPECT_EQ(o.IsCommandAllowed(c.id), c.allowed) << std::hex << c.actions << " " << c.id;
  }
}

TEST(OrbitOptions, UnitSystemConvertsManualAndViewRanges) {
  COV_UIOptions o;
  DataBlock& b = o.WaveAttr().Block();
  // The values are the data, manual and view limits in pairs, then the two modes. y[1] is left at
  // its initial range, which the check below expects to start at -10.
  b.y[0] = {-3, 3, -20, 20, -10, 10, 2, 2};
  b.y[2] = {-1, 1, -30, 30, -9.8, 9.8, 2, 2};
  b.y[3].manualMax = 50;
  EXPECT_EQ(o.SetUnitSystem(1), 1);
  EXPECT_EQ(o.SetUnitSystem(2), 0);
  EXPECT_EQ(o.UnitSystem(), 2);
  EXPECT_NEAR(b.y[0].manualMax, 20 / 25.4, 1e-12);  // micrometres to mils
  EXPECT_NEAR(b.y[0].viewMin, -10 / 25.4, 1e-12);
  EXPECT_NEAR(b.y[1].manualMin, -10 / 25.4, 1e-12);  // mm/s to in/s
  // Here the factor is 9.8 instead of 25.4: 30 becomes about 3.06, and the view limit 9.8 becomes
  // exactly one unit.
  EXPECT_NEAR(b.y[2].manualMax, 30 / 9.8, 1e-12);
  EXPECT_NEAR(b.y[2].viewMax, 1.0, 1e-12);
  EXPECT_EQ(b.y[0].dataMax, 3);  // the automatic limits follow the data
  EXPECT_EQ(b.y[3].manualMax, 50);
  // A system that is neither (a stored settings value, say) changes and converts nothing.
  EXPECT_EQ(o.SetUnitSystem(0), 1);
  EXPECT_EQ(o.UnitSystem(), 2);
  EXPECT_NEAR(b.y[0].manualMax, 20 / 25.4, 1e-12);
  // Going back multiplies by the same factors. The comparison needs a tolerance because dividing
  // and multiplying doubles need not return the exact start value.
  EXPECT_EQ(o.SetUnitSystem(1), 0);
  EXPECT_NEAR(b.y[0].manualMax, 20, 1e-12);
  EXPECT_NEAR(b.y[0].viewMin, -10, 1e-12);
  EXPECT_NEAR(b.y[2].manualMin, -30, 1e-12);
  EXPECT_EQ(b.y[0].dataMin, -3);
}

TEST(OrbitOptions, DataUnitOfTheLoadedSignal) {
  COV_UIOptions o;
  EXPECT_EQ(o.DataUnit(), 0);
  COV_DOControllerBase data;
  o.SetDataController(&data);
  // These codes all answer 0, while 104 and 201 below come back unchanged. The unit is set after
  // the controller was attached, so DataUnit must read the pair at each call and not keep an
  // earlier answer.
  for (LONG unit : {0, 101, 102, 103, 111, 112, 113}) {
    data.Pair().unit = unit;
    EXPECT_EQ(o.DataUnit(), 0) << unit;
  }
  data.Pair().unit = 104;
  EXPECT_EQ(o.DataUnit(), 104);
  data.Pair().unit = 201;
  EXPECT_EQ(o.DataUnit(), 201);
}

class OrbitOptionsStorages : public ::testing::Test {
 protected:
  // A user storage with the options' settings saved into it, the filter list changed.
  qx::ComPtr<IStorage> userStorage(int32_t valueC) {
    // A separate options object writes the storage, so whatever the tested object shows later can
    // only have come through loading.
    COV_UIOptions source;
    source.UserAttr().valueC = valueC;
    source.WaveAttr().Filters().push_back({GUID{1, 2, 3, {4}}, true, 1, 100, "f", false});
    auto stg = memoryStorage();
    EXPECT_EQ(source.SaveUserProps(stg.get()), S_OK);
    return stg;
  }
  qx::ComPtr<IStorage> viewStorage(COLORREF graph, bool printer) {
    COV_UIOptions source;
    source.ScreenAttr().Line().v.graphColor = graph;
    auto stg = memoryStorage();
    EXPECT_EQ(source.SaveViewProps(stg.get()), S_OK);
    // Saving writes the screen and printer attributes together. Removing the printer element
    // afterwards leaves a storage that holds the screen part only.
    if (!printer) {
      EXPECT_EQ(stg->DestroyElement(u"PrnPictAttr"), S_OK);
    }
    return stg;
  }
};

TEST_F(OrbitOptionsStorages, SetStoragesLoadsWhatIsNew) {
  COV_UIOptions o;
  COV_DOControllerBase data;
  o.SetDataController(&data);
  MessageCounter owner;
  o.SetOwnerWindow(&owner);
  auto user = userStorage(111);
  auto view = viewStorage(0x00ABCDEF, true);
  EXPECT_EQ(o.SetStorages(user.get(), view.get()), S_OK);
  EXPECT_EQ(o.UserAttr().valueC, 111);
  EXPECT_EQ(o.ScreenAttr().Line().v.graphColor, 0x00ABCDEFu);
  EXPECT_EQ(owner.refreshes, 1);
  // The pair followed the new filter list.
  EXPECT_EQ(data.Pair().waves[0].Records(0).size(), 2u);
  EXPECT_EQ(o.WaveAttr().Flags().filtersChanged, 0);
  // The same two again: nothing reloaded.
  o.UserAttr().valueC = 5;
  // The 5 written just before acts as a marker: a reload would have brought back 111.
  EXPECT_EQ(o.SetStorages(user.get(), view.get()), S_FALSE);
  EXPECT_EQ(o.UserAttr().valueC, 5);
  EXPECT_EQ(owner.refreshes, 1);
  // A new user storage with the held view storage: the user settings reloaded, the answer 1.
  auto user2 = userStorage(222);
  EXPECT_EQ(o.SetStorages(user2.get(), view.get()), S_FALSE);
  EXPECT_EQ(o.UserAttr().valueC, 222);
  // Reloading the user settings alone sends no refresh; the count rose only when the view storage
  // was loaded.
  EXPECT_EQ(owner.refreshes, 1);
  EXPECT_EQ(o.UserStorage(), user2.get());
  // ... unless that load failed: its error is answered.
  auto broken = memoryStorage();
  // This record cannot be loaded. The failed load does not keep the 222 from the storage before
  // but falls back to the initial 350.
  putStream(broken.get(), u"UserAttr", {3, 0, 0, 0, 1});
  EXPECT_EQ(o.SetStorages(broken.get(), view.get()), static_cast<HRESULT>(0x80015002));
  EXPECT_EQ(o.UserAttr().valueC, 350);  // the defaults
  // Null storages load nothing.
  EXPECT_EQ(o.SetStorages(nullptr, nullptr), S_FALSE);
  EXPECT_EQ(o.UserStorage(), nullptr);
  EXPECT_EQ(o.ViewStorage(), nullptr);
  // The owner is declared after the options and is destroyed first, so it is detached while it
  // still exists.
  o.SetOwnerWindow(nullptr);
}

TEST_F(OrbitOptionsStorages, AViewStorageWithoutPrinterAttributes) {
  COV_UIOptions o;
  MessageCounter owner;
  o.SetOwnerWindow(&owner);
  // Values unlike the defaults, so the checks below can tell a reset from attributes that were
  // simply left alone.
  o.PrinterAttr().Pane().v.backColor = 0x00010203;
  o.PrinterAttr().Line().v.graphColor = 0x00010203;
  auto view = viewStorage(0x00445566, false);
  // The screen part loads with 0 and the absent printer part answers 1. Taking the smaller reports
  // success as soon as one part was loaded.
  EXPECT_EQ(o.LoadViewProps(view.get()), S_OK);  // the smaller of 1 and 0
  EXPECT_EQ(o.PrinterAttr().Pane().v.backColor, kPrinterBackColor);
  EXPECT_EQ(o.PrinterAttr().Line().v.graphColor, 0x0000FF00u);
  EXPECT_EQ(o.ScreenAttr().Line().v.graphColor, 0x00445566u);
  EXPECT_EQ(owner.refreshes, 1);
  o.SetOwnerWindow(nullptr);
  // Both records of the user storage: an error wins over 1.
  auto user = memoryStorage();
  putStream(user.get(), u"WaveAttr", {2, 0, 0, 0});
  // Failure codes are negative as HRESULT, so the same smaller-of-two rule lets the broken wave
  // record win over the 1 of the absent user record. With both absent, as in the next line, the
  // answer stays 1.
  EXPECT_EQ(o.LoadUserProps(user.get()), static_cast<HRESULT>(0x80006001));
  EXPECT_EQ(o.LoadUserProps(memoryStorage().get()), S_FALSE);
}

}  // namespace
