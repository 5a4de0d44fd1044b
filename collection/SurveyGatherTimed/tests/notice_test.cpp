// The notice offscreen: its texts in the program languages, its layout, and OK and Esc; the
// program with and without a display.
#include <QKeyEvent>
#include <QLabel>

#include <cstdlib>

#include "notice.h"
#include "qx/qt_app.h"
#include "qx/testing.h"
#include "surveygathertimed.h"

namespace {

QString q(const char16_t* s) { return QString::fromUtf16(s); }

TEST(SurveyGatherTimedNotice, TextsInTheProgramLanguageAndEmptyForAnother) {
  struct Case {
    LANGID language;
    const char16_t *caption, *text;
  } cases[] = {
      {1033, u"Autoacquisition",
       u"Quorvex-Standard is saving inspection data from the online monitors. Please wait..."},
      {1049, u"Автоматическая запись обследований",
       u"Выполняется автоматическая запись обследований из стационарных приборов. Не выключайте компьютер."},
      {1031, u"", u""},
  };
  for (const Case& c : cases) {
    sgtimed::TNotice notice(c.language);
    EXPECT_EQ(notice.windowTitle(), q(c.caption)) << c.language;
    EXPECT_EQ(notice.text()->text(), q(c.text)) << c.language;
  }
}

TEST(SurveyGatherTimedNotice, IconLeftOfTheTextInsideTheDialog) {
  sgtimed::TNotice notice(1033);
  EXPECT_FALSE(notice.icon()->pixmap().isNull());
  EXPECT_LT(notice.icon()->geometry().right(), notice.text()->geometry().left());
  EXPECT_TRUE(notice.rect().contains(notice.text()->geometry()));
  EXPECT_GT(notice.width(), 5 * notice.height());
}

TEST(SurveyGatherTimedNotice, OkAndEscCloseIt) {
  for (auto [key, result] : {std::pair{Qt::Key_Escape, sgtimed::kNoticeCancelled},
                             std::pair{Qt::Key_Return, sgtimed::kNoticeOk}}) {
    sgtimed::TNotice notice(1033);
    notice.open();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&notice, &press);
    EXPECT_FALSE(notice.isVisible());
    EXPECT_EQ(notice.result(), result);
  }
}

// With a display the run goes on behind the notice and ends it; without one it is silent. Either
// way the run's outcome is the exit code (no container server here: the container cannot be
// opened).
TEST(SurveyGatherTimedProgram, RunsWithAndWithoutADisplay) {
  const char* old = std::getenv("DISPLAY");
  const std::string saved = old ? old : "";
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const std::string savedPlatform = platform ? platform : "";
  // A display nobody serves: the program falls back to offscreen and runs.
  setenv("DISPLAY", ":99", 1);
  unsetenv("QT_QPA_PLATFORM");
  auto r = qx::test::runProgramOutput("SurveyGatherTimed", {"No such plant"});
  EXPECT_EQ(r.exitCode, sgtimed::kExitNoContainer) << r.output;
  EXPECT_NE(r.output.find("cannot be opened"), std::string::npos) << r.output;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  r = qx::test::runProgramOutput("SurveyGatherTimed", {"No such plant"});
  EXPECT_EQ(r.exitCode, sgtimed::kExitNoContainer) << r.output;
  if (!savedPlatform.empty()) setenv("QT_QPA_PLATFORM", savedPlatform.c_str(), 1);
  unsetenv("DISPLAY");
  r = qx::test::runProgramOutput("SurveyGatherTimed", {"No such plant"});
  EXPECT_EQ(r.exitCode, sgtimed::kExitNoContainer) << r.output;
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
