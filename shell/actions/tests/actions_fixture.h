// What the action list tests share: the text coder registered, internal-error traces recorded,
// a stand-in owner module and a recording setup page over a plain tree widget.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "actionlist.h"
#include "qx/qt_app.h"
#include "qx/testing.h"

namespace qx::shell::actions_test {

// Binary mode keeps line ends and zero bytes as they are on disk. A file that cannot be opened
// reads as an empty string, without an error.
inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void WriteAll(const std::filesystem::path& p, const std::string& bytes) {
  // The stream is a temporary, so the file is flushed and closed when the statement ends and can
  // be read back at once. Existing content is replaced.
  std::ofstream(p, std::ios::binary) << bytes;
}
inline std::string Fixture(const char* name) {
  return ReadAll(qx::test::sourceDir() / "shell/actions/tests/data" / name);
}

// Records the tree calls and builds the placed actions into a plain tree widget; the image
// index of a placed action is its picture name's length (something a test can tell apart).
class RecordingSetupPage final : public ActionSetupPage {
 public:
  void AddDisableAction(const std::string& name, const QString& caption, const std::string& picture) override {
    log.push_back("disable " + name + " '" + caption.toStdString() + "' '" + picture + "'");
  }
  QTreeWidgetItem* AddEnableAction(const std::string& name, const QString& caption, QTreeWidgetItem* parent,
                                   int position, const std::string& picture) override {
    // A missing parent is logged as "-", which keeps top-level actions apart from nested ones in
    // the log.
    const std::string under = parent ? parent->data(0, kActionNameRole).toString().toStdString() : std::string("-");
    log.push_back("enable " + name + " '" + caption.toStdString() + "' " + under + " " + std::to_string(position) +
                  " '" + picture + "'");
    auto* item = new QTreeWidgetItem();
    item->setText(0, caption);
    item->setData(0, kActionNameRole, QString::fromStdString(name));
    item->setData(0, kActionImageIndexRole, static_cast<int>(picture.size()));
    // Insertion hands the item to the tree, which then owns it. Qt ignores insertChild for a
    // position beyond the current child count, so siblings must arrive in a fitting order.
    if (parent) parent->insertChild(position, item);
    else tree.insertTopLevelItem(position, item);
    return item;
  }
  int32_t PlaceAction(const std::string& name, const std::string& parent, int position,
                      const std::string& picture) override {
    // Only logs the placement and answers with the picture's length; no tree item is made. An
    // empty picture gives 0, "Lib,B_A" gives 7.
    log.push_back("place " + name + " " + (parent.empty() ? std::string("-") : parent) + " " +
                  std::to_string(position) + " '" + picture + "'");
    return static_cast<int32_t>(picture.size());
  }
  QTreeWidget tree;
  std::vector<std::string> log;
};

// Answers from public fields that a test sets as it needs. The interface pointers are not counted,
// so the test must keep their objects alive.
class StandInOwner final : public ActionOwner {
 public:
  std::u16string ResourceText(int32_t id) override {
    // An id without a string gives an empty text, the same answer as id 0.
    auto it = strings.find(id);
    return it == strings.end() ? std::u16string() : it->second;
  }
  IUserToolBar* ToolBar() override { return toolBar; }
  IUserMenu* Menu() override { return menu; }
  IUserAction* UserAction() override { return action; }
  ActionSetupPage* SetupPage() override { return page; }
  bool RunsFromCache() override { return fromCache; }
  bool CanRewriteFiles() override { return canRewrite; }

  std::map<int32_t, std::u16string> strings{{0, u""}, {7, u"Open"}, {12, u"Open file"}, {20, u"Exit"}};
  IUserToolBar* toolBar = nullptr;
  IUserMenu* menu = nullptr;
  IUserAction* action = nullptr;
  ActionSetupPage* page = nullptr;
  bool fromCache = false;
  bool canRewrite = true;
};

class ActionsTest : public ::testing::Test {
 protected:
  // Runs once per suite, before its first test, and uses an absolute path for the component to
  // register.
  static void SetUpTestSuite() {
    const std::vector<std::string> args = {"-s", std::filesystem::canonical(qx::test::componentPath("qxutilcls")).string()};
    ASSERT_EQ(qx::test::runRegsvr(args), 0);
  }
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // The hook captures this fixture, so TearDown must remove it before the object is destroyed.
    // The prefix tells fatal traces from those merely shown.
    qx::fw::SetInternalErrorHook([this](const std::string& trace, bool fatal) {
      traces.push_back((fatal ? "fatal " : "shown ") + trace);
    });
    list.Owner = &owner;
  }
  void TearDown() override {
    qx::fw::SetInternalErrorHook({});
    CoUninitialize();
  }
  // Decodes the actions, then the structure from its text onto fromText and again from the
  // block the text wrote onto fromBuffer.
  void BuildFromTextAndBlock(RecordingSetupPage& fromText, RecordingSetupPage& fromBuffer, StructList& a,
                             StructList& b) {
    // The second buffer links the two structure calls: the first fills it from the text, the
    // second reads it with an empty text. The page is switched in between so each run is recorded
    // separately.
    TBinaryBuffer unused, buffer;
    list.DecoderConfig(Fixture("actions.cfg"), unused, false);
    owner.page = &fromText;
    ASSERT_TRUE(list.DecoderStructure(Fixture("structure.cfg"), buffer, false, true, nullptr, nullptr, &a));
    owner.page = &fromBuffer;
    ASSERT_TRUE(list.DecoderStructure({}, buffer, true, false, nullptr, nullptr, &b));
  }
  std::filesystem::path TempFile(const char* name) {
    // The directory is made on first use and shared by later calls in the same test. Only the path
    // is returned; no file is created.
    if (dir.empty()) dir = qx::test::makeTempDir("actions");
    return dir / name;
  }

  StandInOwner owner;
  // Declared after owner, whose address it holds, so it is destroyed first.
  TListsConfig list;
  std::vector<std::string> traces;
  std::filesystem::path dir;
};

}  // namespace qx::shell::actions_test
