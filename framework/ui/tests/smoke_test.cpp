/*
 * Grabs a plain widget under the QApplication that qt_app.h registers.
 */
#include "qx/qt_app.h"

#include <QWidget>

#include "qxframeworkui.h"

TEST(FrameworkUi, ApplicationRunsOffscreen) {
  QWidget w;
  w.resize(40, 30);
  EXPECT_EQ(w.grab().size(), QSize(40, 30));
}
