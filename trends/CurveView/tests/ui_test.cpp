// Menu copies, the graph-zone menu states, the About box, the canvas and the combo items,
// offscreen.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>

#include "about.h"
#include "canvas.h"
#include "graphattr.h"
#include "init_var.h"
#include "popupstate.h"
#include "qtapp.h"
#include "qx/module.h"
#include "qx/resource.h"

using namespace curveview;
namespace chart = qx::chart;


// Checks the copying of menus, the states of the graph-zone menu, the About box, the control's
// images, and drawing through the canvas and the combo items. Menu tests build small QAction trees
// and compare the copies with their source. Drawing tests paint into a QImage and read single
// pixels back, so the painter has to be gone before the pixels are read. The About test attaches
// the shared resource library and changes the control language, and puts both back at its end.
TEST(CurveViewMenus, CloneCopiesHandlersPropertiesAndSubItems) {
  QMenu source, target;
  QAction* fixed = source.addAction("Fixed");
  fixed->setObjectName("itFixedCursor");
  fixed->setCheckable(true);
  fixed->setChecked(true);
  fixed->setShortcut(QKeySequence("Ctrl+Ins"));
  fixed->setToolTip("hint");
  fixed->setProperty("Tag", 7);
  fixed->setProperty("GroupIndex", 2);
  QAction* off = source.addAction("Off");
  off->setObjectName("itOff");
  off->setEnabled(false);
  QMenu* sub = source.addMenu("Labels");
  sub->menuAction()->setObjectName("itLabels");
  QAction* add = sub->addAction("Add");
  add->setObjectName("itAddLabel");
  int clicks = 0;
  // Only the source action is connected. Triggering its copy further down must still reach this
  // counter.
  QObject::connect(add, &QAction::triggered, [&clicks] { ++clicks; });

  CloneMenuItems(&source, &target);
  const auto copies = target.actions();
  ASSERT_EQ(copies.size(), 3);
  // Copies take the source's object name with two underscores added, so a copy and its source can
  // be told apart by name.
  EXPECT_EQ(copies[0]->objectName(), "itFixedCursor__");
  EXPECT_TRUE(copies[0]->isCheckable());
  EXPECT_TRUE(copies[0]->isChecked());
  EXPECT_EQ(copies[0]->shortcut(), QKeySequence("Ctrl+Ins"));
  EXPECT_EQ(copies[0]->toolTip(), "hint");
  EXPECT_EQ(copies[0]->property("Tag").toInt(), 7);
  EXPECT_EQ(copies[0]->property("GroupIndex").toInt(), 2);
  EXPECT_FALSE(copies[1]->isEnabled());
  ASSERT_NE(copies[2]->menu(), nullptr);
  EXPECT_EQ(copies[2]->objectName(), "itLabels__");
  const auto subCopies = copies[2]->menu()->actions();
  ASSERT_EQ(subCopies.size(), 1);
  EXPECT_EQ(subCopies[0]->objectName(), "itAddLabel__");
  subCopies[0]->trigger();  // the source's handler runs
  EXPECT_EQ(clicks, 1);

  // Captions after a language change, over the shorter list.
  fixed->setText("Фиксированный");
  add->setText("Добавить");
  // Deleting an action also removes it from its menu, so the target now has two items against
  // three in the source.
  delete copies[1];
  SyncMenuCaptions(&source, &target);
  EXPECT_EQ(target.actions()[0]->text(), "Фиксированный");
  EXPECT_EQ(target.actions()[1]->text(), "Off");  // the second copy now faces the source's second item
  QMenu shorter;
  shorter.addAction("x");
  // Items are paired by position and the surplus source items are ignored; no items are added to
  // the shorter menu.
  SyncMenuCaptions(&source, &shorter);
  ASSERT_EQ(shorter.actions().size(), 1);
  EXPECT_EQ(shorter.actions()[0]->text(), "Фиксированный");
}

TEST(CurveViewMenus, GraphZoneStatesFollowThePicture) {
  TpictParams o;
  o.fixedCursor = true;
  o.showPrognosis = true;
  o.horizontalLabels = true;
  o.labelShowValue = false;
  // The picture starts in state 4 with no value axis and no label. The later steps change single
  // fields and compute the states again.
  GraphZonePicture p{true, 4, true, true, 0, false};
  GraphZoneMenuState s = GraphZoneStates(p, o);
  EXPECT_TRUE(s.fixedCursorChecked);
  EXPECT_FALSE(s.freeCursorChecked);
  EXPECT_TRUE(s.approximationEnabled && s.addLabelEnabled && s.showExtremumsEnabled);
  EXPECT_TRUE(s.prognosisChecked);
  EXPECT_FALSE(s.approximationChecked);
  EXPECT_TRUE(s.viewPropEnabled);
  EXPECT_FALSE(s.editRangesEnabled);  // no value axis
  EXPECT_FALSE(s.deleteLabelEnabled);
  EXPECT_TRUE(s.horizontalLabelsChecked);
  EXPECT_FALSE(s.verticalLabelsChecked);
  EXPECT_FALSE(s.showValueChecked);
  // The test does not set this option, so the check mark shows its default.
  EXPECT_TRUE(s.showArgumentChecked);
  p.hasActiveGraph = false;
  p.valueAxisCount = 2;
  p.anyLabel = true;
  s = GraphZoneStates(p, o);
  EXPECT_FALSE(s.addLabelEnabled);
  // Extremums do not need an active graph, while adding a label does.
  EXPECT_TRUE(s.showExtremumsEnabled);
  EXPECT_TRUE(s.editRangesEnabled && s.deleteAllLabelsEnabled);
  // The state and the graph box change together, so the checks below do not tell which of them
  // disables an item.
  p.state = 2;
  p.graphBoxExists = false;
  s = GraphZoneStates(p, o);
  EXPECT_FALSE(s.showExtremumsEnabled || s.viewPropEnabled || s.editRangesEnabled);

  QAction add, fixedCopy;
  // Qt ignores setChecked on an action that is not checkable, so the last check would fail without
  // this.
  fixedCopy.setCheckable(true);
  GraphZoneCopies copies;
  copies.addLabel = &add;
  copies.fixedCursor = &fixedCopy;
  ApplyGraphZoneStates(copies, s);  // the other thirteen are missing and left alone
  EXPECT_FALSE(add.isEnabled());
  EXPECT_TRUE(fixedCopy.isChecked());
}

TEST(CurveViewAbout, FilledBoxShowsNameAndVersion) {
  HMODULE lib = LoadLibraryW(u"CurveViewRes.dll");
  ASSERT_NE(lib, nullptr);
  SetResLibrary(lib);
  SetControlLangId(1033);
  {
    TCurveViewXAbout about(nullptr);
    EXPECT_EQ(about.size(), QSize(267, 127));
    // Before FillAboutTexts runs, the box shows placeholders: a title of one space and an
    // unfinished version text.
    EXPECT_EQ(about.windowTitle(), " ");
    EXPECT_EQ(about.lbVersion->text(), "  1.0.");
    ASSERT_FALSE(about.Image1->pixmap().isNull());  // the control's own icon
    EXPECT_EQ(about.Image1->pixmap().size(), QSize(32, 32));
    FillAboutTexts(about);
    QString version;
    // The version is read from the module at run time, so the expected text follows it and need
    // not be edited for a new version.
    ASSERT_TRUE(ModuleVersionText(version));
    EXPECT_TRUE(version.contains('.'));
    EXPECT_EQ(about.windowTitle(), "About");
    EXPECT_EQ(about.lbName->text(), "CurveViewX");
    EXPECT_EQ(about.lbVersion->text(), "Version " + version);
    EXPECT_EQ(about.lbRights->text(), "All rights reserved.");
    const QImage shot = about.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    // A pixel near the corner, away from the labels, serves as the background colour.
    const QColor back = shot.pixelColor(2, 2);
    // Looks for one pixel in the label's area that differs from the background, which shows that
    // text was really painted. The bottom and right of a QRect are its last pixels, hence the <=
    // in both loops.
    auto inked = [&](QLabel* l) {
      const QRect r = l->geometry();
      for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
          if (shot.pixelColor(x, y) != back) return true;
      return false;
    };
    EXPECT_TRUE(inked(about.lbName));
    EXPECT_TRUE(inked(about.lbVersion));
  }
  SetResLibrary(nullptr);
  {
    TCurveViewXAbout about(nullptr);
    FillAboutTexts(about);
    // Without a library the title keeps its placeholder and the name is still shown, but the
    // version text is cleared.
    EXPECT_EQ(about.windowTitle(), " ");
    EXPECT_EQ(about.lbName->text(), "CurveViewX");
    EXPECT_TRUE(about.lbVersion->text().isEmpty());
  }
  SetControlLangId(1049);
  FreeLibrary(lib);
}

TEST(CurveViewAbout, ControlImages) {
  for (const char16_t* name : {u"CHECKED_ICO", u"UNCHECKED_ICO", u"CURVEVIEW_ICO"}) {
    const auto bytes = qx::loadResourceImage(ControlModule(), name);
    QImage img;
    // An image that is missing gives no bytes to decode, so this check covers both the lookup and
    // the format.
    ASSERT_TRUE(img.loadFromData(bytes.data(), static_cast<int>(bytes.size())));
  }
}

TEST(CurveViewCanvas, FontHeightSizeAndDrawing) {
  TFont f;
  f.Height = 9;
  // Size and Height have opposite signs and are related by 96 / 72. Height 9 gives -6.75, rounded
  // to -7; size 8 gives -10.67, rounded to -11.
  EXPECT_EQ(f.Size(), -7);
  f.SetSize(8);
  EXPECT_EQ(f.Height, -11);
  f.SetSize(-7);
  EXPECT_EQ(f.Height, 9);
  EXPECT_EQ(MulDiv(-7, 96, 72), -9);
  // Halves round away from zero, so 1.5 gives 2 and -1.5 gives -2. A zero divisor gives -1.
  EXPECT_EQ(MulDiv(3, 1, 2), 2);
  EXPECT_EQ(MulDiv(-3, 1, 2), -2);
  EXPECT_EQ(MulDiv(1, 1, 0), -1);

  QImage img(400, 300, QImage::Format_RGB32);
  img.fill(Qt::white);
  {
    chart::ChartDC dc(&img);
    // The 400 by 300 pixels are addressed as 800 by 600 units with y upwards, two units to a
    // pixel. The line at y = 300 therefore lands on pixel row 150, and x = 400 on pixel column
    // 200.
    chart::SetChartMapMode(dc, RECT{0, 0, 400, 300});
    TCanvas c(dc);
    c.Brush.Color = 0xC0C0C0;
    c.FillRect(RECT{0, 0, 800, 600});
    // Colours have red in the low byte, so 0x0000FF is red and 0xFF0000 is blue.
    c.Pen = TPen{0x0000FF, 0, 1};
    c.MoveTo(0, 300);
    c.LineTo(800, 300);
    // An exclusive-or pen drawn twice leaves the picture as it was.
    c.Pen = TPen{0x0000FF, 0, 1, pmXor};
    c.MoveTo(400, 0);
    c.LineTo(400, 600);
    c.MoveTo(400, 0);
    c.LineTo(400, 600);
    c.Font.Name = "Tahoma";
    c.Font.Height = -20;
    EXPECT_GT(c.TextWidth("WWW"), c.TextWidth("W"));
    RECT r{100, 500, 100, 500};
    // With DT_CALCRECT the text is only measured: the empty rectangle grows to fit it and nothing
    // is drawn.
    c.DrawText("Text", &r, chart::DT_CALCRECT | chart::DT_SINGLELINE);
    EXPECT_GT(r.right, 100);
  }
  EXPECT_EQ(img.pixelColor(100, 150), QColor(255, 0, 0));    // y up: the horizontal line at mid height
  EXPECT_EQ(img.pixelColor(200, 75), QColor(192, 192, 192));  // XOR twice: erased
  EXPECT_EQ(chart::drawnFace("Tahoma"), QStringLiteral("Liberation Sans"));
  // A positive height is the cell: never taller than the same negative (character) height.
  chart::LOGFONTA cell;
  cell.lfHeight = 20;
  EXPECT_LE(chart::charHeightOfCell(cell), 20.0);
  EXPECT_GT(chart::charHeightOfCell(cell), 14.0);
}

TEST(CurveViewCanvas, ComboItems) {
  QComboBox combo;
  FillColorCombo(&combo);
  ASSERT_EQ(combo.count(), 16);
  // The items carry no text; the colour is kept as item data and painted by DrawColorItem.
  EXPECT_TRUE(combo.itemText(3).isEmpty());
  EXPECT_EQ(combo.itemData(12).toInt(), 0xFF0000);
  QImage img(40, 12, QImage::Format_RGB32);
  img.fill(Qt::black);
  {
    QPainter p(&img);
    DrawColorItem(p, QRect(0, 0, 40, 12), QBrush(Qt::white), 0x0000FF);
  }
  EXPECT_EQ(img.pixelColor(0, 0), QColor(Qt::white));
  EXPECT_EQ(img.pixelColor(20, 6), QColor(255, 0, 0));
  {
    QPainter p(&img);
    DrawPenStyleItem(p, QRect(0, 0, 40, 12), QBrush(Qt::white), 0, TPen{0xFF0000, 0, 1}, 0xC0C0C0);
  }
  // The line runs through the middle row in blue, and the grey of the last argument fills the area
  // around it.
  EXPECT_EQ(img.pixelColor(20, 6), QColor(0, 0, 255));
  EXPECT_EQ(img.pixelColor(20, 2), QColor(192, 192, 192));
  EXPECT_EQ(img.pixelColor(1, 6), QColor(192, 192, 192));  // the line starts one pixel inside
}
