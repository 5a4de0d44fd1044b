// The points grid form against the recording editor fake (registered under both control
// classes), the fake container's reference data with real dictionary tables, and the per-user
// registry of a fresh home through ArvRegistry.
#include <gtest/gtest.h>

#include <QLabel>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ArvRegistry/ArvRegistry.h"
#include "hrcheck.h"
#include "pagecheck.h"
#include "pagefixture.h"
#include "pointsgridform.h"
#include "qx/com.h"
#include "qx/fakes/container.h"
#include "qx/fakes/rigeditor.h"
#include "qx/registry.h"
#include "qx/screenshot.h"
#include "qx/storage.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxdatcls/refdata.h"
#include "qxdbobj/dbservices.h"

namespace gridformtest {

using pageviewers::HrDecision;
using pageviewers::TPointsGridForm;
using qx::fakes::FakeRigEditor;
using Calls = std::vector<std::string>;

using pvtest::expectReasonOnly;

// Every test starts with its own fake container, dictionary and set of registered control classes,
// and drives a TPointsGridForm through them. What the form does to the control is read back from
// the call log of the editor created last, and failed result checks land in reports instead of
// stopping the form.
class PointsGridFormTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(pvtest::registerGridLibraries(), 0);
  }
  void SetUp() override {
    pvtest::setLanguage(1033);
    // The dictionary reaches the form through the container it is given, so the tables below have
    // to be filled before a test calls CreateEditor.
    container->setGlobal(CLSID_RefData, refData.get());
    // Group 99 is not one of the editor's; 12 and most others are not in the dictionary.
    refData->setTable(REFDATA_UNIT_GROUP_TYPES,
                      pvtest::refTable({{22, u"Velocity"}, {99, u"Unknown"}, {21, u"Acceleration"}, {13, u"Frequency"}}, true)
                          .get());
    refData->setTable(REFDATA_AVERAGE_TYPES, pvtest::refTable({{1, u"Linear"}, {3, u"Peak hold"}}, false).get());
    refData->setTable(REFDATA_AVERAGE_SYNC_TYPES, pvtest::refTable({{1, u"Internal"}, {2, u"External"}}, false).get());
    refData->setTable(REFDATA_WINDOW_TYPES, pvtest::refTable({{1, u"Rectangular"}, {2, u"Hanning"}}, false).get());
    // A borrowed pointer: the container member holds the reference, so unknown must not be
    // released or used after the fixture.
    unknown = static_cast<IObjectContainer*>(container.get());
    // Answering GoOn lets the form carry on after a failed check, so one test can see both the
    // report and everything the form did afterwards.
    pageviewers::SetHrCheckPolicy([this](const std::u16string& t) {
      reports.push_back(qx::toUtf8(t));
      return HrDecision::GoOn;
    });
    pageviewers::SetHrCheckLog([](const std::u16string&) {});
  }
  // The policy lambda captures this fixture, so it has to be taken out before the fixture is
  // destroyed; a later check would otherwise write into a dead reports vector.
  void TearDown() override {
    pageviewers::SetHrCheckPolicy({});
    pageviewers::SetHrCheckLog({});
  }
  // The result does not own the editor and is null while nothing has been created. The callers use
  // it without a check, so call it only after an editor was made.
  FakeRigEditor* lastEditor() {
    auto made = classes->created();
    return made.empty() ? nullptr : made.back().get();
  }
  // The calls of the last editor from the first one with that text on.
  Calls callsFrom(const std::string& first) {
    // If the text was never logged, find gives the end and the result is empty, so a size
    // assertion fails in the test instead of a read past the log.
    Calls all = lastEditor()->log()->calls();
    auto it = std::find(all.begin(), all.end(), first);
    return Calls(it, all.end());
  }
  static bool has(const Calls& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
  // Stores the bytes under the same value name the form uses for its layout. A failing ASSERT here
  // leaves just this helper, and the calling test goes on.
  void writeLayoutValue(const std::vector<BYTE>& bytes) {
    qx::ComPtr<IArvRegistry> key;
    ASSERT_EQ(CoCreateInstance(CLSID_ArvRegistry, nullptr, CLSCTX_INPROC_SERVER, IID_IArvRegistry, key.put_void()), S_OK);
    ASSERT_EQ(key->OpenCurrentUser(), S_OK);
    ASSERT_EQ(key->SetBinary(pageviewers::kGridLayoutValue, bytes.data(), static_cast<DWORD>(bytes.size()), REG_BINARY),
              S_OK);
  }
  bool layoutValueStored() {
    qx::ComPtr<IArvRegistry> key;
    EXPECT_EQ(CoCreateInstance(CLSID_ArvRegistry, nullptr, CLSCTX_INPROC_SERVER, IID_IArvRegistry, key.put_void()), S_OK);
    EXPECT_EQ(key->OpenCurrentUser(), S_OK);
    REGBINARY_tag data{0, nullptr};
    // A missing value and an empty one both count as not stored. On success the buffer belongs to
    // the caller, hence the CoTaskMemFree.
    if (FAILED(key->GetBinary(pageviewers::kGridLayoutValue, &data))) return false;
    CoTaskMemFree(data.pData);
    return data.nSize > 0;
  }

  // Held in an optional so that a test can withdraw the control classes with reset() while the
  // rest of the fixture stays alive. As the first member it is destroyed last, after the container
  // and the dictionary.
  std::optional<qx::fakes::RigEditorClasses> classes{std::in_place};
  qx::ComPtr<qx::fakes::FakeContainer> container = qx::fakes::FakeContainer::create();
  qx::ComPtr<qx::fakes::FakeRefData> refData = qx::fakes::FakeRefData::create();
  IUnknown* unknown = nullptr;
  std::vector<std::string> reports;
};

// A device type leads either to a control of the expected class or to a label with the reason,
// never to both. Type 4 gets the class of its own, while 2 and 11 share the plain one.
TEST_F(PointsGridFormTest, ControlClassOrReasonByDeviceType) {
  struct Case {
    LONG type;
    const CLSID* clsid;  // null: no control
    const char16_t* reason;
  };
  const Case cases[] = {
      {-1, nullptr, u"Machine Model is not chosen."},
      {0, nullptr, u"Measurement device type not defined or invalid."},
      {1, nullptr, u"Measurement device type not defined or invalid."},
      {12, nullptr, u"Measurement device type not defined or invalid."},
      {2, &CLSID_RigEditor, nullptr},
      {4, &CLSID_RigEditor45, nullptr},
      {11, &CLSID_RigEditor, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The created editors add up over the cases, so each case compares with the count before it; a
    // refused type must leave that count unchanged.
    const size_t before = classes->created().size();
    TPointsGridForm form;
    const bool made = form.CreateEditor(unknown, false, c.type, nullptr);
    EXPECT_EQ(made, c.clsid != nullptr);
    // The form is never shown here, so isVisible would be false for both widgets. isVisibleTo
    // tells whether the label would appear with the form, and isHidden reads the container's own
    // hidden state.
    EXPECT_EQ(form.lblNoEditor->isVisibleTo(&form), c.clsid == nullptr);
    EXPECT_EQ(form.ctrOleContainer->isHidden(), c.clsid == nullptr);
    if (c.clsid) {
      // This must be fatal: without a new editor, lastEditor() would return the one of an earlier
      // case and the class check would look at the wrong object.
      ASSERT_EQ(classes->created().size(), before + 1);
      EXPECT_EQ(lastEditor()->classId(), *c.clsid);
      EXPECT_TRUE(form.HasControlObject());
      EXPECT_TRUE(form.get_editor());
    } else {
      EXPECT_EQ(classes->created().size(), before);
      EXPECT_EQ(form.lblNoEditor->text().toStdU16String(), c.reason);
      EXPECT_EQ(form.lblNoEditor->font().pointSizeF(), form.font().pointSizeF() + 2);
    }
  }
}

// Checks the order of the preparation calls as well as their effect, once for viewing and once for
// editing, because the two modes differ in the toolbar, the regime and the disabled actions.
TEST_F(PointsGridFormTest, PreparesTheEditorInViewAndEditMode) {
  for (bool viewOnly : {true, false}) {
    SCOPED_TRACE(viewOnly);
    // The fixture is shared by both passes, so without this the second pass would also count the
    // first one's report.
    reports.clear();
    TPointsGridForm form;
    ASSERT_TRUE(form.CreateEditor(unknown, viewOnly, 9, nullptr));
    const Calls calls = lastEditor()->log()->calls();
    // Seven opening calls are compared and the last call is looked at separately, which needs
    // eight at least.
    ASSERT_GE(calls.size(), 8u);
    Calls head(calls.begin(), calls.begin() + 7);
    // Both lists have seven entries: viewing disables the actions after SetRegime(2,0), whereas
    // editing creates the toolbar before it asks for the grid and uses SetRegime(0,0).
    const Calls expectHead =
        viewOnly ? Calls{"editor.SetLanguage(1033)", "editor.GetGrid", "grid.SetRegime(2,0)", "grid.DisableActions(0xFFFF)",
                         "grid.SetCellsColor(0,15530238)", "grid.SetCellsColor(1,16777167)",
                         "grid.SetCellsColor(2,14811135)"}
                 : Calls{"editor.SetLanguage(1033)", "editor.CreateToolbar(0,0)", "editor.GetGrid", "grid.SetRegime(0,0)",
                         "grid.SetCellsColor(0,15530238)", "grid.SetCellsColor(1,16777167)",
                         "grid.SetCellsColor(2,14811135)"};
    EXPECT_EQ(head, expectHead);
    EXPECT_EQ(calls.back(), "grid.SetCallback");
    // The capability object of the device ran after the lists.
    EXPECT_EQ(lastEditor()->text("editor", "Name"), u"DRK-210 Collector");

    // Units with their short names, then the groups in the editor's order, named from the
    // dictionary; the dictionary's unknown group was reported once and skipped.
    FakeRigEditor* e = lastEditor();
    auto units = e->list("unitTypes");
    ASSERT_NE(units, nullptr);
    std::vector<ULONG> ids;
    for (const auto& item : units->items()) ids.push_back(item.id);
    EXPECT_EQ(ids, (std::vector<ULONG>{101, 102, 103, 104, 201}));
    EXPECT_EQ(units->items()[1].name, u"mm/s");
    const auto names = units->groupNames();
    // Groups 10 to 24 make fifteen. They come from the editor, not from the dictionary: a group
    // the dictionary lacks, such as 12, is still added with an empty name.
    EXPECT_EQ(names.size(), 15u);
    EXPECT_EQ(names.at(22), u"Velocity");
    EXPECT_EQ(names.at(13), u"Frequency");
    EXPECT_EQ(names.at(12), u"");
    EXPECT_EQ(names.count(99), 0u);
    // The order is 12 to 24 and then 10 and 11, which is neither numeric nor the order of the
    // dictionary table (22, 99, 21, 13).
    const Calls groups = callsFrom("unitTypes.AddGroup(12,)");
    ASSERT_GE(groups.size(), 15u);
    Calls groupOrder(groups.begin(), groups.begin() + 15);
    EXPECT_EQ(groupOrder, (Calls{"unitTypes.AddGroup(12,)", "unitTypes.AddGroup(13,Frequency)", "unitTypes.AddGroup(14,)",
                                 "unitTypes.AddGroup(15,)", "unitTypes.AddGroup(16,)", "unitTypes.AddGroup(17,)",
                                 "unitTypes.AddGroup(18,)", "unitTypes.AddGroup(19,)", "unitTypes.AddGroup(20,)",
                                 "unitTypes.AddGroup(21,Acceleration)", "unitTypes.AddGroup(22,Velocity)",
                                 "unitTypes.AddGroup(23,)", "unitTypes.AddGroup(24,)", "unitTypes.AddGroup(10,)",
                                 "unitTypes.AddGroup(11,)"}));
    // A unit must end up in the group of its quantity: 102, listed above as mm/s, belongs to
    // Velocity.
    EXPECT_EQ(units->members(22), (std::vector<ULONG>{102}));
    EXPECT_EQ(units->members(21), (std::vector<ULONG>{101}));
    EXPECT_EQ(units->members(13), (std::vector<ULONG>{201}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("E_FAIL"), std::string::npos) << reports[0];

    EXPECT_EQ(e->list("averageTypes")->items().size(), 2u);
    EXPECT_EQ(e->list("averageTypes")->items()[1].name, u"Peak hold");
    EXPECT_EQ(e->list("syncTypes")->items()[1].name, u"External");
    EXPECT_EQ(e->list("spectrumWnds")->items()[0].name, u"Rectangular");
  }
}

// Showing the element column takes the bit 0x8000000 out of the mask, so 0x800010A becomes 0x10A.
// Types 4 and 11 also lack the bit 0x8, although they use different control classes, so the mask
// cannot be derived from the class.
TEST_F(PointsGridFormTest, HiddenGroupsByDeviceTypeAndElementColumn) {
  struct Case {
    LONG type;
    bool elements;
    ULONG hidden;
  };
  const Case cases[] = {
      {2, false, 0x800010A}, {4, false, 0x8000102}, {11, false, 0x8000102}, {9, false, 0x800010A},
      {2, true, 0x10A},      {4, true, 0x102},      {11, true, 0x102},
  };
  TPointsGridForm form;
  // 220 is 0xDC, the value that appears in the CollapseGroups call of the layout test below.
  EXPECT_EQ(form.GetCollapsedGroups(), 220u);
  for (const Case& c : cases) {
    form.SetShowElementColumn(c.elements);
    EXPECT_EQ(form.GetHiddenGroups(c.type), c.hidden) << c.type << " " << c.elements;
  }
}

// Follows a layout through two forms: the first saves it when hidden, the second loads it with
// another device type and the element column shown. Collapsed groups and widths must survive,
// while the hidden groups must come from the second form's own settings.
TEST_F(PointsGridFormTest, LayoutSavedOnHideIsRestoredWhileHiddenGroupsAreRecomputed) {
  {
    TPointsGridForm form;
    ASSERT_TRUE(form.CreateEditor(unknown, false, 2, nullptr));
    form.show();
    // Drops the preparation calls, so the comparison covers PresentGrid alone. With no stored
    // layout yet, it applies the default collapse and does not try LoadConfig.
    lastEditor()->log()->clear();
    form.PresentGrid(2);
    EXPECT_EQ(lastEditor()->log()->calls(),
              (Calls{"editor.GetGrid", "grid.Present", "grid.CollapseGroups(0xDC)", "grid.HideGroups(0x800010A)"}));
    // The user collapses other groups and widens a column.
    qx::ComPtr<IRigEditorGrid> grid = form.get_grid();
    grid->CollapseGroups(0x44);
    grid->SetColumnWidth(3, 77);
    // Cleared after the user's changes, because get_grid and the two grid calls would otherwise
    // mix with those made by hiding.
    lastEditor()->log()->clear();
    form.hide();
    const Calls calls = lastEditor()->log()->calls();
    // The order matters: all groups are unhidden before SaveConfig, so the saved layout does not
    // carry the hidden groups of this device type.
    EXPECT_EQ(calls, (Calls{"editor.GetGrid", "grid.HideGroups(0x0)", "editor.GetGrid", "grid.SaveConfig"}));
    EXPECT_FALSE(form.HasControlObject());
    EXPECT_EQ(form.controlWidget(), nullptr);
    EXPECT_TRUE(form.get_editor()) << "the editor reference stays until the next creation";
    EXPECT_TRUE(layoutValueStored());
  }
  TPointsGridForm next;
  // Set before the grid is presented, since it decides the mask: type 4 with the element column
  // gives 0x102 instead of 0x8000102.
  next.SetShowElementColumn(true);
  ASSERT_TRUE(next.CreateEditor(unknown, true, 4, nullptr));
  lastEditor()->log()->clear();
  next.PresentGrid(4);
  // HideGroups has to follow LoadConfig, so that the mask computed for this form is the one that
  // stays in force. No CollapseGroups call appears, as it would overwrite the restored 0x44.
  EXPECT_EQ(lastEditor()->log()->calls(),
            (Calls{"editor.GetGrid", "grid.Present", "editor.GetGrid", "grid.LoadConfig", "grid.HideGroups(0x102)"}));
  EXPECT_EQ(lastEditor()->number("grid", "CollapsedGroups"), 0x44);
  EXPECT_EQ(lastEditor()->number("grid", "Width3"), 77);
  EXPECT_EQ(reports.size(), 2u) << "only the dictionary's unknown group, once per preparation";
}

// Whatever is wrong with the stored value, the form must present the grid with its defaults and
// not let the bad layout show up as an error.
TEST_F(PointsGridFormTest, AMissingOrUnreadableLayoutGivesTheDefaultCollapse) {
  // A storage whose "GridCfg" is of another version.
  std::vector<BYTE> otherVersion;
  {
    qx::ComPtr<ILockBytes> bytes;
    ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.put()), S_OK);
    qx::ComPtr<IStorage> stg;
    ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes.get(), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0,
                                           stg.put()),
              S_OK);
    qx::ComPtr<IStream> stream;
    ASSERT_EQ(stg->CreateStream(u"GridCfg", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, stream.put()),
              S_OK);
    // The same four letters as the bare record among the values below, but with 2 instead of 1 in
    // the fifth byte; here the storage around it is valid, so the record itself has to be refused.
    const BYTE record[] = {'C', 'G', 'E', 'M', 2, 1, 0, 0};
    ULONG written = 0;
    ASSERT_EQ(stream->Write(record, sizeof record, &written), S_OK);
    // The stream goes before its storage, and both before the size is taken, so that the bytes
    // copied out are those of a finished storage.
    stream.reset();
    stg.reset();
    STATSTG st{};
    ASSERT_EQ(bytes->Stat(&st, STATFLAG_NONAME), S_OK);
    otherVersion.resize(static_cast<size_t>(st.cbSize.QuadPart));
    ULONG read = 0;
    ASSERT_EQ(bytes->ReadAt(ULARGE_INTEGER{}, otherVersion.data(), static_cast<ULONG>(otherVersion.size()), &read), S_OK);
  }
  const std::vector<std::vector<BYTE>> values = {
      {},                                    // empty
      {0x43, 0x47, 0x45, 0x4D, 1, 1, 0, 0},  // the grid's record without its storage
      std::vector<BYTE>(600, 0xA5),          // garbage
      otherVersion,
  };
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    // Replaces the value of the previous pass, so each form finds just the layout of its own case.
    writeLayoutValue(values[i]);
    TPointsGridForm form;
    ASSERT_TRUE(form.CreateEditor(unknown, false, 3, nullptr));
    form.PresentGrid(3);
    EXPECT_EQ(lastEditor()->number("grid", "CollapsedGroups"), 220);
    EXPECT_EQ(lastEditor()->number("grid", "HiddenGroups"), 0x800010A);
  }
  // Four values give four reports, one from each preparation, which shows that refusing a layout
  // adds none of its own.
  EXPECT_EQ(reports.size(), values.size()) << "only the dictionary's unknown group, once per preparation";
}

// When creation fails the exception reaches the caller, and the form stays in its control view
// without a control: the reason label is not used for this failure.
TEST_F(PointsGridFormTest, AControlThatCannotBeCreatedLeavesNoGridToReachFor) {
  classes.reset();  // no control class registered
  TPointsGridForm form;
  form.show();
  EXPECT_THROW(form.CreateEditor(unknown, false, 2, nullptr), pageviewers::EOleException);
  EXPECT_FALSE(form.lblNoEditor->isVisibleTo(&form));
  EXPECT_FALSE(form.ctrOleContainer->isHidden());
  EXPECT_FALSE(form.HasControlObject());
  // Hiding normally fetches the grid to save the layout, as the test above shows. Without a
  // control that step has to be skipped, and no failed check may be reported.
  form.hide();  // reaches for no grid
  EXPECT_TRUE(reports.empty());
}

using ScreenshotPointsGridForm = PointsGridFormTest;

// Without a machine model there is no grid: the lowered dock fills the form and shows only the
// reason, at its top left in the larger font, where nothing else is drawn.
TEST_F(ScreenshotPointsGridForm, ReasonWithoutAMachineModel) {
  TPointsGridForm form;
  form.resize(430, 389);
  // Created before the form is shown, so that the picture holds the settled state; -1 is the type
  // that stands for no chosen model.
  EXPECT_FALSE(form.CreateEditor(unknown, false, -1, nullptr));
  form.show();
  const QImage image = qx::test::screenshot(&form, "pointsgridform_nomodel");
  expectReasonOnly(&form, form, image, QStringLiteral("Machine Model is not chosen."));
}

}  // namespace gridformtest
