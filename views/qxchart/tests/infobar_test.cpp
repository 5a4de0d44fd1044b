// The information bar of the panes: texts by part kept across a new layout, parts out of range
// ignored, a marked text (red on grey) until the part's next text; what assistive technologies
// read of it.
#include "qxchart/infobar.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>
#include <QLabel>

#include <memory>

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

// A screen reader (and the end-to-end walk) reads the bar as a status bar: its parts as static
// texts in order, each its current text without the setting-off spaces, then the bar's own child
// widgets; the bar's name joins the texts shown. A part that a new layout drops is no longer a
// child and its interface reads nothing; the parts' interfaces go with the bar.
TEST(InfoBar, AccessibleStatusBarReadsEachPartsCurrentText) {
  auto bar = std::make_unique<CInfoBar>();
  bar->resize(300, 20);
  bar->SetParts({100, 200, -1});
  auto* label = new QLabel(QStringLiteral("speed"), bar.get());
  bar->SetText(0, QStringLiteral(" F:50.00 Hz"));
  bar->SetTextInPlace(1, u" A:35.4 um");

  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(bar.get());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::StatusBar);
  ASSERT_EQ(a->childCount(), 4);
  const struct {
    int index;
    QAccessible::Role role;
    QString name;
  } children[] = {{0, QAccessible::StaticText, "F:50.00 Hz"},
                  {1, QAccessible::StaticText, "A:35.4 um"},
                  {2, QAccessible::StaticText, ""},
                  {3, QAccessible::StaticText, "speed"}};
  for (const auto& c : children) {
    SCOPED_TRACE(c.index);
    QAccessibleInterface* child = a->child(c.index);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->role(), c.role);
    EXPECT_EQ(child->text(QAccessible::Name), c.name);
    EXPECT_EQ(a->indexOfChild(child), c.index);
    EXPECT_EQ(child->parent(), a);
  }
  EXPECT_EQ(a->child(3)->object(), label);
  EXPECT_EQ(a->child(1)->rect(), QRect(bar->mapToGlobal(QPoint(100, 0)), QSize(100, 20)));
  EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("F:50.00 Hz  A:35.4 um"));

  // The texts are read as they are now: a cursor moved, a marked peak.
  QAccessibleInterface* frequency = a->child(0);
  bar->SetText(0, QStringLiteral(" F:100.00 Hz"));
  bar->SetMarkedText(1, QStringLiteral(" A:3.54 um"));
  EXPECT_EQ(frequency->text(QAccessible::Name), QStringLiteral("F:100.00 Hz"));
  EXPECT_EQ(a->child(1)->text(QAccessible::Name), QStringLiteral("A:3.54 um"));

  // A layout of one part: the third part is gone, the label follows the first.
  QAccessibleInterface* third = a->child(2);
  bar->SetParts({100});
  EXPECT_EQ(a->childCount(), 2);
  EXPECT_FALSE(third->isValid());
  EXPECT_EQ(a->child(1)->object(), label);
  EXPECT_EQ(a->child(2), nullptr);
  EXPECT_EQ(a->indexOfChild(third), -1);

  // A name given to the bar is its name.
  bar->setAccessibleName(QStringLiteral("Cursor"));
  EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Cursor"));

  const QAccessible::Id id = QAccessible::uniqueId(frequency);
  bar.reset();
  EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr);
}

}  // namespace
