// The small controls: the line-and-point sample rendered into an image, the style lists, the
// character filter of the numeric fields in a full-stop and a comma locale, and the print check
// boxes with their dependent controls.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QWidget>

#include "apfakes.h"
#include "stylebuttons.h"

namespace {

using namespace tvo;

QImage render(CLinePointButton& b) {
  QImage image(120, 30, QImage::Format_RGB32);
  image.fill(Qt::black);
  ChartDC dc(&image);
  b.PaintButton(dc, RECT{0, 0, 120, 30});
  return image;
}

int inkIn(const QImage& img, int x0, int x1, int y0, int y1, QRgb ink) {
  int n = 0;
  for (int x = x0; x <= x1; ++x)
    for (int y = y0; y <= y1; ++y) n += (img.pixel(x, y) & 0xFFFFFF) == ink;
  return n;
}

TEST(StyleButtons, LinePointSample) {
  CLinePointButton b;
  b.SetColor(0xFFFFFF);
  b.SetPen(qx::chart::CGrPen(2, 0x0000FF));  // red, 2 wide
  // Line mode: the line shows in its own colour through the exclusive-or.
  b.SetSample(false, 0);
  QImage line = render(b);
  EXPECT_EQ(line.pixel(60, 15) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(line.pixel(3, 15) & 0xFFFFFF, 0xFFFFFFu);  // 6 in from the sides
  EXPECT_EQ(b.GetPen().GetLogPen().lopnStyle, 0u);
  b.SetSample(false, 2);
  EXPECT_EQ(b.GetPen().GetLogPen().lopnStyle, 2u);
  // Point mode, kind 0: the line only.
  b.SetSample(true, kMarkerNone);
  QImage plain = render(b);
  EXPECT_EQ(inkIn(plain, 0, 119, 0, 11, 0xFF0000), 0);
  // Kind 2: three squares of 4 x 2 + 1 = 9 at a quarter, half and three quarters.
  b.SetSample(true, kMarkerSquare);
  QImage points = render(b);
  for (int cx : {30, 60, 90}) {
    EXPECT_EQ(points.pixel(cx, 15 - 3) & 0xFFFFFF, 0xFF0000u) << cx;
    EXPECT_EQ(points.pixel(cx, 15 - 6) & 0xFFFFFF, 0xFFFFFFu) << cx;
  }
  EXPECT_EQ(inkIn(points, 40, 50, 0, 12, 0xFF0000), 0);  // nothing between them above the line
}

TEST(StyleButtons, StyleLists) {
  for (bool markers : {false, true}) {
    QComboBox list;
    FillStyleList(&list, markers);
    ASSERT_EQ(list.count(), 5);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(list.itemData(i).toInt(), i);
      EXPECT_TRUE(list.itemText(i).isEmpty());
      EXPECT_EQ(IndexOfStyle(i, markers), i);
    }
    EXPECT_EQ(IndexOfStyle(7, markers), 0);
    EXPECT_EQ(IndexOfStyle(-1, markers), 0);
  }
  FillStyleList(nullptr, true);
}

TEST(StyleButtons, NumericCharacterFilter) {
  const QLocale saved;
  struct Case {
    QLocale::Language language;
    QLocale::Territory territory;
  };
  for (const Case& c : {Case{QLocale::English, QLocale::UnitedStates}, Case{QLocale::Russian, QLocale::Russia}}) {
    QLocale::setDefault(QLocale(c.language, c.territory));
    const bool comma = QLocale().decimalPoint() == QStringLiteral(",");
    for (QChar ch : QStringLiteral("0123456789-.\b"))
      EXPECT_TRUE(RangeEditAccepts(ch)) << static_cast<int>(ch.unicode());
    EXPECT_EQ(RangeEditAccepts(u','), comma);
    for (QChar ch : QStringLiteral("aZe+ /")) EXPECT_FALSE(RangeEditAccepts(ch)) << static_cast<int>(ch.unicode());
    // A typed letter never reaches the field; digits and the decimal sign do.
    qx::chart::CRangeEdit edit;
    for (QChar ch : QStringLiteral("1x2")) {
      QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
      QCoreApplication::sendEvent(&edit, &key);
    }
    EXPECT_EQ(edit.text(), "12");
  }
  QLocale::setDefault(saved);
}

TEST(StyleButtons, PrintCheckBoxes) {
  QWidget dialog;
  auto* box215 = new QCheckBox(&dialog);
  auto* box217 = new QCheckBox(&dialog);
  auto* one = new QWidget(&dialog);
  auto* two = new QWidget(&dialog);
  auto* three = new QWidget(&dialog);
  CPrintCheckLogic logic;
  logic.Set215(box215, one);
  logic.Set217(box217, two, three);
  box215->setChecked(false);
  EXPECT_TRUE(logic.OnCommand(215));
  EXPECT_FALSE(one->isEnabled());
  box215->setChecked(true);
  logic.OnCommand(215);
  EXPECT_TRUE(one->isEnabled());
  box217->setChecked(false);
  EXPECT_TRUE(logic.OnCommand(217));
  EXPECT_FALSE(two->isEnabled());
  EXPECT_FALSE(three->isEnabled());
  EXPECT_TRUE(one->isEnabled());
  EXPECT_FALSE(logic.OnCommand(216));
}

}  // namespace
