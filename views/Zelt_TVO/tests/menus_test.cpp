// The pop-up menus: the item tables in both diagrams, the states brought up to date before a menu
// is shown (units, cursor, labels, diagram radios, the static mode), the allowed actions, the
// overflow menu from the first hidden button, the command states and a drop-down clicked twice.
#include "menus.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QWidget>

#include <string>
#include <vector>

#include "Zelt_TVO/Zelt_TVO.h"
#include "qx/qt_app.h"
#include "qx/ui/window.h"
#include "module.h"
#include "qxchart/toolfit.h"
#include "tvotest.h"
#include "uicontroller.h"

namespace {

using namespace tvo;

// The commands the parent window receives.
class CommandSink final : public qx::ui::MessageTarget {
 public:
  explicit CommandSink(QWidget* w) : MessageTarget(w) {}
  // Messages other than WM_COMMAND go back with handled false; for WM_COMMAND the flag keeps the
  // value the caller gave it. The whole wParam is taken as the command number.
  LRESULT onWindowMessage(UINT msg, WPARAM wParam, LPARAM, bool& handled) override {
    if (msg != WM_COMMAND) {
      handled = false;
      return 0;
    }
    commands.push_back(static_cast<int>(wParam));
    return 0;
  }
  // Kept in order of arrival with repeats, so a test can compare the full sequence and see that a
  // refused menu sent nothing.
  std::vector<int> commands;
};

// The controller is declared before the manager, so it is built first and outlives the manager
// that received its address in Init. Each test gets a fresh pair, so units, actions and the last
// shown menu do not carry over.
class Menus : public ::testing::Test {
 protected:
  void SetUp() override {
    // The language comes first: Init answers false for a controller without one, and the failed
    // assertion would then keep the test body from running.
    ui_.SetLanguage(1033);
    ASSERT_TRUE(menus_.Init(&ui_));
  }
  // The hook is set through a free function and outlives the fixture, while the lambdas given to
  // it refer to locals of one test. Without the reset, a menu shown by a later test would reach
  // variables that no longer exist.
  void TearDown() override { qx::chart::setPopupMenuHook({}); }

  // "command:text" per item, "-" for a separator, ">" before a submenu entry.
  std::vector<std::string> items(int menuId) const {
    std::vector<std::string> out;
    for (QAction* a : menus_.Menu(menuId)->actions()) {
      if (a->isSeparator()) {
        out.emplace_back("-");
        continue;
      }
      // The action's data holds the command or submenu number. Texts keep their padding blanks and
      // shortcut names, so both count in the comparisons.
      out.push_back((a->menu() ? ">" : "") + std::to_string(a->data().toInt()) + ":" + a->text().toStdString());
    }
    return out;
  }
  // The numbers come out in menu order, not sorted, and submenus are not entered: the marks of a
  // submenu are read under its own number.
  std::vector<int> checked(int menuId) const {
    std::vector<int> out;
    for (QAction* a : menus_.Menu(menuId)->actions())
      if (a->isChecked()) out.push_back(a->data().toInt());
    return out;
  }
  // The command must stand in that very menu, because the item found is used at once.
  bool enabled(int menuId, int command) const { return menus_.FindItem(menuId, command)->isEnabled(); }

  CTV_UIController ui_;
  CTVMenuManager menus_;
};

TEST_F(Menus, InitRefusesAMissingControllerOrLanguage) {
  CTVMenuManager m;
  EXPECT_FALSE(m.Init(nullptr));
  CTV_UIController noLanguage;
  EXPECT_FALSE(m.Init(&noLanguage));
  // Neither refused Init left a usable controller behind, so building fails too, and Show answers
  // 0 even for 32784, which names a menu once Init has succeeded.
  EXPECT_FALSE(m.BuildAll());
  EXPECT_EQ(m.Show(32784, QPoint(1, 1), true, nullptr), 0);
}

TEST_F(Menus, TablesOfTheBodeDiagram) {
  EXPECT_EQ(items(32840), (std::vector<std::string>{"32794:X-Full size     Gray*", "32795:X-Expand      Gray+",
                                                    "32796:X-Compress    Gray-", "-", "32797:More...", "-",
                                                    "32805:Hz", "32806:Turns"}));
  EXPECT_EQ(checked(32840), std::vector<int>{32806});
  EXPECT_EQ(items(32780), (std::vector<std::string>{"32800:Full size", "32801:Expand", "32802:Compress",
                                                    "32803:Fit into", "-", "32804:More..."}));
  EXPECT_EQ(items(32781),
            (std::vector<std::string>{"32808:Show", "-", "32810:Free", "32809:Fixed", "-", ">32839:View"}));
  EXPECT_EQ(checked(32781), (std::vector<int>{32808, 32809}));
  EXPECT_EQ(items(32839), (std::vector<std::string>{"32812:Normal", "32813:Locator"}));
  EXPECT_EQ(items(32782), (std::vector<std::string>{"32814:Add label           Ctrl+Ins",
                                                    "32815:Delete label        Ctrl+Del",
                                                    "32816:Delete all labels   Shift+Del", "-", ">32818:View"}));
  EXPECT_EQ(items(32818), (std::vector<std::string>{"32819:Pair", "32820:Single", "-", "32821:Vertical",
                                                    "32822:Horizontal", "-", "32823:Show value",
                                                    "32824:Show argument"}));
  EXPECT_EQ(items(32783), (std::vector<std::string>{"32825:Bode", "32826:Nyquist", "-", "32827:Data view options...",
                                                    "-", "32836:Set base", "32837:Cancel base", "-",
                                                    "32828:Screen view options...", "32829:Printer view options..."}));
  EXPECT_EQ(items(32842),
            (std::vector<std::string>{"32778:Autoscaling", "-", "32825:Bode", "32826:Nyquist", "-", ">32781:Cursor",
                                      ">32782:Labels", "32827:Data view parameters", ">32784:Print", ">32785:Save", "-",
                                      "32836:Set base", "32837:Cancel base"}));
  const std::vector<std::string> variant = items(32843);
  // Separators count as entries, here and in the single lookups below. The size is asserted first
  // because index 7 must exist before it is read.
  ASSERT_EQ(variant.size(), 10u);
  EXPECT_EQ(variant[7], "32827:Data view options...");
  EXPECT_EQ(items(32844), (std::vector<std::string>{"32836:Set base", "32837:Cancel base"}));
  EXPECT_EQ(items(32841)[3], "32803:Fit into                Ctrl-Gray/");
  EXPECT_EQ(items(32785)[2], "32835:Save data to CSV file");
  // Owner-drawn items carry their icons; the plain ones and the base items without an index none.
  EXPECT_FALSE(menus_.FindItem(32840, 32794)->icon().isNull());
  EXPECT_FALSE(menus_.FindItem(32783, 32828)->icon().isNull());
  EXPECT_TRUE(menus_.FindItem(32783, 32836)->icon().isNull());
  EXPECT_TRUE(menus_.FindItem(32784, 32830)->icon().isNull());
}

// The options the chart framework reads (the label options of the shown diagram) follow the
// controller's diagram.
TEST_F(Menus, TheOptionsFollowTheDiagramSwitch) {
  // Addresses are compared, not contents: each diagram has its own options object, and switching
  // back must give the very same one.
  qx::chart::LabelOptions* bode = ui_.Options().GetLabelOptions();
  ui_.SwitchDiagram(DVT_NYQUIST);
  EXPECT_EQ(ui_.Options().GetDiagramType(), static_cast<ULONG>(DVT_NYQUIST));
  EXPECT_NE(ui_.Options().GetLabelOptions(), bode);
  ui_.SwitchDiagram(DVT_BODE);
  EXPECT_EQ(ui_.Options().GetLabelOptions(), bode);
}

TEST_F(Menus, TablesOfTheNyquistDiagramAndTheRussianTexts) {
  ui_.SwitchDiagram(DVT_NYQUIST);
  // The tables depend on the diagram, so they are built again after the switch. Menu 32780 now
  // takes in the range and unit entries that the Bode tables keep in 32840.
  ASSERT_TRUE(menus_.BuildAll());
  EXPECT_EQ(items(32780), (std::vector<std::string>{"32800:Full size", "32801:Expand", "32802:Compress",
                                                    "32803:Fit into", "-", "32804:More...", "-",
                                                    "32797:Frequency range...", "-", "32805:Hz", "32806:Turns"}));
  EXPECT_EQ(checked(32780), std::vector<int>{32806});
  EXPECT_EQ(items(32781), (std::vector<std::string>{"32808:Show", "-", "32810:Free", "32809:Fixed"}));
  // Menu 32839 is still built although 32781 no longer has an entry leading to it.
  EXPECT_EQ(items(32839), (std::vector<std::string>{"32812:Vector", "32813:Sector"}));
  EXPECT_EQ(checked(32783), std::vector<int>{32826});

  ui_.SetLanguage(1049);
  ASSERT_TRUE(menus_.BuildAll());
  EXPECT_EQ(menus_.FindItem(32839, 32813)->text(), QString::fromUtf8("Сектор"));
  EXPECT_EQ(menus_.FindItem(32784, 32832)->text(), QString::fromUtf8("Печать..."));
}

TEST_F(Menus, StatesFollowTheControllerBeforeShowing) {
  CTV_UserAttr& user = ui_.Options().User();
  // The zeros clear 32808 and move the mark from 32809 to 32810; the final 1 chooses 32813 over
  // 32812. The Nyquist cursor below holds the opposite values and gives the opposite marks.
  user.bodeCursor = {0, 0, 1};
  user.bodeLabels.kind = 1;
  // Kind 1 marks 32820 and orientation 1 marks 32821. Clearing showValue takes the mark from
  // 32823, while 32824 keeps its mark because its option is untouched.
  user.bodeLabels.options.orientation = 1;
  user.bodeLabels.options.showValue = 0;
  ui_.SetFreqUnitIndex(1, true);
  // One call on the parent menu also refreshes its submenu: 32839 is read without an update of its
  // own, and so is 32818 after 32782.
  menus_.UpdateStates(32781);
  EXPECT_EQ(checked(32781), std::vector<int>{32810});
  EXPECT_EQ(checked(32839), std::vector<int>{32813});
  menus_.UpdateStates(32782);
  EXPECT_EQ(checked(32818), (std::vector<int>{32820, 32821, 32824}));
  menus_.UpdateStates(32840);
  EXPECT_EQ(checked(32840), std::vector<int>{32806});
  // 32806 is marked from the start, so it is this change to index 0 that shows the mark following
  // the unit.
  ui_.SetFreqUnitIndex(0, true);
  menus_.UpdateStates(32840);
  EXPECT_EQ(checked(32840), std::vector<int>{32805});

  // The Nyquist diagram: its own cursor and labels, "Sector" in place of "Locator".
  ui_.SwitchDiagram(DVT_NYQUIST);
  user.nyquistCursor = {1, 1, 0};
  // No BuildAll follows the switch here: UpdateStates alone must rename 32813 and take the marks
  // from the Nyquist cursor.
  menus_.UpdateStates(32781);
  EXPECT_EQ(checked(32781), (std::vector<int>{32808, 32809}));
  EXPECT_EQ(menus_.FindItem(32839, 32813)->text(), "Sector");
  EXPECT_EQ(checked(32839), std::vector<int>{32812});

  // Dynamic Bode: the plot menu marks Bode; the static mode greys Bode and marks Nyquist.
  ui_.SwitchDiagram(DVT_BODE);
  menus_.UpdateStates(32842);
  EXPECT_EQ(checked(32842), std::vector<int>{32825});
  EXPECT_TRUE(enabled(32842, 32825));
  // SwitchDiagram is not called again: the mode alone moves the mark from Bode to Nyquist.
  ui_.SetWorkMode(2);
  menus_.UpdateStates(32842);
  // 32783 is not a submenu of 32842, so it needs its own update before its items are read.
  menus_.UpdateStates(32783);
  EXPECT_EQ(checked(32842), std::vector<int>{32826});
  EXPECT_FALSE(enabled(32842, 32825));
  EXPECT_FALSE(enabled(32783, 32825));
  EXPECT_TRUE(enabled(32783, 32826));
  // A diagram that is not available is greyed.
  ui_.SetWorkMode(1);
  // With the mode back at 1, the greying of 32826 comes from the available view types, not from
  // the static mode, which greys Bode instead.
  ui_.SetViewTypes(DVT_BODE);
  menus_.UpdateStates(32783);
  EXPECT_TRUE(enabled(32783, 32825));
  EXPECT_FALSE(enabled(32783, 32826));
}

TEST_F(Menus, AllowedActionsGreyTheViewItems) {
  struct Row {
    ULONG actions;
    bool data, view, diagram;
  };
  const Row rows[] = {
      {0xFFF, true, true, true},
      {0xFFF & ~ULONG{AK_SWITCH_BODE_NYQUIST}, true, true, false},
      {0xFFF & ~ULONG{AK_DATA_VIEW_PROP}, false, true, true},
      {0xFFF & ~ULONG{AK_VIEW_PROP}, true, false, true},
  };
  // The rows share one manager, so each call must also enable what the row before greyed: 32825 is
  // off in the second row and on again in the third.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.actions);
    ui_.SetActions(r.actions);
    ASSERT_TRUE(menus_.ApplyAllowedActions());
    for (int id : {32783, 32842, 32843}) {
      EXPECT_EQ(enabled(id, 32827), r.data);
      EXPECT_EQ(enabled(id, 32825), r.diagram);
      EXPECT_EQ(enabled(id, 32826), r.diagram);
    }
    EXPECT_EQ(enabled(32783, 32828), r.view);
    EXPECT_EQ(enabled(32783, 32829), r.view);
  }
}

TEST_F(Menus, OverflowStartsAtTheFirstHiddenButton) {
  QWidget parent;
  QMenu* shown = nullptr;
  // The hook stands in for the pop-up on screen, so the test does not wait for a user. Its null
  // answer means nothing was picked; ShowOverflow still returns 1.
  qx::chart::setPopupMenuHook([&](QMenu* m, QPoint) {
    shown = m;
    return nullptr;
  });
  EXPECT_EQ(menus_.ShowOverflow(32781, QPoint(10, 10), false, &parent), 1);
  EXPECT_EQ(shown, menus_.Menu(32786));
  EXPECT_EQ(items(32786), (std::vector<std::string>{">32781:Cursor", ">32782:Labels", ">32783:View", ">32784:Print",
                                                    ">32785:Save"}));
  // The chevron opens again at once; actions not allowed leave their items out.
  ui_.SetActions(0xFFF & ~ULONG{AK_SWITCH_UNIT} & ~ULONG{AK_LABELS});
  shown = nullptr;
  EXPECT_EQ(menus_.ShowOverflow(32774, QPoint(10, 10), false, &parent), 1);
  EXPECT_EQ(shown, menus_.Menu(32786));
  // With the unit action missing, the group between the two separators is empty, yet both stay,
  // hence two dashes in a row.
  EXPECT_EQ(items(32786), (std::vector<std::string>{"32774:Nyquist", "-", "-", "32778:Autoscaling", ">32779:X-Axis",
                                                    ">32780:Y-Axis", "-", ">32781:Cursor", ">32783:View",
                                                    ">32784:Print", ">32785:Save"}));
  // The reduced actions are still in force; only the start moves back by one button.
  ASSERT_TRUE(menus_.BuildOverflow(32773));
  EXPECT_EQ(items(32786).front(), "32773:Bode");
  // The menu texts have numbers of their own: 1035, 1036 and 1042 are the tool bar's.
  ui_.SetActions(0xFFF);
  // The actions had to be restored first: 32777 is a unit entry and was absent from the list built
  // without AK_SWITCH_UNIT.
  ASSERT_TRUE(menus_.BuildOverflow(32777));
  EXPECT_EQ(items(32786).front(), "32777:Prm");
  EXPECT_EQ(tvoText(1033, 1035), QStringLiteral("Print "));
  EXPECT_EQ(tvoText(1033, 1036), QStringLiteral("Save  "));
  EXPECT_EQ(tvoText(1033, 1042), QStringLiteral("Show rotational speed in Hz"));
  // An unknown start button is not an error: the build succeeds and leaves the menu empty, with no
  // entries from the previous build.
  ASSERT_TRUE(menus_.BuildOverflow(32999));
  EXPECT_TRUE(items(32786).empty());
}

TEST_F(Menus, CommandStates) {
  struct Row {
    int command;
    int state;
  };
  // 32808 shown, 32823 and 32824 checked: toggling unchecks them.
  const Row rows[] = {{32808, 0}, {32823, 0}, {32824, 0}, {32809, 1}, {32810, 1}, {32812, 1}, {32819, 1},
                      {32805, 1}, {32806, 1}, {32825, 1}, {32826, 1}, {32800, 0}, {32804, 0}, {32814, 0},
                      {32827, 0}, {32836, 0}, {32794, 0}, {32798, 0}, {32999, 0}};
  // Radio choices answer 1 whether marked or not, as 32809 (marked) and 32810 (unmarked) show;
  // plain commands and the unknown 32999 answer 0. The number is printed to tell which row failed.
  for (const Row& r : rows) EXPECT_EQ(menus_.GetCommandState(r.command), r.state) << r.command;
  menus_.FindItem(32781, 32808)->setChecked(false);
  menus_.FindItem(32818, 32824)->setChecked(false);
  EXPECT_EQ(menus_.GetCommandState(32808), 1);
  EXPECT_EQ(menus_.GetCommandState(32824), 1);
}

TEST_F(Menus, SecondClickOnTheSameDropDownClosesIt) {
  QWidget parent;
  CommandSink sink(&parent);
  std::vector<QMenu*> shown;
  QPoint origin;
  // The hook picks the entry at index 1, so 32784 sends 32831 and 32785 sends 32834.
  qx::chart::setPopupMenuHook([&](QMenu* m, QPoint at) {
    shown.push_back(m);
    origin = at;
    return m->actions()[1];
  });
  EXPECT_EQ(menus_.Show(32784, QPoint(10, 20), true, &parent), 1);
  EXPECT_EQ(origin, QPoint(10, 20));
  EXPECT_EQ(menus_.LastShownMenu(), 32784);
  // The answer 0 comes without a call of the hook, so no command is sent. Clearing the remembered
  // menu to -1 is what lets the third click open it.
  EXPECT_EQ(menus_.Show(32784, QPoint(10, 20), true, &parent), 0);  // the second click
  EXPECT_EQ(menus_.LastShownMenu(), -1);
  EXPECT_EQ(menus_.Show(32784, QPoint(400, 20), false, &parent), 1);  // the third opens it again
  // With false the point is the menu's right edge, so its left edge lies the preferred width to
  // the left of 400.
  EXPECT_EQ(origin, QPoint(400 - menus_.Menu(32784)->sizeHint().width(), 20));
  // Another menu after one shown, and once a command state was read the same menu again.
  EXPECT_EQ(menus_.Show(32785, QPoint(10, 20), true, &parent), 1);
  // The result is not needed; the call makes the manager forget 32785. Otherwise the next Show
  // would count as a second click and answer 0.
  menus_.GetCommandState(32833);
  EXPECT_EQ(menus_.Show(32785, QPoint(10, 20), true, &parent), 1);
  EXPECT_EQ(menus_.Show(32785, QPoint(10, 20), true, nullptr), 0);
  EXPECT_EQ(menus_.Show(32999, QPoint(10, 20), true, &parent), 0);
  // Of the seven Show calls, four reached the hook: the first and third for 32784 and two for
  // 32785. Each sent one command.
  EXPECT_EQ(shown.size(), 4u);
  EXPECT_EQ(sink.commands, (std::vector<int>{32831, 32831, 32834, 32834}));
}

}  // namespace
