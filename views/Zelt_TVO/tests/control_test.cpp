// The whole control hosted as the Nyquist point page hosts it: the windows the controller makes
// (bars, both split panes, the list, the views), the layout by panels and by the list's location,
// the split panes' limits, the configuration through the automation interfaces, each creation
// step failing in turn, and a screenshot of the control with two measures.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QToolBar>

#include <algorithm>
#include <string>
#include <vector>

#include "menus.h"
#include "module.h"
#include "trackview.h"
#include "qx/screenshot.h"
#include "qxchart/toolfit.h"
#include "signallist.h"
#include "splitpane.h"
#include "toolbar.h"
#include "tvohost.h"
#include "tvotest.h"
#include "views.h"

namespace {

using namespace tvo;
using namespace tvotest;
using Records = std::vector<TrackRecord_tag>;

// The pixels of a colour far from grey (the curves; the frame, grid and texts are grey or black).
int colouredPixels(const QImage& image, const QRect& area) {
  return qx::test::countPixels(image, area, [](const QColor& c) {
    return std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 80;
  });
}

class HostedControl : public TrackView {
 protected:
  // Hosted, set up and shown as the Nyquist point page does it.
  void host(bool staticMode = true) {
    activate();
    host_->show();
    qx::ComPtr<IZadudAR_Init> init;
    ASSERT_EQ(control_->Init(init.put()), S_OK);
    if (staticMode) {
      ASSERT_EQ(init->setMode(WM_STATIC), S_OK);
    }
    ASSERT_EQ(init->setLanguage(1033), S_OK);
    ASSERT_EQ(control_->Configuration(config_.put()), S_OK);
    ASSERT_EQ(config_->SetDefListHeight(50), S_OK);
    ASSERT_EQ(config_->SetMinListHeight(50), S_OK);
    ASSERT_EQ(config_->Commit(), S_OK);
    ASSERT_EQ(control_->Show(), S_OK);
    window()->setGeometry(0, 0, 900, 600);
  }
  void loadTwo() {
    loadRecords({{{1.0f, 20, 10}, {2.0f, 60, 20}, {3.0f, 120, 30}, {2.5f, 200, 40}},
                 {{0.5f, 40, 10}, {1.5f, 90, 20}, {2.0f, 160, 30}, {1.0f, 260, 40}}});
  }
  QWidget* window() { return view_->ControlWidget(); }
  QRect in(QWidget* w) { return qx::test::rectIn(window(), w); }

  qx::ComPtr<IZadudAR_Config> config_;
};

// Shown a second time on a real X server, where the picture is saved for a person to look at.
class ScreenshotTvoControl : public HostedControl {};

TEST_F(ScreenshotTvoControl, TheNyquistPageShowsTheNyquistViewOverTheListWithTheLoadedTracks) {
  host();
  loadTwo();
  CTV_UIController& c = ui();
  ASSERT_NE(c.Nyquist(), nullptr);
  EXPECT_EQ(c.DiagramType(), ULONG{DVT_NYQUIST});
  EXPECT_EQ(c.ActiveView(), c.Nyquist());
  EXPECT_TRUE(c.Nyquist()->isVisible());
  EXPECT_FALSE(c.Bode()->isVisible());
  EXPECT_TRUE(c.HorzPane()->isVisible());  // the list at the bottom
  EXPECT_FALSE(c.VertPane()->isVisible());
  EXPECT_EQ(c.Nyquist()->Pict()->GetGraphCount(), 2);
  EXPECT_EQ(c.List()->model()->rowCount(), 2);
  // The bars from the top, the chart below them and the list of 50 pixels at the bottom.
  const QRect bar1 = in(c.InfoBar(0)), bar2 = in(c.InfoBar(1)), chart = in(c.Nyquist()), list = in(c.List());
  const QRect tools = in(c.ToolBar()->Window());
  EXPECT_EQ(tools.top(), 0);
  EXPECT_EQ(tools.width(), window()->width());
  EXPECT_EQ(tools.height(), c.ToolBar()->ButtonHeight() + 3);
  EXPECT_EQ(bar1.top(), tools.height());
  EXPECT_EQ(bar1.height(), kTvInfoBarHeight);
  EXPECT_EQ(bar2.top(), bar1.top() + kTvInfoBarHeight + 1);
  EXPECT_GE(chart.top(), bar2.bottom());
  EXPECT_EQ(list.height(), 50);
  EXPECT_GT(list.top(), chart.bottom());
  EXPECT_EQ(list.bottom(), window()->height() - 1);
  EXPECT_EQ(chart.width(), window()->width());
  window()->resize(880, 600);  // a new size keeps the bars' texts
  window()->resize(900, 600);
  const QImage image = qx::test::screenshot(window(), QStringLiteral("TVO_ControlNyquistPage"));
  EXPECT_GT(colouredPixels(image, chart), 50) << "no locus drawn";
  EXPECT_TRUE(qx::test::hasContent(image));
  EXPECT_FALSE(c.InfoBar(0)->Text(1).isEmpty());  // the ranges
  EXPECT_FALSE(c.InfoBar(1)->Text(1).isEmpty());  // the cursor's frequency
}

TEST_F(HostedControl, TheDialogsSpeakTheLanguageTheControlStartedWith) {
  // A host that never sets a language, or sets the one the control started with, still gets the
  // dialogs' texts.
  activate();
  CTV_UIController& c = ui();
  ASSERT_NE(c.Language(), 0);
  EXPECT_EQ(c.Options().GetLanguage(), c.Language());
  ASSERT_EQ(c.SetLanguage(c.Language()), S_OK);
  EXPECT_EQ(c.Options().GetLanguage(), c.Language());
  EXPECT_FALSE(tvoText(c.Options().GetLanguage(), 1175).isEmpty());
}

TEST_F(HostedControl, ADynamicControlStartsOnBodeAndSwitchesViewsInThePane) {
  host(false);
  loadTwo();
  CTV_UIController& c = ui();
  EXPECT_EQ(c.ActiveView(), c.Bode());
  EXPECT_TRUE(c.Bode()->isVisible());
  EXPECT_EQ(c.Bode()->Pict()->GetGraphCount(), 4);
  const QRect bode = in(c.Bode());
  c.SwitchDiagram(DVT_NYQUIST);
  EXPECT_EQ(c.ActiveView(), c.Nyquist());
  EXPECT_TRUE(c.Nyquist()->isVisible());
  EXPECT_FALSE(c.Bode()->isVisible());
  EXPECT_EQ(c.Nyquist()->Pict()->GetGraphCount(), 2);  // built on its first showing
  EXPECT_EQ(in(c.Nyquist()), bode);  // in the place of the Bode view
}

TEST_F(HostedControl, PanelsAndListLocationGiveThePaneGeometry) {
  host(false);
  loadTwo();
  CTV_UIController& c = ui();
  ASSERT_EQ(config_->EnablePanels(VP_LIST_PANEL), S_OK);  // the list alone fills the pane
  EXPECT_FALSE(c.InfoBar(0)->isVisible());
  EXPECT_FALSE(c.Bode()->isVisible());
  EXPECT_EQ(in(c.List()), QRect(0, 0, 900, 600));
  ASSERT_EQ(config_->EnablePanels(VP_GRAPH_PANEL), S_OK);  // the chart alone under the bars
  EXPECT_FALSE(c.List()->isVisible());
  EXPECT_EQ(in(c.Bode()).height(), 600 - 2 * (kTvInfoBarHeight + 1));
  ASSERT_EQ(config_->EnablePanels(0), S_OK);
  EXPECT_FALSE(c.HorzPane()->isVisible());
  EXPECT_FALSE(c.VertPane()->isVisible());
  ASSERT_EQ(config_->EnablePanels(VP_ALL_PANELS), S_OK);

  EXPECT_EQ(config_->SetListLocation(LIST_LOC_BOTTOM), S_FALSE);
  ASSERT_EQ(config_->SetListLocation(LIST_LOC_LEFT), S_OK);
  EXPECT_TRUE(c.VertPane()->isVisible());
  EXPECT_FALSE(c.HorzPane()->isVisible());
  EXPECT_EQ(c.List()->parentWidget(), c.VertPane());
  EXPECT_EQ(c.Bode()->parentWidget(), c.VertPane());
  const QRect list = in(c.List()), chart = in(c.Bode());
  EXPECT_EQ(list.left(), 0);
  EXPECT_GT(chart.left(), list.right());
  EXPECT_EQ(chart.right(), 899);
  EXPECT_EQ(list.top(), chart.top());
  ASSERT_EQ(config_->SetListLocation(LIST_LOC_BOTTOM), S_OK);
  EXPECT_EQ(c.List()->parentWidget(), c.HorzPane());
  EXPECT_GT(in(c.List()).top(), in(c.Bode()).bottom());
  EXPECT_GE(in(c.Bode()).height(), 300);  // the minimum graph height holds
}

TEST_F(HostedControl, ListHeightsAreCheckedAndFollowEachOther) {
  host(false);
  CTV_UIController& c = ui();
  for (LONG bad : {0L, -5L}) {
    EXPECT_EQ(config_->SetDefListHeight(bad), E_INVALIDARG);
    EXPECT_EQ(config_->SetMinListHeight(bad), E_INVALIDARG);
    EXPECT_EQ(config_->SetMinGraphHeight(bad), E_INVALIDARG);
  }
  ASSERT_EQ(config_->SetDefListHeight(30), S_OK);  // below the minimum 50: the minimum follows
  EXPECT_EQ(c.Options().GetMinListHeight(), 30);
  ASSERT_EQ(config_->SetDefListHeight(75), S_OK);
  ASSERT_EQ(config_->SetMinListHeight(100), S_OK);  // above the default: the default follows
  EXPECT_EQ(c.Options().GetDefListHeight(), 100);
  EXPECT_EQ(in(c.List()).height(), 100);
  // The list's alignments and fonts reach it.
  ASSERT_EQ(config_->SetListDateFormat(2), S_OK);
  ASSERT_EQ(config_->SetListValueFormat(1), S_OK);
  qx::Bstr face(u"Courier");
  ASSERT_EQ(config_->SetListDataFont(16, 1, face.get()), S_OK);
  ASSERT_EQ(config_->SetListValueFont(-11, 2, face.get()), S_OK);
  EXPECT_EQ(c.List()->Layout(), 2);
  EXPECT_EQ(c.List()->Alignment(), 1);
  EXPECT_EQ(c.List()->ItemFont().pixelSize(), 16);
  EXPECT_TRUE(c.List()->ItemFont().bold());
  EXPECT_EQ(c.List()->ValueFont().pixelSize(), 11);
  EXPECT_TRUE(c.List()->ValueFont().italic());
  EXPECT_EQ(c.List()->ValueFont().family(), QStringLiteral("Courier"));
}

TEST_F(HostedControl, TheToolBarHasTwelveButtonsInGroupsWithStatesByWorkModeAndActions) {
  host();  // static: Nyquist alone
  loadTwo();
  CTVToolBar* t = ui().ToolBar();
  ASSERT_NE(t, nullptr);
  // Bode, Nyquist | Hz, Rpm | Auto, X-Axis, Y-Axis | Cursor | Labels | View | Print | Save
  std::string order;
  for (QAction* a : t->Window()->actions()) {
    auto* button = dynamic_cast<TV_ToolButton*>(t->Window()->widgetForAction(a));
    order += a->isSeparator() ? std::string("| ") : button ? std::to_string(button->command()) + " " : "? ";
  }
  std::string expected;
  for (int c : {32773, 32774, -1, 32776, 32777, -1, 32778, 32779, 32780, -1, 32781, -1, 32782, -1, 32783, -1,
                32784, -1, 32785})
    expected += c < 0 ? std::string("| ") : std::to_string(c) + " ";
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(t->Action(32773)->isEnabled());  // static: Bode greyed
  EXPECT_TRUE(t->Action(32774)->isChecked());
  EXPECT_TRUE(t->Action(32776)->isChecked());
  EXPECT_EQ(t->Action(32779)->text(), QStringLiteral("X-Axis"));
  EXPECT_EQ(t->Action(32785)->toolTip(), QStringLiteral("Save picture"));
  EXPECT_EQ(t->Button(32781)->popupMode(), QToolButton::InstantPopup);
  EXPECT_EQ(t->Button(32779)->popupMode(), QToolButton::MenuButtonPopup);

  // Without texts the buttons keep their tooltips.
  ASSERT_EQ(config_->SetBtnTextStyle(TV_BTS_NONE), S_OK);
  t = ui().ToolBar();
  for (int c = 32773; c <= 32785; ++c)
    if (QAction* a = t->Action(c)) {
      EXPECT_TRUE(a->text().isEmpty()) << c;
      EXPECT_FALSE(a->toolTip().isEmpty()) << c;
    }
  EXPECT_EQ(t->Button(32778)->size(), QSize(36, 22));

  // The actions leave out the buttons of what is not allowed: no cursor, no printing.
  ASSERT_EQ(config_->EnableActions(0xFFF & ~ULONG{AK_CURSOR | AK_PRINT}), S_OK);
  t = ui().ToolBar();
  EXPECT_FALSE(t->IsButtonVisible(32781));
  EXPECT_FALSE(t->IsButtonVisible(32784));
  EXPECT_TRUE(t->IsButtonVisible(32785));
  EXPECT_TRUE(t->IsButtonVisible(32773));  // the diagram and unit buttons always stand
  ASSERT_EQ(config_->EnableActions(0xFFF & ~ULONG{AK_SWITCH_UNIT}), S_OK);
  EXPECT_FALSE(ui().ToolBar()->Action(32776)->isEnabled());
  EXPECT_FALSE(ui().ToolBar()->Chevron()->isVisible());

  // A narrow window: the last buttons give way to the chevron at the right end.
  window()->resize(260, 600);
  t = ui().ToolBar();
  EXPECT_TRUE(t->Chevron()->isVisible());
  EXPECT_FALSE(t->IsButtonVisible(32785));
  EXPECT_NE(t->FirstHiddenCommand(), 0);
  EXPECT_EQ(t->Chevron()->geometry().right(), t->Window()->width() - 1);
  EXPECT_EQ(t->Chevron()->height(), 22);
}

TEST_F(HostedControl, DropDownsOpenBelowTheirButtonsAndTheChevronOpensTheHiddenButtonsMenu) {
  host(false);
  loadTwo();
  CTV_UIController& c = ui();
  QMenu* shown = nullptr;
  QPoint at;
  qx::chart::setPopupMenuHook([&](QMenu* menu, QPoint origin) {
    shown = menu;
    at = origin;
    return static_cast<QAction*>(nullptr);
  });
  // The arrow of "Cursor" (a whole drop-down button) through the tool bar's notification.
  TV_ToolButton* cursor = c.ToolBar()->Button(32781);
  QTest::mouseClick(cursor, Qt::LeftButton, {}, cursor->rect().center());
  EXPECT_EQ(shown, c.Menus()->Menu(32781));
  const QPoint corner = c.ToolBar()->Window()->mapToGlobal(QPoint(cursor->geometry().left(), c.ToolBar()->Window()->height()));
  EXPECT_EQ(at, corner);
  // A narrow window: the chevron's menu starts with the first hidden button.
  shown = nullptr;
  window()->resize(300, 600);
  const int first = c.ToolBar()->FirstHiddenCommand();
  ASSERT_NE(first, 0);
  QTest::mouseClick(c.ToolBar()->Chevron(), Qt::LeftButton);
  ASSERT_EQ(shown, c.Menus()->Menu(32786));
  ASSERT_FALSE(shown->actions().isEmpty());
  qx::chart::setPopupMenuHook({});
}

TEST_F(HostedControl, CommandsActOnlyWhenTheChartCanAndTheSplitButtonsRepeatTheirChoice) {
  host(false);
  CTV_UIController& c = ui();
  EXPECT_FALSE(c.ChartCanAct());  // no graph yet
  EXPECT_EQ(send(WM_COMMAND, 32795, 0), 0);
  EXPECT_EQ(c.ToolBar()->DefaultCommand(32779), 32794);
  loadTwo();
  c.Bode()->grab();
  ASSERT_TRUE(c.ChartCanAct());
  const double before = c.Bode()->FrequencyScale().GetRange()->viewMax - c.Bode()->FrequencyScale().GetRange()->viewMin;
  EXPECT_EQ(send(WM_COMMAND, 32795, 0), 0);  // X expand from the X-Axis menu
  EXPECT_EQ(c.ToolBar()->DefaultCommand(32779), 32795);
  const double after = c.Bode()->FrequencyScale().GetRange()->viewMax - c.Bode()->FrequencyScale().GetRange()->viewMin;
  EXPECT_LT(after, before);
  ui().ClearCalls();
  EXPECT_EQ(send(WM_COMMAND, 32779, 0), 0);  // the button's main part: expand again
  const std::vector<std::string> repeat{"ViewCommand 32779", "MenuCommand 32795"};
  EXPECT_EQ(ui().Calls(), repeat);
  // The graph panel off: the chart cannot act, the X commands do nothing.
  ASSERT_EQ(config_->EnablePanels(VP_ALL_PANELS & ~ULONG{VP_GRAPH_PANEL}), S_OK);
  EXPECT_FALSE(c.ChartCanAct());
  EXPECT_EQ(send(WM_COMMAND, 32796, 0), 0);
  EXPECT_EQ(c.ToolBar()->DefaultCommand(32779), 32795);
  ASSERT_EQ(config_->EnablePanels(VP_ALL_PANELS), S_OK);
  // The diagram by tool bar and menu; the unit buttons.
  EXPECT_EQ(send(WM_COMMAND, 32774, 0), 0);
  EXPECT_EQ(c.ActiveView(), c.Nyquist());
  EXPECT_TRUE(c.ToolBar()->Action(32774)->isChecked());
  EXPECT_EQ(send(WM_COMMAND, 32825, 0), 0);
  EXPECT_EQ(c.ActiveView(), c.Bode());
  EXPECT_EQ(send(WM_COMMAND, 32777, 0), 0);
  EXPECT_EQ(c.FreqUnitIndex(), 1u);
  EXPECT_EQ(c.Bode()->GetFrequencyUnit(), 1);
  EXPECT_TRUE(c.ToolBar()->Action(32777)->isChecked());  // through "UNIT_TYPE_CHANGED"
}

TEST_F(HostedControl, MessagesReachTheWindowsAndForeignMeasuresAreIgnored) {
  host(false);
  loadTwo();
  CTV_UIController& c = ui();
  const TvoMessages& m = tvoMessages();
  c.Bode()->grab();
  struct Case {
    UINT msg;
    WPARAM w;
    LPARAM l;
    LRESULT result;
  };
  int foreign = 0;
  for (const Case& k : {Case{m.refreshView, 0, 0, 0}, Case{m.refreshView, 3, 0, 0}, Case{m.trackSortChanged, 0, 0, 0},
                        Case{m.unitTypeChanged, 0, 1, 0}, Case{m.trackTypeChanged, 0, 0, 0},
                        Case{WM_TVO_REBUILD, 0, 0, 0}, Case{m.deleteMeasure, 0, 999, -1},
                        Case{m.setActiveMeasure, 0, reinterpret_cast<LPARAM>(&foreign), 1},
                        Case{m.setActiveMeasure, 0, 0, 1}})
    EXPECT_EQ(send(k.msg, k.w, k.l), k.result) << k.msg << " " << k.l;
  EXPECT_TRUE(c.ToolBar()->Action(32777)->isChecked());  // the unit message checks Rpm
  EXPECT_EQ(count(), 2);  // the unknown key deleted nothing
  // The list's selection makes the measure's graph the active one in the view.
  CTV_SignalArray& measures = view_->DataController()->Measures();
  CTV_Measure* second = measures.at(1);
  c.Bode()->grab();  // drawn again after the unit change
  EXPECT_EQ(send(m.setActiveMeasure, reinterpret_cast<WPARAM>(c.List()), reinterpret_cast<LPARAM>(second)), 0);
  EXPECT_EQ(c.Bode()->MeasureOf(c.Bode()->Pict()->GetActiveGraph()), second);
  // The list deletes through the control: "DELETE_MEASURE" with the track's ID reaches the data.
  const int row = c.List()->Model().RowOf(second);
  ASSERT_GE(row, 0);
  c.List()->DeleteMeasure(row);
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(c.List()->model()->rowCount(), 1);
}

TEST_F(HostedControl, TheControllersEdgeCasesThroughTheAutomationInterfaces) {
  host(false);
  loadTwo();
  CTV_UIController& c = ui();
  std::vector<EventSink::Event> log;
  auto sink = qx::makeObject<EventSink>(1, &log);
  qx::ComPtr<IConnectionPointContainer> cpc;
  ASSERT_EQ(control_->QueryInterface(IID_IConnectionPointContainer, cpc.put_void()), S_OK);
  qx::ComPtr<IConnectionPoint> point;
  ASSERT_EQ(cpc->FindConnectionPoint(DIID__IZelt_TrackViewObjectEvents, point.put()), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(sink.get(), &cookie), S_OK);
  qx::ComPtr<IZadudAR_Init> init;
  qx::ComPtr<IZadudAR_UserProp> user;
  ASSERT_EQ(control_->Init(init.put()), S_OK);
  ASSERT_EQ(control_->UserProp(user.put()), S_OK);
  const auto typeEvents = [&] {
    return std::count_if(log.begin(), log.end(), [](const EventSink::Event& e) { return e.id == 4; });
  };

  // View types: 0 and 4 change nothing.
  for (ULONG refused : {0ul, 4ul}) {
    EXPECT_EQ(config_->EnableViewTypes(refused), S_FALSE) << refused;
    EXPECT_EQ(c.ViewTypes(), ULONG{DVT_BODE | DVT_NYQUIST});
  }
  // Only Nyquist: Bode by tool bar or menu changes nothing, but the host hears of it.
  ASSERT_EQ(config_->EnableViewTypes(DVT_NYQUIST), S_OK);
  EXPECT_EQ(c.ActiveView(), c.Nyquist());
  const auto before = typeEvents();
  EXPECT_EQ(send(WM_COMMAND, 32825, 0), 0);
  EXPECT_EQ(send(WM_COMMAND, 32773, 0), 0);
  EXPECT_EQ(user->put_ViewDiagramType(7), S_OK);  // another value: type 15, nothing switched
  EXPECT_EQ(c.DiagramType(), ULONG{DVT_NYQUIST});
  EXPECT_EQ(typeEvents(), before + 3);
  ASSERT_EQ(config_->EnableViewTypes(DVT_BODE | DVT_NYQUIST), S_OK);
  ASSERT_EQ(user->put_ViewDiagramType(DVT_BODE), S_OK);
  EXPECT_EQ(c.ActiveView(), c.Bode());

  // Static data while Bode is shown: Nyquist, and the view types stay Nyquist alone.
  ASSERT_EQ(init->setMode(WM_STATIC), S_OK);
  EXPECT_EQ(c.ActiveView(), c.Nyquist());
  EXPECT_FALSE(c.ToolBar()->Action(32773)->isEnabled());
  ASSERT_EQ(config_->EnableViewTypes(DVT_BODE | DVT_NYQUIST), S_OK);
  EXPECT_EQ(c.ViewTypes(), ULONG{DVT_NYQUIST});
  ASSERT_EQ(init->setMode(WM_DYNAMIC), S_OK);
  ASSERT_EQ(config_->EnableViewTypes(DVT_BODE | DVT_NYQUIST), S_OK);  // dynamic again: both
  EXPECT_EQ(c.ViewTypes(), ULONG{DVT_BODE | DVT_NYQUIST});

  // The frequency unit: 201 Hz, any other value rpm.
  for (ULONG unit : {202ul, 205ul}) {
    ASSERT_EQ(user->put_FrequencyUnit(201), S_OK);
    EXPECT_EQ(c.FreqUnitIndex(), 0u);
    ASSERT_EQ(user->put_FrequencyUnit(unit), S_OK);
    EXPECT_EQ(c.FreqUnitIndex(), 1u) << unit;
    EXPECT_EQ(c.ActiveView()->GetFrequencyUnit(), 1) << unit;
  }

  // Sorting passes the order to the list and both views.
  ASSERT_EQ(user->Sort(VARIANT_TRUE), S_OK);
  EXPECT_TRUE(c.SortFlag());

  // The Bode cursor: written values count as true when non-zero (-1 is the hosts' true).
  ASSERT_EQ(user->put_ViewDiagramType(DVT_BODE), S_OK);
  EXPECT_EQ(c.ActiveView(), c.Bode());
  LONG shown = 0, fixed = 0, type = 0;
  EXPECT_EQ(c.GetBodeCursor(nullptr, &fixed, &type), E_INVALIDARG);
  ASSERT_EQ(c.PutBodeCursor(-1, -1, 0), S_OK);
  ASSERT_EQ(c.GetBodeCursor(&shown, &fixed, &type), S_OK);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(fixed, 1);
  EXPECT_EQ(type, 0);
  EXPECT_FALSE(c.Bode()->GetCursor()->IsSecondMode());
  ASSERT_EQ(c.PutBodeCursor(0, 0, 2), S_OK);
  ASSERT_EQ(c.GetBodeCursor(&shown, &fixed, &type), S_OK);
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(type, 1);
  EXPECT_TRUE(c.Bode()->GetCursor()->IsSecondMode());  // the Bode view's cursor took the locator type

  // The base chart: an unknown position is refused, -1 cancels.
  LONG base = -5;
  EXPECT_EQ(c.GetBaseChart(&base), S_FALSE);
  EXPECT_EQ(c.PutBaseChart(7), S_FALSE);
  ASSERT_EQ(c.PutBaseChart(1), S_OK);
  ASSERT_EQ(c.GetBaseChart(&base), S_OK);
  EXPECT_EQ(base, 1);
  ASSERT_EQ(c.PutBaseChart(-1), S_OK);
  EXPECT_EQ(c.GetBaseChart(&base), S_FALSE);

  // The Nyquist switches; the About text.
  ASSERT_EQ(c.EnableNyquistSwitch(2, true), S_OK);
  EXPECT_EQ(c.Options().Nyquist().showChangeVector, 1);
  EXPECT_EQ(c.EnableNyquistSwitch(5, true), E_INVALIDARG);
  std::u16string about;
  ASSERT_EQ(c.GetAboutInfo(&about), S_OK);
  EXPECT_EQ(about.rfind(u"Version ", 0), 0u);
  point->Unadvise(cookie);
}

TEST_F(HostedControl, UserSettingsKeepTheDiagramTheUnitAndTheListExtent) {
  host(false);
  loadTwo();
  CTV_UIController& c = ui();
  qx::ComPtr<IZadudAR_UserProp> user;
  ASSERT_EQ(control_->UserProp(user.put()), S_OK);
  ASSERT_EQ(config_->SetDefListHeight(120), S_OK);
  ASSERT_EQ(user->put_FrequencyUnit(202), S_OK);  // Bode in rpm
  EXPECT_EQ(in(c.List()).height(), 120);
  ASSERT_EQ(c.PutBodeCursor(1, 0, 1), S_OK);  // the locator
  auto stg = memoryStorage();
  ASSERT_EQ(c.SaveUserProp(stg.get()), S_OK);
  ASSERT_EQ(c.PutBodeCursor(1, 0, 0), S_OK);
  EXPECT_FALSE(c.Bode()->GetCursor()->IsSecondMode());
  EXPECT_EQ(c.Options().User().diagramType, 1);
  EXPECT_EQ(c.Options().User().listExtent, 120);
  // Elsewhere meanwhile: Nyquist in Hz, a smaller list.
  ASSERT_EQ(user->put_ViewDiagramType(DVT_NYQUIST), S_OK);
  ASSERT_EQ(user->put_FrequencyUnit(201), S_OK);
  ASSERT_EQ(config_->SetDefListHeight(60), S_OK);
  ASSERT_EQ(c.LoadUserProp(stg.get()), S_OK);
  EXPECT_EQ(c.ActiveView(), c.Bode());
  EXPECT_EQ(c.FreqUnitIndex(), 1u);
  EXPECT_TRUE(c.ToolBar()->Action(32777)->isChecked());
  EXPECT_EQ(in(c.List()).height(), 120);
  EXPECT_EQ(c.Bode()->Pict()->GetGraphCount(), 4);  // built again
  EXPECT_TRUE(c.Bode()->GetCursor()->IsSecondMode());
  EXPECT_EQ(c.LoadUserProp(nullptr), E_INVALIDARG);
}

// The hosts name the language by its primary identifier (the Nyquist page: 25 or 9).
TEST_F(HostedControl, APrimaryLanguageIdentifierSpeaksItsLanguage) {
  EXPECT_EQ(tvoText(25, 1025), tvoText(1049, 1025));
  EXPECT_EQ(tvoText(9, 1025), QStringLiteral("Bode"));
  activate();
  host_->show();
  qx::ComPtr<IZadudAR_Init> init;
  ASSERT_EQ(control_->Init(init.put()), S_OK);
  ASSERT_EQ(init->setLanguage(25), S_OK);  // as made: Russian
  EXPECT_EQ(ui().ToolBar()->Action(32774)->text(), tvoText(1049, 1026));
  EXPECT_FALSE(ui().ToolBar()->Action(32774)->text().isEmpty());
  ASSERT_EQ(init->setLanguage(9), S_OK);
  EXPECT_EQ(ui().ToolBar()->Action(32774)->text(), QStringLiteral("Nyquist"));
}

// The bar keeps both parts at their minimum sizes; a window too small for both keeps it.
TEST(TvoSplitPane, TheBarIsClampedByBothMinimumSizes) {
  CTV_UIController ui;  // minimum graph 300, minimum list 50
  QWidget parent;
  CTVSplitPane horizontal(&ui, &parent);
  CTV_VertSplitPane vertical(&ui, &parent);
  QWidget top, bottom, left, right;
  horizontal.PlaceChart(&top);
  horizontal.PlaceList(&bottom);
  vertical.PlaceList(&left);
  vertical.PlaceChart(&right);
  horizontal.resize(200, 600);
  vertical.resize(600, 200);
  const int bar = horizontal.BarWidth();
  struct Case {
    int asked, horizontalPos, verticalPos;
  };
  // horizontal: chart on top at least 300, list below at least 50; vertical: list left at least
  // 50, chart right at least 300.
  for (const Case& k : {Case{400, 400, 600 - bar - 300}, Case{10, 300, 50}, Case{590, 600 - bar - 50, 600 - bar - 300},
                        Case{-1, std::max((600 - bar) / 2, 300), std::min((600 - bar) / 2, 600 - bar - 300)}}) {
    ASSERT_TRUE(horizontal.SetSplitterPos(k.asked));
    EXPECT_EQ(horizontal.SplitterPos(), k.horizontalPos) << k.asked;
    ASSERT_TRUE(vertical.SetSplitterPos(k.asked));
    EXPECT_EQ(vertical.SplitterPos(), k.verticalPos) << k.asked;
  }
  ASSERT_TRUE(horizontal.SetSplitterPos(400));
  EXPECT_EQ(top.height(), 400);
  EXPECT_EQ(bottom.height(), 600 - bar - 400);
  horizontal.resize(200, 340);  // smaller than 300 + 50
  EXPECT_FALSE(horizontal.SetSplitterPos(310));
  EXPECT_EQ(horizontal.SplitterPos(), 400);
}

// A controller whose creation step `failing` (0 menus ... 5 views) fails.
class FailingController final : public CTV_UIController {
 public:
  explicit FailingController(int failing) : failing_(failing) {}

 protected:
  bool CreateMenus() override { return failing_ != 0 && CTV_UIController::CreateMenus(); }
  bool CreateToolBar() override { return failing_ != 1 && CTV_UIController::CreateToolBar(); }
  bool CreateInfoBars() override { return failing_ != 2 && CTV_UIController::CreateInfoBars(); }
  bool CreateSplitPanes() override { return failing_ != 3 && CTV_UIController::CreateSplitPanes(); }
  bool CreateList() override { return failing_ != 4 && CTV_UIController::CreateList(); }
  bool CreateViews() override { return failing_ != 5 && CTV_UIController::CreateViews(); }

 private:
  int failing_;
};

TEST(TvoInitialize, EachFailingStepAnswersItsCodeAndTearDownFreesWhatWasMade) {
  CTV_SignalArray measures;
  const HRESULT codes[] = {TVO_E_CREATE_MENUS, TVO_E_CREATE_TOOLBAR, TVO_E_CREATE_INFOBAR,
                           TVO_E_CREATE_PANES, TVO_E_LIST,           TVO_E_VIEWS};
  for (int step = 0; step <= 6; ++step) {
    CBodeView bode;
    CPolarView nyquist;
    QWidget window;
    window.resize(800, 600);
    FailingController ui(step);
    const HRESULT hr = ui.Initialize(&window, &measures, &bode, &nyquist, 1033, 0);
    EXPECT_EQ(hr, step < 6 ? codes[step] : S_OK) << step;
    EXPECT_EQ(ui.InfoBar(0) != nullptr, step > 2) << step;
    EXPECT_EQ(ui.List() != nullptr, step > 4) << step;
    ui.DestroyWindows();
    EXPECT_TRUE(window.findChildren<QWidget*>().isEmpty()) << step;
    EXPECT_EQ(bode.parentWidget(), nullptr) << step;
  }
  CTV_UIController ui;
  QWidget window;
  CBodeView bode;
  CPolarView nyquist;
  EXPECT_EQ(ui.Initialize(nullptr, &measures, &bode, &nyquist, 1033, 0), E_INVALIDARG);
  EXPECT_EQ(ui.Initialize(&window, nullptr, &bode, &nyquist, 1033, 0), E_INVALIDARG);
  EXPECT_EQ(ui.Initialize(&window, &measures, nullptr, &nyquist, 1033, 0), E_INVALIDARG);
  EXPECT_EQ(ui.Initialize(&window, &measures, &bode, nullptr, 1033, 0), E_INVALIDARG);
  EXPECT_EQ(ui.Initialize(&window, &measures, &bode, &nyquist, 0, 0), E_INVALIDARG);
  EXPECT_EQ(ui.Layout(), TVO_E_NO_WINDOW);
}

}  // namespace

namespace {

// A controller one of whose rebuild or switch steps fails.
class RefusingController final : public CTV_UIController {
 public:
  enum Step { kNone, kToolBarTexts, kMenus, kBodeTexts, kNyquistTexts, kToolBar, kMenuActions, kDeactivate };
  Step failing = kNone;

 protected:
  bool ReloadToolBarTexts() override { return failing != kToolBarTexts && CTV_UIController::ReloadToolBarTexts(); }
  bool RebuildMenus() override { return failing != kMenus && CTV_UIController::RebuildMenus(); }
  bool ReloadViewTexts(CTVChartView* view) override {
    if ((failing == kBodeTexts && view == Bode()) || (failing == kNyquistTexts && view == Nyquist())) return false;
    return CTV_UIController::ReloadViewTexts(view);
  }
  bool RebuildToolBar() override { return failing != kToolBar && CTV_UIController::RebuildToolBar(); }
  bool ApplyMenuActions() override { return failing != kMenuActions && CTV_UIController::ApplyMenuActions(); }
  bool DeactivateView(CTVChartView* view) override {
    return failing != kDeactivate && CTV_UIController::DeactivateView(view);
  }
};

TEST(TvoController, EachRebuildOrSwitchStepThatFailsAnswersItsCode) {
  using Call = HRESULT (*)(CTV_UIController&);
  const Call language = [](CTV_UIController& c) { return c.SetLanguage(1049); };
  const Call style = [](CTV_UIController& c) { return c.SetBtnTextStyle(BTS_BOTTOM); };
  const Call actions = [](CTV_UIController& c) { return c.SetActions(0x0FF); };
  const Call nyquist = [](CTV_UIController& c) { return c.SetActiveView(c.Nyquist()); };
  struct Case {
    RefusingController::Step step;
    Call call;
    HRESULT code;
  };
  const Case cases[] = {
      {RefusingController::kToolBarTexts, language, TVO_E_TOOLBAR},
      {RefusingController::kMenus, language, TVO_E_MENUS},
      {RefusingController::kBodeTexts, language, TVO_E_BODE_TEXTS},
      {RefusingController::kNyquistTexts, language, TVO_E_NYQUIST_TEXTS},
      {RefusingController::kToolBar, style, TVO_E_TEXT_STYLE},
      {RefusingController::kToolBar, actions, TVO_E_ACTIONS_TOOLBAR},
      {RefusingController::kMenuActions, actions, TVO_E_ACTIONS_MENUS},
      {RefusingController::kDeactivate, nyquist, TVO_E_DEACTIVATE},
  };
  CTV_SignalArray measures;
  for (const Case& k : cases) {
    for (const bool fail : {false, true}) {
      QWidget window;
      window.resize(800, 600);
      CBodeView bode;
      CPolarView nyquistView;
      RefusingController ui;
      ASSERT_EQ(ui.Initialize(&window, &measures, &bode, &nyquistView, 1033, 0), S_OK);
      ui.failing = fail ? k.step : RefusingController::kNone;
      EXPECT_EQ(k.call(ui), fail ? k.code : S_OK) << k.step << " " << fail;
      // A view that does not let go stays the active one, shown.
      if (k.step == RefusingController::kDeactivate) {
        EXPECT_EQ(ui.ActiveView(), fail ? static_cast<CTVChartView*>(&bode) : &nyquistView);
        EXPECT_EQ(bode.isVisibleTo(&window), fail);
      }
      ui.DestroyWindows();
    }
  }
}

}  // namespace
