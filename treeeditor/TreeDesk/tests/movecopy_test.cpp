// The move/copy popup's keys and mouse: Enter pastes wherever the focus is, Escape and a click
// on the surface cancel, Up and Down move between the name and the buttons.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "movecopy.h"
#include "qx/screenshot.h"
#include "textlanguage.h"

namespace {

using treedesk::TZELTMoveCopyForm;

TEST(MoveCopyDialog, KeysAndClicksGiveTheirResults) {
  struct Case {
    const char* focus;  // "name", "paste" or "cancel"
    Qt::Key key;        // Qt::Key_unknown: a click on the surface
    int result;
  };
  const Case cases[] = {{"name", Qt::Key_Return, 4098},   {"cancel", Qt::Key_Return, 4098},
                        {"paste", Qt::Key_Enter, 4098},   {"name", Qt::Key_Escape, 2},
                        {"cancel", Qt::Key_Escape, 2},    {"name", Qt::Key_unknown, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.focus) + " " + std::to_string(c.key));
    TZELTMoveCopyForm dlg;
    dlg.edtName->setText(QStringLiteral("Pump"));
    dlg.show();
    QWidget* w = std::string(c.focus) == "name" ? static_cast<QWidget*>(dlg.edtName)
                 : std::string(c.focus) == "paste" ? static_cast<QWidget*>(dlg.btnCopyTree)
                                                   : static_cast<QWidget*>(dlg.btnCancel);
    if (c.key == Qt::Key_unknown)
      QTest::mouseClick(&dlg, Qt::LeftButton, {}, QPoint(2, 62));
    else
      QTest::keyClick(w, c.key);
    EXPECT_EQ(dlg.result(), c.result);
    EXPECT_FALSE(dlg.isVisible());
  }
}

TEST(MoveCopyDialog, UpAndDownMoveTheFocus) {
  TZELTMoveCopyForm dlg;
  dlg.show();
  dlg.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
  dlg.edtName->setFocus();
  QTest::keyClick(dlg.edtName, Qt::Key_Up);
  EXPECT_EQ(QApplication::focusWidget(), dlg.btnCancel);
  EXPECT_EQ(dlg.currentButton(), dlg.btnCancel);
  QTest::keyClick(dlg.btnCancel, Qt::Key_Down);
  EXPECT_EQ(QApplication::focusWidget(), dlg.edtName);
  // The current button becomes the default one when the name takes the focus.
  EXPECT_TRUE(dlg.btnCancel->isDefault());
  EXPECT_FALSE(dlg.btnCopyTree->isDefault());
  QTest::keyClick(dlg.edtName, Qt::Key_Down);
  EXPECT_EQ(QApplication::focusWidget(), dlg.btnCopyTree);
  EXPECT_FALSE(dlg.btnCopyObject->isVisible());
}

TEST(ScreenshotMoveCopyDialog, NameAndButtons) {
  const treotest::TextLanguage english(1033);
  TZELTMoveCopyForm dlg;
  dlg.edtName->setText(QStringLiteral("Pump"));
  dlg.show();
  const QImage image = qx::test::screenshot(&dlg, "move_copy_dialog");
  // A caption-less strip: the name over Paste over Cancel, each the dialog's full width.
  EXPECT_TRUE(dlg.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(dlg.size(), QSize(192, 63));
  EXPECT_EQ(qx::test::shownTexts(&dlg), (std::vector<std::string>{"Pump", "Paste", "Cancel"}));
  EXPECT_EQ(qx::test::rectIn(&dlg, dlg.edtName), QRect(0, 0, 192, 21));
  EXPECT_EQ(qx::test::rectIn(&dlg, dlg.btnCopyTree), QRect(0, 21, 192, 21));
  EXPECT_EQ(qx::test::rectIn(&dlg, dlg.btnCancel), QRect(0, 42, 192, 21));
  EXPECT_FALSE(dlg.btnCopyObject->isVisibleTo(&dlg));
  EXPECT_TRUE(dlg.btnCopyTree->isDefault());
  EXPECT_FALSE(dlg.btnCancel->isDefault());
  // Each button's caption drawn in its middle.
  for (QPushButton* b : {dlg.btnCopyTree, dlg.btnCancel}) {
    const QRect r = qx::test::rectIn(&dlg, b);
    const QRect text = qx::test::inkRect(image, r.adjusted(4, 4, -4, -4));
    ASSERT_FALSE(text.isEmpty()) << b->text().toStdString();
    EXPECT_LE(std::abs(text.center().x() - r.center().x()), 3) << b->text().toStdString();
  }
}

}  // namespace
