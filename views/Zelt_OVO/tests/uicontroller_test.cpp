// The user interface of the orbit view: creation and its failure codes, the layout by panel set,
// the configuration, the splitter's minimums, the tool bar and the menu tables, the controller's
// operations and the user settings read back by a new control.
#include "uicontroller.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QTest>

#include "orbitpane.h"
#include "ovoui.h"
#include "panes.h"
#include "qxchart/toolfit.h"

namespace {

using namespace ovo;
using namespace ovotest;
using namespace qx::chart;

QStringList texts(QMenu* m) {
  QStringList list;
  for (QAction* a : m->actions()) list << (a->isSeparator() ? QStringLiteral("-") : a->text());
  return list;
}

// ---- Creation ----

// A controller whose creation step n fails.
class FailingController : public COV_UIController {
 public:
  FailingController(COV_UIOptions* options, int step) : COV_UIController(options), step_(step) {}

 protected:
  bool CreateMenus() override { return step_ != 3 && COV_UIController::CreateMenus(); }
  bool CreateToolBar() override { return step_ != 4 && COV_UIController::CreateToolBar(); }
  bool CreateInfoBars(int top) override { return step_ != 5 && COV_UIController::CreateInfoBars(top); }
  bool CreateContainer(int top) override { return step_ != 6 && COV_UIController::CreateContainer(top); }
  bool CreatePanes() override { return step_ != 7 && COV_UIController::CreatePanes(); }

 private:
  int step_;
};

TEST(OrbitUiCreation, EachFailingStepAnswersItsCode) {
  COV_DOWavePair pair;
  struct Case {
    int step;
    HRESULT code;
  };
  for (const Case c : {Case{3, OVO_E_MENUS}, Case{4, OVO_E_TOOLBAR}, Case{5, OVO_E_INFOBARS},
                       Case{6, OVO_E_CONTAINER}, Case{7, OVO_E_PANES}, Case{0, S_OK}}) {
    QWidget control;
    control.resize(757, 458);
    COV_UIOptions options;
    options.SetDragDropAdd(false);
    auto* wave = new CWavePane(&control);
    auto* orbit = new COrbitPane;
    orbit->setParent(&control);
    FailingController ui(&options, c.step);
    EXPECT_EQ(ui.Create(&pair, &control, wave, orbit, 1033, false), c.code) << c.step;
  }
  QWidget control;
  COV_UIOptions options;
  COV_UIController ui(&options);
  CWavePane wave;
  COrbitPane orbit;
  EXPECT_EQ(ui.Create(nullptr, &control, &wave, &orbit, 1033, false), E_INVALIDARG);
  EXPECT_EQ(ui.Create(&pair, nullptr, &wave, &orbit, 1033, false), E_INVALIDARG);
  EXPECT_EQ(ui.Create(&pair, &control, nullptr, &orbit, 1033, false), E_INVALIDARG);
  EXPECT_EQ(ui.Create(&pair, &control, &wave, nullptr, 1033, false), E_INVALIDARG);
  EXPECT_EQ(ui.Create(&pair, &control, &wave, &orbit, 0, false), E_INVALIDARG);
  EXPECT_EQ(ui.Layout(), OVO_E_NO_CONTROL);
  EXPECT_EQ(ui.ApplyConfiguration(), S_FALSE);
}

TEST_F(OrbitUi, CreationPlacesTheWindowsInOrder) {
  QWidget* w = window();
  const int top = ui().ToolBar().Height();
  EXPECT_EQ(ui().ToolBar().Window()->geometry(), QRect(0, 0, w->width(), top));
  EXPECT_EQ(ui().InfoBar1()->geometry().top(), top);
  EXPECT_EQ(ui().InfoBar1()->height(), 24);
  EXPECT_GE(ui().InfoBar2()->geometry().top(), top + 24);
  EXPECT_GE(ui().Container()->geometry().top(), ui().InfoBar2()->geometry().bottom());
  EXPECT_EQ(ui().Container()->geometry().bottom(), w->height() - 1);
  EXPECT_EQ(ui().Container()->MinLeft(), 100);
  EXPECT_EQ(ui().Container()->MinRight(), 100);
  EXPECT_EQ(ui().Container()->LeftPane(), orbit());
  EXPECT_EQ(ui().Container()->RightPane(), wave());
  EXPECT_EQ(ui().Container()->SplitterPos(), 350);  // the stored orbit width
  EXPECT_EQ(options().OrbitUnit(), kUnitDisplacement);
  EXPECT_TRUE(ui().HasDropTarget());
  for (int c = 32778; c <= 32785; ++c) EXPECT_FALSE(ui().ToolBar().Button(c)->isEnabled()) << c;
  // Turning dropping off and on makes a new target.
  IDropTarget* first = ui().DropTarget();
  first->AddRef();
  EXPECT_EQ(ui().EnableDropTarget(false), S_OK);
  EXPECT_EQ(ui().EnableDropTarget(false), S_FALSE);
  EXPECT_EQ(ui().EnableDropTarget(true), S_OK);
  EXPECT_NE(ui().DropTarget(), first);
  first->Release();
}

TEST_F(OrbitUi, LayoutByPanelSetAndConfiguration) {
  QWidget* w = window();
  for (ULONG p = 0; p <= 7; ++p) {
    options().SetPanels(p);
    EXPECT_GE(ui().ApplyConfiguration(), 0) << p;
    EXPECT_EQ(ui().ToolBar().Window()->isVisible(), (p & 1) != 0) << p;
    EXPECT_EQ(ui().InfoBar1()->isVisible(), (p & 2) != 0) << p;
    EXPECT_EQ(ui().Container()->isVisible(), (p & 4) != 0) << p;
    int y = (p & 1) ? ui().ToolBar().Height() : 0;
    if (p & 2) y += ui().InfoBar1()->height() + 1 + ui().InfoBar2()->height() + 1;
    EXPECT_EQ(ui().Container()->geometry().top(), y) << p;
    EXPECT_FALSE(options().IsModified(COV_UIOptions::kModPanels));
  }
  // Shrinking the control keeps the wave pane's width until the orbit pane is at its minimum.
  const int right = wave()->width();
  w->resize(w->width() - 100, w->height());
  EXPECT_EQ(wave()->width(), right);
  w->resize(250, w->height());
  EXPECT_EQ(orbit()->width(), ui().Container()->MinLeft());
  // Minimum widths reach the container at once; an unchanged value answers 1.
  w->resize(757, 458);
  EXPECT_EQ(ui().SetMinOrbitWidth(200), 0);
  EXPECT_EQ(ui().SetMinOrbitWidth(200), 1);
  EXPECT_EQ(ui().Container()->MinLeft(), 200);
  EXPECT_GE(ui().Container()->SplitterPos(), 200);
}

TEST(OrbitSplitter, MinimumsAndTheBar) {
  QWidget parent;
  CVertSplitPane s;
  ASSERT_TRUE(s.Create(&parent, QRect(0, 0, 404, 100), 100, 100));
  QWidget left, right;
  s.SetPanes(&left, &right);
  const int inner = 404 - CVertSplitPane::kBarWidth;
  EXPECT_EQ(inner, s.InnerWidth());
  EXPECT_TRUE(s.SetSplitterPos(20, true));  // below the left minimum
  EXPECT_EQ(s.SplitterPos(), 100);
  EXPECT_TRUE(s.SetSplitterPos(390, true));  // beyond the right minimum
  EXPECT_EQ(s.SplitterPos(), inner - 100);
  // A left minimum larger than the container is cut to leave room for the right one.
  s.SetMinLeft(1000);
  EXPECT_EQ(s.MinLeft(), inner - 100);
  EXPECT_EQ(s.SplitterPos(), inner - 100);
  s.SetMinLeft(100);
  // Narrower than both minimums together: the bar stays.
  s.resize(150, 100);
  const int at = s.SplitterPos();
  EXPECT_FALSE(s.SetSplitterPos(60, true));
  EXPECT_EQ(s.SplitterPos(), at);
  // A double click does not move the bar; a drag moves it on release.
  s.resize(404, 100);
  s.SetSplitterPos(200, true);
  QTest::mouseDClick(&s, Qt::LeftButton, {}, QPoint(201, 50));
  EXPECT_EQ(s.SplitterPos(), 200);
  QTest::mousePress(&s, Qt::LeftButton, {}, QPoint(201, 50));
  QMouseEvent move(QEvent::MouseMove, QPointF(251, 50), QPointF(251, 50), Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(&s, &move);
  EXPECT_EQ(s.GhostBar(), 250);
  EXPECT_EQ(s.SplitterPos(), 200);  // a ghost bar while dragging
  QTest::mouseRelease(&s, Qt::LeftButton, {}, QPoint(251, 50));
  EXPECT_EQ(s.SplitterPos(), 250);
  EXPECT_EQ(right.width(), 404 - 250 - CVertSplitPane::kBarWidth);
}

// ---- Tool bar and menus ----

TEST_F(OrbitUi, ToolBarTextsStylesAndSplitCommands) {
  COVToolBar& bar = ui().ToolBar();
  EXPECT_EQ(bar.Window()->actions().size(), 9);  // eight buttons and the separator before the fourth
  EXPECT_TRUE(bar.Window()->actions()[3]->isSeparator());
  EXPECT_EQ(bar.Button(32778)->defaultAction()->text(), "Auto  ");
  EXPECT_EQ(bar.Button(32785)->defaultAction()->toolTip(), "Save picture");
  EXPECT_EQ(bar.Button(32779)->popupMode(), QToolButton::MenuButtonPopup);
  EXPECT_EQ(bar.Button(32781)->popupMode(), QToolButton::InstantPopup);
  EXPECT_EQ(bar.Button(32778)->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
  options().SetButtonTextStyle(OV_BTS_BOTTOM);
  EXPECT_GE(ui().ApplyConfiguration(), 0);
  EXPECT_EQ(bar.Button(32778)->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
  options().SetButtonTextStyle(OV_BTS_NONE);
  EXPECT_GE(ui().ApplyConfiguration(), 0);
  EXPECT_EQ(bar.Button(32778)->defaultAction()->text(), "");
  EXPECT_EQ(bar.Button(32778)->defaultAction()->toolTip(), "Autoscaling");  // tooltips stay
  EXPECT_EQ(bar.Button(32778)->size(), QSize(36, 22));
  options().SetLargeImages(true);
  EXPECT_GE(ui().ApplyConfiguration(), 0);
  EXPECT_EQ(bar.Button(32778)->size(), QSize(56, 36));
  EXPECT_EQ(ui().SetLanguage(1049), S_OK);
  EXPECT_EQ(bar.Button(32781)->defaultAction()->toolTip(), QString::fromUtf8(" Вид курсора"));
  options().SetButtonTextStyle(OV_BTS_RIGHT);
  EXPECT_GE(ui().ApplyConfiguration(), 0);
  EXPECT_EQ(bar.Button(32782)->defaultAction()->text(), QString::fromUtf8("Метки"));
  // Split commands with an image become the button's command; the others leave it.
  EXPECT_EQ(COVToolBar::ImageOfCommand(32804), 12);
  EXPECT_EQ(COVToolBar::ImageOfCommand(32800), -1);
  bar.SetSplitCommand(32780, 32803);
  EXPECT_EQ(bar.SplitCommand(32780), 32803);
  bar.SetSplitCommand(32780, 32805);
  EXPECT_EQ(bar.SplitCommand(32780), 32803);
  // Disallowed buttons are hidden; the overflow menu starts at the first hidden allowed one.
  options().SetAllowedActions(kAllActions & ~OV_AK_LABELS);
  EXPECT_GE(ui().ApplyConfiguration(), 0);
  EXPECT_FALSE(bar.IsButtonVisible(32782));
}

TEST_F(OrbitUi, MenuTablesChecksAndGreys) {
  COVMenuManager& m = ui().Menus();
  EXPECT_EQ(texts(m.Menu(32779)), (QStringList{"Full size", "Expand", "Compress", "-", "Precisely..."}));
  EXPECT_EQ(texts(m.Menu(32844)).size(), 10);
  EXPECT_EQ(texts(m.Menu(32845)),
            (QStringList{"Auto  ", "-", "Phase marks", "Phase marks path", "Turn off the orbit", "-", "Cursor",
                         "Labels", "Data view options...", "Print ", "Save  ", "-", "Rotation frequency"}));
  EXPECT_EQ(m.FindItem(32782, 32813)->text(), "Add label\tCtrl+Ins");
  EXPECT_EQ(m.FindItem(32845, 32781)->menu(), m.Menu(32781));
  EXPECT_FALSE(m.FindItem(32779, 32797)->icon().isNull());
  // The radio groups start at their first choice.
  EXPECT_TRUE(m.FindItem(32781, 32810)->isChecked());
  EXPECT_FALSE(m.FindItem(32781, 32811)->isChecked());
  EXPECT_TRUE(m.FindItem(32825, 32836)->isChecked());
  // The view menu: both mark flags off show the orbit path and grey "Turn off the orbit".
  WaveFlags& f = options().WaveAttr().Flags();
  f.showMarks = f.connectMarks = 0;
  f.showOrbitPath = 0;
  m.UpdateMenu(32783);
  EXPECT_EQ(f.showOrbitPath, 1);
  EXPECT_FALSE(m.FindItem(32783, 32823)->isEnabled());
  EXPECT_FALSE(m.FindItem(32783, 32823)->isChecked());
  // Connected marks force the marks on and grey them.
  f.connectMarks = 1;
  m.UpdateMenu(32845);
  EXPECT_EQ(f.showMarks, 1);
  EXPECT_TRUE(m.FindItem(32845, 32821)->isChecked());
  EXPECT_FALSE(m.FindItem(32845, 32821)->isEnabled());
  EXPECT_TRUE(m.FindItem(32845, 32822)->isChecked());
  // Command values: a checked toggle turns off, radios set.
  EXPECT_FALSE(m.GetCommandValue(32822));
  EXPECT_TRUE(m.GetCommandValue(32811));
  EXPECT_FALSE(m.GetCommandValue(32797));
  EXPECT_FALSE(m.GetCommandValue(1));
  // The unit kinds, greyed for data that are no vibration unit.
  m.UpdateMenu(32844);
  EXPECT_TRUE(m.FindItem(32844, 32808)->isChecked());
  EXPECT_TRUE(m.FindItem(32844, 32808)->isEnabled());
  OrbitSpec mv;
  mv.unit = 104;
  ASSERT_EQ(load(mv), S_OK);
  m.UpdateMenu(32844);
  for (int c = 32806; c <= 32808; ++c) EXPECT_FALSE(m.FindItem(32844, c)->isEnabled()) << c;
  // The cursor menu follows the cursor handed over; its second kind reads "Locator".
  const uint8_t shown = 0;
  m.SetCursorFlag(&shown);
  options().UserAttr().flags[1] = 0;
  m.UpdateMenu(32781);
  EXPECT_FALSE(m.FindItem(32781, 32809)->isChecked());
  EXPECT_TRUE(m.FindItem(32781, 32811)->isChecked());
  EXPECT_EQ(m.FindItem(32843, 32835)->text(), "Locator");
  // Permissions grey the option dialogs.
  options().SetAllowedActions(kAllActions & ~OV_AK_DATA_VIEW_PROP & ~OV_AK_VIEW_PROP);
  EXPECT_TRUE(m.UpdatePermissions());
  EXPECT_FALSE(m.FindItem(32845, 32824)->isEnabled());
  EXPECT_FALSE(m.FindItem(32783, 32827)->isEnabled());
  // The overflow menu from "Cursor": the allowed entries from there on.
  options().SetAllowedActions(kAllActions);
  ASSERT_TRUE(m.FillOverflowMenu(32781));
  EXPECT_EQ(texts(m.Menu(32786)), (QStringList{"Cursor", "Labels", "View  ", "Print ", "Save  "}));
  options().SetAllowedActions(kAllActions & ~OV_AK_PRINT);
  ASSERT_TRUE(m.FillOverflowMenu(32781));
  EXPECT_EQ(texts(m.Menu(32786)), (QStringList{"Cursor", "Labels", "View  ", "Save  "}));
  ASSERT_TRUE(m.FillOverflowMenu(0));
  EXPECT_TRUE(m.Menu(32786)->actions().isEmpty());
}

TEST_F(OrbitUi, MenuCommandsReachTheView) {
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  COVMenuManager& m = ui().Menus();
  // "Show" of a shown cursor hides it (the mark stays as shown until the command asks).
  m.FindItem(32781, 32809)->setChecked(true);
  m.FindItem(32781, 32809)->trigger();
  EXPECT_FALSE(wave()->Cursor().IsEnabled());
  EXPECT_TRUE(m.FindItem(32781, 32809)->isChecked());
  // "Horizontal" labels.
  m.FindItem(32816, 32818)->trigger();
  EXPECT_TRUE(ui().LabelsHorizontal());
  // Y expand from the menu becomes the Y button's command.
  m.FindItem(32780, 32802)->trigger();
  EXPECT_EQ(ui().ToolBar().SplitCommand(32780), 32802);
  // RPM.
  m.FindItem(32825, 32837)->trigger();
  EXPECT_FALSE(ui().FrequencyInHz());
}

TEST_F(OrbitUi, MenusShownFromThePaneAndTheToolBar) {
  std::vector<QMenu*> shown;
  qx::chart::setPopupMenuHook([&](QMenu* m, QPoint) -> QAction* {
    shown.push_back(m);
    return nullptr;
  });
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  COVMenuManager& m = ui().Menus();
  // Right button on the plot: the graph menu with the cursor's state handed over.
  const QPoint inside(wave()->width() / 2, wave()->height() / 3);
  QTest::mouseClick(wave(), Qt::RightButton, {}, inside);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), m.Menu(32845));
  // The wave picture counts its strips as the Y axis' band too: the Y menu follows.
  EXPECT_EQ(wave()->LastMenu(), 32844);
  EXPECT_TRUE(m.FindItem(32781, 32809)->isChecked());  // the cursor is shown
  // Without the popup-menu permission nothing is shown.
  options().SetPopupMenu(false);
  const size_t count = shown.size();
  QTest::mouseClick(wave(), Qt::RightButton, {}, inside);
  EXPECT_EQ(shown.size(), count);
  options().SetPopupMenu(true);
  // A whole drop-down button shows its menu.
  ui().ShowToolbarMenu(32782);
  EXPECT_EQ(shown.back(), m.Menu(32782));
  // A narrow control hides buttons: the overflow menu starts at the first hidden allowed one.
  window()->resize(180, window()->height());
  const int first = ui().ToolBar().FirstHiddenCommand();
  ASSERT_NE(first, 0);
  EXPECT_TRUE(ui().ShowOverflowMenu());
  EXPECT_EQ(shown.back(), m.Menu(32786));
  EXPECT_EQ(m.Menu(32786)->actions().front()->data().toInt(), first);
  qx::chart::setPopupMenuHook({});
}

TEST_F(OrbitUi, PanesAreDrawnIntoAPrinterContext) {
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  for (PassiveGraphBox* pane : {static_cast<PassiveGraphBox*>(wave()), static_cast<PassiveGraphBox*>(orbit())}) {
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
      ChartDC dc(&image);
      ui().DrawPane(pane, &dc, RECT{0, 0, 400, 300});
    }
    int marked = 0;
    for (int y = 0; y < 300; y += 3)
      for (int x = 0; x < 400; x += 3) marked += image.pixel(x, y) != qRgb(255, 255, 255);
    EXPECT_GT(marked, 100);
    EXPECT_TRUE(pane->NeedsPaint());  // the window's layout comes back at the next paint
  }
}

TEST_F(OrbitUi, DataViewOptionsAskTheOwnerForAnotherUnitKind) {
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  int pages = -1;
  wave()->SetOptionsDialog([&](COV_UIOptions& o, QWidget*) {
    pages = o.WaveDialogPage();
    o.SetOrbitUnit(kUnitVelocity);
    return 0;
  });
  const int notices = view_->UnitTypeNotices();
  wave()->ExecuteCommand(32805, false);
  EXPECT_EQ(pages, 1);
  // "CHANGE_Y_UNIT" reached the control, whose controller loaded the velocity waves.
  EXPECT_EQ(wave()->CurrentUnitKind(), kUnitVelocity);
  EXPECT_EQ(view_->UnitTypeNotices(), notices + 1);
  // A cancelled dialog changes nothing.
  int runs = 0;
  wave()->SetOptionsDialog([&](COV_UIOptions&, QWidget*) {
    ++runs;
    return -1;
  });
  wave()->ExecuteCommand(32800, false);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(options().WaveDialogPage(), 2);
  EXPECT_EQ(wave()->CurrentUnitKind(), kUnitVelocity);
}

// ---- Operations ----

TEST_F(OrbitUi, OperationsCheckTheirArguments) {
  // Before data: scale operations answer 1, argument errors still come first.
  EXPECT_EQ(ui().SetLimitX(false, 0, 1), S_FALSE);
  EXPECT_EQ(ui().SetLimitX(true, -1, 1), E_INVALIDARG);
  EXPECT_EQ(ui().SetRangeX(3, 0, 1), E_INVALIDARG);
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  CZeroBasedScale& x = wave()->TimeScale();
  CSymScale& y = wave()->ValueScale();
  struct Case {
    const char* what;
    std::function<HRESULT()> call;
    HRESULT expected;
  };
  const Case cases[] = {
      {"limit x negative", [&] { return ui().SetLimitX(true, -0.1, 0.2); }, E_INVALIDARG},
      {"limit x min>=max", [&] { return ui().SetLimitX(true, 0.2, 0.2); }, E_INVALIDARG},
      {"limit y min>=max", [&] { return ui().SetLimitY(true, 1, -1); }, E_INVALIDARG},
      {"range x negative", [&] { return ui().SetRangeX(OV_RANGE_FROM_TO, -1, 1); }, E_INVALIDARG},
      {"range x min>=max", [&] { return ui().SetRangeX(OV_WIDTH_IN_SEC, 1, 1); }, E_INVALIDARG},
      {"range x type", [&] { return ui().SetRangeX(7, 0, 1); }, E_INVALIDARG},
      {"range y min>=max", [&] { return ui().SetRangeY(2, 2); }, E_INVALIDARG},
  };
  const double v0 = x.GetViewMin(), v1 = x.GetViewMax();
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.expected) << c.what;
    EXPECT_EQ(x.GetViewMin(), v0) << c.what;
    EXPECT_EQ(x.GetViewMax(), v1) << c.what;
  }
  // Widths start at the lower limit whatever the minimum; rotations are divided by 25 Hz.
  EXPECT_EQ(ui().SetRangeX(OV_WIDTH_IN_SEC, 0.3, 0.4), S_OK);
  EXPECT_DOUBLE_EQ(x.GetViewMin(), x.GetBaseMin());
  EXPECT_NEAR(x.GetViewMax() - x.GetViewMin(), 0.1, 1e-9);
  EXPECT_EQ(x.GetViewMode(), 2);
  draw();
  EXPECT_EQ(ui().SetRangeX(OV_WIDTH_IN_ROTATION, 5, 7), S_OK);
  EXPECT_NEAR(x.GetViewMax() - x.GetViewMin(), 2.0 / 25.0, 1e-9);
  EXPECT_EQ(options().WaveAttr().Block().widthRotations, 2.0);
  EXPECT_EQ(options().WaveAttr().Block().xWindowKind, 0);
  draw();
  // Y limits are made symmetric.
  EXPECT_EQ(ui().SetLimitY(true, -1, 3), S_OK);
  EXPECT_EQ(y.GetManualMin(), -3);
  EXPECT_EQ(y.GetManualMax(), 3);
  EXPECT_EQ(y.GetRangeMode(), 2);
  draw();
  EXPECT_EQ(ui().SetRangeY(-1, 1), S_OK);
  EXPECT_EQ(y.GetViewMode(), 2);
  // Additional lines.
  WaveFlags& f = options().WaveAttr().Flags();
  f.showMarks = f.connectMarks = 1;
  EXPECT_EQ(ui().EnablePhaseMarks(false), S_FALSE);  // connected marks keep them shown
  EXPECT_EQ(f.showMarks, 1);
  EXPECT_EQ(ui().EnablePhaseMarksTracing(false), S_OK);
  EXPECT_EQ(ui().EnablePhaseMarks(false), S_OK);
  EXPECT_EQ(f.showOrbitPath, 1);
  EXPECT_EQ(ui().HideOrbit(true), S_FALSE);  // nothing else would be left
  EXPECT_EQ(f.showOrbitPath, 1);
  EXPECT_EQ(ui().EnablePhaseMarksTracing(true), S_OK);
  EXPECT_EQ(f.showMarks, 1);
  EXPECT_EQ(ui().HideOrbit(true), S_OK);
  EXPECT_EQ(f.showOrbitPath, 0);
  // Unit kinds: "UNIT_TYPE_CHANGED" only on a change.
  const int notices = view_->UnitTypeNotices();
  EXPECT_EQ(ui().SetUnitKind(kUnitDisplacement, false), S_OK);
  EXPECT_EQ(view_->UnitTypeNotices(), notices);
  EXPECT_EQ(ui().SetUnitKind(kUnitAcceleration, false), S_OK);
  EXPECT_EQ(wave()->CurrentUnitKind(), kUnitAcceleration);
  EXPECT_EQ(view_->UnitTypeNotices(), notices + 1);
  EXPECT_EQ(ui().SetUnitKind(kUnitAcceleration, true), S_OK);  // forced: loaded again, no notice
  EXPECT_EQ(view_->UnitTypeNotices(), notices + 1);
  // A unit that does not fit the system of units: the message, then an empty view.
  OrbitSpec mils;
  mils.unit = 113;
  EXPECT_EQ(load(mils), OVO_E_UNIT);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], u"Changing the signal array|Signal unit is inconsistent with the system units");
  EXPECT_EQ(wave()->GetWavePict()->GetGraphCount(), 0);
  EXPECT_EQ(orbit()->GetPathPict()->GetGraphCount(), 0);
}

// The ranges are stored in the system of units they were saved in; a control that takes that
// system from the storage must not convert them once more.
TEST_F(OrbitUi, ImperialRangesComeBackAsStored) {
  auto stg = memoryStorage();
  EXPECT_EQ(ui().InitStorage(stg.get(), nullptr), S_OK);
  EXPECT_EQ(ui().SetSystemOfUnits(2), S_OK);
  auto ranges = [this] {
    const DataBlock& b = ui().Options()->WaveAttr().Block();
    return std::vector<double>{b.y[kUnitDisplacement].manualMax, b.y[kUnitVelocity].manualMin,
                               b.y[kUnitAcceleration].manualMax};
  };
  const std::vector<double> saved = ranges();
  ASSERT_NEAR(saved[1], -10 / 25.4, 1e-12);
  // A system that is neither of the two is refused: the ranges are not converted a second time,
  // and the system kept is the one stored.
  for (LONG unknown : {0, 3, -1}) {
    EXPECT_EQ(ui().SetSystemOfUnits(unknown), E_INVALIDARG) << unknown;
    EXPECT_EQ(ui().Options()->UnitSystem(), 2) << unknown;
    EXPECT_NEAR(ranges()[1], -10 / 25.4, 1e-12) << unknown;
  }
  EXPECT_EQ(control_->ShutDown(), S_OK);
  close(control_, view_, site_);
  make(control_, view_, site_);
  EXPECT_EQ(ui().InitStorage(stg.get(), nullptr), S_OK);
  EXPECT_EQ(ui().Options()->UnitSystem(), 2);
  std::vector<double> got = ranges();
  for (size_t i = 0; i < saved.size(); ++i) EXPECT_NEAR(got[i], saved[i], 1e-12) << "initStorage " << i;
  EXPECT_EQ(ui().LoadUserProp(stg.get()), S_OK);  // the same system: nothing to convert
  got = ranges();
  for (size_t i = 0; i < saved.size(); ++i) EXPECT_NEAR(got[i], saved[i], 1e-12) << "loadUserProp " << i;
}

TEST_F(OrbitUi, UserSettingsAreSavedAndANewControlReadsThemBack) {
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  auto stg = memoryStorage();
  EXPECT_EQ(ui().InitStorage(stg.get(), nullptr), S_OK);
  EXPECT_EQ(ui().ShowCursor(false), S_OK);
  EXPECT_EQ(ui().SetCursorType(true), S_OK);
  EXPECT_EQ(ui().SetFrequencyUnit(false), S_OK);
  ui().Container()->SetSplitterPos(300, true);
  wave()->Selector()->setCurrentIndex(1);
  ui().ApplyTachometerSelection();
  EXPECT_EQ(control_->ShutDown(), S_OK);
  const Bytes user = streamBytes(stg.get(), u"UserAttr");
  ASSERT_EQ(user.size(), 48u);
  EXPECT_EQ(user[4], 0);  // cursor hidden
  EXPECT_EQ(user[6], 1);  // harmonic
  EXPECT_EQ(user[39], 0);  // rpm
  EXPECT_EQ(user[40] | (user[41] << 8), orbit()->width());
  EXPECT_EQ(user[44], 8);  // the second tachometer
  // A new control takes them over.
  close(control_, view_, site_);
  make(control_, view_, site_);
  EXPECT_EQ(ui().InitStorage(stg.get(), nullptr), S_OK);
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  EXPECT_FALSE(wave()->Cursor().IsEnabled());
  EXPECT_TRUE(wave()->Cursor().GetHarmonics());
  EXPECT_FALSE(ui().FrequencyInHz());
  EXPECT_EQ(ui().Container()->SplitterPos(), 300);
  EXPECT_EQ(ui().Data()->selectedTacho, 8);
  // Null and garbage storages change nothing.
  EXPECT_EQ(ui().LoadUserProp(nullptr), S_OK);
  auto bad = memoryStorage();
  putStream(bad.get(), u"UserAttr", Bytes{1, 2, 3});
  EXPECT_LT(ui().LoadUserProp(bad.get()), 0);
}

}  // namespace
