// Loading the modules of the configuration file: order, on-demand nesting, skipped entries and
// the answers of GetModuleInterface.
#include "shell_fixture.h"

namespace qx::shell::test {
namespace {

using ::testing::ElementsAre;

TEST_F(ShellTest, OnDemandLoadingNestsAfterCreate) {
  // A asks for B before B's turn: B is created inside A's AfterCreate and not again later.
  createForm(writeConfig(config(moduleEntry("A", "\"ID\"=\"A\"\n\"USE\"=\"B\"") + moduleEntry("B", "\"ID\"=\"B\""))));
  EXPECT_THAT(log(), ElementsAre("? Lock 1", "A AfterCreate", "? Lock 1", "B AfterCreate", "B AfterCreate done",
                                 "A use B 00000000", "B Lock 2", "A AfterCreate done"));
  EXPECT_THAT(listed(), ElementsAre("A", "B"));
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(form_->windowTitle().toStdString(), "QX-Standard");
}

TEST_F(ShellTest, RepeatedEntryIsSkipped) {
  createForm(writeConfig(config(moduleEntry("A", "\"ID\"=\"A1\"") + moduleEntry("A", "\"ID\"=\"A2\"") +
                                moduleEntry("C", "\"ID\"=\"C\""))));
  EXPECT_THAT(listed(), ElementsAre("A", "C"));
  // The module reads the first section of its name.
  EXPECT_THAT(logOf("A1"), ElementsAre("AfterCreate", "AfterCreate done"));
  EXPECT_TRUE(logOf("A2").empty());
}

TEST_F(ShellTest, PlainValueAmongModulesStopsLoading) {
  createForm(writeConfig(config(moduleEntry("A", "\"ID\"=\"A\"") + "   \"PLAIN\"=\"x\"\r\n" +
                                moduleEntry("B", "\"ID\"=\"B\""))));
  EXPECT_THAT(listed(), ElementsAre("A"));
  ASSERT_EQ(boxes_.size(), 1u);  // the system message of the answer; the shell runs on
  EXPECT_TRUE(logOf("B").empty());
}

TEST_F(ShellTest, EntryWithoutClassStopsLoading) {
  createForm(writeConfig(config(moduleEntry("A", "\"ID\"=\"A\"") + "   \"N\"={\r\n      \"X\"=\"1\"\r\n   }\r\n" +
                                moduleEntry("B", "\"ID\"=\"B\""))));
  EXPECT_THAT(listed(), ElementsAre("A"));
  EXPECT_EQ(boxes_.size(), 1u);
}

TEST_F(ShellTest, UnknownNameAnswersFalseAndLeavesOutUntouched) {
  createForm(writeConfig(config(moduleEntry("A", "\"ID\"=\"A\"\n\"ASK\"=\"NOPE\""))));
  EXPECT_THAT(logOf("A"), ElementsAre("AfterCreate", "ask NOPE 00000001 untouched", "AfterCreate done"));
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(ShellTest, NamesDifferingInCaseAreDifferentModules) {
  // "b" is not the listed "B": the entry of exactly that name is loaded on demand.
  createForm(writeConfig(config(moduleEntry("B", "\"ID\"=\"B\"") + moduleEntry("A", "\"ID\"=\"A\"\n\"ASK\"=\"b\"") +
                                moduleEntry("b", "\"ID\"=\"lower\""))));
  EXPECT_THAT(listed(), ElementsAre("B", "A", "b"));
  EXPECT_THAT(logOf("lower"), ElementsAre("AfterCreate", "AfterCreate done"));
  EXPECT_THAT(logOf("A"), ElementsAre("AfterCreate", "ask b 00000000 set", "AfterCreate done"));

  // Without such an entry the name is not found.
  form_->close();
  form_.reset();
  std::filesystem::remove(log_);
  createForm(writeConfig(config(moduleEntry("B", "\"ID\"=\"B\"") + moduleEntry("A", "\"ID\"=\"A\"\n\"ASK\"=\"b\""))));
  EXPECT_THAT(logOf("A"), ElementsAre("AfterCreate", "ask b 00000001 untouched", "AfterCreate done"));
}

TEST_F(ShellTest, OnDemandUnregisteredProgIdShowsMessageAndAnswersFalse) {
  // The plain value stops the loading before X's own turn, where an unregistered ProgID would be
  // fatal (checked with the program).
  createForm(writeConfig(config(moduleEntry("A", "\"ID\"=\"A\"\n\"ASK\"=\"X\"") + "   \"STOP\"=\"here\"\r\n" +
                                moduleEntry("X", "\"ID\"=\"X\"", "No.Such.Module1.0"))));
  EXPECT_THAT(logOf("A"), ElementsAre("AfterCreate", "ask X 00000001 untouched", "AfterCreate done"));
  ASSERT_EQ(boxes_.size(), 2u);  // the unregistered class, then the plain value
  // The system's message, then the module it concerns.
  EXPECT_EQ(boxes_[0].text, qx::toUtf8(TResLoader().SystemMessageText(CO_E_CLASSSTRING, u"!").view()) + "\r\n\r\n" +
                                qx::toUtf8(ownString(IDS_MODULE_REFERENCE).view()) + "'No.Such.Module1.0'");
}

TEST_F(ShellTest, ListedModuleWithoutTheInterfaceAnswersTheQueryFailure) {
  createForm(writeConfig(config(moduleEntry("B", "\"ID\"=\"B\"") +
                                moduleEntry("A", "\"ID\"=\"A\"\n\"ASK\"=\"B\"\n"
                                                 "\"ASK_IID\"=\"{C26BDCC2-D2FB-11D3-BD66-008048C39147}\""))));
  EXPECT_THAT(logOf("A"), ElementsAre("AfterCreate", "ask B 80004002 null", "AfterCreate done"));
  EXPECT_EQ(boxes_.size(), 1u);
}

TEST_F(ShellTest, InvalidUtf8InTheFileLoadsWithoutHarm) {
  std::string entries = moduleEntry("A\xff", "\"ID\"=\"A\"") + moduleEntry("B", "\"ID\"=\"B\xfe\"");
  createForm(writeConfig(config(entries)));
  EXPECT_THAT(listed(), ElementsAre("A\xEF\xBF\xBD", "B"));
  EXPECT_THAT(logOf("A"), ElementsAre("AfterCreate", "AfterCreate done"));
  EXPECT_THAT(logOf("B\xEF\xBF\xBD"), ElementsAre("AfterCreate", "AfterCreate done"));
}

}  // namespace
}  // namespace qx::shell::test
