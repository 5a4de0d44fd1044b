// Closing the shell: the open-dialog rule and the three steps of the module list (ask, destroy,
// unlock) with their refusals.
#include "shell_fixture.h"

#include <QDialog>

namespace qx::shell::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// A, B and C in that order, with the extra settings going to B, so that a refusal in the middle
// shows whether C is still reached.
std::string three(const std::string& second) {
  return config(moduleEntry("A", "\"ID\"=\"A\"") + moduleEntry("B", "\"ID\"=\"B\"\n" + second) +
                moduleEntry("C", "\"ID\"=\"C\""));
}

TEST(ModulesList, EmptyListMayCloseAndRefusesDuplicatesWithoutQuerying) {
  TListsModules list;
  EXPECT_TRUE(list.UnLoadInit());
  EXPECT_EQ(list.FindModule("A"), nullptr);
  EXPECT_FALSE(list.DeleteModule("A"));
}

TEST_F(ShellTest, ListInsertOfAListedNameDoesNotQueryThePointer) {
  createForm(writeConfig(config(moduleEntry("A", "\"ID\"=\"A\""))));
  // A null pointer would show the internal-error box if it were queried.
  EXPECT_FALSE(form_->Modules()->ListInsert("A", nullptr));
  EXPECT_TRUE(boxes_.empty());
  // Z is not listed, so the null pointer gets as far as the query and the box appears. Neither
  // refusal adds a record.
  EXPECT_FALSE(form_->Modules()->ListInsert("Z", nullptr));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].details, "[HostMain.exe [ModulesList [TListsModules::ListInsert] ] ] - "
                               "( pM->QueryInterface(IID_IUserModule... )");
  EXPECT_EQ(form_->Modules()->Count(), 1u);
}

TEST_F(ShellTest, RefusalBySecondOfThreeStopsTheClose) {
  createForm(writeConfig(three("\"REFUSE\"=int: 1")));
  // Drops the lines written while loading, so that the log compared below holds the close alone.
  std::filesystem::remove(log_);
  EXPECT_FALSE(form_->close());
  // The asking ends at the first refusal: C is not asked, and no BeforeDestroy has run, so the
  // three modules can go on working.
  EXPECT_THAT(log(), ElementsAre("A CanUnload", "B CanUnload"));
  EXPECT_THAT(listed(), ElementsAre("A", "B", "C"));
  EXPECT_TRUE(boxes_.empty());

  std::filesystem::remove(log_);
  EXPECT_TRUE(form_->close());
  // The shell's lock is C's last one: giving it back brings the count to 0, C then has itself
  // unloaded (S_OK), and the object goes last.
  EXPECT_THAT(logOf("C"), ElementsAre("CanUnload", "BeforeDestroy", "ReleaseReference 0", "UnloadModule 00000000",
                                      "destroyed"));
  EXPECT_EQ(form_->Modules(), nullptr);  // the list is gone with a successful close
}

TEST_F(ShellTest, FailedBeforeDestroyIsRepeatedAloneAtTheNextClose) {
  createForm(writeConfig(three("\"FAIL_DESTROY\"=int: 1")));
  std::filesystem::remove(log_);
  EXPECT_FALSE(form_->close());
  // Unlike a refusal in CanUnload, a failed BeforeDestroy does not end its pass: C still gets its
  // call after B fails. The unlocking is not begun, so the list stays whole.
  EXPECT_THAT(log(), ElementsAre("A CanUnload", "B CanUnload", "C CanUnload", "A BeforeDestroy", "B BeforeDestroy",
                                 "C BeforeDestroy"));
  EXPECT_THAT(listed(), ElementsAre("A", "B", "C"));

  std::filesystem::remove(log_);
  EXPECT_TRUE(form_->close());
  const auto l = log();
  EXPECT_THAT(l, Contains("B BeforeDestroy"));
  // A and C answered S_OK last time and their records remember it, so BeforeDestroy is not
  // repeated for them, though CanUnload is.
  EXPECT_THAT(l, Not(Contains("A BeforeDestroy")));
  EXPECT_THAT(l, Not(Contains("C BeforeDestroy")));
  EXPECT_THAT(l, Contains("A CanUnload"));
  EXPECT_THAT(l, Contains("C CanUnload"));
  for (const char* id : {"A", "B", "C"}) EXPECT_THAT(l, Contains(std::string(id) + " destroyed"));
}

TEST_F(ShellTest, ModuleStillLockedByAnotherStaysListed) {
  createForm(writeConfig(config(moduleEntry("A", "\"ID\"=\"A\"") + moduleEntry("B", "\"ID\"=\"B\""))));
  // Another user of B (here the test) holds a lock of its own.
  qx::ComPtr<IUserModuleReferenses> refs;
  ASSERT_EQ(form_->Modules()->FindModule("B")->QueryInterface(IID_IUserModuleReferenses, refs.put_void()), S_OK);
  refs->Lock();
  // True although B stays: the answer means that the shell has given back its own locks, not that
  // the list is empty.
  EXPECT_TRUE(form_->Modules()->UnLoadInit());
  EXPECT_THAT(listed(), ElementsAre("B"));
  EXPECT_THAT(logOf("B"), Not(Contains("destroyed")));

  // When that lock is given back, B unloads itself.
  refs->ReleaseReference();
  // The lock and the COM reference are counted apart; the object can go only when this pointer
  // lets go as well.
  refs.reset();
  EXPECT_THAT(listed(), ElementsAre());
  EXPECT_THAT(logOf("B"), Contains("destroyed"));
}

TEST_F(ShellTest, CloseWithAModalDialogOpenAsksNoModule) {
  createForm(writeConfig(config(moduleEntry("A", "\"ID\"=\"A\""))));
  std::filesystem::remove(log_);
  {
    QDialog dialog(form_.get());
    dialog.setWindowModality(Qt::ApplicationModal);
    // show() returns at once, unlike exec(), so the test goes on while the dialog is modal.
    dialog.show();
    ASSERT_EQ(QApplication::activeModalWidget(), &dialog);
    EXPECT_FALSE(form_->close());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, qx::toUtf8(ownString(IDS_CLOSE_DIALOGS).view()));
    EXPECT_EQ(boxes_[0].caption, "QX-Standard");
    EXPECT_TRUE(log().empty());
    EXPECT_THAT(listed(), ElementsAre("A"));
  }
  EXPECT_TRUE(form_->close());
  EXPECT_THAT(logOf("A"), Contains("destroyed"));
}

TEST_F(ShellTest, SecondStartBringsTheWindowForward) {
  createForm(writeConfig(config(moduleEntry("A", "\"ID\"=\"A\""))));
  form_->showMinimized();
  ASSERT_TRUE(form_->isMinimized());
  form_->BringForward();
  EXPECT_FALSE(form_->isMinimized());
  EXPECT_TRUE(form_->isVisible());
}

}  // namespace
}  // namespace qx::shell::test
