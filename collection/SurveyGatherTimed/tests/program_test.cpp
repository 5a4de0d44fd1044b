// The program's command line, single instance and exit codes, run as a child process.
#include <gtest/gtest.h>

#include <cstdio>

#include "qx/scheduler.h"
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
  // No container server here (none runs, none is registered to start): the container is looked
  // for in this process. An unknown one: nothing can be recorded, the reason and its code go to
  // standard error, exit 1.
  r = qx::test::runProgramOutput("SurveyGatherTimed", {"No such plant"});
  EXPECT_EQ(r.exitCode, sgtimed::kExitNoContainer) << r.output;
  EXPECT_NE(r.output.find("\"No such plant\" cannot be opened (0x"), std::string::npos) << r.output;
  // A name the manager refuses.
  r = qx::test::runProgramOutput("SurveyGatherTimed", {"../x"});
  EXPECT_EQ(r.exitCode, sgtimed::kExitNoContainer) << r.output;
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
  EXPECT_EQ(r.exitCode, sgtimed::kExitNoContainer) << r.output;
}

// The command of the cron entry the plants root writes, run by the shell as cron runs it: the
// name, blanks, quotes and "%" kept, reaches the program as its one argument.
TEST(SurveyGatherTimedProgram, TheCronEntrysCommandReachesTheProgramWithTheName) {
  qx::sched::WorkItem item;
  item.name = u"Plant 'A' 50%";
  item.program = qx::test::buildDir() / "bin" / "SurveyGatherTimed";
  item.arguments = {item.name};
  item.workingDirectory = qx::test::buildDir() / "bin";
  item.maxRunTimeMs = 12 * 3'600'000;
  item.triggers = {{1, 0}};
  std::string text;
  ASSERT_EQ(qx::sched::cronText(item, &text), S_OK);
  const size_t line = text.rfind('\n', text.size() - 2) + 1;
  std::string command = text.substr(line, text.size() - 1 - line);
  size_t at = 0;
  for (int field = 0; field < 6; ++field) at = command.find(' ', at) + 1;  // the time and the account
  command = command.substr(at);
  ASSERT_NE(command.find("/usr/bin/timeout"), std::string::npos) << command;
  // cron drops the backslash before "%" before the shell sees the command.
  for (size_t p; (p = command.find("\\%")) != std::string::npos;) command.erase(p, 1);
  FILE* pipe = popen(("(" + command + ") 2>&1; echo \"exit $?\"").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  pclose(pipe);
  EXPECT_NE(output.find("the container \"Plant 'A' 50%\" cannot be opened"), std::string::npos) << output;
  EXPECT_NE(output.find("exit 1"), std::string::npos) << output;
}

}  // namespace
