// The program's command line, single instance and exit codes, run as a child process.
#include <gtest/gtest.h>

#include "qx/sync.h"
#include "qx/testing.h"
#include "surveygathertimed.h"

namespace {

TEST(SurveyGatherTimedName, TheArgumentsJoinedWithBlanksWithoutQuotes) {
  struct Case {
    std::vector<std::u16string> args;
    std::u16string name;
  } cases[] = {
      {{}, u""},
      {{u"\"\""}, u""},
      {{u"\"", u"\""}, u" "},
      {{u"Plant"}, u"Plant"},
      {{u"\"Plant A\""}, u"Plant A"},
      {{u"\"Plant", u"A\""}, u"Plant A"},
      {{u"Pl\"an\"t"}, u"Plant"},
  };
  for (const Case& c : cases) EXPECT_EQ(sgtimed::ContainerName(c.args), c.name);
}

// The exit status as the shell sees it: -1 is 255.
TEST(SurveyGatherTimedProgram, ExitCodes) {
  auto r = qx::test::runProgramOutput("SurveyGatherTimed", {});
  EXPECT_EQ(r.exitCode, 255) << r.output;
  r = qx::test::runProgramOutput("SurveyGatherTimed", {"\"\"\"\""});
  EXPECT_EQ(r.exitCode, 255) << r.output;
  // An unknown container: nothing can be recorded, the reason goes to standard error, exit 0.
  r = qx::test::runProgramOutput("SurveyGatherTimed", {"No such plant"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("cannot be opened"), std::string::npos) << r.output;
  // A name the manager refuses.
  r = qx::test::runProgramOutput("SurveyGatherTimed", {"../x"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(SurveyGatherTimedProgram, ASecondInstanceEndsAtOnceWithMinusOne) {
  HANDLE held = CreateMutexW(nullptr, TRUE, sgtimed::kMutexName);
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(WaitForSingleObject(held, 0), WAIT_OBJECT_0);
  auto r = qx::test::runProgramOutput("SurveyGatherTimed", {"Plant"});
  EXPECT_EQ(r.exitCode, 255) << r.output;
  EXPECT_EQ(r.output, "");
  ReleaseMutex(held);
  ReleaseMutex(held);
  CloseHandle(held);
  r = qx::test::runProgramOutput("SurveyGatherTimed", {"Plant"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

}  // namespace
