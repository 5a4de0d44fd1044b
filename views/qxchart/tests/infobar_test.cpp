// The information bar of the panes: texts by part kept across a new layout, parts out of range
// ignored, a marked text (red on grey) until the part's next text.
#include "qxchart/infobar.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

using qx::chart::CInfoBar;

TEST(InfoBar, TextsByPartAcrossLayoutsAndMarks) {
  CInfoBar bar;
  bar.resize(300, 20);
  bar.SetParts({100, 200, -1});
  bar.SetText(0, QStringLiteral("F: 10"));
  bar.SetTextInPlace(1, u"A: 2");
  bar.SetText(3, QStringLiteral("none"));  // no such part
  bar.SetText(-1, QStringLiteral("none"));
  EXPECT_EQ(bar.PartCount(), 3);
  EXPECT_EQ(bar.Text(3), QString());
  EXPECT_TRUE(bar.HasText(1, QStringLiteral("A: 2")));
  EXPECT_TRUE(bar.HasText(7, QString()));

  // A new layout keeps the texts of the parts that stay; a new part starts empty.
  bar.SetParts({50, 150, 250, -1});
  EXPECT_EQ(bar.Text(0), QStringLiteral("F: 10"));
  EXPECT_EQ(bar.Text(1), QStringLiteral("A: 2"));
  EXPECT_EQ(bar.Text(3), QString());
  bar.SetParts({100});
  EXPECT_EQ(bar.PartCount(), 1);

  // A marked text is drawn red on grey inside the part, until the part's next text.
  bar.SetParts({100, -1});
  bar.SetMarkedText(1, QStringLiteral("A: 3"));
  EXPECT_TRUE(bar.IsMarked(1));
  QImage image(bar.size(), QImage::Format_RGB32);
  image.fill(Qt::white);
  bar.render(&image);
  EXPECT_EQ(image.pixelColor(290, 3), QColor(127, 127, 127));
  EXPECT_NE(image.pixelColor(50, 3), QColor(127, 127, 127));
  bar.SetText(1, QStringLiteral("A: 3"));
  EXPECT_FALSE(bar.IsMarked(1));
  EXPECT_EQ(bar.Text(1), QStringLiteral("A: 3"));
}

}  // namespace
