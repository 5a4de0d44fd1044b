// The move/copy popup's keys and mouse: Enter pastes wherever the focus is, Escape and a click
// on the surface cancel, Up and Down move between the name and the buttons.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "movecopy.h"
#include "qx/screenshot.h"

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
  TZELTMoveCopyForm dlg;
  dlg.edtName->setText(QStringLiteral("Pump"));
  dlg.show();
  EXPECT_TRUE(qx::test::hasContent(qx::test::screenshot(&dlg, "move_copy_dialog")));
}

}  // namespace
